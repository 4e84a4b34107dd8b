#include "elements/member_interior.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"

namespace zelk::elements {
namespace {

// Every stretch between breaks is cut into pieces no longer than this
// fraction of the member, each integrated by Gauss-Legendre of kGaussPoints
// points: exact for the polynomials of a first-order member, and within
// round-off of the sines and exponentials of a beam-column below its tenth
// Euler load of a sixteenth of the member.
constexpr int kStretches = 16;

// A node this close (m) to a member's axis lies on it.
constexpr double kOffAxis = 1e-6;
constexpr int kGaussPoints = 6;
constexpr std::array<double, kGaussPoints> kGaussNodes{-0.9324695142031521, -0.6612093864662645, -0.2386191860831969,
                                                       0.2386191860831969,  0.6612093864662645,  0.9324695142031521};
constexpr std::array<double, kGaussPoints> kGaussWeights{0.1713244923791704, 0.3607615730481386, 0.4679139345726910,
                                                         0.4679139345726910, 0.3607615730481386, 0.1713244923791704};

// The strains of the axis at a station from its forces there: the axial
// strain, the curvatures v'' and w'', the shear strains that add to the
// slopes v' and w', and the rate of twist.
struct Strains {
    double axial = 0.0;
    double curvature_v = 0.0;
    double curvature_w = 0.0;
    double shear_v = 0.0;
    double shear_w = 0.0;
    double twist = 0.0;
};

Strains strains_of(const std::array<double, 7>& f, const AxisRigidities& r) {
    Strains s;
    // The stations hold what acts on the member before them: the axial
    // force and the torque inside it are their components negated.
    if (r.torsion && *r.torsion > 0.0) s.twist = -f[3] / *r.torsion;
    if (!r.section) return s;
    const SectionRigidities& section = *r.section;
    s.axial = -f[0] / section.axial_rigidity;
    // Bending and shear about the section's principal axes, turned back
    // into member axes.
    const Roll turn(section.principal_angle);
    const auto [m1, m2] = turn(f[4], f[5]);
    const auto [k_y, k_z] = turn.back(-m1 / section.bending_rigidity_y, -m2 / section.bending_rigidity_z);
    s.curvature_w = -k_y;
    s.curvature_v = k_z;
    const auto shear = [](double v, const std::optional<double>& rigidity) { return rigidity ? -v / *rigidity : 0.0; };
    const auto [v1, v2] = turn(f[1], f[2]);
    std::tie(s.shear_v, s.shear_w) =
        turn.back(shear(v1, section.shear_rigidity_z), shear(v2, section.shear_rigidity_y));
    return s;
}

// The integrals from the start to one place x of the axis: of each strain,
// and of the curvatures times their arm (x - s) behind it, in metres.
struct AxisIntegrals {
    double axial = 0.0;
    double slope_v = 0.0;  // of v''
    double slope_w = 0.0;
    double deflection_v = 0.0;  // of (x - s) v''
    double deflection_w = 0.0;
    double shear_v = 0.0;
    double shear_w = 0.0;
    double twist = 0.0;
};

AxisIntegrals integrate_to(const MemberForcesAt& forces, std::span<const double> cuts, const AxisRigidities& rigidities,
                           double length, double x) {
    AxisIntegrals out;
    for (std::size_t k = 0; k + 1 < cuts.size() && cuts[k] < x; ++k) {
        const double a = cuts[k];
        const double b = std::min(cuts[k + 1], x);
        const double half = 0.5 * (b - a);
        const double middle = 0.5 * (a + b);
        for (int g = 0; g < kGaussPoints; ++g) {
            const double s = middle + half * kGaussNodes[static_cast<std::size_t>(g)];
            const double w = half * kGaussWeights[static_cast<std::size_t>(g)] * length;
            const Strains e = strains_of(forces(s), rigidities);
            const double arm = (x - s) * length;
            out.axial += w * e.axial;
            out.slope_v += w * e.curvature_v;
            out.slope_w += w * e.curvature_w;
            out.deflection_v += w * arm * e.curvature_v;
            out.deflection_w += w * arm * e.curvature_w;
            out.shear_v += w * e.shear_v;
            out.shear_w += w * e.shear_w;
            out.twist += w * e.twist;
        }
    }
    return out;
}

}  // namespace

Vec3 axis_arm(const document::Member& member, const NodeMap& nodes, const document::Node& node, double at) {
    const Vec3 a = member_start_position(member, nodes);
    const Vec3 b = member_end_position(member, nodes);
    const Vec3 arm = Vec3(node.X, node.Y, node.Z) - (a + at * (b - a));
    return arm.norm() > kOffAxis ? arm : Vec3::Zero();
}

AxisRigidities member_axis_rigidities(const document::Member& member, const MaterialMap& materials,
                                      const SectionMap& sections) {
    AxisRigidities out;
    if (document::member_kind(member).rigid) return out;
    const SectionAndMaterial found = find_section_and_material(member, sections, materials);
    if (!found.complete()) return out;
    out.section = member_principal_section(member.mirror, *found.section, found.material->e_mod, found.material->g_mod);
    const double gj = found.material->g_mod * found.section->j;
    if (std::isfinite(gj) && gj > 0.0) out.torsion = gj;
    return out;
}

PointMotion member_interior_motion(const MemberForcesAt& forces, std::span<const double> breaks,
                                   const AxisRigidities& rigidities, double length, const Vector14& ends, double at) {
    AxisIntegrals to_point;
    AxisIntegrals to_end;
    if (forces) {
        std::vector<double> cuts{0.0, 1.0, at};
        for (int k = 1; k < kStretches; ++k) cuts.push_back(static_cast<double>(k) / kStretches);
        for (const double b : breaks)
            if (b > 0.0 && b < 1.0) cuts.push_back(b);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        to_point = integrate_to(forces, cuts, rigidities, length, at);
        to_end = integrate_to(forces, cuts, rigidities, length, 1.0);
    }
    const double x = at * length;
    PointMotion m;
    // Along the axis and about it, what the strains leave of the ends'
    // difference goes linearly (a spring in series, a warping section).
    m[0] = ends[0] + to_point.axial + at * (ends[7] - ends[0] - to_end.axial);
    m[3] = ends[3] + to_point.twist + at * (ends[10] - ends[3] - to_end.twist);
    m[6] = (1.0 - at) * ends[6] + at * ends[13];
    // Across it, the section's slope at the start that brings the far end
    // to its place: v' = psi + gamma, psi' = v''.
    const double psi_v = length > 0.0 ? (ends[8] - ends[1] - to_end.deflection_v - to_end.shear_v) / length : 0.0;
    const double psi_w = length > 0.0 ? (ends[9] - ends[2] - to_end.deflection_w - to_end.shear_w) / length : 0.0;
    m[1] = ends[1] + psi_v * x + to_point.deflection_v + to_point.shear_v;
    m[2] = ends[2] + psi_w * x + to_point.deflection_w + to_point.shear_w;
    m[5] = psi_v + to_point.slope_v;
    m[4] = -(psi_w + to_point.slope_w);
    return m;
}

std::optional<Eigen::Matrix<double, 7, 14>> member_interior_rows(const document::Member& member,
                                                                 const AssemblyContext& context, double at,
                                                                 const Vec3& arm) {
    const Vec3 start = member_start_position(member, context.nodes);
    const Vec3 end = member_end_position(member, context.nodes);
    const double length = (end - start).norm();
    if (!(length >= kShortestAxis)) return std::nullopt;
    const Matrix14 t = member_transformation(member.rotation_angle, start, end);
    const Mat3 r = rotation_block(t);
    const Matrix14 to_local = member_has_offsets(member) ? Matrix14(t * member_offset_transform(member)) : t;
    const AxisRigidities rigidities = member_axis_rigidities(member, context.materials, context.sections);
    // The end forces of a motion: the elastic stiffness, released ends
    // condensed at their initial stiffness; none for a member whose axis
    // does not bend (a Rigid one), which moves as a rigid body.
    std::optional<Matrix14> k;
    if (rigidities.section && document::member_kind(member).beam_column) {
        if (const std::optional<Matrix14> k_e =
                member_local_stiffness(member, context.nodes, context.materials, context.sections)) {
            try {
                k = condense_released_stiffness(*k_e, member_end_releases(member, context, nullptr, nullptr),
                                                member_release_frames(member, context.member_hinges), r);
            } catch (const Error&) {
                k = *k_e;
            }
        }
    }
    Eigen::Matrix<double, 7, 14> rows;
    for (int i = 0; i < 14; ++i) {
        const Vector14 u = to_local.col(i);
        MemberForcesAt forces;
        if (k) {
            const Vector14 f = *k * u;
            forces = [f, length](double x_frac) {
                const double xl = x_frac * length;
                return std::array<double, 7>{f[0], f[1], f[2], f[3], f[4] + f[2] * xl, f[5] - f[1] * xl, f[6]};
            };
        }
        const PointMotion local = member_interior_motion(forces, {}, rigidities, length, u, at);
        const Vec3 turn = r.transpose() * local.segment<3>(3);
        rows.block<3, 1>(0, i) = r.transpose() * local.segment<3>(0) + turn.cross(arm);
        rows.block<3, 1>(3, i) = turn;
        rows(6, i) = local[6];
    }
    return rows;
}

}  // namespace zelk::elements
