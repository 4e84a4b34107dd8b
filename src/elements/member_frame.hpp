// The geometry every member computation starts from: the 14-DOF element
// types, the end positions of a member (end offsets included, undeformed and
// deformed), the rigid end-offset transformation, the local axis system with
// its 14 x 14 transformation, and the principal axes of a section.
//
// Element DOF order, the same in global and in member local axes: seven per
// end, start first,
//   0 ux, 1 uy, 2 uz, 3 rx, 4 ry, 5 rz, 6 warping   (start node)
//   7 ux, 8 uy, 9 uz, 10 rx, 11 ry, 12 rz, 13 warping (end node).
// Bending in the local x-y plane uses DOFs 1, 5, 8, 12; bending in the x-z
// plane 2, 4, 9, 11; torsion 3 and 10; warping 6 and 13.
//
// Sign and unit conventions: `rotation_angle` of a member is the roll of its
// section about local x in radians; `principal_axis_angle` of a section is in
// degrees. `mirror` mirrors the section about its local z axis, which negates
// the principal angle wherever it turns into a rotation.
#pragma once

#include <cmath>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include <Eigen/Core>
#include <Eigen/Geometry>  // cross products

#include "document/model_frame.hpp"
#include "document/model_sections.hpp"
#include "document/unit_factors.hpp"
#include "elements/record_maps.hpp"

namespace zelk::elements {

// 14 x 14 element matrix, column-major like every Eigen matrix. Eigen leaves a
// new fixed-size matrix uninitialised: start from `Matrix14::Zero()`.
using Matrix14 = Eigen::Matrix<double, 14, 14>;
// 14 element values (displacements or end forces) in the DOF order above.
using Vector14 = Eigen::Matrix<double, 14, 1>;
using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

// [v]x, the matrix of the cross product with v: [v]x w = v x w.
inline Mat3 cross_matrix(const Vec3& v) {
    Mat3 m;
    m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
    return m;
}

// ---------------------------------------------------------------------------
// End positions and end offsets

// Start node coordinates plus `start_offset` when the member has one. A node
// id missing from the map is an InternalError ("no entry found for key").
Vec3 member_start_position(const document::Member& member, const NodeMap& nodes);
// The same for the end node and `end_offset`.
Vec3 member_end_position(const document::Member& member, const NodeMap& nodes);

// Each end at node position + its translation (u[0..2], u[7..9], global
// axes); an end with an offset e also moves by e + theta x e, theta being that
// end's rotation (u[3..5] or u[10..12]).
std::pair<Vec3, Vec3> member_deformed_end_positions(const document::Member& member, const NodeMap& nodes,
                                                    const Vector14& u);

inline bool member_has_offsets(const document::Member& member) {
    return member.start_offset.has_value() || member.end_offset.has_value();
}

// O with u_end = O u_node: the offset end points move with their node as
// rigid links, u_end = u_node + theta x e; rotations and warping unchanged.
// The identity for a member without offsets. O^T moves end forces to nodes.
Matrix14 member_offset_transform(const document::Member& member);

// The same for the arms e_start and e_end (zero for an end without one).
Matrix14 offset_transform(const Vec3& start_arm, const Vec3& end_arm);

// ---------------------------------------------------------------------------
// Local axes

// T with u_local = T u_global: block diagonal (R, R, 1, R, R, 1), R's rows
// the local x, y, z axes in global components. Local x runs from `start` to
// `end`; the reference axis is global Y, or global Z for a member within
// about 0.8 degrees of vertical (|x_Y| > 0.9999); z = x x reference,
// y = z x x; then the roll by `rotation_angle` turns y towards z.
// Points closer than kShortestAxis are an InternalError.
inline constexpr double kShortestAxis = 1e-12;  // m
Matrix14 member_transformation(double rotation_angle, const Vec3& start, const Vec3& end);
// Its 3 x 3 rotation R alone.
Mat3 member_rotation(double rotation_angle, const Vec3& start, const Vec3& end);

// The 3 x 3 rotation R (rows: local axes) of a transformation from
// `member_transformation`.
inline Mat3 rotation_block(const Matrix14& t) { return t.topLeftCorner<3, 3>(); }

// A turn about local x by an angle in radians, y towards z: the pair (y, z)
// of axes or of components goes to (c y + s z, c z - s y), c and s the
// cosine and sine of the angle. The member's roll by `rotation_angle` turns
// its axes so, and the turn into a section's principal axes (by
// `principal_angle`) turns components in member axes so; `back` turns them
// from principal axes to member axes again.
struct Roll {
    double c = 1.0;
    double s = 0.0;

    explicit Roll(double angle) : c(std::cos(angle)), s(std::sin(angle)) {}
    // The turn whose cosine and sine are given (exact ones at quarter turns).
    Roll(double cosine, double sine) : c(cosine), s(sine) {}

    template <class T>
    std::pair<T, T> operator()(const T& y, const T& z) const {
        return {T(c * y + s * z), T(c * z - s * y)};
    }

    // The turn the other way: (y, z) -> (c y - s z, c z + s y).
    template <class T>
    std::pair<T, T> back(const T& y, const T& z) const {
        return {T(c * y - s * z), T(c * z + s * y)};
    }
};

// ---------------------------------------------------------------------------
// Section principal axes

struct PrincipalAxes {
    double i_1 = 0.0;        // second moment about the principal y axis
    double i_2 = 0.0;        // second moment about the principal z axis
    double angle_deg = 0.0;  // angle from the section's y axis to the principal y axis
};

// The principal second moments and angle of a section from i_y, i_z, i_yz
// and `principal_axis_angle`. Without an angle the chosen principal y axis is
// the one within 45 degrees of the section's y axis; with one, the angle must
// name one of the two principal axes (within 0.02 rad, modulo 180 degrees).
// Values that cannot be a centroidal tensor (i_yz^2 >= i_y i_z) are accepted
// only as principal values at a given angle. A refusal throws zelk::Error
// with its message; validation reports it, every other caller turns it into
// `section_refused_panic`.
PrincipalAxes section_principal_axes(const document::Section& section);

// Throws InternalError "section {id} ('{name}'): {message}; validate_model
// refuses this section", raised at the caller's `place`.
[[noreturn]] void section_refused_panic(const document::Section& section, const std::string& message,
                                        std::source_location place = std::source_location::current());

// `section_principal_axes`, a refusal going to `section_refused_panic`.
PrincipalAxes checked_principal_axes(const document::Section& section);

// The angle in radians from member axes to the principal axes of the
// section: its principal angle, negated for a mirrored member.
inline double principal_angle(bool mirror, const PrincipalAxes& axes) {
    return (mirror ? -axes.angle_deg : axes.angle_deg) * document::kDegreesToRadians;
}

// R_p with v_principal = R_p v_local: a turn about local x by the principal
// angle (negated for a mirrored member). None when the angle is within 1e-12
// degrees of 0. Matrices built in principal axes go to member axes as
// R_p^T K R_p.
std::optional<Matrix14> section_principal_rotation(bool mirror, const document::Section& section);

struct SectionRigidities {
    std::optional<double> shear_rigidity_y;  // G a_sy, when the section gives a_sy
    std::optional<double> shear_rigidity_z;  // G a_sz, when the section gives a_sz
    double axial_rigidity = 0.0;             // E area
    double bending_rigidity_y = 0.0;         // E i_1
    double bending_rigidity_z = 0.0;         // E i_2
    double principal_angle = 0.0;            // radians, negated for a mirrored member
};

// None unless the axial and both bending rigidities are positive and finite
// and each present shear rigidity is too.
std::optional<SectionRigidities> member_principal_section(bool mirror, const document::Section& section,
                                                          double e_mod, double g_mod);

}  // namespace zelk::elements
