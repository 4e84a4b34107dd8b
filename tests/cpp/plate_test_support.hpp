// A small solver for plate-only test models and the closed forms the plate
// tests compare with.
//
// The solver assembles the plate elements of a model (their global
// stiffness, seven DOFs per node at 7 (id − 1) + k), holds the listed DOFs
// and every warping DOF at zero, and solves with Eigen's sparse LDLᵀ. It
// stands in for the engine's own solve so that the element can be tested on
// its own; the truths it is checked against are the closed forms below. The
// bodies are in support/plate_test_support.cpp, compiled once for all tests.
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
    explicit PlateLookups(const document::Model& m);
};

// The global stiffness of every plate element of the model.
Eigen::SparseMatrix<double> plate_stiffness(const document::Model& m, std::size_t size);

// 7 x the largest node id: room for every node's DOFs.
std::size_t dof_count(const document::Model& m);

// u with K u = f on the free DOFs; `held` DOFs (and all warping DOFs) zero.
Eigen::VectorXd solve_plates(const document::Model& m, const std::set<std::size_t>& held, const Eigen::VectorXd& f);

// The nodal forces of every plate pressure of load case `lc` on the model.
Eigen::VectorXd plate_pressure_vector(const document::ZELK& z, std::uint32_t lc);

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
