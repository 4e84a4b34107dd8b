// A small solver for plate-only test models and the closed forms the plate
// tests compare with.
//
// The solver assembles the plate elements of a model (their global
// stiffness, seven DOFs per node at 7 (id − 1) + k), holds the listed DOFs
// and every warping DOF at zero, and solves with Eigen's sparse LDLᵀ. It
// stands in for the engine's own solve so that the element can be tested on
// its own; the truths it is checked against are the closed forms below.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <set>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "elements/record_maps.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/plate_loads.hpp"

namespace zelk::test_support {

inline std::size_t dof(std::uint32_t node, int k) { return 7 * (static_cast<std::size_t>(node) - 1) + k; }

struct PlateLookups {
    elements::NodeMap nodes;
    elements::MaterialMap materials;
    elements::NodeNumbering numbering;
    explicit PlateLookups(const document::Model& m) {
        std::vector<std::uint32_t> ids;
        for (const auto& n : m.nodes) {
            nodes[n.id] = &n;
            ids.push_back(n.id);
        }
        for (const auto& mat : m.materials) materials[mat.id] = &mat;
        numbering = elements::NodeNumbering(std::move(ids));
    }
};

// The global stiffness of every plate element of the model.
inline Eigen::SparseMatrix<double> plate_stiffness(const document::Model& m, std::size_t size) {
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
    out.setFromTriplets(triplets.begin(), triplets.end());
    return out;
}

inline std::size_t dof_count(const document::Model& m) {
    std::uint32_t largest = 0;
    for (const auto& n : m.nodes) largest = std::max(largest, n.id);
    return 7 * static_cast<std::size_t>(largest);
}

// u with K u = f on the free DOFs; `held` DOFs (and all warping DOFs) zero.
inline Eigen::VectorXd solve_plates(const document::Model& m, const std::set<std::size_t>& held,
                                    const Eigen::VectorXd& f) {
    const std::size_t n = dof_count(m);
    const Eigen::SparseMatrix<double> k = plate_stiffness(m, n);
    std::vector<std::ptrdiff_t> reduced(n, -1);
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < n; ++i) {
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
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(kr);
    const Eigen::VectorXd ur = solver.solve(fr);
    Eigen::VectorXd u = Eigen::VectorXd::Zero(n);
    for (std::size_t i = 0; i < free.size(); ++i) u(free[i]) = ur(i);
    return u;
}

// The nodal forces of every plate pressure of load case `lc` on the model.
inline Eigen::VectorXd plate_pressure_vector(const document::ZELK& z, std::uint32_t lc) {
    const PlateLookups look(z.model);
    Eigen::VectorXd f = Eigen::VectorXd::Zero(dof_count(z.model));
    for (const auto& c : z.analysis.load_cases) {
        if (c.id != lc) continue;
        for (const auto& e : z.model.plate_elements) {
            const plates::PlateCorners corners = plates::plate_element_node_coordinates(e, look.nodes);
            for (const auto& p : c.plate_pressures) {
                if (!plates::plate_pressure_applies(p, e)) continue;
                const plates::PlateVector fe = plates::plate_pressure_nodal_forces(corners, p, 1.0);
                for (int a = 0; a < static_cast<int>(e.node_ids.size()); ++a)
                    for (int k = 0; k < 7; ++k) f(dof(e.node_ids[a], k)) += fe(7 * a + k);
            }
        }
    }
    return f;
}

// ---------------------------------------------------------------------------
// Closed forms

// The simply supported rectangular plate a x b under uniform pressure q, by
// Navier's double sine series (odd m, n). With shear rigidity `ks` (κ G t,
// 0 for none) each term gains the Mindlin shear deflection of a hard simple
// support: w_mn (1 + D π² (m²/a² + n²/b²) / ks).
struct NavierPlate {
    double a, b, q, d, nu, ks = 0.0;
    int terms = 199;

    template <class Term>
    double sum(double x, double y, Term term) const {
        constexpr double pi = std::numbers::pi;
        double total = 0.0;
        for (int m = 1; m <= terms; m += 2)
            for (int n = 1; n <= terms; n += 2) {
                const double alpha = m * pi / a, beta = n * pi / b;
                const double k2 = alpha * alpha + beta * beta;
                const double load = 16.0 * q / (pi * pi * m * n);
                const double w = load / (d * k2 * k2);
                total += term(w, alpha, beta, k2) * std::sin(alpha * x) * std::sin(beta * y);
            }
        return total;
    }
    double deflection(double x, double y) const {
        return sum(x, y, [&](double w, double, double, double k2) { return w * (1.0 + (ks > 0 ? d * k2 / ks : 0.0)); });
    }
    // mx = D (w,xx + ν w,yy) in the sign of the plate code (positive where the
    // plate curves up): w,xx = −α² w_mn sin sin.
    double mx(double x, double y) const {
        return sum(x, y, [&](double w, double al, double be, double) { return -d * w * (al * al + nu * be * be); });
    }
};

}  // namespace zelk::test_support
