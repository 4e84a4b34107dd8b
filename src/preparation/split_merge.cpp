/*
 * Folds the records computed for the pieces of a split member into one record under the parent id,
 * and maps buckling results back the same way. For each parent, the piece records are first taken
 * out of the result set, then joined, then stored, so pieces and parent do not stand side by side.
 * Records and pieces are matched by index throughout, which makes the piece order along the member
 * essential. Positions along a piece are rescaled to fractions of the parent before they are
 * stored. The blocks named by split_merge_reads must still be present when the merge runs; a
 * missing one ends in an InternalError.
 */
#include "preparation/split_merge.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "preparation/messages.hpp"
#include "preparation/validation_detail.hpp"

namespace zelk::preparation {
namespace {

using document::MemberDisplacementSample;
using document::MemberResult;
using document::NodeForces;
using document::SectionForce;


// The end forces of one piece as the section forces at that end: the forces
// the member exerts on its end node, with the sign turned.
NodeForces negated(const NodeForces& f) { return {-f.fx, -f.fy, -f.fz, -f.mx, -f.my, -f.mz, -f.bw}; }

// Component by component; a NaN loses to a number (fmax and fmin do so).
template <class Pick>
NodeForces combine(const NodeForces& a, const NodeForces& b, Pick pick) {
    return {pick(a.fx, b.fx), pick(a.fy, b.fy), pick(a.fz, b.fz), pick(a.mx, b.mx),
            pick(a.my, b.my), pick(a.mz, b.mz), pick(a.bw, b.bw)};
}

// An envelope the pieces were recovered without stays absent.
void fold_envelope(std::optional<NodeForces>& merged, const std::optional<NodeForces>& piece, bool maximum) {
    // Presence must agree across pieces: absent on both sides is a block that was not kept, while
    // absent on one side only means the extremes would cover just part of the member.
    if (!merged && !piece) return;
    if (!merged) throw InternalError(messages::kMergeAfterFilter);
    if (!piece) throw InternalError(messages::kBlockReadAfterFilter);
    merged = maximum ? combine(*merged, *piece, [](double x, double y) { return std::fmax(x, y); })
                     : combine(*merged, *piece, [](double x, double y) { return std::fmin(x, y); });
}

// Linear map from a piece's own 0 to 1 onto its share of the parent: on a piece from 0.25 to 0.75,
// x = 0.2 becomes 0.25 + 0.2 * 0.5 = 0.35.
double to_parent(double x, const SplitPiece& piece) {
    return piece.start_frac + x * (piece.end_frac - piece.start_frac);
}

double length(const document::Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Station lists are merged for these blocks; the cuts read the end forces
// in member axes.
bool merges_stations(const model::KeptBlocks& blocks) {
    // The series is built from the merged station list, so keeping the series alone is enough to
    // need that list.
    return blocks.has(document::ResultBlock::section_forces) ||
           blocks.has(document::ResultBlock::internal_force_series);
}

// Expects at least one record, and pieces[k] describing records[k], in order from the parent's
// start to its end.
MemberResult merge_pieces(const std::vector<MemberResult>& records, const std::vector<SplitPiece>& pieces,
                          const model::KeptBlocks& blocks, bool magnitudes) {
    const MemberResult& first = records.front();
    const MemberResult& last = records.back();
    MemberResult merged = member_ends(first, last);
    // The envelopes start from the first piece, absent ones included, so the fold below begins at
    // the second.
    merged.maximums = first.maximums;
    merged.minimums = first.minimums;
    merged.local_maximums = first.local_maximums;
    merged.local_minimums = first.local_minimums;
    for (std::size_t k = 1; k < records.size(); ++k) {
        fold_envelope(merged.maximums, records[k].maximums, true);
        fold_envelope(merged.minimums, records[k].minimums, false);
        fold_envelope(merged.local_maximums, records[k].local_maximums, true);
        fold_envelope(merged.local_minimums, records[k].local_minimums, false);
    }

    // At each cut the internal forces jump by the load applied at its node:
    // the station list shows both sides, the end of the piece before and the
    // start of the piece after (a magnitude is one on either side).
    for (std::size_t k = 0; k < records.size() && merges_stations(blocks); ++k) {
        const SplitPiece& piece = pieces[k];
        if (k > 0) {
            const NodeForces& before = required_block(records[k - 1].local_end_forces);
            // End forces act on the node, so their sign is turned to match a section force: an fx
            // of 10 at the end of the piece before is listed as -10. Magnitudes carry no sign to
            // turn.
            merged.section_forces.push_back({piece.start_frac, magnitudes ? before : negated(before)});
            merged.section_forces.push_back({piece.start_frac, required_block(records[k].local_start_forces)});
        }
        // Runs after the two cut entries, so the list keeps ascending along the parent as long as
        // each piece's stations do.
        for (const SectionForce& station : records[k].section_forces)
            merged.section_forces.push_back({to_parent(station.x_frac, piece), station.forces});
    }

    // The series of the member: its start, the stations above, its end.
    if (blocks.has(document::ResultBlock::internal_force_series))
        merged.internal_force_series = document::internal_force_series(
            required_block(first.local_start_forces), merged.section_forces, required_block(last.local_end_forces));

    // Neighbouring pieces share their cut node: its sample is taken once.
    for (std::size_t k = 0; k < records.size(); ++k) {
        const auto& samples = records[k].member_displacements;
        // Decided by what has been merged so far, not by k: if the leading pieces have no samples,
        // the next one still keeps its first. Two pieces with 3 samples each give 3 + 2 = 5.
        const std::size_t skip = merged.member_displacements.empty() ? 0 : 1;
        for (std::size_t i = skip; i < samples.size(); ++i)
            merged.member_displacements.push_back({to_parent(samples[i].x_frac, pieces[k]), samples[i].displacement});
    }

    // Taken from the peaks of the pieces, not searched among the merged samples, which may miss a
    // peak lying between two of them.
    merged.member_displacement_peak = largest_deflection(records, pieces);
    return merged;
}

}  // namespace

std::optional<std::vector<MemberResult>> take_piece_records(document::Results& set, std::uint32_t parent,
                                                           const std::vector<SplitPiece>& pieces) {
    auto& member_results = set.member_results;
    // Every id is checked before anything is extracted, so returning nothing leaves the set
    // untouched.
    for (const SplitPiece& piece : pieces)
        if (!member_results.contains(piece.member_id)) return std::nullopt;
    std::vector<MemberResult> records;
    records.reserve(pieces.size());
    for (const SplitPiece& piece : pieces) {
        auto node = member_results.extract(piece.member_id);
        // After the check above, this is reached only if the same piece id is listed twice, as the
        // first extraction has removed its record.
        if (node.empty())
            throw InternalError(messages::kSplitResultMissing, piece.member_id, parent);
        records.push_back(std::move(node.mapped()));
    }
    return records;
}

// Fills only the blocks that belong to an end; envelopes, stations and displacement samples stay
// empty for the caller to add.
MemberResult member_ends(const MemberResult& first, const MemberResult& last) {
    MemberResult ends;
    ends.start_node_forces = first.start_node_forces;
    ends.end_node_forces = last.end_node_forces;
    ends.local_start_forces = first.local_start_forces;
    ends.local_end_forces = last.local_end_forces;
    ends.local_displacement_start_node = first.local_displacement_start_node;
    ends.local_displacement_end_node = last.local_displacement_end_node;
    return ends;
}

std::optional<MemberDisplacementSample> largest_deflection(const std::vector<MemberResult>& records,
                                                           const std::vector<SplitPiece>& pieces) {
    std::optional<MemberDisplacementSample> peak;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const auto& candidate = records[k].member_displacement_peak;
        // A piece without a peak does not compete; if none has one, the result stays empty.
        if (!candidate) continue;
        // Compares the length of the whole displacement vector. The strict comparison lets the
        // earlier piece win a tie.
        if (!peak || length(candidate->displacement) > length(peak->displacement))
            peak = MemberDisplacementSample{to_parent(candidate->x_frac, pieces[k]), candidate->displacement};
    }
    return peak;
}

// The reference points into the caller's optional, so it must not outlive that record.
const NodeForces& required_block(const std::optional<NodeForces>& block) {
    if (!block) throw InternalError(messages::kBlockReadAfterFilter);
    return *block;
}

void merge_split_member_results(document::Results& results, const MemberSplitMap& split,
                                const model::KeptBlocks& blocks, bool magnitudes) {
    // The piece records are gone before the parent's is written, so a piece that reuses the parent
    // id causes no clash. A parent whose pieces are not all present is passed over.
    for (const auto& [parent, pieces] : split)
        if (std::optional<std::vector<MemberResult>> records = take_piece_records(results, parent, pieces))
            results.member_results.insert_or_assign(parent, merge_pieces(*records, pieces, blocks, magnitudes));
}

void merge_split_member_results(document::ResultsBundle& bundle, const MemberSplitMap& split,
                                const model::KeptBlocks& blocks) {
    if (split.empty()) return;
    for (auto& [name, results] : bundle.loadcases) merge_split_member_results(results, split, blocks);
    for (auto& [name, results] : bundle.loadcombinations) merge_split_member_results(results, split, blocks);
}

model::KeptBlocks split_merge_reads(const model::KeptBlocks& kept) {
    model::KeptBlocks reads;
    // The cuts are formed from end forces even when the caller did not ask to keep them, so they
    // must be recovered too.
    if (merges_stations(kept)) reads.add(document::ResultBlock::local_end_forces);
    // The series of the member runs through the stations of every piece.
    if (kept.has(document::ResultBlock::internal_force_series)) reads.add(document::ResultBlock::section_forces);
    return reads;
}

void invert_split_member_map(document::BucklingResults& buckling, const MemberSplitMap& split) {
    std::unordered_map<std::uint32_t, std::uint32_t> parent_of;
    for (const auto& [parent, pieces] : split)
        for (const SplitPiece& piece : pieces) parent_of[piece.member_id] = parent;
    if (parent_of.empty()) return;
    // Ids of members that were not split are returned unchanged.
    const auto parent_id = [&](std::uint32_t id) {
        const auto it = parent_of.find(id);
        return it == parent_of.end() ? id : it->second;
    };

    if (buckling.member_effective_lengths) {
        std::vector<document::MemberEffectiveLengths> rebuilt;
        std::unordered_map<std::uint32_t, std::size_t> position;
        // An absent length never displaces a present one. With 3.0 kept and 4.5 incoming, the
        // whole incoming value replaces the kept one.
        const auto keep_longer = [](std::optional<document::EffectiveLengthValue>& kept,
                                    const std::optional<document::EffectiveLengthValue>& incoming) {
            if (incoming && (!kept || incoming->effective_length > kept->effective_length)) kept = incoming;
        };
        for (document::MemberEffectiveLengths record : *buckling.member_effective_lengths) {
            record.member_id = parent_id(record.member_id);
            // Stores an index, not a pointer, because rebuilt may reallocate as it grows. The size
            // before the push is the index the new record will get.
            const auto [it, inserted] = position.try_emplace(record.member_id, rebuilt.size());
            if (inserted) {
                rebuilt.push_back(std::move(record));
                continue;
            }
            document::MemberEffectiveLengths& kept = rebuilt[it->second];
            // The axes are compared separately, so the lengths about y and z may come from
            // different pieces; the remaining fields stay those of the first record.
            keep_longer(kept.about_y, record.about_y);
            keep_longer(kept.about_z, record.about_z);
        }
        buckling.member_effective_lengths = std::move(rebuilt);
    }

    // Records are relabelled in place and not joined, so a parent may end up with several.
    if (buckling.linearized_hinge_stiffness)
        for (auto& record : *buckling.linearized_hinge_stiffness) record.member_id = parent_id(record.member_id);
}

}  // namespace zelk::preparation
