// The messages of linear/: first-order solves that find no unique or no
// finite solution, and the invariants of their load vectors and supports.
// The mechanism: core/error.hpp.
#pragma once

#include "core/messages.hpp"
#include "document/diagnostic_codes.hpp"

namespace zelk::linear::messages {

using zelk::messages::kIndexOutOfBounds;

// Loads named by id.
inline constexpr MessageFormat kLoadCaseNotFound{"load_case_not_found", "LoadCase {} not found."};
// The placeholder takes the id asked for: an unknown id 7 reads "LoadCombination 7 not found."
inline constexpr MessageFormat kCombinationNotFound{"load_combination_not_found", "LoadCombination {} not found."};

// A stiffness that holds no unique solution; the texts are also passed on as
// the singular message of a solve (`solve_reduced_system`).
inline constexpr MessageFormat kSingular{"stiffness_singular", "Stiffness matrix is singular or near-singular"};
// Belongs to the one solve after members were engaged again; its text does not begin with that of
// kSingular, so a prefix test for the latter misses it.
inline constexpr MessageFormat kSingularAfterReactivation{"stiffness_singular_after_reactivation",
                                                          "Stiffness matrix is singular after reactivation pass."};
// The code spells "finalisation" and the text "finalization", so a search for one spelling does
// not find the other.
inline constexpr MessageFormat kSingularInFinalisation{
    "stiffness_singular_in_finalisation", "Stiffness matrix is singular or near-singular in finalization."};
// The text starts with the whole of kSingular's, so only the code or the ending in brackets tells
// the two apart.
inline constexpr MessageFormat kSingularBatched{"stiffness_singular_batched",
                                                "Stiffness matrix is singular or near-singular (batched solve)"};
inline constexpr MessageFormat kSingularBatchedCombinations{
    "stiffness_singular_batched_combinations", "Stiffness matrix is singular or near-singular (batched combo solve)"};
// The placeholder takes the reason of the failure. A symbolic factorisation looks at the sparsity
// pattern and not at the values, so this is kept apart from the singular messages.
inline constexpr MessageFormat kCachedAnalysisFailed{"cached_analysis_failed",
                                                     "Symbolic Cholesky for combos failed: {}"};
// The sparse and the dense cached solve have a code each, which shows which factorisation gave up.
inline constexpr MessageFormat kCachedSparseSingular{"cached_sparse_singular", "Cached sparse solve: matrix singular"};
inline constexpr MessageFormat kCachedReducedSingular{"cached_reduced_singular",
                                                      "Cached dense LU: reduced system singular"};
// A singular message followed by why no support holds the model.
inline constexpr MessageFormat kWithoutSupport{"singular_without_support", "{} \u2014 {}"};
// The placeholder takes the iteration limit, 20 by default. As a cycle ends the loop early with
// the same message, the number is not a count of the solves done.
inline constexpr MessageFormat kActiveSetNotConverged{"active_set_not_converged",
                                                      "Active-set iteration did not converge within {} iterations"};

// Solutions that are not finite.
// Their code is the diagnostic code that begins their text.
inline constexpr MessageFormat kNonFiniteSolution{
    document::codes::non_finite_solution,
    "non_finite_solution: the solved displacement vector contains NaN/Inf \u2014 the stiffness matrix is non-finite "
    "rather than merely singular. Check materials and sections for zero or non-finite properties (e_mod, g_mod, "
    "area, i_y, i_z, j, a_sy, a_sz)"};
// Shares its code with kNonFiniteSolution and kNonFiniteReactions, so only the text tells which
// check failed; the placeholder takes the name shown in quotes.
inline constexpr MessageFormat kNonFiniteDisplacement{
    document::codes::non_finite_solution,
    "non_finite_solution: displacement vector for '{}' contains NaN/Inf \u2014 the system is singular or "
    "numerically degenerate"};
// Finite displacements do not prove finite reactions, since products and sums of finite doubles
// can overflow to Inf.
inline constexpr MessageFormat kNonFiniteReactions{
    document::codes::non_finite_solution,
    "non_finite_solution: reactions for '{}' contain NaN/Inf \u2014 the system is singular or numerically "
    "degenerate"};

// Invariants.
inline constexpr MessageFormat kBatchLoadSize{"batch_load_size",
                                              "batched solve: a load vector does not fit the DOF layout"};
inline constexpr MessageFormat kCachedDofOutside{"cached_constrained_dof_outside",
                                                 "cached solve: constrained DOF outside the load vector"};
inline constexpr MessageFormat kFirstOrderLoadSize{"first_order_load_size",
                                                   "first-order solve: the load vector does not fit the DOF layout"};
// Concerns only a solve that is given a start displacement, which must have one entry per DOF.
inline constexpr MessageFormat kFirstOrderStartSize{
    "first_order_start_size", "first-order solve: the start displacement does not fit the DOF layout"};
inline constexpr MessageFormat kOneWaySupportDofOutside{
    "one_way_support_dof_outside", "one-way support check: support DOF outside the DOF numbering"};
// The text names the function solve_reduced_system, so renaming that function means changing the
// text too.
inline constexpr MessageFormat kReducedDofOutside{"reduced_constrained_dof_outside",
                                                  "solve_reduced_system: constrained DOF outside the system"};
inline constexpr MessageFormat kRigidEliminationMismatch{
    "rigid_elimination_mismatch", "reduce_by_rigid_elimination: the system does not match the transformation"};
inline constexpr MessageFormat kConstraintModeMissing{"constraint_mode_missing",
                                                      "Dense path requires RigidElimination"};

}  // namespace zelk::linear::messages
