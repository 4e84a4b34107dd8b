// The per-node blocks of a result set: the displacements of every node the
// structure references and the reactions of every node that carries a
// nodal support; and the displacement vector as such a record gives it back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "assembly/context.hpp"
#include "document/result_set.hpp"
#include "document/results.hpp"

namespace zelk::linear {

// Where the two node blocks of this model's result sets lie: the nodes with
// a displacement record, every node that a member or a plate element
// references (whatever the member's kind or state; a node only a support
// names has none), ascending; and the reaction records, one per node with a
// `nodal_support` (whether or not a support record has that id), ascending,
// with the support id and the node's coordinates (a repeated node id keeps
// the later node's record with the first node's coordinates).
std::shared_ptr<const document::NodeBlockLayout> node_block_layout(const model::PreparedModel& prepared);

// The seven entries of `v` (over the DOF layout `dofs`) of each node in
// `ids`, in that order.
std::vector<double> gather_node_values(const elements::DofLayout& dofs, std::span<const std::uint32_t> ids,
                                       std::span<const double> v);

// The two blocks of u (over the DOF layout `dofs`) and of R (as a set keeps
// it, at the nodes with a reaction record: recovery::reaction_node_ids) as flat
// arrays over `layout`, in SI.
document::NodeArrays node_arrays(const elements::DofLayout& dofs, std::shared_ptr<const document::NodeBlockLayout> layout,
                                 std::span<const double> u, std::span<const double> reactions);

// The displacement vector that the records of `u` give back: ux .. rz (and
// warping when `with_warping`) of every node with a displacement record,
// then the connector DOFs; every other entry 0.
model::DofVector recorded_displacement(const model::PreparedModel& prepared, std::span<const double> u,
                                       bool with_warping);

// Leaves the nodes `ids` (ascending) out of every node block of `bundle`:
// the displacements and reactions of its load cases, combinations and
// seismic sets, as records or flat arrays (the sets sharing one layout keep
// sharing one), and the mode shapes of its modal and buckling results; each
// set's `total_displacements` loses the entries it loses. The nodes the
// analysis puts inside the members it divides are not reported: the results
// name the nodes of the document, those where its point loads cut members
// and those of its plate mesh.
void drop_node_results(document::ResultsBundle& bundle, std::span<const std::uint32_t> ids);
// The same for the result sets of the seismic results alone.
void drop_node_results(document::SeismicResults& seismic, std::span<const std::uint32_t> ids);

}  // namespace zelk::linear
