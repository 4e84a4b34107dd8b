// The messages of assembly/: references that the element records lack
// (nodes, sections), members whose stiffness cannot be formed, rigid
// groups that hold no unique tree, and the invariants of the support
// constraints and rigid links. The mechanism: core/error.hpp.
#pragma once

#include "core/messages.hpp"
#include "elements/messages.hpp"

namespace zelk::assembly::messages {

using elements::messages::kMemberStiffness;
using zelk::messages::kNoEntryForKey;

// The record maps.
inline constexpr MessageFormat kMissingNode{"missing_node", "{} {} references missing node ID {}."};

// Member stiffness and end forces.
inline constexpr MessageFormat kMemberWithoutSection{"member_without_section",
                                                     "Member {} (Normal) is missing a section id."};
// Takes the member, its kind and the name of the stiffness, in that order; the kind lands in the
// parentheses.
inline constexpr MessageFormat kMemberKindStiffness{"member_kind_stiffness",
                                                    "Member {} ({}) failed to build {} stiffness."};
// Covers the same condition as kMemberWithoutSection under a key of its own, so the two texts can
// change independently.
inline constexpr MessageFormat kEndForcesWithoutSection{"end_forces_member_without_section",
                                                        "member {} has no section"};
inline constexpr MessageFormat kEndForcesSectionMissing{"end_forces_section_missing", "section {} not found"};
inline constexpr MessageFormat kEndForcesMaterialMissing{"end_forces_material_missing", "material {} not found"};
// Thrown by the plate family before it copies the node ids into the fixed array of ElementNodes.
// The limit is spelled out in words here, so the text has to follow a change of
// ElementNodes::kMaxNodes.
inline constexpr MessageFormat kPlateOfManyNodes{"plate_of_many_nodes", "a plate element of more than four nodes"};
inline constexpr MessageFormat kPointActionInsideBar{"point_action_inside_bar",
                                                     "a point action inside member {}, which has no end moments"};

// Rigid groups and rigid links.
inline constexpr MessageFormat kRigidMemberNodeMissing{"rigid_member_node_missing",
                                                       "Node {} not found for rigid member {}"};
// Raised when the squared distance of the two ends is below 1e-24, so it also covers two different
// nodes at the same place.
inline constexpr MessageFormat kRigidMemberZeroLength{"rigid_member_zero_length", "Rigid member {} has zero length."};
// Names the node that the walk from the group's master reached a second time. Which node of the
// loop that is depends on the master and on the member ids.
inline constexpr MessageFormat kRigidCycle{"rigid_cycle", "Rigid cycle detected involving node {}."};
// Checked before the index is used to set a flag in an array with one entry per DOF of the layout.
inline constexpr MessageFormat kRigidUnstiffenedDofOutside{"rigid_unstiffened_dof_outside",
                                                           "rigid link: unstiffened DOF outside the DOF numbering"};
// Raised when the node's three translations do not all fit in the out-of-balance vector; its
// rotations are not read there.
inline constexpr MessageFormat kRigidNodeOutside{"rigid_node_outside", "rigid link: a node outside the DOF numbering"};
// Tensions are matched to the tree edges by position, so both lists must have the same length and
// order before either is indexed.
inline constexpr MessageFormat kRigidTensionPerLink{"rigid_tension_per_link",
                                                    "rigid link: a tension per link expected"};

// Supports on the reduced system.
inline constexpr MessageFormat kReducedMatrixNotSquare{
    "support_reduced_matrix_not_square",
    "support constraints: the reduced matrix is not a square compressed-column matrix"};
inline constexpr MessageFormat kReducedLoadMismatch{"support_reduced_load_mismatch",
                                                    "support constraints: the reduced load does not match the "
                                                    "reduced matrix"};
inline constexpr MessageFormat kReducedColumnOutside{"support_reduced_column_outside",
                                                     "support constraints: reduced column outside the matrix"};
inline constexpr MessageFormat kReducedRowOutside{"support_reduced_row_outside",
                                                  "support constraints: row index outside the reduced matrix"};
inline constexpr MessageFormat kSupportedDofOutside{"supported_dof_outside",
                                                    "support constraints: supported DOF outside the DOF numbering"};
inline constexpr MessageFormat kReducedMatrixMismatch{
    "support_reduced_matrix_mismatch", "support constraints: the reduced matrix does not match the transformation"};

}  // namespace zelk::assembly::messages
