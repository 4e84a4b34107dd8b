// The analysis driver end to end on small documents: which schedule solves
// what, the log lines of a run, the self-weight case, the refusals, and the
// shape of the returned document.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "document/zelk.hpp"
#include "json/sink.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/member_division.hpp"
#include "model_builder.hpp"

namespace zelk {
namespace {

// The JSON text of one input document, held as fragments that a test changes before text() joins
// them. The default is a portal in the XY plane: columns 1 and 3 rise from nodes 1 and 4 to Y = 3,
// and member 2 spans the 4 between nodes 2 and 3. The fragments are spliced in unchecked, so each
// must leave the whole as valid JSON.
struct Doc {
    std::string members =
        R"([{"id":1,"start_node_id":1,"end_node_id":2,"section":1,"rotation_angle":0,"weight":0,"member_type":"Normal"},)"
        R"({"id":2,"start_node_id":2,"end_node_id":3,"section":1,"rotation_angle":0,"weight":0,"member_type":"Normal"},)"
        R"({"id":3,"start_node_id":3,"end_node_id":4,"section":1,"rotation_angle":0,"weight":0,"member_type":"Normal"}])";
    // Support 1 holds all six degrees of freedom; support 2 holds Y in the positive sense only and
    // gives no entry for RY and RZ. Support 2 has to stay last in the array: some tests drop it by
    // cutting the text at its opening and closing the bracket again.
    std::string supports =
        R"([{"id":1,"X":{"condition_type":"Fixed"},"Y":{"condition_type":"Fixed"},"Z":{"condition_type":"Fixed"},)"
        R"("RX":{"condition_type":"Fixed"},"RY":{"condition_type":"Fixed"},"RZ":{"condition_type":"Fixed"}},)"
        R"({"id":2,"X":{"condition_type":"Fixed"},"Y":{"condition_type":"PositiveOnly"},)"
        R"("Z":{"condition_type":"Fixed"},"RX":{"condition_type":"Fixed"}}])";
    // Goes into node 4 without quotes, so it must read as a JSON number. "2" puts the node on the
    // one-way support.
    std::string support_of_node_4 = "1";
    // The inside of the options object without its braces, so a test can append a field that
    // starts with a comma. No max_iterations is given here; the configuration line of the log
    // shows the 20 that a run then uses.
    std::string options = R"("solve_loadcases":true,"tolerance":1e-6,"dimensionality":"3D","rigid_strategy":"RigidMember","order":"Linear")";
    // The ids 3 and 7 are neither consecutive nor equal to the positions 1 and 2, so a mix-up of
    // id and position shows in lines such as "LC 1/2 (id=3) done.".
    std::string load_cases =
        R"([{"id":3,"name":"Dead","nodal_loads":[{"id":1,"node":2,"magnitude":-1000,"direction":[0,1,0],"load_type":"force"}]},)"
        R"({"id":7,"name":"Wind","nodal_loads":[{"id":1,"node":2,"magnitude":500,"direction":[1,0,0],"load_type":"force"}]}])";
    // Each factor pair is a load case id, then its factor: 1.35 times case 3 plus 1.5 times case
    // 7. A test that replaces the load cases must keep both ids or replace this as well.
    std::string combinations =
        R"([{"id":1,"name":"ULS","load_case_factors":[[3,1.35],[7,1.5]],"check":"ULS"}])";
    // Spliced in straight after the combinations array, so a value that is not empty has to begin
    // with a comma. The same holds for extra_model, which follows the supports.
    std::string extra_analysis;
    std::string extra_model;  // further fields of the model

    // Member sets are always written as an empty list. The imperfection test searches for exactly
    // that text to put a set in its place, so its spelling matters.
    std::string text() const {
        return std::string(R"({"settings":{"general_info":{"project_name":"p","author":"a","version":"1"},)")
               + R"("unit_settings":{}},"model":{"nodes":[)"
               + R"({"id":1,"X":0,"Y":0,"Z":0,"nodal_support":1},{"id":2,"X":0,"Y":3,"Z":0},)"
               + R"({"id":3,"X":4,"Y":3,"Z":0},{"id":4,"X":4,"Y":0,"Z":0,"nodal_support":)" + support_of_node_4 +
               "}],\"member_sets\":[],\"members\":" + members +
               R"(,"materials":[{"id":1,"name":"S","e_mod":2.1e11,"g_mod":8.1e10,"density":7850,"yield_stress":3.55e8}],)"
               R"("sections":[{"id":1,"name":"B","material":1,"i_y":2e-5,"i_z":1e-5,"j":1e-6,"area":4e-3}],)"
               R"("nodal_supports":)" + supports + extra_model + R"(},"analysis":{"options":{)" + options +
               "},\"load_cases\":" + load_cases + ",\"load_combinations\":" + combinations + extra_analysis + "}}";
    }
};

struct Solved {
    document::ZELK solved;
    std::vector<std::string> lines;  // analysis target, info and above
};

// Solves the document while a logger captures the analysis target. The guard installs the logger
// for this scope only, and an exception from the run passes through to the test, which then fails.
Solved run(const Doc& doc) {
    auto logger = std::make_shared<logging::CapturingLogger>(logging::Level::Info,
                                                             std::vector<std::string>{"zelk_calculations::analysis"});
    logging::ScopedLogger guard(logger, logging::LevelFilter::Info);
    Solved r{pipeline::run_analysis(doc.text()), {}};
    for (const auto& e : logger->entries()) r.lines.push_back(e.message);
    return r;
}

// Turns a refusal into its message. A run that succeeds gives "<solved>", so a comparison with the
// expected message fails readably. Exceptions of types other than Error are not caught.
std::string failure(const Doc& doc) {
    try {
        pipeline::run_analysis(doc.text());
    } catch (const Error& e) {
        return e.message();
    }
    return "<solved>";
}

// Compares whole lines, not parts of them: a changed count, id or full stop in the log makes the
// line count as missing.
bool has_line(const Solved& r, const std::string& line) {
    for (const std::string& l : r.lines)
        if (l == line) return true;
    return false;
}

// The expected counts follow from the input: three members with member 2 cut in two make
// members_total=4, and cases 3 and 7 plus the self-weight case make load_cases=3.
TEST(Driver, ConfigurationAndSummaryLinesCountSplitMembersAndTheSelfWeightCase) {
    Doc doc;
    doc.options += R"(,"enable_self_weight":true)";
    // One interior point load splits member 2 in two.
    doc.load_cases =
        R"([{"id":3,"name":"Dead","member_point_loads":[{"id":1,"member":2,"position":0.25,"direction":[0,-1,0],)"
        R"("magnitude":1000,"axes":"global"}]},{"id":7,"name":"Wind"}])";
    const Solved r = run(doc);
    // An assertion that ends the test, since the next checks index the first two lines.
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0],
              "Analysis configuration → order=Linear, rigid_strategy=RigidMember, solve_loadcases=true, "
              "max_iterations=20, tolerance=0.000001");
    EXPECT_EQ(r.lines[1], "Model summary → member_sets=0, members_total=4, load_cases=3, load_combinations=1");

    // The added case is solved and reported, the returned document does not
    // list it, and it takes the id after the largest (7).
    ASSERT_TRUE(r.solved.results);
    EXPECT_EQ(r.solved.analysis.load_cases.size(), 2u);
    const auto it = r.solved.results->loadcases.find("Self-weight");
    ASSERT_NE(it, r.solved.results->loadcases.end());
    EXPECT_EQ(it->second.result_type, document::LoadReference::load_case(8));
    // The split member is reported once, under its own id.
    for (const auto& [name, set] : r.solved.results->loadcases) {
        EXPECT_EQ(set.member_results.size(), 3u) << name;
        EXPECT_TRUE(set.member_results.contains(2)) << name;
    }
}

// The log lines tell which schedule was taken. Each case names lines that must appear and lines of
// the other schedule that must not, so a silent change of path fails even when the results stay
// right.
TEST(Driver, SchedulesFollowTheMembersAndSupports) {
    // One model variant: the type of the diagonal member 4, the support of node 4, and the lines
    // to find and not to find. The first field labels the failure messages.
    struct Case {
        const char* what;
        std::string member_type;
        std::string support_of_node_4;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"plain frame: both stages batched", "Normal", "1",
         {"Batch-solving 2 first-order load cases (single factorisation).",
          "Batch-solving 1 first-order combos (single factorisation)."},
         {"Solving load case 3 with first-order (linear)."}},
        {"a tie: cases one by one, combinations on the cached factorisation", "Tension", "1",
         {"Solving load case 3 with first-order (linear).", "LC 1/2 (id=3) done.", "LC 2/2 (id=7) done."},
         {"Batch-solving 1 first-order combos (single factorisation)."}},
        {"a rigid member: cases one by one, combinations on the cached reduced system", "Rigid", "1",
         {"Solving load case 3 with first-order (linear).", "LC 2/2 (id=7) done."},
         {"Batch-solving 1 first-order combos (single factorisation)."}},
        {"a one-way support: cases one by one", "Normal", "2",
         {"Solving load case 7 with first-order (linear).", "LC 2/2 (id=7) done."},
         {"Batch-solving 2 first-order load cases (single factorisation)."}},
    };
    for (const Case& c : cases) {
        Doc doc;
        // The portal with a diagonal from node 1 to node 3 added as member 4. Only its type
        // changes between the cases, so the geometry and the loads stay the same.
        doc.members = R"([{"id":1,"start_node_id":1,"end_node_id":2,"section":1,"rotation_angle":0,"weight":0,"member_type":"Normal"},)"
                      R"({"id":2,"start_node_id":2,"end_node_id":3,"section":1,"rotation_angle":0,"weight":0,"member_type":"Normal"},)"
                      R"({"id":3,"start_node_id":3,"end_node_id":4,"section":1,"rotation_angle":0,"weight":0,"member_type":"Normal"},)"
                      R"({"id":4,"start_node_id":1,"end_node_id":3,"section":1,"rotation_angle":0,"weight":0,"member_type":")" +
                      c.member_type + R"("}])";
        doc.support_of_node_4 = c.support_of_node_4;
        // An unused one-way support still makes the model one-way: drop it.
        if (c.support_of_node_4 == "1") doc.supports = doc.supports.substr(0, doc.supports.find(",{\"id\":2")) + "]";
        const Solved r = run(doc);
        for (const std::string& line : c.expected) EXPECT_TRUE(has_line(r, line)) << c.what << ": " << line;
        for (const std::string& line : c.absent) EXPECT_FALSE(has_line(r, line)) << c.what << ": " << line;
        ASSERT_TRUE(r.solved.results) << c.what;
        EXPECT_EQ(r.solved.results->loadcases.size(), 2u) << c.what;
        EXPECT_EQ(r.solved.results->loadcombinations.size(), 1u) << c.what;
        EXPECT_TRUE(r.solved.results->solve_failures.empty()) << c.what;
        // The version is written out, so this expectation has to change together with the engine's
        // version.
        EXPECT_EQ(r.solved.results->engine_version, "0.2.71");
        EXPECT_TRUE(r.solved.results->attribution);
        for (const auto& [name, set] : r.solved.results->loadcases)
            EXPECT_TRUE(set.errors_and_warnings.errors.empty()) << c.what << ": " << name;
        for (const auto& [name, set] : r.solved.results->loadcombinations) {
            EXPECT_TRUE(set.solver_diagnostics.converged) << c.what;
            EXPECT_EQ(set.solver_diagnostics.analysis_method, "Linear") << c.what;
            EXPECT_TRUE(set.errors_and_warnings.errors.empty()) << c.what;
        }
    }
}

// Combinations that an imperfection case lists are solved after the others,
// each on its own geometry, and stored under their names: a later set
// replaces one of the same name, and a failure is recorded while the run
// goes on. The document handed back keeps its node coordinates.
TEST(Driver, ImperfectCombinationsAreSolvedLastAndStoredUnderTheirNames) {
    // Three combinations, two of them called ULS. Combination 1 is in no imperfection case and is
    // solved first; 2 and 5 follow. The later ULS overwrites the earlier one, and 5 fails.
    Doc doc;
    // Without the one-way support the remaining combination can be solved in a batch, which the
    // log line checked below relies on.
    doc.supports = doc.supports.substr(0, doc.supports.find(",{\"id\":2")) + "]";
    doc.combinations = R"([{"id":1,"name":"ULS","load_case_factors":[[3,1.35]],"check":"ULS"},)"
                       R"({"id":2,"name":"ULS","load_case_factors":[[7,1.5]],"check":"ULS"},)"
                       R"({"id":5,"name":"Collapsed","load_case_factors":[[7,1.5]],"check":"ULS"}])";
    // Case 2 pulls node 2 down onto node 1: member 1 has no length left.
    doc.extra_analysis =
        R"(,"imperfection_cases":[{"imperfection_case_id":1,"load_combinations":[2,9],)"
        R"("sway_imperfections":[{"magnitude":0.005,"axis":[0,0,1],"height_direction":[0,1,0]}],"translation_imperfections":[]},)"
        R"({"imperfection_case_id":2,"load_combinations":[5],"sway_imperfections":[],)"
        R"("translation_imperfections":[{"memberset_ids":[1],"magnitude":3,"axis":[0,-1,0]}]}])";
    // The translation imperfection names member set 1, which the default document lacks. This set
    // holds member 1, the one that loses its length.
    const std::string with_set = R"("member_sets":[{"id":1,"member_ids":[1]}],)";
    std::string text = doc.text();
    // Edits the finished text, as Doc has no field for member sets. If the searched text were not
    // there, replace would throw std::out_of_range instead of leaving the document unchanged.
    text.replace(text.find(R"("member_sets":[],)"), std::string(R"("member_sets":[],)").size(), with_set);
    auto logger = std::make_shared<logging::CapturingLogger>(logging::Level::Info,
                                                             std::vector<std::string>{"zelk_calculations::analysis"});
    Solved r;
    {
        logging::ScopedLogger guard(logger, logging::LevelFilter::Info);
        r.solved = pipeline::run_analysis(text);
    }
    for (const auto& e : logger->entries()) r.lines.push_back(e.message);
    EXPECT_TRUE(has_line(r, "Batch-solving 1 first-order combos (single factorisation)."));
    // The imperfection cases list 2, 9 and 5. No combination has id 9, so two are counted and the
    // unknown id raises no failure.
    EXPECT_TRUE(has_line(r, "Solving 2 combo(s) with geometric imperfections (individual geometry)."));
    ASSERT_TRUE(r.solved.results);
    const auto& combos = r.solved.results->loadcombinations;
    // One set is left of three combinations: 1 and 2 share a name, and the failed 5 stores
    // nothing.
    ASSERT_EQ(combos.size(), 1u);
    // The reference tells whose set survived: the one of combination 2, solved after the batch.
    EXPECT_EQ(combos.at("ULS").result_type, document::LoadReference::load_combination(2));
    ASSERT_EQ(r.solved.results->solve_failures.size(), 1u);
    const document::SolveFailure& f = r.solved.results->solve_failures[0];
    EXPECT_EQ(f.combination_id, 5u);
    EXPECT_EQ(f.name, "Collapsed");
    EXPECT_EQ(f.error,
              "Imperfect combo 5 error: member 1 has (near-)zero length on the geometry with the imperfections of "
              "combination 5: its ends at nodes 1 and 2 meet");
    EXPECT_TRUE(has_line(r, "Imperfect combo failed to solve: " + f.error));
    // Index 1 is node 2. The collapse case would take it from Y = 3 down to Y = 0, so these values
    // show that the displaced geometry was not written back.
    EXPECT_EQ(r.solved.model.nodes[1].X, 0.0);
    EXPECT_EQ(r.solved.model.nodes[1].Y, 3.0);
}

TEST(Driver, TiesReportTheirDecisionsAsTraceEventsWhenTraced) {
    Doc doc;
    // Inserts before the closing bracket of the array, hence size() - 1; the new member brings its
    // own leading comma.
    doc.members.insert(doc.members.size() - 1,
                       R"(,{"id":4,"start_node_id":1,"end_node_id":3,"section":1,"rotation_angle":0,"weight":0,)"
                       R"("member_type":"Tension"})");
    // The capture is given two targets, while the loop below expects the second on each entry, so
    // an event logged under the first would be reported.
    auto logger = std::make_shared<logging::CapturingLogger>(
        logging::Level::Debug,
        std::vector<std::string>{"zelk_calculations::diagnostics::diagnostics", "zelk::diagnostics"});
    {
        logging::ScopedLogger guard(logger, logging::LevelFilter::Debug);
        pipeline::run_analysis(doc.text());
    }
    std::size_t summaries = 0;
    for (const auto& e : logger->entries()) {
        EXPECT_EQ(e.target, "zelk::diagnostics");
        // rfind with start position 0 can match only at the beginning, so this tests for a prefix
        // without searching the rest of the message.
        if (e.message.rfind(R"({"type":"ActiveMapSummary","ties_on":)", 0) == 0) ++summaries;
    }
    // One pass at least per solve: two load cases and the combination.
    EXPECT_GE(summaries, 3u);
}

// Here the second ULS is kept as "ULS (2)", unlike combinations with imperfections, where a later
// set replaces one of the same name. The four passes cross the type of the diagonal with the
// support of node 4.
TEST(Driver, RepeatedCombinationNamesAreNumberedOnEveryPath) {
    for (const std::string member_type : {"Normal", "Tension"}) {
        for (const std::string support : {"1", "2"}) {
            Doc doc;
            doc.members = R"([{"id":1,"start_node_id":1,"end_node_id":2,"section":1,"rotation_angle":0,"weight":0,"member_type":"Normal"},)"
                          R"({"id":2,"start_node_id":2,"end_node_id":3,"section":1,"rotation_angle":0,"weight":0,"member_type":"Normal"},)"
                          R"({"id":3,"start_node_id":3,"end_node_id":4,"section":1,"rotation_angle":0,"weight":0,"member_type":"Normal"},)"
                          R"({"id":4,"start_node_id":1,"end_node_id":3,"section":1,"rotation_angle":0,"weight":0,"member_type":")" +
                          member_type + R"("}])";
            doc.support_of_node_4 = support;
            doc.combinations =
                R"([{"id":1,"name":"ULS","load_case_factors":[[3,1.35]],"check":"ULS"},)"
                R"({"id":2,"name":"ULS","load_case_factors":[[7,1.5]],"check":"ULS"}])";
            const Solved r = run(doc);
            ASSERT_TRUE(r.solved.results);
            const auto& combos = r.solved.results->loadcombinations;
            ASSERT_EQ(combos.size(), 2u) << member_type << " support " << support;
            EXPECT_EQ(combos.at("ULS").result_type, document::LoadReference::load_combination(1));
            EXPECT_EQ(combos.at("ULS (2)").result_type, document::LoadReference::load_combination(2));
        }
    }
}

// A solved document written out is itself valid input, old results included. The second run has to
// build its results afresh from the model and the load cases.
TEST(Driver, ResultsHandedInAreReplacedByThisRunsResults) {
    Doc doc;
    const document::ZELK first = pipeline::run_analysis(doc.text());
    json::Sink sink;
    document::write_document_json(first, sink);
    // Rename a case: the old result set must not survive a second run.
    std::string text = sink.buf;
    // The first match is the one replaced, and both names make 13 characters. The search text has
    // no space after the colon, so it depends on the writer's compact form. The combination refers
    // to the case by id and is not touched by the new name.
    const auto at = text.find("\"name\":\"Wind\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 13, "\"name\":\"Gust\"");
    const document::ZELK second = pipeline::run_analysis(text);
    ASSERT_TRUE(second.results);
    EXPECT_TRUE(second.results->loadcases.contains("Gust"));
    EXPECT_FALSE(second.results->loadcases.contains("Wind"));
    // Converted once: the same numbers as the first run.
    EXPECT_EQ(second.results->loadcases.at("Dead").displacement_nodes.at(2).dy,
              first.results->loadcases.at("Dead").displacement_nodes.at(2).dy);
}

TEST(Driver, NothingSolvedReturnsNoResultsEvenWhenSomeWereHandedIn) {
    Doc doc;
    const document::ZELK first = pipeline::run_analysis(doc.text());
    json::Sink sink;
    document::write_document_json(first, sink);
    const std::string& solved = sink.buf;
    // Starts at the comma before the results and runs to the end of the text, so it also carries
    // the brace that closes the document.
    const std::string results = solved.substr(solved.find(",\"results\":"));  // up to the closing brace
    // The same model with nothing to solve, handed in with those results.
    Doc idle;
    // Load cases switched off here and an empty list of combinations below leave neither stage
    // anything to solve.
    idle.options =
        R"("solve_loadcases":false,"tolerance":1e-6,"dimensionality":"3D","rigid_strategy":"RigidMember","order":"Linear")";
    idle.combinations = "[]";
    std::string text = idle.text();
    // The last character of the idle text is its closing brace. Replacing it with the cut piece,
    // which begins with a comma and ends in a brace, gives one valid document.
    text.replace(text.size() - 1, 1, results);
    // Makes sure that the spliced results are really read. Otherwise the check below would pass
    // without any results having been handed in.
    ASSERT_TRUE(document::read_document_json(text).results);
    EXPECT_FALSE(pipeline::run_analysis(text).results);
}

// The combination still refers to cases 3 and 7 although neither is reported: the option takes
// away the load case results, not the combinations built on them.
TEST(Driver, SolveLoadcasesOffStillSolvesCombinations) {
    Doc doc;
    doc.options = R"("solve_loadcases":false,"tolerance":1e-6,"dimensionality":"3D","rigid_strategy":"RigidMember","order":"Linear")";
    const Solved r = run(doc);
    ASSERT_TRUE(r.solved.results);
    EXPECT_TRUE(r.solved.results->loadcases.empty());
    EXPECT_EQ(r.solved.results->loadcombinations.size(), 1u);
}

// Curves make springs nonlinear: a first-order run refuses them, naming the
// order that takes them.
TEST(Driver, FirstOrderRefusesCurves) {
    struct Case {
        const char* what;
        Doc doc;
        std::string prefix;
    };
    std::vector<Case> cases;
    {
        Doc d;
        d.options = R"("solve_loadcases":true,"tolerance":1e-6,"dimensionality":"3D","rigid_strategy":"RigidMember","order":"Linear")";
        // No member refers to hinge 1, so its definition alone is enough for the refusal.
        d.extra_model = R"(,"member_hinges":[{"id":1,"hinge_type":"Curve","moment_rotation_mz":{"points":[[0,0],[0.01,1e4]],"symmetric":true,"start":"Continuous","end":"Yielding"}}])";
        cases.push_back({"curved hinge, first order", d,
                         "Nonlinear member hinges (StiffnessCurve or moment-rotation) require NonLinear "
                         "(second-order) analysis order."});
    }
    for (const Case& c : cases) {
        const std::string message = failure(c.doc);
        EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << c.what << ": " << message;
    }
}

// A seismic block runs after the static solves; its failures end the call
// with the stage's prefix.
TEST(Driver, SeismicAnalysisRunsAndItsFailuresCarryTheStagePrefix) {
    // The first block names no mass sources and still gives a lateral force result. The second
    // overwrites the block and names load case 77, where the document has only 3 and 7.
    Doc d;
    d.extra_analysis =
        R"(,"seismic":{"method":"LateralForce","num_modes":3,"spectrum_x":{"CustomPoints":{"points":[[0,1],[1,1]]}}})";
    const auto r = run(d);
    ASSERT_TRUE(r.solved.results && r.solved.results->seismic);
    EXPECT_TRUE(r.solved.results->seismic->lateral_force);
    EXPECT_FALSE(r.solved.results->seismic->modal_response_spectrum);

    d.extra_analysis =
        R"(,"seismic":{"method":"LateralForce","num_modes":3,"mass_sources":[{"load_case_id":77,"psi":0.3}],)"
        R"("spectrum_x":{"CustomPoints":{"points":[[0,1],[1,1]]}}})";
    EXPECT_EQ(failure(d), "Seismic analysis error: Seismic mass source references unknown load case 77.");
}

TEST(Driver, ValidationComesFirstWithEveryFinding) {
    Doc doc;
    doc.options = R"("solve_loadcases":true,"tolerance":1e-6,"dimensionality":"3D","rigid_strategy":"RigidMember","order":"Nonlinear")";
    // Member 1 ends at node 99 while the nodes run from 1 to 4. The count of findings after the
    // checked prefix is left open.
    doc.members = R"([{"id":1,"start_node_id":1,"end_node_id":99,"section":1,"rotation_angle":0,"weight":0,"member_type":"Normal"}])";
    const std::string message = failure(doc);
    EXPECT_EQ(message.rfind("Model validation failed with ", 0), 0u) << message;
}

// The same five combinations are solved with a limit of one, then two, then with the variable
// unset, and the sets are compared exactly.
TEST(Driver, ParallelSlicesGiveTheSameResultsAsOneJobAtATime) {
    Doc doc;
    doc.support_of_node_4 = "2";  // one-way: one model copy per combination job
    doc.combinations = "[";
    for (int k = 1; k <= 5; ++k) {
        if (k > 1) doc.combinations += ",";
        // For k = 3 this appends combination C3 with factors [[3,3],[7,-1]]. The factor on case 3
        // differs for each k, so results stored under the wrong combination would not go
        // unnoticed.
        doc.combinations += R"({"id":)" + std::to_string(k) + R"(,"name":"C)" + std::to_string(k) +
                            R"(","load_case_factors":[[3,)" + std::to_string(k) + R"(],[7,-1]],"check":"ULS"})";
    }
    doc.combinations += "]";
    ::setenv("ZELK_MAX_PARALLEL_SOLVES", "1", 1);
    const document::ZELK one = pipeline::run_analysis(doc.text());
    ::setenv("ZELK_MAX_PARALLEL_SOLVES", "2", 1);
    const document::ZELK two = pipeline::run_analysis(doc.text());
    ::unsetenv("ZELK_MAX_PARALLEL_SOLVES");
    const document::ZELK many = pipeline::run_analysis(doc.text());
    ASSERT_TRUE(one.results && two.results && many.results);
    EXPECT_EQ(one.results->loadcombinations.size(), 5u);
    // Equality inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would try to print both maps.
    EXPECT_TRUE(one.results->loadcombinations == two.results->loadcombinations);
    EXPECT_TRUE(one.results->loadcombinations == many.results->loadcombinations);
}

// A building frame of bays x bays x storeys on clamped bases: gravity on the
// beams, wind along X at every floor of one face, and combinations of the two;
// the result blocks kept when `filter` is given.
std::string building_text(std::uint32_t bays, std::uint32_t storeys,
                          std::optional<std::vector<document::ResultBlock>> filter = std::nullopt) {
    test_support::ModelBuilder b;
    b.options().result_filter = std::move(filter);
    b.material(1, 2.1e11, 8.1e10);
    b.section(1, 1.5e-2, 2.5e-4, 8.6e-5, 1.9e-6);
    b.section(2, 8.4e-3, 1.3e-5, 2.3e-4, 5.1e-7);
    b.support(1, "FFFFFF");
    const test_support::BuildingFrame f = b.building_frame(bays, bays, storeys, 5.0, 3.5, 1, 2, 1);
    b.load_case(1, "Dead");
    b.load_case(2, "Wind");
    // The loop goes over pointers so that the two beam lists are not copied. A negative magnitude
    // along +Y makes the load act downwards.
    for (const std::vector<std::uint32_t>* beams : {&f.beams_x, &f.beams_z})
        for (const std::uint32_t m : *beams) b.line_load(1, m, -12000.0, -12000.0, {0.0, 1.0, 0.0});
    // Levels count from 1, as the clamped bases carry no wind. The fixed 0 in floor() keeps the
    // load on one face while k runs over its lines along Z.
    for (std::uint32_t level = 1; level <= storeys; ++level)
        for (std::uint32_t k = 0; k < f.lines_z; ++k) b.nodal_load(2, f.floor(level, 0, k), 2000.0, {1.0, 0.0, 0.0});
    b.combination(1, "ULS", {{1, 1.35}, {2, 1.5}});
    b.combination(2, "SLS", {{1, 1.0}, {2, -1.0}}).check = "SLS";
    return b.text();
}

// Compares by the whole written document, so any field that varied from run to run would break the
// equality, not just a differing force or displacement.
std::string solved_text(const std::string& text) {
    json::Sink sink;
    document::write_document_json(pipeline::run_analysis(text), sink);
    return sink.buf;
}

TEST(Driver, ALargeFrameSolvesToTheSameBitsOnAnyNumberOfThreads) {
    // Large enough that the factorisation runs independent subtrees and the
    // tiles of its widest supernodes in parallel. The results repeat bit for
    // bit on all threads, run after run, and on one or three threads too:
    // with every block (combination members recovered) and with end forces
    // and section forces alone (summed from the load cases).
    using document::ResultBlock;
    const std::optional<std::vector<ResultBlock>> filters[] = {
        std::nullopt,
        std::vector{ResultBlock::global_end_forces, ResultBlock::reactions},
        std::vector{ResultBlock::section_forces, ResultBlock::local_end_forces},
    };
    for (const auto& filter : filters) {
        SCOPED_TRACE(filter ? "filtered" : "every block");
        const std::string text = building_text(8, 10, filter);
        const std::string first = solved_text(text);
        // Guards against an empty success: texts without any combination results would also be
        // equal to each other.
        ASSERT_NE(first.find("\"loadcombinations\""), std::string::npos);
        EXPECT_TRUE(first == solved_text(text)) << "a second run on all threads";
        {
            // The limit holds as long as the object lives. The smallest of several live limits
            // applies in TBB, so each one has its own scope; otherwise the run on three threads
            // would still use one.
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            EXPECT_TRUE(first == solved_text(text)) << "one thread";
        }
        {
            tbb::global_control three(tbb::global_control::max_allowed_parallelism, 3);
            EXPECT_TRUE(first == solved_text(text)) << "three threads";
        }
    }
}

// In the split map each entry gives a piece's start, its id and its end as fractions of the
// member, and the first piece keeps the member's own id.
TEST(Driver, PiecesWhoseRecordsHoldNothingJoinAsOneStubOfTheirMember) {
    // Members 1 and 2 as drawn are cut into pieces 1, 11, 12 and 2, 21;
    // member 3 is whole. The join reads a record of every piece of a member
    // some piece of which holds a block; a member whose pieces are all stubs
    // is a stub itself, and no record is made for it.
    const preparation::MemberSplitMap split = {
        {1, {{0.0, 1, 0.3}, {0.3, 11, 0.6}, {0.6, 12, 1.0}}},
        {2, {{0.0, 2, 0.5}, {0.5, 21, 1.0}}},
    };
    struct Case {
        const char* name;
        std::vector<std::uint32_t> stubs;
        std::vector<std::uint32_t> records;  // with a block
        std::vector<std::uint32_t> stubs_after;
        std::vector<std::uint32_t> records_after;
    };
    // In the second case piece 11 holds a block, so 1 and 12 stop being stubs and get records,
    // giving 1, 11, 12. Pieces 2 and 21 are both stubs and shrink to stub 2, and the whole member
    // 3 stays as it is.
    const Case cases[] = {
        {"every piece a stub", {1, 2, 3, 11, 12, 21}, {}, {1, 2, 3}, {}},
        {"one piece of member 1 holds a block", {1, 2, 3, 12, 21}, {11}, {2, 3}, {1, 11, 12}},
        {"member 2 holds blocks, member 3 a stub", {1, 3, 11, 12}, {2, 21}, {1, 3}, {2, 21}},
        {"nothing a stub", {}, {1, 2, 3, 11, 12, 21}, {}, {1, 2, 3, 11, 12, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        document::Results set;
        set.member_stubs = c.stubs;
        // Indexing creates the record, and a default NodeForces is enough to make it hold a block:
        // what counts is that the field is set, not its values.
        for (const std::uint32_t id : c.records) set.member_results[id].start_node_forces = document::NodeForces{};
        pipeline::restore_piece_records(set, split);
        EXPECT_EQ(set.member_stubs, c.stubs_after);
        std::vector<std::uint32_t> records;
        for (const auto& [id, record] : set.member_results) records.push_back(id);
        EXPECT_EQ(records, c.records_after);
        // Beyond the ids, the block itself must survive: records added for stub pieces may be
        // empty, but one that held forces before has to hold them still.
        for (const std::uint32_t id : c.records) EXPECT_TRUE(set.member_results.at(id).start_node_forces) << id;
    }
}

}  // namespace
}  // namespace zelk
