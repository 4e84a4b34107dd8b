// Step control of the Newton solve (newton_solve.hpp): the substeps, the start
// of a pass, what follows an accepted update and its verdict, the hinge
// connectors' refresh.
#include "nonlinear/newton_solve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "linear/active_set.hpp"
#include "nonlinear/corotational_correction.hpp"
#include "nonlinear/limit_search.hpp"
#include "nonlinear/line_search.hpp"

namespace zelk::nonlinear::detail {

void NewtonSolve::run_substeps() {
    tangent_.start_run();
    stiffness_.elastic_cache.reset();
    while (!steps_.schedule.done()) {
        const std::uint64_t k = steps_.schedule.next_step();
        const std::uint64_t before = convergence_.iterations;
        const std::uint64_t indefinite = tangent_.indefinite_tangents();
        steps_.retry = steps_.schedule.steps_total() != 1 &&
                       steps_.grid_limit.retry(steps_.schedule.load_factor(steps_.schedule.reached()),
                                               steps_.schedule.load_factor(k));
        const PassEnd end = substep(k);
        const bool retried = std::exchange(steps_.retry, false);
        if (end == PassEnd::Converged) {
            // Once members switched, the steps stay as fine as they are:
            // where the set changes, the way the load comes on decides
            // which set the answer has.
            steps_.members_switched = steps_.members_switched || steps_.switched;
            steps_.schedule.accept(steps_.members_switched ? kSlowDirections : convergence_.iterations - before);
            steps_.grid_limit.accepted(steps_.schedule.load_factor(steps_.schedule.reached()));
            steps_.accepted_secants = connectors_.reported_secants;
            continue;
        }
        if (setup_.hinges && steps_.schedule.finest() &&
            !failed_connector_members(state_.trial.hinge_curve_states).empty()) {
            if (!stop_without_the_failed_connectors(k)) return;
            steps_.schedule.accept_and_take_the_rest();
            continue;
        }
        if (stop_at_the_grid_limit(k, end, tangent_.indefinite_tangents() != indefinite, retried)) return;
        RefinementCause cause = RefinementCause::NewtonLimit;
        if (end == PassEnd::Stalled) cause = RefinementCause::Stalled;
        if (end == PassEnd::SingularTangent) cause = RefinementCause::SingularTangent;
        if (end == PassEnd::NoDescent) cause = RefinementCause::NoDescent;
        if (end == PassEnd::ActiveSetPassLimit) cause = RefinementCause::ActiveSetPassLimit;
        // The Newton limit, a stall and the pass limit go back to the
        // start of the step (the active set stays as it is); a singular
        // tangent or a failed search goes on from where it stands.
        if (end == PassEnd::NewtonLimit || end == PassEnd::Stalled || end == PassEnd::ActiveSetPassLimit) {
            restore_step_start();
        } else {
            // The run goes on from the point reached, with its secants;
            // a connector failed on an iterate of the refined-away
            // substep was never on an accepted path.
            restore_failed_connectors(state_.trial.hinge_curve_states, steps_.start.curve_state);
            connectors_.state_changed = true;
        }
        if (steps_.schedule.steps_total() == 1 && limit_search_applies()) {
            steps_.one_step_failed = true;
            steps_.one_step_evidence = end == PassEnd::NoDescent || end == PassEnd::SingularTangent;
            return;
        }
        if (leave_the_one_step("failed")) {
            tangent_.start_run();
            stiffness_.elastic_cache.reset();
            continue;
        }
        const std::string label =
            hinge_location_label(drawn_place(prepared_, connectors_.secants.worst_a_at), connectors_.secants.worst_a);
        const bool refines = steps_.schedule.single_substep();
        std::optional<Error> refusal = steps_.schedule.shorten(cause, label);
        // A retry that failed on the tangent's word: steps that close the
        // bracket next.
        const double from = steps_.schedule.load_factor(steps_.schedule.reached());
        while (!refusal && refines && retried && steps_.grid_limit.failed_from(from) &&
               steps_.schedule.multiplier() < kMaxSubstepMultiplier &&
               !steps_.grid_limit.closes_the_bracket(steps_.schedule.load_factor(steps_.schedule.next_step())))
            refusal = steps_.schedule.refine(cause, steps_.schedule.next_step(), label);
        if (refusal) {
            // The corotational path is followed from rest where it applies;
            // the message stands where that finds nothing either.
            if (!corotational_correction_applies(prepared_)) throw *refusal;
            steps_.failure = std::move(refusal);
            return;
        }
        tangent_.start_run();
        stiffness_.elastic_cache.reset();
    }
}

std::optional<std::string_view> NewtonSolve::one_step_answer_refused() {
    if (steps_.schedule.steps_total() != 1) return std::nullopt;
    if (convergence_.stopped || steps_.frozen_unconverged) return "stopped short of the tolerance";
    if (!tangent_.positive_definite_throughout()) return "met a tangent that is not positive definite";
    const bool unstable =
        tangent_indefinite_at_solution(model::SetFormulation::PDelta, corotational_correction_applies(prepared_));
    convergence_.checked_stability = StabilityCheck{u_, unstable};
    if (unstable) return "ended past a limit point";
    return std::nullopt;
}

bool NewtonSolve::stop_without_the_failed_connectors(std::uint64_t k) {
    convergence_.stopped = StoppedStep{steps_.schedule.load_factor(k), k,
                                       convergence_.last_residual.value_or(std::numeric_limits<double>::quiet_NaN())};
    f_int_cache_.reset();
    if (k == steps_.schedule.substeps()) return false;
    logging::debug(kSecondOrderLogTarget, "  step {}/{} failed with connectors failed ⇒ stopped; full load next", k,
                   steps_.schedule.substeps());
    return true;
}

bool NewtonSolve::stop_at_the_grid_limit(std::uint64_t k, PassEnd end, bool indefinite, bool retried) {
    // A cable slack as drawn meets such tangents on its way to the shape it
    // hangs in, which exists: no limit is told of a model with cables.
    if (setup_.has_cable || steps_.schedule.steps_total() == 1) return false;
    const double reached = steps_.schedule.load_factor(steps_.schedule.reached());
    const double target = steps_.schedule.load_factor(k);
    // A connector that failed on the way is reported as such where the
    // substeps are at their finest, not as the limit.
    const bool evidence = (indefinite || end == PassEnd::NoDescent || end == PassEnd::SingularTangent) &&
                          (!setup_.hinges || failed_connector_members(state_.trial.hinge_curve_states).empty());
    steps_.grid_limit.failed(reached, target, evidence, retried);
    if (!steps_.grid_limit.located()) return false;
    restore_step_start();
    connectors_.reported_secants = steps_.accepted_secants;
    connectors_.load_factor = reached;
    set_step_load(reached);
    limit_.found = FoundLimit{reached, *steps_.grid_limit.lowest_failure(), std::nullopt};
    logging::debug(kSecondOrderLogTarget, "  step {}/{} failed again short of λ = {} ⇒ limit between λ = {} and {}", k,
                   steps_.schedule.substeps(), sci_f64_text(target, 4), sci_f64_text(reached, 4),
                   sci_f64_text(limit_.found->failed, 4));
    return true;
}

void NewtonSolve::set_step_load(double lambda) {
    loads_.step = scaled(loads_.load, lambda);
    const double weight_factor = loads_.weight_share * lambda;
    // The internal forces of the last point hold the cables' weight of
    // the substep they were found in.
    if (setup_.has_cable && weight_factor != state_.self_weight_factor) f_int_cache_.reset();
    state_.self_weight_factor = weight_factor;
    if (!loads_.axial_force_changes.empty()) state_.axial_force_changes = scaled(loads_.axial_force_changes, lambda);
    if (loads_.cable_weight.empty()) return;
    loads_.measured = loads_.step;
    for (std::size_t i = 0; i < loads_.measured.size(); ++i) loads_.measured[i] += lambda * loads_.cable_weight[i];
}

PassEnd NewtonSolve::substep(std::uint64_t k) { return substep_at(k, steps_.schedule.load_factor(k)); }

PassEnd NewtonSolve::substep_at(std::uint64_t k, double lambda) {
    set_step_load(lambda);
    steps_.start = {u_, u_r_, loads_.load, state_.trial.hinge_curve_states, state_.trial.hinge_end_forces};
    std::vector<ActiveSetSignature> history{active_set_signature(active_)};
    steps_.switched = false;
    const auto met_before = [&history](const ActiveSetSignature& s) {
        return std::find(history.begin(), history.end(), s) != history.end();
    };
    for (std::uint64_t passes = 1;; ++passes) {
        start_pass();
        const PassEnd end = setup_.rigid ? rigid_pass(k, lambda) : full_pass(k, lambda);
        if (end == PassEnd::ActiveSetChanged) {
            ActiveSetSignature s = active_set_signature(active_);
            if (met_before(s)) {
                steps_.switched = true;
                logging::debug(kSecondOrderLogTarget, "  active-set cycle detected at step {} → freezing", k);
                steps_.frozen = true;
                steps_.frozen_unconverged = true;
                return PassEnd::Converged;
            }
            history.push_back(std::move(s));
        } else if (end == PassEnd::Converged) {
            if (active_.empty()) return end;
            const elements::ActiveSet before = active_;
            if (!linear::update_active_set_traced(prepared_, u_, active_, active_band(), true, trace_))
                return end;
            ActiveSetSignature s = active_set_signature(active_);
            if (met_before(s)) {
                steps_.switched = true;
                logging::debug(kSecondOrderLogTarget, "  reactivation cycle detected at step {} → freezing", k);
                steps_.frozen = true;
                // The displacement is the equilibrium of the set before
                // this test: switching members back on now would report
                // forces out of balance with it.
                active_ = before;
                return end;
            }
            history.push_back(std::move(s));
            logging::debug(kSecondOrderLogTarget, "  post-convergence reactivation → repeating current substep");
        } else {
            return end;
        }
        // The forces of the last point belong to the set before the switch.
        f_int_cache_.reset();
        steps_.switched = true;
        if (passes >= kMaxActiveSetPasses) return PassEnd::ActiveSetPassLimit;
    }
}

std::uint64_t NewtonSolve::pass_limit() const {
    if (limit_.searching || steps_.retry) return std::min(req_.max_iterations, kLimitAttemptDirections);
    return steps_.schedule.steps_total() == 1 ? std::min(req_.max_iterations, kOneStepDirections) : req_.max_iterations;
}

double NewtonSolve::active_band() const { return 0.5 * options_.axial_slack; }

void NewtonSolve::start_pass() {
    form_elastic();
    tangent_.start_pass();
    stiffness_.springs_refreshed_in_pass = false;
    // Exits from a yielding line count per pass: another load or active
    // set may move a connector along its diagram anew.
    connectors_.yielding_exits.clear();
    connectors_.reported_secants.reset();
    convergence_.allowed = setup_.support_curves ? !supported_.empty() : !setup_.hinges;
}

bool NewtonSolve::after_update(double lambda, const std::optional<DofVector>& f_int) {
    if (setup_.support_curves && f_int) {
        supported_ = support_values(prepared_, state_, *f_int, u_);
        stiffness_.springs_refreshed_in_pass = true;
    }
    if (setup_.hinges) refresh_hinge_connectors(lambda);
    if (setup_.load_depends_on_state) {
        update_load_vector();
        set_step_load(lambda);
    }
    return !active_.empty() && linear::update_active_set_traced(prepared_, u_, active_, active_band(), false, trace_);
}

void NewtonSolve::refresh_hinge_connectors(double lambda) {
    connectors_.load_factor = lambda;
    elements::MemberHingeEndForces forces =
        member_hinge_end_forces(prepared_, state_, u_, {req_.reference, lambda}, true);
    connectors_.lagging_secants = state_.trial.hinge_curve_states;
    state_.trial.hinge_end_forces = std::move(forces);
    const bool failed =
        fail_moment_rotation_connectors(prepared_, state_.trial.hinge_end_forces, state_.trial.hinge_curve_states);
    connectors_.secants = refresh_hinge_secants(prepared_, state_.trial.hinge_end_forces,
                                                state_.trial.hinge_curve_states, &connectors_.yielding_exits);
    if (connectors_.secants.stored) damp_alternating_secants(*connectors_.lagging_secants);
    if (failed || connectors_.secants.stored) connectors_.state_changed = true;
    // Secants that moved by less than the tolerance change the forces by
    // less than the residual the solve accepts; a connector that entered
    // or left its yielding line changes them outright. A connector
    // walking on its secant past its diagram is waited for in the same
    // way: below the tolerance its lag is reported, above it the forces
    // found with the old secant are no equilibrium of the new one. A walk
    // that does not settle (the load lies above what the yielded
    // connectors can carry) must not pass for converged on a residual
    // measured with a secant its diagram no longer gives.
    connectors_.moved = failed || connectors_.secants.line_changed ||
                        connectors_.secants.worst_off_yielding > setup_.tol || connectors_.secants.worst_a > setup_.tol;
}

void NewtonSolve::damp_alternating_secants(const elements::HingeCurveState& before) {
    for (auto& [key, entry] : state_.trial.hinge_curve_states.entries) {
        const elements::HingeCurveEntry was = before.lookup(key);
        const std::optional<double> old = was.secant;
        // A yielding line's slope is no secant to average with.
        if (entry.branch_moment || was.branch_moment) continue;
        if (!entry.secant || !old || !(*old > 0.0) || !(*entry.secant > 0.0) || *entry.secant == *old) continue;
        const bool rising = *entry.secant > *old;
        const auto [it, first] = connectors_.secant_rising.try_emplace(key, rising);
        if (!first && it->second != rising) entry.secant = std::sqrt(*old * *entry.secant);
        it->second = rising;
    }
}

double NewtonSolve::unsettled_secant_change() const {
    return connectors_.moved ? std::numeric_limits<double>::infinity() : connectors_.secants.worst_a;
}

void NewtonSolve::express_yielding_lines() {
    if (!setup_.hinges || !state_.trial.hinge_curve_states.any_line()) return;
    elements::MemberHingeEndForces forces =
        member_hinge_end_forces(prepared_, state_, u_, {req_.reference, connectors_.load_factor}, true);
    express_yielding_lines_as_secants(prepared_, forces, state_.trial.hinge_curve_states);
    state_.trial.hinge_end_forces = std::move(forces);
    connectors_.state_changed = true;
}

void NewtonSolve::clear_hinge_state() {
    connectors_.secant_rising.clear();
    connectors_.yielding_exits.clear();
    state_.trial.hinge_end_forces.clear();
    state_.trial.hinge_curve_states = {};
    connectors_.lagging_secants.reset();
    connectors_.moved = false;
    connectors_.state_changed = true;
}

void NewtonSolve::restore_step_start() {
    u_ = steps_.start.u;
    u_r_ = steps_.start.u_r;
    loads_.load = steps_.start.load;
    state_.trial.hinge_curve_states = steps_.start.curve_state;
    state_.trial.hinge_end_forces = steps_.start.hinge_forces;
    f_int_cache_.reset();
    connectors_.lagging_secants.reset();
    connectors_.yielding_exits.clear();
    connectors_.state_changed = true;
}

PassEnd NewtonSolve::accept(PassVerdict verdict, double lambda, std::uint64_t k, double residual) {
    if (verdict == PassVerdict::Stopped) {
        convergence_.stopped = StoppedStep{lambda, k, residual, rounding_residual()};
    } else {
        convergence_.stopped.reset();
        convergence_.last_equilibrium = lambda;
    }
    return PassEnd::Converged;
}

double NewtonSolve::rounding_residual() const {
    DofVector m;
    try {
        m = internal_force_magnitudes(prepared_, state_, u_, terms_.get());
    } catch (const Error&) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    for (const std::size_t d : setup_.held) m[d] = 0.0;
    for (double& v : m) v *= kMachineEpsilon;
    if (!setup_.rigid)
        return weighted_norm(setup_.weights, m) /
               ResidualMeasure(loads_.step, setup_.weights, setup_.constrained, loads_.measured).reference();
    return euclidean_norm(reduce_vector(m)) / std::max(1.0, euclidean_norm(reduce_vector(loads_.step)));
}

}  // namespace zelk::nonlinear::detail
