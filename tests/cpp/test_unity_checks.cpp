// Unity checks against independent truth.
//
// Solved runs: beams built with the shared model builder go through the
// whole driver, and the checks' numbers are compared with beam theory by
// hand (M = qL^2/8, 2PL/9 under a load at a third, qL^2/(9 sqrt 3) under a
// triangular load, 5qL^4/(384 EI)). Solved documents written by hand (the
// results typed in, so that failures, plates and odd units can be staged)
// go through the unity-check stage alone; their expected values follow from
// the typed numbers by hand.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "checks/analysis_basis.hpp"
#include "checks/check_context.hpp"
#include "checks/check_evaluation.hpp"
#include "checks/chord_deflection.hpp"
#include "checks/member_quantities.hpp"
#include "checks/report_text.hpp"
#include "checks/status.hpp"
#include "checks/unity_checks.hpp"
#include "checks/variable_description.hpp"
#include "core/error.hpp"
#include "document/diagnostic_codes.hpp"
#include "document/zelk.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/units.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/surface_loads.hpp"
#include "recovery/member_pieces.hpp"

#include "model_builder.hpp"
#include "unity_test_support.hpp"

namespace zelk::checks {
namespace {

using document::Aggregation;
using document::EntityUnityResult;
using document::QuantitySource;
using document::UnityCheckDefinition;
using document::UnityCheckResult;
using document::UtilizationStatus;

constexpr double kE = 2.1e11;
constexpr double kG = 8.1e10;
constexpr double kFy = 235e6;
// An IPE 300 bending about its strong axis, which is local z here: the beams
// run along X and carry loads along -Y (local y is global Y).
constexpr double kStrongI = 8.356e-5;
constexpr double kStrongW = 5.57e-4;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Definitions

document::VarBinding quantity(const std::string& name, QuantitySource::MemberForce q) {
    return {name, {document::QuantitySource{q}}};
}
template <class Q>
document::VarBinding quantity(const std::string& name, Q q) {
    return {name, {document::QuantitySource{q}}};
}
document::VarBinding expression(const std::string& name, const std::string& text) { return {name, {text}}; }

QuantitySource::MemberForce force(document::MemberForceComponent c, Aggregation a = {}) { return {c, a, {}}; }

UnityCheckDefinition generic(const std::string& id, document::EntitySelector selector,
                             std::vector<document::VarBinding> variables, const std::string& demand,
                             const std::string& capacity) {
    UnityCheckDefinition d;
    d.id = id;
    d.name = "Check " + id;
    d.applies_to = std::move(selector);
    d.spec.value = document::GenericSpec{std::move(variables), demand, capacity};
    return d;
}

// |Mz| against Wel,z fy.
UnityCheckDefinition bending_check(const std::string& id, document::EntitySelector selector) {
    return generic(id, std::move(selector),
                   {quantity("M", force(document::MemberForceComponent::Mz)),
                    quantity("W", QuantitySource::Section{document::SectionProperty::WelZ, {}}),
                    quantity("fy", QuantitySource::Material{document::MaterialProperty::Fy, {}})},
                   "M", "W * fy");
}

// |deflection relative to the chord| against L / 250.
UnityCheckDefinition deflection_check(const std::string& id, document::EntitySelector selector) {
    return generic(id, std::move(selector),
                   {quantity("d", QuantitySource::MemberDeflection{document::MemberDeflectionComponent::Magnitude, {}}),
                    quantity("L", QuantitySource::Geometry{document::GeometryProperty::Length, {}})},
                   "d", "L / 250");
}

document::EntitySelector all_members() { return {document::EntitySelector::AllMembers{}}; }
document::EntitySelector members(std::vector<std::uint32_t> ids) { return {document::EntitySelector::Members{ids}}; }

// ---------------------------------------------------------------------------
// Solved runs

// A simply supported beam along X in `pieces` equal members (ids 1, 2, ...),
// pinned at node 1 and on a roller at the last node.
struct Beam : test_support::ModelBuilder {
    double length;
    int pieces;

    explicit Beam(double span, int n = 1) : length(span), pieces(n) {
        steel(1, kFy, kE, kG).name = "S235";
        document::Section& s = section(1, 5.38e-3, 6.04e-6, kStrongI, 2.01e-7);
        s.name = "IPE 300";
        s.wel_z = kStrongW;
        support(1, "FFFF---");
        support(2, "-FF----");
        simply_supported_beam(span, 1, 1, 2, static_cast<std::uint32_t>(n));
    }

    // A uniform load q (N/m) along -Y on every member.
    void uniform(std::uint32_t lc, double q) {
        for (int k = 1; k <= pieces; ++k) line_load(lc, static_cast<std::uint32_t>(k), -q, -q, {0.0, 1.0, 0.0});
    }

    void combine(std::uint32_t id, const std::string& name, std::uint32_t lc, double factor,
                 document::LimitState limit_state) {
        combination(id, name, {{lc, factor}});
        z.analysis.load_combinations.back().limit_state = limit_state;
    }
};

using test_support::basis_of;
using test_support::run_checks;
using test_support::solve;

const UnityCheckResult& check_result(const document::ZELK& solved, std::size_t k) {
    return solved.results->unity_check_results.at(k);
}

const document::CalcStep& row(const EntityUnityResult& r, const std::string& label) {
    return test_support::trace_row(r, label);
}

TEST(GenericMemberChecks, MomentOfASimplySupportedBeamAgainstItsElasticCapacity) {
    const double q = 10e3;
    Beam beam(6.0);
    beam.uniform(1, q);
    beam.combine(1, "ULS 1.0", 1, 1.0, document::LimitState::ULS);
    beam.combine(2, "ULS 1.35", 1, 1.35, document::LimitState::ULS);
    beam.combine(3, "SLS 2.0", 1, 2.0, document::LimitState::SLS);  // not a ULS combination
    UnityCheckDefinition check = bending_check("M", all_members());
    check.limit_state = document::LimitState::ULS;
    beam.z.analysis.unity_checks.push_back(check);

    document::ZELK solved = solve(beam.z);
    const UnityCheckResult& r = check_result(solved, 0);
    ASSERT_EQ(r.per_entity.size(), 1u);
    const EntityUnityResult& e = r.per_entity[0];
    const double hand = 1.35 * q * 36.0 / 8.0 / (kStrongW * kFy);
    EXPECT_NEAR(e.utilization, hand, 1e-9 * hand);
    EXPECT_EQ(e.governing_combination_id, 2u);
    EXPECT_EQ(e.entity, document::EntityRef{document::EntityRef::Member{1}});
    ASSERT_TRUE(e.location_x_frac);
    EXPECT_NEAR(*e.location_x_frac, 0.5, 1e-9);
    EXPECT_EQ(e.status, UtilizationStatus::Green);
    EXPECT_EQ(row(e, "Utilization").value, e.utilization);
    EXPECT_EQ(row(e, "W").unit, "m\u00b3");
    EXPECT_EQ(row(e, "M").formula, "max |Mz| along member");
    EXPECT_EQ(row(e, "Capacity").substituted, "5.570e-4 m\u00b3 * 2.350e8 Pa");
    EXPECT_EQ(r.governing, e);
    EXPECT_EQ(r.max_utilization, e.utilization);
    EXPECT_EQ(r.status, UtilizationStatus::Green);
    EXPECT_TRUE(r.unsolved_combination_ids.empty());

    // The grading is inclusive at each threshold.
    const double u = e.utilization;
    struct Edge {
        std::array<double, 3> thresholds;
        UtilizationStatus status;
    };
    const std::vector<Edge> edges = {
        {{u, 1.0, 1.0}, UtilizationStatus::Green},
        {{u / 2.0, u, 1.0}, UtilizationStatus::Yellow},
        {{0.1, 0.2, u}, UtilizationStatus::Orange},
        {{0.1, 0.2, std::nextafter(u, 0.0)}, UtilizationStatus::Red},
    };
    const AnalysisBasis basis = basis_of(beam.z);
    for (const Edge& edge : edges) {
        solved.analysis.unity_checks[0].thresholds = edge.thresholds;
        run_unity_checks(solved, basis);
        EXPECT_EQ(check_result(solved, 0).per_entity.at(0).status, edge.status) << edge.thresholds[2];
        EXPECT_EQ(check_result(solved, 0).status, edge.status);
    }
}

TEST(GenericMemberChecks, DeflectionAgainstSpanOver250) {
    const double q = 10e3;
    const double length = 6.0;
    Beam beam(length);
    beam.uniform(1, q);
    beam.combine(1, "SLS", 1, 1.0, document::LimitState::SLS);
    beam.z.analysis.unity_checks.push_back(deflection_check("D", all_members()));

    const document::ZELK solved = solve(beam.z);
    const EntityUnityResult& e = check_result(solved, 0).per_entity.at(0);
    const double deflection = 5.0 * q * std::pow(length, 4) / (384.0 * kE * kStrongI);
    EXPECT_NEAR(row(e, "d").value, deflection, 1e-6 * deflection);
    EXPECT_NEAR(e.utilization, deflection / (length / 250.0), 1e-6);
    ASSERT_TRUE(e.location_x_frac);
    EXPECT_NEAR(*e.location_x_frac, 0.5, 1e-9);
    EXPECT_EQ(row(e, "d").formula, "max |\u03b4| relative to chord");
}

// The largest moment lies between the stored quarter points: under a load
// at a third of the span (2PL/9, where the quarter points show PL/6), and
// under a triangular load at the zero-shear point x = L/sqrt(3)
// (qL^2/(9 sqrt 3), where the quarter points show at most 3qL^2/32).
TEST(GenericMemberChecks, PeakMomentBetweenTheQuarterPoints) {
    const double length = 6.0;
    const double p = 30e3;
    const double q = 12e3;
    Beam beam(length);
    document::MemberPointLoad point;
    point.member = 1;
    point.position = 1.0 / 3.0;
    point.direction = {0.0, -1.0, 0.0};
    point.magnitude = p;
    beam.load_case(1).member_point_loads.push_back(point);
    beam.line_load(2, 1, 0.0, -q, {0.0, 1.0, 0.0});
    beam.combine(1, "Point", 1, 1.0, document::LimitState::ULS);
    beam.combine(2, "Triangle", 2, 1.0, document::LimitState::ULS);
    UnityCheckDefinition at_point = bending_check("P", all_members());
    at_point.load_combination_ids = {1};
    UnityCheckDefinition under_triangle = bending_check("T", all_members());
    under_triangle.load_combination_ids = {2};
    UnityCheckDefinition deflection = deflection_check("D", all_members());
    deflection.load_combination_ids = {1};
    beam.z.analysis.unity_checks = {at_point, under_triangle, deflection};

    const document::ZELK solved = solve(beam.z);
    const double capacity = kStrongW * kFy;
    const EntityUnityResult& e1 = check_result(solved, 0).per_entity.at(0);
    EXPECT_NEAR(e1.utilization, 2.0 * p * length / 9.0 / capacity, 1e-9);
    EXPECT_NEAR(*e1.location_x_frac, 1.0 / 3.0, 1e-9);
    const EntityUnityResult& e2 = check_result(solved, 1).per_entity.at(0);
    EXPECT_NEAR(e2.utilization, q * length * length / (9.0 * std::sqrt(3.0)) / capacity, 1e-9);
    EXPECT_NEAR(*e2.location_x_frac, 1.0 / std::sqrt(3.0), 1e-6);

    // The deflection under the point load follows the load as applied: with
    // b = L/3 the distance from the load to the nearer support, the largest
    // deflection is P b (L^2 - b^2)^1.5 / (9 sqrt(3) L E I), at
    // x = sqrt((L^2 - b^2) / 3) from the farther support.
    const double b = length / 3.0;
    const double largest =
        p * b * std::pow(length * length - b * b, 1.5) / (9.0 * std::sqrt(3.0) * length * kE * kStrongI);
    const EntityUnityResult& e3 = check_result(solved, 2).per_entity.at(0);
    EXPECT_NEAR(row(e3, "d").value, largest, 1e-5 * largest);
    EXPECT_NEAR(*e3.location_x_frac, 1.0 - std::sqrt((length * length - b * b) / 3.0) / length, 2.0 / 320.0);
}

// A member set is one chain: its deflection is measured from the chord of
// the whole span, and its length is that chord, not its first member's.
TEST(GenericMemberChecks, MemberSetDeflectionAndLengthAlongTheWholeChain) {
    const double q = 10e3;
    const double length = 6.0;
    Beam beam(length, 3);
    beam.uniform(1, q);
    beam.combine(1, "SLS", 1, 1.0, document::LimitState::SLS);
    beam.member_set(10, {2, 1, 3});  // listed out of order: the free ends decide the chord
    beam.z.analysis.unity_checks.push_back(deflection_check("D", {document::EntitySelector::MemberSets{{10}}}));

    const document::ZELK solved = solve(beam.z);
    const UnityCheckResult& r = check_result(solved, 0);
    ASSERT_EQ(r.per_entity.size(), 1u);
    const EntityUnityResult& e = r.per_entity[0];
    EXPECT_EQ(e.entity, document::EntityRef{document::EntityRef::MemberSet{10}});
    const double deflection = 5.0 * q * std::pow(length, 4) / (384.0 * kE * kStrongI);
    EXPECT_NEAR(row(e, "d").value, deflection, 1e-6 * deflection);
    EXPECT_DOUBLE_EQ(row(e, "L").value, length);
    EXPECT_NEAR(e.utilization, deflection / (length / 250.0), 1e-6);
    EXPECT_NEAR(*e.location_x_frac, 0.5, 1e-9);
}

// The displacement of a member is that of its end nodes (a member hinge is
// condensed into the member, it has no degree of freedom of its own): a
// cantilever carrying a hinged span of the same length L, the load q on the
// span only. The hinge node sinks by P L^3 / (3 EI) with P = qL/2, and the
// span turns there by that over L less qL^3 / (24 EI): qL^3 / (8 EI).
TEST(GenericMemberChecks, DisplacementOfAMemberIsThatOfItsEndNodes) {
    const double q = 10e3;
    const double span = 3.0;
    Beam beam(2.0 * span, 2);
    beam.z.model.nodal_supports[0].RY = test_support::fixed();
    beam.z.model.nodal_supports[0].RZ = test_support::fixed();
    document::MemberHinge& hinge = beam.hinge(1);
    hinge.hinge_type = "pin";
    hinge.rotational_release_mz = 0.0;
    beam.z.model.members[0].end_hinge = 1;
    beam.line_load(1, 2, -q, -q, {0.0, 1.0, 0.0});
    beam.combine(1, "SLS", 1, 1.0, document::LimitState::SLS);
    beam.z.analysis.unity_checks.push_back(generic(
        "R", members({1}),
        {quantity("r", QuantitySource::Displacement{document::DeflectionComponent::Rz}),
         quantity("v", QuantitySource::Displacement{document::DeflectionComponent::Magnitude}),
         quantity("d", QuantitySource::MemberDeflection{document::MemberDeflectionComponent::LocalY, {}})},
        "r", "1"));

    const document::ZELK solved = solve(beam.z);
    const EntityUnityResult& e = check_result(solved, 0).per_entity.at(0);
    const double ei = kE * kStrongI;
    const double turn = q * std::pow(span, 3) / (8.0 * ei);
    EXPECT_NEAR(std::fabs(row(e, "r").value), turn, 1e-9 * turn);
    EXPECT_EQ(row(e, "r").unit, "rad");
    const double sink = q * span / 2.0 * std::pow(span, 3) / (3.0 * ei);
    EXPECT_NEAR(row(e, "v").value, sink, 1e-9 * sink);  // the larger end: the hinge node

    // The cantilever bends as P x^2 (3L - x) / (6 EI) under its tip load,
    // whatever the hinge node's rotation: its largest departure from the
    // chord, found on a fine grid of x.
    double largest = 0.0;
    for (int k = 0; k <= 100000; ++k) {
        const double x = span * k / 100000.0;
        const double v = q * span / 2.0 * x * x * (3.0 * span - x) / (6.0 * ei) - sink * x / span;
        largest = std::max(largest, std::fabs(v));
    }
    EXPECT_NEAR(std::fabs(row(e, "d").value), largest, 1e-5 * largest);  // 321 stations
}

TEST(GenericMemberChecks, SameResultsForAnyNumberOfThreads) {
    Beam beam(12.0, 24);
    beam.uniform(1, 8e3);
    beam.combine(1, "ULS", 1, 1.35, document::LimitState::ULS);
    beam.combine(2, "SLS", 1, 1.0, document::LimitState::SLS);
    beam.z.analysis.unity_checks = {bending_check("M", all_members()), deflection_check("D", all_members())};
    const document::ZELK solved = solve(beam.z);
    document::ZELK one_thread = solved;
    {
        const tbb::global_control serial(tbb::global_control::max_allowed_parallelism, 1);
        run_unity_checks(one_thread, basis_of(beam.z));
    }
    EXPECT_EQ(one_thread.results->unity_check_results, solved.results->unity_check_results);
    EXPECT_EQ(solved.results->unity_check_results.at(0).per_entity.size(), 24u);
}

// ---------------------------------------------------------------------------
// Solved documents written by hand

document::NodeForces forces(double mz, double bw = 0.0) { return {0.0, 0.0, 0.0, 0.0, 0.0, mz, bw}; }

// One 1 m member (in the document's length unit: 1000 mm when `mm`) with a
// result under combination 1 ("C1") whose moment peaks at `peak` at midspan;
// combination 2 ("C2") has a solve failure record, combination 3 ("C3")
// neither results nor a record.
struct HandDocument {
    test_support::ModelBuilder b;
    document::ZELK& z = b.z;

    HandDocument(const HandDocument&) = delete;  // `z` refers into this one's builder
    HandDocument& operator=(const HandDocument&) = delete;

    explicit HandDocument(double peak, bool mm = false) {
        if (mm) {
            z.settings.unit_settings.lengthUnit = document::LengthUnit::mm;
            z.settings.unit_settings.forceUnit = document::ForceUnit::kN;
            z.settings.unit_settings.pressureUnit = document::PressureUnit::MPa;
        }
        const double span = mm ? 1000.0 : 1.0;
        b.nodes(1, {{0.0, 0.0, 0.0}, {span, 0.0, 0.0}});
        b.member(1, 1, 2, 1);
        b.steel(1, mm ? 235.0 : kFy, kE, kG).name = "S235";
        b.section(1, 1.0, 1.0, 1.0, 1.0);
        for (std::uint32_t id : {1u, 2u, 3u})
            b.combination(id, "C" + std::to_string(id), {}).limit_state = document::LimitState::ULS;
        document::ResultsBundle bundle;
        document::Results set;
        set.name = "C1";
        set.result_type = document::LoadReference::load_combination(1);
        document::MemberResult r;
        r.local_start_forces = forces(0.0, 5.0);
        r.local_end_forces = forces(0.0, -5.0);
        r.section_forces = {{0.25, forces(peak / 2.0)}, {0.5, forces(peak)}, {0.75, forces(peak / 2.0)}};
        r.local_displacement_start_node = document::NodeDisplacement{};
        r.local_displacement_end_node = document::NodeDisplacement{};
        set.member_results[1] = r;
        bundle.loadcombinations["C1"] = set;
        bundle.solve_failures.push_back({2, "C2", "singular"});
        z.results = bundle;
    }

    document::ZELK run(std::vector<UnityCheckDefinition> checks) const { return run_checks(z, std::move(checks)); }
};

UnityCheckDefinition moment_over(double capacity, document::EntitySelector selector = all_members()) {
    return generic("M", std::move(selector), {quantity("M", force(document::MemberForceComponent::Mz))}, "M",
                   std::to_string(capacity));
}

// A combination that did not solve grades nothing: every entity keeps the
// status and numbers the combinations that solved give it, and the check is
// Indeterminate, listing the one that did not. Demand M = the peak moment,
// capacity 100: utilisation peak / 100, by hand.
TEST(CheckEvaluation, AnEntityIsGradedOverTheCombinationsThatSolved) {
    struct Case {
        double peak;
        UtilizationStatus status;
    };
    for (const Case& c : {Case{150.0, UtilizationStatus::Red}, Case{50.0, UtilizationStatus::Green}}) {
        const HandDocument doc(c.peak);
        const document::ZELK out = doc.run({moment_over(100.0)});
        const UnityCheckResult& r = check_result(out, 0);
        EXPECT_EQ(r.unsolved_combination_ids, (std::vector<std::uint32_t>{2}));
        EXPECT_EQ(r.status, UtilizationStatus::Indeterminate);
        ASSERT_EQ(r.per_entity.size(), 1u);
        const EntityUnityResult& e = r.per_entity[0];
        EXPECT_EQ(e.status, c.status) << c.peak;
        EXPECT_DOUBLE_EQ(e.utilization, c.peak / 100.0);
        EXPECT_DOUBLE_EQ(e.demand, c.peak);
        EXPECT_DOUBLE_EQ(e.capacity.value_or(0.0), 100.0);
        EXPECT_EQ(e.governing_combination_id, 1u);
        EXPECT_FALSE(e.message);
        ASSERT_TRUE(r.governing);
        EXPECT_DOUBLE_EQ(r.max_utilization, c.peak / 100.0);
    }
    // With the failed combination alone nothing is graded: no entity result, no governing one, a
    // utilisation of 0, and the check Indeterminate.
    HandDocument only_failed(50.0);
    UnityCheckDefinition failed_only = moment_over(100.0);
    failed_only.load_combination_ids = {2};
    const document::ZELK out = only_failed.run({failed_only});
    const UnityCheckResult& r = check_result(out, 0);
    EXPECT_TRUE(r.per_entity.empty());
    EXPECT_FALSE(r.governing);
    EXPECT_EQ(r.max_utilization, 0.0);
    EXPECT_EQ(r.status, UtilizationStatus::Indeterminate);
    EXPECT_EQ(r.unsolved_combination_ids, (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(out.results->input_warnings.empty());
}

// A combination whose numbers are no physical state grades nothing either:
// it is listed as unsolved, and the entities keep the grade of the clean one.
TEST(CheckEvaluation, ACombinationWithoutAPhysicalStateCountsAsUnsolved) {
    struct Case {
        const char* name;
        std::vector<const char*> errors;
        std::optional<std::string> method;
        bool converged;
        const char* reason;  // empty: graded
    };
    const std::vector<Case> cases = {
        {"linear", {}, "Linear", true, ""},
        {"no diagnostics (a record written by hand)", {}, std::nullopt, false, ""},
        {"past the critical load", {"second_order_instability"}, "P_DELTA", false,
         "its solve reports `second_order_instability`"},
        {"a mechanism found by the self-checks", {"singular_model"}, "Linear", false,
         "its solve reports `singular_model`"},
        {"a failed connector, and a mechanism", {"hinge_connector_failed"}, "P_DELTA", false,
         "its solve reports `hinge_connector_failed` with a mechanism"},
        {"a failed connector the structure survives", {"hinge_connector_failed"}, "P_DELTA", true, ""},
        {"not converged", {}, "COROTATIONAL", false, "its solve did not converge (`converged` is false)"},
    };
    for (const Case& c : cases) {
        for (const double peak : {50.0, 150.0}) {
            HandDocument doc(peak);
            doc.z.results->solve_failures.clear();
            // C3 is the second combination checked, past C1 that solves cleanly; its moment is ten times
            // as large, so that where it were graded it would govern.
            document::Results set = doc.z.results->loadcombinations.at("C1");
            set.name = "C3";
            for (document::SectionForce& station : set.member_results.at(1).section_forces)
                station.forces.mz *= 10.0;
            for (const char* code : c.errors) set.errors_and_warnings.errors.push_back({code, "text"});
            set.solver_diagnostics.analysis_method = c.method;
            set.solver_diagnostics.converged = c.converged;
            doc.z.results->loadcombinations["C3"] = set;
            EXPECT_EQ(unphysical_reason(set).value_or(""), c.reason) << c.name;
            const UnityCheckResult r = check_result(doc.run({moment_over(100.0)}), 0);
            ASSERT_EQ(r.per_entity.size(), 1u) << c.name;
            const EntityUnityResult& e = r.per_entity[0];
            const bool graded = std::string(c.reason).empty();
            const double u = graded ? 10.0 * peak / 100.0 : peak / 100.0;
            EXPECT_DOUBLE_EQ(e.utilization, u) << c.name;
            EXPECT_EQ(e.status, u > 1.0 ? UtilizationStatus::Red : UtilizationStatus::Green) << c.name;
            EXPECT_EQ(e.governing_combination_id, graded ? 3u : 1u) << c.name;
            EXPECT_EQ(r.unsolved_combination_ids, graded ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{3})
                << c.name;
            EXPECT_EQ(r.status, graded ? e.status : UtilizationStatus::Indeterminate) << c.name;
            EXPECT_DOUBLE_EQ(r.max_utilization, u) << c.name;
        }
    }
}

// What names nothing is checked as nothing (no entity result) and told as
// an input warning, never as a verdict.
TEST(CheckEvaluation, WhatNamesNothingIsToldAsAnInputWarning) {
    HandDocument doc(50.0);
    doc.b.member(2, 1, 2, 1, document::MemberType::Rigid);  // beside member 1: no results
    const auto on_c1 = [](UnityCheckDefinition d) {
        d.load_combination_ids = {1};
        return d;
    };
    UnityCheckDefinition no_combination = moment_over(100.0);
    no_combination.limit_state = document::LimitState::ALS;
    // The warning by its code, the key it points at, the count of the
    // entities it stands for and the names and ids its message tells.
    struct Warning {
        std::string code;  // "": none
        std::string key;
        std::uint32_t count = 1;
        std::vector<std::string> fields;
    };
    struct Case {
        const char* name;
        UnityCheckDefinition definition;
        std::vector<std::uint32_t> checked;  // the members with an entity result
        Warning warning;
    };
    const std::string nothing = document::codes::unity_check_nothing_checked;
    const std::string unchecked = document::codes::unity_check_entity_not_checked;
    const std::vector<Case> cases = {
        {"no member", on_c1(moment_over(100.0, members({}))), {}, {nothing, "applies_to", 1, {"'M'", " no member"}}},
        {"no combination", no_combination, {}, {nothing, "load_combination_ids", 1, {"'M'", "limit_state"}}},
        {"a member that is not in the model",
         on_c1(moment_over(100.0, members({1, 99}))),
         {1},
         {unchecked, "applies_to", 1, {"'M'", "member 99,", "not in the model"}}},
        {"only such members",
         on_c1(moment_over(100.0, members({99, 98}))),
         {},
         {unchecked, "applies_to", 2, {"'M'", "member 99,", "not in the model", " 1 more "}}},
        {"a member set that is not in the model",
         on_c1(moment_over(100.0, {document::EntitySelector::MemberSets{{4}}})),
         {},
         {unchecked, "applies_to", 1, {"'M'", "member set 4,", "not in the model"}}},
        {"every member: the rigid one left out", on_c1(moment_over(100.0)), {1}, {}},
        {"the rigid member by its id",
         on_c1(moment_over(100.0, members({2}))),
         {},
         {unchecked, "applies_to", 1, {"'M'", "member 2,", "no results"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const document::ZELK out = doc.run({c.definition});
        const UnityCheckResult& r = check_result(out, 0);
        std::vector<std::uint32_t> checked;
        for (const EntityUnityResult& e : r.per_entity)
            checked.push_back(std::get<document::EntityRef::Member>(e.entity.value).member_id);
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(r.status, UtilizationStatus::Green);
        EXPECT_DOUBLE_EQ(r.max_utilization, c.checked.empty() ? 0.0 : 0.5);
        EXPECT_EQ(r.governing.has_value(), !c.checked.empty());
        const std::vector<document::InputWarning>& warnings = out.results->input_warnings;
        if (c.warning.code.empty()) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        const document::InputWarning& w = warnings[0];
        EXPECT_EQ(w.code, c.warning.code);
        EXPECT_EQ(w.path, "analysis.unity_checks[0]");
        EXPECT_EQ(w.key, c.warning.key);
        EXPECT_EQ(w.count, c.warning.count);
        for (const std::string& field : c.warning.fields)
            EXPECT_NE(w.message.find(field), std::string::npos) << field << " in " << w.message;
    }
}

// A variable that does not resolve leaves the capacity without a value: the
// utilisation is not a number, graded Red, and its rows say why instead of
// printing NaN.
TEST(CheckEvaluation, AnUnresolvedVariableGradesRedAndItsRowsSayWhy) {
    const HandDocument doc(50.0);
    // Iw of a section that has none: the variable stays unresolved.
    UnityCheckDefinition unresolved =
        generic("Iw", all_members(),
                {quantity("Iw", QuantitySource::Section{document::SectionProperty::Iw, {}}),
                 quantity("M", force(document::MemberForceComponent::Mz))},
                "M", "Iw * 1e6 + 100");
    unresolved.load_combination_ids = {1};
    const document::ZELK out = doc.run({unresolved});
    const EntityUnityResult& no_value = check_result(out, 0).per_entity.at(0);
    EXPECT_EQ(no_value.status, UtilizationStatus::Red);
    EXPECT_EQ(check_result(out, 0).status, UtilizationStatus::Red);
    EXPECT_EQ(no_value.message, "could not resolve variable 'Iw'");
    EXPECT_TRUE(std::isnan(no_value.demand));
    EXPECT_FALSE(no_value.capacity);
    struct Row {
        const char* label;
        const char* substituted;
        bool has_value;
    };
    const std::vector<Row> rows = {{"Iw", "not resolved", false},
                                   {"M", "50 N\u00b7m", true},
                                   {"Demand", "50 N\u00b7m", true},
                                   {"Capacity", "Iw (not resolved) * 1.000e6 + 100 (not determined)", false},
                                   {"Utilization", "not determined: could not resolve variable 'Iw'", false}};
    ASSERT_EQ(no_value.trace.size(), rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(no_value.trace[k].label, rows[k].label);
        EXPECT_EQ(no_value.trace[k].substituted, rows[k].substituted) << rows[k].label;
        EXPECT_EQ(std::isfinite(no_value.trace[k].value), rows[k].has_value) << rows[k].label;
    }
}

// A demand or capacity that is not finite is no verdict: never Green (an
// infinite capacity would pass any demand), Red with the expression and what
// made it so; a capacity of zero gives an infinite utilisation and says so.
// A sum or comparison of unlike quantities, and a demand and capacity of
// different units, are told in the message while the check still grades.
// The member: M = 50 N·m, fy = 235 MPa, L = 1 m (1000 mm and 50 kN·mm in the
// millimetre document, the same in SI); zero is a variable bound to 0.
TEST(CheckEvaluation, ValuesThatAreNotFiniteAndUnlikeUnitsAreTold) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* demand;
        const char* capacity;
        double utilization;  // NaN: none; by hand otherwise
        const char* message;
        std::vector<std::pair<std::string, std::string>> extra = {};  // more variables, as expressions
        double peak = 50.0;
        bool mm = false;
    };
    const std::vector<Case> cases = {
        {"M", "L^3 * fy / zero", kNaN, "the capacity 'L^3 * fy / zero' is infinite: it divides by zero"},
        {"M", "L^3 * (fy / zero)", kNaN,
         "the capacity 'L^3 * (fy / zero)' is infinite: '(fy / zero)' divides by zero"},
        {"M", "sqrt(zero - fy) * L^3", kNaN,
         "the capacity 'sqrt(zero - fy) * L^3' is not a number: 'sqrt(zero - fy)' takes the square root of a "
         "negative number"},
        {"M", "ln(zero) * L^3 * fy", kNaN,
         "the capacity 'ln(zero) * L^3 * fy' is infinite: 'ln(zero)' takes the logarithm of zero"},
        {"M / zero", "fy * L^3", kNaN, "the demand 'M / zero' is infinite: it divides by zero"},
        {"zero / zero", "1", kNaN, "the demand 'zero / zero' is not a number: it divides zero by zero"},
        {"M", "big * fy * L^3", kNaN,
         "the capacity 'big * fy * L^3' is infinite: 'big' is infinite ('1 / zero' divides by zero)",
         {{"big", "1 / zero"}}},
        {"M", "zero * fy * L^3", kInf, "the capacity 'zero * fy * L^3' is zero: the utilisation is infinite"},
        {"M", "1e-17", kInf, "the capacity '1e-17' vanishes (1.000e-17 in SI): the utilisation is infinite"},
        {"M", "-1e-17", kInf, "the capacity '-1e-17' vanishes (-1.000e-17 in SI): the utilisation is infinite"},
        // Demand and capacity are graded by their magnitudes, whatever their
        // signs (a compression capacity written below zero).
        {"M", "-fy * L^3", 50.0 / 235e6, nullptr},
        {"M", "L^3 * nfy", 50.0 / 235e6, nullptr, {{"nfy", "zero - fy"}}},
        {"zero - M", "fy * L^3", 50.0 / 235e6, nullptr},
        {"zero - M", "-fy * L^3", 50.0 / 235e6, nullptr},
        {"M + L", "fy * L^3", 51.0 / 235e6,
         "the demand 'M + L' adds quantities of different units: 'M' in N\u00b7m and 'L' in m"},
        {"M + L", "fy * L^3", 1.0 / 235e6,
         "the demand 'M + L' adds quantities of different units: 'M' in N\u00b7m and 'L' in m", {}, 0.0},
        {"M + L", "fy * L^3", 51.0 / 235e6,
         "the demand 'M + L' adds quantities of different units: 'M' in kN\u00b7mm and 'L' in mm", {}, 50.0, true},
        {"M", "fy", 50.0 / 235e6, "the demand 'M' in N\u00b7m and the capacity 'fy' in Pa have different units"},
        {"max(M, fy * L^2)", "fy * L^3", 1.0,
         "the demand 'max(M, fy * L^2)' compares quantities of different units: 'M' in N\u00b7m and "
         "'fy * L^2' in N"},
        {"k", "fy * L^3", 49.0 / 235e6,
         "the variable 'k' adds quantities of different units: 'M' in N\u00b7m and 'L' in m", {{"k", "M - L"}}},
        {"M / zero + L", "fy", kNaN,
         "the demand 'M / zero + L' is infinite: 'M / zero' divides by zero; the demand 'M / zero + L' adds "
         "quantities of different units: 'M / zero' in N\u00b7m and 'L' in m"},
        // Plain numbers take the unit of what they are added to; powers and
        // roots follow the dimension.
        {"1.35 * M + 100", "(fy - 1e6) * sqrt(L^6) * pow(L, 0) / 1.1", (67.5 + 100.0) * 1.1 / 234e6, nullptr},
    };
    for (const Case& c : cases) {
        const HandDocument doc(c.peak, c.mm);
        std::vector<document::VarBinding> variables = {
            quantity("M", force(document::MemberForceComponent::Mz)),
            quantity("fy", QuantitySource::Material{document::MaterialProperty::Fy, {}}),
            quantity("L", QuantitySource::Geometry{document::GeometryProperty::Length, {}}), expression("zero", "0")};
        for (const auto& [name, text] : c.extra) variables.push_back(expression(name, text));
        UnityCheckDefinition d = generic("U", all_members(), std::move(variables), c.demand, c.capacity);
        d.load_combination_ids = {1};
        const document::ZELK out = doc.run({d});
        const EntityUnityResult& e = check_result(out, 0).per_entity.at(0);
        const std::string name = std::string(c.demand) + " against " + c.capacity;
        if (std::isnan(c.utilization)) {
            EXPECT_TRUE(std::isnan(e.utilization)) << name << ": " << e.utilization;
            EXPECT_EQ(row(e, "Utilization").substituted, "not determined: " + e.message.value_or("").substr(
                                                                                  0, e.message.value_or("").find(';')))
                << name;
        } else if (std::isinf(c.utilization)) {
            EXPECT_TRUE(std::isinf(e.utilization)) << name << ": " << e.utilization;
        } else {
            EXPECT_NEAR(e.utilization, c.utilization, 1e-12 * c.utilization) << name;
        }
        if (std::isnan(c.utilization) || std::isinf(c.utilization)) {
            EXPECT_EQ(e.status, UtilizationStatus::Red) << name;
        } else {
            EXPECT_EQ(e.status, grade_utilization(c.utilization, {0.8, 0.95, 1.0})) << name;
        }
        EXPECT_EQ(e.message, c.message ? std::optional<std::string>(c.message) : std::nullopt) << name;
    }
}

TEST(CheckEvaluation, UnitsOfPowersAreShownExactlyOrToldAsNotShown) {
    // A variable bound to a power of the member length L (1 m, 1000 mm):
    // its row's unit, its value as shown, and what the message tells. A
    // power beyond the 32nd has no unit that is shown and is told (the
    // 10^10th power of m once printed as "m⁻⁰"); no whole power has none
    // either, as before.
    struct Case {
        const char* expression;
        bool mm;
        const char* unit;
        double shown;
        const char* note;  // after "the variable 'p' ", or none
    };
    const std::string beyond = "which makes powers beyond \u00b132: its value is shown in SI without a unit";
    const std::vector<Case> cases = {
        {"L^2", false, "m\u00b2", 1.0, nullptr},
        {"L^2", true, "mm\u00b2", 1e6, nullptr},
        {"L^-1", true, "mm\u207b\u00b9", 1e-3, nullptr},
        {"L^32", false, "m\u00b3\u00b2", 1.0, nullptr},
        {"L^-32", false, "m\u207b\u00b3\u00b2", 1.0, nullptr},
        {"fy^2", true, "kN\u00b2\u00b7mm\u207b\u2074", 235.0 * 235.0 * 1e-6, nullptr},
        {"sqrt(L^2)", false, "m", 1.0, nullptr},
        {"L^33", false, "", 1.0, "raises 'L' in m to the power 33, "},
        {"L^1e10", false, "", 1.0, "raises 'L' in m to the power 1.000e10, "},
        {"L^2147483648", false, "", 1.0, "raises 'L' in m to the power 2.147e9, "},
        {"L^-2147483648", true, "", 1.0, "raises 'L' in mm to the power -2.147e9, "},
        {"L^0.5", false, "", 1.0, nullptr},
        {"sqrt(L)", true, "", 1.0, nullptr},
        {"L^16 * L^17", false, "", 1.0, "makes a unit of powers beyond \u00b132 in 'L^16 * L^17': its value is shown in SI "
                                        "without a unit"},
    };
    for (const Case& c : cases) {
        const HandDocument doc(50.0, c.mm);
        UnityCheckDefinition d = generic(
            "U", all_members(),
            {quantity("L", QuantitySource::Geometry{document::GeometryProperty::Length, {}}),
             quantity("fy", QuantitySource::Material{document::MaterialProperty::Fy, {}}), expression("p", c.expression)},
            "1", "2");
        d.load_combination_ids = {1};
        const document::ZELK out = doc.run({d});
        const EntityUnityResult& e = check_result(out, 0).per_entity.at(0);
        const document::CalcStep& p = row(e, "p");
        EXPECT_EQ(p.unit, c.unit) << c.expression;
        EXPECT_NEAR(p.value, c.shown, 1e-12 * c.shown) << c.expression;
        if (c.note == nullptr) {
            EXPECT_FALSE(e.message) << c.expression << ": " << e.message.value_or("");
            continue;
        }
        std::string note = c.note;
        if (note.ends_with(", ")) note += beyond;
        EXPECT_EQ(e.message.value_or(""), "the variable 'p' " + note) << c.expression;
        // The value shown is SI's, with no unit after it.
        EXPECT_EQ(p.substituted, format_report_number(p.value)) << c.expression;
    }
}

TEST(CheckEvaluation, AFailureOrAnUndeterminedResultIsNeverHiddenBehindASmallerNumber) {
    const std::array<double, 3> t{0.8, 0.95, 1.0};
    EXPECT_EQ(grade_utilization(kNaN, t), UtilizationStatus::Red);
    EXPECT_EQ(grade_utilization(std::numeric_limits<double>::infinity(), t), UtilizationStatus::Red);
    EXPECT_EQ(grade_utilization(0.8, t), UtilizationStatus::Green);
    EXPECT_EQ(grade_utilization(0.95, t), UtilizationStatus::Yellow);
    EXPECT_EQ(grade_utilization(1.0, t), UtilizationStatus::Orange);
    EXPECT_EQ(grade_utilization(std::nextafter(1.0, 2.0), t), UtilizationStatus::Red);

    const auto result = [&](double u) {
        EntityUnityResult r;
        r.utilization = u;
        r.status = grade_utilization(u, t);
        return r;
    };
    EntityUnityResult undetermined;  // a steel check without what it needs
    undetermined.utilization = kNaN;
    undetermined.status = UtilizationStatus::Indeterminate;
    struct Case {
        EntityUnityResult candidate;
        EntityUnityResult current;
        bool of_combinations;  // governs: the combinations of an entity, a set's members
        bool of_entities;      // governs_check: the entities of a check
    };
    const std::vector<Case> cases = {
        {result(kNaN), result(0.5), true, true},        {result(0.5), result(kNaN), false, false},
        {result(1.5), result(kNaN), false, true},       {result(kNaN), result(1.5), false, true},
        {result(kNaN), result(kNaN), false, true},      {result(0.6), result(0.5), true, true},
        {result(0.5), result(0.5), false, false},       {result(1.2), result(1.1), true, true},
        {result(0.5), result(0.6), false, false},       {undetermined, result(0.9), true, true},
        {result(1.5), undetermined, true, true},        {result(0.9), undetermined, false, false},
        {result(std::numeric_limits<double>::infinity()), result(1.1), true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(governs(c.candidate, c.current), c.of_combinations)
            << c.candidate.utilization << " over " << c.current.utilization;
        EXPECT_EQ(governs_check(c.candidate, c.current), c.of_entities)
            << c.candidate.utilization << " over " << c.current.utilization;
    }
}

TEST(CheckEvaluation, BimomentIsScaledByForceTimesLengthSquared) {
    const HandDocument doc(0.0, true);  // kN and mm
    const Aggregation at_start{Aggregation::Start{}};
    UnityCheckDefinition d =
        generic("B", all_members(),
                {quantity("B", force(document::MemberForceComponent::Bimoment, at_start)), expression("B_SI", "B")},
                "B", "1");
    d.load_combination_ids = {1};
    const document::ZELK out = doc.run({d});
    const EntityUnityResult& e = check_result(out, 0).per_entity.at(0);
    EXPECT_DOUBLE_EQ(row(e, "B").value, 5.0);
    EXPECT_EQ(row(e, "B").unit, "kN\u00b7mm\u00b2");
    // Bound to an expression, it is computed in SI (N m^2) and shown again in the document's unit of its
    // dimension.
    EXPECT_DOUBLE_EQ(row(e, "B_SI").value, 5.0);
    EXPECT_EQ(row(e, "B_SI").unit, "kN\u00b7mm\u00b2");
    EXPECT_EQ(row(e, "B").formula, "B (bimoment) at start");
}

// Member forces reduced along the stored stations (no loads, so no stations
// in between): start, stations in order, the end with its sign turned.
TEST(MemberQuantities, AggregationOverTheStations) {
    using document::MemberForceComponent;
    HandDocument doc(0.0);
    doc.z.settings.unit_settings.forceUnit = document::ForceUnit::kN;
    const AnalysisBasis basis;
    const UnityCheckContext context(doc.z, basis);
    const document::Results& set = doc.z.results->loadcombinations.at("C1");
    const document::Member& member = doc.z.model.members[0];

    const auto axial = [](double fx) { return document::NodeForces{fx, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}; };
    document::MemberResult tie;
    tie.local_start_forces = axial(-10.0);
    tie.local_end_forces = axial(10.0);
    document::MemberResult stations = tie;
    stations.local_start_forces = axial(5.0);
    stations.local_end_forces = axial(-3.0);
    stations.section_forces = {{0.25, axial(3.0)}, {0.5, axial(3.0)}, {0.75, axial(4.0)}};

    struct Case {
        const document::MemberResult* result;
        Aggregation aggregation;
        double value;  // kN
        double location;
    };
    const std::vector<Case> cases = {
        {&tie, {Aggregation::MaxAbs{}}, -10.0, 1.0},  // the end ties with the start and wins
        {&tie, {Aggregation::Start{}}, -10.0, 0.0},
        {&tie, {Aggregation::Max{}}, -10.0, 1.0},
        {&tie, {Aggregation::End{}}, -10.0, 1.0},
        {&stations, {Aggregation::Min{}}, 3.0, 0.25},  // ties keep the earlier
        {&stations, {Aggregation::Max{}}, 5.0, 0.0},
        {&stations, {Aggregation::AtFraction{0.3}}, 3.0, 0.25},
        {&stations, {Aggregation::AtFraction{0.125}}, 5.0, 0.0},
        {&stations, {Aggregation::AtFraction{1.7}}, 3.0, 1.0},
    };
    for (const Case& c : cases) {
        const auto q = member_quantity_value({QuantitySource::MemberForce{MemberForceComponent::N, c.aggregation, {}}},
                                             member, *c.result, set, context);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->value, c.value * 1000.0);
        EXPECT_EQ(q->kind, DimensionKind::force);
        EXPECT_EQ(q->location, c.location);
    }
}

// A member cut at a slab's nodes takes, in each set, what each of those
// nodes exerts on the two pieces meeting there (less a point load of its own
// the cut put on the node); a node that only divides it (a point load's, a
// division's) adds nothing, nor does a member of which a piece has no record.
TEST(AnalysisBasis, SlabNodesHandAMemberTheirForcesAndNothingElse) {
    Beam beam(6.0);
    beam.point_load(1, 1, 0.5, 20e3, {0.0, -1.0, 0.0});
    AnalysisBasis basis = basis_of(beam.z);
    const document::LoadReference in_case = document::LoadReference::load_case(1);
    const MemberLoading own = basis.member_loading(1, in_case);
    ASSERT_EQ(own.points.size(), 1u);

    // Member 1 in pieces 10..13 meeting at a division's node (101), at a
    // slab node that holds its point load (102) and at another (103); member
    // 5 divided alone (pieces 20, 21 meeting at 104).
    document::Model model;
    const auto piece = [&model](std::uint32_t id, std::uint32_t start, std::uint32_t end) {
        document::Member m;
        m.id = id;
        m.start_node_id = start;
        m.end_node_id = end;
        model.members.push_back(m);
    };
    piece(10, 1, 101), piece(11, 101, 102), piece(12, 102, 103), piece(13, 103, 2);
    piece(20, 3, 104), piece(21, 104, 4);
    document::PlateElement slab;
    slab.id = 1;
    slab.node_ids = {102, 103, 200, 201};
    model.plate_elements.push_back(slab);
    const preparation::MemberSplitMap split = {
        {1, {{0.0, 10, 0.25}, {0.25, 11, 0.5}, {0.5, 12, 0.75}, {0.75, 13, 1.0}}},
        {5, {{0.0, 20, 0.5}, {0.5, 21, 1.0}}},
    };
    const auto joints = recovery::slab_member_joints(split, elements::build_assembly_context(model, nullptr), model);
    ASSERT_EQ(joints.size(), 1u);
    const std::vector<recovery::PieceJoint>& cuts = joints.at(1);
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_EQ((std::vector<bool>{cuts[0].slab_node, cuts[1].slab_node, cuts[2].slab_node}),
              (std::vector<bool>{false, true, true}));

    const auto forces = [](double k) { return document::NodeForces{k, 2 * k, 3 * k, 4 * k, 5 * k, 6 * k, 7 * k}; };
    document::Results set;
    set.result_type = in_case;
    for (const std::uint32_t id : {10u, 11u, 12u, 13u}) {
        document::MemberResult r;
        r.local_start_forces = forces(id);
        r.local_end_forces = forces(100.0 + id);
        set.member_results.emplace(id, r);
    }
    document::Results combination = set;
    combination.result_type = document::LoadReference::load_combination(1);
    combination.member_results.erase(13);
    basis.take_slab_actions(set, joints);
    basis.take_slab_actions(combination, joints);

    const MemberLoading loading = basis.member_loading(1, in_case);
    ASSERT_EQ(loading.points.size(), 3u);
    EXPECT_EQ(loading.points[0].x_frac, own.points[0].x_frac);
    EXPECT_EQ(loading.points[0].force, own.points[0].force);
    struct Expected {
        double x_frac;
        double sum;  // of the factors of forces() of the pieces meeting there
        const PointAction* less;
    };
    const std::vector<Expected> expected = {{0.5, 111.0 + 12.0, &own.points[0]}, {0.75, 112.0 + 13.0, nullptr}};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const PointAction& a = loading.points[k + 1];
        const Expected& e = expected[k];
        elements::Vec3 force(e.sum, 2 * e.sum, 3 * e.sum);
        elements::Vec3 moment(4 * e.sum, 5 * e.sum, 6 * e.sum);
        if (e.less != nullptr) force -= e.less->force, moment -= e.less->moment;
        EXPECT_EQ(a.x_frac, e.x_frac);
        EXPECT_EQ(a.force, force) << e.x_frac;
        EXPECT_EQ(a.moment, moment) << e.x_frac;
    }
    EXPECT_EQ(basis.member_loading(1, combination.result_type).points.size(), 0u);
    EXPECT_TRUE(basis.member_loading(5, in_case).empty());
}

TEST(CheckEvaluation, ChordTiesGoByNodeId) {
    // A closed square: no free ends, two diagonals of equal length.
    HandDocument doc(0.0);
    doc.z.model.nodes.clear();
    doc.z.model.members.clear();
    doc.b.node(3, 1.0, 1.0, 0.0);
    doc.b.node(1, 0.0, 0.0, 0.0);
    doc.b.node(4, 0.0, 1.0, 0.0);
    doc.b.node(2, 1.0, 0.0, 0.0);
    const std::pair<std::uint32_t, std::uint32_t> sides[4] = {{3, 4}, {1, 2}, {4, 1}, {2, 3}};
    for (std::uint32_t k = 0; k < 4; ++k) doc.b.member(10 + k, sides[k].first, sides[k].second);
    const AnalysisBasis basis;
    const UnityCheckContext context(doc.z, basis);
    for (const std::vector<std::uint32_t>& order :
         {std::vector<std::uint32_t>{10, 11, 12, 13}, {13, 12, 11, 10}, {12, 10, 13, 11}}) {
        const auto ends = chord_ends(order, context);
        ASSERT_TRUE(ends);
        EXPECT_EQ(ends->first->id, 1u);
        EXPECT_EQ(ends->second->id, 3u);
    }
    // An open chain: its two free ends, the smaller id first.
    const std::uint32_t chain[2] = {11, 13};  // 1-2, 2-3
    const auto ends = chord_ends(chain, context);
    ASSERT_TRUE(ends);
    EXPECT_EQ(ends->first->id, 1u);
    EXPECT_EQ(ends->second->id, 3u);
}

TEST(CheckEvaluation, DocumentsWithoutResultsOrWithoutChecksAreLeftAlone) {
    HandDocument with_checks(50.0);
    with_checks.z.results.reset();
    with_checks.z.analysis.unity_checks.push_back(moment_over(100.0));
    document::ZELK copy = with_checks.z;
    run_unity_checks(copy, AnalysisBasis{});
    EXPECT_FALSE(copy.results);

    HandDocument without_checks(50.0);
    without_checks.z.analysis.options.render_unity_reports = true;
    without_checks.z.analysis.options.include_report_html = true;
    document::ZELK out = without_checks.z;
    run_unity_checks(out, AnalysisBasis{});
    EXPECT_TRUE(out.results->unity_check_results.empty());
    EXPECT_FALSE(out.results->report_html);
}

// ---------------------------------------------------------------------------
// Plate-stress checks, on plate elements and resultants given in a solved
// document (kN, m, MPa)

struct PlateDocument {
    test_support::ModelBuilder b;
    document::ZELK& z = b.z;

    PlateDocument(const PlateDocument&) = delete;  // `z` refers into this one's builder
    PlateDocument& operator=(const PlateDocument&) = delete;

    PlateDocument() {
        z.settings.unit_settings.forceUnit = document::ForceUnit::kN;
        z.settings.unit_settings.pressureUnit = document::PressureUnit::MPa;
        document::Material& concrete = b.material(1, 33000.0, 13750.0, 2500.0);
        concrete.name = "C30";
        concrete.yield_stress = 235.0;
        // Elements 1 and 2 meshed from surface 5, 3 of no thickness, 4 from surface 6.
        const auto element = [&](std::uint32_t id, std::optional<std::uint32_t> surface, double thickness) {
            b.plate(id, {1, 2, 3}, 1, thickness).source_surface_id = surface;
        };
        element(1, 5, 0.1);
        element(2, 5, 0.1);
        element(3, std::nullopt, 0.0);
        element(4, 6, 0.1);
        b.combination(1, "C1", {});
        document::Results set;
        set.result_type = document::LoadReference::load_combination(1);
        const auto result = [&](std::uint32_t id, double nx, double mx) {
            document::PlateResult r;
            r.plate_id = id;
            r.resultants.nx = nx;
            r.resultants.mx = mx;
            set.plate_results[id] = r;
        };
        result(1, 0.0, 1.0);   // pure bending: 1 kN m/m
        result(2, 50.0, 0.0);  // pure membrane: 50 kN/m
        result(3, 50.0, 1.0);
        result(4, 0.0, 0.0);
        document::ResultsBundle bundle;
        bundle.loadcombinations["C1"] = set;
        z.results = bundle;
    }

    document::ZELK run(std::vector<UnityCheckDefinition> checks) const { return run_checks(z, std::move(checks)); }
};

UnityCheckDefinition stress_check(document::PlateStressMeasure measure, document::EntitySelector selector) {
    return generic("S", std::move(selector),
                   {quantity("s", QuantitySource::PlateStress{measure}),
                    quantity("fy", QuantitySource::Material{document::MaterialProperty::Fy, {}})},
                   "s", "fy");
}

TEST(PlateStressChecks, FaceStressesOfTheStoredResultants) {
    using M = document::PlateStressMeasure;
    const PlateDocument doc;
    const document::ZELK out = doc.run({stress_check(M::VonMises, {document::EntitySelector::AllPlates{}}),
                                        stress_check(M::PrincipalMin, {document::EntitySelector::PlateElements{{1}}}),
                                        stress_check(M::PrincipalMax, {document::EntitySelector::PlateElements{{1}}})});
    // sigma = 6 m / t^2 = 6 x 1000 / 0.01 Pa on the faces; n / t in the middle.
    const double bending = 6.0 * 1000.0 / (0.1 * 0.1);
    const double membrane = 50e3 / 0.1;
    const UnityCheckResult& von_mises = check_result(out, 0);
    ASSERT_EQ(von_mises.per_entity.size(), 4u);
    EXPECT_DOUBLE_EQ(row(von_mises.per_entity[0], "s").value, bending / 1e6);
    EXPECT_EQ(row(von_mises.per_entity[0], "s").unit, "MPa");
    EXPECT_DOUBLE_EQ(von_mises.per_entity[0].utilization, bending / 235e6);
    EXPECT_DOUBLE_EQ(row(von_mises.per_entity[1], "s").value, membrane / 1e6);
    EXPECT_EQ(row(von_mises.per_entity[2], "s").value, 0.0);  // no thickness
    EXPECT_EQ(von_mises.per_entity[0].entity, document::EntityRef{document::EntityRef::PlateElement{1}});
    EXPECT_FALSE(von_mises.per_entity[0].location_x_frac);
    EXPECT_DOUBLE_EQ(row(check_result(out, 1).per_entity.at(0), "s").value, -bending / 1e6);
    EXPECT_DOUBLE_EQ(row(check_result(out, 2).per_entity.at(0), "s").value, bending / 1e6);
    EXPECT_EQ(row(von_mises.per_entity[0], "s").formula, "plate stress VonMises");
}

// Elements meshed from a surface exist only in the model the analysis
// solved, not in the returned document: the checks reach them through the
// analysis basis.
TEST(PlateStressChecks, ElementsMeshedFromSurfacesAreChecked) {
    PlateDocument doc;
    document::ZELK working = pipeline::clone_model(doc.z);
    working.results.reset();
    pipeline::scale_working_copy_to_si(working, pipeline::unit_factors_from_settings(working.settings.unit_settings));
    document::PlateElement meshed = working.model.plate_elements[0];
    meshed.id = 10;
    working.model.plate_elements.push_back(meshed);
    document::PlateResult result = doc.z.results->loadcombinations["C1"].plate_results[1];
    result.plate_id = 10;
    doc.z.results->loadcombinations["C1"].plate_results[10] = result;
    doc.z.analysis.unity_checks = {
        stress_check(document::PlateStressMeasure::VonMises, {document::EntitySelector::PlateSurfaces{{5}}})};
    run_unity_checks(doc.z, AnalysisBasis::capture(working));
    const UnityCheckResult& r = check_result(doc.z, 0);
    ASSERT_EQ(r.per_entity.size(), 3u);
    EXPECT_EQ(r.per_entity[2].entity, document::EntityRef{document::EntityRef::PlateElement{10}});
    EXPECT_DOUBLE_EQ(row(r.per_entity[2], "s").value, 6.0 * 1000.0 / (0.1 * 0.1) / 1e6);
}

TEST(PlateStressChecks, SelectionOfPlates) {
    using M = document::PlateStressMeasure;
    const PlateDocument doc;
    UnityCheckDefinition member_variable = stress_check(M::VonMises, {document::EntitySelector::PlateElements{{1}}});
    std::get<document::GenericSpec>(member_variable.spec.value)
        .variables.push_back(quantity("M", force(document::MemberForceComponent::My)));
    UnityCheckDefinition steel;
    steel.id = "EC3";
    steel.applies_to = {document::EntitySelector::AllPlates{}};
    steel.spec.value = document::Ec3SteelSpec{};
    const document::ZELK out =
        doc.run({stress_check(M::VonMises, {document::EntitySelector::PlateSurfaces{{5, 9}}}),
                 stress_check(M::VonMises, {document::EntitySelector::PlateElements{{2, 2, 77}}}),
                 stress_check(M::VonMises, {document::EntitySelector::PlateSurfaces{{9}}}), member_variable, steel});

    const auto ids = [](const UnityCheckResult& r) {
        std::vector<std::uint32_t> out;
        for (const EntityUnityResult& e : r.per_entity)
            out.push_back(std::get<document::EntityRef::PlateElement>(e.entity.value).plate_element_id);
        return out;
    };
    EXPECT_EQ(ids(check_result(out, 0)), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(ids(check_result(out, 1)), (std::vector<std::uint32_t>{2, 2}));
    EXPECT_NE(check_result(out, 1).status, UtilizationStatus::Indeterminate);
    EXPECT_TRUE(check_result(out, 2).per_entity.empty());
    EXPECT_FALSE(check_result(out, 2).governing);
    // Told by code, path and the names and ids each message tells.
    struct Warning {
        std::string code, path;
        std::vector<std::string> fields;
    };
    const std::vector<Warning> expected{
        {document::codes::unity_check_entity_not_checked,
         "analysis.unity_checks[1]",
         {"'S'", "plate element 77,", "not in the model"}},
        {document::codes::unity_check_nothing_checked, "analysis.unity_checks[2]", {"'S'", " no plate element"}}};
    const std::vector<document::InputWarning>& warnings = out.results->input_warnings;
    ASSERT_EQ(warnings.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(warnings[k].code, expected[k].code) << k;
        EXPECT_EQ(warnings[k].path, expected[k].path) << k;
        for (const std::string& field : expected[k].fields)
            EXPECT_NE(warnings[k].message.find(field), std::string::npos) << field << " in " << warnings[k].message;
    }
    const EntityUnityResult& unresolved = check_result(out, 3).per_entity.at(0);
    EXPECT_EQ(unresolved.message, "could not resolve variable 'M' for a plate element");
    EXPECT_EQ(unresolved.status, UtilizationStatus::Red);
    const UnityCheckResult& refused = check_result(out, 4);
    EXPECT_EQ(refused.status, UtilizationStatus::Yellow);
    EXPECT_TRUE(refused.per_entity.empty());
    EXPECT_EQ(refused.governing->message,
              "EC3 steel checks do not apply to plate elements; use a generic plate-stress check.");
}

// ---------------------------------------------------------------------------
// Variable descriptions

TEST(VariableDescriptions, SayWhereEachValueComesFrom) {
    using document::QuantityOf;
    using document::VariableSource;
    struct Case {
        VariableSource source;
        const char* text;
    };
    const auto q = [](auto value) { return VariableSource{QuantitySource{value}}; };
    const std::vector<Case> cases = {
        {q(force(document::MemberForceComponent::Mz)), "max |Mz| along member"},
        {q(QuantitySource::MemberForce{document::MemberForceComponent::Mz, {}, QuantityOf::ReferenceMember}),
         "max |Mz| along member of reference member"},
        {q(force(document::MemberForceComponent::Bimoment, {Aggregation::AtFraction{0.5}})), "B (bimoment) at x/L=0.5"},
        {q(force(document::MemberForceComponent::Mx, {Aggregation::AtFraction{0.0}})), "Mx (torsion) at x/L=0"},
        {q(force(document::MemberForceComponent::N, {Aggregation::Min{}})), "min N"},
        {q(force(document::MemberForceComponent::Vy, {Aggregation::End{}})), "Vy at end"},
        {q(QuantitySource::Displacement{document::DeflectionComponent::Magnitude}), "displacement |d|"},
        {q(QuantitySource::NodeDisplacement{document::PositionReference::ReferenceMemberEnd,
                                            document::DeflectionComponent::Rz}),
         "displacement rz at reference member end"},
        {q(QuantitySource::NodePosition{document::PositionReference::ReferenceNode, document::GlobalAxis::Z}),
         "position Z at reference node"},
        {q(QuantitySource::MemberDeflection{document::MemberDeflectionComponent::LocalY, {Aggregation::End{}}}),
         "\u03b4y at end"},
        {q(QuantitySource::MemberDeflection{document::MemberDeflectionComponent::LocalZ,
                                            {Aggregation::AtFraction{0.25}}}),
         "\u03b4z relative to chord at x/L=0.25"},
        {q(QuantitySource::Section{document::SectionProperty::WelY, QuantityOf::ReferenceMember}),
         "section Wel,y of reference member"},
        {q(QuantitySource::Material{document::MaterialProperty::Density, {}}), "\u03c1"},
        {q(QuantitySource::Geometry{}), "member length"},
        {q(QuantitySource::PlateStress{document::PlateStressMeasure::PrincipalMin}), "plate stress PrincipalMin"},
        {q(1.1), "constant 1.1"},
        {q(QuantitySource::DimensionedConstant{235e6, document::Dimension::Stress}), "constant 2.350e8"},
        {VariableSource{std::string("2 * {{b}}")}, "2 * {{b}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_check_variable(c.source), c.text);
}

}  // namespace
}  // namespace zelk::checks
