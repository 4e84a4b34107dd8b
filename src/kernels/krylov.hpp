// GMRES with right preconditioning: A x = b for an operator A that is only
// applied, with a preconditioner M^-1 that approximates its inverse (the
// factor of a nearby matrix). Where M^-1 A differs from the identity by a
// term of low rank, the Krylov space holds the answer within a few
// applications of M^-1.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace zelk::kernels {

using KrylovVector = std::vector<double>;

// y = A x for the operator, and z = M^-1 v for the preconditioner.
using LinearOperator = std::function<KrylovVector(std::span<const double>)>;

struct KrylovResult {
    KrylovVector x;
    double relative_residual = 0.0;  // |b - A x| / |b| as the iteration measured it
    std::size_t dimensions = 0;      // Krylov vectors built (solves with M)
};

// GMRES with right preconditioning from x0 = 0: the x of x0 + M^-1 K_k that
// makes |b - A x| least, the Krylov space K_k grown until the residual is
// at most `tolerance` |b| or it holds `max_dimensions` vectors (no restart).
// The first vector is M^-1 b itself, so the answer is never worse than the
// plain preconditioned direction scaled at its best. A zero b gives x = 0.
// Sequential arithmetic in a fixed order: the same bits on any thread count
// as long as the operators give them.
KrylovResult preconditioned_gmres(const LinearOperator& a, const LinearOperator& m_inverse, std::span<const double> b,
                                  double tolerance, std::size_t max_dimensions);

}  // namespace zelk::kernels
