// Handing memory the allocator keeps back to the system, what the machine
// and the process hold, and what the process may use.
//
// glibc keeps what a large calculation frees in its heaps (one per thread
// that allocated; the threshold above which a block is mapped of its own
// would rise with every large block freed, which the first calculation
// fixes at 1 MiB), so the garbage of one stage stays resident beside what
// the next one allocates. Between stages whose peaks matter (the assembly
// and the ordering before the factor, the factor before the recovery, each
// second-order solve of a stage, the solved model before the Python str)
// the engine hands it back; a call costs about a millisecond.
#pragma once

#include <unistd.h>

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelk {

// The machine's physical memory in bytes; 0 when the system does not say.
inline double physical_memory_bytes() noexcept {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0.0;
    return static_cast<double>(pages) * static_cast<double>(page_size);
}

// The memory this process may use, in bytes: the least of the machine's
// physical memory, what the process's address-space limit (RLIMIT_AS) and
// its data limit (RLIMIT_DATA) leave of it now (the libraries, thread
// stacks and heaps of a Python process map some hundreds of megabytes, a
// few hundred of them private and writable, which the data limit counts),
// and the memory limit of its control group (cgroup v2 memory.max, the
// least up the hierarchy; cgroup v1 memory.limit_in_bytes); 0 when none of
// them is known. What the engine refuses for its size (modal
// blocks, meshes, report texts) and how many solves it runs side by side
// are measured against this, so a process held to 4 GB is judged by its
// 4 GB, not by the machine's 64.
double usable_memory_bytes() noexcept;

// What the process may still take now under each limit it can carry, in
// bytes; +infinity where it has no limit of that kind. Under the first two
// a mapping that does not fit fails (a thread's stack, a heap, a buffer),
// under the third the kernel ends the process once it is touched.
struct MemoryRoom {
    // RLIMIT_AS less everything mapped.
    double address_space;
    // RLIMIT_DATA less the private writable memory mapped (VmData): heaps,
    // thread stacks, anonymous maps.
    double data_segment;
    // The control group's limit less what it is charged now (the least
    // room up the hierarchy).
    double control_group;
};
MemoryRoom memory_room() noexcept;

// The process's resident size in bytes now; 0 when the system does not say.
inline double resident_memory_bytes() noexcept {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0.0;
    long size = 0;
    long resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (read != 2 || resident <= 0 || page_size <= 0) return 0.0;
    return static_cast<double>(resident) * static_cast<double>(page_size);
}

// Blocks from this size up are mapped on their own and unmapped when freed.
inline constexpr int kMappedBlockBytes = 1 << 20;

// Fixes glibc's mmap threshold at kMappedBlockBytes for the process: glibc
// raises it with every large block freed (up to 32 MiB, and the heaps' trim
// threshold with it), after which the stiffness matrices and factors a solve
// frees stay in the heap of the thread that made them; solves side by side
// on eight threads then held about three times the memory of one solve at a
// time. Process-wide: set once, by the first calculation; a no-op where the
// C library has no such setting.
inline void bound_freed_memory_retention() noexcept {
#if defined(__GLIBC__)
    static const int set = mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    static_cast<void>(set);
#endif
}

// A no-op where the C library has no such call.
inline void release_freed_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace zelk
