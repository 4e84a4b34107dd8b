// The member mass matrix: its entries, the mass per length from a weight or
// from the section, the members that carry none; the kinetic energy of rigid
// motions (translations and rotations about arbitrary points, inclined and
// rolled members, end offsets) against the integral over the member axis; and
// the first bending frequencies of a simply supported beam against
// (n pi / L)^2 sqrt(EI / m), converging with the element count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "assembly/context.hpp"
#include "assembly/element_assembly.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "dynamics/mass_matrix.hpp"
#include "dynamics/messages.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_mass.hpp"
#include "kernels/eigen_solver.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"

#include "model_builder.hpp"

using namespace zelk;
using namespace zelk::elements;
using document::MassFormulation;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSteelDensity = 7850.0;

// Nodes 1 and 2, material 1 and section 1 (no torsion constant), and the
// maps the element functions read; the members are the tests' own.
struct Records {
    test_support::ModelBuilder b;
    AssemblyContext context;

    Records(Vec3 start, Vec3 end, double area, double i_y, double i_z) {
        b.nodes(1, {{start.x(), start.y(), start.z()}, {end.x(), end.y(), end.z()}});
        b.material(1, 2.1e11, 0.0, kSteelDensity);
        b.section(1, area, i_y, i_z, 0.0);
        for (const auto& n : b.z.model.nodes) context.nodes[n.id] = &n;
        context.materials[1] = &b.z.model.materials[0];
        context.sections[1] = &b.z.model.sections[0];
    }
    Records(const Records&) = delete;  // the maps point into this one's builder
};

document::Member member_1_2(document::MemberType type = document::MemberType::Normal) {
    document::Member m;
    m.id = 1;
    m.start_node_id = 1;
    m.end_node_id = 2;
    m.section = 1;
    m.member_type = type;
    return m;
}

TEST(MemberMass, EntriesOfBothFormulations) {
    const MemberMassDensity d{78.5, 0.3};
    const double l = 4.0;
    const Matrix14 c = member_local_mass(d, l, MassFormulation::Consistent);
    const double w = 78.5 * l / 420.0;
    EXPECT_DOUBLE_EQ(c(1, 1), 156.0 * w);
    EXPECT_DOUBLE_EQ(c(0, 0), 2.0 * 78.5 * l / 6.0);
    EXPECT_DOUBLE_EQ(c(0, 7), 78.5 * l / 6.0);
    EXPECT_DOUBLE_EQ(c(3, 10), 0.3 * l / 6.0);
    EXPECT_DOUBLE_EQ(c(5, 12), -3.0 * l * l * w);
    EXPECT_DOUBLE_EQ(c(1, 5), 22.0 * l * w);
    EXPECT_DOUBLE_EQ(c(2, 4), -22.0 * l * w);
    EXPECT_DOUBLE_EQ(c(2, 11), 13.0 * l * w);
    EXPECT_TRUE(c.isApprox(c.transpose(), 0.0));
    EXPECT_EQ(c.row(6).norm() + c.row(13).norm(), 0.0);  // no warping mass

    const Matrix14 lumped = member_local_mass(d, l, MassFormulation::Lumped);
    Matrix14 expected = Matrix14::Zero();
    for (const int i : {0, 1, 2, 7, 8, 9}) expected(i, i) = 78.5 * l / 2.0;
    expected(3, 3) = expected(10, 10) = 0.3 * l / 2.0;
    EXPECT_EQ(lumped, expected);
}

TEST(MemberMass, MassPerLengthFromWeightOrSection) {
    Records r({0, 0, 0}, {4, 0, 0}, 0.01, 2e-5, 3e-5);
    document::AnalysisOptions options;
    EXPECT_EQ(gravity_acceleration(options), 9.81);
    options.gravity_factor = 0.0;
    EXPECT_EQ(gravity_acceleration(options), 9.81);
    options.gravity_factor = -10.0;
    EXPECT_EQ(gravity_acceleration(options), 10.0);

    document::Member m = member_1_2();
    MemberMassDensity d = member_mass_density(m, r.context.materials, r.context.sections, 9.81);
    EXPECT_DOUBLE_EQ(d.per_length, 78.5);
    EXPECT_DOUBLE_EQ(d.torsional, kSteelDensity * 5e-5);
    m.weight = 981.0;  // the weight wins over the section, the inertia stays
    d = member_mass_density(m, r.context.materials, r.context.sections, 9.81);
    EXPECT_DOUBLE_EQ(d.per_length, 100.0);
    EXPECT_DOUBLE_EQ(d.torsional, kSteelDensity * 5e-5);
    m.section.reset();
    d = member_mass_density(m, r.context.materials, r.context.sections, 9.81);
    EXPECT_DOUBLE_EQ(d.per_length, 100.0);
    EXPECT_EQ(d.torsional, 0.0);

    // No mass at all: rigid and cable members, a member with neither weight
    // nor section.
    for (const auto type : {document::MemberType::Rigid, document::MemberType::Cable}) {
        document::Member weighted = member_1_2(type);
        weighted.weight = 500.0;
        EXPECT_FALSE(member_global_mass(weighted, r.context, 9.81, MassFormulation::Consistent).has_value());
    }
    document::Member bare = member_1_2();
    bare.section.reset();
    EXPECT_FALSE(member_global_mass(bare, r.context, 9.81, MassFormulation::Lumped).has_value());
    EXPECT_TRUE(member_global_mass(member_1_2(document::MemberType::Truss), r.context, 9.81,
                                   MassFormulation::Lumped)
                    .has_value());
}

// 2T of a rigid motion v(p) = v0 + omega x (p - c) of the whole member: the
// consistent matrix integrates mu |v|^2 along the axis exactly (the shapes
// hold linear fields), the lumped one takes half the mass at each end; both
// add the twist rho J L (omega . axis)^2 and nothing for bending rotations.
double rigid_energy(const Vec3& p0, const Vec3& p1, const MemberMassDensity& d, const Vec3& v0, const Vec3& omega,
                    const Vec3& c, MassFormulation f) {
    const auto v = [&](const Vec3& p) -> Vec3 { return v0 + omega.cross(p - c); };
    const double l = (p1 - p0).norm();
    const double twist = omega.dot((p1 - p0) / l);
    double translation = 0.0;
    if (f == MassFormulation::Lumped) {
        translation = d.per_length * l / 2.0 * (v(p0).squaredNorm() + v(p1).squaredNorm());
    } else {  // Simpson's rule is exact for the quadratic |v(s)|^2
        translation = d.per_length * l / 6.0 *
                      (v(p0).squaredNorm() + 4.0 * v((p0 + p1) / 2.0).squaredNorm() + v(p1).squaredNorm());
    }
    return translation + d.torsional * l * twist * twist;
}

TEST(MemberMass, RigidMotionsCarryTheKineticEnergyOfTheMember) {
    struct Geometry {
        const char* what;
        Vec3 a, b;
        double roll;
        std::optional<document::MemberEndOffset> start_offset, end_offset;
    };
    const std::vector<Geometry> geometries{
        {"along X", {0, 0, 0}, {5, 0, 0}, 0.0, {}, {}},
        {"vertical, rolled", {1, 0, 2}, {1, 3, 2}, 0.7, {}, {}},
        {"inclined, rolled", {0.5, -1, 2}, {3, 2.5, -1}, -1.1, {}, {}},
        {"with end offsets", {0, 0, 0}, {4, 1, 0}, 0.3, document::MemberEndOffset{0.2, 0.0, 0.1},
         document::MemberEndOffset{-0.3, 0.05, 0.0}},
    };
    struct Motion {
        Vec3 v0, omega, c;
    };
    const std::vector<Motion> motions{
        {{1.0, -2.0, 0.5}, {0, 0, 0}, {0, 0, 0}},
        {{0, 0, 0}, {0.0, 0.0, 1.0}, {0, 0, 0}},
        {{0, 0, 0}, {0.3, -0.8, 0.5}, {1.0, 2.0, -0.5}},
        {{0.2, 0.1, -0.4}, {1.0, 0.5, 0.0}, {-2.0, 0.0, 3.0}},
    };
    for (const Geometry& g : geometries) {
        Records r(g.a, g.b, 0.012, 3e-5, 8e-5);
        document::Member m = member_1_2();
        m.rotation_angle = g.roll;
        m.start_offset = g.start_offset;
        m.end_offset = g.end_offset;
        const MemberMassDensity d = member_mass_density(m, r.context.materials, r.context.sections, 9.81);
        const Vec3 p0 = member_start_position(m, r.context.nodes);
        const Vec3 p1 = member_end_position(m, r.context.nodes);
        for (const auto f : {MassFormulation::Consistent, MassFormulation::Lumped}) {
            const Matrix14 mg = *member_global_mass(m, r.context, 9.81, f);
            for (const Motion& mo : motions) {
                Vector14 u = Vector14::Zero();
                u.segment<3>(0) = mo.v0 + mo.omega.cross(g.a - mo.c);
                u.segment<3>(3) = mo.omega;
                u.segment<3>(7) = mo.v0 + mo.omega.cross(g.b - mo.c);
                u.segment<3>(10) = mo.omega;
                const double expected = rigid_energy(p0, p1, d, mo.v0, mo.omega, mo.c, f);
                EXPECT_NEAR(u.dot(mg * u), expected, 1e-10 * expected)
                    << g.what << (f == MassFormulation::Lumped ? " lumped" : " consistent");
            }
        }
    }
}

// A pinned bar's mass moves with its ends across it too (linear shapes, no
// turn of its nodes, no twist), and a hinged end's with the member's own end:
// the mass of a member whose my and mz are released at both ends is the
// bar's across it, its stretch and twist as they were; any rigid motion
// still carries the member's kinetic energy.
TEST(MemberMass, PinnedBarsAndHingedEndsCarryTheirMassWithTheirEnds) {
    Records r({0, 0, 0}, {4, 0, 0}, 0.01, 2e-5, 3e-5);
    r.b.z.model.sections[0].j = 1e-6;
    r.b.z.model.materials[0].g_mod = 8.1e10;
    document::MemberHinge& pins = r.b.hinge(1);
    pins.rotational_release_my = 0.0;
    pins.rotational_release_mz = 0.0;
    document::MemberHinge& one = r.b.hinge(2);
    one.rotational_release_mz = 0.0;
    for (const auto& h : r.b.z.model.member_hinges) r.context.member_hinges[h.id] = &h;
    const double mu_l = 78.5 * 4.0;

    const document::Member bar = member_1_2(document::MemberType::Truss);
    document::Member pinned = member_1_2();
    pinned.start_hinge = 1;
    pinned.end_hinge = 1;
    const Matrix14 plain = *member_global_mass(member_1_2(), r.context, 9.81, MassFormulation::Consistent);
    const Matrix14 b = *member_global_mass(bar, r.context, 9.81, MassFormulation::Consistent);
    const Matrix14 p = *member_global_mass(pinned, r.context, 9.81, MassFormulation::Consistent);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(b(a, a), mu_l / 3.0, 1e-9) << a;
        EXPECT_NEAR(b(a, 7 + a), mu_l / 6.0, 1e-9) << a;
        EXPECT_NEAR(b(7 + a, 7 + a), mu_l / 3.0, 1e-9) << a;
        EXPECT_NEAR(p(a, a), mu_l / 3.0, 1e-9) << a;
        EXPECT_NEAR(p(a, 7 + a), mu_l / 6.0, 1e-9) << a;
    }
    for (const int d : {3, 4, 5, 6, 10, 11, 12, 13}) EXPECT_EQ(b.row(d).norm(), 0.0) << d;
    for (const int d : {4, 5, 11, 12}) EXPECT_NEAR(p.row(d).norm(), 0.0, 1e-9 * mu_l) << d;
    EXPECT_NEAR(p(3, 3), plain(3, 3), 1e-12);  // the twist keeps its inertia
    EXPECT_NEAR(p(3, 10), plain(3, 10), 1e-12);
    const Matrix14 lumped = *member_global_mass(bar, r.context, 9.81, MassFormulation::Lumped);
    for (const int d : {0, 1, 2, 7, 8, 9}) EXPECT_NEAR(lumped(d, d), mu_l / 2.0, 1e-9);
    EXPECT_NEAR(lumped.norm(), std::sqrt(6.0) * mu_l / 2.0, 1e-9);

    document::Member propped = member_1_2();
    propped.end_hinge = 2;
    MemberMassDensity d = member_mass_density(propped, r.context.materials, r.context.sections, 9.81);
    MemberMassDensity bar_d = d;
    bar_d.torsional = 0.0;
    const Vec3 c(1.0, -2.0, 0.5), v0(0.3, 0.2, -0.1), omega(0.4, -0.7, 1.1);
    Vector14 u = Vector14::Zero();
    u.segment<3>(0) = v0 + omega.cross(Vec3(0, 0, 0) - c);
    u.segment<3>(3) = omega;
    u.segment<3>(7) = v0 + omega.cross(Vec3(4, 0, 0) - c);
    u.segment<3>(10) = omega;
    for (const auto f : {MassFormulation::Consistent, MassFormulation::Lumped}) {
        const double whole = rigid_energy({0, 0, 0}, {4, 0, 0}, d, v0, omega, c, f);
        for (const document::Member& m : {pinned, propped})
            EXPECT_NEAR(u.dot(*member_global_mass(m, r.context, 9.81, f) * u), whole, 1e-10 * whole);
        const double translation = rigid_energy({0, 0, 0}, {4, 0, 0}, bar_d, v0, omega, c, f);
        EXPECT_NEAR(u.dot(*member_global_mass(bar, r.context, 9.81, f) * u), translation, 1e-10 * translation);
    }
}

// A simply supported steel beam along X, bending in the X-Y plane about
// local z, modelled with `elements` equal members.
struct BeamModel {
    test_support::ModelBuilder b;
    std::vector<std::size_t> held;
};

BeamModel simply_supported_beam(int elements, double length) {
    BeamModel m;
    m.b.material(1, 2.1e11, 8.1e10, kSteelDensity);
    m.b.section(1, 0.01, 2e-4, 1e-4, 1e-5);
    // Nodes 1 .. elements + 1 along X, members 1 .. elements.
    m.b.simply_supported_beam(length, 1, std::nullopt, std::nullopt, static_cast<std::uint32_t>(elements));
    for (int i = 0; i <= elements; ++i)
        for (const std::size_t k : {2u, 3u, 4u, 6u}) m.held.push_back(7u * i + k);  // planar X-Y
    m.held.insert(m.held.end(), {0u, 1u, 7u * elements + 1u});  // pin and roller
    return m;
}

std::vector<double> beam_frequencies(int elements, MassFormulation f) {
    const double length = 10.0;
    BeamModel m = simply_supported_beam(elements, length);
    const model::PreparedModel prepared(m.b.z);
    const AssemblyContext& context = prepared.context();
    const kernels::CscMatrix k = assembly::assemble_elastic_stiffness(prepared, {});
    kernels::SparseAssembler mass(k.nrows);
    for (const auto& mem : m.b.z.model.members)
        assembly::element_matrix_assemble(member_end_dofs(*context.dof_layout, mem), mass,
                                          *member_global_mass(mem, context, 9.81, f));
    const kernels::EigenSolution s =
        kernels::solve_generalized_eigen(k, kernels::build_csc(mass), m.held, {3, 1e-12, 300});
    std::vector<double> omegas;
    for (const auto& p : s.pairs) omegas.push_back(std::sqrt(p.eigenvalue));
    return omegas;
}

TEST(MemberMass, SimplySupportedBeamFrequenciesConvergeToTheClosedForm) {
    const double length = 10.0, ei = 2.1e11 * 1e-4, mu = kSteelDensity * 0.01;
    const auto exact = [&](int n) { return std::pow(n * kPi / length, 2) * std::sqrt(ei / mu); };
    for (const auto f : {MassFormulation::Consistent, MassFormulation::Lumped}) {
        std::vector<double> previous_error(3, INFINITY);
        for (const int elements : {4, 8, 16}) {
            const std::vector<double> omegas = beam_frequencies(elements, f);
            ASSERT_EQ(omegas.size(), 3u);
            for (int n = 1; n <= 3; ++n) {
                const double error = std::fabs(omegas[n - 1] / exact(n) - 1.0);
                EXPECT_LT(error, previous_error[n - 1]) << elements << " elements, mode " << n;
                previous_error[n - 1] = error;
                // The consistent mass bounds the frequencies from above.
                if (f == MassFormulation::Consistent) {
                    EXPECT_GT(omegas[n - 1], exact(n));
                }
            }
        }
        const double tight = f == MassFormulation::Consistent ? 1e-4 : 2e-3;
        for (int n = 1; n <= 3; ++n) EXPECT_LT(previous_error[n - 1], tight) << "mode " << n;
    }
}

}  // namespace

namespace {

// Three nodes in a row, two members, masses on the nodes and two plates.
test_support::ModelBuilder masses_model() {
    BeamModel m = simply_supported_beam(2, 4.0);
    auto& model = m.b.z.model;
    document::NodalMass at3;
    at3.node = 3;
    at3.mass = 5.0;
    at3.inertia_x = 0.0;
    at3.inertia_z = 2.0;
    document::NodalMass nowhere;
    nowhere.node = 9;
    nowhere.mass = 7.0;
    model.nodal_masses = {at3, nowhere};
    m.b.node(4, 0.0, 0.0, 2.0);
    m.b.node(5, 2.0, 0.0, 2.0);
    m.b.plate(1, {1, 2, 5, 4}, 1, 0.2);  // 2 m x 2 m
    m.b.plate(2, {1, 2, 3, 5, 4}, 1, 0.2);
    model.materials[0].density = 2500.0;  // for the plate; the members then weigh 25 kg/m
    return m.b;
}

TEST(MassMatrix, NodalMassesAndPlatesOnTheDiagonalMembersInBetween) {
    const test_support::ModelBuilder b = masses_model();
    const model::PreparedModel prepared(b.z);
    const AssemblyContext& context = prepared.context();
    const kernels::CscMatrix m = dynamics::assemble_mass_matrix(prepared, MassFormulation::Lumped);
    EXPECT_EQ(m.nrows, context.dof_layout->total_dof_count());
    const kernels::DenseMatrix d = kernels::sparse_to_dense_symmetric(m);
    const double plate_share = 2500.0 * 0.2 * 4.0 / 4.0;  // 500 kg at each node of the quad
    const double member_share = 2500.0 * 0.01 * 2.0 / 2.0;  // half a 2 m member at each of its ends
    EXPECT_DOUBLE_EQ(d.at(14, 14), 5.0 + member_share);
    EXPECT_DOUBLE_EQ(d.at(19, 19), 2.0);
    EXPECT_DOUBLE_EQ(d.at(17, 17), 2500.0 * 3e-4 * 2.0 / 2.0);  // torsional inertia of the member only
    EXPECT_DOUBLE_EQ(d.at(21, 21), plate_share);                // node 4: the quad alone
    EXPECT_DOUBLE_EQ(d.at(0, 0), plate_share + member_share);
    EXPECT_DOUBLE_EQ(d.at(7, 7), plate_share + 2.0 * member_share);
    EXPECT_EQ(d.at(18, 18), 0.0);  // no inertia about y at node 3
    EXPECT_EQ(d.at(24, 24), 0.0);  // the quad puts nothing on rotations
    // The whole structure translated: every kilogram once.
    for (const auto f : {MassFormulation::Lumped, MassFormulation::Consistent}) {
        const kernels::CscMatrix mf = dynamics::assemble_mass_matrix(prepared, f);
        kernels::DenseMatrix u(mf.nrows, 1);
        for (std::size_t n = 0; n < 5; ++n) u.at(7 * n + 1, 0) = 1.0;
        const kernels::DenseMatrix mu = kernels::sparse_mul_dense(mf, u);
        double total = 0.0;
        for (std::size_t i = 0; i < mf.nrows; ++i) total += u.data[i] * mu.data[i];
        EXPECT_NEAR(total, 4.0 * 2500.0 * 0.01 + 5.0 + 4.0 * plate_share, 1e-9);
    }
}

// A plate's mass lies at its mid-surface: for any rigid motion (velocity v0,
// turn ω about c) the mass matrix of a tilted quad and a triangle, their
// mid-surfaces off their nodes by `offset` along their normals, carries the
// kinetic energy Σ m |v0 + ω × (p + e n − c)|² of ρ t A / (nodes) at each
// node's point of the mid-surface.
TEST(MassMatrix, AnOffsetPlatesMassMovesWithItsMidSurface) {
    for (const double offset : {0.0, 0.3, -0.25}) {
        SCOPED_TRACE(offset);
        test_support::ModelBuilder b;
        b.nodes(1, {{0, 0, 0}, {2, 0, 0.5}, {2, 1.5, 1.0}, {0, 1.5, 0.5}, {-1, 0.5, 0.0}});
        b.material(1, 3e10, 1.25e10, 2500.0);
        b.plate(1, {1, 2, 3, 4}, 1, 0.2).offset = offset;
        b.plate(2, {1, 4, 5}, 1, 0.2).offset = offset;
        const model::PreparedModel prepared(b.z);
        const kernels::DenseMatrix m =
            kernels::sparse_to_dense_symmetric(dynamics::assemble_mass_matrix(prepared, MassFormulation::Lumped));
        const auto point = [&](std::uint32_t id) {
            const document::Node& n = b.z.model.nodes[id - 1];
            return Vec3(n.X, n.Y, n.Z);
        };
        struct Element {
            std::vector<std::uint32_t> nodes;
            Vec3 area;  // the vector area
        };
        const std::vector<Element> elements{{{1, 2, 3, 4}, (point(3) - point(1)).cross(point(4) - point(2)) / 2.0},
                                            {{1, 4, 5}, (point(4) - point(1)).cross(point(5) - point(1)) / 2.0}};
        const Vec3 v0(0.2, -0.4, 0.1), omega(0.7, 0.3, -0.5), c(1.0, -0.5, 2.0);
        std::vector<double> u(m.nrows, 0.0);
        for (std::uint32_t id = 1; id <= 5; ++id) {
            const Vec3 velocity = v0 + omega.cross(point(id) - c);
            for (int k = 0; k < 3; ++k) {
                u[7 * (id - 1) + k] = velocity[k];
                u[7 * (id - 1) + 3 + k] = omega[k];
            }
        }
        double expected = 0.0;
        for (const Element& e : elements) {
            const double share = 2500.0 * 0.2 * e.area.norm() / static_cast<double>(e.nodes.size());
            for (const std::uint32_t id : e.nodes)
                expected += share * (v0 + omega.cross(point(id) + offset * e.area.normalized() - c)).squaredNorm();
        }
        double energy = 0.0;
        for (std::size_t i = 0; i < m.nrows; ++i)
            for (std::size_t j = 0; j < m.nrows; ++j) energy += u[i] * m.at(i, j) * u[j];
        EXPECT_NEAR(energy, expected, 1e-12 * expected);
        // At its nodes the mass lies on their translations alone.
        if (offset == 0.0) {
            for (std::size_t i = 0; i < m.nrows; ++i) EXPECT_EQ(m.at(i, i) != 0.0, i % 7 < 3) << i;
        }
    }
}

TEST(MassMatrix, NegativeMassesAreRefusedNamingTheirRecord) {
    struct Case {
        void (*spoil)(document::Model&);
        std::string_view code;
        std::vector<std::string> fields;  // the record, the field and the values, as the message gives them
    };
    const std::vector<Case> cases{
        {[](document::Model& m) { m.members[1].weight = -50.0; },
         dynamics::messages::kNegativeMemberMass.code,
         {"Member 2 ", "(-5.09683995922528 kg/m", "weight of -50 N/m"}},
        {[](document::Model& m) { m.nodal_masses[0].mass = -1.0; },
         dynamics::messages::kNegativeNodalMass.code,
         {"node 3 ", "negative mass (-1)"}},
        {[](document::Model& m) { m.nodal_masses[0].inertia_z = -0.5; },
         dynamics::messages::kNegativeNodalMass.code,
         {"node 3 ", "negative inertia_z (-0.5)"}},
    };
    for (const Case& c : cases) {
        test_support::ModelBuilder b = masses_model();
        c.spoil(b.z.model);
        const model::PreparedModel prepared(b.z);
        try {
            dynamics::assemble_mass_matrix(prepared, MassFormulation::Consistent);
            ADD_FAILURE() << c.code << ": accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), c.code) << e.message();
            for (const std::string& field : c.fields)
                EXPECT_NE(e.message().find(field), std::string::npos) << field << " in " << e.message();
        }
    }
}

}  // namespace
