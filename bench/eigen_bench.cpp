// Times the modal analysis and one buckling run of a document, and exports
// the stiffness, mass and held DOFs of its modal problem so that another
// eigen solver can be timed on the same matrices (bench/eigen_bench.py).
//
//   zelk_eigen_bench <document.json> <export dir> [modes] [buckling modes] [buckling load case] [repeat]
//
// Prints one JSON line: seconds of the preparation, of the stiffness and
// mass assembly, of the eigen solve alone (factorisation and iteration), of
// the whole modal analysis and of the whole buckling run (the eigen solve,
// the modal analysis and the buckling run: the best of `repeat` runs); its
// eigenvalues and critical load factors; the free DOF count. The export dir
// receives K.bin, M.bin (n, nnz, column starts, row indices, values; 64-bit)
// and held.bin (count, indices) of the modal problem, and KB.bin, GB.bin and
// heldB.bin of the buckling run: the stiffness at the reference state, the
// negated geometric stiffness there and the held DOFs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "assembly/dof_groups.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_dofs.hpp"
#include "bench_support.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "document/zelk.hpp"
#include "dynamics/buckling_analysis.hpp"
#include "dynamics/mass_matrix.hpp"
#include "dynamics/modal_analysis.hpp"
#include "dynamics/reference_state.hpp"
#include "kernels/eigen_solver.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/units.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/surface_loads.hpp"
#include "preparation/validation.hpp"

namespace {

using namespace zelk;
using bench::timed;

void write_u64(std::ofstream& f, std::uint64_t v) { f.write(reinterpret_cast<const char*>(&v), sizeof v); }

void export_held(const std::string& path, const std::vector<std::size_t>& held) {
    std::ofstream f(path, std::ios::binary);
    write_u64(f, held.size());
    for (const std::size_t d : held) write_u64(f, d);
}

// The best of `repeat` timings of `body`.
template <class Body>
double best_of(std::uint32_t repeat, Body&& body) {
    double best = timed(body);
    for (std::uint32_t r = 1; r < repeat; ++r) best = std::min(best, timed(body));
    return best;
}

void export_matrix(const std::string& path, const kernels::CscMatrix& a) {
    std::ofstream f(path, std::ios::binary);
    write_u64(f, a.nrows);
    write_u64(f, a.nnz());
    for (const std::size_t p : a.col_ptr) write_u64(f, p);
    for (const std::size_t r : a.row_idx) write_u64(f, r);
    f.write(reinterpret_cast<const char*>(a.values.data()), static_cast<std::streamsize>(8 * a.values.size()));
}

std::string numbers(const std::vector<double>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) s += ",";
        append_json_f64(s, v[i]);
    }
    return s + "]";
}

int run(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: zelk_eigen_bench <document.json> <export dir> [modes] [buckling modes] [load case]\n";
        return 2;
    }
    const std::string dir = argv[2];
    const std::uint32_t modes = argc > 3 ? static_cast<std::uint32_t>(std::stoul(argv[3])) : 20;
    const std::uint32_t buckling_modes = argc > 4 ? static_cast<std::uint32_t>(std::stoul(argv[4])) : 10;
    const std::uint32_t load_case = argc > 5 ? static_cast<std::uint32_t>(std::stoul(argv[5])) : 1;
    const std::uint32_t repeat = argc > 6 ? std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::stoul(argv[6]))) : 1;
    const std::string text = bench::read_text_file(argv[1]);
    std::unique_ptr<const model::PreparedModel> prepared;
    const double t_prepare = timed([&] { prepared = bench::prepare_document(text); });

    model::SolveState state;
    kernels::CscMatrix k, m;
    std::vector<std::size_t> held;
    const double t_stiffness = timed([&] { k = assembly::assemble_global_stiffness(*prepared, state, false); });
    const double t_mass = timed([&] {
        m = dynamics::assemble_mass_matrix(*prepared, document::MassFormulation::Consistent);
    });
    held = assembly::fixed_support_dofs(*prepared, state);
    const auto groups = assembly::node_dof_groups(prepared->dof_layout());
    export_matrix(dir + "/K.bin", k);
    export_matrix(dir + "/M.bin", m);
    export_held(dir + "/held.bin", held);
    {
        const document::LoadReference reference = document::LoadReference::load_case(load_case);
        dynamics::LinearizedReference ref = dynamics::solve_reference_state(*prepared, reference);
        kernels::CscMatrix g = assembly::assemble_geometric_stiffness(*prepared, ref.state, true);
        for (double& v : g.values) v = -v;
        export_matrix(dir + "/KB.bin", ref.stiffness);
        export_matrix(dir + "/GB.bin", g);
        export_held(dir + "/heldB.bin", assembly::fixed_support_dofs(*prepared, ref.state));
    }

    kernels::EigenSolution solution;
    const double t_eigen = best_of(repeat, [&] {
        solution = kernels::solve_generalized_eigen(k, m, held,
                                                     {.mode_count = modes,
                                                      .tolerance = dynamics::kDefaultEigenTolerance,
                                                      .iteration_limit = dynamics::kDefaultEigenIterations},
                                                     groups.get());
    });
    std::vector<double> eigenvalues;
    for (const auto& p : solution.pairs) eigenvalues.push_back(p.eigenvalue);

    document::ModalAnalysisSettings modal;
    modal.num_modes = modes;
    const double t_modal = best_of(repeat, [&] { (void)dynamics::run_modal_analysis(*prepared, modal).results; });

    document::BucklingAnalysisSettings buckling;
    buckling.num_modes = buckling_modes;
    document::BucklingResults b;
    const double t_buckling = best_of(repeat, [&] {
        b = dynamics::run_buckling(*prepared, buckling, document::LoadReference::load_case(load_case)).results;
    });
    std::vector<double> factors;
    for (const auto& mode : b.modes) factors.push_back(mode.critical_load_factor);

    std::cout << "{\"dofs\":" << k.nrows << ",\"free_dofs\":" << k.nrows - held.size()
              << ",\"prepare\":" << json_f64_text(t_prepare) << ",\"stiffness\":" << json_f64_text(t_stiffness)
              << ",\"mass\":" << json_f64_text(t_mass) << ",\"eigen_solve\":" << json_f64_text(t_eigen)
              << ",\"iterations\":" << solution.iterations << ",\"modal\":" << json_f64_text(t_modal)
              << ",\"buckling\":" << json_f64_text(t_buckling) << ",\"eigenvalues\":" << numbers(eigenvalues)
              << ",\"load_factors\":" << numbers(factors) << "}" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Error& e) {
        std::cerr << e.message() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "internal: " << e.what() << "\n";
    }
    return 1;
}
