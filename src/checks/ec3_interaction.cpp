// Members in compression and bending, EN 1993-1-1 6.3.3, equations 6.61 and
// 6.62, with the interaction factors of Annex A (method 1) or Annex B
// (method 2), and the shape of the moment diagram about each principal axis
// that their equivalent uniform moment factors depend on. With the buckling
// checks switched off, the linear sum of the cross-section and
// lateral-torsional ratios stands in their place.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "checks/ec3_evaluation.hpp"
#include "checks/report_text.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"

namespace zelk::checks {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Floors that keep a denominator of the factors away from zero.
constexpr double kTiny = 1e-9;
constexpr double kTinyCm = 1e-6;
// A diagram within this share of its largest moment of the straight line
// through its ends is linear.
constexpr double kStraight = 0.02;
// Of a curved diagram, u / t at least this is a distributed load (a
// parabola gives 1.5), below it a point load (1.0 at midspan).
constexpr double kParabolic = 1.25;
constexpr double kNoBulge = 1e-12;
// Table A.1: the plastic-to-elastic modulus ratio used is at most 1.5.
constexpr double kMaxW = 1.5;
// Slenderness limit of the lateral-torsional branch of Table A.1 and of
// Table B.2.
constexpr double kLambda0Limit = 0.2;
// Table B.3: the least equivalent uniform moment factor.
constexpr double kCmMin = 0.4;

enum class Shape : std::uint8_t { None, Linear, Parabolic, Concentrated };

// The moment diagram about one axis: its shape, the end-moment ratio psi,
// the end moment of larger magnitude M_h and, of a curved diagram, the span
// moment M_s at midspan, where Table B.3 draws it (signed alike).
struct MomentShape {
    Shape shape = Shape::None;
    double psi = 1.0;
    double m_h = 0.0;
    double m_s = 0.0;
};

MomentShape moment_diagram_shape(const MomentLine& diagram) {
    const std::vector<std::pair<double, double>>& pts = diagram.points;
    const auto m_at = [&](std::size_t i) { return pts[i].second; };
    double m_max = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) m_max = std::max(m_max, std::fabs(m_at(i)));
    MomentShape out;
    if (!(m_max > 0.0)) return out;

    const double m0 = m_at(0);
    const double m1 = m_at(pts.size() - 1);
    const bool start_larger = std::fabs(m0) >= std::fabs(m1);
    out.m_h = start_larger ? m0 : m1;
    const double m_small = start_larger ? m1 : m0;
    out.psi = out.m_h == 0.0 ? 1.0 : std::clamp(m_small / out.m_h, -1.0, 1.0);

    const auto dev = [&](std::size_t i) { return m_at(i) - (m0 + (m1 - m0) * pts[i].first); };
    double worst = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) worst = std::max(worst, std::fabs(dev(i)));
    if (worst <= kStraight * m_max) {
        out.shape = Shape::Linear;
        return out;
    }
    // The quarter points and midspan evaluated exactly, wherever the
    // stations lie.
    const auto dev_at = [&](double x) { return diagram.at(x) - (m0 + (m1 - m0) * x); };
    out.m_s = diagram.at(0.5);
    const double t = dev_at(0.5);
    const double u = dev_at(0.25) + dev_at(0.75);
    out.shape = std::fabs(t) >= kNoBulge && u / t >= kParabolic ? Shape::Parabolic : Shape::Concentrated;
    return out;
}

// The member's own diagram about one principal axis.
MomentShape moment_diagram_shape(const MemberForcePoints& diagram, std::size_t component) {
    MomentLine line;
    line.points.reserve(diagram.points.size());
    for (const ForcePoint& p : diagram.points) line.points.emplace_back(p.x_frac, p.f[component]);
    line.at = [&diagram, component](double x) { return diagram.at(x)[component]; };
    return moment_diagram_shape(line);
}

// Table B.3: linear diagrams by psi; diagrams under a distributed or a point
// load by alpha_s = M_s / M_h when the end moment is the larger, else by
// alpha_h = M_h / M_s.
double table_b3_cm(const MomentShape& d) {
    const bool uniform = d.shape == Shape::Parabolic;
    switch (d.shape) {
        case Shape::None:
            return 1.0;
        case Shape::Linear:
            return std::max(0.6 + 0.4 * d.psi, kCmMin);
        case Shape::Parabolic:
        case Shape::Concentrated:
            break;
    }
    const double psi = d.psi;
    if (std::fabs(d.m_h) >= std::fabs(d.m_s)) {
        const double alpha_s = d.m_s / d.m_h;
        double cm = 0.0;
        if (alpha_s >= 0.0) {
            cm = 0.2 + 0.8 * alpha_s;
        } else if (psi >= 0.0) {
            cm = uniform ? 0.1 - 0.8 * alpha_s : -0.8 * alpha_s;
        } else {
            cm = uniform ? 0.1 * (1.0 - psi) - 0.8 * alpha_s : 0.2 * (-psi) - 0.8 * alpha_s;
        }
        return std::max(cm, kCmMin);
    }
    const double alpha_h = d.m_h / d.m_s;
    const double factor = alpha_h < 0.0 && psi < 0.0 ? alpha_h * (1.0 + 2.0 * psi) : alpha_h;
    return uniform ? 0.95 + 0.05 * factor : 0.90 + 0.10 * factor;
}

// Table A.2: C_mi,0 with r = N_Ed / N_cr,i.
double annex_a_cm0(const MomentShape& d, double r) {
    r = std::clamp(r, 0.0, 1.0);
    switch (d.shape) {
        case Shape::None:
            return 1.0;
        case Shape::Linear:
            return 0.79 + 0.21 * d.psi + 0.36 * (d.psi - 0.33) * r;
        case Shape::Parabolic:
            return 1.0 + 0.03 * r;
        case Shape::Concentrated:
            break;
    }
    return 1.0 - 0.18 * r;
}

// The values 6.61 and 6.62 need, with the index y for the major and z for
// the minor principal axis.
struct Interaction {
    double n = 0.0;        // N_Ed, compression
    double m_y = 0.0;      // |M_maj|
    double m_z = 0.0;      // |M_min|
    double chi_y = 1.0;
    double chi_z = 1.0;
    double lambda_y = 0.0;
    double lambda_z = 0.0;
    double n_cr_y = 0.0;
    double n_cr_z = 0.0;
    double n_y = 0.0;      // N / N_b,y
    double n_z = 0.0;
    MomentShape shape_y;
    MomentShape shape_z;
};

struct Factors {
    double k_yy = 0.0;
    double k_yz = 0.0;
    double k_zy = 0.0;
    double k_zz = 0.0;
};

// Annex B, Tables B.1 and B.2.
Factors annex_b_factors(Ec3Evaluation& e, const Interaction& in) {
    const document::Ec3SteelSpec& spec = e.spec;
    const Ec3Section& s = e.section;
    const double cmy = spec.cmy.value_or(table_b3_cm(in.shape_y));
    const double cmz = spec.cmz.value_or(table_b3_cm(in.shape_z));
    // C_mLT belongs to the diagram between the braces against twist: that
    // of the braced segment where the chain's braces set it, else the
    // member's own (as C_my).
    const double cm_lt =
        spec.cm_lt.value_or(e.ltb_segment_moments ? table_b3_cm(moment_diagram_shape(*e.ltb_segment_moments)) : cmy);
    const bool torsional = e.ltb_made && e.lambda_0 > kLambda0Limit;

    // An I-section (not a hollow one) when its warping constant is that of
    // flanges apart: I_w > 0.1 I_z (h / 2)^2.
    bool i_section = false;
    if (s.i_w) {
        if (s.record->h) {
            const double half = *s.record->h * e.context.units.factors.length_factor / 2.0;
            i_section = half > 0.0 && *s.i_w > 0.1 * std::min(s.i_y, s.i_z) * half * half;
        } else {
            i_section = *s.i_w > 0.0;
        }
    }

    Factors k;
    const double lz1 = std::min(in.lambda_z, 1.0);
    const double lt_share = std::max(cm_lt - 0.25, kTinyCm);
    if (s.plastic) {
        k.k_yy = cmy * std::min(1.0 + (in.lambda_y - 0.2) * in.n_y, 1.0 + 0.8 * in.n_y);
        k.k_zz = i_section ? cmz * std::min(1.0 + (2.0 * in.lambda_z - 0.6) * in.n_z, 1.0 + 1.4 * in.n_z)
                           : cmz * std::min(1.0 + (in.lambda_z - 0.2) * in.n_z, 1.0 + 0.8 * in.n_z);
        k.k_yz = 0.6 * k.k_zz;
        if (torsional) {
            const double f = 1.0 - 0.1 * lz1 * in.n_z / lt_share;
            k.k_zy = in.lambda_z < 0.4 ? std::min(f, 0.6 + in.lambda_z) : f;
        } else {
            k.k_zy = 0.6 * k.k_yy;
        }
    } else {
        k.k_yy = cmy * (1.0 + 0.6 * std::min(in.lambda_y, 1.0) * in.n_y);
        k.k_zz = cmz * (1.0 + 0.6 * lz1 * in.n_z);
        k.k_yz = k.k_zz;
        k.k_zy = torsional ? 1.0 - 0.05 * lz1 * in.n_z / lt_share : 0.8 * k.k_yy;
    }
    e.note(logging::format(
        "\u00a76.3.3 Method 2 (Annex B, Table {}): Cmy = {}, Cmz = {}, CmLT = {}, kyy = {}, kyz = {}, kzy = {}, "
        "kzz = {}.",
        torsional ? "B.2" : "B.1", format_report_number(cmy), format_report_number(cmz), format_report_number(cm_lt),
        format_report_number(k.k_yy), format_report_number(k.k_yz), format_report_number(k.k_zy),
        format_report_number(k.k_zz)));
    return k;
}

struct AnnexAModuli {
    std::optional<double> pl_y, el_y, pl_z, el_z;  // major (y) and minor (z) axis, SI
};

AnnexAModuli annex_a_moduli(const Ec3Evaluation& e) {
    const Ec3Section& s = e.section;
    const document::Section& r = *s.record;
    const double l3 = std::pow(e.context.units.factors.length_factor, 3);
    const auto scaled = [l3](const std::optional<double>& v) -> std::optional<double> {
        if (!v) return std::nullopt;
        return *v * l3;
    };
    std::optional<double> pl_y = scaled(r.wpl_y), el_y = scaled(r.wel_y);
    std::optional<double> pl_z = scaled(r.wpl_z), el_z = scaled(r.wel_z);
    if (s.class4) {
        pl_y.reset();
        pl_z.reset();
        if (s.params->wel_y_eff) el_y = scaled(s.params->wel_y_eff);
        if (s.params->wel_z_eff) el_z = scaled(s.params->wel_z_eff);
    }
    if (s.y_major()) return {pl_y, el_y, pl_z, el_z};
    return {pl_z, el_z, pl_y, el_y};
}

// Annex A divides by 1 - N / N_cr of N_cr,y and N_cr,z, and of N_cr,TF
// (which decides its lateral-torsional branch) and N_cr,T (in that branch)
// where the lateral-torsional check was made. At or past one of them its
// factors are not defined: the floors above keep them numbers, which mostly
// grade the member Red at a utilisation of the order of 1e8 that measures
// nothing. The member buckles there already, which the rows of 6.3.1 say;
// the text names the lowest critical force reached (N_cr,T is never below
// N_cr,TF, which names it), the first of equal ones.
std::optional<std::string> critical_force_passed(const Ec3Evaluation& e, double n) {
    struct Critical {
        const char* name;
        double value;
        const char* buckling;
    };
    const bool torsional = e.ltb_made && e.torsional_computed;
    const std::array<Critical, 3> criticals{{{"N_cr,y", e.n_cr_y, "flexural"},
                                             {"N_cr,z", e.n_cr_z, "flexural"},
                                             {"N_cr,TF", torsional ? e.n_cr_tf : kInfinity, "torsional-flexural"}}};
    const Critical* lowest = nullptr;
    for (const Critical& c : criticals)
        if (n >= c.value && (lowest == nullptr || c.value < lowest->value)) lowest = &c;
    if (lowest == nullptr) return std::nullopt;
    const auto force = [&e](double si) { return plain_f64_text(e.force_shown(si)) + " " + e.force_unit(); };
    return logging::format(
        "member {} has N_Ed = {} reaching {} = {}, where the interaction factors of Annex A are not defined: the "
        "utilisation of its buckling interaction (6.3.3) measures nothing, and the member fails by {} buckling "
        "already",
        e.member.id, force(n), lowest->name, force(lowest->value), lowest->buckling);
}

// Annex A, Tables A.1 and A.2.
Factors annex_a_factors(Ec3Evaluation& e, const Interaction& in) {
    const document::Ec3SteelSpec& spec = e.spec;
    const Ec3Section& s = e.section;
    const AnnexAModuli w = annex_a_moduli(e);
    const double n = in.n;

    const auto w_ratio = [&s](const std::optional<double>& pl, const std::optional<double>& el) {
        if (s.plastic && pl && el && *el > 0.0) return std::min(*pl / *el, kMaxW);
        return 1.0;
    };
    const double wy = w_ratio(w.pl_y, w.el_y);
    const double wz = w_ratio(w.pl_z, w.el_z);
    const double d_y = std::max(1.0 - n / in.n_cr_y, kTiny);
    const double d_z = std::max(1.0 - n / in.n_cr_z, kTiny);
    const double cmy0 = annex_a_cm0(in.shape_y, n / in.n_cr_y);
    const double cmz0 = annex_a_cm0(in.shape_z, n / in.n_cr_z);

    const bool branch = e.ltb_made && e.torsional_computed &&
                        e.lambda_0 > kLambda0Limit * std::sqrt(std::max(e.c1, 0.0)) *
                                         std::pow(std::max(1.0 - n / e.n_cr_tf, kTiny) * d_z, 0.25);
    double cmy = cmy0;
    double cm_lt = 1.0;
    double chi_lt = 1.0;
    double a_lt = 0.0;
    double lambda_0 = 0.0;
    if (branch) {
        chi_lt = e.chi_lt;
        a_lt = e.a_lt;
        lambda_0 = e.lambda_0;
        const double modulus = w.el_y ? *w.el_y : (w.pl_y ? *w.pl_y : 1.0);
        const double root_eps = std::sqrt(in.m_y / n * (s.area_n / modulus));
        cmy = cmy0 + (1.0 - cmy0) * root_eps * a_lt / (1.0 + root_eps * a_lt);
        cm_lt = std::max(1.0, cmy * cmy * a_lt / std::sqrt(std::max(1.0 - n / e.n_cr_t, kTiny) * d_z));
    }
    if (spec.cmy) cmy = *spec.cmy;
    const double cmz = spec.cmz.value_or(cmz0);
    if (spec.cm_lt) cm_lt = *spec.cm_lt;

    double b_lt = 0.0, c_lt = 0.0, d_lt = 0.0, e_lt = 0.0;
    const bool y_modulus = w.pl_y || w.el_y;
    const bool z_modulus = w.pl_z || w.el_z;
    if (branch && y_modulus && z_modulus) {
        const double m_pl_y = (w.pl_y ? *w.pl_y : *w.el_y) * s.fy / e.gamma_m0;
        const double m_pl_z = (w.pl_z ? *w.pl_z : *w.el_z) * s.fy / e.gamma_m0;
        const double a = in.m_y / std::max(chi_lt * m_pl_y, kTiny);
        const double b = in.m_z / std::max(m_pl_z, kTiny);
        const double c = a / std::max(cmy, kTiny);
        const double lz4 = std::pow(in.lambda_z, 4);
        b_lt = 0.5 * a_lt * lambda_0 * lambda_0 * a * b;
        c_lt = 10.0 * a_lt * lambda_0 * lambda_0 / (5.0 + lz4) * c;
        d_lt = 2.0 * a_lt * lambda_0 / (0.1 + lz4) * c * b / std::max(cmz, kTiny);
        e_lt = 1.7 * a_lt * lambda_0 / (0.1 + lz4) * c;
    }

    const double mu_y = d_y / std::max(1.0 - in.chi_y * n / in.n_cr_y, kTiny);
    const double mu_z = d_z / std::max(1.0 - in.chi_z * n / in.n_cr_z, kTiny);
    // n_pl = N_Ed / (N_Rk / gamma_M1), Table A.1.
    const double n_pl = n / (s.area_n * s.fy / e.gamma_m1);
    const double lambda_max = std::isnan(in.lambda_y) ? in.lambda_z : std::max(in.lambda_y, in.lambda_z);
    const auto ratio = [](const std::optional<double>& el, const std::optional<double>& pl) {
        return el && pl && *pl > 0.0 ? *el / *pl : 0.0;
    };
    const double r_y = ratio(w.el_y, w.pl_y);
    const double r_z = ratio(w.el_z, w.pl_z);
    // A bound stands where its formula gives no number.
    const auto at_least = [](double bound, double value) { return std::isnan(value) ? bound : std::max(bound, value); };
    const double cmy2 = cmy * cmy;
    const double cmz2 = cmz * cmz;
    const double lm2 = lambda_max * lambda_max;
    const double c_yy =
        at_least(r_y, 1.0 + (wy - 1.0) * ((2.0 - 1.6 / wy * cmy2 * lambda_max - 1.6 / wy * cmy2 * lm2) * n_pl - b_lt));
    const double c_yz = at_least(0.6 * std::sqrt(wz / wy) * r_z,
                                 1.0 + (wz - 1.0) * ((2.0 - 14.0 * cmz2 * lm2 / std::pow(wz, 5)) * n_pl - c_lt));
    const double c_zy = at_least(0.6 * std::sqrt(wy / wz) * r_y,
                                 1.0 + (wy - 1.0) * ((2.0 - 14.0 * cmy2 * lm2 / std::pow(wy, 5)) * n_pl - d_lt));
    const double c_zz =
        at_least(r_z, 1.0 + (wz - 1.0) * ((2.0 - 1.6 / wz * cmz2 * lambda_max - 1.6 / wz * cmz2 * lm2) * n_pl - e_lt));

    const double f_yz = s.plastic ? 0.6 * std::sqrt(wz / wy) : 1.0;
    const double f_zy = s.plastic ? 0.6 * std::sqrt(wy / wz) : 1.0;
    Factors k;
    k.k_yy = cmy * cm_lt * mu_y / (d_y * std::max(c_yy, kTiny));
    k.k_yz = cmz * mu_y / (d_z * std::max(c_yz, kTiny)) * f_yz;
    k.k_zy = cmy * cm_lt * mu_z / (d_y * std::max(c_zy, kTiny)) * f_zy;
    k.k_zz = cmz * mu_z / (d_z * std::max(c_zz, kTiny));

    const auto num = [](double v) { return format_report_number(v); };
    e.note(logging::format(
        "\u00a76.3.3 Method 1 (Annex A): Cmy = {}, Cmz = {}, CmLT = {}, \u03bcy = {}, \u03bcz = {}, wy = {}, wz = {}, "
        "npl = {}, Cyy = {}, Cyz = {}, Czy = {}, Czz = {}, kyy = {}, kyz = {}, kzy = {}, kzz = {}{}.",
        num(cmy), num(cmz), num(cm_lt), num(mu_y), num(mu_z), num(wy), num(wz), num(n_pl), num(c_yy), num(c_yz),
        num(c_zy), num(c_zz), num(k.k_yy), num(k.k_yz), num(k.k_zy), num(k.k_zz),
        branch ? " (LTB-susceptible branch)" : ""));
    return k;
}

// |M| / M_Rd for the minor axis: 0 without a moment, infinite for a moment
// that no modulus resists.
double minor_ratio(const Ec3Evaluation& e, double m, const std::optional<double>& resistance) {
    if (resistance) return demand_ratio(m, *resistance);
    return e.significant_moment(m) ? kInfinity : 0.0;
}

}  // namespace

std::optional<std::string> bending_not_combined(const Ec3Evaluation& e) {
    // Without a reduction for lateral-torsional buckling (chi_LT = 1,
    // 6.3.2.2 (4)) the cross-section checks take the two moments together.
    if (!e.ltb_made || !(e.chi_lt < 1.0) || !e.significant_moment(e.m_minor()) || !e.m_minor_rd()) return std::nullopt;
    const bool y_major = e.section.y_major();
    const double ltb_ratio = demand_ratio(std::fabs(e.m_major()), e.m_b_rd);
    const double minor_ratio = demand_ratio(std::fabs(e.m_minor()), *e.m_minor_rd());
    // Two ratios that stay below 1 together pass any sum of them the
    // interaction would weigh (its factors reach 1 at no compression).
    if (!(ltb_ratio + minor_ratio > 1.0)) return std::nullopt;
    return logging::format(
        "member {} has N_Ed = {} {}, no compression, and is bent about both axes: lateral-torsional buckling "
        "(LTB (6.3.2) = {}) and bending about {} (M{}_Ed / M_c,{},Rd = {}) are not checked together, since the "
        "buckling interaction (6.3.3) is made for compression only; their sum is {}",
        e.member.id, plain_f64_text(e.force_shown(e.forces.n)), e.force_unit(), format_report_number(ltb_ratio),
        y_major ? "z" : "y", y_major ? "z" : "y", y_major ? "z" : "y", format_report_number(minor_ratio),
        format_report_number(ltb_ratio + minor_ratio));
}

void buckling_interaction_check(Ec3Evaluation& e) {
    const Ec3Section& s = e.section;
    const bool y_major = s.y_major();
    const double n = e.forces.compression;
    // A moment that is rounding noise of none adds nothing, as in the
    // cross-section checks.
    const double m_maj = e.significant_moment(e.m_major()) ? std::fabs(e.m_major()) : 0.0;
    const double m_min = e.significant_moment(e.m_minor()) ? std::fabs(e.m_minor()) : 0.0;
    const double m_maj_rd = *e.m_major_rd();
    const std::optional<double>& m_min_rd = e.m_minor_rd();
    constexpr const char* kTitle = "Buckling interaction (6.3.3)";

    if (!e.spec.include_buckling) {
        const double n_term = demand_ratio(n, e.n_rd);
        const double maj_term = demand_ratio(m_maj, e.ltb_made ? e.m_b_rd : m_maj_rd);
        const double min_term = minor_ratio(e, m_min, m_min_rd);
        e.rows.push_back({kTitle, "N/Nb_Rd + Mmaj/Mb_Rd + Mmin/Mc_Rd",
                          sum_text({{n_term, format_report_number(n_term)},
                                    {maj_term, format_report_number(maj_term)},
                                    {min_term, format_report_number(min_term)}}),
                          "", n_term + maj_term + min_term, std::nullopt, std::nullopt, std::nullopt});
        return;
    }

    Interaction in;
    in.n = n;
    in.m_y = m_maj;
    in.m_z = m_min;
    in.chi_y = y_major ? e.chi_y : e.chi_z;
    in.chi_z = y_major ? e.chi_z : e.chi_y;
    in.lambda_y = y_major ? e.lambda_y : e.lambda_z;
    in.lambda_z = y_major ? e.lambda_z : e.lambda_y;
    in.n_cr_y = y_major ? e.n_cr_y : e.n_cr_z;
    in.n_cr_z = y_major ? e.n_cr_z : e.n_cr_y;
    const double n_rk = s.area_n * s.fy;
    in.n_y = n / (in.chi_y * n_rk / e.gamma_m1);
    in.n_z = n / (in.chi_z * n_rk / e.gamma_m1);
    // A moment that is rounding noise has no diagram either (its factor is
    // that of no moment).
    if (m_maj > 0.0) in.shape_y = moment_diagram_shape(e.diagram, y_major ? kMy : kMz);
    if (m_min > 0.0) in.shape_z = moment_diagram_shape(e.diagram, y_major ? kMz : kMy);

    const bool annex_a = e.spec.interaction_method == document::InteractionMethod::AnnexA;
    const Factors k = annex_a ? annex_a_factors(e, in) : annex_b_factors(e, in);
    if (annex_a) e.critical_force_passed = critical_force_passed(e, n);
    const double m_b_y = e.ltb_made ? e.m_b_rd : m_maj_rd * e.gamma_m0 / e.gamma_m1;
    const double maj_ratio = demand_ratio(m_maj, m_b_y);
    const std::optional<double> m_z_rk =
        m_min_rd ? std::optional<double>(*m_min_rd * e.gamma_m0 / e.gamma_m1) : std::nullopt;
    const double min_ratio = minor_ratio(e, m_min, m_z_rk);
    // A demand on a resistance of 0 (a reduction factor or a yield stress
    // of 0) fails whatever the interaction factors, which it leaves with no
    // number.
    const auto equation_value = [&](double n_term, double k_maj, double k_min) {
        if (std::isinf(n_term) || std::isinf(maj_ratio) || std::isinf(min_ratio)) return kInfinity;
        return n_term + k_maj * maj_ratio + k_min * min_ratio;
    };
    const double u1 = equation_value(in.n_y, k.k_yy, k.k_yz);
    const double u2 = equation_value(in.n_z, k.k_zy, k.k_zz);
    const auto num = [](double v) { return format_report_number(v); };
    const auto equation = [&](double n_term, double k_maj, double k_min) {
        const double value = equation_value(n_term, k_maj, k_min);
        if (std::isinf(value)) return num(value);
        return sum_text({{n_term, num(n_term)},
                         {k_maj * maj_ratio, num(k_maj) + "\u00b7" + num(maj_ratio)},
                         {k_min * min_ratio, num(k_min) + "\u00b7" + num(min_ratio)}});
    };
    constexpr const char* kFormula =
        "max over eq. 6.61/6.62: N/(\u03c7\u00b7N_Rk/\u03b3M1) + kyy\u00b7Mmaj/Mb_Rd + kyz\u00b7Mmin/Mc_Rd";
    e.rows.push_back({kTitle, kFormula,
                      "max(" + equation(in.n_y, k.k_yy, k.k_yz) + ", " + equation(in.n_z, k.k_zy, k.k_zz) + ")", "",
                      std::isnan(u1) ? u2 : std::max(u1, u2), std::nullopt, std::nullopt, std::nullopt});
}

}  // namespace zelk::checks
