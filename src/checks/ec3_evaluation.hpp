// The working state of one EN 1993-1-1 member check (one member under one
// combination) and the checks that fill it in order: cross-section
// resistance (6.2), flexural and torsional-flexural buckling (6.3.1),
// lateral-torsional buckling (6.3.2) and the buckling interaction (6.3.3).
// Each check reads what the earlier ones left and adds its rows and notes.
//
// Everything is in SI (metres, newtons, pascals) and in the principal axes
// y' and z' of the section; texts show values again in the document's units.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/check_context.hpp"
#include "checks/ec3_member_chain.hpp"
#include "document/checks.hpp"
#include "elements/member_frame.hpp"
#include "recovery/deflected_shape.hpp"
#include "recovery/member_load_integrals.hpp"

namespace zelk::checks {

// The section as the checks use it, principal axes, SI.
struct Ec3Section {
    const document::Section* record = nullptr;
    const document::Ec3SectionParams* params = nullptr;  // the section's ec3 block, when given
    double area = 0.0;                                   // A, gross
    double area_n = 0.0;                                 // A_N: the effective area of a class 4 section, else A
    double i_y = 0.0;                                    // about y'
    double i_z = 0.0;                                    // about z'
    double j = 0.0;
    std::optional<double> i_w;
    std::optional<double> w_y;   // chosen by the effective class
    std::optional<double> w_z;
    std::string w_y_name;        // which modulus W_y is ("Wpl,y", "Wel,y", "Weff,y")
    std::string w_z_name;
    std::optional<double> a_vz;  // shear area for Vz (the section's a_sy)
    std::optional<double> a_vy;  // shear area for Vy (the section's a_sz)
    int effective_class = 1;
    bool class_assumed = false;  // the section gives no section_class
    bool plastic = false;
    bool class4 = false;
    double fy = 0.0;
    double e = 0.0;
    double g = 0.0;
    double angle_deg = 0.0;  // principal angle, negated for a mirrored member

    bool y_major() const { return i_y >= i_z; }
};

// The member's internal forces at one point along it (principal axes, SI),
// in the convention of the start forces: fx > 0 is compression.
struct ForcePoint {
    double x_frac = 0.0;
    recovery::StationForces f{};
};

// Where a value of the forces at a section changes its form: where the
// magnitude of one component crosses a level (0: where it changes sign; a
// share of a plastic shear resistance, from which the shear reduces a
// resistance).
struct ForceLevel {
    std::size_t component = 0;
    double level = 0.0;
};

// The place along a member where a value of its forces is largest, and the
// value.
struct ForcePeak {
    ForcePoint point;
    double value = 0.0;
};

// The start, the stored stations and the stations where a peak can lie
// between them, and the end (its forces negated), in order of position.
struct MemberForcePoints {
    std::vector<ForcePoint> points;
    bool stored_stations = false;  // the member result holds stations

    // The forces at any x/L: a stored station that stands there, else the
    // member's second-order forces in a second-order set, else the
    // recovery's own station forces from the start forces and the member's
    // loads; linearly between the points where the member carries no loads
    // or its length or loads are not known.
    recovery::StationForces at(double x_frac) const;

    // The first place of the largest value of `value_of` along the member:
    // the points, and between two of them where the value peaks although no
    // force does (a sum of ratios of several forces). `value_of` grows with
    // the magnitude of every component. Between two points each component
    // runs one way (the points hold its extremes), so the value there is no
    // larger than at the largest magnitudes of the two ends: a stretch where
    // that bound does not pass the peak held is passed over. The others are
    // cut where a component crosses one of `levels` (the value's kinks) and
    // each piece searched where the cubic through four of its values peaks:
    // exact where the value is such a cubic (first order, no reduction by
    // shear), and refined by golden section where it is not. A value that
    // is not a number at a point stands once met, as at the points alone.
    ForcePeak peak(const std::function<double(const recovery::StationForces&)>& value_of,
                   std::span<const ForceLevel> levels = {}) const;

    // Filled by `member_force_points`, in principal axes.
    recovery::StationForces start{};
    MemberLoading loading;
    double length = 0.0;
    bool loads_known = false;
    recovery::StationForcesAt second_order;  // empty unless the set is second order
};

// A moment diagram about one axis: its points (position, moment) in order of
// position, and the moment at any position between them.
struct MomentLine {
    std::vector<std::pair<double, double>> points;
    std::function<double(double)> at;
};

// Component indices of `StationForces`.
inline constexpr std::size_t kFx = 0, kFy = 1, kFz = 2, kMy = 4, kMz = 5;

// The turn of member axes into principal axes at a principal angle in
// degrees; its cosine and sine exact at multiples of 90 degrees, so that a
// force about one member axis leaves nothing about the other when the axes
// are swapped.
elements::Roll principal_roll(double angle_deg);

MemberForcePoints member_force_points(const document::Member& member, const document::MemberResult& result,
                                      const document::Results& set, double angle_deg,
                                      const UnityCheckContext& context);

// Design forces, signed: each the value of largest magnitude along the
// member, with where it acts (x/L). N > 0 is compression.
struct Ec3Forces {
    double n = 0.0;
    double vy = 0.0;
    double vz = 0.0;
    double my = 0.0;
    double mz = 0.0;
    double n_at = 0.0;
    double vy_at = 0.0;
    double vz_at = 0.0;
    double my_at = 0.0;
    double mz_at = 0.0;
    double compression = 0.0;  // the largest compression along the member, 0 without any
    double compression_at = 0.0;
};

// One check made, and one row of the trace. `title` names the check and its
// clause; the utilisation has no unit, `unit` stays empty for it.
struct Ec3Row {
    std::string title;
    std::string formula;
    std::string substituted;
    std::string unit;
    double utilization = 0.0;
    std::optional<double> demand;    // document units
    std::optional<double> capacity;  // document units
    std::optional<double> x_frac;    // the governing section along the member
};

// A check that was due but could not be made.
struct Ec3Omission {
    std::string check;
    std::string reason;
};

struct Ec3Evaluation {
    Ec3Evaluation(const document::Ec3SteelSpec& spec_, const document::Member& member_, const document::Results& set_,
                  const UnityCheckContext& context_)
        : spec(spec_), member(member_), set(set_), context(context_) {}

    const document::Ec3SteelSpec& spec;
    const document::Member& member;
    const document::Results& set;
    const UnityCheckContext& context;
    const SetBuckling* member_set = nullptr;
    Ec3Section section;
    MemberForcePoints diagram;
    Ec3Forces forces;
    double gamma_m0 = 1.0;
    double gamma_m1 = 1.0;

    std::vector<std::string> notes;
    std::vector<Ec3Row> rows;
    std::vector<Ec3Omission> omissions;

    // Cross-section resistances (6.2): M_c,Rd about each axis, as 6.3.2 and
    // 6.3.3 take them; the reduction by shear (6.2.8) belongs to the
    // cross-section checks alone, section by section.
    double n_rd = 0.0;
    std::optional<double> m_y_rd;
    std::optional<double> m_z_rd;

    // Flexural and torsional-flexural buckling (6.3.1), about y' and z'.
    bool flexural_made = false;
    double n_cr_y = 0.0;
    double n_cr_z = 0.0;
    double lambda_y = 0.0;
    double lambda_z = 0.0;
    double chi_y = 1.0;
    double chi_z = 1.0;
    bool torsional_computed = false;
    double n_cr_t = 0.0;
    double n_cr_tf = 0.0;

    // Lateral-torsional buckling (6.3.2).
    bool ltb_made = false;
    double m_b_rd = 0.0;
    double chi_lt = 1.0;
    double c1 = 1.0;
    double lambda_0 = 0.0;
    double a_lt = 0.0;
    // The major-axis diagram of the braced segment the check took (positions
    // as fractions of it, moments signed as the member's own), when the
    // segment comes from the braces of the member's chain: the moment
    // factor of lateral-torsional buckling in the interaction reads it.
    std::optional<MomentLine> ltb_segment_moments;

    // The interaction by Annex A with the compression at or past an elastic
    // critical force its factors divide by: what the warning of it says of
    // the member ("member 3 has N_Ed = ... reaching N_cr,z = ..."). Said
    // beside the result, which stays as the checks give it.
    std::optional<std::string> critical_force_passed;

    // The major and minor principal axis (y' is major when I_y >= I_z).
    double m_major() const { return section.y_major() ? forces.my : forces.mz; }
    double m_minor() const { return section.y_major() ? forces.mz : forces.my; }
    const std::optional<double>& w_major() const { return section.y_major() ? section.w_y : section.w_z; }
    const std::optional<double>& m_major_rd() const { return section.y_major() ? m_y_rd : m_z_rd; }
    const std::optional<double>& m_minor_rd() const { return section.y_major() ? m_z_rd : m_y_rd; }

    // The row of a demand against its resistance, both SI and of one kind:
    // "{demand} {unit} / {capacity} {unit}" and `suffix`, shown in the
    // document's units; the row's value is their ratio, without a unit.
    Ec3Row ratio_row(std::string title, std::string formula, double demand, double capacity, DimensionKind kind,
                     std::string_view suffix = {}) const;

    // A resistance worked out in the document's units: "{a} {unit} · {b}
    // {unit} / {divisor} = {result} {unit}", and where the product of the
    // factors' units is not the result's unit, the conversion between them
    // ("; 1 m²·MPa = 1000 kN"), so that the numbers shown multiply out. A
    // divisor made of factors is written as `divisor_text` says.
    struct Factor {
        double si = 0.0;
        DimensionKind kind = DimensionKind::none;
    };
    std::string worked_product(std::initializer_list<Factor> factors, double divisor, double result_si,
                               DimensionKind result_kind, std::string_view divisor_text = {}) const;

    // Document-unit texts of SI values.
    std::string force_text(double si) const;
    std::string moment_text(double si) const;
    std::string length_text(double si) const;
    std::string area_text(double si) const;
    double force_shown(double si) const;
    double moment_shown(double si) const;
    const std::string& force_unit() const { return context.units.force; }
    std::string moment_unit() const;

    // Whether a force or a moment is more than rounding noise of the solve
    // next to the section's squash load A fy (times sqrt(A) for a moment).
    // Only a significant demand without a resistance to set against it is
    // reported as unchecked or as infinite.
    bool significant_force(double si) const;
    bool significant_moment(double si) const;

    void note(std::string text) { notes.push_back(std::move(text)); }
    // A due check that cannot be made: named in the notes and the trace.
    void omit(std::string check, std::string reason) {
        notes.push_back(check + " not evaluated: " + reason);
        omissions.push_back({std::move(check), std::move(reason)});
    }
};

// demand / capacity where a zero demand counts 0 whatever the capacity (a
// vanished resistance with nothing to resist is no failure) and a non-zero
// demand over a zero capacity is infinite.
double demand_ratio(double demand, double capacity);

// The imperfection factor of a buckling curve; none when the curve is not
// given.
std::optional<double> imperfection_factor(const std::optional<document::BucklingCurve>& curve);
inline constexpr double kCurveB = 0.34;

// chi = min(1, 1 / (Phi + sqrt(Phi^2 - lambda^2))), Phi = 0.5 (1 + alpha
// (lambda - 0.2) + lambda^2) (6.49, 6.56). An infinite or undefined
// slenderness (no elastic critical force) gives 0: no resistance.
double reduction_factor(double slenderness, double alpha);

inline constexpr double kPiSquared = 9.869604401089358;

// An elastic critical force or moment that falls with the square of its
// length, stiffness / length^2 (pi^2 E I / L^2): infinite for a length of 0
// whatever the stiffness, since a member braced all along (a buckling
// length given as 0) does not buckle, where 0 / 0 would give no number.
double elastic_critical(double stiffness, double length);

// 6.2: axial force, bending, shear (with its reduction of the bending
// resistance) and their linear combination.
void cross_section_checks(Ec3Evaluation& e);
// 6.3.1 and 6.3.1.4, for a member in compression.
void flexural_buckling_checks(Ec3Evaluation& e);
// 6.3.2.2, for a member bent about its major axis.
void lateral_torsional_buckling_check(Ec3Evaluation& e);
// 6.3.3 with Annex A or B, for a member in compression and bending.
void buckling_interaction_check(Ec3Evaluation& e);
// What the warning says of a member that 6.3.3 leaves out for want of
// compression although it is bent about both axes with a lateral-torsional
// check that reduces its resistance, where the two ratios it does not add
// exceed 1 together ("member 3 has N_Ed = ... and ..."); none otherwise.
std::optional<std::string> bending_not_combined(const Ec3Evaluation& e);

}  // namespace zelk::checks
