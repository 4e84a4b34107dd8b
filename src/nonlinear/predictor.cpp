/*
 * Solves the linear problem whose displacement starts a second-order solve. PredictorSystem
 * settles how constraints are handled once and then assembles and solves for whichever active set
 * it is given; first_order_predictor drives it until that set is stable and corrects the result
 * for slack members. For a model in which nothing switches, first_order_load_case_displacements
 * replaces the loop by one factorisation with a right-hand side per load case. It does not test
 * that condition itself, so first_order_starts_apply has to be asked beforehand.
 */
#include "nonlinear/predictor.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "assembly/context.hpp"
#include "assembly/dof_groups.hpp"
#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_constraints.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "linear/active_set.hpp"
#include "linear/linear_solve.hpp"
#include "linear/reduced_solve.hpp"
#include "nonlinear/hinge_connectors.hpp"
#include "nonlinear/messages.hpp"
#include "nonlinear/tangent_factorisation.hpp"

namespace zelk::nonlinear {

namespace {

// One linear solve of the predictor on the path chosen for the model.
class PredictorSystem {
public:
    // Keeps a reference to the prepared model, which must outlive this object. The analysis goes
    // to the penalty solver alone.
    PredictorSystem(const model::PreparedModel& prepared, const model::SolveState& state,
                    kernels::SymbolicCholeskyPtr analysis)
        : prepared_(prepared), solver_(std::move(analysis)) {
        // Support curves at their initial stiffness, hinges unlinearised.
        state_.lifted_support_dofs = state.lifted_support_dofs;
        state_.self_weight_factor = state.self_weight_factor;
        state_.trial.hinge_curve_states = state.trial.hinge_curve_states;
        // Exactly one of transform_ and held_ is set up here, and solve() tells the two paths
        // apart by whether transform_ has a value. The held dofs are derived from state_, so the
        // lifted supports must have been copied before this point.
        if (linear::uses_rigid_elimination(prepared))
            transform_ = assembly::build_rigid_mpc_transform(prepared);
        else
            held_ = assembly::fixed_support_dofs(prepared, state_);
    }

    // A failed solve throws the message that belongs to the path in use. The caller passes both
    // texts, which lets the main loop and the closing pass report different errors.
    std::vector<double> solve(const elements::ActiveSet& active, std::span<const double> f,
                              const MessageFormat& reduced_singular, const MessageFormat& penalty_singular,
                              const linear::SolveTrace& trace) {
        state_.active_set = active;
        const kernels::CscMatrix k = assembly::assemble_global_stiffness(prepared_, state_, false);
        if (!transform_) {
            std::optional<std::vector<double>> u = solver_.penalty_constrained(k, f, held_);
            if (!u) throw Error(penalty_singular);
            return std::move(*u);
        }
        linear::ReducedSystem r = linear::reduce_by_rigid_elimination(k, f, *transform_);
        assembly::ConstraintTrace constraint_trace;
        // Left empty when the caller gave no trace. The lambda refers to the caller's trace, which
        // outlives this local.
        if (trace) constraint_trace = [&trace](const assembly::ConstraintEvent& e) { trace(e); };
        // Supports are imposed on the reduced matrix and load, so the elimination has to come
        // first; on the penalty path held_ does this work instead.
        assembly::apply_support_constraints(prepared_, state_, *transform_, r.k, r.f, constraint_trace);
        std::optional<std::vector<double>> u_r = reduced_solver_.constrained(r.k, r.f.data);
        if (!u_r) throw Error(reduced_singular);
        // The reduced solution is wrapped as a one-column matrix for the expansion, which brings
        // it back to the full set of dofs.
        kernels::DenseMatrix x(u_r->size(), 1);
        x.data = std::move(*u_r);
        return std::move(assembly::expand_reduced_vector(*transform_, x).data);
    }

private:
    const model::PreparedModel& prepared_;
    // From the model's analysis at first; the next pass of the active-set
    // loop mostly shares the pattern of the last one. The reduced system of
    // the rigid-link path is solved on its own.
    PatternSolver solver_;
    PatternSolver reduced_solver_;
    model::SolveState state_;
    std::optional<assembly::RigidMpcTransform> transform_;
    std::vector<std::size_t> held_;
};

}  // namespace

PredictorResult first_order_predictor(const model::PreparedModel& prepared, const model::SolveState& state,
                                      std::span<const double> load, const kernels::SymbolicCholeskyPtr& analysis,
                                      const linear::SolveTrace& trace) {
    const document::AnalysisOptions& options = prepared.options();
    const std::uint32_t limit = options.max_iterations.value_or(linear::kDefaultMaxIterations);
    // Half of the slack on the option: an axial_slack of 0.002 gives a band of 0.001.
    const double band = 0.5 * options.axial_slack;
    PredictorSystem system(prepared, state, analysis);

    PredictorResult out{std::vector<double>(load.size(), 0.0), linear::unilateral_member_ids(prepared)};
    for (std::uint32_t it = 0;; ++it) {
        // Tested before the solve, so at most `limit` solves run in this loop and a limit of 0
        // throws without any. With a limit of 1, a set that changes after the first solve ends in
        // this error.
        if (it >= limit) throw Error(messages::kPredictorNotConverged, limit);
        out.displacement = system.solve(out.active_set, load, messages::kPredictorReducedSingular,
                                        messages::kPredictorMechanism, trace);
        // An unchanged set means the same system again, which would repeat
        // this displacement exactly: the loop has settled.
        if (!linear::update_active_set_traced(prepared, out.displacement, out.active_set, band, true, trace))
            break;
    }
    // The set is not revised again after this extra solve, so the returned displacement always
    // belongs to the returned set.
    if (linear::deactivate_slack_unilateral_members(prepared, out.displacement, out.active_set)) {
        out.displacement = system.solve(out.active_set, load, messages::kPredictorFinalisationSingular,
                                        messages::kPredictorFinalisationMechanism, trace);
    }
    return out;
}

}  // namespace zelk::nonlinear

namespace zelk::nonlinear {

// Tests for everything that could make K depend on the load. A model with plate elements is turned
// down as well, whatever its members and supports are.
bool first_order_starts_apply(const model::PreparedModel& prepared) {
    const document::Model& model = prepared.model();
    const bool switching_members = std::any_of(model.members.begin(), model.members.end(), [](const document::Member& m) {
        const document::MemberKind& kind = document::member_kind(m);
        return kind.rigid || kind.catenary || kind.one_way;
    });
    if (switching_members || !model.plate_elements.empty() || has_nonlinear_member_hinges(prepared)) return false;
    for (const document::NodalSupport& s : model.nodal_supports) {
        for (int dof = 0; dof < 7; ++dof) {
            // A dof without a condition passes, while a stiffness curve rules the model out
            // whatever the condition type is.
            const std::optional<document::SupportCondition>& c = document::support_condition(s, dof);
            if (c && (c->condition_type == document::SupportConditionType::PositiveOnly ||
                      c->condition_type == document::SupportConditionType::NegativeOnly || c->stiffness_curve))
                return false;
        }
    }
    return true;
}

std::optional<std::vector<std::vector<double>>> first_order_load_case_displacements(
    const model::PreparedModel& prepared, std::span<const std::uint32_t> load_case_ids,
    const kernels::SymbolicCholeskyPtr& analysis) {
    // One default state serves all load cases, which is right only as long as nothing in the model
    // switches with the load.
    const model::SolveState state;
    const std::size_t n = prepared.dof_count();
    const std::vector<std::size_t> held = assembly::fixed_support_dofs(prepared, state);
    const assembly::LoadCaseVectors cases(prepared, state, load_case_ids);
    kernels::DenseMatrix b(n, load_case_ids.size());
    for (std::size_t k = 0; k < load_case_ids.size(); ++k) {
        const std::vector<double> f = cases.load_case_with_pretension(prepared, load_case_ids[k]);
        // The block is stored column by column: with n = 6, the load case at position 2 fills
        // entries 12 to 17.
        std::copy(f.begin(), f.end(), b.data.begin() + static_cast<std::ptrdiff_t>(k * n));
    }
    // The right-hand sides must be complete by now, because b goes through the constraint step
    // together with K.
    const kernels::CscMatrix k =
        kernels::apply_penalty_constraints_zero_rhs(assembly::assemble_global_stiffness(prepared, state, false), b, held);
    // With the fallback off, a K on which Cholesky fails ends in an empty result and not in
    // another kind of factor.
    PatternSolver solver(analysis, {.fallback = kernels::CholeskyFallback::None});
    solver.set_dof_groups(assembly::node_dof_groups(prepared.dof_layout()));
    if (solver.factorise(k) != kernels::FactorKind::Cholesky) return std::nullopt;
    std::optional<kernels::DenseMatrix> x = solver.solve(b);
    if (!x) return std::nullopt;
    std::vector<std::vector<double>> out(load_case_ids.size());
    for (std::size_t c = 0; c < out.size(); ++c) {
        const auto column = x->data.begin() + static_cast<std::ptrdiff_t>(c * n);
        out[c].assign(column, column + static_cast<std::ptrdiff_t>(n));
        // A single NaN or infinity rejects the whole batch, not just the load case it appears in.
        if (!std::all_of(out[c].begin(), out[c].end(), [](double v) { return std::isfinite(v); }))
            return std::nullopt;
    }
    return out;
}

}  // namespace zelk::nonlinear
