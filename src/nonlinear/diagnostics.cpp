/*
 * Turns the summary of a finished second-order solve into the diagnostics record, warnings and
 * error messages that accompany its results. One verdict on convergence feeds both the record and
 * the warnings, so the two cannot disagree. A second distinction runs through the code: whether
 * the reported displacement is the corotational solve's or the P-Delta load steps', which decides
 * the method named and whose residual stop is told. The functions keep no state and only read
 * their arguments. They do not call for one another's errors: the caller picks the message for a
 * solve without convergence, equilibrium or a stable tangent.
 */
#include "nonlinear/diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "nonlinear/residual.hpp"

namespace zelk::nonlinear {

namespace {

// A moment-rotation connector secant that moved more than this share is
// reported even when the yielding ones have settled.
constexpr double kReportedSecantChange = 0.05;

// Joins the ids in the order given, with no sorting and no removal of duplicates: 3 and 7 with ",
// " give "3, 7". An empty span gives an empty string.
std::string id_list(std::span<const std::uint32_t> ids, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The separator goes before each id but the first, so none is left trailing at the end.
        if (i != 0) out += separator;
        append_u64(out, ids[i]);
    }
    return out;
}

// A load factor in a message: four decimals, or four significant digits
// below 0.01 (a load a thousand times too large has its limit there).
std::string load_factor_text(double lambda) {
    // At four decimals a factor of 0.001234 would keep only two of its digits (0.0012), hence the
    // switch below 0.01. Zero is tested apart because it also lies below 0.01 but reads better as
    // a plain number. The size is taken without sign, so -0.5 stays in fixed form.
    return std::fabs(lambda) >= 0.01 || lambda == 0.0 ? fixed_f64_text(lambda, 4) : sci_f64_text(lambda, 3);
}

// The reported displacement is the corotational solve's: its answer, or
// the last equilibrium of its path below a limit.
bool corotational_result(const SolveSummary& s) {
    // Limit counts although it is no converged state, because the displacement shown still comes
    // from the corotational path. Failed and PastCritical do not: there the P-Delta field is kept.
    // The method name, the choice of residual stop and the frozen-set wording all follow this
    // test.
    return s.corotational == CorotationalOutcome::Converged || s.corotational == CorotationalOutcome::Limit;
}

// Why a corotational correction stopped, as a clause of its warning.
std::string corotational_stop_clause(const std::optional<CorotationalStop>& stop) {
    // The clauses below start with their own space and bracket, and the callers insert them
    // directly after "converge". An empty string therefore leaves a sentence that still reads
    // correctly.
    if (!stop) return {};
    switch (stop->cause) {
        case CorotationalStop::Cause::IterationLimit:
            return logging::format(" (in the last of its {} attempts, load step {}/{} reached its limit of {} Newton "
                                   "iterations)",
                                   stop->attempts, stop->step, stop->steps, stop->limit);
        // The iteration count comes from the constant `kStallDirections`, not from `stop->limit`,
        // which only the iteration-limit wording uses.
        case CorotationalStop::Cause::Stalled:
            return logging::format(" (in the last of its {} attempts, load step {}/{} was stopped: its residual had "
                                   "not halved in {} Newton iterations)",
                                   stop->attempts, stop->step, stop->steps, kStallDirections);
        case CorotationalStop::Cause::Singular:
            return logging::format(" (its tangent was singular at load step {}/{})", stop->step, stop->steps);
        // Here `steps` is a divisor of the load and not a number of steps made: 64 reads as
        // "shortened to 1/64 of the load". `step` and `attempts` are not quoted for this cause.
        case CorotationalStop::Cause::Path:
            return logging::format(
                " (its load steps along the path, shortened to 1/{} of the load, found no "
                "equilibrium past the last one)",
                stop->steps);
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a newly added
    // cause ends up here with an empty clause until it gets a case.
    return {};
}

// Why the corotational path was not followed past the P-Delta limit: that
// limit is the critical load (or far below the load), or the path left a
// connector `off_diagram` off its diagram.
std::string past_critical_reason(const std::optional<double>& off_diagram) {
    // An empty optional means that no connector was the obstacle, so the reason is the critical
    // load or the size of the load.
    if (!off_diagram)
        return "that limit is the structure's critical load (a bent shape beyond it is no answer), or the load is "
               "more than five times it";
    // An infinite change marks a connector that would switch between its yielding line and its
    // secant. It has no percentage to print, so the value is tested before it is formatted and a
    // worded reason is used instead.
    return logging::format(
        "that path holds each moment-rotation connector at the secant of the last equilibrium, and past the limit "
        "it left a connector {} its diagram, which is no equilibrium of the structure",
        std::isfinite(*off_diagram)
            ? logging::format("with a secant {} % away from the stiffness of", secant_change_percent(*off_diagram))
            : std::string("on the other side of the yielding line of"));
}

// Whether the solve converged; a corotational state accepted above the
// tolerance counts as converged where `floor_is_converged`.
bool converged(const SolveSummary& s, bool floor_is_converged) {
    // Tested before the corotational outcome, so either flag gives false even if that outcome is
    // Converged.
    if (s.slack_resolve_unconverged || s.no_equilibrium) return false;
    switch (s.corotational) {
        case CorotationalOutcome::Converged:
            return floor_is_converged || !s.corotational_floor;
        case CorotationalOutcome::Failed:
        case CorotationalOutcome::Limit: return false;
        // In both cases the P-Delta field is the one reported, so the load steps' own verdict
        // below decides.
        case CorotationalOutcome::NotRun:
        case CorotationalOutcome::PastCritical: break;
    }
    // Only a cycle that left its substep unconverged counts against the solve. `active_set_frozen`
    // alone does not make the result unconverged; it only raises a warning.
    return !s.stopped_step && !s.frozen_unconverged;
}

}  // namespace

bool reported_converged(const SolveSummary& s) { return converged(s, false); }

// Differs from `reported_converged` in one case: a Converged corotational outcome with
// `corotational_floor` set gives true here and false there.
bool converged_but_for_the_floor(const SolveSummary& s) { return converged(s, true); }

document::SolverDiagnostics solver_diagnostics(const SolveSummary& s) {
    document::SolverDiagnostics d;
    // The summary counts in 64 bits and the record in 32. Taking the minimum first makes a larger
    // count stop at 4294967295, where a bare cast would wrap 4294967296 to 0.
    d.iterations = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.iterations, std::numeric_limits<std::uint32_t>::max()));
    d.solve_time_ms = s.solve_time_ms;
    d.converged = reported_converged(s);
    d.residual_norm = s.residual_norm;
    d.analysis_method = corotational_result(s) ? "COROTATIONAL" : "P_DELTA";
    // The field is assigned only when some member flipped, so a solve without flips leaves it at
    // its default instead of storing an empty list.
    if (!s.engagement_flips.empty()) d.unilateral_engagement_flips = s.engagement_flips;
    return d;
}

// Each test appends at most one message, and the order of the tests is the order of the list, so
// moving a block changes what the reader sees first. Apart from the secant and corotational
// chains, the blocks are independent and several can apply to one solve.
std::vector<document::SolverMessage> second_order_warnings(const SolveSummary& s) {
    std::vector<document::SolverMessage> out;
    const bool converged = reported_converged(s);
    // At most one secant message is raised, and the yielding connectors take precedence. Changes
    // are relative: a secant going from 100 to 106 moved by 0.06 and passes the 0.05 threshold,
    // while one going to 104 does not. A connector that changed its yielding line carries an
    // infinite change and so passes as well.
    if (converged) {
        if (s.secants.worst_a > kSettledSecantChange)
            out.push_back(hinge_secant_message(s.secants.worst_a, s.secants.worst_a_at));
        else if (s.secants.worst_b > kReportedSecantChange)
            out.push_back(hinge_secant_message(s.secants.worst_b, s.secants.worst_b_at));
    }
    // The cable case is tested first, so a request on a model with cables gets this explanation
    // whatever the outcome field holds. The branches exclude each other, which keeps
    // `corotational_not_used` to one entry. A Limit outcome matches none of them, since its
    // displacement is corotational.
    if (s.corotational_requested && s.has_cable) {
        out.push_back({document::codes::corotational_not_used,
                       "COROTATIONAL was requested but the solve ran Total-Lagrangian P-Δ, because the model contains "
                       "cable members. An elastic-catenary cable is already formulated in its deformed configuration "
                       "— its internal force and tangent come from the end coordinates — so wrapping it in a "
                       "corotational frame would count that geometry twice. For a cable the Total-Lagrangian path is "
                       "the correct one, not a fallback; `solver_diagnostics.analysis_method` reports what was "
                       "used."});
    } else if (s.corotational == CorotationalOutcome::Failed) {
        out.push_back({document::codes::corotational_not_used,
                       logging::format("The corotational correction did not converge{}, so the Total-Lagrangian P-Δ "
                                       "displacement field was kept and the forces recovered from it. "
                                       "`solver_diagnostics.analysis_method` reports `P_DELTA` for that reason.",
                                       corotational_stop_clause(s.corotational_stop))});
    } else if (s.corotational == CorotationalOutcome::PastCritical) {
        out.push_back({document::codes::corotational_not_used,
                       logging::format("The load lies past the limit the P-Δ solve found, and the corotational path "
                                       "was not followed past it: {}. The Total-Lagrangian P-Δ displacement field of "
                                       "the last equilibrium was kept and the forces recovered from it. "
                                       "`solver_diagnostics.analysis_method` reports `P_DELTA` for that reason.",
                                       past_critical_reason(s.connector_off_diagram))});
    }
    // The pair holds the last load factor with an equilibrium and then the lowest one without, and
    // the text quotes them in that order.
    if (s.snapped_past) {
        out.push_back(
            {document::codes::second_order_snap_through,
             logging::format("The load passes a limit load of the structure: its corotational path has "
                             "its last equilibrium below the limit at λ = {} and none at λ = {}. Past "
                             "that limit the path was followed to the equilibrium under the whole load "
                             "reported here, on a stable branch that the structure reaches only by "
                             "snapping through the limit.",
                             load_factor_text(s.snapped_past->first), load_factor_text(s.snapped_past->second))});
    }
    // Once a converged corotational correction stands, the substeps' own
    // verdict no longer describes the reported state.
    const bool substeps_reported = !corotational_result(s);
    if (s.active_set_frozen) {
        // The extra sentence is added only while the load steps' state is the one reported.
        // Otherwise the corotational outcome sets `converged`, and blaming the frozen step for it
        // would be false. It ends in a space because the next sentence follows the placeholder
        // directly.
        const char* unconverged =
            s.frozen_unconverged && substeps_reported
                ? "The step accepted this way had not met its convergence criterion, so `converged` is reported as "
                  "false. "
                : "";
        out.push_back({document::codes::active_set_frozen,
                       logging::format(
                           "The unilateral members cycled between two engagement states, so the active set was "
                           "frozen and the state reached was accepted. {}This usually means one tension- or "
                           "compression-only member sits within rounding of its engagement threshold; check the "
                           "axial force in the members listed under `unilateral_engagement_flips`.",
                           unconverged)});
    }
    if (s.slack_resolve_unconverged) {
        out.push_back({document::codes::unilateral_slack_resolve,
                       "Tension/compression-only members were slack at the second-order solution, and the Newton "
                       "solve did not converge again at the full load with them switched off. The displacement "
                       "reported is the linear solution of the full load with them off, so `converged` is reported "
                       "as false; check the axial forces of the members listed under "
                       "`unilateral_engagement_flips`."});
    }
    // The stop above the tolerance of the state reported: the load steps',
    // or the corotational solve's where its state stands.
    const std::optional<StoppedStep>& stop = substeps_reported ? s.stopped_step : s.corotational_floor;
    // `stop` belongs to the solve whose state is reported. If a corotational state stands and has
    // no floor, `stop` is empty and no warning appears, even when the load steps had stopped
    // earlier.
    if (stop && !s.no_equilibrium)
        out.push_back(residual_floor_message(stop->residual, stop->lambda, stop->step_index, s.tolerance,
                                             stop->rounding));
    if (s.connector_range) out.push_back(*s.connector_range);
    if (!s.engagement_flips.empty()) {
        out.push_back({document::codes::unilateral_engagement_flip,
                       logging::format("Tension/compression-only member(s) [{}] changed engagement relative to the "
                                       "first-order starting state during the second-order solve — verify the "
                                       "converged equilibrium branch (check those members' axial forces).",
                                       id_list(s.engagement_flips, ", "))});
    }
    return out;
}

bool displaced_beyond_the_model(double largest_displacement, double model_extent) {
    // Without a positive extent there is nothing to measure against, so the answer is false. The
    // comparison is strict: with an extent of 10, a displacement of 10 is not beyond the model and
    // 12 is. A NaN in either argument also gives false.
    return model_extent > 0.0 && largest_displacement > model_extent;
}

document::SolverMessage hinge_connector_failed_message(std::span<const std::uint32_t> member_ids,
                                                       double largest_displacement, double model_extent,
                                                       const document::UnitFactors& units) {
    const std::string members = id_list(member_ids, ", ");
    // Both wordings carry the same code, so a reader that filters by code cannot tell a mechanism
    // from a redistribution; only the text differs. Lengths are quoted only in the mechanism case.
    if (displaced_beyond_the_model(largest_displacement, model_extent)) {
        return {document::codes::hinge_connector_failed,
                logging::format("A moment-rotation connector failed on member(s) {}, and the structure has no "
                                "equilibrium without it: the solved displacement reaches {} against a model extent "
                                "of {}. That is a mechanism, not a deflection — read it as \"this collapses\", and "
                                "do not use the numbers.",
                                members, document::quoted_length(largest_displacement, units),
                                document::quoted_length(model_extent, units))};
    }
    return {document::codes::hinge_connector_failed,
            logging::format("A moment-rotation connector failed on member(s) {}. The results are the structure after "
                            "that load path is gone; they are only meaningful if it could redistribute, which is the "
                            "thing to check here.",
                            members)};
}

// Expects a summary that `reported_converged` rejects: it does not check this itself and would
// return a "did not converge" text for a converged one too. The first matching branch gives the
// only reason told, so the order of the branches ranks the causes.
document::SolverMessage not_converged_message(const SolveSummary& s) {
    const auto stopped = [&](const StoppedStep& stop) {
        return logging::format("relative residual {} against a tolerance of {}, {}", sci_f64_text(stop.residual, 2),
                               sci_f64_text(s.tolerance, 1), stopped_place(stop.step_index, stop.lambda));
    };
    // What stopped above the tolerance (`who`: the load steps, the
    // corotational solve), at the rounding floor of its forces or not.
    const auto stopped_above = [&](const char* who, const StoppedStep& stop) {
        // The two wordings separate a stop that rounding explains from one that fell short of
        // equilibrium. Both point to the same warning code, where the numbers are given again.
        return at_rounding_floor(stop.residual, stop.rounding)
                   ? logging::format("{} stopped at the rounding floor of the internal forces ({}): the "
                                     "displacements are the best this model solves to, but not to the tolerance "
                                     "asked (`second_order_residual_floor`).",
                                     who, stopped(stop))
                   : logging::format("{} stopped short of equilibrium ({}): the displacements are reported as they "
                                     "stand (`second_order_residual_floor`).",
                                     who, stopped(stop));
    };
    std::string text;
    if (s.corotational == CorotationalOutcome::Failed) {
        // Zero stands for rest, which is no loaded equilibrium, so it is put in words instead of
        // being printed as a load factor.
        const std::string reached =
            s.corotational_reached > 0.0
                ? logging::format("its last equilibrium was at λ = {}", load_factor_text(s.corotational_reached))
                : std::string("it found no equilibrium above rest");
        // After a failed correction the P-Delta field is what is shown. If the load steps stopped
        // short too, that has to be said here, because the later branch for `stopped_step` is not
        // reached.
        const std::string field =
            s.stopped_step
                ? logging::format("those where the P-Δ load steps stopped short of equilibrium as well ({})",
                                  stopped(*s.stopped_step))
                : std::string("the P-Δ equilibrium of the load steps");
        text = logging::format(
            "the corotational solve did not converge{}, and {}. The displacements are {}, whose nodes turn by up to "
            "{} rad: linear in the rotations, that field is no answer where they are large. A load beyond what the "
            "structure carries, or members that turn far in few pieces, are the usual reasons.",
            corotational_stop_clause(s.corotational_stop), reached, field, fixed_f64_text(s.largest_turn, 3));
    } else if (corotational_result(s) && s.corotational_floor) {
        text = stopped_above("the corotational solve", *s.corotational_floor);
    } else if (s.slack_resolve_unconverged) {
        // Placed ahead of the frozen-set and load-step reasons, because the displacement reported
        // is then the linear re-solve and no longer the state those steps reached.
        text = "tension- or compression-only members were slack at the solution, and the solve did not converge "
               "again without them: the displacements are the linear solution of the load without them "
               "(`unilateral_slack_resolve`).";
    } else if (s.frozen_unconverged) {
        text = "the tension- and compression-only members cycled between two engagement states, and the state "
               "accepted with them frozen had not met the convergence criterion (`active_set_frozen`).";
    } else if (s.stopped_step) {
        text = stopped_above("the load steps", *s.stopped_step);
    } else {
        // Catches summaries with none of the reasons above, such as a corotational path that ended
        // at a limit with no other flag set.
        text = "the solve ended short of its tolerance.";
    }
    return {document::codes::second_order_not_converged, "Second-order analysis: " + text};
}

document::SolverMessage second_order_instability_message() {
    return {document::codes::second_order_instability,
            "Second-order analysis: applied load meets or exceeds the elastic critical (buckling) load — the tangent "
            "stiffness is not positive-definite at equilibrium; displacements are non-physical (de-amplified "
            "wrong-branch solution)."};
}

document::SolverMessage no_equilibrium_message(const StoppedStep& stop, std::optional<double> last_equilibrium) {
    // The sentence brings its own leading space, since it is inserted right after a full stop.
    // With no equilibrium found it is empty and leaves no gap.
    const std::string last =
        last_equilibrium ? logging::format(" The last equilibrium the load steps found was at λ = {}.",
                                           fixed_f64_text(*last_equilibrium, 4))
                         : std::string();
    return {document::codes::second_order_instability,
            logging::format(
                "Second-order analysis: no equilibrium was found under this load — the solve stopped at λ = {} "
                "with a relative residual of {}, where no step along the tangent lowers it further: the structure "
                "reaches its limit load (the largest load it carries in second order) below the load applied.{} "
                "The displacements are no answer.",
                fixed_f64_text(stop.lambda, 4), sci_f64_text(stop.residual, 2), last)};
}

document::SolverMessage limit_load_message(double last_equilibrium, double failed, std::optional<double> critical,
                                           bool corotational_path) {
    // A factor of 0 means that only the unloaded state was in equilibrium, so the sentence says so
    // in words. Neither version ends in a full stop, because the tangent clause may follow.
    const std::string last =
        last_equilibrium > 0.0
            ? logging::format("The last equilibrium the load steps found was at λ = {}", load_factor_text(last_equilibrium))
            : std::string("The load steps found no equilibrium above rest");
    // The estimate is told only strictly inside the bracket. With a last equilibrium at 0.8 and
    // none at 0.9, a critical load of 0.85 is quoted; one of 0.95 would contradict the limit just
    // stated and is left out.
    const std::string tangent =
        critical && *critical > last_equilibrium && *critical < failed
            ? logging::format(", where the tangent stiffness puts the critical load at λ = {}",
                              load_factor_text(*critical))
            : std::string();
    return {document::codes::second_order_instability,
            logging::format(
                "Second-order analysis: no equilibrium was found under this load — the structure reaches its limit "
                "load (the largest load it carries in second order) between λ = {} and λ = {}, below the load "
                "applied. {}{}; its displacements are reported, and they are no answer to this load.{}",
                load_factor_text(last_equilibrium), load_factor_text(failed), last, tangent,
                corotational_path ? " The corotational path past the limit was not followed to an equilibrium under "
                                    "this load (it turned back to no load, left the size of the model, or ran out "
                                    "of steps first): one beyond a snap-through may exist."
                                  : "")};
}

double largest_magnitude(std::span<const double> x) {
    double m = 0.0;
    // Skipping NaN keeps one undefined entry from hiding the others: -3, NaN and 2 give 3.
    // Infinite entries are not skipped and make the result infinite. A vector holding only NaN
    // gives 0, the same as an empty one.
    for (const double v : x)
        if (!std::isnan(v)) m = std::max(m, std::fabs(v));
    return m;
}

}  // namespace zelk::nonlinear
