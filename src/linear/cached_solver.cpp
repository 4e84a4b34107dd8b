/*
 * Solves load combinations one at a time against a factorisation built once with every unilateral
 * member engaged. The build step assembles K and, depending on whether rigid elimination applies,
 * wraps it in one of two cache variants; the solve step picks the matching back-substitution by
 * visiting the variant. The displacements are then tested against the engaged set the cache was
 * built for. If that set would change, the combination is handed to the full active-set solve; if
 * not, recovery turns the displacements into a result set.
 */
#include "linear/cached_solver.hpp"

#include <algorithm>
#include <string>
#include <type_traits>

#include "assembly/dof_groups.hpp"
#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_constraints.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "linear/case_recovery.hpp"
#include "linear/linear_solve.hpp"
#include "linear/messages.hpp"
#include "linear/reduced_solve.hpp"
#include "linear/store_results.hpp"

namespace zelk::linear {

using kernels::CscMatrix;
using kernels::DenseMatrix;

namespace {

PenalisedSparse build_penalised_sparse(const model::PreparedModel& prepared, const model::SolveState& state,
                                       const CscMatrix& k) {
    PenalisedSparse cache;
    // These DOFs serve twice: they receive the penalty here, and `solve_penalised` zeroes their
    // loads later, so both must use the same list.
    cache.constrained_dofs = assembly::fixed_support_dofs(prepared, state);
    cache.stiffness = kernels::apply_penalty_constraints(k, cache.constrained_dofs);
    cache.solver.set_dof_groups(assembly::node_dof_groups(prepared.dof_layout()));
    try {
        cache.solver.analyse(cache.stiffness);
    } catch (const Error& e) {
        throw Error(e, message_text(messages::kCachedAnalysisFailed, e.message()));
    }
    cache.solver.factorise(cache.stiffness);
    // Needs the finished factorisation, since it reads the solver; doing it here spares each
    // combination the same work.
    cache.regularised_motion = regularised_motion(prepared, cache.solver, cache.constrained_dofs);
    cache.initial_active_set = state.active_set;
    return cache;
}

// Reduces K to T^T K T, imposes the supports on the reduced matrix and factorises the result. T is
// kept because each solve needs it twice, to project the load and to expand the solution.
DenseReduced build_dense_reduced(const model::PreparedModel& prepared, const model::SolveState& state,
                                 const CscMatrix& k) {
    DenseReduced cache;
    cache.rigid_transform = assembly::build_rigid_mpc_transform(prepared);
    // Only the reduced matrix is kept from this call, so a zero load fills the argument; the real
    // loads arrive per combination.
    const std::vector<double> zero_load(k.nrows, 0.0);
    cache.reduced_stiffness = reduce_by_rigid_elimination(k, zero_load, cache.rigid_transform).k;

    // The supports are imposed as in every reduced solve. An exact
    // elimination zeroes the load of its reduced variable while a penalty
    // leaves the load alone, so a load of ones shows which variables the
    // supports eliminated: those are zeroed in every combination's load.
    const std::size_t n_r = cache.rigid_transform.reduced_dof_count();
    // With three reduced variables and a support that eliminates the second, the probe goes from
    // (1, 1, 1) to (1, 0, 1) and `exact_dofs` becomes {1}.
    DenseMatrix probe(n_r, 1);
    std::fill(probe.data.begin(), probe.data.end(), 1.0);
    assembly::apply_support_constraints(prepared, state, cache.rigid_transform, cache.reduced_stiffness, probe);
    for (std::size_t c = 0; c < n_r; ++c)
        if (probe.data[c] == 0.0) cache.exact_dofs.push_back(c);

    // A failed analysis is the LU's to make up for.
    cache.solver.factorise(cache.reduced_stiffness);
    cache.initial_active_set = state.active_set;
    return cache;
}

// Back-substitutes one load vector; an empty result from the solver is reported as a singular
// matrix.
model::DofVector solve_penalised(const PenalisedSparse& cache, const model::DofVector& f) {
    DenseMatrix b(f.size(), 1);
    std::copy(f.begin(), f.end(), b.data.begin());
    // The penalty sits only in the matrix, so a load left on a held DOF would still push against
    // it and give a small movement there.
    for (const std::size_t d : cache.constrained_dofs) {
        if (d >= b.nrows) throw InternalError(messages::kCachedDofOutside);
        b.data[d] = 0.0;
    }
    std::optional<DenseMatrix> x = cache.solver.solve(b);
    if (!x) throw Error(messages::kCachedSparseSingular);
    return std::move(x->data);
}

// Solves in the reduced variables and expands the answer, so callers get a full-length vector as
// from `solve_penalised`.
model::DofVector solve_reduced(const DenseReduced& cache, const model::DofVector& f) {
    const assembly::RigidMpcTransform& t = cache.rigid_transform;
    DenseMatrix full(f.size(), 1);
    std::copy(f.begin(), f.end(), full.data.begin());
    // The load must be projected as T^T f to match T^T K T. A square T eliminates no variable, and
    // the load is then used as it stands.
    DenseMatrix b = t.t.nrows == t.t.ncols ? full : kernels::sparse_transpose_mul_dense(t.t, full);
    for (const std::size_t c : cache.exact_dofs) b.data[c] = 0.0;
    std::optional<DenseMatrix> x = cache.solver.solve(b);
    if (!x) throw Error(messages::kCachedReducedSingular);
    return std::move(assembly::expand_reduced_vector(t, *x).data);
}

}  // namespace

LinearSolverCache precompute_linear_solver(const model::PreparedModel& prepared) {
    model::SolveState state;
    state.active_set = unilateral_member_ids(prepared);
    const CscMatrix k = assembly::assemble_global_stiffness(prepared, state, false);
    if (uses_rigid_elimination(prepared)) return build_dense_reduced(prepared, state, k);
    return build_penalised_sparse(prepared, state, k);
}

recovery::SolvedSet solve_with_cached_factorization(const model::PreparedModel& prepared,
                                                    const recovery::ResultSets& load_cases,
                                                    std::uint32_t combination_id, const LinearSolverCache& cache,
                                                    const SolveTrace& trace, const assembly::LoadCaseVectors* cases) {
    const document::LoadCombination* combination = prepared.loads().load_combination(combination_id);
    if (combination == nullptr) throw Error(messages::kCombinationNotFound, combination_id);
    std::string name = combination->name;

    model::SolveState state;
    // The load is formed while `state` is still fresh, the same condition under which the shared
    // case vectors were made; the active set is filled in only afterwards.
    const model::DofVector f = cases != nullptr ? cases->combination(prepared, combination_id)
                                                : assembly::assemble_combination_vector(prepared, state, combination_id);
    state.trial.displacement = std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, PenalisedSparse>)
                return solve_penalised(c, f);
            else
                return solve_reduced(c, f);
        },
        cache);
    // Takes a copy, because the checks below may alter the set while other threads read the cache.
    state.active_set = std::visit([](const auto& c) -> const ActiveSet& { return c.initial_active_set; }, cache);
    const PenalisedSparse* penalised = std::get_if<PenalisedSparse>(&cache);
    // Only the penalised variant falls back to an LU of a regularised matrix; the reduced
    // variant's LU is a plain one, so its results are never flagged.
    state.stiffness_regularised =
        penalised != nullptr && penalised->solver.factor_kind() == kernels::FactorKind::Lu;
    if (state.stiffness_regularised) state.regularised_motion = penalised->regularised_motion;

    // The cached solution stands only while every engaged member stays
    // engaged under it; otherwise the combination is solved in full.
    const std::span<const double> u = state.trial.displacement;
    // The threshold is half the axial slack, so a slack of 0.01 tests against 0.005. Any change
    // made to `state` here is dropped, as the full solve receives only the combination's id and
    // the load cases.
    if (update_active_set_traced(prepared, u, state.active_set, 0.5 * prepared.options().axial_slack, false, trace))
        return solve_combination_active_set(prepared, load_cases, combination_id, trace);
    if (deactivate_slack_unilateral_members(prepared, u, state.active_set))
        return solve_combination_active_set(prepared, load_cases, combination_id, trace);

    const document::LoadReference reference = document::LoadReference::load_combination(combination_id);
    CaseRecovery recovered = recover_case_results(prepared, state, reference);
    return solved_set(prepared, state, std::move(name), reference, recovered.reactions,
                      model::SetFormulation::FirstOrder, std::move(recovered.member_results),
                      std::move(recovered.plate_results));
}

}  // namespace zelk::linear
