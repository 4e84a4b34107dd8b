// Times the first-order static solution of a generated 3D frame phase by
// phase: assembly of the stiffness, factorisation, the solve of all
// right-hand sides, and the recovery of the member results and reactions of
// every solved state.
//
// The frame is the plain frame of frame_generator.hpp (Normal members, the
// base clamped), so every load case and every combination is the same linear
// system and the single-factorisation solves apply. It carries 10 load cases
// (line loads on the beams, full, partial and triangular; nodal forces and
// moments; line loads on the columns) and 50 combinations of them.
//
// The phases are run with the calls the batched solves are made of, so that
// each is timed alone; the batched solves themselves are then run end to end
// on a fresh model (their [BATCH] debug line is captured and printed). Last,
// the frame is built at half and at twice the number of storeys and the
// recovery of the load cases is timed again, to show how it grows with the
// number of members.
//
//   zelk_linear_bench [nx ny nz]      default 20 20 18 (7,200 nodes, 50,400 DOFs)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/info.h>

#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_dofs.hpp"
#include "core/log.hpp"
#include "document/zelk.hpp"
#include "frame_generator.hpp"
#include "kernels/sparse.hpp"
#include "linear/batched.hpp"
#include "linear/case_recovery.hpp"
#include "linear/store_results.hpp"
#include "model/prepared_model.hpp"
#include "recovery/result_sets.hpp"

using namespace zelk;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kLoadCases = 10;
constexpr int kCombinations = 50;

// The plain frame with its load cases and combinations.
document::ZELK loaded_frame(int nx, int ny, int nz) {
    document::ZELK z = bench::generated_frame(nx, ny, nz, bench::FrameKind::Plain);
    const auto y_of = [&](std::uint32_t node) { return z.model.nodes[node - 1].Y; };
    const double roof = 3.5 * (nz - 1);

    std::vector<document::LoadCase> cases(kLoadCases);
    for (int c = 0; c < kLoadCases; ++c) {
        cases[c].id = static_cast<std::uint32_t>(c + 1);
        cases[c].name = std::string("LC").append(std::to_string(c + 1));
    }
    std::uint32_t load_id = 0;
    const auto line = [&](int c, std::uint32_t member, double q0, double q1, double a, double b,
                          document::LoadVector d) {
        cases[c].distributed_loads.push_back({++load_id, member, q0, d, a, b, q1});
    };
    for (const document::Member& m : z.model.members) {
        const bool beam = y_of(m.start_node_id) == y_of(m.end_node_id);
        if (beam) {
            line(0, m.id, 3e3, 3e3, 0.0, 1.0, {0, -1, 0});                                   // dead
            if (m.id % 2 == 0) line(1, m.id, 5e3, 5e3, 0.1, 0.9, {0, -1, 0});              // live, partial
            if (y_of(m.start_node_id) == roof) line(6, m.id, 0.0, 2e3, 0.0, 1.0, {0, -1, 0});  // snow, triangular
            if (m.id % 3 == 0) line(7, m.id, 1e3, 4e3, 0.2, 0.7, {0, -1, 0});              // service, partial ramp
        } else {
            const auto& start = z.model.nodes[m.start_node_id - 1];
            if (start.X == 0.0) line(8, m.id, 1.5e3, 1.5e3, 0.0, 1.0, {1, 0, 0});         // wind on a face
            if (start.Z == 0.0) line(9, m.id, 1.5e3, 1.5e3, 0.0, 1.0, {0, 0, 1});
        }
    }
    for (const document::Node& n : z.model.nodes) {
        if (n.Y == 0.0) continue;
        const std::uint32_t id = n.id;
        document::NodalLoad f{++load_id, id, 2e3, {1, 0, 0}};
        cases[2].nodal_loads.push_back(f);  // storey forces +X
        f.direction = {-0.6, 0, 0.8};
        cases[3].nodal_loads.push_back(f);  // storey forces in plan
        if (id % 5 == 0) cases[4].nodal_loads.push_back({++load_id, id, 1e4, {0, -1, 0}});  // equipment
        if (id % 4 == 0) cases[5].nodal_moments.push_back({++load_id, id, 5e3, {0, 1, 0}});  // torsion about Y
    }
    z.analysis.load_cases = std::move(cases);

    for (int c = 0; c < kCombinations; ++c) {
        document::LoadCombination combo;
        combo.id = static_cast<std::uint32_t>(c + 1);
        combo.name = std::string("C").append(std::to_string(c + 1));
        combo.check = "ULS";
        combo.load_case_factors.push_back({1, c % 2 == 0 ? 1.35 : 1.0});
        combo.load_case_factors.push_back({static_cast<std::uint32_t>(2 + c % 9), 1.5});
        combo.load_case_factors.push_back({static_cast<std::uint32_t>(2 + (c * 7 + 3) % 9), c % 3 == 0 ? -0.9 : 0.75});
        z.analysis.load_combinations.push_back(std::move(combo));
    }
    return z;
}

struct Phases {
    double supports = 0.0, assemble = 0.0, penalty = 0.0, loads = 0.0, factorise = 0.0, solve_cases = 0.0,
           solve_combinations = 0.0, recover_cases = 0.0, recover_combinations = 0.0, store = 0.0,
           recover_cases_with_shapes = 0.0;
    std::size_t nnz = 0, factor_nnz = 0;
};

// The steps of the batched solves, each timed on its own. Without
// combinations only the load cases are solved, recovered and stored.
Phases run_phases(document::ZELK& document, bool with_combinations) {
    Phases p;
    const model::PreparedModel prepared(document);
    const std::size_t n = prepared.dof_count();
    model::SolveState state;
    recovery::ResultSets sets;

    Clock::time_point t0 = Clock::now();
    const std::vector<std::size_t> held = assembly::fixed_support_dofs(prepared, state);
    p.supports = seconds_since(t0);
    t0 = Clock::now();
    const kernels::CscMatrix k0 = assembly::assemble_global_stiffness(prepared, state, false);
    p.assemble = seconds_since(t0);
    t0 = Clock::now();
    const kernels::CscMatrix k = kernels::apply_penalty_constraints(k0, held);
    p.penalty = seconds_since(t0);
    p.nnz = k.nnz();

    const std::size_t m = static_cast<std::size_t>(kLoadCases + (with_combinations ? kCombinations : 0));
    t0 = Clock::now();
    kernels::DenseMatrix b(n, m);
    std::vector<assembly::DofVector> f(m);
    for (std::size_t c = 0; c < m; ++c) {
        f[c] = c < kLoadCases
                   ? assembly::load_case_vector_with_pretension(prepared, state, static_cast<std::uint32_t>(c + 1))
                   : assembly::assemble_combination_vector(prepared, state,
                                                           static_cast<std::uint32_t>(c - kLoadCases + 1));
        std::copy(f[c].begin(), f[c].end(), b.data.begin() + static_cast<std::ptrdiff_t>(c * n));
        for (const std::size_t d : held) b.data[d + c * n] = 0.0;
    }
    p.loads = seconds_since(t0);

    t0 = Clock::now();
    kernels::SparseSolver solver({.fallback = kernels::CholeskyFallback::None});
    solver.analyse(k);
    const kernels::FactorKind factored = solver.factorise(k);
    p.factorise = seconds_since(t0);
    if (factored != kernels::FactorKind::Cholesky) {
        std::fprintf(stderr, "the stiffness is not positive definite\n");
        std::exit(1);
    }
    p.factor_nnz = solver.analysis()->factor_nonzeros();

    // The load cases as one block, then the combinations as another, as the
    // two batched solves do.
    const auto block = [&](std::size_t first, std::size_t count) {
        kernels::DenseMatrix part(n, count);
        std::copy(b.data.begin() + static_cast<std::ptrdiff_t>(first * n),
                  b.data.begin() + static_cast<std::ptrdiff_t>((first + count) * n), part.data.begin());
        return part;
    };
    t0 = Clock::now();
    const kernels::DenseMatrix x_cases = *solver.solve(block(0, kLoadCases));
    p.solve_cases = seconds_since(t0);
    kernels::DenseMatrix x_combinations;
    if (with_combinations) {
        t0 = Clock::now();
        x_combinations = *solver.solve(block(kLoadCases, kCombinations));
        p.solve_combinations = seconds_since(t0);
    }

    const auto recover = [&](std::size_t c, double& recover_time) {
        const bool is_case = c < kLoadCases;
        const std::uint32_t id = static_cast<std::uint32_t>(is_case ? c + 1 : c - kLoadCases + 1);
        const document::LoadReference reference =
            is_case ? document::LoadReference::load_case(id) : document::LoadReference::load_combination(id);
        const kernels::DenseMatrix& x = is_case ? x_cases : x_combinations;
        const std::size_t col = is_case ? c : c - kLoadCases;
        state.trial.displacement.assign(x.data.begin() + static_cast<std::ptrdiff_t>(col * n),
                                        x.data.begin() + static_cast<std::ptrdiff_t>((col + 1) * n));
        Clock::time_point r0 = Clock::now();
        linear::CaseRecovery r = linear::recover_case_results(prepared, state, reference);
        recover_time += seconds_since(r0);
        r0 = Clock::now();
        linear::store_case_results(prepared, state, sets, std::string(is_case ? "LC" : "C").append(std::to_string(id)),
                                   reference, r.reactions, model::SetFormulation::FirstOrder,
                                   std::move(r.member_results));
        p.store += seconds_since(r0);
    };
    for (std::size_t c = 0; c < kLoadCases; ++c) recover(c, p.recover_cases);
    if (with_combinations) {
        for (std::size_t c = kLoadCases; c < m; ++c) recover(c, p.recover_combinations);
    } else {
        // The load cases again, best of three, without and with the
        // deflected shapes: the figures the growth with the model size is
        // judged by.
        const auto best_of_three = [&](const model::PreparedModel& model) {
            double best = 1e300;
            for (int repeat = 0; repeat < 3; ++repeat) {
                const Clock::time_point r0 = Clock::now();
                for (std::size_t c = 0; c < kLoadCases; ++c) {
                    state.trial.displacement.assign(x_cases.data.begin() + static_cast<std::ptrdiff_t>(c * n),
                                                    x_cases.data.begin() + static_cast<std::ptrdiff_t>((c + 1) * n));
                    (void)linear::recover_case_results(
                        model, state, document::LoadReference::load_case(static_cast<std::uint32_t>(c + 1)));
                }
                best = std::min(best, seconds_since(r0));
            }
            return best;
        };
        p.recover_cases = best_of_three(prepared);
        document.analysis.options.include_member_deflected_shape = true;
        const model::PreparedModel with_shapes(document);
        p.recover_cases_with_shapes = best_of_three(with_shapes);
        document.analysis.options.include_member_deflected_shape = false;
    }
    return p;
}

void print_frame(const document::ZELK& z, int nx, int ny, int nz) {
    std::printf("frame %d x %d x %d: %zu nodes, %zu members, %zu DOFs\n", nx, ny, nz, z.model.nodes.size(),
                z.model.members.size(), z.model.nodes.size() * 7);
}

}  // namespace

int main(int argc, char** argv) {
    int nx = 20, ny = 20, nz = 18;
    if (argc >= 4) {
        nx = std::atoi(argv[1]);
        ny = std::atoi(argv[2]);
        nz = std::atoi(argv[3]);
    }
    if (nx < 2 || ny < 2 || nz < 4) {
        std::fprintf(stderr, "usage: zelk_linear_bench [nx ny nz]   (nz >= 4)\n");
        return 2;
    }
    std::printf("%u hardware threads, %d in the task pool\n", std::thread::hardware_concurrency(),
                tbb::info::default_concurrency());

    {
        document::ZELK z = loaded_frame(nx, ny, nz);
        print_frame(z, nx, ny, nz);
        std::size_t line_loads = 0;
        for (const auto& c : z.analysis.load_cases) line_loads += c.distributed_loads.size();
        std::printf("%d load cases (%zu line loads in all), %d combinations\n\n", kLoadCases, line_loads,
                    kCombinations);
        const Phases p = run_phases(z, true);
        std::printf("phase by phase\n");
        std::printf("  held DOFs of the supports         %8.3f s\n", p.supports);
        std::printf("  assemble K                        %8.3f s   %zu stored entries\n", p.assemble, p.nnz);
        std::printf("  penalty on the held DOFs          %8.3f s\n", p.penalty);
        std::printf("  load vectors (%2d)                 %8.3f s\n", kLoadCases + kCombinations, p.loads);
        std::printf("  factorise (symbolic + numeric)    %8.3f s   %zu entries in L\n", p.factorise, p.factor_nnz);
        std::printf("  solve %2d load cases               %8.3f s\n", kLoadCases, p.solve_cases);
        std::printf("  solve %2d combinations             %8.3f s\n", kCombinations, p.solve_combinations);
        std::printf("  recover %2d load cases             %8.3f s   %.3f s each\n", kLoadCases, p.recover_cases,
                    p.recover_cases / kLoadCases);
        std::printf("  recover %2d combinations           %8.3f s   %.3f s each\n", kCombinations,
                    p.recover_combinations, p.recover_combinations / kCombinations);
        std::printf("  store %2d result sets              %8.3f s\n\n", kLoadCases + kCombinations, p.store);
    }

    {
        // The two batched solves end to end, as the driver calls them.
        const model::PreparedModel prepared(loaded_frame(nx, ny, nz));
        recovery::ResultSets sets;
        std::vector<std::uint32_t> case_ids, combination_ids;
        for (const auto& c : prepared.analysis().load_cases) case_ids.push_back(c.id);
        for (const auto& c : prepared.analysis().load_combinations) combination_ids.push_back(c.id);
        auto log = std::make_shared<logging::CapturingLogger>(logging::Level::Debug);
        double cases = 0.0, combinations = 0.0;
        {
            const logging::ScopedLogger scope(log, logging::LevelFilter::Debug);
            Clock::time_point t0 = Clock::now();
            linear::solve_load_cases_batched(prepared, sets, case_ids);
            cases = seconds_since(t0);
            t0 = Clock::now();
            linear::solve_combinations_batched(prepared, sets, combination_ids);
            combinations = seconds_since(t0);
        }
        std::printf("batched solves end to end\n");
        std::printf("  solve_load_cases_batched          %8.3f s\n", cases);
        std::printf("  solve_combinations_batched        %8.3f s\n", combinations);
        for (const auto& e : log->entries())
            if (e.message.rfind("[BATCH]", 0) == 0) std::printf("  %s\n", e.message.c_str());
        std::printf("\n");
    }

    // Recovery against the member count: the load cases of the frame with
    // half and with twice the storeys.
    std::printf("recovery of the %d load cases against the frame size (best of 3)\n", kLoadCases);
    const int sizes[3] = {nz / 2, nz, 2 * nz};
    double per_member[3] = {}, with_shapes[3] = {};
    for (int i = 0; i < 3; ++i) {
        document::ZELK z = loaded_frame(nx, ny, sizes[i]);
        const double members = static_cast<double>(z.model.members.size());
        const Phases p = run_phases(z, false);
        per_member[i] = p.recover_cases / members / kLoadCases;
        with_shapes[i] = p.recover_cases_with_shapes / members / kLoadCases;
        std::printf("  %2d storeys: %7.0f members  recover %7.3f s (%5.2f us per member and case), with shapes"
                    " %7.3f s (%5.2f us)   [factorise %.3f s, solve %.3f s]\n",
                    sizes[i], members, p.recover_cases, 1e6 * per_member[i], p.recover_cases_with_shapes,
                    1e6 * with_shapes[i], p.factorise, p.solve_cases);
    }
    std::printf("  time per member relative to %d storeys (1.00 = linear growth):\n", nz);
    std::printf("    recover              half %.2f, double %.2f\n", per_member[0] / per_member[1],
                per_member[2] / per_member[1]);
    std::printf("    recover with shapes  half %.2f, double %.2f\n", with_shapes[0] / with_shapes[1],
                with_shapes[2] / with_shapes[1]);
    return 0;
}
