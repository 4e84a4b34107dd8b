// Where the time of a second-order solve goes: one timer and counter per
// kind of expensive work, kept from the start of the solve and written as one
// debug line at its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zelk::nonlinear {

struct PerformanceCounters {
    using Clock = std::chrono::steady_clock;

    Clock::time_point start = Clock::now();
    Clock::duration elastic_assembly{};   // K_e, springs and reduction at pass start
    Clock::duration geometric_assembly{};
    Clock::duration sparse_addition{};    // forming K_t
    Clock::duration internal_forces{};    // f_int at iteration start
    Clock::duration factorisation{};      // numeric factorisations and solves, damped and LU ones included
    Clock::duration penalty{};            // diagonal scale and support penalty
    Clock::duration line_search{};        // accepted searches only
    Clock::duration krylov{};             // Newton directions of the Jacobian by GMRES on the factor
    Clock::duration critical{};           // the limit search's factor of K_es and critical-load estimates
    std::uint32_t elastic_cache_hits = 0;
    std::uint32_t elastic_cache_misses = 0;
    std::uint32_t internal_force_calls = 0;
    std::uint32_t fresh_solves = 0;
    std::uint32_t stale_solves = 0;
    std::uint64_t krylov_solves = 0;      // solves with the factor inside those directions
    std::uint32_t critical_estimates = 0;

    // Milliseconds since `start`, with fractions.
    double elapsed_ms() const;

    // "PERF solve_second_order_common: total={}ms | Ke_asm={}ms({}hit/{}miss)
    // Kg_asm={}ms sp_add={}ms fint={}ms({}calls) cholesky={}ms({}fact+{}bsub)
    // penalty={}ms linesearch={}ms krylov={}ms({}solves) critical={}ms({}estimates)",
    // whole milliseconds truncated.
    std::string summary_line() const;
};

// Adds the time of its scope to one duration.
class ScopedTimer {
public:
    explicit ScopedTimer(PerformanceCounters::Clock::duration& total)
        : total_(total), begin_(PerformanceCounters::Clock::now()) {}
    ~ScopedTimer() { total_ += PerformanceCounters::Clock::now() - begin_; }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    PerformanceCounters::Clock::duration& total_;
    PerformanceCounters::Clock::time_point begin_;
};

}  // namespace zelk::nonlinear
