// Lateral-torsional buckling, EN 1993-1-1 6.3.2.2 (general case): the
// elastic critical moment by the three-factor formula with C1 from the
// moment diagram of the braced segment, the slenderness, chi_LT and the
// buckling resistance moment about the major principal axis.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks/ec3_checks.hpp"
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

// The magnitudes of a moment diagram that C1 reads: the largest, and those
// at the quarter points of the segment.
struct C1Moments {
    double m_max = 0.0;
    std::array<double, 3> quarter{};

    // C1 = 12.5 Mmax / (2.5 Mmax + 3 M_A + 4 M_B + 3 M_C), within [1, 2.7];
    // none when the moments give no positive value.
    std::optional<double> c1() const {
        const double d = 2.5 * m_max + 3.0 * quarter[0] + 4.0 * quarter[1] + 3.0 * quarter[2];
        if (!(m_max > 0.0) || !(d > 0.0)) return std::nullopt;
        return std::clamp(12.5 * m_max / d, kC1Min, kC1Max);
    }
};

double major_moment(const recovery::StationForces& f, bool y_major) { return y_major ? f[kMy] : f[kMz]; }

// The major-axis moment diagram of a braced segment of a chain, read from
// the chain members that lie in the segment: a member that only touches the
// segment at a brace lies in the next segment, so where the moment jumps at
// a brace (a beam framing in, a moment applied there), the value on each
// side belongs to the segment on that side. Moments are signed as the
// checked member's own: each member's major-axis moment in its own
// principal axes, turned to the checked member's sense where the member
// runs the other way along the chain or its major axis points the other
// way. Positions are fractions of the segment.
class SegmentDiagram {
public:
    SegmentDiagram(const Ec3Evaluation& e, const BracedSegment& segment) : segment_(segment) {
        const MemberChain& chain = *e.member_set->chain;
        y_major_ = e.section.y_major();
        const elements::Vec3 own_axis = major_axis(e.member, e.section.angle_deg, e.context);
        const double own_sense = sense(e.member, chain, e.context);
        for (const ChainSpan& span : chain.spans) {
            const double overlap = std::min(std::max(span.s_start, span.s_end), segment.upper) -
                                   std::max(std::min(span.s_start, span.s_end), segment.lower);
            if (!(overlap > kSlack)) continue;
            const document::Member* m = e.context.member(span.member_id);
            const auto result = e.set.member_results.find(span.member_id);
            if (m == nullptr || result == e.set.member_results.end()) continue;
            const document::Section* section = e.context.section_of(*m);
            double angle = section != nullptr ? elements::checked_principal_axes(*section).angle_deg : 0.0;
            if (m->mirror) angle = -angle;
            const double alignment = major_axis(*m, angle, e.context).dot(own_axis);
            const double sign = own_sense * sense(*m, chain, e.context) * (alignment < 0.0 ? -1.0 : 1.0);
            spans_.push_back({&span, member_force_points(*m, result->second, e.set, angle, e.context), sign});
        }
    }

    bool empty() const { return spans_.empty(); }

    // The points of every member within the segment, in order of position.
    std::vector<std::pair<double, double>> points() const {
        std::vector<std::pair<double, double>> out;
        for (const Span& d : spans_) {
            for (const ForcePoint& p : d.diagram.points) {
                const double s = d.span->s_start + (d.span->s_end - d.span->s_start) * p.x_frac;
                if (s >= segment_.lower - kSlack && s <= segment_.upper + kSlack)
                    out.emplace_back(std::clamp((s - segment_.lower) / segment_.length(), 0.0, 1.0),
                                     d.sign * major_moment(p.f, y_major_));
            }
        }
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    }

    // The moment at a fraction of the segment, in the member that holds it;
    // where two members meet there with a jump between them, the larger
    // (the smaller C1); off every member, the nearest one.
    double at(double t) const {
        const double s = segment_.lower + t * segment_.length();
        const Span* nearest = &spans_.front();
        double distance = std::numeric_limits<double>::infinity();
        std::optional<double> held;
        const auto value_in = [&](const Span& d) {
            const double x = std::clamp(d.x_frac(std::clamp(s, d.lower(), d.upper())), 0.0, 1.0);
            return d.sign * major_moment(d.diagram.at(x), y_major_);
        };
        for (const Span& d : spans_) {
            const double away = std::max({0.0, d.lower() - s, s - d.upper()});
            if (away <= kSlack) {
                const double v = value_in(d);
                if (!held || std::fabs(v) > std::fabs(*held)) held = v;
            }
            if (away < distance) {
                distance = away;
                nearest = &d;
            }
        }
        return held ? *held : value_in(*nearest);
    }

private:
    struct Span {
        const ChainSpan* span = nullptr;
        MemberForcePoints diagram;
        double sign = 1.0;

        double lower() const { return std::min(span->s_start, span->s_end); }
        double upper() const { return std::max(span->s_start, span->s_end); }
        double x_frac(double s) const {
            const double d = span->s_end - span->s_start;
            return d != 0.0 ? (s - span->s_start) / d : 0.0;
        }
    };

    // The direction of a member's major principal axis (as the checked
    // member's: y' when I_y >= I_z), global.
    elements::Vec3 major_axis(const document::Member& m, double angle_deg, const UnityCheckContext& context) const {
        const elements::Mat3 axes = member_frame_si(m, context).axes;
        const elements::Vec3 y = axes.row(1).transpose();
        const elements::Vec3 z = axes.row(2).transpose();
        const auto [y_turned, z_turned] = principal_roll(angle_deg)(y, z);
        return y_major_ ? y_turned : z_turned;
    }

    // +1 for a member that runs along the chain's direction, -1 against it:
    // its internal forces act on the part beyond each section, so a member
    // running the other way holds them with the opposite sign.
    static double sense(const document::Member& m, const MemberChain& chain, const UnityCheckContext& context) {
        const MemberFrameSi frame = member_frame_si(m, context);
        return (frame.end - frame.start).dot(chain.axis) < 0.0 ? -1.0 : 1.0;
    }

    BracedSegment segment_;
    bool y_major_ = true;
    std::vector<Span> spans_;
};

// C1 over a braced segment of a chain; none when its diagram gives none.
std::optional<C1Moments> segment_c1(const SegmentDiagram& diagram) {
    C1Moments out;
    for (const auto& [t, m] : diagram.points()) out.m_max = std::max(out.m_max, std::fabs(m));
    for (std::size_t k = 0; k < kQuarters.size(); ++k) {
        out.quarter[k] = std::fabs(diagram.at(kQuarters[k]));
        out.m_max = std::max(out.m_max, out.quarter[k]);
    }
    if (!out.c1()) return std::nullopt;
    return out;
}

// C1 over the member alone, its quarter points evaluated exactly.
C1Moments member_c1(const Ec3Evaluation& e) {
    const bool y_major = e.section.y_major();
    std::array<double, 3> quarter{};
    double m_max = 0.0;
    for (std::size_t k = 0; k < kQuarters.size(); ++k) {
        quarter[k] = std::fabs(major_moment(e.diagram.at(kQuarters[k]), y_major));
        m_max = std::max(m_max, quarter[k]);
    }
    for (const ForcePoint& p : e.diagram.points) m_max = std::max(m_max, std::fabs(major_moment(p.f, y_major)));
    return {m_max, quarter};
}

}  // namespace

double elastic_critical_moment(const LateralTorsionalSection& s, double length, double c1, double g) {
    // Mcr = C1 pi^2 E I_z / L^2 (sqrt(I_w / I_z + L^2 G I_t / (pi^2 E I_z) + g^2) - g), k = k_w = 1.
    // A segment braced all along (a length of 0) does not buckle: its
    // critical moment is infinite, as k is, whatever the factor it scales.
    const double k = elastic_critical(kPiSquared * s.e * s.i_minor, length);
    if (length == 0.0) return k;
    const double uu = s.i_w / s.i_minor + length * length * s.g * s.j / (kPiSquared * s.e * s.i_minor);
    return c1 * k * (std::sqrt(uu + g * g) - g);
}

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

    const LtbLength ltb = ltb_segment_length(e.member_set, e.member, chain_records(e.context));
    // The diagram between the braces against twist, when they lie elsewhere
    // than at the member's ends.
    std::shared_ptr<const SegmentDiagram> segment;
    if (ltb.segment && ltb.segment->length() >= kSlack) {
        auto diagram = std::make_shared<const SegmentDiagram>(e, *ltb.segment);
        if (!diagram->empty()) segment = std::move(diagram);
    }
    if (segment) {
        e.ltb_segment_moments = MomentLine{segment->points(), [segment](double t) { return segment->at(t); }};
    }
    std::string c1_text;
    if (e.spec.c1) {
        e.c1 = *e.spec.c1;
        c1_text = "C1=" + format_report_number(e.c1) + " (given)";
    } else {
        std::optional<C1Moments> diagram;
        if (segment) diagram = segment_c1(*segment);
        if (!diagram) diagram = member_c1(e);
        e.c1 = diagram->c1().value_or(kC1Min);
        c1_text = logging::format("C1={} (Mmax={}, M\u00bc={}, M\u00bd={}, M\u00be={} {})", format_report_number(e.c1),
                                  e.moment_text(diagram->m_max), e.moment_text(diagram->quarter[0]),
                                  e.moment_text(diagram->quarter[1]), e.moment_text(diagram->quarter[2]),
                                  e.moment_unit());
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

    const double length = ltb.length;
    const LateralTorsionalSection stiffness{s.e, s.g, i_min, *s.i_w, s.j};
    const double g = e.spec.c2 * z_g - e.spec.c3 * z_j;
    const double m_cr = elastic_critical_moment(stiffness, length, e.c1, g);
    const double lambda_lt = std::sqrt(*w * s.fy / m_cr);
    e.chi_lt = reduction_factor(lambda_lt, alpha_lt);
    e.m_b_rd = e.chi_lt * *w * s.fy / e.gamma_m1;
    e.ltb_made = true;

    e.rows.push_back(e.ratio_row("LTB (6.3.2)", "Mmaj_Ed / (\u03c7LT\u00b7Wmaj\u00b7fy/\u03b3M1)", m_ed, e.m_b_rd,
                                 DimensionKind::moment,
                                 logging::format("  ({}, L={} {}, \u03c7LT={}, Mcr={} {}{})", c1_text,
                                                 e.length_text(length), u.length, format_report_number(e.chi_lt),
                                                 e.moment_text(m_cr), e.moment_unit(),
                                                 given_alpha ? "" : "; curve b assumed for buckling_curve_lt")));
    e.rows.back().x_frac = s.y_major() ? e.forces.my_at : e.forces.mz_at;

    // For the interaction (Annex A): the slenderness under uniform moment.
    const double m_cr0 = elastic_critical_moment(stiffness, length, 1.0);
    e.lambda_0 = std::sqrt(*w * s.fy / m_cr0);
    e.a_lt = std::max(0.0, 1.0 - s.j / std::max(s.i_y, s.i_z));
}

}  // namespace zelk::checks
