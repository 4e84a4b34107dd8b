// The bodies of the five module functions, free of Python so that they can
// be driven and tested from C++. The module copies the arguments, releases
// the interpreter lock and runs one of these inside `run_guarded`.
//
// Every body throws zelk::Error with the message the caller is to see; any
// other exception is a broken invariant and `run_guarded` words it as an
// internal solver panic. Paths are UTF-8 text.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/parallel.hpp"
#include "json/sink.hpp"

namespace zelk::pipeline {

// Solves the document in `text` and returns the solved document as JSON
// text in pieces (json/sink.hpp).
json::TextPieces calculate_json_pieces(std::string_view text);

// The same as one text.
std::string calculate_json_document(std::string_view text);

// Reads the document at `path` and solves it as `calculate_json_pieces`.
json::TextPieces calculate_file_pieces(std::string_view path);

// The same as one text.
std::string calculate_from_file(std::string_view path);

// The pieces as one text, each freed once it is copied.
std::string joined(json::TextPieces pieces);

// Solves `json_data` and writes the solved document to `output_path` as
// `write_output_file` (files.hpp) does. Nothing is opened before the solve
// has succeeded, so a failed solve leaves the file system untouched.
void calculate_to_file(std::string_view json_data, std::string_view output_path);

// Reads the document at `path` and writes it back, without solving. The
// keys that reading skipped are listed in the document's
// `results.input_warnings` when it has results; without results they are
// dropped without a word, as the reader skips them.
std::string load_zelk_from_file(std::string_view path);

// Renders the unity-check reports of an already solved document again: the
// text of `render_reports_spliced` (render_reports.hpp) as one string.
std::string render_reports_from_json(std::string_view json_data);

// Why the engine cannot run in this process: the BLAS and LAPACK it is
// built on could not be loaded with the module (a memory limit too tight
// for their mapping, a missing file). Empty where they were.
std::string engine_load_failure();

// The message raised for a panic caught at the module boundary. Throws
// std::bad_alloc only, where there is no memory for the message.
std::string python_entry_panic_message(std::exception_ptr payload);

// Logs where a broken invariant was found (file, line, function) under the
// analysis target at the error level; the panic's text stays the message
// alone. Nothing is formatted without a logger that takes the record.
void log_internal_error_place(const InternalError& error) noexcept;

// The message of a call that ran out of memory, wherever that happened: the
// caller's remedy is a smaller model or a larger machine, not a bug report.
inline constexpr const char* kOutOfMemory =
    "Out of memory: the system could not provide the memory this calculation needs";

// What a body produced: its text (empty for a body without a result), or
// the message of its failure, or that it was interrupted (cancel.hpp).
// `out_of_memory` marks a call that ran out of memory; its text is
// kOutOfMemory where there was memory left to hold even that.
struct EntryOutcome {
    bool ok = false;
    std::string text;
    bool interrupted = false;
    bool out_of_memory = false;
};

// The outcome of a call that ran out of memory, made without needing any.
inline EntryOutcome out_of_memory_outcome() noexcept {
    EntryOutcome outcome;
    outcome.out_of_memory = true;
    try {
        outcome.text = kOutOfMemory;
    } catch (...) {
        // The flag says it.
    }
    return outcome;
}

// Runs `body` and turns every way it can end into an outcome; nothing
// escapes. A zelk::Error is the user's message, running out of memory is
// said as such (a thread that could not be started too), an interrupt as
// such, everything else is a panic. Copying
// a message may itself find no memory: the outcome then says that.
template <class Body>
EntryOutcome run_guarded(Body&& body) noexcept {
    const auto failed = [](auto&& message) noexcept {
        try {
            return EntryOutcome{false, message()};
        } catch (...) {
            return out_of_memory_outcome();
        }
    };
    try {
        return EntryOutcome{true, body()};
    } catch (const Cancelled& interrupt) {
        EntryOutcome outcome = failed([&] { return std::string(interrupt.what()); });
        outcome.interrupted = true;
        return outcome;
    } catch (const Error& error) {
        return failed([&] { return error.message(); });
    } catch (const std::bad_alloc&) {
        return out_of_memory_outcome();
    } catch (const InternalError& broken) {
        log_internal_error_place(broken);
        return failed([] { return python_entry_panic_message(std::current_exception()); });
    } catch (const std::exception& other) {
        if (parallel::is_thread_start_failure(other)) return out_of_memory_outcome();
        return failed([] { return python_entry_panic_message(std::current_exception()); });
    } catch (...) {
        return failed([] { return python_entry_panic_message(std::current_exception()); });
    }
}

}  // namespace zelk::pipeline
