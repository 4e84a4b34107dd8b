// The first-order superposition of a combination's load cases: the starting
// displacement of an iterative combination solve.
#pragma once

#include <cstdint>
#include <optional>

#include "assembly/context.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::linear {

// Sum over the combination's load-case factors (in list order, a case listed
// twice counting twice) of factor x the displacement of that load case as its
// result set records it, the set found by the case's name among the load
// cases of `sets`: dx .. rz of every recorded node, warping left at 0, and
// the connector DOF values. All or nothing: none when the combination, one
// of its load cases or one stored set is missing (a factor of 0 still needs
// its set). Solves nothing, reads only.
std::optional<model::DofVector> combination_displacement_by_superposition(const model::PreparedModel& prepared,
                                                                          const recovery::ResultSets& sets,
                                                                          std::uint32_t combination_id);

}  // namespace zelk::linear
