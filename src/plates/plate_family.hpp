// Plate elements as an element family of the solves: each element resolved
// once (its corners and its material), then asked for what every family
// gives: its elastic stiffness, its area loads in a load case, its end forces
// from displacements, and its lumped mass. Plates have no geometric
// stiffness; their DOFs are the node DOFs 7 (id − 1) + k of the layout.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "elements/record_maps.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/plate_results.hpp"

namespace zelk::plates {

// One plate element as the solves read it.
struct PreparedPlate {
    const document::PlateElement* element = nullptr;
    PlateCorners corners;
    PlateMaterial material;
};

// Every plate element of the model, in list order. Throws the first
// element's "Plate {} references unknown node {}", then its material's
// messages (`resolve_plate_material`).
std::vector<PreparedPlate> prepare_plates(const document::Model& model, const elements::NodeMap& nodes,
                                          const elements::MaterialMap& materials);

// The global DOF of DOF k of the a-th node of the element.
inline std::uint64_t plate_dof(const PreparedPlate& plate, std::size_t a, int k) {
    return static_cast<std::uint64_t>(kPlateNodeDofs) * (plate.element->node_ids[a] - std::uint64_t{1}) +
           static_cast<std::uint64_t>(k);
}

// The element's stiffness in global axes (`plate_element_global_stiffness`).
PlateMatrix plate_elastic_stiffness(const PreparedPlate& plate);

// Adds the element's lumped mass, ρ t A shared equally by its nodes on their
// three translations, to `diagonal` (indexed by global DOF); nothing for an
// element without density or thickness.
void add_plate_lumped_mass(const PreparedPlate& plate, std::span<double> diagonal);

}  // namespace zelk::plates
