/*
 * Combines several responses, such as those of the modes of a structure, into one estimate by
 * SRSS, CQC, the 100/30 rule or the largest magnitude. Each rule is a function on a plain list of
 * numbers, and combine_components applies it to the seven components of force or displacement
 * records one at a time. CQC also needs the matrix from cqc_correlation_matrix, built from
 * frequencies in the same order as the records. Results are magnitudes: the signs of the responses
 * are lost.
 */
#include "dynamics/combination_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "dynamics/messages.hpp"

namespace zelk::dynamics {

namespace {

// Stands in for a zero frequency in the divisor of the frequency ratio.
constexpr double kOmegaFloor = 1e-12;
constexpr double kDenominatorFloor = 1e-30;
constexpr double kCorrelationScale = 8.0;
constexpr double kCorrelationPower = 1.5;
constexpr double kSecondaryShare = 0.3;  // the 30 % of the 100/30 rule
constexpr std::size_t kComponents = 7;

using Components = std::array<double, kComponents>;

// The order here must match the field order that from_components fills by position. All seven are
// doubles, so a mismatch would compile and put results in the wrong fields.
Components components(const document::NodeForces& f) { return {f.fx, f.fy, f.fz, f.mx, f.my, f.mz, f.bw}; }
Components components(const document::NodeDisplacement& d) { return {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz, d.warp}; }

// Both records are seven doubles in component order.
template <class Record>
Record from_components(const Components& c) {
    return Record{c[0], c[1], c[2], c[3], c[4], c[5], c[6]};
}

// Applies `rule` (one component over the list) to each of the seven
// components of the records.
template <class Record, class Rule>
Record combine_components(std::span<const Record> records, Rule&& rule) {
    // One buffer is refilled for each component, so a rule must not keep the span it receives.
    // With no records the rules here see an empty list and the result is a record of zeros.
    std::vector<double> column(records.size());
    Components out{};
    for (std::size_t c = 0; c < kComponents; ++c) {
        for (std::size_t k = 0; k < records.size(); ++k) column[k] = components(records[k])[c];
        out[c] = rule(std::span<const double>(column));
    }
    return from_components<Record>(out);
}

}  // namespace

CorrelationMatrix cqc_correlation_matrix(std::span<const double> omegas, double zeta) {
    const std::size_t n = omegas.size();
    CorrelationMatrix rho{n, std::vector<double>(n * n, 0.0)};
    const double zeta2 = zeta * zeta;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // Set directly because without damping r = 1 makes numerator and denominator both 0.
            if (i == j) {
                rho.values[i * n + j] = 1.0;
                continue;
            }
            const double r = omegas[i] / std::max(omegas[j], kOmegaFloor);
            double d = (1.0 - r * r) * (1.0 - r * r) + 4.0 * zeta2 * r * (1.0 + r) * (1.0 + r);
            double numerator = kCorrelationScale * zeta2 * (1.0 + r) * std::pow(r, kCorrelationPower);
            if (!std::isfinite(d) || !std::isfinite(numerator)) {
                // A damping so large that its square overflows: the same
                // quotient with both terms divided by zeta^2.
                d = (1.0 - r * r) * (1.0 - r * r) / zeta2 + 4.0 * r * (1.0 + r) * (1.0 + r);
                numerator = kCorrelationScale * (1.0 + r) * std::pow(r, kCorrelationPower);
            }
            // Reached by two equal frequencies without damping; the pair then counts as
            // uncorrelated.
            rho.values[i * n + j] = std::fabs(d) < kDenominatorFloor ? 0.0 : numerator / d;
        }
    return rho;
}

namespace {

// root(form(r)) of a quadratic form of the responses r: where its products
// pass the range of doubles (the sum infinite, or NaN of terms of both
// signs) while the responses lie within it, the same of r / max|r| times
// max|r| (the same value, other bits: taken only where the plain sum is no
// finite number).
template <class Form, class Root>
double scaled_root(std::span<const double> r, Form&& form, Root&& root) {
    const double s = form(r);
    // Responses that are themselves infinite or NaN cannot be brought into range by scaling, so
    // they keep the plain result.
    if (std::isfinite(s) || !std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); })) return root(s);
    const double largest = max_abs_value(r);
    std::vector<double> scaled(r.begin(), r.end());
    for (double& v : scaled) v /= largest;
    // Works because dividing the responses by m divides the form by m squared and its root by m.
    // For 3e200 and 4e200 the squares overflow; scaled to 0.75 and 1 they sum to 1.5625, the root
    // is 1.25 and the result 5e200.
    return largest * root(form(std::span<const double>(scaled)));
}

}  // namespace

double srss_value(std::span<const double> r) {
    return scaled_root(
        r,
        [](std::span<const double> x) {
            double s = 0.0;
            for (const double v : x) s += v * v;
            return s;
        },
        [](double s) { return std::sqrt(s); });
}

double cqc_value(std::span<const double> r, const CorrelationMatrix& rho) {
    // A matrix larger than the list is accepted and only its leading rows and columns are used; a
    // smaller one would be read out of range.
    if (rho.size < r.size() || rho.values.size() < rho.size * rho.size)
        throw InternalError(messages::kCorrelationSize, rho.size, r.size());
    // Cross terms keep their signs, so opposite responses reduce the result: 1 and -1 with a
    // correlation of 0.47 give the root of 1.06, about 1.03, where SRSS gives 1.41. Cancelling
    // terms can leave a sum just below 0, which the root turns into 0 instead of NaN.
    return scaled_root(
        r,
        [&](std::span<const double> x) {
            double s = 0.0;
            for (std::size_t k = 0; k < x.size(); ++k)
                for (std::size_t l = 0; l < x.size(); ++l) s += rho(k, l) * x[k] * x[l];
            return s;
        },
        [](double s) { return s > 0.0 ? std::sqrt(s) : 0.0; });
}

// Each response in turn counts in full and the others at 30 %, and the largest sum is kept. For
// 10, -5, 2 the sums are 12.1, 8.6 and 6.5, so the result is 12.1.
double percent30_value(std::span<const double> r) {
    double best = 0.0;
    for (std::size_t j = 0; j < r.size(); ++j) {
        double t = 0.0;
        for (std::size_t k = 0; k < r.size(); ++k) t += k == j ? std::fabs(r[k]) : kSecondaryShare * std::fabs(r[k]);
        if (t > best) best = t;
    }
    return best;
}

double max_abs_value(std::span<const double> r) {
    double best = 0.0;
    for (const double v : r)
        if (std::fabs(v) > best) best = std::fabs(v);
    return best;
}

document::NodeForces srss_combine(std::span<const document::NodeForces> records) {
    return combine_components(records, srss_value);
}
document::NodeDisplacement srss_combine(std::span<const document::NodeDisplacement> records) {
    return combine_components(records, srss_value);
}
// The lambda binds the matrix because a rule takes only the list. The size check therefore runs
// again for each component.
document::NodeForces cqc_combine(std::span<const document::NodeForces> records, const CorrelationMatrix& rho) {
    return combine_components(records, [&](std::span<const double> r) { return cqc_value(r, rho); });
}
document::NodeDisplacement cqc_combine(std::span<const document::NodeDisplacement> records,
                                       const CorrelationMatrix& rho) {
    return combine_components(records, [&](std::span<const double> r) { return cqc_value(r, rho); });
}
// The leading response is chosen separately for each component, so the record need not describe
// one simultaneous state.
document::NodeForces percent30_combine(std::span<const document::NodeForces> records) {
    return combine_components(records, percent30_value);
}
document::NodeDisplacement percent30_combine(std::span<const document::NodeDisplacement> records) {
    return combine_components(records, percent30_value);
}
// Here too, each component may come from a different record.
document::NodeForces max_abs_components(std::span<const document::NodeForces> records) {
    return combine_components(records, max_abs_value);
}
document::NodeDisplacement max_abs_components(std::span<const document::NodeDisplacement> records) {
    return combine_components(records, max_abs_value);
}

}  // namespace zelk::dynamics
