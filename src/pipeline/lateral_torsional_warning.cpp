#include "pipeline/lateral_torsional_warning.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "checks/ec3_checks.hpp"
#include "checks/ec3_member_chain.hpp"
#include "core/disjoint_sets.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "dynamics/coarse_members.hpp"
#include "elements/member_frame.hpp"

namespace zelk::pipeline {
namespace {

using elements::Vec3;

// Directions whose cross product is at most this (a sine: about 0.06
// degrees) are one; the part of a unit direction along another at most
// this is none; joint points apart by at most this share of the shorter
// member are one point.
constexpr double kAlignment = 1e-3;

// A member that bends about its section's axes, as the spans read it.
struct BendingMember {
    Vec3 start = Vec3::Zero();  // end positions, offsets included (m)
    Vec3 end = Vec3::Zero();
    Vec3 major = Vec3::Zero();  // the section's major principal axis (global): the way it buckles sideways
    checks::LateralTorsionalSection section;
    // The length its member set gives it (checks::ltb_segment_length), where
    // the set gives one.
    std::optional<double> set_length;

    double length() const { return (end - start).norm(); }
};

std::optional<BendingMember> bending_member(const document::Member& m, const elements::AssemblyContext& context) {
    if (!document::member_kind(m).beam_column) return std::nullopt;
    const elements::SectionAndMaterial found =
        elements::find_section_and_material(m, context.sections, context.materials);
    if (!found.complete()) return std::nullopt;
    BendingMember out;
    out.start = elements::member_start_position(m, context.nodes);
    out.end = elements::member_end_position(m, context.nodes);
    if (!(out.length() >= elements::kShortestAxis)) return std::nullopt;
    const elements::PrincipalAxes axes = elements::checked_principal_axes(*found.section);
    const elements::Mat3 r = elements::member_rotation(m.rotation_angle, out.start, out.end);
    const auto [y, z] = elements::Roll(elements::principal_angle(m.mirror, axes))(Vec3(r.row(1).transpose()),
                                                                                  Vec3(r.row(2).transpose()));
    out.major = axes.i_1 >= axes.i_2 ? y : z;
    out.section = {found.material->e_mod, found.material->g_mod, std::min(axes.i_1, axes.i_2),
                   found.section->i_w.value_or(0.0), found.section->j};
    return out;
}

// A member end at a node: the member's index and whether it is its start.
struct EndAt {
    std::size_t member = 0;
    bool start = false;
};

// Whether `a` and `b`, meeting at a node by the ends given, run on in line
// through it: one point there, and the second member going on the way the
// first came in.
bool run_on_in_line(const BendingMember& a, const EndAt& at_a, const BendingMember& b, const EndAt& at_b) {
    const Vec3& joint_a = at_a.start ? a.start : a.end;
    const Vec3& far_a = at_a.start ? a.end : a.start;
    const Vec3& joint_b = at_b.start ? b.start : b.end;
    const Vec3& far_b = at_b.start ? b.end : b.start;
    if ((joint_a - joint_b).norm() > kAlignment * std::min(a.length(), b.length())) return false;
    const Vec3 in = (joint_a - far_a).normalized();
    const Vec3 on = (far_b - joint_b).normalized();
    return in.dot(on) > 0.0 && in.cross(on).norm() <= kAlignment;
}

// Whether the support of `node` holds a member through it sideways (a
// translation along its major principal axis) or against twist (the turn
// about its line).
bool support_braces(const document::Node& node, const elements::AssemblyContext& context, const Vec3& major,
                    const Vec3& line) {
    if (!node.nodal_support) return false;
    const document::NodalSupport* support = elements::find_record(context.nodal_supports, *node.nodal_support);
    if (support == nullptr) return false;
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(major[k]) > kAlignment && document::condition_holds(document::support_condition(*support, k)))
            return true;
        if (std::fabs(line[k]) > kAlignment && document::condition_holds(document::support_condition(*support, k + 3)))
            return true;
    }
    return false;
}

}  // namespace

CriticalMoments critical_moments(const model::PreparedModel& prepared) {
    const elements::AssemblyContext& context = prepared.context();
    const std::vector<document::Member>& members = prepared.model().members;
    const std::size_t n = members.size();
    std::vector<std::optional<BendingMember>> bending(n);
    for (std::size_t i = 0; i < n; ++i) bending[i] = bending_member(members[i], context);

    // The spans as sets of member indices, each named by its smallest index.
    DisjointSets<std::size_t> spans;
    // The pieces of a member as drawn are one span; so are the members of a
    // set between the same braces against twist.
    const checks::ChainRecords records{context.nodes, context.members, 1.0, prepared.document_units().length_factor};
    const checks::MemberSetIndex sets(prepared.model().member_sets, records);
    std::unordered_map<std::uint32_t, std::size_t> first_piece;
    std::map<std::tuple<const checks::SetBuckling*, double, double>, std::size_t> segments;
    for (std::size_t i = 0; i < n; ++i) {
        if (!bending[i]) continue;
        spans.join(i, first_piece.emplace(prepared.drawn_member(members[i].id), i).first->second);
        const checks::SetBuckling* set = sets.of(members[i].id);
        if (set == nullptr) continue;
        const checks::LtbLength ltb = checks::ltb_segment_length(set, members[i], records);
        if (!set->set->ltb_length && !ltb.segment) continue;
        bending[i]->set_length = ltb.length;
        if (ltb.segment)
            spans.join(i,
                       segments.emplace(std::make_tuple(set, ltb.segment->lower, ltb.segment->upper), i).first->second);
    }

    // Members as drawn joined in line where nothing else holds the joint.
    std::unordered_map<std::uint32_t, std::vector<EndAt>> ends;
    for (std::size_t i = 0; i < n; ++i) {
        ends[members[i].start_node_id].push_back({i, true});
        ends[members[i].end_node_id].push_back({i, false});
    }
    std::unordered_set<std::uint32_t> plate_nodes;
    for (const document::PlateElement& plate : prepared.model().plate_elements)
        plate_nodes.insert(plate.node_ids.begin(), plate.node_ids.end());
    for (const auto& [node_id, at] : ends) {
        if (at.size() != 2 || at[0].member == at[1].member || plate_nodes.contains(node_id)) continue;
        const std::optional<BendingMember>& a = bending[at[0].member];
        const std::optional<BendingMember>& b = bending[at[1].member];
        if (!a || !b || a->set_length || b->set_length) continue;
        if (members[at[0].member].section != members[at[1].member].section) continue;
        if (a->major.cross(b->major).norm() > kAlignment || !run_on_in_line(*a, at[0], *b, at[1])) continue;
        const document::Node* node = elements::find_record(context.nodes, node_id);
        if (node == nullptr || support_braces(*node, context, a->major, (a->end - a->start).normalized())) continue;
        spans.join(at[0].member, at[1].member);
    }

    std::vector<double> line_length(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        if (bending[i] && !bending[i]->set_length) line_length[spans.root(i)] += bending[i]->length();
    CriticalMoments out{std::vector<double>(n, std::numeric_limits<double>::infinity()), std::vector<std::size_t>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        out.span[i] = spans.root(i);
        if (!bending[i]) continue;
        const double length = bending[i]->set_length.value_or(line_length[out.span[i]]);
        out.critical[i] = checks::elastic_critical_moment(bending[i]->section, length, 1.0);
    }
    return out;
}

void warn_of_moments_past_critical(const CriticalMoments& critical, recovery::SolvedSet& set,
                                   const model::PreparedModel& prepared) {
    const std::vector<double> moments = std::move(set.major_moments);
    set.major_moments = {};
    // A set without an equilibrium has no member forces to speak of.
    if (moments.empty() || !set.errors.empty() || set.beyond_limit_load) return;
    const std::vector<document::Member>& members = prepared.model().members;
    const std::size_t n = std::min({members.size(), moments.size(), critical.critical.size(), critical.span.size()});
    std::map<std::size_t, double> past;  // span -> largest M / Mcr
    for (std::size_t i = 0; i < n; ++i) {
        if (!(moments[i] > critical.critical[i])) continue;
        double& ratio = past[critical.span[i]];
        ratio = std::max(ratio, moments[i] / critical.critical[i]);
    }
    if (past.empty()) return;
    // The members as drawn of each span past, and the spans in the order of
    // their first member.
    std::map<std::size_t, std::set<std::uint32_t>> drawn;
    for (std::size_t i = 0; i < n; ++i)
        if (past.contains(critical.span[i])) drawn[critical.span[i]].insert(prepared.drawn_member(members[i].id));
    std::vector<std::pair<std::vector<std::uint32_t>, double>> named;
    for (const auto& [span, ids] : drawn)
        named.emplace_back(std::vector<std::uint32_t>(ids.begin(), ids.end()), past[span]);
    std::sort(named.begin(), named.end());
    std::set<std::uint32_t> all;
    std::string ratios;
    for (std::size_t k = 0; k < named.size(); ++k) {
        const auto& [ids, ratio] = named[k];
        all.insert(ids.begin(), ids.end());
        if (k >= dynamics::kListedMembers) continue;
        if (!ratios.empty()) ratios += ", ";
        ratios += ids.size() == 1 ? logging::format("{} on member {}", fixed_f64_text(ratio, 2), ids.front())
                                  : logging::format("{} on members {} in one span", fixed_f64_text(ratio, 2),
                                                    dynamics::member_id_list(ids));
    }
    const std::vector<std::uint32_t> ids(all.begin(), all.end());
    set.warnings.push_back(
        {document::codes::lateral_torsional_critical_moment_exceeded,
         logging::format("{} member(s) ({}) bend about their section's major axis past their elastic critical moment "
                         "of lateral-torsional buckling (M / Mcr = {}; Mcr over the member's span, held against twist "
                         "and free to warp at its ends, k = k_w = 1, under uniform moment, C1 = 1, with loads at the "
                         "shear centre and i_w as the section gives it, 0 where it gives none; the span is the member "
                         "between its ends as drawn with the members drawn on in line with it, of its section and "
                         "principal axes, joined at nodes that nothing else holds sideways or against twist, or, in a "
                         "member set, the set's ltb_length or the spacing of its braces against twist): the "
                         "second-order results do not include lateral-torsional buckling. Check those members for it "
                         "(the steel check with include_ltb, the members of one span given as one member set), or "
                         "hold them against it.",
                         ids.size(), dynamics::member_id_list(ids), ratios)});
}

}  // namespace zelk::pipeline
