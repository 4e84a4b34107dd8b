/*
 * Finds by repeated solving which push-only support axes bear load and which have come free. A
 * solve stores a result set, a check compares that set's reactions and displacements with each
 * one-way axis's permitted sign, and the loop solves again whenever the check flips an axis. The
 * two halves communicate through `lifted_support_dofs` in the solve state: the check edits it and
 * the next solve reads it. The check must therefore run on the state just as the solve left it,
 * before the loop clears anything.
 */
#include "linear/one_way_supports.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "document/diagnostic_codes.hpp"
#include "linear/case_reactions.hpp"
#include "linear/messages.hpp"
#include "linear/node_records.hpp"

namespace zelk::linear {

namespace {

using document::SupportConditionType;

// (global DOF, sign) of every one-way support axis: +1 PositiveOnly, -1
// NegativeOnly; nodes in document order, axes X .. RZ, warping.
std::vector<std::pair<std::uint64_t, double>> one_way_axes(const model::PreparedModel& prepared) {
    const document::Model& model = prepared.model();
    std::unordered_map<std::uint32_t, const document::NodalSupport*> supports;
    // If two supports share an id, the later one replaces the earlier.
    for (const auto& s : model.nodal_supports) supports[s.id] = &s;
    std::vector<std::pair<std::uint64_t, double>> axes;
    for (const document::Node& node : model.nodes) {
        if (!node.nodal_support) continue;
        const auto it = supports.find(*node.nodal_support);
        if (it == supports.end()) continue;
        const document::NodalSupport& s = *it->second;
        // The array position is the local DOF number handed to `node_dof`, so this order must
        // stay: k = 2 is Z, k = 6 is warping.
        const std::optional<document::SupportCondition>* conditions[7] = {&s.X,  &s.Y,  &s.Z,
                                                                          &s.RX, &s.RY, &s.RZ,
                                                                          &s.warping_condition};
        for (int k = 0; k < 7; ++k) {
            const auto& c = *conditions[k];
            if (!c) continue;
            const std::uint64_t d = prepared.dof_layout().node_dof(node.id, k);
            if (c->condition_type == SupportConditionType::PositiveOnly) axes.emplace_back(d, 1.0);
            if (c->condition_type == SupportConditionType::NegativeOnly) axes.emplace_back(d, -1.0);
        }
    }
    return axes;
}

document::SolverMessage engagement_warning(bool cycle) {
    if (cycle)
        return {document::codes::one_way_support_engagement_cycle,
                "One-way support engagement returned to an earlier set of lifted supports and was stopped; the "
                "results are those of the last solve, in which a support may still pull or a lifted node may "
                "still lie beyond its support."};
    return {document::codes::one_way_support_engagement_not_converged,
            "One-way support engagement did not settle within " + std::to_string(kMaxSupportEngagementIterations) +
                " re-solves; the results are those of the last solve, in which a support may still pull or a "
                "lifted node may still lie beyond its support."};
}

// The set stops here unsettled, and says so.
recovery::SolvedSet& mark_unsettled(recovery::SolvedSet& stored, bool cycle) {
    stored.warnings.push_back(engagement_warning(cycle));
    return stored;
}

}  // namespace

// Reactions are computed on a copy of the state, so the caller's trial values survive and only
// `lifted_support_dofs` is edited. All decisions in one call rest on the same solve, so several
// axes may flip together.
bool update_one_way_supports(const model::PreparedModel& prepared, model::SolveState& state,
                             const recovery::SolvedSet& results, const document::LoadReference& reference,
                             bool second_order) {
    const std::size_t n = prepared.dof_count();
    // Unclamped, so that a pulling one-way reaction shows its sign.
    model::SolveState recorded = state;
    recorded.trial.displacement = recorded_displacement(prepared, results.displacement, true);
    recorded.supported_node_displacements.clear();
    const std::vector<double> r = case_reactions(prepared, recorded, reference, second_order, false);
    const std::vector<double>& u = recorded.trial.displacement;

    const auto axes = one_way_axes(prepared);
    // Every axis is checked before the first edit, so a throw here cannot leave the lifted set
    // half updated.
    for (const auto& [d, sign] : axes)
        if (d >= n || d >= r.size())
            throw InternalError(messages::kOneWaySupportDofOutside);
    // A slack of 0.01 gives a threshold of 0.005; a slack of 0 falls back to 1e-9, so rounding
    // noise around a zero reaction does not lift a support.
    const double lift_threshold = std::max(0.5 * prepared.options().axial_slack, 1e-9);
    bool changed = false;
    for (const auto& [d, sign] : axes) {
        if (state.lifted_support_dofs.contains(d)) {
            // For a lifted PositiveOnly axis, u = -2e-10 gives 2e-10 > 1e-10 and engages it again,
            // while u = +0.003 gives a negative value and leaves it lifted.
            if (-sign * u[d] > 1e-10) {
                state.lifted_support_dofs.erase(d);
                changed = true;
            }
        } else if (sign * r[d] < -lift_threshold) {
            state.lifted_support_dofs.insert(d);
            changed = true;
        }
    }
    return changed;
}

// The returned reference points into the result sets at the last solve stored there.
recovery::SolvedSet& solve_with_support_engagement(const model::PreparedModel& prepared, model::SolveState& state,
                                                   recovery::ResultSets& sets, const document::LoadReference& reference,
                                                   bool second_order, const SolveAndStore& solve_and_store) {
    // Each case starts with every support engaged, so lifts left in the state by an earlier case
    // do not carry over.
    state.lifted_support_dofs.clear();
    state.trial.hinge_end_forces.clear();
    state.active_set.clear();
    recovery::SolvedSet* record = &solve_and_store(state);

    // Holds the lifted sets produced by the checks, not the empty starting set. With one axis d
    // flipping each time the sequence is {d}, {}, {d}, and the third check is the one found
    // repeated.
    std::vector<std::set<std::uint64_t>> seen;
    for (unsigned iteration = 0;; ++iteration) {
        // Tested before the check, so the solve after the 50th change, the 51st in all, is
        // returned without being judged.
        if (iteration == kMaxSupportEngagementIterations) return mark_unsettled(*record, false);
        if (!update_one_way_supports(prepared, state, *record, reference, second_order)) return *record;
        const bool repeated = std::find(seen.begin(), seen.end(), state.lifted_support_dofs) != seen.end();
        seen.push_back(state.lifted_support_dofs);
        // The name is copied because it belongs to the set being erased; `record` must not be read
        // again until the next solve reassigns it.
        sets.erase(reference.kind(), std::string(record->name));
        state.trial.hinge_end_forces.clear();
        state.active_set.clear();
        record = &solve_and_store(state);
        // Returning only after this solve keeps the stored results consistent with the lifted set
        // in the state.
        if (repeated) return mark_unsettled(*record, true);
    }
}

}  // namespace zelk::linear
