// Buckling, modal and seismic results as the document carries them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "document/results_dynamic.hpp"
#include "json_test_support.hpp"

using namespace zelk;
using namespace zelk::document;
using namespace zelk::json_test;

namespace {

// Pins the JSON form of the buckling, modal and seismic result records in both directions. Most
// checks send text through `outcome` or a `run_table` pair, where the right side is either the
// text written back after reading or an `ERR` line with message, line and column. Objects may come
// with shuffled keys and records may come as positional arrays, yet both are written as objects in
// one fixed key order. Tests that start from C++ values instead write them with `json::write_text`
// and read that text back. Since expected texts are compared character by character, a change in
// key order, number format or error wording shows up here.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Used where a stored number has no JSON spelling. NaN compares unequal to itself, so the tests
// check it with `std::isnan` or through the written text, not with an equality on the value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Written form of a node displacement read from six zeros such as `[0,0,0,0,0,0]`: the seventh
// number, `warp`, may be left off and is then written as 0.0. The string has no comma at either
// end, so the expected texts that splice it in supply their own separators.
const std::string kZeroDisp = R"({"dx":0.0,"dy":0.0,"dz":0.0,"rx":0.0,"ry":0.0,"rz":0.0,"warp":0.0})";

}  // namespace

// ---------------------------------------------------------------------------
// Buckling results

TEST(BucklingResultsJson, WritesKeysInOrderWithOmissions) {
    // Everything present, keys shuffled; ids in text order "10" before "2".
    const std::string input =
        R"({"linearized_hinge_stiffness":[{"stiffness":5,"dof":"my","end":"end","member_id":4}],)"
        R"("linearized_support_stiffness":[{"node_id":3,"dof":{"RY":null},"stiffness":2}],)"
        R"("member_effective_lengths":[{"about_z":[3.5,1,2.5,-100],"member_id":7},{"member_id":8}],)"
        R"("warnings":[{"code":"c","message":"m"}],)"
        R"("modes":[{"participation_by_member_set":{"10":0.25,"2":0.75},)"
        R"("classification":{"participating_node_fraction":0.5,"top_node_energy_fraction":0.4,"twist_fraction":0.1,)"
        R"("translation_fractions":[0.9,0,0],"harmonic":2,"label":{"torsional":null}},)"
        R"("displacements":{"10":[0,0,1,0,0,0],"2":[1,0,0,0,0,0,0.5]},"critical_load_factor":2.5,"mode":1}],)"
        R"("reference":{"LoadCombination":2},"comment":[1,{"x":2}]})";
    // Ids are ordered as numbers, so node 2 comes before node 10 although "10" sorts first as
    // text. The positional `about_z` list `[3.5,1,2.5,-100]` becomes effective length 3.5, mode 1,
    // load factor 2.5 and axial force -100.0. Doubles gain a decimal point (5 becomes 5.0) while
    // integers such as `harmonic` stay 2. A variant given as `{"torsional":null}` or `{"RY":null}`
    // comes back as the plain string, and the unknown `comment` key disappears.
    EXPECT_EQ(outcome<BucklingResults>(input),
              R"({"reference":{"LoadCombination":2},)"
              R"("modes":[{"mode":1,"critical_load_factor":2.5,)"
              R"("displacements":{"2":{"dx":1.0,"dy":0.0,"dz":0.0,"rx":0.0,"ry":0.0,"rz":0.0,"warp":0.5},)"
              R"("10":{"dx":0.0,"dy":0.0,"dz":1.0,"rx":0.0,"ry":0.0,"rz":0.0,"warp":0.0}},)"
              R"("classification":{"label":"torsional","harmonic":2,"translation_fractions":[0.9,0.0,0.0],)"
              R"("twist_fraction":0.1,"top_node_energy_fraction":0.4,"participating_node_fraction":0.5},)"
              R"("participation_by_member_set":{"2":0.75,"10":0.25}}],)"
              R"("warnings":[{"code":"c","message":"m"}],)"
              R"("member_effective_lengths":[{"member_id":7,"about_z":{"effective_length":3.5,"mode":1,)"
              R"("critical_load_factor":2.5,"axial_force":-100.0}},{"member_id":8}],)"
              R"("linearized_support_stiffness":[{"node_id":3,"dof":"RY","stiffness":2.0}],)"
              R"("linearized_hinge_stiffness":[{"member_id":4,"end":"end","dof":"my","stiffness":5.0}]})");

    // In the array form the positions follow the written key order: reference, modes, warnings,
    // effective lengths, support rows, hinge rows. `[null,[],[],[{"member_id":1}]]` therefore
    // fills the fourth position, and the two stiffness lists that were left off stay absent, not
    // empty.
    run_table<BucklingResults>({
        // absent and null optional members are left out; modes and warnings always written
        {R"({"modes":[]})", R"({"modes":[],"warnings":[]})"},
        {R"({"modes":[],"reference":null,"member_effective_lengths":null,"linearized_support_stiffness":null,)"
         R"("linearized_hinge_stiffness":null})",
         R"({"modes":[],"warnings":[]})"},
        // a present empty list is not an absent one
        {R"({"modes":[],"member_effective_lengths":[],"linearized_support_stiffness":[],"linearized_hinge_stiffness":[]})",
         R"({"modes":[],"warnings":[],"member_effective_lengths":[],"linearized_support_stiffness":[],)"
         R"("linearized_hinge_stiffness":[]})"},
        // array form: reference first, trailing members left off
        {R"([{"LoadCase":1},[]])", R"({"reference":{"LoadCase":1},"modes":[],"warnings":[]})"},
        {R"([null,[],[],[{"member_id":1}]])", R"({"modes":[],"warnings":[],"member_effective_lengths":[{"member_id":1}]})"},
    });
}

// Covers one buckling mode and its classification on their own, so the columns in the error texts
// count from the start of the small record and not from an enclosing results document.
TEST(BucklingResultsJson, ModesAndClassifications) {
    // A repeated map key replaces the whole earlier entry: after seven ones and then six zeros for
    // node 3, `warp` is 0.0 and not a leftover 1. Bad map keys are told apart by column. With the
    // opening quote at column 53, " 1" and "x" fail there because no number starts; "-1" is read
    // as a number and refused for its range at column 55, its last digit; "1x" in the member set
    // map fails at column 88, on the `x` itself. In the array form the last two positions may be
    // left off, so three elements are enough.
    run_table<BucklingMode>({
        {"[1, 2.5, {}]", R"({"mode":1,"critical_load_factor":2.5,"displacements":{}})"},
        {R"({"mode":1,"critical_load_factor":2,"displacements":{},"classification":null,)"
         R"("participation_by_member_set":null,"other":1})",
         R"({"mode":1,"critical_load_factor":2.0,"displacements":{}})"},
        {R"({"mode":1,"critical_load_factor":2,"displacements":{},"participation_by_member_set":{}})",
         R"({"mode":1,"critical_load_factor":2.0,"displacements":{},"participation_by_member_set":{}})"},
        // a repeated node id keeps the later value
        {R"({"mode":1,"critical_load_factor":2,"displacements":{"3":[1,1,1,1,1,1,1],"3":[0,0,0,0,0,0]}})",
         R"({"mode":1,"critical_load_factor":2.0,"displacements":{"3":)" + kZeroDisp + "}}"},
        {R"({"mode":1,"critical_load_factor":2,"displacements":{"-1":[0,0,0,0,0,0]}})",
         "ERR invalid value: integer `-1`, expected u32 at line 1 column 55"},
        {R"({"mode":1,"critical_load_factor":2,"displacements":{" 1":[0,0,0,0,0,0]}})",
         "ERR invalid value: expected key to be a number in quotes at line 1 column 53"},
        {R"({"mode":1,"critical_load_factor":2,"displacements":{"x":[0,0,0,0,0,0]}})",
         "ERR invalid value: expected key to be a number in quotes at line 1 column 53"},
        {R"({"mode":1,"critical_load_factor":2,"displacements":{},"participation_by_member_set":{"1x":1}})",
         "ERR invalid value: expected key to be a number in quotes at line 1 column 88"},
        {R"({"mode":1,"critical_load_factor":2,"displacements":null})",
         "ERR invalid type: null, expected a map at line 1 column 55"},
        {R"({"mode":1,"critical_load_factor":true,"displacements":{}})",
         "ERR invalid type: boolean `true`, expected f64 at line 1 column 37"},
        {R"({"mode":1,"displacements":{}})", "ERR missing field `critical_load_factor` at line 1 column 29"},
        {R"({"mode":1.5,"critical_load_factor":2,"displacements":{}})",
         "ERR invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
        {"[1, 2.5]", "ERR invalid length 2, expected struct BucklingMode with 5 elements at line 1 column 8"},
        {"[1, 2.5, {}, null, null, 1]", "ERR trailing characters at line 1 column 26"},
    });
    // The length in an error is the position of the first required element that was not found, not
    // the size of the input. `["local"]` has one element, but harmonic at position 1 is optional,
    // so reading gets to position 2 and reports length 2. In the object form, absent fields are
    // reported in record order: without `label` the message names `label`, although
    // `twist_fraction` is absent too. A repeated record key is refused at the end of the second
    // key (column 24), before its value is read, unlike a repeated id in a map.
    run_table<BucklingModeClassification>({
        // without harmonic (absent or null): written without the key
        {R"({"label":"local","translation_fractions":[0,1,0],"twist_fraction":0,"top_node_energy_fraction":1,)"
         R"("participating_node_fraction":0.5})",
         R"({"label":"local","translation_fractions":[0.0,1.0,0.0],"twist_fraction":0.0,)"
         R"("top_node_energy_fraction":1.0,"participating_node_fraction":0.5})"},
        {R"(["sway_y",null,[0,1,0],0,1,0.5])",
         R"({"label":"sway_y","translation_fractions":[0.0,1.0,0.0],"twist_fraction":0.0,)"
         R"("top_node_energy_fraction":1.0,"participating_node_fraction":0.5})"},
        // only the label: harmonic may be left off, translation_fractions (position 2) may not
        {R"(["local"])",
         "ERR invalid length 2, expected struct BucklingModeClassification with 6 elements at line 1 column 9"},
        {R"({"label":"Local"})",
         "ERR unknown variant `Local`, expected one of `sway_x`, `sway_y`, `sway_z`, `torsional`, `local`, `mixed` "
         "at line 1 column 16"},
        {R"({"label":3})", "ERR invalid type: integer `3`, expected variant identifier at line 1 column 10"},
        {R"({"label":{"local":1}})", "ERR invalid type: integer `1`, expected unit at line 1 column 19"},
        {R"({"label":"mixed","translation_fractions":[0,1]})",
         "ERR invalid length 2, expected an array of length 3 at line 1 column 46"},
        {R"({"label":"mixed","translation_fractions":[0,1,0,0]})", "ERR trailing characters at line 1 column 49"},
        {R"({"label":"mixed","translation_fractions":[0,1,0]})",
         "ERR missing field `twist_fraction` at line 1 column 49"},
        {R"({"translation_fractions":[0,1,0]})", "ERR missing field `label` at line 1 column 33"},
        {R"({"label":"mixed","label":"local"})", "ERR duplicate field `label` at line 1 column 24"},
    });
}

// Covers the rows that hang off a buckling result: effective lengths per member, and the
// linearized stiffness of supports and hinges. The two stiffness rows look alike but take
// different `dof` spellings.
TEST(BucklingResultsJson, EffectiveLengthsAndStiffnessRows) {
    // Either axis may be absent or null and is then left out of the output, but an axis that is
    // present must carry its four numbers. An absent number is reported at the closing brace of
    // the inner record (column 72), not at the end of the member row. The array `[5,{...}]` fills
    // `about_y`, since position 1 belongs to it, and `about_z` is simply left off.
    run_table<MemberEffectiveLengths>({
        {R"({"member_id":5})", R"({"member_id":5})"},
        {R"({"member_id":5,"about_y":null,"about_z":null})", R"({"member_id":5})"},
        {R"([5,{"axial_force":-1,"critical_load_factor":3,"mode":2,"effective_length":4}])",
         R"({"member_id":5,"about_y":{"effective_length":4.0,"mode":2,"critical_load_factor":3.0,"axial_force":-1.0}})"},
        {"[]", "ERR invalid length 0, expected struct MemberEffectiveLengths with 3 elements at line 1 column 2"},
        {R"({"about_y":null})", "ERR missing field `member_id` at line 1 column 16"},
        {R"({"member_id":5,"about_y":{"effective_length":4,"mode":2,"axial_force":1}})",
         "ERR missing field `critical_load_factor` at line 1 column 72"},
        {R"({"member_id":5,"about_z":[4,2,3]})",
         "ERR invalid length 3, expected struct EffectiveLengthValue with 4 elements at line 1 column 32"},
        {R"({"member_id":5,"about_z":4})", "ERR invalid type: integer `4`, expected struct EffectiveLengthValue at line 1 column 26"},
    });
    // Support directions are upper case and include `WARPING`; matching is case sensitive, so
    // `warping` is unknown. A null is refused for `node_id`, an unsigned integer, and for `dof`,
    // whereas a null in a double such as `stiffness` is read as NaN.
    run_table<LinearizedSupportStiffness>({
        {R"({"node_id":3,"dof":"WARPING","stiffness":1.5})", R"({"node_id":3,"dof":"WARPING","stiffness":1.5})"},
        {R"([3,{"RY":null},2])", R"({"node_id":3,"dof":"RY","stiffness":2.0})"},
        {R"({"node_id":3,"dof":"warping","stiffness":1.5})",
         "ERR unknown variant `warping`, expected one of `X`, `Y`, `Z`, `RX`, `RY`, `RZ`, `WARPING` at line 1 column 28"},
        {R"({"node_id":3,"dof":null,"stiffness":1.5})",
         "ERR invalid type: null, expected variant identifier at line 1 column 23"},
        {R"({"node_id":3,"dof":"X","stiffness":true})", "ERR invalid type: boolean `true`, expected f64 at line 1 column 39"},
        {R"({"node_id":null,"dof":"X","stiffness":1})", "ERR invalid type: null, expected u32 at line 1 column 15"},
        {R"({"stiffness":1})", "ERR missing field `node_id` at line 1 column 15"},
        {R"([3,"X"])", "ERR invalid length 2, expected struct LinearizedSupportStiffness with 3 elements at line 1 column 7"},
    });
    // Hinge directions are the six lower case names from `vx` to `mz`, so the support names
    // `WARPING` and `rx` in either case do not carry over. With two choices the message reads
    // "`start` or `end`", with more it reads "one of" and a list. The last four rows each drop one
    // field, and the field named does not depend on the key order of the input: `stiffness`,
    // `dof`, `member_id` still reports `end`.
    run_table<LinearizedHingeStiffness>({
        {R"([4,"start","vx",10])", R"({"member_id":4,"end":"start","dof":"vx","stiffness":10.0})"},
        {R"({"member_id":4,"end":"End","dof":"vx","stiffness":1})",
         "ERR unknown variant `End`, expected `start` or `end` at line 1 column 26"},
        {R"({"member_id":4,"end":"end","dof":"rx","stiffness":1})",
         "ERR unknown variant `rx`, expected one of `vx`, `vy`, `vz`, `mx`, `my`, `mz` at line 1 column 37"},
        {R"({"member_id":4,"end":"end","dof":"WARPING","stiffness":1})",
         "ERR unknown variant `WARPING`, expected one of `vx`, `vy`, `vz`, `mx`, `my`, `mz` at line 1 column 42"},
        {R"({"member_id":4,"end":1})", "ERR invalid type: integer `1`, expected variant identifier at line 1 column 22"},
        {R"({"stiffness":1,"dof":"vx","member_id":4})", "ERR missing field `end` at line 1 column 40"},
        {R"({"end":"end","dof":"vx"})", "ERR missing field `member_id` at line 1 column 24"},
        {R"({"member_id":4,"end":"end","stiffness":1})", "ERR missing field `dof` at line 1 column 41"},
        {R"({"member_id":4,"end":"end","dof":"vx"})", "ERR missing field `stiffness` at line 1 column 38"},
    });
}

// Infinity and NaN are both written as null, and null in a number field is read as NaN. The text
// is therefore stable over a second pass, but the value is not: a critical load factor of infinity
// comes back as NaN.
TEST(BucklingResultsJson, NonFiniteValuesAreWrittenNullAndReadBackAsNan) {
    BucklingResults results;
    BucklingMode mode;
    mode.mode = 1;
    mode.critical_load_factor = kInf;
    // The other six components are finite, which shows that null replaces just the affected number
    // and the displacement record keeps its full set of keys.
    mode.displacements[1] = NodeDisplacement{kNaN, 0, 0, 0, 0, 0, 0};
    mode.participation_by_member_set = std::map<std::uint32_t, double>{{1, kNaN}};
    results.modes.push_back(mode);
    results.linearized_support_stiffness = std::vector<LinearizedSupportStiffness>{{2, SupportDof::Z, kNaN}};

    const std::string text = json::write_text(results);
    EXPECT_EQ(text, R"({"modes":[{"mode":1,"critical_load_factor":null,)"
                    R"("displacements":{"1":{"dx":null,"dy":0.0,"dz":0.0,"rx":0.0,"ry":0.0,"rz":0.0,"warp":0.0}},)"
                    R"("participation_by_member_set":{"1":null}}],"warnings":[],)"
                    R"("linearized_support_stiffness":[{"node_id":2,"dof":"Z","stiffness":null}]})");
    // Compares text with text, because a record holding NaN cannot be checked by comparing its
    // numbers for equality. That the rewritten text is identical shows that null is accepted at
    // each place the writer put it here: load factor, displacement, member set value and
    // stiffness.
    EXPECT_EQ(outcome<BucklingResults>(text), text);
    const BucklingResults back = json::read_text<BucklingResults>(text);
    EXPECT_TRUE(std::isnan(back.modes.at(0).critical_load_factor));
    // The map key must survive even though its value is null. `at(1)` would throw if the entry had
    // been dropped on reading, so this checks the entry as well as its NaN.
    EXPECT_TRUE(std::isnan(back.modes.at(0).participation_by_member_set->at(1)));
}

// The numbers of the other records of the buckling, modal and seismic
// results, null in the object and the array form: read, written back alike.
TEST(DynamicResultsJson, NullNumbersReadInEveryRecord) {
    // The same literal has two meanings in this row. At position 1 null is an absent harmonic, so
    // the key is not written; in the fractions null is a number that reads as NaN, so the key
    // stays and null is written again.
    run_table<BucklingModeClassification>({
        {R"(["sway_x",null,[null,0,1],null,0,null])",
         R"({"label":"sway_x","translation_fractions":[null,0.0,1.0],"twist_fraction":null,)"
         R"("top_node_energy_fraction":0.0,"participating_node_fraction":null})"},
    });
    run_table<EffectiveLengthValue>({
        {R"({"effective_length":null,"mode":2,"critical_load_factor":1,"axial_force":null})",
         R"({"effective_length":null,"mode":2,"critical_load_factor":1.0,"axial_force":null})"},
    });
    run_table<LinearizedHingeStiffness>({
        {R"([1,"end","mz",null])", R"({"member_id":1,"end":"end","dof":"mz","stiffness":null})"},
    });
    // Nulls inside the fixed arrays of six and inside a displacement list are read like those in
    // plain number fields. Position 4 is the period, which is optional but is written as null when
    // it has no value, so its output looks the same as that of the neighbouring numbers.
    run_table<ModeShape>({
        {R"([1,null,null,null,null,null,[null,0,0,0,0,0],[0,0,0,0,0,null],{"1":[null,0,0,0,0,0]}])",
         R"({"mode":1,"eigenvalue":null,"angular_frequency":null,"natural_frequency":null,"period":null,)"
         R"("modal_mass":null,"participation_factors":[null,0.0,0.0,0.0,0.0,0.0],)"
         R"("effective_mass":[0.0,0.0,0.0,0.0,0.0,null],)"
         R"("displacements":{"1":{"dx":null,"dy":0.0,"dz":0.0,"rx":0.0,"ry":0.0,"rz":0.0,"warp":0.0}}})"},
    });
    run_table<SeismicModeContribution>({
        {"[1,null,null,null,null,null,null]",
         R"({"mode":1,"period":null,"spectral_acceleration":null,"participation_factor":null,)"
         R"("effective_mass":null,"effective_mass_ratio":null,"base_shear":null})"},
    });
}

// Covers refusals at the level of the whole results record: fields that must be lists, repeated or
// absent keys, and inputs of the wrong shape or length.
TEST(BucklingResultsJson, RefusesMalformedResults) {
    // `warnings` may be absent but not null, in contrast to the optional members, which accept
    // both. An empty array reports length 1 because the reference at position 0 is optional and
    // `modes` at position 1 is the first element required. The column depends on whether the wrong
    // value was consumed: a null is reported at its last letter (column 13 for `modes`), but an
    // unexpected `{}` at the character before it, so column 39 is the colon after
    // `member_effective_lengths`. A bare `"LoadCase"` fails because that variant needs its number.
    run_table<BucklingResults>({
        {R"({"warnings":[]})", "ERR missing field `modes` at line 1 column 15"},
        {R"({"modes":null})", "ERR invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"modes":[],"warnings":null})", "ERR invalid type: null, expected a sequence at line 1 column 27"},
        {R"({"modes":[],"modes":[]})", "ERR duplicate field `modes` at line 1 column 19"},
        {R"({"modes":[],"reference":"LoadCase"})",
         "ERR invalid type: unit variant, expected newtype variant at line 1 column 34"},
        {R"({"modes":[],"member_effective_lengths":{}})", "ERR invalid type: map, expected a sequence at line 1 column 39"},
        {R"({"modes":[],"linearized_hinge_stiffness":[7]})",
         "ERR invalid type: integer `7`, expected struct LinearizedHingeStiffness at line 1 column 43"},
        {"[]", "ERR invalid length 1, expected struct BucklingResults with 6 elements at line 1 column 2"},
        {"[null,[],[],null,null,null,1]", "ERR trailing characters at line 1 column 28"},
        {"true", "ERR invalid type: boolean `true`, expected struct BucklingResults at line 1 column 4"},
    });
}

// A run names the load it belongs to and may carry results, an error text, both or neither. The
// reader does not force a choice between the two.
TEST(BucklingRunJson, ReadsAndWrites) {
    // Here the reference is required and a null one is refused, while in the results record it may
    // be null or absent. The array order is reference, results, error, so a failed run needs an
    // explicit null in the middle: `[{"LoadCase":1},null,"failed"]`.
    run_table<BucklingRun>({
        {R"({"reference":{"LoadCase":3}})", R"({"reference":{"LoadCase":3}})"},
        {R"({"error":null,"results":null,"reference":{"LoadCombination":3}})", R"({"reference":{"LoadCombination":3}})"},
        // a read document may hold both; each is written back as read
        {R"({"error":"no convergence","results":{"modes":[]},"reference":{"LoadCase":1}})",
         R"({"reference":{"LoadCase":1},"results":{"modes":[],"warnings":[]},"error":"no convergence"})"},
        {R"([{"LoadCase":1},null,"failed"])", R"({"reference":{"LoadCase":1},"error":"failed"})"},
        {R"({"results":{"modes":[]}})", "ERR missing field `reference` at line 1 column 24"},
        {R"({"reference":null})", "ERR expected value at line 1 column 14"},
        {R"({"reference":{"LoadCase":1},"error":42})", "ERR invalid type: integer `42`, expected a string at line 1 column 38"},
        {R"({"reference":{"LoadCase":1},"results":{}})", "ERR missing field `modes` at line 1 column 40"},
        {"[]", "ERR invalid length 0, expected struct BucklingRun with 3 elements at line 1 column 2"},
    });
    // An optional list keeps null and `[]` apart in both directions, so "no runs stored" and "an
    // empty list of runs" stay different. The object is refused before its brace is consumed, and
    // as it is the first character of the text, the column is 0.
    run_table<std::optional<std::vector<BucklingRun>>>({
        {"[]", "[]"},
        {"null", "null"},
        {"{}", "ERR invalid type: map, expected a sequence at line 1 column 0"},
    });
}

// ---------------------------------------------------------------------------
// Modal results

TEST(ModalResultsJson, ReadsAndWrites) {
    // Serves twice: as the expected output of the shuffled input in the table, and as input for
    // the period check at the end of this test. It must therefore stay a valid document in written
    // form.
    const std::string full_out =
        R"({"modes":[{"mode":1,"eigenvalue":100.0,"angular_frequency":10.0,"natural_frequency":1.5,)"
        R"("period":0.6,"modal_mass":2.0,"participation_factors":[1.0,0.0,0.0,0.0,0.0,0.5],)"
        R"("effective_mass":[0.5,0.0,0.0,0.0,0.0,0.125],)"
        R"("displacements":{"2":)" + kZeroDisp + R"(,"10":)" + kZeroDisp + R"(}}],)"
        R"("warnings":[{"code":"w","message":"m"}]})";
    // 4294967295 is the largest value an unsigned 32-bit mode number can hold and has to pass
    // unchanged; the next higher one is refused in the test of malformed modes. The trailing
    // `warnings` may be left off in the array form, so `[[]]` is a result with no modes, while
    // `[]` lacks the required first element.
    run_table<ModalResults>({
        // keys in any order, ids written in numeric order, unknown keys dropped
        {R"({"warnings":[{"code":"w","message":"m"}],"modes":[{"displacements":{"10":[0,0,0,0,0,0],"2":[0,0,0,0,0,0]},)"
         R"("effective_mass":[0.5,0,0,0,0,0.125],"participation_factors":[1,0,0,0,0,0.5],"modal_mass":2,)"
         R"("period":0.6,"natural_frequency":1.5,"angular_frequency":10,"eigenvalue":100,"mode":1,"note":"x"}]})",
         full_out},
        {R"({"modes":[]})", R"({"modes":[],"warnings":[]})"},
        {R"([[]])", R"({"modes":[],"warnings":[]})"},
        // no period, absent or null, is written as null
        {R"({"modes":[[4294967295,0,0,0,null,1,[0,0,0,0,0,0],[0,0,0,0,0,0],{}]]})",
         R"({"modes":[{"mode":4294967295,"eigenvalue":0.0,"angular_frequency":0.0,"natural_frequency":0.0,)"
         R"("period":null,"modal_mass":1.0,"participation_factors":[0.0,0.0,0.0,0.0,0.0,0.0],)"
         R"("effective_mass":[0.0,0.0,0.0,0.0,0.0,0.0],"displacements":{}}],"warnings":[]})"},
        {R"({"warnings":[]})", "ERR missing field `modes` at line 1 column 15"},
        {R"([[],[],1])", "ERR trailing characters at line 1 column 8"},
        {"[]", "ERR invalid length 0, expected struct ModalResults with 2 elements at line 1 column 2"},
        {R"({"modes":{}})", "ERR invalid type: map, expected a sequence at line 1 column 9"},
    });
    // Comparing the optional period with a plain 0.6 succeeds only if it holds a value, so this
    // checks presence and number together. The text comparisons alone would not show what type of
    // value the member ends up with.
    EXPECT_EQ(json::read_text<ModalResults>(full_out).modes.at(0).period, 0.6);
}

TEST(ModalResultsJson, RefusesMalformedModes) {
    // An unfinished object of 84 characters that ends in a comma, so a row can append the fields
    // under test. It leaves out the period on purpose of the checks: the rows get past it and
    // report later faults, which shows that the key may be absent in the object form. A change to
    // this string shifts the columns in the rows that use it.
    const std::string head = R"({"mode":1,"eigenvalue":1,"angular_frequency":1,"natural_frequency":1,"modal_mass":1,)";
    // With the 84 characters of `head` and 24 for the `participation_factors` key, the array opens
    // at column 109. Five elements are found too few at the closing bracket, column 119, and seven
    // are refused at the extra one, column 122. The key "1.5" fails as a floating point number
    // before its value is looked at. When `modal_mass` is absent along with the period, the
    // message names `modal_mass`, since the period is not required. 4294967296 is one past the
    // unsigned 32-bit range.
    run_table<ModeShape>({
        {head + R"("participation_factors":[0,0,0,0,0],"effective_mass":[0,0,0,0,0,0],"displacements":{}})",
         "ERR invalid length 5, expected an array of length 6 at line 1 column 119"},
        {head + R"("participation_factors":[0,0,0,0,0,0,0],"effective_mass":[0,0,0,0,0,0],"displacements":{}})",
         "ERR trailing characters at line 1 column 122"},
        {head + R"("participation_factors":[0,0,true,0,0,0],"effective_mass":[0,0,0,0,0,0],"displacements":{}})",
         "ERR invalid type: boolean `true`, expected f64 at line 1 column 117"},
        {head + R"("participation_factors":[0,0,0,0,0,0],"effective_mass":[0,0,0,0,0,0],"displacements":null})",
         "ERR invalid type: null, expected a map at line 1 column 173"},
        {head + R"("participation_factors":[0,0,0,0,0,0],"effective_mass":[0,0,0,0,0,0],"displacements":{"1.5":{}}})",
         "ERR invalid type: floating point `1.5`, expected u32 at line 1 column 174"},
        {head + R"("participation_factors":[0,0,0,0,0,0],"effective_mass":[0,0,0,0,0,0]})",
         "ERR missing field `displacements` at line 1 column 153"},
        {R"({"mode":1,"mode":2})", "ERR duplicate field `mode` at line 1 column 16"},
        {R"({"eigenvalue":1})", "ERR missing field `mode` at line 1 column 16"},
        {R"({"mode":1})", "ERR missing field `eigenvalue` at line 1 column 10"},
        {R"({"mode":1,"eigenvalue":1,"angular_frequency":1,"natural_frequency":1})",
         "ERR missing field `modal_mass` at line 1 column 69"},
        {R"({"mode":-1})", "ERR invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {R"({"mode":4294967296})", "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
        {R"({"mode":1,"eigenvalue":"1"})", "ERR invalid type: string \"1\", expected f64 at line 1 column 26"},
        // the period may be null but not left off in the array form
        {R"([1,0,0,0,null,1,[0,0,0,0,0,0],[0,0,0,0,0,0]])",
         "ERR invalid length 8, expected struct ModeShape with 9 elements at line 1 column 44"},
    });
}

// ---------------------------------------------------------------------------
// Seismic results

namespace {

// Builds a small result set with one displaced node, so a nested set has content that would be
// noticed if lost. The name is the one thing that varies between calls and lets a test tell two
// sets apart.
Results seismic_set(const char* name) {
    Results r;
    r.name = name;
    r.result_type = LoadReference::load_combination(0);
    r.displacement_nodes[4] = NodeDisplacement{0.001, 0, 0, 0, 0, 0, 0};
    return r;
}

}  // namespace

// Goes from C++ values to text and back for a response spectrum result, then runs whole documents
// for both methods through the table.
TEST(SeismicResultsJson, ReadsAndWrites) {
    SeismicDirectionResult x;
    x.direction = SeismicDirection::Z;
    x.base_shear = 12.5;
    x.total_seismic_mass = 1000;
    x.participating_mass_ratio = 0.9;
    // Values follow the member order: mode, period, spectral acceleration, participation factor,
    // effective mass, mass ratio, base shear. The first row is consistent in itself: 3.0 squared
    // is 9.0, 9.0 of 1000 is 0.009, and 9.0 times 2.0 is 18.0. The second has no period, which
    // must appear as null and not as an absent key.
    x.modes = {{1, 0.5, 2.0, 3.0, 9.0, 0.009, 18.0}, {2, std::nullopt, 1.0, 0.0, 0.0, 0.0, 0.0}};
    x.combined = seismic_set("Seismic MRSA Z");
    SeismicResults results;
    // The direction and the overall result get sets with different names, so exchanging the two
    // `combined` members would change the text. `x` is copied into the list and can still be used
    // below.
    results.modal_response_spectrum = MrsaResults{{x}, seismic_set("Seismic MRSA combined")};
    results.warnings = {{"w", "m"}};

    const std::string text = json::write_text(results);
    // The nested sets are written on their own and spliced into the expected text. The comparison
    // thus fixes where each set stands in the document and leaves the layout of a result set out
    // of this test.
    const std::string z_set = json::write_text(x.combined);
    const std::string combined_set = json::write_text(results.modal_response_spectrum->combined);
    EXPECT_EQ(text, R"({"modal_response_spectrum":{"per_direction":[{"direction":"Z","base_shear":12.5,)"
                    R"("total_seismic_mass":1000.0,"participating_mass_ratio":0.9,"modes":[)"
                    R"({"mode":1,"period":0.5,"spectral_acceleration":2.0,"participation_factor":3.0,)"
                    R"("effective_mass":9.0,"effective_mass_ratio":0.009,"base_shear":18.0},)"
                    R"({"mode":2,"period":null,"spectral_acceleration":1.0,"participation_factor":0.0,)"
                    R"("effective_mass":0.0,"effective_mass_ratio":0.0,"base_shear":0.0}],"combined":)" +
                        z_set + R"(}],"combined":)" + combined_set + R"(},"warnings":[{"code":"w","message":"m"}]})");
    // Full equality also covers what the text cannot show, such as the null period coming back as
    // an empty optional. It works because the numbers used here are finite; a NaN would make the
    // two sides unequal.
    EXPECT_EQ(json::read_text<SeismicResults>(text), results);

    // All three members may be absent, so `{}` and `[]` both read as a result with an empty
    // warnings list. The array order is response spectrum, lateral force, warnings. The computed
    // column is 17 characters for `{"lateral_force":`, 12 for `{"combined":`, the set itself and 1
    // for the inner closing brace, hence 30 plus the length of the set.
    run_table<SeismicResults>({
        {"{}", R"({"warnings":[]})"},
        {"[]", R"({"warnings":[]})"},
        {R"({"modal_response_spectrum":null,"lateral_force":{"per_direction":[],"combined":)" + combined_set + "}}",
         R"({"lateral_force":{"per_direction":[],"combined":)" + combined_set + R"(},"warnings":[]})"},
        {R"([null,{"per_direction":[],"combined":)" + combined_set + "}]",
         R"({"lateral_force":{"per_direction":[],"combined":)" + combined_set + R"(},"warnings":[]})"},
        {R"({"lateral_force":{"combined":)" + combined_set + "}}", "ERR missing field `per_direction` at line 1 column " +
                                                                      std::to_string(30 + combined_set.size())},
        {R"({"lateral_force":{"per_direction":[]}})", "ERR missing field `combined` at line 1 column 37"},
        {R"({"lateral_force":{}})", "ERR missing field `per_direction` at line 1 column 19"},
        {R"({"lateral_force":[[]]})", "ERR invalid length 1, expected struct LateralForceResults with 2 elements at line 1 column 21"},
        {R"({"modal_response_spectrum":[]})",
         "ERR invalid length 0, expected struct MrsaResults with 2 elements at line 1 column 29"},
        {R"({"warnings":null})", "ERR invalid type: null, expected a sequence at line 1 column 16"},
        {"[null,null,[],1]", "ERR trailing characters at line 1 column 15"},
        {R"("seismic")", "ERR invalid type: string \"seismic\", expected struct SeismicResults at line 1 column 9"},
    });
}

TEST(SeismicResultsJson, DirectionsAndModeContributions) {
    const std::string set = json::write_text(seismic_set("Seismic lateral X"));
    // Left open, with neither `modes` nor `direction`, so that rows add the direction and the
    // closing brace. The set is spliced in from the writer, so error columns have to be computed
    // from `head.size()` instead of being written as fixed numbers.
    const std::string head = R"({"base_shear":1,"total_seismic_mass":2,"participating_mass_ratio":1,"combined":)" + set;
    // Starts with a comma because the direction is written first whatever its place in the input.
    // It contains `"modes":[]`, as an absent list of modes is read as empty and written out,
    // whereas an absent `combined` is an error.
    const std::string written_tail = R"(,"base_shear":1.0,"total_seismic_mass":2.0,"participating_mass_ratio":1.0,)"
                                     R"("modes":[],"combined":)" + set + "}";
    // The offsets count from the end of `head`: `,"direction":` takes 13 characters, so "x" with
    // its quotes ends at 16, "XY" at 17 and the empty string at 15. A bare 0 is refused with
    // "expected value" at its own column, 14, unlike the label of a buckling classification, where
    // the message names the integer.
    run_table<SeismicDirectionResult>({
        // without modes: an empty list, written back
        {head + R"(,"direction":"X"})", R"({"direction":"X")" + written_tail},
        {head + R"(,"direction":{"Y":null}})", R"({"direction":"Y")" + written_tail},
        {head + R"(,"direction":"x"})", "ERR unknown variant `x`, expected one of `X`, `Y`, `Z` at line 1 column " +
                                            std::to_string(head.size() + 16)},
        {head + R"(,"direction":"XY"})", "ERR unknown variant `XY`, expected one of `X`, `Y`, `Z` at line 1 column " +
                                             std::to_string(head.size() + 17)},
        {head + R"(,"direction":""})", "ERR unknown variant ``, expected one of `X`, `Y`, `Z` at line 1 column " +
                                           std::to_string(head.size() + 15)},
        {head + R"(,"direction":0})", "ERR expected value at line 1 column " + std::to_string(head.size() + 14)},
        {head + "}", "ERR missing field `direction` at line 1 column " + std::to_string(head.size() + 1)},
        {R"({"direction":"X","base_shear":1,"total_seismic_mass":2,"participating_mass_ratio":1,"modes":[]})",
         "ERR missing field `combined` at line 1 column 95"},
        {R"(["X",1,2,1,[]])", "ERR invalid length 5, expected struct SeismicDirectionResult with 6 elements at line 1 column 14"},
    });
    // The period may be absent or null in the object form, so the row without both period and
    // `base_shear` reports just `base_shear`. In the array form the period sits before required
    // numbers and needs an explicit null to hold its place. An integer written for a double is
    // fine and comes back as 2.0, but `3.0` for the mode number is refused even though it is a
    // whole number.
    run_table<SeismicModeContribution>({
        {R"({"base_shear":4,"effective_mass_ratio":0.5,"effective_mass":2,"participation_factor":1.5,)"
         R"("spectral_acceleration":2,"period":null,"mode":3})",
         R"({"mode":3,"period":null,"spectral_acceleration":2.0,"participation_factor":1.5,"effective_mass":2.0,)"
         R"("effective_mass_ratio":0.5,"base_shear":4.0})"},
        {R"({"effective_mass_ratio":0.5,"effective_mass":2,"participation_factor":1.5,"spectral_acceleration":2,"mode":3})",
         "ERR missing field `base_shear` at line 1 column 109"},
        {R"([3,null,2,1.5,2,0.5,4])",
         R"({"mode":3,"period":null,"spectral_acceleration":2.0,"participation_factor":1.5,"effective_mass":2.0,)"
         R"("effective_mass_ratio":0.5,"base_shear":4.0})"},
        {R"([3,0.1,2,1.5,2,0.5])",
         "ERR invalid length 6, expected struct SeismicModeContribution with 7 elements at line 1 column 19"},
        {R"({"mode":3,"spectral_acceleration":true})", "ERR invalid type: boolean `true`, expected f64 at line 1 column 38"},
        {R"({"mode":3.0})", "ERR invalid type: floating point `3.0`, expected u32 at line 1 column 11"},
    });
}
