// The BLAS routines that the engine (the supernodal Cholesky factorisation
// and its solves) and SuiteSparse (CHOLMOD, UMFPACK) call, in the engine's
// OpenBLAS (forward.hpp). Built as the library named libblas.so.3.
#include "blas/forward.hpp"

ZELK_FORWARD(dgemm_, 13)
ZELK_FORWARD(dgemv_, 11)
ZELK_FORWARD(dger_, 9)
ZELK_FORWARD(dsyrk_, 10)
ZELK_FORWARD(dtrsm_, 11)
ZELK_FORWARD(dtrsv_, 8)
ZELK_FORWARD(zgemm_, 13)
ZELK_FORWARD(zgemv_, 11)
ZELK_FORWARD(zgeru_, 9)
ZELK_FORWARD(zherk_, 10)
ZELK_FORWARD(ztrsm_, 11)
ZELK_FORWARD(ztrsv_, 8)
