#include "core/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "core/memory.hpp"

namespace zelk::parallel {

tbb::task_arena& shared_pool() {
    // Built on the first call, from whichever thread makes it (a function
    // static is initialised once even under concurrent first calls). The
    // arena's own threads start when it first runs work.
    static tbb::task_arena pool(tbb::task_arena::automatic);
    return pool;
}

namespace {

// Decodes one UTF-8 sequence at text[at]; false for a malformed one
// (truncated, overlong, a surrogate, above U+10FFFF).
bool decode_utf8(std::string_view text, std::size_t& at, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(at);
    std::size_t len = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        at += 1;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (text.size() - at < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(at + k);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    at += len;
    return true;
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::uint64_t parallel_solve_limit(const char* value) noexcept {
    if (value == nullptr) return kDefaultMaxParallelSolves;
    const std::string_view text(value);

    // Validate the whole text and find where its white-space rim ends.
    std::size_t begin = text.size();  // first byte of the first non-space
    std::size_t end = 0;              // one past the last non-space
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        char32_t cp = 0;
        if (!decode_utf8(text, at, cp)) return kDefaultMaxParallelSolves;
        if (!is_white_space(cp)) {
            if (begin == text.size()) begin = start;
            end = at;
        }
    }
    if (begin >= end) return kDefaultMaxParallelSolves;
    std::string_view digits = text.substr(begin, end - begin);

    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return kDefaultMaxParallelSolves;
    std::uint64_t limit = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return kDefaultMaxParallelSolves;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (limit > (UINT64_MAX - digit) / 10) return kDefaultMaxParallelSolves;
        limit = limit * 10 + digit;
    }
    return limit == 0 ? kDefaultMaxParallelSolves : limit;
}

std::size_t max_parallel_solves(std::size_t item_count) {
    const std::uint64_t limit = parallel_solve_limit(std::getenv(kMaxParallelSolvesVariable));
    return static_cast<std::size_t>(std::min<std::uint64_t>(item_count, limit));
}

std::size_t max_parallel_solves(std::size_t item_count, double bytes_per_solve) {
    std::size_t limit = max_parallel_solves(item_count);
    if (!(bytes_per_solve > 0.0) || limit <= 1) return limit;
    const auto fits = [&](double bytes) {
        const double k = std::floor(bytes / bytes_per_solve);
        return k >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(std::max(1.0, k));
    };
    if (const double machine = physical_memory_bytes(); machine > 0.0)
        limit = fits(kParallelSolveMemoryShare * machine);
    // resident + k S <= 2 (resident + S), that is k S <= resident + 2 S.
    if (const double resident = resident_memory_bytes(); resident > 0.0)
        limit = std::min(limit, fits(resident + 2.0 * bytes_per_solve));
    return limit;
}

}  // namespace zelk::parallel
