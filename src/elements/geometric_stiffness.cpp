/*
 * Builds the matrices by which a member's axial force changes its stiffness against sideways
 * motion and twist, and the matching terms of its rigid end arms.
 * member_geometric_stiffness_at_state runs the chain for one member: it gathers the displacements,
 * finds the axial force n from them, and lets member_pdelta_geometric_stiffness pick the string or
 * the corotated form. A positive n is tension. Suppressed axes and arm terms are not part of that
 * chain, so a caller has to bring them in itself.
 */
#include "elements/geometric_stiffness.hpp"

#include <cmath>
#include <vector>

#include "elements/element_dofs.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"
#include "elements/warping_torsion.hpp"

namespace zelk::elements {
namespace {

double member_length(const document::Member& member, const NodeMap& nodes) {
    return (member_end_position(member, nodes) - member_start_position(member, nodes)).norm();
}

// P (I - a a^T) P for the unit vector a, P zeroing the suppressed axes: the
// directions across an arm along a in which its string stiffness acts.
Mat3 across_arm(const Vec3& a, const std::array<bool, 3>& suppressed) {
    // For an arm along x this is diag(0, 1, 1), and with Y suppressed diag(0, 0, 1). The vector
    // must have length 1, or motion along the arm would not drop out.
    Mat3 q = Mat3::Identity() - a * a.transpose();
    for (int i = 0; i < 3; ++i) {
        if (!suppressed[static_cast<std::size_t>(i)]) continue;
        q.row(i).setZero();
        q.col(i).setZero();
    }
    return q;
}

// Assigns instead of adding. member_corotated_geometric_stiffness relies on this to clear the
// axial pair after the full matrix is built.
void put_pair(Matrix14& k, int a, int b, double v) {
    k(a, a) = k(b, b) = v;
    k(a, b) = k(b, a) = -v;
}

}  // namespace

// Without a section the twist stays as constructed; without a material it gets no warping ratio.
// The ratio is taken with 1.0 as the last argument, and member_geometric_stiffness multiplies it
// by the member's length.
MemberTwist member_twist(const document::Member& member, const AssemblyContext& context) {
    const SectionAndMaterial found = find_section_and_material(member, context.sections, context.materials);
    MemberTwist twist;
    if (found.section == nullptr) return twist;
    twist.wagner = found.section->wagner_coeff.value_or(0.0);
    if (found.complete()) twist.warping_lambda = section_warping_ratio(*found.section, *found.material, 1.0);
    return twist;
}

Matrix14 member_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n,
                                   const MemberTwist& twist, double dn) {
    const double length = member_length(member, nodes);
    const double npl = n / length;
    Matrix14 k = Matrix14::Zero();
    put_pair(k, 0, 7, npl);

    // x-y plane: DOFs 1, 5, 8, 12.
    put_pair(k, 1, 8, 1.2 * npl);
    k(1, 5) = k(5, 1) = k(1, 12) = k(12, 1) = 0.1 * n;
    k(5, 8) = k(8, 5) = k(8, 12) = k(12, 8) = -0.1 * n;
    // The factors are 2/15 and -1/30. With n = 30 and length 2, the sway pair is 18, the coupling
    // 3, and these two are 8 and -2. A rigid turn of the whole member gives no end moment, as
    // -1/10 + 2/15 - 1/30 = 0.
    k(5, 5) = k(12, 12) = n * length * 0.13333333333333333;
    k(5, 12) = k(12, 5) = n * length * -0.03333333333333333;

    // x-z plane: DOFs 2, 4, 9, 11, rotations with the opposite sign.
    put_pair(k, 2, 9, 1.2 * npl);
    k(2, 4) = k(4, 2) = k(2, 11) = k(11, 2) = -0.1 * n;
    k(4, 9) = k(9, 4) = k(9, 11) = k(11, 9) = 0.1 * n;
    k(4, 4) = k(11, 11) = n * length * 0.13333333333333333;
    k(4, 11) = k(11, 4) = n * length * -0.03333333333333333;

    if (twist.warping_lambda)
        put_torsion_warping_geometric(k, n * twist.wagner, *twist.warping_lambda * length, length);
    else
        put_pair(k, 3, 10, npl * twist.wagner);

    // Must follow the assignments above, since it adds to their entries. The force runs from n -
    // dn / 2 at the start to n + dn / 2 at the end; this deviation is antisymmetric about midspan,
    // so the sway pairs and the coupling between the two end rotations stay as they are.
    if (dn != 0.0) {
        // The change along the member: (x / L - 1/2) dN against the slopes.
        // x-y plane (1, 5, 8, 12), then x-z with the rotations' sign turned.
        const double across = dn / 20.0, turn = dn * length / 30.0;
        constexpr std::array<std::array<int, 5>, 2> kPlanes{{{1, 5, 8, 12, 1}, {2, 4, 9, 11, -1}}};
        for (const auto [w0, r0, w1, r1, sign] : kPlanes) {
            k(w0, r0) += sign * across;
            k(r0, w0) += sign * across;
            k(w0, r1) -= sign * across;
            k(r1, w0) -= sign * across;
            k(r0, w1) -= sign * across;
            k(w1, r0) -= sign * across;
            k(w1, r1) += sign * across;
            k(r1, w1) += sign * across;
            // The plane's sign would enter twice here and cancel. With dn = 60 and length 2, turn
            // = 4 comes off the start rotation and goes onto the end one.
            k(r0, r0) -= turn;
            k(r1, r1) += turn;
        }
    }
    return k;
}

Matrix14 member_corotated_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n,
                                              const MemberTwist& twist, double dn) {
    Matrix14 k = member_geometric_stiffness(member, nodes, n, twist, dn);
    put_pair(k, 0, 7, 0.0);
    return k;
}

// Only the sideways offset between the ends counts, as in a taut string; rotations and twist get
// no terms. With n = 30 and length 2 each pair is 15, against 18 in the bending form.
Matrix14 member_string_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n) {
    const double npl = n / member_length(member, nodes);
    Matrix14 k = Matrix14::Zero();
    put_pair(k, 1, 8, npl);
    put_pair(k, 2, 9, npl);
    return k;
}

Matrix14 member_pdelta_geometric_stiffness(const document::AnalysisOptions& options, const document::Member& member,
                                           const NodeMap& nodes, double n, const MemberTwist& twist, double dn) {
    if (document::member_kind(member).pinned_bar ||
        options.pdelta_formulation == document::PDeltaFormulation::Simplified)
        return member_string_geometric_stiffness(member, nodes, n);
    return member_corotated_geometric_stiffness(member, nodes, n, twist, dn);
}

// Returns none for a rigid member or a force below the threshold. *axial_force is then left
// unwritten, so the caller must look at the result first.
std::optional<Matrix14> member_geometric_stiffness_at_state(const document::AnalysisOptions& options,
                                                            const document::Member& member,
                                                            const AssemblyContext& context, std::span<const double> u,
                                                            const MemberHingeEndForces* hinge_end_forces,
                                                            const HingeCurveState* curve_states, double* axial_force,
                                                            double dn) {
    const document::MemberKind& kind = document::member_kind(member);
    if (kind.rigid) return std::nullopt;
    const Vector14 u_e = element_dof_gather(member_end_dofs(*context.dof_layout, member), u);
    const MemberHingeEndForces* forces = hinge_end_forces && !hinge_end_forces->empty() ? hinge_end_forces : nullptr;
    const MemberEndReleases releases = member_end_releases(member, context, forces, curve_states);
    const double n =
        member_axial_force(member, context.nodes, u_e, context.materials, context.sections, false,
                           kind.beam_column ? releases.start[0] : ReleaseState::fixed(),
                           kind.beam_column ? releases.end[0] : ReleaseState::fixed());
    // A member with next to no axial force contributes nothing (NaN passes).
    const bool consistent =
        !kind.pinned_bar && options.pdelta_formulation != document::PDeltaFormulation::Simplified;
    // The string form ignores dn, so dn must not lift such a member over the threshold. The sum
    // tested next is the larger end force in size: n = 3 and dn = -4 give ends of 5 and 1, and 3 +
    // 2 = 5.
    if (!consistent) dn = 0.0;
    if (std::abs(n) + 0.5 * std::abs(dn) < geometric_force_threshold(options)) return std::nullopt;
    if (axial_force != nullptr) *axial_force = n;

    return member_pdelta_geometric_stiffness(options, member, context.nodes, n, member_twist(member, context), dn);
}

std::array<bool, 3> pdelta_suppressed_axes(const document::AnalysisOptions& options) {
    std::array<bool, 3> axes{};
    for (const std::string& entry : options.pdelta_suppress_axes) {
        // An entry such as "XY" is skipped as a whole; it does not suppress X and Y.
        if (entry.size() != 1) continue;
        switch (entry[0]) {
            case 'X': case 'x': axes[0] = true; break;
            case 'Y': case 'y': axes[1] = true; break;
            case 'Z': case 'z': axes[2] = true; break;
            default: break;
        }
    }
    return axes;
}

void apply_pdelta_suppress_axes(const document::AnalysisOptions& options, Matrix14& k) {
    const std::array<bool, 3> axes = pdelta_suppressed_axes(options);
    for (int a = 0; a < 3; ++a) {
        if (!axes[static_cast<std::size_t>(a)]) continue;
        // Clearing row and column together keeps k symmetric. The rotations and warping at both
        // ends keep their terms.
        for (const int d : {a, a + 7}) {
            k.row(d).setZero();
            k.col(d).setZero();
        }
    }
}

Mat3 rigid_arm_geometric_stiffness(const Vec3& arm, double tension, const std::array<bool, 3>& suppressed) {
    const double length = arm.norm();
    if (!(length > 0.0)) return Mat3::Zero();
    const Mat3 c = cross_matrix(arm);
    // The cross matrix turns a small rotation of the node into the movement of the arm's tip. Arm
    // (2, 0, 0) under tension 10 with nothing suppressed gives diag(0, 20, 20): turning about the
    // arm itself meets no stiffness.
    return (tension / length) * (c.transpose() * across_arm(arm / length, suppressed) * c);
}

Eigen::Matrix<double, 6, 6> rigid_arm_chord_stiffness(const Vec3& arm, double tension,
                                                      const std::array<bool, 3>& suppressed) {
    Eigen::Matrix<double, 6, 6> k = Eigen::Matrix<double, 6, 6>::Zero();
    const double length = arm.norm();
    if (!(length > 0.0)) return k;
    // The signs of the four blocks make the force depend on the difference between the two ends'
    // translations, so moving both alike gives none.
    const Mat3 q = (tension / length) * across_arm(arm / length, suppressed);
    k.topLeftCorner<3, 3>() = q;
    k.bottomRightCorner<3, 3>() = q;
    k.topRightCorner<3, 3>() = -q;
    k.bottomLeftCorner<3, 3>() = -q;
    return k;
}

Matrix14 member_offset_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n,
                                           const std::array<bool, 3>& suppressed, double dn) {
    Matrix14 k = Matrix14::Zero();
    if (!member_has_offsets(member)) return k;
    const Vec3 chord = member_end_position(member, nodes) - member_start_position(member, nodes);
    const double length = chord.norm();
    if (!(length > 0.0)) return k;
    const Vec3 axis = chord / length;
    // The member pulls its start end point by -n along its axis and its end
    // point by +n: an arm's tension is that pull along it, away from its node.
    const auto arm_of = [&](const std::optional<document::MemberEndOffset>& offset, double pull, int base) {
        if (!offset) return;
        const Vec3 e(offset->X, offset->Y, offset->Z);
        const double length_e = e.norm();
        if (!(length_e > 0.0)) return;
        // Only the pull's part along the arm counts, so an arm square to the member adds nothing.
        // With n = 100, dn = 0 and the member along x, a start offset (0.2, 0, 0) has pull -100
        // and tension 100; an end offset (-0.2, 0, 0) has pull 100 and also tension 100.
        const double tension = -pull * axis.dot(e) / length_e;
        k.block<3, 3>(base + 3, base + 3) = rigid_arm_geometric_stiffness(e, tension, suppressed);
    };
    // Each arm takes the axial force at its own end, with the same linear change along the member
    // as member_geometric_stiffness uses.
    arm_of(member.start_offset, -(n - 0.5 * dn), 0);
    arm_of(member.end_offset, n + 0.5 * dn, 7);
    return k;
}

}  // namespace zelk::elements
