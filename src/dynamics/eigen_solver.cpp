/*
 * Finds the pairs of K x = lambda B x whose shifted values are smallest in magnitude, by subspace
 * iteration. solve_generalized_eigen strips the constrained DOFs, factorises K, or S = K + sigma B
 * when K is not positive definite, and hands the pencil to subspace_iteration. Each pass there
 * solves with S, orthonormalises the block, and takes a Rayleigh-Ritz step whose vectors start the
 * next pass. The shift is then taken off the values and the vectors are spread back over the full
 * DOF list. The start block is generated from a fixed seed, so it is the same in every run.
 */
#include "dynamics/eigen_solver.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <utility>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"

namespace zelk::dynamics {

using logging::format;

namespace {

constexpr const char* kEmptySystem = "Eigen solve: empty system (no DOFs).";
constexpr const char* kAllConstrained = "Eigen solve: every DOF is constrained.";
constexpr const char* kZeroB =
    "Eigen solve: the B matrix (mass or geometric stiffness) is zero on all free DOFs — nothing to vibrate / buckle.";
constexpr const char* kNoShift =
    "Eigen solve: the stiffness matrix is not positive-definite on the free DOFs and a spectral shift could not be "
    "formed. Is the structure adequately supported (no rigid-body mechanism)?";
constexpr const char* kShiftNotDefinite =
    "Eigen solve: the stiffness matrix is not positive-definite on the free DOFs even after a spectral shift — check "
    "for a genuine mechanism or a zero-stiffness DOF.";
constexpr const char* kCollapsed =
    "Eigen solve: the iterated subspace collapsed (B has no excitable modes on the free DOFs).";
constexpr const char* kReducedNotDefinite = "Eigen solve: reduced K* lost positive-definiteness.";
constexpr const char* kTriangularSingular = "Eigen solve: triangular solve failed (L singular).";
constexpr const char* kBlockTooLarge =
    "Eigen solve: the iteration block for {} modes ({} free DOFs x {} columns, {} MB with its working copies) does "
    "not fit in the {} MB of memory of this machine; ask for fewer modes.";

// The start block's generator: a 64-bit linear congruential generator with
// Knuth's MMIX constants; 53 bits of each state make one value.
constexpr std::uint64_t kLcgMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kLcgIncrement = 1442695040888963407ULL;
constexpr std::uint64_t kLcgSeed = 0x9E3779B97F4A7C15ULL;
// 64 - 11 = 53 bits remain, as many as the significand of a double holds, so the conversion is
// exact.
constexpr int kLcgDropBits = 11;
constexpr double kTwoToMinus53 = 1.0 / 9007199254740992.0;

// Blocks of free DOFs x block width alive at once in an iteration: the block,
// B X, the solved block, S X and B X of the accepted block, the next block.
constexpr std::size_t kIterationBlocks = 6;
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

using MatrixMap = Eigen::Map<Eigen::MatrixXd>;
using ConstMatrixMap = Eigen::Map<const Eigen::MatrixXd>;

// Maps the column-major data in place without a copy. The map borrows the storage, so m has to
// outlive it and keep its size.
ConstMatrixMap view(const DenseMatrix& m) {
    return ConstMatrixMap(m.data.data(), static_cast<Eigen::Index>(m.nrows), static_cast<Eigen::Index>(m.ncols));
}

// The machine's physical memory in bytes; 0 when the system does not say.
double physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0.0;
    return static_cast<double>(pages) * static_cast<double>(page_size);
}

// Multiplies in double, so the size can be reported even where it would overflow an integer. For
// 1,000,000 free DOFs and 20 columns, 6 blocks of 8-byte values come to about 916 MB.
[[noreturn]] void refuse_block(std::size_t modes, std::size_t nf, std::size_t width) {
    const double need = static_cast<double>(kIterationBlocks) * static_cast<double>(nf) *
                        static_cast<double>(width) * static_cast<double>(sizeof(double));
    throw Error(format(kBlockTooLarge, modes, nf, width, fixed_f64_text(need / kBytesPerMegabyte, 0),
                       fixed_f64_text(physical_memory_bytes() / kBytesPerMegabyte, 0)));
}

// Refuses a block whose working set cannot fit in the machine's memory, before
// anything of that size is allocated.
void check_block_fits(std::size_t modes, std::size_t nf, std::size_t width) {
    const double need = static_cast<double>(kIterationBlocks) * static_cast<double>(nf) *
                        static_cast<double>(width) * static_cast<double>(sizeof(double));
    const double have = physical_memory_bytes();
    // Divides the limit instead of multiplying the sizes, since the product itself could wrap
    // round and look small.
    const bool overflows = width != 0 && nf > std::numeric_limits<std::size_t>::max() / width / kIterationBlocks /
                                                 sizeof(double);
    // An unknown memory size (0) refuses nothing but an overflow. The comparison is with all the
    // memory of the machine, not with what is free, so an allocation can still fail later;
    // subspace_iteration catches that.
    if (overflows || (have > 0.0 && need > have)) refuse_block(modes, nf, width);
}

// One pass of modified Gram-Schmidt over the columns of `z`, in order: a
// column that is exactly zero, or keeps no more than kColumnDropRatio of its
// norm after the projections (NaN included), is dropped. The accepted
// columns, normalised, in order of acceptance.
DenseMatrix orthonormalise(const DenseMatrix& z) {
    const auto n = static_cast<Eigen::Index>(z.nrows);
    const ConstMatrixMap zin = view(z);
    Eigen::MatrixXd accepted(n, zin.cols());
    Eigen::Index m = 0;
    Eigen::VectorXd column(n);
    for (Eigen::Index j = 0; j < zin.cols(); ++j) {
        column = zin.col(j);
        // Taken before the projections: the drop test below compares what is left of the column
        // with its original length.
        const double rho = column.squaredNorm();
        if (rho == 0.0) continue;
        // Each projection works on the column as the previous one left it, which loses less
        // orthogonality to rounding than projecting the original column every time.
        for (Eigen::Index a = 0; a < m; ++a) column -= accepted.col(a).dot(column) * accepted.col(a);
        const double nu = column.norm();
        if (!(nu > std::sqrt(rho) * kColumnDropRatio)) continue;
        accepted.col(m++) = column / nu;
    }
    // The result can be narrower than z, down to no columns at all, so callers take the width from
    // it and not from their input.
    DenseMatrix out(z.nrows, static_cast<std::size_t>(m));
    MatrixMap(out.data.data(), n, m) = accepted.leftCols(m);
    return out;
}

// X^T Y for two blocks of the same height, one job per column of the result
// (products of the block size with the whole height run on the pool; each
// column is the same sequential product, whatever the thread count).
Eigen::MatrixXd transpose_product(const DenseMatrix& x, const DenseMatrix& y) {
    const ConstMatrixMap xm = view(x);
    const ConstMatrixMap ym = view(y);
    Eigen::MatrixXd out(xm.cols(), ym.cols());
    tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, ym.cols()), [&](const tbb::blocked_range<Eigen::Index>& r) {
        // Each job writes its own columns of the result, so no lock is needed; noalias holds
        // because the result shares no memory with x or y.
        for (Eigen::Index j = r.begin(); j != r.end(); ++j) out.col(j).noalias() = xm.transpose() * ym.col(j);
    });
    return out;
}

// X C for a tall block X and a small square C, one job per column.
DenseMatrix block_times_small(const DenseMatrix& x, const Eigen::MatrixXd& c) {
    const ConstMatrixMap xm = view(x);
    DenseMatrix out(x.nrows, static_cast<std::size_t>(c.cols()));
    MatrixMap om(out.data.data(), xm.rows(), c.cols());
    tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, c.cols()), [&](const tbb::blocked_range<Eigen::Index>& r) {
        for (Eigen::Index j = r.begin(); j != r.end(); ++j) om.col(j).noalias() = xm * c.col(j);
    });
    return out;
}

// The columns of vectors are coefficients on the orthonormal block, not DOF vectors;
// block_times_small turns them into those.
struct RitzStep {
    std::vector<double> values;  // mu, sorted by |mu|, infinite ones last
    Eigen::MatrixXd vectors;     // reduced vectors in the same order
};

// The Rayleigh-Ritz step on the projected pencil: B* z = theta K* z with
// K* = L L^T, turned into the standard form C = L^-1 B* L^-T, symmetrised;
// mu = 1 / theta, infinite for |theta| <= 2^-52; reduced vectors L^-T z, so
// that y^T K* y = 1. Sorted (stably) by |mu|.
RitzStep rayleigh_ritz(const Eigen::MatrixXd& k_star, const Eigen::MatrixXd& b_star) {
    const Eigen::Index m = k_star.rows();
    const Eigen::LLT<Eigen::MatrixXd> llt(k_star);
    if (llt.info() != Eigen::Success) throw Error(kReducedNotDefinite);
    const Eigen::MatrixXd l = llt.matrixL();
    for (Eigen::Index i = 0; i < m; ++i)
        if (l(i, i) == 0.0) throw Error(kTriangularSingular);
    const auto lower = l.triangularView<Eigen::Lower>();
    // Two solves give L^-1 B* L^-T without forming an inverse: W = L^-1 B*, then L^-1 W^T, which
    // is C because B* is symmetric up to rounding. The average with the transpose removes that
    // rounding, since the eigen solver reads one triangle only.
    const Eigen::MatrixXd w = lower.solve(b_star);
    const Eigen::MatrixXd v = lower.solve(w.transpose());
    const Eigen::MatrixXd c = (v + v.transpose()) * 0.5;
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(c);
    if (eig.info() != Eigen::Success) throw Error(kReducedNotDefinite);
    const Eigen::MatrixXd y = l.transpose().triangularView<Eigen::Upper>().solve(eig.eigenvectors());

    std::vector<double> mu(static_cast<std::size_t>(m));
    std::vector<double> key(static_cast<std::size_t>(m));
    for (Eigen::Index k = 0; k < m; ++k) {
        const double theta = eig.eigenvalues()(k);
        // A theta near zero is a direction in which B does next to nothing. NaN fails the
        // comparison too and counts as infinite, so no key is NaN and the sort below has a valid
        // ordering.
        const bool finite = std::fabs(theta) > kRitzValueFloor;
        mu[k] = finite ? 1.0 / theta : std::numeric_limits<double>::infinity();
        key[k] = finite ? std::fabs(mu[k]) : std::numeric_limits<double>::infinity();
    }
    std::vector<std::size_t> order(static_cast<std::size_t>(m));
    std::iota(order.begin(), order.end(), 0);
    // Theta values 0.25, -0.5 and 1e-17 give mu = 4, -2 and infinity, and the order -2, 4,
    // infinity.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });

    RitzStep step;
    step.values.reserve(order.size());
    step.vectors.resize(m, m);
    for (std::size_t k = 0; k < order.size(); ++k) {
        step.values.push_back(mu[order[k]]);
        step.vectors.col(static_cast<Eigen::Index>(k)) = y.col(static_cast<Eigen::Index>(order[k]));
    }
    return step;
}

// Relative to the new value above 1 and absolute below it: with a tolerance of 1e-6, a value of
// 500 may move by 5e-4 and one of 0.01 by 1e-6. An infinite earlier value never passes against a
// finite new one.
bool within_tolerance(double now, double before, double tolerance) {
    return std::fabs(now - before) <= tolerance * std::max(std::fabs(now), 1.0);
}

// The trace; a diagonal entry that is not stored counts as 0.
double stored_diagonal_sum(const CscMatrix& a) {
    double sum = 0.0;
    for (std::size_t c = 0; c < a.ncols; ++c)
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p)
            if (a.row_idx[p] == c) sum += a.values[p];
    return sum;
}

}  // namespace

// Takes over both matrices and the solver. The solver has to hold the factors of this very s: only
// the kind of the factorisation is checked here, not which matrix it came from.
SparseShiftedPencil::SparseShiftedPencil(CscMatrix s, CscMatrix b, assembly::SparseSolver factorised_s)
    : s_(std::move(s)), b_(std::move(b)), solver_(std::move(factorised_s)) {
    if (solver_.factor_kind() != assembly::FactorKind::Cholesky)
        throw InternalError("SparseShiftedPencil: S is not factorised by Cholesky");
}

DenseMatrix eigen_start_block(std::size_t rows, std::size_t cols) {
    DenseMatrix x(rows, cols);
    std::uint64_t state = kLcgSeed;
    for (double& v : x.data) {
        // Unsigned overflow wraps modulo 2^64, which is the modulus the generator needs.
        state = state * kLcgMultiplier + kLcgIncrement;
        // The shifted state times 2^-53 lies in [0, 1), so the entries lie in [-0.5, 0.5) and have
        // both signs.
        v = static_cast<double>(state >> kLcgDropBits) * kTwoToMinus53 - 0.5;
    }
    return x;
}

RitzPairs subspace_iteration(const ShiftedPencil& pencil, std::size_t mode_count, double tolerance,
                             std::uint32_t iteration_limit) {
    const std::size_t nf = pencil.dimension();
    const std::size_t p = std::min(mode_count, nf);
    if (p == 0) throw InternalError("subspace_iteration: no pairs wanted or no DOFs");
    // The block is wider than the p pairs wanted, because the spare columns speed up the
    // convergence of the last ones: p = 3 gives 11 columns, p = 10 gives 20, and never more than
    // there are free DOFs.
    const std::size_t q = std::min(nf, std::max(2 * p, p + 8));
    check_block_fits(mode_count, nf, q);

    RitzPairs result;
    result.requested = p;
    try {
        DenseMatrix x = eigen_start_block(nf, q);
        std::vector<double> previous(p, std::numeric_limits<double>::infinity());
        // A limit of 0 still runs one pass, so the result has values and vectors.
        const std::uint32_t limit = std::max<std::uint32_t>(1, iteration_limit);
        for (std::uint32_t it = 0; it < limit; ++it) {
            // Inverse iteration: solving S Z = B X scales each eigenvector's part by 1 / mu, so
            // the parts with the smallest |mu| grow against the rest.
            const DenseMatrix z = pencil.solve(pencil.multiply_b(x));
            const DenseMatrix accepted = orthonormalise(z);
            if (accepted.ncols == 0) throw Error(kCollapsed);
            // With the block orthonormal, S and B are projected onto its span; the small pencil of
            // these two matrices holds the best approximations the span can give.
            const Eigen::MatrixXd k_star = transpose_product(accepted, pencil.multiply_s(accepted));
            const Eigen::MatrixXd b_star = transpose_product(accepted, pencil.multiply_b(accepted));
            RitzStep step = rayleigh_ritz(k_star, b_star);
            // The new columns satisfy X^T S X = I. Columns dropped as dependent are not replaced,
            // so the block can become narrower from pass to pass but never wider.
            x = block_times_small(accepted, step.vectors);

            // Pairs without a finite value sort last and are never kept: a
            // column that survived only by rounding is no mode.
            const auto finite = static_cast<std::size_t>(
                std::count_if(step.values.begin(), step.values.end(), [](double v) { return std::isfinite(v); }));
            const std::size_t r = std::min(finite, p);
            if (r == 0) throw Error(kCollapsed);
            std::vector<double> now(step.values.begin(), step.values.begin() + static_cast<std::ptrdiff_t>(r));

            result.iterations = it + 1;
            // Every pair counts as moving until there is something to compare with: in the first
            // pass, and in a pass that finds another number of finite pairs than the one before.
            std::size_t moving = r;
            if (it >= 1 && previous.size() == r) {
                moving = 0;
                for (std::size_t k = 0; k < r; ++k)
                    if (!within_tolerance(now[k], previous[k], tolerance)) ++moving;
            }
            result.values = now;
            result.unconverged = moving;
            result.converged = it >= 1 && previous.size() == r && moving == 0;
            if (result.converged || it + 1 == limit) {
                // The vectors are copied out once, in the last pass. Storage is by columns and the
                // columns are sorted by |mu|, so the first nf * r numbers are the r pairs kept.
                result.vectors = DenseMatrix(nf, r);
                std::copy_n(x.data.begin(), nf * r, result.vectors.data.begin());
                break;
            }
            previous = std::move(now);
        }
    } catch (const std::bad_alloc&) {
        // An allocation that fails anywhere in the iteration ends in the same message as the check
        // made beforehand.
        refuse_block(mode_count, nf, q);
    }
    return result;
}

// Renumbers the entries whose row and column are both free. free_index gives the new number of
// each old DOF, and an index beyond its end counts as not free.
CscMatrix restrict_to_free_dofs(const CscMatrix& a, std::span<const std::size_t> free_index, std::size_t nf) {
    assembly::SparseAssembler assembler(nf, a.nnz());
    for (std::size_t c = 0; c < a.ncols && c < free_index.size(); ++c) {
        const std::size_t fc = free_index[c];
        if (fc == kNotFree) continue;
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) {
            const std::size_t r = a.row_idx[p];
            if (r >= free_index.size() || free_index[r] == kNotFree) continue;
            if (a.values[p] == 0.0) continue;  // NaN is kept
            assembler.push(free_index[r], fc, a.values[p]);
        }
    }
    return assembly::build_csc(assembler);
}

// Forms K + sigma B by pushing both sets of entries into one assembler, and relies on build_csc to
// add up those that fall on the same position.
CscMatrix shifted_stiffness(const CscMatrix& kf, const CscMatrix& bf, double sigma) {
    assembly::SparseAssembler assembler(kf.nrows, kf.nnz() + bf.nnz());
    const auto push_scaled = [&](const CscMatrix& a, double factor) {
        for (std::size_t c = 0; c < a.ncols; ++c)
            for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) {
                const double v = a.values[p] * factor;
                if (v != 0.0) assembler.push(a.row_idx[p], c, v);
            }
    };
    push_scaled(kf, 1.0);
    push_scaled(bf, sigma);
    return assembly::build_csc(assembler);
}

EigenSolution solve_generalized_eigen(const CscMatrix& k, const CscMatrix& b, std::span<const std::size_t> constrained,
                                      std::size_t mode_count, double tolerance, std::uint32_t iteration_limit) {
    const std::size_t n = k.nrows;
    if (n == 0) throw Error(kEmptySystem);
    EigenSolution solution;
    if (mode_count == 0) return solution;

    std::vector<std::size_t> free_index(n, 0);
    // Indices out of range are ignored, and a DOF listed twice is marked twice to the same effect.
    for (const std::size_t d : constrained)
        if (d < n) free_index[d] = kNotFree;
    std::vector<std::size_t> free_dofs;
    for (std::size_t i = 0; i < n; ++i)
        if (free_index[i] != kNotFree) {
            // The two lists are inverse to each other: with 3 DOFs and DOF 0 constrained,
            // free_dofs is {1, 2}, DOF 1 gets the number 0 and DOF 2 the number 1.
            free_index[i] = free_dofs.size();
            free_dofs.push_back(i);
        }
    const std::size_t nf = free_dofs.size();
    if (nf == 0) throw Error(kAllConstrained);

    CscMatrix kf = restrict_to_free_dofs(k, free_index, nf);
    CscMatrix bf = restrict_to_free_dofs(b, free_index, nf);
    if (bf.nnz() == 0) throw Error(kZeroB);

    // Refused before the factorisation, which for a large model costs more
    // than the answer is worth when the block cannot be held anyway.
    const std::size_t p = std::min(mode_count, nf);
    // The width has to follow the same formula as q in subspace_iteration, or this check judges
    // another block than the one that is allocated.
    check_block_fits(mode_count, nf, std::min(nf, std::max(2 * p, p + 8)));

    // Cholesky alone: a K (or S) that is not positive definite is no operator
    // for the iteration. The analyses' messages reach the caller as they are.
    double sigma = 0.0;
    assembly::SparseSolver solver({.fallback = assembly::CholeskyFallback::None});
    solver.analyse(kf);
    CscMatrix s;
    if (solver.factorise(kf) == assembly::FactorKind::Cholesky) {
        s = std::move(kf);
    } else {
        const double trace_k = stored_diagonal_sum(kf);
        const double trace_b = stored_diagonal_sum(bf);
        // The shift is a ratio of traces, so both have to be positive; the negated test also
        // refuses NaN.
        if (!(trace_k > 0.0 && trace_b > 0.0)) throw Error(kNoShift);
        // Scales B to the size of K before taking the fraction kShiftScale: traces of 2000 and 4
        // give sigma = 500 kShiftScale, whatever the units of the two matrices.
        sigma = (trace_k * kShiftScale) / trace_b;
        s = shifted_stiffness(kf, bf, sigma);
        // Frees the restricted K, which S now replaces, before the second factorisation needs
        // memory.
        kf = CscMatrix();
        // S can have entries where K has none, so the analysis made for the pattern of K does not
        // serve it.
        solver.analyse(s);
        if (solver.factorise(s) != assembly::FactorKind::Cholesky) throw Error(kShiftNotDefinite);
    }

    const SparseShiftedPencil pencil(std::move(s), std::move(bf), std::move(solver));
    RitzPairs ritz = subspace_iteration(pencil, mode_count, tolerance, iteration_limit);

    solution.shift = sigma;
    solution.requested = ritz.requested;
    solution.iterations = ritz.iterations;
    solution.converged = ritz.converged;
    solution.unconverged = ritz.unconverged;
    solution.pairs.reserve(ritz.values.size());
    for (std::size_t k = 0; k < ritz.values.size(); ++k) {
        EigenPair pair;
        // Constrained DOFs keep the 0 set here; the loop below fills in the free ones alone.
        pair.mode_vector.assign(n, 0.0);
        const double* column = ritz.vectors.data.data() + k * nf;
        for (std::size_t i = 0; i < nf; ++i) pair.mode_vector[free_dofs[i]] = column[i];
        // S x = mu B x with S = K + sigma B means K x = (mu - sigma) B x: mu = 12 with sigma = 5
        // gives the eigenvalue 7.
        pair.eigenvalue = ritz.values[k] - sigma;
        solution.pairs.push_back(std::move(pair));
    }
    // The iteration ordered the pairs by |mu|, while callers get them by signed eigenvalue:
    // without a shift, 3, -4, 5 becomes -4, 3, 5. This changes the order only, not which pairs
    // were chosen.
    std::stable_sort(solution.pairs.begin(), solution.pairs.end(),
                     [](const EigenPair& a, const EigenPair& b) { return a.eigenvalue < b.eigenvalue; });
    return solution;
}

// The two warnings are independent and can both appear. The second compares with asked and not
// with solution.requested, which is already cut to the number of free DOFs: 10 modes asked of 6
// free DOFs have to be reported even when all 6 are found.
std::vector<document::SolverMessage> eigen_solution_warnings(const EigenSolution& solution, std::size_t asked) {
    std::vector<document::SolverMessage> warnings;
    if (!solution.converged && solution.unconverged > 0)
        warnings.push_back(
            {"eigen_not_converged",
             format("{} of {} eigenpairs had not converged after {} iterations; they are the values of the last "
                    "iteration. Raise max_iterations or loosen the tolerance.",
                    solution.unconverged, solution.pairs.size(), solution.iterations)});
    if (solution.pairs.size() < asked)
        warnings.push_back({"eigen_fewer_modes",
                            format("{} modes were asked for and {} found: the free DOFs or the excitable part of the "
                                   "mass (or geometric stiffness) do not hold more.",
                                   asked, solution.pairs.size())});
    return warnings;
}

}  // namespace zelk::dynamics
