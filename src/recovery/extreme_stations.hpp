// Where a component of a member's station forces can take its extreme.
//
// Along a stretch of a member on which its loads vary linearly, a component
// of the station forces is a polynomial of degree three at most (a moment
// under a linearly varying load), so its extreme lies at an end of the
// stretch or where its derivative vanishes (the zero-shear point of a
// moment). The stretches end at the member's ends and where a load piece
// begins or ends (and at the point actions a caller knows of). A member
// whose own second-order effect bends its moments (the beam-column solution)
// carries sines or exponentials instead of polynomials: it is searched in
// stretches of at most an eighth of it, on which the cubic through four
// values places the zero of the derivative closely.
//
// The unity checks search these places of a stored member
// (checks/member_stations), whose record holds its ends and quarter points
// alone.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "recovery/member_load_integrals.hpp"

namespace zelk::recovery {

// A member whose station forces are no polynomials is searched in stretches
// of at most this fraction of it.
inline constexpr int kCurvedStretches = 8;

// Stretches between break points shorter than this hold no extreme of their
// own: their ends are candidates already.
inline constexpr double kShortestStretch = 1e-12;

// The ends of the stretches: 0, 1, the ends of the load pieces (clamped to
// the member), `extra` (the places of point actions), and with `curved` the
// eighths of the member; ascending, each once.
std::vector<double> stretch_breaks(std::span<const MemberLoadPiece> pieces, bool curved,
                                   std::span<const double> extra = {});

// The zeros in (a, b) of the derivative of the cubic through the values of
// one component at a, a + h, a + 2 h and b (h = (b - a) / 3), ascending,
// appended to `out`: exact, but for round-off, where the component is such a
// cubic.
void fitted_extreme_positions(double a, double b, const std::array<double, 4>& values, std::vector<double>& out);

struct StationValue {
    double x_frac = 0.0;
    double value = 0.0;
};

// One component's value (`value_at(x, past_point)`: at a point action's own
// place, the side before its jump, or with `past_point` the side after it)
// at each inner break of `breaks` (`stretch_breaks`: both sides) and where
// the cubic fitted over each stretch between them peaks, in order of
// position; the member's start and end are left to the caller.
std::vector<StationValue> stretch_extremes(std::span<const double> breaks,
                                           const std::function<double(double, bool)>& value_at);

}  // namespace zelk::recovery
