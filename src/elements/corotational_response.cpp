#include "elements/corotational_response.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/messages.hpp"
#include "elements/releases.hpp"

namespace zelk::elements {

namespace {

// The string stiffness of the turned end offsets under the forces `f` (global
// axes, element DOF order) that their end points put on the member.
Matrix14 turned_offset_geometric_stiffness(const std::pair<Vec3, Vec3>& arms, const Vector14& f) {
    Matrix14 k = Matrix14::Zero();
    const auto arm = [&](const Vec3& e, int base) {
        const double length = e.norm();
        if (!(length > 0.0)) return;
        // The arm's tension: the member's pull on its end point, along the
        // arm away from the node.
        const double tension = -Vec3(f.segment<3>(base)).dot(e) / length;
        k.block<3, 3>(base + 3, base + 3) = rigid_arm_geometric_stiffness(e, tension, {});
    };
    arm(arms.first, 0);
    arm(arms.second, 7);
    return k;
}

}  // namespace

bool takes_part_corotationally(const document::AnalysisOptions& options, const document::Member& member,
                               const ActiveSet& active_set) {
    const document::MemberKind& kind = document::member_kind(member);
    if (kind.rigid) return document::is_rigid_stand_in(member, options.rigid_strategy);
    if (kind.one_way) return member_engaged(active_set, member.id);
    return true;
}

std::optional<CorotationalMemberResponse> corotational_member_response(
    const document::Model& model, const document::AnalysisOptions& options, const AssemblyContext& context,
    const document::Member& member, std::span<const double> u, const MemberHingeEndForces* hinge_end_forces,
    const HingeCurveState* curve_states, CorotationalTangent tangent, double dn) {
    if (!context.dof_layout) throw InternalError(messages::kContextWithoutLayout);
    CorotationalMemberResponse out{member_end_dofs(*context.dof_layout, member), Vector14::Zero(), Matrix14::Zero()};
    const Vector14 u_e = element_dof_gather(out.element_dofs, u);
    const CorotationalState state = corotational_deformation(member, context.nodes, u_e);
    const Vector14& d = state.deformational_displacements;
    const Matrix14& t = state.corotated_frame;

    const LocalStiffnessByKind by_kind = member_local_stiffness_by_kind(model, member, context);
    if (!by_kind.matrix) return std::nullopt;
    const Matrix14& k = *by_kind.matrix;

    const std::optional<EndActions> start_actions =
        hinge_end_forces ? member_end_actions(*hinge_end_forces, member.id, 0) : std::nullopt;
    const std::optional<EndActions> end_actions =
        hinge_end_forces ? member_end_actions(*hinge_end_forces, member.id, 1) : std::nullopt;
    const MemberEndReleases releases =
        classify_release_dofs(member_start_hinge(member, context.member_hinges),
                              member_end_hinge(member, context.member_hinges), start_actions, end_actions,
                              curve_states, member.id);
    const ReleaseFrames frames = member_release_frames(member, context.member_hinges);
    const Mat3 r = rotation_block(t);
    const double threshold = geometric_force_threshold(options);
    const std::optional<Matrix14> ground = truss_hinge_ground_springs(member, context);

    // The axial force of the member in its turned frame; below the
    // threshold it gives no geometric term.
    const MemberTwist twist = member_twist(member, context);
    double n = document::member_kind(member).rigid ? (k * d)(7)
                                                   : effective_axial_stiffness(member, context, d(7), releases);
    const bool consistent_beam = document::member_kind(member).beam_column &&
                                 options.pdelta_formulation == document::PDeltaFormulation::Consistent;
    if (!consistent_beam || std::fabs(n) + 0.5 * std::fabs(dn) < threshold) dn = 0.0;
    if (std::fabs(n) < threshold) n = 0.0;

    // End forces: K d in the turned frame, taken to the end points as the
    // derivative of the member's deformation energy. The frame itself turns
    // the axial force with the chord (the P-Delta of the member as a whole);
    // under the consistent formulation a beam also carries the bending of
    // its axial force along its own deflection (and the Wagner torsion), as
    // the P-Delta solve it corrects does. Without that term a column
    // modelled as one member would lose most of its second-order moment.
    Matrix14 k_force = k;
    if (consistent_beam) k_force += member_corotated_geometric_stiffness(member, context.nodes, n, twist, dn);
    if (by_kind.beam) k_force = condense_released_stiffness(k_force, releases, frames, r);
    // The end offsets turn with their nodes: the forces at their end points
    // reach the nodes through the turned arms.
    const std::optional<std::pair<Vec3, Vec3>> arms =
        member_has_offsets(member) ? std::optional(member_turned_offsets(member, u_e)) : std::nullopt;
    const std::optional<Matrix14> offsets =
        arms ? std::optional(offset_transform(arms->first, arms->second)) : std::nullopt;
    const Vector14 local_forces = k_force * d;
    const Vector14 f_ends = corotational_end_forces(state, local_forces);
    Vector14 f = offsets ? Vector14(offsets->transpose() * f_ends) : f_ends;
    if (ground) f += *ground * u_e;
    out.end_forces = f;

    switch (tangent) {
        case CorotationalTangent::None: return out;
        case CorotationalTangent::Iteration: {
            // K with the geometric stiffness at the axial force, in the
            // current frame (the consistent beam's is in K d already).
            Matrix14 k_t = k_force;
            if (!consistent_beam) {
                k_t = k + (by_kind.beam ? member_geometric_stiffness(member, context.nodes, n, twist, dn)
                                        : member_string_geometric_stiffness(member, context.nodes, n));
                if (by_kind.beam) {
                    try {
                        k_t = condense_released_stiffness(k_t, releases, frames, r);
                    } catch (const Error& e) {
                        throw Error(e,
                                    message_text(messages::kOnMember, e.message(), document::drawn_member_id(member)));
                    }
                }
            }
            out.tangent = t.transpose() * k_t * t;
            break;
        }
        case CorotationalTangent::Stability: {
            // The forces' own derivative, the local forces changing with the
            // deformation by the stiffness they are formed with.
            const Matrix14 k_t = corotational_end_force_derivative(state, local_forces, k_force);
            out.tangent = 0.5 * (k_t + k_t.transpose());
            break;
        }
    }
    if (offsets) out.tangent = offsets->transpose() * out.tangent * *offsets;
    if (arms) out.tangent += turned_offset_geometric_stiffness(*arms, f_ends);
    if (ground) out.tangent += *ground;
    return out;
}

}  // namespace zelk::elements
