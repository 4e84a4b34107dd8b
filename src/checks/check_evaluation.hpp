// One unity-check definition turned into its result: the selector expanded
// into entities, the combinations selected, every entity evaluated under
// every solved combination (in parallel, each entity in its own slot, so the
// result is the same for any number of threads), the governing combination
// kept per entity and the governing entity per check, and the statuses
// graded.
//
// Nothing here fails the call: missing records, unsolved combinations and
// values that cannot be computed become statuses, messages and input
// warnings. An entity is graded over the combinations that solved to a
// physical state; a combination that did not solve, or whose solve reached
// no physical state, grades nothing, is listed among the check's
// `unsolved_combination_ids` and makes the check Indeterminate. A selection
// that names nothing, an entity that gets no result and a check that covers
// no combination are told as input warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/check_context.hpp"
#include "document/check_results.hpp"
#include "document/checks.hpp"
#include "document/results.hpp"

namespace zelk::checks {

struct CheckCombinations {
    // The stored result set of each selected combination that solved to a
    // physical state, with its id, in document order.
    std::vector<std::pair<const document::Results*, std::uint32_t>> solved;
    // Selected combinations that grade nothing: with a recorded solve
    // failure, or with a result set that holds no physical state; in
    // document order.
    std::vector<std::uint32_t> unsolved;
};

// Why a solved result set holds no physical state: its solve reports
// `second_order_instability` or `singular_model`, or says how it was solved
// and that it did not converge (a failed connector that leaves a mechanism
// is reported so); none when its numbers can be graded.
std::optional<std::string> unphysical_reason(const document::Results& set);

// The combinations of the document that pass the definition's limit state
// and id list; a selected combination with neither results nor a failure
// record is left out.
CheckCombinations select_check_combinations(const document::UnityCheckDefinition& definition,
                                            const UnityCheckContext& context);

// `path` is the definition's place in the document
// ("analysis.unity_checks[2]"), which its input warnings name; they are
// appended to `warnings` when given.
document::UnityCheckResult evaluate_unity_check(const document::UnityCheckDefinition& definition,
                                                const UnityCheckContext& context, std::string_view path = {},
                                                std::vector<document::InputWarning>* warnings = nullptr);

}  // namespace zelk::checks
