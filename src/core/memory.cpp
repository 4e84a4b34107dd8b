#include "core/memory.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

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
double bytes_in_file(const std::string& path) noexcept {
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

// A value of a group's memory.stat ("key value" lines) in bytes; 0 where
// the file or the key is missing.
double stat_in_file(const std::string& path, std::string_view key) noexcept {
    try {
        std::ifstream in(path);
        std::string name;
        std::uint64_t value = 0;
        while (in >> name >> value)
            if (name == key) return static_cast<double>(value);
    } catch (...) {
    }
    return 0.0;
}

// The memory limit of the control group the process is in and the room it
// leaves: the least of the limits of its group and of the groups above it
// (cgroup v2), or its group's limit (cgroup v1, where a group's own file
// already takes its parents into account), each less what that group
// holds now: its charge without the file cache the kernel drops before it
// ends a process (inactive_file, its "working set"); +infinity for both
// where there is no limit.
struct ControlGroupMemory {
    double limit = std::numeric_limits<double>::infinity();
    double room = std::numeric_limits<double>::infinity();

    // Takes in one group's limit, charge and statistics (files of that
    // group), the key of the inactive file cache in the latter.
    void add(const std::string& limit_file, const std::string& charge_file, const std::string& stat_file,
             std::string_view inactive_file) {
        const double group_limit = bytes_in_file(limit_file);
        if (!std::isfinite(group_limit)) return;
        limit = std::min(limit, group_limit);
        double charged = bytes_in_file(charge_file);
        if (!std::isfinite(charged)) charged = 0.0;
        const double held = std::max(0.0, charged - stat_in_file(stat_file, inactive_file));
        room = std::min(room, std::max(0.0, group_limit - held));
    }
};

ControlGroupMemory control_group_memory() noexcept {
    ControlGroupMemory memory;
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
                    const std::string group = "/sys/fs/cgroup" + path;
                    memory.add(group + "/memory.max", group + "/memory.current", group + "/memory.stat",
                               "inactive_file");
                    if (path.empty() || path == "/") break;
                    path.erase(path.rfind('/'));
                }
            } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
                const std::string root = "/sys/fs/cgroup/memory";
                for (const std::string& group : {root + path, root})
                    memory.add(group + "/memory.limit_in_bytes", group + "/memory.usage_in_bytes",
                               group + "/memory.stat", "total_inactive_file");
            }
        }
    } catch (...) {
    }
    return memory;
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

// The private writable memory the process has mapped (what RLIMIT_DATA
// counts: "VmData" of /proc/self/status, in kB); 0 when the system does not
// say.
double data_segment_bytes() noexcept {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0.0;
    std::array<char, 256> line{};
    double bytes = 0.0;
    while (std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
        long kilobytes = 0;
        if (std::sscanf(line.data(), "VmData: %ld kB", &kilobytes) == 1) {
            bytes = static_cast<double>(kilobytes) * 1024.0;
            break;
        }
    }
    std::fclose(f);
    return bytes;
}

// What a resource limit leaves beside `used`: +infinity without a limit.
double room_under(int resource, double used) noexcept {
    const double limit = resource_limit(resource);
    if (!std::isfinite(limit)) return limit;
    return std::max(0.0, limit - used);
}

}  // namespace

MemoryRoom memory_room() noexcept {
    return {.address_space = room_under(RLIMIT_AS, mapped_memory_bytes()),
            .data_segment = room_under(RLIMIT_DATA, data_segment_bytes()),
            .control_group = control_group_memory().room};
}

double usable_memory_bytes() noexcept {
    const double machine = physical_memory_bytes();
    double least = machine > 0.0 ? machine : std::numeric_limits<double>::infinity();
    least = std::min({least, room_under(RLIMIT_AS, mapped_memory_bytes()),
                      room_under(RLIMIT_DATA, data_segment_bytes()), control_group_memory().limit});
    return std::isfinite(least) ? least : 0.0;
}

}  // namespace zelk
