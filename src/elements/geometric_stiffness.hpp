// The geometric (stress) stiffness of a member under its axial force N,
// positive in tension: the P-Delta effect of second-order solves, buckling
// and preloaded modal analyses.
//
// Four forms, each a symmetric Matrix14 in member local axes proportional to
// N, with L the distance between the end points (offsets included); callers
// turn them to global axes like the elastic stiffness:
//   consistent  the cubic-beam form (6/5 N/L, N/10, 2NL/15, -NL/30) in both
//               bending planes, N/L axially, N k_t / L on the twist; for a
//               section that warps, the Wagner term N k_t over the shapes
//               of its exact torsion element on the twist and warping DOFs
//               (elements/warping_torsion.hpp); an axial force that
//               changes along the member by dN (a distributed load along
//               it), N + dN (x / L - 1/2) with N its mean, adds dN times
//               (0, 1/20, -L/30 at the start, 1/20, L/30 at the end; -1/20
//               across) in both bending planes, the integral of its change
//               against the shapes' slopes (the linear and string forms are
//               exact with the mean alone)
//   string      N/L on the transverse translations
// Warping DOFs get nothing otherwise.
//
// The N/L on the axial DOFs belongs with an axial force measured by the
// Green strain; a P-Delta solve measures it by the linear stretch N = a . u
// (as a corotated frame measures it exactly), where that entry would make
// the end forces (EA + N) / L times the stretch: a column under P would
// carry P / (1 - P / EA) in its geometric term, k^2 of its bending that much
// high. The P-Delta forms (`member_pdelta_geometric_stiffness`) leave it out.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "document/analysis.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"

namespace zelk::elements {

// max(0.5 axial_slack, 1e-6) (1e-6 for a NaN slack): axial forces of smaller
// magnitude give no geometric stiffness.
inline double geometric_force_threshold(const document::AnalysisOptions& options) {
    return std::fmax(0.5 * options.axial_slack, 1e-6);
}

// What the consistent form takes of a member's section for its twist: the
// Wagner coefficient k_t (`wagner_coeff`, 0 without one or without the
// section) and, where the section warps, lambda = sqrt(G J / E Iw) of its
// exact torsion element (`section_warping_ratio` per unit length).
struct MemberTwist {
    double wagner = 0.0;
    std::optional<double> warping_lambda;
};
MemberTwist member_twist(const document::Member& member, const AssemblyContext& context);

// The consistent form at the mean axial force n, changing by `dn` from the
// member's start to its end.
Matrix14 member_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n,
                                   const MemberTwist& twist, double dn = 0.0);
// The consistent form for a member measured in its turned (corotated)
// frame: the same bending and twist terms, none on the axial DOFs, whose
// stretch the frame already measures exactly.
Matrix14 member_corotated_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n,
                                              const MemberTwist& twist, double dn = 0.0);

Matrix14 member_string_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n);

// The form a P-Delta solve turns a member's axial force with, at the force
// n of its linear stretch: the string form for the truss kinds and under the
// Simplified formulation (the chord alone), else the consistent form without
// its axial entry (`member_corotated_geometric_stiffness`).
Matrix14 member_pdelta_geometric_stiffness(const document::AnalysisOptions& options, const document::Member& member,
                                           const NodeMap& nodes, double n, const MemberTwist& twist, double dn = 0.0);

// The member's geometric stiffness at the axial force that the global
// displacements u give it (undeformed axis; axial end springs of a Normal
// member in series). None for a Rigid member and when
// |N| < max(0.5 axial_slack, 1e-6). The P-Delta form
// (`member_pdelta_geometric_stiffness`), with the section's Wagner
// coefficient. The hinge end forces
// are used only when the map is given and not empty. The axial force goes
// to `axial_force` when given and a matrix is returned. `dn`: the change of
// the axial force along the member (N_end - N_start) that the consistent form
// takes besides its mean; a member whose force reaches the threshold at an
// end counts. Reads only.
std::optional<Matrix14> member_geometric_stiffness_at_state(const document::AnalysisOptions& options,
                                                            const document::Member& member,
                                                            const AssemblyContext& context, std::span<const double> u,
                                                            const MemberHingeEndForces* hinge_end_forces,
                                                            const HingeCurveState* curve_states,
                                                            double* axial_force = nullptr, double dn = 0.0);

// Zeroes the rows and columns of the translations along each axis that
// `pdelta_suppress_axes` names ("X", "Y", "Z" in either case; other entries
// are ignored).
void apply_pdelta_suppress_axes(const document::AnalysisOptions& options, Matrix14& k);

// The global axes `pdelta_suppress_axes` names (X, Y, Z), as above.
std::array<bool, 3> pdelta_suppressed_axes(const document::AnalysisOptions& options);

// A rigid arm e (an end offset, a rigid link) that turns with the node it
// leaves, under a tension T along it: the string stiffness T / |e| of its
// chord, whose end moves across it by theta x e, on the node's rotations:
// (T / |e|) [e]x^T Q [e]x with Q = P (I - e e^T / |e|^2) P, P keeping the
// global axes not `suppressed`. A compressed arm that turns carries its force
// off the node's line: the moment T (theta x e) that this term holds. Zero for
// an arm of no length.
Mat3 rigid_arm_geometric_stiffness(const Vec3& arm, double tension, const std::array<bool, 3>& suppressed);

// The same string stiffness of a rigid arm on the translations of its two
// ends, the stiffness of a bar from `start` to `end` under tension T:
// rows and columns 0-2 the start, 3-5 the end, (T / |e|) [Q -Q; -Q Q].
Eigen::Matrix<double, 6, 6> rigid_arm_chord_stiffness(const Vec3& arm, double tension,
                                                      const std::array<bool, 3>& suppressed);

// The geometric stiffness of a member's end offsets under its axial force n
// (tension positive), in global axes on the rotations of its nodes (DOFs
// 3-5 and 10-12): each offset is a rigid arm whose tension is the member's
// end force along it (the axial force at that end, n - dn / 2 at the start
// and n + dn / 2 at the end for a force changing by dn along the member,
// x cos of the angle between arm and member axis, against the arm's pull on
// the member), `rigid_arm_geometric_stiffness`. Zero for a member without
// offsets.
Matrix14 member_offset_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n,
                                           const std::array<bool, 3>& suppressed, double dn = 0.0);

}  // namespace zelk::elements
