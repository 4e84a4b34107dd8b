// Random mutations of valid documents: the reader must either read them or
// refuse them with a ParseError; nothing else may happen (no crash, no other
// exception, no hang). Deterministic seed, bounded number of runs; the
// unbounded runs are scripts/fuzz.sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_support.hpp"

namespace {

const char* kBaseDocument = R"({"schema_version":3,"settings":{"general_info":{"project_name":"p\u00e9","author":"a","version":"1"},"unit_settings":{"lengthUnit":"mm","forceUnit":"kN"}},"model":{"nodes":[{"id":1,"X":0,"Y":0,"Z":0,"nodal_support":1},{"id":2,"X":1e3,"Y":0.5,"Z":-2.5e-3}],"members":[],"member_sets":[],"materials":[],"sections":[],"nodal_supports":[],"unknown":[[{"a":[1,2,{"b":"\ud83d\ude00"}]}]]},"analysis":{},"results":null})";

}  // namespace

TEST(ReaderFuzz, MutatedDocumentsAreReadOrRefused) {
    using namespace zelk::fuzz;
    Rng rng{0x5DEECE66Dull};
    std::vector<std::string> docs{kBaseDocument};
    for (std::string& doc : documents_under(ZELK_FIXTURES_DIR)) docs.push_back(std::move(doc));
    constexpr int kRuns = 30000;
    for (int run = 0; run < kRuns; ++run) {
        const std::string& seed = docs[rng.below(docs.size())];
        const std::string text = rng.below(2) ? mutate_bytes(seed, rng) : mutate_values(seed, rng);
        ASSERT_EQ(reader_violation(text), "") << text;
    }
}
