// Reading an input document from a file, whole, as UTF-8 text, within a size
// limit.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/numfmt.hpp"
#include "pipeline/files.hpp"

namespace zelk::pipeline {

namespace {

// Bytes asked of the file per read.
constexpr std::size_t kReadChunkBytes = std::size_t{1} << 16;

// Offset of the first byte that does not belong to a well-formed UTF-8
// character (overlong forms, surrogates and code points past U+10FFFF are
// not well formed), or npos.
std::size_t first_invalid_utf8(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        if (n - i < length) return i;
        const unsigned char second = static_cast<unsigned char>(s[i + 1]);
        if (second < low || second > high) return i;
        for (std::size_t k = 2; k < length; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
        i += length;
    }
    return std::string_view::npos;
}

std::string too_large(std::uint64_t limit) {
    std::string reason = "the file holds more than ";
    append_u64(reason, limit);
    reason += " bytes, the limit for an input document";
    return reason;
}

// Closes the stream when the read ends, however it ends.
struct Stream {
    std::FILE* file;
    ~Stream() { std::fclose(file); }
};

}  // namespace

std::string errno_text(int code) { return std::generic_category().message(code ? code : EIO); }

bool read_text_file(std::string_view path, std::string& contents, std::string& reason, std::uint64_t limit) {
    if (path.find('\0') != std::string_view::npos) {
        reason = kNulInPath;
        return false;
    }
    const std::string native(path);
    std::FILE* file = std::fopen(native.c_str(), "rb");
    if (!file) {
        reason = errno_text(errno);
        return false;
    }
    const Stream stream{file};
    struct stat info {};
    if (::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<std::uint64_t>(info.st_size) > limit) {
            reason = too_large(limit);
            return false;
        }
        contents.reserve(static_cast<std::size_t>(info.st_size));
    }
    // Read to the end rather than trusting the size: pipes and devices have
    // none, a growing file a stale one. The limit holds for all of them.
    char chunk[kReadChunkBytes];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got > limit - contents.size()) {
            reason = too_large(limit);
            return false;
        }
        contents.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file) != 0) {
        reason = errno_text(errno);
        return false;
    }
    const std::size_t bad = first_invalid_utf8(contents);
    if (bad != std::string_view::npos) {
        reason = "the file is not valid UTF-8 (invalid byte at offset " + std::to_string(bad) + ")";
        return false;
    }
    return true;
}

}  // namespace zelk::pipeline
