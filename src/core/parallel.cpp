#include "core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "core/memory.hpp"
#include "core/text.hpp"
#include "core/thread_storage.hpp"

namespace zelk::parallel {

namespace {

// What a pool thread takes under each memory limit: of the address space,
// its stack (oneTBB gives a worker 4 MiB) and the malloc arena glibc maps
// for a thread that allocates (64 MiB, reserved); of the data segment, the
// stack and the first part of that arena made writable; of a control
// group, the pages of them it touches.
constexpr double kMiB = 1024.0 * 1024.0;
constexpr MemoryRoom kThreadNeeds{.address_space = 72.0 * kMiB, .data_segment = 8.0 * kMiB,
                                  .control_group = 1.0 * kMiB};
// The pool's threads take at most this share of what each limit leaves when
// the pool is made.
constexpr double kThreadRoomShare = 0.25;
// How long the making of the pool waits for its threads to come in.
constexpr auto kThreadStartWait = std::chrono::seconds(2);

// How many threads a share of `room` holds at `need` each.
double threads_in(double room, double need) {
    return std::isfinite(room) ? std::floor(kThreadRoomShare * room / need) : std::numeric_limits<double>::infinity();
}

// The threads of the pool, its maker included: one per logical processor,
// fewer where a memory limit (address space, data segment, control group)
// leaves no room for them. oneTBB ends the process when it cannot start a
// thread it wants (its workers start one another), so the pool never wants
// more than fit.
int pool_concurrency() {
    const int machine = tbb::info::default_concurrency();
    const MemoryRoom room = memory_room();
    const double workers = std::min({threads_in(room.address_space, kThreadNeeds.address_space),
                                     threads_in(room.data_segment, kThreadNeeds.data_segment),
                                     threads_in(room.control_group, kThreadNeeds.control_group)});
    return static_cast<int>(std::clamp(workers + 1.0, 1.0, static_cast<double>(machine)));
}

// Makes every thread that joins the pool ready before it takes a job
// (thread_storage.hpp).
class ThreadPreparer : public tbb::task_scheduler_observer {
public:
    explicit ThreadPreparer(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {}
    void on_scheduler_entry(bool) override { (void)prepare_thread_storage(); }
};

// Brings every thread of the pool in now, while the room the pool was sized
// by is there. Left to itself, oneTBB starts a worker's thread only when
// work first wants it, and from another worker, where a failure ends the
// process: late in the first call, once the calculation has taken that
// room. Each of `concurrency` jobs waits until as many threads hold one
// (or kThreadStartWait has passed), so no thread takes two.
void start_threads(tbb::task_arena& arena, int concurrency) {
    if (concurrency < 2) return;
    std::atomic<int> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + kThreadStartWait;
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<int>(0, concurrency, 1),
            [&](const tbb::blocked_range<int>&) {
                arrived.fetch_add(1, std::memory_order_acq_rel);
                while (arrived.load(std::memory_order_acquire) < concurrency &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            },
            tbb::simple_partitioner());
    });
}

// The parts of the pool, each held here as well as by oneTBB: oneTBB's own
// links to the bound and the observer lie in memory of its allocator, which
// a leak checker does not search, and would have them read as lost.
struct PoolParts {
    tbb::global_control* bound = nullptr;
    ThreadPreparer* preparer = nullptr;
};
PoolParts pool_parts;

// The pool and what goes with it, made once and kept for the life of the
// process, never destroyed: at exit, letting go of the bound would have
// oneTBB start the threads it kept from starting. Where a step cannot be
// had (no memory) what was made is left as it stands, never taken apart
// half made (oneTBB crashes taking apart an observer it failed to attach),
// and the next call tries again.
tbb::task_arena* make_pool() {
    const int concurrency = pool_concurrency();
    // Held for the process when the pool is smaller than the machine: no
    // arena of oneTBB's, implicit ones included, starts more threads.
    if (concurrency < tbb::info::default_concurrency())
        pool_parts.bound = new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                                   static_cast<std::size_t>(concurrency));
    auto* arena = new tbb::task_arena(concurrency);
    arena->initialize();
    auto* preparer = pool_parts.preparer = new ThreadPreparer(*arena);
    preparer->observe(true);
    start_threads(*arena, concurrency);
    return arena;
}

}  // namespace

bool is_thread_start_failure(const std::exception& failure) noexcept {
    if (dynamic_cast<const std::system_error*>(&failure) != nullptr) {
        const std::error_code code = static_cast<const std::system_error&>(failure).code();
        return code == std::errc::resource_unavailable_try_again || code == std::errc::not_enough_memory;
    }
    return dynamic_cast<const ThreadStartFailure*>(&failure) != nullptr;
}

tbb::task_arena& shared_pool() {
    // Built on the first call, from whichever thread makes it (a function
    // static is initialised once even under concurrent first calls, and
    // again after one that failed). The arena's own threads start when it
    // first runs work.
    static tbb::task_arena* const pool = make_pool();
    return *pool;
}

std::uint64_t parallel_solve_limit(const char* value) noexcept {
    if (value == nullptr) return kDefaultMaxParallelSolves;
    const std::string_view text(value);

    // Validate the whole text and find where its white-space rim ends.
    std::size_t begin = text.size();  // first byte of the first non-space
    std::size_t end = 0;              // one past the last non-space
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8(text, at);
        if (!c.valid) return kDefaultMaxParallelSolves;
        if (!is_unicode_white_space(c.code)) {
            if (begin == text.size()) begin = at;
            end = at + c.size;
        }
        at += c.size;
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
    if (const double usable = usable_memory_bytes(); usable > 0.0)
        limit = fits(kParallelSolveMemoryShare * usable);
    // resident + k S <= 2 (resident + S), that is k S <= resident + 2 S.
    if (const double resident = resident_memory_bytes(); resident > 0.0)
        limit = std::min(limit, fits(resident + 2.0 * bytes_per_solve));
    return limit;
}

}  // namespace zelk::parallel
