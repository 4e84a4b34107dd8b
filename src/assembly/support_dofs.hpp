// The global DOFs a solve holds at zero: those the nodal supports hold
// rigidly, and those that nothing stiffens.
//
// A DOF that no element reaches, no support restrains and no nodal load acts
// on would leave an empty row and column in the stiffness matrix: the
// rotations and warping of nodes that only trusses reach, the warping of
// nodes that only plates reach, the DOFs of node ids that nothing uses, the
// connector DOFs of scissor hinges left without stiffness. Holding them at
// zero keeps the system regular, and their displacements come out as zero. A
// DOF that carries a nodal load or moment is never held by this rule, so a
// load on a mechanism still meets the singularity instead of vanishing.
// The same holds for a node's shift or turn along a direction that is no
// global axis, which nothing stiffens (a member released at a pin about a
// skew axis): it is held through the global axes it has the largest part on
// (holding them takes nothing from the directions that are stiffened), where
// the node's own DOFs are all that its elements reach and no nodal load or
// moment acts on that group of its DOFs.
//
// Both operations are pure functions of the prepared model (and of the lifted
// one-way supports of a state) and may run concurrently on it.
// An index beyond the layout (a load on a node that does not exist, which
// validation refuses) is an InternalError ("Matrix index out of bounds.").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "assembly/context.hpp"
#include "elements/element_dofs.hpp"

namespace zelk::assembly {

// The DOFs that supports hold, strictly ascending: for each node whose
// support id is known, X .. RZ when the condition is absent, Fixed, or
// one-way without a `stiffness` and not lifted; warping only when its
// condition is present and Fixed, or one-way without a `stiffness` and not
// lifted in `state`.
std::vector<std::size_t> supported_dofs(const PreparedModel& prepared, const SolveState& state);

// Strictly ascending: for each node whose support id is known, X .. RZ when
// the condition is absent, Fixed, or one-way without a `stiffness` (of any
// value) and not lifted; warping only when its condition is present and
// Fixed, or one-way without a `stiffness` and not lifted. Joined with
// `unstiffened_dofs`.
std::vector<std::size_t> fixed_support_dofs(const PreparedModel& prepared, const SolveState& state);

// Ascending: every DOF below `total_dof_count` that no element stiffens
// (stiffness spread along the connector springs included), no support
// condition restrains or springs, and no nodal load or moment of any load
// case acts on; and the axes that hold a node's free skew motion.
std::vector<std::size_t> unstiffened_dofs(const PreparedModel& prepared);

// Sets the flag of every global DOF that element DOF `a` (0..13) reaches:
// index a of a Direct map; every DOF of a Transformed map whose coefficient
// for `a` is not exactly 0.0 (NaN counts).
void mark_element_dof(const elements::ElementDofMap& map, std::vector<bool>& flags, int a);

// Whether some support holds or springs at least one axis of a node: an
// axis a support leaves out is held, one with any condition but Free (or
// with a stiffness curve) restrains it. Without one the whole structure
// can move, whatever it carries.
bool some_support_restrains(const document::Model& model);

// The detail of a mechanism that no support holds (the words of
// `linear::no_unique_equilibrium_text`).
inline constexpr const char* kNoSupportDetail =
    "no support restrains the model: no node has a `nodal_support` that holds or springs any of its axes, so "
    "nothing holds the structure in place";

// The distinct node ids that members (start, then end, member by member) and
// plate elements reference, in first-seen order.
std::vector<std::uint32_t> connected_node_ids(const document::Model& model);

}  // namespace zelk::assembly
