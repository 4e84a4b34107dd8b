// Where plates turn in their own plane on a rotation of their own.
//
// A plate's membrane (plates/shell_triangle.hpp) carries a rotation about
// the normal at each corner, its drilling rotation: the plate's own in-plane
// rotation there. On a node where nothing but plates of one mid-surface
// meet, or a member lies in that mid-surface, that rotation is the node's
// rz. Where a member meets the mid-surface through an arm across it (a slab
// drawn with its `offset` above the beams at its nodes, a beam hung under a
// slab by its end offsets), the node's rz is the member's turn about the
// normal, which is not the slab's rotation: held to it, the slab could not
// shear along the beam where the beam hands it its compression (the shear
// lag of a composite section), and the section came out too stiff at every
// mesh. There the plates of that mid-surface turn on a DOF of their own at
// the node, shared by them and by nothing else, and the node's rz meets them
// only through the small drilling term (`plate_turn_link_stiffness`).
#pragma once

#include "document/model.hpp"
#include "elements/dof_layout.hpp"

namespace zelk::elements {

// Offsets and arms up to this size (metres) along a plate's normal count as
// none: the plate's mid-surface is its nodes' surface.
inline constexpr double kPlateArmTolerance = 1e-9;

// Adds to `layout` the plates' own turns of `model` (see the file comment):
// one DOF per node and mid-surface where a member that bends ends at the
// node with its end point off that mid-surface along its normal by more
// than kPlateArmTolerance, in plate list order and corner order; and
// `plate_turns` for every plate element. Plates whose corners are missing
// or collinear take none (they are refused when they are prepared).
void add_plate_turns(const document::Model& model, DofLayout& layout);

}  // namespace zelk::elements
