// Supports on the reduced system K_r u_r = F_r of the rigid-link
// transformation (K_r = T^T K T, F_r = T^T F).
//
// Once rigid links are eliminated, a supported DOF is no longer an entry of
// the solution: at a slave node it is a combination of its master's reduced
// variables (its row of T). Each supported DOF is imposed by one of three
// methods:
//  - ExactRetained: the DOF is itself a reduced variable; that variable is
//    eliminated (zero row and column, unit diagonal, zero load).
//  - ExactOneHot: the DOF practically follows one reduced variable (the
//    squares of the other entries of its row sum to at most 5 % squared of
//    the largest entry's square); that variable is eliminated and the small
//    rest of the row ignored.
//  - Penalty: anything else gets a stiffness alpha along the unit direction
//    n of its row, K_r += alpha n n^T, alpha = 1000 x the largest |K_ii| at
//    that moment. The load stays as it is.
// Constraints are imposed one after another in ascending DOF order; each
// penalty takes its alpha from the diagonal as the constraints before it left
// it.
//
// The supported DOFs are exactly those a solve without rigid links holds
// fixed: every node with a known support, whatever reaches it, the one-way
// supports included unless they are lifted (`fixed_support_dofs`). DOFs that
// nothing stiffens are not supports; the transformation already holds them at
// zero, or keeps them on purpose where they drive a stiffened slave DOF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "assembly/context.hpp"
#include "assembly/rigid_transform.hpp"
#include "kernels/sparse.hpp"

namespace zelk::assembly {

enum class ConstraintMethod : std::uint8_t { ExactRetained, ExactOneHot, Penalty };

// "ExactRetained", "ExactOneHot", "Penalty".
std::string_view constraint_method_name(ConstraintMethod method);

// What the solver trace records of one constraint. Emitted for a Penalty on a
// translation and for an exact elimination of a rotation or of warping only.
struct ConstraintEvent {
    std::uint32_t node_id = 0;
    std::string_view dof;  // "UX", "UY", "UZ", "RX", "RY", "RZ"; "UNKNOWN" for warping
    bool retained_in_reduced = false;
    ConstraintMethod method = ConstraintMethod::Penalty;
    std::optional<double> penalty_alpha;     // Penalty only
    std::optional<std::uint64_t> pivot_index;  // exact eliminations: the reduced column
};

using ConstraintTrace = std::function<void(const ConstraintEvent&)>;

// The full DOFs that the supports hold in `state`: the support part of
// `fixed_support_dofs`, ascending.
std::vector<std::uint64_t> supported_full_dofs(const PreparedModel& prepared, const SolveState& state);

// One supported DOF as it is imposed on the reduced system.
struct ReducedConstraint {
    std::size_t dof = 0;  // the supported full DOF
    ConstraintMethod method = ConstraintMethod::Penalty;
    std::size_t column = 0;  // an exact elimination: the reduced variable held at zero
    // A penalty: its row of T on the reduced variables not eliminated
    // before it, (column, value) ascending.
    std::vector<std::pair<std::size_t, double>> direction;
};

// The constraints of every supported DOF, in the order imposed (ascending
// DOF), each by the method described above.
std::vector<ReducedConstraint> reduced_support_constraints(const PreparedModel& prepared, const SolveState& state,
                                                           const RigidMpcTransform& transform);

// Imposes every supported DOF on the reduced system in place.
// `k_r` is n_r x n_r and `transform` the one it was reduced with; only the
// first column of `f_r` is touched, and an `f_r` without columns is left
// alone (for callers that change the matrix only). `trace`, when given,
// receives the events listed above in order; `imposed`, when given, the
// constraints (`reduced_support_constraints`).
void apply_support_constraints(const PreparedModel& prepared, const SolveState& state,
                               const RigidMpcTransform& transform, kernels::CscMatrix& k_r, kernels::DenseMatrix& f_r,
                               const ConstraintTrace& trace = {},
                               std::vector<ReducedConstraint>* imposed = nullptr);

// A reduced vector of forces without what the constraints hold: zero at the
// eliminated variables, and without its part along the penalties'
// directions (taken on the variables not eliminated). That part is the
// supports' reaction, which no motion of the reduced variables balances:
// the out-of-balance that is left is what an equilibrium must bring to zero.
void remove_support_reactions(std::span<const ReducedConstraint> constraints, std::span<double> r);

// Adds alpha n n^T for the unit direction n of `direction` (its first n_r
// entries) and returns alpha; a zero direction adds nothing, and an empty K_r
// gives 1000.
double support_penalty(kernels::CscMatrix& k_r, std::span<const double> direction);

// Zero row and column c, unit diagonal, F_r(c, 0) = 0: reduced variable c
// comes out exactly zero.
void eliminate_reduced_dof(kernels::CscMatrix& k_r, kernels::DenseMatrix& f_r, std::size_t c);

}  // namespace zelk::assembly
