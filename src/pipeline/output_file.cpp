// Writing the result file: in place as the open call would, or through a
// temporary file renamed over a regular file where the rename loses nothing
// (files.hpp says which).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

// Writes the whole content into the stream and closes it; `durable` forces
// the data to the disk first, so that a crash after a rename cannot leave an
// empty file under the final name. On a failure the stream is closed with
// what was written in it.
void write_and_close(Stream stream, const OutputWriter& write, std::string_view shown, bool durable) {
    json::Sink sink(stream.get());
    if (!write(sink)) throw failure(kSerializeFailed, shown, sink.error());
    if (!sink.flush()) throw failure(kFlushFailed, shown, sink.error());
    if (std::fflush(stream.get()) != 0) throw failure(kFlushFailed, shown, errno_text(errno));
    if (durable && ::fsync(fileno(stream.get())) != 0) throw failure(kFlushFailed, shown, errno_text(errno));
    if (std::fclose(stream.release()) != 0) throw failure(kFlushFailed, shown, errno_text(errno));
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
    write_and_close(stream_of(temp.fd, shown), write, shown, true);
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
        write_and_close(stream_of(created, output_path), write, output_path, false);
        return;
    }

    struct stat info {};
    if (::fstat(target.get(), &info) != 0) throw failure(kCreateFailed, output_path, errno_text(errno));
    if (S_ISREG(info.st_mode)) {
        if (const std::optional<std::string> place = replaceable_place(path, target.get(), info))
            if (replace_through_temporary(*place, &info, write, output_path)) return;
        if (::ftruncate(target.get(), 0) != 0) throw failure(kCreateFailed, output_path, errno_text(errno));
    }
    // Devices, FIFOs and the regular files a rename would change: written
    // where they are.
    write_and_close(stream_of(target, output_path), write, output_path, false);
}

}  // namespace zelk::pipeline
