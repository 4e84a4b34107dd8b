// The output side of the JSON layer: one writer, two sinks.
//
// Every writer appends to `Sink::buf`. A text sink keeps everything there; a
// file sink hands the buffer to the file whenever it holds 8192 bytes or more
// (checked between values) and once more at the end; a piece sink moves it
// into a list of pieces of about a megabyte the same way, so that a text of
// a gigabyte is neither grown by copying nor held in one block. All of them
// therefore produce the same bytes by construction, and no piece ends inside
// a value.
#pragma once

#include <cstdint>
#include <cstdio>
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

    bool is_file() const { return file_ != nullptr; }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

    void raw(std::string_view s) { buf.append(s); }
    void put(char c) { buf.push_back(c); }
    void null() { buf.append("null", 4); }
    void boolean(bool b) { b ? buf.append("true", 4) : buf.append("false", 5); }
    void u64(std::uint64_t v) { append_u64(buf, v); }
    void i64(std::int64_t v) { append_i64(buf, v); }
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
    // Writes out everything buffered; false (and the error kept) on failure.
    bool flush();
    // Piece sink: moves what is buffered into the pieces.
    void finish() {
        if (pieces_ && !buf.empty()) next_piece();
    }

private:
    // Room for a piece and the value that completes it.
    static constexpr std::size_t kPieceReserve = kTextPieceSize + kTextPieceSize / 4;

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

}  // namespace zelk::json
