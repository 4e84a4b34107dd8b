// Sections, member sets, hinges, curves and nodal masses: what is read, what is
// written back, and the exact refusals with their positions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/curves.hpp"
#include "document/model_sections.hpp"
#include "json/record.hpp"
#include "json_test_support.hpp"

namespace {

using namespace zelk;
using namespace zelk::document;
using namespace zelk::json_test;

// ---------------------------------------------------------------------------
// Sections

TEST(SectionJson, RoundTrips) {
    // Each row holds a label, the typed round trip to run, the input and the exact text expected
    // back, so key order and number format are pinned too. Keys come back in declaration order
    // whatever order they arrive in. Whole numbers gain ".0" in floating fields, and 1.943e-5 is
    // written as 0.00001943 while 1.42e-6 keeps its exponent. Null optionals and unknown keys such
    // as "Iy" vanish, but an empty ec3 object survives because present and absent differ. In the
    // array form position decides the field: in [1,"S",1,null,0.2,1,2,3,4] the null is h and 0.2
    // is b.
    const NamedCase cases[] = {
        {"required keys only", &round_trip<Section>,
         R"({"id":1,"name":"S","material":1,"i_y":1.943e-5,"i_z":1.42e-6,"j":6.98e-8,"area":0.00285})",
         R"({"id":1,"name":"S","material":1,"i_y":0.00001943,"i_z":1.42e-6,"j":6.98e-8,"area":0.00285})"},
        {"null optionals and unknown keys are dropped", &round_trip<Section>,
         R"({"Iy":5,"id":2,"h":null,"name":"IPE","ec3":null,"material":3,"i_y":1,"i_z":2,"j":3,"area":1,"wpl_z":null})",
         R"({"id":2,"name":"IPE","material":3,"i_y":1.0,"i_z":2.0,"j":3.0,"area":1.0})"},
        {"every key, given in reverse order", &round_trip<Section>,
         R"({"ec3":{"z_j":0.0},"wpl_z":24,"wpl_y":23,"wel_z":22,"wel_y":21,"centroid_z":20,"centroid_y":19,)"
         R"("principal_axis_angle":-18.5,"i_yz":17,"a_sz":16,"a_sy":15,"wagner_coeff":14,"z_s":13,"y_s":12,)"
         R"("i_w":11,"shape_path":10,"area":9,"j":8,"i_z":7,"i_y":6,"b":5,"h":4,"material":3,"name":"x\ty","id":1})",
         R"({"id":1,"name":"x\ty","material":3,"h":4.0,"b":5.0,"i_y":6.0,"i_z":7.0,"j":8.0,"area":9.0,)"
         R"("shape_path":10,"i_w":11.0,"y_s":12.0,"z_s":13.0,"wagner_coeff":14.0,"a_sy":15.0,"a_sz":16.0,)"
         R"("i_yz":17.0,"principal_axis_angle":-18.5,"centroid_y":19.0,"centroid_z":20.0,"wel_y":21.0,)"
         R"("wel_z":22.0,"wpl_y":23.0,"wpl_z":24.0,"ec3":{"z_j":0.0}})"},
        {"empty ec3 is kept", &round_trip<Section>,
         R"({"id":1,"name":"S","material":1,"i_y":1,"i_z":1,"j":1,"area":1,"ec3":{}})",
         R"({"id":1,"name":"S","material":1,"i_y":1.0,"i_z":1.0,"j":1.0,"area":1.0,"ec3":{}})"},
        {"full ec3 in declaration order", &round_trip<Section>,
         R"({"id":1,"name":"S","material":1,"i_y":1,"i_z":1,"j":1,"area":1,"ec3":{"z_j":-0.02,"wel_z_eff":3e-5,)"
         R"("wel_y_eff":1e-4,"a_eff":0.002,"buckling_curve_lt":{"D":null},"buckling_curve_z":"C",)"
         R"("buckling_curve_y":"A0","section_class":4}})",
         R"({"id":1,"name":"S","material":1,"i_y":1.0,"i_z":1.0,"j":1.0,"area":1.0,"ec3":{"section_class":4,)"
         R"("buckling_curve_y":"A0","buckling_curve_z":"C","buckling_curve_lt":"D","a_eff":0.002,)"
         R"("wel_y_eff":0.0001,"wel_z_eff":0.00003,"z_j":-0.02}})"},
        {"array form leaving off h and the tail", &round_trip<Section>, R"([1,"S",1,null,0.2,1,2,3,4])",
         R"({"id":1,"name":"S","material":1,"b":0.2,"i_y":1.0,"i_z":2.0,"j":3.0,"area":4.0})"},
        {"array form up to shape_path", &round_trip<Section>, R"([1,"S",1,null,null,1,2,3,4,7])",
         R"({"id":1,"name":"S","material":1,"i_y":1.0,"i_z":2.0,"j":3.0,"area":4.0,"shape_path":7})"},
        {"ec3 array form, partly left off", &round_trip<Ec3SectionParams>, R"([2,null,"B"])",
         R"({"section_class":2,"buckling_curve_z":"B"})"},
        {"ec3 empty array", &round_trip<Ec3SectionParams>, "[]", "{}"},
    };
    run_cases(cases);
}

// Looks at the fields themselves, since a round trip alone would not notice a reader and writer
// that mix up two fields in the same way. The input sits on the edges of the integer types:
// 4294967295 is the largest u32 and 255 the largest u8.
TEST(SectionJson, ReadsValues) {
    const Section s = json::read_text<Section>(
        R"({"id":4294967295,"name":"HEA 200","material":0,"i_y":3692e-8,"i_z":1336e-8,"j":20.98e-8,)"
        R"("area":53.8e-4,"i_w":null,"y_s":0,"ec3":{"section_class":255,"buckling_curve_lt":"A"}})");
    // The largest u32 must arrive unchanged; a reader passing through a signed 32-bit integer
    // would lose it.
    EXPECT_EQ(s.id, 4294967295u);
    EXPECT_EQ(s.name, "HEA 200");
    // Zero is accepted as a material number and is not treated as missing.
    EXPECT_EQ(s.material, 0u);
    // Exact equality is intended: the reader has to round the decimal text to the same double the
    // compiler picks for the literal, so a result one bit off fails here.
    EXPECT_EQ(s.i_y, 3692e-8);
    EXPECT_EQ(s.area, 53.8e-4);
    // h was never mentioned and i_w was given as null; both have to end as an empty optional.
    EXPECT_FALSE(s.h.has_value());
    EXPECT_FALSE(s.i_w.has_value());
    // A given 0 is a value and not an absence, unlike the null of i_w. The ASSERT leaves the test
    // on failure, so the dereference below never touches an empty optional.
    ASSERT_TRUE(s.y_s.has_value());
    EXPECT_EQ(*s.y_s, 0.0);
    // Fatal for the same reason: the checks below go through the pointer-like access of ec3.
    ASSERT_TRUE(s.ec3.has_value());
    // Comparing against a filled optional checks presence and value in one step, with no
    // dereference that would need its own guard.
    EXPECT_EQ(s.ec3->section_class, std::optional<std::uint8_t>(255));
    EXPECT_FALSE(s.ec3->buckling_curve_y.has_value());
    EXPECT_EQ(s.ec3->buckling_curve_lt, std::optional<BucklingCurve>(BucklingCurve::A));
}

// Pins the message and the position together, so a change in the order of checks shows up as well
// as a change of wording. A section skips keys it does not know, while the ec3 record inside it
// refuses them and lists the accepted names.
TEST(SectionJson, Refusals) {
    // Columns count from 1 and depend on the fault. A missing field is reported at the closing
    // brace, a bad key at its closing quote, a scalar of the wrong type at its last character, and
    // a surplus array value at its first. In {"id":1,"id":2} the second key closes at column 12.
    // When several required fields are missing, the first in declaration order is named. The
    // length in an array error is the index of the first required value not found, not the number
    // given: [1,"S",1] skips the optional h and b and fails at i_y, index 5.
    const NamedCase cases[] = {
        {"missing material reported before area", &read_error<Section>, R"({"id":1,"name":"S","i_y":1})",
         "missing field `material` at line 1 column 27"},
        {"missing id first", &read_error<Section>, "{}", "missing field `id` at line 1 column 2"},
        {"duplicate key", &read_error<Section>, R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
        {"array form stops before i_y", &read_error<Section>, R"([1,"S",1])",
         "invalid length 5, expected struct Section with 25 elements at line 1 column 9"},
        {"array form stops before area", &read_error<Section>, R"([1,"S",1,null,null,1,2,3])",
         "invalid length 8, expected struct Section with 25 elements at line 1 column 25"},
        {"array form with 26 values", &read_error<Section>,
         R"([1,"S",1,null,null,1,2,3,4,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,0])",
         "trailing characters at line 1 column 108"},
        {"not an object", &read_error<Section>, "5", "invalid type: integer `5`, expected struct Section at line 1 column 1"},
        {"negative id", &read_error<Section>, R"({"id":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 8"},
        {"fractional shape_path", &read_error<Section>, R"({"shape_path":2.0})",
         "invalid type: floating point `2.0`, expected u32 at line 1 column 17"},
        {"number as text", &read_error<Section>, R"({"area":"1"})",
         "invalid type: string \"1\", expected f64 at line 1 column 11"},
        {"required number null", &read_error<Section>, R"({"j":null})",
         "invalid type: null, expected f64 at line 1 column 9"},
        {"name not a string", &read_error<Section>, R"({"name":7})",
         "invalid type: integer `7`, expected a string at line 1 column 9"},
        {"ec3 undefined key", &read_error<Section>, R"({"ec3":{"class":1}})",
         "unknown field `class`, expected one of `section_class`, `buckling_curve_y`, `buckling_curve_z`, "
         "`buckling_curve_lt`, `a_eff`, `wel_y_eff`, `wel_z_eff`, `z_j` at line 1 column 15"},
        {"ec3 curve in lower case", &read_error<Section>, R"({"ec3":{"buckling_curve_y":"a"}})",
         "unknown variant `a`, expected one of `A0`, `A`, `B`, `C`, `D` at line 1 column 30"},
        {"ec3 curve a0", &read_error<Ec3SectionParams>, R"({"buckling_curve_z":"a0"})",
         "unknown variant `a0`, expected one of `A0`, `A`, `B`, `C`, `D` at line 1 column 24"},
        {"ec3 curve as number", &read_error<Ec3SectionParams>, R"({"buckling_curve_y":1})",
         "expected value at line 1 column 21"},
        {"ec3 not a record", &read_error<Section>, R"({"ec3":"x"})",
         "invalid type: string \"x\", expected struct Ec3SectionParams at line 1 column 10"},
        {"ec3 duplicate key", &read_error<Ec3SectionParams>, R"({"z_j":1,"z_j":2})",
         "duplicate field `z_j` at line 1 column 14"},
        {"section class too large", &read_error<Ec3SectionParams>, R"({"section_class":256})",
         "invalid value: integer `256`, expected u8 at line 1 column 20"},
        {"section class negative", &read_error<Ec3SectionParams>, R"({"section_class":-1})",
         "invalid value: integer `-1`, expected u8 at line 1 column 19"},
        {"ec3 array of nine", &read_error<Ec3SectionParams>, "[1,null,null,null,null,null,null,null,2]",
         "trailing characters at line 1 column 39"},
    };
    run_cases(cases);
}

// ---------------------------------------------------------------------------
// Member sets

TEST(MemberSetJson, RoundTrips) {
    // An absent buckling_restraints is written as an empty list, whereas an absent
    // scissor_hinge_nodes is left out and an empty one is kept, so only the latter tells "none
    // given" from "given but empty". Restraints may be objects or arrays and may be mixed in one
    // list: [6,true] sets node 6 and restrains_local_y, and the flags left off become false and
    // are written out. In the last row the null at index 4 skips buckling_length_y, so 6 lands in
    // buckling_length_z and 7 in ltb_length.
    const NamedCase cases[] = {
        {"ids only", &round_trip<MemberSet>, R"({"id":1,"member_ids":[3,4]})",
         R"({"id":1,"member_ids":[3,4],"buckling_restraints":[]})"},
        {"nulls and unknown keys left out", &round_trip<MemberSet>,
         R"({"id":1,"classification":null,"member_ids":[],"scissor_hinge_nodes":null,"ltb_length":null,"x":{"a":[1]}})",
         R"({"id":1,"member_ids":[],"buckling_restraints":[]})"},
        {"every key, given in reverse order", &round_trip<MemberSet>,
         R"({"scissor_hinge_nodes":[5,6],"scissor_hinge":2,"effective_length_factor_z":0.7,)"
         R"("effective_length_factor_y":1,"buckling_length_t":2.5,"ltb_length":3,"buckling_length_z":4,)"
         R"("buckling_length_y":5,"buckling_restraints":[{"node_id":5},[6,true],)"
         R"({"restrains_torsion":true,"node_id":7,"extra":[1,{"b":2}]}],"member_ids":[8,1],)"
         R"("classification":"beam \"A\"","id":9})",
         R"({"id":9,"classification":"beam \"A\"","member_ids":[8,1],"buckling_restraints":[)"
         R"({"node_id":5,"restrains_local_y":false,"restrains_local_z":false,"restrains_torsion":false},)"
         R"({"node_id":6,"restrains_local_y":true,"restrains_local_z":false,"restrains_torsion":false},)"
         R"({"node_id":7,"restrains_local_y":false,"restrains_local_z":false,"restrains_torsion":true}],)"
         R"("buckling_length_y":5.0,"buckling_length_z":4.0,"ltb_length":3.0,"buckling_length_t":2.5,)"
         R"("effective_length_factor_y":1.0,"effective_length_factor_z":0.7,"scissor_hinge":2,)"
         R"("scissor_hinge_nodes":[5,6]})"},
        {"empty hinge node list is kept", &round_trip<MemberSet>, R"({"id":1,"member_ids":[],"scissor_hinge_nodes":[]})",
         R"({"id":1,"member_ids":[],"buckling_restraints":[],"scissor_hinge_nodes":[]})"},
        {"array form with the required values", &round_trip<MemberSet>, R"([1,null,[2]])",
         R"({"id":1,"member_ids":[2],"buckling_restraints":[]})"},
        {"array form up to ltb_length", &round_trip<MemberSet>, R"([1,"c",[2],[[3,false,true,true]],null,6,7])",
         R"({"id":1,"classification":"c","member_ids":[2],"buckling_restraints":[{"node_id":3,)"
         R"("restrains_local_y":false,"restrains_local_z":true,"restrains_torsion":true}],)"
         R"("buckling_length_z":6.0,"ltb_length":7.0})"},
    };
    run_cases(cases);
}

// The two lists differ when left out, as member_ids is required and buckling_restraints falls back
// to empty, yet null is refused for both. The same holds for the restraint flags: absent means
// false, null is an error.
TEST(MemberSetJson, Refusals) {
    // Both [1] and [1,"c"] report length 2, because classification at index 1 is optional and the
    // first required value not found is member_ids at index 2. A repeated key is refused at the
    // key itself, before its value counts, so a second ltb_length of null fails too. An object
    // where a number belongs is reported one column before its opening brace: in
    // {"scissor_hinge":{}} the brace is at column 18 and the error at 17.
    const NamedCase cases[] = {
        {"missing member_ids", &read_error<MemberSet>, R"({"id":1})", "missing field `member_ids` at line 1 column 8"},
        {"missing id before member_ids", &read_error<MemberSet>, R"({"classification":"a"})",
         "missing field `id` at line 1 column 22"},
        {"member_ids null", &read_error<MemberSet>, R"({"id":1,"member_ids":null})",
         "invalid type: null, expected a sequence at line 1 column 25"},
        {"buckling_restraints null", &read_error<MemberSet>, R"({"member_ids":[],"buckling_restraints":null})",
         "invalid type: null, expected a sequence at line 1 column 43"},
        {"empty array", &read_error<MemberSet>, "[]",
         "invalid length 0, expected struct MemberSet with 12 elements at line 1 column 2"},
        {"array of one value", &read_error<MemberSet>, "[1]",
         "invalid length 2, expected struct MemberSet with 12 elements at line 1 column 3"},
        {"array of two values", &read_error<MemberSet>, R"([1,"c"])",
         "invalid length 2, expected struct MemberSet with 12 elements at line 1 column 7"},
        {"not a record", &read_error<MemberSet>, R"("x")",
         "invalid type: string \"x\", expected struct MemberSet at line 1 column 3"},
        {"scissor_hinge as object", &read_error<MemberSet>, R"({"scissor_hinge":{}})",
         "invalid type: map, expected u32 at line 1 column 17"},
        {"duplicate key", &read_error<MemberSet>, R"({"ltb_length":1,"ltb_length":null})",
         "duplicate field `ltb_length` at line 1 column 28"},
        {"restraint empty array", &read_error<MemberSet>, R"({"buckling_restraints":[[]]})",
         "invalid length 0, expected struct BucklingRestraint with 4 elements at line 1 column 26"},
        {"restraint without node", &read_error<BucklingRestraint>, R"({"restrains_local_y":true})",
         "missing field `node_id` at line 1 column 26"},
        {"restraint flag null", &read_error<BucklingRestraint>, R"({"node_id":1,"restrains_torsion":null})",
         "invalid type: null, expected a boolean at line 1 column 37"},
        {"restraint duplicate flag", &read_error<BucklingRestraint>,
         R"({"node_id":1,"restrains_local_z":true,"restrains_local_z":true})",
         "duplicate field `restrains_local_z` at line 1 column 57"},
        {"restraint array of five", &read_error<BucklingRestraint>, "[1,true,true,true,true]",
         "trailing characters at line 1 column 19"},
    };
    run_cases(cases);
}

// ---------------------------------------------------------------------------
// Hinges

// Every key of a member hinge up to rotation_axes, then from
// rotational_release_warp on, all with none.
#define HINGE_HEAD                                                                                        \
    R"({"id":1,"hinge_type":"pin","translational_release_vx":null,"translational_release_vy":null,)"    \
    R"("translational_release_vz":null,"rotational_release_mx":null,"rotational_release_my":null,)"     \
    R"("rotational_release_mz":null,)"
// Second half of the expected text. Adjacent string literals are joined by the compiler, so
// HINGE_HEAD HINGE_TAIL is one complete object: the head opens the brace and ends in a comma, and
// the tail starts with a key and closes the brace. A test that expects rotation_axes puts that key
// between the two and has to supply its own trailing comma. The head fixes id 1 and type "pin", so
// hinges with other values spell out the whole text.
#define HINGE_TAIL                                                                                          \
    R"("rotational_release_warp":null,"max_tension_vx":null,"max_tension_vy":null,"max_tension_vz":null,)" \
    R"("max_moment_mx":null,"max_moment_my":null,"max_moment_mz":null,"max_bimoment_warp":null,)"          \
    R"("stiffness_curve_vx":null,"stiffness_curve_vy":null,"stiffness_curve_vz":null,)"                    \
    R"("stiffness_curve_mx":null,"stiffness_curve_my":null,"stiffness_curve_mz":null,)"                    \
    R"("moment_rotation_mx":null,"moment_rotation_my":null,"moment_rotation_mz":null})"

// A member hinge writes its empty optionals as null, where a section or a scissor hinge leaves
// them out. The exception is rotation_axes, which disappears when it is Local, the value the
// reader assumes when the key is absent.
TEST(MemberHingeJson, RoundTrips) {
    const NamedCase cases[] = {
        {"id and type only", &round_trip<MemberHinge>, R"({"id":1,"hinge_type":"pin"})", HINGE_HEAD HINGE_TAIL},
        {"Local as a string is left out", &round_trip<MemberHinge>,
         R"({"rotation_axes":"Local","hinge_type":"pin","id":1,"comment":[{}]})", HINGE_HEAD HINGE_TAIL},
        {"Local as an object is left out", &round_trip<MemberHinge>,
         R"({"id":1,"hinge_type":"pin","rotation_axes":{"Local":null}})", HINGE_HEAD HINGE_TAIL},
        {"Global as an object", &round_trip<MemberHinge>,
         R"({"id":1,"hinge_type":"pin","rotation_axes":{"Global":null}})",
         HINGE_HEAD R"("rotation_axes":"Global",)" HINGE_TAIL},
        {"User as an object", &round_trip<MemberHinge>,
         R"({"id":1,"hinge_type":"pin","rotation_axes":{"User":{"y":[0,0,1],"x":[1,0,0],"z":5}}})",
         HINGE_HEAD R"("rotation_axes":{"User":{"x":[1.0,0.0,0.0],"y":[0.0,0.0,1.0]}},)" HINGE_TAIL},
        {"User as an array", &round_trip<MemberHinge>,
         R"({"id":1,"hinge_type":"pin","rotation_axes":{"User":[[1,0,0],[0,0.5,1e-7]]}})",
         HINGE_HEAD R"("rotation_axes":{"User":{"x":[1.0,0.0,0.0],"y":[0.0,0.5,1e-7]}},)" HINGE_TAIL},
        {"releases, limits and curves", &round_trip<MemberHinge>,
         R"({"id":3,"hinge_type":"semi \u00e9","rotational_release_mz":0,"translational_release_vy":-5,)"
         R"("max_bimoment_warp":12,"rotational_release_warp":25,"max_moment_my":1e16,)"
         R"("stiffness_curve_vy":{"depends_on":"Vy","points":[[0,1e3],[0.5,2]],"signed":true},)"
         R"("moment_rotation_my":{"points":[[0.01,10]]},"stiffness_curve_mz":null})",
         R"({"id":3,"hinge_type":"semi é","translational_release_vx":null,"translational_release_vy":-5.0,)"
         R"("translational_release_vz":null,"rotational_release_mx":null,"rotational_release_my":null,)"
         R"("rotational_release_mz":0.0,"rotational_release_warp":25.0,"max_tension_vx":null,)"
         R"("max_tension_vy":null,"max_tension_vz":null,"max_moment_mx":null,"max_moment_my":1e+16,)"
         R"("max_moment_mz":null,"max_bimoment_warp":12.0,"stiffness_curve_vx":null,)"
         R"("stiffness_curve_vy":{"depends_on":"Vy","points":[[0.0,1000.0],[0.5,2.0]],"signed":true},)"
         R"("stiffness_curve_vz":null,"stiffness_curve_mx":null,"stiffness_curve_my":null,)"
         R"("stiffness_curve_mz":null,"moment_rotation_mx":null,)"
         R"("moment_rotation_my":{"points":[[0.01,10.0]],"symmetric":true,"start":"Continuous",)"
         R"("end":"Continuous"},"moment_rotation_mz":null})"},
    };
    run_cases(cases);

    // The array form: the sixteen values up to max_moment_mz, then the tail
    // partly given.
    EXPECT_EQ(round_trip<MemberHinge>(
                  R"([1,"pin",null,null,null,null,null,0.0,"Global",null,null,null,null,null,null,null,null,)"
                  R"({"depends_on":"N","points":[]}])"),
              R"({"id":1,"hinge_type":"pin","translational_release_vx":null,"translational_release_vy":null,)"
              R"("translational_release_vz":null,"rotational_release_mx":null,"rotational_release_my":null,)"
              R"("rotational_release_mz":0.0,"rotation_axes":"Global",)"
              R"("rotational_release_warp":null,"max_tension_vx":null,"max_tension_vy":null,"max_tension_vz":null,)"
              R"("max_moment_mx":null,"max_moment_my":null,"max_moment_mz":null,"max_bimoment_warp":null,)"
              R"("stiffness_curve_vx":{"depends_on":"N","points":[],"signed":false},"stiffness_curve_vy":null,)"
              R"("stiffness_curve_vz":null,"stiffness_curve_mx":null,"stiffness_curve_my":null,)"
              R"("stiffness_curve_mz":null,"moment_rotation_mx":null,"moment_rotation_my":null,)"
              R"("moment_rotation_mz":null})");
}

// Checks the defaults of a nearly empty hinge first, then one that gives its axes and curves in
// array form, where a value's position alone decides the field it fills.
TEST(MemberHingeJson, ReadsValues) {
    const MemberHinge pin = json::read_text<MemberHinge>(R"({"id":1,"hinge_type":"pin","rotational_release_my":25})");
    // The key is absent from the input, so this is the default, the same value the writer leaves
    // out.
    EXPECT_EQ(pin.rotation_axes.kind, ReleaseAxesKind::Local);
    // The integer 25 in the text is accepted for a floating point field.
    EXPECT_EQ(pin.rotational_release_my, std::optional<double>(25.0));
    EXPECT_FALSE(pin.rotational_release_mz.has_value());
    EXPECT_FALSE(pin.moment_rotation_my.has_value());

    // The frame lists x and then y. The stiffness curve array stops after its points, leaving
    // signed to its default, while the moment-rotation array gives points, symmetric, start and
    // end in full.
    const MemberHinge user = json::read_text<MemberHinge>(
        R"({"id":2,"hinge_type":"","rotation_axes":{"User":[[1,2,3],[-4,5.5,6]]},)"
        R"("stiffness_curve_vz":["Mz",[[-1,3],[2,0.25]]],"moment_rotation_mx":[[[0,0]],false,"Stop","Failure"]})");
    EXPECT_EQ(user.rotation_axes.kind, ReleaseAxesKind::User);
    // The outer parentheses are needed: the preprocessor does not group by braces, so the commas
    // in the initializer would otherwise split it into extra macro arguments.
    EXPECT_EQ(user.rotation_axes.user.x, (std::array<double, 3>{1.0, 2.0, 3.0}));
    EXPECT_EQ(user.rotation_axes.user.y, (std::array<double, 3>{-4.0, 5.5, 6.0}));
    // The optional has to be filled before the checks below reach through it; a failure here ends
    // the test.
    ASSERT_TRUE(user.stiffness_curve_vz.has_value());
    EXPECT_EQ(user.stiffness_curve_vz->depends_on, MemberCurveDependency::Mz);
    // Points keep the order and sign they had in the text, including the negative abscissa.
    EXPECT_EQ(user.stiffness_curve_vz->points, (CurvePoints{{-1.0, 3.0}, {2.0, 0.25}}));
    // The JSON key is "signed", a reserved word in C++, hence the different member name. It was
    // left off here, so false is the default.
    EXPECT_FALSE(user.stiffness_curve_vz->is_signed);
    ASSERT_TRUE(user.moment_rotation_mx.has_value());
    EXPECT_FALSE(user.moment_rotation_mx->symmetric);
    // Start and end differ on purpose in the input, so swapping the two positions would fail.
    EXPECT_EQ(user.moment_rotation_mx->start, CurveEndBehavior::Stop);
    EXPECT_EQ(user.moment_rotation_mx->end, CurveEndBehavior::Failure);

    // Scissor hinges act in global axes unless told otherwise.
    EXPECT_EQ(json::read_text<ScissorHinge>(R"({"id":7})").axes.kind, ReleaseAxesKind::Global);
    // The array form has to fall back to the same default as the object form when it stops after
    // the id.
    EXPECT_EQ(json::read_text<ScissorHinge>("[7]").axes.kind, ReleaseAxesKind::Global);
}

// Covers three levels: the hinge, its axes and its curves. They differ in strictness: the hinge
// ignores unknown keys, while both kinds of curve refuse them and list the names they accept.
TEST(MemberHingeJson, Refusals) {
    // The array form asks for more than the object form: {"id":1,"hinge_type":"pin"} is accepted,
    // but [1,"pin"] fails at index 2 because the releases there must be spelled out, if only as
    // null. rotation_axes at index 8 and rotational_release_warp at index 9 may be missing, so
    // arrays of eight and of nine values both fail at index 10, max_tension_vx. Fifteen values
    // fail at max_moment_mz, index 15. For the axes, null is not a way to ask for the default:
    // only leaving the key out does that. An axes object holds exactly one key, so a second is
    // refused right after the first value.
    const NamedCase cases[] = {
        {"missing hinge_type", &read_error<MemberHinge>, R"({"id":1})", "missing field `hinge_type` at line 1 column 8"},
        {"missing id reported first", &read_error<MemberHinge>, "{}", "missing field `id` at line 1 column 2"},
        {"hinge_type null", &read_error<MemberHinge>, R"({"hinge_type":null})",
         "invalid type: null, expected a string at line 1 column 18"},
        {"duplicate curve key", &read_error<MemberHinge>, R"({"stiffness_curve_vx":null,"stiffness_curve_vx":null})",
         "duplicate field `stiffness_curve_vx` at line 1 column 47"},
        {"not a record", &read_error<MemberHinge>, "true",
         "invalid type: boolean `true`, expected struct MemberHinge at line 1 column 4"},
        {"array of fifteen values", &read_error<MemberHinge>,
         R"([1,"pin",null,null,null,null,null,0.0,"Local",null,null,null,null,null,null])",
         "invalid length 15, expected struct MemberHinge with 26 elements at line 1 column 76"},
        {"array of eight values", &read_error<MemberHinge>, R"([1,"pin",null,null,null,null,null,null])",
         "invalid length 10, expected struct MemberHinge with 26 elements at line 1 column 39"},
        {"array of nine values", &read_error<MemberHinge>, R"([1,"pin",null,null,null,null,null,null,"Global"])",
         "invalid length 10, expected struct MemberHinge with 26 elements at line 1 column 48"},
        {"array of two values", &read_error<MemberHinge>, R"([1,"pin"])",
         "invalid length 2, expected struct MemberHinge with 26 elements at line 1 column 9"},
        {"array of 27 values", &read_error<MemberHinge>,
         R"([1,"p",null,null,null,null,null,null,"Local",null,null,null,null,null,null,null,null,)"
         R"(null,null,null,null,null,null,null,null,null,null])",
         "trailing characters at line 1 column 131"},
        {"axes named User without a frame", &read_error<MemberHinge>, R"({"rotation_axes":"User"})",
         "invalid type: unit variant, expected struct variant at line 1 column 23"},
        {"axes in lower case", &read_error<MemberHinge>, R"({"rotation_axes":"local"})",
         "unknown variant `local`, expected one of `Local`, `Global`, `User` at line 1 column 24"},
        {"axes null", &read_error<MemberHinge>, R"({"rotation_axes":null})", "expected value at line 1 column 18"},
        {"axes number", &read_error<MemberHinge>, R"({"rotation_axes":1})", "expected value at line 1 column 18"},
        {"axes object with unknown name", &read_error<MemberHinge>, R"({"rotation_axes":{"Up":null}})",
         "unknown variant `Up`, expected one of `Local`, `Global`, `User` at line 1 column 22"},
        {"axes object key not a string", &read_error<MemberHinge>, R"({"rotation_axes":{1:null}})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 19"},
        {"unit variant with a value", &read_error<MemberHinge>, R"({"rotation_axes":{"Global":1}})",
         "invalid type: integer `1`, expected unit at line 1 column 28"},
        {"two variant keys", &read_error<MemberHinge>, R"({"rotation_axes":{"Local":null,"Global":null}})",
         "expected value at line 1 column 30"},
        {"User null", &read_error<MemberHinge>, R"({"rotation_axes":{"User":null}})",
         "invalid type: null, expected struct variant ReleaseAxes::User at line 1 column 29"},
        {"User without y", &read_error<MemberHinge>, R"({"rotation_axes":{"User":{"x":[1,0,0]}}})",
         "missing field `y` at line 1 column 38"},
        {"User without x, y given", &read_error<MemberHinge>, R"({"rotation_axes":{"User":{"y":[1,0,0]}}})",
         "missing field `x` at line 1 column 38"},
        {"User duplicate x", &read_error<MemberHinge>, R"({"rotation_axes":{"User":{"x":[1,0,0],"x":[1,0,0]}}})",
         "duplicate field `x` at line 1 column 41"},
        {"User vector of two", &read_error<MemberHinge>, R"({"rotation_axes":{"User":{"x":[1,0],"y":[0,1,0]}}})",
         "invalid length 2, expected an array of length 3 at line 1 column 35"},
        {"User vector of four", &read_error<MemberHinge>, R"({"rotation_axes":{"User":{"x":[1,0,0,0]}}})",
         "trailing characters at line 1 column 38"},
        {"User array of one vector", &read_error<MemberHinge>, R"({"rotation_axes":{"User":[[1,0,0]]}})",
         "invalid length 1, expected struct variant ReleaseAxes::User with 2 elements at line 1 column 34"},
        {"stiffness curve with an undefined key", &read_error<MemberHinge>,
         R"({"stiffness_curve_vx":{"depends_on":"N","points":[],"comment":1}})",
         "unknown field `comment`, expected one of `depends_on`, `points`, `signed` at line 1 column 61"},
        {"stiffness curve with a support dependency", &read_error<MemberStiffnessCurve>,
         R"({"depends_on":"Fx","points":[]})",
         "unknown variant `Fx`, expected one of `N`, `Vy`, `Vz`, `Mx`, `My`, `Mz` at line 1 column 18"},
        {"stiffness curve signed twice", &read_error<MemberStiffnessCurve>,
         R"({"depends_on":"N","points":[],"signed":true,"signed":false})",
         "duplicate field `signed` at line 1 column 52"},
        {"stiffness curve without points", &read_error<MemberStiffnessCurve>, R"({"depends_on":"N"})",
         "missing field `points` at line 1 column 18"},
        {"stiffness curve array of four", &read_error<MemberStiffnessCurve>, R"(["N",[],true,1])",
         "trailing characters at line 1 column 14"},
        {"stiffness curve point of one number", &read_error<MemberStiffnessCurve>, R"(["N",[[1]]])",
         "invalid length 1, expected an array of length 2 at line 1 column 9"},
        {"moment-rotation without points", &read_error<MomentRotationCurve>, R"({"symmetric":false,"end":"Stop"})",
         "missing field `points` at line 1 column 32"},
        {"moment-rotation undefined key", &read_error<MomentRotationCurve>, R"({"points":[],"Start":"Stop"})",
         "unknown field `Start`, expected one of `points`, `symmetric`, `start`, `end` at line 1 column 20"},
        {"behaviour in lower case", &read_error<MomentRotationCurve>, R"({"points":[],"start":"stop"})",
         "unknown variant `stop`, expected one of `Continuous`, `Stop`, `Yielding`, `Failure` at line 1 column 27"},
        {"moment-rotation array of five", &read_error<MomentRotationCurve>, R"([[],true,"Stop","Stop",1])",
         "trailing characters at line 1 column 24"},
        {"moment-rotation point of three numbers", &read_error<MomentRotationCurve>, R"({"points":[[1,2,3]]})",
         "trailing characters at line 1 column 17"},
        {"moment-rotation not a record", &read_error<MomentRotationCurve>, "1.5",
         "invalid type: floating point `1.5`, expected struct MomentRotationCurve at line 1 column 3"},
    };
    run_cases(cases);
}

// The default axes are the reverse of a member hinge's: here Global is left out on writing and
// Local is written. Copying the rule from one hinge type to the other would silently change the
// axes of a stored model.
TEST(ScissorHingeJson, RoundTrips) {
    // Empty releases are left out and not written as null, but a release of 0.0 is a value and
    // stays. The array form may stop anywhere after the id. In [7,"Global",null,2.5] the null
    // skips translational_release_x, so 2.5 is translational_release_y, and the axes vanish from
    // the output because they equal the default.
    const NamedCase cases[] = {
        {"frees one rotation", &round_trip<ScissorHinge>, R"({"id":7,"rotational_release_z":0.0})",
         R"({"id":7,"rotational_release_z":0.0})"},
        {"Global is left out", &round_trip<ScissorHinge>, R"({"id":7,"axes":"Global","translational_release_x":10})",
         R"({"id":7,"translational_release_x":10.0})"},
        {"Local is written", &round_trip<ScissorHinge>, R"({"axes":{"Local":null},"id":7,"other":null})",
         R"({"id":7,"axes":"Local"})"},
        {"every key", &round_trip<ScissorHinge>,
         R"({"rotational_release_z":6,"rotational_release_y":5,"rotational_release_x":4,)"
         R"("translational_release_z":3,"translational_release_y":null,"translational_release_x":1,)"
         R"("axes":{"User":{"x":[0,1,0],"y":[0,0,1]}},"id":2})",
         R"({"id":2,"axes":{"User":{"x":[0.0,1.0,0.0],"y":[0.0,0.0,1.0]}},"translational_release_x":1.0,)"
         R"("translational_release_z":3.0,"rotational_release_x":4.0,"rotational_release_y":5.0,)"
         R"("rotational_release_z":6.0})"},
        {"array form, left off after one release", &round_trip<ScissorHinge>, R"([7,"Global",null,2.5])",
         R"({"id":7,"translational_release_y":2.5})"},
        {"array form with the id only", &round_trip<ScissorHinge>, "[7]", R"({"id":7})"},
    };
    run_cases(cases);
}

// The id is the one required field, so the empty array fails at index 0 while [7] is accepted by
// the round trips.
TEST(ScissorHingeJson, Refusals) {
    // An explicit null for the axes is refused although an absent key means Global. With eight
    // fields, the ninth array value is surplus and is reported where it starts: column 43, after
    // 42 characters of valid input.
    const NamedCase cases[] = {
        {"missing id", &read_error<ScissorHinge>, R"({"axes":"Global"})", "missing field `id` at line 1 column 17"},
        {"empty array", &read_error<ScissorHinge>, "[]",
         "invalid length 0, expected struct ScissorHinge with 8 elements at line 1 column 2"},
        {"axes null", &read_error<ScissorHinge>, R"({"id":1,"axes":null})", "expected value at line 1 column 16"},
        {"release as text", &read_error<ScissorHinge>, R"({"rotational_release_x":"0"})",
         "invalid type: string \"0\", expected f64 at line 1 column 27"},
        {"array of nine", &read_error<ScissorHinge>, R"([1,"Global",null,null,null,null,null,null,null])",
         "trailing characters at line 1 column 43"},
        {"not a record", &read_error<ScissorHinge>, "null",
         "invalid type: null, expected struct ScissorHinge at line 1 column 4"},
    };
    run_cases(cases);
}

// ---------------------------------------------------------------------------
// Curves

TEST(CurveJson, RoundTrips) {
    // Reading leaves the points as given: [2,1],[-1,3],[2,1] keeps its order and its repeated
    // point, and -0.0 keeps its sign, so code that needs sorted points cannot rely on the reader
    // for it. Defaults are written out, signed as false for stiffness curves, and symmetric true
    // with Continuous ends for moment-rotation curves. An enumeration value may also arrive as a
    // one-key object such as {"Mx":null} and is written as a plain name. A null is accepted here
    // because that row reads an optional curve.
    const NamedCase cases[] = {
        {"support curve without signed", &round_trip<SupportStiffnessCurve>,
         R"({"points":[[0,1],[0.002,5e5]],"depends_on":"Fz"})",
         R"({"depends_on":"Fz","points":[[0.0,1.0],[0.002,500000.0]],"signed":false})"},
        {"support curve, unsorted points kept", &round_trip<SupportStiffnessCurve>,
         R"({"depends_on":{"Mx":null},"points":[[2,1],[-1,3],[2,1]],"signed":true})",
         R"({"depends_on":"Mx","points":[[2.0,1.0],[-1.0,3.0],[2.0,1.0]],"signed":true})"},
        {"support curve array form of two", &round_trip<SupportStiffnessCurve>, R"(["Fx",[]])",
         R"({"depends_on":"Fx","points":[],"signed":false})"},
        {"optional support curve null", &round_trip<std::optional<SupportStiffnessCurve>>, "null", "null"},
        {"member curve defaults", &round_trip<MemberStiffnessCurve>, R"({"depends_on":"Vy","points":[[1e-7,-0.0]]})",
         R"({"depends_on":"Vy","points":[[1e-7,-0.0]],"signed":false})"},
        {"member curve array form", &round_trip<MemberStiffnessCurve>, R"(["Mx",[[1,2]],true])",
         R"({"depends_on":"Mx","points":[[1.0,2.0]],"signed":true})"},
        {"moment-rotation defaults", &round_trip<MomentRotationCurve>, R"({"points":[[0.01,10]]})",
         R"({"points":[[0.01,10.0]],"symmetric":true,"start":"Continuous","end":"Continuous"})"},
        {"moment-rotation array of three", &round_trip<MomentRotationCurve>, R"([[[0,0],[0.02,5]],false,"Yielding"])",
         R"({"points":[[0.0,0.0],[0.02,5.0]],"symmetric":false,"start":"Yielding","end":"Continuous"})"},
        {"behaviour as a one-key object", &round_trip<MomentRotationCurve>,
         R"({"end":{"Failure":null},"start":"Stop","points":[]})",
         R"({"points":[],"symmetric":true,"start":"Stop","end":"Failure"})"},
    };
    run_cases(cases);
}

// Support and member curves share the same keys but not the same dependency names: "N" is valid
// for a member and refused for a support, and the message lists the support's own set. Names are
// compared with case, so "FX" is not "Fx".
TEST(CurveJson, Refusals) {
    // A point is an array of exactly two numbers. Too few is a length error at the closing
    // bracket, and a third number is trailing characters at that number: in ["Fx",[[1,2,3]]] the 3
    // is at column 13. Enumerations given as a number or null report "expected value" at the first
    // character, unlike scalars of the wrong type, which are reported at their last. The final row
    // shows that an optional passes anything but null on to the curve's own reader, so the message
    // names the curve.
    const NamedCase cases[] = {
        {"both required missing names depends_on", &read_error<SupportStiffnessCurve>, R"({"signed":true})",
         "missing field `depends_on` at line 1 column 15"},
        {"missing points", &read_error<SupportStiffnessCurve>, R"({"depends_on":"Fx"})",
         "missing field `points` at line 1 column 19"},
        {"undefined key", &read_error<SupportStiffnessCurve>, R"({"depends_on":"Fx","points":[],"note":1})",
         "unknown field `note`, expected one of `depends_on`, `points`, `signed` at line 1 column 37"},
        {"duplicate key", &read_error<SupportStiffnessCurve>, R"({"points":[],"points":[]})",
         "duplicate field `points` at line 1 column 21"},
        {"member dependency name", &read_error<SupportStiffnessCurve>, R"({"depends_on":"N","points":[]})",
         "unknown variant `N`, expected one of `Fx`, `Fy`, `Fz`, `Mx`, `My`, `Mz` at line 1 column 17"},
        {"dependency in capitals", &read_error<SupportStiffnessCurve>, R"({"depends_on":"FX","points":[]})",
         "unknown variant `FX`, expected one of `Fx`, `Fy`, `Fz`, `Mx`, `My`, `Mz` at line 1 column 18"},
        {"dependency as a number", &read_error<SupportStiffnessCurve>, R"({"depends_on":0})",
         "expected value at line 1 column 15"},
        {"dependency null", &read_error<SupportStiffnessCurve>, R"({"depends_on":null})",
         "expected value at line 1 column 15"},
        {"array form of one", &read_error<SupportStiffnessCurve>, R"(["Fx"])",
         "invalid length 1, expected struct SupportStiffnessCurve with 3 elements at line 1 column 6"},
        {"array form of four", &read_error<SupportStiffnessCurve>, R"(["Fx",[],false,1])",
         "trailing characters at line 1 column 16"},
        {"point of one number", &read_error<SupportStiffnessCurve>, R"(["Fx",[[1]]])",
         "invalid length 1, expected an array of length 2 at line 1 column 10"},
        {"empty point", &read_error<SupportStiffnessCurve>, R"(["Fx",[[]]])",
         "invalid length 0, expected an array of length 2 at line 1 column 9"},
        {"point of three numbers", &read_error<SupportStiffnessCurve>, R"(["Fx",[[1,2,3]]])",
         "trailing characters at line 1 column 13"},
        {"point as an object", &read_error<SupportStiffnessCurve>, R"(["Fx",[{"x":1}]])",
         "invalid type: map, expected an array of length 2 at line 1 column 7"},
        {"point value as text", &read_error<SupportStiffnessCurve>, R"(["Fx",[[1,"2"]]])",
         "invalid type: string \"2\", expected f64 at line 1 column 13"},
        {"points null", &read_error<SupportStiffnessCurve>, R"({"points":null})",
         "invalid type: null, expected a sequence at line 1 column 14"},
        {"signed null", &read_error<SupportStiffnessCurve>, R"(["Fx",[],null])",
         "invalid type: null, expected a boolean at line 1 column 13"},
        {"not a record", &read_error<SupportStiffnessCurve>, R"("Fx")",
         "invalid type: string \"Fx\", expected struct SupportStiffnessCurve at line 1 column 4"},
        {"nulls only in an optional slot", &read_error<std::optional<SupportStiffnessCurve>>, "1",
         "invalid type: integer `1`, expected struct SupportStiffnessCurve at line 1 column 1"},
    };
    run_cases(cases);
}

// Codes are the declaration order that other stages compare and index by.
TEST(CurveJson, EnumerationNamesAndCodes) {
    // The four enumerations are distinct types, so the table stores plain function pointers that
    // hide the type and lets one loop serve them all.
    struct Case {
        const char* name;
        // Reads the quoted name and returns the numeric value of the enumerator.
        int (*code_of)(std::string_view);
        // Reads the quoted name and writes it again; the result has to equal the input, quotes
        // included.
        std::string (*rewrite)(std::string_view);
        int code;
    };
    // These lambdas capture nothing, which is what lets them convert to the function pointer in
    // Case; adding a capture would stop the table from compiling. The explicit int conversion is
    // valid for scoped and unscoped enumerations alike.
    auto support = [](std::string_view t) { return int(json::read_text<SupportCurveDependency>(t)); };
    auto member = [](std::string_view t) { return int(json::read_text<MemberCurveDependency>(t)); };
    auto behaviour = [](std::string_view t) { return int(json::read_text<CurveEndBehavior>(t)); };
    auto curve = [](std::string_view t) { return int(json::read_text<BucklingCurve>(t)); };
    // Codes start at 0 for each enumeration, so a number means nothing without its type: 0 is Fx
    // for a support, N for a member, Continuous for a curve end and A0 for a buckling curve. A0
    // comes before A, which makes A code 1. Inserting or reordering an enumerator shifts the codes
    // after it and fails here.
    const Case cases[] = {
        {R"("Fx")", support, &round_trip<SupportCurveDependency>, 0},
        {R"("Fy")", support, &round_trip<SupportCurveDependency>, 1},
        {R"("Fz")", support, &round_trip<SupportCurveDependency>, 2},
        {R"("Mx")", support, &round_trip<SupportCurveDependency>, 3},
        {R"("My")", support, &round_trip<SupportCurveDependency>, 4},
        {R"("Mz")", support, &round_trip<SupportCurveDependency>, 5},
        {R"("N")", member, &round_trip<MemberCurveDependency>, 0},
        {R"("Vy")", member, &round_trip<MemberCurveDependency>, 1},
        {R"("Vz")", member, &round_trip<MemberCurveDependency>, 2},
        {R"("Mx")", member, &round_trip<MemberCurveDependency>, 3},
        {R"("My")", member, &round_trip<MemberCurveDependency>, 4},
        {R"("Mz")", member, &round_trip<MemberCurveDependency>, 5},
        {R"("Continuous")", behaviour, &round_trip<CurveEndBehavior>, 0},
        {R"("Stop")", behaviour, &round_trip<CurveEndBehavior>, 1},
        {R"("Yielding")", behaviour, &round_trip<CurveEndBehavior>, 2},
        {R"("Failure")", behaviour, &round_trip<CurveEndBehavior>, 3},
        {R"("A0")", curve, &round_trip<BucklingCurve>, 0},
        {R"("A")", curve, &round_trip<BucklingCurve>, 1},
        {R"("B")", curve, &round_trip<BucklingCurve>, 2},
        {R"("C")", curve, &round_trip<BucklingCurve>, 3},
        {R"("D")", curve, &round_trip<BucklingCurve>, 4},
    };
    for (const Case& c : cases) {
        // Adds the name to any failure message; without it the two checks below would not say
        // which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code_of(c.name), c.code);
        // The left side is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(c.rewrite(c.name), c.name);
    }
}

// ---------------------------------------------------------------------------
// Nodal masses

TEST(NodalMassJson, RoundTrips) {
    // The inertias are written as null when empty, like the optionals of a member hinge and unlike
    // those of a section. The array form may stop after the mass or after any inertia: in
    // [3,1,null,12.5] the null holds the place of inertia_x, so 12.5 becomes inertia_y. Node 0 and
    // a mass of 0 are both accepted.
    const NamedCase cases[] = {
        {"node and mass only", &round_trip<NodalMass>, R"({"node":3,"mass":250.0})",
         R"({"node":3,"mass":250.0,"inertia_x":null,"inertia_y":null,"inertia_z":null})"},
        {"one inertia, others null or absent", &round_trip<NodalMass>,
         R"({"inertia_y":12.5,"inertia_x":null,"mass":1e20,"node":4,"comment":"x"})",
         R"({"node":4,"mass":1e+20,"inertia_x":null,"inertia_y":12.5,"inertia_z":null})"},
        {"array form left off after an inertia", &round_trip<NodalMass>, "[3,1,null,12.5]",
         R"({"node":3,"mass":1.0,"inertia_x":null,"inertia_y":12.5,"inertia_z":null})"},
        {"full array form", &round_trip<NodalMass>, "[0,0,1,2,3]",
         R"({"node":0,"mass":0.0,"inertia_x":1.0,"inertia_y":2.0,"inertia_z":3.0})"},
    };
    run_cases(cases);
}

// Node and mass are required, and the node is named first when both are missing, even if an
// inertia was given.
TEST(NodalMassJson, Refusals) {
    const NamedCase cases[] = {
        {"missing mass", &read_error<NodalMass>, R"({"node":3})", "missing field `mass` at line 1 column 10"},
        {"missing node reported first", &read_error<NodalMass>, R"({"inertia_x":1})",
         "missing field `node` at line 1 column 15"},
        {"empty array", &read_error<NodalMass>, "[]",
         "invalid length 0, expected struct NodalMass with 5 elements at line 1 column 2"},
        {"array with the node only", &read_error<NodalMass>, "[3]",
         "invalid length 1, expected struct NodalMass with 5 elements at line 1 column 3"},
        {"array of six", &read_error<NodalMass>, "[3,1,null,null,null,null]", "trailing characters at line 1 column 21"},
        {"fractional node", &read_error<NodalMass>, R"({"node":1.5,"mass":1})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
        {"node too large", &read_error<NodalMass>, R"({"node":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
        {"mass as text", &read_error<NodalMass>, R"({"node":3,"mass":"x"})",
         "invalid type: string \"x\", expected f64 at line 1 column 20"},
        {"duplicate mass", &read_error<NodalMass>, R"({"mass":1,"mass":2})", "duplicate field `mass` at line 1 column 16"},
        {"list not an array", &read_error<std::vector<NodalMass>>, "null",
         "invalid type: null, expected a sequence at line 1 column 4"},
        {"element not a record", &read_error<std::vector<NodalMass>>, "[[3,1],\n 7]",
         "invalid type: integer `7`, expected struct NodalMass at line 2 column 2"},
    };
    run_cases(cases);
}

}  // namespace
