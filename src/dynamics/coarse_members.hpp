// Members that one element represents, said in the warnings of the eigen
// analyses. A straight member's static results do not depend on how many
// elements it is cut into; its modes and buckling loads do: one cubic
// element cannot take the shape of a half-wave. The warnings name the
// members and the error that may follow (measured on single members against
// their closed forms).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "assembly/stiffness.hpp"
#include "document/result_set.hpp"
#include "model/prepared_model.hpp"

namespace zelk::dynamics {

// At most this many ids are listed in a warning; the rest are counted.
inline constexpr std::size_t kListedMembers = 10;

// "3, 7 and 12", or "1, 2, …, 10 and 5 more".
std::string member_id_list(std::span<const std::uint32_t> ids);

// "buckling_unrefined_mesh" for the compressed members (|N| at least 1e-4
// of the largest compression and the axial-force threshold) that are one
// element each, in the geometric stiffness `k_g` of a buckling run.
std::optional<document::SolverMessage> buckling_unrefined_mesh_warning(
    const model::PreparedModel& prepared, const assembly::MemberGeometricStiffnessList& k_g);

// "preload_unrefined_mesh" for the same members under a modal preload: the
// preload's buckling load is overstated with them, so a preload beyond it
// can still show positive eigenvalues.
std::optional<document::SolverMessage> preload_unrefined_mesh_warning(
    const model::PreparedModel& prepared, const assembly::MemberGeometricStiffnessList& k_g);

// "modal_unrefined_mesh" for the members with mass (not Rigid, not Cable)
// that are one element each.
std::optional<document::SolverMessage> modal_unrefined_mesh_warning(const model::PreparedModel& prepared);

}  // namespace zelk::dynamics
