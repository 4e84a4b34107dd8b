/*
 * Supplies the parts an iterative eigen solver is put together from: block width and memory check,
 * start block, products over tall blocks, orthonormalisation, the ordering of Ritz values, and a
 * sparse pencil that multiplies by S and B and solves with S. To orthonormalise, a block's Gram
 * matrix is factored into a small triangular matrix and the block is multiplied by it; an empty
 * factor is the signal to fall back to column-by-column Gram-Schmidt. The free functions keep no
 * state between calls: the start block begins from a fixed seed each time, and partial sums are
 * added in a fixed order.
 */
#include "kernels/eigen_iteration.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include <Eigen/Cholesky>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/numfmt.hpp"
#include "kernels/blas_call.hpp"
#include "kernels/messages.hpp"

namespace zelk::kernels {

namespace {

// The start block's generator: a 64-bit linear congruential generator with
// Knuth's MMIX constants; 53 bits of each state make one value.
constexpr std::uint64_t kLcgMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kLcgIncrement = 1442695040888963407ULL;
constexpr std::uint64_t kLcgSeed = 0x9E3779B97F4A7C15ULL;
// Shifting a 64-bit state right by 11 leaves 53 bits, as many as a double's significand holds, so
// the conversion to double is exact; the scale by 2^-53 then maps it into [0, 1).
constexpr int kLcgDropBits = 11;
constexpr double kTwoToMinus53 = 1.0 / 9007199254740992.0;
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;
// Columns of the iterations' block beyond the p wanted ones, at least.
constexpr std::size_t kBlockExtraColumns = 8;

const MessageFormat& breakdown_message(PencilBreakdown::Kind kind) {
    switch (kind) {
        case PencilBreakdown::Kind::Collapsed: return messages::kEigenCollapsed;
        case PencilBreakdown::Kind::ReducedNotDefinite: return messages::kEigenReducedNotDefinite;
        case PencilBreakdown::Kind::TriangularSingular: return messages::kEigenTriangularSingular;
    }
    // Reached only if `kind` holds a value outside the enumerators above; it gives the function a
    // result on that path too.
    return messages::kEigenCollapsed;
}

}  // namespace

PencilBreakdown::PencilBreakdown(Kind kind) : Error(breakdown_message(kind)), kind_(kind) {}

// Twice the wanted pairs, but at least 8 more than them, and never more than the free DOFs. For p
// = 3 and nf = 100 this is max(6, 11) = 11; for p = 200 and nf = 4000 it is 400; for p = 3 and nf
// = 10 the cap gives 10.
std::size_t iteration_block_width(std::size_t p, std::size_t nf) {
    return std::min(nf, std::max(2 * p, p + kBlockExtraColumns));
}

// Always throws. The size is worked out again in double for the message, where the product cannot
// wrap around as an integer would.
void refuse_block(std::size_t modes, std::size_t nf, std::size_t width, std::size_t columns) {
    const double need = static_cast<double>(columns) * static_cast<double>(nf) * static_cast<double>(sizeof(double));
    throw Error(messages::kEigenBlockTooLarge, modes, nf, width, fixed_f64_text(need / kBytesPerMegabyte, 0),
                fixed_f64_text(usable_memory_bytes() / kBytesPerMegabyte, 0));
}

// Call before allocating. `columns` is the total held at once, which may exceed the block's
// `width`: 100 columns of 1,000,000 free DOFs need 8e8 bytes, reported as 763 MB.
void check_block_fits(std::size_t modes, std::size_t nf, std::size_t width, std::size_t columns) {
    const double need = static_cast<double>(columns) * static_cast<double>(nf) * static_cast<double>(sizeof(double));
    const double have = usable_memory_bytes();
    // Dividing the largest size_t avoids the very overflow being tested for; the test for zero
    // columns guards that division.
    const bool overflows = columns != 0 && nf > std::numeric_limits<std::size_t>::max() / columns / sizeof(double);
    // A memory figure of zero or less refuses nothing by itself; only the overflow test then
    // applies.
    if (overflows || (have > 0.0 && need > have)) refuse_block(modes, nf, width, columns);
}

namespace eigen_blocks {

namespace {

// The tall blocks of the iteration are cut into fixed chunks of rows: every
// product over the height is one dense product per chunk (BLAS-3 speed), the
// chunks on the pool, and a sum over the height adds the chunks' parts in
// chunk order, so no bit depends on the number of threads.
constexpr Eigen::Index kRowChunk = 2048;

// Rounds up, so 5000 rows make three chunks of 2048, 2048 and 904 rows, and no rows make none.
Eigen::Index chunk_count(Eigen::Index rows) { return (rows + kRowChunk - 1) / kRowChunk; }

// One product of a chunk by BLAS (its kernels for this processor), column
// major: C = A^T B (A rows x m, B rows x n) when `transpose_a`, else
// C = A B (A rows x k, B k x n); C is m x n (rows x n) and overwritten.
void block_product(bool transpose_a, Eigen::Index rows, Eigen::Index m_or_n, Eigen::Index n_or_k, const double* a,
                   Eigen::Index lda, const double* b, Eigen::Index ldb, double* c, Eigen::Index ldc) {
    const double one = 1.0;
    const double zero = 0.0;
    // BLAS rejects a leading dimension of 0, which an empty matrix can have, so it is raised to 1.
    const auto as_int = [](Eigen::Index v) { return static_cast<int>(std::max<Eigen::Index>(v, 1)); };
    const int ia = as_int(lda);
    const int ib = as_int(ldb);
    const int ic = as_int(ldc);
    const detail::ComputingCall call;
    if (transpose_a) {
        const int m = static_cast<int>(m_or_n);
        const int n = static_cast<int>(n_or_k);
        const int k = static_cast<int>(rows);
        if (m == 0 || n == 0) return;
        zelk_dgemm_("T", "N", &m, &n, &k, &one, a, &ia, b, &ib, &zero, c, &ic, 1, 1);
    } else {
        const int m = static_cast<int>(rows);
        const int n = static_cast<int>(m_or_n);
        const int k = static_cast<int>(n_or_k);
        if (m == 0 || n == 0) return;
        zelk_dgemm_("N", "N", &m, &n, &k, &one, a, &ia, b, &ib, &zero, c, &ic, 1, 1);
    }
}

// A column of Z that keeps less than this share of its norm beside the
// columns before it is too close to them for the Cholesky QR: the block
// goes to Gram-Schmidt, which drops what it must.
constexpr double kCholeskyQrFloor = 1e-6;

// One Cholesky QR pass of Z's columns (Euclidean): Z T. None as for
// `cholesky_qr_factor` with no drop share (a zero or non-finite column).
std::optional<DenseMatrix> cholesky_qr_pass(const DenseMatrix& z) {
    // Zero start norms reduce the drop test inside to "norm above zero", as there is no earlier
    // length to compare with.
    const Eigen::MatrixXd t =
        cholesky_qr_factor(symmetric_gram(z, z), Eigen::VectorXd::Zero(static_cast<Eigen::Index>(z.ncols)));
    if (t.size() == 0) return std::nullopt;
    return block_times_small(view(z), t);
}

}  // namespace

// Computes X^T Y; both blocks must have the same number of rows. Each chunk writes its own small
// matrix, so the tasks share no output and need no lock.
Eigen::MatrixXd transpose_product(const ConstMatrixMap& xm, const ConstMatrixMap& ym) {
    const Eigen::Index chunks = chunk_count(xm.rows());
    std::vector<Eigen::MatrixXd> parts(static_cast<std::size_t>(chunks));
    tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, chunks, 1), [&](const tbb::blocked_range<Eigen::Index>& r) {
        for (Eigen::Index c = r.begin(); c != r.end(); ++c) {
            const Eigen::Index first = c * kRowChunk;
            const Eigen::Index rows = std::min(kRowChunk, xm.rows() - first);
            Eigen::MatrixXd& part = parts[static_cast<std::size_t>(c)];
            // The entries are left uninitialised here, which is fine because the product
            // overwrites them (its beta is zero).
            part.resize(xm.cols(), ym.cols());
            block_product(true, rows, xm.cols(), ym.cols(), xm.data() + first, xm.outerStride(), ym.data() + first,
                          ym.outerStride(), part.data(), part.outerStride());
        }
    });
    Eigen::MatrixXd out = Eigen::MatrixXd::Zero(xm.cols(), ym.cols());
    // This sum stays serial and in index order: floating-point addition is not associative, so
    // adding parts as they finish would change the last bits from run to run.
    for (const Eigen::MatrixXd& part : parts) out += part;
    return out;
}

Eigen::MatrixXd transpose_product(const DenseMatrix& x, const DenseMatrix& y) {
    return transpose_product(view(x), view(y));
}

// Old values stay in the flat storage but no longer match their row and column once the height
// changes, so callers must overwrite the contents.
void reshape(DenseMatrix& m, std::size_t rows, std::size_t cols) {
    m.nrows = rows;
    m.ncols = cols;
    m.data.resize(rows * cols);
}

// Computes X C into `out`, reusing its storage. `out` must not be the block behind `xm`, since
// resizing may move that storage and the product would overwrite its own input. `c` needs as many
// rows as X has columns.
void block_times_small_into(const ConstMatrixMap& xm, const Eigen::MatrixXd& c, DenseMatrix& out) {
    reshape(out, static_cast<std::size_t>(xm.rows()), static_cast<std::size_t>(c.cols()));
    // With no columns in X the product is zero by definition, while the reshaped storage may still
    // hold earlier values.
    if (xm.cols() == 0) std::fill(out.data.begin(), out.data.end(), 0.0);
    MatrixMap om(out.data.data(), xm.rows(), c.cols());
    const Eigen::Index chunks = chunk_count(xm.rows());
    // Chunks write disjoint rows of `out`, so unlike the transposed product there is nothing to
    // add up afterwards.
    tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, chunks, 1), [&](const tbb::blocked_range<Eigen::Index>& r) {
        for (Eigen::Index k = r.begin(); k != r.end(); ++k) {
            const Eigen::Index first = k * kRowChunk;
            const Eigen::Index rows = std::min(kRowChunk, xm.rows() - first);
            block_product(false, rows, c.cols(), xm.cols(), xm.data() + first, xm.outerStride(), c.data(),
                          c.outerStride(), om.data() + first, om.outerStride());
        }
    });
}

DenseMatrix block_times_small(const ConstMatrixMap& xm, const Eigen::MatrixXd& c) {
    DenseMatrix out;
    block_times_small_into(xm, c, out);
    return out;
}

DenseMatrix block_times_small(const DenseMatrix& x, const Eigen::MatrixXd& c) { return block_times_small(view(x), c); }

// Modified Gram-Schmidt: each projection is taken from the already reduced column. The result is
// orthonormal in the Euclidean sense, or in the metric of S when `metric` is given, and has fewer
// columns than `w`, possibly none, when some depend on earlier ones.
DenseMatrix gram_schmidt(const DenseMatrix& w, int passes, const ShiftedPencil* metric,
                         const Eigen::VectorXd* start_norms) {
    const auto c = static_cast<Eigen::Index>(w.ncols);
    const auto nf = static_cast<Eigen::Index>(w.nrows);
    Eigen::MatrixXd accepted(nf, c);
    Eigen::MatrixXd accepted_s(metric != nullptr ? nf : 0, c);  // S times them
    Eigen::Index m = 0;
    DenseMatrix column(w.nrows, 1);
    // `z` is a view of `column`'s storage, so changes made through `z` are what
    // `multiply_s(column)` sees below.
    MatrixMap z(column.data.data(), nf, 1);
    const ConstMatrixMap wm = view(w);
    for (Eigen::Index j = 0; j < c; ++j) {
        z = wm.col(j);
        const double reference = start_norms != nullptr ? (*start_norms)(j) : z.norm();
        // Written as a negated comparison so that a NaN reference is skipped along with a zero
        // one.
        if (!(reference > 0.0)) continue;
        // A second pass removes the components along accepted columns that rounding left after the
        // first.
        for (int pass = 0; pass < passes; ++pass)
            for (Eigen::Index a = 0; a < m; ++a)
                z.col(0) -= (metric != nullptr ? accepted_s.col(a) : accepted.col(a)).dot(z.col(0)) * accepted.col(a);
        DenseMatrix sz;
        if (metric != nullptr) sz = metric->multiply_s(column);
        // The absolute value keeps a rounding-level negative z^T S z from turning into a NaN under
        // the square root.
        const double nu = metric != nullptr ? std::sqrt(std::fabs(z.col(0).dot(view(sz).col(0)))) : z.norm();
        if (!(nu > reference * kColumnDropRatio)) continue;
        accepted.col(m) = z.col(0) / nu;
        // Scaling the product already at hand gives S times the accepted column without another
        // multiplication.
        if (metric != nullptr) accepted_s.col(m) = view(sz).col(0) / nu;
        ++m;
    }
    DenseMatrix out(w.nrows, static_cast<std::size_t>(m));
    MatrixMap(out.data.data(), nf, m) = accepted.leftCols(m);
    return out;
}

// Averaging with the transpose removes the rounding differences between the two triangles, so the
// result is exactly symmetric.
Eigen::MatrixXd symmetric_gram(const DenseMatrix& w, const DenseMatrix& mw) {
    const Eigen::MatrixXd gram = transpose_product(view(w), view(mw));
    return (gram + gram.transpose()) * 0.5;
}

Eigen::MatrixXd cholesky_qr_factor(const Eigen::MatrixXd& symmetric, const Eigen::VectorXd& start_norms) {
    const Eigen::VectorXd norms = symmetric.diagonal().cwiseMax(0.0).cwiseSqrt();
    for (Eigen::Index j = 0; j < norms.size(); ++j)
        if (!(norms(j) > kColumnDropRatio * start_norms(j)) || !std::isfinite(norms(j))) return {};
    const Eigen::VectorXd inverse = norms.cwiseInverse();
    // Scaling to a unit diagonal makes each pivot of L the share of a column's norm left beside
    // the earlier columns, whatever its length, so one floor suits them all.
    const Eigen::LLT<Eigen::MatrixXd> llt(inverse.asDiagonal() * symmetric * inverse.asDiagonal());
    if (llt.info() != Eigen::Success) return {};
    const Eigen::MatrixXd l = llt.matrixL();
    for (Eigen::Index j = 0; j < l.rows(); ++j)
        if (!(l(j, j) > kCholeskyQrFloor)) return {};
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(l.rows(), l.cols());
    return inverse.asDiagonal() * l.transpose().triangularView<Eigen::Upper>().solve(identity);
}

// The first pass loses orthogonality as the columns get closer to dependent; the second, on
// columns already nearly orthonormal, restores it. Either pass failing restarts from the original
// `z`, and only that route can return fewer columns.
DenseMatrix orthonormalise(const DenseMatrix& z) {
    std::optional<DenseMatrix> once = cholesky_qr_pass(z);
    if (!once) return gram_schmidt(z, 1);
    std::optional<DenseMatrix> twice = cholesky_qr_pass(*once);
    if (!twice) return gram_schmidt(z, 1);
    return std::move(*twice);
}

// `mu` keeps the positions of `theta`; `order` lists those positions by ascending |mu|. With a
// floor below 0.5, theta = {0.5, 0, -4} gives mu = {2, infinity, -0.25} and order = {2, 0, 1}.
RitzOrder ritz_order(const Eigen::VectorXd& theta) {
    const Eigen::Index m = theta.size();
    RitzOrder out;
    std::vector<double> key(static_cast<std::size_t>(m));
    out.mu.resize(static_cast<std::size_t>(m));
    for (Eigen::Index k = 0; k < m; ++k) {
        // A NaN theta fails this test too and gets an infinite key, which keeps the sort's
        // comparison a valid ordering.
        const bool finite = std::fabs(theta(k)) > kRitzValueFloor;
        const auto i = static_cast<std::size_t>(k);
        out.mu[i] = finite ? 1.0 / theta(k) : std::numeric_limits<double>::infinity();
        key[i] = finite ? std::fabs(out.mu[i]) : std::numeric_limits<double>::infinity();
    }
    out.order.resize(static_cast<std::size_t>(m));
    std::iota(out.order.begin(), out.order.end(), 0);
    // Stability leaves equal keys, such as mu and -mu, in their original order, so the result is
    // repeatable.
    std::stable_sort(out.order.begin(), out.order.end(), [&](Eigen::Index a, Eigen::Index b) {
        return key[static_cast<std::size_t>(a)] < key[static_cast<std::size_t>(b)];
    });
    return out;
}

// `std::max` alone can discard a NaN depending on the argument order; here one stays in the
// running worst, so a later "at most tolerance" test fails.
double worst_of(double so_far, double measure) {
    return std::isnan(so_far) || std::isnan(measure) ? std::numeric_limits<double>::quiet_NaN()
                                                     : std::max(so_far, measure);
}

}  // namespace eigen_blocks

SparseShiftedPencil::SparseShiftedPencil(const CscMatrix& s, const CscMatrix& b,
                                         const SparseSolver& factorised_s)
    : s_(s), b_(b), solver_(factorised_s) {
    // A Cholesky factor exists only for a positive definite S, which is also what makes x^T S x
    // usable as a squared norm.
    if (solver_.factor_kind() != FactorKind::Cholesky) throw InternalError(messages::kPencilNotCholesky);
}

DenseMatrix SparseShiftedPencil::multiply_s(const DenseMatrix& x) const {
    DenseMatrix out;
    multiply_s_into(x, out);
    return out;
}

DenseMatrix SparseShiftedPencil::multiply_b(const DenseMatrix& x) const {
    DenseMatrix out;
    multiply_b_into(x, out);
    return out;
}

DenseMatrix SparseShiftedPencil::solve(const DenseMatrix& y) const {
    DenseMatrix out = y;
    solve_in_place(out);
    return out;
}

// Splits the columns into the fewest panels within the limit, then evens out their widths: if the
// limit were 64, 100 columns would go as 50 and 50, not 64 and 36. The lower bounds of 1 keep an
// empty block from dividing by zero.
void SparseShiftedPencil::solve_in_place(DenseMatrix& y) const {
    const std::size_t panels = std::max<std::size_t>(1, (y.ncols + kWidePanelColumns - 1) /
                                                            kWidePanelColumns);
    const std::size_t width = std::max<std::size_t>(1, (y.ncols + panels - 1) / panels);
    y = solver_.solve_in_panels(std::move(y), width);
}

// Values lie in [-0.5, 0.5) and fill the block column by column, so for the same height a wider
// block begins with exactly the columns of a narrower one.
DenseMatrix eigen_start_block(std::size_t rows, std::size_t cols) {
    DenseMatrix x(rows, cols);
    std::uint64_t state = kLcgSeed;
    for (double& v : x.data) {
        state = state * kLcgMultiplier + kLcgIncrement;
        v = static_cast<double>(state >> kLcgDropBits) * kTwoToMinus53 - 0.5;
    }
    return x;
}

// Puts up to `most` guesses first and fills up to `cols` with pseudo-random columns. With cols =
// 16, 5 guesses are followed by 11 random columns; 20 guesses with most = 18 give a block of 18
// and no random ones.
DenseMatrix eigen_start_block(std::size_t rows, std::size_t cols, const DenseMatrix* guesses, std::size_t most) {
    if (guesses == nullptr || guesses->ncols == 0) return eigen_start_block(rows, cols);
    if (guesses->nrows != rows) throw InternalError(messages::kStartGuessesHeight);
    const std::size_t given = std::min(guesses->ncols, most);
    const std::size_t width = std::max(cols, given);
    const DenseMatrix random = eigen_start_block(rows, width);
    DenseMatrix x(rows, width);
    std::copy_n(guesses->data.begin(), rows * given, x.data.begin());
    // The random columns keep the positions they would have without guesses; those under the
    // guesses are generated but not used.
    std::copy(random.data.begin() + static_cast<std::ptrdiff_t>(rows * given), random.data.end(),
              x.data.begin() + static_cast<std::ptrdiff_t>(rows * given));
    return x;
}

double eigen_tolerance(double tolerance) {
    // NaN is tested first because `std::max` with a NaN as its first argument would return that
    // NaN.
    return std::isnan(tolerance) ? kEigenToleranceFloor : std::max(tolerance, kEigenToleranceFloor);
}

}  // namespace zelk::kernels
