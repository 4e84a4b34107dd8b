/*
 * Builds a straight chain from a member set and reads buckling lengths off it. set_buckling finds
 * the chain's two ends, rejects a bent set and projects nodes and braces onto the chord;
 * MemberSetIndex does this once for each set and maps member ids to the results. The length
 * functions take a length or factor given by the set first, then the brace spacing around the
 * member's midpoint, then the member's own length. Positions are scaled by the records' coordinate
 * factor, so a chain must be queried with the factor it was built with.
 */
#include "checks/ec3_member_chain.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "checks/report_text.hpp"
#include "core/log.hpp"

namespace zelk::checks {
namespace {

using elements::Vec3;

// Chord ends closer than this (document length) make no chord.
constexpr double kShortestChord = 1e-9;
// A node farther from the chord line than this share of the chord length
// breaks the straight chain.
constexpr double kCollinearTolerance = 0.02;
// Braced positions closer than this (m) are one; a member's midpoint is
// shifted by it so that a brace exactly there counts below the midpoint.
constexpr double kPositionTolerance = 1e-9;
// Principal axes within this many degrees of 45 lie halfway between the
// member axes.
constexpr double kHalfwayBand = 0.5;

struct SetNode {
    std::uint32_t id = 0;
    Vec3 position = Vec3::Zero();  // document coordinates
    // Counts member ends at the node: 1 at a free end of the chain, 2 at a joint between two
    // members.
    int touches = 0;
};

Vec3 position_of(const document::Node& node) { return Vec3(node.X, node.Y, node.Z); }

// The spacing of the braces of `list` around the midpoint of [s_min, s_max].
std::optional<BracedSegment> spacing_around(const std::vector<double>& list, double s_min, double s_max) {
    // With braces at 0, 3 and 6 and a span of 0 to 6, m lies just above 3, so the brace at 3
    // becomes the lower one and the segment is 3 to 6.
    const double m = (s_min + s_max) / 2.0 + kPositionTolerance;
    std::optional<double> lower;
    std::optional<double> upper;
    // Needs `list` in ascending order: lower is overwritten until the last position at or below m,
    // while upper keeps the first one above it.
    for (const double s : list) {
        if (s <= m) lower = s;
        if (s > m && !upper) upper = s;
    }
    // A midpoint beyond the chord's ends has no brace on one side. The empty result sends the
    // callers on to the member's own length.
    if (!lower || !upper || *upper - *lower <= kPositionTolerance) return std::nullopt;
    return BracedSegment{*lower, *upper};
}

// The member's span along the chain's chord; none when a node is missing.
std::optional<BracedSegment> member_span(const MemberChain& chain, const document::Member& member,
                                         const ChainRecords& records) {
    const document::Node* a = records.node(member.start_node_id);
    const document::Node* b = records.node(member.end_node_id);
    if (a == nullptr || b == nullptr) return std::nullopt;
    const double l = records.coordinate_factor;
    const double sa = chain.position(position_of(*a), l);
    const double sb = chain.position(position_of(*b), l);
    // A member may run against the chord, so its start can have the larger position.
    return BracedSegment{std::min(sa, sb), std::max(sa, sb)};
}

std::optional<BracedSegment> chain_spacing(const SetBuckling* set, const document::Member& member, RestraintKind kind,
                                           const ChainRecords& records) {
    if (set == nullptr || !set->chain) return std::nullopt;
    const auto span = member_span(*set->chain, member, records);
    if (!span) return std::nullopt;
    return spacing_around(set->chain->list(kind), span->lower, span->upper);
}

}  // namespace

ChainRecords chain_records(const UnityCheckContext& context) {
    // The records hold references to the node and member maps, which must outlive them.
    const double l = context.units.factors.length_factor;
    return {context.nodes, context.members, l, l};
}

SetBuckling set_buckling(const document::MemberSet& set, const ChainRecords& records) {
    SetBuckling out;
    out.set = &set;
    // Leaves not_collinear false, so no note is raised and the lengths fall back to the member's
    // own.
    if (set.buckling_restraints.empty() && set.member_ids.size() < 2) return out;

    // The members' nodes, in order of first appearance, with how many of the
    // set's members touch each.
    std::vector<SetNode> nodes;
    // Maps a node id to its index in `nodes`. An index stays right while the vector grows, which a
    // pointer would not.
    std::unordered_map<std::uint32_t, std::size_t> slot;
    std::vector<const document::Member*> members;
    const auto touch = [&](std::uint32_t id) {
        const document::Node* node = records.node(id);
        if (node == nullptr) return;
        // emplace leaves a known id alone, so a shared joint keeps its first slot and only its
        // count goes up.
        const auto [it, added] = slot.emplace(id, nodes.size());
        if (added) nodes.push_back({id, position_of(*node), 0});
        ++nodes[it->second].touches;
    };
    for (const std::uint32_t id : set.member_ids) {
        const document::Member* m = records.member(id);
        // An id without a member record is skipped; the chain is built from the others.
        if (m == nullptr) continue;
        members.push_back(m);
        touch(m->start_node_id);
        touch(m->end_node_id);
    }

    // Chord ends: the two nodes touched once, or else the two farthest apart.
    std::vector<const SetNode*> ends;
    // The pointers taken here stay valid because `nodes` gets no more entries after the loop
    // above.
    for (const SetNode& n : nodes)
        if (n.touches == 1) ends.push_back(&n);
    // A closed ring has no node touched once, and a set with a gap in it has four. Starting from
    // -1 lets even coincident nodes form a pair, which the chord length test then rejects.
    if (ends.size() != 2) {
        ends.clear();
        double farthest = -1.0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            for (std::size_t k = i + 1; k < nodes.size(); ++k) {
                const double d = (nodes[k].position - nodes[i].position).norm();
                if (d > farthest) {
                    farthest = d;
                    ends = {&nodes[i], &nodes[k]};
                }
            }
        }
    }
    if (ends.size() != 2) return out;
    const Vec3 chord = ends[1]->position - ends[0]->position;
    const double chord_length = chord.norm();
    // Written as a negated comparison so that a NaN length is rejected too.
    if (!(chord_length >= kShortestChord)) return out;

    MemberChain chain;
    chain.origin = ends[0]->position;
    chain.axis = chord / chord_length;
    for (const SetNode& n : nodes) {
        const Vec3 v = n.position - chain.origin;
        // What is left of v after its part along the axis is removed is the offset from the chord.
        // Both sides are in document lengths, so no factor is needed: a chord of 10 allows 0.2.
        if ((v - v.dot(chain.axis) * chain.axis).norm() > kCollinearTolerance * chord_length) {
            out.not_collinear = true;
            return out;
        }
    }

    const double l = records.coordinate_factor;
    chain.length = chord_length * l;
    // The chord's ends count as braced in all three kinds, so a chain without declared braces
    // still gives its full length as the spacing.
    for (std::vector<double>& list : chain.restraints) list = {0.0, chain.length};
    for (const document::BucklingRestraint& r : set.buckling_restraints) {
        const auto it = slot.find(r.node_id);
        // A brace on a node that none of the set's members touches has no place on the chain.
        if (it == slot.end()) continue;
        const double s = chain.position(nodes[it->second].position, l);
        if (r.restrains_local_y) chain.restraints[0].push_back(s);
        if (r.restrains_local_z) chain.restraints[1].push_back(s);
        if (r.restrains_torsion) chain.restraints[2].push_back(s);
    }
    // Sorting comes first, as the merge compares only with the last kept value and spacing_around
    // needs ascending order. A brace declared at a chord end falls together with the 0 or the
    // length already listed and adds no zero-length segment.
    for (std::vector<double>& list : chain.restraints) {
        std::sort(list.begin(), list.end());
        std::vector<double> kept;
        for (const double s : list)
            if (kept.empty() || std::fabs(s - kept.back()) >= kPositionTolerance) kept.push_back(s);
        list = std::move(kept);
    }
    chain.restraints_declared = !set.buckling_restraints.empty();
    for (const document::Member* m : members) {
        const document::Node* a = records.node(m->start_node_id);
        const document::Node* b = records.node(m->end_node_id);
        if (a == nullptr || b == nullptr) continue;
        // Start and end keep the member's own direction, so s_start may be the larger of the two.
        chain.spans.push_back({chain.position(position_of(*a), l), m->id, chain.position(position_of(*b), l)});
    }
    out.chain = std::move(chain);
    return out;
}

MemberSetIndex::MemberSetIndex(const UnityCheckContext& context)
    : MemberSetIndex(context.document.model.member_sets, chain_records(context)) {}

MemberSetIndex::MemberSetIndex(const std::vector<document::MemberSet>& sets, const ChainRecords& records) {
    // by_member_ points into sets_, so all sets are stored before any pointer is taken, and sets_
    // must not change later. Each entry also points to its document set, so `sets` must outlive
    // the index. emplace keeps an existing entry, which makes the first set listing a member win.
    sets_.reserve(sets.size());
    for (const document::MemberSet& set : sets) sets_.push_back(set_buckling(set, records));
    for (const SetBuckling& s : sets_)
        for (const std::uint32_t id : s.set->member_ids) by_member_.emplace(id, &s);
}

const SetBuckling* MemberSetIndex::of(std::uint32_t member_id) const {
    const auto it = by_member_.find(member_id);
    return it == by_member_.end() ? nullptr : it->second;
}

double member_length_si(const document::Member& member, const ChainRecords& records) {
    const document::Node* a = records.node(member.start_node_id);
    const document::Node* b = records.node(member.end_node_id);
    const double length = (a != nullptr && b != nullptr) ? (position_of(*b) - position_of(*a)).norm() : 1.0;
    return length * records.coordinate_factor;
}

FlexuralLengths flexural_buckling_lengths(const SetBuckling* set, const document::Member& member, double angle_deg,
                                          const UnityCheckContext& context) {
    const double l = context.units.factors.length_factor;
    const ChainRecords records = chain_records(context);
    const double own = member_length_si(member, records);
    const document::MemberSet* s = set != nullptr ? set->set : nullptr;
    FlexuralLengths out;
    // Braces against displacement along local z hold buckling about y.
    const auto length_about = [&](const std::optional<double>& length, const std::optional<double>& factor,
                                  RestraintKind braces) {
        // A given length is in document units and takes the factor l; a length factor multiplies a
        // length already in SI, so 0.7 on a 6 m member gives 4.2 m.
        if (length) return *length * l;
        if (factor) return *factor * own;
        if (const auto spacing = chain_spacing(set, member, braces, records)) {
            out.from_spacing = true;
            return spacing->length();
        }
        return own;
    };
    out.about_y = s != nullptr ? length_about(s->buckling_length_y, s->effective_length_factor_y, RestraintKind::z)
                               : own;
    out.about_z = s != nullptr ? length_about(s->buckling_length_z, s->effective_length_factor_z, RestraintKind::y)
                               : own;

    // Which member axis each principal axis lies nearer to.
    double r = std::fmod(angle_deg + 90.0, 180.0);
    if (r < 0.0) r += 180.0;
    const double a = std::fabs(r - 90.0);
    // Beyond the band around 45 degrees, y' lies nearer to the member's z axis and takes its
    // length.
    if (a > 45.0 + kHalfwayBand) {
        std::swap(out.about_y, out.about_z);
        out.principal_note =
            "L_cr about y\u2032 is the member's L_cr,z and about z\u2032 its L_cr,y: each principal axis lies nearer "
            "the other member axis.";
    } else if (a >= 45.0 - kHalfwayBand && out.about_y != out.about_z) {
        // Inside the band neither axis is clearly nearer. Equal lengths do not get here, as there
        // is nothing to even out or to note.
        out.about_y = out.about_z = std::max(out.about_y, out.about_z);
        out.principal_note =
            "Principal axes halfway between the member axes: the longer of L_cr,y and L_cr,z is used about both "
            "(conservative).";
    }

    if (out.from_spacing) {
        // from_spacing is set only after chain_spacing found a chain, so `set` and its chain exist
        // here.
        const bool declared = set->chain->restraints_declared;
        out.source_note = logging::format(
            "L_cr from {} (where not overridden): L_cr,y = {} {}, L_cr,z = {} {}.",
            declared ? "buckling_restraints spacing" : "the member-set chain length (no buckling_restraints declared)",
            format_report_number(out.about_y / l), context.units.length, format_report_number(out.about_z / l),
            context.units.length);
    }
    return out;
}

LtbLength ltb_segment_length(const SetBuckling* set, const document::Member& member, const ChainRecords& records) {
    // A length given outright has no place on the chord, so no segment goes with it.
    if (set != nullptr && set->set->ltb_length)
        return {*set->set->ltb_length * records.given_length_factor, std::nullopt};
    if (const auto spacing = chain_spacing(set, member, RestraintKind::torsion, records))
        return {spacing->length(), spacing};
    return {member_length_si(member, records), std::nullopt};
}

double torsional_buckling_length(const SetBuckling* set, const LtbLength& ltb, const UnityCheckContext& context) {
    if (set != nullptr && set->set->buckling_length_t)
        return *set->set->buckling_length_t * context.units.factors.length_factor;
    // `ltb` carries its own fallbacks, so without a given length this follows the brace spacing or
    // the member length chosen there.
    return ltb.length;
}

}  // namespace zelk::checks
