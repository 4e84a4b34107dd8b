// What a buckling run says about the shape of its modes: the classification
// of one mode (how its translation divides between the global axes, how many
// nodes take part, how much is a rotation of the height levels about the
// vertical, a label and a harmonic number counted along the height), and the
// count of compressed members that a single element spans, for which a linear
// buckling analysis overstates the critical load factor.
//
// Pure arithmetic on the nodes and a mode vector: nothing here reads a model
// or fails on its values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "document/model_frame.hpp"
#include "document/results_dynamic.hpp"
#include "elements/dof_layout.hpp"
#include "elements/member_frame.hpp"

namespace zelk::dynamics {

using elements::Vec3;

// One node of the mode: its position and translation.
struct NodeSample {
    Vec3 position = Vec3::Zero();
    Vec3 translation = Vec3::Zero();
};

// The classification of the mode phi (translations of the node at place i of
// `numbering` at 7 i + 0..2) over the nodes in model order, `up` the unit vertical:
// "local" when no more than 15 % of the nodes take part, "torsional" when at
// least half the horizontal motion is a rotation of the levels, "sway_x|y|z"
// when one global axis carries at least 60 % of the motion, else "mixed".
// A mode whose translations are round-off against its rotations
// (`ModeScale::translates`) is classified from the rotations of its nodes:
// "torsional" when at least half of their square is a twist about `up`, else
// "local" (members bending between nodes that do not move); its translation
// fractions are 0 and its twist fraction that share.
document::BucklingModeClassification classify_buckling_mode(std::span<const document::Node> nodes,
                                                            const elements::NodeNumbering& numbering,
                                                            std::span<const double> phi, const Vec3& up);

// The classification of a mode of a model whose members may be divided, as
// its nodes as drawn (`drawn`, those the mode's displacements report) show
// it, `nodes` being every node of the model. A mode in which a node inside
// a member translates more than kOwnMotionShare times as far as any node as
// drawn (largest components, beyond round-off) is the members' own buckling
// between their joints: "local", with no harmonic, whatever the joints do
// (a beam that buckles sideways between joints that only turn, a column
// bending out of its plane between held joints, are no sway of the frame).
// A mode whose nodes as drawn move by round-off only (`drawn_nodes_move`) is
// classified from every node of the model: a column twisting between fork
// supports is "torsional", never a sway of the round-off's direction.
inline constexpr double kOwnMotionShare = 2.0;
document::BucklingModeClassification classify_drawn_buckling_mode(std::span<const document::Node> nodes,
                                                                  std::span<const document::Node> drawn,
                                                                  const elements::NodeNumbering& numbering,
                                                                  std::span<const double> phi, const Vec3& up);

// Reorders node indices by ascending height position . up; stable.
void sort_nodes_by_height(std::vector<std::size_t>& indices, std::span<const NodeSample> samples, const Vec3& up);

// The height levels, lowest first: runs of the height-sorted nodes within
// max(0.001 x the height range, 1e-12) of each run's first node.
std::vector<std::vector<std::size_t>> height_levels(std::span<const NodeSample> samples, const Vec3& up);

// The mean translation along global axis 0, 1 or 2 of each level.
std::vector<double> level_mean_translation(std::span<const NodeSample> samples,
                                           std::span<const std::vector<std::size_t>> levels, int axis);

// Sign changes between consecutive values whose magnitude is at least 0.001
// of the largest.
std::uint32_t count_sign_changes(std::span<const double> values);

// (a, b) of one level: with rho_i the horizontal offset of node i from the
// level's centroid, a = sum u_i . (up x rho_i) and b = sum |up x rho_i|^2, so
// a / b is the level's rotation about the vertical and a^2 / b the squared
// translation it explains.
std::pair<double, double> level_twist_terms(std::span<const NodeSample> samples, std::span<const std::size_t> level,
                                            const Vec3& up);

}  // namespace zelk::dynamics
