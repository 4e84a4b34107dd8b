// Whether an iteration still makes progress.
//
// Fed at every step the iteration's distance from convergence (a residual),
// it says when `window` steps went by without that measure falling to
// `share` of the value it last fell to (or of the first one). A NaN is no
// progress. A measure held up by round-off fluctuates around its floor and
// stops making such lows, so the work an unreachable tolerance costs is
// bounded by the window, whatever the iteration limit says.
#pragma once

#include <cstdint>

namespace zelk {

class ProgressWatch {
public:
    ProgressWatch(std::uint64_t window, double share) : window_(window), share_(share) {}

    // True when the iteration has stalled at this step.
    bool stalled(double measure) {
        if (!started_ || measure <= share_ * reference_) {
            started_ = true;
            reference_ = measure;
            since_ = 0;
            return false;
        }
        return ++since_ >= window_;
    }

private:
    std::uint64_t window_;
    double share_;
    double reference_ = 0.0;
    std::uint64_t since_ = 0;
    bool started_ = false;
};

}  // namespace zelk
