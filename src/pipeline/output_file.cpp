// Writing the result file: in place as the open call would, or through a
// temporary file renamed over a regular file where the rename loses nothing
// (files.hpp says which).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "pipeline/files.hpp"

namespace zelk::pipeline {

namespace {

constexpr const char* kCreateFailed = "Failed to create result file";
constexpr const char* kSerializeFailed = "Failed to serialize results to";
constexpr const char* kFlushFailed = "Failed to flush result file";
constexpr const char* kReserveFailed = "Failed to reserve room for result file";
// Added to the reason of a failure of the write in place once the old
// content has been overwritten, and to that of a failed reservation, which
// left it as it was.
constexpr const char* kOldContentLost = "; the file was being written in place and its earlier content is lost";
constexpr const char* kOldContentKept = "; the file is unchanged";
// Zeros written per call where the file system cannot allocate room
// without writing it.
constexpr std::size_t kZeroFillBytes = std::size_t{1} << 16;

// The kernel's own bound on the symbolic links followed in one lookup.
constexpr int kMaxSymlinkHops = 40;
// The temporary name has a fixed length whatever the target is called, so
// that a target name near the file system's limit still leaves room for it.
constexpr std::string_view kTemporaryPrefix = ".zelk-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr int kTemporaryHexDigits = 12;
constexpr int kTemporaryNameAttempts = 64;
// Access rights asked for a new file; the umask takes its share, as it does
// for the open call.
constexpr mode_t kNewFileMode = 0666;
// The temporary stands in for an existing file: nobody else reads it before
// it has that file's rights.
constexpr mode_t kOwnerOnlyMode = 0600;
constexpr mode_t kPermissionBits = 07777;
constexpr int kOpenForWriting = O_WRONLY | O_CLOEXEC | O_NOCTTY;

Error failure(const char* what, std::string_view shown, const std::string& reason) {
    return Error(std::string(what) + " '" + std::string(shown) + "': " + reason);
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// Takes over the descriptor as a buffered stream.
Stream stream_of(Descriptor& fd, std::string_view shown) {
    std::FILE* file = ::fdopen(fd.get(), "wb");
    if (!file) throw failure(kCreateFailed, shown, errno_text(errno));
    fd.release();
    return Stream(file);
}

// How the content goes into a stream: `durable` forces the data to the disk
// before the stream is closed, so that a crash after a rename cannot leave an
// empty file under the final name; `cut_at_end` cuts the file where the
// content ends (a write over an older, longer content); `lost` is added to
// the reason of every failure (what the failure did to the file).
struct WriteMode {
    bool durable = false;
    bool cut_at_end = false;
    const char* lost = "";
};

// Writes the whole content into the stream and closes it. On a failure the
// stream is closed with what was written in it.
void write_and_close(Stream stream, const OutputWriter& write, std::string_view shown, const WriteMode& mode) {
    const auto fail = [&](const char* what, const std::string& reason) {
        return failure(what, shown, reason + mode.lost);
    };
    json::Sink sink(stream.get());
    if (!write(sink)) throw fail(kSerializeFailed, sink.error());
    if (!sink.flush()) throw fail(kFlushFailed, sink.error());
    if (std::fflush(stream.get()) != 0) throw fail(kFlushFailed, errno_text(errno));
    if (mode.cut_at_end) {
        const off_t end = ::ftello(stream.get());
        if (end < 0 || ::ftruncate(fileno(stream.get()), end) != 0) throw fail(kFlushFailed, errno_text(errno));
    }
    if (mode.durable && ::fsync(fileno(stream.get())) != 0) throw fail(kFlushFailed, errno_text(errno));
    if (std::fclose(stream.release()) != 0) throw fail(kFlushFailed, errno_text(errno));
}

// The number of bytes the writer gives, found by running it into a stream
// that only counts them. A failing writer throws as it would on the file.
std::uint64_t content_size(const OutputWriter& write, std::string_view shown) {
    std::uint64_t count = 0;
    cookie_io_functions_t counter{};
    counter.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
        *static_cast<std::uint64_t*>(cookie) += size;
        return static_cast<ssize_t>(size);
    };
    std::FILE* file = ::fopencookie(&count, "wb", counter);
    if (!file) throw failure(kSerializeFailed, shown, errno_text(errno));
    Stream stream(file);
    json::Sink sink(stream.get());
    if (!write(sink)) throw failure(kSerializeFailed, shown, sink.error());
    if (!sink.flush() || std::fflush(stream.get()) != 0) throw failure(kSerializeFailed, shown, sink.error());
    return count;
}

// Makes the regular file open at `fd` hold room for `size` bytes from its
// start without changing a byte of what it holds: the blocks are allocated
// and the file grows to `size` when it is shorter (zeros behind the old
// content). So a size limit or a full disk stops the write here, before the
// old content is touched. Where the file system allocates nothing without
// data, zeros are written behind the old content instead. On a failure the
// file is cut back to its old length and the reason is returned.
std::optional<std::string> reserve_room(int fd, off_t old_size, std::uint64_t size) {
    if (size == 0) return std::nullopt;
    const off_t wanted = static_cast<off_t>(size);
    if (::fallocate(fd, 0, 0, wanted) == 0) return std::nullopt;
    int code = errno;
    if (code == EOPNOTSUPP || code == ENOSYS) {
        code = 0;
        const std::string zeros(kZeroFillBytes, '\0');
        for (off_t at = old_size; at < wanted && code == 0;) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(wanted - at, kZeroFillBytes));
            const ssize_t put = ::pwrite(fd, zeros.data(), chunk, at);
            if (put <= 0) code = put < 0 ? errno : EIO;
            else at += put;
        }
        if (code == 0) return std::nullopt;
    }
    // Whatever was added behind the old content goes again.
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_size > old_size) (void)::ftruncate(fd, old_size);
    return errno_text(code);
}

// Writes over the regular file open at `fd` where it stands (its links,
// extended attributes or owner must stay): room for the whole content is
// reserved first, then the content written from the start and the file cut
// where it ends, so that a failure before the first byte leaves the old
// content as it was. What cannot be foreseen (an input-output error, a file
// system that copies blocks on write and finds no room) fails part way, and
// the message says that the old content is lost.
void write_in_place(Descriptor& fd, const struct stat& info, const OutputWriter& write, std::string_view shown) {
    const std::uint64_t size = content_size(write, shown);
    if (const std::optional<std::string> reason = reserve_room(fd.get(), info.st_size, size))
        throw failure(kReserveFailed, shown, *reason + kOldContentKept);
    write_and_close(stream_of(fd, shown), write, shown,
                    {.durable = false, .cut_at_end = true, .lost = kOldContentLost});
}

std::string parent_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the open call would create the file that `path` names when nothing
// is there: the path itself, or the end of the chain of symbolic links that
// starts at it. None when the path cannot name a new file (it ends in a
// slash) or when something appeared there meanwhile: the open call decides.
std::optional<std::string> creation_place(const std::string& path) {
    std::string place = path;
    for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
        if (place.empty() || place.back() == '/') return std::nullopt;
        struct stat info {};
        if (::lstat(place.c_str(), &info) != 0) return errno == ENOENT ? std::optional(place) : std::nullopt;
        if (!S_ISLNK(info.st_mode)) return std::nullopt;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(place.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        place = target.front() == '/' ? target : parent_folder(place) + "/" + target;
    }
    return std::nullopt;
}

// Extended attributes hold access lists, capabilities and security labels
// that a new file would not carry; an error in asking counts as having some.
bool has_extended_attributes(int fd) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    return size > 0 || (size < 0 && errno != ENOTSUP);
}

// The real path of the regular file open at `fd`, when a file renamed to it
// would keep everything of it: it has no other link, no extended attribute,
// and the path leads to that very file.
std::optional<std::string> replaceable_place(const std::string& path, int fd, const struct stat& info) {
    if (info.st_nlink != 1 || has_extended_attributes(fd)) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    struct stat again {};
    if (::stat(resolved.get(), &again) != 0 || again.st_dev != info.st_dev || again.st_ino != info.st_ino)
        return std::nullopt;
    return std::string(resolved.get());
}

// Gives the file open at `fd` the owner, group and access rights of
// `existing`; false when that is not allowed (the caller does not own the
// file it replaces, or may not set its group or special bits).
bool take_identity(int fd, const struct stat& existing) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return false;
    if ((mine.st_uid != existing.st_uid || mine.st_gid != existing.st_gid) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return false;
    // The rights last: a change of owner clears the set-id bits. A bit the
    // caller may not set is dropped without an error, hence the check.
    const mode_t rights = existing.st_mode & kPermissionBits;
    return ::fchmod(fd, rights) == 0 && ::fstat(fd, &mine) == 0 && (mine.st_mode & kPermissionBits) == rights;
}

// A new file beside the target, removed again unless it was renamed into
// place.
struct TemporaryFile {
    std::string path;
    Descriptor fd;
    bool committed = false;

    ~TemporaryFile() {
        if (!committed && !path.empty()) ::unlink(path.c_str());
    }
};

bool create_temporary(const std::string& folder, mode_t mode, TemporaryFile& temp) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::mt19937_64 random(device());
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string name = folder + "/";
        name += kTemporaryPrefix;
        std::uint64_t bits = random();
        for (int k = 0; k < kTemporaryHexDigits; ++k, bits >>= 4) name.push_back(kHex[bits & 0xF]);
        name += kTemporarySuffix;
        const int fd = ::open(name.c_str(), kOpenForWriting | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            temp.path = std::move(name);
            temp.fd.reset(fd);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Writes the content to a temporary file in the folder of `place` and
// renames it to `place`. False, with nothing left behind, when that cannot
// be done (the caller then writes in place); a failure of the write itself
// throws, and the file at `place` stays as it was.
bool replace_through_temporary(const std::string& place, const struct stat* existing, const OutputWriter& write,
                               std::string_view shown) {
    TemporaryFile temp;
    if (!create_temporary(parent_folder(place), existing ? kOwnerOnlyMode : kNewFileMode, temp)) return false;
    if (existing && !take_identity(temp.fd.get(), *existing)) return false;
    write_and_close(stream_of(temp.fd, shown), write, shown, {.durable = true});
    if (::rename(temp.path.c_str(), place.c_str()) != 0) return false;
    temp.committed = true;
    return true;
}

}  // namespace

void write_output_file(std::string_view output_path, const OutputWriter& write) {
    if (output_path.find('\0') != std::string_view::npos) throw failure(kCreateFailed, output_path, kNulInPath);
    const std::string path(output_path);

    // Opened first without creating or truncating anything: this is the open
    // call's own verdict on the path (permissions, kind of file, links).
    Descriptor target(::open(path.c_str(), kOpenForWriting));
    if (!target.valid()) {
        if (errno != ENOENT) throw failure(kCreateFailed, output_path, errno_text(errno));
        // Nothing stands at the path, or a link points at nothing: the new
        // file gets its name only once it is whole.
        if (const std::optional<std::string> place = creation_place(path))
            if (replace_through_temporary(*place, nullptr, write, output_path)) return;
        Descriptor created(::open(path.c_str(), kOpenForWriting | O_CREAT | O_TRUNC, kNewFileMode));
        if (!created.valid()) throw failure(kCreateFailed, output_path, errno_text(errno));
        write_and_close(stream_of(created, output_path), write, output_path, {});
        return;
    }

    struct stat info {};
    if (::fstat(target.get(), &info) != 0) throw failure(kCreateFailed, output_path, errno_text(errno));
    if (S_ISREG(info.st_mode)) {
        if (const std::optional<std::string> place = replaceable_place(path, target.get(), info))
            if (replace_through_temporary(*place, &info, write, output_path)) return;
        write_in_place(target, info, write, output_path);
        return;
    }
    // Devices and FIFOs: written to.
    write_and_close(stream_of(target, output_path), write, output_path, {});
}

}  // namespace zelk::pipeline
