#include "pipeline/analysis.hpp"

#include "core/error.hpp"
#include "pipeline/parse_report.hpp"

namespace zelk::pipeline {

namespace {

constexpr const char* kSolvingNotAvailable =
    "Analysis is not available yet in this build: the document was read, but validating and solving it "
    "come in a later version";

document::ZELK parse_document(std::string_view text) {
    try {
        return document::read_document_json(text);
    } catch (const json::ParseError& error) {
        throw Error(report_json_parse_error(error, text));
    }
}

}  // namespace

document::ZELK run_analysis(std::string_view text) {
    [[maybe_unused]] const document::ZELK parsed = parse_document(text);

    // Validation, the working copy in SI units, meshing, splitting and the
    // solve stages are not part of this build; a call that gets this far must
    // not pretend to have solved anything.
    throw Error(kSolvingNotAvailable);
}

}  // namespace zelk::pipeline
