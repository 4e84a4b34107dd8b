// How far a state of the second-order solve is from equilibrium, and the
// small records around that measure.
//
// A residual mixes forces (N) and moments (N m) in one vector. Weighting the
// rotation rows by 1/L and the warping rows by 1/L^2, with L the median
// member length, makes a moment row count like the force that would produce
// it over a typical member, so that neither kind swamps the norm. Relative
// measures divide by max(norm of the load, 1): a zero load or a zero state
// never divides by zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assembly/rigid_transform.hpp"
#include "assembly/support_constraints.hpp"
#include "document/result_set.hpp"
#include "elements/corotational.hpp"
#include "elements/dof_layout.hpp"
#include "elements/hinge_curves.hpp"
#include "kernels/sparse.hpp"
#include "linear/active_set.hpp"

namespace zelk::nonlinear {

using DofVector = std::vector<double>;

// One weight per DOF of `layout` (its `total_dof_count`): 1, except, when
// `median_length` L > 0, 1/L on node rotations and on connector DOFs of a
// rotational release, 1/L^2 on warping.
DofVector dof_weights(const elements::DofLayout& layout, double median_length);

// Euclidean norm of the element-wise product w o x (w and x of one length).
double weighted_norm(std::span<const double> weights, std::span<const double> x);

double euclidean_norm(std::span<const double> x);

// ||w o r|| / max(||w o f||, 1); a reference that is not a number counts as
// 1. `r` is the residual with its constrained rows already zeroed.
double weighted_relative_residual(std::span<const double> r, std::span<const double> f,
                                  std::span<const double> weights);

// r = f_int - f with the constrained DOFs zeroed.
DofVector constrained_difference(std::span<const double> f_int, std::span<const double> f,
                                 std::span<const std::size_t> constrained);

struct ConstrainedResidual {
    DofVector r;  // full length, constrained rows zero
    double relative = 0.0;
};

// r = f_int - f with the constrained rows zeroed, and ||r|| / max(||f||, 1);
// with a rigid-link transformation T the norms are taken in the reduced
// coordinates: ||T^T r|| / max(||T^T f||, 1), T^T r without the reactions of
// the supports' `constraints` on the reduced system
// (`remove_support_reactions`).
ConstrainedResidual constrained_residual(std::span<const double> f_int, std::span<const double> f,
                                         std::span<const std::size_t> constrained,
                                         const assembly::RigidMpcTransform* transform,
                                         std::span<const assembly::ReducedConstraint> constraints = {});

// The P-Delta of the rigid links `transform` eliminates, at the internal
// forces f_int of a full displacement u under the load f: their tensions at
// the out-of-balance forces f_int - f (`rigid_edge_tensions`, `supported`
// the DOFs the supports hold) and their string stiffness there
// (`rigid_link_geometric_stiffness`, full DOFs). `add_rigid_link_forces`
// also adds that stiffness times u to f_int.
struct RigidLinkTerms {
    std::vector<double> tensions;
    kernels::CscMatrix stiffness;
};
RigidLinkTerms rigid_link_terms(const model::PreparedModel& prepared, const assembly::RigidMpcTransform& transform,
                                std::span<const double> f_int, std::span<const double> f,
                                std::span<const std::uint64_t> supported);
RigidLinkTerms add_rigid_link_forces(const model::PreparedModel& prepared,
                                     const assembly::RigidMpcTransform& transform, std::span<const double> u,
                                     std::span<const double> f, std::span<const std::uint64_t> supported,
                                     DofVector& f_int);

// ||A x - b|| / reference for a sparse square A; the caller floors the
// reference.
double linear_residual_norm(const kernels::CscMatrix& a, std::span<const double> b, double reference,
                            std::span<const double> x);

// A x for a sparse A (columns == x.size()).
DofVector sparse_times(const kernels::CscMatrix& a, std::span<const double> x);

// The key of the elastic stiffness cache and the record of the active-set
// history: the signature the first-order loop keeps too.
using linear::active_set_signature;
using linear::ActiveSetSignature;

// "vx", "vy", "vz", "mx", "my", "mz"; "?" for any other index.
const char* hinge_dof_name(std::size_t dof);

// A secant's relative change `change` as the messages write it: in per
// cent, one decimal ("12.5").
std::string secant_change_percent(double change);

// The sentence naming the connector whose secant has not settled, with
// 100 x `value` %; an infinite `value` (the connector changed between its
// yielding line and its secant) says so in words. Empty without a location.
std::string hinge_location_label(const std::optional<elements::HingeCurveKey>& location, double value);

// Whether a solve that stopped at relative residual `x` stands on the
// rounding floor of its internal forces, `rounding` being that floor
// measured at the state in the same relative measure (`rounding_residual`):
// x at most 100 times it, and at most 0.01. A NaN says no.
bool at_rounding_floor(double x, double rounding);

// Where a solve stopped, in a message: "load step 3, λ = 0.6000", or the
// load factor alone for `step_index` 0 (a step of no index: the whole load
// of a corotational solve).
std::string stopped_place(std::uint64_t step_index, double lambda);

// `second_order_residual_floor`: the solve stopped at relative residual `x`
// (load step `step_index` at load factor `lambda`, tolerance `tol`); the
// wording tells a rounding floor (`at_rounding_floor` with `rounding`) from
// a stall.
document::SolverMessage residual_floor_message(double x, double lambda, std::uint64_t step_index, double tol,
                                               double rounding);

// `hinge_secant_not_settled`: a hinge secant still `x` (a fraction) away from
// its curve (infinite: it changed between yielding line and secant), with
// the connector sentence when the location is known.
document::SolverMessage hinge_secant_message(double x, const std::optional<elements::HingeCurveKey>& location);

}  // namespace zelk::nonlinear
