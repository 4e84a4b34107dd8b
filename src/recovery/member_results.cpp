#include "recovery/member_results.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "core/parallel.hpp"
#include "elements/cable.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"
#include "recovery/deflected_shape.hpp"
#include "recovery/envelopes.hpp"
#include "recovery/member_load_integrals.hpp"
#include "recovery/result_filter.hpp"
#include "recovery/semi_rigid.hpp"

namespace zelk::recovery {
namespace {

using document::MemberType;
using elements::AssemblyContext;
using elements::Mat3;
using elements::Matrix14;
using elements::ReleaseKind;
using elements::ReleaseState;
using elements::Vec3;
using elements::Vector14;

constexpr std::string_view kResultsLogTarget = "zelk_calculations::functions::results";

using HeldPieces = std::unordered_map<std::uint32_t, std::vector<MemberLoadPiece>>;

// What every member path reads.
struct RecoveryInputs {
    const model::PreparedModel& prepared;
    const AssemblyContext& context;
    const elements::HingeCurveState& curve_states;
    const elements::ActiveSet& active_set;
    const elements::MemberHingeEndForces& hinge_end_forces;
    double self_weight_factor;
    ResultKind kind;
    std::uint32_t id;
    bool second_order;
    bool corotational;
    const MemberLoadIndex& loads;  // the state's distributed loads by member
    // The blocks formed; the others are left out or removed before the
    // record is handed on.
    const model::KeptBlocks& blocks;
    // False for an increment about a solved state: the pretension of
    // one-way members belongs to that state, not to the increment.
    bool with_pretension = true;
};

std::string id_message(const char* before, std::uint32_t id, const char* after) {
    std::string text = before;
    append_u64(text, id);
    text += after;
    return text;
}

document::NodeForces forces_block(const Vector14& v, int base) {
    return {v[base], v[base + 1], v[base + 2], v[base + 3], v[base + 4], v[base + 5], v[base + 6]};
}

// Forces only: moments and bimoment left at 0.
document::NodeForces translation_block(const Vector14& v, int base) {
    return {v[base], v[base + 1], v[base + 2], 0.0, 0.0, 0.0, 0.0};
}

document::NodeDisplacement displacement_block(const Vector14& v, int base) {
    return {v[base], v[base + 1], v[base + 2], v[base + 3], v[base + 4], v[base + 5], v[base + 6]};
}

const document::Node& node_or_panic(const elements::NodeMap& nodes, std::uint32_t id) {
    const document::Node* node = elements::find_record(nodes, id);
    if (node == nullptr) throw InternalError("no entry found for key");
    return *node;
}

// The share of EA/L that the axial end springs let through, in series; 0
// when an end is released (a spring without positive stiffness counts as
// released), 1 when EA/L itself is not a positive finite number.
double axial_series_factor(double k_axial, const ReleaseState& start, const ReleaseState& end) {
    if (!(k_axial > 0.0) || !std::isfinite(k_axial)) return 1.0;
    double flexibility = 1.0 / k_axial;
    for (const ReleaseState* s : {&start, &end}) {
        if (s->kind == ReleaseKind::Fixed) continue;
        if (s->kind == ReleaseKind::Spring && s->stiffness > 0.0) {
            flexibility += 1.0 / s->stiffness;
            continue;
        }
        return 0.0;
    }
    return (1.0 / flexibility) / k_axial;
}

// ---------------------------------------------------------------------------
// Truss, Tension, Compression

document::MemberResult axial_member_result(const RecoveryInputs& in, const document::Member& member,
                                           const Vector14& u_g) {
    const bool one_way = document::is_one_way(member.member_type);
    if (one_way && !elements::member_engaged(in.active_set, member.id)) return zero_member_result();

    // Coinciding end nodes give the zero record. The check comes before the
    // axial force, whose member frame cannot be built for such a member.
    const document::Node& a = node_or_panic(in.context.nodes, member.start_node_id);
    const document::Node& b = node_or_panic(in.context.nodes, member.end_node_id);
    const Vec3 d(b.X - a.X, b.Y - a.Y, b.Z - a.Z);
    const double length_sq = d.squaredNorm();
    if (length_sq == 0.0) return zero_member_result();
    const double length = std::sqrt(length_sq);

    double n = elements::member_axial_force(member, in.context.nodes, u_g, in.context.materials,
                                            in.context.sections, false);
    if (!in.with_pretension && one_way && member.pretension) n -= *member.pretension;
    const Vec3 e = d / length;
    const Matrix14 t =
        elements::member_transformation(member.rotation_angle, elements::member_start_position(member, in.context.nodes),
                                        elements::member_end_position(member, in.context.nodes));

    Vector14 local = Vector14::Zero();
    Vector14 global = Vector14::Zero();
    if (!in.second_order) {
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
        if (!member.section) throw InternalError(id_message("member ", member.id, " has no section"));
        const document::Section* section = elements::find_record(in.context.sections, *member.section);
        if (section == nullptr) throw InternalError(id_message("section ", *member.section, " not found"));
        const document::Material* material = elements::find_record(in.context.materials, section->material);
        if (material == nullptr) throw InternalError(id_message("material ", section->material, " not found"));
        // The geometric stiffness does not enter the reported forces: only
        // the axial stiffness and the pretension do.
        const double ea_l = material->e_mod * section->area / length;
        Matrix14 k_axial = Matrix14::Zero();
        k_axial(0, 0) = k_axial(7, 7) = ea_l;
        k_axial(0, 7) = k_axial(7, 0) = -ea_l;
        const double pretension = in.with_pretension && one_way && member.pretension ? *member.pretension : 0.0;

        Matrix14 frame = t;
        Vector14 u_local;
        if (in.corotational) {
            const elements::CorotationalState cs = elements::corotational_deformation(member, in.context.nodes, u_g);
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
        const Vector14 g = frame.transpose() * f;
        local.segment<3>(0) = f.segment<3>(0);
        local.segment<3>(7) = f.segment<3>(7);
        global.segment<3>(0) = g.segment<3>(0);
        global.segment<3>(7) = g.segment<3>(7);
    }

    // The node displacements in member axes; end offsets are not applied.
    const Vector14 u_l = t * u_g;
    document::MemberResult r;
    r.start_node_forces = translation_block(global, 0);
    r.end_node_forces = translation_block(global, 7);
    r.local_start_forces = translation_block(local, 0);
    r.local_end_forces = translation_block(local, 7);
    r.local_displacement_start_node = displacement_block(u_l, 0);
    r.local_displacement_end_node = displacement_block(u_l, 7);
    fill_end_envelopes(r);
    return r;
}

// ---------------------------------------------------------------------------
// Cable

document::MemberResult cable_member_result(const RecoveryInputs& in, const document::Member& member,
                                           const Vector14& u_g) {
    const document::AnalysisOptions& options = in.prepared.options();
    const Vec3 g(options.gravity_direction[0], options.gravity_direction[1], options.gravity_direction[2]);
    const double g_length = g.norm();
    const Vec3 direction = g_length > 1e-12 ? Vec3(g / g_length) : Vec3(0.0, -1.0, 0.0);
    const double weight_scale = std::abs(options.gravity_factor) * in.self_weight_factor;

    document::MemberResult r = zero_member_result();
    const std::optional<elements::CableElementState> state = elements::catenary_cable_stiffness(
        member, in.context.nodes, in.context.materials, in.context.sections, u_g, direction, weight_scale,
        options.enable_self_weight);
    if (state) {
        r.start_node_forces = document::NodeForces{state->start_force.x(), state->start_force.y(),
                                                   state->start_force.z(), 0.0, 0.0, 0.0, 0.0};
        r.end_node_forces = document::NodeForces{state->end_force.x(), state->end_force.y(), state->end_force.z(),
                                                 0.0, 0.0, 0.0, 0.0};
        r.local_start_forces = document::NodeForces{-state->start_tension, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        r.local_end_forces = document::NodeForces{state->end_tension, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    }
    fill_end_envelopes(r);
    return r;
}

// ---------------------------------------------------------------------------
// Beam

std::optional<document::MemberResult> beam_member_result(const RecoveryInputs& in, const document::Member& member,
                                                         const Vector14& u_g, HeldPieces* held) {
    const AssemblyContext& ctx = in.context;
    const document::AnalysisOptions& options = in.prepared.options();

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

    const elements::MemberEndReleases releases = elements::classify_release_dofs(
        elements::member_start_hinge(member, ctx.member_hinges), elements::member_end_hinge(member, ctx.member_hinges),
        elements::member_end_actions(in.hinge_end_forces, member.id, 0),
        elements::member_end_actions(in.hinge_end_forces, member.id, 1), &in.curve_states, member.id);
    const elements::ReleaseFrames frames = elements::member_release_frames(member, ctx.member_hinges);

    const document::Section* section = member.section ? elements::find_record(ctx.sections, *member.section) : nullptr;
    const double wagner = section != nullptr ? section->wagner_coeff.value_or(0.0) : 0.0;

    Matrix14 k = *k_e;
    Vector14 u = u_l;
    Matrix14 t_s = t;
    std::optional<Matrix14> k_g;
    std::optional<Matrix14> corotated_frame;
    if (in.corotational) {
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
            const double n = k_axial * axial_series_factor(k_axial, releases.start[0], releases.end[0]) *
                             cs.deformational_displacements[7];
            if (std::abs(n) >= elements::geometric_force_threshold(options))
                k += elements::member_corotated_geometric_stiffness(member, ctx.nodes, n, wagner);
        }
        u = cs.deformational_displacements;
        t_s = cs.corotated_frame;
        corotated_frame = cs.corotated_frame;
    } else if (in.second_order) {
        const double n = elements::member_axial_force(member, ctx.nodes, u_g, ctx.materials, ctx.sections, false,
                                                      releases.start[0], releases.end[0]);
        Matrix14 geometric = options.pdelta_formulation == document::PDeltaFormulation::Simplified
                                 ? elements::member_bar_geometric_stiffness(member, ctx.nodes, n)
                                 : elements::member_geometric_stiffness(member, ctx.nodes, n, wagner);
        if (!options.pdelta_suppress_axes.empty()) {
            // The suppressed axes are global: zero them in global axes.
            Matrix14 global = t.transpose() * geometric * t;
            elements::apply_pdelta_suppress_axes(options, global);
            geometric = t * global * t.transpose();
        }
        k_g = geometric;
        k = *k_e + geometric;
    }

    MemberLoadForces loads = member_fixed_end_forces(member.id, length, t_s, in.loads);
    const Vector14& f_eq = loads.equivalent_forces;

    const bool include_member_loads = member.start_hinge.has_value() || member.end_hinge.has_value();
    Vector14 f;
    const bool axial_spring =
        releases.start[0].kind == ReleaseKind::Spring || releases.end[0].kind == ReleaseKind::Spring;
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
            f = recover_semi_rigid_end_forces(*k_e, u, f_eq, releases, include_member_loads, frames, r) +
                (k_total_c - k_elastic_c) * u;
        } catch (const Error& e) {
            // The member's own modes still carry K_e + K_g.
            logging::warn(kResultsLogTarget,
                          "member {}: K_g condensation for recovery failed ({}); recovering K_e + K_g through the "
                          "member's own modes",
                          member.id, e.message());
            f = recover_semi_rigid_end_forces(k, u, f_eq, releases, include_member_loads, frames, r);
        }
    } else {
        f = recover_semi_rigid_end_forces(k, u, f_eq, releases, include_member_loads, frames, r);
    }

    Vector14 g = t_s.transpose() * f;
    if (offsets) g = o.transpose() * g;

    BeamForces forces{f, f, g};
    std::optional<Mat3> corotated_turn;
    if (corotated_frame) {
        forces.reported = t * (corotated_frame->transpose() * f);
        corotated_turn = r * elements::rotation_block(*corotated_frame).transpose();
    }

    document::MemberResult result;
    result.start_node_forces = forces_block(g, 0);
    result.end_node_forces = forces_block(g, 7);
    result.local_start_forces = forces_block(forces.reported, 0);
    result.local_end_forces = forces_block(forces.reported, 7);
    result.local_displacement_start_node = displacement_block(u_l, 0);
    result.local_displacement_end_node = displacement_block(u_l, 7);
    // The stations cost a pass over the member loads: formed only for the
    // blocks that are built from them.
    if (in.blocks.needs_stations()) {
        const bool with_series =
            in.blocks.has(document::ResultBlock::internal_force_series) && internal_force_series_wanted(options);
        fill_beam_blocks(forces, r, corotated_turn, loads.pieces, length, with_series, result);
    }

    if (held != nullptr && !loads.pieces.empty()) (*held)[member.id] = std::move(loads.pieces);
    return result;
}

}  // namespace

document::MemberResult zero_member_result() {
    document::MemberResult r;
    r.start_node_forces = document::NodeForces{};
    r.end_node_forces = document::NodeForces{};
    r.maximums = document::NodeForces{};
    r.minimums = document::NodeForces{};
    r.local_start_forces = document::NodeForces{};
    r.local_end_forces = document::NodeForces{};
    r.local_maximums = document::NodeForces{};
    r.local_minimums = document::NodeForces{};
    r.local_displacement_start_node = document::NodeDisplacement{};
    r.local_displacement_end_node = document::NodeDisplacement{};
    return r;
}

namespace {

MemberResults recover_members(const RecoveryInputs& in, const model::SolveState& state) {
    const model::PreparedModel& prepared = in.prepared;
    const AssemblyContext& context = in.context;
    const std::span<const double> u = state.trial.displacement;

    const bool with_shapes = prepared.options().include_member_deflected_shape && in.blocks.deflected_shape();
    // Members are recovered in parallel, each into its own slot; the map is
    // filled afterwards in model order, and the first failure in model order
    // is the one reported, so the outcome never depends on the threads.
    struct Slot {
        std::optional<document::MemberResult> result;
        HeldPieces held;
        std::exception_ptr error;
    };
    const std::vector<document::Member>& members = prepared.model().members;
    std::vector<Slot> slots = parallel::parallel_map(members.size(), [&](std::size_t i) {
        Slot slot;
        const document::Member& member = members[i];
        if (member.member_type == MemberType::Rigid) return slot;
        try {
            const elements::ElementDofMap dofs = elements::member_end_dofs(*context.dof_layout, member);
            const Vector14 u_g = elements::element_dof_gather(dofs, u);
            switch (member.member_type) {
                case MemberType::Truss:
                case MemberType::Tension:
                case MemberType::Compression:
                    slot.result = axial_member_result(in, member, u_g);
                    break;
                case MemberType::Cable:
                    // An increment about a solved state moves a cable along
                    // its chord stiffness: its sag under self-weight and its
                    // pretension belong to that state.
                    slot.result = in.with_pretension ? cable_member_result(in, member, u_g)
                                                     : axial_member_result(in, member, u_g);
                    break;
                case MemberType::Normal:
                    slot.result = beam_member_result(in, member, u_g, with_shapes ? &slot.held : nullptr);
                    break;
                case MemberType::Rigid:
                    break;
            }
        } catch (...) {
            slot.error = std::current_exception();
        }
        // The deflected shape reads the local blocks: they go after it.
        if (slot.result && !with_shapes) keep_only(*slot.result, in.blocks);
        return slot;
    });
    HeldPieces held;
    MemberResults out;
    for (std::size_t i = 0; i < members.size(); ++i) {
        Slot& slot = slots[i];
        if (slot.error) std::rethrow_exception(slot.error);
        // Ids usually ascend in model order: the hint makes that insertion O(1).
        if (slot.result) out.insert_or_assign(out.end(), members[i].id, std::move(*slot.result));
        for (auto& [member_id, pieces] : slot.held) held[member_id] = std::move(pieces);
    }
    if (with_shapes) {
        add_member_deflected_shapes(prepared.model(), held, out);
        for (auto& [member_id, result] : out) keep_only(result, in.blocks);
    }
    return out;
}

}  // namespace

MemberResults recover_member_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                     ResultKind kind, std::uint32_t id, bool second_order, bool corotational,
                                     const model::KeptBlocks& blocks) {
    const MemberLoadIndex loads = index_member_loads(prepared.analysis(), kind, id);
    const RecoveryInputs in{prepared,
                            prepared.context(),
                            state.trial.hinge_curve_states,
                            state.active_set,
                            state.trial.hinge_end_forces,
                            state.self_weight_factor,
                            kind,
                            id,
                            second_order,
                            corotational,
                            loads,
                            blocks};
    return recover_members(in, state);
}

MemberResults recover_increment_member_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                               const model::KeptBlocks& blocks) {
    const MemberLoadIndex no_loads;
    RecoveryInputs in{prepared,
                      prepared.context(),
                      state.trial.hinge_curve_states,
                      state.active_set,
                      state.trial.hinge_end_forces,
                      state.self_weight_factor,
                      ResultKind::LoadCombination,
                      0,
                      false,
                      false,
                      no_loads,
                      blocks};
    in.with_pretension = false;
    return recover_members(in, state);
}

}  // namespace zelk::recovery
