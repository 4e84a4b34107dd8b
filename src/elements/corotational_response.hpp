// One member in the corotational formulation: its end forces and tangent at
// a displacement state, with the rigid-body motion of the member taken out.
//
// The member's local elastic stiffness acts on its deformational
// displacements d, measured in the frame that turns with its chord and its
// nodes' mean twist (`corotational_deformation`); the end forces are the
// derivative of that deformation energy (`corotational_end_forces`).
// Rotations of any size thus produce no force, which is what lets a
// cantilever curl into the arc of the elastica, and the section's axes turn
// with its twist, which couples a strong-axis moment into lateral bending
// (lateral-torsional buckling).
#pragma once

#include <optional>
#include <span>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "elements/corotational.hpp"
#include "elements/element_dofs.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"

namespace zelk::elements {

struct CorotationalMemberResponse {
    ElementDofMap element_dofs;
    Vector14 end_forces = Vector14::Zero();  // global axes, element DOF order
    Matrix14 tangent = Matrix14::Zero();     // global axes; zero unless asked for
};

// Whether the member takes part in the corotational solve: a Rigid member
// only when rigid members are solved as members, a Tension or Compression
// member only while engaged; every other member does.
bool takes_part_corotationally(const document::AnalysisOptions& options, const document::Member& member,
                               const ActiveSet& active_set);

// Which tangent a response carries.
//   None       the end forces alone.
//   Iteration  the member's stiffness and its geometric stiffness at its
//              axial force, turned to global axes in its current frame: the
//              tangent of the Newton iterations, which holds no term of the
//              end moments (from a far iterate, where they are large and
//              unbalanced, the forces' own derivative sends Newton astray).
//   Stability  the symmetric part of the end forces' derivative
//              (`corotational_end_force_derivative`): at an equilibrium the
//              second variation of the energy, which the stability test
//              reads (a strong-axis moment whose section twists loses its
//              stiffness here: lateral-torsional buckling).
enum class CorotationalTangent { None, Iteration, Stability };

// The member's corotational end forces (and the tangent `tangent` asks for)
// at the global displacements u. None for a member whose local
// stiffness cannot be formed (a missing section or material). Releases come
// from its hinges at the given hinge end forces and curve states. Throws
// zelk::Error with the messages of the rigid stiff element and of a singular
// release condensation (the iteration tangent's with " [member {}]"
// appended). `dn`:
// the change of a beam-column's axial force along it (N_end - N_start), which
// its bending under that force takes besides the mean.
std::optional<CorotationalMemberResponse> corotational_member_response(
    const document::Model& model, const document::AnalysisOptions& options, const AssemblyContext& context,
    const document::Member& member, std::span<const double> u, const MemberHingeEndForces* hinge_end_forces,
    const HingeCurveState* curve_states, CorotationalTangent tangent, double dn = 0.0);

}  // namespace zelk::elements
