// One linear static system K u = F of the whole model, supports imposed, and
// the full displacement vector u.
//
// The caller has assembled K (support springs included) and F and chosen how
// supports and rigid members are imposed, once per solve (`ConstraintMode`):
//
//   rigid path        rigid members eliminated as linear multi-point
//                     constraints: the system is reduced through the
//                     rigid-link transformation T (K_r = T^T K T,
//                     F_r = T^T F), the supports are imposed on the reduced
//                     system, it is solved and u = T u_r
//   constrained path  otherwise: the supports are a list of global DOFs held
//                     at zero. With plate elements they are first eliminated
//                     exactly (rows and columns zeroed, so a held DOF comes
//                     out exactly 0); without plates, or when that system is
//                     singular, they are held by a penalty of
//                     1e10 x max(1, max |K_ii|), so a held DOF comes out near
//                     zero rather than exactly zero
//
// Every path ends with the same check that u is finite. K and F are never
// changed; everything works on copies. The reduced system is sparse like K: a
// matrix whose size grows with the model is never made dense.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/context.hpp"
#include "assembly/rigid_transform.hpp"
#include "kernels/sparse.hpp"
#include "linear/solve_trace.hpp"

namespace zelk::linear {

using kernels::CscMatrix;
using kernels::DenseMatrix;
using assembly::DofVector;

// How one solve imposes supports and rigid links; exactly one is present.
struct ConstraintMode {
    std::optional<assembly::RigidMpcTransform> rigid;
    std::optional<std::vector<std::size_t>> constrained;
};

// Whether the solve eliminates rigid links: some member is a rigid link
// (`is_rigid_link`: Rigid, without a hinge, under LinearMpc).
bool uses_rigid_elimination(const model::PreparedModel& prepared);

// The rigid-link transformation when `uses_rigid_elimination`, else the list
// of `fixed_support_dofs` in `state`. Throws their zelk::Error unchanged.
ConstraintMode build_constraint_mode(const model::PreparedModel& prepared, const model::SolveState& state);

// K_r = T^T K T and F_r = T^T F (copies when T is square: nothing is
// eliminated then).
struct ReducedSystem {
    CscMatrix k;
    DenseMatrix f;  // n_r x 1
};
ReducedSystem reduce_by_rigid_elimination(const CscMatrix& k, std::span<const double> f,
                                          const assembly::RigidMpcTransform& t);

// Whether a solve could factorise K only with its diagonal regularised (the
// penalised path's last resort, which a mechanism needs), and then the
// motion the regularisation had to hold (`regularised_motion`).
struct Regularisation {
    bool regularised = false;
    std::string motion;
};

// Throws zelk::Error with `singular_message` when the constrained path finds
// no solution, and messages::kNonFiniteSolution when the solution holds NaN or an
// infinity (on the rigid path a singular reduced system ends here too);
// either, for a model that no support restrains, followed by the detail
// that says so (`assembly::kNoSupportDetail`). `trace` receives the support
// constraints of the rigid path, which the state's lifted supports decide;
// `regularisation` (when given) what the solve needed of regularisation.
DofVector solve_reduced_system(const model::PreparedModel& prepared, const model::SolveState& state,
                               const CscMatrix& k, std::span<const double> f, const ConstraintMode& mode,
                               std::string_view singular_message, const SolveTrace& trace = {},
                               Regularisation* regularisation = nullptr);

// The motion a factorisation of the whole system that needed its diagonal
// regularised had to hold: the motion its stiffness leaves free, found by
// two steps of inverse iteration on `solver`'s factor from a fixed start
// that is zero at the `held` DOFs, each step solving for the regularisation
// shift times the last motion (`SparseSolver::regularisation`): a motion
// held by nothing answers that load by about itself, one held by the
// structure by some 1e-14 of itself, however stiff or soft its DOFs are
// beside the others'. Named where it is largest (`largest_motion_text`),
// with the sections whose warping leaves it no torsion stiffness in double
// precision (`lost_torsion_text`). Empty when the solver holds no LU or its
// solves fail.
std::string regularised_motion(const model::PreparedModel& prepared, const kernels::SparseSolver& solver,
                               std::span<const std::size_t> held);

// Whether every entry of u is a finite number; `check_finite_solution`
// throws messages::kNonFiniteSolution where one is not.
bool finite_solution(std::span<const double> u);
void check_finite_solution(std::span<const double> u);

}  // namespace zelk::linear
