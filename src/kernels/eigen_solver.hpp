// The generalised symmetric eigen solver behind every eigen analysis:
// the lowest eigenpairs of K phi = lambda B phi on the DOFs that are not
// constrained, K a stiffness, B a mass matrix (modal, seismic) or the negated
// geometric stiffness (buckling), so B may be semidefinite or indefinite.
//
// Method: block subspace iteration; on larger models (`krylov_suits`) a
// shift-invert block Lanczos on the same pencil, which reaches the same pairs
// with a third or less of the solved columns; where a quarter of the free
// DOFs or more are asked for, the whole dense pencil at once (LAPACK's
// dsygvd, on B x = theta S x: S is the positive definite one), which then
// costs less than one iteration with its block of twice the modes.
//
// The iteration: Each iteration solves S Z = B X for the whole block on one
// sparse factorisation of S (in as few wide panels as the solver allows),
// orthonormalises Z (Cholesky QR twice, by products of whole blocks; modified
// Gram-Schmidt where Z's columns are nearly dependent), and projects the
// pencil onto it (Rayleigh-Ritz); the next B X is (B Q) V, from the B Q of
// the projection.
// S is K on the free DOFs, or K + sigma B when K is not positive definite
// there (a mechanism); sigma is then 1e-6 trace(K) / trace(B) (traces of the diagonals'
// magnitudes, as a geometric stiffness holds both signs) and travels with
// the eigenpairs, because a mode scaled with S is then not scaled with K.
//
// The iteration is written against `ShiftedPencil` (solve a block with the
// factorised S, multiply a block by S or by B), so the factorisation behind
// it can change without touching the iteration. The start block is a fixed
// pseudo-random block restarted in every call, the sparse products run by
// rows and the dense ones by fixed chunks of rows (summed in chunk order),
// so results repeat bit for bit for any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "kernels/sparse.hpp"

namespace zelk::kernels {

// Reciprocal eigenvalues of the projected problem at or below this magnitude
// have no finite eigenvalue (2^-52).
inline constexpr double kRitzValueFloor = 2.220446049250313e-16;
// A column that keeps no more than this share of its norm after projection is
// dropped from the block.
inline constexpr double kColumnDropRatio = 1e-9;
// sigma = kShiftScale * trace(K) / trace(B), the traces of the magnitudes.
inline constexpr double kShiftScale = 1e-6;

// Pairs whose eigenvalue is at or below this share of a spectral shift (in
// magnitude) are rigid-body motions of a mechanism: the solver returns their
// eigenvalue as exactly 0 (what is left of mu - sigma there is rounding, of
// either sign, whatever the factor's ordering).
inline constexpr double kRigidBodyShiftShare = 1e-6;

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

// The refusal of a pencil with nothing to move: every DOF constrained, or B
// zero on every free DOF (the message says which). Members drawn whole
// between held joints give such a pencil until they are divided.
class NothingToMove : public Error {
public:
    using Error::Error;
};

// The place of a constrained DOF among the free ones: none.
inline constexpr std::size_t kNotFree = static_cast<std::size_t>(-1);

// One eigenpair: `mode_vector` has one entry per global DOF (exactly 0.0 at
// constrained DOFs); `eigenvalue` is lambda with the shift removed. Its
// free-DOF part is scaled by the iteration: phi^T S phi = 1 and
// phi^T B phi = 1 / (lambda + sigma).
struct EigenPair {
    std::vector<double> mode_vector;
    double eigenvalue = 0.0;
};

// What a call found, beside the pairs themselves.
struct EigenSolution {
    std::vector<EigenPair> pairs;     // ascending eigenvalue, stable
    double shift = 0.0;               // sigma; 0 unless K had to be shifted (negative: toward a target)
    std::size_t free_dofs = 0;        // nf
    std::size_t requested = 0;        // p = min(mode count, free DOFs)
    std::size_t iterations = 0;       // iterations run
    bool converged = false;           // the convergence test was met
    std::size_t unconverged = 0;      // returned pairs whose last change exceeded the tolerance
    bool stalled = false;             // ended by the stagnation stop
    EigenMeasure measure = EigenMeasure::None;
    double reached = 0.0;             // the measure at the end (infinite before it was taken)
    double tolerance = 0.0;           // the tolerance in force (`eigen_tolerance`)
    bool coarse = false;              // stopped at the caller's coarse tolerance (`CoarseStop`)
};

// A caller for whom the pairs may be only a step (a model about to be
// divided reads its division from them, and the divided model's solve
// starts from them): once the wanted pairs of a Krylov iteration all meet
// `tolerance` (looser than the call's), it is asked once with them as they
// stand; where `enough` answers true the call returns them (`coarse` set,
// `tolerance` this one), otherwise the iteration goes on, bit for bit as
// without the question. The subspace iteration and the dense solve never ask.
// `expected`, when given, is asked at a first look (`solve_generalized_eigen`)
// with the highest wanted value it saw: where it answers true, the look does
// not shift, and the unshifted iteration goes on to the coarse tolerance on
// K's factor alone (and on to the call's where `enough` answers false).
struct CoarseStop {
    double tolerance = 0.0;
    std::function<bool(const EigenSolution&)> enough;
    std::function<bool(double)> expected;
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

// K on the DOFs a held-DOF list leaves free, and its Cholesky factor where K
// is positive definite there: made once by `factorise_free_stiffness` and
// shared by every solve with that K (a static solve and the eigen solves of
// the same stiffness), read-only.
struct FreeDofStiffness {
    std::vector<std::size_t> free_index;  // one per DOF: its place among the free DOFs, or kNotFree
    std::vector<std::size_t> free_dofs;   // the free DOFs, ascending
    CscMatrix kf;                         // K restricted to them
    // The DOF groups of the orderings on the free DOFs (a shifted K's too);
    // null: every DOF a group of its own.
    std::shared_ptr<const DofGroups> groups;
    SparseSolver solver{{.fallback = CholeskyFallback::None}};  // kf's Cholesky, or nothing
    // Not factorised yet (`restrict_free_stiffness`): the eigen solve forms
    // kf's factor only where it needs it, as if made here.
    bool factor_deferred = false;
    bool factorised() const { return solver.factor_kind() == FactorKind::Cholesky; }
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
    bool looked = false;  // stopped by a first look (`KrylovLook`)
    bool coarse = false;  // stopped at a coarse tolerance (`KrylovCoarseStop`)
};

// The run's account (requested .. coarse) of `ritz` written into `solution`,
// whose pairs, shift and free DOFs it leaves alone.
void copy_run_status(const RitzPairs& ritz, EigenSolution& solution);

// The subspace iteration on a pencil of dimension nf >= 1, p = min(mode
// count, nf) >= 1 pairs wanted, block width q = min(nf, max(2p, p + 8)).
// At least one iteration runs; it stops when every value moved by at most
// tolerance x max(|mu|, 1) since the previous iteration (the tolerance of
// `eigen_tolerance`), at the stagnation stop or at the limit (not a
// failure: `converged` and `stalled` say which). Pairs without a finite value are
// never returned, so fewer than p may come back. Throws zelk::Error with the
// messages of a collapsed subspace, a reduced K* that is not positive
// definite, a singular triangular solve, and a block too large for memory.
// `start`, when given (dimension rows), holds guesses of the wanted vectors:
// the first columns of the start block, the rest pseudo-random.
RitzPairs subspace_iteration(const ShiftedPencil& pencil, std::size_t mode_count, double tolerance,
                             std::uint32_t iteration_limit, const DenseMatrix* start = nullptr);

// The Krylov iteration serves from this many free DOFs, for subspace blocks
// up to this width, and wider ones up to an eighth of the free DOFs: its
// projected problems of up to twice the width, solved at every block, then
// cost less than the block's solves, while the subspace iteration's block
// of twice the modes, split inside a cluster of nearly equal eigenvalues
// (the same members' own modes), can take it a hundred iterations (200
// modes of the 4,851-node building of bench/eigen_bench.py: about 13 s
// where the subspace iteration took about 80; 72 modes of a frame divided
// into 12,804 free DOFs: 2.4 s, against 21 s and 7 pairs short of their
// tolerance).
inline constexpr std::size_t kKrylovMinFreeDofs = 2000;
inline constexpr std::size_t kKrylovMaxBlockWidth = 128;
inline constexpr std::size_t kKrylovWideBlockShare = 8;

// Whether p pairs of nf free DOFs are found by `block_krylov_iteration`
// rather than `subspace_iteration`.
bool krylov_suits(std::size_t p, std::size_t nf);

// The estimated work of finding p pairs of nf free DOFs, in the unit in
// which a dense solve of them costs nf^3: that where a quarter of the free
// DOFs or more are asked for (the dense solve, as far as its order allows),
// else kIterativeWorkFactor x nf q^2 with q the subspace block width, the
// products and orthogonalisations of the block over its iterations
// (measured on one core at 5 to 8 times a dense solve's rate per unit). It
// reads neither the machine nor the matrices: a size alone.
inline constexpr double kIterativeWorkFactor = 8.0;
double eigen_solve_work(std::size_t p, std::size_t nf);

// Shift-invert block Lanczos with thick restarts, on the same pencil and
// with the same pairs, scaling and failures as `subspace_iteration`, and
// far fewer solved columns: the basis V grows a block at a time by
// T = S^-1 B applied to its last block, kept orthonormal in the metric of S
// (block Gram-Schmidt twice, then column by column), with H = V^T B V, whose
// eigenvalues theta are the Ritz values 1 / mu. A pair is converged when the
// S-norm of its residual, which bounds the error of theta, is at most
// tolerance x |theta| (mu then holds tolerance relative to itself), and the
// call when the p pairs nearest zero are and the basis holds at least q
// columns (q as for the subspace iteration), or when the Krylov space is
// invariant (exact pairs, possibly fewer than p). None where a wanted
// eigenvalue came out as often as the block has columns (within 4 x
// max(tolerance, 1e-6), relative): a block Krylov space reaches no more
// copies of an eigenvalue than its block has columns, so more may be missing
// (identical parts of a structure that share nothing), and the subspace
// iteration answers. When the basis reaches
// q + max(q, 8 blocks) columns it restarts from its q best Ritz vectors;
// `iteration_limit` caps these cycles (`iterations` counts them), and so
// does the stagnation stop, measured at the restarts. Everything repeats
// bit for bit.
// `start`, when given (dimension rows), holds guesses of the wanted vectors
// (a coarser model's modes, say): the first block is made from them, as wide
// as they are (at most q columns), topped up to the block width with the
// pseudo-random columns; close guesses leave far fewer blocks to solve.
// `look`, when given, is asked once, when the basis first holds
// `look->columns` columns, with the wanted Ritz values mu as they stand
// (ascending |mu|); where it answers true the iteration stops there and
// returns those values and their Ritz vectors with `looked` set (neither
// converged nor stalled). Answering false leaves the iteration as without it.
struct KrylovLook {
    std::size_t columns = 0;
    std::function<bool(std::span<const double>)> stop;
};
// `coarse`, when given, is asked once, the first time the p wanted pairs all
// meet its tolerance (and the basis holds q columns) before they meet the
// call's, with the pairs as the call would return them; where it answers
// true the iteration returns them (`coarse` set, `converged` at that
// tolerance), otherwise it goes on as without it (`CoarseStop`).
struct KrylovCoarseStop {
    double tolerance = 0.0;
    std::function<bool(const RitzPairs&)> enough;
};
std::optional<RitzPairs> block_krylov_iteration(const ShiftedPencil& pencil, std::size_t mode_count,
                                                double tolerance, std::uint32_t iteration_limit,
                                                const DenseMatrix* start = nullptr, const KrylovLook* look = nullptr,
                                                const KrylovCoarseStop* coarse = nullptr);

// The n x n K restricted to the DOFs not listed in `constrained` (indices
// >= n and repeats are ignored), factorised by Cholesky (no factor when K is
// not positive definite there: no fallback). `groups`, when given for the n
// DOFs (a node's DOFs one group, `assembly::node_dof_groups`), is the
// ordering's graph: a node graph orders far faster than the DOF graph and
// its factor needs a fraction of the flops. Throws zelk::Error when n is 0
// or every DOF is constrained, and the symbolic analysis' messages.
FreeDofStiffness factorise_free_stiffness(const CscMatrix& k, std::span<const std::size_t> constrained,
                                          const DofGroups* groups = nullptr);
// The same, its factor deferred (`factor_deferred`): for a K whose solve
// needed no factor of it.
FreeDofStiffness restrict_free_stiffness(const CscMatrix& k, std::span<const std::size_t> constrained,
                                         const DofGroups* groups = nullptr);

// The lowest eigenpairs of K phi = lambda B phi on the DOFs not listed in
// `constrained` (indices >= n and repeats are ignored). K and B are n x n and
// store both triangles; `groups` as for `factorise_free_stiffness`. A mode
// count of 0 returns no pairs (once n > 0).
// Throws zelk::Error with the solver's messages (empty system, the symbolic
// analysis, no shift possible, not positive definite after the shift) and
// those of `subspace_iteration`; NothingToMove where every DOF is
// constrained or B is zero on the free DOFs.
EigenSolution solve_generalized_eigen(const CscMatrix& k, const CscMatrix& b, std::span<const std::size_t> constrained,
                                      std::size_t mode_count, double tolerance, std::uint32_t iteration_limit,
                                      const DofGroups* groups = nullptr);

// The same with K given on its free DOFs, factorised where it is positive
// definite (`factorise_free_stiffness`): nothing of K is factorised again
// unless the spectral shift needs K + sigma B; or with its factor deferred
// (`restrict_free_stiffness`), formed only where the unshifted pencil is
// solved. B is n x n. `start`, when
// given (n rows, one column per guess), holds guesses of the wanted mode
// vectors that the iteration starts from (their constrained entries are
// ignored). A `target` above 0, below the lowest positive eigenvalue as far
// as the caller knows (a coarser model's, say), shifts the iteration toward
// it where K - target B is positive definite (one more factorisation; the
// solution's `shift` is then -target, and its pairs are the mode count
// nearest the target); elsewhere the pencil is solved as without it.
// InternalError when B's or the guesses' order is not the one K was
// restricted from.
// `first_look` (without a start or a target, on the Krylov path): after
// the first few blocks of the unshifted iteration, wanted values all close
// above zero (a clustered spectrum, such as a building's sway modes) send the
// solve to a shift toward a share of the lowest, from the look's vectors
// (one more factorisation; `shift` then negative); any other spectrum
// continues the iteration as without the look.
// `coarse`, when given, may end a Krylov iteration at its tolerance
// (`CoarseStop`): asked with the pairs as this call would return them, its
// shift removed; a look whose values it expects to stop (`expected`) does
// not shift.
EigenSolution solve_generalized_eigen(const FreeDofStiffness& k, const CscMatrix& b, std::size_t mode_count,
                                      double tolerance, std::uint32_t iteration_limit,
                                      const DenseMatrix* start = nullptr, double target = 0.0,
                                      bool first_look = false, const CoarseStop* coarse = nullptr);

// The n x n matrix A keeps the entries whose row and column are both free,
// renumbered by `free_index` (one entry per row of A, `kNotFree` where the DOF
// is constrained), in a matrix of dimension `nf`. Exact zeros are left out.
CscMatrix restrict_to_free_dofs(const CscMatrix& a, std::span<const std::size_t> free_index, std::size_t nf);

// Kf + sigma Bf; products that are exactly 0.0 are left out.
CscMatrix shifted_stiffness(const CscMatrix& kf, const CscMatrix& bf, double sigma);

// The fixed pseudo-random start block (rows x cols, column by column), values
// in [-0.5, 0.5), the same in every call: Knuth's MMIX linear congruential
// generator from the seed 0x9E3779B97F4A7C15, each value the top 53 bits of
// the next state as a fraction of 2^53, less one half.
DenseMatrix eigen_start_block(std::size_t rows, std::size_t cols);

// A start block of at least `cols` columns: the columns of `guesses` (none
// when null; at most `most` of them), then those of `eigen_start_block`
// after the first of its columns, up to `cols`.
DenseMatrix eigen_start_block(std::size_t rows, std::size_t cols, const DenseMatrix* guesses, std::size_t most);

}  // namespace zelk::kernels
