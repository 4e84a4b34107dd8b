// Assembles the global stiffness of a generated 3D frame and prints the time,
// once on a single thread and once on all threads of the pool.
//
// The frame is an nx x ny x nz grid of nodes joined to their neighbours along
// X, Y and Z by steel members: mostly beams (some rolled, some with a pinned
// end, some with an end offset), with every tenth member a truss. The bottom
// layer of nodes is fixed, and every node of the top layer sits on a spring
// in X, so the springs on the diagonal are part of the work.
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

using namespace zelk;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

document::ZELK generated_frame(int nx, int ny, int nz) {
    document::ZELK z;
    z.analysis.options.rigid_strategy = document::RigidStrategy::LinearMpc;
    z.model.materials.push_back({1, "S355", 2.1e11, 8.1e10, 7850.0, 355e6, std::nullopt});
    document::Section s;
    s.id = 1;
    s.name = "HEB 200";
    s.material = 1;
    s.area = 7.81e-3;
    s.i_y = 5.696e-5;
    s.i_z = 2.003e-5;
    s.j = 5.93e-7;
    s.i_w = 1.71e-7;
    z.model.sections.push_back(s);

    const document::SupportCondition fixed{document::SupportConditionType::Fixed, std::nullopt, std::nullopt};
    const document::SupportCondition free{document::SupportConditionType::Free, std::nullopt, std::nullopt};
    const document::SupportCondition spring{document::SupportConditionType::Spring, 1e6, std::nullopt};
    document::NodalSupport base;
    base.id = 1;
    base.X = base.Y = base.Z = base.RX = base.RY = base.RZ = base.warping_condition = fixed;
    document::NodalSupport top;
    top.id = 2;
    top.X = spring;
    top.Y = top.Z = top.RX = top.RY = top.RZ = free;
    z.model.nodal_supports = {base, top};

    document::MemberHinge pin;
    pin.id = 1;
    pin.rotational_release_my = 0.0;
    pin.rotational_release_mz = 0.0;
    z.model.member_hinges.push_back(pin);

    const auto id = [&](int i, int j, int k) { return static_cast<std::uint32_t>(1 + i + nx * (j + ny * k)); };
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                std::optional<std::uint32_t> support;
                if (k == 0) support = 1;
                if (k == nz - 1) support = 2;
                z.model.nodes.push_back({id(i, j, k), 6.0 * i, 3.5 * k, 5.0 * j, support});
            }
    std::uint32_t count = 0;
    const auto add = [&](std::uint32_t a, std::uint32_t b) {
        document::Member m;
        m.id = ++count;
        m.start_node_id = a;
        m.end_node_id = b;
        m.section = 1;
        m.member_type = count % 10 == 0 ? document::MemberType::Truss : document::MemberType::Normal;
        if (count % 3 == 0) m.rotation_angle = 0.5;
        if (count % 7 == 0 && m.member_type == document::MemberType::Normal) m.end_hinge = 1;
        if (count % 11 == 0) m.start_offset = document::MemberEndOffset{0.0, 0.1, 0.0};
        z.model.members.push_back(m);
    };
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                if (i + 1 < nx) add(id(i, j, k), id(i + 1, j, k));
                if (j + 1 < ny) add(id(i, j, k), id(i, j + 1, k));
                if (k + 1 < nz) add(id(i, j, k), id(i, j, k + 1));
            }
    return z;
}

// The best of `repeats` assemblies.
double time_assembly(const document::ZELK& z, int repeats, std::size_t& nnz) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const assembly::CscMatrix k =
            assembly::assemble_global_stiffness(z, {}, std::nullopt, {}, {}, elements::HingeCurveState{});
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

    const document::ZELK z = generated_frame(nx, ny, nz);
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
