// The sparse layer: triplet assembly, compressed-column matrices, the few
// sparse and dense operations the solvers share, and every sparse
// factorisation and solve of the engine.
//
// This header is the only door to the sparse direct solver: nothing else in
// the engine includes a sparse solver back end, so the back end can change
// here alone. Dense Eigen types appear only in `dense_view_to_vec`.
//
// Conventions:
// - Matrices built here store both triangles; row indices are strictly
//   ascending within a column. Explicit zeros are stored entries and belong
//   to the pattern.
// - A failed solve is `std::nullopt`; the caller words the message.
// - Messages of the symbolic analysis travel as `zelk::Error`.
// - Wrong shapes (a right-hand side of the wrong size, a DOF beyond the
//   right-hand side, an out-of-range triplet) are broken invariants and throw
//   `zelk::InternalError`.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Core>

namespace zelk::assembly {

// The one failure of `build_csc`; it ends the run as an internal failure.
inline constexpr const char* kCscBuildFailed = "SparseAssembler: failed to build CSC matrix from triplets";

struct Triplet {
    std::size_t row = 0;
    std::size_t col = 0;
    double value = 0.0;
};

// Collects (row, column, value) triplets of an n x n matrix. Pushing is a
// plain append: duplicates are summed and the order settled only by
// `build_csc`. Explicit zeros are kept and become stored entries.
struct SparseAssembler {
    std::vector<Triplet> triplets;
    std::size_t n = 0;

    SparseAssembler() = default;
    explicit SparseAssembler(std::size_t dimension, std::size_t reserve_triplets = 0) : n(dimension) {
        triplets.reserve(reserve_triplets);
    }
    void push(std::size_t row, std::size_t col, double value) { triplets.push_back({row, col, value}); }
};

// Compressed-column matrix. The entries of column j occupy positions
// col_ptr[j] .. col_ptr[j + 1] of row_idx and values.
struct CscMatrix {
    std::vector<std::size_t> col_ptr;  // ncols + 1 entries, col_ptr[0] == 0
    std::vector<std::size_t> row_idx;
    std::size_t nrows = 0;
    std::size_t ncols = 0;
    std::vector<double> values;

    std::size_t nnz() const { return row_idx.size(); }
    bool operator==(const CscMatrix&) const = default;
};

// True when both matrices have the same dimensions, column starts and row
// indices: the condition under which one symbolic factorisation serves both.
bool same_pattern(const CscMatrix& a, const CscMatrix& b);

// Column-major dense matrix: entry (i, j) is data[i + j * nrows]. A vector is
// a matrix with one column.
struct DenseMatrix {
    std::vector<double> data;
    std::size_t nrows = 0;
    std::size_t ncols = 0;

    DenseMatrix() = default;
    DenseMatrix(std::size_t rows, std::size_t cols) : data(rows * cols, 0.0), nrows(rows), ncols(cols) {}

    // Checked access; an index outside the matrix is an InternalError.
    double& at(std::size_t i, std::size_t j);
    double at(std::size_t i, std::size_t j) const;
    bool operator==(const DenseMatrix&) const = default;
};

using DiagonalPair = std::pair<std::size_t, double>;

// ---------------------------------------------------------------------------
// Sparse assembler and sparse matrix operations

// Sorts the triplets by (column, row) and sums duplicates in the order they
// were pushed, so the result repeats bit for bit. A triplet outside the
// matrix, a size overflow or exhausted memory throws InternalError with
// kCscBuildFailed.
CscMatrix build_csc(const SparseAssembler& assembler);

// A + B, rebuilt: exact zeros of either input leave the pattern (NaN stays).
CscMatrix add_sparse_matrices(const CscMatrix& a, const CscMatrix& b);

// A with each value added onto its diagonal, rebuilt: zero pairs are skipped,
// A's exact zeros leave the pattern, missing diagonal slots are created.
CscMatrix add_to_diagonal(const CscMatrix& a, std::span<const DiagonalPair> pairs);

// Adds every pair onto an existing diagonal slot, keeping the pattern (and so
// any symbolic factorisation of it). All or nothing: false, with A untouched,
// when any listed diagonal slot is not stored.
bool add_to_diagonal_in_place(CscMatrix& a, std::span<const DiagonalPair> pairs);

// A + B on A's pattern when every entry of B has a slot there (A's explicit
// zeros kept); otherwise, or when the dimensions differ, the general sum.
CscMatrix add_sparse_into_pattern(const CscMatrix& a, const CscMatrix& b);

// Largest |A_ii| over the stored diagonal entries; NaN is ignored; 0.0 when
// none is stored.
double max_abs_diagonal(const CscMatrix& a);

// Dense n x n matrix with every stored (r, c) written to (r, c) and (c, r);
// writes replace, so where both triangles are stored the upper one wins.
DenseMatrix sparse_to_dense_symmetric(const CscMatrix& a);

// A X, one job per column of X on the thread pool; each column is computed by
// the same sequential loop, so the result does not depend on the thread
// count. Entries of X that are exactly 0.0 are skipped. X needs at least
// A.ncols rows.
DenseMatrix sparse_mul_dense(const CscMatrix& a, const DenseMatrix& x);

// T^T A T (m x m) for a square A (n x n) and a dense T (n x m).
DenseMatrix sparse_congruence(const CscMatrix& a, const DenseMatrix& t);

// T^T A T (m x m) for a square A (n x n) and a sparse T (n x m), all sparse:
// for a T whose size grows with the model (the rigid-link transformation) a
// dense T or a dense result would not fit. Each column of the result is
// summed by one sequential loop, so it does not depend on the thread count.
// Stored entries are the structural ones (exact zeros of the sums included).
CscMatrix sparse_congruence(const CscMatrix& a, const CscMatrix& t);

// A^T X for a sparse A (n x m) and a dense X with n rows: the m x k result.
DenseMatrix sparse_transpose_mul_dense(const CscMatrix& a, const DenseMatrix& x);

// Copies a (possibly strided) column-major dense block into a DenseMatrix.
DenseMatrix dense_view_to_vec(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& view);

// ---------------------------------------------------------------------------
// Sparse factorisation and solves
//
// Cholesky reads only the upper triangle of K; the LU reads all of it.

namespace detail {
struct CholeskyStorage;  // the back end's factor object, defined with the solver
}

// The symbolic analysis (fill-reducing ordering, elimination tree, factor
// pattern) of one sparsity pattern. Shared read-only between solves and
// threads. It remembers the whole pattern it was made for (column starts and
// row indices): numeric factorisations check it and re-analyse a matrix whose
// pattern differs instead of reusing a factor structure that does not fit.
class SymbolicCholesky {
public:
    // Made by `symbolic_cholesky`; keeps a copy of K's pattern beside the
    // back end's analysis of it.
    SymbolicCholesky(const CscMatrix& k, std::unique_ptr<detail::CholeskyStorage> analysis);
    ~SymbolicCholesky();
    SymbolicCholesky(const SymbolicCholesky&) = delete;
    SymbolicCholesky& operator=(const SymbolicCholesky&) = delete;

    // True when `k` has exactly the pattern this analysis was made from.
    bool matches(const CscMatrix& k) const;
    std::size_t dimension() const { return n_; }
    std::size_t factor_nonzeros() const;  // non-zeros of L
    const detail::CholeskyStorage& storage() const { return *analysis_; }

private:
    std::size_t n_ = 0;
    std::vector<std::size_t> col_ptr_;
    std::vector<std::size_t> row_idx_;
    std::unique_ptr<detail::CholeskyStorage> analysis_;
};

using SymbolicCholeskyPtr = std::shared_ptr<const SymbolicCholesky>;

// A numeric Cholesky factor L L^T. `solve` is const and may run from several
// threads at once.
class CholeskyFactor {
public:
    CholeskyFactor(SymbolicCholeskyPtr symbolic, std::unique_ptr<detail::CholeskyStorage> factor);
    CholeskyFactor(CholeskyFactor&&) noexcept;
    CholeskyFactor& operator=(CholeskyFactor&&) noexcept;
    ~CholeskyFactor();

    // X with K X = B for a block of right-hand sides (B.nrows == n).
    DenseMatrix solve(const DenseMatrix& b) const;
    const SymbolicCholeskyPtr& symbolic() const { return symbolic_; }

private:
    SymbolicCholeskyPtr symbolic_;
    std::unique_ptr<detail::CholeskyStorage> factor_;
};

// A symbolic analysis with the storage of its numeric factor, refactored in
// place for each new set of values. Its analysis and storage are always
// replaced together. Belongs to one solve at a time.
class CholeskyCache {
public:
    CholeskyCache(SymbolicCholeskyPtr symbolic, std::unique_ptr<detail::CholeskyStorage> storage);
    CholeskyCache(CholeskyCache&&) noexcept;
    CholeskyCache& operator=(CholeskyCache&&) noexcept;
    ~CholeskyCache();

    const SymbolicCholeskyPtr& symbolic() const { return symbolic_; }
    bool has_factor() const { return factored_; }

private:
    friend std::optional<DenseMatrix> refactor_cached_cholesky_solve(CholeskyCache&, const CscMatrix&,
                                                                     const DenseMatrix&);
    friend DenseMatrix cholesky_factor_solve(const CholeskyCache&, const DenseMatrix&);

    SymbolicCholeskyPtr symbolic_;
    std::unique_ptr<detail::CholeskyStorage> storage_;
    bool factored_ = false;
};

// K + k_pen on the diagonal of each listed DOF, k_pen = 1e10 * max(1,
// max_abs_diagonal(K)); a repeated DOF is penalised again. Rebuilt through
// `add_to_diagonal`; an empty list gives a copy of K.
CscMatrix apply_penalty_constraints(const CscMatrix& k, std::span<const std::size_t> dofs);
// The same, and F(d, 0) = 0 for every listed DOF d (d beyond F: InternalError).
CscMatrix apply_penalty_constraints_zero_rhs(const CscMatrix& k, DenseMatrix& f, std::span<const std::size_t> dofs);

// K + 1e-14 * x on every diagonal entry, x the (upper) median of |K_ii|, or
// the largest when the median is not positive; a copy of K when x is not > 0.
CscMatrix regularize_diagonal(const CscMatrix& k);

// Symbolic analysis with AMD ordering; throws Error("Symbolic Cholesky
// analysis failed: {}") naming "OutOfMemory" or "IndexOverflow".
SymbolicCholeskyPtr symbolic_cholesky(const CscMatrix& k);

// Numeric factor of K with the analysis S (re-analysed when K's pattern is not
// S's); none when K is not numerically positive definite.
std::optional<CholeskyFactor> numeric_cholesky(const SymbolicCholeskyPtr& s, const CscMatrix& k);

// A cache for K's pattern; throws Error("Symbolic Cholesky failed: {}") or one
// of the `cholesky_cache_from_symbolic` messages.
CholeskyCache symbolic_cholesky_cached(const CscMatrix& k);
// A cache around an existing analysis; throws Error("factorize_req: {}") when
// its factor storage cannot be had.
CholeskyCache cholesky_cache_from_symbolic(SymbolicCholeskyPtr s);

// Refactors K into the cache (re-analysing first when K's pattern differs from
// the cache's) and solves; LU of K when K is not positive definite; none when
// that fails too.
std::optional<DenseMatrix> refactor_cached_cholesky_solve(CholeskyCache& cache, const CscMatrix& k,
                                                          const DenseMatrix& b);
// Solves with the factor the cache holds (InternalError when it holds none).
DenseMatrix cholesky_factor_solve(const CholeskyCache& cache, const DenseMatrix& b);

// One-shot Cholesky of K; LU of K when that fails; none when both fail.
std::optional<DenseMatrix> cholesky_solve_or_lu(const CscMatrix& k, const DenseMatrix& b);
// Cholesky of K with the shared analysis S; LU of regularize_diagonal(K) when
// that fails; none when both fail.
std::optional<DenseMatrix> cholesky_solve_with_symbolic(const SymbolicCholeskyPtr& s, const CscMatrix& k,
                                                        const DenseMatrix& b);
// K u = F with the listed DOFs held at zero by penalty.
std::optional<DenseMatrix> penalty_constrained_solve(const CscMatrix& k, const DenseMatrix& f,
                                                     std::span<const std::size_t> dofs);
// K X = B for all columns of B on one factorisation, the listed DOFs held at
// zero by penalty; none also when the symbolic analysis fails.
std::optional<DenseMatrix> solve_multi_rhs_with_penalty(const CscMatrix& k, const DenseMatrix& b,
                                                        std::span<const std::size_t> dofs);
// Sparse LU with COLAMD ordering and partial pivoting. Never throws: any
// failure, wrong shapes included, gives none. A numerically singular K that
// the LU does not detect may give non-finite entries.
std::optional<DenseMatrix> sparse_lu_solve(const CscMatrix& k, const DenseMatrix& b);

// True when Cholesky fails on K (listed DOFs penalised) and again after
// 1e-8 * max(1, max_abs_diagonal(K)) is added to every diagonal entry.
bool tangent_is_indefinite(const CscMatrix& k, std::span<const std::size_t> dofs);

// Dense LU with partial pivoting. No singularity test: a singular A gives
// non-finite entries, which the callers test.
DenseMatrix dense_lu_solve(const DenseMatrix& a, const DenseMatrix& b);

}  // namespace zelk::assembly
