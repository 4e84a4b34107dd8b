// The corotational correction of a second-order solve: after the P-Delta
// substeps have reached the full load, the same load is solved again from
// zero with every member's rigid-body rotation taken out of its forces, so
// that large rotations (a cantilever curling under a tip moment) come out
// right where the P-Delta field, linear in the rotations, does not.
//
// It is a self-contained Newton solve. Where the Newton state turns no node
// by more than kNewtonStartRotation, the corotational state lies next to it
// (the two fields differ by terms of the rotations squared): Newton starts
// there at the full load, and is taken when its residual at least halves in
// each of at most kNewtonStartIterations iterations (or falls, and quarters
// over two) and meets the tolerance.
// Otherwise (large rotations, a start that does not contract, or no Newton
// state: the P-Delta solve found no equilibrium at the load) the load is
// applied from zero: S = max(10, steps_total) equal load steps, a Newton
// limit of max(20, max_iterations) per step; a step whose residual has not
// halved in kStallDirections iterations ends as the limit does, so its work
// is bounded whatever max_iterations says. A step that ends so (or whose
// equilibrium left the path's secant) is taken again from its start in
// halves, up to seven times, before the equal steps give up.
//
// Where those steps fail, the path is followed from the farthest
// equilibrium they reached with steps of its own size: each starts from the
// straight line through the last two equilibria (the path's secant), grows
// after a step that converged in a few iterations and shrinks after a slow
// one, and turns no node by more than kStepTurn; a step that fails is
// halved, down to kFollowRefinements times shorter than the equal steps.
// Where even that finds no equilibrium above the one reached, the path is
// followed past it by arc length (the Newton iterations of each step held
// to a given distance from the last equilibrium, the load factor free):
// where the load factor turns back, the structure's limit lies there, and
// the path is followed beyond it to an equilibrium under the whole load on
// a stable branch (a snap through the limit) for as long as the load stays
// positive along it, the displacement within the size of the model, and the
// steps within kArcSteps. Found, that equilibrium is the answer, with the
// limit it passed; else the correction ends with the limit it located: the
// highest equilibrium of the path and the lowest load above it at which
// the steps found none.
//
// Where a division of the members (for their turns, or their axial forces)
// solves the set again, the correction first tries its answer on the model
// before, carried onto the divided one, as it tries the Newton state: the
// same equilibrium, its pieces' shape refined, lies next to it.
//
// It either converges, and its displacement replaces the P-Delta one, or
// fails, and the P-Delta field stands, with what stopped it and the
// farthest equilibrium it reached. A singular system in the equal steps
// stops it at once: that is no error. Every system of the correction has one
// pattern: one solver, with its analysis and factor storage, serves them
// all; once it holds a factor, each direction is found by GMRES with that
// factor as the preconditioner, and a tangent is factorised again only where
// that does not converge (then for the rest of the load step; on the load
// steps and near an equilibrium its first try is the factor of the forces'
// own symmetric derivative) or its direction did not contract. GMRES solves
// the Jacobian of the residual on the nodes' spins, applied by central
// differences of the forces, so that the iteration converges quadratically
// where the tangent's own directions (it leaves out how the frame's turn and
// the end moments change with the displacement) contract the residual by a
// few per cent each, or not at all: a member drawn whole and curled by its
// tip moment, whose pieces turn far between load steps. Where a direction
// from the differences leaves the residual about where it was (the rounding
// of a stiff stand-in's forces), the correction goes on with the tangent's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "assembly/rigid_transform.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"
#include "nonlinear/diagnostics.hpp"
#include "nonlinear/internal_forces.hpp"
#include "nonlinear/load_vector.hpp"
#include "nonlinear/performance.hpp"

namespace zelk::nonlinear {

class MemberTerms;
class PatternSolver;

inline constexpr std::uint64_t kCorotationalMinSteps = 10;
inline constexpr std::uint64_t kCorotationalMinIterations = 20;
inline constexpr int kCorotationalAttempts = 4;
// The start from the Newton state: the largest node rotation (rad) that
// allows it (at 0.2 rad the two fields differ by a few per cent, which the
// Jacobian's directions close in a few iterations), and its iterations.
inline constexpr double kNewtonStartRotation = 0.2;
inline constexpr std::uint64_t kNewtonStartIterations = 8;
// Whether an iteration of that start whose residual is `r` contracts, the
// residual of the iteration before it being `previous` and of the one before
// that `earlier` (infinite where there is none): r at least halves
// `previous`, or it lies below it and at most a quarter of `earlier`.
bool newton_start_contracts(double r, double previous, double earlier);
// The path followed with steps of its own size: the shortest step is the
// equal one divided by kFollowRefinements; a step turns no node by more
// than kStepTurn (rad); a step takes at most kFollowIterations Newton
// iterations before it is halved.
inline constexpr std::uint64_t kFollowRefinements = 512;
inline constexpr double kStepTurn = 0.5;
inline constexpr std::uint64_t kFollowIterations = 16;
// The path past the limit by arc length: at most kArcSteps steps of at
// most kArcIterations Newton iterations each, followed while the largest
// translation stays within kSnapDisplacementShare of the size of the
// model.
inline constexpr std::uint64_t kArcSteps = 150;
inline constexpr std::uint64_t kArcIterations = 12;
inline constexpr double kSnapDisplacementShare = 1.0;

struct CorotationalInputs {
    const model::PreparedModel* prepared = nullptr;
    // Active set, lifted supports, hinge values; the support values are each
    // attempt's own.
    const model::SolveState* state = nullptr;
    const ChordLoad* load = nullptr;
    std::span<const std::size_t> held;             // DOFs the supports hold
    const assembly::RigidMpcTransform* transform = nullptr;  // rigid links eliminated (may be null)
    double tol = 0.0;
    std::uint64_t max_iterations = 0;
    std::uint64_t steps_total = 0;
    bool support_curves = false;
    // The Newton state's variables (reduced on the rigid-link path); empty:
    // the load is applied from zero.
    std::span<const double> newton_state;
    // The analysis of the Newton solve's tangent, tried first (may be null).
    kernels::SymbolicCholeskyPtr analysis;
    // The members' terms: without rigid links eliminated, the tangent is
    // refilled in place on their pattern (may be null: built anew).
    const MemberTerms* terms = nullptr;
    // Storage on that pattern the correction fills its tangents in (the
    // solve's own tangent, whose values it leaves changed); null: its own.
    kernels::CscMatrix* tangent = nullptr;
    // The solver it factorises with (the Newton solve's, lent with its
    // analysis and its factor's storage, whose factor it replaces); null:
    // one of its own on `analysis`.
    PatternSolver* solver = nullptr;
    // The set's corotational answer on the model before its last division,
    // carried onto this one (`EarlierAnswers::start`; reduced as
    // `newton_state` is; empty: none). It is tried first, as the Newton state
    // is: Newton at the full load from it, taken where its residual contracts
    // all the way and it lies near it; else the correction runs as without
    // it.
    std::span<const double> earlier_answer;
    // Newton from `earlier_answer` gives up at the first iterate that lies
    // farther from it than the answer may (not only at the answer): a start
    // that is only tried, with another path behind it.
    bool stay_near_start = false;
};

// A limit of the corotational path below the load: the highest load factor
// of an equilibrium on it, the lowest load factor above that at which the
// steps found none, and whether the path past it was followed to an
// equilibrium under the load (only then is the answer past it).
struct CorotationalLimit {
    double last_equilibrium = 0.0;
    double failed = 1.0;
};

struct CorotationalResult {
    std::optional<std::vector<double>> displacement;  // none: the correction did not converge
    std::optional<double> last_residual;              // of its last Newton iteration
    std::optional<CorotationalStop> stop;             // set when it did not converge
    // Where it did not converge: the largest load factor at which one of its
    // attempts had an equilibrium (0: none above rest), and that state.
    double reached = 0.0;
    std::vector<double> reached_state;
    // The limit the path passed: with a displacement, the answer lies on a
    // stable branch beyond it (the structure snaps through); without, the
    // path ends there (`reached` and `reached_state` its last equilibrium).
    std::optional<CorotationalLimit> limit;
    // With a displacement: it was accepted above the tolerance, at the
    // rounding floor of the internal forces or where the increments had
    // become negligible (the load factor, residual and rounding floor
    // there; the step index is the whole load's, 0).
    std::optional<StoppedStep> floor;
};

// Counts every Newton iteration into `iterations`. Throws the messages of
// the internal forces, the tangent, the support constraints and the support
// springs.
CorotationalResult corotational_correction(const CorotationalInputs& in, std::uint64_t& iterations);

// Newton at the full load from `in.earlier_answer` alone, as that answer is
// tried: the answer where the residual contracts all the way and the answer
// lies near the start; none elsewhere (no factor held then). Counts its
// Newton iterations into `iterations`.
std::optional<CorotationalResult> corotational_from(const CorotationalInputs& in, std::uint64_t& iterations);

// Whether the correction runs for this model: method COROTATIONAL, or no
// method given while no member names a hinge and the layout has no connector
// DOF; never with a Cable member.
bool corotational_correction_applies(const model::PreparedModel& prepared);

}  // namespace zelk::nonlinear
