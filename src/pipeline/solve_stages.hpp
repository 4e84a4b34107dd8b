// The solve stages of a calculation: every load case, then every load
// combination that no imperfection case lists, on the prepared model.
//
// Each stage picks one schedule from the model: a batched solve on one
// factorisation where every solve shares one linear stiffness, a cached
// factorisation shared by parallel combination jobs where only tension- or
// compression-only (or rigid) members differ, one solve at a time with the
// engagement loop of one-way supports otherwise. Every solve has a solve
// state of its own; parallel jobs share the prepared model and the stored
// load-case results read-only, and hand back one outcome each, in input
// order. Storing them, and recording failures, runs on the calling thread
// afterwards, so the stored results never depend on the number of threads.
//
// A failure that ends the calculation is thrown as zelk::Error with the
// stage's prefix ("Batched LC solve error: …", "LC {} linear error: …",
// "Batched combo solve error: …", "Combo precompute error: …"); a
// combination that fails in a parallel path is recorded as a `SolveFailure`
// and the run goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "nonlinear/second_order_solve.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::pipeline {

// One parallel job's result for one load case or combination.
struct CaseSolveOutcome {
    std::uint32_t item_id = 0;
    // The name of the solved result set, or the job's prefixed error.
    std::string name_or_error;
    std::optional<recovery::SolvedSet> result_set;
};

// Combination `id` to first order on a fresh solve state, the ties and
// struts starting from the superposed load cases of `load_cases`, with the
// engagement loop of one-way supports when the model has any. Throws the
// errors of the solve unchanged.
recovery::SolvedSet solve_combination_on_own_state(const model::PreparedModel& prepared,
                                                   const recovery::ResultSets& load_cases, std::uint32_t id);

// True when some support acts one way (PositiveOnly or NegativeOnly) or
// through a stiffness curve on any of its seven axes.
bool any_support_nonlinear_condition(const std::vector<document::NodalSupport>& supports);

// True when some member is Rigid, Tension or Compression.
bool any_unilateral_or_rigid_member(const std::vector<document::Member>& members);

// True when the analysis is second order: `order` Nonlinear, or a Cable
// member anywhere.
bool second_order_analysis(const document::Model& model, const document::Analysis& analysis);

// The memory one second-order solve needs beside what the process holds,
// as the bound on solves side by side counts it: kSecondOrderFactorCopies x
// the values of a factor of `pattern` (the tangent's factor, the
// corotational correction's or an LU one beside it, the stiffness matrices,
// vectors and the set's results, each smaller than a factor). 0 without an
// analysis.
inline constexpr double kSecondOrderFactorCopies = 4.0;
double second_order_solve_bytes(const kernels::SymbolicCholeskyPtr& pattern);

// How many of `count` second-order solves of `solve_bytes` each
// (`second_order_solve_bytes`) run side by side:
// `parallel::max_parallel_solves`, the resident size read after handing
// back the garbage of the stage before (0 bytes: ZELK_MAX_PARALLEL_SOLVES
// alone). Every second-order stage asks here.
std::size_t second_order_solves_side_by_side(std::size_t count, double solve_bytes);

// Whether second-order solves may run side by side at all
// (`parallel::max_parallel_solves`: ZELK_MAX_PARALLEL_SOLVES and the cores
// usable). Where they may not, the stiffness pattern's analysis sizes
// nothing, and is made only where a solve starts from it.
bool second_order_solves_may_share_the_cores();

// `pattern`, in the stages below: the symbolic analysis of `prepared`'s
// stiffness pattern (`linear::cache_symbolic_factorization`) that every
// second-order solve starts from and whose factor sizes the solves side by
// side; a second-order stage makes it itself when none is given and it
// serves (`second_order_solves_may_share_the_cores`, or a solve starts from
// it). The first-order schedules take none.

// Solves every load case of `prepared` when `solve_loadcases` is set, into
// `results`.
void run_load_case_stage(const model::PreparedModel& prepared, recovery::ResultSets& results,
                         const kernels::SymbolicCholeskyPtr& pattern = nullptr);

// Solves the combinations of `combination_ids` (the regular ones, in
// document order) into `results`, which holds the load cases solved before.
void run_combination_stage(const model::PreparedModel& prepared, recovery::ResultSets& results,
                           const std::vector<std::uint32_t>& combination_ids,
                           const kernels::SymbolicCholeskyPtr& pattern = nullptr);

// Both stages in their order; where both would take the batched schedule,
// one factorisation serves the load cases and the combinations.
// `starts`, where given, are the load cases' first-order displacements of
// this prepared model (second order), solved before. `pattern` is the
// analysis of the stiffness pattern; handed over, it goes as soon as no
// solve of the stages reads it. `critical_loads`: the second-order sets
// measure how near their critical loads they lie, for a division after.
// `earlier`: the corotational answers of the round before a division,
// carried onto this model, which the sets' corrections try first.
void run_solve_stages(const model::PreparedModel& prepared, recovery::ResultSets& results,
                      const std::vector<std::uint32_t>& combination_ids, kernels::SymbolicCholeskyPtr pattern = nullptr,
                      std::shared_ptr<const nonlinear::FirstOrderStarts> starts = nullptr,
                      bool critical_loads = false,
                      std::shared_ptr<const nonlinear::EarlierAnswers> earlier = nullptr);

}  // namespace zelk::pipeline
