// The forces along a member from its start forces, its load pieces and its
// point actions (assembly/member_load_forces.hpp: the pieces, the point
// actions and the work-equivalent end forces of a member's loads, which the
// end forces take off).
//
// Station forces are seven values laid out like `NodeForces` (fx, fy, fz, mx,
// my, mz, bw in member axes): axial force, shears along local y and z,
// torsion, bending about local y and z, bimoment. They are the resultant of
// everything acting on the member between its start and the station (the
// local start forces and the loads on that stretch), moments taken about the
// station; so at x_frac 0 they are the start forces and at x_frac 1, for a
// member in equilibrium, the negated end forces.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "assembly/member_load_forces.hpp"
#include "document/result_set.hpp"
#include "elements/member_frame.hpp"

namespace zelk::recovery {

using assembly::EndShares;
using assembly::index_member_loads;
using assembly::integrate_distributed_load;
using assembly::member_fixed_end_forces;
using assembly::MemberLoadForces;
using assembly::MemberLoadIndex;
using assembly::MemberLoadPiece;
using assembly::MemberPointPiece;
using elements::Matrix14;
using elements::Vec3;
using elements::Vector14;

// fx, fy, fz, mx, my, mz, bw.
using StationForces = std::array<double, 7>;

inline StationForces station_forces_of(const document::NodeForces& f) {
    return {f.fx, f.fy, f.fz, f.mx, f.my, f.mz, f.bw};
}
inline document::NodeForces node_forces_of(const StationForces& s) {
    return {s[0], s[1], s[2], s[3], s[4], s[5], s[6]};
}

// What one piece adds between the start and station `x_frac`: its resultant
// and its moment about the station (per unit of the direction, forces times
// metres); none when the station lies before the piece or the piece's
// stretch is empty.
struct PieceIntegrals {
    double resultant = 0.0;
    double moment = 0.0;
};
std::optional<PieceIntegrals> piece_integrals(const MemberLoadPiece& piece, double length, double x_frac);

// The forces at station `x_frac` from the local start forces and the pieces.
// Torsion is carried from the start unchanged (no distributed torque); the
// bimoment is 0 here (the stations of a section that warps take theirs from
// `MemberStations`, beam_column.hpp).
StationForces section_forces_at_station(const StationForces& start_forces, std::span<const MemberLoadPiece> pieces,
                                        double length, double x_frac);

// Adds to the forces `f` at station `x_frac` every point action before it
// (one at the station itself when `past_point` is set: the side just after
// its jump), moments taken about the station.
void add_point_actions(StationForces& f, std::span<const MemberPointPiece> points, double length, double x_frac,
                       bool past_point);

}  // namespace zelk::recovery
