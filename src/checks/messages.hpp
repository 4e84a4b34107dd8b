// The messages of checks/: the invariants of the unity checks' reading of
// the returned document. The mechanism: core/error.hpp.
#pragma once

#include "core/messages.hpp"

namespace zelk::checks::messages {

using zelk::messages::kBlockReadAfterFilter;

inline constexpr MessageFormat kPlateSelectorForMembers{"plate_selector_for_members",
                                                        "member_entities: the selector names plate elements"};

}  // namespace zelk::checks::messages
