#include "recovery/result_filter.hpp"

#include <array>
#include <cstddef>
#include <map>
#include <vector>

#include "document/zelk.hpp"

namespace zelk::recovery {
namespace {

using document::ResultBlock;

constexpr std::size_t kBlockCount = 9;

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

void strip_member(document::MemberResult& m, const std::array<bool, kBlockCount>& keep) {
    auto kept = [&](ResultBlock b) { return keep[static_cast<std::size_t>(b)]; };
    if (!kept(ResultBlock::global_end_forces)) {
        m.start_node_forces.reset();
        m.end_node_forces.reset();
    }
    if (!kept(ResultBlock::global_envelopes)) {
        m.maximums.reset();
        m.minimums.reset();
    }
    if (!kept(ResultBlock::local_end_forces)) {
        m.local_start_forces.reset();
        m.local_end_forces.reset();
    }
    if (!kept(ResultBlock::local_envelopes)) {
        m.local_maximums.reset();
        m.local_minimums.reset();
    }
    if (!kept(ResultBlock::local_displacements)) {
        m.local_displacement_start_node.reset();
        m.local_displacement_end_node.reset();
    }
    if (!kept(ResultBlock::section_forces)) release(m.section_forces);
    if (!kept(ResultBlock::internal_force_series)) release(m.internal_force_series);
    // The deflected shape has its own switch and is never filtered.
}

void strip_set(document::Results& set, const std::array<bool, kBlockCount>& keep) {
    if (!keep[static_cast<std::size_t>(ResultBlock::node_displacements)]) release(set.displacement_nodes);
    if (!keep[static_cast<std::size_t>(ResultBlock::reactions)]) release(set.reaction_nodes);
    for (auto& [id, member] : set.member_results) strip_member(member, keep);
}

}  // namespace

void apply_result_filter(document::ZELK& document) {
    const auto& options = document.analysis.options;
    if (!options.result_filter) return;

    std::array<bool, kBlockCount> keep{};
    if (!options.result_requests)
        for (const ResultBlock b : *options.result_filter) keep[static_cast<std::size_t>(b)] = true;

    if (!document.results) return;
    for (auto& [name, set] : document.results->loadcases) strip_set(set, keep);
    for (auto& [name, set] : document.results->loadcombinations) strip_set(set, keep);
}

}  // namespace zelk::recovery
