// Times a calculation of a model with plates stage by stage: meshing of the
// plate surfaces, preparation of the model (the plate family included),
// assembly of the stiffness, the load vectors, factorisation and solve, and
// the recovery of the plate results of every load case. The model is a
// document file (bench/plate_bench.py writes one); its stages run as the
// driver runs them, each timed alone.
//
//   zelk_plate_bench DOCUMENT.json
//
// Prints one JSON line: the times in seconds, the element, node and DOF
// counts and the peak resident size of the process in MiB.
//
//   zelk_plate_bench --locking [n]
//
// The thin-plate locking study instead: a simply supported square plate under
// uniform pressure, n x n quads (32 by default), span / thickness 10, 100 and
// 1000, Mindlin bending with and without the shear stabilisation, the centre
// deflection against the Kirchhoff series (and the Mindlin series, which
// adds the shear deformation). One JSON line per case.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_dofs.hpp"
#include "document/zelk.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "pipeline/units.hpp"
#include "plates/plate_mesh.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/surface_loads.hpp"
#include "recovery/plate_results.hpp"

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include "plates/plate_geometry.hpp"
#include "plates/shell_triangle.hpp"

using namespace zelk;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// ---------------------------------------------------------------------------
// The locking study

constexpr double kSpan = 1.0;
constexpr double kE = 1.0e9;
constexpr double kNu = 0.3;
constexpr double kPressure = 1.0e3;
constexpr int kSeriesTerms = 201;

// Centre deflection of the simply supported square plate by the double
// series; `shear_rigidity` 0 for Kirchhoff, κ G t for Mindlin.
double series_centre_deflection(double d, double shear_rigidity) {
    const double pi = std::numbers::pi;
    double w = 0.0;
    for (int m = 1; m <= kSeriesTerms; m += 2)
        for (int n = 1; n <= kSeriesTerms; n += 2) {
            const double k2 = pi * pi * (m * m + n * n) / (kSpan * kSpan);
            const double qmn = 16.0 * kPressure / (pi * pi * m * n);
            double wmn = qmn / (d * k2 * k2);
            if (shear_rigidity > 0.0) wmn += qmn / (shear_rigidity * k2);
            w += wmn * std::sin(m * pi / 2) * std::sin(n * pi / 2);
        }
    return w;
}

// The centre deflection of n x n quads (each the average of its two cuts
// into triangles, as the engine's quads), the pressure shared equally by
// each element's nodes.
double fe_centre_deflection(int n, double t, double alpha) {
    const int side = n + 1;
    const auto dof = [&](int i, int j, int k) { return 6 * (j * side + i) + k; };
    const int size = 6 * side * side;
    plates::PlateMaterial material;
    material.e = kE;
    material.nu = kNu;
    plates::PlateSectionOptions options;
    options.thickness = t;
    options.theory = document::PlateTheory::Mindlin;
    options.shear_stabilisation = alpha;

    std::vector<Eigen::Triplet<double>> triplets;
    Eigen::VectorXd f = Eigen::VectorXd::Zero(size);
    const double h = kSpan / n;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const std::array<std::array<int, 2>, 4> corner{{{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}}};
            for (const std::array<int, 3>& tri : plates::kQuadTriangles) {
                std::array<plates::Vec3, 3> p;
                for (int a = 0; a < 3; ++a) p[a] = {h * corner[tri[a]][0], h * corner[tri[a]][1], 0.0};
                const plates::PlateTriangleGeometry g = plates::plate_triangle_frame(p[0], p[1], p[2], std::nullopt);
                const plates::Matrix18 local = plates::plate_element_stiffness(g, material, options);
                for (int a = 0; a < 6; ++a)
                    for (int b = 0; b < 6; ++b) {
                        const plates::Matrix3 block =
                            g.rotation.transpose() * local.block<3, 3>(3 * a, 3 * b) * g.rotation;
                        const auto [ia, ja] = corner[tri[a / 2]];
                        const auto [ib, jb] = corner[tri[b / 2]];
                        for (int r = 0; r < 3; ++r)
                            for (int c = 0; c < 3; ++c)
                                triplets.emplace_back(dof(ia, ja, 3 * (a % 2) + r), dof(ib, jb, 3 * (b % 2) + c),
                                                      plates::kQuadCutWeight * block(r, c));
                    }
            }
            for (const auto& [ci, cj] : corner) f(dof(ci, cj, 2)) -= kPressure * h * h / 4.0;
        }
    Eigen::SparseMatrix<double> k(size, size);
    k.setFromTriplets(triplets.begin(), triplets.end());
    // Every node held in its plane (ux, uy, rz); the edges hard simply
    // supported (w = 0, no turn about the edge's normal: θx on x = 0 and
    // x = a, θy on y = 0 and y = a), as the series assumes. Held DOFs get a
    // unit diagonal and zero row and column.
    std::vector<bool> held(static_cast<std::size_t>(size), false);
    const auto hold = [&](int i, int j, int k) { held[static_cast<std::size_t>(dof(i, j, k))] = true; };
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            for (const int k : {0, 1, 5}) hold(i, j, k);
            if (i == 0 || i == n) hold(i, j, 2), hold(i, j, 3);
            if (j == 0 || j == n) hold(i, j, 2), hold(i, j, 4);
        }
    for (int col = 0; col < k.outerSize(); ++col)
        for (Eigen::SparseMatrix<double>::InnerIterator it(k, col); it; ++it)
            if (held[static_cast<std::size_t>(it.row())] || held[static_cast<std::size_t>(it.col())])
                it.valueRef() = it.row() == it.col() ? 1.0 : 0.0;
    for (int r = 0; r < size; ++r)
        if (held[static_cast<std::size_t>(r)]) f(r) = 0.0;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(k);
    const Eigen::VectorXd u = solver.solve(f);
    return -u(dof(n / 2, n / 2, 2));
}

int locking_study(int n) {
    for (const double ratio : {10.0, 100.0, 1000.0}) {
        const double t = kSpan / ratio;
        const double d = kE * t * t * t / (12.0 * (1.0 - kNu * kNu));
        const double kirchhoff = series_centre_deflection(d, 0.0);
        const double mindlin = series_centre_deflection(d, 5.0 / 6.0 * kE / (2.0 * (1.0 + kNu)) * t);
        const double plain = fe_centre_deflection(n, t, 0.0);
        const double stabilised = fe_centre_deflection(n, t, plates::kShearStabilisation);
        std::printf(
            "{\"mesh\": %d, \"span_over_thickness\": %.0f, \"w_over_kirchhoff_plain\": %.4f, "
            "\"w_over_kirchhoff_stabilised\": %.4f, \"mindlin_series_over_kirchhoff\": %.4f}\n",
            n, ratio, plain / kirchhoff, stabilised / kirchhoff, mindlin / kirchhoff);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--locking") == 0) return locking_study(argc >= 3 ? std::atoi(argv[2]) : 32);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelk_plate_bench DOCUMENT.json | --locking [n]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    document::ZELK working = document::read_document_json(text.str());
    pipeline::scale_working_copy_to_si(working, pipeline::unit_factors_from_settings(working.settings.unit_settings));

    Clock::time_point t0 = Clock::now();
    plates::mesh_plate_surfaces(working.model);
    const double mesh = seconds_since(t0);

    t0 = Clock::now();
    (void)preparation::distribute_surface_loads(working);
    (void)preparation::split_members_at_point_loads(working);
    (void)preparation::distribute_surface_loads(working);
    const model::PreparedModel prepared(std::move(working));
    const double prepare = seconds_since(t0);
    const std::size_t n = prepared.dof_count();
    model::SolveState state;

    t0 = Clock::now();
    const std::vector<std::size_t> held = assembly::fixed_support_dofs(prepared, state);
    const kernels::CscMatrix k = kernels::apply_penalty_constraints(
        assembly::assemble_global_stiffness(prepared, state, false), held);
    const double assembly_time = seconds_since(t0);

    const std::vector<document::LoadCase>& cases = prepared.analysis().load_cases;
    t0 = Clock::now();
    kernels::DenseMatrix b(n, cases.size());
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const assembly::DofVector f = assembly::load_case_vector_with_pretension(prepared, state, cases[c].id);
        std::copy(f.begin(), f.end(), b.data.begin() + static_cast<std::ptrdiff_t>(c * n));
        for (const std::size_t d : held) b.data[d + c * n] = 0.0;
    }
    const double loads = seconds_since(t0);

    t0 = Clock::now();
    kernels::SparseSolver solver({.fallback = kernels::CholeskyFallback::None});
    if (solver.factorise(k) != kernels::FactorKind::Cholesky) {
        std::fprintf(stderr, "the stiffness is not positive definite\n");
        return 1;
    }
    const kernels::DenseMatrix x = *solver.solve(b);
    const double solve = seconds_since(t0);

    t0 = Clock::now();
    std::size_t results = 0;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const std::span<const double> u(x.data.data() + c * n, n);
        results += recovery::recover_plate_results(prepared, document::LoadReference::load_case(cases[c].id), u).size();
    }
    const double recovery_time = seconds_since(t0);

    std::printf(
        "{\"elements\": %zu, \"nodes\": %zu, \"dofs\": %zu, \"plate_results\": %zu, \"mesh_s\": %.3f, "
        "\"prepare_s\": %.3f, \"assembly_s\": %.3f, \"loads_s\": %.3f, \"solve_s\": %.3f, \"recovery_s\": %.3f, "
        "\"driver_peak_MiB\": %.0f}\n",
        prepared.plates().size(), prepared.model().nodes.size(), n, results, mesh, prepare, assembly_time, loads, solve,
        recovery_time, peak_mib());
    return 0;
}
