// Whether a state whose tangent is indefinite is unstable by the Jacobian of
// its internal forces.
//
// The corotational tangent is no exact Jacobian of the corotational internal
// forces: it takes the increments of the rotation vectors as spins and has
// no terms of the end moments. Where a section's torsion is weak, that leaves
// a twist direction with a negative eigenvalue that the forces themselves do
// not have (their Jacobian is not symmetric either: the forces are no
// gradient of the rotation vectors, so its symmetric part proves nothing).
// The state is unstable where J x = mu K_e x (K_e the elastic stiffness) has
// an eigenvalue mu with a real part below minus a millionth: a direction in
// which J takes away more than all but a millionth of the elastic energy, the
// measure of the tangent's own test.
//
// Those eigenvalues are found among the ones of least modulus by shift-invert
// Arnoldi in blocks: the tangent's softest directions relative to K_e (two
// inverse iterations K_t^-1 K_e from fixed start vectors, which take in its
// negative ones; measured against K_e, the DOFs held by a token stiffness
// alone are no soft directions) and J^-1 K_e applied to them a few times
// (GMRES on J with the tangent's factor as the preconditioner); the pencil
// projected onto the span of them all (Rayleigh-Ritz) gives the eigenvalues.
#pragma once

#include <span>

#include "kernels/krylov.hpp"
#include "kernels/sparse.hpp"

namespace zelk::nonlinear {

// Columns of the block, and the J^-1 applications to it.
inline constexpr std::size_t kJacobianBlock = 6;
inline constexpr std::size_t kJacobianInverseSteps = 4;
// The GMRES of each J^-1 application: its tolerance and largest space.
inline constexpr double kJacobianSolveTolerance = 1e-8;
inline constexpr std::size_t kJacobianSolveDimensions = 40;
// The central-difference step of J x, for a unit x, relative to max(1, |u|_inf).
inline constexpr double kJacobianStep = 1e-6;

struct JacobianStabilityProblem {
    // All three in the same variables, without the supports.
    const kernels::CscMatrix* tangent = nullptr;  // the tangent, indefinite
    const kernels::CscMatrix* elastic = nullptr;  // the elastic stiffness
    kernels::LinearOperator jacobian;             // J x
    std::span<const std::size_t> held;             // the DOFs the supports hold
    double margin = 0.0;                           // share of the elastic energy
};

// True where the pencil (J, K_e) has an eigenvalue with real part below
// -margin, or where the tangent cannot be factorised (nothing then says the
// state is stable).
bool jacobian_has_unstable_eigenvalue(const JacobianStabilityProblem& p);

// J x by central differences of `f` at `u`: (f(u + h x) - f(u - h x)) / 2h,
// h = kJacobianStep max(1, |u|_inf) / |x|_inf.
kernels::KrylovVector central_difference_product(const std::function<kernels::KrylovVector(std::span<const double>)>& f,
                                                 std::span<const double> u, std::span<const double> x);

}  // namespace zelk::nonlinear
