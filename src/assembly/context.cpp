/*
 * Confirms that the node ids used by members and plate elements exist in the model, by searching a
 * sorted list of those ids, and stops with an error at the first one missing.
 */
#include "assembly/context.hpp"

#include <algorithm>
#include <string>

#include "assembly/messages.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"

namespace zelk::assembly {
namespace {

[[noreturn]] void missing_node(const char* owner, std::uint32_t owner_id, std::uint32_t node_id) {
    throw Error(messages::kMissingNode, owner, owner_id, node_id);
}

}  // namespace

void check_node_references(const document::Model& model) {
    std::vector<std::uint32_t> ids;
    ids.reserve(model.nodes.size());
    for (const document::Node& n : model.nodes) ids.push_back(n.id);
    std::sort(ids.begin(), ids.end());
    // Binary search needs only the sorted order; dropping repeated ids merely shortens the list,
    // so duplicate nodes are not reported here.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    const auto exists = [&](std::uint32_t id) { return std::binary_search(ids.begin(), ids.end(), id); };
    for (const document::Member& m : model.members) {
        if (!exists(m.start_node_id)) missing_node("Member", m.id, m.start_node_id);
        if (!exists(m.end_node_id)) missing_node("Member", m.id, m.end_node_id);
    }
    for (const document::PlateElement& p : model.plate_elements) {
        for (const std::uint32_t id : p.node_ids)
            if (!exists(id)) missing_node("Plate", p.id, id);
    }
}

}  // namespace zelk::assembly
