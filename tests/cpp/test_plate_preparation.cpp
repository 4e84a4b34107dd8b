// Preparation of models with plates: members along plate edges cut at the
// plate's nodes, and surface loads that lie partly over plates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "model_builder.hpp"
#include "plates/plate_mesh.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/surface_loads.hpp"

namespace zelk::preparation {
namespace {

using document::LoadCase;
using test_support::ModelBuilder;

// A 6 x 3 slab (nodes 1-4) meshed at target size 0.4, with a beam along its
// edge 1-2, a beam beyond it (5-6), and a truss along the edge 3-4.
ModelBuilder slab_with_edge_members() {
    ModelBuilder m;
    m.material(1, 3e10, 1.25e10);
    m.nodes(1, {{0, 0, 0}, {6, 0, 0}, {6, 3, 0}, {0, 3, 0}, {6, 5, 0}, {0, 5, 0}});
    m.member(1, 1, 2, 1);
    m.member(2, 5, 6, 1);
    m.member(3, 3, 4, 1, document::MemberType::Truss);
    m.plate_surface(1, {1, 2, 3, 4}, 1, 0.2).mesh = document::PlateMeshSettings{0.4, {}, {}, {}};
    plates::mesh_plate_surfaces(m.z.model);
    return m;
}

TEST(PlatePreparation, EdgeBeamIsCutAtEveryNodeOfTheSlabAlongIt) {
    ModelBuilder m = slab_with_edge_members();
    // The slab's nodes on y = 0, by x.
    std::map<double, std::uint32_t> on_edge;
    std::vector<std::uint32_t> plate_nodes;
    for (const auto& e : m.z.model.plate_elements) plate_nodes.insert(plate_nodes.end(), e.node_ids.begin(), e.node_ids.end());
    for (const auto& n : m.z.model.nodes)
        if (std::abs(n.Y) < 1e-12 && std::find(plate_nodes.begin(), plate_nodes.end(), n.id) != plate_nodes.end())
            on_edge[n.X] = n.id;
    ASSERT_GT(on_edge.size(), 10u);
    // A point load at the place of one of them acts on that node. One closer
    // to another than the member's tolerance (6 mm) makes a node of its own
    // that the results report, and acts inside the element that ends at the
    // slab's node, where it is drawn.
    const auto [x_load, node_load] = *std::next(on_edge.begin(), 3);
    const auto [x_near, node_near] = *std::next(on_edge.begin(), 6);
    const double near = x_near / 6.0 - 0.0009;
    for (const double position : {x_load / 6.0, near}) {
        document::MemberPointLoad load;
        load.member = 1;
        load.position = position;
        load.magnitude = 7.0;
        load.direction = {0, 0, -1};
        m.load_case(1).member_point_loads.push_back(load);
    }

    const std::size_t nodes_before = m.z.model.nodes.size();
    const PointLoadSplit at_load = split_members_at_point_loads(m.z);
    // The reported cuts at the loads: at the slab's node, and a new node.
    ASSERT_EQ(at_load.reported.size(), 1u);
    ASSERT_EQ(at_load.reported.at(1).size(), 3u);
    EXPECT_NEAR(at_load.reported.at(1)[0].end_frac, x_load / 6.0, 1e-12);
    EXPECT_EQ(at_load.reported.at(1)[1].end_frac, near);
    EXPECT_EQ(at_load.reported_nodes.at(1)[1], node_load);
    EXPECT_EQ(m.z.model.nodes.size(), nodes_before + 1);
    // The analysis cuts at the slab's node alone.
    ASSERT_EQ(at_load.analysis.at(1).size(), 2u);
    const MemberSplitMap at_plates = cut_members_at_plate_nodes(m.z);
    EXPECT_EQ(m.z.model.nodes.size(), nodes_before + 1);  // no new node: the slab's are used
    // Then the pieces at the slab's other nodes (each of the two has some).
    EXPECT_EQ(at_plates.size(), 2u);
    const MemberSplitMap split = compose_split_maps(at_load.analysis, at_plates);
    ASSERT_TRUE(split.contains(1));
    EXPECT_FALSE(split.contains(2));  // beside the slab
    EXPECT_FALSE(split.contains(3));  // a bar is never cut
    const auto& pieces = split.at(1);
    ASSERT_EQ(pieces.size(), on_edge.size() - 1);
    std::map<std::uint32_t, const document::Member*> by_id;
    for (const auto& member : m.z.model.members) by_id[member.id] = &member;
    auto node = on_edge.begin();
    for (const SplitPiece& piece : pieces) {
        const document::Member& p = *by_id.at(piece.member_id);
        EXPECT_EQ(p.start_node_id, node->second);
        EXPECT_NEAR(piece.start_frac, node->first / 6.0, 1e-15);
        ++node;
        EXPECT_EQ(p.end_node_id, node->second);
    }
    const LoadCase& lc = m.z.analysis.load_cases[0];
    ASSERT_EQ(lc.nodal_loads.size(), 1u);
    EXPECT_EQ(lc.nodal_loads[0].node, node_load);
    ASSERT_EQ(lc.derived_point_loads.size(), 1u);
    const document::Member& host = *by_id.at(lc.derived_point_loads[0].member);
    EXPECT_EQ(host.end_node_id, node_near);
    const auto before = std::prev(on_edge.find(x_near));
    EXPECT_NEAR(before->first + lc.derived_point_loads[0].position * (x_near - before->first), near * 6.0, 1e-12);
}

TEST(PlatePreparation, SurfaceLoadsPartlyOverPlates) {
    ModelBuilder m = slab_with_edge_members();
    // Over the slab alone: all of it to the plates.
    m.surface_load(1, {{0, 0, 0}, {6, 0, 0}, {6, 3, 0}, {0, 3, 0}}, 1000, {0, 0, -1});
    // Over the slab and the bay between its edge at y = 3 and the beam at
    // y = 5: the lines y = 0, 3 and 5 carry the strips below 1.5, from 1.5 to
    // 4 and above 4; the slab takes all of the first, the truss along its
    // edge takes y 3 to 4 of the second and the beam the third.
    m.surface_load(2, {{0, 0, 0}, {6, 0, 0}, {6, 5, 0}, {0, 5, 0}}, 1000, {0, 0, -1});
    // What the members carry beyond the slab's outline, 6 x 2 m at 1000, is
    // told with its surface.
    const std::vector<SurfaceLoadShortfall> moved = distribute_surface_loads(m.z);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].load_case_id, 2u);
    EXPECT_EQ(moved[0].share, 0.0);
    EXPECT_NEAR(moved[0].moved_force, 1000.0 * 12.0, 1e-6);
    EXPECT_EQ(moved[0].surfaces, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(m.z.analysis.load_cases[0].derived_distributed_loads.empty());
    const auto& bay = m.z.analysis.load_cases[1].derived_distributed_loads;
    ASSERT_EQ(bay.size(), 2u);
    EXPECT_EQ(bay[0].member, 3u);
    EXPECT_NEAR(bay[0].magnitude, 1000.0 * 6.0 / 6.0, 1e-9);
    EXPECT_EQ(bay[1].member, 2u);
    EXPECT_NEAR(bay[1].magnitude, 1000.0 * 6.0 / 6.0, 1e-9);

    // Over the slab and beyond its edge where no member lies: the quarter of
    // the polygon beyond y = 3 is not applied, and said so.
    ModelBuilder bare = slab_with_edge_members();
    bare.z.model.members.clear();
    bare.surface_load(4, {{0, 0, 0}, {6, 0, 0}, {6, 4, 0}, {0, 4, 0}}, 1000, {0, 0, -1});
    const std::vector<SurfaceLoadShortfall> shortfalls = distribute_surface_loads(bare.z);
    ASSERT_EQ(shortfalls.size(), 1u);
    EXPECT_EQ(shortfalls[0].load_case_id, 4u);
    EXPECT_EQ(shortfalls[0].surface_load_id, 1u);
    EXPECT_NEAR(shortfalls[0].share, 0.25, 1e-12);
    EXPECT_TRUE(shortfalls[0].surfaces.empty());
    EXPECT_TRUE(bare.z.analysis.load_cases[0].derived_distributed_loads.empty());
}

}  // namespace
}  // namespace zelk::preparation
