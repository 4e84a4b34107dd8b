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
inline constexpr MessageFormat kMalformedSquare{"malformed_square_matrix", "{}: malformed or non-square sparse matrix"};
inline constexpr MessageFormat kDenseDataLength{"dense_data_length",
                                                "{}: dense matrix data length is not rows x columns"};
inline constexpr MessageFormat kRowOutside{"row_index_outside", "{}: row index outside the matrix"};
inline constexpr MessageFormat kMoreColumnsThanRows{"more_columns_than_rows", "{}: more columns than rows"};
inline constexpr MessageFormat kDenseIndexOutside{"dense_index_outside", "DenseMatrix index ({}, {}) outside {} x {}"};
inline constexpr MessageFormat kCscBuildFailed{"csc_build_failed",
                                               "SparseAssembler: failed to build CSC matrix from triplets"};
inline constexpr MessageFormat kProductRows{"product_rows", "sparse_mul_dense: X has {} rows, A has {} columns"};
inline constexpr MessageFormat kSymmetricNotSquare{"symmetric_not_square", "symmetric_sparse_mul_dense: A is {} x {}"};
inline constexpr MessageFormat kSymmetricProductRows{"symmetric_product_rows",
                                                     "symmetric_sparse_mul_dense: A is {} x {}, X has {} rows"};
inline constexpr MessageFormat kProductOverwritesInput{"product_overwrites_input",
                                                       "symmetric_sparse_mul_dense: the product would overwrite X"};
inline constexpr MessageFormat kCongruenceShapes{"congruence_shapes", "sparse_congruence: A is {} x {}, T has {} rows"};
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
inline constexpr MessageFormat kSymbolicAnalysisFailed{"symbolic_analysis_failed",
                                                       "Symbolic Cholesky analysis failed: {}"};
inline constexpr MessageFormat kSymbolicWithoutAnalysis{"symbolic_without_analysis",
                                                        "SymbolicCholesky without an analysis"};
inline constexpr MessageFormat kLuTakesNoAnalysis{"lu_takes_no_analysis", "SparseSolver: an LU solver takes no analysis"};
inline constexpr MessageFormat kNoAnalysisToStartFrom{"no_analysis_to_start_from",
                                                      "SparseSolver: no analysis to start from"};
inline constexpr MessageFormat kLuHasNoAnalysis{"lu_has_no_analysis",
                                                "SparseSolver::analyse: an LU solver has no analysis"};
inline constexpr MessageFormat kNothingFactorised{"nothing_factorised", "SparseSolver::solve: nothing factorised"};
inline constexpr MessageFormat kSolveLoadLength{
    "solve_load_length", "SparseSolver::solve: right-hand side data length is not rows x columns"};
inline constexpr MessageFormat kSolveLoadRows{"solve_load_rows",
                                              "SparseSolver::solve: right-hand side has {} rows, matrix has {}"};
inline constexpr MessageFormat kNoCholeskyFactor{"no_cholesky_factor",
                                                 "SparseSolver::solve_in_panels: no Cholesky factor"};
inline constexpr MessageFormat kPanelWidthOutside{"panel_width_outside", "solve_supernodal: panel width outside 1 .. {}"};

// Iterations and dense eigenproblems.
inline constexpr MessageFormat kPreconditionerSize{"gmres_preconditioner_size",
                                                   "preconditioned_gmres: preconditioner of the wrong size"};
inline constexpr MessageFormat kOperatorSize{"gmres_operator_size", "preconditioned_gmres: operator of the wrong size"};
inline constexpr MessageFormat kDenseEigenOrders{"dense_eigen_orders",
                                                 "dense_symmetric_definite_eigen: matrices of different orders"};
inline constexpr MessageFormat kDenseEigenOrderTooLarge{"dense_eigen_order_too_large",
                                                        "dense_symmetric_definite_eigen: order too large"};
inline constexpr MessageFormat kDenseEigenWorkspace{"dense_eigen_workspace", "dsygvd workspace query failed ({})"};
inline constexpr MessageFormat kDenseEigenArgument{"dense_eigen_argument", "dsygvd: argument {} is invalid"};
inline constexpr MessageFormat kDenseEigenNotConverged{
    "dense_eigen_not_converged",
    "Eigen solve: the dense symmetric eigen solver did not converge ({} intermediate eigenvalues)."};

}  // namespace zelk::kernels::messages
