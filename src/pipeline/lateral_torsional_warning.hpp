// The warning of members that a second-order set bends past their elastic
// critical moment of lateral-torsional buckling: the second-order solves
// leave that buckling to the steel checks, and a member drawn as one does
// not show it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "model/prepared_model.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::pipeline {

// The elastic critical moment of lateral-torsional buckling of each member
// of the model (model order) over the span it buckles in
// (checks::elastic_critical_moment): held against twist and free to warp at
// the span's ends (k = k_w = 1), under uniform moment (C1 = 1), loads at the
// shear centre, with i_w as the section gives it (0 where it gives none).
//
// A member of a member set whose chain or `ltb_length` gives it a length of
// lateral-torsional buckling (checks::ltb_segment_length) spans that length,
// with the set's members between the same braces against twist. Any other
// member spans its line: the member as drawn (every piece it was cut or
// divided into) and the members drawn on in line with it, of the same
// section with the same principal axes, joined end to end at nodes where
// nothing else holds them sideways or against twist (no third member end,
// no plate, no support holding a translation along the major principal axis
// or the turn about the line). A release at such a joint holds nothing.
struct CriticalMoments {
    // Infinite for a member that does not bend or whose section or material
    // is not found.
    std::vector<double> critical;
    // The span each member lies in, as the index of a member of it (the
    // member's own index for a member that does not bend).
    std::vector<std::size_t> span;
};

CriticalMoments critical_moments(const model::PreparedModel& prepared);

// Warns (`lateral_torsional_critical_moment_exceeded`) in a second-order
// set with an equilibrium, naming the members as drawn of every span in
// which a member's largest moment about its section's major axis
// (`SolvedSet::major_moments`) passes its critical moment, with the largest
// M / Mcr of the span. Empties `major_moments`.
void warn_of_moments_past_critical(const CriticalMoments& critical, recovery::SolvedSet& set,
                                   const model::PreparedModel& prepared);

}  // namespace zelk::pipeline
