#include "recovery/extreme_stations.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace zelk::recovery {
namespace {

// The zeros in (0, 3) of A s^2 + B s + C, ascending. Each is taken from the
// form that subtracts no nearly equal numbers: where the component is a
// parabola (a moment under a uniform load) the fit leaves A at round-off
// size, and (-B + sqrt(D)) / 2A would lose every digit of the one zero that
// matters, putting the largest moment beside its place.
void roots_in_stretch(double a, double b, double c, double origin, double h, std::vector<double>& out) {
    double roots[2];
    int count = 0;
    const auto keep = [&](double s) {
        if (std::isfinite(s) && s > 0.0 && s < 3.0) roots[count++] = s;
    };
    if (a == 0.0) {
        if (b != 0.0) keep(-c / b);
    } else {
        const double discriminant = b * b - 4.0 * a * c;
        if (!(discriminant >= 0.0)) return;
        const double q = -0.5 * (b + std::copysign(std::sqrt(discriminant), b));
        if (q == 0.0) return;  // B = C = 0: the double zero at s = 0
        keep(q / a);
        keep(c / q);
    }
    if (count == 2 && roots[1] < roots[0]) std::swap(roots[0], roots[1]);
    for (int i = 0; i < count; ++i) out.push_back(origin + roots[i] * h);
}

}  // namespace

std::vector<double> stretch_breaks(std::span<const MemberLoadPiece> pieces, bool curved,
                                   std::span<const double> extra) {
    std::vector<double> breaks{0.0, 1.0};
    breaks.reserve(2 + 2 * pieces.size() + extra.size() + (curved ? kCurvedStretches : 0));
    if (curved)
        for (int k = 1; k < kCurvedStretches; ++k) breaks.push_back(static_cast<double>(k) / kCurvedStretches);
    for (const MemberLoadPiece& p : pieces) {
        breaks.push_back(std::clamp(p.start_frac, 0.0, 1.0));
        breaks.push_back(std::clamp(p.end_frac, 0.0, 1.0));
    }
    breaks.insert(breaks.end(), extra.begin(), extra.end());
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    return breaks;
}

void fitted_extreme_positions(double a, double b, const std::array<double, 4>& f, std::vector<double>& out) {
    // The cubic through the four values, in s = 3 (x - a) / (b - a): its
    // derivative is A s^2 + B s + C.
    const double h = (b - a) / 3.0;
    const double d1 = f[1] - f[0];
    const double d2 = f[2] - 2.0 * f[1] + f[0];
    const double d3 = f[3] - 3.0 * f[2] + 3.0 * f[1] - f[0];
    roots_in_stretch(d3 / 2.0, d2 - d3, d1 - d2 / 2.0 + d3 / 3.0, a, h, out);
}

std::vector<StationValue> stretch_extremes(std::span<const double> breaks,
                                           const std::function<double(double, bool)>& value_at) {
    std::vector<StationValue> out;
    std::vector<double> zeros;
    // The value before the previous stretch's end, which its fit took: the
    // value before this stretch's start.
    std::optional<double> before;
    for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
        const double a = breaks[k];
        const double b = breaks[k + 1];
        const double after = value_at(a, true);
        if (a > 0.0) {
            out.push_back({a, before ? *before : value_at(a, false)});
            out.push_back({a, after});
        }
        before.reset();
        if (b - a < kShortestStretch) continue;
        const double h = (b - a) / 3.0;
        zeros.clear();
        const std::array<double, 4> values{after, value_at(a + h, false), value_at(a + 2.0 * h, false),
                                           value_at(b, false)};
        fitted_extreme_positions(a, b, values, zeros);
        before = values[3];
        for (const double x : zeros) out.push_back({x, value_at(x, false)});
    }
    return out;
}

}  // namespace zelk::recovery
