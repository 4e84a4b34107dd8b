/*
 * Takes the nodes and plate elements that meshing made out of the scaled working copy, then swaps
 * them into a document in place of its earlier ones. The first function only reads its two models
 * and fills a GeneratedMesh, which the second empties by moving. Element ids per surface are
 * matched by position, so both models must list their plate surfaces in the same order.
 */
#include "pipeline/mesh_output.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pipeline/units.hpp"

namespace zelk::pipeline {

GeneratedMesh generated_mesh(const document::Model& meshed, const document::Model& given, double length_factor) {
    GeneratedMesh mesh;
    // A factor that counts as 1 left the working copy as it was.
    const double back = factor_is_one(length_factor) ? 1.0 : 1.0 / length_factor;
    const std::unordered_set<std::uint32_t> generated(meshed.generated_node_ids.begin(),
                                                      meshed.generated_node_ids.end());
    mesh.nodes.reserve(generated.size());
    for (const document::Node& n : meshed.nodes) {
        if (!generated.contains(n.id)) continue;
        document::Node node = n;
        // With a length_factor of 0.001, back is 1000 and an X of 2.5 becomes 2500.
        node.X *= back;
        node.Y *= back;
        node.Z *= back;
        mesh.nodes.push_back(node);
    }
    std::unordered_map<std::uint32_t, const document::PlateSurface*> surfaces;
    // Where two surfaces share an id, the later one wins.
    for (const document::PlateSurface& s : given.plate_surfaces) surfaces.insert_or_assign(s.id, &s);
    for (const document::PlateElement& e : meshed.plate_elements) {
        if (!e.source_surface_id) continue;
        document::PlateElement element = e;
        // Copied, not scaled back, so no rounding creeps in; an element whose surface is not found
        // keeps the working copy's values.
        if (const auto it = surfaces.find(*e.source_surface_id); it != surfaces.end()) {
            element.thickness = it->second->thickness;
            element.offset = it->second->offset;
        }
        mesh.elements.push_back(std::move(element));
    }
    for (const document::PlateSurface& s : meshed.plate_surfaces) mesh.surface_elements.push_back(s.generated_plate_element_ids);
    return mesh;
}

void put_mesh_into(document::Model& returned, GeneratedMesh mesh) {
    const std::unordered_set<std::uint32_t> earlier(returned.generated_node_ids.begin(),
                                                    returned.generated_node_ids.end());
    std::erase_if(returned.nodes, [&](const document::Node& n) { return earlier.contains(n.id); });
    // Must come before the insertion below, since the new elements carry a source_surface_id too
    // and would be erased with the old.
    std::erase_if(returned.plate_elements, [](const document::PlateElement& e) { return e.source_surface_id.has_value(); });
    returned.generated_node_ids.clear();
    for (const document::Node& n : mesh.nodes) returned.generated_node_ids.push_back(n.id);
    returned.nodes.insert(returned.nodes.end(), std::make_move_iterator(mesh.nodes.begin()),
                          std::make_move_iterator(mesh.nodes.end()));
    returned.plate_elements.insert(returned.plate_elements.end(), std::make_move_iterator(mesh.elements.begin()),
                                   std::make_move_iterator(mesh.elements.end()));
    // Surfaces beyond the shorter list keep the ids they had.
    for (std::size_t s = 0; s < returned.plate_surfaces.size() && s < mesh.surface_elements.size(); ++s)
        returned.plate_surfaces[s].generated_plate_element_ids = std::move(mesh.surface_elements[s]);
}

}  // namespace zelk::pipeline
