/*
 * Solves K u = f for a structure whose tension-only or compression-only members drop in and out,
 * repeating assembly and solve until the active set and the displacements settle. The entry points
 * differ in their start: either the full set of unilateral members with zero displacement, or a
 * seed from superposed load cases or a job. They all run the same loop, which reads its start from
 * the SolveState and leaves the solution there. Results can be recovered only after that, since
 * recovery works from the state's displacement and active set. Depending on the entry point, they
 * are then stored, returned, or left for the caller to recover.
 */
#include "linear/linear_solve.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "linear/case_recovery.hpp"
#include "linear/messages.hpp"
#include "linear/reduced_solve.hpp"
#include "linear/store_results.hpp"
#include "linear/superposition.hpp"

namespace zelk::linear {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds summed over the iterations of the loop, except elim, which is set once before it. The
// closing solves after the loop are not timed here, so they show up only in the logged total.
struct SolveTiming {
    std::uint32_t iterations = 0;
    double elim = 0.0;
    double assembly = 0.0;
    double solve = 0.0;
    double active = 0.0;
};

// Euclidean length. A NaN entry makes the result NaN, which fails both comparisons of the
// convergence test, so a broken solve is never taken as settled.
double norm(std::span<const double> v) {
    double s = 0.0;
    for (const double x : v) s += x * x;
    return std::sqrt(s);
}

// First-order stiffness under the state's active set: elastic members and
// plates plus the support springs; no geometric part, hinges at their
// initial stiffness (a first-order state has no hinge end forces).
CscMatrix first_order_stiffness(const model::PreparedModel& prepared, const model::SolveState& state) {
    return assembly::assemble_global_stiffness(prepared, state, false);
}

// Steps shared by every variant: the loop, the reactivation pass and the
// closing pass, from the state's active set and trial displacement; both end
// as the loop leaves them.
void run_active_set_loop(const model::PreparedModel& prepared, model::SolveState& state, std::span<const double> f,
                         ResultKind kind, SolveTiming* timing, const SolveTrace& trace) {
    const document::AnalysisOptions& options = prepared.options();
    const double tolerance = options.tolerance;
    const std::uint32_t max_iterations = options.max_iterations.value_or(kDefaultMaxIterations);
    const double tol = 0.5 * options.axial_slack;
    ActiveSet& set = state.active_set;
    model::DofVector& u = state.trial.displacement;

    // The sizes are checked first because the loop indexes u and u_prev up to n, and a seed from
    // the caller may have any length.
    const std::size_t n = prepared.dof_count();
    if (f.size() != n) throw InternalError(messages::kFirstOrderLoadSize);
    if (u.size() != n) throw InternalError(messages::kFirstOrderStartSize);
    model::DofVector u_prev = u;

    const Clock::time_point elim_start = Clock::now();
    const bool rigid = uses_rigid_elimination(prepared);
    // Built once from the starting state and reused by every solve below, the closing ones
    // included; only the stiffness is reassembled when the set changes.
    ConstraintMode mode = build_constraint_mode(prepared, state);
    // The held-DOF list costs nothing worth reporting; only the rigid-link
    // transformation is timed.
    if (timing != nullptr) timing->elim = rigid ? seconds_since(elim_start) : 0.0;

    const auto assemble = [&] {
        const Clock::time_point t0 = Clock::now();
        CscMatrix k = first_order_stiffness(prepared, state);
        if (timing != nullptr) timing->assembly += seconds_since(t0);
        return k;
    };

    // Without a tension- or compression-only member nothing in the loop can
    // switch: K stays the one just solved, so a second solve, which the
    // test of settled displacements would need, gives the same bits. The
    // first solve is the answer.
    const std::vector<document::Member>& members = prepared.model().members;
    const bool nothing_switches = std::none_of(members.begin(), members.end(), [&set](const document::Member& m) {
        return member_switches(m, set);
    });
    bool converged = false;
    // What the solve that gave the final displacement needed of
    // regularisation.
    Regularisation regularised;
    // The sets solved with so far. The same set gives the same solve and the
    // same revision, so a revision that leads back to one of them starts a
    // cycle the loop could only go round until the limit: it ends there
    // at once, as at the limit.
    std::set<ActiveSetSignature> solved_sets;
    // Counting starts at 1, so a limit of 0 runs no solve and ends in the convergence error.
    for (std::uint32_t k = 1; k <= max_iterations; ++k) {
        cancellation_point();
        if (timing != nullptr) ++timing->iterations;
        // Recorded before the update below alters the set in place, so the signature belongs to
        // the stiffness solved in this pass.
        solved_sets.insert(active_set_signature(set));
        const CscMatrix stiffness = assemble();

        const Clock::time_point t_solve = Clock::now();
        u = solve_reduced_system(prepared, state, stiffness, f, mode, messages::kSingular.text,
                                 trace, &regularised);
        if (timing != nullptr) timing->solve += seconds_since(t_solve);
        if (nothing_switches) {
            converged = true;
            break;
        }

        // The first pass compares with the starting displacement. From a zero start du equals u,
        // so a solution of norm 5 gives a ratio of 1 and needs another pass unless the tolerance
        // exceeds 5; a close seed can settle at once.
        model::DofVector du(n);
        for (std::size_t i = 0; i < n; ++i) du[i] = u[i] - u_prev[i];
        u_prev = u;

        const Clock::time_point t_active = Clock::now();
        const bool changed = update_active_set_traced(prepared, u, set, tol, kind == ResultKind::LoadCase, trace);
        if (timing != nullptr) timing->active += seconds_since(t_active);

        const double du_norm = norm(du);
        // An unchanged set is not enough: the step must also be small, relatively or against the
        // absolute tolerance. The divisor is at least 1, so tiny solutions are not held to a tiny
        // step: with norm(u) = 200 a step of 1e-4 gives 5e-7 and passes, while with norm(u) = 0.01
        // the step itself must be below 1e-6.
        if (!changed && (du_norm / std::max(norm(u), 1.0) < 1e-6 || tolerance > du_norm)) {
            converged = true;
            break;
        }
        if (changed && solved_sets.contains(active_set_signature(set))) break;
    }
    // Reached both at the iteration limit and on a repeated set; the message carries the limit in
    // either case.
    if (!converged)
        throw Error(messages::kActiveSetNotConverged, max_iterations);

    // In the loop this flag is true for load cases only, so for a combination this pass can still
    // change the set. When it does, u belongs to the old stiffness and is solved again.
    if (update_active_set_traced(prepared, u, set, tol, true, trace)) {
        const CscMatrix stiffness = first_order_stiffness(prepared, state);
        u = solve_reduced_system(prepared, state, stiffness, f, mode,
                                 messages::kSingularAfterReactivation.text, trace, &regularised);
    }
    // Judged on the displacement after any reactivation solve, so this pass must come second.
    if (deactivate_slack_unilateral_members(prepared, u, set)) {
        const CscMatrix stiffness = first_order_stiffness(prepared, state);
        u = solve_reduced_system(prepared, state, stiffness, f, mode,
                                 messages::kSingularInFinalisation.text, trace, &regularised);
    }
    // Written after the last solve, so that the flag, the motion and the mechanism text describe
    // the final displacement and active set.
    state.stiffness_regularised = regularised.regularised;
    state.regularised_motion = std::move(regularised.motion);
    state.slack_mechanism = slack_mechanism_detail(prepared, u, f, set).value_or(std::string());
}

// The level is tested before any number is formatted, so a disabled log costs almost nothing. The
// red column is a constant zero.
void log_solve_line(const std::string& name, const SolveTiming& t, double post, double total) {
    if (!logging::level_admitted(logging::Level::Debug) || !logging::enabled(logging::Level::Debug, kSolveLogTarget))
        return;
    logging::debug(kSolveLogTarget,
                   "[SOLVE] '{}' iters={} elim={}s asm={}s red={}s lu={}s active={}s post={}s total={}s", name,
                   t.iterations, fixed_f64_text(t.elim, 3), fixed_f64_text(t.assembly, 3), fixed_f64_text(0.0, 3),
                   fixed_f64_text(t.solve, 3), fixed_f64_text(t.active, 3), fixed_f64_text(post, 3),
                   fixed_f64_text(total, 3));
}

}  // namespace

SolvedSet& solve_linear_active_set(const model::PreparedModel& prepared, model::SolveState& state, ResultSets& sets,
                                   std::span<const double> f, std::string name,
                                   const document::LoadReference& reference, const SolveTrace& trace) {
    const Clock::time_point start = Clock::now();
    SolveTiming timing;
    state.active_set = unilateral_member_ids(prepared);
    state.trial.displacement.assign(prepared.dof_count(), 0.0);
    run_active_set_loop(prepared, state, f, reference.kind(), &timing, trace);

    CaseRecovery recovered = recover_case_results(prepared, state, reference);

    const Clock::time_point post_start = Clock::now();
    // The name is moved into the stored set below but still needed for the log line, hence the
    // copy.
    const std::string log_name = name;
    SolvedSet& stored =
        store_case_results(prepared, state, sets, std::move(name), reference, recovered.reactions,
                           model::SetFormulation::FirstOrder, std::move(recovered.member_results),
                           std::move(recovered.plate_results));
    const double post = seconds_since(post_start);
    log_solve_line(log_name, timing, post, seconds_since(start));
    return stored;
}

// The two seeds are independent: whichever is absent falls back to the full unilateral set or to
// zeros. An active set that is given but empty is still used as given. Nothing is stored or
// logged; the caller gets the recovered results.
CaseRecovery solve_linear_active_set_seeded(const model::PreparedModel& prepared, model::SolveState& state,
                                            std::span<const double> f, const document::LoadReference& reference,
                                            std::optional<model::DofVector> initial_displacement,
                                            std::optional<ActiveSet> initial_active_set, const SolveTrace& trace) {
    state.active_set = initial_active_set ? std::move(*initial_active_set) : unilateral_member_ids(prepared);
    if (initial_displacement)
        state.trial.displacement = std::move(*initial_displacement);
    else
        state.trial.displacement.assign(prepared.dof_count(), 0.0);
    run_active_set_loop(prepared, state, f, reference.kind(), nullptr, trace);
    return recover_case_results(prepared, state, reference);
}

// Leaves the solution in the state alone, without recovering reactions or member results. The loop
// runs by the load-case rule whatever f represents.
void solve_first_order_state(const model::PreparedModel& prepared, model::SolveState& state,
                             std::span<const double> f, bool cables_as_ties, const SolveTrace& trace) {
    state.active_set = unilateral_member_ids(prepared, cables_as_ties);
    state.trial.displacement.assign(prepared.dof_count(), 0.0);
    run_active_set_loop(prepared, state, f, ResultKind::LoadCase, nullptr, trace);
}

// Works in a state of its own and reads the load-case results only to build a starting guess; the
// combination is still solved in full with its own load vector.
SolvedSet solve_combination_active_set(const model::PreparedModel& prepared, const ResultSets& load_cases,
                                       std::uint32_t combination_id, const SolveTrace& trace) {
    model::SolveState state;
    const model::DofVector f = assembly::assemble_combination_vector(prepared, state, combination_id);
    const document::LoadCombination* combination = prepared.loads().load_combination(combination_id);
    const std::string name = combination != nullptr ? combination->name : std::string();
    std::optional<model::DofVector> seed =
        combination_displacement_by_superposition(prepared, load_cases, combination_id);
    std::optional<ActiveSet> seed_set;
    // Derived from the seed before it is moved into the solve below. Without a seed both stay
    // unset and the solve starts cold.
    if (seed) seed_set = active_set_from_displacement(prepared, *seed);
    const document::LoadReference reference = document::LoadReference::load_combination(combination_id);
    CaseRecovery s =
        solve_linear_active_set_seeded(prepared, state, f, reference, std::move(seed), std::move(seed_set), trace);
    return solved_set(prepared, state, std::move(name), reference, s.reactions, model::SetFormulation::FirstOrder,
                      std::move(s.member_results), std::move(s.plate_results));
}

// The initial displacement decides the path: without one, the job's initial active set is ignored
// and the timed cold solve runs. The job is const, so its seeds are copied and it can be solved
// again.
SolvedSet& solve_linear_job(const model::PreparedModel& prepared, model::SolveState& state, ResultSets& sets,
                            const LinearSolveJob& job, const SolveTrace& trace) {
    if (!job.initial_displacement)
        return solve_linear_active_set(prepared, state, sets, job.load_vector, job.name, job.reference, trace);
    CaseRecovery s = solve_linear_active_set_seeded(prepared, state, job.load_vector, job.reference,
                                                    job.initial_displacement, job.initial_active_set, trace);
    return store_case_results(prepared, state, sets, job.name, job.reference, s.reactions,
                              model::SetFormulation::FirstOrder, std::move(s.member_results),
                              std::move(s.plate_results));
}

}  // namespace zelk::linear
