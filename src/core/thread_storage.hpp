// The thread-local storage of every loaded library, made ready before a
// thread works for a call.
//
// glibc gives a thread the thread-local variables of a library that was
// loaded with dlopen (this module, and what it brings: the C++ runtime's
// exception state, OpenBLAS's buffers, METIS's) only when the thread first
// touches them, and when that allocation fails it ends the whole process
// ("cannot allocate memory for thread-local data: ABORT", exit code 127),
// with no error to catch. Under a memory limit that happened to a thread
// whose first exception was std::bad_alloc, or whose first BLAS call came
// when the memory was gone. So every thread that works for a call has that
// storage allocated first, at a point where a failure can still be
// refused: the calling thread and the engine thread when a call starts,
// each pool thread when it joins the pool (parallel.cpp). The engine's own
// thread-local variables are in the static block glibc allocates with the
// thread (initial-exec).
#pragma once

namespace zelk {

// Allocates, for the calling thread, the thread-local storage of every
// library loaded now. False, with nothing touched, when the memory for it
// cannot be had; true at once on a thread already made ready. Does nothing
// (true) where the C library is not glibc.
bool prepare_thread_storage() noexcept;

}  // namespace zelk
