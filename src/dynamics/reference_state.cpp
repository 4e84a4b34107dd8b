/*
 * Finds the displacement state of a model under a reference load and the stiffness linearised at
 * that state, for the eigen analyses that build on it. solve_reference_state assembles the load
 * vector, tries a single linear solve where the model allows one, and otherwise runs the
 * first-order solve followed by linearise_curves. modal_preload_stiffness sits on top of it and
 * adds the geometric stiffness when asked. The solve state carries the displacement, active set,
 * support values and hinge forces from step to step, and the stiffness is assembled from it, so it
 * has to be assembled after the last change to the state.
 */
#include "dynamics/reference_state.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assembly/dof_groups.hpp"
#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "dynamics/messages.hpp"
#include "elements/curves.hpp"
#include "linear/active_set.hpp"
#include "linear/linear_solve.hpp"
#include "linear/reduced_solve.hpp"
#include "nonlinear/hinge_connectors.hpp"
#include "nonlinear/internal_forces.hpp"

namespace zelk::dynamics {

namespace {

// The relative change of a list of curve stiffnesses against the last one,
// over the positions both lists have (a failed connector shortens the
// list); NaN changes are ignored.
constexpr double kTinyStiffness = 1e-30;
// The curves have settled when no stiffness moved by this share.
constexpr double kSettledStiffnessChange = 1e-6;
// Used when the options set no iteration limit of their own.
constexpr std::uint64_t kDefaultLinearisationPasses = 20;

// A stiffness going from 200 to 201 counts as 0.005. One that was exactly zero is divided by the
// tiny floor, so any real stiffness appearing there counts as a huge change and forces another
// pass, while zero staying zero counts as none.
double largest_relative_change(const std::vector<double>& before, const std::vector<double>& now) {
    double c = 0.0;
    for (std::size_t i = 0; i < std::min(before.size(), now.size()); ++i) {
        const double d = std::fabs(now[i] - before[i]) / std::max(std::fabs(before[i]), kTinyStiffness);
        if (!std::isnan(d)) c = std::max(c, d);
    }
    return c;
}

// Keeps the stiffnesses in the order the springs are listed and drops their DOFs, since two passes
// are compared position by position.
std::vector<double> support_spring_values(const model::PreparedModel& prepared, const model::SolveState& state) {
    std::vector<double> out;
    for (const auto& [dof, k] : assembly::support_springs(prepared, state)) out.push_back(k);
    return out;
}

// Called with no forces, it gives the values the first pass is compared against.
std::vector<double> hinge_curve_values(const document::Model& model, const elements::MemberHingeEndForces& forces) {
    std::vector<double> out;
    for (const elements::HingeCurveStiffness& h : elements::update_hinge_curve_stiffness(model, forces))
        out.push_back(h.stiffness);
    return out;
}

// The last branch stands for hinges alone. It would also answer for neither, but linearise_curves
// has returned by then.
const char* curve_kind(bool supports, bool hinges) {
    return supports && hinges ? "support/hinge" : supports ? "support" : "member-hinge";
}

// The support and hinge curves linearised at the state of the reference
// load: passes of secants at the current forces and a linear solve with
// them (the active set revised after each), until no secant moves and the
// set stays. Starts from the first-order state in `state`; leaves the
// displacement, the set, the support values, the hinge end forces and the
// failed connectors there.
void linearise_curves(const model::PreparedModel& prepared, const document::LoadReference& reference,
                      std::span<const double> f, model::SolveState& state,
                      std::vector<document::SolverMessage>& warnings) {
    const document::Model& model = prepared.model();
    const bool supports = nonlinear::any_support_stiffness_curve(model);
    const bool hinges = std::any_of(model.member_hinges.begin(), model.member_hinges.end(),
                                    [](const document::MemberHinge& h) { return document::has_curve(h); });
    // Without a curve nothing depends on the forces, and the first-order state is left untouched.
    if (!supports && !hinges) return;

    const document::AnalysisOptions& options = prepared.options();
    const double band = 0.5 * options.axial_slack;
    const std::uint64_t limit = options.max_iterations.value_or(kDefaultLinearisationPasses);
    // Built once and shared by every solve below; only the stiffness is assembled anew.
    const linear::ConstraintMode mode = linear::build_constraint_mode(prepared, state);
    const nonlinear::HingeLoadReference hinge_loads{reference, 1.0};
    // One linear solve with the secants and active set the state holds at that moment. It
    // overwrites the trial displacement, so whatever is derived from the displacement must be
    // computed again afterwards.
    const auto solve = [&] {
        const kernels::CscMatrix k = assembly::assemble_global_stiffness(prepared, state, false);
        state.trial.displacement =
            linear::solve_reduced_system(prepared, state, k, f, mode, messages::kReferenceSingular.text);
    };

    // Values left from an earlier step would otherwise shape the starting stiffnesses read just
    // below, and the first comparison would be made against the wrong base.
    state.supported_node_displacements.clear();
    state.trial.hinge_end_forces.clear();
    state.trial.hinge_curve_states = {};
    std::vector<double> s_old = support_spring_values(prepared, state);
    std::vector<double> h_old = hinge_curve_values(model, {});
    bool changed = false;
    bool settled = false;
    double c = 0.0;
    // Each pass reads new secants from the current displacement, tests them, and solves only if
    // they still moved. A limit of 0 skips the loop, so the state counts as not settled and the
    // warning is given.
    for (std::uint64_t pass = 0; pass < limit && !settled; ++pass) {
        const std::vector<double>& u = state.trial.displacement;
        double g = 0.0;
        if (supports) {
            // The internal forces are taken while the state still holds the support values of the
            // solve that produced u. Assigning the new values first would pair a displacement with
            // springs it was not solved with.
            const assembly::DofVector f_int = nonlinear::internal_force_vector(prepared, state, u, false);
            state.supported_node_displacements = nonlinear::support_values(prepared, state, f_int, u);
            std::vector<double> s_new = support_spring_values(prepared, state);
            g = largest_relative_change(s_old, s_new);
            s_old = std::move(s_new);
        }
        double h = 0.0;
        if (hinges) {
            state.trial.hinge_end_forces = nonlinear::member_hinge_end_forces(prepared, state, u, hinge_loads, false);
            nonlinear::fail_moment_rotation_connectors(prepared, state.trial.hinge_end_forces,
                                                       state.trial.hinge_curve_states);
            // Read after the connector check, from the end forces as they then stand in the state.
            std::vector<double> h_new = hinge_curve_values(model, state.trial.hinge_end_forces);
            h = largest_relative_change(h_old, h_new);
            h_old = std::move(h_new);
        }
        c = std::max(g, h);
        // Still secants are not enough: if the last revision switched a member, the displacement
        // belongs to the previous set and another solve is due. Leaving before the solve is sound
        // because the secants in use differ from the new ones by less than the threshold.
        settled = c < kSettledStiffnessChange && !changed;
        if (settled) break;
        solve();
        // The set is revised after the solve, from the displacement just found, so on a change it
        // runs one step ahead of that displacement until the next solve.
        changed = linear::update_active_set_traced(prepared, state.trial.displacement, state.active_set, band, true);
    }
    if (!settled) {
        std::string detail = logging::format("last relative stiffness change {}", sci_f64_text(c, 3));
        // The limit was reached just after a revision that switched members. One more solve brings
        // the displacement back in line with the set the state now holds.
        if (changed) {
            solve();
            detail = "the tension/compression active set was still changing; " + detail;
        }
        // Running out of passes is reported and not thrown; the caller goes on with the last
        // iterate.
        warnings.push_back({document::codes::buckling_spring_secant_not_converged,
                            logging::format("StiffnessCurve {} linearization did not converge within {} iterations "
                                            "({}); α_cr uses the last iterate.",
                                            curve_kind(supports, hinges), limit, detail)});
    }
    // A final pass over the settled state drops slack members. The system is solved again only if
    // some were dropped, so that displacement and active set leave here matching.
    if (linear::deactivate_slack_unilateral_members(prepared, state.trial.displacement, state.active_set)) solve();
}

// The reference is checked first, so an unknown id fails before any assembly starts.
assembly::DofVector reference_load_vector(const model::PreparedModel& prepared, const model::SolveState& state,
                                          const document::LoadReference& reference) {
    check_load_reference(prepared, reference);
    const std::uint32_t id = reference.id();
    if (reference.kind() == document::LoadReference::Kind::LoadCombination)
        return assembly::assemble_combination_vector(prepared, state, id);
    return assembly::load_case_vector_with_pretension(prepared, state, id);
}

// Whether the first-order state of any load is one linear solve with the
// elastic stiffness: no member switches, no curve is linearised and no
// rigid link is eliminated.
bool one_solve_reference(const model::PreparedModel& prepared) {
    const document::Model& model = prepared.model();
    return linear::unilateral_member_ids(prepared).empty() && !nonlinear::any_support_stiffness_curve(model) &&
           std::none_of(model.member_hinges.begin(), model.member_hinges.end(),
                        [](const document::MemberHinge& h) { return document::has_curve(h); }) &&
           !linear::uses_rigid_elimination(prepared);
}

// The reference state of such a model, K over its DOFs and `held` those its
// supports hold: K restricted to its free DOFs, factorised once, and the
// free DOFs' displacement solved on it into `u` (the held ones exactly
// zero). Null when K is not positive definite there: the general solve then
// answers as for any model.
std::shared_ptr<const kernels::FreeDofStiffness> solve_on_free_stiffness(const model::PreparedModel& prepared,
                                                                         std::span<const double> f,
                                                                         const kernels::CscMatrix& k,
                                                                         std::span<const std::size_t> held,
                                                                         std::vector<double>& u) {
    // The factorised matrix is returned and not discarded, so the caller can keep it with the
    // reference state.
    auto free = std::make_shared<kernels::FreeDofStiffness>(
        kernels::factorise_free_stiffness(k, held, assembly::node_dof_groups(prepared.dof_layout()).get()));
    if (!free->factorised()) return nullptr;
    kernels::DenseMatrix f_free(free->free_dofs.size(), 1);
    // Entry i of the reduced system stands for DOF free_dofs[i]. With free_dofs {1, 2, 4}, entry 2
    // is loaded from f[4] and its result goes back to u[4], while DOFs 0 and 3 keep the zeros
    // assigned below.
    for (std::size_t i = 0; i < free->free_dofs.size(); ++i) f_free.data[i] = f[free->free_dofs[i]];
    std::optional<kernels::DenseMatrix> u_free = free->solver.solve(std::move(f_free));
    if (!u_free) return nullptr;
    u.assign(k.nrows, 0.0);
    for (std::size_t i = 0; i < free->free_dofs.size(); ++i) u[free->free_dofs[i]] = u_free->data[i];
    return free;
}

// The same where the undivided model's state, with the new nodes solved on
// their own, solves this model to round-off (kDividedStateBackwardError):
// K on the free DOFs, unfactorised, with the state in `u`. Null otherwise.
std::shared_ptr<const kernels::FreeDofStiffness> state_from_undivided(const model::PreparedModel& prepared,
                                                                      std::span<const double> f,
                                                                      const ReferenceByNode& undivided,
                                                                      const kernels::CscMatrix& k,
                                                                      std::span<const std::size_t> held,
                                                                      std::vector<double>& out) {
    const std::size_t n = k.nrows;
    std::vector<char> is_free(n, 1);
    for (const std::size_t d : held)
        if (d < n) is_free[d] = 0;

    // The displacement of the nodes both models have; the others' free DOFs
    // (and every connector DOF) are unknown.
    std::vector<double> u(n, 0.0);
    // Gives each unknown DOF its row in the reduced system; kNotFree marks the DOFs that are left
    // out of it, held or already known.
    std::vector<std::size_t> unknown_index(n, kernels::kNotFree);
    std::vector<std::size_t> unknown;
    const elements::DofLayout& layout = prepared.dof_layout();
    const auto per_node = static_cast<std::size_t>(elements::kDofsPerNode);
    for (std::size_t place = 0; place < layout.nodes.size(); ++place) {
        // Nodes are matched by id because a node's place can differ between the two numberings. A
        // node without a match was added since and its free DOFs have to be solved.
        const std::optional<std::size_t> before = undivided.nodes.find(layout.nodes.id(place));
        for (std::size_t d = 0; d < per_node; ++d) {
            const std::size_t dof = place * per_node + d;
            if (dof >= n || !is_free[dof]) continue;
            if (before) {
                u[dof] = undivided.displacement[*before * per_node + d];
            } else {
                unknown_index[dof] = unknown.size();
                unknown.push_back(dof);
            }
        }
    }
    // Connector DOFs follow the node blocks. The undivided state holds displacements by node only,
    // so these have no value to copy and join the unknowns.
    for (std::size_t dof = layout.nodes.size() * per_node; dof < n; ++dof)
        if (is_free[dof]) {
            unknown_index[dof] = unknown.size();
            unknown.push_back(dof);
        }

    const auto product = [&](const std::vector<double>& x) {
        kernels::DenseMatrix column(n, 1);
        std::copy(x.begin(), x.end(), column.data.begin());
        return kernels::symmetric_sparse_mul_dense(k, column).data;
    };
    // At this point u is zero at the unknown DOFs, so the product K u read at their rows is K_nd
    // u_d and nothing else. It has to be formed before the solution is written into u.
    if (!unknown.empty()) {
        // K_nn u_n = f_n - K_nd u_d.
        const std::vector<double> k_known = product(u);
        const kernels::CscMatrix k_nn = kernels::restrict_to_free_dofs(k, unknown_index, unknown.size());
        // The fallback is switched off and anything but a Cholesky factor is refused: a block that
        // is not positive definite sends the caller to the solve on the whole free stiffness.
        kernels::SparseSolver solver({.fallback = kernels::CholeskyFallback::None});
        if (solver.factorise(k_nn) != kernels::FactorKind::Cholesky) return nullptr;
        kernels::DenseMatrix rhs(unknown.size(), 1);
        for (std::size_t i = 0; i < unknown.size(); ++i) rhs.data[i] = f[unknown[i]] - k_known[unknown[i]];
        const std::optional<kernels::DenseMatrix> u_n = solver.solve(rhs);
        if (!u_n) return nullptr;
        for (std::size_t i = 0; i < unknown.size(); ++i) u[unknown[i]] = u_n->data[i];
    }

    // The whole model's residual on its free DOFs against ||K|| ||u|| + ||f||.
    const std::vector<double> ku = product(u);
    // The rows of the unknowns were just solved, so this mainly tests the copied displacements:
    // whether the shared nodes are still in balance now that the new nodes lie between them.
    double residual = 0.0, k_norm = 0.0, u_norm = 0.0, f_norm = 0.0;
    std::vector<double> row_sums(n, 0.0);
    // Sums the magnitudes in each row over the free columns; the largest sum is the infinity norm,
    // which goes with the largest-entry norms used for u, f and the residual.
    for (std::size_t c = 0; c < k.ncols; ++c)
        for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p)
            if (is_free[c]) row_sums[k.row_idx[p]] += std::fabs(k.values[p]);
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_free[i]) continue;
        residual = std::max(residual, std::fabs(f[i] - ku[i]));
        k_norm = std::max(k_norm, row_sums[i]);
        u_norm = std::max(u_norm, std::fabs(u[i]));
        f_norm = std::max(f_norm, std::fabs(f[i]));
    }
    // The residual is judged against the size of the terms it is left over from. With k_norm =
    // 1e9, u_norm = 0.01 and f_norm = 1e4 the scale is 1.001e7, and the residual may be at most
    // kDividedStateBackwardError times that.
    if (!(residual <= kDividedStateBackwardError * (k_norm * u_norm + f_norm))) return nullptr;

    // Written only on success; every earlier return leaves the caller's vector as it was.
    out = std::move(u);
    return std::make_shared<kernels::FreeDofStiffness>(
        kernels::restrict_free_stiffness(k, held, assembly::node_dof_groups(prepared.dof_layout()).get()));
}

}  // namespace

// Keeps the node blocks and leaves out the connector DOFs behind them. If the displacement is
// shorter than the node blocks, the remainder stays zero, so a lookup by node place remains in
// range.
ReferenceByNode reference_by_node(const model::PreparedModel& prepared, const model::SolveState& state) {
    const elements::DofLayout& layout = prepared.dof_layout();
    const std::size_t count = layout.nodes.size() * static_cast<std::size_t>(elements::kDofsPerNode);
    ReferenceByNode out{layout.nodes, std::vector<double>(count, 0.0)};
    const std::vector<double>& u = state.trial.displacement;
    std::copy_n(u.begin(), std::min(count, u.size()), out.displacement.begin());
    return out;
}

std::unique_ptr<model::PreparedModel> rigid_as_stiff_members_copy(const model::PreparedModel& prepared) {
    const auto& members = prepared.model().members;
    const document::RigidStrategy strategy = prepared.options().rigid_strategy;
    const bool links = std::any_of(members.begin(), members.end(),
                                   [&](const document::Member& m) { return document::is_rigid_link(m, strategy); });
    // Null tells the caller that no copy is needed and the model can be used as it is.
    if (!links) return nullptr;
    // The copy reports the nodes and members the model reports: the pieces
    // the analysis divided members into, and the nodes between them, stay
    // out of its mode shapes and classifications.
    document::AnalysisOptions options = prepared.options();
    options.rigid_strategy = document::RigidStrategy::RigidMember;
    return prepared.with_options(options);
}

document::SolverMessage eigen_rigid_links_warning() {
    return {document::codes::eigen_rigid_links_as_members,
            "Rigid members were solved as very stiff members (RigidMember) for this eigen analysis: the LinearMpc "
            "elimination the static solves use has no eigen counterpart. The frequencies, periods and critical load "
            "factors therefore include the small flexibility of those stand-ins, as in a model solved with "
            "RigidMember throughout."};
}

// Tries the cheapest way first: the undivided state where one is given, then a single
// factorisation, then the general solve. Only the first two set free_stiffness; after the general
// solve it is null and callers must allow for that.
LinearizedReference solve_reference_state(const model::PreparedModel& prepared,
                                          const document::LoadReference& reference,
                                          const ReferenceByNode* undivided) {
    LinearizedReference r;
    const assembly::DofVector f = reference_load_vector(prepared, r.state, reference);
    // The members' axial forces change along them as their loads along
    // them make them: the geometric stiffness of the state takes that too.
    r.state.axial_force_changes = assembly::member_axial_force_changes(prepared, reference);
    if (one_solve_reference(prepared)) {
        // one_solve_reference has just required this list to be empty, so the single solve runs
        // with an empty active set.
        r.state.active_set = linear::unilateral_member_ids(prepared);
        kernels::CscMatrix k = assembly::assemble_global_stiffness(prepared, r.state, false);
        const std::vector<std::size_t> held = assembly::fixed_support_dofs(prepared, r.state);
        std::vector<double> u;
        if (undivided != nullptr) r.free_stiffness = state_from_undivided(prepared, f, *undivided, k, held, u);
        // Runs when no undivided state was given or when it did not fit this model closely enough.
        if (!r.free_stiffness) r.free_stiffness = solve_on_free_stiffness(prepared, f, k, held, u);
        if (r.free_stiffness) {
            // Checked before the displacement enters the state.
            linear::check_finite_solution(u);
            r.state.trial.displacement = std::move(u);
            r.state.stiffness_regularised = false;
            r.stiffness = std::move(k);
            return r;
        }
    }
    // Reached also when the single solve failed. It starts over from the load vector, and the
    // stiffness assembled in the attempt is dropped.
    linear::solve_first_order_state(prepared, r.state, f);
    linearise_curves(prepared, reference, f, r.state, r.warnings);
    // Assembled last, from the final secants and active set. A matrix from before linearise_curves
    // would describe the curves at their starting stiffness.
    r.stiffness = assembly::assemble_global_stiffness(prepared, r.state, false);
    return r;
}

// For a combination the result of the lookup is dropped: it is called for the error it raises on
// an unknown id. A load case is looked up directly and a null answer is turned into the error
// here.
void check_load_reference(const model::PreparedModel& prepared, const document::LoadReference& reference) {
    const std::uint32_t id = reference.id();
    if (reference.kind() == document::LoadReference::Kind::LoadCombination)
        assembly::find_load_combination(prepared, id);
    else if (prepared.loads().load_case(id) == nullptr)
        throw Error(messages::kLoadCaseNotFound, id);
}

// A geometric stiffness needs forces, and those come from a reference load; asking for it without
// one is refused. Having neither is valid and passes, and a reference is checked whether or not
// the geometric stiffness is wanted.
void check_preload_reference(const model::PreparedModel& prepared,
                             const std::optional<document::LoadReference>& reference,
                             bool include_geometric_stiffness, std::string_view label) {
    if (reference) {
        check_load_reference(prepared, *reference);
        return;
    }
    if (include_geometric_stiffness) throw Error(messages::kPreloadWithoutReference, label);
}

// Has three outcomes: without a reference, the elastic stiffness; with a reference alone, the
// stiffness linearised at its state; with the geometric stiffness as well, the sum of the two.
// Only the last fills preload_forces and sets geometric_preload.
PreloadStiffness modal_preload_stiffness(const model::PreparedModel& prepared,
                                         const std::optional<document::LoadReference>& reference,
                                         bool include_geometric_stiffness, std::string_view label) {
    PreloadStiffness p;
    check_preload_reference(prepared, reference, include_geometric_stiffness, label);
    if (!reference) {
        // With no load there is no state to decide which one-way members work, so all of them are
        // taken as active.
        p.state.active_set = linear::unilateral_member_ids(prepared);
        p.stiffness = assembly::assemble_global_stiffness(prepared, p.state, false);
        return p;
    }
    LinearizedReference r = solve_reference_state(prepared, *reference);
    p.warnings = std::move(r.warnings);
    // From here on the state is read from p; the one in r has been moved out, while its stiffness
    // is still whole and is used below.
    p.state = std::move(r.state);
    if (!include_geometric_stiffness) {
        p.stiffness = std::move(r.stiffness);
        return p;
    }
    // Every axis keeps its geometric stiffness, as in a buckling run.
    const kernels::CscMatrix k_g = assembly::assemble_geometric_stiffness(prepared, p.state, true);
    const assembly::MemberGeometricStiffnessList contributions =
        assembly::collect_member_geometric_stiffness(prepared, p.state, true);
    // One entry per contribution, in the same order. Only negative axial forces are kept: -50, 20
    // and a member without a contribution give -50, 0 and 0.
    p.preload_forces.assign(contributions.size(), 0.0);
    for (std::size_t i = 0; i < contributions.size(); ++i)
        if (contributions[i] && contributions[i]->axial_force)
            p.preload_forces[i] = std::min(*contributions[i]->axial_force, 0.0);
    // Plates do not stop the analysis; the warning says that their stress stiffening is left out
    // of the sum.
    const std::size_t plates = prepared.model().plate_elements.size();
    if (plates > 0)
        p.warnings.push_back(
            {document::codes::preload_plates_ignored,
             logging::format("Geometric stiffness is assembled from members only: {} plate element(s) contribute no "
                             "stress stiffening, so plate-dominated modes ignore the preload.",
                             plates)});
    p.warnings.push_back({document::codes::preload_recovery_elastic_forces,
                          "Member forces and reactions are recovered with the elastic stiffness; the "
                          "geometric-stiffness preload enters through the eigenpairs (frequencies/periods and mode "
                          "shapes) only."});
    // The flag set with this sum matters to the eigen solve, which then refuses negative
    // eigenvalues and explains its failures in terms of the preload.
    p.stiffness = kernels::add_sparse_matrices(r.stiffness, k_g);
    p.geometric_preload = true;
    return p;
}

}  // namespace zelk::dynamics
