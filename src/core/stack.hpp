// The stack a thread has left: what a recursion may still take.
//
// A thread's stack is as large as whoever started it chose: the interpreter's
// main thread and the engine's call thread take the process's stack limit
// (RLIMIT_STACK, `ulimit -s`, down to some 100 KiB where a host sets it so),
// the pool's threads 4 MiB. Code that recurses on the input's nesting
// bounds its depth by this, so that a small stack refuses the input instead
// of ending the process.
#pragma once

#include <cstddef>

namespace zelk {

// The bytes of stack below the caller's frame on the calling thread; the
// largest std::size_t where the system does not say.
std::size_t stack_room() noexcept;

}  // namespace zelk
