// Rigid groups: the nodes that rigid members tie into one rigid body.
//
// Every connected set of Rigid members is one group. Each group gets a master
// node and a spanning tree from the master outward; an edge carries the
// offset of its child node from its parent node. The rigid-link
// transformation builds its constraint blocks from these edges, so this is
// the one place that decides the topology of rigid links.
//
// Master choice: a supported node beats an unsupported one, then a node that
// an ordinary member or a plate element also reaches, then the smaller id.
// That way a supported node keeps its own DOFs whenever the group has one.
//
// Order: groups start at their smallest node id, ascending; within a group
// the edges follow the breadth-first walk from the master, so the edge that
// reaches a node always stands before every edge that leaves it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "document/analysis.hpp"
#include "document/model.hpp"

namespace zelk::assembly {

// One tree edge, from a parent node (`master`) to its child (`slave`).
struct RigidEdge {
    std::uint32_t master = 0;
    std::uint32_t slave = 0;
    // Position of the slave minus position of the parent, model coordinates.
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;

    friend bool operator==(const RigidEdge&, const RigidEdge&) = default;
};

struct RigidGraph {
    std::vector<RigidEdge> edges;  // all groups, one after another, in tree order
    std::vector<std::uint32_t> masters;  // one per group
    // Per group, the ids of its nodes that carry a nodal support, ascending.
    std::vector<std::vector<std::uint32_t>> supported_nodes;

    friend bool operator==(const RigidGraph&, const RigidGraph&) = default;
};

// The rigid groups of `model`: of every Rigid member, or with `links_under`
// of the rigid links under that strategy only (`is_rigid_link`; a stand-in
// then counts as an ordinary member). Throws zelk::Error with
//   "Node {} not found for rigid member {}"      (a missing end node; start first)
//   "Rigid member {} has zero length."           (ends closer than 1e-12)
//   "Rigid cycle detected involving node {}."    (a closed loop of rigid members)
// Member checks run in member order and all come before the cycle check.
RigidGraph build_rigid_groups(const document::Model& model,
                              std::optional<document::RigidStrategy> links_under = std::nullopt);

}  // namespace zelk::assembly
