// What the two iterations of the eigen solver share (`subspace_iteration`,
// subspace_iteration.hpp; `BlockKrylov`, block_krylov.hpp): the pencil they
// are written against, the pairs they return, their start block, their
// tolerance, and the dense kernels of their tall blocks.
//
// The iterations are written against `ShiftedPencil` (solve a block with
// the factorised S, multiply a block by S or by B), so the factorisation
// behind it can change without touching them. The start block is a fixed
// pseudo-random block restarted in every call, the sparse products run by
// rows and the dense ones by fixed chunks of rows (summed in chunk order),
// so results repeat bit for bit for any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "core/error.hpp"
#include "kernels/sparse.hpp"

namespace zelk::kernels {

// Reciprocal eigenvalues of the projected problem at or below this magnitude
// have no finite eigenvalue (2^-52).
inline constexpr double kRitzValueFloor = 2.220446049250313e-16;
// A column that keeps no more than this share of its norm after projection is
// dropped from the block.
inline constexpr double kColumnDropRatio = 1e-9;

// Tolerances below this are taken as it: a relative change of an eigenvalue
// from one iteration to the next holds round-off of 1e-14 to 1e-12 on frames
// and plates (more where the stiffness is ill-conditioned), so a tolerance
// near or below that could never be met.
inline constexpr double kEigenToleranceFloor = 1e-10;
// The stagnation stops, which end an iteration as if at its limit.
// Subspace iteration: over the last kEigenStallIterations iterations, no
// wanted value still beyond the tolerance has moved in net by more than
// kEigenDriftShare of the path it took (the sum of its changes). A value
// that converges, however slowly, moves one way; one that round-off holds
// up only fluctuates, and its net movement is a small part of its path.
// Krylov iteration: its largest relative residual, taken at each restart,
// has not fallen below kEigenProgressShare of its lowest value for
// kEigenStallRestarts restarts (a restart keeps its Ritz values, so
// round-off in them can add up to a drift; the residual shows it).
inline constexpr std::size_t kEigenStallIterations = 25;
inline constexpr double kEigenDriftShare = 0.5;
inline constexpr std::size_t kEigenStallRestarts = 10;
inline constexpr double kEigenProgressShare = 0.5;

// The tolerance an iteration works to: max(tolerance, kEigenToleranceFloor),
// the floor for NaN.
double eigen_tolerance(double tolerance);

// What an iteration measures its distance from convergence by, as its
// warning names it.
enum class EigenMeasure {
    None,      // the dense solve: no iteration
    Change,    // the largest relative change of a wanted value in the last iteration
    Residual,  // the largest relative residual bound of a wanted pair
};

// An iteration that broke on its pencil: the iterated block collapsed (B
// excites nothing it holds), or the projected stiffness is not positive
// definite or singular in floating point. A pencil that is no operator
// (a mechanism's rounding, a shift past an eigenvalue) breaks so; the
// solver then tries another one.
class PencilBreakdown : public Error {
public:
    enum class Kind { Collapsed, ReducedNotDefinite, TriangularSingular };
    explicit PencilBreakdown(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The pencil (S, B) on the free DOFs, as the iteration sees it.
class ShiftedPencil {
public:
    virtual ~ShiftedPencil() = default;
    virtual std::size_t dimension() const = 0;
    // Z with S Z = Y, all columns on one factorisation.
    virtual DenseMatrix solve(const DenseMatrix& y) const = 0;
    virtual DenseMatrix multiply_s(const DenseMatrix& x) const = 0;
    virtual DenseMatrix multiply_b(const DenseMatrix& x) const = 0;
    // The solve in the block's own storage (Y in, Z out), and the products
    // into `out` (never the argument), whose storage a pencil may reuse: the
    // Krylov iteration keeps its blocks from one step to the next.
    virtual void solve_in_place(DenseMatrix& y) const { y = solve(y); }
    virtual void multiply_s_into(const DenseMatrix& x, DenseMatrix& out) const { out = multiply_s(x); }
    virtual void multiply_b_into(const DenseMatrix& x, DenseMatrix& out) const { out = multiply_b(x); }
};

// The pencil of two sparse symmetric matrices on the free DOFs (both
// triangles stored, checked once here): S factorised by a sparse solver that
// holds its Cholesky factor (InternalError otherwise).
// It refers to the three, which the caller keeps alive.
class SparseShiftedPencil final : public ShiftedPencil {
public:
    SparseShiftedPencil(const CscMatrix& s, const CscMatrix& b, const SparseSolver& factorised_s);
    std::size_t dimension() const override { return s_.matrix().nrows; }
    // The block in as few panels as kWidePanelColumns allows, of equal width.
    DenseMatrix solve(const DenseMatrix& y) const override;
    DenseMatrix multiply_s(const DenseMatrix& x) const override;
    DenseMatrix multiply_b(const DenseMatrix& x) const override;
    void solve_in_place(DenseMatrix& y) const override;
    void multiply_s_into(const DenseMatrix& x, DenseMatrix& out) const override {
        symmetric_sparse_mul_dense_into(s_, x, out, scratch_);
    }
    void multiply_b_into(const DenseMatrix& x, DenseMatrix& out) const override {
        symmetric_sparse_mul_dense_into(b_, x, out, scratch_);
    }

private:
    CheckedSymmetric s_;
    CheckedSymmetric b_;
    const SparseSolver& solver_;
    // The products' transposed copies of X: one iteration uses a pencil.
    mutable std::vector<double> scratch_;
};

// The Ritz pairs of the last iteration: `values` mu = lambda + sigma, all
// finite, and `vectors` (dimension x values.size()) column by column.
struct RitzPairs {
    std::vector<double> values;
    DenseMatrix vectors;
    std::size_t requested = 0;
    std::size_t iterations = 0;
    bool converged = false;
    std::size_t unconverged = 0;
    bool stalled = false;
    EigenMeasure measure = EigenMeasure::None;
    double reached = 0.0;
    double tolerance = 0.0;
    bool looked = false;  // stopped at a first look (`KrylovStop::Look`)
    bool coarse = false;  // stopped at a coarse tolerance (`KrylovStop::Coarse`)
};

// The block width of both iterations for p pairs of nf free DOFs:
// q = min(nf, max(2p, p + 8)).
std::size_t iteration_block_width(std::size_t p, std::size_t nf);

// The fixed pseudo-random start block (rows x cols, column by column), values
// in [-0.5, 0.5), the same in every call: Knuth's MMIX linear congruential
// generator from the seed 0x9E3779B97F4A7C15, each value the top 53 bits of
// the next state as a fraction of 2^53, less one half.
DenseMatrix eigen_start_block(std::size_t rows, std::size_t cols);

// A start block of at least `cols` columns: the columns of `guesses` (none
// when null; at most `most` of them), then those of `eigen_start_block`
// after the first of its columns, up to `cols`.
DenseMatrix eigen_start_block(std::size_t rows, std::size_t cols, const DenseMatrix* guesses, std::size_t most);

// Refuses (zelk::Error) a block of `columns` columns of nf rows, for
// `modes` modes in a block `width` wide, whose working set cannot fit in
// the memory the process may use (memory.hpp), before anything of that
// size is allocated; `refuse_block` refuses it regardless (for an
// allocation that failed).
void check_block_fits(std::size_t modes, std::size_t nf, std::size_t width, std::size_t columns);
[[noreturn]] void refuse_block(std::size_t modes, std::size_t nf, std::size_t width, std::size_t columns);

// The dense kernels of the iterations' tall blocks (free DOFs x a few
// columns).
namespace eigen_blocks {

using MatrixMap = Eigen::Map<Eigen::MatrixXd>;
using ConstMatrixMap = Eigen::Map<const Eigen::MatrixXd>;

inline ConstMatrixMap view(const DenseMatrix& m) {
    return ConstMatrixMap(m.data.data(), static_cast<Eigen::Index>(m.nrows), static_cast<Eigen::Index>(m.ncols));
}

// X^T Y for two blocks of the same height: fixed chunks of rows, one BLAS
// product each on the pool, the chunks' parts summed in chunk order.
Eigen::MatrixXd transpose_product(const ConstMatrixMap& xm, const ConstMatrixMap& ym);
Eigen::MatrixXd transpose_product(const DenseMatrix& x, const DenseMatrix& y);

// Gives `m` the shape rows x cols in the storage it has where that is large
// enough; the values are stale until the caller overwrites every one.
void reshape(DenseMatrix& m, std::size_t rows, std::size_t cols);

// X C for a tall block X and a small C, into `out` (not X's storage), by the
// same chunks of rows.
void block_times_small_into(const ConstMatrixMap& xm, const Eigen::MatrixXd& c, DenseMatrix& out);
DenseMatrix block_times_small(const ConstMatrixMap& xm, const Eigen::MatrixXd& c);
DenseMatrix block_times_small(const DenseMatrix& x, const Eigen::MatrixXd& c);

// Modified Gram-Schmidt over W's columns, in order, each against the
// accepted ones `passes` times, in the metric of S when `metric` is given
// (else Euclidean). A column is dropped when its reference norm is zero or
// NaN, or when it keeps no more than kColumnDropRatio of it: `start_norms`
// where given, else its own norm before the projections. The accepted
// columns, normalised, in order of acceptance.
DenseMatrix gram_schmidt(const DenseMatrix& w, int passes, const ShiftedPencil* metric = nullptr,
                         const Eigen::VectorXd* start_norms = nullptr);

// W^T (M W), symmetrised: the Gram matrix of W's columns in the metric of M.
Eigen::MatrixXd symmetric_gram(const DenseMatrix& w, const DenseMatrix& mw);

// The factor T of one Cholesky QR pass of a block W whose Gram matrix in
// the metric of a matrix M is `symmetric` (`symmetric_gram`): W T is
// M-orthonormal, T = D^-1 L^-T with L L^T that matrix scaled to unit M-norms
// by D. Empty when a column would be dropped (it keeps no more than
// kColumnDropRatio of `start_norms`, or is zero or not finite) or keeps less
// than kCholeskyQrFloor of its norm beside the ones before it.
Eigen::MatrixXd cholesky_qr_factor(const Eigen::MatrixXd& symmetric, const Eigen::VectorXd& start_norms);

// Orthonormal columns spanning Z's: Cholesky QR twice (the second pass
// restores the orthogonality the first one leaves at round-off times the
// square of Z's condition), products of whole blocks; where Z's columns are
// nearly dependent, modified Gram-Schmidt column by column. Both give the Q
// of Z's QR factorisation with a positive diagonal of R.
DenseMatrix orthonormalise(const DenseMatrix& z);

// The Ritz values mu = 1 / theta of the eigenvalues theta of a projected
// problem, +infinity for |theta| <= 2^-52, and the stable order of |mu|
// (infinite ones last) in which both iterations take their pairs.
struct RitzOrder {
    std::vector<double> mu;
    std::vector<Eigen::Index> order;
};
RitzOrder ritz_order(const Eigen::VectorXd& theta);

// The largest of the measures of the wanted pairs; NaN once one is NaN.
double worst_of(double so_far, double measure);

}  // namespace eigen_blocks

}  // namespace zelk::kernels
