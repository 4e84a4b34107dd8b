#include "elements/warping_torsion.hpp"

#include <array>
#include <cmath>

namespace zelk::elements {
namespace {

// Up to this mu the factors come from their power series; above it from the
// exp(-mu) form, whose cancellation there costs less than a digit (two for
// the derivatives of the geometric factors).
constexpr double kSeriesLimit = 2.0;
// Terms of the series: the last one at mu = 2 is below 1e-27 of the first.
constexpr int kSeriesTerms = 16;
// Above this mu, exp(-mu) is below 1e-26 and the geometric factors take
// their closed forms without it, which keep every digit however large mu is.
constexpr double kNoExponentialAbove = 60.0;

// The series in m = mu^2 of the four numerators (in the order of the
// factors) and of the denominator,
//   sinh mu / mu                  = sum m^k / (2k+1)!
//   (cosh mu - 1) / mu^2          = sum m^k / (2k+2)!
//   (mu cosh mu - sinh mu) / mu^3 = sum (2k+2) m^k / (2k+3)!
//   (sinh mu - mu) / mu^3         = sum m^k / (2k+3)!
//   D / mu^4                      = sum (2k+2) m^k / (2k+4)!
// with their derivatives in m; every term is positive.
struct FactorSeries {
    std::array<double, 4> numerator{};
    std::array<double, 4> numerator_slope{};
    double denominator = 0.0;
    double denominator_slope = 0.0;
};

FactorSeries factor_series(double mu) {
    const double m = mu * mu;
    FactorSeries s;
    double power = 1.0;           // m^k
    double lower_power = 0.0;     // k m^(k-1)
    double inverse_factorial = 1.0;  // 1 / (2k)!
    for (int k = 0; k < kSeriesTerms; ++k) {
        const double n = 2.0 * k;
        const double f1 = inverse_factorial / (n + 1.0);
        const double f2 = f1 / (n + 2.0);
        const double f3 = f2 / (n + 3.0);
        const double f4 = f3 / (n + 4.0);
        const std::array<double, 4> coefficients{f1, f2, (n + 2.0) * f3, f3};
        for (std::size_t i = 0; i < 4; ++i) {
            s.numerator[i] += coefficients[i] * power;
            s.numerator_slope[i] += coefficients[i] * lower_power;
        }
        s.denominator += (n + 2.0) * f4 * power;
        s.denominator_slope += (n + 2.0) * f4 * lower_power;
        inverse_factorial = f2;
        lower_power = (k + 1.0) * power;
        power *= m;
    }
    return s;
}

// The hyperbolic terms times 2 exp(-mu), e = exp(-mu): sinh -> 1 - e^2,
// cosh -> 1 + e^2, cosh - 1 -> (1 - e)^2, D -> mu (1 - e^2) - 2 (1 - e)^2,
// D' = mu cosh - sinh -> mu (1 + e^2) - (1 - e^2), a lone mu -> 2 e mu.
struct ScaledHyperbolic {
    double e, sinh, cosh, cosh_less_one, d, d_slope;
};

ScaledHyperbolic scaled_hyperbolic(double mu) {
    ScaledHyperbolic h{};
    h.e = std::exp(-mu);
    h.sinh = -std::expm1(-2.0 * mu);
    h.cosh = 1.0 + h.e * h.e;
    const double one_less_e = -std::expm1(-mu);
    h.cosh_less_one = one_less_e * one_less_e;
    h.d = mu * h.sinh - 2.0 * h.cosh_less_one;
    h.d_slope = mu * h.cosh - h.sinh;
    return h;
}

void put_torsion_block(Matrix14& k, double twist, double coupling, double near, double far) {
    k(3, 3) = k(10, 10) = twist;
    k(3, 10) = k(10, 3) = -twist;
    k(3, 6) = k(6, 3) = k(3, 13) = k(13, 3) = coupling;
    k(6, 10) = k(10, 6) = k(10, 13) = k(13, 10) = -coupling;
    k(6, 6) = k(13, 13) = near;
    k(6, 13) = k(13, 6) = far;
}

// sinh(mu (1 - t)) / sinh(mu) for t in [0, 1], mu > 0, without overflow.
double hyperbolic_share(double mu, double t) {
    return std::exp(-mu * t) * std::expm1(-2.0 * mu * (1.0 - t)) / std::expm1(-2.0 * mu);
}

}  // namespace

TorsionWarpingFactors torsion_warping_factors(double mu) {
    if (!(mu > 0.0)) return {12.0, 6.0, 4.0, 2.0};
    if (mu <= kSeriesLimit) {
        const FactorSeries s = factor_series(mu);
        const double d = s.denominator;
        return {s.numerator[0] / d, s.numerator[1] / d, s.numerator[2] / d, s.numerator[3] / d};
    }
    const ScaledHyperbolic h = scaled_hyperbolic(mu);
    return {mu * mu * mu * h.sinh / h.d, mu * mu * h.cosh_less_one / h.d, mu * h.d_slope / h.d,
            mu * (h.sinh - 2.0 * h.e * mu) / h.d};
}

TorsionWarpingFactors torsion_warping_geometric_factors(double mu) {
    if (!(mu > 0.0)) return {1.2, 0.1, 2.0 / 15.0, -1.0 / 30.0};
    if (mu <= kSeriesLimit) {
        // d(P / Q) / dm.
        const FactorSeries s = factor_series(mu);
        const double q = s.denominator;
        const auto slope = [&](std::size_t i) {
            return (s.numerator_slope[i] * q - s.numerator[i] * s.denominator_slope) / (q * q);
        };
        return {slope(0), slope(1), slope(2), slope(3)};
    }
    if (mu > kNoExponentialAbove) {
        // The derivatives of mu^3 / r, mu^2 / r, mu (mu - 1) / r, mu / r
        // with r = mu - 2, over 2 mu.
        const double r2 = (mu - 2.0) * (mu - 2.0);
        return {mu * (mu - 3.0) / r2, (mu - 4.0) / (2.0 * r2), (mu * mu - 4.0 * mu + 2.0) / (2.0 * mu * r2),
                -1.0 / (mu * r2)};
    }
    // The derivatives in mu of the factors (quotient rule, both sides of each
    // quotient scaled by 2 exp(-mu)), over 2 mu.
    const ScaledHyperbolic h = scaled_hyperbolic(mu);
    const double m2 = mu * mu;
    const double lone = 2.0 * h.e * mu;
    const double d2 = h.d * h.d;
    const double twist = ((3.0 * m2 * h.sinh + m2 * mu * h.cosh) * h.d - m2 * mu * h.sinh * h.d_slope) / d2;
    const double coupling = ((2.0 * mu * h.cosh_less_one + m2 * h.sinh) * h.d - m2 * h.cosh_less_one * h.d_slope) / d2;
    const double near = ((h.d_slope + m2 * h.sinh) * h.d - mu * h.d_slope * h.d_slope) / d2;
    const double far =
        ((h.sinh - lone + mu * h.cosh_less_one) * h.d - mu * (h.sinh - lone) * h.d_slope) / d2;
    const double half = 0.5 / mu;
    return {twist * half, coupling * half, near * half, far * half};
}

double warping_length_ratio(double gj, double ei_w, double length) {
    if (!(gj > 0.0) || !(ei_w > 0.0)) return 0.0;
    const double mu = length * std::sqrt(gj / ei_w);
    return std::isfinite(mu) ? mu : 0.0;
}

std::optional<double> section_warping_ratio(const document::Section& section, const document::Material& material,
                                            double length) {
    const double iw = section.i_w.value_or(0.0);
    if (!(iw > kNoWarpingConstant)) return std::nullopt;
    return warping_length_ratio(material.g_mod * section.j, material.e_mod * iw, length);
}

void put_torsion_warping(Matrix14& k, double gj, double ei_w, double length) {
    const TorsionWarpingFactors f = torsion_warping_factors(warping_length_ratio(gj, ei_w, length));
    const double l2 = length * length;
    put_torsion_block(k, f.twist * ei_w / (l2 * length), f.coupling * ei_w / l2, f.near * ei_w / length,
                      f.far * ei_w / length);
}

void put_torsion_warping_geometric(Matrix14& k, double n_kt, double mu, double length) {
    const TorsionWarpingFactors g = torsion_warping_geometric_factors(mu);
    put_torsion_block(k, n_kt * g.twist / length, n_kt * g.coupling, n_kt * g.near * length, n_kt * g.far * length);
}

double bimoment_between(double start, double end, double mu, double x_frac) {
    if (!(mu > 0.0)) return start + (end - start) * x_frac;
    return start * hyperbolic_share(mu, x_frac) + end * hyperbolic_share(mu, 1.0 - x_frac);
}

}  // namespace zelk::elements
