// One prepared first-order solver shared by the combination solves of a
// stage.
//
// With Rigid, Tension or Compression members the combinations cannot share
// one batched solve, but as long as no support acts one way or through a
// curve most of them share the stiffness with every unilateral member
// engaged. `precompute_linear_solver` prepares that once: assembly, support
// handling and the factorisation. `solve_with_cached_factorization` then
// solves one combination with it, checks that the engaged members stay
// engaged under the solution, and hands the combination's result set back.
// When the check switches a member off the cached solution is dropped and
// the combination goes to the full active-set solve instead.
//
// Two variants:
//   PenalisedSparse  no rigid-link elimination: K with the held DOFs
//                    penalised, factorised by its solver
//   DenseReduced     rigid members eliminated: the rigid-link transformation
//                    T and the solver of the supported reduced system
//                    T^T K T (sparse, like every matrix that grows with the
//                    model); the reduced variables that supports eliminate
//                    exactly get a zero load in every solve
// A cache is never changed after it is built; any number of threads may
// solve with one cache and one prepared model at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assembly/load_vectors.hpp"
#include "assembly/rigid_transform.hpp"
#include "kernels/sparse.hpp"
#include "linear/active_set.hpp"
#include "linear/solve_trace.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::linear {

struct PenalisedSparse {
    kernels::CscMatrix stiffness;  // K (all engaged, springs) + penalty on the held DOFs
    std::vector<std::size_t> constrained_dofs;
    // Cholesky of the stiffness; its LU after regularisation when that is
    // not positive definite.
    kernels::SparseSolver solver{
        {.fallback = kernels::CholeskyFallback::RegularisedLu, .min_pivot_ratio = kernels::kMechanismPivotRatio}};
    // Where the motion the regularisation held is largest, named once for
    // every combination (`regularised_motion`); empty for a Cholesky.
    std::string regularised_motion;
    ActiveSet initial_active_set;
};

struct DenseReduced {
    assembly::RigidMpcTransform rigid_transform;
    kernels::CscMatrix reduced_stiffness;  // T^T K T with the supports imposed
    // Cholesky of the reduced system; its LU when that is not positive
    // definite.
    kernels::SparseSolver solver{{.fallback = kernels::CholeskyFallback::Lu}};
    std::vector<std::size_t> exact_dofs;  // reduced columns held exactly, ascending
    ActiveSet initial_active_set;
};

using LinearSolverCache = std::variant<PenalisedSparse, DenseReduced>;

// Throws the zelk::Error of the assembly, of `fixed_support_dofs` and of the
// rigid-link transformation unchanged, and "Symbolic Cholesky for combos
// failed: Symbolic Cholesky analysis failed: {}" with the analysis' error
// name.
LinearSolverCache precompute_linear_solver(const model::PreparedModel& prepared);

// The combination's result set (not stored); the fallback solve starts from
// the superposed load cases of `load_cases`. Throws "LoadCombination {} not
// found.", "Cached sparse solve: matrix singular", "Cached dense LU: reduced
// system singular", and the messages of the load vector, recovery, building
// the set and the fallback solve unchanged. With `cases` (the load cases'
// vectors at a fresh state, shared by the jobs of a stage) the load is
// formed from them instead of being assembled.
recovery::SolvedSet solve_with_cached_factorization(const model::PreparedModel& prepared,
                                                    const recovery::ResultSets& load_cases,
                                                    std::uint32_t combination_id, const LinearSolverCache& cache,
                                                    const SolveTrace& trace = {},
                                                    const assembly::LoadCaseVectors* cases = nullptr);

}  // namespace zelk::linear
