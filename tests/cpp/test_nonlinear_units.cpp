// The building blocks of the second-order solve, each on its own inputs: the
// out-of-plane axis of a plane frame, residual measures and member measures,
// the line searches of both paths, the load stepping and its verdicts, the
// tangent factorisation with stale reuse and damping, and the diagnostics.
// Expected values are worked out by hand or by small solvers written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assembly/element_assembly.hpp"
#include "assembly/element_family.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "document/model.hpp"
#include "elements/dof_layout.hpp"
#include "kernels/krylov.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "nonlinear/corotational_correction.hpp"
#include "nonlinear/critical_factor.hpp"
#include "nonlinear/diagnostics.hpp"
#include "nonlinear/internal_forces.hpp"
#include "nonlinear/jacobian_stability.hpp"
#include "nonlinear/limit_search.hpp"
#include "nonlinear/line_search.hpp"
#include "nonlinear/member_measures.hpp"
#include "nonlinear/member_terms.hpp"
#include "nonlinear/messages.hpp"
#include "nonlinear/out_of_plane_axes.hpp"
#include "nonlinear/performance.hpp"
#include "nonlinear/residual.hpp"
#include "nonlinear/second_order_solve.hpp"
#include "nonlinear/step_control.hpp"
#include "nonlinear/tangent_factorisation.hpp"

#include "model_builder.hpp"

using namespace zelk;
using namespace zelk::nonlinear;
using zelk::kernels::KrylovResult;
using zelk::kernels::KrylovVector;
using zelk::kernels::LinearOperator;
using zelk::kernels::preconditioned_gmres;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- small models -------------------------------------------------------

using test_support::ModelBuilder;

// One-bay frame in the X-Y plane, 6 m wide: `storeys` storeys of 3 m, the
// columns cut into `pieces_per_storey` members, a beam at every floor. Only
// the geometry counts here: no sections, no supports.
document::Model one_bay_frame(int storeys, int pieces_per_storey) {
    ModelBuilder b;
    b.building_frame(1, 0, static_cast<std::uint32_t>(storeys), 6.0, 3.0, std::nullopt, std::nullopt, std::nullopt,
                     static_cast<std::uint32_t>(pieces_per_storey));
    return b.z.model;
}

// ---- out-of-plane axes --------------------------------------------------

TEST(OutOfPlaneAxes, LevelCountsMergeAgainstTheFirstValueOfALevel) {
    struct Case {
        std::vector<double> values;
        std::size_t levels;
    };
    const std::vector<Case> cases = {
        {{}, 0},
        {{5.0}, 1},
        {{0.0, 0.004}, 1},                           // closer than the merge distance
        {{0.0, 0.006, 0.012}, 2},                    // 0.006 joins 0, 0.012 is compared with 0
        {{0.02, 0.016, 0.012, 0.008, 0.004, 0.0}, 2},  // a chain splits every merge distance, any input order
        {{0.0, 0.01, 0.02}, 3},                      // exactly the merge distance starts a level
        {{3.0, 0.0, 3.0, 6.0, 0.0}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(coordinate_level_count(c.values, 0.01), c.levels);
}

TEST(OutOfPlaneAxes, OnlyTheUniqueSmallestCountAtOrBelowTheThresholdIsSuppressed) {
    struct Case {
        std::array<std::size_t, 3> counts;
        std::vector<std::string> axes;
    };
    const std::vector<Case> cases = {
        {{2, 4, 1}, {"Z"}},  // one bay, three storeys, in X-Y: X must stay (it carries the sway)
        {{2, 5, 1}, {"Z"}},  // portal with columns cut into four
        {{1, 5, 1}, {}},     // a column along Y: no plane to keep
        {{10, 8, 2}, {"Z"}},
        {{1, 10, 3}, {"X"}},
        {{10, 5, 6}, {}},  // smallest above ceil(0.3 x 10) = 3
        {{10, 6, 6}, {}},
        {{10, 3, 3}, {}},  // shared smallest
        {{2, 2, 1}, {}},   // fewer than three levels everywhere
        {{3, 3, 1}, {"Z"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(out_of_plane_axes_from_levels(c.counts), c.axes)
            << c.counts[0] << ", " << c.counts[1] << ", " << c.counts[2];
    }
}

TEST(OutOfPlaneAxes, DerivedFromTheMemberEndsOfAModel) {
    // One bay, three storeys; columns cut into four pieces per storey.
    EXPECT_EQ(out_of_plane_axes(one_bay_frame(3, 1)), std::vector<std::string>{"Z"});
    EXPECT_EQ(out_of_plane_axes(one_bay_frame(1, 4)), std::vector<std::string>{"Z"});

    ModelBuilder column;  // a vertical chain of four members
    column.cantilever(4.0, std::nullopt, std::nullopt, 4, {0.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
    EXPECT_TRUE(out_of_plane_axes(column.z.model).empty());

    ModelBuilder point;  // every end within 1e-12 of one point
    const std::uint32_t a = point.add_node(1.0, 1.0, 1.0), b = point.add_node(1.0 + 1e-13, 1.0, 1.0);
    point.add_member(a, b);
    EXPECT_TRUE(out_of_plane_axes(point.z.model).empty());

    ModelBuilder dangling;  // ends whose nodes do not exist count for nothing
    dangling.add_member(7, 8);
    EXPECT_TRUE(out_of_plane_axes(dangling.z.model).empty());
}

TEST(OutOfPlaneAxes, WrittenOnlyForInPlaneModeWithoutAGivenList) {
    const document::Model frame = one_bay_frame(3, 1);
    document::AnalysisOptions options;
    options.pdelta_mode = document::PDeltaMode::InPlaneOnly;
    EXPECT_TRUE(derive_pdelta_suppress_axes(frame, options));
    EXPECT_EQ(options.pdelta_suppress_axes, std::vector<std::string>{"Z"});

    document::AnalysisOptions given;
    given.pdelta_mode = document::PDeltaMode::InPlaneOnly;
    given.pdelta_suppress_axes = {"x"};  // disagrees with the geometry; kept as written
    EXPECT_FALSE(derive_pdelta_suppress_axes(frame, given));
    EXPECT_EQ(given.pdelta_suppress_axes, std::vector<std::string>{"x"});

    document::AnalysisOptions full;  // Full mode: nothing derived
    EXPECT_FALSE(derive_pdelta_suppress_axes(frame, full));
    EXPECT_TRUE(full.pdelta_suppress_axes.empty());
}

// ---- residual measures ----------------------------------------------------

elements::DofLayout layout_with(std::uint64_t nodes, std::vector<unsigned> connector_groups) {
    elements::DofLayout layout;
    layout.node_dof_count = elements::kDofsPerNode * nodes;
    for (unsigned g : connector_groups) {
        elements::ConnectorDof c;
        c.axis_group = g;
        c.dof = layout.node_dof_count + layout.connector_dofs.size();
        layout.connector_dofs.push_back(c);
    }
    return layout;
}

TEST(ResidualMeasures, WeightsMakeMomentRowsCountLikeForces) {
    const elements::DofLayout layout = layout_with(2, {0, 3});
    const DofVector w = dof_weights(layout, 2.0);
    ASSERT_EQ(w.size(), 16u);
    const std::vector<double> node = {1, 1, 1, 0.5, 0.5, 0.5, 0.25};
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(w[i], node[i % 7]) << i;
    EXPECT_EQ(w[14], 1.0);  // translational release
    EXPECT_EQ(w[15], 0.5);  // rotational release

    for (const double length : {0.0, -1.0, kNaN}) {
        const DofVector ones = dof_weights(layout, length);
        for (const double v : ones) EXPECT_EQ(v, 1.0);
    }
}

TEST(ResidualMeasures, RelativeResidualsAgainstHandValues) {
    // w = (1, 0.5); r = (3, 8) -> |w o r| = 5; F = (0, 0) -> reference 1.
    const std::vector<double> w = {1.0, 0.5};
    EXPECT_DOUBLE_EQ(weighted_relative_residual(std::vector<double>{3, 8}, std::vector<double>{0, 0}, w), 5.0);
    // F = (6, 16) -> |w o F| = 10.
    EXPECT_DOUBLE_EQ(weighted_relative_residual(std::vector<double>{3, 8}, std::vector<double>{6, 16}, w), 0.5);
    EXPECT_DOUBLE_EQ(weighted_relative_residual(std::vector<double>{3, 8}, std::vector<double>{kNaN, 0}, w), 5.0);

    // The constrained rows are zero whatever f_int and F say there.
    const std::vector<std::size_t> held = {1};
    const ConstrainedResidual plain =
        constrained_residual(std::vector<double>{4, 100, 0}, std::vector<double>{1, -7, 4}, held, nullptr);
    EXPECT_EQ(plain.r, (std::vector<double>{3, 0, -4}));
    EXPECT_DOUBLE_EQ(plain.relative, 5.0 / std::sqrt(1.0 + 49.0 + 16.0));

    // With a transform the norms are taken in the reduced coordinates:
    // T = [1 0; 1 0; 0 1] (DOF 1 follows DOF 0).
    kernels::SparseAssembler a(3);
    a.push(0, 0, 1.0), a.push(1, 0, 1.0), a.push(2, 1, 1.0);
    kernels::CscMatrix t = kernels::build_csc(a);
    t.ncols = 2;
    t.col_ptr.resize(3);
    assembly::RigidMpcTransform transform{t, {0, 0, 1}, {}};
    const ConstrainedResidual reduced = constrained_residual(std::vector<double>{2, 1, 1}, std::vector<double>{0, 0, 5},
                                                             std::vector<std::size_t>{}, &transform);
    // T^T r = (3, -4) -> 5; T^T F = (0, 5) -> 5.
    EXPECT_DOUBLE_EQ(reduced.relative, 1.0);

    // ||A x - b|| / ref with A = [2 1; 1 3], x = (1, 1), b = (0, 0): |(3, 4)| = 5.
    kernels::SparseAssembler m(2);
    m.push(0, 0, 2), m.push(0, 1, 1), m.push(1, 0, 1), m.push(1, 1, 3);
    EXPECT_DOUBLE_EQ(linear_residual_norm(kernels::build_csc(m), std::vector<double>{0, 0}, 2.0,
                                          std::vector<double>{1, 1}),
                     2.5);
}

TEST(ResidualMeasures, SignatureIsSortedByMemberId) {
    const elements::ActiveSet set = {{9, false}, {2, true}, {5, true}};
    EXPECT_EQ(active_set_signature(set), (ActiveSetSignature{{2, true}, {5, true}, {9, false}}));
    EXPECT_TRUE(active_set_signature({}).empty());
}

TEST(ResidualMeasures, FloorMessageWordingAndNumbers) {
    const document::SolverMessage at = residual_floor_message(0.004, 0.15, 3, 1e-6, 1e-4);
    EXPECT_EQ(at.code, "second_order_residual_floor");
    EXPECT_EQ(at.message.rfind("The second-order solve stopped at a relative residual of 4.00e-3 against a tolerance "
                               "of 1.0e-6 (load step 3, λ = 0.1500): the displacement had stopped changing and no "
                               "search direction",
                               0),
              0u);
    // The rounding wording only where the rounding of the internal forces
    // measured at the state accounts for the residual (within 100 times),
    // and never above 0.01.
    struct Case {
        double x;
        double rounding;
        bool at_rounding;
    };
    for (const Case c : {Case{0.01, 1e-4, true}, Case{7.3e-4, 1e-12, false}, Case{5e-10, 1e-11, true},
                         Case{1e-9, 1e-12, false}, Case{0.0100001, 1.0, false}, Case{1e-6, kNaN, false}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(at_rounding_floor(c.x, c.rounding), c.at_rounding);
        const std::string m = residual_floor_message(c.x, 1.0, 20, 1e-6, c.rounding).message;
        EXPECT_EQ(m.find("stopped at a relative residual") != std::string::npos, c.at_rounding);
        EXPECT_EQ(m.find("stopped with a relative residual") != std::string::npos, !c.at_rounding);
    }
    const std::string with = residual_floor_message(0.0100001, 1.0, 20, 1e-6, 1.0).message;
    EXPECT_EQ(with.rfind("The second-order solve stopped with a relative residual of 1.00e-2", 0), 0u);
    EXPECT_NE(with.find("check the other warnings on this result."), std::string::npos);
    EXPECT_NE(residual_floor_message(kNaN, 1.0, 1, 1e-6, 1.0).message.find("stopped with a relative residual of NaN"),
              std::string::npos);
}

TEST(ResidualMeasures, HingeSecantMessageNamesTheConnector) {
    const elements::HingeCurveKey key{7, 1, 4};
    const document::SolverMessage m = hinge_secant_message(0.0613, key);
    EXPECT_EQ(m.code, "hinge_secant_not_settled");
    EXPECT_EQ(m.message,
              "The step met its displacement criterion while a hinge secant was still 6.1 % from the stiffness its "
              "curve asks for at the reported forces. The connector linearization has not settled, so treat the "
              "moment it carries as approximate — a strongly multilinear characteristic (a steep segment then a "
              "near-flat plateau) is the usual cause. The connector on member 7 (end, my) is what did not settle: "
              "the stiffness the operator was built with is still 6.1 % away from the one its curve asks for at the "
              "reported forces. A steep segment followed by a near-flat plateau is the usual cause; check that "
              "diagram.");
    const std::string bare = hinge_secant_message(0.0613, std::nullopt).message;
    EXPECT_EQ(bare.substr(bare.size() - std::string("is the usual cause.").size()), "is the usual cause.");
    EXPECT_NE(hinge_location_label(elements::HingeCurveKey{3, 0, 6}, 0.5).find("member 3 (start, ?)"),
              std::string::npos);
    EXPECT_TRUE(hinge_location_label(std::nullopt, 0.5).empty());
}

// A connector that entered or left its yielding line in the last update has
// no finite change: the sentences say what happened instead of "inf %".
TEST(ResidualMeasures, HingeLineChangeIsSaidInWords) {
    const elements::HingeCurveKey key{12, 0, 5};
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(hinge_location_label(key, inf),
              "The connector on member 12 (start, mz) is what did not settle: in the last update it changed between "
              "the yielding line of its diagram and its secant, so the stiffness the operator was built with does "
              "not hold at the reported forces. A moment that stays at a Yielding end of the diagram, passing it and "
              "coming back, is the usual cause; check that diagram.");
    const std::string message = hinge_secant_message(inf, key).message;
    const Error newton_limit =
        final_refinement_message(RefinementCause::NewtonLimit, 7, 320, hinge_location_label(key, inf));
    EXPECT_EQ(newton_limit.code(), nonlinear::messages::kNewtonLimitAtFinest.code);
    const std::string& refusal = newton_limit.message();
    for (const std::string& text : {message, refusal}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find("inf"), std::string::npos);
        EXPECT_EQ(text.find('%'), std::string::npos);
        EXPECT_NE(text.find("member 12 (start, mz)"), std::string::npos);
        EXPECT_NE(text.find("changed between the yielding line of its diagram and its secant"), std::string::npos);
    }
    EXPECT_EQ(refusal.rfind("Second-order: step 7/320 did not converge within max_iterations = ", 0), 0u);
    EXPECT_TRUE(hinge_location_label(std::nullopt, inf).empty());
}

// ---- member measures ------------------------------------------------------

TEST(MemberMeasures, MedianIsTheUpperMiddleLength) {
    struct Case {
        std::vector<double> lengths;
        double median;
    };
    for (const Case& c : std::vector<Case>{{{}, 0.0}, {{2.5}, 2.5}, {{4, 1, 3, 2}, 3.0}, {{3, 1, 2}, 2.0}}) {
        ModelBuilder f;
        for (const double l : c.lengths) f.add_member(f.add_node(0, 0, 0), f.add_node(l, 0, 0));
        EXPECT_EQ(median_member_length(f.z.model), c.median);
    }
    ModelBuilder f;  // a member with a missing end node is left out, rigid ones count
    f.add_member(f.add_node(0, 0, 0), f.add_node(0, 4, 0), std::nullopt, document::MemberType::Rigid);
    f.add_member(1, 99);
    EXPECT_EQ(median_member_length(f.z.model), 4.0);
}

TEST(MemberMeasures, LengthClasses) {
    ModelBuilder f;
    const std::uint32_t a = f.add_node(0, 0, 0), b = f.add_node(0.1, 0, 0), c = f.add_node(1, 0, 0);
    f.add_member(a, b);                                             // 0.1: short below 0.2
    f.add_member(a, c);                                             // 1
    f.add_member(a, b, std::nullopt, document::MemberType::Rigid);  // rigid whatever its length
    f.add_member(a, 42);                                            // missing node: infinitely long
    f.add_member(a, a);                                             // zero length
    const document::Model& model = f.z.model;
    const elements::NodeMap nodes = node_map_of(model);
    const auto cls = [&](std::size_t i, double t) { return member_length_class(model.members[i], nodes, t); };
    EXPECT_EQ(cls(0, 0.2), MemberLengthClass::Short);
    EXPECT_EQ(cls(0, 0.1), MemberLengthClass::Other);  // equal to the threshold is not short
    EXPECT_EQ(cls(1, 0.2), MemberLengthClass::Other);
    EXPECT_EQ(cls(2, 0.2), MemberLengthClass::Rigid);
    EXPECT_EQ(cls(3, 1e300), MemberLengthClass::Other);
    EXPECT_EQ(cls(4, 1e-9), MemberLengthClass::Short);
    EXPECT_EQ(cls(4, 0.0), MemberLengthClass::Other);
}

TEST(MemberMeasures, RowSummaryNamesLargestRowsWithTheirNode) {
    // Node 1 - node 3 long member, node 3 - node 2 short one, rigid 1 - 2;
    // median of (5, 0.05, 5.0...) lengths.
    ModelBuilder f;
    const std::uint32_t n1 = f.add_node(0, 0, 0), n2 = f.add_node(5.05, 0, 0), n3 = f.add_node(5, 0, 0);
    f.add_member(n1, n3);
    f.add_member(n3, n2);
    f.add_member(n1, n2, std::nullopt, document::MemberType::Rigid);
    const document::Model& model = f.z.model;
    const elements::NodeMap nodes = node_map_of(model);
    const elements::NodeNumbering numbering({n1, n2, n3});

    std::vector<double> r(22, 0.0);
    r[17] = -1234.6;  // node 3 RX
    r[3] = 2.0;       // node 1 RX
    r[5] = 2.0;       // node 1 RZ: equal magnitudes, lower index first
    r[21] = 0.0004;   // a connector DOF
    const std::string summary = residual_rows_summary(model, r, nodes, numbering);
    EXPECT_EQ(summary.rfind("node 3 RX |r|=1.235e3 (rigid 0, short 1, other 1); node 1 RX |r|=2.000e0 (rigid 1, "
                            "short 0, other 1); node 1 RZ |r|=2.000e0 (rigid 1, short 0, other 1); released dof 21 "
                            "|r|=4.000e-4; node 1 UX |r|=0.000e0 (rigid 1, short 0, other 1); node 1 UY",
                            0),
              0u);
    std::size_t rows = 1;
    for (std::size_t p = summary.find("; "); p != std::string::npos; p = summary.find("; ", p + 1)) ++rows;
    EXPECT_EQ(rows, kSummaryRows);

    EXPECT_EQ(residual_rows_summary(model, std::vector<double>{}, nodes, numbering), "");
    EXPECT_EQ(residual_rows_summary(model, std::vector<double>{0.0}, nodes, numbering),
              "node 1 UX |r|=0.000e0 (rigid 1, short 0, other 1)");
}

// ---- line search (full path) -------------------------------------------

// One DOF, unit weight, no load: the relative residual of a point v is
// |f_int(v)|, and f_int is a table of values by trial point.
struct ScalarSearch {
    std::map<double, double> residual_at;  // point -> relative residual; missing: evaluation fails
    double fallback = kNaN;                // for points not in the table; NaN: fail
    int evaluations = 0;
    int damped_calls = 0;
    std::vector<double> load = {0.0};
    std::vector<double> weights = {1.0};
    std::vector<std::size_t> constrained;
    ResidualMeasure measure{load, weights, constrained};

    InternalForces forces() {
        return [this](std::span<const double> v) -> std::optional<DofVector> {
            ++evaluations;
            const auto it = residual_at.find(v[0]);
            const double r = it == residual_at.end() ? fallback : it->second;
            if (std::isnan(r) && it == residual_at.end()) return std::nullopt;
            return DofVector{r};
        };
    }

    std::optional<LineSearchPoint> run(double r0, std::vector<double> rhs = {}, DampedDirection* damped = nullptr,
                                       double du = 1.0) {
        const std::vector<double> u = {0.0}, f = {r0}, step = {du};
        const InternalForces f_int = forces();
        LineSearchRequest request{u, f, step, rhs, r0, &measure, &f_int, damped};
        return line_search(request);
    }
};

TEST(LineSearch, FullStepThatHalvesTheResidualTakesOneEvaluation) {
    ScalarSearch s;
    s.residual_at = {{1.0, 0.5}};
    const auto p = s.run(1.0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->u, DofVector{1.0});
    EXPECT_EQ(p->f_int, DofVector{0.5});
    EXPECT_EQ(p->residual, 0.5);
    EXPECT_EQ(s.evaluations, 1);
}

TEST(LineSearch, TakesTheBestPointWhenALaterTrialPasses) {
    ScalarSearch s;
    // alpha = 1: 0.993 fails (1 - 0.01) r0 = 0.99; alpha = 1/2: 0.994 passes 0.995.
    s.residual_at = {{1.0, 0.993}, {0.5, 0.994}};
    const auto p = s.run(1.0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->u, DofVector{1.0});
    EXPECT_EQ(p->residual, 0.993);
    EXPECT_EQ(s.evaluations, 2);
}

TEST(LineSearch, BestBelowStartWithoutPassingEndsAfterBacktracking) {
    ScalarSearch s;
    s.fallback = 0.999999;  // every trial just below r0, none passes its bound
    int damped_calls = 0;
    DampedDirection damped = [&](double) -> std::optional<DofVector> {
        ++damped_calls;
        return DofVector{1.0};
    };
    const auto p = s.run(1.0, {1.0}, &damped);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->u, DofVector{1.0});  // the first of equal residuals
    EXPECT_EQ(s.evaluations, 12);
    EXPECT_EQ(damped_calls, 0);
}

TEST(LineSearch, ReversedProbeCanBeTheAcceptedPoint) {
    ScalarSearch s;
    s.fallback = 1.5;
    s.residual_at[-kMinimumStepLength] = 0.9;
    int damped_calls = 0;
    DampedDirection damped = [&](double) -> std::optional<DofVector> {
        ++damped_calls;
        return std::nullopt;
    };
    const auto p = s.run(1.0, {1.0}, &damped);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->u, DofVector{-kMinimumStepLength});
    EXPECT_EQ(s.evaluations, 13);
    EXPECT_EQ(damped_calls, 0);
}

TEST(LineSearch, DampedDirectionsThenOutOfBalanceThenFlipLeft) {
    {  // stage C: the second damping level gives a direction that passes
        ScalarSearch s;
        s.fallback = 2.0;
        s.residual_at[0.75] = 0.1;  // 3 x 1/4: off the backtracking points
        std::vector<double> levels;
        DampedDirection damped = [&](double mu) -> std::optional<DofVector> {
            levels.push_back(mu);
            if (levels.size() == 1) return std::nullopt;  // a failed solve goes to the next level
            return DofVector{3.0};
        };
        const auto p = s.run(1.0, {1.0}, &damped);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->u, DofVector{0.75});
        EXPECT_EQ(levels, (std::vector<double>{1e-4, 1e-3}));
    }
    {  // stage D: the out-of-balance force, scaled to |du| = 2 / |RHS| = 4
        ScalarSearch s;
        s.fallback = 2.0;
        s.residual_at[-2.0] = 0.5;  // u + 1 x (2/4) x (-4)
        const auto p = s.run(1.0, {-4.0}, nullptr, 2.0);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->u, DofVector{-2.0});
    }
    {  // stage E: no RHS, so neither C nor D; the reversed full step passes
        ScalarSearch s;
        s.fallback = 2.0;
        s.residual_at[-1.0] = 0.5;
        const auto p = s.run(1.0);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->u, DofVector{-1.0});
        EXPECT_EQ(s.evaluations, 12 + 1 + 1);
    }
}

TEST(LineSearch, NothingBelowTheStartIsNoDescent) {
    ScalarSearch failing;  // every evaluation fails
    EXPECT_FALSE(failing.run(1.0, {1.0}));
    EXPECT_EQ(failing.evaluations, 12 + 1 + 12 + 12);

    ScalarSearch flat;
    flat.fallback = 1.0;
    EXPECT_FALSE(flat.run(1.0));

    ScalarSearch nan_start;  // r0 NaN: stage A only, the current point returned
    nan_start.fallback = 0.5;
    const auto p = nan_start.run(kNaN);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->u, DofVector{0.0});
    EXPECT_EQ(nan_start.evaluations, 12);
}

TEST(LineSearch, StepLengthSequences) {
    const std::vector<double> h = halving_step_lengths();
    ASSERT_EQ(h.size(), 12u);
    EXPECT_EQ(h.front(), 1.0);
    EXPECT_EQ(h[10], 1.0 / 1024);
    EXPECT_EQ(h.back(), kMinimumStepLength);
    EXPECT_EQ(quartering_step_lengths(), (std::vector<double>{1, 0.25, 0.0625, 1.0 / 64, 1.0 / 256, 1.0 / 1024,
                                                              kMinimumStepLength}));
}

TEST(LineSearch, WhatFollowsNoDescent) {
    struct Case {
        bool fresh;
        double r0;
        bool curves;
        NoDescentAction action;
    };
    const double tol = 1e-4;  // 10 tol = 1e-3
    const std::vector<Case> cases = {
        {false, 0.5, false, NoDescentAction::RefreshTangent},
        {true, 0.0005, true, NoDescentAction::AcceptCurrent},
        {true, 0.005, false, NoDescentAction::AcceptAtFloor},
        {true, 0.01, false, NoDescentAction::AcceptAtFloor},
        {true, 0.02, false, NoDescentAction::Refine},
        {true, 0.005, true, NoDescentAction::Refine},
        {true, kNaN, false, NoDescentAction::Refine},
    };
    for (const Case& c : cases) EXPECT_EQ(no_descent_action(c.fresh, c.r0, tol, c.curves), c.action) << c.r0;
}

// ---- line search (reduced path) --------------------------------------

TEST(ReducedLineSearch, LinearModelAcceptsTheNewtonStep) {
    int true_evaluations = 0;
    ReducedLineSearchRequest r;
    const std::vector<double> x0 = {1.0}, dx = {2.0};
    r.x0 = x0, r.dx = dx, r.r0 = 1.0;
    r.linear_residual = [](std::span<const double> x) { return std::fabs(x[0] - 3.0); };  // solved at x = 3
    r.true_residual = [&](std::span<const double>) -> std::optional<double> {
        ++true_evaluations;
        return 0.0;
    };
    r.out_of_balance = [] { return std::optional<DofVector>{}; };
    EXPECT_EQ(reduced_line_search(r), DofVector{3.0});
    EXPECT_EQ(true_evaluations, 0);

    // A damped step whose linear model only falls at the floor length: taken
    // there on c <= r0.
    r.linear_residual = [](std::span<const double> x) { return x[0] > 1.0 + 1e-3 ? 2.0 : 0.999; };
    const auto floor = reduced_line_search(r);
    ASSERT_TRUE(floor);
    EXPECT_DOUBLE_EQ((*floor)[0], 1.0 + 2.0 * kMinimumStepLength);
}

TEST(ReducedLineSearch, TrueResidualStagesInOrder) {
    ReducedLineSearchRequest r;
    const std::vector<double> x0 = {0.0}, dx = {1.0};
    r.x0 = x0, r.dx = dx, r.r0 = 1.0;
    r.linear_residual = [](std::span<const double>) { return 5.0; };  // the linear model never accepts

    // Stage 2: every trial between the bound and r0: the smallest is taken.
    r.true_residual = [](std::span<const double> x) -> std::optional<double> { return 0.999996 - 1e-7 * x[0]; };
    r.out_of_balance = [] { return std::optional<DofVector>{}; };
    EXPECT_EQ(reduced_line_search(r), DofVector{1.0});

    // Stage 3: only the reversed probe is below r0.
    r.true_residual = [](std::span<const double> x) -> std::optional<double> {
        return x[0] < 0.0 ? 0.5 : 2.0;
    };
    EXPECT_EQ(reduced_line_search(r), DofVector{-kMinimumStepLength});

    // Stage 4: a zero out-of-balance force has scale 1; failed evaluations
    // are skipped.
    std::vector<double> seen;
    r.true_residual = [&](std::span<const double> x) -> std::optional<double> {
        if (x[0] > 10.0) return std::nullopt;
        return x[0] == 0.0 && !seen.empty() ? 0.5 : 2.0;
    };
    r.out_of_balance = [&] {
        seen.push_back(1.0);
        return std::optional<DofVector>{DofVector{0.0}};
    };
    EXPECT_EQ(reduced_line_search(r), DofVector{0.0});

    r.out_of_balance = [] { return std::optional<DofVector>{}; };
    EXPECT_FALSE(reduced_line_search(r));
}

// ---- the corotational correction's start from the Newton state -------

// It goes on while its residual contracts. The braced core tower's heaviest
// sway set (members bent past their critical moment): its first direction
// takes the residual from 0.139 to 1.96e-3, its second, a Newton step of the
// Jacobian that crosses a soft mode's curvature, to 9.87e-4 (0.503 of it),
// and the next to 1.3e-8; that start must hold, where an iterate that gains
// too little, or nothing, gives it up.
TEST(CorotationalStart, AnIterationHalvesOrFallsAndQuartersOverTwo) {
    const double none = std::numeric_limits<double>::infinity();
    struct Case {
        double r, previous, earlier;
        bool contracts;
        const char* what;
    };
    const Case cases[] = {
        {0.139, none, none, true, "the Newton state itself"},
        {1.96e-3, 0.139, none, true, "the first direction"},
        {0.5, 1.0, none, true, "the first direction: half, just"},
        {0.51, 1.0, none, false, "the first direction: less than half"},
        {9.87e-4, 1.96e-3, 0.139, true, "the tower's second direction"},
        {0.75, 1.0, 3.0, true, "a quarter of two back, just"},
        {0.75, 1.0, 2.9, false, "more than a quarter of two back"},
        {1.0, 1.0, 1e6, false, "no fall, however far two back"},
        {1.1, 1.0, 1e6, false, "a rise"},
        {kNaN, 1.0, 1e6, false, "no number"},
    };
    for (const Case& c : cases) EXPECT_EQ(newton_start_contracts(c.r, c.previous, c.earlier), c.contracts) << c.what;
}

// ---- load stepping and verdicts --------------------------------------

TEST(StepControl, TolerancesAndStepCounts) {
    EXPECT_EQ(solve_tolerance(1e-9), 1e-6);
    EXPECT_EQ(solve_tolerance(1e-3), 1e-3);
    EXPECT_EQ(solve_tolerance(kNaN), 1e-6);

    EXPECT_EQ(steps_total(false, true, false, false), 20u);
    EXPECT_EQ(steps_total(true, true, true, false), 1u);    // a combination started from superposed results
    EXPECT_EQ(steps_total(true, false, true, false), 20u);  // ... with unilateral members
    EXPECT_EQ(steps_total(false, true, true, true), 5u);
    EXPECT_EQ(steps_total(false, true, false, true), 20u);  // zero start state
    EXPECT_EQ(steps_total(true, true, true, true), 1u);
}

TEST(StepControl, RefinementDoublesUntilTheLimitThenEndsWithItsMessage) {
    auto logger = std::make_shared<logging::CapturingLogger>();
    const logging::ScopedLogger guard(logger, logging::LevelFilter::Debug);

    SubstepSchedule s(20, 7);
    EXPECT_EQ(s.substeps(), 20u);
    EXPECT_EQ(s.load_factor(20), 1.0);
    int refinements = 0;
    while (!s.refine(RefinementCause::NewtonLimit, 3)) ++refinements;
    EXPECT_EQ(refinements, 10);
    EXPECT_EQ(s.multiplier(), 1024u);
    const std::optional<Error> last = s.refine(RefinementCause::NewtonLimit, 1, "LABEL");
    ASSERT_TRUE(last);
    // The refusal names the step, the limit it met and that the substeps
    // are as fine as they get, and ends with the connector's label.
    EXPECT_EQ(last->code(), nonlinear::messages::kNewtonLimitAtFinest.code);
    for (const char* field : {"step 1/20480 ", "max_iterations = 7 ", "(1024 × 20: "})
        EXPECT_NE(last->message().find(field), std::string::npos) << field << " in " << last->message();
    EXPECT_TRUE(last->message().ends_with(".LABEL")) << last->message();
    for (std::uint64_t k = 1; k <= s.substeps(); k += 997) EXPECT_EQ(s.load_factor(k), double(k) / 20480.0);
    EXPECT_EQ(s.load_factor(s.substeps()), 1.0);

    const auto entries = logger->entries();
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0].message, "  step 3/20 failed ⇒ refining substeps to 40");
    EXPECT_EQ(entries[0].target, kSecondOrderLogTarget);
    EXPECT_EQ(entries[9].message, "  step 3/10240 failed ⇒ refining substeps to 20480");

    SubstepSchedule other(2);
    other.refine(RefinementCause::SingularTangent, 1);
    other.refine(RefinementCause::NoDescent, 1);
    other.refine(RefinementCause::ActiveSetPassLimit, 5);
    const auto more = logger->entries();
    EXPECT_EQ(more[10].message, "  tangent singular ⇒ substep multiplier -> 2");
    EXPECT_EQ(more[11].message, "  line-search failed at αmin → substep multiplier -> 4");
    EXPECT_EQ(more[12].message, "  step 5/8: active-set outer loop hit limit ⇒ refining substeps to 16");
}

// The steps on the grid: quick steps double the stride (to the rest of the
// load where the path does not matter, to a fifth of it where it does), slow
// ones halve it; a failed step is tried again with half the stride, and at
// stride 1 the grid is refined from the load reached.
TEST(StepControl, TheStrideFollowsTheNewtonDirectionsOfEachStep) {
    EXPECT_EQ(one_step_steps_total(true, 20), 1u);
    EXPECT_EQ(one_step_steps_total(false, 20), 20u);

    struct Event {
        char what;               // 'a' accepted after `directions`, 'f' failed
        std::uint64_t directions;
        std::uint64_t next;      // the grid index of the next step after it
        std::uint64_t substeps;  // the grid after it
    };
    struct Case {
        const char* name;
        bool path_matters;
        std::vector<Event> events;
    };
    const std::vector<Case> cases = {
        {"quick steps reach the end in five",
         false,
         {{'a', 3, 3, 20}, {'a', 2, 7, 20}, {'a', 4, 15, 20}, {'a', 1, 20, 20}}},
        {"where the path matters a step spans at most a fifth",
         true,
         {{'a', 3, 3, 20}, {'a', 2, 7, 20}, {'a', 4, 11, 20}, {'a', 4, 15, 20}}},
        {"a slow step halves the stride, a middling one keeps it",
         false,
         {{'a', 3, 3, 20}, {'a', 3, 7, 20}, {'a', 9, 9, 20}, {'a', 6, 11, 20}}},
        {"a failure halves the stride, then refines the grid from the load reached",
         false,
         {{'a', 2, 3, 20}, {'f', 0, 2, 20}, {'f', 0, 3, 40}, {'a', 2, 5, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubstepSchedule s(20, 20, c.path_matters);
        EXPECT_EQ(s.next_step(), 1u);
        for (const Event& e : c.events) {
            if (e.what == 'a') {
                s.accept(e.directions);
            } else {
                EXPECT_FALSE(s.shorten(RefinementCause::NewtonLimit));
            }
            EXPECT_EQ(s.next_step(), e.next);
            EXPECT_EQ(s.substeps(), e.substeps);
        }
    }

    // A stopped step takes the rest of the load in one.
    SubstepSchedule stopped(20);
    stopped.accept_and_take_the_rest();
    EXPECT_EQ(stopped.reached(), 1u);
    EXPECT_EQ(stopped.next_step(), 20u);
    stopped.accept(30);
    EXPECT_TRUE(stopped.done());
}

// The search for a structure's limit: each event, then the verdict and the
// load factor of the next attempt.
TEST(LimitSearch, AimsByTheEstimateAndEndsWhereTheLimitIsLocated) {
    struct Event {
        char what;         // 'e' equilibrium, 'f' failed with evidence, 'n' failed without, 'd' failed from
                           // its first-order state too
        double lambda;
        double critical;   // of an equilibrium; <= 0: none
        LimitSearch::Verdict verdict;
        double next;
    };
    struct Case {
        const char* name;
        double first_estimate;   // at rest; <= 0: none
        bool one_step_evidence;  // what the one step of the whole load met
        std::vector<Event> events;
    };
    using V = LimitSearch::Verdict;
    const std::vector<Case> cases = {
        {"halfway to the estimate, nine tenths once it is steady, just past it, then the limit",
         0.8,
         true,
         {{'e', 0.4, 0.8, V::Attempt, 0.76},
          {'e', 0.76, 0.8, V::Attempt, 0.796},
          {'e', 0.796, 0.8, V::Attempt, 0.808},
          {'f', 0.808, 0, V::Verify, 0.808},
          {'d', 0.808, 0, V::Limit, 0.808}}},
        {"an estimate that moves: halfway; one beyond the failed load: that load again",
         0.8,
         true,
         {{'e', 0.4, 0.9, V::Attempt, 0.65}, {'e', 0.65, 1.1, V::Attempt, 1.0}}},
        {"no limit below: the whole load again from an equilibrium, then halving the bracket",
         4.0,
         true,
         {{'e', 0.5, 4.0, V::Attempt, 1.0}, {'f', 1.0, 0, V::Attempt, 0.75}, {'e', 0.75, 4.0, V::Attempt, 0.875}}},
        {"the one step is tried again from an equilibrium close below before it counts",
         0.0,
         false,
         {{'e', 0.996, 0, V::Attempt, 1.0}, {'n', 1.0, 0, V::Limit, 1.0}}},
        {"failures without evidence close the bracket to half a percent",
         0.0,
         false,
         {{'e', 0.9, 0, V::Attempt, 1.0},
          {'n', 1.0, 0, V::Attempt, 0.95},
          {'n', 0.95, 0, V::Attempt, 0.925},
          {'n', 0.925, 0, V::Attempt, 0.9125},
          {'n', 0.9125, 0, V::Attempt, 0.90625},
          {'n', 0.90625, 0, V::Attempt, 0.903125},
          {'n', 0.903125, 0, V::Verify, 0.903125},
          {'d', 0.903125, 0, V::Limit, 0.903125}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LimitSearch search;
        search.failed(1.0, c.one_step_evidence, false);
        search.estimate(c.first_estimate > 0 ? std::optional<double>(c.first_estimate) : std::nullopt);
        double last = 0.0;
        for (const Event& e : c.events) {
            if (e.what == 'e') {
                search.equilibrium(e.lambda, e.critical > 0 ? std::optional<double>(e.critical) : std::nullopt,
                                   e.lambda - last);
                last = e.lambda;
            } else if (e.what == 'd') {
                search.direct_failed(e.lambda, false);
            } else {
                search.failed(e.lambda, e.what == 'f');
            }
            const LimitSearch::Next next = search.next();
            EXPECT_EQ(next.verdict, e.verdict) << e.lambda;
            EXPECT_NEAR(next.target, e.next, 1e-12) << e.lambda;
        }
    }

    // Attempts that run out: the limit where the failures told it, else the
    // search gives up.
    for (const bool evidence : {true, false}) {
        LimitSearch search(3);
        search.failed(1.0, false, false);
        search.equilibrium(0.2, std::nullopt, 0.2);
        search.failed(0.6, evidence);
        search.equilibrium(0.4, std::nullopt, 0.2);
        EXPECT_EQ(search.next().verdict, evidence ? V::Verify : V::GiveUp);
        if (!evidence) continue;
        search.direct_failed(0.6, false);
        EXPECT_EQ(search.next().verdict, V::Limit);
    }
    // A path gone soft evidences the limit: load per displacement down to a
    // tenth of its first value.
    LimitSearch soft;
    soft.failed(1.0, false, false);
    soft.equilibrium(0.5, std::nullopt, 0.5);
    soft.equilibrium(0.9, std::nullopt, 4.0);
    soft.failed(0.91, false);
    EXPECT_EQ(soft.next().verdict, V::Verify);
    soft.direct_failed(0.91, false);
    EXPECT_EQ(soft.next().verdict, V::Limit);

    // A failed load that holds from its first-order state is an equilibrium:
    // the failure is forgotten and the search goes on above it, to the
    // whole load's one step (its own solve already), which then bounds the
    // limit.
    LimitSearch near;
    near.failed(1.0, false, false);
    near.estimate(0.99);
    near.equilibrium(0.5, 0.99, 0.5);
    near.equilibrium(0.93, 0.99, 10.0);
    EXPECT_NEAR(near.next().target, 0.984, 1e-12);
    near.failed(0.984, false);
    EXPECT_NEAR(near.next().target, 0.957, 1e-12);
    near.equilibrium(0.957, 0.99, 20.0);
    near.equilibrium(0.9705, 0.99, 20.0);
    EXPECT_EQ(near.next().verdict, V::Verify);
    EXPECT_NEAR(near.next().target, 0.984, 1e-12);
    near.equilibrium(0.984, 0.99, 20.0);
    EXPECT_EQ(near.lowest_failure(), std::optional<double>(1.0));
    EXPECT_EQ(near.next().verdict, V::Attempt);
    EXPECT_EQ(near.next().target, 1.0);
    near.failed(1.0, false);
    EXPECT_EQ(near.next().verdict, V::Limit);
    EXPECT_EQ(near.last_equilibrium(), 0.984);
}

// The texts of the singular tangent, the failed line search and the
// active-set limit are the ones callers are promised, whole; the others are
// told by their code and the fields they name.
// The grid's failures past a structure's limit: each event (a step from
// the load reached to a target that failed, with or without the tangent
// saying why, or a step accepted), then whether the limit is located, and
// where.
TEST(GridLimitWatch, LocatesTheLimitWhereStepsKeepFailingShortOfOneLoad) {
    struct Event {
        char what;  // 'f' failed with evidence, 'n' failed without, 'r' a retry failed without, 'a' accepted
        double reached;
        double target;
        bool located;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        double last_equilibrium;  // where located
        double failed;
    };
    const std::vector<Case> cases = {
        {"three levels from one load: 5 %, 2.6 %, then 1.3 % of the failed load",
         {{'f', 0.90, 0.95, false}, {'f', 0.90, 0.925, false}, {'f', 0.90, 0.9125, true}},
         0.90,
         0.9125},
        {"steps accepted below the lowest failure keep the count",
         {{'f', 0.90, 0.95, false}, {'a', 0.0, 0.9375, false}, {'f', 0.9375, 0.95, true}},
         0.9375,
         0.95},
        {"a step past the lowest failure starts anew",
         {{'f', 0.90, 0.95, false}, {'a', 0.0, 0.95, false}, {'f', 0.95, 0.96, false}, {'f', 0.955, 0.96, true}},
         0.955,
         0.96},
        {"a step past the lower of two failures leaves the higher standing",
         {{'f', 0.75, 0.95, false}, {'f', 0.75, 0.85, false}, {'a', 0.0, 0.90, false}, {'f', 0.90, 0.9125, true}},
         0.90,
         0.9125},
        {"a retry that runs out of directions says nothing",
         {{'f', 0.90, 0.95, false}, {'r', 0.90, 0.925, false}, {'f', 0.90, 0.9125, true}},
         0.90,
         0.9125},
        {"a failure without evidence starts anew",
         {{'f', 0.90, 0.925, false},
          {'n', 0.90, 0.9125, false},
          {'f', 0.90, 0.90625, false},
          {'f', 0.90, 0.903125, true}},
         0.90,
         0.903125},
        {"one failure within the bracket is not yet a limit",
         {{'f', 0.99, 1.0, false}, {'f', 0.995, 1.0, true}},
         0.995,
         1.0},
        {"from rest the bracket never closes", {{'f', 0.0, 0.05, false}, {'f', 0.0, 0.025, false}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridLimitWatch watch;
        for (const Event& e : c.events) {
            if (e.what == 'a')
                watch.accepted(e.target);
            else
                watch.failed(e.reached, e.target, e.what == 'f', e.what == 'r');
            EXPECT_EQ(watch.located(), e.located) << e.target;
        }
        if (!watch.located()) continue;
        EXPECT_EQ(watch.last_equilibrium(), c.last_equilibrium);
        EXPECT_EQ(watch.lowest_failure(), c.failed);
    }
}

// Which steps are retries: those to a load at or past the lowest standing
// failure, and those from the equilibrium a standing failure started from.
TEST(GridLimitWatch, RetriesTheWayTheTangentGaveOut) {
    GridLimitWatch watch;
    EXPECT_FALSE(watch.retry(0.75, 0.95));
    watch.failed(0.75, 0.95, true, false);
    EXPECT_TRUE(watch.retry(0.75, 0.85));   // a shorter step of the same way
    EXPECT_TRUE(watch.retry(0.90, 0.95));   // to the failed load from a later equilibrium
    EXPECT_FALSE(watch.retry(0.80, 0.85));  // neither
    watch.failed(0.75, 0.85, true, false);
    watch.accepted(0.85);
    EXPECT_EQ(watch.lowest_failure(), 0.95);  // the failure at 0.85 is passed, the one at 0.95 stands
    EXPECT_FALSE(watch.retry(0.85, 0.90));    // from a new equilibrium, short of it: a whole pass
    watch.accepted(0.95);
    EXPECT_EQ(watch.lowest_failure(), std::nullopt);
    EXPECT_FALSE(watch.retry(0.95, 1.0));
    // A retry from 0.90 that failed: the steps that would close the bracket
    // are those within 2 % of their load.
    watch.failed(0.90, 0.95, true, true);
    EXPECT_TRUE(watch.failed_from(0.90));
    EXPECT_FALSE(watch.failed_from(0.95));
    EXPECT_FALSE(watch.closes_the_bracket(0.925));
    EXPECT_TRUE(watch.closes_the_bracket(0.9125));
}

TEST(StepControl, FinalMessagesOfEachCause) {
    struct Case {
        RefinementCause cause;
        std::uint64_t step, substeps;
        std::string_view code;
        std::string text;                 // whole, where it is promised
        std::vector<std::string> fields;  // otherwise
    };
    namespace m = nonlinear::messages;
    const std::vector<Case> cases{
        {RefinementCause::SingularTangent,
         1,
         2,
         m::kTangentSingularAtFinest.code,
         "Second-order: tangent singular even after LM damping + max substepping",
         {}},
        {RefinementCause::NoDescent,
         1,
         2,
         m::kNoDescentAtFinest.code,
         "Second-order: non-descent at αmin; flip-left failed; max substepping reached",
         {}},
        {RefinementCause::ActiveSetPassLimit,
         4,
         20480,
         m::kActiveSetAtFinest.code,
         "Second-order: step 4/20480 active-set outer loop did not converge; max substepping reached",
         {}},
        {RefinementCause::Stalled,
         3,
         5120,
         m::kStalledAtFinest.code,
         "",
         {"step 3/5120 ", "not halved in 25 Newton iterations", "(1024 × 5: "}},
    };
    for (const Case& c : cases) {
        const Error e = final_refinement_message(c.cause, c.step, c.substeps, "", 4294967295u);
        EXPECT_EQ(e.code(), c.code) << e.message();
        if (!c.text.empty()) {
            EXPECT_EQ(e.message(), c.text);
        }
        for (const std::string& field : c.fields)
            EXPECT_NE(e.message().find(field), std::string::npos) << field << " in " << e.message();
    }
}

// A pass stops once 25 directions went by without its residual falling
// below half of the lowest value before them, whatever max_iterations says:
// a slowly converging pass goes on, a stagnant or oscillating one does not,
// and a NaN is no progress.
TEST(StepControl, ResidualProgressStopsAStagnantPass) {
    struct Case {
        const char* what;
        std::function<double(int)> residual;  // of direction i
        int stalls_at;                        // -1: never within 200 directions
    };
    const std::vector<Case> cases = {
        {"tenfold per direction", [](int i) { return std::pow(10.0, -i); }, -1},
        {"halving every 20 directions", [](int i) { return std::pow(0.5, (i + 1) / 20 * 1.01); }, -1},
        {"flat", [](int) { return 0.3; }, 25},
        {"falling by a third only", [](int i) { return i < 10 ? std::pow(0.5, i) : std::pow(0.5, 9) * 2.0 / 3.0; }, 34},
        {"oscillating", [](int i) { return i % 2 == 0 ? 1.0 : 0.6; }, 25},
        {"NaN", [](int) { return std::numeric_limits<double>::quiet_NaN(); }, 25},
    };
    for (const Case& c : cases) {
        ResidualProgress progress;
        int stalled = -1;
        for (int i = 0; i < 200 && stalled < 0; ++i)
            if (progress.stalled(c.residual(i))) stalled = i;
        EXPECT_EQ(stalled, c.stalls_at) << c.what;
    }
}

TEST(StepControl, VerdictsAfterAnUpdate) {
    const double tol = 1e-6;
    struct Case {
        double du, r_new, r0;
        bool allowed;
        double worst;
        PassVerdict full;
    };
    const std::vector<Case> cases = {
        {1e-5, 5e-5, 1e-4, true, 0.0, PassVerdict::Converged},   // small increment, r_new < 100 tol
        {1e-3, 1e-9, 1e-4, true, 0.0, PassVerdict::Continue},    // large increment: the next start decides
        {1e-5, 5e-4, 1e-3, true, 0.0, PassVerdict::Stopped},     // stalled above 100 tol
        {1e-5, 5e-4, 1e-2, true, 0.0, PassVerdict::Continue},    // fell by ten: keep going
        {1e-5, 5e-5, 1e-4, false, 0.0, PassVerdict::Continue},   // convergence not allowed yet
        {1e-5, 5e-5, 1e-4, true, 2e-10, PassVerdict::Continue},  // a secant still moving
        {kNaN, 5e-5, 1e-4, true, 0.0, PassVerdict::Continue},
        {1e-5, kNaN, 1e-4, true, 0.0, PassVerdict::Continue},
    };
    for (const Case& c : cases)
        EXPECT_EQ(full_path_update_verdict(c.du, c.r_new, c.r0, tol, c.allowed, c.worst), c.full) << c.r_new;
    // At the full load a point in the band whose residual still halves goes
    // on to the tolerance; one that no longer does, or below it, converges.
    EXPECT_EQ(full_path_update_verdict(1e-5, 5e-5, 1e-4, tol, true, 0.0, true), PassVerdict::Continue);
    EXPECT_EQ(full_path_update_verdict(1e-5, 5e-5, 9e-5, tol, true, 0.0, true), PassVerdict::Converged);
    EXPECT_EQ(full_path_update_verdict(1e-5, 5e-7, 1e-4, tol, true, 0.0, true), PassVerdict::Converged);
    EXPECT_EQ(full_path_update_verdict(1e-5, 5e-4, 1e-3, tol, true, 0.0, true), PassVerdict::Stopped);

    EXPECT_TRUE(converged_at_start(5e-7, tol, true));
    EXPECT_FALSE(converged_at_start(5e-7, tol, false));
    EXPECT_FALSE(converged_at_start(kNaN, tol, true));

    EXPECT_DOUBLE_EQ(relative_increment({3.0, 4.0}, {0.0, 0.0}), 5.0);
    EXPECT_DOUBLE_EQ(relative_increment({6.0, 8.0}, {3.0, 4.0}), 1.0);
}

// ---- tangent factorisation -------------------------------------------

kernels::CscMatrix sparse_of(const std::vector<std::vector<double>>& dense) {
    kernels::SparseAssembler a(dense.size());
    for (std::size_t i = 0; i < dense.size(); ++i)
        for (std::size_t j = 0; j < dense.size(); ++j)
            if (dense[i][j] != 0.0) a.push(i, j, dense[i][j]);
    return kernels::build_csc(a);
}

// Gaussian elimination of a small dense system.
std::vector<double> gauss(std::vector<std::vector<double>> a, std::vector<double> b) {
    const std::size_t n = b.size();
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        std::swap(a[c], a[p]);
        std::swap(b[c], b[p]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (std::size_t j = c; j < n; ++j) a[r][j] -= f * a[c][j];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    for (std::size_t i = n; i-- > 0;) {
        double s = b[i];
        for (std::size_t j = i + 1; j < n; ++j) s -= a[i][j] * x[j];
        x[i] = s / a[i][i];
    }
    return x;
}

TEST(TangentFactorisation, FreshSolveHoldsTheSupportsByPenalty) {
    PerformanceCounters counters;
    TangentFactorisation tf(nullptr, counters);
    tf.start_run();
    tf.start_pass();
    const std::vector<std::vector<double>> ke = {{4, -2, 0}, {-2, 4, -2}, {0, -2, 2}};
    const std::vector<std::vector<double>> kg = {{-0.5, 0.5, 0}, {0.5, -1, 0.5}, {0, 0.5, -0.5}};
    const std::vector<std::size_t> held = {0};
    const auto du = tf.solve_fresh(sparse_of(ke), sparse_of(kg), held, {7.0, 1.0, 2.0}, 1.0);
    ASSERT_TRUE(du);
    // The independent answer: DOF 0 held at zero, rows 1 and 2 of K_e + K_g.
    const std::vector<double> x = gauss({{3, -1.5}, {-1.5, 1.5}}, {1.0, 2.0});
    EXPECT_NEAR((*du)[0], 0.0, 1e-9);
    EXPECT_NEAR((*du)[1], x[0], 1e-9);
    EXPECT_NEAR((*du)[2], x[1], 1e-9);
    // s = max |K_ii| of K_e + K_g = 3.5; the penalty 1e10 x 3.5 sits on DOF 0.
    EXPECT_EQ(tf.scale(), 3.5);
    EXPECT_DOUBLE_EQ(tf.penalty(), 3.5e10);
    EXPECT_TRUE(tf.factor_valid());
    EXPECT_EQ(counters.fresh_solves, 1u);

    // Every diagonal at most 1: the penalty is 1e10 itself.
    TangentFactorisation small(nullptr, counters);
    small.start_pass();
    const std::vector<std::vector<double>> tiny = {{0.5, 0}, {0, 0.25}};
    ASSERT_TRUE(small.solve_fresh(sparse_of(tiny), sparse_of({{0, 0}, {0, 0}}), std::vector<std::size_t>{1},
                                  {1.0, 1.0}, 1.0));
    EXPECT_EQ(small.scale(), 1.0);
    EXPECT_DOUBLE_EQ(small.penalty(), 1e10);
}

namespace {

// A run of Newton solves on the tangent [4 -1 0; -1 3 -1; 0 -1 2.5] with
// DOF 0 held (its values as given kept to compare with), ready for its
// first pass.
struct HeldDofTangent {
    PerformanceCounters counters;
    TangentFactorisation tf{nullptr, counters};
    kernels::CscMatrix k_t = sparse_of({{4, -1, 0}, {-1, 3, -1}, {0, -1, 2.5}});
    const std::vector<double> before = k_t.values;
    const std::vector<std::size_t> held = {0};
    HeldDofTangent() {
        tf.start_run();
        tf.start_pass();
    }
};

}  // namespace

// The caller's tangent lends its storage: the penalty goes onto its held
// diagonal entry for the factorisation and the entry gets its value back,
// bit for bit. The damped direction solves (K_t + mu s I) d = r with the
// tangent as the caller holds it, lent the same way: the fresh one, then
// the one a stale iteration formed in its place. Truth: the 2 x 2 systems
// solved by hand.
TEST(TangentFactorisation, TangentLendsItsStorageAndDampedDirectionsBorrowItToo) {
    HeldDofTangent solve;
    TangentFactorisation& tf = solve.tf;
    kernels::CscMatrix& k_t = solve.k_t;
    const std::vector<double>& before = solve.before;
    const std::vector<std::size_t>& held = solve.held;
    EXPECT_FALSE(tf.has_fresh_tangent());
    EXPECT_FALSE(tf.solve_damped(k_t, held, 1e-4, std::vector<double>{0.0, 1.0, 3.0}));
    const auto du = tf.solve_fresh(k_t, held, {5.0, 1.0, 3.0}, 1.0);
    ASSERT_TRUE(du);
    EXPECT_EQ(k_t.values, before);  // every bit back
    // DOF 0 held: [3 -1; -1 2.5] x = (1, 3) gives x = (5.5, 10) / 6.5.
    EXPECT_NEAR((*du)[0], 0.0, 1e-9);
    EXPECT_NEAR((*du)[1], 5.5 / 6.5, 1e-9);
    EXPECT_NEAR((*du)[2], 10.0 / 6.5, 1e-9);
    ASSERT_TRUE(tf.has_fresh_tangent());
    EXPECT_EQ(tf.scale(), 4.0);
    // mu s = 0.25 on every diagonal entry; DOF 0 stays held by its penalty.
    const auto damped = tf.solve_damped(k_t, held, 1.0 / 16.0, std::vector<double>{0.0, 1.0, 3.0});
    ASSERT_TRUE(damped);
    EXPECT_EQ(k_t.values, before);
    // [3.25 -1; -1 2.75] x = (1, 3): det 7.9375, x = (5.75, 10.75) / 7.9375.
    EXPECT_NEAR((*damped)[0], 0.0, 1e-9);
    EXPECT_NEAR((*damped)[1], 5.75 / 7.9375, 1e-9);
    EXPECT_NEAR((*damped)[2], 10.75 / 7.9375, 1e-9);
    EXPECT_FALSE(tf.factor_valid());  // the next iteration is fresh
    // A tangent formed at a later point in the same storage: the damped
    // direction is that tangent's, with the scale of the fresh solve.
    // [2 -1; -1 2] + 0.25 I: [2.25 -1; -1 2.25] x = (1, 3), det 4.0625,
    // x = (5.25, 7.75) / 4.0625.
    k_t = sparse_of({{4, -1, 0}, {-1, 2, -1}, {0, -1, 2}});
    const auto later = tf.solve_damped(k_t, held, 1.0 / 16.0, std::vector<double>{0.0, 1.0, 3.0});
    ASSERT_TRUE(later);
    EXPECT_NEAR((*later)[0], 0.0, 1e-9);
    EXPECT_NEAR((*later)[1], 5.25 / 4.0625, 1e-9);
    EXPECT_NEAR((*later)[2], 7.75 / 4.0625, 1e-9);
    // A new pass has no fresh tangent until it factorises one.
    tf.start_pass();
    EXPECT_FALSE(tf.has_fresh_tangent());
    EXPECT_FALSE(tf.solve_damped(k_t, held, 1e-4, std::vector<double>{0.0, 1.0, 3.0}));
}

// The solve lends its solver to the stability test (and the corotational
// correction): the test's factor replaces the Newton one in its storage, so
// the solve's next direction is fresh, and the verdicts are those of the
// matrices. Truth: [4 -1; -1 3] is definite, [1 2; 2 1] has eigenvalue -1.
TEST(TangentFactorisation, ALentSolverTellsDefinitenessAndTheNextSolveIsFresh) {
    PerformanceCounters counters;
    TangentFactorisation tf(nullptr, counters);
    tf.start_run();
    tf.start_pass();
    kernels::CscMatrix k_t = sparse_of({{4, -1}, {-1, 3}});
    ASSERT_TRUE(tf.solve_fresh(k_t, {}, {3.0, 2.0}, 1.0));
    ASSERT_TRUE(tf.factor_valid());
    PatternSolver& solver = tf.lend_solver();
    EXPECT_FALSE(tf.factor_valid());
    EXPECT_FALSE(tf.can_reuse(0.1));
    EXPECT_FALSE(tf.has_fresh_tangent());
    kernels::CscMatrix definite = k_t;
    EXPECT_TRUE(positive_definite_in_place(definite, {}, solver));
    kernels::CscMatrix indefinite = sparse_of({{1, 2}, {2, 1}});
    EXPECT_FALSE(positive_definite_in_place(indefinite, {}, solver));
    // Held by the penalty, the indefinite pair leaves the definite 1 x 1.
    indefinite = sparse_of({{1, 2}, {2, 1}});
    EXPECT_TRUE(positive_definite_in_place(indefinite, std::vector<std::size_t>{1}, solver));
    // The solve goes on with a fresh factor: [4 -1; -1 3] x = (3, 2) gives
    // x = (11, 11) / 11 = (1, 1).
    tf.start_pass();
    const auto du = tf.solve_fresh(k_t, {}, {3.0, 2.0}, 1.0);
    ASSERT_TRUE(du);
    EXPECT_NEAR((*du)[0], 1.0, 1e-12);
    EXPECT_NEAR((*du)[1], 1.0, 1e-12);
}

// The limit search sets the tangent's factor aside while it measures a
// state and makes it again from the matrix kept beside it: the factor made
// again solves bit for bit as the first one did, and it is the penalised
// tangent's. Truth: DOF 0 held, [3 -1; -1 2.5] x = (1, 3) gives
// x = (5.5, 10) / 6.5.
TEST(TangentFactorisation, AFactorSetAsideIsMadeAgainBitForBit) {
    HeldDofTangent solve;
    TangentFactorisation& tf = solve.tf;
    kernels::CscMatrix& k_t = solve.k_t;
    const std::vector<std::size_t>& held = solve.held;
    const std::vector<double> rhs = {0.0, 1.0, 3.0};
    // No matrix kept: nothing to set aside, the factor stays.
    ASSERT_TRUE(tf.solve_fresh(k_t, held, rhs, 1.0));
    EXPECT_FALSE(tf.set_aside_factor());
    EXPECT_TRUE(tf.factor_valid());
    EXPECT_THROW(tf.restore_factor(), InternalError);

    tf.keep_factorised_matrix(true);
    tf.start_pass();
    ASSERT_TRUE(tf.solve_fresh(k_t, held, rhs, 1.0));
    EXPECT_EQ(k_t.values, solve.before);  // the caller's tangent back, every bit
    const DofVector first = tf.apply_factor(rhs);
    ASSERT_TRUE(tf.set_aside_factor());
    EXPECT_FALSE(tf.factor_valid());
    EXPECT_FALSE(tf.can_reuse(0.1));
    tf.restore_factor();
    ASSERT_TRUE(tf.factor_valid());
    const DofVector again = tf.apply_factor(rhs);
    EXPECT_EQ(again, first);
    EXPECT_NEAR(again[0], 0.0, 1e-9);
    EXPECT_NEAR(again[1], 5.5 / 6.5, 1e-9);  // within the penalty's share
    EXPECT_NEAR(again[2], 10.0 / 6.5, 1e-9);
    EXPECT_EQ(tf.solve_stale(rhs, held, 0.5), first);

    // An indefinite tangent's LU factor is no factor to keep; turning the
    // keeping off drops the matrix of a valid one.
    tf.start_pass();
    ASSERT_TRUE(tf.solve_fresh(sparse_of({{1, 2}, {2, 1}}), sparse_of({{0, 0}, {0, 0}}), {}, {3.0, 0.0}, 1.0));
    EXPECT_FALSE(tf.set_aside_factor());
    tf.start_pass();
    ASSERT_TRUE(tf.solve_fresh(k_t, held, rhs, 1.0));
    tf.keep_factorised_matrix(false);
    EXPECT_FALSE(tf.set_aside_factor());
    EXPECT_TRUE(tf.factor_valid());
}

TEST(TangentFactorisation, StaleReuseWhileTheResidualFalls) {
    PerformanceCounters counters;
    TangentFactorisation tf(nullptr, counters);
    tf.start_run();
    tf.start_pass();
    const auto k = sparse_of({{2, 0}, {0, 4}});
    const auto zero = sparse_of({{0, 0}, {0, 0}});
    EXPECT_FALSE(tf.can_reuse(0.5));  // nothing factorised yet
    ASSERT_TRUE(tf.solve_fresh(k, zero, {}, {2.0, 4.0}, 1.0));
    EXPECT_TRUE(tf.can_reuse(0.9985));  // fell by more than 0.1 %
    EXPECT_FALSE(tf.can_reuse(0.9995));
    EXPECT_TRUE(tf.can_reuse(kNaN));

    double rho = 1.0;
    for (int i = 1; i <= 4; ++i) {
        rho *= 0.5;
        ASSERT_TRUE(tf.can_reuse(rho)) << i;
        const DofVector du = tf.solve_stale({2.0, 4.0}, {}, rho);
        EXPECT_NEAR(du[0], 1.0, 1e-15);
        EXPECT_NEAR(du[1], 1.0, 1e-15);
    }
    EXPECT_FALSE(tf.can_reuse(rho * 0.5));  // four in a row at most
    EXPECT_EQ(counters.stale_solves, 4u);

    // The next substep's pass starts with the factor it was left, whatever
    // its residual; carried over, it serves on only on a tenfold fall. A new
    // run starts without one.
    tf.start_pass();
    EXPECT_TRUE(tf.can_reuse(10.0));
    tf.solve_stale({2.0, 4.0}, {}, 10.0);
    EXPECT_TRUE(tf.can_reuse(1.0));
    EXPECT_FALSE(tf.can_reuse(1.01));
    tf.start_run();
    EXPECT_FALSE(tf.can_reuse(0.1));

    tf.start_pass();
    ASSERT_TRUE(tf.solve_fresh(k, zero, {}, {2.0, 4.0}, 1.0));
    tf.invalidate_factor();
    EXPECT_FALSE(tf.can_reuse(0.1));
    ASSERT_TRUE(tf.solve_fresh(k, zero, {}, {2.0, 4.0}, 1.0));
    kernels::CscMatrix k_t = k;
    ASSERT_TRUE(tf.solve_damped(k_t, {}, 1e-4, std::vector<double>{2.0, 4.0}));
    EXPECT_FALSE(tf.can_reuse(0.1));  // a damped factor is never reused
    tf.start_pass();
    EXPECT_FALSE(tf.can_reuse(0.1));
}

TEST(TangentFactorisation, IndefiniteTangentTakesLuAndIsNotReused) {
    PerformanceCounters counters;
    TangentFactorisation tf(nullptr, counters);
    tf.start_pass();
    const std::vector<std::vector<double>> k = {{1, 2}, {2, 1}};  // eigenvalues 3 and -1
    const auto du = tf.solve_fresh(sparse_of(k), sparse_of({{0, 0}, {0, 0}}), {}, {3.0, 0.0}, 1.0);
    ASSERT_TRUE(du);
    const std::vector<double> x = gauss(k, {3.0, 0.0});
    EXPECT_NEAR((*du)[0], x[0], 1e-12);
    EXPECT_NEAR((*du)[1], x[1], 1e-12);
    EXPECT_FALSE(tf.factor_valid());
    EXPECT_FALSE(tf.can_reuse(0.1));
}

TEST(TangentFactorisation, MechanismIsHeldByTheRegularisation) {
    PerformanceCounters counters;
    TangentFactorisation tf(nullptr, counters);
    tf.start_pass();
    // A free rigid-body mode that the load leaves alone: [1 -1; -1 1]. Its
    // Cholesky meets a pivot of rounding; with 1e-14 of each diagonal entry
    // it is a definite factor, which solves K du = (1, -1) and serves on.
    tf.keep_factorised_matrix(true);
    const auto k = sparse_of({{1, -1}, {-1, 1}});
    const auto zero = sparse_of({{0, 0}, {0, 0}});
    for (int solve = 0; solve < 2; ++solve) {
        const auto du = tf.solve_fresh(k, zero, {}, {1.0, -1.0}, 1.0);
        ASSERT_TRUE(du);
        EXPECT_NEAR((*du)[0] - (*du)[1], 1.0, 1e-9);
        EXPECT_TRUE(tf.factor_valid());
        EXPECT_TRUE(tf.positive_definite_throughout());
    }
    // Set aside, the factor is made again from the regularised matrix it is
    // of, not from the singular tangent.
    const DofVector first = tf.apply_factor(std::vector<double>{1.0, -1.0});
    ASSERT_TRUE(tf.set_aside_factor());
    tf.restore_factor();
    ASSERT_TRUE(tf.factor_valid());
    EXPECT_EQ(tf.apply_factor(std::vector<double>{1.0, -1.0}), first);
    // A tangent indefinite beyond the regularisation is no mechanism: LU.
    const std::vector<std::vector<double>> indefinite = {{1, 2}, {2, 1}};
    const auto du = tf.solve_fresh(sparse_of(indefinite), zero, {}, {3.0, 0.0}, 1.0);
    ASSERT_TRUE(du);
    EXPECT_NEAR((*du)[0], gauss(indefinite, {3.0, 0.0})[0], 1e-12);
    EXPECT_FALSE(tf.factor_valid());
    EXPECT_FALSE(tf.positive_definite_throughout());
}

TEST(TangentFactorisation, SingularTangentIsDampedByItsDiagonalScale) {
    PerformanceCounters counters;
    TangentFactorisation tf(nullptr, counters);
    tf.start_pass();
    // Singular and indefinite: diag(2, -2, 0) (s = 2). Neither it nor its
    // regularisation has a factor; the first damping 1e-6 solves
    // (K + 2e-6 I) du = (1, 1, 1e-6): du = (1 / (2 + 2e-6), 1 / (-2 + 2e-6), 0.5).
    const auto du = tf.solve_fresh(sparse_of({{2, 0, 0}, {0, -2, 0}, {0, 0, 0}}),
                                   sparse_of({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), {}, {1.0, 1.0, 1e-6}, 1.0);
    ASSERT_TRUE(du);
    EXPECT_NEAR((*du)[0], 1.0 / (2.0 + 2e-6), 1e-9);
    EXPECT_NEAR((*du)[1], 1.0 / (-2.0 + 2e-6), 1e-9);
    EXPECT_NEAR((*du)[2], 0.5, 1e-9);
    EXPECT_FALSE(tf.factor_valid());
    EXPECT_EQ(counters.fresh_solves, 1u);

    // A NaN tangent solves under no damping.
    TangentFactorisation broken(nullptr, counters);
    broken.start_pass();
    EXPECT_FALSE(
        broken.solve_fresh(sparse_of({{kNaN, 0}, {0, 1}}), sparse_of({{0, 0}, {0, 0}}), {}, {1.0, 1.0}, 1.0));
    EXPECT_FALSE(broken.solve_reduced(sparse_of({{kNaN, 0}, {0, 1}}), std::vector<double>{1.0, 1.0}));

    // The reduced path damps by its own scale: [4 -4; -4 4], s = 4, the
    // first try adds 4e-6.
    const auto dr = tf.solve_reduced(sparse_of({{4, -4}, {-4, 4}}), std::vector<double>{1.0, -1.0});
    ASSERT_TRUE(dr);
    EXPECT_NEAR((*dr)[0], 1.0 / (8.0 + 4e-6), 1e-9);
}

TEST(TangentFactorisation, TangentFormedOnAnyPatternAndStoredAnalysisReused) {
    PerformanceCounters counters;
    const auto ke = sparse_of({{4, 1, 0}, {1, 4, 1}, {0, 1, 4}});
    kernels::SparseSolver reference;
    reference.analyse(ke);
    TangentFactorisation tf(reference.analysis(), counters);
    tf.start_run();
    tf.start_pass();
    const auto zero = sparse_of({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    ASSERT_TRUE(tf.solve_fresh(ke, zero, {}, {1.0, 2.0, 3.0}, 1.0));
    EXPECT_EQ(tf.analysis(), reference.analysis());  // the model's analysis fits: none made

    // K_g with an entry outside K_e's pattern: the general sum, solved right.
    const std::vector<std::vector<double>> kg = {{0, 0, 0.5}, {0, 0, 0}, {0.5, 0, 0}};
    const auto du = tf.solve_fresh(ke, sparse_of(kg), {}, {1.0, 2.0, 3.0}, 0.5);
    ASSERT_TRUE(du);
    const std::vector<double> x = gauss({{4, 1, 0.5}, {1, 4, 1}, {0.5, 1, 4}}, {1.0, 2.0, 3.0});
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*du)[i], x[i], 1e-12);
    EXPECT_NE(tf.analysis(), reference.analysis());

    // The same tangent again gives the same increment.
    const auto again = tf.solve_fresh(ke, sparse_of(kg), {}, {1.0, 2.0, 3.0}, 0.25);
    ASSERT_TRUE(again);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*again)[i], x[i], 1e-12);
}

TEST(PatternSolver, StartAnalysisServesItsPatternAgainAndOthersAreSharedByGroups) {
    const auto a = sparse_of({{4, 1, 0}, {1, 4, 1}, {0, 1, 4}});
    const auto b = sparse_of({{4, 1, 1}, {1, 4, 1}, {1, 1, 4}});
    kernels::SparseSolver reference;
    reference.analyse(a);
    const std::vector<double> f = {1.0, 2.0, 3.0};

    PatternSolver solver(reference.analysis());
    ASSERT_TRUE(solver.constrained(a, f));
    EXPECT_EQ(solver.analysis(), reference.analysis());
    const auto x = solver.constrained(b, f);
    ASSERT_TRUE(x);
    const std::vector<double> expected = gauss({{4, 1, 1}, {1, 4, 1}, {1, 1, 4}}, f);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*x)[i], expected[i], 1e-12);
    const kernels::SymbolicCholeskyPtr of_b = solver.analysis();
    EXPECT_NE(of_b, reference.analysis());
    // Back on the first pattern: the start analysis again, not a new one.
    ASSERT_TRUE(solver.constrained(a, f));
    EXPECT_EQ(solver.analysis(), reference.analysis());

    // While one solver holds the analysis of a pattern, another with the same
    // groups (equal, not the same object) takes it; other groups, or none,
    // order the pattern on their own. Groups of another size than K are none.
    const auto groups = [](std::vector<std::uint32_t> g) {
        return std::make_shared<const kernels::DofGroups>(std::move(g));
    };
    struct Case {
        const char* name;
        std::shared_ptr<const kernels::DofGroups> first;
        std::shared_ptr<const kernels::DofGroups> second;
        bool shared;
    };
    const std::vector<Case> cases = {
        {"no groups", nullptr, nullptr, true},
        {"equal groups", groups({0, 0, 1}), groups({0, 0, 1}), true},
        {"other groups", groups({0, 0, 1}), groups({0, 1, 1}), false},
        {"groups against none", groups({0, 0, 1}), nullptr, false},
        {"groups of another size", groups({0, 0}), nullptr, true},
    };
    for (const Case& c : cases) {
        PatternSolver first;
        first.set_dof_groups(c.first);
        ASSERT_TRUE(first.constrained(b, f)) << c.name;
        PatternSolver second;
        second.set_dof_groups(c.second);
        ASSERT_TRUE(second.constrained(b, f)) << c.name;
        EXPECT_EQ(first.analysis() == second.analysis(), c.shared) << c.name;
    }
}

// The penalised factorisations in K's own storage, with and without the LU
// where the Cholesky fails: what the solver holds after, the solution, and
// K's values as they came. Truth: [4 -1; -1 3] (1, 1) = (3, 2); [1 2; 2 1]
// (eigenvalue -1) (1, 1) = (3, 3); with DOF 1 held, its 1 x 1 block 1 x0 = 3
// (the penalty, 1e10 here, leaves x0 12 / 1e10 above that).
TEST(PatternSolver, PenalisedInPlaceFactorsHoldTheCholeskyOrTheFallbackAsAsked) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> k;
        std::vector<std::size_t> held;
        std::vector<double> f;
        bool definite_only;
        kernels::FactorKind kind;
        std::vector<double> x;  // empty: no solution
    };
    const std::vector<std::vector<double>> definite = {{4, -1}, {-1, 3}};
    const std::vector<std::vector<double>> indefinite = {{1, 2}, {2, 1}};
    const std::vector<Case> cases = {
        {"definite", definite, {}, {3, 2}, false, kernels::FactorKind::Cholesky, {1, 1}},
        {"definite, Cholesky only", definite, {}, {3, 2}, true, kernels::FactorKind::Cholesky, {1, 1}},
        {"indefinite", indefinite, {}, {3, 3}, false, kernels::FactorKind::Lu, {1, 1}},
        {"indefinite, Cholesky only", indefinite, {}, {3, 3}, true, kernels::FactorKind::None, {}},
        {"indefinite pair held definite", indefinite, {1}, {3, 3}, true, kernels::FactorKind::Cholesky, {3, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<double>& rhs = c.f;
        PatternSolver solver;
        kernels::CscMatrix k = sparse_of(c.k);
        const std::vector<double> values = k.values;
        const std::optional<DofVector> x = solver.penalty_constrained_in_place(k, rhs, c.held, c.definite_only);
        EXPECT_EQ(solver.factor_kind(), c.kind) << c.name;
        EXPECT_EQ(k.values, values) << c.name;
        ASSERT_EQ(x.has_value(), !c.x.empty()) << c.name;
        for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR((*x)[i], c.x[i], 1e-8) << c.name;
        // The factor alone: the same kind, and its solve the same solution.
        PatternSolver alone;
        EXPECT_EQ(alone.penalty_factorise_in_place(k, c.held, c.definite_only), c.kind) << c.name;
        EXPECT_EQ(k.values, values) << c.name;
        if (c.x.empty()) continue;
        kernels::DenseMatrix b(2, 1);
        b.data = rhs;
        for (const std::size_t d : c.held) b.data[d] = 0.0;
        const std::optional<kernels::DenseMatrix> y = alone.solve(b);
        ASSERT_TRUE(y) << c.name;
        for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(y->data[i], c.x[i], 1e-8) << c.name;
    }
}

// ---- diagnostics -------------------------------------------------------

TEST(Diagnostics, ConvergedFlagAndMethod) {
    SolveSummary s;
    s.iterations = 42;
    s.solve_time_ms = 1.5;
    s.residual_norm = 3e-7;
    document::SolverDiagnostics d = solver_diagnostics(s);
    EXPECT_EQ(d.iterations, 42u);
    EXPECT_EQ(d.solve_time_ms, 1.5);
    EXPECT_TRUE(d.converged);
    EXPECT_EQ(d.residual_norm, 3e-7);
    EXPECT_EQ(d.analysis_method, "P_DELTA");
    EXPECT_FALSE(d.unilateral_engagement_flips);
    EXPECT_TRUE(second_order_warnings(s).empty());

    struct Case {
        bool stopped, frozen_unconverged;
        CorotationalOutcome corotational;
        bool converged;
        const char* method;
    };
    const std::vector<Case> cases = {
        {true, false, CorotationalOutcome::NotRun, false, "P_DELTA"},
        {false, true, CorotationalOutcome::NotRun, false, "P_DELTA"},
        {true, true, CorotationalOutcome::Converged, true, "COROTATIONAL"},
        {false, false, CorotationalOutcome::Failed, false, "P_DELTA"},
        // The last equilibrium of the corotational path below its limit:
        // its field, no answer.
        {false, false, CorotationalOutcome::Limit, false, "COROTATIONAL"},
        // The P-Delta field of the last equilibrium below the critical load.
        {false, false, CorotationalOutcome::PastCritical, true, "P_DELTA"},
    };
    for (const Case& c : cases) {
        SolveSummary t;
        if (c.stopped) t.stopped_step = StoppedStep{0.5, 10, 0.004};
        t.frozen_unconverged = c.frozen_unconverged;
        t.active_set_frozen = c.frozen_unconverged;
        t.corotational = c.corotational;
        const document::SolverDiagnostics e = solver_diagnostics(t);
        EXPECT_EQ(e.converged, c.converged);
        EXPECT_EQ(e.analysis_method, c.method);
    }
}

TEST(Diagnostics, ASetNotConvergedSaysWhyInItsError) {
    // Each reason `converged` is false for, first one first, with what the
    // error quotes of it.
    struct Case {
        const char* what;
        CorotationalOutcome corotational;
        bool slack, frozen, stopped;
        std::vector<const char*> said;
    };
    const std::vector<Case> cases = {
        {"correction failed at a P-Delta equilibrium", CorotationalOutcome::Failed, false, false, false,
         {"Second-order analysis: the corotational solve did not converge (in the last of its 2 attempts, load "
          "step 3/20 reached its limit of 20 Newton iterations), and its last equilibrium was at λ = 0.1000. The "
          "displacements are the P-Δ equilibrium of the load steps, whose nodes turn by up to 0.850 rad"}},
        {"correction failed where the load steps stopped too", CorotationalOutcome::Failed, true, true, true,
         {"The displacements are those where the P-Δ load steps stopped short of equilibrium as well (relative "
          "residual 4.00e-3 against a tolerance of 1.0e-6, load step 10, λ = 0.5000)"}},
        {"members slack at the solution", CorotationalOutcome::NotRun, true, true, true,
         {"the displacements are the linear solution of the load without them (`unilateral_slack_resolve`)"}},
        {"a frozen cycle short of the criterion", CorotationalOutcome::NotRun, false, true, true,
         {"had not met the convergence criterion (`active_set_frozen`)"}},
        {"load steps stopped", CorotationalOutcome::NotRun, false, false, true,
         {"the load steps stopped short of equilibrium (relative residual 4.00e-3 against a tolerance of 1.0e-6, "
          "load step 10, λ = 0.5000)"}},
    };
    for (const Case& c : cases) {
        SolveSummary s;
        s.tolerance = 1e-6;
        s.corotational = c.corotational;
        s.corotational_stop = CorotationalStop{CorotationalStop::Cause::IterationLimit, 3, 20, 20, 2};
        s.corotational_reached = 0.1;
        s.largest_turn = 0.85;
        s.slack_resolve_unconverged = c.slack;
        s.frozen_unconverged = c.frozen;
        if (c.stopped) s.stopped_step = StoppedStep{0.5, 10, 4e-3};
        const document::SolverMessage m = not_converged_message(s);
        EXPECT_EQ(m.code, "second_order_not_converged") << c.what;
        EXPECT_EQ(m.message.rfind("Second-order analysis: ", 0), 0u) << c.what;
        for (const char* text : c.said) EXPECT_NE(m.message.find(text), std::string::npos) << c.what << ": " << m.message;
    }
}

TEST(Diagnostics, ACorotationalStateThatStoppedAboveTheToleranceIsNotConverged) {
    // The correction's increments became negligible under the whole load
    // while the residual stood above the tolerance: its field is reported,
    // not as converged, with the floor's warning and wording.
    struct Case {
        double rounding;
        const char* error;
        const char* warning;
    };
    for (const Case c : {Case{kNaN,
                              "the corotational solve stopped short of equilibrium (relative residual 1.30e-3 "
                              "against a tolerance of 1.0e-6, λ = 1.0000): the displacements are reported as they "
                              "stand",
                              "The second-order solve stopped with a relative residual of 1.30e-3 against a "
                              "tolerance of 1.0e-6 (λ = 1.0000): the displacement had stopped changing while"},
                         Case{1e-4,
                              "the corotational solve stopped at the rounding floor of the internal forces (relative "
                              "residual 1.30e-3 against a tolerance of 1.0e-6, λ = 1.0000)",
                              "The second-order solve stopped at a relative residual of 1.30e-3 against a tolerance "
                              "of 1.0e-6 (λ = 1.0000): the displacement had stopped changing and no search"}}) {
        SolveSummary s;
        s.tolerance = 1e-6;
        s.corotational = CorotationalOutcome::Converged;
        s.corotational_floor = StoppedStep{1.0, 0, 1.3e-3, c.rounding};
        const document::SolverDiagnostics d = solver_diagnostics(s);
        EXPECT_FALSE(d.converged);
        EXPECT_EQ(d.analysis_method, "COROTATIONAL");
        const document::SolverMessage error = not_converged_message(s);
        EXPECT_EQ(error.code, "second_order_not_converged");
        EXPECT_NE(error.message.find(c.error), std::string::npos) << error.message;
        const std::vector<document::SolverMessage> warnings = second_order_warnings(s);
        const auto floor = std::find_if(warnings.begin(), warnings.end(), [](const document::SolverMessage& m) {
            return m.code == "second_order_residual_floor";
        });
        ASSERT_NE(floor, warnings.end());
        EXPECT_EQ(floor->message.rfind(c.warning, 0), 0u) << floor->message;
        // Without the floor the same correction converged, and says nothing of one.
        s.corotational_floor.reset();
        EXPECT_TRUE(solver_diagnostics(s).converged);
        for (const document::SolverMessage& m : second_order_warnings(s))
            EXPECT_NE(m.code, "second_order_residual_floor");
    }
}

TEST(CorotationalCorrection, RunsWhenAskedOrForModelsWithoutHingesAndNeverWithCables) {
    enum class Extra { None, MemberHinge, ScissorHinge, Cable };
    using document::NonlinearMethod;
    struct Case {
        const char* what;
        Extra extra;
        std::optional<NonlinearMethod> method;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"plain frame, no method", Extra::None, std::nullopt, true},
        {"plain frame, corotational", Extra::None, NonlinearMethod::Corotational, true},
        {"plain frame, P-Delta", Extra::None, NonlinearMethod::PDelta, false},
        {"member hinge, no method", Extra::MemberHinge, std::nullopt, false},
        {"member hinge, corotational", Extra::MemberHinge, NonlinearMethod::Corotational, true},
        {"scissor hinge (connector DOFs), no method", Extra::ScissorHinge, std::nullopt, false},
        {"scissor hinge, corotational", Extra::ScissorHinge, NonlinearMethod::Corotational, true},
        {"cable, no method", Extra::Cable, std::nullopt, false},
        {"cable, corotational", Extra::Cable, NonlinearMethod::Corotational, false},
    };
    for (const Case& c : cases) {
        ModelBuilder b;
        b.material(1, 2.1e11, 8.1e10);
        b.section(1, 5e-3, 8e-5, 8e-5, 1e-5);
        b.support(1, "FFFFFF");
        const test_support::Shape beam = b.cantilever(4.0, 1, 1, 2);
        b.z.analysis.options.nonlinear_method = c.method;
        if (c.extra == Extra::MemberHinge) {
            b.hinge(1).rotational_release_mz = 1e6;
            b.z.model.members[1].start_hinge = 1;
        }
        if (c.extra == Extra::ScissorHinge) {
            document::ScissorHinge h;
            h.id = 1;
            h.rotational_release_z = 1e6;
            b.z.model.scissor_hinges.push_back(h);
            b.member_set(1, {beam.members[1]}).scissor_hinge = 1;
        }
        if (c.extra == Extra::Cable) b.add_member(beam.nodes.back(), b.add_node(4.0, 2.0, 0.0, 1), 1,
                                                  document::MemberType::Cable);
        EXPECT_EQ(corotational_correction_applies(model::PreparedModel(b.z)), c.runs) << c.what;
    }
}

std::vector<std::string> codes_of(const std::vector<document::SolverMessage>& m) {
    std::vector<std::string> codes;
    for (const auto& x : m) codes.push_back(x.code);
    return codes;
}

TEST(Diagnostics, WarningsInTheirOrder) {
    SolveSummary s;
    s.secants.worst_a = 2e-10;
    s.secants.worst_a_at = elements::HingeCurveKey{4, 0, 5};
    s.secants.worst_b = 0.5;
    s.corotational_requested = true;
    s.has_cable = true;
    s.active_set_frozen = true;  // a reactivation cycle: no extra sentence
    s.engagement_flips = {3, 11};
    const auto w = second_order_warnings(s);
    EXPECT_EQ(codes_of(w), (std::vector<std::string>{"hinge_secant_not_settled", "corotational_not_used",
                                                      "active_set_frozen", "unilateral_engagement_flip"}));
    EXPECT_NE(w[0].message.find("still 0.0 % from"), std::string::npos);
    EXPECT_NE(w[0].message.find("member 4 (start, mz)"), std::string::npos);
    EXPECT_NE(w[1].message.find("because the model contains cable members"), std::string::npos);
    EXPECT_NE(w[2].message.find("was accepted. This usually means"), std::string::npos);
    EXPECT_EQ(w[3].message.rfind("Tension/compression-only member(s) [3, 11] changed engagement", 0), 0u);
    EXPECT_EQ(solver_diagnostics(s).unilateral_engagement_flips, (std::vector<std::uint32_t>{3, 11}));

    SolveSummary t;  // frozen during the iterations and stopped
    t.active_set_frozen = t.frozen_unconverged = true;
    t.stopped_step = StoppedStep{1.0, 20, 0.2};
    t.secants.worst_b = 0.5;  // not reported: not converged
    t.corotational = CorotationalOutcome::NotRun;
    const auto u = second_order_warnings(t);
    EXPECT_EQ(codes_of(u), (std::vector<std::string>{"active_set_frozen", "second_order_residual_floor"}));
    EXPECT_NE(u[0].message.find("so `converged` is reported as false. This usually"), std::string::npos);
    EXPECT_NE(u[1].message.find("stopped with a relative residual of 2.00e-1"), std::string::npos);

    SolveSummary f;  // a correction that ran and failed
    f.corotational = CorotationalOutcome::Failed;
    f.secants.worst_b = 0.06;
    const auto v = second_order_warnings(f);
    EXPECT_EQ(codes_of(v), std::vector<std::string>{"corotational_not_used"});
    EXPECT_EQ(v[0].message.rfind("The corotational correction did not converge", 0), 0u);

    SolveSummary p;  // a corotational path that reached the load past the critical load
    p.corotational = CorotationalOutcome::PastCritical;
    const auto pc = second_order_warnings(p);
    EXPECT_EQ(codes_of(pc), std::vector<std::string>{"corotational_not_used"});
    EXPECT_NE(pc[0].message.find("the corotational path was not followed past it"), std::string::npos);

    SolveSummary snap;  // converged past a snap-through of its path
    snap.corotational = CorotationalOutcome::Converged;
    snap.snapped_past = std::make_pair(0.5, 0.5012);
    const auto sn = second_order_warnings(snap);
    EXPECT_EQ(codes_of(sn), std::vector<std::string>{"second_order_snap_through"});
    EXPECT_NE(sn[0].message.find("last equilibrium below the limit at λ = 0.5000 and none at λ = 0.5012"),
              std::string::npos);

    // Members slack at the solution whose resumed Newton solve did not
    // converge: the linear solution of the full load without them is no
    // converged second-order result, even after a corotational correction.
    for (const CorotationalOutcome c : {CorotationalOutcome::NotRun, CorotationalOutcome::Converged}) {
        SolveSummary r;
        r.slack_resolve_unconverged = true;
        r.corotational = c;
        r.secants.worst_b = 0.5;  // not reported: not converged
        EXPECT_FALSE(solver_diagnostics(r).converged);
        const auto z = second_order_warnings(r);
        ASSERT_EQ(codes_of(z), std::vector<std::string>{"unilateral_slack_resolve"});
        EXPECT_EQ(z[0].message.rfind("Tension/compression-only members were slack at the second-order solution, "
                                     "and the Newton solve did not converge again at the full load",
                                     0),
                  0u);
    }

    SolveSummary b;  // worst_b alone, above 5 %
    b.secants.worst_b = 0.06;
    b.secants.worst_b_at = elements::HingeCurveKey{2, 1, 3};
    const auto x = second_order_warnings(b);
    ASSERT_EQ(x.size(), 1u);
    EXPECT_NE(x[0].message.find("still 6.0 % from"), std::string::npos);
}

TEST(Diagnostics, ErrorsForFailedConnectorsAndInstability) {
    const std::vector<std::uint32_t> ids = {2, 9};
    const document::UnitFactors metres;
    const auto mechanism = hinge_connector_failed_message(ids, 12.5, 10.0, metres);
    EXPECT_EQ(mechanism.code, "hinge_connector_failed");
    EXPECT_NE(mechanism.message.find("member(s) 2, 9, and the structure has no equilibrium without it: the solved "
                                     "displacement reaches 1.250e1 m against a model extent of 1.000e1 m."),
              std::string::npos);
    // The lengths in the document's unit.
    document::UnitSettings mm;
    mm.lengthUnit = document::LengthUnit::mm;
    EXPECT_NE(hinge_connector_failed_message(ids, 12.5, 10.0, document::unit_factors_from_settings(mm))
                  .message.find("reaches 1.250e4 mm against a model extent of 1.000e4 mm."),
              std::string::npos);
    const auto plain = hinge_connector_failed_message(ids, 12.5, 0.0, metres);
    EXPECT_EQ(plain.message.rfind("A moment-rotation connector failed on member(s) 2, 9. The results", 0), 0u);
    EXPECT_EQ(hinge_connector_failed_message(ids, 1.0, 10.0, metres).message, plain.message);
    EXPECT_EQ(second_order_instability_message().code, "second_order_instability");
    EXPECT_EQ(largest_magnitude(std::vector<double>{1.0, kNaN, -3.0}), 3.0);
    EXPECT_EQ(largest_magnitude(std::vector<double>{}), 0.0);
}

TEST(Diagnostics, PerformanceLine) {
    PerformanceCounters c;
    c.elastic_assembly = std::chrono::microseconds(2999);
    c.elastic_cache_hits = 3;
    c.elastic_cache_misses = 1;
    c.internal_force_calls = 7;
    c.fresh_solves = 5;
    c.stale_solves = 2;
    c.line_search = std::chrono::milliseconds(4);
    const std::string line = c.summary_line();
    EXPECT_EQ(line.rfind("PERF solve_second_order_common: total=", 0), 0u);
    EXPECT_NE(line.find("ms | Ke_asm=2ms(3hit/1miss) Kg_asm=0ms sp_add=0ms fint=0ms(7calls) cholesky=0ms(5fact+2bsub) "
                        "penalty=0ms linesearch=4ms"),
              std::string::npos);
}

}  // namespace

namespace {

// ---- the Newton direction of the P-Delta Jacobian -------------------------

std::vector<double> dense_times(const std::vector<std::vector<double>>& a, std::span<const double> x) {
    std::vector<double> y(a.size(), 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < x.size(); ++j) y[i] += a[i][j] * x[j];
    return y;
}

// GMRES on J = S + p q^T with S^-1 as the preconditioner takes two solves
// (M^-1 J is the identity plus a rank-one term); with no preconditioner a
// general 5 x 5 system takes at most five; the answer is the dense solve's.
TEST(Krylov, GmresWithTheFactorOfTheSymmetricPartSolvesTheJacobian) {
    const std::vector<std::vector<double>> s = {
        {6, -2, 0, 0, 1}, {-2, 5, -1, 0, 0}, {0, -1, 4, -1, 0}, {0, 0, -1, 3, -1}, {1, 0, 0, -1, 4}};
    const std::vector<double> p = {0.5, -1.0, 0.25, 2.0, 0.0};
    const std::vector<double> q = {1.0, 0.0, -0.5, 0.3, 0.8};
    std::vector<std::vector<double>> j = s;
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t c = 0; c < 5; ++c) j[r][c] += p[r] * q[c];
    const std::vector<double> b = {1.0, 2.0, -1.0, 0.5, 3.0};
    const std::vector<double> exact = gauss(j, b);
    const LinearOperator jacobian = [&](std::span<const double> x) { return dense_times(j, x); };

    struct Case {
        const char* name;
        LinearOperator preconditioner;
        std::size_t at_most;
    };
    const std::vector<Case> cases = {
        {"the symmetric part's solve", [&](std::span<const double> v) { return gauss(s, {v.begin(), v.end()}); }, 2},
        {"none", [](std::span<const double> v) { return std::vector<double>(v.begin(), v.end()); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KrylovResult r = preconditioned_gmres(jacobian, c.preconditioner, b, 1e-12, 10);
        EXPECT_LE(r.dimensions, c.at_most);
        EXPECT_LE(r.relative_residual, 1e-12);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(r.x[i], exact[i], 1e-10) << i;
    }
    // Fewer dimensions than it needs: the least residual of the space, no
    // worse than the preconditioned direction at its best length.
    const KrylovResult one = preconditioned_gmres(jacobian, cases[1].preconditioner, b, 1e-12, 1);
    EXPECT_EQ(one.dimensions, 1u);
    EXPECT_GT(one.relative_residual, 1e-3);
    EXPECT_LT(one.relative_residual, 1.0);
    const KrylovResult zero = preconditioned_gmres(jacobian, cases[1].preconditioner, std::vector<double>(5, 0.0),
                                                   1e-12, 10);
    EXPECT_EQ(zero.x, std::vector<double>(5, 0.0));
    EXPECT_EQ(zero.dimensions, 0u);
}

// A small space frame with a member of every kind the terms hold (an
// inclined beam on a turned section, a truss, an engaged tension tie, a
// compression strut switched off) and, with `hinged`, a beam pinned at one
// end, which goes through the element calls; `warping_constant` is the
// beams' I_w (zero: no warping stiffness).
// Members of every kind on a spatial frame, the first turned; with
// `hinged`, a beam pinned at its end (member 8).
ModelBuilder kinds_builder(bool hinged, double warping_constant = 0.0) {
    ModelBuilder b;
    b.material(1, 2.1e11, 8.1e10);
    b.section(1, 5e-3, 8e-5, 3e-5, 1e-5).i_w = warping_constant;
    b.section(2, 1e-3, 1e-8, 1e-8, 1e-8);
    b.support(1, "FFFFFF");
    const std::uint32_t a = b.add_node(0, 0, 0, 1);
    const std::uint32_t c = b.add_node(4, 0, 0, 1);
    const std::uint32_t t1 = b.add_node(0.3, 3.5, 0.2);
    const std::uint32_t t2 = b.add_node(4.1, 3.4, -0.3);
    const std::uint32_t t3 = b.add_node(2.0, 3.6, 2.5);
    b.add_member(a, t1, 1).rotation_angle = 0.4;
    b.add_member(c, t2, 1);
    b.add_member(t1, t3, 1);
    b.add_member(t2, t3, 1);
    b.add_member(a, t2, 2, document::MemberType::Truss);
    b.add_member(c, t1, 2, document::MemberType::Tension).pretension = 2e3;
    b.add_member(a, t3, 2, document::MemberType::Compression);
    if (hinged) {
        document::MemberHinge& h = b.hinge(1);
        h.rotational_release_my = 0.0;
        h.rotational_release_mz = 0.0;
        b.add_member(t1, t2, 1).end_hinge = 1;
    }
    return b;
}

model::PreparedModel kinds_frame(bool hinged, double warping_constant = 0.0) {
    return model::PreparedModel(kinds_builder(hinged, warping_constant).z);
}

std::vector<double> wavy(std::size_t n, double size, double phase) {
    std::vector<double> u(n);
    for (std::size_t i = 0; i < n; ++i) u[i] = size * std::sin(1.7 * static_cast<double>(i) + phase);
    return u;
}

double largest_gap(std::span<const double> a, std::span<const double> b) {
    double gap = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) gap = std::max(gap, std::fabs(a[i] - b[i]));
    return gap;
}

double largest(std::span<const double> a) {
    double m = 0.0;
    for (const double v : a) m = std::max(m, std::fabs(v));
    return m;
}

std::vector<double> times(const kernels::CscMatrix& k, std::span<const double> v) {
    kernels::DenseMatrix x(v.size(), 1);
    std::copy(v.begin(), v.end(), x.data.begin());
    return kernels::sparse_mul_dense(k, x).data;
}

// The number of entries of a pattern off its diagonal in the rows of the
// nodes' warping DOFs.
std::size_t warping_couplings(const kernels::CscMatrix& pattern) {
    std::size_t count = 0;
    for (std::size_t c = 0; c < pattern.ncols; ++c)
        for (std::size_t p = pattern.col_ptr[c]; p < pattern.col_ptr[c + 1]; ++p)
            if (pattern.row_idx[p] != c && pattern.row_idx[p] % 7 == 6) ++count;
    return count;
}

// The tangent the terms give on their pattern, and their axial terms.
struct TermsTangent {
    kernels::CscMatrix k_t;
    AxialTerms axial;
};

// Expects the internal forces and the tangent from `terms` at the state's
// displacement to be those of the element calls, to rounding (the tangent
// applied to a wavy vector of `phase`).
TermsTangent expect_terms_match_element_calls(const model::PreparedModel& prepared, const model::SolveState& state,
                                              const MemberTerms& terms, double phase) {
    const std::vector<double>& u = state.trial.displacement;
    const std::vector<double> by_calls = internal_force_vector(prepared, state, u, true);
    const std::vector<double> by_terms = internal_force_vector(prepared, state, u, true, &terms);
    EXPECT_LE(largest_gap(by_calls, by_terms), 1e-12 * largest(by_calls));

    const kernels::CscMatrix k_e = assembly::assemble_elastic_stiffness(prepared, state);
    const kernels::CscMatrix k_ref =
        kernels::add_sparse_matrices(k_e, assembly::assemble_geometric_stiffness(prepared, state, false));
    std::vector<double> elastic(terms.pattern().size(), 0.0);
    terms.pattern().add(k_e, elastic);
    TermsTangent out{terms.pattern().matrix(), axial_terms(prepared, state, terms, u)};
    fill_tangent(prepared, state, terms, out.axial, elastic, out.k_t);
    const std::vector<double> z = wavy(u.size(), 1.0, phase);
    const std::vector<double> ref = times(k_ref, z);
    EXPECT_LE(largest_gap(times(out.k_t, z), ref), 1e-12 * largest(ref));
    return out;
}

// The forces and the tangent from the terms are those of the element calls
// (to rounding), members the terms do not hold included; the Jacobian the
// terms add to the tangent is the derivative of those forces: a central
// difference of the internal forces, which are quadratic in u for these
// members, gives it to rounding. The tangent's pattern couples the warping
// DOFs only where a member's stiffness does (beams with a warping constant).
TEST(MemberTerms, ForcesTangentAndJacobianAreThoseOfTheElementCalls) {
    struct Case {
        const char* name;
        bool hinged;
        double warping_constant;
    };
    for (const Case& c : {Case{"linear members only", false, 0.0}, Case{"with a hinged beam", true, 0.0},
                          Case{"beams with warping stiffness", false, 2e-7}}) {
        SCOPED_TRACE(c.name);
        const bool hinged = c.hinged;
        const model::PreparedModel prepared = kinds_frame(hinged, c.warping_constant);
        const std::shared_ptr<const MemberTerms> terms = MemberTerms::build(prepared);
        EXPECT_EQ(terms->linear().size(), 7u);
        // Every solve's tangent is a matrix of the pattern: their rows are
        // one array, the pattern's.
        EXPECT_EQ(terms->pattern().matrix().row_idx.data(), terms->pattern().matrix().row_idx.data());
        // The pinned beam goes through the element calls with its whole block.
        if (c.warping_constant > 0.0 || hinged)
            EXPECT_GT(warping_couplings(terms->pattern().matrix()), 0u);
        else
            EXPECT_EQ(warping_couplings(terms->pattern().matrix()), 0u);
        model::SolveState state;
        state.active_set = {{6, true}, {7, false}};
        const std::size_t n = prepared.dof_count();
        state.trial.displacement = wavy(n, 2e-3, 0.3);
        const std::vector<double>& u = state.trial.displacement;

        const TermsTangent tangent = expect_terms_match_element_calls(prepared, state, *terms, 1.1);
        if (hinged) continue;
        const kernels::CscMatrix& k_t = tangent.k_t;
        const AxialTerms& axial = tangent.axial;
        const std::vector<double> z = wavy(n, 1.0, 1.1);

        std::vector<double> j_z = times(k_t, z);
        add_axial_coupling(*terms, axial, z, j_z);
        const double h = 1e-6;
        std::vector<double> up(u), down(u);
        for (std::size_t i = 0; i < n; ++i) {
            up[i] += h * z[i];
            down[i] -= h * z[i];
        }
        const std::vector<double> f_up = internal_force_vector(prepared, state, up, true, terms.get());
        const std::vector<double> f_down = internal_force_vector(prepared, state, down, true, terms.get());
        std::vector<double> difference(n);
        for (std::size_t i = 0; i < n; ++i) difference[i] = (f_up[i] - f_down[i]) / (2 * h);
        EXPECT_LE(largest_gap(j_z, difference), 1e-6 * largest(difference));
        // ... where the tangent alone misses the coupling by far more.
        EXPECT_GT(largest_gap(times(k_t, z), difference), 1e-3 * largest(difference));
    }
}

// Members of one section, length and direction share one copy of their
// terms, bit for bit; a member that differs in any of them (another section,
// a turned section, a chord a hair longer) has its own, and every member's
// forces and tangent stay those of the element calls.
TEST(MemberTerms, MembersWithTheSameTermsShareThemAndNoOthers) {
    ModelBuilder b;
    b.material(1, 2.1e11, 8.1e10);
    b.section(1, 5e-3, 8e-5, 3e-5, 1e-5);
    b.section(2, 6e-3, 9e-5, 4e-5, 2e-5);
    b.support(1, "FFFFFF");
    std::vector<std::uint32_t> tops;
    const auto column = [&](double x, std::uint32_t section, double height) {
        const std::uint32_t foot = b.add_node(x, 0, 0, 1);
        tops.push_back(b.add_node(x, height, 0));
        return &b.add_member(foot, tops.back(), section);
    };
    column(0, 1, 3.5);                          // set 1
    column(6, 1, 3.5);                          // set 1 again
    column(12, 2, 3.5);                         // another section: set 2
    column(18, 1, 3.5)->rotation_angle = 0.3;   // turned: set 3
    column(24, 1, 3.5 + 1e-12);                 // a hair longer: set 4
    // Beams: set 5, but the last one, to the longer column's top (set 6).
    for (std::size_t k = 0; k + 1 < tops.size(); ++k) b.add_member(tops[k], tops[k + 1], 1);
    const model::PreparedModel prepared(b.z);
    const std::shared_ptr<const MemberTerms> terms = MemberTerms::build(prepared);
    ASSERT_EQ(terms->linear().size(), 9u);
    EXPECT_EQ(terms->shared_sets(), 6u);

    model::SolveState state;
    state.trial.displacement = wavy(prepared.dof_count(), 2e-3, 0.7);
    expect_terms_match_element_calls(prepared, state, *terms, 0.2);
}

// A member matrix of a state too large to compute (a NaN where its
// arithmetic overflowed) makes the tangent not finite wherever the NaN
// falls, in the member's block or beside it, so that its solve fails as a
// non-finite tangent's does; a finite entry beside the block is still a
// broken pattern. Before, the NaN beside the block ended the call as
// "Internal solver panic: TangentPattern: entry outside the pattern".
TEST(MemberTerms, ANonFiniteMatrixMakesTheTangentNotFiniteAndAFiniteEntryBesideTheBlockIsAFault) {
    const model::PreparedModel prepared = kinds_frame(false);
    const std::shared_ptr<const MemberTerms> terms = MemberTerms::build(prepared);
    const TangentPattern& pattern = terms->pattern();
    const LinearMember& member = terms->linear().front();
    const TangentPattern::Block block = pattern.block(member.member);
    ASSERT_FALSE(block.empty());
    std::size_t beside = 0;
    while (std::find(block.at.begin(), block.at.end(), beside) != block.at.end()) ++beside;
    ASSERT_LT(beside, 196u) << "a block without an entry beside it";
    const auto finite = [](const std::vector<double>& values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    };
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        for (const std::size_t local : {std::size_t{block.at.front()}, beside}) {
            elements::Matrix14 m = elements::Matrix14::Identity();
            m.data()[local] = value;
            std::vector<double> values(pattern.size(), 0.0);
            EXPECT_NO_THROW(pattern.add_member(member.member, elements::ElementDofMap{member.dofs}, m, values));
            EXPECT_FALSE(finite(values)) << "entry " << local << " of " << value;
        }
    }
    elements::Matrix14 m = elements::Matrix14::Identity();
    m.data()[beside] = 1.0;
    std::vector<double> values(pattern.size(), 0.0);
    try {
        pattern.add_member(member.member, elements::ElementDofMap{member.dofs}, m, values);
        ADD_FAILURE() << "a finite entry beside the block was added";
    } catch (const InternalError& e) {
        EXPECT_EQ(e.code(), nonlinear::messages::kEntryOutsidePattern.code);
    }
}

// Under the corotational method the terms keep what of each member's
// corotational response stays through a solve, and an evaluation forms each
// node's turn once: the internal forces are those of the member family's
// own calls bit for bit, and the tangents those of the element calls, for
// members of every kind, turned sections, end offsets and a hinged member,
// at rotations of a few tenths of a radian.
TEST(MemberTerms, KeptCorotationalTermsGiveTheElementCallsForcesAndTangents) {
    ModelBuilder b = kinds_builder(true);
    b.options().nonlinear_method = document::NonlinearMethod::Corotational;
    b.z.model.members[1].end_offset = document::MemberEndOffset{0.1, -0.2, 0.05};
    b.z.model.members[2].start_offset = document::MemberEndOffset{0.0, 0.15, 0.1};
    const model::PreparedModel prepared(b.z);
    const std::shared_ptr<const MemberTerms> terms = MemberTerms::build(prepared);
    ASSERT_NE(terms->corotational(), nullptr);

    model::SolveState state;
    state.active_set = {{6, true}, {7, false}};
    state.trial.displacement = wavy(prepared.dof_count(), 0.3, 0.9);
    const std::vector<double>& u = state.trial.displacement;

    assembly::EndForceOptions options;
    options.form = assembly::EndForceForm::Resisting;
    options.displacement = u;
    options.formulation = model::SetFormulation::Corotational;
    std::vector<double> family(prepared.dof_count(), 0.0);
    assembly::add_family_end_forces(assembly::member_family(), prepared, state, options, family);
    for (const std::vector<double>& f : {corotational_internal_force_vector(prepared, state, u, terms.get()),
                                         corotational_internal_force_vector(prepared, state, u)}) {
        ASSERT_EQ(f.size(), family.size());
        EXPECT_EQ(std::memcmp(f.data(), family.data(), f.size() * sizeof(double)), 0);
        EXPECT_GT(largest(f), 0.0);
    }

    const std::vector<double> z = wavy(prepared.dof_count(), 1.0, 0.4);
    for (const elements::CorotationalTangent kind :
         {elements::CorotationalTangent::Iteration, elements::CorotationalTangent::Stability}) {
        kernels::CscMatrix kept = terms->pattern().matrix();
        fill_corotational_tangent(prepared, state, *terms, u, kept, kind);
        const std::vector<double> ref = times(corotational_tangent_stiffness(prepared, state, u, kind), z);
        EXPECT_LE(largest_gap(times(kept, z), ref), 1e-12 * largest(ref));
    }
}

// ---- stability by the Jacobian -----------------------------------------

// The tangent is indefinite in every case (eigenvalues -0.5, 2.5, 2, 1); the
// Jacobian J decides: with the elastic stiffness K_e, unstable where J x =
// mu K_e x has Re mu < -1e-6 on the free DOFs (0..2; DOF 3 is held, and its
// negative entry of J must not count). Truth: the eigenvalues of the 2 x 2
// and diagonal blocks worked by hand.
TEST(JacobianStability, DecidesByTheEigenvaluesOfTheJacobianNotItsSymmetricPart) {
    const kernels::CscMatrix tangent =
        sparse_of({{1, 1.5, 0, 0}, {1.5, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}});
    const std::vector<std::size_t> held = {3};
    struct Case {
        const char* name;
        std::vector<std::vector<double>> j;
        std::vector<double> elastic;  // diagonal of K_e
        bool unstable;
    };
    const std::vector<Case> cases = {
        // Eigenvalues 1 +- 2i and 2, though the symmetric part has -0.5.
        {"rotational, stable", {{1, 4, 0, 0}, {-1, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, -100}}, {1, 1, 1, 1}, false},
        // Eigenvalues 3, -1 and 2.
        {"real negative", {{1, 4, 0, 0}, {1, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, -100}}, {1, 1, 1, 1}, true},
        // mu = -1e-7 and -1e-5 against the margin 1e-6 of K_e.
        {"within the margin", {{1, 0, 0, 0}, {0, -1e-7, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}, {1, 1, 1, 1}, false},
        {"beyond the margin", {{1, 0, 0, 0}, {0, -1e-5, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}, {1, 1, 1, 1}, true},
        // -1e-4 against an elastic stiffness of 1e3 in that direction: mu = -1e-7.
        {"measured in elastic energy",
         {{1, 0, 0, 0}, {0, -1e-4, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}},
         {1, 1e3, 1, 1},
         false},
        // No direction to test (every one vanishes or is not finite): nothing
        // says the state is stable. Before, the eigen solve of the empty
        // Rayleigh-Ritz matrix read out of bounds (SIGSEGV).
        {"no direction: no elastic stiffness",
         {{1, 4, 0, 0}, {-1, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}},
         {0, 0, 0, 0},
         true},
        {"no direction: an elastic stiffness not finite",
         {{1, 4, 0, 0}, {-1, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}},
         {std::numeric_limits<double>::quiet_NaN(), 1, 1, 1},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<double>> e(4, std::vector<double>(4, 0.0));
        for (std::size_t i = 0; i < 4; ++i) e[i][i] = c.elastic[i];
        const kernels::CscMatrix elastic = sparse_of(e);
        const LinearOperator jacobian = [&](std::span<const double> x) {
            KrylovVector y(4, 0.0);
            for (std::size_t i = 0; i < 4; ++i)
                for (std::size_t k = 0; k < 4; ++k) y[i] += c.j[i][k] * x[k];
            return y;
        };
        EXPECT_EQ(jacobian_has_unstable_eigenvalue(
                      {.tangent = &tangent, .elastic = &elastic, .jacobian = jacobian, .held = held, .margin = 1e-6}),
                  c.unstable);
    }
}

// J x by central differences is exact for a quadratic f: f(u) = (u0^2, u0 u1).
TEST(JacobianStability, CentralDifferenceProductOfAQuadratic) {
    const auto f = [](std::span<const double> u) { return KrylovVector{u[0] * u[0], u[0] * u[1]}; };
    const std::vector<double> u = {3.0, -2.0};
    const KrylovVector y = central_difference_product(f, u, std::vector<double>{0.5, 1.0});
    // J = [[2 u0, 0], [u1, u0]] = [[6, 0], [-2, 3]].
    EXPECT_NEAR(y[0], 3.0, 1e-7);
    EXPECT_NEAR(y[1], 2.0, 1e-7);
}

// The critical factor of a state against the small pencil's own numbers:
// K = diag(2, 3, 5), K_g = diag(-1, +1, -0.5): beta = 2 (the compressed
// DOF 0) and 10; the DOF in tension gives -3, nearer zero, which is no
// critical factor. The first-order state solves K x = f.
TEST(CriticalFactor, LowestPositiveFactorAndItsMode) {
    const kernels::CscMatrix k = sparse_of({{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 5, 0}, {0, 0, 0, 7}});
    const std::vector<std::size_t> held = {3};
    const CriticalFactor critical(k, held, nullptr);
    ASSERT_TRUE(critical.usable());
    const std::optional<CriticalMode> mode =
        critical.lowest_positive(sparse_of({{-1, 0, 0, 0}, {0, 1.5, 0, 0}, {0, 0, -0.5, 0}, {0, 0, 0, -100}}));
    ASSERT_TRUE(mode);
    EXPECT_NEAR(mode->factor, 2.0, 1e-8);
    ASSERT_EQ(mode->shape.size(), 4u);
    EXPECT_GT(std::fabs(mode->shape[0]), 1e3 * std::fabs(mode->shape[2]));
    EXPECT_EQ(mode->shape[3], 0.0);
    // All in tension: nothing buckles.
    EXPECT_FALSE(critical.lowest_positive(sparse_of({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}})));
    const std::optional<std::vector<double>> x = critical.solve(std::vector<double>{2, 6, 5, 1});
    ASSERT_TRUE(x);
    EXPECT_NEAR((*x)[0], 1.0, 1e-12);
    EXPECT_NEAR((*x)[1], 2.0, 1e-12);
    EXPECT_NEAR((*x)[2], 1.0, 1e-12);
    EXPECT_EQ((*x)[3], 0.0);
    // A K that is not positive definite measures nothing.
    EXPECT_FALSE(CriticalFactor(sparse_of({{1, 0}, {0, -1}}), {}, nullptr).usable());
}

// An answer carried onto a member divided after it: three nodes along a
// chord of 2 m (places 0 and 2, in both models; place 1 the node the
// division put at `share` of the way), seven DOFs each and one DOF past the
// nodes.
// The node inside takes the shape the member carries between its ends in
// the answer (a rigid turn exactly, however far; a stretch; a beam bent by
// its end moment, a cubic where the turns are small), plus what the Newton
// state holds there beyond its own ends' shape (a sag of the loads between
// them).
TEST(EarlierAnswers, NodesInsideAMemberFollowItsEnds) {
    using Vec3 = Eigen::Vector3d;
    constexpr std::size_t kDofs = elements::kDofsPerNode;
    const Vec3 chord(2.0, 0.0, 0.0);
    const Vec3 sag(0.0, -3e-4, 1e-4);  // the Newton state's node inside, its ends at rest
    struct Case {
        const char* name;
        Vec3 start_turn, end_move, end_turn;
        std::function<std::pair<Vec3, Vec3>(double)> inside;  // the answer's shape at s
        double tolerance;
    };
    const auto rigid = [&](const Vec3& theta) {
        const Eigen::Matrix3d r = elements::rotation_vector_to_matrix(theta);
        return Case{"rigid turn", theta, (r - Eigen::Matrix3d::Identity()) * chord, theta,
                    [=](double s) { return std::pair{Vec3((r - Eigen::Matrix3d::Identity()) * (s * chord)), theta}; },
                    1e-15};
    };
    const double strain = 1e-3;
    const double curvature = 1e-5;  // about z: y = curvature x^2 / 2, the turns small
    const std::vector<Case> cases = {
        rigid(Vec3(0.01, -0.02, 0.03)),
        rigid(Vec3(0.4, 1.1, -1.6)),
        {"stretch", Vec3::Zero(), Vec3(strain * 2.0, 0, 0), Vec3::Zero(),
         [&](double s) { return std::pair{Vec3(strain * s * 2.0, 0, 0), Vec3(Vec3::Zero())}; }, 1e-15},
        {"end moment", Vec3::Zero(), Vec3(0, curvature * 2.0, 0), Vec3(0, 0, curvature * 2.0),
         [&](double s) {
             const double x = s * 2.0;
             return std::pair{Vec3(0, curvature * x * x / 2, 0), Vec3(0, 0, curvature * x)};
         },
         // The cubic to first order in the turns (1e-10 of the 2e-5 moves).
         1e-9},
    };
    for (const double share : {0.25, 0.5, 0.8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(share));
            std::vector<double> u(3 * kDofs + 1, 0.0);
            for (int k = 0; k < 3; ++k) u[kDofs + static_cast<std::size_t>(k)] = sag[k];
            u[kDofs + 6] = 2e-3;
            u.back() = 0.25;
            std::vector<double> answer(3 * kDofs, 0.0);  // at places 0 and 2
            for (int k = 0; k < 3; ++k) {
                const auto i = static_cast<std::size_t>(k);
                answer[3 + i] = c.start_turn[k];
                answer[2 * kDofs + i] = c.end_move[k];
                answer[2 * kDofs + 3 + i] = c.end_turn[k];
            }
            answer[2 * kDofs + 6] = 0.5;  // warping: in proportion
            // The model before had the two ends alone, in the other order.
            std::vector<double> before(2 * kDofs);
            std::copy_n(answer.begin(), kDofs, before.begin() + kDofs);
            std::copy_n(answer.begin() + 2 * kDofs, kDofs, before.begin());
            nonlinear::EarlierAnswers answers({1, nonlinear::EarlierAnswers::kNone, 0},
                                              {{1, 0, 2, share, {chord[0], chord[1], chord[2]}}});
            answers.add(document::LoadReference::load_case(7), before);
            const std::vector<double> start = answers.start(document::LoadReference::load_case(7), u);
            ASSERT_EQ(start.size(), u.size());
            for (const std::size_t p : {std::size_t{0}, std::size_t{2}})
                for (std::size_t k = 0; k < kDofs; ++k) EXPECT_EQ(start[p * kDofs + k], answer[p * kDofs + k]);
            EXPECT_EQ(start.back(), u.back());
            const auto [move, turn] = c.inside(share);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(start[kDofs + static_cast<std::size_t>(k)], move[k] + sag[k], c.tolerance);
                EXPECT_NEAR(start[kDofs + 3 + static_cast<std::size_t>(k)], turn[k], c.tolerance);
            }
            EXPECT_NEAR(start[kDofs + 6], 2e-3 + 0.5 * share, 1e-15);
            // No answer for another set, nor for a state shorter than the nodes.
            EXPECT_TRUE(answers.start(document::LoadReference::load_combination(7), u).empty());
            EXPECT_TRUE(answers.start(document::LoadReference::load_case(7), std::span(u).first(2 * kDofs)).empty());
        }
    }
}

}  // namespace
