// The warning of members that a second-order set bends past their elastic
// critical moment of lateral-torsional buckling: the second-order solves
// leave that buckling to the steel checks, and a member drawn as one does
// not show it.
#pragma once

#include <span>
#include <vector>

#include "model/prepared_model.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::pipeline {

// For each member of the model (model order), the elastic critical moment
// of lateral-torsional buckling of its member as drawn
// (checks::elastic_critical_moment): over the whole length of the pieces it
// was cut or divided into, held against twist and free to warp at its ends
// (k = k_w = 1), under uniform moment (C1 = 1), loads at the shear centre,
// with i_w as the section gives it (0 where it gives none). Infinite for a
// member that does not bend or whose section or material is not found.
std::vector<double> drawn_critical_moments(const model::PreparedModel& prepared);

// Warns (`lateral_torsional_critical_moment_exceeded`) in a second-order
// set with an equilibrium, naming the members as drawn whose largest moment
// about their section's major axis (`SolvedSet::major_moments`) passes
// `critical` (`drawn_critical_moments` of the set's model). Empties
// `major_moments`.
void warn_of_moments_past_critical(std::span<const double> critical, recovery::SolvedSet& set,
                                   const model::PreparedModel& prepared);

}  // namespace zelk::pipeline
