#include "pipeline/entry.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "checks/unity_checks.hpp"
#include "document/zelk.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/parse_report.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelk::pipeline {

void release_freed_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoResults = "Cannot render reports: model has no `results` (solve it first).";
constexpr std::size_t kReportAllowance = 1 << 16;

// A C path stops at the first NUL, so a path holding one would silently
// name a different file than the caller asked for.
constexpr const char* kNulInPath = "the path contains a NUL character";

std::string errno_text(int code) { return std::generic_category().message(code); }

fs::path utf8_path(std::string_view path) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

std::FILE* open_file(const fs::path& path, bool write_new) {
#ifdef _WIN32
    return _wfopen(path.c_str(), write_new ? L"wbx" : L"rb");
#else
    return std::fopen(path.c_str(), write_new ? "wbx" : "rb");
#endif
}

// Forces the file's data to the disk, so that a crash after the rename
// cannot leave an empty file under the final name.
int sync_to_disk(std::FILE* file) {
#ifdef _WIN32
    return _commit(_fileno(file));
#else
    return ::fsync(fileno(file));
#endif
}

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

// Reads the whole file at `path` as UTF-8 text. On failure returns false
// with the reason (the operating system's text, or where the text stops
// being UTF-8) in `reason`.
bool read_text_file(std::string_view path, std::string& contents, std::string& reason) {
    if (path.find('\0') != std::string_view::npos) {
        reason = kNulInPath;
        return false;
    }
    const fs::path native = utf8_path(path);
    std::FILE* file = open_file(native, false);
    if (!file) {
        reason = errno_text(errno);
        return false;
    }
    std::error_code size_error;
    const auto size = fs::file_size(native, size_error);
    if (!size_error) contents.reserve(static_cast<std::size_t>(size));
    // Read to the end rather than trusting the size: pipes and growing files
    // have none or a stale one.
    char chunk[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        contents.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    const bool read_failed = std::ferror(file) != 0;
    const int read_errno = errno;
    std::fclose(file);
    if (read_failed) {
        reason = errno_text(read_errno ? read_errno : EIO);
        return false;
    }
    const std::size_t bad = first_invalid_utf8(contents);
    if (bad != std::string_view::npos) {
        reason = "the file is not valid UTF-8 (invalid byte at offset " + std::to_string(bad) + ")";
        return false;
    }
    return true;
}

document::ZELK parse_for_report(std::string_view text) {
    try {
        return document::read_document_json(text);
    } catch (const json::ParseError& error) {
        throw Error(report_json_parse_error(error, text));
    }
}

// A file being written under a temporary name; closed and removed again
// unless it was committed under its final name.
struct TemporaryFile {
    fs::path path;
    std::FILE* file = nullptr;
    bool committed = false;

    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (file) std::fclose(file);
        if (!committed && !path.empty()) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
};

// Creates a new file beside `target`, named after it with a random suffix;
// false with errno's text in `reason` when none can be created.
bool create_beside(const fs::path& target, TemporaryFile& temp, std::string& reason) {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device device;
    std::mt19937_64 random(device());
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string suffix = ".tmp-";
        std::uint64_t bits = random();
        for (int k = 0; k < 12; ++k, bits >>= 4) suffix.push_back(hex[bits & 0xF]);
        fs::path name(".");
        name += target.filename();
        name += suffix;
        fs::path candidate = target.parent_path() / name;
        errno = 0;
        std::FILE* file = open_file(candidate, true);
        if (file) {
            temp.path = std::move(candidate);
            temp.file = file;
            return true;
        }
        if (errno != EEXIST) {
            reason = errno_text(errno ? errno : EIO);
            return false;
        }
    }
    reason = errno_text(EEXIST);
    return false;
}

// Room for the solved document: the input plus a generous allowance per
// stored record. Growing a text of a gigabyte by doubling touches and copies
// twice its size; reserved pages that are never written cost nothing, so the
// allowance errs on the large side.
std::size_t solved_document_reservation(const document::ZELK& solved, std::size_t input_size) {
    std::size_t bytes = 2 * input_size + 4096;
    if (!solved.results) return bytes;
    const auto add_sets = [&](const document::ResultSetMap& sets) {
        for (const auto& [name, set] : sets) {
            bytes += 1024 + 8192 * set.member_results.size() + 320 * set.displacement_nodes.size() +
                     448 * set.reaction_nodes.size() + 1024 * set.plate_results.size();
        }
    };
    add_sets(solved.results->loadcases);
    add_sets(solved.results->loadcombinations);
    return bytes;
}

}  // namespace

std::string calculate_json_document(std::string_view text) {
    const document::ZELK solved = run_analysis(text);
    json::Sink sink(solved_document_reservation(solved, text.size()));
    try {
        document::write_document_json(solved, sink);
    } catch (const Error& error) {
        throw Error("Failed to serialize results: " + error.message());
    }
    return std::move(sink.buf);
}

std::string calculate_from_file(std::string_view path) {
    std::string contents;
    std::string reason;
    if (!read_text_file(path, contents, reason))
        throw Error("Failed to read JSON file '" + std::string(path) + "': " + reason);
    return calculate_json_document(contents);
}

void write_file_replacing(std::string_view output_path, const std::function<bool(json::Sink&)>& write) {
    const std::string shown(output_path);
    auto failure = [&shown](const char* what, const std::string& reason) {
        return Error(std::string(what) + " '" + shown + "': " + reason);
    };
    if (output_path.find('\0') != std::string_view::npos) throw failure("Failed to create result file", kNulInPath);

    fs::path target = utf8_path(output_path);
    std::error_code ec;
    // Through a symbolic link the file it points to is replaced, as a
    // rewrite in place would do, not the link itself.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = std::move(resolved);
    }
    const fs::file_status existing = fs::status(target, ec);
    // Refuse a directory before the possibly long write, not at the rename.
    if (fs::is_directory(existing))
        throw failure("Failed to create result file", errno_text(EISDIR));

    TemporaryFile temp;
    std::string reason;
    if (!create_beside(target, temp, reason)) throw failure("Failed to create result file", reason);
    // The replacement keeps the access rights of the file it replaces.
    if (fs::exists(existing)) fs::permissions(temp.path, existing.permissions(), fs::perm_options::replace, ec);

    json::Sink sink(temp.file);
    if (!write(sink)) throw failure("Failed to serialize results to", sink.error());
    if (!sink.flush()) throw failure("Failed to flush result file", sink.error());
    if (std::fflush(temp.file) != 0 || sync_to_disk(temp.file) != 0)
        throw failure("Failed to flush result file", errno_text(errno ? errno : EIO));
    std::FILE* file = std::exchange(temp.file, nullptr);
    if (std::fclose(file) != 0) throw failure("Failed to flush result file", errno_text(errno ? errno : EIO));

    fs::rename(temp.path, target, ec);
    if (ec) throw failure("Failed to create result file", ec.message());
    temp.committed = true;
}

void calculate_to_file(std::string_view json_data, std::string_view output_path) {
    // Solve first: a failed solve must not touch the file system at all.
    const document::ZELK solved = run_analysis(json_data);
    write_file_replacing(output_path, [&solved](json::Sink& sink) {
        return document::write_document_to_file(solved, sink);
    });
}

std::string load_zelk_from_file(std::string_view path) {
    std::string contents;
    std::string reason;
    if (!read_text_file(path, contents, reason)) throw Error(reason);
    document::ZELK document;
    try {
        document = document::read_document_json(contents);
    } catch (const json::ParseError& error) {
        throw Error(error.full_text(contents));
    }
    json::Sink sink(128);
    document::write_document_json(document, sink);
    return std::move(sink.buf);
}

std::string render_reports_from_json(std::string_view json_data) {
    document::ZELK document = parse_for_report(json_data);
    if (!document.results) throw Error(kNoResults);
    checks::render_unity_reports(document, true, true);
    // The document comes back about as long as it came in: room for that and
    // the rebuilt reports, rather than doubling a text of a gigabyte.
    json::Sink sink(json_data.size() + json_data.size() / 4 + kReportAllowance);
    document::write_document_json(document, sink);
    return std::move(sink.buf);
}

std::string python_entry_panic_message(std::exception_ptr payload) noexcept {
    // A panic carries text when it is a standard exception or a thrown
    // string; anything else has nothing to show.
    try {
        if (payload) std::rethrow_exception(payload);
    } catch (const std::exception& error) {
        return std::string("Internal solver panic: ") + error.what();
    } catch (const std::string& text) {
        return "Internal solver panic: " + text;
    } catch (const char* text) {
        if (text) return std::string("Internal solver panic: ") + text;
    } catch (...) {
    }
    return "Internal solver panic (unknown cause)";
}

}  // namespace zelk::pipeline
