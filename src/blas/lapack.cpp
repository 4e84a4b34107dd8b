// The LAPACK routines that the engine (the dense blocks of the Cholesky
// factorisation, the dense eigen solver) and CHOLMOD call, in the engine's
// OpenBLAS (forward.hpp). Built as the library named liblapack.so.3.
#include <cstddef>

#include "blas/forward.hpp"

// OpenBLAS's own Cholesky of a dense block reads no lengths.
ZELK_FORWARD(dpotrf_, 5)
ZELK_FORWARD(zpotrf_, 5)
ZELK_FORWARD_WITH_LENGTHS(dsygvd_, 14, 2)
