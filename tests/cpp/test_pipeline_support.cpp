// The pieces the analysis driver stands on: the logging facade, solver trace
// events, the shared thread pool with its parallel maps, the
// ZELK_MAX_PARALLEL_SOLVES limit and the memory bound of second-order solves
// side by side, UTF-8 text read a character at a time, and model copies.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "json/record.hpp"
#include "kernels/sparse.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/solve_stages.hpp"
#include "pipeline/trace.hpp"

#include "model_builder.hpp"

// ---------------------------------------------------------------------------
// Allocation count of the current thread, to show that silent paths build
// nothing.

namespace {
thread_local std::uint64_t t_allocations = 0;
}

void* operator new(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Not inlined: GCC would otherwise see free() on a pointer from operator new
// at the call site and warn of a mismatched pair, which these replacements
// are not.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zelk;
using logging::CapturingLogger;
using logging::Level;
using logging::LevelFilter;
using logging::ScopedLogger;
using pipeline::TraceEvent;

// ---------------------------------------------------------------------------
// Logging facade

TEST(LoggingFacade, SilentByDefault) {
    EXPECT_EQ(logging::max_level(), LevelFilter::Off);
    EXPECT_FALSE(logging::enabled(Level::Error, logging::kAnalysisTarget));
    EXPECT_FALSE(pipeline::trace_enabled());

    const std::uint64_t before = t_allocations;
    logging::info(logging::kAnalysisTarget, "LC {}/{} (id={}) done.", 1, 2, std::string("three"));
    pipeline::write_trace_event(pipeline::trace::Constraint{7, "UX", true, "Penalty", 1e9, std::nullopt});
    EXPECT_EQ(t_allocations, before);
}

TEST(LoggingFacade, FillsPlaceholdersInOrder) {
    struct Row {
        std::string expected;
        std::string got;
    };
    auto sink = std::make_shared<CapturingLogger>();
    ScopedLogger installed(sink, LevelFilter::Trace);
    const std::uint32_t id = 7;
    logging::info(logging::kAnalysisTarget, "LC {}/{} (id={}) done.", 2, std::size_t{5}, id);
    logging::info(logging::kAnalysisTarget, "solve_loadcases={}, tolerance={}, n={}", true, 1e-6, -3);
    logging::warn(logging::kAnalysisTarget, "Load case failed to solve: {}", "LC 3 second-order error: x");
    logging::info(logging::kAnalysisTarget, "Analysis configuration → order={}", std::string_view("Linear"));
    logging::info(logging::kAnalysisTarget, "no placeholders");
    logging::info(logging::kAnalysisTarget, "{} left {}", 1);

    const auto entries = sink->entries();
    const std::vector<std::string> expected{
        "LC 2/5 (id=7) done.",
        "solve_loadcases=true, tolerance=0.000001, n=-3",
        "Load case failed to solve: LC 3 second-order error: x",
        "Analysis configuration → order=Linear",
        "no placeholders",
        "1 left {}",
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(entries[k].message, expected[k]);
        EXPECT_EQ(entries[k].target, "zelk_calculations::analysis");
    }
    EXPECT_EQ(entries[2].level, Level::Warn);
}

TEST(LoggingFacade, GlobalLevelAndLoggerFilterBoth) {
    auto sink = std::make_shared<CapturingLogger>(Level::Info, std::vector<std::string>{"zelk_calculations"});
    {
        ScopedLogger installed(sink, LevelFilter::Warn);
        logging::info("zelk_calculations::analysis", "info under a Warn maximum");
        logging::warn("zelk_calculations::analysis", "warn");
        EXPECT_FALSE(logging::enabled(Level::Info, "zelk_calculations::analysis"));
    }
    {
        ScopedLogger installed(sink, LevelFilter::Trace);
        logging::debug("zelk_calculations::analysis", "debug above the logger's Info");
        logging::info("zelk_calculations::functions::results", "below the admitted target");
        logging::info("zelk_calculations", "the admitted target itself");
        logging::info("zelk_calculationsX::analysis", "a longer name is not below it");
        logging::info("zelk::diagnostics", "another target");
    }
    // Removed again: silent.
    logging::error("zelk_calculations::analysis", "after removal");
    EXPECT_EQ(logging::max_level(), LevelFilter::Off);

    std::vector<std::string> got;
    for (const auto& e : sink->entries()) got.push_back(e.message);
    EXPECT_EQ(got, (std::vector<std::string>{"warn", "below the admitted target", "the admitted target itself"}));
}

TEST(LoggingFacade, AcceptsRecordsFromManyThreads) {
    auto sink = std::make_shared<CapturingLogger>();
    ScopedLogger installed(sink, LevelFilter::Info);
    const auto ids = parallel::parallel_map(200, [](std::size_t i) {
        logging::info(logging::kAnalysisTarget, "job {}", i);
        return i;
    });
    std::set<std::string> messages;
    for (const auto& e : sink->entries()) messages.insert(e.message);
    EXPECT_EQ(messages.size(), ids.size());
    EXPECT_TRUE(messages.contains("job 0") && messages.contains("job 199"));
}

// ---------------------------------------------------------------------------
// Trace events

TEST(TraceEvents, EachVariantIsOneCompactObjectWithTypeFirst) {
    namespace t = pipeline::trace;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        TraceEvent event;
        std::string json;
    };
    const std::vector<Row> rows{
        {t::Iteration{"newton", 3, 0.5, std::nullopt, true},
         R"({"type":"Iteration","phase":"newton","iteration":3,"residual":0.5,"relative_du":null,)"
         R"("changed_active_set":true})"},
        {t::Iteration{"newton", 0, inf, nan, false},
         R"({"type":"Iteration","phase":"newton","iteration":0,"residual":null,"relative_du":null,)"
         R"("changed_active_set":false})"},
        {t::ActiveDecision{12, "Tension", nan, true, false, "n < -tol → OFF", 1e-6, 2.5},
         R"({"type":"ActiveDecision","member_id":12,"member_kind":"Tension","axial_force":null,"was_active":true,)"
         R"("now_active":false,"reason":"n < -tol → OFF","tol":1e-6,"reactivation_buffer":2.5})"},
        {t::RigidEdge{4294967295u, 2, 1.0, -0.5, 1e20},
         R"({"type":"RigidEdge","master":4294967295,"slave":2,"rx":1.0,"ry":-0.5,"rz":1e+20})"},
        {t::LineSearch{0.25, 10.0, 2.0},
         R"({"type":"LineSearch","alpha":0.25,"residual_before":10.0,"residual_after":2.0})"},
        {t::Constraint{5, "RZ", false, "ExactRetained", std::nullopt, std::nullopt},
         R"({"type":"Constraint","node_id":5,"dof":"RZ","retained_in_reduced":false,"method":"ExactRetained",)"
         R"("penalty_alpha":null,"pivot_index":null})"},
        {t::Constraint{5, "UX", true, "Penalty", 2e12, std::nullopt},
         R"({"type":"Constraint","node_id":5,"dof":"UX","retained_in_reduced":true,"method":"Penalty",)"
         R"("penalty_alpha":2000000000000.0,"pivot_index":null})"},
        {t::Constraint{5, "UNKNOWN", true, "ExactOneHot", std::nullopt, 18446744073709551615ull},
         R"({"type":"Constraint","node_id":5,"dof":"UNKNOWN","retained_in_reduced":true,"method":"ExactOneHot",)"
         R"("penalty_alpha":null,"pivot_index":18446744073709551615})"},
        {t::MatrixDiag{"K \"reduced\"", 42, 0.0, 3e9, 1, 2},
         R"({"type":"MatrixDiag","location":"K \"reduced\"","n":42,"min_diag":0.0,"max_diag":3000000000.0,)"
         R"("zero_rows":1,"near_zero_rows":2})"},
        {t::Step{1, 10, 0.1, 2},
         R"({"type":"Step","step_index":1,"steps_total":10,"lambda":0.1,"substep_multiplier":2})"},
        {t::SubstepRefined{2, 4, "diverged"},
         R"({"type":"SubstepRefined","old_multiplier":2,"new_multiplier":4,"reason":"diverged"})"},
        {t::ActiveMapSummary{1, 2, 3, 4},
         R"({"type":"ActiveMapSummary","ties_on":1,"ties_off":2,"struts_on":3,"struts_off":4})"},
    };
    for (const Row& row : rows) EXPECT_EQ(pipeline::trace_event_json(row.event), row.json);
}

// A logger that admits every target and counts what it is asked.
class CountingLogger : public logging::Logger {
public:
    explicit CountingLogger(std::string_view admitted) : admitted_(admitted) {}
    bool enabled(Level, std::string_view target) const override {
        asked_check_target += target == pipeline::kTraceCheckTarget ? 1 : 0;
        asked_other += target == pipeline::kTraceCheckTarget ? 0 : 1;
        return target == admitted_;
    }
    void log(const logging::Record&) override { ++records; }

    mutable std::atomic<int> asked_check_target{0};
    mutable std::atomic<int> asked_other{0};
    std::atomic<int> records{0};

private:
    std::string_view admitted_;
};

TEST(TraceEvents, NotBuiltUnlessTheCheckTargetIsEnabled) {
    const TraceEvent event = pipeline::trace::ActiveMapSummary{1, 2, 3, 4};

    // Debug not admitted globally: the logger is not even asked.
    auto quiet = std::make_shared<CountingLogger>(pipeline::kTraceCheckTarget);
    {
        ScopedLogger installed(quiet, LevelFilter::Info);
        const std::uint64_t before = t_allocations;
        pipeline::write_trace_event(event);
        EXPECT_EQ(t_allocations, before);
    }
    EXPECT_EQ(quiet->asked_check_target, 0);
    EXPECT_EQ(quiet->records, 0);

    // Debug admitted, but the logger takes only the record's own target:
    // asked once, under the check target, and nothing serialised.
    auto record_target_only = std::make_shared<CountingLogger>(pipeline::kTraceTarget);
    {
        ScopedLogger installed(record_target_only, LevelFilter::Debug);
        const std::uint64_t before = t_allocations;
        pipeline::write_trace_event(event);
        EXPECT_EQ(t_allocations, before);
    }
    EXPECT_EQ(record_target_only->asked_check_target, 1);
    EXPECT_EQ(record_target_only->asked_other, 0);
    EXPECT_EQ(record_target_only->records, 0);
}

TEST(TraceEvents, ReachASinkThatAdmitsBothTargets) {
    const TraceEvent event = pipeline::trace::Constraint{9, "UY", true, "Penalty", 1.5, std::nullopt};

    auto both = std::make_shared<CapturingLogger>(
        Level::Debug, std::vector<std::string>{"zelk_calculations::diagnostics::diagnostics", "zelk::diagnostics"});
    {
        ScopedLogger installed(both, LevelFilter::Debug);
        EXPECT_TRUE(pipeline::trace_enabled());
        pipeline::write_trace_event(event);
    }
    const auto entries = both->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, Level::Debug);
    EXPECT_EQ(entries[0].target, "zelk::diagnostics");
    EXPECT_EQ(entries[0].module_path, "zelk_calculations::diagnostics::diagnostics");
    EXPECT_EQ(entries[0].message, pipeline::trace_event_json(event));

    // Admitting the check target alone lets the event be built, and the
    // logger then refuses the record under its shorter target.
    auto check_only = std::make_shared<CapturingLogger>(
        Level::Debug, std::vector<std::string>{"zelk_calculations::diagnostics::diagnostics"});
    {
        ScopedLogger installed(check_only, LevelFilter::Debug);
        pipeline::write_trace_event(event);
    }
    EXPECT_TRUE(check_only->entries().empty());
}

// ---------------------------------------------------------------------------
// UTF-8 text

// Each text's first character as the Unicode standard's well-formed byte
// sequences (its table 3-7) read it: a byte that starts none stands alone.
TEST(Utf8Text, ReadsWellFormedCharactersAndNothingElse) {
    struct Row {
        std::string_view text;
        char32_t code;
        std::size_t size;
        bool valid;
    };
    const std::vector<Row> rows{
        {"A", U'A', 1, true},
        {"\u00e9x", 0xE9, 2, true},
        {"\u20ac", 0x20AC, 3, true},
        {"\U0001F600", 0x1F600, 4, true},
        {"\U0010FFFF", 0x10FFFF, 4, true},
        {"\xc0\xa0", 0xC0, 1, false},          // overlong space
        {"\xe0\x80\xa0", 0xE0, 1, false},      // overlong, three bytes
        {"\xf0\x80\x80\xa0", 0xF0, 1, false},  // overlong, four bytes
        {"\xed\xa0\x80", 0xED, 1, false},      // a surrogate
        {"\xf4\x90\x80\x80", 0xF4, 1, false},  // past U+10FFFF
        {"\xf5\x80\x80\x80", 0xF5, 1, false},
        {"\xe2\x82", 0xE2, 1, false},  // cut short
        {"\xe2"
         "A\xac",
         0xE2, 1, false},
        {"\x85", 0x85, 1, false},  // a stray continuation byte
        {"\xff", 0xFF, 1, false},
    };
    for (const Row& row : rows) {
        const Utf8Char c = decode_utf8(row.text, 0);
        EXPECT_EQ(c.code, row.code) << ::testing::PrintToString(std::string(row.text));
        EXPECT_EQ(c.size, row.size) << ::testing::PrintToString(std::string(row.text));
        EXPECT_EQ(c.valid, row.valid) << ::testing::PrintToString(std::string(row.text));
        EXPECT_EQ(first_invalid_utf8(row.text), row.valid ? std::string_view::npos : 0);
    }
    EXPECT_EQ(first_invalid_utf8("ab\u00e9\xe2\x82"), 4u);
    EXPECT_EQ(first_invalid_utf8(""), std::string_view::npos);
}

// A character split between two pieces reads as it does whole.
TEST(Utf8Text, DecoderCarriesACharacterAcrossPieces) {
    const std::string text = "a\u20ac\U0001F600";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Utf8Decoder decoder;
        std::u32string read;
        for (const std::string_view piece : {std::string_view(text).substr(0, cut), std::string_view(text).substr(cut)})
            for (const char byte : piece)
                if (decoder.feed(static_cast<unsigned char>(byte))) read += static_cast<char32_t>(decoder.code);
        EXPECT_EQ(read, U"a\u20ac\U0001F600") << "cut at " << cut;
        EXPECT_FALSE(decoder.failed());
    }
    Utf8Decoder ends_inside;
    for (const char byte : std::string_view("\xe2\x82")) ends_inside.feed(static_cast<unsigned char>(byte));
    EXPECT_TRUE(ends_inside.failed());
}

TEST(Utf8Text, WhiteSpaceIsTheUnicodeProperty) {
    const std::vector<char32_t> white{0x09,   0x0A,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                      0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Near misses: separators and format characters without the property.
    const std::vector<char32_t> other{0x08, 0x0E, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x2027, 0x2060, 0xFEFF, 0x3001};
    for (const char32_t c : white) EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
    for (const char32_t c : other) EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
}

// ---------------------------------------------------------------------------
// ZELK_MAX_PARALLEL_SOLVES

TEST(MaxParallelSolves, ParsesTheEnvironmentValue) {
    struct Row {
        const char* value;  // null: unset
        std::uint64_t limit;
    };
    const std::vector<Row> rows{
        {nullptr, 8},
        {"", 8},
        {" 3 ", 3},
        {"\t\n4\r ", 4},
        {"\u3000" "5" "\u00a0", 5},  // ideographic and no-break spaces
        {"+4", 4},
        {"0", 8},
        {"+0", 8},
        {"-1", 8},
        {"-0", 8},
        {"+", 8},
        {"-", 8},
        {"++4", 8},
        {"abc", 8},
        {"4x", 8},
        {"4 4", 8},
        {"0x10", 8},
        {"１", 8},  // a fullwidth digit is no decimal digit here
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 8},
        {"99999999999999999999", 8},
        {"3\xff", 8},      // not UTF-8
        {"\xc0\xa0" "3", 8},  // an overlong space is not UTF-8 either
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parallel::parallel_solve_limit(row.value), row.limit) << (row.value ? row.value : "(unset)");
    }
}

// Restores the variable as the test found it.
class EnvironmentValue {
public:
    explicit EnvironmentValue(const char* value) {
        if (const char* old = std::getenv(parallel::kMaxParallelSolvesVariable)) saved_ = old;
        set(value);
    }
    ~EnvironmentValue() { set(saved_ ? saved_->c_str() : nullptr); }
    static void set(const char* value) {
        if (value) {
            ::setenv(parallel::kMaxParallelSolvesVariable, value, 1);
        } else {
            ::unsetenv(parallel::kMaxParallelSolvesVariable);
        }
    }

private:
    std::optional<std::string> saved_;
};

TEST(MaxParallelSolves, IsTheSmallerOfItemsAndLimitReadAtEachCall) {
    struct Row {
        const char* value;
        std::size_t items;
        std::size_t chunk;
    };
    const std::vector<Row> rows{
        {nullptr, 20, 8}, {nullptr, 3, 3}, {" 4 ", 5, 4}, {"100", 5, 5}, {"4x", 20, 8}, {"2", 0, 0}, {"1", 9, 1},
    };
    for (const Row& row : rows) {
        EnvironmentValue env(row.value);
        EXPECT_EQ(parallel::max_parallel_solves(row.items), row.chunk) << (row.value ? row.value : "(unset)");
    }
}

TEST(MaxParallelSolves, BoundedByMemory) {
    EnvironmentValue env(nullptr);
    const double machine = physical_memory_bytes();
    const double resident = resident_memory_bytes();
    ASSERT_GT(machine, 0.0);
    ASSERT_GT(resident, 0.0);
    // Nothing known of a solve's memory, or solves that are small: the
    // variable's limit.
    EXPECT_EQ(parallel::max_parallel_solves(20, 0.0), 8u);
    EXPECT_EQ(parallel::max_parallel_solves(20, 1.0), 8u);
    EXPECT_EQ(parallel::max_parallel_solves(3, 1.0), 3u);
    // A solve of half the machine's share: at most two side by side, and
    // one at a time for a solve larger than the share.
    EXPECT_LE(parallel::max_parallel_solves(20, 0.5 * parallel::kParallelSolveMemoryShare * machine), 2u);
    EXPECT_EQ(parallel::max_parallel_solves(20, 2.0 * machine), 1u);
    // Within twice one solve at a time: R + k S <= 2 (R + S) with S = R / 2
    // gives k <= 4 (R grows a little between the read here and the call's).
    const std::size_t k = parallel::max_parallel_solves(20, resident / 2.0);
    EXPECT_GE(k, 3u);
    EXPECT_LE(k, 4u);
    EXPECT_LE(resident + static_cast<double>(k) * resident / 2.0, 2.0 * (resident + resident / 2.0));
    // The variable still bounds it.
    EnvironmentValue one("1");
    EXPECT_EQ(parallel::max_parallel_solves(20, 1.0), 1u);
}

// The 7-point Laplacian of an m x m x m grid, both triangles: a small
// matrix whose factor is large (nested dissection fills the separators).
kernels::CscMatrix grid_laplacian(std::size_t m) {
    const std::size_t n = m * m * m;
    kernels::CscMatrix k;
    k.nrows = k.ncols = n;
    k.col_ptr.reserve(n + 1);
    k.col_ptr.push_back(0);
    const auto at = [m](std::size_t i, std::size_t j, std::size_t l) { return (l * m + j) * m + i; };
    for (std::size_t l = 0; l < m; ++l)
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t i = 0; i < m; ++i) {
                // Rows in ascending order: the neighbours below, the entry, those above.
                const std::size_t self = at(i, j, l);
                const std::array<std::pair<bool, std::size_t>, 7> rows{{{l > 0, self - m * m},
                                                                        {j > 0, self - m},
                                                                        {i > 0, self - 1},
                                                                        {true, self},
                                                                        {i + 1 < m, self + 1},
                                                                        {j + 1 < m, self + m},
                                                                        {l + 1 < m, self + m * m}}};
                for (const auto& [present, r] : rows) {
                    if (!present) continue;
                    k.row_idx.edit().push_back(r);
                    k.values.push_back(r == self ? 7.0 : -1.0);
                }
                k.col_ptr.push_back(k.row_idx.size());
            }
    return k;
}

kernels::SymbolicCholeskyPtr analysis_of(const kernels::CscMatrix& k) {
    kernels::SparseSolver solver;
    solver.analyse(k);
    return solver.analysis();
}

TEST(MaxParallelSolves, SecondOrderSolvesAreFourFactorsOfTheirPattern) {
    EnvironmentValue env(nullptr);
    // Without an analysis nothing sizes a solve: the variable's limit.
    EXPECT_EQ(pipeline::second_order_solve_bytes(nullptr), 0.0);
    EXPECT_EQ(pipeline::second_order_solves_side_by_side(20, 0.0), 8u);
    EXPECT_EQ(pipeline::second_order_solves_side_by_side(3, 0.0), 3u);

    // A pattern with a small factor: the variable's limit too.
    const kernels::SymbolicCholeskyPtr small = analysis_of(grid_laplacian(4));
    EXPECT_EQ(pipeline::second_order_solve_bytes(small),
              4.0 * static_cast<double>(small->factor_nonzeros()) * sizeof(double));
    EXPECT_EQ(pipeline::second_order_solves_side_by_side(20, pipeline::second_order_solve_bytes(small)), 8u);

    // A factor larger than what the process holds: R + k S <= 2 (R + S) lets
    // two solves run side by side, no more (and at least one where the
    // variable says one).
    constexpr std::size_t kGrid = 32;
    const kernels::SymbolicCholeskyPtr large = analysis_of(grid_laplacian(kGrid));
    const double solve = pipeline::second_order_solve_bytes(large);
    EXPECT_EQ(solve, 4.0 * static_cast<double>(large->factor_nonzeros()) * sizeof(double));
    const std::size_t k = pipeline::second_order_solves_side_by_side(20, solve);
    const double resident = resident_memory_bytes();
    ASSERT_GT(solve, resident);
    EXPECT_EQ(k, 2u);
    EXPECT_LE(resident + static_cast<double>(k) * solve, 2.0 * (resident + solve));
    EnvironmentValue one("1");
    EXPECT_EQ(pipeline::second_order_solves_side_by_side(20, solve), 1u);
}

// ---------------------------------------------------------------------------
// The pool and the parallel maps

TEST(ParallelMap, ResultsInInputOrderWhateverTheThreads) {
    const auto job = [](std::size_t i) {
        // Uneven work, so jobs finish out of order.
        double x = 0.0;
        for (std::size_t k = 0; k < (i % 7) * 500; ++k) x += std::sqrt(static_cast<double>(k + i));
        return std::to_string(i) + ":" + std::to_string(x);
    };
    std::vector<std::string> sequential;
    for (std::size_t i = 0; i < 300; ++i) sequential.push_back(job(i));

    EXPECT_EQ(parallel::parallel_map(300, job), sequential);
    {
        tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(parallel::parallel_map(300, job), sequential);
    }
    EXPECT_TRUE(parallel::parallel_map(0, job).empty());
}

// The ordered loop over several blocks: every item consumed once, in input
// order, and the failure reported that of the first failing item, in a
// later block than the first.
TEST(ParallelMap, OrderedLoopAcrossBlocksConsumesInOrderAndStopsAtTheFirstFailure) {
    const std::size_t count = 3 * parallel::kOrderedBlock + 7;
    std::vector<std::size_t> consumed;
    parallel::for_each_in_order<std::size_t>(
        count, [](std::size_t i) -> std::optional<std::size_t> { return 2 * i; },
        [&](std::size_t i, std::optional<std::size_t>&& r) {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, 2 * i);
            consumed.push_back(i);
        });
    ASSERT_EQ(consumed.size(), count);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(consumed[i], i);

    const std::size_t first_failure = parallel::kOrderedBlock + 5;
    std::size_t last_consumed = 0;
    try {
        parallel::for_each_in_order<int>(
            count, [&](std::size_t i) -> std::optional<int> {
                if (i == first_failure || i == first_failure + 100 || i == 2 * parallel::kOrderedBlock + 1)
                    throw Error("item " + std::to_string(i) + " failed");
                return 0;
            },
            [&](std::size_t i, std::optional<int>&&) { last_consumed = i; });
        FAIL() << "the loop must stop";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "item " + std::to_string(first_failure) + " failed");
    }
    EXPECT_LT(last_consumed, first_failure);
}

TEST(ParallelMap, AJobsErrorReachesTheCaller) {
    const auto job = [](std::size_t i) -> int {
        if (i == 37) throw Error("job 37 failed");
        return static_cast<int>(i);
    };
    try {
        parallel::parallel_map(100, job);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "job 37 failed");
    }
}

// An exception that counts how many of its kind live at once.
struct CountedFailure {
    std::size_t item;
    static inline std::atomic<int> live{0};
    static inline std::atomic<int> most{0};
    explicit CountedFailure(std::size_t i) : item(i) { note(++live); }
    CountedFailure(const CountedFailure& other) : item(other.item) { note(++live); }
    CountedFailure& operator=(const CountedFailure&) = delete;
    ~CountedFailure() { --live; }
    static void note(int now) {
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
};

// Where memory runs out every item of a loop fails, each with an exception
// of its own from the C++ runtime's small reserve: a loop that kept them all
// used the reserve up, and the runtime ended the process at the next throw.
// Items that all fail leave at most one exception per running job (and the
// one kept) alive, and the one reported is the first item's.
TEST(FirstFailure, KeepsOneExceptionAndReportsTheFirstItems) {
    constexpr std::size_t kItems = 20000;
    parallel::FirstFailure failure;
    parallel::parallel_map(kItems, [&](std::size_t i) {
        if (failure.after_failure(i)) return false;
        try {
            throw CountedFailure(i);
        } catch (...) {
            failure.keep(i);
        }
        return true;
    });
    const int jobs = parallel::shared_pool().max_concurrency();
    EXPECT_LE(CountedFailure::most.load(), jobs + 1);
    ASSERT_EQ(failure.item(), std::optional<std::size_t>(0));
    try {
        failure.rethrow();
        FAIL() << "nothing rethrown";
    } catch (const CountedFailure& first) {
        EXPECT_EQ(first.item, 0u);
    }
    EXPECT_EQ(CountedFailure::live.load(), 1);  // the one kept
}

TEST(ParallelMap, OnePoolForTheProcess) {
    tbb::task_arena& pool = parallel::shared_pool();
    EXPECT_EQ(&pool, &parallel::shared_pool());
    EXPECT_EQ(pool.max_concurrency(), tbb::info::default_concurrency());
}

TEST(ParallelMapInSlices, EachSliceEndsBeforeTheNextStarts) {
    struct Row {
        std::size_t count;
        std::size_t slice;
        std::size_t effective_slice;
    };
    for (const Row row : {Row{10, 3, 3}, Row{7, 7, 7}, Row{5, 100, 5}, Row{4, 0, 1}, Row{0, 3, 3}}) {
        SCOPED_TRACE(std::to_string(row.count) + " in slices of " + std::to_string(row.slice));
        std::atomic<std::size_t> finished{0};
        std::atomic<std::size_t> running{0};
        std::atomic<std::size_t> most_running{0};
        std::atomic<bool> started_early{false};
        const auto ids = parallel::parallel_map_in_slices(row.count, row.slice, [&](std::size_t i) {
            // Every job of the slices before i's must be finished.
            const std::size_t slice_start = i / row.effective_slice * row.effective_slice;
            if (finished.load() < slice_start) started_early = true;
            const std::size_t now = ++running;
            std::size_t seen = most_running.load();
            while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            --running;
            ++finished;
            return i * 10;
        });
        EXPECT_FALSE(started_early.load());
        EXPECT_LE(most_running.load(), row.effective_slice);
        ASSERT_EQ(ids.size(), row.count);
        for (std::size_t i = 0; i < row.count; ++i) EXPECT_EQ(ids[i], i * 10);
    }
}

// ---------------------------------------------------------------------------
// Model copies

document::ZELK small_document() {
    test_support::ModelBuilder b;
    b.nodes(1, {{0.0, 0.0, 0.0}, {4.0, 0.0, 0.0}});
    b.member(1, 1, 2);
    b.load_case(1, "Dead");
    b.nodal_load(1, 2, -10.0, {0.0, 1.0, 0.0});
    return std::move(b.z);
}

TEST(CloneModel, CopyAndSourceAreIndependent) {
    document::ZELK source = small_document();
    source.results.emplace();
    source.results->loadcases["Dead"].name = "Dead";
    const std::string source_text = json::write_text(source);

    document::ZELK copy = pipeline::clone_model(source);
    EXPECT_EQ(json::write_text(copy), source_text);

    copy.model.nodes[1].X = 5.0;
    copy.model.members[0].end_node_id = 1;
    copy.analysis.load_cases[0].nodal_loads[0].magnitude = 1.0;
    copy.results->loadcases["Dead"].displacement_nodes[2].dx = 1.0;
    EXPECT_EQ(json::write_text(source), source_text);

    source.model.nodes[0].Y = -1.0;
    EXPECT_EQ(copy.model.nodes[0].Y, 0.0);
}

TEST(CloneModel, ManyThreadsCopyOneTemplate) {
    const document::ZELK source = small_document();
    const std::string source_text = json::write_text(source);
    const auto copies = parallel::parallel_map(64, [&](std::size_t) { return pipeline::clone_model(source); });
    for (const auto& copy : copies) EXPECT_EQ(json::write_text(copy), source_text);
}

}  // namespace
