#include "kernels/block_krylov.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>

#include "core/cancel.hpp"
#include "core/progress.hpp"

namespace zelk::kernels {

using namespace eigen_blocks;

namespace {

// The Krylov iteration's blocks: kKrylovBlockColumns wide, or an eighth of
// the subspace block where that is wider (a cycle then takes about eight
// blocks), at most kWidePanelColumns.
constexpr std::size_t kKrylovBlockColumns = 8;
constexpr std::size_t kKrylovBlocksPerCycle = 8;

}  // namespace

std::size_t krylov_block_width(std::size_t q) {
    return std::min(q, std::min(kWidePanelColumns,
                                std::max(kKrylovBlockColumns, (q + kKrylovBlocksPerCycle - 1) / kKrylovBlocksPerCycle)));
}

// Columns of free-DOF length the Krylov iteration holds at once: the basis
// and B times it (q + max(q, 8 blocks) columns each), the Ritz vectors of a
// restart and B times them (q each), and the seven blocks of a step
// (`KrylovBlocks`) with a product's transposed copy.
constexpr std::size_t kKrylovStepBlocks = 8;
std::size_t krylov_columns(std::size_t q, std::size_t b) {
    return 2 * (q + std::max(q, kKrylovBlocksPerCycle * b)) + 2 * q + kKrylovStepBlocks * b;
}

namespace {

// The tall blocks of one Krylov step, kept from one step to the next: a
// block of a megabyte or more is mapped afresh, page by page, each time it is
// allocated, which cost the loop as much as a fifth of its time. Each step
// overwrites what it reads of them.
struct KrylovBlocks {
    DenseMatrix w;        // the new directions as they are made, solved in place
    DenseMatrix kw;       // S times them
    DenseMatrix along;    // their part along the basis
    DenseMatrix once;     // after one Cholesky QR pass
    DenseMatrix k_once;   // S times those
    DenseMatrix vectors;  // the new block, S-orthonormal
    DenseMatrix b_vectors;
    DenseMatrix y;        // the Ritz vectors of a restart
    DenseMatrix by;
};

// The columns of W = S^-1 (B V) (in `blocks.w`) off the basis in the metric
// of S (block classical Gram-Schmidt, twice), then orthonormalised among
// themselves by Cholesky QR twice in that metric, with S W carried along (no
// product with S), or, where a column is nearly dependent, column by column
// (modified Gram-Schmidt, twice per column): the block of new directions in
// `blocks.vectors`, S-orthonormal and S-orthogonal to the basis. Returned:
// the S-Gram matrix of the block as it stood after its projection off the
// basis, before it was normalised. `kw_of_solve` is S W (= B V) as the solve
// gave it (not one of `blocks`). A column that keeps no more than
// kColumnDropRatio of its S-norm before the projections (NaN included) is
// dropped. `known`, where given, is V^T S W of the first projection as the
// caller already holds it: for W = S^-1 B V_last that is V^T B V_last, the
// columns of the projected matrix H of the basis' last block (one product
// of the whole basis fewer per step).
Eigen::MatrixXd new_directions(const ShiftedPencil& pencil, const ConstMatrixMap& basis, KrylovBlocks& blocks,
                               const ConstMatrixMap& kw_of_solve, const Eigen::MatrixXd* known = nullptr) {
    DenseMatrix& w = blocks.w;
    DenseMatrix& kw = blocks.kw;
    const auto c = static_cast<Eigen::Index>(w.ncols);
    const auto nf = static_cast<Eigen::Index>(w.nrows);
    Eigen::VectorXd start_norms(c);
    {
        const ConstMatrixMap wm = view(w);
        for (Eigen::Index j = 0; j < c; ++j)
            start_norms(j) = std::sqrt(std::fabs(wm.col(j).dot(kw_of_solve.col(j))));
    }
    const bool projected = basis.cols() > 0;
    if (!projected || known == nullptr) {
        reshape(kw, static_cast<std::size_t>(nf), static_cast<std::size_t>(c));
        MatrixMap(kw.data.data(), nf, c) = kw_of_solve;
    }
    if (projected)
        for (int pass = 0; pass < 2; ++pass) {
            const Eigen::MatrixXd coefficients =
                pass == 0 && known != nullptr ? *known : transpose_product(basis, view(kw));
            block_times_small_into(basis, coefficients, blocks.along);
            MatrixMap(w.data.data(), nf, c) -= view(blocks.along);
            pencil.multiply_s_into(w, kw);
        }
    Eigen::MatrixXd gram = symmetric_gram(w, kw);

    // Cholesky QR in the metric of S, twice, with S W carried along (no
    // product with S); columns close to dependent go column by column.
    const Eigen::MatrixXd t_once = cholesky_qr_factor(gram, start_norms);
    if (t_once.size() > 0) {
        block_times_small_into(view(w), t_once, blocks.once);
        block_times_small_into(view(kw), t_once, blocks.k_once);
        const Eigen::MatrixXd t_twice =
            cholesky_qr_factor(symmetric_gram(blocks.once, blocks.k_once), Eigen::VectorXd::Ones(c));
        if (t_twice.size() > 0) {
            block_times_small_into(view(blocks.once), t_twice, blocks.vectors);
            return gram;
        }
    }
    blocks.vectors = gram_schmidt(w, 2, &pencil, &start_norms);
    return gram;
}

// The Ritz pairs of the projected matrix H: its eigenvalues theta with
// their vectors s (s^T s = 1), and mu and the order of `ritz_order`.
struct KrylovRitz : RitzOrder {
    Eigen::VectorXd theta;
    Eigen::MatrixXd s;
};

KrylovRitz krylov_ritz(const Eigen::MatrixXd& h) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig((h + h.transpose()) * 0.5);
    if (eig.info() != Eigen::Success) throw PencilBreakdown(PencilBreakdown::Kind::ReducedNotDefinite);
    return {ritz_order(eig.eigenvalues()), eig.eigenvalues(), eig.eigenvectors()};
}

// The reduced vectors of the first `count` pairs in `ritz`'s order.
Eigen::MatrixXd leading_vectors(const KrylovRitz& ritz, std::size_t count) {
    Eigen::MatrixXd out(ritz.s.rows(), static_cast<Eigen::Index>(count));
    for (std::size_t k = 0; k < count; ++k) out.col(static_cast<Eigen::Index>(k)) = ritz.s.col(ritz.order[k]);
    return out;
}

}  // namespace

bool krylov_suits(std::size_t p, std::size_t nf) {
    const std::size_t q = iteration_block_width(p, nf);
    return nf >= kKrylovMinFreeDofs && (q <= kKrylovMaxBlockWidth || kKrylovWideBlockShare * q <= nf) && 2 * q <= nf;
}

namespace {

// Whether one of the first `count` values in `ritz`'s order is held by at
// least `width` Ritz values within kRepeatedShare x max(tolerance, 1e-6)
// of it (relative): the eigenvalue may be repeated more often than the
// Krylov block has columns, and copies the block could not reach be missing.
constexpr double kRepeatedShare = 4.0;
constexpr double kRepeatedFloor = 1e-6;
bool fills_the_block(const KrylovRitz& ritz, std::size_t count, std::size_t width, double tolerance) {
    const double share = kRepeatedShare * std::max(tolerance, kRepeatedFloor);
    for (std::size_t k = 0; k < count; ++k) {
        const double mu = ritz.mu[static_cast<std::size_t>(ritz.order[k])];
        const auto near = static_cast<std::size_t>(std::count_if(ritz.mu.begin(), ritz.mu.end(), [&](double other) {
            return std::fabs(other - mu) <= share * std::fabs(mu);
        }));
        if (near >= width) return true;
    }
    return false;
}

}  // namespace

std::optional<RitzPairs> block_krylov_iteration(const ShiftedPencil& pencil, std::size_t mode_count,
                                                double tolerance, std::uint32_t iteration_limit,
                                                const DenseMatrix* start, const KrylovLook* look,
                                                const KrylovCoarseStop* coarse) {
    const std::size_t nf = pencil.dimension();
    const std::size_t p = std::min(mode_count, nf);
    if (p == 0) throw InternalError("block_krylov_iteration: no pairs wanted or no DOFs");
    const std::size_t q = iteration_block_width(p, nf);
    const std::size_t b = krylov_block_width(q);
    const std::size_t kept_at_restart = q;
    const std::size_t basis_limit = std::min(nf, q + std::max(q, kKrylovBlocksPerCycle * b));
    check_block_fits(mode_count, nf, q, krylov_columns(q, b));
    const auto rows = static_cast<Eigen::Index>(nf);

    RitzPairs result;
    result.requested = p;
    result.measure = EigenMeasure::Residual;
    result.tolerance = eigen_tolerance(tolerance);
    const double tol = result.tolerance;
    const double coarse_tol = coarse != nullptr ? eigen_tolerance(coarse->tolerance) : tol;
    ProgressWatch progress(kEigenStallRestarts, kEigenProgressShare);
    try {
        // The basis V (S-orthonormal), B V, and H = V^T B V: the pencil
        // projected onto V, whose eigenvalues theta are the Ritz values 1 / mu.
        Eigen::MatrixXd basis(rows, static_cast<Eigen::Index>(basis_limit));
        Eigen::MatrixXd b_basis(rows, static_cast<Eigen::Index>(basis_limit));
        Eigen::MatrixXd h = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(basis_limit),
                                                  static_cast<Eigen::Index>(basis_limit));
        Eigen::Index m = 0;     // columns of the basis
        Eigen::Index last = 0;  // columns of its last block
        const auto basis_view = [&](Eigen::Index cols) { return ConstMatrixMap(basis.data(), rows, cols); };
        KrylovBlocks blocks;
        // Appends the new directions of `blocks`.
        const auto append = [&] {
            const DenseMatrix& directions = blocks.vectors;
            const auto a = static_cast<Eigen::Index>(directions.ncols);
            pencil.multiply_b_into(directions, blocks.b_vectors);
            const DenseMatrix& bd = blocks.b_vectors;
            basis.middleCols(m, a) = view(directions);
            b_basis.middleCols(m, a) = view(bd);
            const Eigen::MatrixXd coupling = transpose_product(basis_view(m + a), view(bd));
            h.block(0, m, m + a, a) = coupling;
            h.block(m, 0, a, m) = coupling.topRows(m).transpose();
            h.block(m, m, a, a) = (coupling.bottomRows(a) + coupling.bottomRows(a).transpose()) * 0.5;
            m += a;
            last = a;
        };
        {
            const DenseMatrix bx = pencil.multiply_b(eigen_start_block(nf, b, start, q));
            blocks.w = bx;
            pencil.solve_in_place(blocks.w);
            new_directions(pencil, basis_view(0), blocks, view(bx));
            if (blocks.vectors.ncols == 0) throw PencilBreakdown(PencilBreakdown::Kind::Collapsed);
            append();
        }
        const std::uint32_t limit = std::max<std::uint32_t>(1, iteration_limit);
        std::uint32_t cycles = 0;
        for (;;) {
            cancellation_point();
            const KrylovRitz ritz = krylov_ritz(h.topLeftCorner(m, m));
            const auto finite = static_cast<std::size_t>(
                std::count_if(ritz.mu.begin(), ritz.mu.end(), [](double v) { return std::isfinite(v); }));
            const std::size_t r = std::min(finite, p);
            if (look != nullptr && static_cast<std::size_t>(m) >= look->columns) {
                std::vector<double> mu;
                for (std::size_t k = 0; k < r; ++k) mu.push_back(ritz.mu[static_cast<std::size_t>(ritz.order[k])]);
                const bool stop = r > 0 && look->stop(mu);
                look = nullptr;
                if (stop) {
                    result.looked = true;
                    result.iterations = cycles + 1;
                    result.reached = std::numeric_limits<double>::infinity();
                    result.unconverged = r;
                    result.values = std::move(mu);
                    result.vectors = block_times_small(basis_view(m), leading_vectors(ritz, r));
                    return result;
                }
            }

            // The next block, T V_last with T = S^-1 B: the Krylov relation
            // T V = V H + F E^T leaves every Ritz pair (theta, V s) the
            // residual F s_last, whose S-norm bounds theta's error.
            const ConstMatrixMap b_last(b_basis.data() + (m - last) * rows, rows, last);
            reshape(blocks.w, nf, static_cast<std::size_t>(last));
            MatrixMap(blocks.w.data.data(), rows, last) = b_last;
            pencil.solve_in_place(blocks.w);
            const Eigen::MatrixXd known = h.block(0, m - last, m, last);
            const Eigen::MatrixXd gram = new_directions(pencil, basis_view(m), blocks, b_last, &known);
            const std::size_t new_columns = blocks.vectors.ncols;
            std::size_t moving = 0, coarse_moving = 0;
            double reached = 0.0;
            for (std::size_t k = 0; k < r; ++k) {
                const Eigen::Index j = ritz.order[k];
                const Eigen::VectorXd tail = ritz.s.col(j).tail(last);
                const double residual = std::sqrt(std::max(0.0, tail.dot(gram * tail)));
                if (!(residual <= tol * std::fabs(ritz.theta(j)))) ++moving;
                if (!(residual <= coarse_tol * std::fabs(ritz.theta(j)))) ++coarse_moving;
                reached = worst_of(reached, residual / std::fabs(ritz.theta(j)));
            }
            const bool invariant = new_columns == 0;
            const bool enough_columns = r == p && static_cast<std::size_t>(m) >= std::min(q, nf);
            const bool converged = invariant || (moving == 0 && enough_columns);
            const bool full = static_cast<std::size_t>(m) + new_columns > basis_limit;
            // Watched at the restarts: within a cycle the residuals of pairs
            // the basis is still reaching rise and fall.
            const bool stalled = !converged && full && progress.stalled(reached);
            result.iterations = cycles + 1;
            // The wanted pairs as they stand.
            const auto take_pairs = [&](RitzPairs& out) {
                out.values.clear();
                for (std::size_t k = 0; k < r; ++k) out.values.push_back(ritz.mu[static_cast<std::size_t>(ritz.order[k])]);
                out.vectors = block_times_small(basis_view(m), leading_vectors(ritz, r));
            };
            if (coarse != nullptr && !converged && coarse_moving == 0 && enough_columns &&
                !fills_the_block(ritz, r, b, tol)) {
                RitzPairs rough = result;
                rough.converged = true;
                rough.coarse = true;
                rough.reached = reached;
                rough.tolerance = coarse_tol;
                take_pairs(rough);
                const bool enough = coarse->enough(rough);
                coarse = nullptr;
                if (enough) return rough;
            }
            if (converged || (full && (cycles + 1 >= limit || stalled))) {
                if (r == 0) throw PencilBreakdown(PencilBreakdown::Kind::Collapsed);
                if (!invariant && fills_the_block(ritz, r, b, tol)) return std::nullopt;
                result.converged = converged;
                result.stalled = stalled;
                result.reached = invariant ? 0.0 : reached;
                result.unconverged = converged ? 0 : moving;
                take_pairs(result);
                break;
            }
            if (full) {
                // Thick restart: the basis shrinks to the best Ritz vectors,
                // whose residuals all lie along the next block.
                ++cycles;
                const std::size_t kept = std::min(kept_at_restart, static_cast<std::size_t>(m));
                const Eigen::MatrixXd s = leading_vectors(ritz, kept);
                block_times_small_into(basis_view(m), s, blocks.y);
                block_times_small_into(ConstMatrixMap(b_basis.data(), rows, m), s, blocks.by);
                const auto k = static_cast<Eigen::Index>(kept);
                basis.leftCols(k) = view(blocks.y);
                b_basis.leftCols(k) = view(blocks.by);
                h.topLeftCorner(k, k).setZero();
                for (Eigen::Index i = 0; i < k; ++i) h(i, i) = ritz.theta(ritz.order[static_cast<std::size_t>(i)]);
                m = k;
            }
            append();
        }
    } catch (const std::bad_alloc&) {
        refuse_block(mode_count, nf, q, krylov_columns(q, b));
    }
    return result;
}

}  // namespace zelk::kernels
