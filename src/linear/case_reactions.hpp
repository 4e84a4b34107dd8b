// Support reactions of one solved state, summed node by node from what the
// elements carry into each supported node.
//
// At a supported node the end forces of the member and plate families (the
// forces the node exerts on its elements, global axes; the end forces of the
// result records) less the loads applied at the node are what the
// support must supply. Axis by axis that becomes the reaction: held axes
// report it, free axes 0, spring axes the spring force -k u, one-way axes the
// sum clamped (when asked) to the sign the support can give. Members that do
// not act (a disengaged tension-only or compression-only member, every Rigid
// member) carry nothing; the out-of-balance force of a rigid group, less what
// springs at its other nodes carry, goes to the group's master node with its
// moment about it, so the master reports the group's reaction; what the
// master's own conditions cannot hold (a free axis, the part a spring does
// not carry) goes to the held axes of the group's other supported nodes, the
// least-squares share that balances it, so the group's reactions always
// balance its load. Warping and connector entries stay 0.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "assembly/context.hpp"
#include "assembly/load_vectors.hpp"
#include "model/result_kind.hpp"
#include "model/set_formulation.hpp"
#include "recovery/member_results.hpp"
#include "recovery/plate_results.hpp"

namespace zelk::linear {

struct CaseResults {
    assembly::DofVector reactions;  // over the whole DOF layout
    recovery::MemberResults member_results;
    recovery::PlateResults plate_results;  // the nodal forces of which the reactions sum
};

using assembly::NodalActions;

// The member results (passed through from `recover_member_results` with
// `formulation`, the prepared model's kept blocks; none when the sets keep
// their members as ids, linear::members_as_ids) and the reactions of the
// state's trial displacement u, solved in `formulation`, for the load case
// or combination `reference` names; a combination id that no combination
// has subtracts no loads. Support curves are evaluated at the state's
// supported-node values (0 for a node they lack). Throws the
// zelk::Error of the support stiffness and of the rigid groups unchanged.
// The reactions take the elements' end forces from their families, only of
// the elements at the nodes they read, whatever blocks the records keep.
CaseResults assemble_case_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                  const document::LoadReference& reference, model::SetFormulation formulation,
                                  bool clamp_one_way);

// The reactions alone, as above, of a first-order or (with `second_order`)
// P-Delta state: no record is made.
assembly::DofVector case_reactions(const model::PreparedModel& prepared, const model::SolveState& state,
                                   const document::LoadReference& reference, bool second_order, bool clamp_one_way);

// The results of an increment about a solved state (a seismic response):
// member results without member loads or pretension
// (`recover_increment_member_results`, `blocks` of them, as above), reactions less the forces and
// moments of `applied` (a vector over the DOF layout; empty for none) at the
// supported nodes, one-way supports not clamped, since the increment is a
// signed response and not a state of its own.
CaseResults assemble_increment_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                       const model::KeptBlocks& blocks, std::span<const double> applied = {});

}  // namespace zelk::linear
