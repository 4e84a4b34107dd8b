// The per-node blocks of a result set: the displacements of every node the
// structure references and the reactions of every node that carries a
// nodal support.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "document/result_set.hpp"
#include "document/zelk.hpp"

namespace zelk::linear {

// One record per node that a member or a plate element references (whatever
// the member's kind or state), ux .. warping of u, ascending ids. A node only
// a support names has none.
std::map<std::uint32_t, document::NodeDisplacement> collect_node_displacements(const document::ZELK& model,
                                                                               std::span<const double> u);

// One record per node with a `nodal_support` (whether or not a support record
// has that id): the seven entries of R at the node, the node's coordinates
// and the support id; a repeated node id keeps the later node's record with
// the first node's coordinates.
std::map<std::uint32_t, document::ReactionNodeResult> collect_reaction_records(const document::ZELK& model,
                                                                               std::span<const double> reactions);

}  // namespace zelk::linear
