// The first-order superposition of a combination's load cases: the starting
// displacement of an iterative combination solve.
#pragma once

#include <cstdint>
#include <optional>

#include "assembly/context.hpp"
#include "document/zelk.hpp"

namespace zelk::linear {

// Sum over the combination's load-case factors (in list order, a case listed
// twice counting twice) of factor x the displacement stored for that load
// case, found by the case's name in the bundle's `loadcases`: dx .. rz of
// every stored node, warping left at 0, and the stored connector DOF values
// when they belong to the current DOF layout. All or nothing: none when the
// combination, one of its load cases, the bundle or one stored set is
// missing (a factor of 0 still needs its set). Solves nothing, reads only.
std::optional<assembly::DofVector> combination_displacement_by_superposition(const document::ZELK& model,
                                                                             std::uint32_t combination_id);

}  // namespace zelk::linear
