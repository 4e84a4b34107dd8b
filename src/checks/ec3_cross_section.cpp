// Cross-section resistance, EN 1993-1-1 6.2: axial force (6.2.3, 6.2.4),
// bending about each principal axis (6.2.5), shear along each (6.2.6), the
// reduction of the bending resistance by the shear in the same section
// (6.2.8), and the linear sum of the three ratios (6.2.1 (7)).
//
// Bending and the linear sum are checked section by section along the
// member: a moment meets the resistance that the shear of its own section
// leaves, so a large shear near a support does not reduce the resistance
// at midspan, where the moment peaks and the shear vanishes. Each takes the
// section where its own ratio peaks, which need not be where any one force
// does: the sum of a moment falling from one end and another peaking at
// midspan peaks between them (MemberForcePoints::peak).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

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
    const std::optional<double>& modulus;
    const std::string& modulus_name;
    const std::optional<double>& shear_area;  // of that shear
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

// The places where the ratio of a section changes its form: where the
// shear along `shear` reaches half its plastic resistance (6.2.8) and the
// whole of it.
void shear_levels(std::size_t shear, const std::optional<double>& v_pl_rd, std::vector<ForceLevel>& out) {
    if (!v_pl_rd || !(*v_pl_rd > 0.0)) return;
    out.push_back({shear, kShearInteraction * *v_pl_rd});
    out.push_back({shear, *v_pl_rd});
}

void bending_row(Ec3Evaluation& e, const BendingAxis& axis, const char* name, const char* shear_name) {
    // The moment against the resistance its shear leaves: where the ratio
    // peaks, which may lie beside the peak of the moment.
    std::vector<ForceLevel> levels{{axis.moment, 0.0}};
    shear_levels(axis.shear, axis.v_pl_rd, levels);
    const ForcePoint p =
        e.diagram.peak([&](const recovery::StationForces& f) { return section_bending(e, axis, f).ratio; }, levels)
            .point;
    const SectionBending b = section_bending(e, axis, p.f);
    if (b.ratio == 0.0) return;
    const std::string title = b.rho > 0.0 ? logging::format("Bending {} with shear (6.2.8)", name)
                                          : logging::format("Bending {} (6.2.5)", name);
    // How M_c,Rd comes about, and the class that chose its modulus.
    std::string suffix = logging::format(
        "  (M_c,Rd = {}\u00b7fy/\u03b3M0 = {}", axis.modulus_name,
        e.worked_product({{*axis.modulus, DimensionKind::length3}, {e.section.fy, DimensionKind::stress}}, e.gamma_m0,
                         *axis.m_c_rd, DimensionKind::moment));
    if (e.section.class_assumed) {
        suffix += logging::format("; class {} assumed: the section gives no section_class",
                                  e.section.effective_class);
    }
    if (b.rho >= 1.0) {
        suffix += logging::format("; V{}_Ed = {} {} \u2265 V_pl,{},Rd = {} {}: no bending resistance is left",
                                  shear_name, e.force_text(b.v), e.force_unit(), shear_name,
                                  e.force_text(*axis.v_pl_rd), e.force_unit());
        e.note(logging::format("\u00a76.2.8 at x/L = {}: the shear V{}_Ed = {} {} exhausts the plastic shear "
                               "resistance, so no bending resistance about {} is left there.",
                               format_report_number(p.x_frac), shear_name, e.force_text(b.v), e.force_unit(), name));
    } else if (b.rho > 0.0) {
        suffix += logging::format("; \u03c1 = {} from V{}_Ed = {} {} > 0.5\u00b7V_pl,{},Rd = {} {}",
                                  format_report_number(b.rho), shear_name, e.force_text(b.v), e.force_unit(),
                                  shear_name, e.force_text(kShearInteraction * *axis.v_pl_rd), e.force_unit());
        e.note(logging::format("\u00a76.2.8 at x/L = {}: V{}_Ed > 0.5\u00b7V_pl,Rd \u2014 bending resistance about {} "
                               "reduced by \u03c1 = {} there.",
                               format_report_number(p.x_frac), shear_name, name, format_report_number(b.rho)));
    }
    suffix += ")";
    const std::string formula = b.rho > 0.0
                                    ? logging::format("M{}_Ed / ((1 \u2212 \u03c1)\u00b7W{}\u00b7fy/\u03b3M0)", name, name)
                                    : logging::format("M{}_Ed / (W{}\u00b7fy/\u03b3M0)", name, name);
    Ec3Row row = e.ratio_row(title, formula, b.m, b.m_rd, DimensionKind::moment, suffix);
    row.utilization = b.ratio;
    row.x_frac = p.x_frac;
    e.rows.push_back(std::move(row));
}

// V_Ed against V_pl,Rd, and how V_pl,Rd comes about.
void shear_row(Ec3Evaluation& e, const char* title, const char* axis, double shear_area, double v_ed,
               double v_pl_rd, double at) {
    Ec3Row row = e.ratio_row(
        title, logging::format("V{}_Ed / (Av{}\u00b7(fy/\u221a3)/\u03b3M0)", axis, axis), v_ed, v_pl_rd,
        DimensionKind::force,
        logging::format("  (V_pl,{},Rd = {})", axis,
                        e.worked_product({{shear_area, DimensionKind::area}, {e.section.fy, DimensionKind::stress}},
                                         kSqrt3 * e.gamma_m0, v_pl_rd, DimensionKind::force,
                                         "(\u221a3\u00b7" + format_report_number(e.gamma_m0) + ")")));
    row.x_frac = at;
    e.rows.push_back(std::move(row));
}

// The axial resistance of a section whose shear exceeds half its plastic
// resistance (6.2.10 (3)): the yield strength reduced to (1 - rho) fy over
// each shear area, A_V = A - rho_z A_vz - rho_y A_vy (not below 0).
double shear_reduced_area(const Ec3Evaluation& e, double rho_z, double rho_y) {
    const Ec3Section& s = e.section;
    const double area = s.area_n - rho_z * s.a_vz.value_or(0.0) - rho_y * s.a_vy.value_or(0.0);
    return std::max(area, 0.0);
}

// The terms of the linear sum at one section (6.2.1 (7)), the axial term
// against the resistance its shear leaves (6.2.10 (3)).
struct LinearSum {
    SectionBending y;
    SectionBending z;
    double n = 0.0;
    double area_v = 0.0;  // the area the axial term is taken over
    double n_ratio = 0.0;
    double total() const { return n_ratio + y.ratio + z.ratio; }
    bool reduced() const { return y.rho > 0.0 || z.rho > 0.0; }
};

LinearSum linear_sum(const Ec3Evaluation& e, const BendingAxis& about_y, const BendingAxis& about_z,
                     const recovery::StationForces& f) {
    LinearSum out;
    out.y = section_bending(e, about_y, f);
    out.z = section_bending(e, about_z, f);
    out.n = std::fabs(f[kFx]);
    out.area_v = shear_reduced_area(e, out.y.rho, out.z.rho);
    if (std::isnan(out.n)) {
        out.n_ratio = out.n;
    } else if (e.significant_force(out.n)) {
        const double n_rd = out.area_v * e.section.fy / e.gamma_m0;
        out.n_ratio = n_rd > 0.0 ? out.n / n_rd : kInfinity;
    }
    return out;
}

// How the axial resistance of a section under large shear comes about.
std::string shear_reduced_axial_text(const Ec3Evaluation& e, const LinearSum& sum) {
    const Ec3Section& s = e.section;
    const std::string area_unit = dimension_unit_text(e.context.units, DimensionKind::area);
    std::string symbols = "A";
    std::string values = e.area_text(s.area_n) + " " + area_unit;
    if (sum.y.rho > 0.0) {
        symbols += " \u2212 \u03c1z\u00b7Avz";
        values += " \u2212 " + format_report_number(sum.y.rho) + "\u00b7" + e.area_text(*s.a_vz) + " " + area_unit;
    }
    if (sum.z.rho > 0.0) {
        symbols += " \u2212 \u03c1y\u00b7Avy";
        values += " \u2212 " + format_report_number(sum.z.rho) + "\u00b7" + e.area_text(*s.a_vy) + " " + area_unit;
    }
    return logging::format(
        "  (6.2.10(3): (1 \u2212 \u03c1)\u00b7fy over the shear area: N_V,Rd = ({})\u00b7fy/\u03b3M0 = {}; {} = {})",
        symbols,
        e.worked_product({{sum.area_v, DimensionKind::area}, {s.fy, DimensionKind::stress}}, e.gamma_m0,
                         sum.area_v * s.fy / e.gamma_m0, DimensionKind::force),
        symbols, values);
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
    const BendingAxis about_y{kMy, kFz, e.m_y_rd, v_pl_z, s.w_y, s.w_y_name, s.a_vz};
    const BendingAxis about_z{kMz, kFy, e.m_z_rd, v_pl_y, s.w_z, s.w_z_name, s.a_vy};

    if (e.significant_force(f.n)) {
        Ec3Row row = e.ratio_row("Axial (6.2.3/4)", "N_Ed / (A\u00b7fy/\u03b3M0)", std::fabs(f.n), e.n_rd,
                                 DimensionKind::force,
                                 "  (N_Rd = " +
                                     e.worked_product({{s.area_n, DimensionKind::area}, {s.fy, DimensionKind::stress}},
                                                      e.gamma_m0, e.n_rd, DimensionKind::force) +
                                     ")");
        row.x_frac = f.n_at;
        e.rows.push_back(std::move(row));
    }
    if (e.m_y_rd) bending_row(e, about_y, "y", "z");
    if (e.m_z_rd) bending_row(e, about_z, "z", "y");
    if (v_pl_z && e.significant_force(f.vz))
        shear_row(e, "Shear z (6.2.6)", "z", *s.a_vz, std::fabs(f.vz), *v_pl_z, f.vz_at);
    if (v_pl_y && e.significant_force(f.vy))
        shear_row(e, "Shear y (6.2.6)", "y", *s.a_vy, std::fabs(f.vy), *v_pl_y, f.vy_at);
    // The linear sum needs the major-axis modulus; a minor-axis moment
    // without its modulus makes it infinite.
    if (e.w_major()) {
        // The sum peaks where its terms together do, not where one of them
        // does: between the points, where the member is loaded.
        std::vector<ForceLevel> levels{{kFx, 0.0}, {kMy, 0.0}, {kMz, 0.0}};
        shear_levels(kFz, v_pl_z, levels);
        shear_levels(kFy, v_pl_y, levels);
        const ForcePoint at =
            e.diagram
                .peak([&](const recovery::StationForces& f) { return linear_sum(e, about_y, about_z, f).total(); },
                      levels)
                .point;
        const LinearSum sum = linear_sum(e, about_y, about_z, at.f);
        if (sum.total() != 0.0) {
            const bool reduced = sum.reduced() && sum.n_ratio != 0.0;
            e.rows.push_back({"Combined N+M (6.2.1)",
                              reduced ? "N/N_V,Rd + My/Mcy_Rd + Mz/Mcz_Rd" : "N/N_Rd + My/Mcy_Rd + Mz/Mcz_Rd",
                              sum_text({{sum.n_ratio, format_report_number(sum.n_ratio)},
                                        {sum.y.ratio, format_report_number(sum.y.ratio)},
                                        {sum.z.ratio, format_report_number(sum.z.ratio)}}) +
                                  (reduced ? shear_reduced_axial_text(e, sum) : std::string()),
                              "", sum.total(), std::nullopt, std::nullopt, at.x_frac});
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
