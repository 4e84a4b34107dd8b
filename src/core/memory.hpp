// Handing memory the allocator keeps back to the system.
//
// glibc keeps what a large calculation frees in its heaps (one per thread
// that allocated, and the threshold above which a block is mapped of its
// own rises with every large block freed), so the garbage of one stage
// stays resident beside what the next one allocates. Between stages whose
// peaks matter (the assembly and the ordering before the factor, the factor
// before the recovery, the solved model before the Python str) the engine
// hands it back; a call costs about a millisecond.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelk {

// A no-op where the C library has no such call.
inline void release_freed_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace zelk
