// What a second-order result set tells the engineer about its own solve:
// `solver_diagnostics` and the messages that say when, and why, the numbers
// need care.
//
// Errors are findings that make the numbers unusable (a failed connector, an
// indefinite tangent at equilibrium); warnings are what to read before
// trusting them. Everything here is built from a summary of the finished
// solve; nothing is computed for a message that is not raised.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "document/result_set.hpp"
#include "document/unit_factors.hpp"
#include "elements/hinge_curves.hpp"
#include "nonlinear/step_control.hpp"

namespace zelk::nonlinear {

// How far the hinge secants still moved at the last refresh: `worst_a` over
// the connectors yielding beyond their diagram, `worst_b` over every
// moment-rotation connector, each with the connector where it was largest.
struct HingeSecantChange {
    std::optional<elements::HingeCurveKey> worst_a_at;
    std::optional<elements::HingeCurveKey> worst_b_at;
    double worst_a = 0.0;
    double worst_b = 0.0;
    // The largest change of a secant off the Yielding path (infinite where
    // none was stored before): forces found with the old secants are stale
    // when it is not negligible.
    double worst_off_yielding = 0.0;
    // Some secant was stored anew (beyond rounding): a stiffness built with
    // the state before is out of date.
    bool stored = false;
    // Some connector entered, left or changed the yielding line of its
    // diagram: forces found with the state before are stale.
    bool line_changed = false;
};

// Limit: its path ended at a limit of its own below the load (its last
// equilibrium is reported); PastCritical: not followed past the limit the
// P-Delta solve found, which is the critical load (a bent shape beyond it is
// no answer), or which the load passes many times, or past which the path
// leaves a moment-rotation connector off its diagram (the P-Delta field is
// reported).
enum class CorotationalOutcome : std::uint8_t { NotRun, Converged, Failed, Limit, PastCritical };

// What stopped the last attempt of a corotational correction that did not
// converge.
struct CorotationalStop {
    // Path: the steps of its own size along the path, shortened to 1 /
    // `steps` of the load, found no equilibrium past the last one (and the
    // path past it was not followed).
    enum class Cause : std::uint8_t { IterationLimit, Stalled, Singular, Path };
    Cause cause = Cause::IterationLimit;
    std::uint64_t step = 0;   // the load step that stopped it
    std::uint64_t steps = 0;  // of this many
    std::uint64_t limit = 0;  // the iteration limit of its steps
    int attempts = 0;         // attempts made
};

// The finished solve, as the diagnostics read it.
struct SolveSummary {
    std::uint64_t iterations = 0;  // every Newton iteration, refined-away substeps and the correction included
    double solve_time_ms = 0.0;
    double tolerance = kMinimumTolerance;  // max(tolerance, 1e-6)
    // The relative residual of the latest iterate (of the corotational
    // correction when it ran).
    std::optional<double> residual_norm;
    std::optional<StoppedStep> stopped_step;  // the last accepted Newton loop was stopped
    // That stop is no residual floor but the end of equilibrium: told by
    // `no_equilibrium_message`, never as a floor.
    bool no_equilibrium = false;
    bool active_set_frozen = false;           // some substep was frozen by a cycle
    bool frozen_unconverged = false;          // ... by a cycle found during the Newton iterations
    // Members went slack at the solution and the Newton solve could not be
    // resumed at the full load without them: the displacement is the linear
    // solution with them switched off.
    bool slack_resolve_unconverged = false;
    bool corotational_requested = false;      // `nonlinear_method` is COROTATIONAL
    bool has_cable = false;
    CorotationalOutcome corotational = CorotationalOutcome::NotRun;
    std::optional<CorotationalStop> corotational_stop;  // of a failed correction
    // ... the largest load factor at which it had an equilibrium (0: none
    // above rest), and the largest turn of a node in the P-Delta field kept.
    double corotational_reached = 0.0;
    double largest_turn = 0.0;
    // A converged correction that passed a limit of its path on the way: its
    // last equilibrium and the lowest load without one beyond it.
    std::optional<std::pair<double, double>> snapped_past;
    // A converged correction whose state under the whole load was accepted
    // above the tolerance: at the rounding floor of its internal forces, or
    // where it no longer moved.
    std::optional<StoppedStep> corotational_floor;
    // Not followed past the P-Delta limit (PastCritical) because its path,
    // which holds the connectors' secants, ended this far off a connector's
    // diagram (the secant's relative change; infinite where the connector
    // would change between its yielding line and its secant).
    std::optional<double> connector_off_diagram;
    HingeSecantChange secants;
    // `moment_rotation_end_of_range` at the final hinge end forces, if any.
    std::optional<document::SolverMessage> connector_range;
    std::vector<std::uint32_t> engagement_flips;  // ascending member ids
};

// A linear re-solve without slack members: false. Converged corotational
// correction: true (false where accepted above the tolerance,
// `corotational_floor`); failed: false; otherwise true unless the last Newton
// loop was stopped or a cycle froze an unconverged substep. A converged correction is a fresh equilibrium solve from zero, so
// it stands over what the substeps reported.
bool reported_converged(const SolveSummary& summary);
// Whether it converged, a corotational state accepted above the tolerance
// (`corotational_floor`) counted as converged: the state the solve goes on
// from as from any other.
bool converged_but_for_the_floor(const SolveSummary& summary);

document::SolverDiagnostics solver_diagnostics(const SolveSummary& summary);

// The warnings of the summary, in their order: hinge_secant_not_settled,
// corotational_not_used, active_set_frozen, unilateral_slack_resolve,
// second_order_residual_floor, moment_rotation_end_of_range,
// unilateral_engagement_flip.
std::vector<document::SolverMessage> second_order_warnings(const SolveSummary& summary);

// Whether a solve whose connectors failed ended in a mechanism: its largest
// displacement entry exceeds the (positive) model extent.
bool displaced_beyond_the_model(double largest_displacement, double model_extent);

// `hinge_connector_failed` for the members of the failed connectors
// (ascending, each once), with the mechanism wording when the solve was
// displaced beyond the model (its lengths, given in metres, quoted in the
// document's `units`).
document::SolverMessage hinge_connector_failed_message(std::span<const std::uint32_t> member_ids,
                                                       double largest_displacement, double model_extent,
                                                       const document::UnitFactors& units);

// `second_order_not_converged`: why a solve that reports `converged` false
// and raised no other error did not converge (the summary's first reason of:
// a failed corotational correction, members slack at the solution, a cycle
// frozen short of the tolerance, load steps stopped above it).
document::SolverMessage not_converged_message(const SolveSummary& summary);

// `second_order_instability`: the tangent at the solved state is not
// positive definite.
document::SolverMessage second_order_instability_message();

// `second_order_instability` of a solve that found no equilibrium at the
// load: stopped at `stop`, the last equilibrium found at `last_equilibrium`
// (a load factor, when one was found).
document::SolverMessage no_equilibrium_message(const StoppedStep& stop, std::optional<double> last_equilibrium);

// `second_order_instability` of a solve whose load steps located the
// structure's limit below the load: the last equilibrium at load factor
// `last_equilibrium` (rest when 0), none at `failed`, and the critical load
// factor the last equilibrium's tangent gave (told where it lies between
// the two). `corotational_path`: the limit of the corotational path, which
// was not followed past it to an equilibrium under the load.
document::SolverMessage limit_load_message(double last_equilibrium, double failed, std::optional<double> critical,
                                           bool corotational_path = false);

// The largest |x_i|, NaN entries ignored; 0 for an empty vector.
double largest_magnitude(std::span<const double> x);

}  // namespace zelk::nonlinear
