// Hinge connectors that follow their curves in the second-order solve.
//
// A member hinge DOF with a stiffness curve or a moment-rotation diagram is
// linearised by a secant: the solve keeps the member end forces of its
// current state (`member_hinge_end_forces`), fails the moment-rotation
// connectors whose moment passes a Failure end of the diagram
// (`fail_moment_rotation_connectors`) and stores the secants that the
// curves give at those forces (`refresh_hinge_secants`); the next tangent is
// built from them (`classify_release_dofs` reads the curve state). The
// change figures of a refresh tell the convergence test whether the
// secants have settled.
//
// After the solve, `moment_rotation_end_of_range_warning` names every
// moment-rotation connector whose final moment lies beyond its diagram at a
// Yielding or Failure end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "document/result_set.hpp"
#include "elements/hinge_curves.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"
#include "nonlinear/diagnostics.hpp"
#include "recovery/result_kind.hpp"

namespace zelk::nonlinear {

// Some member names a hinge that carries a curve on one of its DOFs.
bool has_nonlinear_member_hinges(const model::PreparedModel& prepared);

// The load a member-end force map is taken under: the member loads of load
// case or combination `id`, scaled by `load_factor` (the load factor of the
// step whose displacement is evaluated).
struct HingeLoadReference {
    recovery::ResultKind kind = recovery::ResultKind::LoadCase;
    std::uint32_t id = 0;
    double load_factor = 1.0;
};

// The end forces, in member axes (moments about the hinge's release axes
// where it names them), of every member with a curved hinge at the global
// displacement u: the member's stiffness (plus its geometric stiffness at u
// when `include_geometric`), condensed for its releases as the curves give
// them at the state's current end forces and curve state, times its end
// displacements, minus its member loads at the reference's load factor. A
// member that cannot be evaluated is left out. Reads only.
elements::MemberHingeEndForces member_hinge_end_forces(const model::PreparedModel& prepared,
                                                       const model::SolveState& state, std::span<const double> u,
                                                       const HingeLoadReference& reference, bool include_geometric);

// Marks failed every moment-rotation connector whose moment at `forces` lies
// strictly beyond an end of its diagram that is marked Failure. Members in
// model order; keys found in one call are added together at its end, and a
// failed key stays failed. True when a connector failed in this call.
bool fail_moment_rotation_connectors(const model::PreparedModel& prepared, const elements::MemberHingeEndForces& forces,
                                     elements::HingeCurveState& curve_state);

// Where a connector yielding past its diagram stood at a secant refresh:
// its rotation (the moment over the secant it carried), its moment
// (absolute for a symmetric diagram) and how far that lies from the
// diagram's moment at the rotation; and whether the refresh took the
// secant step.
struct YieldingPoint {
    double rotation = 0.0;
    double moment = 0.0;
    double mismatch = 0.0;
    bool stepped = false;
};
using YieldingHistory = std::unordered_map<elements::HingeCurveKey, YieldingPoint, elements::HingeCurveKeyHash>;

// Stores in `curve_state` the secant of every curved hinge DOF that comes
// out as a spring at `forces` (failed connectors are skipped; a secant
// within rounding of the stored one keeps that), and returns how far the
// new secants lie from the stored ones.
//
// A connector yielding past its diagram takes the secant of the diagram's
// moment at the rotation its stored secant gives the moment. That walk
// along the yielding line contracts by about (w - k_y) / (w + K_s) per
// refresh (w the secant, k_y the slope of the yielding line, K_s how fast
// the rest of the structure sheds the connector's moment as it turns), which
// is close to 1 where the moment is set by statics. With `history`, the
// points of the same connector at two refreshes on the same equilibrium
// path measure K_s, and the secant goes straight to the rotation where the
// yielding line meets that response (a secant step on the connector's
// mismatch M - M(theta)); `history` then holds this refresh's points. The
// step is taken only with a response that sheds moment; else the walk's
// secant. A step that did not halve its connector's mismatch is reported
// (`step_failed`): connectors that share a moment each measure the others'
// moves as well, and the caller goes back to the walk. Either way the point
// where a connector comes to rest is the one where its moment is the
// diagram's at M / w.
HingeSecantChange refresh_hinge_secants(const model::PreparedModel& prepared,
                                        const elements::MemberHingeEndForces& forces,
                                        elements::HingeCurveState& curve_state, YieldingHistory* history = nullptr);

// The failed connectors' member ids, ascending, each once.
std::vector<std::uint32_t> failed_connector_members(const elements::HingeCurveState& curve_state);

// Drops the failures of `curve_state` that `kept` does not hold; the secants
// stay as they are.
void restore_failed_connectors(elements::HingeCurveState& curve_state, const elements::HingeCurveState& kept);

// `moment_rotation_end_of_range`: every moment-rotation connector whose
// moment at `forces` lies beyond its diagram at a Yielding or Failure end
// (moments in the document's units); none when there is no such connector.
std::optional<document::SolverMessage> moment_rotation_end_of_range_warning(
    const model::PreparedModel& prepared, const elements::MemberHingeEndForces& forces);

}  // namespace zelk::nonlinear
