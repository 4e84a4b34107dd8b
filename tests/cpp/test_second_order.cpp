// The second-order solve through the driver: combinations solved in parallel
// repeat bit for bit for any number of threads and any slice size, and a step
// that fails as one converges when the substeps are refined; and one member
// in the corotational formulation carries no force under a rigid motion.
// Numbers are checked against the exact beam-column solution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "core/log.hpp"
#include "document/zelk.hpp"
#include "elements/corotational_response.hpp"
#include "elements/dof_layout.hpp"
#include "json/sink.hpp"
#include "model/prepared_model.hpp"
#include "model_builder.hpp"
#include "pipeline/analysis.hpp"

namespace {

using namespace zelk;

constexpr double kPi = 3.14159265358979323846;
constexpr double kE = 2.1e11;
constexpr double kI = 8e-5;
constexpr double kHeight = 4.0;

// The engine's Debug log of a run, captured.
std::shared_ptr<logging::CapturingLogger> debug_logger() {
    return std::make_shared<logging::CapturingLogger>(
        logging::Level::Debug, std::vector<std::string>{"zelk_calculations::models::zelk::zelk"});
}

document::ZELK run_logged(const std::string& text, const std::shared_ptr<logging::CapturingLogger>& logger) {
    const logging::ScopedLogger guard(logger, logging::LevelFilter::Debug);
    return pipeline::run_analysis(text);
}

// A column along +Y fixed at its base, in `pieces` members (nodes 1 at the
// base to pieces + 1 at the top). The area is large: the closed form's axis
// does not shorten.
test_support::ModelBuilder column(std::uint32_t pieces) {
    test_support::ModelBuilder b;
    b.material(1, kE, 8.1e10, 7850);
    b.section(1, 10.0, kI, kI, 1e-5);
    b.support(1, "FFFFFF");
    b.cantilever(kHeight, 1, 1, pieces, {0, 0, 0}, {0, 1, 0});
    b.z.analysis.options.order = document::AnalysisOrder::Nonlinear;
    b.z.analysis.options.tolerance = 1e-9;
    b.z.analysis.options.nonlinear_method = document::NonlinearMethod::PDelta;
    return b;
}

double critical_load() { return kPi * kPi * kE * kI / (4 * kHeight * kHeight); }

// Tip drift of the exact beam-column solution, u = L sqrt(P / EI).
double exact_drift(double p, double h) {
    const double u = kHeight * std::sqrt(p / (kE * kI));
    return h * kHeight * kHeight * kHeight / (3 * kE * kI) * 3 * (std::tan(u) - u) / (u * u * u);
}

// The solved document as text, the solve times (which differ from run to
// run) left out.
std::string solved_without_times(const std::string& input) {
    document::ZELK out = pipeline::run_analysis(input);
    if (out.results) {
        for (auto* sets : {&out.results->loadcases, &out.results->loadcombinations})
            for (auto& [name, set] : *sets) set.solver_diagnostics.solve_time_ms.reset();
    }
    json::Sink sink;
    document::write_document_json(out, sink);
    return sink.buf;
}

// The solved text of `input` on eight threads, with the solves side by side
// in slices of each of `slices`, is the one of a single thread solving one
// at a time.
void expect_same_bits_on_any_threads_and_slices(const std::string& input, std::initializer_list<const char*> slices) {
    std::string reference;
    {
        const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        ::setenv("ZELK_MAX_PARALLEL_SOLVES", "1", 1);
        reference = solved_without_times(input);
    }
    for (const char* slice : slices) {
        const tbb::global_control many(tbb::global_control::max_allowed_parallelism, 8);
        ::setenv("ZELK_MAX_PARALLEL_SOLVES", slice, 1);
        EXPECT_TRUE(solved_without_times(input) == reference) << "slices of " << slice;
    }
    ::unsetenv("ZELK_MAX_PARALLEL_SOLVES");
}

TEST(SecondOrderSchedule, CombinationsRepeatBitForBitForAnyThreadsAndSlices) {
    test_support::ModelBuilder b = column(4);
    const double pcr = critical_load();
    b.nodal_load(1, 5, 0.5 * pcr, {0, -1, 0});
    b.nodal_load(2, 5, 0.1 * pcr, {1, 0, 0});
    b.nodal_load(3, 5, 0.05 * pcr, {0, 0, 1});
    for (std::uint32_t c = 1; c <= 6; ++c)
        b.combination(c, "C" + std::to_string(c), {{1, 0.2 * c}, {2, 1.0}, {3, c % 2 ? 1.0 : -1.0}});
    const std::string input = b.text();
    expect_same_bits_on_any_threads_and_slices(input, {"1", "4", "8"});
    // The corotational correction and the divided members of the Consistent
    // formulation: one solve at a time (no stiffness analysis made to size
    // them) gives the bits of the solves side by side.
    for (const bool corotational : {true, false}) {
        SCOPED_TRACE(corotational ? "corotational" : "consistent");
        test_support::ModelBuilder other = b;
        if (corotational)
            other.z.analysis.options.nonlinear_method = document::NonlinearMethod::Corotational;
        else
            other.z.analysis.options.pdelta_formulation = document::PDeltaFormulation::Consistent;
        expect_same_bits_on_any_threads_and_slices(other.text(), {"1", "4"});
    }

    const document::ZELK solved = pipeline::run_analysis(input);
    ASSERT_TRUE(solved.results);
    ASSERT_EQ(solved.results->loadcombinations.size(), 6u);
    for (std::uint32_t c = 1; c <= 6; ++c) {
        const document::Results& r = solved.results->loadcombinations.at("C" + std::to_string(c));
        EXPECT_TRUE(r.solver_diagnostics.converged);
        EXPECT_NEAR(r.displacement_nodes.at(5).dx, exact_drift(0.2 * c * 0.5 * pcr, 0.1 * pcr),
                    1e-4 * std::fabs(exact_drift(0.2 * c * 0.5 * pcr, 0.1 * pcr)))
            << c;
    }
}

TEST(SecondOrderSchedule, TheWholeLoadInOneStepBelowTheCriticalLoadAndTheLimitSearchedPastIt) {
    // A column with nothing that switches: below its critical load the whole
    // load is one Newton solve from the first-order state (solved for every
    // load case of the stage on one factorisation), whose answer is
    // the beam-column's; past it the one step meets a tangent that is not
    // positive definite and hands the load to the search for the limit,
    // which finds the column's critical load between its last equilibrium
    // and the lowest load without one, in a few attempts.
    struct Case {
        double share;  // of the critical load
        bool stable;
    };
    for (const Case c : {Case{0.6, true}, Case{1.2, false}}) {
        SCOPED_TRACE(c.share);
        test_support::ModelBuilder b = column(4);
        const double pcr = critical_load();
        b.nodal_load(1, 5, c.share * pcr, {0, -1, 0});
        b.nodal_load(1, 5, 0.01 * pcr, {1, 0, 0});
        const auto logger = debug_logger();
        const document::ZELK solved = run_logged(b.text(), logger);
        ASSERT_TRUE(solved.results);
        ASSERT_TRUE(solved.results->loadcases.contains("LC1"));
        const document::Results& r = solved.results->loadcases.at("LC1");
        bool searched = false;
        for (const auto& e : logger->entries())
            searched = searched || e.message.starts_with("  one step failed ⇒ searching the limit from rest");
        EXPECT_EQ(searched, !c.stable);
        EXPECT_EQ(r.solver_diagnostics.converged, c.stable);
        if (c.stable) {
            EXPECT_LE(r.solver_diagnostics.iterations, 6u);
            const double drift = exact_drift(c.share * pcr, 0.01 * pcr);
            EXPECT_NEAR(r.displacement_nodes.at(5).dx, drift, 1e-4 * drift);
        } else {
            ASSERT_EQ(r.errors_and_warnings.errors.size(), 1u);
            EXPECT_EQ(r.errors_and_warnings.errors.front().code, "second_order_instability");
            EXPECT_TRUE(r.errors_and_warnings.errors.front().message.starts_with(
                "Second-order analysis: no equilibrium was found under this load"));
            EXPECT_LE(r.solver_diagnostics.iterations, 40u);
        }
    }
}

// A frame of 3 x 2 bays and 3 storeys, every other beam on moment-rotation
// connectors about its strong axis at both ends (a diagram that yields past
// its end), floor loads on the beams and wind at the nodes; combinations 3
// and 4 on a sway imperfection of 1/200. With `rigid_link`, one top corner
// carries a rigid cantilever: the solve then eliminates the rigid links.
std::string semi_rigid_frame(bool rigid_link) {
    test_support::ModelBuilder b;
    b.material(1, 2.1e11, 8.1e10);
    b.section(1, 1.5e-2, 2.5e-4, 8.6e-5, 1.9e-6);
    b.section(2, 8.4e-3, 1.3e-5, 2.3e-4, 5.1e-7);
    b.support(1, "FFFFFF");
    const test_support::BuildingFrame f = b.building_frame(3, 2, 3, 5.0, 3.5, 1, 2, 1);
    document::MemberHinge& h = b.hinge(1);
    h.hinge_type = "SemiRigid";
    document::MomentRotationCurve diagram;
    diagram.points = {{0.0, 0.0}, {0.001, 60e3}, {0.004, 120e3}, {0.02, 150e3}};
    diagram.symmetric = true;
    diagram.start = document::CurveEndBehavior::Continuous;
    diagram.end = document::CurveEndBehavior::Yielding;
    h.moment_rotation_mz = diagram;
    std::vector<std::uint32_t> beams = f.beams_x;
    beams.insert(beams.end(), f.beams_z.begin(), f.beams_z.end());
    for (std::size_t i = 0; i < beams.size(); i += 2) {
        document::Member& m = b.z.model.members.at(beams[i] - 1);
        m.start_hinge = m.end_hinge = 1;
    }
    if (rigid_link) {
        const std::uint32_t tip = b.add_node(-1.0, 3 * 3.5, 0.0);
        b.add_member(f.floor(3, 0, 0), tip, 1, document::MemberType::Rigid);
    }
    for (const std::uint32_t m : beams) b.line_load(1, m, -20e3, -20e3, {0.0, 1.0, 0.0});
    for (std::uint32_t level = 1; level <= 3; ++level)
        for (std::uint32_t k = 0; k < f.lines_z; ++k) b.nodal_load(2, f.floor(level, 0, k), 15e3, {1.0, 0.0, 0.0});
    b.combination(1, "ULS", {{1, 1.35}, {2, 1.5}});
    b.combination(2, "SLS", {{1, 1.0}, {2, -1.0}});
    b.combination(3, "ULS imperfect", {{1, 1.35}, {2, 0.9}});
    b.combination(4, "ULS imperfect, wind back", {{1, 1.35}, {2, -0.9}});
    b.z.analysis.imperfection_cases.push_back(
        document::ImperfectionCase{1, {3, 4}, {document::SwayImperfection{1.0 / 200, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}},
                                   {}});
    b.z.analysis.options.order = document::AnalysisOrder::Nonlinear;
    b.z.analysis.options.nonlinear_method = document::NonlinearMethod::PDelta;
    return b.text();
}

TEST(SecondOrderSchedule, ASemiRigidImperfectFrameRepeatsBitForBitForAnyThreadsAndSlices) {
    // Every member loop of an iteration (internal forces, tangent, connector
    // forces, the load vector that the connectors' secants move, the
    // yielding-line forces of the rigid-link path) and the imperfect
    // combinations side by side: the same bits on one thread as on many.
    for (const bool rigid_link : {false, true}) {
        SCOPED_TRACE(rigid_link ? "rigid link" : "no rigid link");
        const std::string input = semi_rigid_frame(rigid_link);
        expect_same_bits_on_any_threads_and_slices(input, {"1", "3", "8"});

        const document::ZELK solved = pipeline::run_analysis(input);
        ASSERT_TRUE(solved.results);
        for (const auto& f : solved.results->solve_failures) ADD_FAILURE() << f.error;
        for (const auto& f : solved.results->load_case_failures) ADD_FAILURE() << f.error;
        EXPECT_EQ(solved.results->loadcombinations.size(), 4u);
        for (const auto& [name, set] : solved.results->loadcombinations) EXPECT_TRUE(set.solver_diagnostics.converged) << name;
    }
}

// Two pretensioned cables from supports at x = -a and x = +a (nodes 2 and 3)
// to a centre node (node 1), which moves in its plane.
test_support::ModelBuilder cable_pair(double a, double pretension) {
    test_support::ModelBuilder b;
    b.material(1, kE, 8.1e10);
    b.section(1, 2e-4, 1e-9, 1e-9, 1e-9);
    b.support(1, "FFFFFF");
    b.support(2, "--FFFF");
    b.add_node(0.0, 0.0, 0.0, 2);
    b.add_node(-a, 0.0, 0.0, 1);
    b.add_node(a, 0.0, 0.0, 1);
    for (std::uint32_t end : {2u, 3u}) b.add_member(end, 1, 1, document::MemberType::Cable).pretension = pretension;
    b.z.analysis.options.order = document::AnalysisOrder::Nonlinear;
    b.z.analysis.options.tolerance = 1e-9;
    return b;
}

TEST(SecondOrderSchedule, AStepThatFailsAsOneConvergesOnceTheSubstepsAreRefined) {
    // A combination starts from its superposed load-case results and takes
    // the whole load in one step. A cable stiffens as it sags, so the sum of
    // the two sags is far from the sag under the sum of the loads: three
    // Newton directions do not close that gap and the step fails. The
    // combination then goes the way of a load case, and refined substeps
    // reach the equilibrium.
    const double a = 5.0, t0 = 20e3, w1 = 10e3, w2 = 30e3;
    test_support::ModelBuilder b = cable_pair(a, t0);
    b.nodal_load(1, 1, w1, {0, -1, 0});
    b.nodal_load(2, 1, w2, {0, -1, 0});
    b.combination(1, "W", {{1, 1.0}, {2, 1.0}});
    b.z.analysis.options.max_iterations = 3;

    const auto logger = debug_logger();
    const document::ZELK solved = run_logged(b.text(), logger);
    ASSERT_TRUE(solved.results);
    for (const auto& f : solved.results->solve_failures) ADD_FAILURE() << f.error;
    for (const auto& f : solved.results->load_case_failures) ADD_FAILURE() << f.error;
    ASSERT_TRUE(solved.results->loadcombinations.contains("W"));
    const document::Results& r = solved.results->loadcombinations.at("W");
    EXPECT_TRUE(r.solver_diagnostics.converged);
    EXPECT_TRUE(r.errors_and_warnings.errors.empty());

    // The sag v of the pair: 2 EA (l - l0) / l0 * v / l = W, l = sqrt(a^2 + v^2),
    // l0 the length that the pretension stretches to a; by bisection.
    const double ea = kE * 2e-4;
    const double rest = a / (1 + t0 / ea);
    double lo = 0.0, hi = a;
    for (int i = 0; i < 200; ++i) {
        const double v = 0.5 * (lo + hi);
        const double l = std::hypot(a, v);
        (2 * ea * (l - rest) / rest * v / l < w1 + w2 ? lo : hi) = v;
    }
    EXPECT_NEAR(-r.displacement_nodes.at(1).dy, lo, 1e-4 * lo);

    // The one step failed, the combination went back to the predictor in 20
    // substeps, and those were refined in turn.
    bool restarted = false;
    bool refined = false;
    for (const auto& e : logger->entries()) {
        restarted = restarted || e.message ==
                                     "  one step from the superposed start failed ⇒ starting again from the "
                                     "first-order predictor in 20 substeps";
        refined = refined || (restarted && e.message.find("/20 failed ⇒ refining substeps to 40") != std::string::npos);
    }
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(refined);
}

TEST(SecondOrderFinalisation, ATieSlackOnlyAtTheCorotationalStateIsSwitchedOffAndTheNewtonSolveGoesOn) {
    // A cantilever bent by a tip moment into an arc of radius EI / M, and a
    // tension-only tie from its base to its tip. To P-Delta the tip does not
    // move along the beam, so the tie carries nothing and stays engaged
    // through the substeps. The corotational solve curls the beam and brings
    // the tip closer to the base: the tie would be pushed, so it is slack at
    // that state. Switched off, the Newton solve goes on at the full load
    // without it, and the result is the free cantilever's elastica, a
    // converged corotational result, not a linear solve of the new set.
    const double length = 4.0, theta = 0.3;
    const double moment = theta * kE * kI / length;
    const double radius = kE * kI / moment;
    test_support::ModelBuilder b;
    b.material(1, kE, 8.1e10, 7850);
    b.section(1, 5e-3, kI, kI, 1e-5);
    b.support(1, "FFFFFF");
    const test_support::Shape beam = b.cantilever(length, 1, 1, 20);
    const std::uint32_t tip = beam.nodes.back();
    const std::uint32_t tie = b.add_member(beam.nodes.front(), tip, 1, document::MemberType::Tension).id;
    b.nodal_moment(1, tip, moment, {0, 0, 1});
    b.z.analysis.options.order = document::AnalysisOrder::Nonlinear;
    b.z.analysis.options.tolerance = 1e-9;
    b.z.analysis.options.nonlinear_method = document::NonlinearMethod::Corotational;

    const auto logger = debug_logger();
    const document::ZELK solved = run_logged(b.text(), logger);
    ASSERT_TRUE(solved.results);
    ASSERT_TRUE(solved.results->loadcases.contains("LC1"));
    const document::Results& r = solved.results->loadcases.at("LC1");
    EXPECT_TRUE(r.solver_diagnostics.converged);
    EXPECT_EQ(r.solver_diagnostics.analysis_method, "COROTATIONAL");
    EXPECT_TRUE(r.errors_and_warnings.errors.empty());
    for (const document::SolverMessage& w : r.errors_and_warnings.warnings)
        EXPECT_NE(w.code, "unilateral_slack_resolve") << w.message;
    EXPECT_EQ(r.solver_diagnostics.unilateral_engagement_flips, (std::vector<std::uint32_t>{tie}));
    const document::NodeDisplacement& d = r.displacement_nodes.at(tip);
    EXPECT_NEAR(d.rz, theta, 1e-6 * theta);
    EXPECT_LT(std::hypot(d.dx - (radius * std::sin(theta) - length), d.dy - radius * (1 - std::cos(theta))),
              1e-5 * length);

    bool resumed = false;
    for (const auto& e : logger->entries())
        resumed = resumed || e.message == "  slack members switched off at the solution → resuming step 20/20";
    EXPECT_TRUE(resumed);
}

TEST(CorotationalMember, RigidMotionCarriesNoForce) {
    // One member, start (1, 2, 3) to end (4, 6, 3).
    test_support::ModelBuilder builder;
    builder.material(1, kE, 8.1e10);
    builder.section(1, 5e-3, kI, kI, 1e-5);
    builder.add_node(1.0, 2.0, 3.0);
    builder.add_node(4.0, 6.0, 3.0);
    builder.add_member(1, 2, 1);
    const model::PreparedModel prepared(builder.z);
    const document::Model& m = prepared.model();
    const document::AnalysisOptions options;

    // A turn of 0.7 rad about a skew axis through the start node, then a
    // translation: the nodes turn with the member.
    const elements::Vec3 axis = elements::Vec3(1.0, -2.0, 2.0).normalized();
    const elements::Mat3 q = Eigen::AngleAxisd(0.7, axis).toRotationMatrix();
    const elements::Vec3 a(1.0, 2.0, 3.0), b(4.0, 6.0, 3.0), t(0.3, -0.1, 0.2);
    std::vector<double> u(14, 0.0);
    for (int k = 0; k < 3; ++k) {
        u[k] = t[k];
        u[7 + k] = (q * (b - a) + a + t - b)[k];
        u[3 + k] = u[10 + k] = 0.7 * axis[k];
    }
    for (const auto kind : {elements::CorotationalTangent::Iteration, elements::CorotationalTangent::Stability}) {
        const auto rigid = elements::corotational_member_response(m, options, prepared.context(), m.members[0], u,
                                                                  nullptr, nullptr, kind);
        ASSERT_TRUE(rigid);
        EXPECT_LT(rigid->end_forces.norm(), 1e-6);  // against EA of about 1e9
        // The tangent is symmetric.
        EXPECT_LT((rigid->tangent - rigid->tangent.transpose()).norm(), 1e-9 * rigid->tangent.norm());
    }
}

}  // namespace
