// What the files of the sparse solver share about its back end (CHOLMOD for
// the analysis and the layout of the factor, BLAS and LAPACK for the dense
// kernels of the numeric factorisation and the solves). Included by
// sparse_solve.cpp, sparse_ordering.cpp, supernodal_cholesky.cpp and
// supernodal_solve.cpp only; the rest of the engine sees sparse.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <cholmod.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include "kernels/blas_call.hpp"
#include "kernels/sparse.hpp"

namespace zelk::kernels::detail {

using Long = SuiteSparse_long;

// CHOLMOD keeps its settings, workspace and status in a cholmod_common that
// every call writes to. One per call keeps concurrent calls independent of
// each other. Making one allocates nothing; the workspace comes with the
// first call that needs it.
class Common {
public:
    Common();
    ~Common() { cholmod_l_finish(&c_); }
    Common(const Common&) = delete;
    Common& operator=(const Common&) = delete;

    cholmod_common* get() { return &c_; }
    cholmod_common* operator->() { return &c_; }

private:
    cholmod_common c_;
};

// A read-only CHOLMOD view of an n x n matrix in compressed columns whose
// upper triangle is read (stype 1): values null for a pattern. CHOLMOD's
// structs are not const, but no call of the solver writes its input.
cholmod_sparse upper_triangle_view(std::size_t n, const Long* col_ptr, const Long* row_idx, std::size_t nnz,
                                   const double* values);

// The working storage of the block solves with one factor (the right-hand
// sides by panel, in the factor's order, and the forward sweep's buffer),
// kept from one solve to the next: a block of a megabyte or more is mapped
// afresh, page by page, each time it is allocated (65,000 page faults of the
// buckling bench's 31 block solves). One solve at a time takes it
// (`in_use`); one that finds it taken, or needs more than kWorkspaceShare
// of the factor's own size and more than kWorkspaceFloor values, allocates
// its own. (A small factor's one-column solves, each padded to a panel of
// eight, need more than that share: allocated afresh each time, they were
// a third of the page faults of a 363-node frame's limit searches.)
struct SolveWorkspace {
    std::mutex in_use;
    std::vector<double> rows;
    std::vector<double> buffer;
};
inline constexpr double kWorkspaceShare = 0.25;
inline constexpr double kWorkspaceFloor = 262144.0;  // 2 MiB of values

// One CHOLMOD factor: symbolic when made by an analysis (CHOLMOD's own,
// freed by CHOLMOD), or numeric when made for a solver on an analysis
// (`numeric_on`): the analysis' factor with values of its own, its symbolic
// arrays shared, so it must not outlive that analysis.
struct CholeskyStorage {
    explicit CholeskyStorage(cholmod_factor* factor) : l(factor) {}
    ~CholeskyStorage();
    CholeskyStorage(const CholeskyStorage&) = delete;
    CholeskyStorage& operator=(const CholeskyStorage&) = delete;

    // Storage for the values of a numeric factor on `symbolic`, allocated
    // zeroed; std::bad_alloc when there is no memory for them.
    static std::unique_ptr<CholeskyStorage> numeric_on(const cholmod_factor& symbolic);

    cholmod_factor* l;
    bool shares_symbolic = false;  // l and l->x are this storage's, the rest the analysis'
    bool zeroed = false;           // the values are all zero still (fresh from `numeric_on`)
    mutable SolveWorkspace workspace;
};

// One descendant's contribution to a supernode: rows [first, last) of
// descendant d (positions within its row list) lie in the supernode's
// columns.
struct SupernodeUpdate {
    Long descendant = 0;
    Long first = 0;
    Long last = 0;
};

// The rows below the supernodes' diagonal blocks that lie outside their
// supernode's job (in a supernode above the jobs), for the solves: per
// supernode the place of the first among its rows (counted from its first
// row; they are the last ones, as the job's columns come before those above
// it), and of its first in the buffer of the forward sweep.
struct CrossRows {
    std::vector<Long> first;
    std::vector<Long> offset;
    Long total = 0;
};

// Everything the numeric factorisation and the solves need beyond CHOLMOD's
// symbolic factor, worked out once per analysis: where K's columns go in the
// factor, which descendants update each supernode, how the supernodal tree
// is cut into jobs, and which rows the solves pass between jobs.
struct SupernodalPlan {
    std::size_t n = 0;
    // Where K's entries land: the position of each of K's columns in the
    // fill-reducing order, and the supernode of each column of the factor.
    std::vector<Long> inverse_perm;
    std::vector<Long> column_super;
    std::vector<Long> parent;  // per supernode, -1 for a root
    std::vector<std::size_t> update_start;  // updates of s: [update_start[s], update_start[s + 1])
    std::vector<SupernodeUpdate> updates;   // descendants ascending within a supernode
    // The schedule: a subtree whose work is small is one sequential job, the
    // postordered range of supernodes from its first descendant to its root;
    // every supernode above the jobs is a task of its own, started when all
    // its children are done.
    std::vector<Long> job_first;      // per supernode: first supernode of its job, -1 above the jobs
    std::vector<Long> job_roots;      // ascending
    // Jobs run in batches of neighbours: batch b is job_roots[batch_start[b]
    // .. batch_start[b + 1]).
    std::vector<std::size_t> batch_start;
    std::vector<char> parallel_node;  // per supernode above the jobs: its tiles run in parallel
    CrossRows cross;
};

// The analysis of one pattern: CHOLMOD's symbolic supernodal factor and the
// plan of the numeric factorisation on it.
struct CholeskyAnalysis {
    explicit CholeskyAnalysis(SupernodalPlan p) : symbolic(nullptr), plan(std::move(p)) {}

    CholeskyStorage symbolic;
    SupernodalPlan plan;
    double flops = 0.0;  // of one numeric factorisation, as CHOLMOD counts them
};

// The fill-reducing permutation of K (upper triangle read): DOFs without any
// off-diagonal entry first, then the DOFs of the groups (each DOF its own
// group when `groups` is null or of another size), group after group in the
// order `ordering` gives the graph of the groups. False when the ordering
// fails (out of memory), with CHOLMOD's status in `c`.
bool fill_reducing_permutation(const CscMatrix& k, FillOrdering ordering, const DofGroups* groups,
                               std::vector<Long>& perm, Common& c);

// The plan for a supernodal symbolic factor. Throws std::bad_alloc when
// there is no memory for it.
SupernodalPlan make_supernodal_plan(const cholmod_factor& symbolic);
// The plan's `cross`, from its jobs (supernodal_solve.cpp).
CrossRows solve_cross_rows(const SupernodalPlan& plan, const cholmod_factor& symbolic);

// The numeric factor of K (whose pattern the plan was made from) into `l`, a
// numeric supernodal factor on the plan's analysis, in two steps so that a
// caller done with K can free it between them: K's values into their slots
// of `l` (every other value of the lower part zeroed), then the
// factorisation of what `l` holds. Every supernode is computed by the same
// tiles in the same order whatever the number of threads, so the factor
// repeats bit for bit for any number of threads. `factorise_scattered` is
// false when K is not numerically positive definite, a value of the factor
// is not finite, or (`min_pivot_ratio` positive) a pivot L_jj² is below
// `min_pivot_ratio` times the K_jj it came from.
// `zeroed`: l's values are all zero already (fresh storage), so the zeroing
// pass is left out.
void scatter_into_factor(const SupernodalPlan& plan, const CscMatrix& k, cholmod_factor& l, bool zeroed = false);
bool factorise_scattered(const SupernodalPlan& plan, cholmod_factor& l, double min_pivot_ratio = 0.0);

// X with K X = B into `x` (B's size), for the numeric factor `l` of K made on
// the plan's analysis. The columns go in panels of `panel_columns` (1 ..
// kWidePanelColumns), the last filled up with zeros; a column's bits depend
// on that width alone, neither on the columns with it nor on the number of
// threads. B is read whole before X is written, so `x` may be `b` itself.
// `workspace`, where given, is the factor's, held by this solve alone.
void solve_supernodal(const SupernodalPlan& plan, const cholmod_factor& l, const DenseMatrix& b, DenseMatrix& x,
                      std::size_t panel_columns = kSolvePanelColumns, SolveWorkspace* workspace = nullptr);

// Runs body(i) for i in [0, count): on the pool, one index per task (the
// tiles of a supernode are few and large), or in order in this thread.
template <class Body>
void for_each_index(Long count, bool parallel, const Body& body) {
    if (!parallel || count < 2) {
        for (Long i = 0; i < count; ++i) body(i);
        return;
    }
    tbb::parallel_for(
        tbb::blocked_range<Long>(0, count, 1),
        [&](const tbb::blocked_range<Long>& r) {
            for (Long i = r.begin(); i != r.end(); ++i) body(i);
        },
        tbb::simple_partitioner());
}

}  // namespace zelk::kernels::detail
