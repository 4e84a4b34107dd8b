// Writing the result file: in place as the open call would, or through a
// temporary file renamed over a regular file where the rename loses nothing
// (files.hpp says which); one writer at a time in place, no temporary file
// left behind by a termination signal, and no write in place cut short by
// one; no wait on a FIFO that Ctrl-C cannot end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "pipeline/files.hpp"
#include "pipeline/messages.hpp"

namespace zelk::pipeline {

namespace {

using messages::kResultFileCreateFailed;
using messages::kResultFileFlushFailed;
using messages::kResultFileReserveFailed;
using messages::kResultFileSerializeFailed;
using messages::kResultFileWriteRefused;
// Added to the reason of a failure of the write in place once the old
// content has been overwritten, and to that of a failed reservation, which
// left it as it was.
constexpr const char* kOldContentLost = "; the file was being written in place and its earlier content is lost";
constexpr const char* kOldContentKept = "; the file is unchanged";
// Added to the reason of a failure that left no file where none was.
constexpr const char* kNothingCreated = "; no file was created";
// Added to the reason of a failure part way through a write to a FIFO or a
// device.
constexpr const char* kPartWentOut = "; what was written before the failure went to it";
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
constexpr std::size_t kTemporaryNameLength =
    kTemporaryPrefix.size() + static_cast<std::size_t>(kTemporaryHexDigits) + kTemporarySuffix.size();
constexpr int kTemporaryNameAttempts = 64;
// Access rights asked for a new file; the umask takes its share, as it does
// for the open call.
constexpr mode_t kNewFileMode = 0666;
// The temporary stands in for an existing file: nobody else reads it before
// it has that file's rights.
constexpr mode_t kOwnerOnlyMode = 0600;
constexpr mode_t kPermissionBits = 07777;
constexpr int kOpenForWriting = O_WRONLY | O_CLOEXEC | O_NOCTTY;
// A writer in place waits this long, looking every kLockPoll, for another
// one to finish with the file (the write of a document of some hundred
// megabytes takes seconds); Ctrl-C ends the wait.
constexpr auto kLockWait = std::chrono::seconds(600);
constexpr auto kLockPoll = std::chrono::milliseconds(20);
// A FIFO (or a device) that takes nothing is waited for as long as a lock,
// looking every kStreamPoll; Ctrl-C ends the wait.
constexpr auto kStreamWait = kLockWait;
constexpr int kStreamPollMilliseconds = 100;
// Temporary files removed by the signal handler: as many as this process
// writes at once; one beyond them is written all the same, unwatched.
constexpr std::size_t kWatchedTemporaries = 64;
// The signals that end a process by default and come from outside its own
// code: those sent to stop it (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGPWR and the real-time signals, whatever sends them), its
// timers and limits (SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU of RLIMIT_CPU),
// a pipe without a reader (SIGPIPE), SIGIO and SIGSTKFLT, and SIGXFSZ,
// which a write past the file-size limit (RLIMIT_FSIZE) sends the thread
// that writes. Those that report a fault of the process's own code
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, and SIGABRT of abort)
// are not held: the code they stop cannot go on.
constexpr std::array<int, 15> kFixedWatchedSignals = {
    SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPWR, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE, SIGIO, SIGSTKFLT, SIGXFSZ};

// Every watched signal: the fixed ones, then SIGRTMIN to SIGRTMAX (numbers
// the C library settles when the process starts).
std::vector<int> watched_signals() {
    std::vector<int> all(kFixedWatchedSignals.begin(), kFixedWatchedSignals.end());
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
    return all;
}

Error failure(const MessageFormat& what, std::string_view shown, const std::string& reason) {
    return Error(what, shown, reason);
}

std::string seconds_text(std::chrono::seconds wait) { return std::to_string(wait.count()) + " s"; }

// What a path that could not be opened for writing left: the file that
// stands there (a read-only one, a folder) is unchanged; where nothing
// stands (a missing folder on the way) no file was created.
const char* refused_open_outcome(const std::string& path) {
    std::string place = path;
    while (place.size() > 1 && place.back() == '/') place.pop_back();
    struct stat info {};
    if (::stat(place.c_str(), &info) == 0) return kOldContentKept;
    return errno == ENOENT || errno == ENOTDIR ? kNothingCreated : kOldContentKept;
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

// --- termination signals --------------------------------------------------------------
//
// While a temporary file or a file in place is being written, the watched
// signals (kFixedWatchedSignals) are caught. Where the action before was to end
// the process, the handler removes every temporary file of this process still
// being written, puts that action back and raises the signal again, so the
// process ends as it would have, without leftovers; while a write in place is
// under way it only notes the signal, and the last write in place to finish
// raises it again: a file written where it stands holds its whole new content
// when the process ends (its old one could not be put back). SIGXFSZ at its
// default action is let pass: the write past the size limit then fails with
// EFBIG, and the call says so, its temporary file removed and the old file
// kept, where the default would end the process and leave that temporary
// file. Where a handler was installed before (the interpreter's for SIGINT),
// it is called instead and the write goes on to its end, which removes or
// renames the file itself; an ignored signal stays ignored. The handler uses
// only async-signal-safe calls: each watched file is a folder descriptor and
// a name of fixed length in a static slot.

struct WatchedTemporary {
    // The folder's descriptor; kFreeSlot, or kTakenSlot while being filled.
    std::atomic<int> folder{-1};
    std::array<char, kTemporaryNameLength + 1> name{};
};
constexpr int kFreeSlot = -1;
constexpr int kTakenSlot = -2;

std::array<WatchedTemporary, kWatchedTemporaries> watched_temporaries;
// Indexed by the signal's number.
std::array<struct sigaction, NSIG> actions_before{};
// Writes in place under way, and the signal held until they are done.
std::atomic<int> writes_in_place{0};
volatile std::sig_atomic_t held_signal = 0;
std::mutex handler_mutex;
std::size_t handler_users = 0;

bool is_default(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

extern "C" void remove_temporaries_on_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const struct sigaction& before = actions_before[static_cast<std::size_t>(sig)];
    if (sig == SIGXFSZ && is_default(before)) {
        // The write that went past the limit fails (EFBIG) and says so.
    } else if (is_default(before) && writes_in_place.load(std::memory_order_acquire) > 0) {
        held_signal = sig;
    } else if (is_default(before)) {
        for (WatchedTemporary& slot : watched_temporaries) {
            const int folder = slot.folder.load(std::memory_order_acquire);
            if (folder >= 0) (void)::unlinkat(folder, slot.name.data(), 0);
        }
        // Blocked while this handler runs: delivered, with the default
        // action, as soon as it returns.
        (void)::sigaction(sig, &before, nullptr);
        (void)::raise(sig);
    } else if ((before.sa_flags & SA_SIGINFO) != 0) {
        if (before.sa_sigaction != nullptr) before.sa_sigaction(sig, info, context);
    } else if (before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
    }
    errno = saved_errno;
}

// Catches the termination signals for as long as one such object lives in
// the process, then puts back what was there (unless something else took
// a signal over meanwhile).
class TerminationWatch {
public:
    TerminationWatch() {
        const std::lock_guard lock(handler_mutex);
        if (handler_users++ > 0) return;
        struct sigaction mine {};
        mine.sa_sigaction = remove_temporaries_on_signal;
        mine.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&mine.sa_mask);
        for (const int sig : signals_) (void)::sigaddset(&mine.sa_mask, sig);
        for (const int sig : signals_) {
            (void)::sigaction(sig, nullptr, &actions_before[static_cast<std::size_t>(sig)]);
            (void)::sigaction(sig, &mine, nullptr);
        }
    }
    ~TerminationWatch() {
        const std::lock_guard lock(handler_mutex);
        if (--handler_users > 0) return;
        for (const int sig : signals_) {
            struct sigaction now {};
            if (::sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
                now.sa_sigaction == remove_temporaries_on_signal)
                (void)::sigaction(sig, &actions_before[static_cast<std::size_t>(sig)], nullptr);
        }
    }
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    static inline const std::vector<int> signals_ = watched_signals();
};

// A write in place under way while it lives: a termination signal that
// would end the process waits for the last one to finish (the watch must
// outlive it, so that the signal raised again finds the handler).
class WriteInPlace {
public:
    WriteInPlace() { writes_in_place.fetch_add(1, std::memory_order_acq_rel); }
    ~WriteInPlace() {
        if (writes_in_place.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        const int sig = held_signal;
        if (sig == 0) return;
        held_signal = 0;
        (void)::raise(sig);
    }
    WriteInPlace(const WriteInPlace&) = delete;
    WriteInPlace& operator=(const WriteInPlace&) = delete;
};

// A temporary file in a watched slot while it lives.
class WatchedName {
public:
    WatchedName(int folder, const std::string& name) {
        if (name.size() != kTemporaryNameLength) return;
        for (WatchedTemporary& slot : watched_temporaries) {
            int free = kFreeSlot;
            if (!slot.folder.compare_exchange_strong(free, kTakenSlot, std::memory_order_acq_rel)) continue;
            std::memcpy(slot.name.data(), name.c_str(), name.size() + 1);
            slot.folder.store(folder, std::memory_order_release);
            slot_ = &slot;
            return;
        }
    }
    ~WatchedName() {
        if (slot_ != nullptr) slot_->folder.store(kFreeSlot, std::memory_order_release);
    }
    WatchedName(const WatchedName&) = delete;
    WatchedName& operator=(const WatchedName&) = delete;

private:
    WatchedTemporary* slot_ = nullptr;
};

// --- one writer at a time ----------------------------------------------------------------

// Takes the exclusive lock on the file open at `fd` that every write in
// place takes, waiting for a writer in another process (or another call of
// this one) to finish with it. Where the file system keeps no locks, the
// write goes on without one.
void lock_for_writing(int fd, std::string_view shown) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code == EINTR) continue;
        if (code != EWOULDBLOCK) return;  // ENOLCK, EOPNOTSUPP: no locks here
        if (std::chrono::steady_clock::now() >= deadline)
            throw failure(kResultFileWriteRefused, shown,
                          "it is being written by another process, which did not finish within " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kLockWait).count()) +
                              " s" + kOldContentKept);
        cancellation_point();
        std::this_thread::sleep_for(kLockPoll);
    }
}

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// Takes over the descriptor as a buffered stream.
Stream stream_of(Descriptor& fd, std::string_view shown, const char* kept = "") {
    std::FILE* file = ::fdopen(fd.get(), "wb");
    if (!file) throw failure(kResultFileCreateFailed, shown, errno_text(errno) + kept);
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
    const auto fail = [&](const MessageFormat& what, const std::string& reason) {
        return failure(what, shown, reason + mode.lost);
    };
    json::Sink sink(stream.get());
    if (!write(sink)) throw fail(kResultFileSerializeFailed, sink.error());
    if (!sink.flush()) throw fail(kResultFileFlushFailed, sink.error());
    if (std::fflush(stream.get()) != 0) throw fail(kResultFileFlushFailed, errno_text(errno));
    if (mode.cut_at_end) {
        const off_t end = ::ftello(stream.get());
        if (end < 0 || ::ftruncate(fileno(stream.get()), end) != 0) throw fail(kResultFileFlushFailed, errno_text(errno));
    }
    if (mode.durable && ::fsync(fileno(stream.get())) != 0) throw fail(kResultFileFlushFailed, errno_text(errno));
    if (std::fclose(stream.release()) != 0) throw fail(kResultFileFlushFailed, errno_text(errno));
}

// The bytes counted so far, and whether the count stopped for an interrupt.
struct ByteCount {
    std::uint64_t bytes = 0;
    const CancelToken* token = nullptr;
    bool cancelled = false;
};

ssize_t count_bytes(void* cookie, const char*, std::size_t size) {
    ByteCount& count = *static_cast<ByteCount*>(cookie);
    if (count.token != nullptr && count.token->requested()) {
        count.cancelled = true;
        errno = EINTR;
        return -1;
    }
    count.bytes += size;
    return static_cast<ssize_t>(size);
}

// The number of bytes the writer gives, found by running it into a stream
// that only counts them. A failing writer throws as it would on the file;
// an interrupt of the call stops the count (Cancelled): nothing of the file
// has changed yet.
std::uint64_t content_size(const OutputWriter& write, std::string_view shown, const char* kept) {
    ByteCount count{.token = current_cancel_token()};
    cookie_io_functions_t counter{};
    counter.write = count_bytes;
    std::FILE* file = ::fopencookie(&count, "wb", counter);
    if (!file) throw failure(kResultFileSerializeFailed, shown, errno_text(errno) + kept);
    Stream stream(file);
    json::Sink sink(stream.get());
    const bool written = write(sink);
    if (count.cancelled) throw Cancelled();
    if (!written) throw failure(kResultFileSerializeFailed, shown, sink.error() + kept);
    const bool flushed = sink.flush() && std::fflush(stream.get()) == 0;
    if (count.cancelled) throw Cancelled();
    if (!flushed) throw failure(kResultFileSerializeFailed, shown, sink.error() + kept);
    return count.bytes;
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
// the message says that the old content is lost. An interrupt of the call
// (Cancelled) that comes before the room is reserved leaves the old content
// and raises at once: the count stops at it. A termination signal that
// would end the process does so at once until then, the old content as it
// was; from the reservation on, the signal is held until the new content is
// whole (the reservation takes a moment; the old content begins to change
// right after it), and an interrupt raises once it is. `made`: the path of a
// file this call has just created, which holds nothing of anyone's and is
// removed again on any failure.
void write_in_place(Descriptor& fd, const OutputWriter& write, std::string_view shown,
                    const std::string* made = nullptr) {
    const TerminationWatch watch;
    const char* kept = made != nullptr ? kNothingCreated : kOldContentKept;
    const char* lost = made != nullptr ? kNothingCreated : kOldContentLost;
    try {
        // Held until the stream is closed: another writer in place waits.
        lock_for_writing(fd.get(), shown);
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) throw failure(kResultFileCreateFailed, shown, errno_text(errno) + kept);
        const std::uint64_t size = content_size(write, shown, kept);
        const WriteInPlace held;
        // The last look before the file changes: an interrupt, or a signal
        // that another write in place holds (it ends the process once that
        // write and `held` are done), leaves the old content.
        cancellation_point();
        if (held_signal != 0) throw Cancelled();
        if (const std::optional<std::string> reason = reserve_room(fd.get(), info.st_size, size))
            throw failure(kResultFileReserveFailed, shown, *reason + kept);
        write_and_close(stream_of(fd, shown, kept), write, shown,
                        {.durable = false, .cut_at_end = true, .lost = lost});
    } catch (...) {
        if (made != nullptr) (void)::unlink(made->c_str());
        throw;
    }
}

// --- FIFOs and devices ------------------------------------------------------------------

// Opens `path` for writing (with `flags` besides the usual ones) without
// blocking. A FIFO that no process reads yet, or a file another process
// holds a lease on, is waited for, looking every kLockPoll: a cancellation
// ends the wait (Cancelled), and so does kStreamWait without a reader.
// Otherwise the open call's verdict: the descriptor, or -1 with errno.
int open_without_blocking(const std::string& path, int flags, std::string_view shown) {
    const auto deadline = std::chrono::steady_clock::now() + kStreamWait;
    for (;;) {
        const int fd = ::open(path.c_str(), kOpenForWriting | O_NONBLOCK | flags, kNewFileMode);
        if (fd >= 0) return fd;
        const int code = errno;
        struct stat info {};
        const bool waits = code == EWOULDBLOCK ||
                           (code == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
        if (!waits) {
            errno = code;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw failure(kResultFileCreateFailed, shown,
                          "no process opened it for reading within " + seconds_text(kStreamWait) + kOldContentKept);
        cancellation_point();
        std::this_thread::sleep_for(kLockPoll);
    }
}

// A FIFO or a device open without blocking, as the stream of a write: where
// it takes nothing the write waits, looking every kStreamPollMilliseconds;
// a cancellation ends the wait (`cancelled`), and so does kStreamWait
// without a byte taken (`stalled`). Once failed it takes nothing more, so
// that closing the stream does not wait again.
struct StreamTarget {
    int fd = -1;
    bool cancelled = false;
    bool stalled = false;
    bool failed = false;
};

ssize_t write_to_stream_target(void* cookie, const char* data, std::size_t size) {
    StreamTarget& target = *static_cast<StreamTarget*>(cookie);
    std::size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + kStreamWait;
    while (done < size && !target.failed) {
        const ssize_t put = ::write(target.fd, data + done, size - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            deadline = std::chrono::steady_clock::now() + kStreamWait;
            continue;
        }
        const int code = put < 0 ? errno : EIO;
        if (code == EINTR) continue;
        if (code != EAGAIN && code != EWOULDBLOCK) {
            target.failed = true;
            errno = code;
            break;
        }
        const CancelToken* token = current_cancel_token();
        if (token != nullptr && token->requested()) {
            target.failed = target.cancelled = true;
            errno = EINTR;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            target.failed = target.stalled = true;
            errno = ETIMEDOUT;
            break;
        }
        pollfd wait{target.fd, POLLOUT, 0};
        (void)::poll(&wait, 1, kStreamPollMilliseconds);
    }
    if (target.failed && done < size && errno == 0) errno = EIO;
    return static_cast<ssize_t>(done);
}

int close_stream_target(void* cookie) { return ::close(static_cast<StreamTarget*>(cookie)->fd); }

// Writes the content to the FIFO or device open at `fd`, as it comes.
void write_to_stream(Descriptor& fd, const OutputWriter& write, std::string_view shown) {
    StreamTarget target;
    target.fd = fd.get();
    cookie_io_functions_t io{};
    io.write = write_to_stream_target;
    io.close = close_stream_target;
    std::FILE* file = ::fopencookie(&target, "wb", io);
    if (!file) throw failure(kResultFileCreateFailed, shown, errno_text(errno) + kOldContentKept);
    fd.release();
    try {
        write_and_close(Stream(file), write, shown, {.lost = kPartWentOut});
    } catch (const Error&) {
        if (target.cancelled) throw Cancelled();
        if (target.stalled)
            throw failure(kResultFileSerializeFailed, shown,
                          "it took nothing for " + seconds_text(kStreamWait) + kPartWentOut);
        throw;
    }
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

// A new file beside the target, named within its folder, removed again
// unless it was renamed into place; a termination signal removes it too
// (declared after the folder and the watch: they outlive the name).
struct TemporaryFile {
    Descriptor folder;
    std::string name;
    Descriptor fd;
    std::optional<WatchedName> watched;
    bool committed = false;

    ~TemporaryFile() {
        if (!committed && !name.empty()) ::unlinkat(folder.get(), name.c_str(), 0);
    }
};

bool create_temporary(const std::string& folder, mode_t mode, TemporaryFile& temp) {
    static constexpr char kHex[] = "0123456789abcdef";
    temp.folder.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!temp.folder.valid()) return false;
    std::random_device device;
    std::mt19937_64 random(device());
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string name(kTemporaryPrefix);
        std::uint64_t bits = random();
        for (int k = 0; k < kTemporaryHexDigits; ++k, bits >>= 4) name.push_back(kHex[bits & 0xF]);
        name += kTemporarySuffix;
        // Watched before it exists, so that no moment has it unwatched.
        temp.watched.emplace(temp.folder.get(), name);
        const int fd = ::openat(temp.folder.get(), name.c_str(), kOpenForWriting | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            temp.name = std::move(name);
            temp.fd.reset(fd);
            return true;
        }
        temp.watched.reset();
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
    const TerminationWatch watch;
    TemporaryFile temp;
    if (!create_temporary(parent_folder(place), existing ? kOwnerOnlyMode : kNewFileMode, temp)) return false;
    if (existing && !take_identity(temp.fd.get(), *existing)) return false;
    const char* kept = existing ? kOldContentKept : kNothingCreated;
    write_and_close(stream_of(temp.fd, shown, kept), write, shown, {.durable = true, .lost = kept});
    if (::renameat(temp.folder.get(), temp.name.c_str(), AT_FDCWD, place.c_str()) != 0) return false;
    temp.committed = true;
    return true;
}

}  // namespace

void write_output_file(std::string_view output_path, const OutputWriter& write) {
    if (output_path.find('\0') != std::string_view::npos)
        throw failure(kResultFileCreateFailed, output_path, std::string(kNulInPath) + kNothingCreated);
    const std::string path(output_path);
    const auto refused = [&] {
        const std::string reason = errno_text(errno);
        return failure(kResultFileCreateFailed, output_path, reason + refused_open_outcome(path));
    };

    // Opened first without creating or truncating anything: this is the open
    // call's own verdict on the path (permissions, kind of file, links).
    Descriptor target(open_without_blocking(path, 0, output_path));
    bool created = false;
    if (!target.valid()) {
        if (errno != ENOENT) throw refused();
        // Nothing stands at the path, or a link points at nothing: the new
        // file gets its name only once it is whole.
        if (const std::optional<std::string> place = creation_place(path))
            if (replace_through_temporary(*place, nullptr, write, output_path)) return;
        // Created without cutting anything: another writer may have made
        // the file meanwhile (or the path is a link to none), and its content
        // goes only under the lock.
        target.reset(open_without_blocking(path, O_CREAT | O_EXCL, output_path));
        created = target.valid();
        if (!created && errno == EEXIST) target.reset(open_without_blocking(path, O_CREAT, output_path));
        if (!target.valid()) throw refused();
    }

    struct stat info {};
    if (::fstat(target.get(), &info) != 0) throw refused();
    if (S_ISREG(info.st_mode)) {
        // Written as any file is, waiting for the disk.
        const int status = ::fcntl(target.get(), F_GETFL);
        if (status == -1 || ::fcntl(target.get(), F_SETFL, status & ~O_NONBLOCK) == -1) throw refused();
        if (!created)
            if (const std::optional<std::string> place = replaceable_place(path, target.get(), info))
                if (replace_through_temporary(*place, &info, write, output_path)) return;
        write_in_place(target, write, output_path, created ? &path : nullptr);
        return;
    }
    // Devices and FIFOs: written to.
    write_to_stream(target, write, output_path);
}

}  // namespace zelk::pipeline
