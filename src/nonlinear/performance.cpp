/*
 * Turns the counters of a solve into figures for its debug line, taking the total from the start
 * to the moment of the call, so the line has to be built once the work is over.
 */
#include "nonlinear/performance.hpp"

#include "core/log.hpp"

namespace zelk::nonlinear {

namespace {

// The cast cuts towards zero: 1.9 ms is reported as 1.
std::uint64_t whole_ms(PerformanceCounters::Clock::duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

double PerformanceCounters::elapsed_ms() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string PerformanceCounters::summary_line() const {
    // Arguments fill the placeholders by position, so a new entry in the text needs its argument
    // at the same place.
    return logging::format(
        "PERF solve_second_order_common: total={}ms | Ke_asm={}ms({}hit/{}miss) Kg_asm={}ms sp_add={}ms "
        "fint={}ms({}calls) cholesky={}ms({}fact+{}bsub) penalty={}ms linesearch={}ms krylov={}ms({}solves) "
        "critical={}ms({}estimates)",
        whole_ms(Clock::now() - start), whole_ms(elastic_assembly), elastic_cache_hits, elastic_cache_misses,
        whole_ms(geometric_assembly), whole_ms(sparse_addition), whole_ms(internal_forces), internal_force_calls,
        whole_ms(factorisation), fresh_solves, stale_solves, whole_ms(penalty), whole_ms(line_search), whole_ms(krylov), krylov_solves,
        whole_ms(critical), critical_estimates);
}

}  // namespace zelk::nonlinear
