// Random mutations of valid documents: the reader must either read them or
// refuse them with a ParseError; nothing else may happen (no crash, no other
// exception, no hang). Deterministic seed, bounded number of runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "document/zelk.hpp"

namespace {

const char* kBaseDocument = R"({"schema_version":3,"settings":{"general_info":{"project_name":"p\u00e9","author":"a","version":"1"},"unit_settings":{"lengthUnit":"mm","forceUnit":"kN"}},"model":{"nodes":[{"id":1,"X":0,"Y":0,"Z":0,"nodal_support":1},{"id":2,"X":1e3,"Y":0.5,"Z":-2.5e-3}],"members":[],"member_sets":[],"materials":[],"sections":[],"nodal_supports":[],"unknown":[[{"a":[1,2,{"b":"\ud83d\ude00"}]}]]},"analysis":{},"results":null})";

std::vector<std::string> seed_documents() {
    std::vector<std::string> docs{kBaseDocument};
    const std::filesystem::path dir(ZELK_FIXTURES_DIR);
    if (std::filesystem::exists(dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".json") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            docs.push_back(ss.str());
        }
    }
    return docs;
}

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

std::string mutate(std::string doc, Rng& rng) {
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

}  // namespace

TEST(ReaderFuzz, MutatedDocumentsAreReadOrRefused) {
    Rng rng{0x5DEECE66Dull};
    const auto docs = seed_documents();
    int refused = 0, read = 0;
    for (int run = 0; run < 30000; ++run) {
        const std::string text = mutate(docs[rng.below(docs.size())], rng);
        try {
            auto doc = zelk::document::read_document_json(text);
            zelk::json::Sink sink;
            zelk::document::write_document_json(doc, sink);
            // What was read once reads again to the same text.
            auto again = zelk::document::read_document_json(sink.buf);
            zelk::json::Sink sink2;
            zelk::document::write_document_json(again, sink2);
            ASSERT_EQ(sink.buf, sink2.buf);
            ++read;
        } catch (const zelk::json::ParseError& e) {
            std::size_t line = 0, column = 0;
            e.locate(text, line, column);
            ASSERT_GE(line, 1u);
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}
