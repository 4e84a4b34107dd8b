// End releases of members and their static condensation.
//
// A member end may carry a `MemberHinge` that frees some of its seven end
// DOFs, ties them to the node through a spring, or makes them follow a curve.
// `classify_release_dofs` decides per end DOF whether it is Fixed (the element
// DOF is the node DOF), Released (free: the node gets nothing from the element
// along it) or a Spring of known stiffness in series with the member end.
//
// Condensation keeps the element's 14 node DOFs and gives every released or
// spring DOF an extra interface DOF (the member's own end), which is then
// condensed out: K_cc - K_ci K_ii^-1 K_ic. A released node DOF keeps an empty
// row and column; a spring joins the node DOF to the interface DOF. When a
// hinge names its own release axes, the rotational releases act about them,
// and the condensation runs in the turned basis (`release_axes_transform`).
//
// Messages of a failed condensation (a release pattern that leaves the
// member without stiffness along an interface direction) travel as
// zelk::Error; the caller decides what the failure means.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "document/model_frame.hpp"
#include "document/model_sections.hpp"
#include "elements/dof_layout.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"

namespace zelk::elements {

struct ReleaseState {
    ReleaseKind kind = ReleaseKind::Fixed;
    double stiffness = 0.0;  // for Spring
    // For Spring: the moment (or force) the spring carries at zero relative
    // rotation, a connector on the yielding line of its diagram.
    double moment = 0.0;

    static ReleaseState fixed() { return {ReleaseKind::Fixed, 0.0}; }
    static ReleaseState released() { return {ReleaseKind::Released, 0.0}; }
    static ReleaseState spring(double k) { return {ReleaseKind::Spring, k}; }
    friend bool operator==(const ReleaseState&, const ReleaseState&) = default;
};

// States of vx, vy, vz, mx, my, mz per end, and of the two warping DOFs.
// Default: everything Fixed.
struct MemberEndReleases {
    std::array<ReleaseState, 6> start{};
    std::array<ReleaseState, 6> end{};
    ReleaseState start_warping{};
    ReleaseState end_warping{};
    friend bool operator==(const MemberEndReleases&, const MemberEndReleases&) = default;
};

// One released or spring DOF: element DOF 0..13, spring stiffness k >= 0
// (0: a free release) and the spring's force at zero relative displacement.
struct ReleasedDof {
    int dof = 0;
    double k = 0.0;
    double moment = 0.0;
    friend bool operator==(const ReleasedDof&, const ReleasedDof&) = default;
};
using ReleasedDofList = std::vector<ReleasedDof>;

// The release frames of a member's start and end hinges; none where the
// hinge is absent or its axes are the member's own.
struct ReleaseFrames {
    std::optional<AxesFrame> start;
    std::optional<AxesFrame> end;
};

// ---------------------------------------------------------------------------
// Classification

// Per end and DOF d = vx .. mz: a curve on the hinge decides (its state at
// the end's actions, overridden by `curve_states` for (member_id, end, d));
// otherwise the release value does: absent Fixed, > 0 Spring, else Released.
// Warping follows `rotational_release_warp` alone. Never fails.
MemberEndReleases classify_release_dofs(const document::MemberHinge* start_hinge,
                                        const document::MemberHinge* end_hinge,
                                        const std::optional<EndActions>& start_actions,
                                        const std::optional<EndActions>& end_actions,
                                        const HingeCurveState* curve_states, std::uint32_t member_id);

// The member's hinges looked up in the context. With a hinge end force map,
// the member's entry gives the actions and the curve states are used;
// without one, neither actions nor curve states are.
MemberEndReleases member_end_releases(const document::Member& member, const AssemblyContext& context,
                                      const MemberHingeEndForces* hinge_end_forces,
                                      const HingeCurveState* curve_states);

// The member's start and end hinges in `hinges` (null when absent).
const document::MemberHinge* member_start_hinge(const document::Member& member, const HingeMap& hinges);
const document::MemberHinge* member_end_hinge(const document::Member& member, const HingeMap& hinges);

// The frames of `rotation_axes_frame` of the member's two hinges.
ReleaseFrames member_release_frames(const document::Member& member, const HingeMap& hinges);

// ---------------------------------------------------------------------------
// Released DOF lists

// Appends the DOFs of one group (translations or rotations of one end):
// Released as (DOF, 0); Spring as (DOF, k) with k clamped to 0 when it is
// negative or not finite.
void released_dof_list(ReleasedDofList& list, int end, bool rotations, std::span<const ReleaseState, 3> states);

// The member's list in its fixed order: start translations, start rotations,
// end translations, end rotations, start warping, end warping.
ReleasedDofList member_released_dofs(const MemberEndReleases& releases);

// ---------------------------------------------------------------------------
// Condensation

// T with u_member = T u_release: the rotation blocks of an end with a frame
// become R F^T (R: member rotation, rows local axes; F: frame rows). None
// when neither end has a frame.
std::optional<Matrix14> release_axes_transform(const ReleaseFrames& frames, const Mat3& r);

// Solves A X = B in place of B by LU with partial (row) pivoting, the first
// largest pivot on ties. False when a pivot is exactly zero (A singular); B
// is then left part-way.
bool lu_solve_in_place(Eigen::MatrixXd a, Eigen::MatrixXd& b);

// The 14 x 14 K with its released and spring DOFs condensed out; a copy of K
// when nothing is released. Throws zelk::Error on a wrong size or a singular
// interface block.
Matrix14 apply_end_releases_to_local_beam_k(const Eigen::MatrixXd& k, const MemberEndReleases& releases);

// The load vector f (14 x 1) condensed with the same interface DOFs: the load
// on a released DOF moves to its member end, and only what the condensed
// stiffness passes on reaches the nodes.
Vector14 apply_end_releases_to_local_beam_f(const Eigen::MatrixXd& k, const Eigen::MatrixXd& f,
                                            const MemberEndReleases& releases);

// The 14 x 14 mass M of a member whose released and spring DOFs K condenses
// out, reduced with the same condensation: the member's own end follows the
// node side statically (u_i = -K_ii^-1 K_ic u_c), and so does its mass
// (T^T M T, T = [I; -K_ii^-1 K_ic]). A copy of M when nothing is released.
// Throws zelk::Error on a singular interface block.
Matrix14 apply_end_releases_to_local_beam_m(const Matrix14& k, const Matrix14& mass, const MemberEndReleases& releases);

// The two condensations in the release axes of the frames (member axes when
// there are none): T (condense(T^T K T)) T^T and T condense(T^T f).
Matrix14 condense_released_stiffness(const Matrix14& k, const MemberEndReleases& releases, const ReleaseFrames& frames,
                                     const Mat3& r);
Vector14 condense_released_load_vector(const Matrix14& k, const Vector14& f, const MemberEndReleases& releases,
                                       const ReleaseFrames& frames, const Mat3& r);
// The mass the same way: T (reduce(T^T K T, T^T M T)) T^T.
Matrix14 condense_released_mass(const Matrix14& k, const Matrix14& mass, const MemberEndReleases& releases,
                                const ReleaseFrames& frames, const Mat3& r);

// The end forces that the springs' moments at zero relative rotation give
// the member with its node DOFs held, condensed like the load vector (in
// member axes): the member's end forces are K_c u plus these. Exactly zero
// when no spring carries such a moment.
Vector14 condensed_spring_moments(const Matrix14& k, const MemberEndReleases& releases, const ReleaseFrames& frames,
                                  const Mat3& r);

// Some spring of the releases carries a moment at zero relative rotation.
bool has_spring_moments(const MemberEndReleases& releases);

// ---------------------------------------------------------------------------
// Local to global with releases

// The element matrix in global axes at the member's nodes: K_local condensed
// (a failure message gets " [member {id}]"), turned to global axes with
// `member_transformation` of the end positions (deformed ones when
// `displacements` are given), then carried through the end offsets. K_local
// need not be the elastic stiffness: any local element matrix goes the same
// way.
Matrix14 member_local_stiffness_with_releases(const document::Member& member, const NodeMap& nodes,
                                              const Matrix14& k_local, const MemberEndReleases& releases,
                                              const ReleaseFrames& frames, const Vector14* displacements = nullptr);

// The same with the releases of the member's hinges at their initial
// stiffness (curves evaluated without actions).
Matrix14 member_stiffness_elastic_releases(const document::Member& member, const NodeMap& nodes,
                                           const Matrix14& k_local, const HingeMap& hinges,
                                           const Vector14* displacements = nullptr);

// The same forces in global axes at the member's nodes (through the end
// offsets), for the member at its undeformed position.
Vector14 member_spring_moment_forces(const document::Member& member, const NodeMap& nodes, const Matrix14& k_local,
                                     const MemberEndReleases& releases, const ReleaseFrames& frames);

// The same with the curves at the member's current hinge end forces and the
// curve states.
Matrix14 member_stiffness_curve_releases(const document::Member& member, const NodeMap& nodes,
                                         const Matrix14& k_local, const HingeMap& hinges,
                                         const Vector14* displacements, const MemberHingeEndForces& hinge_end_forces,
                                         const HingeCurveState& curve_states);

}  // namespace zelk::elements
