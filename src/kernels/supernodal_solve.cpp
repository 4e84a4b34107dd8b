// The block solve with a supernodal Cholesky factor, on every core.
//
// X = P' L^-T L^-1 P B for the factor of supernodal_cholesky.cpp. Each
// supernode is visited once per sweep with all right-hand sides, so the
// factor is read from memory once per sweep whatever the number of columns,
// and independent subtrees run in parallel:
//
// - forward (L Y = P B), bottom-up: a supernode solves its diagonal block,
//   then multiplies its rows below by its solved rows in one product (its
//   part of the factor read once, whole) and subtracts that from the rows
//   it reaches: at once where they belong to its own job (a subtree one
//   thread solves in order), else into a buffer row of its own, which the
//   supernode above the jobs that owns the row subtracts when it starts, in
//   ascending order of descendants (the updates of the factorisation's plan);
// - backward (L' X = Y), top-down: a supernode gathers its rows below from
//   its ancestors, which are final, then solves with its diagonal block.
//
// So no two jobs write the same entry, and every entry is computed by the
// same operations in the same order for any number of threads: a row of a
// job takes its descendants' parts in the job's order, which is ascending,
// and a row above the jobs takes them from the buffer in ascending order.
// One product per supernode took a fifth less time in the forward sweep than
// one per pair of a descendant and an ancestor, whose pieces of the factor
// were small and read apart. The columns go in panels of
// a width the caller names (kSolvePanelColumns, or up to kWidePanelColumns
// for a block solved whole; the last panel filled up with zeros) and every
// kernel call takes one whole panel, so a column's bits depend on the panel
// width, never on how many columns come with it. A lone right-hand side (a
// GMRES or line-search solve) goes through the BLAS as a panel of one column
// where this machine's kernels sum a column of the whole panel as they sum
// it alone (`lone_column_kernels`): the same bits, without
// multiplying the panel's zeros.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

#include "core/error.hpp"
#include "kernels/messages.hpp"
#include "kernels/sparse_backend.hpp"

namespace zelk::kernels::detail {

namespace {

constexpr int kPanel = static_cast<int>(kSolvePanelColumns);
// Panel widths beside kPanel with kernels of their own.
constexpr std::array<int, 3> kFixedPanelWidths{10, 12, 16};
// A product in the backward sweep with at most this many entries of the
// factor is multiplied out here: a BLAS call costs more than the product.
constexpr Long kSmallProduct = 2048;
// A diagonal block of at most this many columns is solved here.
constexpr int kSmallDiagonal = 16;
// Columns per tile of a supernode's diagonal block.
constexpr Long kSolveTile = 192;
// Columns of a small product with one right-hand side summed side by side.
constexpr int kJammedColumns = 4;
// A product of one right-hand side whose sums have at most this many terms
// may be summed here as chains of fused multiply-adds
// (`lone_column_kernels`): a panel's kernel sums each entry so, cutting
// longer sums into blocks, and a call to it for a supernode of a few
// columns cost several times its arithmetic.
constexpr int kChainDepth = 192;

// T = A Ys' for one right-hand side: A (m x k, leading dimension lda), ys
// (k values `stride` apart), T (m values). Each entry is its dot product
// summed as one chain of fused multiply-adds onto zero, in the order of
// its terms, as the panel's kernel sums it (`lone_column_kernels`); the
// rows' chains side by side.
__attribute__((target("fma"))) void lone_column_product(Long m, int k, const double* a, Long lda, const double* ys,
                                                       Long stride, double* t) {
    std::fill_n(t, m, 0.0);
    for (int q = 0; q < k; ++q) {
        const double y = ys[q * stride];
        const double* column = a + q * lda;
        for (Long i = 0; i < m; ++i) t[i] = __builtin_fma(column[i], y, t[i]);
    }
}

// C' -= a' B for one right-hand side: a' (1 x k, stride `lda`), B (k x cols,
// leading dimension ldb), C' (stride `ldc`). Each entry of C is its dot
// product summed as one chain of fused multiply-adds onto zero, then taken
// from C: as the small-matrix kernel sums it in a whole panel (its other
// rows zeros), which `lone_column_kernels` confirms. Four columns are
// summed side by side so that their chains overlap.
__attribute__((target("fma"))) void subtract_lone_product(int cols, int k, const double* a, int lda, const double* b,
                                                          int ldb, double* c, int ldc) {
    constexpr int kSide = 4;
    int e = 0;
    for (; e + kSide <= cols; e += kSide) {
        std::array<double, kSide> sum{};
        for (int i = 0; i < k; ++i) {
            const double ai = a[i * lda];
            for (int q = 0; q < kSide; ++q)
                sum[static_cast<std::size_t>(q)] =
                    __builtin_fma(ai, b[i + static_cast<Long>(e + q) * ldb], sum[static_cast<std::size_t>(q)]);
        }
        for (int q = 0; q < kSide; ++q) c[(e + q) * ldc] -= sum[static_cast<std::size_t>(q)];
    }
    for (; e < cols; ++e) {
        double sum = 0.0;
        for (int i = 0; i < k; ++i) sum = __builtin_fma(a[i * lda], b[i + static_cast<Long>(e) * ldb], sum);
        c[e * ldc] -= sum;
    }
}

// The values of the kernels' checks: a block filled, or a panel of `rows`
// rows (kPanel values each) holding one column, its other rows zeros.
struct PanelProbe {
    ProbeValues values;
    std::vector<double> filled(std::size_t n) { return values.filled(n); }
    std::vector<double> lone_column(int rows) {
        std::vector<double> v(static_cast<std::size_t>(kPanel) * static_cast<std::size_t>(rows), 0.0);
        for (int i = 0; i < rows; ++i) v[static_cast<std::size_t>(i) * kPanel] = values.next();
        return v;
    }
};

// C' -= A' B for one right-hand side (as `subtract_lone_product`), with a
// last odd column of C by the panel's kernel alone: it sums that column
// otherwise than the chains in which it sums the others
// (`lone_column_kernels`). `a` is a panel of kPanel rows, its other rows
// zeros.
void subtract_chained_product(int cols, int k, const double* a, const double* b, int ldb, double* c) {
    constexpr int kp = kPanel;
    const int paired = cols - cols % 2;
    subtract_lone_product(paired, k, a, kp, b, ldb, c, kp);
    if (paired == cols) return;
    const int one_column = 1;
    const double one = 1.0, minus_one = -1.0;
    const ComputingCall call;
    zelk_dgemm_("N", "N", &kp, &one_column, &k, &minus_one, a, &kp, b + static_cast<Long>(paired) * ldb, &ldb, &one,
                c + static_cast<Long>(paired) * kp, &kp, 1, 1);
}

// Which of one right-hand side's kernels may leave the panel's zero
// columns out and give the bits of a column of the whole panel of kPanel:
// each true where this machine's kernels show it on a few shapes (the
// largest the small-matrix kernels take among them), once per process.
// Elsewhere that call takes the whole panel.
struct LoneColumnKernels {
    bool rows_below = false;         // T = A Ys' through the BLAS with one column
    bool tiles = false;              // Y' -= Yt' L' with one row of Y'
    bool forward_triangle = false;   // Y' := Y' L^-T with one row
    bool backward_triangle = false;  // Y' := Y' L^-1 with one row
    // C' -= A' B as chains (`subtract_lone_product`) within the small
    // kernels' reach.
    bool chains = false;
    // T, and C' with a last odd column through the kernel, of at most
    // kChainDepth terms as chains (`lone_column_product`,
    // `subtract_chained_product`): a machine's kernels may give a panel of
    // one column other bits while they sum each entry of a whole panel so.
    bool chained_rows_below = false;
    bool chained_backward = false;
};

const LoneColumnKernels& lone_column_kernels() {
    static const LoneColumnKernels kernels = [] {
        LoneColumnKernels out;
        if (!__builtin_cpu_supports("fma")) return out;
        PanelProbe probe;
        constexpr int kp = kPanel;
        const int one_column = 1;
        const double one = 1.0, minus_one = -1.0, zero = 0.0;
        const ComputingCall call;
        // Whether `lone_call` leaves a panel as `wide_call` leaves it.
        const auto agree = [](std::vector<double> wide, const auto& wide_call, const auto& lone_call) {
            std::vector<double> lone = wide;
            wide_call(wide.data());
            lone_call(lone.data());
            return lone == wide;
        };
        // T = A Ys' (the rows below a supernode), N = kp against N = 1 and
        // against the chains.
        const auto rows_below = [&](int m, int k, const auto& lone_product) {
            const std::vector<double> a = probe.filled(static_cast<std::size_t>(m) * k);
            const std::vector<double> ys = probe.lone_column(k);
            std::vector<double> wide(static_cast<std::size_t>(m) * kp), lone(static_cast<std::size_t>(m));
            zelk_dgemm_("N", "T", &m, &kp, &k, &one, a.data(), &m, ys.data(), &kp, &zero, wide.data(), &m, 1, 1);
            lone_product(m, k, a.data(), ys.data(), lone.data());
            return std::equal(lone.begin(), lone.end(), wide.begin());
        };
        out.rows_below = true;
        for (const auto& [m, k] :
             {std::pair{1, 1}, std::pair{37, 45}, std::pair{700, 150}, std::pair{1250, 100}, std::pair{3, 600}})
            out.rows_below = out.rows_below && rows_below(m, k, [&](int mm, int kk, const double* a, const double* ys,
                                                                    double* t) {
                zelk_dgemm_("N", "T", &mm, &one_column, &kk, &one, a, &mm, ys, &kp, &zero, t, &mm, 1, 1);
            });
        out.chained_rows_below = true;
        for (const auto& [m, k] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{37, 45}, std::pair{700, 150},
                                   std::pair{5, kChainDepth}, std::pair{64, kChainDepth}})
            out.chained_rows_below =
                out.chained_rows_below &&
                rows_below(m, k, [&](int mm, int kk, const double* a, const double* ys, double* t) {
                    lone_column_product(mm, kk, a, mm, ys, kp, t);
                });
        // Y' -= Yt' L' (a tile), M = kp against M = 1.
        out.tiles = true;
        for (const auto& [rows, w] : {std::pair{192, 192}, std::pair{5, 17}, std::pair{100, 1}}) {
            const std::vector<double> l = probe.filled(static_cast<std::size_t>(rows) * w);
            const std::vector<double> y = probe.lone_column(w);
            const auto product = [&](const int* m) {
                return [&, m](double* c) {
                    zelk_dgemm_("N", "T", m, &rows, &w, &minus_one, y.data(), &kp, l.data(), &rows, &one, c, &kp, 1,
                                1);
                };
            };
            out.tiles = out.tiles && agree(probe.lone_column(rows), product(&kp), product(&one_column));
        }
        // Y' := Y' L^-T and Y' L^-1 (a diagonal tile), M = kp against M = 1.
        out.forward_triangle = out.backward_triangle = true;
        for (const int w : {1, 17, 100, 192})
            for (const bool forward : {true, false}) {
                std::vector<double> l = probe.filled(static_cast<std::size_t>(w) * w);
                for (int i = 0; i < w; ++i) l[static_cast<std::size_t>(i) * (w + 1)] += 4.0;
                const auto solve = [&](const int* m) {
                    return [&, m](double* y) {
                        zelk_dtrsm_("R", "L", forward ? "T" : "N", "N", m, &w, &one, l.data(), &w, y, &kp, 1, 1, 1,
                                    1);
                    };
                };
                bool& exact = forward ? out.forward_triangle : out.backward_triangle;
                exact = exact && agree(probe.lone_column(w), solve(&kp), solve(&one_column));
            }
        // C' -= A' B (the rows below, backward), the panel against the
        // chains: within the small kernels' reach, and of at most
        // kChainDepth terms with a last odd column through the kernel.
        const auto backward = [&](int cols, int k, const auto& chains) {
            const std::vector<double> b = probe.filled(static_cast<std::size_t>(k) * cols);
            const std::vector<double> a = probe.lone_column(k);
            const auto panel = [&](double* c) {
                zelk_dgemm_("N", "N", &kp, &cols, &k, &minus_one, a.data(), &kp, b.data(), &k, &one, c, &kp, 1, 1);
            };
            return agree(probe.lone_column(cols), panel, [&](double* c) { chains(cols, k, a.data(), b.data(), c); });
        };
        out.chains = true;
        for (const auto& [cols, k] :
             {std::pair{1, 33}, std::pair{4, 17}, std::pair{192, 192}, std::pair{125, 1000}, std::pair{7, 3000}})
            out.chains = out.chains && backward(cols, k, [&](int n, int kk, const double* a, const double* b,
                                                             double* c) {
                subtract_lone_product(n, kk, a, kp, b, kk, c, kp);
            });
        out.chained_backward = true;
        for (const auto& [cols, k] : {std::pair{1, 33}, std::pair{3, 77}, std::pair{10, 40}, std::pair{7, kChainDepth},
                                      std::pair{125, 100}, std::pair{192, kChainDepth}})
            out.chained_backward =
                out.chained_backward &&
                backward(cols, k, [&](int n, int kk, const double* a, const double* b, double* c) {
                    subtract_chained_product(n, kk, a, b, kk, c);
                });
        return out;
    }();
    return kernels;
}

bool above_jobs(const SupernodalPlan& plan, Long sn) { return plan.job_first[static_cast<std::size_t>(sn)] < 0; }

}  // namespace

CrossRows solve_cross_rows(const SupernodalPlan& plan, const cholmod_factor& l) {
    const auto* super = static_cast<const Long*>(l.super);
    const auto* pi = static_cast<const Long*>(l.pi);
    const auto* s = static_cast<const Long*>(l.s);
    const std::size_t nsuper = plan.parent.size();
    CrossRows out;
    out.first.resize(nsuper);
    out.offset.resize(nsuper);
    for (std::size_t sn = 0; sn < nsuper; ++sn) {
        const Long ncol = super[sn + 1] - super[sn];
        Long first = ncol;
        if (!above_jobs(plan, static_cast<Long>(sn))) {
            // A job is the range of supernodes up to its root, the first
            // root at or after sn; its last column bounds the job's rows.
            const Long root = *std::lower_bound(plan.job_roots.begin(), plan.job_roots.end(), static_cast<Long>(sn));
            const Long end = super[root + 1];
            first = std::lower_bound(s + pi[sn] + ncol, s + pi[sn + 1], end) - (s + pi[sn]);
        }
        out.first[sn] = first;
        out.offset[sn] = out.total;
        out.total += pi[sn + 1] - pi[sn] - first;
    }
    return out;
}

namespace {

// The right-hand sides are held by row: panel p is a width x n column-major
// block (leading dimension the width), row i's values side by side, so that
// gathering and scattering a row touches one cache line per panel. The
// kernels therefore work on transposed panels: Y' := Y' L^-T and so on.
template <int kFixedWidth>
struct Sweep {
    // The array size of a row of a panel.
    static constexpr int kRowCapacity = kFixedWidth > 0 ? kFixedWidth : static_cast<int>(kWidePanelColumns);

    const SupernodalPlan& plan;
    const Long* super;
    const Long* pi;
    const Long* px;
    const Long* s;
    const double* x;
    double* y;
    Long n;
    Long panels;
    int wide;  // the panel width when kFixedWidth is 0
    Long given;  // the columns of B
    // For one right-hand side, the kernels that leave the panel's zero
    // columns out (`lone_column_kernels`); none for a block.
    LoneColumnKernels lone;
    // The rows each supernode reaches outside its job (`CrossRows`) and the
    // buffer of their products, panel after panel, a row's values side by side.
    const CrossRows& cross;
    double* buffer;
    tbb::enumerable_thread_specific<std::vector<double>> scratch;

    Long columns(Long sn) const { return super[sn + 1] - super[sn]; }
    Long rows(Long sn) const { return pi[sn + 1] - pi[sn]; }
    int width() const {
        if constexpr (kFixedWidth > 0)
            return kFixedWidth;
        else
            return wide;
    }
    double* panel(Long p) const { return y + p * width() * n; }

    // Calls body(w) with w the columns of panel p that hold B's columns: the
    // width (a constant where the kernel has a fixed one), or fewer in a
    // last panel filled up with zeros. A zero column stays zero through both
    // sweeps (the factor is finite), so the loops written here leave it out
    // (for a single column, 7 of 8 columns' arithmetic), while the BLAS
    // calls take the whole panel: their bits per column may depend on its
    // width, and so on nothing else.
    template <class Body>
    void with_columns(Long p, const Body& body) const {
        const int w = static_cast<int>(std::min<Long>(width(), given - p * width()));
        if constexpr (kFixedWidth > 0) {
            if (w == kFixedWidth) {
                body(std::integral_constant<int, kFixedWidth>{});
                return;
            }
        }
        body(w);
    }

    bool parallel(Long sn, bool in_task) const { return in_task && plan.parallel_node[static_cast<std::size_t>(sn)]; }

    double* buffer_row(Long p, Long row) const { return buffer + (p * cross.total + row) * width(); }

    // Rows [c0, c1) of Y (rows of the permuted system, all in supernode
    // sn's columns, sn above the jobs), every panel, less the products of
    // sn's descendants, ascending, as they left them in the buffer.
    void gather_descendants(Long sn, Long c0, Long c1) const {
        const int kp = width();
        for (std::size_t u = plan.update_start[static_cast<std::size_t>(sn)];
             u < plan.update_start[static_cast<std::size_t>(sn) + 1]; ++u) {
            const SupernodeUpdate& up = plan.updates[u];
            const Long d = up.descendant;
            const Long* rows_d = s + pi[d];
            const Long q1 = std::lower_bound(rows_d + up.first, rows_d + up.last, c0) - rows_d;
            const Long q2 = std::lower_bound(rows_d + q1, rows_d + up.last, c1) - rows_d;
            const Long first = cross.offset[static_cast<std::size_t>(d)] + q1 - cross.first[static_cast<std::size_t>(d)];
            for (Long p = 0; p < panels; ++p) {
                double* yp = panel(p);
                const double* b = buffer_row(p, first);
                with_columns(p, [&](auto w) {
                    for (Long q = q1; q < q2; ++q, b += kp) {
                        double* out = yp + rows_d[q] * kp;
                        for (int j = 0; j < w; ++j) out[j] -= b[j];
                    }
                });
            }
        }
    }

    // The product of rows [r0, r1) below supernode sn's diagonal block with
    // its solved rows, subtracted from the rows of Y they reach in sn's own
    // job, stored into the buffer for the others.
    void push_rows(Long sn, Long r0, Long r1) {
        const int kp = width();
        const Long ncol = columns(sn);
        const Long ld = rows(sn);
        const Long m = r1 - r0;
        const double* a = x + px[sn] + r0;
        const Long* target = s + pi[sn] + r0;
        const Long cross_first = cross.first[static_cast<std::size_t>(sn)];
        const Long own = std::clamp(cross_first - r0, Long{0}, m);  // rows [r0, r0 + own) lie in the job
        const Long buffered = cross.offset[static_cast<std::size_t>(sn)] + r0 + own - cross_first;
        std::vector<double>& t = scratch.local();
        for (Long p = 0; p < panels; ++p) {
            double* yp = panel(p);
            const double* ys = yp + super[sn] * kp;
            // T = A Ys (m x kp, column-major), A the rows' part of the factor:
            // OpenBLAS streams A fastest so, whatever its size.
            if (t.size() < static_cast<std::size_t>(m * kp)) t.resize(static_cast<std::size_t>(m * kp));
            // A lone column within the small kernels' reach, or summed here,
            // is multiplied alone; the columns of T beyond the product's are
            // zeros.
            const bool chained = lone.chained_rows_below && ncol <= kChainDepth;
            const int product_columns =
                chained || (lone.rows_below && static_cast<double>(m) * static_cast<double>(kp) *
                                                       static_cast<double>(ncol) <=
                                                   kSmallKernelProduct)
                    ? 1
                    : kp;
            if (chained) {
                lone_column_product(m, static_cast<int>(ncol), a, ld, ys, kp, t.data());
            } else {
                const int mi = static_cast<int>(m), nci = static_cast<int>(ncol), ldi = static_cast<int>(ld);
                const double one = 1.0, zero = 0.0;
                const ComputingCall call;
                zelk_dgemm_("N", "T", &mi, &product_columns, &nci, &one, a, &ldi, ys, &kp, &zero, t.data(), &mi, 1, 1);
            }
            const double* c = t.data();
            with_columns(p, [&](auto w) {
                for (Long i = 0; i < own; ++i) {
                    double* out = yp + target[i] * kp;
                    for (int j = 0; j < w; ++j) out[j] -= c[i + j * m];
                }
            });
            double* b = buffer_row(p, buffered);
            for (Long i = own; i < m; ++i, b += kp) {
                for (int j = 0; j < product_columns; ++j) b[j] = c[i + j * m];
                std::fill(b + product_columns, b + kp, 0.0);
            }
        }
    }

    // C' -= A' B (width x cols) in panel p, for A' width x k with leading
    // dimension kp and B k x cols with leading dimension ldb; C' with
    // leading dimension kp.
    void subtract_product(Long p, int cols, int k, const double* a, const double* b, int ldb, double* c) const {
        const int kp = width();
        if (static_cast<Long>(cols) * k <= kSmallProduct) {
            with_columns(p, [&](auto w) {
                int e = 0;
                if (w == 1) {
                    // One right-hand side: a dot product per column of C,
                    // each a chain of additions. kJammedColumns of them at
                    // a time, each summed in its own order as alone, so
                    // that the chains overlap.
                    for (; e + kJammedColumns <= cols; e += kJammedColumns) {
                        std::array<double, kJammedColumns> sum{};
                        for (int i = 0; i < k; ++i) {
                            const double ai = a[i * kp];
                            for (int q = 0; q < kJammedColumns; ++q)
                                sum[q] += ai * b[i + static_cast<Long>(e + q) * ldb];
                        }
                        for (int q = 0; q < kJammedColumns; ++q) c[(e + q) * kp] -= sum[q];
                    }
                }
                for (; e < cols; ++e) {
                    double sum[kRowCapacity];
                    std::fill_n(sum, static_cast<int>(w), 0.0);
                    for (int i = 0; i < k; ++i) {
                        const double bie = b[i + static_cast<Long>(e) * ldb];
                        for (int j = 0; j < w; ++j) sum[j] += a[i * kp + j] * bie;
                    }
                    for (int j = 0; j < w; ++j) c[e * kp + j] -= sum[j];
                }
            });
            return;
        }
        if (lone.chains && static_cast<double>(kp) * cols * k <= kSmallKernelProduct) {
            subtract_lone_product(cols, k, a, kp, b, ldb, c, kp);
            return;
        }
        if constexpr (kFixedWidth == kPanel) {
            if (lone.chained_backward && k <= kChainDepth) {
                subtract_chained_product(cols, k, a, b, ldb, c);
                return;
            }
        }
        const double one = 1.0, minus_one = -1.0;
        const ComputingCall call;
        zelk_dgemm_("N", "N", &kp, &cols, &k, &minus_one, a, &kp, b, &ldb, &one, c, &kp, 1, 1);
    }

    // The supernode's columns are cut into tiles of kSolveTile; the diagonal
    // block is solved tile by tile, each tile's result subtracted from the
    // tiles after it (forward) or before it (backward), one job per tile and
    // panel. The tiles follow from the supernode alone.
    void forward(Long sn, bool in_task) {
        const int kp = width();
        const Long k1 = super[sn];
        const Long ncol = columns(sn);
        const int ld = static_cast<int>(rows(sn));
        const double* l = x + px[sn];
        const bool par = parallel(sn, in_task);
        const Long tiles = (ncol + kSolveTile - 1) / kSolveTile;
        if (above_jobs(plan, sn))
            for_each_index(tiles, par, [&](Long t) {
                const Long c0 = t * kSolveTile;
                gather_descendants(sn, k1 + c0, k1 + std::min(ncol, c0 + kSolveTile));
            });
        for (Long t = 0; t < tiles; ++t) {
            const Long c0 = t * kSolveTile;
            const Long c1 = std::min(ncol, c0 + kSolveTile);
            const int w = static_cast<int>(c1 - c0);
            const double* diagonal = l + c0 + c0 * ld;
            for_each_index(panels, par, [&](Long p) {
                double* yt = panel(p) + (k1 + c0) * kp;
                if (w <= kSmallDiagonal) {
                    // Forward substitution by columns of L: row c of Y_t
                    // takes the rows before it in ascending order, as row
                    // by row, but the rows after it take their parts side
                    // by side instead of one chain after another.
                    with_columns(p, [&](auto given_columns) {
                        for (int c = 0; c < w; ++c) {
                            double* yc = yt + c * kp;
                            const double pivot = diagonal[c + c * ld];
                            for (int j = 0; j < given_columns; ++j) yc[j] /= pivot;
                            for (int r = c + 1; r < w; ++r) {
                                const double lrc = diagonal[r + c * ld];
                                double* yr = yt + r * kp;
                                for (int j = 0; j < given_columns; ++j) yr[j] -= lrc * yc[j];
                            }
                        }
                    });
                    return;
                }
                // Y_t' := Y_t' L_tt^-T
                const double one = 1.0;
                const int solved_rows = lone.forward_triangle ? 1 : kp;
                const ComputingCall call;
                zelk_dtrsm_("R", "L", "T", "N", &solved_rows, &w, &one, diagonal, &ld, panel(p) + (k1 + c0) * kp, &kp,
                            1, 1, 1, 1);
            });
            const Long later = tiles - t - 1;
            for_each_index(panels * later, par, [&](Long job) {
                const Long r0 = c1 + (job % later) * kSolveTile;
                const Long r1 = std::min(ncol, r0 + kSolveTile);
                double* yp = panel(job / later);
                // Y_r' -= Y_t' L_rt'
                const double one = 1.0, minus_one = -1.0;
                const int rows_r = static_cast<int>(r1 - r0);
                const int product_rows = lone.tiles ? 1 : kp;
                const ComputingCall call;
                zelk_dgemm_("N", "T", &product_rows, &rows_r, &w, &minus_one, yp + (k1 + c0) * kp, &kp,
                            l + r0 + c0 * ld, &ld, &one, yp + (k1 + r0) * kp, &kp, 1, 1);
            });
        }
        const Long below = rows(sn) - ncol;
        const Long chunks = (below + kSolveTile - 1) / kSolveTile;
        if (par)
            for_each_index(chunks, true, [&](Long c) {
                push_rows(sn, ncol + c * kSolveTile, ncol + std::min(below, (c + 1) * kSolveTile));
            });
        else if (below > 0)
            push_rows(sn, ncol, ncol + below);
    }

    void backward(Long sn, bool in_task) {
        const int kp = width();
        const Long k1 = super[sn];
        const Long ncol = columns(sn);
        const Long nrow = rows(sn);
        const Long below = nrow - ncol;
        const int ld = static_cast<int>(nrow);
        const double* l = x + px[sn];
        const Long* r = s + pi[sn];
        const bool par = parallel(sn, in_task);
        const Long tiles = (ncol + kSolveTile - 1) / kSolveTile;
        if (below > 0) {
            // Y_s' -= T' L21 for the rows T below the supernode, gathered per
            // panel into a block of its own.
            std::vector<double> own;
            std::vector<double>& gathered = par ? own : scratch.local();
            gathered.resize(static_cast<std::size_t>(panels * below * kp));
            for_each_index(panels, par, [&](Long p) {
                const double* yp = panel(p);
                double* t = gathered.data() + p * below * kp;
                for (Long i = 0; i < below; ++i) std::copy_n(yp + r[ncol + i] * kp, kp, t + i * kp);
            });
            for_each_index(panels * tiles, par, [&](Long job) {
                const Long p = job / tiles;
                const Long c0 = (job % tiles) * kSolveTile;
                const int w = static_cast<int>(std::min(ncol, c0 + kSolveTile) - c0);
                subtract_product(p, w, static_cast<int>(below), gathered.data() + p * below * kp, l + ncol + c0 * ld,
                                 ld, panel(p) + (k1 + c0) * kp);
            });
        }
        for (Long t = tiles - 1; t >= 0; --t) {
            const Long c0 = t * kSolveTile;
            const int w = static_cast<int>(std::min(ncol, c0 + kSolveTile) - c0);
            const double* diagonal = l + c0 + c0 * ld;
            for_each_index(panels, par, [&](Long p) {
                double* yt = panel(p) + (k1 + c0) * kp;
                if (w <= kSmallDiagonal) {
                    // Back substitution, from the last row of Y_t.
                    with_columns(p, [&](auto given_columns) {
                        for (int c = w - 1; c >= 0; --c) {
                            double* yc = yt + c * kp;
                            for (int e = c + 1; e < w; ++e) {
                                const double lec = diagonal[e + c * ld];
                                for (int j = 0; j < given_columns; ++j) yc[j] -= lec * yt[e * kp + j];
                            }
                            const double pivot = diagonal[c + c * ld];
                            for (int j = 0; j < given_columns; ++j) yc[j] /= pivot;
                        }
                    });
                    return;
                }
                // Y_t' := Y_t' L_tt^-1
                const double one = 1.0;
                const int solved_rows = lone.backward_triangle ? 1 : kp;
                const ComputingCall call;
                zelk_dtrsm_("R", "L", "N", "N", &solved_rows, &w, &one, diagonal, &ld, panel(p) + (k1 + c0) * kp, &kp,
                            1, 1, 1, 1);
            });
            for_each_index(panels * t, par, [&](Long job) {
                const Long e0 = (job % t) * kSolveTile;
                const Long p = job / t;
                double* yp = panel(p);
                // Y_e' -= Y_t' L_te
                subtract_product(p, static_cast<int>(kSolveTile), w, yp + (k1 + c0) * kp, l + c0 + e0 * ld, ld,
                                 yp + (k1 + e0) * kp);
            });
        }
    }
};

// body(sn) for every supernode of the jobs, a job's supernodes in
// ascending or descending order, the jobs in parallel. The jobs are spread
// by their count: in a solve a supernode costs about as much as its entries
// plus a call, whatever its factorisation cost.
template <class Body>
void for_each_job_supernode(const SupernodalPlan& plan, bool ascending, const Body& body) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, plan.job_roots.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t j = range.begin(); j != range.end(); ++j) {
                              const Long root = plan.job_roots[j];
                              const Long first = plan.job_first[static_cast<std::size_t>(root)];
                              if (ascending)
                                  for (Long sn = first; sn <= root; ++sn) body(sn);
                              else
                                  for (Long sn = root; sn >= first; --sn) body(sn);
                          }
                      });
}

// body(sn) for every supernode above the jobs, each a task started when its
// children above the jobs are done (bottom-up) or when its parent is
// (top-down).
template <class Body>
void for_each_upper_supernode(const SupernodalPlan& plan, bool bottom_up, const Body& body) {
    const std::size_t nsuper = plan.parent.size();
    std::vector<Long> child_start(nsuper + 1, 0);
    for (std::size_t sn = 0; sn < nsuper; ++sn) {
        const Long p = plan.parent[sn];
        if (p >= 0 && above_jobs(plan, static_cast<Long>(sn))) ++child_start[static_cast<std::size_t>(p) + 1];
    }
    for (std::size_t sn = 0; sn < nsuper; ++sn) child_start[sn + 1] += child_start[sn];
    std::vector<Long> children(static_cast<std::size_t>(child_start[nsuper]));
    {
        std::vector<Long> next(child_start.begin(), child_start.end() - 1);
        for (std::size_t sn = 0; sn < nsuper; ++sn) {
            const Long p = plan.parent[sn];
            if (p >= 0 && above_jobs(plan, static_cast<Long>(sn)))
                children[static_cast<std::size_t>(next[static_cast<std::size_t>(p)]++)] = static_cast<Long>(sn);
        }
    }
    std::vector<std::atomic<Long>> waiting(nsuper);
    for (std::size_t sn = 0; sn < nsuper; ++sn)
        waiting[sn].store(child_start[sn + 1] - child_start[sn], std::memory_order_relaxed);
    tbb::task_group tasks;
    // A task: the supernode, then what it releases.
    std::function<void(Long)> run = [&](Long sn) {
        body(sn);
        if (bottom_up) {
            const Long p = plan.parent[static_cast<std::size_t>(sn)];
            if (p >= 0 && waiting[static_cast<std::size_t>(p)].fetch_sub(1, std::memory_order_acq_rel) == 1)
                tasks.run([&run, p] { run(p); });
        } else {
            for (Long c = child_start[static_cast<std::size_t>(sn)]; c < child_start[static_cast<std::size_t>(sn) + 1];
                 ++c) {
                const Long child = children[static_cast<std::size_t>(c)];
                tasks.run([&run, child] { run(child); });
            }
        }
    };
    for (std::size_t sn = 0; sn < nsuper; ++sn) {
        if (!above_jobs(plan, static_cast<Long>(sn))) continue;
        const bool start = bottom_up ? child_start[sn + 1] == child_start[sn] : plan.parent[sn] < 0;
        if (start) tasks.run([&run, sn] { run(static_cast<Long>(sn)); });
    }
    tasks.wait();
}

}  // namespace

namespace {

// The solve with panels of `width` columns (kFixedWidth, or any width up to
// kWidePanelColumns when it is 0).
template <int kFixedWidth>
void solve_in_panels(const SupernodalPlan& plan, const cholmod_factor& l, const DenseMatrix& b, DenseMatrix& out,
                     int width, SolveWorkspace* workspace) {
    const Long n = static_cast<Long>(l.n);
    const Long kp = width;
    const Long panels = (static_cast<Long>(b.ncols) + kp - 1) / kp;
    const auto* perm = static_cast<const Long*>(l.Perm);
    const CrossRows& cross = plan.cross;
    const auto rows_size = static_cast<std::size_t>(n * panels * kp);
    const auto buffer_size = static_cast<std::size_t>(cross.total * panels * kp);
    if (workspace != nullptr && static_cast<double>(rows_size + buffer_size) >
                                    std::max(kWorkspaceShare * static_cast<double>(l.xsize), kWorkspaceFloor))
        workspace = nullptr;
    std::vector<double> own_rows, own_buffer;
    std::vector<double>& y = workspace != nullptr ? workspace->rows : own_rows;
    std::vector<double>& buffer = workspace != nullptr ? workspace->buffer : own_buffer;
    y.assign(rows_size, 0.0);
    buffer.resize(buffer_size);  // every row is written before it is read
    const auto at = [&](std::size_t c, Long i) {
        return static_cast<std::size_t>((static_cast<Long>(c) / kp * n + i) * kp + static_cast<Long>(c) % kp);
    };
    constexpr Long kRowGrain = 4096;
    tbb::parallel_for(tbb::blocked_range<Long>(0, n, kRowGrain), [&](const tbb::blocked_range<Long>& rows) {
        for (std::size_t c = 0; c < b.ncols; ++c)
            for (Long i = rows.begin(); i != rows.end(); ++i)
                y[at(c, i)] = b.data[static_cast<std::size_t>(perm[i]) + c * b.nrows];
    });

    Sweep<kFixedWidth> sweep{plan,
                             static_cast<const Long*>(l.super),
                             static_cast<const Long*>(l.pi),
                             static_cast<const Long*>(l.px),
                             static_cast<const Long*>(l.s),
                             static_cast<const double*>(l.x),
                             y.data(),
                             n,
                             panels,
                             width,
                             static_cast<Long>(b.ncols),
                             kFixedWidth == kPanel && b.ncols == 1 ? lone_column_kernels() : LoneColumnKernels{},
                             cross,
                             buffer.data(),
                             {}};
    for_each_job_supernode(plan, true, [&](Long sn) { sweep.forward(sn, false); });
    for_each_upper_supernode(plan, true, [&](Long sn) { sweep.forward(sn, true); });
    for_each_upper_supernode(plan, false, [&](Long sn) { sweep.backward(sn, true); });
    for_each_job_supernode(plan, false, [&](Long sn) { sweep.backward(sn, false); });

    tbb::parallel_for(tbb::blocked_range<Long>(0, n, kRowGrain), [&](const tbb::blocked_range<Long>& rows) {
        for (std::size_t c = 0; c < b.ncols; ++c)
            for (Long i = rows.begin(); i != rows.end(); ++i)
                out.data[static_cast<std::size_t>(perm[i]) + c * out.nrows] = y[at(c, i)];
    });
}

}  // namespace

void solve_supernodal(const SupernodalPlan& plan, const cholmod_factor& l, const DenseMatrix& b, DenseMatrix& out,
                      std::size_t panel_columns, SolveWorkspace* workspace) {
    // The widths of the eigen iteration's blocks (those of its start
    // guesses among them) get kernels of their own width, whose loops over
    // a row are unrolled: a tenth or more off such a solve.
    switch (panel_columns) {
    case kSolvePanelColumns:
        solve_in_panels<kPanel>(plan, l, b, out, kPanel, workspace);
        return;
    case kFixedPanelWidths[0]:
        solve_in_panels<kFixedPanelWidths[0]>(plan, l, b, out, kFixedPanelWidths[0], workspace);
        return;
    case kFixedPanelWidths[1]:
        solve_in_panels<kFixedPanelWidths[1]>(plan, l, b, out, kFixedPanelWidths[1], workspace);
        return;
    case kFixedPanelWidths[2]:
        solve_in_panels<kFixedPanelWidths[2]>(plan, l, b, out, kFixedPanelWidths[2], workspace);
        return;
    default:
        break;
    }
    if (panel_columns == 0 || panel_columns > kWidePanelColumns)
        throw InternalError(messages::kPanelWidthOutside, kWidePanelColumns);
    solve_in_panels<0>(plan, l, b, out, static_cast<int>(panel_columns), workspace);
}

}  // namespace zelk::kernels::detail
