// SipHash, the DOF layout of a model with its scissor-hinge connector DOFs
// and cache, and element DOF maps with their gather, scatter and assembly.
//
// Expected hashes come from this independent implementation (the published
// construction, checked against the SipHash-2-4 reference vectors and, for
// SipHash-1-3 under the zero key, against CPython's own bytes hash run with
// PYTHONHASHSEED=0, which is that function):
//
//   M = (1 << 64) - 1
//   def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M
//   def sip(c, d, k0, k1, msg):
//       v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d,
//            k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]
//       def rnd():
//           v[0] = (v[0] + v[1]) & M; v[1] = rotl(v[1], 13) ^ v[0]; v[0] = rotl(v[0], 32)
//           v[2] = (v[2] + v[3]) & M; v[3] = rotl(v[3], 16) ^ v[2]
//           v[0] = (v[0] + v[3]) & M; v[3] = rotl(v[3], 21) ^ v[0]
//           v[2] = (v[2] + v[1]) & M; v[1] = rotl(v[1], 17) ^ v[2]; v[2] = rotl(v[2], 32)
//       b = len(msg)
//       pad = msg + bytes((8 - (b + 1) % 8) % 8) + bytes([b & 0xff])
//       for i in range(0, len(pad), 8):
//           m = int.from_bytes(pad[i:i + 8], 'little')
//           v[3] ^= m
//           for _ in range(c): rnd()
//           v[0] ^= m
//       v[2] ^= 0xff
//       for _ in range(d): rnd()
//       return v[0] ^ v[1] ^ v[2] ^ v[3]
//
// The fingerprint stream of the scissor-hinge example below was packed with
// struct.pack('<I', ...) for ids, '<Q' for counts and flags and '<d' for
// floats, in the order the layout documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Dense>

#include "assembly/element_assembly.hpp"
#include "core/error.hpp"
#include "core/siphash.hpp"
#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "model_builder.hpp"

namespace zelk::elements {
namespace {

using assembly::connector_spring_triplets;
using assembly::element_matrix_assemble;
using document::Member;
using document::ReleaseAxesKind;

// ---------------------------------------------------------------------------
// SipHash

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}

TEST(SipHash, ReferenceVectorsOfSipHash24) {
    // Key 00 01 .. 0f, message 00 01 .. (n - 1): the published vectors.
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    const std::pair<std::size_t, std::uint64_t> cases[] = {
        {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
        {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},  {15, 0xa129ca6149be45e5ULL},
        {63, 0x958a324ceb064572ULL},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(siphash_2_4(counting_bytes(n), k0, k1), want) << n;
}

TEST(SipHash, SipHash13UnderTheZeroKey) {
    const auto bytes = [](std::string_view s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    EXPECT_EQ(siphash_1_3(bytes("")), 0xd1fba762150c532cULL);
    EXPECT_EQ(siphash_1_3(bytes("a")), 0x407448d2b89b1813ULL);
    EXPECT_EQ(siphash_1_3(bytes("abcdefg")), 0x6db12aae9070f506ULL);
    EXPECT_EQ(siphash_1_3(bytes("abcdefgh")), 0x3f7b849c0b8e35eaULL);
    EXPECT_EQ(siphash_1_3(bytes("hello, world")), 0xd792fbf81ec197f9ULL);
}

// ---------------------------------------------------------------------------
// Models

using test_support::ModelBuilder;

// Nodes with these ids, each at x = its id.
void add_nodes(ModelBuilder& b, std::initializer_list<std::uint32_t> ids) {
    for (const std::uint32_t id : ids) b.node(id, 1.0 * id, 0.0, 0.0);
}

// Two beams (members 1 and 2) meeting a column (member 3) at node 3; the
// beams form member set 4 with scissor hinge 9 in Global axes, releasing the
// rotation about Z. Five nodes, the last with id 10: the node DOFs end at 35.
ModelBuilder scissor_model(std::optional<double> rz = 0.0) {
    ModelBuilder b;
    add_nodes(b, {1, 2, 3, 4, 10});
    b.member(1, 2, 3, 1);
    b.member(2, 3, 4, 1);
    b.member(3, 3, 10, 1);
    b.member_set(4, {1, 2}).scissor_hinge = 9;
    b.scissor_hinge(9).rotational_release_z = rz;
    return b;
}

// ---------------------------------------------------------------------------
// Layout

TEST(DofLayout, NodeBlockWithoutScissorHinges) {
    ModelBuilder b;
    add_nodes(b, {1, 2, 5});
    b.member(1, 1, 2, 1);
    b.member(2, 2, 5, 1);
    const document::Model& model = b.z.model;
    const auto layout = build_dof_layout(model, dof_layout_fingerprint(model));
    EXPECT_EQ(layout->node_dof_count, 21u);
    EXPECT_EQ(layout->total_dof_count(), 21u);
    EXPECT_TRUE(layout->connector_dofs.empty());
    EXPECT_TRUE(layout->connector_springs.empty());
    EXPECT_TRUE(layout->end_dof_overrides.empty());
    EXPECT_TRUE(layout->end_dof_rows.empty());
    // Member 2 -> 5: node 2 at 7..13, node 5 at 14..20; the ids 3 and 4 that
    // no node carries take no place.
    const ElementDofMap map = member_end_dofs(*layout, model.members[1]);
    ASSERT_TRUE(map.is_direct());
    const std::array<DofIndex, 14> want{7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    EXPECT_EQ(map.direct().indices, want);

    document::Model empty;
    EXPECT_EQ(build_dof_layout(empty, dof_layout_fingerprint(empty))->total_dof_count(), 0u);
}

// The plates' own turns: a slab of two triangles over nodes 1..4 (the XY
// plane, normal +Z for the first, -Z for the second as numbered) and a
// member along its edge 1-2. Turns come where the member's end point lies off
// the slab's mid-surface along its normal, one per node and mid-surface,
// shared by the elements that meet there; a bar, or a member in the
// mid-surface, makes none. Elements whose normals differ by less than 1e-3
// (a slab a little warped) share a mid-surface.
TEST(DofLayout, PlatesTurnOnTheirOwnWhereMembersMeetThemThroughAnArm) {
    struct Case {
        const char* name;
        double slab_offset;
        double member_offset;  // the member's end offsets along Z
        document::MemberType type;
        bool second_slab;      // a slab of offset 0.5 over nodes 1, 2, 5
        std::vector<std::uint32_t> turn_nodes;
        double warp = 0.0;     // node 4 lifted off the plane of the others
    };
    const Case cases[] = {
        {"slab above the beam", 0.3, 0.0, document::MemberType::Normal, false, {1, 2}},
        {"slab below the beam", -0.3, 0.0, document::MemberType::Normal, false, {1, 2}},
        {"beam hung under the slab", 0.0, -0.3, document::MemberType::Normal, false, {1, 2}},
        {"beam in the slab", 0.0, 0.0, document::MemberType::Normal, false, {}},
        {"beam's axis in the mid-surface", 0.3, 0.3, document::MemberType::Normal, false, {}},
        {"a bar under the slab", 0.3, 0.0, document::MemberType::Truss, false, {}},
        {"a rigid member under the slab", 0.3, 0.0, document::MemberType::Rigid, false, {1, 2}},
        {"two mid-surfaces", 0.3, 0.0, document::MemberType::Normal, true, {1, 2, 1, 2}},
        {"a slab a little warped", 0.3, 0.0, document::MemberType::Normal, false, {1, 2}, 1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBuilder b;
        b.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, c.warp}, {2, -3, 0}});
        b.material(1, 3e10, 1.25e10);
        b.plate(1, {1, 2, 3}, 1, 0.2).offset = c.slab_offset;
        b.plate(2, {1, 4, 3}, 1, 0.2).offset = -c.slab_offset;  // numbered the other way round
        if (c.second_slab) b.plate(3, {1, 5, 2}, 1, 0.2).offset = -0.5;
        document::Member& beam = b.member(1, 1, 2, 1, c.type);
        if (c.member_offset != 0.0) {
            beam.start_offset = document::MemberEndOffset{0.0, 0.0, c.member_offset};
            beam.end_offset = document::MemberEndOffset{0.0, 0.0, c.member_offset};
        }
        const document::Model& model = b.z.model;
        const auto layout = build_dof_layout(model, dof_layout_fingerprint(model));
        std::vector<std::uint32_t> nodes;
        for (const ConnectorDof& d : layout->connector_dofs) {
            nodes.push_back(d.node_id);
            EXPECT_EQ(d.axis_group, 3u);
            EXPECT_NEAR(std::abs(d.axis[2]), 1.0, 1e-15);
        }
        EXPECT_EQ(nodes, c.turn_nodes);
        EXPECT_EQ(layout->total_dof_count(), 35 + c.turn_nodes.size());
        EXPECT_EQ(layout->fingerprint.plate_turn_count, c.turn_nodes.size());
        if (c.turn_nodes.empty()) {
            EXPECT_TRUE(layout->plate_turns.empty());
            continue;
        }
        ASSERT_EQ(layout->plate_turns.size(), model.plate_elements.size());
        // Elements 1 and 2 share the turns of their mid-surface at node 1;
        // node 3 and 4 take none (no member there).
        const PlateTurnDofs& first = layout->plate_turns[0];
        const PlateTurnDofs& second = layout->plate_turns[1];
        EXPECT_EQ(first.dofs[0], second.dofs[0]);
        EXPECT_EQ(first.dofs[0], 35u);
        EXPECT_EQ(first.dofs[1], 36u);
        EXPECT_EQ(first.dofs[2], PlateTurnDofs::kNodeTurn);
        EXPECT_EQ(second.dofs[1], PlateTurnDofs::kNodeTurn);
        EXPECT_EQ(second.dofs[2], PlateTurnDofs::kNodeTurn);
        if (c.second_slab) {
            const PlateTurnDofs& third = layout->plate_turns[2];
            EXPECT_EQ(third.dofs[0], 37u);
            EXPECT_EQ(third.dofs[2], 38u);
            EXPECT_EQ(third.dofs[1], PlateTurnDofs::kNodeTurn);
        }
    }
}

// Rigid members tie their nodes into one body: where the body reaches off a
// slab's mid-surface along its normal (a slab hung on Rigid members from
// the beams under it, directly or through a link in its plane), the slab
// turns on its own at its nodes in the body, as where a body reaches the
// nodes of a slab drawn above them by its offset; a body in the mid-surface
// (links along the slab) leaves the turns with the nodes.
TEST(DofLayout, PlatesTurnOnTheirOwnWhereRigidMembersTieThemOffTheirMidSurface) {
    struct Case {
        const char* name;
        double slab_offset;
        std::vector<std::array<std::uint32_t, 2>> links;
        std::vector<std::uint32_t> turn_nodes;
    };
    // Nodes 1-4 the slab's corners (z = 0), 5 and 6 under nodes 1 and 2
    // (z = -0.3), 7 beside the slab in its plane.
    const Case cases[] = {
        {"hung on links", 0.0, {{5, 1}, {2, 6}}, {1, 2}},
        {"hung through a link along the slab", 0.0, {{1, 2}, {2, 6}}, {1, 2}},
        {"a link along the slab", 0.0, {{1, 2}, {2, 7}}, {}},
        {"a link at the nodes under the mid-surface", 0.3, {{1, 7}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBuilder b;
        b.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}, {0, 0, -0.3}, {4, 0, -0.3}, {6, 0, 0}});
        b.material(1, 3e10, 1.25e10);
        b.plate(1, {1, 2, 3}, 1, 0.2).offset = c.slab_offset;
        b.plate(2, {1, 3, 4}, 1, 0.2).offset = c.slab_offset;
        std::uint32_t id = 1;
        for (const auto& [a, z] : c.links) b.member(id++, a, z, std::nullopt, document::MemberType::Rigid);
        const document::Model& model = b.z.model;
        const auto layout = build_dof_layout(model, dof_layout_fingerprint(model));
        std::vector<std::uint32_t> nodes;
        for (const ConnectorDof& d : layout->connector_dofs) nodes.push_back(d.node_id);
        EXPECT_EQ(nodes, c.turn_nodes);
        EXPECT_EQ(layout->plate_turns.empty(), c.turn_nodes.empty());
    }
}

// The nodes take their places by ascending id, whatever the ids and the
// order of the list: id 0 and the largest id included, and a layout of ids
// with gaps is the layout of the same ids closed up.
TEST(DofLayout, NodesArePlacedByAscendingId) {
    struct Case {
        std::vector<std::uint32_t> ids;
        std::vector<std::uint32_t> ascending;
    };
    const std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    const Case cases[] = {
        {{1, 2, 3}, {1, 2, 3}},
        {{104, 101, 103, 102}, {101, 102, 103, 104}},
        {{7, 0, top, 7, 3}, {0, 3, 7, top}},  // a repeated id takes one place
        {{5000000, 12, 900}, {12, 900, 5000000}},  // too sparse for a table
    };
    for (const Case& c : cases) {
        ModelBuilder b;
        for (const std::uint32_t id : c.ids) b.node(id, 0.0, 0.0, 0.0);
        const document::Model& model = b.z.model;
        const auto layout = build_dof_layout(model, dof_layout_fingerprint(model));
        ASSERT_EQ(layout->nodes.ids(), c.ascending);
        EXPECT_EQ(layout->node_dof_count, 7 * c.ascending.size());
        for (std::size_t i = 0; i < c.ascending.size(); ++i) {
            EXPECT_EQ(layout->node_base(c.ascending[i]), 7 * i);
            EXPECT_EQ(layout->node_dof(c.ascending[i], 5), 7 * i + 5);
            EXPECT_EQ(layout->node_of_dof(7 * i + 6), c.ascending[i]);
        }
        for (const std::uint32_t absent : {1u, 2u, 11u, 901u, top - 1})
            if (std::find(c.ids.begin(), c.ids.end(), absent) == c.ids.end()) {
                EXPECT_FALSE(layout->nodes.find(absent).has_value()) << absent;
                EXPECT_THROW((void)layout->node_base(absent), InternalError) << absent;
            }
    }
    // The same ids in another order: the same fingerprint, the same layout.
    ModelBuilder a, b;
    for (const std::uint32_t id : {3u, 9u, 4u}) a.node(id, 0.0, 0.0, 0.0);
    for (const std::uint32_t id : {9u, 4u, 3u}) b.node(id, 0.0, 0.0, 0.0);
    EXPECT_EQ(dof_layout_fingerprint(a.z.model), dof_layout_fingerprint(b.z.model));
}

TEST(DofLayout, GlobalScissorHingeMakesConnectorDofs) {
    const document::Model model = scissor_model().z.model;
    const LayoutFingerprint f = dof_layout_fingerprint(model);
    EXPECT_EQ(f.node_count, 5u);
    EXPECT_EQ(f.member_count, 3u);
    EXPECT_EQ(f.plate_element_count, 0u);
    EXPECT_EQ(f.scissor_hash, 0x537e33650a081953ULL);

    const auto layout = build_dof_layout(model, f);
    ASSERT_EQ(layout->connector_dofs.size(), 1u);
    const ConnectorDof& c = layout->connector_dofs[0];
    EXPECT_EQ(c.dof, 35u);
    EXPECT_EQ(c.axis_group, 3u);
    EXPECT_EQ(c.axis, (std::array<double, 3>{0, 0, 1}));
    EXPECT_EQ(c.node_id, 3u);
    EXPECT_TRUE(layout->connector_springs.empty());
    EXPECT_EQ(layout->total_dof_count(), 36u);

    const std::array<DofIndex, 14> beam1{7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 35, 20};
    const std::array<DofIndex, 14> beam2{14, 15, 16, 17, 18, 35, 20, 21, 22, 23, 24, 25, 26, 27};
    const std::array<DofIndex, 14> column{14, 15, 16, 17, 18, 19, 20, 28, 29, 30, 31, 32, 33, 34};
    EXPECT_EQ(member_end_dofs(*layout, model.members[0]).direct().indices, beam1);
    EXPECT_EQ(member_end_dofs(*layout, model.members[1]).direct().indices, beam2);
    EXPECT_EQ(member_end_dofs(*layout, model.members[2]).direct().indices, column);

    const std::array<bool, 7> only_rz{false, false, false, false, false, true, false};
    EXPECT_EQ(layout->released_end_dof_mask(1, 1), only_rz);
    EXPECT_EQ(layout->released_end_dof_mask(2, 0), only_rz);
    EXPECT_EQ(layout->released_end_dof_mask(1, 0), (std::array<bool, 7>{}));
    EXPECT_EQ(layout->released_end_dof_mask(3, 0), (std::array<bool, 7>{}));

    // With a stiffness instead of 0.0 the connector is tied to node 3's rz.
    const document::Model sprung = scissor_model(5000.0).z.model;
    const LayoutFingerprint fs = dof_layout_fingerprint(sprung);
    EXPECT_EQ(fs.scissor_hash, 0x0be325657bab8b62ULL);
    const auto with_spring = build_dof_layout(sprung, fs);
    ASSERT_EQ(with_spring->connector_springs.size(), 1u);
    const ConnectorSpring& s = with_spring->connector_springs[0];
    EXPECT_EQ(s.terms, (std::vector<DofTerm>{{19, 1.0}}));
    EXPECT_EQ(s.connector_dof, 35u);
    EXPECT_EQ(s.stiffness, 5000.0);

    // Its stiffness k (t - e_c)(t - e_c)^T as triplets, in their order.
    const auto triplets = connector_spring_triplets(*with_spring);
    ASSERT_EQ(triplets.size(), 4u);
    const std::tuple<std::size_t, std::size_t, double> want[] = {
        {19, 19, 5000.0}, {35, 35, 5000.0}, {19, 35, -5000.0}, {35, 19, -5000.0}};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::make_tuple(triplets[i].row, triplets[i].col, triplets[i].value), want[i]) << i;
}

TEST(DofLayout, FirstSiteKeepsAMemberEnd) {
    // Validation refuses a member in two hinged sets; should one get through,
    // the end keeps the DOFs of the first site.
    ModelBuilder b = scissor_model();
    b.member_set(5, {1}).scissor_hinge = 10;
    b.scissor_hinge(10).rotational_release_x = 0.0;
    const document::Model& model = b.z.model;
    const auto layout = build_dof_layout(model, dof_layout_fingerprint(model));
    ASSERT_EQ(layout->connector_dofs.size(), 2u);
    EXPECT_EQ(layout->connector_dofs[1].dof, 36u);
    EXPECT_EQ(layout->end_dof_overrides.at({1, 1}), (std::array<DofIndex, 7>{14, 15, 16, 17, 18, 35, 20}));
}

TEST(DofLayout, WhichNodesQualifyAsHingeSites) {
    // Node 3 meets the column; nodes 2 and 4 meet nothing outside the set.
    ModelBuilder b = scissor_model();
    document::Model& model = b.z.model;
    auto sites = node_member_incidence(model);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].node_id, 3u);
    EXPECT_EQ(sites[0].member_set_id, 4u);
    EXPECT_EQ(sites[0].member_ends, (std::vector<MemberEnd>{{1, 1}, {2, 0}}));

    // A node shared only with a plate element qualifies.
    b.plate(1, {4, 10, 1}, 0, 0.0);
    sites = node_member_incidence(model);
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[1].node_id, 4u);
    EXPECT_EQ(sites[1].member_ends, (std::vector<MemberEnd>{{2, 1}}));

    // The listed nodes alone qualify when the set lists them.
    model.member_sets[0].scissor_hinge_nodes = std::vector<std::uint32_t>{4};
    sites = node_member_incidence(model);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].node_id, 4u);

    // A set whose hinge does not exist makes nothing; so does a hinge without
    // releases or with Local axes.
    model.member_sets[0].scissor_hinge = 77;
    EXPECT_TRUE(node_member_incidence(model).empty());
    for (const auto& change : {+[](document::ScissorHinge& h) { h.rotational_release_z.reset(); },
                               +[](document::ScissorHinge& h) { h.axes.kind = ReleaseAxesKind::Local; }}) {
        document::Model m = scissor_model().z.model;
        change(m.scissor_hinges[0]);
        EXPECT_TRUE(build_dof_layout(m, dof_layout_fingerprint(m))->connector_dofs.empty());
    }
}

TEST(DofLayout, RotationAxesFrames) {
    const auto frame = [](ReleaseAxesKind kind, std::array<double, 3> x = {}, std::array<double, 3> y = {}) {
        return rotation_axes_frame({kind, {x, y}});
    };
    EXPECT_FALSE(frame(ReleaseAxesKind::Local).has_value());
    const auto global = frame(ReleaseAxesKind::Global);
    ASSERT_TRUE(global.has_value());
    EXPECT_EQ(global->rows(), Mat3::Identity());
    const auto user = frame(ReleaseAxesKind::User, {2, 0, 0}, {1, 1, 0});
    ASSERT_TRUE(user.has_value());
    EXPECT_LT((user->rows() - Mat3::Identity()).norm(), 1e-15);
    const auto skew = frame(ReleaseAxesKind::User, {1, 2, 2}, {0, 1, 0});
    ASSERT_TRUE(skew.has_value());
    EXPECT_LT((skew->rows() * skew->rows().transpose() - Mat3::Identity()).norm(), 1e-15);
    EXPECT_LT((skew->x.cross(skew->y) - skew->z).norm(), 1e-15);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(frame(ReleaseAxesKind::User, {1, 0, 0}, {-3, 0, 0}).has_value());  // y parallel to x
    EXPECT_FALSE(frame(ReleaseAxesKind::User, {0, 0, 0}, {0, 1, 0}).has_value());
    EXPECT_FALSE(frame(ReleaseAxesKind::User, {1, 0, 0}, {0, 0, 0}).has_value());
    EXPECT_FALSE(frame(ReleaseAxesKind::User, {1, nan, 0}, {0, 1, 0}).has_value());
    EXPECT_FALSE(frame(ReleaseAxesKind::User, {1, 0, 0}, {0, inf, 0}).has_value());
}

// User axes x = (1, 1, 0), y = (0, 0, 1) releasing the rotation about x at
// node 3 (b = 14): the member end follows the node about the held axes and
// its connector DOF about the released one.
document::Model user_axes_model() {
    ModelBuilder b;
    add_nodes(b, {1, 2, 3, 4, 5, 6, 10});
    b.member(1, 3, 6, 1);
    b.member(2, 3, 4, 1);
    b.member(3, 3, 5, 1);
    b.member_set(1, {1}).scissor_hinge = 2;
    document::ScissorHinge& h = b.scissor_hinge(2);
    h.axes = {ReleaseAxesKind::User, {{1, 1, 0}, {0, 0, 1}}};
    h.rotational_release_x = 0.0;
    return std::move(b.z.model);
}

TEST(DofLayout, UserAxesMakeRows) {
    const document::Model model = user_axes_model();
    const auto layout = build_dof_layout(model, dof_layout_fingerprint(model));
    ASSERT_EQ(layout->connector_dofs.size(), 1u);
    const ConnectorDof& c = layout->connector_dofs[0];
    const double h = std::sqrt(0.5);
    EXPECT_EQ(c.dof, 49u);
    EXPECT_NEAR(c.axis[0], h, 1e-15);
    EXPECT_NEAR(c.axis[1], h, 1e-15);
    EXPECT_EQ(c.axis[2], 0.0);
    const auto it = layout->end_dof_rows.find({1, 0});
    ASSERT_NE(it, layout->end_dof_rows.end());
    const auto& rows = it->second;
    const auto check_row = [](const DofRow& row, const std::vector<DofTerm>& want) {
        ASSERT_EQ(row.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(row[i].dof, want[i].dof);
            EXPECT_NEAR(row[i].coefficient, want[i].coefficient, 1e-15);
        }
    };
    check_row(rows[3], {{17, 0.5}, {18, -0.5}, {49, h}});
    check_row(rows[4], {{17, -0.5}, {18, 0.5}, {49, h}});
    check_row(rows[5], {{19, 1.0}});
    for (int k : {0, 1, 2, 6}) check_row(rows[k], {{14u + k, 1.0}});
    const std::array<bool, 7> mask{false, false, false, true, true, false, false};
    EXPECT_EQ(layout->released_end_dof_mask(1, 0), mask);
}

TEST(DofLayout, FingerprintNamesWhatTheLayoutIsBuiltFrom) {
    const ModelBuilder built = scissor_model();
    const document::Model& model = built.z.model;
    const LayoutFingerprint first = dof_layout_fingerprint(model);
    EXPECT_EQ(build_dof_layout(model, first)->fingerprint, first);

    document::Model moved = model;
    moved.nodes[0].X = 99.0;  // coordinates are not part of the fingerprint
    EXPECT_EQ(dof_layout_fingerprint(moved), first);

    const auto changes_it = [&](auto change) {
        ModelBuilder changed = built;
        change(changed);
        const document::Model& m = changed.z.model;
        const LayoutFingerprint f = dof_layout_fingerprint(m);
        return f != first;
    };
    EXPECT_TRUE(changes_it([](ModelBuilder& m) { m.member(8, 1, 2, 1); }));
    EXPECT_TRUE(changes_it([](ModelBuilder& m) { m.z.model.plate_elements.push_back({}); }));  // a blank record
    EXPECT_TRUE(changes_it([](ModelBuilder& m) { m.z.model.scissor_hinges[0].rotational_release_z = 1.0; }));
    EXPECT_TRUE(changes_it(
        [](ModelBuilder& m) { m.z.model.member_sets[0].scissor_hinge_nodes = std::vector<std::uint32_t>{3}; }));
    EXPECT_TRUE(changes_it([](ModelBuilder& m) { add_nodes(m, {11}); }));
}

// ---------------------------------------------------------------------------
// Element DOF maps

TEST(ElementDofs, OverriddenEndAssemblesOnTheConnector) {
    const document::Model model = scissor_model().z.model;
    const auto layout = build_dof_layout(model, dof_layout_fingerprint(model));
    const ElementDofMap map = member_end_dofs(*layout, model.members[0]);  // end at node 3, rz -> 35
    Matrix14 k = Matrix14::Zero();
    k(0, 0) = 1.0;
    k(0, 7) = 2.0;
    k(7, 0) = 3.0;
    k(7, 7) = 4.0;
    k(12, 12) = 5.0;
    kernels::SparseAssembler a(36);
    element_matrix_assemble(map, a, k);
    ASSERT_EQ(a.triplets.size(), 5u);
    const std::tuple<std::size_t, std::size_t, double> want[] = {
        {7, 7, 1.0}, {7, 14, 2.0}, {14, 7, 3.0}, {14, 14, 4.0}, {35, 35, 5.0}};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(std::make_tuple(a.triplets[i].row, a.triplets[i].col, a.triplets[i].value), want[i]) << i;
    // NaN entries are kept.
    kernels::SparseAssembler b(36);
    k(3, 3) = std::numeric_limits<double>::quiet_NaN();
    element_matrix_assemble(map, b, k);
    EXPECT_EQ(b.triplets.size(), 6u);
}

TEST(ElementDofs, TransformedMapOfUserAxes) {
    const document::Model model = user_axes_model();
    const auto layout = build_dof_layout(model, dof_layout_fingerprint(model));
    const ElementDofMap map = member_end_dofs(*layout, model.members[0]);  // 3 -> 6, start rows
    ASSERT_FALSE(map.is_direct());
    const auto& t = map.transformed();
    std::vector<DofIndex> want;
    for (DofIndex d = 14; d <= 20; ++d) want.push_back(d);
    for (DofIndex d = 35; d <= 41; ++d) want.push_back(d);
    want.push_back(49);
    EXPECT_EQ(t.dofs, want);
    EXPECT_NEAR(t.transform(3, 3), 0.5, 1e-15);    // DOF 17
    EXPECT_NEAR(t.transform(3, 4), -0.5, 1e-15);   // DOF 18
    EXPECT_NEAR(t.transform(3, 14), std::sqrt(0.5), 1e-15);  // DOF 49
    for (int l = 7; l < 14; ++l) EXPECT_EQ(t.transform(l, l), 1.0);

    // Gather reads each element DOF as its row's combination; scatter is its
    // adjoint (f . gather(u) = scatter(f) . u), and the assembled matrix has
    // the element energy gather(u)^T K gather(u).
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::vector<double> u(layout->total_dof_count());
    for (double& v : u) v = uni(rng);
    const Vector14 ue = element_dof_gather(map, u);
    const auto& rows = layout->end_dof_rows.at({1, 0});
    for (int l = 0; l < 7; ++l) {
        double sum = 0.0;
        for (const DofTerm& term : rows[l]) sum += term.coefficient * u[term.dof];
        EXPECT_NEAR(ue[l], sum, 1e-15) << l;
        EXPECT_EQ(ue[l + 7], u[35 + l]);
    }
    Vector14 f;
    for (int l = 0; l < 14; ++l) f[l] = uni(rng);
    std::vector<double> g(u.size(), 0.0);
    element_dof_scatter(map, f, g);
    double lhs = f.dot(ue), rhs = 0.0;
    for (std::size_t i = 0; i < u.size(); ++i) rhs += g[i] * u[i];
    EXPECT_NEAR(lhs, rhs, 1e-12);

    Eigen::Matrix<double, 14, 14> r = Eigen::Matrix<double, 14, 14>::Random();
    const Matrix14 k = r * r.transpose();
    kernels::SparseAssembler a(u.size());
    element_matrix_assemble(map, a, k);
    double energy = 0.0;
    for (const auto& tr : a.triplets) energy += u[tr.row] * tr.value * u[tr.col];
    EXPECT_NEAR(energy, ue.dot(k * ue), 1e-10 * energy);

    // Out of range for the global vector: a broken invariant.
    std::vector<double> short_u(40, 0.0);
    EXPECT_THROW(element_dof_gather(map, short_u), InternalError);
}

TEST(ElementDofs, ConnectorSpringForcesMatchTheSpringStiffness) {
    const document::Model model = scissor_model(5000.0).z.model;
    const auto layout = build_dof_layout(model, dof_layout_fingerprint(model));
    std::vector<double> u(layout->total_dof_count(), 0.0);
    u[19] = 0.001;
    u[35] = 0.003;
    std::vector<double> f(u.size(), 0.0);
    add_connector_spring_forces(layout->connector_springs, u, f);
    EXPECT_DOUBLE_EQ(f[19], -10.0);
    EXPECT_DOUBLE_EQ(f[35], 10.0);
    // The same forces as the spring stiffness times u.
    std::vector<double> ku(u.size(), 0.0);
    for (const auto& t : connector_spring_triplets(*layout)) ku[t.row] += t.value * u[t.col];
    EXPECT_DOUBLE_EQ(ku[19], f[19]);
    EXPECT_DOUBLE_EQ(ku[35], f[35]);
}

}  // namespace
}  // namespace zelk::elements
