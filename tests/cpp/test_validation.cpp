// Model validation: each check with its exact finding, the order of the
// findings across groups, and the failure text that lists them all.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <variant>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "document/check_limits.hpp"
#include "document/zelk.hpp"
#include "elements/member_frame.hpp"
#include "json/reader.hpp"
#include "preparation/messages.hpp"
#include "preparation/validation.hpp"

// The fixtures name only the lists a case changes (designated initialisers);
// the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace zelk;
using Findings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Document fixtures

std::string node(unsigned id, double x, double y, double z, std::string_view extra = "") {
    // Coordinates go through json_f64_text because std::to_string writes six decimals: a gap of
    // 5e-10 would reach the document as 0.000000, and the length cases would test coinciding nodes
    // instead. `extra` is pasted in before the closing brace, so it must bring its own leading
    // comma, as in `,"nodal_support":3`.
    return "{\"id\":" + std::to_string(id) + ",\"X\":" + json_f64_text(x) + ",\"Y\":" + json_f64_text(y) +
           ",\"Z\":" + json_f64_text(z) + std::string(extra) + "}";
}

// A member of section 1 (none for an empty `section`).
std::string member(unsigned id, unsigned start, unsigned end, std::string_view extra = "",
                   std::string_view type = "Normal", std::string_view section = "1",
                   std::string_view rotation_angle = "0") {
    // `section` and `rotation_angle` are pasted in as bare JSON numbers, while `type` gets quotes.
    // An empty `section` leaves the key out, which gives a member without a section; "9" gives a
    // member that names a section the model may not have. The two lead to different findings.
    // `extra` needs its own leading comma.
    return "{\"id\":" + std::to_string(id) + ",\"start_node_id\":" + std::to_string(start) +
           ",\"end_node_id\":" + std::to_string(end) +
           (section.empty() ? std::string() : ",\"section\":" + std::string(section)) +
           ",\"rotation_angle\":" + std::string(rotation_angle) + ",\"weight\":0,\"member_type\":\"" +
           std::string(type) + "\"" + std::string(extra) + "}";
}

// A sound record with id 1, which kSection and plate() name as their material. Changing the id
// here would bring missing-material findings into cases that expect none. Cases that need a faulty
// material build theirs with material_with instead.
const std::string kMaterial =
    R"({"id":1,"name":"S235","e_mod":2.1e11,"g_mod":8.1e10,"density":7850,"yield_stress":2.35e8})";
// The default members name section id 1, and this section names material 1, so the three records
// hold together only with those ids. Doc copies this string into its defaults, so it has to stay
// defined above the struct: objects at namespace scope are initialised in the order they are
// written.
const std::string kSection =
    R"({"id":1,"name":"IPE 200","material":1,"i_y":1.943e-5,"i_z":1.42e-6,"j":6.98e-8,"area":0.00285})";

// A document built from its lists; the defaults are a valid three-node beam
// of two members. Fields left empty are left out of the document.
struct Doc {
    // Pasted in without quotes, so "4" becomes the number 4. While it is empty the key is missing
    // from the document, which the default case shows to be accepted. The cases set fields by
    // designated initialisers, which C++ requires in declaration order, so moving a field in this
    // struct stops cases from compiling.
    std::string schema_version;
    // text() puts the quotes around it. The unit scales the node coordinates: a gap of 2 in the
    // default beam is 2 m here and 0.002 m with "mm", which the length and plate area cases rely
    // on.
    std::string length_unit = "m";
    // Nodes at x = 0, 1 and 2, so each default member is 1 long and a further member from 1 to 3
    // is 2 long. Cases that replace only the members count on these ids and on no two nodes
    // coinciding.
    std::string nodes = "[" + node(1, 0, 0, 0) + "," + node(2, 1, 0, 0) + "," + node(3, 2, 0, 0) + "]";
    // Member 1 joins nodes 1 and 2, member 2 joins nodes 2 and 3. A case that replaces the nodes
    // has to keep ids 1 to 3 apart from each other, or replace the members as well, or it collects
    // findings about these two.
    std::string members = "[" + member(1, 1, 2) + "," + member(2, 2, 3) + "]";
    std::string member_sets = "[]";
    std::string materials = "[" + kMaterial + "]";
    std::string sections = "[" + kSection + "]";
    // No node is held by default, and the default document is still expected to give no finding: a
    // missing support is not among the faults these cases look for.
    std::string nodal_supports = "[]";
    // Empty means that the key is left out, which is not the same as the "[]" of the lists above,
    // where the key is written with an empty list. This and the four lists below it go through
    // optional_list.
    std::string nodal_masses;
    std::string member_hinges;
    std::string scissor_hinges;
    std::string plate_surfaces;
    std::string plate_elements;
    // The default matters to several cases: one-way supports, and scissor hinges in a model with
    // rigid members, are refused under LinearMpc. A case that wants them accepted has to name
    // RigidMember itself.
    std::string rigid_strategy = "LinearMpc";
    std::string options;  // further `"key":value` pairs of the analysis options
    std::string load_cases = "[]";
    std::string load_combinations = "[]";
    std::string imperfection_cases = "[]";
    // Changes that JSON cannot express (NaN, the in-memory derived loads).
    std::function<void(document::ZELK&)> tweak;

    // Builds the JSON by joining strings, so the lists need not be valid records, only valid JSON.
    // The braces are spread over the pieces: the unit settings piece closes `settings`, the piece
    // that opens `analysis` first closes `model`, and the last one closes `analysis` and the
    // document.
    std::string text() const {
        // Returns the pair with its comma in front, so an omitted list leaves no stray comma
        // behind. This works because the required lists are written first and there is always a
        // pair before it.
        const auto optional_list = [](std::string_view key, const std::string& value) {
            return value.empty() ? std::string() : ",\"" + std::string(key) + "\":" + value;
        };
        std::string s = "{";
        if (!schema_version.empty()) s += "\"schema_version\":" + schema_version + ",";
        s += R"("settings":{"general_info":{"project_name":"","author":"","version":""},)";
        s += R"("unit_settings":{"lengthUnit":")" + length_unit + "\"}},";
        s += "\"model\":{\"nodes\":" + nodes + ",\"members\":" + members + ",\"member_sets\":" + member_sets +
             ",\"materials\":" + materials + ",\"sections\":" + sections + ",\"nodal_supports\":" + nodal_supports;
        s += optional_list("nodal_masses", nodal_masses) + optional_list("member_hinges", member_hinges) +
             optional_list("scissor_hinges", scissor_hinges) + optional_list("plate_surfaces", plate_surfaces) +
             optional_list("plate_elements", plate_elements);
        // The tolerance is written here with a fixed value, so a case that needs another one sets
        // it through `tweak` and not through `options`, which would put the same key in the object
        // twice.
        s += "},\"analysis\":{\"options\":{\"solve_loadcases\":true,\"tolerance\":0.001,\"dimensionality\":\"3D\","
             "\"order\":\"LINEAR\",\"rigid_strategy\":\"" +
             rigid_strategy + "\"" + (options.empty() ? "" : "," + options) + "}";
        s += ",\"load_cases\":" + load_cases + ",\"load_combinations\":" + load_combinations +
             ",\"imperfection_cases\":" + imperfection_cases + "}}";
        return s;
    }

    // Parses afresh at each call and applies `tweak` to the parsed document, after the reader is
    // done. That is how NaN, infinity or derived loads reach the validation, which JSON text could
    // not carry. The Doc itself stays unchanged, so it can be read again.
    document::ZELK read() const {
        document::ZELK d = document::read_document_json(text());
        if (tweak) tweak(d);
        return d;
    }
};

// Runs the checks without the throwing wrapper, so a case can compare the bare list of findings
// and not the joined failure text.
Findings findings_of(const Doc& doc) { return preparation::validation_findings(doc.read()); }

// `expected` is the full list: a further finding, a missing one, a repeated one or another order
// fails the case. An empty list says that the document is accepted.
struct Case {
    const char* name;
    Doc doc;
    Findings expected;
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Adds the case name to the failures reported in this scope, since they would otherwise
        // all point to the same comparison below. That comparison is an EXPECT, so the cases after
        // a failed one still run; an exception thrown while a document is read ends the whole
        // test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findings_of(c.doc), c.expected);
    }
}

// `lists` holds `"key":[...]` pairs joined by commas but without a leading comma, unlike the
// `extra` of node() and member(). The name is built from the id, and the scissor hinge findings
// quote it as 'LC1', while the load findings give the id, as in (case 3).
std::string load_case(unsigned id, std::string_view lists) {
    return "{\"id\":" + std::to_string(id) + ",\"name\":\"LC" + std::to_string(id) + "\"" +
           (lists.empty() ? "" : "," + std::string(lists)) + "}";
}

// `factors` is the whole JSON array, brackets included, so "[]" makes a combination without load
// cases. `extra` needs its own leading comma, as in `,"limit_state":"ULS"`.
std::string combination(unsigned id, std::string_view factors, std::string_view extra = "") {
    return "{\"id\":" + std::to_string(id) + ",\"name\":\"C" + std::to_string(id) +
           "\",\"load_case_factors\":" + std::string(factors) + ",\"check\":\"\"" + std::string(extra) + "}";
}

// ---------------------------------------------------------------------------
// Frame

TEST(ValidationFrame, ValidAndEmptyDocumentsAreAccepted) {
    // The accepted document is tried both ways, since validation_findings returns the findings as
    // a list and validate_model reports them by throwing: no finding must also mean no exception.
    EXPECT_EQ(findings_of(Doc{}), Findings{});
    EXPECT_NO_THROW(preparation::validate_model(Doc{}.read()));
    // The four lists have to be emptied together. With the default members left in place, each of
    // them would be reported for its missing nodes.
    const Doc empty{.nodes = "[]", .members = "[]", .materials = "[]", .sections = "[]"};
    EXPECT_EQ(findings_of(empty), Findings{});
}

// Member 1 stays sound apart from its hinge: whichever record is taken for node 2, at x = 1 or at
// x = 2, it lies away from node 1, so no length finding joins the four expected ones.
TEST(ValidationFrame, FailureListsEveryFindingInGroupOrder) {
    // One fault per group, given in the document in the reverse of the order
    // the groups run in.
    const Doc doc{
        .schema_version = "4",
        .nodes = "[" + node(1, 0, 0, 0) + "," + node(2, 1, 0, 0) + "," + node(2, 2, 0, 0) + "]",
        .members = "[" + member(1, 1, 2, ",\"start_hinge\":8") + "]",
        .load_combinations = "[" + combination(1, R"([{"load_case_id":5,"factor":1.0}])") + "]",
    };
    // Written out in full so that the header with its count, the " - " before each finding and the
    // missing line break at the end are pinned down too. A fifth finding would change both the
    // count and the list.
    const std::string expected =
        "Model validation failed with 4 error(s):\n"
        " - schema_version 4 is newer than this solver supports (3); solve it with a newer ZELK engine\n"
        " - duplicate node id 2\n"
        " - member 1 references missing start hinge 8\n"
        " - load combination 1 references missing load case 5";
    // Caught by hand and not with EXPECT_THROW, because both the code and the text of the error
    // are compared. ADD_FAILURE covers the path on which nothing is thrown, where the test would
    // otherwise pass without comparing anything.
    try {
        preparation::validate_model(doc.read());
        ADD_FAILURE() << "validate_model accepted the document";
    } catch (const Error& e) {
        // Compared with the constant from the message table, so the number may change there
        // without touching this test; the text below it is fixed word for word.
        EXPECT_EQ(e.code(), preparation::messages::kValidationFailed.code);
        EXPECT_EQ(e.message(), expected);
    }
}

// The document is chosen to tempt the checks into a change: self-weight is enabled without a named
// load case, which implies an added one, and a node id occurs twice. Afterwards there must still
// be no load case and two nodes.
TEST(ValidationFrame, DocumentIsNotChanged) {
    const Doc doc{.nodes = "[" + node(1, 0, 0, 0) + "," + node(1, 1, 0, 0) + "]",
                  .options = R"("enable_self_weight":true)"};
    // Held in a variable, because the test looks at the very object that was checked. findings_of
    // would read a document of its own and throw it away, and there would be nothing left to
    // examine.
    const document::ZELK d = doc.read();
    (void)preparation::validation_findings(d);
    EXPECT_EQ(d.analysis.load_cases.size(), 0u);
    EXPECT_EQ(d.model.nodes.size(), 2u);
}

// ---------------------------------------------------------------------------
// Numbers in messages

TEST(ValidationNumbers, PointsPrintEveryNumberWithAFractionOrExponent) {
    // The rows sit on both sides of each change of notation: 1e-4 prints as 0.0001 but 1e-5 keeps
    // its exponent, and 1e15 prints in full with a trailing .0 while 1e16 does not. The sign of
    // negative zero is kept. This form appears in findings that print points and vectors, such as
    // [1.0, 1e-12, 0.0].
    const std::vector<std::pair<double, const char*>> cases{
        {0.0, "0.0"},         {-0.0, "-0.0"},      {1.0, "1.0"},
        {-2.5, "-2.5"},       {0.001, "0.001"},    {1e-4, "0.0001"},
        {1e-5, "1e-5"},       {-1.5e-7, "-1.5e-7"}, {1e-12, "1e-12"},
        {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {2.5e16, "2.5e16"},
        {1e300, "1e300"},     {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // The comparison is between texts, so the NaN row works like the others, although NaN is not
    // equal to itself as a number. The value is added to the failure message because the rows have
    // no names.
    for (const auto& [value, text] : cases) EXPECT_EQ(coordinate_f64_text(value), text) << value;
}

// A single number in plain notation, as the findings have always printed it,
// where that stays short; beyond 1e-15..1e21 in the shortest exponent form.
// Before, -1e-300 printed as a line of 302 characters, nearly all zeros.
TEST(ValidationNumbers, SingleNumbersArePlainWhereShortAndOtherwiseInExponentForm) {
    // The same value can print differently here and in a point: 1.0 gives 1 and not 1.0, and 1e-7
    // is written out and not left as an exponent. The rows 1.5e-15 against 1e-16, and 1e20 against
    // -1e21, stand on either side of the two bounds.
    const std::vector<std::pair<double, const char*>> cases{
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {0.25, "0.25"},
        {-2.5, "-2.5"},
        {1e-7, "0.0000001"},
        {-2e-7, "-0.0000002"},
        {1.5e-15, "0.0000000000000015"},
        {1e-16, "1e-16"},
        {-1e-300, "-1e-300"},
        {5e-324, "5e-324"},
        {1e20, "100000000000000000000"},
        {-1e21, "-1e21"},
        {1.25e308, "1.25e308"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(short_f64_text(value), text) << value;
}

// ---------------------------------------------------------------------------
// Identifiers, node numbering, self-weight

TEST(ValidationIdentifiers, DuplicatesOncePerIdInListOrder) {
    // Id 5 occurs three times among the nodes and still gives one finding, while the
    // identical-node finding comes once for each of the two member records. The expected order is
    // that of the checks and not that of the document, which lists materials before sections and
    // member sets before both.
    const Doc doc{
        .nodes = "[" + node(5, 0, 0, 0) + "," + node(5, 1, 0, 0) + "," + node(5, 2, 0, 0) + "]",
        .members = "[" + member(5, 5, 5, "", "Rigid") + "," + member(5, 5, 5, "", "Rigid") + "]",
        .member_sets = R"([{"id":1,"member_ids":[5]},{"id":1,"member_ids":[5]}])",
        .materials = "[" + kMaterial + "," + kMaterial + "]",
        .sections = "[" + kSection + "," + kSection + "]",
        .nodal_supports = R"([{"id":1},{"id":1}])",
        .member_hinges = R"([{"id":1,"hinge_type":""},{"id":1,"hinge_type":""}])",
        .scissor_hinges = R"([{"id":1,"translational_release_x":0},{"id":1,"translational_release_x":0}])",
        .plate_surfaces = R"([{"id":1,"boundary_node_ids":[],"material":1,"thickness":0.1},)"
                          R"({"id":1,"boundary_node_ids":[],"material":1,"thickness":0.1}])",
        .load_cases = "[" + load_case(1, "") + "," + load_case(1, "") + "]",
        .load_combinations = "[" + combination(1, "[]") + "," + combination(1, "[]") + "]",
    };
    // The rigid members on their own node keep the member checks quiet apart
    // from the identical-node finding.
    EXPECT_EQ(findings_of(doc), (Findings{
                                    "duplicate node id 5",
                                    "duplicate member id 5",
                                    "duplicate section id 1",
                                    "duplicate material id 1",
                                    "duplicate member hinge id 1",
                                    "duplicate scissor hinge id 1",
                                    "duplicate nodal support id 1",
                                    "duplicate member set id 1",
                                    "duplicate plate surface id 1",
                                    "duplicate load case id 1",
                                    "duplicate load combination id 1",
                                    "member 5 has identical start and end node 5",
                                    "member 5 has identical start and end node 5",
                                }));
}

// Writes ids 1 up to, but not including, `count_below`, each at x = id, and then one more node
// with `last_id`. So (2000, 20001) gives 1999 nodes and the last one, 2000 in all, with a gap of
// ids from 2000 to 20000. The last node is moved to y = 1 and x = 0, where it meets none of the
// others.
std::string numbered_nodes(unsigned count_below, unsigned last_id) {
    std::string s = "[";
    for (unsigned id = 1; id < count_below; ++id) s += node(id, id, 0, 0) + ",";
    return s + node(last_id, 0, 1, 0) + "]";
}

// Node ids are numbered internally: gaps, any order, id 0 and the largest
// id are all accepted.
TEST(ValidationIdentifiers, AnyUniqueNodeIds) {
    // The default members name nodes 1 to 3, which two of the replaced node lists do not hold, so
    // they are dropped to keep missing-node findings out. The lambda below copies this document
    // for each case and changes only the nodes.
    const Doc no_members{.members = "[]"};
    auto with_nodes = [&](std::string nodes) {
        Doc d = no_members;
        d.nodes = std::move(nodes);
        return d;
    };
    run_cases({
        {"one node far beyond the count", with_nodes("[" + node(10002, 0, 0, 0) + "]"), {}},
        {"2000 nodes with a gap", with_nodes(numbered_nodes(2000, 20001)), {}},
        {"largest id and id 0", with_nodes("[" + node(4294967295u, 0, 0, 0) + "," + node(0, 1, 0, 0) + "]"), {}},
    });
}

// With self-weight enabled and no load case named for it, a combination may already refer to the
// load case that would be added later, so the checks have to know its id beforehand without adding
// it to the document.
TEST(ValidationIdentifiers, SelfWeightLoadCase) {
    // The gap between 1 and 7 shows where the added case goes: it takes id 8, one past 7, and not
    // the free id 2. A combination naming 8 is therefore accepted, and one naming 9 is not.
    const std::string cases_1_7 = "[" + load_case(1, "") + "," + load_case(7, "") + "]";
    // One combination with a single factor on the given load case. Whether that id is known is the
    // only thing the cases vary through it.
    const auto naming = [](unsigned id) {
        return "[" + combination(1, R"([{"load_case_id":)" + std::to_string(id) + R"(,"factor":1.0}])") + "]";
    };
    // Without load cases the added one gets id 1. An id set in self_weight_load_case_id has to
    // exist, but it is looked at only while self-weight is enabled: the same id 9 is refused in
    // one row and ignored in another. When no id is left, the combination's reference to 0 is
    // reported besides the option itself.
    run_cases({
        {"added case is known",
         {.options = R"("enable_self_weight":true)", .load_cases = cases_1_7, .load_combinations = naming(8)},
         {}},
        {"one past it is not",
         {.options = R"("enable_self_weight":true)", .load_cases = cases_1_7, .load_combinations = naming(9)},
         {"load combination 1 references missing load case 9"}},
        {"first id without load cases", {.options = R"("enable_self_weight":true)", .load_combinations = naming(1)},
         {}},
        {"without self-weight the id stays unknown", {.load_cases = cases_1_7, .load_combinations = naming(8)},
         {"load combination 1 references missing load case 8"}},
        {"named case missing",
         {.options = R"("enable_self_weight":true,"self_weight_load_case_id":9)", .load_cases = cases_1_7},
         {"analysis options reference missing self-weight load case 9"}},
        {"named case present",
         {.options = R"("enable_self_weight":true,"self_weight_load_case_id":7)", .load_cases = cases_1_7},
         {}},
        {"named case ignored when disabled",
         {.options = R"("enable_self_weight":false,"self_weight_load_case_id":9)", .load_cases = cases_1_7},
         {}},
        // The next id would wrap to 0: nothing may name the added case then.
        {"no id left",
         {.options = R"("enable_self_weight":true)",
          .load_cases = "[" + load_case(4294967295u, "") + "]",
          .load_combinations = naming(0)},
         {"analysis options enable self-weight without self_weight_load_case_id, but load case 4294967295 leaves no "
          "id for the self-weight load case that would be added; set self_weight_load_case_id",
          "load combination 1 references missing load case 0"}},
    });
}

// ---------------------------------------------------------------------------
// Materials, sections, supports, nodal masses

std::string material_with(std::string_view fields) {
    // Fills in what the cases do not vary; the caller supplies e_mod, g_mod and density without a
    // leading or trailing comma. The id stays 1 so that the default section still finds its
    // material.
    return R"([{"id":1,"name":"M","yield_stress":2.35e8,)" + std::string(fields) + "}]";
}

// Moduli have to be above zero, while density may be zero. The findings come in the order e_mod,
// g_mod, density and then the orthotropic values. A nu_xy of -5 gives no finding, and g_xz and
// g_yz are judged only where the document gives them.
TEST(ValidationMaterials, ValuesAndPrintedNumbers) {
    const std::string ok = R"("e_mod":2.1e11,"g_mod":8.1e10)";
    run_cases({
        {"zero density passes", {.materials = material_with(ok + R"(,"density":0)")}, {}},
        {"zero e_mod",
         {.materials = material_with(R"("e_mod":0,"g_mod":8.1e10,"density":0)")},
         {"material 1 has e_mod = 0: must be a finite value greater than zero"}},
        {"tiny negative and huge negative print without exponent",
         {.materials = material_with(R"("e_mod":-1e-7,"g_mod":-1e20,"density":-0.25)")},
         {"material 1 has e_mod = -0.0000001: must be a finite value greater than zero",
          "material 1 has g_mod = -100000000000000000000: must be a finite value greater than zero",
          "material 1 has density = -0.25: must be a finite value of zero or more"}},
        {"smallest positive value passes", {.materials = material_with(R"("e_mod":5e-324,"g_mod":1,"density":0)")},
         {}},
        {"orthotropic plate without the transverse moduli",
         {.materials = material_with(ok + R"(,"density":0,"orthotropic_plate":{"e_x":0,"e_y":1,"g_xy":-1,"nu_xy":-5})")},
         {"material 1 has orthotropic_plate.e_x = 0: must be a finite value greater than zero",
          "material 1 has orthotropic_plate.g_xy = -1: must be a finite value greater than zero"}},
        {"orthotropic plate transverse moduli when given",
         {.materials = material_with(
              ok + R"(,"density":0,"orthotropic_plate":{"e_x":1,"e_y":1,"g_xy":1,"g_xz":0,"g_yz":-2,"nu_xy":0.3})")},
         {"material 1 has orthotropic_plate.g_xz = 0: must be a finite value greater than zero",
          "material 1 has orthotropic_plate.g_yz = -2: must be a finite value greater than zero"}},
        {"non-finite values",
         {.tweak =
              [](document::ZELK& d) {
                  // NaN compares false with everything, so a check written as `value <= 0` would
                  // let it through, and infinity is greater than zero. Both must be caught as not
                  // finite. g_mod keeps its sound value, which is why two findings are expected
                  // and not three.
                  d.model.materials[0].e_mod = std::numeric_limits<double>::infinity();
                  d.model.materials[0].density = std::numeric_limits<double>::quiet_NaN();
              }},
         {"material 1 has e_mod = inf: must be a finite value greater than zero",
          "material 1 has density = NaN: must be a finite value of zero or more"}},
    });
}

// The name is fixed because the principal-axes finding quotes it, as section 1 ('IPE 200'), and
// the material stays 1 so that no reference finding joins in. The caller supplies i_y, i_z, j and
// area.
std::string section_with(std::string_view fields) {
    return R"([{"id":1,"name":"IPE 200","material":1,)" + std::string(fields) + "}]";
}

TEST(ValidationSections, ValuesAndPrincipalAxes) {
    // Sound required values to which a case adds its optional ones, so whatever is found comes
    // from the addition.
    const std::string ok = R"("i_y":2e-5,"i_z":1e-5,"j":1e-7,"area":0.003)";
    // The expected order is area, i_y, i_z, j, although the document gives area last, and likewise
    // a_sy comes before wpl_z. In the first row i_yz = 1 would fail the principal axes as well,
    // but they are not worked out from a moment of inertia that is already refused, so one finding
    // remains.
    run_cases({
        {"refused i_y skips the principal axes",
         {.sections = section_with(R"("i_y":0,"i_z":1e-5,"j":1e-7,"area":0.003,"i_yz":1)")},
         {"section 1 has i_y = 0: must be a finite value greater than zero"}},
        {"optional values in key order when given",
         {.sections = section_with(ok + R"(,"wpl_z":0,"a_sy":-1,"wel_y":1)")},
         {"section 1 has a_sy = -1: must be a finite value greater than zero",
          "section 1 has wpl_z = 0: must be a finite value greater than zero"}},
        // A warping constant may be zero (a section that does not warp); a
        // negative one made the stiffness of a sound cantilever singular.
        {"warping constant zero passes", {.sections = section_with(ok + R"(,"i_w":0)")}, {}},
        {"warping constant below zero",
         {.sections = section_with(ok + R"(,"i_w":-1e-9)")},
         {"section 1 has i_w = -0.000000001: must be a finite value of zero or more"}},
        {"required values in key order",
         {.sections = section_with(R"("i_y":-1,"i_z":-2,"j":0,"area":0)")},
         {"section 1 has area = 0: must be a finite value greater than zero",
          "section 1 has i_y = -1: must be a finite value greater than zero",
          "section 1 has i_z = -2: must be a finite value greater than zero",
          "section 1 has j = 0: must be a finite value greater than zero"}},
    });

    // A product moment that no centroidal tensor can have is refused with the
    // principal-axes text, behind the section's id and name.
    const Doc doc{.sections = section_with(ok + R"(,"i_yz":1)")};
    // With i_y = 2e-5 and i_z = 1e-5 the product is 2e-10, while i_yz squared is 1. The
    // determinant of the tensor is then negative, so one principal moment would be below zero,
    // which no real cross-section has.
    const document::ZELK d = doc.read();
    // The text is taken from section_principal_axes itself, so this test fixes the prefix and the
    // passing on of the refusal, and a change of wording there needs no change here.
    std::string refusal;
    try {
        (void)elements::section_principal_axes(d.model.sections[0]);
    } catch (const Error& e) {
        refusal = e.message();
    }
    // ASSERT ends the test at this point. If the axes were no longer refused, the text would be
    // empty and the comparison below would fail with a misleading expected value.
    ASSERT_FALSE(refusal.empty());
    EXPECT_EQ(preparation::validation_findings(d), Findings{"section 1 ('IPE 200'): " + refusal});
}

TEST(ValidationSections, GroupsKeepTheirOrderAcrossRecords) {
    // Two records with faults of different groups: the section's missing material comes first, as
    // a reference, then the values of the material, then those of the section. Checking record by
    // record would put the two section findings next to each other.
    const Doc doc{
        .materials = material_with(R"("e_mod":0,"g_mod":1,"density":0)"),
        .sections = R"([{"id":1,"name":"A","material":9,"i_y":1,"i_z":1,"j":1,"area":-1}])",
    };
    EXPECT_EQ(findings_of(doc), (Findings{
                                    "section 1 references missing material 9",
                                    "material 1 has e_mod = 0: must be a finite value greater than zero",
                                    "section 1 has area = -1: must be a finite value greater than zero",
                                }));
}

TEST(ValidationSupports, ReferencesOneWayConditionsAndMasses) {
    // The two conditions use the two spellings that are read, PositiveOnly and Negative-only, on a
    // translation and on a rotation. Two supports are concerned, but the finding is about the
    // strategy of the whole model and comes once.
    const std::string one_way =
        R"([{"id":1,"X":{"condition_type":"PositiveOnly"}},{"id":2,"RZ":{"condition_type":"Negative-only"}}])";
    // The first row leaves the list of supports empty and has node 4 name support 3. The one-way
    // rows differ in the rigid strategy alone: LinearMpc, the default, is refused and RigidMember
    // passes. A warping condition triggers the finding just as X or RZ does.
    run_cases({
        {"node names a missing support",
         {.nodes = "[" + node(1, 0, 0, 0) + "," + node(2, 1, 0, 0) + "," + node(3, 2, 0, 0) + "," +
                   node(4, 3, 0, 0, ",\"nodal_support\":3") + "]"},
         {"node 4 references missing nodal support 3"}},
        {"one-way supports under LinearMpc give one finding",
         {.nodal_supports = one_way},
         {"one-way supports (PositiveOnly/NegativeOnly) are only supported with the RigidMember rigid strategy, not "
          "LinearMpc"}},
        {"one-way supports under RigidMember", {.nodal_supports = one_way, .rigid_strategy = "RigidMember"}, {}},
        {"warping condition counts",
         {.nodal_supports = R"([{"id":1,"warping_condition":{"condition_type":"Positive-only"}}])"},
         {"one-way supports (PositiveOnly/NegativeOnly) are only supported with the RigidMember rigid strategy, not "
          "LinearMpc"}},
        {"nodal mass on a missing node is no finding",
         {.nodal_masses = R"([{"node":2,"mass":10},{"node":9,"mass":10}])"},
         {}},
    });
}

// ---------------------------------------------------------------------------
// Member hinges

std::string hinge(std::string_view fields) {
    // The id 3 appears in each expected text of the member hinge cases. `fields` follows a comma,
    // so it must hold at least one pair and no comma of its own at either end.
    return R"([{"id":3,"hinge_type":"",)" + std::string(fields) + "}]";
}

// `extra` brings its own leading comma, as in `,"symmetric":false`. Without it the curve counts as
// symmetric, and that is why the same three points are refused in one case and accepted in
// another.
std::string mr_curve(std::string_view points, std::string_view extra = "") {
    return R"({"points":)" + std::string(points) + std::string(extra) + "}";
}

TEST(ValidationMemberHinges, RotationAxesAndStiffnessCurves) {
    // x and y are JSON arrays pasted in as they stand, so a case can give integers while the
    // finding prints them as 1.0, 0.0 and so on.
    const auto user = [](std::string_view x, std::string_view y) {
        return hinge(R"("rotation_axes":{"User":{"x":)" + std::string(x) + R"(,"y":)" + std::string(y) + "}}");
    };
    const auto vx = [](std::string_view points) {
        return hinge(R"("stiffness_curve_vx":{"depends_on":"N","points":)" + std::string(points) + "}");
    };
    // A frame needs y to have a part at right angles to x: [1,1,0] beside [1,0,0] has one, and
    // [1,1e-12,0] counts as parallel. A stiffness curve gives one finding at most in these rows:
    // [[1,5],[0,-7]] is both unsorted and negative, and the stiffness is named. Equal abscissas
    // pass, and the curves are taken as vy before mz, not as the document lists them.
    run_cases({
        {"y parallel to x",
         {.member_hinges = user("[1,0,0]", "[2,0,0]")},
         {"member hinge 3: rotation_axes User x [1.0, 0.0, 0.0] and y [2.0, 0.0, 0.0] name no frame; x must be a "
          "finite non-zero vector and y must not be parallel to it"}},
        {"zero x", {.member_hinges = user("[0,0,0]", "[0,1,0]")},
         {"member hinge 3: rotation_axes User x [0.0, 0.0, 0.0] and y [0.0, 1.0, 0.0] name no frame; x must be a "
          "finite non-zero vector and y must not be parallel to it"}},
        {"y nearly parallel",
         {.member_hinges = user("[1,0,0]", "[1,1e-12,0]")},
         {"member hinge 3: rotation_axes User x [1.0, 0.0, 0.0] and y [1.0, 1e-12, 0.0] name no frame; x must be a "
          "finite non-zero vector and y must not be parallel to it"}},
        {"a frame", {.member_hinges = user("[1,0,0]", "[1,1,0]")}, {}},
        {"Local and Global are not tested", {.member_hinges = hinge(R"("rotation_axes":"Global")")}, {}},
        {"one point",
         {.member_hinges = vx("[[0,5]]")},
         {"member hinge 3 stiffness_curve_vx StiffnessCurve must have at least 2 points (got 1)."}},
        {"equal values pass", {.member_hinges = vx("[[0,5],[0,7]]")}, {}},
        {"unsorted",
         {.member_hinges = vx("[[1,5],[0,7]]")},
         {"member hinge 3 stiffness_curve_vx StiffnessCurve points must be sorted ascending (point 1 value=0 < point "
          "0 value=1)."}},
        {"non-positive stiffness before sorting",
         {.member_hinges = vx("[[1,5],[0,-7]]")},
         {"member hinge 3 stiffness_curve_vx StiffnessCurve point 1 has non-positive stiffness (-7)."}},
        {"every DOF in order",
         {.member_hinges = hinge(R"("stiffness_curve_mz":{"depends_on":"Mz","points":[]},)"
                                 R"("stiffness_curve_vy":{"depends_on":"Vy","points":[[0,0],[1,1]]})")},
         {"member hinge 3 stiffness_curve_vy StiffnessCurve point 0 has non-positive stiffness (0).",
          "member hinge 3 stiffness_curve_mz StiffnessCurve must have at least 2 points (got 0)."}},
    });
}

TEST(ValidationMemberHinges, MomentRotationCurves) {
    const auto mx = [](std::string_view curve) { return hinge(R"("moment_rotation_mx":)" + std::string(curve)); };
    // The common start of the curve findings. It names the degree of freedom, mx, so that a hinge
    // with several curves can be told apart by its findings.
    const std::string label = "member hinge 3 mx moment-rotation curve";
    // A curve through zero with both signs of rotation. It is refused while the curve counts as
    // symmetric, because its first point is not [0, 0], and accepted with `symmetric` set to
    // false.
    const std::string three = "[[-0.01,-100],[0,0],[0.01,100]]";
    // Rotations have to rise strictly, whereas moments may stay level: 50 and 50 is a plateau, 50
    // and 40 is refused. An asymmetric curve must have points on both sides of zero or at it, and
    // no moment there: [[-0.01,1],[0.01,5]] carries 3 halfway, where the rotation is zero.
    run_cases({
        {"symmetric from zero", {.member_hinges = mx(mr_curve("[[0,0],[0.01,100]]"))}, {}},
        {"symmetric off zero",
         {.member_hinges = mx(mr_curve("[[0.001,0],[0.01,100]]"))},
         {label + " is symmetric, so it must start at [0, 0] and tabulate only positive rotations (got [0.001, 0.0])."}},
        {"symmetric by default",
         {.member_hinges = mx(mr_curve(three))},
         {label + " is symmetric, so it must start at [0, 0] and tabulate only positive rotations (got [-0.01, "
                  "-100.0])."}},
        {"asymmetric through zero", {.member_hinges = mx(mr_curve(three, R"(,"symmetric":false)"))}, {}},
        {"asymmetric on one side",
         {.member_hinges = mx(mr_curve("[[0.001,0],[0.01,100]]", R"(,"symmetric":false)"))},
         {label + " is asymmetric, so it must span zero rotation (got 0.001 to 0.01)."}},
        {"asymmetric crossing zero between points",
         {.member_hinges = mx(mr_curve("[[-0.01,-5],[0.01,5]]", R"(,"symmetric":false)"))},
         {label + " must carry zero moment at zero rotation."}},
        {"asymmetric, zero moment only beyond the points",
         {.member_hinges = mx(mr_curve("[[-0.01,1],[0.01,5]]", R"(,"symmetric":false)"))},
         {label + " must carry zero moment at zero rotation."}},
        // The interpolation at the last segment must land exactly on the
        // tabulated zero point; these values round off in other orders.
        {"asymmetric ending at the zero point",
         {.member_hinges = mx(mr_curve("[[-0.652,-788.7],[0,0]]", R"(,"symmetric":false)"))},
         {}},
        {"plateau", {.member_hinges = mx(mr_curve("[[0,0],[0.01,50],[0.02,50]]"))}, {}},
        {"equal rotations",
         {.member_hinges = mx(mr_curve("[[0,0],[0.01,50],[0.01,60]]"))},
         {label + " rotations must ascend strictly (point 2 is 0.01 after 0.01)."}},
        {"falling moment",
         {.member_hinges = mx(mr_curve("[[0,0],[0.01,50],[0.02,40]]"))},
         {label + " moments must not decrease (point 2 is 40 after 50). A softening branch has no single-valued "
                  "secant; express a moment ceiling with `end: Yielding` instead."}},
        {"one point",
         {.member_hinges = mx(mr_curve("[[0,0]]"))},
         {label + " must have at least 2 points (got 1)."}},
        {"not finite before ordering",
         {.member_hinges = mx(mr_curve("[[0,0],[0.01,50],[0.005,60]]")),
          .tweak = [](document::ZELK& d) {
              // Sets the moment of the third point. The document has also put that point's
              // rotation, 0.005, behind 0.01, so the curve has two faults, and the finding shows
              // that finiteness is tested before the order. The curve is present because the
              // document gives it, which the arrow needs.
              d.model.member_hinges[0].moment_rotation_mx->points[2][1] = std::numeric_limits<double>::quiet_NaN();
          }},
         {label + " point 2 is not finite ([0.005, NaN])."}},
        {"both forms, then the curve's own finding",
         {.member_hinges = hinge(R"("stiffness_curve_mx":{"depends_on":"Mx","points":[[0,1],[1,2]]},)"
                                 R"("moment_rotation_mx":{"points":[[0.001,0],[0.01,100]]})")},
         {"member hinge 3 sets both stiffness_curve_mx and moment_rotation_mx; they are two representations of the "
          "same connector, so keep one (moment_rotation_mx is the tested form)",
          label + " is symmetric, so it must start at [0, 0] and tabulate only positive rotations (got [0.001, 0.0])."}},
        {"different DOFs are not both forms",
         {.member_hinges = hinge(R"("stiffness_curve_vx":{"depends_on":"N","points":[[0,1],[1,2]]},)"
                                 R"("moment_rotation_mx":{"points":[[0,0],[0.01,100]]})")},
         {}},
        {"axes before curves, stiffness before moment-rotation",
         {.member_hinges = hinge(R"("moment_rotation_mz":{"points":[]},"stiffness_curve_vz":{"depends_on":"N",)"
                                 R"("points":[]},"rotation_axes":{"User":{"x":[0,0,0],"y":[0,0,1]}})")},
         {"member hinge 3: rotation_axes User x [0.0, 0.0, 0.0] and y [0.0, 0.0, 1.0] name no frame; x must be a "
          "finite non-zero vector and y must not be parallel to it",
          "member hinge 3 stiffness_curve_vz StiffnessCurve must have at least 2 points (got 0).",
          "member hinge 3 mz moment-rotation curve must have at least 2 points (got 0)."}},
    });
}

// ---------------------------------------------------------------------------
// Members and member sets

TEST(ValidationMembers, References) {
    // A missing node ends the length check for that member, since there are no coordinates to
    // measure, but not the comparison of the two ids: member 9 from 50 to 50 gives three findings.
    // A section that is named must exist even on a Rigid member, which could go without one.
    // Pretension counts by being present, so 0 is refused on a Normal member too.
    run_cases({
        {"same missing node at both ends",
         {.members = "[" + member(9, 50, 50) + "]"},
         {"member 9 references missing start node 50", "member 9 references missing end node 50",
          "member 9 has identical start and end node 50"}},
        {"one missing end, no length",
         {.members = "[" + member(9, 1, 50) + "]"},
         {"member 9 references missing end node 50"}},
        {"no nodes at all",
         {.nodes = "[]", .members = "[" + member(1, 1, 2) + "]"},
         {"member 1 references missing start node 1", "member 1 references missing end node 2"}},
        {"missing section, whatever the type",
         {.members = "[" + member(1, 1, 2, "", "Rigid", "9") + "," + member(2, 2, 3, "", "Truss", "9") + "]"},
         {"member 1 references missing section 9", "member 2 references missing section 9"}},
        // In the words the element's own build stops with, whichever solve
        // would reach it first; a cable is told what it lacks.
        {"no section: only a Rigid member goes without",
         {.members = "[" + member(1, 1, 2, "", "Normal", "") + "," + member(2, 2, 3, "", "Rigid", "") + "," +
                     member(3, 1, 3, "", "Truss", "") + "," + member(4, 1, 2, "", "Tension", "") + "," +
                     member(5, 2, 3, "", "Compression", "") + "," + member(6, 1, 3, "", "Cable", "") + "]"},
         {"Member 1 (Normal) is missing a section id.", "Member 3 (Truss) failed to build truss stiffness.",
          "Member 4 (Tension) missing section id required to compute axial force.",
          "Member 5 (Compression) missing section id required to compute axial force.",
          "member 6 (Cable) has no section: `section` must name one of the model's sections (only a Rigid member "
          "goes without)"}},
        {"pretension on a Normal member",
         {.members = "[" + member(1, 1, 2, ",\"pretension\":0") + "]"},
         {"member 1 has pretension but is Normal: pretension is only supported on Cable, Tension, or Compression "
          "members"}},
        {"pretension on cable, tension and compression members",
         {.members = "[" + member(1, 1, 2, ",\"pretension\":5", "Cable") + "," +
                     member(2, 2, 3, ",\"pretension\":5", "Tension") + "," +
                     member(3, 1, 3, ",\"pretension\":5", "Compression") + "]"},
         {}},
        {"missing hinges",
         {.members = "[" + member(1, 1, 2, ",\"start_hinge\":5,\"end_hinge\":6") + "]"},
         {"member 1 references missing start hinge 5", "member 1 references missing end hinge 6"}},
        {"rows in order within a member, members in order",
         {.members = "[" + member(1, 1, 9, ",\"end_hinge\":6,\"pretension\":1") + "," + member(2, 2, 2) + "]"},
         {"member 1 references missing end node 9",
          "member 1 has pretension but is Normal: pretension is only supported on Cable, Tension, or Compression "
          "members",
          "member 1 references missing end hinge 6", "member 2 has identical start and end node 2"}},
    });
}

// The same bound has to hold whatever the document's unit. The values 0.0000005 mm and 5e-8 cm are
// both 5e-10 m and are refused like 5e-10 m itself, while 0.000002 mm is 2e-9 m and passes.
TEST(ValidationMembers, LengthIsJudgedInMetres) {
    // One member between two nodes `gap` apart along X, in the given unit. The default nodes could
    // not be used, because the distance is what the cases vary.
    const auto pair_at = [](double gap, std::string_view unit) {
        Doc d{.length_unit = std::string(unit),
              .nodes = "[" + node(1, 0, 0, 0) + "," + node(2, gap, 0, 0) + "]",
              .members = "[" + member(1, 1, 2) + "]"};
        return d;
    };
    const Findings zero{"member 1 has (near-)zero length: nodes 1 and 2 coincide"};
    run_cases({
        {"coinciding nodes", pair_at(0.0, "m"), zero},
        {"mm refused", pair_at(0.0000005, "mm"), zero},
        {"mm accepted", pair_at(0.000002, "mm"), {}},
        {"m refused", pair_at(5e-10, "m"), zero},
        {"m accepted", pair_at(2e-9, "m"), {}},
        {"cm between", pair_at(5e-8, "cm"), zero},
    });
}

// The solver measures a member by the root of a sum of squares in metres:
// a length or an end offset whose square overflows leaves the member without
// axes, so it is refused here, naming the member.
TEST(ValidationMembers, LengthsAndOffsetsMustBeComputable) {
    // Places the two nodes at free positions on the X axis and hands `extra` on to the member, for
    // its offsets. The unit applies to the coordinates, so the same number can be too large in
    // metres and harmless in millimetres.
    const auto pair = [](double x1, double x2, std::string_view unit, std::string extra = "") {
        Doc d{.length_unit = std::string(unit),
              .nodes = "[" + node(1, x1, 0, 0) + "," + node(2, x2, 0, 0) + "]",
              .members = "[" + member(1, 1, 2, std::move(extra)) + "]"};
        return d;
    };
    // The wording for a length between nodes. When the offsets push the ends apart, a different
    // text is expected, which speaks of the offset ends.
    const std::string far_apart = "member 1 has a length too large to compute: nodes 1 and 2 lie too far apart";
    // A double ends near 1.8e308. A distance of 1e155 m squares to 1e310 and overflows; the same
    // number in millimetres is 1e152 m, squares to 1e304 and passes. From -1e308 to 1e308 even the
    // difference overflows. Offsets of 1.2e154 square to 1.44e308 each and pass alone, but their
    // ends lie about 2.4e154 apart, whose square is 5.76e308.
    run_cases({
        {"node far out", pair(0, 1e155, "m"), {far_apart}},
        {"nodes at both ends of the range", pair(-1e308, 1e308, "m"), {far_apart}},
        {"judged in metres: far out in millimetres is fine", pair(0, 1e155, "mm"), {}},
        {"large but computable", pair(0, 1e150, "m"), {}},
        {"end offset out of range",
         pair(0, 1, "m", R"(,"end_offset":{"X":1e308,"Y":0,"Z":0})"),
         {"member 1 has an end offset too large to compute at its end node 2"}},
        {"both offsets out of range, after the length",
         pair(0, 1e155, "m", R"(,"start_offset":{"X":0,"Y":1e200,"Z":0},"end_offset":{"X":0,"Y":0,"Z":-1e160})"),
         {far_apart, "member 1 has an end offset too large to compute at its start node 1",
          "member 1 has an end offset too large to compute at its end node 2"}},
        {"offsets computable each, their ends too far apart",
         pair(0, 1, "m", R"(,"start_offset":{"X":-1.2e154,"Y":0,"Z":0},"end_offset":{"X":1.2e154,"Y":0,"Z":0})"),
         {"member 1 has a length too large to compute between its offset ends at nodes 1 and 2"}},
    });
}

// ---------------------------------------------------------------------------
// Plates

// Nodes 1 to 4 a unit square, 5 inside it, 6 on the line through 1 and 2.
const std::string kPlateNodes = "[" + node(1, 0, 0, 0) + "," + node(2, 1, 0, 0) + "," + node(3, 1, 1, 0) + "," +
                                node(4, 0, 1, 0) + "," + node(5, 0.6, 0.3, 0) + "," + node(6, 2, 0, 0) + "]";

// The thickness is text and not a number, so that a case can write "0" or "-0.2" as it should
// stand in the document. `extra` brings its own leading comma. The material is always 1; a case
// that needs a missing one writes its record by hand.
std::string plate(unsigned id, std::string_view node_ids, std::string_view extra = "",
                  std::string_view thickness = "0.2") {
    return "{\"id\":" + std::to_string(id) + ",\"node_ids\":" + std::string(node_ids) +
           ",\"material\":1,\"thickness\":" + std::string(thickness) + std::string(extra) + "}";
}

// The default members are kept: on these nodes member 1 runs from (0,0) to (1,0) and member 2 from
// (1,0) to (1,1), both of length 1, so they add no finding of their own in metres or in
// millimetres.
Doc plates(const std::string& elements, std::string_view length_unit = "m") {
    Doc d{.nodes = kPlateNodes, .plate_elements = "[" + elements + "]"};
    d.length_unit = length_unit;
    return d;
}

TEST(ValidationPlates, ShapeOfEachElement) {
    // The common end of the two convexity findings. A corner of exactly 180 degrees gets the same
    // text as one that points inwards.
    const std::string not_convex = ": every corner angle of a quad must be below 180 degrees";
    // The turn at each corner decides, and either sense of rotation is accepted. [1,2,4,3] crosses
    // itself at (0.5, 0.5). In [1,2,3,5] node 5 at (0.6, 0.3) lies inside the diagonal from 3 to
    // 1, so the boundary turns the other way there. In [1,2,6,3] nodes 1, 2 and 6 are in line, and
    // node 2 does not turn at all. A repeated node is named by itself, without an area finding.
    run_cases({
        {"a quad and a triangle", plates(plate(1, "[1,2,3,4]") + "," + plate(2, "[1,2,3]")), {}},
        {"nodes the other way round", plates(plate(1, "[4,3,2,1]") + "," + plate(2, "[3,2,1]")), {}},
        {"bow-tie", plates(plate(7, "[1,2,4,3]")),
         {"plate element 7 crosses itself (a bow-tie): its nodes must follow its boundary around"}},
        {"dent", plates(plate(7, "[1,2,3,5]")), {"plate element 7 is not convex at node 5" + not_convex}},
        {"straight corner", plates(plate(7, "[1,2,6,3]")), {"plate element 7 is not convex at node 2" + not_convex}},
        {"triangle on a line", plates(plate(7, "[1,2,6]")),
         {"plate element 7 has (near-)zero area: its nodes lie on one line or coincide"}},
        {"a node twice", plates(plate(7, "[1,2,6,2]")), {"plate element 7 lists node 2 more than once"}},
        // 0.01 mm squared is 5e-11 m²: judged in metres, whatever the unit.
        {"triangle too small in mm",
         {.length_unit = "mm",
          .nodes = "[" + node(1, 0, 0, 0) + "," + node(2, 0.01, 0, 0) + "," + node(3, 0.01, 0.01, 0) + "]",
          .members = "[" + member(1, 1, 2) + "]",
          .plate_elements = "[" + plate(7, "[1,2,3]") + "]"},
         {"plate element 7 has (near-)zero area: its nodes lie on one line or coincide"}},
        {"triangle in mm", plates(plate(7, "[1,2,3]"), "mm"), {}},
    });
}

TEST(ValidationPlates, ReferencesThicknessAndIds) {
    // Material comes before nodes, and an element with a missing node is not judged by its shape.
    // The meshed element has three faults, an id already used, three nodes in line and no
    // thickness, yet none is reported, because source_surface_id marks it as the product of a
    // surface. That surface 1 is absent makes no difference here.
    run_cases({
        {"missing node and material",
         plates("{\"id\":3,\"node_ids\":[1,2,99],\"material\":9,\"thickness\":0.2}"),
         {"plate element 3 references missing material 9", "plate element 3 references missing node 99"}},
        {"five nodes", plates(plate(3, "[1,2,3,4,5]")),
         {"plate element 3 has 5 nodes: a plate element is a triangle (3 nodes) or a quad (4 nodes)"}},
        {"thickness zero and below",
         plates(plate(3, "[1,2,3]", "", "0") + "," + plate(4, "[1,3,4]", "", "-0.2")),
         {"plate element 3 has thickness = 0: must be a finite value greater than zero",
          "plate element 4 has thickness = -0.2: must be a finite value greater than zero"}},
        {"one id twice", plates(plate(3, "[1,2,3]") + "," + plate(3, "[1,3,4]")), {"duplicate plate element id 3"}},
        // Meshing makes those again from their surface.
        {"elements meshed by an earlier run",
         plates(plate(3, "[1,2,3]") + "," + plate(3, "[1,2,6]", ",\"source_surface_id\":1", "0")), {}},
        {"surface",
         {.nodes = kPlateNodes,
          .plate_surfaces = R"([{"id":2,"boundary_node_ids":[1,2,3,4],"material":9,"thickness":0}])"},
         {"plate surface 2 references missing material 9",
          "plate surface 2 has thickness = 0: must be a finite value greater than zero"}},
    });
}

// From ten thousand thicknesses on, the offset membrane's share of the
// bending stiffness (12 (e / t)^2 times the plate's own) leaves the plate's
// own too few digits to solve on: the example slab drifts from there and is
// called singular from 5e4 (before, offsets were taken up to 1e7
// thicknesses, and the call said only that the stiffness was singular).
TEST(ValidationPlates, OffsetsTooLargeToCompute) {
    // The thickness of 0.2 is part of the text, so the cases must keep the default of plate(). It
    // is the same for elements and surfaces, with only the start of the sentence differing.
    const std::string lost = " has an offset too large to compute: from 10000 times its thickness of 0.2 on, "
                             "its bending stiffness is lost beside that of its offset membrane";
    // With a thickness of 0.2 the bound is 10000 x 0.2 = 2000. An offset of 1999.9999 passes, and
    // -2e3 is refused, which shows that the bound itself is out and that the sign does not matter.
    // A thickness of zero is reported once, as such, and the offset beside it is not judged.
    run_cases({
        {"element offsets below the bound and at it",
         plates(plate(3, "[1,2,3]", ",\"offset\":1999.9999") + "," + plate(4, "[1,3,4]", ",\"offset\":-2e3") + "," +
                plate(5, "[1,2,4]", ",\"offset\":1e308")),
         {"plate element 4" + lost, "plate element 5" + lost}},
        {"surface offset",
         {.nodes = kPlateNodes,
          .plate_surfaces = R"([{"id":2,"boundary_node_ids":[1,2,3,4],"material":1,"thickness":0.2,"offset":1e308}])"},
         {"plate surface 2" + lost}},
        // Its own finding says what is wrong with the thickness.
        {"refused thickness", plates(plate(3, "[1,2,3]", ",\"offset\":1e308", "0")),
         {"plate element 3 has thickness = 0: must be a finite value greater than zero"}},
    });
}

// ---------------------------------------------------------------------------
// Analysis options

// Every value of these has a meaning, told with an input warning where it
// is not what it says (tests/python/test_input_warnings.py): none is
// refused.
TEST(ValidationOptions, ToleranceAxesAndGravityAreRead) {
    // The value is set in memory because text() already writes a tolerance of 0.001. It is
    // captured by copy, since the inner function runs later, when the document is read, and by
    // then the parameter is gone.
    const auto tolerance = [](double value) {
        return Doc{.tweak = [value](document::ZELK& d) { d.analysis.options.tolerance = value; }};
    };
    // None of these may turn into a finding, not even a gravity direction of no length while
    // self-weight is enabled, or axis names such as "W" and an empty one. Refusing one of them
    // would stop models that are meant to be solved.
    run_cases({
        {"tolerance 1", tolerance(1.0), {}},
        {"tolerance above 1", tolerance(1e308), {}},
        {"tolerance 0", tolerance(0.0), {}},
        {"tolerance below 0", tolerance(-1.0), {}},
        {"axes in either case", {.options = R"("pdelta_suppress_axes":["x","Y","z"])"}, {}},
        {"axes that are none", {.options = R"("pdelta_suppress_axes":["W","XY",""])"}, {}},
        {"no gravity with self-weight", {.options = R"("enable_self_weight":true,"gravity_direction":[0,0,0])"}, {}},
        {"no gravity without self-weight", {.options = R"("gravity_direction":[0,0,0])"}, {}},
    });
}

// ---------------------------------------------------------------------------
// Unity-check texts

TEST(ValidationUnityChecks, ExpressionsAndTemplatesWithinTheirLimits) {
    // Puts one unity check into the document, with the tested text as its variable's expression,
    // its demand and its report template. The capacity stays at "1", so it never adds a finding.
    // The inner function copies the three strings: it runs when the document is read, after the
    // arguments may have gone.
    const auto check = [](const std::string& demand, const std::string& variable, const std::string& report) {
        return Doc{.tweak = [=](document::ZELK& d) {
            document::UnityCheckDefinition c;
            c.id = "uc";
            document::GenericSpec spec;
            spec.variables.push_back({"v", {variable}});
            spec.demand = demand;
            spec.capacity = "1";
            c.spec.value = spec;
            c.report_template = report;
            d.analysis.unity_checks.push_back(c);
        }};
    };
    // A run of the digit 1 as long as the limit allows. It is taken from the constant, so the
    // first row follows a change of the limit.
    const std::string at_limit(document::kMaxExpressionBytes, '1');
    const std::string template_at_limit(document::kMaxReportTemplateBytes, 'x');
    // A text of exactly the allowed length passes and one more byte does not. The second row
    // spells out 10001 and 100001, so a change of either constant has to be repeated in these
    // texts. The variable comes first, then the demand, then the template.
    run_cases({
        {"at the limits", check(at_limit, at_limit, template_at_limit), {}},
        {"beyond the limits", check(at_limit + "1", at_limit + "1", template_at_limit + "x"),
         {"unity check \"uc\": the expression of variable \"v\" is 10001 bytes long, above the limit of 10000 bytes",
          "unity check \"uc\": the demand expression is 10001 bytes long, above the limit of 10000 bytes",
          "unity check \"uc\": report_template is 100001 bytes long, above the limit of 100000 bytes"}},
    });
}

TEST(ValidationMemberSets, MembersAndBucklingRestraints) {
    // Member 1 of the default beam joins nodes 1 and 2, so a restraint at node 2 lies on the set
    // and one at node 3 does not. An empty set has no nodes, and a missing member adds none: in
    // set 5 the restraint at node 1 is therefore reported after the missing member 8.
    run_cases({
        {"missing member",
         {.member_sets = R"([{"id":4,"member_ids":[1,9]}])"},
         {"member set 4 references missing member 9"}},
        {"restraint off the set",
         {.member_sets = R"([{"id":4,"member_ids":[1],"buckling_restraints":[{"node_id":2},{"node_id":3}]}])"},
         {"member set 4 buckling restraint references node 3 which is not on any of the set's members"}},
        {"empty set reports every restraint, after its members",
         {.member_sets = R"([{"id":4,"member_ids":[],"buckling_restraints":[{"node_id":1},{"node_id":2}]},)"
                         R"({"id":5,"member_ids":[8],"buckling_restraints":[{"node_id":1}]}])"},
         {"member set 4 buckling restraint references node 1 which is not on any of the set's members",
          "member set 4 buckling restraint references node 2 which is not on any of the set's members",
          "member set 5 references missing member 8",
          "member set 5 buckling restraint references node 1 which is not on any of the set's members"}},
    });
}

// ---------------------------------------------------------------------------
// Loads, combinations, imperfections

TEST(ValidationLoads, EveryListOfALoadCase) {
    // The load case has id 3, which the findings quote as (case 3). `lists` may hold several
    // lists; the order in which they are checked does not depend on the order they have here.
    const auto one_case = [](std::string_view lists) { return "[" + load_case(3, lists) + "]"; };
    // One direction shared by the loads, since it plays no part in the outcome. It stands without
    // commas, so each case adds those around it.
    const std::string dir = R"("direction":[0,-1,0])";
    // A load can have more than one finding: the distributed load on the missing member 9 is also
    // told that 0.5 to 0.5 is no extent. An extent needs 0 <= start < end <= 1, so 0 to 1 is the
    // widest one. A plate pressure is followed to its surface but not to its element. The findings
    // follow the order of the checks: nodal loads, then member point loads, then plate pressures,
    // although the last row gives them the other way round.
    run_cases({
        {"nodal load and moment on missing nodes",
         {.load_cases = one_case(R"("nodal_loads":[{"id":1,"node":9,"magnitude":1,)" + dir +
                                 R"(,"load_type":"force"}],"nodal_moments":[{"id":2,"node":8,"magnitude":1,)" + dir +
                                 R"(,"load_type":"moment"}])")},
         {"nodal load 1 (case 3) references missing node 9", "nodal moment 2 (case 3) references missing node 8"}},
        {"distributed load on a missing member with an empty extent",
         {.load_cases = one_case(R"("distributed_loads":[{"id":1,"member":9,"magnitude":1,)" + dir +
                                 R"(,"start_frac":0.5,"end_frac":0.5,"end_magnitude":1}])")},
         {"distributed load 1 (case 3) references missing member 9",
          "distributed load 1 (case 3) has invalid extent: start_frac 0.5 must be < end_frac 0.5 and both within "
          "[0, 1]"}},
        {"full extent is valid, beyond it is not",
         {.load_cases =
              one_case(R"("distributed_loads":[{"id":1,"member":1,"magnitude":1,)" + dir +
                       R"(,"start_frac":0,"end_frac":1,"end_magnitude":1},{"id":2,"member":1,"magnitude":1,)" + dir +
                       R"(,"start_frac":-0.1,"end_frac":1.2,"end_magnitude":1}])")},
         {"distributed load 2 (case 3) has invalid extent: start_frac -0.1 must be < end_frac 1.2 and both within "
          "[0, 1]"}},
        {"a line load or an inner moment on a cable is refused (however near an end, where it cuts the cable); on "
         "its neighbours, as point loads or at its ends (within a billionth of them) they are not",
         {.members = "[" + member(1, 1, 2, "", "Cable") + "," + member(2, 2, 3, "", "Truss") + "]",
          .load_cases =
              one_case(R"("distributed_loads":[{"id":4,"member":1,"magnitude":1,)" + dir +
                       R"(,"start_frac":0,"end_frac":1,"end_magnitude":1},{"id":5,"member":2,"magnitude":1,)" + dir +
                       R"(,"start_frac":0,"end_frac":1,"end_magnitude":1}],)" +
                       R"("member_point_loads":[{"id":6,"member":1,"position":0.5,)" + dir +
                       R"(,"magnitude":1}],"member_point_moments":[{"id":7,"member":1,"position":0.5,)" + dir +
                       R"(,"magnitude":1},{"id":8,"member":1,"position":1,)" + dir +
                       R"(,"magnitude":1},{"id":9,"member":2,"position":0.5,)" + dir +
                       R"(,"magnitude":1},{"id":10,"member":1,"position":1e-4,)" + dir +
                       R"(,"magnitude":1},{"id":11,"member":1,"position":1e-10,)" + dir + R"(,"magnitude":1}])")},
         {"distributed load 4 (case 3) is on cable member 1: a cable carries loads at its nodes only (its own weight "
          "through self weight): model it as a chain of cables with the load at their joints, or as member point "
          "loads, which cut the cable there",
          "member point moment 7 (case 3) is inside cable member 1: a cable carries no moment; apply it at a node "
          "that a member able to carry it reaches",
          "member point moment 10 (case 3) is inside cable member 1: a cable carries no moment; apply it at a node "
          "that a member able to carry it reaches"}},
        {"derived loads after the document's",
         {.load_cases = one_case(R"("distributed_loads":[{"id":1,"member":9,"magnitude":1,)" + dir +
                                 R"(,"start_frac":0,"end_frac":1,"end_magnitude":1}])"),
          .tweak =
              [](document::ZELK& d) {
                  // Derived loads have no place in the JSON of these cases, so one is added in
                  // memory. Its extent runs backwards, from 1 to 0, while its member exists: the
                  // single finding for load 7 shows that the derived list gets the same test,
                  // after the loads of the document.
                  document::DistributedLoad derived;
                  derived.id = 7;
                  derived.member = 1;
                  derived.start_frac = 1;
                  derived.end_frac = 0;
                  derived.direction = {0, -1, 0};
                  d.analysis.load_cases[0].derived_distributed_loads.push_back(derived);
              }},
         {"distributed load 1 (case 3) references missing member 9",
          "distributed load 7 (case 3) has invalid extent: start_frac 1 must be < end_frac 0 and both within [0, "
          "1]"}},
        {"a direction of no length applies no load, whatever the load, and is no fault",
         {.load_cases = one_case(
              R"("nodal_loads":[{"id":1,"node":1,"magnitude":1,"direction":[0,0,0],"load_type":"force"}],)"
              R"("nodal_moments":[{"id":2,"node":1,"magnitude":1,"direction":[0,-0,0],"load_type":"moment"}],)"
              R"("distributed_loads":[{"id":3,"member":1,"magnitude":1,"direction":[0,0,0],"start_frac":0,)"
              R"("end_frac":1,"end_magnitude":1}],)"
              R"("member_point_loads":[{"id":4,"member":1,"position":0.5,"direction":[0,0,0],"magnitude":1}],)"
              R"("member_point_moments":[{"id":5,"member":1,"position":0.5,"direction":[1,0,0],"magnitude":1}],)"
              R"("surface_loads":[{"id":6,"polygon":[{"X":0,"Y":0,"Z":0},{"X":1,"Y":0,"Z":0},{"X":1,"Y":1,"Z":0}],)"
              R"("magnitude":1,"direction":[0,0,0]}])")},
         {}},
        {"member point load and moment on missing members",
         {.load_cases = one_case(R"("member_point_loads":[{"id":1,"member":9,"position":0.5,)" + dir +
                                 R"(,"magnitude":1}],"member_point_moments":[{"id":2,"member":8,"position":0.5,)" +
                                 dir + R"(,"magnitude":1}])")},
         {"member point load 1 (case 3) references missing member 9",
          "member point moment 2 (case 3) references missing member 8"}},
        // Beyond an end a load acts at that end's node (an input warning
        // says so): only the missing member is a fault.
        {"point loads off the member",
         {.load_cases =
              one_case(R"("member_point_loads":[{"id":1,"member":9,"position":1.5,)" + dir +
                       R"(,"magnitude":1},{"id":2,"member":1,"position":1,)" + dir +
                       R"(,"magnitude":1}],"member_point_moments":[{"id":3,"member":1,"position":-0.25,)" + dir +
                       R"(,"magnitude":1},{"id":4,"member":1,"position":0,)" + dir + R"(,"magnitude":1}])")},
         {"member point load 1 (case 3) references missing member 9"}},
        {"plate pressures: surfaces are checked, elements are not",
         {.load_cases = one_case(R"("plate_pressures":[{"id":1,"target":{"kind":"Surface","surface_id":9},)"
                                 R"("magnitude":1,)" +
                                 dir + R"(},{"id":2,"target":{"kind":"Element","plate_element_id":9},"magnitude":1,)" +
                                 dir + "}]")},
         {"plate pressure 1 (case 3) references missing plate surface 9"}},
        {"lists in their order",
         {.load_cases =
              one_case(R"("plate_pressures":[{"id":5,"target":{"kind":"Surface","surface_id":9},"magnitude":1,)" + dir +
                       R"(}],"member_point_loads":[{"id":4,"member":9,"position":0.5,)" + dir +
                       R"(,"magnitude":1}],"nodal_loads":[{"id":1,"node":9,"magnitude":1,)" + dir +
                       R"(,"load_type":"force"}])")},
         {"nodal load 1 (case 3) references missing node 9", "member point load 4 (case 3) references missing member 9",
          "plate pressure 5 (case 3) references missing plate surface 9"}},
    });
}

TEST(ValidationLoads, CombinationsAndImperfections) {
    const std::string cases = "[" + load_case(1, "") + "]";
    // One imperfection case with id 6 and no combinations; the two lists are pasted in whole, so
    // "[]" switches one of them off.
    const auto imperfection = [](std::string_view sway, std::string_view translation) {
        return R"([{"imperfection_case_id":6,"load_combinations":[],"sway_imperfections":)" + std::string(sway) +
               R"(,"translation_imperfections":)" + std::string(translation) + "}]";
    };
    // A single sway imperfection whose axis and height direction are JSON arrays. The magnitude is
    // fixed, because the cases are about whether the two vectors define a direction.
    const auto sway = [](std::string_view axis, std::string_view height) {
        return R"([{"magnitude":0.005,"axis":)" + std::string(axis) + R"(,"height_direction":)" +
               std::string(height) + "}]";
    };
    const std::string parallel =
        "imperfection case 6: sway imperfection has axis parallel to height_direction (or a zero vector) \u2014 no "
        "sway direction is defined";
    // Each repeat after the first mention counts, so a case listed three times gives two findings.
    // References are gone through first: the missing case 4, listed twice, is reported missing
    // twice and then once as a repeat. For sways the length of the vectors matters as well as
    // their angle: [1e-5,0,0] and [0,1e-5,0] have a cross product of 1e-10, which counts as none.
    run_cases({
        {"existing case three times",
         {.load_cases = cases,
          .load_combinations = "[" + combination(2, R"([{"load_case_id":1,"factor":1},{"load_case_id":1,"factor":1},)"
                                                    R"({"load_case_id":1,"factor":1}])") +
                               "]"},
         {"load combination 2 lists load case 1 more than once (its loads would be applied twice)",
          "load combination 2 lists load case 1 more than once (its loads would be applied twice)"}},
        {"missing case twice",
         {.load_cases = cases,
          .load_combinations =
              "[" + combination(2, R"([{"load_case_id":4,"factor":1},{"load_case_id":4,"factor":1}])") + "]"},
         {"load combination 2 references missing load case 4", "load combination 2 references missing load case 4",
          "load combination 2 lists load case 4 more than once (its loads would be applied twice)"}},
        {"missing member set",
         {.member_sets = R"([{"id":1,"member_ids":[1]}])",
          .imperfection_cases = imperfection("[]", R"([{"memberset_ids":[1,9],"magnitude":1,"axis":[1,0,0]}])")},
         {"imperfection case 6 references missing member set 9"}},
        {"parallel sway axis", {.imperfection_cases = imperfection(sway("[1,0,0]", "[2,0,0]"), "[]")}, {parallel}},
        {"small perpendicular vectors", {.imperfection_cases = imperfection(sway("[1e-5,0,0]", "[0,1e-5,0]"), "[]")},
         {parallel}},
        {"zero axis", {.imperfection_cases = imperfection(sway("[0,0,0]", "[0,1,0]"), "[]")}, {parallel}},
        {"perpendicular", {.imperfection_cases = imperfection(sway("[1,0,0]", "[0,1,0]"), "[]")}, {}},
        {"translations before sways",
         {.imperfection_cases = imperfection(sway("[0,1,0]", "[0,1,0]"),
                                             R"([{"memberset_ids":[3],"magnitude":1,"axis":[1,0,0]}])")},
         {"imperfection case 6 references missing member set 3", parallel}},
    });
}

// ---------------------------------------------------------------------------
// Result requests

std::string requests(std::string_view list) { return "\"result_requests\":" + std::string(list); }

TEST(ValidationRequests, FilterAndRequests) {
    // The findings name a request by its place in the list, counted from 0. Most cases have a
    // single request and use this prefix; where there is a second or third one, its prefix is
    // written out.
    const std::string l0 = "analysis.options.result_requests[0]";
    // One combination without factors that carries the limit state ULS. Selecting by ULS therefore
    // finds something, and selecting by FLS does not.
    const std::string combos = "[" + combination(1, "[]", R"(,"limit_state":"ULS")") + "]";
    // A null filter counts as not given, while an empty list counts as given. The section_forces
    // request has further faults, node 99, combination 9 and a repeated component, but its first
    // finding ends the examination. A component that the block does not have is not remembered as
    // seen: fx twice on displacements is twice unknown and never a repeat. The last row gives the
    // order of steps: components, end, nodes, combinations, limit state.
    run_cases({
        {"filter and requests, both empty",
         {.options = R"("result_filter":[],)" + requests("[]")},
         {"analysis.options: result_filter and result_requests cannot be combined; use one"}},
        {"filter null", {.options = R"("result_filter":null,)" + requests("[]")}, {}},
        {"filter alone is not checked", {.options = R"("result_filter":["reactions"])"}, {}},
        {"stations block, nothing else checked",
         {.options = requests(R"([{"block":"section_forces","nodes":{"type":"Nodes","ids":[99]},)"
                              R"("load_combination_ids":[9],"components":["fx","fx"]}])")},
         {l0 + ": `section_forces` has a varying number of stations per member and cannot be requested; use "
               "result_filter"}},
        {"component of the wrong kind is not counted as seen",
         {.options = requests(R"([{"block":"node_displacements","components":["fx","fx","dx"]}])")},
         {l0 + ": `node_displacements` has no component Fx", l0 + ": `node_displacements` has no component Fx"}},
        {"component listed three times",
         {.options = requests(R"([{"block":"reactions","components":["fx","fx","warp","fx"]}])")},
         {l0 + ": component Fx is listed twice", l0 + ": `reactions` has no component Warp",
          l0 + ": component Fx is listed twice"}},
        {"end on blocks without ends",
         {.options = requests(R"([{"block":"global_envelopes","end":"start"},{"block":"reactions","end":"end"},)"
                              R"({"block":"local_displacements","end":"start"}])")},
         {l0 + ": `end` applies to local_end_forces, global_end_forces and local_displacements, not "
               "`global_envelopes`",
          "analysis.options.result_requests[1]: `end` applies to local_end_forces, global_end_forces and "
          "local_displacements, not `reactions`"}},
        {"node block selections",
         {.options = requests(R"([{"block":"reactions"},)"
                              R"({"block":"reactions","nodes":{"type":"Nodes","ids":[]}},)"
                              R"({"block":"node_displacements","members":[{"type":"AllMembers"}],)"
                              R"("nodes":{"type":"Nodes","ids":[2,9,8]}}])")},
         {"analysis.options.result_requests[1]: `nodes.ids` is empty",
          "analysis.options.result_requests[2]: `members` applies to member blocks; select nodes with `nodes`",
          "analysis.options.result_requests[2]: node 9 does not exist",
          "analysis.options.result_requests[2]: node 8 does not exist"}},
        {"nodes of members",
         {.options = requests(R"([{"block":"node_displacements","nodes":{"type":"NodesOfMembers","members":[]}},)"
                              R"({"block":"reactions","nodes":{"type":"NodesOfMembers","members":[)"
                              R"({"type":"PlateSurfaces","ids":[1]},{"type":"Members","ids":[1,9]}]}}])")},
         {l0 + ": `nodes.members` is empty", "analysis.options.result_requests[1]: plate selectors cannot select "
                                             "member results",
          "analysis.options.result_requests[1]: member 9 does not exist"}},
        {"member block with nodes still checks its members",
         {.member_sets = R"([{"id":1,"member_ids":[1]}])",
          .options = requests(R"([{"block":"local_end_forces","nodes":{"type":"Nodes","ids":[1]},"members":[)"
                              R"({"type":"MemberSets","ids":[1,9]},{"type":"MemberClassification","value":"x"},)"
                              R"({"type":"AllPlates"},{"type":"PlateElements","ids":[]}]}])")},
         {l0 + ": `nodes` applies to node_displacements and reactions; select members with `members`",
          l0 + ": member set 9 does not exist", l0 + ": plate selectors cannot select member results",
          l0 + ": plate selectors cannot select member results"}},
        {"combinations and limit states",
         {.options = requests(R"([{"block":"global_end_forces","load_combination_ids":[1,9],"limit_state":"ULS"},)"
                              R"({"block":"global_end_forces","limit_state":"FLS"}])"),
          .load_combinations = combos},
         {l0 + ": load combination 9 does not exist",
          "analysis.options.result_requests[1]: no load combination has limit_state FLS; set `limit_state` on the "
          "combinations to select by it"}},
        {"any limit state without combinations",
         {.options = requests(R"([{"block":"reactions","limit_state":"SLS"}])")},
         {l0 + ": no load combination has limit_state SLS; set `limit_state` on the combinations to select by it"}},
        {"steps in order within a request",
         {.options = requests(R"([{"block":"reactions","limit_state":"ALS","load_combination_ids":[4],)"
                              R"("nodes":{"type":"Nodes","ids":[7]},"end":"start","components":["dz"]}])")},
         {l0 + ": `reactions` has no component Dz",
          l0 + ": `end` applies to local_end_forces, global_end_forces and local_displacements, not `reactions`",
          l0 + ": node 7 does not exist", l0 + ": load combination 4 does not exist",
          l0 + ": no load combination has limit_state ALS; set `limit_state` on the combinations to select by it"}},
    });
}

// ---------------------------------------------------------------------------
// Scissor hinges

// Two beams crossing at node 2: beam A (members 1, 2) along X, beam B
// (members 3, 4) along Z; every far end is held by support 1.
Doc crossing(std::string hinges, std::string sets, std::string load_cases = "[]") {
    // Starts from the default document and replaces the parts that make up the crossing; the
    // default rigid strategy stays, which one of the cases needs. The hinges and sets are the
    // caller's, so each case decides which beam is released and how.
    Doc d;
    // Brings its own leading comma, as node() expects. Node 2 is left without it: it is held only
    // through the members that meet there, so a release in the sets can set it free.
    const std::string held = ",\"nodal_support\":1";
    d.nodes = "[" + node(1, -1, 0, 0, held) + "," + node(2, 0, 0, 0) + "," + node(3, 1, 0, 0, held) + "," +
              node(4, 0, 0, -1, held) + "," + node(5, 0, 0, 1, held) + "]";
    // Members 1 and 3 end at node 2, members 2 and 4 start there. The point load cases depend on
    // this: position 1 on member 1 and position 0 on member 2 are both the crossing.
    d.members = "[" + member(1, 1, 2) + "," + member(2, 2, 3) + "," + member(3, 4, 2) + "," + member(4, 2, 5) + "]";
    d.nodal_supports = R"([{"id":1}])";
    d.scissor_hinges = std::move(hinges);
    d.member_sets = std::move(sets);
    d.load_cases = std::move(load_cases);
    return d;
}

// A release of 0 frees the direction completely, and a positive value would make it a spring.
// Leaving the key out holds the direction.
const std::string kFreeX = R"([{"id":1,"translational_release_x":0}])";
// Releases beam A alone; beam B still holds node 2, so loads there find a member to act on.
const std::string kBeamASet = R"([{"id":10,"member_ids":[1,2],"scissor_hinge":1}])";
// Both beams carry the same hinge, so nothing at node 2 is left to hold the freed direction.
const std::string kBothSets =
    R"([{"id":10,"member_ids":[1,2],"scissor_hinge":1},{"id":20,"member_ids":[3,4],"scissor_hinge":1}])";

TEST(ValidationScissorHinges, HingeRecords) {
    // The sets are empty in these rows, so a hinge record is examined even where no set uses it. A
    // release of -0.0 is taken as zero and passes beside the refused -1. A hinge that releases
    // nothing is still asked for its axes, and Local axes are refused because they differ from
    // member to member.
    run_cases({
        {"negative release",
         crossing(R"([{"id":1,"translational_release_x":-1,"rotational_release_y":-0.0}])", "[]"),
         {"scissor hinge 1: translational_release_x is -1; use 0.0 to free it, a positive stiffness for a spring, or "
          "leave it out to hold it"}},
        {"releases nothing, axes still examined",
         crossing(R"([{"id":2,"axes":"Local"}])", "[]"),
         {"scissor hinge 2 releases nothing; set a translational_release_ or rotational_release_ (0.0 frees it)",
          "scissor hinge 2: axes Local names no frame, since the members of a set need not share one; use Global or "
          "a User frame"}},
        {"user axes without a frame",
         crossing(R"([{"id":3,"rotational_release_z":0,"axes":{"User":{"x":[1,0,0],"y":[-2.5,0,0]}}}])", "[]"),
         {"scissor hinge 3: User axes x [1.0, 0.0, 0.0] and y [-2.5, 0.0, 0.0] name no frame; x must be a finite "
          "non-zero vector and y must not be parallel to it"}},
        {"not a number",
         {.scissor_hinges = R"([{"id":1,"rotational_release_z":0}])",
          .tweak = [](document::ZELK& d) {
              // A NaN cannot be written in JSON, so it is put in after reading. The document gives
              // another release, rotational_release_z, so the hinge does release something and the
              // bad value stands alone.
              d.model.scissor_hinges[0].rotational_release_x = std::numeric_limits<double>::quiet_NaN();
          }},
         {"scissor hinge 1: rotational_release_x is NaN; use 0.0 to free it, a positive stiffness for a spring, or "
          "leave it out to hold it"}},
    });
}

TEST(ValidationScissorHinges, SetsAndTheirNodes) {
    // In the first row set 10 lists member 1 twice without being paired with itself, and the three
    // sets give two findings, each for a set and the one before it. A set whose hinge does not
    // exist is not treated as hinged: its empty node list goes unmentioned. Of the nodes [2,9,1],
    // node 2 is the crossing and passes, 9 is not on the set, and 1 is a far end where no other
    // member arrives.
    run_cases({
        {"member in three hinged sets",
         crossing(kFreeX, R"([{"id":10,"member_ids":[1,2,1],"scissor_hinge":1},)"
                          R"({"id":11,"member_ids":[1],"scissor_hinge":1},{"id":12,"member_ids":[1],"scissor_hinge":1}])"),
         {"member 1 is in member sets 10 and 11, which both carry a scissor hinge; a member can take its release "
          "from one set only",
          "member 1 is in member sets 11 and 12, which both carry a scissor hinge; a member can take its release "
          "from one set only"}},
        {"missing hinge: no hinged set at all",
         crossing(kFreeX, R"([{"id":10,"member_ids":[1,2],"scissor_hinge":7,"scissor_hinge_nodes":[]}])"),
         {"member set 10 references missing scissor hinge 7"}},
        {"nodes without a hinge",
         crossing(kFreeX, R"([{"id":10,"member_ids":[1,2],"scissor_hinge_nodes":[]}])"),
         {"member set 10 lists scissor_hinge_nodes but carries no scissor_hinge"}},
        {"rigid members under LinearMpc",
         [] {
             // Member 3 belongs to beam B, outside the hinged set, and becomes rigid. That is
             // enough for the finding, which concerns the model and not the set, under the
             // LinearMpc strategy that the document has by default.
             Doc d = crossing(kFreeX, kBeamASet);
             d.members = "[" + member(1, 1, 2) + "," + member(2, 2, 3) + "," + member(3, 4, 2, "", "Rigid") + "," +
                         member(4, 2, 5) + "]";
             return d;
         }(),
         {"scissor hinges need the RigidMember rigid strategy in a model with rigid members: LinearMpc eliminates "
          "rigid links on a path that does not support them"}},
        {"set meeting nothing",
         [] {
             // Member 5 lies far off, from x = 5 to x = 6, and shares no node with the crossing.
             // Replacing the closing bracket by a comma lets further records be added to a
             // finished list; this needs a list that is not empty, as "[,...]" would not be valid
             // JSON.
             Doc d = crossing(kFreeX, R"([{"id":30,"member_ids":[5],"scissor_hinge":1}])");
             d.nodes.back() = ',';
             d.nodes += node(6, 5, 0, 0) + "," + node(7, 6, 0, 0) + "]";
             d.members.back() = ',';
             d.members += member(5, 6, 7) + "]";
             return d;
         }(),
         {"member set 30 carries scissor hinge 1 but meets no member outside the set, so it releases nothing; put the "
          "continuous beam's members in a set of their own"}},
        {"set meeting only plate elements has junctions",
         [] {
             // Freeing a rotation about Y keeps the set from moving: it is
             // held at two junctions along X.
             Doc d = crossing(R"([{"id":1,"rotational_release_y":0}])", R"([{"id":10,"member_ids":[1],"scissor_hinge":1}])");
             // With only member 1 left, no other member touches the set. The triangle on nodes 1,
             // 2 and 3 touches it at both ends, and these count as junctions, so the set is not
             // told that it meets nothing.
             d.members = "[" + member(1, 1, 2) + "]";
             d.nodes = "[" + node(1, -1, 0, 0, ",\"nodal_support\":1") + "," + node(2, 0, 0, 0) + "," +
                       node(3, 0, 1, 0) + "]";
             d.plate_elements = R"([{"id":1,"node_ids":[1,2,3],"material":1,"thickness":0.1}])";
             return d;
         }(),
         {}},
        {"empty node list",
         crossing(kFreeX, R"([{"id":10,"member_ids":[1,2],"scissor_hinge":1,"scissor_hinge_nodes":[]}])"),
         {"member set 10 lists no scissor_hinge_nodes; omit the list to hinge it wherever it meets another member"}},
        {"listed nodes",
         crossing(kFreeX, R"([{"id":10,"member_ids":[1,2],"scissor_hinge":1,"scissor_hinge_nodes":[2,9,1]}])"),
         {"member set 10 lists scissor_hinge_node 9, which is not a node of its members",
          "member set 10 lists scissor_hinge_node 1, where it meets no member outside the set, so nothing turns "
          "there"}},
    });
}

std::string point_load(unsigned member, double position, std::string_view direction, std::string_view axes,
                       double magnitude = 10) {
    // The id is always 7, as the expected texts say. Position and magnitude go through
    // json_f64_text, because std::to_string would round 0.999999999 to 1.000000 and the cases
    // could no longer tell the end from a point just inside it.
    return R"({"id":7,"member":)" + std::to_string(member) + R"(,"position":)" + json_f64_text(position) +
           R"(,"direction":)" + std::string(direction) + R"(,"magnitude":)" + json_f64_text(magnitude) +
           R"(,"axes":")" + std::string(axes) + "\"}";
}

std::string point_load_case(std::string_view loads, std::string_view moments = "") {
    // Moments have the same record form as loads, so both lists can be filled from point_load().
    // The case gets id 1 and with it the name LC1 that the findings quote.
    std::string lists = "\"member_point_loads\":[" + std::string(loads) + "]";
    if (!moments.empty()) lists += ",\"member_point_moments\":[" + std::string(moments) + "]";
    return "[" + load_case(1, lists) + "]";
}

TEST(ValidationScissorHinges, PointLoadsAtReleasedEnds) {
    // Shared by the row it is named after, for a release along global X. The texts for a start,
    // for another axis and for a moment differ in several words and are written out in their rows.
    const std::string at_end_of_1 =
        "member point load 7 in load case 'LC1' acts at the end of member 1, which scissor hinge 1 releases along "
        "global X: applied there it would act on node 2 and the members the set crosses, not member 1. Put it a "
        "little inside the span, or make it a nodal load if the crossing members should take it";
    // Releases Y and not X, because a load along the member's local y is what tells a turned
    // member from one that is not turned.
    const std::string free_y = R"([{"id":1,"translational_release_y":0}])";
    // A position within 1e-9 of an end counts as the end: 0.999999999 and 1e-9 are reported,
    // 0.99999999 and 2e-9 are not. The load must also have a size and a component along a released
    // axis: [1,1,0] has one along X and [0,1,0] has none. With two axes concerned the first in
    // order is named, even if the document gives the other one first. A spring release, such as 5,
    // counts as a release too.
    run_cases({
        {"at the end", crossing(kFreeX, kBeamASet, point_load_case(point_load(1, 0.999999999, "[1,0,0]", "global"))),
         {at_end_of_1}},
        {"inside the span", crossing(kFreeX, kBeamASet, point_load_case(point_load(1, 0.99999999, "[1,0,0]", "global"))),
         {}},
        {"at the start",
         crossing(kFreeX, kBeamASet, point_load_case(point_load(2, 1e-9, "[1,1,0]", "global"))),
         {"member point load 7 in load case 'LC1' acts at the start of member 2, which scissor hinge 1 releases "
          "along global X: applied there it would act on node 2 and the members the set crosses, not member 2. Put "
          "it a little inside the span, or make it a nodal load if the crossing members should take it"}},
        {"just inside the start", crossing(kFreeX, kBeamASet, point_load_case(point_load(2, 2e-9, "[1,0,0]", "global"))),
         {}},
        {"zero magnitude", crossing(kFreeX, kBeamASet, point_load_case(point_load(1, 1, "[1,0,0]", "global", 0))), {}},
        {"no component along the release",
         crossing(kFreeX, kBeamASet, point_load_case(point_load(1, 1, "[0,1,0]", "global"))), {}},
        {"first released axis in order, user frame",
         crossing(R"([{"id":1,"translational_release_z":0,"translational_release_y":0,)"
                  R"("axes":{"User":{"x":[1,0,0],"y":[0,1,0]}}}])",
                  kBeamASet, point_load_case(point_load(1, 1, "[0,1,1]", "global"))),
         {"member point load 7 in load case 'LC1' acts at the end of member 1, which scissor hinge 1 releases along "
          "its second axis: applied there it would act on node 2 and the members the set crosses, not member 1. Put "
          "it a little inside the span, or make it a nodal load if the crossing members should take it"}},
        {"a moment looks at the rotational releases",
         crossing(R"([{"id":1,"translational_release_x":0,"rotational_release_z":5}])", kBeamASet,
                  point_load_case(point_load(1, 0.5, "[1,0,0]", "global"),
                                  point_load(1, 1, "[1,0,1]", "global"))),
         {"member point moment 7 in load case 'LC1' acts at the end of member 1, which scissor hinge 1 releases "
          "about global Z: applied there it would act on node 2 and the members the set crosses, not member 1. Put "
          "it a little inside the span, or make it a nodal moment if the crossing members should take it"}},
        // Local y of a member along X, turned by 90 degrees, is global Z: the
        // hinge releases only global Y, so the load does not cross it.
        {"local axes turned by the rotation angle in degrees",
         [&] {
             Doc d = crossing(free_y, kBeamASet, point_load_case(point_load(1, 1, "[0,1,0]", "local")));
             // Only member 1 is turned, by 90. Read as degrees, this takes its local y out of
             // global Y altogether, so no finding is due. Read as radians, about 0.45 of the load
             // would still lie along Y, as the cosine of 90 rad is near -0.45, and the finding
             // would appear.
             d.members = "[" + member(1, 1, 2, "", "Normal", "1", "90") + "," + member(2, 2, 3) + "," + member(3, 4, 2) + "," + member(4, 2, 5) + "]";
             return d;
         }(),
         {}},
        {"local axes without a turn",
         crossing(free_y, kBeamASet, point_load_case(point_load(1, 1, "[0,1,0]", "local"))),
         {"member point load 7 in load case 'LC1' acts at the end of member 1, which scissor hinge 1 releases along "
          "global Y: applied there it would act on node 2 and the members the set crosses, not member 1. Put it a "
          "little inside the span, or make it a nodal load if the crossing members should take it"}},
        // End offsets pull the member's end back onto its start: no local
        // axes, so the load is passed over rather than failing; the member
        // group reports the member itself.
        {"member without local axes",
         [&] {
             Doc d = crossing(free_y, kBeamASet, point_load_case(point_load(1, 1, "[0,1,0]", "local")));
             // Member 1 runs from x = -1 to x = 0, so an end offset of -1 in X brings its end back
             // to x = -1, where it starts. The load itself would qualify for a finding, as in the
             // row without a turn; what is missing is the direction of its axes.
             d.members = "[" + member(1, 1, 2, R"(,"end_offset":{"X":-1,"Y":0,"Z":0})") + "," + member(2, 2, 3) +
                         "," + member(3, 4, 2) + "," + member(4, 2, 5) + "]";
             return d;
         }(),
         {"member 1 has (near-)zero length: its end offsets bring the ends at nodes 1 and 2 together"}},
    });
}

TEST(ValidationScissorHinges, MechanismsAndLoadsOnNothing) {
    // Two load cases for node 2. LC1 has the same force along X twice and is expected to give one
    // finding, so loads with the same fault in the same case are not repeated. LC2 has a force
    // along Y and a moment about X, which tell translations from rotations. The lambda is called
    // on the spot so that `force` stays local to it.
    const std::string nodal = [] {
        const std::string force = R"({"id":1,"node":2,"magnitude":5,"direction":[1,0,0],"load_type":"force"})";
        return "[" + load_case(1, "\"nodal_loads\":[" + force + "," + force + "]") + "," +
               load_case(2, R"("nodal_loads":[{"id":1,"node":2,"magnitude":5,"direction":[0,1,0],"load_type":"force"}],)"
                            R"("nodal_moments":[{"id":2,"node":2,"magnitude":5,"direction":[1,0,0],"load_type":"moment"}])") +
               "]";
    }();
    // The freed direction is the diagonal of X and Y, so a test of the three global axes one by
    // one would not notice that the node can move.
    const std::string user_free_x = R"([{"id":1,"translational_release_x":0,"axes":{"User":{"x":[1,1,0],"y":[0,1,0]}}}])";
    // A load is lost only if each member at the node is free in its direction: with both beams
    // released along X, the force in LC1 is reported and the Y force in LC2 is not, and with one
    // beam released neither is.
    run_cases({
        {"crossing beams, both released along X: only the force along X acts on nothing",
         crossing(kFreeX, kBothSets, nodal),
         {"node 2: every member there is released freely along global X by a scissor hinge, so the nodal load in "
          "load case 'LC1' would act on nothing; apply it to a member, or hold that axis in one of the sets"}},
        {"a moment about a freed rotation",
         crossing(R"([{"id":1,"rotational_release_x":0}])", kBothSets, nodal),
         {"node 2: every member there is released freely about global X by a scissor hinge, so the nodal moment in "
          "load case 'LC2' would act on nothing; apply it to a member, or hold that axis in one of the sets"}},
        {"one beam released: the other carries the load", crossing(kFreeX, kBeamASet, nodal), {}},
        {"set joined once, free to spin",
         [] {
             // Nodes 1 and 3 lose their supports, so beam A is joined to the rest at node 2 alone.
             // Freed about Z there, it can spin like a propeller, and nothing at its far ends
             // stops it.
             Doc d = crossing(R"([{"id":1,"rotational_release_z":0}])", kBeamASet);
             d.nodes = "[" + node(1, -1, 0, 0) + "," + node(2, 0, 0, 0) + "," + node(3, 1, 0, 0) + "," +
                       node(4, 0, 0, -1, ",\"nodal_support\":1") + "," + node(5, 0, 0, 1, ",\"nodal_support\":1") +
                       "]";
             return d;
         }(),
         {"member set 10 can move as a rigid body: scissor hinge 1 frees rotational_release_z wherever the set is "
          "joined, and nothing else holds that motion. Hold one of those, make it a spring, or support a node of the "
          "set"}},
        {"held by a spring support at its end",
         [] {
             // The same beam, but its node 1 now has support 2, which is free except for a spring
             // along Y. Node 1 lies 1 m from the joint along X, so a turn about Z moves it along Y
             // against the spring. That one spring is enough to hold the set.
             Doc d = crossing(R"([{"id":1,"rotational_release_z":0}])", kBeamASet);
             d.nodes = "[" + node(1, -1, 0, 0, ",\"nodal_support\":2") + "," + node(2, 0, 0, 0) + "," +
                       node(3, 1, 0, 0) + "," + node(4, 0, 0, -1, ",\"nodal_support\":1") + "," +
                       node(5, 0, 0, 1, ",\"nodal_support\":1") + "]";
             d.nodal_supports = R"([{"id":1},{"id":2,"X":{"condition_type":"Free"},"Y":{"condition_type":"Spring",)"
                                R"("stiffness":1000},"Z":{"condition_type":"Free"},"RX":{"condition_type":"Free"},)"
                                R"("RY":{"condition_type":"Free"},"RZ":{"condition_type":"Free"}}])";
             return d;
         }(),
         {}},
        {"node floating along a user direction",
         crossing(user_free_x, kBothSets),
         {"node 2: the scissor hinges there free every member along a direction nothing else at the node holds, "
          "which is not one of X, Y and Z, so the node would float that way; hold it in one of the hinges, or "
          "support the node"}},
        {"a supported node does not float",
         [&] {
             // The far ends are held as before, and node 2 gets a support of its own as well. The
             // hinges still free both beams along the diagonal, but the support now holds the
             // node.
             Doc d = crossing(user_free_x, kBothSets);
             d.nodes = "[" + node(1, -1, 0, 0, ",\"nodal_support\":1") + "," + node(2, 0, 0, 0, ",\"nodal_support\":1") +
                       "," + node(3, 1, 0, 0, ",\"nodal_support\":1") + "," + node(4, 0, 0, -1, ",\"nodal_support\":1") +
                       "," + node(5, 0, 0, 1, ",\"nodal_support\":1") + "]";
             return d;
         }(),
         {}},
    });
}

// The rank is the number of independent directions among rows of six components, which is what
// decides whether a set of restraints leaves a motion free. Each expectation covers one way in
// which rows can fail to add a direction.
TEST(ValidationScissorHinges, DirectionSetRank) {
    using Rows = std::vector<std::array<double, 6>>;
    EXPECT_EQ(preparation::direction_set_rank(Rows{}), 0u);
    // The second row is twice the first and adds no direction, so the rank stays at 1.
    EXPECT_EQ(preparation::direction_set_rank(Rows{{1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}}), 1u);
    // The first two rows are at right angles and count as two. The zero row has no length to be
    // scaled by, so it has to be passed over and not divided, or it would spoil the result with
    // NaN.
    EXPECT_EQ(preparation::direction_set_rank(Rows{{1, 1, 0, 0, 0, 0}, {1, -1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}), 2u);
    // Rows are scaled to unit length first: a tiny row counts.
    EXPECT_EQ(preparation::direction_set_rank(Rows{{1e-12, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 3}}), 2u);
    // Nearly dependent rows: the remainder falls below the pivot threshold.
    EXPECT_EQ(preparation::direction_set_rank(Rows{{1, 0, 0, 0, 0, 0}, {1, 1e-12, 0, 0, 0, 0}}), 1u);
    // The six rows start out as zeros, because the vector value-initialises its arrays; the loop
    // then sets the diagonal. The seventh row is the sum of the others, so seven rows must still
    // give 6, which is also the most that six components allow.
    Rows identity(6);
    for (int i = 0; i < 6; ++i) identity[i][i] = 1.0;
    identity.push_back({1, 1, 1, 1, 1, 1});
    EXPECT_EQ(preparation::direction_set_rank(identity), 6u);
}

// ---------------------------------------------------------------------------
// Seismic settings

// A seismic block changed in memory; a valid one first.
Doc with_seismic(const std::function<void(document::SeismicAnalysisSettings&)>& change) {
    // Returns the default beam with the seismic block set when the document is read. `change` is
    // copied into the inner function, since the reference it came by may no longer be valid then.
    Doc d;
    d.tweak = [change](document::ZELK& z) {
        document::SeismicAnalysisSettings s;
        s.num_modes = 3;
        s.spectrum_x.value = document::ResponseSpectrum::EurocodeParametric{2.5, document::GroundType::C,
                                                                            document::SpectrumType::Type1, 1.5};
        // Runs after the sound values are in place, so a case states only what differs and can
        // overwrite the number of modes or the X spectrum. The settings go into the document
        // afterwards, with the change made.
        change(s);
        z.analysis.seismic = s;
    };
    return d;
}

TEST(ValidationSeismic, EverySettingTheSpectraAndCombinationsDefineIsAccepted) {
    // Each is computed as given and told in the input warnings, never refused.
    using document::ResponseSpectrum;
    using document::SeismicDirection;
    // Varies the three corner periods and keeps the other parameters fixed. The usual order is tb
    // <= tc <= td; nothing here enforces it, so a case can break it on purpose.
    const auto direct = [](double tb, double tc, double td) {
        return ResponseSpectrum{ResponseSpectrum::DirectParameters{2.0, 1.2, tb, tc, td, 1.5, 0.2}};
    };
    // An accepted setting is an empty list of findings, so a check added here that refuses one of
    // these values fails its row by name. The first row makes sure that the block is sound before
    // it is changed.
    run_cases({
        {"valid", with_seismic([](auto&) {}), {}},
        {"negative ag, q and beta",
         with_seismic([](auto& s) {
             s.spectrum_x.value = ResponseSpectrum::EurocodeParametric{-2.5, document::GroundType::C,
                                                                       document::SpectrumType::Type1, -1.5, -0.2};
         }),
         {}},
        {"corner periods out of order and a negative s",
         with_seismic([&](auto& s) {
             // Each spectrum breaks the order in another place: for Y, tb = 0.5 lies beyond tc =
             // 0.4, and for Z, tc = 0.4 lies beyond td = 0.3.
             s.spectrum_y = direct(0.5, 0.4, 2.0);
             // std::get throws if the spectrum holds another kind of parameters; the line above
             // has just stored the direct ones. The factor is changed afterwards because direct()
             // has no argument for it.
             std::get<ResponseSpectrum::DirectParameters>(s.spectrum_y->value).s = -1.0;
             s.spectrum_z = direct(0.1, 0.4, 0.3);
         }),
         {}},
        {"a negative ordinate, points out of order",
         with_seismic([](auto& s) {
             // The periods run 0, 1, 0.5, so the last point lies before the one ahead of it, and
             // the ordinate at 1 is negative. Neither may be refused.
             s.spectrum_x.value = ResponseSpectrum::CustomPoints{{{0.0, 1.0}, {1.0, -3.8}, {0.5, 2.0}}};
         }),
         {}},
        {"no points", with_seismic([](auto& s) { s.spectrum_x.value = ResponseSpectrum::CustomPoints{}; }), {}},
        {"damping of -0.05", with_seismic([](auto& s) { s.damping = -0.05; }), {}},
        {"damping of 5 (per cent meant)", with_seismic([](auto& s) { s.damping = 5.0; }), {}},
        {"a direction named three times, another twice",
         with_seismic([](auto& s) {
             // X occurs three times and Z twice. In a load combination a repeated load case is a
             // fault; a repeated direction here is not.
             s.directions = {SeismicDirection::X, SeismicDirection::Z, SeismicDirection::X, SeismicDirection::Z,
                             SeismicDirection::X};
         }),
         {}},
        {"no mode is read as one", with_seismic([](auto& s) { s.num_modes = 0; }), {}},
    });
}

}  // namespace
