#include "preparation/split_merge.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "preparation/validation_detail.hpp"

namespace zelk::preparation {
namespace {

using document::MemberDisplacementSample;
using document::MemberResult;
using document::NodeForces;
using document::SectionForce;

constexpr char kMergeAfterFilter[] = "split-member merge ran after result_filter strip";
constexpr char kBlockAfterFilter[] = "member-result block read after result_filter strip (internal ordering bug)";

// The end forces of one piece as the section forces at that end: the forces
// the member exerts on its end node, with the sign turned.
NodeForces negated(const NodeForces& f) { return {-f.fx, -f.fy, -f.fz, -f.mx, -f.my, -f.mz, -f.bw}; }

const NodeForces& required(const std::optional<NodeForces>& block) {
    if (!block) throw InternalError(kBlockAfterFilter);
    return *block;
}

// Component by component; a NaN loses to a number (fmax and fmin do so).
template <class Pick>
NodeForces combine(const NodeForces& a, const NodeForces& b, Pick pick) {
    return {pick(a.fx, b.fx), pick(a.fy, b.fy), pick(a.fz, b.fz), pick(a.mx, b.mx),
            pick(a.my, b.my), pick(a.mz, b.mz), pick(a.bw, b.bw)};
}

// An envelope the pieces were recovered without stays absent.
void fold_envelope(std::optional<NodeForces>& merged, const std::optional<NodeForces>& piece, bool maximum) {
    if (!merged && !piece) return;
    if (!merged) throw InternalError(kMergeAfterFilter);
    if (!piece) throw InternalError(kBlockAfterFilter);
    merged = maximum ? combine(*merged, *piece, [](double x, double y) { return std::fmax(x, y); })
                     : combine(*merged, *piece, [](double x, double y) { return std::fmin(x, y); });
}

double to_parent(double x, const SplitPiece& piece) {
    return piece.start_frac + x * (piece.end_frac - piece.start_frac);
}

double length(const document::Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Station lists are merged for these blocks; the cuts read the end forces
// in member axes.
bool merges_stations(const model::KeptBlocks& blocks) {
    return blocks.has(document::ResultBlock::section_forces) ||
           blocks.has(document::ResultBlock::internal_force_series);
}

// Where the fraction x of the whole falls: the piece and the fraction of it.
struct PiecePlace {
    std::size_t piece = 0;
    double at = 0.0;
};

PiecePlace place_of(double x, const std::vector<SplitPiece>& pieces) {
    std::size_t k = 0;
    while (k + 1 < pieces.size() && x >= pieces[k].end_frac) ++k;
    const SplitPiece& piece = pieces[k];
    return {k, (x - piece.start_frac) / (piece.end_frac - piece.start_frac)};
}

// Fractions closer than this name one place.
constexpr double kSamePlace = 1e-9;

double blend(double a, double b, double t) { return a + (b - a) * t; }
NodeForces blend(const NodeForces& a, const NodeForces& b, double t) {
    return {blend(a.fx, b.fx, t), blend(a.fy, b.fy, t), blend(a.fz, b.fz, t), blend(a.mx, b.mx, t),
            blend(a.my, b.my, t), blend(a.mz, b.mz, t), blend(a.bw, b.bw, t)};
}
document::Vector3 blend(const document::Vector3& a, const document::Vector3& b, double t) {
    return {blend(a.x, b.x, t), blend(a.y, b.y, t), blend(a.z, b.z, t)};
}

// The value at the fraction `at` of a series sorted by fraction (the
// fractions of equal pieces fall on its entries; between them, linear).
template <class Entry, class Value>
Value value_at(const std::vector<Entry>& series, double at, Value Entry::*value) {
    std::size_t k = 0;
    while (k + 1 < series.size() && series[k + 1].x_frac <= at + kSamePlace) ++k;
    const Entry& a = series[k];
    if (std::fabs(a.x_frac - at) <= kSamePlace || k + 1 == series.size()) return a.*value;
    const Entry& b = series[k + 1];
    return blend(a.*value, b.*value, (at - a.x_frac) / (b.x_frac - a.x_frac));
}


// A place inside a piece stands in the series of the member as one only
// where it raises an extreme of a component by more than this fraction of
// the component's largest magnitude at the member's ends and stations (less
// is round-off, as the envelopes judge the places of one element).
constexpr double kSignificantGain = 1e-9;

// The force components the stations carry (the bimoment is not one).
constexpr std::size_t kStationComponents = 6;

double component(const NodeForces& f, std::size_t k) {
    const double values[kStationComponents] = {f.fx, f.fy, f.fz, f.mx, f.my, f.mz};
    return values[k];
}

// The series of a member divided into pieces, as the member as one has it:
// `skeleton` (its start, its stations and its end) and, of the places inside
// the pieces' series, those that hold an extreme of a component of the member
// in member axes beyond the skeleton's, in order along the member.
std::vector<SectionForce> member_series(std::vector<SectionForce> skeleton, const std::vector<MemberResult>& records,
                                        const std::vector<SplitPiece>& pieces) {
    std::vector<SectionForce> inside;
    for (std::size_t k = 0; k < records.size(); ++k)
        for (const SectionForce& entry : records[k].internal_force_series) {
            const double x = to_parent(entry.x_frac, pieces[k]);
            const bool on_skeleton = std::any_of(skeleton.begin(), skeleton.end(), [&](const SectionForce& s) {
                return std::fabs(s.x_frac - x) <= kSamePlace;
            });
            if (!on_skeleton) inside.push_back({x, entry.forces});
        }
    std::vector<SectionForce> kept;
    for (std::size_t k = 0; k < kStationComponents && !inside.empty(); ++k) {
        const auto by_component = [k](const SectionForce& a, const SectionForce& b) {
            return component(a.forces, k) < component(b.forces, k);
        };
        const auto [low, high] = std::minmax_element(skeleton.begin(), skeleton.end(), by_component);
        const double lowest = component(low->forces, k);
        const double highest = component(high->forces, k);
        const double margin = kSignificantGain * std::max(std::fabs(lowest), std::fabs(highest));
        const auto [least, most] = std::minmax_element(inside.begin(), inside.end(), by_component);
        if (component(most->forces, k) - highest > margin) kept.push_back(*most);
        if (lowest - component(least->forces, k) > margin) kept.push_back(*least);
    }
    skeleton.insert(skeleton.end(), kept.begin(), kept.end());
    std::stable_sort(skeleton.begin(), skeleton.end(),
                     [](const SectionForce& a, const SectionForce& b) { return a.x_frac < b.x_frac; });
    skeleton.erase(std::unique(skeleton.begin(), skeleton.end(),
                               [](const SectionForce& a, const SectionForce& b) { return a.x_frac == b.x_frac; }),
                   skeleton.end());
    return skeleton;
}

// The section forces of one piece from its start to its end.
std::vector<SectionForce> piece_series(const MemberResult& record) {
    std::vector<SectionForce> series;
    series.reserve(record.section_forces.size() + 2);
    series.push_back({0.0, required(record.local_start_forces)});
    series.insert(series.end(), record.section_forces.begin(), record.section_forces.end());
    series.push_back({1.0, negated(required(record.local_end_forces))});
    return series;
}

MemberResult merge_pieces(const std::vector<MemberResult>& records, const std::vector<SplitPiece>& pieces,
                          const model::KeptBlocks& blocks, PieceCuts cuts) {
    const MemberResult& first = records.front();
    const MemberResult& last = records.back();
    MemberResult merged;
    merged.start_node_forces = first.start_node_forces;
    merged.end_node_forces = last.end_node_forces;
    merged.local_start_forces = first.local_start_forces;
    merged.local_end_forces = last.local_end_forces;
    merged.local_displacement_start_node = first.local_displacement_start_node;
    merged.local_displacement_end_node = last.local_displacement_end_node;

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

    if (cuts == PieceCuts::Unloaded && merges_stations(blocks)) {
        // The stations of the member as one, each from the piece it falls in.
        std::vector<std::vector<SectionForce>> series(records.size());
        for (const SectionForce& station : first.section_forces) {
            const PiecePlace place = place_of(station.x_frac, pieces);
            if (series[place.piece].empty()) series[place.piece] = piece_series(records[place.piece]);
            merged.section_forces.push_back(
                {station.x_frac, value_at(series[place.piece], place.at, &SectionForce::forces)});
        }
    }
    // At each cut the internal forces jump by the load applied at its node:
    // the station list shows both sides, the end of the piece before and the
    // start of the piece after.
    for (std::size_t k = 0; k < records.size() && merges_stations(blocks) && cuts == PieceCuts::Loaded; ++k) {
        const SplitPiece& piece = pieces[k];
        if (k > 0) {
            merged.section_forces.push_back({piece.start_frac, negated(required(records[k - 1].local_end_forces))});
            merged.section_forces.push_back({piece.start_frac, required(records[k].local_start_forces)});
        }
        for (const SectionForce& station : records[k].section_forces)
            merged.section_forces.push_back({to_parent(station.x_frac, piece), station.forces});
    }

    // Cut at point loads: the series of the pieces one after the other, each
    // piece's ends the two sides of its cuts, the places of its extremes
    // between its stations. Divided only to be solved more finely: the series
    // of the member as one, its start, stations and end, and the places
    // inside that hold its extremes.
    if (blocks.has(document::ResultBlock::internal_force_series) && cuts == PieceCuts::Unloaded) {
        std::vector<SectionForce> skeleton;
        skeleton.reserve(merged.section_forces.size() + 2);
        skeleton.push_back({0.0, required(first.local_start_forces)});
        skeleton.insert(skeleton.end(), merged.section_forces.begin(), merged.section_forces.end());
        skeleton.push_back({1.0, negated(required(last.local_end_forces))});
        merged.internal_force_series = member_series(std::move(skeleton), records, pieces);
    }
    if (blocks.has(document::ResultBlock::internal_force_series) && cuts == PieceCuts::Loaded) {
        for (std::size_t k = 0; k < records.size(); ++k)
            for (const SectionForce& station : records[k].internal_force_series)
                merged.internal_force_series.push_back({to_parent(station.x_frac, pieces[k]), station.forces});
    }

    // The samples of the member as one, each from the piece it falls in.
    for (std::size_t i = 0; i < first.member_displacements.size() && cuts == PieceCuts::Unloaded; ++i) {
        const double x = first.member_displacements[i].x_frac;
        const PiecePlace place = place_of(x, pieces);
        merged.member_displacements.push_back(
            {x, value_at(records[place.piece].member_displacements, place.at, &MemberDisplacementSample::displacement)});
    }
    // Neighbouring pieces share their cut node: its sample is taken once.
    for (std::size_t k = 0; k < records.size() && cuts == PieceCuts::Loaded; ++k) {
        const auto& samples = records[k].member_displacements;
        const std::size_t skip = merged.member_displacements.empty() ? 0 : 1;
        for (std::size_t i = skip; i < samples.size(); ++i)
            merged.member_displacements.push_back({to_parent(samples[i].x_frac, pieces[k]), samples[i].displacement});
    }

    // The largest deflection over the pieces; on a tie the earlier piece.
    std::optional<MemberDisplacementSample> peak;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const auto& candidate = records[k].member_displacement_peak;
        if (!candidate) continue;
        if (!peak || length(candidate->displacement) > length(peak->displacement))
            peak = MemberDisplacementSample{to_parent(candidate->x_frac, pieces[k]), candidate->displacement};
    }
    merged.member_displacement_peak = peak;
    return merged;
}

// Both seismic methods hold a combined set and one per direction.
template <class MethodResults>
void merge_method(std::optional<MethodResults>& method, const MemberSplitMap& split,
                  const model::KeptBlocks& blocks, PieceCuts cuts) {
    if (!method) return;
    for (auto& direction : method->per_direction)
        merge_split_member_results(direction.combined, split, blocks, cuts);
    merge_split_member_results(method->combined, split, blocks, cuts);
}

}  // namespace

void merge_split_member_results(document::Results& results, const MemberSplitMap& split,
                                const model::KeptBlocks& blocks, PieceCuts cuts) {
    auto& member_results = results.member_results;
    for (const auto& [parent, pieces] : split) {
        bool complete = true;
        for (const SplitPiece& piece : pieces) complete = complete && member_results.contains(piece.member_id);
        if (!complete) continue;

        std::vector<MemberResult> records;
        records.reserve(pieces.size());
        for (const SplitPiece& piece : pieces) {
            auto node = member_results.extract(piece.member_id);
            if (node.empty())
                throw InternalError(detail::format_message(
                    "Missing split member result {} while merging original member {}", piece.member_id, parent));
            records.push_back(std::move(node.mapped()));
        }
        member_results.insert_or_assign(parent, merge_pieces(records, pieces, blocks, cuts));
    }
}

void merge_split_member_results(document::ResultsBundle& bundle, const MemberSplitMap& split,
                                const model::KeptBlocks& blocks, PieceCuts cuts) {
    if (split.empty()) return;
    for (auto& [name, results] : bundle.loadcases) merge_split_member_results(results, split, blocks, cuts);
    for (auto& [name, results] : bundle.loadcombinations) merge_split_member_results(results, split, blocks, cuts);
    if (bundle.seismic) {
        merge_method(bundle.seismic->modal_response_spectrum, split, blocks, cuts);
        merge_method(bundle.seismic->lateral_force, split, blocks, cuts);
    }
}

model::KeptBlocks split_merge_reads(const model::KeptBlocks& kept) {
    model::KeptBlocks reads;
    if (merges_stations(kept)) reads.add(document::ResultBlock::local_end_forces);
    // The series of a divided member runs through its stations as one.
    if (kept.has(document::ResultBlock::internal_force_series)) reads.add(document::ResultBlock::section_forces);
    return reads;
}

void invert_split_member_map(document::BucklingResults& buckling, const MemberSplitMap& split) {
    std::unordered_map<std::uint32_t, std::uint32_t> parent_of;
    for (const auto& [parent, pieces] : split)
        for (const SplitPiece& piece : pieces) parent_of[piece.member_id] = parent;
    if (parent_of.empty()) return;
    const auto parent_id = [&](std::uint32_t id) {
        const auto it = parent_of.find(id);
        return it == parent_of.end() ? id : it->second;
    };

    if (buckling.member_effective_lengths) {
        std::vector<document::MemberEffectiveLengths> rebuilt;
        std::unordered_map<std::uint32_t, std::size_t> position;
        const auto keep_longer = [](std::optional<document::EffectiveLengthValue>& kept,
                                    const std::optional<document::EffectiveLengthValue>& incoming) {
            if (incoming && (!kept || incoming->effective_length > kept->effective_length)) kept = incoming;
        };
        for (document::MemberEffectiveLengths record : *buckling.member_effective_lengths) {
            record.member_id = parent_id(record.member_id);
            const auto [it, inserted] = position.try_emplace(record.member_id, rebuilt.size());
            if (inserted) {
                rebuilt.push_back(std::move(record));
                continue;
            }
            document::MemberEffectiveLengths& kept = rebuilt[it->second];
            keep_longer(kept.about_y, record.about_y);
            keep_longer(kept.about_z, record.about_z);
        }
        buckling.member_effective_lengths = std::move(rebuilt);
    }

    if (buckling.linearized_hinge_stiffness)
        for (auto& record : *buckling.linearized_hinge_stiffness) record.member_id = parent_id(record.member_id);
}

}  // namespace zelk::preparation
