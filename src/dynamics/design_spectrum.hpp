// The design spectrum of the seismic analysis: the design spectral
// acceleration Sd(T) of a response spectrum at a period, and the check of a
// tabulated spectrum before it is used.
//
// The parametric kinds follow the design spectrum for elastic analysis of
// EN 1998-1 (3.13)-(3.16), with the recommended soil factors and corner
// periods of its Tables 3.2 (Type 1) and 3.3 (Type 2): a behaviour factor
// below 1 counts as 1, TB = 0 is guarded, and the lower bound beta ag applies
// beyond TC only. A tabulated spectrum is interpolated linearly and clamped to
// its end ordinates. No unit is converted: the value has the unit of `ag` or
// of the ordinates, periods are in seconds.
#pragma once

#include <string_view>

#include "document/analysis.hpp"

namespace zelk::dynamics {

// Soil factor and corner periods of one ground type.
struct SpectrumCorners {
    double s = 0.0;
    double tb = 0.0;
    double tc = 0.0;
    double td = 0.0;
};

// The recommended values for a ground type and spectrum type.
SpectrumCorners eurocode_spectrum_corners(document::GroundType ground, document::SpectrumType type);

// Sd(T); never fails: degenerate input falls to the guards above, a period
// that is not a number to the last branch.
double design_spectrum_value(const document::ResponseSpectrum& spectrum, double period);

// Throws zelk::Error, naming the spectrum by `name` (e.g. "spectrum_x"), when
// a tabulated spectrum has fewer than two points, a period that is not a
// finite number, or a period below the one before it (a repeated period, a
// vertical step, is allowed). The parametric kinds always pass.
void check_response_spectrum(const document::ResponseSpectrum& spectrum, std::string_view name);

}  // namespace zelk::dynamics
