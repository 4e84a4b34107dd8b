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
// direction. The free functions cache nothing between calls;
// `LoadCaseVectors` keeps the vectors of one state's load cases, so that the
// combinations of a solve stage are formed from them and no case is built
// twice.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "assembly/context.hpp"
#include "assembly/element_family.hpp"
#include "document/loads.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/member_frame.hpp"

namespace zelk::assembly {

// The load vector of the first load case with `load_case_id` (zeros when no
// load case has it), with `total_dof_count` entries. Line loads on a hinged
// Normal or Rigid member are condensed at its released ends with its local
// elastic stiffness (plus its `extra_stiffness` entry), the releases taken at
// the trial hinge end forces and curve states of the state. A load on a
// missing member is skipped; a member whose stiffness cannot be built takes
// its load uncondensed. The loads at the nodes inside cut bars go on
// through their ties (elements::hand_on_tied_node_loads). No failure
// result: an index outside the vector is an InternalError ("Matrix index
// out of bounds.").
DofVector assemble_load_case_vector(const PreparedModel& prepared, const SolveState& state,
                                    std::uint32_t load_case_id, const MemberExtraStiffness* extra_stiffness = nullptr);

// The first combination with the id; throws zelk::Error "LoadCombination
// {} not found." where none has it.
const document::LoadCombination& find_load_combination(const PreparedModel& prepared, std::uint32_t id);

// factor x `assemble_load_case_vector` over the `load_case_factors` of the
// first combination with `combination_id`, then `add_pretension_loads` once,
// unfactored. Throws zelk::Error "LoadCombination {} not found.".
DofVector assemble_combination_vector(const PreparedModel& prepared, const SolveState& state,
                                      std::uint32_t combination_id,
                                      const MemberExtraStiffness* extra_stiffness = nullptr);

// The load vectors of the load cases at one state (`assemble_load_case_vector`,
// no pretension), each built once, the cases in parallel; combinations are
// formed from them as `assemble_combination_vector` forms them, to the bit.
class LoadCaseVectors {
public:
    // The vectors of the load cases with the given ids (an id no load case
    // has, or a repeated one, adds nothing).
    LoadCaseVectors(const PreparedModel& prepared, const SolveState& state, std::span<const std::uint32_t> ids);

    // The ids of the load cases that the given load cases and combinations
    // need: ascending, each once, only ids a load case has (an unknown
    // combination id adds nothing).
    static std::vector<std::uint32_t> needed_by(const PreparedModel& prepared,
                                                std::span<const std::uint32_t> load_case_ids,
                                                std::span<const std::uint32_t> combination_ids);

    // The vector of the first load case with `id`; none when it was not built
    // (the id names no load case, or was not asked for).
    const DofVector* find(std::uint32_t id) const;

    // `load_case_vector_with_pretension` of a built case: zeros plus the
    // pretension for an id no load case has. An id that names a load case
    // that was not built is an InternalError.
    DofVector load_case_with_pretension(const PreparedModel& prepared, std::uint32_t id) const;

    // `assemble_combination_vector` from the built cases, with its failure
    // for an unknown combination. A listed case that exists but was not
    // built is an InternalError.
    DofVector combination(const PreparedModel& prepared, std::uint32_t combination_id) const;

private:
    std::vector<std::uint32_t> ids_;  // ascending, one per built case
    std::vector<DofVector> vectors_;  // vectors_[k] belongs to ids_[k]
};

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

// Node id -> fx, fy, fz, mx, my, mz.
using NodalActions = std::map<std::uint32_t, std::array<double, 6>>;

// The nodal loads (forces) and nodal moments (moments), magnitude x
// direction, of the load case `reference` names (factor 1) or of every load
// case of the combination it names (each with its factor), summed node by
// node; a case or combination that nothing matches adds nothing.
NodalActions applied_nodal_actions(const document::LoadIndex& loads, const document::LoadReference& reference);


}  // namespace zelk::assembly
