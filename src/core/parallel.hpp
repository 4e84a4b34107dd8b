// The process-wide thread pool and the parallel maps that run on it.
//
// One oneTBB arena serves the whole process. It is created the first time
// something runs on it, not when the module is imported, and has one slot
// per logical processor (fewer where an address-space limit leaves no room
// for their threads; each thread is made ready as it joins,
// thread_storage.hpp). The maps here write each result into the position
// of its input, so what they return never depends on the number of threads
// or on the order in which jobs finish. An exception thrown by a job
// reaches the caller (oneTBB cancels the other jobs and rethrows it on the
// calling thread); nothing escapes a worker thread.
//
// Every job of a map and every range of the ordered loop runs with the
// token of the call that started it (cancel.hpp) and begins with a
// cancellation point, so an interrupted call stops at its next job.
//
// Fan-outs that give every job its own copy of the model run in slices of
// `max_parallel_solves` jobs, each slice finished before the next starts, so
// the environment variable ZELK_MAX_PARALLEL_SOLVES bounds how many copies
// exist at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "core/cancel.hpp"
#include "core/error.hpp"

namespace zelk::parallel {

inline constexpr const char* kMaxParallelSolvesVariable = "ZELK_MAX_PARALLEL_SOLVES";
inline constexpr std::uint64_t kDefaultMaxParallelSolves = 8;

// The shared pool, created on first use, its threads started with it.
tbb::task_arena& shared_pool();

// A thread of the pool that the system would not start, where oneTBB
// starts one on the calling thread (as the pool is made, or as a loop asks
// for workers). oneTBB says so with a plain std::runtime_error
// ("pthread_create has failed: ..."), the one failure of a system call it
// raises, and `run_in_pool` hands it on as this type.
class ThreadStartFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for a thread that could not be started: a ThreadStartFailure, and
// std::thread's std::system_error. glibc fails so where a memory limit
// leaves no room for the thread's stack; the call then ran out of memory.
bool is_thread_start_failure(const std::exception& failure) noexcept;

// Runs `body` inside the shared pool and returns what it returns; parallel
// loops it starts run on the pool's threads. The engine raises no plain
// std::runtime_error (its failures have types of their own), so one that
// comes out of the pool is oneTBB's own.
template <class Body>
decltype(auto) run_in_pool(Body&& body) {
    try {
        return shared_pool().execute(std::forward<Body>(body));
    } catch (const std::runtime_error& failure) {
        if (typeid(failure) == typeid(std::runtime_error)) throw ThreadStartFailure(failure.what());
        throw;
    }
}

// The limit that a value of ZELK_MAX_PARALLEL_SOLVES sets (null: unset).
// White space (Unicode White_Space) around the value is ignored; the rest
// must be an optional `+` and decimal digits naming 1 to 2^64 - 1. Anything
// else (empty, a sign alone, a `-`, another character, a value too large for
// 64 bits, text that is not UTF-8) and 0 give 8.
std::uint64_t parallel_solve_limit(const char* value) noexcept;

// The number of jobs per slice of a fan-out over `item_count` items:
// min(item_count, the limit set by ZELK_MAX_PARALLEL_SOLVES). The variable is
// read at every call.
std::size_t max_parallel_solves(std::size_t item_count);

// Solves side by side bounded by memory too, for solves that each need about
// `bytes_per_solve` beside what the process holds: at most
// max_parallel_solves(item_count), no more than kParallelSolveMemoryShare of
// the memory the process may use holds (memory.hpp), and no more than keep the process
// within twice what one solve at a time needs (resident + k x bytes <=
// 2 x (resident + bytes), resident read at the call); at least one.
inline constexpr double kParallelSolveMemoryShare = 0.25;
std::size_t max_parallel_solves(std::size_t item_count, double bytes_per_solve);

// The failure that a loop over items 0, 1, ... would meet first, found by
// a parallel one: an item that fails hands in the exception it is handling,
// and only that of the lowest item is kept; an item after a failure already
// known is not worth running. Keeping one exception, never one per item,
// matters where memory runs out: the exception of a failed allocation then
// lives in the C++ runtime's small emergency reserve (some hundreds of
// objects), and a loop that kept each item's would use it up, after which
// the runtime ends the process at the next throw ("terminate called without
// an active exception"). So no more exceptions live at once than jobs run.
class FirstFailure {
public:
    // True for an item after the first failure known so far.
    bool after_failure(std::size_t item) const noexcept { return item > first_.load(std::memory_order_acquire); }

    // Called in a handler: keeps the exception being handled where `item`
    // comes before every failure kept so far (one kept before is released).
    void keep(std::size_t item) noexcept {
        const std::lock_guard lock(mutex_);
        if (item >= first_.load(std::memory_order_relaxed)) return;
        failure_ = std::current_exception();
        first_.store(item, std::memory_order_release);
    }

    // The first failing item, if any; read once the loop has ended.
    std::optional<std::size_t> item() const noexcept {
        const std::size_t first = first_.load(std::memory_order_acquire);
        return first == kNone ? std::nullopt : std::optional(first);
    }

    // Rethrows the exception kept, if any; once the loop has ended.
    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> first_{kNone};
    std::mutex mutex_;
    std::exception_ptr failure_;
};

// job(i) for i in [0, count) on the shared pool; result i at position i.
template <class Job>
auto parallel_map(std::size_t count, Job&& job) -> std::vector<std::invoke_result_t<Job&, std::size_t>> {
    using Result = std::invoke_result_t<Job&, std::size_t>;
    static_assert(!std::is_void_v<Result>, "a parallel map returns one value per job");
    std::vector<std::optional<Result>> slots(count);
    if (count != 0) {
        CancelToken* const token = current_cancel_token();
        run_in_pool([&] {
            // One task per item: the jobs are whole solves, few and uneven.
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, count, 1),
                [&](const tbb::blocked_range<std::size_t>& range) {
                    const CancelScope call(token);
                    for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        cancellation_point();
                        slots[i].emplace(std::invoke(job, i));
                    }
                },
                tbb::simple_partitioner());
        });
    }
    std::vector<Result> results;
    results.reserve(count);
    for (std::optional<Result>& slot : slots) results.push_back(std::move(*slot));
    return results;
}

// job(i) for i in [0, count) in consecutive slices of at most `slice_size`
// items (0 counts as 1): each slice is a parallel map, finished before the
// next starts; results in input order.
template <class Job>
auto parallel_map_in_slices(std::size_t count, std::size_t slice_size, Job&& job)
    -> std::vector<std::invoke_result_t<Job&, std::size_t>> {
    using Result = std::invoke_result_t<Job&, std::size_t>;
    const std::size_t step = std::max<std::size_t>(slice_size, 1);
    std::vector<Result> results;
    results.reserve(count);
    for (std::size_t first = 0; first < count; first += std::min(step, count - first)) {
        const std::size_t n = std::min(step, count - first);
        std::vector<Result> slice = parallel_map(n, [&](std::size_t k) { return std::invoke(job, first + k); });
        for (Result& r : slice) results.push_back(std::move(r));
    }
    return results;
}

// ---------------------------------------------------------------------------
// The ordered element loop of the assemblies and recoveries.
//
// Items (element matrices, element results) are computed on the thread pool,
// each worker walking a contiguous range; the results are then handed on
// serially in input order. Each is computed by the same sequential code
// whatever thread runs it, and everything order-dependent (scattering into
// triplets, sums, maps) happens on the calling thread in input order, so what
// is built repeats bit for bit for any number of threads.
//
// Items go through in blocks so that at most one block of results is held at
// a time: 512 member matrices are under a megabyte beside a solve's factor
// (with blocks of 8,192, the corotational tangent of a 2,500-member
// building held 4 MB of them). An item that fails (zelk::Error) stops the
// loop; the failure reported is always that of the first failing item in
// input order, also with many threads: workers keep taking items before the
// first failure found so far and skip those after it.

inline constexpr std::size_t kOrderedBlock = 512;

// compute(i) -> std::optional<Result>, may throw zelk::Error; consume(i,
// std::optional<Result>&&) runs on the calling thread, i ascending.
template <class Result, class Compute, class Consume>
void for_each_in_order(std::size_t count, const Compute& compute, const Consume& consume) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::optional<Result>> results;
    results.resize(std::min(count, kOrderedBlock));

    CancelToken* const token = current_cancel_token();
    for (std::size_t first = 0; first < count; first += kOrderedBlock) {
        cancellation_point();
        const std::size_t last = std::min(count, first + kOrderedBlock);
        std::atomic<std::size_t> failed_at{none};
        std::mutex failure_mutex;
        std::optional<Error> failure;

        // On the shared pool whoever calls: inside a job of a parallel map
        // (one of several solves side by side) the loop is a nested one whose
        // items idle workers take; called from outside, it joins the pool
        // rather than starting threads of its own.
        run_in_pool([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  const CancelScope call(token);
                                  cancellation_point();
                                  for (std::size_t i = r.begin(); i != r.end(); ++i) {
                                      // Items after a known failure can no longer be the one reported.
                                      if (i > failed_at.load(std::memory_order_relaxed)) return;
                                      try {
                                          results[i - first] = compute(i);
                                      } catch (const Error& e) {
                                          std::lock_guard lock(failure_mutex);
                                          if (i < failed_at.load(std::memory_order_relaxed)) {
                                              failure = e;
                                              failed_at.store(i, std::memory_order_relaxed);
                                          }
                                          return;
                                      }
                                  }
                              });
        });
        if (failed_at.load() != none) throw *failure;
        for (std::size_t i = first; i < last; ++i) {
            consume(i, std::move(results[i - first]));
            results[i - first].reset();
        }
    }
}

}  // namespace zelk::parallel
