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
    using std::runtime_error::runtime_error;
};

class InternalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zelk
