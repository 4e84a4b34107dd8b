// Plate surfaces and plate elements as read from and written to the
// document: defaults, keys left out when unset, strict sub-records and the
// exact enumeration names.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "document/plates.hpp"
#include "json/record.hpp"
#include "json_test_support.hpp"

using namespace zelk;
using namespace zelk::document;
using namespace zelk::json_test;

namespace {

// What a surface given only its four required values (id, boundary nodes, material and thickness)
// is written as. The lists `openings` and `generated_plate_element_ids` appear even when empty,
// and so does the zero offset, whereas the six optional keys such as `name` and `mesh` are absent.
// Several rows compare against this text byte for byte, so key order and number format (0.2, 0.0)
// count.
const std::string kMinimalSurfaceOut =
    R"({"id":1,"boundary_node_ids":[1,2,3,4],"openings":[],"material":2,"thickness":0.2,)"
    R"("behavior":"Shell","theory":"Auto","plane_state":"PlaneStress","offset":0.0,"generated_plate_element_ids":[]})";

}  // namespace

// Each row pairs an input with the exact text expected after reading and writing it again. Unknown
// keys of a surface are skipped, even with a nested value. The last row fills all sixteen
// positions of the array form and shows that an empty `{}` for `mesh` differs from null: the
// record then exists and is written with its two `Auto` values, while null leaves the key out.
TEST(PlateSurface, DefaultsAndKeysLeftOut) {
    run_table<PlateSurface>({
        {R"({"thickness":0.2,"material":2,"boundary_node_ids":[1,2,3,4],"id":1})", kMinimalSurfaceOut},
        // Unset optional keys, given as null, are not written either.
        {R"({"id":1,"name":null,"classification":null,"boundary_node_ids":[1,2,3,4],"material":2,"thickness":0.2,)"
         R"("local_x_direction":null,"mesh":null,"stiffness_modifiers":null,"mesh_group_id":null,"unknown":{"x":1}})",
         kMinimalSurfaceOut},
        // Array form: the seven leading values, defaults for the other nine.
        {R"([1,null,null,[1,2,3,4],[],2,0.2])", kMinimalSurfaceOut},
        {R"([1,"S","slab",[1,2,3,4],[[9,[5,6,7]]],2,0.2,"Membrane","Kirchhoff","PlaneStrain",[1,0,0],0.05,)"
         R"({},{"bending":0.5},12,[100,101]])",
         R"({"id":1,"name":"S","classification":"slab","boundary_node_ids":[1,2,3,4],)"
         R"("openings":[{"id":9,"boundary_node_ids":[5,6,7]}],"material":2,"thickness":0.2,)"
         R"("behavior":"Membrane","theory":"Kirchhoff","plane_state":"PlaneStrain","local_x_direction":[1.0,0.0,0.0],)"
         R"("offset":0.05,"mesh":{"element_shape":"Auto","method":"Auto"},)"
         R"("stiffness_modifiers":{"membrane":1.0,"bending":0.5,"shear":1.0},"mesh_group_id":12,)"
         R"("generated_plate_element_ids":[100,101]})"},
    });
}

// Gives all sixteen keys in exactly the reverse of the written order, so the output order can't
// come from the input. It also covers the other accepted spellings: an enumeration as a one-key
// object holding null, whole numbers for floating values (1 comes back as 1.0), and an unknown
// `note` inside an opening, which is dropped. A division count of 0 is read and kept as it is.
TEST(PlateSurface, FullSurfaceInDeclarationOrder) {
    // Inside the raw string `\n` stays a backslash and an n, so it is the JSON escape of a line
    // break in the name; the expected text holds the same escape.
    const std::string in =
        R"({"generated_plate_element_ids":[7],"mesh_group_id":3,)"
        R"("stiffness_modifiers":{"shear":0.8,"membrane":0.9,"bending":0.7},)"
        R"("mesh":{"divisions":{"v":3,"u":0},"method":"Structured","element_shape":"Quad","target_size":0.25},)"
        R"("offset":-0.1,"local_x_direction":[0,1,0],"plane_state":{"PlaneStrain":null},"theory":"Mindlin",)"
        R"("behavior":{"Membrane":null},"thickness":0.3,"material":1,"openings":[{"boundary_node_ids":[],"id":2,"note":1}],)"
        R"("boundary_node_ids":[4,3,2,1],"classification":"wall","name":"W\n1","id":8})";
    const std::string out =
        R"({"id":8,"name":"W\n1","classification":"wall","boundary_node_ids":[4,3,2,1],)"
        R"("openings":[{"id":2,"boundary_node_ids":[]}],"material":1,"thickness":0.3,"behavior":"Membrane",)"
        R"("theory":"Mindlin","plane_state":"PlaneStrain","local_x_direction":[0.0,1.0,0.0],"offset":-0.1,)"
        R"("mesh":{"target_size":0.25,"element_shape":"Quad","method":"Structured","divisions":{"u":0,"v":3}},)"
        R"("stiffness_modifiers":{"membrane":0.9,"bending":0.7,"shear":0.8},"mesh_group_id":3,)"
        R"("generated_plate_element_ids":[7]})";
    EXPECT_EQ(outcome<PlateSurface>(in), out);
    // The written form must be a fixed point: reading it and writing it again may change nothing,
    // or documents would drift with each save.
    EXPECT_EQ(outcome<PlateSurface>(out), out);
}

// With several keys missing, the first in declaration order is reported: the first row lacks both
// `id` and `thickness` and names `id`. Its column 38 is the closing brace, since absence is known
// only there, while a duplicate is reported at the end of the repeated key. In array form optional
// and defaulted positions are passed over, so `[1]` fails with length 3, at the boundary nodes,
// and not with length 1. Null is refused for keys that merely have a default, such as `openings`
// and `offset`, though the optional keys accept it.
TEST(PlateSurface, Refusals) {
    run_table<PlateSurface>({
        {R"({"boundary_node_ids":[1],"material":1})", "ERR missing field `id` at line 1 column 38"},
        {R"({"id":1,"material":1,"thickness":1})", "ERR missing field `boundary_node_ids` at line 1 column 35"},
        {R"({"id":1,"boundary_node_ids":[]})", "ERR missing field `material` at line 1 column 31"},
        {R"({"id":1,"boundary_node_ids":[],"material":1})", "ERR missing field `thickness` at line 1 column 44"},
        {R"({"id":1,"id":1})", "ERR duplicate field `id` at line 1 column 12"},
        // Array form: the position of the first required value missing.
        {R"([])", "ERR invalid length 0, expected struct PlateSurface with 16 elements at line 1 column 2"},
        {R"([1])", "ERR invalid length 3, expected struct PlateSurface with 16 elements at line 1 column 3"},
        {R"([1,null,null,[1,2,3]])",
         "ERR invalid length 5, expected struct PlateSurface with 16 elements at line 1 column 21"},
        {R"([1,null,null,[1,2,3,4],[],2])",
         "ERR invalid length 6, expected struct PlateSurface with 16 elements at line 1 column 28"},
        {R"([1,null,null,[1],[],2,0.2,"Shell","Auto","PlaneStress",null,0.0,null,null,null,[],0])",
         "ERR trailing characters at line 1 column 83"},
        {R"(3)", "ERR invalid type: integer `3`, expected struct PlateSurface at line 1 column 1"},
        {R"({"id":1,"boundary_node_ids":[],"openings":null,"material":1,"thickness":1})",
         "ERR invalid type: null, expected a sequence at line 1 column 46"},
        {R"({"id":1,"boundary_node_ids":[],"material":1,"thickness":"0.2"})",
         "ERR invalid type: string \"0.2\", expected f64 at line 1 column 61"},
        {R"({"id":1,"boundary_node_ids":[],"material":1,"thickness":null})",
         "ERR invalid type: null, expected f64 at line 1 column 60"},
        {R"({"id":1,"boundary_node_ids":[],"material":1,"thickness":1,"offset":null})",
         "ERR invalid type: null, expected f64 at line 1 column 71"},
        {R"({"id":1,"boundary_node_ids":[],"material":1,"thickness":1,"generated_plate_element_ids":null})",
         "ERR invalid type: null, expected a sequence at line 1 column 92"},
        {R"({"id":1,"boundary_node_ids":[],"material":1,"thickness":1,"local_x_direction":[1,0]})",
         "ERR invalid length 2, expected an array of length 3 at line 1 column 83"},
        {R"({"id":1,"boundary_node_ids":[],"material":1,"thickness":1,"openings":[{"id":1}]})",
         "ERR missing field `boundary_node_ids` at line 1 column 78"},
        {R"({"id":1,"boundary_node_ids":[],"material":1,"thickness":1,"openings":[[1]]})",
         "ERR invalid length 1, expected struct PlateOpening with 2 elements at line 1 column 73"},
    });
}

// Reads a surface with one enumeration key set and compares either the value written back or the
// error message. A name may stand as a string or as a one-key object holding null; its case must
// match, and null, a number or an array gives `expected value` instead of falling back to the
// default.
TEST(PlateSurface, EnumerationsAcceptOnlyTheirNames) {
    struct EnumCase {
        std::string key;
        // JSON text put into the document as it stands, so a string value carries its own quotes.
        std::string value;
        std::string expected;  // written value, or the error message without position
    };
    const std::vector<EnumCase> cases = {
        {"behavior", R"("Shell")", R"("Shell")"},
        {"behavior", R"({"Membrane":null})", R"("Membrane")"},
        {"behavior", R"("membrane")", "unknown variant `membrane`, expected `Shell` or `Membrane`"},
        {"behavior", R"(null)", "expected value"},
        {"behavior", R"(0)", "expected value"},
        {"theory", R"("Kirchhoff")", R"("Kirchhoff")"},
        {"theory", R"("mindlin")", "unknown variant `mindlin`, expected one of `Auto`, `Mindlin`, `Kirchhoff`"},
        {"theory", R"(null)", "expected value"},
        {"plane_state", R"("PlaneStrain")", R"("PlaneStrain")"},
        {"plane_state", R"("Plane_Strain")",
         "unknown variant `Plane_Strain`, expected `PlaneStress` or `PlaneStrain`"},
        {"plane_state", R"(["PlaneStrain"])", "expected value"},
    };
    // Ends with the opening quote of the next key, which is why the loop adds only the key's name,
    // then the closing quote and colon. For `behavior` the document ends in `"behavior":"Shell"}`.
    const std::string head = R"({"id":1,"boundary_node_ids":[],"material":1,"thickness":1,")";
    for (const auto& c : cases) {
        const std::string in = head + c.key + "\":" + c.value + "}";
        std::string got;
        try {
            const PlateSurface s = json::read_text<PlateSurface>(in);
            const std::string out = json::write_text(s);
            const std::string key = "\"" + c.key + "\":";
            const auto at = out.find(key) + key.size();
            // Cuts the written value from just behind the key's colon up to the next comma or
            // brace. This works because an enumeration is written as a plain string, even when it
            // was read as an object; the quotes stay in the result, as in the expected column.
            got = out.substr(at, out.find_first_of(",}", at) - at);
        } catch (const json::ParseError& e) {
            // The message alone, without line and column, because the position would shift with
            // the length of each key and value.
            got = e.message();
        }
        EXPECT_EQ(got, c.expected) << c.key << ": " << c.value;
    }
}

// Unlike a surface, this record refuses unknown keys, and does so at the key itself: column 7 is
// the closing quote of `size`. No value is required, so both `{}` and `[]` are accepted.
// `target_size` and `divisions` may be null and are then left out on writing, whereas `method` has
// a default but refuses null.
TEST(PlateMeshSettings, StrictAndDefaulted) {
    run_table<PlateMeshSettings>({
        {R"({})", R"({"element_shape":"Auto","method":"Auto"})"},
        {R"([])", R"({"element_shape":"Auto","method":"Auto"})"},
        {R"([0.5,"Triangle"])", R"({"target_size":0.5,"element_shape":"Triangle","method":"Auto"})"},
        {R"([null,"Quad","Unstructured",[2,3]])",
         R"({"element_shape":"Quad","method":"Unstructured","divisions":{"u":2,"v":3}})"},
        {R"({"target_size":null,"divisions":null})", R"({"element_shape":"Auto","method":"Auto"})"},
        {R"({"size":1})",
         "ERR unknown field `size`, expected one of `target_size`, `element_shape`, `method`, `divisions` at line 1 column 7"},
        {R"({"method":"structured"})",
         "ERR unknown variant `structured`, expected one of `Auto`, `Structured`, `Unstructured` at line 1 column 22"},
        {R"({"element_shape":"Quadrilateral"})",
         "ERR unknown variant `Quadrilateral`, expected one of `Auto`, `Triangle`, `Quad` at line 1 column 32"},
        {R"({"method":null})", "ERR expected value at line 1 column 11"},
        {R"("Auto")", "ERR invalid type: string \"Auto\", expected struct PlateMeshSettings at line 1 column 6"},
    });
    // Here both counts are required, also in array form, and must be unsigned: -1 is refused while
    // 0 passes.
    run_table<PlateMeshDivisions>({
        {R"({"v":3,"u":0})", R"({"u":0,"v":3})"},
        {R"([4,5])", R"({"u":4,"v":5})"},
        {R"({"u":1,"v":1,"w":1})", "ERR unknown field `w`, expected `u` or `v` at line 1 column 16"},
        {R"({"u":1})", "ERR missing field `v` at line 1 column 7"},
        {R"([1])", "ERR invalid length 1, expected struct PlateMeshDivisions with 2 elements at line 1 column 3"},
        {R"({"u":-1,"v":1})", "ERR invalid value: integer `-1`, expected u32 at line 1 column 7"},
    });
    // Inside a surface the strict record refuses, the surface itself does not.
    EXPECT_EQ(outcome<PlateSurface>(R"({"id":1,"boundary_node_ids":[],"material":1,"thickness":1,"mesh":{"x":0}})"),
              "ERR unknown field `x`, expected one of `target_size`, `element_shape`, `method`, `divisions` at line 1 "
              "column 69");
}

// A factor left out becomes 1.0, and all three are written once the record exists. Null is not a
// way to ask for the default here, although null for the whole `stiffness_modifiers` key of a
// surface or element means unset.
TEST(PlateStiffnessModifiers, DefaultsToOneAndRefusesUnknownKeys) {
    run_table<PlateStiffnessModifiers>({
        {R"({"bending":0.5})", R"({"membrane":1.0,"bending":0.5,"shear":1.0})"},
        {R"({})", R"({"membrane":1.0,"bending":1.0,"shear":1.0})"},
        {R"([0.5])", R"({"membrane":0.5,"bending":1.0,"shear":1.0})"},
        {R"({"torsion":1})",
         "ERR unknown field `torsion`, expected one of `membrane`, `bending`, `shear` at line 1 column 10"},
        {R"({"shear":null})", "ERR invalid type: null, expected f64 at line 1 column 13"},
        {R"({"shear":1,"shear":2})", "ERR duplicate field `shear` at line 1 column 18"},
    });
}

// An element follows the surface's rules with eleven positions, five of them enough in array form:
// id, source surface (may be null), nodes, material and thickness. Unknown keys are skipped, but
// the nested stiffness record stays strict. The reader doesn't check the node count: rows with an
// empty `node_ids` fail only at a later key. A direction with a fourth component fails at that
// component, column 77, as trailing characters rather than as a wrong length.
TEST(PlateElement, ReadAndWrite) {
    const std::string minimal_out =
        R"({"id":1,"node_ids":[1,2,3],"material":1,"thickness":0.2,"behavior":"Shell","theory":"Auto","plane_state":"PlaneStress","offset":0.0})";
    run_table<PlateElement>({
        {R"({"thickness":0.2,"material":1,"node_ids":[1,2,3],"id":1})", minimal_out},
        {R"([1,null,[1,2,3],1,0.2])", minimal_out},
        {R"({"id":1,"source_surface_id":null,"node_ids":[1,2,3],"material":1,"thickness":0.2,)"
         R"("local_x_direction":null,"stiffness_modifiers":null,"extra":[{"a":null}]})",
         minimal_out},
        {R"({"stiffness_modifiers":{"shear":0.5},"offset":0.01,"local_x_direction":[1,1,0],"plane_state":"PlaneStrain",)"
         R"("theory":{"Kirchhoff":null},"behavior":"Membrane","thickness":0.1,"material":3,"node_ids":[4,5,6,7],)"
         R"("source_surface_id":9,"id":2})",
         R"({"id":2,"source_surface_id":9,"node_ids":[4,5,6,7],"material":3,"thickness":0.1,"behavior":"Membrane",)"
         R"("theory":"Kirchhoff","plane_state":"PlaneStrain","local_x_direction":[1.0,1.0,0.0],"offset":0.01,)"
         R"("stiffness_modifiers":{"membrane":1.0,"bending":1.0,"shear":0.5}})"},
        {R"([1,null,[1,2,3]])", "ERR invalid length 3, expected struct PlateElement with 11 elements at line 1 column 16"},
        {R"({"id":1,"material":1,"thickness":1})", "ERR missing field `node_ids` at line 1 column 35"},
        {R"({"id":1,"node_ids":[],"material":1,"thickness":1,"behavior":"shell"})",
         "ERR unknown variant `shell`, expected `Shell` or `Membrane` at line 1 column 67"},
        {R"({"id":1,"node_ids":[],"material":1,"thickness":1,"node_ids":[]})",
         "ERR duplicate field `node_ids` at line 1 column 59"},
        {R"({"id":1,"node_ids":[],"material":1,"thickness":1,"stiffness_modifiers":{"axial":1}})",
         "ERR unknown field `axial`, expected one of `membrane`, `bending`, `shear` at line 1 column 79"},
        {R"({"id":1,"node_ids":[],"material":1,"thickness":1,"local_x_direction":[1,0,0,0]})",
         "ERR trailing characters at line 1 column 77"},
        {R"(null)", "ERR invalid type: null, expected struct PlateElement at line 1 column 4"},
    });
    EXPECT_EQ(outcome<std::vector<PlateElement>>("[]"), "[]");
    // A null list is refused, not taken as an empty one.
    EXPECT_EQ(outcome<std::vector<PlateElement>>("null"), "ERR invalid type: null, expected a sequence at line 1 column 4");
}

// JSON has no infinity, so the writer puts null in its place, and null is refused where a number
// is required. Writing therefore succeeds, and the loss shows only on reading, at column 56, the
// end of that null.
TEST(PlateElement, NonFiniteThicknessDoesNotReadBack) {
    PlateElement e;
    e.id = 1;
    e.node_ids = {1, 2, 3};
    e.thickness = std::numeric_limits<double>::infinity();
    const std::string text = json::write_text(e);
    EXPECT_EQ(text,
              R"({"id":1,"node_ids":[1,2,3],"material":0,"thickness":null,"behavior":"Shell","theory":"Auto","plane_state":"PlaneStress","offset":0.0})");
    EXPECT_EQ(outcome<PlateElement>(text), "ERR invalid type: null, expected f64 at line 1 column 56");
}
