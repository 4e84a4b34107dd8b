// Lateral-torsional buckling, EN 1993-1-1 6.3.2.2 (general case): the
// elastic critical moment by the three-factor formula with C1 from the
// moment diagram of the braced segment, the slenderness, chi_LT and the
// buckling resistance moment about the major principal axis.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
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

constexpr std::array<double, 3> kQuarters{0.25, 0.5, 0.75};

// C1 = 12.5 Mmax / (2.5 Mmax + 3 M_A + 4 M_B + 3 M_C), within [1, 2.7];
// none when the moments give no positive value.
std::optional<double> c1_of(double m_max, double m_a, double m_b, double m_c) {
    const double d = 2.5 * m_max + 3.0 * m_a + 4.0 * m_b + 3.0 * m_c;
    if (!(m_max > 0.0) || !(d > 0.0)) return std::nullopt;
    return std::clamp(12.5 * m_max / d, kC1Min, kC1Max);
}

double major_moment(const recovery::StationForces& f, bool y_major) { return y_major ? f[kMy] : f[kMz]; }

// One chain member's diagram and where it lies along the chain.
struct SpanDiagram {
    const ChainSpan* span = nullptr;
    MemberForcePoints diagram;

    double lower() const { return std::min(span->s_start, span->s_end); }
    double upper() const { return std::max(span->s_start, span->s_end); }
    double x_frac(double s) const {
        const double d = span->s_end - span->s_start;
        return d != 0.0 ? (s - span->s_start) / d : 0.0;
    }
};

// C1 over the braced segment of a chain: the major-axis moments of every
// chain member that reaches into the segment, each member turned into its
// own principal axes; the quarter points of the segment evaluated exactly
// in the member that holds them.
std::optional<double> chain_c1(const Ec3Evaluation& e, const BracedSegment& segment) {
    const MemberChain& chain = *e.member_set->chain;
    const bool y_major = e.section.y_major();
    std::vector<SpanDiagram> spans;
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
        spans.push_back({&span, member_force_points(*m, result->second, e.set, angle, e.context)});
    }
    if (spans.empty()) return std::nullopt;

    double m_max = 0.0;
    for (const SpanDiagram& d : spans) {
        for (const ForcePoint& p : d.diagram.points) {
            const double s = d.span->s_start + (d.span->s_end - d.span->s_start) * p.x_frac;
            if (s >= segment.lower - kSlack && s <= segment.upper + kSlack)
                m_max = std::max(m_max, std::fabs(major_moment(p.f, y_major)));
        }
    }
    std::array<double, 3> quarter{};
    for (std::size_t k = 0; k < kQuarters.size(); ++k) {
        const double s = segment.lower + kQuarters[k] * segment.length();
        // The member that holds the point, else the nearest one.
        const SpanDiagram* holder = &spans.front();
        double distance = std::numeric_limits<double>::infinity();
        for (const SpanDiagram& d : spans) {
            const double away = std::max({0.0, d.lower() - s, s - d.upper()});
            if (away < distance) {
                distance = away;
                holder = &d;
            }
        }
        const double x = std::clamp(holder->x_frac(std::clamp(s, holder->lower(), holder->upper())), 0.0, 1.0);
        quarter[k] = std::fabs(major_moment(holder->diagram.at(x), y_major));
        m_max = std::max(m_max, quarter[k]);
    }
    return c1_of(m_max, quarter[0], quarter[1], quarter[2]);
}

// C1 over the member alone, its quarter points evaluated exactly.
double member_c1(const Ec3Evaluation& e) {
    const bool y_major = e.section.y_major();
    std::array<double, 3> quarter{};
    double m_max = 0.0;
    for (std::size_t k = 0; k < kQuarters.size(); ++k) {
        quarter[k] = std::fabs(major_moment(e.diagram.at(kQuarters[k]), y_major));
        m_max = std::max(m_max, quarter[k]);
    }
    for (const ForcePoint& p : e.diagram.points) m_max = std::max(m_max, std::fabs(major_moment(p.f, y_major)));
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
    e.m_b_rd = e.chi_lt * *w * s.fy / e.gamma_m1;
    e.ltb_made = true;

    e.rows.push_back(e.ratio_row("LTB (6.3.2)", "Mmaj_Ed / (\u03c7LT\u00b7Wmaj\u00b7fy/\u03b3M1)", m_ed, e.m_b_rd,
                                 DimensionKind::moment,
                                 logging::format("  (C1={}, L={} {}, \u03c7LT={}, Mcr={} {})", format_report_number(e.c1),
                                                 e.length_text(length), u.length, format_report_number(e.chi_lt),
                                                 e.moment_text(m_cr), e.moment_unit())));
    e.rows.back().x_frac = s.y_major() ? e.forces.my_at : e.forces.mz_at;

    // For the interaction (Annex A): the slenderness under uniform moment.
    const double m_cr0 = k * std::sqrt(uu);
    e.lambda_0 = std::sqrt(*w * s.fy / m_cr0);
    e.a_lt = std::max(0.0, 1.0 - s.j / std::max(s.i_y, s.i_z));
}

}  // namespace zelk::checks
