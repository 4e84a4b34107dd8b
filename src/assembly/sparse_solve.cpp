// Sparse factorisations and solves: penalties for held DOFs, Cholesky with a
// reusable symbolic analysis, regularisation and LU fallbacks, the
// definiteness probe of a tangent, and the dense LU.
//
// The back end is Eigen: SimplicialLLT with AMD ordering for Cholesky,
// SparseLU with COLAMD for LU, PartialPivLU for dense systems. This file is
// the only place that includes Eigen's sparse solvers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>
#include <Eigen/LU>

#include "assembly/sparse.hpp"
#include "core/error.hpp"

namespace zelk::assembly {

namespace detail {

using Index = std::int64_t;
using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, Index>;
using SpMap = Eigen::Map<const SpMat>;
using LltBase = Eigen::SimplicialLLT<SpMap, Eigen::Lower, Eigen::AMDOrdering<Index>>;

// Eigen keeps the symbolic analysis and the numeric factor in one object.
// To share one analysis between many factorisations, each numeric factor is
// a fresh object that copies the analysed state (ordering, elimination tree,
// column starts of L) and then factorises into its own L storage. The copied
// state is exactly what analyzePattern() leaves behind; factorize() reads it
// and writes only the values and row indices of L inside the column ranges
// fixed by the analysis, which is why the pattern must match (see
// `SymbolicCholesky::matches`): another pattern can need more room than the
// analysis reserved.
struct CholeskyStorage : LltBase {
    void adopt_analysis(const CholeskyStorage& s) {
        m_P = s.m_P;
        m_Pinv = s.m_Pinv;
        m_parent = s.m_parent;
        m_nonZerosPerCol = s.m_nonZerosPerCol;
        m_matrix = s.m_matrix;
        std::fill_n(m_matrix.valuePtr(), m_matrix.nonZeros(), 0.0);
        m_diag.resize(0);
        m_shiftOffset = s.m_shiftOffset;
        m_shiftScale = s.m_shiftScale;
        m_analysisIsOk = s.m_analysisIsOk;
        m_factorizationIsOk = false;
        m_info = Eigen::Success;
        this->Eigen::SparseSolverBase<LltBase>::m_isInitialized = true;
    }

    // Eigen flags only pivots <= 0; a NaN or infinite entry slips through and
    // would poison every solve, so such a factor counts as failed as well.
    bool factor_ok() const {
        if (m_info != Eigen::Success || !m_factorizationIsOk) return false;
        const double* v = m_matrix.valuePtr();
        for (Index p = 0; p < m_matrix.nonZeros(); ++p)
            if (!std::isfinite(v[p])) return false;
        return true;
    }

    std::size_t factor_nonzeros() const { return static_cast<std::size_t>(m_matrix.nonZeros()); }
};

}  // namespace detail

using detail::CholeskyStorage;

namespace {

constexpr double kPenaltyFactor = 1e10;
constexpr double kRegularisationFactor = 1e-14;
constexpr double kIndefiniteShift = 1e-8;

// The analysis failed for a reason the back end names; the callers put it
// into their own message.
struct AnalysisFailure {
    const char* name;
};

[[noreturn]] void internal(const std::string& what) { throw InternalError(what); }

// Everything the back end needs to read K safely: square, column pointers
// that describe the entries, every row index inside the matrix.
void check_square(const CscMatrix& k, const char* op) {
    const std::size_t n = k.ncols;
    const std::size_t nnz = k.row_idx.size();
    bool ok = k.nrows == n && k.col_ptr.size() == n + 1 && k.values.size() == nnz && k.col_ptr.front() == 0 &&
              k.col_ptr.back() == nnz;
    for (std::size_t j = 0; ok && j < n; ++j) ok = k.col_ptr[j] <= k.col_ptr[j + 1];
    for (std::size_t p = 0; ok && p < nnz; ++p) ok = k.row_idx[p] < n;
    if (!ok) internal(std::string(op) + ": malformed or non-square sparse matrix");
}

void check_rhs(const CscMatrix& k, const DenseMatrix& b, const char* op) {
    if (b.data.size() != b.nrows * b.ncols) internal(std::string(op) + ": right-hand side data length is not rows x columns");
    if (b.nrows != k.nrows)
        internal(std::string(op) + ": right-hand side has " + std::to_string(b.nrows) + " rows, matrix has " +
                 std::to_string(k.nrows));
}

// A read-only view of K for the back end. The unsigned indices are read as
// signed ones of the same width, which the dimension check keeps in range.
detail::SpMap as_eigen(const CscMatrix& k) {
    static_assert(sizeof(std::size_t) == sizeof(detail::Index));
    return detail::SpMap(static_cast<detail::Index>(k.nrows), static_cast<detail::Index>(k.ncols),
                         static_cast<detail::Index>(k.nnz()),
                         reinterpret_cast<const detail::Index*>(k.col_ptr.data()),
                         reinterpret_cast<const detail::Index*>(k.row_idx.data()), k.values.data());
}

Eigen::Map<const Eigen::MatrixXd> as_eigen(const DenseMatrix& b) {
    return {b.data.data(), static_cast<Eigen::Index>(b.nrows), static_cast<Eigen::Index>(b.ncols)};
}

// K must already have passed check_square.
SymbolicCholeskyPtr analyse(const CscMatrix& k) {
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<detail::Index>::max());
    if (k.ncols >= kMax || k.nnz() >= kMax) throw AnalysisFailure{"IndexOverflow"};
    try {
        auto analysis = std::make_unique<CholeskyStorage>();
        analysis->analyzePattern(as_eigen(k));
        return std::make_shared<const SymbolicCholesky>(k, std::move(analysis));
    } catch (const std::bad_alloc&) {
        throw AnalysisFailure{"OutOfMemory"};
    }
}

// S when it was made from K's pattern, else a fresh analysis of K. Reusing an
// analysis of another pattern would let the factorisation write outside the
// factor storage, so nothing short of the whole pattern decides.
SymbolicCholeskyPtr fitting_analysis(const SymbolicCholeskyPtr& s, const CscMatrix& k) {
    if (s && s->matches(k)) return s;
    return analyse(k);
}

bool factorise_into(CholeskyStorage& f, const CscMatrix& k) {
    try {
        f.factorize(as_eigen(k));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return f.factor_ok();
}

// The numeric factor of K on the analysis S (which matches K), or null when K
// is not numerically positive definite.
std::unique_ptr<CholeskyStorage> factorise(const SymbolicCholesky& s, const CscMatrix& k) {
    try {
        auto f = std::make_unique<CholeskyStorage>();
        f->adopt_analysis(s.storage());
        if (!factorise_into(*f, k)) return nullptr;
        return f;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DenseMatrix solve_with(const CholeskyStorage& f, const DenseMatrix& b) {
    if (b.nrows == 0) return DenseMatrix(0, b.ncols);
    const Eigen::MatrixXd x = f.solve(as_eigen(b));
    return dense_view_to_vec(x);
}

// Symbolic and numeric Cholesky of K with a fresh analysis; null on failure.
std::unique_ptr<CholeskyStorage> one_shot_cholesky(const CscMatrix& k) {
    try {
        const SymbolicCholeskyPtr s = analyse(k);
        return factorise(*s, k);
    } catch (const AnalysisFailure&) {
        return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// SymbolicCholesky, CholeskyFactor, CholeskyCache

SymbolicCholesky::SymbolicCholesky(const CscMatrix& k, std::unique_ptr<detail::CholeskyStorage> analysis)
    : n_(k.ncols), col_ptr_(k.col_ptr), row_idx_(k.row_idx), analysis_(std::move(analysis)) {
    if (!analysis_) internal("SymbolicCholesky without an analysis");
}

SymbolicCholesky::~SymbolicCholesky() = default;

bool SymbolicCholesky::matches(const CscMatrix& k) const {
    return k.nrows == n_ && k.ncols == n_ && k.col_ptr == col_ptr_ && k.row_idx == row_idx_;
}

std::size_t SymbolicCholesky::factor_nonzeros() const { return analysis_->factor_nonzeros(); }

CholeskyFactor::CholeskyFactor(SymbolicCholeskyPtr symbolic, std::unique_ptr<detail::CholeskyStorage> factor)
    : symbolic_(std::move(symbolic)), factor_(std::move(factor)) {
    if (!symbolic_ || !factor_) internal("CholeskyFactor without analysis or factor");
}
CholeskyFactor::CholeskyFactor(CholeskyFactor&&) noexcept = default;
CholeskyFactor& CholeskyFactor::operator=(CholeskyFactor&&) noexcept = default;
CholeskyFactor::~CholeskyFactor() = default;

DenseMatrix CholeskyFactor::solve(const DenseMatrix& b) const {
    if (b.data.size() != b.nrows * b.ncols || b.nrows != symbolic_->dimension())
        internal("CholeskyFactor::solve: right-hand side does not fit the factor");
    return solve_with(*factor_, b);
}

CholeskyCache::CholeskyCache(SymbolicCholeskyPtr symbolic, std::unique_ptr<detail::CholeskyStorage> storage)
    : symbolic_(std::move(symbolic)), storage_(std::move(storage)) {
    if (!symbolic_ || !storage_) internal("CholeskyCache without analysis or storage");
}
CholeskyCache::CholeskyCache(CholeskyCache&&) noexcept = default;
CholeskyCache& CholeskyCache::operator=(CholeskyCache&&) noexcept = default;
CholeskyCache::~CholeskyCache() = default;

// ---------------------------------------------------------------------------
// Penalty and regularisation

CscMatrix apply_penalty_constraints(const CscMatrix& k, std::span<const std::size_t> dofs) {
    if (dofs.empty()) return k;
    const double k_pen = kPenaltyFactor * std::max(max_abs_diagonal(k), 1.0);
    std::vector<DiagonalPair> pairs;
    pairs.reserve(dofs.size());
    for (const std::size_t d : dofs) pairs.emplace_back(d, k_pen);
    return add_to_diagonal(k, pairs);
}

CscMatrix apply_penalty_constraints_zero_rhs(const CscMatrix& k, DenseMatrix& f, std::span<const std::size_t> dofs) {
    if (dofs.empty()) return k;
    for (const std::size_t d : dofs) f.at(d, 0) = 0.0;
    return apply_penalty_constraints(k, dofs);
}

CscMatrix regularize_diagonal(const CscMatrix& k) {
    const std::size_t n = k.nrows;
    if (n == 0) return k;
    if (k.col_ptr.size() != k.ncols + 1 || k.col_ptr.back() > k.row_idx.size() || k.values.size() != k.row_idx.size())
        internal("regularize_diagonal: malformed sparse matrix");
    std::vector<double> d(n, 0.0);
    for (std::size_t i = 0; i < k.ncols && i < n; ++i)
        for (std::size_t p = k.col_ptr[i]; p < k.col_ptr[i + 1]; ++p)
            if (k.row_idx[p] == i) d[i] = std::fabs(k.values[p]);
    // Total order: NaN (sign cleared by fabs) after every number.
    std::sort(d.begin(), d.end(), [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    double x = d[n / 2];
    if (!(x > 0.0)) x = d[n - 1];
    if (!(x > 0.0)) return k;
    std::vector<DiagonalPair> pairs;
    pairs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(i, kRegularisationFactor * x);
    return add_to_diagonal(k, pairs);
}

// ---------------------------------------------------------------------------
// Symbolic and numeric Cholesky

SymbolicCholeskyPtr symbolic_cholesky(const CscMatrix& k) {
    check_square(k, "symbolic_cholesky");
    try {
        return analyse(k);
    } catch (const AnalysisFailure& f) {
        throw Error(std::string("Symbolic Cholesky analysis failed: ") + f.name);
    }
}

std::optional<CholeskyFactor> numeric_cholesky(const SymbolicCholeskyPtr& s, const CscMatrix& k) {
    check_square(k, "numeric_cholesky");
    if (!s) internal("numeric_cholesky: no symbolic analysis");
    try {
        SymbolicCholeskyPtr fit = fitting_analysis(s, k);
        auto f = factorise(*fit, k);
        if (!f) return std::nullopt;
        return CholeskyFactor(std::move(fit), std::move(f));
    } catch (const AnalysisFailure&) {
        return std::nullopt;
    }
}

CholeskyCache cholesky_cache_from_symbolic(SymbolicCholeskyPtr s) {
    if (!s) internal("cholesky_cache_from_symbolic: no symbolic analysis");
    try {
        auto storage = std::make_unique<CholeskyStorage>();
        storage->adopt_analysis(s->storage());
        return CholeskyCache(std::move(s), std::move(storage));
    } catch (const std::bad_alloc&) {
        throw Error("factorize_req: OutOfMemory");
    }
}

CholeskyCache symbolic_cholesky_cached(const CscMatrix& k) {
    check_square(k, "symbolic_cholesky_cached");
    SymbolicCholeskyPtr s;
    try {
        s = analyse(k);
    } catch (const AnalysisFailure& f) {
        throw Error(std::string("Symbolic Cholesky failed: ") + f.name);
    }
    return cholesky_cache_from_symbolic(std::move(s));
}

std::optional<DenseMatrix> refactor_cached_cholesky_solve(CholeskyCache& cache, const CscMatrix& k,
                                                          const DenseMatrix& b) {
    check_square(k, "refactor_cached_cholesky_solve");
    check_rhs(k, b, "refactor_cached_cholesky_solve");
    if (!cache.symbolic_->matches(k)) {
        // A new pattern: analysis and storage are replaced together, or, when
        // the analysis cannot be had, the cache stays as it was.
        try {
            cache = symbolic_cholesky_cached(k);
        } catch (const Error&) {
            return sparse_lu_solve(k, b);
        }
    }
    cache.factored_ = factorise_into(*cache.storage_, k);
    if (!cache.factored_) return sparse_lu_solve(k, b);
    return cholesky_factor_solve(cache, b);
}

DenseMatrix cholesky_factor_solve(const CholeskyCache& cache, const DenseMatrix& b) {
    if (!cache.factored_) internal("cholesky_factor_solve: the cache holds no numeric factor");
    if (b.data.size() != b.nrows * b.ncols || b.nrows != cache.symbolic_->dimension())
        internal("cholesky_factor_solve: right-hand side does not fit the factor");
    return solve_with(*cache.storage_, b);
}

// ---------------------------------------------------------------------------
// Solves with fallbacks

std::optional<DenseMatrix> cholesky_solve_or_lu(const CscMatrix& k, const DenseMatrix& b) {
    check_square(k, "cholesky_solve_or_lu");
    check_rhs(k, b, "cholesky_solve_or_lu");
    if (const auto f = one_shot_cholesky(k)) return solve_with(*f, b);
    return sparse_lu_solve(k, b);
}

std::optional<DenseMatrix> cholesky_solve_with_symbolic(const SymbolicCholeskyPtr& s, const CscMatrix& k,
                                                        const DenseMatrix& b) {
    check_square(k, "cholesky_solve_with_symbolic");
    check_rhs(k, b, "cholesky_solve_with_symbolic");
    if (!s) internal("cholesky_solve_with_symbolic: no symbolic analysis");
    std::unique_ptr<CholeskyStorage> f;
    try {
        f = factorise(*fitting_analysis(s, k), k);
    } catch (const AnalysisFailure&) {
    }
    if (f) return solve_with(*f, b);
    return sparse_lu_solve(regularize_diagonal(k), b);
}

std::optional<DenseMatrix> penalty_constrained_solve(const CscMatrix& k, const DenseMatrix& f,
                                                     std::span<const std::size_t> dofs) {
    DenseMatrix f2 = f;
    const CscMatrix k2 = apply_penalty_constraints_zero_rhs(k, f2, dofs);
    return cholesky_solve_or_lu(k2, f2);
}

std::optional<DenseMatrix> solve_multi_rhs_with_penalty(const CscMatrix& k, const DenseMatrix& b,
                                                        std::span<const std::size_t> dofs) {
    const CscMatrix k2 = apply_penalty_constraints(k, dofs);
    check_square(k2, "solve_multi_rhs_with_penalty");
    check_rhs(k2, b, "solve_multi_rhs_with_penalty");
    DenseMatrix b2 = b;
    for (const std::size_t d : dofs) {
        if (d >= b2.nrows) internal("solve_multi_rhs_with_penalty: DOF " + std::to_string(d) + " beyond the right-hand side");
        for (std::size_t c = 0; c < b2.ncols; ++c) b2.data[d + c * b2.nrows] = 0.0;
    }
    SymbolicCholeskyPtr s;
    try {
        s = analyse(k2);
    } catch (const AnalysisFailure&) {
        return std::nullopt;
    }
    return cholesky_solve_with_symbolic(s, k2, b2);
}

std::optional<DenseMatrix> sparse_lu_solve(const CscMatrix& k, const DenseMatrix& b) {
    try {
        check_square(k, "sparse_lu_solve");
        check_rhs(k, b, "sparse_lu_solve");
        if (k.nrows == 0) return DenseMatrix(0, b.ncols);
        const detail::SpMat a = as_eigen(k);
        Eigen::SparseLU<detail::SpMat, Eigen::COLAMDOrdering<detail::Index>> lu;
        lu.setPivotThreshold(1.0);  // plain partial pivoting: always the largest entry of the column
        lu.analyzePattern(a);
        lu.factorize(a);
        if (lu.info() != Eigen::Success) return std::nullopt;
        const Eigen::MatrixXd x = lu.solve(as_eigen(b));
        if (lu.info() != Eigen::Success) return std::nullopt;
        return dense_view_to_vec(x);
    } catch (...) {
        // A failure of the LU is a missing solution, never the end of the run.
        return std::nullopt;
    }
}

bool tangent_is_indefinite(const CscMatrix& k, std::span<const std::size_t> dofs) {
    const double m = max_abs_diagonal(k);
    const std::size_t n = k.nrows;
    DenseMatrix zero(n, 1);
    const CscMatrix k1 = apply_penalty_constraints_zero_rhs(k, zero, dofs);
    check_square(k1, "tangent_is_indefinite");
    if (one_shot_cholesky(k1)) return false;
    const double shift = kIndefiniteShift * std::max(m, 1.0);
    std::vector<DiagonalPair> pairs;
    pairs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(i, shift);
    return !one_shot_cholesky(add_to_diagonal(k1, pairs));
}

DenseMatrix dense_lu_solve(const DenseMatrix& a, const DenseMatrix& b) {
    const std::size_t n = a.nrows;
    if (a.data.size() != n * n || a.ncols != n) internal("dense_lu_solve: matrix is not square");
    if (b.data.size() != b.nrows * b.ncols || b.nrows != n)
        internal("dense_lu_solve: right-hand side does not fit the matrix");
    if (n == 0) return DenseMatrix(0, b.ncols);
    const Eigen::PartialPivLU<Eigen::MatrixXd> lu(as_eigen(a));
    const Eigen::MatrixXd x = lu.solve(as_eigen(b));
    return dense_view_to_vec(x);
}

}  // namespace zelk::assembly
