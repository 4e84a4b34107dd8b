// The load stepping of the second-order solve and its verdicts.
//
// The load is applied in steps on a grid of N = m x steps_total substeps,
// lambda = k / N. Where the response does not depend on the load path (no
// hinge curves, no tension- or compression-only member) the solve takes the
// whole load in one step first (steps_total 1, `one_step_steps_total`), and
// turns to the grid of 20 substeps only when that step fails or its answer
// lies past a limit point. On the grid a step spans `stride` substeps: after
// a step that converged within kQuickDirections Newton directions the stride
// doubles (up to the whole rest of the load where the path does not matter,
// up to a fifth of it where it does), after one that needed more than
// kSlowDirections it halves. A step that fails (a tangent that stays
// singular, a line search without descent, the Newton limit, the active-set
// pass limit) is tried again with half the stride; at stride 1 the grid is
// refined instead: m doubles and the run goes on from the load reached; at
// m = 1024 the solve gives up with the message of the cause. Where the
// steps from the last equilibrium keep failing on tangents that are not
// positive definite, shortened and refined short of one load, the load lies
// past the structure's limit (`GridLimitWatch`): the solve ends there, its
// last equilibrium reported as no answer to the load, rather than refining
// on to m = 1024 in vain. Inside a
// substep each Newton pass ends converged, stopped (accepted without meeting
// the criterion: the displacement stopped changing while the residual did
// not fall further), or goes on.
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

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/progress.hpp"
#include "elements/hinge_curves.hpp"

namespace zelk::nonlinear {

// The target of the solve's progress records (level debug).
inline constexpr std::string_view kSecondOrderLogTarget = "zelk_calculations::models::zelk::zelk";

inline constexpr double kMinimumTolerance = 1e-6;
inline constexpr std::uint64_t kDefaultStepsTotal = 20;
inline constexpr std::uint64_t kCurveStepsTotal = 5;
inline constexpr std::uint64_t kMaxSubstepMultiplier = 1024;
// A step that converged within this many Newton directions doubles the
// stride of the next; one that needed more than kSlowDirections halves it.
inline constexpr std::uint64_t kQuickDirections = 4;
inline constexpr std::uint64_t kSlowDirections = 8;
// Where the load path matters, no step spans more than this share of the
// load.
inline constexpr std::uint64_t kPathStepsMinimum = 5;
// The one step of the whole load: the Newton directions it may take before
// the grid of substeps takes over.
inline constexpr std::uint64_t kOneStepDirections = 12;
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

// The schedule's first try: the whole load in one step (1) where the
// response does not depend on the load path, else the grid of
// `steps_total`.
std::uint64_t one_step_steps_total(bool path_independent, std::uint64_t stepped);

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
class ResidualProgress : public ProgressWatch {
public:
    ResidualProgress() : ProgressWatch(kStallDirections, kProgressShare) {}
};

class SubstepSchedule {
public:
    // `max_iterations`: the Newton limit per pass, which the final message
    // of the Newton limit names. `path_matters`: no step spans more than
    // 1 / kPathStepsMinimum of the load.
    explicit SubstepSchedule(std::uint64_t steps_total, std::uint64_t max_iterations = 0, bool path_matters = false)
        : steps_total_(steps_total), max_iterations_(max_iterations), path_matters_(path_matters) {}

    std::uint64_t multiplier() const { return multiplier_; }
    std::uint64_t steps_total() const { return steps_total_; }
    // Substeps of the grid of the current run.
    std::uint64_t substeps() const { return multiplier_ * steps_total_; }
    // k / N; exactly 1.0 at k = N.
    double load_factor(std::uint64_t step_index) const;
    // The steps are as short as they get: the next failure ends the solve.
    bool finest() const { return multiplier_ >= kMaxSubstepMultiplier && stride_ == 1; }
    // The next step is one substep: its failure refines the grid.
    bool single_substep() const { return stride_ == 1; }

    // The grid index the accepted steps have reached, and the grid index the
    // next step ends at (a stride on).
    std::uint64_t reached() const { return reached_; }
    std::uint64_t next_step() const { return std::min(reached_ + stride_, substeps()); }
    bool done() const { return reached_ >= substeps(); }

    // The next step converged after `directions` Newton directions: the load
    // reached moves to its end, and the stride adapts to its cost.
    void accept(std::uint64_t directions);
    // The next step is taken as it stands (a stopped step that no shorter
    // step can help) and the rest of the load follows in one step.
    void accept_and_take_the_rest();

    // After the next step failed for `cause`: halves the stride and logs it
    // (debug) while it is above 1, else refines the grid as `refine`, from
    // the load reached; at the finest grid returns the refusal that ends the
    // solve.
    std::optional<Error> shorten(RefinementCause cause, const std::string& hinge_label = {});

    // After substep `step_index` failed for `cause`: doubles the multiplier
    // (the load reached keeps its value on the finer grid, the stride is 1)
    // and logs the refinement (debug), or, at the largest multiplier,
    // returns the refusal that ends the solve. `hinge_label` ends the
    // message of the Newton limit (the unsettled-connector sentence, or
    // empty).
    std::optional<Error> refine(RefinementCause cause, std::uint64_t step_index, const std::string& hinge_label = {});

private:
    std::uint64_t largest_stride() const;

    std::uint64_t steps_total_ = kDefaultStepsTotal;
    std::uint64_t max_iterations_ = 0;
    bool path_matters_ = false;
    std::uint64_t multiplier_ = 1;
    std::uint64_t reached_ = 0;
    std::uint64_t stride_ = 1;
};

// The refusals that end a solve at the largest multiplier; the Newton limit
// and a stall name the limit they met (`max_iterations` directions, or the
// residual not halving) and that the substeps are at their finest.
Error final_refinement_message(RefinementCause cause, std::uint64_t step_index, std::uint64_t substeps,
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

// The record of the last acceptance that was stopped rather than converged.
struct StoppedStep {
    double lambda = 0.0;
    std::uint64_t step_index = 0;
    double residual = 0.0;
    // The rounding floor of the internal forces at the stopped state, in the
    // residual's measure (NaN: not measured).
    double rounding = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace zelk::nonlinear
