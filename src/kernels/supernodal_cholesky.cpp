// The numeric supernodal Cholesky factorisation, on every core.
//
// CHOLMOD makes the analysis (supernodes, the pattern of L); the values of
// L are computed here, into CHOLMOD's own supernodal layout, and solved with
// in supernodal_solve.cpp. The method is CHOLMOD's left-looking one: a supernode, once all its
// descendants are final, subtracts each descendant's contribution (a dense
// product of the descendant's rows), then factorises its diagonal block and
// solves its rows below. Two levels of parallelism:
//
// - the tree: supernodes whose subtrees are disjoint depend on nothing of
//   each other; small subtrees are one sequential job each, and every
//   supernode above them is a task started as soon as its children are done;
// - the large supernodes near the root, where most of the work is: their
//   columns are cut into tiles of kTile columns (rows in chunks of kTile),
//   and the contributions, the trailing updates and the solves of the rows
//   below run tile by tile in parallel.
//
// Every value is computed by the same BLAS calls on the same tiles in the
// same order whatever the number of threads (the tiles follow from the
// supernode's size, never from the threads), and contributions are summed in
// ascending order of descendants, so the factor repeats bit for bit for any
// number of threads. BLAS itself runs one thread per call (ComputingCall).
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

#include "kernels/sparse_backend.hpp"

namespace zelk::kernels::detail {

namespace {

// Columns per tile, and rows per chunk, of a supernode.
constexpr Long kTile = 192;
// Rows per piece of a descendant's contribution below its diagonal block,
// and the scratch for the largest piece (its columns lie in one tile).
constexpr Long kContributionRows = 2 * kTile;
constexpr std::size_t kContributionBlock = static_cast<std::size_t>(kContributionRows * kTile);
// A subtree doing at most this many flops is one sequential job.
constexpr double kJobFlops = 4e7;
// A supernode doing more flops than this runs its tiles in parallel.
constexpr double kParallelNodeFlops = 2e7;
// A descendant of at most this many columns subtracts a piece of its
// contribution whose rows and columns fall on consecutive ones of the
// supernode straight from the product (`direct_contributions_exact`).
constexpr Long kDirectColumns = 192;

// ---------------------------------------------------------------------------
// Dense kernels on column-major blocks with leading dimension ld. Sizes fit
// an int: the plan refuses a matrix whose order does not.

void potrf_lower(int n, double* a, int ld, int& info) {
    const ComputingCall call;
    zelk_dpotrf_("L", &n, a, &ld, &info, 1);
}

// B := B L^-T for the m x n block B and the n x n lower triangle L.
void trsm_right_lower_transposed(int m, int n, const double* l, int ldl, double* b, int ldb) {
    const double one = 1.0;
    const ComputingCall call;
    zelk_dtrsm_("R", "L", "T", "N", &m, &n, &one, l, &ldl, b, &ldb, 1, 1, 1, 1);
}

// Lower triangle of C := beta C + alpha A A^T, A n x k.
void syrk_lower(int n, int k, double alpha, const double* a, int lda, double beta, double* c, int ldc) {
    const ComputingCall call(surely_takes_buffer(n, n, k));
    zelk_dsyrk_("L", "N", &n, &k, &alpha, a, &lda, &beta, c, &ldc, 1, 1);
}

// C := beta C + alpha A B^T, A m x k, B n x k.
void gemm_nt(int m, int n, int k, double alpha, const double* a, int lda, const double* b, int ldb, double beta,
             double* c, int ldc) {
    const ComputingCall call(surely_takes_buffer(m, n, k));
    zelk_dgemm_("N", "T", &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}

int as_int(Long v) { return static_cast<int>(v); }

// Whether a product of a descendant of at most kDirectColumns columns may be
// subtracted by the kernel itself (alpha -1, beta 1) where it is now formed
// alone (alpha 1, beta 0) and then subtracted, with the same bits: true
// where this machine's kernels sum such a product in one pass over its
// columns and add it to C as they store it to zero, which the products of a
// few shapes (the deepest of them kDirectColumns) show once per process.
bool direct_contributions_exact() {
    static const bool exact = [] {
        ProbeValues probe;
        for (const auto& [m, w, k] : {std::array<int, 3>{1, 1, 1}, std::array<int, 3>{6, 6, 12},
                                      std::array<int, 3>{37, 18, 45}, std::array<int, 3>{90, 42, 160},
                                      std::array<int, 3>{160, 96, 192}}) {
            const int ld = m + w;
            const std::vector<double> a = probe.filled(static_cast<std::size_t>(ld) * k);
            const std::vector<double> c = probe.filled(static_cast<std::size_t>(ld) * w);
            std::vector<double> block(static_cast<std::size_t>(m) * w);
            // The diagonal block (lower triangle), then the rows below it.
            for (const bool diagonal : {true, false}) {
                std::vector<double> apart = c;
                std::vector<double> direct = c;
                const int rows = diagonal ? w : m;
                if (diagonal) {
                    syrk_lower(w, k, 1.0, a.data(), as_int(ld), 0.0, block.data(), w);
                    syrk_lower(w, k, -1.0, a.data(), as_int(ld), 1.0, direct.data(), as_int(ld));
                } else {
                    gemm_nt(m, w, k, 1.0, a.data() + w, as_int(ld), a.data(), as_int(ld), 0.0, block.data(), m);
                    gemm_nt(m, w, k, -1.0, a.data() + w, as_int(ld), a.data(), as_int(ld), 1.0, direct.data(),
                            as_int(ld));
                }
                for (int j = 0; j < w; ++j)
                    for (int i = diagonal ? j : 0; i < rows; ++i)
                        apart[static_cast<std::size_t>(i + j * ld)] -= block[static_cast<std::size_t>(i + j * rows)];
                if (apart != direct) return false;
            }
        }
        return true;
    }();
    return exact;
}

// ---------------------------------------------------------------------------
// The factor's arrays, read through one view.

struct FactorView {
    const Long* super;  // first column of each supernode, nsuper + 1
    const Long* pi;     // start of each supernode's rows in `s`
    const Long* px;     // start of each supernode's values in `x`
    const Long* s;      // row indices
    double* x;          // values

    Long first_column(Long sn) const { return super[sn]; }
    Long columns(Long sn) const { return super[sn + 1] - super[sn]; }
    Long rows(Long sn) const { return pi[sn + 1] - pi[sn]; }
    const Long* row_list(Long sn) const { return s + pi[sn]; }
    double* values(Long sn) const { return x + px[sn]; }
};

FactorView view_of(const cholmod_factor& l) {
    return {static_cast<const Long*>(l.super), static_cast<const Long*>(l.pi), static_cast<const Long*>(l.px),
            static_cast<const Long*>(l.s), static_cast<double*>(l.x)};
}

// Scratch of one thread: the block of one contribution, and the positions
// of the rows of the supernode a sequential job is working on. Both are
// taken uninitialised, once per thread at their largest size: a page of
// them becomes resident only when a piece or a row reaches it, so a thread
// that works on small supernodes near the leaves holds a few pages, not the
// whole block (zeroed, eight threads' blocks stood whole beside the factor).
struct Scratch {
    std::unique_ptr<double[]> block;
    std::unique_ptr<int[]> row_position;
    // The target positions of a contribution piece's rows.
    std::vector<int> piece_position;

    double* contribution_block() {
        if (!block) block.reset(new double[kContributionBlock]);
        return block.get();
    }
    int* row_positions(std::size_t n) {
        if (!row_position) row_position.reset(new int[n]);
        return row_position.get();
    }
};

class Factorisation {
public:
    Factorisation(const SupernodalPlan& plan, cholmod_factor& l) : plan_(plan), f_(view_of(l)) {}

    bool run();

private:
    void run_batch(std::size_t batch);
    void run_task(Long sn);
    void finished(Long sn);
    void factor_supernode(Long sn, int* row_position, bool parallel);
    void add_contributions(Long sn, Long c0, Long c1, const int* row_position);
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

    const SupernodalPlan& plan_;
    FactorView f_;
    std::atomic<bool> failed_{false};
    std::unique_ptr<std::atomic<Long>[]> waiting_;  // children not yet done, per supernode above the jobs
    tbb::task_group tasks_;
    tbb::enumerable_thread_specific<Scratch> scratch_;
};

// Subtracts from columns [c0, c1) of supernode sn the contributions of all
// its descendants, in ascending order of descendants. A contribution is
// formed and subtracted in pieces of at most kContributionRows rows (its
// diagonal block first), so that a thread's scratch stays a few hundred
// kilobytes however many rows a descendant near the root has: with one
// block of the whole contribution per thread the scratch of eight threads
// stood beside the factor at some twenty megabytes.
void Factorisation::add_contributions(Long sn, Long c0, Long c1, const int* row_position) {
    const Long k1 = f_.first_column(sn);
    const Long ld = f_.rows(sn);
    double* target = f_.values(sn);
    const Long lo = k1 + c0;
    const Long hi = k1 + c1;
    Scratch& scratch = scratch_.local();
    double* const block = scratch.contribution_block();
    std::vector<int>& position = scratch.piece_position;
    for (std::size_t u = plan_.update_start[sn]; u < plan_.update_start[sn + 1]; ++u) {
        const SupernodeUpdate& up = plan_.updates[u];
        const Long d = up.descendant;
        const Long* rows = f_.row_list(d);
        const Long q1 = std::lower_bound(rows + up.first, rows + up.last, lo) - rows;
        const Long q2 = std::lower_bound(rows + q1, rows + up.last, hi) - rows;
        if (q1 == q2) continue;
        const Long ldd = f_.rows(d);
        const Long m = ldd - q1;  // rows of the contribution
        const Long w = q2 - q1;   // its columns
        const double* a = f_.values(d) + q1;
        // Rows [r0, r1) of the contribution, in `block` with leading
        // dimension r1 - r0, subtracted from the supernode's columns.
        // The rows of a piece are ascending, and so are their positions in
        // the supernode: where those are consecutive (a node's DOFs, whole
        // floors of them) the piece is subtracted as one block.
        const auto subtract = [&](Long r0, Long r1) {
            const Long piece = r1 - r0;
            position.resize(static_cast<std::size_t>(piece));
            for (Long i = r0; i < r1; ++i) position[static_cast<std::size_t>(i - r0)] = row_position[rows[q1 + i]];
            const bool consecutive = position.back() - position.front() == piece - 1;
            for (Long j = 0; j < w; ++j) {
                double* column = target + (rows[q1 + j] - k1) * ld;
                const double* c = block + j * piece;
                const Long i0 = std::max(j, r0);
                if (consecutive) {
                    double* into = column + position.front();
                    for (Long i = i0; i < r1; ++i) into[i - r0] -= c[i - r0];
                } else {
                    for (Long i = i0; i < r1; ++i) column[position[static_cast<std::size_t>(i - r0)]] -= c[i - r0];
                }
            }
        };
        // Where the contribution's columns are consecutive ones of the
        // supernode, a piece whose rows are too is subtracted by the kernel
        // itself, with the same bits (`direct_contributions_exact`).
        const Long k = f_.columns(d);
        double* const into = target + (rows[q1] - k1) * ld;
        const bool direct = rows[q2 - 1] - rows[q1] == w - 1 && k <= kDirectColumns && direct_contributions_exact();
        if (direct) {
            syrk_lower(as_int(w), as_int(k), -1.0, a, as_int(ldd), 1.0, into + (rows[q1] - k1), as_int(ld));
        } else {
            syrk_lower(as_int(w), as_int(k), 1.0, a, as_int(ldd), 0.0, block, as_int(w));
            subtract(0, w);
        }
        for (Long r0 = w; r0 < m; r0 += kContributionRows) {
            const Long r1 = std::min(m, r0 + kContributionRows);
            const Long first = row_position[rows[q1 + r0]];
            if (direct && row_position[rows[q1 + r1 - 1]] - first == r1 - r0 - 1) {
                gemm_nt(as_int(r1 - r0), as_int(w), as_int(k), -1.0, a + r0, as_int(ldd), a, as_int(ldd), 1.0,
                        into + first, as_int(ld));
                continue;
            }
            gemm_nt(as_int(r1 - r0), as_int(w), as_int(k), 1.0, a + r0, as_int(ldd), a, as_int(ldd), 0.0, block,
                    as_int(r1 - r0));
            subtract(r0, r1);
        }
    }
}

void Factorisation::factor_supernode(Long sn, int* row_position, bool parallel) {
    const Long ncol = f_.columns(sn);
    const Long nrow = f_.rows(sn);
    const Long* rows = f_.row_list(sn);
    for (Long i = 0; i < nrow; ++i) row_position[rows[i]] = as_int(i);
    const Long tiles = (ncol + kTile - 1) / kTile;
    for_each_index(tiles, parallel, [&](Long t) {
        add_contributions(sn, t * kTile, std::min(ncol, (t + 1) * kTile), row_position);
    });

    double* a = f_.values(sn);
    const int ld = as_int(nrow);
    for (Long t = 0; t < tiles && !failed(); ++t) {
        const Long c0 = t * kTile;
        const Long c1 = std::min(ncol, c0 + kTile);
        const int w = as_int(c1 - c0);
        double* diagonal = a + c0 + c0 * nrow;
        int info = 0;
        potrf_lower(w, diagonal, ld, info);
        if (info != 0) {
            failed_.store(true, std::memory_order_relaxed);
            return;
        }
        // The rows below the tile's diagonal block, in chunks.
        const Long below = nrow - c1;
        for_each_index((below + kTile - 1) / kTile, parallel, [&](Long r) {
            const Long r0 = c1 + r * kTile;
            const Long r1 = std::min(nrow, r0 + kTile);
            trsm_right_lower_transposed(as_int(r1 - r0), w, diagonal, ld, a + r0 + c0 * nrow, ld);
        });
        // The trailing columns of the supernode: for each later tile j, its
        // diagonal block and its rows below in chunks, one job each.
        struct Piece {
            Long d0, d1, r0, r1;
        };
        std::vector<Piece> pieces;
        for (Long d0 = c1; d0 < ncol; d0 += kTile) {
            const Long d1 = std::min(ncol, d0 + kTile);
            pieces.push_back({d0, d1, d0, d1});
            for (Long r0 = d1; r0 < nrow; r0 += kTile) pieces.push_back({d0, d1, r0, std::min(nrow, r0 + kTile)});
        }
        for_each_index(static_cast<Long>(pieces.size()), parallel, [&](Long p) {
            const Piece& q = pieces[static_cast<std::size_t>(p)];
            const int cols = as_int(q.d1 - q.d0);
            if (q.r0 == q.d0)
                syrk_lower(cols, w, -1.0, a + q.d0 + c0 * nrow, ld, 1.0, a + q.d0 + q.d0 * nrow, ld);
            else
                gemm_nt(as_int(q.r1 - q.r0), cols, w, -1.0, a + q.r0 + c0 * nrow, ld, a + q.d0 + c0 * nrow, ld, 1.0,
                        a + q.r0 + q.d0 * nrow, ld);
        });
    }
    // A NaN or infinite entry can pass the pivots' test and would poison
    // every solve: the supernode's columns are final now, and still in
    // cache.
    if (failed()) return;
    for_each_index(tiles, parallel, [&](Long t) {
        for (Long j = t * kTile; j < std::min(ncol, (t + 1) * kTile); ++j)
            if (!std::all_of(a + j * nrow + j, a + (j + 1) * nrow, [](double v) { return std::isfinite(v); }))
                failed_.store(true, std::memory_order_relaxed);
    });
}

void Factorisation::run_batch(std::size_t batch) {
    const std::size_t first = plan_.batch_start[batch];
    const std::size_t last = plan_.batch_start[batch + 1];
    if (!failed()) {
        int* const row_position = scratch_.local().row_positions(plan_.n);
        for (std::size_t j = first; j < last; ++j) {
            const Long root = plan_.job_roots[j];
            for (Long sn = plan_.job_first[static_cast<std::size_t>(root)]; sn <= root && !failed(); ++sn)
                factor_supernode(sn, row_position, false);
        }
    }
    for (std::size_t j = first; j < last; ++j) finished(plan_.job_roots[j]);
}

void Factorisation::run_task(Long sn) {
    if (!failed()) {
        if (plan_.parallel_node[sn]) {
            // Tiles of this supernode run on other threads while this one
            // waits, and the waiting thread may meanwhile take up other jobs:
            // the row positions must not be a thread's scratch.
            const std::unique_ptr<int[]> positions(new int[plan_.n]);
            factor_supernode(sn, positions.get(), true);
        } else {
            factor_supernode(sn, scratch_.local().row_positions(plan_.n), false);
        }
    }
    finished(sn);
}

void Factorisation::finished(Long sn) {
    const Long p = plan_.parent[sn];
    if (p < 0) return;
    if (waiting_[p].fetch_sub(1, std::memory_order_acq_rel) == 1) tasks_.run([this, p] { run_task(p); });
}

bool Factorisation::run() {
    const std::size_t nsuper = plan_.parent.size();
    waiting_.reset(new std::atomic<Long>[nsuper]);
    for (std::size_t s = 0; s < nsuper; ++s) waiting_[s].store(0, std::memory_order_relaxed);
    // A supernode above the jobs waits for its children: the supernodes
    // above the jobs and the roots of jobs below it.
    for (std::size_t s = 0; s < nsuper; ++s) {
        const Long p = plan_.parent[s];
        if (p >= 0 && plan_.job_first[static_cast<std::size_t>(p)] < 0)
            waiting_[p].fetch_add(1, std::memory_order_relaxed);
    }
    // Supernodes above the jobs without children of their own start at once.
    // They are listed before any task runs: once the jobs run, a count that
    // has come down to zero belongs to a supernode its last child starts.
    std::vector<Long> leaves;
    for (std::size_t s = 0; s < nsuper; ++s)
        if (plan_.job_first[s] < 0 && waiting_[s].load(std::memory_order_relaxed) == 0)
            leaves.push_back(static_cast<Long>(s));
    for (std::size_t b = 0; b + 1 < plan_.batch_start.size(); ++b) tasks_.run([this, b] { run_batch(b); });
    for (const Long sn : leaves) tasks_.run([this, sn] { run_task(sn); });
    tasks_.wait();
    return !failed();
}

}  // namespace

// ---------------------------------------------------------------------------
// The plan

SupernodalPlan make_supernodal_plan(const cholmod_factor& symbolic) {
    SupernodalPlan plan;
    const Long n = static_cast<Long>(symbolic.n);
    plan.n = symbolic.n;
    if (n > INT_MAX) throw std::length_error("matrix too large for the dense kernels");
    const Long nsuper = static_cast<Long>(symbolic.nsuper);
    const auto* super = static_cast<const Long*>(symbolic.super);
    const auto* pi = static_cast<const Long*>(symbolic.pi);
    const auto* ls = static_cast<const Long*>(symbolic.s);
    const auto* perm = static_cast<const Long*>(symbolic.Perm);

    std::vector<Long>& column_super = plan.column_super;
    column_super.resize(static_cast<std::size_t>(n));
    for (Long sn = 0; sn < nsuper; ++sn)
        for (Long j = super[sn]; j < super[sn + 1]; ++j) column_super[static_cast<std::size_t>(j)] = sn;
    plan.inverse_perm.resize(static_cast<std::size_t>(n));
    for (Long j = 0; j < n; ++j) plan.inverse_perm[static_cast<std::size_t>(perm[j])] = j;

    // The tree, and who updates whom: the rows of d below its own columns
    // fall into the columns of its ancestors, a run of rows per ancestor.
    plan.parent.assign(static_cast<std::size_t>(nsuper), -1);
    std::vector<std::size_t> count(static_cast<std::size_t>(nsuper) + 1, 0);
    std::vector<double> work(static_cast<std::size_t>(nsuper), 0.0);
    const auto for_each_run = [&](Long d, auto&& body) {
        const Long ncol = super[d + 1] - super[d];
        const Long nrow = pi[d + 1] - pi[d];
        const Long* rows = ls + pi[d];
        for (Long p = ncol; p < nrow;) {
            const Long target = column_super[static_cast<std::size_t>(rows[p])];
            Long q = p + 1;
            while (q < nrow && rows[q] < super[target + 1]) ++q;
            body(target, p, q, nrow, ncol);
            p = q;
        }
    };
    for (Long d = 0; d < nsuper; ++d) {
        const Long ncol = super[d + 1] - super[d];
        const Long nrow = pi[d + 1] - pi[d];
        if (nrow > ncol) plan.parent[static_cast<std::size_t>(d)] = column_super[static_cast<std::size_t>(ls[pi[d] + ncol])];
        const double c = static_cast<double>(ncol);
        work[static_cast<std::size_t>(d)] += c * c * c / 3.0 + c * c * static_cast<double>(nrow - ncol);
        for_each_run(d, [&](Long target, Long p, Long q, Long rows, Long cols) {
            ++count[static_cast<std::size_t>(target) + 1];
            work[static_cast<std::size_t>(target)] +=
                static_cast<double>(q - p) * static_cast<double>(rows - p) * static_cast<double>(cols);
        });
    }
    for (std::size_t s = 0; s < static_cast<std::size_t>(nsuper); ++s) count[s + 1] += count[s];
    plan.update_start = count;
    plan.updates.resize(count.back());
    for (Long d = 0; d < nsuper; ++d)
        for_each_run(d, [&](Long target, Long p, Long q, Long, Long) {
            plan.updates[count[static_cast<std::size_t>(target)]++] = {d, p, q};
        });

    // The schedule. Supernodes are postordered: a subtree is the range from
    // its first descendant to its root.
    std::vector<Long> first(static_cast<std::size_t>(nsuper));
    std::vector<double> subtree(work);
    for (Long s = 0; s < nsuper; ++s) first[static_cast<std::size_t>(s)] = s;
    for (Long s = 0; s < nsuper; ++s) {
        const Long p = plan.parent[static_cast<std::size_t>(s)];
        if (p < 0) continue;
        subtree[static_cast<std::size_t>(p)] += subtree[static_cast<std::size_t>(s)];
        first[static_cast<std::size_t>(p)] = std::min(first[static_cast<std::size_t>(p)], first[static_cast<std::size_t>(s)]);
    }
    plan.job_first.assign(static_cast<std::size_t>(nsuper), -1);
    plan.parallel_node.assign(static_cast<std::size_t>(nsuper), 0);
    for (Long s = nsuper - 1; s >= 0; --s) {
        const std::size_t i = static_cast<std::size_t>(s);
        const Long p = plan.parent[i];
        const bool small = subtree[i] <= kJobFlops;
        const bool parent_small = p >= 0 && subtree[static_cast<std::size_t>(p)] <= kJobFlops;
        if (small && !parent_small) {
            plan.job_roots.push_back(s);
            for (Long t = first[i]; t <= s; ++t) plan.job_first[static_cast<std::size_t>(t)] = first[i];
        }
        if (!small) plan.parallel_node[i] = work[i] > kParallelNodeFlops;
    }
    std::reverse(plan.job_roots.begin(), plan.job_roots.end());
    // Neighbouring jobs go to one task together while their work stays
    // small: a model has a job for every DOF without stiffness, for one.
    double batch_work = 0.0;
    for (std::size_t j = 0; j < plan.job_roots.size(); ++j) {
        const double w = subtree[static_cast<std::size_t>(plan.job_roots[j])];
        if (j == 0 || batch_work + w > kJobFlops) {
            plan.batch_start.push_back(j);
            batch_work = 0.0;
        }
        batch_work += w;
    }
    plan.batch_start.push_back(plan.job_roots.size());
    plan.cross = solve_cross_rows(plan, symbolic);
    return plan;
}

namespace {

// Runs body(first, last) on the lower part of every column of every
// supernode (its rows from the diagonal down), the only values the
// factorisation and the solves touch: the triangle above each diagonal
// block stays as the storage came (zero), and the pages inside it are never
// made resident.
template <class Body>
void for_each_lower_column(const SupernodalPlan& plan, const cholmod_factor& l, const Body& body) {
    const FactorView f = view_of(l);
    const Long nsuper = static_cast<Long>(plan.parent.size());
    tbb::parallel_for(tbb::blocked_range<Long>(0, nsuper), [&](const tbb::blocked_range<Long>& r) {
        for (Long sn = r.begin(); sn != r.end(); ++sn) {
            const Long nrow = f.rows(sn);
            double* x = f.values(sn);
            for (Long j = 0; j < f.columns(sn); ++j) body(x + j * nrow + j, x + (j + 1) * nrow);
        }
    });
}

}  // namespace

void scatter_into_factor(const SupernodalPlan& plan, const CscMatrix& k, cholmod_factor& l, bool zeroed) {
    if (!zeroed) for_each_lower_column(plan, l, [](double* first, double* last) { std::fill(first, last, 0.0); });
    // Stored entry (r, c) of K's upper triangle is entry (max, min) of the
    // permuted lower triangle, in the supernode of the smaller index, at the
    // position of the larger one in its rows. Found afresh by each
    // factorisation (a search among a supernode's rows), not kept: a slot per
    // entry of K would stand beside the factor at the size of K's indices.
    // Each slot is taken by one entry only, so the columns scatter in parallel.
    // A node's DOFs are ordered next to each other and mostly fall in one
    // supernode: the next entry of a column then takes the row of the last
    // one (its row in the permuted order is that column's, b) or the row
    // after it (the rows below b of column b), tried before the search.
    const FactorView f = view_of(l);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, k.ncols, 1024), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t c = range.begin(); c != range.end(); ++c) {
            const Long b = plan.inverse_perm[c];
            Long last_sn = -1;
            const Long* last_at = nullptr;
            for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) {
                const std::size_t r = k.row_idx[p];
                if (r > c) continue;
                const Long a = plan.inverse_perm[r];
                const Long col = std::min(a, b);
                const Long row = std::max(a, b);
                const Long sn = plan.column_super[static_cast<std::size_t>(col)];
                const Long* first = f.row_list(sn);
                const Long* last = first + f.rows(sn);
                const Long* at = nullptr;
                if (sn == last_sn && *last_at == row)
                    at = last_at;
                else if (sn == last_sn && last_at + 1 < last && last_at[1] == row)
                    at = last_at + 1;
                else
                    at = std::lower_bound(first, last, row);
                if (at == last || *at != row) throw std::logic_error("entry outside the analysed pattern");
                f.values(sn)[(at - first) + (col - f.first_column(sn)) * (last - first)] = k.values[p];
                last_sn = sn;
                last_at = at;
            }
        }
    });
}

namespace {

// The diagonal of what `l` holds, in the factor's column order.
std::vector<double> factor_diagonal(const SupernodalPlan& plan, const cholmod_factor& l) {
    const FactorView f = view_of(l);
    std::vector<double> d;
    for (Long sn = 0; sn < static_cast<Long>(plan.parent.size()); ++sn) {
        const Long nrow = f.rows(sn);
        const double* x = f.values(sn);
        for (Long j = 0; j < f.columns(sn); ++j) d.push_back(x[j * nrow + j]);
    }
    return d;
}

}  // namespace

bool factorise_scattered(const SupernodalPlan& plan, cholmod_factor& l, double min_pivot_ratio) {
    // K's diagonal, each pivot weighed against its own entry.
    const std::vector<double> k_diagonal = min_pivot_ratio > 0.0 ? factor_diagonal(plan, l) : std::vector<double>{};
    if (!plan.parent.empty() && !Factorisation(plan, l).run()) return false;
    if (min_pivot_ratio > 0.0) {
        const std::vector<double> l_diagonal = factor_diagonal(plan, l);
        for (std::size_t j = 0; j < l_diagonal.size(); ++j)
            if (!(l_diagonal[j] * l_diagonal[j] >= min_pivot_ratio * k_diagonal[j])) return false;
    }
    return true;
}

}  // namespace zelk::kernels::detail
