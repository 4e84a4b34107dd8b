// The geometric stiffness of the members at a displacement state, over the
// element families.
#include <cmath>
#include <functional>
#include <vector>

#include "assembly/element_family.hpp"
#include "assembly/member_load_forces.hpp"
#include "assembly/stiffness.hpp"
#include "core/parallel.hpp"

namespace zelk::assembly {
double axial_force_threshold(const document::AnalysisOptions& options) {
    return std::fmax(0.5 * options.axial_slack, 1e-6);
}

double member_axial_force_change(const PreparedModel& prepared, const SolveState& state,
                                 const document::Member& member) {
    const std::vector<document::Member>& members = prepared.model().members;
    const std::vector<double>& changes = state.axial_force_changes;
    if (changes.empty() || members.empty()) return 0.0;
    const std::less<const document::Member*> before;
    if (before(&member, members.data()) || !before(&member, members.data() + members.size())) return 0.0;
    const auto i = static_cast<std::size_t>(&member - members.data());
    return i < changes.size() ? changes[i] : 0.0;
}

std::vector<double> member_axial_force_changes(const PreparedModel& prepared, const document::LoadReference& reference,
                                               double factor) {
    const std::vector<document::Member>& members = prepared.model().members;
    const MemberLoadIndex loads = index_member_loads(prepared.loads(), reference);
    if (loads.empty()) return {};
    const AssemblyContext& context = prepared.context();
    std::vector<double> changes(members.size(), 0.0);
    bool any = false;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const document::Member& m = members[i];
        if (!document::member_kind(m).beam_column || !loads.contains(m.id)) continue;
        if (!context.nodes.contains(m.start_node_id) || !context.nodes.contains(m.end_node_id)) continue;
        const elements::Vec3 start = elements::member_start_position(m, context.nodes);
        const elements::Vec3 end = elements::member_end_position(m, context.nodes);
        const double length = (end - start).norm();
        if (!(length > 0.0)) continue;
        // The load's work-equivalent axial forces at the two ends sum to its
        // resultant along the axis, which the axial force loses from start
        // to end. A point load inside the element shifts it at one place
        // (beside an end, the analysis's cuts leave no other): the element
        // takes the mean of its two sides, which its ends' stretch gives.
        const MemberLoadForces forces =
            member_fixed_end_forces(m.id, length, elements::member_transformation(m.rotation_angle, start, end), loads);
        double points = 0.0;
        for (const MemberPointPiece& p : forces.points) points += p.force.x();
        changes[i] = -factor * (forces.equivalent_forces(0) + forces.equivalent_forces(7) - points);
        any = any || changes[i] != 0.0;
    }
    if (!any) changes.clear();
    return changes;
}

MemberGeometricStiffnessList collect_member_geometric_stiffness(const PreparedModel& prepared,
                                                                const SolveState& state, bool force_consistent) {
    const std::vector<document::Member>& members = prepared.model().members;
    MemberGeometricStiffnessList list;
    list.reserve(members.size());
    parallel::for_each_in_order<MemberGeometricStiffness>(
        members.size(),
        [&](std::size_t i) { return member_geometric_stiffness(prepared, state, members[i], force_consistent); },
        [&](std::size_t, std::optional<MemberGeometricStiffness>&& r) { list.push_back(std::move(r)); });
    return list;
}

kernels::CscMatrix assemble_geometric_stiffness(const PreparedModel& prepared, const SolveState& state,
                                       bool force_consistent) {
    kernels::SparseAssembler assembler(prepared.dof_count());
    const ElementMatrixOptions options{.force_consistent = force_consistent};
    for (const ElementFamily* family : {&member_family(), &plate_family()})
        add_family_matrices(*family, &ElementFamily::geometric_stiffness, prepared, state, options, assembler);
    return kernels::build_csc(assembler);
}

}  // namespace zelk::assembly
