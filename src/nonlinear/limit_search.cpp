/*
 * Turns the outcomes of load attempts into the next load factor to try or a reason to stop,
 * without solving anything. LimitSearch holds a bracket between its last equilibrium and its
 * lowest failed load; the caller reports an outcome, then asks next(), which reads that state and
 * changes none of it. GridLimitWatch keeps the evidenced failures that no accepted step has passed
 * and tells when they close on the last equilibrium.
 */
#include "nonlinear/limit_search.hpp"

#include <algorithm>
#include <cmath>

namespace zelk::nonlinear {

void LimitSearch::equilibrium(double lambda, std::optional<double> critical, double moved) {
    ++attempts_;
    // Must run before lo_ is raised, since the ratio is taken from the old equilibrium. From rest
    // to 0.5 with moved 2 gives 0.25 as the first stiffness; on to 0.6 with moved 5 gives 0.02,
    // below a tenth of it, so the path counts as soft.
    if (moved > 0.0 && lambda > lo_) {
        const double stiffness = (lambda - lo_) / moved;
        if (!first_stiffness_) first_stiffness_ = stiffness;
        last_stiffness_ = stiffness;
    }
    lo_ = std::max(lo_, lambda);
    std::erase_if(failures_, [&](const Failure& f) { return f.lambda <= lo_; });
    earlier_critical_ = critical_;
    critical_ = critical;
}

// Keeps one entry per load factor by exact comparison, so flags gather on one entry only when the
// caller reports the very target it was given. The reference holds only until failures_ next
// changes.
LimitSearch::Failure& LimitSearch::at(double lambda) {
    for (Failure& f : failures_)
        if (f.lambda == lambda) return f;
    return failures_.emplace_back(Failure{lambda});
}

void LimitSearch::failed(double lambda, bool evidence, bool from_equilibrium) {
    if (from_equilibrium) ++attempts_;
    Failure& f = at(lambda);
    // Flags are only ever raised: a later failure without evidence at the same load does not
    // withdraw the earlier evidence.
    f.evidence = f.evidence || evidence;
    f.attempted = f.attempted || from_equilibrium;
}

void LimitSearch::direct_failed(double lambda, bool evidence) {
    ++attempts_;
    Failure& f = at(lambda);
    f.evidence = f.evidence || evidence;
    f.direct = true;
}

const LimitSearch::Failure* LimitSearch::lowest() const {
    const Failure* low = nullptr;
    for (const Failure& f : failures_)
        if (low == nullptr || f.lambda < low->lambda) low = &f;
    return low;
}

std::optional<double> LimitSearch::lowest_failure() const {
    const Failure* low = lowest();
    return low != nullptr ? std::optional<double>(low->lambda) : std::nullopt;
}

bool LimitSearch::limit_evidenced() const {
    const Failure* low = lowest();
    // After a single equilibrium both stiffnesses are equal, so the path cannot count as soft
    // before a second one.
    const bool soft = first_stiffness_ && last_stiffness_ && *last_stiffness_ <= kLimitSoftPath * *first_stiffness_;
    return low != nullptr && (low->evidence || soft || (critical_ && *critical_ <= low->lambda));
}

LimitSearch::Next LimitSearch::next() const {
    const Failure* low = lowest();
    const double hi = low != nullptr ? low->lambda : 1.0;
    const bool evidenced = limit_evidenced();
    // A load below the whole load that closes the bracket is first solved
    // as a solve of that load alone would start; the whole load's one step
    // was that solve.
    const auto limit = [&]() -> Next {
        // hi below 1 implies that low is set, as hi is 1 without a failure. Once direct_failed()
        // has marked the entry, the same load gives Limit instead of another Verify.
        if (hi < 1.0 && !low->direct) return {Verdict::Verify, hi};
        return {Verdict::Limit, hi};
    };
    // With hi = 0.8 the bracket closes at a gap of 0.016 when evidenced, and at 0.004 otherwise.
    if (low != nullptr && hi - lo_ <= (evidenced ? kLimitBracket : kLimitTight) * hi) {
        // The one step's failure is tried again from here first.
        if (!low->attempted && attempts_ < attempt_limit_) return {Verdict::Attempt, hi};
        return limit();
    }
    if (attempts_ >= attempt_limit_) return evidenced ? limit() : Next{Verdict::GiveUp, hi};
    double target = 0.5 * (lo_ + hi);
    // With lo_ = 0.5, an estimate of 0.9 and hi = 1, the target is 0.7, or 0.86 when the estimates
    // are steady. From lo_ = 0.895 it is 0.909, just past the estimate; the minimum keeps it from
    // passing the middle of the bracket.
    if (critical_ && *critical_ > lo_ && *critical_ < hi) {
        const bool steady =
            earlier_critical_ && std::fabs(*critical_ - *earlier_critical_) <= kLimitSteady * *critical_;
        if (*critical_ - lo_ <= kLimitNear * *critical_)
            target = std::min(target, *critical_ * (1.0 + kLimitNear));
        else
            target = lo_ + (steady ? kLimitSteadyShare : 0.5) * (*critical_ - lo_);
    } else if (low != nullptr && !low->attempted && lo_ > 0.0) {
        // Nothing says the limit lies below the load the one step failed at:
        // it is tried again, from an equilibrium.
        target = hi;
    }
    return {Verdict::Attempt, std::min(target, 1.0)};
}

void GridLimitWatch::accepted(double lambda) {
    reached_ = lambda;
    std::erase_if(failures_, [&](const Failure& f) { return f.target <= lambda; });
}

bool GridLimitWatch::retry(double reached, double target) const {
    const std::optional<double> lowest = lowest_failure();
    return lowest && (target >= *lowest || failed_from(reached));
}

bool GridLimitWatch::failed_from(double reached) const {
    return std::any_of(failures_.begin(), failures_.end(), [&](const Failure& f) { return f.from == reached; });
}

void GridLimitWatch::failed(double reached, double target, bool evidence, bool retried) {
    reached_ = reached;
    if (evidence)
        failures_.push_back({reached, target});
    else if (!retried)
        failures_.clear();
}

std::optional<double> GridLimitWatch::lowest_failure() const {
    if (failures_.empty()) return std::nullopt;
    return std::min_element(failures_.begin(), failures_.end(),
                            [](const Failure& a, const Failure& b) { return a.target < b.target; })
        ->target;
}

bool GridLimitWatch::located() const {
    const std::optional<double> lowest = lowest_failure();
    return failures_.size() >= kGridLimitLevels && *lowest - reached_ <= kLimitBracket * *lowest;
}

}  // namespace zelk::nonlinear
