// The dense symmetric-definite eigen problem A x = theta B x, all of it at
// once, by LAPACK's divide-and-conquer solver (dsygvd) in the BLAS the
// engine links. The eigen solver takes it where most of the modes of a
// model are asked for: a dense solve then costs less than the iteration.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "kernels/sparse.hpp"

namespace zelk::kernels {

struct DenseEigenSolution {
    std::vector<double> values;  // theta, ascending
    DenseMatrix vectors;         // one column per value, x^T B x = 1
};

// The largest order the dense solver takes: its workspace of 1 + 6n + 2n^2
// doubles must be counted in a Fortran int.
inline constexpr std::size_t kDenseEigenMaxOrder = 32000;

// Every eigenpair of A x = theta B x for symmetric n x n A and B (column
// major, both triangles; the lower ones are read), B positive definite. None
// when B is not positive definite. Throws zelk::Error when LAPACK's
// iteration does not converge, and InternalError for an order above
// kDenseEigenMaxOrder or matrices of different orders.
std::optional<DenseEigenSolution> dense_symmetric_definite_eigen(DenseMatrix a, DenseMatrix b);

}  // namespace zelk::kernels
