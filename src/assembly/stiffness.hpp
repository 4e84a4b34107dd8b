// The global stiffness of a solve: the elastic stiffness of the members, the
// scissor-hinge connector springs and the plate elements; the geometric
// stiffness of the members at a displacement state; and the spring supports
// on the diagonal.
//
// Every matrix is square over the `total_dof_count` of the model's DOF layout
// and sparse; element matrices are built in parallel and scattered serially in
// member order, so the matrices do not depend on the number of threads. The
// state of the solve gives the active set, the hinge end forces and curve
// states, the displacement of the geometric stiffness, the lifted one-way
// supports and the values of the support curves.
// Supports that hold a DOF rigidly and rigid links are not part of any of
// them; the solves apply those afterwards (support_dofs.hpp).
//
// Operations that can fail throw zelk::Error with the message of the first
// failing member in list order (or spring, or plate element); no partial
// matrix is returned and the model is never changed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "assembly/context.hpp"
#include "assembly/element_family.hpp"
#include "elements/corotational.hpp"
#include "elements/element_dofs.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/member_frame.hpp"
#include "kernels/sparse.hpp"
#include "model/result_kind.hpp"

namespace zelk::assembly {

using elements::ActiveSet;
using elements::HingeCurveState;
using elements::MemberHingeEndForces;

// ---------------------------------------------------------------------------
// Elastic stiffness

// K_e: the elastic stiffness of the member family, then the connector springs
// of the layout, then the plate family (element_family.hpp), each family
// through `add_family_matrices`. Runs `check_node_references` first.
//
// A member's elastic matrix by its kind, on the undeformed geometry, at the
// trial values of the state (member_family.cpp):
//   Normal        the beam with its end releases and offsets; with hinge end
//                 forces, hinge curves linearised at them through the hinge
//                 curve states, else the releases at their initial stiffness
//   Truss,        the bar plus the ground springs of its hinges; a Tension or
//   Tension,      Compression member that the active set disengages enters
//   Compression   with 1e-10 of it (a member the set does not hold is engaged)
//   Rigid         a very stiff beam when rigid members are solved as members;
//                 none when they are eliminated as rigid links
//   Cable         the taut bar on the end translations, 1e-10 on the
//                 diagonal of rotations and warping
// Throws zelk::Error:
//   "Member {} (Normal) is missing a section id."
//   "Member {} failed to build local stiffness."
//   "Member {} (Truss|Tension|Compression) failed to build truss stiffness."
//   "Member {} (Cable) failed to build cable stiffness."
// and the messages of releases and rigid members unchanged. Plates: each
// prepared plate's matrix (the seven DOFs of each element node in the
// layout); their refusals come when the model is prepared.
kernels::CscMatrix assemble_elastic_stiffness(const PreparedModel& prepared, const SolveState& state);

// One member's elastic matrix in global axes, as the member family gives it
// (above; none for a rigid link), its section, material, hinges and nodes
// looked up in `context`: the prepared model's, or a copy with one record
// changed (assembly/term_range.hpp asks it so). Throws as above.
std::optional<elements::Matrix14> member_elastic_matrix(const PreparedModel& prepared, const AssemblyContext& context,
                                                        const SolveState& state, const document::Member& member);

// The entries that matrix is summed from, handed to `add` in the order it
// sums them (`for_each_family_entry`): a matrix of another pattern that
// holds its entries gets the same values entry by entry, without the
// triplets. Throws as `assemble_elastic_stiffness`.
void for_each_elastic_entry(const PreparedModel& prepared, const SolveState& state, const EntrySink& add);

// ---------------------------------------------------------------------------
// Geometric stiffness

// One member's geometric stiffness in global axes; `axial_force` is the N it
// was built from (tension positive), none for a cable, whose term comes from
// its catenary instead.
struct MemberGeometricStiffness {
    elements::ElementDofMap dofs;
    elements::Matrix14 matrix;
    std::optional<double> axial_force;
};

using MemberGeometricStiffnessList = std::vector<std::optional<MemberGeometricStiffness>>;

// max(0.5 axial_slack, 1e-6); 1e-6 when axial_slack is not a number. Axial
// forces of smaller magnitude count as zero.
double axial_force_threshold(const document::AnalysisOptions& options);

// The change of `member`'s axial force along it at the state
// (`SolveState::axial_force_changes`): 0 for a member of no other list than
// the prepared model's, or a state without them.
double member_axial_force_change(const PreparedModel& prepared, const SolveState& state,
                                 const document::Member& member);

// N_end - N_start of every member (model order) that the axial part of its
// distributed loads makes in the load case `reference` names (or each case of the
// combination it names, with its factor), times `factor`: minus their
// resultant along the member's axis from its start to its end (a point load
// inside it not among them: its element takes its mean axial force). Empty
// where no member has one.
std::vector<double> member_axial_force_changes(const PreparedModel& prepared, const document::LoadReference& reference,
                                               double factor = 1.0);

// One member's geometric stiffness at the trial displacement of the state
// (global DOFs), the member family's `geometric_stiffness`:
//   rigid link, disengaged Tension/Compression none
//   Cable                                      catenary tangent minus the taut
//                                              tangent that K_e holds
//   Normal, Truss, engaged Tension/Compression the geometric stiffness at the
//                                              member's axial force, released at
//                                              its hinges (none below the
//                                              threshold)
//   Rigid stand-in                             the string form at the axial
//                                              force of its stiff beam
// Truss kinds take the string form; Normal members the consistent form with
// the section's Wagner coefficient (and the change of their axial force along
// them, `SolveState::axial_force_changes`). Without `force_consistent` (a
// P-Delta solve) the forms are `elements::member_pdelta_geometric_stiffness`:
// nothing on the axial DOFs, and the string form under the Simplified
// formulation. The end offsets of
// Normal members and stand-ins add their arms' term
// (`member_geometric_in_global_axes`). Without `force_consistent` the
// `pdelta_suppress_axes` are zeroed (cables excepted).
// Releases are those of the trial hinge end forces and curve states; with no
// hinge end forces, neither actions nor curve states are used. Throws the
// elastic messages of the member for members without section data and the
// release messages unchanged.
std::optional<MemberGeometricStiffness> member_geometric_stiffness(const PreparedModel& prepared,
                                                                   const SolveState& state,
                                                                   const document::Member& member,
                                                                   bool force_consistent);

// `member_geometric_stiffness` of every member, in member order, computed in
// parallel.
MemberGeometricStiffnessList collect_member_geometric_stiffness(const PreparedModel& prepared,
                                                                const SolveState& state, bool force_consistent);

// K_g: the geometric stiffness of every family (`add_family_matrices`), the
// members' as `member_geometric_stiffness`. Connector springs, plates and
// supports contribute nothing.
kernels::CscMatrix assemble_geometric_stiffness(const PreparedModel& prepared, const SolveState& state,
                                       bool force_consistent);

// ---------------------------------------------------------------------------
// Support springs and the global stiffness

// (global DOF, stiffness) of every support condition that acts as a spring
// at the state: Spring conditions, stiffness curves (at the state's
// supported-node values), and one-way conditions with a stiffness whose DOF
// has not lifted. Nodes in list order
// (a repeated node id counts once, at its first node), slots X, Y, Z, RX, RY,
// RZ, warping. Nodes whose support id no record carries are skipped. Throws
// the first message of `support_condition_stiffness`:
//   "Support {} {} {} Spring stiffness must be positive."
//   "Support {} {} {} is Spring but stiffness is missing."
std::vector<kernels::DiagonalPair> support_springs(const PreparedModel& prepared, const SolveState& state);

// K = K_e (+ K_g at the trial displacement with `with_geometric`) + the
// support springs on the diagonal. An empty map of hinge end forces
// linearises no hinge curve. The geometric part takes no hinge end forces,
// the state's curve states and no `force_consistent`.
kernels::CscMatrix assemble_global_stiffness(const PreparedModel& prepared, const SolveState& state, bool with_geometric);

}  // namespace zelk::assembly
