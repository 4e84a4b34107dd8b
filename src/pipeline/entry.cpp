/*
 * Connects text, files and the solver: a call takes JSON or a path, runs the analysis where one is
 * wanted, and hands back text, pieces or a written file. The solving calls that return text funnel
 * into calculate_json_pieces, with joined making one string of the result where needed. Failures
 * leave as Error with a message for the caller, and the last functions word or log the unexpected
 * ones.
 */
#include "pipeline/entry.hpp"

#include <utility>

#include "document/zelk.hpp"
#include "kernels/sparse.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/files.hpp"
#include "pipeline/messages.hpp"
#include "pipeline/render_reports.hpp"

namespace zelk::pipeline {

// The solve stands outside the try block, so its errors keep their own message; only a failure
// while writing the JSON is wrapped as a serialization error.
json::TextPieces calculate_json_pieces(std::string_view text) {
    const document::ZELK solved = run_analysis(text, ReturnedNodeBlocks::ForWriting);
    json::TextPieces pieces;
    json::Sink sink(pieces);
    try {
        document::write_document_json(solved, sink);
    } catch (const Error& error) {
        throw Error(error, message_text(messages::kSerializeFailed, error.message()));
    }
    sink.finish();
    return pieces;
}

std::string calculate_json_document(std::string_view text) { return joined(calculate_json_pieces(text)); }

json::TextPieces calculate_file_pieces(std::string_view path) {
    std::string contents;
    std::string reason;
    // An unreadable file ends the call here, before any solving starts.
    if (!read_text_file(path, contents, reason))
        throw Error(messages::kReadFileFailed, path, reason);
    return calculate_json_pieces(contents);
}

std::string calculate_from_file(std::string_view path) { return joined(calculate_file_pieces(path)); }

std::string joined(json::TextPieces pieces) {
    // A single piece is moved out whole, which avoids holding the text twice.
    if (pieces.size() == 1) return std::move(pieces.front());
    // Summing first allows one allocation: pieces of 3 and 5 bytes reserve 8, and the appends
    // below never have to regrow the text.
    std::size_t size = 0;
    for (const std::string& piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (std::string& piece : pieces) {
        text += piece;
        // Swapping with an empty temporary releases the piece's memory at once, whereas clear()
        // may keep its capacity. This limits how much of the document exists in two copies.
        std::string().swap(piece);
    }
    return text;
}

void calculate_to_file(std::string_view json_data, std::string_view output_path) {
    // Solve first: a failed solve must not touch the file system at all.
    const document::ZELK solved = run_analysis(json_data, ReturnedNodeBlocks::ForWriting);
    // An interrupt that came while the solve finished still leaves the file
    // as it was; once writing has begun, it runs to the end.
    cancellation_point();
    write_output_file(output_path, [&solved](json::Sink& sink) {
        return document::write_document_to_file(solved, sink);
    });
}

std::string load_zelk_from_file(std::string_view path) {
    std::string contents;
    std::string reason;
    if (!read_text_file(path, contents, reason)) throw Error(messages::kFileUnreadable, reason);
    document::ZELK document;
    json::SkippedKeys skipped;
    try {
        document = document::read_document_json(contents, &skipped);
    } catch (const json::ParseError& error) {
        // The report is built from the parsed text, so contents has to outlive the read.
        throw Error(messages::kDocumentUnreadable, error.full_text(contents));
    }
    // The warnings must be added before the document is written below, or they would be missing
    // from the returned text.
    if (document.results)
        for (document::InputWarning& w : document::skipped_key_warnings(skipped))
            document.results->input_warnings.push_back(std::move(w));
    json::Sink sink(128);
    document::write_document_json(document, sink);
    // The explicit move is needed because buf is a member of the local sink; returning it plainly
    // would copy the whole text.
    return std::move(sink.buf);
}

std::string render_reports_from_json(std::string_view json_data) {
    return render_reports_spliced(json_data).joined();
}

std::string engine_load_failure() { return kernels::blas_load_failure(); }

void log_internal_error_place(const InternalError& error) noexcept {
    const std::source_location& at = error.where();
    logging::error(logging::kAnalysisTarget, "internal error at {}:{} in {}: {}", at.file_name(),
                   static_cast<std::uint64_t>(at.line()), at.function_name(), error.what());
}

std::string python_entry_panic_message(std::exception_ptr payload) {
    // A panic carries text when it is a standard exception or a thrown
    // string; anything else has nothing to show.
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. A null pointer must not
        // be rethrown, so it skips to the final message.
        if (payload) std::rethrow_exception(payload);
    } catch (const std::exception& error) {
        return std::string("Internal solver panic: ") + error.what();
    } catch (const std::string& text) {
        return "Internal solver panic: " + text;
    } catch (const char* text) {
        // A thrown null pointer has no text to append and ends in the unknown-cause message too.
        if (text) return std::string("Internal solver panic: ") + text;
    } catch (...) {
    }
    return "Internal solver panic (unknown cause)";
}

}  // namespace zelk::pipeline
