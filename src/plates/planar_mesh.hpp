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
    // boundary and then the openings in order (the first of equal points),
    // or kAddedPoint.
    std::vector<std::uint32_t> input_point;
    // The edges of the input polygons that the mesh divides by points of
    // its own, each by the input index of its first point (the edge runs to
    // the next point of its polygon).
    std::vector<std::uint32_t> divided_edges;
};

// No surface is meshed into more elements than this: its nodes and elements
// alone would take gigabytes.
inline constexpr std::uint64_t kMaxSurfaceElements = 4000000;
// The refinement adds at most this many vertices to one surface (more than
// a mesh of kMaxSurfaceElements triangles has); one that would add more is
// refused.
inline constexpr std::size_t kMaxAddedVertices = 2500000;
// Largest triangle area of the refinement as a multiple of the target
// size squared, and its smallest angle in degrees.
inline constexpr double kTargetAreaFactor = 0.5;
inline constexpr double kMinRefinedAngleDegrees = 30.0;

// Constrained Delaunay mesh of the boundary with its openings. With a
// target size h present and positive: every polygon edge longer than h is
// first divided into equal pieces no longer than h, then the triangulation
// is refined to triangles of area ≤ 0.5 h² and angles ≥ 30° without ever
// splitting an edge no longer than h (a triangle whose better point would lie
// beyond such an edge stays as it is). Triangles are kept that lie inside
// the boundary by its constraint edges and, by the even-odd rule, inside the
// boundary and outside every opening; paired into quads for element shape
// Quad. Throws zelk::Error with the surface id: "PlateSurface {} meshing
// failed: {}" for a point the triangulation refuses (a coordinate that is
// NaN, "TooLarge" above 2^201 or "TooSmall": non-zero below 2^-142), a
// target size that would make more than kMaxSurfaceElements elements, an
// outline that crosses itself, an opening that crosses the outline, another
// opening or itself (`opening_ids` name the openings, else their places from
// 1), a refinement that runs past kMaxAddedVertices, and "PlateSurface {}
// produced no elements; check the boundary ordering.".
PlanarMesh triangulate_plate_surface(const Polygon2& boundary, const std::vector<Polygon2>& openings,
                                     std::optional<double> target_size, document::ElementShape element_shape,
                                     std::uint32_t surface_id, std::span<const std::uint32_t> opening_ids = {});

// The fewest elements a refinement to `target_size` can make of the domain:
// its area over the largest triangle area, halved for quads.
std::uint64_t least_element_count(const Polygon2& boundary, const std::vector<Polygon2>& openings,
                                  double target_size, document::ElementShape element_shape);

inline constexpr double kMinQuadCornerDegrees = 10.0;

// Whether a → b → c turns left at b by at least 1e-9 (as a cross product)
// and by an angle whose sine is at least `min_sine`; false with a NaN.
bool is_sound_left_turn(Point2 a, Point2 b, Point2 c, double min_sine);

// Quads from pairs of triangles that share an edge and form a convex
// counter-clockwise quadrilateral, edges taken by ascending (smaller, larger)
// point index; the quads first, then the triangles left over, in order.
std::vector<MeshElement> pair_triangles_into_quads(const std::vector<Point2>& points,
                                                   const std::vector<MeshElement>& triangles);

// Whether the points at q0, q1, q2, q3 turn the same way at every corner,
// counter-clockwise, with no turn below 1e-9 and no corner within
// kMinQuadCornerDegrees of a straight angle or of none (the four triangles
// of the quad element stay sound); false with a NaN anywhere.
bool is_convex_ccw_quad(const std::vector<Point2>& points, std::uint32_t q0, std::uint32_t q1, std::uint32_t q2,
                        std::uint32_t q3);

// The u × v grid (0 counts as 1) over the four boundary points by bilinear
// interpolation, point (i, j) at index j (u + 1) + i. Throws zelk::Error
// "PlateSurface {} Structured meshing requires exactly 4 boundary nodes (got
// {}).", for a quadrilateral that is not convex and counter-clockwise (its
// grid would fold over) "PlateSurface {} Structured meshing needs a convex
// quadrilateral; its corner {} is not convex." (the corner from 1), and,
// above kMaxSurfaceElements quads, "PlateSurface {} Structured meshing asks
// for {} x {} = {} elements, more than the limit of {} per surface.".
PlanarMesh structured_plate_mesh(const Polygon2& boundary, std::uint32_t u, std::uint32_t v,
                                 std::uint32_t surface_id);

}  // namespace zelk::plates
