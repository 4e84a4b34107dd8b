// Member line loads as forces on the member's nodes.
//
// A `DistributedLoad` acts over the stretch [start_frac, end_frac] of the
// member with an intensity varying linearly from `magnitude` to
// `end_magnitude`, along `direction` (global axes, not normalised: the load
// per length is intensity x direction). Its consistent equivalent nodal
// loads are integrated exactly with the cubic beam shape functions; the
// member's end releases and hinge springs are condensed out and the result
// is carried through the rigid end offsets.
//
// Sign: a full-length uniform load w along -Y on a member along +X gives wL/2
// along -Y at both nodes, wL^2/12 about -Z at the start and about +Z at the
// end.
#pragma once

#include <cmath>
#include <optional>
#include <variant>

#include "document/analysis.hpp"
#include "document/loads.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"
#include "elements/releases.hpp"

namespace zelk::elements {

using document::kShortestGravity;

// A member shorter than this (m) has no axis for a load to act along: its
// loads give no end forces.
inline constexpr double kShortestLoadedMember = kShortestAxis;

// A loaded stretch of at most this fraction of its member is empty: its
// intensity slope would be meaningless and its resultant nil.
inline constexpr double kEmptyLoadStretch = 1e-12;

// Whether the stretch from `start_frac` to `end_frac` is empty. The load
// vector, the members' end forces and their results all ask this one
// question, so that the reactions and the member forces carry the loads
// the solve carried, and no others.
inline bool empty_load_stretch(double start_frac, double end_frac) {
    return std::abs(end_frac - start_frac) <= kEmptyLoadStretch;
}

// The unit direction self-weight acts along: `gravity_direction` made a unit
// vector, or the default -Y when it has no length (kShortestGravity or
// less). Members, plates and cables alike.
Vec3 gravity_down(const document::AnalysisOptions& options);

// What the load vector is condensed with.
struct LoadCondensation {
    Matrix14 transformation;   // member_transformation, u_local = transformation u_global
    Matrix14 local_stiffness;  // the local matrix to condense with
    MemberEndReleases releases;
    ReleaseFrames frames;
};

// The load's end forces in global axes at the member's nodes (forces at DOFs
// 0-2 and 7-9, moments at 3-5 and 10-12, warping 0), for the member axis
// `axis` (unit, global) and length `length`, over which the load acts per
// unit length. `chord`, where given, is the distance between the end points
// that the load's places and levers lie along instead (a member's current
// chord once it has stretched): the ends then take the same total load, and
// the moments it makes over that chord. Truss kinds, Tension,
// Compression and Cable members get no end moments and no condensation. None
// when the member is shorter than kShortestLoadedMember or the loaded stretch
// is empty (`empty_load_stretch`). A failed condensation is not reported:
// the load then acts as on a member without releases.
std::optional<Vector14> member_load_end_forces(const document::Member& member, const document::DistributedLoad& load,
                                               const Vec3& axis, double length, const LoadCondensation* condensation,
                                               std::optional<double> chord = std::nullopt);

// O^T f with O = member_offset_transform: end forces moved from the offset
// end points to the nodes; f itself for a member without offsets.
Vector14 offset_end_forces_to_nodes(const document::Member& member, const Vector14& f);

// How the element of a beam bends and twists between its ends: the shear
// flexibility of each principal plane, phi = 12 E I / (G A_s L^2) (0
// without a shear area: the plane bends as an Euler-Bernoulli beam), the
// angle from member axes to the principal axes, and for a section that
// warps mu = L sqrt(G J / E Iw) of its non-uniform torsion (none: St
// Venant's). A point action's end forces read it.
struct BendingShapes {
    double phi_1 = 0.0;  // bending about principal axis 1 (deflection along principal z)
    double phi_2 = 0.0;  // bending about principal axis 2 (deflection along principal y)
    double principal_angle = 0.0;
    std::optional<double> warping_mu;
};

// The shapes of an element `length` long with these rigidities (those of
// `member_principal_section`).
BendingShapes bending_shapes(const SectionRigidities& section, double length);

// The same for a member; Euler-Bernoulli shapes where its section or
// material is not found (a Rigid member without a section).
BendingShapes member_bending_shapes(const document::Member& member, const MaterialMap& materials,
                                    const SectionMap& sections, double length);

// The work-equivalent end forces (member axes, element DOF order) of a force
// and a moment (member axes) acting at `x_frac` of a beam `length` long and
// held at both ends: the element's own shapes at that point (cubic, or those
// of a shear-flexible beam; the twist's those of non-uniform torsion where
// the section warps), which make them the exact fixed-end forces. The axial
// force goes to the ends in the shares of their distances, and so does the
// torque of St Venant torsion.
Vector14 point_action_end_forces(const Vec3& force, const Vec3& moment, double x_frac, double length,
                                 const BendingShapes& shapes);

// The same in global axes at the member's nodes, for a force and a moment in
// global axes and the member's axes `rotation` (rows); its end releases
// condensed out (`condensation`, where given) and its offsets carried to the
// nodes, as a line load's. None for a member shorter than
// kShortestLoadedMember.
std::optional<Vector14> member_point_end_forces(const document::Member& member, const Vec3& force, const Vec3& moment,
                                                double x_frac, const Mat3& rotation, double length,
                                                const BendingShapes& shapes, const LoadCondensation* condensation);

// One load along a member: a line load, a point force or a point moment.
using MemberLoadRef = std::variant<const document::DistributedLoad*, const document::MemberPointLoad*,
                                   const document::MemberPointMoment*>;

// The end forces of any of them (global axes, at the nodes), for the
// member's axes `rotation` (rows; a line load reads the first alone): the
// line load's of `member_load_end_forces`, a point action's of
// `member_point_end_forces` (a Local direction read in those axes), placed
// along `chord` where given (see `member_load_end_forces`).
std::optional<Vector14> member_load_ref_end_forces(const document::Member& member, const MemberLoadRef& load,
                                                   const Mat3& rotation, double length, const BendingShapes& shapes,
                                                   const LoadCondensation* condensation,
                                                   std::optional<double> chord = std::nullopt);

}  // namespace zelk::elements
