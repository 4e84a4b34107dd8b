#include "core/log.hpp"

#include <utility>

namespace zelk::logging {

namespace {

// The level is read first and alone on the silent path; the logger handle is
// loaded only when some level is admitted.
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(LevelFilter::Off)};
std::atomic<std::shared_ptr<Logger>> g_logger;

}  // namespace

void set_logger(std::shared_ptr<Logger> logger, LevelFilter max_level) {
    const LevelFilter effective = logger ? max_level : LevelFilter::Off;
    // Close the gate before swapping the logger and open it after, so a
    // statement that passes the gate finds the logger that goes with it.
    g_max_level.store(static_cast<std::uint8_t>(LevelFilter::Off), std::memory_order_release);
    g_logger.store(std::move(logger), std::memory_order_release);
    g_max_level.store(static_cast<std::uint8_t>(effective), std::memory_order_release);
}

LevelFilter max_level() noexcept { return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed)); }

bool enabled(Level level, std::string_view target) noexcept {
    if (!level_admitted(level)) return false;
    const std::shared_ptr<Logger> logger = g_logger.load(std::memory_order_acquire);
    if (!logger) return false;
    try {
        return logger->enabled(level, target);
    } catch (...) {
        return false;
    }
}

void emit(const Record& record) noexcept {
    if (!level_admitted(record.level)) return;
    const std::shared_ptr<Logger> logger = g_logger.load(std::memory_order_acquire);
    if (!logger) return;
    try {
        logger->log(record);
    } catch (...) {
        // A failing logger loses its record; logging never fails a calculation.
    }
}

namespace detail {

std::string_view append_until_placeholder(std::string& out, std::string_view pattern) {
    const std::size_t at = pattern.find("{}");
    if (at == std::string_view::npos) {
        out.append(pattern);
        return {};
    }
    out.append(pattern.substr(0, at));
    return pattern.substr(at + 2);
}

}  // namespace detail

bool CapturingLogger::enabled(Level level, std::string_view target) const {
    if (static_cast<std::uint8_t>(level) > static_cast<std::uint8_t>(max_level_)) return false;
    if (targets_.empty()) return true;
    for (const std::string& admitted : targets_) {
        if (target == admitted) return true;
        if (target.size() > admitted.size() + 2 && target.starts_with(admitted) &&
            target.substr(admitted.size(), 2) == "::") {
            return true;
        }
    }
    return false;
}

void CapturingLogger::log(const Record& record) {
    if (!enabled(record.level, record.target)) return;
    Entry entry{record.level, std::string(record.target), std::string(record.message),
                std::string(record.module_path)};
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<CapturingLogger::Entry> CapturingLogger::entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace zelk::logging
