// The member results of one solved state: for every member but the rigid
// ones, the end forces in global axes at the nodes and in member axes, their
// envelopes, the section forces and internal force series of beams, the
// local end displacements and, when the options ask for it, the deflected
// shape with its peak.
//
// The end forces of every kind of member, and which kinds have a record, are
// assembly/member_end_forces.hpp: the member family's end forces, which the
// reactions sum, are the same computation. A disengaged or zero-length axial
// member gets the zero record.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "document/result_set.hpp"
#include "model/kept_blocks.hpp"
#include "model/prepared_model.hpp"
#include "model/result_kind.hpp"
#include "model/set_formulation.hpp"
#include "model/solve_state.hpp"

namespace zelk::recovery {

// Member id -> result, ascending ids.
using MemberResults = std::map<std::uint32_t, document::MemberResult>;

// Every force and displacement block present and zero, the lists empty, no
// peak: the record of a disengaged or zero-length axial member.
document::MemberResult zero_member_result();

// The results of the load case or combination `reference` names at the
// state: its trial displacement (global DOF vector of the model's layout),
// active set, hinge end forces and curve states (no hinge end forces after
// first-order solves) and self-weight factor, solved in `formulation`. Only
// `blocks` are formed (with the deflected shape, when the options ask for it
// and `blocks` keep it); the members keep their records, without the other
// blocks.
//
// No error result: a beam whose section or material is not found is left
// out; missing nodes, a member without a section id where one is required
// and coinciding end points are InternalErrors.
MemberResults recover_member_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                     const document::LoadReference& reference, model::SetFormulation formulation,
                                     const model::KeptBlocks& blocks);

// True when a record formed for `blocks` holds nothing, whatever the state:
// no member block is kept and no deflected shape is formed.
bool records_hold_nothing(const model::PreparedModel& prepared, const model::KeptBlocks& blocks);

// The ids of the members that `recover_member_results` gives a record,
// ascending, each once: every member but the rigid ones and the beams whose
// section or material is not found. What a set keeps of its members when
// their records would hold nothing, without forming one.
std::vector<std::uint32_t> member_record_ids(const model::PreparedModel& prepared);

// The largest magnitude along each member (model order) of its moment about
// its section's major principal axis (the one of the larger second moment)
// at the state, solved in `formulation` under the load case or combination
// `reference`: at its ends, both sides of its point actions, the ends of
// its load pieces and where the moment peaks between them (where the
// member's own second-order effect bends its moments off cubics, in
// stretches of at most an eighth of it; the chord term of the Simplified
// formulation leaves them cubics). 0 for a
// member that does not bend and a beam whose section or material is not
// found.
std::vector<double> largest_major_moments(const model::PreparedModel& prepared, const model::SolveState& state,
                                          const document::LoadReference& reference, model::SetFormulation formulation);

// What a solved set's loads along member elements add to the motion of the
// reported nodes inside them (elements::HostedNode) beyond what their
// elements' ends give them there: written at those nodes' DOFs of `u` (the
// set's displacement over the layout), which results complete
// (elements::complete_tied_nodes). The state, the load case or combination
// and the formulation are the set's.
void hold_hosted_node_motion(const model::PreparedModel& prepared, const model::SolveState& state,
                             const document::LoadReference& reference, model::SetFormulation formulation,
                             std::span<double> u);

// The results of an increment about a solved state (a seismic response): the
// state's trial displacement alone, first order, with no member loads and no
// pretension of one-way members, whatever load case or combination ids the
// document holds. The active set, hinge states and curve states are the
// state's. Only `blocks` are formed, as above.
MemberResults recover_increment_member_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                               const model::KeptBlocks& blocks);

}  // namespace zelk::recovery
