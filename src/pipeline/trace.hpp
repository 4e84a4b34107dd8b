// Solver trace events: fine-grained decisions of the solvers, each written
// as one compact JSON object to the logging facade at Debug level.
//
// Tracing changes nothing in a calculation. Whether an event is wanted is
// asked under the target `kTraceCheckTarget`; the record then carries the
// shorter target `kTraceTarget`, so a logger that filters by target must
// admit both. With no logger, or Debug off for the check target, an event is
// never serialised. Emitters in lower layers take a callback; the caller
// passes one only when `trace_enabled()` says so, and then nothing is built
// either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "linear/solve_trace.hpp"

namespace zelk::pipeline {

inline constexpr std::string_view kTraceCheckTarget = "zelk_calculations::diagnostics::diagnostics";
inline constexpr std::string_view kTraceTarget = "zelk::diagnostics";
inline constexpr std::string_view kTraceModulePath = "zelk_calculations::diagnostics::diagnostics";

// The variants, their fields in written order. Text fields hold fixed texts
// of the emitter (names of a phase, member kind, DOF, method or rule).
namespace trace {

struct Iteration {
    std::string_view phase;
    std::uint64_t iteration = 0;
    std::optional<double> residual;
    std::optional<double> relative_du;
    bool changed_active_set = false;
};

// The solver's own event records, written as they are.
using ActiveDecision = linear::ActiveDecisionEvent;

struct RigidEdge {
    std::uint32_t master = 0;
    std::uint32_t slave = 0;
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;
};

struct LineSearch {
    double alpha = 0.0;
    double residual_before = 0.0;
    double residual_after = 0.0;
};

struct Constraint {
    std::uint32_t node_id = 0;
    std::string_view dof;  // "UX" ... "RZ", "UNKNOWN"
    bool retained_in_reduced = false;
    std::string_view method;  // "ExactOneHot", "ExactRetained" or "Penalty"
    std::optional<double> penalty_alpha;
    std::optional<std::uint64_t> pivot_index;
};

struct MatrixDiag {
    std::string_view location;
    std::uint64_t n = 0;
    double min_diag = 0.0;
    double max_diag = 0.0;
    std::uint64_t zero_rows = 0;
    std::uint64_t near_zero_rows = 0;
};

struct Step {
    std::uint64_t step_index = 0;
    std::uint64_t steps_total = 0;
    double lambda = 0.0;
    std::uint64_t substep_multiplier = 0;
};

struct SubstepRefined {
    std::uint64_t old_multiplier = 0;
    std::uint64_t new_multiplier = 0;
    std::string_view reason;
};

using ActiveMapSummary = linear::ActiveMapSummaryEvent;

}  // namespace trace

using TraceEvent = std::variant<trace::Iteration, trace::ActiveDecision, trace::RigidEdge, trace::LineSearch,
                                trace::Constraint, trace::MatrixDiag, trace::Step, trace::SubstepRefined,
                                trace::ActiveMapSummary>;

// True when a trace event would be written now; emitters check it before
// they build events.
bool trace_enabled() noexcept;

// The event as one compact JSON object: `type` (the variant's name) first,
// then the fields in order. Non-finite numbers and absent optional values
// are null; every key is always written.
std::string trace_event_json(const TraceEvent& event);

// Writes the event to the logging facade when tracing is enabled; does
// nothing otherwise. Never fails towards its caller.
void write_trace_event(const TraceEvent& event) noexcept;

// A solver callback that writes the events of a solve; empty (nothing is
// built) when tracing is off at the time of the call.
linear::SolveTrace solve_trace_to_log();

}  // namespace zelk::pipeline
