// The second-order solve of one load case or one load combination on a solve
// state of its own: the load vector, the start state, the share of the
// self-weight case that cables carry, and the engagement loop of one-way
// supports around the Newton solve (second_order_solve.hpp). Each call reads
// the prepared model only, so any number of them run at once.
//
// A cable carries its own weight inside its element, scaled by the share of
// the self-weight load case in what is solved: 1 for the self-weight case
// itself and 0 for any other load case; in a combination the sum of the
// factors with which it lists the self-weight case.
//
// Failures throw zelk::Error: "Second-order plate analysis is not
// implemented yet.", "LoadCase {} not found.", "LoadCombination {} not
// found." and the messages of the solve.
#pragma once

#include <cstdint>

#include "document/analysis.hpp"
#include "kernels/sparse.hpp"
#include "linear/solve_trace.hpp"
#include "model/prepared_model.hpp"
#include "nonlinear/second_order_solve.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::nonlinear {

// `stage` holds what every solve of the stage shares (second_order_solve.hpp).
recovery::SolvedSet solve_second_order_load_case(const model::PreparedModel& prepared, std::uint32_t load_case_id,
                                                 std::uint64_t max_iterations, const SecondOrderStage& stage,
                                                 const linear::SolveTrace& trace = {});

// The combination starts from the superposition of its load cases' sets in
// `load_cases` where they are all there.
recovery::SolvedSet solve_second_order_combination(const model::PreparedModel& prepared,
                                                   const recovery::ResultSets& load_cases,
                                                   std::uint32_t combination_id, std::uint64_t max_iterations,
                                                   const SecondOrderStage& stage,
                                                   const linear::SolveTrace& trace = {});

// The share of the self-weight load case in the load case or combination
// `reference` names.
double self_weight_share(const model::PreparedModel& prepared, const document::LoadReference& reference);

}  // namespace zelk::nonlinear
