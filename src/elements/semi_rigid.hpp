// End forces of a member whose ends are not tied rigidly to its nodes.
//
// A hinge frees some end DOFs of a member or ties them to the node through a
// spring. The global solve knows only the node displacements, so the
// member's own displacements at those DOFs are found again from its
// equilibrium,
//     (K_rr + diag(k)) r = diag(k) u_r - K_rc u_c (+ f_eq,r),
// and the end forces are K u~ - f_eq with u~ the node displacements whose
// released entries are replaced by r. For a spring DOF the end force is then
// the spring force k (u - r); for a free release it is zero up to rounding.
//
// All vectors and matrices are in member axes, element DOF order.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "elements/member_frame.hpp"
#include "elements/releases.hpp"

namespace zelk::elements {

// The states of one group of three DOFs (translations or rotations of one
// end), as in `MemberEndReleases`.
using ReleaseTriple = std::array<ReleaseState, 3>;

// The core: released DOFs taken axis by axis (start translation, start
// rotation, end translation, end rotation for x, then y, then z), then the
// start and end warping DOFs. With `include_member_loads` the member-load
// forces at the released DOFs join the right-hand side. A singular system (an
// exactly zero pivot) leaves the released DOFs at zero displacement.
Vector14 recover_semi_rigid_rotations(const Matrix14& k, const Vector14& u, const Vector14& f_eq,
                                      const ReleaseTriple& start_translation, const ReleaseTriple& start_rotation,
                                      const ReleaseTriple& end_translation, const ReleaseTriple& end_rotation,
                                      const ReleaseState& start_warping,
                                      const ReleaseState& end_warping, bool include_member_loads);

// The member's local end forces. When a hinge names its own release axes
// (`frames`, with `rotation` the member's 3 x 3 rotation, rows local axes),
// the rotational releases act about those axes: the system is turned into
// them, solved, and the forces turned back.
Vector14 recover_semi_rigid_end_forces(const Matrix14& k, const Vector14& u, const Vector14& f_eq,
                                       const MemberEndReleases& releases, bool include_member_loads,
                                       const ReleaseFrames& frames, const Mat3& rotation);

}  // namespace zelk::elements
