// The small plate solver of the plate tests (plate_test_support.hpp).
#include "../plate_test_support.hpp"

#include <algorithm>
#include <utility>

namespace zelk::test_support {

// Plate-only models are solved here in two steps: element stiffnesses are summed into a full-size
// matrix, then the held and warping DOFs are struck out and the rest is solved. Matrix, load
// vector and solution share the numbering of dof(), so a vector from plate_pressure_vector can go
// straight into solve_plates, and its result is read with the same indices. PlateLookups stores
// the addresses of the model's nodes and materials, so the model must outlive it and keep its
// lists unchanged meanwhile.
PlateLookups::PlateLookups(const document::Model& m) {
    std::vector<std::uint32_t> ids;
    for (const auto& n : m.nodes) {
        nodes[n.id] = &n;
        ids.push_back(n.id);
    }
    for (const auto& mat : m.materials) materials[mat.id] = &mat;
    numbering = elements::NodeNumbering(std::move(ids));
}

// The global stiffness of every plate element of the model.
Eigen::SparseMatrix<double> plate_stiffness(const document::Model& m, std::size_t size) {
    const PlateLookups look(m);
    std::vector<Eigen::Triplet<double>> triplets;
    for (const auto& e : m.plate_elements) {
        const plates::PlateCorners corners = plates::plate_element_node_coordinates(e, look.nodes);
        const plates::PlateMaterial material = plates::resolve_plate_material(e, look.materials);
        const plates::PlateMatrix k = plates::plate_element_global_stiffness(e, corners, material);
        for (int a = 0; a < static_cast<int>(e.node_ids.size()); ++a)
            for (int b = 0; b < static_cast<int>(e.node_ids.size()); ++b)
                for (int i = 0; i < 7; ++i)
                    for (int j = 0; j < 7; ++j)
                        triplets.emplace_back(dof(e.node_ids[a], i), dof(e.node_ids[b], j), k(7 * a + i, 7 * b + j));
    }
    Eigen::SparseMatrix<double> out(size, size);
    // setFromTriplets adds up triplets that name the same row and column. That sum is the
    // assembly: two elements sharing a node both contribute to that node's 7 x 7 block.
    out.setFromTriplets(triplets.begin(), triplets.end());
    return out;
}

// The size follows the largest id, not the number of nodes: nodes 1, 2 and 5 give 35 DOFs, with
// empty rows for ids 3 and 4. Without nodes it is 0.
std::size_t dof_count(const document::Model& m) {
    std::uint32_t largest = 0;
    for (const auto& n : m.nodes) largest = std::max(largest, n.id);
    return 7 * static_cast<std::size_t>(largest);
}

// u with K u = f on the free DOFs; `held` DOFs (and all warping DOFs) zero.
Eigen::VectorXd solve_plates(const document::Model& m, const std::set<std::size_t>& held, const Eigen::VectorXd& f) {
    const std::size_t n = dof_count(m);
    const Eigen::SparseMatrix<double> k = plate_stiffness(m, n);
    std::vector<std::ptrdiff_t> reduced(n, -1);
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < n; ++i) {
        // Index 6 within a node is the warping DOF. A skipped DOF keeps −1 in `reduced`, which
        // drops its row and column from the matrix below.
        if (i % 7 == 6 || held.contains(i)) continue;
        reduced[i] = static_cast<std::ptrdiff_t>(free.size());
        free.push_back(i);
    }
    std::vector<Eigen::Triplet<double>> t;
    for (int c = 0; c < k.outerSize(); ++c)
        for (Eigen::SparseMatrix<double>::InnerIterator it(k, c); it; ++it)
            if (reduced[it.row()] >= 0 && reduced[it.col()] >= 0)
                t.emplace_back(reduced[it.row()], reduced[it.col()], it.value());
    Eigen::SparseMatrix<double> kr(free.size(), free.size());
    kr.setFromTriplets(t.begin(), t.end());
    Eigen::VectorXd fr(free.size());
    for (std::size_t i = 0; i < free.size(); ++i) fr(i) = f(free[i]);
    // A free DOF with an all-zero row would make this matrix singular, so the DOFs of unused node
    // ids belong in `held`.
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(kr);
    const Eigen::VectorXd ur = solver.solve(fr);
    Eigen::VectorXd u = Eigen::VectorXd::Zero(n);
    for (std::size_t i = 0; i < free.size(); ++i) u(free[i]) = ur(i);
    return u;
}

// The nodal forces of every plate pressure of load case `lc` on the model.
Eigen::VectorXd plate_pressure_vector(const document::ZELK& z, std::uint32_t lc) {
    const PlateLookups look(z.model);
    Eigen::VectorXd f = Eigen::VectorXd::Zero(dof_count(z.model));
    for (const auto& c : z.analysis.load_cases) {
        if (c.id != lc) continue;
        for (const auto& e : z.model.plate_elements) {
            const plates::PlateCorners corners = plates::plate_element_node_coordinates(e, look.nodes);
            for (const auto& p : c.plate_pressures) {
                // An element target loads the element of its id; a surface
                // target the elements meshed from that surface.
                using Target = document::PlatePressureTarget;
                const auto* on_element = std::get_if<Target::Element>(&p.target.value);
                // An element without a source surface holds an empty optional, which equals no
                // surface id, so surface pressures pass it by. Several pressures on one element
                // add up.
                const bool applies = on_element != nullptr ? on_element->plate_element_id == e.id
                                                           : e.source_surface_id == std::optional<std::uint32_t>(
                                                                 std::get<Target::Surface>(p.target.value).surface_id);
                if (!applies) continue;
                const plates::PlateVector fe = plates::plate_pressure_nodal_forces(corners, p, 1.0);
                for (int a = 0; a < static_cast<int>(e.node_ids.size()); ++a)
                    for (int k = 0; k < 7; ++k) f(dof(e.node_ids[a], k)) += fe(7 * a + k);
            }
        }
    }
    return f;
}

}  // namespace zelk::test_support
