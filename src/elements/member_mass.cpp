/*
 * Builds the mass matrix of one member, starting from its mass per unit length and torsional
 * inertia. member_global_mass drives the rest: it gets the densities, drops kinds and members
 * without mass, then fills a local matrix by the pinned-bar or the beam rule. For a hinged
 * beam-column that matrix is condensed with the member's stiffness while still in local axes. Only
 * then is it turned to global axes and carried through the end offsets to the nodes. Nothing is
 * kept between calls.
 */
#include "elements/member_mass.hpp"

#include <cmath>

#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"

namespace zelk::elements {

namespace {

// Element DOFs (member_frame.hpp).
constexpr int kUx0 = 0, kUy0 = 1, kUz0 = 2, kRx0 = 3, kRy0 = 4, kRz0 = 5;
// The second end starts at 7 because DOF 6, like 13, is a warping DOF. Each end's three
// translations must stay consecutive, as pinned_bar_local_mass indexes them by offset.
constexpr int kUx1 = 7, kUy1 = 8, kUz1 = 9, kRx1 = 10, kRy1 = 11, kRz1 = 12;

// The consistent beam mass, in multiples of mu L / 420.
constexpr double kConsistentScale = 420.0;
constexpr double kHermiteDiagonal = 156.0;
constexpr double kHermiteCross = 54.0;
constexpr double kHermiteRotation = 4.0;
// The one coefficient that carries its own sign; the near and far couplings are stored positive
// and signed by plane where they are placed.
constexpr double kHermiteRotationCross = -3.0;
constexpr double kHermiteNear = 22.0;
constexpr double kHermiteFar = 13.0;

void set_symmetric(Matrix14& m, int a, int b, double v) {
    m(a, b) = v;
    m(b, a) = v;
}

// The mass of a member with hinges reduced as its stiffness is condensed:
// a released end's mass follows the member's own end, not its node's turn.
// As it is where the member has no stiffness to condense with.
Matrix14 released_mass(const document::Member& member, const AssemblyContext& context, const Matrix14& mass,
                       const Matrix14& t) {
    const MemberEndReleases releases = member_end_releases(member, context, nullptr, nullptr);
    // The section is tested first because member_local_stiffness throws for a member without one,
    // while such a member can still have mass through its weight.
    if (!member.section || member_released_dofs(releases).empty()) return mass;
    const std::optional<Matrix14> k =
        member_local_stiffness(member, context.nodes, context.materials, context.sections);
    if (!k) return mass;
    return condense_released_mass(*k, mass, releases, member_release_frames(member, context.member_hinges),
                                  rotation_block(t));
}

}  // namespace

// The sign of the factor is dropped, since only the size of gravity turns a weight into a mass. A
// NaN factor fails the comparison and gives the standard value.
double gravity_acceleration(const document::AnalysisOptions& options) {
    const double g = std::fabs(options.gravity_factor);
    return g > kGravityFloor ? g : kStandardGravity;
}

// `gravity` is divided by unchecked, so it must be nonzero, as the result of gravity_acceleration
// is. A weight of 981 N/m at 9.81 gives 100 kg/m.
MemberMassDensity member_mass_density(const document::Member& member, const MaterialMap& materials,
                                      const SectionMap& sections, double gravity) {
    MemberMassDensity d;
    const auto [section, material] = find_section_and_material(member, sections, materials);
    if (member.weight != 0.0) {
        d.per_length = member.weight / gravity;
    } else if (material != nullptr) {
        d.per_length = material->density * section->area;
    }
    // Taken from the section even when a weight set the line mass, so a given weight does not
    // scale the twist inertia.
    if (material != nullptr) d.torsional = material->density * (section->i_y + section->i_z);
    return d;
}

Matrix14 member_local_mass(const MemberMassDensity& density, double length, document::MassFormulation formulation) {
    Matrix14 m = Matrix14::Zero();
    const double mu_l = density.per_length * length;
    const double rho_l = density.torsional * length;
    if (formulation == document::MassFormulation::Lumped) {
        // The bending turns get no entry here, so the lumped matrix is singular in them as well as
        // in warping.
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
    // With mu L = 420 and L = 2, w is 1: a rigid sideways shift collects 156 + 156 + 54 + 54 =
    // 420, the whole mass, and each turn's diagonal is 4 x 4 = 16.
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

Matrix14 pinned_bar_local_mass(double per_length, double length, document::MassFormulation formulation) {
    Matrix14 m = Matrix14::Zero();
    const double mu_l = per_length * length;
    for (int a = 0; a < 3; ++a) {
        if (formulation == document::MassFormulation::Lumped) {
            m(kUx0 + a, kUx0 + a) = m(kUx1 + a, kUx1 + a) = mu_l / 2.0;
            continue;
        }
        // For mu L = 6 the block is [2 1; 1 2], which sums to 6 in each direction.
        m(kUx0 + a, kUx0 + a) = m(kUx1 + a, kUx1 + a) = 2.0 * mu_l / 6.0;
        set_symmetric(m, kUx0 + a, kUx1 + a, mu_l / 6.0);
    }
    return m;
}

std::optional<Matrix14> member_global_mass(const document::Member& member, const AssemblyContext& context,
                                           double gravity, document::MassFormulation formulation) {
    const document::MemberKind& kind = document::member_kind(member);
    if (!kind.has_mass) return std::nullopt;
    const MemberMassDensity density = member_mass_density(member, context.materials, context.sections, gravity);
    // A pinned bar's matrix has no place for twist inertia, so torsional mass alone does not keep
    // it.
    if (density.per_length == 0.0 && (density.torsional == 0.0 || kind.pinned_bar)) return std::nullopt;
    const Vec3 start = member_start_position(member, context.nodes);
    const Vec3 end = member_end_position(member, context.nodes);
    const Matrix14 t = member_transformation(member.rotation_angle, start, end);
    const double length = (end - start).norm();
    Matrix14 local = kind.pinned_bar ? pinned_bar_local_mass(density.per_length, length, formulation)
                                     : member_local_mass(density, length, formulation);
    // This must come before the turn to global axes, because the stiffness it is condensed with is
    // in local axes.
    if (kind.beam_column && (member.start_hinge || member.end_hinge)) local = released_mass(member, context, local, t);
    // As u_local = t u_global, this product keeps the kinetic energy the same in both sets of
    // axes.
    Matrix14 m = t.transpose() * local * t;
    if (member_has_offsets(member)) {
        // The offset transform maps node motion to the end points, so it is applied last, to a
        // matrix already in global axes.
        const Matrix14 o = member_offset_transform(member);
        m = (o.transpose() * m * o).eval();
    }
    return m;
}

}  // namespace zelk::elements
