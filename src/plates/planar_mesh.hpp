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
};

// The refinement adds at most this many vertices to one surface; where it
// stops, the mesh reached so far is used.
inline constexpr std::size_t kMaxAddedVertices = 200000;
// Largest triangle area of the refinement as a multiple of the target
// size squared, and its smallest angle in degrees.
inline constexpr double kTargetAreaFactor = 0.5;
inline constexpr double kMinRefinedAngleDegrees = 30.0;
// A structured grid of more quads than this is refused: its nodes and
// elements alone would take gigabytes.
inline constexpr std::uint64_t kMaxStructuredElements = 4000000;

// Constrained Delaunay mesh of the boundary with its openings; refined to
// triangles of area ≤ 0.5 h² and angles ≥ 30° when the target size h is
// present and positive; triangles kept whose centroid lies inside the
// boundary and outside every opening (even-odd rule); paired into quads for
// element shape Quad. Throws zelk::Error "PlateSurface {} meshing failed: {}"
// for a point the triangulation refuses (a coordinate that is NaN,
// "TooLarge" above 2^201 or "TooSmall": non-zero below 2^-142) and
// "PlateSurface {} produced no elements; check the boundary ordering."; and
// InternalError "The new constraint edge intersects an existing constraint
// edge." when two polygon edges cross.
PlanarMesh triangulate_plate_surface(const Polygon2& boundary, const std::vector<Polygon2>& openings,
                                     std::optional<double> target_size, document::ElementShape element_shape,
                                     std::uint32_t surface_id);

// Quads from pairs of triangles that share an edge and form a convex
// counter-clockwise quadrilateral, edges taken by ascending (smaller, larger)
// point index; the quads first, then the triangles left over, in order.
std::vector<MeshElement> pair_triangles_into_quads(const std::vector<Point2>& points,
                                                   const std::vector<MeshElement>& triangles);

// Whether the points at q0, q1, q2, q3 turn the same way at every corner,
// with no turn below 1e-9, counter-clockwise; false with a NaN anywhere.
bool is_convex_ccw_quad(const std::vector<Point2>& points, std::uint32_t q0, std::uint32_t q1, std::uint32_t q2,
                        std::uint32_t q3);

// The u × v grid (0 counts as 1) over the four boundary points by bilinear
// interpolation, point (i, j) at index j (u + 1) + i. Throws zelk::Error
// "PlateSurface {} Structured meshing requires exactly 4 boundary nodes (got
// {})." and, above kMaxStructuredElements quads, "PlateSurface {} Structured
// meshing asks for {} x {} = {} elements, more than the limit of {} per
// surface.".
PlanarMesh structured_plate_mesh(const Polygon2& boundary, std::uint32_t u, std::uint32_t v,
                                 std::uint32_t surface_id);

}  // namespace zelk::plates
