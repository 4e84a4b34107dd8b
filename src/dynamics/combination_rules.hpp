// The rules that reduce the responses of several modes or several directions
// to one value, component by component: SRSS, CQC with the Der Kiureghian
// correlation of equal modal damping, the 100 % + 30 % rule and the absolute
// envelope; and the modal correlation matrix that CQC reads.
//
// Every rule returns a non-negative value: the signs of modal and directional
// responses are not known, so a caller that needs a minimum negates the
// maximum. An empty list gives 0. Sums run in list order, so results repeat
// bit for bit.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "document/result_set.hpp"

namespace zelk::dynamics {

// The n x n correlation of n modes; entry (k, l) at values[k * size + l].
struct CorrelationMatrix {
    std::size_t size = 0;
    std::vector<double> values;

    double operator()(std::size_t k, std::size_t l) const { return values[k * size + l]; }
};

// rho_kl of modes with circular frequencies omega and damping ratio zeta:
// 1 on the diagonal, elsewhere with r = omega_k / omega_l (omega_l floored at
// 1e-12) rho = 8 zeta^2 (1 + r) r^1.5 / ((1 - r^2)^2 + 4 zeta^2 r (1 + r)^2),
// 0 when that denominator vanishes; a zeta whose square overflows takes the
// quotient with both terms divided by zeta^2 (2 sqrt(r) / (1 + r) in the
// limit), never a NaN.
CorrelationMatrix cqc_correlation_matrix(std::span<const double> omegas, double zeta);

// One component over a list of responses. The sums of SRSS and CQC are
// taken again on r / max|r| where their products pass the range of doubles
// while the responses do not: a root within the range is never lost.
// sqrt(sum r^2); NaN when an entry is NaN.
double srss_value(std::span<const double> r);
// sqrt(sum_k sum_l rho_kl r_k r_l), 0 when that sum is not positive (or not a
// number). A matrix smaller than the list is an InternalError.
double cqc_value(std::span<const double> r, const CorrelationMatrix& rho);
// max over j of |r_j| + 0.3 sum_{k != j} |r_k|, from 0, passing over NaN.
double percent30_value(std::span<const double> r);
// max |r_k|, from 0, passing over NaN.
double max_abs_value(std::span<const double> r);

// The same rules over seven-component records, each component on its own.
document::NodeForces srss_combine(std::span<const document::NodeForces> records);
document::NodeDisplacement srss_combine(std::span<const document::NodeDisplacement> records);
document::NodeForces cqc_combine(std::span<const document::NodeForces> records, const CorrelationMatrix& rho);
document::NodeDisplacement cqc_combine(std::span<const document::NodeDisplacement> records,
                                       const CorrelationMatrix& rho);
document::NodeForces percent30_combine(std::span<const document::NodeForces> records);
document::NodeDisplacement percent30_combine(std::span<const document::NodeDisplacement> records);
document::NodeForces max_abs_components(std::span<const document::NodeForces> records);
document::NodeDisplacement max_abs_components(std::span<const document::NodeDisplacement> records);

}  // namespace zelk::dynamics
