// The floor of a linear calculation: what no engine can do without, on the
// engine's own matrix.
//
//   zelk_floor_bench <document.json> [repeats] [blas threads ...]
//
// The document is read and prepared as the driver prepares it, and the
// penalised stiffness K and the block B of every load case and combination
// are assembled by the engine's own code (untimed). Then, straight on
// CHOLMOD, each of its orderings (AMD, METIS, nested dissection) and the
// ordering of K's node graph (the permutation the engine would make, handed
// to CHOLMOD as given) analyses K. The best is the fastest analysis among
// those within 5 % of the fewest flops: an ordering that saves a few flops
// for seconds of analysis is not the floor. The floor is:
//
//   analysis with the best ordering alone
//   + numeric supernodal factorisation (OpenBLAS on every usable core)
//   + one solve of the whole block B
//   + writing the solved document as text (the engine's writer, on the
//     document the engine solved; the same output the call returns).
//
// Every figure is the best of the repeats. The engine is run once first to
// have the solved document. The factorisation is timed with OpenBLAS on each
// listed number of threads (default: one, and every core the process may
// use; `taskset` restricts them) and the floor takes the fastest: threaded
// BLAS is not always the faster, most of all on a loaded machine. Prints one
// JSON line.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <cholmod.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>

#include "assembly/dof_groups.hpp"
#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_dofs.hpp"
#include "bench_support.hpp"
#include "core/error.hpp"
#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "json/reader.hpp"
#include "json/sink.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/units.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/surface_loads.hpp"

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// CHOLMOD opens OpenMP teams of its own inside a factorisation; beside
// threaded BLAS (and on a busy machine) they only oversubscribe the cores.
void keep_openmp_serial() {
    void* handle = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return;
    if (auto set = reinterpret_cast<void (*)(int)>(dlsym(handle, "omp_set_max_active_levels"))) set(0);
}

void set_blas_threads(int threads) {
    void* handle = dlopen("libopenblas.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return;
    if (auto set = reinterpret_cast<void (*)(int)>(dlsym(handle, "openblas_set_num_threads"))) set(threads);
}

cholmod_sparse upper_view(const kernels::CscMatrix& k) {
    cholmod_sparse a{};
    a.nrow = k.nrows;
    a.ncol = k.ncols;
    a.nzmax = k.nnz();
    a.p = const_cast<std::size_t*>(k.col_ptr.data());
    a.i = const_cast<std::size_t*>(k.row_idx.data());
    a.x = const_cast<double*>(k.values.data());
    a.stype = 1;
    a.itype = CHOLMOD_LONG;
    a.xtype = CHOLMOD_REAL;
    a.dtype = CHOLMOD_DOUBLE;
    a.sorted = 1;
    a.packed = 1;
    return a;
}

struct Ordering {
    const char* name;
    int code;  // CHOLMOD_GIVEN: the node-graph permutation
};
constexpr Ordering kOrderings[] = {
    {"amd", CHOLMOD_AMD}, {"metis", CHOLMOD_METIS}, {"nesdis", CHOLMOD_NESDIS}, {"node_graph", CHOLMOD_GIVEN}};
// Orderings within this share of the fewest flops count as equally good.
constexpr double kFlopsSlack = 1.05;

struct OrderingFigures {
    double flops = 0.0;
    double lnz = 0.0;
    double analyse = std::numeric_limits<double>::infinity();
};

// Analyses with one ordering only; returns the factor (symbolic), caller
// frees. The node-graph ordering's time includes making its permutation.
cholmod_factor* analyse_with(cholmod_sparse& a, const bench::EngineSystem& sys, int ordering, cholmod_common& c,
                             OrderingFigures& f) {
    c.nmethods = 1;
    c.method[0].ordering = ordering;
    c.postorder = 1;
    c.supernodal = CHOLMOD_SUPERNODAL;
    const Clock::time_point t0 = Clock::now();
    cholmod_factor* l = nullptr;
    if (ordering == CHOLMOD_GIVEN) {
        const std::vector<std::int64_t> order =
            kernels::fill_reducing_order(sys.k, kernels::FillOrdering::Automatic, sys.groups.get());
        std::vector<SuiteSparse_long> perm(order.begin(), order.end());
        l = cholmod_l_analyze_p(&a, perm.data(), nullptr, 0, &c);
    } else {
        l = cholmod_l_analyze(&a, &c);
    }
    f.analyse = std::min(f.analyse, seconds_since(t0));
    f.flops = c.fl;
    f.lnz = c.lnz;
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = bench::document_arguments(argc, argv, "usage: zelk_floor_bench <document.json> [repeats] [blas threads ...]");
    if (!args) return 2;
    const int repeats = args->repeats;
    const std::string& text = args->text;
    cpu_set_t usable;
    sched_getaffinity(0, sizeof(usable), &usable);
    const int cores = CPU_COUNT(&usable);
    std::vector<int> blas_threads;
    for (int a = 3; a < argc; ++a) blas_threads.push_back(std::clamp(std::atoi(argv[a]), 1, cores));
    if (blas_threads.empty()) blas_threads = cores > 1 ? std::vector<int>{1, cores} : std::vector<int>{1};

    document::ZELK solved;
    bench::EngineSystem sys;
    if (const int code = bench::exit_code_of([&] {
            solved = pipeline::run_analysis(text, pipeline::ReturnedNodeBlocks::ForWriting);
            sys = bench::engine_system(text);
        }))
        return code;

    keep_openmp_serial();
    cholmod_common c;
    cholmod_l_start(&c);
    c.print = 0;
    cholmod_sparse a = upper_view(sys.k);
    cholmod_dense b{};
    b.nrow = sys.b.nrows;
    b.ncol = sys.b.ncols;
    b.d = sys.b.nrows;
    b.nzmax = sys.b.data.size();
    b.x = sys.b.data.data();
    b.xtype = CHOLMOD_REAL;
    b.dtype = CHOLMOD_DOUBLE;

    OrderingFigures figures[std::size(kOrderings)];
    std::size_t best = 0;
    std::vector<double> factorise_with(blas_threads.size(), std::numeric_limits<double>::infinity());
    double solve = std::numeric_limits<double>::infinity();
    double write = std::numeric_limits<double>::infinity();
    std::size_t out_bytes = 0;
    double residual = 0.0;
    for (int r = 0; r < repeats; ++r) {
        for (std::size_t o = 0; o < std::size(kOrderings); ++o) {
            cholmod_factor* l = analyse_with(a, sys, kOrderings[o].code, c, figures[o]);
            if (l == nullptr) {
                std::cerr << "the " << kOrderings[o].name << " ordering failed\n";
                return 1;
            }
            cholmod_l_free_factor(&l, &c);
        }
        double fewest = std::numeric_limits<double>::infinity();
        for (const OrderingFigures& f : figures) fewest = std::min(fewest, f.flops);
        best = std::size(kOrderings);
        for (std::size_t o = 0; o < std::size(kOrderings); ++o)
            if (figures[o].flops <= kFlopsSlack * fewest &&
                (best == std::size(kOrderings) || figures[o].analyse < figures[best].analyse))
                best = o;
        cholmod_factor* l = analyse_with(a, sys, kOrderings[best].code, c, figures[best]);
        Clock::time_point t0;
        for (std::size_t t = 0; t < blas_threads.size(); ++t) {
            set_blas_threads(blas_threads[t]);
            t0 = Clock::now();
            cholmod_l_factorize(&a, l, &c);
            factorise_with[t] = std::min(factorise_with[t], seconds_since(t0));
            if (c.status != CHOLMOD_OK) {
                std::cerr << "factorisation failed, status " << c.status << "\n";
                return 1;
            }
        }
        set_blas_threads(1);
        t0 = Clock::now();
        cholmod_dense* x = cholmod_l_solve(CHOLMOD_A, l, &b, &c);
        solve = std::min(solve, seconds_since(t0));
        // |K x - b| / |b| over the block, as a check that the floor solved it.
        {
            double one[2] = {1, 0}, minus_one[2] = {-1, 0};
            cholmod_dense* res = cholmod_l_copy_dense(&b, &c);
            cholmod_l_sdmult(&a, 0, one, minus_one, x, res, &c);
            residual = cholmod_l_norm_dense(res, 1, &c) / cholmod_l_norm_dense(&b, 1, &c);
            cholmod_l_free_dense(&res, &c);
        }
        cholmod_l_free_dense(&x, &c);
        cholmod_l_free_factor(&l, &c);

        t0 = Clock::now();
        json::Sink sink(2 * text.size());
        document::write_document_json(solved, sink);
        write = std::min(write, seconds_since(t0));
        out_bytes = sink.buf.size();
    }
    cholmod_l_finish(&c);

    // The engine's own solver on the same system, beside the floor.
    double engine_analyse = std::numeric_limits<double>::infinity();
    double engine_factorise = engine_analyse;
    double engine_solve = engine_analyse;
    double engine_gflop = 0.0;
    set_blas_threads(1);
    for (int r = 0; r < repeats; ++r) {
        kernels::SparseSolver solver;
        solver.set_dof_groups(sys.groups);
        Clock::time_point t0 = Clock::now();
        solver.analyse(sys.k);
        engine_analyse = std::min(engine_analyse, seconds_since(t0));
        engine_gflop = solver.analysis()->factor_flops() / 1e9;
        t0 = Clock::now();
        if (solver.factorise(sys.k) != kernels::FactorKind::Cholesky) {
            std::cerr << "the engine's Cholesky failed\n";
            return 1;
        }
        engine_factorise = std::min(engine_factorise, seconds_since(t0));
        t0 = Clock::now();
        (void)solver.solve(sys.b);
        engine_solve = std::min(engine_solve, seconds_since(t0));
    }

    const double analyse = figures[best].analyse;
    const double factorise = *std::min_element(factorise_with.begin(), factorise_with.end());
    std::printf("{\"cores\":%d,\"dofs\":%zu,\"rhs\":%zu,\"nnz\":%zu,\"best\":\"%s\",", cores,
                sys.k.nrows, sys.b.ncols, sys.k.nnz(), kOrderings[best].name);
    std::printf("\"factorise_by_blas_threads\":{");
    for (std::size_t t = 0; t < blas_threads.size(); ++t)
        std::printf("%s\"%d\":%.4f", t ? "," : "", blas_threads[t], factorise_with[t]);
    std::printf("},\"orderings\":{");
    for (std::size_t o = 0; o < std::size(kOrderings); ++o)
        std::printf("%s\"%s\":{\"gflop\":%.3f,\"lnz\":%.0f,\"analyse\":%.4f}", o ? "," : "", kOrderings[o].name,
                    figures[o].flops / 1e9, figures[o].lnz, figures[o].analyse);
    std::printf("},\"analyse\":%.4f,\"factorise\":%.4f,\"solve\":%.4f,\"write\":%.4f,\"floor\":%.4f,"
                "\"output_mb\":%.3f,\"residual\":%.3e,\"engine\":{\"gflop\":%.3f,\"analyse\":%.4f,\"factorise\":%.4f,"
                "\"solve\":%.4f},\"maxrss_kb\":%ld}\n",
                analyse, factorise, solve, write, analyse + factorise + solve + write,
                static_cast<double>(out_bytes) / 1e6, residual, engine_gflop, engine_analyse, engine_factorise,
                engine_solve, bench::peak_resident_kib());
    return 0;
}
