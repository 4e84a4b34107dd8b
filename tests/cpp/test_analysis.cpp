// Reading and writing of the analysis block: options and their enumerations,
// result filter and requests, modal, buckling and seismic settings.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/analysis.hpp"
#include "document/zelk.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json_test_support.hpp"

namespace {

using namespace zelk;
using namespace zelk::document;
using namespace zelk::json_test;

// JSON text is read into the analysis types, checked as values, and written back, where the exact
// text counts: key order, number format and left-out keys. Most tables start from a small valid
// text that a helper extends by one key, so a failure points at that key. Accepted input is
// compared with its written form, refused input with the error message, with or without its
// position. The later tests put the blocks together, run a whole document from fixture files
// through both writers, and look up load cases and combinations by id.
constexpr std::string_view kMinimalOptions =
    R"({"solve_loadcases":true,"tolerance":0.001,"dimensionality":"3D","order":"LINEAR","rigid_strategy":"LinearMpc"})";

// The minimal options written back: every defaulted key with its default, the
// two optional ids as null, the three optional lists/methods left out.
constexpr std::string_view kMinimalOptionsWritten =
    R"({"solve_loadcases":true,"tolerance":0.001,"max_iterations":null,"dimensionality":"3D","order":"LINEAR",)"
    R"("rigid_strategy":"LinearMpc","axial_slack":0.001,"include_shear_deformation":true,"include_warping":true,)"
    R"("include_shear_center_coupling":true,"pdelta_formulation":"CONSISTENT","pdelta_suppress_axes":[],)"
    R"("pdelta_mode":"FULL","enable_self_weight":false,"gravity_direction":[0.0,-1.0,0.0],"gravity_factor":-9.81,)"
    R"("self_weight_load_case_id":null,"include_report_html":false,"render_unity_reports":false,)"
    R"("include_member_deflected_shape":false})";

// kMinimalOptions with `extra` (a `"key":value` text) added as its last key.
std::string options_with(std::string_view extra) {
    // Dropping the closing brace opens the object again, so `extra` can hold several keys joined
    // by commas but must not end with one. With "axial_slack":null the text ends in
    // "rigid_strategy":"LinearMpc","axial_slack":null}. A key that kMinimalOptions already has
    // would then stand twice and be refused as a duplicate.
    std::string s(kMinimalOptions);
    s.pop_back();
    s += ',';
    s += extra;
    s += '}';
    return s;
}

// kMinimalOptionsWritten with `key`'s value replaced by `value`.
std::string written_with(std::string_view key, std::string_view value) {
    std::string s(kMinimalOptionsWritten);
    // The quotes and the colon belong to the search text, so a key cannot match inside a longer
    // name or a string value.
    std::string k = "\"" + std::string(key) + "\":";
    const auto at = s.find(k);
    // The sentence returned here equals no written options, so a mistyped key fails the comparison
    // with a readable reason instead of passing unnoticed.
    if (at == std::string::npos) return "key not in the written options";
    const auto start = at + k.size();
    std::size_t stop = start;
    // Commas inside a list must not end the value. For gravity_direction the scan enters
    // [0.0,-1.0,0.0] at depth 1, passes its two commas, returns to depth 0 at the bracket and
    // stops at the comma behind it. The last key's value ends at the closing brace instead. Braces
    // and strings are not tracked, which is enough because no default value is an object or a
    // string with a comma.
    int depth = 0;
    while (stop < s.size()) {
        const char c = s[stop];
        if (c == '[') ++depth;
        if (c == ']') --depth;
        if ((c == ',' || c == '}') && depth == 0) break;
        ++stop;
    }
    s.replace(start, stop - start, value);
    return s;
}

// ---------------------------------------------------------------------------
// Analysis options

TEST(AnalysisOptions, MinimalObjectIsWrittenWithEveryDefault) {
    const auto options = json::read_text<AnalysisOptions>(kMinimalOptions);
    // The optional members are empty after reading, yet two of them, max_iterations and
    // self_weight_load_case_id, are still written as null. The other three disappear from the
    // text, so "empty" has two written forms that depend on the field.
    EXPECT_FALSE(options.max_iterations.has_value());
    EXPECT_FALSE(options.nonlinear_method.has_value());
    EXPECT_FALSE(options.self_weight_load_case_id.has_value());
    EXPECT_FALSE(options.result_filter.has_value());
    EXPECT_FALSE(options.result_requests.has_value());
    // Equality without a tolerance works here because the default and the literal are the same
    // decimal number and so the same double.
    EXPECT_EQ(options.axial_slack, 0.001);
    EXPECT_EQ(options.gravity_factor, -9.81);
    EXPECT_EQ(json::write_text(options), kMinimalOptionsWritten);
    // The written form reads back to itself.
    EXPECT_EQ(round_trip<AnalysisOptions>(kMinimalOptionsWritten), kMinimalOptionsWritten);
}

// Each spelling goes through a read and a write, and the whole text is compared with the default
// text changed at that one key. A spelling that disturbed another option would therefore fail as
// well.
TEST(AnalysisOptions, EnumerationSpellingsAreWrittenWithTheirOneName) {
    struct Case {
        std::string_view key;
        std::string_view given;
        std::string_view written;
    };
    // Besides a plain string, a name may come as an object with that name as its key and null as
    // its value, with or without blanks. One spelling can mean different things by key:
    // "commercial" becomes SIMPLIFIED for pdelta_formulation but IN_PLANE_ONLY for pdelta_mode.
    const std::vector<Case> cases = {
        {"order", R"("linear")", R"("LINEAR")"},
        {"order", R"("Linear")", R"("LINEAR")"},
        {"order", R"("nonlinear")", R"("NONLINEAR")"},
        {"order", R"("Nonlinear")", R"("NONLINEAR")"},
        {"order", R"({"NONLINEAR":null})", R"("NONLINEAR")"},
        {"dimensionality", R"("2d")", R"("2D")"},
        {"dimensionality", R"("3d")", R"("3D")"},
        {"rigid_strategy", R"("Linear_MPC")", R"("LinearMpc")"},
        {"rigid_strategy", R"("linear_mpc")", R"("LinearMpc")"},
        {"rigid_strategy", R"("Rigid_Member")", R"("RigidMember")"},
        {"rigid_strategy", R"("rigid_member")", R"("RigidMember")"},
        {"pdelta_formulation", R"("commercial")", R"("SIMPLIFIED")"},
        {"pdelta_formulation", R"("simplified")", R"("SIMPLIFIED")"},
        {"pdelta_formulation", R"("Consistent")", R"("CONSISTENT")"},
        {"pdelta_mode", R"("commercial")", R"("IN_PLANE_ONLY")"},
        {"pdelta_mode", R"("InPlaneOnly")", R"("IN_PLANE_ONLY")"},
        {"pdelta_mode", R"({"IN_PLANE_ONLY":null})", R"("IN_PLANE_ONLY")"},
        {"pdelta_mode", R"( { "FULL" : null } )", R"("FULL")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::string(c.given));
        // A required key given twice would be a duplicate: replace it instead.
        std::string text = std::string(kMinimalOptions);
        const std::string key = "\"" + std::string(c.key) + "\":";
        const auto at = text.find(key);
        // The keys order, dimensionality and rigid_strategy are part of kMinimalOptions and have
        // their value replaced; the two pdelta keys are not and are appended.
        if (at != std::string::npos) {
            const auto start = at + key.size();
            // Searching for the next comma or brace is enough here, as no value in kMinimalOptions
            // contains either. For rigid_strategy, the last key, the brace that closes the object
            // ends the search. The new value may itself contain braces, since it is inserted after
            // the search.
            const auto stop = text.find_first_of(",}", start);
            text.replace(start, stop - start, c.given);
        } else {
            text = options_with(key + std::string(c.given));
        }
        EXPECT_EQ(round_trip<AnalysisOptions>(text), written_with(c.key, c.written));
    }
}

TEST(AnalysisOptions, NonlinearMethodIsWrittenOnlyWhenPresent) {
    struct Case {
        std::string_view given;
        std::string_view written;  // empty: the key is left out
    };
    // Four spellings of each method are read, and each group ends in one written name.
    const std::vector<Case> cases = {
        {"pdelta", "P_DELTA"},           {"PDelta", "P_DELTA"},
        {"P_Delta", "P_DELTA"},          {"p_delta", "P_DELTA"},
        {"corot", "COROTATIONAL"},       {"COROT", "COROTATIONAL"},
        {"Corotational", "COROTATIONAL"}, {"corotational", "COROTATIONAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const std::string text = options_with("\"nonlinear_method\":\"" + std::string(c.given) + "\"");
        const std::string out = round_trip<AnalysisOptions>(text);
        // The expected text includes the keys on both sides, so it checks the place as well as the
        // name. For "corot" the output must contain
        // "include_shear_center_coupling":true,"nonlinear_method":"COROTATIONAL","pdelta_formulation"
        // in one piece.
        const std::string expected_member =
            R"("include_shear_center_coupling":true,"nonlinear_method":")" + std::string(c.written) +
            R"(","pdelta_formulation")";
        EXPECT_NE(out.find(expected_member), std::string::npos) << out;
    }
    // null is none and leaves the key out, like an absent key.
    EXPECT_EQ(round_trip<AnalysisOptions>(options_with(R"("nonlinear_method":null)")), kMinimalOptionsWritten);
}

// Every entry is added to options that are valid on their own, so the message can only come from
// the added key. The messages are compared in full, including the list of accepted names and its
// order; adding a spelling to an enumeration changes the texts here.
TEST(AnalysisOptions, RefusedValuesNameWhatWasExpected) {
    struct Case {
        std::string extra;
        std::string_view message;  // without the position
    };
    // Names must match exactly: "corot" and "COROT" are accepted but "Corot" is not, and the blank
    // in "full " counts. A default stands in for an absent key, not for null, so null is refused
    // for axial_slack, include_warping and the lists kept as plain sequences. 4294967296 is 2^32,
    // one more than a u32 holds. A gravity direction with two values is too short, while a fourth
    // value is reported as trailing characters because reading stops after the third.
    const std::vector<Case> cases = {
        {R"("nonlinear_method":"Corot")",
         "unknown variant `Corot`, expected one of `PDelta`, `P_DELTA`, `P_Delta`, `p_delta`, `pdelta`, `COROT`, "
         "`COROTATIONAL`, `Corotational`, `corot`, `corotational`"},
        {R"("pdelta_mode":"full ")",
         "unknown variant `full `, expected one of `FULL`, `Full`, `full`, `IN_PLANE_ONLY`, `InPlaneOnly`, "
         "`commercial`, `in_plane_only`"},
        {R"("pdelta_formulation":"bar")",
         "unknown variant `bar`, expected one of `CONSISTENT`, `Consistent`, `consistent`, `SIMPLIFIED`, "
         "`Simplified`, `commercial`, `simplified`"},
        {R"("pdelta_mode":null)", "expected value"},
        {R"("pdelta_formulation":null)", "expected value"},
        {R"("pdelta_mode":{"FULL":0})", "invalid type: integer `0`, expected unit"},
        {R"("axial_slack":null)", "invalid type: null, expected f64"},
        {R"("include_warping":null)", "invalid type: null, expected a boolean"},
        {R"("include_warping":1)", "invalid type: integer `1`, expected a boolean"},
        {R"("max_iterations":-1)", "invalid value: integer `-1`, expected u32"},
        {R"("max_iterations":2.5)", "invalid type: floating point `2.5`, expected u32"},
        {R"("self_weight_load_case_id":4294967296)", "invalid value: integer `4294967296`, expected u32"},
        {R"("gravity_direction":[0,-1])", "invalid length 2, expected an array of length 3"},
        {R"("gravity_direction":[0,-1,0,1])", "trailing characters"},
        {R"("gravity_direction":null)", "invalid type: null, expected an array of length 3"},
        {R"("pdelta_suppress_axes":null)", "invalid type: null, expected a sequence"},
        {R"("pdelta_suppress_axes":["X",1])", "invalid type: integer `1`, expected a string"},
        {R"("result_filter":"reactions")", R"(invalid type: string "reactions", expected a sequence)"},
        {R"("result_filter":[1])", "invalid type: integer `1`, expected variant identifier"},
        {R"("result_filter":["Reactions"])",
         "unknown variant `Reactions`, expected one of `local_envelopes`, `global_envelopes`, `local_end_forces`, "
         "`global_end_forces`, `section_forces`, `internal_force_series`, `local_displacements`, "
         "`node_displacements`, `reactions`"},
        {R"("result_requests":{})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        EXPECT_EQ(read_message<AnalysisOptions>(options_with(c.extra)), c.message);
    }
}

TEST(AnalysisOptions, ErrorsArePlacedWhereTheReaderStood) {
    // Positions count from 1 and point at the last character read. In {"order":5} the nine
    // characters up to the colon put the 5 at column 10. The second "tolerance" is refused at
    // column 26, at its closing quote, before its value is read: 15 characters precede it and the
    // quoted key has 11. In the two-line text the count restarts after the line break, and "Linear
    // " with its quotes ends at column 9. The first entry lacks both tolerance and order, and
    // tolerance is named.
    const std::vector<TextCase> cases = {
        // A record-level error just behind the closing brace; the first missing
        // required key in declaration order is named.
        {R"({"solve_loadcases":true,"dimensionality":"3D","rigid_strategy":"LinearMpc"})",
         "missing field `tolerance` at line 1 column 75"},
        {R"({"solve_loadcases":true,"tolerance":1,"dimensionality":"3D","order":"LINEAR"})",
         "missing field `rigid_strategy` at line 1 column 77"},
        // An unknown name just behind the string.
        {"{\"order\":\n\"Linear \"", "unknown variant `Linear `, expected one of `LINEAR`, `Linear`, `linear`, "
                                      "`NONLINEAR`, `Nonlinear`, `nonlinear` at line 2 column 9"},
        // A value of the wrong kind for an enumeration at that value.
        {R"({"order":5})", "expected value at line 1 column 10"},
        {R"(null)", "invalid type: null, expected struct AnalysisOptions at line 1 column 4"},
        {R"({"tolerance":1,"tolerance":1})", "duplicate field `tolerance` at line 1 column 26"},
        {R"([true,1e-6,null,"3D","LINEAR"])",
         "invalid length 5, expected struct AnalysisOptions with 23 elements at line 1 column 30"},
    };
    // Unlike the table before it, this one compares the messages with their line and column.
    expect_errors<AnalysisOptions>(cases);
}

// In array form a value is known by its place, so max_iterations, which may be left out as a key,
// needs a null in third place to let the values after it be reached. Five values stop short of
// rigid_strategy, the sixth, and are refused in the table above; from the seventh on, defaults
// fill in.
TEST(AnalysisOptions, ArrayFormNeedsTheFirstSixValues) {
    const auto options = json::read_text<AnalysisOptions>(R"([true,1e-6,null,"3D","LINEAR","LinearMpc"])");
    EXPECT_EQ(json::write_text(options), written_with("tolerance", "1e-6"));
    // Later values stand in declaration order.
    const auto more = json::read_text<AnalysisOptions>(R"([false,1,7,"2d","nonlinear","RigidMember",0.5,false])");
    // Eight values are given: the seventh, 0.5, is axial_slack and the eighth, false, is
    // include_shear_deformation. The ninth, include_warping, is not given and keeps its default
    // true, which shows that the defaults start right behind the last value.
    EXPECT_FALSE(more.solve_loadcases);
    EXPECT_EQ(more.max_iterations, 7u);
    EXPECT_EQ(more.dimensionality, Dimensionality::TwoD);
    EXPECT_EQ(more.order, AnalysisOrder::Nonlinear);
    EXPECT_EQ(more.rigid_strategy, RigidStrategy::RigidMember);
    EXPECT_EQ(more.axial_slack, 0.5);
    EXPECT_FALSE(more.include_shear_deformation);
    EXPECT_TRUE(more.include_warping);
}

TEST(AnalysisOptions, ListsAndVectorsAreWrittenAsGiven) {
    // Integers in the gravity direction come back as reals; axis letters keep
    // their case; an empty filter is a present list.
    const std::string text = options_with(
        R"("gravity_direction":[0,0,-1],"pdelta_suppress_axes":["z","Y"],"result_filter":[],"unknown":{"a":[1,{}]})");
    std::string expected = written_with("gravity_direction", "[0.0,0.0,-1.0]");
    // The 25 is the length of the text being replaced: 22 for the quoted name, 1 for the colon and
    // 2 for the empty brackets. It must change together with the search text.
    expected = expected.replace(expected.find(R"("pdelta_suppress_axes":[])"), 25, R"("pdelta_suppress_axes":["z","Y"])");
    // The filter goes in just before the closing brace because it is written behind all the
    // defaulted keys. Nothing is expected for "unknown": the options skip keys they do not know,
    // including nested values.
    expected.insert(expected.size() - 1, R"(,"result_filter":[])");
    EXPECT_EQ(round_trip<AnalysisOptions>(text), expected);
    // A null filter or request list is none, and its key is left out.
    EXPECT_EQ(round_trip<AnalysisOptions>(options_with(R"("result_filter":null,"result_requests":null)")),
              kMinimalOptionsWritten);
    // Both lists come last, filter first, whatever the input order.
    const std::string both = round_trip<AnalysisOptions>(
        options_with(R"("result_requests":[],"result_filter":["reactions",{"section_forces":null}])"));
    constexpr std::string_view tail =
        R"("include_member_deflected_shape":false,"result_filter":["reactions","section_forces"],)"
        R"("result_requests":[]})";
    // Only the end of the text is compared, which pins that nothing follows the two lists. The
    // filter entry given as {"section_forces":null} is written as the plain name, and the empty
    // request list stays, unlike the null one above.
    EXPECT_EQ(both.substr(both.size() - tail.size()), tail);
}

// ---------------------------------------------------------------------------
// Result requests

TEST(ResultRequest, EmptyAndAbsentValuesAreLeftOut) {
    // Each pair holds the input and the text expected back. Empty lists are left out here, in
    // contrast to the options, where an empty result_filter is written. Order and repetition
    // inside a list are kept: ids 3,1 are not sorted, and "fx" stays twice. In array form the
    // block alone is enough, as it is the first value and the only required one.
    const std::vector<TextCase> cases = {
        {R"({"block":"reactions"})", R"({"block":"reactions"})"},
        {R"({"members":[],"load_combination_ids":[],"components":[],"block":"reactions",)"
         R"("nodes":null,"limit_state":null,"end":null})",
         R"({"block":"reactions"})"},
        {R"(["local_end_forces"])", R"({"block":"local_end_forces"})"},
        {R"({"end":"start","components":["fx","warp","fx"],"load_combination_ids":[3,1],"limit_state":"ULS",)"
         R"("block":"local_end_forces"})",
         R"({"block":"local_end_forces","limit_state":"ULS","load_combination_ids":[3,1],)"
         R"("components":["fx","warp","fx"],"end":"start"})"},
        {R"({"block":{"reactions":null},"end":{"end":null}})", R"({"block":"reactions","end":"end"})"},
    };
    expect_round_trips<ResultRequest>(cases);
}

// A request is stricter than the options around it: an unknown key such as `node` is an error, so
// a misspelt selector cannot silently widen a request.
TEST(ResultRequest, RefusedRequestsNameWhatWasExpected) {
    constexpr std::string_view keys =
        "one of `block`, `members`, `nodes`, `limit_state`, `load_combination_ids`, `components`, `end`";
    // Null is accepted for nodes, limit_state and end, as the test above shows, but not for the
    // lists members, load_combination_ids and components, which are either absent or a sequence.
    // Case matters in each name: "Fx", "END", "uls" and "Reactions" are refused although their
    // other spellings exist.
    const std::vector<Case> cases = {
        {R"({"block":"reactions","node":{}})", "unknown field `node`, expected " + std::string(keys)},
        {R"({"components":[]})", "missing field `block`"},
        {R"([])", "invalid length 0, expected struct ResultRequest with 7 elements"},
        {R"("reactions")", R"(invalid type: string "reactions", expected struct ResultRequest)"},
        {R"({"block":"reactions","components":null})", "invalid type: null, expected a sequence"},
        {R"({"block":"reactions","members":null})", "invalid type: null, expected a sequence"},
        {R"({"block":"reactions","load_combination_ids":null})", "invalid type: null, expected a sequence"},
        {R"({"block":null})", "invalid type: null, expected variant identifier"},
        {R"({"block":"reactions","components":["Fx"]})",
         "unknown variant `Fx`, expected one of `fx`, `fy`, `fz`, `mx`, `my`, `mz`, `bw`, `dx`, `dy`, `dz`, `rx`, "
         "`ry`, `rz`, `warp`"},
        {R"({"block":"reactions","end":"END"})", "unknown variant `END`, expected `start` or `end`"},
        {R"({"block":"reactions","limit_state":"uls"})",
         "unknown variant `uls`, expected one of `SLS`, `ULS`, `FLS`, `ALS`"},
        {R"({"block":"reactions","block":"reactions"})", "duplicate field `block`"},
        {R"({"block":"Reactions"})",
         "unknown variant `Reactions`, expected one of `local_envelopes`, `global_envelopes`, `local_end_forces`, "
         "`global_end_forces`, `section_forces`, `internal_force_series`, `local_displacements`, "
         "`node_displacements`, `reactions`"},
    };
    run_table(cases, &read_message<ResultRequest>);
}

TEST(ResultRequest, SelectorsAreWrittenWithTheirTagFirst) {
    // The tag may stand anywhere in the input object but is written first, and ids keep their
    // order. An empty id list inside a selector is written, unlike an empty list of the request
    // itself. In array form the tag comes first and the fields follow, so ["Nodes",[7]] selects
    // node 7. Index 1 in the buffered selector gives Members, since the variants count from 0 with
    // AllMembers.
    const std::vector<TextCase> cases = {
        {R"({"block":"reactions","nodes":{"ids":[4,2],"type":"Nodes"}})",
         R"({"block":"reactions","nodes":{"type":"Nodes","ids":[4,2]}})"},
        // The other variant's key is ignored.
        {R"({"block":"reactions","nodes":{"type":"Nodes","ids":[],"members":[{"type":"AllMembers"}]}})",
         R"({"block":"reactions","nodes":{"type":"Nodes","ids":[]}})"},
        {R"({"block":"node_displacements","nodes":{"type":"NodesOfMembers","members":[]}})",
         R"({"block":"node_displacements","nodes":{"type":"NodesOfMembers","members":[]}})"},
        {R"({"block":"node_displacements","nodes":["Nodes",[7]]})",
         R"({"block":"node_displacements","nodes":{"type":"Nodes","ids":[7]}})"},
        // Inside the buffered node selector an entity selector may be tagged by
        // its variant index.
        {R"({"block":"reactions","nodes":{"members":[{"ids":[3],"type":1},{"type":"MemberSets","ids":[2]}],)"
         R"("type":"NodesOfMembers"}})",
         R"({"block":"reactions","nodes":{"type":"NodesOfMembers","members":[{"type":"Members","ids":[3]},)"
         R"({"type":"MemberSets","ids":[2]}]}})"},
        {R"({"members":[{"type":"AllMembers"},{"ids":[1,5],"type":"Members"}],"block":"global_envelopes"})",
         R"({"block":"global_envelopes","members":[{"type":"AllMembers"},{"type":"Members","ids":[1,5]}]})"},
    };
    expect_round_trips<ResultRequest>(cases);
}

TEST(ResultRequest, RefusedSelectors) {
    // Where an error is placed shows when it is found. A second `ids` is noticed only when the
    // buffered selector is evaluated, so it is reported at the selector's closing brace, column
    // 65. A second `type` is noticed while the tag is being looked for and is reported at that
    // key, column 51. A wrong tag is likewise reported at its own value: "nodes" ends at column
    // 44.
    const std::vector<TextCase> cases = {
        // Errors found in the buffered selector stand just behind it.
        {R"({"block":"reactions","nodes":{"type":"Nodes"}})", "missing field `ids` at line 1 column 45"},
        {R"({"block":"reactions","nodes":{"type":"NodesOfMembers","ids":[]}})",
         "missing field `members` at line 1 column 63"},
        {R"({"block":"reactions","nodes":{"type":"Nodes","ids":[1],"ids":[2]}})",
         "duplicate field `ids` at line 1 column 65"},
        {R"({"block":"reactions","nodes":{"type":"NodesOfMembers","members":[{"type":7}]}})",
         "invalid value: integer `7`, expected variant index 0 <= i < 7 at line 1 column 77"},
        {R"({"block":"reactions","nodes":["Nodes"]})",
         "invalid length 0, expected struct variant NodeSelector::Nodes with 1 element at line 1 column 38"},
        {R"({"block":"reactions","nodes":{"ids":[1]}})", "missing field `type` at line 1 column 40"},
        {R"({"block":"reactions","nodes":{"type":"Nodes","type":"Nodes","ids":[]}})",
         "duplicate field `type` at line 1 column 51"},
        {R"({"block":"reactions","nodes":"Nodes"})",
         "invalid type: string \"Nodes\", expected internally tagged enum NodeSelector at line 1 column 36"},
        {R"({"block":"reactions","nodes":{"type":"nodes","ids":[]}})",
         "unknown variant `nodes`, expected `Nodes` or `NodesOfMembers` at line 1 column 44"},
        {R"({"block":"reactions","nodes":{"type":1,"ids":[]}})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 38"},
        // Read from the text directly, an entity selector's tag is a name.
        {R"({"block":"reactions","members":[{"type":1}]})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 41"},
        {R"({"block":"reactions","members":[{"type":"members"}]})",
         "unknown variant `members`, expected one of `AllMembers`, `Members`, `MemberSets`, `MemberClassification`, "
         "`AllPlates`, `PlateSurfaces`, `PlateElements` at line 1 column 49"},
    };
    expect_errors<ResultRequest>(cases);
}

TEST(ResultComponent, DisplayNamesAreCapitalised) {
    const std::vector<std::pair<ResultComponent, std::string_view>> cases = {
        {ResultComponent::fx, "Fx"}, {ResultComponent::fy, "Fy"}, {ResultComponent::fz, "Fz"},
        {ResultComponent::mx, "Mx"}, {ResultComponent::my, "My"}, {ResultComponent::mz, "Mz"},
        {ResultComponent::bw, "Bw"}, {ResultComponent::dx, "Dx"}, {ResultComponent::dy, "Dy"},
        {ResultComponent::dz, "Dz"}, {ResultComponent::rx, "Rx"}, {ResultComponent::ry, "Ry"},
        {ResultComponent::rz, "Rz"}, {ResultComponent::warp, "Warp"},
    };
    // Both names of a component are checked from one row, so the table ties the display name and
    // the JSON name together.
    for (const auto& [component, name] : cases) {
        EXPECT_EQ(display_name(component), name);
        // The JSON name is the display name in lower case.
        std::string lower(name);
        // The cast to unsigned char is needed because std::tolower is undefined for a negative
        // value other than EOF, and plain char may be signed.
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(json::written_name(component), lower);
    }
}

// ---------------------------------------------------------------------------
// Modal and buckling settings

TEST(ModalSettings, OnlySetValuesAreWritten) {
    // The mass formulation is the one defaulted value that is written even when not given; the
    // optional ones appear only when set. An explicit false for include_geometric_stiffness is
    // therefore kept, while null counts as not set. The reader takes num_modes 0 as it is, so a
    // lower limit is not part of reading.
    const std::vector<TextCase> cases = {
        {R"({"num_modes":4})", R"({"num_modes":4,"mass_formulation":"CONSISTENT"})"},
        {R"([4])", R"({"num_modes":4,"mass_formulation":"CONSISTENT"})"},
        {R"({"mass_formulation":"lumped","num_modes":0,"tolerance":null,"max_iterations":null})",
         R"({"num_modes":0,"mass_formulation":"LUMPED"})"},
        {R"({"num_modes":2,"include_geometric_stiffness":false})",
         R"({"num_modes":2,"mass_formulation":"CONSISTENT","include_geometric_stiffness":false})"},
        {R"({"max_iterations":50,"tolerance":1e-8,"include_geometric_stiffness":true,)"
         R"("stiffness_reference":{"LoadCombination":3},"num_modes":6,"mass_formulation":"Lumped","x":[1]})",
         R"({"num_modes":6,"mass_formulation":"LUMPED","stiffness_reference":{"LoadCombination":3},)"
         R"("include_geometric_stiffness":true,"tolerance":1e-8,"max_iterations":50})"},
        // Array form in declaration order: the reference comes before the flag.
        {R"([3,"CONSISTENT",{"LoadCase":2},true])",
         R"({"num_modes":3,"mass_formulation":"CONSISTENT","stiffness_reference":{"LoadCase":2},)"
         R"("include_geometric_stiffness":true})"},
    };
    expect_round_trips<ModalAnalysisSettings>(cases);
}

TEST(BucklingSettings, OnlySetValuesAreWritten) {
    // Here num_modes is the one required value. An empty `references` list and an explicit false
    // are values of their own and are written back, unlike null. References keep their given order
    // in the list, and the single `reference` is written before it.
    const std::vector<TextCase> cases = {
        {R"({"num_modes":4,"reference":{"LoadCase":1}})", R"({"num_modes":4,"reference":{"LoadCase":1}})"},
        {R"({"num_modes":0,"reference":{"LoadCase":1},"tolerance":null})",
         R"({"num_modes":0,"reference":{"LoadCase":1}})"},
        {R"({"num_modes":1,"references":[]})", R"({"num_modes":1,"references":[]})"},
        {R"({"num_modes":1,"all_combinations":false})", R"({"num_modes":1,"all_combinations":false})"},
        {R"([2])", R"({"num_modes":2})"},
        {R"({"participation_threshold":0.1,"member_effective_lengths":true,"max_iterations":200,"tolerance":1e-9,)"
         R"("all_combinations":true,"references":[{"LoadCombination":1},{"LoadCase":2}],)"
         R"("reference":{"LoadCase":3},"num_modes":5})",
         R"({"num_modes":5,"reference":{"LoadCase":3},"references":[{"LoadCombination":1},{"LoadCase":2}],)"
         R"("all_combinations":true,"tolerance":1e-9,"max_iterations":200,"member_effective_lengths":true,)"
         R"("participation_threshold":0.1})"},
    };
    expect_round_trips<BucklingAnalysisSettings>(cases);
}

// Each row carries its own read function, so settings of two types share one table. A row added
// for another type only needs that type's read_error.
TEST(ModalAndBucklingSettings, RefusedSettings) {
    struct Case {
        std::string (*read)(std::string_view);
        std::string_view text;
        std::string_view error;
    };
    // These errors include the position. In {"num_modes":-2} the colon is column 13, and the
    // number is reported at its last digit, column 15. The last row also shows that null is
    // allowed for `references`: reading goes on past it and fails only at all_combinations, column
    // 53.
    const std::vector<Case> cases = {
        {read_error<ModalAnalysisSettings>, "[]",
         "invalid length 0, expected struct ModalAnalysisSettings with 6 elements at line 1 column 2"},
        {read_error<ModalAnalysisSettings>, R"({"mass_formulation":"LUMPED"})",
         "missing field `num_modes` at line 1 column 29"},
        {read_error<ModalAnalysisSettings>, R"({"num_modes":1,"mass_formulation":"lumpy"})",
         "unknown variant `lumpy`, expected one of `CONSISTENT`, `Consistent`, `consistent`, `LUMPED`, `Lumped`, "
         "`lumped` at line 1 column 41"},
        {read_error<ModalAnalysisSettings>, R"(7)",
         "invalid type: integer `7`, expected struct ModalAnalysisSettings at line 1 column 1"},
        {read_error<BucklingAnalysisSettings>, "{}", "missing field `num_modes` at line 1 column 2"},
        {read_error<BucklingAnalysisSettings>, "[]",
         "invalid length 0, expected struct BucklingAnalysisSettings with 8 elements at line 1 column 2"},
        {read_error<BucklingAnalysisSettings>, R"({"num_modes":1,"num_modes":1})",
         "duplicate field `num_modes` at line 1 column 26"},
        {read_error<BucklingAnalysisSettings>, R"({"num_modes":-2})",
         "invalid value: integer `-2`, expected u32 at line 1 column 15"},
        {read_error<BucklingAnalysisSettings>, R"({"num_modes":1,"references":null,"all_combinations":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 53"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The call goes through the row's pointer, and the SCOPED_TRACE above names the input when
        // the texts differ.
        EXPECT_EQ(c.read(c.text), c.error);
    }
}

// ---------------------------------------------------------------------------
// Response spectra

TEST(ResponseSpectrum, VariantsAreWrittenWithEveryField) {
    // A spectrum is an object with one key, the variant's name, holding that variant's fields as
    // an object or as an array. In the last entry the outer brackets are the array form of
    // CustomPoints, the next pair is the list of points, and each inner pair is one point:
    // [0.5,2.5]. Six values for DirectParameters end with q = 1.5, and beta, the seventh, becomes
    // 0.2. Whole numbers are written as reals, so 3 comes back as 3.0.
    const std::vector<TextCase> cases = {
        {R"({"EurocodeParametric":{"ag":2.5,"ground_type":"B","spectrum_type":"1","q":1.5}})",
         R"({"EurocodeParametric":{"ag":2.5,"ground_type":"B","spectrum_type":"TYPE1","q":1.5,"beta":0.2}})"},
        {R"({"EurocodeParametric":{"q":3,"spectrum_type":{"type2":null},"ground_type":"E","extra":[1],"ag":1,)"
         R"("beta":0.1}})",
         R"({"EurocodeParametric":{"ag":1.0,"ground_type":"E","spectrum_type":"TYPE2","q":3.0,"beta":0.1}})"},
        {R"({"EurocodeParametric":[3,"A","Type2",2]})",
         R"({"EurocodeParametric":{"ag":3.0,"ground_type":"A","spectrum_type":"TYPE2","q":2.0,"beta":0.2}})"},
        {R"({"DirectParameters":[1,1.2,0.15,0.5,2,1.5]})",
         R"({"DirectParameters":{"ag":1.0,"s":1.2,"tb":0.15,"tc":0.5,"td":2.0,"q":1.5,"beta":0.2}})"},
        {R"({"DirectParameters":{"td":2,"tc":0.5,"tb":0.15,"s":1.2,"q":1.5,"ag":1,"beta":0.25}})",
         R"({"DirectParameters":{"ag":1.0,"s":1.2,"tb":0.15,"tc":0.5,"td":2.0,"q":1.5,"beta":0.25}})"},
        {R"({"CustomPoints":{"points":[]}})", R"({"CustomPoints":{"points":[]}})"},
        {R"( { "CustomPoints" : [ [ [0,1] , [0.5,2.5] ] ] } )", R"({"CustomPoints":{"points":[[0.0,1.0],[0.5,2.5]]}})"},
    };
    expect_round_trips<ResponseSpectrum>(cases);
}

TEST(ResponseSpectrum, RefusedDefinitions) {
    // Only beta has a default: five values for DirectParameters stop before q, the sixth, and are
    // refused. The variant name alone is not enough, since each variant has fields, and a second
    // variant in the same object is refused. The spectrum type "1" is a name, so the number 1 is
    // not accepted in its place. With tb, tc and td all present but ag missing, or td alone
    // missing, the message names the first absent field.
    const std::vector<TextCase> cases = {
        {R"("CustomPoints")", "invalid type: unit variant, expected struct variant"},
        {R"("Flat")", "unknown variant `Flat`, expected one of `EurocodeParametric`, `DirectParameters`, `CustomPoints`"},
        {R"({"customPoints":{"points":[]}})",
         "unknown variant `customPoints`, expected one of `EurocodeParametric`, `DirectParameters`, `CustomPoints`"},
        {R"({"CustomPoints":{"points":[]},"DirectParameters":{}})", "expected value"},
        {R"(5)", "expected value"},
        {R"({"CustomPoints":5})", "invalid type: integer `5`, expected struct variant ResponseSpectrum::CustomPoints"},
        {R"({"CustomPoints":[]})",
         "invalid length 0, expected struct variant ResponseSpectrum::CustomPoints with 1 element"},
        {R"({"CustomPoints":{"points":[[0,1,2]]}})", "trailing characters"},
        {R"({"CustomPoints":{"points":[[0]]}})", "invalid length 1, expected an array of length 2"},
        {R"({"DirectParameters":[1,1.2,0.15,0.5,2]})",
         "invalid length 5, expected struct variant ResponseSpectrum::DirectParameters with 7 elements"},
        {R"({"DirectParameters":{"ag":1,"s":1,"tb":1,"tc":1,"q":1}})", "missing field `td`"},
        {R"({"DirectParameters":{"s":1,"tb":1,"tc":1,"q":1}})", "missing field `ag`"},
        {R"({"DirectParameters":{"ag":1,"ag":1}})", "duplicate field `ag`"},
        {R"({"EurocodeParametric":[1,"B"]})",
         "invalid length 2, expected struct variant ResponseSpectrum::EurocodeParametric with 5 elements"},
        {R"({"EurocodeParametric":{"ag":1,"ground_type":"b","spectrum_type":"1","q":1}})",
         "unknown variant `b`, expected one of `A`, `B`, `C`, `D`, `E`"},
        {R"({"EurocodeParametric":{"ag":1,"ground_type":"B","spectrum_type":"type 1","q":1}})",
         "unknown variant `type 1`, expected one of `1`, `TYPE1`, `Type1`, `type1`, `2`, `TYPE2`, `Type2`, `type2`"},
        {R"({"EurocodeParametric":{"ag":1,"ground_type":"B","spectrum_type":1,"q":1}})", "expected value"},
    };
    expect_messages<ResponseSpectrum>(cases);
}

// ---------------------------------------------------------------------------
// Seismic settings

constexpr std::string_view kSpectrum = R"({"CustomPoints":{"points":[[0.0,1.0]]}})";

// A seismic block text with `extra` (`"key":value,` texts) in front of the
// three required keys.
std::string seismic_with(std::string_view extra) {
    // `extra` brings its own trailing comma, so an empty text also gives a valid object. The
    // required keys follow it, which means that repeating one in `extra` produces a duplicate.
    // kSpectrum is already in written form, with 0.0 and 1.0, so the tests can use the same text
    // as input and as expected output.
    return "{" + std::string(extra) + R"("method":"MRSA","num_modes":10,"spectrum_x":)" + std::string(kSpectrum) + "}";
}

TEST(SeismicSettings, DefaultsAreWrittenAndAbsentValuesLeftOut) {
    // The default text lists seven values the input did not give, from mass_formulation to
    // directional_combination, and writes MRSA under its long name.
    const std::string minimal_written = R"({"method":"MODAL_RESPONSE_SPECTRUM","num_modes":10,)"
                                        R"("mass_formulation":"CONSISTENT","include_structural_mass":true,)"
                                        R"("mass_sources":[],"spectrum_x":)" +
                                        std::string(kSpectrum) +
                                        R"(,"directions":["X","Y"],"modal_combination":"CQC","damping":0.05,)"
                                        R"("directional_combination":"SRSS"})";
    const auto settings = json::read_text<SeismicAnalysisSettings>(seismic_with(""));
    EXPECT_EQ(settings.method, SeismicMethod::ModalResponseSpectrum);
    // No directions given: X then Y, written as such, and not named (the
    // analysis takes the axes across gravity in their place); a list given,
    // even an empty one, is named.
    EXPECT_EQ(settings.directions, (std::vector{SeismicDirection::X, SeismicDirection::Y}));
    // The flag tells a default from a list that was given. Given X, Y compares equal to the
    // default directions, so the values alone could not show the difference, and the flag has no
    // key in the written text.
    EXPECT_FALSE(settings.directions.named);
    EXPECT_TRUE(json::read_text<SeismicAnalysisSettings>(seismic_with(R"("directions":[],)")).directions.named);
    EXPECT_TRUE(json::read_text<SeismicAnalysisSettings>(seismic_with(R"("directions":["X","Y"],)")).directions.named);
    EXPECT_EQ(json::write_text(settings), minimal_written);
    // null is none for the optional values, and they stay out.
    EXPECT_EQ(round_trip<SeismicAnalysisSettings>(
                  seismic_with(R"("spectrum_y":null,"spectrum_z":null,"tolerance":null,"max_iterations":null,)"
                               R"("stiffness_reference":null,"include_geometric_stiffness":null,"other":{"a":[]},)")),
              minimal_written);
    // An empty list is written as one; a direction named twice is kept twice.
    EXPECT_EQ(json::read_text<SeismicAnalysisSettings>(seismic_with(R"("directions":[],)")).directions.size(), 0u);
    // The trailing comma in the search text makes sure that the whole list was matched and that
    // another key follows it.
    EXPECT_NE(round_trip<SeismicAnalysisSettings>(seismic_with(R"("directions":[],)")).find(R"("directions":[],)"),
              std::string::npos);
    EXPECT_NE(round_trip<SeismicAnalysisSettings>(seismic_with(R"("directions":["Z","X","Z"],)"))
                  .find(R"("directions":["Z","X","Z"],)"),
              std::string::npos);

    // Every value set, given in another order and with other spellings.
    const std::string full = round_trip<SeismicAnalysisSettings>(seismic_with(
        R"("include_geometric_stiffness":false,"stiffness_reference":{"LoadCase":1},"max_iterations":40,)"
        R"("tolerance":1e-7,"directional_combination":"100_30","damping":0,"modal_combination":"srss",)"
        R"("directions":["Z"],"spectrum_z":{"CustomPoints":{"points":[]}},)"
        R"("spectrum_y":{"EurocodeParametric":{"ag":1,"ground_type":"C","spectrum_type":"2","q":1}},)"
        R"("mass_sources":[{"psi":0.3,"load_case_id":2,"note":"x"},[3,0.5]],"include_structural_mass":false,)"
        R"("mass_formulation":"Lumped",)"));
    // Several conversions meet in this text: "100_30" becomes PERCENT30, damping 0 becomes 0.0,
    // the source given as [3,0.5] becomes an object with load_case_id 3 and psi 0.5, and the
    // source's unknown `note` is dropped. spectrum_y gains its default beta of 0.2. The keys come
    // out in declaration order, whatever order they were given in.
    EXPECT_EQ(full, R"({"method":"MODAL_RESPONSE_SPECTRUM","num_modes":10,"mass_formulation":"LUMPED",)"
                    R"("include_structural_mass":false,"mass_sources":[{"load_case_id":2,"psi":0.3},)"
                    R"({"load_case_id":3,"psi":0.5}],"spectrum_x":)" +
                        std::string(kSpectrum) +
                        R"(,"spectrum_y":{"EurocodeParametric":{"ag":1.0,"ground_type":"C","spectrum_type":"TYPE2",)"
                        R"("q":1.0,"beta":0.2}},"spectrum_z":{"CustomPoints":{"points":[]}},"directions":["Z"],)"
                        R"("modal_combination":"SRSS","damping":0.0,"directional_combination":"PERCENT30",)"
                        R"("tolerance":1e-7,"max_iterations":40,"stiffness_reference":{"LoadCase":1},)"
                        R"("include_geometric_stiffness":false})");
    // An empty direction list is kept empty.
    const std::string none = round_trip<SeismicAnalysisSettings>(seismic_with(R"("directions":[],)"));
    EXPECT_NE(none.find(R"("directions":[],)"), std::string::npos) << none;
}

// Each row puts one spelling into an otherwise fixed block and looks for its written name in the
// output. The rest of the block is not compared here; the test above covers the full text.
TEST(SeismicSettings, EnumerationSpellings) {
    struct Case {
        std::string_view key;
        std::string_view given;
        std::string_view written;
    };
    const std::vector<Case> cases = {
        {"method", "MODAL_RESPONSE_SPECTRUM", "MODAL_RESPONSE_SPECTRUM"},
        {"method", "ModalResponseSpectrum", "MODAL_RESPONSE_SPECTRUM"},
        {"method", "mrsa", "MODAL_RESPONSE_SPECTRUM"},
        {"method", "LateralForce", "LATERAL_FORCE"},
        {"method", "lateral_force", "LATERAL_FORCE"},
        {"method", "Both", "BOTH"},
        {"method", "both", "BOTH"},
        {"mass_formulation", "consistent", "CONSISTENT"},
        {"mass_formulation", "LUMPED", "LUMPED"},
        {"modal_combination", "Cqc", "CQC"},
        {"modal_combination", "Srss", "SRSS"},
        {"directional_combination", "srss", "SRSS"},
        {"directional_combination", "Srss", "SRSS"},
        {"directional_combination", "100_30", "PERCENT30"},
        {"directional_combination", "PERCENT30", "PERCENT30"},
        {"directional_combination", "Percent30", "PERCENT30"},
        {"directional_combination", "percent_30", "PERCENT30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::string(c.given));
        const std::string text = R"({"num_modes":1,"spectrum_x":)" + std::string(kSpectrum) + R"(,"method":"BOTH",")" +
                                 std::string(c.key) + R"(":")" + std::string(c.given) + R"("})";
        // `method` given twice would be a duplicate: the case's key comes last
        // and the fixed method is dropped when the case is about the method.
        std::string input = text;
        // The 16 is the length of "method":"BOTH", with its quotes and comma: 8 for the quoted
        // key, 1 for the colon, 6 for the quoted value and 1 for the comma. Without this removal,
        // the method rows would fail as duplicates instead of testing their spelling.
        if (c.key == "method") input.replace(input.find(R"("method":"BOTH",)"), 16, "");
        const std::string out = round_trip<SeismicAnalysisSettings>(input);
        // Key and value are searched together, because the same name can occur under different
        // keys: SRSS belongs to both combinations.
        const std::string member = "\"" + std::string(c.key) + "\":\"" + std::string(c.written) + "\"";
        EXPECT_NE(out.find(member), std::string::npos) << out;
    }
}

TEST(SeismicSettings, RefusedSettings) {
    const std::string sx = std::string(kSpectrum);
    // A missing key is named only once the object has been read: method 1.5-style value errors
    // come first, so num_modes 1.5 is reported although spectrum_x is absent too. The array
    // ["BOTH",6] has two values but gives "invalid length 5": defaults fill places three to five,
    // and the sixth, spectrum_x, is the first that cannot be filled. "percent30" is refused
    // although "Percent30" and "percent_30" are accepted.
    const std::vector<Case> cases = {
        {R"({"method":"MRSA","num_modes":1,"spectrum_y":)" + sx + R"(,"spectrum_z":)" + sx + "}",
         "missing field `spectrum_x`"},
        {R"({"num_modes":1})", "missing field `method`"},
        {R"({"method":"MRSA","spectrum_x":)" + sx + "}", "missing field `num_modes`"},
        {seismic_with(R"("directional_combination":"percent30",)"),
         "unknown variant `percent30`, expected one of `SRSS`, `Srss`, `srss`, `100_30`, `PERCENT30`, `Percent30`, "
         "`percent_30`"},
        {seismic_with(R"("directional_combination":5,)"), "invalid type: integer `5`, expected variant identifier"},
        {seismic_with(R"("directional_combination":null,)"), "invalid type: null, expected variant identifier"},
        {seismic_with(R"("modal_combination":null,)"), "invalid type: null, expected variant identifier"},
        {seismic_with(R"("mass_formulation":null,)"), "invalid type: null, expected variant identifier"},
        {R"({"method":null})", "invalid type: null, expected variant identifier"},
        {R"({"method":"Modal_Response_Spectrum"})",
         "unknown variant `Modal_Response_Spectrum`, expected one of `MODAL_RESPONSE_SPECTRUM`, `MRSA`, "
         "`ModalResponseSpectrum`, `mrsa`, `LATERAL_FORCE`, `LateralForce`, `lateral_force`, `BOTH`, `Both`, `both`"},
        {seismic_with(R"("directions":["x"],)"), "unknown variant `x`, expected one of `X`, `Y`, `Z`"},
        // A direction is a plain name: another kind of value is malformed.
        {seismic_with(R"("directions":[1],)"), "expected value"},
        {seismic_with(R"("directions":null,)"), "invalid type: null, expected a sequence"},
        {seismic_with(R"("mass_sources":null,)"), "invalid type: null, expected a sequence"},
        {seismic_with(R"("damping":null,)"), "invalid type: null, expected f64"},
        {seismic_with(R"("include_structural_mass":null,)"), "invalid type: null, expected a boolean"},
        {seismic_with(R"("mass_sources":[{"load_case_id":1}],)"), "missing field `psi`"},
        {seismic_with(R"("mass_sources":[[1]],)"), "invalid length 1, expected struct SeismicMassSource with 2 elements"},
        {seismic_with(R"("mass_sources":[5],)"), "invalid type: integer `5`, expected struct SeismicMassSource"},
        {seismic_with(R"("mass_sources":[{"load_case_id":-1,"psi":1}],)"),
         "invalid value: integer `-1`, expected u32"},
        {seismic_with(R"("num_modes":2,)"), "duplicate field `num_modes`"},
        {R"({"method":"BOTH","num_modes":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"(["BOTH",6,"LUMPED",false,[]])",
         "invalid length 5, expected struct SeismicAnalysisSettings with 16 elements"},
        {R"(["BOTH",6])", "invalid length 5, expected struct SeismicAnalysisSettings with 16 elements"},
        {R"("BOTH")", R"(invalid type: string "BOTH", expected struct SeismicAnalysisSettings)"},
    };
    run_table(cases, &read_message<SeismicAnalysisSettings>);
}

TEST(SeismicSettings, ArrayFormDefaultsEverythingAfterTheSpectrum) {
    // Six values reach up to spectrum_x, the last required one. Its own array form [[]] holds one
    // field, an empty list of points; a bare [] would have no field at all and is refused in the
    // spectrum tests.
    const auto settings =
        json::read_text<SeismicAnalysisSettings>(R"(["BOTH",6,"LUMPED",false,[],{"CustomPoints":[[]]}])");
    EXPECT_EQ(settings.method, SeismicMethod::Both);
    EXPECT_EQ(settings.num_modes, 6u);
    EXPECT_EQ(settings.mass_formulation, MassFormulation::Lumped);
    EXPECT_FALSE(settings.include_structural_mass);
    EXPECT_EQ(settings.directions, default_seismic_directions());
    EXPECT_EQ(settings.modal_combination, ModalCombination::Cqc);
    EXPECT_EQ(settings.damping, 0.05);
    EXPECT_EQ(settings.directional_combination, DirectionalCombination::Srss);
    // Each operand asks whether an optional value is present, not what it contains, so a single
    // set value would make the expectation fail.
    EXPECT_FALSE(settings.spectrum_y || settings.spectrum_z || settings.tolerance || settings.max_iterations ||
                 settings.stiffness_reference || settings.include_geometric_stiffness);
    // This must be an ASSERT: std::get in the next line throws when another variant is held.
    ASSERT_TRUE(std::holds_alternative<ResponseSpectrum::CustomPoints>(settings.spectrum_x.value));
    EXPECT_TRUE(std::get<ResponseSpectrum::CustomPoints>(settings.spectrum_x.value).points.empty());
    // The mass-source pair in array form.
    const auto source = json::read_text<SeismicMassSource>("[3,0.3]");
    // The order in the pair is the load case first, then the factor; the written object keeps the
    // same order.
    EXPECT_EQ(source.load_case_id, 3u);
    EXPECT_EQ(source.psi, 0.3);
}

// ---------------------------------------------------------------------------
// The block

TEST(AnalysisBlock, OnlyOptionsIsWrittenWithEveryList) {
    // Only `options` is required. The four lists are written even when empty, while the three
    // settings blocks are left out when absent.
    const std::string text = R"({"options":)" + std::string(kMinimalOptions) + "}";
    const std::string written = R"({"options":)" + std::string(kMinimalOptionsWritten) +
                                R"(,"load_cases":[],"load_combinations":[],"imperfection_cases":[],"unity_checks":[]})";
    EXPECT_EQ(round_trip<Analysis>(text), written);
    // The one-element array form reads the same.
    EXPECT_EQ(round_trip<Analysis>("[" + std::string(kMinimalOptions) + "]"), written);
    // Null settings blocks are none and are left out.
    EXPECT_EQ(round_trip<Analysis>(R"({"modal":null,"buckling":null,"seismic":null,"options":)" +
                                   std::string(kMinimalOptions) + "}"),
              written);
}

// The input has the blocks in mixed order, with modal in array form and an unknown key holding
// nested lists. The output order must come from the type, not from the input.
TEST(AnalysisBlock, SettingsBlocksAreWrittenLastInTheirOrder) {
    const std::string options = std::string(kMinimalOptions);
    const std::string text = R"({"seismic":{"method":"both","num_modes":2,"spectrum_x":)" + std::string(kSpectrum) +
                             R"(},"buckling":{"num_modes":1,"reference":{"LoadCase":1}},"unknown":[{"deep":[[[]]]}],)"
                             R"("unity_checks":[],"modal":[3],"options":)" +
                             options + "}";
    const std::string written = round_trip<Analysis>(text);
    // The tail starts with the comma behind the options, so joining it to the written options
    // gives the complete block. The final two braces close the seismic settings and the analysis
    // itself.
    const std::string tail = R"(,"load_cases":[],"load_combinations":[],"imperfection_cases":[],"unity_checks":[],)"
                             R"("modal":{"num_modes":3,"mass_formulation":"CONSISTENT"},)"
                             R"("buckling":{"num_modes":1,"reference":{"LoadCase":1}},)"
                             R"("seismic":{"method":"BOTH","num_modes":2,"mass_formulation":"CONSISTENT",)"
                             R"("include_structural_mass":true,"mass_sources":[],"spectrum_x":)" +
                             std::string(kSpectrum) +
                             R"(,"directions":["X","Y"],"modal_combination":"CQC","damping":0.05,)"
                             R"("directional_combination":"SRSS"}})";
    // Comparing the whole text also shows that the unknown key left no trace.
    EXPECT_EQ(written, R"({"options":)" + std::string(kMinimalOptionsWritten) + tail);
    // The written block reads back to the same text.
    EXPECT_EQ(round_trip<Analysis>(written), written);
}

TEST(AnalysisBlock, RefusedBlocks) {
    const std::string options = std::string(kMinimalOptions);
    // Keys are matched by case: "Options" counts as unknown and is skipped, so `options` is then
    // missing. Skipping does not mean that the content goes unread, since the malformed list under
    // "x" is still refused. The lists do not accept null, though the settings blocks do. The array
    // form has eight places, the options, four lists and three settings blocks; the last entry
    // gives nine values and is refused for the extra one.
    const std::vector<Case> cases = {
        {"[]", "invalid length 0, expected struct Analysis with 8 elements"},
        {"{}", "missing field `options`"},
        {R"({"Options":)" + options + "}", "missing field `options`"},
        {R"({"options":)" + options + R"(,"options":)" + options + "}", "duplicate field `options`"},
        {R"("analysis")", R"(invalid type: string "analysis", expected struct Analysis)"},
        {R"({"options":)" + options + R"(,"load_cases":null})", "invalid type: null, expected a sequence"},
        {R"({"options":)" + options + R"(,"load_combinations":null})", "invalid type: null, expected a sequence"},
        {R"({"options":)" + options + R"(,"imperfection_cases":{}})", "invalid type: map, expected a sequence"},
        {R"({"options":)" + options + R"(,"unity_checks":null})", "invalid type: null, expected a sequence"},
        {R"({"options":)" + options + R"(,"modal":{}})", "missing field `num_modes`"},
        {R"({"options":)" + options + R"(,"buckling":true})",
         "invalid type: boolean `true`, expected struct BucklingAnalysisSettings"},
        {R"({"options":)" + options + R"(,"seismic":5})",
         "invalid type: integer `5`, expected struct SeismicAnalysisSettings"},
        {R"({"options":)" + options + R"(,"x":[1,}]})", "expected value"},
        {"[" + options + ",[],[],[],[],null,null,null,null]", "trailing characters"},
    };
    run_table(cases, &read_message<Analysis>);
}

// ---------------------------------------------------------------------------
// A whole document

std::string fixture_text(const std::string& name) {
    // Binary mode keeps the line ends as stored, which matters for a comparison byte by byte. A
    // file that cannot be opened gives an empty text, and the caller has to check for that.
    std::ifstream in(std::string(ZELK_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string write_document(const ZELK& document) {
    // A sink made without a file gathers the text in its buffer, which is returned as a string.
    json::Sink sink;
    write_document_json(document, sink);
    return sink.buf;
}

TEST(AnalysisDocument, EverySettingsBlockIsWrittenInItsNormalForm) {
    const std::string input = fixture_text("analysis_every_settings_block.json");
    // This text is not const because the line ends at its end are removed below; the writer adds
    // none. Line breaks elsewhere in the file would still count as differences.
    std::string expected = fixture_text("analysis_every_settings_block.normalised.json");
    // Stopping here makes a missing fixture show up as such, instead of as a parse error or a long
    // text difference later.
    ASSERT_FALSE(input.empty());
    ASSERT_FALSE(expected.empty());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();

    const ZELK document = read_document_json(input);
    const std::string written = write_document(document);
    EXPECT_EQ(written, expected);
    // Writing the written document again changes nothing.
    EXPECT_EQ(write_document(read_document_json(written)), written);

    // The file writer gives the same bytes.
    std::FILE* file = std::tmpfile();
    // std::tmpfile returns null when no file can be made, and the calls below must not receive
    // that.
    ASSERT_NE(file, nullptr);
    json::Sink file_sink(file);
    ASSERT_TRUE(write_document_to_file(document, file_sink));
    // The sink may still hold bytes after the document is written, so it has to be flushed before
    // the file is read back. The result is asserted because a failed write would otherwise look
    // like a difference between the two writers.
    ASSERT_TRUE(file_sink.flush());
    // Going back to the start is needed twice over: the position stands behind the last written
    // byte, and C requires a repositioning between writing to a stream and reading from it.
    std::rewind(file);
    std::string from_file;
    char chunk[4096];
    // fread returns the number of bytes it got, so the last, partly filled chunk adds only those.
    // A return of 0 ends the loop.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) from_file.append(chunk, n);
    // Closing also removes the file, as std::tmpfile promises.
    std::fclose(file);
    EXPECT_EQ(from_file, written);

    // A few values as the solvers see them.
    const Analysis& analysis = document.analysis;
    EXPECT_EQ(analysis.options.order, AnalysisOrder::Nonlinear);
    EXPECT_EQ(analysis.options.pdelta_mode, PDeltaMode::InPlaneOnly);
    // The optionals are asserted before they are dereferenced, here and for the settings blocks
    // below. An EXPECT would let the test run on into an empty optional.
    ASSERT_TRUE(analysis.options.result_requests.has_value());
    ASSERT_EQ(analysis.options.result_requests->size(), 2u);
    ASSERT_TRUE(analysis.modal.has_value());
    EXPECT_EQ(analysis.modal->mass_formulation, MassFormulation::Lumped);
    ASSERT_TRUE(analysis.buckling.has_value());
    ASSERT_TRUE(analysis.buckling->references.has_value());
    EXPECT_EQ(analysis.buckling->references->size(), 2u);
    ASSERT_TRUE(analysis.seismic.has_value());
    EXPECT_EQ(analysis.seismic->directional_combination, DirectionalCombination::Percent30);
    ASSERT_TRUE(analysis.seismic->spectrum_y.has_value());
    EXPECT_EQ(std::get<ResponseSpectrum::DirectParameters>(analysis.seismic->spectrum_y->value).beta, 0.2);
}

}  // namespace

namespace {

// Load cases and combinations by id: the first record of a repeated id (as a
// pass over the list finds it), nothing for an id none carries, and how many
// cases carry an id.
TEST(LoadIndex, FindsTheFirstRecordOfAnIdAndCountsTheCases) {
    Analysis analysis;
    // The ids are unsorted, include 0 and repeat 7 with another record between the two, so neither
    // sorted input nor neighbouring duplicates can be what makes the lookup work.
    for (const auto& [id, name] : std::vector<std::pair<std::uint32_t, std::string>>{
             {7, "first 7"}, {3, "3"}, {7, "second 7"}, {0, "0"}}) {
        LoadCase c;
        c.id = id;
        c.name = name;
        analysis.load_cases.push_back(c);
    }
    for (const auto& [id, name] : std::vector<std::pair<std::uint32_t, std::string>>{{2, "first 2"}, {2, "second 2"}}) {
        LoadCombination c;
        c.id = id;
        c.name = name;
        analysis.load_combinations.push_back(c);
    }
    // The index is built after both lists are complete, and the analysis stays alive and unchanged
    // while the index is used.
    const LoadIndex index(analysis);
    struct Case {
        std::uint32_t id;
        const char* load_case;  // its name, or null for none
        std::size_t count;
        const char* combination;
    };
    // Cases and combinations are looked up separately: id 2 belongs to combinations only, so it
    // finds no case and a count of 0, while id 7 finds "first 7", a count of 2 and no combination.
    // The last row asks for the largest u32, which no record carries.
    for (const Case& c : std::vector<Case>{{7, "first 7", 2, nullptr},
                                           {3, "3", 1, nullptr},
                                           {0, "0", 1, nullptr},
                                           {2, nullptr, 0, "first 2"},
                                           {4294967295u, nullptr, 0, nullptr}}) {
        SCOPED_TRACE(c.id);
        const LoadCase* lc = index.load_case(c.id);
        // Presence is compared first, and the names only when both sides have one. A wrong
        // presence is thus reported as a failure without reading through a null pointer.
        EXPECT_EQ(lc == nullptr, c.load_case == nullptr);
        if (lc != nullptr && c.load_case != nullptr) {
            EXPECT_EQ(lc->name, c.load_case);
        }
        EXPECT_EQ(index.load_case_count(c.id), c.count);
        const LoadCombination* co = index.load_combination(c.id);
        EXPECT_EQ(co == nullptr, c.combination == nullptr);
        if (co != nullptr && c.combination != nullptr) {
            EXPECT_EQ(co->name, c.combination);
        }
    }
    // An index built without an analysis must be usable too: it finds nothing and returns null.
    EXPECT_EQ(LoadIndex().load_case(3), nullptr);
}

}  // namespace
