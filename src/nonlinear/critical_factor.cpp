#include "nonlinear/critical_factor.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/error.hpp"
#include "core/memory.hpp"

namespace zelk::nonlinear {

CriticalFactor::CriticalFactor(const kernels::CscMatrix& k, std::span<const std::size_t> held,
                               const kernels::DofGroups* groups) {
    try {
        k_ = std::make_unique<kernels::FreeDofStiffness>(kernels::factorise_free_stiffness(k, held, groups));
    } catch (const Error&) {
        k_.reset();
    }
}

std::optional<CriticalMode> CriticalFactor::lowest_positive(kernels::CscMatrix k_g, std::span<const double> start,
                                                            std::size_t widest) const {
    if (!usable() || none_in_widest_) return std::nullopt;
    // The eigen solve's blocks are mapped afresh on top of what the state's
    // solve left free in the heaps: that goes back first (1.8 MiB of the
    // braced-core tower's limit searches).
    release_freed_memory();
    kernels::CscMatrix b = std::move(k_g);
    for (double& v : b.values) v = -v;
    kernels::DenseMatrix guess;
    if (start.size() == b.nrows) {
        guess = kernels::DenseMatrix(start.size(), 1);
        std::copy(start.begin(), start.end(), guess.data.begin());
    }
    // States measured on one factor are alike: the window that held a
    // positive one, or was found all negative at its widest, before.
    for (std::size_t window = window_;; window *= 4) {
        window_ = window;
        kernels::EigenSolution solution;
        try {
            solution = kernels::solve_generalized_eigen(*k_, b,
                                                        {.mode_count = window,
                                                         .tolerance = kCriticalTolerance,
                                                         .iteration_limit = kCriticalIterations,
                                                         .start = guess.ncols > 0 ? &guess : nullptr});
        } catch (const Error&) {
            return std::nullopt;
        }
        // A shifted K is no measure of this K.
        if (solution.shift != 0.0) return std::nullopt;
        for (kernels::EigenPair& pair : solution.pairs)
            if (pair.eigenvalue > 0.0 && std::isfinite(pair.eigenvalue)) {
                kernels::DenseMatrix x(pair.mode_vector.size(), 1);
                x.data = pair.mode_vector;
                const kernels::DenseMatrix bx = kernels::sparse_mul_dense(b, x);
                double metric = 0.0;
                for (std::size_t i = 0; i < bx.data.size(); ++i) metric += x.data[i] * bx.data[i];
                return CriticalMode{pair.eigenvalue, std::move(pair.mode_vector), metric};
            }
        if (solution.pairs.size() < window) return std::nullopt;
        if (window >= widest) {
            none_in_widest_ = true;
            return std::nullopt;
        }
    }
}

std::optional<std::vector<double>> CriticalFactor::solve(std::span<const double> f) const {
    if (!usable() || f.size() != k_->free_index.size()) return std::nullopt;
    kernels::DenseMatrix b(k_->free_dofs.size(), 1);
    for (std::size_t i = 0; i < k_->free_dofs.size(); ++i) b.data[i] = f[k_->free_dofs[i]];
    const std::optional<kernels::DenseMatrix> x = k_->solver.solve(b);
    if (!x) return std::nullopt;
    std::vector<double> u(f.size(), 0.0);
    for (std::size_t i = 0; i < k_->free_dofs.size(); ++i) u[k_->free_dofs[i]] = x->data[i];
    for (const double v : u)
        if (!std::isfinite(v)) return std::nullopt;
    return u;
}

}  // namespace zelk::nonlinear
