#include "core/thread_storage.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>

#if defined(__GLIBC__)
#include <link.h>

// The loader's entry for the thread-local block of a module (the ABI's
// general-dynamic access): allocates the block for the calling thread when
// it has none yet.
extern "C" void* __tls_get_addr(void* index);
#endif

namespace zelk {

#if defined(__GLIBC__)
namespace {

// The argument of __tls_get_addr: a module id and an offset in its block.
struct TlsIndex {
    unsigned long module;
    unsigned long offset;
};

// More modules with thread-local storage than a process loads.
constexpr std::size_t kMaxModules = 512;
// Besides the blocks, glibc grows the thread's vector of blocks, one slot
// of two words per module.
constexpr std::size_t kVectorBytesPerModule = 2 * sizeof(void*);

struct TlsModules {
    std::array<std::size_t, kMaxModules> ids{};
    std::size_t count = 0;
    std::size_t bytes = 0;
};

int collect_module(dl_phdr_info* info, std::size_t, void* data) {
    TlsModules& modules = *static_cast<TlsModules*>(data);
    if (info->dlpi_tls_modid == 0 || modules.count == kMaxModules) return 0;
    for (ElfW(Half) k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr)& header = info->dlpi_phdr[k];
        if (header.p_type == PT_TLS) modules.bytes += header.p_memsz + header.p_align + kVectorBytesPerModule;
    }
    modules.ids[modules.count++] = info->dlpi_tls_modid;
    return 0;
}

// Static (initial-exec): allocated with the thread, so reading it never
// allocates; it makes the engine's whole thread-local block static.
__attribute__((tls_model("initial-exec"))) thread_local bool thread_prepared = false;

}  // namespace
#endif

bool prepare_thread_storage() noexcept {
#if defined(__GLIBC__)
    if (thread_prepared) return true;
    // Collected first and touched afterwards: the loader's lock is held
    // while the modules are walked.
    TlsModules modules;
    ::dl_iterate_phdr(collect_module, &modules);
    // What glibc is about to allocate, asked for first in one piece: where
    // that fails the thread is refused instead of the process ended.
    void* room = std::malloc(modules.bytes);
    if (room == nullptr) return false;
    std::free(room);
    for (std::size_t k = 0; k < modules.count; ++k) {
        TlsIndex index{modules.ids[k], 0};
        (void)__tls_get_addr(&index);
    }
    thread_prepared = true;
#endif
    return true;
}

}  // namespace zelk
