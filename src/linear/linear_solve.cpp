#include "linear/linear_solve.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "elements/dof_layout.hpp"
#include "linear/case_recovery.hpp"
#include "linear/reduced_solve.hpp"
#include "linear/store_results.hpp"
#include "linear/superposition.hpp"

namespace zelk::linear {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct SolveTiming {
    std::uint32_t iterations = 0;
    double elim = 0.0;
    double assembly = 0.0;
    double solve = 0.0;
    double active = 0.0;
};

double norm(std::span<const double> v) {
    double s = 0.0;
    for (const double x : v) s += x * x;
    return std::sqrt(s);
}

// First-order stiffness under `set`: elastic members and plates plus the
// support springs; no geometric part, hinges at their initial stiffness.
CscMatrix first_order_stiffness(const document::ZELK& model, const ActiveSet& set) {
    static const elements::MemberHingeEndForces kNoHingeEndForces;
    return assembly::assemble_global_stiffness(model, set, std::nullopt, assembly::SupportedNodeDisplacements{},
                                               kNoHingeEndForces, assembly::model_hinge_curve_states(model));
}

// Steps shared by every variant: the loop, the reactivation pass and the
// closing pass. `set` and `u_prev` are the starting state.
assembly::DofVector run_active_set_loop(const document::ZELK& model, std::span<const double> f, ResultKind kind,
                                        ActiveSet& set, assembly::DofVector u_prev, SolveTiming* timing,
                                        const SolveTrace& trace) {
    const document::AnalysisOptions& options = model.analysis.options;
    const double tolerance = options.tolerance;
    const std::uint32_t max_iterations = options.max_iterations.value_or(kDefaultMaxIterations);
    const double tol = 0.5 * options.axial_slack;

    const std::size_t n = static_cast<std::size_t>(elements::model_dof_layout(model)->total_dof_count());
    if (f.size() != n) throw InternalError("first-order solve: the load vector does not fit the DOF layout");
    if (u_prev.size() != n)
        throw InternalError("first-order solve: the start displacement does not fit the DOF layout");

    const assembly::AssemblyContext context = assembly::build_assembly_context(model);

    const Clock::time_point elim_start = Clock::now();
    const bool rigid = uses_rigid_elimination(model);
    ConstraintMode mode = build_constraint_mode(model);
    // The held-DOF list costs nothing worth reporting; only the rigid-link
    // transformation is timed.
    if (timing != nullptr) timing->elim = rigid ? seconds_since(elim_start) : 0.0;

    const auto assemble = [&] {
        const Clock::time_point t0 = Clock::now();
        CscMatrix k = first_order_stiffness(model, set);
        if (timing != nullptr) timing->assembly += seconds_since(t0);
        return k;
    };

    assembly::DofVector u;
    bool converged = false;
    for (std::uint32_t k = 1; k <= max_iterations; ++k) {
        if (timing != nullptr) ++timing->iterations;
        const CscMatrix stiffness = assemble();

        const Clock::time_point t_solve = Clock::now();
        u = solve_reduced_system(model, stiffness, f, mode, "Stiffness matrix is singular or near-singular", trace);
        if (timing != nullptr) timing->solve += seconds_since(t_solve);

        assembly::DofVector du(n);
        for (std::size_t i = 0; i < n; ++i) du[i] = u[i] - u_prev[i];
        u_prev = u;

        const Clock::time_point t_active = Clock::now();
        const bool changed =
            update_active_set_traced(model, u, set, tol, context, kind == ResultKind::LoadCase, trace);
        if (timing != nullptr) timing->active += seconds_since(t_active);

        const double du_norm = norm(du);
        if (!changed && (du_norm / std::max(norm(u), 1.0) < 1e-6 || tolerance > du_norm)) {
            converged = true;
            break;
        }
    }
    if (!converged)
        throw Error("Active-set iteration did not converge within " + std::to_string(max_iterations) +
                    " iterations");

    if (update_active_set_traced(model, u, set, tol, context, true, trace)) {
        const CscMatrix stiffness = first_order_stiffness(model, set);
        u = solve_reduced_system(model, stiffness, f, mode, "Stiffness matrix is singular after reactivation pass.",
                                 trace);
    }
    if (deactivate_slack_unilateral_members(model, u, set, context)) {
        const CscMatrix stiffness = first_order_stiffness(model, set);
        u = solve_reduced_system(model, stiffness, f, mode,
                                 "Stiffness matrix is singular or near-singular in finalization.", trace);
    }
    return u;
}

std::size_t dof_count(const document::ZELK& model) {
    return static_cast<std::size_t>(elements::model_dof_layout(model)->total_dof_count());
}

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

document::Results solve_linear_active_set(document::ZELK& model, std::span<const double> f, std::string name,
                                          ResultKind kind, std::uint32_t id, const SolveTrace& trace) {
    const Clock::time_point start = Clock::now();
    SolveTiming timing;
    ActiveSet set = unilateral_member_ids(model);
    const assembly::DofVector u =
        run_active_set_loop(model, f, kind, set, assembly::DofVector(dof_count(model), 0.0), &timing, trace);

    model.active_set = set;
    CaseRecovery recovered = recover_case_results(model, kind, id, f, u, set);

    const Clock::time_point post_start = Clock::now();
    const std::string log_name = name;
    document::Results stored = store_case_results(model, std::move(name), kind, id, u, recovered.reactions, set,
                                                  false, false, std::move(recovered.member_results));
    const double post = seconds_since(post_start);
    log_solve_line(log_name, timing, post, seconds_since(start));
    return stored;
}

LinearSolution solve_linear_active_set_seeded(const document::ZELK& model, std::span<const double> f,
                                              ResultKind kind, std::uint32_t id,
                                              std::optional<assembly::DofVector> initial_displacement,
                                              std::optional<ActiveSet> initial_active_set, const SolveTrace& trace) {
    ActiveSet set = initial_active_set ? std::move(*initial_active_set) : unilateral_member_ids(model);
    assembly::DofVector start =
        initial_displacement ? std::move(*initial_displacement) : assembly::DofVector(dof_count(model), 0.0);
    assembly::DofVector u = run_active_set_loop(model, f, kind, set, std::move(start), nullptr, trace);
    CaseRecovery recovered = recover_case_results(model, kind, id, f, u, set);
    return {std::move(u), std::move(recovered.reactions), std::move(recovered.member_results), std::move(set)};
}

document::Results solve_combination_active_set(const document::ZELK& model, std::uint32_t combination_id,
                                               const SolveTrace& trace) {
    const assembly::DofVector f = assembly::assemble_combination_vector(model, combination_id);
    std::string name;
    for (const auto& c : model.analysis.load_combinations)
        if (c.id == combination_id) {
            name = c.name;
            break;
        }
    std::optional<assembly::DofVector> seed = combination_displacement_by_superposition(model, combination_id);
    std::optional<ActiveSet> seed_set;
    if (seed) seed_set = active_set_from_displacement(model, *seed);
    LinearSolution s = solve_linear_active_set_seeded(model, f, ResultKind::LoadCombination, combination_id,
                                                      std::move(seed), std::move(seed_set), trace);
    return results_from_displacement(model, std::move(name), combination_id, s.displacement, s.reactions,
                                     s.active_set, std::move(s.member_results));
}

document::Results solve_linear_job(document::ZELK& model, const LinearSolveJob& job, const SolveTrace& trace) {
    if (!job.initial_displacement)
        return solve_linear_active_set(model, job.load_vector, job.name, job.kind, job.id, trace);
    LinearSolution s = solve_linear_active_set_seeded(model, job.load_vector, job.kind, job.id,
                                                      job.initial_displacement, job.initial_active_set, trace);
    model.active_set = s.active_set;
    return store_case_results(model, job.name, job.kind, job.id, s.displacement, s.reactions, s.active_set, false,
                              false, std::move(s.member_results));
}

}  // namespace zelk::linear
