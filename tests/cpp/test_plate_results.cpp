// Plate loads and plate results: the nodal forces of plate pressures and
// surface loads, the loads of a result set, and the result records of plate
// elements (nodal forces K u − f, centroid displacements, resultants of
// Membrane, Kirchhoff and offset plates).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "assembly/element_family.hpp"
#include "assembly/load_vectors.hpp"
#include "core/error.hpp"
#include "model/prepared_model.hpp"
#include "model_builder.hpp"
#include "plate_test_support.hpp"
#include "plates/plate_loads.hpp"
#include "plates/plate_results.hpp"
#include "recovery/plate_results.hpp"

namespace zelk::plates {
namespace {

using test_support::dof;
using test_support::ModelBuilder;

constexpr double kE = 3e10;
constexpr double kG = 1.25e10;  // ν = 0.2

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return "no error";
}

// A right triangle of area 1 in the global x-y plane.
const PlateCorners kUnitTriangle{{0, 0, 0}, {2, 0, 0}, {0, 1, 0}};

document::PlatePressure pressure(double magnitude, std::array<double, 3> d, bool projected) {
    document::PlatePressure p;
    p.target.value = document::PlatePressureTarget::Element{1};
    p.magnitude = magnitude;
    p.direction = {d[0], d[1], d[2]};
    p.projected = projected;
    return p;
}

TEST(PlateLoads, PressureForces) {
    struct Case {
        const char* name;
        document::PlatePressure load;
        double factor;
        Vec3 per_node;
    };
    const double s = 100.0 / 3.0 / std::sqrt(2.0);
    const std::vector<Case> cases{
        {"unit length is taken from the direction", pressure(100, {0, 0, -2}, false), 1.0, {0, 0, -100.0 / 3}},
        {"projected onto the normal", pressure(100, {0, 1, -1}, true), 1.0, {0, 100.0 / 6, -100.0 / 6}},
        {"not projected, factor", pressure(100, {0, 1, -1}, false), 0.5, {0, 0.5 * s, -0.5 * s}},
        {"no direction", pressure(1e9, {0, 1e-10, 0}, false), 1.0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlateVector f = plate_pressure_nodal_forces(kUnitTriangle, c.load, c.factor);
        ASSERT_EQ(f.size(), 21);
        for (int a = 0; a < 3; ++a) {
            EXPECT_LT((f.segment<3>(7 * a) - c.per_node).norm(), 1e-12);
            EXPECT_EQ(f.segment<4>(7 * a + 3).norm(), 0.0);
        }
    }
    // A projected pressure on a quad takes its normal from the first three
    // corners only.
    const PlateCorners warped{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.7}};
    const PlateVector f = plate_pressure_nodal_forces(warped, pressure(8, {0, 1, 1}, true), 1.0);
    const double area = plate_element_area(warped);
    EXPECT_NEAR(f(2), 8 * std::sqrt(0.5) * (area / 4) * std::sqrt(0.5), 1e-12);

    // A surface load over the whole triangle: magnitude × direction as given
    // × A / nodes.
    document::SurfaceLoad load;
    load.magnitude = 3;
    load.direction = {0, 0, -2};
    load.polygon = {{-1, -1, 0}, {5, -1, 0}, {5, 5, 0}, {-1, 5, 0}};
    const PlateVector g = surface_load_nodal_forces(kUnitTriangle, load, 1.0);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(g(7 * a + 2), -2.0, 1e-15);
}

// A surface load over part of an element: the element takes the part of its
// area the polygon covers, placed where it lies. The triangle (0, 0), (3, 0),
// (0, 3) at height h, under the strip 0.5 ≤ y ≤ 1.5, −1 ≤ x ≤ X of z = 0.
// Truth by integration of the region x ≥ 0, y in the strip, x ≤ min(X, 3 − y):
// its area and its first moments, which the nodal forces must reproduce
// (Σ f_i x_i = q ∫ x dA, as the shape functions sum x exactly).
TEST(PlateLoads, SurfaceLoadTakesThePartOfTheElementItCovers) {
    struct Case {
        const char* name;
        double x_end, h;
        bool clockwise;
        double area, moment_x, moment_y;
    };
    // X = 4: the whole strip of the triangle; X = 2: cut at x = 2 below
    // y = 1 (area 0.5 · 2 + ∫₁^1.5 (3 − y) dy = 1.875).
    const double full_mx = (std::pow(2.5, 3) - std::pow(1.5, 3)) / 6.0;         // ∫ (3 − y)² / 2 dy
    const double full_my = (1.5 * 1.5 * 1.5 - 1.5 * 1.5 * 1.5 / 3.0) - (1.5 * 0.25 - 0.125 / 3.0);  // ∫ y (3 − y) dy
    const double cut_mx = 0.5 * 2.0 + (std::pow(2.0, 3) - std::pow(1.5, 3)) / 6.0;  // ∫₀.₅¹ 2 dy + ∫₁^1.5 (3 − y)²/2 dy
    const double cut_my = 2.0 * (1.0 - 0.25) / 2.0 + ((1.5 * 1.5 * 1.5 - 1.5 * 1.5 * 1.5 / 3.0) - (1.5 - 1.0 / 3.0));
    const std::vector<Case> cases{
        {"across the triangle", 4.0, 0.0, false, 2.0, full_mx, full_my},
        {"cut at x = 2", 2.0, 0.0, false, 1.875, cut_mx, cut_my},
        {"beside it", -0.5, 0.0, false, 0.0, 0.0, 0.0},
        {"1e-7 above", 4.0, 1e-7, false, 2.0, full_mx, full_my},
        {"2e-6 above", 4.0, 2e-6, false, 0.0, 0.0, 0.0},
        {"clockwise", 2.0, 0.0, true, 1.875, cut_mx, cut_my},
    };
    const double q = 1000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlateCorners corners{{0, 0, c.h}, {3, 0, c.h}, {0, 3, c.h}};
        document::SurfaceLoad load;
        load.magnitude = q;
        load.direction = {0, 0, -1};
        load.polygon = {{-1, 0.5, 0}, {c.x_end, 0.5, 0}, {c.x_end, 1.5, 0}, {-1, 1.5, 0}};
        if (c.clockwise) std::reverse(load.polygon.begin(), load.polygon.end());
        const PlateVector f = surface_load_nodal_forces(corners, load, 1.0);
        double total = 0.0, mx = 0.0, my = 0.0;
        for (int a = 0; a < 3; ++a) {
            total += f(7 * a + 2);
            mx += f(7 * a + 2) * corners[a].x();
            my += f(7 * a + 2) * corners[a].y();
        }
        EXPECT_NEAR(total, -q * c.area, 1e-9 * q);
        EXPECT_NEAR(mx, -q * c.moment_x, 1e-9 * q);
        EXPECT_NEAR(my, -q * c.moment_y, 1e-9 * q);
    }
    // A quad under its left half: half its area, centred at x = 0.5.
    const PlateCorners quad{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    document::SurfaceLoad half;
    half.magnitude = q;
    half.direction = {0, 0, -1};
    half.polygon = {{-1, -1, 0}, {1, -1, 0}, {1, 3, 0}, {-1, 3, 0}};
    const PlateVector f = surface_load_nodal_forces(quad, half, 2.0);
    double total = 0.0, mx = 0.0;
    for (int a = 0; a < 4; ++a) {
        total += f(7 * a + 2);
        mx += f(7 * a + 2) * quad[a].x();
    }
    EXPECT_NEAR(total, -2.0 * q * 2.0, 1e-9 * q);
    EXPECT_NEAR(mx, -2.0 * q * 2.0 * 0.5, 1e-9 * q);
    // Polygons of two points cover nothing; three in a row are refused.
    half.polygon = {{0, 0, 0}, {1, 0, 0}};
    EXPECT_EQ(surface_load_nodal_forces(quad, half, 1.0).norm(), 0.0);
    half.polygon = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    EXPECT_EQ(message_of([&] { surface_load_nodal_forces(quad, half, 1.0); }), "SurfaceLoad polygon is degenerate.");
}

// A surface target loads the elements meshed from the surface, never one
// written by hand that happens to bear the surface's id; an element target
// the element of its id, never one meshed from a surface of that id.
TEST(PlateLoads, PressureTargets) {
    document::PlateElement meshed;
    meshed.id = 4;
    meshed.source_surface_id = 9;
    document::PlateElement by_hand;
    by_hand.id = 9;
    struct Case {
        const char* name;
        document::PlatePressureTarget target;
        bool on_meshed;
        bool on_by_hand;
    };
    const std::vector<Case> cases = {
        {"surface", {document::PlatePressureTarget::Surface{9}}, true, false},
        {"element", {document::PlatePressureTarget::Element{9}}, false, true},
    };
    for (const Case& c : cases) {
        std::vector<document::PlatePressure> pressures(1);
        pressures[0].target = c.target;
        const PlatePressureIndex index(pressures);
        const auto applies = [&](const document::PlateElement& element) {
            int visits = 0;
            index.for_each_applying(element, [&](const document::PlatePressure&) { ++visits; });
            return visits == 1;
        };
        EXPECT_EQ(applies(meshed), c.on_meshed) << c.name;
        EXPECT_EQ(applies(by_hand), c.on_by_hand) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Pressures found by target

// A 3 x 2 panel of 1 m x 1 m quads (elements 1-6 in cell order), elements
// 1, 2 and 4 as if meshed from surface 5 and the others written by hand
// (element 5 sharing the surface's id). Case 1 mixes element and surface
// targets, puts three records on element 2 and two on element 5 (one
// projected), and aims two records at no element (element 9, surface 8);
// case 2 loads element 6 and the surface; combination 1 takes case 1
// twice.
struct PressuredPanel {
    ModelBuilder m;
    PressuredPanel() {
        m.material(1, kE, kG);
        m.plate_grid(3, 2, 3.0, 2.0, true, 1, 0.2);
        for (const std::uint32_t meshed : {1u, 2u, 4u}) m.z.model.plate_elements[meshed - 1].source_surface_id = 5;
        m.plate_pressure(1, 5, 100, {0, 0, -1}, true);            // 1: element 5
        m.plate_pressure(1, 5, 1000, {0, 0, -2});                 // 2: surface 5
        m.plate_pressure(1, 2, 300, {0, 0, -1}, true);            // 3: element 2
        m.plate_pressure(1, 5, 20, {3, 0, -4}, true, true);       // 4: element 5, |n̂ · û| = 0.8
        m.plate_pressure(1, 9, 7, {0, 0, -1}, true);              // 5: no element 9
        m.plate_pressure(1, 8, 7, {0, 0, -1});                    // 6: no surface 8
        m.plate_pressure(1, 2, 40, {1, 0, 0}, true);              // 7: element 2, in its plane
        m.plate_pressure(2, 6, 50, {0, 0, 1}, true);
        m.plate_pressure(2, 5, 10, {0, 0, -1});
        m.combination(1, "C", {{1, 1.5}, {2, 0.9}, {1, 0.5}});
    }
    // The force at each node of element e (area 1: a quarter of the load)
    // in case 1 or 2, summed by hand.
    static Vec3 per_node(std::uint32_t lc, std::uint32_t e) {
        const double q = 0.25;
        if (lc == 1) {
            switch (e) {
                case 1:
                case 4: return q * Vec3(0, 0, -1000);
                case 2: return q * Vec3(40, 0, -1000 - 300);
                case 5: return q * Vec3(20 * 0.8 * 0.6, 0, -100 - 20 * 0.8 * 0.8);
                default: return Vec3::Zero();
            }
        }
        if (e == 6) return q * Vec3(0, 0, 50);
        if (e == 3 || e == 5) return Vec3::Zero();
        return q * Vec3(0, 0, -10);
    }
    static Vec3 combined(std::uint32_t e) { return (1.5 + 0.5) * per_node(1, e) + 0.9 * per_node(2, e); }
};

TEST(PlatePressureIndex, VisitsAnElementsOwnRecordsInRecordOrder) {
    const PressuredPanel panel;
    const document::Model& model = panel.m.z.model;
    const PlatePressureIndex index(panel.m.z.analysis.load_cases[0].plate_pressures);
    const std::vector<std::vector<std::uint32_t>> expected{{2}, {2, 3, 7}, {}, {2}, {1, 4}, {}};
    for (std::size_t i = 0; i < model.plate_elements.size(); ++i) {
        std::vector<std::uint32_t> visited;
        index.for_each_applying(model.plate_elements[i],
                                [&](const document::PlatePressure& p) { visited.push_back(p.id); });
        EXPECT_EQ(visited, expected[i]) << "element " << model.plate_elements[i].id;
    }
}

TEST(PlatePressureIndex, LoadVectorsResultsAndEndForcesTakeEachElementsPressures) {
    const PressuredPanel panel;
    const model::PreparedModel prepared(panel.m.z);
    const std::vector<double> zero(prepared.dof_count(), 0.0);
    // The vector of the per-node forces `force(e)` of every element.
    const auto vector_of = [&](const std::function<Vec3(std::uint32_t)>& force) {
        std::vector<double> f(prepared.dof_count(), 0.0);
        for (const document::PlateElement& e : panel.m.z.model.plate_elements)
            for (const std::uint32_t node : e.node_ids)
                for (int k = 0; k < 3; ++k) f[prepared.dof_layout().node_dof(node, k)] += force(e.id)(k);
        return f;
    };
    const auto expect_near = [](const std::vector<double>& got, const std::vector<double>& want, double sign,
                                const char* what) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], sign * want[i], 1e-9) << what << " DOF " << i;
    };

    for (const std::uint32_t lc : {1u, 2u})
        expect_near(assembly::assemble_load_case_vector(prepared, {}, lc),
                    vector_of([&](std::uint32_t e) { return PressuredPanel::per_node(lc, e); }), 1.0, "case");
    const std::vector<double> combined = vector_of(&PressuredPanel::combined);
    expect_near(assembly::assemble_combination_vector(prepared, {}, 1), combined, 1.0, "combination");

    // Held at u = 0 the nodes hold each element against its own loads:
    // its result's nodal forces and its end forces are −f.
    const recovery::PlateResults results =
        recovery::recover_plate_results(prepared, document::LoadReference::load_combination(1), zero);
    for (const auto& [id, r] : results)
        for (const auto& [node, f] : r.nodal_forces_global) {
            const Vec3 want = -PressuredPanel::combined(id);
            EXPECT_NEAR(f.fx, want.x(), 1e-9) << id;
            EXPECT_NEAR(f.fy, want.y(), 1e-9) << id;
            EXPECT_NEAR(f.fz, want.z(), 1e-9) << id;
        }
    EXPECT_EQ(results.size(), 6u);
    const assembly::SetLoads loads = assembly::set_loads(prepared, document::LoadReference::load_combination(1));
    assembly::EndForceOptions options;
    options.loads = &loads;
    options.displacement = zero;
    std::vector<double> ends(prepared.dof_count(), 0.0);
    assembly::add_family_end_forces(assembly::plate_family(), prepared, {}, options, ends);
    expect_near(ends, combined, -1.0, "end forces");
}

TEST(PlatePressureIndex, ACaseEnteringWithoutItsIndexIsAnInternalError) {
    const PressuredPanel panel;
    const std::vector<double> u(test_support::dof_count(panel.m.z.model), 0.0);
    const FactoredLoadCase unindexed{&panel.m.z.analysis.load_cases[0], 1.0, nullptr};
    EXPECT_THROW(compute_plate_results(panel.m.z, std::span(&unindexed, 1), u), InternalError);
}

// ---------------------------------------------------------------------------
// Results

// The load cases of the result sets of a document, their pressures indexed
// once (the cases point into the indexes, which live as long as this).
struct SetCases {
    explicit SetCases(const document::ZELK& z) : loads(z.analysis), pressures(z.analysis) {}
    std::vector<FactoredLoadCase> of(bool combination, std::uint32_t id) const {
        return result_set_load_cases(loads, pressures, combination, id);
    }
    document::LoadIndex loads;
    PlatePressureIndexes pressures;
};

// A 2 x 1 panel of two quads (nodes 1-6), material 1.
ModelBuilder panel() {
    ModelBuilder m;
    m.material(1, kE, kG);
    m.plate_grid(2, 1, 2.0, 1.0, true, 1, 0.2);
    return m;
}

TEST(PlateResults, NodalForcesSubtractTheLoadsOfTheResultSet) {
    ModelBuilder m = panel();
    m.plate_pressure(1, 1, 1000, {0, 0, -1}, true);
    m.plate_pressure(2, 1, 500, {0, 0, -1}, true);
    m.combination(1, "C", {{1, 1.5}, {2, 0.9}, {7, 2.0}});
    const std::vector<double> u(test_support::dof_count(m.z.model), 0.0);
    const SetCases sets(m.z);

    // Held at every node (u = 0): the nodes hold the element against its own
    // pressure, K u − f = −f.
    const auto per_node = [&](bool combination, std::uint32_t id) {
        return compute_plate_results(m.z, sets.of(combination, id), u).at(1).nodal_forces_global.at(2).fz;
    };
    EXPECT_NEAR(per_node(false, 1), 1000.0 * 1.0 / 4, 1e-12);
    EXPECT_NEAR(per_node(true, 1), (1.5 * 1000 + 0.9 * 500) / 4, 1e-12);
    EXPECT_EQ(per_node(false, 5), 0.0);  // nothing has the id: nothing subtracted
    EXPECT_EQ(sets.of(true, 1).size(), 2u);
    // Element 2 carries no pressure.
    const auto cases = sets.of(false, 1);
    const auto results = compute_plate_results(m.z, cases, u);
    EXPECT_EQ(results.at(2).nodal_forces_global.at(2).fz, 0.0);
    EXPECT_EQ(results.size(), 2u);

    EXPECT_TRUE(compute_plate_results(ModelBuilder{}.z, cases, u).empty());
}

// The panel of 2,500 kg/m³ with its self-weight along `gravity` in load
// case 3.
ModelBuilder weighing_panel(std::array<double, 3> gravity) {
    ModelBuilder m = panel();
    m.z.model.materials[0].density = 2500.0;
    document::AnalysisOptions& o = m.z.analysis.options;
    o.enable_self_weight = true;
    o.gravity_direction = gravity;
    o.gravity_factor = -9.81;
    o.self_weight_load_case_id = 3;
    m.load_case(3);
    return m;
}

TEST(PlateResults, TheSelfWeightCaseCarriesTheWeightOfThePlates) {
    ModelBuilder m = weighing_panel({0, 0, -2});
    document::AnalysisOptions& o = m.z.analysis.options;
    m.load_case(1);
    m.combination(1, "C", {{3, 1.35}, {1, 1.5}});
    const std::vector<double> u(test_support::dof_count(m.z.model), 0.0);
    // Held everywhere: each node holds a quarter of ρ t A g of each quad.
    const double quarter = 2500.0 * 0.2 * 1.0 * 9.81 / 4;
    const auto fz = [&](bool combination, std::uint32_t id) {
        return compute_plate_results(m.z, SetCases(m.z).of(combination, id), u)
            .at(1)
            .nodal_forces_global.at(4)
            .fz;
    };
    EXPECT_NEAR(fz(false, 3), quarter, 1e-9);
    EXPECT_NEAR(fz(true, 1), 1.35 * quarter, 1e-9);
    EXPECT_EQ(fz(false, 1), 0.0);
    o.enable_self_weight = false;
    EXPECT_EQ(fz(false, 3), 0.0);
}

// An element's weight acts at its mid-surface: off its nodes by the offset e
// along its normal n, each node's share W of it comes with the moment
// e n × W (gravity across the plate and along it here; the second element
// of the panel numbered alike, with no offset, takes none).
TEST(PlateResults, AnOffsetPlatesWeightActsAtItsMidSurface) {
    ModelBuilder m = weighing_panel({1, 0, -1});
    m.z.model.plate_elements[0].offset = 0.3;
    const std::vector<double> u(test_support::dof_count(m.z.model), 0.0);
    const auto results = compute_plate_results(m.z, SetCases(m.z).of(false, 3), u);
    const Vec3 share = 2500.0 * 0.2 * 1.0 * 9.81 / 4 * Vec3(1, 0, -1).normalized();
    const Vec3 moment = Vec3(0, 0, 0.3).cross(share);
    // Held everywhere (u = 0): the nodes hold the element against its weight, -f.
    const document::NodeForces& held = results.at(1).nodal_forces_global.at(4);
    EXPECT_NEAR(held.fx, -share.x(), 1e-9);
    EXPECT_NEAR(held.fz, -share.z(), 1e-9);
    EXPECT_NEAR(held.mx, -moment.x(), 1e-9);
    EXPECT_NEAR(held.my, -moment.y(), 1e-9);
    EXPECT_NEAR(held.mz, -moment.z(), 1e-9);
    EXPECT_GT(std::abs(held.my), 100.0);
    const document::NodeForces& plain = results.at(2).nodal_forces_global.at(2);
    EXPECT_EQ(plain.mx, 0.0);
    EXPECT_EQ(plain.my, 0.0);
}

TEST(PlateResults, CentroidAndItsDisplacements) {
    ModelBuilder m = panel();
    // A rigid motion: translation (1, 2, 3) mm and a rotation about z.
    std::vector<double> u(test_support::dof_count(m.z.model), 0.0);
    for (const auto& n : m.z.model.nodes) {
        u[dof(n.id, 0)] = 1e-3 - 1e-4 * n.Y;
        u[dof(n.id, 1)] = 2e-3 + 1e-4 * n.X;
        u[dof(n.id, 2)] = 3e-3;
        u[dof(n.id, 5)] = 1e-4;
        u[dof(n.id, 6)] = 7e-5;
    }
    m.z.model.plate_elements[1].local_x_direction = document::PlateDirection{0, 1, 0};
    const auto results = compute_plate_results(m.z, {}, u);
    const document::PlateResult& r = results.at(2);  // corners (1,0) (2,0) (2,1) (1,1)
    EXPECT_EQ(r.plate_id, 2u);
    EXPECT_EQ(r.centroid.X, 1.5);
    EXPECT_EQ(r.centroid.Y, 0.5);
    EXPECT_NEAR(r.centroid_displacement_global.dx, 1e-3 - 0.5e-4, 1e-15);
    EXPECT_NEAR(r.centroid_displacement_global.dy, 2e-3 + 1.5e-4, 1e-15);
    EXPECT_EQ(r.centroid_displacement_global.warp, 7e-5);
    // Local x along global y, z up, so local y along −x.
    EXPECT_NEAR(r.centroid_displacement_local.dx, 2e-3 + 1.5e-4, 1e-15);
    EXPECT_NEAR(r.centroid_displacement_local.dy, -(1e-3 - 0.5e-4), 1e-15);
    EXPECT_NEAR(r.centroid_displacement_local.dz, 3e-3, 1e-15);
    EXPECT_NEAR(r.centroid_displacement_local.rz, 1e-4, 1e-15);
    EXPECT_EQ(r.centroid_displacement_local.warp, 7e-5);
    for (const auto& [node, f] : r.nodal_forces_global) {
        EXPECT_EQ(f.bw, 0.0);
        // A rigid rotation about the normal strains nothing.
        EXPECT_NEAR(std::hypot(f.fx, f.fy, f.fz), 0.0, 1e-3);
        EXPECT_NEAR(std::hypot(f.mx, f.my, f.mz), 0.0, 1e-3);
    }
}

TEST(PlateResults, MembraneAndKirchhoffElementsReportNoMomentsOrNoShear) {
    ModelBuilder m = panel();
    std::vector<double> u(test_support::dof_count(m.z.model), 0.0);
    // Some bending with shear, and stretching.
    for (const auto& n : m.z.model.nodes) {
        u[dof(n.id, 0)] = 1e-4 * n.X;
        u[dof(n.id, 2)] = 1e-3 * n.X * n.X + 2e-3 * n.Y;
        u[dof(n.id, 4)] = 5e-4;
    }
    m.z.model.plate_elements[0].behavior = document::PlateBehavior::Membrane;
    m.z.model.plate_elements[1].theory = document::PlateTheory::Kirchhoff;
    const auto results = compute_plate_results(m.z, {}, u);
    const auto& membrane = results.at(1).resultants;
    EXPECT_GT(std::abs(membrane.nx), 0.0);
    EXPECT_EQ(std::hypot(membrane.mx, membrane.my, membrane.mxy), 0.0);
    EXPECT_EQ(std::hypot(membrane.qx, membrane.qy), 0.0);
    const auto& kirchhoff = results.at(2).resultants;
    EXPECT_GT(std::abs(kirchhoff.mx), 0.0);
    EXPECT_EQ(std::hypot(kirchhoff.qx, kirchhoff.qy), 0.0);
}

TEST(PlateResults, OffsetPlateInPureBendingCarriesNoMembraneForce) {
    // A plate whose mid-surface lies e above its nodes, bent to w = κ x² / 2
    // about its mid-surface: the nodes' reference surface then stretches by
    // e κ x along x, but the mid-surface does not. Its resultants are a moment
    // D κ (ν D κ across) and no membrane force.
    const double t = 0.2, e = 0.25, kappa = 1e-3, nu = kE / (2 * kG) - 1;
    for (const bool quads : {false, true}) {
        for (const document::PlateTheory theory : {document::PlateTheory::Mindlin, document::PlateTheory::Kirchhoff}) {
            ModelBuilder m;
            m.material(1, kE, kG);
            m.plate_grid(4, 2, 2.0, 1.0, quads, 1, t);
            for (auto& p : m.z.model.plate_elements) {
                p.offset = e;
                p.theory = theory;
                p.local_x_direction = document::PlateDirection{1, 0, 0};
            }
            std::vector<double> u(test_support::dof_count(m.z.model), 0.0);
            for (const auto& n : m.z.model.nodes) {
                u[dof(n.id, 2)] = kappa * n.X * n.X / 2;
                u[dof(n.id, 4)] = -kappa * n.X;  // θy = −∂w/∂x
                u[dof(n.id, 0)] = e * kappa * n.X;  // the mid-surface's ux + e θy = 0
            }
            const double d = kE * t * t * t / (12 * (1 - nu * nu));
            for (const auto& [id, r] : compute_plate_results(m.z, {}, u)) {
                EXPECT_NEAR(r.resultants.nx, 0.0, 1e-6 * d * kappa);
                EXPECT_NEAR(r.resultants.ny, 0.0, 1e-6 * d * kappa);
                EXPECT_NEAR(r.resultants.mx, d * kappa, 1e-6 * d * kappa);
                EXPECT_NEAR(r.resultants.my, nu * d * kappa, 1e-6 * d * kappa);
            }
        }
    }
}

TEST(PlateResults, FailuresInTheirOrder) {
    ModelBuilder m = panel();
    const std::vector<double> u(test_support::dof_count(m.z.model) + 14, 0.0);
    document::PlateElement& e = m.z.model.plate_elements[1];
    e.material = 8;
    e.node_ids[2] = 40;
    EXPECT_EQ(message_of([&] { compute_plate_results(m.z, {}, u); }), "Plate 2 references unknown node 40");
    e.node_ids[2] = 5;
    EXPECT_EQ(message_of([&] { compute_plate_results(m.z, {}, u); }), "Plate 2 references unknown material 8");
    e.material = 1;
    e.node_ids = {2, 3, 3};
    EXPECT_EQ(message_of([&] { compute_plate_results(m.z, {}, u); }), "Plate element triangle is degenerate.");
    e.node_ids = {2, 3, 6, 5};
    m.surface_load(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 5, {0, 0, -1});
    const SetCases sets(m.z);
    const auto cases = sets.of(false, 1);
    EXPECT_EQ(message_of([&] { compute_plate_results(m.z, cases, u); }), "SurfaceLoad polygon is degenerate.");
}

}  // namespace
}  // namespace zelk::plates
