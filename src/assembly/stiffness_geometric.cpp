// The geometric stiffness of the members at a displacement state, over the
// element families.
#include <cmath>
#include <vector>

#include "assembly/element_family.hpp"
#include "assembly/stiffness.hpp"
#include "core/parallel.hpp"

namespace zelk::assembly {
double axial_force_threshold(const document::AnalysisOptions& options) {
    return std::fmax(0.5 * options.axial_slack, 1e-6);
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
