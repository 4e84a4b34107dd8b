// libFuzzer target: the whole calculation on any text (scripts/fuzz.sh):
// no panic, a solved text that reads again, and the same text on one
// thread as on all.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk::fuzz;
    const std::string_view text = text_of(data, size);
    zelk::pipeline::EntryOutcome all;
    std::string violation = calculation_violation(text, nullptr, &all);
    if (violation.empty()) violation = thread_count_violation(text, all);
    return libfuzzer_verdict(violation);
}
