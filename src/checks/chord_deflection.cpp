/*
 * Measures how far a member or chain of members bends away from the straight line between its
 * displaced ends. The chord's two nodes are picked first, then their displacements are read
 * through the members that end there, so that releases count. Each member's deflected shape is
 * then sampled and turned to global axes, the chord's own movement is subtracted, and one station
 * is kept by the aggregation rule. Nothing is stored between calls: results and model data come in
 * as arguments, and document values are converted to SI before they are combined. Missing data
 * gives an empty optional or leaves a member out.
 */
#include "checks/chord_deflection.hpp"

#include <array>
#include <cmath>
#include <map>
#include <variant>
#include <vector>

#include "checks/member_stations.hpp"
#include "core/overloaded.hpp"
#include "elements/dof_layout.hpp"
#include "recovery/deflected_shape.hpp"

namespace zelk::checks {
namespace {

using elements::Mat3;
using elements::Vec3;

Vec3 translation(const document::NodeDisplacement& d) { return {d.dx, d.dy, d.dz}; }

// The pointer refers to an entry inside `set`, so it must not outlive it; null means that no
// displacement is stored for the node.
const document::NodeDisplacement* node_displacement(const document::Results& set, std::uint32_t node) {
    const auto it = set.displacement_nodes.find(node);
    return it == set.displacement_nodes.end() ? nullptr : &it->second;
}

// Whether a later station replaces the current choice (a NaN never does).
bool replaces(const document::Aggregation& aggregation, double value, double t, double current, double current_t) {
    using A = document::Aggregation;
    // All comparisons are strict, so on a tie the station met first stays. MaxAbs compares sizes
    // but the caller keeps the sign: -5 replaces 3 and is reported as -5. The last three rules
    // ignore the value and choose by place along the chord: for fraction 0.5, stations at 0.25 and
    // 0.75 are equally near and the earlier one is kept.
    return std::visit(
        Overloaded{
            [&](const A::MaxAbs&) { return std::fabs(value) > std::fabs(current); },
            [&](const A::Max&) { return value > current; },
            [&](const A::Min&) { return value < current; },
            [&](const A::AtFraction& a) { return std::fabs(t - a.fraction) < std::fabs(current_t - a.fraction); },
            [&](const A::Start&) { return std::fabs(t) < std::fabs(current_t); },
            [&](const A::End&) { return std::fabs(1.0 - t) < std::fabs(1.0 - current_t); },
        },
        aggregation.value);
}

double component_of(document::MemberDeflectionComponent component, double dy, double dz) {
    switch (component) {
        case document::MemberDeflectionComponent::LocalY:
            return dy;
        case document::MemberDeflectionComponent::LocalZ:
            return dz;
        case document::MemberDeflectionComponent::Magnitude:
            break;
    }
    // Magnitude has no sign, so Max and MaxAbs choose the same station for it.
    return std::sqrt(dy * dy + dz * dz);
}

// The displacement of a chord end: that of the first listed member that
// ends there (honouring its release), or the node's own.
std::optional<Vec3> chord_end_displacement(const document::Node& node, std::span<const std::uint32_t> member_ids,
                                           const document::Results& set, const UnityCheckContext& context) {
    // The order of the list matters: the first member touching the node decides, and if its end
    // displacement cannot be found the answer is none, without trying the next member.
    for (const std::uint32_t id : member_ids) {
        const document::Member* m = context.member(id);
        if (m == nullptr || (m->start_node_id != node.id && m->end_node_id != node.id)) continue;
        const MemberEnd end = m->start_node_id == node.id ? MemberEnd::start : MemberEnd::end;
        const auto d = member_end_displacement(*m, end, set, context);
        if (!d) return std::nullopt;
        return translation(*d);
    }
    const document::NodeDisplacement* d = node_displacement(set, node.id);
    if (d == nullptr) return std::nullopt;
    return translation(displacement_si(*d, context.units));
}

}  // namespace

std::optional<document::NodeDisplacement> member_end_displacement(const document::Member& member, MemberEnd end,
                                                                  const document::Results& set,
                                                                  const UnityCheckContext& context) {
    const std::uint32_t node = end == MemberEnd::start ? member.start_node_id : member.end_node_id;
    const document::NodeDisplacement* at_node = node_displacement(set, node);
    if (at_node == nullptr) return std::nullopt;
    const document::NodeDisplacement node_si = displacement_si(*at_node, context.units);

    // Indices 0 to 5 stand for dx, dy, dz, rx, ry, rz; the seventh entry is not read here. Without
    // a layout the mask stays false and the end follows its node.
    std::array<bool, 7> released{};
    if (context.dof_layout)
        released = context.dof_layout->released_end_dof_mask(member.id, static_cast<std::uint8_t>(end));
    bool any = false;
    for (int k = 0; k < 6; ++k) any = any || released[static_cast<std::size_t>(k)];
    // Leaving here means that an end without releases needs no member result.
    if (!any) return node_si;

    const auto result = set.member_results.find(member.id);
    if (result == set.member_results.end()) return std::nullopt;
    const document::NodeDisplacement& local =
        required_block(end == MemberEnd::start ? result->second.local_displacement_start_node
                                               : result->second.local_displacement_end_node);
    if (context.node(member.start_node_id) == nullptr || context.node(member.end_node_id) == nullptr)
        return std::nullopt;
    const Mat3 r = member_frame_si(member, context).axes;
    const document::NodeDisplacement local_si = displacement_si(local, context.units);
    // The rows of `r` are the member's axes in global terms, so the transpose turns local into
    // global. With local x along global Y, a local dx of 0.002 becomes a global dy of 0.002.
    const Vec3 t = r.transpose() * Vec3(local_si.dx, local_si.dy, local_si.dz);
    const Vec3 q = r.transpose() * Vec3(local_si.rx, local_si.ry, local_si.rz);
    const double member_values[6] = {t.x(), t.y(), t.z(), q.x(), q.y(), q.z()};
    document::NodeDisplacement answer = node_si;
    // The order must match both the mask and `member_values`. Only released directions are
    // overwritten: with just index 5 set, rz comes from the member and the other five stay the
    // node's.
    double* const fields[6] = {&answer.dx, &answer.dy, &answer.dz, &answer.rx, &answer.ry, &answer.rz};
    for (std::size_t k = 0; k < 6; ++k)
        if (released[k]) *fields[k] = member_values[k];
    return answer;
}

std::optional<ChordEnds> chord_ends(std::span<const std::uint32_t> member_ids, const UnityCheckContext& context) {
    // Ordered by node id, so that every choice below repeats from run to run.
    std::map<std::uint32_t, int> count;
    // A node used by exactly one member end is a free end. Members 1-2 and 2-3 give counts 1, 2,
    // 1, so the chord runs from node 1 to node 3. A closed loop has no free end and a three-armed
    // star has three, so both go on to the farthest-pair search.
    for (const std::uint32_t id : member_ids) {
        const document::Member* m = context.member(id);
        if (m == nullptr) continue;
        ++count[m->start_node_id];
        ++count[m->end_node_id];
    }
    std::vector<std::uint32_t> free_ends;
    for (const auto& [node, n] : count)
        if (n == 1) free_ends.push_back(node);
    if (free_ends.size() == 2) {
        const document::Node* h = context.node(free_ends[0]);
        const document::Node* g = context.node(free_ends[1]);
        if (h == nullptr || g == nullptr) return std::nullopt;
        return ChordEnds{h, g};
    }
    std::vector<const document::Node*> nodes;
    for (const auto& [node, n] : count)
        if (const document::Node* p = context.node(node)) nodes.push_back(p);
    if (nodes.size() < 2) return std::nullopt;
    const auto distance = [](const document::Node* a, const document::Node* b) {
        return std::hypot(b->X - a->X, b->Y - a->Y, b->Z - a->Z);
    };
    // Starting from a real pair keeps both pointers set even when all the nodes coincide; the
    // caller then turns down the zero length.
    ChordEnds best{nodes[0], nodes[1]};
    double farthest = distance(nodes[0], nodes[1]);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (std::size_t j = i + 1; j < nodes.size(); ++j) {
            const double d = distance(nodes[i], nodes[j]);
            // In a square with corners 1, 2, 3, 4 both diagonals are equally long; 1-3 is tried
            // before 2-4 and is kept.
            if (d > farthest) {
                farthest = d;
                best = {nodes[i], nodes[j]};
            }
        }
    }
    return best;
}

std::optional<ChordDeflection> member_result_series(std::span<const std::uint32_t> member_ids,
                                                    const document::Results& set, const UnityCheckContext& context,
                                                    document::MemberDeflectionComponent component,
                                                    const document::Aggregation& aggregation) {
    if (member_ids.empty()) return std::nullopt;
    const std::optional<ChordEnds> ends = chord_ends(member_ids, context);
    if (!ends) return std::nullopt;
    const document::Node& h = *ends->first;
    const document::Node& g = *ends->second;
    // Must come before the divisions by `chord` below, which would otherwise divide by zero.
    if (std::hypot(g.X - h.X, g.Y - h.Y, g.Z - h.Z) < kShortestChord) return std::nullopt;

    const std::optional<Vec3> d_h = chord_end_displacement(h, member_ids, set, context);
    const std::optional<Vec3> d_g = chord_end_displacement(g, member_ids, set, context);
    if (!d_h || !d_g) return std::nullopt;

    const Vec3 p_h = node_position_si(h, context.units);
    const Vec3 p_g = node_position_si(g, context.units);
    const double chord = (p_g - p_h).norm();
    const Vec3 u = (p_g - p_h) / chord;
    const document::Member* first = context.member(member_ids.front());
    if (first == nullptr) return std::nullopt;
    // The first listed member's rotation angle sets the chord's y and z axes, so reordering the
    // list can change LocalY and LocalZ when the members' angles differ.
    const Mat3 r_c = recovery::member_local_rotation(first->rotation_angle * document::kDegreesToRadians, p_h, p_g);

    std::optional<ChordDeflection> chosen;
    for (const std::uint32_t id : member_ids) {
        const document::Member* m = context.member(id);
        if (m == nullptr) continue;
        const auto result = set.member_results.find(id);
        // A member without results is passed over and the others still decide.
        if (result == set.member_results.end()) continue;
        const document::Node* start_node = context.node(m->start_node_id);
        const document::Node* end_node = context.node(m->end_node_id);
        if (start_node == nullptr || end_node == nullptr) continue;
        const document::MemberResult& mr = result->second;

        const Vec3 p_s = node_position_si(*start_node, context.units);
        const Vec3 p_e = node_position_si(*end_node, context.units);
        const double rotation = m->rotation_angle * document::kDegreesToRadians;
        const Mat3 r_m = recovery::member_local_rotation(rotation, p_s, p_e);
        const document::NodeDisplacement start =
            displacement_si(required_block(mr.local_displacement_start_node), context.units);
        const document::NodeDisplacement end =
            displacement_si(required_block(mr.local_displacement_end_node), context.units);

        // The shape follows the member's SI forces and loads; the loads'
        // fractions run between the end points, offsets included. It is
        // integrated from the forces even for an unloaded member: at a
        // released end the stored rotation is the node's, not the member's,
        // and a shape drawn through it would bend the wrong way.
        const MemberLoading loading = context.basis.member_loading(id, set.result_type);
        recovery::StationForcesAt forces_at;
        const double loaded_length = member_frame_si(*m, context).length;
        // In a second-order set the shape carries the member's own
        // deflection under its axial force, as its stations do.
        const std::optional<recovery::MemberStations> own =
            second_order_stations(*m, mr, set, loading, loaded_length, context);
        if (own) {
            // The lambda holds a reference to `own`, as the one below does to `loading`, so both
            // must stay alive until the shape has been sampled.
            forces_at = [&own](double x) { return own->at(x); };
        } else if (mr.local_start_forces) {
            const recovery::StationForces start_forces = forces_si(*mr.local_start_forces, context.units);
            forces_at = [&loading, start_forces, loaded_length](double x) {
                return station_forces(start_forces, loading, loaded_length, x, false);
            };
        }
        std::optional<elements::SectionRigidities> section;
        if (const elements::SectionRigidities* r = context.basis.rigidities(id)) section = *r;
        const recovery::DeflectedShapeSamples shape =
            recovery::sample_deflected_shape(forces_at, (p_e - p_s).norm(), section, start, end, kChordSampleSegments);

        const std::size_t n = shape.fine.size();
        for (std::size_t i = 0; i < n; ++i) {
            // Stations are evenly spaced from start node to end node: with 321 samples, index 160
            // gives 160/320 = 0.5. A single sample is placed at the start, which avoids 0/0.
            const double v = n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
            const Vec3 p = p_s + v * (p_e - p_s);
            // The undeformed station is projected onto the chord. On a straight 6 m chain of two 3
            // m members, the middle of the second lies at 4.5/6 = 0.75. For a member that runs
            // against the chord, `t` falls as `v` rises.
            const double t = (p - p_h).dot(u) / chord;
            const Vec3 w = r_m.transpose() * shape.fine[i];
            // What remains is the movement beyond that of the chord. If the ends move 2 mm and 6
            // mm the same way, the chord moves 4 mm at `t` = 0.5, and a station that moved 10 mm
            // there has deflected 6 mm.
            const Vec3 delta = w - ((1.0 - t) * *d_h + t * *d_g);
            // Row 0 is the chord's own direction and is left out, so movement along the chord does
            // not count as deflection.
            const double value = component_of(component, r_c.row(1).dot(delta), r_c.row(2).dot(delta));
            if (!chosen || replaces(aggregation, value, t, chosen->value, chosen->location))
                chosen = {value, t, id, v};
        }
    }
    // Still empty when no listed member gave a station.
    return chosen;
}

}  // namespace zelk::checks
