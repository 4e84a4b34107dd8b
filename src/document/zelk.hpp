// The root document `ZELK` and its readers and writers.
//
// The record holds the document and nothing else: what a calculation derives
// from it lives in the prepared model and in the solve states
// (model/prepared_model.hpp, model/solve_state.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "document/results.hpp"
#include "document/settings.hpp"
#include "json/record.hpp"
#include "json/skipped_keys.hpp"

namespace zelk::document {

inline constexpr std::uint32_t kSchemaVersion = 3;

struct ZELK {
    std::uint32_t schema_version = kSchemaVersion;
    Settings settings;
    Model model;
    Analysis analysis;
    std::optional<ResultsBundle> results;
};

// Reads a whole document; throws json::ParseError on the first error. With
// `skipped`, the keys that the records read over are noted there.
ZELK read_document_json(std::string_view text, json::SkippedKeys* skipped = nullptr);

// A document may name its JSON Schema at the top level under this key, for
// the editor; the reader reads over it without a word.
inline constexpr std::string_view kSchemaKey = "$schema";

// The skipped keys as warnings (code `unknown_key`), the keys past the
// last entry kept as one more; a top-level `$schema` is none.
std::vector<InputWarning> skipped_key_warnings(const json::SkippedKeys& skipped);

// Appends the compact document to the text sink.
void write_document_json(const ZELK& document, json::Sink& sink);

// Writes the same bytes through a file sink; returns false when the file
// refused a write (the sink keeps the error text). The caller flushes.
bool write_document_to_file(const ZELK& document, json::Sink& sink);

}  // namespace zelk::document

namespace zelk::json {

template <>
struct RecordDef<document::ZELK> {
    using R = document::ZELK;
    static constexpr std::string_view name = "ZELK";
    static constexpr auto fields =
        std::make_tuple(defaulted("schema_version", &R::schema_version), required("settings", &R::settings),
                        required("model", &R::model), required("analysis", &R::analysis),
                        optional("results", &R::results));
};

}  // namespace zelk::json
