// Member effective (buckling) lengths from the modes of one buckling run: for
// each compressed member and principal bending axis, the first mode in which
// the member takes part and bends about that axis gives
// L_cr = pi sqrt(E I / (alpha_cr |N|)).
#pragma once

#include <span>
#include <vector>

#include "assembly/stiffness.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"
#include "dynamics/buckling_analysis.hpp"

namespace zelk::dynamics {

inline constexpr double kDefaultParticipationThreshold = 0.05;

// One record per member in model order, Rigid and Cable members left out.
// A member takes a mode for an axis when its member set's share of the mode
// is at least `participation_threshold` (a member in no set has a share of
// 0, so it gets lengths only with a threshold of 0), its own geometric
// energy is at least 1e-6 of the mode's, and (Normal members) its bending
// energy about that axis is at least that about the other. Throws the
// release messages of the member's bending matrices.
// `state` is the reference state, whose hinge values release the members'
// bending matrices as they released its geometric stiffness.
std::vector<document::MemberEffectiveLengths> buckling_effective_lengths(
    const model::PreparedModel& prepared, const assembly::MemberGeometricStiffnessList& contributions,
    std::span<const KeptMode> kept, std::span<const document::BucklingMode> modes, const MemberSetMap& member_sets,
    double participation_threshold, const model::SolveState& state);

}  // namespace zelk::dynamics
