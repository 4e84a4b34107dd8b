#include "nonlinear/jacobian_stability.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>

#include "nonlinear/residual.hpp"

namespace zelk::nonlinear {

namespace {

using Vector = std::vector<double>;

double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// A vector below this share of its length before orthogonalisation is taken
// to lie in the basis already.
constexpr double kDependentShare = 1e-10;

// Appends x to the orthonormal `basis` (Gram-Schmidt, twice), unless it lies
// in its span; returns whether it was appended.
bool append_orthonormal(std::vector<Vector>& basis, Vector x) {
    const double before = std::sqrt(dot(x, x));
    if (!(before > 0.0) || !std::isfinite(before)) return false;
    for (int pass = 0; pass < 2; ++pass)
        for (const Vector& b : basis) {
            const double c = dot(b, x);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] -= c * b[i];
        }
    const double after = std::sqrt(dot(x, x));
    if (!(after > kDependentShare * before)) return false;
    for (double& v : x) v /= after;
    basis.push_back(std::move(x));
    return true;
}

// Fixed start vectors, the same on every run: a linear congruential sequence
// in [-1, 1).
std::vector<Vector> start_block(std::size_t n, std::size_t columns) {
    std::vector<Vector> block(columns, Vector(n));
    std::uint64_t s = 0x9E3779B97F4A7C15ULL;
    for (Vector& v : block)
        for (double& x : v) {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            x = static_cast<double>(s >> 11) * 0x1.0p-52 - 1.0;
        }
    return block;
}

}  // namespace

kernels::KrylovVector central_difference_product(const std::function<kernels::KrylovVector(std::span<const double>)>& f,
                                                 std::span<const double> u, std::span<const double> x,
                                                 const StepAlong& step) {
    double u_max = 1.0, x_max = 0.0;
    for (double v : u) u_max = std::max(u_max, std::abs(v));
    for (double v : x) x_max = std::max(x_max, std::abs(v));
    if (!(x_max > 0.0)) return kernels::KrylovVector(u.size(), 0.0);
    const double h = kJacobianStep * u_max / x_max;
    Vector plus(u.begin(), u.end()), minus(u.begin(), u.end());
    if (step) {
        step(u, x, h, plus);
        step(u, x, -h, minus);
    } else {
        for (std::size_t i = 0; i < u.size(); ++i) {
            plus[i] += h * x[i];
            minus[i] -= h * x[i];
        }
    }
    kernels::KrylovVector y = f(plus);
    const kernels::KrylovVector back = f(minus);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = (y[i] - back[i]) / (2.0 * h);
    return y;
}

bool jacobian_has_unstable_eigenvalue(const JacobianStabilityProblem& p) {
    const std::size_t n = p.tangent->nrows;
    if (n == 0) return false;
    std::vector<char> free(n, 1);
    for (std::size_t d : p.held) free[d] = 0;
    // Every vector lives on the free DOFs: P x zeroes the held ones.
    const auto project = [&](Vector x) {
        for (std::size_t i = 0; i < n; ++i)
            if (!free[i]) x[i] = 0.0;
        return x;
    };
    // The factor preconditions GMRES and starts the inverse iterations, which
    // need no refined solves (they took half the test's time).
    kernels::SparseSolver solver({.factorisation = kernels::SparseFactorisation::Lu, .lu_refinement = false});
    if (solver.factorise(kernels::apply_penalty_constraints(*p.tangent, p.held)) == kernels::FactorKind::None)
        return true;
    bool singular = false;
    const kernels::LinearOperator tangent_inverse = [&](std::span<const double> v) -> kernels::KrylovVector {
        kernels::DenseMatrix b(n, 1);
        std::copy(v.begin(), v.end(), b.data.begin());
        std::optional<kernels::DenseMatrix> x = solver.solve(std::move(b));
        if (!x) {
            singular = true;
            return kernels::KrylovVector(n, 0.0);
        }
        return project(std::move(x->data));
    };
    // J on the free DOFs, the identity scaled to the tangent on the held
    // ones, so that GMRES meets no zero rows.
    const double scale = std::max(1.0, kernels::max_abs_diagonal(*p.tangent));
    const kernels::LinearOperator jacobian = [&](std::span<const double> x) -> kernels::KrylovVector {
        Vector y = project(p.jacobian(project(Vector(x.begin(), x.end()))));
        for (std::size_t i = 0; i < n; ++i)
            if (!free[i]) y[i] = scale * x[i];
        return y;
    };
    const auto elastic = [&](std::span<const double> v) {
        return project(sparse_times(*p.elastic, project(Vector(v.begin(), v.end()))));
    };

    // The tangent's softest directions relative to the elastic stiffness.
    std::vector<Vector> block = start_block(n, std::min(n, kJacobianBlock));
    for (Vector& x : block) x = project(std::move(x));
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Vector> next;
        for (const Vector& x : block) append_orthonormal(next, tangent_inverse(elastic(x)));
        block = std::move(next);
    }
    if (singular) return true;
    std::vector<Vector> basis;
    for (const Vector& x : block) append_orthonormal(basis, x);
    // J^-1 K_e applied to them, block by block.
    for (std::size_t step = 0; step < kJacobianInverseSteps && n > basis.size(); ++step) {
        std::vector<Vector> next;
        for (const Vector& x : block) {
            const kernels::KrylovResult r = kernels::preconditioned_gmres(
                jacobian, tangent_inverse, elastic(x), kJacobianSolveTolerance, kJacobianSolveDimensions);
            if (append_orthonormal(basis, r.x)) next.push_back(basis.back());
        }
        if (singular) return true;
        if (next.empty()) break;
        block = std::move(next);
    }

    // Rayleigh-Ritz on the pencil: H z = mu E z, H = V^T J V, E = V^T K_e V.
    // No direction survived (each was not finite or vanished): nothing here
    // says the state is stable, and the eigen solvers read an empty matrix
    // out of bounds.
    const std::size_t m = basis.size();
    if (m == 0) return true;
    Eigen::MatrixXd h(m, m), e(m, m);
    for (std::size_t j = 0; j < m; ++j) {
        const kernels::KrylovVector jv = jacobian(basis[j]);
        const Vector ev = elastic(basis[j]);
        for (std::size_t i = 0; i < m; ++i) {
            h(i, j) = dot(basis[i], jv);
            e(i, j) = dot(basis[i], ev);
        }
    }
    if (!h.allFinite() || !e.allFinite()) return true;
    // E is positive definite where K_e is: with E = L L^T the pencil is
    // L^-1 H L^-T. Where it is not, nothing here says the state is stable.
    const Eigen::LLT<Eigen::MatrixXd> l(e);
    if (l.info() != Eigen::Success) return true;
    const Eigen::MatrixXd c =
        l.matrixL().solve(l.matrixL().solve(h).transpose()).transpose();  // L^-1 H L^-T
    if (!c.allFinite()) return true;
    const Eigen::EigenSolver<Eigen::MatrixXd> ritz(c, false);
    if (ritz.info() != Eigen::Success) return true;
    for (Eigen::Index k = 0; k < ritz.eigenvalues().size(); ++k) {
        const std::complex<double> mu = ritz.eigenvalues()(k);
        if (mu.real() < -p.margin && std::fabs(mu.imag()) <= std::fabs(mu.real())) return true;
    }
    return false;
}

}  // namespace zelk::nonlinear
