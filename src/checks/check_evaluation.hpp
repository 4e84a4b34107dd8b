// One unity-check definition turned into its result: the selector expanded
// into entities, the combinations selected, every entity evaluated under
// every solved combination (in parallel, each entity in its own slot, so the
// result is the same for any number of threads), the governing combination
// kept per entity and the governing entity per check, and the statuses
// graded.
//
// Nothing here fails the call: missing records, unsolved combinations and
// values that cannot be computed become statuses and messages. A selection
// that names nothing, an entity that names nothing or has no results, and a
// check that covers no combination are reported as Indeterminate, never
// passed as Green.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "checks/check_context.hpp"
#include "document/check_results.hpp"
#include "document/checks.hpp"

namespace zelk::checks {

struct CheckCombinations {
    // The stored result set of each selected combination that solved, with
    // its id, in document order.
    std::vector<std::pair<const document::Results*, std::uint32_t>> solved;
    // Selected combinations with a recorded solve failure, in document order.
    std::vector<std::uint32_t> unsolved;
};

// The combinations of the document that pass the definition's limit state
// and id list; a selected combination with neither results nor a failure
// record is left out.
CheckCombinations select_check_combinations(const document::UnityCheckDefinition& definition,
                                            const UnityCheckContext& context);

document::UnityCheckResult evaluate_unity_check(const document::UnityCheckDefinition& definition,
                                                const UnityCheckContext& context);

}  // namespace zelk::checks
