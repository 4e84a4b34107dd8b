// The entry layer: the parse report, the panic guard and the file bodies of
// the module functions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/messages.hpp"
#include "checks/unity_checks.hpp"
#include "core/parallel.hpp"
#include "document/zelk.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/entry.hpp"
#include "pipeline/files.hpp"
#include "pipeline/parse_report.hpp"
#include "pipeline/render_reports.hpp"
#include "memory_limit.hpp"
#include "scratch_folder.hpp"

namespace fs = std::filesystem;
using namespace zelk;
using zelk::pipeline::report_json_parse_error;

namespace {

using test_support::kSanitizedAllocator;

const std::string kTroubleshooting =
    "\nGeneral troubleshooting:\n"
    "  - Ensure all required fields are present\n"
    "  - Verify field types match the schema (objects vs. primitives)\n"
    "  - Check for missing or extra commas/brackets\n"
    "  - Validate array elements are of consistent type\n";
const std::string kMemberHint =
    "Hint: Expected a Member object (with fields like id, start_node_id, end_node_id, etc.)\n"
    "      but found a primitive value instead.\n"
    "      Check if you're using an integer/number where a full Member object is expected.\n";
const std::string kTypeHint =
    "Hint: Type mismatch detected.\n"
    "      - Verify the field type matches the expected schema\n"
    "      - Check if you're using a primitive where an object is expected (or vice versa)\n";

// A document with an empty model and no loads; tests that need a successful
// read skip when the record readers come to ask for more.
const std::string kSmallDocument =
    R"({"settings":{"general_info":{"project_name":"p","author":"a","version":"1"},"unit_settings":{}},)"
    R"("model":{"nodes":[],"members":[],"member_sets":[],"materials":[],"sections":[],"nodal_supports":[]},)"
    R"("analysis":{"options":{"solve_loadcases":true,"tolerance":0.001,"dimensionality":"3D","order":"Linear",)"
    R"("rigid_strategy":"LinearMpc"}}})";

std::string fourteen_lines() {
    std::string text;
    for (int k = 1; k <= 14; ++k) text += "line" + std::to_string(k) + "\n";
    return text;
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) out += piece;
    return out;
}

}  // namespace

// --- parse report --------------------------------------------------------------

struct ReportCase {
    const char* name;
    std::string text;
    std::string message;
    std::size_t line;
    std::size_t column;
    std::string expected;
};

// Keeps gtest from dumping the case's bytes when it fails.
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class ParseReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ParseReport, MatchesExactly) {
    const ReportCase& c = GetParam();
    EXPECT_EQ(report_json_parse_error(c.message, c.line, c.column, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseReport,
    ::testing::Values(
        // No lines at all: neither context nor snippet, the hint from the text.
        ReportCase{"empty_text", "", "EOF while parsing a value at line 1 column 0", 1, 0,
                   "JSON deserialization error: EOF while parsing a value at line 1 column 0\n"
                   "  Location: line 1, column 0\n"
                   "\n" +
                       kTroubleshooting},
        // One compact line: context and snippet, the Member hint.
        ReportCase{"one_line_member", R"({"model":{"members":[5]}})",
                   "invalid type: integer `5`, expected struct Member at line 1 column 22", 1, 22,
                   "JSON deserialization error: invalid type: integer `5`, expected struct Member at line 1 column 22\n"
                   "  Location: line 1, column 22\n"
                   "\n"
                   "  Context:\n"
                   "  > 1 | {\"model\":{\"members\":[5]}}\n"
                   "      |                      ^\n"
                   "\n"
                   "  JSON snippet:\n"
                   "    ...{\"model\":{\"members\":[5]}}\n"
                   "                            ^\n"
                   "\n" +
                       kMemberHint + kTroubleshooting},
        // Two lines either side; the caret keeps its fixed prefix even with
        // a two-digit line number.
        ReportCase{"multi_line_context", fourteen_lines(), "expected `,` or `}` at line 12 column 3", 12, 3,
                   "JSON deserialization error: expected `,` or `}` at line 12 column 3\n"
                   "  Location: line 12, column 3\n"
                   "\n"
                   "  Context:\n"
                   "    10 | line10\n"
                   "    11 | line11\n"
                   "  > 12 | line12\n"
                   "      |   ^\n"
                   "    13 | line13\n"
                   "    14 | line14\n"
                   "\n" +
                       kTypeHint + kTroubleshooting},
        ReportCase{"first_line", "a\r\nb\r\nc\r\nd", "trailing characters at line 1 column 1", 1, 1,
                   "JSON deserialization error: trailing characters at line 1 column 1\n"
                   "  Location: line 1, column 1\n"
                   "\n"
                   "  Context:\n"
                   "  > 1 | a\n"
                   "      | ^\n"
                   "    2 | b\n"
                   "    3 | c\n"
                   "\n" +
                       kTroubleshooting},
        ReportCase{"last_line", "a\nb\nc\nd\n", "missing field `model` at line 4 column 1", 4, 1,
                   "JSON deserialization error: missing field `model` at line 4 column 1\n"
                   "  Location: line 4, column 1\n"
                   "\n"
                   "  Context:\n"
                   "    2 | b\n"
                   "    3 | c\n"
                   "  > 4 | d\n"
                   "      | ^\n"
                   "\n" +
                       kTroubleshooting},
        // A line past the text's lines: no context, no crash.
        ReportCase{"line_beyond_text", "a\nb", "x at line 9 column 1", 9, 1,
                   "JSON deserialization error: x at line 9 column 1\n"
                   "  Location: line 9, column 1\n"
                   "\n" +
                       kTroubleshooting},
        // A column far beyond the text: the snippet window stays inside it.
        ReportCase{"column_beyond_text", "abc", "x", 1, 500,
                   "JSON deserialization error: x\n"
                   "  Location: line 1, column 500\n"
                   "\n"
                   "  Context:\n"
                   "  > 1 | abc\n"
                   "      |    ^\n"
                   "\n"
                   "  JSON snippet:\n"
                   "    ...\n"
                   "       ^\n"
                   "\n" +
                       kTroubleshooting},
        // No position at all.
        ReportCase{"no_position", "abc", "io error", 0, 0,
                   "JSON deserialization error: io error\n"
                   "  Location: line 0, column 0\n"
                   "\n"
                   "  JSON snippet:\n"
                   "    ...abc\n"
                   "       ^\n"
                   "\n" +
                       kTroubleshooting},
        // A line longer than the snippet window is cut to the window around
        // the column in the context block too, marked where it goes on; the
        // caret stays under the offending character.
        ReportCase{"long_one_line", repeat("a", 150) + "X" + repeat("b", 149), "x at line 1 column 151", 1, 151,
                   "JSON deserialization error: x at line 1 column 151\n"
                   "  Location: line 1, column 151\n"
                   "\n"
                   "  Context:\n"
                   "  > 1 | ..." +
                       repeat("a", 50) + "X" + repeat("b", 49) +
                       "...\n"
                       "      | " +
                       repeat(" ", 53) +
                       "^\n"
                       "\n"
                       "  JSON snippet:\n"
                       "    ..." +
                       repeat("a", 50) + "X" + repeat("b", 49) + "\n" + repeat(" ", 57) +
                       "^\n"
                       "\n" +
                       kTroubleshooting},
        // Every long line of the block takes the same window; short lines
        // and a window at the line's start stay as they were.
        ReportCase{"long_lines_around",
                   "short\n" + repeat("c", 101) + "\n" + "X" + repeat("d", 200) + "\n" + repeat("e", 100) + "\n" +
                       repeat("f", 30),
                   "x at line 3 column 1", 3, 1,
                   "JSON deserialization error: x at line 3 column 1\n"
                   "  Location: line 3, column 1\n"
                   "\n"
                   "  Context:\n"
                   "    1 | short\n"
                   "    2 | " +
                       repeat("c", 50) +
                       "...\n"
                       "  > 3 | X" +
                       repeat("d", 49) +
                       "...\n"
                       "      | ^\n"
                       "    4 | " +
                       repeat("e", 100) +
                       "\n"
                       "    5 | " +
                       repeat("f", 30) +
                       "\n"
                       "\n" +
                       kTroubleshooting},
        ReportCase{"long_line_ends_inside_window",
                   repeat("g", 120) + "\n" + repeat("h", 300), "x at line 2 column 290", 2, 290,
                   "JSON deserialization error: x at line 2 column 290\n"
                   "  Location: line 2, column 290\n"
                   "\n"
                   "  Context:\n"
                   "    1 | ...\n"
                   "  > 2 | ..." +
                       repeat("h", 61) +
                       "\n"
                       "      | " +
                       repeat(" ", 53) +
                       "^\n"
                       "\n" +
                       kTroubleshooting}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST(ParseReport, SnippetWindowIsFiftyBytesEitherSide) {
    const std::string text = repeat("0123456789", 20);  // 200 bytes, one line
    const std::string report = report_json_parse_error("m", 1, 101, text);
    // start = 101 - 51 = 50, end = 100 + 50 = 150.
    EXPECT_NE(report.find("    ..." + text.substr(50, 100) + "\n" + std::string(7 + 50, ' ') + "^\n"),
              std::string::npos)
        << report;
}

// A compact document of 10 MB with its fault at the very end: the report
// quotes a window of the line, not the line.
TEST(ParseReport, StaysSmallWhateverTheDocument) {
    constexpr std::size_t kTenMegabytes = 10u << 20;
    constexpr std::size_t kReportBound = 4096;
    const std::string head = R"({"settings":{"general_info":{"project_name":")";
    const std::string huge(kTenMegabytes, 'p');
    const std::string faults[] = {
        // the fault at the end of the line
        head + huge + R"(","author":"a","version":"1"},"unit_settings":{}},"model":{"nodes":[1,]})",
        // the fault quotes the huge value itself
        R"({"settings":{"general_info":")" + huge + R"("}})",
        R"({"settings":{")" + huge + R"(":1,}})",
    };
    for (const std::string& text : faults) {
        try {
            pipeline::run_analysis(text);
            ADD_FAILURE() << "the text must not read";
        } catch (const Error& error) {
            EXPECT_LT(error.message().size(), kReportBound) << error.message().substr(0, kReportBound);
            EXPECT_NE(error.message().find("  JSON snippet:\n"), std::string::npos);
        }
    }
}

TEST(ParseReport, SnippetKeepsMultibyteCharactersWhole) {
    // 40 three-byte characters; the offending character starts at byte 60.
    // The byte window [10, 110) cuts characters at both ends and is widened
    // to [9, 111), whole characters only.
    const std::string euro = "\xE2\x82\xAC";
    const std::string text = repeat(euro, 40);
    const std::string report = report_json_parse_error("m", 1, 61, text);
    EXPECT_NE(report.find("    ..." + repeat(euro, 34) + "\n" + std::string(7 + 60 - 9, ' ') + "^\n"),
              std::string::npos)
        << report;
}

// A long context line that ends before the window around the error column
// shows only the mark that it was cut; nothing behind its end is read. The
// context line is the text's last, and a stray continuation byte lies just
// behind the text, where a read past the line would find it and widen the
// window backwards.
TEST(ParseReport, ContextLineEndingBeforeTheWindowShowsNoByteOfIt) {
    const std::string error_line = repeat("a", 300);
    const std::string last_line = repeat("b", 120);
    const std::string buffer = error_line + "\n" + last_line + "\x80";
    const std::string_view text(buffer.data(), buffer.size() - 1);
    const std::string report = report_json_parse_error("m", 1, 290, text);
    EXPECT_NE(report.find("\n    2 | ...\n"), std::string::npos) << report;
}

TEST(ParseReport, HintChoice) {
    struct Case {
        const char* message;
        const std::string* hint;
    };
    const Case cases[] = {
        {"invalid type: integer `5`, expected struct Member", &kMemberHint},
        {"invalid type: null, expected struct MemberHinge", &kMemberHint},
        {"invalid type: null, expected struct Node", &kTypeHint},
        {"unknown field `Member`, expected `id`", &kTypeHint},
        {"expected value", &kTypeHint},
        {"missing field `settings`", nullptr},
        {"Expected struct Member", nullptr},  // the search is case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string report = report_json_parse_error(c.message, 0, 0, "");
        const std::string head = std::string("JSON deserialization error: ") + c.message +
                                 "\n  Location: line 0, column 0\n\n";
        EXPECT_EQ(report, head + (c.hint ? *c.hint : std::string()) + kTroubleshooting);
    }
}

TEST(ParseReport, FromReaderError) {
    const std::string text = "{\n  \"settings\": ]\n}";
    try {
        document::read_document_json(text);
        FAIL() << "the text must not read";
    } catch (const json::ParseError& error) {
        const std::string report = report_json_parse_error(error, text);
        EXPECT_EQ(report.rfind("JSON deserialization error: " + error.full_text(text) + "\n", 0), 0u) << report;
        EXPECT_NE(report.find("  > 2 |   \"settings\": ]\n"), std::string::npos) << report;
        EXPECT_EQ(report.find("JSON snippet"), std::string::npos) << report;
    }
}

// --- panic guard -------------------------------------------------------------------

TEST(PanicGuard, OutcomeOfEveryEnding) {
    using pipeline::run_guarded;
    struct Case {
        const char* name;
        std::function<std::string()> body;
        bool ok;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"value", [] { return std::string("done"); }, true, "done"},
        {"user_error", []() -> std::string { throw Error("Model validation failed"); }, false,
         "Model validation failed"},
        {"internal_error", []() -> std::string { throw InternalError("index out of range"); }, false,
         "Internal solver panic: index out of range"},
        {"std_exception", []() -> std::string { throw std::out_of_range("map::at"); }, false,
         "Internal solver panic: map::at"},
        {"string", []() -> std::string { throw std::string("formatted"); }, false, "Internal solver panic: formatted"},
        {"literal", []() -> std::string { throw "literal"; }, false, "Internal solver panic: literal"},
        {"unknown", []() -> std::string { throw 42; }, false, "Internal solver panic (unknown cause)"},
        // Out of memory is said as such, wherever it happens: thrown here,
        // asked of the allocator for real, or inside a job of the pool.
        {"bad_alloc", []() -> std::string { throw std::bad_alloc(); }, false, pipeline::kOutOfMemory},
        {"allocator_refuses",
         []() -> std::string {
             constexpr std::size_t kExabyte = std::size_t{1} << 60;
             ::operator delete(::operator new(kExabyte));
             return "allocated";
         },
         false, pipeline::kOutOfMemory},
        {"in_a_pool_job",
         []() -> std::string {
             constexpr std::size_t kJobs = 64;
             parallel::parallel_map(kJobs, [](std::size_t k) -> int {
                 if (k == kJobs / 2) throw std::bad_alloc();
                 return 0;
             });
             return "done";
         },
         false, pipeline::kOutOfMemory},
        // A thread the system would not start (glibc fails so where a
        // memory limit leaves no room for its stack): oneTBB's failure as
        // it comes out of the pool (a plain runtime_error) and std::thread's;
        // any other runtime_error is still a panic, also one whose text is
        // oneTBB's, and so is a failure of the engine's own out of the pool.
        {"thread_not_started_by_onetbb",
         []() -> std::string {
             parallel::run_in_pool(
                 [] { throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable"); });
             return "done";
         },
         false, pipeline::kOutOfMemory},
        {"thread_failure_text_outside_the_pool",
         []() -> std::string { throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable"); },
         false, "Internal solver panic: pthread_create has failed: Resource temporarily unavailable"},
        {"internal_error_in_the_pool",
         []() -> std::string {
             parallel::run_in_pool([] { throw InternalError("pthread_create has failed"); });
             return "done";
         },
         false, "Internal solver panic: pthread_create has failed"},
        {"thread_not_started_by_std_thread",
         []() -> std::string {
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                     "thread constructor failed");
         },
         false, pipeline::kOutOfMemory},
        {"other_runtime_error", []() -> std::string { throw std::runtime_error("pthread_mutex_lock failed"); }, false,
         "Internal solver panic: pthread_mutex_lock failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (kSanitizedAllocator && std::string_view(c.name) == "allocator_refuses") continue;
        const pipeline::EntryOutcome outcome = run_guarded(c.body);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.text, c.text);
    }
}

// A broken invariant keeps the code of its message and the place that
// raised it; the panic's text is the message alone, the place goes to the
// log. Two throws of one message are told apart by their lines.
TEST(PanicGuard, InternalErrorNamesItsPlace) {
    const auto raise_at = [](int which) -> std::string {
        if (which == 0) throw InternalError(messages::kIndexOutOfBounds);
        throw InternalError(messages::kIndexOutOfBounds);
    };
    std::vector<std::uint_least32_t> lines;
    for (int which = 0; which < 2; ++which) {
        try {
            raise_at(which);
        } catch (const InternalError& error) {
            EXPECT_EQ(error.code(), messages::kIndexOutOfBounds.code);
            EXPECT_STREQ(error.what(), "Matrix index out of bounds.");
            EXPECT_NE(std::string_view(error.where().file_name()).find("test_entry.cpp"), std::string_view::npos);
            lines.push_back(error.where().line());
        }
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], lines[0] + 1);

    auto logger = std::make_shared<logging::CapturingLogger>();
    const logging::ScopedLogger installed(logger, logging::LevelFilter::Trace);
    const pipeline::EntryOutcome outcome = pipeline::run_guarded([&] { return raise_at(1); });
    EXPECT_EQ(outcome.text, "Internal solver panic: Matrix index out of bounds.");
    const std::vector<logging::CapturingLogger::Entry> entries = logger->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, logging::Level::Error);
    EXPECT_NE(entries[0].message.find("test_entry.cpp:" + std::to_string(lines[1])), std::string::npos)
        << entries[0].message;
    EXPECT_NE(entries[0].message.find("Matrix index out of bounds."), std::string::npos) << entries[0].message;
}

// A refusal made from a message format keeps its code through the ordered
// loop that stops at it.
TEST(PanicGuard, RefusalKeepsItsCodeThroughTheOrderedLoop) {
    static constexpr MessageFormat kRefused{"test_refused", "item {} refused"};
    try {
        parallel::for_each_in_order<int>(
            100, [](std::size_t i) -> std::optional<int> {
                if (i >= 37) throw Error(kRefused, i);
                return 0;
            },
            [](std::size_t, std::optional<int>&&) {});
        FAIL() << "the loop must stop";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), "test_refused");
        EXPECT_EQ(error.message(), "item 37 refused");
    }
}

TEST(PanicGuard, NoPayloadIsUnknown) {
    EXPECT_EQ(pipeline::python_entry_panic_message(nullptr), "Internal solver panic (unknown cause)");
}

// --- files -------------------------------------------------------------------------

using EntryFiles = test_support::ScratchFolder;

TEST_F(EntryFiles, CalculateFromFileMissingFileNamesPathAsGiven) {
    const std::string missing = path("nope") + "/../nope.json";
    EXPECT_EQ(message_of([&] { pipeline::calculate_from_file(missing); }),
              "Failed to read JSON file '" + missing + "': No such file or directory");
}

TEST_F(EntryFiles, CalculateFromFileRefusesNulInPath) {
    write(path("a.json"), kSmallDocument);
    const std::string with_nul = path("a.json") + std::string(1, '\0') + "tail";
    EXPECT_EQ(message_of([&] { pipeline::calculate_from_file(with_nul); }),
              "Failed to read JSON file '" + with_nul + "': the path contains a NUL character");
}

TEST_F(EntryFiles, FileTextMustBeUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t bad_offset;  // npos: valid text
    };
    const std::size_t ok = std::string::npos;
    const std::vector<Case> cases = {
        {"latin1", "{\"a\":\"caf\xE9\"}", 9},
        {"overlong", "ab\xC0\x80", 2},
        {"surrogate", "a\xED\xA0\x80", 1},
        {"beyond_unicode", "\xF4\x90\x80\x80", 0},
        {"truncated", "x\xE2\x82", 1},
        {"lone_continuation", "\x80", 0},
        {"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".json");
        write(file, c.bytes);
        const std::string message = message_of([&] { pipeline::calculate_from_file(file); });
        const std::string load_message = message_of([&] { pipeline::load_zelk_from_file(file); });
        if (c.bad_offset == ok) {
            // Valid text goes on to the reader, which refuses it as JSON.
            EXPECT_EQ(message.rfind("JSON deserialization error: ", 0), 0u) << message;
        } else {
            const std::string reason =
                "the file is not valid UTF-8 (invalid byte at offset " + std::to_string(c.bad_offset) + ")";
            EXPECT_EQ(message, "Failed to read JSON file '" + file + "': " + reason);
            EXPECT_EQ(load_message, reason);
        }
    }
}

TEST_F(EntryFiles, LoadZelkFromFileGivesReaderTextsAlone) {
    EXPECT_EQ(message_of([&] { pipeline::load_zelk_from_file(path("missing.json")); }),
              "No such file or directory");
    write(path("empty.json"), "");
    EXPECT_EQ(message_of([&] { pipeline::load_zelk_from_file(path("empty.json")); }),
              "EOF while parsing a value at line 1 column 0");
    write(path("object.json"), "\n  {}");
    EXPECT_EQ(message_of([&] { pipeline::load_zelk_from_file(path("object.json")); }),
              "missing field `settings` at line 2 column 4");
}

TEST_F(EntryFiles, LoadZelkFromFileRoundTrip) {
    write(path("doc.json"), "  " + kSmallDocument + "\n");
    // The small document is valid: a refusal is a reader fault and fails here.
    std::string out;
    ASSERT_NO_THROW(out = pipeline::load_zelk_from_file(path("doc.json")));
    EXPECT_EQ(out.rfind("{\"schema_version\":3,\"settings\":", 0), 0u) << out;
    EXPECT_NE(out.find(",\"results\":null}"), std::string::npos) << out;
    // Reading the written text again writes the same bytes.
    write(path("again.json"), out);
    EXPECT_EQ(pipeline::load_zelk_from_file(path("again.json")), out);
}

TEST_F(EntryFiles, ReplacingWritesWholeFileAndLeavesNothingElse) {
    const std::string target = path("out.json");
    write(target, "old content");
    ::chmod(target.c_str(), 0640);
    // More than one buffer's worth, so the sink writes to the file on the way.
    const std::string content = repeat("0123456789abcdef", 2000);
    pipeline::write_output_file(target, [&](json::Sink& sink) {
        for (std::size_t k = 0; k < content.size(); k += 100) {
            sink.raw(std::string_view(content).substr(k, 100));
            sink.maybe_flush();
        }
        return !sink.failed();
    });
    EXPECT_EQ(read(target), content);
    EXPECT_EQ(listing(), std::vector<std::string>{"out.json"});
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(EntryFiles, ReplacingCreatesAbsentFile) {
    const std::string target = path("new.json");
    pipeline::write_output_file(target, [](json::Sink& sink) {
        sink.raw("{}");
        return true;
    });
    EXPECT_EQ(read(target), "{}");
    EXPECT_EQ(listing(), std::vector<std::string>{"new.json"});
}

TEST_F(EntryFiles, FailedWriteLeavesExistingFileUntouched) {
    const std::string target = path("out.json");
    const std::string old = "{\"old\":true}";
    struct Case {
        const char* name;
        std::function<bool(json::Sink&)> write;
        std::string message;  // empty: the write throws a non-user error
    };
    // Both writers put more than a buffer into the temporary file first.
    auto partial = [](json::Sink& sink) {
        sink.raw(std::string(3 * json::kFileBufferSize, 'x'));
        sink.maybe_flush();
    };
    const std::vector<Case> cases = {
        {"writer_reports_failure",
         [&](json::Sink& sink) {
             partial(sink);
             return false;
         },
         "Failed to serialize results to '" + target + "': ; the file is unchanged"},
        {"writer_throws",
         [&](json::Sink& sink) -> bool {
             partial(sink);
             throw InternalError("broken");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(target, old);
        if (c.message.empty()) {
            EXPECT_THROW(pipeline::write_output_file(target, c.write), InternalError);
        } else {
            EXPECT_EQ(message_of([&] { pipeline::write_output_file(target, c.write); }), c.message);
        }
        EXPECT_EQ(read(target), old);
        EXPECT_EQ(listing(), std::vector<std::string>{"out.json"});
    }
}

// Every refusal says what it left: a file that stands at the path (a
// folder, a file under a trailing slash) unchanged, or no file where none
// stood (a missing folder, a new name with a trailing slash, a NUL).
TEST_F(EntryFiles, ReplacingRefusesUnusableTargets) {
    fs::create_directories(dir_ / "sub");
    write(path("file.json"), "old");
    bool called = false;
    auto writer = [&](json::Sink&) {
        called = true;
        return true;
    };
    struct Case {
        std::string target;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {path("missing") + "/out.json", "No such file or directory; no file was created"},
        {path("sub"), "Is a directory; the file is unchanged"},
        {path("file.json") + "/", "Not a directory; the file is unchanged"},
        {path("new.json") + "/", "Is a directory; no file was created"},
        {path("out.json") + std::string(1, '\0'), "the path contains a NUL character; no file was created"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(message_of([&] { pipeline::write_output_file(c.target, writer); }),
                  "Failed to create result file '" + c.target + "': " + c.reason);
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(listing(), (std::vector<std::string>{"file.json", "sub"}));
    EXPECT_EQ(read(path("file.json")), "old");
    EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
}

TEST_F(EntryFiles, ReplacingThroughSymlinkReplacesItsTarget) {
    write(path("real.json"), "old");
    fs::create_symlink(dir_ / "real.json", dir_ / "link.json");
    pipeline::write_output_file(path("link.json"), [](json::Sink& sink) {
        sink.raw("new");
        return true;
    });
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
    EXPECT_EQ(read(path("real.json")), "new");
    EXPECT_EQ(listing(), (std::vector<std::string>{"link.json", "real.json"}));
}

TEST_F(EntryFiles, CalculateToFileFailedParseTouchesNoFile) {
    const std::string existing = path("existing.json");
    const std::string absent = path("absent.json");
    write(existing, "precious bytes\n");
    for (const std::string& target : {existing, absent}) {
        SCOPED_TRACE(target);
        const std::string message = message_of([&] { pipeline::calculate_to_file("{\"settings\": nul", target); });
        EXPECT_EQ(message.rfind("JSON deserialization error: EOF while parsing a value at line 1 column 16\n", 0), 0u)
            << message;
    }
    EXPECT_EQ(read(existing), "precious bytes\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"existing.json"});
}

// --- analysis and reports --------------------------------------------------------

TEST(RunAnalysis, ParseFailureIsTheReport) {
    const std::string text = "[]";
    try {
        pipeline::run_analysis(text);
        FAIL() << "must fail";
    } catch (const Error& error) {
        try {
            document::read_document_json(text);
        } catch (const json::ParseError& parse_error) {
            EXPECT_EQ(error.message(), report_json_parse_error(parse_error, text));
        }
    }
}

TEST(RunAnalysis, EmptyModelIsReturnedWithoutResults) {
    // Nothing to solve: the document comes back whole, with no results block
    // and so no engine stamp.
    const std::string solved = pipeline::calculate_json_document(kSmallDocument);
    EXPECT_TRUE(solved.ends_with(",\"results\":null}")) << solved;
    EXPECT_EQ(solved, pipeline::calculate_json_document(solved));
}

TEST(RenderReports, Failures) {
    std::string with_results = kSmallDocument;
    with_results.insert(with_results.size() - 1, R"(,"results":{"loadcases":{},"loadcombinations":{}})");
    const std::string without_results = kSmallDocument;
    // Both documents are valid: a refusal is a reader fault and fails here.
    ASSERT_NO_THROW(document::read_document_json(with_results));
    auto message_of = [](const std::string& text) -> std::string {
        try {
            pipeline::render_reports_from_json(text);
        } catch (const Error& error) {
            return error.message();
        }
        return "<no error>";
    };
    EXPECT_EQ(message_of(without_results), "Cannot render reports: model has no `results` (solve it first).");
    EXPECT_EQ(message_of(kSmallDocument.substr(0, 20)).rfind("JSON deserialization error: EOF while parsing", 0),
              0u);
    // Results without unity-check results: nothing to render, the document
    // comes back as it came.
    EXPECT_EQ(pipeline::render_reports_from_json(with_results), with_results);
}

// The reports of a solved document rendered the long way: all of it read,
// rendered and written again.
std::string rendered_whole(const std::string& text) {
    document::ZELK document = document::read_document_json(text);
    checks::render_unity_reports(document, true, true);
    json::Sink sink(text.size());
    document::write_document_json(document, sink);
    return std::move(sink.buf);
}

std::string written(const document::ZELK& document) {
    json::Sink sink(4096);
    document::write_document_json(document, sink);
    return std::move(sink.buf);
}

// The example of the unity checks, solved, with a project name that needs
// escaping and a third check over a member the model lacks (an input
// warning) and without a template.
const std::string& solved_with_checks() {
    static const std::string solved = [] {
        std::ifstream in(std::string(ZELK_FIXTURES_DIR) + "/../../examples/unity_checks.json", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        document::ZELK doc = document::read_document_json(text.str());
        doc.settings.general_info.project_name = "Tower <A> & \"B\" \u2014 \u00e9t\u00e9";
        document::UnityCheckDefinition missing = doc.analysis.unity_checks.at(0);
        missing.id = "X";
        missing.name = "Missing <member>";
        missing.report_template.reset();
        missing.applies_to.value = document::EntitySelector::Members{{1, 99}};
        doc.analysis.unity_checks.push_back(missing);
        doc.analysis.options.render_unity_reports = true;
        doc.analysis.options.include_report_html = true;
        return pipeline::calculate_json_document(written(doc));
    }();
    return solved;
}

TEST(RenderReports, SameTextAsReadingTheWholeDocument) {
    const std::string& solved = solved_with_checks();
    const document::ZELK read = document::read_document_json(solved);
    ASSERT_TRUE(read.results && read.results->report_html);
    const std::vector<document::UnityCheckResult>& checks = read.results->unity_check_results;
    ASSERT_EQ(checks.size(), 3u);
    ASSERT_EQ(checks[2].per_entity.size(), 1u);
    EXPECT_EQ(read.results->input_warnings.back().code, "unity_check_entity_not_checked");
    const std::string& page = *read.results->report_html;
    EXPECT_NE(page.find("Tower &lt;A&gt; &amp; &quot;B&quot; \u2014 \u00e9t\u00e9"), std::string::npos);
    EXPECT_NE(page.find("Missing &lt;member&gt;"), std::string::npos);

    // The solved text: the same page, and so the same text.
    EXPECT_EQ(pipeline::render_reports_from_json(solved), solved);
    EXPECT_EQ(rendered_whole(solved), solved);

    // Stale reports, or none stored: rebuilt as the long way rebuilds them,
    // a page left out put where the writer puts it.
    document::ZELK stale = read;
    stale.results->report_html = "stale";
    stale.results->unity_check_results[0].per_entity.at(0).rendered_report = "stale";
    // A report stored for a check without a template is shown as text.
    for (document::EntityUnityResult& r : stale.results->unity_check_results[2].per_entity)
        r.rendered_report = "<script>kept as text</script>";
    const std::string stale_text = written(stale);
    const std::string rendered = pipeline::render_reports_from_json(stale_text);
    EXPECT_EQ(rendered, rendered_whole(stale_text));
    const std::string again = *document::read_document_json(rendered).results->report_html;
    EXPECT_EQ(again.find("<script>"), std::string::npos);
    EXPECT_NE(again.find("&lt;script&gt;kept as text"), std::string::npos);

    document::ZELK without_page = read;
    without_page.results->report_html.reset();
    const std::string without_page_text = written(without_page);
    EXPECT_EQ(rendered_whole(without_page_text), solved);
    EXPECT_EQ(pipeline::render_reports_from_json(without_page_text), solved);
}

TEST(RenderReports, ReadsOverWhatThePageDoesNotShow) {
    // The model and the result sets are read over, not read: a value that
    // the full record would refuse does not stop the page, JSON that does
    // not parse does.
    const std::string& solved = solved_with_checks();
    std::string odd = solved;
    const std::size_t nodes = odd.find("\"nodes\":[");
    ASSERT_NE(nodes, std::string::npos);
    odd.insert(nodes, "\"host\":{\"any\":[1,true,null]},");
    const std::string rendered = pipeline::render_reports_from_json(odd);
    EXPECT_EQ(rendered, odd);
    std::string broken = solved;
    broken.insert(nodes, "\"host\":[1,],");
    try {
        pipeline::render_reports_from_json(broken);
        FAIL() << "must fail";
    } catch (const Error& error) {
        EXPECT_EQ(error.message().rfind("JSON deserialization error: trailing comma", 0), 0u) << error.message();
    }
}

TEST(RenderReports, SplicedText) {
    const std::string source = "ab\u00e9\u20accd";
    pipeline::SplicedText spliced;
    spliced.source = source;
    EXPECT_EQ(spliced.joined(), source);
    // "\u00e9" (bytes 2 and 3) replaced, "+" put in before "c" (byte 7).
    spliced.replacements.push_back({2, 4, "[\u00e9]"});
    spliced.replacements.push_back({7, 7, "+"});
    const std::string expected = "ab[\u00e9]\u20ac+cd";
    EXPECT_EQ(spliced.size(), expected.size());
    EXPECT_EQ(spliced.joined(), expected);
}
