// The DOFs that the sparse solver's ordering keeps together.
#pragma once

#include <memory>

#include "elements/dof_layout.hpp"
#include "kernels/sparse.hpp"

namespace zelk::assembly {

// One group per node (its seven DOFs), each connector DOF of a scissor
// hinge in the group of the node it acts at.
std::shared_ptr<const kernels::DofGroups> node_dof_groups(const elements::DofLayout& layout);

}  // namespace zelk::assembly
