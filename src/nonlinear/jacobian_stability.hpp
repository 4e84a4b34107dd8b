// Whether a state whose tangent is indefinite is unstable by the Jacobian of
// its internal forces.
//
// The corotational tangent the test factorises is the symmetric part of the
// forces' derivative on the nodes' spins; away from a potential (a nodal
// moment keeps its direction and has none) the forces' Jacobian is not
// symmetric, and its symmetric part proves nothing: an indefinite tangent
// is confirmed by the Jacobian itself.
// The state is unstable where J x = mu K_e x (K_e the elastic stiffness) has
// an eigenvalue mu with a real part below minus a millionth: a direction in
// which J takes away more than all but a millionth of the elastic energy, the
// measure of the tangent's own test. A complex pair whose imaginary part
// outweighs its real part is no such direction: the state does not buckle
// along it but would flutter about it, which a nodal moment of fixed
// direction (no potential has it: its work depends on the path of the
// turns) brings about in a member curled by it, and no static analysis
// answers.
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
// -margin (and no larger imaginary part), or where the tangent cannot be factorised (nothing then says the
// state is stable).
bool jacobian_has_unstable_eigenvalue(const JacobianStabilityProblem& p);

// Where u goes by a step h along x: `out` = u + h x, or what the caller's
// variables make of that.
using StepAlong =
    std::function<void(std::span<const double> u, std::span<const double> x, double h, std::span<double> out)>;

// J x by central differences of `f` at `u`: (f(u + h x) - f(u - h x)) / 2h,
// h = kJacobianStep max(1, |u|_inf) / |x|_inf, the steps taken by `step`
// where given.
kernels::KrylovVector central_difference_product(const std::function<kernels::KrylovVector(std::span<const double>)>& f,
                                                 std::span<const double> u, std::span<const double> x,
                                                 const StepAlong& step = {});

}  // namespace zelk::nonlinear
