// The fine-grained decisions of the first-order solves, handed to whoever
// asked for them.
//
// The solver trace is written by the pipeline; the solves only report what
// they decided, through a callback that the caller passes when it wants the
// events (and leaves empty otherwise, so that nothing is built). Reporting
// changes nothing in a calculation.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>

#include "assembly/support_constraints.hpp"

namespace zelk::linear {

// One member switched on or off by an active-set pass.
struct ActiveDecisionEvent {
    std::uint32_t member_id = 0;
    std::string_view member_kind;  // "Tension" or "Compression"
    double axial_force = 0.0;
    bool was_active = false;
    bool now_active = false;
    std::string_view reason;
    double tol = 0.0;
    double reactivation_buffer = 0.0;  // +infinity when the pass may not engage
};

// The state of the unilateral members after one pass.
struct ActiveMapSummaryEvent {
    std::uint64_t ties_on = 0;  // Tension members engaged
    std::uint64_t ties_off = 0;
    std::uint64_t struts_on = 0;  // Compression members engaged
    std::uint64_t struts_off = 0;
};

using SolveTraceEvent = std::variant<ActiveDecisionEvent, ActiveMapSummaryEvent, assembly::ConstraintEvent>;

// Empty: nobody listens.
using SolveTrace = std::function<void(const SolveTraceEvent&)>;

}  // namespace zelk::linear
