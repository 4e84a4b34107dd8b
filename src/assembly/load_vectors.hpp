// The applied load of a solve as one vector over the model's global DOFs.
//
// A load case contributes its nodal loads and moments, its member line loads
// (the document's distributed loads, then those that model preparation
// derived from surface loads and self-weight) and its loads on plate
// elements. Member point loads and point moments never arrive here as such:
// splitting the members turned them into nodal loads and moments at the
// split nodes before any solve. A combination is the factored sum of its
// load cases plus the member pretension, once.
//
// Load directions are not normalised: the applied vector is magnitude times
// direction. Nothing is cached between calls.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "assembly/context.hpp"
#include "document/loads.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/member_frame.hpp"

namespace zelk::assembly {

// Member id -> a matrix in member local axes added to the member's elastic
// stiffness where its line loads are condensed at released ends (the
// second-order solution passes each member's geometric stiffness).
using MemberExtraStiffness = std::unordered_map<std::uint32_t, elements::Matrix14>;

// The load vector of the first load case with `load_case_id` (zeros when no
// load case has it), with `total_dof_count` entries. Line loads on a hinged
// Normal or Rigid member are condensed at its released ends with its local
// elastic stiffness (plus its `extra_stiffness` entry), the releases taken at
// the trial hinge end forces and curve states of the state. A load on a
// missing member is skipped; a member whose stiffness cannot be built takes
// its load uncondensed. No failure result: an index outside the vector is an
// InternalError ("Matrix index out of bounds.").
DofVector assemble_load_case_vector(const PreparedModel& prepared, const SolveState& state,
                                    std::uint32_t load_case_id, const MemberExtraStiffness* extra_stiffness = nullptr);

// factor x `assemble_load_case_vector` over the `load_case_factors` of the
// first combination with `combination_id`, then `add_pretension_loads` once,
// unfactored. Throws zelk::Error "LoadCombination {} not found.".
DofVector assemble_combination_vector(const PreparedModel& prepared, const SolveState& state,
                                      std::uint32_t combination_id,
                                      const MemberExtraStiffness* extra_stiffness = nullptr);

// Adds into f, for every Tension or Compression member with a pretension P
// other than 0, P along the chord from its start node to its end node at the
// start node and -P at the end node (no offsets), so a positive pretension
// pulls the nodes together. Members shorter than 1e-12 or with a missing end
// node are skipped. Cables are not handled here: their pretension sets the
// rest length of the cable element.
void add_pretension_loads(const PreparedModel& prepared, std::span<double> f);

// `assemble_load_case_vector`, then `add_pretension_loads`. Never fails.
DofVector load_case_vector_with_pretension(const PreparedModel& prepared, const SolveState& state,
                                           std::uint32_t load_case_id);

// The loads on the plate family in a load case: the case's surface loads on
// the plate elements whose centroid they cover, its plate pressures and, in
// the self-weight case, the plates' own weight, added into `f` element by
// element in list order.
void add_plate_loads(const PreparedModel& prepared, const document::LoadCase& load_case, std::span<double> f);

}  // namespace zelk::assembly
