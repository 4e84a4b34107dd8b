// The shell element against published benchmarks, solved by the small plate
// solver of plate_test_support.hpp: MacNeal's straight cantilever under an
// in-plane end shear (a membrane that must bend), the MacNeal-Harder twisted
// beam under its two end loads (membrane, bending and drilling coupled in a
// warped surface) and the Scordelis-Lo roof (membrane and bending of a
// cylindrical shell).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <vector>

#include "model_builder.hpp"
#include "plate_test_support.hpp"

namespace zelk::plates {
namespace {

using document::PlateTheory;
using test_support::dof;
using test_support::ModelBuilder;

// Nodes (i, j) of an nx x ny grid placed by `at`, quads counter-clockwise in
// (i, j); node ids from 1, row by row.
template <class Place>
void shell_grid(ModelBuilder& m, std::uint32_t nx, std::uint32_t ny, double thickness, PlateTheory theory,
                Place at) {
    const auto id = [&](std::uint32_t i, std::uint32_t j) { return 1 + j * (nx + 1) + i; };
    for (std::uint32_t j = 0; j <= ny; ++j)
        for (std::uint32_t i = 0; i <= nx; ++i) {
            const Vec3 p = at(static_cast<double>(i) / nx, static_cast<double>(j) / ny);
            m.node(id(i, j), p.x(), p.y(), p.z());
        }
    std::uint32_t e = 1;
    for (std::uint32_t j = 0; j < ny; ++j)
        for (std::uint32_t i = 0; i < nx; ++i)
            m.plate(e++, {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)}, 1, thickness).theory = theory;
}

// ---------------------------------------------------------------------------
// MacNeal's straight cantilever: 6 x 0.2 x 0.1, E = 1e7, ν = 0.3, clamped at
// x = 0, a unit shear along y at x = 6. Reference tip deflection 0.1081
// (MacNeal and Harder, 1985).

double macneal_tip_deflection(std::uint32_t nx, std::uint32_t ny) {
    constexpr double kE = 1e7, kNu = 0.3;
    ModelBuilder m;
    m.material(1, kE, kE / (2.0 * (1.0 + kNu)));
    shell_grid(m, nx, ny, 0.1, PlateTheory::Auto, [](double s, double t) { return Vec3(6.0 * s, 0.2 * t, 0.0); });
    const auto id = [&](std::uint32_t i, std::uint32_t j) { return 1 + j * (nx + 1) + i; };
    std::set<std::size_t> held;
    for (std::uint32_t j = 0; j <= ny; ++j)
        for (std::uint32_t i = 0; i <= nx; ++i) {
            for (const int k : {2, 3, 4}) held.insert(dof(id(i, j), k));  // in its plane
            if (i == 0)
                for (const int k : {0, 1, 5}) held.insert(dof(id(i, j), k));
        }
    Eigen::VectorXd f = Eigen::VectorXd::Zero(test_support::dof_count(m.z.model));
    for (std::uint32_t j = 0; j <= ny; ++j) f(dof(id(nx, j), 1)) = (j == 0 || j == ny ? 0.5 : 1.0) / ny;
    const Eigen::VectorXd u = test_support::solve_plates(m.z.model, held, f);
    double tip = 0.0;
    for (std::uint32_t j = 0; j <= ny; ++j) tip += u(dof(id(nx, j), 1)) / (ny + 1);
    return tip;
}

TEST(ShellBenchmarks, MacNealCantileverBendsInItsPlane) {
    constexpr double kReference = 0.1081;
    const double coarse = macneal_tip_deflection(6, 1);
    EXPECT_GE(coarse / kReference, 0.8);
    double previous = coarse;
    for (const std::uint32_t n : {2u, 4u}) {
        const double finer = macneal_tip_deflection(6 * n, n);
        EXPECT_LT(std::abs(finer / kReference - 1.0), std::abs(previous / kReference - 1.0)) << n;
        previous = finer;
    }
    EXPECT_NEAR(previous / kReference, 1.0, 0.02);
}

// ---------------------------------------------------------------------------
// The twisted beam: 12 long, 1.1 wide, 0.32 thick, E = 29e6, ν = 0.22, its
// width turning through 90 degrees from the clamped root to the tip; a unit
// end load along the tip's width (in-plane) or across it (out-of-plane).
// References 0.005424 and 0.001754 (MacNeal and Harder, 1985).

struct TwistedBeam {
    double in_plane = 0.0;
    double out_of_plane = 0.0;
};

TwistedBeam twisted_beam(std::uint32_t nx, std::uint32_t ny, PlateTheory theory) {
    constexpr double kE = 29e6, kNu = 0.22, kLength = 12.0, kWidth = 1.1;
    ModelBuilder m;
    m.material(1, kE, kE / (2.0 * (1.0 + kNu)));
    shell_grid(m, nx, ny, 0.32, theory, [](double s, double t) {
        const double angle = 0.5 * std::numbers::pi * s;
        const double across = kWidth * (t - 0.5);
        return Vec3(kLength * s, across * std::cos(angle), across * std::sin(angle));
    });
    const auto id = [&](std::uint32_t i, std::uint32_t j) { return 1 + j * (nx + 1) + i; };
    std::set<std::size_t> held;
    for (std::uint32_t j = 0; j <= ny; ++j)
        for (int k = 0; k < 6; ++k) held.insert(dof(id(0, j), k));
    TwistedBeam out;
    for (const int direction : {2, 1}) {  // along the tip's width (z), across it (y)
        Eigen::VectorXd f = Eigen::VectorXd::Zero(test_support::dof_count(m.z.model));
        for (std::uint32_t j = 0; j <= ny; ++j) f(dof(id(nx, j), direction)) = (j == 0 || j == ny ? 0.5 : 1.0) / ny;
        const Eigen::VectorXd u = test_support::solve_plates(m.z.model, held, f);
        double tip = 0.0;
        for (std::uint32_t j = 0; j <= ny; ++j) tip += u(dof(id(nx, j), direction)) / (ny + 1);
        (direction == 2 ? out.in_plane : out.out_of_plane) = tip;
    }
    return out;
}

TEST(ShellBenchmarks, TwistedBeamUnderBothEndLoads) {
    constexpr double kInPlane = 0.005424, kOutOfPlane = 0.001754;
    for (const PlateTheory theory : {PlateTheory::Auto, PlateTheory::Kirchhoff}) {
        SCOPED_TRACE(theory == PlateTheory::Auto ? "Auto" : "Kirchhoff");
        for (const std::uint32_t n : {12u, 48u, 96u}) {
            SCOPED_TRACE(n);
            const TwistedBeam b = twisted_beam(n, n / 6, theory);
            EXPECT_NEAR(b.in_plane / kInPlane, 1.0, 0.03);
            EXPECT_NEAR(b.out_of_plane / kOutOfPlane, 1.0, 0.03);
        }
    }
}

// ---------------------------------------------------------------------------
// The Scordelis-Lo roof: a cylindrical shell of radius 25 and length 50 over
// 80 degrees, 0.25 thick, E = 4.32e8, ν = 0, under its weight of 90 per unit
// area, on rigid diaphragms at its curved ends. Reference vertical deflection
// at the middle of a free edge 0.3024 (MacNeal and Harder, 1985). A quarter
// by symmetry.

double scordelis_lo(std::uint32_t n, PlateTheory theory) {
    constexpr double kE = 4.32e8, kRadius = 25.0, kHalfLength = 25.0, kWeight = 90.0;
    const double half_angle = 40.0 * std::numbers::pi / 180.0;
    ModelBuilder m;
    m.material(1, kE, kE / 2.0);
    // x along the axis from the diaphragm (0) to the middle (25); the arc
    // from the crown (t = 0) to the free edge (t = 1); z up.
    shell_grid(m, n, n, 0.25, theory, [&](double s, double t) {
        const double angle = half_angle * t;
        return Vec3(kHalfLength * s, kRadius * std::sin(angle), kRadius * std::cos(angle));
    });
    const auto id = [&](std::uint32_t i, std::uint32_t j) { return 1 + j * (n + 1) + i; };
    std::set<std::size_t> held;
    for (std::uint32_t k = 0; k <= n; ++k) {
        // Diaphragm at x = 0: uy = uz = 0 and no rotation about x... held in
        // its plane (y, z), free along x and to turn about y and z.
        held.insert({dof(id(0, k), 1), dof(id(0, k), 2), dof(id(0, k), 3)});
        // Symmetry at the middle x = 25: ux = 0, no rotation about y or z.
        held.insert({dof(id(n, k), 0), dof(id(n, k), 4), dof(id(n, k), 5)});
        // Symmetry at the crown y = 0: uy = 0, no rotation about x or z.
        held.insert({dof(id(k, 0), 1), dof(id(k, 0), 3), dof(id(k, 0), 5)});
    }
    // The weight as consistent shares of each element's area.
    Eigen::VectorXd f = Eigen::VectorXd::Zero(test_support::dof_count(m.z.model));
    const test_support::PlateLookups look(m.z.model);
    for (const auto& e : m.z.model.plate_elements) {
        const PlateCorners c = plate_element_node_coordinates(e, look.nodes);
        const double share = kWeight * plate_element_area(c) / 4.0;
        for (const std::uint32_t node : e.node_ids) f(dof(node, 2)) -= share;
    }
    const Eigen::VectorXd u = test_support::solve_plates(m.z.model, held, f);
    return -u(dof(id(n, n), 2));
}

TEST(ShellBenchmarks, ScordeliLoRoof) {
    constexpr double kReference = 0.3024;
    for (const PlateTheory theory : {PlateTheory::Auto, PlateTheory::Kirchhoff}) {
        SCOPED_TRACE(theory == PlateTheory::Auto ? "Auto" : "Kirchhoff");
        EXPECT_NEAR(scordelis_lo(16, theory) / kReference, 1.0, 0.03);
    }
}

}  // namespace
}  // namespace zelk::plates
