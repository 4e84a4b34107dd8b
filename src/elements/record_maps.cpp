#include "elements/record_maps.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace zelk::elements {
namespace {

// Later records replace earlier ones with the same id.
template <class Map, class Record>
void fill_map(Map& map, const std::vector<Record>& records) {
    map.reserve(records.size());
    for (const Record& r : records) map.insert_or_assign(r.id, &r);
}

bool shares_a_node(const document::Member& a, const document::Member& b) {
    return a.start_node_id == b.start_node_id || a.start_node_id == b.end_node_id || a.end_node_id == b.start_node_id ||
           a.end_node_id == b.end_node_id;
}

NonRigidMembersAtNodes index_non_rigid_members(const std::vector<document::Member>& members) {
    NonRigidMembersAtNodes index;
    const bool any_rigid = std::any_of(members.begin(), members.end(), [](const document::Member& m) {
        return m.member_type == document::MemberType::Rigid;
    });
    if (!any_rigid) return index;
    index.members = &members;
    index.member_count = members.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const document::Member& m = members[i];
        if (m.member_type == document::MemberType::Rigid) continue;
        const auto position = static_cast<std::uint32_t>(i);
        index.at_node[m.start_node_id].push_back(position);
        if (m.end_node_id != m.start_node_id) index.at_node[m.end_node_id].push_back(position);
    }
    return index;
}

}  // namespace

std::vector<const document::Member*> non_rigid_neighbours(const document::Model& model,
                                                          const document::Member& member,
                                                          const AssemblyContext& context) {
    std::vector<const document::Member*> found;
    const NonRigidMembersAtNodes& index = context.non_rigid_members;
    if (index.members != &model.members || index.member_count != model.members.size()) {
        for (const document::Member& other : model.members)
            if (other.member_type != document::MemberType::Rigid && shares_a_node(other, member))
                found.push_back(&other);
        return found;
    }
    // The two ascending lists merged, a member at both nodes taken once.
    static const std::vector<std::uint32_t> kNone;
    const auto at = [&](std::uint32_t node) -> const std::vector<std::uint32_t>& {
        const auto it = index.at_node.find(node);
        return it == index.at_node.end() ? kNone : it->second;
    };
    const std::vector<std::uint32_t>& a = at(member.start_node_id);
    const std::vector<std::uint32_t>& b = member.end_node_id == member.start_node_id ? kNone : at(member.end_node_id);
    std::vector<std::uint32_t> positions;
    positions.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(positions));
    found.reserve(positions.size());
    for (const std::uint32_t p : positions) found.push_back(&model.members[p]);
    return found;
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
    context.non_rigid_members = index_non_rigid_members(model.members);
    return context;
}

}  // namespace zelk::elements
