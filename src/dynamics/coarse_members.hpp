// What is said of members whose division for an eigen analysis stopped
// before it was fine enough (pipeline: the members are divided and the
// analysis solved again until no member needs more pieces; the rounds are
// bounded).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "document/result_set.hpp"

namespace zelk::dynamics {

// At most this many ids are listed in a warning; the rest are counted.
inline constexpr std::size_t kListedMembers = 10;

// "3, 7 and 12", or "1, 2, …, 10 and 5 more".
std::string member_id_list(std::span<const std::uint32_t> ids);

// "buckling_unrefined_mesh" naming the members (as drawn) that still needed
// more pieces, with the change the last division made to the highest
// critical load factor (a fraction; NaN: no division was possible).
document::SolverMessage buckling_unrefined_mesh_warning(std::span<const std::uint32_t> ids, double last_change);

// "modal_unrefined_mesh": the same for the highest frequency of a modal
// analysis.
document::SolverMessage modal_unrefined_mesh_warning(std::span<const std::uint32_t> ids, double last_change);

// "modal_unrefined_mesh" naming the members (as drawn) that the most pieces
// a member takes leave too coarse for the modes asked from `frequency` (Hz)
// up, which no division served.
document::SolverMessage modal_unresolved_modes_warning(std::span<const std::uint32_t> ids, double frequency);

// "modal_unrefined_mesh" naming the members (as drawn) that a division
// would have served from `frequency` (Hz) up but was left out for its cost,
// the model divided for them having `divided_free_dofs` free DOFs.
// "buckling_unrefined_mesh" of the members left coarser than the critical
// load factors asked from `load_factor` up need, for the work of the eigen
// solve of the model divided for them (`divided_free_dofs`).
document::SolverMessage buckling_undivided_members_warning(std::span<const std::uint32_t> ids, double load_factor,
                                                           std::size_t divided_free_dofs);

document::SolverMessage modal_undivided_members_warning(std::span<const std::uint32_t> ids, double frequency,
                                                        std::size_t divided_free_dofs);

}  // namespace zelk::dynamics
