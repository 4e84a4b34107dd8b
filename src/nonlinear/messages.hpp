// The messages of nonlinear/: the refusals of second-order solves (their
// entries, the predictor, the load steps that give up, the last solves) and
// the invariants of the tangent, its factor and the vectors of the solve.
// `{}` before a colon is the operation that found the fault. The mechanism:
// core/error.hpp.
#pragma once

#include "core/messages.hpp"
#include "linear/messages.hpp"

namespace zelk::nonlinear::messages {

using linear::messages::kCombinationNotFound;
using linear::messages::kLoadCaseNotFound;

// Entries.
inline constexpr MessageFormat kPlatesRefused{"second_order_plates",
                                              "Second-order plate analysis is not implemented yet."};

// The first-order predictor.
// The iteration limit.
inline constexpr MessageFormat kPredictorNotConverged{"predictor_not_converged",
                                                      "First-order predictor did not converge within {} iterations"};
inline constexpr MessageFormat kPredictorReducedSingular{"predictor_reduced_singular",
                                                         "Reduced stiffness matrix is singular in predictor."};
inline constexpr MessageFormat kPredictorMechanism{
    "predictor_mechanism",
    "Singular stiffness operator in the first-order predictor \u2014 the model has unconstrained DOFs or a mechanism "
    "(e.g. torsion free along a collinear member chain). Check support conditions and member releases."};
inline constexpr MessageFormat kPredictorFinalisationSingular{"predictor_finalisation_singular",
                                                              "Predictor finalization solve failed (singular)."};
inline constexpr MessageFormat kPredictorFinalisationMechanism{
    "predictor_finalisation_mechanism",
    "Singular stiffness operator in the predictor finalization \u2014 the model has unconstrained DOFs or a "
    "mechanism (e.g. torsion free along a collinear member chain). Check support conditions and member releases."};

// The solve.
inline constexpr MessageFormat kRigidLinksSingular{
    "rigid_links_singular", "S\u1d40S is singular; check rigid MPC topology (cycles/duplicates)."};
// The mechanism's text (linear::no_unique_equilibrium_text).
inline constexpr MessageFormat kNoUniqueEquilibrium{"second_order_no_unique_equilibrium", "Second-order: {}"};
// Told with the code of the failure it explains: the cables as drawn and
// that failure as a clause.
inline constexpr MessageFormat kSlackCables{
    "second_order_slack_cables",
    "Second-order: no equilibrium was found for cable member(s) {}, slack as drawn (longer at rest than the distance "
    "of their ends, straight between them): a slack cable has no stiffness across its chord, and the solve found no "
    "way from there to its hanging shape ({}). Draw the cables near the shape they hang in, or give them a pretension "
    "that makes them taut."};

// Load steps at their finest that still fail.
inline constexpr MessageFormat kTangentSingularAtFinest{
    "second_order_tangent_singular", "Second-order: tangent singular even after LM damping + max substepping"};
inline constexpr MessageFormat kNoDescentAtFinest{
    "second_order_no_descent", "Second-order: non-descent at \u03b1min; flip-left failed; max substepping reached"};
// The step, the substeps, max_iterations, the multiplier, the steps of the
// grid and the label of the connector that did not settle.
inline constexpr MessageFormat kNewtonLimitAtFinest{
    "second_order_newton_limit",
    "Second-order: step {}/{} did not converge within max_iterations = {} Newton iterations, and the substeps are at "
    "their finest ({} \u00d7 {}: no further refinement).{}"};
// The step, the substeps, the directions without progress, the multiplier,
// the steps of the grid and the label as above.
inline constexpr MessageFormat kStalledAtFinest{
    "second_order_stalled",
    "Second-order: step {}/{} did not converge: its residual had not halved in {} Newton iterations, and the "
    "substeps are at their finest ({} \u00d7 {}: no further refinement).{}"};
// The step and the substeps.
inline constexpr MessageFormat kActiveSetAtFinest{
    "second_order_active_set_limit",
    "Second-order: step {}/{} active-set outer loop did not converge; max substepping reached"};

// The last solve without the members slack at the solution.
inline constexpr MessageFormat kFinalSparseSingular{"final_sparse_singular",
                                                    "Stiffness singular in finalization (sparse path)."};
inline constexpr MessageFormat kFinalReducedSingular{"final_reduced_singular",
                                                     "Reduced stiffness singular in finalization."};

// Invariants.
inline constexpr MessageFormat kUnknownRefinementCause{"unknown_refinement_cause",
                                                       "final_refinement_message: unknown cause"};
inline constexpr MessageFormat kCorrectionMissingInputs{"corotational_correction_missing_inputs",
                                                        "corotational_correction: missing inputs"};
inline constexpr MessageFormat kLineSearchMissingInputs{"line_search_missing_inputs",
                                                        "line_search: no residual measure or internal forces"};
inline constexpr MessageFormat kTangentOfAnotherPattern{"tangent_of_another_pattern",
                                                        "{}: a matrix of another pattern"};
inline constexpr MessageFormat kColumnOutsidePattern{"column_outside_pattern",
                                                     "TangentPattern: column outside the pattern"};
inline constexpr MessageFormat kEntryOutsidePattern{"entry_outside_pattern",
                                                    "TangentPattern: entry outside the pattern"};
inline constexpr MessageFormat kPatternOfAnotherSize{"pattern_of_another_size",
                                                     "TangentPattern: matrix of another size"};
inline constexpr MessageFormat kNothingFactorised{"pattern_nothing_factorised",
                                                  "PatternSolver::solve: nothing factorised"};
inline constexpr MessageFormat kNoValidFactor{"no_valid_factor", "{}: no valid factor"};
inline constexpr MessageFormat kFactorGaveNoSolution{"factor_gave_no_solution",
                                                     "{}: the stored factor gave no solution"};
inline constexpr MessageFormat kStepPointLengths{"step_point_lengths",
                                                 "step_point: point and direction differ in length"};
inline constexpr MessageFormat kIncrementLengths{"relative_increment_lengths",
                                                 "relative_increment: vectors differ in length"};
// The two lengths.
inline constexpr MessageFormat kVectorLengths{"vector_lengths", "{}: vectors of {} and {} entries"};
inline constexpr MessageFormat kChordLoadSize{"chord_load_size", "ChordLoad: member loads do not fit the load vector"};

}  // namespace zelk::nonlinear::messages
