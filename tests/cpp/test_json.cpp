// The JSON layer on its own: reader messages and positions, number and string
// writing, skipping, nesting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "document/result_set.hpp"
#include "document/settings.hpp"
#include "json/record.hpp"
#include "json/sink.hpp"
#include "json_test_support.hpp"

using namespace zelk;

namespace {

// A small record exercising every presence rule.
struct Probe {
    std::uint32_t id = 0;
    double x = 0.0;
    // An absent key and a null both leave this empty, and when empty it is still written as
    // `null`. That sets it apart from `label`, whose key is left out of the text when there is no
    // value.
    std::optional<std::uint32_t> ref;
    // Defaulted means the key may be missing, not that null is accepted: `"flag":null` is refused
    // as a wrong type, and so is null for `ids`.
    bool flag = false;
    std::vector<std::uint32_t> ids;
    std::optional<std::string> label;
};

// Has defaults for both fields and refuses unknown keys, so `[]` reads as two zeros and a stray
// key is an error. Probe is the opposite on both counts.
struct Strict {
    double a = 0.0;
    double b = 0.0;
};

}  // namespace

namespace zelk::json {
// The specialisation has to be declared before anything instantiates RecordDef for this type, so
// it stands ahead of the tests that read and write it.
template <>
struct RecordDef<Probe> {
    // This text reaches the user: messages say `expected struct Probe`.
    static constexpr std::string_view name = "Probe";
    // The order here is also the order of the written keys and of the elements when a record is
    // given as an array. In that form `ref` may be null but not absent: `[1,2]` fails with invalid
    // length 2, while `[1,2,null]` reads and leaves the last three fields at their defaults.
    static constexpr auto fields =
        std::make_tuple(required("id", &Probe::id), required("x", &Probe::x), optional("ref", &Probe::ref),
                        defaulted("flag", &Probe::flag), defaulted("ids", &Probe::ids),
                        defaulted("label", &Probe::label, Emit::WhenPresent));
};
template <>
struct RecordDef<Strict> {
    static constexpr std::string_view name = "Strict";
    // Probe does not declare this, and its unknown keys are read over; with it, the key itself is
    // the error.
    static constexpr bool deny_unknown = true;
    static constexpr auto fields = std::make_tuple(defaulted("a", &Strict::a), defaulted("b", &Strict::b));
};
}  // namespace zelk::json

using namespace zelk::json_test;

TEST(JsonReader, SyntaxErrorsWithPositions) {
    const std::string kLoneHalf = " in hex escape: half of a UTF-16 pair without its other half, which is no character";
    // The second text of a row is either what the value writes when it has been read, or `ERR` and
    // the full message. A row that succeeds therefore also fixes how defaults and numbers are
    // written, such as `2` coming back as `2.0`.
    run_table(
        {
            {"", "ERR EOF while parsing a value at line 1 column 0"},
            {"   ", "ERR EOF while parsing a value at line 1 column 3"},
            {"\xEF\xBB\xBF{}", "ERR expected value at line 1 column 1"},
            {"{", "ERR EOF while parsing an object at line 1 column 1"},
            {"{\"id\"", "ERR EOF while parsing an object at line 1 column 5"},
            {"{\"id\" 1}", "ERR expected `:` at line 1 column 7"},
            {"{\"id\":1 \"x\":2}", "ERR expected `,` or `}` at line 1 column 9"},
            {"{\"id\":1,}", "ERR trailing comma at line 1 column 9"},
            {"{1:2}", "ERR key must be a string at line 1 column 2"},
            {"{\"id\":1,\"x\":2,\"ids\":[1 2]}", "ERR expected `,` or `]` at line 1 column 24"},
            {"{\"id\":1,\"x\":2,\"ids\":[1,]}", "ERR trailing comma at line 1 column 24"},
            {"{\"id\":1,\"x\":2,\"ids\":[1", "ERR EOF while parsing a list at line 1 column 22"},
            {"{\"id\":1,\"x\":tru}", "ERR expected ident at line 1 column 16"},
            {"{\"id\":1,\"x\":nul", "ERR EOF while parsing a value at line 1 column 15"},
            {"{\"id\":1,\"x\":01}", "ERR invalid number at line 1 column 14"},
            {"{\"id\":1,\"x\":-a}", "ERR invalid number at line 1 column 14"},
            {"{\"id\":1,\"x\":1.}", "ERR invalid number at line 1 column 15"},
            {"{\"id\":1,\"x\":1e+}", "ERR invalid number at line 1 column 16"},
            {"{\"id\":1,\"x\":1e999}", "ERR number out of range at line 1 column 17"},
            {"{\"id\":1,\"x\":2}x", "ERR trailing characters at line 1 column 15"},
            {"{\"id\":1,\"x\":2} \n ", "{\"id\":1,\"x\":2.0,\"ref\":null,\"flag\":false,\"ids\":[]}"},
            {"{\"id\":1,\"x\":2,\"label\":\"a\tb\"}",
             "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 25"},
            {"{\"id\":1,\"x\":2,\"label\":\"a\\qb\"}", "ERR invalid escape at line 1 column 26"},
            {"{\"id\":1,\"x\":2,\"label\":\"\\u12G4\"}", "ERR invalid escape at line 1 column 29"},
            // A lone half of a UTF-16 pair (as Python's json.dumps writes one
            // that a str holds) is refused at that half, quoted.
            {"{\"id\":1,\"x\":2,\"label\":\"\\uDC00\"}", "ERR lone surrogate \\uDC00" + kLoneHalf + " at line 1 column 29"},
            {"{\"id\":1,\"x\":2,\"label\":\"\\ud800\"}", "ERR lone surrogate \\ud800" + kLoneHalf + " at line 1 column 29"},
            {"{\"id\":1,\"x\":2,\"label\":\"a\\uD800\\u0041\"}",
             "ERR lone surrogate \\uD800" + kLoneHalf + " at line 1 column 30"},
            {"{\"id\":1,\"x\":2,\"label\":\"\\uD800\\n\"}", "ERR lone surrogate \\uD800" + kLoneHalf + " at line 1 column 29"},
            {"{\"id\":1,\"x\":2,\"label\":\"\\uDBFF\\uDFFF\\ud83d\\ude00\"}",
             "{\"id\":1,\"x\":2.0,\"ref\":null,\"flag\":false,\"ids\":[],\"label\":\"\xF4\x8F\xBF\xBF\xF0\x9F\x98\x80\"}"},
            {"{\"id\":1,\"x\":2,\"label\":\"ab", "ERR EOF while parsing a string at line 1 column 25"},
            {"{\n\"id\":1,\n\"x\":2,\n\"ids\":[1,,2]}", "ERR expected value at line 4 column 10"},
        },
        &outcome<Probe>);
}

// A wrong scalar is reported at its last byte and a wrong container just before it opens: in
// `{"id":1.0` the number ends at byte 9, while for `{"id":[1]` the bracket is byte 7 and the
// column is 6. The u32 rows stand on both sides of the limit: 4294967295 is read and 4294967296 is
// refused as an invalid value, not as an invalid type. A duplicate key is reported as soon as it
// is met, before the missing `x` could be.
TEST(JsonReader, RecordErrorsWithPositions) {
    run_table(
        {
            {"{}", "ERR missing field `id` at line 1 column 2"},
            {"{\"id\":1}", "ERR missing field `x` at line 1 column 8"},
            // A key error stands just behind the key's closing quote, however
            // far away its colon is.
            {"{\"id\":1 , \"id\" : 2}", "ERR duplicate field `id` at line 1 column 14"},
            {"{\"id\":1,\"id\":2}", "ERR duplicate field `id` at line 1 column 12"},
            {"{\"id\":1,\n  \"id\"\n  :2}", "ERR duplicate field `id` at line 2 column 6"},
            {"{\"id\":null,\"x\":1}", "ERR invalid type: null, expected u32 at line 1 column 10"},
            {"{\"id\":1.0,\"x\":1}", "ERR invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
            {"{\"id\":3e0,\"x\":1}", "ERR invalid type: floating point `3.0`, expected u32 at line 1 column 9"},
            {"{\"id\":-1,\"x\":1}", "ERR invalid value: integer `-1`, expected u32 at line 1 column 8"},
            {"{\"id\":4294967296,\"x\":1}",
             "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
            {"{\"id\":\"7\",\"x\":1}", "ERR invalid type: string \"7\", expected u32 at line 1 column 9"},
            {"{\"id\":[1],\"x\":1}", "ERR invalid type: sequence, expected u32 at line 1 column 6"},
            {"{\"id\":{},\"x\":1}", "ERR invalid type: map, expected u32 at line 1 column 6"},
            {"{\"id\":1,\"x\":true}", "ERR invalid type: boolean `true`, expected f64 at line 1 column 16"},
            {"{\"id\":1,\"x\":1,\"flag\":null}", "ERR invalid type: null, expected a boolean at line 1 column 25"},
            {"{\"id\":1,\"x\":1,\"ids\":null}", "ERR invalid type: null, expected a sequence at line 1 column 24"},
            {"{\"id\":1,\"x\":1,\"label\":5}", "ERR invalid type: integer `5`, expected a string at line 1 column 23"},
            {"5", "ERR invalid type: integer `5`, expected struct Probe at line 1 column 1"},
            {"[]", "ERR invalid length 0, expected struct Probe with 6 elements at line 1 column 2"},
            {"[1,2]", "ERR invalid length 2, expected struct Probe with 6 elements at line 1 column 5"},
            {"[1,2,null]", "{\"id\":1,\"x\":2.0,\"ref\":null,\"flag\":false,\"ids\":[]}"},
            {"[1,2,3,true,[4],\"l\"]", "{\"id\":1,\"x\":2.0,\"ref\":3,\"flag\":true,\"ids\":[4],\"label\":\"l\"}"},
            {"[1,2,3,true,[4],\"l\",0]", "ERR trailing characters at line 1 column 21"},
            {"[1,2,3,true,[4],\"l\",]", "ERR trailing comma at line 1 column 21"},
            {"{\"id\":4294967295,\"x\":1,\"extra\":{\"deep\":[1,{\"a\":null}]}}",
             "{\"id\":4294967295,\"x\":1.0,\"ref\":null,\"flag\":false,\"ids\":[]}"},
            // Inside a value that is read over, a comma before the closing
            // bracket is the same fault as in a value that is read.
            {"{\"id\":1,\"x\":1,\"extra\":[1,]}", "ERR trailing comma at line 1 column 26"},
            {"{\"id\":1,\"x\":1,\"extra\":{\"a\":1,}}", "ERR trailing comma at line 1 column 30"},
            {"{\"id\":1,\"x\":1,\"extra\":[{\"a\":[[],]}]}", "ERR trailing comma at line 1 column 33"},
            {"{\"id\":1,\"x\":1,\"extra\":{\"a\":[1, \n ]}}", "ERR trailing comma at line 2 column 2"},
            {"{\"id\":1,\"x\":1,\"extra\":[1,,]}", "ERR expected value at line 1 column 26"},
            {"{\"id\":1,\"x\":1,\"extra\":{\"a\":1,2}}", "ERR key must be a string at line 1 column 30"},
        },
        &outcome<Probe>);
}

// The column is that of the key's closing quote, byte 4 in `{"c":1}`, whatever blanks or newlines
// precede the colon. In the array form there is no key to name, so a third element counts as
// trailing characters.
TEST(JsonReader, RecordsThatRefuseUnknownKeys) {
    run_table(
        {
            {"{\"a\":1}", "{\"a\":1.0,\"b\":0.0}"},
            {"{\"c\":1}", "ERR unknown field `c`, expected `a` or `b` at line 1 column 4"},
            {"{\"c\"  :1}", "ERR unknown field `c`, expected `a` or `b` at line 1 column 4"},
            {"{\"a\":1,\n\"c\"\n:1}", "ERR unknown field `c`, expected `a` or `b` at line 2 column 3"},
            {"[]", "{\"a\":0.0,\"b\":0.0}"},
            {"[1,2,3]", "ERR trailing characters at line 1 column 6"},
        },
        &outcome<Strict>);
}

// User text quoted in a message is cut after 256 bytes, at a character
// boundary, and marked; up to the bound it is quoted whole.
TEST(JsonReader, LongUserTextIsCutInMessages) {
    // The columns follow from the lengths: `{"id":"` is 7 bytes and the closing quote is one more,
    // so 256 letters end at column 264 and 257 letters at 265. The column counts the whole string
    // even when the quoted text is cut.
    const std::string a256(256, 'a');
    const std::string a257(257, 'a');
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // Grows in steps of three to exactly 300 bytes, which puts the closing quote at column 7 + 300
    // + 1 = 308.
    std::string euros;
    while (euros.size() < 300) euros += euro;  // byte 256 falls inside a character
    // 85 whole characters take 255 bytes, and the 86th would need bytes 256 to 258, so the cut
    // falls back to 255.
    const std::string euro_part = euros.substr(0, 255);
    const std::vector<Case> cases = {
        {"{\"id\":\"" + a256 + "\"}", "ERR invalid type: string \"" + a256 + "\", expected u32 at line 1 column 264"},
        {"{\"id\":\"" + a257 + "\"}",
         "ERR invalid type: string \"" + a256 + "...\", expected u32 at line 1 column 265"},
        {"{\"id\":\"" + euros + "\"}",
         "ERR invalid type: string \"" + euro_part + "...\", expected u32 at line 1 column 308"},
    };
    run_table(cases, &outcome<Probe>);
    // The same bound for keys, which takes Strict because Probe passes over unknown keys without a
    // message. Two bytes come before the key and one quote after it, hence 256 + 3 = 259.
    const std::vector<Case> keys = {
        {"{\"" + a256 + "\":1}", "ERR unknown field `" + a256 + "`, expected `a` or `b` at line 1 column 259"},
        {"{\"" + a257 + "\":1}", "ERR unknown field `" + a256 + "...`, expected `a` or `b` at line 1 column 260"},
    };
    run_table(keys, &outcome<Strict>);
}

// A variant is given as a string or as an object with that one key and a null value. Several
// spellings may name one variant, and writing picks one of them: `kn` is read but comes back as
// `kN`. Matching is by exact case, so `KN` is unknown.
TEST(JsonReader, EnumerationForms) {
    run_table(
        {
            {"\"kn\"", "\"kN\""},
            {"{\"kN\":null}", "\"kN\""},
            {"{ \"N\" : null }", "\"N\""},
            {"\"KN\"", "ERR unknown variant `KN`, expected one of `N`, `n`, `kN`, `kn` at line 1 column 4"},
            {"null", "ERR expected value at line 1 column 1"},
            {"5", "ERR expected value at line 1 column 1"},
            {"{\"kN\":5}", "ERR invalid type: integer `5`, expected unit at line 1 column 7"},
            {"{\"kN\":null,\"N\":null}", "ERR expected value at line 1 column 10"},
            {"{5:null}", "ERR invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        },
        &outcome<document::ForceUnit>);
    // With two variants the message joins them with `or`; with more, as in the table above, it
    // lists them after `one of`.
    EXPECT_EQ(outcome<document::UnitSystem>("\"Metric\""),
              "ERR unknown variant `Metric`, expected `metric` or `imperial` at line 1 column 8");
}

TEST(JsonReader, NestingLimit) {
    // Gives arrays inside one another with the innermost one empty: a depth of 3 is `[[[]]]`.
    auto nested = [](int depth) {
        std::string s;
        for (int k = 0; k < depth; ++k) s += '[';
        for (int k = 0; k < depth; ++k) s += ']';
        return s;
    };
    // The control case: a container that is really read into a field, well inside the limit.
    std::string ok = "{\"id\":1,\"x\":1,\"ids\":" + std::string("[]") + "}";
    EXPECT_EQ(outcome<Probe>(ok), "{\"id\":1,\"x\":1.0,\"ref\":null,\"flag\":false,\"ids\":[]}");

    // Skipped values are exempt from the limit and read without recursion.
    const std::string deep = "{\"id\":1,\"x\":1,\"skip\":" + nested(200000) + "}";
    // `skip` is no field of Probe, so the text written back is the same as without it. One call
    // per level for 200000 levels could exhaust the stack.
    EXPECT_EQ(outcome<Probe>(deep), "{\"id\":1,\"x\":1.0,\"ref\":null,\"flag\":false,\"ids\":[]}");
}

TEST(JsonReader, NestingLimitOnReadValues) {
    // 127 levels are read; the 128th container is refused where it opens.
    // 126 levels of arrays around one record make 127 levels in all.
    auto read_depth = [](int arrays) {
        std::string s;
        for (int k = 0; k < arrays; ++k) s += '[';
        s += "{\"id\":1,\"x\":1}";
        for (int k = 0; k < arrays; ++k) s += ']';
        // Driven by hand here, because no record type nests deeply enough to reach the limit.
        json::Reader r(s);
        try {
            // Read arrays generically: each level holds one element.
            std::function<void(int)> level = [&](int left) {
                // The record is read by the ordinary codec and takes one level of its own, so
                // `arrays` brackets make `arrays + 1` levels.
                if (left == 0) {
                    Probe p;
                    json::read_value(r, p);
                    return;
                }
                // A fatal gtest assertion needs a function returning void, which is why the
                // recursion is a void function object inside a lambda that returns the text.
                ASSERT_EQ(r.peek_ws(), '[');
                // Has to be paired with `leave` below. The count is one of open containers, so a
                // level left open would use up depth for whatever is read after it.
                r.enter();
                bool first = true;
                while (r.array_has_next(first)) level(left - 1);
                r.array_end();
                r.leave();
            };
            level(arrays);
            return std::string("ok");
        } catch (const json::ParseError& e) {
            return e.full_text(s);
        }
    };
    EXPECT_EQ(read_depth(126), "ok");
    // The 127 opening brackets fill columns 1 to 127, so the refused container is the record's `{`
    // at column 128.
    EXPECT_EQ(read_depth(127), "recursion limit exceeded at line 1 column 128");
}

// The rows fix where the notation changes: 1e-5 is still written out and 1e-6 has an exponent;
// 1e15 is written out and 1e16 is not. Whole values keep `.0` and negative zero keeps its sign.
// JSON has no spelling for NaN and the infinities, so they become `null`.
TEST(JsonWriter, Numbers) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<std::pair<double, const char*>> cases = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {1e-6, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.2345e16, "1.2345e+16"},
        {123.456, "123.456"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-2.0, "-2.0"},
        {100.0, "100.0"},
        {tiny, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {0.30000000000000004, "0.30000000000000004"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(json_f64_text(value), text) << value;
}

TEST(JsonWriter, NumbersRoundTrip) {
    // Every written double reads back to the same bits.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // The seed is fixed, so each run tests the same values and a failure can be repeated.
    for (int k = 0; k < 20000; ++k) {
        // A xorshift step with shifts 13, 7 and 17. It maps a nonzero state to a nonzero state, so
        // the sequence cannot get stuck at zero.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double v;
        // Taking the 64 bits as a double spreads the values over the whole range of exponents and
        // both signs, which numbers drawn from an interval would not do.
        std::memcpy(&v, &state, sizeof v);
        // NaN and the infinities are written as `null`, which holds no number to read back. One
        // exponent pattern in 2048 is lost this way, about ten of the 20000.
        if (!std::isfinite(v)) continue;
        const std::string text = json_f64_text(v);
        json::Reader r(text);
        const double back = r.read_f64();
        // Compares bits, since `==` would take -0.0 and 0.0 for equal.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    }
}

TEST(JsonWriter, Strings) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\tb\nc\x1f\"d\\e/f", "\"a\\tb\\nc\\u001f\\\"d\\\\e/f\""},
        {std::string("\x08\x0c\x0d\x01\x7f", 5), "\"\\b\\f\\r\\u0001\x7f\""},
        {"\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""},
        {"", "\"\""},
    };
    for (const auto& [value, text] : cases) {
        json::Sink s;
        s.string(value);
        EXPECT_EQ(s.buf, text);
        // And the escaped text reads back to the value.
        EXPECT_EQ(json::read_text<std::string>(text), value);
    }
    // Forms that are valid to read but that the writer does not produce: a surrogate pair, an
    // escaped letter that could stand as UTF-8, and an escaped slash.
    EXPECT_EQ(json::read_text<std::string>("\"\\ud83d\\ude00\\u00e9\\/\""), "\xF0\x9F\x98\x80\xC3\xA9/");
}

// A piece sink gives the bytes of a text sink, in pieces that end between
// values: each piece reads alone as the entries it holds.
TEST(JsonWriter, PiecesHoldTheTextOfOneSink) {
    std::map<std::uint32_t, document::NodeDisplacement> nodes;
    constexpr std::uint32_t kNodes = 40000;  // about 3 MB of text
    for (std::uint32_t id = 1; id <= kNodes; ++id) {
        const double x = id;
        nodes[id] = document::NodeDisplacement{x / 3, -x / 7, x * 1e-9, 1 / x, -1 / x, x, 0.0};
    }
    json::Sink text;
    json::write_value(text, nodes);

    // Declared before the sink that refers to it, so that it also outlives it.
    json::TextPieces pieces;
    json::Sink sink(pieces);
    json::write_value(sink, nodes);
    // Hands over what is still buffered as the last piece, so the pieces are complete only after
    // this call.
    sink.finish();

    // With at least three pieces the loop below has two or more full ones to look at; a single
    // piece would make it check nothing.
    ASSERT_GT(pieces.size(), 2u);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, text.buf);
    // Leaves out the last piece, which may be shorter than the bound and ends with the map's own
    // closing brace. Writing `k + 1 < size` also avoids an unsigned `size - 1`, which would wrap
    // if the list were empty.
    for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
        EXPECT_GE(pieces[k].size(), json::kTextPieceSize);
        // The last character of a piece closes an entry.
        EXPECT_EQ(pieces[k].back(), '}') << "piece " << k;
    }
}

// Member stubs are written among the records, by id, as the empty record;
// read back they are records like the others.
TEST(JsonWriter, ResultSetWithMemberStubs) {
    document::Results set;
    set.name = "Dead";
    document::MemberResult record;
    record.start_node_forces = document::NodeForces{1, 2, 3, 4, 5, 6, 7};
    record.section_forces.push_back(document::SectionForce{0.5, document::NodeForces{}});
    set.member_results[2] = record;
    set.member_results[5] = record;
    // With records at 2 and 5 these ids fall before, between and after the records, so the merge
    // by id is tried in each position.
    set.member_stubs = {1, 3, 7};

    // The reference: the same set with each stub spelled out as an empty record. Equal texts mean
    // that a reader cannot tell the two forms apart.
    document::Results whole = set;
    whole.member_stubs.clear();
    for (const std::uint32_t id : {1u, 3u, 7u}) whole.member_results[id] = document::MemberResult{};

    const std::string text = json::write_text(set);
    EXPECT_EQ(text, json::write_text(whole));
    // Fixes what an empty record looks like: its two lists are written even when empty, while the
    // absent end forces leave no key.
    EXPECT_NE(text.find(R"("member_results":{"1":{"section_forces":[],"internal_force_series":[]},"2":{)"),
              std::string::npos)
        << text;
    const auto back = json::read_text<document::Results>(text);
    EXPECT_EQ(back.member_results, whole.member_results);
    // The text does not mark stubs, so they come back in `member_results` and the stub list stays
    // empty.
    EXPECT_TRUE(back.member_stubs.empty());

    // Stubs alone, and stubs after every record.
    document::Results stubs_only;
    stubs_only.member_stubs = {4, 9};
    document::Results stubs_whole;
    stubs_whole.member_results[4] = document::MemberResult{};
    stubs_whole.member_results[9] = document::MemberResult{};
    EXPECT_EQ(json::write_text(stubs_only), json::write_text(stubs_whole));
    // Both stubs now lie behind the last record, so the order is 2, 5, 8, 11 and the writer has to
    // go on with stubs after the records have run out. The three old ids leave the reference for
    // the same reason.
    set.member_stubs = {8, 11};
    whole.member_results.erase(1);
    whole.member_results.erase(3);
    whole.member_results.erase(7);
    whole.member_results[8] = document::MemberResult{};
    whole.member_results[11] = document::MemberResult{};
    EXPECT_EQ(json::write_text(set), json::write_text(whole));
}

// ---------------------------------------------------------------------------
// Lists written in chunks on the thread pool

namespace {

// What a value writes through each of the three sinks, and with the pool
// held to one thread: every text must be the same.
template <class Write>
std::vector<std::string> texts_of_every_sink(const Write& write) {
    // Filled in a fixed order: buffer, joined pieces, file, and buffer again on one thread. The
    // first text can thus serve as the reference for the others.
    std::vector<std::string> texts;
    json::Sink text;
    write(text);
    texts.push_back(std::move(text.buf));

    json::TextPieces pieces;
    json::Sink piece_sink(pieces);
    write(piece_sink);
    piece_sink.finish();
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    texts.push_back(std::move(joined));

    // The deleter closes the stream on every way out of the function, and a file from `tmpfile` is
    // removed when it is closed.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    EXPECT_NE(file, nullptr);
    json::Sink file_sink(file.get());
    write(file_sink);
    // Has to come before `ftell`: bytes still held in the sink would be missing from the position
    // and so from the text read back.
    EXPECT_TRUE(file_sink.flush());
    // The file began empty, so the position after writing is the length of the text.
    std::string written(static_cast<std::size_t>(std::ftell(file.get())), '\0');
    // Going back to the start also satisfies the C rule that a stream needs repositioning between
    // writing and reading.
    std::rewind(file.get());
    EXPECT_EQ(std::fread(written.data(), 1, written.size(), file.get()), written.size());
    texts.push_back(std::move(written));

    // Limits the whole process for as long as the object lives, so it is made last: the three
    // writes above have already had the full pool, and the limit ends when the function returns.
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    json::Sink single;
    write(single);
    texts.push_back(std::move(single.buf));
    return texts;
}

}  // namespace

// Around and across chunk boundaries: the entries in order, a comma between
// each two, in every sink and on any number of threads.
TEST(JsonWriter, EntryChunksGiveTheTextOfOneLoop) {
    // The counts sit on both sides of a boundary and include an empty list. With 256 entries a
    // chunk, 5 * chunk + 3 is 1283 entries: five full chunks and one of three.
    const std::size_t chunk = json::kEntriesPerChunk;
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 5 * chunk + 3,
                                    std::size_t{40} * chunk}) {
        std::string expected;
        for (std::size_t k = 0; k < count; ++k) {
            // The reference is built by a plain loop; entry 3, for instance, is `"3":9` with a
            // comma in front.
            if (k != 0) expected += ',';
            expected += '"' + std::to_string(k) + "\":" + std::to_string(k * k);
        }
        const auto write = [count](json::Sink& s) {
            // The callback writes one entry and no comma, because `write_entries` sets the
            // separators. It may run on several threads, each with a sink of its own, so it has to
            // write to `out` and not to the `s` outside.
            json::write_entries(s, count, [](json::Sink& out, std::size_t k) {
                json::write_id_key(out, static_cast<std::uint32_t>(k));
                out.u64(k * k);
            });
        };
        for (const std::string& text : texts_of_every_sink(write)) EXPECT_EQ(text, expected) << count << " entries";
    }
}

// A piece sink keeps each chunk as a piece of its own behind what it
// buffered, and no piece ends inside an entry.
TEST(JsonWriter, EntryChunksArePiecesOfTheirOwn) {
    const std::size_t count = 3 * json::kEntriesPerChunk;
    json::TextPieces pieces;
    json::Sink sink(pieces);
    // A single byte is far below the usual piece size, yet it becomes a piece of its own, because
    // buffered text has to be handed over before the first chunk to keep the order.
    sink.raw("{");
    json::write_entries(sink, count, [](json::Sink& out, std::size_t k) {
        json::write_id_key(out, static_cast<std::uint32_t>(k));
        out.raw("[]");
    });
    sink.raw("}");
    sink.finish();
    // The opening brace, three chunks and the closing brace.
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces.front(), "{");
    EXPECT_EQ(pieces[1].substr(0, 6), "\"0\":[]");
    // The comma between two chunks belongs to the later one, so joining the pieces needs no
    // separator. This chunk starts at entry 256.
    EXPECT_EQ(pieces[2].substr(0, 9), ",\"256\":[]");
    EXPECT_EQ(pieces.back(), "}");
    for (std::size_t k = 1; k + 1 < pieces.size(); ++k) EXPECT_EQ(pieces[k].back(), ']') << "piece " << k;
}

// Entries that fail: the failure thrown is that of the first failing entry
// in list order, whichever chunk finished first, on one thread or many.
TEST(JsonWriter, EntryChunksThrowTheFirstFailureInOrder) {
    const std::size_t count = 20 * json::kEntriesPerChunk;
    const auto write = [&](json::Sink& s) {
        json::write_entries(s, count, [](json::Sink& out, std::size_t k) {
            // Entries 775 and 2304 fail. The second is the first entry of its chunk while the
            // other comes after seven good ones, so the later chunk can well fail earlier in time.
            if (k == 3 * json::kEntriesPerChunk + 7 || k == 9 * json::kEntriesPerChunk)
                throw Error("entry " + std::to_string(k));
            out.u64(k);
        });
    };
    const std::string first = "entry " + std::to_string(3 * json::kEntriesPerChunk + 7);
    // Which chunk fails first depends on timing, so one good run would prove little.
    for (int repeat = 0; repeat < 20; ++repeat) {
        json::Sink s;
        try {
            write(s);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), first);
        }
    }
    json::Sink single;
    // Limits the pool for the rest of the test, where the chunks cannot overtake one another.
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    try {
        write(single);
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), first);
    }
}

// A failure leaves nothing of the chunks in flight behind: every chunk
// fails with an object that counts its live copies, and all of them are gone
// once the first has been caught. The first chunk takes its time, so that
// the later ones are formatted and wait behind it when it fails.
TEST(JsonWriter, EntryChunksLeaveNothingBehindAFailure) {
    struct Counted {
        // A local class may not have a static data member, so the counter lives in a function. It
        // is atomic because chunks throw and release on different threads.
        static std::atomic<int>& live() {
            static std::atomic<int> count{0};
            return count;
        }
        Counted() { ++live(); }
        // Copies have to count too: an exception object may be copied on its way between threads,
        // and the destructor takes one off for each object whichever way it was made.
        Counted(const Counted&) { ++live(); }
        ~Counted() { --live(); }
    };
    // Static, so that the lambda below can use it without capturing it.
    static constexpr auto kFirstChunkDelay = std::chrono::milliseconds(50);
    const std::size_t count = 20 * json::kEntriesPerChunk;
    for (int repeat = 0; repeat < 3; ++repeat) {
        json::Sink s;
        try {
            json::write_entries(s, count, [](json::Sink& out, std::size_t k) {
                // True for the first entry of each chunk, so each chunk that is started fails at
                // once, apart from the delayed first one.
                if (k % json::kEntriesPerChunk == 0) {
                    if (k == 0) std::this_thread::sleep_for(kFirstChunkDelay);
                    throw Counted();
                }
                out.u64(k);
            });
            ADD_FAILURE() << "no failure";
        } catch (const Counted&) {
        }
        // Read after the handler has ended, because the caught object itself lives until then and
        // would make the count at least 1.
        EXPECT_EQ(Counted::live().load(), 0) << "failures of chunks in flight were never released";
    }
}

namespace {

// Seven values in the order fx, fy, fz, mx, my, mz, bw. They differ from one another for the
// arguments used here, so a swapped pair shows in the text: 9 gives 9, -3, 18, 1, 0.5, -2.25 and
// 9e-7.
document::NodeForces forces_of(double x) { return {x, -x / 3, 2 * x, x / 9, 0.5, -0.25 * x, x * 1e-7}; }

// `"key":` and the text of `value` written on its own by the map codec,
// which writes entry after entry on the calling thread.
template <class T>
std::string block_text(std::string_view key, const T& value) {
    return '"' + std::string(key) + "\":" + json::write_text(value);
}

}  // namespace

// A result set whose blocks span many chunks, held as records and as flat
// arrays: every block is the text the map codec gives its records, the
// member stubs are empty records among them, and the set reads back.
TEST(JsonWriter, LargeResultSetBlocksAreTheTextOfTheirMaps) {
    // At 256 entries a chunk, the nodes take 6 chunks, the members 8 and the plates 3; the 500
    // reactions take 2.
    constexpr std::uint32_t kNodes = 1500;
    constexpr std::uint32_t kMembers = 2000;
    constexpr std::uint32_t kPlates = 700;

    document::Results records;
    records.name = "Wind \xE2\x80\x94 X";
    std::map<std::uint32_t, document::MemberResult> members;  // as the member block reads
    // Kept in a variable that can be changed while the ids are collected, and attached to the
    // arrays once it is filled.
    auto layout = std::make_shared<document::NodeBlockLayout>();
    document::NodeArrays arrays;
    for (std::uint32_t id = 1; id <= kNodes; ++id) {
        const double x = id;
        records.displacement_nodes[id] = {x / 3, -x / 7, x * 1e-9, 1 / x, -1 / x, x, 0.0};
        // The id list and the value array run in step: the n-th id owns the n-th group of seven
        // values, so both have to grow in the same pass.
        layout->displacement_ids.push_back(id);
        arrays.displacements.insert(arrays.displacements.end(), {x / 3, -x / 7, x * 1e-9, 1 / x, -1 / x, x, 0.0});
        // Reactions exist at every third node, so their ids have gaps and their positions in the
        // flat array differ from those of the displacements.
        if (id % 3 != 0) continue;
        const document::NodeForces f = forces_of(x);
        records.reaction_nodes[id] = {f, {x, 0.0, -x}, id % 4};
        // Holds the same parts as the record above but in another order: the number `id % 4` comes
        // before the three coordinates here and after them there.
        layout->reactions.push_back({id, id % 4, {x, 0.0, -x}});
        arrays.reactions.insert(arrays.reactions.end(), {f.fx, f.fy, f.fz, f.mx, f.my, f.mz, f.bw});
    }
    arrays.layout = layout;

    document::Results flat;
    flat.name = records.name;
    flat.node_arrays = arrays;
    document::MemberEndForceArrays& ends = flat.member_end_forces;
    for (std::uint32_t id = 1; id <= kMembers; ++id) {
        // Picks 2, 7, 12 and so on, 400 of the 2000 ids. Both sets list them as stubs, while
        // `members` holds the empty records that the text must show.
        if (id % 5 == 2) {
            records.member_stubs.push_back(id);
            flat.member_stubs.push_back(id);
            members[id] = document::MemberResult{};
            continue;
        }
        document::MemberResult r;
        r.start_node_forces = forces_of(id);
        r.end_node_forces = forces_of(-2.0 * id);
        records.member_results[id] = r;
        members[id] = r;
        ends.ids.push_back(id);
        // One entry a member, in step with `ids`; it says which of the member's value groups are
        // present.
        ends.blocks.push_back(document::MemberEndForceArrays::kGlobalEndForces);
        for (const document::NodeForces& f : {*r.start_node_forces, *r.end_node_forces})
            ends.values.insert(ends.values.end(), {f.fx, f.fy, f.fz, f.mx, f.my, f.mz, f.bw});
        // Each member takes the same width in `values`, so after the start and end forces two more
        // groups are filled with zeros. They must not appear in the text, since the records being
        // compared have only the two global ones.
        ends.values.resize(ends.values.size() + 2 * document::kNodeArrayStride, 0.0);
    }
    for (std::uint32_t id = 1; id <= kPlates; ++id) {
        document::PlateResult p;
        p.plate_id = id;
        p.centroid = {id * 0.5, 1.0, -2.0};
        p.resultants = {1.0 * id, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, -8.0 / id};
        // Neighbouring plates share nodes: plate 1 has nodes 1, 2, 3 and plate 2 has 2, 3, 4. The
        // value depends on the node alone.
        for (const std::uint32_t node : {id, id + 1, id + 2}) p.nodal_forces_global[node] = forces_of(node + 0.5);
        records.plate_results[id] = p;
    }
    flat.plate_results = records.plate_results;

    // Listed in the order in which the blocks appear in the text of a set, which the search below
    // relies on.
    const std::vector<std::string> blocks = {
        block_text("displacement_nodes", records.displacement_nodes),
        block_text("reaction_nodes", records.reaction_nodes), block_text("member_results", members),
        block_text("plate_results", records.plate_results)};
    // The reference blocks come from the records for both sets, so the flat arrays are held to the
    // same text and not merely to agree with themselves.
    for (const document::Results* set : {&records, &flat}) {
        const auto write = [set](json::Sink& s) { json::write_value(s, *set); };
        const std::vector<std::string> texts = texts_of_every_sink(write);
        for (const std::string& text : texts) EXPECT_EQ(text, texts.front());
        const std::string& text = texts.front();
        std::size_t at = 0;
        for (const std::string& block : blocks) {
            // The search starts behind the block found before, so the order is checked as well as
            // the content. A block that is not found leaves `at` where it was, and the later ones
            // are still tested.
            const std::size_t found = text.find(block, at);
            EXPECT_NE(found, std::string::npos) << block.substr(0, 40);
            if (found != std::string::npos) at = found + block.size();
        }
        // Whichever form was written, reading gives the maps; the stubs are back as empty records
        // among the members.
        const auto back = json::read_text<document::Results>(text);
        EXPECT_EQ(back.displacement_nodes, records.displacement_nodes);
        EXPECT_EQ(back.reaction_nodes, records.reaction_nodes);
        EXPECT_EQ(back.member_results, members);
        EXPECT_EQ(back.plate_results, records.plate_results);
    }
}
