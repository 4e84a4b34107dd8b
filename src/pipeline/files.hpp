// The files of the entry functions: the input document read whole, and the
// result file of `calculate_to_file`. Paths are UTF-8 text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "json/sink.hpp"

namespace zelk::pipeline {

// A C path stops at the first NUL, so a path holding one would silently
// name a different file than the caller asked for.
inline constexpr const char* kNulInPath = "the path contains a NUL character";

// The operating system's text for an errno value (EIO's for 0).
std::string errno_text(int code);

// --- reading --------------------------------------------------------------------

// The largest input document read from a file: far above any real model, and
// a bound for what is not a file of fixed size (a device, a pipe) or one that
// was handed over by mistake.
inline constexpr std::uint64_t kMaxInputFileBytes = std::uint64_t{4} << 30;  // 4 GiB

// Reads the whole file at `path` as UTF-8 text. On failure returns false with
// the reason (the operating system's text, the size limit, where the text
// stops being UTF-8, or a FIFO or device that gave nothing for 600 s) in
// `reason`. A file is refused as soon as it is known to hold more than
// `limit` bytes: by its size when it has one, else once that much has been
// read. Where the first byte other than white space cannot start a document
// (anything but `{` or `[`: /dev/zero, a binary file) the read ends with the
// chunk of 64 KiB that holds it, and the JSON reader refuses the text there.
// A FIFO or a device is read as it gives bytes; the wait for them ends at a
// cancellation (Cancelled), so Ctrl-C ends a read of a FIFO no process
// writes.
bool read_text_file(std::string_view path, std::string& contents, std::string& reason,
                    std::uint64_t limit = kMaxInputFileBytes);

// --- writing --------------------------------------------------------------------
//
// The result file is written as opening its path for writing would write it:
// a missing file is created (through a dangling symbolic link too), an
// existing one truncated, symbolic links are followed, permissions are those
// of the open call, the owner, the access rights and the hard links of an
// existing file stay, and devices and FIFOs are written to, never replaced.
//
// A regular file is not written in place when that can be avoided: the
// content goes to a temporary file in the same folder, which is renamed over
// the target once it is complete on disk, so that a failure part way leaves
// the old file (or no file) behind and no reader sees half a document. That
// is done only where the rename keeps everything the open call would keep:
// one link, owner, group and access rights copied, no extended attributes
// (access lists, labels) to lose, and a folder that takes a new file. Where
// any of that does not hold, the file is written in place, and even then a
// failure that can be foreseen does not destroy it: the writer is first run
// into a counter for the size of the content, room for that size is reserved
// in the file (allocated, the file grown with zeros behind its content where
// it is shorter), and only then is the content written over the old one and
// the file cut where it ends. A size limit or a full disk therefore fails
// before a byte of the old content changes. A failure after that point (an
// input-output error, a file system that copies blocks on write and finds no
// room) says in its message that the earlier content is lost.
//
// A file written in place is locked (flock, exclusive) from before its size
// is taken until it is closed: another writer, in this process or another,
// waits for it (up to 600 s, ending the wait at a cancellation), so the file
// always holds one whole content. The rename path needs no lock: a rename
// replaces the file whole. While a temporary file is written, every signal
// that ends a process by default and comes from outside its code (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGPIPE, the real-time
// signals, ...; not those of a fault of its own) is caught: where it would
// end the process, the temporary files are removed first and the signal
// then ends it as before;
// where the process had a handler of its own, that handler runs and the
// write goes on. While a file is written in place, from the moment its old
// content begins to change, such a signal is held until the new content is
// whole and then ends the process as before.
//
// Nothing waits where a cancellation cannot end the wait: the path is opened
// without blocking, a FIFO that no process reads yet is waited for (up to
// 600 s), and a FIFO or device that takes nothing is waited for (up to
// 600 s without a byte taken); a cancellation ends either wait.

// Puts the whole content into the sink it is given and returns false when
// the sink failed. It may be called a second time, for the write in place
// after a replacement that could not be committed.
using OutputWriter = std::function<bool(json::Sink&)>;

// Writes the file at `output_path` as described above. Failures throw
// zelk::Error: "Failed to create result file '{}': {}" when the path cannot
// be opened for writing, "Failed to serialize results to '{}': {}" when the
// writer fails, "Failed to flush result file '{}': {}" when the bytes cannot
// be put on disk, "Failed to reserve room for result file '{}': {}; the file
// is unchanged" when a file written in place cannot take the content,
// "Failed to write result file '{}': it is being written by another process,
// which did not finish within 600 s; the file is unchanged" when its lock is
// not had, "Failed to create result file '{}': no process opened it for
// reading within 600 s; the file is unchanged" for a FIFO nobody reads. A
// failure that left the target as it was says "; the file is unchanged"
// ("; no file was created" where there was none), a refused open too. One
// of the write in place once the room is reserved ends in "; the file was
// being written in place and its earlier content is lost". Devices and
// FIFOs are written as they come, and a failure part way ends in "; what
// was written before the failure went to it".
void write_output_file(std::string_view output_path, const OutputWriter& write);

}  // namespace zelk::pipeline
