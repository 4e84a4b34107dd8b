// How the engine calls BLAS and LAPACK: one guard per call
// (`ComputingCall`), for the sparse solver's dense kernels and the dense
// eigen solver alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The routines the engine calls, under the second names libzelk_openblas.so
// gives them (CMakeLists.txt, `ZELK_ENGINE_OPENBLAS_ROUTINES`): a BLAS of
// another library in the process that defines the standard names never
// takes these calls. Fortran BLAS and LAPACK, with the hidden lengths of
// the character arguments.
extern "C" {
void zelk_dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void zelk_dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
                 const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t,
                 std::size_t, std::size_t, std::size_t);
void zelk_dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
                 const int* lda, const double* beta, double* c, const int* ldc, std::size_t, std::size_t);
void zelk_dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
                 const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
                 const int* ldc, std::size_t, std::size_t);
void zelk_dsygvd_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                  double* b, const int* ldb, double* w, double* work, const int* lwork, int* iwork, const int* liwork,
                  int* info, std::size_t, std::size_t);
// OpenBLAS's own: the threads of a call, and how it was built (0 without
// threads, 1 with pthreads, 2 with OpenMP).
void zelk_openblas_set_num_threads(int threads);
int zelk_openblas_get_num_threads();
int zelk_openblas_get_parallel();
// Why the OpenBLAS could not be loaded, or null where it was
// (blas/openblas_loader.cpp).
const char* zelk_openblas_failure();
}

namespace zelk::kernels::detail {

// The buffer OpenBLAS maps for each call inside it at once (measured: the
// mapping the first call of OpenBLAS 0.3.34 adds, private and writable),
// and for the thread that loads it.
inline constexpr std::size_t kOpenBlasBufferBytes = std::size_t{32} << 20;

// Values in [-0.5, 0.5) from a fixed seed, for the checks that compare two
// ways of calling the kernels once per process.
class ProbeValues {
public:
    double next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / static_cast<double>(1ULL << 53) - 0.5;
    }
    std::vector<double> filled(std::size_t n) {
        std::vector<double> v(n);
        for (double& x : v) x = next();
        return v;
    }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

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
// Threads of OpenBLAS: every calculation holds it to one (`OneBlasThread`,
// sparse.hpp).
//
// OpenMP: CHOLMOD opens teams of its own for copies within large supernodes
// of a solve; beside the engine's threads their spinning oversubscribes the
// cores. Allowing no active OpenMP level in the calling thread for the length
// of a call keeps those loops in that thread.
class ComputingCall {
public:
    ComputingCall();
    // `takes_buffer`: the call surely takes one of OpenBLAS's buffers
    // (`surely_takes_buffer`), so that while it is inside that buffer is
    // known to be mapped.
    explicit ComputingCall(bool takes_buffer);
    ~ComputingCall();
    ComputingCall(const ComputingCall&) = delete;
    ComputingCall& operator=(const ComputingCall&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
    int omp_levels_ = 0;
    bool restore_omp_ = false;
    bool takes_buffer_ = false;
};

// OpenBLAS multiplies a product of at most this many multiply-adds (m n k)
// by its small-matrix kernels.
inline constexpr double kSmallKernelProduct = 1e6;

// Whether a product of m x n entries, each of k multiply-adds, surely goes
// through OpenBLAS's blocked kernels, which take a buffer: a result of more
// than one row and column (no matrix-vector product) and ten times the
// multiply-adds of the largest product its small-matrix kernels take.
inline bool surely_takes_buffer(int m, int n, int k) {
    return m >= 2 && n >= 2 && static_cast<double>(m) * n * k >= 10.0 * kSmallKernelProduct;
}

}  // namespace zelk::kernels::detail
