// Random mutations of documents that solve, the seeds with plates, second
// order, modal, buckling, seismic and unity checks among them: the whole call
// must end with a solved document that reads again or with a message for the
// user, never with a panic, a crash or a hang, and one thread gives the text
// all threads give. Deterministic seed, bounded number of runs; the
// unbounded runs are scripts/fuzz.sh.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../fuzz/fuzz_support.hpp"

TEST(CalculationFuzz, MutatedModelsSolveOrAreRefused) {
    using namespace zelk::fuzz;
    Rng rng{0x9E3779B97F4A7C15ull};
    // Frames that solve, and the seeds with the blocks beyond them (plates,
    // second order, modal, buckling, seismic, unity checks) that
    // tests/fuzz/make_seeds.py writes.
    std::vector<std::string> docs = documents_under(std::string(ZELK_FIXTURES_DIR) + "/analysis");
    const std::vector<std::string> new_blocks = documents_under(std::string(ZELK_FIXTURES_DIR) + "/../fuzz/seeds");
    ASSERT_FALSE(docs.empty());
    ASSERT_GE(new_blocks.size(), docs.size());
    docs.insert(docs.end(), new_blocks.begin(), new_blocks.end());
    constexpr int kRuns = 6000;
    constexpr int kOneThreadEvery = 8;
    int solved = 0;
    for (int run = 0; run < kRuns; ++run) {
        const std::string& seed = docs[rng.below(docs.size())];
        // Mostly values, so that the documents get to the solver.
        const std::string text = rng.below(8) ? mutate_values(seed, rng) : mutate_bytes(seed, rng);
        bool ok = false;
        zelk::pipeline::EntryOutcome all;
        ASSERT_EQ(calculation_violation(text, &ok, &all), "") << text;
        // Every eighth also on one thread: the same text.
        if (run % kOneThreadEvery == 0) {
            ASSERT_EQ(thread_count_violation(text, all), "") << text;
        }
        solved += ok;
    }
    // The run means something only if many mutants reach the solver.
    EXPECT_GT(solved, kRuns / 6);
    std::printf("%d of %d mutated documents solved\n", solved, kRuns);
}
