// The Newton passes of the second-order solve (newton_solve.hpp) with their
// line searches: on the full path and on the path reduced by the rigid-link T.
#include "nonlinear/newton_solve.hpp"

#include <algorithm>
#include <utility>

#include "core/cancel.hpp"
#include "core/numfmt.hpp"
#include "nonlinear/line_search.hpp"
#include "nonlinear/member_measures.hpp"

namespace zelk::nonlinear::detail {

PassEnd NewtonSolve::full_pass(std::uint64_t k, double lambda) {
    std::uint64_t directions = 0;
    ResidualProgress progress;
    // A point of the full load that met the convergence band while its
    // residual still fell, so the pass went on towards the tolerance:
    // whatever stops it later, the pass converged there.
    bool band_reached = false;
    for (;;) {
        cancellation_point();
        refresh_springs_if_due();
        ++convergence_.iterations;
        DofVector f_int;
        const bool from_search = f_int_cache_.has_value();
        if (f_int_cache_) {
            f_int = std::move(*f_int_cache_);
            f_int_cache_.reset();
        } else {
            const ScopedTimer timer(perf_.internal_forces);
            ++perf_.internal_force_calls;
            f_int = internal_forces(u_, true);
        }
        const ResidualMeasure measure(loads_.step, setup_.weights, setup_.constrained, loads_.measured);
        const DofVector r = measure.residual(f_int);
        const double rho = weighted_norm(setup_.weights, r) / measure.reference();
        convergence_.last_residual = rho;
        if (converged_at_start(rho, setup_.tol, convergence_.allowed)) {
            // Forces of the line search's point: found with the secants
            // before the last refresh.
            connectors_.reported_secants = from_search ? connectors_.lagging_secants : std::nullopt;
            return accept(PassVerdict::Converged, lambda, k, rho);
        }
        // A converged state needs no further direction, so the limit is
        // tested only now: a model that one solve brings to equilibrium
        // converges also with max_iterations 1.
        const bool limit = directions >= pass_limit();
        const bool stalled = !limit && progress.stalled(rho);
        if ((limit || stalled) && band_reached) return accept(PassVerdict::Converged, lambda, k, rho);
        if (limit) return PassEnd::NewtonLimit;
        if (stalled) return PassEnd::Stalled;

        const DofVector rhs = negated(r);
        const bool fresh = !tangent_.can_reuse(rho);
        std::optional<DofVector> du;
        if (fresh) {
            tangent_at_state();
            // Where the limit search follows, the one step (or an attempt
            // of the search) that meets a tangent that is not positive
            // definite has learnt what it can: the search takes over, and
            // that tangent is neither factorised otherwise nor damped.
            const bool definite_only = ends_at_indefinite_tangent();
            du = tangent_.solve_fresh(stiffness_.k_t, setup_.constrained, rhs, rho, definite_only);
            if (!du) return PassEnd::SingularTangent;
            if (!tangent_.factor_valid() && definite_only) return PassEnd::SingularTangent;
        } else {
            du = tangent_.solve_stale(rhs, setup_.constrained, rho);
        }
        du = newton_direction(rhs, std::move(*du), fresh);
        const std::uint64_t iteration = directions++;

        const auto search_start = PerformanceCounters::Clock::now();
        const InternalForces trial = [this](std::span<const double> v) { return trial_internal_forces(v); };
        // Damped on the tangent the iteration holds: the fresh one, or the
        // one at this point that the stale factor's direction was formed
        // with.
        const DampedDirection damped = [this, &rhs](double mu) {
            return tangent_.solve_damped(stiffness_.k_t, setup_.constrained, mu, rhs);
        };
        const LineSearchRequest request{u_,    f_int,    *du,   rhs, rho, &measure, &trial,
                                        tangent_.has_fresh_tangent() ? &damped : nullptr};
        std::optional<LineSearchPoint> point = line_search(request);
        if (!point) {
            const NoDescentAction action = no_descent_action(fresh, rho, setup_.tol, setup_.support_curves);
            if (band_reached && action != NoDescentAction::RefreshTangent)
                return accept(PassVerdict::Converged, lambda, k, rho);
            switch (action) {
                case NoDescentAction::RefreshTangent:
                    logging::debug(kSecondOrderLogTarget,
                                   "  stale tangent found no descent at step {}/{} iter={} res_now={}; refreshing", k,
                                   steps_.schedule.substeps(), iteration, sci_f64_text(rho, 6));
                    tangent_.invalidate_factor();
                    f_int_cache_ = std::move(f_int);
                    continue;
                case NoDescentAction::AcceptCurrent:
                    return accept(PassVerdict::Converged, lambda, k, rho);
                case NoDescentAction::AcceptAtFloor:
                    return accept(PassVerdict::Stopped, lambda, k, rho);
                case NoDescentAction::Refine:
                    log_line_search_failure(k, iteration, rho, lambda, fresh, r);
                    return PassEnd::NoDescent;
            }
        }
        perf_.line_search += PerformanceCounters::Clock::now() - search_start;

        const double relative_du = relative_increment(point->u, u_);
        u_ = std::move(point->u);
        f_int_cache_ = std::move(point->f_int);
        convergence_.last_residual = point->residual;
        if (after_update(lambda, f_int_cache_)) return PassEnd::ActiveSetChanged;
        const bool full_load = lambda == 1.0;
        PassVerdict verdict = full_path_update_verdict(relative_du, point->residual, rho, setup_.tol,
                                                       convergence_.allowed, unsettled_secant_change(), full_load);
        if (full_load && verdict == PassVerdict::Continue &&
            full_path_update_verdict(relative_du, point->residual, rho, setup_.tol, convergence_.allowed,
                                     unsettled_secant_change()) == PassVerdict::Converged)
            band_reached = true;
        // A stale factor converges linearly, often by less than a factor
        // of ten per step where the structure stiffens (a sagging cable):
        // that is no stall, and the next fresh tangent will show.
        if (verdict == PassVerdict::Stopped && !fresh) verdict = PassVerdict::Continue;
        // For the same reason its small steps say nothing of how far the
        // solution still is: at the full load, whose point is the result
        // (a column at 0.3 of its critical load kept 1 % of its drift that
        // way, and differed from the same load as a combination), a point
        // that a stale factor reached above the tolerance gets a fresh
        // tangent before it may converge.
        if (verdict == PassVerdict::Converged && !fresh && !(point->residual < setup_.tol) && full_load) {
            tangent_.invalidate_factor();
            verdict = PassVerdict::Continue;
        }
        if (verdict != PassVerdict::Continue) return accept(verdict, lambda, k, point->residual);
    }
}

void NewtonSolve::log_line_search_failure(std::uint64_t k, std::uint64_t iteration, double rho, double lambda,
                                          bool fresh, const DofVector& r) const {
    if (!debug_) return;
    logging::debug(kSecondOrderLogTarget,
                   "  LS-FAIL step={}/{} iter={} res_now={} best_norm={} sub_mult={} lambda={} fresh_tangent={}", k,
                   steps_.schedule.substeps(), iteration, sci_f64_text(rho, 6), sci_f64_text(rho, 6),
                   steps_.schedule.multiplier(), fixed_f64_text(lambda, 6), fresh);
    logging::debug(kSecondOrderLogTarget, "  LS-FAIL rows: {}",
                   residual_rows_summary(prepared_.model(), r, prepared_.context().nodes,
                                         prepared_.dof_layout().nodes));
}

PassEnd NewtonSolve::rigid_pass(std::uint64_t k, double lambda) {
    std::uint64_t directions = 0;
    ResidualProgress progress;
    // A small increment is judged by the residual it leads to, as on the
    // full path; the reduced path measures that residual only at the
    // start of the next iteration (the increment and the residual before
    // it are kept until then).
    bool small_step = false;
    double small_du = 0.0;
    double small_r0 = 0.0;
    for (;;) {
        cancellation_point();
        refresh_springs_if_due();
        ++convergence_.iterations;
        // K u leaves out the moments of connectors on their yielding
        // lines: they stand beside the load, on the other side.
        DofVector load = loads_.step;
        if (setup_.hinges) {
            if (const std::optional<DofVector> lines = yielding_line_force_vector(prepared_, state_, u_))
                for (std::size_t i = 0; i < load.size(); ++i) load[i] -= (*lines)[i];
        }
        // The links turn the forces they carry with them: their string
        // stiffness at the out-of-balance forces of u joins K_g.
        const CscMatrix k_g = geometric_stiffness();
        const RigidLinkTerms links =
            rigid_link_terms(prepared_, *setup_.transform, tangent_times(k_g, u_), load, setup_.link_supports);
        CscMatrix k_r = kernels::add_sparse_into_pattern(
            stiffness_.reduced_elastic, reduce_matrix(kernels::add_sparse_matrices(k_g, links.stiffness)));
        DenseMatrix f_r = column_of(reduce_vector(load));
        std::vector<assembly::ReducedConstraint> constraints;
        assembly::apply_support_constraints(prepared_, state_, *setup_.transform, k_r, f_r, constraint_trace(),
                                            &constraints);
        double reference = std::max(1.0, euclidean_norm(f_r.data));
        if (!loads_.cable_weight.empty())
            reference = std::max(reference, lambda * euclidean_norm(reduce_vector(loads_.cable_weight)));
        DofVector r_r = sparse_times(k_r, u_r_);
        for (std::size_t i = 0; i < r_r.size(); ++i) r_r[i] -= f_r.data[i];
        const double rho = euclidean_norm(r_r) / reference;
        convergence_.last_residual = rho;
        if (converged_at_start(rho, setup_.tol, convergence_.allowed))
            return accept(PassVerdict::Converged, lambda, k, rho);
        if (small_step) {
            small_step = false;
            const PassVerdict verdict = full_path_update_verdict(small_du, rho, small_r0, setup_.tol,
                                                                 convergence_.allowed, unsettled_secant_change());
            if (verdict != PassVerdict::Continue) return accept(verdict, lambda, k, rho);
        }
        if (directions >= pass_limit()) return PassEnd::NewtonLimit;
        if (progress.stalled(rho)) return PassEnd::Stalled;

        const DofVector rhs = negated(r_r);
        const std::uint64_t indefinite = tangent_.indefinite_tangents();
        // As on the full path: where the limit search follows, a tangent that
        // is not positive definite ends the one step (or the attempt).
        const bool definite_only = ends_at_indefinite_tangent();
        std::optional<DofVector> du_r = tangent_.solve_reduced(k_r, rhs, definite_only);
        if (!du_r) return PassEnd::SingularTangent;
        if (tangent_.indefinite_tangents() != indefinite && definite_only) return PassEnd::SingularTangent;
        du_r = rigid_newton_direction({k_r, k_g, links, constraints}, rhs, std::move(*du_r));
        ++directions;

        ReducedLineSearchRequest request;
        request.x0 = u_r_;
        request.dx = *du_r;
        request.r0 = rho;
        request.linear_residual = [&](std::span<const double> x) {
            return linear_residual_norm(k_r, f_r.data, reference, x);
        };
        // The true residual with the supports' reactions taken out,
        // measured against the same reference as the linear model.
        const auto out_of_balance = [&](std::span<const double> u) -> std::optional<DofVector> {
            const std::optional<DofVector> f = trial_forces_with_links(u, loads_.step);
            if (!f) return std::nullopt;
            DofVector r = reduce_vector(constrained_difference(*f, loads_.step, setup_.held));
            assembly::remove_support_reactions(constraints, r);
            return r;
        };
        request.true_residual = [&](std::span<const double> x) -> std::optional<double> {
            const std::optional<DofVector> r = out_of_balance(expand(x));
            if (!r) return std::nullopt;
            return euclidean_norm(*r) / reference;
        };
        request.out_of_balance = [&]() -> std::optional<DofVector> {
            const std::optional<DofVector> r = out_of_balance(u_);
            if (!r) return std::nullopt;
            return negated(*r);
        };
        std::optional<DofVector> x = reduced_line_search(request);
        if (!x) {
            if (!(rho < kAcceptBand * setup_.tol)) return PassEnd::NoDescent;
            x = step_point(u_r_, *du_r, kMinimumStepLength);
        }

        const double relative_du = relative_increment(*x, u_r_);
        u_r_ = std::move(*x);
        u_ = expand(u_r_);
        std::optional<DofVector> f_int;
        if (setup_.support_curves) f_int = trial_internal_forces(u_);
        if (after_update(lambda, f_int)) return PassEnd::ActiveSetChanged;
        small_step = relative_du < kSmallIncrement;
        small_du = relative_du;
        small_r0 = rho;
    }
}

}  // namespace zelk::nonlinear::detail
