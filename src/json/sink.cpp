#include "json/sink.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include <oneapi/tbb/parallel_pipeline.h>

#include "core/parallel.hpp"

namespace zelk::json {

namespace {

// Chunks formatted or waiting to be passed on at once: what a file sink
// holds beyond its buffer is at most this many chunks.
constexpr std::size_t kChunksInFlight = 16;
// The room a chunk's buffer starts with.
constexpr std::size_t kChunkReserve = std::size_t{64} << 10;

struct FormattedChunk {
    std::string text;
    std::exception_ptr failure;
};

// The buffers of the chunks in flight, each taken for one chunk and given
// back once its text is passed on: a list of any length formats into at
// most `kChunksInFlight` buffers, grown once to the largest chunk, instead
// of fresh memory for every chunk.
class ChunkBuffers {
public:
    std::string take() {
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::string buffer = std::move(free_.back());
                free_.pop_back();
                return buffer;
            }
        }
        std::string buffer;
        buffer.reserve(kChunkReserve);
        return buffer;
    }
    void give(std::string&& buffer) {
        buffer.clear();
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(buffer));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> free_;
};

}  // namespace

void Sink::string(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    buf.push_back('"');
    std::size_t run = 0;
    const std::size_t n = s.size();
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        buf.append(s.data() + run, k - run);
        run = k + 1;
        switch (c) {
            case '"': buf.append("\\\"", 2); break;
            case '\\': buf.append("\\\\", 2); break;
            case '\b': buf.append("\\b", 2); break;
            case '\t': buf.append("\\t", 2); break;
            case '\n': buf.append("\\n", 2); break;
            case '\f': buf.append("\\f", 2); break;
            case '\r': buf.append("\\r", 2); break;
            default:
                buf.append("\\u00", 4);
                buf.push_back(hex[c >> 4]);
                buf.push_back(hex[c & 0xF]);
        }
    }
    buf.append(s.data() + run, n - run);
    buf.push_back('"');
}

bool Sink::flush() {
    if (!file_) return true;
    // What a file that failed would have been given goes: it is held no
    // more than a buffer's worth.
    if (failed_ || !write_out(buf)) {
        buf.clear();
        return false;
    }
    buf.clear();
    return true;
}

bool Sink::write_out(std::string_view bytes) {
    if (bytes.empty()) return true;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file_);
    if (written == bytes.size()) return true;
    failed_ = true;
    error_ = std::strerror(errno ? errno : EIO);
    return false;
}

void Sink::text(std::string&& text) {
    if (file_) {
        if (flush()) write_out(text);
        return;
    }
    if (pieces_) {
        // What is buffered goes first, as a piece of its own size; the
        // buffer keeps its room for what follows.
        if (!buf.empty()) {
            pieces_->emplace_back(buf);
            buf.clear();
        }
        if (!text.empty()) pieces_->push_back(std::move(text));
        return;
    }
    buf.append(text);
}

void write_entry_chunks(Sink& s, std::size_t count, const EntryRangeWriter& write_range) {
    const std::size_t chunks = (count + kEntriesPerChunk - 1) / kEntriesPerChunk;
    if (chunks <= 1) return write_range(s, 0, count);
    // The first failure in entry order. Nothing is thrown inside the
    // pipeline: a cancelled pipeline drops the chunks it holds between its
    // stages without destroying them (their texts and failures leaked), so
    // every chunk handed out is passed on, and once one has failed no more
    // are handed out and those after it are dropped here.
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    std::size_t next = 0;
    const auto hand_out = [&](tbb::flow_control& control) -> std::size_t {
        if (next == chunks || failed.load(std::memory_order_acquire)) {
            control.stop();
            return 0;
        }
        return next++;
    };
    // Each chunk on a text sink of its own over a buffer of the pool; a
    // failure travels with its chunk, so that the one thrown is the first in
    // entry order whatever ran first. A piece sink keeps a copy of the text
    // the size of the text.
    ChunkBuffers buffers;
    const bool keeps_pieces = s.keeps_pieces();
    const auto format = [&](std::size_t chunk) {
        FormattedChunk out;
        try {
            Sink sink(std::size_t{0});
            sink.buf = buffers.take();
            const std::size_t first = chunk * kEntriesPerChunk;
            write_range(sink, first, std::min(count, first + kEntriesPerChunk));
            if (keeps_pieces) {
                out.text.assign(sink.buf);
                buffers.give(std::move(sink.buf));
            } else {
                out.text = std::move(sink.buf);
            }
        } catch (...) {
            out.failure = std::current_exception();
        }
        return out;
    };
    const auto pass_on = [&](FormattedChunk chunk) {
        if (failure) return;
        try {
            if (chunk.failure) std::rethrow_exception(chunk.failure);
            s.text(std::move(chunk.text));
            if (!keeps_pieces) buffers.give(std::move(chunk.text));
            // A file that failed takes nothing more: no more chunks are
            // formatted for it.
            if (s.failed()) failed.store(true, std::memory_order_release);
        } catch (...) {
            failure = std::current_exception();
            failed.store(true, std::memory_order_release);
        }
    };
    parallel::run_in_pool([&] {
        tbb::parallel_pipeline(kChunksInFlight,
                               tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order, hand_out) &
                                   tbb::make_filter<std::size_t, FormattedChunk>(tbb::filter_mode::parallel, format) &
                                   tbb::make_filter<FormattedChunk, void>(tbb::filter_mode::serial_in_order, pass_on));
    });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zelk::json
