#include "linear/one_way_supports.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assembly/rigid_transform.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "elements/dof_layout.hpp"
#include "linear/case_reactions.hpp"
#include "linear/store_results.hpp"

namespace zelk::linear {

namespace {

using document::SupportConditionType;

// (global DOF, sign) of every one-way support axis: +1 PositiveOnly, -1
// NegativeOnly; nodes in document order, axes X .. RZ, warping.
std::vector<std::pair<std::uint64_t, double>> one_way_axes(const document::ZELK& model) {
    std::unordered_map<std::uint32_t, const document::NodalSupport*> supports;
    for (const auto& s : model.model.nodal_supports) supports[s.id] = &s;
    std::vector<std::pair<std::uint64_t, double>> axes;
    for (const document::Node& node : model.model.nodes) {
        if (!node.nodal_support) continue;
        const auto it = supports.find(*node.nodal_support);
        if (it == supports.end()) continue;
        const document::NodalSupport& s = *it->second;
        const std::optional<document::SupportCondition>* conditions[7] = {&s.X,  &s.Y,  &s.Z,
                                                                          &s.RX, &s.RY, &s.RZ,
                                                                          &s.warping_condition};
        for (int k = 0; k < 7; ++k) {
            const auto& c = *conditions[k];
            if (!c) continue;
            const std::uint64_t d = 7 * (static_cast<std::uint64_t>(node.id) - 1) + static_cast<std::uint64_t>(k);
            if (c->condition_type == SupportConditionType::PositiveOnly) axes.emplace_back(d, 1.0);
            if (c->condition_type == SupportConditionType::NegativeOnly) axes.emplace_back(d, -1.0);
        }
    }
    return axes;
}

document::SolverMessage engagement_warning(bool cycle) {
    if (cycle)
        return {std::string(kEngagementCycleCode),
                "One-way support engagement returned to an earlier set of lifted supports and was stopped; the "
                "results are those of the last solve, in which a support may still pull or a lifted node may "
                "still lie beyond its support."};
    return {std::string(kEngagementLimitCode),
            "One-way support engagement did not settle within " + std::to_string(kMaxSupportEngagementIterations) +
                " re-solves; the results are those of the last solve, in which a support may still pull or a "
                "lifted node may still lie beyond its support."};
}

// The record stops here unsettled: the warning goes into the stored set and
// into the copy handed back.
document::Results mark_unsettled(document::ZELK& model, ResultKind kind, document::Results record, bool cycle) {
    const document::SolverMessage warning = engagement_warning(cycle);
    record.errors_and_warnings.warnings.push_back(warning);
    if (model.results) {
        document::ResultSetMap& map = result_map(*model.results, kind);
        if (const auto it = map.find(record.name); it != map.end())
            it->second.errors_and_warnings.warnings.push_back(warning);
    }
    return record;
}

}  // namespace

bool update_one_way_supports(document::ZELK& model, const document::Results& results, ResultKind kind,
                             std::uint32_t id, bool second_order) {
    const std::size_t n = static_cast<std::size_t>(elements::model_dof_layout(model)->total_dof_count());
    std::vector<double> u(n, 0.0);
    for (const auto& [node_id, d] : results.displacement_nodes) {
        if (node_id == 0 || 7 * static_cast<std::size_t>(node_id) > n) continue;
        const std::size_t b = 7 * (static_cast<std::size_t>(node_id) - 1);
        const double v[7] = {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz, d.warp};
        std::copy(v, v + 7, u.begin() + static_cast<std::ptrdiff_t>(b));
    }
    assembly::restore_extra_dofs(model, results.extra_dof_snapshot, u);

    // Unclamped, so that a pulling one-way reaction shows its sign.
    const std::vector<double> r = assemble_case_results(model, kind, id, u, model.active_set, second_order, false,
                                                        false, assembly::SupportedNodeDisplacements{},
                                                        model.hinge_end_forces)
                                      .reactions;

    const auto axes = one_way_axes(model);
    for (const auto& [d, sign] : axes)
        if (d >= n || d >= r.size())
            throw InternalError("one-way support check: support DOF outside the DOF numbering");
    const double lift_threshold = std::max(0.5 * model.analysis.options.axial_slack, 1e-9);
    bool changed = false;
    for (const auto& [d, sign] : axes) {
        if (model.lifted_support_dofs.contains(d)) {
            if (-sign * u[d] > 1e-10) {
                model.lifted_support_dofs.erase(d);
                changed = true;
            }
        } else if (sign * r[d] < -lift_threshold) {
            model.lifted_support_dofs.insert(d);
            changed = true;
        }
    }
    return changed;
}

document::Results solve_with_support_engagement(document::ZELK& model, ResultKind kind, std::uint32_t id,
                                                bool second_order, const SolveAndStore& solve_and_store) {
    model.lifted_support_dofs.clear();
    model.hinge_end_forces.clear();
    model.active_set.clear();
    document::Results record = solve_and_store(model);

    std::vector<std::set<std::uint64_t>> seen;
    for (unsigned iteration = 0;; ++iteration) {
        if (iteration == kMaxSupportEngagementIterations) return mark_unsettled(model, kind, record, false);
        if (!update_one_way_supports(model, record, kind, id, second_order)) return record;
        const bool repeated = std::find(seen.begin(), seen.end(), model.lifted_support_dofs) != seen.end();
        seen.push_back(model.lifted_support_dofs);
        if (model.results) result_map(*model.results, kind).erase(record.name);
        model.hinge_end_forces.clear();
        model.active_set.clear();
        record = solve_and_store(model);
        if (repeated) return mark_unsettled(model, kind, record, true);
    }
}

}  // namespace zelk::linear
