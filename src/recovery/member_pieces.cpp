/*
 * Turns the results of the pieces a member was divided into back into one record under the
 * member's own id. Before recovery, `station_places` maps the member's quarter points onto its
 * pieces, and `piece_stations` hands the resulting fractions out per piece. Afterwards
 * `join_divided_members` takes the piece records out of the set, finds the same places again
 * through the same mapping, and has a `JoinedEnvelopes` callback form the extremes anew. Both
 * passes therefore need the same division and the same set of slab ends. A separate listing gives
 * the joints of members that meet plates.
 */
#include "recovery/member_pieces.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <unordered_set>
#include <utility>

#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"
#include "preparation/split_merge.hpp"
#include "recovery/envelopes.hpp"

namespace zelk::recovery {
namespace {

using document::MemberDisplacementSample;
using document::MemberResult;
using document::SectionForce;
using preparation::SplitPiece;

// Fractions closer than this name one place.
constexpr double kSamePlace = 1e-9;

double blend(double a, double b, double t) { return a + (b - a) * t; }
document::Vector3 blend(const document::Vector3& a, const document::Vector3& b, double t) {
    return {blend(a.x, b.x, t), blend(a.y, b.y, t), blend(a.z, b.z, t)};
}

// The deflection at the fraction `at` of a piece from its samples (the
// fractions of equal pieces fall on them; between them, linear).
document::Vector3 deflection_at(const std::vector<MemberDisplacementSample>& samples, double at) {
    // Finds the last sample at or just before `at`, so the samples must be ascending and there
    // must be at least one. With samples at tenths, 0.25 stops at k = 2 and is blended halfway
    // between 0.2 and 0.3.
    std::size_t k = 0;
    while (k + 1 < samples.size() && samples[k + 1].x_frac <= at + kSamePlace) ++k;
    const MemberDisplacementSample& a = samples[k];
    // On a sample, or at the last one, the value is returned as stored, which also keeps
    // `samples[k + 1]` below within the vector.
    if (std::fabs(a.x_frac - at) <= kSamePlace || k + 1 == samples.size()) return a.displacement;
    const MemberDisplacementSample& b = samples[k + 1];
    return blend(a.displacement, b.displacement, (at - a.x_frac) / (b.x_frac - a.x_frac));
}

// The section forces of the member at its quarter points, from the stations
// recovery formed in its pieces; none where the pieces hold none.
std::vector<SectionForce> member_stations(const std::vector<MemberResult>& records,
                                          const std::vector<SplitPiece>& pieces,
                                          const std::unordered_set<std::uint32_t>& slab_ends) {
    std::vector<SectionForce> stations;
    for (const StationPlace& place : station_places(pieces, slab_ends)) {
        const std::vector<SectionForce>& own = records[place.piece].section_forces;
        // Exact equality is enough because `piece_stations` got its fractions from the same
        // `station_places` and `fill_beam_blocks` stores them unchanged.
        const auto it = std::find_if(own.begin(), own.end(), [&](const SectionForce& s) { return s.x_frac == place.at; });
        // One absent place drops the whole list, so a joined record never holds only some of its
        // quarter points.
        if (it == own.end()) return {};
        stations.push_back({place.x, it->forces});
    }
    return stations;
}

// `records` runs parallel to `pieces`, in order along the member, and is not empty. The section
// forces are set before the envelopes and the series, which both read them from `joined`.
MemberResult join_pieces(std::uint32_t id, const std::vector<MemberResult>& records,
                         const std::vector<SplitPiece>& pieces, const JoinedEnvelopes& envelopes,
                         const std::unordered_set<std::uint32_t>& slab_ends) {
    const MemberResult& first = records.front();
    const MemberResult& last = records.back();
    MemberResult joined = preparation::member_ends(first, last);
    joined.section_forces = member_stations(records, pieces, slab_ends);

    // The first piece shows which envelopes were kept. The callback may fill both kinds, so the
    // unwanted kind is cleared again. The pieces' own extremes are not merged, because they
    // include the end forces at the inner joints, which the envelope of a whole member does not
    // cover.
    const bool global = first.maximums.has_value() || first.minimums.has_value();
    const bool local = first.local_maximums.has_value() || first.local_minimums.has_value();
    if (global || local) {
        envelopes(id, joined);
        if (!global) joined.maximums.reset(), joined.minimums.reset();
        if (!local) joined.local_maximums.reset(), joined.local_minimums.reset();
    }
    if (!first.internal_force_series.empty())
        joined.internal_force_series = document::internal_force_series(
            preparation::required_block(first.local_start_forces), joined.section_forces,
            preparation::required_block(last.local_end_forces));

    // The samples of the member at its own stations, each from the piece it
    // falls in.
    for (const MemberDisplacementSample& sample : first.member_displacements) {
        // The first piece's sample fractions are reused as fractions of the member. With two equal
        // pieces, 0.3 of the member is 0.6 of the first piece.
        const preparation::PiecePlace place = preparation::piece_place(sample.x_frac, pieces);
        joined.member_displacements.push_back(
            {sample.x_frac, deflection_at(records[place.piece].member_displacements, place.at)});
    }
    joined.member_displacement_peak = preparation::largest_deflection(records, pieces);
    return joined;
}

}  // namespace

// Returns member ids of pieces, not of divided members. The last piece of a member is no
// candidate, since its end is no joint. Four equal pieces give candidates at 0.25, 0.5 and 0.75;
// three give none.
std::unordered_set<std::uint32_t> pieces_ending_at_slabs(const preparation::MemberSplitMap& divided,
                                                         const document::Model& model) {
    std::unordered_set<std::uint32_t> out;
    if (model.plate_elements.empty()) return out;
    // Only a joint on a quarter point is read on both sides: the pieces that
    // end at one, then those of them whose end node is a plate's.
    std::unordered_set<std::uint32_t> candidates;
    for (const auto& [id, pieces] : divided)
        for (std::size_t k = 0; k + 1 < pieces.size(); ++k)
            if (std::any_of(kQuarterPoints.begin(), kQuarterPoints.end(),
                            [&](double x) { return std::fabs(pieces[k].end_frac - x) <= kSamePlace; }))
                candidates.insert(pieces[k].member_id);
    if (candidates.empty()) return out;
    // Indexed by end node so that the plates are walked once, whatever the number of candidates.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> ending;  // end node -> pieces
    for (const document::Member& m : model.members)
        if (candidates.contains(m.id)) ending[m.end_node_id].push_back(m.id);
    for (const document::PlateElement& e : model.plate_elements)
        for (const std::uint32_t node : e.node_ids)
            if (const auto it = ending.find(node); it != ending.end()) out.insert(it->second.begin(), it->second.end());
    return out;
}

std::vector<StationPlace> station_places(const std::vector<SplitPiece>& pieces,
                                         const std::unordered_set<std::uint32_t>& slab_ends) {
    std::vector<StationPlace> places;
    for (const double x : kQuarterPoints) {
        // The joint of a slab the point falls on, if any.
        std::size_t joint = pieces.size();
        for (std::size_t k = 0; k + 1 < pieces.size(); ++k)
            if (std::fabs(pieces[k].end_frac - x) <= kSamePlace && slab_ends.contains(pieces[k].member_id)) joint = k;
        // `pieces.size()` stands for no joint; a real one is at most the second last piece, so
        // `joint + 1` exists.
        if (joint == pieces.size()) {
            const preparation::PiecePlace place = preparation::piece_place(x, pieces);
            places.push_back({x, place.piece, place.at});
            continue;
        }
        places.push_back({x, joint, 1.0});
        places.push_back({x, joint + 1, 0.0});
    }
    return places;
}

std::unordered_map<std::uint32_t, std::vector<double>> piece_stations(
    const preparation::MemberSplitMap& divided, const std::unordered_set<std::uint32_t>& slab_ends) {
    std::unordered_map<std::uint32_t, std::vector<double>> out;
    for (const auto& [id, pieces] : divided) {
        // Creates the entry even for a piece without a quarter point, such as the first of five
        // equal ones, whose list stays empty.
        for (const SplitPiece& piece : pieces) out[piece.member_id];
        // The places ascend along the member, so each piece's list ascends too, as
        // `fill_beam_blocks` requires.
        for (const StationPlace& place : station_places(pieces, slab_ends))
            out[pieces[place.piece].member_id].push_back(place.at);
    }
    return out;
}

// The returned function holds references, so `prepared` and `divided` must outlive it.
JoinedEnvelopes recovered_envelopes(const model::PreparedModel& prepared, const preparation::MemberSplitMap& divided) {
    return [&prepared, &divided](std::uint32_t id, MemberResult& record) {
        const elements::AssemblyContext& context = prepared.context();
        const auto it = divided.find(id);
        std::uint32_t first_id = it == divided.end() ? id : it->second.front().member_id;
        // A part of an element reports as the element.
        if (const model::HostedPiece* part = prepared.hosted_piece(first_id)) first_id = part->host;
        // The first piece stands for the member, as only its kind and the directions of its axes
        // are used. An id that was not divided gets envelopes over its ends alone.
        const document::Member* first =
            it == divided.end() ? nullptr : elements::find_record(context.members, first_id);
        if (first == nullptr || !document::member_kind(*first).beam_column) {
            fill_end_envelopes(record);
            return;
        }
        const elements::Matrix14 t = elements::member_transformation(
            first->rotation_angle, elements::member_start_position(*first, context.nodes),
            elements::member_end_position(*first, context.nodes));
        fill_beam_envelopes(elements::rotation_block(t), record);
    };
}

void join_divided_members(document::Results& set, const preparation::MemberSplitMap& divided,
                          const JoinedEnvelopes& envelopes, const std::unordered_set<std::uint32_t>& slab_ends) {
    // A member whose piece records cannot be taken is skipped. `insert_or_assign` replaces a
    // record already stored under the member's id.
    for (const auto& [id, pieces] : divided)
        if (std::optional<std::vector<MemberResult>> records = preparation::take_piece_records(set, id, pieces))
            set.member_results.insert_or_assign(id, join_pieces(id, *records, pieces, envelopes, slab_ends));
}

// Joints count here wherever they lie, not just at quarter points. A member with at least one slab
// joint is listed with its other inner joints too, flagged false; a member with none is left out.
std::map<std::uint32_t, std::vector<PieceJoint>> slab_member_joints(
    const preparation::MemberSplitMap& split, const elements::AssemblyContext& context, const document::Model& model,
    const std::unordered_map<std::uint32_t, model::HostedPiece>& hosted) {
    std::map<std::uint32_t, std::vector<PieceJoint>> out;
    if (model.plate_elements.empty()) return out;
    std::unordered_set<std::uint32_t> slab_nodes;
    for (const document::PlateElement& e : model.plate_elements)
        slab_nodes.insert(e.node_ids.begin(), e.node_ids.end());
    // An element that holds parts reported as members of their own has no
    // record: at its ends the records of its first and last part stand.
    std::unordered_map<std::uint32_t, std::uint32_t> first_part;
    std::unordered_map<std::uint32_t, std::uint32_t> last_part;
    // For an element with parts from 0 to 0.4 and from 0.4 to 1, the first part answers for its
    // start and the second for its end.
    for (const auto& [id, part] : hosted) {
        if (part.from == 0.0) first_part[part.host] = id;
        if (part.to == 1.0) last_part[part.host] = id;
    }
    const auto record_of = [](const std::unordered_map<std::uint32_t, std::uint32_t>& parts, std::uint32_t id) {
        const auto it = parts.find(id);
        return it == parts.end() ? id : it->second;
    };
    for (const auto& [id, pieces] : split) {
        std::vector<PieceJoint> joints;
        bool any = false;
        for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
            const document::Member* before = elements::find_record(context.members, pieces[k].member_id);
            const bool slab = before != nullptr && slab_nodes.contains(before->end_node_id);
            // The record before the joint is the last part of piece k, and the one after it the
            // first part of piece k + 1.
            joints.push_back({pieces[k].end_frac, record_of(last_part, pieces[k].member_id),
                              record_of(first_part, pieces[k + 1].member_id), slab});
            any = any || slab;
        }
        if (any) out.emplace(id, std::move(joints));
    }
    return out;
}

// Names the blocks the join reads from the pieces, which may go beyond those kept for output.
// Absent end blocks would count as zero in an envelope: stations between 5 and 8 would then report
// a minimum of 0.
model::KeptBlocks divided_member_reads(const model::KeptBlocks& kept) {
    using document::ResultBlock;
    model::KeptBlocks reads;
    if (kept.needs_stations()) reads.add(ResultBlock::section_forces).add(ResultBlock::local_end_forces);
    if (kept.has(ResultBlock::global_envelopes)) reads.add(ResultBlock::global_end_forces);
    return reads;
}

}  // namespace zelk::recovery
