// Buckling of a member in compression, EN 1993-1-1 6.3.1: flexural buckling
// about both principal axes (6.46 to 6.50) and torsional-flexural buckling
// (6.3.1.4) with the elastic critical forces of an open section whose shear
// centre may lie off the centroid.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "checks/ec3_evaluation.hpp"
#include "checks/report_text.hpp"
#include "core/log.hpp"

namespace zelk::checks {
namespace {

// A torsional-flexural critical force below this share of the smaller
// flexural one gets its own row; equal ones are one mode.
constexpr double kTorsionalBelowFlexural = 0.999999999;
// The root search stays just below the smallest single-mode force, where
// the cubic changes sign.
constexpr double kBelowStart = 0.999999999999;
constexpr int kBisections = 80;
// Shear-centre offsets below this (m) count as none.
constexpr double kNoOffset = 1e-12;

// The imperfection factor of `curve`, or that of curve b with the curve's
// key named in `defaulted`.
double alpha_of(const std::optional<document::BucklingCurve>& curve, const char* key,
                std::vector<const char*>& defaulted) {
    if (const auto alpha = imperfection_factor(curve)) return *alpha;
    if (std::find(defaulted.begin(), defaulted.end(), std::string_view(key)) == defaulted.end())
        defaulted.push_back(key);
    return kCurveB;
}

std::string key_names(const std::vector<const char*>& keys) {
    std::string names = keys.front();
    for (std::size_t i = 1; i < keys.size(); ++i) names += std::string(" and ") + keys[i];
    return names;
}

std::string defaulted_curves_note(const std::vector<const char*>& keys) {
    return "Buckling curve b (\u03b1 = 0.34) assumed for " + key_names(keys) + ": not given in the section's ec3 block.";
}

// The row's mark of the curves it assumed.
std::string assumed_curves(const std::vector<const char*>& keys) {
    if (keys.empty()) return {};
    return "; curve b assumed for " + key_names(keys);
}

// The smallest root of the torsional-flexural cubic (6.3.1.4) below
// `start`, the smallest single-mode critical force.
double torsional_flexural_force(double n_y, double n_z, double n_t, double i0_sq, double y0, double z0,
                                double start) {
    const auto f = [&](double n) {
        return i0_sq * (n_y - n) * (n_z - n) * (n_t - n) - n * n * z0 * z0 * (n_y - n) - n * n * y0 * y0 * (n_z - n);
    };
    // Every single mode braced: no torsional-flexural one either.
    if (!std::isfinite(start)) return start;
    double hi = kBelowStart * start;
    if (f(hi) > 0.0) return start;
    double lo = 0.0;
    for (int k = 0; k < kBisections; ++k) {
        const double mid = (lo + hi) / 2.0;
        if (f(mid) > 0.0) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2.0;
}

}  // namespace

void flexural_buckling_checks(Ec3Evaluation& e) {
    const Ec3Section& s = e.section;
    const double n_ed = e.forces.compression;
    const double n_rk = s.area_n * s.fy;
    const std::optional<document::BucklingCurve> none;
    const auto& curve_y = s.params ? s.params->buckling_curve_y : none;
    const auto& curve_z = s.params ? s.params->buckling_curve_z : none;
    std::vector<const char*> defaulted;

    const FlexuralLengths lengths = flexural_buckling_lengths(e.member_set, e.member, s.angle_deg, e.context);
    if (lengths.principal_note) e.note(*lengths.principal_note);

    e.flexural_made = true;
    e.n_cr_y = elastic_critical(kPiSquared * s.e * s.i_y, lengths.about_y);
    e.n_cr_z = elastic_critical(kPiSquared * s.e * s.i_z, lengths.about_z);
    e.lambda_y = std::sqrt(n_rk / e.n_cr_y);
    e.lambda_z = std::sqrt(n_rk / e.n_cr_z);
    if (e.member.chi) {
        e.chi_y = e.chi_z = *e.member.chi;
        e.note("Flexural \u03c7 overridden by member.chi = " + format_report_number(*e.member.chi) + " (both axes).");
    } else {
        const double alpha_y = alpha_of(curve_y, "buckling_curve_y", defaulted);
        const double alpha_z = alpha_of(curve_z, "buckling_curve_z", defaulted);
        e.chi_y = reduction_factor(e.lambda_y, alpha_y);
        e.chi_z = reduction_factor(e.lambda_z, alpha_z);
    }
    if (lengths.source_note) e.note(*lengths.source_note);

    const double chi = std::isnan(e.chi_y) ? e.chi_z : std::min(e.chi_y, e.chi_z);
    const double n_b_rd = chi * n_rk / e.gamma_m1;
    const std::string& unit = e.force_unit();
    e.rows.push_back(e.ratio_row("Flexural buckling (6.3.1)", "N_Ed / (\u03c7\u00b7A\u00b7fy/\u03b3M1)", n_ed, n_b_rd,
                                 DimensionKind::force,
                                 logging::format("  (\u03c7={}, N_cr,y={} {}, N_cr,z={} {}{})", format_report_number(chi),
                                                 e.force_text(e.n_cr_y), unit, e.force_text(e.n_cr_z), unit,
                                                 assumed_curves(defaulted))));
    e.rows.back().x_frac = e.forces.compression_at;

    if (!(s.j > 0.0)) {
        if (!defaulted.empty()) e.note(defaulted_curves_note(defaulted));
        return;
    }
    // Shear-centre offsets in principal axes.
    const document::Section& record = *s.record;
    const double l = e.context.units.factors.length_factor;
    double y0 = record.y_s.value_or(0.0);
    double z0 = record.z_s.value_or(0.0);
    if (e.member.mirror) y0 = -y0;
    const auto [y0_turned, z0_turned] = principal_roll(s.angle_deg)(y0, z0);
    const double y0p = y0_turned * l;
    const double z0p = z0_turned * l;

    const double l_t = torsional_buckling_length(
        e.member_set, ltb_segment_length(e.member_set, e.member, chain_records(e.context)), e.context);
    if (!s.i_w) e.note("N_cr,T computed without warping stiffness (Iw missing) \u2014 conservative for open sections.");
    const double i_w = s.i_w.value_or(0.0);
    const double i0_sq = (s.i_y + s.i_z) / s.area + y0p * y0p + z0p * z0p;
    e.n_cr_t = (s.g * s.j + elastic_critical(kPiSquared * s.e * i_w, l_t)) / i0_sq;
    const double n_min = std::min(e.n_cr_y, e.n_cr_z);
    const double start = std::min(e.n_cr_t, n_min);
    const bool offset = std::fabs(y0p) >= kNoOffset || std::fabs(z0p) >= kNoOffset;
    e.n_cr_tf = offset && i0_sq > 0.0
                    ? torsional_flexural_force(e.n_cr_y, e.n_cr_z, e.n_cr_t, i0_sq, y0p, z0p, start)
                    : start;
    e.torsional_computed = true;

    if (e.n_cr_tf < kTorsionalBelowFlexural * n_min) {
        // The minor principal axis's curve.
        std::vector<const char*> tf_defaulted;
        const double alpha_tf = s.y_major() ? alpha_of(curve_z, "buckling_curve_z", tf_defaulted)
                                            : alpha_of(curve_y, "buckling_curve_y", tf_defaulted);
        for (const char* key : tf_defaulted)
            if (std::find(defaulted.begin(), defaulted.end(), std::string_view(key)) == defaulted.end())
                defaulted.push_back(key);
        const double lambda_tf = std::sqrt(n_rk / e.n_cr_tf);
        const double chi_tf = reduction_factor(lambda_tf, alpha_tf);
        const double n_b_rd_tf = chi_tf * n_rk / e.gamma_m1;
        e.rows.push_back(e.ratio_row(
            "Torsional-flexural buckling (6.3.1.4)", "N_Ed / (\u03c7_TF\u00b7A\u00b7fy/\u03b3M1)", n_ed, n_b_rd_tf,
            DimensionKind::force,
            logging::format("  (\u03c7TF={}, N_cr,TF={} {}, N_cr,T={} {}{})", format_report_number(chi_tf),
                            e.force_text(e.n_cr_tf), unit, e.force_text(e.n_cr_t), unit,
                            assumed_curves(tf_defaulted))));
        e.rows.back().x_frac = e.forces.compression_at;
    }
    if (!defaulted.empty()) e.note(defaulted_curves_note(defaulted));
}

}  // namespace zelk::checks
