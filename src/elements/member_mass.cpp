#include "elements/member_mass.hpp"

#include <cmath>

namespace zelk::elements {

namespace {

// Element DOFs (member_frame.hpp).
constexpr int kUx0 = 0, kUy0 = 1, kUz0 = 2, kRx0 = 3, kRy0 = 4, kRz0 = 5;
constexpr int kUx1 = 7, kUy1 = 8, kUz1 = 9, kRx1 = 10, kRy1 = 11, kRz1 = 12;

// The consistent beam mass, in multiples of mu L / 420.
constexpr double kConsistentScale = 420.0;
constexpr double kHermiteDiagonal = 156.0;
constexpr double kHermiteCross = 54.0;
constexpr double kHermiteRotation = 4.0;
constexpr double kHermiteRotationCross = -3.0;
constexpr double kHermiteNear = 22.0;
constexpr double kHermiteFar = 13.0;

void set_symmetric(Matrix14& m, int a, int b, double v) {
    m(a, b) = v;
    m(b, a) = v;
}

}  // namespace

double gravity_acceleration(const document::AnalysisOptions& options) {
    const double g = std::fabs(options.gravity_factor);
    return g > kGravityFloor ? g : kStandardGravity;
}

MemberMassDensity member_mass_density(const document::Member& member, const MaterialMap& materials,
                                      const SectionMap& sections, double gravity) {
    MemberMassDensity d;
    const auto [section, material] = find_section_and_material(member, sections, materials);
    if (member.weight != 0.0) {
        d.per_length = member.weight / gravity;
    } else if (material != nullptr) {
        d.per_length = material->density * section->area;
    }
    if (material != nullptr) d.torsional = material->density * (section->i_y + section->i_z);
    return d;
}

Matrix14 member_local_mass(const MemberMassDensity& density, double length, document::MassFormulation formulation) {
    Matrix14 m = Matrix14::Zero();
    const double mu_l = density.per_length * length;
    const double rho_l = density.torsional * length;
    if (formulation == document::MassFormulation::Lumped) {
        for (const int d : {kUx0, kUy0, kUz0, kUx1, kUy1, kUz1}) m(d, d) = mu_l / 2.0;
        m(kRx0, kRx0) = rho_l / 2.0;
        m(kRx1, kRx1) = rho_l / 2.0;
        return m;
    }
    // Axial and twist: linear shapes, [2 1; 1 2] / 6.
    m(kUx0, kUx0) = 2.0 * mu_l / 6.0;
    m(kUx1, kUx1) = 2.0 * mu_l / 6.0;
    set_symmetric(m, kUx0, kUx1, mu_l / 6.0);
    m(kRx0, kRx0) = 2.0 * rho_l / 6.0;
    m(kRx1, kRx1) = 2.0 * rho_l / 6.0;
    set_symmetric(m, kRx0, kRx1, rho_l / 6.0);
    // Bending: cubic Hermite shapes. In the x-z plane a positive ry turns the
    // axis towards -z, so its couplings carry the opposite sign.
    const double w = mu_l / kConsistentScale;
    const double l = length;
    for (const int d : {kUy0, kUy1, kUz0, kUz1}) m(d, d) = kHermiteDiagonal * w;
    set_symmetric(m, kUy0, kUy1, kHermiteCross * w);
    set_symmetric(m, kUz0, kUz1, kHermiteCross * w);
    for (const int d : {kRz0, kRz1, kRy0, kRy1}) m(d, d) = kHermiteRotation * l * l * w;
    set_symmetric(m, kRz0, kRz1, kHermiteRotationCross * l * l * w);
    set_symmetric(m, kRy0, kRy1, kHermiteRotationCross * l * l * w);
    set_symmetric(m, kUy0, kRz0, kHermiteNear * l * w);
    set_symmetric(m, kUz1, kRy1, kHermiteNear * l * w);
    set_symmetric(m, kUz0, kRy0, -kHermiteNear * l * w);
    set_symmetric(m, kUy1, kRz1, -kHermiteNear * l * w);
    set_symmetric(m, kUy0, kRz1, -kHermiteFar * l * w);
    set_symmetric(m, kRy0, kUz1, -kHermiteFar * l * w);
    set_symmetric(m, kUz0, kRy1, kHermiteFar * l * w);
    set_symmetric(m, kRz0, kUy1, kHermiteFar * l * w);
    return m;
}

std::optional<Matrix14> member_global_mass(const document::Member& member, const AssemblyContext& context,
                                           double gravity, document::MassFormulation formulation) {
    if (!document::member_kind(member).has_mass) return std::nullopt;
    const MemberMassDensity density = member_mass_density(member, context.materials, context.sections, gravity);
    if (density.per_length == 0.0 && density.torsional == 0.0) return std::nullopt;
    const Vec3 start = member_start_position(member, context.nodes);
    const Vec3 end = member_end_position(member, context.nodes);
    const Matrix14 t = member_transformation(member.rotation_angle, start, end);
    Matrix14 m = t.transpose() * member_local_mass(density, (end - start).norm(), formulation) * t;
    if (member_has_offsets(member)) {
        const Matrix14 o = member_offset_transform(member);
        m = (o.transpose() * m * o).eval();
    }
    return m;
}

}  // namespace zelk::elements
