// Cross-section resistance, EN 1993-1-1 6.2: axial force (6.2.3, 6.2.4),
// bending about each principal axis (6.2.5), shear along each (6.2.6), the
// reduction of the bending resistance by the shear in the same section
// (6.2.8), and the linear sum of the three ratios (6.2.1 (7)).
//
// Bending and the linear sum are checked section by section along the
// member: a moment meets the resistance that the shear of its own section
// leaves, so a large shear near a support does not reduce the resistance
// at midspan, where the moment peaks and the shear vanishes.
#include <cmath>
#include <limits>

#include "checks/ec3_evaluation.hpp"
#include "checks/report_text.hpp"
#include "core/log.hpp"

namespace zelk::checks {
namespace {

constexpr double kSqrt3 = 1.7320508075688772;
// Up to this share of the plastic shear resistance the shear leaves the
// bending resistance as it is (6.2.8 (2)).
constexpr double kShearInteraction = 0.5;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// V_pl,Rd = A_v (fy / sqrt 3) / gamma_M0 (6.18); none without a shear area.
std::optional<double> plastic_shear_resistance(const std::optional<double>& shear_area, const Ec3Evaluation& e) {
    if (!shear_area) return std::nullopt;
    return *shear_area * (e.section.fy / kSqrt3) / e.gamma_m0;
}

// rho = (2 V_Ed / V_pl,Rd - 1)^2 above half of V_pl,Rd (6.29), else 0; at
// V_Ed >= V_pl,Rd it is 1: the shear leaves no bending resistance.
double shear_reduction(double v_ed, const std::optional<double>& v_pl_rd) {
    if (!v_pl_rd || !(*v_pl_rd > 0.0) || !(std::fabs(v_ed) > kShearInteraction * *v_pl_rd)) return 0.0;
    if (std::fabs(v_ed) >= *v_pl_rd) return 1.0;
    const double r = 2.0 * std::fabs(v_ed) / *v_pl_rd - 1.0;
    return r * r;
}

// One bending axis: the moment and shear components, the resistances.
struct BendingAxis {
    std::size_t moment = kMy;
    std::size_t shear = kFz;
    const std::optional<double>& m_c_rd;   // unreduced
    const std::optional<double>& v_pl_rd;  // of the shear along the other axis
};

// The bending of one section: |M|, the resistance its shear leaves, rho.
struct SectionBending {
    double m = 0.0;
    double m_rd = 0.0;
    double rho = 0.0;
    double v = 0.0;
    double ratio = 0.0;  // 0 without a significant moment; infinite without a resistance
};

SectionBending section_bending(const Ec3Evaluation& e, const BendingAxis& axis, const recovery::StationForces& f) {
    SectionBending out;
    out.m = std::fabs(f[axis.moment]);
    out.v = std::fabs(f[axis.shear]);
    out.rho = shear_reduction(out.v, axis.v_pl_rd);
    if (axis.m_c_rd) out.m_rd = (1.0 - out.rho) * *axis.m_c_rd;
    if (std::isnan(out.m)) {
        out.ratio = out.m;
    } else if (e.significant_moment(out.m)) {
        out.ratio = axis.m_c_rd && out.m_rd > 0.0 ? out.m / out.m_rd : kInfinity;
    }
    return out;
}

// The first point of the largest value along the member; a NaN stands
// once met.
template <class ValueAt>
std::size_t governing_point(const MemberForcePoints& diagram, ValueAt value_at) {
    std::size_t best = 0;
    double held = value_at(0);
    for (std::size_t i = 1; i < diagram.points.size() && !std::isnan(held); ++i) {
        const double v = value_at(i);
        if (std::isnan(v) || v > held) {
            held = v;
            best = i;
        }
    }
    return best;
}

void bending_row(Ec3Evaluation& e, const BendingAxis& axis, const char* name, const char* shear_name) {
    const std::size_t at = governing_point(
        e.diagram, [&](std::size_t i) { return section_bending(e, axis, e.diagram.points[i].f).ratio; });
    const ForcePoint& p = e.diagram.points[at];
    const SectionBending b = section_bending(e, axis, p.f);
    if (b.ratio == 0.0) return;
    const std::string title = b.rho > 0.0 ? logging::format("Bending {} with shear (6.2.8)", name)
                                          : logging::format("Bending {} (6.2.5)", name);
    std::string suffix;
    if (b.rho >= 1.0) {
        suffix = logging::format("  (V{}_Ed = {} {} \u2265 V_pl,{},Rd = {} {}: no bending resistance is left)", shear_name,
                                 e.force_text(b.v), e.force_unit(), shear_name, e.force_text(*axis.v_pl_rd),
                                 e.force_unit());
        e.note(logging::format("\u00a76.2.8 at x/L = {}: the shear V{}_Ed = {} {} exhausts the plastic shear "
                               "resistance, so no bending resistance about {} is left there.",
                               format_report_number(p.x_frac), shear_name, e.force_text(b.v), e.force_unit(), name));
    } else if (b.rho > 0.0) {
        suffix = logging::format("  (\u03c1 = {} from V{}_Ed = {} {} > 0.5\u00b7V_pl,{},Rd = {} {})",
                                 format_report_number(b.rho), shear_name, e.force_text(b.v), e.force_unit(),
                                 shear_name, e.force_text(kShearInteraction * *axis.v_pl_rd), e.force_unit());
        e.note(logging::format("\u00a76.2.8 at x/L = {}: V{}_Ed > 0.5\u00b7V_pl,Rd \u2014 bending resistance about {} "
                               "reduced by \u03c1 = {} there.",
                               format_report_number(p.x_frac), shear_name, name, format_report_number(b.rho)));
    }
    const std::string formula = b.rho > 0.0
                                    ? logging::format("M{}_Ed / ((1 \u2212 \u03c1)\u00b7W{}\u00b7fy/\u03b3M0)", name, name)
                                    : logging::format("M{}_Ed / (W{}\u00b7fy/\u03b3M0)", name, name);
    Ec3Row row = e.ratio_row(title, formula, b.m, b.m_rd, DimensionKind::moment, suffix);
    row.utilization = b.ratio;
    row.x_frac = p.x_frac;
    e.rows.push_back(std::move(row));
}

// One term of the linear sum at a section (6.2.1 (7)).
double axial_term(const Ec3Evaluation& e, double n) {
    if (std::isnan(n)) return n;
    return e.significant_force(n) ? std::fabs(n) / e.n_rd : 0.0;
}

}  // namespace

void cross_section_checks(Ec3Evaluation& e) {
    const Ec3Section& s = e.section;
    const Ec3Forces& f = e.forces;

    const std::optional<double> v_pl_z = plastic_shear_resistance(s.a_vz, e);
    const std::optional<double> v_pl_y = plastic_shear_resistance(s.a_vy, e);
    e.n_rd = s.area_n * s.fy / e.gamma_m0;
    if (s.w_y) e.m_y_rd = *s.w_y * s.fy / e.gamma_m0;
    if (s.w_z) e.m_z_rd = *s.w_z * s.fy / e.gamma_m0;
    // a_sy carries Vz and reduces bending about y; a_sz carries Vy.
    const BendingAxis about_y{kMy, kFz, e.m_y_rd, v_pl_z};
    const BendingAxis about_z{kMz, kFy, e.m_z_rd, v_pl_y};

    if (e.significant_force(f.n)) {
        Ec3Row row = e.ratio_row("Axial (6.2.3/4)", "N_Ed / (A\u00b7fy/\u03b3M0)", std::fabs(f.n), e.n_rd,
                                 DimensionKind::force,
                                 logging::format("  (N_Rd = {} {} \u00b7 {} {} / {})", e.area_text(s.area_n),
                                                 dimension_unit_text(e.context.units, DimensionKind::area),
                                                 e.stress_text(s.fy), e.context.units.pressure,
                                                 format_report_number(e.gamma_m0)));
        row.x_frac = f.n_at;
        e.rows.push_back(std::move(row));
    }
    if (e.m_y_rd) bending_row(e, about_y, "y", "z");
    if (e.m_z_rd) bending_row(e, about_z, "z", "y");
    if (v_pl_z && e.significant_force(f.vz)) {
        Ec3Row row = e.ratio_row("Shear z (6.2.6)", "Vz_Ed / (Avz\u00b7(fy/\u221a3)/\u03b3M0)", std::fabs(f.vz),
                                 *v_pl_z, DimensionKind::force);
        row.x_frac = f.vz_at;
        e.rows.push_back(std::move(row));
    }
    if (v_pl_y && e.significant_force(f.vy)) {
        Ec3Row row = e.ratio_row("Shear y (6.2.6)", "Vy_Ed / (Avy\u00b7(fy/\u221a3)/\u03b3M0)", std::fabs(f.vy),
                                 *v_pl_y, DimensionKind::force);
        row.x_frac = f.vy_at;
        e.rows.push_back(std::move(row));
    }
    // The linear sum needs the major-axis modulus; a minor-axis moment
    // without its modulus makes it infinite.
    if (e.w_major()) {
        struct Sum {
            double n = 0.0, y = 0.0, z = 0.0;
            double total() const { return n + y + z; }
        };
        const auto sum_at = [&](std::size_t i) {
            const recovery::StationForces& p = e.diagram.points[i].f;
            return Sum{axial_term(e, p[kFx]), section_bending(e, about_y, p).ratio,
                       section_bending(e, about_z, p).ratio};
        };
        const std::size_t at = governing_point(e.diagram, [&](std::size_t i) { return sum_at(i).total(); });
        const Sum sum = sum_at(at);
        if (sum.total() != 0.0) {
            e.rows.push_back({"Combined N+M (6.2.1)", "N/N_Rd + My/Mcy_Rd + Mz/Mcz_Rd",
                              logging::format("{} + {} + {}", format_report_number(sum.n), format_report_number(sum.y),
                                              format_report_number(sum.z)),
                              "", sum.total(), std::nullopt, std::nullopt, e.diagram.points[at].x_frac});
        }
    }

    if (!s.w_y) e.note("missing Wy (section modulus) for bending-y");
    if (!s.w_z && e.significant_moment(f.mz)) e.note("missing Wz (section modulus) for bending-z");
    if (!e.w_major() && e.significant_moment(e.m_major())) {
        e.omit(s.y_major() ? "Bending y (6.2.5)" : "Bending z (6.2.5)",
               logging::format("the section gives no section modulus about its major axis for M_Ed = {} {}",
                               e.moment_text(std::fabs(e.m_major())), e.moment_unit()));
    }
    if (!s.a_vz && e.significant_force(f.vz)) {
        e.omit("Shear z (6.2.6)", logging::format("the section gives no shear area a_sy for Vz_Ed = {} {}",
                                                  e.force_text(std::fabs(f.vz)), e.force_unit()));
    }
    if (!s.a_vy && e.significant_force(f.vy)) {
        e.omit("Shear y (6.2.6)", logging::format("the section gives no shear area a_sz for Vy_Ed = {} {}",
                                                  e.force_text(std::fabs(f.vy)), e.force_unit()));
    }
}

}  // namespace zelk::checks
