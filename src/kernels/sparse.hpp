// The sparse direct solver of the kernels: triplet assembly,
// compressed-column matrices, the few sparse and dense operations the
// solvers share, and every sparse factorisation and solve of the engine.
//
// This header is the only door to the sparse direct solver: nothing outside
// src/kernels/ includes a sparse solver back end, so the back end can change
// there alone. Dense Eigen types appear only in `dense_view_to_vec`.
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
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

namespace zelk::kernels {

// The one failure of `build_csc`; it ends the run as an internal failure.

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

// The row indices of a compressed-column matrix. Copies share one array
// until one of them is changed (`edit`): a matrix copied to hold other
// values on the same pattern (a tangent formed on its pattern, a penalised
// or shifted copy) adds no second copy of its structure. The shared array
// is never changed: `edit` gives this object an array of its own first.
class RowIndices {
public:
    RowIndices() = default;
    RowIndices(std::vector<std::size_t> rows)  // NOLINT: a matrix's rows are set from a list
        : rows_(std::make_shared<std::vector<std::size_t>>(std::move(rows))) {}
    RowIndices(std::initializer_list<std::size_t> rows) : RowIndices(std::vector<std::size_t>(rows)) {}

    std::size_t size() const { return rows_ ? rows_->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::size_t* data() const { return rows_ ? rows_->data() : nullptr; }
    const std::size_t* begin() const { return data(); }
    const std::size_t* end() const { return data() + size(); }
    std::size_t operator[](std::size_t i) const { return (*rows_)[i]; }
    std::size_t back() const { return rows_->back(); }

    // This matrix's own array, to change (copied first where shared). The
    // reference serves until the matrix is next copied: a copy shares what
    // it holds then.
    std::vector<std::size_t>& edit();

    // Whether both hold the same indices (at once where they share them).
    bool same_as(const RowIndices& other) const;
    bool same_as(std::span<const std::size_t> other) const;
    friend bool operator==(const RowIndices& a, const RowIndices& b) { return a.same_as(b); }
    friend bool operator==(const RowIndices& a, const std::vector<std::size_t>& b) {
        return a.same_as(std::span<const std::size_t>(b));
    }

private:
    std::shared_ptr<std::vector<std::size_t>> rows_;  // null: none
};

// Compressed-column matrix. The entries of column j occupy positions
// col_ptr[j] .. col_ptr[j + 1] of row_idx and values.
struct CscMatrix {
    std::vector<std::size_t> col_ptr;  // ncols + 1 entries, col_ptr[0] == 0
    RowIndices row_idx;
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
// matrix throws InternalError with messages::kCscBuildFailed; exhausted memory, or a
// size no vector can hold, std::bad_alloc (the call's out-of-memory
// message).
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

// A X: rows of the product in blocks on the thread pool, each row of A read
// once for all columns of X and summed in the order of A's columns, so the
// result does not depend on the thread count; one column of X is summed in
// that order by A's own columns, with no transpose of A (the same bits). A
// term whose entry of X is exactly 0.0 is left out (it matters only where
// A's entry is not finite). X needs at least A.ncols rows.
DenseMatrix sparse_mul_dense(const CscMatrix& a, const DenseMatrix& x);
// A X for a square A that stores both triangles of a symmetric matrix (its
// column i is its row i, so the same row-block loop reads A as it is, with no
// transpose): every entry summed in the order of A's column, the terms of a
// zero entry of X too, whatever the number of threads.
DenseMatrix symmetric_sparse_mul_dense(const CscMatrix& a, const DenseMatrix& x);
// The same written into Y (reshaped; not X), with `scratch` for X's
// transposed copy: a caller that keeps both from one product to the next
// allocates nothing of the block's size (a block of a megabyte or more is
// mapped afresh, page by page, each time it is allocated).
void symmetric_sparse_mul_dense_into(const CscMatrix& a, const DenseMatrix& x, DenseMatrix& y,
                                     std::vector<double>& scratch);

// A square matrix storing both triangles of a symmetric one whose arrays
// (shape, column starts, row indices) are checked once, where it is made
// (InternalError where they are malformed), for the many products of an
// iteration: checking them costs a tenth of a product. It refers to the
// matrix, which the caller keeps alive and unchanged.
class CheckedSymmetric {
public:
    explicit CheckedSymmetric(const CscMatrix& a);
    const CscMatrix& matrix() const { return a_; }

private:
    const CscMatrix& a_;
};
// `symmetric_sparse_mul_dense_into` for a matrix checked before.
void symmetric_sparse_mul_dense_into(const CheckedSymmetric& a, const DenseMatrix& x, DenseMatrix& y,
                                     std::vector<double>& scratch);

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
// Penalties and regularisation

// The penalty that holds a DOF of a K whose largest diagonal entry is
// `scale`: 1e10 * max(1, scale), but no more than a quarter of the largest
// double, so that the penalty and an entry of K as large sum to a number
// (a model whose stiffness nears 1e298 keeps its supports held, by a
// penalty fewer times its stiffness, where 1e10 times it overflowed and the
// model was called singular). NaN gives NaN.
double held_dof_penalty(double scale);

// K + k_pen on the diagonal of each listed DOF, k_pen =
// held_dof_penalty(max_abs_diagonal(K)); a repeated DOF is penalised again.
// Rebuilt through `add_to_diagonal`; an empty list gives a copy of K.
CscMatrix apply_penalty_constraints(const CscMatrix& k, std::span<const std::size_t> dofs);
// The same, and row d of F set to 0 in every column for each listed DOF d (d
// beyond F: InternalError), so that a held DOF solves to practically zero.
CscMatrix apply_penalty_constraints_zero_rhs(const CscMatrix& k, DenseMatrix& f, std::span<const std::size_t> dofs);
// The right-hand side's part of it alone: row d of F set to 0 in every
// column for each listed DOF d (d beyond F: InternalError).
void zero_penalised_rows(DenseMatrix& f, std::span<const std::size_t> dofs);

// The shift the regularisation adds to each diagonal entry of K: 1e-14 of
// that entry's own size |K_ii|, so that a motion held by anything keeps its
// digits whatever the other stiffnesses of the model (a warping stiffness
// 1e35 times a beam's bending left that bending no digits under a shift
// taken from the model's typical entry). An entry that is zero, or not a
// finite number, takes 1e-14 of x instead, x the (upper) median of the
// finite |K_ii|, or the largest when the median is not positive; that DOF
// takes no shift when x is not > 0 either.
std::vector<double> regularisation_shifts(const CscMatrix& k);
// K with `regularisation_shifts(k)` added to its diagonal; a copy of K where
// every shift is zero.
CscMatrix regularize_diagonal(const CscMatrix& k);

// ---------------------------------------------------------------------------
// The sparse solver
//
// Every sparse solve of the engine goes through one `SparseSolver`. Its life
// cycle:
//
//   SparseSolver solver(options);   // or (options, an analysis made before)
//   solver.analyse(K);              // optional: K's pattern, analysed once
//   solver.factorise(K);            // the values of K; again for each new K
//   solver.solve(B);                // X with K X = B, as often as wanted
//
// analyse    The symbolic analysis of K's pattern (fill-reducing ordering,
//            elimination tree, pattern of L). It is the expensive step that
//            depends on the pattern only, so it is made once and serves every
//            later K with exactly that pattern; `analysis()` hands it to other
//            solvers (or to a cache) to share read-only.
// factorise  The numeric factor of K, written into storage the solver keeps,
//            so that refactorising a new K of the same pattern allocates no
//            new factor. A K whose pattern is not the analysis' (or a solver
//            without one) is analysed afresh first: an analysis is never used
//            for another pattern. When the Cholesky fails (K not numerically
//            positive definite, or its fresh analysis failed) the solver
//            factorises the fallback its options name instead. The Cholesky
//            factorisation runs on the thread pool (independent subtrees of
//            the factor, and tiles of its large supernodes, in parallel); its
//            factor is the same bits for any number of threads.
// solve      X for a block of right-hand sides with what `factorise` made;
//            none when it made nothing. Const: any number of threads may
//            solve with one solver at once, as long as none factorises. The
//            columns are solved in panels of a fixed width, panels in
//            parallel.
//
// Cholesky reads only the upper triangle of K; the LU reads all of it. The
// generalised eigen solver factorises K (or K + sigma B) once and solves its
// blocks with the same object.

// What `factorise` does when the Cholesky of K fails.
enum class CholeskyFallback {
    Lu,             // LU of K itself: the exact system, any invertible K
    RegularisedLu,  // LU of regularize_diagonal(K): a mechanism then moves by a huge
                    // but finite amount, which the caller's near-singular test sees
    None,           // no factor: `solve` gives none and the caller decides
};

// The first factorisation a solver makes.
enum class SparseFactorisation {
    Cholesky,  // L L^T of a symmetric K, with the fallback when it fails
    Lu,        // LU with COLAMD ordering and partial pivoting alone: any square
               // K, symmetric or not; the fallback option plays no part. Such a
               // solver never throws on its input: a malformed K or B, like any
               // other failure of the LU, is no solution.
};

// The fill-reducing ordering of the Cholesky analysis, made on the graph of
// the DOF groups a solver is given.
enum class FillOrdering {
    Automatic,         // AMD for small graphs, nested dissection for large ones
    Amd,               // approximate minimum degree
    NestedDissection,  // METIS bisection, constrained minimum degree on the small parts
};

// The DOFs that the ordering keeps together: DOF d belongs to group
// `groups[d]` (a node, a connector DOF with its node). Group numbers need
// not be consecutive.
using DofGroups = std::vector<std::uint32_t>;

// A Cholesky pivot (L_jj squared) below this fraction of the diagonal entry
// K_jj it came from is what rounding leaves of a motion held by nothing: a
// zero pivot comes out as a few eps times the stiffest entry it met, and may
// be positive, so that the Cholesky of a mechanism succeeds. A motion held
// by anything keeps a pivot many orders above it, however stiff the members
// it runs through (a rigid stand-in is 1e5 times its neighbours).
inline constexpr double kMechanismPivotRatio = 1e-12;

struct SparseSolverOptions {
    SparseFactorisation factorisation = SparseFactorisation::Cholesky;
    CholeskyFallback fallback = CholeskyFallback::Lu;
    FillOrdering ordering = FillOrdering::Automatic;
    // When positive, a Cholesky with a pivot below this fraction of its own
    // diagonal entry of K fails like one that met a non-positive pivot (the
    // fallback follows): the solves that look for mechanisms set it to
    // kMechanismPivotRatio.
    double min_pivot_ratio = 0.0;
    // Whether each solve with an LU (SparseFactorisation::Lu) refines its
    // answer against K (UMFPACK's iterative refinement: about twice the
    // sweeps and a product with K). A factor that only preconditions an
    // iteration to its own tolerance needs no refinement.
    bool lu_refinement = true;
};

// What the last `factorise` made, and so what `solve` uses.
enum class FactorKind {
    None,      // nothing: the Cholesky failed and the fallback was None or failed too
    Cholesky,  // the Cholesky factor of K
    Lu,        // the LU of K or of the regularised K, as the options say
};

namespace detail {
struct CholeskyAnalysis;  // the back end's objects, defined with the solver
struct CholeskyStorage;
struct LuStorage;
}  // namespace detail

// The symbolic analysis of one sparsity pattern, made by
// `SparseSolver::analyse`. Shared read-only between solvers and threads. It
// remembers the whole pattern it was made for (column starts and row
// indices), which is what decides whether it serves a matrix.
class SymbolicCholesky {
public:
    SymbolicCholesky(const CscMatrix& k, std::unique_ptr<detail::CholeskyAnalysis> analysis);
    ~SymbolicCholesky();
    SymbolicCholesky(const SymbolicCholesky&) = delete;
    SymbolicCholesky& operator=(const SymbolicCholesky&) = delete;

    // True when `k` has exactly the pattern this analysis was made from.
    bool matches(const CscMatrix& k) const;
    std::size_t dimension() const { return n_; }
    std::size_t factor_nonzeros() const;  // non-zeros of L
    // The values the supernodal factor stores: L's non-zeros with the zeros
    // of amalgamated supernodes and the triangles above their diagonals.
    std::size_t factor_stored_values() const;
    double factor_flops() const;  // floating-point operations of one numeric factorisation
    const detail::CholeskyAnalysis& storage() const { return *analysis_; }

private:
    std::size_t n_ = 0;
    std::vector<std::size_t> col_ptr_;
    // Row indices below the plan's limit on the order, held at half K's
    // width: the pattern stands beside every factor made on it.
    std::vector<std::uint32_t> row_idx_;
    std::unique_ptr<detail::CholeskyAnalysis> analysis_;
};

using SymbolicCholeskyPtr = std::shared_ptr<const SymbolicCholesky>;

// The fill-reducing order the analysis of a `SparseSolver` takes for K
// (upper triangle read) with `ordering` and the DOF groups of
// `set_dof_groups` (null: each DOF a group of its own): entry i is the DOF
// eliminated i-th. The solver makes it itself; this serves the tools that
// weigh orderings against each other or against another solver's (the
// sparse and floor benchmarks). Throws std::bad_alloc when there is no
// memory for it.
std::vector<std::int64_t> fill_reducing_order(const CscMatrix& k, FillOrdering ordering,
                                              const DofGroups* groups = nullptr);

// Where a calculation starts: the calls inside the BLAS at once beyond the
// buffers it surely holds are let in afresh under the memory limits of now
// (a limit may have been lowered since the last calculation).
void renew_blas_places() noexcept;

// Holds the engine's OpenBLAS to one thread for as long as it lives: a
// calculation runs every BLAS call on one thread (ComputingCall,
// blas_call.hpp). The setting is one for the whole process, and a host may
// change it after the import (threadpoolctl's threadpool_limits finds the
// engine's OpenBLAS among the process's BLAS libraries; a host that uses
// scipy-openblas32 itself shares the very library). So the first hold sets
// it to one thread, keeping the host's, and the last one to end gives the
// host's back: a calculation keeps its bits whatever the host set, and the
// host finds its setting as it left it between calculations. A host that
// changes it while a calculation runs finds it given back as it was when
// that calculation began.
class OneBlasThread {
public:
    OneBlasThread();
    ~OneBlasThread();
    OneBlasThread(const OneBlasThread&) = delete;
    OneBlasThread& operator=(const OneBlasThread&) = delete;
};

// Columns per panel of a Cholesky solve.
inline constexpr std::size_t kSolvePanelColumns = 8;
// The widest panel of a block solved in wide panels (`solve_in_panels`).
inline constexpr std::size_t kWidePanelColumns = 64;

// The message of an analysis that cannot be made (a pattern too large to
// index); memory that runs out is std::bad_alloc wherever it does (the
// ordering, the analysis, the factor's storage, the numeric factorisation,
// the LU and its solve), never a missing solution, and every other failure
// is a missing solution, which the caller words.

class SparseSolver {
public:
    explicit SparseSolver(SparseSolverOptions options = {});
    // Starts from an analysis made before (by another solver, or kept in a
    // cache) and shares it. Throws std::bad_alloc when the storage of the
    // numeric factor cannot be had.
    SparseSolver(SparseSolverOptions options, SymbolicCholeskyPtr analysis);
    SparseSolver(SparseSolver&&) noexcept;
    SparseSolver& operator=(SparseSolver&&) noexcept;
    ~SparseSolver();

    // The DOFs that the ordering of every later analysis keeps together;
    // null, or of another size than K, leaves every DOF a group of its own.
    void set_dof_groups(std::shared_ptr<const DofGroups> groups) { groups_ = std::move(groups); }

    // Analyses K's pattern with the options' ordering, replacing any analysis
    // and factor the solver held. Throws Error("Symbolic Cholesky analysis
    // failed: IndexOverflow") for a pattern too large to index, and
    // std::bad_alloc where the ordering, the analysis or the factor's
    // storage finds no memory; the solver is then as it was. An LU solver
    // has no analysis to make (InternalError).
    void analyse(const CscMatrix& k);

    // Factorises K as the options say and returns what it made. A Cholesky
    // solver throws only on a malformed K (InternalError) and where memory
    // runs out (std::bad_alloc): every other failure of the factorisations
    // is the fallback, or FactorKind::None.
    FactorKind factorise(const CscMatrix& k);
    // The same for a K the caller is done with: once its values are in the
    // factor's storage K is freed, before the numeric factorisation fills
    // that storage, so K never stands beside the whole factor. Where the
    // Cholesky fails and the fallback needs K, `k_again` makes it once more
    // (the same matrix).
    FactorKind factorise(CscMatrix&& k, const std::function<CscMatrix()>& k_again);
    // The same without the fallback: a K whose Cholesky fails makes
    // FactorKind::None, for a caller that learns all it needs from that
    // failure (a K that is not positive definite) and would throw the
    // fallback's factor away. An LU solver factorises as `factorise`.
    FactorKind factorise_definite(const CscMatrix& k);

    // X with K X = B for the K of the last `factorise`: B.nrows == n, any
    // number of columns. None when that factorise made nothing, or the LU
    // solve failed; an LU of a numerically singular K that went undetected may
    // give non-finite entries, which the callers test. A Cholesky solve takes
    // the columns in panels of kSolvePanelColumns, the last one filled up with
    // zero columns, so a column's bits do not depend on how many columns come
    // after it or on the number of threads. Solving before any
    // factorise is an InternalError, and so is a B of the wrong size for a
    // Cholesky solver.
    std::optional<DenseMatrix> solve(const DenseMatrix& b) const;
    // The same, solving in B's own storage where the Cholesky solve can (the
    // solution then takes B's place, and no second block of B's size is
    // held); B is consumed either way.
    std::optional<DenseMatrix> solve(DenseMatrix&& b) const;
    // The Cholesky solve in B's storage with the columns in panels of
    // `panel_columns` (1 .. kWidePanelColumns) instead: a block solved in a
    // few wide panels reads the factor once per panel and sweep, and a
    // column's bits depend on that width. InternalError when the last
    // `factorise` made no Cholesky factor or B does not fit.
    DenseMatrix solve_in_panels(DenseMatrix&& b, std::size_t panel_columns) const;

    // `factorise(k)`, then `solve(b)`: the one-shot solve.
    std::optional<DenseMatrix> factorise_and_solve(const CscMatrix& k, const DenseMatrix& b);

    const SparseSolverOptions& options() const { return options_; }
    // The analysis the solver holds (null before the first one); shareable.
    const SymbolicCholeskyPtr& analysis() const { return analysis_; }
    FactorKind factor_kind() const { return kind_; }
    // Gives back the memory the Cholesky solves keep beside the factor (their
    // rows and buffer); the next solve makes it again. The factor stays.
    void release_solve_workspace();
    // The diagonal shift of the last factorisation where it fell back to the
    // regularised LU (`regularisation_shifts`), else empty: a motion held by
    // nothing responds to it alone, a held one hardly at all.
    std::span<const double> regularisation() const { return shifts_; }

private:
    // What every factorisation resets first.
    void start_factorisation(const CscMatrix& k);
    // The options' fallback for the K whose Cholesky failed.
    FactorKind fall_back(const CscMatrix& k);

    SparseSolverOptions options_;
    std::shared_ptr<const DofGroups> groups_;
    SymbolicCholeskyPtr analysis_;
    // The numeric factor on `analysis_`, refactorised in place; always
    // replaced together with the analysis, whose symbolic arrays it shares
    // (declared after it, so it goes first).
    std::unique_ptr<detail::CholeskyStorage> cholesky_;
    std::unique_ptr<detail::LuStorage> lu_;
    FactorKind kind_ = FactorKind::None;
    std::vector<double> shifts_;
    bool factorised_ = false;
    std::size_t n_ = 0;  // dimension of the K of the last factorise
};

// True when Cholesky fails on K (listed DOFs penalised) and again after
// 1e-8 * max(1, max_abs_diagonal(K)) is added to every diagonal entry.
bool tangent_is_indefinite(const CscMatrix& k, std::span<const std::size_t> dofs);

// Why the BLAS and LAPACK that the solvers run on (the engine's OpenBLAS,
// loaded by libzelk_openblas.so) could not be loaded with the module; empty
// where they were. Without them no factorisation can run.
std::string blas_load_failure();

}  // namespace zelk::kernels
