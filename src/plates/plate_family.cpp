#include "plates/plate_family.hpp"

namespace zelk::plates {

std::vector<PreparedPlate> prepare_plates(const document::Model& model, const elements::NodeMap& nodes,
                                          const elements::MaterialMap& materials) {
    std::vector<PreparedPlate> plates;
    plates.reserve(model.plate_elements.size());
    for (const document::PlateElement& element : model.plate_elements) {
        PreparedPlate p;
        p.element = &element;
        p.corners = plate_element_node_coordinates(element, nodes);
        p.material = resolve_plate_material(element, materials);
        plates.push_back(std::move(p));
    }
    return plates;
}

PlateMatrix plate_elastic_stiffness(const PreparedPlate& plate) {
    return plate_element_global_stiffness(*plate.element, plate.corners, plate.material);
}

void add_plate_lumped_mass(const PreparedPlate& plate, std::span<double> diagonal) {
    const std::size_t count = plate.corners.size();
    if (!(plate.material.density > 0.0) || !(plate.element->thickness > 0.0) || (count != 3 && count != 4)) return;
    const double m = plate.material.density * plate.element->thickness * plate_element_area(plate.corners) /
                     static_cast<double>(count);
    if (!(m > 0.0)) return;
    for (std::size_t a = 0; a < count; ++a)
        for (int k = 0; k < 3; ++k) diagonal[plate_dof(plate, a, k)] += m;
}

}  // namespace zelk::plates
