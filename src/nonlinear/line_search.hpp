// How far along a Newton step the second-order solve goes.
//
// The Newton step solves the tangent system at the current point; away from
// equilibrium (a slender member near its critical load, a cable that goes
// slack) the full step can overshoot and raise the residual. The line search
// evaluates the true internal forces at trial points and keeps the one with
// the lowest residual.
//
// Full path (every DOF a variable, supports held by a penalty), in stages
// until one finds a point below the residual r0 of the current point:
//   A  backtracking along the step, alpha = 1, 1/2, ..., 2^-11; a trial
//      with rel <= (1 - 0.01 alpha) r0 ends the search
//   B  one reversed probe u - 2^-11 du
//   C  re-solves with the tangent damped by mu s I, mu = 1e-4 ... 10, each
//      tried at alpha = 1, 1/4, ..., 2^-11
//   D  the out-of-balance force itself, scaled to the length of the step
//   E  the reversed step ("flip-left")
// Reduced path (rigid links eliminated, T^T K T): the step is first judged
// on the linear model of the reduced tangent (it solves that model, so the
// full step passes there at once), then on the true residual along the
// step, one reversed probe and the out-of-balance direction.
//
// Both take their evaluations as callbacks and change nothing themselves;
// what follows a search that found nothing (`no_descent_action`) is the
// solve's.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "nonlinear/residual.hpp"

namespace zelk::nonlinear {

// Step lengths: halving from 1 down to 2^-11, 12 values; quartering from 1
// to 2^-10 then 2^-11, 7 values.
inline constexpr double kMinimumStepLength = 0.00048828125;  // 2^-11
inline constexpr double kArmijoCoefficient = 0.01;
// Damping levels of stage C, times the tangent's diagonal scale.
inline constexpr double kLineSearchDamping[] = {1e-4, 1e-3, 1e-2, 0.1, 1.0, 10.0};
// Below this norm the out-of-balance force has no direction.
inline constexpr double kDirectionFloor = 1e-30;

std::vector<double> halving_step_lengths();
std::vector<double> quartering_step_lengths();

// The weighted relative residual of the full path at one load level: F_k,
// the DOF weights and the constrained DOFs are fixed; the reference
// max(||w o F_k||, 1) is computed once.
class ResidualMeasure {
public:
    // `reference_load`, when not empty, is the load the residual is measured
    // against in place of `load` (the load with what the elements carry
    // inside them, the cables' weight).
    ResidualMeasure(std::span<const double> load, std::span<const double> weights,
                    std::span<const std::size_t> constrained, std::span<const double> reference_load = {});
    // (f_int - F_k with the constrained rows zeroed) measured.
    double relative(std::span<const double> f_int) const;
    // The residual vector itself.
    DofVector residual(std::span<const double> f_int) const;
    double reference() const { return reference_; }
    std::span<const double> load() const { return load_; }

private:
    std::span<const double> load_;
    std::span<const double> weights_;
    std::span<const std::size_t> constrained_;
    double reference_ = 1.0;
};

// The internal forces at a trial point, none when they cannot be formed (the
// trial is then skipped).
using InternalForces = std::function<std::optional<DofVector>(std::span<const double> point)>;
// The solution d of (K_t + mu s I) d = RHS with the tangent of the step;
// none when that system cannot be solved.
using DampedDirection = std::function<std::optional<DofVector>(double mu)>;

struct LineSearchRequest {
    std::span<const double> u;       // current point
    std::span<const double> f_int;   // its internal forces
    std::span<const double> du;      // the Newton step
    std::span<const double> rhs;     // F_k - f_int(u), constrained rows zero; empty: stages C, D skipped
    double r0 = 0.0;                 // relative residual of u
    const ResidualMeasure* measure = nullptr;
    const InternalForces* internal_forces = nullptr;
    const DampedDirection* damped = nullptr;  // null: stage C skipped
};

struct LineSearchPoint {
    DofVector u;
    DofVector f_int;
    double residual = 0.0;
};

// The best point found, or none when no trial came below r0. A search that
// starts from an r0 that is not a number returns u itself after stage A.
std::optional<LineSearchPoint> line_search(const LineSearchRequest& request);

// What the full path does when the search found nothing.
enum class NoDescentAction {
    RefreshTangent,  // the step came from a stale factor: iterate again with a fresh tangent
    AcceptCurrent,   // fresh tangent, r0 < 10 tol: the point is as good as it gets
    AcceptAtFloor,   // fresh tangent, small residual: accepted, reported as stopped
    Refine,          // fresh tangent, residual too large (or a curve in play): refine the substeps
};
// Refinement when `curves_in_play` (hinge or support curves) or r0 > 0.01 or
// r0 is not a number; else acceptance at the floor.
NoDescentAction no_descent_action(bool fresh_tangent, double r0, double tol, bool curves_in_play);

// The reduced path. x are reduced points; the callbacks give the linear
// model residual ||K_r x - F_r|| / ref, the true residual t(x) (none when the
// internal forces cannot be formed) and, at x0, the out-of-balance direction
// T^T (F_k - f_int) with the constrained rows zeroed (none likewise).
struct ReducedLineSearchRequest {
    std::span<const double> x0;
    std::span<const double> dx;
    double r0 = 0.0;
    std::function<double(std::span<const double>)> linear_residual;
    std::function<std::optional<double>(std::span<const double>)> true_residual;
    std::function<std::optional<DofVector>()> out_of_balance;
};

// The accepted reduced point, or none.
std::optional<DofVector> reduced_line_search(const ReducedLineSearchRequest& request);

// x0 + alpha dx.
DofVector step_point(std::span<const double> x0, std::span<const double> dx, double alpha);

}  // namespace zelk::nonlinear
