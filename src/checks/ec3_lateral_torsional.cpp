// Lateral-torsional buckling, EN 1993-1-1 6.3.2.2 (general case): the
// elastic critical moment by the three-factor formula with C1 from the
// moment diagram of the braced segment, the slenderness, chi_LT and the
// buckling resistance moment about the major principal axis.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "checks/ec3_evaluation.hpp"
#include "checks/report_text.hpp"
#include "core/log.hpp"

namespace zelk::checks {
namespace {

constexpr double kC1Min = 1.0;
constexpr double kC1Max = 2.7;
// Segments and overlaps are compared with this slack (m).
constexpr double kSlack = 1e-9;

struct MomentPoint {
    double s = 0.0;  // position (fraction of a member, or m along a chain)
    double m = 0.0;  // |M|
};

// The first point nearest to `s`.
const MomentPoint& nearest(const std::vector<MomentPoint>& points, double s) {
    const MomentPoint* best = &points.front();
    for (const MomentPoint& p : points)
        if (std::fabs(p.s - s) < std::fabs(best->s - s)) best = &p;
    return *best;
}

// C1 = 12.5 Mmax / (2.5 Mmax + 3 M_A + 4 M_B + 3 M_C), within [1, 2.7];
// none when the moments give no positive value.
std::optional<double> c1_of(double m_max, double m_a, double m_b, double m_c) {
    const double d = 2.5 * m_max + 3.0 * m_a + 4.0 * m_b + 3.0 * m_c;
    if (!(m_max > 0.0) || !(d > 0.0)) return std::nullopt;
    return std::clamp(12.5 * m_max / d, kC1Min, kC1Max);
}

double major_moment(const recovery::StationForces& f, bool y_major) { return y_major ? f[kMy] : f[kMz]; }

// C1 over the braced segment of a chain: the major-axis moments of every
// chain member that reaches into the segment, each member turned into its
// own principal axes.
std::optional<double> chain_c1(const Ec3Evaluation& e, const BracedSegment& segment) {
    const MemberChain& chain = *e.member_set->chain;
    const bool y_major = e.section.y_major();
    std::vector<MomentPoint> points;
    for (const ChainSpan& span : chain.spans) {
        if (std::max(span.s_start, span.s_end) < segment.lower - kSlack ||
            std::min(span.s_start, span.s_end) > segment.upper + kSlack)
            continue;
        const document::Member* m = e.context.member(span.member_id);
        const auto result = e.set.member_results.find(span.member_id);
        if (m == nullptr || result == e.set.member_results.end()) continue;
        const document::Section* section = e.context.section_of(*m);
        double angle = section != nullptr ? elements::checked_principal_axes(*section).angle_deg : 0.0;
        if (m->mirror) angle = -angle;
        for (const ForcePoint& p : member_force_points(*m, result->second, e.set, angle, e.context).points) {
            points.push_back({span.s_start + (span.s_end - span.s_start) * p.x_frac,
                              std::fabs(major_moment(p.f, y_major))});
        }
    }
    if (points.empty()) return std::nullopt;
    const double seg = segment.length();
    const double m0 = nearest(points, segment.lower).m;
    const double m_a = nearest(points, segment.lower + 0.25 * seg).m;
    const double m_b = nearest(points, segment.lower + 0.5 * seg).m;
    const double m_c = nearest(points, segment.lower + 0.75 * seg).m;
    const double m1 = nearest(points, segment.upper).m;
    double m_max = std::max({0.0, m0, m_a, m_b, m_c, m1});
    for (const MomentPoint& p : points)
        if (p.s >= segment.lower - kSlack && p.s <= segment.upper + kSlack) m_max = std::max(m_max, p.m);
    return c1_of(m_max, m_a, m_b, m_c);
}

// C1 over the member alone. Without stations the moment between the ends
// is taken as linear (a uniform moment gives 1).
double member_c1(const Ec3Evaluation& e) {
    const bool y_major = e.section.y_major();
    const std::vector<ForcePoint>& all = e.diagram.points;
    const double m_start = major_moment(all.front().f, y_major);
    const double m_end = major_moment(all.back().f, y_major);
    std::array<double, 3> quarter{};
    constexpr std::array<double, 3> kQuarters{0.25, 0.5, 0.75};
    if (e.diagram.stored_stations) {
        std::vector<MomentPoint> stations;
        for (std::size_t i = 1; i + 1 < all.size(); ++i)
            stations.push_back({all[i].x_frac, std::fabs(major_moment(all[i].f, y_major))});
        for (std::size_t k = 0; k < 3; ++k) quarter[k] = nearest(stations, kQuarters[k]).m;
    } else {
        for (std::size_t k = 0; k < 3; ++k)
            quarter[k] = std::fabs(m_start + (m_end - m_start) * kQuarters[k]);
    }
    double m_max = std::max({0.0, std::fabs(m_start), std::fabs(m_end), quarter[0], quarter[1], quarter[2]});
    for (const ForcePoint& p : all) m_max = std::max(m_max, std::fabs(major_moment(p.f, y_major)));
    return c1_of(m_max, quarter[0], quarter[1], quarter[2]).value_or(kC1Min);
}

}  // namespace

void lateral_torsional_buckling_check(Ec3Evaluation& e) {
    const Ec3Section& s = e.section;
    const std::optional<double>& w = e.w_major();
    if (!w || !s.i_w) {
        e.note("LTB skipped: missing major-axis W or warping constant Iw");
        if (w && e.significant_moment(e.m_major())) {
            e.omit("LTB (6.3.2)",
                   "the section gives no warping constant i_w (give 0 for a closed section, or switch include_ltb "
                   "off where the member is held against lateral-torsional buckling)");
        }
        return;
    }
    const DisplayUnits& u = e.context.units;
    const double l = u.factors.length_factor;
    const double i_min = std::min(s.i_y, s.i_z);
    const double m_ed = std::fabs(e.m_major());
    const double rho = s.y_major() ? e.rho_z : e.rho_y;

    const LtbLength ltb = ltb_segment_length(e.member_set, e.member, e.context);
    if (e.spec.c1) {
        e.c1 = *e.spec.c1;
        if (!(e.c1 > 0.0)) {
            e.note("C1 = " + format_report_number(e.c1) +
                   " \u2264 0 gives no elastic critical moment: \u03c7LT = 0 (no lateral-torsional buckling "
                   "resistance).");
        }
    } else {
        std::optional<double> c1;
        if (ltb.segment && ltb.segment->length() >= kSlack) c1 = chain_c1(e, *ltb.segment);
        e.c1 = c1 ? *c1 : member_c1(e);
    }

    const std::optional<document::BucklingCurve> none;
    const std::optional<double> given_alpha = imperfection_factor(s.params ? s.params->buckling_curve_lt : none);
    const double alpha_lt = given_alpha.value_or(kCurveB);
    if (!given_alpha) e.note("\u03b1LT = 0.34 (curve b) assumed: the section's ec3 block gives no buckling_curve_lt.");
    const double z_g = e.spec.z_g * l;
    const double z_j = s.params ? s.params->z_j.value_or(0.0) * l : 0.0;
    if (z_g != 0.0 && e.spec.c2 == 0.0) {
        e.note(logging::format("z_g = {} {} has no effect: C2 = 0 (give c2 for the height of the load).",
                               e.length_text(z_g), u.length));
    }
    if (z_j != 0.0 && e.spec.c3 == 0.0) {
        e.note(logging::format("z_j = {} {} has no effect: C3 = 0 (give c3 for the mono-symmetry of the section).",
                               e.length_text(z_j), u.length));
    }

    // Mcr = C1 pi^2 E I_z / L^2 (sqrt(I_w / I_z + L^2 G I_t / (pi^2 E I_z) + g^2) - g), k = k_w = 1.
    const double length = ltb.length;
    const double k = kPiSquared * s.e * i_min / (length * length);
    const double uu = *s.i_w / i_min + length * length * s.g * s.j / (kPiSquared * s.e * i_min);
    const double g = e.spec.c2 * z_g - e.spec.c3 * z_j;
    const double m_cr = e.c1 * k * (std::sqrt(uu + g * g) - g);
    const double lambda_lt = std::sqrt(*w * s.fy / m_cr);
    e.chi_lt = reduction_factor(lambda_lt, alpha_lt);
    e.m_b_rd = e.chi_lt * (1.0 - rho) * *w * s.fy / e.gamma_m1;
    e.ltb_made = true;

    e.rows.push_back(e.ratio_row("LTB (6.3.2)", "Mmaj_Ed / (\u03c7LT\u00b7Wmaj\u00b7fy/\u03b3M1)", m_ed, e.m_b_rd,
                                 DimensionKind::moment,
                                 logging::format("  (\u03c7LT={}, Mcr={} {})", format_report_number(e.chi_lt),
                                                 e.moment_text(m_cr), e.moment_unit())));

    // For the interaction (Annex A): the slenderness under uniform moment.
    const double m_cr0 = k * std::sqrt(uu);
    e.lambda_0 = std::sqrt(*w * s.fy / m_cr0);
    e.a_lt = std::max(0.0, 1.0 - s.j / std::max(s.i_y, s.i_z));
}

}  // namespace zelk::checks
