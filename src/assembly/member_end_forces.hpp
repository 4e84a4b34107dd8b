// The end forces of one member at a solved state, as its result record and
// the reactions read them: the member family's end forces
// (element_family.hpp) and the records of recovery/member_results are this
// one computation.
//
// End forces are the forces that the nodes exert on the member, K u - F_eq in
// member axes: a member in tension N has local start fx = -N and end fx = +N.
// The global forces are the same forces in global axes at the nodes (end
// offsets carried to the nodes).
//
// Paths by member kind:
//   Normal     the beam: its elastic stiffness (plus the geometric one after
//              a P-Delta solve, or in corotated axes after a corotational
//              one), end releases recovered from the member's own
//              equilibrium (elements/semi_rigid), member loads subtracted
//   Truss,     the axial force along the chord and the member loads, after
//   Tension,   a P-Delta solve with the force's string term (N / L times
//   Compression the ends' movement across the chord); a Tension or
//              Compression member that the active set lists as
//              disengaged carries no axial force, only its own loads to
//              its ends as a simply supported span (first order or not)
//   Cable      the elastic catenary's end forces and tensions
//   Rigid      none
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "assembly/context.hpp"
#include "assembly/member_load_forces.hpp"
#include "document/model_frame.hpp"
#include "elements/member_frame.hpp"
#include "model/set_formulation.hpp"

namespace zelk::assembly {

using elements::Mat3;

// What the end forces of one solved set read besides the prepared model, the
// state (active set, hinge end forces and curve states, self-weight factor)
// and the displacement.
struct MemberEndForceInputs {
    // The set's distributed loads by member (`index_member_loads`); an
    // increment about a solved state has none.
    const MemberLoadIndex& loads;
    // How the state was solved.
    model::SetFormulation formulation = model::SetFormulation::FirstOrder;
    // False for an increment about a solved state: the pretension of one-way
    // members and the sag of cables belong to that state, not to the
    // increment (a cable then moves along its chord stiffness).
    bool with_pretension = true;
};

struct MemberEndForces {
    enum class Form {
        Beam,   // every block below
        Axial,  // translations of `global` and `local`, `local_displacement`
        Cable,  // translations of `global`; `local` holds -start and end tension
        Zero,   // an axial member of no length: all zero
    };
    Form form = Form::Zero;
    Vector14 global = Vector14::Zero();  // at the nodes, global axes
    Vector14 local = Vector14::Zero();   // member axes (the undeformed ones)
    // The node displacements in member axes (a beam's after its end
    // offsets; a cable's are not reported).
    Vector14 local_displacement = Vector14::Zero();

    // Beams: the forces in the axes the loads were taken in (the corotated
    // ones after a corotational solve), the member's rotation R (rows: local
    // axes), R R_c^T after a corotational solve, its length, load pieces and
    // point actions.
    Vector14 frame_forces = Vector14::Zero();
    // Beams: the end displacements in those axes (offsets applied; the
    // deformational ones after a corotational solve), and whether each end
    // turns with its node in all three rotations (no release, no spring).
    Vector14 frame_displacement = Vector14::Zero();
    bool start_rotation_tied = true;
    bool end_rotation_tied = true;
    Mat3 rotation = Mat3::Identity();
    std::optional<Mat3> corotated_turn;
    double length = 0.0;
    std::vector<MemberLoadPiece> pieces;
    std::vector<MemberPointPiece> points;
};

// The end forces of `member` at the element displacements `u_g` (global
// axes, the member's 14 DOFs); none for a Rigid member and for a beam whose
// section or material is not found. Missing nodes, a member without a
// section id where one is required and coinciding end points are
// InternalErrors.
std::optional<MemberEndForces> member_end_forces(const PreparedModel& prepared, const SolveState& state,
                                                 const document::Member& member, const Vector14& u_g,
                                                 const MemberEndForceInputs& inputs);

}  // namespace zelk::assembly
