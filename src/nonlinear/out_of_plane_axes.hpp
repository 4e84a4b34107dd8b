// The out-of-plane axis of a plane frame, for in-plane P-Delta.
//
// With `pdelta_mode` InPlaneOnly the geometric stiffness acts in the plane
// of the frame only, and `pdelta_suppress_axes` names the global axes along
// which it is taken out. When the options ask for in-plane P-Delta and name
// no axis, the axis is read off the geometry: along each global axis the
// member end coordinates fall into levels (values closer than 1 % of the
// largest span of the model count as one level), and an axis with clearly
// fewer levels than the others is the one the frame does not extend along.
//
// At most one axis is ever suppressed: the axis with the unique smallest
// level count, when that count is at most ceil(0.3 m), m the largest count.
// Ordinary frames have few levels along two axes (a one-bay frame has two
// columns lines and a handful of storeys); suppressing every axis with few
// levels would take the sway out of such a frame and report its first-order
// answer as the second-order one. When two axes share the smallest count
// (a single column) nothing is suppressed: there is no plane to keep.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "document/analysis.hpp"
#include "document/model.hpp"

namespace zelk::nonlinear {

// Relative merge distance of two coordinate levels, as a share of the
// largest span of the three axes.
inline constexpr double kLevelMergeShare = 0.01;
// A model whose member ends all lie within this distance has no axes.
inline constexpr double kMinimumSpan = 1e-12;
// The threshold is ceil(kThresholdShare x largest level count).
inline constexpr double kThresholdShare = 0.3;
// Fewer levels than this along every axis: nothing is derived.
inline constexpr std::size_t kMinimumLevels = 3;

// The number of levels of `values`: sorted ascending in IEEE total order, a
// value starts a new level when it lies at least `merge_distance` beyond the
// first value of the current level. An empty list has no level.
std::size_t coordinate_level_count(std::vector<double> values, double merge_distance);

// The axis to suppress for three level counts (X, Y, Z): "X", "Y" or "Z"
// alone, or none (an empty list), by the rule above.
std::vector<std::string> out_of_plane_axes_from_levels(const std::array<std::size_t, 3>& level_counts);

// The out-of-plane axis of the model's members (every member end whose node
// exists counts, once per end); empty when the model has no member end, its
// extent is below kMinimumSpan or it has fewer than kMinimumLevels levels
// along every axis.
std::vector<std::string> out_of_plane_axes(const document::Model& model);

// Writes `out_of_plane_axes(model)` into the options when `pdelta_mode` is
// InPlaneOnly and `pdelta_suppress_axes` is empty; a list given in the input
// is never changed. True when it wrote a non-empty list.
bool derive_pdelta_suppress_axes(const document::Model& model, document::AnalysisOptions& options);

}  // namespace zelk::nonlinear
