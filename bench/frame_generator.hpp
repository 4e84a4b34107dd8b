// The generated 3D frame shared by the benchmarks that run the engine on a
// document model.
//
// An nx x ny x nz grid of nodes (6 m apart along X, 5 m along Z, storeys of
// 3.5 m along Y) joined to their neighbours along X, Y and Z by members of
// one steel section (HEB 200, with warping). The bottom layer is clamped in
// all seven DOFs. Member ids run along X, then Z, then Y from each node in
// turn, so the member count is about 3 nx ny nz.
//
// The mixed frame gives the assembly work of every kind: every tenth member
// a truss, some rolled, some pinned at an end, some with an end offset, and
// a spring in X under every node of the top layer. The plain frame has only
// Normal members and the clamped base, which is what the single-factorisation
// solves of all load cases and all combinations accept.
#pragma once

#include <cstdint>
#include <optional>

#include "document/zelk.hpp"

namespace zelk::bench {

enum class FrameKind { Mixed, Plain };

inline std::uint32_t frame_node_id(int nx, int ny, int i, int j, int k) {
    return static_cast<std::uint32_t>(1 + i + nx * (j + ny * k));
}

inline document::ZELK generated_frame(int nx, int ny, int nz, FrameKind kind) {
    const bool mixed = kind == FrameKind::Mixed;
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
    z.model.nodal_supports = {base};
    if (mixed) {
        document::NodalSupport top;
        top.id = 2;
        top.X = spring;
        top.Y = top.Z = top.RX = top.RY = top.RZ = free;
        z.model.nodal_supports.push_back(top);

        document::MemberHinge pin;
        pin.id = 1;
        pin.rotational_release_my = 0.0;
        pin.rotational_release_mz = 0.0;
        z.model.member_hinges.push_back(pin);
    }

    const auto id = [&](int i, int j, int k) { return frame_node_id(nx, ny, i, j, k); };
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                std::optional<std::uint32_t> support;
                if (k == 0) support = 1;
                if (mixed && k == nz - 1) support = 2;
                z.model.nodes.push_back({id(i, j, k), 6.0 * i, 3.5 * k, 5.0 * j, support});
            }
    std::uint32_t count = 0;
    const auto add = [&](std::uint32_t a, std::uint32_t b) {
        document::Member m;
        m.id = ++count;
        m.start_node_id = a;
        m.end_node_id = b;
        m.section = 1;
        m.member_type = document::MemberType::Normal;
        if (mixed) {
            if (count % 10 == 0) m.member_type = document::MemberType::Truss;
            if (count % 3 == 0) m.rotation_angle = 0.5;
            if (count % 7 == 0 && m.member_type == document::MemberType::Normal) m.end_hinge = 1;
            if (count % 11 == 0) m.start_offset = document::MemberEndOffset{0.0, 0.1, 0.0};
        }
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

}  // namespace zelk::bench
