/*
 * Decides how much load the next step takes and when a Newton pass may end. The schedule keeps a
 * place on a grid of substeps as three numbers: the multiplier that sets the grid, the index
 * reached and the stride. accept and shorten both work out the step they judge from the index and
 * stride as they stand, so each tried step needs one such call before the next step is read. A
 * failure passes from shorten to refine once the stride is 1, and an Error comes back only when
 * the grid cannot be doubled again. The verdict functions hold no state and judge the numbers
 * passed in.
 */
#include "nonlinear/step_control.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "core/log.hpp"
#include "nonlinear/messages.hpp"
#include "nonlinear/residual.hpp"

namespace zelk::nonlinear {

double solve_tolerance(double tolerance) {
    // std::max with NaN as its first argument returns NaN, and no residual compares below that, so
    // NaN is caught first.
    return std::isnan(tolerance) ? kMinimumTolerance : std::max(tolerance, kMinimumTolerance);
}

std::uint64_t steps_total(bool start_displacement_given, bool active_set_empty, bool start_state_nonzero,
                          bool support_curves) {
    std::uint64_t steps = start_displacement_given && active_set_empty ? 1 : kDefaultStepsTotal;
    // The minimum only lowers the count: 20 becomes 5, while a count of 1 stays 1.
    if (start_state_nonzero && support_curves) steps = std::min(steps, kCurveStepsTotal);
    return steps;
}

std::uint64_t one_step_steps_total(bool path_independent, std::uint64_t stepped) {
    return path_independent ? 1 : stepped;
}

double SubstepSchedule::load_factor(std::uint64_t step_index) const {
    return static_cast<double>(step_index) / static_cast<double>(substeps());
}

Error final_refinement_message(RefinementCause cause, std::uint64_t step_index, std::uint64_t substeps,
                               const std::string& hinge_label, std::uint64_t max_iterations) {
    switch (cause) {
        case RefinementCause::SingularTangent: return Error(messages::kTangentSingularAtFinest);
        case RefinementCause::NoDescent: return Error(messages::kNoDescentAtFinest);
        // The limit the step met, and that no finer substeps are left.
        case RefinementCause::NewtonLimit:
            // Refusals arise at the largest multiplier, so the division gives back the unrefined
            // step count, for example 20480 / 1024 = 20.
            return Error(messages::kNewtonLimitAtFinest, step_index, substeps, max_iterations, kMaxSubstepMultiplier,
                         substeps / kMaxSubstepMultiplier, hinge_label);
        case RefinementCause::Stalled:
            return Error(messages::kStalledAtFinest, step_index, substeps, kStallDirections, kMaxSubstepMultiplier,
                         substeps / kMaxSubstepMultiplier, hinge_label);
        case RefinementCause::ActiveSetPassLimit: return Error(messages::kActiveSetAtFinest, step_index, substeps);
    }
    throw InternalError(messages::kUnknownRefinementCause);
}

std::uint64_t SubstepSchedule::largest_stride() const {
    if (!path_matters_) return substeps();
    // On a grid of fewer than five substeps the division gives 0, and a stride of 0 would never
    // advance the load; hence the floor of 1.
    return std::max<std::uint64_t>(1, substeps() / kPathStepsMinimum);
}

void SubstepSchedule::accept(std::uint64_t directions) {
    // The index must move before the stride changes, because next_step reads the stride. With 20
    // substeps, quick steps and no path dependence, the steps end at 1, 3, 7, 15 and 20, the last
    // one cut off at the grid's end.
    reached_ = next_step();
    if (directions <= kQuickDirections) {
        stride_ = std::min(2 * stride_, largest_stride());
    } else if (directions > kSlowDirections && stride_ > 1) {
        stride_ /= 2;
    }
}

void SubstepSchedule::accept_and_take_the_rest() {
    reached_ = next_step();
    stride_ = std::max<std::uint64_t>(1, substeps() - reached_);
}

std::optional<Error> SubstepSchedule::shorten(RefinementCause cause, const std::string& hinge_label) {
    const std::uint64_t step_index = next_step();
    if (stride_ == 1) return refine(cause, step_index, hinge_label);
    stride_ /= 2;
    logging::debug(kSecondOrderLogTarget, "  step {}/{} failed ⇒ steps of {} substeps from {}/{}", step_index,
                   substeps(), stride_, reached_, substeps());
    return std::nullopt;
}

std::optional<Error> SubstepSchedule::refine(RefinementCause cause, std::uint64_t step_index,
                                             const std::string& hinge_label) {
    const std::uint64_t old_substeps = substeps();
    if (multiplier_ >= kMaxSubstepMultiplier)
        return final_refinement_message(cause, step_index, old_substeps, hinge_label, max_iterations_);
    multiplier_ *= 2;
    // Index and grid double together, so the load stays put: 7/20 becomes 14/40, and the next step
    // ends at 15/40.
    reached_ *= 2;
    stride_ = 1;
    switch (cause) {
        case RefinementCause::SingularTangent:
            logging::debug(kSecondOrderLogTarget, "  tangent singular ⇒ substep multiplier -> {}", multiplier_);
            break;
        case RefinementCause::NoDescent:
            logging::debug(kSecondOrderLogTarget, "  line-search failed at αmin → substep multiplier -> {}", multiplier_);
            break;
        case RefinementCause::NewtonLimit:
            logging::debug(kSecondOrderLogTarget, "  step {}/{} failed ⇒ refining substeps to {}", step_index, old_substeps,
                           substeps());
            break;
        case RefinementCause::Stalled:
            logging::debug(kSecondOrderLogTarget, "  step {}/{} stalled ⇒ refining substeps to {}", step_index,
                           old_substeps, substeps());
            break;
        case RefinementCause::ActiveSetPassLimit:
            logging::debug(kSecondOrderLogTarget, "  step {}/{}: active-set outer loop hit limit ⇒ refining substeps to {}",
                           step_index, old_substeps, substeps());
            break;
    }
    return std::nullopt;
}

double relative_increment(const std::vector<double>& v_new, const std::vector<double>& v_old) {
    if (v_new.size() != v_old.size()) throw InternalError(messages::kIncrementLengths);
    double diff = 0.0;
    for (std::size_t i = 0; i < v_new.size(); ++i) {
        const double d = v_new[i] - v_old[i];
        diff += d * d;
    }
    // The floor of 1 avoids dividing by zero from a zero state and makes the measure absolute for
    // small displacements.
    return std::sqrt(diff) / std::max(euclidean_norm(v_old), 1.0);
}

bool converged_at_start(double r0, double tol, bool convergence_allowed) { return r0 < tol && convergence_allowed; }

PassVerdict full_path_update_verdict(double relative_du, double r_new, double r0, double tol,
                                     bool convergence_allowed, double worst_secant_change, bool full_load) {
    // Written as a negation so that a NaN increment also goes on instead of being accepted.
    if (!(relative_du < kSmallIncrement)) return PassVerdict::Continue;
    const bool settled = convergence_allowed && worst_secant_change <= kSettledSecantChange;
    if (r_new < kConvergedBand * tol) {
        if (!settled) return PassVerdict::Continue;
        // With tol 1e-6 and r_new 5e-5, an r0 of 2e-4 counts as still falling, whereas an r0 of
        // 8e-5 does not and the pass converges.
        const bool still_falling = !(r_new < tol) && r_new <= kProgressShare * r0;
        return full_load && still_falling ? PassVerdict::Continue : PassVerdict::Converged;
    }
    // With tol 1e-6 and r_new 3e-4, an r0 of 1e-3 stops the pass and an r0 of 1e-2 lets it go on.
    return settled && r_new > kStallShare * r0 ? PassVerdict::Stopped : PassVerdict::Continue;
}

}  // namespace zelk::nonlinear
