// The Newton increment of the second-order solve: K_t du = rhs, by one sparse
// solver that lives for a whole run of substeps.
//
// Reuse, from cheapest to dearest:
//  - a stale solve: the factor of an earlier tangent serves again while the
//    residual keeps falling (at most 4 in a row within a pass, each after the
//    first of the pass needing rho <= 0.999 x the previous rho; never a
//    damped or LU factor). The factor carries over from one substep to the
//    next of a run: between substeps the geometric stiffness changes by one
//    step of the load, so the factor of the last one is a good tangent for
//    the first iterations of the next, and a load case needs a handful of
//    factorisations instead of one per substep. A carried factor serves on
//    only while every step takes the residual down tenfold, and a stale step
//    that finds no descent is followed by a fresh tangent;
//  - K_t = K_es + K_g formed in the storage of the previous tangent while the
//    pattern repeats (the normal case within a pass);
//  - the symbolic analysis, kept by the solver for every K_t of its pattern
//    (the whole pattern is compared, rows as well as column starts), or taken
//    from the analysis stored with the model when that one fits, else from
//    the one that solves running side by side share (`PatternSolver`).
//
// A fresh tangent holds the supported DOFs by a penalty of
// 1e10 x max(1, max |K_ii|) and is factorised by Cholesky, LU when Cholesky
// fails. When neither solves, the tangent is damped: mu s is added to every
// diagonal entry, mu = 1e-6, 1e-5, 1e-4, 1e-3 and s = max(1, max |K_ii|)
// of the tangent before the penalty; after four failures the increment is
// none and the caller refines its substeps. The reduced system of the
// rigid-link path has its supports imposed already; it is factorised afresh in
// every iteration and damped by its own diagonal scale in the same way.
//
// A motion that nothing holds (a member free to twist about its own axis
// between two supports free to twist) leaves the tangent a pivot of
// rounding, negative as often as not. Where a fresh tangent's Cholesky fails,
// the tangent with the regularisation of the linear solves on its diagonal
// (`kernels::regularize_diagonal`, 1e-14 of each entry) is tried by Cholesky:
// where that succeeds the motion is a mechanism the load leaves alone, and
// every fresh tangent of the solve is factorised so, as a definite one. The
// plain LU direction would miss the axial forces' term of the Jacobian, and
// the one step would be refused for a tangent that is no less stable than
// the structure. Where it fails the tangent is indefinite, and no later
// tangent of the solve is tried so (one factorisation more, once).
//
// A solution that is not finite counts as no solution: an LU of a numerically
// singular matrix may give one instead of failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kernels/sparse.hpp"
#include "nonlinear/performance.hpp"

namespace zelk::nonlinear {

using DofVector = std::vector<double>;

// The Newton direction of a Jacobian that the factorised tangent only
// approximates: GMRES (kernels/krylov.hpp) with that factor as the
// preconditioner.
//
// The P-Delta internal force of a member is K u + N(u) G u, with its axial
// force N linear in u: its Jacobian is the symmetric K + N G plus the
// rank-one term (G u) (dN/du)^T per member, which the tangent the solve
// factorises (K + N G, symmetric, so that a Cholesky factor serves and tells
// a limit point) leaves out. Where the axial forces change with the
// displacement across the members' chords (a shallow truss or arch) the
// plain direction K_t^-1 r then converges only linearly, at a rate that the
// convergence tests cannot tell from a stall. GMRES on J with the factor of
// K_t applied on the right finds the direction of J within a few solves with
// that factor, since M^-1 J differs from the identity by that low-rank term
// (and, with a factor of an earlier tangent, by the change since).
//
// The Newton directions of the second-order solves: solved to this share of
// the residual, with at most this many solves by the factor.
inline constexpr double kDirectionTolerance = 1e-3;
inline constexpr std::size_t kDirectionSolves = 8;

inline constexpr std::uint32_t kMaxStaleSolves = 4;
inline constexpr double kStaleResidualShare = 0.999;
// A factor carried over from an earlier substep serves on only while each
// step takes the residual down tenfold; slower, a fresh tangent is cheaper
// than the iterations.
inline constexpr double kCarriedResidualShare = 0.1;
// Damping of a singular tangent: kFirstDamping x 10^t, t = 0 .. 3.
inline constexpr double kFirstDamping = 1e-6;
inline constexpr double kDampingGrowth = 10.0;
inline constexpr int kDampedTries = 4;

// max(1, max |K_ii|), NaN entries skipped.
double diagonal_scale(const kernels::CscMatrix& k);

// K + shift on every diagonal entry 0 .. n-1: in K's own storage when every
// diagonal slot is stored, else rebuilt with the missing slots created.
kernels::CscMatrix shifted_diagonal(kernels::CscMatrix k, double shift);

// The options of the solvers below: Cholesky, LU when Cholesky fails.
inline constexpr kernels::SparseSolverOptions kTangentSolver{.factorisation = kernels::SparseFactorisation::Cholesky,
                                                              .fallback = kernels::CholeskyFallback::Lu};

// The one solver of a loop that factorises matrices of one pattern again and
// again (the Newton solve's tangents, the corotational correction's, the
// predictor's active-set passes): the analysis of the last system and the
// storage of its factor serve the next one whose pattern they fit, so
// neither the ordering nor the factor's allocation is repeated. A K of
// another pattern takes the analysis that fits it: the start analysis (the
// one stored with the model) when that one fits, else the one that solves
// running side by side share for K's pattern and the solver's DOF groups
// (made and shared when none is alive). An analysis depends on the pattern
// and the groups alone, so the solution is the one a fresh solver gives,
// bit for bit.
// K with the held DOFs' support penalty on its diagonal
// (`kernels::held_dof_penalty` of `scale`), for as long as this lives: in K's own storage where K
// stores each of those diagonal entries, their values restored at the end;
// else a penalised copy with the entries K lacks.
class HeldPenalty {
public:
    HeldPenalty(kernels::CscMatrix& k, std::span<const std::size_t> held, double scale);
    ~HeldPenalty();
    HeldPenalty(const HeldPenalty&) = delete;
    HeldPenalty& operator=(const HeldPenalty&) = delete;
    const kernels::CscMatrix& matrix() const { return *penalised_; }

private:
    kernels::CscMatrix& k_;
    kernels::CscMatrix made_;
    const kernels::CscMatrix* penalised_;
    std::vector<std::pair<std::size_t, double>> saved_;
};

class PatternSolver {
public:
    // `start`: an analysis to try first (may be null).
    explicit PatternSolver(kernels::SymbolicCholeskyPtr start = nullptr,
                           kernels::SparseSolverOptions options = kTangentSolver)
        : start_(std::move(start)), options_(options) {}

    // The DOF groups that every analysis made for this solver orders
    // together (see SparseSolver::set_dof_groups).
    void set_dof_groups(std::shared_ptr<const kernels::DofGroups> groups) { groups_ = std::move(groups); }
    // Drops the analysis and the factor held; the start analysis stays.
    void drop() {
        solver_.reset();
        kept_.reset();
    }
    // Drops the factor held and keeps its analysis for the next factor of
    // its pattern: the memory of a factor no longer needed goes back before
    // another one is made.
    void release_factor();
    // Gives back what the solves keep beside the factor
    // (SparseSolver::release_solve_workspace).
    void release_solve_workspace() {
        if (solver_) solver_->release_solve_workspace();
    }

    // Factorises K on the analysis that fits it, as SparseSolver::factorise.
    kernels::FactorKind factorise(const kernels::CscMatrix& k);
    // The Cholesky factor alone, whatever the fallback
    // (SparseSolver::factorise_definite).
    kernels::FactorKind factorise_definite(const kernels::CscMatrix& k);
    // The same for a K the caller is done with: a solver without a fallback
    // frees it once its values are in the factor's storage.
    kernels::FactorKind factorise(kernels::CscMatrix&& k);
    // X with K X = B for the K of the last `factorise`, as SparseSolver::solve
    // (InternalError before any).
    std::optional<kernels::DenseMatrix> solve(const kernels::DenseMatrix& b) const;
    // `factorise`, then `solve`: none when nothing solves or the solution is
    // not finite; `kind`, when given, receives what the factorisation made.
    // `definite_only`: no fallback where the Cholesky fails
    // (SparseSolver::factorise_definite).
    std::optional<DofVector> factorise_and_solve(const kernels::CscMatrix& k, std::span<const double> f,
                                                 kernels::FactorKind* kind = nullptr, bool definite_only = false);

    // K x = f with the listed DOFs held at zero by the support penalty, as
    // `penalty_constrained_solve`.
    std::optional<DofVector> penalty_constrained(const kernels::CscMatrix& k, std::span<const double> f,
                                                 std::span<const std::size_t> held);
    // The same with the penalty on K's own diagonal for the factorisation,
    // K's values as they were after (no penalised copy beside K).
    // `definite_only`: none where the Cholesky fails (no fallback).
    std::optional<DofVector> penalty_constrained_in_place(kernels::CscMatrix& k, std::span<const double> f,
                                                          std::span<const std::size_t> held,
                                                          bool definite_only = false);
    // The factor alone, of K with the penalty on its own diagonal as above.
    kernels::FactorKind penalty_factorise_in_place(kernels::CscMatrix& k, std::span<const std::size_t> held,
                                                   bool definite_only = false);
    // K x = f for a system whose constraints are imposed already, as
    // `constrained_solve`.
    std::optional<DofVector> constrained(const kernels::CscMatrix& k, std::span<const double> f);

    // The symbolic analysis held (null before the first one).
    const kernels::SymbolicCholeskyPtr& analysis() const;
    // What the factor held is (FactorKind::None without one).
    kernels::FactorKind factor_kind() const { return solver_ ? solver_->factor_kind() : kernels::FactorKind::None; }

private:
    // The solver held, on an analysis of K's pattern where one can be had.
    kernels::SparseSolver& solver_for(const kernels::CscMatrix& k);
    std::optional<DofVector> factorise_and_solve(const kernels::CscMatrix& k, const kernels::DenseMatrix& b,
                                                 kernels::FactorKind* kind, bool definite_only = false);

    kernels::SymbolicCholeskyPtr start_;
    kernels::SymbolicCholeskyPtr kept_;  // the analysis of a released factor
    kernels::SparseSolverOptions options_;
    std::shared_ptr<const kernels::DofGroups> groups_;
    std::optional<kernels::SparseSolver> solver_;
};

// K x = f with the listed DOFs held at zero by the support penalty:
// Cholesky, LU when Cholesky fails; none when neither solves or the solution
// is not finite. `analysis`, when given and made for K's pattern, saves the
// symbolic analysis; without it the analysis of the pattern is taken from
// the ones that solves running side by side share (or made and shared).
std::optional<DofVector> penalty_constrained_solve(const kernels::CscMatrix& k, std::span<const double> f,
                                                   std::span<const std::size_t> held,
                                                   const kernels::SymbolicCholeskyPtr& analysis = nullptr);

// K x = f for a system whose constraints are imposed already (the reduced
// system of the rigid-link path): Cholesky, LU when Cholesky fails; none as
// above.
std::optional<DofVector> constrained_solve(const kernels::CscMatrix& k, std::span<const double> f);

// Whether K with the listed DOFs held by the penalty is positive definite
// (its Cholesky succeeds), with `analysis` as above.
bool positive_definite(const kernels::CscMatrix& k, std::span<const std::size_t> held,
                       const kernels::SymbolicCholeskyPtr& analysis = nullptr);
// The same for a K the caller is done with: penalised in its own storage,
// and freed once its values are in the factor's.
bool positive_definite(kernels::CscMatrix&& k, std::span<const std::size_t> held,
                       const kernels::SymbolicCholeskyPtr& analysis = nullptr);
// Whether K with the listed DOFs held holds every motion: its Cholesky meets
// no pivot below kernels::kMechanismPivotRatio of its diagonal entry, the
// test the linear solves find a mechanism by. A motion that nothing holds
// leaves a pivot of rounding, positive or not as the rounding falls.
bool definite_beyond_mechanisms(const kernels::CscMatrix& k, std::span<const std::size_t> held,
                                const kernels::SymbolicCholeskyPtr& analysis = nullptr);
// Whether K with the listed DOFs held and the regularisation of the linear
// solves on its diagonal (`kernels::regularize_diagonal`) is positive
// definite: a mechanism that only rounding leaves indefinite passes, a
// negative stiffness does not, however stiff the rest of K.
bool definite_with_mechanisms_held(const kernels::CscMatrix& k, std::span<const std::size_t> held,
                                   const kernels::SymbolicCholeskyPtr& analysis = nullptr);
// The same for a K whose storage the caller lends: penalised in place (its
// values are the penalised ones afterwards; where it lacks a held diagonal
// entry it is used up instead, as above), factorised without a copy.
bool positive_definite_in_place(kernels::CscMatrix& k, std::span<const std::size_t> held,
                                const kernels::SymbolicCholeskyPtr& analysis = nullptr);
// The same on a solver the caller lends (its analysis and the storage of
// its factor, which K's factor replaces).
bool positive_definite_in_place(kernels::CscMatrix& k, std::span<const std::size_t> held, PatternSolver& solver);

class TangentFactorisation {
public:
    // `stored_analysis`: the symbolic analysis kept with the model (may be
    // null), the start analysis of the solver.
    TangentFactorisation(kernels::SymbolicCholeskyPtr stored_analysis, PerformanceCounters& counters);

    // A new run of substeps: the solver, its analysis and factor are dropped.
    void start_run();
    // The Newton iterations are done with the factor: its memory goes back
    // (the analysis stays), and the next solve is fresh.
    void release_factor();
    // The Newton iterations are done with the factor, and the solver goes to
    // a caller that factorises matrices of the tangent's pattern (the
    // corotational correction, the stability test at the solution): its
    // analysis and the factor's storage serve again, without the storage
    // given back and asked for anew. The next solve here is fresh.
    PatternSolver& lend_solver();
    // The Newton iterations are done with the factor, and the factorisations
    // that follow of the tangent's pattern (the corotational correction's)
    // make theirs in its storage, as with `lend_solver`; the memory of the
    // solves' workspace goes back, so that no more stands beside their
    // first factor than beside a factor in fresh storage.
    void keep_storage_only();
    // The DOF groups that every analysis this object makes itself orders
    // together (those of the node layout; see SparseSolver::set_dof_groups).
    void set_dof_groups(std::shared_ptr<const kernels::DofGroups> groups) { solver_.set_dof_groups(std::move(groups)); }
    // A new active-set pass: no previous tangent, no stale solve yet; the
    // factor stays valid until `invalidate_factor` or a new run.
    void start_pass();
    // The tangent changed for a reason of its own (hinge secants or support
    // springs refreshed): the next solve is fresh.
    void invalidate_factor() { factor_valid_ = false; }

    // Whether an iteration at relative residual `rho` may reuse the stored
    // factor.
    bool can_reuse(double rho) const;

    // du from the stored factor; `rhs` is zeroed at the constrained DOFs first.
    DofVector solve_stale(DofVector rhs, std::span<const std::size_t> constrained, double rho);

    // The fresh tangent K_t, penalised at `constrained`, factorised and
    // solved (damped when singular); `rhs` is zeroed at the constrained DOFs.
    // The penalty is added in K_t's own storage where it stores every
    // constrained diagonal entry, and those entries get their values back
    // afterwards, bit for bit; else K_t is copied with the entries made.
    // None when the damped tries failed too. `definite_only`: a K_t that is
    // not positive definite is counted as such and solved no further (none),
    // for a caller that stops there.
    std::optional<DofVector> solve_fresh(kernels::CscMatrix& k_t, std::span<const std::size_t> constrained,
                                         DofVector rhs, double rho, bool definite_only = false);
    // The same for K_t = K_es + K_g, summed on K_es's pattern where K_g fits
    // it.
    std::optional<DofVector> solve_fresh(const kernels::CscMatrix& k_es, const kernels::CscMatrix& k_g,
                                         std::span<const std::size_t> constrained, DofVector rhs, double rho);

    // M^-1 v with the factor held (stale or fresh; v is not zeroed at the
    // constrained DOFs): the preconditioner of a Krylov direction. Counts as
    // no solve of its own. InternalError without a valid factor.
    DofVector apply_factor(std::span<const double> v) const;
    // The penalty of the constrained DOFs in the factor held.
    double penalty() const { return kernels::held_dof_penalty(scale_); }

    // The rigid-link path: the reduced K_r with its supports imposed,
    // factorised afresh and damped when singular. None when that fails;
    // `definite_only` as for `solve_fresh`.
    std::optional<DofVector> solve_reduced(const kernels::CscMatrix& k_r, std::span<const double> rhs,
                                           bool definite_only = false);
    // M^-1 v with the factor of the last `solve_reduced` that gave a
    // direction (damped or not): the preconditioner of the rigid-link path's
    // Krylov direction. InternalError without one.
    DofVector apply_reduced_factor(std::span<const double> v) const;

    // (K_t + mu s I) d = rhs, K_t penalised at `constrained` as the fresh
    // solves penalise it (s: their scale), with the caller's K_t as it
    // stands: the pass's fresh tangent, or the tangent at the current point
    // where an iteration on the stale factor has formed it. It is lent as
    // `solve_fresh` borrows it, every bit back afterwards, and no copy of a
    // tangent is kept beside the factor for these directions. None before
    // the pass's first fresh tangent or when it cannot be solved; the next
    // iteration is then fresh.
    std::optional<DofVector> solve_damped(kernels::CscMatrix& k_t, std::span<const std::size_t> constrained,
                                          double mu, std::span<const double> rhs);

    // Whether the pass has had a fresh tangent (the line search's damped
    // directions need one).
    bool has_fresh_tangent() const { return fresh_tangent_; }
    double scale() const { return scale_; }
    bool factor_valid() const { return factor_valid_; }
    // The symbolic analysis the solver holds (null before the first one).
    const kernels::SymbolicCholeskyPtr& analysis() const { return solver_.analysis(); }
    // While kept (the limit search), the matrix of each fresh Cholesky
    // factor is kept beside it (the penalised tangent), so that the factor
    // can be set aside while something else needs the memory and made again
    // afterwards, bit for bit: one analysis, one matrix. Turning it on or off
    // drops the matrix held.
    void keep_factorised_matrix(bool keep);
    // Frees the valid factor held, whose matrix is kept (its analysis stays,
    // and no factor is valid until `restore_factor`); false, nothing
    // changed, without such a factor.
    bool set_aside_factor();
    // The factor set aside, made again from its matrix: valid as before.
    void restore_factor();

    // Whether every tangent factorised since the run started was positive
    // definite (its Cholesky factor succeeded, undamped).
    bool positive_definite_throughout() const { return positive_definite_throughout_; }
    // Fresh tangents of the solve that were not positive definite (their
    // Cholesky factor failed), counted over every run: what a step met on
    // its way is the difference of two readings.
    std::uint64_t indefinite_tangents() const { return indefinite_tangents_; }

private:
    // Factorises `k` and solves; none when nothing solves or the solution is
    // not finite. True in `cholesky` when the factor is a Cholesky one.
    std::optional<DofVector> factorise_and_solve(const kernels::CscMatrix& k, std::span<const double> rhs,
                                                 bool* cholesky, bool definite_only = false);
    // The four damped tries on `k` with diagonal scale `s`.
    std::optional<DofVector> damped_tries(const kernels::CscMatrix& k, double s, std::span<const double> rhs);
    PerformanceCounters& counters_;
    PatternSolver solver_;
    bool fresh_tangent_ = false;  // the pass has had a fresh tangent
    bool factor_valid_ = false;
    std::uint32_t stale_solves_ = 0;
    double previous_residual_ = std::numeric_limits<double>::max();
    double scale_ = 1.0;
    bool carried_ = false;  // the factor was made in an earlier pass
    bool positive_definite_throughout_ = true;
    std::uint64_t indefinite_tangents_ = 0;
    bool reduced_factor_valid_ = false;  // the factor held is that of a `solve_reduced`
    bool keep_factorised_ = false;
    // The matrix of the last fresh factor while kept, where that factor is valid.
    std::optional<kernels::CscMatrix> factorised_;
    // Whether the fresh tangents hold a mechanism by the regularisation
    // (above): not known before the first Cholesky that fails.
    enum class Mechanism { Unknown, Held, None };
    Mechanism mechanism_ = Mechanism::Unknown;
};

}  // namespace zelk::nonlinear
