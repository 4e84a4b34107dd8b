// Steel member checks after EN 1993-1-1 on solved documents typed in by
// hand: the member's internal forces are given at its ends and quarter
// points, so every case (a larger tension beside the compression, a shear
// at exactly half its resistance, a double-curvature diagram) is staged
// directly. The expected values are numbers worked by hand from the clauses
// of EN 1993-1-1 and the section's values, each with its working in a
// comment (the slenderness, Phi and chi of each axis): no expected value is
// computed here with the formulas the code uses. The worked examples on
// solved members are in tests/python/test_ec3_checks.py.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "checks/ec3_evaluation.hpp"
#include "checks/unity_checks.hpp"
#include "document/zelk.hpp"

#include "model_builder.hpp"
#include "unity_test_support.hpp"

namespace zelk::checks {
namespace {

using document::EntityUnityResult;
using document::UnityCheckDefinition;
using document::UnityCheckResult;
using document::UtilizationStatus;
using test_support::trace_row;

constexpr double kE = 2.1e11;
constexpr double kG = 8.1e10;
constexpr double kFy = 235e6;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// IPE 300, strong axis y.
constexpr double kA = 5.381e-3;
constexpr double kIy = 8.356e-5;
constexpr double kIz = 6.038e-6;
constexpr double kIt = 2.012e-7;
constexpr double kIw = 1.259e-7;
constexpr double kWely = 5.571e-4;
constexpr double kWply = 6.284e-4;
constexpr double kWelz = 8.05e-5;
constexpr double kWplz = 1.252e-4;
constexpr double kAvz = 2.568e-3;
constexpr double kAvy = 3.21e-3;

// Worked by hand for the IPE 300 in S235 (N_pl = A fy = 1264.535 kN,
// M_pl,y = Wpl,y fy = 147.674 kNm), chi = 1 / (Phi + sqrt(Phi² - lambda²)),
// Phi = 0.5 (1 + alpha (lambda - 0.2) + lambda²), curve a (alpha 0.21) about y
// and b (0.34) about z. The flexural buckling resistances chi_min N_pl for
// the buckling lengths the tests use:
//   L_y  N_cr,y    lambda_y  chi_y  | L_z  N_cr,z    lambda_z  Phi_z   chi_z
//   2    43297 kN  0.1709    1      | 6    347.62 kN 1.9073    2.6091  0.22782
//   6    4810.8    0.5127    0.9203 | 2    3128.6    0.6358    0.7762  0.81871
//   3    19243     0.2563    0.9875 | 4    782.15    1.2715    1.4905  0.44086
//   4    10824     0.3418    0.9675 | 1.4  6384.9    0.4450    0.6407  0.90780
//                                   | 8    195.54    2.5430    4.1318  0.13535
// (N_cr = pi² E I / L², lambda = sqrt(N_pl / N_cr)): chi_min N_pl is
constexpr double kNbRd_z6 = 288089.4636;   // L_z = 6 m governs (chi_z 0.22782)
constexpr double kNbRd_z2 = 1035290.693;   // L_y = 6 m, L_z = 2 m: chi_z 0.81871 below chi_y 0.92029
constexpr double kNbRd_z4 = 557482.8758;   // L_z = 4 m governs (chi_z 0.44086)
constexpr double kNbRd_z14 = 1147937.994;  // L_y = 3 m, L_z = 1.4 m: chi_z 0.90780 below chi_y 0.98750
constexpr double kNbRd_z8 = 171154.5241;   // L_z = 8 m governs (chi_z 0.13535)

// Values of the member's internal forces at one point (compression
// positive, moments as the start forces give them).
struct At {
    double n = 0.0;
    double vy = 0.0;
    double vz = 0.0;
    double my = 0.0;
    double mz = 0.0;
};

document::NodeForces node_forces(const At& f, double sign = 1.0) {
    return {sign * f.n, sign * f.vy, sign * f.vz, 0.0, sign * f.my, sign * f.mz, 0.0};
}

// Members along a line of nodes (document in m, N, Pa), the IPE 300 in
// S235, and combination 1 "C1" whose member results are typed in.
struct SteelDoc {
    test_support::ModelBuilder b;
    document::ZELK& z = b.z;

    explicit SteelDoc(const std::vector<std::array<double, 3>>& nodes = {{0.0, 0.0, 0.0}, {4.0, 0.0, 0.0}}) {
        b.nodes(1, nodes);
        for (std::uint32_t k = 1; k < nodes.size(); ++k) member(k, k, k + 1);
        b.steel(1, kFy, kE, kG).name = "S235";
        document::Section& s = b.section(1, kA, kIy, kIz, kIt);
        s.name = "IPE 300";
        s.i_w = kIw;
        s.wel_y = kWely, s.wpl_y = kWply, s.wel_z = kWelz, s.wpl_z = kWplz;
        s.a_sy = kAvz, s.a_sz = kAvy, s.h = 0.3, s.b = 0.15;
        s.ec3 = document::Ec3SectionParams{1, document::BucklingCurve::A, document::BucklingCurve::B,
                                           document::BucklingCurve::A, {}, {}, {}, {}};
        b.combination(1, "C1", {}).limit_state = document::LimitState::ULS;
        z.results.emplace();
        document::Results set;
        set.name = "C1";
        set.result_type = document::LoadReference::load_combination(1);
        z.results->loadcombinations["C1"] = set;
    }

    SteelDoc(const SteelDoc&) = delete;  // `z` refers into this one's builder
    SteelDoc& operator=(const SteelDoc&) = delete;

    document::Member& member(std::uint32_t id, std::uint32_t start, std::uint32_t end) {
        return b.member(id, start, end, 1);
    }

    document::Section& section() { return z.model.sections.front(); }
    document::Ec3SectionParams& ec3() { return *section().ec3; }

    // The result of `member`: its forces at the start, at the stations
    // 0.25, 0.5, 0.75 (none when empty) and at the end.
    void result(std::uint32_t member, const At& start, const std::vector<At>& stations, const At& end) {
        document::MemberResult r;
        r.local_start_forces = node_forces(start);
        r.local_end_forces = node_forces(end, -1.0);
        for (std::size_t k = 0; k < stations.size(); ++k)
            r.section_forces.push_back({0.25 * static_cast<double>(k + 1), node_forces(stations[k])});
        z.results->loadcombinations["C1"].member_results[member] = r;
    }
    void uniform(std::uint32_t member, const At& f) { result(member, f, {f, f, f}, f); }

    UnityCheckResult run(const document::Ec3SteelSpec& spec,
                         document::EntitySelector selector = {document::EntitySelector::AllMembers{}}) const {
        UnityCheckDefinition d;
        d.id = "EC3";
        d.name = "Steel";
        d.applies_to = std::move(selector);
        d.spec.value = spec;
        return test_support::run_checks(z, {d}).results->unity_check_results.at(0);
    }

    EntityUnityResult check(const document::Ec3SteelSpec& spec = {}, std::uint32_t member = 1) const {
        const UnityCheckResult r = run(spec);
        for (const EntityUnityResult& e : r.per_entity)
            if (e.entity == document::EntityRef{document::EntityRef::Member{member}}) return e;
        throw std::runtime_error("no result for the member");
    }
};

document::Ec3SteelSpec spec_with(const std::function<void(document::Ec3SteelSpec&)>& set) {
    document::Ec3SteelSpec s;
    set(s);
    return s;
}

const document::Ec3SteelSpec kCrossSectionOnly = spec_with([](auto& s) {
    s.include_buckling = false;
    s.include_ltb = false;
});

std::vector<std::string> labels(const EntityUnityResult& r) {
    std::vector<std::string> out;
    for (const document::CalcStep& s : r.trace) out.push_back(s.label);
    return out;
}

bool has_row(const EntityUnityResult& r, const std::string& label) {
    const std::vector<std::string> all = labels(r);
    return std::find(all.begin(), all.end(), label) != all.end();
}

std::string message_of(const EntityUnityResult& r) { return r.message.value_or(""); }

bool mentions(const EntityUnityResult& r, const std::string& text) {
    return message_of(r).find(text) != std::string::npos;
}

// ===========================================================================
// What cannot be checked is no pass

TEST(SteelChecks, WhatCannotBeEvaluatedIsIndeterminateWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(SteelDoc&)> stage;
        document::Ec3SteelSpec spec;
        std::string reason;
    };
    const std::string no_section = "EC3: member has no section/material";
    const std::string class4_area =
        "EC3: class 4 sections require an effective area (EN 1993-1-5) \u2014 provide ec3.a_eff; check skipped";
    const std::vector<Case> cases = {
        {"no section", [](SteelDoc& d) { d.z.model.members[0].section.reset(); }, {}, no_section},
        {"section id names nothing", [](SteelDoc& d) { d.z.model.members[0].section = 9; }, {}, no_section},
        {"material id names nothing", [](SteelDoc& d) { d.section().material = 9; }, {}, no_section},
        {"class 4 without a_eff, even unbent", [](SteelDoc& d) { d.ec3().section_class = 4; }, {}, class4_area},
        {"class 4 bent without wel_y_eff",
         [](SteelDoc& d) {
             d.ec3().section_class = 4;
             d.ec3().a_eff = 4e-3;
             d.uniform(1, {100e3, 0, 0, 0, 1e3});
         },
         {},
         "EC3: class 4 sections carrying bending require effective section moduli (EN 1993-1-5) \u2014 provide "
         "ec3.wel_y_eff (and ec3.wel_z_eff for minor-axis bending); check skipped"},
        {"gamma_m0 zero", [](SteelDoc&) {}, spec_with([](auto& s) { s.gamma_m0 = 0.0; }),
         "EC3: the partial factors must be positive numbers (gamma_m0 = 0, gamma_m1 = 1); check not evaluated"},
        {"gamma_m1 negative", [](SteelDoc&) {}, spec_with([](auto& s) { s.gamma_m1 = -1.1; }),
         "EC3: the partial factors must be positive numbers (gamma_m0 = 1, gamma_m1 = -1.1); check not evaluated"},
        {"gamma_m0 not a number", [](SteelDoc&) {}, spec_with([](auto& s) { s.gamma_m0 = kNaN; }),
         "EC3: the partial factors must be positive numbers (gamma_m0 = NaN, gamma_m1 = 1); check not evaluated"},
        {"negative chi", [](SteelDoc& d) { d.z.model.members[0].chi = -0.5; }, {},
         "EC3: member.chi = -0.5 is not a reduction factor (a number of 0 or more); check not evaluated"},
    };
    for (const Case& c : cases) {
        SteelDoc doc;
        doc.uniform(1, {100e3, 0, 0, 0, 0});
        c.stage(doc);
        const EntityUnityResult r = doc.check(c.spec);
        EXPECT_EQ(r.status, UtilizationStatus::Indeterminate) << c.name;
        EXPECT_TRUE(std::isnan(r.utilization)) << c.name;
        EXPECT_FALSE(r.capacity) << c.name;
        EXPECT_EQ(message_of(r), c.reason) << c.name;
        ASSERT_EQ(r.trace.size(), 1u) << c.name;
        EXPECT_EQ(r.trace[0].label, "Not evaluated");
        EXPECT_EQ(r.trace[0].substituted, c.reason);
    }

    // A class 4 section without bending (rounding noise is none) needs no
    // effective moduli: its axial resistance is A_eff fy.
    SteelDoc doc;
    doc.ec3().section_class = 4;
    doc.ec3().a_eff = 4e-3;
    doc.uniform(1, {-100e3, 0, 0, 1e-9, 0});
    const EntityUnityResult r = doc.check();
    EXPECT_EQ(r.status, UtilizationStatus::Green);
    EXPECT_DOUBLE_EQ(trace_row(r, "Axial (6.2.3/4)").capacity.value(), 4e-3 * kFy);
    EXPECT_TRUE(mentions(r, "Class 4: using user-supplied effective section properties"));
}

TEST(SteelChecks, AValueTheChecksCannotTakeLeavesNoVerdict) {
    // A value below 0 (or not finite) would grade a member from its sign: a
    // yield stress of -355 MPa gives negative ratios. An equivalent uniform
    // moment factor of 0 would drop the moment from the interaction. Each
    // is named with its record instead.
    struct Case {
        const char* name;
        std::function<void(SteelDoc&)> stage;
        document::Ec3SteelSpec spec;
        std::string values;
    };
    const auto material = [](SteelDoc& d) -> document::Material& { return d.z.model.materials[0]; };
    const auto in_set = [](SteelDoc& d) -> document::MemberSet& { return d.b.member_set(2, {1}); };
    const std::vector<Case> cases = {
        {"yield stress negative", [&](SteelDoc& d) { material(d).yield_stress = -355e6; }, {},
         "yield_stress = -3.550e8 (material 1) is below 0"},
        {"G negative", [&](SteelDoc& d) { material(d).g_mod = -1.0; }, {}, "g_mod = -1 (material 1) is below 0"},
        {"plastic modulus negative", [](SteelDoc& d) { d.section().wpl_y = -6e-4; }, {},
         "wpl_y = -6.000e-4 (section 1) is below 0"},
        {"warping constant negative", [](SteelDoc& d) { d.section().i_w = -1e-7; }, {},
         "i_w = -1.000e-7 (section 1) is below 0"},
        {"effective modulus negative", [](SteelDoc& d) { d.ec3().wel_z_eff = -1e-5; }, {},
         "ec3.wel_z_eff = -1.000e-5 (section 1) is below 0"},
        {"torsional length negative", [&](SteelDoc& d) { in_set(d).buckling_length_t = -3.0; }, {},
         "buckling_length_t = -3 (member set 2) is below 0"},
        {"buckling length infinite", [&](SteelDoc& d) { in_set(d).buckling_length_y = kInf; }, {},
         "buckling_length_y = inf (member set 2) is not a finite number"},
        {"C1 negative", [](SteelDoc&) {}, spec_with([](auto& s) { s.c1 = -1.0; }),
         "c1 = -1 (the Ec3Steel spec) is below 0"},
        {"Cmy zero", [](SteelDoc&) {}, spec_with([](auto& s) { s.cmy = 0.0; }),
         "cmy = 0 (the Ec3Steel spec) is not above 0"},
        {"CmLT negative", [](SteelDoc&) {}, spec_with([](auto& s) { s.cm_lt = -0.4; }),
         "cm_lt = -0.4 (the Ec3Steel spec) is below 0"},
        {"two values", [&](SteelDoc& d) {
             material(d).yield_stress = -1.0;
             in_set(d).buckling_length_z = -1.0;
         },
         {}, "yield_stress = -1 (material 1) is below 0 and buckling_length_z = -1 (member set 2) is below 0"},
    };
    for (const Case& c : cases) {
        SteelDoc doc;
        doc.uniform(1, {100e3, 1e3, 2e3, 10e3, 1e3});
        c.stage(doc);
        const EntityUnityResult r = doc.check(c.spec);
        const std::string reason = "EC3: " + c.values + ", which the checks cannot take; check not evaluated";
        EXPECT_EQ(r.status, UtilizationStatus::Indeterminate) << c.name;
        EXPECT_TRUE(std::isnan(r.utilization)) << c.name;
        EXPECT_EQ(message_of(r), reason) << c.name;
        ASSERT_EQ(r.trace.size(), 1u) << c.name;
        EXPECT_EQ(r.trace[0].substituted, reason) << c.name;
    }

    // A material that no steel check reads may hold anything.
    SteelDoc other;
    other.b.material(2, 30e9, 12.5e9).yield_stress = -1.0;
    other.uniform(1, {100e3, 0, 0, 10e3, 0});
    EXPECT_NE(other.check().status, UtilizationStatus::Indeterminate);
}

TEST(SteelChecks, AZeroLengthOrResistanceGradesAsItReads) {
    // A buckling length of 0 is a member braced along it: N_cr infinite,
    // chi = 1 (and no torsional or lateral-torsional buckling over a length
    // of 0). A resistance of 0 (a yield stress, an effective area, chi or
    // C1 of 0) fails at an infinite utilisation. Worked by hand, gamma 1:
    //   N_pl = A fy = 1264.535 kN, M_pl,y = Wpl,y fy = 147.674 kN m;
    //   chi_z over 4 m: kNbRd_z4 = 557.483 kN (table above);
    //   torsional buckling over the member's 4 m, no shear-centre offset:
    //   i0² = (Iy + Iz) / A = 0.0166508 m², N_cr,T = (G It + pi² E Iw / 4²)
    //   / i0² = (16297.2 + 16308.90) / 0.0166508 = 1958.230 kN,
    //   lambda_T = sqrt(1264.535 / 1958.230) = 0.80359, Phi = 0.92549
    //   (curve b of the minor axis), chi_T = 0.72224: N_b,T = 913.294 kN.
    constexpr double kNpl = 1264535.0;
    constexpr double kMply = 147674.0;
    constexpr double kNbT = 913294.3445;
    struct Case {
        const char* name;
        std::function<void(SteelDoc&, document::MemberSet&)> stage;
        document::Ec3SteelSpec spec;
        At forces;
        const char* row;      // the row that governs
        double utilization;   // of that row
        const char* absent;   // a row the zero leaves out, or none
    };
    const auto material = [](SteelDoc& d) -> document::Material& { return d.z.model.materials[0]; };
    const std::vector<Case> cases = {
        {"buckling length y 0", [](SteelDoc&, document::MemberSet& s) { s.buckling_length_y = 0.0; }, {},
         {100e3, 0, 0, 0, 0}, "Flexural buckling (6.3.1)", 100e3 / kNbRd_z4, nullptr},
        {"both flexural lengths 0: torsion governs",
         [](SteelDoc&, document::MemberSet& s) {
             s.buckling_length_y = 0.0;
             s.effective_length_factor_z = 0.0;
         },
         {}, {100e3, 0, 0, 0, 0}, "Torsional-flexural buckling (6.3.1.4)", 100e3 / kNbT, nullptr},
        {"and the torsional length 0",
         [](SteelDoc&, document::MemberSet& s) {
             s.buckling_length_y = s.buckling_length_z = s.buckling_length_t = 0.0;
         },
         // chi = 1 with gamma_M1 = gamma_M0: the axial row, first of equals
         {}, {100e3, 0, 0, 0, 0}, "Axial (6.2.3/4)", 100e3 / kNpl, "Torsional-flexural buckling (6.3.1.4)"},
        {"torsional length 0 in tension", [](SteelDoc&, document::MemberSet& s) { s.buckling_length_t = 0.0; },
         {}, {-100e3, 0, 0, 0, 0}, "Axial (6.2.3/4)", 100e3 / kNpl, "Flexural buckling (6.3.1)"},
        {"lateral-torsional length 0", [](SteelDoc&, document::MemberSet& s) { s.ltb_length = 0.0; },
         {},
         {0, 0, 0, 50e3, 0}, "Bending y (6.2.5)", 50e3 / kMply, nullptr},
        {"chi 0", [](SteelDoc& d, document::MemberSet&) { d.z.model.members[0].chi = 0.0; }, {},
         {100e3, 0, 0, 0, 0}, "Flexural buckling (6.3.1)", kInf, nullptr},
        {"yield stress 0", [&](SteelDoc& d, document::MemberSet&) { material(d).yield_stress = 0.0; }, {},
         {100e3, 0, 0, 10e3, 0}, "Axial (6.2.3/4)", kInf, nullptr},
        {"E 0: no elastic critical force", [&](SteelDoc& d, document::MemberSet&) { material(d).e_mod = 0.0; }, {},
         {100e3, 0, 0, 0, 0}, "Flexural buckling (6.3.1)", kInf, nullptr},
        {"effective area 0",
         [](SteelDoc& d, document::MemberSet&) {
             d.ec3().section_class = 4;
             d.ec3().a_eff = 0.0;
         },
         {}, {100e3, 0, 0, 0, 0}, "Axial (6.2.3/4)", kInf, nullptr},
        {"C1 0", [](SteelDoc&, document::MemberSet&) {}, spec_with([](auto& s) { s.c1 = 0.0; }),
         {0, 0, 0, 50e3, 0}, "LTB (6.3.2)", kInf, nullptr},
    };
    for (const Case& c : cases) {
        SteelDoc doc;
        c.stage(doc, doc.b.member_set(2, {1}));
        doc.uniform(1, c.forces);
        const EntityUnityResult r = doc.check(c.spec);
        EXPECT_FALSE(has_row(r, "Not evaluated")) << c.name;
        const document::CalcStep& governing = trace_row(r, "Governing");
        EXPECT_EQ(governing.formula, c.row) << c.name;
        if (std::isinf(c.utilization)) {
            EXPECT_EQ(r.utilization, kInf) << c.name;
            EXPECT_EQ(r.status, UtilizationStatus::Red) << c.name;
        } else {
            EXPECT_NEAR(r.utilization, c.utilization, 1e-6 * c.utilization) << c.name;
            EXPECT_EQ(r.status, UtilizationStatus::Green) << c.name;
        }
        if (c.absent != nullptr) {
            EXPECT_FALSE(has_row(r, c.absent)) << c.name;
        }
    }

    // A lateral-torsional length of 0 leaves chi_LT = 1: the row is the
    // bending resistance itself.
    SteelDoc braced;
    braced.b.member_set(2, {1}).ltb_length = 0.0;
    braced.uniform(1, {0, 0, 0, 50e3, 0});
    EXPECT_NEAR(trace_row(braced.check(), "LTB (6.3.2)").value, 50e3 / kMply, 1e-9);

    // Nothing that no number comes of: chi 0 makes the interaction fail too.
    SteelDoc zero_chi;
    zero_chi.z.model.members[0].chi = 0.0;
    zero_chi.uniform(1, {100e3, 0, 0, 10e3, 0});
    EXPECT_EQ(trace_row(zero_chi.check(), "Buckling interaction (6.3.3)").value, kInf);
}

TEST(SteelChecks, ADueCheckWithoutItsSectionValueIsIndeterminateUnlessAFailureIsFound) {
    // Shear without its shear area; a major-axis moment without the major
    // modulus; lateral-torsional buckling without the warping constant.
    struct Case {
        const char* name;
        std::function<void(SteelDoc&)> stage;
        At forces;
        std::string not_evaluated;  // the check named in the trace, empty when determined
    };
    const std::vector<Case> cases = {
        {"Vz without a_sy", [](SteelDoc& d) { d.section().a_sy.reset(); }, {0, 0, 50e3, 0, 0}, "Shear z (6.2.6)"},
        {"Vy without a_sz", [](SteelDoc& d) { d.section().a_sz.reset(); }, {0, 20e3, 0, 0, 0}, "Shear y (6.2.6)"},
        {"rounding noise of Vz without a_sy", [](SteelDoc& d) { d.section().a_sy.reset(); },
         {0, 0, 1e-9, 0, 0}, ""},
        {"My without wel_y and wpl_y",
         [](SteelDoc& d) {
             d.section().wel_y.reset();
             d.section().wpl_y.reset();
         },
         {0, 0, 0, 30e3, 0}, "Bending y (6.2.5)"},
        {"My without i_w", [](SteelDoc& d) { d.section().i_w.reset(); }, {0, 0, 0, 30e3, 0}, "LTB (6.3.2)"},
    };
    for (const Case& c : cases) {
        SteelDoc doc;
        c.stage(doc);
        doc.uniform(1, c.forces);
        const EntityUnityResult r = doc.check();
        if (c.not_evaluated.empty()) {
            EXPECT_EQ(r.status, UtilizationStatus::Green) << c.name;
            continue;
        }
        EXPECT_EQ(r.status, UtilizationStatus::Indeterminate) << c.name;
        EXPECT_TRUE(std::isnan(r.utilization)) << c.name;
        ASSERT_FALSE(r.trace.empty());
        EXPECT_EQ(r.trace.back().label, "Not evaluated") << c.name;
        EXPECT_EQ(r.trace.back().formula, c.not_evaluated) << c.name;
        EXPECT_TRUE(mentions(r, c.not_evaluated + " not evaluated: ")) << c.name;
        EXPECT_FALSE(has_row(r, "Governing")) << c.name;
    }

    // Without the lateral-torsional check nothing is missing.
    SteelDoc doc;
    doc.section().i_w.reset();
    doc.uniform(1, {0, 0, 0, 30e3, 0});
    const EntityUnityResult off = doc.check(spec_with([](auto& s) { s.include_ltb = false; }));
    EXPECT_EQ(off.status, UtilizationStatus::Green);
    EXPECT_FALSE(mentions(off, "LTB skipped"));

    // A failure found stands: a shear above the resistance with another
    // shear unchecked is Red.
    SteelDoc failing;
    failing.section().a_sz.reset();
    const double v_pl = kAvz * (kFy / std::sqrt(3.0));
    failing.uniform(1, {0, 20e3, 1.2 * v_pl, 0, 0});
    const EntityUnityResult red = failing.check(kCrossSectionOnly);
    EXPECT_EQ(red.status, UtilizationStatus::Red);
    EXPECT_NEAR(red.utilization, 1.2, 1e-12);
    EXPECT_EQ(red.trace.back().label, "Governing");
    EXPECT_TRUE(has_row(red, "Not evaluated"));
}

// ===========================================================================
// Cross-section

TEST(SteelCrossSection, ClassAndSectionModuli) {
    const At forces{0, 0, 0, 40e3, 5e3};
    struct Case {
        const char* name;
        std::function<void(SteelDoc&)> stage;
        double w_y;
        double w_z;
        bool class1_note;
    };
    const std::vector<Case> cases = {
        {"class 1 given", [](SteelDoc&) {}, kWply, kWplz, false},
        {"class 2 given", [](SteelDoc& d) { d.ec3().section_class = 2; }, kWply, kWplz, false},
        {"class 3 given", [](SteelDoc& d) { d.ec3().section_class = 3; }, kWely, kWelz, false},
        {"no ec3 block, plastic modulus given: class 1", [](SteelDoc& d) { d.section().ec3.reset(); }, kWply, kWplz,
         true},
        {"no ec3 block nor wpl_y: class 3, wpl_z standing in for a missing wel_z",
         [](SteelDoc& d) {
             d.section().ec3.reset();
             d.section().wpl_y.reset();
             d.section().wel_z.reset();
         },
         kWely, kWplz, false},
    };
    for (const Case& c : cases) {
        SteelDoc doc;
        c.stage(doc);
        doc.uniform(1, forces);
        const EntityUnityResult r = doc.check(kCrossSectionOnly);
        EXPECT_DOUBLE_EQ(trace_row(r, "Bending y (6.2.5)").capacity.value(), c.w_y * kFy) << c.name;
        EXPECT_DOUBLE_EQ(trace_row(r, "Bending z (6.2.5)").capacity.value(), c.w_z * kFy) << c.name;
        EXPECT_EQ(mentions(r, "Class 1 assumed from wpl_y"), c.class1_note) << c.name;
    }
}

TEST(SteelCrossSection, ShearReducesTheBendingResistanceOfItsOwnSectionAboveHalfItsResistance) {
    // 6.2.6 (2): V_pl,Rd = A_v (fy / sqrt 3) / gamma_M0; 6.2.8 (3): rho = (2 V_Ed / V_pl,Rd - 1)^2 where the
    // same section carries both; at V_Ed >= V_pl,Rd no bending resistance is left.
    const double gamma_m0 = 1.1;
    const double v_pl = kAvz * (kFy / std::sqrt(3.0)) / gamma_m0;
    const double m_ed = 50e3;
    // M_pl,y,Rd = 147.674 kNm / 1.1 = 134.249 kNm; rho = 0 at a share of 0.3 and 0.5, (2 x 0.75 - 1)² = 0.25
    // at 0.75 (M_y,V,Rd = 0.75 x 134.249 = 100.687 kNm) and 1 (capped) at 1.5: nothing left.
    struct Share {
        double share;
        double m_rd;
    };
    for (const auto [share, m_rd] : {Share{0.3, 134249.0909}, Share{0.5, 134249.0909}, Share{0.75, 100686.8182},
                                     Share{1.5, 0.0}}) {
        SteelDoc doc;
        doc.uniform(1, {0, 0, share * v_pl, m_ed, 0});
        const EntityUnityResult r = doc.check(spec_with([&](auto& s) {
            s.gamma_m0 = gamma_m0;
            s.include_buckling = false;
            s.include_ltb = false;
        }));
        const bool reduced = share > 0.5;
        const char* title = reduced ? "Bending y with shear (6.2.8)" : "Bending y (6.2.5)";
        EXPECT_NEAR(trace_row(r, "Shear z (6.2.6)").value, share, 1e-12) << share;
        EXPECT_NEAR(trace_row(r, title).capacity.value(), m_rd, 1e-3) << share;
        EXPECT_EQ(mentions(r, "Vz_Ed > 0.5\u00b7V_pl,Rd"), reduced && m_rd > 0.0) << share;
        for (const document::CalcStep& step : r.trace) EXPECT_FALSE(step.value < 0.0) << step.label;
        if (share == 1.5) {
            // The shear leaves nothing to resist the moment: no negative resistance, an infinite ratio.
            EXPECT_EQ(trace_row(r, title).value, kInf);
            EXPECT_NE(trace_row(r, title).substituted.find("no bending resistance is left"), std::string::npos);
            EXPECT_TRUE(mentions(r, "exhausts the plastic shear resistance"));
            EXPECT_EQ(r.status, UtilizationStatus::Red);
            EXPECT_EQ(trace_row(r, "Governing").formula, title);
        }
    }
}

TEST(SteelCrossSection, ShearReducesNothingWhereTheMomentPeaks) {
    // Shear at the start only (where M = 0), the moment at the end only (where V = 0): no section carries both.
    const double v_pl = kAvz * (kFy / std::sqrt(3.0));
    const double m_c = kWply * kFy;
    SteelDoc doc;
    doc.result(1, {0, 0, 0.9 * v_pl, 0, 0}, {{0, 0, 0.9 * v_pl, 0, 0}, {0, 0, 0, 0.2 * m_c, 0}, {0, 0, 0, 0.4 * m_c, 0}},
               {0, 0, 0, 0.5 * m_c, 0});
    const EntityUnityResult r = doc.check(kCrossSectionOnly);
    EXPECT_NEAR(trace_row(r, "Bending y (6.2.5)").value, 0.5, 1e-12);
    EXPECT_EQ(trace_row(r, "Governing").formula, "Shear z (6.2.6)");
    EXPECT_EQ(r.location_x_frac, 0.25);  // the last of the equal largest shears
    EXPECT_NEAR(r.utilization, 0.9, 1e-12);
}

TEST(SteelCrossSection, TheLinearSumNeedsOnlyTheMajorModulus) {
    const double n_rd = kA * kFy;
    const double m_y_rd = kWply * kFy;
    struct Case {
        const char* name;
        At forces;
        double combined;
        bool missing_wz_note;
    };
    // No minor-axis modulus at all: a minor moment cannot be resisted.
    const std::vector<Case> cases = {
        {"compression and major bending", {0.3 * n_rd, 0, 0, 0.3 * m_y_rd, 0}, 0.6, false},
        {"tension and major bending", {-0.3 * n_rd, 0, 0, 0.3 * m_y_rd, 0}, 0.6, false},
        {"a minor moment", {0.3 * n_rd, 0, 0, 0.3 * m_y_rd, 1e3}, kInf, true},
    };
    for (const Case& c : cases) {
        SteelDoc doc;
        doc.section().wel_z.reset();
        doc.section().wpl_z.reset();
        doc.uniform(1, c.forces);
        const EntityUnityResult r = doc.check(kCrossSectionOnly);
        const double combined = trace_row(r, "Combined N+M (6.2.1)").value;
        if (std::isinf(c.combined)) {
            EXPECT_EQ(combined, c.combined) << c.name;
        } else {
            EXPECT_NEAR(combined, c.combined, 1e-12) << c.name;
        }
        EXPECT_EQ(mentions(r, "missing Wz (section modulus) for bending-z"), c.missing_wz_note) << c.name;
    }
}

TEST(SteelCrossSection, ZeroForcesAndEqualMaxima) {
    SteelDoc idle;
    idle.uniform(1, {});
    const EntityUnityResult zero = idle.check();
    EXPECT_TRUE(labels(zero).empty());
    EXPECT_EQ(zero.utilization, 0.0);
    EXPECT_EQ(zero.capacity, 1.0);
    EXPECT_EQ(zero.status, UtilizationStatus::Green);

    // Axial force alone: the axial row and the linear sum are equal, and
    // the earlier one governs.
    SteelDoc axial;
    axial.uniform(1, {-0.5 * kA * kFy, 0, 0, 0, 0});
    const EntityUnityResult r = axial.check();
    EXPECT_EQ(labels(r), (std::vector<std::string>{"Axial (6.2.3/4)", "Combined N+M (6.2.1)", "Governing"}));
    EXPECT_EQ(trace_row(r, "Governing").formula, "Axial (6.2.3/4)");
    EXPECT_EQ(trace_row(r, "Governing").substituted, "UC = 0.5 at x/L = 1");
    EXPECT_EQ(trace_row(r, "Governing").unit, "");
    EXPECT_EQ(trace_row(r, "Axial (6.2.3/4)").substituted,
              "632300 N / 1.265e6 N  (N_Rd = 0.005381 m\u00b2 \u00b7 2.350e8 Pa / 1 = 1.265e6 N)");
    EXPECT_EQ(r.location_x_frac, 1.0);
}

TEST(SteelCrossSection, AValueOfSeveralForcesIsSearchedWhereItPeaksBetweenThePoints) {
    // One stretch whose forces run linearly from x/L = 0 to 1 (no loads
    // known), and values of them that peak inside it, each against its
    // closed form: a product, a product whose factor changes sign inside the
    // stretch (a kink the search must cut at), and a value that is no
    // polynomial.
    struct Case {
        const char* name;
        At start;
        At end;
        std::function<double(const recovery::StationForces&)> value;
        std::vector<ForceLevel> levels;
        double x_peak;
        double peak;
    };
    const auto product = [](const recovery::StationForces& f) { return std::fabs(f[kMy]) * std::fabs(f[kFz]); };
    const std::vector<Case> cases = {
        // (1 - t) t: peak 1/4 at t = 1/2.
        {"product", {0, 0, 0, 1, 0}, {0, 0, 1, 0, 0}, product, {}, 0.5, 0.25},
        // (1 - t) |2 t - 0.2|: 0.2 at t = 0, a kink at t = 0.1, then (1 - t)(2 t - 0.2) whose derivative
        // 2.2 - 4 t vanishes at t = 0.55: 0.45 x 0.9 = 0.405.
        {"product with a kink", {0, 0, -0.2, 1, 0}, {0, 0, 1.8, 0, 0}, product, {{kFz, 0.0}}, 0.55, 0.405},
        // (1 - t) e^(2 t): the derivative e^(2 t) (1 - 2 t) vanishes at t = 1/2: e / 2.
        {"no polynomial", {0, 0, 0, 1, 0}, {0, 0, 2, 0, 0},
         [](const recovery::StationForces& f) { return std::fabs(f[kMy]) * std::exp(std::fabs(f[kFz])); }, {}, 0.5,
         std::exp(1.0) / 2.0},
    };
    for (const Case& c : cases) {
        MemberForcePoints diagram;
        const auto forces = [](const At& f) { return recovery::StationForces{f.n, f.vy, f.vz, 0.0, f.my, f.mz, 0.0}; };
        diagram.points = {{0.0, forces(c.start)}, {1.0, forces(c.end)}};
        const ForcePeak p = diagram.peak(c.value, c.levels);
        EXPECT_NEAR(p.value, c.peak, 1e-12 * c.peak) << c.name;
        EXPECT_NEAR(p.point.x_frac, c.x_peak, 1e-6) << c.name;
        EXPECT_EQ(p.value, c.value(p.point.f)) << c.name;
    }

    // A value that is largest at a point stays there, and a NaN there stands.
    MemberForcePoints diagram;
    diagram.points = {{0.0, {0, 0, 0, 0, 3, 0, 0}}, {0.5, {0, 0, 0, 0, 1, 0, 0}}, {1.0, {0, 0, 0, 0, 2, 0, 0}}};
    const auto moment = [](const recovery::StationForces& f) { return std::fabs(f[kMy]); };
    EXPECT_EQ(diagram.peak(moment).point.x_frac, 0.0);
    diagram.points[1].f[kMy] = kNaN;
    EXPECT_EQ(diagram.peak(moment).point.x_frac, 0.5);
}

// ===========================================================================
// Design forces

TEST(SteelDesignForces, BucklingTakesTheLargestCompressionNotTheLargestForce) {
    // Tension of 500 kN at the start, compression of 200 kN at the end.
    SteelDoc doc;
    doc.result(1, {-500e3}, {{-300e3}, {0}, {100e3}}, {200e3});
    const EntityUnityResult r = doc.check();
    EXPECT_DOUBLE_EQ(trace_row(r, "Axial (6.2.3/4)").demand.value(), 500e3);
    EXPECT_DOUBLE_EQ(trace_row(r, "Flexural buckling (6.3.1)").demand.value(), 200e3);
    EXPECT_TRUE(has_row(r, "Buckling interaction (6.3.3)"));

    // In tension throughout: no buckling and no interaction.
    SteelDoc tension;
    tension.result(1, {-500e3}, {{-300e3}, {-100e3}, {-100e3}}, {-50e3});
    const EntityUnityResult t = tension.check();
    EXPECT_FALSE(has_row(t, "Flexural buckling (6.3.1)"));
    EXPECT_FALSE(has_row(t, "Buckling interaction (6.3.3)"));
}

// ===========================================================================
// Flexural and torsional-flexural buckling

TEST(SteelBuckling, LengthsAreAssignedToThePrincipalAxes) {
    // Lengths 2 m about the member's y and 6 m about its z; the section's
    // principal axes turned by `angle` (no product of inertia: the given
    // angle names them).
    struct Case {
        double angle;
        bool mirror;
        double n_b_rd;  // with L_cr about y' and z' of (2, 6), (6, 6) or (6, 2) m
        const char* note;
    };
    const std::vector<Case> cases = {
        {0.0, false, kNbRd_z6, nullptr},
        {44.4, false, kNbRd_z6, nullptr},
        {45.0, false, kNbRd_z6, "Principal axes halfway between the member axes"},
        {90.0, false, kNbRd_z2, "L_cr about y\u2032 is the member's L_cr,z"},
        {90.0, true, kNbRd_z2, "L_cr about y\u2032 is the member's L_cr,z"},
    };
    for (const Case& c : cases) {
        SteelDoc doc;
        doc.section().principal_axis_angle = c.angle;
        doc.z.model.members[0].mirror = c.mirror;
        document::MemberSet& set = doc.b.member_set(1, {1});
        set.buckling_length_y = 2.0;
        set.buckling_length_z = 6.0;
        doc.uniform(1, {300e3, 0, 0, 0, 0});
        const EntityUnityResult r = doc.check(spec_with([](auto& s) { s.include_ltb = false; }));
        EXPECT_NEAR(trace_row(r, "Flexural buckling (6.3.1)").capacity.value(), c.n_b_rd, 1e-3) << c.angle;
        if (c.note != nullptr) {
            EXPECT_TRUE(mentions(r, c.note)) << c.angle;
        }
        EXPECT_EQ(mentions(r, "L_cr about y\u2032"), c.angle == 90.0) << c.angle;
        const std::string turned =
            "Principal axes y\u2032/z\u2032 turned " + std::string(c.mirror ? "-" : "") +
            (c.angle == 44.4 ? "44.4" : c.angle == 45.0 ? "45" : "90") + "\u00b0 from the member axes";
        EXPECT_EQ(mentions(r, turned), c.angle != 0.0) << c.angle;
    }

    // Forces turn with the axes: a moment about the member's y acts about
    // z' when the principal axes are turned by 90 degrees.
    SteelDoc turned;
    turned.section().principal_axis_angle = 90.0;
    turned.uniform(1, {0, 0, 0, 20e3, 0});
    const EntityUnityResult r = turned.check(kCrossSectionOnly);
    EXPECT_FALSE(has_row(r, "Bending y (6.2.5)"));
    EXPECT_NEAR(trace_row(r, "Bending z (6.2.5)").demand.value(), 20e3, 1e-9);
}

TEST(SteelBuckling, NoElasticCriticalForceOrMomentMeansNoResistance) {
    // Lengths so long that N_cr and M_cr round to 0: the slenderness is
    // infinite; chi = 0, not the 1 that min(1, NaN) would give.
    SteelDoc doc;
    document::MemberSet& set = doc.b.member_set(2, {1});
    set.buckling_length_y = set.buckling_length_z = set.ltb_length = 1e160;
    doc.uniform(1, {100e3, 0, 0, 10e3, 0});
    const EntityUnityResult r = doc.check();
    EXPECT_EQ(trace_row(r, "Flexural buckling (6.3.1)").value, kInf);
    EXPECT_EQ(trace_row(r, "LTB (6.3.2)").value, kInf);
    EXPECT_EQ(r.status, UtilizationStatus::Red);
}

TEST(SteelBuckling, MemberChiReplacesBothFlexuralFactors) {
    SteelDoc doc;
    doc.z.model.members[0].chi = 0.5;
    doc.uniform(1, {300e3, 0, 0, 0, 0});
    const EntityUnityResult r = doc.check();
    EXPECT_DOUBLE_EQ(trace_row(r, "Flexural buckling (6.3.1)").capacity.value(), 0.5 * kA * kFy);
    EXPECT_TRUE(mentions(r, "Flexural \u03c7 overridden by member.chi = 0.5 (both axes)."));
}

TEST(SteelBuckling, TorsionalFlexuralBucklingOfAMonoSymmetricSection) {
    // The shear centre 50 mm off the centroid along y couples twist with
    // buckling about y (EN 1993-1-3 6.2.3 (7)):
    //   N_cr,TF = N_cr,y / (2 beta) [1 + N_cr,T / N_cr,y - sqrt((1 - N_cr,T / N_cr,y)^2 + 4 (y0 / i0)^2 N_cr,T /
    //   N_cr,y)],  beta = 1 - (y0 / i0)^2.
    // Buckling about z is held at 0.5 m, so the coupled mode is the lowest.
    const double y0 = 0.05;
    SteelDoc doc;
    doc.section().y_s = y0;
    doc.b.member_set(1, {1}).buckling_length_z = 0.5;
    doc.uniform(1, {200e3, 0, 0, 0, 0});
    const EntityUnityResult r = doc.check(spec_with([](auto& s) { s.include_ltb = false; }));

    // Worked by hand: i0² = (I_y + I_z) / A + y0² = 0.0191508 m², N_cr,y = pi² E I_y / L² = 10824.2 kN,
    // N_cr,T = (G I_t + pi² E I_w / L²) / i0² = 1702.60 kN; N_cr,TF is the lower root of
    // (N_cr,y - N)(N_cr,T - N) - N² y0² / i0² = 0 (the same equation as the closed form above, found
    // by bisection): 1663.1796 kN, below N_cr,y, N_cr,T and N_cr,z over 0.5 m (50058 kN).
    // lambda = sqrt(1264.535 / 1663.1796) = 0.87196, curve b (the minor axis's): Phi = 0.99439,
    // chi = 0.679162, N_b,Rd = 858.824 kN.
    EXPECT_NEAR(trace_row(r, "Torsional-flexural buckling (6.3.1.4)").capacity.value(), 858824.0637, 1e-2);
}

// ===========================================================================
// Lateral-torsional buckling

TEST(SteelLateralTorsional, C1FromTheMembersOwnDiagram) {
    // C1 = 12.5 Mmax / (2.5 Mmax + 3 M_A + 4 M_B + 3 M_C) within [1, 2.7];
    // without stations the moment runs straight between the ends.
    const double m = 40e3;
    struct Case {
        const char* name;
        At start;
        std::vector<At> stations;
        At end;
        std::optional<double> given_c1;
        double c1;      // the factor the diagram gives, before the clamp at 2.7
        double m_b_rd;  // chi_LT M_pl,y with M_cr of C1 over 4 m
    };
    const std::vector<Case> cases = {
        {"uniform, stations", {0, 0, 0, m}, {{0, 0, 0, m}, {0, 0, 0, m}, {0, 0, 0, m}}, {0, 0, 0, m}, {}, 1.0,
         102232.771},
        {"uniform, no stations", {0, 0, 0, m}, {}, {0, 0, 0, m}, {}, 1.0, 102232.771},
        {"one end moment, no stations", {0, 0, 0, m}, {}, {}, {}, 12.5 / (2.5 + 3 * 0.75 + 4 * 0.5 + 3 * 0.25),
         121928.6426},
        {"parabola", {}, {{0, 0, 0, 0.75 * m}, {0, 0, 0, m}, {0, 0, 0, 0.75 * m}}, {}, {},
         12.5 / (2.5 + 3 * 0.75 + 4 + 3 * 0.75), 108181.3995},
        {"double curvature", {0, 0, 0, m}, {{0, 0, 0, 0.5 * m}, {}, {0, 0, 0, -0.5 * m}}, {0, 0, 0, -m}, {},
         12.5 / (2.5 + 1.5 + 0 + 1.5), 129222.2289},
        {"opposite end moments, zero between: clamped at 2.7", {0, 0, 0, m}, {{}, {}, {}}, {0, 0, 0, -m}, {},
         12.5 / 2.5, 132243.2967},
        {"C1 given: the diagram is not read", {}, {{0, 0, 0, 0.75 * m}, {0, 0, 0, m}, {0, 0, 0, 0.75 * m}}, {}, 1.7,
         1.7, 122482.6871},
    };
    // Worked by hand: M_cr = C1 pi² E I_z / L² sqrt(I_w / I_z + L² G I_t / (pi² E I_z)) with
    // pi² E I_z / L² = 782.154 kN and the root sqrt(0.0416876) for L = 4 m; curve a:
    //   C1      M_cr        lambda_LT  Phi     chi_LT
    //   1       159.697 kNm 0.96162    1.0423  0.69229
    //   1.6667  266.161     0.74487    0.8346  0.82566
    //   1.1364  181.473     0.90208    0.9806  0.73257
    //   2.2727  362.947     0.63787    0.7494  0.87505   (12.5 / 5.5, within the 2.7 clamp)
    //   1.7     271.484     0.73753    0.8284  0.82941
    //   2.7     431.181     0.58522    0.7117  0.89551   (12.5 / 2.5 = 5, clamped)
    // and M_b,Rd = chi_LT 147.674 kNm.
    for (const Case& c : cases) {
        SteelDoc doc;
        doc.result(1, c.start, c.stations, c.end);
        document::Ec3SteelSpec spec;
        spec.c1 = c.given_c1;
        const EntityUnityResult r = doc.check(spec);
        EXPECT_NEAR(trace_row(r, "LTB (6.3.2)").capacity.value(), c.m_b_rd, 1e-3) << c.name;
    }
}

TEST(SteelLateralTorsional, DefaultsThatCanBeUnconservativeAreNamed) {
    const std::vector<std::string> default_notes = {
        "Class 1 assumed from wpl_y",
        "Buckling curve b (\u03b1 = 0.34) assumed for buckling_curve_y and buckling_curve_z",
        "\u03b1LT = 0.34 (curve b) assumed",
        "z_g = 0.15 m has no effect: C2 = 0",
        "z_j = 0.02 m has no effect: C3 = 0",
    };
    SteelDoc bare;
    bare.section().ec3 = document::Ec3SectionParams{};
    bare.section().ec3->z_j = 0.02;
    bare.uniform(1, {100e3, 0, 0, 20e3, 0});
    const EntityUnityResult r = bare.check(spec_with([](auto& s) { s.z_g = 0.15; }));
    for (const std::string& note : default_notes) EXPECT_TRUE(mentions(r, note)) << note;

    // Given values leave no note; z_g and z_j enter the critical moment.
    SteelDoc given;
    given.ec3().z_j = 0.02;
    given.uniform(1, {100e3, 0, 0, 20e3, 0});
    const EntityUnityResult g = given.check(spec_with([](auto& s) {
        s.z_g = 0.15;
        s.c2 = 0.5;
        s.c3 = 0.4;
    }));
    for (const std::string& note : default_notes) EXPECT_FALSE(mentions(g, note)) << note;
    // Worked by hand: C1 = 1 (uniform moment), C2 z_g - C3 z_j = 0.5 x 0.15 - 0.4 x 0.02 = 0.067 m,
    // M_cr = 782.154 kN (sqrt(0.0416876 + 0.067²) - 0.067) = 115.671 kNm (159.697 without z_g and z_j),
    // lambda_LT = sqrt(147.674 / 115.671) = 1.12990, curve a: Phi = 1.23598, chi_LT = 0.575725,
    // M_b,Rd = 85.0196 kNm.
    EXPECT_NEAR(trace_row(g, "LTB (6.3.2)").capacity.value(), 85019.56183, 1e-3);
}

// ===========================================================================
// Member-set chains

TEST(SteelChains, SetsThatMakeNoChainAndWhatWins) {
    const document::Ec3SteelSpec no_ltb = spec_with([](auto& s) { s.include_ltb = false; });

    // An L-shaped set: no chord, a note even with both buckling checks off,
    // and the member's own length.
    {
        SteelDoc doc({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}});
        document::MemberSet& set = doc.b.member_set(1, {1, 2});
        set.buckling_restraints.push_back({2, true, true, true});
        doc.uniform(1, {100e3, 0, 0, 0, 0});
        doc.uniform(2, {100e3, 0, 0, 0, 0});
        EXPECT_NEAR(trace_row(doc.check(no_ltb), "Flexural buckling (6.3.1)").capacity.value(),
                    kNbRd_z4, 1e-3);
        const EntityUnityResult off = doc.check(kCrossSectionOnly);
        EXPECT_TRUE(mentions(off, "buckling_restraints ignored: the member set is not collinear"));
    }
    // A set of one member without braces: its own length.
    {
        SteelDoc doc;
        doc.b.member_set(1, {1});
        doc.uniform(1, {100e3, 0, 0, 0, 0});
        const EntityUnityResult r = doc.check(no_ltb);
        EXPECT_NEAR(trace_row(r, "Flexural buckling (6.3.1)").capacity.value(), kNbRd_z4, 1e-3);
        EXPECT_FALSE(mentions(r, "L_cr from"));
    }
    // Given lengths before factors before brace spacing: three 2 m members,
    // a brace at 4 m against displacement along y (buckling about z).
    {
        SteelDoc doc({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {6, 0, 0}});
        document::MemberSet& set = doc.b.member_set(1, {1, 2, 3});
        set.buckling_restraints.push_back({3, true, false, false});
        set.buckling_length_y = 3.0;
        set.effective_length_factor_y = 0.5;
        for (std::uint32_t m = 1; m <= 3; ++m) doc.uniform(m, {100e3, 0, 0, 0, 0});
        EXPECT_NEAR(trace_row(doc.check(no_ltb, 1), "Flexural buckling (6.3.1)").capacity.value(),
                    kNbRd_z4, 1e-3);  // L_y = 3 m, L_z = 4 m
        doc.z.model.member_sets[0].effective_length_factor_z = 0.7;
        EXPECT_NEAR(trace_row(doc.check(no_ltb, 3), "Flexural buckling (6.3.1)").capacity.value(),
                    kNbRd_z14, 1e-3);  // L_y = 3 m, L_z = 0.7 x 2 m
    }
    // A brace exactly at a member's midpoint counts below it: a 8 m member
    // with shorter ones along it, braced at 4 m against displacement along
    // z, buckles about y over 4 m upwards from the brace.
    {
        SteelDoc doc({{0, 0, 0}, {8, 0, 0}, {4, 0, 0}});
        doc.member(2, 1, 3);
        doc.member(3, 3, 2);
        document::MemberSet& set = doc.b.member_set(1, {1, 2, 3});
        set.buckling_restraints.push_back({3, false, true, false});
        for (std::uint32_t m = 1; m <= 3; ++m) doc.uniform(m, {100e3, 0, 0, 0, 0});
        const EntityUnityResult r = doc.check(no_ltb, 1);
        // L_y = 4 m, L_z = 8 m.
        EXPECT_NEAR(trace_row(r, "Flexural buckling (6.3.1)").capacity.value(), kNbRd_z8, 1e-3);
        EXPECT_TRUE(mentions(r, "L_cr from buckling_restraints spacing (where not overridden): L_cr,y = 4 m, "
                                "L_cr,z = 8 m."));
    }
}

// ===========================================================================
// Interaction

// A moment diagram about y through the ends and quarter points: a straight
// line from m0 to m1 plus a bulge of a uniform load (0.75, 1, 0.75 of its
// midspan value) or of a point load at midspan (0.5, 1, 0.5).
struct Diagram {
    double m0;
    double m1;
    double bulge;
    bool uniform;

    At at(double x) const {
        const double shape = uniform ? 4.0 * x * (1.0 - x) : (x <= 0.5 ? 2.0 * x : 2.0 * (1.0 - x));
        return At{100e3, 0, 0, m0 + (m1 - m0) * x + bulge * shape, 0};
    }
};

// The Cmy the check reports for a member under `d` (Annex B, without LTB).
double annex_b_cmy(const Diagram& d) {
    SteelDoc doc;
    doc.result(1, d.at(0.0), {d.at(0.25), d.at(0.5), d.at(0.75)}, d.at(1.0));
    const std::string message = message_of(doc.check(spec_with([](auto& s) { s.include_ltb = false; })));
    const std::size_t at_cmy = message.find("Cmy = ");
    if (at_cmy == std::string::npos) throw std::runtime_error("no Cmy in: " + message);
    return std::stod(message.substr(at_cmy + 6));
}

TEST(SteelInteraction, AnnexBMomentFactorsOfTheTextbookDiagrams) {
    // Table B.3 read off by hand for the diagrams of the usual supports and
    // loads, written as numbers: u stands for any moment (only ratios count).
    const double u = 20e3;
    struct Case {
        const char* name;
        Diagram diagram;
        double cm;
    };
    const std::vector<Case> cases = {
        {"uniform moment, psi = 1", {u, u, 0.0, true}, 1.0},
        {"end moments, psi = 0.5", {u, 0.5 * u, 0.0, true}, 0.8},
        {"one end moment, psi = 0", {u, 0.0, 0.0, true}, 0.6},
        {"end moments, psi = -0.5", {u, -0.5 * u, 0.0, true}, 0.4},
        {"double curvature, psi = -1 (the 0.4 floor)", {u, -u, 0.0, true}, 0.4},
        {"simply supported, uniform load", {0.0, 0.0, u, true}, 0.95},
        {"simply supported, point load at midspan", {0.0, 0.0, u, false}, 0.90},
        // M = -qL²/12 at the ends, +qL²/24 at midspan: alpha_s = -0.5, psi = 1.
        {"both ends fixed, uniform load", {-2.0 * u, -2.0 * u, 3.0 * u, true}, 0.5},
        // M = -qL²/8 at the fixed end, 0 at the prop, +qL²/16 at midspan: alpha_s = -0.5, psi = 0.
        {"propped cantilever, uniform load", {-2.0 * u, 0.0, 2.0 * u, true}, 0.5},
        // M = -PL/8 at the ends and +PL/8 under the load: alpha_s = -1, psi = 1.
        {"both ends fixed, point load at midspan", {-u, -u, 2.0 * u, false}, 0.8},
        // M_h = -u, psi = 0.5, M_s = -0.55 u: alpha_s = 0.55.
        {"hogging ends, a small span load", {-u, -0.5 * u, 0.2 * u, true}, 0.64},
        // M_h = 0.2 u, M_s = 1.15 u: alpha_h = 0.1739.
        {"sagging ends, a larger span moment", {0.2 * u, 0.1 * u, u, true}, 0.9587},
    };
    for (const Case& c : cases) EXPECT_NEAR(annex_b_cmy(c.diagram), c.cm, 5e-5) << c.name;
}

TEST(SteelInteraction, ABeamColumnWorkedByHand) {
    // IPE 300 in S235, 4 m between fork supports, gamma_M1 = 1, C1 = 1.13
    // (uniform load, as the tables give it); N_Ed = 200 kN and a uniform load
    // of 30 kN/m: M_y,Ed = 60 kNm at midspan, V_Ed = 60 kN at the ends.
    // Worked by hand from the clauses and rounded as printed:
    //   N_cr,z = pi² E I_z / L² = 782.2 kN, lambda_z = sqrt(1264.5 / 782.2) = 1.272,
    //   curve b: Phi = 1.491, chi_z = 0.441, N_b,z,Rd = 0.441 x 1264.5 = 557.5 kN;
    //   N_cr,y = 10824 kN, lambda_y = 0.342, curve a: chi_y = 0.968;
    //   M_cr = 180.5 kNm, lambda_LT = sqrt(147.7 / 180.5) = 0.905, curve a:
    //   chi_LT = 0.731, M_b,Rd = 107.9 kNm;
    //   Table B.3, simply supported under a uniform load: C_my = C_mLT = 0.95;
    //   Table B.2 (class 1, open to torsional deformation): n_y = 0.163,
    //   n_z = 0.359, k_yy = 0.95 (1 + (0.342 - 0.2) 0.163) = 0.972,
    //   k_zy = 1 - 0.1 x 1.272 x 0.359 / (0.95 - 0.25) = 0.949;
    //   (6.61) 0.163 + 0.972 x 60 / 107.9 = 0.704, (6.62) 0.359 + 0.949 x 60 / 107.9 = 0.886.
    const auto at = [](double x) {
        const double q = 30e3, l = 4.0;
        return At{200e3, 0, q * (l / 2.0 - x * l), q * x * l * (l - x * l) / 2.0, 0};
    };
    SteelDoc doc;
    doc.result(1, at(0.0), {at(0.25), at(0.5), at(0.75)}, at(1.0));
    const EntityUnityResult r = doc.check(spec_with([](auto& s) { s.c1 = 1.13; }));
    EXPECT_NEAR(trace_row(r, "Flexural buckling (6.3.1)").capacity.value(), 557.5e3, 0.05e3);
    EXPECT_NEAR(trace_row(r, "LTB (6.3.2)").capacity.value(), 107.9e3, 0.05e3);
    const std::string message = message_of(r);
    const auto note = [&](const std::string& name) {
        const std::size_t at_name = message.find(name + " = ");
        if (at_name == std::string::npos) throw std::runtime_error("no " + name + " in: " + message);
        return std::stod(message.substr(at_name + name.size() + 3));
    };
    EXPECT_NEAR(note("Cmy"), 0.95, 5e-5);
    EXPECT_NEAR(note("CmLT"), 0.95, 5e-5);
    EXPECT_NEAR(note("kyy"), 0.972, 5e-4);
    EXPECT_NEAR(note("kzy"), 0.949, 5e-4);
    EXPECT_NEAR(trace_row(r, "Buckling interaction (6.3.3)").value, 0.886, 5e-4);
    EXPECT_EQ(trace_row(r, "Governing").formula, "Buckling interaction (6.3.3)");
}

TEST(SteelInteraction, AnnexBMomentFactorsFollowTableB3) {
    // Every branch of Table B.3, worked by hand in units of m: M_h the larger
    // end moment, psi the other over it, M_s the midspan moment (the mean of
    // the ends plus the bulge).
    struct Case {
        const char* name;
        double m0;
        double m1;
        double bulge;
        bool uniform;
        double cm;
    };
    const double m = 20e3;
    const std::vector<Case> cases = {
        // psi = 0.5: 0.6 + 0.4 x 0.5.
        {"linear, psi = 0.5", m, 0.5 * m, 0.0, true, 0.8},
        // psi = -1: 0.6 - 0.4 = 0.2, below the floor of 0.4.
        {"linear, double curvature", m, -m, 0.0, true, 0.4},
        // M_h = -1, psi = 0.5, M_s = -0.75 + 0.2 = -0.55: alpha_s = 0.55, 0.2 + 0.8 x 0.55.
        {"uniform, alpha_s >= 0", -m, -0.5 * m, 0.2 * m, true, 0.64},
        // M_s = -0.75 + 1.5 = 0.75: alpha_s = -0.75, 0.1 + 0.8 x 0.75.
        {"uniform, alpha_s < 0, psi >= 0", -m, -0.5 * m, 1.5 * m, true, 0.7},
        // psi = -0.4, M_s = -0.3 + 1.1 = 0.8: alpha_s = -0.8, 0.1 x 1.4 + 0.8 x 0.8.
        {"uniform, alpha_s < 0, psi < 0", -m, 0.4 * m, 1.1 * m, true, 0.78},
        // M_h = 0.2, M_s = 0.15 + 1 = 1.15: alpha_h = 0.173913, 0.95 + 0.05 x 0.173913.
        {"uniform, alpha_h >= 0", 0.2 * m, 0.1 * m, m, true, 0.958696},
        // M_h = -0.4, psi = 0.5, M_s = -0.3 + 2 = 1.7: alpha_h = -0.235294, 0.95 - 0.05 x 0.235294.
        {"uniform, alpha_h < 0, psi >= 0", -0.4 * m, -0.2 * m, 2.0 * m, true, 0.938235},
        // psi = -0.75, M_s = -0.05 + 2 = 1.95: alpha_h = -0.205128, (1 + 2 psi) = -0.5,
        // 0.95 + 0.05 x 0.102564.
        {"uniform, alpha_h < 0, psi < 0", -0.4 * m, 0.3 * m, 2.0 * m, true, 0.955128},
        // As the uniform cases, the point-load column: 0.2 + 0.8 x 0.55.
        {"point load, alpha_s >= 0", -m, -0.5 * m, 0.2 * m, false, 0.64},
        // -0.8 x -0.75.
        {"point load, alpha_s < 0, psi >= 0", -m, -0.5 * m, 1.5 * m, false, 0.6},
        // 0.2 x 0.4 + 0.8 x 0.8.
        {"point load, alpha_s < 0, psi < 0", -m, 0.4 * m, 1.1 * m, false, 0.72},
        // 0.90 + 0.10 x 0.173913.
        {"point load, alpha_h >= 0", 0.2 * m, 0.1 * m, m, false, 0.917391},
        // 0.90 + 0.10 x 0.102564.
        {"point load, alpha_h < 0, psi < 0", -0.4 * m, 0.3 * m, 2.0 * m, false, 0.910256},
    };
    for (const Case& c : cases) EXPECT_NEAR(annex_b_cmy({c.m0, c.m1, c.bulge, c.uniform}), c.cm, 5e-5) << c.name;

    // A given Cmy stands for CmLT too when CmLT is not given.
    SteelDoc doc;
    doc.uniform(1, {100e3, 0, 0, 20e3, 0});
    const EntityUnityResult r = doc.check(spec_with([](auto& s) {
        s.cmy = 0.7;
        s.include_ltb = false;
    }));
    EXPECT_TRUE(mentions(r, "Cmy = 0.7, Cmz = 1, CmLT = 0.7,"));
}

TEST(SteelInteraction, WithoutBucklingChecksTheRatiosAreSummed) {
    const double n = 0.2 * kA * kFy;
    const double my = 0.3 * kWply * kFy;
    SteelDoc doc;
    doc.uniform(1, {n, 0, 0, my, 0});
    const EntityUnityResult r = doc.check(kCrossSectionOnly);
    EXPECT_NEAR(trace_row(r, "Buckling interaction (6.3.3)").value, 0.5, 1e-12);
    EXPECT_FALSE(trace_row(r, "Buckling interaction (6.3.3)").demand);
    // With lateral-torsional buckling the major term is over M_b,Rd.
    const EntityUnityResult ltb = doc.check(spec_with([](auto& s) { s.include_buckling = false; }));
    const double m_b = trace_row(ltb, "LTB (6.3.2)").capacity.value();
    EXPECT_NEAR(trace_row(ltb, "Buckling interaction (6.3.3)").value, 0.2 + my / m_b, 1e-12);
}

// ===========================================================================
// Entities, combinations, threads

TEST(SteelEntities, AMemberSetReportsItsWorstMemberAndResultsDoNotDependOnThreads) {
    SteelDoc doc({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {6, 0, 0}});
    doc.uniform(1, {-0.2 * kA * kFy, 0, 0, 0, 0});
    doc.uniform(2, {-0.9 * kA * kFy, 0, 0, 0, 0});
    doc.uniform(3, {-0.4 * kA * kFy, 0, 0, 0, 0});
    doc.b.member_set(4, {1, 2, 3});
    const UnityCheckResult sets = doc.run({}, {document::EntitySelector::MemberSets{{4}}});
    ASSERT_EQ(sets.per_entity.size(), 1u);
    EXPECT_EQ(sets.per_entity[0].entity, document::EntityRef{document::EntityRef::MemberSet{4}});
    EXPECT_NEAR(sets.per_entity[0].utilization, 0.9, 1e-12);
    EXPECT_EQ(sets.per_entity[0].governing_combination_id, 1u);
    EXPECT_EQ(sets.per_entity[0].status, UtilizationStatus::Yellow);
    // The place is x/L of the member that governs, which the result names;
    // the trace ends with the governing row.
    const std::vector<document::CalcStep>& trace = sets.per_entity[0].trace;
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.back().label, "Governing");
    EXPECT_EQ(sets.per_entity[0].location_x_frac, 1.0);
    EXPECT_EQ(sets.per_entity[0].location_member_id, 2u);
    EXPECT_EQ(sets.per_entity[0].location_member_x_frac, 1.0);

    const UnityCheckResult all = doc.run({});
    UnityCheckResult serial;
    {
        const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        serial = doc.run({});
    }
    EXPECT_EQ(serial, all);
    EXPECT_EQ(all.per_entity.size(), 3u);
}

}  // namespace
}  // namespace zelk::checks
