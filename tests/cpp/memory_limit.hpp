// Memory that runs out, for the tests that need it: whether the allocator
// throws std::bad_alloc at all, and a data limit (RLIMIT_DATA) a little
// above what the process holds, for the length of a scope.
//
// Header only: every tests/cpp/test_*.cpp is an executable of its own.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <string>

namespace zelk::test_support {

// The allocators of AddressSanitizer and ThreadSanitizer end the process on
// a request they cannot meet instead of throwing std::bad_alloc, whatever
// their options say (scripts/sanitize.sh).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedAllocator = true;
#else
inline constexpr bool kSanitizedAllocator = false;
#endif
#else
inline constexpr bool kSanitizedAllocator = false;
#endif

// The private writable memory the process maps now (VmData), in bytes.
inline double data_segment_bytes() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0.0;
    char line[256];
    double bytes = 0.0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        long kilobytes = 0;
        if (std::sscanf(line, "VmData: %ld kB", &kilobytes) == 1) bytes = static_cast<double>(kilobytes) * 1024.0;
    }
    std::fclose(f);
    return bytes;
}

// Holds the process to `room` bytes of private writable memory beyond what
// it maps when made (its data limit), and gives the limit back when it
// goes. Nothing else of the process should run meanwhile: its threads share
// the limit.
class DataRoom {
public:
    explicit DataRoom(double room) {
        ok_ = ::getrlimit(RLIMIT_DATA, &before_) == 0;
        struct rlimit held = before_;
        held.rlim_cur = static_cast<rlim_t>(data_segment_bytes() + room);
        ok_ = ok_ && held.rlim_cur <= before_.rlim_max && ::setrlimit(RLIMIT_DATA, &held) == 0;
    }
    ~DataRoom() {
        if (ok_) ::setrlimit(RLIMIT_DATA, &before_);
    }
    DataRoom(const DataRoom&) = delete;
    DataRoom& operator=(const DataRoom&) = delete;

    // False where the limit could not be set.
    bool held() const { return ok_; }

private:
    struct rlimit before_ {};
    bool ok_ = false;
};

}  // namespace zelk::test_support
