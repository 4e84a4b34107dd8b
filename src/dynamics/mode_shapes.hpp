// What the modal and buckling results report of a mode vector: the vector
// scaled to a unit largest nodal translation, its node displacements, and
// the participation sums of a mode against unit ground motions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "document/model_frame.hpp"
#include "document/result_set.hpp"
#include "elements/dof_layout.hpp"

namespace zelk::dynamics {

// A copy of v divided by the largest |translation| over the nodes (NaN
// ignored), every entry included; unchanged when no translation moves.
std::vector<double> normalize_mode_by_max_translation(std::span<const document::Node> nodes,
                                                      std::span<const double> v);

// The seven DOFs of every node of the list, by node id (a repeated id keeps
// the last node); connector DOFs are not reported.
std::map<std::uint32_t, document::NodeDisplacement> mode_shape_node_displacements(
    std::span<const document::Node> nodes, std::span<const double> v);

// L_k = iota_k^T (M phi) for the unit ground motions k = X, Y, Z, RX, RY,
// RZ: DOF k of every node slot below the layout's node DOF count, plus each
// connector DOF of the matching group (translations for X, Y, Z, rotations
// for RX, RY, RZ) weighted by its axis component.
std::array<double, 6> participation_sums(std::span<const double> mass_times_mode, const elements::DofLayout& layout);

}  // namespace zelk::dynamics
