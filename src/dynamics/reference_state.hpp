// What the eigen analyses stand on besides the mass: the model they solve
// (with rigid members as very stiff members), the static state that a
// reference load produces, and the stiffness of a modal problem with or
// without the preload of such a state.
//
// Every eigen analysis starts from a clean state: nothing a static solve
// left behind (lifted one-way supports, hinge curve states) enters it.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "document/loads.hpp"
#include "document/result_set.hpp"
#include "elements/dof_layout.hpp"
#include "kernels/eigen_solver.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"

namespace zelk::dynamics {

// None when the model has no rigid link (every Rigid member, if any, already
// stands in as a very stiff member); else the model again with `rigid_strategy`
// RigidMember, which the eigen analysis runs on instead: the elimination of
// rigid links as constraints has no eigen counterpart.
std::unique_ptr<model::PreparedModel> rigid_as_stiff_members_copy(const model::PreparedModel& prepared);

// The warning that an analysis ran on that copy, "eigen_rigid_links_as_members".
document::SolverMessage eigen_rigid_links_warning();

// The state a reference load produces (first order, tension/compression-only
// members switched, support and hinge curves at the secants of the forces
// they carry there) and the stiffness there, without geometric stiffness.
// Curves that do not settle within `max_iterations` passes leave the last
// pass's state with the warning `buckling_spring_secant_not_converged`.
struct LinearizedReference {
    kernels::CscMatrix stiffness;
    model::SolveState state;  // displacement in state.trial.displacement
    std::vector<document::SolverMessage> warnings;
    // `stiffness` on the DOFs the state leaves free, with the Cholesky factor
    // that solved the reference load, where the state is one linear solve
    // (no tension/compression-only member, no support or hinge curve, K
    // positive definite on the free DOFs): the eigen solves of the same K
    // share it. Null otherwise.
    std::shared_ptr<const kernels::FreeDofStiffness> free_stiffness;
};

// A reference state that is one linear solve, by node: what the same
// reference's state on the model with members divided since starts from.
struct ReferenceByNode {
    elements::NodeNumbering nodes;
    std::vector<double> displacement;  // the seven DOFs of each node, in the numbering's order
};

// The displacement of a state of `prepared` by node.
ReferenceByNode reference_by_node(const model::PreparedModel& prepared, const model::SolveState& state);

// The normwise backward error, ||f - K u|| / (||K|| ||u|| + ||f||) on the free
// DOFs (maximum norms), up to which a state built from an undivided model's is
// taken as the divided model's own: round-off.
inline constexpr double kDividedStateBackwardError = 1e-12;

// Throws zelk::Error "LoadCase {} not found." / "LoadCombination {} not
// found." for a reference that names nothing, and the messages of the load
// vector, the static solve and the assembly.
// `undivided`, when given, is the state of the same reference on this model
// before members were divided. Where the state is one linear solve, the
// nodes both models have keep its displacement and the nodes inside divided
// members are solved on their own (a small system); where the whole model's
// residual then is round-off (kDividedStateBackwardError: dividing an exact
// element with exact fixed-end forces moves none of its end nodes), that is
// the state, and K on the free DOFs is left unfactorised
// (`kernels::restrict_free_stiffness`). Elsewhere the state is solved as
// without it.
LinearizedReference solve_reference_state(const model::PreparedModel& prepared,
                                          const document::LoadReference& reference,
                                          const ReferenceByNode* undivided = nullptr);

struct PreloadStiffness {
    kernels::CscMatrix stiffness;
    std::vector<document::SolverMessage> warnings;
    model::SolveState state;
    // The stiffness holds the geometric stiffness of the reference state.
    bool geometric_preload = false;
    // With it: the compression (N < 0) of every member at the reference
    // state, in model order; 0 for the others.
    std::vector<double> preload_forces;
};

// Throws zelk::Error "LoadCase {} not found." / "LoadCombination {} not
// found." where `reference` names nothing.
void check_load_reference(const model::PreparedModel& prepared, const document::LoadReference& reference);

// The refusals of `modal_preload_stiffness` that no solve is needed for: a
// reference that names nothing, and a geometric stiffness without one.
void check_preload_reference(const model::PreparedModel& prepared,
                             const std::optional<document::LoadReference>& reference,
                             bool include_geometric_stiffness, std::string_view label);

// The K of a modal problem: the elastic stiffness with every unilateral
// member engaged, or the stiffness of the reference state, plus its
// geometric stiffness when asked. `label` names the analysis in the
// refusal of a geometric stiffness without a reference.
PreloadStiffness modal_preload_stiffness(const model::PreparedModel& prepared,
                                         const std::optional<document::LoadReference>& reference,
                                         bool include_geometric_stiffness, std::string_view label);

}  // namespace zelk::dynamics
