// Assembles the global stiffness of a generated 3D frame and prints the time,
// once on a single thread and once on all threads of the pool.
//
// The frame is the mixed frame of frame_generator.hpp: an nx x ny x nz grid
// of nodes joined to their neighbours along X, Y and Z by steel members,
// mostly beams (some rolled, some with a pinned end, some with an end
// offset), with every tenth member a truss. The bottom layer of nodes is
// fixed, and every node of the top layer sits on a spring in X, so the
// springs on the diagonal are part of the work.
//
//   zelk_assembly_bench [nx ny nz] [repeats]      default 31 31 36 (100,595 members), 3
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include "assembly/stiffness.hpp"
#include "document/zelk.hpp"
#include "frame_generator.hpp"
#include "model/prepared_model.hpp"

using namespace zelk;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of `repeats` assemblies.
double time_assembly(const document::ZELK& z, int repeats, std::size_t& nnz) {
    const model::PreparedModel prepared(z);
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const kernels::CscMatrix k = assembly::assemble_global_stiffness(prepared, {}, false);
        const double t = seconds_since(t0);
        nnz = k.nnz();
        if (t < best) best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int nx = 31, ny = 31, nz = 36, repeats = 3;
    if (argc >= 4) {
        nx = std::atoi(argv[1]);
        ny = std::atoi(argv[2]);
        nz = std::atoi(argv[3]);
    }
    if (argc >= 5) repeats = std::atoi(argv[4]);
    if (nx < 2 || ny < 2 || nz < 2 || repeats < 1) {
        std::fprintf(stderr, "usage: zelk_assembly_bench [nx ny nz] [repeats]\n");
        return 2;
    }

    const document::ZELK z = bench::generated_frame(nx, ny, nz, bench::FrameKind::Mixed);
    std::printf("frame %d x %d x %d: %zu nodes, %zu members, %zu DOFs\n", nx, ny, nz, z.model.nodes.size(),
                z.model.members.size(), z.model.nodes.size() * 7);

    // The first assembly also builds and caches the DOF layout.
    std::size_t nnz = 0;
    (void)time_assembly(z, 1, nnz);

    const int all = tbb::info::default_concurrency();
    double one = 0.0, many = 0.0;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = time_assembly(z, repeats, nnz);
    }
    {
        tbb::global_control full(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(all));
        many = time_assembly(z, repeats, nnz);
    }
    std::printf("global stiffness, %zu stored entries (best of %d)\n", nnz, repeats);
    std::printf("  1 thread    %8.3f s\n", one);
    std::printf("  %2d threads  %8.3f s   (speed-up %.2f)\n", all, many, one / many);
    return 0;
}
