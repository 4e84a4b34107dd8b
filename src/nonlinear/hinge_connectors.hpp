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
#include "model/result_kind.hpp"
#include "model/solve_state.hpp"
#include "nonlinear/diagnostics.hpp"

namespace zelk::nonlinear {

// Some member names a hinge that carries a curve on one of its DOFs.
bool has_nonlinear_member_hinges(const model::PreparedModel& prepared);

// The load a member-end force map is taken under: the member loads of the
// load case or combination `load`, scaled by `load_factor` (the load factor
// of the step whose displacement is evaluated).
struct HingeLoadReference {
    document::LoadReference load;
    double load_factor = 1.0;
};

// The end forces, in member axes (moments about the hinge's release axes
// where it names them), of every member with a curved hinge at the global
// displacement u: the member's stiffness (plus its geometric stiffness at u
// when `include_geometric`), condensed for its releases as the curves give
// them at the state's current end forces and curve state, times its end
// displacements, plus the moments of its connectors on their yielding
// lines, minus its member loads at the reference's load factor. A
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

// How often each connector left the yielding line of its diagram in the
// current pass of the solve.
using YieldingExits = std::unordered_map<elements::HingeCurveKey, int, elements::HingeCurveKeyHash>;

// Stores in `curve_state` the secant of every curved hinge DOF that comes
// out as a spring at `forces` (failed connectors are skipped; a secant
// within rounding of the stored one keeps that), and returns how far the
// new secants lie from the stored ones.
//
// A connector whose moment lies past a Yielding end of its diagram would
// walk along the yielding line under a secant: w' = M(theta) / theta at
// theta = M / w contracts by about (w - k_y) / (w + K_s) per refresh (k_y
// the line's slope, K_s how fast the rest of the structure sheds the
// connector's moment as it turns), close to 1 where statics sets the
// moment, and connectors that share a moment creep together. With `exits`
// such a connector instead enters its yielding line: it is stored with the
// line's slope as its stiffness and the line's moment at zero rotation
// (`branch_moment`), which the members carry as a moment of the spring at
// zero relative rotation, so one solve puts every connector on its line
// exactly where the structure meets it. A connector on its line leaves it
// for its secant at the rotation the line gives it when that lies back
// inside the diagram (counted in `exits`); once it left, it enters again
// in the same pass only at a rotation past the diagram, and never after a
// second exit (it walks instead), so it cannot swap between the two forms.
// Without `exits` every connector keeps a secant (the walk).
HingeSecantChange refresh_hinge_secants(const model::PreparedModel& prepared,
                                        const elements::MemberHingeEndForces& forces,
                                        elements::HingeCurveState& curve_state, YieldingExits* exits = nullptr);

// Turns every connector standing on its yielding line into the secant of
// the same point, M / theta at the rotation the line gives its moment at
// `forces` (the end forces found with `curve_state`): the members carry
// the same end forces, and the state holds secants only.
void express_yielding_lines_as_secants(const model::PreparedModel& prepared,
                                       const elements::MemberHingeEndForces& forces,
                                       elements::HingeCurveState& curve_state);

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
