/*
 * Turns the rigid members of a model into trees of parent-to-child offsets, one tree per connected
 * group. A first pass checks the members and records each under both of its end nodes; a second
 * notes which nodes other elements reach. Each group is then collected in full, because its master
 * can only be chosen once all its nodes are known, and walked again from that master to emit the
 * edges. Ordered maps and sorted lists make the result independent of the order of the members in
 * the model.
 */
#include "assembly/rigid_graph.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "assembly/messages.hpp"
#include "core/error.hpp"

namespace zelk::assembly {

namespace {

using document::Node;

// (rigid member id, node id at its other end)
using Adjacency = std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

}  // namespace

RigidGraph build_rigid_groups(const document::Model& model, std::optional<document::RigidStrategy> links_under) {
    const auto in_groups = [&](const document::Member& m) {
        return links_under ? document::is_rigid_link(m, *links_under) : document::member_kind(m).rigid;
    };
    // Holds pointers into `model.nodes`, so the model must stay unchanged during the call. Where
    // two nodes share an id, the later one wins.
    std::unordered_map<std::uint32_t, const Node*> nodes;
    nodes.reserve(model.nodes.size());
    for (const Node& node : model.nodes) nodes[node.id] = &node;

    const auto find_node = [&](std::uint32_t node_id, std::uint32_t member_id) -> const Node& {
        const auto it = nodes.find(node_id);
        if (it == nodes.end())
            throw Error(messages::kRigidMemberNodeMissing, node_id, member_id);
        return *it->second;
    };

    Adjacency adjacency;
    for (const document::Member& member : model.members) {
        if (!in_groups(member)) continue;
        const Node& a = find_node(member.start_node_id, member.id);
        const Node& b = find_node(member.end_node_id, member.id);
        const double dx = b.X - a.X;
        const double dy = b.Y - a.Y;
        const double dz = b.Z - a.Z;
        // Also catches a member whose two ends name the same node.
        if (dx * dx + dy * dy + dz * dz < 1e-24)
            throw Error(messages::kRigidMemberZeroLength, member.id);
        // Entered under both ends, since the walk may cross the member in either direction
        // depending on where the master lies.
        adjacency[member.start_node_id].emplace_back(member.id, member.end_node_id);
        adjacency[member.end_node_id].emplace_back(member.id, member.start_node_id);
    }
    RigidGraph graph;
    if (adjacency.empty()) return graph;
    // Sorting by member id fixes the order in which children are visited, and so the order of the
    // edges.
    for (auto& [node_id, list] : adjacency) std::sort(list.begin(), list.end());

    std::unordered_set<std::uint32_t> attached;
    for (const document::Member& member : model.members) {
        if (in_groups(member)) continue;
        attached.insert(member.start_node_id);
        attached.insert(member.end_node_id);
    }
    for (const document::PlateElement& plate : model.plate_elements)
        attached.insert(plate.node_ids.begin(), plate.node_ids.end());

    // Every adjacency key is an end of a rigid member, so it has a node.
    const auto is_supported = [&](std::uint32_t id) { return nodes.at(id)->nodal_support.has_value(); };
    // Tuples compare entry by entry and false sorts before true, hence the negated tests. A
    // supported node 9 gives (false, .., 9) and beats an attached but unsupported node 2 with
    // (true, false, 2). The id comes last, so two nodes never tie.
    const auto master_rank = [&](std::uint32_t id) {
        // Smaller ranks first: supported, then attached, then the smaller id.
        return std::make_tuple(!is_supported(id), attached.count(id) == 0, id);
    };
    const auto position = [&](std::uint32_t id) {
        const Node& n = *nodes.at(id);
        return std::array<double, 3>{n.X, n.Y, n.Z};
    };

    std::unordered_set<std::uint32_t> visited;
    for (const auto& [key, key_list] : adjacency) {
        // The tree walk below marks every node of its group, so a later key of the same group is
        // skipped here and each group is built once.
        if (visited.count(key) != 0) continue;

        // Every node rigidly connected to the key, breadth first.
        std::vector<std::uint32_t> group{key};
        std::unordered_set<std::uint32_t> in_group{key};
        // The list serves as its own queue and grows during the loop; an index stays valid when
        // push_back reallocates, an iterator would not.
        for (std::size_t i = 0; i < group.size(); ++i)
            for (const auto& [member_id, other] : adjacency.at(group[i]))
                if (in_group.insert(other).second) group.push_back(other);

        const std::uint32_t master = *std::min_element(
            group.begin(), group.end(), [&](std::uint32_t a, std::uint32_t b) { return master_rank(a) < master_rank(b); });
        graph.masters.push_back(master);

        std::vector<std::uint32_t> supported;
        for (const std::uint32_t id : group)
            if (is_supported(id)) supported.push_back(id);
        std::sort(supported.begin(), supported.end());
        graph.supported_nodes.push_back(std::move(supported));

        // Spanning tree from the master. Reaching a node twice means a loop,
        // except for the member that leads straight back to the parent.
        visited.insert(master);
        // Each entry pairs a node with the member that led to it; the master has none, so all its
        // members are followed.
        std::deque<std::pair<std::uint32_t, std::optional<std::uint32_t>>> queue{{master, std::nullopt}};
        while (!queue.empty()) {
            // Copied rather than bound by reference, because pop_front destroys the entry.
            const auto [node_id, reached_by] = queue.front();
            queue.pop_front();
            const auto p = position(node_id);
            for (const auto& [member_id, other] : adjacency.at(node_id)) {
                // Compares member ids, not node ids: a second rigid member between the same two
                // nodes is not skipped and is reported as a cycle.
                if (reached_by && *reached_by == member_id) continue;
                if (!visited.insert(other).second)
                    throw Error(messages::kRigidCycle, other);
                const auto q = position(other);
                // The offset is child minus parent: from (1, 0, 3) to (3, 0, 3) it is (2, 0, 0).
                // The edge is stored before the child is queued, which keeps parents ahead of
                // their children in the list.
                graph.edges.push_back({node_id, other, q[0] - p[0], q[1] - p[1], q[2] - p[2]});
                queue.emplace_back(other, member_id);
            }
        }
    }
    return graph;
}

}  // namespace zelk::assembly
