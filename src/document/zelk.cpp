/*
 * Turns JSON text into a ZELK and back, guided by the field tables of the RecordDef
 * specialisations. Reading can also note the keys it passed over, which a separate step turns into
 * warnings. Both writers make the same write_value call and differ in what they report.
 */
#include "document/zelk.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "document/diagnostic_codes.hpp"

namespace zelk::document {

ZELK read_document_json(std::string_view text, json::SkippedKeys* skipped) {
    json::Reader reader(text);
    reader.note_skipped_keys(skipped);
    ZELK document;
    json::read_value(reader, document);
    // Text left after the root value, such as a second object, is an error.
    reader.expect_end();
    fill_default_seismic_directions(document.analysis);
    return document;
}

std::vector<InputWarning> skipped_key_warnings(const json::SkippedKeys& skipped) {
    std::vector<InputWarning> out;
    // One place more, for the summary of the keys past the listed entries.
    out.reserve(skipped.entries().size() + 1);
    for (const json::SkippedKey& entry : skipped.entries()) {
        // The key by which an editor finds the document's JSON Schema.
        if (entry.path.empty() && entry.key == kSchemaKey) continue;
        InputWarning w;
        w.code = codes::unknown_key;
        w.path = entry.path;
        w.key = entry.key;
        if (!entry.suggestion.empty()) w.suggestion = entry.suggestion;
        // The warning's count has 32 bits: a larger one stops at UINT32_MAX instead of wrapping
        // round to a small number.
        w.count = static_cast<std::uint32_t>(std::min<std::size_t>(entry.count, UINT32_MAX));
        w.message = json::skipped_key_message(entry);
        out.push_back(std::move(w));
    }
    if (skipped.more() > 0) {
        InputWarning w;
        w.code = codes::unknown_key;
        w.count = static_cast<std::uint32_t>(std::min<std::size_t>(skipped.more(), UINT32_MAX));
        w.message = "Skipped " + std::to_string(skipped.more()) + " more unknown key(s), past the first " +
                    std::to_string(json::kMaxSkippedKeyEntries) + " listed.";
        out.push_back(std::move(w));
    }
    return out;
}

void write_document_json(const ZELK& document, json::Sink& sink) { json::write_value(sink, document); }

bool write_document_to_file(const ZELK& document, json::Sink& sink) {
    json::write_value(sink, document);
    return !sink.failed();
}

}  // namespace zelk::document
