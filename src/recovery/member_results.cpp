#include "recovery/member_results.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <unordered_map>
#include <vector>

#include "assembly/load_vectors.hpp"
#include "assembly/member_end_forces.hpp"
#include "core/parallel.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_interior.hpp"
#include "elements/record_maps.hpp"
#include "elements/warping_torsion.hpp"
#include "recovery/beam_column.hpp"
#include "recovery/deflected_shape.hpp"
#include "recovery/envelopes.hpp"
#include "recovery/extreme_stations.hpp"
#include "recovery/member_load_integrals.hpp"
#include "recovery/result_filter.hpp"

namespace zelk::recovery {
namespace {

using elements::AssemblyContext;
using elements::Vector14;


// What every member record reads.
struct RecoveryInputs {
    const model::PreparedModel& prepared;
    const model::SolveState& state;
    // The set's loads and solve (member_end_forces).
    assembly::MemberEndForceInputs end_forces;
    // The blocks formed; the others are left out or removed before the
    // record is handed on.
    const model::KeptBlocks& blocks;
    // What a set's beams carry of their own second-order effect.
    InMemberSecondOrder in_member = InMemberSecondOrder::None;
    // The set's nodal loads and moments, where cut bars tie nodes (their
    // records show what acts there); none for an increment.
    assembly::NodalActions applied;
};

// What a set's member stations read at the state: its member loads
// (`loads`, which outlive the inputs), solved in `formulation`; no nodal
// actions.
RecoveryInputs station_inputs(const model::PreparedModel& prepared, const model::SolveState& state,
                              const MemberLoadIndex& loads, model::SetFormulation formulation) {
    const bool simplified = prepared.options().pdelta_formulation == document::PDeltaFormulation::Simplified;
    return {prepared,
            state,
            {loads, formulation, true},
            prepared.kept_blocks(),
            in_member_second_order(model::is_second_order(formulation), simplified),
            {}};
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

// The station forces of a beam from its end forces: first order, or with
// its own second-order effect in a second-order set.
MemberStations member_stations(const RecoveryInputs& in, const document::Member& member,
                               assembly::MemberEndForces& forces) {
    const StationForces start{forces.frame_forces[0], forces.frame_forces[1], forces.frame_forces[2],
                              forces.frame_forces[3], forces.frame_forces[4], forces.frame_forces[5],
                              forces.frame_forces[6]};
    const AssemblyContext& context = in.prepared.context();
    const elements::SectionAndMaterial found =
        elements::find_section_and_material(member, context.sections, context.materials);
    const auto with_warping = [&](MemberStations stations) {
        if (!found.complete()) return stations;
        if (const std::optional<double> mu =
                elements::section_warping_ratio(*found.section, *found.material, forces.length))
            stations.set_warping(-forces.frame_forces[13], *mu);
        return stations;
    };
    if (in.in_member == InMemberSecondOrder::None)
        return with_warping(MemberStations(start, std::move(forces.pieces), forces.length, std::move(forces.points)));
    BeamColumnMember beam;
    beam.start_forces = start;
    beam.pieces = std::move(forces.pieces);
    beam.points = std::move(forces.points);
    beam.length = forces.length;
    if (found.complete())
        beam.section =
            elements::member_principal_section(member.mirror, *found.section, found.material->e_mod,
                                               found.material->g_mod);
    beam.displacement = forces.frame_displacement;
    beam.start_rotation_tied = forces.start_rotation_tied;
    beam.end_rotation_tied = forces.end_rotation_tied;
    return with_warping(MemberStations(in.in_member, std::move(beam)));
}

// What the nodes inside a cut bar hand on to the bar's ends: a piece's
// forces at its start and end (global axes) gain these, so that the bar
// reports what it carries across it as the uncut bar does.
struct HandedOn {
    elements::Vec3 start = elements::Vec3::Zero();
    elements::Vec3 end = elements::Vec3::Zero();
};

// Of every piece of a cut bar: a node inside the bar holds nothing across it,
// so what acts there (the set's load at the node, less what the pieces meet
// there) goes on to the run's ends by the tie's statics
// (elements::tied_node_shares), through the pieces before the node to the
// start and through those after it to the end.
std::unordered_map<std::uint32_t, HandedOn> handed_on(const RecoveryInputs& in) {
    std::unordered_map<std::uint32_t, HandedOn> out;
    const elements::DofLayout& layout = in.prepared.dof_layout();
    if (layout.tied_runs.empty()) return out;
    std::unordered_map<std::uint32_t, const document::Member*> members;
    for (const document::Member& m : in.prepared.model().members) members[m.id] = &m;
    const auto global_forces = [&](std::uint32_t id) -> Vector14 {
        const document::Member& member = *members.at(id);
        const elements::ElementDofMap dofs = elements::member_end_dofs(layout, member);
        const std::optional<assembly::MemberEndForces> f = assembly::member_end_forces(
            in.prepared, in.state, member, elements::element_dof_gather(dofs, in.state.trial.displacement),
            in.end_forces);
        return f ? f->global : Vector14::Zero();
    };
    for (const elements::TiedRun& run : layout.tied_runs) {
        std::vector<Vector14> forces;
        forces.reserve(run.pieces.size());
        for (const std::uint32_t id : run.pieces) forces.push_back(global_forces(id));
        for (std::size_t j = 0; j < run.nodes.size(); ++j) {
            const elements::TiedNode& tied = layout.tied_nodes[run.nodes[j]];
            elements::Vec3 force = -(forces[j].segment<3>(7) + forces[j + 1].segment<3>(0));
            elements::Vec3 moment = elements::Vec3::Zero();
            if (const auto applied = in.applied.find(tied.node_id); applied != in.applied.end()) {
                const std::array<double, 6>& p = applied->second;
                force += elements::Vec3(p[0], p[1], p[2]);
                moment = elements::Vec3(p[3], p[4], p[5]);
            }
            const elements::TiedNodeShares shares = elements::tied_node_shares(layout, tied, force, moment);
            // The start takes its share through the pieces before the node,
            // the end its share through those after it.
            for (std::size_t p = 0; p < run.pieces.size(); ++p) {
                HandedOn& h = out[run.pieces[p]];
                const elements::Vec3 share = p <= j ? (-shares.start_force).eval() : shares.end_force;
                h.start += share;
                h.end -= share;
            }
        }
    }
    return out;
}

// The motion (global axes, a node's seven DOFs) of the point `at` of a
// beam's axis at its end forces as recovered, with their stations: its
// end points' motion and what its forces bend, stretch and twist it by
// between them (elements/member_interior.hpp); turned with its chord after
// a corotational solve.
elements::PointMotion beam_point_motion(const model::PreparedModel& prepared, const document::Member& member,
                                        const assembly::MemberEndForces& forces, const MemberStations& stations,
                                        const Vector14& u_g, double at) {
    const elements::AssemblyContext& context = prepared.context();
    std::vector<double> breaks;
    for (const MemberLoadPiece& p : stations.pieces()) breaks.insert(breaks.end(), {p.start_frac, p.end_frac});
    for (const MemberPointPiece& p : stations.points()) breaks.push_back(p.x_frac);
    const elements::PointMotion local =
        elements::member_interior_motion([&stations](double x_frac) { return stations.at(x_frac); }, breaks,
                                         elements::member_axis_rigidities(member, context.materials, context.sections),
                                         forces.length, forces.frame_displacement, at);
    elements::PointMotion global = local;
    if (!forces.corotated_turn) {
        global.segment<3>(0) = forces.rotation.transpose() * local.segment<3>(0);
        global.segment<3>(3) = forces.rotation.transpose() * local.segment<3>(3);
        return global;
    }
    // The point on the turned chord, moved off it by the member's own
    // deformation there; turned by the start's rotation and what the
    // member bends it by from there.
    const elements::Mat3 turned = forces.corotated_turn->transpose() * forces.rotation;  // rows: current axes
    const elements::NodeMap& nodes = context.nodes;
    const elements::Vec3 a = elements::member_start_position(member, nodes);
    const elements::Vec3 b = elements::member_end_position(member, nodes);
    const elements::Vec3 along = at * forces.length * elements::Vec3::UnitX() + local.segment<3>(0);
    const elements::Vec3 place =
        elements::member_deformed_end_positions(member, nodes, u_g).first + turned.transpose() * along;
    global.segment<3>(0) = place - (a + at * (b - a));
    global.segment<3>(3) =
        u_g.segment<3>(3) + turned.transpose() * (local.segment<3>(3) - forces.frame_displacement.segment<3>(3));
    return global;
}

// A record holding a part of an element (`part`) that the results report as
// a member of its own (`id`): its end forces are the element's forces at
// the part's ends (past a point action at its start, short of one at its
// end), its stations, envelopes, series and shape those of the element over
// it, its end displacements the element's motion there.
document::MemberResult hosted_record(const RecoveryInputs& in, const document::Member& member,
                                     const assembly::MemberEndForces& forces, const MemberStations& stations,
                                     std::uint32_t id, const model::HostedPiece& part, const Vector14& u_g,
                                     bool shaped) {
    const BeamDiagram diagram{stations, forces.corotated_turn, part.from, part.to};
    const elements::Mat3& r = forces.rotation;
    const StationForces start = diagram.at(0.0, true);
    const StationForces end = diagram.at(1.0);
    Vector14 local;
    for (int k = 0; k < 7; ++k) {
        local[k] = start[static_cast<std::size_t>(k)];
        local[7 + k] = -end[static_cast<std::size_t>(k)];
    }
    Vector14 global = local;
    for (const int base : {0, 3, 7, 10}) global.segment<3>(base) = r.transpose() * local.segment<3>(base);
    // The ends' motion in member axes: a node's where the part ends at one.
    const auto displacement_at = [&](double at, int base) {
        if ((base == 0 && at == 0.0) || (base == 7 && at == 1.0))
            return displacement_block(forces.local_displacement, base);
        const elements::PointMotion m = beam_point_motion(in.prepared, member, forces, stations, u_g, at);
        Vector14 v = Vector14::Zero();
        v.segment<3>(0) = r * m.segment<3>(0);
        v.segment<3>(3) = r * m.segment<3>(3);
        v[6] = m[6];
        return displacement_block(v, 0);
    };

    document::MemberResult record;
    record.start_node_forces = forces_block(global, 0);
    record.end_node_forces = forces_block(global, 7);
    record.local_start_forces = forces_block(local, 0);
    record.local_end_forces = forces_block(local, 7);
    record.local_displacement_start_node = displacement_at(part.from, 0);
    record.local_displacement_end_node = displacement_at(part.to, 7);
    const std::vector<double>* own = in.prepared.piece_stations(id);
    fill_beam_blocks(local, global, r, diagram,
                     own != nullptr ? std::span<const double>(*own) : std::span<const double>(kQuarterPoints),
                     in.blocks.has(document::ResultBlock::internal_force_series), record);
    if (shaped) {
        const elements::AssemblyContext& context = in.prepared.context();
        const DeflectedShapeSamples samples = sample_deflected_shape(
            [&diagram](double x_frac) { return diagram.at(x_frac); }, (part.to - part.from) * forces.length,
            elements::member_axis_rigidities(member, context.materials, context.sections).section,
            *record.local_displacement_start_node, *record.local_displacement_end_node, kMemberShapeSegments);
        fill_member_shape(samples, r, record);
    }
    return record;
}

// The records of one member: its own from its end forces (with what the
// nodes inside a cut bar hand on, where given), or, for an element holding
// parts that the results report as members of their own (`parts`), those
// parts'; none for a member without one (Rigid, a beam whose section or
// material is not found).
using MemberRecords = std::vector<std::pair<std::uint32_t, document::MemberResult>>;
using HostedParts = std::vector<std::pair<std::uint32_t, model::HostedPiece>>;

std::optional<document::MemberResult> member_record(const RecoveryInputs& in, const document::Member& member,
                                                    const Vector14& u_g, HeldStations* held, const HandedOn* hand_on,
                                                    const HostedParts* parts, MemberRecords& hosted) {
    std::optional<assembly::MemberEndForces> forces =
        assembly::member_end_forces(in.prepared, in.state, member, u_g, in.end_forces);
    if (!forces) return std::nullopt;
    if (parts != nullptr && forces->form == assembly::MemberEndForces::Form::Beam) {
        const MemberStations stations = member_stations(in, member, *forces);
        for (const auto& [id, part] : *parts)
            hosted.emplace_back(id, hosted_record(in, member, *forces, stations, id, part, u_g, held != nullptr));
        return std::nullopt;
    }
    if (hand_on != nullptr && forces->form == assembly::MemberEndForces::Form::Axial) {
        const elements::NodeMap& nodes = in.prepared.context().nodes;
        const elements::Mat3 turn = elements::rotation_block(elements::member_transformation(
            member.rotation_angle, elements::member_start_position(member, nodes),
            elements::member_end_position(member, nodes)));
        forces->global.segment<3>(0) += hand_on->start;
        forces->global.segment<3>(7) += hand_on->end;
        forces->local.segment<3>(0) += turn * hand_on->start;
        forces->local.segment<3>(7) += turn * hand_on->end;
    }
    using Form = assembly::MemberEndForces::Form;
    document::MemberResult r = zero_member_result();
    switch (forces->form) {
        case Form::Zero:
            return r;
        case Form::Axial:
            r.local_displacement_start_node = displacement_block(forces->local_displacement, 0);
            r.local_displacement_end_node = displacement_block(forces->local_displacement, 7);
            [[fallthrough]];
        case Form::Cable:
            r.start_node_forces = translation_block(forces->global, 0);
            r.end_node_forces = translation_block(forces->global, 7);
            r.local_start_forces = translation_block(forces->local, 0);
            r.local_end_forces = translation_block(forces->local, 7);
            fill_end_envelopes(r);
            return r;
        case Form::Beam:
            break;
    }

    document::MemberResult result;
    result.start_node_forces = forces_block(forces->global, 0);
    result.end_node_forces = forces_block(forces->global, 7);
    result.local_start_forces = forces_block(forces->local, 0);
    result.local_end_forces = forces_block(forces->local, 7);
    result.local_displacement_start_node = displacement_block(forces->local_displacement, 0);
    result.local_displacement_end_node = displacement_block(forces->local_displacement, 7);
    // The stations cost a pass over the member loads: formed only for the
    // blocks that are built from them (and the shape).
    const bool second_order = in.in_member != InMemberSecondOrder::None;
    const bool shaped = held != nullptr && (second_order || !forces->pieces.empty() || !forces->points.empty());
    if (!in.blocks.needs_stations() && !shaped) return result;
    MemberStations stations = member_stations(in, member, *forces);
    if (in.blocks.needs_stations()) {
        const bool with_series = in.blocks.has(document::ResultBlock::internal_force_series);
        // A piece of a member the analysis divided forms the stations of
        // that member that lie in it.
        const std::vector<double>* own = in.prepared.piece_stations(member.id);
        fill_beam_blocks(forces->local, forces->global, forces->rotation,
                         BeamDiagram{stations, forces->corotated_turn},
                         own != nullptr ? std::span<const double>(*own) : std::span<const double>(kQuarterPoints),
                         with_series, result);
    }
    if (shaped) held->insert_or_assign(member.id, MemberShapeStations{std::move(stations), forces->corotated_turn});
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

// The parts of elements that the results report as members of their own,
// by element, in the order they lie along it.
std::unordered_map<std::uint32_t, HostedParts> hosted_parts(const model::PreparedModel& prepared) {
    std::unordered_map<std::uint32_t, HostedParts> out;
    for (const auto& [id, part] : prepared.pieces().hosted_pieces) out[part.host].emplace_back(id, part);
    for (auto& [host, parts] : out)
        std::sort(parts.begin(), parts.end(),
                  [](const auto& a, const auto& b) { return a.second.from < b.second.from; });
    return out;
}

MemberResults recover_members(const RecoveryInputs& in) {
    const model::PreparedModel& prepared = in.prepared;
    const AssemblyContext& context = prepared.context();
    const std::span<const double> u = in.state.trial.displacement;

    const bool with_shapes = prepared.options().include_member_deflected_shape && in.blocks.deflected_shape();
    // Members are recovered in parallel, each into its own slot; the map is
    // filled afterwards in model order, and the first failure in model order
    // is the one reported, so the outcome never depends on the threads.
    struct Slot {
        std::optional<document::MemberResult> result;
        MemberRecords hosted;
        HeldStations held;
    };
    const std::vector<document::Member>& members = prepared.model().members;
    const std::unordered_map<std::uint32_t, HandedOn> hand_on = handed_on(in);
    const std::unordered_map<std::uint32_t, HostedParts> parts = hosted_parts(prepared);
    parallel::FirstFailure failure;
    std::vector<Slot> slots = parallel::parallel_map(members.size(), [&](std::size_t i) {
        Slot slot;
        const document::Member& member = members[i];
        if (!document::member_kind(member).has_record || failure.after_failure(i)) return slot;
        try {
            const elements::ElementDofMap dofs = elements::member_end_dofs(*context.dof_layout, member);
            const auto handed = hand_on.find(member.id);
            const auto held_parts = parts.find(member.id);
            slot.result =
                member_record(in, member, elements::element_dof_gather(dofs, u), with_shapes ? &slot.held : nullptr,
                              handed == hand_on.end() ? nullptr : &handed->second,
                              held_parts == parts.end() ? nullptr : &held_parts->second, slot.hosted);
        } catch (...) {
            failure.keep(i);
        }
        // The deflected shape reads the local blocks: they go after it (the
        // parts of elements have theirs already).
        if (slot.result && !with_shapes) keep_only(*slot.result, in.blocks);
        for (auto& [id, record] : slot.hosted) keep_only(record, in.blocks);
        return slot;
    });
    failure.rethrow();
    HeldStations held;
    MemberResults out;
    for (std::size_t i = 0; i < members.size(); ++i) {
        Slot& slot = slots[i];
        // Ids usually ascend in model order: the hint makes that insertion O(1).
        if (slot.result) out.insert_or_assign(out.end(), members[i].id, std::move(*slot.result));
        for (auto& [id, record] : slot.hosted) out.insert_or_assign(id, std::move(record));
        for (auto& [member_id, stations] : slot.held) held.insert_or_assign(member_id, std::move(stations));
    }
    if (with_shapes) {
        add_member_deflected_shapes(prepared.model(), held, out);
        for (auto& [member_id, result] : out) keep_only(result, in.blocks);
    }
    return out;
}

}  // namespace

bool records_hold_nothing(const model::PreparedModel& prepared, const model::KeptBlocks& blocks) {
    using document::ResultBlock;
    for (const ResultBlock block :
         {ResultBlock::local_envelopes, ResultBlock::global_envelopes, ResultBlock::local_end_forces,
          ResultBlock::global_end_forces, ResultBlock::section_forces, ResultBlock::internal_force_series,
          ResultBlock::local_displacements})
        if (blocks.has(block)) return false;
    return !(prepared.options().include_member_deflected_shape && blocks.deflected_shape());
}

std::vector<std::uint32_t> member_record_ids(const model::PreparedModel& prepared) {
    const AssemblyContext& context = prepared.context();
    // A beam's record needs its elastic stiffness, which needs the section
    // and its material (elements::member_local_stiffness); other members
    // always have one.
    const auto has_record = [&](const document::Member& member) {
        const document::MemberKind& kind = document::member_kind(member);
        if (!kind.has_record) return false;
        if (!kind.beam_column) return true;
        return elements::find_section_and_material(member, context.sections, context.materials).complete();
    };
    const std::unordered_map<std::uint32_t, HostedParts> parts = hosted_parts(prepared);
    std::vector<std::uint32_t> ids;
    for (const document::Member& member : prepared.model().members) {
        if (!has_record(member)) continue;
        const auto held = parts.find(member.id);
        if (held == parts.end()) {
            ids.push_back(member.id);
            continue;
        }
        for (const auto& [id, part] : held->second) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

MemberResults recover_member_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                     const document::LoadReference& reference, model::SetFormulation formulation,
                                     const model::KeptBlocks& blocks) {
    const MemberLoadIndex loads = index_member_loads(prepared.loads(), reference);
    const bool simplified = prepared.options().pdelta_formulation == document::PDeltaFormulation::Simplified;
    return recover_members({prepared, state, {loads, formulation, true}, blocks,
                            in_member_second_order(model::is_second_order(formulation), simplified),
                            prepared.dof_layout().tied_nodes.empty()
                                ? assembly::NodalActions{}
                                : assembly::applied_nodal_actions(prepared.loads(), reference)});
}

MemberResults recover_increment_member_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                               const model::KeptBlocks& blocks) {
    const MemberLoadIndex no_loads;
    return recover_members(
        {prepared, state, {no_loads, model::SetFormulation::FirstOrder, false}, blocks, InMemberSecondOrder::None, {}});
}

std::vector<double> largest_major_moments(const model::PreparedModel& prepared, const model::SolveState& state,
                                          const document::LoadReference& reference, model::SetFormulation formulation) {
    const MemberLoadIndex loads = index_member_loads(prepared.loads(), reference);
    const RecoveryInputs in = station_inputs(prepared, state, loads, formulation);
    const AssemblyContext& context = prepared.context();
    const std::vector<document::Member>& members = prepared.model().members;
    return parallel::parallel_map(members.size(), [&](std::size_t i) {
        const document::Member& member = members[i];
        if (!document::member_kind(member).beam_column) return 0.0;
        const elements::SectionAndMaterial found =
            elements::find_section_and_material(member, context.sections, context.materials);
        if (!found.complete()) return 0.0;
        const std::optional<elements::SectionRigidities> rigidities = elements::member_principal_section(
            member.mirror, *found.section, found.material->e_mod, found.material->g_mod);
        if (!rigidities) return 0.0;
        const elements::ElementDofMap dofs = elements::member_end_dofs(*context.dof_layout, member);
        std::optional<assembly::MemberEndForces> forces = assembly::member_end_forces(
            prepared, state, member, elements::element_dof_gather(dofs, state.trial.displacement), in.end_forces);
        if (!forces || forces->form != assembly::MemberEndForces::Form::Beam) return 0.0;
        const MemberStations stations = member_stations(in, member, *forces);
        // The moment about the section's major principal axis, in the axes
        // the member bends in (the corotated ones after a corotational solve).
        const elements::Roll principal(rigidities->principal_angle);
        const bool y_major = rigidities->bending_rigidity_y >= rigidities->bending_rigidity_z;
        const auto major_at = [&](double x, bool past_point) {
            const StationForces f = stations.at(x, past_point);
            const auto [about_y, about_z] = principal(f[4], f[5]);
            return std::fabs(y_major ? about_y : about_z);
        };
        std::vector<double> places;
        for (const MemberPointPiece& p : stations.points()) places.push_back(p.x_frac);
        double largest = std::max(major_at(0.0, false), major_at(1.0, true));
        for (const StationValue& v :
             stretch_extremes(stretch_breaks(stations.pieces(), stations.curved(), places), major_at))
            largest = std::max(largest, v.value);
        return largest;
    });
}

void hold_hosted_node_motion(const model::PreparedModel& prepared, const model::SolveState& state,
                             const document::LoadReference& reference, model::SetFormulation formulation,
                             std::span<double> u) {
    const elements::DofLayout& layout = prepared.dof_layout();
    if (layout.hosted_nodes.empty()) return;
    const MemberLoadIndex loads = index_member_loads(prepared.loads(), reference);
    const RecoveryInputs in = station_inputs(prepared, state, loads, formulation);
    const elements::AssemblyContext& context = prepared.context();
    const std::span<const double> solved = state.trial.displacement;
    for (std::size_t k = 0; k < layout.hosted_nodes.size(); ++k) {
        const elements::HostedNode& hosted = layout.hosted_nodes[k];
        const document::Member* member = elements::find_record(context.members, hosted.host);
        if (member == nullptr) continue;
        const Vector14 u_g = elements::element_dof_gather(elements::member_end_dofs(layout, *member), solved);
        std::optional<assembly::MemberEndForces> forces =
            assembly::member_end_forces(prepared, state, *member, u_g, in.end_forces);
        // A Rigid element moves as its ends say: nothing to add.
        if (!forces || forces->form != assembly::MemberEndForces::Form::Beam) continue;
        const MemberStations stations = member_stations(in, *member, *forces);
        elements::PointMotion motion = beam_point_motion(prepared, *member, *forces, stations, u_g, hosted.at);
        // A node off the axis (on a member's line as drawn) turns with it.
        if (const document::Node* node = elements::find_record(context.nodes, hosted.node))
            motion.segment<3>(0) += elements::Vec3(motion.segment<3>(3))
                                        .cross(elements::axis_arm(*member, context.nodes, *node, hosted.at));
        const elements::DofIndex base = layout.node_base(hosted.node);
        for (int g = 0; g < elements::kDofsPerNode; ++g) {
            double given = 0.0;
            for (const elements::DofTerm& term : layout.hosted_rows[k][static_cast<std::size_t>(g)])
                given += term.coefficient * solved[term.dof];
            u[base + static_cast<elements::DofIndex>(g)] = motion[g] - given;
        }
    }
}

}  // namespace zelk::recovery
