/*
 * Gives each global DOF the number of a node's place in the layout, so DOFs of one node share a
 * group.
 */
#include "assembly/dof_groups.hpp"

#include <cstddef>
#include <cstdint>

namespace zelk::assembly {

std::shared_ptr<const kernels::DofGroups> node_dof_groups(const elements::DofLayout& layout) {
    auto groups = std::make_shared<kernels::DofGroups>(static_cast<std::size_t>(layout.total_dof_count()));
    // Integer division forms the groups: with seven DOFs per node, DOF 15 falls in group 2.
    for (std::uint64_t d = 0; d < layout.node_dof_count; ++d)
        (*groups)[static_cast<std::size_t>(d)] = static_cast<std::uint32_t>(d / elements::kDofsPerNode);
    for (const elements::ConnectorDof& c : layout.connector_dofs)
        if (c.dof < groups->size())
            (*groups)[static_cast<std::size_t>(c.dof)] = static_cast<std::uint32_t>(layout.nodes.place(c.node_id));
    return groups;
}

}  // namespace zelk::assembly
