// The messages of kernels/: the invariants of the sparse and dense algebra
// (shapes, indices, the life cycle of a solver) and the failures of the
// libraries underneath. `{}` before a colon is the operation that found the
// fault. The mechanism: core/error.hpp.
#pragma once

#include "core/messages.hpp"

namespace zelk::kernels::messages {

// Shapes and indices.
inline constexpr MessageFormat kMalformedColumns{"malformed_compressed_columns",
                                                 "{}: malformed compressed-column matrix"};
// One text for two faults, broken storage and rows differing from columns; the operation's name is
// its sole argument, so the report doesn't say which fault it was.
inline constexpr MessageFormat kMalformedSquare{"malformed_square_matrix", "{}: malformed or non-square sparse matrix"};
// A 3 x 2 matrix must hold exactly 6 values; a shorter array would be read past its end.
inline constexpr MessageFormat kDenseDataLength{"dense_data_length",
                                                "{}: dense matrix data length is not rows x columns"};
inline constexpr MessageFormat kRowOutside{"row_index_outside", "{}: row index outside the matrix"};
// With more columns than rows the columns are necessarily linearly dependent, so they can't be
// made orthonormal or give a positive definite Gram matrix.
inline constexpr MessageFormat kMoreColumnsThanRows{"more_columns_than_rows", "{}: more columns than rows"};
// Arguments go index pair first, then the matrix's dimensions; swapping the pairs would still
// format, but mislead.
inline constexpr MessageFormat kDenseIndexOutside{"dense_index_outside", "DenseMatrix index ({}, {}) outside {} x {}"};
inline constexpr MessageFormat kCscBuildFailed{"csc_build_failed",
                                               "SparseAssembler: failed to build CSC matrix from triplets"};
// A X needs as many rows in X as A has columns. X's count is the first argument, A's the second.
inline constexpr MessageFormat kProductRows{"product_rows", "sparse_mul_dense: X has {} rows, A has {} columns"};
inline constexpr MessageFormat kSymmetricNotSquare{"symmetric_not_square", "symmetric_sparse_mul_dense: A is {} x {}"};
inline constexpr MessageFormat kSymmetricProductRows{"symmetric_product_rows",
                                                     "symmetric_sparse_mul_dense: A is {} x {}, X has {} rows"};
// A sparse product reads an entry of X for several rows of the result, so writing into X's own
// storage would feed finished results back in as input.
inline constexpr MessageFormat kProductOverwritesInput{"product_overwrites_input",
                                                       "symmetric_sparse_mul_dense: the product would overwrite X"};
// T^T A T exists where A is square and T has as many rows as A's order.
inline constexpr MessageFormat kCongruenceShapes{"congruence_shapes", "sparse_congruence: A is {} x {}, T has {} rows"};
// A^T X matches X's rows against A's rows, not its columns as in kProductRows; the two differ once
// A is rectangular.
inline constexpr MessageFormat kTransposeProductRows{"transpose_product_rows",
                                                     "sparse_transpose_mul_dense: X has {} rows, A has {}"};
inline constexpr MessageFormat kPenaltyLoadLength{
    "penalty_load_length", "apply_penalty_constraints_zero_rhs: right-hand side data length is not rows x columns"};
inline constexpr MessageFormat kPenaltyDofBeyondLoad{
    "penalty_dof_beyond_load", "apply_penalty_constraints_zero_rhs: DOF {} beyond the right-hand side"};
inline constexpr MessageFormat kRegularisedMalformed{"regularised_malformed",
                                                     "regularize_diagonal: malformed sparse matrix"};

// The solver's life cycle.
inline constexpr MessageFormat kCholmodStatus{"cholmod_status", "symbolic Cholesky analysis: CHOLMOD status {}"};
// Here the placeholder follows the colon: it takes the cause, not the operation's name.
inline constexpr MessageFormat kSymbolicAnalysisFailed{"symbolic_analysis_failed",
                                                       "Symbolic Cholesky analysis failed: {}"};
inline constexpr MessageFormat kSymbolicWithoutAnalysis{"symbolic_without_analysis",
                                                        "SymbolicCholesky without an analysis"};
inline constexpr MessageFormat kLuTakesNoAnalysis{"lu_takes_no_analysis", "SparseSolver: an LU solver takes no analysis"};
inline constexpr MessageFormat kNoAnalysisToStartFrom{"no_analysis_to_start_from",
                                                      "SparseSolver: no analysis to start from"};
inline constexpr MessageFormat kLuHasNoAnalysis{"lu_has_no_analysis",
                                                "SparseSolver::analyse: an LU solver has no analysis"};
// A solver built with CholeskyFallback::None may hold no factor after a matrix that isn't positive
// definite, and a deferred one has none yet, so `factorised()` is worth asking before a solve.
inline constexpr MessageFormat kNothingFactorised{"nothing_factorised", "SparseSolver::solve: nothing factorised"};
inline constexpr MessageFormat kSolveLoadLength{
    "solve_load_length", "SparseSolver::solve: right-hand side data length is not rows x columns"};
// Distinct from kSolveLoadLength: a 5 x 2 load with 10 values is consistent in itself, yet doesn't
// fit a matrix of 6 rows.
inline constexpr MessageFormat kSolveLoadRows{"solve_load_rows",
                                              "SparseSolver::solve: right-hand side has {} rows, matrix has {}"};
inline constexpr MessageFormat kNoCholeskyFactor{"no_cholesky_factor",
                                                 "SparseSolver::solve_in_panels: no Cholesky factor"};
inline constexpr MessageFormat kPanelWidthOutside{"panel_width_outside", "solve_supernodal: panel width outside 1 .. {}"};

// Iterations and dense eigenproblems.
inline constexpr MessageFormat kPreconditionerSize{"gmres_preconditioner_size",
                                                   "preconditioned_gmres: preconditioner of the wrong size"};
// Checked after each application of the operator in `preconditioned_gmres`, before the
// Gram-Schmidt loop, which updates as many entries as b has: with b of 4 entries and a result of
// 3, it would write past the end. A zero b returns before this check.
inline constexpr MessageFormat kOperatorSize{"gmres_operator_size", "preconditioned_gmres: operator of the wrong size"};
inline constexpr MessageFormat kDenseEigenOrders{"dense_eigen_orders",
                                                 "dense_symmetric_definite_eigen: matrices of different orders"};
inline constexpr MessageFormat kDenseEigenOrderTooLarge{"dense_eigen_order_too_large",
                                                        "dense_symmetric_definite_eigen: order too large"};
inline constexpr MessageFormat kDenseEigenWorkspace{"dense_eigen_workspace", "dsygvd workspace query failed ({})"};
// With eigenvectors, dsygvd needs 1 + 6n + 2n^2 doubles, 20601 for n = 100. The quadratic term
// soon outgrows a 32-bit count, hence a range check on the answer.
inline constexpr MessageFormat kDenseEigenWorkspaceRange{
    "dense_eigen_workspace_range", "dsygvd workspace query out of range: {} entries for order {}"};
inline constexpr MessageFormat kDenseEigenArgument{"dense_eigen_argument", "dsygvd: argument {} is invalid"};
// dsygvd returns a positive status up to the order for this failure; a status above the order
// means the second matrix isn't positive definite, which this text doesn't describe.
inline constexpr MessageFormat kDenseEigenNotConverged{
    "dense_eigen_not_converged",
    "Eigen solve: the dense symmetric eigen solver did not converge ({} intermediate eigenvalues)."};

// Sparse eigenproblems: the pencil (K, B) on the free DOFs, its iterations
// and the block they work on.
inline constexpr MessageFormat kEigenEmptySystem{"eigen_empty_system", "Eigen solve: empty system (no DOFs)."};
// Of the two cases NothingToMove covers, this is the one with no free DOF left; kEigenZeroB words
// the other.
inline constexpr MessageFormat kEigenAllConstrained{"eigen_all_constrained", "Eigen solve: every DOF is constrained."};
inline constexpr MessageFormat kEigenZeroB{
    "eigen_zero_b",
    "Eigen solve: the B matrix (mass or geometric stiffness) is zero on all free DOFs \u2014 nothing to vibrate / "
    "buckle."};
// sigma is 1e-6 trace(K) / trace(B): traces of 2e9 and 4e3 give 0.5. A zero trace of B leaves it
// undefined, and a zero trace of K makes it 0, which shifts nothing.
inline constexpr MessageFormat kEigenNoShift{
    "eigen_no_shift",
    "Eigen solve: the stiffness matrix is not positive-definite on the free DOFs and a spectral shift could not be "
    "formed. Is the structure adequately supported (no rigid-body mechanism)?"};
// A direction with neither stiffness nor mass stays at zero in K + sigma B whatever sigma is, so
// the shift can't cure it.
inline constexpr MessageFormat kEigenShiftNotDefinite{
    "eigen_shift_not_definite",
    "Eigen solve: the stiffness matrix is not positive-definite on the free DOFs even after a spectral shift \u2014 "
    "check for a genuine mechanism or a zero-stiffness DOF."};
// Directions that B maps to zero vanish when the block is multiplied by B, so too few independent
// columns may remain.
inline constexpr MessageFormat kEigenCollapsed{
    "eigen_subspace_collapsed",
    "Eigen solve: the iterated subspace collapsed (B has no excitable modes on the free DOFs)."};
// A projection of a positive definite matrix onto independent columns is itself positive definite,
// so losing that points to nearly dependent columns or rounding.
inline constexpr MessageFormat kEigenReducedNotDefinite{"eigen_reduced_not_definite",
                                                        "Eigen solve: reduced K* lost positive-definiteness."};
inline constexpr MessageFormat kEigenTriangularSingular{"eigen_triangular_singular",
                                                        "Eigen solve: triangular solve failed (L singular)."};
// The modes, the free DOFs, the block's columns, its megabytes and those
// the process may use.
inline constexpr MessageFormat kEigenBlockTooLarge{
    "eigen_block_too_large",
    "Eigen solve: the iteration block for {} modes ({} free DOFs x {} columns, {} MB with its working copies) does "
    "not fit in the {} MB of memory this process may use; ask for fewer modes."};
// Invariants of the iterations.
inline constexpr MessageFormat kEigenNoPairsWanted{"eigen_no_pairs_wanted", "{}: no pairs wanted or no DOFs"};
inline constexpr MessageFormat kKrylovPastItsEnd{"krylov_past_its_end", "BlockKrylov: advanced past its end"};
inline constexpr MessageFormat kKrylovRefusedPairs{"krylov_refused_pairs",
                                                   "BlockKrylov: no pairs where the iteration was refused"};
// A Cholesky factor is required because an LU factor gives no S = L L^T to split the pencil with.
inline constexpr MessageFormat kPencilNotCholesky{"pencil_not_cholesky",
                                                  "SparseShiftedPencil: S is not factorised by Cholesky"};
// The block's height is the number of free DOFs: guesses for 10 DOFs with 4 constrained must be
// cut to 6 rows first.
inline constexpr MessageFormat kStartGuessesHeight{"eigen_start_guesses_height",
                                                   "eigen_start_block: the guesses are not of the block's height"};
// Raised as InternalError: B's order and the guesses' rows must both equal the DOF count K was
// restricted from, constrained DOFs included.
inline constexpr MessageFormat kEigenInputsDoNotFit{
    "eigen_inputs_do_not_fit", "EigenSolve: B or the start vectors do not fit the stiffness on the free DOFs"};

}  // namespace zelk::kernels::messages
