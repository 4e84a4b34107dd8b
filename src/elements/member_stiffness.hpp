// The linear elastic stiffness of one member, by member kind, and the axial
// quantities derived from it.
//
//   Normal                member_local_stiffness: beam with shear deformation
//                         (when the section gives shear areas), torsion,
//                         exact non-uniform torsion with warping (when it
//                         gives i_w: warping_torsion.hpp), shear-centre coupling
//                         and principal axes; releases, offsets and the turn
//                         to global axes follow (releases.hpp)
//   Truss, Tension,       truss_element_stiffness plus
//   Compression           truss_hinge_ground_springs
//   Rigid                 rigid_member_local_stiffness (a very stiff beam)
//                         when rigid members are solved as members
//
// L is always the distance between the member's end points, offsets
// included. Warping DOFs of a section without warping stiffness, and the idle
// DOFs of a truss, get 1e-10 EA/L on the diagonal so that they stay regular.
#pragma once

#include <optional>

#include "document/model.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"
#include "elements/releases.hpp"

namespace zelk::elements {

// The environment variable that sets how many times stiffer than the member
// it is measured against a rigid stand-in is; read at every use.
inline constexpr const char* kRigidScaleTargetVariable = "ZELK_RIGID_SCALE_TARGET";
inline constexpr double kDefaultRigidScaleTarget = 1e5;
// A rigid stand-in's beam is scaled up by at least 1 and at most this.
inline constexpr double kRigidLargestScale = 1e8;
// Without a member to measure it against: this many times the stiffest
// material of the model (or this modulus where the model gives none).
inline constexpr double kRigidMaterialScale = 1e4;
inline constexpr double kRigidFallbackModulus = 2.1e15;

// The 14 x 14 local elastic stiffness of a beam, in member local axes. None
// when the section or its material is not in the maps. A member without a
// section id is an InternalError.
std::optional<Matrix14> member_local_stiffness(const document::Member& member, const NodeMap& nodes,
                                               const MaterialMap& materials, const SectionMap& sections);

// What a disengaged tension-only or compression-only member keeps of its
// stiffness (and of its internal forces): enough to keep its nodes regular,
// nothing a structure can stand on.
inline constexpr double kDisengagedStiffnessFactor = 1e-10;
// The share of its stiffness a disengaged member keeps: the factor of a
// member as drawn, less for a piece of one by its share of the length, so
// that a short piece of a cut bar keeps no more than the whole bar would
// (a piece a billionth of the bar long would otherwise hold a tenth of what
// the bar carries).
inline double disengaged_stiffness_factor(const document::Member& member) {
    return kDisengagedStiffnessFactor * member.drawn_share;
}

// What a bar keeps on the DOFs it does not stiffen, of its EA / L.
inline constexpr double kBarTraceFactor = 1e-10;

// EA/L on the axial DOFs, 1e-10 EA/L on the other twelve diagonal entries
// (of the bar as drawn: a piece of a cut bar by its share of the length).
// None when the section or material is missing or L^2 is exactly 0.
std::optional<Matrix14> truss_local_stiffness(const document::Member& member, const NodeMap& nodes,
                                              const MaterialMap& materials, const SectionMap& sections);

// The truss stiffness in global axes (T^T k T).
std::optional<Matrix14> truss_element_stiffness(const document::Member& member, const NodeMap& nodes,
                                                const MaterialMap& materials, const SectionMap& sections);

// The ratio of the series stiffness of EA/L (k) and the axial end springs
// to EA/L: 0 when an end is released (a spring without positive stiffness
// counts as released), 1 when k itself is not a positive finite number.
double axial_series_factor(double k, const ReleaseState& start, const ReleaseState& end);

// The axial force of the member at the element displacements u (global
// axes), positive in tension: EA/L times the elongation along the member
// axis, with axial end springs in series (an axially released end carries
// nothing), plus the pretension of Tension and Compression members. The axis
// is that of the deformed end positions when `deformed` is set; L stays the
// undeformed length. Callers pass Fixed axial states for every kind but
// Normal. A missing section id, section or material is an InternalError.
double member_axial_force(const document::Member& member, const NodeMap& nodes, const Vector14& u,
                          const MaterialMap& materials, const SectionMap& sections, bool deformed,
                          const ReleaseState& start_axial = ReleaseState::fixed(),
                          const ReleaseState& end_axial = ReleaseState::fixed());
// The axial force at rest is linear in u: its row, one unit displacement
// at a time less the force at u = 0, each as `member_axial_force` forms it
// (undeformed axis, fixed ends), with the model's records read once.
Vector14 member_axial_force_row(const document::Member& member, const NodeMap& nodes, const MaterialMap& materials,
                                const SectionMap& sections);

// x times EA/L in series with the member's axial end springs (the vx states
// of `releases` for a Normal member, Fixed ends otherwise); 0 when the member
// has no section or its section or material is missing.
double effective_axial_stiffness(const document::Member& member, const AssemblyContext& context, double x,
                                 const MemberEndReleases& releases);

// The stiffness of a member's end, held at the other, with I = max(i_y, i_z)
// and L node to node (no offsets): against a translation the larger of E A /
// L and 12 E I / L³, against a turn 4 E I / L. None when a node, the section
// or the material is missing or L² <= 0.
struct MemberEndStiffness {
    double translation = 0.0;
    double rotation = 0.0;
};
std::optional<MemberEndStiffness> member_end_stiffness(const AssemblyContext& context, const document::Member& member);

// `ZELK_RIGID_SCALE_TARGET` when it holds a positive finite number (the whole
// text), else 1e5.
double rigid_scale_target();

struct RigidStiffElement {
    document::Member stiff_member;  // the member with the section chosen for it
    Matrix14 stiff_local;           // its scaled local stiffness
};

// A Rigid member as a beam many times stiffer than its surroundings: the
// uniform beam (both second moments the larger of the section's, J their
// sum) of its own section, else of the section of the member stiffest
// against a turn among those it is measured against (`rigid_reference`: the
// members meeting its rigid group, else the model's), else of the model's
// section of the smallest id; scaled (within 1 and kRigidLargestScale) so
// that against a translation (min(E A / L, 12 E I / L³)) and against a turn
// (min(4 E I / L, G J / L)) of an end it is at least the scale target times
// the stiffest of those members (`RigidReference`). Nothing in it depends on
// the order of the lists. Without a member to measure against, the scale is
// kRigidMaterialScale times the stiffest material over the beam's own.
// Throws zelk::Error when the model has no section to borrow or the beam
// cannot be built.
RigidStiffElement rigid_member_stiff_element(const document::Model& model, const document::Member& member,
                                             const AssemblyContext& context);

// `rigid_member_stiff_element` with the member's releases, offsets and turn
// to global axes applied (member_stiffness_elastic_releases).
Matrix14 rigid_member_local_stiffness(const document::Model& model, const document::Member& member,
                                      const AssemblyContext& context);

// The axial force of a Rigid stand-in, N = a . u_e (tension positive), is
// the force its stiff beam puts on its end along the chord between its end
// points; `k` is that beam in global axes at its nodes
// (`rigid_member_local_stiffness`), and this is the row a.
Vector14 rigid_stand_in_axial_row(const document::Member& member, const NodeMap& nodes, const Matrix14& k);

struct LocalStiffnessByKind {
    std::optional<Matrix14> matrix;  // member local axes
    bool beam = false;               // true for beam and rigid matrices, false for axial-only ones
};

// Rigid: the stiff element; Truss, Tension, Compression: the truss matrix;
// Normal and Cable: the beam. Rigid-member messages pass on as zelk::Error.
LocalStiffnessByKind member_local_stiffness_by_kind(const document::Model& model, const document::Member& member,
                                                    const AssemblyContext& context);

// The translational hinge springs of an axial-only member (Truss, Tension,
// Compression) taken to ground along the member's local axes, in global
// axes; none for other kinds and when no end carries a spring.
std::optional<Matrix14> truss_hinge_ground_springs(const document::Member& member, const AssemblyContext& context);

}  // namespace zelk::elements
