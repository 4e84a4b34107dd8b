// Cross-section resistance, EN 1993-1-1 6.2: axial force (6.2.3, 6.2.4),
// bending about each principal axis (6.2.5), shear along each (6.2.6) with
// its reduction of the bending resistance (6.2.8), and the linear sum of
// the three ratios (6.2.1 (7)).
#include <cmath>
#include <limits>

#include "checks/ec3_evaluation.hpp"
#include "checks/report_text.hpp"
#include "core/log.hpp"

namespace zelk::checks {
namespace {

constexpr double kSqrt3 = 1.7320508075688772;
// Above this share of the plastic shear resistance the shear reduces the
// bending resistance (6.2.8 (2)).
constexpr double kShearInteraction = 0.5;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct ShearResistance {
    std::optional<double> v_pl_rd;
    double rho = 0.0;
};

// V_pl,Rd = A_v (fy / sqrt 3) / gamma_M0 and rho = (2 V_Ed / V_pl,Rd - 1)^2
// above half of it (not capped: a shear above V_pl,Rd fails on its own row).
ShearResistance shear_resistance(const std::optional<double>& shear_area, double v_ed, const Ec3Evaluation& e) {
    ShearResistance out;
    if (!shear_area) return out;
    out.v_pl_rd = *shear_area * (e.section.fy / kSqrt3) / e.gamma_m0;
    if (*out.v_pl_rd > 0.0 && std::fabs(v_ed) > kShearInteraction * *out.v_pl_rd) {
        const double r = 2.0 * std::fabs(v_ed) / *out.v_pl_rd - 1.0;
        out.rho = r * r;
    }
    return out;
}

// One bending term of the linear sum: 0 without a moment, infinite for a
// moment that no modulus resists.
double bending_term(double m_ed, const std::optional<double>& m_rd, const Ec3Evaluation& e) {
    if (m_rd) return demand_ratio(std::fabs(m_ed), *m_rd);
    return e.significant_moment(m_ed) ? kInfinity : 0.0;
}

}  // namespace

void cross_section_checks(Ec3Evaluation& e) {
    const Ec3Section& s = e.section;
    const Ec3Forces& f = e.forces;

    // a_sy carries Vz and reduces bending about y; a_sz carries Vy.
    const ShearResistance shear_z = shear_resistance(s.a_vz, f.vz, e);
    const ShearResistance shear_y = shear_resistance(s.a_vy, f.vy, e);
    e.rho_z = shear_z.rho;
    e.rho_y = shear_y.rho;
    if (e.rho_z > 0.0) {
        e.note("\u00a76.2.8: Vz_Ed > 0.5\u00b7Vpl,Rd,z \u2014 bending resistance about y reduced by \u03c1 = " +
               format_report_number(e.rho_z));
    }
    if (e.rho_y > 0.0) {
        e.note("\u00a76.2.8: Vy_Ed > 0.5\u00b7Vpl,Rd,y \u2014 bending resistance about z reduced by \u03c1 = " +
               format_report_number(e.rho_y));
    }

    e.n_rd = s.area_n * s.fy / e.gamma_m0;
    if (s.w_y) e.m_y_rd = (1.0 - e.rho_z) * *s.w_y * s.fy / e.gamma_m0;
    if (s.w_z) e.m_z_rd = (1.0 - e.rho_y) * *s.w_z * s.fy / e.gamma_m0;

    if (f.n != 0.0) {
        const double n = std::fabs(f.n);
        e.rows.push_back({"Axial (6.2.3/4)", "N_Ed / (A\u00b7fy/\u03b3M0)",
                          logging::format("{} / ({} \u00b7 {} / {})", e.force_text(n), e.area_text(s.area_n),
                                          e.stress_text(s.fy), format_report_number(e.gamma_m0)),
                          e.force_unit(), n / e.n_rd, e.force_shown(n), e.force_shown(e.n_rd)});
    }
    if (e.m_y_rd && f.my != 0.0) {
        e.rows.push_back(e.ratio_row("Bending y (6.2.5)", "My_Ed / (Wy\u00b7fy/\u03b3M0)", std::fabs(f.my),
                                     *e.m_y_rd, DimensionKind::moment));
    }
    if (e.m_z_rd && f.mz != 0.0) {
        e.rows.push_back(e.ratio_row("Bending z (6.2.5)", "Mz_Ed / (Wz\u00b7fy/\u03b3M0)", std::fabs(f.mz),
                                     *e.m_z_rd, DimensionKind::moment));
    }
    if (shear_z.v_pl_rd && f.vz != 0.0) {
        e.rows.push_back(e.ratio_row("Shear z (6.2.6)", "Vz_Ed / (Avz\u00b7(fy/\u221a3)/\u03b3M0)", std::fabs(f.vz),
                                     *shear_z.v_pl_rd, DimensionKind::force));
    }
    if (shear_y.v_pl_rd && f.vy != 0.0) {
        e.rows.push_back(e.ratio_row("Shear y (6.2.6)", "Vy_Ed / (Avy\u00b7(fy/\u221a3)/\u03b3M0)", std::fabs(f.vy),
                                     *shear_y.v_pl_rd, DimensionKind::force));
    }
    // The linear sum needs the major-axis modulus; a minor-axis moment
    // without its modulus makes it infinite.
    if (e.w_major()) {
        const double n_term = demand_ratio(std::fabs(f.n), e.n_rd);
        const double y_term = bending_term(f.my, e.m_y_rd, e);
        const double z_term = bending_term(f.mz, e.m_z_rd, e);
        e.rows.push_back({"Combined N+M (6.2.1)", "N/N_Rd + My/Mcy_Rd + Mz/Mcz_Rd",
                          logging::format("{} + {} + {}", format_report_number(n_term), format_report_number(y_term),
                                          format_report_number(z_term)),
                          "", n_term + y_term + z_term, std::nullopt, std::nullopt});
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
