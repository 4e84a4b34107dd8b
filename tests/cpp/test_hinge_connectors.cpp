// Hinge connectors of the second-order solve, unit by unit: the end forces a
// connector is linearised at (member loads at the step's share), the
// failure of moment-rotation connectors beyond a Failure end, the secant
// refresh with its change figures, and the end-of-range warning. Numbers by
// hand from the diagram and the closed-form fixed-end forces.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"
#include "model_builder.hpp"
#include "nonlinear/hinge_connectors.hpp"

namespace {

using namespace zelk;
using document::CurveEndBehavior;
using elements::HingeCurveKey;
using elements::MemberHingeEndForces;

constexpr double kLength = 4.0;

// The diagram (0, 0), (0.01, 100 kNm), (0.03, 150 kNm).
document::MomentRotationCurve diagram(CurveEndBehavior end, bool symmetric = true) {
    document::MomentRotationCurve c;
    c.points = {{0.0, 0.0}, {0.01, 100e3}, {0.03, 150e3}};
    c.symmetric = symmetric;
    c.start = CurveEndBehavior::Continuous;
    c.end = end;
    return c;
}

// A beam along X between two fixed nodes, member 1, its start on hinge 1.
test_support::ModelBuilder hinged_beam(const document::MemberHinge& hinge) {
    test_support::ModelBuilder b;
    b.material(1, 2.1e11, 8.1e10);
    b.section(1, 5e-3, 8e-5, 8e-5, 1e-5);
    b.support(1, "FFFFFF");
    b.simply_supported_beam(kLength, 1, 1, 1);
    b.z.model.member_hinges.push_back(hinge);
    b.z.model.members[0].start_hinge = hinge.id;
    return b;
}

document::MemberHinge mz_connector(CurveEndBehavior end, bool symmetric = true) {
    document::MemberHinge h;
    h.id = 1;
    h.hinge_type = "Curve";
    h.moment_rotation_mz = diagram(end, symmetric);
    return h;
}

// Member 1's start moment about z = m, everything else 0.
MemberHingeEndForces start_moment(double m) {
    std::array<double, 12> f{};
    f[5] = m;
    return {{1u, f}};
}

const HingeCurveKey kStartMz{1, 0, 5};

TEST(HingeConnectors, EndForcesCarryTheMemberLoadsAtTheStepsShare) {
    // Only the axial DOF follows a curve: the beam bends fixed-fixed, and at
    // rest its end forces are minus the fixed-end forces of the share of
    // the load the step carries: q L / 2 and q L^2 / 12.
    document::MemberHinge h;
    h.id = 1;
    h.stiffness_curve_vx =
        document::MemberStiffnessCurve{document::MemberCurveDependency::N, {{0.0, 1e9}, {1e6, 1e9}}, false};
    test_support::ModelBuilder b = hinged_beam(h);
    const double q = 10e3;
    b.line_load(1, 1, q, q, {0.0, -1.0, 0.0});
    const model::PreparedModel prepared(b.z);
    const model::SolveState state;
    const std::vector<double> u(prepared.dof_count(), 0.0);
    for (const double lambda : {0.05, 1.0}) {
        const MemberHingeEndForces f = nonlinear::member_hinge_end_forces(
            prepared, state, u, {document::LoadReference::load_case(1), lambda}, true);
        ASSERT_EQ(f.size(), 1u);
        const std::array<double, 12>& v = f.at(1);
        EXPECT_NEAR(std::fabs(v[1]), lambda * q * kLength / 2, 1e-9 * q * kLength) << lambda;
        EXPECT_NEAR(std::fabs(v[5]), lambda * q * kLength * kLength / 12, 1e-9 * q * kLength * kLength) << lambda;
        EXPECT_NEAR(std::fabs(v[11]), lambda * q * kLength * kLength / 12, 1e-9 * q * kLength * kLength) << lambda;
    }
    // Another load case loads nothing here.
    const MemberHingeEndForces none =
        nonlinear::member_hinge_end_forces(prepared, state, u, {document::LoadReference::load_case(7), 1.0}, true);
    for (const double x : none.at(1)) EXPECT_EQ(x, 0.0);
}

TEST(HingeConnectors, MembersWithoutCurvedHingesHaveNoEndForces) {
    document::MemberHinge h;
    h.id = 1;
    h.rotational_release_mz = 0.0;
    test_support::ModelBuilder b = hinged_beam(h);
    const model::PreparedModel prepared(b.z);
    EXPECT_FALSE(nonlinear::has_nonlinear_member_hinges(prepared));
    const std::vector<double> u(prepared.dof_count(), 0.0);
    EXPECT_TRUE(nonlinear::member_hinge_end_forces(prepared, model::SolveState{}, u, {}, false).empty());
}

TEST(HingeConnectors, FailureBeyondAFailureEndOnly) {
    struct Case {
        const char* what;
        CurveEndBehavior end;
        bool symmetric;
        double moment;
        bool failed;
        CurveEndBehavior start = CurveEndBehavior::Continuous;
    };
    const std::vector<Case> cases = {
        {"inside", CurveEndBehavior::Failure, true, 120e3, false},
        {"exactly the last moment", CurveEndBehavior::Failure, true, 150e3, false},
        {"beyond a Failure end", CurveEndBehavior::Failure, true, 150.001e3, true},
        {"symmetric, negative beyond", CurveEndBehavior::Failure, true, -151e3, true},
        {"asymmetric, negative: below the start, a Continuous side", CurveEndBehavior::Failure, false, -151e3, false},
        {"asymmetric, negative: below the start, a Failure side", CurveEndBehavior::Stop, false, -1.0, true,
         CurveEndBehavior::Failure},
        {"asymmetric, exactly the first moment", CurveEndBehavior::Stop, false, 0.0, false, CurveEndBehavior::Failure},
        {"beyond a Yielding end", CurveEndBehavior::Yielding, true, 200e3, false},
    };
    for (const Case& c : cases) {
        document::MemberHinge hinge = mz_connector(c.end, c.symmetric);
        hinge.moment_rotation_mz->start = c.start;
        const model::PreparedModel prepared(hinged_beam(hinge).z);
        elements::HingeCurveState state;
        EXPECT_EQ(nonlinear::fail_moment_rotation_connectors(prepared, start_moment(c.moment), state), c.failed)
            << c.what;
        EXPECT_EQ(state.lookup(kStartMz).failed, c.failed) << c.what;
        // Once failed, never again newly.
        EXPECT_FALSE(nonlinear::fail_moment_rotation_connectors(prepared, start_moment(c.moment), state)) << c.what;
        EXPECT_EQ(nonlinear::failed_connector_members(state), c.failed ? std::vector<std::uint32_t>{1}
                                                                       : std::vector<std::uint32_t>{})
            << c.what;
    }
}

TEST(HingeConnectors, SecantRefreshAndItsChangeFigures) {
    const model::PreparedModel prepared(hinged_beam(mz_connector(CurveEndBehavior::Yielding)).z);
    elements::HingeCurveState state;

    // First refresh: the secant at 50 kNm (rotation 0.005), no change
    // reported since nothing was stored.
    nonlinear::HingeSecantChange c = nonlinear::refresh_hinge_secants(prepared, start_moment(50e3), state);
    ASSERT_TRUE(state.lookup(kStartMz).secant);
    EXPECT_DOUBLE_EQ(*state.lookup(kStartMz).secant, 50e3 / 0.005);
    EXPECT_EQ(c.worst_a, 0.0);
    EXPECT_EQ(c.worst_b, 0.0);
    EXPECT_FALSE(c.worst_a_at);
    EXPECT_FALSE(c.worst_b_at);
    EXPECT_TRUE(std::isinf(c.worst_off_yielding));

    // 125 kNm: rotation 0.02, secant 6.25e6 against 1e7 stored.
    c = nonlinear::refresh_hinge_secants(prepared, start_moment(125e3), state);
    EXPECT_DOUBLE_EQ(*state.lookup(kStartMz).secant, 125e3 / 0.02);
    EXPECT_DOUBLE_EQ(c.worst_b, std::fabs(6.25e6 / 1e7 - 1.0));
    ASSERT_TRUE(c.worst_b_at);
    EXPECT_EQ(*c.worst_b_at, kStartMz);
    EXPECT_EQ(c.worst_a, 0.0);
    EXPECT_DOUBLE_EQ(c.worst_off_yielding, c.worst_b);

    // Past the Yielding end: the rotation is the moment over the stored
    // secant, and the new secant the diagram's moment there over it: first
    // still on the second segment (160 kNm / 6.25e6 = 0.0256 rad), then on
    // the yielding line beyond 0.03 rad.
    double w = 125e3 / 0.02;
    double m = 160e3;
    double theta = m / w;
    double m_theta = 100e3 + (theta - 0.01) / 0.02 * 50e3;
    c = nonlinear::refresh_hinge_secants(prepared, start_moment(m), state);
    EXPECT_DOUBLE_EQ(*state.lookup(kStartMz).secant, m_theta / theta);
    EXPECT_DOUBLE_EQ(c.worst_a, std::fabs((m_theta / theta) / w - 1.0));
    EXPECT_DOUBLE_EQ(c.worst_b, c.worst_a);
    ASSERT_TRUE(c.worst_a_at);
    EXPECT_EQ(*c.worst_a_at, kStartMz);
    EXPECT_EQ(c.worst_off_yielding, 0.0);

    w = m_theta / theta;
    m = 200e3;
    theta = m / w;
    ASSERT_GT(theta, 0.03);
    m_theta = 150e3 + (theta - 0.03) * 0.01 * 150e3 / (49.0 * 0.03);
    c = nonlinear::refresh_hinge_secants(prepared, start_moment(m), state);
    EXPECT_DOUBLE_EQ(*state.lookup(kStartMz).secant, m_theta / theta);
    EXPECT_DOUBLE_EQ(c.worst_a, std::fabs((m_theta / theta) / w - 1.0));
}

// A connector against a linear structure that sheds `shed` of moment per
// radian it turns, under `applied`: with secant w it stands at
// theta = applied / (w + shed), and on a line of slope k and moment m0 at
// zero rotation at theta = (applied - m0) / (k + shed). Past the diagram's
// Yielding end the consistent state is where the yielding line
// M_e + k_y (theta - theta_e) meets applied - shed theta: the connector
// enters its line at the first refresh past the end and stands there after
// one more solve, whatever the surrounding.
TEST(HingeConnectors, AConnectorPastAYieldingEndEntersItsLineAndStandsWhereTheStructureMeetsIt) {
    const model::PreparedModel prepared(hinged_beam(mz_connector(CurveEndBehavior::Yielding)).z);
    const double theta_e = 0.03;
    const double m_e = 150e3;
    const double k_y = 0.01 * m_e / (49.0 * theta_e);
    struct Case {
        const char* what;
        double applied;  // signed: a symmetric diagram yields both ways
        double shed;
    };
    const std::vector<Case> cases = {
        {"moment set by statics", 150.3e3, 0.0},
        {"soft surrounding", 200e3, 1e5},
        {"comparable surrounding", 200e3, 1e6},
        {"stiff surrounding", 4e6, 1e8},
        {"negative moment, symmetric diagram", -200e3, 1e6},
    };
    for (const Case& c : cases) {
        const double sign = c.applied < 0.0 ? -1.0 : 1.0;
        const double theta_true = sign * (std::fabs(c.applied) - m_e + k_y * theta_e) / (k_y + c.shed);
        ASSERT_GT(std::fabs(theta_true), theta_e) << c.what;
        elements::HingeCurveState state;
        nonlinear::YieldingExits exits;
        const double w = 1e7;  // the diagram's first secant
        state.entries[kStartMz].secant = w;
        nonlinear::HingeSecantChange change =
            nonlinear::refresh_hinge_secants(prepared, start_moment(w * c.applied / (w + c.shed)), state, &exits);
        EXPECT_TRUE(change.line_changed) << c.what;
        EXPECT_TRUE(std::isinf(change.worst_a)) << c.what;
        const elements::HingeCurveEntry on_line = state.lookup(kStartMz);
        ASSERT_TRUE(on_line.branch_moment) << c.what;
        EXPECT_DOUBLE_EQ(*on_line.secant, k_y) << c.what;
        EXPECT_DOUBLE_EQ(*on_line.branch_moment, sign * (m_e - k_y * theta_e)) << c.what;

        // The solve with the line: the connector stays on it, unchanged.
        const double theta = (c.applied - *on_line.branch_moment) / (k_y + c.shed);
        EXPECT_NEAR(theta, theta_true, 1e-12 * std::fabs(theta_true)) << c.what;
        const double m = k_y * theta + *on_line.branch_moment;
        change = nonlinear::refresh_hinge_secants(prepared, start_moment(m), state, &exits);
        EXPECT_FALSE(change.line_changed) << c.what;
        EXPECT_FALSE(change.stored) << c.what;
        EXPECT_EQ(change.worst_a, 0.0) << c.what;
        EXPECT_TRUE(exits.empty()) << c.what;

        // Expressed as a secant, the connector carries the same moment at
        // the same rotation: M / theta.
        nonlinear::express_yielding_lines_as_secants(prepared, start_moment(m), state);
        EXPECT_FALSE(state.lookup(kStartMz).branch_moment) << c.what;
        EXPECT_NEAR(*state.lookup(kStartMz).secant, m / theta, 1e-12 * std::fabs(m / theta)) << c.what;
    }
}

TEST(HingeConnectors, AConnectorBackInsideItsDiagramLeavesItsLineAndCannotSwapForever) {
    const model::PreparedModel prepared(hinged_beam(mz_connector(CurveEndBehavior::Yielding)).z);
    const double theta_e = 0.03;
    const double m_e = 150e3;
    const double k_y = 0.01 * m_e / (49.0 * theta_e);
    const double m0 = m_e - k_y * theta_e;
    // On the line, a moment whose rotation there lies back on the second
    // segment: the connector takes the diagram's secant at that rotation.
    const auto on_line = [&] {
        elements::HingeCurveState state;
        state.entries[kStartMz] = elements::HingeCurveEntry{k_y, false, m0};
        return state;
    };
    elements::HingeCurveState state = on_line();
    nonlinear::YieldingExits exits;
    const double theta_inside = 0.02;
    nonlinear::HingeSecantChange change =
        nonlinear::refresh_hinge_secants(prepared, start_moment(m0 + k_y * theta_inside), state, &exits);
    EXPECT_TRUE(change.line_changed);
    EXPECT_FALSE(state.lookup(kStartMz).branch_moment);
    EXPECT_NEAR(*state.lookup(kStartMz).secant, 125e3 / theta_inside, 1e-9 * 125e3 / theta_inside);
    EXPECT_EQ(exits.at(kStartMz), 1);

    // Having left once, a moment past the end under a secant whose
    // rotation lies inside the diagram walks; one whose rotation lies past
    // the diagram enters again.
    const double w = 125e3 / theta_inside;
    state.entries[kStartMz].secant = w;
    change = nonlinear::refresh_hinge_secants(prepared, start_moment(151e3), state, &exits);
    EXPECT_FALSE(state.lookup(kStartMz).branch_moment);
    const double theta_walk = 151e3 / w;
    EXPECT_DOUBLE_EQ(*state.lookup(kStartMz).secant, (100e3 + (theta_walk - 0.01) / 0.02 * 50e3) / theta_walk);
    state.entries[kStartMz].secant = w;
    nonlinear::refresh_hinge_secants(prepared, start_moment(w * 0.031), state, &exits);
    EXPECT_TRUE(state.lookup(kStartMz).branch_moment);

    // A second exit ends the swapping for the pass: the connector walks.
    nonlinear::refresh_hinge_secants(prepared, start_moment(m0 + k_y * theta_inside), state, &exits);
    EXPECT_EQ(exits.at(kStartMz), 2);
    state.entries[kStartMz].secant = w;
    nonlinear::refresh_hinge_secants(prepared, start_moment(w * 0.031), state, &exits);
    EXPECT_FALSE(state.lookup(kStartMz).branch_moment);

    // Without exits to count (a refresh that only measures) the connector
    // keeps the walk: no line is entered.
    elements::HingeCurveState walking;
    walking.entries[kStartMz].secant = w;
    change = nonlinear::refresh_hinge_secants(prepared, start_moment(w * 0.031), walking);
    EXPECT_FALSE(walking.lookup(kStartMz).branch_moment);
    EXPECT_FALSE(change.line_changed);
}

TEST(HingeConnectors, AConnectorOnItsLineCarriesTheLinesMomentThroughTheMember) {
    // The beam held at both ends, at rest, its start connector on a line of
    // slope k with moment m0 at zero rotation: the member's own start end
    // turns by phi = m0 / (4EI/L + k), the connector carries m0 - k phi,
    // the far end 2EI/L phi, and the shear (6EI/L^2) phi at both ends.
    const model::PreparedModel prepared(hinged_beam(mz_connector(CurveEndBehavior::Yielding)).z);
    const double ei = 2.1e11 * 8e-5;
    const double k = 2e6;
    const double m0 = 148e3;
    model::SolveState state;
    state.trial.hinge_curve_states.entries[kStartMz] = elements::HingeCurveEntry{k, false, m0};
    const std::vector<double> u(prepared.dof_count(), 0.0);
    const MemberHingeEndForces f =
        nonlinear::member_hinge_end_forces(prepared, state, u, {document::LoadReference::load_case(1), 1.0}, false);
    const double phi = m0 / (4.0 * ei / kLength + k);
    const std::array<double, 12>& v = f.at(1);
    EXPECT_NEAR(v[5], m0 - k * phi, 1e-9 * m0);
    EXPECT_NEAR(std::fabs(v[11]), 2.0 * ei / kLength * phi, 1e-9 * m0);
    EXPECT_NEAR(std::fabs(v[1]), 6.0 * ei / (kLength * kLength) * phi, 1e-9 * m0 / kLength);
    EXPECT_NEAR(v[1] + v[7], 0.0, 1e-9 * m0 / kLength);
    // The state holds it as a secant: no moment at zero rotation.
    state.trial.hinge_curve_states.entries[kStartMz].branch_moment.reset();
    // Held by name: a range over `.at(1)` of the returned map would outlive
    // the map.
    const MemberHingeEndForces secant = nonlinear::member_hinge_end_forces(prepared, state, u, {}, false);
    for (const double x : secant.at(1)) EXPECT_EQ(x, 0.0);
}

TEST(HingeConnectors, AFailedConnectorKeepsItsSecantAndOnlyAcceptedFailuresSurviveARestore) {
    const model::PreparedModel prepared(hinged_beam(mz_connector(CurveEndBehavior::Failure)).z);
    elements::HingeCurveState state;
    nonlinear::refresh_hinge_secants(prepared, start_moment(50e3), state);
    const elements::HingeCurveState at_substep_start = state;
    nonlinear::fail_moment_rotation_connectors(prepared, start_moment(200e3), state);
    ASSERT_TRUE(state.lookup(kStartMz).failed);
    const nonlinear::HingeSecantChange c = nonlinear::refresh_hinge_secants(prepared, start_moment(200e3), state);
    EXPECT_DOUBLE_EQ(*state.lookup(kStartMz).secant, 1e7);
    EXPECT_FALSE(c.worst_b_at);
    // The iterate is thrown away: the failure goes with it, the secant stays.
    nonlinear::restore_failed_connectors(state, at_substep_start);
    EXPECT_FALSE(state.lookup(kStartMz).failed);
    EXPECT_DOUBLE_EQ(*state.lookup(kStartMz).secant, 1e7);
}

TEST(HingeConnectors, EndOfRangeWarningNamesYieldedAndFailedConnectors) {
    struct Case {
        const char* what;
        CurveEndBehavior end;
        bool symmetric;
        double moment;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"exactly the last moment", CurveEndBehavior::Failure, true, 150e3, std::nullopt},
        {"Continuous end", CurveEndBehavior::Continuous, true, 300e3, std::nullopt},
        {"yielded, symmetric negative", CurveEndBehavior::Yielding, true, -150.5e3,
         "hinge 1 on member 1 (start, mz): yielded at -150500.0000 against a tabulated limit of 150000.0000"},
        {"failed", CurveEndBehavior::Failure, true, 151e3,
         "hinge 1 on member 1 (start, mz): failed at 151000.0000 against a tabulated limit of 150000.0000"},
    };
    for (const Case& c : cases) {
        const model::PreparedModel prepared(hinged_beam(mz_connector(c.end, c.symmetric)).z);
        const std::optional<document::SolverMessage> m =
            nonlinear::moment_rotation_end_of_range_warning(prepared, start_moment(c.moment));
        if (!c.text) {
            EXPECT_FALSE(m) << c.what;
            continue;
        }
        ASSERT_TRUE(m) << c.what;
        EXPECT_EQ(m->code, "moment_rotation_end_of_range");
        EXPECT_EQ(m->message, "Moment-rotation connector(s) past the end of their diagram: " + *c.text +
                                  ". A yielded connector rotates on at (very nearly) its capping moment and a failed "
                                  "one transmits none, so the reported deflections there are the structure "
                                  "redistributing — or, if it cannot, a mechanism.")
            << c.what;
    }
}

// Every connector past its diagram at a Yielding or Failure side, in the
// order found: members in model order, the start end before the end end,
// mx before my; a side that is Continuous or Stop, a NaN moment and a hinge
// id that names no hinge add nothing.
TEST(HingeConnectors, EndOfRangeWarningListsEveryConnectorInOrderAgainstTheSideCrossed) {
    document::MemberHinge h;
    h.id = 1;
    h.hinge_type = "Curve";
    // Not symmetric: (-0.03, -150 kNm) .. (0.03, 150 kNm), Failure below the
    // first point, Stop above the last.
    h.moment_rotation_mx = diagram(CurveEndBehavior::Stop, false);
    h.moment_rotation_mx->points = {{-0.03, -150e3}, {-0.01, -100e3}, {0.0, 0.0}, {0.01, 100e3}, {0.03, 150e3}};
    h.moment_rotation_mx->start = CurveEndBehavior::Failure;
    h.moment_rotation_my = diagram(CurveEndBehavior::Yielding);
    h.moment_rotation_mz = diagram(CurveEndBehavior::Failure);
    test_support::ModelBuilder b = hinged_beam(h);
    b.z.model.members[0].end_hinge = 1;
    b.add_member(1, 2, 1).end_hinge = 9;  // no such hinge
    const model::PreparedModel prepared(b.z);

    std::array<double, 12> first{};
    first[3] = -151e3;  // start mx: below the first point, a Failure side
    first[4] = 160e3;   // start my: yielded
    first[5] = std::numeric_limits<double>::quiet_NaN();  // start mz: never beyond
    first[9] = 400e3;   // end mx: above the last point, a Stop side
    first[10] = -151e3;  // end my: symmetric, past the last moment
    first[11] = 149e3;   // end mz: inside
    std::array<double, 12> second{};
    second.fill(1e9);
    const std::optional<document::SolverMessage> m =
        nonlinear::moment_rotation_end_of_range_warning(prepared, {{1u, first}, {2u, second}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message,
              "Moment-rotation connector(s) past the end of their diagram: "
              "hinge 1 on member 1 (start, mx): failed at -151000.0000 against a tabulated limit of -150000.0000; "
              "hinge 1 on member 1 (start, my): yielded at 160000.0000 against a tabulated limit of 150000.0000; "
              "hinge 1 on member 1 (end, my): yielded at -151000.0000 against a tabulated limit of 150000.0000. "
              "A yielded connector rotates on at (very nearly) its capping moment and a failed one transmits none, "
              "so the reported deflections there are the structure redistributing — or, if it cannot, a mechanism.");
    EXPECT_FALSE(nonlinear::moment_rotation_end_of_range_warning(prepared, {}));
}

}  // namespace
