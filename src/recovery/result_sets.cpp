/*
 * Keeps solved sets in one map per kind, so a load case and a combination may share a name. Copy
 * counters shorten the search for a free name and hold only while names are added, so removal and
 * handover both clear them. References to a stored set survive later stores, as map nodes do not
 * move.
 */
#include "recovery/result_sets.hpp"

#include <algorithm>
#include <utility>

#include "core/log.hpp"

namespace zelk::recovery {

std::vector<std::uint32_t> reaction_node_ids(const document::Model& model) {
    std::vector<std::uint32_t> ids;
    for (const document::Node& node : model.nodes)
        if (node.nodal_support) ids.push_back(node.id);
    std::sort(ids.begin(), ids.end());
    // `unique` drops adjacent repeats only, hence the sort; a repeated id would lengthen every
    // reaction vector sized from this list.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}


SolvedSet& ResultSets::store(SolvedSet set) {
    SetMap& map = map_of(set.reference.kind());
    const std::string name = set.name;
    std::string final_name = name;
    if (map.contains(final_name)) {
        std::uint64_t& next = next_copy_of(set.reference.kind()).try_emplace(name, 2).first->second;
        // Storing "A" three times gives "A", "A (2)", "A (3)" and leaves the counter at 4; a set
        // itself named "A (2)" is stepped over.
        for (;; ++next) {
            final_name = name + " (" + std::to_string(next) + ")";
            if (!map.contains(final_name)) break;
        }
        ++next;
        logging::warn(kResultsLogTarget,
                      set.reference.kind() == model::ResultKind::LoadCombination
                          ? "Duplicate load combination name '{}', renamed to '{}'"
                          : "Duplicate load case name '{}', renamed to '{}'",
                      name, final_name);
    }
    // Must precede the move of `final_name`, so key and stored name agree.
    set.name = final_name;
    return map.insert_or_assign(std::move(final_name), std::move(set)).first->second;
}

void ResultSets::erase(model::ResultKind kind, std::string_view name) {
    SetMap& map = map_of(kind);
    if (const auto it = map.find(name); it != map.end()) {
        map.erase(it);
        // The freed name may lie below a counter.
        next_copy_of(kind).clear();
    }
}

const SolvedSet* ResultSets::find(model::ResultKind kind, std::string_view name) const {
    const SetMap& map = sets(kind);
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

ResultSets::SetMap ResultSets::take(model::ResultKind kind) {
    next_copy_of(kind).clear();
    return std::exchange(map_of(kind), SetMap{});
}

std::vector<document::SolveFailure> ResultSets::take_failures() { return std::exchange(failures_, {}); }

std::vector<document::LoadCaseSolveFailure> ResultSets::take_load_case_failures() {
    return std::exchange(load_case_failures_, {});
}

}  // namespace zelk::recovery
