// The rigid-link transformation u = T u_r, and the snapshot of connector DOF
// values kept with a solved case.
//
// Under LinearMpc, rigid members are not elements: every node of a rigid
// group other than its master follows its parent by exact rigid-body
// kinematics, u_slave = u_parent + theta_parent x r, theta_slave =
// theta_parent, warping_slave = warping_parent, and the solve works on the
// reduced variables u_r. The slave DOFs get no reduced variable. Neither do
// the DOFs that nothing stiffens (they are held at zero this way instead of
// leaving empty rows), except a parent DOF that drives a stiffened slave DOF.
// Connector DOFs of scissor hinges are unknowns like node DOFs: they keep a
// reduced variable unless nothing stiffens them, so a released hinge stays
// released.
//
// T is sparse (n_full x n_reduced): a retained DOF has a unit row, a slave
// DOF at most seven entries (its group master's columns), every other row is
// empty. The reduced system is K_r = T^T K T and F_r = T^T F
// (`sparse_congruence`, `sparse_transpose_mul_dense`), sparse as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "assembly/context.hpp"
#include "assembly/rigid_graph.hpp"
#include "document/result_set.hpp"
#include "kernels/sparse.hpp"

namespace zelk::assembly {

struct RigidMpcTransform {
    // u = t u_r; n_full rows (the layout's `total_dof_count`), one column per
    // reduced variable. The identity when nothing is eliminated.
    kernels::CscMatrix t;
    // Reduced column of each full DOF, `kNoColumn` for an eliminated one.
    std::vector<std::size_t> full_to_reduced;

    // The links it eliminates, as tree edges (parents first); none under
    // RigidMember.
    RigidGraph links{};

    static constexpr std::size_t kNoColumn = std::numeric_limits<std::size_t>::max();

    std::size_t full_dof_count() const { return t.nrows; }
    std::size_t reduced_dof_count() const { return t.ncols; }
    // The reduced column of full DOF i, none when i has none (or lies
    // beyond the numbering).
    std::optional<std::size_t> reduced_column(std::size_t i) const {
        if (i >= full_to_reduced.size() || full_to_reduced[i] == kNoColumn) return std::nullopt;
        return full_to_reduced[i];
    }
};

// The transformation of the prepared model. RigidMember: the identity over
// every DOF. LinearMpc: as described above. Throws the zelk::Error of
// `build_rigid_groups` unchanged.
RigidMpcTransform build_rigid_mpc_transform(const PreparedModel& prepared);

// The tension of every edge of `graph` (in its order) in a state whose
// out-of-balance forces are `out_of_balance` (K u - f over the full DOFs,
// supported entries included; translations read): the edge carries what
// lies beyond its child, the sum G of those forces over the child and the
// nodes that hang from it, or, where a `supported` DOF holds one of those
// nodes along the edge, the sum over the rest of its group with the sign
// turned (the group balances); where supports hold both sides along it, the
// sum beyond with the supported entries left out. T = -G . r / |r|. Linear
// in `out_of_balance`: the tensions of K du are their change with du.
std::vector<double> rigid_edge_tensions(const PreparedModel& prepared, const RigidGraph& graph,
                                        std::span<const double> out_of_balance,
                                        std::span<const std::uint64_t> supported);

// The P-Delta of the eliminated links, over the full DOFs: each link (a tree
// edge from parent to child, arm r) under its tension turns with its group
// as a string does, `rigid_arm_chord_stiffness` on the translations of its
// two nodes (the reduction through T turns it onto the group master's
// rotations). Links whose |T| lies below the axial-force threshold, and
// every axis of `pdelta_suppress_axes` unless `all_axes`, carry nothing.
kernels::CscMatrix rigid_link_geometric_stiffness(const PreparedModel& prepared, const RigidMpcTransform& transform,
                                                  std::span<const double> tensions, bool all_axes);

// What the links' forces at u change by when their tensions change by
// `tension_change` (one per link; the tension itself as above decides which
// links carry anything): each link's string force per unit tension at u
// times its change, added to `out` (full DOFs).
void add_rigid_link_tension_change(const PreparedModel& prepared, const RigidMpcTransform& transform,
                                   std::span<const double> tensions, std::span<const double> u,
                                   std::span<const double> tension_change, bool all_axes, std::span<double> out);

// u = t u_r (every column of `reduced`), or a copy when t is square.
kernels::DenseMatrix expand_reduced_vector(const RigidMpcTransform& transform, const kernels::DenseMatrix& reduced);

// True when the model's layout numbers at least one connector DOF.
bool has_extra_dofs(const PreparedModel& prepared);

}  // namespace zelk::assembly
