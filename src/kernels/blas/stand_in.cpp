// libblas.so.3 and liblapack.so.3 of the engine: no code of their own. They
// carry the names SuiteSparse needs its BLAS and LAPACK by, and
// libzelk_openblas.so as their dependency, where every routine is: loaded
// by the module before SuiteSparse, they meet its needs, so that the
// system's libraries are never loaded beside the engine's OpenBLAS, and a
// library loaded later that needs them by the same names finds its routines
// through them (CMakeLists.txt, "BLAS and LAPACK").
