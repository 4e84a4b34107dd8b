// The frame of the steel member checks: the section and its class, the
// principal axes, the design forces along the member, the checks in their
// order, and the governing row.
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "checks/ec3_checks.hpp"
#include "checks/ec3_evaluation.hpp"
#include "checks/member_stations.hpp"
#include "checks/report_text.hpp"
#include "checks/status.hpp"
#include "core/log.hpp"
#include "document/diagnostic_codes.hpp"
#include "recovery/extreme_stations.hpp"

namespace zelk::checks {
namespace {

using document::EntityUnityResult;
using document::UtilizationStatus;

// Marks a value without a verdict. Every ordered comparison with it is false, so it cannot win a
// search for the largest value by itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr const char* kNoSection = "EC3: member has no section/material";
constexpr const char* kClass4Area =
    "EC3: class 4 sections require an effective area (EN 1993-1-5) \u2014 provide ec3.a_eff; check skipped";
constexpr const char* kClass4Moduli =
    "EC3: class 4 sections carrying bending require effective section moduli (EN 1993-1-5) \u2014 provide "
    "ec3.wel_y_eff (and ec3.wel_z_eff for minor-axis bending); check skipped";
constexpr const char* kNotEvaluated = "Not evaluated";
constexpr const char* kWholeCheck = "EN 1993-1-1 member checks";
constexpr int kFirstClass4 = 4;
// A demand below this share of the section's resistance scale cannot change
// a verdict: it is what rounding leaves of a force the structure does not
// carry.
constexpr double kNegligibleShare = 1e-9;
constexpr int kElasticClass = 3;
// Unit conversions within this of 1 are none.
constexpr double kSameUnit = 1e-12;

// The search for a peak between the points (MemberForcePoints::peak): the
// bisections that find where a component crosses a level (2^-60 of a
// stretch), the deviation from a cubic, relative to the values, below which
// a value is taken as the cubic it fits, and the golden-section steps where
// it is not (0.618^60, about 3e-13 of the bracket).
constexpr int kLevelBisections = 60;
constexpr double kCubicTolerance = 1e-9;
constexpr int kGoldenSteps = 60;
// The ratio g solves g * g = 1 - g. That is why one inner point of a golden-section bracket falls
// on an inner point of the next and its value can be used again.
constexpr double kGoldenRatio = 0.6180339887498949;

// The components whose extremes the checks take along a member.
constexpr std::array<int, 5> kCheckedComponents{0, 1, 2, 4, 5};

// (y, z) turned into principal axes.
struct PrincipalTurn {
    elements::Roll roll;
    bool turned = false;

    // An angle of exactly 0 skips the turn altogether, so the values pass through unchanged to the
    // last bit.
    explicit PrincipalTurn(double angle_deg) : roll(principal_roll(angle_deg)), turned(angle_deg != 0.0) {}

    void apply(double& y, double& z) const { std::tie(y, z) = roll(y, z); }
    recovery::StationForces forces(recovery::StationForces f) const {
        if (turned) {
            // The two shear forces turn as one pair and the two bending moments as another.
            // Entries 0 and 3, along and about the member's axis, are the same in both frames.
            apply(f[1], f[2]);
            apply(f[4], f[5]);
        }
        return f;
    }
    elements::Vec3 vector(elements::Vec3 v) const {
        if (turned) apply(v.y(), v.z());
        return v;
    }
    // Works on its own copy. Loads have to be turned by the same angle as the start forces,
    // because the forces along the member are later worked out from the two together.
    MemberLoading loading(MemberLoading l) const {
        if (!turned) return l;
        for (recovery::MemberLoadPiece& p : l.pieces) p.local_direction = vector(p.local_direction);
        for (PointAction& p : l.points) {
            p.force = vector(p.force);
            p.moment = vector(p.moment);
        }
        return l;
    }
};

// The principal angle of a member's section, negated for a mirrored member.
double member_principal_angle(const document::Member& member, const document::Section& section) {
    const double angle = elements::checked_principal_axes(section).angle_deg;
    return member.mirror ? -angle : angle;
}


// No verdict: why, in the message and as the trace's one step.
EntityUnityResult not_evaluated(std::string reason) {
    EntityUnityResult r;
    r.utilization = kNaN;
    r.demand = kNaN;
    r.status = UtilizationStatus::Indeterminate;
    // Has to come before the move below, which empties `reason`.
    r.trace.push_back(calc_step(kNotEvaluated, kWholeCheck, reason, kNaN));
    r.message = std::move(reason);
    return r;
}

// NaN, infinity, zero and negative values all fail.
bool valid_partial_factor(double gamma) { return std::isfinite(gamma) && gamma > 0.0; }

// The values of the records a member's check reads that no check can take:
// "yield_stress = -3.550e8 (material 1) is below 0". A length, a length
// factor, a resistance value or C1 of 0 is graded as it reads (a braced
// length buckles at no force, chi = 1; a resistance of 0 fails at an
// infinite utilisation); one below 0 or not finite would grade from a
// sign or give no number. An equivalent uniform moment factor scales a
// moment's share of the interaction: 0 would drop the moment, so it must
// be above 0. A material or section that no steel check reads may hold
// anything (a concrete's yield_stress): only the check that reads it is
// left without a verdict.
std::vector<std::string> unusable_inputs(const document::Ec3SteelSpec& spec, const document::Section& section,
                                         const document::Material& material, const SetBuckling* set) {
    // Plain and optional fields both convert to the optional value, so one list can hold required
    // and optional inputs alike.
    struct Given {
        const char* key;
        std::optional<double> value;
    };
    std::vector<std::string> out;
    // The finite test comes first: a NaN would pass both comparisons below it.
    const auto fault_of = [](double v, bool zero_allowed) -> const char* {
        if (!std::isfinite(v)) return "is not a finite number";
        if (v < 0.0) return "is below 0";
        if (v == 0.0 && !zero_allowed) return "is not above 0";
        return nullptr;
    };
    const auto need = [&](const std::string& owner, bool zero_allowed, std::initializer_list<Given> values) {
        for (const Given& g : values) {
            // An absent optional value is no fault here; whether a check can do without it is
            // decided where it is used.
            const char* fault = g.value ? fault_of(*g.value, zero_allowed) : nullptr;
            if (fault != nullptr)
                out.push_back(logging::format("{} = {} ({}) {}", g.key, format_report_number(*g.value), owner, fault));
        }
    };
    const std::string spec_owner = "the Ec3Steel spec";
    need(spec_owner, true, {{"c1", spec.c1}});
    need(spec_owner, false, {{"cmy", spec.cmy}, {"cmz", spec.cmz}, {"cm_lt", spec.cm_lt}});
    need(logging::format("material {}", material.id), true,
         {{"yield_stress", material.yield_stress}, {"e_mod", material.e_mod}, {"g_mod", material.g_mod}});
    const std::optional<document::Ec3SectionParams>& ec3 = section.ec3;
    need(logging::format("section {}", section.id), true,
         {{"area", section.area}, {"i_y", section.i_y}, {"i_z", section.i_z}, {"j", section.j},
          {"i_w", section.i_w}, {"wel_y", section.wel_y}, {"wel_z", section.wel_z}, {"wpl_y", section.wpl_y},
          {"wpl_z", section.wpl_z}, {"a_sy", section.a_sy}, {"a_sz", section.a_sz},
          {"ec3.a_eff", ec3 ? ec3->a_eff : std::nullopt}, {"ec3.wel_y_eff", ec3 ? ec3->wel_y_eff : std::nullopt},
          {"ec3.wel_z_eff", ec3 ? ec3->wel_z_eff : std::nullopt}});
    // A member in no set has no lengths or factors to look at.
    if (set != nullptr && set->set != nullptr) {
        const document::MemberSet& ms = *set->set;
        need(logging::format("member set {}", ms.id), true,
             {{"buckling_length_y", ms.buckling_length_y}, {"buckling_length_z", ms.buckling_length_z},
              {"buckling_length_t", ms.buckling_length_t}, {"ltb_length", ms.ltb_length},
              {"effective_length_factor_y", ms.effective_length_factor_y},
              {"effective_length_factor_z", ms.effective_length_factor_z}});
    }
    return out;
}

std::string unusable_inputs_text(const std::vector<std::string>& values) {
    // Needs at least one entry. Three entries join as "a, b and c".
    std::string list = values.front();
    for (std::size_t i = 1; i < values.size(); ++i) list += (i + 1 == values.size() ? " and " : ", ") + values[i];
    return logging::format("EC3: {}, which the checks cannot take; check not evaluated", list);
}

// Design forces: each component's value of largest magnitude along the
// member, a later point taking the place of an equal one; and the largest
// compression.
Ec3Forces design_forces(const MemberForcePoints& diagram) {
    Ec3Forces out;
    // Compares magnitudes but stores the signed value and where it occurs. Needs at least one
    // point.
    const auto largest = [&diagram](std::size_t k, double& value, double& at) {
        std::size_t held = 0;
        for (std::size_t i = 1; i < diagram.points.size(); ++i)
            if (std::fabs(diagram.points[i].f[k]) >= std::fabs(diagram.points[held].f[k])) held = i;
        value = diagram.points[held].f[k];
        at = diagram.points[held].x_frac;
    };
    largest(kFx, out.n, out.n_at);
    largest(kFy, out.vy, out.vy_at);
    largest(kFz, out.vz, out.vz_at);
    largest(kMy, out.my, out.my_at);
    largest(kMz, out.mz, out.mz_at);
    // Compression is positive in this component. The strict comparison keeps the first of equal
    // points, unlike the search above, and a member without compression leaves the initial values
    // in place.
    for (const ForcePoint& p : diagram.points) {
        if (p.f[kFx] > out.compression) {
            out.compression = p.f[kFx];
            out.compression_at = p.x_frac;
        }
    }
    return out;
}

// The section in SI and principal axes, with its moduli chosen by the
// effective class; a skip text when a class 4 section lacks what it needs.
std::optional<std::string> prepare_section(Ec3Evaluation& e, const document::Section& s,
                                           const document::Material& material) {
    // Needs e.forces filled in beforehand, since the class 4 branch asks whether the member is
    // bent. A returned text means the section is only partly prepared and must not be used for
    // checks.
    const DisplayUnits& u = e.context.units;
    const double l = u.factors.length_factor;
    const double l2 = l * l;
    const double l3 = l2 * l;
    const double l4 = l2 * l2;
    const double p = u.factors.pressure_factor;
    // Keeps an absent value absent, so that a missing modulus or area is not taken for a zero one.
    const auto scaled = [](const std::optional<double>& v, double factor) -> std::optional<double> {
        if (!v) return std::nullopt;
        return *v * factor;
    };
    const auto either = [](const std::optional<double>& a, const std::optional<double>& b) { return a ? a : b; };

    Ec3Section& out = e.section;
    // The first principal inertia goes to y' and the second to z'.
    const elements::PrincipalAxes axes = elements::checked_principal_axes(s);
    out.record = &s;
    out.params = s.ec3 ? &*s.ec3 : nullptr;
    out.area = s.area * l2;
    // Starts as the gross area; only the class 4 branch replaces it with the effective one.
    out.area_n = out.area;
    out.i_y = axes.i_1 * l4;
    out.i_z = axes.i_2 * l4;
    out.j = s.j * l4;
    // The warping constant is a length to the sixth power, hence the product of the two factors.
    out.i_w = scaled(s.i_w, l4 * l2);
    out.a_vz = scaled(s.a_sy, l2);
    out.a_vy = scaled(s.a_sz, l2);
    out.fy = material.yield_stress * p;
    out.e = material.e_mod * p;
    out.g = material.g_mod * p;

    const std::optional<double> wel_y = scaled(s.wel_y, l3);
    const std::optional<double> wel_z = scaled(s.wel_z, l3);
    const std::optional<double> wpl_y = scaled(s.wpl_y, l3);
    const std::optional<double> wpl_z = scaled(s.wpl_z, l3);
    const SectionClassUsed section_class = ec3_section_class(s);
    out.effective_class = section_class.value;
    out.class_assumed = section_class.assumed;

    if (out.effective_class >= kFirstClass4) {
        if (!out.params || !out.params->a_eff) return kClass4Area;
        // significant_moment measures against section.area and section.fy, so both have to be set
        // before this line.
        const bool bent = e.significant_moment(e.forces.my) || e.significant_moment(e.forces.mz);
        if (bent && !out.params->wel_y_eff) return kClass4Moduli;
        out.area_n = *out.params->a_eff * l2;
        // The effective modulus comes first, then the elastic, then the plastic one. The names
        // below repeat the same order of choice and must change along with it, or the trace would
        // name a modulus that was not used.
        out.w_y = either(scaled(out.params->wel_y_eff, l3), either(wel_y, wpl_y));
        out.w_z = either(scaled(out.params->wel_z_eff, l3), either(wel_z, wpl_z));
        out.w_y_name = out.params->wel_y_eff ? "Weff,y" : wel_y ? "Wel,y" : "Wpl,y";
        out.w_z_name = out.params->wel_z_eff ? "Weff,z" : wel_z ? "Wel,z" : "Wpl,z";
        out.class4 = true;
        e.note("Class 4: using user-supplied effective section properties (A_eff, W_eff per EN 1993-1-5).");
    } else if (out.effective_class == kElasticClass) {
        out.w_y = wel_y;
        out.w_z = either(wel_z, wpl_z);
        out.w_y_name = "Wel,y";
        out.w_z_name = wel_z ? "Wel,z" : "Wpl,z";
        if (section_class.assumed) {
            e.note("Class 3 assumed (the section gives no section_class and no wpl_y): elastic resistances are "
                   "used; give section_class 4 with the effective values for a slender section.");
        }
    } else {
        // Classes 1 and 2 prefer the plastic modulus and fall back to the elastic one for each
        // axis separately, so the two axes may use different kinds. The names follow the same
        // choice.
        out.w_y = either(wpl_y, wel_y);
        out.w_z = either(wpl_z, wel_z);
        out.w_y_name = wpl_y ? "Wpl,y" : "Wel,y";
        out.w_z_name = wpl_z ? "Wpl,z" : "Wel,z";
        out.plastic = true;
        if (section_class.assumed) {
            e.note("Class 1 assumed from wpl_y (the section's ec3 block gives no section_class): plastic "
                   "resistances are used; give section_class for a class 3 or 4 section.");
        }
    }
    return std::nullopt;
}

// The governing row, the status and the result of a finished evaluation.
EntityUnityResult finish(Ec3Evaluation& e, const std::array<double, 3>& thresholds) {
    // Turns rows without a number into omissions. This has to happen before the verdict below,
    // which counts the omissions: the search for the governing row passes over a NaN and would
    // otherwise grade the member on the remaining rows alone.
    for (const Ec3Row& row : e.rows)
        if (std::isnan(row.utilization))
            e.omit(row.title, "its value is not a number: a section or material value is not finite");

    const Ec3Row* governing = nullptr;
    double uc = 0.0;
    // Equal utilizations keep the earlier row. If none is above 0 there is no governing row, and
    // the trace gets no "Governing" step.
    for (const Ec3Row& row : e.rows) {
        if (row.utilization > uc) {
            uc = row.utilization;
            governing = &row;
        }
    }
    UtilizationStatus status = grade_utilization(uc, thresholds);
    // A failure found stands; otherwise a check that could not be made
    // leaves no verdict.
    const bool determined = e.omissions.empty() || status == UtilizationStatus::Red;
    if (!determined) status = UtilizationStatus::Indeterminate;

    EntityUnityResult r;
    r.utilization = determined ? uc : kNaN;
    r.demand = r.utilization;
    // The utilization is itself a ratio, so as demand it stands against a capacity of 1.
    r.capacity = 1.0;
    r.status = status;
    r.trace.reserve(e.rows.size() + e.omissions.size() + 1);
    // Moves the texts out of e.rows but leaves the numbers, so governing->x_frac can still be read
    // afterwards while its title has to come from the trace.
    for (Ec3Row& row : e.rows) {
        document::CalcStep s = calc_step(std::move(row.title), std::move(row.formula),
                                         std::move(row.substituted), row.utilization, std::move(row.unit));
        s.demand = row.demand;
        s.capacity = row.capacity;
        r.trace.push_back(std::move(s));
    }
    for (Ec3Omission& o : e.omissions)
        r.trace.push_back(calc_step(kNotEvaluated, std::move(o.check), std::move(o.reason), kNaN));
    if (determined && governing != nullptr) {
        // The rows moved into the trace keep their order.
        const document::CalcStep& row = r.trace[static_cast<std::size_t>(governing - e.rows.data())];
        std::string substituted = "UC = " + format_report_number(uc);
        if (governing->x_frac) substituted += " at x/L = " + format_report_number(*governing->x_frac);
        // Repeats the governing row's title, demand and capacity in a closing step, with the place
        // along the member when the row has one.
        document::CalcStep g = calc_step("Governing", row.label, std::move(substituted), uc);
        g.demand = row.demand;
        g.capacity = row.capacity;
        r.location_x_frac = governing->x_frac;
        r.trace.push_back(std::move(g));
    }
    if (!e.notes.empty()) {
        std::string message = e.notes.front();
        for (std::size_t i = 1; i < e.notes.size(); ++i) message += "; " + e.notes[i];
        r.message = std::move(message);
    }
    return r;
}

}  // namespace

// A class given by the section is used as it stands. Without one, the presence of wpl_y decides
// between class 1 and class 3, so classes 2 and 4 are never assumed.
SectionClassUsed ec3_section_class(const document::Section& section) {
    if (section.ec3 && section.ec3->section_class) return {*section.ec3->section_class, false};
    return {section.wpl_y ? 1 : kElasticClass, true};
}

MemberForcePoints member_force_points(const document::Member& member, const document::MemberResult& result,
                                      const document::Results& set, double angle_deg,
                                      const UnityCheckContext& context) {
    const PrincipalTurn turn(angle_deg);
    const recovery::StationForces start = forces_si(required_block(result.local_start_forces), context.units);
    recovery::StationForces end = forces_si(required_block(result.local_end_forces), context.units);
    // The two end blocks are forces acting on the member's ends, which are opposite in sign for
    // the same internal force. A constant axial force stored as 10 at the start and -10 at the end
    // becomes 10 at both, in line with the stations between them.
    for (double& v : end) v = -v;

    MemberForcePoints out;
    // Read from the result itself, as the points always hold at least the two ends.
    out.stored_stations = !result.section_forces.empty();
    out.points.reserve(result.section_forces.size() + 2);
    out.points.push_back({0.0, turn.forces(start)});
    for (const document::SectionForce& station : result.section_forces)
        out.points.push_back({station.x_frac, turn.forces(forces_si(station.forces, context.units))});

    // Stored stations sit at the quarter points; the peaks of a loaded beam
    // may lie between them (a point load at a third of the span).
    const bool beam = document::member_kind(member).loaded_along && context.node(member.start_node_id) != nullptr &&
                      context.node(member.end_node_id) != nullptr;
    if (beam) {
        // Kept in member axes, because second_order_stations gets it together with the unturned
        // result. Only the copy stored in out.loading is turned.
        const MemberLoading own_loading = context.basis.member_loading(member.id, set.result_type);
        out.start = turn.forces(start);
        out.loading = turn.loading(own_loading);
        out.length = member_frame_si(member, context).length;
        out.loads_known = true;
        // A second-order set: the member's own second-order stations, in
        // principal axes.
        std::optional<recovery::MemberStations> own =
            second_order_stations(member, result, set, own_loading, out.length, context);
        if (own) {
            // The stations sit behind a shared pointer, so copies of this function share one set
            // instead of duplicating it. `turn` is captured by value because it is a local of this
            // call.
            out.second_order = [stations = std::make_shared<const recovery::MemberStations>(std::move(*own)),
                                turn](double x) { return turn.forces(stations->at(x)); };
        }
    }
    // Extra points join only a result with stored stations; otherwise the list is just the two
    // ends.
    if (beam && out.stored_stations) {
        for (const StationPoint& p : extreme_candidate_points(out.start, out.loading, out.length, kCheckedComponents,
                                                              out.second_order ? &out.second_order : nullptr))
            out.points.push_back({p.x_frac, p.forces});
        // The sort leaves out the first point, and the end is added after it, so both ends keep
        // their places even when a station shares their position. It is stable, so points at one
        // position stay in the order they were added: a stored station before a computed one.
        std::stable_sort(out.points.begin() + 1, out.points.end(),
                         [](const ForcePoint& a, const ForcePoint& b) { return a.x_frac < b.x_frac; });
    }
    out.points.push_back({1.0, turn.forces(end)});
    return out;
}

// Takes the most direct source there is: a stored point at exactly this position, then the
// second-order stations, then the start forces with the loads, and last a straight line between
// neighbours. Where several points share a position, the first one answers.
recovery::StationForces MemberForcePoints::at(double x_frac) const {
    for (const ForcePoint& p : points)
        if (p.x_frac == x_frac) return p.f;
    if (second_order) return second_order(x_frac);
    // An unloaded member's forces are linear between its points.
    if (loads_known && !loading.empty()) return station_forces(start, loading, length, x_frac, false);
    // Needs at least two points in ascending order. The search stops at the last one, so `after`
    // is a valid index for any x_frac.
    std::size_t after = 1;
    while (after + 1 < points.size() && points[after].x_frac < x_frac) ++after;
    const ForcePoint& a = points[after - 1];
    const ForcePoint& b = points[after];
    // Two points at one position would divide by zero; the first of them is taken instead.
    // Otherwise, between 10 at 0 and 30 at 1, a position of 0.25 gives 15.
    const double t = b.x_frac > a.x_frac ? (x_frac - a.x_frac) / (b.x_frac - a.x_frac) : 0.0;
    recovery::StationForces f{};
    for (std::size_t k = 0; k < f.size(); ++k) f[k] = a.f[k] + (b.f[k] - a.f[k]) * t;
    return f;
}

// Finds the largest value_of along the member. It grades the points first, then searches only the
// stretches that could beat that value, cut where a component crosses one of the levels. Each
// piece is tried as a cubic, and one that does not fit gets a golden-section search.
ForcePeak MemberForcePoints::peak(const std::function<double(const recovery::StationForces&)>& value_of,
                                  std::span<const ForceLevel> levels) const {
    ForcePeak best{points.front(), value_of(points.front().f)};
    for (std::size_t i = 1; i < points.size() && !std::isnan(best.value); ++i) {
        const double v = value_of(points[i].f);
        // A NaN at a point takes over as the result and ends the loop, so a value that cannot be
        // graded is reported and not passed over.
        if (std::isnan(v) || v > best.value) best = {points[i], v};
    }
    // Nothing passes an infinite value, and a NaN stands.
    if (!std::isfinite(best.value)) return best;

    std::vector<double> cuts;
    std::vector<double> fitted;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const ForcePoint& p = points[i];
        const ForcePoint& q = points[i + 1];
        // Skips points that share a position, such as the two sides of a jump, and stretches too
        // short to search.
        if (!(q.x_frac - p.x_frac > recovery::kShortestStretch)) continue;
        recovery::StationForces bound{};
        // Joins the larger magnitude of each component from the two ends into one set of forces.
        // The skip below holds if no component exceeds its end values within the stretch and if
        // value_of does not fall as magnitudes grow. A value_of that breaks this could lose a peak
        // here.
        for (std::size_t k = 0; k < bound.size(); ++k) bound[k] = std::max(std::fabs(p.f[k]), std::fabs(q.f[k]));
        if (!(value_of(bound) > best.value)) continue;

        // The forces within the stretch; its ends' own at its ends (a
        // point action's jump lies outside it).
        const auto forces_at = [&](double x) { return x == p.x_frac ? p.f : x == q.x_frac ? q.f : at(x); };
        // Besides returning the value, records it in `best` if it is larger. Each sample taken
        // through it therefore counts, even where the caller drops the result.
        const auto value_at = [&](double x) {
            const recovery::StationForces f = forces_at(x);
            const double v = value_of(f);
            if (v > best.value) best = {{x, f}, v};
            return v;
        };

        // Starts with the ends of the stretch. Each crossing of a level adds a cut, because
        // value_of may bend sharply there and no single cubic would fit across it.
        cuts.assign({p.x_frac, q.x_frac});
        for (const ForceLevel& l : levels) {
            const auto side = [&l](const recovery::StationForces& f) {
                // A level of 0 means a change of sign, which the magnitude could not show. Other
                // levels compare the magnitude: with level 5, going from 3 to -8 gives -2 and then
                // 3, a crossing.
                return l.level == 0.0 ? f[l.component] : std::fabs(f[l.component]) - l.level;
            };
            const double below = side(p.f);
            // Only ends on opposite sides of the level bracket a crossing. An end exactly on the
            // level gives a product of 0 and needs no cut, as the stretch already ends there.
            if (!(below * side(q.f) < 0.0)) continue;
            double lo = p.x_frac;
            double hi = q.x_frac;
            for (int k = 0; k < kLevelBisections; ++k) {
                const double mid = 0.5 * (lo + hi);
                // lo stays on the side of the level where the stretch begins and hi on the other,
                // so the crossing remains between them.
                if ((side(at(mid)) < 0.0) == (below < 0.0)) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            cuts.push_back(0.5 * (lo + hi));
        }
        // Crossings were added in the order of the levels, not by position.
        std::sort(cuts.begin(), cuts.end());

        for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
            const double a = cuts[c];
            const double b = cuts[c + 1];
            if (!(b - a > recovery::kShortestStretch)) continue;
            // Four evenly spaced samples fix a cubic; the fifth, in the middle, tests whether the
            // values follow it.
            const double h = (b - a) / 3.0;
            const std::array<double, 4> v{value_at(a), value_at(a + h), value_at(a + 2.0 * h), value_at(b)};
            // The buffer is shared by all pieces, so positions from the previous one have to go
            // first.
            fitted.clear();
            recovery::fitted_extreme_positions(a, b, v, fitted);
            // Called for its effect on `best`.
            for (const double x : fitted) value_at(x);
            // A cubic takes at the middle (9 (v1 + v2) - (v0 + v3)) / 16.
            const double middle = value_at(a + 1.5 * h);
            const double scale = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2]), std::fabs(v[3])});
            // For t cubed sampled at 0, 1, 2 and 3 the values are 0, 1, 8 and 27, and (9 * 9 - 27)
            // / 16 = 3.375 is exactly 1.5 cubed. A piece that agrees this closely has had its
            // extremes tried already and needs no further search.
            if (!(std::fabs(middle - (9.0 * (v[1] + v[2]) - (v[0] + v[3])) / 16.0) > kCubicTolerance * scale))
                continue;
            // No cubic: golden section between the samples beside the
            // largest value of the piece.
            std::vector<std::pair<double, double>> samples{
                {a, v[0]}, {a + h, v[1]}, {a + 1.5 * h, middle}, {a + 2.0 * h, v[2]}, {b, v[3]}};
            // The fitted positions join the samples even though the cubic was rejected, since they
            // may still lie closest to the peak and narrow the bracket.
            for (const double x : fitted) samples.emplace_back(x, value_of(forces_at(x)));
            std::sort(samples.begin(), samples.end());
            std::size_t top = 0;
            for (std::size_t k = 1; k < samples.size(); ++k)
                if (samples[k].second > samples[top].second) top = k;
            // The bracket runs from the neighbour before the largest sample to the one after it,
            // held at the piece's own ends when the largest is the first or last.
            double lo = samples[top == 0 ? 0 : top - 1].first;
            double hi = samples[std::min(top + 1, samples.size() - 1)].first;
            double x1 = hi - kGoldenRatio * (hi - lo);
            double x2 = lo + kGoldenRatio * (hi - lo);
            double v1 = value_at(x1);
            double v2 = value_at(x2);
            // Each step drops the part beyond the lower inner point, shrinks the bracket to 0.618
            // of its length and needs one new value. The kept point has to be moved to its new
            // role before the other is computed. The search assumes one peak within the bracket;
            // its result reaches the caller through value_at.
            for (int k = 0; k < kGoldenSteps; ++k) {
                if (v1 >= v2) {
                    hi = x2, x2 = x1, v2 = v1;
                    x1 = hi - kGoldenRatio * (hi - lo);
                    v1 = value_at(x1);
                } else {
                    lo = x1, x1 = x2, v1 = v2;
                    x2 = lo + kGoldenRatio * (hi - lo);
                    v2 = value_at(x2);
                }
            }
        }
    }
    return best;
}

elements::Roll principal_roll(double angle_deg) {
    const double quarter_turns = angle_deg / 90.0;
    // Whole quarter turns take their cosine and sine from a table: the cosine of 90 degrees
    // computed from a rounded pi is not quite 0 and would leak a trace of one component into the
    // other. The finite test is needed because infinity equals its own rounding.
    if (quarter_turns == std::round(quarter_turns) && std::isfinite(quarter_turns)) {
        static constexpr std::array<std::pair<double, double>, 4> kExact{
            {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}}};
        // Reducing by fmod before the cast keeps a huge angle within the integer's range.
        const auto k = static_cast<long long>(std::fmod(quarter_turns, 4.0));
        // The remainder keeps the sign of k, so 4 is added before the second one: -90 degrees
        // gives k = -1, index 3, and the pair (0, -1).
        const auto [c, s] = kExact[static_cast<std::size_t>((k % 4 + 4) % 4)];
        return {c, s};
    }
    return elements::Roll(angle_deg * document::kDegreesToRadians);
}

double demand_ratio(double demand, double capacity) {
    // No demand uses nothing, even of a capacity of 0, where the division would give NaN. A
    // positive demand on a capacity of 0 gives infinity, which ends up as the governing value.
    if (demand == 0.0) return 0.0;
    return demand / capacity;
}

std::optional<double> imperfection_factor(const std::optional<document::BucklingCurve>& curve) {
    // a0, a, b, c, d (Table 6.1).
    static constexpr std::array<double, 5> kAlpha{0.13, 0.21, 0.34, 0.49, 0.76};
    if (!curve) return std::nullopt;
    // The enumerator's number is the index, so the enumeration has to keep the order of the table,
    // starting from 0.
    return kAlpha[static_cast<std::size_t>(*curve)];
}

// A length of 0 gives infinity even when the stiffness is 0 as well, which the division would turn
// into NaN. A member braced at a point thus has no critical force to reach.
double elastic_critical(double stiffness, double length) {
    if (length == 0.0) return std::numeric_limits<double>::infinity();
    return stiffness / (length * length);
}

double reduction_factor(double slenderness, double alpha) {
    // An infinite slenderness, as from a critical force of 0, leaves no resistance. NaN is treated
    // alike.
    if (!std::isfinite(slenderness)) return 0.0;
    // A slenderness of 1.0 with alpha 0.34 gives phi = 0.5 * (1 + 0.272 + 1) = 1.136 and chi = 1 /
    // (1.136 + 0.539) = 0.597.
    const double phi = 0.5 * (1.0 + alpha * (slenderness - 0.2) + slenderness * slenderness);
    const double chi = 1.0 / (phi + std::sqrt(phi * phi - slenderness * slenderness));
    // The cap acts on stocky members: slenderness 0 with alpha 0.34 gives phi = 0.466 and chi =
    // 1.073, cut to 1. chi becomes NaN when the square of a huge slenderness overflows, and 0 is
    // its limit there.
    return std::isnan(chi) ? 0.0 : std::min(1.0, chi);
}

Ec3Row Ec3Evaluation::ratio_row(std::string title, std::string formula, double demand, double capacity,
                                DimensionKind kind, std::string_view suffix) const {
    // Demand and capacity come in SI and are divided by the factor only to be shown. The ratio is
    // taken from the SI values, so it does not depend on the document's units. The row has no
    // position until its caller sets one.
    const double factor = dimension_factor(context.units, kind);
    std::string unit = dimension_unit_text(context.units, kind);
    std::string substituted = logging::format("{} {} / {} {}", format_report_number(demand / factor), unit,
                                              format_report_number(capacity / factor), unit);
    substituted.append(suffix);
    return {std::move(title), std::move(formula), std::move(substituted), std::string(),
            demand_ratio(demand, capacity), demand / factor, capacity / factor, std::nullopt};
}

// Writes out a product of factors over a divisor with the numbers in document units. The result is
// printed as passed in, not worked out from the factors, so the caller has to pass factors,
// divisor and result that belong together. divisor_text changes only how the divisor is shown.
std::string Ec3Evaluation::worked_product(std::initializer_list<Factor> factors, double divisor, double result_si,
                                          DimensionKind result_kind, std::string_view divisor_text) const {
    std::string text;
    std::string units;
    double conversion = 1.0;
    for (const Factor& f : factors) {
        const double factor = dimension_factor(context.units, f.kind);
        const std::string unit = dimension_unit_text(context.units, f.kind);
        if (!text.empty()) text += " \u00b7 ";
        text += format_report_number(f.si / factor);
        // A factor without a unit adds its number alone and stays out of the joined units.
        if (!unit.empty()) {
            text += " " + unit;
            if (!units.empty()) units += "\u00b7";
            units += unit;
        }
        conversion *= factor;
    }
    const double result_factor = dimension_factor(context.units, result_kind);
    const std::string result_unit = dimension_unit_text(context.units, result_kind);
    // What one unit of the written product amounts to in the result's unit. With m², MPa and kN it
    // is 1 * 1e6 / 1e3 = 1000, so 0.005 m² · 355 MPa = 1775 kN is followed by "1 m²·MPa = 1000
    // kN"; without that the printed line would not seem to add up.
    conversion /= result_factor;
    text += " / " + (divisor_text.empty() ? format_report_number(divisor) : std::string(divisor_text)) + " = " +
            format_report_number(result_si / result_factor);
    if (!result_unit.empty()) text += " " + result_unit;
    // Products of unit factors are powers of ten, exact to a few units in
    // the last place.
    if (!units.empty() && !(std::fabs(conversion - 1.0) <= kSameUnit))
        text += "; 1 " + units + " = " + format_report_number(conversion) + " " + result_unit;
    return text;
}

std::string Ec3Evaluation::force_text(double si) const { return format_report_number(force_shown(si)); }
std::string Ec3Evaluation::moment_text(double si) const { return format_report_number(moment_shown(si)); }
std::string Ec3Evaluation::length_text(double si) const {
    return format_report_number(si / context.units.factors.length_factor);
}
std::string Ec3Evaluation::area_text(double si) const {
    return format_report_number(si / dimension_factor(context.units, DimensionKind::area));
}
bool Ec3Evaluation::significant_force(double si) const {
    // Compares with the axial yield force: for 0.01 m² and 355 MPa that is 3.55e6 N, so anything
    // up to 0.00355 N is dropped. The negated comparison lets a NaN count as significant, so it is
    // not silently passed over.
    return si != 0.0 && !(std::fabs(si) <= kNegligibleShare * section.area * section.fy);
}
bool Ec3Evaluation::significant_moment(double si) const {
    // The square root of the area serves as a lever arm, turning the same force scale into a
    // moment scale.
    return si != 0.0 && !(std::fabs(si) <= kNegligibleShare * section.area * section.fy * std::sqrt(section.area));
}
double Ec3Evaluation::force_shown(double si) const { return si / context.units.factors.force_factor; }
double Ec3Evaluation::moment_shown(double si) const {
    return si / dimension_factor(context.units, DimensionKind::moment);
}
std::string Ec3Evaluation::moment_unit() const { return dimension_unit_text(context.units, DimensionKind::moment); }

// The set index is built once here, so evaluate only looks up a member's chain and does not build
// it again.
Ec3Check::Ec3Check(const document::UnityCheckDefinition& definition, const document::Ec3SteelSpec& spec,
                   const UnityCheckContext& context)
    : spec_(spec), thresholds_(definition.thresholds), context_(context), sets_(context) {}

// Stops without a verdict at the first input it cannot use; after that the steps depend on each
// other and have to keep their order: principal angle, force diagram, design forces, section,
// checks, warning, result.
Ec3Outcome Ec3Check::evaluate(const document::Member& member, const document::MemberResult& result,
                              const document::Results& set) const {
    const document::Section* section = context_.section_of(member);
    const document::Material* material = section != nullptr ? context_.material_of(*section) : nullptr;
    // Covers a missing section too, since the material is looked up only through one.
    if (material == nullptr) return {not_evaluated(kNoSection)};
    if (!valid_partial_factor(spec_.gamma_m0) || !valid_partial_factor(spec_.gamma_m1)) {
        return {not_evaluated(logging::format(
            "EC3: the partial factors must be positive numbers (gamma_m0 = {}, gamma_m1 = {}); check not evaluated",
            format_report_number(spec_.gamma_m0), format_report_number(spec_.gamma_m1)))};
    }
    // A chi of 0 is let through here; only a negative or non-finite one is refused. A member
    // without chi skips the test.
    if (member.chi && !(std::isfinite(*member.chi) && *member.chi >= 0.0)) {
        return {not_evaluated(logging::format(
            "EC3: member.chi = {} is not a reduction factor (a number of 0 or more); check not evaluated",
            format_report_number(*member.chi)))};
    }
    const SetBuckling* member_set = sets_.of(member.id);
    if (const std::vector<std::string> faults = unusable_inputs(spec_, *section, *material, member_set);
        !faults.empty())
        return {not_evaluated(unusable_inputs_text(faults))};

    Ec3Evaluation e(spec_, member, set, context_);
    e.member_set = member_set;
    e.gamma_m0 = spec_.gamma_m0;
    e.gamma_m1 = spec_.gamma_m1;
    // Has to be set before the diagram is made, since the forces are turned by this angle.
    e.section.angle_deg = member_principal_angle(member, *section);
    if (e.section.angle_deg != 0.0) {
        e.note(logging::format("Principal axes y\u2032/z\u2032 turned {}\u00b0 from the member axes: forces, inertias, "
                               "section moduli, shear areas and buckling curves are taken about them.",
                               format_report_number(e.section.angle_deg)));
    }
    e.diagram = member_force_points(member, result, set, e.section.angle_deg, context_);
    e.forces = design_forces(e.diagram);
    // Comes after the design forces, which it reads for a class 4 section. A skip returns a fresh
    // result, so notes gathered so far are dropped with e.
    if (const auto skip = prepare_section(e, *section, *material)) return {not_evaluated(*skip)};

    cross_section_checks(e);
    if (e.member_set != nullptr && e.member_set->not_collinear) e.note(kNotCollinearNote);
    // Forces that are round-off against the section's resistance make no
    // rows of their own.
    const bool compressed = e.significant_force(e.forces.compression);
    // Runs for compression only, on the largest value along the member rather than the axial force
    // of largest magnitude, which may be tension.
    if (compressed && spec_.include_buckling) flexural_buckling_checks(e);
    if (spec_.include_ltb && e.significant_moment(e.m_major())) lateral_torsional_buckling_check(e);
    // Depends on compression and a major-axis modulus, not on include_buckling or include_ltb, so
    // it is called even when those checks are switched off.
    if (compressed && e.w_major()) buckling_interaction_check(e);
    std::optional<Ec3Warning> warning;
    // An outcome carries one warning at most, and a passed critical force takes precedence. The
    // second is sought only without significant compression, the case in which the interaction
    // check above was not made.
    if (e.critical_force_passed) {
        warning = Ec3Warning{document::codes::interaction_past_critical_force, std::move(*e.critical_force_passed)};
    } else if (!compressed) {
        if (std::optional<std::string> text = bending_not_combined(e))
            warning = Ec3Warning{document::codes::bending_without_compression_not_combined, std::move(*text)};
    }
    // finish comes last because it moves the texts of the rows and omissions out of e.
    return {finish(e, thresholds_), std::move(warning)};
}

}  // namespace zelk::checks
