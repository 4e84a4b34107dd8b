// Which kind of solved state a result belongs to: it picks the load records
// (a load case alone, or the factored load cases of a combination) and the
// result map a solved set is stored in.
#pragma once

#include <cstdint>

#include "document/result_set.hpp"

namespace zelk::model {

enum class ResultKind : std::uint32_t { LoadCase = 0, LoadCombination = 1 };

// The kind of a stored result set's `result_type` (its id is `id()`).
inline ResultKind result_kind_of(const document::ResultType& type) {
    return type.kind() == document::ResultType::Kind::Loadcase ? ResultKind::LoadCase : ResultKind::LoadCombination;
}

}  // namespace zelk::model
