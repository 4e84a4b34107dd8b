// The engine's BLAS and LAPACK under their standard Fortran names, each
// routine handed on to the OpenBLAS the engine is built with (PyPI's
// scipy-openblas32: a DYNAMIC_ARCH build that picks its kernels for the
// processor it runs on, with 32-bit integers, whose symbols carry the prefix
// scipy_ so that it never clashes with another OpenBLAS in the process).
//
// Two small shared libraries are made of these routines, one named as the
// system's BLAS (libblas.so.3: the BLAS routines) and one as its LAPACK
// (liblapack.so.3: the LAPACK routines). The module and the test programs
// link both before SuiteSparse, so the dynamic loader has them in place when
// it meets CHOLMOD's and UMFPACK's own dependencies on those names, and the
// system's BLAS is never loaded: the engine's kernels and SuiteSparse's
// alike run in the one OpenBLAS, with the one thread pool.
//
// Every argument of a Fortran routine is an address, so a routine is handed
// on as that many addresses, whatever their types. Callers from C pass no
// lengths of the character arguments; the engine's own callers pass them
// after the addresses, and they are handed on only to the LAPACK routines
// that are translated from Fortran and so may read them.
#pragma once

#define ZELK_BLAS_SYMBOL(name) scipy_##name

#define ZELK_FORWARD_ARGS_5 void *a1, void *a2, void *a3, void *a4, void *a5
#define ZELK_FORWARD_ARGS_8 ZELK_FORWARD_ARGS_5, void *a6, void *a7, void *a8
#define ZELK_FORWARD_ARGS_9 ZELK_FORWARD_ARGS_8, void *a9
#define ZELK_FORWARD_ARGS_10 ZELK_FORWARD_ARGS_9, void *a10
#define ZELK_FORWARD_ARGS_11 ZELK_FORWARD_ARGS_10, void *a11
#define ZELK_FORWARD_ARGS_13 ZELK_FORWARD_ARGS_11, void *a12, void *a13
#define ZELK_FORWARD_ARGS_14 ZELK_FORWARD_ARGS_13, void *a14

#define ZELK_FORWARD_NAMES_5 a1, a2, a3, a4, a5
#define ZELK_FORWARD_NAMES_8 ZELK_FORWARD_NAMES_5, a6, a7, a8
#define ZELK_FORWARD_NAMES_9 ZELK_FORWARD_NAMES_8, a9
#define ZELK_FORWARD_NAMES_10 ZELK_FORWARD_NAMES_9, a10
#define ZELK_FORWARD_NAMES_11 ZELK_FORWARD_NAMES_10, a11
#define ZELK_FORWARD_NAMES_13 ZELK_FORWARD_NAMES_11, a12, a13
#define ZELK_FORWARD_NAMES_14 ZELK_FORWARD_NAMES_13, a14

// A routine of `count` address arguments.
#define ZELK_FORWARD(name, count)                                                   \
    extern "C" void ZELK_BLAS_SYMBOL(name)(ZELK_FORWARD_ARGS_##count);              \
    extern "C" __attribute__((visibility("default"))) void name(ZELK_FORWARD_ARGS_##count) { \
        ZELK_BLAS_SYMBOL(name)(ZELK_FORWARD_NAMES_##count);                        \
    }

// A LAPACK routine of `count` address arguments and `lengths` character
// arguments whose lengths follow them.
#define ZELK_FORWARD_LENGTHS_2 std::size_t l1, std::size_t l2
#define ZELK_FORWARD_LENGTH_NAMES_2 l1, l2
#define ZELK_FORWARD_WITH_LENGTHS(name, count, lengths)                             \
    extern "C" void ZELK_BLAS_SYMBOL(name)(ZELK_FORWARD_ARGS_##count, ZELK_FORWARD_LENGTHS_##lengths); \
    extern "C" __attribute__((visibility("default"))) void name(ZELK_FORWARD_ARGS_##count,   \
                                                                ZELK_FORWARD_LENGTHS_##lengths) { \
        ZELK_BLAS_SYMBOL(name)(ZELK_FORWARD_NAMES_##count, ZELK_FORWARD_LENGTH_NAMES_##lengths);  \
    }
