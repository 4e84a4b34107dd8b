// Factorises and solves the stiffness matrix of a generated 3D frame and
// prints the time of each step of the sparse layer.
//
// The frame is an nx x ny x nz grid of nodes with seven DOFs each (three
// translations, three rotations, warping), joined to their neighbours along
// X, Y and Z by members of one steel section: axial, both bending planes and
// Vlasov torsion with warping. The bottom layer of nodes is held in all seven
// DOFs by the penalty of the solver layer.
//
//   zelk_sparse_bench [nx ny nz] [repeats]      default 20 20 18 (50,400 DOFs), 1
//
// Given a document instead, it compares the fill-reducing orderings on the
// engine's own penalised stiffness of the document's linear solve:
//
//   zelk_sparse_bench <document.json> [repeats] [ordering ...]
//
// orderings: auto (the default), amd, nd on the node graph, and the same on
// the graph of the DOFs with "-dofs" (auto-dofs, amd-dofs, nd-dofs). For
// each: the time of the ordering alone, nnz(L) as counted column by column,
// the values the supernodal factor stores (with the explicit zeros of
// amalgamated supernodes and the triangles above their diagonals), the flops
// of the factorisation, and the times of the engine's analysis, numeric
// factorisation and block solve (best of the repeats).
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kernels/sparse.hpp"

using namespace zelk::kernels;

namespace {

using Mat14 = std::array<std::array<double, 14>, 14>;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Local stiffness of a 14-DOF member: per end (u, v, w, rx, ry, rz, warping).
Mat14 local_stiffness(double length) {
    const double e = 2.1e11, g = 8.1e10;
    const double area = 1.49e-2, iy = 2.517e-4, iz = 8.56e-5, it = 1.85e-6, iw = 1.688e-6;
    const double l = length, l2 = l * l, l3 = l2 * l;
    Mat14 k{};
    const auto add4 = [&](std::array<int, 4> d, const double (&m)[4][4], double f) {
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) k[d[a]][d[b]] += f * m[a][b];
    };
    // Axial.
    const double ea = e * area / l;
    k[0][0] += ea, k[7][7] += ea, k[0][7] -= ea, k[7][0] -= ea;
    // Bending (v, rz) about z and (w, ry) about y; the sign of the rotation
    // terms of the second plane follows the right-hand rule.
    const double bz[4][4] = {{12, 6 * l, -12, 6 * l}, {6 * l, 4 * l2, -6 * l, 2 * l2},
                             {-12, -6 * l, 12, -6 * l}, {6 * l, 2 * l2, -6 * l, 4 * l2}};
    const double by[4][4] = {{12, -6 * l, -12, -6 * l}, {-6 * l, 4 * l2, 6 * l, 2 * l2},
                             {-12, 6 * l, 12, 6 * l}, {-6 * l, 2 * l2, 6 * l, 4 * l2}};
    add4({1, 5, 8, 12}, bz, e * iz / l3);
    add4({2, 4, 9, 11}, by, e * iy / l3);
    // Torsion with warping on (rx, warping) of both ends.
    const double st[4][4] = {{36, 3 * l, -36, 3 * l}, {3 * l, 4 * l2, -3 * l, -l2},
                             {-36, -3 * l, 36, -3 * l}, {3 * l, -l2, -3 * l, 4 * l2}};
    add4({3, 6, 10, 13}, st, g * it / (30 * l));
    add4({3, 6, 10, 13}, bz, e * iw / l3);
    return k;
}

// T^T K T for a member along global axis `axis` (0 X, 1 Y, 2 Z).
Mat14 global_stiffness(const Mat14& kl, int axis) {
    // Rows: local x, y, z in global components.
    static const double frames[3][3][3] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
    };
    const auto& r = frames[axis];
    Mat14 t{};
    for (int block : {0, 3, 7, 10})
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) t[block + a][block + b] = r[a][b];
    t[6][6] = t[13][13] = 1.0;
    Mat14 kt{}, out{};
    for (int i = 0; i < 14; ++i)
        for (int j = 0; j < 14; ++j)
            for (int m = 0; m < 14; ++m) kt[i][j] += kl[i][m] * t[m][j];
    for (int i = 0; i < 14; ++i)
        for (int j = 0; j < 14; ++j)
            for (int m = 0; m < 14; ++m) out[i][j] += t[m][i] * kt[m][j];
    return out;
}

struct NamedOrdering {
    const char* name;
    FillOrdering ordering;
};
constexpr NamedOrdering kOrderings[] = {
    {"auto", FillOrdering::Automatic}, {"amd", FillOrdering::Amd}, {"nd", FillOrdering::NestedDissection}};
constexpr const char* kDofGraphSuffix = "-dofs";

// The orderings of a document's system side by side; one line each.
int compare_orderings(int argc, char** argv) {
    constexpr const char* kUsage = "usage: zelk_sparse_bench <document.json> [repeats] [ordering ...]";
    const auto args = zelk::bench::document_arguments(argc, argv, kUsage);
    if (!args) return 2;
    zelk::bench::EngineSystem sys;
    if (const int code = zelk::bench::exit_code_of([&] { sys = zelk::bench::engine_system(args->text); })) return code;
    std::vector<std::string> names;
    for (int a = 3; a < argc; ++a) names.emplace_back(argv[a]);
    if (names.empty()) names = {"auto"};
    std::printf("system: %zu DOFs, nnz(K) = %zu (both triangles), %zu right-hand sides\n", sys.k.nrows, sys.k.nnz(),
                sys.b.ncols);
    std::printf("%-12s %10s %14s %14s %10s %9s %9s %9s %9s\n", "ordering", "order s", "nnz(L)", "stored(L)", "GFLOP",
                "analyse s", "factor s", "solve s", "total s");
    for (const std::string& name : names) {
        // "-dofs" orders the graph of the DOFs instead of the node graph.
        const bool by_dof = name.ends_with(kDofGraphSuffix);
        const std::string base = by_dof ? name.substr(0, name.size() - std::strlen(kDofGraphSuffix)) : name;
        const zelk::kernels::DofGroups* groups = by_dof ? nullptr : sys.groups.get();
        FillOrdering ordering = FillOrdering::Automatic;
        bool known = false;
        for (const NamedOrdering& o : kOrderings)
            if (base == o.name) ordering = o.ordering, known = true;
        if (!known) {
            std::fprintf(stderr, "unknown ordering %s\n", name.c_str());
            return 2;
        }
        double order_s = 1e300, analyse_s = 1e300, factor_s = 1e300, solve_s = 1e300;
        double lnz = 0.0, stored = 0.0, flops = 0.0;
        for (int r = 0; r < args->repeats; ++r) {
            std::vector<std::int64_t> perm;
            order_s = std::min(order_s, zelk::bench::timed([&] { perm = fill_reducing_order(sys.k, ordering, groups); }));
            SparseSolver solver({.fallback = CholeskyFallback::None, .ordering = ordering});
            if (!by_dof) solver.set_dof_groups(sys.groups);
            analyse_s = std::min(analyse_s, zelk::bench::timed([&] { solver.analyse(sys.k); }));
            if (r == 0) {
                lnz = static_cast<double>(solver.analysis()->factor_nonzeros());
                stored = static_cast<double>(solver.analysis()->factor_stored_values());
                flops = solver.analysis()->factor_flops();
            }
            FactorKind kind = FactorKind::None;
            factor_s = std::min(factor_s, zelk::bench::timed([&] { kind = solver.factorise(sys.k); }));
            if (kind != FactorKind::Cholesky) {
                std::fprintf(stderr, "the Cholesky factorisation failed\n");
                return 1;
            }
            solve_s = std::min(solve_s, zelk::bench::timed([&] { (void)solver.solve(sys.b); }));
        }
        std::printf("%-12s %10.4f %14.0f %14.0f %10.3f %9.4f %9.4f %9.4f %9.4f\n", name.c_str(), order_s, lnz, stored,
                    flops / 1e9, analyse_s, factor_s, solve_s, analyse_s + factor_s + solve_s);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A first argument that is not a number names a document.
    if (argc >= 2 && (argv[1][0] < '0' || argv[1][0] > '9')) return compare_orderings(argc, argv);
    std::size_t nx = 20, ny = 20, nz = 18;
    int repeats = 1;
    if (argc >= 4) {
        nx = std::strtoul(argv[1], nullptr, 10);
        ny = std::strtoul(argv[2], nullptr, 10);
        nz = std::strtoul(argv[3], nullptr, 10);
    }
    if (argc >= 5) repeats = std::max(1, std::atoi(argv[4]));
    const std::size_t nodes = nx * ny * nz, n = 7 * nodes;
    const auto node = [&](std::size_t i, std::size_t j, std::size_t k) { return i + nx * (j + ny * k); };

    const double spacing[3] = {6.0, 6.0, 3.5};
    Mat14 kg[3];
    for (int axis = 0; axis < 3; ++axis) kg[axis] = global_stiffness(local_stiffness(spacing[axis]), axis);

    auto t0 = std::chrono::steady_clock::now();
    SparseAssembler assembler(n);
    std::size_t members = 0;
    for (std::size_t k = 0; k < nz; ++k)
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i)
                for (int axis = 0; axis < 3; ++axis) {
                    const std::size_t ii = i + (axis == 0), jj = j + (axis == 1), kk = k + (axis == 2);
                    if (ii >= nx || jj >= ny || kk >= nz) continue;
                    const std::size_t a = node(i, j, k), b = node(ii, jj, kk);
                    for (int r = 0; r < 14; ++r)
                        for (int c = 0; c < 14; ++c) {
                            const double v = kg[axis][r][c];
                            if (v == 0.0) continue;
                            assembler.push(7 * (r < 7 ? a : b) + r % 7, 7 * (c < 7 ? a : b) + c % 7, v);
                        }
                    ++members;
                }
    const double t_push = seconds_since(t0);
    std::vector<std::size_t> held;
    for (std::size_t j = 0; j < ny; ++j)
        for (std::size_t i = 0; i < nx; ++i)
            for (std::size_t d = 0; d < 7; ++d) held.push_back(7 * node(i, j, 0) + d);
    std::sort(held.begin(), held.end());

    // Ten load cases: horizontal and vertical loads on the top layer.
    DenseMatrix b(n, 10);
    for (std::size_t c = 0; c < 10; ++c)
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i)
                b.at(7 * node(i, j, nz - 1) + c % 3, c) = 1e4 * (1.0 + 0.1 * static_cast<double>(c));

    double best_build = 1e300, best_penalty = 1e300, best_symbolic = 1e300, best_numeric = 1e300,
           best_solve = 1e300, best_multi = 1e300;
    double residual = 0.0;
    std::size_t nnz_k = 0, nnz_l = 0;
    for (int rep = 0; rep < repeats; ++rep) {
        t0 = std::chrono::steady_clock::now();
        const CscMatrix k = build_csc(assembler);
        best_build = std::min(best_build, seconds_since(t0));

        t0 = std::chrono::steady_clock::now();
        const CscMatrix kp = apply_penalty_constraints(k, held);
        best_penalty = std::min(best_penalty, seconds_since(t0));

        SparseSolver solver({.fallback = CholeskyFallback::None});
        t0 = std::chrono::steady_clock::now();
        solver.analyse(kp);
        best_symbolic = std::min(best_symbolic, seconds_since(t0));

        t0 = std::chrono::steady_clock::now();
        const FactorKind factored = solver.factorise(kp);
        best_numeric = std::min(best_numeric, seconds_since(t0));
        if (factored != FactorKind::Cholesky) {
            std::fprintf(stderr, "the frame's stiffness is not positive definite\n");
            return 1;
        }

        DenseMatrix rhs = b;
        for (std::size_t d : held)
            for (std::size_t c = 0; c < 10; ++c) rhs.at(d, c) = 0.0;
        t0 = std::chrono::steady_clock::now();
        const DenseMatrix x = *solver.solve(rhs);
        best_solve = std::min(best_solve, seconds_since(t0));

        // The whole batched solve: penalty, analysis, factorisation, solve.
        t0 = std::chrono::steady_clock::now();
        DenseMatrix held_rhs = b;
        const CscMatrix k_held = apply_penalty_constraints_zero_rhs(k, held_rhs, held);
        SparseSolver batched({.fallback = CholeskyFallback::RegularisedLu});
        batched.analyse(k_held);
        const auto multi = batched.factorise_and_solve(k_held, held_rhs);
        best_multi = std::min(best_multi, seconds_since(t0));
        if (!multi) return 1;

        // Relative residual of the penalised system, worst column.
        const DenseMatrix kx = sparse_mul_dense(kp, x);
        residual = 0.0;
        for (std::size_t c = 0; c < 10; ++c) {
            double r2 = 0.0, b2 = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double r = kx.at(i, c) - rhs.at(i, c);
                r2 += r * r;
                b2 += rhs.at(i, c) * rhs.at(i, c);
            }
            residual = std::max(residual, std::sqrt(r2 / b2));
        }
        nnz_k = kp.nnz();
        nnz_l = solver.analysis()->factor_nonzeros();
    }

    std::printf("frame: %zu x %zu x %zu nodes, %zu members, %zu DOFs (%zu held), %zu triplets\n", nx, ny, nz, members,
                n, held.size(), assembler.triplets.size());
    std::printf("nnz(K) = %zu, nnz(L) = %zu, fill %.1fx\n", nnz_k, nnz_l,
                static_cast<double>(nnz_l) / (0.5 * static_cast<double>(nnz_k + n)));
    std::printf("best of %d runs, seconds:\n", repeats);
    std::printf("  push triplets                %8.3f\n", t_push);
    std::printf("  build_csc                    %8.3f\n", best_build);
    std::printf("  penalty on held DOFs         %8.3f\n", best_penalty);
    std::printf("  symbolic analysis (AMD)      %8.3f\n", best_symbolic);
    std::printf("  numeric factorisation        %8.3f\n", best_numeric);
    std::printf("  solve, 10 columns            %8.3f\n", best_solve);
    std::printf("  batched solve                %8.3f  (penalty + analysis + factorisation + solve)\n", best_multi);
    std::printf("relative residual (worst column): %.2e\n", residual);
    return 0;
}
