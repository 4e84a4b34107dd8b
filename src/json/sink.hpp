// The output side of the JSON layer: one writer, three sinks.
//
// Every writer appends to `Sink::buf`. A text sink keeps everything there; a
// file sink hands the buffer to the file whenever it holds 8192 bytes or more
// (checked between values) and once more at the end; a piece sink moves it
// into a list of pieces of about a megabyte the same way, so that a text of
// a gigabyte is neither grown by copying nor held in one block. All of them
// therefore produce the same bytes by construction, and no piece ends inside
// a value.
//
// Long lists of entries (the node, member and plate records of a result
// set) are formatted in chunks of a fixed number of entries on the thread
// pool (`write_entries`): each chunk into a text of its own, handed to the
// sink in order (`text`): appended to a text sink, written straight to the
// file, kept as a piece of its own. The chunks follow from the entry count
// alone, and each entry is formatted by the same code whatever thread runs
// it, so the bytes are those of one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/numfmt.hpp"

namespace zelk::json {

inline constexpr std::size_t kFileBufferSize = 8192;
inline constexpr std::size_t kTextPieceSize = std::size_t{1} << 20;

// A text in pieces, in order.
using TextPieces = std::vector<std::string>;

class Sink {
public:
    // Text sink with an initial capacity.
    explicit Sink(std::size_t reserve = 128) { buf.reserve(reserve); }
    // File sink writing to an open stream (not owned).
    explicit Sink(std::FILE* file) : file_(file) { buf.reserve(kFileBufferSize * 2); }
    // Piece sink appending to `pieces` (not owned); `finish` moves the rest.
    explicit Sink(TextPieces& pieces) : pieces_(&pieces) { buf.reserve(kPieceReserve); }

    std::string buf;

    bool keeps_pieces() const { return pieces_ != nullptr; }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

    void raw(std::string_view s) { buf.append(s); }
    void put(char c) { buf.push_back(c); }
    void null() { buf.append("null", 4); }
    void boolean(bool b) { b ? buf.append("true", 4) : buf.append("false", 5); }
    void u64(std::uint64_t v) { append_u64(buf, v); }
    void f64(double v) { append_json_f64(buf, v); }
    void string(std::string_view s);
    // `"key":` (the key needs no escaping: keys are our own constants)
    void key(std::string_view k) {
        buf.push_back('"');
        buf.append(k);
        buf.append("\":", 2);
    }

    // File and piece sinks: pass the buffer on once it is full. Text sink:
    // nothing.
    void maybe_flush() {
        if (file_ && buf.size() >= kFileBufferSize) flush();
        if (pieces_ && buf.size() >= kTextPieceSize) next_piece();
    }
    // Writes out everything buffered; false (and the error kept) on failure,
    // after which a file sink drops what it is given.
    bool flush();
    // Passes on a text formatted apart (a chunk of entries), as `raw` would
    // give it: a text sink appends it, a file sink writes it out behind what
    // it holds without copying it (both leave `text` as it is), a piece sink
    // keeps it as a piece of its own behind what it holds.
    void text(std::string&& text);
    // Piece sink: moves what is buffered into the pieces.
    void finish() {
        if (pieces_ && !buf.empty()) next_piece();
    }

private:
    // Room for a piece and the value that completes it.
    static constexpr std::size_t kPieceReserve = kTextPieceSize + kTextPieceSize / 4;

    bool write_out(std::string_view bytes);
    void next_piece() {
        pieces_->push_back(std::move(buf));
        buf = std::string();
        buf.reserve(kPieceReserve);
    }

    std::FILE* file_ = nullptr;
    TextPieces* pieces_ = nullptr;
    bool failed_ = false;
    std::string error_;
};

// Entries per chunk of `write_entries`: a few hundred kilobytes of text at
// most for the records of a result set, enough chunks for every thread on a
// building of a few thousand nodes.
inline constexpr std::size_t kEntriesPerChunk = 256;

// Writes entries [first, last) of a list, each preceded by a comma unless
// it is entry 0.
using EntryRangeWriter = std::function<void(Sink&, std::size_t first, std::size_t last)>;

// The `count` entries of a list (the text between its brackets), in chunks
// of `kEntriesPerChunk` formatted on the thread pool and handed to the sink
// in order. The first failure in entry order is the one thrown. A list of
// one chunk is written into the sink directly.
void write_entry_chunks(Sink& s, std::size_t count, const EntryRangeWriter& write_range);

// As above with `write_entry(sink, k)` writing entry k (without its comma).
template <class WriteEntry>
void write_entries(Sink& s, std::size_t count, const WriteEntry& write_entry) {
    write_entry_chunks(s, count, [&write_entry](Sink& out, std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            if (k != 0) out.put(',');
            write_entry(out, k);
            out.maybe_flush();
        }
    });
}

}  // namespace zelk::json
