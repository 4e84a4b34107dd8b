#include "document/zelk.hpp"

namespace zelk::document {

ZELK read_document_json(std::string_view text) {
    json::Reader reader(text);
    ZELK document;
    json::read_value(reader, document);
    reader.expect_end();
    return document;
}

void write_document_json(const ZELK& document, json::Sink& sink) { json::write_value(sink, document); }

bool write_document_to_file(const ZELK& document, json::Sink& sink) {
    json::write_value(sink, document);
    return !sink.failed();
}

}  // namespace zelk::document
