// xerbla_, the error handler every BLAS and LAPACK routine calls on an
// argument out of range, which the OpenBLAS of scipy-openblas32 keeps to
// itself. A routine linked against the system's libraries (another
// extension in the process, served by the engine's libblas.so.3) may call it:
// it reports as OpenBLAS's own does and returns.
#include <cstddef>
#include <cstdio>

extern "C" __attribute__((visibility("default"))) void xerbla_(const char* name, const int* info,
                                                               std::size_t length) {
    std::fprintf(stderr, " ** On entry to %.*s parameter number %d had an illegal value\n", static_cast<int>(length),
                 name, *info);
}
