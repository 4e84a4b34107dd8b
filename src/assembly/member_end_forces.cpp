#include "assembly/member_end_forces.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "assembly/messages.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "elements/cable.hpp"
#include "elements/corotational.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"
#include "elements/semi_rigid.hpp"
#include "elements/member_loads.hpp"

namespace zelk::assembly {
namespace {

using document::MemberType;
using elements::ReleaseKind;
using elements::ReleaseState;
using elements::Vec3;

constexpr std::string_view kResultsLogTarget = "zelk_calculations::functions::results";

const document::Node& node_or_panic(const elements::NodeMap& nodes, std::uint32_t id) {
    const document::Node* node = elements::find_record(nodes, id);
    if (node == nullptr) throw InternalError(messages::kNoEntryForKey);
    return *node;
}

// ---------------------------------------------------------------------------
// Truss, Tension, Compression

// The geometric (string) end forces of an axial member at u_g in global
// axes, as the P-Delta internal forces of the solve form them: the axial
// force with the pretension, none below the threshold, the suppressed axes
// taken out.
Vector14 axial_geometric_end_forces(const PreparedModel& prepared, const document::Member& member,
                                    const Vector14& u_g) {
    const AssemblyContext& context = prepared.context();
    const double n = elements::member_axial_force(member, context.nodes, u_g, context.materials, context.sections, false);
    // NaN passes: a broken state shows in the forces.
    if (std::abs(n) < elements::geometric_force_threshold(prepared.options())) return Vector14::Zero();
    const Matrix14 k_g = elements::member_geometric_in_global_axes(
        prepared.options(), member, context, elements::member_string_geometric_stiffness(member, context.nodes, n), n,
        nullptr, nullptr, false);
    return k_g * u_g;
}

MemberEndForces axial_end_forces(const PreparedModel& prepared, const SolveState& state,
                                 const document::Member& member, const Vector14& u_g,
                                 const MemberEndForceInputs& in) {
    const AssemblyContext& context = prepared.context();
    const bool one_way = document::member_kind(member).one_way;
    // A slack member carries no axial force, yet its own loads still reach
    // its ends, as the load vector put them there: those of a simply
    // supported span on the undeformed chord, in any solve.
    const bool slack = one_way && !elements::member_engaged(state.active_set, member.id);
    MemberEndForces out;

    // Coinciding end nodes give zero forces. The check comes before the
    // axial force, whose member frame cannot be built for such a member.
    const document::Node& a = node_or_panic(context.nodes, member.start_node_id);
    const document::Node& b = node_or_panic(context.nodes, member.end_node_id);
    const Vec3 d(b.X - a.X, b.Y - a.Y, b.Z - a.Z);
    const double length_sq = d.squaredNorm();
    if (length_sq == 0.0) return out;
    const double length = std::sqrt(length_sq);

    double n = slack ? 0.0
                     : elements::member_axial_force(member, context.nodes, u_g, context.materials, context.sections,
                                                    false);
    if (!slack && !in.with_pretension && one_way && member.pretension) n -= *member.pretension;
    const Vec3 e = d / length;
    const Matrix14 t =
        elements::member_transformation(member.rotation_angle, elements::member_start_position(member, context.nodes),
                                        elements::member_end_position(member, context.nodes));

    out.form = MemberEndForces::Form::Axial;
    Vector14& local = out.local;
    Vector14& global = out.global;
    if (in.formulation == model::SetFormulation::FirstOrder || slack) {
        // No end moments: the ends take the load as a simply supported span.
        const MemberLoadForces loads =
            member_fixed_end_forces(member.id, length, t, in.loads, EndShares::SimplySupported);
        const Vector14& f_eq = loads.equivalent_forces;
        const Vector14 f_g = t.transpose() * f_eq;
        global.segment<3>(0) = -n * e - f_g.segment<3>(0);
        global.segment<3>(7) = n * e - f_g.segment<3>(7);
        local.segment<3>(0) = Vec3(-n - f_eq[0], -f_eq[1], -f_eq[2]);
        local.segment<3>(7) = Vec3(n - f_eq[7], -f_eq[8], -f_eq[9]);
    } else {
        if (!member.section)
            throw InternalError(messages::kEndForcesWithoutSection, document::drawn_member_id(member));
        const document::Section* section = elements::find_record(context.sections, *member.section);
        if (section == nullptr) throw InternalError(messages::kEndForcesSectionMissing, *member.section);
        const document::Material* material = elements::find_record(context.materials, section->material);
        if (material == nullptr) throw InternalError(messages::kEndForcesMaterialMissing, section->material);
        const double ea_l = material->e_mod * section->area / length;
        Matrix14 k_axial = Matrix14::Zero();
        k_axial(0, 0) = k_axial(7, 7) = ea_l;
        k_axial(0, 7) = k_axial(7, 0) = -ea_l;
        const double pretension = in.with_pretension && one_way && member.pretension ? *member.pretension : 0.0;

        Matrix14 frame = t;
        Vector14 u_local;
        if (in.formulation == model::SetFormulation::Corotational) {
            const elements::CorotationalState cs = elements::corotational_deformation(member, context.nodes, u_g);
            frame = cs.corotated_frame;
            u_local = cs.deformational_displacements;
        } else {
            u_local = t * u_g;
        }
        const MemberLoadForces loads =
            member_fixed_end_forces(member.id, length, frame, in.loads, EndShares::SimplySupported);
        Vector14 f = k_axial * u_local - loads.equivalent_forces;
        if (pretension != 0.0) {
            f[0] -= pretension;
            f[7] += pretension;
        }
        Vector14 g = frame.transpose() * f;
        if (in.formulation != model::SetFormulation::Corotational) {
            // A P-Delta solve balances the axial force along the turned
            // chord: its string term N / L times the ends' movement across
            // the member, as the solve's internal forces hold it. Without
            // it the reactions miss the load by that much.
            const Vector14 turned = axial_geometric_end_forces(prepared, member, u_g);
            g += turned;
            f += t * turned;
        }
        local.segment<3>(0) = f.segment<3>(0);
        local.segment<3>(7) = f.segment<3>(7);
        global.segment<3>(0) = g.segment<3>(0);
        global.segment<3>(7) = g.segment<3>(7);
    }

    // The node displacements in member axes; end offsets are not applied.
    out.local_displacement = t * u_g;
    return out;
}

// ---------------------------------------------------------------------------
// Cable

MemberEndForces cable_end_forces(const PreparedModel& prepared, const SolveState& state,
                                 const document::Member& member, const Vector14& u_g) {
    const AssemblyContext& context = prepared.context();
    const document::AnalysisOptions& options = prepared.options();
    const Vec3 direction = elements::gravity_down(options);
    const double weight_scale = std::abs(options.gravity_factor) * state.self_weight_factor;

    MemberEndForces out;
    out.form = MemberEndForces::Form::Cable;
    const std::optional<elements::CableElementState> cable =
        elements::catenary_cable_stiffness(member, context.nodes, context.materials, context.sections, u_g, direction,
                                           weight_scale, options.enable_self_weight);
    if (cable) {
        out.global.segment<3>(0) = cable->start_force;
        out.global.segment<3>(7) = cable->end_force;
        out.local[0] = -cable->start_tension;
        out.local[7] = cable->end_tension;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Beam

std::optional<MemberEndForces> beam_end_forces(const PreparedModel& prepared, const SolveState& state,
                                               const document::Member& member, const Vector14& u_g,
                                               const MemberEndForceInputs& in) {
    const AssemblyContext& ctx = prepared.context();
    const document::AnalysisOptions& options = prepared.options();

    const bool offsets = elements::member_has_offsets(member);
    const Matrix14 o = offsets ? elements::member_offset_transform(member) : Matrix14::Identity();
    const Vector14 u_e = offsets ? Vector14(o * u_g) : u_g;

    const std::optional<Matrix14> k_e = elements::member_local_stiffness(member, ctx.nodes, ctx.materials, ctx.sections);
    if (!k_e) return std::nullopt;

    const Vec3 p_s = elements::member_start_position(member, ctx.nodes);
    const Vec3 p_e = elements::member_end_position(member, ctx.nodes);
    const double length = (p_e - p_s).norm();
    const Matrix14 t = elements::member_transformation(member.rotation_angle, p_s, p_e);
    const Mat3 r = elements::rotation_block(t);
    const Vector14 u_l = t * u_e;

    const elements::MemberHingeEndForces& hinge_end_forces = state.trial.hinge_end_forces;
    const elements::MemberEndReleases releases = elements::classify_release_dofs(
        elements::member_start_hinge(member, ctx.member_hinges), elements::member_end_hinge(member, ctx.member_hinges),
        elements::member_end_actions(hinge_end_forces, member.id, 0),
        elements::member_end_actions(hinge_end_forces, member.id, 1), &state.trial.hinge_curve_states, member.id);
    const elements::ReleaseFrames frames = elements::member_release_frames(member, ctx.member_hinges);

    const document::Section* section = member.section ? elements::find_record(ctx.sections, *member.section) : nullptr;
    const elements::MemberTwist twist = elements::member_twist(member, ctx);
    // How the axial force changes along the member at the state.
    const double change = member_axial_force_change(prepared, state, member);

    Matrix14 k = *k_e;
    Vector14 u = u_l;
    Matrix14 t_s = t;
    std::optional<Matrix14> k_g;
    std::optional<Matrix14> corotated_frame;
    std::optional<elements::CorotationalState> corotated;
    // What the end offsets add at the nodes beyond carrying the end forces
    // there: in a P-Delta set the string stiffness of the turned arms.
    Vector14 offset_turn = Vector14::Zero();
    Matrix14 to_nodes = o;
    if (in.formulation == model::SetFormulation::Corotational) {
        // The corotational element handles the end offsets itself: it takes
        // the node displacements.
        const elements::CorotationalState cs = elements::corotational_deformation(member, ctx.nodes, u_g);
        const document::Material* material =
            section != nullptr ? elements::find_record(ctx.materials, section->material) : nullptr;
        // As in the solve: under the consistent formulation the beam carries
        // its axial force along its own deflection (with the Wagner torsion).
        if (section != nullptr && material != nullptr &&
            options.pdelta_formulation == document::PDeltaFormulation::Consistent) {
            const double k_axial = material->e_mod * section->area / length;
            double n = k_axial * elements::axial_series_factor(k_axial, releases.start[0], releases.end[0]) *
                       cs.deformational_displacements[7];
            const double threshold = elements::geometric_force_threshold(options);
            const double dn = std::abs(n) + 0.5 * std::abs(change) < threshold ? 0.0 : change;
            if (std::abs(n) < threshold) n = 0.0;
            if (n != 0.0 || dn != 0.0)
                k += elements::member_corotated_geometric_stiffness(member, ctx.nodes, n, twist, dn);
        }
        u = cs.deformational_displacements;
        t_s = cs.corotated_frame;
        corotated_frame = cs.corotated_frame;
        corotated = cs;
        // The offsets turn with their nodes.
        if (offsets) to_nodes = elements::member_turned_offset_transform(member, u_g);
    } else if (in.formulation == model::SetFormulation::PDelta) {
        const double n = elements::member_axial_force(member, ctx.nodes, u_g, ctx.materials, ctx.sections, false,
                                                      releases.start[0], releases.end[0]);
        const bool simplified = options.pdelta_formulation == document::PDeltaFormulation::Simplified;
        const double dn = simplified ? 0.0 : change;
        Matrix14 geometric = elements::member_pdelta_geometric_stiffness(options, member, ctx.nodes, n, twist, dn);
        if (!options.pdelta_suppress_axes.empty()) {
            // The suppressed axes are global: zero them in global axes.
            Matrix14 global = t.transpose() * geometric * t;
            elements::apply_pdelta_suppress_axes(options, global);
            geometric = t * global * t.transpose();
        }
        k_g = geometric;
        k = *k_e + geometric;
        if (offsets && std::abs(n) + 0.5 * std::abs(dn) >= elements::geometric_force_threshold(options))
            offset_turn = elements::member_offset_geometric_stiffness(member, ctx.nodes, n,
                                                                      elements::pdelta_suppressed_axes(options), dn) *
                          u_g;
    }

    const elements::BendingShapes shapes = elements::member_bending_shapes(member, ctx.materials, ctx.sections, length);
    MemberLoadForces loads = member_fixed_end_forces(member.id, length, t_s, in.loads, EndShares::FixedEnded, shapes);
    const Vector14& f_eq = loads.equivalent_forces;

    const bool include_member_loads = member.start_hinge.has_value() || member.end_hinge.has_value();
    const bool axial_spring =
        releases.start[0].kind == ReleaseKind::Spring || releases.end[0].kind == ReleaseKind::Spring;
    // The end forces in the member's frame with the loads `f_eq` taken off.
    const auto frame_forces = [&](const Vector14& loads) -> Vector14 {
        if (k_g && axial_spring) {
            // An axial end spring stays in series with the beam's elastic axial
            // stiffness; the geometric part acts on the member as if the axial
            // ends were held, so it is condensed with the springs taken as fixed.
            elements::MemberEndReleases held_axial = releases;
            for (ReleaseState* s : {&held_axial.start[0], &held_axial.end[0]}) {
                if (s->kind == ReleaseKind::Spring) *s = ReleaseState::fixed();
            }
            try {
                const Matrix14 k_total_c = elements::condense_released_stiffness(k, held_axial, frames, r);
                const Matrix14 k_elastic_c = elements::condense_released_stiffness(*k_e, held_axial, frames, r);
                return elements::recover_semi_rigid_end_forces(*k_e, u, loads, releases, include_member_loads, frames,
                                                               r) +
                       (k_total_c - k_elastic_c) * u;
            } catch (const Error& e) {
                // The member's own modes still carry K_e + K_g.
                logging::warn(kResultsLogTarget,
                              "member {}: K_g condensation for recovery failed ({}); recovering K_e + K_g through the "
                              "member's own modes",
                              document::drawn_member_id(member), e.message());
            }
        }
        return elements::recover_semi_rigid_end_forces(k, u, loads, releases, include_member_loads, frames, r);
    };
    const Vector14 f = frame_forces(f_eq);

    Vector14 g = t_s.transpose() * f;
    if (corotated) {
        // What the deformation gives at the end points is the derivative of
        // its energy, as in the corotational solve; the loads' share turns
        // with the frame.
        const Vector14 deformation = frame_forces(Vector14::Zero());
        g = elements::corotational_end_forces(*corotated, deformation) + t_s.transpose() * (f - deformation);
    }
    if (offsets) g = to_nodes.transpose() * g + offset_turn;

    MemberEndForces out;
    out.form = MemberEndForces::Form::Beam;
    out.global = g;
    out.frame_forces = f;
    out.local = f;
    if (corotated_frame) {
        out.local = t * (corotated_frame->transpose() * f);
        out.corotated_turn = r * elements::rotation_block(*corotated_frame).transpose();
    }
    out.local_displacement = u_l;
    out.frame_displacement = u;
    const auto tied = [](const std::array<ReleaseState, 6>& end) {
        return end[3].kind == ReleaseKind::Fixed && end[4].kind == ReleaseKind::Fixed &&
               end[5].kind == ReleaseKind::Fixed;
    };
    out.start_rotation_tied = tied(releases.start);
    out.end_rotation_tied = tied(releases.end);
    out.rotation = r;
    out.length = length;
    out.pieces = std::move(loads.pieces);
    out.points = std::move(loads.points);
    return out;
}

}  // namespace

std::optional<MemberEndForces> member_end_forces(const PreparedModel& prepared, const SolveState& state,
                                                 const document::Member& member, const Vector14& u_g,
                                                 const MemberEndForceInputs& inputs) {
    switch (member.member_type) {
        case MemberType::Truss:
        case MemberType::Tension:
        case MemberType::Compression:
            return axial_end_forces(prepared, state, member, u_g, inputs);
        case MemberType::Cable:
            return inputs.with_pretension ? cable_end_forces(prepared, state, member, u_g)
                                          : axial_end_forces(prepared, state, member, u_g, inputs);
        case MemberType::Normal:
            return beam_end_forces(prepared, state, member, u_g, inputs);
        case MemberType::Rigid:
            break;
    }
    return std::nullopt;
}

}  // namespace zelk::assembly
