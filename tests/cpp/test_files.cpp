// The files of the entry functions: reading an input document within its
// size limit, and writing the result file as opening its path for writing
// would, replacing a regular file whole only where that changes nothing else.
//
// The tests run as root in CI. Where root and an ordinary user differ, a test
// either compares with what the open call itself does for the user running
// it, or says why it is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "pipeline/entry.hpp"
#include "pipeline/files.hpp"
#include "scratch_folder.hpp"

namespace fs = std::filesystem;
using namespace zelk;

namespace {

bool running_as_root() { return ::geteuid() == 0; }

class Files : public test_support::ScratchFolder {
protected:
    // Writes `content` to `target` through the result-file writer.
    static void put(const std::string& target, const std::string& content) {
        pipeline::write_output_file(target, [&](json::Sink& sink) {
            sink.raw(content);
            sink.maybe_flush();
            return !sink.failed();
        });
    }

    static struct stat stat_of(const std::string& p) {
        struct stat info {};
        EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
        return info;
    }
};

// More than one 8192-byte buffer of the sink, less than a pipe holds.
const std::string kContent = [] {
    std::string s;
    for (int k = 0; s.size() < 3 * json::kFileBufferSize; ++k) s += "{\"line\":" + std::to_string(k) + "}\n";
    return s;
}();

// --- reading ------------------------------------------------------------------------

// An endless source that starts as a document would (a FIFO fed `[` and
// then spaces for ever) is read up to the limit and refused there.
TEST_F(Files, InputFromAnEndlessSourceStopsAtTheLimit) {
    constexpr std::uint64_t kLimit = 1 << 20;
    const std::string fifo = path("endless");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const auto before = std::signal(SIGPIPE, SIG_IGN);
    std::thread feeder([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string spaces(4096, ' ');
        if (::write(fd, "[", 1) == 1)
            while (::write(fd, spaces.data(), spaces.size()) > 0) {
            }
        ::close(fd);
    });
    std::string contents;
    std::string reason;
    EXPECT_FALSE(pipeline::read_text_file(fifo, contents, reason, kLimit));
    EXPECT_EQ(reason, "the file holds more than 1048576 bytes, the limit for an input document");
    EXPECT_LE(contents.size(), kLimit);
    feeder.join();
    std::signal(SIGPIPE, before);
}

// Where the first byte other than white space starts no document, the read
// ends with the chunk of 64 KiB that holds it: /dev/zero answers at once,
// and the reader's refusal stands at that byte.
TEST_F(Files, InputThatStartsNoDocumentIsReadNoFurther) {
    struct Case {
        const char* name;
        std::string head;
    };
    const std::vector<Case> cases = {{"zeros", std::string(1, '\0')}, {"text", "  \n hello"}, {"bom", "\xEF\xBB\xBF{}"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(path(c.name), c.head + std::string(std::size_t{1} << 20, 'x'));
        std::string contents;
        std::string reason;
        EXPECT_TRUE(pipeline::read_text_file(path(c.name), contents, reason)) << reason;
        EXPECT_EQ(contents.size(), std::size_t{1} << 16);
        EXPECT_EQ(contents.substr(0, c.head.size()), c.head);
    }
    std::string contents;
    std::string reason;
    EXPECT_TRUE(pipeline::read_text_file("/dev/zero", contents, reason)) << reason;
    EXPECT_EQ(contents, std::string(std::size_t{1} << 16, '\0'));
    EXPECT_EQ(message_of([&] { pipeline::calculate_from_file("/dev/zero"); })
                  .rfind("JSON deserialization error: expected value at line 1 column 1\n", 0),
              0u);
    // A document is read whole, whatever its size.
    const std::string long_one = "[" + std::string(std::size_t{1} << 17, ' ') + "]";
    write(path("long"), long_one);
    std::string whole;
    EXPECT_TRUE(pipeline::read_text_file(path("long"), whole, reason)) << reason;
    EXPECT_EQ(whole, long_one);
}

// A wait on the other end of a FIFO ends at a cancellation (Ctrl-C), within
// the poll interval: reading one no process writes, writing one no process
// reads, and writing one whose reader takes nothing.
TEST_F(Files, WaitsOnAFifoEndAtACancellation) {
    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // More than a pipe holds.
    const std::string large(std::size_t{1} << 20, 'x');
    struct Case {
        const char* name;
        std::function<void()> wait;
    };
    const std::vector<Case> cases = {
        {"read_without_writer",
         [&] {
             std::string contents;
             std::string reason;
             pipeline::read_text_file(fifo, contents, reason);
         }},
        {"write_without_reader", [&] { put(fifo, kContent); }},
        {"write_to_a_reader_that_takes_nothing",
         [&] {
             const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(reader, 0);
             try {
                 put(fifo, large);
             } catch (...) {
                 ::close(reader);
                 throw;
             }
             ::close(reader);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CancelToken token;
        std::thread stop([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            token.request();
        });
        bool cancelled = false;
        {
            const CancelScope scope(&token);
            try {
                c.wait();
            } catch (const Cancelled&) {
                cancelled = true;
            }
        }
        stop.join();
        EXPECT_TRUE(cancelled);
    }
    EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
    EXPECT_EQ(listing(), std::vector<std::string>{"pipe"});
}

TEST_F(Files, InputLimitCountsBytesExactly) {
    constexpr std::uint64_t kLimit = 10;
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
    };
    const std::vector<Case> cases = {{"at_limit", std::string(10, ' '), true},
                                     {"one_more", std::string(11, ' '), false},
                                     {"empty", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(path(c.name), c.bytes);
        std::string contents;
        std::string reason;
        EXPECT_EQ(pipeline::read_text_file(path(c.name), contents, reason, kLimit), c.ok) << reason;
        if (c.ok) {
            EXPECT_EQ(contents, c.bytes);
        }
    }
}

// A file bigger than the limit is refused by its size, before anything is
// read: a sparse file of 4 GiB and one byte costs neither disk nor memory.
TEST_F(Files, OversizedFileIsRefusedByItsSizeNamingTheFile) {
    const std::string big = path("big.json");
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const bool sized = ::ftruncate(fd, static_cast<off_t>(pipeline::kMaxInputFileBytes + 1)) == 0;
        ::close(fd);
        if (!sized) GTEST_SKIP() << "this file system cannot hold a sparse file of 4 GiB";
    }
    const std::string reason = "the file holds more than 4294967296 bytes, the limit for an input document";
    EXPECT_EQ(message_of([&] { pipeline::calculate_from_file(big); }),
              "Failed to read JSON file '" + big + "': " + reason);
    EXPECT_EQ(message_of([&] { pipeline::load_zelk_from_file(big); }), reason);
}

// --- writing: devices and FIFOs ------------------------------------------------------

// A character device of the kernel's null or full kind, made in the scratch
// folder when the test may make device nodes (root), else the system's own
// (which an ordinary user cannot replace, whatever the code under test does).
std::string device(const fs::path& dir, const char* name, unsigned minor) {
    if (!running_as_root()) return std::string("/dev/") + name;
    const std::string node = (dir / name).string();
    constexpr unsigned kMemoryDevices = 1;
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(kMemoryDevices, minor)) != 0) return {};
    return node;
}

TEST_F(Files, CharacterDevicesAreWrittenToNotReplaced) {
    constexpr unsigned kNullMinor = 3, kFullMinor = 7;
    const std::string null_device = device(dir_, "null", kNullMinor);
    const std::string full_device = device(dir_, "full", kFullMinor);
    if (null_device.empty() || full_device.empty()) GTEST_SKIP() << "no device nodes can be made here";

    put(null_device, kContent);
    EXPECT_TRUE(S_ISCHR(stat_of(null_device).st_mode));

    // A full device refuses the bytes: the error is the device's.
    const std::string went = "; what was written before the failure went to it";
    EXPECT_EQ(message_of([&] { put(full_device, "{}"); }),
              "Failed to flush result file '" + full_device + "': No space left on device" + went);
    EXPECT_TRUE(S_ISCHR(stat_of(full_device).st_mode));
    EXPECT_EQ(message_of([&] { put(full_device, kContent); }),
              "Failed to serialize results to '" + full_device + "': No space left on device" + went);

    // Nothing left beside them.
    if (running_as_root()) {
        EXPECT_EQ(listing(), (std::vector<std::string>{"full", "null"}));
    }
}

TEST_F(Files, FifoIsWrittenToNotReplaced) {
    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The reading end is open before the write, so the writer's open does not
    // wait for a reader, and the content fits in the pipe.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    put(fifo, kContent);
    std::string received;
    char chunk[4096];
    for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<std::size_t>(got));
    ::close(reader);
    EXPECT_EQ(received, kContent);
    EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
    EXPECT_EQ(listing(), std::vector<std::string>{"pipe"});
}

// --- writing: links -------------------------------------------------------------------

TEST_F(Files, SymbolicLinksAreFollowedDanglingOnesToo) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link name, link text
        std::string written;                                      // the file the chain ends at
        bool exists;                                              // a file stands there before
    };
    const std::vector<Case> cases = {
        {"relative_into_sub_folder", {{"link", "sub/real.json"}}, "sub/real.json", true},
        {"absolute", {{"link", path("sub/real.json")}}, "sub/real.json", true},
        {"chain_of_two", {{"link", "hop"}, {"hop", "sub/real.json"}}, "sub/real.json", true},
        {"dangling", {{"link", "sub/new.json"}}, "sub/new.json", false},
        {"dangling_chain", {{"link", "hop"}, {"hop", "sub/new.json"}}, "sub/new.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
        if (c.exists) write(path(c.written), "old");
        for (const auto& [name, text] : c.links) fs::create_symlink(text, dir_ / name);

        put(path("link"), kContent);
        EXPECT_EQ(read(path(c.written)), kContent);
        for (const auto& [name, text] : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
            EXPECT_EQ(fs::read_symlink(dir_ / name).string(), text) << name;
        }
        EXPECT_EQ(listing(dir_ / "sub"), std::vector<std::string>{fs::path(c.written).filename().string()});
    }
}

TEST_F(Files, HardLinksStayJoined) {
    const std::string first = path("a.json");
    const std::string second = path("b.json");
    write(first, "old");
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    const ino_t inode = stat_of(first).st_ino;

    put(first, kContent);
    EXPECT_EQ(read(second), kContent);
    EXPECT_EQ(stat_of(first).st_ino, inode);
    EXPECT_EQ(stat_of(first).st_nlink, 2u);
}

// A termination signal that comes while a file is written in place (a
// second hard link keeps it there) is held until the new content is whole,
// then ends the process as it would have; one that comes while its size is
// counted, before anything of it changes, or while a temporary file is
// written ends it at once, the temporary file removed and the old file as
// it was. The signal is raised by the writer itself, half way through its
// content, in a child process (a death test).
TEST_F(Files, TerminationSignalDuringAWrite) {
    const std::string half(kContent.size() / 2, 'h');
    const std::string rest(kContent.size() - half.size(), 'r');
    struct Case {
        const char* name;
        int sig;
        bool hard_link;
        bool while_counting = false;
    };
    const std::vector<Case> cases = {
        {"term_in_place", SIGTERM, true},
        {"hup_in_place", SIGHUP, true},
        {"term_while_counting_in_place", SIGTERM, true, true},
        {"term_through_temporary", SIGTERM, false},
        // The other signals that end a process by default without a fault
        // of its own: before, they cut a write in place short and left the
        // temporary file.
        {"quit_in_place", SIGQUIT, true},
        {"xcpu_in_place", SIGXCPU, true},
        {"alrm_in_place", SIGALRM, true},
        {"usr1_in_place", SIGUSR1, true},
        {"usr2_in_place", SIGUSR2, true},
        {"pipe_in_place", SIGPIPE, true},
        {"vtalrm_in_place", SIGVTALRM, true},
        {"prof_in_place", SIGPROF, true},
        {"rtmin_in_place", SIGRTMIN, true},
        {"rtmax_in_place", SIGRTMAX, true},
        {"xcpu_while_counting_in_place", SIGXCPU, true, true},
        {"quit_through_temporary", SIGQUIT, false},
        {"xcpu_through_temporary", SIGXCPU, false},
        {"usr2_through_temporary", SIGUSR2, false},
        {"pipe_through_temporary", SIGPIPE, false},
        {"rtmin_through_temporary", SIGRTMIN, false},
    };
    // Forked where it stands: the statement needs the files made above.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path(c.name);
        write(target, "old");
        if (c.hard_link) {
            ASSERT_EQ(::link(target.c_str(), path(std::string(c.name) + ".link").c_str()), 0);
        }
        EXPECT_EXIT(
            {
                // At its default action whatever this process inherited
                // (a shell may ignore SIGPIPE), and no core file of those
                // whose action dumps one.
                std::signal(c.sig, SIG_DFL);
                const struct rlimit no_core {};
                ::setrlimit(RLIMIT_CORE, &no_core);
                int calls = 0;
                pipeline::write_output_file(target, [&](json::Sink& sink) {
                    // The write in place runs the writer once to count the
                    // bytes: the signal goes with the write that counts.
                    const bool counting = c.hard_link && ++calls == 1;
                    sink.raw(half);
                    sink.maybe_flush();
                    if (counting == c.while_counting) std::raise(c.sig);
                    sink.raw(rest);
                    sink.maybe_flush();
                    return !sink.failed();
                });
                std::exit(0);
            },
            ::testing::KilledBySignal(c.sig), "");
        const std::string now = read(target);
        const bool written = c.hard_link && !c.while_counting;
        EXPECT_TRUE(now == (written ? half + rest : "old")) << now.size() << " bytes: " << now.substr(0, 8);
    }
    std::vector<std::string> names;
    for (const Case& c : cases) {
        names.emplace_back(c.name);
        if (c.hard_link) names.push_back(std::string(c.name) + ".link");
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing(), names);
}

// Ctrl-C (the call's cancellation) before the first byte of a write in
// place leaves the old content and ends the write at once: while the size
// is counted, the count stops. Once the content is being written it runs to
// its end, the file whole, and the interrupt is raised afterwards by the
// entry.
TEST_F(Files, AnInterruptBeforeTheFirstByteInPlaceKeepsTheOldContent) {
    struct Case {
        const char* name;
        int interrupted_run;  // of the writer: 1 counts, 2 writes
        bool cancelled;
    };
    const std::vector<Case> cases = {{"while_counting", 1, true}, {"while_writing", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path(std::string(c.name) + ".json");
        const std::string second = path(std::string(c.name) + ".link");
        write(target, "old");
        ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
        CancelToken token;
        const CancelScope call(&token);
        int runs = 0;
        const auto writer = [&](json::Sink& sink) {
            if (++runs == c.interrupted_run) token.request();
            for (std::size_t k = 0; k < 64; ++k) {
                sink.raw(kContent);
                sink.maybe_flush();
            }
            return !sink.failed();
        };
        bool cancelled = false;
        try {
            pipeline::write_output_file(target, writer);
        } catch (const Cancelled&) {
            cancelled = true;
        }
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(runs, c.interrupted_run);
        const std::string now = read(second);
        EXPECT_EQ(now.size(), c.cancelled ? 3u : 64 * kContent.size());
        EXPECT_TRUE(c.cancelled ? now == "old" : now.compare(0, kContent.size(), kContent) == 0);
        EXPECT_EQ(stat_of(target).st_nlink, 2u);
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"while_counting.json", "while_counting.link", "while_writing.json",
                                                   "while_writing.link"}));
}

// Written in place (a second hard link keeps it there), a file that cannot
// take the new content keeps its old one under both names: the room is
// reserved before a byte is written. A file of one link goes through a
// temporary file and is kept as well.
TEST_F(Files, FileUnderASizeLimitKeepsItsOldContent) {
    // Room for the old content, not for the new one.
    constexpr rlim_t kLimit = 2 * json::kFileBufferSize;
    const std::string old_content(kLimit / 2, 'o');
    struct Case {
        const char* name;
        bool hard_link;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"hard_link", true,
         "Failed to reserve room for result file '" + path("hard_link") + "': File too large; the file is unchanged"},
        {"single_link", false,
         "Failed to serialize results to '" + path("single_link") + "': File too large; the file is unchanged"},
    };
    // The signal would end the test; ignored, the call fails with EFBIG.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path(c.name);
        const std::string second = path(std::string(c.name) + ".second");
        write(target, old_content);
        if (c.hard_link) {
            ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
        }

        struct rlimit limited = previous;
        limited.rlim_cur = kLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const std::string message = message_of([&] { put(target, kContent); });
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);

        EXPECT_EQ(message, c.message);
        EXPECT_EQ(read(target), old_content);
        if (c.hard_link) {
            EXPECT_EQ(read(second), old_content);
            EXPECT_EQ(stat_of(target).st_nlink, 2u);
        }
    }
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_EQ(listing(), (std::vector<std::string>{"hard_link", "hard_link.second", "single_link"}));
}

// In place, the content goes over the old one and the file is cut where it
// ends. A writer that fails before anything was written leaves the old
// content; one that fails once it is being overwritten says it is lost.
TEST_F(Files, WriteInPlaceOverLongerContentAndItsFailures) {
    const std::string target = path("a.json");
    const std::string second = path("b.json");
    write(target, kContent);
    ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);

    put(target, "{}");
    EXPECT_EQ(read(second), "{}");

    int runs = 0;
    const auto failing_on_run = [&](int failing_run) {
        return [&runs, failing_run](json::Sink& sink) {
            sink.raw(kContent);
            sink.maybe_flush();
            return ++runs != failing_run;
        };
    };
    runs = 0;
    EXPECT_EQ(message_of([&] { pipeline::write_output_file(target, failing_on_run(1)); }),
              "Failed to serialize results to '" + target + "': ; the file is unchanged");
    EXPECT_EQ(read(second), "{}");

    runs = 0;
    EXPECT_EQ(message_of([&] { pipeline::write_output_file(target, failing_on_run(2)); }),
              "Failed to serialize results to '" + target +
                  "': ; the file was being written in place and its earlier content is lost");
    EXPECT_EQ(stat_of(second).st_nlink, 2u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.json", "b.json"}));
}

// --- writing: owner, rights, folders ------------------------------------------------------

TEST_F(Files, OwnerGroupAndRightsStay) {
    if (!running_as_root()) GTEST_SKIP() << "giving a file another owner needs root";
    constexpr uid_t kOtherUser = 4321;
    constexpr gid_t kOtherGroup = 4322;
    const std::string target = path("out.json");
    write(target, "old");
    ASSERT_EQ(::chown(target.c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);

    put(target, kContent);
    const struct stat info = stat_of(target);
    EXPECT_EQ(info.st_uid, kOtherUser);
    EXPECT_EQ(info.st_gid, kOtherGroup);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(read(target), kContent);
    EXPECT_EQ(listing(), std::vector<std::string>{"out.json"});
}

// A read-only file is written exactly when the open call would write it:
// refused for an ordinary user, written (keeping its rights) for root.
TEST_F(Files, ReadOnlyFileIsRefusedAsTheOpenCallRefusesIt) {
    const std::string target = path("readonly.json");
    write(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const int probe = ::open(target.c_str(), O_WRONLY);
    const int probe_errno = errno;
    if (probe >= 0) ::close(probe);

    const std::string message = message_of([&] { put(target, kContent); });
    if (probe < 0) {
        EXPECT_EQ(message, "Failed to create result file '" + target + "': " + pipeline::errno_text(probe_errno) +
                               "; the file is unchanged");
        EXPECT_EQ(read(target), "old");
    } else {
        EXPECT_EQ(message, "<no error>");
        EXPECT_EQ(read(target), kContent);
    }
    EXPECT_EQ(stat_of(target).st_mode & 07777, 0444u);
    EXPECT_EQ(listing(), std::vector<std::string>{"readonly.json"});
}

// The caller may write the file but not the folder: no temporary file can be
// made beside it, so the file is written in place.
TEST_F(Files, WritableFileInAFolderThatIsNot) {
    if (running_as_root()) GTEST_SKIP() << "root writes into any folder, so the folder cannot refuse it";
    const std::string target = path("out.json");
    write(target, "old");
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    put(target, kContent);
    EXPECT_EQ(read(target), kContent);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    EXPECT_EQ(listing(), std::vector<std::string>{"out.json"});
}

// Names up to the file system's limit of 255 bytes, new and existing: the
// temporary name does not grow with the target's.
TEST_F(Files, LongNamesUpToTheLimit) {
    for (const std::size_t length : {238u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        for (const bool exists : {false, true}) {
            if (exists) write(path(name), "old");
            put(path(name), kContent);
            EXPECT_EQ(read(path(name)), kContent);
            EXPECT_EQ(listing(), std::vector<std::string>{name});
        }
        fs::remove(path(name));
    }
}

// --- writing: what a failure leaves behind -------------------------------------------------

TEST_F(Files, FailedWriteLeavesNoNewFileAndTheOldOneWhole) {
    const auto failing = [](json::Sink& sink) {
        sink.raw(kContent);
        sink.maybe_flush();
        return false;
    };
    const std::string absent = path("absent.json");
    EXPECT_EQ(message_of([&] { pipeline::write_output_file(absent, failing); }),
              "Failed to serialize results to '" + absent + "': ; no file was created");
    EXPECT_TRUE(listing().empty());

    // A link to nothing stays a link to nothing.
    fs::create_symlink("nowhere.json", dir_ / "link");
    EXPECT_EQ(message_of([&] { pipeline::write_output_file(path("link"), failing); }),
              "Failed to serialize results to '" + path("link") + "': ; no file was created");
    EXPECT_EQ(listing(), std::vector<std::string>{"link"});
}

}  // namespace
