// The mass of one member for the eigen analyses: its mass per unit length and
// torsional mass inertia, and its 14 x 14 mass matrix, consistent or lumped,
// in member local axes and in global axes.
//
// Local DOF order as everywhere (member_frame.hpp). The consistent matrix
// interpolates the axial and twist motion linearly and the transverse motion
// with the cubic Hermite shapes of the beam, with no rotary inertia of
// bending; the lumped one puts half the translational mass and half the
// torsional inertia at each end. Warping DOFs carry no mass. Both carry the
// same total translational mass mu L.
//
// A pinned bar (Truss, Tension, Compression) has no bending stiffness and no
// twist of its own: its mass moves with its ends, along its axis and across
// it alike (the linear shapes, [2 1; 1 2] mu L / 6, or half at each end),
// and leaves the turns of its nodes alone. Were its transverse motion
// interpolated as a beam's, the turns of the joints it meets would carry its
// mass with no stiffness of its own behind it: in a frame whose joints turn
// freely (pinned beams) those turns vibrate on their own, modes that no
// structure has.
#pragma once

#include <optional>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"

namespace zelk::elements {

// The acceleration of gravity used when the options give none (|g| <= 1e-12).
inline constexpr double kStandardGravity = 9.81;
inline constexpr double kGravityFloor = 1e-12;

// |gravity_factor|, or kStandardGravity when that is not above kGravityFloor.
double gravity_acceleration(const document::AnalysisOptions& options);

struct MemberMassDensity {
    double per_length = 0.0;  // mu, kg/m
    double torsional = 0.0;   // rho J, kg m (polar second moment i_y + i_z)
};

// mu: `weight` / g when the member gives a weight, else density x area of its
// section's material; rho J: density x (i_y + i_z) whenever the section and
// its material are found. Zero for what cannot be found.
MemberMassDensity member_mass_density(const document::Member& member, const MaterialMap& materials,
                                      const SectionMap& sections, double gravity);

// The 14 x 14 mass matrix of a straight member of length `length` in its
// local axes.
Matrix14 member_local_mass(const MemberMassDensity& density, double length, document::MassFormulation formulation);

// The mass matrix of a pinned bar of length `length` in its local axes:
// translations only.
Matrix14 pinned_bar_local_mass(double per_length, double length, document::MassFormulation formulation);

// The member's mass matrix in global axes (end offsets included): none for
// Rigid and Cable members and for members without mass; a pinned bar's from
// `pinned_bar_local_mass`.
std::optional<Matrix14> member_global_mass(const document::Member& member, const AssemblyContext& context,
                                           double gravity, document::MassFormulation formulation);

}  // namespace zelk::elements
