// The search for the structure's limit of a load past it, in the Newton solve
// (newton_solve.hpp).
#include "nonlinear/newton_solve.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/cancel.hpp"
#include "core/numfmt.hpp"
#include "nonlinear/limit_search.hpp"
#include "preparation/member_refinement.hpp"

namespace zelk::nonlinear::detail {

bool NewtonSolve::limit_search_applies() const {
    return setup_.path_independent && !setup_.support_curves && !setup_.has_cable && !setup_.load_depends_on_state;
}

bool NewtonSolve::ends_at_indefinite_tangent() const {
    return steps_.schedule.steps_total() == 1 && limit_search_applies();
}

CriticalFactor NewtonSolve::elastic_critical_factor() {
    const ScopedTimer timer(perf_.critical);
    if (!setup_.rigid) {
        if (!setup_.dof_groups) setup_.dof_groups = assembly::node_dof_groups(prepared_.dof_layout());
        return CriticalFactor(elastic_on_tangent_pattern(), setup_.held, setup_.dof_groups.get());
    }
    // The variables the supports eliminate are held; a penalty's direction
    // is stiff in K_r itself.
    std::vector<std::size_t> eliminated;
    for (const assembly::ReducedConstraint& c :
         assembly::reduced_support_constraints(prepared_, state_, *setup_.transform))
        if (c.method != assembly::ConstraintMethod::Penalty) eliminated.push_back(c.column);
    std::sort(eliminated.begin(), eliminated.end());
    eliminated.erase(std::unique(eliminated.begin(), eliminated.end()), eliminated.end());
    return CriticalFactor(constrained_reduction(stiffness_.k_es), eliminated, nullptr);
}

CscMatrix NewtonSolve::geometric_at_state(double lambda) {
    if (!setup_.rigid) {
        tangent_at_state();
        return geometric_of_tangent();
    }
    // The members' K_g and the links' string stiffness at the forces they
    // carry under the state's load.
    const CscMatrix k_g = geometric_stiffness();
    const RigidLinkTerms links = rigid_link_terms(prepared_, *setup_.transform, tangent_times(k_g, u_),
                                                  scaled(loads_.load, lambda), setup_.link_supports);
    return kernels::add_sparse_matrices(k_g, links.stiffness);
}

CscMatrix NewtonSolve::geometric_of_tangent() {
    CscMatrix k_g = std::exchange(stiffness_.k_t, CscMatrix{});
    for (std::size_t i = 0; i < k_g.values.size(); ++i) k_g.values[i] -= (*stiffness_.k_es_values)[i];
    return k_g;
}

std::optional<CriticalMode> NewtonSolve::critical_mode_at_state(const CriticalFactor& critical, double lambda,
                                                                std::span<const double> start) {
    CscMatrix k_g = geometric_at_state(lambda);
    const ScopedTimer timer(perf_.critical);
    ++perf_.critical_estimates;
    if (!setup_.rigid) return critical.lowest_positive(std::move(k_g), start);
    // On the reduced variables.
    std::optional<CriticalMode> mode = critical.lowest_positive(reduce_matrix(k_g));
    if (mode) mode->shape = expand(mode->shape);
    return mode;
}

std::optional<DofVector> NewtonSolve::first_order_state(const CriticalFactor& critical) const {
    if (!setup_.rigid) return critical.solve(loads_.load);
    const std::optional<DofVector> x = critical.solve(reduce_vector(loads_.load));
    if (!x) return std::nullopt;
    return expand(*x);
}

bool NewtonSolve::search_limit(std::string_view why) {
    // What the one step met: a tangent that is not positive definite, an
    // answer past a limit point, a stop above the rounding of its forces.
    const bool evidence =
        steps_.one_step_evidence || !tangent_.positive_definite_throughout() ||
        (convergence_.checked_stability && convergence_.checked_stability->unstable) ||
        (convergence_.stopped && !at_rounding_floor(convergence_.stopped->residual, convergence_.stopped->rounding));
    loads_.load = req_.load;
    set_step_load(1.0);
    f_int_cache_.reset();
    convergence_.stopped.reset();
    convergence_.last_equilibrium.reset();
    convergence_.checked_stability.reset();
    tangent_.start_run();
    stiffness_.elastic_cache.reset();
    form_elastic();
    LimitSearch search;
    search.failed(1.0, evidence, false);
    // The tangent's factor is set aside while a state is measured (beside
    // the factor of K_es and the measure's Krylov basis) and made again from
    // its matrix for the next attempt.
    struct KeptMatrix {
        TangentFactorisation& tangent;
        explicit KeptMatrix(TangentFactorisation& t) : tangent(t) { tangent.keep_factorised_matrix(true); }
        ~KeptMatrix() { tangent.keep_factorised_matrix(false); }
        KeptMatrix(const KeptMatrix&) = delete;
        KeptMatrix& operator=(const KeptMatrix&) = delete;
    } const kept_matrix(tangent_);
    // Every state is measured on the factor of K_es, which stays.
    const CriticalFactor critical = elastic_critical_factor();
    // The first-order state of the whole load.
    const std::optional<DofVector> first_order = first_order_state(critical);
    if (!first_order) return false;
    set_displacement(*first_order);
    // The mode last measured, which the next measure starts from (the
    // states the search visits buckle in much the same shape).
    DofVector guess;
    {
        std::optional<CriticalMode> first = critical_mode_at_state(critical, 1.0);
        search.estimate(first ? std::optional<double>(first->factor) : std::nullopt);
        limit_.first_critical = first ? std::optional<double>(first->factor) : std::nullopt;
        if (first) guess = std::move(first->shape);
    }
    DofVector last_u(loads_.load.size(), 0.0);
    DofVector last_mode;  // the critical mode of the last equilibrium
    std::optional<StoppedStep> last_stopped;
    set_displacement(last_u);
    logging::debug(kSecondOrderLogTarget, "  one step {} ⇒ searching the limit from rest (critical λ ≈ {})", why,
                   search.critical() ? sci_f64_text(*search.critical(), 4) : std::string("none"));
    for (std::uint64_t attempt = 1;; ++attempt) {
        cancellation_point();
        const LimitSearch::Next next = search.next();
        if (next.verdict == LimitSearch::Verdict::GiveUp) {
            logging::debug(kSecondOrderLogTarget, "  limit search gave up after {} attempts", search.attempts());
            return false;
        }
        if (next.verdict == LimitSearch::Verdict::Limit) {
            set_displacement(last_u);
            set_step_load(search.last_equilibrium());
            f_int_cache_.reset();
            convergence_.stopped.reset();
            limit_.found = FoundLimit{search.last_equilibrium(), *search.lowest_failure(), search.critical()};
            limit_.instability_mode = std::move(last_mode);
            logging::debug(kSecondOrderLogTarget, "  limit between λ = {} and {} after {} attempts",
                           sci_f64_text(limit_.found->last_equilibrium, 4), sci_f64_text(limit_.found->failed, 4),
                           search.attempts());
            return true;
        }
        const double lambda = next.target;
        // Verify: the load as a solve of it alone starts, from its
        // first-order state, with the directions of the one step.
        const bool direct = next.verdict == LimitSearch::Verdict::Verify;
        if (direct) set_displacement(scaled(*first_order, lambda));
        const std::uint64_t indefinite = tangent_.indefinite_tangents();
        convergence_.stopped.reset();
        limit_.searching = !direct;
        const PassEnd end = substep_at(attempt, lambda);
        limit_.searching = false;
        bool limit_met = tangent_.indefinite_tangents() != indefinite || end == PassEnd::NoDescent ||
                         end == PassEnd::SingularTangent;
        bool stable = end == PassEnd::Converged && !limit_met;
        if (stable && convergence_.stopped &&
            !at_rounding_floor(convergence_.stopped->residual, convergence_.stopped->rounding)) {
            stable = false;
            limit_met = true;
        }
        std::optional<double> beta;
        if (stable) {
            const bool set_aside = tangent_.set_aside_factor();
            std::optional<CriticalMode> mode = critical_mode_at_state(critical, lambda, guess);
            if (mode) {
                beta = mode->factor;
                guess = mode->shape;
            }
            if (beta && !(*beta > 1.0)) {
                stable = false;
                limit_met = true;
            } else if (mode) {
                last_mode = std::move(mode->shape);
            }
            if (stable && set_aside) tangent_.restore_factor();
        }
        logging::debug(kSecondOrderLogTarget, "  limit search attempt {} at λ = {}{}: {}{}", attempt,
                       sci_f64_text(lambda, 6), direct ? " from its first-order state" : "",
                       stable ? "stable, critical λ ≈ " : "failed",
                       stable ? (beta ? sci_f64_text(*beta * lambda, 4) : std::string("none"))
                              : std::string(limit_met ? " at the limit" : ""));
        if (!stable) {
            set_displacement(last_u);
            f_int_cache_.reset();
            tangent_.invalidate_factor();
            convergence_.stopped = last_stopped;
            if (direct)
                search.direct_failed(lambda, limit_met);
            else
                search.failed(lambda, limit_met);
            continue;
        }
        double moved = 0.0;
        for (std::size_t i = 0; i < u_.size(); ++i) moved += (u_[i] - last_u[i]) * (u_[i] - last_u[i]);
        last_u = u_;
        last_stopped = convergence_.stopped;
        convergence_.last_equilibrium = lambda;
        if (lambda == 1.0) return true;
        search.equilibrium(lambda, beta ? std::optional<double>(*beta * lambda) : std::nullopt, std::sqrt(moved));
    }
}

std::optional<SolvedSet::CriticalLoad> NewtonSolve::measure_critical_load(model::SetFormulation formulation) {
    if (!terms_) return std::nullopt;
    // Read from the P-Delta state, whose tangent the estimate reads: none
    // where the correction started from rest.
    const bool corotational = formulation == model::SetFormulation::Corotational;
    if (corotational && !convergence_.newton_at_load) return std::nullopt;
    const DofVector& u = corotational ? convergence_.newton_u : u_;
    if (u.size() != u_.size()) return std::nullopt;
    // The critical load factor below which the longest piece would need more.
    const double near = preparation::amplified_critical_factor(preparation::largest_wave(
        prepared_, preparation::bending_axial_forces(prepared_, u, model::SetFormulation::PDelta)));
    if (!(near > 1.0)) return std::nullopt;
    if (corotational) std::swap(u_, convergence_.newton_u);
    std::optional<SolvedSet::CriticalLoad> measured;
    if (setup_.rigid) {
        // A state whose critical load is that many times its own or more
        // (K_es + near K_g positive definite) needs no measure; else it is
        // measured on K_es's factor.
        if (critical_load_within(near)) {
            const CriticalFactor critical = elastic_critical_factor();
            if (std::optional<CriticalMode> mode =
                    critical.usable() ? critical_mode_at_state(critical, 1.0) : std::nullopt)
                measured = SolvedSet::CriticalLoad{mode->factor, std::move(mode->shape), mode->metric};
        }
    } else {
        measured = critical_load_near(near);
    }
    logging::debug(kSecondOrderLogTarget, "  critical load of the state: λ ≈ {}",
                   measured ? sci_f64_text(measured->factor, 4) : std::string("none"));
    if (corotational) std::swap(u_, convergence_.newton_u);
    return measured;
}

std::optional<SolvedSet::CriticalLoad> NewtonSolve::critical_load_near(double near) {
    tangent_at_state();
    const ScopedTimer timer(perf_.critical);
    if (!setup_.dof_groups) setup_.dof_groups = assembly::node_dof_groups(prepared_.dof_layout());
    // The pencil (K_t, -K_g), K_t = K_es + K_g, has the eigenvalues beta - 1
    // of (K_es, -K_g) and their modes; at a stable state K_t is positive
    // definite, and every beta - 1 that is not the critical one's lies
    // below -1 (beta < 0: the load reversed) or above it. So the one
    // eigenvalue nearest zero tells whether beta < near <= 2, on one factor
    // of K_t and at the convergence of beta - 1.
    const CriticalFactor at_state(stiffness_.k_t, setup_.held, setup_.dof_groups.get());
    CscMatrix k_g = geometric_of_tangent();
    ++perf_.critical_estimates;
    std::optional<CriticalMode> mode =
        at_state.usable() ? at_state.lowest_positive(std::move(k_g), {}, kCriticalWindow) : std::nullopt;
    if (!mode || !(1.0 + mode->factor < near)) return std::nullopt;
    return SolvedSet::CriticalLoad{1.0 + mode->factor, std::move(mode->shape), mode->metric};
}

bool NewtonSolve::critical_load_within(double factor) {
    const ScopedTimer timer(perf_.critical);
    CscMatrix k_g = geometric_at_state(1.0);
    for (double& v : k_g.values) v *= factor;
    return !positive_definite(constrained_reduction(kernels::add_sparse_matrices(stiffness_.k_es, k_g)), {});
}

void NewtonSolve::measure_instability_mode(model::SetFormulation formulation) {
    if (!terms_) return;
    const bool corotational = formulation == model::SetFormulation::Corotational && convergence_.newton_at_load;
    if (corotational) std::swap(u_, convergence_.newton_u);
    const CriticalFactor critical = elastic_critical_factor();
    if (std::optional<CriticalMode> mode = critical.usable() ? critical_mode_at_state(critical, 1.0) : std::nullopt)
        limit_.instability_mode = std::move(mode->shape);
    if (corotational) std::swap(u_, convergence_.newton_u);
}

}  // namespace zelk::nonlinear::detail
