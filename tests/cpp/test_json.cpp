// The JSON layer on its own: reader messages and positions, number and string
// writing, skipping, nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/numfmt.hpp"
#include "document/result_set.hpp"
#include "document/settings.hpp"
#include "json/record.hpp"
#include "json_test_support.hpp"

using namespace zelk;

namespace {

// A small record exercising every presence rule.
struct Probe {
    std::uint32_t id = 0;
    double x = 0.0;
    std::optional<std::uint32_t> ref;
    bool flag = false;
    std::vector<std::uint32_t> ids;
    std::optional<std::string> label;
};

struct Strict {
    double a = 0.0;
    double b = 0.0;
};

}  // namespace

namespace zelk::json {
template <>
struct RecordDef<Probe> {
    static constexpr std::string_view name = "Probe";
    static constexpr auto fields =
        std::make_tuple(required("id", &Probe::id), required("x", &Probe::x), optional("ref", &Probe::ref),
                        defaulted("flag", &Probe::flag), defaulted("ids", &Probe::ids),
                        defaulted("label", &Probe::label, Emit::WhenPresent));
};
template <>
struct RecordDef<Strict> {
    static constexpr std::string_view name = "Strict";
    static constexpr bool deny_unknown = true;
    static constexpr auto fields = std::make_tuple(defaulted("a", &Strict::a), defaulted("b", &Strict::b));
};
}  // namespace zelk::json

using namespace zelk::json_test;

TEST(JsonReader, SyntaxErrorsWithPositions) {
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
            {"{\"id\":1,\"x\":2,\"label\":\"\\uDC00\"}", "ERR lone leading surrogate in hex escape at line 1 column 29"},
            {"{\"id\":1,\"x\":2,\"label\":\"\\uD800\"}", "ERR unexpected end of hex escape at line 1 column 30"},
            {"{\"id\":1,\"x\":2,\"label\":\"\\uD800\\u0041\"}",
             "ERR lone leading surrogate in hex escape at line 1 column 35"},
            {"{\"id\":1,\"x\":2,\"label\":\"ab", "ERR EOF while parsing a string at line 1 column 25"},
            {"{\n\"id\":1,\n\"x\":2,\n\"ids\":[1,,2]}", "ERR expected value at line 4 column 10"},
        },
        &outcome<Probe>);
}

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
    const std::string a256(256, 'a');
    const std::string a257(257, 'a');
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    std::string euros;
    while (euros.size() < 300) euros += euro;  // byte 256 falls inside a character
    const std::string euro_part = euros.substr(0, 255);
    const std::vector<Case> cases = {
        {"{\"id\":\"" + a256 + "\"}", "ERR invalid type: string \"" + a256 + "\", expected u32 at line 1 column 264"},
        {"{\"id\":\"" + a257 + "\"}",
         "ERR invalid type: string \"" + a256 + "...\", expected u32 at line 1 column 265"},
        {"{\"id\":\"" + euros + "\"}",
         "ERR invalid type: string \"" + euro_part + "...\", expected u32 at line 1 column 308"},
    };
    run_table(cases, &outcome<Probe>);
    const std::vector<Case> keys = {
        {"{\"" + a256 + "\":1}", "ERR unknown field `" + a256 + "`, expected `a` or `b` at line 1 column 259"},
        {"{\"" + a257 + "\":1}", "ERR unknown field `" + a256 + "...`, expected `a` or `b` at line 1 column 260"},
    };
    run_table(keys, &outcome<Strict>);
}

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
    EXPECT_EQ(outcome<document::UnitSystem>("\"Metric\""),
              "ERR unknown variant `Metric`, expected `metric` or `imperial` at line 1 column 8");
}

TEST(JsonReader, NestingLimit) {
    auto nested = [](int depth) {
        std::string s;
        for (int k = 0; k < depth; ++k) s += '[';
        for (int k = 0; k < depth; ++k) s += ']';
        return s;
    };
    std::string ok = "{\"id\":1,\"x\":1,\"ids\":" + std::string("[]") + "}";
    EXPECT_EQ(outcome<Probe>(ok), "{\"id\":1,\"x\":1.0,\"ref\":null,\"flag\":false,\"ids\":[]}");

    // Skipped values are exempt from the limit and read without recursion.
    const std::string deep = "{\"id\":1,\"x\":1,\"skip\":" + nested(200000) + "}";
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
        json::Reader r(s);
        try {
            // Read arrays generically: each level holds one element.
            std::function<void(int)> level = [&](int left) {
                if (left == 0) {
                    Probe p;
                    json::read_value(r, p);
                    return;
                }
                ASSERT_EQ(r.peek_ws(), '[');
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
    EXPECT_EQ(read_depth(127), "recursion limit exceeded at line 1 column 128");
}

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
    for (int k = 0; k < 20000; ++k) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double v;
        std::memcpy(&v, &state, sizeof v);
        if (!std::isfinite(v)) continue;
        const std::string text = json_f64_text(v);
        json::Reader r(text);
        const double back = r.read_f64();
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

    json::TextPieces pieces;
    json::Sink sink(pieces);
    json::write_value(sink, nodes);
    sink.finish();

    ASSERT_GT(pieces.size(), 2u);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, text.buf);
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
    set.member_stubs = {1, 3, 7};

    document::Results whole = set;
    whole.member_stubs.clear();
    for (const std::uint32_t id : {1u, 3u, 7u}) whole.member_results[id] = document::MemberResult{};

    const std::string text = json::write_text(set);
    EXPECT_EQ(text, json::write_text(whole));
    EXPECT_NE(text.find(R"("member_results":{"1":{"section_forces":[],"internal_force_series":[]},"2":{)"),
              std::string::npos)
        << text;
    const auto back = json::read_text<document::Results>(text);
    EXPECT_EQ(back.member_results, whole.member_results);
    EXPECT_TRUE(back.member_stubs.empty());

    // Stubs alone, and stubs after every record.
    document::Results stubs_only;
    stubs_only.member_stubs = {4, 9};
    document::Results stubs_whole;
    stubs_whole.member_results[4] = document::MemberResult{};
    stubs_whole.member_results[9] = document::MemberResult{};
    EXPECT_EQ(json::write_text(stubs_only), json::write_text(stubs_whole));
    set.member_stubs = {8, 11};
    whole.member_results.erase(1);
    whole.member_results.erase(3);
    whole.member_results.erase(7);
    whole.member_results[8] = document::MemberResult{};
    whole.member_results[11] = document::MemberResult{};
    EXPECT_EQ(json::write_text(set), json::write_text(whole));
}
