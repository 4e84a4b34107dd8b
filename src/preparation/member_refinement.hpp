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
//   vibration     b h <= 1.85 with consistent mass (about two pieces per
//                 half-wave), b h <= 0.4 with lumped mass (which converges
//                 as h^2, and slowest in the first mode of a cantilever:
//                 five pieces for it), at the highest frequency the
//                 division serves: bending frequencies within 1 %; and the
//                 twist and the stretch, whose shapes are linear, k h <= 0.49
//                 with either mass (their frequencies within 1 %), k the
//                 wave number of twist (rho Ip w^2 = G J k^2 + E Iw k^4) or
//                 of stretch (w sqrt(mu / EA)).
// Only Normal members bend; Truss, Tension, Compression, Cable and Rigid
// members are never divided.
//
// The limits are those of a member's own half-wave. In the modes of a
// building the members mostly move with their ends, and their error there is
// far smaller: an eigen analysis therefore divides a member the limits name
// only where its own mode may lie within the range asked (a wave number at
// least kOwnModeWaveLimit, or a member whose ends the estimate cannot read),
// or where the modes found say that dividing would move them: the change of
// each eigenvalue is estimated from its vector, member by member, as the
// change of the member's bending energy (and for vibration its twist and
// stretch energy) at that eigenvalue were it cut in two (extrapolated to a
// fine division), and the division the limits ask for is made when one
// eigenvalue would change by more than kEigenvalueChangeLimit.
//
// A division serves the modes a drawn member cannot represent; it never
// chases the modes no division resolves (a member that would need more than
// kMostPieces pieces for them: `resolved_frequency`), and the modal analysis
// does not divide for a count of modes that reaches the model's own
// resolution (dynamics/modal_analysis.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "elements/member_frame.hpp"
#include "model/prepared_model.hpp"
#include "model/set_formulation.hpp"
#include "preparation/member_splitting.hpp"

namespace zelk::preparation {

inline constexpr double kSecondOrderWaveLimit = 1.3;
inline constexpr double kBucklingWaveLimit = 1.5;
inline constexpr double kVibrationWaveLimit = 1.85;
inline constexpr double kLumpedVibrationWaveLimit = 0.4;
inline constexpr double kLinearShapeWaveLimit = 0.49;
// A wave number times length from which a member's own mode (its ends held
// sideways: pi between pins) may lie within the range an eigen analysis
// found; a coarse member overstates that mode or misses it.
inline constexpr double kOwnModeWaveLimit = 0.85 * std::numbers::pi;
// The largest estimated relative change of an eigenvalue (omega^2 or alpha)
// that leaves the members as they are.
inline constexpr double kEigenvalueChangeLimit = 0.0075;
// Members below this wave number times length are left out of the estimate:
// their share of the change is below 1e-4 of their share of the energy. Of
// twist and stretch, whose error falls with h^2 only, the floor is lower
// ((k h)^2 / 24 below 5e-4); with lumped mass every member is read.
inline constexpr double kEstimatedWaveFloor = 1.0;
inline constexpr double kEstimatedLinearWaveFloor = 0.1;
// No member is divided into more pieces than this.
inline constexpr std::uint32_t kMostPieces = 32;
// Second order near the critical load. A state whose critical load factor
// is beta (its axial forces beta times over would buckle it) responds
// 1 / (1 - 1 / beta) times its first-order sway: an error delta of the
// pieces in that critical load comes out as delta / (beta - 1) in the
// response, nine times over at 0.9 of it. The error of a piece falls with
// (k_cr h)^4, k_cr = k sqrt(beta) the wave number at the critical load,
// c (k_cr h)^4 with c from the buckling limit (0.6 % at k h = 1.5): so the
// response stays within kAmplifiedTolerance up to kAmplifiedLoadShare of the
// critical load where c (k h)^4 beta^2 / (beta - 1) does, the limit
// `amplified_wave_limit` (a cantilever under a rigid arm drawn as one member
// at k L = 1.30, 0.9 of its critical load: 3.5 % short of its drift, a
// limit of 0.93). Members whose pieces span at most
// `amplified_wave_limit(1 / kAmplifiedLoadShare)` need no measure of beta,
// nor does a state whose beta is kAmplifiedResponse or more (its response
// amplified less than twice over): there the limit is 1.2 and more, about
// the second-order limit of a member's own, which then holds.
inline constexpr double kAmplifiedTolerance = 0.01;
inline constexpr double kAmplifiedLoadShare = 0.9;
inline constexpr double kAmplifiedResponse = 2.0;
inline constexpr double kPieceCriticalError = 0.006 / (kBucklingWaveLimit * kBucklingWaveLimit *
                                                       kBucklingWaveLimit * kBucklingWaveLimit);

// The largest k h of a piece at a state whose critical load factor is
// `beta` (taken as 1 / kAmplifiedLoadShare where nearer to 1, and as
// kAmplifiedResponse beyond it).
double amplified_wave_limit(double beta);

// The critical load factor below which a piece spanning `wave` (k h) passes
// `amplified_wave_limit`: 1 where it passes none, kAmplifiedResponse where
// it passes every one.
double amplified_critical_factor(double wave);

// The largest wave number times length for which a compressed member is
// divided in second order: at 2 pi its compression reaches its own
// buckling load between fixed ends, the most restraint its ends can have,
// so a state that asks more is past its critical load whatever the
// division, and the pieces of 25 % more show that (the tangent of the
// member's own buckling shape turns indefinite). A compression a thousand
// times too large divides no member into more.
inline constexpr double kMostCompressionWave = 2.5 * std::numbers::pi;

// What the wave numbers of one bending member are made of (SI).
struct BendingProperties {
    double length = 0.0;
    double ei = 0.0;          // E times the smaller principal second moment
    double ei_w = 0.0;        // E times the warping constant (0: none)
    double gj = 0.0;          // G times the torsion constant
    double ea = 0.0;          // E times the area
    double polar_radius2 = 0.0;  // (i_y + i_z) / area
    double mass = 0.0;        // per unit length, kg/m
    double torsional_mass = 0.0;  // rho (i_y + i_z) per unit length, kg m
};

// The properties of a Normal member with a section, a material, a length
// and bending stiffness; none for every other member.
std::optional<BendingProperties> bending_properties(const model::PreparedModel& prepared,
                                                    const document::Member& member);

// The equal pieces (at most kMostPieces, and none shorter than the
// radius of gyration of the section's weaker axis) that keep the waves of
// the member vibrating at the angular frequency `omega` within their
// limits for the mass formulation: b h of bending, k h of twist and of
// stretch.
std::uint32_t pieces_for_frequency(const BendingProperties& member, double omega,
                                   document::MassFormulation mass);

// The highest angular frequency at which `pieces` pieces keep the member's
// waves within their limits for the mass formulation (infinite without
// mass).
double resolved_frequency(const BendingProperties& member, document::MassFormulation mass, double pieces);

// The lowest over the members of the model of the frequency the pieces left
// to each resolve: a member as drawn takes at most kMostPieces pieces over
// all divisions, so a piece of one cut into p gets kMostPieces / p (and
// none shorter than the radius of gyration of its section's weaker axis). A
// mode above it is beyond what a division can serve.
double resolved_frequency(const model::PreparedModel& prepared, document::MassFormulation mass);

// The members (by id, in model order) whose resolved frequency is below
// `omega`.
std::vector<std::uint32_t> members_unresolved_at(const model::PreparedModel& prepared, double omega,
                                                 document::MassFormulation mass);

// N of every member of the model (in model order, positive in tension) at
// the displacement `u` over the DOF layout, solved in `formulation`; 0 for
// the members that do not bend. Corotational: from the change of the
// chord's length, as a corotational solve reads it (a large turn shortens
// nothing); else from the displacements along the member's axis. That is
// the mean of a force that changes along the member; with `changes`
// (N_end - N_start per member, `SolveState::axial_force_changes`), the force
// at the end where it is the larger.
std::vector<double> bending_axial_forces(const model::PreparedModel& prepared, std::span<const double> u,
                                         model::SetFormulation formulation, std::span<const double> changes = {});

// The members (by id) that need more than one piece for the axial forces
// `force` (in model order, positive in tension) times `factor`; a
// compression whose wave number times length exceeds `most_compression_wave`
// is divided as at that one.
MemberDivision division_for_axial_forces(const model::PreparedModel& prepared, std::span<const double> force,
                                         double factor, double limit,
                                         double most_compression_wave = std::numeric_limits<double>::infinity());

// The largest share (at most 1) of the axial forces `force` (model order,
// positive in tension) at which no member's compression passes its own
// buckling load between fixed ends (its wave number times length 2 pi): a
// state beyond it is past its critical load whatever holds the member's
// ends, and its limit lies below that share of its load (about, where twist
// governs).
double own_buckling_share(const model::PreparedModel& prepared, std::span<const double> force);

// The members (by id) with mass that need more than one piece to vibrate at
// `omega` (`pieces_for_frequency`).
MemberDivision division_for_frequency(const model::PreparedModel& prepared, double omega,
                                      document::MassFormulation mass);

// One eigenpair as the estimate reads it: `eigenvalue` omega^2 (vibration)
// or the load factor (buckling), `vector` over the DOF layout and `metric`
// its norm in the mass (vibration) or in the negated geometric stiffness of
// the reference forces (buckling).
struct EigenPairView {
    double eigenvalue = 0.0;
    std::span<const double> vector;
    double metric = 0.0;
};

// What an eigen analysis is of: its members' axial forces (model order,
// positive in tension: the preload of a modal analysis, the reference
// forces of a buckling run, which the load factor multiplies; the mean of a
// force that changes along the member by `axial_force_changes`, N_end -
// N_start, none where empty) and, for vibration, the mass formulation.
// `taut`: the members in tension are read too (a buckling run's modes bend
// them); else only where they vibrate or are compressed.
struct EigenPencil {
    bool buckling = false;
    std::span<const double> axial_forces;
    document::MassFormulation mass = document::MassFormulation::Consistent;
    std::span<const double> axial_force_changes = {};
    bool taut = false;
};

// `division`, the division the wave-number limits ask for after an eigen
// analysis whose pairs are `pairs`, reduced to what the pairs need: every
// member of it where the estimated relative change of one eigenvalue
// exceeds `change_limit`, else only the members whose wave number at the
// highest eigenvalue reaches kOwnModeWaveLimit and those the estimate cannot
// read (end hinges or offsets, or twist governing their buckling).
MemberDivision division_the_modes_need(const model::PreparedModel& prepared, const MemberDivision& division,
                                       const EigenPencil& pencil, std::span<const EigenPairView> pairs,
                                       double change_limit = kEigenvalueChangeLimit);

// The wave number times length of the bending member with the largest one
// under the axial forces `force` (model order, positive in tension), about
// its weaker axis (and of twist where that governs); 0 where none bends.
double largest_wave(const model::PreparedModel& prepared, std::span<const double> force);

// The division a second-order state whose critical load factor is `beta`
// needs near it, with the critical mode `mode` (over the DOF layout) and its
// norm `metric` in the negated geometric stiffness of the state's forces
// `force` (model order): the members whose pieces pass
// `amplified_wave_limit(beta)`, where the change of beta that dividing them
// is estimated to make (`division_the_modes_need`), over beta - 1, exceeds
// kAmplifiedTolerance (and those the estimate cannot read).
MemberDivision division_near_the_critical_load(const model::PreparedModel& prepared, std::span<const double> force,
                                               double beta, std::span<const double> mode, double metric);

// The bending members for which `carries` (the member's place in model
// order and its properties) holds, each cut in two: the first division of
// a model whose eigen problem has nothing to move, or no positive critical
// load factor, as drawn (members drawn whole between held joints), from
// which the modes then divide it as they need.
MemberDivision halved_members(const model::PreparedModel& prepared,
                              const std::function<bool(std::size_t, const BendingProperties&)>& carries);

// Large rotation. A corotational solve takes each piece's rigid turn out of
// its forces exactly but bends it as a straight beam: its error grows with
// the square of how far the piece's ends turn against its chord (a
// cantilever under a tip load drawn as one member is 1.4 % off the elastica
// where its ends turn 0.31 and 0.15 against the chord, 3.6 % at 0.53 and
// 0.25). A member whose ends turn a and b against its chord about one axis,
// cut into n pieces, turns each piece's ends by at most
// max(|2a + b|, |a + 2b|) / n (exact where its deflection is a cubic, whose
// curvature is largest at an end; less where the curvature is spread). Each
// member is divided so that no piece turns more than kPieceTurnLimit: the
// cantilever's tip then lies within 0.3 % of its displacement from the
// elastica's up to PL^2/EI = 10 (at 0.25, 0.9 % at PL^2/EI = 1, where the
// shortening along the axis, the second-order part, was 4.6 % short).
inline constexpr double kPieceTurnLimit = 0.15;

// The members (by id) whose ends, at the displacement `u` (over the DOF
// layout) with its turns against the chords taken `scale` times, turn their
// pieces by more than kPieceTurnLimit, with the pieces that keep each within
// it. A member with an end hinge is left out: a released end does not turn
// with its node.
MemberDivision division_for_rotations(const model::PreparedModel& prepared, std::span<const double> u,
                                      double scale = 1.0);

// A corotational piece bent by end turns a and b against its chord is
// longer along its arc than along its chord by L (2a^2 - ab + 2b^2) / 30
// (per bending plane). Its chord, from which the piece reads its stretch,
// takes that shortening for an axial strain it does not have: the piece
// stands as a piece of a longer member would, its ends that much too far
// apart where its axial force is given (Lee's frame drawn as one member a
// leg, its column in two pieces at 0.3 of its limit: 1.6 % of the largest
// displacement, the load point 2.1 % off), or pushing them apart with EA
// times the shortening over L where they are held (a shallow toggle at 0.9
// of its limit, 1.7 % off in four pieces a half). How far that moves the
// state the solve estimates from its tangent (the response to the forces
// that would take the shortenings up); past kBowShare of the state's
// largest translation the pieces are cut, the shortening falling with the
// square of the pieces.
inline constexpr double kBowShare = 0.005;
// Only members whose force of its shortening (EA / L times it) is at least
// this share of the largest one are cut for it.
inline constexpr double kBowFloor = 0.01;

// The shortening along its chord of every member (by id, in model order)
// that bends without end hinges, at the displacement `u`, with its chord's
// direction as turned and its EA / L: the forces that would take it up
// are EA / L times it along the chord.
struct ChordShortening {
    std::uint32_t member = 0;
    double shortening = 0.0;
    elements::Vec3 direction = elements::Vec3::Zero();  // start to end, as turned
    double axial_stiffness = 0.0;                       // EA / L
};
std::vector<ChordShortening> chord_shortenings(const model::PreparedModel& prepared, std::span<const double> u);

// The division that cuts the shortenings `shortenings` down where the state
// they moved by `error` (a share of its largest translation) asks for it:
// every member whose force of its shortening reaches kBowFloor of the
// largest one, into the pieces that bring `error` within kBowShare.
MemberDivision division_for_shortening(std::span<const ChordShortening> shortenings, double error);

// Adds the needs of `more` to `division`, each member keeping the larger
// count.
void merge_division(MemberDivision& division, const MemberDivision& more);

}  // namespace zelk::preparation
