#include "pipeline/solve_stages.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "assembly/load_vectors.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/parallel.hpp"
#include "linear/active_set.hpp"
#include "linear/batched.hpp"
#include "linear/cached_solver.hpp"
#include "linear/linear_solve.hpp"
#include "linear/one_way_supports.hpp"
#include "linear/store_results.hpp"
#include "linear/superposition.hpp"
#include "nonlinear/second_order_entries.hpp"
#include "pipeline/trace.hpp"

namespace zelk::pipeline {

namespace {

using model::PreparedModel;
using model::ResultKind;
using recovery::ResultSets;
using recovery::SolvedSet;

const std::string* load_case_name(const PreparedModel& prepared, std::uint32_t id) {
    const document::LoadCase* lc = prepared.loads().load_case(id);
    return lc != nullptr ? &lc->name : nullptr;
}

const std::string* combination_name(const PreparedModel& prepared, std::uint32_t id) {
    const document::LoadCombination* c = prepared.loads().load_combination(id);
    return c != nullptr ? &c->name : nullptr;
}

std::string name_or_empty(const std::string* name) { return name != nullptr ? *name : std::string(); }

// Runs `body`; a zelk::Error it throws becomes one with `prefix` + its text.
template <class Body>
void with_prefix(const std::string& prefix, Body&& body) {
    try {
        body();
    } catch (const Error& e) {
        throw Error(prefix + e.message());
    }
}

// Stores the outcomes of a parallel combination path in input order: solved
// sets under their names, a name already taken numbered as on the batched
// path (the jobs never saw each other's names, and replacing would lose a
// result), failures as `SolveFailure`s.
void store_combination_outcomes(const PreparedModel& prepared, ResultSets& results,
                                std::vector<CaseSolveOutcome> outcomes, std::size_t count) {
    for (CaseSolveOutcome& outcome : outcomes) {
        if (outcome.result_set) {
            results.store(std::move(*outcome.result_set));
        } else {
            logging::warn(logging::kAnalysisTarget, "Combo failed to solve: {}", outcome.name_or_error);
            results.add_failure(document::SolveFailure{
                outcome.item_id, name_or_empty(combination_name(prepared, outcome.item_id)),
                outcome.name_or_error});
        }
    }
    if (!results.failures().empty())
        logging::warn(logging::kAnalysisTarget, "{} of {} combos failed to solve; results are incomplete",
                      results.failures().size(), count);
}

template <class Job>
CaseSolveOutcome outcome_of(std::uint32_t id, const char* prefix_pattern, Job&& job) {
    CaseSolveOutcome outcome;
    outcome.item_id = id;
    try {
        SolvedSet r = job();
        outcome.name_or_error = r.name;
        outcome.result_set.emplace(std::move(r));
    } catch (const Error& e) {
        outcome.name_or_error = logging::format(prefix_pattern, id, e.message());
    }
    return outcome;
}

void solve_load_case_one_by_one(const PreparedModel& prepared, ResultSets& results, std::uint32_t id,
                                const linear::SolveTrace& trace) {
    cancellation_point();
    logging::info(logging::kAnalysisTarget, "Solving load case {} with first-order (linear).", id);
    with_prefix(logging::format("LC {} linear error: ", id), [&] {
        model::SolveState state;
        const model::DofVector f = assembly::load_case_vector_with_pretension(prepared, state, id);
        const std::string* name = load_case_name(prepared, id);
        if (name == nullptr) throw Error(logging::format("LoadCase {} not found.", id));
        const std::string case_name = *name;
        const document::LoadReference reference = document::LoadReference::load_case(id);
        auto solve = [&](model::SolveState& s) -> SolvedSet& {
            return linear::solve_linear_active_set(prepared, s, results, f, case_name, reference, trace);
        };
        if (!any_support_nonlinear_condition(prepared.model().nodal_supports)) {
            solve(state);
        } else {
            linear::solve_with_support_engagement(prepared, state, results, reference, false, solve);
        }
    });
}

std::uint64_t max_iterations_of(const PreparedModel& prepared) {
    return prepared.options().max_iterations.value_or(linear::kDefaultMaxIterations);
}

// Stores the outcomes of the second-order load cases in input order,
// numbering a name already taken as the combinations do; failures become
// `LoadCaseSolveFailure`s and the run goes on.
void store_load_case_outcomes(const PreparedModel& prepared, ResultSets& results,
                              std::vector<CaseSolveOutcome> outcomes, std::size_t count) {
    std::size_t failed = 0;
    for (CaseSolveOutcome& outcome : outcomes) {
        if (outcome.result_set) {
            results.store(std::move(*outcome.result_set));
            continue;
        }
        ++failed;
        logging::warn(logging::kAnalysisTarget, "Load case failed to solve: {}", outcome.name_or_error);
        results.add_load_case_failure(document::LoadCaseSolveFailure{
            outcome.item_id, name_or_empty(load_case_name(prepared, outcome.item_id)),
            outcome.name_or_error});
    }
    // A single case solved on its own says its failure once, without a summary.
    if (failed != 0 && count >= 2)
        logging::warn(logging::kAnalysisTarget, "{} of {} load cases failed to solve; per-case results are incomplete",
                      failed, count);
}

// The shares of the second-order stages: the analysis of the stiffness
// pattern (`pattern`, or made here), and, where the predictors are one
// linear solve, the load cases' first-order displacements.
struct SecondOrderShares {
    nonlinear::SecondOrderStage stage;
    double solve_bytes = 0.0;  // what one solve holds, as the bound counts it
};

SecondOrderShares second_order_shares(const PreparedModel& prepared, kernels::SymbolicCholeskyPtr pattern,
                                      std::shared_ptr<const nonlinear::FirstOrderStarts> starts,
                                      bool critical_loads) {
    // The analysis is asked for once at most: where it cannot be had, none is.
    bool asked = pattern != nullptr;
    if (!asked && second_order_solves_may_share_the_cores()) {
        pattern = linear::cache_symbolic_factorization(prepared);
        asked = true;
    }
    SecondOrderShares shares{nonlinear::second_order_stage(prepared, std::move(pattern), true, std::move(starts))};
    shares.stage.critical_loads = critical_loads;
    shares.solve_bytes = second_order_solve_bytes(shares.stage.stiffness);
    // Where every solve starts from the load cases' first-order
    // displacements (no predictor) and the tangent has an analysis of its
    // own, no solve reads the stiffness pattern's: it does not stand beside
    // the solves. Else the solves start from it: made here where nothing
    // sized them with it. (An analysis depends on the pattern alone: a
    // solve that makes its own factorises as on this one, bit for bit.)
    if (shares.stage.starts && shares.stage.tangent)
        shares.stage.stiffness.reset();
    else if (!asked)
        shares.stage.stiffness = linear::cache_symbolic_factorization(prepared);
    return shares;
}

// Load cases to second order, each on a solve state of its own, in parallel
// slices bounded by memory; the stage's shares serve every solve.
void run_second_order_load_cases(const PreparedModel& prepared, ResultSets& results,
                                 const std::vector<std::uint32_t>& ids, const SecondOrderShares& shares) {
    const nonlinear::SecondOrderStage& stage = shares.stage;
    const double solve_bytes = shares.solve_bytes;
    const std::size_t n = ids.size();
    const std::uint64_t max_iterations = max_iterations_of(prepared);
    if (n >= 2) logging::info(logging::kAnalysisTarget, "Parallel-solving {} second-order load cases.", n);
    std::vector<CaseSolveOutcome> outcomes =
        parallel::parallel_map_in_slices(n, second_order_solves_side_by_side(n, solve_bytes),
                                         [&](std::size_t i) {
            if (n == 1)
                logging::info(logging::kAnalysisTarget,
                              "Solving load case {} with second-order (Newton–Raphson), tolerance={}, "
                              "max_iterations={}",
                              ids[i], prepared.options().tolerance, max_iterations);
            CaseSolveOutcome outcome = outcome_of(ids[i], "LC {} second-order error: {}", [&] {
                return nonlinear::solve_second_order_load_case(prepared, ids[i], max_iterations, stage,
                                                               solve_trace_to_log());
            });
            release_freed_memory();
            return outcome;
        });
    store_load_case_outcomes(prepared, results, std::move(outcomes), n);
    if (n == 1) logging::info(logging::kAnalysisTarget, "LC 1/1 (id={}) done.", ids[0]);
}

// The combinations to second order, each on a solve state of its own, in
// slices that bound how many hold a solve in memory at once (by
// ZELK_MAX_PARALLEL_SOLVES and by memory); the stage's shares serve them
// all.
std::vector<CaseSolveOutcome> run_second_order_combinations(const PreparedModel& prepared,
                                                            const ResultSets& load_cases,
                                                            const std::vector<std::uint32_t>& ids,
                                                            const SecondOrderShares& shares) {
    const nonlinear::SecondOrderStage& stage = shares.stage;
    const double solve_bytes = shares.solve_bytes;
    const std::size_t m = ids.size();
    const std::uint64_t max_iterations = max_iterations_of(prepared);
    return parallel::parallel_map_in_slices(
        m, second_order_solves_side_by_side(m, solve_bytes), [&](std::size_t i) {
            CaseSolveOutcome outcome = outcome_of(ids[i], "Combo {} error: {}", [&] {
                return nonlinear::solve_second_order_combination(prepared, load_cases, ids[i], max_iterations, stage,
                                                                 solve_trace_to_log());
            });
            release_freed_memory();
            return outcome;
        });
}


// A model that no support holds is solved set by set: each is regularised
// on its own and flagged, where one factorisation for all could fail for
// all of them.
bool combinations_batched(const PreparedModel& prepared) {
    return !any_unilateral_or_rigid_member(prepared.model().members) &&
           !any_support_nonlinear_condition(prepared.model().nodal_supports) &&
           assembly::some_support_restrains(prepared.model());
}

bool load_cases_batched(const PreparedModel& prepared, std::size_t n) {
    return n >= 2 && combinations_batched(prepared);
}

// One combination on a solve state of its own (the per-job path).
CaseSolveOutcome combination_run_worker(const PreparedModel& prepared, const ResultSets& load_cases,
                                        std::uint32_t id) {
    return outcome_of(id, "Combo {} error: {}",
                      [&] { return solve_combination_on_own_state(prepared, load_cases, id); });
}

}  // namespace

double second_order_solve_bytes(const kernels::SymbolicCholeskyPtr& analysis) {
    if (!analysis) return 0.0;
    return kSecondOrderFactorCopies * static_cast<double>(analysis->factor_nonzeros()) *
           static_cast<double>(sizeof(double));
}

bool second_order_solves_may_share_the_cores() {
    return parallel::max_parallel_solves(std::numeric_limits<std::size_t>::max()) > 1;
}

std::size_t second_order_solves_side_by_side(std::size_t count, double solve_bytes) {
    // What the process holds is read in the bound: without the garbage of
    // the stage before.
    release_freed_memory();
    return parallel::max_parallel_solves(count, solve_bytes);
}

SolvedSet solve_combination_on_own_state(const PreparedModel& prepared, const ResultSets& load_cases,
                                         std::uint32_t id) {
    model::SolveState state;
    linear::LinearSolveJob job;
    job.load_vector = assembly::assemble_combination_vector(prepared, state, id);
    const std::string* name = combination_name(prepared, id);
    if (name == nullptr) throw Error(logging::format("LoadCombination {} not found.", id));
    job.name = *name;
    job.reference = document::LoadReference::load_combination(id);
    // The superposed load-case displacements tell which ties and struts
    // start engaged; without them every one starts engaged.
    if (std::optional<model::DofVector> d = linear::combination_displacement_by_superposition(prepared, load_cases, id))
        job.initial_active_set = linear::active_set_from_displacement(prepared, *d);
    const linear::SolveTrace trace = solve_trace_to_log();
    // The job's own sets: the one it solves, under the name it was given.
    ResultSets own;
    auto solve = [&](model::SolveState& s) -> SolvedSet& { return linear::solve_linear_job(prepared, s, own, job, trace); };
    SolvedSet& solved = any_support_nonlinear_condition(prepared.model().nodal_supports)
                            ? linear::solve_with_support_engagement(prepared, state, own, job.reference, false, solve)
                            : solve(state);
    return std::move(solved);
}

bool any_support_nonlinear_condition(const std::vector<document::NodalSupport>& supports) {
    for (const document::NodalSupport& s : supports) {
        for (int dof = 0; dof < 7; ++dof) {
            const std::optional<document::SupportCondition>& c = document::support_condition(s, dof);
            if (!c) continue;
            if (c->condition_type == document::SupportConditionType::PositiveOnly ||
                c->condition_type == document::SupportConditionType::NegativeOnly || c->stiffness_curve)
                return true;
        }
    }
    return false;
}

bool any_unilateral_or_rigid_member(const std::vector<document::Member>& members) {
    return std::any_of(members.begin(), members.end(), [](const document::Member& m) {
        const document::MemberKind& kind = document::member_kind(m);
        return kind.rigid || kind.one_way;
    });
}

bool second_order_analysis(const document::Model& model, const document::Analysis& analysis) {
    if (analysis.options.order == document::AnalysisOrder::Nonlinear) return true;
    return std::any_of(model.members.begin(), model.members.end(),
                       [](const document::Member& m) { return document::member_kind(m).catenary; });
}

void run_load_case_stage(const PreparedModel& prepared, ResultSets& results,
                         const kernels::SymbolicCholeskyPtr& pattern) {
    const document::Analysis& analysis = prepared.analysis();
    if (!analysis.options.solve_loadcases) return;
    std::vector<std::uint32_t> ids;
    ids.reserve(analysis.load_cases.size());
    for (const document::LoadCase& lc : analysis.load_cases) ids.push_back(lc.id);
    const std::size_t n = ids.size();
    if (n == 0) return;
    if (second_order_analysis(prepared.model(), analysis)) {
        run_second_order_load_cases(prepared, results, ids, second_order_shares(prepared, pattern, nullptr, false));
        return;
    }

    if (load_cases_batched(prepared, n)) {
        logging::info(logging::kAnalysisTarget, "Batch-solving {} first-order load cases (single factorisation).", n);
        with_prefix("Batched LC solve error: ", [&] { linear::solve_load_cases_batched(prepared, results, ids); });
        return;
    }
    const linear::SolveTrace trace = solve_trace_to_log();
    for (std::size_t k = 0; k < n; ++k) {
        solve_load_case_one_by_one(prepared, results, ids[k], trace);
        logging::info(logging::kAnalysisTarget, "LC {}/{} (id={}) done.", k + 1, n, ids[k]);
    }
}

void run_combination_stage(const PreparedModel& prepared, ResultSets& results, const std::vector<std::uint32_t>& ids,
                           const kernels::SymbolicCholeskyPtr& pattern) {
    const std::size_t m = ids.size();
    if (m == 0) return;
    const bool second_order = second_order_analysis(prepared.model(), prepared.analysis());
    if (!second_order && combinations_batched(prepared)) {
        logging::info(logging::kAnalysisTarget, "Batch-solving {} first-order combos (single factorisation).", m);
        with_prefix("Batched combo solve error: ",
                    [&] { linear::solve_combinations_batched(prepared, results, ids); });
        return;
    }
    const bool one_way = any_support_nonlinear_condition(prepared.model().nodal_supports);
    const ResultSets& load_cases = results;

    std::vector<CaseSolveOutcome> outcomes;
    if (second_order) {
        outcomes = run_second_order_combinations(prepared, load_cases, ids,
                                                 second_order_shares(prepared, pattern, nullptr, false));
    } else if (!one_way) {
        std::optional<linear::LinearSolverCache> cache;
        with_prefix("Combo precompute error: ", [&] { cache.emplace(linear::precompute_linear_solver(prepared)); });
        const linear::SolveTrace trace = solve_trace_to_log();
        // Each load case's vector once for every job of the stage.
        const assembly::LoadCaseVectors cases(prepared, model::SolveState{},
                                              assembly::LoadCaseVectors::needed_by(prepared, {}, ids));
        outcomes = parallel::parallel_map(m, [&](std::size_t i) {
            return outcome_of(ids[i], "Combo {} error: {}", [&] {
                return linear::solve_with_cached_factorization(prepared, load_cases, ids[i], *cache, trace, &cases);
            });
        });
    } else {
        // In slices, which bound how many jobs hold a solve in memory at once.
        outcomes = parallel::parallel_map_in_slices(m, parallel::max_parallel_solves(m), [&](std::size_t i) {
            return combination_run_worker(prepared, load_cases, ids[i]);
        });
    }
    store_combination_outcomes(prepared, results, std::move(outcomes), m);
}

void run_solve_stages(const PreparedModel& prepared, ResultSets& results, const std::vector<std::uint32_t>& combination_ids,
                      kernels::SymbolicCholeskyPtr pattern, std::shared_ptr<const nonlinear::FirstOrderStarts> starts,
                      bool critical_loads, std::shared_ptr<const nonlinear::EarlierAnswers> earlier) {
    const document::Analysis& analysis = prepared.analysis();
    const std::size_t n = analysis.options.solve_loadcases ? analysis.load_cases.size() : 0;
    const std::size_t m = combination_ids.size();
    if (second_order_analysis(prepared.model(), analysis)) {
        // One set of shares for both stages: the load cases' first-order
        // displacements start the load cases and, where those are not
        // solved, the combinations.
        SecondOrderShares shares = second_order_shares(prepared, std::move(pattern), std::move(starts), critical_loads);
        shares.stage.earlier_answers = std::move(earlier);
        if (n > 0) {
            std::vector<std::uint32_t> ids;
            ids.reserve(n);
            for (const document::LoadCase& lc : analysis.load_cases) ids.push_back(lc.id);
            run_second_order_load_cases(prepared, results, ids, shares);
        }
        if (m > 0)
            store_combination_outcomes(prepared, results,
                                       run_second_order_combinations(prepared, results, combination_ids, shares), m);
        return;
    }
    if (m == 0 || !load_cases_batched(prepared, n)) {
        run_load_case_stage(prepared, results, pattern);
        run_combination_stage(prepared, results, combination_ids, pattern);
        return;
    }
    // Both stages would factorise the same stiffness: one factorisation
    // serves the load cases and the combinations, stored in the same order.
    std::vector<std::uint32_t> ids;
    ids.reserve(n);
    for (const document::LoadCase& lc : analysis.load_cases) ids.push_back(lc.id);
    logging::info(logging::kAnalysisTarget, "Batch-solving {} first-order load cases (single factorisation).", n);
    logging::info(logging::kAnalysisTarget, "Batch-solving {} first-order combos (single factorisation).", m);
    with_prefix("Batched LC solve error: ", [&] {
        linear::solve_load_cases_and_combinations_batched(prepared, results, ids, combination_ids);
    });
}

}  // namespace zelk::pipeline
