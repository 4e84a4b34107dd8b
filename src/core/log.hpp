// The logging facade: levels, targets named by module path, and one
// replaceable logger.
//
// The engine installs no logger, so a default run is silent and a log
// statement costs one relaxed atomic load: the global maximum level starts
// at Off. A host (or a test) installs a logger together with the maximum
// level it wants; a statement then asks the logger whether it takes a
// record of that level and target before the message is formatted, so
// expensive debug text is built only for a logger that wants it.
//
// Messages use `{}` placeholders, filled in order: texts as they are, bool
// as "true"/"false", integers in decimal, doubles in plain decimal notation.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/numfmt.hpp"

namespace zelk::logging {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// The most verbose level that may reach the logger; Off lets nothing through.
enum class LevelFilter : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

// Targets of the engine's own statements.
inline constexpr std::string_view kAnalysisTarget = "zelk_calculations::analysis";

struct Record {
    Level level = Level::Info;
    std::string_view target;
    std::string_view message;
    std::string_view module_path;  // empty when the statement names none
    std::string_view file;         // empty when the statement names none
};

// A destination of records. Both functions may be called from several
// threads at once.
class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void log(const Record& record) = 0;
};

// Installs `logger` (null removes it) and sets the global maximum level;
// without a logger the maximum level is Off whatever `max_level` says.
void set_logger(std::shared_ptr<Logger> logger, LevelFilter max_level);

LevelFilter max_level() noexcept;

// The cheap first test: does the global maximum level admit `level`?
inline bool level_admitted(Level level) noexcept {
    return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(max_level());
}

// True when a record of `level` for `target` would reach the logger.
bool enabled(Level level, std::string_view target) noexcept;

// Hands a record to the logger when the global maximum level admits its
// level. The caller has asked `enabled` for the target it cares about.
// A logger that throws loses the record; nothing reaches the caller.
void emit(const Record& record) noexcept;

namespace detail {

inline void append_arg(std::string& out, std::string_view v) { out.append(v); }
inline void append_arg(std::string& out, const char* v) { out.append(v); }
inline void append_arg(std::string& out, const std::string& v) { out.append(v); }
inline void append_arg(std::string& out, bool v) { out.append(v ? "true" : "false"); }
inline void append_arg(std::string& out, double v) { append_plain_f64(out, v); }
template <std::integral T>
    requires(!std::same_as<T, bool>)
void append_arg(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>) {
        append_i64(out, static_cast<std::int64_t>(v));
    } else {
        append_u64(out, static_cast<std::uint64_t>(v));
    }
}

// Copies `pattern` up to its next "{}" and returns what follows that
// placeholder; copies all of it and returns nothing when it holds none.
std::string_view append_until_placeholder(std::string& out, std::string_view pattern);

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    ((pattern = append_until_placeholder(out, pattern), append_arg(out, args)), ...);
    out.append(pattern);
    return out;
}

}  // namespace detail

// The text of `pattern` with its arguments, as a log record would carry it;
// for messages that are thrown rather than logged.
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    return detail::format(pattern, args...);
}

// Logs `pattern` with its arguments at `level` under `target`; formats only
// when the record is wanted.
template <class... Args>
void log(Level level, std::string_view target, std::string_view pattern, const Args&... args) {
    if (!level_admitted(level) || !enabled(level, target)) return;
    try {
        const std::string message = detail::format(pattern, args...);
        emit(Record{level, target, message, {}, {}});
    } catch (...) {
        // Out of memory while formatting: the record is lost, the run is not.
    }
}

template <class... Args>
void error(std::string_view target, std::string_view pattern, const Args&... args) {
    log(Level::Error, target, pattern, args...);
}
template <class... Args>
void warn(std::string_view target, std::string_view pattern, const Args&... args) {
    log(Level::Warn, target, pattern, args...);
}
template <class... Args>
void info(std::string_view target, std::string_view pattern, const Args&... args) {
    log(Level::Info, target, pattern, args...);
}
template <class... Args>
void debug(std::string_view target, std::string_view pattern, const Args&... args) {
    log(Level::Debug, target, pattern, args...);
}

// A logger that keeps every record it takes, for tests and for hosts that
// collect records. It takes records up to `max_level` whose target is one of
// `targets` or lies below one of them ("a::b" admits "a::b::c"); an empty
// list admits every target.
class CapturingLogger : public Logger {
public:
    struct Entry {
        Level level = Level::Info;
        std::string target;
        std::string message;
        std::string module_path;
    };

    explicit CapturingLogger(Level max_level = Level::Trace, std::vector<std::string> targets = {})
        : max_level_(max_level), targets_(std::move(targets)) {}

    bool enabled(Level level, std::string_view target) const override;
    void log(const Record& record) override;

    std::vector<Entry> entries() const;

private:
    Level max_level_;
    std::vector<std::string> targets_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Installs a logger for the lifetime of the guard and removes it after.
class ScopedLogger {
public:
    ScopedLogger(std::shared_ptr<Logger> logger, LevelFilter max_level) { set_logger(std::move(logger), max_level); }
    ~ScopedLogger() { set_logger(nullptr, LevelFilter::Off); }
    ScopedLogger(const ScopedLogger&) = delete;
    ScopedLogger& operator=(const ScopedLogger&) = delete;
};

}  // namespace zelk::logging
