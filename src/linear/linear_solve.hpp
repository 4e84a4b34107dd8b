// The first-order static solve of one load case or load combination, with
// the tension-only and compression-only members switched by the active set.
//
// The solve is an iteration: assemble K under the current `ActiveSet`,
// solve, revise the set from the new axial forces, and repeat until the set
// stays and the displacements have settled (|du| / max(|u|, 1) < 1e-6, or
// |du| below the options' `tolerance`). For a load case a member may switch
// both ways inside the loop; for a combination members only switch off
// there. After the loop one pass may engage members again (then one more
// solve), and a closing pass switches off members left slack beyond
// `axial_slack` (then one more solve); neither is followed by another test.
// A model without tension- or compression-only members has nothing to
// switch: its first solve is the answer (a second, on the same K, would give
// the same bits), whatever the start displacement.
// A revision that brings back a set already solved with is a cycle: the
// loop ends there with the message of the iteration limit, which it would
// only have reached by going round.
// The constraint mode (rigid-link transformation or held DOF list) is fixed
// once per solve; K is assembled afresh for every solve.
//
// Failures throw zelk::Error:
//   "Stiffness matrix is singular or near-singular"                  (loop)
//   "Stiffness matrix is singular after reactivation pass."
//   "Stiffness matrix is singular or near-singular in finalization."
//   "Active-set iteration did not converge within {} iterations"
//   the non-finite solution message, and the messages of the assembly,
//   the supports, the load vector, recovery and storing unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "assembly/context.hpp"
#include "linear/active_set.hpp"
#include "linear/case_recovery.hpp"
#include "linear/solve_trace.hpp"
#include "model/result_kind.hpp"
#include "recovery/member_results.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::linear {

using recovery::MemberResults;
using model::ResultKind;
using recovery::ResultSets;
using recovery::SolvedSet;

inline constexpr std::uint32_t kDefaultMaxIterations = 20;

// Where the [SOLVE] timing line goes (level debug).
inline constexpr std::string_view kSolveLogTarget = "zelk_calculations::models::zelk::zelk";

// One combination solved by a parallel job on its own solve state.
struct LinearSolveJob {
    model::DofVector load_vector;
    std::string name;
    document::LoadReference reference = document::LoadReference::load_combination(0);
    // The start of the loop (the superposed load-case displacements) and the
    // set derived from it; both absent when the superposition had none.
    std::optional<model::DofVector> initial_displacement;
    std::optional<ActiveSet> initial_active_set;
};

// From zero displacements and every unilateral member engaged. Leaves the
// final set and displacement in `state` (also when recovery or storing fail
// after it) and stores the result set in `sets`; returns the stored set.
SolvedSet& solve_linear_active_set(const model::PreparedModel& prepared, model::SolveState& state, ResultSets& sets,
                                   std::span<const double> f, std::string name,
                                   const document::LoadReference& reference, const SolveTrace& trace = {});

// The same loop from a given displacement (n entries) and/or a given set
// (every unilateral member engaged when none is given), under the lifted
// supports of `state`; leaves the final set and displacement in `state` and
// hands back what was recovered there, stored nowhere.
CaseRecovery solve_linear_active_set_seeded(const model::PreparedModel& prepared, model::SolveState& state,
                                            std::span<const double> f, const document::LoadReference& reference,
                                            std::optional<model::DofVector> initial_displacement,
                                            std::optional<ActiveSet> initial_active_set, const SolveTrace& trace = {});

// The first-order state of a load vector: the loop of a load case from zero
// displacement and every unilateral member engaged, leaving the displacement
// in `state.trial.displacement` and the set in `state.active_set`; nothing is
// recovered or stored. The reference state of the eigen analyses starts
// from it. With `cables_as_ties` the cables are switched as tension-only
// members too (the diagnosis of a failed second-order solve).
void solve_first_order_state(const model::PreparedModel& prepared, model::SolveState& state,
                             std::span<const double> f, bool cables_as_ties = false, const SolveTrace& trace = {});

// A load combination from its superposed load-case displacements (from the
// load-case sets of `load_cases`; the seed is left out when they cannot be
// formed), on a state of its own; the result set is returned, not stored.
// Throws "LoadCombination {} not found." for an unknown id.
SolvedSet solve_combination_active_set(const model::PreparedModel& prepared, const ResultSets& load_cases,
                                       std::uint32_t combination_id, const SolveTrace& trace = {});

// One parallel job: `solve_linear_active_set` when the job has no initial
// displacement, else the seeded solve from it; stores the result set in
// `sets` and returns it.
SolvedSet& solve_linear_job(const model::PreparedModel& prepared, model::SolveState& state, ResultSets& sets,
                            const LinearSolveJob& job, const SolveTrace& trace = {});

}  // namespace zelk::linear
