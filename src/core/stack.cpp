#include "core/stack.hpp"

#include <pthread.h>

#include <cstdint>
#include <limits>

namespace zelk {

namespace {

// The lowest usable address of the calling thread's stack, asked once per
// thread (for the main thread the C library reads the process's mappings);
// 0 where it is not known. Static (initial-exec), so that reading it never
// allocates.
__attribute__((tls_model("initial-exec"))) thread_local std::uintptr_t stack_floor = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool stack_floor_asked = false;

std::uintptr_t lowest_stack_address() noexcept {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = ::pthread_attr_getstack(&attributes, &low, &size) == 0;
    ::pthread_attr_destroy(&attributes);
    return known ? reinterpret_cast<std::uintptr_t>(low) : 0;
}

}  // namespace

std::size_t stack_room() noexcept {
    if (!stack_floor_asked) {
        stack_floor = lowest_stack_address();
        stack_floor_asked = true;
    }
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (stack_floor == 0) return std::numeric_limits<std::size_t>::max();
    return here > stack_floor ? here - stack_floor : 0;
}

}  // namespace zelk
