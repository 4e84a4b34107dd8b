/*
 * Evaluates the design spectral acceleration of a response spectrum at one period.
 * design_spectrum_value visits the variant: a parametric kind goes to parametric_value, with its
 * corner values read from the ground-type tables or taken from the spectrum itself, and a point
 * list goes to tabulated_value. Nothing is kept between calls, so the value depends on the
 * arguments alone.
 */
#include "dynamics/design_spectrum.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <variant>

namespace zelk::dynamics {

namespace {

// EN 1998-1 Tables 3.2 and 3.3, ground types A..E.
constexpr std::array<double, 5> kType1S{1.0, 1.2, 1.15, 1.35, 1.4};
constexpr std::array<double, 5> kType1Tb{0.15, 0.15, 0.20, 0.20, 0.15};
constexpr std::array<double, 5> kType1Tc{0.4, 0.5, 0.6, 0.8, 0.5};
constexpr double kType1Td = 2.0;
constexpr std::array<double, 5> kType2S{1.0, 1.35, 1.5, 1.8, 1.6};
constexpr std::array<double, 5> kType2Tb{0.05, 0.05, 0.10, 0.10, 0.05};
constexpr std::array<double, 5> kType2Tc{0.25, 0.25, 0.25, 0.30, 0.25};
constexpr double kType2Td = 1.2;

constexpr double kPlateauFactor = 2.5;     // spectral amplification at 5 % damping
constexpr double kTwoThirds = 2.0 / 3.0;   // the ordinate at T = 0 is (2/3) ag S with q
constexpr double kPeriodFloor = 1e-12;     // guards TB = 0 and zero-width segments

double parametric_value(double ag, const SpectrumCorners& c, double q, double beta, double t) {
    if (t < 0.0) return ag * c.s;
    const double q_used = q > 1.0 ? q : 1.0;
    const double eta = kPlateauFactor / q_used;
    if (t <= c.tb) return ag * c.s * (kTwoThirds + (t / std::max(c.tb, kPeriodFloor)) * (eta - kTwoThirds));
    if (t <= c.tc) return ag * c.s * eta;
    // Falls with 1/T up to TD and with 1/T^2 beyond; the two forms meet at T = TD. With ag = 1, S
    // = 1.2, q = 2, TC = 0.5 and TD = 2, T = 1 gives 0.75 and T = 4 gives 0.094, which beta = 0.2
    // lifts to 0.2.
    const double v = t <= c.td ? ag * c.s * eta * c.tc / t : ag * c.s * eta * c.tc * c.td / (t * t);
    const double floor = beta * ag;
    // A NaN v fails this comparison, so a NaN period gives beta ag.
    return v >= floor ? v : floor;
}

double tabulated_value(const document::CurvePoints& points, double t) {
    if (points.empty()) return 0.0;
    if (t <= points.front()[0]) return points.front()[1];
    if (t >= points.back()[0]) return points.back()[1];
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto& [x0, y0] = points[i - 1];
        const auto& [x1, y1] = points[i];
        // Both ends count as inside, so at a repeated inner abscissa the earlier segment answers,
        // with the first ordinate of the step.
        if (x0 <= t && t <= x1) return y0 + (y1 - y0) * (t - x0) / std::max(x1 - x0, kPeriodFloor);
    }
    return points.back()[1];
}

}  // namespace

SpectrumCorners eurocode_spectrum_corners(document::GroundType ground, document::SpectrumType type) {
    // The enumerator is the table index, so GroundType has to run from A = 0 to E = 4.
    const auto g = static_cast<std::size_t>(ground);
    if (type == document::SpectrumType::Type1) return {kType1S[g], kType1Tb[g], kType1Tc[g], kType1Td};
    return {kType2S[g], kType2Tb[g], kType2Tc[g], kType2Td};
}

double design_spectrum_value(const document::ResponseSpectrum& spectrum, double period) {
    return std::visit(
        [period](const auto& s) -> double {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, document::ResponseSpectrum::EurocodeParametric>) {
                return parametric_value(s.ag, eurocode_spectrum_corners(s.ground_type, s.spectrum_type), s.q, s.beta,
                                        period);
            } else if constexpr (std::is_same_v<S, document::ResponseSpectrum::DirectParameters>) {
                return parametric_value(s.ag, {s.s, s.tb, s.tc, s.td}, s.q, s.beta, period);
            } else {
                return tabulated_value(s.points, period);
            }
        },
        spectrum.value);
}

}  // namespace zelk::dynamics
