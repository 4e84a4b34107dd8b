// The messages of plates/: surfaces that cannot be meshed (outlines and
// openings that cross, sizes beyond the limits, structured grids that do not
// fit), plate elements and materials the plate element cannot take, and
// the invariants of plate results. The mechanism: core/error.hpp.
#pragma once

#include "core/messages.hpp"

namespace zelk::plates::messages {

// Pairs an identifier with a message text for each failure the plate code can report, from surface
// meshing to element, material and result checks. The identifiers are all distinct, so two
// failures with similar wording can still be told apart. Each {} in a text stands for one value,
// and the values belong in the order the text reads, mostly the surface, plate or material first
// and the details after it. Reordering or adding a {} therefore changes what every place that uses
// the entry has to supply. The constants are inline constexpr, so the header can be included in
// many source files without duplicate definitions.
inline constexpr MessageFormat kMeshingFailed{"plate_meshing_failed", "PlateSurface {} meshing failed: {}"};
inline constexpr MessageFormat kSegmentWithoutPoint{
    "plate_segment_without_point",
    "PlateSurface {} segment names no input point"};
// The four numbers are two coordinate pairs in the surface's own plane, not global positions:
// start point first, then end point. Long texts here are split into adjacent literals that the
// compiler joins, so the space before a closing quote keeps the words apart.
inline constexpr MessageFormat kLinesCrossWithoutNode{
    "plate_lines_cross_without_node",
    "PlateSurface {} meshing failed: a line inside it, from ({}, {}) to ({}, {}) in its plane, crosses "
    "another line or its outline where no node joins them."};
inline constexpr MessageFormat kRefinementLimit{
    "plate_refinement_limit",
    "PlateSurface {} meshing at target size {} reached the limit of {} added points per surface before "
    "its triangles met the target size; give it a larger target size."};
// Six values: surface, target size, estimated elements, estimated points, then the element limit
// and the point limit. Estimates and limits both go elements before points, and swapping them
// would still read plausibly. Halving the target size makes roughly four times as many elements.
inline constexpr MessageFormat kMeshTooLarge{
    "plate_mesh_too_large",
    "PlateSurface {} meshed at target size {} would make about {} elements of {} points; a surface has "
    "at most {} elements and {} points. Give it a larger target size."};
inline constexpr MessageFormat kMeshEmpty{
    "plate_mesh_empty",
    "PlateSurface {} produced no elements; check the boundary ordering."};
inline constexpr MessageFormat kUnknownNode{"plate_unknown_node", "Plate {} references unknown node {}"};
inline constexpr MessageFormat kTriangleDegenerate{
    "plate_triangle_degenerate",
    "Plate element triangle is degenerate."};
inline constexpr MessageFormat kTriangleWithoutArea{
    "plate_triangle_without_area",
    "Plate element triangle has near-zero area."};
inline constexpr MessageFormat kUnknownMaterial{"plate_unknown_material", "Plate {} references unknown material {}"};
inline constexpr MessageFormat kZeroShearModulus{"plate_zero_shear_modulus", "Material {} has zero shear modulus."};
// The value must be strictly positive. With nu_xy = 0.5 and e_y = 4 e_x it is 1 - 0.25 * 4 = 0,
// which is refused; with e_y = e_x it is 0.75.
inline constexpr MessageFormat kOrthotropicData{
    "plate_orthotropic_data",
    "Material {} cannot be used for plates: its orthotropic data give 1 - nu_xy^2 e_y / e_x = {}, which "
    "must be greater than 0."};
// The ratio follows from the two moduli, so either one can cause the failure. e_mod = 30 and g_mod
// = 12.5 give 30 / 25 - 1 = 0.2, which fits; g_mod = 10 gives exactly 0.5, which is outside
// because the interval is open.
inline constexpr MessageFormat kPoissonRatio{
    "plate_poisson_ratio",
    "Material {} cannot be used for plates: its Poisson ratio e_mod / (2 g_mod) - 1 = {} lies outside "
    "(-1, 0.5)."};
inline constexpr MessageFormat kNodeCount{
    "plate_node_count",
    "Plate {} has unsupported node count {} (only triangles and quads are supported)."};
inline constexpr MessageFormat kSurfaceLoadDegenerate{
    "surface_load_polygon_degenerate",
    "SurfaceLoad polygon is degenerate."};
// The second value is read as a noun in the middle of the sentence, so it has to be a phrase
// naming the line, not a bare number.
inline constexpr MessageFormat kStructuredCannotFollow{
    "structured_mesh_cannot_follow",
    "PlateSurface {} Structured meshing cannot follow {}, which runs inside it across its grid lines; "
    "mesh the surface with method Unstructured."};
// A single {} holds all the nodes of the element, so they have to be joined into one value first.
inline constexpr MessageFormat kElementTurnedOver{
    "plate_mesh_element_turned_over",
    "PlateSurface {} meshing made an element that is degenerate or turned over (nodes {}); mesh the "
    "surface with another target size or element shape."};
inline constexpr MessageFormat kOutOfNodeIds{
    "plate_mesh_out_of_node_ids",
    "PlateSurface {} meshing ran out of node ids."};
inline constexpr MessageFormat kOutOfElementIds{
    "plate_mesh_out_of_element_ids",
    "PlateSurface {} meshing ran out of plate element ids."};
inline constexpr MessageFormat kPressuresWithoutIndex{
    "plate_pressures_without_index",
    "load case {} enters without the index of its plate pressures"};
inline constexpr MessageFormat kNodeWithoutPlace{
    "plate_node_without_place",
    "Plate {} node {} has no place in the displacement vector"};
inline constexpr MessageFormat kTurnWithoutPlace{
    "plate_turn_without_place",
    "Plate {} has an own turn without a place in the displacement vector"};
inline constexpr MessageFormat kStructuredFourNodes{
    "structured_mesh_four_nodes",
    "PlateSurface {} Structured meshing requires exactly 4 boundary nodes (got {})."};
inline constexpr MessageFormat kStructuredConvex{
    "structured_mesh_convex",
    "PlateSurface {} Structured meshing needs a convex quadrilateral; its corner {} is not convex."};
// The third value is the product of the two before it, as in 200 x 300 = 60000, and the limit
// comes last.
inline constexpr MessageFormat kStructuredTooLarge{
    "structured_mesh_too_large",
    "PlateSurface {} Structured meshing asks for {} x {} = {} elements, more than the limit of {} per "
    "surface."};
inline constexpr MessageFormat kMissingBoundaryNode{
    "plate_surface_missing_boundary_node",
    "PlateSurface {} references missing boundary node id {}."};
inline constexpr MessageFormat kMissingOpeningNode{
    "plate_surface_missing_opening_node",
    "PlateSurface {} opening {} references missing node id {}."};
inline constexpr MessageFormat kTooFewBoundaryNodes{
    "plate_surface_too_few_boundary_nodes",
    "PlateSurface {} needs at least three boundary nodes."};
inline constexpr MessageFormat kSurfaceDegenerate{
    "plate_surface_degenerate",
    "PlateSurface {} polygon is degenerate."};
inline constexpr MessageFormat kSurfaceNotPlanar{
    "plate_surface_not_planar",
    "PlateSurface {} polygon must be planar."};
inline constexpr MessageFormat kStructuredWithoutDivisions{
    "structured_mesh_without_divisions",
    "PlateSurface {} uses Structured meshing but has no mesh.divisions."};
inline constexpr MessageFormat kStructuredWithOpenings{
    "structured_mesh_with_openings",
    "PlateSurface {} Structured meshing does not support openings."};
inline constexpr MessageFormat kOutlineCrossesItself{
    "plate_outline_crosses_itself",
    "PlateSurface {} has an outline that crosses itself."};
inline constexpr MessageFormat kOpeningCrossesOutline{
    "plate_opening_crosses_outline",
    "PlateSurface {} opening {} crosses the outline."};
// Both openings are named after the surface, since either one may be the one to move.
inline constexpr MessageFormat kOpeningsCross{
    "plate_openings_cross",
    "PlateSurface {} openings {} and {} cross each other."};
inline constexpr MessageFormat kOpeningCrossesItself{
    "plate_opening_crosses_itself",
    "PlateSurface {} opening {} crosses itself."};

}  // namespace zelk::plates::messages
