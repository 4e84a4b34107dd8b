#include "linear/batched.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <oneapi/tbb/task_group.h>

#include "assembly/dof_groups.hpp"
#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/numfmt.hpp"
#include "core/parallel.hpp"
#include "kernels/sparse.hpp"
#include "linear/active_set.hpp"
#include "linear/case_recovery.hpp"
#include "linear/messages.hpp"
#include "linear/reduced_solve.hpp"
#include "linear/store_results.hpp"
#include "recovery/superposed_results.hpp"

namespace zelk::linear {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The load vector of one id (from the load cases' vectors, each built once)
// and the name its result set is stored under.
struct BatchItem {
    model::DofVector (*load_vector)(const model::PreparedModel&, const assembly::LoadCaseVectors&, std::uint32_t);
    std::string (*name_of)(const document::LoadIndex&, std::uint32_t);
    ResultKind kind;
    const MessageFormat& singular;
};

model::DofVector load_case_load(const model::PreparedModel& prepared, const assembly::LoadCaseVectors& cases,
                                std::uint32_t id) {
    return cases.load_case_with_pretension(prepared, id);
}

model::DofVector combination_load(const model::PreparedModel& prepared, const assembly::LoadCaseVectors& cases,
                                  std::uint32_t id) {
    return cases.combination(prepared, id);
}

std::string load_case_name(const document::LoadIndex& loads, std::uint32_t id) {
    if (const document::LoadCase* c = loads.load_case(id)) return c->name;
    throw Error(messages::kLoadCaseNotFound, id);
}

std::string combination_name(const document::LoadIndex& loads, std::uint32_t id) {
    if (const document::LoadCombination* c = loads.load_combination(id)) return c->name;
    throw Error(messages::kCombinationNotFound, id);
}

// The set of a combination from the sums of its load cases: its own
// displacement, the summed reactions and plate results, and the summed
// member results where the cases' can be summed (recovered from the
// displacement otherwise).
SolvedSet superposed_set(const model::PreparedModel& prepared, const model::SolveState& state, std::string name,
                         std::uint32_t id, recovery::SuperposedResults sum) {
    std::optional<recovery::MemberResults> records;
    if (sum.members) records = std::move(sum.members->records);
    SolvedSet set = solved_set(prepared, state, std::move(name), document::LoadReference::load_combination(id), {},
                               model::SetFormulation::FirstOrder, std::move(records), std::move(sum.plate_results));
    set.reactions = std::move(sum.reactions);
    // The summed records stand as the cases' stood; the ids of the empty
    // ones and the flat end forces are the cases', summed.
    if (sum.members && !members_as_ids(prepared)) {
        set.member_stubs = std::move(sum.members->stubs);
        if (sum.members->end_forces.held()) set.member_end_forces = std::move(sum.members->end_forces);
    }
    return set;
}

// No column: a combination summed from load-case columns, or a load-case id
// on more than one column.
constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

struct BatchTiming {
    double assembly = 0.0;
    double solve = 0.0;
    double post = 0.0;
    double total = 0.0;
};

// One group of right-hand sides: the ids and how their loads and names are
// found.
struct BatchGroup {
    std::span<const std::uint32_t> ids;
    const BatchItem* item;
};

// One column of the block: the item of its group and its id.
using Column = std::pair<const BatchItem*, std::uint32_t>;

// One term of a combination formed from load-case columns: the column and
// its factor.
struct ColumnTerm {
    std::size_t column;
    double factor;
};

// For each column, the load-case columns of the same block that it is the
// factored sum of (in the combination's list of factors), or nothing when it
// is solved for itself: a combination every listed load case of which names
// exactly one load case of the analysis and exactly one column of the block.
// Nothing on this path switches, so such a combination's displacement is the
// sum of its cases' as its loads are the sum of theirs, and it takes no
// column of the solve.
std::vector<std::vector<ColumnTerm>> combination_sums(const document::LoadIndex& loads,
                                                      std::span<const Column> columns) {
    std::vector<std::vector<ColumnTerm>> sums(columns.size());
    std::unordered_map<std::uint32_t, std::size_t> case_column;  // npos: on more than one column
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].first->kind != ResultKind::LoadCase) continue;
        const auto [it, inserted] = case_column.emplace(columns[c].second, c);
        if (!inserted) it->second = kNoColumn;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].first->kind != ResultKind::LoadCombination) continue;
        const document::LoadCombination* combination = loads.load_combination(columns[c].second);
        if (combination == nullptr || combination->load_case_factors.empty()) continue;
        std::vector<ColumnTerm> terms;
        for (const document::LoadCaseFactor& lf : combination->load_case_factors) {
            const auto it = case_column.find(lf.load_case_id);
            if (it == case_column.end() || it->second == kNoColumn || loads.load_case_count(lf.load_case_id) != 1) break;
            terms.push_back({it->second, lf.factor});
        }
        if (terms.size() == combination->load_case_factors.size()) sums[c] = std::move(terms);
    }
    return sums;
}

// The columns of one batched solve: each column's item and id, the name its
// set is stored under, the load-case columns a combination is the sum of
// (`combination_sums`), and which columns the solve takes.
struct BatchColumns {
    std::vector<Column> columns;
    std::vector<std::string> names;
    std::vector<std::vector<ColumnTerm>> sums;
    // The columns solved: every load case, and the combinations that are not
    // sums of the load-case columns. `block_column[c]` is column c's place in
    // the solution.
    std::vector<std::size_t> block_column;
    std::vector<std::size_t> solved;

    std::size_t size() const { return columns.size(); }

    void plan_block() {
        solved.clear();
        for (std::size_t c = 0; c < size(); ++c) {
            block_column[c] = sums[c].empty() ? solved.size() : kNoColumn;
            if (sums[c].empty()) solved.push_back(c);
        }
    }
};

// Every name is looked up before anything is solved, so an unknown id fails
// first.
BatchColumns batch_columns(const document::LoadIndex& loads, std::span<const BatchGroup> groups) {
    BatchColumns batch;
    for (const BatchGroup& g : groups)
        for (const std::uint32_t id : g.ids) batch.columns.emplace_back(g.item, id);
    batch.names.reserve(batch.size());
    for (const auto& [item, id] : batch.columns) batch.names.push_back(item->name_of(loads, id));
    batch.sums = combination_sums(loads, batch.columns);
    batch.block_column.assign(batch.size(), kNoColumn);
    batch.plan_block();
    return batch;
}

// The loads of the listed columns as one block, each load case's vector built
// once and a combination formed from the vectors of its cases.
kernels::DenseMatrix load_block(const model::PreparedModel& prepared, const model::SolveState& state,
                                std::span<const std::size_t> constrained, std::span<const Column> columns,
                                std::span<const std::size_t> listed) {
    const std::size_t n = prepared.dof_count();
    std::vector<std::uint32_t> case_ids;
    std::vector<std::uint32_t> combination_ids;
    for (const std::size_t c : listed)
        (columns[c].first->kind == ResultKind::LoadCase ? case_ids : combination_ids).push_back(columns[c].second);
    const assembly::LoadCaseVectors cases(prepared, state,
                                          assembly::LoadCaseVectors::needed_by(prepared, case_ids, combination_ids));
    kernels::DenseMatrix b(n, listed.size());
    for (std::size_t k = 0; k < listed.size(); ++k) {
        const auto [item, id] = columns[listed[k]];
        const model::DofVector f = item->load_vector(prepared, cases, id);
        if (f.size() != n) throw InternalError(messages::kBatchLoadSize);
        std::copy(f.begin(), f.end(), b.data.begin() + static_cast<std::ptrdiff_t>(k * n));
    }
    kernels::zero_penalised_rows(b, constrained);
    return b;
}

// The solution of the columns `batch` solves, on one factorisation of K
// (`seconds`: the time it took). K, its factor and the loads are gone when
// this returns: at the size of a building the factor is the largest thing the
// call holds, and the recovered sets grow while it would wait. A regularised
// factor (a mechanism) sets `state.stiffness_regularised` and has every
// column solved from its own loads.
kernels::DenseMatrix solve_columns(const model::PreparedModel& prepared, model::SolveState& state,
                                   std::span<const std::size_t> constrained, kernels::CscMatrix k,
                                   BatchColumns& batch, const MessageFormat& singular, double& seconds) {
    const Clock::time_point solve_start = Clock::now();
    // The analysis of the penalised K (its pattern known before any load)
    // runs beside the building of the loads, on the calling thread: what it
    // leaves (the analysis) and frees (the ordering's work space) stays in
    // the caller's heap (the main heap of a host calling from its main
    // thread), whose free top `release_freed_memory` gives back; a pool
    // thread's heap keeps its free top, which stood resident beside the
    // factor. Failures are reported in the order of a serial run: the loads'
    // first.
    kernels::SparseSolver solver(
        {.fallback = kernels::CholeskyFallback::RegularisedLu, .min_pivot_ratio = kernels::kMechanismPivotRatio});
    solver.set_dof_groups(assembly::node_dof_groups(prepared.dof_layout()));
    std::exception_ptr loads_failure;
    kernels::DenseMatrix b;
    tbb::task_group loads;
    loads.run([&] {
        try {
            b = load_block(prepared, state, constrained, batch.columns, batch.solved);
        } catch (...) {
            loads_failure = std::current_exception();
        }
    });
    std::exception_ptr analysis_failure;
    try {
        if (!constrained.empty()) k = kernels::apply_penalty_constraints(k, constrained);
        try {
            solver.analyse(k);
        } catch (const Error&) {
            // A failed analysis of the penalised K leaves no solution, as a
            // failed fallback does.
            throw Error(singular);
        }
    } catch (...) {
        analysis_failure = std::current_exception();
    }
    loads.wait();
    if (loads_failure) std::rethrow_exception(loads_failure);
    if (analysis_failure) std::rethrow_exception(analysis_failure);

    // The ordering's work space goes back before the factor's values are
    // written.
    release_freed_memory();
    // One factorisation serves every column. K goes once its values are in
    // the factor's storage (made again only for the LU of a failed
    // Cholesky), the threads' scratch once the factor is made, and the
    // solution takes the loads' place: at the size of a building none of
    // them stands beside the whole factor.
    solver.factorise(std::move(k), [&] {
        kernels::CscMatrix again = assembly::assemble_global_stiffness(prepared, state, false);
        if (constrained.empty()) return again;
        return kernels::apply_penalty_constraints(again, constrained);
    });
    release_freed_memory();
    const bool regularised = solver.factor_kind() == kernels::FactorKind::Lu;
    if (regularised && batch.solved.size() != batch.size()) {
        // A mechanism's displacements are huge: each combination is solved
        // from its own loads, as no sum of them could be trusted to the last
        // digits.
        for (std::vector<ColumnTerm>& terms : batch.sums) terms.clear();
        batch.plan_block();
        b = load_block(prepared, state, constrained, batch.columns, batch.solved);
    }
    std::optional<kernels::DenseMatrix> x = solver.solve(std::move(b));
    if (!x) throw Error(singular);
    state.stiffness_regularised = regularised;
    if (regularised) state.regularised_motion = regularised_motion(prepared, solver, constrained);
    seconds = seconds_since(solve_start);
    return std::move(*x);
}

// Column c's displacement: its own, or the factored sum of its load cases' in
// the combination's order.
void column_displacement(const BatchColumns& batch, const kernels::DenseMatrix& x, std::size_t n, std::size_t c,
                         model::DofVector& u) {
    const auto column = [&](std::size_t k) {
        return x.data.begin() + static_cast<std::ptrdiff_t>(batch.block_column[k] * n);
    };
    if (batch.sums[c].empty()) {
        u.assign(column(c), column(c) + static_cast<std::ptrdiff_t>(n));
        return;
    }
    u.assign(n, 0.0);
    for (const ColumnTerm& term : batch.sums[c]) {
        const auto v = column(term.column);
        for (std::size_t i = 0; i < n; ++i) u[i] += term.factor * v[static_cast<std::ptrdiff_t>(i)];
    }
}

// The columns are recovered in parallel, each on a state of its own, in
// slices of `max_parallel_solves` (which bounds how many recoveries are held
// at once), and stored in column order, the load cases first; a failure
// stores the sets before it and is rethrown as the first failing column's,
// as a serial loop would. Nothing on this path switches, so a combination
// whose load cases are stored is their factored sum
// (recovery/superposed_results.hpp): only what the sums cannot give is
// recovered from its own displacement.
void recover_columns(const model::PreparedModel& prepared, const model::SolveState& state, BatchColumns& batch,
                     const kernels::DenseMatrix& x, recovery::ResultSets& sets) {
    const std::size_t n = prepared.dof_count();
    const recovery::LoadCaseSetIndex* load_cases = nullptr;
    const auto recover_column = [&](std::size_t col) -> SolvedSet {
        model::SolveState own = state;
        column_displacement(batch, x, n, col, own.trial.displacement);
        const auto [item, id] = batch.columns[col];
        if (item->kind == ResultKind::LoadCombination && load_cases != nullptr && !state.stiffness_regularised)
            if (std::optional<recovery::SuperposedResults> sum =
                    recovery::superpose_combination_results(prepared, *load_cases, id))
                return superposed_set(prepared, own, std::move(batch.names[col]), id, std::move(*sum));
        const document::LoadReference reference = document::LoadReference::of(item->kind, id);
        CaseRecovery recovered = recover_case_results(prepared, own, reference);
        return solved_set(prepared, own, std::move(batch.names[col]), reference, recovered.reactions,
                          model::SetFormulation::FirstOrder, std::move(recovered.member_results),
                          std::move(recovered.plate_results));
    };
    const auto recover_and_store = [&](std::size_t first, std::size_t count) {
        parallel::FirstFailure failure;
        std::vector<std::optional<SolvedSet>> outcomes = parallel::parallel_map_in_slices(
            count, parallel::max_parallel_solves(count), [&](std::size_t k) -> std::optional<SolvedSet> {
                if (failure.after_failure(k)) return std::nullopt;
                try {
                    return recover_column(first + k);
                } catch (...) {
                    failure.keep(k);
                    return std::nullopt;
                }
            });
        const std::size_t stored = failure.item().value_or(count);
        for (std::size_t k = 0; k < stored; ++k) sets.store(std::move(*outcomes[k]));
        failure.rethrow();
    };
    const std::size_t case_columns = static_cast<std::size_t>(std::count_if(
        batch.columns.begin(), batch.columns.end(), [](const auto& c) { return c.first->kind == ResultKind::LoadCase; }));
    recover_and_store(0, case_columns);
    // The load-case sets are stored, by this solve or by the load-case stage
    // before it, and stay unchanged while the combinations read them.
    const recovery::LoadCaseSetIndex index = recovery::load_case_set_index(sets);
    load_cases = &index;
    recover_and_store(case_columns, batch.size() - case_columns);
}

BatchTiming solve_batched(const model::PreparedModel& prepared, recovery::ResultSets& sets,
                          std::span<const BatchGroup> groups) {
    BatchTiming timing;
    const Clock::time_point total_start = Clock::now();
    // Nothing can switch on this path: every member counts as engaged, no
    // support lifts and no hinge curve is linearised.
    model::SolveState state;
    const std::vector<std::size_t> constrained = assembly::fixed_support_dofs(prepared, state);

    const Clock::time_point asm_start = Clock::now();
    kernels::CscMatrix assembled = assembly::assemble_global_stiffness(prepared, state, false);
    timing.assembly = seconds_since(asm_start);
    // The assembly's triplets, and what the preparation freed, would stay
    // resident beside the factor.
    release_freed_memory();

    BatchColumns batch = batch_columns(prepared.loads(), groups);

    const kernels::DenseMatrix x = solve_columns(prepared, state, constrained, std::move(assembled), batch,
                                                 groups.front().item->singular, timing.solve);
    // The factor is gone: its memory goes back before the sets grow.
    release_freed_memory();

    const Clock::time_point post_start = Clock::now();
    recover_columns(prepared, state, batch, x, sets);
    timing.post = seconds_since(post_start);
    timing.total = seconds_since(total_start);
    return timing;
}

const BatchItem kLoadCases{load_case_load, load_case_name, ResultKind::LoadCase,
                           messages::kSingularBatched};
const BatchItem kCombinations{combination_load, combination_name, ResultKind::LoadCombination,
                              messages::kSingularBatchedCombinations};

void log_batch_timing(const char* what, std::size_t count, const BatchTiming& t) {
    if (logging::level_admitted(logging::Level::Debug) && logging::enabled(logging::Level::Debug, kBatchLogTarget))
        logging::debug(kBatchLogTarget, "[BATCH] {} {}: asm={}s solve={}s post={}s total={}s", count, what,
                       fixed_f64_text(t.assembly, 3), fixed_f64_text(t.solve, 3), fixed_f64_text(t.post, 3),
                       fixed_f64_text(t.total, 3));
}

}  // namespace

void solve_load_cases_batched(const model::PreparedModel& prepared, recovery::ResultSets& sets,
                              std::span<const std::uint32_t> load_case_ids) {
    const BatchGroup groups[] = {{load_case_ids, &kLoadCases}};
    log_batch_timing("LCs", load_case_ids.size(), solve_batched(prepared, sets, groups));
}

void solve_combinations_batched(const model::PreparedModel& prepared, recovery::ResultSets& sets,
                                std::span<const std::uint32_t> combination_ids) {
    const BatchGroup groups[] = {{combination_ids, &kCombinations}};
    log_batch_timing("combos", combination_ids.size(), solve_batched(prepared, sets, groups));
}

void solve_load_cases_and_combinations_batched(const model::PreparedModel& prepared, recovery::ResultSets& sets,
                                               std::span<const std::uint32_t> load_case_ids,
                                               std::span<const std::uint32_t> combination_ids) {
    const BatchGroup groups[] = {{load_case_ids, &kLoadCases}, {combination_ids, &kCombinations}};
    log_batch_timing("LCs and combos", load_case_ids.size() + combination_ids.size(),
                     solve_batched(prepared, sets, groups));
}

kernels::SymbolicCholeskyPtr cache_symbolic_factorization(const model::PreparedModel& prepared) {
    model::SolveState engaged;
    engaged.active_set = unilateral_member_ids(prepared);
    kernels::CscMatrix k;
    try {
        k = assembly::assemble_elastic_stiffness(prepared, engaged);
    } catch (const Error&) {
        return nullptr;
    }
    std::vector<kernels::DiagonalPair> springs;
    try {
        springs = assembly::support_springs(prepared, engaged);
    } catch (const Error&) {
        springs.clear();
    }
    if (!springs.empty() && !kernels::add_to_diagonal_in_place(k, springs)) k = kernels::add_to_diagonal(k, springs);
    try {
        kernels::SparseSolver solver;
        solver.set_dof_groups(assembly::node_dof_groups(prepared.dof_layout()));
        solver.analyse(k);
        return solver.analysis();
    } catch (const Error&) {
        return nullptr;
    }
}

}  // namespace zelk::linear
