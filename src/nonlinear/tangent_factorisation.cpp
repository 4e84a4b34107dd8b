/*
 * Turns tangent stiffness matrices into Newton increments and definiteness verdicts, keeping
 * analyses and factors while they fit. A request goes from TangentFactorisation, which decides
 * whether a factor may serve again, to PatternSolver, which picks a symbolic analysis for the
 * matrix, and on to the sparse solver. HeldPenalty puts the supports' penalty on a matrix for one
 * call, and a mutex-guarded registry lets solvers share analyses. TangentFactorisation has one
 * solver for full, reduced and damped systems, so a new factorisation replaces the factor before
 * it and the validity flags must follow. start_pass resets the state that the residual tests
 * compare against.
 */
#include "nonlinear/tangent_factorisation.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "core/error.hpp"
#include "nonlinear/messages.hpp"

namespace zelk::nonlinear {

namespace {

using kernels::CscMatrix;
using kernels::DenseMatrix;
using kernels::DiagonalPair;

// An empty vector counts as finite.
bool all_finite(const std::vector<double>& x) {
    return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

// Indices are checked one at a time, so rows ahead of a bad one are already zero when it is met.
// The callers pass a vector they own, so their own caller never sees that half-done state.
void zero_rows(DofVector& rhs, std::span<const std::size_t> rows) {
    for (const std::size_t d : rows) {
        if (d >= rhs.size()) index_out_of_bounds();
        rhs[d] = 0.0;
    }
}

// The analyses of the systems that no stored analysis fits (a penalised
// stiffness, a corotational tangent), shared by the solves that run side by
// side while any of them holds one: the load cases of a stage each start
// from the same predictor system, and each would otherwise order its
// pattern anew, one after another where the ordering takes its turn. An
// analysis depends on the pattern, the ordering and the DOF groups alone, so
// a shared one gives the bits of a fresh one.
class SharedAnalyses {
public:
    // The analysis of K's pattern with `ordering` and `groups`: one alive,
    // or a new one; null when the analysis fails (the solver then meets the
    // failure itself).
    kernels::SymbolicCholeskyPtr of(const CscMatrix& k, kernels::FillOrdering ordering,
                                     std::shared_ptr<const kernels::DofGroups> groups) {
        // Groups of another size than K order nothing: such an analysis is
        // that of no groups.
        if (groups && groups->size() != k.ncols) groups.reset();
        // Held while a new one is made, so that the solves that need the
        // same pattern wait for it instead of making their own. The
        // analysis runs isolated: this thread takes no other solve's work
        // (which might come back here) while it holds the lock.
        const std::lock_guard lock(mutex_);
        // Expired entries are erased as the walk meets them. A match returns at once, so dead
        // entries behind it stay until a later call gets that far.
        for (auto it = alive_.begin(); it != alive_.end();) {
            // lock() takes a share in the analysis, so it cannot expire between the test and the
            // return.
            if (kernels::SymbolicCholeskyPtr a = it->analysis.lock()) {
                // The cheap comparisons come first; the whole pattern is compared only for an
                // entry whose ordering and groups already agree.
                if (it->ordering == ordering && same_groups(it->groups, groups) && a->matches(k)) return a;
                ++it;
            } else {
                it = alive_.erase(it);
            }
        }
        kernels::SymbolicCholeskyPtr made = tbb::this_task_arena::isolate([&]() -> kernels::SymbolicCholeskyPtr {
            try {
                kernels::SparseSolver solver({.ordering = ordering});
                solver.set_dof_groups(groups);
                solver.analyse(k);
                return solver.analysis();
            } catch (const Error&) {
                // Only an Error becomes null. Any other exception leaves through the lock guard,
                // which frees the mutex, and the list has gained no entry.
                return nullptr;
            }
        });
        // The list takes a weak reference, so the analysis lives only as long as some solver holds
        // it. A failure is not recorded: the next call for that pattern tries again.
        if (made) alive_.push_back({made, ordering, std::move(groups)});
        return made;
    }

private:
    // One analysis with the inputs it was made from. The pattern is not stored here, because the
    // analysis itself can tell whether it matches a matrix.
    struct Alive {
        std::weak_ptr<const kernels::SymbolicCholesky> analysis;
        kernels::FillOrdering ordering;
        std::shared_ptr<const kernels::DofGroups> groups;
    };

    static bool same_groups(const std::shared_ptr<const kernels::DofGroups>& a,
                            const std::shared_ptr<const kernels::DofGroups>& b) {
        // With a null on either side the two are equal only if both are null, which also keeps the
        // dereference below valid.
        if (!a || !b) return a == b;
        return a == b || *a == *b;
    }

    std::mutex mutex_;
    std::vector<Alive> alive_;
};

// A function-local static is built on first use, once even when several threads arrive together,
// so the whole process has one registry and one lock.
SharedAnalyses& shared_analyses() {
    static SharedAnalyses analyses;
    return analyses;
}

// The held DOFs' penalty (`kernels::held_dof_penalty` of `scale`) on their
// diagonal entries.
std::vector<DiagonalPair> penalty_pairs(std::span<const std::size_t> held, double scale) {
    std::vector<DiagonalPair> pairs;
    pairs.reserve(held.size());
    const double penalty = kernels::held_dof_penalty(scale);
    for (const std::size_t d : held) pairs.emplace_back(d, penalty);
    return pairs;
}

// The held DOFs' penalty 1e10 x max(1, max |K_ii|) added on K's diagonal in
// place; false, K untouched, where K does not store each of those entries.
bool penalise_in_place(CscMatrix& k, std::span<const std::size_t> held) {
    // The scale is read before anything is added. With a largest |K_ii| of 2e5 the penalty is
    // 2e15; read afterwards, the scale would contain the penalty itself.
    return kernels::add_to_diagonal_in_place(k, penalty_pairs(held, diagonal_scale(k)));
}

// K with the held DOFs' penalty 1e10 x max(1, max |K_ii|) on their
// diagonal: in place where K stores each of those diagonal entries, so that
// K's pattern (and an analysis made for it) serves; else rebuilt with the
// missing ones (`apply_penalty_constraints`).
CscMatrix penalised(CscMatrix k, std::span<const std::size_t> held) {
    // A failed in-place attempt leaves K as it was, so the rebuilt matrix receives the penalty
    // once, not twice.
    if (!penalise_in_place(k, held)) return kernels::apply_penalty_constraints(k, held);
    return k;
}

// The place of diagonal entry i of K, none where K stores none.
std::optional<std::size_t> diagonal_place(const CscMatrix& k, std::size_t i) {
    // Binary search in column i, which needs the row indices of a column in ascending order. With
    // col_ptr {0, 2, 4} and row_idx {0, 1, 0, 1}, i = 1 searches places 2 and 3 and gives 3, an
    // index into `values` as well.
    if (i >= k.ncols || i >= k.nrows) return std::nullopt;
    const auto first = k.row_idx.begin() + static_cast<std::ptrdiff_t>(k.col_ptr[i]);
    const auto last = k.row_idx.begin() + static_cast<std::ptrdiff_t>(k.col_ptr[i + 1]);
    const auto it = std::lower_bound(first, last, i);
    if (it == last || *it != i) return std::nullopt;
    return static_cast<std::size_t>(it - k.row_idx.begin());
}

}  // namespace

// Keeps a reference to K and places within its values, so K must outlive this object and keep its
// pattern meanwhile. `saved_` is non-empty only on the in-place path; on the other, `penalised_`
// points at the member `made_`, which is why a copied object would point into the wrong one.
HeldPenalty::HeldPenalty(CscMatrix& k, std::span<const std::size_t> held, double scale) : k_(k), penalised_(&k) {
    if (held.empty()) return;
    const std::vector<DiagonalPair> pairs = penalty_pairs(held, scale);
    saved_.reserve(held.size());
    // Every value is read before any is changed, so a DOF listed twice saves its original value
    // twice and the restore is still right.
    for (const std::size_t d : held) {
        const std::optional<std::size_t> p = diagonal_place(k, d);
        if (!p) break;
        saved_.emplace_back(*p, k.values[*p]);
    }
    // A shorter list means that the loop stopped at a diagonal entry K does not store.
    if (saved_.size() == held.size()) {
        kernels::add_to_diagonal_in_place(k, pairs);
        return;
    }
    // K was not changed on this path; an emptied list makes the destructor leave it alone.
    saved_.clear();
    made_ = kernels::add_to_diagonal(k, pairs);
    penalised_ = &made_;
}

HeldPenalty::~HeldPenalty() {
    // The saved value is written back, not recovered by subtracting the penalty, which would lose
    // digits: 0.3 + 1e15 is stored as 1e15 + 0.25, and subtracting gives 0.25.
    for (const auto& [place, value] : saved_) k_.values[place] = value;
}

namespace {

DenseMatrix column_of(std::span<const double> f) {
    DenseMatrix b(f.size(), 1);
    std::copy(f.begin(), f.end(), b.data.begin());
    return b;
}

}  // namespace

// After release_factor the analysis is in `kept_`, otherwise in the solver. The two are not held
// at once: solver_for empties `kept_` before it makes a solver.
const kernels::SymbolicCholeskyPtr& PatternSolver::analysis() const {
    return solver_ ? solver_->analysis() : kept_;
}

void PatternSolver::release_factor() {
    if (!solver_) return;
    // The analysis must be taken before the reset destroys the solver that holds it. Without a
    // solver the early return preserves what an earlier release kept.
    kept_ = solver_->analysis();
    solver_.reset();
}

// Tries the sources from cheapest to dearest: the live solver, the analysis of a released factor,
// the start analysis, the shared registry, and last a bare solver that analyses for itself. A live
// solver that fits is returned as it is, so groups set since it was made take effect only when a
// new one is built.
kernels::SparseSolver& PatternSolver::solver_for(const CscMatrix& k) {
    // Refactorising on the analysis held writes into the factor's storage.
    if (solver_ && solver_->analysis() && solver_->analysis()->matches(k)) return *solver_;
    // The old factor's memory goes back before the new solver asks for its own.
    solver_.reset();
    // Moved out whether it fits or not: an analysis of another pattern is dropped when this
    // function returns.
    kernels::SymbolicCholeskyPtr kept = std::move(kept_);
    if (kept && kept->matches(k))
        solver_.emplace(options_, std::move(kept));
    else if (start_ && start_->matches(k))
        solver_.emplace(options_, start_);
    else if (kernels::SymbolicCholeskyPtr shared = shared_analyses().of(k, options_.ordering, groups_))
        solver_.emplace(options_, std::move(shared));
    else
        solver_.emplace(options_);
    // Needed for the last branch above all, where the solver has still to order the pattern and
    // must do it with the groups.
    solver_->set_dof_groups(groups_);
    return *solver_;
}

kernels::FactorKind PatternSolver::factorise(const CscMatrix& k) { return solver_for(k).factorise(k); }

kernels::FactorKind PatternSolver::factorise_definite(const CscMatrix& k) {
    return solver_for(k).factorise_definite(k);
}

kernels::FactorKind PatternSolver::factorise(CscMatrix&& k) {
    kernels::SparseSolver& solver = solver_for(k);
    // With a fallback, K must outlast a failed Cholesky, since the second factorisation starts
    // from its values again. Only without one can K be handed over.
    if (solver.options().fallback != kernels::CholeskyFallback::None) return solver.factorise(k);
    return solver.factorise(std::move(k), {});
}

std::optional<DenseMatrix> PatternSolver::solve(const DenseMatrix& b) const {
    // Also reached after `drop` or `release_factor`, which leave no solver.
    if (!solver_) throw InternalError(messages::kNothingFactorised);
    return solver_->solve(b);
}

std::optional<DofVector> PatternSolver::factorise_and_solve(const CscMatrix& k, const DenseMatrix& b,
                                                            kernels::FactorKind* kind, bool definite_only) {
    const kernels::FactorKind made = definite_only ? factorise_definite(k) : factorise(k);
    // Written before either early return, so the caller learns the kind even without a solution: a
    // Cholesky factor whose solution is not finite reports Cholesky and gives none.
    if (kind != nullptr) *kind = made;
    if (made == kernels::FactorKind::None) return std::nullopt;
    std::optional<DenseMatrix> x = solver_->solve(b);
    if (!x || !all_finite(x->data)) return std::nullopt;
    return std::move(x->data);
}

std::optional<DofVector> PatternSolver::factorise_and_solve(const CscMatrix& k, std::span<const double> f,
                                                            kernels::FactorKind* kind, bool definite_only) {
    return factorise_and_solve(k, column_of(f), kind, definite_only);
}

std::optional<DofVector> PatternSolver::penalty_constrained(const CscMatrix& k, std::span<const double> f,
                                                            std::span<const std::size_t> held) {
    DenseMatrix b = column_of(f);
    kernels::zero_penalised_rows(b, held);
    return factorise_and_solve(penalised(k, held), b, nullptr);
}

std::optional<DofVector> PatternSolver::penalty_constrained_in_place(CscMatrix& k, std::span<const double> f,
                                                                     std::span<const std::size_t> held,
                                                                     bool definite_only) {
    DenseMatrix b = column_of(f);
    kernels::zero_penalised_rows(b, held);
    // diagonal_scale runs on K before the constructor adds the penalty. The result is complete
    // before `penalty` is destroyed, and K gets its values back on an exception too.
    const HeldPenalty penalty(k, held, diagonal_scale(k));
    return factorise_and_solve(penalty.matrix(), b, nullptr, definite_only);
}

// The factor left in the solver is that of the penalised matrix, though K has its own values again
// on return. No right-hand side passes through here, so clearing the held rows before a later
// `solve` is up to the caller.
kernels::FactorKind PatternSolver::penalty_factorise_in_place(CscMatrix& k, std::span<const std::size_t> held,
                                                              bool definite_only) {
    const HeldPenalty penalty(k, held, diagonal_scale(k));
    return definite_only ? factorise_definite(penalty.matrix()) : factorise(penalty.matrix());
}

std::optional<DofVector> PatternSolver::constrained(const CscMatrix& k, std::span<const double> f) {
    return factorise_and_solve(k, column_of(f), nullptr);
}

std::optional<DofVector> constrained_solve(const CscMatrix& k, std::span<const double> f) {
    // The solver is a temporary without a start analysis; its factor is gone when the call
    // returns.
    return PatternSolver().constrained(k, f);
}

std::optional<DofVector> penalty_constrained_solve(const CscMatrix& k, std::span<const double> f,
                                                   std::span<const std::size_t> held,
                                                   const kernels::SymbolicCholeskyPtr& analysis) {
    return PatternSolver(analysis).penalty_constrained(k, f, held);
}

bool positive_definite(const CscMatrix& k, std::span<const std::size_t> held,
                       const kernels::SymbolicCholeskyPtr& analysis) {
    // The copy spares the caller's K, and as a temporary it selects the overload that may use it
    // up.
    return positive_definite(CscMatrix(k), held, analysis);
}

bool positive_definite(CscMatrix&& k, std::span<const std::size_t> held, const kernels::SymbolicCholeskyPtr& analysis) {
    // Without a fallback a failed Cholesky ends the test, where an LU would cost a second
    // factorisation and say nothing about definiteness. It also lets PatternSolver hand the matrix
    // over and free it early.
    return PatternSolver(analysis, {.fallback = kernels::CholeskyFallback::None})
               .factorise(penalised(std::move(k), held)) == kernels::FactorKind::Cholesky;
}

bool definite_with_mechanisms_held(const CscMatrix& k, std::span<const std::size_t> held,
                                   const kernels::SymbolicCholeskyPtr& analysis) {
    // The penalty goes on first, so the regularisation is taken from the penalised diagonal, as in
    // `solve_fresh`.
    return PatternSolver(analysis, {.fallback = kernels::CholeskyFallback::None})
               .factorise(kernels::regularize_diagonal(penalised(CscMatrix(k), held))) == kernels::FactorKind::Cholesky;
}

bool definite_beyond_mechanisms(const CscMatrix& k, std::span<const std::size_t> held,
                                const kernels::SymbolicCholeskyPtr& analysis) {
    // Nothing is added to the diagonal here, unlike in `definite_with_mechanisms_held`: the
    // stricter pivot limit turns a mechanism into a failure instead of letting it pass.
    return PatternSolver(analysis, {.fallback = kernels::CholeskyFallback::None,
                                    .min_pivot_ratio = kernels::kMechanismPivotRatio})
               .factorise(penalised(CscMatrix(k), held)) == kernels::FactorKind::Cholesky;
}

bool positive_definite_in_place(CscMatrix& k, std::span<const std::size_t> held,
                                const kernels::SymbolicCholeskyPtr& analysis) {
    PatternSolver solver(analysis, {.fallback = kernels::CholeskyFallback::None});
    return positive_definite_in_place(k, held, solver);
}

bool positive_definite_in_place(CscMatrix& k, std::span<const std::size_t> held, PatternSolver& solver) {
    // factorise_definite is used on both paths because a lent solver may have an LU fallback,
    // which the question does not need.
    if (!penalise_in_place(k, held))
        return solver.factorise_definite(kernels::apply_penalty_constraints(k, held)) == kernels::FactorKind::Cholesky;
    return solver.factorise_definite(k) == kernels::FactorKind::Cholesky;
}

double diagonal_scale(const CscMatrix& k) {
    const double m = kernels::max_abs_diagonal(k);
    // The floor of 1 keeps the penalty and the damping shifts from vanishing with the matrix:
    // diagonals of 0.2 and -0.5 give 1, while a largest entry of 4e6 gives 4e6.
    return std::isnan(m) ? 1.0 : std::max(1.0, m);
}

// Works on its own copy unless the caller moves K in. If the in-place addition fails, K is
// unchanged and the rebuilt matrix gets the shift once.
CscMatrix shifted_diagonal(CscMatrix k, double shift) {
    std::vector<DiagonalPair> pairs;
    pairs.reserve(k.nrows);
    for (std::size_t i = 0; i < k.nrows; ++i) pairs.emplace_back(i, shift);
    if (kernels::add_to_diagonal_in_place(k, pairs)) return k;
    return kernels::add_to_diagonal(k, pairs);
}

TangentFactorisation::TangentFactorisation(kernels::SymbolicCholeskyPtr stored_analysis,
                                           PerformanceCounters& counters)
    : counters_(counters), solver_(std::move(stored_analysis)) {}

// What was learned about a mechanism and the count of indefinite tangents outlive the run. The
// residual and stale-solve state is reset by `start_pass`, not here.
void TangentFactorisation::start_run() {
    solver_.drop();
    factor_valid_ = false;
    reduced_factor_valid_ = false;
    positive_definite_throughout_ = true;
}

void TangentFactorisation::release_factor() {
    solver_.release_factor();
    lend_solver();  // no factor here either way
}

void TangentFactorisation::keep_storage_only() {
    solver_.release_solve_workspace();
    lend_solver();
}

// The flags are cleared before the solver is handed out because the borrower's factorisations
// overwrite the factor they speak of. The analysis stays with the solver.
PatternSolver& TangentFactorisation::lend_solver() {
    fresh_tangent_ = false;
    factor_valid_ = false;
    reduced_factor_valid_ = false;
    return solver_;
}

void TangentFactorisation::start_pass() {
    // A factor still valid here comes from an earlier pass, so can_reuse holds it to the stricter
    // share until a fresh tangent replaces it.
    carried_ = factor_valid_;
    fresh_tangent_ = false;
    // The largest double lets any finite residual of ordinary size pass the first test, as there
    // is nothing yet to compare with.
    previous_residual_ = std::numeric_limits<double>::max();
    stale_solves_ = 0;
}

bool TangentFactorisation::can_reuse(double rho) const {
    // A residual that is not a number counts as fallen: the fresh tangent at
    // such a point would be no better.
    const double share = carried_ ? kCarriedResidualShare : kStaleResidualShare;
    // After a residual of 1e-2, a factor of this pass serves up to 9.99e-3 and a carried one only
    // up to 1e-3. Once a NaN has been stored as the previous residual, a finite rho compares false
    // and the next solve is fresh.
    const bool fallen = std::isnan(rho) || rho <= share * previous_residual_;
    return factor_valid_ && stale_solves_ < kMaxStaleSolves && fallen;
}

DofVector TangentFactorisation::solve_stale(DofVector rhs, std::span<const std::size_t> constrained, double rho) {
    if (!factor_valid_) throw InternalError(messages::kNoValidFactor, "solve_stale");
    zero_rows(rhs, constrained);
    // The size is read before the next line moves `rhs` away.
    DenseMatrix b(rhs.size(), 1);
    b.data = std::move(rhs);
    std::optional<DenseMatrix> x;
    {
        const ScopedTimer timer(counters_.factorisation);
        x = solver_.solve(b);
    }
    if (!x) throw InternalError(messages::kFactorGaveNoSolution, "solve_stale");
    // Counted only once a solution exists. `carried_` is left alone, so a carried factor stays
    // under its stricter share after this solve.
    ++stale_solves_;
    ++counters_.stale_solves;
    previous_residual_ = rho;
    return std::move(x->data);
}

std::optional<DofVector> TangentFactorisation::factorise_and_solve(const CscMatrix& k, std::span<const double> rhs,
                                                                   bool* cholesky, bool definite_only) {
    const ScopedTimer timer(counters_.factorisation);
    // The solver's storage is about to be overwritten, so a reduced factor is no longer there.
    // `factor_valid_` is left to the callers, which alone know which system `k` is.
    reduced_factor_valid_ = false;
    kernels::FactorKind kind = kernels::FactorKind::None;
    std::optional<DofVector> x = solver_.factorise_and_solve(k, rhs, &kind, definite_only);
    if (cholesky != nullptr) *cholesky = kind == kernels::FactorKind::Cholesky;
    return x;
}

std::optional<DofVector> TangentFactorisation::damped_tries(const CscMatrix& k, double s,
                                                            std::span<const double> rhs) {
    double mu = kFirstDamping;
    // Each try shifts the original `k`, so the shifts do not add up: with s = 2e5 they are 0.2, 2,
    // 20 and 200. The first finite solution wins, from Cholesky or LU.
    for (int t = 0; t < kDampedTries; ++t, mu *= kDampingGrowth) {
        if (std::optional<DofVector> du = factorise_and_solve(shifted_diagonal(k, mu * s), rhs, nullptr)) return du;
    }
    return std::nullopt;
}

std::optional<DofVector> TangentFactorisation::solve_fresh(CscMatrix& tangent, std::span<const std::size_t> constrained,
                                                           DofVector rhs, double rho, bool definite_only) {
    zero_rows(rhs, constrained);
    // The held diagonal entries' own values come back in place however this
    // ends.
    std::optional<HeldPenalty> penalty;
    {
        const ScopedTimer timer(counters_.penalty);
        // Kept in a member because `solve_damped` and `penalty()` later need the scale of this
        // tangent as it was before the penalty.
        scale_ = diagonal_scale(tangent);
        penalty.emplace(tangent, constrained, scale_);
    }
    // Points at the caller's tangent or at the copy inside `penalty`, so it is good only while
    // `penalty` lives, to the end of the function.
    const CscMatrix* k_t = &penalty->matrix();
    bool cholesky = false;
    std::optional<DofVector> du;
    if (mechanism_ != Mechanism::Held) du = factorise_and_solve(*k_t, rhs, &cholesky, definite_only);
    // The matrix the factor is of, where the mechanism's regularisation
    // made it: a factor set aside is made again from it.
    std::optional<CscMatrix> regularised;
    // Reached with a mechanism already known, when the plain try was skipped, or at the first
    // plain Cholesky that fails. In the second case `du` may already be an LU direction, which
    // stands if the regularised try fails.
    if (!cholesky && mechanism_ != Mechanism::None) {
        regularised = kernels::regularize_diagonal(*k_t);
        std::optional<DofVector> held = factorise_and_solve(*regularised, rhs, &cholesky, true);
        if (cholesky) {
            // `held` may be empty although the Cholesky succeeded, when its solution is not
            // finite; the damped tries then follow.
            du = std::move(held);
            mechanism_ = Mechanism::Held;
        } else {
            regularised.reset();
            // The plain tangent was skipped above, so it gets its turn now. The state stays Held,
            // and the next tangent is again tried regularised first.
            if (mechanism_ == Mechanism::Held)
                du = factorise_and_solve(*k_t, rhs, &cholesky, definite_only);
            else
                mechanism_ = Mechanism::None;
        }
    }
    // An LU direction is returned to the caller but its factor is not kept for reuse, and the
    // tangent counts as indefinite.
    factor_valid_ = du.has_value() && cholesky;
    if (!factor_valid_) {
        positive_definite_throughout_ = false;
        // Counted before the damping, so one tangent adds one however many tries follow.
        ++indefinite_tangents_;
    }
    // Copied while the penalty is still on the diagonal: the caller's tangent loses it when this
    // function returns, and restore_factor needs the matrix as it was factorised.
    if (keep_factorised_) {
        if (!factor_valid_)
            factorised_.reset();
        else if (regularised)
            factorised_ = std::move(*regularised);
        else
            factorised_ = *k_t;  // into the arrays the last one held: no fresh pages a factorisation
    }
    // The shifts start from the penalised tangent but use the scale from before the penalty, which
    // would otherwise make them 1e10 times larger.
    if (!du && !definite_only) {
        du = damped_tries(*k_t, scale_, rhs);
        factor_valid_ = false;
    }
    if (factor_valid_) stale_solves_ = 0;
    carried_ = false;
    // Set even when no direction was found: `scale_` now belongs to this pass, which is what
    // `solve_damped` needs.
    fresh_tangent_ = true;
    previous_residual_ = rho;
    if (!du) return std::nullopt;
    ++counters_.fresh_solves;
    return du;
}

std::optional<DofVector> TangentFactorisation::solve_fresh(const CscMatrix& k_es, const CscMatrix& k_g,
                                                           std::span<const std::size_t> constrained, DofVector rhs,
                                                           double rho) {
    // The sum is a local matrix, so the penalty never reaches `k_es` or `k_g`.
    CscMatrix k_t = kernels::add_sparse_into_pattern(k_es, k_g);
    return solve_fresh(k_t, constrained, std::move(rhs), rho);
}

void TangentFactorisation::keep_factorised_matrix(bool keep) {
    keep_factorised_ = keep;
    // Turned on while a factor is already held, this has no matrix for it, so `set_aside_factor`
    // returns false until the next fresh Cholesky.
    factorised_.reset();
}

bool TangentFactorisation::set_aside_factor() {
    if (!factor_valid_ || !factorised_) return false;
    // The analysis survives the release, so restore_factor need not order the pattern again.
    solver_.release_factor();
    factor_valid_ = false;
    return true;
}

void TangentFactorisation::restore_factor() {
    if (!factorised_) throw InternalError(messages::kNoValidFactor, "restore_factor");
    const ScopedTimer timer(counters_.factorisation);
    // The matrix is passed as an lvalue and stays in `factorised_`, so the factor can be set aside
    // again. The stale count and previous residual are untouched, and `can_reuse` goes on where it
    // stopped.
    if (solver_.factorise(*factorised_) != kernels::FactorKind::Cholesky)
        throw InternalError(messages::kNoValidFactor, "restore_factor");
    factor_valid_ = true;
}

// Leaves the stale count and the residual alone, so a Krylov iteration can apply the factor
// repeatedly within one Newton step.
DofVector TangentFactorisation::apply_factor(std::span<const double> v) const {
    if (!factor_valid_) throw InternalError(messages::kNoValidFactor, "apply_factor");
    std::optional<DenseMatrix> x = solver_.solve(column_of(v));
    if (!x) throw InternalError(messages::kFactorGaveNoSolution, "apply_factor");
    return std::move(x->data);
}

std::optional<DofVector> TangentFactorisation::solve_reduced(const CscMatrix& k_r, std::span<const double> rhs,
                                                             bool definite_only) {
    // K_r's factor takes the place of the full tangent's in the shared solver.
    factor_valid_ = false;
    bool cholesky = false;
    std::optional<DofVector> du = factorise_and_solve(k_r, rhs, &cholesky, definite_only);
    if (!du || !cholesky) {
        positive_definite_throughout_ = false;
        ++indefinite_tangents_;
    }
    if (!du && !definite_only) du = damped_tries(k_r, diagonal_scale(k_r), rhs);
    if (du) ++counters_.fresh_solves;
    // Set last, because each factorisation above clears it. An LU or damped factor counts too: as
    // a preconditioner it need not be Cholesky, unlike one that `solve_stale` uses.
    reduced_factor_valid_ = du.has_value();
    return du;
}

DofVector TangentFactorisation::apply_reduced_factor(std::span<const double> v) const {
    if (!reduced_factor_valid_) throw InternalError(messages::kNoValidFactor, "apply_reduced_factor");
    std::optional<DenseMatrix> x = solver_.solve(column_of(v));
    if (!x) throw InternalError(messages::kFactorGaveNoSolution, "apply_reduced_factor");
    return std::move(x->data);
}

std::optional<DofVector> TangentFactorisation::solve_damped(CscMatrix& k_t, std::span<const std::size_t> constrained,
                                                            double mu, std::span<const double> rhs) {
    // Without a fresh tangent in this pass, `scale_` would be that of an earlier one.
    if (!fresh_tangent_) return std::nullopt;
    factor_valid_ = false;
    const HeldPenalty penalty(k_t, constrained, scale_);
    // The shift goes on a copy, as the penalised matrix is passed as const; K_t itself carries
    // only the penalty until the return. With mu = 1e-3 and a scale of 5e4, 50 is added to each
    // diagonal entry.
    return factorise_and_solve(shifted_diagonal(penalty.matrix(), mu * scale_), rhs, nullptr);
}

}  // namespace zelk::nonlinear
