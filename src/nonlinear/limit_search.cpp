#include "nonlinear/limit_search.hpp"

#include <algorithm>
#include <cmath>

namespace zelk::nonlinear {

void LimitSearch::equilibrium(double lambda, std::optional<double> critical, double moved) {
    ++attempts_;
    if (moved > 0.0 && lambda > lo_) {
        const double stiffness = (lambda - lo_) / moved;
        if (!first_stiffness_) first_stiffness_ = stiffness;
        last_stiffness_ = stiffness;
    }
    lo_ = std::max(lo_, lambda);
    earlier_critical_ = critical_;
    critical_ = critical;
}

void LimitSearch::failed(double lambda, bool evidence, bool from_equilibrium) {
    if (from_equilibrium) ++attempts_;
    if (!hi_ || lambda < *hi_) {
        hi_ = lambda;
        hi_evidence_ = evidence;
        hi_attempted_ = from_equilibrium;
    } else if (lambda == *hi_) {
        hi_evidence_ = hi_evidence_ || evidence;
        hi_attempted_ = hi_attempted_ || from_equilibrium;
    }
}

bool LimitSearch::limit_evidenced() const {
    const bool soft = first_stiffness_ && last_stiffness_ && *last_stiffness_ <= kLimitSoftPath * *first_stiffness_;
    return hi_ && (hi_evidence_ || soft || (critical_ && *critical_ <= *hi_));
}

LimitSearch::Next LimitSearch::next() const {
    const double hi = hi_.value_or(1.0);
    const bool evidenced = limit_evidenced();
    if (hi_ && hi - lo_ <= (evidenced ? kLimitBracket : kLimitTight) * hi) {
        // The one step's failure is tried again from here first.
        if (!hi_attempted_ && attempts_ < attempt_limit_) return {Verdict::Attempt, hi};
        return {Verdict::Limit, hi};
    }
    if (attempts_ >= attempt_limit_) return {evidenced ? Verdict::Limit : Verdict::GiveUp, hi};
    double target = 0.5 * (lo_ + hi);
    if (critical_ && *critical_ > lo_ && *critical_ < hi) {
        const bool steady =
            earlier_critical_ && std::fabs(*critical_ - *earlier_critical_) <= kLimitSteady * *critical_;
        if (*critical_ - lo_ <= kLimitNear * *critical_)
            target = std::min(target, *critical_ * (1.0 + kLimitNear));
        else
            target = lo_ + (steady ? kLimitSteadyShare : 0.5) * (*critical_ - lo_);
    } else if (!hi_attempted_ && lo_ > 0.0) {
        // Nothing says the limit lies below the load the one step failed at:
        // it is tried again, from an equilibrium.
        target = hi;
    }
    return {Verdict::Attempt, std::min(target, 1.0)};
}

}  // namespace zelk::nonlinear
