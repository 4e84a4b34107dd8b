// Member line loads as forces on the member's nodes.
//
// A `DistributedLoad` acts over the stretch [start_frac, end_frac] of the
// member with an intensity varying linearly from `magnitude` to
// `end_magnitude`, along `direction` (global axes, not normalised: the load
// per length is intensity x direction). Its consistent equivalent nodal
// loads are integrated exactly with the cubic beam shape functions; the
// member's end releases and hinge springs are condensed out and the result
// is carried through the rigid end offsets.
//
// Sign: a full-length uniform load w along -Y on a member along +X gives wL/2
// along -Y at both nodes, wL^2/12 about -Z at the start and about +Z at the
// end.
#pragma once

#include <optional>

#include "document/analysis.hpp"
#include "document/loads.hpp"
#include "elements/member_frame.hpp"
#include "elements/releases.hpp"

namespace zelk::elements {

using document::kShortestGravity;

// The unit direction self-weight acts along: `gravity_direction` made a unit
// vector, or the default -Y when it has no length (kShortestGravity or
// less). Members, plates and cables alike.
Vec3 gravity_down(const document::AnalysisOptions& options);

// What the load vector is condensed with.
struct LoadCondensation {
    Matrix14 transformation;   // member_transformation, u_local = transformation u_global
    Matrix14 local_stiffness;  // the local matrix to condense with
    MemberEndReleases releases;
    ReleaseFrames frames;
};

// The load's end forces in global axes at the member's nodes (forces at DOFs
// 0-2 and 7-9, moments at 3-5 and 10-12, warping 0), for the member axis
// `axis` (unit, global) and length `length`. Truss kinds, Tension,
// Compression and Cable members get no end moments and no condensation. None
// when the member or the loaded stretch is shorter than 1e-12. A failed
// condensation is not reported: the load then acts as on a member without
// releases.
std::optional<Vector14> member_load_end_forces(const document::Member& member, const document::DistributedLoad& load,
                                               const Vec3& axis, double length,
                                               const LoadCondensation* condensation);

// O^T f with O = member_offset_transform: end forces moved from the offset
// end points to the nodes; f itself for a member without offsets.
Vector14 offset_end_forces_to_nodes(const document::Member& member, const Vector14& f);

}  // namespace zelk::elements
