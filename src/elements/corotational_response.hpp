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

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "elements/corotational.hpp"
#include "elements/element_dofs.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"

namespace zelk::elements {

// A member's end forces at a state; with its tangent where one is asked.
struct CorotationalMemberForces {
    ElementDofMap element_dofs;
    Vector14 end_forces = Vector14::Zero();  // global axes, element DOF order
};
struct CorotationalMemberResponse : CorotationalMemberForces {
    Matrix14 tangent = Matrix14::Zero();  // global axes; zero unless asked for
};

// Whether the member takes part in the corotational solve: a Rigid member
// only when rigid members are solved as members, a Tension or Compression
// member only while engaged; every other member does.
bool takes_part_corotationally(const document::AnalysisOptions& options, const document::Member& member,
                               const ActiveSet& active_set);

// What of each member's corotational response stays the same through a
// solve, formed once for all its evaluations: the initial local axes and
// the local stiffness by kind (one copy of each for the members whose
// matrices agree bit for bit: a few sections, lengths and directions in most
// buildings) and the twist terms.
class CorotationalMembers {
public:
    static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
    struct Basis {
        std::uint32_t axes = kNone;       // into `axes`: rows, `member_rotation`
        std::uint32_t stiffness = kNone;  // into `stiffness`; kNone: the member has none
        std::uint32_t twist = kNone;      // into `twist`
        bool beam = false;
    };

    CorotationalMembers(const document::Model& model, const AssemblyContext& context);

    // Member i's basis; null where forming it failed (its response forms its
    // own and words what is wrong).
    const Basis* basis(std::size_t member) const {
        return members_[member].axes != kNone ? &members_[member] : nullptr;
    }
    const Mat3& axes(std::uint32_t a) const { return axes_[a]; }
    const Matrix14& stiffness(std::uint32_t k) const { return stiffness_[k]; }
    const MemberTwist& twist(std::uint32_t t) const { return twist_[t]; }

private:
    std::vector<Basis> members_;
    std::vector<Mat3> axes_;
    std::vector<Matrix14> stiffness_;
    std::vector<MemberTwist> twist_;
};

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
// its bending under that force takes besides the mean. `turns`: the nodes'
// turns at u where an evaluation of every member formed them once; `kept`:
// the members' constant terms, `member` its index there (null: the member
// forms its own).
struct CorotationalKept {
    const NodeTurns* turns = nullptr;
    const CorotationalMembers* members = nullptr;
    std::size_t member = 0;
};
std::optional<CorotationalMemberResponse> corotational_member_response(
    const document::Model& model, const document::AnalysisOptions& options, const AssemblyContext& context,
    const document::Member& member, std::span<const double> u, const MemberHingeEndForces* hinge_end_forces,
    const HingeCurveState* curve_states, CorotationalTangent tangent, double dn = 0.0,
    const CorotationalKept& kept = {});
// The same end forces alone: a force evaluation of every member neither
// forms nor carries a 14 x 14 matrix per member.
std::optional<CorotationalMemberForces> corotational_member_forces(
    const document::Model& model, const document::AnalysisOptions& options, const AssemblyContext& context,
    const document::Member& member, std::span<const double> u, const MemberHingeEndForces* hinge_end_forces,
    const HingeCurveState* curve_states, double dn, const CorotationalKept& kept);

}  // namespace zelk::elements
