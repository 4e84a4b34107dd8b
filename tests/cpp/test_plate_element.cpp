// The shell triangle and the plate element in global axes: material
// matrices, strain matrices against exact fields, patch tests on distorted
// meshes, rigid-body motions, the drilling term and the offset, the frame and
// material messages.
//
// Truth: fields whose strains and curvatures are known exactly (linear
// displacements, quadratic deflections), rigid-body motions that must give no
// forces, and the quad as the average of its two cuts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "core/error.hpp"
#include "model_builder.hpp"
#include "plate_test_support.hpp"
#include "plates/messages.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/plate_results.hpp"
#include "plates/shell_triangle.hpp"

namespace zelk::plates {
namespace {

using document::PlateBehavior;
using document::PlateTheory;
using test_support::dof;
using test_support::ModelBuilder;

constexpr double kE = 3.0e10;
constexpr double kNu = 0.2;
constexpr double kG = kE / (2.0 * (1.0 + kNu));

PlateMaterial isotropic(double e = kE, double nu = kNu) { return {e, nu, nullptr}; }

// A skew triangle in the local plane.
PlateTriangleGeometry skew_triangle() {
    return plate_triangle_frame(Vec3(0, 0, 0), Vec3(2.0, 0.3, 0), Vec3(0.7, 1.6, 0), std::nullopt);
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return "no error";
}

// The code of the refusal `f` raises; empty where it raises none.
std::string code_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return std::string(e.code());
    }
    return {};
}

// ---------------------------------------------------------------------------
// Strain matrices against exact fields

TEST(ShellTriangle, DktCurvatureOfAQuadraticDeflectionIsExactEverywhere) {
    const PlateTriangleGeometry g = skew_triangle();
    const DktSideCoefficients k = dkt_side_coefficients(g);
    const double a = 0.7, b = -1.3, c = 0.4;  // w = a x² + b xy + c y²
    const std::array<double, 3> x{g.x1, g.x2, g.x3}, y{g.y1, g.y2, g.y3};
    Eigen::Matrix<double, 9, 1> u;
    for (int i = 0; i < 3; ++i) {
        const double w = a * x[i] * x[i] + b * x[i] * y[i] + c * y[i] * y[i];
        const double wx = 2 * a * x[i] + b * y[i], wy = b * x[i] + 2 * c * y[i];
        u.segment<3>(3 * i) << w, wy, -wx;  // θx = ∂w/∂y, θy = −∂w/∂x
    }
    for (const auto& [xi, eta] : std::vector<std::array<double, 2>>{
             {1.0 / 6, 1.0 / 6}, {2.0 / 3, 1.0 / 6}, {1.0 / 6, 2.0 / 3}, {1.0 / 3, 1.0 / 3}, {0.0, 0.9}}) {
        const Eigen::Vector3d kappa = dkt_curvature_matrix(g, k, xi, eta) * u;
        EXPECT_NEAR(kappa(0), 2 * a, 1e-12);
        EXPECT_NEAR(kappa(1), 2 * c, 1e-12);
        EXPECT_NEAR(kappa(2), 2 * b, 1e-12);
    }
    // The constant curvature of the Mindlin bending part agrees, and the
    // discrete shear gaps of a Kirchhoff field vanish.
    const ShapeDerivatives s = triangle_shape_derivatives(g);
    const Eigen::Vector3d kappa = constant_curvature_matrix(s) * u;
    EXPECT_NEAR(kappa(0), 2 * a, 1e-12);
    EXPECT_NEAR(kappa(1), 2 * c, 1e-12);
    EXPECT_NEAR(kappa(2), 2 * b, 1e-12);
    EXPECT_NEAR((dsg_shear_strain_matrix(g, s) * u).norm(), 0.0, 1e-12);
}

TEST(ShellTriangle, ShearGapsRecoverAConstantShearStrain) {
    // w = γx x + γy y with no rotation: γxz = γx, γyz = γy.
    const PlateTriangleGeometry g = skew_triangle();
    const ShapeDerivatives s = triangle_shape_derivatives(g);
    const std::array<double, 3> x{g.x1, g.x2, g.x3}, y{g.y1, g.y2, g.y3};
    Eigen::Matrix<double, 9, 1> u = Eigen::Matrix<double, 9, 1>::Zero();
    for (int i = 0; i < 3; ++i) u(3 * i) = 0.003 * x[i] - 0.002 * y[i];
    const Eigen::Vector2d gamma = dsg_shear_strain_matrix(g, s) * u;
    EXPECT_NEAR(gamma(0), 0.003, 1e-15);
    EXPECT_NEAR(gamma(1), -0.002, 1e-15);
}

TEST(ShellTriangle, MindlinStiffnessDoesNotDependOnWhichCornerComesFirst) {
    // The same skew triangle numbered from each corner in turn, and with two
    // corners swapped (the other way round): the bending-and-shear stiffness
    // of a corner's (w, θx, θy) must be the same block whatever its number.
    const std::array<Vec3, 3> corners{Vec3(0, 0, 0), Vec3(2.0, 0.3, 0), Vec3(0.7, 1.6, 0)};
    auto stiffness = [&](const std::array<int, 3>& order) {
        const PlateTriangleGeometry g =
            plate_triangle_frame(corners[order[0]], corners[order[1]], corners[order[2]], std::nullopt);
        // In the triangle's own frame the rotations of a reversed numbering
        // turn with it; bring every block back to the first frame's axes.
        const PlateTriangleGeometry g0 = skew_triangle();
        const Eigen::Matrix2d r = (g0.rotation * g.rotation.transpose()).topLeftCorner<2, 2>();
        Eigen::Matrix<double, 9, 9> t = Eigen::Matrix<double, 9, 9>::Zero();
        for (int i = 0; i < 3; ++i) {
            t(3 * order[i], 3 * i) = g0.rotation.row(2).dot(g.rotation.row(2));  // w along the normal
            t.block<2, 2>(3 * order[i] + 1, 3 * i + 1) = r;
        }
        const Matrix9 k = plate_shear_stiffness(g, isotropic(), 0.05, 1.0, 1.0, 0.0);
        return Eigen::Matrix<double, 9, 9>(t * k * t.transpose());
    };
    const Eigen::Matrix<double, 9, 9> reference = stiffness({0, 1, 2});
    for (const auto& order : std::vector<std::array<int, 3>>{{1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}}) {
        EXPECT_LE((stiffness(order) - reference).norm(), 1e-9 * reference.norm())
            << order[0] << order[1] << order[2];
    }
}

TEST(ShellTriangle, MaterialMatrices) {
    const Matrix3 stress = isotropic_plane_stress_matrix(kE, kNu);
    EXPECT_NEAR(stress(0, 0), kE / (1 - kNu * kNu), 1e-3);
    EXPECT_NEAR(stress(2, 2), kG, 1e-3);
    const Matrix3 strain = isotropic_plane_strain_matrix(kE, kNu);
    EXPECT_NEAR(strain(0, 1), kE * kNu / ((1 + kNu) * (1 - 2 * kNu)), 1e-3);
    EXPECT_NEAR(strain(2, 2), kG, 1e-3);

    document::OrthotropicPlateMaterial o{2e10, 1e10, 4e9, std::nullopt, 3e9, 0.3};
    const PlateMaterial ortho{kE, kNu, &o};
    const Matrix3 d = orthotropic_plane_stress_matrix(o);
    const double den = 1 - 0.09 * 0.5;
    EXPECT_NEAR(d(0, 0), 2e10 / den, 1e-3);
    EXPECT_NEAR(d(0, 1), 0.3 * 1e10 / den, 1e-3);
    EXPECT_EQ(d(2, 2), 4e9);
    // Orthotropic data replace both isotropic matrices: the plane state does
    // not matter; g_xz falls back to g_xy.
    EXPECT_EQ(membrane_constitutive_matrix(ortho, document::PlaneState::PlaneStrain), d);
    EXPECT_EQ(bending_constitutive_matrix(ortho), d);
    EXPECT_EQ(transverse_shear_moduli(ortho)[0], 4e9);
    EXPECT_EQ(transverse_shear_moduli(ortho)[1], 3e9);
    EXPECT_NEAR(transverse_shear_moduli(isotropic())[0], kG, 1e-3);
}

// ---------------------------------------------------------------------------
// The 18 x 18 element

PlateSectionOptions section(PlateTheory theory, double t = 0.2) {
    PlateSectionOptions o;
    o.thickness = t;
    o.theory = theory;
    return o;
}

TEST(ShellTriangle, MembraneElementKeepsAMillionthOfItsBendingAndTheWholeDrillingTerm) {
    const PlateTriangleGeometry g = skew_triangle();
    for (const PlateTheory theory : {PlateTheory::Mindlin, PlateTheory::Kirchhoff}) {
        PlateSectionOptions shell = section(theory);
        shell.modifiers = {0.5, 1.0, 1.0};
        PlateSectionOptions membrane = shell;
        membrane.behavior = PlateBehavior::Membrane;
        membrane.modifiers = {0.5, 7.0, 9.0};  // bending and shear modifiers do not count
        const Matrix18 ks = plate_element_stiffness(g, isotropic(), shell);
        const Matrix18 km = plate_element_stiffness(g, isotropic(), membrane);
        for (const int i : kBendingDofs)
            for (const int j : kBendingDofs) EXPECT_NEAR(km(i, j), 1e-6 * ks(i, j), 1e-9 * std::abs(ks(i, j)) + 1e-12);
        for (const int i : kMembraneDofs)
            for (const int j : kMembraneDofs) EXPECT_EQ(km(i, j), ks(i, j));
        for (const int i : kDrillingDofs)
            for (const int j : kDrillingDofs) EXPECT_EQ(km(i, j), ks(i, j));
    }
}

// A rigid rotation θ about the normal of the triangle's local frame.
Vector18 rotation_about_the_normal(const PlateTriangleGeometry& g, double theta) {
    Vector18 u = Vector18::Zero();
    const std::array<double, 3> x{g.x1, g.x2, g.x3}, y{g.y1, g.y2, g.y3};
    for (int n = 0; n < 3; ++n) {
        u(6 * n) = -theta * y[n];
        u(6 * n + 1) = theta * x[n];
        u(6 * n + 5) = theta;
    }
    return u;
}

TEST(ShellTriangle, ModifiersOfZeroRemoveTheirPartAndLeaveTheDrillingTerm) {
    const PlateTriangleGeometry g = skew_triangle();
    PlateSectionOptions o = section(PlateTheory::Mindlin);
    o.modifiers = {0.0, 0.0, 0.0};
    const Matrix18 k = plate_element_stiffness(g, isotropic(), o);
    // What is left is c ∫ (rz − ω)² dA, c = G t / 1000: on rz alone the
    // consistent matrix c (A / 12)[2, 1, 1; ...], nothing on the bending DOFs.
    const double c = 1e-3 * kG * 0.2;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(k(kDrillingDofs[i], kDrillingDofs[j]), (i == j ? 2 : 1) * c * g.area / 12.0, 1e-9);
    for (const int i : kBendingDofs) EXPECT_EQ(k.row(i).norm(), 0.0) << i;
    // A uniform rz with the membrane at rest: ω = 0, so the energy is c A θ².
    Vector18 rz = Vector18::Zero();
    for (const int i : kDrillingDofs) rz(i) = 1e-3;
    EXPECT_NEAR(rz.dot(k * rz), c * g.area * 1e-6, 1e-12 * c * g.area);
    EXPECT_LT((k * rotation_about_the_normal(g, 1e-3)).norm(), 1e-12 * c * g.area);
}

// The drilling term holds rz to the membrane's rotation: a rigid rotation
// about the normal strains nothing, so every nodal force is zero.
TEST(ShellTriangle, RigidRotationAboutTheNormalGivesNoForce) {
    const PlateTriangleGeometry g = skew_triangle();
    const double theta = 1e-3;
    const Vector18 u = rotation_about_the_normal(g, theta);
    for (const PlateTheory theory : {PlateTheory::Mindlin, PlateTheory::Kirchhoff}) {
        const Matrix18 k = plate_element_stiffness(g, isotropic(), section(theory));
        const Vector18 f = k * u;
        for (int i = 0; i < 18; ++i) EXPECT_NEAR(f(i), 0.0, 1e-12 * k.norm() * theta) << i;
    }
}

TEST(ShellTriangle, StiffnessIsSymmetricAndTheSameForBothPlaneStatesWithOrthotropicData) {
    const PlateTriangleGeometry g = skew_triangle();
    document::OrthotropicPlateMaterial o{2e10, 1e10, 4e9, std::nullopt, std::nullopt, 0.3};
    for (const PlateTheory theory : {PlateTheory::Mindlin, PlateTheory::Kirchhoff}) {
        PlateSectionOptions stress = section(theory), strain = section(theory);
        strain.plane_state = document::PlaneState::PlaneStrain;
        const Matrix18 k = plate_element_stiffness(g, isotropic(), stress);
        EXPECT_LT((k - k.transpose()).norm(), 1e-12 * k.norm());
        EXPECT_EQ(plate_element_stiffness(g, {kE, kNu, &o}, stress), plate_element_stiffness(g, {kE, kNu, &o}, strain));
        // Isotropic plane strain changes only the membrane block.
        const Matrix18 diff = plate_element_stiffness(g, isotropic(), strain) - k;
        for (int i = 0; i < 18; ++i)
            for (int j = 0; j < 18; ++j) {
                const bool membrane = std::find(kMembraneDofs.begin(), kMembraneDofs.end(), i) != kMembraneDofs.end() &&
                                      std::find(kMembraneDofs.begin(), kMembraneDofs.end(), j) != kMembraneDofs.end();
                if (!membrane) {
                    EXPECT_EQ(diff(i, j), 0.0);
                }
            }
        EXPECT_GT(diff.norm(), 0.0);
    }
}

TEST(ShellTriangle, OffsetTransformationFromTwoNanometres) {
    const PlateTriangleGeometry g = skew_triangle();
    PlateSectionOptions o = section(PlateTheory::Mindlin);
    const Matrix18 plain = plate_element_stiffness(g, isotropic(), o);
    o.offset = 1e-9;
    EXPECT_EQ(plate_element_stiffness(g, isotropic(), o), plain);
    o.offset = 2e-9;
    EXPECT_NE(plate_element_stiffness(g, isotropic(), o), plain);
    o.offset = 0.05;
    const Matrix18 t = plate_offset_transform(0.05);
    EXPECT_EQ(t(0, 4), 0.05);
    EXPECT_EQ(t(1, 3), -0.05);
    EXPECT_LT((plate_element_stiffness(g, isotropic(), o) -
               t.transpose() * plate_mid_surface_stiffness(g, isotropic(), o) * t)
                  .norm(),
              1e-6);
    // Without an offset the mid-surface is the nodes' surface.
    o.offset = 0.0;
    EXPECT_EQ(plate_mid_surface_stiffness(g, isotropic(), o), plain);
}

// A corner that turns on the plate's own rotation: its node's rz meets the
// element through the link k (rz − θ)² alone, k the drilling term's share of
// the corner, 1e-3 G t A / 3 (G = E / (2 (1 + ν))); and own turns that
// follow their nodes' rz give back the element without them, offset or not.
TEST(ShellTriangle, OwnTurnsMeetTheirNodesThroughTheDrillingShareAlone) {
    const PlateTriangleGeometry g = skew_triangle();
    const double t = 0.2;
    const double link = 1e-3 * kE / (2.0 * (1.0 + kNu)) * t * g.area / 3.0;
    const std::array<OwnTurns, 3> masks{{{true, false, false}, {false, true, true}, {true, true, true}}};
    for (const PlateTheory theory : {PlateTheory::Mindlin, PlateTheory::Kirchhoff}) {
        for (const double e : {0.0, 0.3, -0.3}) {
            for (const OwnTurns& own : masks) {
                PlateSectionOptions o = section(theory, t);
                o.offset = e;
                const Matrix21 k = plate_element_stiffness(g, isotropic(), o, own);
                EXPECT_LT((k - k.transpose()).norm(), 1e-12 * k.norm());
                Eigen::Matrix<double, 21, 18> follow = Eigen::Matrix<double, 21, 18>::Zero();
                follow.topRows<18>().setIdentity();
                for (int i = 0; i < 3; ++i) {
                    const int rz = kDrillingDofs[static_cast<std::size_t>(i)];
                    if (!own[static_cast<std::size_t>(i)]) {
                        EXPECT_EQ(k.row(kOwnTurnBase + i).norm(), 0.0);
                        continue;
                    }
                    follow(kOwnTurnBase + i, rz) = 1.0;
                    for (int j = 0; j < 21; ++j) {
                        const double want = j == rz ? link : (j == kOwnTurnBase + i ? -link : 0.0);
                        EXPECT_NEAR(k(rz, j), want, 1e-12 * k.norm()) << i << " " << j;
                    }
                }
                const Matrix18 plain = plate_element_stiffness(g, isotropic(), o);
                EXPECT_LT((follow.transpose() * k * follow - plain).norm(), 1e-12 * plain.norm());
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Frames, materials, messages

TEST(PlateGeometry, Frames) {
    // (1, 1, 5) and (1, 1, 0) give the same frame in the x-y plane; a
    // direction along the normal falls back to the first edge.
    const Vec3 p1(0, 0, 0), p2(2, 0, 0), p3(0, 1, 0);
    const auto a = plate_triangle_frame(p1, p2, p3, document::PlateDirection{1, 1, 5});
    const auto b = plate_triangle_frame(p1, p2, p3, document::PlateDirection{1, 1, 0});
    EXPECT_LT((a.rotation - b.rotation).norm(), 1e-15);
    EXPECT_NEAR(a.rotation(0, 0), std::sqrt(0.5), 1e-15);
    const auto c = plate_triangle_frame(p1, p2, p3, document::PlateDirection{0, 0, 3});
    EXPECT_EQ(c.rotation.row(0), Eigen::RowVector3d(1, 0, 0));
    EXPECT_EQ(c.rotation.row(2), Eigen::RowVector3d(0, 0, 1));
    EXPECT_EQ(c.area, 1.0);

    EXPECT_EQ(message_of([&] { plate_triangle_frame(p1, p2, Vec3(4, 0, 0), std::nullopt); }),
              "Plate element triangle is degenerate.");
    // |n| = 1.5e-9 passes the first test, the area of 7.5e-10 fails.
    EXPECT_EQ(message_of([&] { plate_triangle_frame(p1, Vec3(1e-5, 0, 0), Vec3(0, 1.5e-4, 0), std::nullopt); }),
              "Plate element triangle has near-zero area.");
}

TEST(PlateGeometry, MaterialResolution) {
    ModelBuilder m;
    m.material(1, kE, kG);
    m.material(2, kE, 1e-10);
    m.material(3, kE, kE / 3.0 - 1.0);  // ν just above 0.5
    m.material(4, kE, kE / 2.0);        // ν = 0
    document::Material& ortho = m.material(5, kE, kE / 3.0 - 1.0);
    ortho.orthotropic_plate = document::OrthotropicPlateMaterial{1e10, 4e10, 4e9, std::nullopt, std::nullopt, 0.6};
    document::Material& bad_ortho = m.material(6, kE, kG);
    bad_ortho.orthotropic_plate = document::OrthotropicPlateMaterial{1e10, 4e10, 4e9, std::nullopt, std::nullopt, 0.5};
    elements::MaterialMap map;
    for (const auto& mat : m.z.model.materials) map[mat.id] = &mat;
    document::PlateElement e;
    e.id = 12;
    const auto resolve = [&](std::uint32_t material) {
        e.material = material;
        return message_of([&] { resolve_plate_material(e, map); });
    };
    const auto refusal = [&](std::uint32_t material) {
        e.material = material;
        return code_of([&] { resolve_plate_material(e, map); });
    };
    EXPECT_EQ(resolve(1), "no error");
    EXPECT_EQ(resolve(9), "Plate 12 references unknown material 9");
    EXPECT_EQ(resolve(2), "Material 2 has zero shear modulus.");
    EXPECT_EQ(refusal(3), messages::kPoissonRatio.code);
    EXPECT_EQ(resolve(4), "no error");
    // Orthotropic data bring their own Poisson ratio; 1 − 0.36·4 < 0 is
    // refused, 1 − 0.25·4 = 0 too.
    EXPECT_EQ(refusal(5), messages::kOrthotropicData.code);
    EXPECT_EQ(refusal(6), messages::kOrthotropicData.code);
    e.material = 1;
    const PlateMaterial ok = resolve_plate_material(e, map);
    EXPECT_NEAR(ok.nu, kNu, 1e-15);
}

TEST(PlateGeometry, QuadIsTheAverageOfItsTwoCutsAndWarpingStaysZero) {
    ModelBuilder m;
    m.material(1, kE, kG);
    m.nodes(1, {{0, 0, 0}, {2, 0, 0.1}, {2.2, 1.5, 0}, {-0.1, 1.4, 0.05}});  // warped
    document::PlateElement& quad = m.plate(7, {1, 2, 3, 4}, 1, 0.25);
    const test_support::PlateLookups look(m.z.model);
    const PlateCorners c = plate_element_node_coordinates(quad, look.nodes);
    const PlateMaterial mat = resolve_plate_material(quad, look.materials);
    const PlateMatrix k = plate_element_global_stiffness(quad, c, mat);
    ASSERT_EQ(k.rows(), 28);
    PlateMatrix sum = PlateMatrix::Zero(28, 28);
    for (const auto& tri : kQuadTriangles) {
        const PlateMatrix kt = plate_triangle_global_stiffness(c[tri[0]], c[tri[1]], c[tri[2]], quad, mat);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) sum.block<7, 7>(7 * tri[a], 7 * tri[b]) += kt.block<7, 7>(7 * a, 7 * b);
    }
    EXPECT_LT((k - 0.5 * sum).norm(), 1e-9 * k.norm());
    for (int a = 0; a < 4; ++a) {
        EXPECT_EQ(k.row(7 * a + 6).norm(), 0.0);
        EXPECT_EQ(k.col(7 * a + 6).norm(), 0.0);
    }
    EXPECT_NEAR(plate_element_area(c), 0.5 * (c[1] - c[0]).cross(c[2] - c[0]).norm() +
                                           0.5 * (c[2] - c[0]).cross(c[3] - c[0]).norm(),
                1e-15);

    for (const std::vector<std::uint32_t>& ids : {std::vector<std::uint32_t>{1, 2}, {1, 2, 3, 4, 1}}) {
        quad.node_ids = ids;
        const PlateCorners cs = plate_element_node_coordinates(quad, look.nodes);
        EXPECT_EQ(plate_element_area(cs), 0.0);
        EXPECT_EQ(message_of([&] { plate_element_global_stiffness(quad, cs, mat); }),
                  "Plate 7 has unsupported node count " + std::to_string(ids.size()) +
                      " (only triangles and quads are supported).");
    }
    quad.node_ids = {1, 5, 9};
    EXPECT_EQ(message_of([&] { plate_element_node_coordinates(quad, look.nodes); }),
              "Plate 7 references unknown node 5");
}

// Rigid-body motions of elements in space, about any axis, give no force.
TEST(PlateGeometry, RigidBodyMotionsInSpace) {
    ModelBuilder m;
    m.material(1, kE, kG);
    // An inclined quad and a triangle of its corners.
    const Eigen::Matrix3d turn =
        (Eigen::AngleAxisd(0.4, Vec3(0.3, 1.0, 0.2).normalized()) * Eigen::AngleAxisd(0.7, Vec3::UnitZ())).matrix();
    const std::vector<Vec3> local{{0, 0, 0}, {2, 0.1, 0}, {2.3, 1.8, 0}, {0.2, 1.5, 0}};  // in its plane
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Vec3 p = turn * local[i] + Vec3(5, -3, 2);
        m.node(i + 1, p.x(), p.y(), p.z());
    }
    m.plate(1, {1, 2, 3, 4}, 1, 0.2).offset = 0.07;
    m.plate(2, {1, 2, 3}, 1, 0.2).theory = PlateTheory::Kirchhoff;
    const test_support::PlateLookups look(m.z.model);
    const Vec3 normal = turn.col(2);
    for (const auto& e : m.z.model.plate_elements) {
        const PlateCorners c = plate_element_node_coordinates(e, look.nodes);
        const PlateMatrix k = plate_element_global_stiffness(e, c, resolve_plate_material(e, look.materials));
        const double scale = k.diagonal().maxCoeff();
        const auto motion = [&](const Vec3& shift, const Vec3& omega) {
            PlateVector u = PlateVector::Zero(7 * c.size());
            for (std::size_t a = 0; a < c.size(); ++a) {
                u.segment<3>(7 * a) = shift + omega.cross(c[a]);
                u.segment<3>(7 * a + 3) = omega;
            }
            return PlateVector(k * u);
        };
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_LT(motion(Vec3::Unit(axis), Vec3::Zero()).norm(), 1e-12 * scale);
        }
        // In-plane axes: rotations that leave the normal's direction and the
        // rz of the element's local frames untouched.
        const Vec3 in_plane1 = turn.col(0), in_plane2 = turn.col(1);
        EXPECT_LT(motion(Vec3::Zero(), 1e-3 * in_plane1).norm(), 1e-10 * scale);
        EXPECT_LT(motion(Vec3::Zero(), 1e-3 * in_plane2).norm(), 1e-10 * scale);
        // About the normal: the drilling term follows the membrane's rotation.
        EXPECT_LT(motion(Vec3::Zero(), 1e-3 * normal).norm(), 1e-10 * scale);
    }
}

// Own turns in space: an inclined quad and triangle with own turns at some
// corners (about the normal or against it) take no force from rigid-body
// motions whose turns follow them, and under a constant membrane strain
// with a rigid rotation ω their membrane reads the own turns, whatever their
// nodes' rz: the resultants are t D ε.
TEST(PlateGeometry, OwnTurnsInSpace) {
    ModelBuilder m;
    m.material(1, kE, kG);
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.5, Vec3(1.0, -0.4, 0.3).normalized()).matrix();
    const std::vector<Vec3> local{{0, 0, 0}, {2, 0.1, 0}, {2.3, 1.8, 0}, {0.2, 1.5, 0}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Vec3 p = turn * local[i];
        m.node(i + 1, p.x(), p.y(), p.z());
    }
    m.plate(1, {1, 2, 3, 4}, 1, 0.15).offset = 0.2;
    m.plate(2, {1, 2, 3}, 1, 0.15);
    const test_support::PlateLookups look(m.z.model);
    const Vec3 normal = turn.col(2);
    const double ex = 2e-4, ey = -1e-4, gxy = 3e-4, omega = 5e-4;
    for (const auto& e : m.z.model.plate_elements) {
        const PlateCorners c = plate_element_node_coordinates(e, look.nodes);
        const PlateMaterial material = resolve_plate_material(e, look.materials);
        PlateTurns turns;
        turns.own = {true, false, true, false};
        turns.axes = {normal, normal, -normal, normal};
        const PlateMatrix k = plate_element_global_stiffness(e, c, material, turns);
        ASSERT_EQ(k.rows(), static_cast<Eigen::Index>(7 * c.size() + 2));
        const double scale = k.diagonal().maxCoeff();
        const auto state = [&](const Vec3& shift, const Vec3& w, double node_rz) {
            PlateVector u = PlateVector::Zero(k.rows());
            for (std::size_t a = 0; a < c.size(); ++a) {
                u.segment<3>(7 * a) = shift + w.cross(c[a]);
                u.segment<3>(7 * a + 3) = turns.own[a] ? Vec3(w + node_rz * normal) : w;
            }
            u(7 * c.size()) = w.dot(turns.axes[0]);
            u(7 * c.size() + 1) = w.dot(turns.axes[2]);
            return u;
        };
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_LT((k * state(Vec3::Unit(axis), Vec3::Zero(), 0.0)).norm(), 1e-12 * scale);
            EXPECT_LT((k * state(Vec3::Zero(), 1e-3 * turn.col(axis), 0.0)).norm(), 1e-10 * scale);
        }

        // The strain field in the plane's axes (x, y along turn's first two
        // columns), the rotation ω about the normal; own corners' node rz off.
        PlateVector u = PlateVector::Zero(k.rows());
        for (std::size_t a = 0; a < c.size(); ++a) {
            const double x = c[a].dot(turn.col(0)), y = c[a].dot(turn.col(1));
            const double ux = ex * x + (0.5 * gxy - omega) * y, uy = ey * y + (0.5 * gxy + omega) * x;
            u.segment<3>(7 * a) = ux * turn.col(0) + uy * turn.col(1);
            u.segment<3>(7 * a + 3) = (turns.own[a] ? 7e-3 : omega) * normal;
        }
        u(7 * c.size()) = omega * normal.dot(turns.axes[0]);
        u(7 * c.size() + 1) = omega * normal.dot(turns.axes[2]);
        // An offset plate's mid-surface moves as its nodes' reference surface
        // here: the field has no rotation about in-plane axes.
        const document::PlateResultants r = plate_element_resultants(e, c, material, u, turns);
        const Eigen::Vector3d n = 0.15 * isotropic_plane_stress_matrix(kE, kNu) * Eigen::Vector3d(ex, ey, gxy);
        // The element's axes: x along its first side, turned from the plane's.
        const Matrix3 r_e = plate_triangle_frame(c[0], c[1], c[2], std::nullopt).rotation;
        Eigen::Matrix2d q;
        q << r_e.row(0).dot(turn.col(0)), r_e.row(0).dot(turn.col(1)), r_e.row(1).dot(turn.col(0)),
            r_e.row(1).dot(turn.col(1));
        Eigen::Matrix2d tensor;
        tensor << n(0), n(2), n(2), n(1);
        const Eigen::Matrix2d want = q * tensor * q.transpose();
        EXPECT_NEAR(r.nx, want(0, 0), 1e-6 * n.norm()) << e.id;
        EXPECT_NEAR(r.ny, want(1, 1), 1e-6 * n.norm()) << e.id;
        EXPECT_NEAR(r.nxy, want(0, 1), 1e-6 * n.norm()) << e.id;
    }
}

// ---------------------------------------------------------------------------
// Patch tests on a distorted patch: boundary nodes follow an exact field, the
// inner nodes must follow it too, and every element reports its resultants.

struct Patch {
    ModelBuilder m;
    ModelBuilder::PlatePatch nodes;

    Patch(bool quads, PlateTheory theory, double offset = 0.0) {
        m.material(1, kE, kG);
        nodes = m.plate_patch(quads, 1, 0.15);
        for (auto& e : m.z.model.plate_elements) {
            e.theory = theory;
            e.offset = offset;
        }
    }

    // Boundary DOFs held at the field's values (as prescribed displacements
    // through a stiff solve: K_ii u_i = −K_ib u_b); returns the whole u.
    Eigen::VectorXd solve(const std::function<std::array<double, 6>(double, double)>& field) const {
        const std::size_t n = test_support::dof_count(m.z.model);
        Eigen::VectorXd ub = Eigen::VectorXd::Zero(n);
        std::set<std::size_t> held;
        for (const auto& node : m.z.model.nodes) {
            const auto v = field(node.X, node.Y);
            for (int k = 0; k < 6; ++k) ub(dof(node.id, k)) = v[k];
        }
        for (const std::uint32_t b : nodes.boundary)
            for (int k = 0; k < 7; ++k) held.insert(dof(b, k));
        const auto k = test_support::plate_stiffness(m.z.model, n);
        Eigen::VectorXd boundary_only = Eigen::VectorXd::Zero(n);
        for (const std::size_t d : held) boundary_only(d) = ub(d);
        const Eigen::VectorXd f = -(k * boundary_only);
        Eigen::VectorXd u = test_support::solve_plates(m.z.model, held, f);
        for (const std::size_t d : held) u(d) = ub(d);
        // Compare with the exact field at the inner nodes.
        for (const std::uint32_t i : nodes.inner)
            for (int d = 0; d < 6; ++d) EXPECT_NEAR(u(dof(i, d)), ub(dof(i, d)), 1e-12) << "node " << i << " dof " << d;
        return u;
    }

    // check(corners, resultants) for every element at u.
    template <class Check>
    void each_element(const Eigen::VectorXd& u, const Check& check) const {
        const test_support::PlateLookups look(m.z.model);
        for (const auto& e : m.z.model.plate_elements) {
            const PlateCorners c = plate_element_node_coordinates(e, look.nodes);
            check(c, plate_element_resultants(
                         e, c, resolve_plate_material(e, look.materials),
                         plate_element_displacements(e, look.numbering, {u.data(), std::size_t(u.size())})));
        }
    }
};

// A symmetric in-plane tensor (xx, yy, xy) in global x-y turned into the axes
// of element corners c (x along c1 − c0 in the global x-y plane): resultants
// are reported there.
Eigen::Vector3d in_element_axes(const Eigen::Vector3d& global, const PlateCorners& c) {
    const Matrix3 r = plate_triangle_frame(c[0], c[1], c[2], std::nullopt).rotation;
    const Eigen::Matrix2d q = r.topLeftCorner<2, 2>();
    Eigen::Matrix2d t;
    t << global(0), global(2), global(2), global(1);
    const Eigen::Matrix2d l = q * t * q.transpose();
    return {l(0, 0), l(1, 1), l(0, 1)};
}

TEST(PlatePatch, ConstantMembraneStrain) {
    const double ex = 2e-4, ey = -1e-4, gxy = 3e-4;
    for (const bool quads : {false, true}) {
        SCOPED_TRACE(quads ? "quads" : "triangles");
        const Patch p(quads, PlateTheory::Mindlin);
        // The drilling DOF follows the rigid rotation of the field.
        const Eigen::VectorXd u = p.solve([&](double x, double y) {
            return std::array<double, 6>{ex * x + 0.5 * gxy * y, ey * y + 0.5 * gxy * x, 0, 0, 0, 0};
        });
        const Matrix3 d = 0.15 * isotropic_plane_stress_matrix(kE, kNu);
        const Eigen::Vector3d global = d * Eigen::Vector3d(ex, ey, gxy);
        p.each_element(u, [&](const PlateCorners& c, const document::PlateResultants& r) {
            const Eigen::Vector3d n = in_element_axes(global, c);
            EXPECT_NEAR(r.nx, n(0), 1e-6 * n.norm());
            EXPECT_NEAR(r.ny, n(1), 1e-6 * n.norm());
            EXPECT_NEAR(r.nxy, n(2), 1e-6 * n.norm());
            EXPECT_NEAR(std::hypot(r.mx, r.my, r.mxy), 0.0, 1e-9 * n.norm());
        });
    }
}

TEST(PlatePatch, ConstantCurvature) {
    const double a = 1e-3, b = -4e-4, c = 6e-4;  // w = a x² + b xy + c y²
    for (const PlateTheory theory : {PlateTheory::Kirchhoff, PlateTheory::Mindlin}) {
        for (const bool quads : {false, true}) {
            SCOPED_TRACE(std::string(theory == PlateTheory::Kirchhoff ? "Kirchhoff " : "Mindlin ") +
                         (quads ? "quads" : "triangles"));
            const Patch p(quads, theory);
            const Eigen::VectorXd u = p.solve([&](double x, double y) {
                const double w = a * x * x + b * x * y + c * y * y;
                return std::array<double, 6>{0, 0, w, b * x + 2 * c * y, -(2 * a * x + b * y), 0};
            });
            // Moments form a tensor with the twisting moment as its off-diagonal.
            const Eigen::Vector3d global = (std::pow(0.15, 3) / 12.0) * isotropic_plane_stress_matrix(kE, kNu) *
                                           Eigen::Vector3d(2 * a, 2 * c, 2 * b);
            p.each_element(u, [&](const PlateCorners& cs, const document::PlateResultants& r) {
                const Eigen::Vector3d m = in_element_axes(global, cs);
                EXPECT_NEAR(r.mx, m(0), 1e-6 * m.norm());
                EXPECT_NEAR(r.my, m(1), 1e-6 * m.norm());
                EXPECT_NEAR(r.mxy, m(2), 1e-6 * m.norm());
                EXPECT_NEAR(std::hypot(r.qx, r.qy), 0.0, 1e-6 * m.norm());
                EXPECT_NEAR(std::hypot(r.nx, r.ny, r.nxy), 0.0, 1e-6 * m.norm());
            });
        }
    }
}

// An offset plate stretched at its mid-surface and bent at once: the nodes
// carry the reference surface, which moves by the mid-surface's motion less
// e θ (ux − e θy, uy + e θx). The inner nodes must follow, and the
// resultants are those of the mid-surface's strain and curvature.
TEST(PlatePatch, OffsetPlateStretchedAndBent) {
    const double ex = 2e-4, ey = -1e-4, gxy = 3e-4;  // at the mid-surface
    const double a = 1e-3, b = -4e-4, c = 6e-4;      // w = a x² + b xy + c y²
    const double e = 0.12;
    for (const PlateTheory theory : {PlateTheory::Kirchhoff, PlateTheory::Mindlin}) {
        for (const bool quads : {false, true}) {
            SCOPED_TRACE(std::string(theory == PlateTheory::Kirchhoff ? "Kirchhoff " : "Mindlin ") +
                         (quads ? "quads" : "triangles"));
            const Patch p(quads, theory, e);
            const Eigen::VectorXd u = p.solve([&](double x, double y) {
                const double w = a * x * x + b * x * y + c * y * y;
                const double rx = b * x + 2 * c * y, ry = -(2 * a * x + b * y);
                return std::array<double, 6>{ex * x + 0.5 * gxy * y - e * ry, ey * y + 0.5 * gxy * x + e * rx, w, rx, ry,
                                             0};
            });
            const Matrix3 d = isotropic_plane_stress_matrix(kE, kNu);
            const Eigen::Vector3d n_global = 0.15 * d * Eigen::Vector3d(ex, ey, gxy);
            const Eigen::Vector3d m_global = (std::pow(0.15, 3) / 12.0) * d * Eigen::Vector3d(2 * a, 2 * c, 2 * b);
            p.each_element(u, [&](const PlateCorners& cs, const document::PlateResultants& r) {
                const Eigen::Vector3d n = in_element_axes(n_global, cs), m = in_element_axes(m_global, cs);
                EXPECT_NEAR(r.nx, n(0), 1e-6 * n.norm());
                EXPECT_NEAR(r.ny, n(1), 1e-6 * n.norm());
                EXPECT_NEAR(r.nxy, n(2), 1e-6 * n.norm());
                EXPECT_NEAR(r.mx, m(0), 1e-6 * m.norm());
                EXPECT_NEAR(r.my, m(1), 1e-6 * m.norm());
                EXPECT_NEAR(r.mxy, m(2), 1e-6 * m.norm());
            });
        }
    }
}

}  // namespace
}  // namespace zelk::plates
