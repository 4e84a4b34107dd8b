#include "linear/active_set.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "elements/element_dofs.hpp"
#include "elements/member_stiffness.hpp"

namespace zelk::linear {

using document::Member;

namespace {

bool is_unilateral(const Member& m) { return document::member_kind(m).one_way; }

// A pretension fixes the member's force; only an absent or exactly zero one
// lets the displacement decide. NaN is not zero, so it is left alone too.
bool free_of_pretension(const Member& m) { return !m.pretension || *m.pretension == 0.0; }

double axial_force(const Member& m, std::span<const double> u, const assembly::AssemblyContext& context) {
    const elements::ElementDofMap map = elements::member_end_dofs(*context.dof_layout, m);
    const elements::Vector14 ue = elements::element_dof_gather(map, u);
    return elements::member_axial_force(m, context.nodes, ue, context.materials, context.sections, false);
}

bool engaged(const ActiveSet& set, std::uint32_t id) { return elements::member_engaged(set, id); }

}  // namespace

ActiveSet unilateral_member_ids(const model::PreparedModel& prepared) {
    ActiveSet set;
    for (const Member& m : prepared.model().members)
        if (is_unilateral(m)) set[m.id] = true;
    return set;
}

ActiveSetSignature active_set_signature(const ActiveSet& active_set) {
    ActiveSetSignature s(active_set.begin(), active_set.end());
    std::sort(s.begin(), s.end());
    return s;
}

bool update_active_set_traced(const model::PreparedModel& prepared, std::span<const double> u,
                              ActiveSet& active_set, double tol, bool allow_reactivation, const SolveTrace& trace) {
    const assembly::AssemblyContext& context = prepared.context();
    const double s = prepared.options().axial_slack;
    // The buffer comes from the slack itself, whatever tol the caller uses.
    const double reactivate_buffer = allow_reactivation ? 10.0 * 0.5 * s : std::numeric_limits<double>::infinity();
    ActiveMapSummaryEvent summary;
    bool changed = false;

    for (const Member& m : prepared.model().members) {
        if (!is_unilateral(m) || !free_of_pretension(m)) continue;
        const bool tension = document::member_kind(m).engaged_in_tension;
        const double n = axial_force(m, u, context);
        const bool was = engaged(active_set, m.id);

        bool now = was;
        std::string_view reason;
        if (tension) {
            if (was && !(n >= -tol)) {
                now = false;
                reason = "n < -tol → OFF";
            } else if (!was && allow_reactivation && n >= reactivate_buffer) {
                now = true;
                reason = "n ≥ reactivate_buffer → ON";
            }
        } else {
            if (was && !(n <= tol)) {
                now = false;
                reason = "n > +tol → OFF";
            } else if (!was && allow_reactivation && n <= -reactivate_buffer) {
                now = true;
                reason = "n ≤ -reactivate_buffer → ON";
            }
        }

        if (now != was) {
            active_set[m.id] = now;
            changed = true;
            if (trace)
                trace(ActiveDecisionEvent{m.id, tension ? "Tension" : "Compression", n, was, now, reason, tol,
                                          reactivate_buffer});
        }
        if (tension)
            ++(now ? summary.ties_on : summary.ties_off);
        else
            ++(now ? summary.struts_on : summary.struts_off);
    }
    if (trace) trace(summary);
    return changed;
}

ActiveSet active_set_from_displacement(const model::PreparedModel& prepared, std::span<const double> u) {
    ActiveSet set;
    const double half_band = 0.5 * prepared.options().axial_slack;
    const assembly::AssemblyContext& context = prepared.context();
    for (const Member& m : prepared.model().members) {
        if (!is_unilateral(m)) continue;
        const double n = axial_force(m, u, context);
        // Comparisons with NaN are false: a NaN force leaves the member off.
        set[m.id] = document::member_kind(m).engaged_in_tension ? n >= -half_band : n <= half_band;
    }
    return set;
}

bool deactivate_slack_unilateral_members(const model::PreparedModel& prepared, std::span<const double> u,
                                         ActiveSet& active_set) {
    const assembly::AssemblyContext& context = prepared.context();
    const double band = prepared.options().axial_slack;
    bool changed = false;
    for (const Member& m : prepared.model().members) {
        if (!is_unilateral(m) || !free_of_pretension(m) || !engaged(active_set, m.id)) continue;
        const double n = axial_force(m, u, context);
        const bool slack = document::member_kind(m).engaged_in_tension ? n < -band : n > band;
        if (slack) {
            active_set[m.id] = false;
            changed = true;
        }
    }
    return changed;
}

}  // namespace zelk::linear
