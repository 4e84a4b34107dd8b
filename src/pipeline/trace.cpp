/*
 * Serialises solver trace events to compact JSON and hands them to the logging facade at Debug
 * level. The record tables built by the macro give each event type its name and its fields in
 * written order, and `write_event` turns an event into text from its table. `write_trace_event` is
 * the one way out: it asks `trace_enabled`, builds the text with `trace_event_json`, and emits it.
 * Solver events reach it through the callback of `solve_trace_to_log`, which first brings them
 * into the form of the `TraceEvent` variants.
 */
#include "pipeline/trace.hpp"

#include <type_traits>

#include "core/log.hpp"
#include "json/record.hpp"
#include "json/sink.hpp"

// The written fields of each event, in order; every key is always written
// (absent optional values and non-finite numbers as null).
namespace zelk::json {

// Only writing is defined: a view owns no text, so a parsed string would have nowhere to live.
template <>
struct Codec<std::string_view> {
    static void write(Sink& s, std::string_view v) { s.string(v); }
};

// `R` lets the fields be named as `&R::x` whatever the event type is. `#Type` becomes the written
// `type`, so Step is written as "Step", and an alias such as ActiveDecision is written under the
// alias, not under the solver's own type name. Renaming either changes the output.
#define ZELK_TRACE_RECORD(Type, ...)                                      \
    template <>                                                           \
    struct RecordDef<pipeline::trace::Type> {                             \
        using R = pipeline::trace::Type;                                  \
        static constexpr std::string_view name = #Type;                   \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);      \
    };

// Every alternative of `TraceEvent` needs a table here, because `std::visit` instantiates
// `write_event` for each of them; one without a table does not compile.
ZELK_TRACE_RECORD(Iteration, required("phase", &R::phase), required("iteration", &R::iteration),
                  required("residual", &R::residual), required("relative_du", &R::relative_du),
                  required("changed_active_set", &R::changed_active_set))
ZELK_TRACE_RECORD(ActiveDecision, required("member_id", &R::member_id), required("member_kind", &R::member_kind),
                  required("axial_force", &R::axial_force), required("was_active", &R::was_active),
                  required("now_active", &R::now_active), required("reason", &R::reason), required("tol", &R::tol),
                  required("reactivation_buffer", &R::reactivation_buffer))
ZELK_TRACE_RECORD(RigidEdge, required("master", &R::master), required("slave", &R::slave), required("rx", &R::rx),
                  required("ry", &R::ry), required("rz", &R::rz))
ZELK_TRACE_RECORD(LineSearch, required("alpha", &R::alpha), required("residual_before", &R::residual_before),
                  required("residual_after", &R::residual_after))
ZELK_TRACE_RECORD(Constraint, required("node_id", &R::node_id), required("dof", &R::dof),
                  required("retained_in_reduced", &R::retained_in_reduced), required("method", &R::method),
                  required("penalty_alpha", &R::penalty_alpha), required("pivot_index", &R::pivot_index))
ZELK_TRACE_RECORD(MatrixDiag, required("location", &R::location), required("n", &R::n),
                  required("min_diag", &R::min_diag), required("max_diag", &R::max_diag),
                  required("zero_rows", &R::zero_rows), required("near_zero_rows", &R::near_zero_rows))
ZELK_TRACE_RECORD(Step, required("step_index", &R::step_index), required("steps_total", &R::steps_total),
                  required("lambda", &R::lambda), required("substep_multiplier", &R::substep_multiplier))
ZELK_TRACE_RECORD(SubstepRefined, required("old_multiplier", &R::old_multiplier),
                  required("new_multiplier", &R::new_multiplier), required("reason", &R::reason))
ZELK_TRACE_RECORD(ActiveMapSummary, required("ties_on", &R::ties_on), required("ties_off", &R::ties_off),
                  required("struts_on", &R::struts_on), required("struts_off", &R::struts_off))

#undef ZELK_TRACE_RECORD

}  // namespace zelk::json

namespace zelk::pipeline {

namespace {

using logging::Level;

// Writes `{"type":"<variant>",...fields}`: the fields through the same record
// tables and number and string formats as the document, so a trace reads like
// the documents it belongs to.
template <class Event>
void write_event(json::Sink& s, const Event& e) {
    s.put('{');
    s.key("type");
    s.string(json::RecordDef<Event>::name);
    // `type` already stands in the object, so the first field is not the first entry and needs a
    // separator before it.
    bool first = false;
    json::write_record_fields(s, e, first);
    s.put('}');
}

}  // namespace

// The question is asked once, when the callback is made: turning tracing on later does not bring
// an empty callback to life. Turning it off later does stop the output, since `write_trace_event`
// asks again for each event.
linear::SolveTrace solve_trace_to_log() {
    if (!trace_enabled()) return {};
    return [](const linear::SolveTraceEvent& event) {
        std::visit(
            [](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                // A constraint event carries its method as a code, which is turned into its name
                // here. The other events are alternatives of `TraceEvent` already and convert as
                // they are.
                if constexpr (std::is_same_v<E, assembly::ConstraintEvent>) {
                    write_trace_event(trace::Constraint{e.node_id, e.dof, e.retained_in_reduced,
                                                        assembly::constraint_method_name(e.method), e.penalty_alpha,
                                                        e.pivot_index});
                } else {
                    write_trace_event(e);
                }
            },
            event);
    };
}

bool trace_enabled() noexcept {
    return logging::level_admitted(Level::Debug) && logging::enabled(Level::Debug, kTraceCheckTarget);
}

std::string trace_event_json(const TraceEvent& event) {
    json::Sink sink(128);
    std::visit([&](const auto& e) { write_event(sink, e); }, event);
    // The buffer is a member, not a local variable, so it would be copied without the explicit
    // move.
    return std::move(sink.buf);
}

// The catch-all keeps the promise of `noexcept`: an exception that left this function would end
// the program.
void write_trace_event(const TraceEvent& event) noexcept {
    if (!trace_enabled()) return;
    try {
        const std::string text = trace_event_json(event);
        // The logger may have been removed while the text was built.
        if (!logging::level_admitted(Level::Debug)) return;
        logging::emit(logging::Record{Level::Debug, kTraceTarget, text, kTraceModulePath, "src/pipeline/trace.cpp"});
    } catch (...) {
        // Out of memory while serialising: the event is dropped.
    }
}

}  // namespace zelk::pipeline
