// Interrupting a call that runs.
//
// The module runs each call with a `CancelToken` of its own and sets it when
// the host asks to stop (Ctrl-C). The engine looks at the token of the call
// it works for at coarse check points: between stages, load cases,
// combinations, substeps and iterations, at each job of the parallel maps and
// each block of the ordered loops, between plate surfaces. A check point
// that finds the token set throws `Cancelled`; the call unwinds, freeing
// everything on its way, and the module raises the interrupt once the engine
// has let go. No result and no file is written after that.
//
// Each thread knows the token of the call it works for: the thread that
// runs the call sets it (`CancelScope`), and the parallel maps and loops
// (parallel.hpp) hand it on to the pool threads that take their jobs.
// Threads outside a call have none, and a check point there does nothing.
#pragma once

#include <atomic>
#include <exception>

namespace zelk {

class CancelToken {
public:
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> requested_{false};
};

// Thrown at a check point of a call whose token is set. It is neither a
// zelk::Error (no stage records it as a failure and goes on) nor a broken
// invariant; the module boundary catches it by name.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the calculation was interrupted"; }
};

namespace detail {
inline CancelToken*& thread_cancel_token() noexcept {
    thread_local CancelToken* token = nullptr;
    return token;
}
}  // namespace detail

// The token of the call this thread works for, or null.
inline CancelToken* current_cancel_token() noexcept { return detail::thread_cancel_token(); }

// Sets this thread's token for a scope and restores the one before.
class CancelScope {
public:
    explicit CancelScope(CancelToken* token) noexcept : before_(detail::thread_cancel_token()) {
        detail::thread_cancel_token() = token;
    }
    ~CancelScope() { detail::thread_cancel_token() = before_; }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    CancelToken* before_;
};

// Throws `Cancelled` when the call this thread works for is to stop.
inline void cancellation_point() {
    const CancelToken* token = detail::thread_cancel_token();
    if (token != nullptr && token->requested()) throw Cancelled();
}

}  // namespace zelk
