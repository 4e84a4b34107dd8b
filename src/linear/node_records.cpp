#include "linear/node_records.hpp"

#include <algorithm>
#include <unordered_map>

#include "assembly/support_dofs.hpp"
#include "core/error.hpp"

namespace zelk::linear {

namespace {

std::size_t node_base(std::uint32_t node_id, std::size_t length) {
    const std::size_t b = 7 * (static_cast<std::size_t>(node_id) - 1);
    if (node_id == 0 || b + 7 > length) throw InternalError("Matrix index out of bounds.");
    return b;
}

}  // namespace

std::map<std::uint32_t, document::NodeDisplacement> collect_node_displacements(const model::PreparedModel& prepared,
                                                                               std::span<const double> u) {
    std::map<std::uint32_t, document::NodeDisplacement> out;
    for (const std::uint32_t id : assembly::connected_node_ids(prepared.model())) {
        const std::size_t b = node_base(id, u.size());
        out[id] = {u[b], u[b + 1], u[b + 2], u[b + 3], u[b + 4], u[b + 5], u[b + 6]};
    }
    return out;
}

std::map<std::uint32_t, document::ReactionNodeResult> collect_reaction_records(const model::PreparedModel& prepared,
                                                                               std::span<const double> reactions) {
    const document::Model& model = prepared.model();
    std::unordered_map<std::uint32_t, const document::Node*> first_of_id;
    for (const document::Node& node : model.nodes) first_of_id.emplace(node.id, &node);
    std::map<std::uint32_t, document::ReactionNodeResult> out;
    for (const document::Node& node : model.nodes) {
        if (!node.nodal_support) continue;
        const std::size_t b = node_base(node.id, reactions.size());
        const document::Node* first = first_of_id.at(node.id);
        document::ReactionNodeResult r;
        r.nodal_forces = {reactions[b],     reactions[b + 1], reactions[b + 2], reactions[b + 3],
                          reactions[b + 4], reactions[b + 5], reactions[b + 6]};
        r.location = {first->X, first->Y, first->Z};
        r.support_id = *node.nodal_support;
        out.insert_or_assign(node.id, r);
    }
    return out;
}

model::DofVector recorded_displacement(const model::PreparedModel& prepared, std::span<const double> u,
                                       bool with_warping) {
    model::DofVector v(u.size(), 0.0);
    const int count = with_warping ? 7 : 6;
    for (const std::uint32_t id : assembly::connected_node_ids(prepared.model())) {
        const std::size_t b = node_base(id, u.size());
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
