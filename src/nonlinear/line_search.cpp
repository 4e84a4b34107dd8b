/*
 * Picks a point along a Newton step by evaluating trial points in a fixed order and comparing
 * their residuals with that of the current point. line_search passes its stages through one
 * FullSearch, which carries the best point from stage to stage, while ResidualMeasure turns
 * internal forces into the number compared. reduced_line_search follows a similar order on reduced
 * points but gets its residuals from callbacks. When line_search returns none, no_descent_action
 * maps the state of the solve to what comes next.
 */
#include "nonlinear/line_search.hpp"

#include <cmath>

#include "core/error.hpp"
#include "nonlinear/messages.hpp"

namespace zelk::nonlinear {

namespace {

constexpr double kReversedProbe = kMinimumStepLength;
// Stops the quartering one step above the floor, which it then appends.
constexpr double kQuarter = 0.25;
constexpr double kHalf = 0.5;
// Accepting the current point needs r0 below this multiple of tol.
constexpr double kAcceptCurrentTolerances = 10.0;
// A residual above this is no rounding floor.
constexpr double kFloorResidualLimit = 0.01;

// The factor must lie between 0 and 1 or the loop does not end. The strict comparison keeps the
// floor from being listed twice: halving reaches 2^-11 exactly, stops there, and the floor is
// appended once. Quartering gives 1 to 2^-10 in six values, then the floor.
std::vector<double> step_lengths(double factor) {
    std::vector<double> out;
    for (double a = 1.0; a > kMinimumStepLength; a *= factor) out.push_back(a);
    out.push_back(kMinimumStepLength);
    return out;
}

// The drop asked for shrinks with the step: 0.99 r0 at alpha = 1, 0.995 r0 at 1/2, and almost r0
// itself at the floor.
double armijo_bound(double alpha, double r0) { return (1.0 - kArmijoCoefficient * alpha) * r0; }

// The search state of the full path: the best point so far and whether a
// trial passed the acceptance test.
class FullSearch {
public:
    // The current point starts as the best, so result() has a valid point even when no trial
    // improves on it. The request is held by reference and must outlive the search.
    explicit FullSearch(const LineSearchRequest& r) : req_(r), best_(r.r0) {
        best_u_.assign(r.u.begin(), r.u.end());
        best_f_.assign(r.f_int.begin(), r.f_int.end());
    }

    // Evaluates one trial point; true when it passes the test at `alpha`
    // (with `test` set).
    bool trial(DofVector point, double alpha, bool test) {
        std::optional<DofVector> f = (*req_.internal_forces)(point);
        if (!f) return false;
        const double rel = req_.measure->relative(*f);
        // A residual that is not a number fails this comparison and the test below, so such a
        // trial is never kept. An r0 that is not a number makes both fail for every trial, leaving
        // the current point as the best.
        if (rel < best_) {
            best_ = rel;
            best_u_ = std::move(point);
            best_f_ = std::move(*f);
        }
        // The trial that passes need not be the point returned. With r0 = 1, a residual of 0.992
        // at alpha = 1 misses 0.99 but becomes the best; 0.994 at 1/2 then passes 0.995 and ends
        // the search, and result() still gives the first.
        return test && rel <= armijo_bound(alpha, req_.r0);
    }

    // Trials along `direction` (times `sign`) over `lengths`; true when one
    // passed.
    bool along(std::span<const double> direction, double sign, const std::vector<double>& lengths) {
        for (const double a : lengths)
            if (trial(step_point(req_.u, direction, sign * a), a, true)) return true;
        return false;
    }

    bool improved() const { return best_ < req_.r0; }
    double best() const { return best_; }

    // Moves the stored vectors out, so it is called once, as the last use of the search.
    LineSearchPoint result() { return {std::move(best_u_), std::move(best_f_), best_}; }

private:
    const LineSearchRequest& req_;
    double best_;
    DofVector best_u_;
    DofVector best_f_;
};

}  // namespace

std::vector<double> halving_step_lengths() { return step_lengths(kHalf); }
std::vector<double> quartering_step_lengths() { return step_lengths(kQuarter); }

DofVector step_point(std::span<const double> x0, std::span<const double> dx, double alpha) {
    if (x0.size() != dx.size()) throw InternalError(messages::kStepPointLengths);
    DofVector x(x0.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = x0[i] + alpha * dx[i];
    return x;
}

// The spans are views: their arrays must outlive the measure.
ResidualMeasure::ResidualMeasure(std::span<const double> load, std::span<const double> weights,
                                 std::span<const std::size_t> constrained, std::span<const double> reference_load)
    : load_(load), weights_(weights), constrained_(constrained) {
    const double norm = weighted_norm(weights, reference_load.empty() ? load : reference_load);
    // The floor of 1 keeps a small or zero load from inflating the relative residual: a norm of
    // 0.2 gives 1, a norm of 500 gives 500. The test for a non-number is needed because std::max
    // would return its first argument, the NaN.
    reference_ = std::isnan(norm) ? 1.0 : std::max(norm, 1.0);
}

DofVector ResidualMeasure::residual(std::span<const double> f_int) const {
    return constrained_difference(f_int, load_, constrained_);
}

double ResidualMeasure::relative(std::span<const double> f_int) const {
    return weighted_norm(weights_, residual(f_int)) / reference_;
}

std::optional<LineSearchPoint> line_search(const LineSearchRequest& request) {
    if (request.measure == nullptr || request.internal_forces == nullptr)
        throw InternalError(messages::kLineSearchMissingInputs);
    const std::vector<double> halving = halving_step_lengths();
    FullSearch search(request);

    // A: backtracking.
    if (search.along(request.du, 1.0, halving)) return search.result();
    // Any drop below r0 is enough to stop here, even one too small for the acceptance test.
    if (search.improved() || std::isnan(request.r0)) return search.result();

    // B: the reversed probe, for the best point only.
    search.trial(step_point(request.u, request.du, -kReversedProbe), kReversedProbe, false);
    if (search.improved()) return search.result();

    // C: damped re-solves.
    const bool have_rhs = !request.rhs.empty();
    bool passed = false;
    if (have_rhs && request.damped != nullptr) {
        const std::vector<double> quartering = quartering_step_lengths();
        // Damping rises until a level yields any improvement. A level whose system cannot be
        // solved is skipped, not taken as the end of the stage.
        for (const double mu : kLineSearchDamping) {
            const std::optional<DofVector> d = (*request.damped)(mu);
            if (!d) continue;
            passed = search.along(*d, 1.0, quartering);
            if (passed || search.improved()) break;
        }
    }
    if (passed || search.improved()) return search.result();

    // D: the out-of-balance force, with the length of the Newton step.
    if (have_rhs) {
        const double rhs_norm = euclidean_norm(request.rhs);
        // With a force of norm 4 and a step of norm 2 the scale is 0.5, so the trial at alpha = 1
        // is as long as the Newton step. A near-zero force keeps scale 1, which avoids the
        // division.
        const double scale = rhs_norm > kDirectionFloor ? euclidean_norm(request.du) / rhs_norm : 1.0;
        DofVector d(request.rhs.begin(), request.rhs.end());
        for (double& v : d) v *= scale;
        passed = search.along(d, 1.0, halving);
    }
    // E: the reversed step.
    if (!passed && !search.improved()) passed = search.along(request.du, -1.0, halving);
    if (passed || search.improved()) return search.result();
    return std::nullopt;
}

NoDescentAction no_descent_action(bool fresh_tangent, double r0, double tol, bool curves_in_play) {
    if (!fresh_tangent) return NoDescentAction::RefreshTangent;
    if (r0 < kAcceptCurrentTolerances * tol) return NoDescentAction::AcceptCurrent;
    if (curves_in_play || !(r0 <= kFloorResidualLimit)) return NoDescentAction::Refine;
    return NoDescentAction::AcceptAtFloor;
}

std::optional<DofVector> reduced_line_search(const ReducedLineSearchRequest& request) {
    const double r0 = request.r0;

    // 1: the linear model of the reduced tangent.
    double alpha = 1.0;
    DofVector x = step_point(request.x0, request.dx, alpha);
    double c = request.linear_residual(x);
    // Written as a negation so that a linear residual that is not a number also halves the step.
    while (alpha > kMinimumStepLength && !(c <= armijo_bound(alpha, r0))) {
        alpha *= kHalf;
        x = step_point(request.x0, request.dx, alpha);
        c = request.linear_residual(x);
    }
    // At the floor, not rising above r0 is enough. A point returned here has been judged by the
    // linear model alone; true_residual has not been called.
    if (alpha > kMinimumStepLength || c <= r0) return x;

    // 2: the true residual along the step.
    const std::vector<double> halving = halving_step_lengths();
    double best = r0;
    std::optional<DofVector> best_point;
    for (const double a : halving) {
        DofVector trial = step_point(request.x0, request.dx, a);
        const std::optional<double> t = request.true_residual(trial);
        if (!t) continue;
        // Returns the passing trial itself, unlike the full path, even if an earlier trial that
        // missed its own bound had a lower residual.
        if (*t <= armijo_bound(a, r0)) return trial;
        if (*t < best) {
            best = *t;
            best_point = std::move(trial);
        }
    }
    if (best_point) return best_point;

    // 3: one reversed probe.
    DofVector probe = step_point(request.x0, request.dx, -kReversedProbe);
    if (const auto t = request.true_residual(probe); t && *t < r0) return probe;

    // 4: the out-of-balance direction.
    const std::optional<DofVector> d = request.out_of_balance();
    if (!d) return std::nullopt;
    const double d_norm = euclidean_norm(*d);
    const double scale = d_norm > kDirectionFloor ? euclidean_norm(request.dx) / d_norm : 1.0;
    for (const double a : halving) {
        DofVector trial = step_point(request.x0, *d, a * scale);
        // Here the first trial below r0 is taken, with no sufficient drop asked for. An r0 that is
        // not a number fails every comparison in this function, which then ends with none.
        if (const auto t = request.true_residual(trial); t && *t < r0) return trial;
    }
    return std::nullopt;
}

}  // namespace zelk::nonlinear
