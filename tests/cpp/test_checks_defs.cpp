// Unity-check definitions, their specifications and quantity sources, and
// entity selectors: reading, writing, and the messages of refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "document/analysis.hpp"
#include "document/checks.hpp"
#include "json_test_support.hpp"

namespace {

using namespace zelk::document;
using zelk::json::read_text;
using zelk::json::write_text;
using namespace zelk::json_test;

// The selector list of a node selector's `members`, read as the buffered
// content of the tagged node selector that holds it.
constexpr std::string_view kNodesOfMembers = R"({"type":"NodesOfMembers","members":)";
// Wraps the given list text between the fixed prefix and a closing brace, then reads the whole as
// a NodeSelector. The selectors inside therefore pass through the buffered path rather than
// straight from the text. The argument must be one complete JSON value: `[]` gives an empty list,
// while a lone selector object gives the reader's type error.
std::vector<EntitySelector> read_from_content(std::string_view text) {
    const NodeSelector selector = read_text<NodeSelector>(std::string(kNodesOfMembers) + std::string(text) + "}");
    // The prefix fixes the tag, so this alternative must be the active one; std::get throws if a
    // changed prefix ever selects another.
    return std::get<NodeSelector::NodesOfMembers>(selector.value).members;
}

// Hands the reader function itself to error_of, so that the refusal of bad list text comes back as
// a string to compare and does not end the test.
std::string content_error(std::string_view text) { return error_of(read_from_content, text); }

// Builds the expected value of a `Members` selector. The ids stay in the order given and
// repetitions stay in, which the `[5,5,2]` case needs in order to show that reading neither sorts
// nor merges them.
EntitySelector members(std::vector<std::uint32_t> ids) { return EntitySelector{EntitySelector::Members{std::move(ids)}}; }

// Tail of the unknown-variant message. Messages are compared as whole strings, so the names,
// backticks and order here must match the reader's list exactly. The same order gives the variant
// indices used further down: `AllMembers` is 0 and `PlateElements` is 6.
constexpr const char* kSelectorNames =
    "one of `AllMembers`, `Members`, `MemberSets`, `MemberClassification`, `AllPlates`, `PlateSurfaces`, "
    "`PlateElements`";

// ---------------------------------------------------------------------------
// Entity selector

TEST(EntitySelector, ReadsEveryVariantAndWritesTheCompactForm) {
    // `text` is the input, `expected` the value it must give, and `written` the exact output.
    // Output is compared as text, so key order and the lack of spaces are part of the expectation,
    // while the input may use another key order, the array form or extra keys.
    struct Case {
        const char* text;
        EntitySelector expected;
        const char* written;
    };
    // The first seven rows give each variant once in its plain object form, where input and output
    // are the same text. The later rows differ from their output or probe limits: 4294967295 is
    // the largest id a 32-bit unsigned integer holds, and an empty classification is accepted as
    // an ordinary value.
    const Case cases[] = {
        {R"({"type":"AllMembers"})", {EntitySelector::AllMembers{}}, R"({"type":"AllMembers"})"},
        {R"({"type":"Members","ids":[3,7,12]})", members({3, 7, 12}), R"({"type":"Members","ids":[3,7,12]})"},
        {R"({"type":"MemberSets","ids":[2]})", {EntitySelector::MemberSets{{2}}}, R"({"type":"MemberSets","ids":[2]})"},
        {R"({"type":"MemberClassification","value":"beam"})", {EntitySelector::MemberClassification{"beam"}},
         R"({"type":"MemberClassification","value":"beam"})"},
        {R"({"type":"AllPlates"})", {EntitySelector::AllPlates{}}, R"({"type":"AllPlates"})"},
        {R"({"type":"PlateSurfaces","ids":[1,4]})", {EntitySelector::PlateSurfaces{{1, 4}}},
         R"({"type":"PlateSurfaces","ids":[1,4]})"},
        {R"({"type":"PlateElements","ids":[]})", {EntitySelector::PlateElements{}}, R"({"type":"PlateElements","ids":[]})"},
        // Tag after the field, repetitions kept, extra keys dropped.
        {R"({"ids":[5,5,2],"type":"Members"})", members({5, 5, 2}), R"({"type":"Members","ids":[5,5,2]})"},
        {R"({"type":"AllMembers","ids":[1]})", {EntitySelector::AllMembers{}}, R"({"type":"AllMembers"})"},
        {R"({"type":"Members","ids":[1],"note":{"deep":[null,true]}})", members({1}), R"({"type":"Members","ids":[1]})"},
        {R"({"type":"Members","ids":[0,4294967295]})", members({0, 4294967295u}), R"({"type":"Members","ids":[0,4294967295]})"},
        // The classification text is kept as it stands, escapes and all.
        {R"({"value":" Beam \"A\"\t","type":"MemberClassification"})", {EntitySelector::MemberClassification{" Beam \"A\"\t"}},
         R"({"type":"MemberClassification","value":" Beam \"A\"\t"})"},
        {R"({"type":"MemberClassification","value":""})", {EntitySelector::MemberClassification{""}},
         R"({"type":"MemberClassification","value":""})"},
        // Array form: the tag, then the field.
        {R"(["PlateElements",[8,9]])", {EntitySelector::PlateElements{{8, 9}}}, R"({"type":"PlateElements","ids":[8,9]})"},
        {R"(["AllPlates"])", {EntitySelector::AllPlates{}}, R"({"type":"AllPlates"})"},
        {R"(["MemberClassification","column"])", {EntitySelector::MemberClassification{"column"}},
         R"({"type":"MemberClassification","value":"column"})"},
    };
    // Each case runs three checks: text to value, value to text, and the written text back to the
    // same value. The last one catches a writer and a reader that drift apart even when the first
    // two expectations were updated together.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const EntitySelector read = read_text<EntitySelector>(c.text);
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(write_text(read), c.written);
        EXPECT_EQ(read_text<EntitySelector>(write_text(read)), read);
    }
}

// The two tables are split by where a fault is reported. A fault in the tag is placed where
// reading stopped: in `{"type":2,"ids":[6]}` the tag value is the ninth character, hence column 9.
// A fault in the field is known only once the selector has been buffered, so it takes the column
// of the closing bracket: `{"type":"Members"}` is 18 characters long and reports column 18.
TEST(EntitySelector, RefusesMalformedSelectors) {
    // Variant names are case sensitive, so `members` is refused although `Members` exists.
    const std::string unknown = std::string("unknown variant `members`, expected ") + kSelectorNames;
    // A bare string is refused even for `AllMembers`, which has no fields: a selector has to be an
    // object or an array that carries the tag. An integer tag is refused here as well, unlike in
    // buffered content, which the next test covers.
    expect_errors<EntitySelector>(
        {
            {R"({"ids":[1]})", "missing field `type` at line 1 column 11"},
            {"[]", "missing field `type` at line 1 column 2"},
            {R"({"type":"Members","type":"Members","ids":[]})", "duplicate field `type` at line 1 column 24"},
            {R"({"type":2,"ids":[6]})", "invalid type: integer `2`, expected variant identifier at line 1 column 9"},
            {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 12"},
            {R"({"type":"members","ids":[1]})", (unknown + " at line 1 column 17").c_str()},
            {R"("AllMembers")", "invalid type: string \"AllMembers\", expected internally tagged enum EntitySelector at line 1 column 12"},
            {"null", "invalid type: null, expected internally tagged enum EntitySelector at line 1 column 4"},
            {"3", "invalid type: integer `3`, expected internally tagged enum EntitySelector at line 1 column 1"},
        });
    // The field is read from buffered content: every fault stands at the
    // end of the selector.
    expect_errors<EntitySelector>(
        {
            {R"({"type":"Members"})", "missing field `ids` at line 1 column 18"},
            {R"({"type":"MemberClassification"})", "missing field `value` at line 1 column 31"},
            {R"({"ids":[1],"type":"Members","ids":[2]})", "duplicate field `ids` at line 1 column 38"},
            {R"(["Members"])", "invalid length 0, expected struct variant EntitySelector::Members with 1 element at line 1 column 11"},
            {R"(["PlateSurfaces"])",
             "invalid length 0, expected struct variant EntitySelector::PlateSurfaces with 1 element at line 1 column 17"},
            {R"(["Members",[1],[2]])", "invalid length 2, expected 1 element in sequence at line 1 column 19"},
            {R"(["AllMembers",1,2])", "invalid length 2, expected 0 elements in sequence at line 1 column 18"},
            {R"({"ids":"1","type":"Members"})", "invalid type: string \"1\", expected a sequence at line 1 column 28"},
            {R"({"ids":null,"type":"Members"})", "invalid type: null, expected a sequence at line 1 column 29"},
            {R"({"ids":[-1],"type":"Members"})", "invalid value: integer `-1`, expected u32 at line 1 column 29"},
            {R"({"ids":[4294967296],"type":"Members"})",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 37"},
            {R"({"ids":[1.0],"type":"Members"})", "invalid type: floating point `1.0`, expected u32 at line 1 column 30"},
            {R"({"ids":["1"],"type":"Members"})", "invalid type: string \"1\", expected u32 at line 1 column 30"},
            {R"({"type":"MemberClassification","value":5})", "invalid type: integer `5`, expected a string at line 1 column 41"},
        });
}

// Inside buffered content the tag may be the position of a variant instead of its name. Reordering
// the variants would thus change the meaning of such input without any error, and this test pins
// the positions 1 to 4.
TEST(EntitySelector, BufferedContentAcceptsVariantIndices) {
    // Mixes the accepted forms in one list: object with index, array with index, and object with
    // name. Index 1 is `Members`, 2 is `MemberSets`, 3 is `MemberClassification` and 4 is
    // `AllPlates`, so `[4]` is a complete selector while `[3,"x"]` also needs its value.
    const auto list = read_from_content(R"([{"type":1,"ids":[4]},{"type":2,"ids":[6]},[4],{"type":"AllMembers"},[3,"x"]])");
    const std::vector<EntitySelector> expected = {members({4}),
                                                  {EntitySelector::MemberSets{{6}}},
                                                  {EntitySelector::AllPlates{}},
                                                  {EntitySelector::AllMembers{}},
                                                  {EntitySelector::MemberClassification{"x"}}};
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(read_from_content("[]").empty());

    // With seven variants the last valid index is 6, so 7 is the first one refused. It is refused
    // as a value out of range, whereas -1 below is refused as a wrong type because it cannot be an
    // index at all.
    EXPECT_EQ(content_error(R"([{"type":7}])"),
              "invalid value: integer `7`, expected variant index 0 <= i < 7 at line 1 column 12");
    EXPECT_EQ(content_error(R"([{"type":-1}])"), "invalid type: integer `-1`, expected variant identifier at line 1 column 13");
    // The first selector is valid and the second resolves index 1 to `Members`, so the complaint
    // about `ids` shows that an index brings the same field requirements as the name.
    EXPECT_EQ(content_error(R"([{"type":"Members","ids":[1]},{"type":1}])"), "missing field `ids` at line 1 column 41");
    EXPECT_EQ(content_error(R"({"type":"AllMembers"})"), "invalid type: map, expected a sequence at line 1 column 21");
}

// ---------------------------------------------------------------------------
// Quantity sources

QuantitySource source(QuantitySource::MemberForce v) { return QuantitySource{v}; }

// Covers the sources in their object form and, for `MemberForce`, the array form. The written key
// order is fixed per source: `NodeDisplacement` puts `at` before `component`, and
// `DimensionedConstant` puts `value` before `dimension`, whatever the order of the input.
TEST(QuantitySource, ReadsAndWritesEveryVariant) {
    using QS = QuantitySource;
    // A default-constructed Aggregation has to equal `MaxAbs`, because the cases that leave the
    // aggregation out compare against this value and expect `{"type":"MaxAbs"}` in the output.
    const Aggregation max_abs{};
    struct Case {
        const char* text;
        QuantitySource expected;
        const char* written;
    };
    // The constant is set by the index of its alternative, kConstant, and so needs statements of
    // its own before the table. Its case reads the integer 2 and expects `2.0` back: the number is
    // held as a double, and a whole double is written with a decimal part.
    QuantitySource constant;
    constant.value.emplace<QS::kConstant>(2.0);
    // Defaults are treated in two ways on output. An aggregation is written even when it is the
    // default, but `of` is left out when it is `SelfEntity`, so
    // `["N",{"type":"Min"},"SelfEntity"]` comes back without it. A variant without data may also
    // be given as an object holding null, as in `{"ReferenceMember":null}`, and is written as the
    // plain name.
    const Case cases[] = {
        // Only `component`: aggregation MaxAbs, written out; `of` SelfEntity, left out.
        {R"({"MemberForce":{"component":"My"}})", source({MemberForceComponent::My, max_abs, QuantityOf::SelfEntity}),
         R"({"MemberForce":{"component":"My","aggregation":{"type":"MaxAbs"}}})"},
        {R"({"MemberForce":{"of":"ReferenceMember","aggregation":{"fraction":0.25,"type":"AtFraction"},"component":"Bimoment"}})",
         source({MemberForceComponent::Bimoment, Aggregation{Aggregation::AtFraction{0.25}}, QuantityOf::ReferenceMember}),
         R"({"MemberForce":{"component":"Bimoment","aggregation":{"type":"AtFraction","fraction":0.25},"of":"ReferenceMember"}})"},
        {R"({"MemberForce":["N",{"type":"Min"},"SelfEntity"]})",
         source({MemberForceComponent::N, Aggregation{Aggregation::Min{}}, QuantityOf::SelfEntity}),
         R"({"MemberForce":{"component":"N","aggregation":{"type":"Min"}}})"},
        {R"({"MemberForce":["Vz"]})", source({MemberForceComponent::Vz, max_abs, QuantityOf::SelfEntity}),
         R"({"MemberForce":{"component":"Vz","aggregation":{"type":"MaxAbs"}}})"},
        {R"({"Displacement":{"component":"Magnitude"}})", QS{QS::Displacement{DeflectionComponent::Magnitude}},
         R"({"Displacement":{"component":"Magnitude"}})"},
        {R"({"NodeDisplacement":{"component":"Rz","at":"ReferenceNode"}})",
         QS{QS::NodeDisplacement{PositionReference::ReferenceNode, DeflectionComponent::Rz}},
         R"({"NodeDisplacement":{"at":"ReferenceNode","component":"Rz"}})"},
        {R"({"NodePosition":{"at":"ReferenceMemberEnd","axis":"Z"}})",
         QS{QS::NodePosition{PositionReference::ReferenceMemberEnd, GlobalAxis::Z}},
         R"({"NodePosition":{"at":"ReferenceMemberEnd","axis":"Z"}})"},
        // `of` is no field of MemberDeflection: skipped like any unknown key.
        {R"({"MemberDeflection":{"component":"LocalZ","aggregation":{"type":"End","fraction":3},"of":"ReferenceMember"}})",
         QS{QS::MemberDeflection{MemberDeflectionComponent::LocalZ, Aggregation{Aggregation::End{}}}},
         R"({"MemberDeflection":{"component":"LocalZ","aggregation":{"type":"End"}}})"},
        {R"({"Section":{"property":"WplY","of":"SelfEntity"}})", QS{QS::Section{SectionProperty::WplY, QuantityOf::SelfEntity}},
         R"({"Section":{"property":"WplY"}})"},
        {R"({"Material":{"property":"Fy","of":"ReferenceMember"}})",
         QS{QS::Material{MaterialProperty::Fy, QuantityOf::ReferenceMember}},
         R"({"Material":{"property":"Fy","of":"ReferenceMember"}})"},
        {R"({"Geometry":{"property":"Length","of":{"ReferenceMember":null}}})",
         QS{QS::Geometry{GeometryProperty::Length, QuantityOf::ReferenceMember}},
         R"({"Geometry":{"property":"Length","of":"ReferenceMember"}})"},
        {R"({"PlateStress":{"measure":"PrincipalMin"}})", QS{QS::PlateStress{PlateStressMeasure::PrincipalMin}},
         R"({"PlateStress":{"measure":"PrincipalMin"}})"},
        {R"({"Constant":2})", constant, R"({"Constant":2.0})"},
        {R"({"DimensionedConstant":{"dimension":"Moment","value":-1e-7}})",
         QS{QS::DimensionedConstant{-1e-7, Dimension::Moment}},
         R"({"DimensionedConstant":{"value":-1e-7,"dimension":"Moment"}})"},
    };
    // Comparing the value as well as the text matters for omitted fields: a wrong default for `of`
    // could go unseen in the text, but not in the comparison with the expected value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QuantitySource read = read_text<QuantitySource>(c.text);
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(write_text(read), c.written);
        EXPECT_EQ(read_text<QuantitySource>(write_text(read)), read);
    }
}

// JSON has no notation for infinity or NaN, so the writer puts null in their place. The type of
// the lost number cannot be recovered from that text, and null is refused where
// `DimensionedConstant` expects its number, so no round trip is tried here.
TEST(QuantitySource, NonFiniteNumbersAreWrittenAsNull) {
    QuantitySource constant;
    constant.value.emplace<QuantitySource::kConstant>(std::numeric_limits<double>::infinity());
    EXPECT_EQ(write_text(constant), R"({"Constant":null})");
    // Places the NaN two levels down, inside an aggregation, to show that nested numbers follow
    // the same rule. NaN compares unequal to itself, which is why the check is made on the text
    // and not on a value.
    const QuantitySource at{QuantitySource::MemberDeflection{MemberDeflectionComponent::Magnitude,
                                                             Aggregation{Aggregation::AtFraction{std::nan("")}}}};
    EXPECT_EQ(write_text(at), R"({"MemberDeflection":{"component":"Magnitude","aggregation":{"type":"AtFraction","fraction":null}}})");
}

// The long table gives messages without a position, and the short one at the end adds line and
// column. Spaces in its inputs tell an inner end from an outer one: in
// `{"NodeDisplacement":{"at":"Start"} }` the missing field is reported at column 34, the inner
// closing brace, and not at the end of the text.
TEST(QuantitySource, RefusesMalformedSources) {
    // Kept apart because two cases need the full list: an unknown name given as a bare string and
    // one given as an object key.
    const std::string variants =
        "one of `MemberForce`, `Displacement`, `NodeDisplacement`, `NodePosition`, `MemberDeflection`, `Section`, "
        "`Material`, `Geometry`, `PlateStress`, `Constant`, `DimensionedConstant`";
    // A source is an object with exactly one key, so an empty object and a second key both end in
    // `expected value`. Missing array elements are judged by what is required: `MemberForce` can
    // be as short as `["Vz"]`, but `[]` fails for want of a component. One element too many gives
    // `trailing characters`, since this array is read straight from the text, where buffered
    // selectors report a length instead.
    expect_messages<QuantitySource>(
        {
            {R"("MemberForce")", "invalid type: unit variant, expected struct variant"},
            {R"("Constant")", "invalid type: unit variant, expected newtype variant"},
            {R"("Force")", ("unknown variant `Force`, expected " + variants).c_str()},
            {R"({"memberForce":{}})", ("unknown variant `memberForce`, expected " + variants).c_str()},
            {"5", "expected value"},
            {"[]", "expected value"},
            {"null", "expected value"},
            {"{}", "expected value"},
            {R"({"Displacement":{"component":"Dx"},"Constant":1})", "expected value"},
            {R"({"Constant":{}})", "invalid type: map, expected f64"},
            {R"({"Constant":"2"})", "invalid type: string \"2\", expected f64"},
            {R"({"Section":"Area"})", "invalid type: string \"Area\", expected struct variant QuantitySource::Section"},
            {R"({"MemberForce":[]})", "invalid length 0, expected struct variant QuantitySource::MemberForce with 3 elements"},
            {R"({"Displacement":[]})", "invalid length 0, expected struct variant QuantitySource::Displacement with 1 element"},
            {R"({"NodePosition":["Start"]})", "invalid length 1, expected struct variant QuantitySource::NodePosition with 2 elements"},
            {R"({"Displacement":["Dx","Dy"]})", "trailing characters"},
            {R"({"NodeDisplacement":{}})", "missing field `at`"},
            {R"({"NodeDisplacement":{"at":"Start"}})", "missing field `component`"},
            {R"({"PlateStress":{"measure":"VonMises","measure":"VonMises"}})", "duplicate field `measure`"},
            {R"({"PlateStress":{"measure":"vonmises"}})",
             "unknown variant `vonmises`, expected one of `VonMises`, `PrincipalMax`, `PrincipalMin`"},
            {R"({"Geometry":{"property":"Area"}})", "unknown variant `Area`, expected `Length`"},
            {R"({"Section":{"property":"Area","of":"Self"}})", "unknown variant `Self`, expected `SelfEntity` or `ReferenceMember`"},
            {R"({"Section":{"property":"Area","of":null}})", "expected value"},
            {R"({"Displacement":{"component":3}})", "expected value"},
            {R"({"MemberForce":{"component":"N","aggregation":"MaxAbs"}})",
             "invalid type: string \"MaxAbs\", expected internally tagged enum Aggregation"},
            {R"({"MemberForce":{"component":"N","aggregation":null}})",
             "invalid type: null, expected internally tagged enum Aggregation"},
            {R"({"MemberForce":{"component":"N","aggregation":{"type":"AtFraction"}}})", "missing field `fraction`"},
            {R"({"MemberForce":{"component":"N","aggregation":{"type":"AtFraction","fraction":1,"fraction":2}}})",
             "duplicate field `fraction`"},
            {R"({"MemberForce":{"component":"N","aggregation":{"fraction":1}}})", "missing field `type`"},
            {R"({"MemberForce":{"component":"N","aggregation":{"type":"Mean"}}})",
             "unknown variant `Mean`, expected one of `MaxAbs`, `Max`, `Min`, `AtFraction`, `Start`, `End`"},
            {R"({"DimensionedConstant":{"value":null,"dimension":"Length"}})", "invalid type: null, expected f64"},
        });
    // Positions: an aggregation's own fault stands at the end of the aggregation.
    expect_errors<QuantitySource>(
        {
            {R"({"MemberForce":{"aggregation":{"type":"AtFraction"} ,"component":"N"}})",
             "missing field `fraction` at line 1 column 51"},
            {R"({"NodeDisplacement":{"at":"Start"} })", "missing field `component` at line 1 column 34"},
            {R"({"Constant":1,"Displacement":{}})", "expected value at line 1 column 13"},
        });
}

// The display names are the same spellings that the JSON form uses for this measure, so renaming
// one in a single place would make the two differ.
TEST(PlateStressMeasure, DisplayNames) {
    EXPECT_EQ(display_name(PlateStressMeasure::VonMises), "VonMises");
    EXPECT_EQ(display_name(PlateStressMeasure::PrincipalMax), "PrincipalMax");
    EXPECT_EQ(display_name(PlateStressMeasure::PrincipalMin), "PrincipalMin");
}

// ---------------------------------------------------------------------------
// Specifications

TEST(UnityCheckSpec, Ec3SteelDefaultsAndOptionalFactors) {
    // An empty object is a complete steel specification: no field is required.
    const UnityCheckSpec empty = read_text<UnityCheckSpec>(R"({"Ec3Steel":{}})");
    // Index 1 is `Ec3Steel` and index 0 is `Generic`. ASSERT stops the test here on a mismatch,
    // before std::get would throw on the wrong alternative.
    ASSERT_EQ(empty.value.index(), 1u);
    EXPECT_EQ(std::get<Ec3SteelSpec>(empty.value), Ec3SteelSpec{});
    // Eight of the twelve fields appear. The other four, `c1`, `cmy`, `cmz` and `cm_lt`, are
    // optional factors without a value and are left out rather than written as null.
    const std::string defaults_written =
        R"({"Ec3Steel":{"gamma_m0":1.0,"gamma_m1":1.0,"include_buckling":true,"include_ltb":true,"c2":0.0,"c3":0.0,"z_g":0.0,"interaction_method":"AnnexB"}})";
    EXPECT_EQ(write_text(empty), defaults_written);
    // null is "absent" for the optional factors only.
    EXPECT_EQ(read_text<UnityCheckSpec>(R"({"Ec3Steel":{"cmy":null,"c1":null}})"), empty);
    // The array form may stop at any point once the rest has defaults, and here it stops before
    // the first value.
    EXPECT_EQ(read_text<UnityCheckSpec>(R"({"Ec3Steel":[]})"), empty);

    // Sets each field to something other than its default, with the keys in reverse of the written
    // order, so a field that is skipped or swapped shows up. The integers 1 and 0 are read into
    // floating-point fields, and `interaction_method` uses the object form with null. The adjacent
    // literals join into one JSON text.
    const UnityCheckSpec full = read_text<UnityCheckSpec>(
        R"({"Ec3Steel":{"cm_lt":0.4,"cmz":0.6,"cmy":0.9,"interaction_method":{"AnnexA":null},"z_g":-0.1,"c3":1,"c2":0.5,)"
        R"("c1":1.13,"include_ltb":false,"include_buckling":false,"gamma_m1":1.1,"gamma_m0":0}})");
    // Positional initialisation follows the declaration order, from gamma_m0 and gamma_m1 through
    // the two flags, c1, c2, c3, z_g and the method to cmy, cmz and cm_lt. A field inserted or
    // moved in Ec3SteelSpec would shift these values, and several neighbours share a type, so the
    // compiler might not object.
    const Ec3SteelSpec expected{0.0, 1.1, false, false, 1.13, 0.5, 1.0, -0.1, InteractionMethod::AnnexA, 0.9, 0.6, 0.4};
    EXPECT_EQ(std::get<Ec3SteelSpec>(full.value), expected);
    EXPECT_EQ(write_text(full),
              R"({"Ec3Steel":{"gamma_m0":0.0,"gamma_m1":1.1,"include_buckling":false,"include_ltb":false,"c1":1.13,"c2":0.5,)"
              R"("c3":1.0,"z_g":-0.1,"interaction_method":"AnnexA","cmy":0.9,"cmz":0.6,"cm_lt":0.4}})");
    EXPECT_EQ(read_text<UnityCheckSpec>(write_text(full)), full);
    // Array form, trailing values left to their defaults.
    const UnityCheckSpec short_array = read_text<UnityCheckSpec>(R"({"Ec3Steel":[1.05,1.1,true,false,null,0.2]})");
    // Starts from the defaults and changes what the array sets differently. The third value, true,
    // equals the default of include_buckling, and the null in fifth place leaves c1 without a
    // value while holding its position, so that 0.2 lands in c2.
    Ec3SteelSpec short_expected;
    short_expected.gamma_m0 = 1.05;
    short_expected.gamma_m1 = 1.1;
    short_expected.include_ltb = false;
    short_expected.c2 = 0.2;
    EXPECT_EQ(std::get<Ec3SteelSpec>(short_array.value), short_expected);
}

TEST(UnityCheckSpec, GenericSpecWithBindings) {
    // The literals use the delimiter `j` because the text contains `abs(N)"`: a plain raw string
    // would end at that bracket and quote. The three bindings show three layouts: keys in order,
    // array form, and keys reversed.
    const UnityCheckSpec spec = read_text<UnityCheckSpec>(
        R"j({"Generic":{"capacity":"fy * A","demand":"abs(N)","variables":[)j"
        R"j({"name":"N","source":{"Quantity":{"MemberForce":{"component":"N"}}}},)j"
        R"j(["fy",{"Quantity":{"Material":{"property":"Fy"}}}],)j"
        R"j({"source":{"Expression":"  2 * x "},"name":"A"}]}})j");
    ASSERT_EQ(spec.value.index(), 0u);
    const GenericSpec& g = std::get<GenericSpec>(spec.value);
    // Must hold before the elements at index 1 and 2 are used below, hence ASSERT and not EXPECT.
    ASSERT_EQ(g.variables.size(), 3u);
    EXPECT_EQ(g.demand, "abs(N)");
    EXPECT_EQ(g.capacity, "fy * A");
    EXPECT_EQ(g.variables[1].name, "fy");
    // The expression is kept as raw text, outer spaces included. Reading does not parse it or look
    // up its names: `x` is bound nowhere in this specification and is still accepted.
    EXPECT_EQ(std::get<std::string>(g.variables[2].source.value), "  2 * x ");
    EXPECT_EQ(write_text(spec),
              R"j({"Generic":{"variables":[{"name":"N","source":{"Quantity":{"MemberForce":{"component":"N","aggregation":{"type":"MaxAbs"}}}}},)j"
              R"j({"name":"fy","source":{"Quantity":{"Material":{"property":"Fy"}}}},)j"
              R"j({"name":"A","source":{"Expression":"  2 * x "}}],"demand":"abs(N)","capacity":"fy * A"}})j");
    EXPECT_EQ(read_text<UnityCheckSpec>(write_text(spec)), spec);

    // `variables` may be left out and is then written as an empty array, while `demand` and
    // `capacity` have to be present. Present is enough for the reader, so an empty demand passes.
    const UnityCheckSpec bare = read_text<UnityCheckSpec>(R"j({"Generic":{"demand":"","capacity":"1"}})j");
    EXPECT_EQ(write_text(bare), R"j({"Generic":{"variables":[],"demand":"","capacity":"1"}})j");
}

// Unknown keys are refused at both levels, in the specification and in each variable binding,
// unlike in selectors, sources and definitions, which drop them. A misspelt factor such as
// `gamma_M0` thus gives an error and does not silently leave the default in force.
TEST(UnityCheckSpec, RefusesMalformedSpecs) {
    // When several fields are missing, the first required one in declaration order is named:
    // `{"Generic":{}}` reports `demand`, passing over `variables`, which has a default. Null is
    // accepted for the optional factors but not for `gamma_m0`, where a default covers a missing
    // key and not a null one.
    expect_messages<UnityCheckSpec>(
        {
            {R"("Generic")", "invalid type: unit variant, expected newtype variant"},
            {R"("Ec3Steel")", "invalid type: unit variant, expected newtype variant"},
            {R"("Steel")", "unknown variant `Steel`, expected `Generic` or `Ec3Steel`"},
            {R"({"ec3steel":{}})", "unknown variant `ec3steel`, expected `Generic` or `Ec3Steel`"},
            {R"({"Ec3Steel":{},"Generic":{}})", "expected value"},
            {"1", "expected value"},
            {R"({"Generic":5})", "invalid type: integer `5`, expected struct GenericSpec"},
            {R"({"Ec3Steel":null})", "invalid type: null, expected struct Ec3SteelSpec"},
            // Specifications refuse keys they do not define.
            {R"({"Ec3Steel":{"gamma_M0":1.0}})",
             "unknown field `gamma_M0`, expected one of `gamma_m0`, `gamma_m1`, `include_buckling`, `include_ltb`, `c1`, "
             "`c2`, `c3`, `z_g`, `interaction_method`, `cmy`, `cmz`, `cm_lt`"},
            {R"({"Ec3Steel":{"gamma_m0":null}})", "invalid type: null, expected f64"},
            {R"({"Ec3Steel":{"include_ltb":1}})", "invalid type: integer `1`, expected a boolean"},
            {R"({"Ec3Steel":{"c2":1,"c2":1}})", "duplicate field `c2`"},
            {R"({"Ec3Steel":{"interaction_method":"annexA"}})", "unknown variant `annexA`, expected `AnnexA` or `AnnexB`"},
            {R"({"Ec3Steel":{"interaction_method":"A"}})", "unknown variant `A`, expected `AnnexA` or `AnnexB`"},
            {R"({"Ec3Steel":{"interaction_method":null}})", "expected value"},
            {R"({"Ec3Steel":{"interaction_method":{"AnnexA":1}}})", "invalid type: integer `1`, expected unit"},
            {R"({"Generic":{"demand":"1"}})", "missing field `capacity`"},
            {R"({"Generic":{}})", "missing field `demand`"},
            {R"({"Generic":{"demand":"1","capacity":"1","note":""}})",
             "unknown field `note`, expected one of `variables`, `demand`, `capacity`"},
            {R"({"Generic":[[]]})", "invalid length 1, expected struct GenericSpec with 3 elements"},
            {R"({"Generic":{"variables":null,"demand":"1","capacity":"1"}})", "invalid type: null, expected a sequence"},
            {R"({"Generic":{"variables":[{"name":"x"}],"demand":"1","capacity":"1"}})", "missing field `source`"},
            {R"({"Generic":{"variables":[{"source":{"Expression":"1"}}],"demand":"1","capacity":"1"}})", "missing field `name`"},
            {R"({"Generic":{"variables":[{"name":"x","unit":"m"}],"demand":"1","capacity":"1"}})",
             "unknown field `unit`, expected `name` or `source`"},
            {R"({"Generic":{"variables":[["x"]],"demand":"1","capacity":"1"}})",
             "invalid length 1, expected struct VarBinding with 2 elements"},
            {R"({"Generic":{"variables":[{"name":"x","source":"Expression"}],"demand":"1","capacity":"1"}})",
             "invalid type: unit variant, expected newtype variant"},
            {R"({"Generic":{"variables":[{"name":"x","source":{"Expression":1}}],"demand":"1","capacity":"1"}})",
             "invalid type: integer `1`, expected a string"},
            {R"({"Generic":{"variables":[{"name":"x","source":{"Formula":"1"}}],"demand":"1","capacity":"1"}})",
             "unknown variant `Formula`, expected `Quantity` or `Expression`"},
            {R"({"Generic":{"variables":[{"name":"x","source":{"Expression":"1","Quantity":{}}}],"demand":"1","capacity":"1"}})",
             "expected value"},
        });
}

// ---------------------------------------------------------------------------
// Definitions

constexpr const char* kMinimal =
    R"({"id":"uc1","name":"Members","applies_to":{"type":"AllMembers"},"spec":{"Ec3Steel":{}}})";

// Uses the smallest accepted object: id, name, applies_to and spec. Everything else has to come
// from defaults.
TEST(UnityCheckDefinition, MinimalDefinitionTakesItsDefaults) {
    const auto d = read_text<UnityCheckDefinition>(kMinimal);
    EXPECT_EQ(d.id, "uc1");
    EXPECT_EQ(d.name, "Members");
    EXPECT_FALSE(d.description);
    EXPECT_FALSE(d.limit_state);
    EXPECT_FALSE(d.report_template);
    EXPECT_TRUE(d.load_combination_ids.empty());
    // The default thresholds are part of the file format: a definition saved without them takes
    // these three numbers when read, so changing them changes the meaning of such input.
    EXPECT_EQ(d.thresholds, (std::array<double, 3>{0.8, 0.95, 1.0}));
    EXPECT_EQ(d.applies_to, EntitySelector{EntitySelector::AllMembers{}});
    // The three optional fields without a value disappear from the output, but the empty list of
    // load combinations and the default thresholds are written out. A minimal definition therefore
    // grows when it is read and saved once.
    EXPECT_EQ(write_text(d),
              R"({"id":"uc1","name":"Members","applies_to":{"type":"AllMembers"},"load_combination_ids":[],)"
              R"("thresholds":[0.8,0.95,1.0],"spec":{"Ec3Steel":{"gamma_m0":1.0,"gamma_m1":1.0,"include_buckling":true,)"
              R"("include_ltb":true,"c2":0.0,"c3":0.0,"z_g":0.0,"interaction_method":"AnnexB"}}})");
    // null stands for absent where a field may be absent.
    const auto with_nulls = read_text<UnityCheckDefinition>(
        R"({"id":"uc1","name":"Members","description":null,"limit_state":null,"report_template":null,)"
        R"("applies_to":{"type":"AllMembers"},"spec":{"Ec3Steel":{}}})");
    EXPECT_EQ(with_nulls, d);
}

// The order that is kept is the writer's own, not that of the input. The input lists its keys in
// reverse, with `x-note` in between, and the output still starts at `id` and ends at
// `report_template`. The nested value of `x-note` has to be skipped as a whole for the keys after
// it to be read properly.
TEST(UnityCheckDefinition, FullDefinitionKeepsKeyOrderAndDropsUnknownKeys) {
    const std::string text = R"({
        "report_template": "{{name}}: {{uc}}",
        "x-note": {"anything": [1, {"deep": null}]},
        "spec": {"Generic": {"demand": "N", "capacity": "Nrd", "variables": [
            {"name": "N", "source": {"Quantity": {"MemberForce": {"component": "N", "aggregation": {"type": "Max"}}}}},
            {"name": "Nrd", "source": {"Expression": "1000"}}]}},
        "thresholds": [0.9, 0.5, 1.2],
        "load_combination_ids": [4294967295, 0, 3],
        "limit_state": {"ULS": null},
        "applies_to": {"ids": [1, 2], "type": "MemberSets"},
        "description": "Axial \"check\"",
        "name": "Axial",
        "id": "A-1"
    })";
    const auto d = read_text<UnityCheckDefinition>(text);
    EXPECT_EQ(d.limit_state, LimitState::ULS);
    // The thresholds stay in the order given even though 0.5 follows 0.9: reading neither sorts
    // them nor demands that they rise. The ids on the next line likewise keep their order, from
    // the largest 32-bit value down to 0 and up to 3.
    EXPECT_EQ(d.thresholds, (std::array<double, 3>{0.9, 0.5, 1.2}));
    EXPECT_EQ(d.load_combination_ids, (std::vector<std::uint32_t>{4294967295u, 0, 3}));
    const std::string written =
        R"({"id":"A-1","name":"Axial","description":"Axial \"check\"","applies_to":{"type":"MemberSets","ids":[1,2]},)"
        R"("limit_state":"ULS","load_combination_ids":[4294967295,0,3],"thresholds":[0.9,0.5,1.2],)"
        R"("spec":{"Generic":{"variables":[{"name":"N","source":{"Quantity":{"MemberForce":{"component":"N",)"
        R"("aggregation":{"type":"Max"}}}}},{"name":"Nrd","source":{"Expression":"1000"}}],"demand":"N","capacity":"Nrd"}},)"
        R"("report_template":"{{name}}: {{uc}}"})";
    EXPECT_EQ(write_text(d), written);
    EXPECT_EQ(read_text<UnityCheckDefinition>(written), d);

    // The list as the analysis block holds it: always an array.
    const auto list = read_text<std::vector<UnityCheckDefinition>>(std::string("[") + kMinimal + "," + written + "]");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], d);
    // An empty list still has to be written as `[]` and not as null or nothing.
    EXPECT_EQ(write_text(std::vector<UnityCheckDefinition>{}), "[]");
}

TEST(UnityCheckDefinition, ThresholdsAndIds) {
    // Appends one complete `"key":value` pair to an otherwise valid definition, so a refusal can
    // be blamed on that pair alone. The pair must not repeat one of the four keys already there,
    // or the duplicate would be reported instead.
    auto with = [](const std::string& key_value) {
        return std::string(R"({"id":"c","name":"n","applies_to":["AllPlates"],"spec":{"Ec3Steel":{}},)") + key_value + "}";
    };
    EXPECT_EQ(read_text<UnityCheckDefinition>(with(R"("thresholds":[1,2,3])")).thresholds,
              (std::array<double, 3>{1.0, 2.0, 3.0}));
    // The strings made by `with` are temporaries that live until the end of this full expression,
    // so the pointers from c_str() are valid during the call. Moving the table into a variable of
    // its own would leave them dangling. The threshold cases sit on both sides of the fixed size:
    // two values give a length error, a fourth gives `trailing characters`, and a comma with
    // nothing after it has its own message.
    expect_messages<UnityCheckDefinition>(
        {
            {with(R"("thresholds":[0.5,0.9])").c_str(), "invalid length 2, expected a tuple of size 3"},
            {with(R"("thresholds":[0.5,0.9,1,2])").c_str(), "trailing characters"},
            {with(R"("thresholds":[0.5,0.9,1,])").c_str(), "trailing comma"},
            {with(R"("thresholds":null)").c_str(), "invalid type: null, expected a tuple of size 3"},
            {with(R"("load_combination_ids":[-1])").c_str(), "invalid value: integer `-1`, expected u32"},
            {with(R"("load_combination_ids":[1.5])").c_str(), "invalid type: floating point `1.5`, expected u32"},
            {with(R"("load_combination_ids":null)").c_str(), "invalid type: null, expected a sequence"},
            {with(R"("limit_state":"uls")").c_str(), "unknown variant `uls`, expected one of `SLS`, `ULS`, `FLS`, `ALS`"},
        });

    UnityCheckDefinition d = read_text<UnityCheckDefinition>(kMinimal);
    // One NaN, one infinity and one finite number in the same array show that each element is
    // replaced on its own: the first two become null and 1e-6 stays in its place. Searching for
    // the fragment keeps the check independent of the rest of the definition.
    d.thresholds = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), 1e-6};
    EXPECT_NE(write_text(d).find(R"("thresholds":[null,null,1e-6])"), std::string::npos);
}

TEST(UnityCheckDefinition, RefusesMalformedDefinitions) {
    // The length in an array error is the position, counted from zero, of the first required value
    // that is missing, not the number of elements given. `["a","n"]` has two elements but reports
    // 3, because the description at position 2 may be absent and applies_to at position 3 may not.
    // With applies_to added, positions 4 to 6 fall back to defaults and spec at position 7 gives
    // the 7.
    expect_errors<UnityCheckDefinition>(
        {
            {R"({"id":1,"name":"n","applies_to":{"type":"AllMembers"},"spec":{"Ec3Steel":{}}})",
             "invalid type: integer `1`, expected a string at line 1 column 7"},
            {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
            {R"({"id":"a","name":"n","applies_to":{"type":"AllMembers"}})", "missing field `spec` at line 1 column 56"},
            {R"({"id":"a","applies_to":{"type":"AllMembers"}})", "missing field `name` at line 1 column 45"},
            {R"({"id":"a","name":"n","spec":{"Ec3Steel":{}}})", "missing field `applies_to` at line 1 column 44"},
            {R"(["a","n"])", "invalid length 3, expected struct UnityCheckDefinition with 9 elements at line 1 column 9"},
            {R"(["a","n",null,{"type":"AllMembers"}])",
             "invalid length 7, expected struct UnityCheckDefinition with 9 elements at line 1 column 36"},
            {R"(["a","n",null,{"type":"AllMembers"},null,[],[1,1,1],{"Ec3Steel":{}},null,0])",
             "trailing characters at line 1 column 74"},
            {"7", "invalid type: integer `7`, expected struct UnityCheckDefinition at line 1 column 1"},
            // A selector's own fault stands at the end of the selector.
            {R"({"id":"a","name":"n","applies_to":{"type":"Members"},"spec":{"Ec3Steel":{}}})",
             "missing field `ids` at line 1 column 52"},
        });
    // The array form: every value up to `spec`; `report_template` may be left off.
    const auto d = read_text<UnityCheckDefinition>(R"(["a","n",null,{"type":"AllMembers"},null,[],[1,1,1],{"Ec3Steel":{}}])");
    // Every threshold is 1 here, which differs from the defaults in the first two places and so
    // proves that the array value was used.
    EXPECT_EQ(d.thresholds, (std::array<double, 3>{1.0, 1.0, 1.0}));
    EXPECT_FALSE(d.report_template);
    // Fills all nine positions, including the optional ones that were null or left off above, so
    // that description, limit state and report template are each shown to land in their own field.
    const auto e =
        read_text<UnityCheckDefinition>(R"(["a","n","d",{"type":"AllMembers"},"SLS",[2],[1,1,1],{"Ec3Steel":{}},"t"])");
    EXPECT_EQ(e.description, "d");
    EXPECT_EQ(e.limit_state, LimitState::SLS);
    EXPECT_EQ(e.report_template, "t");
}

}  // namespace
