// Frame records of the model: nodes, members and their end offsets, nodal
// supports, materials, workspace and shape paths. Every case compares whole
// texts: what a record writes after reading an input, and the exact message
// with its position for what the readers refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/model.hpp"
#include "document/model_frame.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json_test_support.hpp"

namespace zelk {
namespace {

using namespace document;
using namespace json_test;

// The readers the tables name; "Offset" and "Orthotropic" go through the
// optional wrappers that the member and the material use.
const std::map<std::string, std::function<std::string(std::string_view)>>& readers() {
    // A function-local static is built on the first call, when static initialisation of other
    // objects is long over, and stays alive until the program ends, so the reference handed out
    // remains valid. The keys are the exact strings used in the reader column of both case tables.
    // Single records and lists have separate keys, such as "Node" and "Nodes", because a null or a
    // map is refused with a different message for a list than for a struct.
    static const std::map<std::string, std::function<std::string(std::string_view)>> table{
        {"Node", round_trip<Node>},
        {"Nodes", round_trip<std::vector<Node>>},
        {"Member", round_trip<Member>},
        {"Members", round_trip<std::vector<Member>>},
        {"Offset", round_trip<std::optional<MemberEndOffset>>},
        {"MemberType", round_trip<MemberType>},
        {"Support", round_trip<NodalSupport>},
        {"Condition", round_trip<std::optional<SupportCondition>>},
        {"Dependency", round_trip<SupportCurveDependency>},
        {"Material", round_trip<Material>},
        {"Orthotropic", round_trip<std::optional<OrthotropicPlateMaterial>>},
        {"Workspace", round_trip<Workspace>},
        {"EntityGroup", round_trip<EntityGroup>},
        {"ShapePath", round_trip<ShapePath>},
        {"ShapeCommand", round_trip<ShapeCommand>},
    };
    return table;
}

// Runs one text through the named entry of readers(), which parses it as that type and returns the
// text written from the parsed value. The json::ParseError of a refused text is not caught here,
// so the caller decides what a refusal means.
std::string run_reader(const std::string& reader, std::string_view text) {
    // The map is const, so at() is used instead of operator[], which would have to insert. A name
    // that is not in the table throws std::out_of_range. The catch for json::ParseError does not
    // match that, so a mistyped reader name shows up as an unexpected exception and not as a
    // refused input.
    return readers().at(reader)(text);
}

// ---------------------------------------------------------------------------
// Round trips: input text -> exact written text.

struct RoundTripCase {
    // Must match a key of readers() exactly, including upper and lower case.
    const char* reader;
    // JSON text, normally given as a raw string literal so that quotes and backslashes reach the
    // reader as they stand. In the Member row, \"A\" is therefore a JSON escape and not a C++ one.
    // The text is used up to its terminating zero character.
    const char* input;
    // The complete output, compared character by character, so key order, spacing and number
    // format all count. A whole number in an f64 field gains ".0" (90 becomes 90.0), and 1e16 is
    // written 1e+16, while 1e-6 keeps its form.
    const char* written;
};

// GoogleTest uses this operator to print the parameter of a failing case, and without it would
// print the raw bytes of the struct. It stands in the same namespace as RoundTripCase because it
// is found through argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) { return os << c.reader << ' ' << c.input; }

// Carries no state of its own. It ties the parameter type to the suite name, and GoogleTest makes
// a new fixture object for each row of the table, so one row cannot affect the next.
class FrameRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Checks two things per row: that the input gives the expected text, and that this text is a fixed
// point of reading and writing. For example, the Offset input [10,20] is written as
// {"X":10.0,"Y":20.0,"Z":0.0}, and reading that object form must give the same object again,
// although it takes the object path and not the array path.
TEST_P(FrameRoundTrip, WritesTheNormalisedRecord) {
    const RoundTripCase& c = GetParam();
    std::string written;
    // Only the first reading is guarded. A refusal there is turned into a failure that carries the
    // parser's own text with its position, which says more than a report of an uncaught exception.
    try {
        written = run_reader(c.reader, c.input);
    } catch (const json::ParseError& e) {
        // FAIL returns from the test body, so the comparisons below do not run on the still empty
        // text and bury the real cause under further failures.
        FAIL() << "refused: " << e.full_text(c.input);
    }
    // EXPECT and not ASSERT, so the read-back check still runs when the expected text differs. The
    // two results together tell a wrong expectation in the table from a writer and reader that
    // disagree.
    EXPECT_EQ(written, c.written);
    // What is written reads back to the same text.
    EXPECT_EQ(run_reader(c.reader, written), written);
}

// Rows give keys out of order, leave optional keys out, add unknown keys and use the array form,
// where values stand in declared order. In the second Node row the unknown "x" is dropped, the
// rest is put in declared order, and 4294967295 is the largest id a u32 holds. Key names are case
// sensitive: in a Support row "x" and "rz" are ignored as unknown keys, so only the id is left.
// When a record gains or moves a field, the written column of each of its rows changes.
const RoundTripCase kRoundTrips[] = {
    // Nodes: nodal_support written null when absent; keys in declared order.
    {"Node", R"({"id":1,"X":0,"Y":2.5,"Z":-3})", R"({"id":1,"X":0.0,"Y":2.5,"Z":-3.0,"nodal_support":null})"},
    {"Node", R"({"Z":1e16,"nodal_support":4,"x":9,"id":4294967295,"X":0.1,"Y":1e-6})",
     R"({"id":4294967295,"X":0.1,"Y":1e-6,"Z":1e+16,"nodal_support":4})"},
    {"Node", R"({"id":1,"X":0,"Y":0,"Z":-0.0,"nodal_support":null})",
     R"({"id":1,"X":0.0,"Y":0.0,"Z":-0.0,"nodal_support":null})"},
    {"Node", R"([2,1,2,3,null])", R"({"id":2,"X":1.0,"Y":2.0,"Z":3.0,"nodal_support":null})"},
    {"Node", " [ 2 , 1 , 2 , 3 , 7 ] ", R"({"id":2,"X":1.0,"Y":2.0,"Z":3.0,"nodal_support":7})"},
    {"Nodes", R"([])", R"([])"},
    {"Nodes", R"([{"id":2,"X":0,"Y":0,"Z":0},[1,1,0,0,null]])",
     R"([{"id":2,"X":0.0,"Y":0.0,"Z":0.0,"nodal_support":null},{"id":1,"X":1.0,"Y":0.0,"Z":0.0,"nodal_support":null}])"},

    // Members: the optional ids and chi as null, classification, offsets,
    // pretension and unstretched_length left out when absent.
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":90,"weight":0,"member_type":"Normal"})",
     R"({"id":1,"start_node_id":1,"end_node_id":2,"section":null,"rotation_angle":90.0,"start_hinge":null,"end_hinge":null,"weight":0.0,"chi":null,"reference_member":null,"reference_node":null,"member_type":"Normal","mirror":false})"},
    {"Member",
     R"({"unstretched_length":4.5,"pretension":1000,"end_offset":[10,20],"start_offset":{"Z":150},"mirror":true,"member_type":{"Cable":null},"reference_node":10,"reference_member":9,"chi":0.8,"weight":1.25,"classification":"Beam \"A\"","end_hinge":6,"start_hinge":5,"rotation_angle":-45.5,"section":2,"end_node_id":4,"start_node_id":3,"id":7,"colour":{"r":[1,2]}})",
     R"({"id":7,"start_node_id":3,"end_node_id":4,"section":2,"rotation_angle":-45.5,"start_hinge":5,"end_hinge":6,"classification":"Beam \"A\"","weight":1.25,"chi":0.8,"reference_member":9,"reference_node":10,"member_type":"Cable","mirror":true,"start_offset":{"X":0.0,"Y":0.0,"Z":150.0},"end_offset":{"X":10.0,"Y":20.0,"Z":0.0},"pretension":1000.0,"unstretched_length":4.5})"},
    {"Member",
     R"({"id":1,"start_node_id":1,"end_node_id":2,"section":null,"rotation_angle":0,"start_hinge":null,"end_hinge":null,"classification":null,"weight":0,"chi":null,"reference_member":null,"reference_node":null,"member_type":"Truss","start_offset":null,"end_offset":null,"pretension":null,"unstretched_length":null})",
     R"({"id":1,"start_node_id":1,"end_node_id":2,"section":null,"rotation_angle":0.0,"start_hinge":null,"end_hinge":null,"weight":0.0,"chi":null,"reference_member":null,"reference_node":null,"member_type":"Truss","mirror":false})"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":"Rigid","start_offset":{},"end_offset":[]})",
     R"({"id":1,"start_node_id":1,"end_node_id":2,"section":null,"rotation_angle":0.0,"start_hinge":null,"end_hinge":null,"weight":0.0,"chi":null,"reference_member":null,"reference_node":null,"member_type":"Rigid","mirror":false,"start_offset":{"X":0.0,"Y":0.0,"Z":0.0},"end_offset":{"X":0.0,"Y":0.0,"Z":0.0}})"},
    // Array form: twelve required positions; classification (8) and 14-18 default.
    {"Member", R"([1,1,2,null,0,null,null,"c",1,null,null,null,"Tension"])",
     R"({"id":1,"start_node_id":1,"end_node_id":2,"section":null,"rotation_angle":0.0,"start_hinge":null,"end_hinge":null,"classification":"c","weight":1.0,"chi":null,"reference_member":null,"reference_node":null,"member_type":"Tension","mirror":false})"},
    {"Member", R"([1,1,2,3,0,4,5,null,1,0.7,8,9,"Compression",true,{"X":1},null,null,2])",
     R"({"id":1,"start_node_id":1,"end_node_id":2,"section":3,"rotation_angle":0.0,"start_hinge":4,"end_hinge":5,"weight":1.0,"chi":0.7,"reference_member":8,"reference_node":9,"member_type":"Compression","mirror":true,"start_offset":{"X":1.0,"Y":0.0,"Z":0.0},"unstretched_length":2.0})"},

    // End offsets on their own: null is none; components default to 0.0.
    {"Offset", "null", "null"},
    {"Offset", R"({})", R"({"X":0.0,"Y":0.0,"Z":0.0})"},
    {"Offset", R"({"Z":150})", R"({"X":0.0,"Y":0.0,"Z":150.0})"},
    {"Offset", R"({"Y":-2,"X":0.5})", R"({"X":0.5,"Y":-2.0,"Z":0.0})"},
    {"Offset", R"([10,20])", R"({"X":10.0,"Y":20.0,"Z":0.0})"},
    {"Offset", R"([1,2,3])", R"({"X":1.0,"Y":2.0,"Z":3.0})"},
    {"Offset", R"([])", R"({"X":0.0,"Y":0.0,"Z":0.0})"},

    // Member kinds: one spelling each, also as a one-key object with null.
    {"MemberType", R"("Normal")", R"("Normal")"},
    {"MemberType", R"("Truss")", R"("Truss")"},
    {"MemberType", R"({"Tension":null})", R"("Tension")"},
    {"MemberType", R"("Compression")", R"("Compression")"},
    {"MemberType", R"( { "Rigid" : null } )", R"("Rigid")"},
    {"MemberType", R"("Cable")", R"("Cable")"},

    // Supports: classification and conditions only when present; a condition
    // always with stiffness and stiffness_curve, null when absent.
    {"Support", R"({"id":3})", R"({"id":3})"},
    {"Support", R"({"id":3,"classification":null,"X":null,"x":{"condition_type":"Fixed"},"rz":7})", R"({"id":3})"},
    {"Support",
     R"({"warping_condition":["Free",null],"RZ":{"condition_type":"NegativeOnly","stiffness":5},"RY":{"condition_type":"Negative-only"},"RX":{"condition_type":{"Positive-only":null}},"Z":{"condition_type":"PositiveOnly","stiffness":1e20},"Y":{"condition_type":"Spring","stiffness":1000,"note":[1,{"a":2}]},"X":{"condition_type":"Fixed"},"classification":"pin","id":1})",
     R"({"id":1,"classification":"pin","X":{"condition_type":"Fixed","stiffness":null,"stiffness_curve":null},"Y":{"condition_type":"Spring","stiffness":1000.0,"stiffness_curve":null},"Z":{"condition_type":"PositiveOnly","stiffness":1e+20,"stiffness_curve":null},"RX":{"condition_type":"PositiveOnly","stiffness":null,"stiffness_curve":null},"RY":{"condition_type":"NegativeOnly","stiffness":null,"stiffness_curve":null},"RZ":{"condition_type":"NegativeOnly","stiffness":5.0,"stiffness_curve":null},"warping_condition":{"condition_type":"Free","stiffness":null,"stiffness_curve":null}})"},
    {"Support", R"([4,null,["Fixed",null]])", R"({"id":4,"X":{"condition_type":"Fixed","stiffness":null,"stiffness_curve":null}})"},
    {"Support", R"([4,"a",null,null,null,null,null,null,["Spring",2.5,null]])",
     R"({"id":4,"classification":"a","warping_condition":{"condition_type":"Spring","stiffness":2.5,"stiffness_curve":null}})"},
    {"Support", R"([9])", R"({"id":9})"},
    {"Condition", "null", "null"},
    {"Condition", R"(["StiffnessCurve",null,{"depends_on":"Mx","points":[[1,2]],"signed":true}])",
     R"({"condition_type":"Spring","stiffness":null,"stiffness_curve":{"depends_on":"Mx","points":[[1.0,2.0]],"signed":true}})"},
    {"Condition", R"({"condition_type":"Free","stiffness":null,"stiffness_curve":null})",
     R"({"condition_type":"Free","stiffness":null,"stiffness_curve":null})"},

    // Curve dependency: exactly the six names.
    {"Dependency", R"("Fx")", R"("Fx")"},
    {"Dependency", R"("Fz")", R"("Fz")"},
    {"Dependency", R"({"Mx":null})", R"("Mx")"},
    {"Dependency", R"("Mz")", R"("Mz")"},

    // Materials: orthotropic_plate only when present, g_xz/g_yz likewise.
    {"Material",
     R"({"id":1,"name":"S235","e_mod":210000,"g_mod":81000,"density":7850,"yield_stress":235,"orthotropic_plate":null,"grade":{"x":[1]}})",
     R"({"id":1,"name":"S235","e_mod":210000.0,"g_mod":81000.0,"density":7850.0,"yield_stress":235.0})"},
    {"Material",
     R"({"orthotropic_plate":{"nu_xy":0.3,"g_xy":500,"e_y":300,"e_x":11000},"yield_stress":24,"density":4.5e-7,"g_mod":690,"e_mod":11000,"name":"CLT","id":2})",
     R"({"id":2,"name":"CLT","e_mod":11000.0,"g_mod":690.0,"density":4.5e-7,"yield_stress":24.0,"orthotropic_plate":{"e_x":11000.0,"e_y":300.0,"g_xy":500.0,"nu_xy":0.3}})"},
    {"Material", R"([3,"C30",33000,13750,2500,30])",
     R"({"id":3,"name":"C30","e_mod":33000.0,"g_mod":13750.0,"density":2500.0,"yield_stress":30.0})"},
    {"Material", R"([3,"",1,1,1,1,[1,2,3,null,5,0.25]])",
     R"({"id":3,"name":"","e_mod":1.0,"g_mod":1.0,"density":1.0,"yield_stress":1.0,"orthotropic_plate":{"e_x":1.0,"e_y":2.0,"g_xy":3.0,"g_yz":5.0,"nu_xy":0.25}})"},
    {"Orthotropic", "null", "null"},
    {"Orthotropic", R"({"e_x":1,"e_y":2,"g_xy":3,"g_xz":4,"g_yz":null,"nu_xy":0.2})",
     R"({"e_x":1.0,"e_y":2.0,"g_xy":3.0,"g_xz":4.0,"nu_xy":0.2})"},
    {"Orthotropic", R"([1,2,3,4,5,6])", R"({"e_x":1.0,"e_y":2.0,"g_xy":3.0,"g_xz":4.0,"g_yz":5.0,"nu_xy":6.0})"},

    // Workspace: all three lists always written; every field of every record.
    {"Workspace", R"({})", R"({"work_axes":[],"work_planes":[],"entity_groups":[]})"},
    {"Workspace", R"([])", R"({"work_axes":[],"work_planes":[],"entity_groups":[]})"},
    {"Workspace", R"([[],[]])", R"({"work_axes":[],"work_planes":[],"entity_groups":[]})"},
    {"Workspace",
     R"({"entity_groups":[{"id":4,"plate_surface_ids":[2,1]}],"work_planes":[{"id":2,"name":"Top","origin_x":0,"origin_y":0,"origin_z":3,"normal_x":0,"normal_y":0,"normal_z":1,"colour":"red"}],"work_axes":[{"id":1,"origin_x":0,"origin_y":0,"origin_z":0,"direction_x":1,"direction_y":0,"direction_z":0}]})",
     R"({"work_axes":[{"id":1,"name":"","origin_x":0.0,"origin_y":0.0,"origin_z":0.0,"direction_x":1.0,"direction_y":0.0,"direction_z":0.0}],"work_planes":[{"id":2,"name":"Top","origin_x":0.0,"origin_y":0.0,"origin_z":3.0,"normal_x":0.0,"normal_y":0.0,"normal_z":1.0}],"entity_groups":[{"id":4,"name":"","node_ids":[],"member_ids":[],"member_set_ids":[],"support_ids":[],"plate_surface_ids":[2,1],"plate_element_ids":[],"work_plane_ids":[],"work_axis_ids":[]}]})"},
    {"Workspace", R"([[[1,"a",1,2,3,4,5,6]],[[2,"b",0,0,0,0,0,1]]])",
     R"({"work_axes":[{"id":1,"name":"a","origin_x":1.0,"origin_y":2.0,"origin_z":3.0,"direction_x":4.0,"direction_y":5.0,"direction_z":6.0}],"work_planes":[{"id":2,"name":"b","origin_x":0.0,"origin_y":0.0,"origin_z":0.0,"normal_x":0.0,"normal_y":0.0,"normal_z":1.0}],"entity_groups":[]})"},
    {"EntityGroup", R"([5])",
     R"({"id":5,"name":"","node_ids":[],"member_ids":[],"member_set_ids":[],"support_ids":[],"plate_surface_ids":[],"plate_element_ids":[],"work_plane_ids":[],"work_axis_ids":[]})"},
    {"EntityGroup",
     R"({"work_axis_ids":[8],"work_plane_ids":[7],"plate_element_ids":[6],"plate_surface_ids":[5],"support_ids":[4],"member_set_ids":[3],"member_ids":[2],"node_ids":[1,4294967295],"name":"g \"1\"\nx","id":0})",
     R"({"id":0,"name":"g \"1\"\nx","node_ids":[1,4294967295],"member_ids":[2],"member_set_ids":[3],"support_ids":[4],"plate_surface_ids":[5],"plate_element_ids":[6],"work_plane_ids":[7],"work_axis_ids":[8]})"},

    // Shape paths: every command written with all eight keys.
    {"ShapePath",
     R"({"id":1,"name":"I","shape_commands":[{"command":"moveTo","y":0.1,"z":-0.2},{"command":"closePath","extra":[1]},["arcTo",null,null,0.5,0,0,0,3.141592653589793],{"command":{"lineTo":null},"y":1,"z":null}]})",
     R"({"id":1,"name":"I","shape_commands":[{"command":"moveTo","y":0.1,"z":-0.2,"r":null,"center_y":null,"center_z":null,"theta0":null,"theta1":null},{"command":"closePath","y":null,"z":null,"r":null,"center_y":null,"center_z":null,"theta0":null,"theta1":null},{"command":"arcTo","y":null,"z":null,"r":0.5,"center_y":0.0,"center_z":0.0,"theta0":0.0,"theta1":3.141592653589793},{"command":"lineTo","y":1.0,"z":null,"r":null,"center_y":null,"center_z":null,"theta0":null,"theta1":null}]})"},
    {"ShapePath", R"([2,"a\"b\nc",[]])", R"({"id":2,"name":"a\"b\nc","shape_commands":[]})"},
    {"ShapeCommand", R"({"command":"closePath"})",
     R"({"command":"closePath","y":null,"z":null,"r":null,"center_y":null,"center_z":null,"theta0":null,"theta1":null})"},
    {"ShapeCommand", R"(["lineTo",1,2,3,4,5,6,7])",
     R"({"command":"lineTo","y":1.0,"z":2.0,"r":3.0,"center_y":4.0,"center_z":5.0,"theta0":6.0,"theta1":7.0})"},
};

// ValuesIn copies the rows, while the texts they point to are string literals that live as long as
// the program. Each row becomes a test of its own, named
// Records/FrameRoundTrip.WritesTheNormalisedRecord/N, with N counted from 0. Inserting a row in
// the middle renumbers those after it, so a test filter by number then picks a different case.
INSTANTIATE_TEST_SUITE_P(Records, FrameRoundTrip, ::testing::ValuesIn(kRoundTrips));

// ---------------------------------------------------------------------------
// Refusals: input text -> exact message with its position.

struct ErrorCase {
    // Selects an entry of readers(), as in RoundTripCase, so refusals are tested on the same
    // functions that do the round trips.
    const char* reader;
    // Spaces and the order of keys matter here even where they do not change the meaning, because
    // the expected column counts the characters in front of the error.
    const char* input;
    // The complete message with its position. The column is mostly the number of characters read
    // on the line when the error arose. In {"id":1.0,...} the number ends at character 9, so the
    // message says column 9. A missing field is noticed at the closing brace, and a duplicate one
    // right after its second key, before the value. A map given for a list is refused before
    // anything is read, hence column 0 for {}.
    const char* error;
};

// ErrorCase is a type of its own, so it needs its own printer. The expected message is left out
// because a failing comparison prints it anyway.
std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << c.reader << ' ' << c.input; }

// A fixture fixes one parameter type, so the refusals need a suite apart from FrameRoundTrip. It
// has no set-up or shared state either.
class FrameRefusal : public ::testing::TestWithParam<ErrorCase> {};

// Compares message and position as one string, so a change in wording, in the order of the listed
// names or in the point where the reader gives up fails the row.
TEST_P(FrameRefusal, ReportsMessageAndPosition) {
    const ErrorCase& c = GetParam();
    // The reader is passed uncalled, so that error_of can run it on the input and get hold of the
    // error. Calling it here would throw out of the test body before anything could be compared.
    EXPECT_EQ(error_of(readers().at(c.reader), c.input), c.error);
}

// For arrays the reported length is the zero-based position of the first required element that was
// not there, which can exceed the number given. Orthotropic [1,2,3] reports length 5: positions 3
// and 4 are g_xz and g_yz, which may be left out, and nu_xy at position 5 is required. A Member
// array of seven elements reports 8 in the same way, since classification at position 7 has a
// default. Unknown keys are errors for MemberEndOffset and OrthotropicPlateMaterial, although
// Node, Member and Material skip them.
const ErrorCase kRefusals[] = {
    {"Node", R"({"id":1,"x":0,"Y":0,"Z":0})", "missing field `X` at line 1 column 26"},
    {"Node", R"({"id":1,"X":0,"Y":0})", "missing field `Z` at line 1 column 20"},
    {"Node", R"({"X":0,"Y":0,"Z":0})", "missing field `id` at line 1 column 19"},
    {"Node", R"([1,0,0,0])", "invalid length 4, expected struct Node with 5 elements at line 1 column 9"},
    {"Node", R"([1,0,0,0,null,5])", "trailing characters at line 1 column 15"},
    {"Node", R"([1,0,0,0,null,])", "trailing comma at line 1 column 15"},
    {"Node", R"({"id":1.0,"X":0,"Y":0,"Z":0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
    {"Node", R"({"id":3e0,"X":0,"Y":0,"Z":0})", "invalid type: floating point `3.0`, expected u32 at line 1 column 9"},
    {"Node", R"({"id":-1,"X":0,"Y":0,"Z":0})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
    {"Node", R"({"id":4294967296,"X":0,"Y":0,"Z":0})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
    {"Node", R"({"id":1,"X":0,"Y":0,"Z":0,"nodal_support":-2})", "invalid value: integer `-2`, expected u32 at line 1 column 44"},
    {"Node", R"({"id":1,"X":"0","Y":0,"Z":0})", "invalid type: string \"0\", expected f64 at line 1 column 15"},
    {"Node", R"({"id":1,"X":0,"X":0,"Y":0,"Z":0})", "duplicate field `X` at line 1 column 17"},
    {"Node", R"(null)", "invalid type: null, expected struct Node at line 1 column 4"},
    {"Nodes", R"(null)", "invalid type: null, expected a sequence at line 1 column 4"},
    {"Nodes", R"({})", "invalid type: map, expected a sequence at line 1 column 0"},
    {"Members", R"([5])", "invalid type: integer `5`, expected struct Member at line 1 column 2"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":"Normal","weight":1})", "duplicate field `weight` at line 1 column 103"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"member_type":"Normal"})", "missing field `weight` at line 1 column 84"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"weight":0})", "missing field `rotation_angle` at line 1 column 53"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":"truss"})", "unknown variant `truss`, expected one of `Normal`, `Truss`, `Tension`, `Compression`, `Rigid`, `Cable` at line 1 column 93"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":"TRUSS"})", "unknown variant `TRUSS`, expected one of `Normal`, `Truss`, `Tension`, `Compression`, `Rigid`, `Cable` at line 1 column 93"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 87"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":null})", "invalid type: null, expected variant identifier at line 1 column 90"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 90"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":["Truss"]})", "invalid type: sequence, expected variant identifier at line 1 column 86"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":{"Truss":1}})", "invalid type: integer `1`, expected unit at line 1 column 96"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":"Truss","member_type":"Truss"})", "duplicate field `member_type` at line 1 column 107"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":"Normal","mirror":null})", "invalid type: null, expected a boolean at line 1 column 108"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":"Normal","classification":7})", "invalid type: integer `7`, expected a string at line 1 column 113"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":"Normal","start_offset":5})", "invalid type: integer `5`, expected struct MemberEndOffset at line 1 column 111"},
    {"Member", R"({"id":1,"start_node_id":1,"end_node_id":2,"rotation_angle":0,"weight":0,"member_type":"Normal","end_offset":{"z":150}})", "unknown field `z`, expected one of `X`, `Y`, `Z` at line 1 column 112"},
    {"Member", R"([1,1,2,null,0,null,null])", "invalid length 8, expected struct Member with 18 elements at line 1 column 24"},
    {"Member", R"([1,1,2,null,0,null,null,null,1,null,null,null])", "invalid length 12, expected struct Member with 18 elements at line 1 column 46"},
    {"Member", R"([1,1,2,null,0,null])", "invalid length 6, expected struct Member with 18 elements at line 1 column 19"},
    {"Member", R"([1,1,2,null,0,null,null,null,1,null,null,null,"Normal",false,null,null,null,null,0])", "trailing characters at line 1 column 82"},
    {"Offset", R"({"z":150})", "unknown field `z`, expected one of `X`, `Y`, `Z` at line 1 column 4"},
    {"Offset", R"({"X":1,"X":2})", "duplicate field `X` at line 1 column 10"},
    {"Offset", R"({"X":null})", "invalid type: null, expected f64 at line 1 column 9"},
    {"Offset", R"([1,2,3,4])", "trailing characters at line 1 column 8"},
    {"Offset", R"("a")", "invalid type: string \"a\", expected struct MemberEndOffset at line 1 column 3"},
    {"Offset", R"(true)", "invalid type: boolean `true`, expected struct MemberEndOffset at line 1 column 4"},
    {"Support", R"({"classification":"a"})", "missing field `id` at line 1 column 22"},
    {"Support", R"([])", "invalid length 0, expected struct NodalSupport with 9 elements at line 1 column 2"},
    {"Support", R"([1,null,null,null,null,null,null,null,null,null])", "trailing characters at line 1 column 44"},
    {"Support", R"({"id":1,"Y":null,"Y":{"condition_type":"Free"}})", "duplicate field `Y` at line 1 column 20"},
    {"Support", R"({"id":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
    {"Support", R"({"id":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
    {"Support", R"({"id":1,"X":"Fixed"})", "invalid type: string \"Fixed\", expected struct SupportCondition at line 1 column 19"},
    {"Support", R"({"id":1,"X":{"stiffness":1}})", "missing field `condition_type` at line 1 column 27"},
    {"Support", R"({"id":1,"X":{"condition_type":"fixed"}})", "unknown variant `fixed`, expected one of `Fixed`, `Free`, `Spring`, `StiffnessCurve`, `Positive-only`, `PositiveOnly`, `Negative-only`, `NegativeOnly` at line 1 column 37"},
    {"Support", R"({"id":1,"X":{"condition_type":"Positive-Only"}})", "unknown variant `Positive-Only`, expected one of `Fixed`, `Free`, `Spring`, `StiffnessCurve`, `Positive-only`, `PositiveOnly`, `Negative-only`, `NegativeOnly` at line 1 column 45"},
    {"Support", R"({"id":1,"X":{"condition_type":null}})", "expected value at line 1 column 31"},
    {"Support", R"({"id":1,"X":{"condition_type":2}})", "expected value at line 1 column 31"},
    {"Support", R"({"id":1,"X":{"condition_type":{"Fixed":"x"}}})", "invalid type: string \"x\", expected unit at line 1 column 42"},
    {"Support", R"({"id":1,"X":{"condition_type":"Spring","stiffness":"5"}})", "invalid type: string \"5\", expected f64 at line 1 column 54"},
    {"Support", R"({"id":1,"X":{"condition_type":"Spring","stiffness":1,"stiffness":2}})", "duplicate field `stiffness` at line 1 column 64"},
    {"Support", R"({"id":1,"X":["Fixed"]})", "invalid length 1, expected struct SupportCondition with 3 elements at line 1 column 21"},
    {"Support", R"({"id":1,"X":[]})", "invalid length 0, expected struct SupportCondition with 3 elements at line 1 column 14"},
    {"Support", R"({"id":1,"X":["Fixed",null,null,null]})", "trailing characters at line 1 column 32"},
    {"Dependency", R"("fx")", "unknown variant `fx`, expected one of `Fx`, `Fy`, `Fz`, `Mx`, `My`, `Mz` at line 1 column 4"},
    {"Dependency", R"("N")", "unknown variant `N`, expected one of `Fx`, `Fy`, `Fz`, `Mx`, `My`, `Mz` at line 1 column 3"},
    {"Dependency", R"(null)", "expected value at line 1 column 1"},
    {"Material", R"({"id":1,"name":"S","e_mod":1,"g_mod":1,"yield_stress":1})", "missing field `density` at line 1 column 56"},
    {"Material", R"({"id":1,"g_mod":1,"density":1,"yield_stress":1})", "missing field `name` at line 1 column 47"},
    {"Material", R"({"id":1,"name":null,"e_mod":1,"g_mod":1,"density":1,"yield_stress":1})", "invalid type: null, expected a string at line 1 column 19"},
    {"Material", R"({"id":1,"name":"S","e_mod":null,"g_mod":1,"density":1,"yield_stress":1})", "invalid type: null, expected f64 at line 1 column 31"},
    {"Material", R"({"id":1,"id":1})", "duplicate field `id` at line 1 column 12"},
    {"Material", R"([1,"S",1,1,1])", "invalid length 5, expected struct Material with 7 elements at line 1 column 13"},
    {"Material", R"([1,"S",1,1,1,1,null,null])", "trailing characters at line 1 column 21"},
    {"Material", R"("S235")", "invalid type: string \"S235\", expected struct Material at line 1 column 6"},
    {"Orthotropic", R"({"e_x":1,"e_y":1,"g_xy":1,"nu_xy":0.3,"colour":"red"})", "unknown field `colour`, expected one of `e_x`, `e_y`, `g_xy`, `g_xz`, `g_yz`, `nu_xy` at line 1 column 46"},
    {"Orthotropic", R"({"e_x":1,"e_y":1,"g_xy":1})", "missing field `nu_xy` at line 1 column 26"},
    {"Orthotropic", R"({"nu_xy":1,"g_xy":1})", "missing field `e_x` at line 1 column 20"},
    {"Orthotropic", R"({"e_x":1,"e_x":1})", "duplicate field `e_x` at line 1 column 14"},
    {"Orthotropic", R"([1])", "invalid length 1, expected struct OrthotropicPlateMaterial with 6 elements at line 1 column 3"},
    {"Orthotropic", R"([1,2,3])", "invalid length 5, expected struct OrthotropicPlateMaterial with 6 elements at line 1 column 7"},
    {"Orthotropic", R"([1,2,3,4,5])", "invalid length 5, expected struct OrthotropicPlateMaterial with 6 elements at line 1 column 11"},
    {"Orthotropic", R"([1,2,3,4,5,6,7])", "trailing characters at line 1 column 14"},
    {"Workspace", R"(null)", "invalid type: null, expected struct Workspace at line 1 column 4"},
    {"Workspace", R"([[],[],[],[]])", "trailing characters at line 1 column 11"},
    {"Workspace", R"({"work_axes":null})", "invalid type: null, expected a sequence at line 1 column 17"},
    {"Workspace", R"({"entity_groups":[],"entity_groups":[]})", "duplicate field `entity_groups` at line 1 column 35"},
    {"Workspace", R"({"work_axes":[{"id":1,"origin_x":0,"origin_y":0,"origin_z":0,"direction_x":1,"direction_y":0}]})", "missing field `direction_z` at line 1 column 93"},
    {"Workspace", R"({"work_axes":[{"id":1,"origin_x":0,"origin_z":0,"direction_y":0,"direction_z":0}]})", "missing field `origin_y` at line 1 column 80"},
    {"Workspace", R"({"work_axes":[[1,"a",0,0,0,1,0]]})", "invalid length 7, expected struct WorkAxis with 8 elements at line 1 column 31"},
    {"Workspace", R"({"work_axes":[[1]]})", "invalid length 2, expected struct WorkAxis with 8 elements at line 1 column 17"},
    {"Workspace", R"({"work_axes":[5]})", "invalid type: integer `5`, expected struct WorkAxis at line 1 column 15"},
    {"Workspace", R"({"work_planes":[[1,"p",0,0,0,0,0]]})", "invalid length 7, expected struct WorkPlane with 8 elements at line 1 column 33"},
    {"Workspace", R"({"work_planes":[{"id":1,"origin_x":null}]})", "invalid type: null, expected f64 at line 1 column 39"},
    {"Workspace", R"({"work_planes":["p"]})", "invalid type: string \"p\", expected struct WorkPlane at line 1 column 19"},
    {"Workspace", R"({"entity_groups":[[]]})", "invalid length 0, expected struct EntityGroup with 10 elements at line 1 column 20"},
    {"Workspace", R"({"entity_groups":[{"id":1,"work_axis_ids":[],"work_axis_ids":[]}]})", "duplicate field `work_axis_ids` at line 1 column 60"},
    {"Workspace", R"({"entity_groups":[{"id":1,"node_ids":[3,-1]}]})", "invalid value: integer `-1`, expected u32 at line 1 column 42"},
    {"Workspace", R"({"entity_groups":[{"id":1,"name":null}]})", "invalid type: null, expected a string at line 1 column 37"},
    {"Workspace", R"({"entity_groups":[{"id":1,"member_ids":null}]})", "invalid type: null, expected a sequence at line 1 column 43"},
    {"Workspace", R"({"entity_groups":[{"name":"g"}]})", "missing field `id` at line 1 column 30"},
    {"ShapePath", R"({"id":1,"name":"p"})", "missing field `shape_commands` at line 1 column 19"},
    {"ShapePath", R"([1,"p"])", "invalid length 2, expected struct ShapePath with 3 elements at line 1 column 7"},
    {"ShapePath", R"([1,"p",[],0])", "trailing characters at line 1 column 11"},
    {"ShapePath", R"({"id":1.5,"name":"p","shape_commands":[]})", "invalid type: floating point `1.5`, expected u32 at line 1 column 9"},
    {"ShapePath", R"({"id":1,"name":"p","shape_commands":null})", "invalid type: null, expected a sequence at line 1 column 40"},
    {"ShapePath", R"({"id":1,"name":"p","shape_commands":[{"y":1}]})", "missing field `command` at line 1 column 44"},
    {"ShapePath", R"({"id":1,"name":"p","shape_commands":[{"command":"moveto"}]})", "unknown variant `moveto`, expected one of `moveTo`, `lineTo`, `arcTo`, `closePath` at line 1 column 56"},
    {"ShapePath", R"({"id":1,"name":"p","shape_commands":[{"command":"ClosePath"}]})", "unknown variant `ClosePath`, expected one of `moveTo`, `lineTo`, `arcTo`, `closePath` at line 1 column 59"},
    {"ShapePath", R"({"id":1,"name":"p","shape_commands":[{"command":null}]})", "expected value at line 1 column 49"},
    {"ShapePath", R"({"id":1,"name":"p","shape_commands":[{"command":0}]})", "expected value at line 1 column 49"},
    {"ShapePath", R"({"id":1,"name":"p","shape_commands":[["lineTo",1,2,null,null,null,null]]})", "invalid length 7, expected struct ShapeCommand with 8 elements at line 1 column 71"},
    {"ShapePath", R"({"id":1,"name":"p","shape_commands":[["lineTo",1,2,null,null,null,null,null,null]]})", "trailing characters at line 1 column 77"},
    {"ShapePath", R"({"id":1,"name":"p","shape_commands":[{"command":"lineTo","y":"1"}]})", "invalid type: string \"1\", expected f64 at line 1 column 64"},
    {"ShapePath", R"({"id":1,"name":"p","shape_commands":[{"command":"lineTo","z":1,"z":2}]})", "duplicate field `z` at line 1 column 66"},
};

// The prefix Records can be used again because the suite name is part of the full test name, as in
// Records/FrameRefusal.ReportsMessageAndPosition/0. A TEST_P suite without an instantiation runs
// none of its rows, so this line has to stay with the table.
INSTANTIATE_TEST_SUITE_P(Records, FrameRefusal, ::testing::ValuesIn(kRefusals));

// ---------------------------------------------------------------------------
// Values in memory: aliases land on the right codes.

TEST(FrameValues, AliasesReadAsTheirVariant) {
    // A plain local struct is enough because the rows are looped over inside one test and are not
    // registered as parameters.
    struct Case {
        // A JSON value and not a bare name: the raw literal keeps the inner quotes, so the reader
        // is given seven characters for "Fixed".
        const char* text;
        SupportConditionType type;
    };
    // Nine spellings lead to five values. "StiffnessCurve" has no value of its own and reads as
    // Spring. The last row checks that an alias is also known in the one-key object form, where
    // the name is a key and its value must be null.
    const Case cases[] = {
        {R"("Fixed")", SupportConditionType::Fixed},
        {R"("Free")", SupportConditionType::Free},
        {R"("Spring")", SupportConditionType::Spring},
        {R"("StiffnessCurve")", SupportConditionType::Spring},
        {R"("PositiveOnly")", SupportConditionType::PositiveOnly},
        {R"("Positive-only")", SupportConditionType::PositiveOnly},
        {R"("NegativeOnly")", SupportConditionType::NegativeOnly},
        {R"("Negative-only")", SupportConditionType::NegativeOnly},
        {R"({"StiffnessCurve":null})", SupportConditionType::Spring},
    };
    for (const Case& c : cases) {
        // The rows share one EXPECT line, so a failure would not tell which spelling went wrong.
        // The trace adds the text of the current row and is removed at the end of each pass.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::read_text<SupportConditionType>(c.text), c.type);
    }
    // Other stages compare the codes themselves.
    EXPECT_EQ(static_cast<int>(SupportConditionType::Spring), 2);
    // Together with Spring at 2, this leaves no room for a separate stiffness curve value between
    // them. Adding or moving an enumerator ahead of these shifts the numbers while the JSON names
    // still round trip correctly, so only checks like these would notice.
    EXPECT_EQ(static_cast<int>(SupportConditionType::PositiveOnly), 3);
    EXPECT_EQ(static_cast<int>(SupportConditionType::NegativeOnly), 4);
    // Codes count from 0 in the order Normal, Truss, Tension, Compression, Rigid, Cable, which is
    // also the order the refusal messages list. Tension is third and so 2, and Cable is last and
    // so 5.
    EXPECT_EQ(static_cast<int>(MemberType::Tension), 2);
    EXPECT_EQ(static_cast<int>(MemberType::Cable), 5);
    // Fx, Fy and Fz take 0 to 2, which puts Mx at 3.
    EXPECT_EQ(static_cast<int>(SupportCurveDependency::Mx), 3);
}

// Looks at the parsed fields directly, because round trips cannot see everything. A reader and a
// writer that both mixed up the same two fields would cancel out in text, but not here. A key left
// out and a key given as null also look the same once written.
TEST(FrameValues, MemberReadsEveryField) {
    // The three literals are joined into one text by the compiler, so the comma at each seam has
    // to be inside a literal. Six of the eighteen fields are left out on purpose: end_hinge,
    // classification, reference_member, mirror, end_offset and unstretched_length. The ids given
    // all differ, so a value that lands in the wrong field is noticed.
    const Member m = json::read_text<Member>(
        R"({"id":7,"start_node_id":3,"end_node_id":4,"section":2,"rotation_angle":90,"start_hinge":5,)"
        R"("weight":1.5,"chi":0.8,"reference_node":10,"member_type":"Cable","start_offset":{"Z":150},)"
        R"("pretension":12})");
    EXPECT_EQ(m.id, 7u);
    EXPECT_EQ(m.start_node_id, 3u);
    EXPECT_EQ(m.end_node_id, 4u);
    // Comparing with a filled optional checks presence and value in one step. An empty optional
    // compares unequal, so nothing is dereferenced when the field was not read.
    EXPECT_EQ(m.section, std::optional<std::uint32_t>(2));
    EXPECT_EQ(m.rotation_angle, 90.0);  // degrees, kept as given
    EXPECT_EQ(m.start_hinge, std::optional<std::uint32_t>(5));
    // A reference that was left out must be empty and not 0, because 0 is itself readable as a u32
    // id, as the EntityGroup row with "id":0 shows.
    EXPECT_FALSE(m.end_hinge.has_value());
    EXPECT_FALSE(m.classification.has_value());
    EXPECT_EQ(m.weight, 1.5);
    EXPECT_EQ(m.chi, std::optional<double>(0.8));
    EXPECT_FALSE(m.reference_member.has_value());
    EXPECT_EQ(m.reference_node, std::optional<std::uint32_t>(10));
    EXPECT_EQ(m.member_type, MemberType::Cable);
    // mirror is a plain bool and not an optional: left out it is false, and a null is refused with
    // "expected a boolean". It is also always written, unlike the offsets.
    EXPECT_FALSE(m.mirror);
    // ASSERT ends the test here if the offset was not read. The next lines dereference the
    // optional, which is undefined behaviour when it is empty.
    ASSERT_TRUE(m.start_offset.has_value());
    // The input gives only Z, so X and Y show the default of 0.0 for components left out of an
    // offset that is present.
    EXPECT_EQ(m.start_offset->X, 0.0);
    EXPECT_EQ(m.start_offset->Y, 0.0);
    EXPECT_EQ(m.start_offset->Z, 150.0);
    // No offset and a zero offset are different states. An absent one is left out of the written
    // text, whereas "start_offset":{} is kept and written with three zeros.
    EXPECT_FALSE(m.end_offset.has_value());
    // The input is the integer 12. A field of type f64 takes it as 12.0, while a u32 field does
    // not take a number such as 1.0.
    EXPECT_EQ(m.pretension, std::optional<double>(12.0));
    EXPECT_FALSE(m.unstretched_length.has_value());
}

TEST(FrameValues, MemberTypeDisplayText) {
    // The second element is a string_view so that the comparison is by content. The texts are the
    // same spellings the JSON reader accepts, without the quotes.
    const std::pair<MemberType, std::string_view> cases[] = {
        {MemberType::Normal, "Normal"}, {MemberType::Truss, "Truss"}, {MemberType::Tension, "Tension"},
        {MemberType::Compression, "Compression"}, {MemberType::Rigid, "Rigid"}, {MemberType::Cable, "Cable"},
    };
    for (const auto& [type, text] : cases) EXPECT_EQ(member_type_name(type), text);
}

// A condition given as "StiffnessCurve" is a spring carrying its curve, and
// is written back as "Spring" with the curve in place of a stiffness.
TEST(FrameValues, StiffnessCurveConditionIsASpringWithItsCurve) {
    // The curve stands before condition_type, so the reader has to keep it before it knows what
    // kind of condition it belongs to. Neither stiffness nor the curve's "signed" is given, which
    // lets the defaults of both show in the result.
    const char* text =
        R"({"id":1,"Z":{"stiffness_curve":{"depends_on":"Fz","points":[[0,1],[1,2]]},"condition_type":"StiffnessCurve"}})";
    const NodalSupport s = json::read_text<NodalSupport>(text);
    // Stops before the dereferences below if the condition was not read at all.
    ASSERT_TRUE(s.Z.has_value());
    EXPECT_EQ(s.Z->condition_type, SupportConditionType::Spring);
    // The spring has no constant stiffness, and none is made up from the points. Code that takes
    // Spring to mean a filled stiffness has to handle this case and look at stiffness_curve.
    EXPECT_FALSE(s.Z->stiffness.has_value());
    EXPECT_TRUE(s.Z->stiffness_curve.has_value());
    // Once written, the name "StiffnessCurve" is gone, and the non-null stiffness_curve is all
    // that sets this record apart from a plain spring. The missing "signed" comes out as false,
    // the integer points become 0.0, 1.0 and 2.0, and the directions without a condition have no
    // key.
    EXPECT_EQ(json::write_text(s),
              R"({"id":1,"Z":{"condition_type":"Spring","stiffness":null,)"
              R"("stiffness_curve":{"depends_on":"Fz","points":[[0.0,1.0],[1.0,2.0]],"signed":false}}})");
}

// ---------------------------------------------------------------------------
// Writing values that no reading produces: numbers that are not finite.

TEST(FrameWriting, NonFiniteNumbersAreWrittenNull) {
    // JSON has no spelling for infinity or NaN, so the values are set in memory. The loss is one
    // way: the result is not read back here, because a null offset component is refused, as the
    // Offset row with "X":null shows.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Only the fields that matter are set. The rest of the expected text shows what a
    // default-constructed Member holds: rotation_angle 0.0, type Normal, mirror false and empty
    // optionals.
    Member m;
    m.id = 1;
    m.start_node_id = 1;
    m.end_node_id = 2;
    // A plain double, not an optional, so its key is always written and only the value turns into
    // null.
    m.weight = nan;
    // The values are in the order X, Y, Z. Both signs of infinity become null, so the sign is
    // lost, while the finite Y between them is still written as 0.0.
    m.start_offset = MemberEndOffset{inf, 0.0, -inf};
    m.pretension = inf;  // present: the key stays, its value is null
    // The last keys show the difference between the two kinds of nothing: pretension holds a value
    // that cannot be written and keeps its key, whereas unstretched_length is empty and has no
    // key. If this pretension were read again, its null would count as absent.
    EXPECT_EQ(json::write_text(m),
              R"({"id":1,"start_node_id":1,"end_node_id":2,"section":null,"rotation_angle":0.0,"start_hinge":null,)"
              R"("end_hinge":null,"weight":null,"chi":null,"reference_member":null,"reference_node":null,)"
              R"("member_type":"Normal","mirror":false,"start_offset":{"X":null,"Y":0.0,"Z":null},"pretension":null})");

    ShapeCommand c;
    c.command = ShapeCommandKind::arcTo;
    // A shape command writes its eight keys in any case, so a NaN radius looks just like the unset
    // y and z. The finite theta1 checks that one bad number does not affect its neighbours.
    c.r = nan;
    c.theta1 = 1.5;
    EXPECT_EQ(json::write_text(c),
              R"({"command":"arcTo","y":null,"z":null,"r":null,"center_y":null,"center_z":null,"theta0":null,"theta1":1.5})");

    NodalSupport s;
    s.id = 2;
    // The infinity is stored in the stiffness optional, which is therefore not empty, yet the text
    // is the same as for no stiffness. RY itself is present and is written with its three keys,
    // while the other directions are left out.
    s.RY = SupportCondition{SupportConditionType::Spring, inf, std::nullopt};
    EXPECT_EQ(json::write_text(s), R"({"id":2,"RY":{"condition_type":"Spring","stiffness":null,"stiffness_curve":null}})");
}

// ---------------------------------------------------------------------------
// The whole model with every frame record.

TEST(FrameModel, ReadsAndWritesBackEveryFrameRecord) {
    // Pretty-printed, keys out of order, an unknown key, optional lists left out.
    const std::string input = R"({
  "workspace": {"entity_groups": [{"id": 1, "node_ids": [1, 2]}]},
  "shape_paths": [{"id": 1, "name": "box", "shape_commands": [{"command": "moveTo", "y": 0, "z": 0}, {"command": "closePath"}]}],
  "nodal_supports": [{"id": 1, "X": {"condition_type": "Fixed"}, "RZ": {"condition_type": "Spring", "stiffness": 100}}],
  "sections": [],
  "materials": [{"id": 1, "name": "S355", "e_mod": 210000, "g_mod": 81000, "density": 7.85e-6, "yield_stress": 355}],
  "member_sets": [],
  "members": [{"id": 1, "start_node_id": 1, "end_node_id": 2, "section": 1, "rotation_angle": 0,
               "weight": 0, "member_type": "Normal", "end_offset": {"X": 0, "Y": 0, "Z": 150}}],
  "nodes": [{"id": 1, "X": 0, "Y": 0, "Z": 0, "nodal_support": 1}, {"id": 2, "X": 6000, "Y": 0, "Z": 0}],
  "comment": "dropped"
})";
    // The member refers to section 1 although "sections" is empty, and the model is still read.
    // Reading does not look up the ids that records refer to, so code using a Model cannot rely on
    // a reference having a target.
    const Model model = json::read_text<Model>(input);
    // The counts are checked first so that a list that was lost is reported by name and the test
    // ends there, before the comparison of the long texts makes the cause hard to find.
    ASSERT_EQ(model.nodes.size(), 2u);
    ASSERT_EQ(model.members.size(), 1u);
    ASSERT_EQ(model.workspace.entity_groups.size(), 1u);

    // The input begins with the workspace and ends with the nodes, whereas the output follows the
    // declared order, with nodes first and workspace last. Five lists that the input leaves out,
    // such as nodal_masses and plate_elements, appear as []. The unknown "comment" key is gone.
    const std::string expected =
        R"({"nodes":[{"id":1,"X":0.0,"Y":0.0,"Z":0.0,"nodal_support":1},{"id":2,"X":6000.0,"Y":0.0,"Z":0.0,"nodal_support":null}],)"
        R"("members":[{"id":1,"start_node_id":1,"end_node_id":2,"section":1,"rotation_angle":0.0,"start_hinge":null,"end_hinge":null,)"
        R"("weight":0.0,"chi":null,"reference_member":null,"reference_node":null,"member_type":"Normal","mirror":false,)"
        R"("end_offset":{"X":0.0,"Y":0.0,"Z":150.0}}],)"
        R"("member_sets":[],)"
        R"("materials":[{"id":1,"name":"S355","e_mod":210000.0,"g_mod":81000.0,"density":7.85e-6,"yield_stress":355.0}],)"
        R"("sections":[],)"
        R"("nodal_supports":[{"id":1,"X":{"condition_type":"Fixed","stiffness":null,"stiffness_curve":null},)"
        R"("RZ":{"condition_type":"Spring","stiffness":100.0,"stiffness_curve":null}}],)"
        R"("nodal_masses":[],"member_hinges":[],"scissor_hinges":[],)"
        R"("shape_paths":[{"id":1,"name":"box","shape_commands":[)"
        R"({"command":"moveTo","y":0.0,"z":0.0,"r":null,"center_y":null,"center_z":null,"theta0":null,"theta1":null},)"
        R"({"command":"closePath","y":null,"z":null,"r":null,"center_y":null,"center_z":null,"theta0":null,"theta1":null}]}],)"
        R"("plate_surfaces":[],"plate_elements":[],)"
        R"("workspace":{"work_axes":[],"work_planes":[],"entity_groups":[{"id":1,"name":"","node_ids":[1,2],"member_ids":[],)"
        R"("member_set_ids":[],"support_ids":[],"plate_surface_ids":[],"plate_element_ids":[],"work_plane_ids":[],"work_axis_ids":[]}]}})";
    const std::string written = json::write_text(model);
    EXPECT_EQ(written, expected);
    // Compares with the expected text again and not with the first output. If only this line
    // fails, the compact text was written correctly but is not read back the same way as the
    // pretty-printed input.
    EXPECT_EQ(json::write_text(json::read_text<Model>(written)), expected);
}

// The input gives six lists and leaves out the seven other keys. The workspace must come out as an
// object with three empty lists and not as null, because the reader refuses a null workspace and
// the written model could then not be opened again.
TEST(FrameModel, MinimalModelGetsEmptyListsAndTheDefaultWorkspace) {
    const std::string written = json::write_text(json::read_text<Model>(
        R"({"nodes":[],"members":[],"member_sets":[],"materials":[],"sections":[],"nodal_supports":[]})"));
    EXPECT_EQ(written,
              R"({"nodes":[],"members":[],"member_sets":[],"materials":[],"sections":[],"nodal_supports":[],)"
              R"("nodal_masses":[],"member_hinges":[],"scissor_hinges":[],"shape_paths":[],"plate_surfaces":[],)"
              R"("plate_elements":[],"workspace":{"work_axes":[],"work_planes":[],"entity_groups":[]}})");
}

// An error deep in a multi-line model keeps its line and column.
TEST(FrameModel, ErrorsInsideTheModelCarryTheirPosition) {
    const TextCase cases[] = {
        {"{\"nodes\":[],\n \"members\":[\n  {\"id\":1,\"start_node_id\":1,\"end_node_id\":2,\"rotation_angle\":0,\"weight\":0,"
         "\"member_type\":\"truss\"}],\n \"member_sets\":[],\"materials\":[],\"sections\":[],\"nodal_supports\":[]}",
         "unknown variant `truss`, expected one of `Normal`, `Truss`, `Tension`, `Compression`, `Rigid`, `Cable` at line 3 "
         "column 95"},
        {"{\"nodes\":[],\"members\":[],\"member_sets\":[],\"materials\":[],\"sections\":[],\n"
         "\"nodal_supports\":[],\n\"workspace\":null}",
         "invalid type: null, expected struct Workspace at line 3 column 16"},
        {"{\"nodes\":[],\"members\":[],\"member_sets\":[],\"materials\":[],\"sections\":[],\n"
         "\"nodal_supports\":[],\n\"shape_paths\":[{\"id\":1,\"name\":\"p\",\"shape_commands\":[[\"lineTo\",1]]}]}",
         "invalid length 2, expected struct ShapeCommand with 8 elements at line 3 column 64"},
    };
    // Reads each text as a whole Model, so the positions count from the start of the document and
    // not from the nested record in which the error arose.
    expect_errors<Model>(cases);
}

}  // namespace
}  // namespace zelk
