// Supports that push but do not pull.
//
// A PositiveOnly support axis admits only a reaction R >= 0 (the node may
// move freely in the positive direction), a NegativeOnly axis the reverse.
// The solves treat such an axis as an ordinary support (held, or a spring
// when it has a stiffness) while it is engaged and as free while it is
// lifted; the lifted axes are the `lifted_support_dofs` of the solve state.
//
// After each solve the check takes u as the stored result set records it, sums the
// reactions without clamping them, lifts engaged axes whose reaction pulls
// (sign x R < -max(0.5 x axial_slack, 1e-9)) and engages lifted axes whose
// node has moved into the support (-sign x u > 1e-10); a lifted axis is
// judged by its displacement only, an engaged one by its reaction only. The
// engagement loop solves again while the check changes the set.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "assembly/context.hpp"
#include "model/result_kind.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::linear {

using model::ResultKind;

inline constexpr unsigned kMaxSupportEngagementIterations = 50;

// The check after one solve; `results` is the set that solve stored (only its
// displacement as the set records it is read, at the state's active set and
// hinge end forces). Updates the state's `lifted_support_dofs` and returns
// whether they changed. Throws the zelk::Error of the reaction assembly
// unchanged, the set untouched then.
bool update_one_way_supports(const model::PreparedModel& prepared, model::SolveState& state,
                             const recovery::SolvedSet& results, const document::LoadReference& reference,
                             bool second_order);

// Solves one load case or combination on the state and stores it in the sets
// of the loop; returns the stored set.
using SolveAndStore = std::function<recovery::SolvedSet&(model::SolveState&)>;

// The engagement loop around a solve: empties the lifted supports, the hinge
// end forces and the active set of `state`, solves, checks, and while the
// check changes the set removes the stored set from `sets`, empties the
// hinge end forces and the active set again and solves again. It stops with
// the last set when a set of lifted supports repeats an earlier one or after
// 50 solves past the first; the set then carries a warning that the
// engagement did not settle. Messages of the solve and of the check end the
// loop unchanged.
recovery::SolvedSet& solve_with_support_engagement(const model::PreparedModel& prepared, model::SolveState& state,
                                                   recovery::ResultSets& sets, const document::LoadReference& reference,
                                                   bool second_order, const SolveAndStore& solve_and_store);

}  // namespace zelk::linear
