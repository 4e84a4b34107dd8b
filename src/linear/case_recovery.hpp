// What a first-order solve recovers from its displacement vector u: the
// member results and the reaction vector R over every DOF, from which the
// result set is built.
//
// Without plate elements the reactions are summed node by node from the
// member end forces, springs and applied loads, with rigid groups and
// one-way supports treated axis by axis (one-way reactions clamped to their
// admissible sign). With plate elements they are the out-of-balance force of
// the whole system, R = K_e u - F, with K_e the elastic stiffness of members
// and plates without the support springs: at a held axis that is the
// support reaction, at a free axis zero up to round-off, and at a spring axis
// the spring force -k u, the same value the frame path reports there (K with
// the springs would give the equilibrium residual, about zero, instead).
// The product is formed with the sparse matrix.
#pragma once

#include <cstdint>
#include <span>

#include "assembly/context.hpp"
#include "recovery/member_results.hpp"
#include "recovery/result_kind.hpp"

namespace zelk::linear {

struct CaseRecovery {
    assembly::DofVector reactions;
    recovery::MemberResults member_results;
};

// Recovers the state's trial displacement u under the load vector f. Throws
// the zelk::Error of the stiffness assembly, of the support stiffness
// ("Support {} {} {} Spring stiffness must be positive." and its kin) and of
// the reaction assembly unchanged; reads the model and the state only.
CaseRecovery recover_case_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                  recovery::ResultKind kind, std::uint32_t id, std::span<const double> f);

// The same for an increment about a solved state (a seismic response): no
// member loads, no pretension and no clamping of one-way supports; the
// reactions less the forces `applied` with the increment (empty for none:
// a modal response; the lateral forces of the lateral-force method)
// (`assemble_increment_results`; with plate elements K_e u - applied).
CaseRecovery recover_increment_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                       std::span<const double> applied = {});

}  // namespace zelk::linear
