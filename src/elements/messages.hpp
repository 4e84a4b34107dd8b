// The messages of elements/: input that reaches the element code unchecked
// (support curves, section axes, releases that leave a member loose) and the
// invariants it relies on. The mechanism: core/error.hpp.
#pragma once

#include "core/messages.hpp"

namespace zelk::elements::messages {

using zelk::messages::kIndexOutOfBounds;
using zelk::messages::kNoEntryForKey;
using zelk::messages::kOnMember;

// Members and their stiffness.
inline constexpr MessageFormat kMemberWithoutSectionId{
    "member_without_section_id", "Member {} ({}) missing section id required to compute axial force."};
// The member names a section id here, but nothing is found under it; the message before this one
// covers a member that names none. The member id comes first, then the section id.
inline constexpr MessageFormat kMemberSectionMissing{"member_section_missing",
                                                     "Missing section data: member_id={}, section_id={}"};
// The material is reached through the section, so the text gives the whole chain in that order:
// member, section, material.
inline constexpr MessageFormat kMemberMaterialMissing{
    "member_material_missing", "Missing material for section: member_id={}, section_id={}, material_id={}"};
// A rigid member can borrow a section from elsewhere in the model, so a single section anywhere is
// enough to keep this from applying.
inline constexpr MessageFormat kRigidMemberWithoutSection{
    "rigid_member_without_section",
    "RigidMember needs at least one section in the model or a section on rigid member {}."};
// For the case where a section was found but the beam could not be built from it, for example
// because the section's material is not in the map.
inline constexpr MessageFormat kRigidMemberStiffness{"rigid_member_stiffness",
                                                     "Rigid member {} failed to build local K."};
inline constexpr MessageFormat kMemberStiffness{"member_stiffness", "Member {} failed to build local stiffness."};
// The truss stiffness comes back empty for a missing section, a missing material or a squared
// length of exactly 0; the text covers all three alike.
inline constexpr MessageFormat kTrussStiffness{"truss_stiffness", "Member {} (Truss) failed."};
inline constexpr MessageFormat kContextWithoutLayout{"context_without_dof_layout",
                                                     "assembly context without a DOF layout"};

// The DOF layout and element DOF maps.
inline constexpr MessageFormat kNodeNotNumbered{"node_not_numbered", "node {} has no place in the DOF numbering"};
inline constexpr MessageFormat kRowDofNotListed{"element_row_dof_not_listed", "element DOF map: row DOF not listed"};

// Support conditions: "Support {id} {axis}" or "Support {id} {kind} {axis}".
inline constexpr MessageFormat kSupportCurveTooFewPoints{
    "support_curve_too_few_points", "Support {} {} StiffnessCurve must have at least 2 points (got {})."};
// Zero counts as non-positive. The arguments are support id, axis, point and stiffness; unlike the
// spring messages below, no kind stands before the axis.
inline constexpr MessageFormat kSupportCurveStiffnessNotPositive{
    "support_curve_stiffness_not_positive", "Support {} {} StiffnessCurve point {} has non-positive stiffness ({})."};
// The offending point goes first and the one it falls below second, as in "point 2 value=0.1 <
// point 1 value=0.3". The strict < reads true for a falling value, not for an equal one.
inline constexpr MessageFormat kSupportCurveNotAscending{
    "support_curve_not_ascending",
    "Support {} {} StiffnessCurve points must be sorted ascending (point {} value={} < point {} value={})."};
inline constexpr MessageFormat kSupportSpringNotPositive{"support_spring_not_positive",
                                                         "Support {} {} {} Spring stiffness must be positive."};
// Kept apart from the message above: there a stiffness is given but is zero or negative, here none
// is given at all.
inline constexpr MessageFormat kSupportSpringMissing{"support_spring_missing",
                                                     "Support {} {} {} is Spring but stiffness is missing."};

// Member frames and section axes.
inline constexpr MessageFormat kHostedNodeMissing{"hosted_node_missing",
                                                  "node {} inside member {}: no such node or member"};
inline constexpr MessageFormat kMemberFrameZeroLength{
    "member_frame_zero_length", "Start and end nodes are the same or too close to define a direction."};
inline constexpr MessageFormat kMemberFrameNoLocalZ{"member_frame_no_local_z", "Cannot define a valid local_z axis."};
inline constexpr MessageFormat kPrincipalAngleNotFinite{"principal_axis_angle_not_finite",
                                                        "principal_axis_angle = {} is not a finite number"};
// A NaN makes every ordered comparison false, so a test such as i_yz² ≥ i_y·i_z would not catch
// it; it needs a check of its own.
inline constexpr MessageFormat kProductMomentNotFinite{"i_yz_not_finite", "i_yz = {} is not a finite number"};
// The arguments are the given angle, the three moments, then the major and minor directions. With
// i_y = i_z = 4 and i_yz = 1 the axes lie at 45° and -45°, so an angle of 10° names neither. Half
// a turn more gives the same axis, hence the ± 180°.
inline constexpr MessageFormat kPrincipalAngleNamesNoAxis{
    "principal_axis_angle_names_no_axis",
    "principal_axis_angle = {}\u00b0 names neither principal axis of i_y = {}, i_z = {}, i_yz = {}: they lie at "
    "{}\u00b0 (major) and {}\u00b0 (minor), each \u00b1 180\u00b0"};
// About centroidal axes a real area has i_yz² < i_y·i_z. Principal values entered beside a product
// about turned axes can break this: 10 and 1 at 45° go with a product of size (10 - 1)/2 · sin 90°
// = 4.5, and 20.25 ≥ 10. The last argument is the product that would fit the angle.
inline constexpr MessageFormat kNotCentroidalAtAngle{
    "section_not_centroidal_at_angle",
    "i_yz\u00b2 \u2265 i_y\u00b7i_z, so i_y = {}, i_z = {}, i_yz = {} are not centroidal values; as principal "
    "values at principal_axis_angle = {}\u00b0 they would need i_yz \u2248 {}"};
// The same inequality with no angle given, so there is no expected i_yz to compare with or print.
inline constexpr MessageFormat kNotCentroidal{
    "section_not_centroidal",
    "i_yz\u00b2 \u2265 i_y\u00b7i_z, so i_y = {}, i_z = {}, i_yz = {} are not centroidal values, and without "
    "principal_axis_angle they cannot be read as principal values either"};
// The third argument is a reason in words, like the section texts above, which do not name their
// section themselves.
inline constexpr MessageFormat kSectionRefused{"section_refused",
                                               "section {} ('{}'): {}; validate_model refuses this section"};

// End releases, condensed out of a member's matrices.
inline constexpr MessageFormat kReleaseStiffnessSize{"release_stiffness_size",
                                                     "apply_end_releases_to_local_beam_k: matrix must be {}x{}"};
// Released DOFs are eliminated by solving with their own block k_rr. Torsion released at both ends
// gives GJ/L · [[1, -1], [-1, 1]], whose determinant is 0: the member spins freely. Both diagonal
// entries are still positive there, so read the list of releases along with the diagonal.
inline constexpr MessageFormat kReleaseStiffnessSingular{
    "release_stiffness_singular",
    "apply_end_releases_to_local_beam_k: interface block is singular (check release pattern). n_rel={}, rels=[{}], "
    "k_rr diag=[{}]"};
// Condensing a load vector needs the stiffness too, since the load on released DOFs is passed to
// the others through it.
inline constexpr MessageFormat kReleaseLoadStiffnessSize{"release_load_stiffness_size",
                                                         "apply_end_releases_to_local_beam_f: K must be {}x{}"};
inline constexpr MessageFormat kReleaseLoadRows{"release_load_rows",
                                                "apply_end_releases_to_local_beam_f: f must have {} rows"};
inline constexpr MessageFormat kReleaseLoadSingular{"release_load_singular",
                                                    "apply_end_releases_to_local_beam_f: interface block is singular"};
inline constexpr MessageFormat kReleaseMassSingular{"release_mass_singular",
                                                    "Mass matrix with end releases: interface block is singular"};
inline constexpr MessageFormat kReleaseSpringMomentsSingular{
    "release_spring_moments_singular", "Moments of the end springs: interface block is singular"};

}  // namespace zelk::elements::messages
