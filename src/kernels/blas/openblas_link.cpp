// libzelk_blas_link.so: no code of its own. It carries the OpenBLAS of
// scipy-openblas32 as its dependency, so that opening it loads OpenBLAS when
// the loader of libzelk_openblas.so chooses
// (openblas_loader.cpp), with the settings it chooses, and so that the
// wheel's repair finds OpenBLAS and copies it in.
