/*
 * Provides the geometry and section axes that member matrices are built on. Node coordinates plus
 * end offsets give the end points, and two such points with a roll angle give the local axes,
 * which `member_transformation` repeats over both ends. Offsets also become a rigid-arm matrix
 * that carries node motions to the member ends. Separately, a section's second moments are reduced
 * to principal axes, from which come both the turn into those axes and the rigidities. The
 * functions share no state; bad input leaves as an exception, or as an empty result for unusable
 * rigidities.
 */
#include "elements/member_frame.hpp"

#include <cmath>
#include <tuple>

#include "core/error.hpp"
#include "elements/messages.hpp"
#include "core/numfmt.hpp"

namespace zelk::elements {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// 0.02 rad in degrees: how far a given principal angle may stray from the
// principal axis it names.
constexpr double kAngleTolerance = 1.1459155902616465;

const document::Node& node_of(const NodeMap& nodes, std::uint32_t id) {
    const document::Node* node = find_record(nodes, id);
    if (node == nullptr) throw InternalError(messages::kNoEntryForKey);
    return *node;
}

// The offset is added straight to the node coordinates, so its components are in global axes.
Vec3 position_of(const document::Node& node, const std::optional<document::MemberEndOffset>& offset) {
    Vec3 p(node.X, node.Y, node.Z);
    if (offset) p += Vec3(offset->X, offset->Y, offset->Z);
    return p;
}

// Writes theta x e as a matrix on the rotations, which is -[e]x. An arm (0, 0, 0.5) with a
// rotation of 0.01 about Y moves the end by 0.005 in X. Only these six entries are set, so the
// caller must supply the identity.
void put_offset(Matrix14& o, int base, const Vec3& e) {
    o(base + 0, base + 4) = e.z();
    o(base + 0, base + 5) = -e.y();
    o(base + 1, base + 3) = -e.z();
    o(base + 1, base + 5) = e.x();
    o(base + 2, base + 3) = e.y();
    o(base + 2, base + 4) = -e.x();
}

Vec3 arm_of(const std::optional<document::MemberEndOffset>& offset) {
    return offset ? Vec3(offset->X, offset->Y, offset->Z) : Vec3::Zero();
}

// Rust-style Euclidean remainder: the result lies in [0, m) for m > 0.
double rem_euclid(double x, double m) {
    // fmod keeps the sign of x: -30 modulo 180 gives -30, lifted here to 150.
    const double r = std::fmod(x, m);
    return r < 0.0 ? r + m : r;
}

}  // namespace

Vec3 member_start_position(const document::Member& member, const NodeMap& nodes) {
    return position_of(node_of(nodes, member.start_node_id), member.start_offset);
}

Vec3 member_end_position(const document::Member& member, const NodeMap& nodes) {
    return position_of(node_of(nodes, member.end_node_id), member.end_offset);
}

std::pair<Vec3, Vec3> member_deformed_end_positions(const document::Member& member, const NodeMap& nodes,
                                                    const Vector14& u) {
    const auto end_point = [&](const document::Node& node, const std::optional<document::MemberEndOffset>& offset,
                               int base) {
        Vec3 p = Vec3(node.X, node.Y, node.Z) + u.segment<3>(base);
        if (offset) {
            const Vec3 e(offset->X, offset->Y, offset->Z);
            const Vec3 theta = u.segment<3>(base + 3);
            // The rotation is linearised, as in `offset_transform`, so a turned arm grows slightly
            // in length; both must change together to agree.
            p += e + theta.cross(e);
        }
        return p;
    };
    return {end_point(node_of(nodes, member.start_node_id), member.start_offset, 0),
            end_point(node_of(nodes, member.end_node_id), member.end_offset, 7)};
}

Matrix14 member_offset_transform(const document::Member& member) {
    return offset_transform(arm_of(member.start_offset), arm_of(member.end_offset));
}

Matrix14 offset_transform(const Vec3& start_arm, const Vec3& end_arm) {
    Matrix14 o = Matrix14::Identity();
    put_offset(o, 0, start_arm);
    put_offset(o, 7, end_arm);
    return o;
}

Matrix14 member_transformation(double rotation_angle, const Vec3& start, const Vec3& end) {
    const Mat3 r = member_rotation(rotation_angle, start, end);
    Matrix14 t = Matrix14::Zero();
    // The same R serves translations and rotations at both ends. The blocks are orthogonal, so the
    // transpose of T is its inverse.
    for (int base : {0, 3, 7, 10}) t.block<3, 3>(base, base) = r;
    // Warping is a scalar that no turn of the axes changes.
    t(6, 6) = 1.0;
    t(13, 13) = 1.0;
    return t;
}

Mat3 member_rotation(double rotation_angle, const Vec3& start, const Vec3& end) {
    const Vec3 d = end - start;
    const double length = d.norm();
    // A NaN length passes and gives NaN entries, as any NaN coordinate would.
    if (length < kShortestAxis) throw InternalError(messages::kMemberFrameZeroLength);
    const Vec3 x = d / length;
    // Near the vertical, the cross product with Y would shrink towards zero and lose its
    // direction. The local axes jump where |x_Y| passes 0.9999: a member along X has y = Y and z =
    // Z, one along +Y has y = Z and z = X.
    const Vec3 reference = std::abs(x.y()) > 0.9999 ? Vec3(0.0, 0.0, 1.0) : Vec3(0.0, 1.0, 0.0);
    Vec3 z = x.cross(reference);
    if (z.norm() < 1e-12) {
        z = x.cross(Vec3(1.0, 0.0, 0.0));
        if (z.norm() < 1e-12) throw InternalError(messages::kMemberFrameNoLocalZ);
    }
    z /= z.norm();
    Vec3 y = z.cross(x);
    y /= y.norm();
    // Both turned axes are computed into a pair before the assignment, so the new z still uses the
    // old y.
    if (rotation_angle != 0.0 && !std::isnan(rotation_angle)) std::tie(y, z) = Roll(rotation_angle)(y, z);
    Mat3 r;
    // With the axes as rows, R times a global vector gives its local components.
    r.row(0) = x.transpose();
    r.row(1) = y.transpose();
    r.row(2) = z.transpose();
    return r;
}

PrincipalAxes section_principal_axes(const document::Section& section) {
    const double i_y = section.i_y;
    const double i_z = section.i_z;
    const double i_yz = section.i_yz.value_or(0.0);
    const std::optional<double> alpha = section.principal_axis_angle;

    // Non-finite values must stop here, since a NaN would fail the comparisons below and slip into
    // the wrong branch.
    if (alpha && !std::isfinite(*alpha)) throw Error(messages::kPrincipalAngleNotFinite, *alpha);
    if (!std::isfinite(i_yz)) throw Error(messages::kProductMomentNotFinite, i_yz);

    const double c = (i_y + i_z) / 2.0;
    const double h = (i_y - i_z) / 2.0;
    // c and r are the centre and radius of Mohr's circle: i_y = 10, i_z = 4, i_yz = 4 give c = 7,
    // h = 3, r = 5 and the principal values 12 and 2.
    const double r = std::sqrt(h * h + i_yz * i_yz);
    // Either the product moment is negligible or the tensor is nearly round, so that any axis is
    // principal. A given angle is then taken without a check.
    if (std::abs(i_yz) <= 1e-9 * std::fmax(std::abs(i_y), std::abs(i_z)) || 1e-6 * std::abs(c) >= r)
        return {i_y, i_z, alpha.value_or(0.0)};

    // theta is the major axis (second moment c + R), theta' the minor one.
    const double theta = 0.5 * std::atan2(-2.0 * i_yz, i_y - i_z) * kDegreesPerRadian;
    const double theta_minor = theta > 0.0 ? theta - 90.0 : theta + 90.0;

    if (i_y * i_z > i_yz * i_yz) {
        if (alpha) {
            // Folds the difference into 0 to 90 degrees, as an axis is the same after half a turn.
            // For theta = -26.57, an angle of 153.4 gives 269.97, then 89.97, then a delta of
            // 0.03: the major axis.
            const double delta = std::abs(rem_euclid(*alpha - theta + 90.0, 180.0) - 90.0);
            if (delta < kAngleTolerance) return {c + r, c - r, *alpha};
            // The angle names the minor axis, so the smaller moment belongs to the principal y
            // axis.
            if (std::abs(delta - 90.0) < kAngleTolerance) return {c - r, c + r, *alpha};
            throw Error(messages::kPrincipalAngleNamesNoAxis, *alpha, i_y, i_z, i_yz, fixed_f64_text(theta, 4),
                        fixed_f64_text(theta_minor, 4));
        }
        // Values 10, 4, 4 give theta = -26.57 and keep the major axis as y. With i_y and i_z
        // swapped theta is -63.43, so the minor axis at 26.57 is taken and the moments change
        // places.
        if (std::abs(theta) <= 45.0) return {c + r, c - r, theta};
        return {c - r, c + r, theta_minor};
    }

    // i_yz^2 >= i_y i_z: no centroidal tensor has these values; at best they
    // are principal values at the given angle.
    if (alpha) {
        // The product moment that principal values i_y and i_z would show at this angle. For 100
        // and 4 at -30 degrees it is 0.866 * 48 = 41.57, and i_yz may differ from it by 0.02 * 96
        // = 1.92.
        const double implied = std::sin(-2.0 * *alpha * kRadiansPerDegree) * h;
        if (std::abs(i_yz - implied) <= 0.02 * std::abs(i_y - i_z)) return {i_y, i_z, *alpha};
        throw Error(messages::kNotCentroidalAtAngle, i_y, i_z, i_yz, *alpha, fixed_f64_text(implied, 6));
    }
    throw Error(messages::kNotCentroidal, i_y, i_z, i_yz);
}

void section_refused_panic(const document::Section& section, const std::string& message,
                           std::source_location place) {
    throw InternalError(RaisedAt(messages::kSectionRefused, place), section.id, section.name, message);
}

PrincipalAxes checked_principal_axes(const document::Section& section) {
    try {
        return section_principal_axes(section);
    } catch (const Error& e) {
        // The callee never returns, so the function needs no value after the catch.
        section_refused_panic(section, e.message());
    }
}

std::optional<Matrix14> section_principal_rotation(bool mirror, const document::Section& section) {
    const PrincipalAxes axes = checked_principal_axes(section);
    // None stands for the identity, and a caller must treat it so.
    if (std::abs(axes.angle_deg) <= 1e-12) return std::nullopt;
    const Roll roll(principal_angle(mirror, axes));
    Matrix14 rp = Matrix14::Zero();
    for (int k : {0, 3, 6, 7, 10, 13}) rp(k, k) = 1.0;
    // The y-z pairs of translations and rotations at both ends, turned with the signs of `Roll`.
    for (int a : {1, 4, 8, 11}) {
        const int b = a + 1;
        rp(a, a) = roll.c;
        rp(a, b) = roll.s;
        rp(b, a) = -roll.s;
        rp(b, b) = roll.c;
    }
    return rp;
}

std::optional<SectionRigidities> member_principal_section(bool mirror, const document::Section& section,
                                                          double e_mod, double g_mod) {
    // A section with an impossible tensor throws here, while unusable rigidities give an empty
    // result below.
    const PrincipalAxes axes = checked_principal_axes(section);
    SectionRigidities out;
    out.axial_rigidity = e_mod * section.area;
    out.bending_rigidity_y = e_mod * axes.i_1;
    out.bending_rigidity_z = e_mod * axes.i_2;
    if (section.a_sy) out.shear_rigidity_y = g_mod * *section.a_sy;
    if (section.a_sz) out.shear_rigidity_z = g_mod * *section.a_sz;
    // A NaN is refused too, as it is not finite.
    const auto usable = [](double v) { return std::isfinite(v) && v > 0.0; };
    if (!usable(out.axial_rigidity) || !usable(out.bending_rigidity_y) || !usable(out.bending_rigidity_z))
        return std::nullopt;
    if (out.shear_rigidity_y && !usable(*out.shear_rigidity_y)) return std::nullopt;
    if (out.shear_rigidity_z && !usable(*out.shear_rigidity_z)) return std::nullopt;
    out.principal_angle = principal_angle(mirror, axes);
    return out;
}

}  // namespace zelk::elements
