// Reading an input document from a file, whole, as UTF-8 text, within a size
// limit; no further than its first chunk where no document starts; a FIFO or
// a device waited for where Ctrl-C ends the wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "core/cancel.hpp"
#include "core/numfmt.hpp"
#include "core/text.hpp"
#include "pipeline/files.hpp"

namespace zelk::pipeline {

namespace {

// Bytes asked of the file per read.
constexpr std::size_t kReadChunkBytes = std::size_t{1} << 16;
// A FIFO or a device that gives nothing is waited for this long, looking
// every kInputPollMilliseconds; Ctrl-C ends the wait.
constexpr auto kInputWait = std::chrono::seconds(600);
constexpr int kInputPollMilliseconds = 100;

std::string too_large(std::uint64_t limit) {
    std::string reason = "the file holds more than ";
    append_u64(reason, limit);
    reason += " bytes, the limit for an input document";
    return reason;
}

// A file descriptor closed when the read ends, however it ends.
struct Opened {
    int fd;
    ~Opened() { ::close(fd); }
};

// JSON's white space, which may stand before a document.
bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A document is an object, or a record in its array form.
bool starts_a_document(char c) { return c == '{' || c == '['; }

}  // namespace

std::string errno_text(int code) { return std::generic_category().message(code ? code : EIO); }

bool read_text_file(std::string_view path, std::string& contents, std::string& reason, std::uint64_t limit) {
    if (path.find('\0') != std::string_view::npos) {
        reason = kNulInPath;
        return false;
    }
    const std::string native(path);
    // Without blocking: a FIFO no process writes yet is waited for below,
    // where Ctrl-C ends the wait.
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        reason = errno_text(errno);
        return false;
    }
    const Opened opened{fd};
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular) {
        if (static_cast<std::uint64_t>(info.st_size) > limit) {
            reason = too_large(limit);
            return false;
        }
        contents.reserve(static_cast<std::size_t>(info.st_size));
    }
    // Read to the end rather than trusting the size: pipes and devices have
    // none, a growing file a stale one. The limit holds for all of them.
    // Once the first byte other than white space shows that no document
    // starts there, the read ends with the chunk that holds it: the JSON
    // reader refuses the text at that byte whatever follows, and an endless
    // source (/dev/zero) or a large file that is no document is not read
    // on.
    std::vector<char> chunk(kReadChunkBytes);
    std::size_t looked = 0;
    bool started = false;
    auto deadline = std::chrono::steady_clock::now() + kInputWait;
    for (;;) {
        if (!regular) {
            // A FIFO, a terminal, a device: read once it has something (a
            // FIFO no process writes yet reads as ended).
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, kInputPollMilliseconds);
            if (polled == 0 || (polled < 0 && errno == EINTR)) {
                cancellation_point();
                if (std::chrono::steady_clock::now() >= deadline) {
                    reason = "nothing came from it for " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kInputWait).count()) +
                             " s";
                    return false;
                }
                continue;
            }
        }
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            reason = errno_text(errno);
            return false;
        }
        if (got == 0) break;
        if (static_cast<std::uint64_t>(got) > limit - contents.size()) {
            reason = too_large(limit);
            return false;
        }
        contents.append(chunk.data(), static_cast<std::size_t>(got));
        deadline = std::chrono::steady_clock::now() + kInputWait;
        if (!started) {
            while (looked < contents.size() && json_space(contents[looked])) ++looked;
            if (looked < contents.size()) {
                started = true;
                if (!starts_a_document(contents[looked])) break;
            }
        }
    }
    const std::size_t bad = first_invalid_utf8(contents);
    if (bad != std::string_view::npos) {
        reason = "the file is not valid UTF-8 (invalid byte at offset " + std::to_string(bad) + ")";
        return false;
    }
    return true;
}

}  // namespace zelk::pipeline
