// The motion of a point inside a member element from the forces along it.
//
// A member's axis deforms as its internal forces say: the axial strain
// -N / EA, the curvatures of its bending moments (about the section's
// principal axes) and the shear strains of its shear forces, and the twist
// of its torque over G J. Integrated from the start and fitted to the
// translations of both ends (and to the twists about the axis), they give
// the motion of any point of the axis, its rotation included: exact for a
// beam whose forces are polynomials between their breaks (first order, any
// loads along it), and as close as the quadrature for the curved moments of
// a beam-column. A released end's rotation needs no knowing: it follows from
// the forces. The twist of a section that warps is taken as St Venant's
// between the ends, and its warping as the ends' interpolated.
//
// The results report nodes inside elements (a node of a cut at a point load
// that the analysis did not solve as an element of its own): their motion
// is the element's there. A mode shape has no loads: the element's end
// forces of the shape (`member_interior_rows`) give it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>

#include <Eigen/Core>

#include "document/model_frame.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"

namespace zelk::elements {

// The forces of a member at a fraction of it: fx, fy, fz, mx, my, mz, bw in
// member axes, as the stations of a member's results (the resultant of
// everything on the member before the station, moments about it).
using MemberForcesAt = std::function<std::array<double, 7>(double x_frac)>;

// What a member's axis takes of its forces; a rigidity that is absent (or
// the member's, none at all) leaves its strain out.
struct AxisRigidities {
    std::optional<SectionRigidities> section;
    std::optional<double> torsion;  // G J
};

// The rigidities of `member` from its section and material; none for a
// member whose section or material is not found (a Rigid member without a
// section), or a Rigid member (whose axis does not deform).
AxisRigidities member_axis_rigidities(const document::Member& member, const MaterialMap& materials,
                                      const SectionMap& sections);

// The motion of the point `at` of the axis in member axes: translations,
// rotations and warping, laid out as a node's seven DOFs.
using PointMotion = Eigen::Matrix<double, 7, 1>;

// The motion at `at` of the axis of a member `length` long whose ends move
// by `ends` (member axes after the end offsets, a node's seven DOFs each:
// the translations, the twists and the warping are read) under the forces
// `forces` (none: no forces, a straight axis), integrated piecewise between
// `breaks` (fractions where the forces jump or change their law; 0 and 1
// need not be given).
PointMotion member_interior_motion(const MemberForcesAt& forces, std::span<const double> breaks,
                                   const AxisRigidities& rigidities, double length, const Vector14& ends, double at);

// From the point `at` of a member's axis to `node`: a node on the member's
// line as drawn lies off its axis by the end offsets, and turns with the
// axis as a rigid arm; zero for a node within 1e-6 m of the axis.
Vec3 axis_arm(const document::Member& member, const NodeMap& nodes, const document::Node& node, double at);

// The motion at `at` of a member that carries no load, in global axes at its
// point there, as rows over the member's 14 DOFs (global axes, its nodes):
// its end forces are its elastic stiffness (its releases condensed, at
// their initial stiffness) times its end motion. `arm` from the point of the
// axis to a point that moves with it as a rigid body adds its turn. None
// where the member's frame cannot be made.
std::optional<Eigen::Matrix<double, 7, 14>> member_interior_rows(const document::Member& member,
                                                                 const AssemblyContext& context, double at,
                                                                 const Vec3& arm);

}  // namespace zelk::elements
