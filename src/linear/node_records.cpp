#include "linear/node_records.hpp"

#include <algorithm>
#include <unordered_map>

#include "assembly/support_dofs.hpp"
#include "core/error.hpp"

namespace zelk::linear {

namespace {

std::size_t node_base(const elements::DofLayout& dofs, std::uint32_t node_id, std::size_t length) {
    const std::size_t b = dofs.node_base(node_id);
    if (b + 7 > length) throw InternalError("Matrix index out of bounds.");
    return b;
}

}  // namespace

std::shared_ptr<const document::NodeBlockLayout> node_block_layout(const model::PreparedModel& prepared) {
    const document::Model& model = prepared.model();
    auto layout = std::make_shared<document::NodeBlockLayout>();
    // Ascending and once each, as the records' map has them.
    std::vector<std::uint32_t> ids = assembly::connected_node_ids(model);
    std::erase_if(ids, [&](std::uint32_t id) { return prepared.internal_node(id); });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    layout->displacement_ids = std::move(ids);
    std::unordered_map<std::uint32_t, const document::Node*> first_of_id;
    for (const document::Node& node : model.nodes) first_of_id.emplace(node.id, &node);
    std::map<std::uint32_t, document::NodeBlockLayout::Reaction> reactions;
    for (const document::Node& node : model.nodes) {
        if (!node.nodal_support) continue;
        const document::Node* first = first_of_id.at(node.id);
        reactions.insert_or_assign(node.id, document::NodeBlockLayout::Reaction{
                                                node.id, *node.nodal_support, {first->X, first->Y, first->Z}});
    }
    layout->reactions.reserve(reactions.size());
    for (const auto& [id, reaction] : reactions) layout->reactions.push_back(reaction);
    return layout;
}

std::vector<double> gather_node_values(const elements::DofLayout& dofs, std::span<const std::uint32_t> ids,
                                       std::span<const double> v) {
    std::vector<double> out(document::kNodeArrayStride * ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::size_t b = node_base(dofs, ids[k], v.size());
        std::copy(v.begin() + static_cast<std::ptrdiff_t>(b),
                  v.begin() + static_cast<std::ptrdiff_t>(b + document::kNodeArrayStride),
                  out.begin() + static_cast<std::ptrdiff_t>(document::kNodeArrayStride * k));
    }
    return out;
}

namespace {

std::vector<double> gather_reactions(const elements::DofLayout& dofs, const document::NodeBlockLayout& layout,
                                     std::span<const double> reactions) {
    std::vector<std::uint32_t> ids;
    ids.reserve(layout.reactions.size());
    for (const document::NodeBlockLayout::Reaction& r : layout.reactions) ids.push_back(r.node_id);
    return gather_node_values(dofs, ids, reactions);
}

}  // namespace

document::NodeArrays node_arrays(const elements::DofLayout& dofs, std::shared_ptr<const document::NodeBlockLayout> layout,
                                 std::span<const double> u, std::span<const double> reactions) {
    document::NodeArrays a;
    a.displacements = gather_node_values(dofs, layout->displacement_ids, u);
    a.reactions = gather_reactions(dofs, *layout, reactions);
    a.layout = std::move(layout);
    return a;
}

model::DofVector recorded_displacement(const model::PreparedModel& prepared, std::span<const double> u,
                                       bool with_warping) {
    model::DofVector v(u.size(), 0.0);
    const int count = with_warping ? 7 : 6;
    for (const std::uint32_t id : assembly::connected_node_ids(prepared.model())) {
        const std::size_t b = node_base(prepared.dof_layout(), id, u.size());
        std::copy(u.begin() + static_cast<std::ptrdiff_t>(b), u.begin() + static_cast<std::ptrdiff_t>(b) + count,
                  v.begin() + static_cast<std::ptrdiff_t>(b));
    }
    const std::size_t node_dofs = static_cast<std::size_t>(prepared.dof_layout().node_dof_count);
    if (u.size() > node_dofs)
        std::copy(u.begin() + static_cast<std::ptrdiff_t>(node_dofs), u.end(),
                  v.begin() + static_cast<std::ptrdiff_t>(node_dofs));
    return v;
}

}  // namespace zelk::linear
