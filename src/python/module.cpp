// The extension module `zelk_calculations`: five functions over the engine.
//
// Written on the CPython C API directly so that the argument errors, the text
// signatures and the docstrings are exactly ours. Every call follows one
// frame: bind and check the arguments, hold their UTF-8 text, run the engine
// on a thread of its own while the caller's thread waits without the
// interpreter lock (taking it now and then to run the signal handlers, so
// that Ctrl-C interrupts the call), then turn the outcome into a str, None,
// a RuntimeError or the handler's exception.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "core/thread_storage.hpp"
#include "core/version.hpp"
#include "pipeline/entry.hpp"
#include "pipeline/render_reports.hpp"
#include "python/arguments.hpp"

namespace {

namespace pipeline = zelk::pipeline;
using zelk::json::TextPieces;

// --- the functions' signatures ------------------------------------------------

using zelk::python::ArgumentTexts;
using zelk::python::Signature;
using zelk::python::bind_arguments;
using zelk::python::raise_out_of_memory;

constexpr Signature kCalculateFromJson{"calculate_from_json", {"json_data", nullptr}, 1};
constexpr Signature kCalculateToFile{"calculate_to_file", {"json_data", "output_path"}, 2};
constexpr Signature kCalculateFromFile{"calculate_from_file", {"path", nullptr}, 1};
constexpr Signature kLoadZelkFromFile{"load_zelk_from_file", {"path", nullptr}, 1};
constexpr Signature kRenderReportsFromJson{"render_reports_from_json", {"json_data", nullptr}, 1};

// --- the result text ------------------------------------------------------------

using zelk::Utf8Decoder;

// A run of ASCII counts as this widest character: the str's kind is the
// same for every ASCII character.
constexpr std::uint32_t kAsciiWidest = 0x7F;

// Frees every this many bytes of decoded pieces what the allocator kept of
// them, so that the text shrinks while the str grows.
constexpr std::size_t kReleaseEvery = std::size_t{16} << 20;

// The end of the run of ASCII bytes that starts at `k`, eight at a time
// where it can: the text is ASCII but for a few names.
std::size_t ascii_run_end(const unsigned char* bytes, std::size_t k, std::size_t size) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    for (std::uint64_t word = 0; k + kWord <= size; k += kWord) {
        std::memcpy(&word, bytes + k, kWord);
        if (word & kHighBits) break;
    }
    while (k < size && bytes[k] < 0x80) ++k;
    return k;
}

// Feeds the bytes of one piece to `decoder`, the runs of ASCII in one go:
// `run(first, last)` for a run, `character(code)` for each other character.
template <class Run, class Character>
void decode_piece(Utf8Decoder& decoder, std::string_view piece, Run&& run, Character&& character) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
    const std::size_t size = piece.size();
    for (std::size_t k = 0; k < size; ++k) {
        if (decoder.between_characters()) {
            const std::size_t end = ascii_run_end(bytes, k, size);
            if (end > k) run(bytes + k, bytes + end);
            k = end;
            if (k == size) break;
        }
        if (decoder.feed(bytes[k])) character(decoder.code);
    }
}

template <class Unit>
void fill_piece(std::string_view piece, Unit* out) {
    Utf8Decoder decoder;
    decode_piece(
        decoder, piece,
        [&](const unsigned char* first, const unsigned char* last) {
            for (; first != last; ++first) *out++ = static_cast<Unit>(*first);
        },
        [&](std::uint32_t code) { *out++ = static_cast<Unit>(code); });
}

// The interpreter lock released for a scope, taken back however it ends.
class LockReleased {
public:
    LockReleased() : state_(PyEval_SaveThread()) {}
    ~LockReleased() { PyEval_RestoreThread(state_); }
    LockReleased(const LockReleased&) = delete;
    LockReleased& operator=(const LockReleased&) = delete;

private:
    PyThreadState* state_;
};

// The characters of one piece and the widest of them; `whole` when the
// piece is UTF-8 that starts and ends between characters, so that it
// decodes on its own.
struct PieceShape {
    Py_ssize_t length = 0;
    std::uint32_t widest = 0;
    bool whole = true;
};

PieceShape shape_of(std::string_view piece) {
    Utf8Decoder decoder;
    PieceShape shape;
    decode_piece(
        decoder, piece,
        [&](const unsigned char* first, const unsigned char* last) {
            shape.length += last - first;
            shape.widest = std::max<std::uint32_t>(shape.widest, kAsciiWidest);
        },
        [&](std::uint32_t code) {
            ++shape.length;
            shape.widest = std::max(shape.widest, code);
        });
    shape.whole = !decoder.failed();
    return shape;
}

// Decodes the pieces into the code units of `str` at their offsets, on the
// thread pool, in runs of pieces of about `kReleaseEvery` bytes: each piece
// freed once it is decoded, and what the allocator kept of a run handed
// back before the next, so that the text shrinks while the str grows.
template <class Unit>
void fill_str(TextPieces& pieces, const std::vector<Py_ssize_t>& offsets, Unit* out) {
    for (std::size_t first = 0; first < pieces.size();) {
        std::size_t last = first;
        for (std::size_t bytes = 0; last < pieces.size() && bytes < kReleaseEvery; ++last) bytes += pieces[last].size();
        zelk::parallel::run_in_pool([&] {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(first, last, 1),
                [&](const tbb::blocked_range<std::size_t>& range) {
                    for (std::size_t k = range.begin(); k != range.end(); ++k) {
                        fill_piece(pieces[k], out + offsets[k]);
                        std::string().swap(pieces[k]);
                    }
                },
                tbb::simple_partitioner());
        });
        zelk::release_freed_memory();
        first = last;
    }
}

// The solved text as a str, built straight from the pieces: the text and the
// str never stand whole side by side. The pieces are measured and decoded
// in parallel, each on its own (the sinks never cut a character); text that
// is not UTF-8 raises the interpreter's UnicodeDecodeError, as decoding it
// whole would. Called with the interpreter lock held; released while the
// pool works.
PyObject* str_from_pieces(TextPieces& pieces) {
    std::vector<PieceShape> shapes;
    {
        const LockReleased unlocked;
        shapes = zelk::parallel::parallel_map(pieces.size(), [&](std::size_t k) { return shape_of(pieces[k]); });
    }
    std::vector<Py_ssize_t> offsets(pieces.size() + 1, 0);
    std::uint32_t widest = 0;
    bool whole = true;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        offsets[k + 1] = offsets[k] + shapes[k].length;
        widest = std::max(widest, shapes[k].widest);
        whole = whole && shapes[k].whole;
    }
    if (!whole) {
        const std::string text = pipeline::joined(std::move(pieces));
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    }
    PyObject* str = PyUnicode_New(offsets.back(), static_cast<Py_UCS4>(widest));
    if (!str) return nullptr;
    const int kind = PyUnicode_KIND(str);
    void* data = PyUnicode_DATA(str);
    try {
        const LockReleased unlocked;
        switch (kind) {
            case PyUnicode_1BYTE_KIND: fill_str(pieces, offsets, static_cast<Py_UCS1*>(data)); break;
            case PyUnicode_2BYTE_KIND: fill_str(pieces, offsets, static_cast<Py_UCS2*>(data)); break;
            default: fill_str(pieces, offsets, static_cast<Py_UCS4*>(data)); break;
        }
    } catch (...) {
        Py_DECREF(str);
        throw;
    }
    return str;
}

// Spans of the caller's str of at most this many characters (bytes of its
// UTF-8 when counting), so that the pool shares the work on a large one.
constexpr std::size_t kSourcePart = std::size_t{1} << 20;

// The characters of UTF-8 text: the bytes that start one.
std::size_t characters_in(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
    return n;
}

// The characters before each of the byte offsets `at` (ascending) of `text`,
// counted on the pool.
std::vector<Py_ssize_t> character_offsets(std::string_view text, const std::vector<std::size_t>& at) {
    std::vector<std::size_t> cuts;
    for (std::size_t k = 0, b = 0; k <= at.size(); ++k) {
        const std::size_t end = k < at.size() ? at[k] : text.size();
        for (; b + kSourcePart < end; b += kSourcePart) cuts.push_back(b + kSourcePart);
        cuts.push_back(end);
        b = end;
    }
    const std::vector<std::size_t> counts = zelk::parallel::parallel_map(cuts.size(), [&](std::size_t k) {
        const std::size_t first = k == 0 ? 0 : cuts[k - 1];
        return characters_in(text.substr(first, cuts[k] - first));
    });
    std::vector<Py_ssize_t> out;
    std::size_t total = 0;
    for (std::size_t k = 0, next = 0; k < cuts.size() && next < at.size(); ++k) {
        total += counts[k];
        while (next < at.size() && cuts[k] == at[next]) {
            out.push_back(static_cast<Py_ssize_t>(total));
            ++next;
        }
    }
    return out;
}

// The widest code unit of characters [first, last) of a str's data.
template <class Unit>
Py_UCS4 widest_unit(const Unit* data, Py_ssize_t first, Py_ssize_t last) {
    Unit widest = 0;
    for (Py_ssize_t k = first; k < last; ++k) widest = std::max(widest, data[k]);
    return widest;
}

Py_UCS4 widest_in(int kind, const void* data, Py_ssize_t first, Py_ssize_t last) {
    switch (kind) {
        case PyUnicode_1BYTE_KIND: return widest_unit(static_cast<const Py_UCS1*>(data), first, last);
        case PyUnicode_2BYTE_KIND: return widest_unit(static_cast<const Py_UCS2*>(data), first, last);
        default: return widest_unit(static_cast<const Py_UCS4*>(data), first, last);
    }
}

template <class From, class To>
void copy_units(const From* from, To* to, Py_ssize_t count) {
    if constexpr (std::is_same_v<From, To>) {
        std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(To));
    } else {
        for (Py_ssize_t k = 0; k < count; ++k) to[k] = static_cast<To>(from[k]);
    }
}

// Copies `count` characters of one str's data into another's, of any kinds
// (the characters fit: the target is as wide as the widest of them).
template <class From>
void copy_characters(const From* from, int to_kind, void* to, Py_ssize_t count) {
    switch (to_kind) {
        case PyUnicode_1BYTE_KIND: copy_units(from, static_cast<Py_UCS1*>(to), count); break;
        case PyUnicode_2BYTE_KIND: copy_units(from, static_cast<Py_UCS2*>(to), count); break;
        default: copy_units(from, static_cast<Py_UCS4*>(to), count); break;
    }
}

void copy_characters(int from_kind, const void* from, Py_ssize_t first, int to_kind, void* to, Py_ssize_t at,
                     Py_ssize_t count) {
    void* target = static_cast<char*>(to) + at * to_kind;
    switch (from_kind) {
        case PyUnicode_1BYTE_KIND:
            copy_characters(static_cast<const Py_UCS1*>(from) + first, to_kind, target, count);
            break;
        case PyUnicode_2BYTE_KIND:
            copy_characters(static_cast<const Py_UCS2*>(from) + first, to_kind, target, count);
            break;
        default: copy_characters(static_cast<const Py_UCS4*>(from) + first, to_kind, target, count); break;
    }
}

template <class Unit>
void fill_text(std::string_view text, void* to, Py_ssize_t at) {
    fill_piece(text, static_cast<Unit*>(to) + at);
}

// A text spliced into argument `k` of the call as a str. The spans kept of
// the argument are copied from the argument's own characters, so its UTF-8
// (a copy for a str that is not ASCII) goes before the new str is made: the
// new str is all that stands beside the argument. Called with the
// interpreter lock held; released while the pool works.
PyObject* str_from_splice(const pipeline::SplicedText& spliced, ArgumentTexts& texts, std::size_t k) {
    PyObject* const source = texts.str(k);
    const std::vector<pipeline::SplicedText::Replacement>& replaced = spliced.replacements;
    std::vector<std::size_t> bounds;
    for (const pipeline::SplicedText::Replacement& r : replaced) {
        bounds.push_back(r.begin);
        bounds.push_back(r.end);
    }
    std::vector<Py_ssize_t> at;
    std::vector<PieceShape> shapes;
    {
        const LockReleased unlocked;
        at = character_offsets(spliced.source, bounds);
        shapes = zelk::parallel::parallel_map(replaced.size(),
                                              [&](std::size_t r) { return shape_of(replaced[r].text); });
    }
    // Text that is not UTF-8 raises the interpreter's UnicodeDecodeError, as
    // decoding it whole would.
    for (const PieceShape& shape : shapes) {
        if (!shape.whole) {
            const std::string text = spliced.joined();
            return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        }
    }
    texts.drop_utf8(k);

    // The spans kept: [first, last) characters of the source, and where
    // each goes in the new str; then the replacing texts.
    struct Span {
        Py_ssize_t first;
        Py_ssize_t last;
        Py_ssize_t to;
    };
    std::vector<Span> spans;
    std::vector<Py_ssize_t> text_at(replaced.size());
    const Py_ssize_t source_length = PyUnicode_GET_LENGTH(source);
    Py_ssize_t length = 0;
    Py_UCS4 widest = 0;
    Py_ssize_t from = 0;
    const auto keep = [&](Py_ssize_t first, Py_ssize_t last) {
        for (; first < last; first += static_cast<Py_ssize_t>(kSourcePart)) {
            const Py_ssize_t end = std::min(last, first + static_cast<Py_ssize_t>(kSourcePart));
            spans.push_back({first, end, length});
            length += end - first;
        }
    };
    for (std::size_t r = 0; r < replaced.size(); ++r) {
        keep(from, at[2 * r]);
        text_at[r] = length;
        length += shapes[r].length;
        widest = std::max(widest, shapes[r].widest);
        from = at[2 * r + 1];
    }
    keep(from, source_length);

    const int source_kind = PyUnicode_KIND(source);
    const void* source_data = PyUnicode_DATA(source);
    {
        const LockReleased unlocked;
        const std::vector<Py_UCS4> widths = zelk::parallel::parallel_map(spans.size(), [&](std::size_t s) {
            return widest_in(source_kind, source_data, spans[s].first, spans[s].last);
        });
        for (const Py_UCS4 w : widths) widest = std::max(widest, w);
    }
    PyObject* str = PyUnicode_New(length, widest);
    if (!str) return nullptr;
    const int kind = PyUnicode_KIND(str);
    void* data = PyUnicode_DATA(str);
    try {
        const LockReleased unlocked;
        zelk::parallel::run_in_pool([&] {
            tbb::parallel_for(std::size_t{0}, spans.size() + replaced.size(), [&](std::size_t s) {
                if (s < spans.size()) {
                    copy_characters(source_kind, source_data, spans[s].first, kind, data, spans[s].to,
                                    spans[s].last - spans[s].first);
                    return;
                }
                const std::size_t r = s - spans.size();
                switch (kind) {
                    case PyUnicode_1BYTE_KIND: fill_text<Py_UCS1>(replaced[r].text, data, text_at[r]); break;
                    case PyUnicode_2BYTE_KIND: fill_text<Py_UCS2>(replaced[r].text, data, text_at[r]); break;
                    default: fill_text<Py_UCS4>(replaced[r].text, data, text_at[r]); break;
                }
            });
        });
    } catch (...) {
        Py_DECREF(str);
        throw;
    }
    return str;
}

// --- interrupts ------------------------------------------------------------------

// How often the caller's thread looks for signals while the engine runs.
constexpr auto kSignalPollInterval = std::chrono::milliseconds(100);

// The least stack of the call's own thread, whatever smaller stack limit the
// process has (RLIMIT_STACK, which std::thread and the C library's default
// would take: some 100 KiB where a host sets it so). The call's thread runs
// the pool's jobs beside the workers, whose stacks oneTBB makes 4 MiB.
constexpr std::size_t kCallThreadStackBytes = std::size_t{8} << 20;

// The stack of the call's thread: kCallThreadStackBytes, or the process's
// stack limit where that is larger.
std::size_t call_thread_stack_bytes() noexcept {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kCallThreadStackBytes;
    return std::max(kCallThreadStackBytes, static_cast<std::size_t>(limit.rlim_cur));
}

// The call's own thread, running `body` with a stack of
// call_thread_stack_bytes(); joined by `join` or when it goes. Throws
// std::system_error where the system starts no thread.
class CallThread {
public:
    explicit CallThread(std::function<void()> body) : body_(std::move(body)) {
        pthread_attr_t attributes;
        int failed = ::pthread_attr_init(&attributes);
        if (failed == 0) {
            failed = ::pthread_attr_setstacksize(&attributes, call_thread_stack_bytes());
            if (failed == 0) failed = ::pthread_create(&thread_, &attributes, &CallThread::run, this);
            ::pthread_attr_destroy(&attributes);
        }
        if (failed != 0) throw std::system_error(failed, std::generic_category(), "pthread_create");
        running_ = true;
    }
    ~CallThread() { join(); }
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    void join() noexcept {
        if (running_) ::pthread_join(thread_, nullptr);
        running_ = false;
    }

private:
    static void* run(void* self) {
        static_cast<CallThread*>(self)->body_();
        return nullptr;
    }

    std::function<void()> body_;
    pthread_t thread_{};
    bool running_ = false;
};

// An exception taken out of the interpreter and put back later.
struct HeldException {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
};

// Runs `run` (which returns an EntryOutcome and throws nothing) without the
// interpreter lock, so that the call can be interrupted: on an engine thread
// of its own (`CallThread`), while the caller's thread waits and, every
// `kSignalPollInterval`, takes the lock and runs the signal handlers that
// are due (only the main thread runs them; elsewhere this finds nothing). A
// handler that raises (Ctrl-C's KeyboardInterrupt) sets the call's token;
// the engine stops at its next check point (core/cancel.hpp) and unwinds,
// and only once its thread has ended is the exception raised again, with
// the lock held, in `raised`. A handler that does not raise lets the call
// go on. Without a thread to spare the call runs on the caller's thread
// and cannot be interrupted. Called and returning with the lock held.
template <class Run>
pipeline::EntryOutcome run_interruptibly(Run&& run, HeldException& raised) {
    zelk::CancelToken token;
    pipeline::EntryOutcome outcome;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    PyThreadState* thread_state = PyEval_SaveThread();
    std::optional<CallThread> engine;
    try {
        engine.emplace([&] {
            if (!zelk::prepare_thread_storage()) {
                outcome = pipeline::out_of_memory_outcome();
            } else {
                const zelk::CancelScope call(&token);
                outcome = run();
                // The solved model is gone by now; what the allocator kept of
                // it would sit beside the result text and the Python string
                // made from it.
                zelk::release_freed_memory();
            }
            const std::lock_guard lock(mutex);
            done = true;
            finished.notify_one();
        });
    } catch (...) {
        // No thread to be had (std::system_error, or no memory for its
        // state): the call runs here.
        outcome = run();
        zelk::release_freed_memory();
        PyEval_RestoreThread(thread_state);
        return outcome;
    }
    {
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, kSignalPollInterval, [&] { return done; })) {
            // Once interrupted, the call only waits for the engine to let go.
            if (token.requested()) continue;
            lock.unlock();
            PyEval_RestoreThread(thread_state);
            if (PyErr_CheckSignals() != 0) {
                PyErr_Fetch(&raised.type, &raised.value, &raised.traceback);
                token.request();
            }
            thread_state = PyEval_SaveThread();
            lock.lock();
        }
    }
    engine->join();
    PyEval_RestoreThread(thread_state);
    return outcome;
}

// --- the call frame ------------------------------------------------------------

enum class Returns { Text, Nothing };

// The RuntimeError of the C++ exception being handled: no memory as the
// engine says it (a thread that could not be started too), anything else as
// a panic. Called in a handler.
void raise_caught() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        raise_out_of_memory();
        return;
    } catch (const std::exception& other) {
        if (zelk::parallel::is_thread_start_failure(other)) {
            raise_out_of_memory();
            return;
        }
    } catch (...) {
    }
    try {
        const std::string message = pipeline::python_entry_panic_message(std::current_exception());
        PyErr_SetString(PyExc_RuntimeError, message.c_str());
    } catch (...) {
        raise_out_of_memory();
    }
}

// A result the module could not make (its str, or the message of a failure)
// raises RuntimeError too: no memory for it as the engine's out of memory,
// anything else as a panic. Passes a result, or an error that is already a
// RuntimeError, on unchanged.
PyObject* made_or_runtime_error(PyObject* result) {
    if (result != nullptr || !PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_RuntimeError)) return result;
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
        PyErr_Clear();
        raise_out_of_memory();
        return nullptr;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr;
    const char* utf8 = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
    PyErr_Clear();
    if (utf8 != nullptr)
        PyErr_Format(PyExc_RuntimeError, "Internal solver panic: %s", utf8);
    else
        PyErr_SetString(PyExc_RuntimeError, "Internal solver panic (unknown cause)");
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return nullptr;
}

// Where a body may leave its result instead of returning it: as pieces, or
// as a text spliced into its argument's.
struct Output {
    TextPieces pieces;
    std::optional<pipeline::SplicedText> spliced;
};

// Runs `body` on the copied arguments with the interpreter lock released and
// turns its outcome into the Python result. A body returns its text, or
// leaves it in the output it is handed and returns nothing. Nothing is
// printed and no Python warning is issued: the input warnings are in the
// returned document (`results.input_warnings`). An interrupt raises what the
// signal handler raised, and nothing of the call's result is kept.
template <class Body>
PyObject* call(const Signature& sig, Returns returns, PyObject* args, PyObject* kwargs, Body body) {
    pipeline::EntryOutcome outcome;
    // Held until the result is made: a spliced result reads the arguments'
    // text.
    ArgumentTexts texts;
    Output output;
    HeldException raised;
    // Before anything of the engine runs here (an exception thrown on this
    // thread needs the C++ runtime's thread-local state).
    if (!zelk::prepare_thread_storage()) {
        raise_out_of_memory();
        return nullptr;
    }
    try {
        if (!bind_arguments(sig, args, kwargs, texts)) return nullptr;
        // From here until the lock is back no Python object is touched: the
        // engine reads the arguments' text in place (`ArgumentTexts`).
        outcome = run_interruptibly(
            [&] { return pipeline::run_guarded([&] { return body(texts[0], texts[1], output); }); }, raised);
    } catch (...) {
        raise_caught();
        return nullptr;
    }
    if (raised.type != nullptr) {
        PyErr_Restore(raised.type, raised.value, raised.traceback);
        return nullptr;
    }
    if (outcome.interrupted) {
        // The token is set only where a handler raised; this is for a
        // cancellation that comes from nowhere else, and says so.
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
    }
    if (!outcome.ok) {
        if (outcome.out_of_memory) {
            raise_out_of_memory();
            return nullptr;
        }
        // Decoding with replacement: the message must reach the caller even
        // if some part of it (an operating system text) is not UTF-8.
        PyObject* message = PyUnicode_DecodeUTF8(outcome.text.data(), static_cast<Py_ssize_t>(outcome.text.size()),
                                                 "replace");
        if (!message) return made_or_runtime_error(nullptr);
        PyErr_SetObject(PyExc_RuntimeError, message);
        Py_DECREF(message);
        return nullptr;
    }
    if (returns == Returns::Nothing) Py_RETURN_NONE;
    if (!output.pieces.empty() || output.spliced) {
        try {
            return made_or_runtime_error(output.spliced ? str_from_splice(*output.spliced, texts, 0)
                                                        : str_from_pieces(output.pieces));
        } catch (...) {
            raise_caught();
            return nullptr;
        }
    }
    return made_or_runtime_error(
        PyUnicode_FromStringAndSize(outcome.text.data(), static_cast<Py_ssize_t>(outcome.text.size())));
}

PyObject* py_calculate_from_json(PyObject*, PyObject* args, PyObject* kwargs) {
    return call(kCalculateFromJson, Returns::Text, args, kwargs,
                [](std::string_view json_data, std::string_view, Output& output) {
                    output.pieces = pipeline::calculate_json_pieces(json_data);
                    return std::string();
                });
}

PyObject* py_calculate_to_file(PyObject*, PyObject* args, PyObject* kwargs) {
    return call(kCalculateToFile, Returns::Nothing, args, kwargs,
                [](std::string_view json_data, std::string_view output_path, Output&) {
                    pipeline::calculate_to_file(json_data, output_path);
                    return std::string();
                });
}

PyObject* py_calculate_from_file(PyObject*, PyObject* args, PyObject* kwargs) {
    return call(kCalculateFromFile, Returns::Text, args, kwargs,
                [](std::string_view path, std::string_view, Output& output) {
                    output.pieces = pipeline::calculate_file_pieces(path);
                    return std::string();
                });
}

PyObject* py_load_zelk_from_file(PyObject*, PyObject* args, PyObject* kwargs) {
    return call(kLoadZelkFromFile, Returns::Text, args, kwargs,
                [](std::string_view path, std::string_view, Output&) { return pipeline::load_zelk_from_file(path); });
}

PyObject* py_render_reports_from_json(PyObject*, PyObject* args, PyObject* kwargs) {
    return call(kRenderReportsFromJson, Returns::Text, args, kwargs,
                [](std::string_view json_data, std::string_view, Output& output) {
                    output.spliced = pipeline::render_reports_spliced(json_data);
                    return std::string();
                });
}

// --- definitions -----------------------------------------------------------------

// Each documentation text starts with the signature line that Python turns
// into `__text_signature__`, then "--" and an empty line, then the docstring.
PyMethodDef kFunctions[] = {
    {"calculate_from_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_calculate_from_json)),
     METH_VARARGS | METH_KEYWORDS,
     "calculate_from_json(json_data)\n--\n\n"
     "Solve and return the result JSON."},
    {"calculate_to_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_calculate_to_file)),
     METH_VARARGS | METH_KEYWORDS,
     "calculate_to_file(json_data, output_path)\n--\n\n"
     "Solve and write the result JSON straight to `output_path` instead of\n"
     "returning it, so the (potentially huge) response string never lives in the\n"
     "Python heap next to the parsed result tree.\n"
     "The solve runs first; a solve failure raises and leaves any existing file\n"
     "at `output_path` untouched."},
    {"calculate_from_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_calculate_from_file)),
     METH_VARARGS | METH_KEYWORDS,
     "calculate_from_file(path)\n--\n\n"
     "Solve a model read from `path`."},
    {"load_zelk_from_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_load_zelk_from_file)),
     METH_VARARGS | METH_KEYWORDS,
     "load_zelk_from_file(path)\n--\n\n"},
    {"render_reports_from_json",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_render_reports_from_json)),
     METH_VARARGS | METH_KEYWORDS,
     "render_reports_from_json(json_data)\n--\n\n"
     "Re-render unity-check reports from already-solved results (no re-solve). Fills\n"
     "each `rendered_report` from its check's `report_template` and rebuilds\n"
     "`report_html`."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "zelk_calculations",
    "",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module keeps no per-interpreter state and is made for one interpreter
// per process; a second initialisation is refused rather than half-supported.
bool initialized = false;

// `__all__` of the module, created empty when absent (borrowed reference).
PyObject* all_list(PyObject* module) {
    PyObject* dict = PyModule_GetDict(module);
    PyObject* all = PyDict_GetItemString(dict, "__all__");
    if (all) {
        if (!PyList_Check(all)) {
            PyErr_SetString(PyExc_TypeError, "`__all__` must be a list");
            return nullptr;
        }
        return all;
    }
    PyObject* fresh = PyList_New(0);
    if (!fresh) return nullptr;
    const int status = PyDict_SetItemString(dict, "__all__", fresh);
    Py_DECREF(fresh);
    return status == 0 ? fresh : nullptr;
}

// Appending a str to a list fails only when memory is gone; that is a broken
// invariant of the initialiser, not a user error.
bool append_name(PyObject* all, const char* name) {
    PyObject* text = PyUnicode_FromString(name);
    const bool ok = text && PyList_Append(all, text) == 0;
    Py_XDECREF(text);
    if (!ok) {
        PyErr_Clear();
        PyErr_SetString(PyExc_SystemError, "could not append __name__ to __all__");
    }
    return ok;
}

}  // namespace

// Fills the module: `__all__`, `__version__` and the five functions, in
// that order. Returns 0, or -1 with the Python error set.
static int init_module(PyObject* module) {
    PyObject* all = all_list(module);
    if (!all) return -1;

    if (!append_name(all, "__version__")) return -1;
    PyObject* version =
        PyUnicode_FromStringAndSize(zelk::kEngineVersion.data(), static_cast<Py_ssize_t>(zelk::kEngineVersion.size()));
    if (!version) return -1;
    if (PyModule_AddObject(module, "__version__", version) != 0) {
        Py_DECREF(version);
        return -1;
    }

    PyObject* module_name = PyModule_GetNameObject(module);
    if (!module_name) return -1;
    for (PyMethodDef* def = kFunctions; def->ml_name; ++def) {
        PyObject* function = PyCFunction_NewEx(def, module, module_name);
        if (!function) {
            Py_DECREF(module_name);
            return -1;
        }
        if (!append_name(all, def->ml_name) || PyModule_AddObject(module, def->ml_name, function) != 0) {
            Py_DECREF(function);
            Py_DECREF(module_name);
            return -1;
        }
    }
    Py_DECREF(module_name);
    return 0;
}

PyMODINIT_FUNC PyInit_zelk_calculations(void) {
    if (initialized) {
        PyErr_SetString(PyExc_ImportError, "zelk_calculations may only be initialized once per interpreter process");
        return nullptr;
    }
    // Raised here rather than by every call: without its BLAS the engine
    // can do nothing.
    try {
        const std::string failure = zelk::pipeline::engine_load_failure();
        if (!failure.empty()) {
            // The load is tried once, as the library loads: a second import
            // finds the same failure, whatever has changed since.
            PyErr_Format(PyExc_ImportError,
                         "zelk_calculations cannot run: its BLAS could not be loaded: %s; it is loaded once per "
                         "process, so the process must be restarted to try again",
                         failure.c_str());
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    PyObject* module = PyModule_Create(&kModule);
    if (!module) return nullptr;
    if (init_module(module) != 0) {
        Py_DECREF(module);
        return nullptr;
    }
    initialized = true;
    return module;
}
