// The messages that several rooms raise alike, and the text of a message
// format where it is not thrown as it stands (the mechanism:
// core/error.hpp).
#pragma once

#include <source_location>
#include <string>

#include "core/error.hpp"
#include "core/log.hpp"

namespace zelk {

// The text of `format` with its arguments, for a message that is told
// within another or kept before it is thrown.
template <class... Args>
std::string message_text(const MessageFormat& format, const Args&... args) {
    return logging::format(format.text, args...);
}

namespace messages {

// An index outside a vector or matrix.
inline constexpr MessageFormat kIndexOutOfBounds{"index_out_of_bounds", "Matrix index out of bounds."};
// An id that a map built from validated input does not hold.
inline constexpr MessageFormat kNoEntryForKey{"no_entry_for_key", "no entry found for key"};
// A member-result block that a reader finds absent: it runs after the
// result filter, or did not declare that it reads the block.
inline constexpr MessageFormat kBlockReadAfterFilter{
    "block_read_after_filter", "member-result block read after result_filter strip (internal ordering bug)"};
// A refusal told again with the member it concerns.
inline constexpr MessageFormat kOnMember{"on_member", "{} [member {}]"};

}  // namespace messages

// Throws messages::kIndexOutOfBounds as raised where this is called.
[[noreturn]] inline void index_out_of_bounds(std::source_location place = std::source_location::current()) {
    throw InternalError(RaisedAt(messages::kIndexOutOfBounds, place));
}

}  // namespace zelk
