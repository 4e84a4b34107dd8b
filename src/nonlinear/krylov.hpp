// The Newton direction of a Jacobian that the factorised tangent only
// approximates, by a Krylov method with that factor as the preconditioner.
//
// The P-Delta internal force of a member is K u + N(u) G u, with its axial
// force N linear in u: its Jacobian is the symmetric K + N G plus the
// rank-one term (G u) (dN/du)^T per member, which the tangent the solve
// factorises (K + N G, symmetric, so that a Cholesky factor serves and tells
// a limit point) leaves out. Where the axial forces change with the
// displacement across the members' chords (a shallow truss or arch) the
// plain direction K_t^-1 r then converges only linearly, at a rate that the
// convergence tests cannot tell from a stall. GMRES on J with the factor of
// K_t applied on the right finds the direction of J within a few solves with
// that factor, since M^-1 J differs from the identity by that low-rank term
// (and, with a factor of an earlier tangent, by the change since).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace zelk::nonlinear {

using KrylovVector = std::vector<double>;

// The Newton directions of the second-order solves: solved to this share of
// the residual, with at most this many solves by the factor.
inline constexpr double kDirectionTolerance = 1e-3;
inline constexpr std::size_t kDirectionSolves = 8;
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

}  // namespace zelk::nonlinear
