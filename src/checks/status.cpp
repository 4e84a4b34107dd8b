/*
 * Sorts a utilisation into a colour and decides which of two results governs, by a rank from the
 * status first and by utilisation second.
 */
#include "checks/status.hpp"

#include <cmath>

namespace zelk::checks {
namespace {

// Green, Yellow and Orange share rank 0, so among them the number decides.
int rank(const document::EntityUnityResult& r) {
    if (r.status == document::UtilizationStatus::Red) return 2;
    return r.status == document::UtilizationStatus::Indeterminate ? 1 : 0;
}

}  // namespace

document::UtilizationStatus grade_utilization(double u, const std::array<double, 3>& t) {
    using document::UtilizationStatus;
    if (u <= t[0]) return UtilizationStatus::Green;
    if (u <= t[1]) return UtilizationStatus::Yellow;
    if (u <= t[2]) return UtilizationStatus::Orange;
    // Above the last threshold, and a utilisation that is not a number.
    return UtilizationStatus::Red;
}

bool governs(const document::EntityUnityResult& candidate, const document::EntityUnityResult& current) {
    const int a = rank(candidate);
    const int b = rank(current);
    if (a != b) return a > b;
    // Two results of rank 1 never displace each other.
    return a != 1 && candidate.utilization > current.utilization;
}

bool governs_check(const document::EntityUnityResult& candidate, const document::EntityUnityResult& current) {
    const int a = rank(candidate);
    const int b = rank(current);
    if (a != b) return a > b;
    // Negated, so a NaN on either side lets the candidate in, while 0.8 against 0.8 keeps the
    // current one.
    return !(current.utilization >= candidate.utilization);
}

}  // namespace zelk::checks
