#include "core/memory.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

namespace zelk {

namespace {

// A limit of at least this many bytes is no limit: cgroup v1 writes its
// "unlimited" as the largest page multiple of a signed 64-bit value.
constexpr double kNoLimitFrom = 0x1p60;

// The soft value of a resource limit, or +infinity when there is none.
double resource_limit(int resource) noexcept {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<double>::infinity();
    return static_cast<double>(limit.rlim_cur);
}

// The first line of a file as a number of bytes: +infinity for "max", an
// empty or unreadable file or one that is no number.
double limit_in_file(const std::string& path) noexcept {
    try {
        std::ifstream in(path);
        std::string line;
        if (!in || !std::getline(in, line) || line.empty()) return std::numeric_limits<double>::infinity();
        std::uint64_t value = 0;
        for (const char c : line) {
            if (c < '0' || c > '9') return std::numeric_limits<double>::infinity();
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value >= static_cast<std::uint64_t>(kNoLimitFrom)) return std::numeric_limits<double>::infinity();
        }
        return static_cast<double>(value);
    } catch (...) {
        return std::numeric_limits<double>::infinity();
    }
}

// The memory limit of the control group the process is in: the least of
// the limits of its group and of the groups above it (cgroup v2), or its
// group's limit (cgroup v1, where a group's own file already takes its
// parents into account); +infinity when there is none.
double control_group_limit() noexcept {
    double least = std::numeric_limits<double>::infinity();
    try {
        std::ifstream groups("/proc/self/cgroup");
        std::string line;
        while (std::getline(groups, line)) {
            // "hierarchy-id:controllers:path"
            const std::size_t first = line.find(':');
            const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
            if (second == std::string::npos) continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            std::string path = line.substr(second + 1);
            if (controllers.empty()) {
                for (;;) {
                    least = std::min(least, limit_in_file("/sys/fs/cgroup" + path + "/memory.max"));
                    if (path.empty() || path == "/") break;
                    path.erase(path.rfind('/'));
                }
            } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
                const std::string root = "/sys/fs/cgroup/memory";
                least = std::min({least, limit_in_file(root + path + "/memory.limit_in_bytes"),
                                  limit_in_file(root + "/memory.limit_in_bytes")});
            }
        }
    } catch (...) {
    }
    return least;
}

// The process's mapped size in bytes now; 0 when the system does not say.
double mapped_memory_bytes() noexcept {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0.0;
    long size = 0;
    const int read = std::fscanf(f, "%ld", &size);
    std::fclose(f);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (read != 1 || size <= 0 || page_size <= 0) return 0.0;
    return static_cast<double>(size) * static_cast<double>(page_size);
}

}  // namespace

double address_space_room_bytes() noexcept {
    const double limit = resource_limit(RLIMIT_AS);
    if (!std::isfinite(limit)) return limit;
    return std::max(0.0, limit - mapped_memory_bytes());
}

double usable_memory_bytes() noexcept {
    const double machine = physical_memory_bytes();
    double least = machine > 0.0 ? machine : std::numeric_limits<double>::infinity();
    least = std::min({least, address_space_room_bytes(), resource_limit(RLIMIT_DATA), control_group_limit()});
    return std::isfinite(least) ? least : 0.0;
}

}  // namespace zelk
