// Grading a utilisation against a check's thresholds, and which of two
// results governs.
#pragma once

#include <array>

#include "document/check_results.hpp"

namespace zelk::checks {

// Inclusive at every threshold: u <= t0 Green, u <= t1 Yellow, u <= t2
// Orange, above Red. A utilisation that is not a number is Red: never a
// pass.
document::UtilizationStatus grade_utilization(double utilization, const std::array<double, 3>& thresholds);

// Whether `candidate` takes the place of `current` as the governing result
// of a set's members or of the combinations of an entity. A Red result
// outranks an undetermined one, which outranks every other, so a result
// that fails or could not be determined never hides behind a smaller
// number; within a rank the strictly greater utilisation governs, so ties
// keep the earlier result and a result that is not a number, kept first,
// stays.
bool governs(const document::EntityUnityResult& candidate, const document::EntityUnityResult& current);

// Whether `candidate` takes the place of `current` as the governing entity
// of a check: the ranks as above; within a rank the candidate governs unless
// the current utilisation is at least as great, so ties keep the earlier
// entity and a utilisation that is not a number gives way to the next.
bool governs_check(const document::EntityUnityResult& candidate, const document::EntityUnityResult& current);

}  // namespace zelk::checks
