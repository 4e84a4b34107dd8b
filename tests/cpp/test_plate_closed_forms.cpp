// Plate models against closed forms, solved by the small plate solver of
// plate_test_support.hpp: the simply supported square plate under uniform
// pressure (Navier's series, thin and thick), a cantilever strip against
// beam theory, and a membrane in pure shear.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model_builder.hpp"
#include "plate_test_support.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/plate_mesh.hpp"
#include "plates/plate_results.hpp"

namespace zelk::plates {
namespace {

using document::PlateTheory;
using test_support::dof;
using test_support::ModelBuilder;

constexpr double kE = 3e10;

double shear_modulus(double nu) { return kE / (2.0 * (1.0 + nu)); }

// ---------------------------------------------------------------------------
// The simply supported square plate

struct SquarePlate {
    double w_centre = 0.0;
    double mx_centre = 0.0;
    double reaction = 0.0;  // sum of the vertical reactions
};

constexpr double kSpan = 4.0;
constexpr double kPressure = 1e4;  // N/m², downwards
constexpr double kNu = 0.3;

// An n x n panel, every node held in the plane (ux, uy, rz), the edges hard
// simply supported: w = 0 and no rotation about the edge normal's
// perpendicular (θx = 0 on x = 0 and a, θy = 0 on y = 0 and a).
SquarePlate solve_square(int n, double thickness, bool quads, PlateTheory theory) {
    ModelBuilder m;
    m.material(1, kE, shear_modulus(kNu));
    const auto grid = m.plate_grid(n, n, kSpan, kSpan, quads, 1, thickness);
    for (auto& e : m.z.model.plate_elements) {
        e.theory = theory;
        m.plate_pressure(1, e.id, kPressure, {0, 0, -1}, true);
    }
    std::set<std::size_t> held;
    const auto last = static_cast<std::uint32_t>(n);
    for (std::uint32_t j = 0; j <= last; ++j)
        for (std::uint32_t i = 0; i <= last; ++i) {
            const auto id = grid.id(i, j);
            for (const int k : {0, 1, 5}) held.insert(dof(id, k));
            if (i == 0 || i == last) held.insert({dof(id, 2), dof(id, 3)});
            if (j == 0 || j == last) held.insert({dof(id, 2), dof(id, 4)});
        }
    const Eigen::VectorXd f = test_support::plate_pressure_vector(m.z, 1);
    const Eigen::VectorXd u = test_support::solve_plates(m.z.model, held, f);
    const Eigen::VectorXd r = test_support::plate_stiffness(m.z.model, u.size()) * u - f;

    SquarePlate out;
    out.w_centre = u(dof(grid.id(last / 2, last / 2), 2));
    for (std::uint32_t node = 1; node <= grid.id(last, last); ++node) out.reaction += r(dof(node, 2));
    // The moment of the element whose centroid lies nearest the centre (the
    // first of equally near ones).
    const test_support::PlateLookups look(m.z.model);
    double nearest = std::numeric_limits<double>::infinity();
    for (const auto& e : m.z.model.plate_elements) {
        const PlateCorners c = plate_element_node_coordinates(e, look.nodes);
        Vec3 centroid = Vec3::Zero();
        for (const Vec3& p : c) centroid += p / static_cast<double>(c.size());
        const double d = (centroid - Vec3(kSpan / 2, kSpan / 2, 0)).norm();
        if (d >= nearest - 1e-12) continue;
        nearest = d;
        const auto res = plate_element_resultants(e, c, resolve_plate_material(e, look.materials),
                                                  plate_element_displacements(e, look.numbering, {u.data(), std::size_t(u.size())}));
        // At the centre mx = my and mxy = 0 in any axes; the mean of mx and
        // my does not depend on the element's axes.
        out.mx_centre = 0.5 * (res.mx + res.my);
    }
    return out;
}

TEST(PlateClosedForms, SimplySupportedSquareConvergesToNavier) {
    struct Case {
        const char* name;
        double span_over_thickness;
        PlateTheory theory;
        bool quads;
    };
    const std::vector<Case> cases{
        {"thin Kirchhoff triangles", 100, PlateTheory::Kirchhoff, false},
        {"thin Kirchhoff quads", 100, PlateTheory::Kirchhoff, true},
        {"thin Mindlin triangles", 100, PlateTheory::Mindlin, false},
        {"thin Mindlin quads", 100, PlateTheory::Mindlin, true},
        {"very thin Mindlin quads", 1000, PlateTheory::Mindlin, true},
        {"thick Mindlin triangles", 10, PlateTheory::Mindlin, false},
        {"thick Mindlin quads", 10, PlateTheory::Mindlin, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double t = kSpan / c.span_over_thickness;
        const double d = kE * t * t * t / (12.0 * (1.0 - kNu * kNu));
        test_support::NavierPlate navier{kSpan, kSpan, -kPressure, d, kNu};
        // A thick Mindlin plate deflects by its shear as well.
        if (c.theory == PlateTheory::Mindlin) navier.ks = 5.0 / 6.0 * shear_modulus(kNu) * t;
        const double w = navier.deflection(kSpan / 2, kSpan / 2);
        const double mx = navier.mx(kSpan / 2, kSpan / 2);

        double previous_error = std::numeric_limits<double>::infinity();
        for (const int n : {8, 16, 32}) {
            const SquarePlate p = solve_square(n, t, c.quads, c.theory);
            const double error = std::abs(p.w_centre / w - 1.0);
            EXPECT_LT(error, previous_error) << n;
            previous_error = error;
            EXPECT_NEAR(p.reaction, kPressure * kSpan * kSpan, 1e-6 * kPressure * kSpan * kSpan);
            if (n == 32) {
                EXPECT_LT(error, 0.01);
                EXPECT_NEAR(p.mx_centre / mx, 1.0, 0.03);
            }
        }
    }
}

// The same plate as one plate surface meshed by the engine: unstructured
// triangles and quads, Mindlin at span / thickness 100; the deflection of
// every node against the series at its place.
TEST(PlateClosedForms, MeshedSimplySupportedSquare) {
    const double t = kSpan / 100;
    const double d = kE * t * t * t / (12.0 * (1.0 - kNu * kNu));
    const test_support::NavierPlate navier{kSpan, kSpan, -kPressure, d, kNu, 5.0 / 6.0 * shear_modulus(kNu) * t};
    const double w_centre = navier.deflection(kSpan / 2, kSpan / 2);
    for (const auto shape : {document::ElementShape::Triangle, document::ElementShape::Quad}) {
        SCOPED_TRACE(shape == document::ElementShape::Quad ? "quads" : "triangles");
        ModelBuilder m;
        m.material(1, kE, shear_modulus(kNu));
        m.nodes(1, {{0, 0, 0}, {kSpan, 0, 0}, {kSpan, kSpan, 0}, {0, kSpan, 0}});
        m.plate_surface(1, {1, 2, 3, 4}, 1, t).mesh = document::PlateMeshSettings{kSpan / 20, shape, {}, {}};
        m.plate_pressure(1, 1, kPressure, {0, 0, -1});
        mesh_plate_surfaces(m.z.model);
        std::set<std::size_t> held;
        for (const auto& n : m.z.model.nodes) {
            for (const int k : {0, 1, 5}) held.insert(dof(n.id, k));
            const bool x_edge = std::abs(n.X) < 1e-9 || std::abs(n.X - kSpan) < 1e-9;
            const bool y_edge = std::abs(n.Y) < 1e-9 || std::abs(n.Y - kSpan) < 1e-9;
            if (x_edge) held.insert({dof(n.id, 2), dof(n.id, 3)});
            if (y_edge) held.insert({dof(n.id, 2), dof(n.id, 4)});
        }
        const Eigen::VectorXd u =
            test_support::solve_plates(m.z.model, held, test_support::plate_pressure_vector(m.z, 1));
        double worst = 0.0;
        for (const auto& n : m.z.model.nodes)
            worst = std::max(worst, std::abs(u(dof(n.id, 2)) - navier.deflection(n.X, n.Y)));
        EXPECT_LT(worst, 0.01 * std::abs(w_centre));
    }
}

// ---------------------------------------------------------------------------
// Cantilever strip: L x b, clamped at x = 0, a transverse force P at the
// free end; ν = 0 so that the strip bends as a beam of E b t³ / 12 whatever
// its width.

TEST(PlateClosedForms, CantileverStripBendsAsABeam) {
    const double length = 4.0, width = 0.5, t = 0.04, force = -2000.0;
    for (const bool quads : {false, true}) {
        for (const PlateTheory theory : {PlateTheory::Kirchhoff, PlateTheory::Mindlin}) {
            SCOPED_TRACE(std::string(quads ? "quads " : "triangles ") +
                         (theory == PlateTheory::Kirchhoff ? "Kirchhoff" : "Mindlin"));
            ModelBuilder m;
            m.material(1, kE, kE / 2.0);
            const std::uint32_t nx = 32, ny = 2;
            const auto grid = m.plate_grid(nx, ny, length, width, quads, 1, t);
            for (auto& e : m.z.model.plate_elements) e.theory = theory;
            std::set<std::size_t> held;
            for (std::uint32_t j = 0; j <= ny; ++j)
                for (int k = 0; k < 7; ++k) held.insert(dof(grid.id(0, j), k));
            Eigen::VectorXd f = Eigen::VectorXd::Zero(test_support::dof_count(m.z.model));
            // The end force as a uniform line load: P/4, P/2, P/4.
            f(dof(grid.id(nx, 0), 2)) = force / 4;
            f(dof(grid.id(nx, 1), 2)) = force / 2;
            f(dof(grid.id(nx, 2), 2)) = force / 4;
            const Eigen::VectorXd u = test_support::solve_plates(m.z.model, held, f);

            const double i = width * t * t * t / 12.0;
            double expected = force * length * length * length / (3.0 * kE * i);
            if (theory == PlateTheory::Mindlin) expected += force * length / (5.0 / 6.0 * kE / 2.0 * width * t);
            for (std::uint32_t j = 0; j <= ny; ++j) EXPECT_NEAR(u(dof(grid.id(nx, j), 2)) / expected, 1.0, 0.01);
        }
    }
}

// ---------------------------------------------------------------------------
// A membrane in pure shear: a 2.4 x 2 rectangle of distorted elements with a
// shear flow q on its four edges takes nxy = q everywhere and shears by
// γ = q / (G t).

TEST(PlateClosedForms, MembranePatchInPureShear) {
    const double q = 5e4, t = 0.1, nu = 0.25;
    for (const bool quads : {false, true}) {
        SCOPED_TRACE(quads ? "quads" : "triangles");
        ModelBuilder m;
        m.material(1, kE, shear_modulus(nu));
        const auto patch = m.plate_patch(quads, 1, t);
        for (auto& e : m.z.model.plate_elements) e.behavior = document::PlateBehavior::Membrane;
        std::map<std::uint32_t, std::array<double, 2>> at;
        for (const auto& n : m.z.model.nodes) at[n.id] = {n.X, n.Y};

        // Edge forces: each boundary segment's q × length, half to each end,
        // along +x on the top edge, −x on the bottom, +y on the right, −y on
        // the left.
        Eigen::VectorXd f = Eigen::VectorXd::Zero(test_support::dof_count(m.z.model));
        const std::vector<std::uint32_t>& ring = patch.boundary;
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const auto& a = at.at(ring[k]);
            const auto& b = at.at(ring[(k + 1) % ring.size()]);
            const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
            int comp = 0;
            double sign = 1.0;
            if (a[1] == 0 && b[1] == 0) sign = -1.0;        // bottom: −x
            else if (a[0] == 2.4 && b[0] == 2.4) comp = 1;  // right: +y
            else if (a[0] == 0 && b[0] == 0) comp = 1, sign = -1.0;  // left: −y
            for (const std::uint32_t node : {ring[k], ring[(k + 1) % ring.size()]})
                f(dof(node, comp)) += sign * q * len / 2.0;
        }
        std::set<std::size_t> held{dof(1, 0), dof(1, 1), dof(3, 1)};
        for (std::uint32_t node = 1; node <= 11; ++node)
            for (const int k : {2, 3, 4}) held.insert(dof(node, k));
        const Eigen::VectorXd u = test_support::solve_plates(m.z.model, held, f);

        const double gamma = (u(dof(7, 0)) - u(dof(1, 0))) / 2.0 + (u(dof(3, 1)) - u(dof(1, 1))) / 2.4;
        EXPECT_NEAR(gamma, q / (shear_modulus(nu) * t), 1e-9 * q / (shear_modulus(nu) * t));
        const test_support::PlateLookups look(m.z.model);
        for (const auto& e : m.z.model.plate_elements) {
            const PlateCorners c = plate_element_node_coordinates(e, look.nodes);
            const auto r = plate_element_resultants(e, c, resolve_plate_material(e, look.materials),
                                                    plate_element_displacements(e, look.numbering, {u.data(), std::size_t(u.size())}));
            // Pure shear is the same tensor in every frame turned by a
            // multiple of 90 degrees only; turn the expected one into the
            // element's axes.
            const Matrix3 rot = plate_triangle_frame(c[0], c[1], c[2], std::nullopt).rotation;
            const Eigen::Matrix2d qr = rot.topLeftCorner<2, 2>();
            Eigen::Matrix2d shear;
            shear << 0, q, q, 0;
            const Eigen::Matrix2d local = qr * shear * qr.transpose();
            EXPECT_NEAR(r.nx, local(0, 0), 1e-6 * q);
            EXPECT_NEAR(r.ny, local(1, 1), 1e-6 * q);
            EXPECT_NEAR(r.nxy, local(0, 1), 1e-6 * q);
        }
    }
}

}  // namespace
}  // namespace zelk::plates
