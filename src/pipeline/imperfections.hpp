// Load combinations solved on a geometry of their own: the nodes shifted by
// the sway and translation imperfections of every imperfection case that
// lists the combination.
//
// Each imperfect combination is solved on a copy of the working model (the
// loads already distributed, members already split) whose nodes are moved,
// prepared anew, with a solve state of its own: nothing an earlier solve
// left (lifted supports, engaged ties) reaches it. Member loads, those of
// surface loads included, stay as they were distributed on the perfect
// geometry: a sway of a few millimetres must not move a wall out of the
// plane of its load polygon. The result records are written on the copy,
// so reactions and plate results stand where the copy's nodes are, and the
// applied-load totals of the equilibrium self-check are taken there too.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "document/results.hpp"
#include "document/zelk.hpp"
#include "pipeline/self_checks.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::pipeline {

// The ids of the combinations of `analysis`, in document order, that some
// imperfection case lists (`listed`), or that none lists (the regular stage
// solves those).
std::vector<std::uint32_t> combination_ids_with_imperfections(const document::Analysis& analysis, bool listed);

// Moves the nodes of `copy` by the translation, then the sway,
// imperfections of every imperfection case that lists `combination_id` (a
// case listing it twice counts once), all measured on the unshifted
// coordinates. A translation imperfection moves the nodes of each member set
// along its unit axis in proportion to their distance from the set's first
// node, by `magnitude` at the farthest one; a sway imperfection moves every
// node by `magnitude` times its height above the reference point along
// axis x height direction. Imperfections that cannot be applied (missing
// sets, members or nodes, degenerate vectors, a magnitude below 1e-12) move
// nothing.
void apply_geometric_imperfections(document::ZELK& copy, std::uint32_t combination_id);

// Below this a length, a direction or a sway ratio of an imperfection counts
// as zero: it moves nothing.
inline constexpr double kNegligibleImperfection = 1e-12;

// For every member set that a translation imperfection of `analysis` names,
// the distance from its reference node (the start of its first member) to
// its farthest node, over which the imperfection's shift grows from 0 to its
// magnitude, as `apply_geometric_imperfections` measures it on `model`; a
// set it can move nothing of is left out.
std::unordered_map<std::uint32_t, double> translation_reaches(const document::Model& model,
                                                              const document::Analysis& analysis);

// What the imperfect stage hands to the finishing of the results: the
// written result sets in solve order, the failures, and the applied-load
// totals of every set on its own geometry.
struct ImperfectStageResults {
    std::vector<document::Results> sets;
    std::vector<document::SolveFailure> failures;
    AppliedTotalsMap totals;
    bool empty() const { return sets.empty() && failures.empty(); }
};

// Solves `combination_ids` side by side on the pool (in slices, which bound
// the copies alive at once: to second order `second_order_solves_side_by_side`
// with `solve_bytes` each, `second_order_solve_bytes` of the perfect model's
// analysis, to first order `parallel::max_parallel_solves`), each on
// its imperfect copy of `working` (second order when the analysis is, else
// first order with the engagement loop of one-way supports where the model
// has them);
// `load_cases` holds the load-case sets of the perfect model, which seed the
// start state. A failure is recorded ("Imperfect combo {} second-order
// error: {}", "Imperfect combo {} precompute error: {}", "Imperfect combo {}
// error: {}") and the other combinations are solved; sets and failures
// come in the order of `combination_ids`. Their member results
// hold `kept` (the blocks of the prepared model of the other stages); the
// nodes inside divided members and the members as drawn are those of
// `perfect`, the prepared model of the other stages.
ImperfectStageResults run_imperfect_combination_stage(const document::ZELK& working, const model::PreparedModel& perfect,
                                                      const model::KeptBlocks& kept,
                                                      const recovery::ResultSets& load_cases,
                                                      const std::vector<std::uint32_t>& combination_ids,
                                                      double solve_bytes);

// Adds the stage's sets to `bundle` under their names, replacing a set stored
// under the same name, and appends its failures to `solve_failures`.
void store_imperfect_results(ImperfectStageResults& stage, document::ResultsBundle& bundle);

}  // namespace zelk::pipeline
