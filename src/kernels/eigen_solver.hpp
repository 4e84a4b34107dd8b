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
// The iterations live in rooms of their own (subspace_iteration.hpp,
// block_krylov.hpp, what they share in eigen_iteration.hpp); this is the
// driver, which restricts the pencil, chooses the method and the shift.
// S is K on the free DOFs, or K + sigma B when K is not positive definite
// there (a mechanism); sigma is then 1e-6 trace(K) / trace(B) (traces of the diagonals'
// magnitudes, as a geometric stiffness holds both signs) and travels with
// the eigenpairs, because a mode scaled with S is then not scaled with K.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "kernels/block_krylov.hpp"
#include "kernels/eigen_iteration.hpp"
#include "kernels/sparse.hpp"
#include "kernels/subspace_iteration.hpp"

namespace zelk::kernels {

// sigma = kShiftScale * trace(K) / trace(B), the traces of the magnitudes.
inline constexpr double kShiftScale = 1e-6;

// Pairs whose eigenvalue is at or below this share of a spectral shift (in
// magnitude) are rigid-body motions of a mechanism: the solver returns their
// eigenvalue as exactly 0 (what is left of mu - sigma there is rounding, of
// either sign, whatever the factor's ordering).
inline constexpr double kRigidBodyShiftShare = 1e-6;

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
    bool coarse = false;              // stopped at the caller's coarse tolerance (`EigenPause::Coarse`)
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

// The run's account (requested .. coarse) of `ritz` written into `solution`,
// whose pairs, shift and free DOFs it leaves alone.
void copy_run_status(const RitzPairs& ritz, EigenSolution& solution);

// The estimated work of finding p pairs of nf free DOFs, in the unit in
// which a dense solve of them costs nf^3: that where a quarter of the free
// DOFs or more are asked for (the dense solve, as far as its order allows),
// else kIterativeWorkFactor x nf q^2 with q the subspace block width, the
// products and orthogonalisations of the block over its iterations
// (measured on one core at 5 to 8 times a dense solve's rate per unit). It
// reads neither the machine nor the matrices: a size alone.
inline constexpr double kIterativeWorkFactor = 8.0;
double eigen_solve_work(std::size_t p, std::size_t nf);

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

// What an eigen solve is asked: the `mode_count` lowest pairs to
// `tolerance` (`eigen_tolerance`) within `iteration_limit` iterations.
struct EigenOptions {
    std::size_t mode_count = 0;
    double tolerance = 0.0;
    std::uint32_t iteration_limit = 0;
    // Guesses of the wanted mode vectors that the iteration starts from (n
    // rows, one column per guess; their constrained entries are ignored);
    // null: none.
    const DenseMatrix* start = nullptr;
    // Above 0, below the lowest positive eigenvalue as far as the caller
    // knows (a coarser model's, say): the iteration is shifted toward it
    // where K - target B is positive definite (one more factorisation; the
    // solution's `shift` is then -target, and its pairs are the mode count
    // nearest the target); elsewhere the pencil is solved as without it.
    double target = 0.0;
    // Without a start or a target, on the Krylov path: after the first few
    // blocks of the unshifted iteration, wanted values all close above zero
    // (a clustered spectrum, such as a building's sway modes) send the
    // solve to a shift toward a share of the lowest, from the look's
    // vectors (one more factorisation; `shift` then negative); any other
    // spectrum continues the iteration as without the look.
    bool first_look = false;
    // Above 0, for a caller to whom the pairs may be only a step (a model
    // about to be divided reads its division from them): a Krylov iteration
    // pauses once its wanted pairs all meet this looser tolerance
    // (`EigenPause::Coarse`), and a first look that would shift pauses
    // before it does (`EigenPause::Look`).
    double coarse_tolerance = 0.0;
};

// The lowest eigenpairs of K phi = lambda B phi on the DOFs not listed in
// `constrained` (indices >= n and repeats are ignored), through every pause
// of `EigenSolve`. K and B are n x n and store both triangles; `groups` as
// for `factorise_free_stiffness`. A mode count of 0 returns no pairs (once
// n > 0). Throws as `EigenSolve`, and zelk::Error for an empty system and
// with the symbolic analysis' messages; NothingToMove where every DOF is
// constrained.
EigenSolution solve_generalized_eigen(const CscMatrix& k, const CscMatrix& b, std::span<const std::size_t> constrained,
                                      const EigenOptions& options, const DofGroups* groups = nullptr);

// The same with K given on its free DOFs (`EigenSolve`).
EigenSolution solve_generalized_eigen(const FreeDofStiffness& k, const CscMatrix& b, const EigenOptions& options);

// Where `EigenSolve::advance` stopped.
enum class EigenPause {
    Done,    // `solution` is the answer
    Look,    // a first look saw a clustered spectrum up to `look_highest` and would shift
    Coarse,  // `solution` holds the pairs at the coarse tolerance (`coarse` set)
};

// The lowest eigenpairs of K phi = lambda B phi on the free DOFs of K (as
// `factorise_free_stiffness` or `restrict_free_stiffness` made it), solved
// as far as the caller lets it: the caller advances it from pause to pause
// and either takes what a pause holds or advances on, which goes on bit for
// bit as if it had not paused. Nothing of K is factorised again unless a
// shift needs K + sigma B or K - target B; a deferred factor of K is formed
// only where the unshifted pencil is solved. B is n x n.
// The solve tries in turn: the shift toward `target`; the unshifted pencil
// (with its first look, and the shift toward the look's values); the
// spectral shift of a mechanism. Throws zelk::Error with the solver's
// messages (no shift possible, not positive definite after the shift) and
// those of the iterations; NothingToMove where B is zero on the free DOFs;
// InternalError when B's or the guesses' order is not the one K was
// restricted from. K and B are referred to, and kept alive by the caller.
class EigenSolve {
public:
    EigenSolve(const FreeDofStiffness& k, const CscMatrix& b, const EigenOptions& options);
    ~EigenSolve();
    EigenSolve(const EigenSolve&) = delete;
    EigenSolve& operator=(const EigenSolve&) = delete;

    // Runs to the next pause or to the end (after Done it stays there).
    // After a Look, advancing shifts toward the look's values unless
    // `keep_unshifted` was called; after a Coarse pause it goes on to the
    // call's tolerance.
    EigenPause advance();
    // At a Look: the highest wanted value the look saw.
    double look_highest() const { return look_highest_; }
    // At a Look: the caller expects to stop at its coarse tolerance, so the
    // unshifted iteration goes on (on K's factor alone) instead of shifting.
    void keep_unshifted() { keep_unshifted_ = true; }
    // At a Coarse pause or Done: the pairs over every DOF, their shift
    // removed, and the run's account.
    const EigenSolution& solution() const { return solution_; }

private:
    friend EigenSolution solve_generalized_eigen(const CscMatrix& k, const CscMatrix& b,
                                                 std::span<const std::size_t> constrained,
                                                 const EigenOptions& options, const DofGroups* groups);
    struct Attempt;
    enum class Stage { Target, Unshifted, LookShifted, LookUnshifted, Mechanism, Done };

    // B already on the free DOFs and checked.
    struct CheckedB {};
    EigenSolve(const FreeDofStiffness& k, CscMatrix bf, const EigenOptions& options, CheckedB);
    void prepare(CscMatrix bf);
    const SparseSolver* k_solver();
    template <class Step>
    void guarded(Step&& step);
    void begin(double sigma, const DenseMatrix* guesses, bool look, bool tolerant);
    std::optional<KrylovStop> run_attempt();
    bool fit_to_return(const std::vector<double>& mu, double sigma) const;
    bool clustered(const std::vector<double>& mu) const;
    void start_stage();
    void end_stage(std::optional<RitzPairs> pairs, double sigma);

    const FreeDofStiffness& k_;
    EigenOptions options_;
    CscMatrix bf_;              // B on the free DOFs
    DenseMatrix start_;         // the guesses on the free DOFs
    const DenseMatrix* guesses_ = nullptr;
    std::size_t nf_ = 0;
    std::size_t p_ = 0;
    bool dense_ = false;
    double trace_k_ = 0.0;
    double trace_b_ = 0.0;
    double round_off_ = 0.0;    // an eigenvalue this small is a rigid-body motion let through
    std::unique_ptr<SparseSolver> deferred_solver_;
    bool deferred_tried_ = false;
    Stage stage_ = Stage::Target;
    std::unique_ptr<Attempt> attempt_;
    RitzPairs seen_;            // the first look's pairs
    EigenSolution solution_;
    EigenPause pause_ = EigenPause::Done;
    bool keep_unshifted_ = false;
    double look_highest_ = 0.0;
};

// The n x n matrix A keeps the entries whose row and column are both free,
// renumbered by `free_index` (one entry per row of A, `kNotFree` where the DOF
// is constrained), in a matrix of dimension `nf`. Exact zeros are left out.
CscMatrix restrict_to_free_dofs(const CscMatrix& a, std::span<const std::size_t> free_index, std::size_t nf);

// Kf + sigma Bf; products that are exactly 0.0 are left out.
CscMatrix shifted_stiffness(const CscMatrix& kf, const CscMatrix& bf, double sigma);

}  // namespace zelk::kernels
