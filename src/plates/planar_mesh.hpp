// Two-dimensional meshes of one plate surface in its surface frame, and the
// two generators that make them: the constrained Delaunay mesher (boundary
// and openings as constraint edges, refinement to a target size, optional
// pairing of triangles into quads) and the structured grid of a four-sided
// surface.
//
// Elements are counter-clockwise in the (x, y) plane (for the structured
// grid when the boundary is convex). Every input point that a mesh
// reproduces carries its input index, so the caller can give it the node the
// surface names there without looking it up by position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "document/plates.hpp"
#include "document/unit_factors.hpp"
#include "plates/polygon.hpp"

namespace zelk::plates {

// Three or four point indices.
struct MeshElement {
    std::array<std::uint32_t, 4> points{};
    std::uint8_t count = 3;

    friend bool operator==(const MeshElement&, const MeshElement&) = default;
};

// A point that no input point gave (added by refinement or by the grid).
inline constexpr std::uint32_t kAddedPoint = std::numeric_limits<std::uint32_t>::max();

struct PlanarMesh {
    std::vector<Point2> points;
    std::vector<MeshElement> elements;
    // Per point: the index of the input point it is, counted over the
    // boundary, the openings in order and the interior points (the first of
    // equal points), or kAddedPoint.
    std::vector<std::uint32_t> input_point;
    // The added points that lie on a polygon edge or an interior segment, in
    // point order; empty from a mesher that does not tell (any added point
    // may then lie on one).
    std::vector<std::uint32_t> added_on_constraints;
    // The edges of the input polygons that the mesh divides by points of
    // its own, each by the input index of its first point (the edge runs to
    // the next point of its polygon).
    std::vector<std::uint32_t> divided_edges;
    // The openings (by their place in the list given) that cut nothing out
    // of the surface: no triangle inside the boundary lies inside them.
    // Empty from a mesher that takes no openings.
    std::vector<std::uint32_t> idle_openings;
};

// What stands inside a surface besides its outline and openings: points
// strictly inside, and segments between input points (of the outline, the
// openings or these) that run inside the surface and meet each other and the
// polygons only at their end points. Input points are counted over the
// outline, then the openings, then these points.
struct InteriorFeatures {
    Polygon2 points;
    std::vector<std::array<std::uint32_t, 2>> segments;
};

// No surface is meshed into more elements than this: its nodes and elements
// alone would take gigabytes.
inline constexpr std::uint64_t kMaxSurfaceElements = 4000000;
// The refinement adds at most this many points to one surface; a target size
// that would need more is refused before the refinement starts.
inline constexpr std::size_t kMaxAddedVertices = 2500000;
// Largest triangle area of the refinement as a multiple of the target
// size squared, and its smallest angle in degrees.
inline constexpr double kTargetAreaFactor = 0.5;
inline constexpr double kMinRefinedAngleDegrees = 30.0;
// Round a surface's re-entrant corners (an opening's corners, the inner
// corners of its outline), where stresses grow without bound, a refined
// mesh is graded: its size there is this share of the target size, growing
// by kGradingRate times the distance from the nearest corner up to the
// target size.
inline constexpr double kCornerSizeShare = 0.125;
inline constexpr double kGradingRate = 0.4;
// A refinement to a target size h puts about this many points on each h² of
// a surface (1.55 to 1.65 measured on squares of 24 to 14,400 h²), about
// twice as many triangles, and pairing them leaves about this many elements
// per point.
inline constexpr double kRefinedPointsPerSquare = 1.6;
inline constexpr double kTrianglesPerPoint = 2.0;
inline constexpr double kQuadElementsPerPoint = 1.12;

// What a surface's surroundings tell the grading of its mesh: the input
// points a support holds (input indices, ascending), and the points of its
// outline where it meets coplanar surfaces at a re-entrant corner of their
// union (an L drawn as two rectangles), graded as its own corners.
struct MeshGrading {
    std::vector<std::uint32_t> held_points;
    Polygon2 joined_corners;
};

// Constrained Delaunay mesh of the boundary with its openings and what stands
// inside. With a target size h present and positive: every polygon edge and
// every interior segment longer than h is first divided into equal pieces no
// longer than h, then the triangulation is refined to triangles of area ≤
// 0.5 h² and angles ≥ 30° without ever splitting an edge no longer than h (a
// triangle whose better point would lie beyond such an edge stays as it is);
// round the re-entrant corners (the openings' corners, the outline's inner
// corners, the grading's joined corners) the size is graded down to h ×
// kCornerSizeShare, and the polygon edges within its reach are divided along
// it whatever their length, save those no longer than h between two of the
// grading's held points.
// Triangles are kept that lie inside the boundary by its constraint edges
// and, by the even-odd rule, inside the boundary and outside every opening;
// paired into quads for element shape Quad, never across an interior
// segment, which stays a chain of element sides. Throws zelk::Error with the
// surface id: "PlateSurface {} meshing failed: {}" for a point the
// triangulation refuses (a coordinate that is NaN, "TooLarge" above 2^201 or
// "TooSmall": non-zero below 2^-142), a target size whose mesh would exceed
// kMaxSurfaceElements or kMaxAddedVertices by its estimate
// (`estimated_refinement`), an outline that crosses itself, an opening that
// crosses the outline, another opening or itself (`opening_ids` name the
// openings, else their places from 1), a refinement that reaches
// kMaxAddedVertices all the same, and "PlateSurface {} produced no elements;
// check the boundary ordering.". The lengths these quote are in `units`.
// The refinement stops at the call's cancellation token within a few
// thousand points.
PlanarMesh triangulate_plate_surface(const Polygon2& boundary, const std::vector<Polygon2>& openings,
                                     std::optional<double> target_size, document::ElementShape element_shape,
                                     std::uint32_t surface_id, std::span<const std::uint32_t> opening_ids = {},
                                     const InteriorFeatures& interior = {}, const MeshGrading& grading = {},
                                     const document::UnitFactors& units = {});

// The points and elements a refinement to `target_size` makes of the domain,
// estimated from its area (kRefinedPointsPerSquare and the elements per
// point of the shape) and the points the grading adds round its re-entrant
// corners and the `joined_corners`.
struct RefinementEstimate {
    std::uint64_t points = 0;
    std::uint64_t elements = 0;
};
RefinementEstimate estimated_refinement(const Polygon2& boundary, const std::vector<Polygon2>& openings,
                                        double target_size, document::ElementShape element_shape,
                                        std::span<const Point2> joined_corners = {});

inline constexpr double kMinQuadCornerDegrees = 10.0;

// Whether a → b → c turns left at b by at least 1e-9 (as a cross product)
// and by an angle whose sine is at least `min_sine`; false with a NaN.
bool is_sound_left_turn(Point2 a, Point2 b, Point2 c, double min_sine);

// Quads from pairs of triangles that share an edge and form a convex
// counter-clockwise quadrilateral, edges taken by ascending (smaller, larger)
// point index; the quads first, then the triangles left over, in order. The
// `kept_edges` (point index pairs, either order) stay element sides: no quad
// is made across one.
std::vector<MeshElement> pair_triangles_into_quads(const std::vector<Point2>& points,
                                                   const std::vector<MeshElement>& triangles,
                                                   std::span<const std::array<std::uint32_t, 2>> kept_edges = {});

// Whether the points at q0, q1, q2, q3 turn the same way at every corner,
// counter-clockwise, with no turn below 1e-9 and no corner within
// kMinQuadCornerDegrees of a straight angle or of none (the four triangles
// of the quad element stay sound); false with a NaN anywhere.
bool is_convex_ccw_quad(const std::vector<Point2>& points, std::uint32_t q0, std::uint32_t q1, std::uint32_t q2,
                        std::uint32_t q3);

// A point this close to a polygon edge or to a line (metres) lies on it;
// boundary points and what stands in a surface may lie this far off its
// plane.
inline constexpr double kPlateEdgeTolerance = 1e-6;

// The grid of a four-sided surface, u × v cells (0 counts as 1) by bilinear
// interpolation over the four boundary points, with its lines run through
// the `features` (points on or inside the quadrilateral, input indices 4, 5,
// … after the corners): each feature takes the grid lines of its bilinear
// parameters s and t, an interior line of the even grid within half a cell
// of it moving there, and any other a line of its own (features within
// kPlateEdgeTolerance of each other along a parameter share its line).
// Point (i, j) at index j (nu + 1) + i, nu and nv the line counts less one.
// Throws zelk::Error "PlateSurface {} Structured meshing requires exactly 4
// boundary nodes (got {}).", for a quadrilateral that is not convex and
// counter-clockwise (its grid would fold over) "PlateSurface {} Structured
// meshing needs a convex quadrilateral; its corner {} is not convex." (the
// corner from 1), and, above kMaxSurfaceElements quads, "PlateSurface {}
// Structured meshing asks for {} x {} = {} elements, more than the limit of
// {} per surface.".
PlanarMesh structured_plate_mesh(const Polygon2& boundary, std::uint32_t u, std::uint32_t v,
                                 std::uint32_t surface_id, const Polygon2& features = {});

// The bilinear parameters (s, t) of `p` over the convex quadrilateral
// C0 C1 C2 C3 (s from C0 towards C1, t from C0 C1 towards C3 C2).
Point2 bilinear_parameters(const Polygon2& quad, Point2 p);

}  // namespace zelk::plates
