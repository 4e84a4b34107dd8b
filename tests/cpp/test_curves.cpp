// Hinge and support curves: interpolation, moment-rotation diagrams with
// their end behaviours, hinge DOF states and support springs. Every expected
// value below is worked out by hand from the points of the curve.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "elements/curves.hpp"
#include "model_builder.hpp"

namespace {

using namespace zelk;
using namespace zelk::elements;
using document::CurveEndBehavior;
using document::CurvePoints;
using document::MemberCurveDependency;
using document::MemberHinge;
using document::MemberStiffnessCurve;
using document::MomentRotationCurve;
using document::SupportCondition;
using document::SupportConditionType;
using document::SupportCurveDependency;
using document::SupportStiffnessCurve;

// Every ordered comparison with NaN is false, so a lookup at kNaN falls through all segments. The
// tests fix what comes out then: the value of the last point, 6000 for the stiffness curve and
// 0.03 for the diagram.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// `start` governs moments below the first point and `end` those above the last. The points are
// taken by value so that a braced list can be moved straight into the curve; their order is kept
// as given.
MomentRotationCurve diagram(CurvePoints points, bool symmetric, CurveEndBehavior start, CurveEndBehavior end) {
    MomentRotationCurve c;
    c.points = std::move(points);
    c.symmetric = symmetric;
    c.start = start;
    c.end = end;
    return c;
}

// The diagram used throughout: (0, 0), (0.01, 100), (0.03, 150).
MomentRotationCurve positive_diagram(CurveEndBehavior end) {
    // The segments have slopes 100 / 0.01 = 10000 and 50 / 0.02 = 2500, so a rotation read from
    // the wrong segment stands out. The symmetric flag makes the hinge lookup use |M|, which keeps
    // the start behaviour out of play there.
    return diagram({{0.0, 0.0}, {0.01, 100.0}, {0.03, 150.0}}, true, CurveEndBehavior::Continuous, end);
}

// An asymmetric diagram that spans zero rotation: (-0.02, -120), (0, 0), (0.01, 100).
MomentRotationCurve spanning_diagram(CurveEndBehavior start) {
    // The two sides have different slopes, 120 / 0.02 = 6000 below zero and 100 / 0.01 = 10000
    // above. A negative moment mirrored by mistake would therefore give 10000 instead of 6000.
    return diagram({{-0.02, -120.0}, {0.0, 0.0}, {0.01, 100.0}}, false, start, CurveEndBehavior::Continuous);
}

// Sets one end action and leaves the rest at zero. The tests use index 0 for N, 2 for Vz, 4 for My
// and 5 for Mz. The index is not checked, so it must lie inside the array. Because the others are
// zero, a curve that reads the wrong action is evaluated at 0 and misses the expected value.
EndActions actions_with(int index, double value) {
    EndActions a{};
    a[static_cast<std::size_t>(index)] = value;
    return a;
}

// ---------------------------------------------------------------------------
// Stiffness-curve interpolation

TEST(StiffnessCurveInterpolation, PointsSegmentsAndBothEndsHeld) {
    // A repeated x (5) makes a vertical step: the first matching segment wins.
    const CurvePoints pts{{0.0, 1000.0}, {5.0, 2000.0}, {5.0, 4000.0}, {10.0, 6000.0}};
    // `v` is the lookup position and `k` the expected stiffness. For 2.5 the segment (0..5) gives
    // 1000 + 0.5 * 1000 = 1500, and for 7.5 the segment (5..10) gives 4000 + 0.5 * 2000 = 5000.
    // The step between the two points at 5 has zero width, so interpolating within it would divide
    // by zero; taking the first match at 5 avoids that.
    struct Case {
        double v;
        double k;
    } cases[] = {
        {-3.0, 1000.0},  // held at the first point
        {0.0, 1000.0},   {2.5, 1500.0},  {1.0, 1200.0},
        {5.0, 2000.0},   // on the step: the segment (0..5) matches first
        {7.5, 5000.0},   {10.0, 6000.0}, {99.0, 6000.0},  // held at the last point
        {kNaN, 6000.0},  // matches no segment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_DOUBLE_EQ(interpolate_curve(pts, c.v), c.k);
    }
    // An empty curve has no end point to hold, so it is an error here. The hinge lookup without
    // actions treats an empty curve differently and reports a released DOF.
    EXPECT_THROW(interpolate_curve({}, 1.0), InternalError);
}

// ---------------------------------------------------------------------------
// Moment-rotation diagrams

TEST(MomentRotationDiagram, InsideTheTabulatedRange) {
    // The diagram is read backwards, from moment to rotation. For 125 the second segment gives
    // 0.01 + 25 * 0.02 / 50 = 0.02.
    const MomentRotationCurve c = positive_diagram(CurveEndBehavior::Continuous);
    struct Case {
        double moment;
        double theta;
    } cases[] = {
        {0.0, 0.0}, {50.0, 0.005}, {100.0, 0.01}, {125.0, 0.02}, {150.0, 0.03},
        {kNaN, 0.03},  // no segment matches: the last rotation
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.moment);
        const auto theta = evaluate_moment_rotation_curve(c, k.moment);
        // The result is optional because an end behaviour may yield no rotation. The fatal
        // assertion stops the test before an empty value is dereferenced.
        ASSERT_TRUE(theta.has_value());
        EXPECT_NEAR(*theta, k.theta, 1e-15);
    }
}

// On a plateau one moment fits a whole range of rotations. The expected choice is the far end,
// 0.04, and not 0.01 where the plateau starts, which is the opposite of the first-match rule of
// `interpolate_curve`.
TEST(MomentRotationDiagram, FlatSegmentGivesItsLargestRotation) {
    const MomentRotationCurve c = diagram({{0.0, 0.0}, {0.01, 100.0}, {0.02, 100.0}, {0.04, 100.0}}, true,
                                          CurveEndBehavior::Continuous, CurveEndBehavior::Stop);
    EXPECT_DOUBLE_EQ(*evaluate_moment_rotation_curve(c, 100.0), 0.04);
    // Half of 100 still lies on the rising segment, so the plateau has no influence: 0.01 * 50 /
    // 100 = 0.005.
    EXPECT_DOUBLE_EQ(*evaluate_moment_rotation_curve(c, 50.0), 0.005);
}

// The Yielding formula adds 49 times the end rotation for each 1 % of the end moment in excess. At
// 151.5, which is 1 % above 150, the rotation would be 0.03 + 49 * 0.03 = 1.5, fifty times the end
// value.
TEST(MomentRotationDiagram, EndBehavioursAboveTheLastPoint) {
    // Beyond (0.03, 150) with neighbour (0.01, 100), at M = 175:
    //   Continuous: 0.03 + 25 * 0.02 / 50          = 0.04
    //   Stop:       0.03
    //   Yielding:   0.03 + 25 * 49 * 0.03 / 1.5    = 24.53
    //   Failure:    none
    struct Case {
        CurveEndBehavior end;
        // An empty value means that the diagram gives no rotation at this moment, which differs
        // from a rotation of zero.
        std::optional<double> theta;
    } cases[] = {
        {CurveEndBehavior::Continuous, 0.04},
        {CurveEndBehavior::Stop, 0.03},
        {CurveEndBehavior::Yielding, 24.53},
        {CurveEndBehavior::Failure, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.end));
        const auto theta = evaluate_moment_rotation_curve(positive_diagram(k.end), 175.0);
        // Presence is compared first and fatally, so both optionals are known to agree before
        // either is dereferenced below.
        ASSERT_EQ(theta.has_value(), k.theta.has_value());
        if (theta) {
            EXPECT_NEAR(*theta, *k.theta, 1e-12);
        }
        // The start behaviour plays no part above the last point.
        MomentRotationCurve other = positive_diagram(k.end);
        // Failure gives no rotation, so if the start behaviour were consulted by mistake the first
        // three rows would lose their value.
        other.start = CurveEndBehavior::Failure;
        EXPECT_EQ(evaluate_moment_rotation_curve(other, 175.0).has_value(), k.theta.has_value());
    }
}

// The mirror image of the test above, at the lower end. The diagram is asymmetric, so the negative
// moment is used with its sign. In the Continuous row the first segment has slope 6000, and -30 /
// 6000 adds -0.005 to the end rotation of -0.02.
TEST(MomentRotationDiagram, EndBehavioursBelowTheFirstPoint) {
    // Below (-0.02, -120) with neighbour (0, 0), at M = -150:
    //   Continuous: -0.02 + (-30) * (-0.02) / (-120) = -0.025
    //   Stop:       -0.02
    //   Yielding:   -0.02 + (-30) * 49 * 0.02 / 1.2  = -24.52
    //   Failure:    none
    struct Case {
        CurveEndBehavior start;
        std::optional<double> theta;
    } cases[] = {
        {CurveEndBehavior::Continuous, -0.025},
        {CurveEndBehavior::Stop, -0.02},
        {CurveEndBehavior::Yielding, -24.52},
        {CurveEndBehavior::Failure, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.start));
        // The upper end of this diagram is Continuous in every row, so mixing up the two ends
        // would show in the Stop, Yielding and Failure rows.
        const auto theta = evaluate_moment_rotation_curve(spanning_diagram(k.start), -150.0);
        ASSERT_EQ(theta.has_value(), k.theta.has_value());
        if (theta) {
            EXPECT_NEAR(*theta, *k.theta, 1e-12);
        }
    }
}

// These ends would need a division by zero. The required answer is an empty optional, so that no
// infinite or NaN rotation reaches the secant calculation.
TEST(MomentRotationDiagram, EndsThatCannotBeExtendedGiveNoRotation) {
    // Continuous beyond a flat last segment: no slope to extend.
    const MomentRotationCurve flat = diagram({{0.0, 0.0}, {0.01, 100.0}, {0.02, 100.0}}, true,
                                             CurveEndBehavior::Continuous, CurveEndBehavior::Continuous);
    // The last two points share the moment 100, so the extension would divide the excess of 20 by
    // a moment difference of zero.
    EXPECT_FALSE(evaluate_moment_rotation_curve(flat, 120.0).has_value());
    // Yielding from an end point at zero moment or zero rotation.
    const MomentRotationCurve zero_end = diagram({{-0.01, -50.0}, {0.0, 0.0}}, false, CurveEndBehavior::Continuous,
                                                 CurveEndBehavior::Yielding);
    // The end point is (0, 0). The yielding slope scales with the end rotation and divides by the
    // end moment, and neither is usable at zero.
    EXPECT_FALSE(evaluate_moment_rotation_curve(zero_end, 10.0).has_value());
}

// A moment outside the tabulated range needs at least two points. The one-point diagram throws on
// both sides even though Stop would not need a neighbour to answer, so the length check applies
// whatever the end behaviour.
TEST(MomentRotationDiagram, TooShortADiagramIsABrokenInvariant) {
    EXPECT_THROW(evaluate_moment_rotation_curve(MomentRotationCurve{}, 1.0), InternalError);
    const MomentRotationCurve one = diagram({{0.0, 0.0}}, true, CurveEndBehavior::Stop, CurveEndBehavior::Stop);
    EXPECT_THROW(evaluate_moment_rotation_curve(one, 1.0), InternalError);
    EXPECT_THROW(evaluate_moment_rotation_curve(one, -1.0), InternalError);
    // A moment equal to the single point is inside the range, so its rotation is returned without
    // looking at a neighbour or an end behaviour.
    EXPECT_DOUBLE_EQ(*evaluate_moment_rotation_curve(one, 0.0), 0.0);
}

// ---------------------------------------------------------------------------
// Hinge DOF states

struct StateCase {
    const char* name;
    MemberHinge hinge;
    int dof;
    // An empty value means that no end forces are known, and the initial stiffness is expected.
    // Actions that are present but zero are a separate case.
    std::optional<EndActions> actions;
    // Holds, in this order, an optional frozen secant and a failed flag, as the rows below fill
    // it. An empty `{}` leaves the decision to the curve.
    HingeCurveEntry state;
    std::optional<ReleaseKind> kind;  // none: the DOF has no curve
    double stiffness;                 // checked for Spring only
};

// Puts the diagram on the rotation about y, which is DOF 4 in the lookups. The id is fixed at 1,
// so a model with more than one such hinge must change it.
MemberHinge hinge_with_my(MomentRotationCurve c) {
    MemberHinge h;
    h.id = 1;
    h.moment_rotation_my = std::move(c);
    return h;
}

// `dof` picks the slot that holds the curve, while `depends_on` picks the action at which it is
// read. The two are independent: one case below stores a curve on DOF 3 and reads it at Mz.
MemberHinge hinge_with_curve(int dof, MemberCurveDependency depends_on, bool is_signed, CurvePoints pts) {
    MemberStiffnessCurve c;
    c.depends_on = depends_on;
    c.is_signed = is_signed;
    c.points = std::move(pts);
    MemberHinge h;
    h.id = 1;
    // The DOF order is vx, vy, vz, mx, my, mz for 0 to 5. Any other number lands in the mz slot
    // through the default branch, so callers must pass a valid DOF.
    switch (dof) {
        case 0: h.stiffness_curve_vx = c; break;
        case 1: h.stiffness_curve_vy = c; break;
        case 2: h.stiffness_curve_vz = c; break;
        case 3: h.stiffness_curve_mx = c; break;
        case 4: h.stiffness_curve_my = c; break;
        default: h.stiffness_curve_mz = c; break;
    }
    return h;
}

// The rows fix an order of precedence. A DOF without a curve gives no result, even when its failed
// flag is set. Otherwise the failed flag or a frozen secant replaces the curve, and a diagram
// comes before a stiffness curve. A secant is moment over rotation: Continuous at 175 gives 175 /
// 0.04 = 4375. Zero stiffness is reported as Released and not as a spring of 0, while a moment
// with zero rotation is Fixed.
TEST(HingeCurveStiffness, StatesOfMomentRotationAndStiffnessCurves) {
    using K = ReleaseKind;
    // Index 4 is the moment about y, the DOF on which most of these diagrams sit.
    const auto My = [](double m) { return std::optional<EndActions>(actions_with(4, m)); };
    const CurvePoints axial{{0.0, 1000.0}, {10.0, 2000.0}};

    MemberHinge both = hinge_with_my(positive_diagram(CurveEndBehavior::Stop));
    // The constant stiffness of 7 is far from the diagram's 10000, so the result shows which of
    // the two was used.
    both.stiffness_curve_my = MemberStiffnessCurve{MemberCurveDependency::My, {{0.0, 7.0}, {1.0, 7.0}}, false};

    // A diagram whose end is held at zero rotation: any moment beyond it is
    // carried without rotation.
    const MemberHinge rigid_beyond = hinge_with_my(
        diagram({{-0.01, -100.0}, {0.0, 0.0}}, false, CurveEndBehavior::Continuous, CurveEndBehavior::Stop));

    // The axial rows show the effect of the sign. At N = -5 the unsigned curve is read at 5 and
    // gives 1500; the signed one is read at -5, left of its first point, and is held at 1000.
    const std::vector<StateCase> cases = {
        {"M on a point", hinge_with_my(positive_diagram(CurveEndBehavior::Stop)), 4, My(100.0), {}, K::Spring,
         10000.0},
        {"M zero: initial secant of (0.01, 100)", hinge_with_my(positive_diagram(CurveEndBehavior::Stop)), 4,
         My(0.0), {}, K::Spring, 10000.0},
        {"no actions: initial secant", hinge_with_my(positive_diagram(CurveEndBehavior::Stop)), 4, std::nullopt,
         {}, K::Spring, 10000.0},
        {"Stop beyond the end", hinge_with_my(positive_diagram(CurveEndBehavior::Stop)), 4, My(175.0), {}, K::Spring,
         175.0 / 0.03},
        {"Continuous beyond the end", hinge_with_my(positive_diagram(CurveEndBehavior::Continuous)), 4, My(175.0),
         {}, K::Spring, 4375.0},
        {"Yielding beyond the end", hinge_with_my(positive_diagram(CurveEndBehavior::Yielding)), 4, My(175.0), {},
         K::Spring, 175.0 / 24.53},
        {"Failure beyond the end", hinge_with_my(positive_diagram(CurveEndBehavior::Failure)), 4, My(175.0), {},
         K::Released, 0.0},
        {"symmetric: evaluated at |M|", hinge_with_my(positive_diagram(CurveEndBehavior::Stop)), 4, My(-20.0), {},
         K::Spring, 10000.0},
        {"flat segment: later point", hinge_with_my(diagram({{0.0, 0.0}, {0.01, 100.0}, {0.02, 100.0}}, true,
                                                            CurveEndBehavior::Stop, CurveEndBehavior::Stop)),
         4, My(100.0), {}, K::Spring, 5000.0},
        {"asymmetric, negative moment", hinge_with_my(spanning_diagram(CurveEndBehavior::Stop)), 4, My(-60.0), {},
         K::Spring, 6000.0},
        {"no rotation under a moment: Fixed", rigid_beyond, 4, My(50.0), {}, K::Fixed, 0.0},
        {"failed flag wins over the curve", hinge_with_my(positive_diagram(CurveEndBehavior::Stop)), 4, My(100.0),
         {std::nullopt, true}, K::Released, 0.0},
        {"frozen secant wins over the curve", hinge_with_my(positive_diagram(CurveEndBehavior::Stop)), 4,
         My(100.0), {1234.0, false}, K::Spring, 1234.0},
        {"frozen secant of zero releases", hinge_with_my(positive_diagram(CurveEndBehavior::Stop)), 4, My(100.0),
         {0.0, false}, K::Released, 0.0},
        {"diagram takes precedence over a stiffness curve", both, 4, My(100.0), {}, K::Spring, 10000.0},
        {"other rotation has no curve", hinge_with_my(positive_diagram(CurveEndBehavior::Stop)), 5, My(100.0),
         {std::nullopt, true}, std::nullopt, 0.0},
        {"unsigned axial curve at N = -5", hinge_with_curve(0, MemberCurveDependency::N, false, axial), 0,
         actions_with(0, -5.0), {}, K::Spring, 1500.0},
        {"signed axial curve at N = -5", hinge_with_curve(0, MemberCurveDependency::N, true, axial), 0,
         actions_with(0, -5.0), {}, K::Spring, 1000.0},
        {"curve without actions: first point", hinge_with_curve(1, MemberCurveDependency::Vy, false, axial), 1,
         std::nullopt, {}, K::Spring, 1000.0},
        {"rotational stiffness curve read at Mz", hinge_with_curve(3, MemberCurveDependency::Mz, false, axial), 3,
         actions_with(5, 7.5), {}, K::Spring, 1750.0},
        {"curve at zero stiffness releases", hinge_with_curve(2, MemberCurveDependency::Vz, false,
                                                              {{0.0, 0.0}, {1.0, 10.0}}),
         2, actions_with(2, 0.0), {}, K::Released, 0.0},
        {"empty stiffness curve without actions", hinge_with_curve(2, MemberCurveDependency::Vz, false, {}), 2,
         std::nullopt, {}, K::Released, 0.0},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CurveStiffness> r = hinge_curve_stiffness(c.hinge, c.dof, c.actions, c.state);
        // Wrapping the kind in an optional lets one comparison cover both a wrong kind and a
        // result that is present when none is expected, or the reverse.
        EXPECT_EQ(r ? std::optional(r->kind) : std::nullopt, c.kind);
        if (c.kind == K::Spring) {
            // The tolerance is relative because the expected secants range from about 7 to 10000.
            EXPECT_NEAR(r->stiffness, c.stiffness, 1e-9 * c.stiffness);
        }
    }
}

// At zero moment, or without actions, M / theta has no value, so the initial stiffness comes from
// the first point that yields a usable secant. Here that is the third point, 60 / 0.02 = 3000.
TEST(HingeCurveStiffness, InitialSecantSkipsPointsWithoutASecant) {
    // (0, 0) and (0.005, 0) give no secant; (0.02, 60) gives 3000.
    const MemberHinge h = hinge_with_my(diagram({{0.0, 0.0}, {0.005, 0.0}, {0.02, 60.0}}, true,
                                                CurveEndBehavior::Stop, CurveEndBehavior::Stop));
    const std::optional<CurveStiffness> r = hinge_curve_stiffness(h, 4, std::nullopt, {});
    EXPECT_EQ(r->kind, ReleaseKind::Spring);
    EXPECT_DOUBLE_EQ(r->stiffness, 3000.0);
    // A diagram with no usable point at all is released.
    const MemberHinge none = hinge_with_my(
        diagram({{0.0, 0.0}, {0.01, 0.0}}, true, CurveEndBehavior::Stop, CurveEndBehavior::Stop));
    EXPECT_EQ(hinge_curve_stiffness(none, 4, std::nullopt, {})->kind, ReleaseKind::Released);
}

// ---------------------------------------------------------------------------
// Current secants of a model

TEST(UpdateHingeCurveStiffness, ListsEveryCurveDofInMemberEndDofOrder) {
    test_support::ModelBuilder b;
    // Hinge 1: a translational curve on vy and a diagram on mz.
    MemberHinge h1 = hinge_with_curve(1, MemberCurveDependency::Vy, false, {{0.0, 1000.0}, {10.0, 2000.0}});
    // One hinge now carries curves on two DOFs, so each member end that uses it contributes two
    // entries, DOF 1 before DOF 5.
    h1.moment_rotation_mz = positive_diagram(CurveEndBehavior::Stop);
    // Hinge 2: a diagram on my that carries moment beyond its end without
    // rotating (Fixed, reported as 0); the curve below is replaced by the
    // later hinge with the same id.
    MemberHinge h2_old = hinge_with_curve(0, MemberCurveDependency::N, false, {{0.0, 5.0}, {1.0, 5.0}});
    // The helper sets id 1. Both versions need id 2 here to produce the duplicate.
    h2_old.id = 2;
    MemberHinge h2 = hinge_with_my(
        diagram({{-0.01, -100.0}, {0.0, 0.0}}, false, CurveEndBehavior::Continuous, CurveEndBehavior::Stop));
    h2.id = 2;
    // The order matters: the last hinge with a given id counts. If `h2_old` won, the end of member
    // 10 would list DOF 0 with stiffness 5 and not DOF 4.
    b.z.model.member_hinges = {h1, h2_old, h2};
    // Hinge 3: plain releases only; skipped.
    b.hinge(3).rotational_release_mz = 0.0;

    // Only the members' hinges count: no nodes, no sections.
    const auto hinged = [&](std::uint32_t id, std::uint32_t start, std::optional<std::uint32_t> end) {
        document::Member& m = b.member(id, 0, 0);
        m.start_hinge = start;
        m.end_hinge = end;
    };
    // Member 10 covers curves at both ends. Member 20 has the plain hinge 3 at its start, which
    // must add no entry, and hinge 1 at its end.
    hinged(10, 1, 2);
    hinged(20, 3, 1);
    // An unknown hinge id and an absent end hinge are both passed over without an error, so this
    // member adds nothing to the list.
    hinged(30, 99, std::nullopt);  // not a hinge of the model
    const document::Model& model = b.z.model;

    MemberHingeEndForces forces;
    // The twelve values are the six start actions followed by the six end actions, so an action
    // sits at 6 * end + dof. Index 10 is thus My at the end.
    std::array<double, 12> f10{};
    f10[1] = -5.0;   // start Vy: |Vy| = 5 -> 1500
    f10[5] = 150.0;  // start Mz: on the last point -> 150 / 0.03 = 5000
    f10[10] = 50.0;  // end My: beyond a Stop end at zero rotation -> Fixed
    // The map is keyed by member id.
    forces[10] = f10;
    // Member 20 has no entry: its end hinge is read without actions.

    const std::vector<HingeCurveStiffness> list = update_hinge_curve_stiffness(model, forces);
    // The rows are in the required output order: member, then end, then DOF. The 0 in the third
    // row stands for a Fixed DOF, so a stiffness of 0 in this list must not be read as free to
    // rotate.
    struct Expected {
        std::uint32_t member;
        int end;
        int dof;
        double k;
    } expected[] = {
        {10, 0, 1, 1500.0}, {10, 0, 5, 5000.0}, {10, 1, 4, 0.0}, {20, 1, 1, 1000.0}, {20, 1, 5, 10000.0},
    };
    // The size check is fatal because the loop below indexes both sequences together.
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].member_id, expected[i].member);
        EXPECT_EQ(list[i].end, expected[i].end);
        EXPECT_EQ(list[i].dof, expected[i].dof);
        // For the Fixed row the tolerance is itself zero, so the reported stiffness must be
        // exactly 0.
        EXPECT_NEAR(list[i].stiffness, expected[i].k, 1e-9 * expected[i].k);
    }
    // Without any end forces every curve gives its initial stiffness.
    const std::vector<HingeCurveStiffness> initial = update_hinge_curve_stiffness(model, {});
    // The same five entries appear as with forces. Which DOFs are listed depends on the hinges,
    // and the forces change only the stiffness values.
    ASSERT_EQ(initial.size(), 5u);
    // A stiffness curve starts from its first point, 1000, while a diagram starts from its first
    // usable secant, 100 / 0.01 = 10000.
    EXPECT_DOUBLE_EQ(initial[0].stiffness, 1000.0);
    EXPECT_DOUBLE_EQ(initial[1].stiffness, 10000.0);
    EXPECT_DOUBLE_EQ(initial[2].stiffness, 10000.0);  // (-0.01, -100): secant 10000
}

// ---------------------------------------------------------------------------
// Support springs

SupportCondition condition(SupportConditionType type, std::optional<double> k) {
    SupportCondition c;
    c.condition_type = type;
    c.stiffness = k;
    return c;
}

SupportCondition curve_condition(SupportConditionType type, SupportCurveDependency dep, bool is_signed,
                                 CurvePoints pts) {
    // The plain stiffness stays empty, so any spring the tests see must come from the curve.
    SupportCondition c = condition(type, std::nullopt);
    c.stiffness_curve = SupportStiffnessCurve{dep, std::move(pts), is_signed};
    return c;
}

// Turns the outcome into text so that messages can be compared in a table. `active` is true
// because a lifted one-sided support would give no spring, and its stiffness might not be checked.
// A condition that raises nothing returns a text that matches none of the expected messages.
std::string support_error(const SupportCondition& c, std::uint32_t id, const char* axis, const char* kind) {
    try {
        (void)support_condition_stiffness(c, id, axis, kind, std::nullopt, true);
    } catch (const Error& e) {
        return e.message();
    }
    return "(no error)";
}

// A one-sided support acts as a spring only while engaged. Without a stiffness it gives no spring
// and no error, whereas a Spring without one is an error. Fixed gives no spring even with a
// stiffness of 1e9 set, so that number is ignored.
TEST(SupportConditionStiffness, SpringsByConditionType) {
    using T = SupportConditionType;
    struct Case {
        const char* name;
        SupportCondition c;
        // Tells whether a one-sided support is currently engaged.
        bool active;
        std::optional<double> k;
    } cases[] = {
        {"Spring", condition(T::Spring, 2.5e6), true, 2.5e6},
        {"PositiveOnly engaged", condition(T::PositiveOnly, 4e5), true, 4e5},
        {"NegativeOnly lifted", condition(T::NegativeOnly, 4e5), false, std::nullopt},
        {"PositiveOnly without stiffness", condition(T::PositiveOnly, std::nullopt), true, std::nullopt},
        {"Fixed", condition(T::Fixed, 1e9), true, std::nullopt},
        {"Free", condition(T::Free, std::nullopt), true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support_condition_stiffness(c.c, 1, "X", "displacement", std::nullopt, c.active), c.k);
    }
}

TEST(SupportConditionStiffness, CurveReadAtTheValueItDependsOn) {
    // Points (0, 100), (0.01, 300), (0.02, 400) on RY (index 4).
    const CurvePoints pts{{0.0, 100.0}, {0.01, 300.0}, {0.02, 400.0}};
    std::array<double, 6> values{};
    values[4] = -0.015;
    // If this value were read by mistake, the unsigned curve would be held at its last point and
    // give 400 instead of 350.
    values[0] = 0.5;  // not the value the curve depends on
    // A Free condition that carries a curve gets its spring from the curve.
    const SupportCondition unsigned_c = curve_condition(SupportConditionType::Free, SupportCurveDependency::My,
                                                        false, pts);
    // The unsigned curve is read at 0.015, halfway between 300 and 400. The 4 passed here is the
    // support id and only happens to equal the index. The spring is returned although `active` is
    // false, so that flag does not switch off a curve on a Free condition.
    EXPECT_DOUBLE_EQ(*support_condition_stiffness(unsigned_c, 4, "Y", "rotation", values, false), 350.0);
    const SupportCondition signed_c = curve_condition(SupportConditionType::Spring, SupportCurveDependency::My,
                                                      true, pts);
    // With its sign kept, -0.015 lies before the first point, so the curve is held at 100.
    EXPECT_DOUBLE_EQ(*support_condition_stiffness(signed_c, 4, "Y", "rotation", values, true), 100.0);
    // Without values the curve is read at 0.
    EXPECT_DOUBLE_EQ(*support_condition_stiffness(signed_c, 4, "Y", "rotation", std::nullopt, true), 100.0);
}

// The exact wording is part of the contract. Plain stiffness messages include the kind, such as
// "displacement", while curve messages give only the axis. Point numbers count from 0. The curve
// is checked on Fixed conditions too, and zero stiffness is rejected like a negative one.
TEST(SupportConditionStiffness, Messages) {
    using T = SupportConditionType;
    using D = SupportCurveDependency;
    struct Case {
        SupportCondition c;
        std::uint32_t id;
        const char* axis;
        const char* kind;
        const char* message;
    } cases[] = {
        {condition(T::Spring, -1.0), 3, "X", "displacement", "Support 3 displacement X Spring stiffness must be positive."},
        {condition(T::Spring, 0.0), 3, "Z", "rotation", "Support 3 rotation Z Spring stiffness must be positive."},
        {condition(T::Spring, std::nullopt), 5, "Warp", "warping", "Support 5 warping Warp is Spring but stiffness is missing."},
        {condition(T::NegativeOnly, -2.0), 6, "Y", "displacement", "Support 6 displacement Y Spring stiffness must be positive."},
        {curve_condition(T::Spring, D::Fz, false, {{0.0, 10.0}}), 7, "Z", "displacement",
         "Support 7 Z StiffnessCurve must have at least 2 points (got 1)."},
        {curve_condition(T::Spring, D::Fz, false, {{0.0, 10.0}, {1.0, 20.0}, {2.0, -2.5}}), 8, "X", "displacement",
         "Support 8 X StiffnessCurve point 2 has non-positive stiffness (-2.5)."},
        {curve_condition(T::Spring, D::Fz, false, {{0.0, 0.0}, {1.0, 20.0}}), 8, "X", "displacement",
         "Support 8 X StiffnessCurve point 0 has non-positive stiffness (0)."},
        // Equal x values pass; the descent from 1.25 to 0.5 does not.
        {curve_condition(T::Fixed, D::Mx, false, {{0.0, 1.0}, {1.25, 2.0}, {1.25, 3.0}, {0.5, 4.0}}), 9, "X",
         "rotation", "Support 9 X StiffnessCurve points must be sorted ascending (point 3 value=0.5 < point 2 value=1.25)."},
        {curve_condition(T::Fixed, D::Fx, false, {{-0.001, 1.0}, {-0.002, 2.0}}), 2, "Y", "displacement",
         "Support 2 Y StiffnessCurve points must be sorted ascending (point 1 value=-0.002 < point 0 value=-0.001)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(support_error(c.c, c.id, c.axis, c.kind), c.message);
    }
}

// The text must hold just enough digits to read back as the same double, so 0.1 + 0.2 keeps its
// last digit and does not become 0.3. Very small and very large values are written out in full,
// and negative zero keeps its sign.
TEST(PlainNumberText, ShortestDigitsWithoutExponent) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0"},         {-0.0, "-0"},     {1500.0, "1500"},   {-2.5, "-2.5"},   {0.002, "0.002"},
        {1e-7, "0.0000001"}, {1e20, "100000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"},
        {kNaN, "NaN"},      {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(plain_f64_text(c.v), c.text);
}

}  // namespace
