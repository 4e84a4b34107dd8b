/*
 * Looks up load cases and combinations by id, and derives the seismic directions from the gravity
 * vector when the model names none. The index keeps pointers into the analysis it was built from,
 * so that analysis must outlive it and its lists must not be changed meanwhile.
 */
#include "document/analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zelk::document {

std::string_view display_name(ResultComponent value) {
    static constexpr std::array<std::string_view, 14> names{"Fx", "Fy", "Fz", "Mx", "My", "Mz", "Bw",
                                                            "Dx", "Dy", "Dz", "Rx", "Ry", "Rz", "Warp"};
    // The enumerators must run from 0 to 13 in the order of this table.
    return names[static_cast<std::size_t>(value)];
}

LoadIndex::LoadIndex(const Analysis& analysis) {
    load_cases_.reserve(analysis.load_cases.size());
    for (const LoadCase& c : analysis.load_cases) {
        Cases& entry = load_cases_[c.id];
        // A repeated id keeps its first case and only raises the count, so ids 3, 3 give the first
        // case and count 2.
        if (entry.count++ == 0) entry.first = &c;
    }
    combinations_.reserve(analysis.load_combinations.size());
    for (const LoadCombination& c : analysis.load_combinations) combinations_.emplace(c.id, &c);  // the first stays
}

const LoadCase* LoadIndex::load_case(std::uint32_t id) const {
    const auto it = load_cases_.find(id);
    return it == load_cases_.end() ? nullptr : it->second.first;
}

const LoadCombination* LoadIndex::load_combination(std::uint32_t id) const {
    const auto it = combinations_.find(id);
    return it == combinations_.end() ? nullptr : it->second;
}

std::size_t LoadIndex::load_case_count(std::uint32_t id) const {
    const auto it = load_cases_.find(id);
    return it == load_cases_.end() ? 0 : it->second.count;
}

std::optional<GravityAxes> gravity_axes(const std::array<double, 3>& gravity_direction) {
    const std::array<double, 3>& g = gravity_direction;
    // Written as a negated `>` so that a NaN component is refused too, which also keeps NaN out of
    // the sort.
    if (!(g[0] * g[0] + g[1] * g[1] + g[2] * g[2] > kShortestGravity * kShortestGravity)) return std::nullopt;
    // By the size of gravity's component, smallest first; ties keep X, Y, Z.
    std::array<std::size_t, 3> axes{0, 1, 2};
    std::stable_sort(axes.begin(), axes.end(),
                     [&](std::size_t a, std::size_t b) { return std::fabs(g[a]) < std::fabs(g[b]); });
    // Gravity (0.2, 0.1, -1) sorts to 1, 0, 2: Z is gravity's axis, and min and max put the others
    // back as X, Y.
    return GravityAxes{static_cast<SeismicDirection>(axes[2]), static_cast<SeismicDirection>(std::min(axes[0], axes[1])),
                       static_cast<SeismicDirection>(std::max(axes[0], axes[1]))};
}

SeismicDirections directions_across_gravity(const AnalysisOptions& options) {
    const std::optional<GravityAxes> axes = gravity_axes(options.gravity_direction);
    if (!axes) return default_seismic_directions();
    SeismicDirections across{axes->first, axes->second};
    // Left unnamed, so a later fill derives the directions again from the gravity then set.
    across.named = false;
    return across;
}

void fill_default_seismic_directions(Analysis& analysis) {
    if (analysis.seismic && !analysis.seismic->directions.named)
        analysis.seismic->directions = directions_across_gravity(analysis.options);
}

}  // namespace zelk::document
