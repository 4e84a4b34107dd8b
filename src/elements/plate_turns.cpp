#include "elements/plate_turns.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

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

}  // namespace

void add_plate_turns(const document::Model& model, DofLayout& layout) {
    const auto& plates = model.plate_elements;
    if (plates.empty()) return;
    // Without an offset anywhere, every mid-surface is its nodes' surface
    // and every member's end point its node.
    const bool offsets =
        std::any_of(plates.begin(), plates.end(),
                    [](const document::PlateElement& e) { return std::abs(e.offset) > kPlateArmTolerance; }) ||
        std::any_of(model.members.begin(), model.members.end(),
                    [](const document::Member& m) { return m.start_offset || m.end_offset; });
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
