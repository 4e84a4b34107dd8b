// The start shape of slack cable chains.
//
// A chain of cables drawn straight between two points and longer than their
// distance lies on an equilibrium of its pieces (each sags between its own
// ends, the horizontal pulls of neighbours equal) that is nowhere near the
// hanging shape: Newton needs dozens of directions to leave it, at any load
// step, since the shape of a hanging chain does not depend on its weight,
// and a weightless chain drawn straight has no stiffness across it at all
// (a load at its middle node finds no descent there). The solve may start
// instead from the chain hung in the shape its loads give it: where no
// inner node carries a load, on the inextensible catenary of its rest
// length through its two ends (a chain with weight); where inner nodes carry
// loads, on the funicular polygon of those loads (with the chain's weight at
// its nodes), each piece its rest length stretched by its tension, which is
// the equilibrium of a weightless chain itself.
//
// A chain: cables in a row whose inner nodes have nothing else attached (no
// other member, no plate) and no held translation; its ends are any other
// nodes. Chains of one piece (the element hangs exactly on its own), chains
// whose rest length is not longer than the distance of their ends, ends on
// a vertical line (along the loads), members with end offsets and closed
// loops are left as they are.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "elements/member_frame.hpp"
#include "model/prepared_model.hpp"

namespace zelk::nonlinear {

// `u` with the inner nodes of every slack chain moved onto its hanging shape
// (see above) through its ends (at their positions in `u`): `load` the
// applied load and `weight` the cables' weight at their nodes (both over the
// DOF layout; `weight` empty for weightless cables), which hangs along
// `down` (a unit vector); rotations as in `u`. None when no chain moved.
std::optional<std::vector<double>> hang_slack_cable_chains(const model::PreparedModel& prepared,
                                                           std::span<const double> u, std::span<const std::size_t> held,
                                                           const elements::Vec3& down, std::span<const double> load,
                                                           std::span<const double> weight);

// The point at arc length s (0 <= s <= length) of the inextensible catenary
// of `length` from the origin to `span` along the horizontal and `rise` up
// (length > hypot(span, rise), span > 0): {horizontal, up}.
std::pair<double, double> catenary_point(double span, double rise, double length, double s);

// The funicular polygon of a chain of pieces from a to b: `rest` and `ea`
// per piece, `loads` at its inner nodes (one fewer than the pieces), each
// piece stretched by its tension. Its plane holds b - a and the resultant of
// the loads, each load taken along that resultant. The positions of the
// inner nodes; none where the loads have no resultant, a and b lie on a line
// along it, or the chain is not longer than their distance.
std::optional<std::vector<elements::Vec3>> funicular_polygon(const elements::Vec3& a, const elements::Vec3& b,
                                                             std::span<const double> rest, std::span<const double> ea,
                                                             std::span<const elements::Vec3> loads);

// The cables (by id, in model order) whose rest length exceeds the distance
// of their ends as drawn: slack before any load.
std::vector<std::uint32_t> cables_slack_as_drawn(const model::PreparedModel& prepared);

}  // namespace zelk::nonlinear
