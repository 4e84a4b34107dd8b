// The messages of recovery/: the invariants of member results and of the
// result requests that validation has checked. The mechanism:
// core/error.hpp.
#pragma once

#include "core/messages.hpp"

namespace zelk::recovery::messages {

using zelk::messages::kBlockReadAfterFilter;
using zelk::messages::kNoEntryForKey;

inline constexpr MessageFormat kNoDeflectedSegment{"deflected_shape_without_segment",
                                                   "{}: at least one segment is required"};
inline constexpr MessageFormat kNotForceComponent{
    "not_force_component", "internal error: entered unreachable code: validated: {} is not a force component"};
inline constexpr MessageFormat kNotDisplacementComponent{
    "not_displacement_component",
    "internal error: entered unreachable code: validated: {} is not a displacement component"};
inline constexpr MessageFormat kNoMemberField{"no_member_field",
                                              "internal error: entered unreachable code: no member field {}"};

}  // namespace zelk::recovery::messages
