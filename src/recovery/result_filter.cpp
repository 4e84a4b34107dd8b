/*
 * Works out which result blocks the returned document shows, and empties the rest in place. The
 * analysis options are reduced to a set of kept blocks, which is carried through each load-case
 * and combination set down to the single member record. Optional blocks are reset and containers
 * are swapped with empty ones, so a member keeps its map entry even when nothing is left in it.
 */
#include "recovery/result_filter.hpp"

#include <cstddef>
#include <map>
#include <vector>

#include "document/zelk.hpp"

namespace zelk::recovery {
namespace {

using document::ResultBlock;

// Swapping with an empty container gives the storage back now; `clear()`
// would keep a vector's capacity.
template <class T>
void release(std::vector<T>& list) {
    std::vector<T>().swap(list);
}

template <class K, class V>
void release(std::map<K, V>& map) {
    std::map<K, V>().swap(map);
}

void strip_set(document::Results& set, const model::KeptBlocks& kept) {
    if (!kept.has(ResultBlock::node_displacements)) document::release_node_displacements(set);
    if (!kept.has(ResultBlock::reactions)) document::release_reactions(set);
    for (auto& [id, member] : set.member_results) keep_only(member, kept);
    // The set holds end forces outside the member records as well, so the same two flags are
    // applied a second time here.
    document::keep_only_end_forces(set.member_end_forces, kept.has(ResultBlock::global_end_forces),
                                   kept.has(ResultBlock::local_end_forces));
}

}  // namespace

model::KeptBlocks blocks_in_output(const document::AnalysisOptions& options) {
    model::KeptBlocks kept;
    // Requests are looked at first, so a filter beside them has no effect here. An empty request
    // list gives an empty set, not everything.
    if (options.result_requests) {
        // A series cannot be requested: a request for it is passed over.
        for (const document::ResultRequest& request : *options.result_requests) kept.add(request.block);
        return kept.remove(ResultBlock::internal_force_series);
    }
    if (!options.result_filter) return model::KeptBlocks::all();
    for (const ResultBlock b : *options.result_filter) kept.add(b);
    // The filter has no say over the deflected shape: `keep_only` leaves it in place, so it has to
    // count as shown too.
    return kept.add_deflected_shape();
}

void keep_only(document::MemberResult& m, const model::KeptBlocks& kept) {
    if (!kept.has(ResultBlock::global_end_forces)) {
        m.start_node_forces.reset();
        m.end_node_forces.reset();
    }
    if (!kept.has(ResultBlock::global_envelopes)) {
        m.maximums.reset();
        m.minimums.reset();
    }
    if (!kept.has(ResultBlock::local_end_forces)) {
        m.local_start_forces.reset();
        m.local_end_forces.reset();
    }
    if (!kept.has(ResultBlock::local_envelopes)) {
        m.local_maximums.reset();
        m.local_minimums.reset();
    }
    if (!kept.has(ResultBlock::local_displacements)) {
        m.local_displacement_start_node.reset();
        m.local_displacement_end_node.reset();
    }
    if (!kept.has(ResultBlock::section_forces)) release(m.section_forces);
    if (!kept.has(ResultBlock::internal_force_series)) release(m.internal_force_series);
}

void apply_result_filter(document::ZELK& document) {
    const auto& options = document.analysis.options;
    if (!options.result_filter) return;

    model::KeptBlocks kept;
    // An empty filter list differs from an absent one: it leaves `kept` empty, so each block that
    // `strip_set` tests is removed.
    if (!options.result_requests)
        for (const ResultBlock b : *options.result_filter) kept.add(b);

    if (!document.results) return;
    for (auto& [name, set] : document.results->loadcases) strip_set(set, kept);
    for (auto& [name, set] : document.results->loadcombinations) strip_set(set, kept);
}

}  // namespace zelk::recovery
