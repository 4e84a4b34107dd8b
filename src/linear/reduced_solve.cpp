#include "linear/reduced_solve.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "assembly/dof_groups.hpp"
#include "assembly/support_constraints.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "linear/active_set.hpp"
#include "linear/messages.hpp"

namespace zelk::linear {

namespace {

DenseMatrix column_of(std::span<const double> v) {
    DenseMatrix m(v.size(), 1);
    std::copy(v.begin(), v.end(), m.data.begin());
    return m;
}

// K with every stored entry in the row or column of a held DOF set to 0.0
// (the pattern stays as it is), and the held DOFs' own diagonal entries kept
// where they are positive. A held DOF that no element stiffens (the warping
// DOF of a node only plates reach, a DOF nothing connects) has a zero or no
// diagonal entry: it takes the largest diagonal of K instead. Decoupled and
// with no load, it solves to exactly zero whatever that pivot is, and the
// Cholesky of the rest is the one it would be without it, so the solve does
// not fail over DOFs that take no part in it.
CscMatrix zero_held_rows_and_columns(const CscMatrix& k, const std::vector<char>& held) {
    CscMatrix k1 = k;
    std::vector<char> stiffened(k1.ncols, 0);
    for (std::size_t j = 0; j < k1.ncols; ++j)
        for (std::size_t p = k1.col_ptr[j]; p < k1.col_ptr[j + 1]; ++p) {
            const std::size_t i = k1.row_idx[p];
            if (i != j) {
                if (held[i] || held[j]) k1.values[p] = 0.0;
            } else if (k1.values[p] <= 0.0 && held[j]) {
                k1.values[p] = 0.0;  // replaced below; NaN stays, for the solve to see
            } else {
                stiffened[j] = 1;
            }
        }
    std::vector<kernels::DiagonalPair> pivots;
    const double pivot = std::max(1.0, kernels::max_abs_diagonal(k));
    for (std::size_t j = 0; j < k1.ncols; ++j)
        if (held[j] && !stiffened[j]) pivots.emplace_back(j, pivot);
    if (pivots.empty() || kernels::add_to_diagonal_in_place(k1, pivots)) return k1;
    return kernels::add_to_diagonal(k1, pivots);
}

// The solvers of the full system order the DOFs of a node together.
kernels::SparseSolver full_system_solver(const model::PreparedModel& prepared, kernels::SparseSolverOptions options) {
    kernels::SparseSolver solver(options);
    solver.set_dof_groups(assembly::node_dof_groups(prepared.dof_layout()));
    return solver;
}

std::optional<DenseMatrix> exact_elimination_solve(const model::PreparedModel& prepared, const CscMatrix& k,
                                                   std::span<const double> f,
                                                   const std::vector<std::size_t>& constrained) {
    std::vector<char> held(k.nrows, 0);
    DenseMatrix f1 = column_of(f);
    for (const std::size_t d : constrained) {
        if (d >= k.nrows) throw InternalError(messages::kReducedDofOutside);
        held[d] = 1;
        f1.data[d] = 0.0;
    }
    // With every held DOF decoupled on a positive pivot, a failed Cholesky
    // means the free DOFs' stiffness is not positive definite: the penalised
    // system is no better, and its regularised LU answers for a mechanism.
    // No LU of this system, which is then singular or indefinite.
    return full_system_solver(prepared, {.fallback = kernels::CholeskyFallback::None})
        .factorise_and_solve(zero_held_rows_and_columns(k, held), f1);
}

std::optional<DenseMatrix> penalty_solve(const model::PreparedModel& prepared, const CscMatrix& k,
                                         std::span<const double> f, const std::vector<std::size_t>& constrained,
                                         Regularisation& regularisation) {
    DenseMatrix f2 = column_of(f);
    const CscMatrix k2 = kernels::apply_penalty_constraints_zero_rhs(k, f2, constrained);
    kernels::SparseSolver solver = full_system_solver(
        prepared, {.fallback = kernels::CholeskyFallback::RegularisedLu, .min_pivot_ratio = kernels::kMechanismPivotRatio});
    std::optional<DenseMatrix> x = solver.factorise_and_solve(k2, f2);
    regularisation.regularised = solver.factor_kind() == kernels::FactorKind::Lu;
    if (x && regularisation.regularised) regularisation.motion = regularised_motion(prepared, solver, constrained);
    return x;
}

// The singular text of a solve, with what a model that no support holds
// adds to it.
// Throws `refusal`, for a model that no support restrains with the detail
// that says so after its text.
[[noreturn]] void refuse_singular(const model::PreparedModel& prepared, const Error& refusal) {
    if (assembly::some_support_restrains(prepared.model())) throw refusal;
    throw Error(refusal, message_text(messages::kWithoutSupport, refusal.message(), assembly::kNoSupportDetail));
}

// A start for the inverse iteration: 1 at every DOF, give or take an eighth
// spread by the golden ratio. Free motions alike take alike shares of it
// (the DOFs nothing stiffens at several nodes are all named), and the
// spread leaves no motion orthogonal to it in practice (an antisymmetric
// one is to ones alone).
constexpr double kGoldenFraction = 0.6180339887498949;
constexpr double kStartSpread = 0.25;

}  // namespace

std::string regularised_motion(const model::PreparedModel& prepared, const kernels::SparseSolver& solver,
                               std::span<const std::size_t> held) {
    if (solver.factor_kind() != kernels::FactorKind::Lu) return {};
    const std::size_t n = prepared.dof_count();
    DenseMatrix x(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        const double spread = static_cast<double>(i) * kGoldenFraction;
        x.data[i] = 1.0 + kStartSpread * (spread - std::floor(spread) - 0.5);
    }
    for (const std::size_t d : held)
        if (d < n) x.data[d] = 0.0;
    const std::span<const double> shifts = solver.regularisation();
    if (shifts.size() != n) return {};
    constexpr int kSteps = 2;
    for (int step = 0; step < kSteps; ++step) {
        double largest = 0.0;
        for (const double v : x.data) largest = std::max(largest, std::fabs(v));
        if (!(largest > 0.0) || !std::isfinite(largest)) return {};
        for (std::size_t i = 0; i < n; ++i) x.data[i] *= shifts[i] / largest;
        std::optional<DenseMatrix> next = solver.solve(x);
        if (!next) return {};
        x = std::move(*next);
    }
    std::string text = largest_motion_text(prepared, x.data);
    if (!text.empty()) text += lost_torsion_text(prepared, x.data);
    return text;
}

bool uses_rigid_elimination(const model::PreparedModel& prepared) {
    const document::RigidStrategy strategy = prepared.options().rigid_strategy;
    const auto& members = prepared.model().members;
    return std::any_of(members.begin(), members.end(),
                       [&](const document::Member& m) { return document::is_rigid_link(m, strategy); });
}

ConstraintMode build_constraint_mode(const model::PreparedModel& prepared, const model::SolveState& state) {
    ConstraintMode mode;
    if (uses_rigid_elimination(prepared))
        mode.rigid = assembly::build_rigid_mpc_transform(prepared);
    else
        mode.constrained = assembly::fixed_support_dofs(prepared, state);
    return mode;
}

ReducedSystem reduce_by_rigid_elimination(const CscMatrix& k, std::span<const double> f,
                                          const assembly::RigidMpcTransform& t) {
    if (t.t.nrows != k.nrows || f.size() != k.nrows)
        throw InternalError(messages::kRigidEliminationMismatch);
    if (t.t.nrows == t.t.ncols) return {k, column_of(f)};
    return {kernels::sparse_congruence(k, t.t), kernels::sparse_transpose_mul_dense(t.t, column_of(f))};
}

bool finite_solution(std::span<const double> u) {
    return std::all_of(u.begin(), u.end(), [](double x) { return std::isfinite(x); });
}

void check_finite_solution(std::span<const double> u) {
    if (!finite_solution(u)) throw Error(messages::kNonFiniteSolution);
}

DofVector solve_reduced_system(const model::PreparedModel& prepared, const model::SolveState& state,
                               const CscMatrix& k, std::span<const double> f, const ConstraintMode& mode,
                               std::string_view singular_message, const SolveTrace& trace,
                               Regularisation* regularisation) {
    DofVector u;
    Regularisation regularisation_here;
    if (mode.constrained) {
        const std::vector<std::size_t>& constrained = *mode.constrained;
        std::optional<DenseMatrix> x;
        if (!prepared.model().plate_elements.empty()) x = exact_elimination_solve(prepared, k, f, constrained);
        if (!x) x = penalty_solve(prepared, k, f, constrained, regularisation_here);
        if (!x) refuse_singular(prepared, Error(std::string(singular_message)));
        u = std::move(x->data);
    } else {
        if (!mode.rigid) throw InternalError(messages::kConstraintModeMissing);
        const assembly::RigidMpcTransform& t = *mode.rigid;
        ReducedSystem r = reduce_by_rigid_elimination(k, f, t);
        assembly::ConstraintTrace constraint_trace;
        if (trace) constraint_trace = [&trace](const assembly::ConstraintEvent& e) { trace(e); };
        assembly::apply_support_constraints(prepared, state, t, r.k, r.f, constraint_trace);
        // A singular reduced system has no solution; like a zero pivot of a
        // dense factorisation it is reported as a non-finite one below.
        const std::optional<DenseMatrix> x = kernels::SparseSolver().factorise_and_solve(r.k, r.f);
        if (!x) refuse_singular(prepared, Error(messages::kNonFiniteSolution));
        u = std::move(assembly::expand_reduced_vector(t, *x).data);
    }
    if (!finite_solution(u)) refuse_singular(prepared, Error(messages::kNonFiniteSolution));
    if (regularisation != nullptr) *regularisation = std::move(regularisation_here);
    return u;
}

}  // namespace zelk::linear
