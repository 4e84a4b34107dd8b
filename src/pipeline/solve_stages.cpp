#include "pipeline/solve_stages.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "assembly/load_vectors.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "linear/active_set.hpp"
#include "linear/batched.hpp"
#include "linear/cached_solver.hpp"
#include "linear/linear_solve.hpp"
#include "linear/one_way_supports.hpp"
#include "linear/store_results.hpp"
#include "linear/superposition.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/trace.hpp"
#include "preparation/surface_loads.hpp"

namespace zelk::pipeline {

namespace {

using document::MemberType;
using document::ZELK;
using recovery::ResultKind;


const std::string* load_case_name(const ZELK& model, std::uint32_t id) {
    for (const document::LoadCase& lc : model.analysis.load_cases)
        if (lc.id == id) return &lc.name;
    return nullptr;
}

const std::string* combination_name(const ZELK& model, std::uint32_t id) {
    for (const document::LoadCombination& c : model.analysis.load_combinations)
        if (c.id == id) return &c.name;
    return nullptr;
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

document::ResultsBundle& bundle_of(ZELK& model) {
    if (!model.results) model.results.emplace();
    return *model.results;
}

// Stores the outcomes of a parallel combination path in input order: solved
// sets under their names, a name already taken numbered as on the batched
// path (the jobs never saw each other's names, and replacing would lose a
// result), failures as `SolveFailure`s.
void store_combination_outcomes(ZELK& working, std::vector<CaseSolveOutcome> outcomes, std::size_t count) {
    document::ResultsBundle& bundle = bundle_of(working);
    for (CaseSolveOutcome& outcome : outcomes) {
        if (outcome.result_set) {
            linear::store_result_set(working, std::move(*outcome.result_set), ResultKind::LoadCombination);
        } else {
            logging::warn(logging::kAnalysisTarget, "Combo failed to solve: {}", outcome.name_or_error);
            bundle.solve_failures.push_back(document::SolveFailure{
                outcome.item_id, name_or_empty(combination_name(working, outcome.item_id)), outcome.name_or_error});
        }
    }
    if (!bundle.solve_failures.empty())
        logging::warn(logging::kAnalysisTarget, "{} of {} combos failed to solve; results are incomplete",
                      bundle.solve_failures.size(), count);
}

template <class Job>
CaseSolveOutcome outcome_of(std::uint32_t id, const char* prefix_pattern, Job&& job) {
    CaseSolveOutcome outcome;
    outcome.item_id = id;
    try {
        document::Results r = job();
        outcome.name_or_error = r.name;
        outcome.result_set.emplace(std::move(r));
    } catch (const Error& e) {
        outcome.name_or_error = logging::format(prefix_pattern, id, e.message());
    }
    return outcome;
}

void solve_load_case_one_by_one(ZELK& working, std::uint32_t id, const linear::SolveTrace& trace) {
    logging::info(logging::kAnalysisTarget, "Solving load case {} with first-order (linear).", id);
    with_prefix(logging::format("LC {} linear error: ", id), [&] {
        preparation::distribute_surface_loads(working);
        const assembly::DofVector f = assembly::load_case_vector_with_pretension(working, id);
        const std::string* name = load_case_name(working, id);
        if (name == nullptr) throw Error(logging::format("LoadCase {} not found.", id));
        const std::string case_name = *name;
        auto solve = [&](ZELK& model) {
            return linear::solve_linear_active_set(model, f, case_name, ResultKind::LoadCase, id, trace);
        };
        if (!any_support_nonlinear_condition(working.model.nodal_supports)) {
            solve(working);
        } else {
            linear::solve_with_support_engagement(working, ResultKind::LoadCase, id, false, solve);
        }
    });
}

bool combinations_batched(const ZELK& working) {
    return !any_unilateral_or_rigid_member(working.model.members) &&
           !any_support_nonlinear_condition(working.model.nodal_supports);
}

bool load_cases_batched(const ZELK& working, std::size_t n) { return n >= 2 && combinations_batched(working); }

// One combination on its own copy of the template (the per-copy path).
CaseSolveOutcome combination_run_worker(const ZELK& template_model, std::uint32_t id) {
    return outcome_of(id, "Combo {} error: {}", [&] {
        ZELK copy = clone_model(template_model);
        preparation::distribute_surface_loads(copy);
        linear::LinearSolveJob job;
        job.load_vector = assembly::assemble_combination_vector(copy, id);
        const std::string* name = combination_name(copy, id);
        if (name == nullptr) throw Error(logging::format("LoadCombination {} not found.", id));
        job.name = *name;
        job.kind = ResultKind::LoadCombination;
        job.id = id;
        // The superposed load-case displacements tell which ties and struts
        // start engaged; without them every one starts engaged.
        if (std::optional<assembly::DofVector> d = linear::combination_displacement_by_superposition(copy, id))
            job.initial_active_set = linear::active_set_from_displacement(copy, *d);
        const linear::SolveTrace trace = solve_trace_to_log();
        auto solve = [&](ZELK& model) { return linear::solve_linear_job(model, job, trace); };
        if (!any_support_nonlinear_condition(copy.model.nodal_supports)) return solve(copy);
        return linear::solve_with_support_engagement(copy, ResultKind::LoadCombination, id, false, solve);
    });
}

}  // namespace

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
        return m.member_type == MemberType::Rigid || m.member_type == MemberType::Tension ||
               m.member_type == MemberType::Compression;
    });
}

void run_load_case_stage(ZELK& working) {
    if (!working.analysis.options.solve_loadcases) return;
    std::vector<std::uint32_t> ids;
    ids.reserve(working.analysis.load_cases.size());
    for (const document::LoadCase& lc : working.analysis.load_cases) ids.push_back(lc.id);
    const std::size_t n = ids.size();
    if (n == 0) return;

    if (load_cases_batched(working, n)) {
        logging::info(logging::kAnalysisTarget, "Batch-solving {} first-order load cases (single factorisation).", n);
        with_prefix("Batched LC solve error: ", [&] { linear::solve_load_cases_batched(working, ids); });
        return;
    }
    const linear::SolveTrace trace = solve_trace_to_log();
    for (std::size_t k = 0; k < n; ++k) {
        solve_load_case_one_by_one(working, ids[k], trace);
        logging::info(logging::kAnalysisTarget, "LC {}/{} (id={}) done.", k + 1, n, ids[k]);
    }
}


void run_combination_stage(ZELK& working, const std::vector<std::uint32_t>& ids) {
    const std::size_t m = ids.size();
    if (m == 0) return;
    if (combinations_batched(working)) {
        logging::info(logging::kAnalysisTarget, "Batch-solving {} first-order combos (single factorisation).", m);
        with_prefix("Batched combo solve error: ", [&] { linear::solve_combinations_batched(working, ids); });
        return;
    }
    const bool one_way = any_support_nonlinear_condition(working.model.nodal_supports);

    if (!one_way) {
        std::optional<linear::LinearSolverCache> cache;
        with_prefix("Combo precompute error: ", [&] { cache.emplace(linear::precompute_linear_solver(working)); });
        const linear::SolveTrace trace = solve_trace_to_log();
        const ZELK& model = working;
        std::vector<CaseSolveOutcome> outcomes = parallel::parallel_map(m, [&](std::size_t i) {
            return outcome_of(ids[i], "Combo {} error: {}", [&] {
                return linear::solve_with_cached_factorization(model, ids[i], *cache, trace);
            });
        });
        store_combination_outcomes(working, std::move(outcomes), m);
        return;
    }
    // One copy per job, in slices that bound how many copies exist at once.
    std::vector<CaseSolveOutcome> outcomes;
    {
        const ZELK template_model = model_copy_for_solving(working);
        outcomes = parallel::parallel_map_in_slices(m, parallel::max_parallel_solves(m), [&](std::size_t i) {
            return combination_run_worker(template_model, ids[i]);
        });
    }
    store_combination_outcomes(working, std::move(outcomes), m);
}

void run_solve_stages(ZELK& working, const std::vector<std::uint32_t>& combination_ids) {
    const std::size_t n = working.analysis.options.solve_loadcases ? working.analysis.load_cases.size() : 0;
    const std::size_t m = combination_ids.size();
    if (m == 0 || !load_cases_batched(working, n)) {
        run_load_case_stage(working);
        run_combination_stage(working, combination_ids);
        return;
    }
    // Both stages would factorise the same stiffness: one factorisation
    // serves the load cases and the combinations, stored in the same order.
    std::vector<std::uint32_t> ids;
    ids.reserve(n);
    for (const document::LoadCase& lc : working.analysis.load_cases) ids.push_back(lc.id);
    logging::info(logging::kAnalysisTarget, "Batch-solving {} first-order load cases (single factorisation).", n);
    logging::info(logging::kAnalysisTarget, "Batch-solving {} first-order combos (single factorisation).", m);
    with_prefix("Batched LC solve error: ", [&] {
        linear::solve_load_cases_and_combinations_batched(working, ids, combination_ids);
    });
}

}  // namespace zelk::pipeline
