// First-order static solution: the active-set solve, the reduced and rigid
// paths, batched and cached solves, superposition, storing result sets and
// one-way support engagement.
//
// Every model is read from JSON text in SI units and solved by the engine;
// the numbers it gives are compared with closed forms of beam and truss
// theory (cantilever, two-span beam, fixed-base portal by slope-deflection,
// statically determinate trusses by joint equilibrium and virtual work) and
// with statics, never with an earlier output of the engine. Where two solve
// paths must agree (batched and one by one, cached and direct, a
// combination and its factored load cases) both are also checked against a
// closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "document/diagnostic_codes.hpp"
#include "document/zelk.hpp"
#include "linear/active_set.hpp"
#include "linear/batched.hpp"
#include "linear/cached_solver.hpp"
#include "linear/linear_solve.hpp"
#include "linear/messages.hpp"
#include "linear/one_way_supports.hpp"
#include "linear/reduced_solve.hpp"
#include "linear/store_results.hpp"
#include "linear/superposition.hpp"
#include "recovery/superposed_results.hpp"

#include "linear_test_support.hpp"
#include "model_builder.hpp"

namespace zelk::linear {
namespace {

using document::Results;
using document::ZELK;
using test_support::Solving;

constexpr double kE = 2.0e11;
constexpr double kG = 8.0e10;
constexpr double kJ = 1e-5;  // torsion constant of every section

// ---------------------------------------------------------------------------
// Models: built with the shared builder, written as text and read back as a
// host's document would be

using document::MemberType;
using test_support::spring;

struct Spec : test_support::ModelBuilder {
    Spec() {
        z.settings.general_info = {"t", "t", "1"};
        steel(1, 355e6, kE, kG, 0.0);
        options().tolerance = 1e-12;
    }
};

ZELK read(const Spec& s) { return document::read_document_json(s.text()); }

// ---------------------------------------------------------------------------
// Looking at results

constexpr std::size_t dof(std::uint32_t node_id, int k) { return 7 * (node_id - 1) + static_cast<std::size_t>(k); }

const document::NodeDisplacement& disp(const Results& r, std::uint32_t node_id) {
    return r.displacement_nodes.at(node_id);
}
const document::NodeForces& reaction(const Results& r, std::uint32_t node_id) {
    return r.reaction_nodes.at(node_id).nodal_forces;
}

using test_support::expect_close;

std::vector<double> displacement_vector(const Solving& model, const Results& r) {
    std::vector<double> u(model.prepared.dof_count(), 0.0);
    for (const auto& [id, d] : r.displacement_nodes) {
        const double v[7] = {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz, d.warp};
        for (int k = 0; k < 7; ++k) u[dof(id, k)] = v[k];
    }
    return u;
}

// Every node displacement and reaction of `a` equals that of `b` within
// `rel` of the largest value of its kind.
void expect_same_state(const Results& a, const Results& b, double rel) {
    ASSERT_EQ(a.displacement_nodes.size(), b.displacement_nodes.size());
    ASSERT_EQ(a.reaction_nodes.size(), b.reaction_nodes.size());
    double umax = 0.0, rmax = 0.0;
    for (const auto& [id, d] : b.displacement_nodes)
        for (double v : {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz}) umax = std::max(umax, std::fabs(v));
    for (const auto& [id, r] : b.reaction_nodes)
        for (double v : {r.nodal_forces.fx, r.nodal_forces.fy, r.nodal_forces.fz, r.nodal_forces.mx,
                         r.nodal_forces.my, r.nodal_forces.mz})
            rmax = std::max(rmax, std::fabs(v));
    for (const auto& [id, d] : b.displacement_nodes) {
        const auto& e = a.displacement_nodes.at(id);
        const double x[6] = {e.dx, e.dy, e.dz, e.rx, e.ry, e.rz}, y[6] = {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz};
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(x[k], y[k], rel * umax) << "node " << id << " dof " << k;
    }
    for (const auto& [id, r] : b.reaction_nodes) {
        const auto& e = a.reaction_nodes.at(id).nodal_forces;
        const auto& f = r.nodal_forces;
        const double x[6] = {e.fx, e.fy, e.fz, e.mx, e.my, e.mz}, y[6] = {f.fx, f.fy, f.fz, f.mx, f.my, f.mz};
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(x[k], y[k], rel * rmax) << "reaction node " << id << " dof " << k;
    }
}

using test_support::solve_case;

Results solve_combination_directly(Solving& model, std::uint32_t id, model::SolveState& state) {
    for (const auto& c : model.prepared.analysis().load_combinations)
        if (c.id == id)
            return model.record(solve_linear_active_set(
                model.prepared, state, model.sets, assembly::assemble_combination_vector(model.prepared, state, id),
                c.name, document::LoadReference::load_combination(id)));
    throw std::runtime_error("no combination");
}

// The loop passes, one solve each, of every [SOLVE] line the first-order
// solves log while `body` runs, in order.
template <class Body>
std::vector<int> logged_loop_passes(Body&& body) {
    auto logger = std::make_shared<logging::CapturingLogger>(logging::Level::Debug,
                                                             std::vector<std::string>{std::string(kSolveLogTarget)});
    {
        logging::ScopedLogger scope(logger, logging::LevelFilter::Debug);
        body();
    }
    constexpr std::string_view kPasses = " iters=";
    std::vector<int> passes;
    for (const auto& e : logger->entries())
        if (const std::size_t at = e.message.find(kPasses); e.message.starts_with("[SOLVE]") && at != std::string::npos)
            passes.push_back(std::stoi(e.message.substr(at + kPasses.size())));
    return passes;
}

// ---------------------------------------------------------------------------
// Models

// Cantilever along X, L = 4, clamped at node 1. LC1: P down (-Y) at the tip,
// bending about local z (I_z); LC2: P along +Z at the tip, bending about
// local y (I_y).
constexpr double kCantileverL = 4.0, kCantileverP = 1000.0, kCantileverIz = 8e-6, kCantileverIy = 2e-5;

Spec cantilever() {
    Spec s;
    s.section(1, 1e-2, kCantileverIy, kCantileverIz, kJ);
    s.support(1);  // no condition: every axis held
    s.cantilever(kCantileverL, 1, 1);
    s.load_case(1, "Tip down");
    s.nodal_load(1, 2, kCantileverP, {0, -1, 0});
    s.load_case(2, "Tip sideways");
    s.nodal_load(2, 2, kCantileverP, {0, 0, 1});
    return s;
}

// Fixed-base portal in the XY plane: columns 1-2 and 4-3 of height h, beam
// 2-3 of span b. LC1: H along +X at node 2; LC2: V down at both tops.
constexpr double kPortalH = 4.0, kPortalB = 6.0, kPortalIc = 1e-4, kPortalIb = 2e-4, kPortalA = 10.0;
constexpr double kPortalLoad = 1e4, kPortalV = 5e4;

Spec portal() {
    Spec s;
    s.section(1, kPortalA, kPortalIc, kPortalIc, kJ);
    s.section(2, kPortalA, kPortalIb, kPortalIb, kJ);
    s.support(1);
    s.portal(kPortalB, kPortalH, 1, 2, 1);
    s.load_case(1, "Wind");
    s.nodal_load(1, 2, kPortalLoad, {1, 0, 0});
    s.load_case(2, "Dead");
    s.nodal_load(2, 2, kPortalV, {0, -1, 0});
    s.nodal_load(2, 3, kPortalV, {0, -1, 0});
    s.combination(1, "ULS", {{1, 1.35}, {2, 1.5}});
    s.combination(2, "Uplift", {{1, -0.9}, {2, 1.0}});
    return s;
}

// Sway of the fixed-base portal under H at the beam (slope-deflection,
// axial deformation neglected): with a = EI_c/h and c = EI_b/b,
// delta = H h^2 (2a + 3c) / (12 a (a + 6c)).
double portal_sway(double h_load) {
    const double a = kE * kPortalIc / kPortalH, c = kE * kPortalIb / kPortalB;
    return h_load * kPortalH * kPortalH * (2 * a + 3 * c) / (12 * a * (a + 6 * c));
}

// A braced panel: pins 1 (0,0) and 2 (4,0), top nodes 3 (0,3) and 4 (4,3);
// posts 1-3 and 2-4 and chord 3-4 are trusses, the diagonals 1-4 (member 4)
// and 2-3 (member 5) tension-only. LC1 pushes node 3 along +X.
constexpr double kPanelL = 4.0, kPanelH = 3.0, kPanelD = 5.0, kPanelA = 1e-3, kPanelP = 1e4;

Spec braced_panel() {
    Spec s;
    s.braced_bay(kPanelL, kPanelH, 1, 1, MemberType::Truss, MemberType::Tension, 1, 2);
    s.section(1, kPanelA, 1e-6, 1e-6, kJ);
    // The top nodes are held out of plane only.
    s.support(1, "FFFFFF");
    s.support(2, "--F---");
    s.load_case(1, "Push");
    s.nodal_load(1, 3, kPanelP, {1, 0, 0});
    s.combination(1, "Pull", {{1, -1.0}});
    s.combination(2, "Push twice", {{1, 2.0}});
    return s;
}

// ---------------------------------------------------------------------------
// Closed forms

TEST(LinearSolve, CantileverTipMatchesBeamTheoryOnBothBendingAxes) {
    Solving model(read(cantilever()));
    const Results down = solve_case(model, 1);
    const Results side = solve_case(model, 2);
    const double L = kCantileverL, P = kCantileverP;
    const double eiz = kE * kCantileverIz, eiy = kE * kCantileverIy;

    expect_close(disp(down, 2).dy, -P * L * L * L / (3 * eiz), 1e-7, 0, "tip deflection PL^3/3EI");
    expect_close(disp(down, 2).rz, -P * L * L / (2 * eiz), 1e-7, 0, "tip rotation PL^2/2EI");
    expect_close(disp(side, 2).dz, P * L * L * L / (3 * eiy), 1e-7, 0, "tip deflection about local y");
    // The support takes the load and its moment about the root.
    expect_close(reaction(down, 1).fy, P, 1e-7, 0, "root shear");
    expect_close(reaction(down, 1).mz, P * L, 1e-7, 0, "root moment");
    expect_close(reaction(down, 1).fx, 0.0, 1e-7, P, "no axial reaction");
    // Stored under its name, holding only the two nodes of the structure.
    ASSERT_FALSE(model.sets.empty());
    EXPECT_EQ(model.record(ResultKind::LoadCase, "Tip down"), down);
    EXPECT_EQ(down.summary.total_displacements, 2u);
    EXPECT_EQ(down.summary.total_reaction_forces, 1u);
    EXPECT_EQ(down.summary.total_member_forces, 1u);
    EXPECT_EQ(down.result_type, document::LoadReference::load_case(1));
}

TEST(LinearSolve, TwoSpanContinuousBeamReactions) {
    // Pins at 0 and 2L, a roller at L, w down on both spans: the end
    // reactions are 3wL/8, the middle one 5wL/4, the middle moment wL^2/8.
    constexpr double L = 5.0, w = 2000.0;
    Spec s;
    s.node(1, 0, 0, 0, 1);
    s.node(2, L, 0, 0, 2);
    s.node(3, 2 * L, 0, 0, 2);
    s.member(1, 1, 2, 1);
    s.member(2, 2, 3, 1);
    s.section(1, 1e-2, 8e-6, 8e-6, kJ);
    s.support(1, "FFFF--");
    s.support(2, "-FFF--");
    s.load_case(1, "UDL");
    s.line_load(1, 1, w, w, {0, -1, 0});
    s.line_load(1, 2, w, w, {0, -1, 0});
    Solving model(read(s));
    const Results r = solve_case(model, 1);

    expect_close(reaction(r, 1).fy, 3 * w * L / 8, 1e-7, 0, "end reaction 1");
    expect_close(reaction(r, 2).fy, 5 * w * L / 4, 1e-7, 0, "middle reaction");
    expect_close(reaction(r, 3).fy, 3 * w * L / 8, 1e-7, 0, "end reaction 3");
    // The beam is continuous over the middle support: hogging moment wL^2/8
    // at the end of span 1 (local z, the node bending the member).
    const auto& m1 = r.member_results.at(1);
    ASSERT_TRUE(m1.local_end_forces);
    expect_close(std::fabs(m1.local_end_forces->mz), w * L * L / 8, 1e-7, 0, "support moment");
    // The middle node does not move vertically, nor rotate (symmetry).
    EXPECT_NEAR(disp(r, 2).rz, 0.0, 1e-12);
}

TEST(LinearSolve, PortalFrameSwayMatchesSlopeDeflection) {
    Solving model(read(portal()));
    const Results r = solve_case(model, 1);
    const double delta = portal_sway(kPortalLoad);
    // Axial shortening of the members, neglected by the closed form, is
    // of relative order I / (A h^2) here.
    expect_close(disp(r, 2).dx, delta, 1e-4, 0, "sway at node 2");
    expect_close(disp(r, 3).dx, delta, 1e-4, 0, "sway at node 3");
    // The two bases share the horizontal load equally; overturning is
    // carried by a vertical couple.
    expect_close(reaction(r, 1).fx + reaction(r, 4).fx, -kPortalLoad, 1e-9, 0, "horizontal equilibrium");
    expect_close(reaction(r, 1).fx, -kPortalLoad / 2, 1e-4, 0, "base shear");
    expect_close(reaction(r, 1).fy + reaction(r, 4).fy, 0.0, 1e-9, kPortalLoad, "vertical equilibrium");
}

// ---------------------------------------------------------------------------
// Tension-only members

TEST(ActiveSet, SlackDiagonalIsDroppedAndTheRestActsAsTheDeterminateTruss) {
    // Pushing node 3 stretches diagonal 1-4 and shortens 2-3, which goes
    // slack. Without it the panel is determinate: chord N34 = -P, diagonal
    // N14 = P d / L, post N24 = -P H / L, and by virtual work
    // u3x = P / EA (L + d^3 / L^2 + H^3 / L^2).
    Solving model(read(braced_panel()));
    std::vector<ActiveDecisionEvent> decisions;
    const SolveTrace trace = [&](const SolveTraceEvent& e) {
        if (const auto* d = std::get_if<ActiveDecisionEvent>(&e)) decisions.push_back(*d);
    };
    model::SolveState state;
    Results r;
    const std::vector<int> passes = logged_loop_passes([&] {
        r = model.record(solve_linear_active_set(model.prepared, state, model.sets,
                                                 assembly::load_case_vector_with_pretension(model.prepared, state, 1),
                                                 "Push", document::LoadReference::load_case(1), trace));
    });
    const double P = kPanelP, L = kPanelL, H = kPanelH, d = kPanelD, ea = kE * kPanelA;
    // A member that can switch keeps the loop: solved with the brace
    // engaged, then again without it.
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_GE(passes[0], 2);

    expect_close(disp(r, 3).dx, P / ea * (L + d * d * d / (L * L) + H * H * H / (L * L)), 1e-6, 0, "u3x");
    EXPECT_EQ(state.active_set.at(5), false);
    EXPECT_EQ(state.active_set.at(4), true);
    // The slack member reports nothing; the stretched one N = P d / L.
    EXPECT_EQ(r.member_results.at(5).local_start_forces->fx, 0.0);
    expect_close(r.member_results.at(4).local_start_forces->fx, -P * d / L, 1e-6, 0, "diagonal force");
    expect_close(r.member_results.at(3).local_start_forces->fx, P, 1e-6, 0, "chord in compression");
    expect_close(reaction(r, 1).fx, -P, 1e-6, 0, "R1x");
    expect_close(reaction(r, 1).fy, -P * H / L, 1e-6, 0, "R1y");
    expect_close(reaction(r, 2).fy, P * H / L, 1e-6, 0, "R2y");
    expect_close(reaction(r, 2).fx, 0.0, 1e-6, P, "R2x");
    // The switch was reported once, for member 5, as a compression.
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].member_id, 5u);
    EXPECT_EQ(decisions[0].reason, "n < -tol → OFF");
    EXPECT_LT(decisions[0].axial_force, 0.0);
}

TEST(ActiveSet, ReversedLoadSlackensTheOtherDiagonal) {
    // The reversed push, as combination "Pull" = -1 x Push, solved every way
    // a combination is solved. With diagonal 1-4 slack, chord and post 2-4
    // carry nothing and u3x = -P / EA (d^3 / L^2 + H^3 / L^2).
    const double P = kPanelP, L = kPanelL, H = kPanelH, d = kPanelD, ea = kE * kPanelA;
    const double expected = -P / ea * (d * d * d / (L * L) + H * H * H / (L * L));

    Solving direct_model(read(braced_panel()));
    model::SolveState direct_state;
    const Results direct = solve_combination_directly(direct_model, 1, direct_state);
    expect_close(disp(direct, 3).dx, expected, 1e-6, 0, "direct");
    EXPECT_EQ(direct_state.active_set.at(4), false);
    EXPECT_EQ(direct_state.active_set.at(5), true);
    expect_close(direct.member_results.at(5).local_start_forces->fx, -P * d / L, 1e-6, 0, "diagonal 2-3");
    EXPECT_EQ(direct.member_results.at(4).local_start_forces->fx, 0.0);

    // From the superposed load case (its set says member 4 is slack), and
    // through the cached solver, whose all-engaged solution fails the check.
    Solving model(read(braced_panel()));
    solve_case(model, 1);
    const std::optional<assembly::DofVector> seed = combination_displacement_by_superposition(model.prepared, model.sets, 1);
    ASSERT_TRUE(seed);
    EXPECT_EQ(active_set_from_displacement(model.prepared, *seed).at(4), false);
    const Results seeded = model.record(solve_combination_active_set(model.prepared, model.sets, 1));
    expect_close(disp(seeded, 3).dx, expected, 1e-6, 0, "seeded");
    const LinearSolverCache cache = precompute_linear_solver(model.prepared);
    ASSERT_TRUE(std::holds_alternative<PenalisedSparse>(cache));
    const Results cached = model.record(solve_with_cached_factorization(model.prepared, model.sets, 1, cache));
    expect_close(disp(cached, 3).dx, expected, 1e-6, 0, "cached");
    // Nothing of these was stored.
    EXPECT_TRUE(model.sets.sets(ResultKind::LoadCombination).empty());

    // "Push twice" shortens diagonal 2-3 as well: again the full solve.
    const Results twice = model.record(solve_with_cached_factorization(model.prepared, model.sets, 2, cache));
    const double push = P / ea * (L + d * d * d / (L * L) + H * H * H / (L * L));
    expect_close(disp(twice, 3).dx, 2 * push, 1e-6, 0, "cached push twice");
}

TEST(ActiveSet, TautTieKeepsTheCachedSolution) {
    // A tension-only tie 1-2 along X pulled at node 2 stays taut under every
    // combination of positive factors: the cached solution stands after one
    // active-set check, u2x = f P L / EA.
    constexpr double L = 2.0, A = 1e-3, P = 1e4;
    Spec s;
    s.node(1, 0, 0, 0, 1);
    s.node(2, L, 0, 0, 2);
    s.member(1, 1, 2, 1, MemberType::Tension);
    s.section(1, A, 1e-6, 1e-6, kJ);
    s.support(1);
    s.support(2, "-FFFFF");
    s.load_case(1, "Pull");
    s.nodal_load(1, 2, P, {1, 0, 0});
    s.combination(1, "Pull 1.5", {{1, 1.5}});
    Solving model(read(s));
    const LinearSolverCache cache = precompute_linear_solver(model.prepared);
    int passes = 0;
    const SolveTrace trace = [&](const SolveTraceEvent& e) {
        if (std::holds_alternative<ActiveMapSummaryEvent>(e)) ++passes;
    };
    const Results r = model.record(solve_with_cached_factorization(model.prepared, model.sets, 1, cache, trace));
    EXPECT_EQ(passes, 1) << "one check, no fallback solve";
    expect_close(disp(r, 2).dx, 1.5 * P * L / (kE * A), 1e-9, 0, "u2x");
    expect_close(r.member_results.at(1).local_end_forces->fx, 1.5 * P, 1e-9, 0, "tie force");
    expect_close(reaction(r, 1).fx, -1.5 * P, 1e-9, 0, "R1x");
}

TEST(ActiveSet, MaxIterationsZeroFailsAtOnce) {
    Spec s = braced_panel();
    s.options().max_iterations = 0;
    Solving model(read(s));
    try {
        solve_case(model, 1);
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Active-set iteration did not converge within 0 iterations");
    }
    EXPECT_TRUE(model.sets.empty());
}

// Bars from a free node (rotations held) to six held nodes at about unit
// distance: one plain truss, one compression-only and four tension-only.
// From every member engaged the revisions run S0 -> S1 -> S2 -> S3 -> S1:
// each set slackens a member the one before engaged, and the third brings
// back the first. (Found, and checked, with a small independent iteration
// of the same rules on k d d^T stiffnesses.)
Spec cycling_bars(std::uint32_t max_iterations) {
    Spec s;
    s.node(1, 0, 0, 0, 1);
    s.support(1, "---FFF");
    s.support(2);
    struct Bar {
        double x, y, z, area;
        MemberType type;
    };
    const Bar bars[] = {{-0.1, 0.1, -1.0, 6.5e-6, MemberType::Truss},  {-0.7, 0.3, 0.6, 5.4e-5, MemberType::Compression},
                        {-0.6, -0.6, -0.5, 1.9e-5, MemberType::Tension}, {-0.6, -0.8, -0.1, 3.1e-4, MemberType::Tension},
                        {0.3, -0.6, 0.7, 2.3e-4, MemberType::Tension},   {0.4, 0.3, 0.9, 1e-5, MemberType::Tension}};
    std::uint32_t id = 1;
    for (const Bar& b : bars) {
        s.node(id + 1, b.x, b.y, b.z, 2);
        s.section(id, b.area, 1e-6, 1e-6, kJ);
        s.member(id, 1, id + 1, id, b.type);
        ++id;
    }
    s.load_case(1, "Push");
    s.nodal_load(1, 1, 1e6, {-1.08, 0.22, -0.31});
    s.options().max_iterations = max_iterations;
    return s;
}

// A revision that brings back a set already solved with can only go round:
// the loop ends with the message of the limit after a few passes, not after
// `max_iterations` (4294967295 of them would take weeks).
TEST(ActiveSet, ACycleOfSetsEndsAsTheLimitDoesWithoutRunningToIt) {
    constexpr std::uint32_t kLimit = 1000;
    Solving model(read(cycling_bars(kLimit)));
    int passes = 0;
    const SolveTrace trace = [&](const SolveTraceEvent& e) {
        if (std::holds_alternative<ActiveMapSummaryEvent>(e)) ++passes;
    };
    model::SolveState state;
    try {
        solve_linear_active_set(model.prepared, state, model.sets,
                                assembly::load_case_vector_with_pretension(model.prepared, state, 1), "Push",
                                document::LoadReference::load_case(1), trace);
        FAIL() << "the set cycles: no solution";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Active-set iteration did not converge within 1000 iterations");
    }
    EXPECT_LE(passes, 5);
    EXPECT_TRUE(model.sets.empty());
}

// ---------------------------------------------------------------------------
// Line loads on bars without moment capacity

// A bar has no end moments, so it carries a transverse load to its ends as a
// simply supported span: a load rising linearly from 0 to q over L gives
// qL/6 at the start and qL/3 at the end (not the 3/20 and 7/20 of a beam
// fixed at both ends), in the load vector and in the recovered end forces.
TEST(MemberLoads, BarsWithoutMomentCapacityShareTransverseLoadsByTheLeverRule) {
    constexpr double L = 6.0, q = 1000.0;
    for (const MemberType type : {MemberType::Truss, MemberType::Tension, MemberType::Compression}) {
        SCOPED_TRACE(document::member_type_name(type));
        Spec s;
        s.node(1, 0, 0, 0, 1);
        s.node(2, L, 0, 0, 1);
        s.support(1);
        s.member(1, 1, 2, 1, type);
        s.section(1, 1e-3, 1e-6, 1e-6, kJ);
        s.line_load(1, 1, 0.0, q, {0, -1, 0});
        Solving model(read(s));
        const Results r = solve_case(model, 1);
        expect_close(reaction(r, 1).fy, q * L / 6.0, 1e-12, 0, "start reaction");
        expect_close(reaction(r, 2).fy, q * L / 3.0, 1e-12, 0, "end reaction");
        const document::MemberResult& m = r.member_results.at(1);
        expect_close(std::fabs(m.local_start_forces->fy), q * L / 6.0, 1e-12, 0, "start shear");
        expect_close(std::fabs(m.local_end_forces->fy), q * L / 3.0, 1e-12, 0, "end shear");
        expect_close(m.start_node_forces->fy, q * L / 6.0, 1e-12, 0, "the node holds the bar up");
    }
}

// ---------------------------------------------------------------------------
// Rigid links

// Cantilever 1-2 along X (L = 3) clamped at node 1, a rigid arm 2-3 of
// length a along +Y, LC1: P along +X at node 3; combination 1 twice LC1.
constexpr double kArmL = 3.0, kArmA = 0.5, kArmP = 1000.0, kArmArea = 1e-2, kArmI = 8e-6;

Spec rigid_arm() {
    Spec s;
    s.node(1, 0, 0, 0, 1);
    s.node(2, kArmL, 0, 0);
    s.node(3, kArmL, kArmA, 0);
    s.member(1, 1, 2, 1);
    s.member(2, 2, 3, 1, MemberType::Rigid);
    s.section(1, kArmArea, kArmI, kArmI, kJ);
    s.support(1);
    s.load_case(1, "Arm");
    s.nodal_load(1, 3, kArmP, {1, 0, 0});
    s.combination(1, "Twice", {{1, 2.0}});
    return s;
}

TEST(RigidPath, RigidArmCarriesForceAndMomentToTheCantilever) {
    // The beam takes N = P and M_z = -a P at its tip, so u2x = PL/EA,
    // u2y = -aPL^2/(2EI), theta = -aPL/EI and node 3 moves u3x = u2x - theta a.
    constexpr double L = kArmL, a = kArmA, P = kArmP, A = kArmArea, I = kArmI;
    const double ei = kE * I, theta = -a * P * L / ei;
    const double u2x = P * L / (kE * A), u2y = -a * P * L * L / (2 * ei), u3x = u2x - theta * a;

    Solving model(read(rigid_arm()));
    const Results r = solve_case(model, 1);
    expect_close(disp(r, 2).dx, u2x, 1e-6, 0, "u2x");
    expect_close(disp(r, 2).dy, u2y, 1e-6, 0, "u2y");
    expect_close(disp(r, 2).rz, theta, 1e-6, 0, "theta");
    expect_close(disp(r, 3).dx, u3x, 1e-6, 0, "u3x");
    expect_close(disp(r, 3).dy, u2y, 1e-6, 0, "u3y follows the tip");
    expect_close(reaction(r, 1).fx, -P, 1e-6, 0, "R1x");
    expect_close(reaction(r, 1).mz, a * P, 1e-6, 0, "R1 moment");

    // The prepared reduced solver gives twice that for "Twice".
    const LinearSolverCache cache = precompute_linear_solver(model.prepared);
    ASSERT_TRUE(std::holds_alternative<DenseReduced>(cache));
    const Results twice = model.record(solve_with_cached_factorization(model.prepared, model.sets, 1, cache));
    expect_close(disp(twice, 3).dx, 2 * u3x, 1e-6, 0, "cached u3x");
    expect_close(disp(twice, 2).dy, 2 * u2y, 1e-6, 0, "cached u2y");
    expect_close(reaction(twice, 1).mz, 2 * a * P, 1e-6, 0, "cached R1 moment");
}

TEST(RigidPath, RigidGroupReactionGoesToTheSupportedMaster) {
    // A rigid arm 1-3 of length a along +Y from the clamped root of a
    // cantilever 1-2, P along +X at its end: the load goes straight into the
    // support, which reports -P and the moment -r x F = +aP about Z; nothing
    // moves. Node 3 also has a Z support, but as a slave of the group it
    // reports nothing.
    constexpr double a = 0.5, P = 1000.0;
    Spec s;
    s.node(1, 0, 0, 0, 1);
    s.node(2, 3, 0, 0);
    s.node(3, 0, a, 0, 2);
    s.member(1, 1, 2, 1);
    s.member(2, 1, 3, 1, MemberType::Rigid);
    s.section(1, 1e-2, 8e-6, 8e-6, kJ);
    s.support(1);
    s.support(2, "--F---");
    s.load_case(1, "Arm");
    s.nodal_load(1, 3, P, {1, 0, 0});
    s.combination(1, "Twice", {{1, 2.0}});
    Solving model(read(s));
    const LinearSolverCache cache = precompute_linear_solver(model.prepared);
    ASSERT_TRUE(std::holds_alternative<DenseReduced>(cache));
    // The load lands on the held root's reduced variables, which the
    // prepared solver must keep at zero.
    for (const Results& r : {solve_case(model, 1), model.record(solve_with_cached_factorization(model.prepared, model.sets, 1, cache))}) {
        const double f = r.result_type.kind() == document::LoadReference::Kind::LoadCase ? 1.0 : 2.0;
        SCOPED_TRACE(r.name);
        expect_close(reaction(r, 1).fx, -f * P, 1e-9, 0, "R1x");
        expect_close(reaction(r, 1).mz, f * a * P, 1e-9, 0, "R1z moment");
        expect_close(reaction(r, 1).fy, 0.0, 1e-9, P, "R1y");
        EXPECT_EQ(reaction(r, 3).fz, 0.0);
        EXPECT_EQ(reaction(r, 3).fx, 0.0);
        EXPECT_NEAR(disp(r, 3).dx, 0.0, 1e-12);
        EXPECT_NEAR(disp(r, 2).dy, 0.0, 1e-12);
    }
}

// A cantilever 1-3 (L = 4 along X) clamped at node 1, which its support
// leaves free along X; a rigid link holds node 1 to node 2 (one below it),
// whose support holds X. Node 1, supported and carrying the beam, is the
// group's master. P along X and Q along Y at the tip: by statics node 2
// alone takes -P along X, node 1 takes -Q and the moment that closes the
// balance about Z, P - Q L (node 2's force acts one below node 1); and the
// tip moves as on a fixed cantilever, u3x = P L / EA, u3y = Q L^3 / 3EI
// (within the compliance of the penalty that holds node 2's X through the
// link, or of the stiff member that stands for it).
TEST(RigidPath, WhatTheMasterCannotHoldIsHeldByTheGroupsOtherSupports) {
    constexpr double L = 4.0, P = 1000.0, Q = 300.0, A = 1e-2, I = 8e-6;
    for (const document::RigidStrategy strategy :
         {document::RigidStrategy::LinearMpc, document::RigidStrategy::RigidMember}) {
        SCOPED_TRACE(static_cast<int>(strategy));
        Spec s;
        s.node(1, 0, 0, 0, 1);
        s.node(2, 0, -1, 0, 2);
        s.node(3, L, 0, 0);
        s.support(1, "-FFFFF");
        s.support(2);
        s.member(1, 1, 3, 1);
        s.member(2, 1, 2, 1, MemberType::Rigid);
        s.section(1, A, I, I, kJ);
        s.options().rigid_strategy = strategy;
        s.load_case(1, "Tip");
        s.nodal_load(1, 3, P, {1, 0, 0});
        s.nodal_load(1, 3, Q, {0, 1, 0});
        s.load_case(2, "Along X");
        s.nodal_load(2, 3, P, {1, 0, 0});
        Solving model(read(s));

        const Results r = solve_case(model, 1);
        expect_close(reaction(r, 2).fx, -P, 1e-9, 0, "node 2 holds X");
        expect_close(reaction(r, 1).fx, 0.0, 1e-9, P, "node 1 is free along X");
        expect_close(reaction(r, 1).fy + reaction(r, 2).fy, -Q, 1e-9, 0, "Y");
        expect_close(reaction(r, 1).mz + reaction(r, 2).mz, P - Q * L, 1e-9, 0, "moment about Z");
        expect_close(disp(r, 3).dx, P * L / (kE * A), 1e-2, 0, "u3x");
        expect_close(disp(r, 3).dy, Q * L * L * L / (3 * kE * I), 1e-2, 0, "u3y");

        const Results along_x = solve_case(model, 2);
        expect_close(reaction(along_x, 2).fx, -P, 1e-9, 0, "X alone: node 2");
        expect_close(reaction(along_x, 1).mz + reaction(along_x, 2).mz, P, 1e-9, 0, "X alone: moment");
    }
}

// ---------------------------------------------------------------------------
// Combinations, batched and cached solves

TEST(Combinations, EqualTheFactoredSumOfTheirLoadCasesOnEveryPath) {
    Solving model(read(portal()));
    const std::vector<std::uint32_t> cases{1, 2}, combos{1, 2};
    solve_load_cases_batched(model.prepared, model.sets, cases);
    const Results& wind = model.record(ResultKind::LoadCase, "Wind");
    const Results& dead = model.record(ResultKind::LoadCase, "Dead");
    // The load cases themselves: the sway, and axial shortening V h / EA.
    expect_close(disp(wind, 2).dx, portal_sway(kPortalLoad), 1e-4, 0, "wind sway");
    expect_close(disp(dead, 2).dy, -kPortalV * kPortalH / (kE * kPortalA), 1e-6, 0, "dead shortening");

    const std::vector<double> u1 = displacement_vector(model, wind), u2 = displacement_vector(model, dead);
    const double factors[2][2] = {{1.35, 1.5}, {-0.9, 1.0}};
    const LinearSolverCache cache = precompute_linear_solver(model.prepared);
    Solving batched_model(read(portal()));
    solve_load_cases_batched(batched_model.prepared, batched_model.sets, cases);
    solve_combinations_batched(batched_model.prepared, batched_model.sets, combos);

    for (std::uint32_t c = 1; c <= 2; ++c) {
        SCOPED_TRACE("combination " + std::to_string(c));
        std::vector<double> sum(u1.size());
        for (std::size_t i = 0; i < u1.size(); ++i) sum[i] = factors[c - 1][0] * u1[i] + factors[c - 1][1] * u2[i];

        const std::optional<assembly::DofVector> superposed = combination_displacement_by_superposition(model.prepared, model.sets, c);
        ASSERT_TRUE(superposed);
        Solving direct_model(read(portal()));
        model::SolveState direct_state;
        const Results direct = solve_combination_directly(direct_model, c, direct_state);
        const Results cached = model.record(solve_with_cached_factorization(model.prepared, model.sets, c, cache));
        const Results& batched =
            batched_model.record(ResultKind::LoadCombination, model.prepared.analysis().load_combinations[c - 1].name);

        const double scale = *std::max_element(sum.begin(), sum.end(), [](double x, double y) {
            return std::fabs(x) < std::fabs(y);
        });
        const std::vector<double> ud = displacement_vector(direct_model, direct);
        for (std::size_t i = 0; i < sum.size(); ++i) {
            EXPECT_NEAR((*superposed)[i], sum[i], 1e-12 * std::fabs(scale)) << "superposed dof " << i;
            EXPECT_NEAR(ud[i], sum[i], 1e-9 * std::fabs(scale)) << "direct dof " << i;
        }
        expect_same_state(cached, direct, 1e-9);
        expect_same_state(batched, direct, 1e-9);
        EXPECT_EQ(cached.result_type, document::LoadReference::load_combination(c));
        // Reactions of the combination balance its factored loads.
        const double fx = factors[c - 1][0] * kPortalLoad, fy = -2 * factors[c - 1][1] * kPortalV;
        expect_close(reaction(direct, 1).fx + reaction(direct, 4).fx, -fx, 1e-9, 0, "sum Rx");
        expect_close(reaction(direct, 1).fy + reaction(direct, 4).fy, -fy, 1e-9, 0, "sum Ry");
    }
}

TEST(Batched, SolvesEqualOneByOneSolvesAndStoreInOrder) {
    Solving batched(read(cantilever()));
    const std::vector<std::uint32_t> ids{1, 2};
    solve_load_cases_batched(batched.prepared, batched.sets, ids);
    Solving single(read(cantilever()));
    const Results r1 = solve_case(single, 1);
    const Results r2 = solve_case(single, 2);

    ASSERT_FALSE(batched.sets.empty());
    ASSERT_EQ(batched.sets.sets(ResultKind::LoadCase).size(), 2u);
    expect_same_state(batched.record(ResultKind::LoadCase, "Tip down"), r1, 1e-12);
    expect_same_state(batched.record(ResultKind::LoadCase, "Tip sideways"), r2, 1e-12);
    // and both against the closed form
    expect_close(disp(batched.record(ResultKind::LoadCase, "Tip down"), 2).dy,
                 -kCantileverP * std::pow(kCantileverL, 3) / (3 * kE * kCantileverIz), 1e-7, 0, "batched tip");
}

TEST(Batched, RefusesUnknownIdsBeforeSolving) {
    Solving model(read(cantilever()));
    const std::vector<std::uint32_t> cases{1, 7};
    try {
        solve_load_cases_batched(model.prepared, model.sets, cases);
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "LoadCase 7 not found.");
    }
    EXPECT_TRUE(model.sets.empty());
    const std::vector<std::uint32_t> combos{3};
    try {
        solve_combinations_batched(model.prepared, model.sets, combos);
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "LoadCombination 3 not found.");
    }
}

TEST(Batched, SymbolicAnalysisIsCachedForTheElasticPattern) {
    Solving model(read(portal()));
    const kernels::SymbolicCholeskyPtr analysis = cache_symbolic_factorization(model.prepared);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->dimension(), model.prepared.dof_count());
}

// ---------------------------------------------------------------------------
// Superposition and storing

TEST(Superposition, NeedsEveryStoredLoadCase) {
    Solving model(read(portal()));
    EXPECT_FALSE(combination_displacement_by_superposition(model.prepared, model.sets, 1)) << "no results at all";
    solve_case(model, 1);
    EXPECT_FALSE(combination_displacement_by_superposition(model.prepared, model.sets, 1)) << "Dead not solved";
    EXPECT_FALSE(combination_displacement_by_superposition(model.prepared, model.sets, 9)) << "no such combination";
}

TEST(Superposition, CombinationResultsOnlyFromEveryCaseOfAFirstOrderRegularSolve) {
    Solving model(read(portal()));
    const auto superposed = [&](std::uint32_t id) {
        return recovery::superpose_combination_results(model.prepared, recovery::load_case_set_index(model.sets), id);
    };
    solve_case(model, 1);
    EXPECT_FALSE(superposed(1)) << "Dead not solved";
    solve_case(model, 2);
    EXPECT_FALSE(superposed(9)) << "no such combination";
    const std::optional<recovery::SuperposedResults> sum = superposed(2);
    ASSERT_TRUE(sum);
    // "Uplift" = -0.9 Wind + Dead: the bases carry 0.9 H back and 2 V up.
    // The sum holds the reactions as the sets keep them: seven values a
    // supported node, ascending ids.
    const std::vector<std::uint32_t> held = recovery::reaction_node_ids(model.prepared.model());
    ASSERT_EQ(held, (std::vector<std::uint32_t>{1, 4}));
    ASSERT_EQ(sum->reactions.size(), 14u);
    const double fx = sum->reactions[0] + sum->reactions[7];
    const double fy = sum->reactions[1] + sum->reactions[8];
    expect_close(fx, 0.9 * kPortalLoad, 1e-9, 0, "sum Rx");
    expect_close(fy, 2 * kPortalV, 1e-9, 0, "sum Ry");

    // A set from a regularised stiffness or with errors is no linear response to sum.
    const auto mark = [&](const char* name, auto change) {
        recovery::SolvedSet set = *model.sets.find(ResultKind::LoadCase, name);
        model.sets.erase(ResultKind::LoadCase, name);
        change(set);
        model.sets.store(std::move(set));
    };
    mark("Wind", [](recovery::SolvedSet& s) { s.stiffness_regularised = true; });
    EXPECT_FALSE(superposed(2)) << "regularised";
    mark("Wind", [](recovery::SolvedSet& s) {
        s.stiffness_regularised = false;
        s.errors.push_back({});
    });
    EXPECT_FALSE(superposed(2)) << "errors";
}

TEST(StoreResults, RepeatedNamesAreNumberedAndNonFiniteStatesRefused) {
    Solving model(read(cantilever()));
    const std::size_t n = model.prepared.dof_count();
    model::SolveState state;
    state.trial.displacement.assign(n, 0.0);
    const std::vector<double> r(n, 0.0);
    std::vector<std::string> names;
    auto logger = std::make_shared<logging::CapturingLogger>(logging::Level::Warn);
    {
        logging::ScopedLogger scope(logger, logging::LevelFilter::Warn);
        for (int i = 0; i < 3; ++i)
            names.push_back(store_case_results(model.prepared, state, model.sets, "Dead",
                                               document::LoadReference::load_case(1), r,
                                               model::SetFormulation::FirstOrder, {})
                                .name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Dead", "Dead (2)", "Dead (3)"}));
    const auto entries = logger->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].message, "Duplicate load case name 'Dead', renamed to 'Dead (3)'");
    EXPECT_EQ(entries[1].target, recovery::kResultsLogTarget);
    EXPECT_EQ(model.record(ResultKind::LoadCase, "Dead (3)").name, "Dead (3)");
    // A combination of the same name lives in its own map.
    EXPECT_EQ(store_case_results(model.prepared, state, model.sets, "Dead",
                                 document::LoadReference::load_combination(1), r,
                                 model::SetFormulation::FirstOrder, {})
                  .name,
              "Dead");

    Solving fresh(read(cantilever()));
    model::SolveState bad = state;
    bad.trial.displacement.back() = std::numeric_limits<double>::quiet_NaN();
    try {
        store_case_results(fresh.prepared, bad, fresh.sets, "Bad", document::LoadReference::load_case(1), r,
                           model::SetFormulation::FirstOrder, {});
        FAIL() << "no failure";
    } catch (const Error& e) {
        // The code is the diagnostics table's, and it begins the text.
        EXPECT_EQ(e.code(), document::codes::non_finite_solution);
        EXPECT_EQ(e.message(),
                  "non_finite_solution: displacement vector for 'Bad' contains NaN/Inf — the system is singular or "
                  "numerically degenerate");
    }
    EXPECT_TRUE(fresh.sets.empty());
}

// A solution that is not finite ends the call, and the caller reads its code
// from the head of the text alone (the diagnostics table says so): every
// such refusal, whichever solve raises it, begins with the code it carries.
TEST(StoreResults, NonFiniteRefusalsBeginWithTheirCode) {
    for (const MessageFormat& m :
         {messages::kNonFiniteSolution, messages::kNonFiniteDisplacement, messages::kNonFiniteReactions}) {
        SCOPED_TRACE(m.text);
        EXPECT_EQ(m.code, document::codes::non_finite_solution);
        EXPECT_TRUE(m.text.starts_with(std::string(m.code) + ": "));
    }
}

// ---------------------------------------------------------------------------
// One-way supports

// Two spans of L on X; node 1 pinned, node 2 a roller, node 3 a roller that
// may only push up (PositiveOnly); P down at node 4, the middle of span 1.
constexpr double kOneWayL = 4.0, kOneWayP = 1e4, kOneWayI = 8e-6;

Spec beam_on_one_way_support(char end_condition) {
    Spec s;
    s.node(1, 0, 0, 0, 1);
    s.node(2, kOneWayL, 0, 0, 2);
    s.node(3, 2 * kOneWayL, 0, 0, 3);
    s.node(4, kOneWayL / 2, 0, 0);
    s.member(1, 1, 4, 1);
    s.member(2, 4, 2, 1);
    s.member(3, 2, 3, 1);
    s.section(1, 1e-2, kOneWayI, kOneWayI, kJ);
    s.support(1, "FFFF--");
    s.support(2, "-FFF--");
    s.support(3, std::string{'-', end_condition, 'F', 'F', '-', '-'});
    s.load_case(1, "Point");
    s.nodal_load(1, 4, kOneWayP, {0, -1, 0});
    return s;
}

Results solve_with_engagement(Solving& model, model::SolveState& state) {
    const SolveAndStore solve = [&](model::SolveState& s) -> recovery::SolvedSet& {
        return test_support::solve_case_set(model, 1, s);
    };
    return model.record(solve_with_support_engagement(model.prepared, state, model.sets,
                                                      document::LoadReference::load_case(1), false, solve));
}

TEST(OneWaySupports, PullingSupportLiftsAndTheBeamActsSimplySupportedWithOverhang) {
    // Held, the far end would have to pull the beam down; lifted, span 1 is
    // simply supported (reactions P/2) and the unloaded overhang turns with
    // the end slope PL^2/(16EI): node 3 rises by PL^3/(16EI).
    Solving model(read(beam_on_one_way_support('P')));
    model::SolveState state;
    const Results r = solve_with_engagement(model, state);
    const double L = kOneWayL, P = kOneWayP, ei = kE * kOneWayI;

    EXPECT_EQ(state.lifted_support_dofs, (std::set<std::uint64_t>{dof(3, 1)}));
    expect_close(reaction(r, 1).fy, P / 2, 1e-6, 0, "R1");
    expect_close(reaction(r, 2).fy, P / 2, 1e-6, 0, "R2");
    EXPECT_EQ(reaction(r, 3).fy, 0.0);
    expect_close(disp(r, 3).dy, P * L * L * L / (16 * ei), 1e-6, 0, "overhang tip rises");
    EXPECT_TRUE(r.errors_and_warnings.warnings.empty());
    // One record under the case's name: the first solve's was replaced.
    ASSERT_EQ(model.sets.sets(ResultKind::LoadCase).size(), 1u);
    EXPECT_EQ(model.record(ResultKind::LoadCase, "Point"), r);

    // A support that may only hold the beam down stays engaged and takes
    // the continuous beam's end reaction: the support moment -3PL/32 of the
    // three-moment equation gives R3 = -3P/32.
    Solving held(read(beam_on_one_way_support('N')));
    model::SolveState held_state;
    const Results h = solve_with_engagement(held, held_state);
    EXPECT_TRUE(held_state.lifted_support_dofs.empty());
    expect_close(reaction(h, 3).fy, -3 * P / 32, 1e-6, 0, "R3 of the continuous beam");
}

TEST(OneWaySupports, LiftAndReengageCycleStopsWithAWarning) {
    // A solve that keeps putting node 1 below a PositiveOnly support while
    // pulling on it: held, the reaction pulls (lift); lifted, the node sits
    // below the support (engage). The loop must stop on the repeated state
    // and say so in the result set.
    Spec s;
    s.node(1, 0, 0, 0, 1);
    s.node(2, 2, 0, 0, 2);
    s.member(1, 1, 2, 1);
    s.section(1, 1e-2, 8e-6, 8e-6, kJ);
    s.support(1, "FPFFFF");
    s.support(2);
    s.load_case(1, "Fake");
    Solving model(read(s));
    const std::size_t n = model.prepared.dof_count();
    int solves = 0;
    const SolveAndStore fake = [&](model::SolveState& state) -> recovery::SolvedSet& {
        ++solves;
        state.trial.displacement.assign(n, 0.0);
        state.trial.displacement[dof(1, 1)] = -1e-3;
        const std::vector<double> r(n, 0.0);
        return store_case_results(model.prepared, state, model.sets, "Fake", document::LoadReference::load_case(1), r,
                                  model::SetFormulation::FirstOrder, {});
    };
    model::SolveState state;
    const Results out = model.record(solve_with_support_engagement(model.prepared, state, model.sets,
                                                                   document::LoadReference::load_case(1), false, fake));
    // {} -> {lifted} -> {} -> {lifted}: the third change repeats a state.
    EXPECT_EQ(solves, 4);
    ASSERT_EQ(out.errors_and_warnings.warnings.size(), 1u);
    EXPECT_EQ(out.errors_and_warnings.warnings[0].code, "one_way_support_engagement_cycle");
    EXPECT_EQ(model.record(ResultKind::LoadCase, "Fake").errors_and_warnings, out.errors_and_warnings);
    EXPECT_EQ(model.sets.sets(ResultKind::LoadCase).size(), 1u);
}

// ---------------------------------------------------------------------------
// Reactions of a model with plate elements

// Cantilever 1-2 (L = 2) with a spring of k under its tip and P down at the
// tip; a plate element spans it and held node 3, which a stub 1-3 also
// reaches.
constexpr double kPlateL = 2.0, kPlateP = 1e4, kPlateSpring = 2e6, kPlateI = 8e-6;

Spec plate_on_cantilever() {
    Spec s;
    s.node(1, 0, 0, 0, 1);
    s.node(2, kPlateL, 0, 0, 2);
    s.node(3, 0, 1, 0, 1);
    s.member(1, 1, 2, 1);
    s.member(2, 1, 3, 1);
    s.section(1, 1e-2, kPlateI, kPlateI, kJ);
    s.support(1);
    test_support::SupportConditions on_spring = test_support::conditions("------");
    on_spring[1] = spring(kPlateSpring);
    s.support(2, on_spring);
    s.plate(1, {1, 2, 3}, 1, 0.01);
    s.load_case(1, "Tip");
    s.nodal_load(1, 2, kPlateP, {0, -1, 0});
    return s;
}

TEST(PlatePath, ReactionsAreSupportForcesWithSpringsReportingMinusKu) {
    // Whatever the plate adds, the reactions are K_e u - F: at the spring
    // -k u, and they balance the load. Held DOFs are eliminated exactly, so
    // they come out exactly zero.
    constexpr double L = kPlateL, P = kPlateP, k = kPlateSpring, I = kPlateI;
    Solving model(read(plate_on_cantilever()));
    const Results r = solve_case(model, 1);

    const double uy = disp(r, 2).dy;
    EXPECT_LT(uy, 0.0);
    expect_close(reaction(r, 2).fy, -k * uy, 1e-9, 0, "spring reaction -k u");
    double sum_fy = 0.0;
    for (const auto& [id, rec] : r.reaction_nodes) sum_fy += rec.nodal_forces.fy;
    expect_close(sum_fy, P, 1e-9, 0, "reactions balance the load");
    EXPECT_EQ(disp(r, 1).dy, 0.0);
    EXPECT_EQ(disp(r, 1).rz, 0.0);
    // Beam and spring share the load by stiffness (no plate stiffness yet
    // would give exactly this; with one the tip moves less).
    EXPECT_LE(-uy, P / (3 * kE * I / (L * L * L) + k) * (1 + 1e-9));
}

// ---------------------------------------------------------------------------
// Solves counted

// The displacement of one solve of the state's own K under `f`.
std::vector<double> one_solve(const Solving& model, const model::SolveState& state, std::span<const double> f) {
    const CscMatrix k = assembly::assemble_global_stiffness(model.prepared, state, false);
    return solve_reduced_system(model.prepared, state, k, f, build_constraint_mode(model.prepared, state), "singular");
}

TEST(ActiveSet, NothingToSwitchIsOneSolve) {
    // Without a tension- or compression-only member one solve answers. The
    // loop used to solve again for its test of settled displacements, on
    // the same K and load: two solves of them give the same bits, and the
    // answer is those bits. On the held-DOF path, the rigid-link path, the
    // exact elimination of a model with plates, and in each solve of the
    // one-way support engagement (lifted, then solved again).
    struct Case {
        const char* name;
        Spec spec;
        std::size_t solves;  // [SOLVE] lines: solves of the engagement loop
    };
    const Case cases[] = {{"held DOFs", portal(), 1},
                          {"rigid links", rigid_arm(), 1},
                          {"plates", plate_on_cantilever(), 1},
                          {"one-way support", beam_on_one_way_support('P'), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Solving model(read(c.spec));
        model::SolveState state;
        Results r;
        const std::vector<int> passes = logged_loop_passes([&] {
            r = c.solves == 1 ? solve_case(model, 1, state) : solve_with_engagement(model, state);
        });
        EXPECT_EQ(passes, std::vector<int>(c.solves, 1));
        const model::DofVector f = assembly::load_case_vector_with_pretension(model.prepared, state, 1);
        const std::vector<double> first = one_solve(model, state, f);
        EXPECT_EQ(one_solve(model, state, f), first);
        EXPECT_EQ(state.trial.displacement, first);
    }
    // And the numbers are the structure's: the portal's sway by slope
    // deflection (axial shortening neglected there, of order I / (A h^2)).
    Solving model(read(portal()));
    expect_close(disp(solve_case(model, 1), 2).dx, portal_sway(kPortalLoad), 1e-4, 0, "sway");
}

// A model without anything to switch converged only where a second pass was
// allowed; one pass is all it needs.
TEST(ActiveSet, OnePassSolvesAModelWithNothingToSwitch) {
    Spec s = cantilever();
    s.options().max_iterations = 1;
    Solving model(read(s));
    const double eiz = kE * kCantileverIz, L = kCantileverL;
    expect_close(disp(solve_case(model, 1), 2).dy, -kCantileverP * L * L * L / (3 * eiz), 1e-7, 0, "tip");
}

}  // namespace
}  // namespace zelk::linear
