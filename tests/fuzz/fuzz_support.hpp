// What fuzzing checks, shared by the bounded runs of the test suite
// (tests/cpp/test_fuzz_*.cpp) and the libFuzzer targets of the longer runs
// (tests/fuzz/*.cpp, scripts/fuzz.sh): the properties that must hold for any
// input text, and the seeds and mutations of the bounded runs.
//
// A property returns an empty text when it holds and a description of the
// violation otherwise, so that each driver reports it its own way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "document/zelk.hpp"
#include "json/reader.hpp"
#include "pipeline/entry.hpp"

namespace zelk::fuzz {

// The reader reads a text or refuses it with a positioned ParseError, and
// what it read once is written, read and written again to the same bytes.
// Any other exception escapes and is the driver's to report.
inline std::string reader_violation(std::string_view text) {
    try {
        const document::ZELK doc = document::read_document_json(text);
        json::Sink sink;
        document::write_document_json(doc, sink);
        const document::ZELK again = document::read_document_json(sink.buf);
        json::Sink sink2;
        document::write_document_json(again, sink2);
        if (sink.buf != sink2.buf) return "the written document does not write again to the same bytes";
    } catch (const json::ParseError& e) {
        std::size_t line = 0, column = 0;
        e.locate(text, line, column);
        if (line < 1) return "a refusal without a position: " + e.message();
    }
    return {};
}

inline constexpr std::string_view kPanic = "Internal solver panic";

// The whole call ends with a solved document or with a message for the
// user, never with a panic; a solved document reads again. `solved` (when
// given) tells which way the call ended, `kept` (when given) receives the
// outcome.
inline std::string calculation_violation(std::string_view text, bool* solved = nullptr,
                                         pipeline::EntryOutcome* kept = nullptr) {
    pipeline::EntryOutcome local;
    pipeline::EntryOutcome& outcome = kept ? *kept : local;
    outcome = pipeline::run_guarded([&] { return pipeline::calculate_json_document(text); });
    if (solved) *solved = outcome.ok;
    if (!outcome.ok) {
        if (outcome.text.starts_with(kPanic)) return outcome.text;
        return {};
    }
    try {
        (void)document::read_document_json(outcome.text);
    } catch (const json::ParseError& e) {
        return "the solved document does not read again: " + e.full_text(outcome.text);
    }
    return {};
}

// The solved text with the measured solve times blanked: the one field that
// differs from run to run.
inline std::string without_solve_times(std::string text) {
    static constexpr std::string_view kKey = "\"solve_time_ms\":";
    for (std::size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at)) {
        at += kKey.size();
        const std::size_t end = text.find_first_of(",}", at);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return text;
}

// A document solves to the same text on one thread as on all of them, or is
// refused with the same message: the parallel factorisation, block solves,
// recovery and writer keep the bits of a serial run.
// `all` is the outcome of the call on all threads.
inline std::string thread_count_violation(std::string_view text, const pipeline::EntryOutcome& all) {
    pipeline::EntryOutcome one;
    {
        const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = pipeline::run_guarded([&] { return pipeline::calculate_json_document(text); });
    }
    if (one.ok != all.ok) return "solved on one thread but not on all, or the other way round";
    if (without_solve_times(one.text) != without_solve_times(all.text))
        return "the text on one thread differs from the text on all threads";
    return {};
}

// The verdict of a libFuzzer target on one input: a violation is printed
// and aborts the run, which keeps the input as a finding.
inline int libfuzzer_verdict(const std::string& violation) {
    if (violation.empty()) return 0;
    std::fprintf(stderr, "%s\n", violation.c_str());
    std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// --- bounded runs -----------------------------------------------------------------

// xorshift64: a fixed seed gives the same run everywhere.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
};

// The .json files under `dir` (all levels), in name order.
inline std::vector<std::string> documents_under(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> paths;
    if (std::filesystem::exists(dir))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            if (entry.path().extension() == ".json") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> docs;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        docs.push_back(ss.str());
    }
    return docs;
}

// Edits at the level of bytes: mostly texts the reader must refuse well.
inline std::string mutate_bytes(std::string doc, Rng& rng) {
    static const char kTokens[] = "{}[]\",:0123456789.eE+-tfnul\\ \n\x01\xff";
    const int edits = 1 + static_cast<int>(rng.below(4));
    for (int k = 0; k < edits && !doc.empty(); ++k) {
        const std::size_t at = rng.below(doc.size());
        switch (rng.below(5)) {
            case 0: doc[at] = kTokens[rng.below(sizeof kTokens - 1)]; break;
            case 1: doc.erase(at, 1 + rng.below(8)); break;
            case 2: doc.insert(at, 1, kTokens[rng.below(sizeof kTokens - 1)]); break;
            case 3: doc.resize(at); break;
            default: {
                const std::size_t from = rng.below(doc.size());
                doc.insert(at, doc.substr(from, 1 + rng.below(32)));
            }
        }
    }
    return doc;
}

// Edits of values that keep the text well formed: numbers replaced by the
// ones that break arithmetic, names by other names of the document, so that
// the mutated documents get past the reader into validation and the solve.
inline std::string mutate_values(const std::string& doc, Rng& rng) {
    static const std::string_view kNumbers[] = {"0", "-0", "1", "-1", "2", "3", "7", "1e-300", "-1e-300", "1e300",
                                                "-1e300", "1e155", "1e308", "0.5", "4294967295", "4294967296",
                                                "1e-12", "123456789"};
    static const std::string_view kNames[] = {"\"Fixed\"",   "\"Free\"",        "\"PositiveOnly\"", "\"NegativeOnly\"",
                                              "\"Spring\"",  "\"Truss\"",       "\"Tension\"",      "\"Compression\"",
                                              "\"Rigid\"",   "\"Normal\"",      "\"Cable\"",        "\"LinearMpc\"",
                                              "\"RigidMember\"", "\"Linear\"",  "\"local\"",        "\"global\"",
                                              "\"Nonlinear\"", "\"P_DELTA\"", "\"COROTATIONAL\"", "\"Membrane\"",
                                              "\"Kirchhoff\"", "\"Lumped\"",  "\"CQC\"",          "\"SRSS\"",
                                              "\"LateralForce\"", "\"X\"",    "\"Q\"",            "\"\""};
    // Where the numbers and strings stand.
    std::vector<std::pair<std::size_t, std::size_t>> numbers, strings;
    for (std::size_t i = 0; i < doc.size();) {
        const char c = doc[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < doc.size() && doc[j] != '"') j += doc[j] == '\\' ? 2 : 1;
            // A value, not a key.
            std::size_t k = j + 1;
            while (k < doc.size() && (doc[k] == ' ' || doc[k] == '\n')) ++k;
            if (k < doc.size() && doc[k] != ':') strings.emplace_back(i, j + 1 - i);
            i = j + 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t j = i;
            while (j < doc.size() && std::string_view("+-.eE0123456789").find(doc[j]) != std::string_view::npos) ++j;
            numbers.emplace_back(i, j - i);
            i = j;
        } else {
            ++i;
        }
    }
    std::string out = doc;
    const int edits = 1 + static_cast<int>(rng.below(3));
    for (int k = 0; k < edits; ++k) {
        // Replaced from the back, so the earlier positions stay valid.
        const bool number = strings.empty() || (!numbers.empty() && rng.below(4) != 0);
        const auto& spots = number ? numbers : strings;
        if (spots.empty()) break;
        const auto [at, length] = spots[rng.below(spots.size())];
        if (at + length > out.size()) continue;
        const std::string_view with = number ? kNumbers[rng.below(std::size(kNumbers))]
                                             : kNames[rng.below(std::size(kNames))];
        out.replace(at, length, with);
        // Positions behind this one have moved: keep to those before it.
        const auto moved = [at = at](const auto& p) { return p.first >= at; };
        std::erase_if(numbers, moved);
        std::erase_if(strings, moved);
    }
    return out;
}

}  // namespace zelk::fuzz
