#include "dynamics/reference_state.hpp"

#include <algorithm>

#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "linear/active_set.hpp"
#include "linear/linear_solve.hpp"

namespace zelk::dynamics {

namespace {

// The secants of support and hinge curves at the reference state come with
// the second-order solution's internal forces; until then no model with
// curves reaches an eigen analysis (the driver refuses it), and this says so
// should one get here.
void refuse_curves(const document::Model& model) {
    const bool supports = std::any_of(model.nodal_supports.begin(), model.nodal_supports.end(),
                                      [](const document::NodalSupport& s) { return document::has_stiffness_curve(s); });
    const bool hinges = std::any_of(model.member_hinges.begin(), model.member_hinges.end(),
                                    [](const document::MemberHinge& h) { return document::has_curve(h); });
    if (supports || hinges)
        throw Error(logging::format(
            "The linearisation of {} curves at a reference state is not available in this build yet: eigen analyses "
            "need a model without stiffness curves and moment-rotation diagrams.",
            supports && hinges ? "support/hinge" : supports ? "support" : "member-hinge"));
}

assembly::DofVector reference_load_vector(const model::PreparedModel& prepared, const model::SolveState& state,
                                          const document::LoadReference& reference) {
    const std::uint32_t id = reference.id();
    if (reference.kind() == document::LoadReference::Kind::LoadCombination)
        return assembly::assemble_combination_vector(prepared, state, id);  // refuses an unknown id
    const auto& cases = prepared.analysis().load_cases;
    if (std::none_of(cases.begin(), cases.end(), [&](const document::LoadCase& c) { return c.id == id; }))
        throw Error(logging::format("LoadCase {} not found.", id));
    return assembly::load_case_vector_with_pretension(prepared, state, id);
}

}  // namespace

std::unique_ptr<model::PreparedModel> rigid_as_stiff_members_copy(const model::PreparedModel& prepared) {
    const auto& members = prepared.model().members;
    const bool rigid = std::any_of(members.begin(), members.end(), [](const document::Member& m) {
        return m.member_type == document::MemberType::Rigid;
    });
    if (!rigid || prepared.options().rigid_strategy == document::RigidStrategy::RigidMember) return nullptr;
    document::ZELK copy;
    copy.model = prepared.model();
    copy.analysis = prepared.analysis();
    copy.analysis.options.rigid_strategy = document::RigidStrategy::RigidMember;
    return std::make_unique<model::PreparedModel>(std::move(copy));
}

document::SolverMessage eigen_rigid_links_warning() {
    return {"eigen_rigid_links_as_members",
            "Rigid members were solved as very stiff members (RigidMember) for this eigen analysis: the LinearMpc "
            "elimination the static solves use has no eigen counterpart. The frequencies, periods and critical load "
            "factors therefore include the small flexibility of those stand-ins, as in a model solved with "
            "RigidMember throughout."};
}

LinearizedReference solve_reference_state(const model::PreparedModel& prepared,
                                          const document::LoadReference& reference) {
    LinearizedReference r;
    const assembly::DofVector f = reference_load_vector(prepared, r.state, reference);
    refuse_curves(prepared.model());
    linear::solve_first_order_state(prepared, r.state, f);
    r.stiffness = assembly::assemble_global_stiffness(prepared, r.state, false);
    return r;
}

PreloadStiffness modal_preload_stiffness(const model::PreparedModel& prepared,
                                         const std::optional<document::LoadReference>& reference,
                                         bool include_geometric_stiffness, std::string_view label) {
    PreloadStiffness p;
    if (!reference) {
        if (include_geometric_stiffness)
            throw Error(logging::format("{}: include_geometric_stiffness requires a stiffness_reference — the "
                                        "geometric stiffness is the stress state of a specific load.",
                                        label));
        p.state.active_set = linear::unilateral_member_ids(prepared);
        p.stiffness = assembly::assemble_global_stiffness(prepared, p.state, false);
        return p;
    }
    LinearizedReference r = solve_reference_state(prepared, *reference);
    p.warnings = std::move(r.warnings);
    p.state = std::move(r.state);
    if (!include_geometric_stiffness) {
        p.stiffness = std::move(r.stiffness);
        return p;
    }
    // Every axis keeps its geometric stiffness, as in a buckling run.
    const assembly::CscMatrix k_g = assembly::assemble_geometric_stiffness(prepared, p.state, true);
    const std::size_t plates = prepared.model().plate_elements.size();
    if (plates > 0)
        p.warnings.push_back(
            {"preload_plates_ignored",
             logging::format("Geometric stiffness is assembled from members only: {} plate element(s) contribute no "
                             "stress stiffening, so plate-dominated modes ignore the preload.",
                             plates)});
    p.warnings.push_back({"preload_recovery_elastic_forces",
                          "Member forces and reactions are recovered with the elastic stiffness; the "
                          "geometric-stiffness preload enters through the eigenpairs (frequencies/periods and mode "
                          "shapes) only."});
    p.stiffness = assembly::add_sparse_matrices(r.stiffness, k_g);
    p.geometric_preload = true;
    return p;
}

}  // namespace zelk::dynamics
