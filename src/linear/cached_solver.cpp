#include "linear/cached_solver.hpp"

#include <algorithm>
#include <string>
#include <type_traits>

#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_constraints.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "elements/dof_layout.hpp"
#include "linear/case_recovery.hpp"
#include "linear/linear_solve.hpp"
#include "linear/reduced_solve.hpp"
#include "linear/store_results.hpp"

namespace zelk::linear {

using assembly::CscMatrix;
using assembly::DenseMatrix;

namespace {

PenalisedSparse build_penalised_sparse(const document::ZELK& model, const CscMatrix& k, ActiveSet a0) {
    PenalisedSparse cache;
    cache.constrained_dofs = assembly::fixed_support_dofs(model);
    cache.stiffness = assembly::apply_penalty_constraints(k, cache.constrained_dofs);
    try {
        cache.solver.analyse(cache.stiffness);
    } catch (const Error& e) {
        throw Error("Symbolic Cholesky for combos failed: " + e.message());
    }
    cache.solver.factorise(cache.stiffness);
    cache.initial_active_set = std::move(a0);
    return cache;
}

DenseReduced build_dense_reduced(const document::ZELK& model, const CscMatrix& k, ActiveSet a0) {
    DenseReduced cache;
    cache.rigid_transform = assembly::build_rigid_mpc_transform(model);
    const std::vector<double> zero_load(k.nrows, 0.0);
    cache.reduced_stiffness = reduce_by_rigid_elimination(k, zero_load, cache.rigid_transform).k;

    // The supports are imposed as in every reduced solve. An exact
    // elimination zeroes the load of its reduced variable while a penalty
    // leaves the load alone, so a load of ones shows which variables the
    // supports eliminated: those are zeroed in every combination's load.
    const std::size_t n_r = cache.rigid_transform.reduced_dof_count();
    DenseMatrix probe(n_r, 1);
    std::fill(probe.data.begin(), probe.data.end(), 1.0);
    assembly::apply_support_constraints(model, cache.rigid_transform, cache.reduced_stiffness, probe);
    for (std::size_t c = 0; c < n_r; ++c)
        if (probe.data[c] == 0.0) cache.exact_dofs.push_back(c);

    // A failed analysis is the LU's to make up for.
    cache.solver.factorise(cache.reduced_stiffness);
    cache.initial_active_set = std::move(a0);
    return cache;
}

assembly::DofVector solve_penalised(const PenalisedSparse& cache, const assembly::DofVector& f) {
    DenseMatrix b(f.size(), 1);
    std::copy(f.begin(), f.end(), b.data.begin());
    for (const std::size_t d : cache.constrained_dofs) {
        if (d >= b.nrows) throw InternalError("cached solve: constrained DOF outside the load vector");
        b.data[d] = 0.0;
    }
    std::optional<DenseMatrix> x = cache.solver.solve(b);
    if (!x) throw Error("Cached sparse solve: matrix singular");
    return std::move(x->data);
}

assembly::DofVector solve_reduced(const DenseReduced& cache, const assembly::DofVector& f) {
    const assembly::RigidMpcTransform& t = cache.rigid_transform;
    DenseMatrix full(f.size(), 1);
    std::copy(f.begin(), f.end(), full.data.begin());
    DenseMatrix b = t.t.nrows == t.t.ncols ? full : assembly::sparse_transpose_mul_dense(t.t, full);
    for (const std::size_t c : cache.exact_dofs) b.data[c] = 0.0;
    std::optional<DenseMatrix> x = cache.solver.solve(b);
    if (!x) throw Error("Cached dense LU: reduced system singular");
    return std::move(assembly::expand_reduced_vector(t, *x).data);
}

}  // namespace

LinearSolverCache precompute_linear_solver(const document::ZELK& model) {
    ActiveSet a0 = unilateral_member_ids(model);
    static const elements::MemberHingeEndForces kNoHingeEndForces;
    const CscMatrix k = assembly::assemble_global_stiffness(model, a0, std::nullopt,
                                                            assembly::SupportedNodeDisplacements{}, kNoHingeEndForces,
                                                            assembly::model_hinge_curve_states(model));
    if (uses_rigid_elimination(model)) return build_dense_reduced(model, k, std::move(a0));
    return build_penalised_sparse(model, k, std::move(a0));
}

document::Results solve_with_cached_factorization(const document::ZELK& model, std::uint32_t combination_id,
                                                  const LinearSolverCache& cache, const SolveTrace& trace) {
    const document::LoadCombination* combination = nullptr;
    for (const auto& c : model.analysis.load_combinations)
        if (c.id == combination_id) {
            combination = &c;
            break;
        }
    if (combination == nullptr) throw Error("LoadCombination " + std::to_string(combination_id) + " not found.");
    std::string name = combination->name;

    const assembly::DofVector f = assembly::assemble_combination_vector(model, combination_id);
    const assembly::DofVector u = std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, PenalisedSparse>)
                return solve_penalised(c, f);
            else
                return solve_reduced(c, f);
        },
        cache);
    const ActiveSet& initial =
        std::visit([](const auto& c) -> const ActiveSet& { return c.initial_active_set; }, cache);

    // The cached solution stands only while every engaged member stays
    // engaged under it; otherwise the combination is solved in full.
    ActiveSet set = initial;
    const assembly::AssemblyContext context = assembly::build_assembly_context(model);
    if (update_active_set_traced(model, u, set, 0.5 * model.analysis.options.axial_slack, context, false, trace))
        return solve_combination_active_set(model, combination_id, trace);
    if (deactivate_slack_unilateral_members(model, u, set, context))
        return solve_combination_active_set(model, combination_id, trace);

    CaseRecovery recovered = recover_case_results(model, ResultKind::LoadCombination, combination_id, f, u, set);
    return results_from_displacement(model, std::move(name), combination_id, u, recovered.reactions, set,
                                     std::move(recovered.member_results));
}

}  // namespace zelk::linear
