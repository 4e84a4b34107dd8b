// The internal forces of the whole structure at a displacement state, and
// the corotational tangent, for the second-order solve.
//
// f_int(u) sums the resisting forces of the element families (their
// `end_forces` in the resisting form, computed in parallel, scattered in
// element order, so the vector is the same for any number of threads), the
// forces of the scissor-hinge connector springs and the support springs k u. The P-Delta form is the member's elastic stiffness by kind plus, when
// asked, its geometric stiffness at its own axial force; the corotational
// form takes the rigid-body motion of each member out first.
//
// When members fail, the message is that of the first failing member in
// model order, so the same input always gives the same message.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "assembly/stiffness.hpp"
#include "elements/corotational.hpp"
#include "elements/corotational_response.hpp"
#include "elements/hinge_curves.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"

namespace zelk::nonlinear {

using model::DofVector;
using model::PreparedModel;
using model::SolveState;
using model::SupportedNodeDisplacements;

// The member loops read the configuration of a solve state (the engagement
// of the unilateral members, the values of the support curves, the trial
// hinge end forces and curve states, the share of the self-weight case that
// cables carry) at a displacement given apart: a line search tries points
// that are not the state's.

class MemberTerms;

// f_int(u), P-Delta form; `with_geometric` adds each member's geometric
// stiffness at its state. With `terms` (member_terms.hpp), the members it
// holds take their forces from it, the same numbers to rounding. Throws
// zelk::Error with the first failing member's message, or the message of
// the support springs.
DofVector internal_force_vector(const PreparedModel& prepared, const SolveState& state, std::span<const double> u,
                                bool with_geometric, const MemberTerms* terms = nullptr);

// Per DOF, the sum of the magnitudes of the terms that cancel in f_int(u)
// (P-Delta form with the geometric terms): |K_ij u_j| over every member's
// elastic and geometric stiffness (a member the element calls form counts
// its total spread over its DOFs) and |k u| of the support springs. Machine
// epsilon times it is what the rounding of f_int can leave at each DOF.
DofVector internal_force_magnitudes(const PreparedModel& prepared, const SolveState& state,
                                    std::span<const double> u, const MemberTerms* terms);

// What the P-Delta tangent and Jacobian read of the members of `terms` at
// u: per linear member its axial force N and, where its geometric term acts
// (engaged, |N| at the threshold or above), G1 u_e, the change of its force
// per unit of N.
struct AxialTerms {
    std::vector<double> n;
    std::vector<elements::Vector14> g_u;
    std::vector<char> acting;
};
AxialTerms axial_terms(const PreparedModel& prepared, const SolveState& state, const MemberTerms& terms,
                       std::span<const double> u);

// The P-Delta tangent at the state's displacement on the pattern of
// `terms`: `elastic` (K_es on that pattern) plus each member's geometric
// stiffness (N G1 for the linear ones, the element call for the others).
// Values refilled in place.
void fill_tangent(const PreparedModel& prepared, const SolveState& state, const MemberTerms& terms,
                  const AxialTerms& axial, std::span<const double> elastic, kernels::CscMatrix& tangent);

// out += the part of the P-Delta Jacobian that the tangent leaves out:
// sum over the acting linear members of G1 u_e (dN/du_e . z_e), the change
// of their geometric forces with their axial forces.
void add_axial_coupling(const MemberTerms& terms, const AxialTerms& axial, std::span<const double> z,
                        std::span<double> out);

// What the connectors on the yielding lines of their diagrams add to f_int
// at u (P-Delta form, with the geometric stiffness): none when no connector
// stands on its line. A path that forms K u from the matrix adds it.
std::optional<DofVector> yielding_line_force_vector(const PreparedModel& prepared, const SolveState& state,
                                                    std::span<const double> u);

// f_int(u), corotational form (members that take part, connector springs,
// support springs). With `terms`, the members take their constant terms
// from it (`MemberTerms::corotational`), the same numbers.
DofVector corotational_internal_force_vector(const PreparedModel& prepared, const SolveState& state,
                                             std::span<const double> u, const MemberTerms* terms = nullptr);

// The corotational tangent at u: member tangents (the iterations' or the
// stability test's, `kind`), connector springs, support springs.
kernels::CscMatrix corotational_tangent_stiffness(
    const PreparedModel& prepared, const SolveState& state, std::span<const double> u,
    elements::CorotationalTangent kind = elements::CorotationalTangent::Iteration);

// The same on the pattern of `terms`, its values refilled in place.
void fill_corotational_tangent(const PreparedModel& prepared, const SolveState& state, const MemberTerms& terms,
                               std::span<const double> u, kernels::CscMatrix& tangent,
                               elements::CorotationalTangent kind = elements::CorotationalTangent::Iteration);

// For every node that carries a known support and is an end of some member
// (each node once, at its first appearance), the six entries UX .. RZ of
// `vector` at that node; nodes whose entries lie beyond the vector are left
// out. Handed an internal-force vector, these are the forces and moments at
// the supports, at which support stiffness curves are evaluated.
SupportedNodeDisplacements supported_node_values(const PreparedModel& prepared, std::span<const double> vector);

// The values at which support stiffness curves are read, for the internal
// forces `f_int` at displacement u whose support springs were those of
// `state`: the forces and moments that the structure puts into each
// supported node, f_int less the springs' own k u. (With the springs left in,
// the internal forces at a support balance the loads there, and a support
// without a load would always read its curve at zero.)
SupportedNodeDisplacements support_values(const PreparedModel& prepared, const SolveState& state,
                                          std::span<const double> f_int, std::span<const double> u);

// Whether the support springs at the support values of (f_int, u) agree
// with those of `state`, pair by pair within tol x the larger magnitude (a
// NaN stiffness is a change). When they do not, the state's support values
// become the new ones. Throws the messages of the support springs, the state
// unchanged then.
bool support_springs_settled(const PreparedModel& prepared, SolveState& state, std::span<const double> f_int,
                             std::span<const double> u, double tol);

// True when some support condition carries a stiffness curve.
bool any_support_stiffness_curve(const document::Model& model);

}  // namespace zelk::nonlinear
