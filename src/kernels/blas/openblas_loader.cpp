// The loader of libzelk_openblas.so: loads the OpenBLAS its routines jump to
// and fills its table of jumps (forward_names.cmake).
//
// OpenBLAS starts threads of its own as it loads, one fewer than the
// processors unless OPENBLAS_NUM_THREADS says otherwise, and each of them
// maps a buffer of 32 MiB at once; where a memory limit leaves no room for
// one, OpenBLAS ends the process ("Memory allocation still failed after 10
// retries, giving up", exit(1)) while the host imports the module, with no
// exception to catch. The engine runs every call into OpenBLAS on one
// thread (sparse_solve.cpp), so those threads would only wait. So OpenBLAS
// is not a dependency of this library, which the loader would start
// before any code of the engine runs, but of libzelk_blas_link.so beside
// them, which this loader opens while the environment says
// OPENBLAS_NUM_THREADS=1: OpenBLAS then starts no thread and maps no
// buffer, its first buffer being mapped by the engine's first call, where a
// failure is refused as out of memory (blas_call.hpp). The environment the
// process sees is its own again once OpenBLAS is loaded.
//
// Even so, OpenBLAS maps one buffer for the thread that loads it. So the
// room for the library and that buffer is mapped first as a probe: where a
// memory limit leaves less, OpenBLAS is not loaded.
// Where it cannot be loaded (no room, a missing file), every routine
// reports that and ends the process, and the module refuses to be imported
// with the loader's reason (`zelk_openblas_failure`), so the host gets an
// ImportError instead.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernels/blas_call.hpp"

extern "C" {
// Written by forward_names.cmake, hidden in the library.
extern void* zelk_openblas_entries[];
extern const char zelk_openblas_names[];
extern const unsigned long zelk_openblas_count;
}

namespace {

// The library that carries OpenBLAS as its dependency, beside this one.
constexpr const char* kLinkLibrary = "libzelk_blas_link.so";
constexpr const char* kOneThread = "OPENBLAS_NUM_THREADS=1";
constexpr const char* kThreadsVariable = "OPENBLAS_NUM_THREADS=";

// Why OpenBLAS is not loaded; empty where it is.
char load_failure[512] = {};

void note_failure(const char* what, const char* detail) {
    std::snprintf(load_failure, sizeof load_failure, "%s%s", what, detail != nullptr ? detail : "");
}

// Where every routine goes when OpenBLAS is not loaded.
[[noreturn]] void openblas_unavailable() {
    std::fprintf(stderr, "zelk_calculations: BLAS and LAPACK are not available: %s\n", load_failure);
    std::abort();
}

// The environment OpenBLAS was loaded under, held for the life of the
// process: a block that nothing points to reads to a leak checker as lost.
char** one_thread_environment = nullptr;

// A copy of `environment` whose OPENBLAS_NUM_THREADS is 1, or null where
// there is no memory for it. Never freed: another thread of the process may
// still be reading it when the environment is given back.
char** environment_of_one_thread(char** environment) {
    std::size_t count = 0;
    while (environment != nullptr && environment[count] != nullptr) ++count;
    auto** copy = static_cast<char**>(std::malloc((count + 2) * sizeof(char*)));
    if (copy == nullptr) return nullptr;
    std::size_t kept = 0;
    copy[kept++] = const_cast<char*>(kOneThread);
    for (std::size_t k = 0; k < count; ++k)
        if (std::strncmp(environment[k], kThreadsVariable, std::strlen(kThreadsVariable)) != 0)
            copy[kept++] = environment[k];
    copy[kept] = nullptr;
    return copy;
}

// The path of the link library: the folder of the library that holds this
// code, which the loader found by its own search.
bool link_library_path(char* path, std::size_t size) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&link_library_path), &info) == 0 || info.dli_fname == nullptr) return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    const int folder = slash == nullptr ? 0 : static_cast<int>(slash - info.dli_fname);
    const int written = slash == nullptr ? std::snprintf(path, size, "%s", kLinkLibrary)
                                         : std::snprintf(path, size, "%.*s/%s", folder, info.dli_fname, kLinkLibrary);
    return written > 0 && static_cast<std::size_t>(written) < size;
}

// The room OpenBLAS takes as it loads: the mapping of its library (some 25
// MiB, read-only or executable but for a little: what an address-space
// limit counts, a data limit not) and the buffer of the loading thread
// (private and writable: what both count). Another thread may take some of
// it between the probe and the load; at the host's import that is rare.
constexpr std::size_t kLibraryBytes = std::size_t{32} << 20;
constexpr std::size_t kBufferBytes = zelk::kernels::detail::kOpenBlasBufferBytes;

bool room_to_load() {
    void* library = ::mmap(nullptr, kLibraryBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (library == MAP_FAILED) return false;
    void* buffer = ::mmap(nullptr, kBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ::munmap(library, kLibraryBytes);
    if (buffer == MAP_FAILED) return false;
    ::munmap(buffer, kBufferBytes);
    return true;
}

// OpenBLAS calls some routines of its own through names it exports without
// the prefix scipy_ (droundup_lwork_, dlaqz0_, __la_xisnan_*): where a
// library loaded earlier into the process's global scope defines them too
// (NumPy's OpenBLAS, with 64-bit integers, under a host that sets
// sys.setdlopenflags(RTLD_GLOBAL)), the dynamic loader binds those calls to
// it, and dsygvd's workspace query came back wrong ("parameter number 11
// had an illegal value"). RTLD_DEEPBIND binds them to OpenBLAS itself: the
// libraries it opens look up their own dependencies first. The sanitizers
// (scripts/sanitize.sh, scripts/fuzz.sh) refuse a dlopen with it and end the
// process: they replace malloc and the rest in the global scope, which a
// library so opened would pass by for libc's own. A build with a sanitizer
// (known here at compile time) opens OpenBLAS with the plain flags, and so
// keeps the fault above under such a host.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(hwaddress_sanitizer)
#define ZELK_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define ZELK_SANITIZED_BUILD 1
#endif
#ifdef ZELK_SANITIZED_BUILD
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

void* open_with_one_thread(const char* path) {
    if (!room_to_load()) {
        std::snprintf(load_failure, sizeof load_failure,
                      "a memory limit of the process leaves no room for OpenBLAS (%zu MiB) and its first buffer "
                      "(%zu MiB)",
                      kLibraryBytes >> 20, kBufferBytes >> 20);
        return nullptr;
    }
    // Only the pointer is swapped: a thread reading the environment
    // meanwhile reads the one array or the other, both whole.
    char** const own = environ;
    char** const one_thread = one_thread_environment = environment_of_one_thread(own);
    if (one_thread != nullptr) environ = one_thread;
    void* handle = ::dlopen(path, kOpenFlags);
    if (one_thread != nullptr) environ = own;
    return handle;
}

__attribute__((constructor)) void load_openblas() {
    char path[4096];
    void* handle = nullptr;
    if (!link_library_path(path, sizeof path))
        note_failure("the folder of libzelk_openblas.so is not known", nullptr);
    else if ((handle = open_with_one_thread(path)) == nullptr && load_failure[0] == '\0')
        note_failure("", ::dlerror());
    const char* name = zelk_openblas_names;
    for (unsigned long k = 0; k < zelk_openblas_count; ++k, name += std::strlen(name) + 1) {
        void* routine = handle != nullptr ? ::dlsym(handle, name) : nullptr;
        if (routine == nullptr && handle != nullptr && load_failure[0] == '\0')
            note_failure("OpenBLAS lacks ", name);
        zelk_openblas_entries[k] = routine != nullptr ? routine : reinterpret_cast<void*>(&openblas_unavailable);
    }
}

}  // namespace

// Why OpenBLAS could not be loaded, or null where it was.
extern "C" __attribute__((visibility("default"))) const char* zelk_openblas_failure() {
    return load_failure[0] != '\0' ? load_failure : nullptr;
}
