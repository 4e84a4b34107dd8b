// Supports that push but do not pull.
//
// A PositiveOnly support axis admits only a reaction R >= 0 (the node may
// move freely in the positive direction), a NegativeOnly axis the reverse.
// The solves treat such an axis as an ordinary support (held, or a spring
// when it has a stiffness) while it is engaged and as free while it is
// lifted; the lifted axes are the model's `lifted_support_dofs`.
//
// After each solve the check rebuilds u from the stored result set, sums the
// reactions without clamping them, lifts engaged axes whose reaction pulls
// (sign x R < -max(0.5 x axial_slack, 1e-9)) and engages lifted axes whose
// node has moved into the support (-sign x u > 1e-10); a lifted axis is
// judged by its displacement only, an engaged one by its reaction only. The
// engagement loop solves again while the check changes the set.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "document/zelk.hpp"
#include "recovery/result_kind.hpp"

namespace zelk::linear {

using recovery::ResultKind;

inline constexpr unsigned kMaxSupportEngagementIterations = 50;

// Warnings that a result set carries when its engagement did not settle.
inline constexpr std::string_view kEngagementLimitCode = "one_way_support_engagement_not_converged";
inline constexpr std::string_view kEngagementCycleCode = "one_way_support_engagement_cycle";

// The check after one solve; `results` is the set that solve stored (only its
// node displacements and connector DOF values are read). Updates
// `model.lifted_support_dofs` and returns whether it changed. Throws the
// zelk::Error of the reaction assembly unchanged, the set untouched then.
bool update_one_way_supports(document::ZELK& model, const document::Results& results, ResultKind kind,
                             std::uint32_t id, bool second_order);

// Solves and stores one load case or combination and returns a copy of the
// stored result set; the record is stored under the name it carries.
using SolveAndStore = std::function<document::Results(document::ZELK&)>;

// The engagement loop around a solve: empties the lifted supports, the hinge
// end forces and the active set, solves, checks, and while the check changes
// the set removes the stored record, empties the hinge end forces and the
// active set again and solves again. It stops with the last record when a
// set of lifted supports repeats an earlier one or after 50 solves past the
// first; the record then carries a warning (in the model's bundle and in the
// returned copy) that the engagement did not settle. Messages of the solve
// and of the check end the loop unchanged.
document::Results solve_with_support_engagement(document::ZELK& model, ResultKind kind, std::uint32_t id,
                                                bool second_order, const SolveAndStore& solve_and_store);

}  // namespace zelk::linear
