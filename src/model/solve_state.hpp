// The state of one solve: everything a solve changes while it runs, kept
// apart from the model it solves.
//
// A `PreparedModel` (prepared_model.hpp) never changes once built and is
// shared by every job of a calculation; a `SolveState` is small, belongs to
// one job and is copied when a job starts from another's state. Assembly and
// recovery read the model and one state and nothing else.
//
// The values split in two by how a solve treats them:
//   - the configuration of the structure at this state: which tension-only
//     and compression-only members take part, which one-way supports have
//     lifted, the values at which support curves are evaluated, the share of
//     the self-weight load case, the axial force changes along the members;
//     an algorithm revises them in place;
//   - the step values (`StepValues`, held as `trial`): the displacement and
//     the hinge end forces and curve states that follow from it. Assembly
//     and recovery read them; a Newton solve updates them in place as it
//     iterates. The state keeps no second, accepted set: a solve that may
//     have to go back to an earlier point keeps what it needs of that point
//     itself (the Newton solve's `StepStart`, or a copy of the whole state).
//     A corotated member frame is no part of the state either: it is worked
//     out from the displacement wherever it is needed.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "elements/corotational.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/member_frame.hpp"

namespace zelk::model {

// A dense column over the global DOF numbering of a model's layout: entry
// 7 i + k for the node at place i of the layout's numbering and k = ux, uy,
// uz, rx, ry, rz, warping, then the connector DOFs. Loads, displacements and residuals.
using DofVector = std::vector<double>;

// Node id -> the current UX, UY, UZ, RX, RY, RZ of a supported node; support
// stiffness curves are evaluated there (at 0 for a node the map lacks).
using SupportedNodeDisplacements = std::unordered_map<std::uint32_t, std::array<double, 6>>;

// What a step of a solve tries, and keeps or drops as a whole.
struct StepValues {
    // The displacement of the state over the whole DOF layout; empty before
    // anything is solved.
    DofVector displacement;
    // The hinge end actions at which hinge curves are linearised; empty: no
    // curve is, and every hinge acts at its initial stiffness.
    elements::MemberHingeEndForces hinge_end_forces;
    // Fixed secants and failed connectors of the hinge curves.
    elements::HingeCurveState hinge_curve_states;
};

struct SolveState {
    // Engagement of the tension-only and compression-only members; a member
    // without an entry is engaged.
    elements::ActiveSet active_set;
    // Global DOFs of one-way supports currently lifted off their support.
    std::set<std::uint64_t> lifted_support_dofs;
    // Where support stiffness curves are evaluated.
    SupportedNodeDisplacements supported_node_displacements;
    // The share of the self-weight load case in the combination being
    // solved; 1.0 outside such a solve.
    double self_weight_factor = 1.0;
    // How the axial force of each member changes along it under the load
    // this state carries (model order): N_end - N_start, tension positive,
    // that its distributed loads' part along its axis makes, at the load
    // factor of the state. What a beam-column's geometric stiffness takes
    // besides the mean its end displacements give (so that a column under
    // its own weight buckles as such). Empty: the mean alone.
    std::vector<double> axial_force_changes;
    // What the last first-order solve of this state found: its stiffness
    // could be factorised only with the diagonal regularised, so some motion
    // of the structure is held by nothing (a mechanism, whatever the load).
    bool stiffness_regularised = false;
    // ... and where the motion the regularisation had to hold is largest
    // (`linear::largest_motion_text`; empty when it could not be named).
    std::string regularised_motion;
    // ... and that the load stands only on the trace of stiffness its slack
    // tension- or compression-only members keep (a mechanism without them):
    // the detail that says so, empty when it does not.
    std::string slack_mechanism;

    StepValues trial;
};

}  // namespace zelk::model
