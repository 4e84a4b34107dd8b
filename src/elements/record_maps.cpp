#include "elements/record_maps.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "elements/member_stiffness.hpp"

namespace zelk::elements {
namespace {

// Later records replace earlier ones with the same id.
template <class Map, class Record>
void fill_map(Map& map, const std::vector<Record>& records) {
    map.reserve(records.size());
    for (const Record& r : records) map.insert_or_assign(r.id, &r);
}

// The root of `node` in a forest of parent links (a node not yet in it
// becomes a root of its own); the path walked then points at the root.
std::uint32_t root_of(std::unordered_map<std::uint32_t, std::uint32_t>& parent, std::uint32_t node) {
    parent.try_emplace(node, node);
    std::uint32_t root = node;
    while (parent.at(root) != root) root = parent.at(root);
    while (node != root) {
        std::uint32_t& up = parent.at(node);
        node = up;
        up = root;
    }
    return root;
}

}  // namespace

RigidReferences index_rigid_references(const document::Model& model, const AssemblyContext& context) {
    RigidReferences index;
    const std::vector<document::Member>& members = model.members;
    const auto rigid = [](const document::Member& m) { return document::member_kind(m).rigid; };
    if (std::none_of(members.begin(), members.end(), rigid)) return index;
    index.members = &members;
    index.member_count = members.size();

    // The rigid groups: the nodes that Rigid members join, one root each.
    std::unordered_map<std::uint32_t, std::uint32_t> parent;
    for (const document::Member& m : members) {
        if (!rigid(m)) continue;
        const std::uint32_t a = root_of(parent, m.start_node_id);
        const std::uint32_t b = root_of(parent, m.end_node_id);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }

    // The stiffnesses of the members meeting each group, and of the model.
    const auto offer = [](RigidReference& r, const document::Member& m, const MemberEndStiffness& k) {
        r.translation = std::max(r.translation, k.translation);
        if (r.stiffest == nullptr || k.rotation > r.rotation || (k.rotation == r.rotation && m.id < r.stiffest->id))
            r.stiffest = &m;
        r.rotation = std::max(r.rotation, k.rotation);
    };
    std::unordered_map<std::uint32_t, RigidReference> of_group;
    RigidReference overall;
    for (const document::Member& m : members) {
        if (rigid(m)) continue;
        const std::optional<MemberEndStiffness> k = member_end_stiffness(context, m);
        if (!k || !(k->rotation > 0.0)) continue;
        offer(overall, m, *k);
        for (const std::uint32_t node : {m.start_node_id, m.end_node_id})
            if (parent.contains(node)) offer(of_group[root_of(parent, node)], m, *k);
    }
    for (const document::Member& m : members) {
        if (!rigid(m)) continue;
        const auto found = of_group.find(root_of(parent, m.start_node_id));
        index.of_member.insert_or_assign(m.id, found != of_group.end() ? found->second : overall);
    }
    return index;
}

RigidReference rigid_reference(const document::Model& model, const document::Member& member,
                               const AssemblyContext& context) {
    const RigidReferences& index = context.rigid_references;
    if (index.members != &model.members || index.member_count != model.members.size()) {
        const RigidReferences fresh = index_rigid_references(model, context);
        const auto it = fresh.of_member.find(member.id);
        return it == fresh.of_member.end() ? RigidReference{} : it->second;
    }
    const auto it = index.of_member.find(member.id);
    return it == index.of_member.end() ? RigidReference{} : it->second;
}

void FreshIds::start() {
    std::sort(taken_.begin(), taken_.end());
    taken_.erase(std::unique(taken_.begin(), taken_.end()), taken_.end());
    candidate_ = taken_.empty() ? 1 : std::max<std::uint64_t>(1, std::uint64_t{taken_.back()} + 1);
}

std::optional<std::uint32_t> FreshIds::next() {
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
    if (!filling_gaps_ && candidate_ > kLargest) {
        // Every id above the model's is given out: the gaps below them, from
        // 1 up (the ids given out so far all lie above the model's largest).
        filling_gaps_ = true;
        candidate_ = 1;
    }
    if (filling_gaps_) {
        for (;;) {
            while (passed_ < taken_.size() && taken_[passed_] < candidate_) ++passed_;
            // Past the model's largest id every id was given out before.
            if (passed_ == taken_.size()) return std::nullopt;
            if (taken_[passed_] != candidate_) break;
            ++candidate_;
        }
    }
    return static_cast<std::uint32_t>(candidate_++);
}

AssemblyContext build_assembly_context(const document::Model& model, std::shared_ptr<const DofLayout> dof_layout) {
    AssemblyContext context;
    fill_map(context.materials, model.materials);
    fill_map(context.sections, model.sections);
    fill_map(context.member_hinges, model.member_hinges);
    fill_map(context.nodal_supports, model.nodal_supports);
    fill_map(context.nodes, model.nodes);
    fill_map(context.members, model.members);
    context.dof_layout = std::move(dof_layout);
    context.rigid_references = index_rigid_references(model, context);
    return context;
}

}  // namespace zelk::elements
