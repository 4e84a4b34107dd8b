// The forces along a member of a second-order set: the statics of the member
// in its deformed shape.
//
// A first-order station takes moments about the station's undeformed place.
// In a second-order set the member carries its axial force along its own
// deflection, so the bending moment at a station is the first-order moment
// plus the axial force times the member's deflection from its start:
//
//     M(x) = M1(x) + N (v(x) - v(0))
//          = M1(x) + N psi x  +  N delta(x)
//            chord term           deflection from the chord
//
// (v the transverse deflection, psi the chord's slope; forces and loads are
// the member's as the solve recovered them). Which part a set carries is
// the formulation its geometric stiffness stands for:
//   Chord       the Simplified formulation: the bar stiffness carries the
//               axial force along the chord only, so the stations take the
//               chord term alone;
//   BeamColumn  the Consistent formulation (P-Delta, or a corotational set
//               in its turned frame): delta(x) is the exact beam-column
//               solution of the member under its axial force, in compression
//               (sines) or tension (exponentials).
//
// The beam-column solution, in each principal plane of the section, is the
// moment itself: M'' + (N_c / EI) M = M1c'' with N_c the compression, the
// first-order moment about the chord M1c (whose second derivative is the
// piecewise linear transverse load), and M at both ends that of the
// member's end forces. Particular solution q / alpha, corrections where a
// load piece begins or ends, homogeneous terms fitted to the ends: closed
// forms throughout, so one element per member gives the moments and the
// shape of the member's own P-delta.
//
// A member at the Euler load of its chord length (sin(kL) = 0) has its
// buckling mode free in M: the end moments do not fix it. Its amplitude is
// then taken from the end rotations of the solve as well, by least squares
// with a small weight on them, wherever the ends are tied to their nodes in
// rotation; away from that load the weight changes nothing that shows.
//
// Shear forces, axial force and torsion are resultants and stay as the
// first-order statics gives them; the bimoment of a member with warping
// stiffness is that of its first-order non-uniform torsion between its end
// bimoments (`set_warping`).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "elements/member_frame.hpp"
#include "recovery/member_load_integrals.hpp"

namespace zelk::recovery {

enum class InMemberSecondOrder { None, Chord, BeamColumn };

// What a set of the given kind carries inside its members: None for a
// first-order set, else as the formulation says.
InMemberSecondOrder in_member_second_order(bool second_order, bool simplified_formulation);

// The member's state in the axes its end forces are in (the corotated ones
// in a corotational set).
struct BeamColumnMember {
    StationForces start_forces{};
    std::vector<MemberLoadPiece> pieces;
    std::vector<MemberPointPiece> points;
    double length = 0.0;
    // Bending rigidities and principal angle; none leaves the member first
    // order (its shape is unknown).
    std::optional<elements::SectionRigidities> section;
    // The 14 end displacements (translations 1, 2, 8, 9 and rotations 4, 5,
    // 11, 12 are read).
    Vector14 displacement = Vector14::Zero();
    // Whether each end turns with its node about both bending axes (no
    // release, no spring): only then does the node's rotation say anything
    // about the member's.
    bool start_rotation_tied = true;
    bool end_rotation_tied = true;
};

// The station forces of one member: first order, or second order as above.
// Built once per member; each station is then a sum over its load pieces.
class MemberStations {
public:
    // First order: `section_forces_at_station` with the point actions.
    MemberStations(const StationForces& start_forces, std::vector<MemberLoadPiece> pieces, double length,
                   std::vector<MemberPointPiece> points = {});
    MemberStations(InMemberSecondOrder mode, BeamColumnMember member);

    // The forces at `x_frac`; at a point action's own place, those before
    // its jump, or with `past_point` those after it.
    StationForces at(double x_frac, bool past_point = false) const;
    // Whether `at` differs from the first-order statics in its bending.
    bool second_order() const { return mode_ != InMemberSecondOrder::None; }
    // Whether `at` bends off the polynomials of first-order statics: only
    // the beam-column solution (sines or exponentials). The chord term adds
    // the lever of the axial forces before the station, a polynomial of
    // degree three at most between the ends of the load pieces and the
    // point actions, as the first-order moments are.
    bool curved() const { return mode_ == InMemberSecondOrder::BeamColumn; }

    // A member with warping stiffness: its bimoment between the ends is that
    // of non-uniform torsion (elements/warping_torsion.hpp), from the start
    // forces' bimoment to `end` (the negated end force), mu = lambda L of
    // its first-order torsion in every mode. Without it the stations carry
    // no bimoment.
    void set_warping(double end, double mu) { warping_ = Warping{end, mu}; }
    std::span<const MemberLoadPiece> pieces() const { return pieces_; }
    std::span<const MemberPointPiece> points() const { return points_; }
    double length() const { return length_; }

    // One principal plane's solution; public for the tests of the closed form.
    struct Plane {
        enum class Kind { FirstOrder, Compression, Tension };
        Kind kind = Kind::FirstOrder;
        double k = 0.0;      // sqrt(|N / EI|)
        double alpha = 0.0;  // N_c / EI, compression positive
        double a = 0.0;      // homogeneous terms
        double b = 0.0;
        // Jumps of M1c'' / alpha (value, slope) at the inner ends of pieces,
        // and where a point action jumps the moment (a moment) or its slope
        // (a force across the member).
        struct Break {
            double x = 0.0;
            double value = 0.0;
            double slope = 0.0;
            // A point action's: at its own place the side asked for (before
            // its jump unless `past_point`); a piece's is continuous there.
            bool point = false;
        };
        std::vector<Break> breaks;
    };

private:
    struct Warping {
        double end = 0.0;
        double mu = 0.0;
    };
    StationForces statics_at(double x_frac, bool past_point) const;
    struct Chord {
        double psi_v = 0.0;  // slope of the chord along local y
        double psi_w = 0.0;  // along local z
    };
    // First-order forces at x_frac with the chord term, and the two
    // principal components of the moment (index 0: about axis 1, 1: about 2).
    StationForces chord_statics(double x_frac, bool past_point = false) const;
    std::array<double, 2> principal(const StationForces& f) const;
    std::array<double, 2> principal_shear(const StationForces& f) const;
    double plane_weight(const MemberLoadPiece& piece, int p) const;
    double plane_load(int p, double x_frac) const;
    double particular(const Plane& plane, int p, double x_frac, bool past_point = false) const;
    double particular_slope(const Plane& plane, int p, double x_frac) const;
    void solve_plane(int p, const BeamColumnMember& member);

    InMemberSecondOrder mode_ = InMemberSecondOrder::None;
    StationForces start_{};
    std::vector<MemberLoadPiece> pieces_;
    std::vector<MemberPointPiece> points_;
    double length_ = 0.0;
    Chord chord_;
    elements::Roll principal_turn_{0.0};  // member axes into the section's principal axes
    std::array<Plane, 2> planes_{};
    std::optional<Warping> warping_;
};

}  // namespace zelk::recovery
