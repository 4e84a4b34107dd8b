#include "elements/corotational_response.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/error.hpp"
#include "elements/corotational_products.hpp"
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

// One copy of each matrix, bit for bit, in `kept`.
template <class Matrix>
class KeptCopies {
public:
    explicit KeptCopies(std::vector<Matrix>& kept) : kept_(kept) {}

    // The place of m's copy, added where none is kept.
    std::uint32_t place(const Matrix& m) {
        const std::string_view bytes(reinterpret_cast<const char*>(m.data()), sizeof(double) * m.size());
        const std::size_t key = std::hash<std::string_view>{}(bytes);
        const auto [from, to] = seen_.equal_range(key);
        for (auto it = from; it != to; ++it)
            if (std::memcmp(kept_[it->second].data(), m.data(), bytes.size()) == 0) return it->second;
        const auto at = static_cast<std::uint32_t>(kept_.size());
        kept_.push_back(m);
        seen_.emplace(key, at);
        return at;
    }

private:
    std::vector<Matrix>& kept_;
    std::unordered_multimap<std::size_t, std::uint32_t> seen_;
};

}  // namespace

CorotationalMembers::CorotationalMembers(const document::Model& model, const AssemblyContext& context) {
    members_.resize(model.members.size());
    KeptCopies<Mat3> axes(axes_);
    KeptCopies<Matrix14> stiffness(stiffness_);
    for (std::size_t i = 0; i < model.members.size(); ++i) {
        const document::Member& member = model.members[i];
        Basis b;
        LocalStiffnessByKind by_kind;
        Mat3 r0;
        MemberTwist twist;
        try {
            r0 = member_rotation(member.rotation_angle, member_start_position(member, context.nodes),
                                 member_end_position(member, context.nodes));
            by_kind = member_local_stiffness_by_kind(model, member, context);
            twist = member_twist(member, context);
        } catch (const Error&) {
            continue;  // its response words what is wrong
        }
        b.beam = by_kind.beam;
        if (by_kind.matrix) b.stiffness = stiffness.place(*by_kind.matrix);
        // The twist terms of a section, the same for its members.
        const auto same_twist = [&](const MemberTwist& t) {
            return std::memcmp(&t.wagner, &twist.wagner, sizeof(double)) == 0 &&
                   t.warping_lambda.has_value() == twist.warping_lambda.has_value() &&
                   (!twist.warping_lambda ||
                    std::memcmp(&*t.warping_lambda, &*twist.warping_lambda, sizeof(double)) == 0);
        };
        const auto found = std::find_if(twist_.begin(), twist_.end(), same_twist);
        b.twist = static_cast<std::uint32_t>(found - twist_.begin());
        if (found == twist_.end()) twist_.push_back(twist);
        b.axes = axes.place(r0);
        members_[i] = b;
    }
    axes_.shrink_to_fit();
    stiffness_.shrink_to_fit();
    twist_.shrink_to_fit();
}

bool takes_part_corotationally(const document::AnalysisOptions& options, const document::Member& member,
                               const ActiveSet& active_set) {
    const document::MemberKind& kind = document::member_kind(member);
    if (kind.rigid) return document::is_rigid_stand_in(member, options.rigid_strategy);
    if (kind.one_way) return member_engaged(active_set, member.id);
    return true;
}

namespace {

// The member's end forces at u, and its tangent of the kind asked into
// `tangent_out` (left as it is for CorotationalTangent::None); none where it
// has no stiffness.
std::optional<CorotationalMemberForces> member_response(
    const document::Model& model, const document::AnalysisOptions& options, const AssemblyContext& context,
    const document::Member& member, std::span<const double> u, const MemberHingeEndForces* hinge_end_forces,
    const HingeCurveState* curve_states, CorotationalTangent tangent, double dn, const CorotationalKept& kept,
    Matrix14* tangent_out) {
    if (!context.dof_layout) throw InternalError(messages::kContextWithoutLayout);
    CorotationalMemberForces out{member_end_dofs(*context.dof_layout, member), Vector14::Zero()};
    const Vector14 u_e = element_dof_gather(out.element_dofs, u);
    const std::pair<const Mat3*, const Mat3*> turns =
        kept.turns != nullptr ? kept.turns->ends(out.element_dofs) : std::pair<const Mat3*, const Mat3*>{};
    const CorotationalMembers::Basis* basis = kept.members != nullptr ? kept.members->basis(kept.member) : nullptr;
    const CorotationalState state = basis != nullptr
                                        ? corotational_deformation(member, member_start_position(member, context.nodes),
                                                                   member_end_position(member, context.nodes),
                                                                   kept.members->axes(basis->axes), u_e, turns)
                                        : corotational_deformation(member, context.nodes, u_e, turns);
    const Vector14& d = state.deformational_displacements;
    const Matrix14& t = state.corotated_frame;

    // The local stiffness as kept, else formed here.
    LocalStiffnessByKind by_kind;
    if (basis == nullptr) {
        by_kind = member_local_stiffness_by_kind(model, member, context);
    } else {
        by_kind.beam = basis->beam;
    }
    const Matrix14* kept_k = basis != nullptr && basis->stiffness != CorotationalMembers::kNone
                                 ? &kept.members->stiffness(basis->stiffness)
                                 : nullptr;
    if (!by_kind.matrix && kept_k == nullptr) return std::nullopt;
    const Matrix14& k = kept_k != nullptr ? *kept_k : *by_kind.matrix;

    // A member without hinges releases nothing and condenses nothing: its
    // end actions are not looked up, its stiffness not copied.
    const bool hinged = member.start_hinge.has_value() || member.end_hinge.has_value();
    const std::optional<EndActions> start_actions =
        hinged && hinge_end_forces ? member_end_actions(*hinge_end_forces, member.id, 0) : std::nullopt;
    const std::optional<EndActions> end_actions =
        hinged && hinge_end_forces ? member_end_actions(*hinge_end_forces, member.id, 1) : std::nullopt;
    const MemberEndReleases releases =
        classify_release_dofs(member_start_hinge(member, context.member_hinges),
                              member_end_hinge(member, context.member_hinges), start_actions, end_actions,
                              curve_states, member.id);
    const ReleaseFrames frames = hinged ? member_release_frames(member, context.member_hinges) : ReleaseFrames{};
    const bool condensed = by_kind.beam && hinged;
    const Mat3 r = rotation_block(t);
    const double threshold = geometric_force_threshold(options);
    const std::optional<Matrix14> ground = truss_hinge_ground_springs(member, context);

    // The axial force of the member in its turned frame; below the
    // threshold it gives no geometric term.
    const MemberTwist twist = basis != nullptr ? kept.members->twist(basis->twist) : member_twist(member, context);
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
    Matrix14 k_own;
    const Matrix14* k_force = &k;
    if (consistent_beam) {
        k_own = k + member_corotated_geometric_stiffness(member, context.nodes, n, twist, dn);
        k_force = &k_own;
    }
    if (condensed) {
        k_own = condense_released_stiffness(*k_force, releases, frames, r);
        k_force = &k_own;
    }
    // The end offsets turn with their nodes: the forces at their end points
    // reach the nodes through the turned arms.
    const std::optional<std::pair<Vec3, Vec3>> arms =
        member_has_offsets(member) ? std::optional(member_turned_offsets(member, u_e)) : std::nullopt;
    const std::optional<Matrix14> offsets =
        arms ? std::optional(offset_transform(arms->first, arms->second)) : std::nullopt;
    const Vector14 local_forces = product_over(*k_force, d, kDeformationEntries);
    const Vector14 f_ends = corotational_end_forces(state, local_forces);
    Vector14 f = offsets ? Vector14(offsets->transpose() * f_ends) : f_ends;
    if (ground) f += *ground * u_e;
    out.end_forces = f;

    switch (tangent) {
        case CorotationalTangent::None: return out;
        case CorotationalTangent::Iteration: {
            // K with the geometric stiffness at the axial force, in the
            // current frame (the consistent beam's is in K d already).
            Matrix14 k_t_own;
            const Matrix14* k_t = k_force;
            if (!consistent_beam) {
                k_t_own = k + (by_kind.beam ? member_geometric_stiffness(member, context.nodes, n, twist, dn)
                                            : member_string_geometric_stiffness(member, context.nodes, n));
                k_t = &k_t_own;
                if (condensed) {
                    try {
                        k_t_own = condense_released_stiffness(k_t_own, releases, frames, r);
                    } catch (const Error& e) {
                        throw Error(e,
                                    message_text(messages::kOnMember, e.message(), document::drawn_member_id(member)));
                    }
                }
            }
            *tangent_out = block_congruence(*k_t, t, {&r, &r, &r, &r});
            break;
        }
        case CorotationalTangent::Stability: {
            // The forces' own derivative, the local forces changing with the
            // deformation by the stiffness they are formed with.
            const Matrix14 k_t = corotational_end_force_derivative(state, local_forces, *k_force);
            *tangent_out = 0.5 * (k_t + k_t.transpose());
            break;
        }
    }
    if (offsets) *tangent_out = offset_congruence(*tangent_out, *offsets);
    if (arms) *tangent_out += turned_offset_geometric_stiffness(*arms, f_ends);
    if (ground) *tangent_out += *ground;
    return out;
}

}  // namespace

std::optional<CorotationalMemberResponse> corotational_member_response(
    const document::Model& model, const document::AnalysisOptions& options, const AssemblyContext& context,
    const document::Member& member, std::span<const double> u, const MemberHingeEndForces* hinge_end_forces,
    const HingeCurveState* curve_states, CorotationalTangent tangent, double dn, const CorotationalKept& kept) {
    Matrix14 k_t = Matrix14::Zero();
    std::optional<CorotationalMemberForces> forces =
        member_response(model, options, context, member, u, hinge_end_forces, curve_states, tangent, dn, kept, &k_t);
    if (!forces) return std::nullopt;
    return CorotationalMemberResponse{std::move(*forces), k_t};
}

std::optional<CorotationalMemberForces> corotational_member_forces(
    const document::Model& model, const document::AnalysisOptions& options, const AssemblyContext& context,
    const document::Member& member, std::span<const double> u, const MemberHingeEndForces* hinge_end_forces,
    const HingeCurveState* curve_states, double dn, const CorotationalKept& kept) {
    return member_response(model, options, context, member, u, hinge_end_forces, curve_states,
                           CorotationalTangent::None, dn, kept, nullptr);
}

}  // namespace zelk::elements
