// The results of a load combination formed from the stored results of its
// load cases, where the structure is linear: the factor-weighted sums of the
// cases' reactions, plate results and member results.
//
// A first-order solve on one stiffness with nothing that switches (no
// tension- or compression-only member, no Rigid member, no one-way or curved
// support, no second-order effect) is linear in its loads, and so is every
// recovery from it: end forces are K u less the fixed-end forces of the
// set's loads, plate forces likewise, reactions those sums less the nodal
// loads (springs -k u, a rigid group's share a fixed linear map). A
// combination's loads are the factored sum of its cases' loads, so its
// results are the factored sum of theirs, and summing the arrays is far
// cheaper than recovering the combination again. The caller decides that
// the structure is linear; the sums are made in the combination's list of
// factors, in order, so they repeat bit for bit for any thread count.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "document/result_set.hpp"
#include "model/prepared_model.hpp"
#include "recovery/plate_results.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::recovery {

// The load-case sets of one calculation, by load-case id; an id stored
// twice (a set that cannot be told apart) maps to null.
using LoadCaseSetIndex = std::unordered_map<std::uint32_t, const SolvedSet*>;

// The index of the load-case sets of `sets`, made once for a stage.
LoadCaseSetIndex load_case_set_index(const ResultSets& sets);

struct SuperposedResults {
    model::DofVector reactions;  // as the sets keep them (reaction_node_ids)
    PlateResults plate_results;
    // The members as the load-case sets hold them, summed: the ids of empty
    // records, the flat end forces, and records of blocks linear in the
    // loads (end forces, local end displacements, section forces at their
    // stations), their envelopes formed again from the sums as recovery
    // forms them. None when a record holds a deflected shape or an envelope
    // without the blocks it is formed from: the member results are then
    // recovered from the combination's own displacement.
    struct Members {
        std::vector<std::uint32_t> stubs;
        document::MemberEndForceArrays end_forces;
        MemberResults records;
    };
    std::optional<Members> members;
};

// The combination `combination_id` as the sum over its load-case factors (a
// case listed twice counting twice, a factor of 0 still needing its set) of
// factor x the stored set of that case. None, and the caller recovers, when
// the combination or a set of one of its cases is missing, when a set comes
// from a solve that is not first order on a regular stiffness (errors
// recorded, regularised stiffness), or when the sets do not have one shape
// (reaction length, plate elements and their nodes, member ids and blocks).
// Reads only.
std::optional<SuperposedResults> superpose_combination_results(const model::PreparedModel& prepared,
                                                               const LoadCaseSetIndex& load_cases,
                                                               std::uint32_t combination_id);

}  // namespace zelk::recovery
