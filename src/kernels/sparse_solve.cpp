// The sparse solver (analyse, factorise, solve) with its Cholesky and LU
// back ends and fallbacks, penalties for held DOFs, regularisation, the
// definiteness probe of a tangent, and the dense LU.
//
// Cholesky is supernodal: the supernodes turn the factorisation into dense
// BLAS kernels, which is what makes frames of hundreds of thousands of DOFs
// factorise in seconds. CHOLMOD analyses the pattern (with the ordering of
// sparse_ordering.cpp); the numeric factorisation and the solves are ours
// (supernodal_cholesky.cpp, supernodal_solve.cpp), so that they run on every
// core and give the same bits for any number of threads. LU is UMFPACK's
// (COLAMD column ordering, partial pivoting; BLAS on one thread, so the same
// bits too), and dense systems Eigen's PartialPivLU. The files of the sparse layer are the
// only places that include a sparse solver.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <sys/mman.h>

#include <Eigen/OrderingMethods>
#include <Eigen/UmfPackSupport>
#include <Eigen/LU>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/memory.hpp"
#include "kernels/messages.hpp"
#include "kernels/sparse.hpp"
#include "kernels/sparse_backend.hpp"

namespace zelk::kernels {

namespace {

struct Runtime {
    bool take_turns = true;
    int (*get_omp_levels)() = nullptr;
    void (*set_omp_levels)(int) = nullptr;
};

// CHOLMOD's OpenMP runtime is found by its symbols among the dependencies of
// the object that holds this code, not by its file name: a self-contained
// wheel carries it renamed (libgomp-<hash>.so), and the module is loaded
// privately, so the process's global scope does not see it.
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
        // The engine's OpenBLAS, under the names of its own
        // (kernels/blas/forward_names.cmake): another OpenBLAS in the
        // process keeps its own setting.
        r.take_turns = zelk_openblas_get_parallel() != 1;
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

// OpenBLAS computes each call in a buffer of its own (kOpenBlasBufferBytes,
// blas_call.hpp), and keeps its buffers for the
// next calls. Where it cannot map one more it ends the process ("Memory
// allocation still failed after 10 retries, giving up", exit(1)). It never
// holds more buffers than calls have been inside it at once, so the calls
// inside at once are held to the places granted (`blas_buffers`), and that
// number grows only where one more buffer fits with room to spare under
// every memory limit: a check followed by OpenBLAS's own mapping cannot
// keep the other threads from taking the room between the two, and with
// room to spare they would have to take it all at once. Short of that room
// a call waits for one of the buffers to come free; the first buffer, with
// no other to wait for, is mapped as a probe first and the call refused
// (std::bad_alloc, the engine's out of memory) where even that fails.
//
// A place granted is no buffer mapped: a call that OpenBLAS multiplies in
// its small-matrix kernels takes none. The buffers it surely holds are
// those of the most calls inside at once that each surely took one
// (`mapped_buffers`); each calculation grants the places beyond them afresh
// under the limits it meets (`renew_blas_places`), so that a limit lowered
// since the last one holds the calls to the buffers there are. Before, a
// calculation under a data limit a few megabytes above what the process
// held, after one without it, let in as many calls as the first had, and
// OpenBLAS ended the process mapping their buffers.
constexpr std::size_t kBlasBufferBytes = detail::kOpenBlasBufferBytes;
// The room beside a new buffer, under each memory limit, in buffers.
constexpr double kBlasBuffersToSpare = 4.0;
// A call that waits for a buffer looks again at least this often.
constexpr auto kBlasBufferWait = std::chrono::milliseconds(1);
std::atomic<int> calls_inside{0};
std::atomic<int> blas_buffers{0};
std::atomic<int> calls_waiting{0};
std::atomic<int> buffered_inside{0};
std::atomic<int> mapped_buffers{0};
std::mutex buffer_mutex;
std::condition_variable buffer_freed;

bool room_for_blas_buffer() noexcept {
    void* probe = ::mmap(nullptr, kBlasBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    ::munmap(probe, kBlasBufferBytes);
    return true;
}

// True where one more buffer leaves kBlasBuffersToSpare buffers' room
// under every memory limit.
bool blas_buffer_to_spare() noexcept {
    const MemoryRoom room = memory_room();
    const double wanted = (1.0 + kBlasBuffersToSpare) * static_cast<double>(kBlasBufferBytes);
    return std::min({room.address_space, room.data_segment, room.control_group}) >= wanted;
}

// Takes a place among the calls inside OpenBLAS where one of its buffers is
// free; false where all are taken.
bool enter_within_buffers() noexcept {
    int inside = calls_inside.load(std::memory_order_acquire);
    while (inside < blas_buffers.load(std::memory_order_acquire))
        if (calls_inside.compare_exchange_weak(inside, inside + 1, std::memory_order_acq_rel)) return true;
    return false;
}

// Takes a place where every buffer is taken: one more buffer where it is to
// spare (or, for the first, where a probe of its size maps), else a wait
// for one to come free. Throws std::bad_alloc where not even a first
// buffer can be had.
void enter_for_new_buffer() {
    std::unique_lock lock(buffer_mutex);
    for (;;) {
        if (enter_within_buffers()) return;
        const int buffers = blas_buffers.load(std::memory_order_acquire);
        if (buffers == 0 || blas_buffer_to_spare()) {
            if (room_for_blas_buffer()) {
                blas_buffers.fetch_add(1, std::memory_order_acq_rel);
                continue;
            }
            if (buffers == 0) throw std::bad_alloc();
        }
        calls_waiting.fetch_add(1, std::memory_order_acq_rel);
        buffer_freed.wait_for(lock, kBlasBufferWait);
        calls_waiting.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// The calculations that hold OpenBLAS to one thread (`OneBlasThread`), and
// the thread setting the first of them found: the first in and the last
// out change the setting, once a calculation, under the lock.
int one_thread_calls = 0;
int host_blas_threads = 1;
std::mutex blas_threads_mutex;

void enter_one_thread() {
    const std::lock_guard lock(blas_threads_mutex);
    if (one_thread_calls++ > 0) return;
    host_blas_threads = zelk_openblas_get_num_threads();
    if (host_blas_threads != 1) zelk_openblas_set_num_threads(1);
}

void leave_one_thread() noexcept {
    const std::lock_guard lock(blas_threads_mutex);
    if (--one_thread_calls == 0 && host_blas_threads != 1) zelk_openblas_set_num_threads(host_blas_threads);
}

void free_factor(cholmod_factor* l) {
    detail::Common c;
    cholmod_l_free_factor(&l, c.get());
}

}  // namespace

namespace detail {

Common::Common() {
    cholmod_l_start(&c_);
    c_.print = 0;  // failures are read from the status and worded by the callers
    // Supernodal for every size, so that small and large models take the
    // same code path.
    c_.supernodal = CHOLMOD_SUPERNODAL;
    // The ordering is the solver's own (sparse_ordering.cpp), handed over as
    // given; CHOLMOD postorders it.
    c_.nmethods = 1;
    c_.method[0].ordering = CHOLMOD_GIVEN;
    c_.postorder = 1;
    c_.quick_return_if_not_posdef = 1;
    c_.useGPU = 0;
}

ComputingCall::ComputingCall() {
    static std::mutex turn;
    const Runtime& r = runtime();
    if (r.take_turns) lock_ = std::unique_lock<std::mutex>(turn);
    if (!enter_within_buffers()) enter_for_new_buffer();
    if (r.set_omp_levels) {
        omp_levels_ = r.get_omp_levels();
        r.set_omp_levels(0);
        restore_omp_ = true;
    }
}

ComputingCall::ComputingCall(bool takes_buffer) : ComputingCall() {
    if (!takes_buffer) return;
    takes_buffer_ = true;
    const int now = buffered_inside.fetch_add(1, std::memory_order_acq_rel) + 1;
    int known = mapped_buffers.load(std::memory_order_acquire);
    while (known < now && !mapped_buffers.compare_exchange_weak(known, now, std::memory_order_acq_rel)) {
    }
}

ComputingCall::~ComputingCall() {
    if (restore_omp_) runtime().set_omp_levels(omp_levels_);
    if (takes_buffer_) buffered_inside.fetch_sub(1, std::memory_order_acq_rel);
    calls_inside.fetch_sub(1, std::memory_order_acq_rel);
    if (calls_waiting.load(std::memory_order_acquire) > 0) {
        const std::lock_guard lock(buffer_mutex);
        buffer_freed.notify_one();
    }
}

CholeskyStorage::~CholeskyStorage() {
    if (!l) return;
    if (!shares_symbolic) {
        free_factor(l);
        return;
    }
    Common c;
    cholmod_l_free(l->xsize, sizeof(double), l->x, c.get());
    delete l;
}

std::unique_ptr<CholeskyStorage> CholeskyStorage::numeric_on(const cholmod_factor& symbolic) {
    auto storage = std::make_unique<CholeskyStorage>(nullptr);
    storage->l = new cholmod_factor(symbolic);
    storage->shares_symbolic = true;
    cholmod_factor& f = *storage->l;
    f.x = nullptr;
    f.z = nullptr;
    Common c;
    f.x = cholmod_l_calloc(f.xsize, sizeof(double), c.get());
    if (f.x == nullptr && f.xsize != 0) throw std::bad_alloc();
    f.xtype = CHOLMOD_REAL;
    f.is_ll = true;
    storage->zeroed = true;
    return storage;
}

cholmod_sparse upper_triangle_view(std::size_t n, const Long* col_ptr, const Long* row_idx, std::size_t nnz,
                                   const double* values) {
    // CHOLMOD refuses null arrays even where a matrix has no entries.
    static Long no_index = 0;
    static double no_value = 0.0;
    cholmod_sparse a{};
    a.nrow = a.ncol = n;
    a.nzmax = nnz;
    a.p = const_cast<Long*>(col_ptr);
    a.i = nnz == 0 ? &no_index : const_cast<Long*>(row_idx);
    a.stype = 1;
    a.itype = CHOLMOD_LONG;
    a.xtype = values ? CHOLMOD_REAL : CHOLMOD_PATTERN;
    if (values) a.x = nnz == 0 ? &no_value : const_cast<double*>(values);
    a.dtype = CHOLMOD_DOUBLE;
    a.sorted = 1;
    a.packed = 1;
    return a;
}

using Index = std::int64_t;
using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, Index>;
using SpMap = Eigen::Map<const SpMat>;

// One LU factorisation: UMFPACK's multifrontal LU, its fronts in dense BLAS
// kernels. Its solve refines with the matrix, so the factor keeps its own
// copy of it (`a`), declared first so that it outlives the factor. Left
// unfactorised for a 0 x 0 matrix, which needs no solve.
struct LuStorage {
    // Eigen's UMFPACK LU with the status of UMFPACK's last call at hand:
    // Eigen keeps the factorisation's, but its solve drops the status of a
    // column that failed (memory among the causes) and leaves that column
    // and those after it as they were.
    struct Lu : Eigen::UmfPackLU<SpMat> {
        int last_status() const { return static_cast<int>(m_umfpackInfo(UMFPACK_STATUS)); }
    };

    SpMat a;
    Lu lu;
};

}  // namespace detail

void renew_blas_places() noexcept {
    const std::lock_guard lock(buffer_mutex);
    blas_buffers.store(mapped_buffers.load(std::memory_order_acquire), std::memory_order_release);
}

OneBlasThread::OneBlasThread() { enter_one_thread(); }

OneBlasThread::~OneBlasThread() { leave_one_thread(); }

using detail::CholeskyStorage;
using detail::Common;
using detail::ComputingCall;

namespace {

constexpr double kPenaltyFactor = 1e10;
constexpr double kLargestPenalty = std::numeric_limits<double>::max() / 4.0;
constexpr double kRegularisationFactor = 1e-14;
constexpr double kIndefiniteShift = 1e-8;
// Rows and columns of the LU's ordering denser than this share of the
// matrix's columns are ordered last.
constexpr double kLuDenseThreshold = 0.5;

// The analysis failed for a reason the back end names; the callers put it
// into their own message, but for memory that ran out, which is said as
// such (std::bad_alloc).
struct AnalysisFailure {
    const char* name;
    bool out_of_memory() const { return std::string_view(name) == "OutOfMemory"; }
};

// Everything the back end needs to read K safely: square, column pointers
// that describe the entries, every row index inside the matrix.
void check_square(const CscMatrix& k, const char* op) {
    const std::size_t n = k.ncols;
    const std::size_t nnz = k.row_idx.size();
    bool ok = k.nrows == n && k.col_ptr.size() == n + 1 && k.values.size() == nnz && k.col_ptr.front() == 0 &&
              k.col_ptr.back() == nnz;
    for (std::size_t j = 0; ok && j < n; ++j) ok = k.col_ptr[j] <= k.col_ptr[j + 1];
    for (std::size_t p = 0; ok && p < nnz; ++p) ok = k.row_idx[p] < n;
    if (!ok) throw InternalError(messages::kMalformedSquare, op);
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
// (the form its analysis takes without a transpose; K stores both).
// Indices are read as signed ones of the same width, as for the LU.
cholmod_sparse as_cholmod(const CscMatrix& k) {
    static_assert(sizeof(std::size_t) == sizeof(SuiteSparse_long));
    return detail::upper_triangle_view(k.ncols, reinterpret_cast<const detail::Long*>(k.col_ptr.data()),
                                       reinterpret_cast<const detail::Long*>(k.row_idx.data()), k.nnz(),
                                       k.values.data());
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

// K must already have passed check_square. The ordering is made here and
// handed to CHOLMOD as given; the plan of the numeric factorisation comes
// with the analysis, since it depends on the pattern alone.
SymbolicCholeskyPtr analyse_pattern(const CscMatrix& k, FillOrdering ordering, const DofGroups* groups) {
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<SuiteSparse_long>::max());
    if (k.ncols >= kMax || k.nnz() >= kMax) throw AnalysisFailure{"IndexOverflow"};
    cholmod_factor* l = nullptr;
    double flops = 0.0;
    {
        Common c;
        std::vector<detail::Long> perm;
        try {
            if (!detail::fill_reducing_permutation(k, ordering, groups, perm, c)) throw std::bad_alloc();
        } catch (const std::bad_alloc&) {
            throw AnalysisFailure{"OutOfMemory"};
        }
        // An empty matrix has no permutation to give.
        if (perm.empty()) c->method[0].ordering = CHOLMOD_NATURAL;
        cholmod_sparse a = as_cholmod(k);
        l = cholmod_l_analyze_p(&a, perm.empty() ? nullptr : perm.data(), nullptr, 0, c.get());
        if (!l) {
            if (c->status == CHOLMOD_OUT_OF_MEMORY) throw AnalysisFailure{"OutOfMemory"};
            if (c->status == CHOLMOD_TOO_LARGE) throw AnalysisFailure{"IndexOverflow"};
            throw InternalError(messages::kCholmodStatus, c->status);
        }
        flops = c->fl;
    }
    std::unique_ptr<CholeskyStorage> symbolic = own(l);
    try {
        auto analysis = std::make_unique<detail::CholeskyAnalysis>(detail::make_supernodal_plan(*l));
        analysis->flops = flops;
        std::swap(analysis->symbolic.l, symbolic->l);
        return std::make_shared<const SymbolicCholesky>(k, std::move(analysis));
    } catch (const std::bad_alloc&) {
        throw AnalysisFailure{"OutOfMemory"};
    } catch (const std::length_error&) {
        throw AnalysisFailure{"IndexOverflow"};
    }
}

// Storage for a numeric factor on the analysis S: its symbolic factor,
// shared, with room for the values. The values are allocated zeroed (fresh
// pages of a large block are the system's zero pages), because the
// factorisation writes only the lower part of each supernode's columns and
// the triangle above the diagonal of a large supernode then never becomes
// resident. Throws std::bad_alloc when there is no memory for it.
std::unique_ptr<CholeskyStorage> storage_for(const SymbolicCholesky& s) {
    return CholeskyStorage::numeric_on(*s.storage().symbolic.l);
}

// What CHOLMOD's solves read of a complete LL' factor.
void mark_factorised(CholeskyStorage& f) {
    f.l->minor = f.l->n;
    f.l->is_ll = true;
}

// Factorises K (whose pattern is the analysis' of `f`) into f; false when K is
// not numerically positive definite, a pivot is below `min_pivot_ratio` of
// its diagonal entry (when that is positive) or a value of the factor is not
// finite. Memory that runs out throws std::bad_alloc: that is no verdict on
// K, and the call ends saying so. `after_scatter`, when given, runs once K's values are in
// the factor's storage and K is read no more (a caller done with K frees it
// there, before the numeric factorisation fills that storage).
bool factorise_into(CholeskyStorage& f, const SymbolicCholesky& analysis, const CscMatrix& k, double min_pivot_ratio,
                    const std::function<void()>& after_scatter) {
    const detail::SupernodalPlan& plan = analysis.storage().plan;
    detail::scatter_into_factor(plan, k, *f.l, f.zeroed);
    f.zeroed = false;
    if (after_scatter) after_scatter();
    if (!detail::factorise_scattered(plan, *f.l, min_pivot_ratio)) return false;
    mark_factorised(f);
    return true;
}

// The block solve with the factor `f`, in its workspace where no other
// solve holds it.
void solve_on(const SymbolicCholesky& analysis, const CholeskyStorage& f, const DenseMatrix& b, DenseMatrix& x,
              std::size_t panel_columns = kSolvePanelColumns) {
    const std::unique_lock<std::mutex> lock(f.workspace.in_use, std::try_to_lock);
    detail::solve_supernodal(analysis.storage().plan, *f.l, b, x, panel_columns,
                             lock.owns_lock() ? &f.workspace : nullptr);
}

// The columns are solved in panels of kSolvePanelColumns, every panel in
// one sweep over the factor (supernodal_solve.cpp).
DenseMatrix solve_with(const SymbolicCholesky& analysis, const CholeskyStorage& f, const DenseMatrix& b) {
    DenseMatrix x(b.nrows, b.ncols);
    if (b.nrows == 0 || b.ncols == 0) return x;
    solve_on(analysis, f, b, x);
    return x;
}

// Makes `analysis` one of K's pattern, with `storage` on it: kept when it was
// made from K's pattern, else K is analysed afresh and the analysis and
// storage are replaced together; when either cannot be had both stay as they
// were and the answer is false, or std::bad_alloc is thrown where memory ran
// out.
bool analysed_for(SymbolicCholeskyPtr& analysis, std::unique_ptr<CholeskyStorage>& storage, const CscMatrix& k,
                  FillOrdering ordering, const DofGroups* groups) {
    if (analysis && analysis->matches(k)) {
        // A fall-back to the LU let the storage go.
        if (!storage) storage = storage_for(*analysis);
        return true;
    }
    try {
        SymbolicCholeskyPtr fresh = analyse_pattern(k, ordering, groups);
        std::unique_ptr<CholeskyStorage> fresh_storage = storage_for(*fresh);
        analysis = std::move(fresh);
        storage = std::move(fresh_storage);
        return true;
    } catch (const AnalysisFailure& failure) {
        if (failure.out_of_memory()) throw std::bad_alloc();
        return false;
    }
}

// The Cholesky factor of K into `storage`, on an analysis of K's pattern
// (`analysed_for`), `after_scatter` as for `factorise_into`. False when any
// step fails.
bool cholesky_into(SymbolicCholeskyPtr& analysis, std::unique_ptr<CholeskyStorage>& storage, const CscMatrix& k,
                   const SparseSolverOptions& options, const DofGroups* groups,
                   const std::function<void()>& after_scatter = {}) {
    return analysed_for(analysis, storage, k, options.ordering, groups) &&
           factorise_into(*storage, *analysis, k, options.min_pivot_ratio, after_scatter);
}

// The LU of K (COLAMD, partial pivoting), or null when it fails. A failure of
// the LU, a malformed K included, is a missing solution, never the end of the
// run, so nothing escapes but std::bad_alloc: memory that runs out (UMFPACK
// says so in its status) is no verdict on K.
std::unique_ptr<detail::LuStorage> factorise_lu(const CscMatrix& k, bool refine = true) {
    try {
        check_square(k, "LU");
        auto f = std::make_unique<detail::LuStorage>();
        if (k.nrows == 0) return f;
        f->a = as_eigen(k);
        Eigen::UmfPackLU<detail::SpMat>::UmfpackControl& control = f->lu.umfpackControl();
        // A column ordering of COLAMD on the matrix itself, whatever its
        // pattern, and plain partial pivoting: always the largest entry of
        // the column.
        control(UMFPACK_STRATEGY) = UMFPACK_STRATEGY_UNSYMMETRIC;
        control(UMFPACK_ORDERING) = UMFPACK_ORDERING_AMD;
        control(UMFPACK_PIVOT_TOLERANCE) = 1.0;
        control(UMFPACK_DENSE_ROW) = kLuDenseThreshold;
        control(UMFPACK_DENSE_COL) = kLuDenseThreshold;
        control(UMFPACK_AGGRESSIVE) = 1.0;
        // Each solve refines its answer against K unless the caller only
        // preconditions with it.
        if (!refine) control(UMFPACK_IRSTEP) = 0.0;
        // UMFPACK's fronts are BLAS calls: one thread each, as every call.
        const detail::ComputingCall call;
        f->lu.analyzePattern(f->a);
        if (f->lu.umfpackFactorizeReturncode() == UMFPACK_ERROR_out_of_memory) throw std::bad_alloc();
        if (f->lu.info() != Eigen::Success) return nullptr;
        f->lu.factorize(f->a);
        if (f->lu.umfpackFactorizeReturncode() == UMFPACK_ERROR_out_of_memory) throw std::bad_alloc();
        if (f->lu.info() != Eigen::Success) return nullptr;
        return f;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return nullptr;
    }
}

// X with the LU: the whole block in one solve. None on any failure but
// memory that runs out (std::bad_alloc).
std::optional<DenseMatrix> solve_lu(const detail::LuStorage& f, const DenseMatrix& b) {
    try {
        if (b.nrows == 0) return DenseMatrix(0, b.ncols);
        const detail::ComputingCall call;
        const Eigen::MatrixXd x = f.lu.solve(as_eigen(b));
        const int status = f.lu.last_status();
        if (status == UMFPACK_ERROR_out_of_memory) throw std::bad_alloc();
        if (f.lu.info() != Eigen::Success || status != UMFPACK_OK) return std::nullopt;
        return dense_view_to_vec(x);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// SymbolicCholesky

SymbolicCholesky::SymbolicCholesky(const CscMatrix& k, std::unique_ptr<detail::CholeskyAnalysis> analysis)
    : n_(k.ncols), col_ptr_(k.col_ptr), analysis_(std::move(analysis)) {
    if (!analysis_ || !analysis_->symbolic.l) throw InternalError(messages::kSymbolicWithoutAnalysis);
    // The plan has refused an order beyond the dense kernels' int.
    row_idx_.assign(k.row_idx.begin(), k.row_idx.end());
}

SymbolicCholesky::~SymbolicCholesky() = default;

bool SymbolicCholesky::matches(const CscMatrix& k) const {
    if (k.nrows != n_ || k.ncols != n_ || k.col_ptr != col_ptr_ || k.row_idx.size() != row_idx_.size()) return false;
    // Compared a block at a time without a branch per entry, so that the
    // comparison vectorises: every factorisation asks, on the whole pattern.
    constexpr std::size_t kBlock = 1024;
    const std::size_t n = row_idx_.size();
    const std::size_t* rows = k.row_idx.data();
    const std::uint32_t* own = row_idx_.data();
    for (std::size_t first = 0; first < n; first += kBlock) {
        const std::size_t last = std::min(n, first + kBlock);
        std::size_t differ = 0;
        for (std::size_t i = first; i < last; ++i) differ |= rows[i] ^ static_cast<std::size_t>(own[i]);
        if (differ != 0) return false;
    }
    return true;
}

// The column counts of the analysis: the entries of L proper, without the
// zeros that supernodal storage adds.
std::size_t SymbolicCholesky::factor_nonzeros() const {
    const cholmod_factor& l = *analysis_->symbolic.l;
    const auto* count = static_cast<const SuiteSparse_long*>(l.ColCount);
    return static_cast<std::size_t>(std::accumulate(count, count + l.n, SuiteSparse_long{0}));
}

std::size_t SymbolicCholesky::factor_stored_values() const { return analysis_->symbolic.l->xsize; }

double SymbolicCholesky::factor_flops() const { return analysis_->flops; }

// ---------------------------------------------------------------------------
// Penalty and regularisation

double held_dof_penalty(double scale) {
    if (std::isnan(scale)) return scale;
    return std::min(kPenaltyFactor * std::max(scale, 1.0), kLargestPenalty);
}

CscMatrix apply_penalty_constraints(const CscMatrix& k, std::span<const std::size_t> dofs) {
    if (dofs.empty()) return k;
    const double k_pen = held_dof_penalty(max_abs_diagonal(k));
    std::vector<DiagonalPair> pairs;
    pairs.reserve(dofs.size());
    for (const std::size_t d : dofs) pairs.emplace_back(d, k_pen);
    return add_to_diagonal(k, pairs);
}

void zero_penalised_rows(DenseMatrix& f, std::span<const std::size_t> dofs) {
    if (f.data.size() != f.nrows * f.ncols)
        throw InternalError(messages::kPenaltyLoadLength);
    for (const std::size_t d : dofs) {
        if (d >= f.nrows)
            throw InternalError(messages::kPenaltyDofBeyondLoad, d);
        for (std::size_t c = 0; c < f.ncols; ++c) f.data[d + c * f.nrows] = 0.0;
    }
}

CscMatrix apply_penalty_constraints_zero_rhs(const CscMatrix& k, DenseMatrix& f, std::span<const std::size_t> dofs) {
    if (dofs.empty()) return k;
    zero_penalised_rows(f, dofs);
    return apply_penalty_constraints(k, dofs);
}

std::vector<double> regularisation_shifts(const CscMatrix& k) {
    const std::size_t n = k.nrows;
    if (k.col_ptr.size() != k.ncols + 1 || k.col_ptr.back() > k.row_idx.size() || k.values.size() != k.row_idx.size())
        throw InternalError(messages::kRegularisedMalformed);
    std::vector<double> d(n, 0.0);
    for (std::size_t i = 0; i < k.ncols && i < n; ++i)
        for (std::size_t p = k.col_ptr[i]; p < k.col_ptr[i + 1]; ++p)
            if (k.row_idx[p] == i) d[i] = std::fabs(k.values[p]);
    std::vector<double> sizes;
    sizes.reserve(n);
    for (const double v : d)
        if (std::isfinite(v)) sizes.push_back(v);
    double x = 0.0;
    if (!sizes.empty()) {
        std::sort(sizes.begin(), sizes.end());
        x = sizes[sizes.size() / 2];
        if (!(x > 0.0)) x = sizes.back();
    }
    std::vector<double> shifts(n);
    for (std::size_t i = 0; i < n; ++i)
        shifts[i] = kRegularisationFactor * (d[i] > 0.0 && std::isfinite(d[i]) ? d[i] : x);
    return shifts;
}

CscMatrix regularize_diagonal(const CscMatrix& k) {
    const std::vector<double> shifts = regularisation_shifts(k);
    std::vector<DiagonalPair> pairs;
    pairs.reserve(shifts.size());
    for (std::size_t i = 0; i < shifts.size(); ++i)
        if (shifts[i] > 0.0) pairs.emplace_back(i, shifts[i]);
    if (pairs.empty()) return k;
    return add_to_diagonal(k, pairs);
}

// ---------------------------------------------------------------------------
// SparseSolver

SparseSolver::SparseSolver(SparseSolverOptions options) : options_(options) {}

SparseSolver::SparseSolver(SparseSolverOptions options, SymbolicCholeskyPtr analysis) : options_(options) {
    if (options_.factorisation != SparseFactorisation::Cholesky)
        throw InternalError(messages::kLuTakesNoAnalysis);
    if (!analysis) throw InternalError(messages::kNoAnalysisToStartFrom);
    cholesky_ = storage_for(*analysis);
    analysis_ = std::move(analysis);
}

SparseSolver::SparseSolver(SparseSolver&&) noexcept = default;
SparseSolver& SparseSolver::operator=(SparseSolver&&) noexcept = default;
SparseSolver::~SparseSolver() = default;

void SparseSolver::analyse(const CscMatrix& k) {
    if (options_.factorisation != SparseFactorisation::Cholesky)
        throw InternalError(messages::kLuHasNoAnalysis);
    check_square(k, "SparseSolver::analyse");
    SymbolicCholeskyPtr s;
    try {
        s = analyse_pattern(k, options_.ordering, groups_.get());
    } catch (const AnalysisFailure& f) {
        if (f.out_of_memory()) throw std::bad_alloc();
        throw Error(messages::kSymbolicAnalysisFailed, f.name);
    }
    cholesky_ = storage_for(*s);
    analysis_ = std::move(s);
    lu_.reset();
    kind_ = FactorKind::None;
    factorised_ = false;
}

void SparseSolver::start_factorisation(const CscMatrix& k) {
    if (options_.factorisation == SparseFactorisation::Cholesky) check_square(k, "SparseSolver::factorise");
    lu_.reset();
    shifts_.clear();
    kind_ = FactorKind::None;
    factorised_ = true;
    n_ = k.nrows;
}

void SparseSolver::release_solve_workspace() {
    if (!cholesky_) return;
    detail::SolveWorkspace& w = cholesky_->workspace;
    const std::lock_guard<std::mutex> lock(w.in_use);
    std::vector<double>().swap(w.rows);
    std::vector<double>().swap(w.buffer);
}

FactorKind SparseSolver::factorise(const CscMatrix& k) {
    const FactorKind made = factorise_definite(k);
    if (made != FactorKind::None || options_.factorisation != SparseFactorisation::Cholesky) return made;
    return fall_back(k);
}

FactorKind SparseSolver::factorise_definite(const CscMatrix& k) {
    start_factorisation(k);
    if (options_.factorisation == SparseFactorisation::Cholesky) {
        if (cholesky_into(analysis_, cholesky_, k, options_, groups_.get())) kind_ = FactorKind::Cholesky;
        return kind_;
    }
    lu_ = factorise_lu(k, options_.lu_refinement);
    if (lu_) kind_ = FactorKind::Lu;
    return kind_;
}

FactorKind SparseSolver::factorise(CscMatrix&& k, const std::function<CscMatrix()>& k_again) {
    if (options_.factorisation != SparseFactorisation::Cholesky) return factorise(static_cast<const CscMatrix&>(k));
    start_factorisation(k);
    bool k_freed = false;
    const auto free_k = [&] {
        // K is in the factor's storage: it and what the allocator kept of
        // it go before the numeric factorisation fills that storage.
        k = CscMatrix();
        k_freed = true;
        release_freed_memory();
    };
    if (cholesky_into(analysis_, cholesky_, k, options_, groups_.get(), free_k))
        return kind_ = FactorKind::Cholesky;
    if (options_.fallback == CholeskyFallback::None) return kind_;
    return k_freed ? fall_back(k_again()) : fall_back(k);
}

FactorKind SparseSolver::fall_back(const CscMatrix& k) {
    // The failed Cholesky factor's storage goes before the LU is made, so
    // that the two never stand side by side; the next Cholesky factor of
    // the same pattern allocates it again.
    if (options_.fallback != CholeskyFallback::None) {
        cholesky_.reset();
        release_freed_memory();
    }
    switch (options_.fallback) {
        case CholeskyFallback::Lu:
            lu_ = factorise_lu(k);
            break;
        case CholeskyFallback::RegularisedLu:
            // Not tried with Cholesky again: a shift of 1e-14 of the
            // diagonal is far too small to make a failed K definite. It
            // keeps the LU of a mechanism off an exact zero pivot.
            shifts_ = regularisation_shifts(k);
            lu_ = factorise_lu(regularize_diagonal(k));
            break;
        case CholeskyFallback::None:
            break;
    }
    if (lu_) kind_ = FactorKind::Lu;
    return kind_;
}

namespace {

// The checks of `SparseSolver::solve`: false for a B that an LU solver
// declines.
bool solvable(const DenseMatrix& b, std::size_t n, SparseFactorisation factorisation, bool factorised) {
    if (!factorised) throw InternalError(messages::kNothingFactorised);
    const bool fits = b.data.size() == b.nrows * b.ncols && b.nrows == n;
    if (!fits && factorisation == SparseFactorisation::Lu) return false;
    if (b.data.size() != b.nrows * b.ncols)
        throw InternalError(messages::kSolveLoadLength);
    if (b.nrows != n)
        throw InternalError(messages::kSolveLoadRows, b.nrows, n);
    return true;
}

}  // namespace

std::optional<DenseMatrix> SparseSolver::solve(const DenseMatrix& b) const {
    if (!solvable(b, n_, options_.factorisation, factorised_)) return std::nullopt;
    switch (kind_) {
        case FactorKind::Cholesky:
            return solve_with(*analysis_, *cholesky_, b);
        case FactorKind::Lu:
            return solve_lu(*lu_, b);
        case FactorKind::None:
            break;
    }
    return std::nullopt;
}

std::optional<DenseMatrix> SparseSolver::solve(DenseMatrix&& b) const {
    if (!solvable(b, n_, options_.factorisation, factorised_)) return std::nullopt;
    if (kind_ != FactorKind::Cholesky) return solve(static_cast<const DenseMatrix&>(b));
    // The supernodal solve reads B whole before it writes X.
    DenseMatrix x = std::move(b);
    if (x.nrows != 0 && x.ncols != 0) solve_on(*analysis_, *cholesky_, x, x);
    return x;
}

DenseMatrix SparseSolver::solve_in_panels(DenseMatrix&& b, std::size_t panel_columns) const {
    if (!solvable(b, n_, options_.factorisation, factorised_) || kind_ != FactorKind::Cholesky)
        throw InternalError(messages::kNoCholeskyFactor);
    DenseMatrix x = std::move(b);
    if (x.nrows != 0 && x.ncols != 0)
        solve_on(*analysis_, *cholesky_, x, x, panel_columns);
    return x;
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

std::string blas_load_failure() {
    const char* failure = zelk_openblas_failure();
    return failure != nullptr ? std::string(failure) : std::string();
}

}  // namespace zelk::kernels
