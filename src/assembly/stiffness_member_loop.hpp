// The parallel member loop of the stiffness assemblies.
//
// Element matrices are computed on the thread pool, each worker walking a
// contiguous range of members; the results are then handed on serially in
// member order. Each matrix is computed by the same sequential code whatever
// thread runs it, and everything order-dependent (the scatter into triplets,
// the sums of duplicates) happens on the calling thread in member order, so
// the assembled matrices repeat bit for bit for any number of threads.
//
// Members go through in blocks so that at most one block of element matrices
// is held at a time. A member whose element fails (zelk::Error) stops the
// loop; the failure reported is always that of the first failing member in
// list order, also with many threads: workers keep taking members before the
// first failure found so far and skip those after it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/error.hpp"

namespace zelk::assembly::detail {

inline constexpr std::size_t kMemberBlock = 8192;

// compute(i) -> std::optional<Result>, may throw zelk::Error; consume(i,
// std::optional<Result>&&) runs on the calling thread, i ascending.
template <class Result, class Compute, class Consume>
void for_each_member_result(std::size_t count, const Compute& compute, const Consume& consume) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::optional<Result>> results;
    results.resize(std::min(count, kMemberBlock));

    for (std::size_t first = 0; first < count; first += kMemberBlock) {
        const std::size_t last = std::min(count, first + kMemberBlock);
        std::atomic<std::size_t> failed_at{none};
        std::mutex failure_mutex;
        std::string failure;

        tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                // Members after a known failure can no longer be the one reported.
                if (i > failed_at.load(std::memory_order_relaxed)) return;
                try {
                    results[i - first] = compute(i);
                } catch (const Error& e) {
                    std::lock_guard lock(failure_mutex);
                    if (i < failed_at.load(std::memory_order_relaxed)) {
                        failure = e.message();
                        failed_at.store(i, std::memory_order_relaxed);
                    }
                    return;
                }
            }
        });
        if (failed_at.load() != none) throw Error(failure);
        for (std::size_t i = first; i < last; ++i) {
            consume(i, std::move(results[i - first]));
            results[i - first].reset();
        }
    }
}

}  // namespace zelk::assembly::detail
