// The analysis diagnostics (model-level warnings) and the equilibrium
// self-checks of solved result sets.
//
// The diagnostics are checked with their exact texts on small models built
// in code. The self-checks are checked two ways: on result sets written by
// hand, whose reactions miss the load by a known amount (statics done in the
// test), and on result sets that the first-order solver produced for a
// statically determinate frame and for a self-weight case, whose totals are
// compared with hand sums of the loads.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "assembly/load_vectors.hpp"
#include "core/error.hpp"
#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "linear/linear_solve.hpp"
#include "linear/store_results.hpp"
#include "model/prepared_model.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/diagnostics.hpp"
#include "pipeline/self_checks.hpp"
#include "preparation/surface_loads.hpp"

#include "model_builder.hpp"

namespace zelk::pipeline {
namespace {

using document::MemberType;
using document::NodalSupport;
using document::Results;
using document::SolverMessage;
using document::SupportCondition;
using document::SupportConditionType;
using model::ResultKind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kE = 2.1e11;
constexpr double kG = 8.1e10;

using test_support::fixed;
using test_support::free_;

SupportCondition fixed_with_curve() {
    document::SupportStiffnessCurve curve;
    curve.points = {{0.0, 1e6}, {1.0, 1e6}};
    return {SupportConditionType::Fixed, 1e9, curve};
}

// A working copy in SI units, built in code.
struct Doc : test_support::ModelBuilder {

    Doc() {
        steel(1, 355e6, kE, kG);
        section(1, 4e-3, 6e-5, 8e-5, 2e-6);
    }

    // A result set stored by hand: the reactions and displacements given.
    Results& result(const document::LoadReference& reference, const std::string& name) {
        if (!z.results) z.results.emplace();
        auto& map = reference.kind() == ResultKind::LoadCase ? z.results->loadcases : z.results->loadcombinations;
        Results r;
        r.name = name;
        r.result_type = reference;
        r.solver_diagnostics.converged = true;
        r.solver_diagnostics.analysis_method = "Linear";
        return map[name] = r;
    }

    // The check stage on the document's results, as prepared for solving;
    // nothing without results.
    void self_checks(AppliedTotalsMap& totals) {
        if (z.results) run_equilibrium_self_checks(model::PreparedModel(z), *z.results, totals);
    }
};

void set_reaction(Results& r, std::uint32_t node, std::array<double, 3> at, document::NodeForces f) {
    document::ReactionNodeResult reaction;
    reaction.nodal_forces = f;
    reaction.location = {at[0], at[1], at[2]};
    reaction.support_id = 1;
    r.reaction_nodes[node] = reaction;
}

std::string singular_text(const std::string& name, const std::string& detail) {
    return "The structure has no unique equilibrium under '" + name + "': " + detail +
           ". That is a mechanism, not an answer — do not use the numbers. The usual cause is a degree of freedom "
           "nothing restrains: an axial-only member (Truss/Tension/Compression) or an end release leaving a node "
           "free to rotate, or a planar model that has not restrained Z, RX and RY at every node.";
}

std::vector<std::string> error_codes(const Results& r) {
    std::vector<std::string> codes;
    for (const auto& e : r.errors_and_warnings.errors) codes.push_back(e.code);
    return codes;
}

std::vector<std::string> warning_codes(const Results& r) {
    std::vector<std::string> codes;
    for (const auto& w : r.errors_and_warnings.warnings) codes.push_back(w.code);
    return codes;
}

// ===========================================================================
// Analysis diagnostics

std::string fully_restrained_text(std::size_t count) {
    return "Every structural degree of freedom is rigidly fixed: all " + std::to_string(count) +
           " node(s) carrying a member or plate fix X, Y, Z, RX, RY and RZ. Displacements are therefore zero by "
           "construction and only the reactions are meaningful. If that was not intended, check whether one shared "
           "support has been applied to every node.";
}

// Nodes 1..3 carry member 1-2 and a plate element on 1, 2, 3; node 4 carries
// nothing and has no support.
Doc held_structure(std::array<std::optional<SupportCondition>, 7> conditions) {
    Doc d;
    d.support(1, conditions);
    for (std::uint32_t id = 1; id <= 3; ++id) d.node(id, id, 0, 0, 1);
    d.node(4, 9, 9, 9);
    d.member(1, 1, 2, 1);
    d.plate(1, {1, 2, 3}, 0, 0.0);  // no material, no thickness: only its nodes count
    return d;
}

TEST(FullyRestrainedModel, FiresOnlyWhenEveryStructuralNodeIsRigidlyHeldInAllSixDofs) {
    const auto all_fixed = std::array<std::optional<SupportCondition>, 7>{fixed(), fixed(), fixed(),
                                                                          fixed(), fixed(), fixed()};
    struct Case {
        const char* what;
        Doc doc;
        bool fires;
    };
    std::vector<Case> cases;
    cases.push_back({"every condition Fixed (node 4 not counted)", held_structure(all_fixed), true});
    cases.push_back({"a support without conditions holds everything", held_structure({}), true});
    {
        // Fixed with a stiffness value but no curve is still rigid.
        auto c = all_fixed;
        c[0]->stiffness = 1e3;
        cases.push_back({"Fixed with a stiffness value", held_structure(c), true});
    }
    {
        auto c = all_fixed;
        c[5] = free_();
        cases.push_back({"RZ free", held_structure(c), false});
    }
    {
        auto c = all_fixed;
        c[0] = fixed_with_curve();
        cases.push_back({"X Fixed with a stiffness curve", held_structure(c), false});
    }
    {
        Doc d = held_structure(all_fixed);
        d.z.model.nodes[2].nodal_support.reset();
        cases.push_back({"one plate node without support", d, false});
    }
    {
        Doc d = held_structure(all_fixed);
        d.z.model.nodes[1].nodal_support = 7;
        cases.push_back({"a node naming a missing support", d, false});
    }
    {
        Doc d = held_structure(all_fixed);
        d.member(2, 1, 99, 1);
        cases.push_back({"a member end at a missing node", d, false});
    }
    {
        Doc d = held_structure(all_fixed);
        d.z.model.nodal_supports.clear();
        cases.push_back({"no nodal supports", d, false});
    }
    {
        Doc d = held_structure(all_fixed);
        d.z.model.members.clear();
        d.z.model.plate_elements.clear();
        cases.push_back({"no member and no plate", d, false});
    }
    for (const Case& c : cases) {
        const auto m = check_fully_restrained_model(c.doc.z.model);
        ASSERT_EQ(m.has_value(), c.fires) << c.what;
        if (m) {
            EXPECT_EQ(m->code, "fully_restrained_model") << c.what;
            EXPECT_EQ(m->message, fully_restrained_text(3)) << c.what;
        }
    }
}

TEST(RigidSupportsCombined, NamesEachGroupWithTwoOrMoreSupportedNodesAtItsMaster) {
    Doc d;
    d.support(1, {fixed(), fixed(), fixed(), free_(), free_(), free_()});
    d.support(2, {free_(), free_(), free_(), free_(), free_(), free_()});  // any support counts
    // Group of 1, 3, 7 (all supported); an ordinary member reaches 3, so 3
    // is the master.
    d.node(1, 0, 0, 0, 1);
    d.node(3, 1, 0, 0, 1);
    d.node(7, 2, 0, 0, 2);
    d.node(20, 1, 3, 0);
    d.member(1, 1, 3, 1, MemberType::Rigid);
    d.member(2, 3, 7, 1, MemberType::Rigid);
    d.member(3, 3, 20, 1);
    // Group of 10, 11, 12: supported 10 and 12; the ordinary member makes 10
    // the master.
    d.node(10, 5, 0, 0, 1);
    d.node(11, 6, 0, 0);
    d.node(12, 7, 0, 0, 1);
    d.node(21, 5, 3, 0);
    d.member(4, 10, 11, 1, MemberType::Rigid);
    d.member(5, 11, 12, 1, MemberType::Rigid);
    d.member(6, 10, 21, 1);
    // A group with one supported node only.
    d.node(30, 9, 0, 0, 1);
    d.node(31, 10, 0, 0);
    d.member(7, 30, 31, 1, MemberType::Rigid);

    const auto m = report_rigid_supports_combined(d.z.model);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->code, "rigid_supports_combined");
    EXPECT_EQ(m->message,
              "Supported nodes are joined by rigid members, and the force a rigid link carries between them is not "
              "a member result, so their held reactions cannot be told apart. Each group's held reactions are "
              "reported in total at node 3 (with 1, 7); node 10 (with 12). A spring support in such a group still "
              "reports its own k·u.");

    // Only the group with one supported node: nothing to say.
    Doc single;
    single.support(1);
    single.node(30, 9, 0, 0, 1);
    single.node(31, 10, 0, 0);
    single.member(7, 30, 31, 1, MemberType::Rigid);
    EXPECT_FALSE(report_rigid_supports_combined(single.z.model));

    // Rigid groups that cannot be built give no message (the solve reported
    // the fault).
    Doc broken = d;
    broken.member(8, 30, 99, 1, MemberType::Rigid);
    EXPECT_FALSE(report_rigid_supports_combined(broken.z.model));

    // No rigid member at all.
    Doc none;
    none.support(1);
    none.node(1, 0, 0, 0, 1);
    none.node(2, 1, 0, 0, 1);
    none.member(1, 1, 2, 1);
    EXPECT_FALSE(report_rigid_supports_combined(none.z.model));
}

TEST(FormatIdGroups, SkipsGroupsWithFewerThanTwoSupportedNodes) {
    assembly::RigidGraph g;
    g.masters = {3, 5, 10};
    g.supported_nodes = {{1, 3, 7}, {5}, {10, 12}};
    EXPECT_EQ(format_id_groups(g), (std::vector<std::string>{"node 3 (with 1, 7)", "node 10 (with 12)"}));
}

std::string grounded_text(const std::string& items) {
    return "Hinge translations are set on a truss, tie or strut (" + items +
           "). These members carry axial force only, so the engine applies each such spring from the node to the "
           "ground, not between the member and its node. Its force is no support's reaction: the reactions miss "
           "the load by its share, and past 1 % of the load the result is refused as a mechanism. Model a flexible "
           "connection on a Normal member, and a restraint as a spring support.";
}

TEST(HingeConnectorDiagnostics, ListsTranslationalSpringsOfAxialOnlyMembersAwayFromHeldNodes) {
    struct Case {
        const char* what;
        MemberType type;
        std::optional<double> vx;
        std::optional<double> vz;
        bool start_node_held;  // X, Y, Z fixed, rotations free
        const char* expected;  // null: no message
    };
    const Case cases[] = {
        {"truss, spring at a free node", MemberType::Truss, 1000.0, std::nullopt, false, "member 1 at node 1"},
        {"tie, spring in z", MemberType::Tension, std::nullopt, 5.0, false, "member 1 at node 1"},
        {"strut", MemberType::Compression, 1000.0, std::nullopt, false, "member 1 at node 1"},
        {"truss, spring at a node held in X, Y, Z", MemberType::Truss, 1000.0, std::nullopt, true, nullptr},
        {"normal member", MemberType::Normal, 1000.0, std::nullopt, false, nullptr},
        {"zero stiffness is a free release", MemberType::Truss, 0.0, std::nullopt, false, nullptr},
        {"negative stiffness is a free release", MemberType::Truss, -10.0, std::nullopt, false, nullptr},
    };
    for (const Case& c : cases) {
        Doc d;
        d.support(1, {fixed(), fixed(), fixed(), free_(), free_(), free_()});
        d.node(1, 0, 0, 0, c.start_node_held ? std::optional<std::uint32_t>(1) : std::nullopt);
        d.node(2, 3, 0, 0);
        d.member(1, 1, 2, 1, c.type).start_hinge = 1;
        auto& h = d.hinge(1);
        h.translational_release_vx = c.vx;
        h.translational_release_vz = c.vz;
        const auto m = report_hinge_connector_diagnostics(d.z.model);
        if (c.expected == nullptr) {
            EXPECT_FALSE(m) << c.what;
            continue;
        }
        ASSERT_TRUE(m) << c.what;
        EXPECT_EQ(m->code, "truss_hinge_springs_grounded");
        EXPECT_EQ(m->message, grounded_text(c.expected)) << c.what;
    }
}

TEST(HingeConnectorDiagnostics, ListsEndsInMemberOrderStartBeforeEnd) {
    Doc d;
    // Held in X and Y but a spring in Z: not held in translation.
    d.support(1, {fixed(), fixed(), SupportCondition{SupportConditionType::Spring, 1e5, std::nullopt}, free_(),
                  free_(), free_()});
    d.node(1, 0, 0, 0);
    d.node(2, 3, 0, 0, 1);
    d.node(3, 6, 0, 0);
    d.hinge(5).translational_release_vy = 200.0;
    d.hinge(6).rotational_release_mz = 10.0;  // a rotational spring alone is not listed
    auto& m9 = d.member(9, 1, 2, 1, MemberType::Compression);
    m9.end_hinge = 5;
    m9.start_hinge = 6;
    auto& m4 = d.member(4, 2, 3, 1, MemberType::Tension);
    m4.start_hinge = 5;
    m4.end_hinge = 5;
    d.member(5, 1, 3, 1, MemberType::Truss).start_hinge = 77;  // names no hinge
    const auto m = report_hinge_connector_diagnostics(d.z.model);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, grounded_text("member 9 at node 2, member 4 at node 2, member 4 at node 3"));
}

TEST(AnalysisDiagnostics, CollectsThePresentMessagesInOrder) {
    // Fully restrained and rigidly joined supports.
    Doc held;
    held.support(1);
    held.node(1, 0, 0, 0, 1);
    held.node(2, 1, 0, 0, 1);
    held.member(1, 1, 2, 1, MemberType::Rigid);
    std::vector<std::string> codes;
    for (const auto& m : analysis_diagnostics(held.z.model)) codes.push_back(m.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"fully_restrained_model", "rigid_supports_combined"}));

    // Rigidly joined supports and a grounded truss spring.
    Doc mixed = held;
    mixed.node(3, 0, 4, 0);
    mixed.member(2, 1, 3, 1, MemberType::Truss).end_hinge = 1;
    mixed.hinge(1).translational_release_vx = 1e4;
    codes.clear();
    for (const auto& m : analysis_diagnostics(mixed.z.model)) codes.push_back(m.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"rigid_supports_combined", "truss_hinge_springs_grounded"}));

    Doc quiet;
    quiet.support(1, {fixed(), fixed(), fixed(), free_(), free_(), free_()});
    quiet.node(1, 0, 0, 0, 1);
    quiet.node(2, 1, 0, 0);
    quiet.member(1, 1, 2, 1);
    EXPECT_TRUE(analysis_diagnostics(quiet.z.model).empty());
}

// ===========================================================================
// Self-check building blocks

TEST(LoadVectorTotals, SumsNodeSlotsAndConnectorsAboutTheOrigin) {
    // Three node slots and two connector DOFs (indices 21, 22).
    elements::DofLayout layout;
    layout.nodes = elements::NodeNumbering({1, 2, 3});
    layout.node_dof_count = 21;
    layout.connector_dofs.push_back({0, {0.0, 1.0, 0.0}, 21, 2});  // translation along Y at node 2
    layout.connector_dofs.push_back({3, {0.0, 0.0, 1.0}, 22, 2});  // rotation about Z
    NodePositions positions{{1, {1.0, 0.0, 0.0}}, {2, {2.0, 0.0, 0.0}}};  // node 3 missing: at the origin

    std::vector<double> load(23, 0.0);
    load[0] = 10.0;    // node 1 fx
    load[2] = -4.0;    // node 1 fz
    load[5] = 7.0;     // node 1 mz
    load[6] = 1e9;     // node 1 warping: ignored
    load[14 + 1] = 3.0;  // node 3 fy, at the origin
    load[21] = 5.0;
    load[22] = 2.0;
    // By hand: F = (10, 3 + 5, -4).
    // M = node 1: (1,0,0) x (10,0,-4) = (0, 4, 0), plus mz 7;
    //     connector force (2,0,0) x (0,5,0) = (0, 0, 10); connector moment (0, 0, 2).
    const Vector6 expected{10.0, 8.0, -4.0, 0.0, 4.0, 19.0};
    EXPECT_EQ(load_vector_totals(load, positions, nullptr, layout), expected);

    // Displacements move the points of application: node 1 by (0, 1, 0),
    // node 2 by (0, 0, 0.5).
    DisplacementMap u;
    u[1] = document::NodeDisplacement{0.0, 1.0, 0.0, 0, 0, 0, 0};
    u[2] = document::NodeDisplacement{0.0, 0.0, 0.5, 0, 0, 0, 0};
    // Node 1 at (1,1,0): (1,1,0) x (10,0,-4) = (-4, 4, -10); plus mz 7.
    // Connector at (2,0,0.5): (2,0,0.5) x (0,5,0) = (-2.5, 0, 10); plus 2.
    const Vector6 moved{10.0, 8.0, -4.0, -6.5, 4.0, 9.0};
    EXPECT_EQ(load_vector_totals(load, positions, &u, layout), moved);

    // A NaN connector force is carried on, not skipped as zero.
    load[21] = kNaN;
    EXPECT_TRUE(std::isnan(load_vector_totals(load, positions, nullptr, layout)[1]));
}

TEST(ReactionTotals, SumForcesAndMomentsAtTheirLocationsOrDisplacedLocations) {
    ReactionMap reactions;
    reactions[1].location = {0.0, 0.0, 0.0};
    reactions[1].nodal_forces = {1.0, 2.0, 0.0, 0.0, 0.0, 5.0, 1e9};  // bimoment ignored
    reactions[4].location = {3.0, 0.0, 0.0};
    reactions[4].nodal_forces = {0.0, 10.0, 0.0, 1.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(reaction_totals(reactions, nullptr), (Vector6{1.0, 12.0, 0.0, 1.0, 0.0, 35.0}));
    DisplacementMap u;
    u[4] = document::NodeDisplacement{-1.0, 0.0, 0.0, 0, 0, 0, 0};
    EXPECT_EQ(reaction_totals(reactions, &u), (Vector6{1.0, 12.0, 0.0, 1.0, 0.0, 25.0}));
}

TEST(GoverningAxis, LargestSumWinsTiesKeepTheEarlierAxisAndNaNNeverGoverns) {
    struct Case {
        const char* what;
        Vector6 applied;
        Vector6 reactions;
        std::string_view force_axis;
        double force_sum;
    };
    const Case cases[] = {
        {"Y largest, sign kept", {0, -100, 0, 0, 0, 0}, {1, 98, 0, 0, 0, 0}, "Y", -2.0},
        {"X and Z tie", {5, 0, -5, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, "X", 5.0},
        {"Y and Z tie", {0, 3, 3, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, "Y", 3.0},
        {"NaN in Y", {1, 0, 0, 0, 0, 0}, {0, kNaN, 0, 0, 0, 0}, "X", 1.0},
        {"NaN in X, Z counts", {0, 0, 4, 0, 0, 0}, {kNaN, 0, 0, 0, 0, 0}, "Z", 4.0},
        {"all zero", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, "X", 0.0},
    };
    for (const Case& c : cases) {
        const GoverningAxis f = governing_force_axis(c.applied, c.reactions);
        EXPECT_EQ(f.axis, c.force_axis) << c.what;
        EXPECT_EQ(f.sum, c.force_sum) << c.what;
        // The moment version reads entries 3..5 the same way.
        Vector6 ma{}, mr{};
        for (int k = 0; k < 3; ++k) ma[3 + k] = c.applied[k], mr[3 + k] = c.reactions[k];
        const GoverningAxis m = governing_moment_axis(ma, mr);
        EXPECT_EQ(m.axis, c.force_axis) << c.what;
        EXPECT_EQ(m.sum, c.force_sum) << c.what;
    }
}

TEST(Maximums, IgnoreNaNAndStartAtZero) {
    const std::vector<double> a{1.0, kNaN, -7.0}, b{kNaN, 3.0}, nans{kNaN, kNaN}, none;
    EXPECT_EQ(max_abs_nan_aware(a, b), 7.0);
    EXPECT_EQ(max_abs_nan_aware(nans, nans), 0.0);
    EXPECT_EQ(max_abs_nan_aware(none, none), 0.0);

    DisplacementMap u;
    u[1] = document::NodeDisplacement{kNaN, -0.5, 0.2, 100.0, 0, 0, 50.0};  // rotations and warping ignored
    u[2] = document::NodeDisplacement{0.1, 0.0, kNaN, 0, 0, 0, 0};
    EXPECT_EQ(max_abs_translation(u), 0.5);
    EXPECT_EQ(max_abs_translation({}), 0.0);
}

TEST(ModelExtent, IsTheBoundingBoxDiagonal) {
    EXPECT_EQ(model_extent({}), 0.0);
    EXPECT_EQ(model_extent({{1, 2.0, 2.0, 2.0, std::nullopt}, {2, 2.0, 2.0, 2.0, std::nullopt}}), 0.0);
    // Box 3 x 4 x 12 spread over three nodes: diagonal 13.
    EXPECT_EQ(model_extent({{1, 0.0, 4.0, 0.0, std::nullopt},
                            {2, 3.0, 0.0, 1.0, std::nullopt},
                            {3, 1.0, 1.0, -11.0, std::nullopt}}),
              13.0);
}

// ===========================================================================
// The check stage on hand-written result sets

// Node 1 at the origin is supported; node 2 at (4, 0, 0) carries 1000 N in
// -Y (LC1). Statics: the support gives fy = 1000 and mz = 4000 about the
// origin. LC2 has no loads.
constexpr double kArm = 4.0, kP = 1000.0;

Doc lever() {
    Doc d;
    d.support(1);
    d.node(1, 0, 0, 0, 1);
    d.node(2, kArm, 0, 0);
    d.member(1, 1, 2, 1);
    d.nodal_load(1, 2, kP, {0.0, -1.0, 0.0});
    d.load_case(2, "Empty");
    return d;
}

const Results& lc(const Doc& d, const std::string& name) { return d.z.results->loadcases.at(name); }

TEST(EquilibriumSelfChecks, BalancedReactionsGiveNoMessageAndTheTotalsAreRecorded) {
    Doc d = lever();
    Results& r = d.result(document::LoadReference::load_case(1), "LC1");
    set_reaction(r, 1, {0, 0, 0}, {0.0, kP, 0.0, 0.0, 0.0, kP * kArm, 0.0});
    r.displacement_nodes[2] = {0.0, -0.01, 0.0, 0, 0, 0, 0};
    AppliedTotalsMap totals;
    d.self_checks(totals);
    EXPECT_TRUE(lc(d, "LC1").errors_and_warnings.errors.empty());
    EXPECT_TRUE(lc(d, "LC1").solver_diagnostics.converged);
    const AppliedLoadTotals& t = totals.at({ResultKind::LoadCase, "LC1"});
    EXPECT_EQ(t.undeformed, (Vector6{0.0, -kP, 0.0, 0.0, 0.0, -kP * kArm}));
    EXPECT_EQ(t.deformed, t.undeformed);  // moving along Y does not change the lever arm
    EXPECT_EQ(t.gross_force, kP);
}

TEST(EquilibriumSelfChecks, ForceMissNamesTheGoverningAxis) {
    struct Case {
        const char* what;
        double magnitude;
        std::array<double, 3> direction;
        document::NodeForces reaction;  // at the origin
        const char* detail;             // null: no message
    };
    const Case cases[] = {
        {"2 % short in Y", kP, {0, -1, 0}, {0, 980, 0, 0, 0, 4000, 0},
         "global equilibrium does not close in Y: the reactions miss the applied load by 2.000e1 N against 1.000e3 N "
         "applied"},
        {"0.5 % short in Y: within tolerance", kP, {0, -1, 0}, {0, 995, 0, 0, 0, 3980, 0}, nullptr},
        // Load (1000, 0, 1000): scale 2000, equal residuals of 30 in X and Z.
        {"equal residuals in X and Z", kP, {1, 0, 1}, {-970, 0, -970, 0, 4000, 0, 0},
         "global equilibrium does not close in X: the reactions miss the applied load by 3.000e1 N against 2.000e3 N "
         "applied"},
        // A reaction far larger than the load sets the scale itself.
        {"reaction larger than the load", kP, {0, -1, 0}, {0, 5000, 0, 0, 0, 4000, 0},
         "global equilibrium does not close in Y: the reactions miss the applied load by 4.000e3 N against 5.000e3 N "
         "applied"},
    };
    for (const Case& c : cases) {
        Doc d;
        d.support(1);
        d.node(1, 0, 0, 0, 1);
        d.node(2, kArm, 0, 0);
        d.nodal_load(1, 2, c.magnitude, c.direction);
        Results& r = d.result(document::LoadReference::load_case(1), "LC1");
        set_reaction(r, 1, {0, 0, 0}, c.reaction);
        AppliedTotalsMap totals;
        d.self_checks(totals);
        const Results& out = lc(d, "LC1");
        if (c.detail == nullptr) {
            EXPECT_TRUE(out.errors_and_warnings.errors.empty()) << c.what;
            EXPECT_TRUE(out.solver_diagnostics.converged) << c.what;
            continue;
        }
        ASSERT_EQ(out.errors_and_warnings.errors.size(), 1u) << c.what;
        EXPECT_EQ(out.errors_and_warnings.errors[0].code, "singular_model");
        EXPECT_EQ(out.errors_and_warnings.errors[0].message, singular_text("LC1", c.detail)) << c.what;
        EXPECT_FALSE(out.solver_diagnostics.converged) << c.what;
    }
}

TEST(EquilibriumSelfChecks, MomentToleranceIsOnePercentLinearAndFivePercentSecondOrder) {
    // Forces balance. Moment scale: gross force 1000 x extent 4 = 4000.
    struct Case {
        const char* what;
        std::optional<std::string> method;
        double reaction_mz;
        double tip_dx;      // solved translation of node 2 along X
        double support_dx;  // ... of the supported node 1 (a yielding support)
        double far_z;       // when not 0, an unloaded node at (4, 0, far_z) widens the model
        const char* detail;
    };
    const char* three_percent =
        "global moment equilibrium does not close about Z: taken about the origin, the reactions miss the applied "
        "moment by 1.200e2 N·m against 4.000e3 N·m";
    const Case cases[] = {
        {"linear, 3 % residual", "Linear", 3880.0, 0.0, 0.0, 0.0, three_percent},
        {"no method reads as linear", std::nullopt, 3880.0, 0.0, 0.0, 0.0, three_percent},
        {"second order, 3 % residual", "P_DELTA", 3880.0, 0.0, 0.0, 0.0, nullptr},
        {"second order, 6 % residual", "COROTATIONAL", 3760.0, 0.0, 0.0, 0.0,
         "global moment equilibrium does not close about Z: taken about the origin, the reactions miss the applied "
         "moment by 2.400e2 N·m against 4.000e3 N·m"},
        // The load moved with its node: arm 3.6 m, so 3600 balances it on the
        // deformed geometry. The same numbers miss by 10 % undeformed.
        {"second order balances on the deformed geometry", "P_DELTA", 3600.0, -0.4, 0.0, 0.0, nullptr},
        {"linear checks the undeformed geometry", "Linear", 3600.0, -0.4, 0.0, 0.0,
         "global moment equilibrium does not close about Z: taken about the origin, the reactions miss the applied "
         "moment by 4.000e2 N·m against 4.000e3 N·m"},
        // The reaction moves with its node too: 1000 N at x = 0.4 adds 400.
        {"second order moves the reactions", "P_DELTA", 3600.0, 0.0, 0.4, 0.0, nullptr},
        // Extent sqrt(4^2 + 30^2) = 30.27: scale 30265, so 120 is 0.4 %.
        {"the scale grows with the model", "Linear", 3880.0, 0.0, 0.0, 30.0, nullptr},
    };
    for (const Case& c : cases) {
        Doc d = lever();
        if (c.far_z != 0.0) d.node(3, kArm, 0, c.far_z);
        Results& r = d.result(document::LoadReference::load_case(1), "LC1");
        r.solver_diagnostics.analysis_method = c.method;
        set_reaction(r, 1, {0, 0, 0}, {0.0, kP, 0.0, 0.0, 0.0, c.reaction_mz, 0.0});
        r.displacement_nodes[1] = {c.support_dx, 0.0, 0.0, 0, 0, 0, 0};
        r.displacement_nodes[2] = {c.tip_dx, -0.01, 0.0, 0, 0, 0, 0};
        AppliedTotalsMap totals;
        d.self_checks(totals);
        const Results& out = lc(d, "LC1");
        if (c.detail == nullptr) {
            EXPECT_TRUE(out.errors_and_warnings.errors.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(out.errors_and_warnings.errors.size(), 1u) << c.what;
        EXPECT_EQ(out.errors_and_warnings.errors[0].message, singular_text("LC1", c.detail)) << c.what;
    }
}

// A first-order set of a sound stiffness displaced beyond the model is no
// answer: the error with the displacement against the extent, not
// converged, and the engine's diagnosis as the warning beside it; a node
// turned by more than a radian (a member between joints that stay, its ends
// turning) is warned about and stays converged; a second-order one (a
// cantilever curled into a circle) is its solve's to judge; a regularised
// stiffness is a mechanism whatever it moved, said as such.
TEST(EquilibriumSelfChecks, HugeDisplacementOfABalancedSetIsFlaggedBesideTheDiagnosis) {
    struct Case {
        const char* what;
        std::optional<std::string> method;
        bool regularised;
        double dx;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
        double rz = 0.0;
    };
    const std::vector<Case> cases = {
        {"linear, beyond the extent", "Linear", false, 35000.0, {"singular_model"}, {"displacement_beyond_model"}},
        {"no method, beyond the extent", std::nullopt, false, 35000.0, {"singular_model"},
         {"displacement_beyond_model"}},
        {"linear, at the extent", "Linear", false, -12.0, {}, {}},
        {"second order, beyond the extent", "COROTATIONAL", false, 35000.0, {}, {}},
        {"linear, regularised", "Linear", true, 35000.0, {"singular_model"}, {}},
        {"linear, a node turned by two radians", "Linear", false, 0.0, {}, {"displacement_beyond_model"}, 2.0},
        {"linear, a node turned by half a radian", "Linear", false, 0.0, {}, {}, -0.5},
        {"second order, a node turned by two radians", "P_DELTA", false, 0.0, {}, {}, 2.0},
    };
    for (const Case& c : cases) {
        Doc d;
        d.support(1);
        d.node(1, 0, 0, 0, 1);
        d.node(2, 12, 0, 0);
        d.load_case(1, "Soft");
        Results& r = d.result(document::LoadReference::load_case(1), "Soft");
        r.solver_diagnostics.analysis_method = c.method;
        r.stiffness_regularised = c.regularised;
        r.displacement_nodes[2] = {c.dx, 0.0, 0.0, 0, 0, c.rz, 0};
        AppliedTotalsMap totals;
        d.self_checks(totals);
        const Results& out = lc(d, "Soft");
        EXPECT_EQ(error_codes(out), c.errors) << c.what;
        EXPECT_EQ(warning_codes(out), c.warnings) << c.what;
        EXPECT_EQ(out.solver_diagnostics.converged, c.errors.empty()) << c.what;
        if (!c.errors.empty() && !c.regularised) {
            EXPECT_EQ(out.errors_and_warnings.errors[0].message,
                      singular_text("Soft", "the solved displacement reaches 3.500e4 m against a model extent of "
                                            "1.200e1 m, which is not a deflection"))
                << c.what;
        }
        if (c.warnings.empty()) continue;
        if (c.rz != 0.0) {
            EXPECT_TRUE(out.errors_and_warnings.warnings[0].message.starts_with(
                "A node under 'Soft' turns by 2.000e0 rad, more than a radian: the members at it bend by about "
                "their own length. The stiffness is sound"))
                << out.errors_and_warnings.warnings[0].message;
            continue;
        }
        EXPECT_EQ(out.errors_and_warnings.warnings[0].message,
                  "The solved displacement under 'Soft' reaches 3.500e4 m against a model extent of 1.200e1 m. The "
                  "stiffness is sound (it factorised without regularisation and the reactions balance the load), so "
                  "this is no mechanism but the deflection of a very soft structure, far beyond the small "
                  "displacements a first-order analysis assumes: check the stiffness of the sections and materials "
                  "(and their units), or analyse to second order.")
            << c.what;
    }
}

TEST(EquilibriumSelfChecks, MessagesQuoteTheDocumentsUnits) {
    // The sets are in newtons and metres; a document in kN and mm reads the
    // misses in its own units: 20 N = 0.02 kN, 120 N·m = 120 kN·mm, 5 m =
    // 5000 mm against the lever's 4 m.
    Doc d = lever();
    d.z.settings.unit_settings.forceUnit = document::ForceUnit::kN;
    d.z.settings.unit_settings.lengthUnit = document::LengthUnit::mm;
    set_reaction(d.result(document::LoadReference::load_case(1), "Force"), 1, {0, 0, 0}, {0, 980, 0, 0, 0, 4000, 0});
    set_reaction(d.result(document::LoadReference::load_case(1), "Moment"), 1, {0, 0, 0}, {0, 1000, 0, 0, 0, 3880, 0});
    Results& far = d.result(document::LoadReference::load_case(1), "Far");
    set_reaction(far, 1, {0, 0, 0}, {0, 1000, 0, 0, 0, 4000, 0});
    far.displacement_nodes[2] = {0.0, -5.0, 0.0, 0, 0, 0, 0};
    AppliedTotalsMap totals;
    d.self_checks(totals);
    const std::pair<const char*, const char*> cases[] = {
        {"Force",
         "global equilibrium does not close in Y: the reactions miss the applied load by 2.000e-2 kN against "
         "1.000e0 kN applied"},
        {"Moment",
         "global moment equilibrium does not close about Z: taken about the origin, the reactions miss the applied "
         "moment by 1.200e2 kN·mm against 4.000e3 kN·mm"},
    };
    for (const auto& [name, detail] : cases) {
        const Results& out = lc(d, name);
        ASSERT_EQ(out.errors_and_warnings.errors.size(), 1u) << name;
        EXPECT_EQ(out.errors_and_warnings.errors[0].message, singular_text(name, detail));
    }
    ASSERT_EQ(lc(d, "Far").errors_and_warnings.errors.size(), 1u);
    EXPECT_EQ(lc(d, "Far").errors_and_warnings.errors[0].message,
              singular_text("Far", "the solved displacement reaches 5.000e3 mm against a model extent of 4.000e3 mm, "
                                   "which is not a deflection"));
    ASSERT_EQ(lc(d, "Far").errors_and_warnings.warnings.size(), 1u);
    EXPECT_NE(lc(d, "Far").errors_and_warnings.warnings[0].message.find(
                  "reaches 5.000e3 mm against a model extent of 4.000e3 mm."),
              std::string::npos);
}

TEST(EquilibriumSelfChecks, ZeroLoadSetIsCheckedForItsDisplacementsOnly) {
    Doc d = lever();
    // No load and no reactions: force and moment scales are 0.
    Results& quiet = d.result(document::LoadReference::load_case(2), "Empty");
    quiet.displacement_nodes[2] = {0.0, 1.0, 0.0, 0, 0, 0, 0};
    AppliedTotalsMap totals;
    d.self_checks(totals);
    EXPECT_TRUE(lc(d, "Empty").errors_and_warnings.errors.empty());
    EXPECT_EQ(totals.at({ResultKind::LoadCase, "Empty"}).gross_force, 0.0);

    d.z.results->loadcases.at("Empty").displacement_nodes[2].dy = 5.0;  // extent is 4
    totals.clear();
    d.self_checks(totals);
    EXPECT_EQ(error_codes(lc(d, "Empty")), std::vector<std::string>{"singular_model"});
    EXPECT_EQ(warning_codes(lc(d, "Empty")), std::vector<std::string>{"displacement_beyond_model"});
}

TEST(EquilibriumSelfChecks, AtZeroExtentTheMomentScaleComesFromTheMomentsAlone) {
    Doc d;
    d.support(1);
    d.node(1, 0, 0, 0, 1);
    d.node(2, 0, 0, 0);
    d.nodal_moment(1, 2, 100.0, {0.0, 0.0, 1.0});
    Results& r = d.result(document::LoadReference::load_case(1), "Twist");
    set_reaction(r, 1, {0, 0, 0}, {0.0, 0.0, 0.0, 0.0, 0.0, -90.0, 0.0});
    r.displacement_nodes[2] = {1e6, 0.0, 0.0, 0, 0, 0, 0};  // no extent to compare with
    Results& ok = d.result(document::LoadReference::load_case(1), "Twist balanced");
    set_reaction(ok, 1, {0, 0, 0}, {0.0, 0.0, 0.0, 0.0, 0.0, -100.0, 0.0});
    ok.displacement_nodes[2] = {1e6, 0.0, 0.0, 0, 0, 0, 0};
    AppliedTotalsMap totals;
    d.self_checks(totals);
    const Results& out = lc(d, "Twist");
    ASSERT_EQ(out.errors_and_warnings.errors.size(), 1u);
    EXPECT_EQ(out.errors_and_warnings.errors[0].message,
              singular_text("Twist",
                            "global moment equilibrium does not close about Z: taken about the origin, the reactions "
                            "miss the applied moment by 1.000e1 N·m against 1.000e2 N·m"));
    EXPECT_TRUE(lc(d, "Twist balanced").errors_and_warnings.errors.empty());
}

TEST(EquilibriumSelfChecks, SetsWithTheirOwnFailureAreNotChecked) {
    for (const char* code : {"second_order_instability", "hinge_connector_failed"}) {
        Doc d = lever();
        Results& r = d.result(document::LoadReference::load_case(1), "LC1");
        r.solver_diagnostics.analysis_method = "P_DELTA";
        r.displacement_nodes[2] = {1e5, 0.0, 0.0, 0, 0, 0, 0};  // no reactions, huge displacement
        r.errors_and_warnings.errors.push_back({code, "x"});
        AppliedTotalsMap totals;
        d.self_checks(totals);
        EXPECT_EQ(error_codes(lc(d, "LC1")), std::vector<std::string>{code});
        EXPECT_TRUE(lc(d, "LC1").solver_diagnostics.converged) << "the flag is the solver's to set";

        // Numbers that are not finite are never reported as converged.
        d.z.results->loadcases.at("LC1").displacement_nodes[2].dy = kNaN;
        d.self_checks(totals);
        EXPECT_EQ(error_codes(lc(d, "LC1")), std::vector<std::string>{code});
        EXPECT_FALSE(lc(d, "LC1").solver_diagnostics.converged);
    }
}

TEST(EquilibriumSelfChecks, NonFiniteStateIsASingularModelAndNotConverged) {
    struct Case {
        const char* what;
        double reaction_fy;
        double tip_dy;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"NaN reaction", kNaN, -0.01},
        {"infinite reaction", inf, -0.01},
        {"NaN displacement", kP, kNaN},
        {"infinite displacement", kP, -inf},
    };
    for (const Case& c : cases) {
        Doc d = lever();
        Results& r = d.result(document::LoadReference::load_case(1), "LC1");
        set_reaction(r, 1, {0, 0, 0}, {0.0, c.reaction_fy, 0.0, 0.0, 0.0, kP * kArm, 0.0});
        r.displacement_nodes[2] = {0.0, c.tip_dy, 0.0, 0, 0, 0, 0};
        r.errors_and_warnings.errors.push_back({"earlier", "kept"});
        AppliedTotalsMap totals;
        d.self_checks(totals);
        const Results& out = lc(d, "LC1");
        ASSERT_EQ(error_codes(out), (std::vector<std::string>{"earlier", "singular_model"})) << c.what;
        EXPECT_EQ(out.errors_and_warnings.errors[1].message,
                  singular_text("LC1", "the solved displacements or reactions are not finite numbers"))
            << c.what;
        EXPECT_FALSE(out.solver_diagnostics.converged) << c.what;
    }
}

TEST(EquilibriumSelfChecks, CombinationTotalsAreFactoredAndPrefilledEntriesAreKept) {
    Doc d = lever();
    d.combination(1, "ULS", {{1, 1.5}});
    d.combination(2, "Gone", {{1, 1.0}});
    Results& uls = d.result(document::LoadReference::load_combination(1), "ULS");
    set_reaction(uls, 1, {0, 0, 0}, {0.0, 1.5 * kP, 0.0, 0.0, 0.0, 1.5 * kP * kArm, 0.0});
    // A combination whose load vector fails (its id names none) is checked
    // for its displacements only.
    Results& gone = d.result(document::LoadReference::load_combination(7), "Gone");
    gone.displacement_nodes[2] = {0.0, 10.0, 0.0, 0, 0, 0, 0};
    // Totals filled before the check stage (an imperfect combination on its
    // own geometry) are used as they are.
    Results& imperfect = d.result(document::LoadReference::load_combination(1), "Imperfect");
    set_reaction(imperfect, 1, {0, 0, 0}, {0.0, 2.0 * kP, 0.0, 0.0, 0.0, 0.0, 0.0});
    AppliedTotalsMap totals;
    AppliedLoadTotals own;
    own.undeformed = {0.0, -2.0 * kP, 0.0, 0.0, 0.0, 0.0};
    own.deformed = own.undeformed;
    own.gross_force = 2.0 * kP;
    totals[{ResultKind::LoadCombination, "Imperfect"}] = own;

    d.self_checks(totals);
    const auto& combos = d.z.results->loadcombinations;
    EXPECT_TRUE(combos.at("ULS").errors_and_warnings.errors.empty());
    EXPECT_EQ(totals.at({ResultKind::LoadCombination, "ULS"}).undeformed,
              (Vector6{0.0, -1.5 * kP, 0.0, 0.0, 0.0, -1.5 * kP * kArm}));
    EXPECT_FALSE(totals.contains({ResultKind::LoadCombination, "Gone"}));
    EXPECT_EQ(error_codes(combos.at("Gone")), std::vector<std::string>{"singular_model"});
    EXPECT_EQ(warning_codes(combos.at("Gone")), std::vector<std::string>{"displacement_beyond_model"});
    EXPECT_TRUE(combos.at("Imperfect").errors_and_warnings.errors.empty());
    EXPECT_EQ(totals.at({ResultKind::LoadCombination, "Imperfect"}).gross_force, 2.0 * kP);
    // A load case and a combination of the same name are told apart.
    EXPECT_FALSE(totals.contains({ResultKind::LoadCase, "ULS"}));
}

TEST(EquilibriumSelfChecks, NothingHappensWithoutAResultsBundle) {
    Doc d = lever();
    AppliedTotalsMap totals;
    d.self_checks(totals);
    EXPECT_FALSE(d.z.results);
    EXPECT_TRUE(totals.empty());
}

// ===========================================================================
// The check stage on states solved by the engine

// Solves the load case or combination `reference` names of the document on
// its own and keeps its record in the document's results, as the calculation
// writes it.
Results solve_and_keep(document::ZELK& z, const document::LoadReference& reference, const std::string& name) {
    const model::PreparedModel prepared(z);
    recovery::ResultSets sets;
    model::SolveState state;
    const std::uint32_t id = reference.id();
    const model::DofVector f = reference.kind() == ResultKind::LoadCase
                                   ? assembly::load_case_vector_with_pretension(prepared, state, id)
                                   : assembly::assemble_combination_vector(prepared, state, id);
    Results record =
        linear::result_set_record(prepared, linear::solve_linear_active_set(prepared, state, sets, f, name, reference));
    if (!z.results) z.results.emplace();
    linear::result_map(*z.results, reference.kind())[name] = record;
    return record;
}

Results solve_case(document::ZELK& z, std::uint32_t id, const std::string& name) {
    return solve_and_keep(z, document::LoadReference::load_case(id), name);
}

TEST(EquilibriumSelfChecksSolved, StaticallyDeterminateFrameAwayFromTheOrigin) {
    // An L-shaped cantilever clamped at (2, 1, 0): column to (2, 4, 0), beam
    // to (6, 4, 0). Tip load (0, -5000, 2000), 1000 N/m down on the beam and
    // 300 N·m about Z at the tip.
    Doc d;
    d.support(1);
    d.node(1, 2, 1, 0, 1);
    d.node(2, 2, 4, 0);
    d.node(3, 6, 4, 0);
    d.member(1, 1, 2, 1);
    d.member(2, 2, 3, 1);
    d.nodal_load(1, 3, 5000.0, {0.0, -1.0, 0.0});
    d.nodal_load(1, 3, 2000.0, {0.0, 0.0, 1.0});
    d.line_load(1, 2, 1000.0, 1000.0, {0.0, -1.0, 0.0});
    d.nodal_moment(1, 3, 300.0, {0.0, 0.0, 1.0});
    const Results solved = solve_case(d.z, 1, "Frame");

    AppliedTotalsMap totals;
    d.self_checks(totals);
    const Results& out = lc(d, "Frame");
    EXPECT_TRUE(out.errors_and_warnings.errors.empty());

    // The totals, by hand: F = (0, -5000 - 4000, 2000); about the origin the
    // tip load at (6, 4, 0) gives (4·2000, -6·2000, -6·5000), the beam load
    // (resultant 4000 at (4, 4, 0)) gives (0, 0, -16000), plus 300 about Z.
    const AppliedLoadTotals& t = totals.at({ResultKind::LoadCase, "Frame"});
    const Vector6 expected{0.0, -9000.0, 2000.0, 8000.0, -12000.0, -30000.0 - 16000.0 + 300.0};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(t.undeformed[k], expected[k], 1e-6) << k;
    // The single support carries all of it.
    const Vector6 r = reaction_totals(solved.reaction_nodes, nullptr);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(r[k], -expected[k], 1e-6 * 46000.0) << k;
}

TEST(EquilibriumSelfChecksSolved, SelfWeightCaseComparesWithTheWeightActuallyApplied) {
    // A simply supported beam of 6 m and a cantilever post, loaded only by
    // self-weight in load case 1, whose own load lists are empty.
    Doc d;
    d.support(1, {fixed(), fixed(), fixed(), fixed(), free_(), free_()});
    d.support(2, {free_(), fixed(), fixed(), fixed(), free_(), free_()});
    d.support(3);
    d.node(1, 0, 0, 0, 1);
    d.node(2, 6, 0, 0, 2);
    d.node(3, 10, 0, 0, 3);
    d.node(4, 10, 3, 0);
    d.member(1, 1, 2, 1);
    d.member(2, 3, 4, 1);
    d.load_case(1, "Self-weight");
    d.combination(1, "1.35 G", {{1, 1.35}});
    auto& options = d.z.analysis.options;
    options.enable_self_weight = true;
    options.self_weight_load_case_id = 1;
    // The working copy gets its self-weight loads from the surface-load
    // stage, as in every analysis run.
    preparation::distribute_surface_loads(d.z);

    const double weight = 7850.0 * 4e-3 * 9.81 * (6.0 + 3.0);  // density x area x g x length
    const Results sw = solve_case(d.z, 1, "Self-weight");
    EXPECT_NEAR(reaction_totals(sw.reaction_nodes, nullptr)[1], weight, 1e-9 * weight);
    solve_and_keep(d.z, document::LoadReference::load_combination(1), "1.35 G");

    AppliedTotalsMap totals;
    d.self_checks(totals);
    EXPECT_TRUE(lc(d, "Self-weight").errors_and_warnings.errors.empty());
    EXPECT_TRUE(d.z.results->loadcombinations.at("1.35 G").errors_and_warnings.errors.empty());
    const AppliedLoadTotals& t = totals.at({ResultKind::LoadCase, "Self-weight"});
    EXPECT_NEAR(t.undeformed[1], -weight, 1e-9 * weight);
    EXPECT_NEAR(t.gross_force, weight, 1e-9 * weight);
    EXPECT_NEAR(totals.at({ResultKind::LoadCombination, "1.35 G"}).undeformed[1], -1.35 * weight, 1e-9 * weight);

    // Compared with an applied load that lacked the weight, the same result
    // would be refused: the check does look at it.
    for (auto& c : d.z.analysis.load_cases) c.derived_distributed_loads.clear();
    AppliedTotalsMap without;
    d.self_checks(without);
    EXPECT_EQ(error_codes(lc(d, "Self-weight")), std::vector<std::string>{"singular_model"});
}

// A mechanism is no answer whatever it carries. Two signs need no load: no
// support restrains anything, or the stiffness could be factorised only with
// its diagonal regularised (some motion is held by nothing). A beam pinned at
// both ends and held nowhere against twisting is such a mechanism: loaded
// across, its reactions balance and it barely moves, yet the twist is free.
// Every solve schedule carries the sign to the checks: batched (plain
// members), one by one with the cached combinations (a stiff rigid member),
// and the engagement loop with combinations on their own copies (a one-way
// support). Both controls are stable, one of them a pin-jointed truss whose
// joints nothing holds against rotation but the bars' own tiny stiffness.
TEST(EquilibriumSelfChecksSolved, MechanismsAreFlaggedWhateverTheLoad) {
    const std::string kNoSupport =
        "no support restrains the model: no node has a `nodal_support` that holds or springs any of its axes, so "
        "nothing holds the structure in place";
    // The free twist turns every node of the line about X alike: RX at all
    // three, nothing else.
    const std::string kRegularised =
        "its stiffness could be factorised only with the diagonal regularised, so some motion of the structure is "
        "held by nothing: the regularisation had to hold RX at nodes 1, 2, 3";
    enum class Schedule { Batched, Rigid, OneWay };
    struct Case {
        const char* what;
        const char* start_support;  // null: no support at all
        const char* end_support;
        bool loaded;
        bool truss;
        Schedule schedule;
        std::string detail;  // empty: no message
        bool second_order = false;
    };
    const std::vector<Case> cases = {
        {"one member, no support, no load", nullptr, nullptr, false, false, Schedule::Batched, kNoSupport},
        {"supports free on every axis", "------", "------", false, false, Schedule::Batched, kNoSupport},
        // Loaded, it is said to have no support before its reactions are
        // found to miss the load; in second order too.
        {"no support, loaded", nullptr, nullptr, true, false, Schedule::Batched, kNoSupport},
        {"no support, loaded, second order", nullptr, nullptr, true, false, Schedule::Batched, kNoSupport, true},
        {"twist held by nothing, unloaded", "FFF---", "FFF---", false, false, Schedule::Batched, kRegularised},
        {"twist held by nothing, loaded across", "FFF---", "FFF---", true, false, Schedule::Batched, kRegularised},
        // The stiff stand-in of the rigid member leaves the twist the one
        // motion held by nothing. The warping of node 1 is held by the trace
        // of stiffness (1e-10 E A / L) member 1, without i_w, gives it: a
        // regularisation of one share of the median diagonal, which the
        // stand-in raised to that order, named it too before each entry was
        // shifted at its own scale.
        {"twist held by nothing, one by one", "FFF---", "FFF---", true, false, Schedule::Rigid, kRegularised},
        {"twist held by nothing, one-way support", "FFF---", "PFF---", true, false, Schedule::OneWay, kRegularised},
        {"twist held at one end", "FFFF--", "FFF---", true, false, Schedule::Batched, ""},
        {"twist held at one end, one by one", "FFFF--", "FFF---", true, false, Schedule::Rigid, ""},
        {"twist held at one end, one-way support", "FFFF--", "PFF---", true, false, Schedule::OneWay, ""},
        {"pin-jointed truss", "FFF---", "-FF---", true, true, Schedule::Batched, ""},
    };
    for (const Case& c : cases) {
        Doc d;
        d.options().tolerance = 1e-6;
        d.options().rigid_strategy = document::RigidStrategy::RigidMember;
        if (c.second_order) d.options().order = document::AnalysisOrder::Nonlinear;
        std::optional<std::uint32_t> start, end;
        if (c.start_support != nullptr) {
            d.support(1, c.start_support);
            d.support(2, c.end_support);
            start = 1, end = 2;
        }
        // Nodes 1 - 2 - 3 along X, 3 m apart; the truss adds node 4 above
        // node 2 and is held against Z at every joint.
        d.node(1, 0, 0, 0, start);
        d.node(2, 3, 0, 0);
        d.node(3, 6, 0, 0, end);
        if (c.truss) {
            d.support(3, "--F---");
            d.node(4, 3, 2, 0, 3);
            d.z.model.nodes[1].nodal_support = 3;
            for (const auto& [a, b] : {std::pair{1u, 2u}, {2u, 3u}, {1u, 4u}, {4u, 3u}, {2u, 4u}})
                d.member(d.next_member_id(), a, b, 1, MemberType::Truss);
        } else {
            d.member(1, 1, 2, 1);
            d.member(2, 2, 3, 1, c.schedule == Schedule::Rigid ? MemberType::Rigid : MemberType::Normal);
        }
        d.load_case(1, "Across");
        if (c.loaded) d.nodal_load(1, 2, 10e3, {0.0, -1.0, 0.0});
        d.load_case(2, "Nothing");
        d.combination(1, "Both", {{1, 1.5}, {2, 1.0}});

        document::ZELK solved;
        try {
            solved = run_analysis(d.text());
        } catch (const Error& e) {
            ADD_FAILURE() << c.what << ": " << e.message();
            continue;
        }
        ASSERT_TRUE(solved.results) << c.what;
        std::vector<const Results*> sets;
        for (const auto& [name, r] : solved.results->loadcases) sets.push_back(&r);
        for (const auto& [name, r] : solved.results->loadcombinations) sets.push_back(&r);
        ASSERT_EQ(sets.size(), 3u) << c.what;
        for (const Results* r : sets) {
            if (c.detail.empty()) {
                EXPECT_TRUE(r->errors_and_warnings.errors.empty()) << c.what << ": " << r->name;
                EXPECT_TRUE(r->solver_diagnostics.converged) << c.what << ": " << r->name;
                continue;
            }
            ASSERT_EQ(error_codes(*r), std::vector<std::string>{"singular_model"}) << c.what << ": " << r->name;
            EXPECT_EQ(r->errors_and_warnings.errors[0].message, singular_text(r->name, c.detail))
                << c.what << ": " << r->name;
            EXPECT_FALSE(r->solver_diagnostics.converged) << c.what << ": " << r->name;
        }
    }
}

}  // namespace
}  // namespace zelk::pipeline
