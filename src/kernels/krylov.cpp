#include "kernels/krylov.hpp"

#include <cmath>

#include "core/error.hpp"
#include "kernels/messages.hpp"

namespace zelk::kernels {

namespace {

double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

double norm(std::span<const double> a) { return std::sqrt(dot(a, a)); }

}  // namespace

KrylovResult preconditioned_gmres(const LinearOperator& a, const LinearOperator& m_inverse, std::span<const double> b,
                                  double tolerance, std::size_t max_dimensions) {
    const std::size_t n = b.size();
    KrylovResult out;
    out.x.assign(n, 0.0);
    const double beta = norm(b);
    if (!(beta > 0.0) || max_dimensions == 0) return out;

    // V: the orthonormal basis of A M^-1 K; Z: M^-1 of each basis vector, of
    // which x is made. H is kept in its rotated (triangular) form.
    std::vector<KrylovVector> v{KrylovVector(b.begin(), b.end())};
    for (double& e : v[0]) e /= beta;
    std::vector<KrylovVector> z;
    std::vector<std::vector<double>> h;  // h[j]: column j, rows 0 .. j+1
    std::vector<double> cs, sn;
    std::vector<double> g{beta};
    double residual = beta;
    for (std::size_t j = 0; j < max_dimensions; ++j) {
        z.push_back(m_inverse(v[j]));
        if (z.back().size() != n) throw InternalError(messages::kPreconditionerSize);
        KrylovVector w = a(z.back());
        if (w.size() != n) throw InternalError(messages::kOperatorSize);
        // Modified Gram-Schmidt against the basis.
        std::vector<double> column(j + 2, 0.0);
        for (std::size_t i = 0; i <= j; ++i) {
            column[i] = dot(w, v[i]);
            for (std::size_t k = 0; k < n; ++k) w[k] -= column[i] * v[i][k];
        }
        column[j + 1] = norm(w);
        // The rotations so far, then the one that zeroes the new subdiagonal.
        for (std::size_t i = 0; i < j; ++i) {
            const double t = cs[i] * column[i] + sn[i] * column[i + 1];
            column[i + 1] = -sn[i] * column[i] + cs[i] * column[i + 1];
            column[i] = t;
        }
        const double r = std::hypot(column[j], column[j + 1]);
        if (!(r > 0.0) || !std::isfinite(r)) break;  // nothing new in the space: x stays as it is
        cs.push_back(column[j] / r);
        sn.push_back(column[j + 1] / r);
        const double lucky = column[j + 1];
        column[j] = r;
        column[j + 1] = 0.0;
        h.push_back(std::move(column));
        g.push_back(-sn[j] * g[j]);
        g[j] = cs[j] * g[j];
        residual = std::fabs(g[j + 1]);
        out.dimensions = j + 1;
        if (residual <= tolerance * beta || !(lucky > 0.0)) break;
        for (double& e : w) e /= lucky;
        v.push_back(std::move(w));
    }
    // y from the triangular system, x = Z y.
    const std::size_t k = out.dimensions;
    std::vector<double> y(k, 0.0);
    for (std::size_t i = k; i-- > 0;) {
        double s = g[i];
        for (std::size_t c = i + 1; c < k; ++c) s -= h[c][i] * y[c];
        y[i] = s / h[i][i];
    }
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t e = 0; e < n; ++e) out.x[e] += y[c] * z[c][e];
    out.relative_residual = residual / beta;
    return out;
}

}  // namespace zelk::kernels
