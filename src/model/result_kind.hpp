// Which kind of solved state a result belongs to: it picks the load records
// (a load case alone, or the factored load cases of a combination) and the
// result map a solved set is stored in. It is the kind of the document's
// load reference (`document::LoadReference`), which names the case or
// combination with its id.
#pragma once

#include "document/result_set.hpp"

namespace zelk::model {

using ResultKind = document::LoadReference::Kind;

}  // namespace zelk::model
