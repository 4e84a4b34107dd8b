// The messages of preparation/: the refusal of a model that validation
// finds faults in, surface loads that no member can carry, and the
// invariants of member splitting and of the merge of split members' results.
// The mechanism: core/error.hpp.
#pragma once

#include "core/messages.hpp"

namespace zelk::preparation::messages {

using zelk::messages::kBlockReadAfterFilter;

inline constexpr MessageFormat kSplitNodeMissing{"split_node_missing", "Member splitting found no node {}"};
inline constexpr MessageFormat kSplitMemberMissing{"split_member_missing", "{} {} references missing member {}"};
inline constexpr MessageFormat kNoSplitNode{
    "no_split_node",
    "No split node available for {} {} on member {} at position {}"};
inline constexpr MessageFormat kSplitIdsTaken{"split_ids_taken", "Member {} cannot be split: every {} id is taken."};
// Raised when the first piece has no envelope but a later one does. The reverse case raises
// kBlockReadAfterFilter.
inline constexpr MessageFormat kMergeAfterFilter{
    "split_merge_after_filter",
    "split-member merge ran after result_filter strip"};
inline constexpr MessageFormat kSplitResultMissing{
    "split_result_missing",
    "Missing split member result {} while merging original member {}"};
// No triangle of the first vertex and two consecutive later ones gives a cross product longer than
// 1e-7, so the plane has no normal.
inline constexpr MessageFormat kSurfaceLoadDegenerate{
    "surface_load_degenerate",
    "SurfaceLoad {} polygon is degenerate."};
inline constexpr MessageFormat kSurfaceLoadNoEdge{
    "surface_load_no_edge",
    "SurfaceLoad {} polygon has no valid edge."};
inline constexpr MessageFormat kSurfaceLoadNotPlanar{
    "surface_load_not_planar",
    "SurfaceLoad {} polygon must be planar."};
// Also raised when no corner turns by more than the tolerance, since the polygon then has no
// turning sense to check against.
inline constexpr MessageFormat kSurfaceLoadNotConvex{
    "surface_load_not_convex",
    "SurfaceLoad {} currently supports only convex planar polygons."};
inline constexpr MessageFormat kSurfaceLoadTooFewVertices{
    "surface_load_too_few_vertices",
    "SurfaceLoad {} requires at least three polygon vertices."};
// The node id comes first, then the drawn id of the member; the load itself is not named.
inline constexpr MessageFormat kSurfaceLoadNodeMissing{
    "surface_load_node_missing",
    "Node {} not found for member {}"};
inline constexpr MessageFormat kSurfaceLoadZeroLengthMember{
    "surface_load_zero_length_member",
    "Member {} has zero projected length."};
inline constexpr MessageFormat kSurfaceLoadInvalidDirection{
    "surface_load_invalid_direction",
    "SurfaceLoad {} has an invalid distribution_direction."};
// The last placeholder takes a piece of advice. Only a cable that would receive a strip's load
// raises this, not one the distribution passes over.
inline constexpr MessageFormat kSurfaceLoadOnCable{
    "surface_load_on_cable",
    "SurfaceLoad {} reaches cable member {}: {}"};
// Handed back as a failure first: it is thrown when no plate element lies under the polygon, and
// otherwise becomes a reported shortfall.
inline constexpr MessageFormat kSurfaceLoadNoMembers{
    "surface_load_no_members",
    "SurfaceLoad {} does not overlap any coplanar members."};
inline constexpr MessageFormat kSurfaceLoadNoAxis{
    "surface_load_no_axis",
    "SurfaceLoad {} could not resolve a distribution axis."};
// Carriers exist, but each of their strips was too narrow or left to the plates.
inline constexpr MessageFormat kSurfaceLoadNothingGenerated{
    "surface_load_nothing_generated",
    "SurfaceLoad {} did not generate any equivalent member loads."};
inline constexpr MessageFormat kSurfaceLoadNoParallelMembers{
    "surface_load_no_parallel_members",
    "SurfaceLoad {} could not find members parallel to its distribution direction."};
// The second argument follows the colon directly, so its text must bring its own leading
// separator.
inline constexpr MessageFormat kValidationFailed{
    "model_validation_failed",
    "Model validation failed with {} error(s):{}"};

}  // namespace zelk::preparation::messages
