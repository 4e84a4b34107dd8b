// The design spectrum of the seismic analysis: the design spectral
// acceleration Sd(T) of a response spectrum at a period.
//
// The parametric kinds follow the design spectrum for elastic analysis of
// EN 1998-1 (3.13)-(3.16), with the recommended soil factors and corner
// periods of its Tables 3.2 (Type 1) and 3.3 (Type 2): a behaviour factor
// below 1 counts as 1, TB = 0 is guarded, and the lower bound beta ag applies
// beyond TC only. A tabulated spectrum is interpolated linearly and clamped to
// its end ordinates (no points: 0; points out of order: the first segment
// that brackets the period, else the last ordinate). No unit is converted: the value has the unit of `ag` or
// of the ordinates, periods are in seconds.
#pragma once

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

}  // namespace zelk::dynamics
