// Convergence and diagnostics of the Newton solve (newton_solve.hpp): the
// corotational correction, slack members at the solution, the instability
// test and the result set.
#include "nonlinear/newton_solve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "document/diagnostic_codes.hpp"
#include "elements/corotational.hpp"
#include "elements/dof_layout.hpp"
#include "kernels/krylov.hpp"
#include "linear/active_set.hpp"
#include "linear/case_reactions.hpp"
#include "linear/messages.hpp"
#include "linear/reduced_solve.hpp"
#include "linear/store_results.hpp"
#include "nonlinear/corotational_correction.hpp"
#include "nonlinear/jacobian_stability.hpp"
#include "nonlinear/limit_search.hpp"
#include "nonlinear/load_vector.hpp"
#include "nonlinear/member_measures.hpp"
#include "nonlinear/messages.hpp"
#include "preparation/member_refinement.hpp"

namespace zelk::nonlinear::detail {

namespace {

// The largest translation of a node in `u`.
double largest_translation(const PreparedModel& prepared, std::span<const double> u) {
    const std::size_t nodes = std::min<std::size_t>(prepared.dof_layout().node_dof_count, u.size());
    double largest = 0.0;
    for (std::size_t i = 0; i + 2 < nodes; i += elements::kDofsPerNode)
        largest = std::max(largest, std::hypot(u[i], u[i + 1], u[i + 2]));
    return largest;
}

// The largest turn of a node in `u`, NaN entries ignored.
double largest_node_turn(const PreparedModel& prepared, std::span<const double> u) {
    const std::size_t nodes = std::min<std::size_t>(prepared.dof_layout().node_dof_count, u.size());
    double largest = 0.0;
    for (std::size_t i = 0; i + elements::kDofsPerNode <= nodes; i += elements::kDofsPerNode) {
        const double turn = std::hypot(u[i + 3], u[i + 4], u[i + 5]);
        if (turn > largest) largest = turn;
    }
    return largest;
}

}  // namespace

SolvedSet& NewtonSolve::finalise() {
    // The state is reported, corrected and recovered with the secants
    // its displacement is the equilibrium of.
    if (connectors_.reported_secants) state_.trial.hinge_curve_states = *connectors_.reported_secants;
    express_yielding_lines();
    SolveSummary summary;
    summary.tolerance = setup_.tol;
    summary.corotational_requested = options_.nonlinear_method == document::NonlinearMethod::Corotational;
    summary.has_cable = setup_.has_cable;

    if (convergence_.corotational_from_start)
        summary.corotational = CorotationalOutcome::Converged;
    else
        apply_corotational_correction(summary);
    // Substeps that gave up, and no corotational path either: the solve
    // fails as they did.
    if (steps_.failure) throw *steps_.failure;
    // Members slack at the reported state are switched off, and the
    // Newton solve goes on at the full load with them off: a linear
    // solve of the new set would be no second-order result.
    for (std::uint64_t resumes = 0; linear::deactivate_slack_unilateral_members(prepared_, u_, active_);
         ++resumes) {
        // From the Newton state (u_r is that state's on the rigid-link path).
        u_ = convergence_.newton_u;
        if (resumes >= kMaxSlackResumes || !resume_at_full_load()) {
            express_yielding_lines();
            resolve_without_slack_members();
            summary.corotational = CorotationalOutcome::NotRun;
            summary.slack_resolve_unconverged = true;
            break;
        }
        express_yielding_lines();
        apply_corotational_correction(summary);
    }
    const bool corotational_state =
        summary.corotational == CorotationalOutcome::Converged || summary.corotational == CorotationalOutcome::Limit;
    const model::SetFormulation formulation =
        corotational_state ? model::SetFormulation::Corotational : model::SetFormulation::PDelta;

    // A failed connector is the finding: the tangent of a structure that
    // lost a load path says nothing more.
    std::vector<std::uint32_t> failed = failed_connector_members(state_.trial.hinge_curve_states);
    // Named as drawn, once each.
    for (std::uint32_t& id : failed) id = prepared_.drawn_member(id);
    std::sort(failed.begin(), failed.end());
    failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
    const bool unstable = failed.empty() && !limit_.found && stability_at_solution(formulation);
    summary.no_equilibrium =
        failed.empty() &&
        (summary.corotational == CorotationalOutcome::Limit ||
         (formulation != model::SetFormulation::Corotational && (limit_.found || beyond_equilibrium())));

    // No factor stands beside the recovery, whichever test ran last.
    tangent_.release_factor();
    linear::CaseResults recovered =
        linear::assemble_case_results(prepared_, state_, req_.reference, formulation, true);
    for (const double r : recovered.reactions)
        if (!std::isfinite(r))
            throw Error(linear::messages::kNonFiniteReactions, req_.name);
    SolvedSet& stored = linear::store_case_results(
        prepared_, state_, sets_, req_.name, req_.reference, recovered.reactions, formulation,
        std::move(recovered.member_results), std::move(recovered.plate_results));

    summary.iterations = convergence_.iterations;
    summary.residual_norm = convergence_.last_residual;
    summary.stopped_step = convergence_.stopped;
    summary.active_set_frozen = steps_.frozen;
    summary.frozen_unconverged = steps_.frozen_unconverged;
    for (const auto& [id, engaged] : active_) {
        const auto it = setup_.start_active.find(id);
        if (it == setup_.start_active.end() || it->second != engaged) summary.engagement_flips.push_back(id);
    }
    summary.engagement_flips = prepared_.drawn_member_ids(summary.engagement_flips);
    std::sort(summary.engagement_flips.begin(), summary.engagement_flips.end());
    summary.solve_time_ms = perf_.elapsed_ms();
    summary.secants = connectors_.secants;
    summary.secants.worst_a_at = drawn_place(prepared_, connectors_.secants.worst_a_at);
    summary.secants.worst_b_at = drawn_place(prepared_, connectors_.secants.worst_b_at);
    if (setup_.hinges)
        summary.connector_range = moment_rotation_end_of_range_warning(prepared_, state_.trial.hinge_end_forces);

    const double largest = largest_magnitude(u_);
    const double extent = model_extent(prepared_.model().nodes);
    const bool mechanism = !failed.empty() && displaced_beyond_the_model(largest, extent);
    if (!failed.empty()) stored.errors.push_back(
            hinge_connector_failed_message(failed, largest, extent, prepared_.document_units()));
    // A state that is no stable equilibrium, not converged, or reached
    // only by freezing a cycling set may be all a mechanism left by slack
    // members makes of the load (a portal pushed one way settles leaning
    // the other way on its brace, gravity's lean holding the push): then
    // that is the finding.
    const std::string slack =
        failed.empty() && (unstable || summary.no_equilibrium || steps_.frozen || !reported_converged(summary))
            ? first_order_slack_mechanism()
            : std::string();
    if (summary.no_equilibrium) stored.beyond_limit_load = true;
    if (unstable && slack.empty()) measure_instability_mode(formulation);
    stored.instability_mode = std::move(limit_.instability_mode);
    if (const double start = largest_translation(prepared_, setup_.start_u);
        start > 0.0 && !summary.no_equilibrium && convergence_.newton_u.size() == u_.size())
        stored.response_amplification = largest_translation(prepared_, convergence_.newton_u) / start;
    if (!slack.empty()) {
        stored.errors.push_back(document::SolverMessage{document::codes::singular_model,
                                                        linear::no_unique_equilibrium_text(req_.name, slack)});
    } else if (summary.no_equilibrium) {
        stored.errors.push_back(limit_.found
                                    ? limit_load_message(limit_.found->last_equilibrium, limit_.found->failed,
                                                         limit_.found->critical, limit_.found->corotational)
                                    : no_equilibrium_message(*convergence_.stopped, convergence_.last_equilibrium));
    } else if (unstable) {
        stored.errors.push_back(second_order_instability_message());
    }
    stored.solver_diagnostics = solver_diagnostics(summary);
    // (A corotational state accepted above the tolerance is measured as
    // well: the division it asks for is as it was.)
    if (measures_critical_load_ && failed.empty() && slack.empty() && !unstable && !summary.no_equilibrium &&
        converged_but_for_the_floor(summary) && !setup_.has_cable && !setup_.support_curves)
        stored.critical_load = measure_critical_load(formulation);
    // An equilibrium on the far side of the critical load is no answer,
    // and a mechanism has none (a corotational correction may still
    // settle on its far-off state): neither is reported as converged.
    if (unstable || mechanism || !slack.empty()) stored.solver_diagnostics.converged = false;
    if (summary.corotational != CorotationalOutcome::NotRun)
        stored.rotation_division = std::move(convergence_.rotation_division);
    stored.corotational_failed = summary.corotational == CorotationalOutcome::Failed;
    // A set that is not converged says why, as an error, where no other
    // error does.
    if (!stored.solver_diagnostics.converged && stored.errors.empty()) {
        summary.corotational_reached = convergence_.corotational_reached;
        summary.largest_turn = largest_node_turn(prepared_, u_);
        stored.errors.push_back(not_converged_message(summary));
    }
    for (document::SolverMessage& m : second_order_warnings(summary))
        stored.warnings.push_back(std::move(m));
    logging::debug(kSecondOrderLogTarget, "{}", perf_.summary_line());
    return stored;
}

bool NewtonSolve::corotational_from_the_start_applies() const {
    if (!corotational_correction_applies(prepared_)) return false;
    // Under the consistent formulation the braced-core tower's sets, started
    // from their first-order states, stopped at the forces' rounding floor
    // above the tolerance, where from their P-Delta states they meet it.
    if (options_.pdelta_formulation != document::PDeltaFormulation::Simplified) return false;
    if (setup_.rigid || setup_.hinges || setup_.support_curves || setup_.load_depends_on_state) return false;
    if (!active_.empty() || steps_.schedule.steps_total() != 1 || !(largest_magnitude(u_) > 0.0)) return false;
    if (earlier_answers_ && earlier_answers_->has(req_.reference, u_.size())) return false;
    return largest_node_turn(prepared_, u_) <= kNewtonStartRotation;
}

bool NewtonSolve::solved_corotational_from_the_start() {
    if (!corotational_from_the_start_applies()) return false;
    // What a pass of the substeps forms first: the elastic stiffness with the
    // springs, which the stability test adds its margin of.
    tangent_.start_run();
    stiffness_.elastic_cache.reset();
    form_elastic();
    const ChordLoad chord_load(prepared_, state_, req_.reference, loads_.load,
                               member_loads_present(prepared_.loads(), req_.reference));
    state_.self_weight_factor = loads_.weight_share;
    state_.axial_force_changes = loads_.axial_force_changes;
    const DofVector start = u_;
    CorotationalInputs in = corotational_inputs(chord_load, {}, start);
    in.stay_near_start = true;
    std::uint64_t iterations = 0;
    std::optional<CorotationalResult> c = corotational_from(in, iterations);
    // An answer at the rounding floor is left to the substeps' path, which
    // tells how it was reached.
    if (c && !c->floor) {
        u_ = std::move(*c->displacement);
        convergence_.rotation_division = preparation::division_for_rotations(prepared_, u_);
        // Stable with the margin: the verdict the finalisation would reach,
        // kept. Elsewhere the verdict leans on the P-Delta equilibrium the
        // substeps find.
        if (definite_with_margin(true, false)) {
            convergence_.checked_stability = StabilityCheck{u_, false, model::SetFormulation::Corotational};
            convergence_.last_residual = c->last_residual;
            convergence_.newton_u = u_;
            convergence_.corotational_from_start = true;
            convergence_.iterations += iterations;
            return true;
        }
    }
    // As before the attempt (the substeps form their elastic stiffness
    // afresh): their path gives the answer, and the set reports its
    // iterations.
    convergence_ = Convergence{};
    set_displacement(start);
    tangent_.release_factor();
    return false;
}

CorotationalInputs NewtonSolve::corotational_inputs(const ChordLoad& chord_load, std::span<const double> newton_state,
                                                    std::span<const double> earlier) {
    return CorotationalInputs{&prepared_,
                              &state_,
                              &chord_load,
                              setup_.held,
                              setup_.rigid ? &*setup_.transform : nullptr,
                              setup_.tol,
                              req_.max_iterations,
                              steps_.schedule.steps_total(),
                              setup_.support_curves,
                              newton_state,
                              tangent_.analysis(),
                              terms_.get(),
                              &stiffness_.k_t,
                              &tangent_.lend_solver(),
                              earlier};
}

void NewtonSolve::apply_corotational_correction(SolveSummary& summary) {
    convergence_.newton_u = u_;
    summary.corotational_floor.reset();
    if (!corotational_correction_applies(prepared_)) return;
    // Where the P-Delta solve has no state under the load (its limit, or
    // substeps that gave up), the corotational path starts from rest; a pass
    // that stopped short of equilibrium at the load still starts it.
    const bool at_load = !limit_.found && !steps_.failure;
    convergence_.newton_at_load = at_load;
    // Past the critical load the P-Delta solve found, which the corotational
    // path meets as well, a bent shape would be all it finds: no answer; and
    // a load many times past the P-Delta limit is not followed from rest.
    if (!at_load && (pdelta_limit_holds() || (limit_.found && limit_.found->failed * kPathReach < 1.0))) {
        summary.corotational = CorotationalOutcome::PastCritical;
        return;
    }
    const ChordLoad chord_load(prepared_, state_, req_.reference, loads_.load,
                               member_loads_present(prepared_.loads(), req_.reference));
    // The correction factorises tangents of its own with the solve's
    // solver, in the Newton factor's storage, and the storage of its last
    // factor serves the stability test after it.
    tangent_.keep_storage_only();
    std::span<const double> newton_state;
    if (at_load) newton_state = setup_.rigid ? std::span<const double>(u_r_) : std::span<const double>(u_);
    // The set's answer before the division, where it had one, carried onto
    // this model from the Newton state (on the rigid-link path, its
    // variables: the answer projected as a start is).
    std::vector<double> earlier =
        at_load && earlier_answers_ ? earlier_answers_->start(req_.reference, u_) : std::vector<double>{};
    if (setup_.rigid && !earlier.empty()) {
        try {
            earlier = project(earlier);
        } catch (const Error&) {
            earlier.clear();  // no start of it: the correction runs as without it
        }
    }
    const CorotationalInputs in = corotational_inputs(chord_load, newton_state, earlier);
    // The load factor of the state the correction starts from (the substep
    // where the P-Delta path stopped, or its last equilibrium) is no longer
    // the state's: its path applies the whole load.
    state_.self_weight_factor = loads_.weight_share;
    state_.axial_force_changes = loads_.axial_force_changes;
    CorotationalResult c = corotational_correction(in, convergence_.iterations);
    // A path from rest holds every moment-rotation connector at the secant
    // of the P-Delta solve's last equilibrium. Past the limit that solve
    // found, where it ends with a connector off its diagram (its moment not
    // the one the curve gives its rotation), it is no equilibrium of the
    // structure, however small its residual: the limit stands. (Where the
    // substeps gave up short of a limit, there is no limit to report, and
    // what the path found stands, with the secant's warning.)
    if (limit_.found && setup_.hinges && (c.displacement || c.limit)) {
        const HingeSecantChange moved = c.displacement ? secants_moved_at(*c.displacement, 1.0)
                                                       : secants_moved_at(c.reached_state, c.limit->last_equilibrium);
        const double off = moved.line_changed ? std::numeric_limits<double>::infinity() : moved.worst_b;
        if (off > setup_.tol) {
            summary.corotational = CorotationalOutcome::PastCritical;
            summary.connector_off_diagram = off;
            restore_pdelta_limit_state();
            return;
        }
    }
    convergence_.last_residual = c.last_residual;
    summary.corotational_stop = c.stop;
    convergence_.corotational_reached = c.reached;
    if (c.displacement) {
        summary.corotational = CorotationalOutcome::Converged;
        summary.corotational_floor = c.floor;
        if (c.limit) summary.snapped_past = std::make_pair(c.limit->last_equilibrium, c.limit->failed);
        u_ = std::move(*c.displacement);
        limit_.found.reset();
        convergence_.stopped.reset();
        steps_.failure.reset();
        convergence_.rotation_division = preparation::division_for_rotations(prepared_, u_);
        if (setup_.hinges) measure_secants_at_corotational_state();
        return;
    }
    if (c.limit) {
        // The limit of the corotational path: its last equilibrium stands
        // for the state, its pieces divided as they turn there.
        summary.corotational = CorotationalOutcome::Limit;
        u_ = std::move(c.reached_state);
        limit_.found = FoundLimit{c.limit->last_equilibrium, c.limit->failed, std::nullopt, true};
        convergence_.stopped.reset();
        steps_.failure.reset();
        set_step_load(c.limit->last_equilibrium);
        convergence_.rotation_division = preparation::division_for_rotations(prepared_, u_);
        return;
    }
    summary.corotational = CorotationalOutcome::Failed;
    restore_pdelta_limit_state();
    // Pieces that had turned too far at the farthest equilibrium reached
    // may be what stopped it: the division they ask for at the whole load,
    // taken in proportion.
    convergence_.rotation_division.clear();
    if (c.reached > 0.0 && !preparation::division_for_rotations(prepared_, c.reached_state).empty())
        convergence_.rotation_division =
            preparation::division_for_rotations(prepared_, c.reached_state, 1.0 / c.reached);
}

void NewtonSolve::restore_pdelta_limit_state() {
    if (limit_.found)
        set_step_load(limit_.found->last_equilibrium);
    else if (convergence_.stopped)
        set_step_load(convergence_.stopped->lambda);
}

bool NewtonSolve::pdelta_limit_holds() const {
    if (steps_.failure || convergence_.newton_u.size() != u_.size()) return false;
    if (limit_.found) {
        const FoundLimit& f = *limit_.found;
        const auto in_bracket = [&](std::optional<double> beta, double share) {
            return beta && *beta >= (1.0 - share) * f.last_equilibrium && *beta <= (1.0 + share) * f.failed;
        };
        return in_bracket(limit_.first_critical, kFirstCriticalShare) ||
               (f.failed - f.last_equilibrium <= kLimitBracket * f.failed && in_bracket(f.critical, kBifurcationShare));
    }
    const std::size_t nodes = std::min<std::size_t>(prepared_.dof_layout().node_dof_count, u_.size());
    for (std::size_t i = 0; i < nodes; ++i) {
        const std::size_t k = i % elements::kDofsPerNode;
        if (k >= 3 && k < 6 && !(std::fabs(convergence_.newton_u[i]) <= kNewtonStartRotation)) return false;
    }
    return true;
}

HingeSecantChange NewtonSolve::secants_moved_at(std::span<const double> u, double lambda) const {
    const elements::MemberHingeEndForces forces =
        member_hinge_end_forces(prepared_, state_, u, {req_.reference, lambda}, false);
    elements::HingeCurveState copy = state_.trial.hinge_curve_states;
    return refresh_hinge_secants(prepared_, forces, copy);
}

void NewtonSolve::measure_secants_at_corotational_state() {
    const HingeSecantChange change = secants_moved_at(u_, 1.0);
    if (change.worst_b > connectors_.secants.worst_b) {
        connectors_.secants.worst_b = change.worst_b;
        connectors_.secants.worst_b_at = change.worst_b_at;
    }
}

bool NewtonSolve::resume_at_full_load() {
    f_int_cache_.reset();
    const std::uint64_t n = steps_.schedule.substeps();
    logging::debug(kSecondOrderLogTarget, "  slack members switched off at the solution → resuming step {}/{}", n,
                   n);
    if (substep(n) == PassEnd::Converged) return true;
    restore_step_start();
    return false;
}

void NewtonSolve::resolve_without_slack_members() {
    // Support curves at their initial stiffness, as in the predictor.
    SolveState initial_springs = state_;
    initial_springs.supported_node_displacements.clear();
    const CscMatrix k = assembly::assemble_global_stiffness(prepared_, initial_springs, false);
    if (!setup_.rigid) {
        std::optional<DofVector> u = penalty_constrained_solve(k, loads_.load, setup_.held);
        if (!u) throw Error(messages::kFinalSparseSingular);
        u_ = std::move(*u);
        return;
    }
    linear::ReducedSystem r = linear::reduce_by_rigid_elimination(k, loads_.load, *setup_.transform);
    assembly::apply_support_constraints(prepared_, state_, *setup_.transform, r.k, r.f, constraint_trace());
    std::optional<DofVector> x = constrained_solve(r.k, r.f.data);
    if (!x) throw Error(messages::kFinalReducedSingular);
    u_ = expand(*x);
}

bool NewtonSolve::tangent_indefinite_at_solution(model::SetFormulation formulation, bool keep_storage) {
    const bool corotational = formulation == model::SetFormulation::Corotational;
    // The Newton iterations are done with their factor: on the full path
    // the test factorises K_t + margin K_e in its storage (on its analysis);
    // elsewhere the factor's memory goes back before the test makes factors
    // of its own.
    kernels::SymbolicCholeskyPtr analysis = tangent_.analysis() ? tangent_.analysis() : analysis_;
    if (setup_.rigid) tangent_.release_factor();
    std::span<const std::size_t> held = setup_.held;
    // The elastic stiffness with the springs of the last pass, and the
    // tangent at the solved state.
    CscMatrix k_e;
    CscMatrix k_t;  // on the rigid-link path; the full path's is the solve's own
    const CscMatrix* tangent = &k_t;
    if (setup_.rigid) {
        k_e = stiffness_.k_es;
        k_t = corotational
                  ? corotational_tangent_stiffness(prepared_, state_, u_, elements::CorotationalTangent::Stability)
                  : kernels::add_sparse_into_pattern(stiffness_.k_es, geometric_stiffness());
        // The eliminated links turn the forces they carry, in either form.
        const DofVector f_int = corotational ? corotational_internal_force_vector(prepared_, state_, u_, terms_.get())
                                             : internal_forces(u_, true);
        k_t = kernels::add_sparse_matrices(
            k_t, rigid_link_terms(prepared_, *setup_.transform, f_int, loads_.load, setup_.link_supports).stiffness);
        k_t = constrained_reduction(k_t);
        k_e = constrained_reduction(k_e);
        held = {};
        analysis = nullptr;
        CscMatrix margin = k_e;
        for (double& v : margin.values) v *= kElasticEnergyMargin;
        if (positive_definite(kernels::add_sparse_into_pattern(k_t, margin), held, analysis)) return false;
    } else {
        if (definite_with_margin(corotational, keep_storage)) return false;
        tangent = &stiffness_.k_t;
        fill_tangent_at_state(corotational);
        k_e = elastic_on_tangent_pattern();
    }
    // Where K_e leaves a mechanism, the tangent is indefinite where its
    // shifted factor fails, or, for a P-Delta state, where it does with the
    // mechanism held: a shift of the largest diagonal's share hides the
    // buckling of a column whose axial stiffness is large. (A corotational
    // tangent couples a free twist with the moments; its Jacobian decides.)
    const auto indefinite_held = [&] {
        if (corotational) return false;
        CscMatrix margin = k_e;
        for (double& v : margin.values) v *= kElasticEnergyMargin;
        return !definite_with_mechanisms_held(kernels::add_sparse_into_pattern(*tangent, margin), held, analysis);
    };
    const bool indefinite = definite_beyond_mechanisms(k_e, held, analysis) ||
                            kernels::tangent_is_indefinite(*tangent, held) || indefinite_held();
    // With rigid links eliminated the supports act on the reduced system
    // as constraints, not as held DOFs: there the tangent decides.
    if (!indefinite || !corotational || setup_.rigid) return indefinite;
    // The corotational tangent is no exact Jacobian: the state is
    // unstable where the Jacobian of the forces confirms it, or where the
    // load lies beyond the structure's critical load, which the P-Delta
    // equilibrium the correction started from tells (a column past its
    // buckling load that has found a stable bent shape is no answer
    // either). Without that equilibrium the tangent decides.
    if (corotational_jacobian_unstable(*tangent, k_e)) return true;
    if (!convergence_.newton_at_load) return false;
    if (convergence_.stopped || steps_.frozen_unconverged || convergence_.newton_u.size() != u_.size()) return true;
    if (convergence_.checked_stability && convergence_.checked_stability->u == convergence_.newton_u)
        return convergence_.checked_stability->unstable;
    std::swap(u_, convergence_.newton_u);
    const bool beyond_critical = tangent_indefinite_at_solution(model::SetFormulation::PDelta);
    std::swap(u_, convergence_.newton_u);
    return beyond_critical;
}

void NewtonSolve::fill_tangent_at_state(bool corotational) {
    if (corotational)
        fill_corotational_tangent(prepared_, state_, *terms_, u_, tangent_storage(),
                                  elements::CorotationalTangent::Stability);
    else
        tangent_at_state();
}

bool NewtonSolve::definite_with_margin(bool corotational, bool keep_storage) {
    fill_tangent_at_state(corotational);
    // K_t + margin K_e in the tangent's own storage, penalised there for its
    // factor (every use of K_t fills it first): no copy of it stands beside
    // the factor. Where a test goes on, the tangent is formed again.
    CscMatrix& with_margin = stiffness_.k_t;
    for (std::size_t p = 0; p < with_margin.values.size(); ++p)
        with_margin.values[p] += (*stiffness_.k_es_values)[p] * kElasticEnergyMargin;
    const bool definite = positive_definite_in_place(with_margin, setup_.held, tangent_.lend_solver());
    // A stable corotational state: how far its pieces' shortening moves it,
    // on the factor at hand.
    if (definite && corotational) estimate_shortening_error();
    if (definite && keep_storage)
        tangent_.keep_storage_only();
    else
        tangent_.release_factor();
    return definite;
}

void NewtonSolve::estimate_shortening_error() {
    const std::vector<preparation::ChordShortening> shortenings = preparation::chord_shortenings(prepared_, u_);
    DofVector g(u_.size(), 0.0);
    const elements::DofLayout& layout = prepared_.dof_layout();
    const auto& members = prepared_.model().members;
    std::size_t next = 0;
    for (const document::Member& m : members) {
        if (next == shortenings.size()) break;
        if (shortenings[next].member != m.id) continue;
        const preparation::ChordShortening& c = shortenings[next++];
        // The forces that take the shortening up pull the ends together.
        const elements::Vec3 f = c.axial_stiffness * c.shortening * c.direction;
        const std::uint64_t a = layout.node_base(m.start_node_id), b = layout.node_base(m.end_node_id);
        for (int k = 0; k < 3; ++k) {
            g[a + static_cast<std::uint64_t>(k)] += f[k];
            g[b + static_cast<std::uint64_t>(k)] -= f[k];
        }
    }
    for (const std::size_t d : setup_.held) g[d] = 0.0;
    const std::optional<DenseMatrix> x = tangent_.lend_solver().solve(column_of(g));
    if (!x) return;
    const double moved = largest_translation(prepared_, x->data);
    const double largest = largest_translation(prepared_, u_);
    if (!(largest > 0.0) || !std::isfinite(moved)) return;
    preparation::merge_division(convergence_.rotation_division,
                                preparation::division_for_shortening(shortenings, moved / largest));
}

bool NewtonSolve::corotational_jacobian_unstable(const CscMatrix& k_t, const CscMatrix& k_e) const {
    const auto internal = [this](std::span<const double> u) {
        return corotational_internal_force_vector(prepared_, state_, u, terms_.get());
    };
    // J on the nodes' spins (the variables the moments do work on, in which
    // the tangent is the forces' symmetric derivative): a node's turn is
    // moved by turning it. (In the rotation vectors themselves J mixes the
    // turns' own geometry into the forces' stiffness, most where a node has
    // turned by half a turn or more; at a whole turn it has no direction
    // across the axis at all.)
    const std::size_t nodes = prepared_.dof_layout().node_dof_count / elements::kDofsPerNode;
    const StepAlong spin = [nodes](std::span<const double> at, std::span<const double> x, double h,
                                   std::span<double> out) {
        for (std::size_t i = 0; i < at.size(); ++i) out[i] = at[i] + h * x[i];
        for (std::size_t i = 0; i < nodes; ++i) {
            const std::size_t r = elements::kDofsPerNode * i + 3;
            const elements::Vec3 turned = elements::spun_rotation_vector(elements::Vec3(at[r], at[r + 1], at[r + 2]),
                                                                         h * elements::Vec3(x[r], x[r + 1], x[r + 2]));
            for (int k = 0; k < 3; ++k) out[r + static_cast<std::size_t>(k)] = turned[k];
        }
    };
    const kernels::LinearOperator jacobian = [&](std::span<const double> x) {
        return central_difference_product(internal, u_, x, spin);
    };
    return jacobian_has_unstable_eigenvalue(
        {.tangent = &k_t, .elastic = &k_e, .jacobian = jacobian, .held = setup_.held, .margin = kElasticEnergyMargin});
}

bool NewtonSolve::beyond_equilibrium() const {
    return convergence_.stopped && setup_.path_independent && !setup_.support_curves &&
           !at_rounding_floor(convergence_.stopped->residual, convergence_.stopped->rounding);
}

bool NewtonSolve::stability_at_solution(model::SetFormulation formulation) {
    if (convergence_.checked_stability && convergence_.checked_stability->formulation == formulation &&
        convergence_.checked_stability->u == u_)
        return convergence_.checked_stability->unstable;
    return tangent_indefinite_at_solution(formulation);
}

}  // namespace zelk::nonlinear::detail
