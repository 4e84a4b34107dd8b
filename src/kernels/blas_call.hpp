// How the engine calls BLAS and LAPACK: one guard per call
// (`ComputingCall`), for the sparse solver's dense kernels and the dense
// eigen solver alike.
#pragma once

#include <cstddef>
#include <mutex>

namespace zelk::kernels::detail {

// The buffer OpenBLAS maps for each call inside it at once (measured: the
// mapping the first call of OpenBLAS 0.3.34 adds, private and writable),
// and for the thread that loads it.
inline constexpr std::size_t kOpenBlasBufferBytes = std::size_t{32} << 20;

// How calls into BLAS run, settled once from the libraries loaded.
//
// Each BLAS call runs in the calling thread alone: the engine spreads its
// work over its own pool, and a BLAS that split a call between threads of
// its own would round differently for another thread count (and, with its
// threads waiting on each other at every call, crawls on a busy machine).
// OpenBLAS's pthreads build, set to one thread, computes each call in its
// caller and guards its buffers, so any number of threads may be inside it
// at once. Its single-threaded build shares the buffers without a guard, and
// no other BLAS is known here to be safe: under those the calls take turns.
//
// Memory: OpenBLAS maps one buffer for each call inside it at once and
// ends the process where it cannot map one more. The calls inside at once
// are held to the buffers it has; one more is let in only with room to
// spare under every memory limit (memory.hpp), a call otherwise waiting for
// a buffer to come free, and a first buffer that cannot be had is refused
// with std::bad_alloc before the call starts.
//
// OpenMP: CHOLMOD opens teams of its own for copies within large supernodes
// of a solve; beside the engine's threads their spinning oversubscribes the
// cores. Allowing no active OpenMP level in the calling thread for the length
// of a call keeps those loops in that thread.
class ComputingCall {
public:
    ComputingCall();
    ~ComputingCall();
    ComputingCall(const ComputingCall&) = delete;
    ComputingCall& operator=(const ComputingCall&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
    int omp_levels_ = 0;
    bool restore_omp_ = false;
};

}  // namespace zelk::kernels::detail
