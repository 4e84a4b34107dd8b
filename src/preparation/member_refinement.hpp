// How finely a member drawn as one element between two joints has to be
// divided for what it carries.
//
// One cubic element is exact for a straight member's first-order statics,
// but not where the member's own deflection matters: its second-order end
// forces, its buckling load and its own vibration. Their error is set by how
// many waves of the member's deflected shape one element spans: the wave
// number k = sqrt(|N| / EI) of an axial force N, or b = (w^2 mu / EI)^(1/4) of
// an angular frequency w, times the element's length. Each analysis divides
// a bending member into as many equal pieces as keep k h (b h) of every piece
// within its limit, about the member's weakest principal axis (and for
// torsion with warping, the wave number of twist).
//
// The limits come from beam-columns and beams divided evenly, against their
// closed forms:
//   second order  k h <= 1.3: the end and mid-span moments of pinned, propped
//                 and fixed members under a lateral load within 1 % up to
//                 0.8 of their own critical load;
//   buckling      k h <= 1.5 at the critical load: critical loads within
//                 0.6 % whatever the end restraint (two pieces per
//                 half-wave);
//   vibration     b h <= 1.85 at the highest frequency asked: frequencies
//                 within 1 % with consistent or lumped mass (about two
//                 pieces per half-wave).
// Only Normal members bend; Truss, Tension, Compression, Cable and Rigid
// members are never divided.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/prepared_model.hpp"
#include "preparation/member_splitting.hpp"

namespace zelk::preparation {

inline constexpr double kSecondOrderWaveLimit = 1.3;
inline constexpr double kBucklingWaveLimit = 1.5;
inline constexpr double kVibrationWaveLimit = 1.85;
// No member is divided into more pieces than this.
inline constexpr std::uint32_t kMostPieces = 32;

// What the wave numbers of one bending member are made of (SI).
struct BendingProperties {
    double length = 0.0;
    double ei = 0.0;          // E times the smaller principal second moment
    double ei_w = 0.0;        // E times the warping constant (0: none)
    double gj = 0.0;          // G times the torsion constant
    double polar_radius2 = 0.0;  // (i_y + i_z) / area
    double mass = 0.0;        // per unit length, kg/m
};

// The properties of a Normal member with a section, a material, a length
// and bending stiffness; none for every other member.
std::optional<BendingProperties> bending_properties(const model::PreparedModel& prepared,
                                                    const document::Member& member);

// The equal pieces that keep k h within `limit` for an axial force of
// magnitude `force` (bending, and twist where the section warps); 1 when one
// element does, at most kMostPieces.
std::uint32_t pieces_for_axial_force(const BendingProperties& member, double force, double limit);

// The same for b h at the angular frequency `omega`.
std::uint32_t pieces_for_frequency(const BendingProperties& member, double omega, double limit);

// N of every member of the model (in model order, positive in tension) at
// the displacement `u` over the DOF layout; 0 for the members that do not
// bend. `corotational`: from the change of the chord's length, as a
// corotational solve reads it (a large turn shortens nothing); else from
// the displacements along the member's axis.
std::vector<double> bending_axial_forces(const model::PreparedModel& prepared, std::span<const double> u,
                                         bool corotational);

// The members (by id) that need more than one piece for the axial forces
// `force` (in model order, positive in tension) times `factor`.
MemberDivision division_for_axial_forces(const model::PreparedModel& prepared, std::span<const double> force,
                                         double factor, double limit);

// The members (by id) with mass that need more than one piece to vibrate at
// `omega`.
MemberDivision division_for_frequency(const model::PreparedModel& prepared, double omega, double limit);

// Adds the needs of `more` to `division`, each member keeping the larger
// count.
void merge_division(MemberDivision& division, const MemberDivision& more);

}  // namespace zelk::preparation
