// Errors that cross stage boundaries.
//
// `Error` carries a message meant for the user; a stage that passes one on
// may prefix it with its own name. `InternalError` marks a broken invariant:
// the module boundary reports it as an internal solver panic.
#pragma once

#include <stdexcept>
#include <string>

namespace zelk {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message), message_(message) {}
    explicit Error(const char* message) : Error(std::string(message)) {}

    // The whole message. `what()` ends at the first NUL byte, and a message
    // may quote user text (a path, a snippet of the input) that holds one.
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

class InternalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zelk
