// Which tension-only and compression-only members take part in a solve.
//
// A Tension member carries axial force only in tension, a Compression member
// only in compression. The `ActiveSet` records which of them are engaged; the
// stiffness assembly enters a disengaged one with 1e-10 of its stiffness. The
// passes here revise the set from the axial forces N of a displacement state
// (positive in tension, undeformed geometry), walking the members in model
// order:
//
//   update_active_set_traced             one pass of the solve loops: engaged
//                                        members whose force has the wrong
//                                        sign beyond `tol` switch off; with
//                                        reactivation, disengaged ones switch
//                                        on again beyond 5 x axial_slack (ten
//                                        times the usual tol of
//                                        0.5 x axial_slack), so a member does
//                                        not chatter around zero force
//   active_set_from_displacement         a fresh set from the force signs
//                                        within 0.5 x axial_slack
//   deactivate_slack_unilateral_members  the closing pass after a converged
//                                        loop: switches off only, beyond
//                                        axial_slack itself
//
// Members with a pretension other than 0 are never switched by the two
// revising passes: their force is set by the pretension, not by the
// displacement. A NaN force switches an engaged member off in the loop pass
// and never engages one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assembly/context.hpp"
#include "elements/corotational.hpp"
#include "linear/solve_trace.hpp"

namespace zelk::linear {

using elements::ActiveSet;

// Every Tension and Compression member, engaged; with `cables_as_ties`
// every Cable too (see `member_switches`).
ActiveSet unilateral_member_ids(const model::PreparedModel& prepared, bool cables_as_ties = false);

// Whether the active set switches member `m`: a Tension or Compression
// member always; a Cable only when the set holds it, which only the
// first-order diagnosis of a failed second-order solve does (a cable is a
// catenary, whose own element slackens it; the first-order solve knows it
// only as a bar that takes compression, and so switches it as a
// tension-only one to tell whether the load leaves the structure a
// mechanism once the cables that would shorten drop out).
bool member_switches(const document::Member& m, const ActiveSet& active_set);

// The engagement of every member the set lists, sorted by member id: what
// tells two states of the set apart.
using ActiveSetSignature = std::vector<std::pair<std::uint32_t, bool>>;
ActiveSetSignature active_set_signature(const ActiveSet& active_set);

// One pass over the members the set switches at displacement `u`;
// true when it switched at least one. Reports one ActiveDecisionEvent per
// switch and one ActiveMapSummaryEvent at the end to `trace` when given.
bool update_active_set_traced(const model::PreparedModel& prepared, std::span<const double> u,
                              ActiveSet& active_set, double tol, bool allow_reactivation,
                              const SolveTrace& trace = {});

// Tension members engaged where N >= -0.5 s, Compression members where
// N <= 0.5 s (s = axial_slack); every such member gets an entry, pretensioned
// ones included.
ActiveSet active_set_from_displacement(const model::PreparedModel& prepared, std::span<const double> u);

// Switches off each engaged member without pretension whose force has the
// wrong sign beyond axial_slack; never engages. True when it switched any.
bool deactivate_slack_unilateral_members(const model::PreparedModel& prepared, std::span<const double> u,
                                         ActiveSet& active_set);

// What holds the load at displacement `u` under load `f` when the members
// `active_set` has switched off leave a mechanism: a disengaged member keeps
// 1e-10 of its stiffness, so the structure stands only on that trace, and
// the load drives it as far as the trace lets it (thousands of metres under
// a push of a few newtons). The sign is the share of the load's work
// u . f that the traces store; a structure that stands without the slack
// members leaves them a share of the order of 1e-10 times the ratio of
// their stiffness to its own, a mechanism nearly all of it. A load that does
// not move the mechanism (gravity on a frame whose slack braces only hold
// its sway) leaves the traces nothing and is no finding. The result is the
// detail of the "singular_model" message: the slack members by kind (as
// drawn) and the nodes the load moves, with the largest translation; none
// when nothing is slack or the structure stands without the slack members.
std::optional<std::string> slack_mechanism_detail(const model::PreparedModel& prepared, std::span<const double> u,
                                                  std::span<const double> f, const ActiveSet& active_set);

// Where a motion `v` of the structure (a vector over the DOF layout) is
// largest, named by direction and node as drawn: "X at nodes 1, 2, 3, 4;
// RZ at node 5", every DOF that moves by at least half the largest over
// the nodes as drawn (a scissor hinge's connector DOF named at its node),
// at most ten nodes a direction listed before the count of the others.
// Empty when `v` does not fit the layout, is not finite or does not move.
std::string largest_motion_text(const model::PreparedModel& prepared, std::span<const double> v);

// What of that motion no stiffness of double precision holds: for each
// section whose members at a node the motion moves (as above) have G·J·L²
// below kernels::kMechanismPivotRatio of E·i_w (their St Venant torsion
// beside their warping terms is less than the factorisation tells from
// nothing), "; section {id} has i_w = {value in the document's units},
// which gives member(s) {ids} a St Venant torsion stiffness G·J·L² of
// {share} times its warping stiffness E·i_w: ...", sections by id. Empty
// where there is none. Such a member twists exactly where its warping is
// held; where nothing holds it, only G·J holds the twist.
std::string lost_torsion_text(const model::PreparedModel& prepared, std::span<const double> v);

// The text of the "singular_model" error of result set `name` whose state
// `detail` says is no equilibrium of the structure.
std::string no_unique_equilibrium_text(std::string_view name, std::string_view detail);

// The detail of that error for a state whose stiffness was factorised only
// with its diagonal regularised: `motion` names what the regularisation
// held (`regularised_motion`), none where it is empty.
std::string regularised_stiffness_detail(std::string_view motion);

}  // namespace zelk::linear
