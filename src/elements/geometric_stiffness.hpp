// The geometric (stress) stiffness of a member under its axial force N,
// positive in tension: the P-Delta effect of second-order solves, buckling
// and preloaded modal analyses.
//
// Four forms, each a symmetric Matrix14 in member local axes proportional to
// N, with L the distance between the end points (offsets included); callers
// turn them to global axes like the elastic stiffness:
//   consistent  the cubic-beam form (6/5 N/L, N/10, 2NL/15, -NL/30) in both
//               bending planes, N/L axially, N k_t / L on the twist
//   string      N/L on the transverse translations
//   bar         N/L on all three translations
//   torsional   N k / L on the twist DOFs alone
// Warping DOFs get nothing.
#pragma once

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

Matrix14 member_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n, double k_t);
// The consistent form for a member measured in its turned (corotated)
// frame: the same bending and twist terms, none on the axial DOFs, whose
// stretch the frame already measures exactly.
Matrix14 member_corotated_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n,
                                              double k_t);

Matrix14 member_string_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n);
Matrix14 member_bar_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n);
Matrix14 member_torsional_geometric_stiffness(const document::Member& member, const NodeMap& nodes, double n,
                                              double k);

// The member's geometric stiffness at the axial force that the global
// displacements u give it (undeformed axis; axial end springs of a Normal
// member in series). None for a Rigid member and when
// |N| < max(0.5 axial_slack, 1e-6). Truss kinds take the string form; other
// members the bar form under the Simplified formulation and the consistent
// one with the section's Wagner coefficient otherwise. The hinge end forces
// are used only when the map is given and not empty. Reads only.
std::optional<Matrix14> member_geometric_stiffness_at_state(const document::AnalysisOptions& options,
                                                            const document::Member& member,
                                                            const AssemblyContext& context, std::span<const double> u,
                                                            const MemberHingeEndForces* hinge_end_forces,
                                                            const HingeCurveState* curve_states);

// Zeroes the rows and columns of the translations along each axis that
// `pdelta_suppress_axes` names ("X", "Y", "Z" in either case; other entries
// are ignored).
void apply_pdelta_suppress_axes(const document::AnalysisOptions& options, Matrix14& k);

}  // namespace zelk::elements
