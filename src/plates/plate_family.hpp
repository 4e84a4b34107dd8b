// Plate elements as an element family of the solves: each element resolved
// once (its corners and its material) when the model is prepared, then asked
// for what every family gives: its elastic stiffness, its area loads in a
// load case, its results (resultants and the forces it exchanges with its
// nodes) from displacements, and its lumped mass at its mid-surface. Plates
// have no geometric stiffness; their DOFs are the seven DOFs of each of their
// nodes in the layout, and after them the plates' own turns of their corners
// that have one (elements/plate_turns.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "document/result_set.hpp"
#include "elements/dof_layout.hpp"
#include "elements/record_maps.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/plate_results.hpp"

namespace zelk::plates {

// One plate element as the solves read it; `element` points into the model
// it was prepared from.
struct PreparedPlate {
    const document::PlateElement* element = nullptr;
    PlateCorners corners;
    PlateMaterial material;
    // The first global DOF of each node, in `node_ids` order.
    std::vector<std::uint64_t> node_bases;
    // The corners that turn on a rotation of the plates' own, and the
    // global DOFs of those turns in corner order.
    PlateTurns turns;
    std::vector<std::uint64_t> turn_dofs;
};

// Every plate element of the model, in list order, its nodes at their places
// in `numbering` and its own turns those of `turns` (the layout's
// `plate_turns`, by list position; none when empty). Throws the first
// element's "Plate {} references unknown node {}", then its material's
// messages (`resolve_plate_material`).
std::vector<PreparedPlate> prepare_plates(const document::Model& model, const elements::NodeMap& nodes,
                                          const elements::NodeNumbering& numbering,
                                          const elements::MaterialMap& materials,
                                          std::span<const elements::PlateTurnDofs> turns = {});

// The element's displacements: seven per node, then its own turns.
PlateVector plate_displacements(const PreparedPlate& plate, std::span<const double> u);

// The global DOF of DOF k of the a-th node of the element.
inline std::uint64_t plate_dof(const PreparedPlate& plate, std::size_t a, int k) {
    return plate.node_bases[a] + static_cast<std::uint64_t>(k);
}

// The element's stiffness in global axes (`plate_element_global_stiffness`).
PlateMatrix plate_elastic_stiffness(const PreparedPlate& plate);

// The element's area loads of `load_cases` (`plate_element_area_loads`).
PlateVector plate_area_loads(const PreparedPlate& plate, std::span<const FactoredLoadCase> load_cases,
                             const document::AnalysisOptions& options);

// The forces the element's nodes exert on it in the state `u` of a result
// set whose loads are `load_cases`: K u less its area loads, seven per node
// in `node_ids` order, global axes, then the moments on its own turns.
PlateVector plate_nodal_forces(const PreparedPlate& plate, std::span<const FactoredLoadCase> load_cases,
                               const document::AnalysisOptions& options, std::span<const double> u);

// Plate element id -> result in the state `u` of the result set whose loads
// are `load_cases`, the elements computed in parallel; an element later in
// the list replaces an earlier one of the same id. Throws the first failure
// in list order; no partial map is returned.
std::map<std::uint32_t, document::PlateResult> plate_family_results(std::span<const PreparedPlate> plates,
                                                                    std::span<const FactoredLoadCase> load_cases,
                                                                    const document::AnalysisOptions& options,
                                                                    std::span<const double> u);

// The lumped mass ρ t A of the element shared equally by its nodes: the
// mass at each node, none for an element without density or thickness.
std::optional<double> plate_node_mass(double density, double thickness, const PlateCorners& corners);

// A mass m at `arm` from a node, on the node's translations and turns
// (rows and columns ux, uy, uz, rx, ry, rz): it moves by u + θ × r, so
// m [I, −[r]×; [r]×, |r|² I − r rᵀ]. A plate's mass lies at its
// mid-surface, `plate_mid_surface_arm` from its nodes.
using NodeMass = Eigen::Matrix<double, 6, 6>;
NodeMass mass_at_arm(double m, const Vec3& arm);

}  // namespace zelk::plates
