// Element end forces (the `end_forces` call of the member and plate
// families) and the reactions summed from them, checked against statics:
// an element's end forces are the forces its nodes exert on it, so together
// with the loads on the element they balance, force and moment, for any
// displacement of its nodes; and the reactions of a whole structure balance
// its applied loads. The load resultants are integrated here in closed form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "assembly/element_family.hpp"
#include "document/zelk.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"

#include "linear_test_support.hpp"
#include "model_builder.hpp"

namespace zelk::assembly {
namespace {

using document::MemberType;
using Vec3 = Eigen::Vector3d;

constexpr double kE = 2.1e11;
constexpr double kG = 8.1e10;
constexpr double kDensity = 7850.0;
constexpr double kArea = 4e-3;
constexpr double kIy = 6e-5;
constexpr double kIz = 2e-5;
constexpr double kJ = 3e-7;
constexpr std::uint32_t kCase = 1;

// A force and its moment about the origin.
struct Wrench {
    Vec3 force = Vec3::Zero();
    Vec3 moment = Vec3::Zero();

    void add(const Vec3& at, const Vec3& f, const Vec3& m = Vec3::Zero()) {
        force += f;
        moment += at.cross(f) + m;
    }
};

Vec3 vec(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }

Vec3 node_at(const document::Model& model, std::uint32_t id) {
    for (const document::Node& n : model.nodes)
        if (n.id == id) return {n.X, n.Y, n.Z};
    throw std::runtime_error("no node " + std::to_string(id));
}

// Where a member end lies: its node moved by the end's offset (global axes).
Vec3 end_at(const document::Model& model, std::uint32_t node, const std::optional<document::MemberEndOffset>& o) {
    return node_at(model, node) + (o ? Vec3(o->X, o->Y, o->Z) : Vec3::Zero());
}

// A linearly varying line load from q0 at `from` to q1 at `to` (fractions
// of the member from a to b), along d: the trapezoid's area at its centroid.
void add_line_load(Wrench& w, const Vec3& a, const Vec3& b, const document::DistributedLoad& l) {
    const double length = (b - a).norm();
    const double stretch = (l.end_frac - l.start_frac) * length;
    const double q0 = l.magnitude, q1 = l.end_magnitude;
    const double resultant = stretch * (q0 + q1) / 2.0;
    const double centroid = l.start_frac * length + stretch * (q0 + 2.0 * q1) / (3.0 * (q0 + q1));
    w.add(a + (b - a) / length * centroid, resultant * vec(l.direction));
}

// The wrench of an element's end forces, each node's block at its node.
Wrench end_force_wrench(const PreparedModel& prepared, const ElementFamily& family, std::size_t element,
                        const ElementVector& v) {
    const double* values = std::visit([](const auto& form) { return form.values.data(); }, v.form);
    const ElementNodes nodes = family.nodes(prepared, element);
    Wrench w;
    for (std::size_t a = 0; a < nodes.count; ++a) {
        const double* f = values + 7 * a;
        w.add(node_at(prepared.model(), nodes.ids[a]), Vec3(f[0], f[1], f[2]), Vec3(f[3], f[4], f[5]));
    }
    return w;
}

// Every DOF of the model moved by a fixed pattern of small values, rotations
// and warping included.
std::vector<double> some_displacement(std::size_t n) {
    std::vector<double> u(n);
    for (std::size_t i = 0; i < n; ++i) u[i] = 1e-3 * std::sin(1.7 * static_cast<double>(i) + 0.3);
    return u;
}

void expect_balanced(const Wrench& ends, const Wrench& loads, bool moments, const std::string& what) {
    const double scale = std::max({ends.force.norm(), loads.force.norm(), 1.0});
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(ends.force[k] + loads.force[k], 0.0, 1e-9 * scale) << what << ": force " << k;
    if (!moments) return;
    const double moment_scale = std::max({ends.moment.norm(), loads.moment.norm(), 1.0});
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(ends.moment[k] + loads.moment[k], 0.0, 1e-9 * moment_scale) << what << ": moment " << k;
}

struct MemberCase {
    std::string name;
    MemberType type = MemberType::Normal;
    // A start hinge releasing both bending moments, end offsets.
    bool hinged = false;
    bool offsets = false;
    bool line_loads = true;
    // Tension and compression only: engaged in the active set.
    bool engaged = true;
    bool self_weight = false;
    model::SetFormulation formulation = model::SetFormulation::FirstOrder;
    // None expected: a member that carries nothing to its nodes.
    bool none = false;
    // The geometric stiffness at the undeformed nodes balances forces only.
    bool moments = true;
};

TEST(ElementEndForces, MembersOfEveryKindBalanceTheirLoads) {
    const std::vector<MemberCase> cases = {
        {.name = "beam"},
        {.name = "hinged beam with offsets", .hinged = true, .offsets = true},
        {.name = "beam, P-Delta", .formulation = model::SetFormulation::PDelta, .moments = false},
        {.name = "hinged beam, P-Delta",
         .hinged = true,
         .formulation = model::SetFormulation::PDelta,
         .moments = false},
        {.name = "truss", .type = MemberType::Truss},
        {.name = "truss, second order",
         .type = MemberType::Truss,
         .formulation = model::SetFormulation::PDelta,
         .moments = false},
        {.name = "tension, engaged", .type = MemberType::Tension},
        {.name = "compression, engaged", .type = MemberType::Compression},
        // Slack: no axial force, its own loads to its ends as a simply
        // supported span's.
        {.name = "tension, disengaged", .type = MemberType::Tension, .engaged = false},
        {.name = "cable", .type = MemberType::Cable, .line_loads = false},
        {.name = "cable under its weight", .type = MemberType::Cable, .line_loads = false, .self_weight = true},
        {.name = "rigid", .type = MemberType::Rigid, .none = true},
    };
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ModelBuilder b;
        b.material(1, kE, kG, kDensity);
        b.section(1, kArea, kIy, kIz, kJ);
        b.node(1, 0.5, -0.2, 0.3);
        b.node(2, 4.1, 1.3, -1.2);
        document::Member& m = b.member(1, 1, 2, 1, c.type);
        if (c.hinged) {
            document::MemberHinge& h = b.hinge(1);
            h.rotational_release_my = 0.0;
            h.rotational_release_mz = 0.0;
            m.start_hinge = 1;
        }
        if (c.offsets) {
            m.start_offset = document::MemberEndOffset{0.1, 0.25, 0.0};
            m.end_offset = document::MemberEndOffset{-0.2, 0.0, 0.15};
        }
        if (c.line_loads) {
            b.line_load(kCase, 1, 2.0e3, 5.0e3, {0.2, -1.0, 0.4});
            b.line_load(kCase, 1, 3.0e3, 3.0e3, {1.0, 0.0, 0.0}, 0.25, 0.6);
        }
        b.options().enable_self_weight = c.self_weight;
        b.options().gravity_direction = {0.0, -1.0, 0.0};

        const PreparedModel prepared(b.z);
        SolveState state;
        state.trial.displacement = some_displacement(prepared.dof_count());
        if (!c.engaged) state.active_set[1] = false;
        const SetLoads loads = set_loads(prepared, document::LoadReference::load_case(kCase));
        EndForceOptions options;
        options.loads = &loads;
        options.formulation = c.formulation;

        const std::optional<ElementVector> v = member_family().end_forces(prepared, state, 0, options);
        ASSERT_EQ(v.has_value(), !c.none);
        if (c.none) continue;

        Wrench applied;
        const Vec3 a = end_at(b.z.model, 1, m.start_offset);
        const Vec3 e = end_at(b.z.model, 2, m.end_offset);
        for (const document::LoadCase& lc : b.z.analysis.load_cases)
            for (const document::DistributedLoad& l : lc.distributed_loads) add_line_load(applied, a, e, l);
        if (c.self_weight) {
            // The cable's weight |g| rho A L; where along the sagging cable
            // it acts depends on the shape, so only the forces are compared.
            applied.add((a + e) / 2.0,
                        std::fabs(b.options().gravity_factor) * kDensity * kArea * (e - a).norm() * Vec3(0, -1, 0));
        }
        expect_balanced(end_force_wrench(prepared, member_family(), 0, *v), applied, c.moments && !c.self_weight,
                        c.name);
    }
}

TEST(ElementEndForces, PlateElementsBalanceTheirPressure) {
    struct Case {
        std::string name;
        std::vector<std::array<double, 3>> corners;
    };
    const std::vector<Case> cases = {
        {"tilted triangle", {{0.0, 0.0, 0.0}, {2.0, 0.3, 0.4}, {0.4, 1.6, -0.2}}},
        {"rectangle", {{0.0, 0.0, 1.0}, {2.5, 0.0, 1.0}, {2.5, 1.5, 1.0}, {0.0, 1.5, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ModelBuilder b;
        b.material(1, kE, kG);
        b.nodes(1, c.corners);
        std::vector<std::uint32_t> ids;
        for (std::uint32_t i = 1; i <= c.corners.size(); ++i) ids.push_back(i);
        b.plate(1, ids, 1, 0.2);
        const double pressure = 4.0e3;
        const Vec3 direction = Vec3(0.3, -0.4, -1.0);
        b.plate_pressure(kCase, 1, pressure, {direction.x(), direction.y(), direction.z()}, true);

        const PreparedModel prepared(b.z);
        SolveState state;
        state.trial.displacement = some_displacement(prepared.dof_count());
        const SetLoads loads = set_loads(prepared, document::LoadReference::load_case(kCase));
        EndForceOptions options;
        options.loads = &loads;
        const std::optional<ElementVector> v = plate_family().end_forces(prepared, state, 0, options);
        ASSERT_TRUE(v.has_value());

        // The pressure's resultant at the area centroid (a triangle, or a
        // rectangle: the mean of the corners either way).
        Vec3 centroid = Vec3::Zero();
        for (const auto& p : c.corners) centroid += vec(p);
        centroid /= static_cast<double>(c.corners.size());
        const Vec3 p0 = vec(c.corners[0]);
        double area = 0.0;
        for (std::size_t k = 1; k + 1 < c.corners.size(); ++k)
            area += 0.5 * (vec(c.corners[k]) - p0).cross(vec(c.corners[k + 1]) - p0).norm();
        Wrench applied;
        applied.add(centroid, pressure * area * direction.normalized());
        expect_balanced(end_force_wrench(prepared, plate_family(), 0, *v), applied, true, c.name);
    }
}

// A 3 x 3 m slab at z = 0 (2 x 2 quads) on four columns fixed at z = -3,
// an edge beam along y = 0 and a truss brace from a column foot to the slab
// centre. Under a pressure on the slab, a line load on the edge beam, a
// load at the centre and a horizontal load at a slab corner, the reactions
// balance the applied loads: their resultant force and moment are those of
// the loads, negated.
TEST(ElementEndForces, ReactionsOfASlabOnColumnsBalanceTheLoads) {
    test_support::ModelBuilder b;
    b.material(1, kE, kG);
    b.section(1, kArea, kIy, kIz, kJ);
    const double side = 3.0, height = 3.0;
    const auto grid = b.plate_grid(2, 2, side, side, true, 1, 0.2);
    b.support(1, "FFFFFF");
    const std::array<std::uint32_t, 4> corners = {grid.id(0, 0), grid.id(2, 0), grid.id(2, 2), grid.id(0, 2)};
    std::vector<std::uint32_t> feet;
    for (const std::uint32_t top : corners) {
        const Vec3 p = node_at(b.z.model, top);
        feet.push_back(b.add_node(p.x(), p.y(), -height, 1));
        b.add_member(feet.back(), top, 1);
    }
    const std::uint32_t edge_1 = b.add_member(grid.id(0, 0), grid.id(1, 0), 1).id;
    const std::uint32_t edge_2 = b.add_member(grid.id(1, 0), grid.id(2, 0), 1).id;
    b.add_member(feet[0], grid.id(1, 1), 1, MemberType::Truss);

    const double pressure = 2.5e3, line = 4.0e3, centre = 1.2e4, horizontal = 3.0e3;
    for (std::uint32_t e = 1; e <= 4; ++e) b.plate_pressure(kCase, e, pressure, {0.0, 0.0, -1.0}, true);
    b.line_load(kCase, edge_1, line, line, {0.0, 0.0, -1.0});
    b.line_load(kCase, edge_2, line, line, {0.0, 0.0, -1.0});
    b.nodal_load(kCase, grid.id(1, 1), centre, {0.0, 0.0, -1.0});
    b.nodal_load(kCase, grid.id(2, 2), horizontal, {1.0, 0.0, 0.0});

    test_support::Solving solving(b.z);
    const document::Results r = test_support::solve_case(solving, kCase);

    Wrench applied;
    applied.add(Vec3(side / 2, side / 2, 0.0), Vec3(0.0, 0.0, -pressure * side * side));
    applied.add(Vec3(side / 2, 0.0, 0.0), Vec3(0.0, 0.0, -line * side));
    applied.add(node_at(b.z.model, grid.id(1, 1)), Vec3(0.0, 0.0, -centre));
    applied.add(node_at(b.z.model, grid.id(2, 2)), Vec3(horizontal, 0.0, 0.0));

    Wrench reactions;
    for (const std::uint32_t foot : feet) {
        const document::NodeForces& f = r.reaction_nodes.at(foot).nodal_forces;
        reactions.add(node_at(b.z.model, foot), Vec3(f.fx, f.fy, f.fz), Vec3(f.mx, f.my, f.mz));
    }
    expect_balanced(reactions, applied, true, "reactions");
    // The slab, its beams and its brace all carry load to the feet.
    for (const std::uint32_t foot : feet) EXPECT_GT(r.reaction_nodes.at(foot).nodal_forces.fz, 0.0) << foot;
}

}  // namespace
}  // namespace zelk::assembly
