// The results of plate elements in a solved state: the centroid and its
// displacement (global and element axes), the stress resultants per unit
// length in the element's axes, and the forces the element exchanges with
// its nodes.
//
// Resultants are those of the mid-surface, at one point per triangle: a
// membrane force from the mean membrane strain, a moment from the
// curvature (the DKT's at the centroid for Kirchhoff, the constant one
// otherwise), a shear force from the discrete shear gaps (none for
// Kirchhoff). A quad is cut along its diagonal from the first to the third
// corner; each triangle's resultants are turned from its own axes into the
// element's axes (the frame of the first three corners) and the two are
// averaged by area.
//
// Nodal forces are K u − f: what the nodes exert on the element to hold it
// in its deformed shape under its own area loads f of the result set.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

#include "document/result_set.hpp"
#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "elements/record_maps.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/plate_loads.hpp"

namespace zelk::plates {

// A load case as it enters a result set, with its plate pressures by target
// (needed when it has any).
struct FactoredLoadCase {
    const document::LoadCase* load_case = nullptr;
    double factor = 1.0;
    const PlatePressureIndex* pressures = nullptr;
};

// The plate pressures of every load case of an analysis by target, made
// once for all the result sets and load vectors that read them. Points into
// the analysis, which must neither change nor move while it is used.
class PlatePressureIndexes {
public:
    PlatePressureIndexes() = default;
    explicit PlatePressureIndexes(const document::Analysis& analysis);
    // The index of a load case of the analysis; null for one without
    // pressures.
    const PlatePressureIndex* find(const document::LoadCase& load_case) const;

private:
    std::unordered_map<const document::LoadCase*, PlatePressureIndex> cases_;
};

// The load cases of a result set: the load case `id` with factor 1, or
// (`combination`) each entry of combination `id`'s factors in order, a case
// named twice entering twice and an id without a case not at all, each with
// its index in `pressures`. Empty when nothing has the id.
std::vector<FactoredLoadCase> result_set_load_cases(const document::LoadIndex& loads,
                                                    const PlatePressureIndexes& pressures, bool combination,
                                                    std::uint32_t id);

// The area loads of `load_cases` on one element, in its DOF order: every
// surface load on the part of it its polygon covers, every plate pressure
// aimed at it and, in the self-weight load case, its own weight, times the
// case's factor, all acting at its mid-surface (`carry_through_arm`). Throws the surface loads' messages
// ("SurfaceLoad polygon is degenerate."), and an internal error for a case
// with pressures but no index of them.
// `density` is the element's material's (kg/m³).
PlateVector plate_element_area_loads(const document::PlateElement& element, const PlateCorners& corners,
                                     double density, std::span<const FactoredLoadCase> load_cases,
                                     const document::AnalysisOptions& options);

// The resultants of one element from its displacements `u` (seven per node,
// global axes, then its own turns of `turns`), in the element's axes.
document::PlateResultants plate_element_resultants(const document::PlateElement& element,
                                                   const PlateCorners& corners, const PlateMaterial& material,
                                                   const PlateVector& u, const PlateTurns& turns = {});

// The forces an element's nodes exert on it: K u less its applied area
// loads (seven per node in `node_ids` order, global axes; none on its own
// turns, whose moments follow).
PlateVector plate_element_nodal_forces(const PlateMatrix& k, const PlateVector& u, const PlateVector& applied);

// One element's result from its stiffness `k` in global axes
// (`plate_element_global_stiffness`), its displacements `u` and its applied
// area loads. The moment on an own turn (of `turns`) is one about its axis at
// the corner's node: each node's `nodal_forces_global` holds it, so that
// the element's forces balance (what the plates of a node exert on its own
// turn sums to zero over them).
document::PlateResult plate_element_result(const document::PlateElement& element, const PlateCorners& corners,
                                           const PlateMaterial& material, const PlateMatrix& k, const PlateVector& u,
                                           const PlateVector& applied, const PlateTurns& turns = {});

// The seven values of each element node from the global vector `u`: those
// from `node_bases[a]` on for the a-th node, or for the node's place i in
// `numbering` from 7 i on; then the values at `turn_dofs`, in order.
PlateVector plate_element_displacements(const document::PlateElement& element,
                                        std::span<const std::uint64_t> node_bases, std::span<const double> u);
PlateVector plate_element_displacements(const document::PlateElement& element,
                                        std::span<const std::uint64_t> node_bases,
                                        std::span<const std::uint64_t> turn_dofs, std::span<const double> u);
PlateVector plate_element_displacements(const document::PlateElement& element,
                                        const elements::NodeNumbering& numbering, std::span<const double> u);

// Plate element id -> result, for every plate element of the model in the
// state `u` of the result set whose loads are `load_cases` (indexed by
// `result_set_load_cases`). An element later
// in the list replaces an earlier one of the same id. Throws the first
// element's failure in list order (its nodes, its material, its stiffness,
// then the surface loads); no partial map is returned.
std::map<std::uint32_t, document::PlateResult> compute_plate_results(const document::ZELK& document,
                                                                     std::span<const FactoredLoadCase> load_cases,
                                                                     std::span<const double> u);

}  // namespace zelk::plates
