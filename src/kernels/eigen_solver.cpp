#include "kernels/eigen_solver.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <utility>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/numfmt.hpp"
#include "core/progress.hpp"
#include "kernels/blas_call.hpp"
#include "kernels/dense_eigen.hpp"

extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
                       const double* beta, double* c, const int* ldc, std::size_t, std::size_t);

namespace zelk::kernels {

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
    "not fit in the {} MB of memory this process may use; ask for fewer modes.";

// The start block's generator: a 64-bit linear congruential generator with
// Knuth's MMIX constants; 53 bits of each state make one value.
constexpr std::uint64_t kLcgMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kLcgIncrement = 1442695040888963407ULL;
constexpr std::uint64_t kLcgSeed = 0x9E3779B97F4A7C15ULL;
constexpr int kLcgDropBits = 11;
constexpr double kTwoToMinus53 = 1.0 / 9007199254740992.0;

// Blocks of free DOFs x block width alive at once in a subspace iteration:
// B X, the solved block, its two Cholesky QR passes, S X and B X of the
// accepted block, the next B X.
constexpr std::size_t kIterationBlocks = 7;
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;
// Dense solve: the share of the free DOFs asked for from which it is taken,
// the matrices of order nf it holds (A, B and LAPACK's workspace of 2 nf^2)
// and the share of the machine's memory they may take.
constexpr double kDenseModeShare = 0.25;
// An unshifted eigenvalue at or below this share of trace(K) / trace(B) in
// magnitude is a rigid-body motion that rounding let through the Cholesky
// of K: the pencil is solved again with the shift.
constexpr double kRoundOffEigenvalueShare = 1e-12;
constexpr double kDenseMatrices = 4.0;
constexpr double kDenseMemoryShare = 0.5;
// theta at or below this many 2^-52 of the largest is round-off of the
// dense solver: no pair.
constexpr double kDenseRoundOff = 8.0;

using MatrixMap = Eigen::Map<Eigen::MatrixXd>;
using ConstMatrixMap = Eigen::Map<const Eigen::MatrixXd>;

ConstMatrixMap view(const DenseMatrix& m) {
    return ConstMatrixMap(m.data.data(), static_cast<Eigen::Index>(m.nrows), static_cast<Eigen::Index>(m.ncols));
}

// The block width of the iteration for p pairs of nf free DOFs.
constexpr std::size_t kBlockExtraColumns = 8;
std::size_t iteration_block_width(std::size_t p, std::size_t nf) {
    return std::min(nf, std::max(2 * p, p + kBlockExtraColumns));
}

// `columns` columns of free-DOF length held at once, for a block `width` wide.
[[noreturn]] void refuse_block(std::size_t modes, std::size_t nf, std::size_t width, std::size_t columns) {
    const double need = static_cast<double>(columns) * static_cast<double>(nf) * static_cast<double>(sizeof(double));
    throw Error(format(kBlockTooLarge, modes, nf, width, fixed_f64_text(need / kBytesPerMegabyte, 0),
                       fixed_f64_text(usable_memory_bytes() / kBytesPerMegabyte, 0)));
}

// Refuses a block whose working set cannot fit in the memory the process may
// use (memory.hpp), before anything of that size is allocated.
void check_block_fits(std::size_t modes, std::size_t nf, std::size_t width, std::size_t columns) {
    const double need = static_cast<double>(columns) * static_cast<double>(nf) * static_cast<double>(sizeof(double));
    const double have = usable_memory_bytes();
    const bool overflows = columns != 0 && nf > std::numeric_limits<std::size_t>::max() / columns / sizeof(double);
    if (overflows || (have > 0.0 && need > have)) refuse_block(modes, nf, width, columns);
}

// The tall blocks of the iteration are cut into fixed chunks of rows: every
// product over the height is one dense product per chunk (BLAS-3 speed), the
// chunks on the pool, and a sum over the height adds the chunks' parts in
// chunk order, so no bit depends on the number of threads.
constexpr Eigen::Index kRowChunk = 2048;

Eigen::Index chunk_count(Eigen::Index rows) { return (rows + kRowChunk - 1) / kRowChunk; }

// One product of a chunk by BLAS (its kernels for this processor), column
// major: C = A^T B (A rows x m, B rows x n) when `transpose_a`, else
// C = A B (A rows x k, B k x n); C is m x n (rows x n) and overwritten.
void block_product(bool transpose_a, Eigen::Index rows, Eigen::Index m_or_n, Eigen::Index n_or_k, const double* a,
                   Eigen::Index lda, const double* b, Eigen::Index ldb, double* c, Eigen::Index ldc) {
    const double one = 1.0;
    const double zero = 0.0;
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
        dgemm_("T", "N", &m, &n, &k, &one, a, &ia, b, &ib, &zero, c, &ic, 1, 1);
    } else {
        const int m = static_cast<int>(rows);
        const int n = static_cast<int>(m_or_n);
        const int k = static_cast<int>(n_or_k);
        if (m == 0 || n == 0) return;
        dgemm_("N", "N", &m, &n, &k, &one, a, &ia, b, &ib, &zero, c, &ic, 1, 1);
    }
}

// X^T Y for two blocks of the same height.
Eigen::MatrixXd transpose_product(const ConstMatrixMap& xm, const ConstMatrixMap& ym) {
    const Eigen::Index chunks = chunk_count(xm.rows());
    std::vector<Eigen::MatrixXd> parts(static_cast<std::size_t>(chunks));
    tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, chunks, 1), [&](const tbb::blocked_range<Eigen::Index>& r) {
        for (Eigen::Index c = r.begin(); c != r.end(); ++c) {
            const Eigen::Index first = c * kRowChunk;
            const Eigen::Index rows = std::min(kRowChunk, xm.rows() - first);
            Eigen::MatrixXd& part = parts[static_cast<std::size_t>(c)];
            part.resize(xm.cols(), ym.cols());
            block_product(true, rows, xm.cols(), ym.cols(), xm.data() + first, xm.outerStride(), ym.data() + first,
                          ym.outerStride(), part.data(), part.outerStride());
        }
    });
    Eigen::MatrixXd out = Eigen::MatrixXd::Zero(xm.cols(), ym.cols());
    for (const Eigen::MatrixXd& part : parts) out += part;
    return out;
}

Eigen::MatrixXd transpose_product(const DenseMatrix& x, const DenseMatrix& y) {
    return transpose_product(view(x), view(y));
}

// Gives `m` the shape rows x cols in the storage it has where that is large
// enough; the values are stale until the caller overwrites every one.
void reshape(DenseMatrix& m, std::size_t rows, std::size_t cols) {
    m.nrows = rows;
    m.ncols = cols;
    m.data.resize(rows * cols);
}

// X C for a tall block X and a small C, into `out` (not X's storage).
void block_times_small_into(const ConstMatrixMap& xm, const Eigen::MatrixXd& c, DenseMatrix& out) {
    reshape(out, static_cast<std::size_t>(xm.rows()), static_cast<std::size_t>(c.cols()));
    if (xm.cols() == 0) std::fill(out.data.begin(), out.data.end(), 0.0);
    MatrixMap om(out.data.data(), xm.rows(), c.cols());
    const Eigen::Index chunks = chunk_count(xm.rows());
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

// Modified Gram-Schmidt over W's columns, in order, each against the
// accepted ones `passes` times, in the metric of S when `metric` is given
// (else Euclidean). A column is dropped when its reference norm is zero or
// NaN, or when it keeps no more than kColumnDropRatio of it: `start_norms`
// where given, else its own norm before the projections. The accepted
// columns, normalised, in order of acceptance.
DenseMatrix gram_schmidt(const DenseMatrix& w, int passes, const ShiftedPencil* metric = nullptr,
                         const Eigen::VectorXd* start_norms = nullptr) {
    const auto c = static_cast<Eigen::Index>(w.ncols);
    const auto nf = static_cast<Eigen::Index>(w.nrows);
    Eigen::MatrixXd accepted(nf, c);
    Eigen::MatrixXd accepted_s(metric != nullptr ? nf : 0, c);  // S times them
    Eigen::Index m = 0;
    DenseMatrix column(w.nrows, 1);
    MatrixMap z(column.data.data(), nf, 1);
    const ConstMatrixMap wm = view(w);
    for (Eigen::Index j = 0; j < c; ++j) {
        z = wm.col(j);
        const double reference = start_norms != nullptr ? (*start_norms)(j) : z.norm();
        if (!(reference > 0.0)) continue;
        for (int pass = 0; pass < passes; ++pass)
            for (Eigen::Index a = 0; a < m; ++a)
                z.col(0) -= (metric != nullptr ? accepted_s.col(a) : accepted.col(a)).dot(z.col(0)) * accepted.col(a);
        DenseMatrix sz;
        if (metric != nullptr) sz = metric->multiply_s(column);
        const double nu = metric != nullptr ? std::sqrt(std::fabs(z.col(0).dot(view(sz).col(0)))) : z.norm();
        if (!(nu > reference * kColumnDropRatio)) continue;
        accepted.col(m) = z.col(0) / nu;
        if (metric != nullptr) accepted_s.col(m) = view(sz).col(0) / nu;
        ++m;
    }
    DenseMatrix out(w.nrows, static_cast<std::size_t>(m));
    MatrixMap(out.data.data(), nf, m) = accepted.leftCols(m);
    return out;
}

// A column of Z that keeps less than this share of its norm beside the
// columns before it is too close to them for the Cholesky QR: the block
// goes to Gram-Schmidt, which drops what it must.
constexpr double kCholeskyQrFloor = 1e-6;

// W^T (M W), symmetrised: the Gram matrix of W's columns in the metric of M.
Eigen::MatrixXd symmetric_gram(const DenseMatrix& w, const DenseMatrix& mw) {
    const Eigen::MatrixXd gram = transpose_product(view(w), view(mw));
    return (gram + gram.transpose()) * 0.5;
}

// The factor T of one Cholesky QR pass of a block W whose Gram matrix in
// the metric of a matrix M is `symmetric` (`symmetric_gram`): W T is
// M-orthonormal, T = D^-1 L^-T with L L^T that matrix scaled to unit M-norms
// by D. Empty when a column would be dropped (it keeps no more than
// kColumnDropRatio of `start_norms`, or is zero or not finite) or keeps less
// than kCholeskyQrFloor of its norm beside the ones before it.
Eigen::MatrixXd cholesky_qr_factor(const Eigen::MatrixXd& symmetric, const Eigen::VectorXd& start_norms) {
    const Eigen::VectorXd norms = symmetric.diagonal().cwiseMax(0.0).cwiseSqrt();
    for (Eigen::Index j = 0; j < norms.size(); ++j)
        if (!(norms(j) > kColumnDropRatio * start_norms(j)) || !std::isfinite(norms(j))) return {};
    const Eigen::VectorXd inverse = norms.cwiseInverse();
    const Eigen::LLT<Eigen::MatrixXd> llt(inverse.asDiagonal() * symmetric * inverse.asDiagonal());
    if (llt.info() != Eigen::Success) return {};
    const Eigen::MatrixXd l = llt.matrixL();
    for (Eigen::Index j = 0; j < l.rows(); ++j)
        if (!(l(j, j) > kCholeskyQrFloor)) return {};
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(l.rows(), l.cols());
    return inverse.asDiagonal() * l.transpose().triangularView<Eigen::Upper>().solve(identity);
}

// One Cholesky QR pass of Z's columns (Euclidean): Z T. None as for
// `cholesky_qr_factor` with no drop share (a zero or non-finite column).
std::optional<DenseMatrix> cholesky_qr_pass(const DenseMatrix& z) {
    const Eigen::MatrixXd t =
        cholesky_qr_factor(symmetric_gram(z, z), Eigen::VectorXd::Zero(static_cast<Eigen::Index>(z.ncols)));
    if (t.size() == 0) return std::nullopt;
    return block_times_small(view(z), t);
}

// Orthonormal columns spanning Z's: Cholesky QR twice (the second pass
// restores the orthogonality the first one leaves at round-off times the
// square of Z's condition), products of whole blocks; where Z's columns are
// nearly dependent, modified Gram-Schmidt column by column. Both give the Q
// of Z's QR factorisation with a positive diagonal of R.
DenseMatrix orthonormalise(const DenseMatrix& z) {
    std::optional<DenseMatrix> once = cholesky_qr_pass(z);
    if (!once) return gram_schmidt(z, 1);
    std::optional<DenseMatrix> twice = cholesky_qr_pass(*once);
    if (!twice) return gram_schmidt(z, 1);
    return std::move(*twice);
}

// The Ritz values mu = 1 / theta of the eigenvalues theta of a projected
// problem, +infinity for |theta| <= 2^-52, and the stable order of |mu|
// (infinite ones last) in which both iterations take their pairs.
struct RitzOrder {
    std::vector<double> mu;
    std::vector<Eigen::Index> order;
};

RitzOrder ritz_order(const Eigen::VectorXd& theta) {
    const Eigen::Index m = theta.size();
    RitzOrder out;
    std::vector<double> key(static_cast<std::size_t>(m));
    out.mu.resize(static_cast<std::size_t>(m));
    for (Eigen::Index k = 0; k < m; ++k) {
        const bool finite = std::fabs(theta(k)) > kRitzValueFloor;
        const auto i = static_cast<std::size_t>(k);
        out.mu[i] = finite ? 1.0 / theta(k) : std::numeric_limits<double>::infinity();
        key[i] = finite ? std::fabs(out.mu[i]) : std::numeric_limits<double>::infinity();
    }
    out.order.resize(static_cast<std::size_t>(m));
    std::iota(out.order.begin(), out.order.end(), 0);
    std::stable_sort(out.order.begin(), out.order.end(), [&](Eigen::Index a, Eigen::Index b) {
        return key[static_cast<std::size_t>(a)] < key[static_cast<std::size_t>(b)];
    });
    return out;
}

struct RitzStep {
    std::vector<double> values;  // mu, sorted by |mu|, infinite ones last
    Eigen::MatrixXd vectors;     // reduced vectors in the same order
};

// The Rayleigh-Ritz step on the projected pencil: B* z = theta K* z with
// K* = L L^T, turned into the standard form C = L^-1 B* L^-T, symmetrised;
// mu = 1 / theta, infinite for |theta| <= 2^-52; reduced vectors L^-T z, so
// that y^T K* y = 1. Sorted (stably) by |mu|.
//
// Where K* is not positive definite in floating point (the block of a
// shifted mechanism, whose rigid-body motions the solve amplifies by
// 1 / sigma, holds nearly dependent directions in the metric of S), the step
// keeps the directions of K*'s own eigenvectors whose eigenvalues are above
// round-off (n 2^-52 of the largest) and works on those: fewer vectors, the
// same normalisation.
RitzStep rayleigh_ritz(const Eigen::MatrixXd& k_star, const Eigen::MatrixXd& b_star) {
    const Eigen::LLT<Eigen::MatrixXd> llt(k_star);
    Eigen::MatrixXd c;
    Eigen::MatrixXd l;
    Eigen::MatrixXd kept_directions;  // K*'s kept eigenvectors over the roots of their eigenvalues
    if (llt.info() == Eigen::Success) {
        l = llt.matrixL();
        for (Eigen::Index i = 0; i < l.rows(); ++i)
            if (l(i, i) == 0.0) throw Error(kTriangularSingular);
        const auto lower = l.triangularView<Eigen::Lower>();
        const Eigen::MatrixXd w = lower.solve(b_star);
        const Eigen::MatrixXd v = lower.solve(w.transpose());
        c = (v + v.transpose()) * 0.5;
    } else {
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> metric((k_star + k_star.transpose()) * 0.5);
        if (metric.info() != Eigen::Success) throw Error(kReducedNotDefinite);
        const Eigen::VectorXd& values = metric.eigenvalues();  // ascending
        const double largest = values.size() > 0 ? values(values.size() - 1) : 0.0;
        const double floor = static_cast<double>(values.size()) * kRitzValueFloor * largest;
        Eigen::Index first = 0;
        while (first < values.size() && !(values(first) > floor)) ++first;
        if (!(largest > 0.0) || first == values.size()) throw Error(kReducedNotDefinite);
        const Eigen::Index kept = values.size() - first;
        kept_directions =
            metric.eigenvectors().rightCols(kept) * values.tail(kept).cwiseSqrt().cwiseInverse().asDiagonal();
        const Eigen::MatrixXd projected = kept_directions.transpose() * b_star * kept_directions;
        c = (projected + projected.transpose()) * 0.5;
    }
    const Eigen::Index m = c.rows();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(c);
    if (eig.info() != Eigen::Success) throw Error(kReducedNotDefinite);
    const Eigen::MatrixXd y = l.size() > 0
                                  ? Eigen::MatrixXd(l.transpose().triangularView<Eigen::Upper>().solve(eig.eigenvectors()))
                                  : Eigen::MatrixXd(kept_directions * eig.eigenvectors());

    const RitzOrder ritz = ritz_order(eig.eigenvalues());
    RitzStep step;
    step.values.reserve(ritz.order.size());
    step.vectors.resize(k_star.rows(), m);
    for (std::size_t k = 0; k < ritz.order.size(); ++k) {
        step.values.push_back(ritz.mu[static_cast<std::size_t>(ritz.order[k])]);
        step.vectors.col(static_cast<Eigen::Index>(k)) = y.col(ritz.order[k]);
    }
    return step;
}

bool within_tolerance(double now, double before, double tolerance) {
    return std::fabs(now - before) <= tolerance * std::max(std::fabs(now), 1.0);
}

// The largest of the measures of the wanted pairs; NaN once one is NaN.
double worst_of(double so_far, double measure) {
    return std::isnan(so_far) || std::isnan(measure) ? std::numeric_limits<double>::quiet_NaN()
                                                     : std::max(so_far, measure);
}

// The stagnation stop (kEigenDriftShare): fed the wanted values of every
// step, in the iteration's order, with whether each is still beyond the
// tolerance, it says when none of those has drifted over the last `window`
// steps. A step with another number of values starts the record again.
class DriftWatch {
public:
    explicit DriftWatch(std::size_t window) : window_(window) {}

    bool stalled(const std::vector<double>& values, const std::vector<bool>& moving) {
        if (!history_.empty() && history_.back().size() != values.size()) history_.clear();
        history_.push_back(values);
        if (history_.size() > window_ + 1) history_.pop_front();
        if (history_.size() < window_ + 1) return false;
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (!moving[k]) continue;
            double path = 0.0;
            for (std::size_t i = 1; i < history_.size(); ++i) path += std::fabs(history_[i][k] - history_[i - 1][k]);
            const double net = std::fabs(history_.back()[k] - history_.front()[k]);
            if (net > kEigenDriftShare * path) return false;  // NaN: no drift
        }
        return true;
    }

private:
    std::size_t window_;
    std::deque<std::vector<double>> history_;
};

// The sum of the magnitudes of the stored diagonal: the scale of a matrix
// whose diagonal may hold both signs (a geometric stiffness with members in
// tension and in compression, whose plain trace can cancel to nearly 0).
double stored_diagonal_magnitude(const CscMatrix& a) {
    double sum = 0.0;
    for (std::size_t c = 0; c < a.ncols; ++c)
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p)
            if (a.row_idx[p] == c) sum += std::fabs(a.values[p]);
    return sum;
}

// The dense copy of a sparse matrix of order n (both triangles stored).
DenseMatrix dense_of(const CscMatrix& a) {
    DenseMatrix d(a.nrows, a.ncols);
    for (std::size_t c = 0; c < a.ncols; ++c)
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p)
            d.data[c * a.nrows + a.row_idx[p]] += a.values[p];
    return d;
}

// Whether the p lowest pairs of nf free DOFs come from the dense solver: p is
// a large share of nf (the iteration's block of 2p columns then costs more
// per iteration than the dense solve does once), and the dense matrices with
// LAPACK's workspace (about 4 nf^2 values) take at most half the memory.
bool dense_suits(std::size_t p, std::size_t nf) {
    if (nf > kDenseEigenMaxOrder) return false;
    if (static_cast<double>(p) < kDenseModeShare * static_cast<double>(nf)) return false;
    const double need = kDenseMatrices * static_cast<double>(nf) * static_cast<double>(nf) * sizeof(double);
    const double have = usable_memory_bytes();
    return have <= 0.0 || need <= kDenseMemoryShare * have;
}

}  // namespace

double eigen_solve_work(std::size_t p, std::size_t nf) {
    const double n = static_cast<double>(nf);
    if (nf <= kDenseEigenMaxOrder && static_cast<double>(std::min(p, nf)) >= kDenseModeShare * n) return n * n * n;
    const double q = static_cast<double>(iteration_block_width(std::min(p, nf), nf));
    return kIterativeWorkFactor * n * q * q;
}

namespace {

// The pairs of B x = theta S x with the p values mu = 1 / theta nearest zero,
// as the iteration gives them. The DOFs where B is zero (massless warping,
// rotations a lumped mass leaves without inertia) have no pair of their own:
// they are condensed out of S first (S_red = S_kk - S_kz S_zz^-1 S_zk, their
// values then x_z = -S_zz^-1 S_zk x_k, so that x^T S x = x_k^T S_red x_k),
// and theta at or below the solver's round-off (kDenseRoundOff x 2^-52 of
// the largest) is no pair either. None when S is not positive definite.
std::optional<RitzPairs> dense_ritz_pairs(const CscMatrix& s, const CscMatrix& b, std::size_t p) {
    const std::size_t nf = s.nrows;
    std::vector<bool> has_b(nf, false);
    for (std::size_t c = 0; c < b.ncols; ++c)
        for (std::size_t q = b.col_ptr[c]; q < b.col_ptr[c + 1]; ++q)
            if (b.values[q] != 0.0) has_b[c] = has_b[b.row_idx[q]] = true;
    std::vector<Eigen::Index> kept, zero;
    for (std::size_t i = 0; i < nf; ++i) (has_b[i] ? kept : zero).push_back(static_cast<Eigen::Index>(i));
    const auto nk = static_cast<Eigen::Index>(kept.size());
    const auto nz = static_cast<Eigen::Index>(zero.size());

    const DenseMatrix s_full = dense_of(s);
    const DenseMatrix b_full = dense_of(b);
    const ConstMatrixMap sm = view(s_full);
    const ConstMatrixMap bm = view(b_full);
    DenseMatrix s_red(kept.size(), kept.size());
    DenseMatrix b_red(kept.size(), kept.size());
    MatrixMap sr(s_red.data.data(), nk, nk);
    MatrixMap br(b_red.data.data(), nk, nk);
    sr = sm(kept, kept);
    br = bm(kept, kept);
    Eigen::MatrixXd back;  // x_z = back x_k
    if (nz > 0) {
        const Eigen::LLT<Eigen::MatrixXd> s_zz(sm(zero, zero));
        if (s_zz.info() != Eigen::Success) return std::nullopt;
        back = -s_zz.solve(sm(zero, kept));
        sr += sm(kept, zero) * back;
        sr = (sr + sr.transpose()).eval() * 0.5;
    }
    std::optional<DenseEigenSolution> eig =
        dense_symmetric_definite_eigen(std::move(b_red), std::move(s_red));
    if (!eig) return std::nullopt;
    double largest = 0.0;
    for (const double theta : eig->values) largest = std::max(largest, std::fabs(theta));
    const double floor = std::max(kRitzValueFloor, kDenseRoundOff * kRitzValueFloor * largest);
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < eig->values.size(); ++k)
        if (std::fabs(eig->values[k]) > floor) order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) {
        return std::fabs(eig->values[a]) > std::fabs(eig->values[c]);
    });
    const std::size_t r = std::min(p, order.size());
    RitzPairs pairs;
    pairs.requested = p;
    pairs.iterations = 1;
    pairs.converged = true;
    pairs.vectors = DenseMatrix(nf, r);
    MatrixMap out(pairs.vectors.data.data(), static_cast<Eigen::Index>(nf), static_cast<Eigen::Index>(r));
    const ConstMatrixMap x_k = view(eig->vectors);
    for (std::size_t k = 0; k < r; ++k) {
        const auto column = static_cast<Eigen::Index>(order[k]);
        pairs.values.push_back(1.0 / eig->values[order[k]]);
        for (Eigen::Index i = 0; i < nk; ++i)
            out(kept[static_cast<std::size_t>(i)], static_cast<Eigen::Index>(k)) = x_k(i, column);
        if (nz > 0) {
            const Eigen::VectorXd x_z = back * x_k.col(column);
            for (Eigen::Index i = 0; i < nz; ++i)
                out(zero[static_cast<std::size_t>(i)], static_cast<Eigen::Index>(k)) = x_z(i);
        }
    }
    return pairs;
}

}  // namespace

SparseShiftedPencil::SparseShiftedPencil(const CscMatrix& s, const CscMatrix& b,
                                         const SparseSolver& factorised_s)
    : s_(s), b_(b), solver_(factorised_s) {
    if (solver_.factor_kind() != FactorKind::Cholesky)
        throw InternalError("SparseShiftedPencil: S is not factorised by Cholesky");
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

void SparseShiftedPencil::solve_in_place(DenseMatrix& y) const {
    const std::size_t panels = std::max<std::size_t>(1, (y.ncols + kWidePanelColumns - 1) /
                                                            kWidePanelColumns);
    const std::size_t width = std::max<std::size_t>(1, (y.ncols + panels - 1) / panels);
    y = solver_.solve_in_panels(std::move(y), width);
}

DenseMatrix eigen_start_block(std::size_t rows, std::size_t cols) {
    DenseMatrix x(rows, cols);
    std::uint64_t state = kLcgSeed;
    for (double& v : x.data) {
        state = state * kLcgMultiplier + kLcgIncrement;
        v = static_cast<double>(state >> kLcgDropBits) * kTwoToMinus53 - 0.5;
    }
    return x;
}

DenseMatrix eigen_start_block(std::size_t rows, std::size_t cols, const DenseMatrix* guesses, std::size_t most) {
    if (guesses == nullptr || guesses->ncols == 0) return eigen_start_block(rows, cols);
    if (guesses->nrows != rows) throw InternalError("eigen_start_block: the guesses are not of the block's height");
    const std::size_t given = std::min(guesses->ncols, most);
    const std::size_t width = std::max(cols, given);
    const DenseMatrix random = eigen_start_block(rows, width);
    DenseMatrix x(rows, width);
    std::copy_n(guesses->data.begin(), rows * given, x.data.begin());
    std::copy(random.data.begin() + static_cast<std::ptrdiff_t>(rows * given), random.data.end(),
              x.data.begin() + static_cast<std::ptrdiff_t>(rows * given));
    return x;
}

RitzPairs subspace_iteration(const ShiftedPencil& pencil, std::size_t mode_count, double tolerance,
                             std::uint32_t iteration_limit, const DenseMatrix* start) {
    const std::size_t nf = pencil.dimension();
    const std::size_t p = std::min(mode_count, nf);
    if (p == 0) throw InternalError("subspace_iteration: no pairs wanted or no DOFs");
    const std::size_t q = iteration_block_width(p, nf);
    check_block_fits(mode_count, nf, q, kIterationBlocks * q);

    RitzPairs result;
    result.requested = p;
    result.measure = EigenMeasure::Change;
    result.tolerance = eigen_tolerance(tolerance);
    const double tol = result.tolerance;
    try {
        // B X for the next iteration: of the start block, then (B Q) V for
        // X = Q V, the B Q that B* was made with.
        DenseMatrix bx = pencil.multiply_b(eigen_start_block(nf, q, start, q));
        std::vector<double> previous(p, std::numeric_limits<double>::infinity());
        DriftWatch drift(kEigenStallIterations);
        const std::uint32_t limit = std::max<std::uint32_t>(1, iteration_limit);
        for (std::uint32_t it = 0; it < limit; ++it) {
            cancellation_point();
            const DenseMatrix z = pencil.solve(bx);
            const DenseMatrix accepted = orthonormalise(z);
            if (accepted.ncols == 0) throw Error(kCollapsed);
            const Eigen::MatrixXd k_star = transpose_product(accepted, pencil.multiply_s(accepted));
            const DenseMatrix bq = pencil.multiply_b(accepted);
            const Eigen::MatrixXd b_star = transpose_product(accepted, bq);
            RitzStep step = rayleigh_ritz(k_star, b_star);
            bx = block_times_small(bq, step.vectors);

            // Pairs without a finite value sort last and are never kept: a
            // column that survived only by rounding is no mode.
            const auto finite = static_cast<std::size_t>(
                std::count_if(step.values.begin(), step.values.end(), [](double v) { return std::isfinite(v); }));
            const std::size_t r = std::min(finite, p);
            if (r == 0) throw Error(kCollapsed);
            std::vector<double> now(step.values.begin(), step.values.begin() + static_cast<std::ptrdiff_t>(r));

            result.iterations = it + 1;
            const bool comparable = it >= 1 && previous.size() == r;
            std::vector<bool> beyond(r, true);
            double reached = std::numeric_limits<double>::infinity();
            if (comparable) {
                reached = 0.0;
                for (std::size_t k = 0; k < r; ++k) {
                    beyond[k] = !within_tolerance(now[k], previous[k], tol);
                    reached = worst_of(reached, std::fabs(now[k] - previous[k]) / std::max(std::fabs(now[k]), 1.0));
                }
            }
            const auto moving = static_cast<std::size_t>(std::count(beyond.begin(), beyond.end(), true));
            result.unconverged = moving;
            result.reached = reached;
            result.converged = comparable && moving == 0;
            result.stalled = !result.converged && drift.stalled(now, beyond);
            result.values = now;
            if (result.converged || result.stalled || it + 1 == limit) {
                result.vectors = block_times_small(view(accepted), step.vectors.leftCols(static_cast<Eigen::Index>(r)));
                break;
            }
            previous = std::move(now);
        }
    } catch (const std::bad_alloc&) {
        refuse_block(mode_count, nf, q, kIterationBlocks * q);
    }
    return result;
}

namespace {

// The Krylov iteration's blocks: kKrylovBlockColumns wide, or an eighth of
// the subspace block where that is wider (a cycle then takes about eight
// blocks), at most kWidePanelColumns.
constexpr std::size_t kKrylovBlockColumns = 8;
constexpr std::size_t kKrylovBlocksPerCycle = 8;

std::size_t krylov_block_width(std::size_t q) {
    return std::min(q, std::min(kWidePanelColumns,
                                std::max(kKrylovBlockColumns, (q + kKrylovBlocksPerCycle - 1) / kKrylovBlocksPerCycle)));
}

// Columns of free-DOF length the Krylov iteration holds at once: the basis
// and B times it (q + max(q, 8 blocks) columns each), the Ritz vectors of a
// restart and B times them (q each), and the seven blocks of a step
// (`KrylovBlocks`) with a product's transposed copy.
constexpr std::size_t kKrylovStepBlocks = 8;
std::size_t krylov_columns(std::size_t q, std::size_t b) {
    return 2 * (q + std::max(q, kKrylovBlocksPerCycle * b)) + 2 * q + kKrylovStepBlocks * b;
}

// The tall blocks of one Krylov step, kept from one step to the next: a
// block of a megabyte or more is mapped afresh, page by page, each time it is
// allocated, which cost the loop as much as a fifth of its time. Each step
// overwrites what it reads of them.
struct KrylovBlocks {
    DenseMatrix w;        // the new directions as they are made, solved in place
    DenseMatrix kw;       // S times them
    DenseMatrix along;    // their part along the basis
    DenseMatrix once;     // after one Cholesky QR pass
    DenseMatrix k_once;   // S times those
    DenseMatrix vectors;  // the new block, S-orthonormal
    DenseMatrix b_vectors;
    DenseMatrix y;        // the Ritz vectors of a restart
    DenseMatrix by;
};

// The columns of W = S^-1 (B V) (in `blocks.w`) off the basis in the metric
// of S (block classical Gram-Schmidt, twice), then orthonormalised among
// themselves by Cholesky QR twice in that metric, with S W carried along (no
// product with S), or, where a column is nearly dependent, column by column
// (modified Gram-Schmidt, twice per column): the block of new directions in
// `blocks.vectors`, S-orthonormal and S-orthogonal to the basis. Returned:
// the S-Gram matrix of the block as it stood after its projection off the
// basis, before it was normalised. `kw_of_solve` is S W (= B V) as the solve
// gave it (not one of `blocks`). A column that keeps no more than
// kColumnDropRatio of its S-norm before the projections (NaN included) is
// dropped. `known`, where given, is V^T S W of the first projection as the
// caller already holds it: for W = S^-1 B V_last that is V^T B V_last, the
// columns of the projected matrix H of the basis' last block (one product
// of the whole basis fewer per step).
Eigen::MatrixXd new_directions(const ShiftedPencil& pencil, const ConstMatrixMap& basis, KrylovBlocks& blocks,
                               const ConstMatrixMap& kw_of_solve, const Eigen::MatrixXd* known = nullptr) {
    DenseMatrix& w = blocks.w;
    DenseMatrix& kw = blocks.kw;
    const auto c = static_cast<Eigen::Index>(w.ncols);
    const auto nf = static_cast<Eigen::Index>(w.nrows);
    Eigen::VectorXd start_norms(c);
    {
        const ConstMatrixMap wm = view(w);
        for (Eigen::Index j = 0; j < c; ++j)
            start_norms(j) = std::sqrt(std::fabs(wm.col(j).dot(kw_of_solve.col(j))));
    }
    const bool projected = basis.cols() > 0;
    if (!projected || known == nullptr) {
        reshape(kw, static_cast<std::size_t>(nf), static_cast<std::size_t>(c));
        MatrixMap(kw.data.data(), nf, c) = kw_of_solve;
    }
    if (projected)
        for (int pass = 0; pass < 2; ++pass) {
            const Eigen::MatrixXd coefficients =
                pass == 0 && known != nullptr ? *known : transpose_product(basis, view(kw));
            block_times_small_into(basis, coefficients, blocks.along);
            MatrixMap(w.data.data(), nf, c) -= view(blocks.along);
            pencil.multiply_s_into(w, kw);
        }
    Eigen::MatrixXd gram = symmetric_gram(w, kw);

    // Cholesky QR in the metric of S, twice, with S W carried along (no
    // product with S); columns close to dependent go column by column.
    const Eigen::MatrixXd t_once = cholesky_qr_factor(gram, start_norms);
    if (t_once.size() > 0) {
        block_times_small_into(view(w), t_once, blocks.once);
        block_times_small_into(view(kw), t_once, blocks.k_once);
        const Eigen::MatrixXd t_twice =
            cholesky_qr_factor(symmetric_gram(blocks.once, blocks.k_once), Eigen::VectorXd::Ones(c));
        if (t_twice.size() > 0) {
            block_times_small_into(view(blocks.once), t_twice, blocks.vectors);
            return gram;
        }
    }
    blocks.vectors = gram_schmidt(w, 2, &pencil, &start_norms);
    return gram;
}

// The Ritz pairs of the projected matrix H: its eigenvalues theta with
// their vectors s (s^T s = 1), and mu and the order of `ritz_order`.
struct KrylovRitz : RitzOrder {
    Eigen::VectorXd theta;
    Eigen::MatrixXd s;
};

KrylovRitz krylov_ritz(const Eigen::MatrixXd& h) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig((h + h.transpose()) * 0.5);
    if (eig.info() != Eigen::Success) throw Error(kReducedNotDefinite);
    return {ritz_order(eig.eigenvalues()), eig.eigenvalues(), eig.eigenvectors()};
}

// The reduced vectors of the first `count` pairs in `ritz`'s order.
Eigen::MatrixXd leading_vectors(const KrylovRitz& ritz, std::size_t count) {
    Eigen::MatrixXd out(ritz.s.rows(), static_cast<Eigen::Index>(count));
    for (std::size_t k = 0; k < count; ++k) out.col(static_cast<Eigen::Index>(k)) = ritz.s.col(ritz.order[k]);
    return out;
}

}  // namespace

bool krylov_suits(std::size_t p, std::size_t nf) {
    const std::size_t q = iteration_block_width(p, nf);
    return nf >= kKrylovMinFreeDofs && (q <= kKrylovMaxBlockWidth || kKrylovWideBlockShare * q <= nf) && 2 * q <= nf;
}

// Whether one of the first `count` values in `ritz`'s order is held by at
// least `width` Ritz values within kRepeatedShare x max(tolerance, 1e-6)
// of it (relative): the eigenvalue may be repeated more often than the
// Krylov block has columns, and copies the block could not reach be missing.
constexpr double kRepeatedShare = 4.0;
constexpr double kRepeatedFloor = 1e-6;
bool fills_the_block(const KrylovRitz& ritz, std::size_t count, std::size_t width, double tolerance) {
    const double share = kRepeatedShare * std::max(tolerance, kRepeatedFloor);
    for (std::size_t k = 0; k < count; ++k) {
        const double mu = ritz.mu[static_cast<std::size_t>(ritz.order[k])];
        const auto near = static_cast<std::size_t>(std::count_if(ritz.mu.begin(), ritz.mu.end(), [&](double other) {
            return std::fabs(other - mu) <= share * std::fabs(mu);
        }));
        if (near >= width) return true;
    }
    return false;
}

std::optional<RitzPairs> block_krylov_iteration(const ShiftedPencil& pencil, std::size_t mode_count,
                                                double tolerance, std::uint32_t iteration_limit,
                                                const DenseMatrix* start, const KrylovLook* look,
                                                const KrylovCoarseStop* coarse) {
    const std::size_t nf = pencil.dimension();
    const std::size_t p = std::min(mode_count, nf);
    if (p == 0) throw InternalError("block_krylov_iteration: no pairs wanted or no DOFs");
    const std::size_t q = iteration_block_width(p, nf);
    const std::size_t b = krylov_block_width(q);
    const std::size_t kept_at_restart = q;
    const std::size_t basis_limit = std::min(nf, q + std::max(q, kKrylovBlocksPerCycle * b));
    check_block_fits(mode_count, nf, q, krylov_columns(q, b));
    const auto rows = static_cast<Eigen::Index>(nf);

    RitzPairs result;
    result.requested = p;
    result.measure = EigenMeasure::Residual;
    result.tolerance = eigen_tolerance(tolerance);
    const double tol = result.tolerance;
    const double coarse_tol = coarse != nullptr ? eigen_tolerance(coarse->tolerance) : tol;
    ProgressWatch progress(kEigenStallRestarts, kEigenProgressShare);
    try {
        // The basis V (S-orthonormal), B V, and H = V^T B V: the pencil
        // projected onto V, whose eigenvalues theta are the Ritz values 1 / mu.
        Eigen::MatrixXd basis(rows, static_cast<Eigen::Index>(basis_limit));
        Eigen::MatrixXd b_basis(rows, static_cast<Eigen::Index>(basis_limit));
        Eigen::MatrixXd h = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(basis_limit),
                                                  static_cast<Eigen::Index>(basis_limit));
        Eigen::Index m = 0;     // columns of the basis
        Eigen::Index last = 0;  // columns of its last block
        const auto basis_view = [&](Eigen::Index cols) { return ConstMatrixMap(basis.data(), rows, cols); };
        KrylovBlocks blocks;
        // Appends the new directions of `blocks`.
        const auto append = [&] {
            const DenseMatrix& directions = blocks.vectors;
            const auto a = static_cast<Eigen::Index>(directions.ncols);
            pencil.multiply_b_into(directions, blocks.b_vectors);
            const DenseMatrix& bd = blocks.b_vectors;
            basis.middleCols(m, a) = view(directions);
            b_basis.middleCols(m, a) = view(bd);
            const Eigen::MatrixXd coupling = transpose_product(basis_view(m + a), view(bd));
            h.block(0, m, m + a, a) = coupling;
            h.block(m, 0, a, m) = coupling.topRows(m).transpose();
            h.block(m, m, a, a) = (coupling.bottomRows(a) + coupling.bottomRows(a).transpose()) * 0.5;
            m += a;
            last = a;
        };
        {
            const DenseMatrix bx = pencil.multiply_b(eigen_start_block(nf, b, start, q));
            blocks.w = bx;
            pencil.solve_in_place(blocks.w);
            new_directions(pencil, basis_view(0), blocks, view(bx));
            if (blocks.vectors.ncols == 0) throw Error(kCollapsed);
            append();
        }
        const std::uint32_t limit = std::max<std::uint32_t>(1, iteration_limit);
        std::uint32_t cycles = 0;
        for (;;) {
            cancellation_point();
            const KrylovRitz ritz = krylov_ritz(h.topLeftCorner(m, m));
            const auto finite = static_cast<std::size_t>(
                std::count_if(ritz.mu.begin(), ritz.mu.end(), [](double v) { return std::isfinite(v); }));
            const std::size_t r = std::min(finite, p);
            if (look != nullptr && static_cast<std::size_t>(m) >= look->columns) {
                std::vector<double> mu;
                for (std::size_t k = 0; k < r; ++k) mu.push_back(ritz.mu[static_cast<std::size_t>(ritz.order[k])]);
                const bool stop = r > 0 && look->stop(mu);
                look = nullptr;
                if (stop) {
                    result.looked = true;
                    result.iterations = cycles + 1;
                    result.reached = std::numeric_limits<double>::infinity();
                    result.unconverged = r;
                    result.values = std::move(mu);
                    result.vectors = block_times_small(basis_view(m), leading_vectors(ritz, r));
                    return result;
                }
            }

            // The next block, T V_last with T = S^-1 B: the Krylov relation
            // T V = V H + F E^T leaves every Ritz pair (theta, V s) the
            // residual F s_last, whose S-norm bounds theta's error.
            const ConstMatrixMap b_last(b_basis.data() + (m - last) * rows, rows, last);
            reshape(blocks.w, nf, static_cast<std::size_t>(last));
            MatrixMap(blocks.w.data.data(), rows, last) = b_last;
            pencil.solve_in_place(blocks.w);
            const Eigen::MatrixXd known = h.block(0, m - last, m, last);
            const Eigen::MatrixXd gram = new_directions(pencil, basis_view(m), blocks, b_last, &known);
            const std::size_t new_columns = blocks.vectors.ncols;
            std::size_t moving = 0, coarse_moving = 0;
            double reached = 0.0;
            for (std::size_t k = 0; k < r; ++k) {
                const Eigen::Index j = ritz.order[k];
                const Eigen::VectorXd tail = ritz.s.col(j).tail(last);
                const double residual = std::sqrt(std::max(0.0, tail.dot(gram * tail)));
                if (!(residual <= tol * std::fabs(ritz.theta(j)))) ++moving;
                if (!(residual <= coarse_tol * std::fabs(ritz.theta(j)))) ++coarse_moving;
                reached = worst_of(reached, residual / std::fabs(ritz.theta(j)));
            }
            const bool invariant = new_columns == 0;
            const bool enough_columns = r == p && static_cast<std::size_t>(m) >= std::min(q, nf);
            const bool converged = invariant || (moving == 0 && enough_columns);
            const bool full = static_cast<std::size_t>(m) + new_columns > basis_limit;
            // Watched at the restarts: within a cycle the residuals of pairs
            // the basis is still reaching rise and fall.
            const bool stalled = !converged && full && progress.stalled(reached);
            result.iterations = cycles + 1;
            // The wanted pairs as they stand.
            const auto take_pairs = [&](RitzPairs& out) {
                out.values.clear();
                for (std::size_t k = 0; k < r; ++k) out.values.push_back(ritz.mu[static_cast<std::size_t>(ritz.order[k])]);
                out.vectors = block_times_small(basis_view(m), leading_vectors(ritz, r));
            };
            if (coarse != nullptr && !converged && coarse_moving == 0 && enough_columns &&
                !fills_the_block(ritz, r, b, tol)) {
                RitzPairs rough = result;
                rough.converged = true;
                rough.coarse = true;
                rough.reached = reached;
                rough.tolerance = coarse_tol;
                take_pairs(rough);
                const bool enough = coarse->enough(rough);
                coarse = nullptr;
                if (enough) return rough;
            }
            if (converged || (full && (cycles + 1 >= limit || stalled))) {
                if (r == 0) throw Error(kCollapsed);
                if (!invariant && fills_the_block(ritz, r, b, tol)) return std::nullopt;
                result.converged = converged;
                result.stalled = stalled;
                result.reached = invariant ? 0.0 : reached;
                result.unconverged = converged ? 0 : moving;
                take_pairs(result);
                break;
            }
            if (full) {
                // Thick restart: the basis shrinks to the best Ritz vectors,
                // whose residuals all lie along the next block.
                ++cycles;
                const std::size_t kept = std::min(kept_at_restart, static_cast<std::size_t>(m));
                const Eigen::MatrixXd s = leading_vectors(ritz, kept);
                block_times_small_into(basis_view(m), s, blocks.y);
                block_times_small_into(ConstMatrixMap(b_basis.data(), rows, m), s, blocks.by);
                const auto k = static_cast<Eigen::Index>(kept);
                basis.leftCols(k) = view(blocks.y);
                b_basis.leftCols(k) = view(blocks.by);
                h.topLeftCorner(k, k).setZero();
                for (Eigen::Index i = 0; i < k; ++i) h(i, i) = ritz.theta(ritz.order[static_cast<std::size_t>(i)]);
                m = k;
            }
            append();
        }
    } catch (const std::bad_alloc&) {
        refuse_block(mode_count, nf, q, krylov_columns(q, b));
    }
    return result;
}

CscMatrix restrict_to_free_dofs(const CscMatrix& a, std::span<const std::size_t> free_index, std::size_t nf) {
    SparseAssembler assembler(nf, a.nnz());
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
    return build_csc(assembler);
}

CscMatrix shifted_stiffness(const CscMatrix& kf, const CscMatrix& bf, double sigma) {
    SparseAssembler assembler(kf.nrows, kf.nnz() + bf.nnz());
    const auto push_scaled = [&](const CscMatrix& a, double factor) {
        for (std::size_t c = 0; c < a.ncols; ++c)
            for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) {
                const double v = a.values[p] * factor;
                if (v != 0.0) assembler.push(a.row_idx[p], c, v);
            }
    };
    push_scaled(kf, 1.0);
    push_scaled(bf, sigma);
    return build_csc(assembler);
}

namespace {

// K restricted to the DOFs `constrained` leaves free, not yet factorised.
FreeDofStiffness restricted_stiffness(const CscMatrix& k, std::span<const std::size_t> constrained,
                                      const DofGroups* groups) {
    const std::size_t n = k.nrows;
    if (n == 0) throw Error(kEmptySystem);
    FreeDofStiffness out;
    out.free_index.assign(n, 0);
    for (const std::size_t d : constrained)
        if (d < n) out.free_index[d] = kNotFree;
    for (std::size_t i = 0; i < n; ++i)
        if (out.free_index[i] != kNotFree) {
            out.free_index[i] = out.free_dofs.size();
            out.free_dofs.push_back(i);
        }
    if (out.free_dofs.empty()) throw NothingToMove(kAllConstrained);
    out.kf = restrict_to_free_dofs(k, out.free_index, out.free_dofs.size());
    if (groups != nullptr && groups->size() == n) {
        auto free_groups = std::make_shared<DofGroups>(out.free_dofs.size());
        for (std::size_t i = 0; i < out.free_dofs.size(); ++i) (*free_groups)[i] = (*groups)[out.free_dofs[i]];
        out.groups = std::move(free_groups);
    }
    return out;
}

void factorise_in_place(FreeDofStiffness& k) {
    k.solver.set_dof_groups(k.groups);
    k.solver.analyse(k.kf);
    k.solver.factorise(k.kf);
}

// B on the free DOFs of `k`; refuses a B that is zero there and, before
// anything of the block's size is made, a block that cannot fit.
CscMatrix checked_free_b(const FreeDofStiffness& k, const CscMatrix& b, std::size_t mode_count) {
    CscMatrix bf = restrict_to_free_dofs(b, k.free_index, k.free_dofs.size());
    if (bf.nnz() == 0) throw NothingToMove(kZeroB);
    const std::size_t nf = k.free_dofs.size();
    const std::size_t p = std::min(mode_count, nf);
    if (!dense_suits(p, nf)) {
        const std::size_t q = iteration_block_width(p, nf);
        check_block_fits(mode_count, nf, q,
                         krylov_suits(p, nf) ? krylov_columns(q, krylov_block_width(q)) : kIterationBlocks * q);
    }
    return bf;
}

// The first look of `eigen_pairs`: after this many columns of the
// unshifted Krylov iteration, wanted values all within kClusterSpread of
// the lowest send the solve to a shift toward kFirstLookShare of it, unless
// a coarse stop is expected there (`CoarseStop::expected`). On the
// tall 4,961-node building of bench/buckling_peers_bench.py (ten sway modes
// within 1.19 of each other) the drawn model's solve took 288 columns
// unshifted and 40 + 188 so; on the 4,851-node building of eigen_bench.py
// (spread 2.5) the look and the second factor would cost 18 %, and the gate
// leaves its iteration as it is.
constexpr std::size_t kFirstLookColumns = 40;
constexpr double kFirstLookShare = 0.8;
constexpr double kClusterSpread = 1.5;

}  // namespace

void copy_run_status(const RitzPairs& ritz, EigenSolution& solution) {
    solution.requested = ritz.requested;
    solution.iterations = ritz.iterations;
    solution.converged = ritz.converged;
    solution.unconverged = ritz.unconverged;
    solution.stalled = ritz.stalled;
    solution.measure = ritz.measure;
    solution.reached = ritz.reached;
    solution.tolerance = ritz.tolerance;
    solution.coarse = ritz.coarse;
}

namespace {

// The pairs of `ritz` on the free DOFs of `k` over every DOF, their values
// less the shift `sigma`, in ascending eigenvalue.
EigenSolution solution_of(const RitzPairs& ritz, double sigma, const FreeDofStiffness& k) {
    EigenSolution solution;
    const std::size_t n = k.free_index.size();
    const std::size_t nf = k.free_dofs.size();
    solution.shift = sigma;
    solution.free_dofs = nf;
    copy_run_status(ritz, solution);
    solution.pairs.reserve(ritz.values.size());
    for (std::size_t j = 0; j < ritz.values.size(); ++j) {
        EigenPair pair;
        pair.mode_vector.assign(n, 0.0);
        const double* column = ritz.vectors.data.data() + j * nf;
        for (std::size_t i = 0; i < nf; ++i) pair.mode_vector[k.free_dofs[i]] = column[i];
        // Within the iteration's own tolerance of the shift, mu - sigma has
        // no significant digit left: a rigid-body motion is exactly 0.
        const double lambda = ritz.values[j] - sigma;
        pair.eigenvalue = std::fabs(lambda) <= kRigidBodyShiftShare * sigma ? 0.0 : lambda;
        solution.pairs.push_back(std::move(pair));
    }
    std::stable_sort(solution.pairs.begin(), solution.pairs.end(),
                     [](const EigenPair& a, const EigenPair& b) { return a.eigenvalue < b.eigenvalue; });
    return solution;
}

// The pairs on the free DOFs of `k` (its factor, when it has one, serves
// the unshifted pencil).
EigenSolution eigen_pairs(const FreeDofStiffness& k, const CscMatrix& bf, std::size_t mode_count, double tolerance,
                          std::uint32_t iteration_limit, const DenseMatrix* start = nullptr, double target = 0.0,
                          bool first_look = false, const CoarseStop* coarse = nullptr) {
    const CscMatrix& kf = k.kf;
    const std::size_t nf = kf.nrows;
    const std::size_t p = std::min(mode_count, nf);
    const bool dense = dense_suits(p, nf);

    // The pairs with S factorised by `solver` (Cholesky alone: a K or S that
    // is not positive definite is no operator; the analyses' messages reach
    // the caller as they are), from `guesses` where given: the whole dense
    // pencil at once where most of the modes are asked for, else the
    // iteration (the Krylov one with `look`, where given, and `coarse`,
    // asked with the pairs less the shift `sigma` of S).
    const auto pairs_of = [&](const CscMatrix& s, double sigma, const SparseSolver& solver,
                              const DenseMatrix* guesses, const KrylovLook* look) -> std::optional<RitzPairs> {
        if (dense) return dense_ritz_pairs(s, bf, p);
        const SparseShiftedPencil pencil(s, bf, solver);
        if (krylov_suits(p, nf)) {
            std::optional<KrylovCoarseStop> krylov_coarse;
            if (coarse != nullptr)
                krylov_coarse = KrylovCoarseStop{coarse->tolerance, [&, sigma](const RitzPairs& rough) {
                                                     return coarse->enough(solution_of(rough, sigma, k));
                                                 }};
            if (std::optional<RitzPairs> pairs =
                    block_krylov_iteration(pencil, mode_count, tolerance, iteration_limit, guesses, look,
                                           krylov_coarse ? &*krylov_coarse : nullptr))
                return pairs;
        }
        return subspace_iteration(pencil, mode_count, tolerance, iteration_limit, guesses);
    };
    // The same where the iteration breaks on a pencil that is no operator
    // (none then): a mechanism's rounding, or a shift past an eigenvalue.
    const auto pairs_if_operator = [&](const CscMatrix& s, double sigma, const SparseSolver& solver,
                                       const DenseMatrix* guesses,
                                       const KrylovLook* look = nullptr) -> std::optional<RitzPairs> {
        try {
            return pairs_of(s, sigma, solver, guesses, look);
        } catch (const Error& e) {
            if (e.message() != kReducedNotDefinite && e.message() != kTriangularSingular && e.message() != kCollapsed)
                throw;
        }
        return std::nullopt;
    };
    // The solver of K - sigma B, analysed and factorised by Cholesky alone.
    const auto shifted_solver = [&](const CscMatrix& s) {
        auto solver = std::make_unique<SparseSolver>(SparseSolverOptions{.fallback = CholeskyFallback::None});
        solver->set_dof_groups(k.groups);
        solver->analyse(s);
        const bool cholesky = solver->factorise(s) == FactorKind::Cholesky;
        return std::make_pair(std::move(solver), cholesky);
    };
    const double trace_k = stored_diagonal_magnitude(kf);
    const double trace_b = stored_diagonal_magnitude(bf);
    const double round_off = kRoundOffEigenvalueShare * trace_k / trace_b;
    // Shifted toward `toward` (above 0): S = K - toward B is positive
    // definite exactly where it lies below every positive eigenvalue, and the
    // pairs nearest it then converge in fewer steps than those nearest zero.
    // None where it is not, or the iteration fails on it, or meets a value of
    // round-off (a mechanism's, which the unshifted pencil tells).
    const auto shifted_pairs = [&](double toward, const DenseMatrix* guesses) -> std::optional<RitzPairs> {
        const CscMatrix s = shifted_stiffness(kf, bf, -toward);
        const auto [solver, cholesky] = shifted_solver(s);
        if (!cholesky) return std::nullopt;
        std::optional<RitzPairs> pairs = pairs_if_operator(s, -toward, *solver, guesses);
        if (pairs && std::any_of(pairs->values.begin(), pairs->values.end(),
                                 [&](double mu) { return !(std::fabs(mu + toward) > round_off); }))
            pairs.reset();
        return pairs;
    };
    double sigma = 0.0;
    std::optional<RitzPairs> ritz;
    // K's own factor: the one `k` holds, or, where it was deferred, formed
    // here once the unshifted pencil is needed (none where K is not positive
    // definite).
    std::unique_ptr<SparseSolver> deferred_solver;
    const auto k_solver = [&]() -> const SparseSolver* {
        if (k.factorised()) return &k.solver;
        if (!k.factor_deferred) return nullptr;
        if (!deferred_solver) {
            auto [solver, cholesky] = shifted_solver(kf);
            if (!cholesky) return nullptr;
            deferred_solver = std::move(solver);
        }
        return deferred_solver.get();
    };
    if ((k.factorised() || k.factor_deferred) && !dense && target > 0.0) {
        ritz = shifted_pairs(target, start);
        if (ritz) sigma = -target;
    }
    const SparseSolver* unshifted = ritz ? nullptr : k_solver();
    if (unshifted != nullptr) {
        // A first look at a spectrum whose wanted values all lie close above
        // zero (within kClusterSpread of the lowest), clustered: they then
        // converge far sooner shifted toward kFirstLookShare of the lowest
        // the look saw (above the lowest eigenvalue: Ritz values approach
        // their eigenvalues from above), starting from the look's vectors.
        // Where the caller expects to stop at its coarse tolerance, the
        // unshifted iteration goes on to it on K's factor instead: a solve
        // that ends there makes no second factorisation.
        const KrylovLook look{kFirstLookColumns, [&](std::span<const double> mu) {
                                  return mu.size() == p &&
                                         std::all_of(mu.begin(), mu.end(), [](double v) { return v > 0.0; }) &&
                                         mu.back() <= kClusterSpread * mu.front() &&
                                         !(coarse != nullptr && coarse->expected && coarse->expected(mu.back()));
                              }};
        const bool looking = first_look && start == nullptr && !(target > 0.0) && !dense && krylov_suits(p, nf);
        ritz = pairs_if_operator(kf, 0.0, *unshifted, start, looking ? &look : nullptr);
        if (ritz && ritz->looked) {
            const RitzPairs seen = std::move(*ritz);
            const double toward = kFirstLookShare * seen.values.front();
            ritz = shifted_pairs(toward, &seen.vectors);
            if (ritz) sigma = -toward;
            else ritz = pairs_if_operator(kf, 0.0, *unshifted, &seen.vectors);
        }
        // A mechanism whose free motion rounding left a sliver of stiffness
        // gets through the Cholesky: its rigid-body motion then is an
        // eigenvalue of round-off, or it breaks the iteration.
        const auto is_round_off = [&](double mu) { return !(std::fabs(mu) > round_off); };
        if (ritz && sigma == 0.0 && trace_k > 0.0 && trace_b > 0.0 &&
            std::any_of(ritz->values.begin(), ritz->values.end(), is_round_off))
            ritz.reset();
    }
    if (!ritz) {
        if (!(trace_k > 0.0 && trace_b > 0.0)) throw Error(kNoShift);
        sigma = (trace_k * kShiftScale) / trace_b;
        const CscMatrix s = shifted_stiffness(kf, bf, sigma);
        const auto [solver, cholesky] = shifted_solver(s);
        if (!cholesky) throw Error(kShiftNotDefinite);
        ritz = pairs_of(s, sigma, *solver, start, nullptr);
        if (!ritz) throw Error(kShiftNotDefinite);
    }

    return solution_of(*ritz, sigma, k);
}

}  // namespace

FreeDofStiffness factorise_free_stiffness(const CscMatrix& k, std::span<const std::size_t> constrained,
                                          const DofGroups* groups) {
    FreeDofStiffness out = restricted_stiffness(k, constrained, groups);
    factorise_in_place(out);
    return out;
}

FreeDofStiffness restrict_free_stiffness(const CscMatrix& k, std::span<const std::size_t> constrained,
                                         const DofGroups* groups) {
    FreeDofStiffness out = restricted_stiffness(k, constrained, groups);
    out.factor_deferred = true;
    return out;
}

EigenSolution solve_generalized_eigen(const CscMatrix& k, const CscMatrix& b, std::span<const std::size_t> constrained,
                                      std::size_t mode_count, double tolerance, std::uint32_t iteration_limit,
                                      const DofGroups* groups) {
    if (k.nrows == 0) throw Error(kEmptySystem);
    if (mode_count == 0) return {};
    FreeDofStiffness kfree = restricted_stiffness(k, constrained, groups);
    // Refused before the factorisation, which for a large model costs more
    // than the answer is worth when the block cannot be held anyway.
    const CscMatrix bf = checked_free_b(kfree, b, mode_count);
    factorise_in_place(kfree);
    return eigen_pairs(kfree, bf, mode_count, tolerance, iteration_limit);
}

EigenSolution solve_generalized_eigen(const FreeDofStiffness& k, const CscMatrix& b, std::size_t mode_count,
                                      double tolerance, std::uint32_t iteration_limit, const DenseMatrix* start,
                                      double target, bool first_look, const CoarseStop* coarse) {
    if (b.nrows != k.free_index.size() || k.kf.nrows != k.free_dofs.size() ||
        (start != nullptr && start->nrows != k.free_index.size()))
        throw InternalError("solve_generalized_eigen: B or the start vectors do not fit the stiffness on the free DOFs");
    if (mode_count == 0) return {};
    const CscMatrix bf = checked_free_b(k, b, mode_count);
    if (start == nullptr || start->ncols == 0)
        return eigen_pairs(k, bf, mode_count, tolerance, iteration_limit, nullptr, target, first_look, coarse);
    // The guesses on the free DOFs.
    const std::size_t nf = k.free_dofs.size();
    DenseMatrix start_free(nf, start->ncols);
    for (std::size_t j = 0; j < start->ncols; ++j)
        for (std::size_t i = 0; i < nf; ++i)
            start_free.data[j * nf + i] = start->data[j * start->nrows + k.free_dofs[i]];
    return eigen_pairs(k, bf, mode_count, tolerance, iteration_limit, &start_free, target, first_look, coarse);
}

double eigen_tolerance(double tolerance) {
    return std::isnan(tolerance) ? kEigenToleranceFloor : std::max(tolerance, kEigenToleranceFloor);
}

}  // namespace zelk::kernels
