// The internal forces of a member at any station, from its start forces and
// its loads as the solve applied them, and the stations where one force
// component can take its extreme.
//
// Stored results hold a member's forces at its ends and quarter points
// only; a check that takes the largest moment from those misses the peak
// under a point load at a third of the span or under a partial load. The
// extreme of a component lies at an end, at a point load (on either side of
// its jump), at an end of a distributed load, or where the component's
// derivative vanishes between those points (the zero-shear point of a
// moment); these are the stations listed here.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "checks/analysis_basis.hpp"
#include "checks/check_context.hpp"
#include "recovery/beam_column.hpp"
#include "recovery/deflected_shape.hpp"
#include "recovery/extreme_stations.hpp"
#include "recovery/member_load_integrals.hpp"

namespace zelk::checks {

// The forces at `x_frac` (member axes, SI): the recovery's station function
// over the distributed loads plus every point action before the station; a
// point action at the station itself counts when `past_point` is set (the
// side just after its jump).
recovery::StationForces station_forces(const recovery::StationForces& start_forces, const MemberLoading& loading,
                                       double length, double x_frac, bool past_point);

// In a second-order set (its solver diagnostics name P_DELTA or
// COROTATIONAL) a member carries its axial force along its own deflection:
// its forces between the stored stations are the statics of the member in
// its deformed shape, as recovery/beam_column forms them for the stored
// stations, here from the record's local end forces and displacements, its
// loads and rigidities (member axes, SI). None in a first-order set, for a
// member with point actions (split by the solve: its stored stations are
// those of its pieces) and for a member whose rigidities are unknown. The
// forces slab nodes hand a member are point actions of its loading too: a
// member cut at a slab's nodes is searched, as one split at point loads, by
// the statics of its start forces and every action along it, which meet the
// end forces of each of its pieces at the joints. In a second-order set
// these are the statics of the member in its undeformed shape, for both
// alike: between its stored stations they leave out the moment of its axial
// force over its own deflection.
std::optional<recovery::MemberStations> second_order_stations(const document::Member& member,
                                                              const document::MemberResult& result,
                                                              const document::Results& set,
                                                              const MemberLoading& loading, double length,
                                                              const UnityCheckContext& context);

using recovery::StationValue;

// Component `component` (0 fx .. 5 mz) at the interior stations where it can
// take an extreme, in order of position: both sides of each point action, the
// ends of the distributed loads, and the zeros of its derivative between
// them. Empty for an unloaded member, whose components are linear and take
// their extremes at the ends. With `second_order` (a member's second-order
// stations, no point actions) the values are its, and every member is
// searched, in stretches of at most an eighth of it (its moments are no
// polynomials).
std::vector<StationValue> extreme_candidate_stations(const recovery::StationForces& start_forces,
                                                     const MemberLoading& loading, double length, int component,
                                                     const recovery::StationForcesAt* second_order = nullptr);

struct StationPoint {
    double x_frac = 0.0;
    recovery::StationForces forces{};
};

// All forces at every interior station where one of `components` can take
// its extreme, in order of position (a point action's station twice: before
// and after its jump). Empty for an unloaded member.
std::vector<StationPoint> extreme_candidate_points(const recovery::StationForces& start_forces,
                                                   const MemberLoading& loading, double length,
                                                   std::span<const int> components,
                                                   const recovery::StationForcesAt* second_order = nullptr);

}  // namespace zelk::checks
