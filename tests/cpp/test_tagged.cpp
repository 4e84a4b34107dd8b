// The tagged-enumeration mechanism, on small types of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "json/tagged.hpp"
#include "json_test_support.hpp"

namespace {

// Internally tagged by "kind": a unit variant, a one-field variant, a
// variant with a required and a defaulted field.
struct Shape {
    // A variant without fields: no RecordDef is given for it. In the object form, extra keys
    // beside its tag are skipped, while in the array form an element after the tag is an error, as
    // in ["Dot",1].
    struct Dot {
        bool operator==(const Dot&) const = default;
    };
    struct Line {
        std::vector<std::uint32_t> ids;
        bool operator==(const Line&) const = default;
    };
    struct Arc {
        double radius = 0.0;
        // Stands in when the text leaves the field out: {"kind":"Arc","radius":2} reads as an open
        // arc. It is still written out in full, as "closed":false.
        bool closed = false;
        bool operator==(const Arc&) const = default;
    };
    // The order of the alternatives must match the names in TaggedDef<Shape>::variants, since the
    // two are paired by position alone. Swapping Line and Arc here but not there would read "Line"
    // into an Arc.
    std::variant<Dot, Line, Arc> value;
    // Goes through std::variant, which compares the held index first and then the alternatives
    // with their own operator==. That is why even the empty Dot declares one; without it this
    // comparison would be deleted and the EXPECT_EQ checks would not compile.
    bool operator==(const Shape&) const = default;
};

// Holds a list of shapes under a tagged wrapper, so that the list is read
// from a buffered value.
struct Group {
    struct Plain {
        std::uint32_t id;
        bool operator==(const Plain&) const = default;
    };
    struct Of {
        std::vector<Shape> shapes;
        bool operator==(const Of&) const = default;
    };
    // Of stands second, so a Group holding a list has index 1, which the integer-tag test asserts
    // before taking the list out.
    std::variant<Plain, Of> value;
    bool operator==(const Group&) const = default;
};

// Externally tagged: unit, newtype and struct variants.
struct Ref {
    // First in the variant, so a default-constructed Ref holds it; make_ref relies on this for an
    // index it does not handle.
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Pair {
        double a = 0.0;
        // The default is 1.0 and not zero, so a field filled in from its default can be told apart
        // from one that was merely zeroed.
        double b = 1.0;
        bool operator==(const Pair&) const = default;
    };
    // Two alternatives share the type std::uint32_t, so only the index separates them. Access by
    // type, such as std::get<std::uint32_t>, would not compile, and First with 4 is unequal to
    // Second with 4 because the indices 1 and 2 differ.
    std::variant<None, std::uint32_t, std::uint32_t, Pair> value;
    bool operator==(const Ref&) const = default;
};

}  // namespace

namespace zelk::json {

template <>
struct RecordDef<Shape::Line> {
    static constexpr std::string_view name = "Line";
    static constexpr auto fields = std::make_tuple(required("ids", &Shape::Line::ids));
};
template <>
struct RecordDef<Shape::Arc> {
    static constexpr std::string_view name = "Arc";
    // The order of this tuple is also the order of the array form after the tag and of the written
    // keys: ["Arc",1.5,true] gives radius 1.5 and closed true. A defaulted field may be missing at
    // the end, as in ["Arc",1.5], yet the length error for ["Arc"] still counts it and asks for 2
    // elements.
    static constexpr auto fields =
        std::make_tuple(required("radius", &Shape::Arc::radius), defaulted("closed", &Shape::Arc::closed));
};
template <>
struct TaggedDef<Shape> {
    static constexpr std::string_view name = "Shape";
    static constexpr std::string_view tag = "kind";
    // Position in this array is the variant's index, which is what an integer tag refers to inside
    // buffered content: 0 is Dot, 1 is Line, 2 is Arc. The unknown-variant message lists the names
    // in the same order, and they match by exact case, so "dot" is refused.
    static constexpr std::array<std::string_view, 3> variants{"Dot", "Line", "Arc"};
    static constexpr auto value = &Shape::value;
};

template <>
struct RecordDef<Group::Plain> {
    static constexpr std::string_view name = "Plain";
    static constexpr auto fields = std::make_tuple(required("id", &Group::Plain::id));
};
template <>
struct RecordDef<Group::Of> {
    static constexpr std::string_view name = "Of";
    static constexpr auto fields = std::make_tuple(required("shapes", &Group::Of::shapes));
};
template <>
struct TaggedDef<Group> {
    static constexpr std::string_view name = "Group";
    // Differs from the "kind" of the shapes inside, so a missing or duplicate tag error names the
    // level it belongs to.
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 2> variants{"Plain", "Of"};
    static constexpr auto value = &Group::value;
};

template <>
struct RecordDef<Ref::Pair> {
    static constexpr std::string_view name = "Pair";
    static constexpr auto fields = std::make_tuple(required("a", &Ref::Pair::a), defaulted("b", &Ref::Pair::b));
};
// Unlike the definitions of Shape and Group, this one has no tag member: the variant's name is
// itself the string, or the single key of an object that wraps the content.
template <>
struct TaggedDef<Ref> {
    static constexpr std::string_view name = "Ref";
    // First and Second carry the same payload type, so exchanging these two names would still
    // compile and would silently swap their meaning.
    static constexpr std::array<std::string_view, 4> variants{"None", "First", "Second", "Pair"};
    static constexpr auto value = &Ref::value;
};

}  // namespace zelk::json

namespace {

using namespace zelk::json_test;

Shape line(std::vector<std::uint32_t> ids) { return Shape{Shape::Line{std::move(ids)}}; }

struct ReadCase {
    const char* text;
    Shape expected;
};

TEST(InternallyTagged, ReadsObjectAndArrayFormsWithTagAnywhere) {
    // Tag first, last and in the middle. The second text gives "ids" a number, which Line would
    // refuse, and still reads as Dot: a key the chosen variant does not define is skipped whatever
    // its value. The repeated 5 in the third shows that lists keep order and duplicates.
    const ReadCase cases[] = {
        {R"({"kind":"Dot"})", Shape{Shape::Dot{}}},
        {R"({"x":[1,{"y":2}],"kind":"Dot","ids":7})", Shape{Shape::Dot{}}},
        {R"({"ids":[5,5,2],"kind":"Line"})", line({5, 5, 2})},
        {R"( { "kind" : "Line" , "note" : "x", "ids" : [ ] } )", line({})},
        {R"({"kind":"Arc","radius":2})", Shape{Shape::Arc{2.0, false}}},
        {R"({"closed":true,"radius":0.5,"kind":"Arc"})", Shape{Shape::Arc{0.5, true}}},
        {R"(["Dot"])", Shape{Shape::Dot{}}},
        {R"(["Line",[8,9]])", line({8, 9})},
        {R"(["Arc",1.5])", Shape{Shape::Arc{1.5, false}}},
        {R"(["Arc",1.5,true])", Shape{Shape::Arc{1.5, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zelk::json::read_text<Shape>(c.text), c.expected);
    }
}

TEST(InternallyTagged, WritesObjectWithTagFirstAndReadsBack) {
    const Shape shapes[] = {Shape{Shape::Dot{}}, line({3, 7, 12}), line({}), Shape{Shape::Arc{0.25, true}}};
    // Runs parallel to shapes, with entry k the text of shapes[k]; the loop is bounded by shapes
    // alone, so a shape added there needs its text here.
    const char* written[] = {R"({"kind":"Dot"})", R"({"kind":"Line","ids":[3,7,12]})", R"({"kind":"Line","ids":[]})",
                             R"({"kind":"Arc","radius":0.25,"closed":true})"};
    for (std::size_t k = 0; k < std::size(shapes); ++k) {
        const std::string text = zelk::json::write_text(shapes[k]);
        // The comparison with a fixed text comes beside the round trip because a writer and reader
        // that shared the same mistake would still agree with each other.
        EXPECT_EQ(text, written[k]);
        EXPECT_EQ(zelk::json::read_text<Shape>(text), shapes[k]);
    }
}

TEST(InternallyTagged, ErrorsFromTheTextItself) {
    // Errors of the first pass stand where the reader found them.
    const TextCase cases[] = {
        {R"("Dot")", "invalid type: string \"Dot\", expected internally tagged enum Shape at line 1 column 5"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Shape at line 1 column 1"},
        {"null", "invalid type: null, expected internally tagged enum Shape at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"ids":[1]})", "missing field `kind` at line 1 column 11"},
        {"[]", "missing field `kind` at line 1 column 2"},
        {R"({"kind":"Dot","kind":"Dot"})", "duplicate field `kind` at line 1 column 20"},
        {"{\"kind\":\"Dot\",\"kind\"\n:\"Dot\"}", "duplicate field `kind` at line 1 column 20"},
        {R"({"ids":[1,],"kind":"Line"})", "trailing comma at line 1 column 11"},
        {R"({"kind":"dot"})", "unknown variant `dot`, expected one of `Dot`, `Line`, `Arc` at line 1 column 13"},
        {R"({"kind":1,"ids":[]})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
        {R"([1])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
        {R"({"kind":"Line","ids":[{"a":1,}]})", "trailing comma at line 1 column 30"},
        {R"({"kind":"Line","ids":[1 2]})", "expected `,` or `]` at line 1 column 25"},
        {R"({"kind":"Line","ids":1e999})", "number out of range at line 1 column 26"},
        {R"({"kind":"Dot")", "EOF while parsing an object at line 1 column 13"},
    };
    expect_errors<Shape>(cases);
}

TEST(InternallyTagged, ContentErrorsStandBehindTheWholeValue) {
    // The variant's fields are read from buffered content: wherever the
    // fault, the position is the end of the tagged value.
    const TextCase cases[] = {
        {R"({"kind":"Line"} )", "missing field `ids` at line 1 column 15"},
        {R"({"ids":[1],"kind":"Line","ids":[2]})", "duplicate field `ids` at line 1 column 35"},
        {R"({"ids":[-1],"kind":"Line"})", "invalid value: integer `-1`, expected u32 at line 1 column 26"},
        {R"({"ids":[1.0],"kind":"Line"})", "invalid type: floating point `1.0`, expected u32 at line 1 column 27"},
        {R"({"ids":"1","kind":"Line"})", "invalid type: string \"1\", expected a sequence at line 1 column 25"},
        {R"(["Line"])", "invalid length 0, expected struct variant Shape::Line with 1 element at line 1 column 8"},
        {R"(["Arc"])", "invalid length 0, expected struct variant Shape::Arc with 2 elements at line 1 column 7"},
        {R"(["Line",[1],2])", "invalid length 2, expected 1 element in sequence at line 1 column 14"},
        {R"(["Arc",1,true,3,4])", "invalid length 4, expected 2 elements in sequence at line 1 column 18"},
        {R"(["Dot",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 9"},
        {"[\"Line\",\n[true]\n]", "invalid type: boolean `true`, expected u32 at line 3 column 1"},
    };
    expect_errors<Shape>(cases);
}

TEST(InternallyTagged, NestingLimitCountsInsideBufferedContent) {
    // 127 levels are read (the tagged object itself is level 1); the 128th
    // is refused even under a key that the variant does not define.
    auto nested = [](int levels) {
        std::string text = R"({"kind":"Dot","x":)";
        // One bracket fewer than levels, as the object takes the first level. For 128 that makes
        // 127 brackets after an 18-character prefix, so the refused one is at column 18 + 127 =
        // 145.
        text += std::string(static_cast<std::size_t>(levels - 1), '[');
        text += std::string(static_cast<std::size_t>(levels - 1), ']');
        text += "}";
        return text;
    };
    EXPECT_EQ(zelk::json::read_text<Shape>(nested(127)), Shape{Shape::Dot{}});
    EXPECT_EQ(read_error<Shape>(nested(128)), "recursion limit exceeded at line 1 column 145");
}

TEST(InternallyTagged, IntegerTagsOnlyInsideBufferedValues) {
    // A Group's fields are read in a second pass, so the shapes in its list
    // come from a buffered value and may name their variant by index.
    const Group g = zelk::json::read_text<Group>(R"({"shapes":[{"kind":1,"ids":[4]},[0],{"kind":"Arc","radius":1}],"type":"Of"})");
    // An ASSERT, since std::get on the next line would throw if another alternative were held; the
    // size check likewise guards the indexing below it.
    ASSERT_EQ(g.value.index(), 1u);
    const auto& shapes = std::get<Group::Of>(g.value).shapes;
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0], line({4}));
    EXPECT_EQ(shapes[1], Shape{Shape::Dot{}});
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside Arc{1.0, false} would split the macro's arguments.
    EXPECT_EQ(shapes[2], (Shape{Shape::Arc{1.0, false}}));

    // Every fault inside the list is reported at the end of the Group.
    const TextCase cases[] = {
        {R"({"type":"Of","shapes":[{"kind":3}]} )", "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 35"},
        {R"({"type":"Of","shapes":[{"kind":-1}]})", "invalid type: integer `-1`, expected variant identifier at line 1 column 36"},
        {R"({"type":"Of","shapes":[{"kind":1.0}]})", "invalid type: floating point `1.0`, expected variant identifier at line 1 column 37"},
        {R"({"type":"Of","shapes":[{"kind":"Dot","kind":"Dot"}]})", "duplicate field `kind` at line 1 column 52"},
        {R"({"type":"Of","shapes":[{"ids":[]}]})", "missing field `kind` at line 1 column 35"},
        {R"({"type":"Of","shapes":[{"kind":"Line"}]})", "missing field `ids` at line 1 column 40"},
        {R"({"type":"Of","shapes":["Dot"]})", "invalid type: string \"Dot\", expected internally tagged enum Shape at line 1 column 30"},
    };
    expect_errors<Group>(cases);
    // Read directly, an integer tag is no variant identifier.
    EXPECT_EQ(read_error<Group>(R"({"type":1,"shapes":[]})"),
              "invalid type: integer `1`, expected variant identifier at line 1 column 9");
    // Integer tags are not kept: the shapes are written with their names, and the arc's defaulted
    // field appears explicitly.
    EXPECT_EQ(zelk::json::write_text(g),
              R"({"type":"Of","shapes":[{"kind":"Line","ids":[4]},{"kind":"Dot"},{"kind":"Arc","radius":1.0,"closed":false}]})");
}

// Sets the alternative by index, because the two integer variants cannot be told apart by type. An
// index other than 1 or 2 leaves the default None and ignores id.
Ref make_ref(std::size_t index, std::uint32_t id) {
    Ref r;
    if (index == 1) r.value.emplace<1>(id);
    if (index == 2) r.value.emplace<2>(id);
    return r;
}

TEST(ExternallyTagged, ReadsAndWritesEachKindOfVariant) {
    // Has a separate written text because several inputs share one output form: {"None":null} is
    // written as "None", and the array [0.5] as an object with b filled in as 1.0.
    struct Case {
        const char* text;
        Ref expected;
        const char* written;
    };
    const Case cases[] = {
        {R"("None")", Ref{Ref::None{}}, R"("None")"},
        {R"({"None":null})", Ref{Ref::None{}}, R"("None")"},
        {R"({"First":4})", make_ref(1, 4), R"({"First":4})"},
        {R"( { "Second" : 4294967295 } )", make_ref(2, 4294967295u), R"({"Second":4294967295})"},
        {R"({"Pair":{"a":2}})", Ref{Ref::Pair{2.0, 1.0}}, R"({"Pair":{"a":2.0,"b":1.0}})"},
        {R"({"Pair":{"b":3,"c":[],"a":2}})", Ref{Ref::Pair{2.0, 3.0}}, R"({"Pair":{"a":2.0,"b":3.0}})"},
        {R"({"Pair":[0.5]})", Ref{Ref::Pair{0.5, 1.0}}, R"({"Pair":{"a":0.5,"b":1.0}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Ref r = zelk::json::read_text<Ref>(c.text);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(zelk::json::write_text(r), c.written);
    }
}

TEST(ExternallyTagged, Errors) {
    // With no tag to search for, content errors stand at the fault itself and not at the end of
    // the value: in {"First":-1} the column is 11, the end of the number, though the brace is at
    // 12. A surplus array element is reported as trailing characters at that element, where the
    // internally tagged form reports a length. An object must hold exactly one key, so both {} and
    // a second key fail.
    const TextCase cases[] = {
        {R"("First")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
        {R"("Pair")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
        {R"("Third")", "unknown variant `Third`, expected one of `None`, `First`, `Second`, `Pair` at line 1 column 7"},
        {R"({"Third":1})", "unknown variant `Third`, expected one of `None`, `First`, `Second`, `Pair` at line 1 column 8"},
        {R"({"First":1,"Second":2})", "expected value at line 1 column 10"},
        {R"({"First":1)", "EOF while parsing an object at line 1 column 10"},
        {"{}", "expected value at line 1 column 2"},
        {"7", "expected value at line 1 column 1"},
        {"[]", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
        {R"({"None":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
        {R"({"First":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {R"({"Pair":5})", "invalid type: integer `5`, expected struct variant Ref::Pair at line 1 column 9"},
        {R"({"Pair":{"b":1}})", "missing field `a` at line 1 column 15"},
        {R"({"Pair":{"a":1,"a":1}})", "duplicate field `a` at line 1 column 18"},
        {R"({"Pair":[]})", "invalid length 0, expected struct variant Ref::Pair with 2 elements at line 1 column 10"},
        {R"({"Pair":[1,2,3]})", "trailing characters at line 1 column 14"},
    };
    expect_errors<Ref>(cases);
}

TEST(TaggedTexts, NamesAndLengths) {
    using namespace zelk::json;
    // The names passed below are plain strings; no types called EntityRef or PlatePressureTarget
    // are needed here.
    EXPECT_EQ(struct_variant_name_text("EntityRef", "Member"), "struct variant EntityRef::Member");
    // A count of 1 takes the singular "element"; the Arc and Pair errors above cover the plural.
    EXPECT_EQ(length_text(struct_variant_name_text("EntityRef", "MemberSet"), 1),
              "struct variant EntityRef::MemberSet with 1 element");
    EXPECT_EQ(tagged_enum_name_text("PlatePressureTarget"), "internally tagged enum PlatePressureTarget");
    // The upper bound is exclusive: with 7 variants the valid indices are 0 to 6.
    EXPECT_EQ(variant_index_text(7), "variant index 0 <= i < 7");
}

}  // namespace
