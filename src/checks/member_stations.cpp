/*
 * Evaluates a member's internal forces between its stored stations and finds the positions where a
 * component can peak. The forces come from one of two sources: first-order statics of the start
 * forces and loading, or a second-order evaluator, which replaces those statics entirely once a
 * caller passes it. The single-component search gives positions with values; the multi-component
 * one runs it per component, merges the positions and evaluates all forces again at each. Nothing
 * is kept between calls, so start forces, loading and length must describe the same member every
 * time.
 */
#include "checks/member_stations.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "recovery/extreme_stations.hpp"

namespace zelk::checks {

recovery::StationForces station_forces(const recovery::StationForces& start_forces, const MemberLoading& loading,
                                       double length, double x_frac, bool past_point) {
    // This term covers the distributed pieces only; the point actions are added to it afterwards,
    // and `past_point` matters to them alone.
    recovery::StationForces f = recovery::section_forces_at_station(start_forces, loading.pieces, length, x_frac);
    recovery::add_point_actions(f, loading.points, length, x_frac, past_point);
    return f;
}

std::optional<recovery::MemberStations> second_order_stations(const document::Member& member,
                                                              const document::MemberResult& result,
                                                              const document::Results& set,
                                                              const MemberLoading& loading, double length,
                                                              const UnityCheckContext& context) {
    const std::optional<std::string>& method = set.solver_diagnostics.analysis_method;
    // A set that names no analysis method is treated as first-order.
    if (!method || (*method != "P_DELTA" && *method != "COROTATIONAL")) return std::nullopt;
    const elements::SectionRigidities* rigidities = context.basis.rigidities(member.id);
    // The three optional records are dereferenced below without another test, so this return must
    // stay ahead of the beam's assembly.
    if (!loading.points.empty() || rigidities == nullptr || !result.local_start_forces ||
        !result.local_displacement_start_node || !result.local_displacement_end_node)
        return std::nullopt;
    recovery::BeamColumnMember beam;
    beam.start_forces = forces_si(*result.local_start_forces, context.units);
    beam.pieces = loading.pieces;
    beam.length = length;
    beam.section = *rigidities;
    const document::NodeDisplacement a = displacement_si(*result.local_displacement_start_node, context.units);
    const document::NodeDisplacement b = displacement_si(*result.local_displacement_end_node, context.units);
    // The order is fixed: seven values of the start node, then the same seven of the end node,
    // warping last in each group.
    beam.displacement << a.dx, a.dy, a.dz, a.rx, a.ry, a.rz, a.warp, b.dx, b.dy, b.dz, b.rx, b.ry, b.rz, b.warp;
    // A hinged end turns apart from its node.
    beam.start_rotation_tied = !member.start_hinge;
    beam.end_rotation_tied = !member.end_hinge;
    const bool simplified =
        context.document.analysis.options.pdelta_formulation == document::PDeltaFormulation::Simplified;
    return recovery::MemberStations(recovery::in_member_second_order(true, simplified), std::move(beam));
}

std::vector<StationValue> extreme_candidate_stations(const recovery::StationForces& start_forces,
                                                     const MemberLoading& loading, double length, int component,
                                                     const recovery::StationForcesAt* second_order) {
    if (loading.empty() && second_order == nullptr) return {};
    const auto value_at = [&](double x, bool past_point) {
        // The second-order evaluator takes no side of a jump, so `past_point` is dropped there.
        // That holds only while such members have no point actions, which `second_order_stations`
        // ensures by returning none for them.
        const recovery::StationForces f =
            second_order != nullptr ? (*second_order)(x) : station_forces(start_forces, loading, length, x, past_point);
        return f[static_cast<std::size_t>(component)];
    };

    std::vector<double> points;
    points.reserve(loading.points.size());
    for (const PointAction& p : loading.points) points.push_back(p.x_frac);
    const std::vector<double> breaks = recovery::stretch_breaks(loading.pieces, second_order != nullptr, points);
    return recovery::stretch_extremes(breaks, value_at);
}

std::vector<StationPoint> extreme_candidate_points(const recovery::StationForces& start_forces,
                                                   const MemberLoading& loading, double length,
                                                   std::span<const int> components,
                                                   const recovery::StationForcesAt* second_order) {
    std::vector<StationPoint> out;
    if (loading.empty() && second_order == nullptr) return out;
    std::vector<double> positions;
    for (const int component : components)
        for (const StationValue& s : extreme_candidate_stations(start_forces, loading, length, component, second_order))
            positions.push_back(s.x_frac);
    // Sorting comes first because `std::unique` drops only neighbouring duplicates. With two
    // components and a point load at 0.25, the list may read 0.25, 0.25, 0.6, 0.25, 0.25; it
    // becomes 0.25, 0.6.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    const auto at_point_action = [&loading](double x) {
        // The comparison is exact: a position counts as a point action's only if it equals the
        // stored `x_frac` to the last bit.
        return std::any_of(loading.points.begin(), loading.points.end(),
                           [x](const PointAction& p) { return p.x_frac == x; });
    };
    out.reserve(positions.size());
    for (const double x : positions) {
        if (second_order != nullptr) {
            out.push_back({x, (*second_order)(x)});
            continue;
        }
        // The side before the jump goes in first, then the side after it, so 0.25 and 0.6 above
        // give three entries: two at 0.25 and one at 0.6.
        out.push_back({x, station_forces(start_forces, loading, length, x, false)});
        if (at_point_action(x)) out.push_back({x, station_forces(start_forces, loading, length, x, true)});
    }
    return out;
}

}  // namespace zelk::checks
