// What a first-order solve recovers from its displacement vector u: the
// member results and the reaction vector R over every DOF, from which the
// result set is built.
//
// The reactions are summed node by node from the member end forces, the
// nodal forces of the plate elements, springs and applied loads, with rigid
// groups and one-way supports treated axis by axis (one-way reactions
// clamped to their admissible sign).
#pragma once

#include <cstdint>
#include <span>

#include "assembly/context.hpp"
#include "model/result_kind.hpp"
#include "recovery/member_results.hpp"
#include "recovery/plate_results.hpp"

namespace zelk::linear {

struct CaseRecovery {
    assembly::DofVector reactions;
    recovery::MemberResults member_results;
    recovery::PlateResults plate_results;
};

// Recovers the state's trial displacement u of the load case or combination
// `reference` names. Throws the zelk::Error of the support stiffness ("Support {} {} {}
// Spring stiffness must be positive." and its kin), of the plate results and
// of the reaction assembly unchanged; reads the model and the state only.
CaseRecovery recover_case_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                  const document::LoadReference& reference);

// The same for an increment about a solved state (a seismic response): no
// member loads, no pretension and no clamping of one-way supports; the
// reactions less the forces `applied` with the increment (empty for none:
// a modal response; the lateral forces of the lateral-force method)
// (`assemble_increment_results`), with `blocks` of the member results.
CaseRecovery recover_increment_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                       const model::KeptBlocks& blocks, std::span<const double> applied = {});

}  // namespace zelk::linear
