#include "elements/member_loads.hpp"

#include <array>
#include <tuple>

#include <Eigen/Dense>

#include "core/error.hpp"
#include "elements/warping_torsion.hpp"

namespace zelk::elements {
namespace {

// A shape function as polynomial coefficients c[0] + c[1] xi + ... + c[4] xi^4.
using Poly = std::array<double, 5>;

// Integrals of q(xi) phi(xi) over [xi0, xi1] with q(xi) = q0 + b (xi - xi0),
// evaluated exactly from the moments P_k = (xi1^(k+1) - xi0^(k+1)) / (k + 1).
class LoadIntegrals {
public:
    LoadIntegrals(double xi0, double xi1, double q0, double b) : xi0_(xi0), q0_(q0), b_(b) {
        double p0 = xi0;
        double p1 = xi1;
        for (int k = 0; k < 6; ++k) {
            moments_[k] = (p1 - p0) / (k + 1);
            p0 *= xi0;
            p1 *= xi1;
        }
    }

    // q0 * int(phi) + b * int((xi - xi0) phi).
    double of(const Poly& phi) const {
        double plain = 0.0;
        double shifted = 0.0;
        for (int k = 0; k < 5; ++k) {
            plain += phi[k] * moments_[k];
            shifted += phi[k] * moments_[k + 1];
        }
        return q0_ * plain + b_ * (shifted - xi0_ * plain);
    }

private:
    double xi0_;
    double q0_;
    double b_;
    std::array<double, 6> moments_{};
};

// The linear shape functions 1 - xi and xi.
constexpr Poly kLinearStart{1.0, -1.0, 0.0, 0.0, 0.0};
constexpr Poly kLinearEnd{0.0, 1.0, 0.0, 0.0, 0.0};

// The end forces of a load on a beam (global axes, at its end points) with
// its end releases condensed out, where it has any, carried to its nodes.
Vector14 condensed_at_nodes(const document::Member& member, Vector14 f, const LoadCondensation* condensation) {
    if (condensation != nullptr) {
        const Matrix14& lambda = condensation->transformation;
        const Vector14 f_local = lambda * f;
        try {
            const Vector14 f_c =
                condense_released_load_vector(condensation->local_stiffness, f_local, condensation->releases,
                                              condensation->frames, rotation_block(lambda));
            f = lambda.transpose() * f_c;
        } catch (const Error&) {
            // A singular interface block: the load acts on the nodes as on
            // a member without releases.
        }
    }
    return offset_end_forces_to_nodes(member, f);
}

// The shares of one plane of bending (deflection v, its rotation r = v' as
// the element turns, in the sense of the x-y plane) that a transverse force
// `p` and a moment `c` about the plane's normal at xi take to (v1, r1, v2,
// r2): the element's deflection and rotation shapes at xi, those of a
// shear-flexible beam (phi) that are exact solutions of the unloaded beam,
// so that the shares are the fixed-end forces. `rest` is 1 - xi, given as
// computed from the load's own place so that both ends keep their digits.
std::array<double, 4> plane_shares(double xi, double rest, double length, double phi, double p, double c) {
    const double d = 1.0 + phi;
    const double v1 = (rest * rest * (1.0 + 2.0 * xi) + phi * rest) / d;
    const double r1 = length * (xi * rest * rest + 0.5 * phi * xi * rest) / d;
    const double v2 = (xi * xi * (3.0 - 2.0 * xi) + phi * xi) / d;
    const double r2 = -length * (xi * xi * rest + 0.5 * phi * xi * rest) / d;
    const double turn_v = 6.0 * xi * rest / (d * length);
    const double turn_r1 = (rest * (1.0 - 3.0 * xi) + phi * rest) / d;
    const double turn_r2 = (xi * (3.0 * xi - 2.0) + phi * xi) / d;
    return {v1 * p - turn_v * c, r1 * p + turn_r1 * c, v2 * p + turn_v * c, r2 * p + turn_r2 * c};
}

// The shares of a torque `t` at xi of a member of non-uniform torsion (mu =
// L sqrt(G J / E Iw)) to its ends' twists and warpings (phi1, phi1', phi2,
// phi2'), held at both ends: the member as the two exact elements from its
// ends to the torque, the twist and warping there condensed out (E Iw
// cancels). Beside an end, within the reach of round-off, the torque goes to
// that end.
std::array<double, 4> warping_torque_shares(double xi, double rest, double length, double mu, double t) {
    const double a = xi * length;
    const double b = rest * length;
    if (!(a > 0.0) || !(b > 0.0)) return {rest * t, 0.0, xi * t, 0.0};
    const auto block = [](double l, double piece_mu) {
        const TorsionWarpingFactors f = torsion_warping_factors(piece_mu);
        Eigen::Matrix4d k;
        const double w = f.twist / (l * l * l), c = f.coupling / (l * l), n = f.near / l, r = f.far / l;
        k << w, c, -w, c, c, n, -c, r, -w, -c, w, -c, c, r, -c, n;
        return k;
    };
    const Eigen::Matrix4d before = block(a, mu * xi);
    const Eigen::Matrix4d after = block(b, mu * rest);
    const Eigen::Matrix2d at = before.block<2, 2>(2, 2) + after.block<2, 2>(0, 0);
    const Eigen::Vector2d u = at.fullPivLu().solve(Eigen::Vector2d(t, 0.0));
    const Eigen::Vector2d start = -(before.block<2, 2>(0, 2) * u);
    const Eigen::Vector2d end = -(after.block<2, 2>(2, 0) * u);
    return {start[0], start[1], end[0], end[1]};
}

}  // namespace

BendingShapes bending_shapes(const SectionRigidities& section, double length) {
    BendingShapes shapes;
    const double l2 = length * length;
    if (section.shear_rigidity_y && l2 > 0.0)
        shapes.phi_1 = 12.0 * section.bending_rigidity_y / (*section.shear_rigidity_y * l2);
    if (section.shear_rigidity_z && l2 > 0.0)
        shapes.phi_2 = 12.0 * section.bending_rigidity_z / (*section.shear_rigidity_z * l2);
    shapes.principal_angle = section.principal_angle;
    return shapes;
}

BendingShapes member_bending_shapes(const document::Member& member, const MaterialMap& materials,
                                    const SectionMap& sections, double length) {
    const SectionAndMaterial found = find_section_and_material(member, sections, materials);
    if (!found.complete()) return {};
    const std::optional<SectionRigidities> section =
        member_principal_section(member.mirror, *found.section, found.material->e_mod, found.material->g_mod);
    BendingShapes shapes = section ? bending_shapes(*section, length) : BendingShapes{};
    shapes.warping_mu = section_warping_ratio(*found.section, *found.material, length);
    return shapes;
}

Vector14 point_action_end_forces(const Vec3& force, const Vec3& moment, double x_frac, double length,
                                 const BendingShapes& shapes) {
    const double xi = x_frac;
    const double rest = 1.0 - x_frac;
    Vector14 f = Vector14::Zero();
    f[0] = rest * force.x();
    f[7] = xi * force.x();
    if (shapes.warping_mu) {
        const std::array<double, 4> twist = warping_torque_shares(xi, rest, length, *shapes.warping_mu, moment.x());
        std::tie(f[3], f[6], f[10], f[13]) = std::tuple{twist[0], twist[1], twist[2], twist[3]};
    } else {
        f[3] = rest * moment.x();
        f[10] = xi * moment.x();
    }
    // Each principal plane on its own: the x-y one (deflection along
    // principal y, turning about principal z) with phi_2, the x-z one with
    // phi_1, whose rotation about y turns against the deflection's slope.
    const Roll turn(shapes.principal_angle);
    const auto [p_y, p_z] = turn(force.y(), force.z());
    const auto [c_y, c_z] = turn(moment.y(), moment.z());
    const std::array<double, 4> in_y = plane_shares(xi, rest, length, shapes.phi_2, p_y, c_z);
    const std::array<double, 4> in_z = plane_shares(xi, rest, length, shapes.phi_1, p_z, -c_y);
    for (const auto& [v, r, k] : {std::tuple{1, 4, 0}, std::tuple{8, 11, 2}}) {
        std::tie(f[v], f[v + 1]) = turn.back(in_y[k], in_z[k]);
        std::tie(f[r], f[r + 1]) = turn.back(-in_z[k + 1], in_y[k + 1]);
    }
    return f;
}

std::optional<Vector14> member_point_end_forces(const document::Member& member, const Vec3& force, const Vec3& moment,
                                                double x_frac, const Mat3& rotation, double length,
                                                const BendingShapes& shapes, const LoadCondensation* condensation) {
    if (length < kShortestLoadedMember) return std::nullopt;
    const Vector14 local = point_action_end_forces(rotation * force, rotation * moment, x_frac, length, shapes);
    Vector14 f = Vector14::Zero();
    for (const int base : {0, 3, 7, 10}) f.segment<3>(base) = rotation.transpose() * local.segment<3>(base);
    return condensed_at_nodes(member, f, condensation);
}

std::optional<Vector14> member_load_end_forces(const document::Member& member, const document::DistributedLoad& load,
                                               const Vec3& axis, double length, const LoadCondensation* condensation,
                                               std::optional<double> chord) {
    const double xi0 = load.start_frac;
    const double xi1 = load.end_frac;
    if (length < kShortestLoadedMember || empty_load_stretch(xi0, xi1)) return std::nullopt;

    const Vec3 direction(load.direction[0], load.direction[1], load.direction[2]);
    const double axial = direction.dot(axis);
    const Vec3 transverse = direction - axial * axis;
    const Vec3 moment_axis = axis.cross(direction);

    const LoadIntegrals q(xi0, xi1, load.magnitude, (load.end_magnitude - load.magnitude) / (xi1 - xi0));
    // The load per unit `length`, its moments over the chord its ends lie
    // apart.
    const double l2 = length * chord.value_or(length);
    // A member with moment capacity passes a transverse load to its ends as
    // a beam fixed at both ends does; one without (a truss, a one-way
    // member, a cable) as a simply supported span: the lever rule, the
    // linear shapes of the axial load.
    const bool bending = document::member_kind(member).bends;
    const double f1 = length * q.of(bending ? Poly{1.0, 0.0, -3.0, 2.0, 0.0} : kLinearStart);
    const double f2 = length * q.of(bending ? Poly{0.0, 0.0, 3.0, -2.0, 0.0} : kLinearEnd);
    const double n1 = axial * length * q.of(kLinearStart);
    const double n2 = axial * length * q.of(kLinearEnd);
    const double m1 = l2 * q.of({0.0, 1.0, -2.0, 1.0, 0.0});
    const double m2 = -l2 * q.of({0.0, 0.0, 1.0, -1.0, 0.0});

    Vector14 f = Vector14::Zero();
    f.segment<3>(0) = f1 * transverse + n1 * axis;
    f.segment<3>(7) = f2 * transverse + n2 * axis;
    if (!bending) return offset_end_forces_to_nodes(member, f);
    f.segment<3>(3) = m1 * moment_axis;
    f.segment<3>(10) = m2 * moment_axis;
    return condensed_at_nodes(member, f, condensation);
}

namespace {

// A point action's vector in global axes, times its magnitude: a Local
// direction read in the member's axes `rotation`.
template <class PointAction>
Vec3 global_action(const PointAction& load, const Mat3& rotation) {
    const Vec3 d(load.direction[0], load.direction[1], load.direction[2]);
    return load.magnitude * (load.axes == document::LoadAxes::Local ? Vec3(rotation.transpose() * d) : d);
}

}  // namespace

std::optional<Vector14> member_load_ref_end_forces(const document::Member& member, const MemberLoadRef& load,
                                                   const Mat3& rotation, double length, const BendingShapes& shapes,
                                                   const LoadCondensation* condensation, std::optional<double> chord) {
    if (const auto* line = std::get_if<const document::DistributedLoad*>(&load))
        return member_load_end_forces(member, **line, rotation.row(0).transpose(), length, condensation, chord);
    // A point action has no length of its own: its place and levers lie
    // along the chord.
    const double span = chord.value_or(length);
    if (const auto* force = std::get_if<const document::MemberPointLoad*>(&load))
        return member_point_end_forces(member, global_action(**force, rotation), Vec3::Zero(), (*force)->position,
                                       rotation, span, shapes, condensation);
    const document::MemberPointMoment& moment = *std::get<const document::MemberPointMoment*>(load);
    return member_point_end_forces(member, Vec3::Zero(), global_action(moment, rotation), moment.position, rotation,
                                   span, shapes, condensation);
}

Vector14 offset_end_forces_to_nodes(const document::Member& member, const Vector14& f) {
    if (!member_has_offsets(member)) return f;
    return member_offset_transform(member).transpose() * f;
}

Vec3 gravity_down(const document::AnalysisOptions& options) {
    const Vec3 g(options.gravity_direction[0], options.gravity_direction[1], options.gravity_direction[2]);
    const double length = g.norm();
    return length > kShortestGravity ? Vec3(g / length) : Vec3(0.0, -1.0, 0.0);
}

}  // namespace zelk::elements
