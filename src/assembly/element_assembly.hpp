// Element matrices into the global system: one element's matrix through its
// DOF map, and the connector springs of scissor hinges.
#pragma once

#include <vector>

#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_frame.hpp"
#include "kernels/sparse.hpp"

namespace zelk::assembly {

// Appends the element matrix k (global axes) as triplets: for `Direct`, r
// outer and c inner, the four blocks (S_r, S_c), (S_r, E_c), (E_r, S_c),
// (E_r, E_c); for `Transformed`, transform^T k transform over `dofs`. Exact
// zeros are left out; NaN is kept.
void element_matrix_assemble(const elements::ElementDofMap& map, kernels::SparseAssembler& assembler,
                             const elements::Matrix14& k);

// The stiffness of every connector spring as triplets, spring by spring:
// the term-by-term block, (c, c, k), then the (term, c) and (c, term)
// couplings. Exact zeros are included; assemblers may drop them.
std::vector<kernels::Triplet> connector_spring_triplets(const elements::DofLayout& layout);

}  // namespace zelk::assembly
