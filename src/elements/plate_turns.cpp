#include "elements/plate_turns.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/disjoint_sets.hpp"

namespace zelk::elements {
namespace {

// Normals whose cross product is no larger than this are one direction (the
// elements of a surface a little warped, by imperfections say, still share
// their node's mid-surface), and offsets along them this close (m) one
// offset.
constexpr double kSameNormal = 1e-3;
constexpr double kSameOffset = 1e-6;
// A plate whose first three corners span no more than this (m²) has no
// normal here (it is refused as degenerate when it is prepared).
constexpr double kMinNormal = 1e-9;

Vec3 offset_of(const std::optional<document::MemberEndOffset>& offset) {
    return offset ? Vec3(offset->X, offset->Y, offset->Z) : Vec3::Zero();
}

// One mid-surface of the plates at a node: its normal, its offset from the
// node along it, and whether a member meets it through an arm across it.
struct MidSurface {
    Vec3 normal;
    double offset = 0.0;
    bool across = false;
    DofIndex dof = PlateTurnDofs::kNodeTurn;
};

// The nodes that Rigid members tie into one rigid body, and the points the
// body reaches: its nodes, and its members' end points off their nodes.
class RigidBodies {
public:
    RigidBodies(const document::Model& model, const std::unordered_map<std::uint32_t, Vec3>& positions) {
        for (const document::Member& m : model.members) {
            if (!document::member_kind(m).rigid) continue;
            if (!positions.contains(m.start_node_id) || !positions.contains(m.end_node_id)) continue;
            bodies_.join(m.start_node_id, m.end_node_id);
            links_.push_back(&m);
        }
        for (const document::Member* m : links_) {
            std::vector<Point>& reached = points_[bodies_.root(m->start_node_id)];
            for (const auto& [node, offset] : {std::pair{m->start_node_id, offset_of(m->start_offset)},
                                               std::pair{m->end_node_id, offset_of(m->end_offset)}}) {
                if (!offset.isZero(0.0)) reached.push_back({positions.at(node) + offset, std::nullopt});
                if (counted_.insert(node).second) reached.push_back({positions.at(node), node});
            }
        }
    }

    // The least and the largest height along `normal` of the points the body
    // of `node` reaches, the node's own place left out; none for a node no
    // Rigid member ties (or a body of that node alone).
    std::optional<std::pair<double, double>> heights(std::uint32_t node, const Vec3& normal) {
        if (!bodies_.contains(node)) return std::nullopt;
        const Extremes& e = extremes(bodies_.root(node), normal);
        const auto other = [&](const std::array<std::optional<Height>, 2>& two) -> std::optional<double> {
            for (const std::optional<Height>& h : two)
                if (h && h->owner != node) return h->value;
            return std::nullopt;
        };
        const std::optional<double> least = other(e.least), largest = other(e.largest);
        if (!least || !largest) return std::nullopt;
        return std::pair{*least, *largest};
    }

private:
    struct Point {
        Vec3 at;
        std::optional<std::uint32_t> owner;  // the node it is the place of; none for an arm's end
    };
    struct Height {
        double value = 0.0;
        std::optional<std::uint32_t> owner;
    };
    // The two least and the two largest heights: each node's place is one
    // point, so leaving out one node's place leaves one of each.
    struct Extremes {
        std::array<std::optional<Height>, 2> least, largest;
    };

    const Extremes& extremes(std::uint32_t body, const Vec3& normal) {
        // Each body is measured once per direction: a floor tied into one
        // body by thousands of links has one or two normals.
        for (const auto& [n, e] : measured_[body])
            if (n.cross(normal).norm() <= kSameNormal && n.dot(normal) > 0.0) return e;
        Extremes e;
        const auto keep = [](std::array<std::optional<Height>, 2>& two, const Height& h, auto before) {
            if (!two[0] || before(h.value, two[0]->value)) {
                two[1] = two[0];
                two[0] = h;
            } else if (!two[1] || before(h.value, two[1]->value)) {
                two[1] = h;
            }
        };
        for (const Point& p : points_.at(body)) {
            const Height h{p.at.dot(normal), p.owner};
            keep(e.least, h, std::less<>{});
            keep(e.largest, h, std::greater<>{});
        }
        measured_[body].push_back({normal, e});
        return measured_[body].back().second;
    }
    std::vector<const document::Member*> links_;
    DisjointSets<std::uint32_t> bodies_;
    std::unordered_set<std::uint32_t> counted_;
    std::unordered_map<std::uint32_t, std::vector<Point>> points_;
    std::unordered_map<std::uint32_t, std::vector<std::pair<Vec3, Extremes>>> measured_;
};

// A Rigid member ties its nodes' turns together: where it ties a plate's
// node to a point off the plate's mid-surface along its normal (a slab drawn
// at its mid-surface and hung on the beams under it by Rigid members), the
// node's rz is the turn of what it reaches, not the slab's own in-plane
// rotation, as where a member's arm meets the mid-surface. Marks those
// mid-surfaces `across`; whether any was.
bool tie_rigid_groups_across(const document::Model& model, const std::unordered_map<std::uint32_t, Vec3>& positions,
                             std::unordered_map<std::uint32_t, std::vector<MidSurface>>& at) {
    RigidBodies bodies(model, positions);
    bool any = false;
    // Which mid-surfaces are marked does not depend on the order they are
    // visited in.
    for (auto& [node, surfaces] : at) {
        const Vec3& p = positions.at(node);
        for (MidSurface& s : surfaces) {
            if (s.across) continue;
            const std::optional<std::pair<double, double>> range = bodies.heights(node, s.normal);
            if (!range) break;
            const double plane = p.dot(s.normal) + s.offset;
            if (range->second - plane > kPlateArmTolerance || plane - range->first > kPlateArmTolerance) {
                s.across = true;
                any = true;
            }
        }
    }
    return any;
}

}  // namespace

void add_plate_turns(const document::Model& model, DofLayout& layout) {
    const auto& plates = model.plate_elements;
    if (plates.empty()) return;
    // Without an offset anywhere, every mid-surface is its nodes' surface
    // and every member's end point its node.
    const bool offsets =
        std::any_of(plates.begin(), plates.end(),
                    [](const document::PlateElement& e) { return std::abs(e.offset) > kPlateArmTolerance; }) ||
        std::any_of(model.members.begin(), model.members.end(), [](const document::Member& m) {
            return m.start_offset || m.end_offset || document::member_kind(m).rigid;
        });
    if (!offsets) return;

    std::unordered_map<std::uint32_t, Vec3> positions;
    positions.reserve(model.nodes.size());
    for (const document::Node& n : model.nodes) positions.insert_or_assign(n.id, Vec3(n.X, n.Y, n.Z));

    // The mid-surfaces at each plate node, and each corner's among them.
    std::unordered_map<std::uint32_t, std::vector<MidSurface>> at;
    std::vector<std::array<int, 4>> surface_of(plates.size(), {-1, -1, -1, -1});
    for (std::size_t p = 0; p < plates.size(); ++p) {
        const document::PlateElement& e = plates[p];
        if (e.node_ids.size() != 3 && e.node_ids.size() != 4) continue;
        std::array<Vec3, 3> c;
        bool found = true;
        for (std::size_t a = 0; a < 3 && found; ++a) {
            const auto it = positions.find(e.node_ids[a]);
            found = it != positions.end();
            if (found) c[a] = it->second;
        }
        if (!found) continue;
        Vec3 normal = (c[1] - c[0]).cross(c[2] - c[0]);
        if (!(normal.norm() > kMinNormal)) continue;
        normal /= normal.norm();
        for (std::size_t a = 0; a < e.node_ids.size(); ++a) {
            std::vector<MidSurface>& here = at[e.node_ids[a]];
            // An element numbered the other way round has its normal and its
            // offset the other way.
            const auto same = std::find_if(here.begin(), here.end(), [&](const MidSurface& s) {
                const double sense = s.normal.dot(normal) < 0.0 ? -1.0 : 1.0;
                return s.normal.cross(normal).norm() <= kSameNormal &&
                       std::abs(s.offset - sense * e.offset) <= kSameOffset;
            });
            surface_of[p][a] = static_cast<int>(same - here.begin());
            if (same == here.end()) here.push_back({normal, e.offset});
        }
    }

    // A member that bends meets a mid-surface through an arm across it where
    // its end point lies off it along its normal.
    bool any = false;
    for (const document::Member& m : model.members) {
        if (!document::member_kind(m).bends) continue;
        for (const auto& [node, offset] : {std::pair{m.start_node_id, offset_of(m.start_offset)},
                                           std::pair{m.end_node_id, offset_of(m.end_offset)}}) {
            const auto it = at.find(node);
            if (it == at.end()) continue;
            for (MidSurface& s : it->second) {
                if (std::abs(s.offset - offset.dot(s.normal)) > kPlateArmTolerance) {
                    s.across = true;
                    any = true;
                }
            }
        }
    }
    any = tie_rigid_groups_across(model, positions, at) || any;
    if (!any) return;

    layout.plate_turns.resize(plates.size());
    for (std::size_t p = 0; p < plates.size(); ++p) {
        const document::PlateElement& e = plates[p];
        for (std::size_t a = 0; a < e.node_ids.size(); ++a) {
            if (surface_of[p][a] < 0) continue;
            MidSurface& s = at.at(e.node_ids[a])[static_cast<std::size_t>(surface_of[p][a])];
            if (!s.across) continue;
            if (s.dof == PlateTurnDofs::kNodeTurn) {
                s.dof = layout.node_dof_count + layout.connector_dofs.size();
                layout.connector_dofs.push_back({3, {s.normal.x(), s.normal.y(), s.normal.z()}, s.dof, e.node_ids[a]});
            }
            layout.plate_turns[p].dofs[a] = s.dof;
            layout.plate_turns[p].axes[a] = s.normal;
        }
    }
}

}  // namespace zelk::elements
