/*
 * Works out which global axis a plane frame does not extend along and stores its name in the
 * analysis options. Member end coordinates are gathered per axis and reduced to a count of
 * distinct levels, and the three counts then decide between one axis name and an empty list. The
 * functions share no state. The merge distance comes from the largest of the three spans, so the
 * axes are counted with the same tolerance.
 */
#include "nonlinear/out_of_plane_axes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/total_order.hpp"

namespace zelk::nonlinear {

namespace {

constexpr const char* kAxisNames[3] = {"X", "Y", "Z"};

// Largest minus smallest value, NaN skipped; -inf when no value is a number.
double span_of(const std::vector<double>& values) {
    // With no number in the list both starting values survive, and hi - lo overflows to -inf,
    // which loses the maximum against any real span.
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    for (const double v : values) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return hi - lo;
}

}  // namespace

std::size_t coordinate_level_count(std::vector<double> values, double merge_distance) {
    if (values.size() <= 1) return values.size();
    // The total order gives NaN a fixed place; plain < would break the ordering that std::sort
    // requires.
    std::sort(values.begin(), values.end(), total_order_less);
    std::size_t count = 1;
    double level = values.front();
    for (std::size_t i = 1; i < values.size(); ++i) {
        // Compared with the first value of the level, not with the previous
        // value: a long chain of close values still splits every
        // merge_distance.
        if (std::fabs(values[i] - level) >= merge_distance) {
            // With merge_distance 1, the values 0, 0.6, 1.2, 1.8 give two levels: 0.6 joins 0, 1.2
            // opens a level and 1.8 joins that one.
            level = values[i];
            ++count;
        }
    }
    return count;
}

std::vector<std::string> out_of_plane_axes_from_levels(const std::array<std::size_t, 3>& level_counts) {
    const std::size_t largest = *std::max_element(level_counts.begin(), level_counts.end());
    if (largest < kMinimumLevels) return {};
    // Counts 5, 1, 4 give ceil(1.5) = 2, so Y with its single level qualifies; counts 3, 2, 3 give
    // ceil(0.9) = 1 and no axis does.
    const auto threshold = static_cast<std::size_t>(std::ceil(kThresholdShare * static_cast<double>(largest)));
    const std::size_t smallest = *std::min_element(level_counts.begin(), level_counts.end());
    if (smallest > threshold) return {};
    if (std::count(level_counts.begin(), level_counts.end(), smallest) != 1) return {};
    const auto axis = static_cast<std::size_t>(
        std::find(level_counts.begin(), level_counts.end(), smallest) - level_counts.begin());
    return {kAxisNames[axis]};
}

std::vector<std::string> out_of_plane_axes(const document::Model& model) {
    std::unordered_map<std::uint32_t, const document::Node*> nodes;
    nodes.reserve(model.nodes.size());
    // The map points into model.nodes, and of two nodes with the same id the later one wins.
    for (const document::Node& n : model.nodes) nodes[n.id] = &n;

    std::array<std::vector<double>, 3> coordinates;
    for (auto& c : coordinates) c.reserve(2 * model.members.size());
    for (const document::Member& m : model.members) {
        for (const std::uint32_t id : {m.start_node_id, m.end_node_id}) {
            const auto it = nodes.find(id);
            if (it == nodes.end()) continue;
            coordinates[0].push_back(it->second->X);
            coordinates[1].push_back(it->second->Y);
            coordinates[2].push_back(it->second->Z);
        }
    }
    if (coordinates[0].empty()) return {};

    const double largest_span =
        std::max({span_of(coordinates[0]), span_of(coordinates[1]), span_of(coordinates[2])});
    // Written as a negation around >=, so the -inf of lists without a number ends here too.
    if (!(largest_span >= kMinimumSpan)) return {};
    const double merge_distance = kLevelMergeShare * largest_span;

    std::array<std::size_t, 3> counts{};
    for (std::size_t a = 0; a < 3; ++a) counts[a] = coordinate_level_count(std::move(coordinates[a]), merge_distance);
    return out_of_plane_axes_from_levels(counts);
}

bool derive_pdelta_suppress_axes(const document::Model& model, document::AnalysisOptions& options) {
    if (options.pdelta_mode != document::PDeltaMode::InPlaneOnly || !options.pdelta_suppress_axes.empty())
        return false;
    // An empty result leaves the list as empty as it was, so a return of false means the options
    // still name the same axes as before.
    options.pdelta_suppress_axes = out_of_plane_axes(model);
    return !options.pdelta_suppress_axes.empty();
}

}  // namespace zelk::nonlinear
