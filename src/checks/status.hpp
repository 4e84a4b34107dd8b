// Grading a utilisation against a check's thresholds, and which of two
// results governs.
#pragma once

#include <array>

#include "document/check_results.hpp"

namespace zelk::checks {

// Inclusive at every threshold: u <= t0 Green, u <= t1 Yellow, u <= t2
// Orange, above Red. A utilisation that is not a number could not be
// determined: Indeterminate, never Green and never hidden as a pass.
document::UtilizationStatus grade_utilization(double utilization, const std::array<double, 3>& thresholds);

// Whether `candidate` takes the place of `current` as the governing result
// (of a set's members, of the combinations, of the entities). A Red result
// outranks an undetermined one, which outranks every other; within a rank
// the strictly greater utilisation governs, so ties keep the earlier result,
// and of two undetermined results the earlier stays. So a result that could
// not be determined is never lost behind a smaller number, and never hides
// a failure.
bool governs(const document::EntityUnityResult& candidate, const document::EntityUnityResult& current);

}  // namespace zelk::checks
