// The output side of the JSON layer: one writer, two sinks.
//
// Every writer appends to `Sink::buf`. A text sink keeps everything there; a
// file sink hands the buffer to the file whenever it holds 8192 bytes or more
// (checked between values) and once more at the end. Both therefore produce
// the same bytes by construction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/numfmt.hpp"

namespace zelk::json {

inline constexpr std::size_t kFileBufferSize = 8192;

class Sink {
public:
    // Text sink with an initial capacity.
    explicit Sink(std::size_t reserve = 128) { buf.reserve(reserve); }
    // File sink writing to an open stream (not owned).
    explicit Sink(std::FILE* file) : file_(file) { buf.reserve(kFileBufferSize * 2); }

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

    // File sink: pass the buffer on once it is full. Text sink: nothing.
    void maybe_flush() {
        if (file_ && buf.size() >= kFileBufferSize) flush();
    }
    // Writes out everything buffered; false (and the error kept) on failure.
    bool flush();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::string error_;
};

}  // namespace zelk::json
