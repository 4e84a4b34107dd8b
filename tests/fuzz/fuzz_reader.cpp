// libFuzzer target: the JSON reader on any text (scripts/fuzz.sh).
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zelk::fuzz::libfuzzer_verdict(zelk::fuzz::reader_violation(zelk::fuzz::text_of(data, size)));
}
