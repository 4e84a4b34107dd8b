// The results block: result sets and their records, failures, selections,
// attribution and the bundle, read and written; and a whole solved document
// through both sinks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "document/results.hpp"
#include "document/zelk.hpp"
#include "json/maps.hpp"
#include "json/record.hpp"
#include "json_test_support.hpp"

namespace zelk {
namespace {

using namespace document;
using namespace json_test;

using DisplacementMap = std::map<std::uint32_t, NodeDisplacement>;

constexpr std::string_view kZeroForces = R"({"fx":0.0,"fy":0.0,"fz":0.0,"mx":0.0,"my":0.0,"mz":0.0,"bw":0.0})";
constexpr std::string_view kZeroDisplacement = R"({"dx":0.0,"dy":0.0,"dz":0.0,"rx":0.0,"ry":0.0,"rz":0.0,"warp":0.0})";

std::string displacement_with_dx(int dx) {
    return R"({"dx":)" + std::to_string(dx) + R"(.0,"dy":0.0,"dz":0.0,"rx":0.0,"ry":0.0,"rz":0.0,"warp":0.0})";
}

// ---------------------------------------------------------------------------
// Node and station records

TEST(ResultValues, ReadAndWrite) {
    run_cases({
        {"warp defaults and every key is written", &round_trip<NodeDisplacement>,
         R"({"dx":1,"dy":0,"dz":0,"rx":0,"ry":0,"rz":0})", R"({"dx":1.0,"dy":0.0,"dz":0.0,"rx":0.0,"ry":0.0,"rz":0.0,"warp":0.0})"},
        {"six-element array form", &round_trip<NodeForces>, "[1,2,3,4,5,6]",
         R"({"fx":1.0,"fy":2.0,"fz":3.0,"mx":4.0,"my":5.0,"mz":6.0,"bw":0.0})"},
        {"keys in any order, unknown nested values skipped", &round_trip<NodeForces>,
         R"({"bw":7,"note":{"a":[1,{"b":[]}]},"mz":6,"my":5,"mx":4,"fz":3,"fy":2,"fx":1})",
         R"({"fx":1.0,"fy":2.0,"fz":3.0,"mx":4.0,"my":5.0,"mz":6.0,"bw":7.0})"},
        {"sample at mid-span", &round_trip<MemberDisplacementSample>, "[0.5,[0,0,-0.25]]",
         R"({"x_frac":0.5,"displacement":[0.0,0.0,-0.25]})"},
        {"section force", &round_trip<SectionForce>, R"({"forces":[1,2,3,4,5,6,7],"x_frac":0.25})",
         R"({"x_frac":0.25,"forces":{"fx":1.0,"fy":2.0,"fz":3.0,"mx":4.0,"my":5.0,"mz":6.0,"bw":7.0}})"},
        {"node location, extra key dropped", &round_trip<NodeLocation>, R"({"X":1,"Y":2,"Z":3,"W":4})",
         R"({"X":1.0,"Y":2.0,"Z":3.0})"},
    });
}

TEST(ResultValues, Refusals) {
    run_cases({
        {"short NodeForces array", &read_error<NodeForces>, "[1,2,3,4,5]",
         "invalid length 5, expected struct NodeForces with 7 elements at line 1 column 11"},
        {"key case matters", &read_error<NodeDisplacement>, R"({"DX":1,"dy":0,"dz":0,"rx":0,"ry":0,"rz":0})",
         "missing field `dx` at line 1 column 43"},
        {"repeated key", &read_error<NodeForces>, R"({"fx":1,"fx":1})", "duplicate field `fx` at line 1 column 12"},
        {"not a record", &read_error<NodeForces>, "true", "invalid type: boolean `true`, expected struct NodeForces at line 1 column 4"},
        {"Vector3 is an array only", &read_error<MemberDisplacementSample>,
         R"({"x_frac":0,"displacement":{"x":0,"y":0,"z":0}})",
         "invalid type: map, expected tuple struct Vector3 at line 1 column 27"},
        {"Vector3 too short", &read_error<MemberDisplacementSample>, "[0,[1,2]]",
         "invalid length 2, expected tuple struct Vector3 with 3 elements at line 1 column 8"},
        {"Vector3 too long", &read_error<MemberDisplacementSample>, "[0,[1,2,3,4]]", "trailing characters at line 1 column 11"},
        {"sample without displacement", &read_error<MemberDisplacementSample>, R"({"x_frac":0})",
         "missing field `displacement` at line 1 column 12"},
        {"station without forces", &read_error<SectionForce>, "[0.5]",
         "invalid length 1, expected struct SectionForce with 2 elements at line 1 column 5"},
        {"station forces twice", &read_error<SectionForce>, R"({"x_frac":0,"forces":[0,0,0,0,0,0],"forces":[0,0,0,0,0,0]})",
         "duplicate field `forces` at line 1 column 43"},
    });
}

// A number that is not finite is written as null, and a result record reads
// that null back as not-a-number: every document the engine wrote reads again.
TEST(ResultValues, NonFiniteNumbersAreWrittenNullAndReadBackAsNan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    NodeDisplacement d;
    d.dx = nan;
    d.ry = -inf;
    const std::string text = json::write_text(d);
    EXPECT_EQ(text, R"({"dx":null,"dy":0.0,"dz":0.0,"rx":0.0,"ry":null,"rz":0.0,"warp":0.0})");
    const NodeDisplacement back = json::read_text<NodeDisplacement>(text);
    EXPECT_TRUE(std::isnan(back.dx));
    EXPECT_TRUE(std::isnan(back.ry));
    EXPECT_EQ(back.dy, 0.0);

    MemberDisplacementSample s{0.5, {inf, 1.0, 2.0}};
    EXPECT_EQ(json::write_text(s), R"({"x_frac":0.5,"displacement":[null,1.0,2.0]})");
    EXPECT_TRUE(std::isnan(json::read_text<MemberDisplacementSample>(json::write_text(s)).displacement.x));
}

// Every result record that holds numbers, in the object and the array form,
// with null where a number stands: read, and written back the same.
TEST(ResultValues, NullNumbersReadInEveryResultRecord) {
    const std::string forces_null = R"({"fx":null,"fy":0.0,"fz":0.0,"mx":0.0,"my":0.0,"mz":null,"bw":0.0})";
    run_cases({
        {"displacement", &round_trip<NodeDisplacement>, "[null,0,0,0,0,0,null]",
         R"({"dx":null,"dy":0.0,"dz":0.0,"rx":0.0,"ry":0.0,"rz":0.0,"warp":null})"},
        {"forces", &round_trip<NodeForces>, forces_null, forces_null},
        {"location", &round_trip<NodeLocation>, R"({"X":null,"Y":1,"Z":null})", R"({"X":null,"Y":1.0,"Z":null})"},
        {"station", &round_trip<SectionForce>, "[null," + forces_null + "]", R"({"x_frac":null,"forces":)" + forces_null + "}"},
        {"sample", &round_trip<MemberDisplacementSample>, R"({"x_frac":null,"displacement":[1,null,null]})",
         R"({"x_frac":null,"displacement":[1.0,null,null]})"},
        {"plate resultants", &round_trip<PlateResultants>, "[null,0,0,0,0,0,0,null]",
         R"({"nx":null,"ny":0.0,"nxy":0.0,"mx":0.0,"my":0.0,"mxy":0.0,"qx":0.0,"qy":null})"},
        {"member result", &round_trip<MemberResult>,
         R"({"start_node_forces":)" + forces_null + R"(,"section_forces":[[0.5,)" + forces_null + "]]}",
         R"({"start_node_forces":)" + forces_null + R"(,"section_forces":[{"x_frac":0.5,"forces":)" + forces_null +
             R"(}],"internal_force_series":[]})"},
    });
}
// ---------------------------------------------------------------------------
// Maps keyed by id

TEST(IdMaps, WrittenInNumericOrderLaterDuplicateWins) {
    const std::string d = std::string(kZeroDisplacement);
    // A repeated id keeps the later value, read afresh: the first entry's
    // warp must not survive into the second, which leaves warp out.
    const std::string input = R"({"10":)" + d + R"(,"2":)" + d + R"(,"1":{"dx":1,"dy":0,"dz":0,"rx":0,"ry":0,"rz":0,"warp":7},)" +
                              R"("1":{"dx":2,"dy":0,"dz":0,"rx":0,"ry":0,"rz":0},"4294967295":)" + d + "}";
    EXPECT_EQ(round_trip<DisplacementMap>(input), R"({"1":)" + displacement_with_dx(2) + R"(,"2":)" + d + R"(,"10":)" + d +
                                                     R"(,"4294967295":)" + d + "}");
    EXPECT_EQ(round_trip<DisplacementMap>("{ }"), "{}");
}

TEST(IdMaps, KeyRefusals) {
    const std::string d = std::string(kZeroDisplacement);
    run_table(
        {
            {R"({"p1":)" + d + "}", "invalid value: expected key to be a number in quotes at line 1 column 2"},
            {R"({"":)" + d + "}", "invalid value: expected key to be a number in quotes at line 1 column 2"},
            {R"({" 1":)" + d + "}", "invalid value: expected key to be a number in quotes at line 1 column 2"},
            {R"({"1 ":)" + d + "}", "invalid value: expected key to be a number in quotes at line 1 column 4"},
            {R"({"12a":)" + d + "}", "invalid value: expected key to be a number in quotes at line 1 column 5"},
            {R"({"\u0031":)" + d + "}", "invalid value: expected key to be a number in quotes at line 1 column 2"},
            {R"({"-1":)" + d + "}", "invalid value: integer `-1`, expected u32 at line 1 column 4"},
            {R"({"4294967296":)" + d + "}", "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
            {R"({"1.5":)" + d + "}", "invalid type: floating point `1.5`, expected u32 at line 1 column 5"},
            {R"({"1":)" + d + R"(,"2"})", "expected `:` at line 1 column 76"},
            {"null", "invalid type: null, expected a map at line 1 column 4"},
            {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
        },
        &read_error<DisplacementMap>);
}

// ---------------------------------------------------------------------------
// Member results

constexpr std::string_view kForces1 = R"({"fx":1.0,"fy":2.0,"fz":3.0,"mx":4.0,"my":5.0,"mz":6.0,"bw":7.0})";

TEST(MemberResults, ReadAndWrite) {
    // Every field, given in reverse order, comes back in field order.
    std::string all_reversed = "{";
    all_reversed += R"("member_displacement_peak":[0.5,[0,0,-1]],)";
    all_reversed += R"("member_displacements":[[0,[0,0,0]],[1,[0,0,0]]],)";
    all_reversed += R"("internal_force_series":[[0,[1,2,3,4,5,6,7]]],)";
    all_reversed += R"("section_forces":[[0.5,[1,2,3,4,5,6,7]]],)";
    const char* blocks[] = {"local_displacement_end_node", "local_displacement_start_node"};
    for (const char* b : blocks) all_reversed += std::string("\"") + b + R"(":[0,0,0,0,0,0],)";
    const char* force_blocks[] = {"local_minimums", "local_maximums", "local_end_forces", "local_start_forces",
                                  "minimums",       "maximums",       "end_node_forces",  "start_node_forces"};
    for (const char* b : force_blocks) all_reversed += std::string("\"") + b + R"(":[1,2,3,4,5,6,7],)";
    all_reversed.back() = '}';

    std::string all_written = "{";
    for (int k = 7; k >= 0; --k) all_written += std::string("\"") + force_blocks[k] + "\":" + std::string(kForces1) + ",";
    for (int k = 1; k >= 0; --k) all_written += std::string("\"") + blocks[k] + "\":" + std::string(kZeroDisplacement) + ",";
    all_written += R"("section_forces":[{"x_frac":0.5,"forces":)" + std::string(kForces1) + "}],";
    all_written += R"("internal_force_series":[{"x_frac":0.0,"forces":)" + std::string(kForces1) + "}],";
    all_written += R"("member_displacements":[{"x_frac":0.0,"displacement":[0.0,0.0,0.0]},{"x_frac":1.0,"displacement":[0.0,0.0,0.0]}],)";
    all_written += R"("member_displacement_peak":{"x_frac":0.5,"displacement":[0.0,0.0,-1.0]}})";

    const std::string minimal = R"({"section_forces":[],"internal_force_series":[]})";
    run_cases({
        {"only section_forces", &round_trip<MemberResult>, R"({"section_forces":[]})", minimal},
        {"null blocks, empty shape and wrongly cased keys are not written", &round_trip<MemberResult>,
         R"({"maximums":null,"member_displacement_peak":null,"member_displacements":[],"Maximums":[1,2,3,4,5,6],"section_forces":[]})",
         minimal},
        {"array form: blocks default up to section_forces", &round_trip<MemberResult>,
         "[null,null,null,null,null,null,null,null,null,null,[]]", minimal},
    });
    EXPECT_EQ(round_trip<MemberResult>(all_reversed), all_written);
}

TEST(MemberResults, Refusals) {
    run_cases({
        {"section_forces is required", &read_error<MemberResult>, R"({"internal_force_series":[]})",
         "missing field `section_forces` at line 1 column 28"},
        {"short array form names section_forces", &read_error<MemberResult>, "[null,null,null]",
         "invalid length 10, expected struct MemberResult with 14 elements at line 1 column 16"},
        {"a list is not null", &read_error<MemberResult>, R"({"section_forces":null})",
         "invalid type: null, expected a sequence at line 1 column 22"},
        {"nor is the series", &read_error<MemberResult>, R"({"section_forces":[],"internal_force_series":null})",
         "invalid type: null, expected a sequence at line 1 column 49"},
        {"a block given twice", &read_error<MemberResult>,
         R"({"start_node_forces":[0,0,0,0,0,0],"start_node_forces":[0,0,0,0,0,0],"section_forces":[]})",
         "duplicate field `start_node_forces` at line 1 column 54"},
        {"a block is no string", &read_error<MemberResult>, R"({"maximums":"x","section_forces":[]})",
         "invalid type: string \"x\", expected struct NodeForces at line 1 column 15"},
    });
}

// ---------------------------------------------------------------------------
// Result sets

constexpr std::string_view kMinimalResultsIn =
    R"({"name":"LC1","result_type":{"Loadcase":1},"displacement_nodes":{},"reaction_nodes":{},"member_results":{},)"
    R"("summary":{"total_displacements":0,"total_reaction_forces":0,"total_member_forces":0}})";
constexpr std::string_view kMinimalResultsOut =
    R"({"name":"LC1","result_type":{"Loadcase":1},"displacement_nodes":{},"reaction_nodes":{},"member_results":{},)"
    R"("plate_results":{},"summary":{"total_displacements":0,"total_reaction_forces":0,"total_member_forces":0,)"
    R"("total_plate_forces":0},"errors_and_warnings":{"errors":[],"warnings":[]},"solver_diagnostics":{"iterations":null,)"
    R"("solve_time_ms":null,"converged":false,"residual_norm":null,"analysis_method":null}})";

// The minimal set with one key set to `value`: replaced where the minimal
// set has it, added at the end otherwise.
std::string results_with(std::string_view key, std::string_view value) {
    std::string s(kMinimalResultsIn);
    const std::string k = "\"" + std::string(key) + "\":";
    const std::size_t at = s.find(k);
    if (at == std::string::npos) {
        s.pop_back();
        return s + "," + k + std::string(value) + "}";
    }
    const std::size_t begin = at + k.size();
    std::size_t end = begin;
    if (s[begin] == '{') {
        int depth = 0;
        do {
            if (s[end] == '{') ++depth;
            if (s[end] == '}') --depth;
            ++end;
        } while (depth > 0);
    } else {
        end = s.find_first_of(",}", begin);
    }
    return s.replace(begin, end - begin, value);
}

std::string written_with_diagnostics(std::string_view diagnostics) {
    std::string s(kMinimalResultsOut);
    s.erase(s.find(R"("solver_diagnostics":)"));
    s += R"("solver_diagnostics":)";
    s += diagnostics;
    s += '}';
    return s;
}

TEST(ResultSets, DefaultsAndOptionalParts) {
    EXPECT_EQ(round_trip<Results>(kMinimalResultsIn), kMinimalResultsOut);
    EXPECT_EQ(round_trip<Results>(
                  R"(["LC1",{"Loadcase":1},{},{},{},{},{"total_displacements":0,"total_reaction_forces":0,"total_member_forces":0}])"),
              kMinimalResultsOut);

    const struct {
        const char* diagnostics_in;
        const char* diagnostics_out;
    } diagnostics[] = {
        {R"({"unilateral_engagement_flips":[]})",
         R"({"iterations":null,"solve_time_ms":null,"converged":false,"residual_norm":null,"analysis_method":null,"unilateral_engagement_flips":[]})"},
        {R"({"unilateral_engagement_flips":null,"iterations":null})",
         R"({"iterations":null,"solve_time_ms":null,"converged":false,"residual_norm":null,"analysis_method":null})"},
        {R"([12,3.5,true,1e-9,"P_DELTA",[4,2]])",
         R"({"iterations":12,"solve_time_ms":3.5,"converged":true,"residual_norm":1e-9,"analysis_method":"P_DELTA","unilateral_engagement_flips":[4,2]})"},
        {"[]", R"({"iterations":null,"solve_time_ms":null,"converged":false,"residual_norm":null,"analysis_method":null})"},
    };
    for (const auto& c : diagnostics)
        EXPECT_EQ(round_trip<Results>(results_with("solver_diagnostics", c.diagnostics_in)),
                  written_with_diagnostics(c.diagnostics_out))
            << c.diagnostics_in;

    // A reaction carries its forces, location and support; the summary and
    // the name are taken as read, whatever the maps hold.
    const std::string reactions =
        R"({"7":{"support_id":3,"location":[1,2,3],"nodal_forces":[0,0,0,0,0,0]}})";
    const std::string out = round_trip<Results>(results_with("reaction_nodes", reactions));
    EXPECT_NE(out.find(R"("reaction_nodes":{"7":{"nodal_forces":)" + std::string(kZeroForces) +
                       R"(,"location":{"X":1.0,"Y":2.0,"Z":3.0},"support_id":3}})"),
              std::string::npos)
        << out;
}

TEST(ResultSets, ResultTypeVariants) {
    // A result set's result_type: a load reference spelled as its own.
    using ResultType = LoadReference;
    const ResultType c = json::read_text<ResultType, ResultTypeCodec>(R"({"Loadcase":4})");
    EXPECT_EQ(c.kind(), ResultType::Kind::LoadCase);
    EXPECT_EQ(c.id(), 4u);
    const ResultType m = json::read_text<ResultType, ResultTypeCodec>(R"({ "Loadcombination" : 4294967295 })");
    EXPECT_EQ(m.kind(), ResultType::Kind::LoadCombination);
    EXPECT_EQ(m.id(), 4294967295u);
    EXPECT_EQ((json::write_text<ResultType, ResultTypeCodec>(ResultType::load_combination(12))),
              R"({"Loadcombination":12})");
    EXPECT_EQ((json::write_text<ResultType, ResultTypeCodec>(ResultType::load_case(3))), R"({"Loadcase":3})");

    run_cases({
        {"bare name carries no id", &read_error<ResultType, ResultTypeCodec>, R"("Loadcase")",
         "invalid type: unit variant, expected newtype variant at line 1 column 10"},
        {"other spelling", &read_error<ResultType, ResultTypeCodec>, R"({"LoadCase":1})",
         "unknown variant `LoadCase`, expected `Loadcase` or `Loadcombination` at line 1 column 11"},
        {"two keys", &read_error<ResultType, ResultTypeCodec>, R"({"Loadcase":1,"Loadcombination":2})", "expected value at line 1 column 13"},
        {"empty object", &read_error<ResultType, ResultTypeCodec>, "{}", "expected value at line 1 column 2"},
        {"negative id", &read_error<ResultType, ResultTypeCodec>, R"({"Loadcase":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
    });
}

TEST(ResultSets, Refusals) {
    std::string without_summary(kMinimalResultsIn);
    without_summary.erase(without_summary.find(R"(,"summary")"));
    without_summary += '}';
    const std::string no_support =
        results_with("reaction_nodes", R"({"7":{"location":[1,2,3],"nodal_forces":[0,0,0,0,0,0]}})");
    run_table(
        {
            {without_summary, "missing field `summary` at line 1 column 107"},
            {R"(["LC1",{"Loadcase":1},{},{},{},{}])", "invalid length 6, expected struct Results with 9 elements at line 1 column 34"},
            {results_with("summary", R"({"total_displacements":-1})"),
             "invalid value: integer `-1`, expected usize at line 1 column 142"},
            {results_with("summary", R"({"total_displacements":1.5})"),
             "invalid type: floating point `1.5`, expected usize at line 1 column 143"},
            {results_with("solver_diagnostics", R"({"converged":null})"),
             "invalid type: null, expected a boolean at line 1 column 231"},
            {results_with("solver_diagnostics", "null"),
             "invalid type: null, expected struct SolverDiagnostics at line 1 column 218"},
            {results_with("plate_results", "null"), "invalid type: null, expected a map at line 1 column 213"},
            {std::string(kMinimalResultsIn).insert(kMinimalResultsIn.size() - 1, R"(,"displacement_nodes":{})"),
             "duplicate field `displacement_nodes` at line 1 column 213"},
        },
        &read_error<Results>);
    const std::string e = read_error<Results>(no_support);
    EXPECT_EQ(e.substr(0, e.find(" at ")), "missing field `support_id`");
}

TEST(ResultSets, NonFiniteDiagnosticsAreWrittenNull) {
    Results r;
    r.name = "C1";
    r.result_type = LoadReference::load_combination(1);
    r.solver_diagnostics.residual_norm = std::numeric_limits<double>::infinity();
    r.solver_diagnostics.solve_time_ms = std::numeric_limits<double>::quiet_NaN();
    r.solver_diagnostics.iterations = 3;
    const std::string text = json::write_text(r);
    EXPECT_NE(text.find(R"("solver_diagnostics":{"iterations":3,"solve_time_ms":null,"converged":false,"residual_norm":null,)"),
              std::string::npos)
        << text;
    // Reading the set back turns the nulls into absent values, not errors.
    const Results back = json::read_text<Results>(text);
    EXPECT_FALSE(back.solver_diagnostics.residual_norm.has_value());
}

// ---------------------------------------------------------------------------
// Messages and failures

TEST(MessagesAndFailures, ReadAndWrite) {
    run_cases({
        {"empty object", &round_trip<ErrorsAndWarnings>, "{}", R"({"errors":[],"warnings":[]})"},
        {"empty array", &round_trip<ErrorsAndWarnings>, "[]", R"({"errors":[],"warnings":[]})"},
        {"one warning, extra key dropped, order kept", &round_trip<ErrorsAndWarnings>,
         R"({"warnings":[{"message":"m1","code":"c1","severity":2},["c2","m2"]],"errors":[]})",
         R"({"errors":[],"warnings":[{"code":"c1","message":"m1"},{"code":"c2","message":"m2"}]})"},
        {"combination failure as an array", &round_trip<SolveFailure>, R"([3,"C3","singular \"K\""])",
         R"({"combination_id":3,"name":"C3","error":"singular \"K\""})"},
        {"load case failure with unknown name", &round_trip<LoadCaseSolveFailure>,
         R"({"error":"diverged","load_case_id":9,"name":"","extra":[1]})", R"({"load_case_id":9,"name":"","error":"diverged"})"},
    });
}

TEST(MessagesAndFailures, Refusals) {
    run_cases({
        {"message required", &read_error<ErrorsAndWarnings>, R"({"warnings":[{"code":"c"}]})",
         "missing field `message` at line 1 column 25"},
        {"code first", &read_error<SolverMessage>, "{}", "missing field `code` at line 1 column 2"},
        {"lists are not null", &read_error<ErrorsAndWarnings>, R"({"errors":null})",
         "invalid type: null, expected a sequence at line 1 column 14"},
        {"no null form", &read_error<ErrorsAndWarnings>, "null", "invalid type: null, expected struct ErrorsAndWarnings at line 1 column 4"},
        {"third element", &read_error<ErrorsAndWarnings>, "[[],[],[]]", "trailing characters at line 1 column 8"},
        {"texts are strings", &read_error<SolverMessage>, R"(["c",5])", "invalid type: integer `5`, expected a string at line 1 column 6"},
        {"combination id required", &read_error<SolveFailure>, R"({"name":"a","error":"b"})",
         "missing field `combination_id` at line 1 column 24"},
        {"combination id range", &read_error<SolveFailure>, R"({"combination_id":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        {"short failure array", &read_error<SolveFailure>, "[1]", "invalid length 1, expected struct SolveFailure with 3 elements at line 1 column 3"},
        {"load case failure needs error", &read_error<LoadCaseSolveFailure>, R"({"load_case_id":1,"name":"a"})",
         "missing field `error` at line 1 column 29"},
        {"short load case failure array", &read_error<LoadCaseSolveFailure>, R"([1,"a"])",
         "invalid length 2, expected struct LoadCaseSolveFailure with 3 elements at line 1 column 7"},
    });
}

// ---------------------------------------------------------------------------
// Plate results

constexpr std::string_view kPlateIn =
    R"({"plate_id":12,"centroid":[1,2,3],"centroid_displacement_global":[1,0,0,0,0,0],)"
    R"("centroid_displacement_local":[0,0,0,0,0,0,0],"resultants":[1,2,3,4,5,6,7,8],)"
    R"("nodal_forces_global":{"10":[0,0,0,0,0,0],"9":[0,0,0,0,0,0]}})";

TEST(PlateResults, ReadAndWrite) {
    const std::string plate_out =
        R"({"plate_id":12,"centroid":{"X":1.0,"Y":2.0,"Z":3.0},"centroid_displacement_global":)" + displacement_with_dx(1) +
        R"(,"centroid_displacement_local":)" + std::string(kZeroDisplacement) +
        R"(,"resultants":{"nx":1.0,"ny":2.0,"nxy":3.0,"mx":4.0,"my":5.0,"mxy":6.0,"qx":7.0,"qy":8.0},)" +
        R"("nodal_forces_global":{"9":)" + std::string(kZeroForces) + R"(,"10":)" + std::string(kZeroForces) + "}}";
    EXPECT_EQ(round_trip<PlateResult>(kPlateIn), plate_out);

    // The key decides where a plate is stored; plate_id is kept as read.
    using PlateMap = std::map<std::uint32_t, PlateResult>;
    const std::string map_in = "{\"12\":" + std::string(kPlateIn) + ",\"3\":" + std::string(kPlateIn) + "}";
    EXPECT_EQ(round_trip<PlateMap>(map_in), "{\"3\":" + plate_out + ",\"12\":" + plate_out + "}");
    const std::string empty_forces = R"({"plate_id":1,"centroid":[0,0,0],"centroid_displacement_global":[0,0,0,0,0,0],)"
                                     R"("centroid_displacement_local":[0,0,0,0,0,0],"resultants":[0,0,0,0,0,0,0,0],"nodal_forces_global":{}})";
    EXPECT_NE(round_trip<PlateResult>(empty_forces).find(R"("nodal_forces_global":{}})"), std::string::npos);
}

TEST(PlateResults, Refusals) {
    run_cases({
        {"first missing resultant", &read_error<PlateResultants>, R"({"nx":0,"ny":0,"mx":0,"my":0,"mxy":0,"qx":0})",
         "missing field `nxy` at line 1 column 44"},
        {"resultant not a number", &read_error<PlateResultants>, R"({"nx":"0"})",
         "invalid type: string \"0\", expected f64 at line 1 column 9"},
        {"lower-case centroid", &read_error<PlateResult>,
         R"({"plate_id":1,"centroid":{"x":0,"y":0,"z":0}})", "missing field `X` at line 1 column 44"},
        {"nodal forces required", &read_error<PlateResult>,
         R"({"plate_id":1,"centroid":[0,0,0],"centroid_displacement_global":[0,0,0,0,0,0],"centroid_displacement_local":[0,0,0,0,0,0],"resultants":[0,0,0,0,0,0,0,0]})",
         "missing field `nodal_forces_global` at line 1 column 153"},
        {"short array form", &read_error<PlateResult>, R"([1,[0,0,0]])",
         "invalid length 2, expected struct PlateResult with 6 elements at line 1 column 11"},
        {"plate id range", &read_error<PlateResult>, R"({"plate_id":-3})", "invalid value: integer `-3`, expected u32 at line 1 column 14"},
    });
}

// ---------------------------------------------------------------------------
// Result selections

constexpr std::string_view kSelectionOut =
    R"({"request":2,"block":"local_end_forces","group":"loadcombinations","fields":["local_start_forces","local_end_forces"],)"
    R"("components":["fx","mz"],"result_sets":["C1"],"ids":[4],"values":[1.0,2.0,3.0,-4.5]})";

TEST(ResultSelections, ReadAndWrite) {
    run_cases({
        {"object, integers as numbers", &round_trip<ResultSelection>,
         R"({"values":[1,2,3,-4.5],"ids":[4],"result_sets":["C1"],"components":["fx","mz"],)"
         R"("fields":["local_start_forces","local_end_forces"],"group":"loadcombinations","block":"local_end_forces","request":2})",
         kSelectionOut},
        {"array form, group as one-key object, extra keys nested", &round_trip<ResultSelection>,
         R"([2,"local_end_forces",{"loadcombinations":null},["local_start_forces","local_end_forces"],["fx","mz"],["C1"],[4],[1,2,3,-4.5]])",
         kSelectionOut},
        {"empty lists are written", &round_trip<ResultSelection>,
         R"({"request":0,"block":"reactions","group":"loadcases","fields":[],"components":[],"result_sets":[],"ids":[],"values":[],"x":{"y":[[]]}})",
         R"({"request":0,"block":"reactions","group":"loadcases","fields":[],"components":[],"result_sets":[],"ids":[],"values":[]})"},
    });

    ResultSelection s = json::read_text<ResultSelection>(kSelectionOut);
    s.values = {std::numeric_limits<double>::quiet_NaN(), 1.0};
    const std::string text = json::write_text(s);
    EXPECT_NE(text.find(R"("values":[null,1.0]})"), std::string::npos) << text;
    EXPECT_EQ(round_trip<ResultSelection>(text), text);
    EXPECT_TRUE(std::isnan(json::read_text<ResultSelection>(text).values.at(0)));
}

TEST(ResultSelections, Refusals) {
    const std::string base(kSelectionOut);
    auto with = [&](std::string_view from, std::string_view to) {
        std::string s = base;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    run_table(
        {
            {with(R"(,"values":[1.0,2.0,3.0,-4.5])", ""), "missing field `values` at line 1 column 174"},
            {with(R"("loadcombinations")", R"("LoadCases")"),
             "unknown variant `LoadCases`, expected `loadcases` or `loadcombinations` at line 1 column 59"},
            // The seismic sets are no group of a selection: requests never read them.
            {with(R"("loadcombinations")", R"("seismic")"),
             "unknown variant `seismic`, expected `loadcases` or `loadcombinations` at line 1 column 57"},
            {with(R"("loadcombinations")", "1"), "invalid type: integer `1`, expected variant identifier at line 1 column 49"},
            {with(R"("fx")", R"("Fx")"),
             "unknown variant `Fx`, expected one of `fx`, `fy`, `fz`, `mx`, `my`, `mz`, `bw`, `dx`, `dy`, `dz`, `rx`, `ry`, "
             "`rz`, `warp` at line 1 column 136"},
            {with("[4]", "[-1]"), "invalid value: integer `-1`, expected u32 at line 1 column 173"},
            {with("[4]", "[4294967296]"), "invalid value: integer `4294967296`, expected u32 at line 1 column 181"},
            {with("1.0,", "true,"), "invalid type: boolean `true`, expected f64 at line 1 column 188"},
            {R"([2,"reactions","loadcases",[],[],[],[]])",
             "invalid length 7, expected struct ResultSelection with 8 elements at line 1 column 39"},
            {"5", "invalid type: integer `5`, expected struct ResultSelection at line 1 column 1"},
        },
        &read_error<ResultSelection>);
    // With both request and values missing the first in field order is named.
    std::string neither = with(R"(,"values":[1.0,2.0,3.0,-4.5])", "");
    neither.erase(neither.find(R"("request":2,)"), 12);
    const std::string e = read_error<ResultSelection>(neither);
    EXPECT_EQ(e.substr(0, e.find(" at ")), "missing field `request`");
}

// ---------------------------------------------------------------------------
// Attribution

TEST(Attribution, BuiltByTheEngine) {
    const Attribution a = build_attribution();
    EXPECT_EQ(a.generated_by, "ZELK");
    EXPECT_EQ(a.engine_version, "0.2.71");
    ASSERT_EQ(a.url.rfind("https://", 0), 0u) << a.url;
    const std::string host = a.url.substr(8, a.url.find('/', 8) - 8);
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(a.text, "Analysis by ZELK 0.2.71 \xE2\x80\x94 " + host);
    EXPECT_EQ(a.html, "<a href=\"" + a.url + "\" target=\"_blank\" rel=\"noopener\">" + std::string(17, ' ') +
                          "Analysis by ZELK 0.2.71</a>");
    EXPECT_EQ(a.html.find('\n'), std::string::npos);

    // Written as JSON strings: the quotes of the link escaped, the dash as is.
    const std::string text = json::write_text(a);
    EXPECT_EQ(text, R"({"generated_by":"ZELK","url":")" + a.url + R"(","engine_version":"0.2.71","text":"Analysis by ZELK 0.2.71 )" +
                        "\xE2\x80\x94 " + host + R"(","html":"<a href=\")" + a.url +
                        R"(\" target=\"_blank\" rel=\"noopener\">                 Analysis by ZELK 0.2.71</a>"})");
    EXPECT_EQ(json::read_text<Attribution>(text), a);
}

TEST(Attribution, Refusals) {
    run_cases({
        {"text and html missing", &read_error<Attribution>, R"({"generated_by":"a","url":"b","engine_version":"c"})",
         "missing field `text` at line 1 column 51"},
        {"repeated key", &read_error<Attribution>, R"({"url":"a","url":"a"})", "duplicate field `url` at line 1 column 16"},
        {"texts only", &read_error<Attribution>, R"({"url":1})", "invalid type: integer `1`, expected a string at line 1 column 8"},
        {"short array", &read_error<Attribution>, R"(["a","b"])", "invalid length 2, expected struct Attribution with 5 elements at line 1 column 9"},
    });
}

// ---------------------------------------------------------------------------
// The bundle

constexpr std::string_view kEmptyBundleOut =
    R"({"engine_version":"0.2.71","loadcases":{},"loadcombinations":{},"solve_failures":[],"load_case_failures":[],"unity_check_results":[]})";

std::string bundle_out_with(std::string_view tail) {
    std::string s(kEmptyBundleOut);
    s.pop_back();
    s += tail;
    s += '}';
    return s;
}

std::string named_results(std::string_view name) {
    std::string s(kMinimalResultsIn);
    s.replace(s.find("LC1"), 3, name);
    return s;
}

std::string named_results_out(std::string_view name) {
    std::string s(kMinimalResultsOut);
    s.replace(s.find("LC1"), 3, name);
    return s;
}

TEST(ResultsBundles, ReadAndWrite) {
    const std::string attribution = json::write_text(build_attribution());
    run_cases({
        {"maps only", &round_trip<ResultsBundle>, R"({"loadcases":{},"loadcombinations":{}})", kEmptyBundleOut},
        {"empty version kept", &round_trip<ResultsBundle>, R"({"engine_version":"","loadcases":{},"loadcombinations":{}})",
         R"({"engine_version":"","loadcases":{},"loadcombinations":{},"solve_failures":[],"load_case_failures":[],"unity_check_results":[]})"},
        {"null optional blocks are left out, extra keys dropped", &round_trip<ResultsBundle>,
         R"({"attribution":null,"report_html":null,"modal":null,"selections":null,"comment":{"a":[1,2]},"loadcases":{},"loadcombinations":{}})",
         kEmptyBundleOut},
        {"empty report and empty selections are kept", &round_trip<ResultsBundle>,
         R"({"selections":[],"report_html":"","loadcombinations":{},"loadcases":{}})",
         bundle_out_with(R"(,"report_html":"","selections":[])")},
        {"array form, later values default", &round_trip<ResultsBundle>, R"(["0.1.0",null,{},{}])",
         R"({"engine_version":"0.1.0","loadcases":{},"loadcombinations":{},"solve_failures":[],"load_case_failures":[],"unity_check_results":[]})"},
    });

    // Attribution right behind the version; failures in list order.
    const std::string with_blocks = R"({"loadcases":{},"loadcombinations":{},"attribution":)" + attribution +
                                    R"(,"load_case_failures":[[2,"","e2"]],"solve_failures":[[5,"C5","e5"],[1,"C1","e1"]]})";
    EXPECT_EQ(round_trip<ResultsBundle>(with_blocks),
              R"({"engine_version":"0.2.71","attribution":)" + attribution +
                  R"(,"loadcases":{},"loadcombinations":{},"solve_failures":[{"combination_id":5,"name":"C5","error":"e5"},)"
                  R"({"combination_id":1,"name":"C1","error":"e1"}],"load_case_failures":[{"load_case_id":2,"name":"","error":"e2"}],)"
                  R"("unity_check_results":[]})");
}

TEST(ResultsBundles, OptionalBlocksInFixedOrder) {
    // Given in reverse, written in field order after the always-present lists.
    const ResultsBundle b = json::read_text<ResultsBundle>(
        R"({"selections":[],"buckling_runs":[],"report_html":"<p/>","loadcases":{},"loadcombinations":{},"buckling_runs_x":1})");
    EXPECT_EQ(json::write_text(b), bundle_out_with(R"(,"report_html":"<p/>","buckling_runs":[],"selections":[])"));

    ResultsBundle all = b;
    all.attribution = build_attribution();
    all.modal.emplace();
    all.buckling.emplace();
    all.seismic.emplace();
    const std::string text = json::write_text(all);
    const char* keys[] = {"\"engine_version\":", "\"attribution\":", "\"loadcases\":", "\"loadcombinations\":",
                          "\"solve_failures\":", "\"load_case_failures\":", "\"unity_check_results\":", "\"report_html\":",
                          "\"modal\":", "\"buckling\":", "\"buckling_runs\":", "\"seismic\":", "\"selections\":"};
    std::size_t previous = 0;
    for (const char* k : keys) {
        const std::size_t at = text.find(k, previous);
        ASSERT_NE(at, std::string::npos) << k << " in " << text;
        previous = at;
    }
    EXPECT_EQ(text.rfind(R"("selections":[]})"), text.size() - 16) << text;
}

TEST(ResultsBundles, ResultSetsInByteOrderOfNames) {
    const char* in_order[] = {"LC2", "Dead", "lc1", "LC10", "\xC3\xA9t\xC3\xA9", "zz", "Z"};
    const char* written_order[] = {"Dead", "LC10", "LC2", "Z", "lc1", "zz", "\xC3\xA9t\xC3\xA9"};
    std::string input = R"({"loadcases":{)";
    for (const char* n : in_order) input += "\"" + std::string(n) + "\":" + named_results(n) + ",";
    input.back() = '}';
    // One name in both maps; a repeated name keeps the later set.
    input += R"(,"loadcombinations":{"Dead":)" + named_results("X") + R"(,"Dead":)" + named_results("Dead") + "}}";

    std::string expected = R"({"engine_version":"0.2.71","loadcases":{)";
    for (const char* n : written_order) expected += "\"" + std::string(n) + "\":" + named_results_out(n) + ",";
    expected.back() = '}';
    expected += R"(,"loadcombinations":{"Dead":)" + named_results_out("Dead") +
                R"(},"solve_failures":[],"load_case_failures":[],"unity_check_results":[]})";
    EXPECT_EQ(round_trip<ResultsBundle>(input), expected);
}

TEST(ResultsBundles, Refusals) {
    run_cases({
        {"empty object", &read_error<ResultsBundle>, "{}", "missing field `loadcases` at line 1 column 2"},
        {"combinations missing", &read_error<ResultsBundle>, R"({"loadcases":{}})", "missing field `loadcombinations` at line 1 column 16"},
        {"short array", &read_error<ResultsBundle>, R"(["0.2.71",null,{}])",
         "invalid length 3, expected struct ResultsBundle with 14 elements at line 1 column 18"},
        {"null map", &read_error<ResultsBundle>, R"({"loadcases":null})", "invalid type: null, expected a map at line 1 column 17"},
        {"null version", &read_error<ResultsBundle>, R"({"engine_version":null})",
         "invalid type: null, expected a string at line 1 column 22"},
        {"null failure list", &read_error<ResultsBundle>, R"({"load_case_failures":null})",
         "invalid type: null, expected a sequence at line 1 column 26"},
        {"selections not a list", &read_error<ResultsBundle>, R"({"selections":{}})",
         "invalid type: map, expected a sequence at line 1 column 14"},
        {"repeated key", &read_error<ResultsBundle>, R"({"report_html":null,"report_html":null})",
         "duplicate field `report_html` at line 1 column 33"},
        {"errors inside a set end the read", &read_error<ResultsBundle>, R"({"loadcases":{"A":{}}})",
         "missing field `name` at line 1 column 20"},
    });
}

TEST(ResultsBundles, NewBundleIsEmpty) {
    const ResultsBundle b;
    EXPECT_EQ(json::write_text(b),
              R"({"engine_version":"","loadcases":{},"loadcombinations":{},"solve_failures":[],"load_case_failures":[],"unity_check_results":[]})");
}

// ---------------------------------------------------------------------------
// Whole documents through both sinks

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string write_through_file_sink(const ZELK& doc) {
    std::FILE* f = std::tmpfile();
    if (!f) return "<no tmpfile>";
    json::Sink sink(f);
    const bool ok = write_document_to_file(doc, sink) && sink.flush();
    std::string out;
    if (ok) {
        std::rewind(f);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    }
    std::fclose(f);
    return ok ? out : "<write failed>";
}

std::string write_text_doc(const ZELK& doc) {
    json::Sink sink;
    write_document_json(doc, sink);
    return sink.buf;
}

// Drops the whitespace between tokens.
std::string minify(std::string_view text) {
    std::string out;
    bool in_string = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (in_string) {
            out += c;
            if (c == '\\') out += text[++k];
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            out += c;
        }
    }
    return out;
}

std::string results_part(const std::string& text) {
    const std::size_t at = text.rfind("\"results\":");
    return at == std::string::npos ? std::string() : text.substr(at);
}

TEST(SolvedDocuments, FixtureIsAFixedPointThroughBothSinks) {
    const std::string fixture = read_file(std::string(ZELK_FIXTURES_DIR) + "/solved_small.json");
    ASSERT_FALSE(fixture.empty());
    const ZELK doc = read_document_json(fixture);
    ASSERT_TRUE(doc.results.has_value());
    const std::string once = write_text_doc(doc);
    EXPECT_EQ(write_text_doc(read_document_json(once)), once);
    EXPECT_EQ(write_through_file_sink(doc), once);
    // The fixture's results are written in canonical form already, so nothing
    // of them may be lost or reordered on the way through.
    EXPECT_EQ(results_part(once), results_part(minify(fixture)));
}

// A document far larger than the file buffer, so the file sink passes its
// buffer on many times in the middle of the maps.
TEST(SolvedDocuments, LargeResultsIdenticalThroughBothSinks) {
    const std::string fixture = read_file(std::string(ZELK_FIXTURES_DIR) + "/solved_small.json");
    ZELK doc = read_document_json(fixture);
    ASSERT_TRUE(doc.results.has_value());
    ResultsBundle& b = *doc.results;
    for (int c = 0; c < 12; ++c) {
        Results r;
        r.name = "Case \"" + std::to_string(c) + "\"";
        r.result_type = LoadReference::load_case(static_cast<std::uint32_t>(c + 1));
        for (std::uint32_t id = 1; id <= 40; ++id) {
            r.displacement_nodes[id] = NodeDisplacement{id * 1e-3, -0.1 * c, 1.0 / 3.0, 0.0, 1e-7, 0.0, 0.0};
            MemberResult& m = r.member_results[id];
            m.start_node_forces = NodeForces{1.0 * id, 2.0, 3.0, 4.0, 5.0, 6.0, 0.0};
            m.local_maximums = m.start_node_forces;
            for (int s = 1; s <= 3; ++s) m.section_forces.push_back({0.25 * s, *m.start_node_forces});
            m.internal_force_series = m.section_forces;
            for (int s = 0; s <= 10; ++s) m.member_displacements.push_back({0.1 * s, {0.0, -1e-3 * s, 0.0}});
        }
        b.loadcases[r.name] = r;
    }
    const std::string text = write_text_doc(doc);
    ASSERT_GT(text.size(), 20 * json::kFileBufferSize);
    EXPECT_EQ(write_through_file_sink(doc), text);
    EXPECT_EQ(write_text_doc(read_document_json(text)), text);
}

}  // namespace
}  // namespace zelk
