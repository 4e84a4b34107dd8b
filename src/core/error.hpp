// Errors that cross stage boundaries, and the message formats they carry.
//
// `Error` carries a message meant for the user; a stage that passes one on
// may prefix it with its own name. `InternalError` marks a broken invariant:
// the module boundary reports it as an internal solver panic, and logs the
// place in the source that raised it (its text alone may be raised at many).
//
// Each room keeps the messages it raises in one table, ROOM/messages.hpp:
// a `MessageFormat` per message, a code that names it and its text with
// `{}` placeholders. A throw names the row and its arguments
// (`throw Error(messages::kZeroLength, member_id)`); the text is formatted
// only then. The code stays with the exception, so that code deciding on a
// failure, and a test, reads the code and never the text.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace zelk {

struct MessageFormat {
    std::string_view code;
    std::string_view text;
};

// A message format and the place of the expression that names it: a
// parameter of this type records where the throw is written (the default
// argument is evaluated there).
struct RaisedAt {
    // NOLINTNEXTLINE(google-explicit-constructor): converts at the throw site
    RaisedAt(const MessageFormat& message, std::source_location place = std::source_location::current())
        : format(message), where(place) {}
    MessageFormat format;
    std::source_location where;
};

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message), message_(message) {}
    explicit Error(const char* message) : Error(std::string(message)) {}
    template <class... Args>
    explicit Error(const MessageFormat& format, const Args&... args)
        : Error(logging::format(format.text, args...)) {
        code_ = format.code;
    }
    // The same refusal told anew (a stage's prefix, the entity it concerns):
    // the code stays the cause's.
    Error(const Error& cause, const std::string& message) : Error(message) { code_ = cause.code_; }

    // The whole message. `what()` ends at the first NUL byte, and a message
    // may quote user text (a path, a snippet of the input) that holds one.
    const std::string& message() const noexcept { return message_; }
    // The code of the message's format; empty for a text made elsewhere.
    std::string_view code() const noexcept { return code_; }

private:
    std::string message_;
    std::string_view code_;
};

class InternalError : public std::runtime_error {
public:
    explicit InternalError(const std::string& message,
                           std::source_location place = std::source_location::current())
        : std::runtime_error(message), where_(place) {}
    template <class... Args>
    explicit InternalError(RaisedAt raised, const Args&... args)
        : std::runtime_error(logging::format(raised.format.text, args...)),
          code_(raised.format.code),
          where_(raised.where) {}

    std::string_view code() const noexcept { return code_; }
    // Where the invariant was found broken.
    const std::source_location& where() const noexcept { return where_; }

private:
    std::string_view code_;
    std::source_location where_;
};

}  // namespace zelk
