/*
 * Combines several seismic result sets into one by way of flat arrays of doubles. The first set
 * acts as the layout: flatten_result_set walks it and copies the matching values of each set,
 * combine_flat_values applies a CombinationRule slot by slot across the sets, and
 * combined_result_set walks the same layout again to put the values back into records. The two
 * walks share no index, only their order, so a change to one must be made in the other. Envelopes
 * and the internal force series are rebuilt afterwards from the combined blocks.
 */
#include "dynamics/seismic_combination.hpp"

#include <algorithm>
#include <utility>

#include "core/error.hpp"
#include "core/parallel.hpp"
#include "dynamics/messages.hpp"

namespace zelk::dynamics {

namespace {

// Turns a missing block into an InternalError, since dereferencing an empty optional is undefined
// behaviour. The result refers into the caller's optional and lives no longer than it.
template <class Block>
const Block& block_of(const std::optional<Block>& block) {
    if (!block) throw InternalError(messages::kBlockReadAfterFilter);
    return *block;
}

// Looks up without inserting and reports a missing id by its kind (`what`) and number. The
// reference points into `map`.
template <class Map>
const typename Map::mapped_type& entry_of(const Map& map, std::uint32_t id, const char* what) {
    const auto it = map.find(id);
    if (it == map.end()) throw InternalError(messages::kSetLacksEntry, what, id);
    return it->second;
}

document::NodeForces negated(const document::NodeForces& f) {
    return {-f.fx, -f.fy, -f.fz, -f.mx, -f.my, -f.mz, -f.bw};
}

}  // namespace

document::NodeForces CombinationRule::operator()(std::span<const document::NodeForces> records) const {
    switch (kind_) {
        // rho_ is null for the other two kinds, so it is dereferenced in this case only. Srss
        // leaves the switch and reaches the return below it.
        case Kind::Cqc: return cqc_combine(records, *rho_);
        case Kind::Percent30: return percent30_combine(records);
        case Kind::Srss: break;
    }
    return srss_combine(records);
}

document::NodeDisplacement CombinationRule::operator()(std::span<const document::NodeDisplacement> records) const {
    switch (kind_) {
        case Kind::Cqc: return cqc_combine(records, *rho_);
        case Kind::Percent30: return percent30_combine(records);
        case Kind::Srss: break;
    }
    return srss_combine(records);
}

double CombinationRule::operator()(std::span<const double> values) const {
    switch (kind_) {
        case Kind::Cqc: return cqc_value(values, *rho_);
        case Kind::Percent30: return percent30_value(values);
        case Kind::Srss: break;
    }
    return srss_value(values);
}

namespace {

constexpr std::size_t kComponents = 7;
constexpr std::size_t kValuesPerJob = 4096;

// ValueReader fills the record back by position, so this order must stay the same as the one it
// reads; otherwise components would be swapped without an error.
void push(std::vector<double>& out, const document::NodeForces& f) {
    out.insert(out.end(), {f.fx, f.fy, f.fz, f.mx, f.my, f.mz, f.bw});
}
void push(std::vector<double>& out, const document::NodeDisplacement& d) {
    out.insert(out.end(), {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz, d.warp});
}

// Reads the values of the layout's walk back, seven at a time.
class ValueReader {
public:
    explicit ValueReader(std::span<const double> values) : values_(values) {}
    document::NodeForces forces() {
        const double* v = next();
        return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    }
    document::NodeDisplacement displacement() {
        const double* v = next();
        return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    }

private:
    const double* next() {
        // Checked before the pointer is formed, so a full group of seven is there to read. With 14
        // values, the reads at 0 and 7 pass (7 + 7 is not above 14) and a third at 14 throws.
        if (at_ + kComponents > values_.size()) throw InternalError(messages::kTooFewValues);
        const double* v = values_.data() + at_;
        at_ += kComponents;
        return v;
    }
    std::span<const double> values_;
    std::size_t at_ = 0;
};

}  // namespace

model::KeptBlocks seismic_combination_reads(const model::KeptBlocks& kept) {
    using document::ResultBlock;
    model::KeptBlocks reads;
    if (kept.has(ResultBlock::global_end_forces) || kept.has(ResultBlock::global_envelopes))
        reads.add(ResultBlock::global_end_forces);
    // Both derived blocks need the ends and the stations, so keeping only local_envelopes adds
    // local_end_forces here and section_forces below.
    if (kept.has(ResultBlock::local_end_forces) || kept.has(ResultBlock::local_envelopes) ||
        kept.has(ResultBlock::internal_force_series))
        reads.add(ResultBlock::local_end_forces);
    if (kept.has(ResultBlock::section_forces) || kept.has(ResultBlock::local_envelopes) ||
        kept.has(ResultBlock::internal_force_series))
        reads.add(ResultBlock::section_forces);
    if (kept.has(ResultBlock::local_displacements)) reads.add(ResultBlock::local_displacements);
    return reads;
}

// `layout` decides what is written and `set` supplies the numbers, so the arrays of different sets
// line up slot for slot. Ids that only `set` has are skipped.
std::vector<double> flatten_result_set(const document::Results& set, const document::Results& layout) {
    std::vector<double> out;
    for (const auto& [id, ignored] : layout.displacement_nodes) push(out, entry_of(set.displacement_nodes, id, "node"));
    for (const auto& [id, ignored] : layout.reaction_nodes)
        push(out, entry_of(set.reaction_nodes, id, "reaction node").nodal_forces);
    for (const auto& [id, member] : layout.member_results) {
        const document::MemberResult& m = entry_of(set.member_results, id, "member");
        // The layout's start block stands for the pair, and both ends are then required of `m`. A
        // member with global ends, local ends and three stations takes 7 * (2 + 2 + 3) = 49
        // values.
        if (member.start_node_forces) {
            push(out, block_of(m.start_node_forces));
            push(out, block_of(m.end_node_forces));
        }
        if (member.local_start_forces) {
            push(out, block_of(m.local_start_forces));
            push(out, block_of(m.local_end_forces));
        }
        if (member.local_displacement_start_node) {
            push(out, block_of(m.local_displacement_start_node));
            push(out, block_of(m.local_displacement_end_node));
        }
        // Stations are paired by index, not by x_frac; the size check keeps that index in range.
        if (m.section_forces.size() < member.section_forces.size()) throw InternalError(messages::kMemberLacksStation);
        for (std::size_t i = 0; i < member.section_forces.size(); ++i) push(out, m.section_forces[i].forces);
    }
    return out;
}

std::vector<double> combine_flat_values(std::span<const WeightedValues> sets, const CombinationRule& rule) {
    if (sets.empty()) return {};
    const std::size_t n = sets.front().values->size();
    for (const WeightedValues& s : sets)
        if (s.values->size() != n) throw InternalError(messages::kSetSizes);
    // Every value is combined on its own: blocks of values in parallel, each
    // into its own slots, give the same bits for any number of threads.
    const std::size_t blocks = (n + kValuesPerJob - 1) / kValuesPerJob;
    std::vector<double> out(n);
    (void)parallel::parallel_map(blocks, [&](std::size_t b) {
        std::vector<double> column(sets.size());
        // The last block may be short: 10000 values make 3 blocks, and the third runs from 8192 to
        // min(10000, 12288) = 10000.
        const std::size_t end = std::min(n, (b + 1) * kValuesPerJob);
        for (std::size_t i = b * kValuesPerJob; i < end; ++i) {
            // The factor goes in before the rule: values 3 and 2 with factors 1 and 2 enter as 3
            // and 4, which SRSS combines to 5. `column` belongs to one job, so threads do not
            // share it.
            for (std::size_t k = 0; k < sets.size(); ++k) column[k] = sets[k].factor * (*sets[k].values)[i];
            out[i] = rule(std::span<const double>(column));
        }
        return 0;
    });
    return out;
}

void combined_envelopes(document::MemberResult& m, std::vector<document::NodeForces>& local) {
    // Global envelope from the global blocks, member-axes envelope from
    // the member-axes blocks and the stations: never one over both.
    if (m.start_node_forces) {
        const document::NodeForces global_ends[] = {*m.start_node_forces, *m.end_node_forces};
        m.maximums = max_abs_components(std::span<const document::NodeForces>(global_ends));
        // Combined values are magnitudes, so end values of 5 and 8 for fx give a maximum of 8 and
        // a minimum of -8.
        m.minimums = negated(*m.maximums);
    }
    if (m.local_start_forces) {
        // assign drops what the previous member left in `local` but keeps its capacity, so one
        // vector can serve a whole loop over members.
        local.assign({*m.local_start_forces, *m.local_end_forces});
        for (const document::SectionForce& station : m.section_forces) local.push_back(station.forces);
        m.local_maximums = max_abs_components(std::span<const document::NodeForces>(local));
        m.local_minimums = negated(*m.local_maximums);
    }
}

void combined_envelopes(document::MemberResult& m) {
    std::vector<document::NodeForces> local;
    combined_envelopes(m, local);
}

document::Results combined_result_set(const document::Results& layout, std::span<const double> values,
                                      std::string name) {
    document::Results out;
    out.name = std::move(name);
    out.result_type = document::LoadReference::load_combination(0);
    ValueReader read(values);
    for (const auto& [id, ignored] : layout.displacement_nodes)
        out.displacement_nodes.emplace_hint(out.displacement_nodes.end(), id, read.displacement());
    for (const auto& [id, reaction] : layout.reaction_nodes) {
        // The copy keeps the layout's other reaction fields; only the forces are replaced.
        document::ReactionNodeResult combined = reaction;
        combined.nodal_forces = read.forces();
        out.reaction_nodes.emplace_hint(out.reaction_nodes.end(), id, combined);
    }
    std::vector<document::NodeForces> local;
    for (const auto& [id, member] : layout.member_results) {
        document::MemberResult m;
        // Presence is tested on the layout, as in flatten_result_set, so the reader takes the same
        // groups that were written, start before end.
        if (member.start_node_forces) {
            m.start_node_forces = read.forces();
            m.end_node_forces = read.forces();
        }
        if (member.local_start_forces) {
            m.local_start_forces = read.forces();
            m.local_end_forces = read.forces();
        }
        if (member.local_displacement_start_node) {
            m.local_displacement_start_node = read.displacement();
            m.local_displacement_end_node = read.displacement();
        }
        m.section_forces.reserve(member.section_forces.size());
        for (const document::SectionForce& station : member.section_forces)
            m.section_forces.push_back({station.x_frac, read.forces()});

        // Must follow the reads above: the envelopes and the series are taken from the filled
        // blocks of `m`, stations included.
        combined_envelopes(m, local);
        if (m.local_start_forces)
            m.internal_force_series =
                document::internal_force_series(*m.local_start_forces, m.section_forces, *m.local_end_forces);
        out.member_results.emplace_hint(out.member_results.end(), id, std::move(m));
    }
    out.summary.total_displacements = out.displacement_nodes.size();
    out.summary.total_reaction_forces = out.reaction_nodes.size();
    out.summary.total_member_forces = out.member_results.size();
    out.summary.total_plate_forces = 0;
    return out;
}

document::Results combine_result_sets(std::span<const WeightedSet> sets, const CombinationRule& rule,
                                      std::string name) {
    if (sets.empty()) throw InternalError(messages::kNoResultSets);
    const document::Results& layout = *sets.front().set;
    std::vector<std::vector<double>> flat;
    flat.reserve(sets.size());
    for (const WeightedSet& s : sets) flat.push_back(flatten_result_set(*s.set, layout));
    std::vector<WeightedValues> weighted;
    weighted.reserve(sets.size());
    // WeightedValues keeps a pointer into `flat`, so this loop starts only once `flat` has all its
    // elements and no longer grows.
    for (std::size_t k = 0; k < sets.size(); ++k) weighted.push_back({&flat[k], sets[k].factor});
    return combined_result_set(layout, combine_flat_values(weighted, rule), std::move(name));
}

document::Results combine_seismic_directions(std::span<const document::Results> sets, bool percent30,
                                             std::string name) {
    // Handled here because combine_result_sets throws on an empty list.
    if (sets.empty()) {
        document::Results empty;
        empty.name = std::move(name);
        empty.result_type = document::LoadReference::load_combination(0);
        return empty;
    }
    std::vector<WeightedSet> weighted;
    weighted.reserve(sets.size());
    for (const document::Results& s : sets) weighted.push_back({&s, 1.0});
    return combine_result_sets(weighted, percent30 ? CombinationRule::percent30() : CombinationRule::srss(),
                               std::move(name));
}

}  // namespace zelk::dynamics
