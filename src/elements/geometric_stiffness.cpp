#include "elements/geometric_stiffness.hpp"

#include <cmath>
#include <vector>

#include "elements/element_dofs.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"

namespace zelk::elements {
namespace {

double member_length(const document::Member& member, const NodeMap& nodes) {
    return (member_end_position(member, nodes) - member_start_position(member, nodes)).norm();
}

void put_pair(Matrix14& k, int a, int b, double v) {
    k(a, a) = k(b, b) = v;
    k(a, b) = k(b, a) = -v;
}

}  // namespace

Matrix14 member_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n, double k_t) {
    const double length = member_length(member, nodes);
    const double npl = n / length;
    Matrix14 k = Matrix14::Zero();
    put_pair(k, 0, 7, npl);

    // x-y plane: DOFs 1, 5, 8, 12.
    put_pair(k, 1, 8, 1.2 * npl);
    k(1, 5) = k(5, 1) = k(1, 12) = k(12, 1) = 0.1 * n;
    k(5, 8) = k(8, 5) = k(8, 12) = k(12, 8) = -0.1 * n;
    k(5, 5) = k(12, 12) = n * length * 0.13333333333333333;
    k(5, 12) = k(12, 5) = n * length * -0.03333333333333333;

    // x-z plane: DOFs 2, 4, 9, 11, rotations with the opposite sign.
    put_pair(k, 2, 9, 1.2 * npl);
    k(2, 4) = k(4, 2) = k(2, 11) = k(11, 2) = -0.1 * n;
    k(4, 9) = k(9, 4) = k(9, 11) = k(11, 9) = 0.1 * n;
    k(4, 4) = k(11, 11) = n * length * 0.13333333333333333;
    k(4, 11) = k(11, 4) = n * length * -0.03333333333333333;

    put_pair(k, 3, 10, npl * k_t);
    return k;
}

Matrix14 member_corotated_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n,
                                              double k_t) {
    Matrix14 k = member_geometric_stiffness(member, nodes, n, k_t);
    put_pair(k, 0, 7, 0.0);
    return k;
}

Matrix14 member_string_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n) {
    const double npl = n / member_length(member, nodes);
    Matrix14 k = Matrix14::Zero();
    put_pair(k, 1, 8, npl);
    put_pair(k, 2, 9, npl);
    return k;
}

Matrix14 member_bar_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n) {
    const double npl = n / member_length(member, nodes);
    Matrix14 k = Matrix14::Zero();
    put_pair(k, 0, 7, npl);
    put_pair(k, 1, 8, npl);
    put_pair(k, 2, 9, npl);
    return k;
}

Matrix14 member_torsional_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n,
                                              double k_t) {
    const double npl = n / member_length(member, nodes);
    Matrix14 k = Matrix14::Zero();
    put_pair(k, 3, 10, npl * k_t);
    return k;
}

std::optional<Matrix14> member_geometric_stiffness_at_state(const document::AnalysisOptions& options,
                                                            const document::Member& member,
                                                            const AssemblyContext& context, std::span<const double> u,
                                                            const MemberHingeEndForces* hinge_end_forces,
                                                            const HingeCurveState* curve_states) {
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
    if (std::abs(n) < geometric_force_threshold(options)) return std::nullopt;

    if (kind.pinned_bar) return member_string_geometric_stiffness(member, context.nodes, n);
    if (options.pdelta_formulation == document::PDeltaFormulation::Simplified)
        return member_bar_geometric_stiffness(member, context.nodes, n);
    double wagner = 0.0;
    if (member.section) {
        if (const document::Section* s = find_record(context.sections, *member.section); s && s->wagner_coeff)
            wagner = *s->wagner_coeff;
    }
    return member_geometric_stiffness(member, context.nodes, n, wagner);
}

void apply_pdelta_suppress_axes(const document::AnalysisOptions& options, Matrix14& k) {
    std::vector<int> dofs;
    for (const std::string& entry : options.pdelta_suppress_axes) {
        if (entry.size() != 1) continue;
        switch (entry[0]) {
            case 'X': case 'x': dofs.insert(dofs.end(), {0, 7}); break;
            case 'Y': case 'y': dofs.insert(dofs.end(), {1, 8}); break;
            case 'Z': case 'z': dofs.insert(dofs.end(), {2, 9}); break;
            default: break;
        }
    }
    for (const int d : dofs) {
        k.row(d).setZero();
        k.col(d).setZero();
    }
}

}  // namespace zelk::elements
