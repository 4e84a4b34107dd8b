// The sparse solver (analyse, factorise, solve) with its Cholesky and LU
// back ends and fallbacks, penalties for held DOFs, regularisation, the
// definiteness probe of a tangent, and the dense LU.
//
// Cholesky is CHOLMOD's supernodal L L^T with AMD ordering: the supernodes
// turn the factorisation into dense BLAS kernels, which is what makes frames
// of tens of thousands of DOFs factorise in seconds. LU stays Eigen's SparseLU
// with COLAMD, and dense systems Eigen's PartialPivLU. This file is the only
// place that includes a sparse solver.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <string>

#include <cholmod.h>
#include <dlfcn.h>
#include <oneapi/tbb/parallel_for.h>

#include <Eigen/OrderingMethods>
#include <Eigen/SparseLU>
#include <Eigen/LU>

#include "assembly/sparse.hpp"
#include "core/error.hpp"
#include "core/log.hpp"

namespace zelk::assembly {

namespace {

// How CHOLMOD's computing calls (factorise, solve) run, settled once from the
// libraries it loaded.
//
// BLAS: each call runs in the calling thread alone. The engine runs its jobs
// in parallel itself, and a BLAS that split a call between threads could
// round differently for another thread count. OpenBLAS's pthreads build, set
// to one thread, computes each call in its caller and guards its buffers, so
// any number of threads may be inside it at once. Its single-threaded build
// shares the buffers without a guard (two calls at once corrupt each other's
// results), and no other BLAS is known here to be safe: under those the calls
// take turns.
//
// OpenMP: CHOLMOD opens teams of its own for copies within large supernodes.
// They gain nothing, and beside the engine's own threads their spinning
// oversubscribes the cores (the benchmark frame's factorisation took from 3 to
// 25 s with the machine's load). Allowing no active OpenMP level in the
// calling thread for the length of a call keeps those loops in that thread;
// the setting is the thread's own and is put back afterwards.
struct Runtime {
    bool take_turns = true;
    int (*get_omp_levels)() = nullptr;
    void (*set_omp_levels)(int) = nullptr;
};

// The libraries are found by their symbols among the dependencies of the
// object that holds this code, not by their file names: a self-contained
// wheel carries them renamed (libopenblasp-r0-<hash>.so), and the module is
// loaded privately, so the process's global scope does not see them.
void* dependency_scope() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&dependency_scope), &info) != 0 && info.dli_fname)
        if (void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) return self;
    // Linked into an executable: its dependencies are in the global scope.
    return dlopen(nullptr, RTLD_LAZY);
}

template <class F>
F symbol_of_loaded(void* scope, const char* name) {
    return scope ? reinterpret_cast<F>(dlsym(scope, name)) : nullptr;
}

const Runtime& runtime() {
    static const Runtime r = [] {
        Runtime r;
        void* const scope = dependency_scope();
        const auto set_threads = symbol_of_loaded<void (*)(int)>(scope, "openblas_set_num_threads");
        // 0 for the single-threaded build, 1 for pthreads, 2 for OpenMP.
        const auto parallel = symbol_of_loaded<int (*)()>(scope, "openblas_get_parallel");
        if (set_threads && parallel) {
            set_threads(1);
            r.take_turns = parallel() != 1;
        }
        const auto get_levels = symbol_of_loaded<int (*)()>(scope, "omp_get_max_active_levels");
        const auto set_levels = symbol_of_loaded<void (*)(int)>(scope, "omp_set_max_active_levels");
        if (get_levels && set_levels) {
            r.get_omp_levels = get_levels;
            r.set_omp_levels = set_levels;
        }
        return r;
    }();
    return r;
}

// Held for the length of one computing CHOLMOD call.
class ComputingCall {
public:
    ComputingCall() : r_(runtime()) {
        static std::mutex turn;
        if (r_.take_turns) lock_ = std::unique_lock<std::mutex>(turn);
        if (r_.set_omp_levels) {
            omp_levels_ = r_.get_omp_levels();
            r_.set_omp_levels(0);
        }
    }
    ~ComputingCall() {
        if (r_.set_omp_levels) r_.set_omp_levels(omp_levels_);
    }
    ComputingCall(const ComputingCall&) = delete;
    ComputingCall& operator=(const ComputingCall&) = delete;

private:
    const Runtime& r_;
    std::unique_lock<std::mutex> lock_;
    int omp_levels_ = 0;
};

// CHOLMOD keeps its settings, workspace and status in a cholmod_common that
// every call writes to. One per call keeps concurrent factorisations on a
// shared analysis, and concurrent solves on a shared factor, independent of
// each other. Making one allocates nothing; the workspace comes with the
// first call that needs it.
class Common {
public:
    Common() {
        cholmod_l_start(&c_);
        c_.print = 0;  // failures are read from the status and worded by the callers
        // Supernodal for every size, so that small and large models take the
        // same code path.
        c_.supernodal = CHOLMOD_SUPERNODAL;
        // One ordering, the solver's (see `use_ordering`), instead of
        // CHOLMOD's default of trying several and keeping the best.
        c_.nmethods = 1;
        c_.method[0].ordering = CHOLMOD_AMD;
        c_.postorder = 1;
        c_.quick_return_if_not_posdef = 1;  // a failed factor is thrown away anyway
        c_.useGPU = 0;
    }
    ~Common() { cholmod_l_finish(&c_); }
    Common(const Common&) = delete;
    Common& operator=(const Common&) = delete;

    cholmod_common* get() { return &c_; }
    cholmod_common* operator->() { return &c_; }

private:
    cholmod_common c_;
};

// The ordering of an analysis. AMD alone: CHOLMOD's default also tries METIS
// when AMD fills in much; on the benchmark frame that takes six times the
// analysis (0.8 s against 0.13 s) for a factorisation about a third faster.
// One ordering keeps the analysis cheap and every model on one path.
void use_ordering(Common& c, FillOrdering ordering) {
    switch (ordering) {
        case FillOrdering::Amd:
            c->method[0].ordering = CHOLMOD_AMD;
            return;
    }
    throw InternalError("sparse solver: unknown fill-reducing ordering");
}

void free_factor(cholmod_factor* l) {
    Common c;
    cholmod_l_free_factor(&l, c.get());
}

}  // namespace

namespace detail {

using Index = std::int64_t;
using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, Index>;
using SpMap = Eigen::Map<const SpMat>;

// One CHOLMOD factor. Made by the analysis it is symbolic only (ordering,
// supernodes, pattern of L). Every numeric factor starts as a copy of it and
// gets its values from cholmod_l_factorize, so an analysis shared between
// threads is only ever read. The copy is what ties a factor to the pattern it
// was analysed for: factorising another pattern into it would put entries
// outside the supernodes the analysis laid out, which is why the pattern must
// match (see `SymbolicCholesky::matches`).
struct CholeskyStorage {
    explicit CholeskyStorage(cholmod_factor* factor) : l(factor) {}
    ~CholeskyStorage() {
        if (l) free_factor(l);
    }
    CholeskyStorage(const CholeskyStorage&) = delete;
    CholeskyStorage& operator=(const CholeskyStorage&) = delete;

    cholmod_factor* l;
};

// One LU factorisation. SparseLU keeps its own copy of the matrix, so the
// factor outlives the CscMatrix it was made from; its solve only reads it.
// Left unfactorised for a 0 x 0 matrix, which needs no solve.
struct LuStorage {
    Eigen::SparseLU<SpMat, Eigen::COLAMDOrdering<Index>> lu;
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

// A read-only view of K for the LU. The unsigned indices are read as signed
// ones of the same width, which the dimension check keeps in range.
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

// A read-only view of K for CHOLMOD, which reads only the upper triangle
// (stype 1: the form its analysis and factorisation take without a transpose;
// K stores both). Indices are read as signed ones of the same width, as for
// the LU. CHOLMOD's structs are not const, but no call here writes its input.
cholmod_sparse as_cholmod(const CscMatrix& k) {
    static_assert(sizeof(std::size_t) == sizeof(SuiteSparse_long));
    // CHOLMOD refuses null arrays even where a matrix has no entries.
    static SuiteSparse_long no_index = 0;
    static double no_value = 0.0;
    cholmod_sparse a{};
    a.nrow = k.nrows;
    a.ncol = k.ncols;
    a.nzmax = k.nnz();
    a.p = const_cast<std::size_t*>(k.col_ptr.data());
    a.i = k.row_idx.empty() ? static_cast<void*>(&no_index) : const_cast<std::size_t*>(k.row_idx.data());
    a.x = k.values.empty() ? &no_value : const_cast<double*>(k.values.data());
    a.stype = 1;
    a.itype = CHOLMOD_LONG;
    a.xtype = CHOLMOD_REAL;
    a.dtype = CHOLMOD_DOUBLE;
    a.sorted = 1;
    a.packed = 1;
    return a;
}

// Column `col` of B as a read-only CHOLMOD right-hand side (B.nrows > 0).
cholmod_dense as_cholmod(const DenseMatrix& b, std::size_t col) {
    cholmod_dense d{};
    d.nrow = b.nrows;
    d.ncol = 1;
    d.nzmax = b.nrows;
    d.d = b.nrows;
    d.x = const_cast<double*>(b.data.data() + col * b.nrows);
    d.xtype = CHOLMOD_REAL;
    d.dtype = CHOLMOD_DOUBLE;
    return d;
}

// Takes ownership of a factor CHOLMOD has just made, freeing it again when
// even the small owner cannot be allocated.
std::unique_ptr<CholeskyStorage> own(cholmod_factor* l) {
    try {
        return std::make_unique<CholeskyStorage>(l);
    } catch (...) {
        free_factor(l);
        throw;
    }
}

// K must already have passed check_square.
SymbolicCholeskyPtr analyse_pattern(const CscMatrix& k, FillOrdering ordering) {
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<SuiteSparse_long>::max());
    if (k.ncols >= kMax || k.nnz() >= kMax) throw AnalysisFailure{"IndexOverflow"};
    cholmod_factor* l = nullptr;
    {
        Common c;
        use_ordering(c, ordering);
        cholmod_sparse a = as_cholmod(k);
        l = cholmod_l_analyze(&a, c.get());
        if (!l) {
            if (c->status == CHOLMOD_OUT_OF_MEMORY) throw AnalysisFailure{"OutOfMemory"};
            if (c->status == CHOLMOD_TOO_LARGE) throw AnalysisFailure{"IndexOverflow"};
            internal("symbolic Cholesky analysis: CHOLMOD status " + std::to_string(c->status));
        }
    }
    try {
        return std::make_shared<const SymbolicCholesky>(k, own(l));
    } catch (const std::bad_alloc&) {
        throw AnalysisFailure{"OutOfMemory"};
    }
}

// Storage for a numeric factor on the analysis S: a copy of its symbolic
// factor. Throws std::bad_alloc when there is no memory for it.
std::unique_ptr<CholeskyStorage> storage_for(const SymbolicCholesky& s) {
    Common c;
    cholmod_factor* l = cholmod_l_copy_factor(s.storage().l, c.get());
    if (!l) throw std::bad_alloc();
    return own(l);
}

// CHOLMOD reports only pivots that are not positive; a NaN or infinite entry
// can pass its test and would poison every solve, so such a factor counts as
// failed as well. A supernodal factor stores each supernode as a dense block
// whose unused upper part CHOLMOD clears, so every stored value is defined.
bool factor_is_finite(const cholmod_factor& l) {
    const auto* v = static_cast<const double*>(l.x);
    const std::size_t count = l.is_super ? l.xsize : l.nzmax;
    return std::all_of(v, v + count, [](double x) { return std::isfinite(x); });
}

// Factorises K (whose pattern is the analysis' of `f`) into f; false when K is
// not numerically positive definite or memory ran out.
bool factorise_into(CholeskyStorage& f, const CscMatrix& k) {
    Common c;
    cholmod_sparse a = as_cholmod(k);
    {
        const ComputingCall call;
        if (!cholmod_l_factorize(&a, f.l, c.get())) return false;
    }
    if (c->status != CHOLMOD_OK || f.l->minor < f.l->n) return false;
    return factor_is_finite(*f.l);
}

// Each column is solved on its own, one job per column on the thread pool:
// CHOLMOD takes other BLAS kernels for one column than for several, so only
// this way is a column's solution the same bits however many columns come
// with it and however many threads run them.
DenseMatrix solve_with(const CholeskyStorage& f, const DenseMatrix& b) {
    const std::size_t n = b.nrows;
    DenseMatrix x(n, b.ncols);
    if (n == 0) return x;
    tbb::parallel_for(std::size_t{0}, b.ncols, [&](std::size_t col) {
        Common c;
        cholmod_dense rhs = as_cholmod(b, col);
        cholmod_dense* sol = nullptr;
        {
            const ComputingCall call;
            sol = cholmod_l_solve(CHOLMOD_A, f.l, &rhs, c.get());
        }
        if (!sol) {
            if (c->status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
            internal("Cholesky solve: CHOLMOD status " + std::to_string(c->status));
        }
        const auto* v = static_cast<const double*>(sol->x);
        std::copy(v, v + n, x.data.begin() + static_cast<std::ptrdiff_t>(col * n));
        cholmod_l_free_dense(&sol, c.get());
    });
    return x;
}

// The storage of a numeric factor on S for a solver; a failure to have it is
// the one message of the factor storage.
std::unique_ptr<CholeskyStorage> storage_or_error(const SymbolicCholesky& s) {
    try {
        return storage_for(s);
    } catch (const std::bad_alloc&) {
        throw Error(logging::format(kFactorStorageFailed, "OutOfMemory"));
    }
}

// The Cholesky factor of K into `storage`, on `analysis` when it was made from
// K's pattern. Otherwise K is analysed afresh and the analysis and storage are
// replaced together; when either cannot be had both stay as they were. False
// when any step fails.
bool cholesky_into(SymbolicCholeskyPtr& analysis, std::unique_ptr<CholeskyStorage>& storage, const CscMatrix& k,
                   FillOrdering ordering) {
    if (!analysis || !analysis->matches(k)) {
        try {
            SymbolicCholeskyPtr fresh = analyse_pattern(k, ordering);
            std::unique_ptr<CholeskyStorage> fresh_storage = storage_for(*fresh);
            analysis = std::move(fresh);
            storage = std::move(fresh_storage);
        } catch (const AnalysisFailure&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return factorise_into(*storage, k);
}

// The LU of K (COLAMD, partial pivoting), or null when it fails. A failure of
// the LU, a malformed K included, is a missing solution, never the end of the
// run, so nothing escapes.
std::unique_ptr<detail::LuStorage> factorise_lu(const CscMatrix& k) {
    try {
        check_square(k, "LU");
        auto f = std::make_unique<detail::LuStorage>();
        if (k.nrows == 0) return f;
        const detail::SpMat a = as_eigen(k);
        f->lu.setPivotThreshold(1.0);  // plain partial pivoting: always the largest entry of the column
        f->lu.analyzePattern(a);
        f->lu.factorize(a);
        if (f->lu.info() != Eigen::Success) return nullptr;
        return f;
    } catch (...) {
        return nullptr;
    }
}

// X with the LU: the whole block in one solve. None on any failure.
std::optional<DenseMatrix> solve_lu(const detail::LuStorage& f, const DenseMatrix& b) {
    try {
        if (b.nrows == 0) return DenseMatrix(0, b.ncols);
        const Eigen::MatrixXd x = f.lu.solve(as_eigen(b));
        if (f.lu.info() != Eigen::Success) return std::nullopt;
        return dense_view_to_vec(x);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// SymbolicCholesky

SymbolicCholesky::SymbolicCholesky(const CscMatrix& k, std::unique_ptr<detail::CholeskyStorage> analysis)
    : n_(k.ncols), col_ptr_(k.col_ptr), row_idx_(k.row_idx), analysis_(std::move(analysis)) {
    if (!analysis_) internal("SymbolicCholesky without an analysis");
}

SymbolicCholesky::~SymbolicCholesky() = default;

bool SymbolicCholesky::matches(const CscMatrix& k) const {
    return k.nrows == n_ && k.ncols == n_ && k.col_ptr == col_ptr_ && k.row_idx == row_idx_;
}

// The column counts of the analysis: the entries of L proper, without the
// zeros that supernodal storage adds.
std::size_t SymbolicCholesky::factor_nonzeros() const {
    const cholmod_factor& l = *analysis_->l;
    const auto* count = static_cast<const SuiteSparse_long*>(l.ColCount);
    return static_cast<std::size_t>(std::accumulate(count, count + l.n, SuiteSparse_long{0}));
}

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
    if (f.data.size() != f.nrows * f.ncols)
        internal("apply_penalty_constraints_zero_rhs: right-hand side data length is not rows x columns");
    for (const std::size_t d : dofs) {
        if (d >= f.nrows)
            internal(logging::format("apply_penalty_constraints_zero_rhs: DOF {} beyond the right-hand side", d));
        for (std::size_t c = 0; c < f.ncols; ++c) f.data[d + c * f.nrows] = 0.0;
    }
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
// SparseSolver

SparseSolver::SparseSolver(SparseSolverOptions options) : options_(options) {}

SparseSolver::SparseSolver(SparseSolverOptions options, SymbolicCholeskyPtr analysis) : options_(options) {
    if (options_.factorisation != SparseFactorisation::Cholesky)
        internal("SparseSolver: an LU solver takes no analysis");
    if (!analysis) internal("SparseSolver: no analysis to start from");
    cholesky_ = storage_or_error(*analysis);
    analysis_ = std::move(analysis);
}

SparseSolver::SparseSolver(SparseSolver&&) noexcept = default;
SparseSolver& SparseSolver::operator=(SparseSolver&&) noexcept = default;
SparseSolver::~SparseSolver() = default;

void SparseSolver::analyse(const CscMatrix& k) {
    if (options_.factorisation != SparseFactorisation::Cholesky)
        internal("SparseSolver::analyse: an LU solver has no analysis");
    check_square(k, "SparseSolver::analyse");
    SymbolicCholeskyPtr s;
    try {
        s = analyse_pattern(k, options_.ordering);
    } catch (const AnalysisFailure& f) {
        throw Error(logging::format(kSymbolicAnalysisFailed, f.name));
    }
    cholesky_ = storage_or_error(*s);
    analysis_ = std::move(s);
    lu_.reset();
    kind_ = FactorKind::None;
    factorised_ = false;
}

FactorKind SparseSolver::factorise(const CscMatrix& k) {
    if (options_.factorisation == SparseFactorisation::Cholesky) check_square(k, "SparseSolver::factorise");
    lu_.reset();
    kind_ = FactorKind::None;
    factorised_ = true;
    n_ = k.nrows;
    if (options_.factorisation == SparseFactorisation::Cholesky) {
        if (cholesky_into(analysis_, cholesky_, k, options_.ordering)) return kind_ = FactorKind::Cholesky;
        switch (options_.fallback) {
            case CholeskyFallback::Lu:
                lu_ = factorise_lu(k);
                break;
            case CholeskyFallback::RegularisedLu:
                // Not tried with Cholesky again: a shift of 1e-14 of the
                // diagonal is far too small to make a failed K definite. It
                // keeps the LU of a mechanism off an exact zero pivot.
                lu_ = factorise_lu(regularize_diagonal(k));
                break;
            case CholeskyFallback::None:
                break;
        }
    } else {
        lu_ = factorise_lu(k);
    }
    if (lu_) kind_ = FactorKind::Lu;
    return kind_;
}

std::optional<DenseMatrix> SparseSolver::solve(const DenseMatrix& b) const {
    if (!factorised_) internal("SparseSolver::solve: nothing factorised");
    const bool fits = b.data.size() == b.nrows * b.ncols && b.nrows == n_;
    if (!fits && options_.factorisation == SparseFactorisation::Lu) return std::nullopt;
    if (b.data.size() != b.nrows * b.ncols)
        internal("SparseSolver::solve: right-hand side data length is not rows x columns");
    if (b.nrows != n_)
        internal(logging::format("SparseSolver::solve: right-hand side has {} rows, matrix has {}", b.nrows, n_));
    switch (kind_) {
        case FactorKind::Cholesky:
            return solve_with(*cholesky_, b);
        case FactorKind::Lu:
            return solve_lu(*lu_, b);
        case FactorKind::None:
            break;
    }
    return std::nullopt;
}

std::optional<DenseMatrix> SparseSolver::factorise_and_solve(const CscMatrix& k, const DenseMatrix& b) {
    factorise(k);
    return solve(b);
}

bool tangent_is_indefinite(const CscMatrix& k, std::span<const std::size_t> dofs) {
    const double m = max_abs_diagonal(k);
    const std::size_t n = k.nrows;
    DenseMatrix zero(n, 1);
    const CscMatrix k1 = apply_penalty_constraints_zero_rhs(k, zero, dofs);
    check_square(k1, "tangent_is_indefinite");
    // One probe for both tries: the shifted K keeps K1's analysis when it has
    // K1's pattern, and is analysed afresh when the shift changed it.
    SparseSolver probe({.fallback = CholeskyFallback::None});
    if (probe.factorise(k1) == FactorKind::Cholesky) return false;
    const double shift = kIndefiniteShift * std::max(m, 1.0);
    std::vector<DiagonalPair> pairs;
    pairs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(i, shift);
    return probe.factorise(add_to_diagonal(k1, pairs)) != FactorKind::Cholesky;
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
