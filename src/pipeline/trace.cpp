#include "pipeline/trace.hpp"

#include <type_traits>

#include "core/log.hpp"
#include "json/sink.hpp"

namespace zelk::pipeline {

namespace {

using logging::Level;

// The events are serialised with the document writer's number and string
// formats, so a trace reads like the documents it belongs to.
class EventWriter {
public:
    // Opens the object with its `type`; the object is closed when the
    // writer goes at the end of the statement that chains its fields.
    EventWriter(json::Sink& sink, std::string_view type) : s_(sink) {
        s_.put('{');
        s_.key("type");
        s_.string(type);
    }
    ~EventWriter() { s_.put('}'); }

    EventWriter& field(std::string_view key, std::string_view v) {
        begin(key);
        s_.string(v);
        return *this;
    }
    EventWriter& field(std::string_view key, bool v) {
        begin(key);
        s_.boolean(v);
        return *this;
    }
    // Written as the document writer writes numbers: null when not finite.
    EventWriter& field(std::string_view key, double v) {
        begin(key);
        s_.f64(v);
        return *this;
    }
    EventWriter& field(std::string_view key, std::uint64_t v) {
        begin(key);
        s_.u64(v);
        return *this;
    }
    EventWriter& field(std::string_view key, std::uint32_t v) { return field(key, std::uint64_t{v}); }
    EventWriter& field(std::string_view key, const std::optional<double>& v) {
        begin(key);
        v ? s_.f64(*v) : s_.null();
        return *this;
    }
    EventWriter& field(std::string_view key, const std::optional<std::uint64_t>& v) {
        begin(key);
        v ? s_.u64(*v) : s_.null();
        return *this;
    }

private:
    void begin(std::string_view key) {
        s_.put(',');
        s_.key(key);
    }
    json::Sink& s_;
};

void write_event(json::Sink& s, const trace::Iteration& e) {
    EventWriter(s, "Iteration")
        .field("phase", e.phase)
        .field("iteration", e.iteration)
        .field("residual", e.residual)
        .field("relative_du", e.relative_du)
        .field("changed_active_set", e.changed_active_set);
}

void write_event(json::Sink& s, const trace::ActiveDecision& e) {
    EventWriter(s, "ActiveDecision")
        .field("member_id", e.member_id)
        .field("member_kind", e.member_kind)
        .field("axial_force", e.axial_force)
        .field("was_active", e.was_active)
        .field("now_active", e.now_active)
        .field("reason", e.reason)
        .field("tol", e.tol)
        .field("reactivation_buffer", e.reactivation_buffer);
}

void write_event(json::Sink& s, const trace::RigidEdge& e) {
    EventWriter(s, "RigidEdge")
        .field("master", e.master)
        .field("slave", e.slave)
        .field("rx", e.rx)
        .field("ry", e.ry)
        .field("rz", e.rz);
}

void write_event(json::Sink& s, const trace::LineSearch& e) {
    EventWriter(s, "LineSearch")
        .field("alpha", e.alpha)
        .field("residual_before", e.residual_before)
        .field("residual_after", e.residual_after);
}

void write_event(json::Sink& s, const trace::Constraint& e) {
    EventWriter(s, "Constraint")
        .field("node_id", e.node_id)
        .field("dof", e.dof)
        .field("retained_in_reduced", e.retained_in_reduced)
        .field("method", e.method)
        .field("penalty_alpha", e.penalty_alpha)
        .field("pivot_index", e.pivot_index);
}

void write_event(json::Sink& s, const trace::MatrixDiag& e) {
    EventWriter(s, "MatrixDiag")
        .field("location", e.location)
        .field("n", e.n)
        .field("min_diag", e.min_diag)
        .field("max_diag", e.max_diag)
        .field("zero_rows", e.zero_rows)
        .field("near_zero_rows", e.near_zero_rows);
}

void write_event(json::Sink& s, const trace::Step& e) {
    EventWriter(s, "Step")
        .field("step_index", e.step_index)
        .field("steps_total", e.steps_total)
        .field("lambda", e.lambda)
        .field("substep_multiplier", e.substep_multiplier);
}

void write_event(json::Sink& s, const trace::SubstepRefined& e) {
    EventWriter(s, "SubstepRefined")
        .field("old_multiplier", e.old_multiplier)
        .field("new_multiplier", e.new_multiplier)
        .field("reason", e.reason);
}

void write_event(json::Sink& s, const trace::ActiveMapSummary& e) {
    EventWriter(s, "ActiveMapSummary")
        .field("ties_on", e.ties_on)
        .field("ties_off", e.ties_off)
        .field("struts_on", e.struts_on)
        .field("struts_off", e.struts_off);
}

}  // namespace

bool trace_enabled() noexcept {
    return logging::level_admitted(Level::Debug) && logging::enabled(Level::Debug, kTraceCheckTarget);
}

std::string trace_event_json(const TraceEvent& event) {
    json::Sink sink(128);
    std::visit([&](const auto& e) { write_event(sink, e); }, event);
    return std::move(sink.buf);
}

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
