/*
 * Turns a model's plate elements into PreparedPlate records and lets the solves ask those records
 * for displacements, stiffness, loads, forces and results. Preparation comes first, because the
 * functions that take a PreparedPlate read the corners, material and DOF numbers found there and
 * look nothing up again. The per-element mathematics is left to the plate_element functions; what
 * is added here is the mapping from global DOFs to element DOFs and the gathering of results. The
 * two mass functions at the end stand apart and work from plain numbers and corners.
 */
#include "plates/plate_family.hpp"

#include "core/error.hpp"
#include "core/parallel.hpp"

namespace zelk::plates {

std::vector<PreparedPlate> prepare_plates(const document::Model& model, const elements::NodeMap& nodes,
                                          const elements::NodeNumbering& numbering,
                                          const elements::MaterialMap& materials,
                                          std::span<const elements::PlateTurnDofs> turns) {
    std::vector<PreparedPlate> plates;
    plates.reserve(model.plate_elements.size());
    for (std::size_t i = 0; i < model.plate_elements.size(); ++i) {
        const document::PlateElement& element = model.plate_elements[i];
        PreparedPlate p;
        // The record keeps a pointer into `model.plate_elements`, so the model must outlive the
        // result and that list must not be reallocated meanwhile.
        p.element = &element;
        p.corners = plate_element_node_coordinates(element, nodes);
        p.material = resolve_plate_material(element, materials);
        // The corners were found, so every node has its place.
        for (const std::uint32_t id : element.node_ids)
            p.node_bases.push_back(elements::kDofsPerNode * std::uint64_t{numbering.place(id)});
        // `turns` is matched by list position; elements beyond its end get no turns of their own.
        if (i < turns.size()) {
            for (std::size_t a = 0; a < element.node_ids.size() && a < turns[i].dofs.size(); ++a) {
                if (turns[i].dofs[a] == elements::PlateTurnDofs::kNodeTurn) continue;
                // `own` and `axes` are indexed by corner, while `turn_dofs` is packed: with own
                // turns at corners 1 and 3 it holds two entries, corner 1's first. The element
                // stiffness numbers its extra rows in the same corner order, so the two must
                // change together.
                p.turns.own[a] = true;
                p.turns.axes[a] = turns[i].axes[a];
                p.turn_dofs.push_back(turns[i].dofs[a]);
            }
        }
        plates.push_back(std::move(p));
    }
    return plates;
}

PlateVector plate_displacements(const PreparedPlate& plate, std::span<const double> u) {
    return plate_element_displacements(*plate.element, plate.node_bases, plate.turn_dofs, u);
}

PlateMatrix plate_elastic_stiffness(const PreparedPlate& plate) {
    return plate_element_global_stiffness(*plate.element, plate.corners, plate.material, plate.turns);
}

PlateVector plate_area_loads(const PreparedPlate& plate, std::span<const FactoredLoadCase> load_cases,
                             const document::AnalysisOptions& options) {
    return plate_element_area_loads(*plate.element, plate.corners, plate.material.density, load_cases, options);
}

PlateVector plate_nodal_forces(const PreparedPlate& plate, std::span<const FactoredLoadCase> load_cases,
                               const document::AnalysisOptions& options, std::span<const double> u) {
    // The stiffness is built anew on each call; nothing is cached in the prepared plate.
    return plate_element_nodal_forces(plate_elastic_stiffness(plate), plate_displacements(plate, u),
                                      plate_area_loads(plate, load_cases, options));
}

std::map<std::uint32_t, document::PlateResult> plate_family_results(std::span<const PreparedPlate> plates,
                                                                    std::span<const FactoredLoadCase> load_cases,
                                                                    const document::AnalysisOptions& options,
                                                                    std::span<const double> u) {
    std::map<std::uint32_t, document::PlateResult> results;
    parallel::for_each_in_order<document::PlateResult>(
        plates.size(),
        [&](std::size_t i) -> std::optional<document::PlateResult> {
            const PreparedPlate& p = plates[i];
            // Stiffness and loads are computed once here and handed on, and the map is touched
            // only by the second callback.
            const PlateMatrix k = plate_elastic_stiffness(p);
            const PlateVector applied = plate_area_loads(p, load_cases, options);
            return plate_element_result(*p.element, p.corners, p.material, k, plate_displacements(p, u), applied,
                                        p.turns);
        },
        [&](std::size_t, std::optional<document::PlateResult>&& r) {
            if (r) results.insert_or_assign(r->plate_id, std::move(*r));
        });
    return results;
}

std::optional<double> plate_node_mass(double density, double thickness, const PlateCorners& corners) {
    const std::size_t count = corners.size();
    // The negated comparisons also turn away NaN. For example, density 2400, thickness 0.2 and
    // area 6 on four corners give 2400 × 0.2 × 6 / 4 = 720 per node.
    if (!(density > 0.0) || !(thickness > 0.0) || (count != 3 && count != 4)) return std::nullopt;
    const double m = density * thickness * plate_element_area(corners) / static_cast<double>(count);
    // Corners that collapse to no area end here, as does a NaN from the coordinates.
    if (!(m > 0.0)) return std::nullopt;
    return m;
}

NodeMass mass_at_arm(double m, const Vec3& arm) {
    Matrix3 cross;                    // [r]x, with [r]x v = r x v
    cross << 0.0, -arm.z(), arm.y(),  //
        arm.z(), 0.0, -arm.x(),       //
        -arm.y(), arm.x(), 0.0;
    NodeMass block;
    block.topLeftCorner<3, 3>() = m * Matrix3::Identity();
    // The cross matrix is skew, so this block and the one below are transposes and the mass matrix
    // stays symmetric. With m = 10 and arm (0, 0, 0.1), the entry (ux, ry) is +1: a unit turn
    // about y moves the mass by 0.1 along x.
    block.topRightCorner<3, 3>() = -m * cross;
    block.bottomLeftCorner<3, 3>() = m * cross;
    // A point mass has no inertia about the line of its arm: the same example gives diag(0.1, 0.1,
    // 0).
    block.bottomRightCorner<3, 3>() = m * (arm.squaredNorm() * Matrix3::Identity() - arm * arm.transpose());
    return block;
}

}  // namespace zelk::plates
