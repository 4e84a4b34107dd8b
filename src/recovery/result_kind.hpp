// The kind of a solved state, as recovery and the solves above it name it
// (model/result_kind.hpp).
#pragma once

#include "model/result_kind.hpp"

namespace zelk::recovery {

using model::ResultKind;
using model::result_kind_of;

}  // namespace zelk::recovery
