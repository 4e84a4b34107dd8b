// The load stepping of the second-order solve and its verdicts.
//
// The load is applied in N = m x steps_total substeps, lambda = k / N. A
// substep that fails (a tangent that stays singular, a line search without
// descent, the Newton limit, the active-set pass limit) doubles the substep
// multiplier m and starts the run again at k = 1; at m = 1024 the solve
// gives up with the message of the cause. Inside a substep each Newton pass
// ends converged, stopped (accepted without meeting the criterion: the
// displacement stopped changing while the residual did not fall further),
// or goes on.
//
// The tolerances: tol = max(`tolerance`, 1e-6) (a NaN tolerance gives 1e-6);
// a pass may converge on r < tol at the start of an iteration, or after an
// update whose relative increment is below 1e-4 with r < 100 tol (at the
// full load only once the residual no longer halves per iteration: the
// reported state balances its load to the tolerance wherever the iterations
// can take it there).
//
// Bounded work: whatever `max_iterations` says, a pass whose residual has not
// fallen below half its lowest value for 25 Newton directions stops and is
// refined like one that reached the limit (`ResidualProgress`), so a model
// that does not converge costs at most about 25 directions per substep and
// refinement, never max_iterations of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "elements/hinge_curves.hpp"

namespace zelk::nonlinear {

// The target of the solve's progress records (level debug).
inline constexpr std::string_view kSecondOrderLogTarget = "zelk_calculations::models::zelk::zelk";

inline constexpr double kMinimumTolerance = 1e-6;
inline constexpr std::uint64_t kDefaultStepsTotal = 20;
inline constexpr std::uint64_t kCurveStepsTotal = 5;
inline constexpr std::uint64_t kMaxSubstepMultiplier = 1024;
inline constexpr double kSmallIncrement = 1e-4;
inline constexpr double kSettledSecantChange = 1e-10;
// Tolerance multiples: the "converged after a small increment" band, and the
// acceptance of the current point after a failed line search.
inline constexpr double kConvergedBand = 100.0;
inline constexpr double kAcceptBand = 10.0;
// A small increment with r_new above this share of r0 is a stall.
inline constexpr double kStallShare = 0.1;
// A pass stops once its residual has not fallen below kProgressShare of its
// lowest value for kStallDirections Newton directions.
inline constexpr std::uint64_t kStallDirections = 25;
inline constexpr double kProgressShare = 0.5;

// max(tolerance, 1e-6); 1e-6 for a NaN tolerance.
double solve_tolerance(double tolerance);

// 1 when the solve starts from a given displacement and has no
// tension/compression-only member, else 20; then at most 5 when the start
// state is not zero and a support carries a stiffness curve.
std::uint64_t steps_total(bool start_displacement_given, bool active_set_empty, bool start_state_nonzero,
                          bool support_curves);

enum class RefinementCause {
    SingularTangent,     // still singular after the damped retries
    NoDescent,           // the line search found no point below r0
    NewtonLimit,         // max_iterations directions without convergence
    Stalled,             // kStallDirections directions without the residual halving
    ActiveSetPassLimit,  // eight active-set passes without a settled set
};

// Whether a Newton pass still makes progress: fed the residual of every
// direction, it says when kStallDirections directions went by without the
// residual falling to kProgressShare of the value it last fell to (or of
// the first). A NaN residual is no progress.
class ResidualProgress {
public:
    // True when the pass has stalled at this direction.
    bool stalled(double residual);

private:
    double reference_ = 0.0;
    std::uint64_t since_ = 0;
    bool started_ = false;
};

class SubstepSchedule {
public:
    // `max_iterations`: the Newton limit per pass, which the final message
    // of the Newton limit names.
    explicit SubstepSchedule(std::uint64_t steps_total, std::uint64_t max_iterations = 0)
        : steps_total_(steps_total), max_iterations_(max_iterations) {}

    std::uint64_t multiplier() const { return multiplier_; }
    std::uint64_t steps_total() const { return steps_total_; }
    // Substeps of the current run.
    std::uint64_t substeps() const { return multiplier_ * steps_total_; }
    // k / N; exactly 1.0 at k = N.
    double load_factor(std::uint64_t step_index) const;
    // The substeps are as fine as they get: the next refinement ends the solve.
    bool finest() const { return multiplier_ >= kMaxSubstepMultiplier; }

    // After substep `step_index` failed for `cause`: doubles the multiplier
    // and logs the refinement (debug), or, at the largest multiplier, returns
    // the message that ends the solve. `hinge_label` ends the message of the
    // Newton limit (the unsettled-connector sentence, or empty).
    std::optional<std::string> refine(RefinementCause cause, std::uint64_t step_index,
                                      const std::string& hinge_label = {});

private:
    std::uint64_t steps_total_ = kDefaultStepsTotal;
    std::uint64_t max_iterations_ = 0;
    std::uint64_t multiplier_ = 1;
};

// The messages that end a solve at the largest multiplier; the Newton limit
// and a stall name the limit they met (`max_iterations` directions, or the
// residual not halving) and that the substeps are at their finest.
std::string final_refinement_message(RefinementCause cause, std::uint64_t step_index, std::uint64_t substeps,
                                     const std::string& hinge_label, std::uint64_t max_iterations = 0);

// |v_new - v_old| / max(|v_old|, 1).
double relative_increment(const std::vector<double>& v_new, const std::vector<double>& v_old);

enum class PassVerdict { Continue, Converged, Stopped };

// The start of an iteration: converged when r0 < tol and convergence is
// allowed in the pass.
bool converged_at_start(double r0, double tol, bool convergence_allowed);

// After an accepted update on the full path, when no member switched:
// converged on a small increment with r_new < 100 tol; stopped on a small
// increment whose residual did not fall by a factor of ten while staying
// above 100 tol; else go on. Both need the hinge secants settled. At the
// full load (`full_load`) a residual between tol and 100 tol that still fell
// below half of r0 goes on: the next directions take it below the tolerance.
PassVerdict full_path_update_verdict(double relative_du, double r_new, double r0, double tol,
                                     bool convergence_allowed, double worst_secant_change, bool full_load = false);

// The reduced path has no residual after the update and judges r0: a small
// increment with tol <= r0 converges below 100 tol and stops above.
PassVerdict reduced_path_update_verdict(double relative_du, double r0, double tol, bool convergence_allowed,
                                        double worst_secant_change);

// The record of the last acceptance that was stopped rather than converged.
struct StoppedStep {
    double lambda = 0.0;
    std::uint64_t step_index = 0;
    double residual = 0.0;
};

}  // namespace zelk::nonlinear
