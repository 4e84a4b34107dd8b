// The start shape of slack cable chains.
//
// A chain of cables drawn straight between two points and longer than their
// distance lies on an equilibrium of its pieces (each sags between its own
// ends, the horizontal pulls of neighbours equal) that is nowhere near the
// hanging shape: Newton needs dozens of directions to leave it, at any load
// step, since the shape of a hanging chain does not depend on its weight.
// The solve may start instead from the chain hung on the inextensible
// catenary of its rest length through its two ends.
//
// A chain: cables in a row whose inner nodes have nothing else attached (no
// other member, no plate) and no held translation; its ends are any other
// nodes. Chains of one piece (the element hangs exactly on its own), chains
// whose rest length is not longer than the distance of their ends, ends on
// a vertical line, members with end offsets and closed loops are left as
// they are.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "elements/member_frame.hpp"
#include "model/prepared_model.hpp"

namespace zelk::nonlinear {

// `u` with the inner nodes of every slack chain moved onto the catenary of
// the chain's rest length through its ends (at their positions in `u`),
// hanging along `down` (a unit vector); rotations as in `u`. None when no
// chain moved.
std::optional<std::vector<double>> hang_slack_cable_chains(const model::PreparedModel& prepared,
                                                           std::span<const double> u,
                                                           std::span<const std::size_t> held,
                                                           const elements::Vec3& down);

// The point at arc length s (0 <= s <= length) of the inextensible catenary
// of `length` from the origin to `span` along the horizontal and `rise` up
// (length > hypot(span, rise), span > 0): {horizontal, up}.
std::pair<double, double> catenary_point(double span, double rise, double length, double s);

}  // namespace zelk::nonlinear
