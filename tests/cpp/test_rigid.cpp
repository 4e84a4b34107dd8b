// Rigid groups, the rigid-link transformation with its connector-DOF
// snapshots, and supports on the reduced system. Expected values are worked
// out by hand from rigid-body kinematics (u_slave = u_parent + theta x r) and
// from closed-form beam results, never taken from an earlier run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/rigid_graph.hpp"
#include "assembly/rigid_transform.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_constraints.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "document/model.hpp"
#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "kernels/sparse.hpp"
#include "model_builder.hpp"

using namespace zelk;
using namespace zelk::assembly;
using namespace zelk::kernels;
using document::MemberType;

namespace {

document::Node node(std::uint32_t id, double x, double y, double z, std::optional<std::uint32_t> support = {}) {
    document::Node n;
    n.id = id;
    n.X = x;
    n.Y = y;
    n.Z = z;
    n.nodal_support = support;
    return n;
}

document::Member member(std::uint32_t id, std::uint32_t a, std::uint32_t b, MemberType type = MemberType::Rigid) {
    document::Member m;
    m.id = id;
    m.start_node_id = a;
    m.end_node_id = b;
    m.member_type = type;
    if (type != MemberType::Rigid) m.section = 1;
    return m;
}

std::string error_of(const document::Model& model) {
    try {
        build_rigid_groups(model);
    } catch (const Error& e) {
        return e.message();
    }
    return "no error";
}

// ---------------------------------------------------------------------------
// Rigid groups

TEST(RigidGroups, NoRigidMembersGiveNoGroups) {
    document::Model model;
    model.nodes = {node(1, 0, 0, 0), node(2, 1, 0, 0)};
    model.members = {member(1, 1, 2, MemberType::Normal)};
    const RigidGraph g = build_rigid_groups(model);
    EXPECT_TRUE(g.edges.empty());
    EXPECT_TRUE(g.masters.empty());
    EXPECT_TRUE(g.supported_nodes.empty());
}

TEST(RigidGroups, MasterChoiceSupportThenAttachmentThenSmallestId) {
    struct Case {
        const char* what;
        std::vector<document::Node> nodes;
        std::vector<document::Member> members;
        std::vector<document::PlateElement> plates;
        RigidGraph expected;
    };
    document::PlateElement plate;
    plate.id = 1;
    plate.node_ids = {5, 9, 10};
    const std::vector<Case> cases = {
        {"plain: the smaller id",
         {node(5, 1, 2, 3), node(3, 0, 0, 1)},
         {member(7, 5, 3)},
         {},
         {{{3, 5, 1, 2, 2}}, {3}, {{}}}},
        {"a supported node wins",
         {node(5, 1, 2, 3, 1), node(3, 0, 0, 1)},
         {member(7, 5, 3)},
         {},
         {{{5, 3, -1, -2, -2}}, {5}, {{5}}}},
        {"of two supported nodes the attached one wins",
         {node(3, 0, 0, 0, 1), node(5, 2, 0, 0, 1), node(6, 2, 1, 0)},
         {member(1, 3, 5), member(2, 5, 6, MemberType::Truss)},
         {},
         {{{5, 3, -2, 0, 0}}, {5}, {{3, 5}}}},
        {"of two supported nodes neither attached the smaller id wins",
         {node(8, 0, 0, 0, 1), node(4, 0, 3, 0, 2)},
         {member(1, 8, 4)},
         {},
         {{{4, 8, 0, -3, 0}}, {4}, {{4, 8}}}},
        {"a plate corner counts as attached",
         {node(5, 0, 0, 0), node(2, 0, 0, 4), node(9, 1, 0, 0), node(10, 0, 1, 0)},
         {member(1, 2, 5)},
         {plate},
         {{{5, 2, 0, 0, 4}}, {5}, {{}}}},
    };
    for (const Case& c : cases) {
        document::Model model;
        model.nodes = c.nodes;
        model.members = c.members;
        model.plate_elements = c.plates;
        EXPECT_EQ(build_rigid_groups(model), c.expected) << c.what;
    }
}

TEST(RigidGroups, ChainAndBranchesInBreadthFirstTreeOrder) {
    // Chain 1 - 2 - 3 (members 20, 10) with a beam at node 2 only; a branch
    // 3 - 4 and 3 - 5 further out. Master 2; edges leave 2 in member order
    // (10 to node 3 before 20 to node 1), then node 3's children.
    document::Model model;
    model.nodes = {node(1, 0, 0, 0), node(2, 1, 0, 0), node(3, 2, 0, 0), node(4, 2, 1, 0), node(5, 2, 0, 1),
                   node(6, 1, -1, 0)};
    model.members = {member(20, 1, 2), member(10, 2, 3), member(31, 5, 3), member(30, 3, 4),
                     member(99, 2, 6, MemberType::Normal)};
    const RigidGraph g = build_rigid_groups(model);
    const std::vector<RigidEdge> expected = {
        {2, 3, 1, 0, 0}, {2, 1, -1, 0, 0}, {3, 4, 0, 1, 0}, {3, 5, 0, 0, 1}};
    EXPECT_EQ(g.edges, expected);
    EXPECT_EQ(g.masters, std::vector<std::uint32_t>{2});
}

TEST(RigidGroups, GroupsInOrderOfTheirSmallestNode) {
    // Group {4, 7} is listed first in the model, group {2, 9} holds node 2.
    document::Model model;
    model.nodes = {node(4, 0, 0, 0), node(7, 1, 0, 0), node(2, 0, 5, 0, 3), node(9, 0, 6, 0)};
    model.members = {member(1, 7, 4), member(2, 9, 2)};
    const RigidGraph g = build_rigid_groups(model);
    EXPECT_EQ(g.masters, (std::vector<std::uint32_t>{2, 4}));
    EXPECT_EQ(g.supported_nodes, (std::vector<std::vector<std::uint32_t>>{{2}, {}}));
    const std::vector<RigidEdge> expected = {{2, 9, 0, 1, 0}, {4, 7, 1, 0, 0}};
    EXPECT_EQ(g.edges, expected);
}

TEST(RigidGroups, EveryNonMasterNodeIsTheSlaveOfExactlyOneEdgeReachedBeforeItLeaves) {
    // A star of chains around node 10: ten nodes in one tree.
    document::Model model;
    model.nodes.push_back(node(10, 0, 0, 0));
    std::uint32_t id = 1, mid = 1;
    for (int arm = 0; arm < 3; ++arm) {
        std::uint32_t prev = 10;
        for (int s = 1; s <= 3; ++s, ++id) {
            model.nodes.push_back(node(id, arm + 0.5 * s, s, arm));
            model.members.push_back(member(mid++, prev, id));
            prev = id;
        }
    }
    const RigidGraph g = build_rigid_groups(model);
    ASSERT_EQ(g.edges.size(), 9u);
    std::vector<int> seen_as_slave(11, 0);
    for (std::size_t e = 0; e < g.edges.size(); ++e) {
        const RigidEdge& edge = g.edges[e];
        ++seen_as_slave[edge.slave];
        // The parent is the master or was reached by an earlier edge.
        if (edge.master != g.masters[0]) {
            bool reached = false;
            for (std::size_t f = 0; f < e; ++f) reached |= g.edges[f].slave == edge.master;
            EXPECT_TRUE(reached) << "edge " << e;
        }
    }
    for (std::uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(seen_as_slave[n], n == g.masters[0] ? 0 : 1) << n;
}

TEST(RigidGroups, Failures) {
    struct Case {
        const char* what;
        std::vector<document::Node> nodes;
        std::vector<document::Member> members;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"two rigid members between the same nodes",
         {node(1, 0, 0, 0), node(2, 1, 0, 0)},
         {member(1, 1, 2), member(2, 2, 1)},
         "Rigid cycle detected involving node 2."},
        {"a triangle",
         {node(1, 0, 0, 0), node(2, 1, 0, 0), node(3, 0, 1, 0)},
         {member(1, 1, 2), member(2, 2, 3), member(3, 3, 1)},
         "Rigid cycle detected involving node 3."},
        {"both ends at one point",
         {node(1, 0, 0, 0), node(2, 1e-13, 0, 0)},
         {member(4, 1, 2)},
         "Rigid member 4 has zero length."},
        {"both ends the same node", {node(1, 0, 0, 0)}, {member(4, 1, 1)}, "Rigid member 4 has zero length."},
        {"both end nodes missing names the start node",
         {node(1, 0, 0, 0)},
         {member(6, 8, 9)},
         "Node 8 not found for rigid member 6"},
        {"a missing end node",
         {node(1, 0, 0, 0)},
         {member(6, 1, 9)},
         "Node 9 not found for rigid member 6"},
        {"member checks in member order and before the cycle check",
         {node(1, 0, 0, 0), node(2, 1, 0, 0)},
         {member(1, 1, 2), member(2, 2, 1), member(3, 2, 2)},
         "Rigid member 3 has zero length."},
    };
    for (const Case& c : cases) {
        document::Model model;
        model.nodes = c.nodes;
        model.members = c.members;
        EXPECT_EQ(error_of(model), c.message) << c.what;
    }
}

TEST(RigidGroups, ALaterNodeWithTheSameIdReplacesTheEarlier) {
    document::Model model;
    model.nodes = {node(1, 0, 0, 0), node(2, 0, 0, 0), node(2, 0, 3, 0)};
    model.members = {member(1, 1, 2)};
    EXPECT_EQ(build_rigid_groups(model).edges, (std::vector<RigidEdge>{{1, 2, 0, 3, 0}}));
}


// ---------------------------------------------------------------------------
// Helpers for whole models

constexpr double kE = 210e9;
constexpr double kG = 80e9;
constexpr double kArea = 0.01;
constexpr double kIy = 8e-5;  // bending in the local x-z plane
constexpr double kIz = 5e-5;  // bending in the local x-y plane
constexpr double kJ = 2e-5;

// The material and section of the members (rigid ones have none), rigid
// members solved as `strategy` says. Supports are given by their codes
// (test_support::conditions): "------" holds nothing, "" (every condition
// absent) holds X .. RZ and leaves warping free.
test_support::ModelBuilder frame_model(document::RigidStrategy strategy = document::RigidStrategy::LinearMpc) {
    test_support::ModelBuilder b;
    b.options().rigid_strategy = strategy;
    b.material(1, kE, kG, 7850);
    b.section(1, kArea, kIy, kIz, kJ);
    return b;
}

std::size_t dof(std::uint32_t node_id, int k) { return 7 * (node_id - 1) + static_cast<std::size_t>(k); }

// The model as the solves see it.
model::PreparedModel prepared(const document::ZELK& doc) { return model::PreparedModel(doc); }

DenseMatrix load_vector(const document::ZELK& doc, std::vector<std::pair<std::size_t, double>> entries) {
    DenseMatrix f(prepared(doc).dof_count(), 1);
    for (const auto& [i, v] : entries) f.at(i, 0) += v;
    return f;
}

CscMatrix global_stiffness(const document::ZELK& doc) { return assemble_global_stiffness(prepared(doc), {}, false); }

// Rigid links eliminated, supports on the reduced system, solution expanded.
DenseMatrix solve_with_rigid_links(const document::ZELK& doc, const DenseMatrix& f,
                                   const ConstraintTrace& trace = {}) {
    const RigidMpcTransform tr = build_rigid_mpc_transform(prepared(doc));
    CscMatrix k_r = sparse_congruence(global_stiffness(doc), tr.t);
    DenseMatrix f_r = sparse_transpose_mul_dense(tr.t, f);
    apply_support_constraints(prepared(doc), {}, tr, k_r, f_r, trace);
    const std::optional<DenseMatrix> u_r = SparseSolver().factorise_and_solve(k_r, f_r);
    if (!u_r) throw std::runtime_error("reduced system has no solution");
    return expand_reduced_vector(tr, *u_r);
}

// Rigid members as stiff members, supports by penalty.
DenseMatrix solve_with_stiff_members(const document::ZELK& doc, const DenseMatrix& f) {
    const std::vector<std::size_t> held = fixed_support_dofs(prepared(doc), {});
    DenseMatrix f_held = f;
    const CscMatrix k_held = apply_penalty_constraints_zero_rhs(global_stiffness(doc), f_held, held);
    const std::optional<DenseMatrix> u = SparseSolver().factorise_and_solve(k_held, f_held);
    if (!u) throw std::runtime_error("system has no solution");
    return *u;
}

DenseMatrix dense_of(const CscMatrix& a) {
    DenseMatrix d(a.nrows, a.ncols);
    for (std::size_t j = 0; j < a.ncols; ++j)
        for (std::size_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) d.at(a.row_idx[p], j) += a.values[p];
    return d;
}

// Row i of T as a dense list over the reduced columns.
std::vector<double> row_of(const RigidMpcTransform& tr, std::size_t i) {
    const DenseMatrix t = dense_of(tr.t);
    std::vector<double> r(t.ncols);
    for (std::size_t j = 0; j < t.ncols; ++j) r[j] = t.at(i, j);
    return r;
}

// ---------------------------------------------------------------------------
// Sparse congruence with a sparse T

TEST(SparseCongruence, MatchesTheDenseTripleProduct) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> val(-2.0, 2.0);
    const std::size_t n = 13, m = 6;
    // Symmetric A with a sparse pattern, a sparse rectangular T.
    SparseAssembler as(n);
    for (std::size_t i = 0; i < n; ++i) as.push(i, i, 10.0 + val(rng));
    for (int k = 0; k < 20; ++k) {
        const std::size_t i = rng() % n, j = rng() % n;
        const double v = val(rng);
        as.push(i, j, v);
        as.push(j, i, v);
    }
    const CscMatrix a = build_csc(as);
    std::vector<std::vector<std::pair<std::size_t, double>>> cols(m);
    DenseMatrix td(n, m);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < m; ++j)
            if (rng() % 3 == 0) td.at(i, j) = val(rng);
    CscMatrix t;
    t.nrows = n;
    t.ncols = m;
    t.col_ptr.push_back(0);
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = 0; i < n; ++i)
            if (td.at(i, j) != 0.0) {
                t.row_idx.edit().push_back(i);
                t.values.push_back(td.at(i, j));
            }
        t.col_ptr.push_back(t.row_idx.size());
    }
    const DenseMatrix ad = dense_of(a);
    const DenseMatrix c = dense_of(sparse_congruence(a, t));
    ASSERT_EQ(c.nrows, m);
    ASSERT_EQ(c.ncols, m);
    for (std::size_t p = 0; p < m; ++p)
        for (std::size_t q = 0; q < m; ++q) {
            double ref = 0.0;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) ref += td.at(i, p) * ad.at(i, j) * td.at(j, q);
            EXPECT_NEAR(c.at(p, q), ref, 1e-12 * std::max(1.0, std::fabs(ref))) << p << "," << q;
        }
    DenseMatrix x(n, 2);
    for (double& v : x.data) v = val(rng);
    const DenseMatrix y = sparse_transpose_mul_dense(t, x);
    for (std::size_t p = 0; p < m; ++p)
        for (std::size_t k = 0; k < 2; ++k) {
            double ref = 0.0;
            for (std::size_t i = 0; i < n; ++i) ref += td.at(i, p) * x.at(i, k);
            EXPECT_NEAR(y.at(p, k), ref, 1e-13);
        }
}

// ---------------------------------------------------------------------------
// The rigid-link transformation

TEST(RigidTransform, RigidMemberStrategyIsTheIdentityOverEveryDof) {
    test_support::ModelBuilder b = frame_model(document::RigidStrategy::RigidMember);
    document::ZELK& doc = b.z;
    b.node(1, 0, 0, 0);
    b.node(3, 1, 0, 0);
    b.member(1, 1, 3, std::nullopt, MemberType::Rigid);
    const RigidMpcTransform tr = build_rigid_mpc_transform(prepared(doc));
    ASSERT_EQ(tr.full_dof_count(), 14u);  // two nodes, whatever their ids
    ASSERT_EQ(tr.reduced_dof_count(), 14u);
    const DenseMatrix t = dense_of(tr.t);
    for (std::size_t i = 0; i < 14; ++i) {
        EXPECT_EQ(tr.reduced_column(i), i);
        for (std::size_t j = 0; j < 14; ++j) EXPECT_EQ(t.at(i, j), i == j ? 1.0 : 0.0);
    }
    DenseMatrix u_r(14, 1);
    for (std::size_t i = 0; i < 14; ++i) u_r.at(i, 0) = 0.5 * static_cast<double>(i) - 3.0;
    EXPECT_EQ(expand_reduced_vector(tr, u_r), u_r);
}

TEST(RigidTransform, RigidArmRowsByHand) {
    // Nodes 1, 2, 3; the supported node 1 carries a rigid arm to node 2 at
    // offset (0, 0, 2); a beam 1 - 3 stiffens every DOF of nodes 1 and 3.
    test_support::ModelBuilder b = frame_model();
    document::ZELK& doc = b.z;
    b.node(1, 0, 0, 0, 1);
    b.node(2, 0, 0, 2);
    b.node(3, 4, 0, 0);
    b.support(1);
    b.member(1, 1, 2, std::nullopt, MemberType::Rigid);
    b.member(2, 1, 3, 1);
    const RigidMpcTransform tr = build_rigid_mpc_transform(prepared(doc));
    ASSERT_EQ(tr.reduced_dof_count(), 14u);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(tr.reduced_column(dof(1, k)), static_cast<std::size_t>(k));
        EXPECT_EQ(tr.reduced_column(dof(2, k)), std::nullopt);
        EXPECT_EQ(tr.reduced_column(dof(3, k)), static_cast<std::size_t>(7 + k));
    }
    // u2 = u1 + theta1 x (0, 0, 2): ux2 = ux1 + 2 ry1, uy2 = uy1 - 2 rx1,
    // uz2 = uz1; rotations and warping copied.
    const std::vector<std::vector<double>> expected = {
        {1, 0, 0, 0, 2, 0, 0}, {0, 1, 0, -2, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0},
        {0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 1, 0},  {0, 0, 0, 0, 0, 0, 1}};
    for (int k = 0; k < 7; ++k) {
        std::vector<double> want(14, 0.0);
        std::copy(expected[k].begin(), expected[k].end(), want.begin());
        EXPECT_EQ(row_of(tr, dof(2, k)), want) << "row " << k;
    }
}

TEST(RigidTransform, EveryGroupNodeMovesWithItsMasterAsOneRigidBody) {
    // A chain M - A - C with a branch A - D, arbitrary offsets: whatever the
    // master does, every node must follow u = u_M + theta_M x (p - p_M).
    test_support::ModelBuilder b = frame_model();
    document::ZELK& doc = b.z;
    b.node(1, 0.3, -0.2, 0.1, 1);
    b.node(2, 1.1, 0.4, -0.7);
    b.node(3, 1.9, 1.3, 0.2);
    b.node(4, 0.6, 1.7, 1.5);
    b.node(5, -3, 0, 0);
    b.support(1, "------");
    b.member(1, 1, 2, std::nullopt, MemberType::Rigid);
    b.member(2, 2, 3, std::nullopt, MemberType::Rigid);
    b.member(3, 4, 2, std::nullopt, MemberType::Rigid);
    b.member(4, 5, 1, 1);
    const RigidMpcTransform tr = build_rigid_mpc_transform(prepared(doc));
    DenseMatrix u_r(tr.reduced_dof_count(), 1);
    const double theta[3] = {0.013, -0.021, 0.034};
    const double trans[3] = {0.5, -0.25, 0.125};
    for (int k = 0; k < 3; ++k) {
        u_r.at(*tr.reduced_column(dof(1, k)), 0) = trans[k];
        u_r.at(*tr.reduced_column(dof(1, 3 + k)), 0) = theta[k];
    }
    u_r.at(*tr.reduced_column(dof(1, 6)), 0) = 0.75;
    const DenseMatrix u = expand_reduced_vector(tr, u_r);
    for (std::uint32_t id = 2; id <= 4; ++id) {
        const auto& n = doc.model.nodes[id - 1];
        const double r[3] = {n.X - 0.3, n.Y + 0.2, n.Z - 0.1};
        const double cross[3] = {theta[1] * r[2] - theta[2] * r[1], theta[2] * r[0] - theta[0] * r[2],
                                 theta[0] * r[1] - theta[1] * r[0]};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(u.at(dof(id, k), 0), trans[k] + cross[k], 1e-15) << "node " << id << " k " << k;
            EXPECT_EQ(u.at(dof(id, 3 + k), 0), theta[k]);
        }
        EXPECT_EQ(u.at(dof(id, 6), 0), 0.75);
    }
}

TEST(RigidTransform, UnstiffenedDofsAreDroppedUnlessTheyDriveAStiffenedSlave) {
    // Node 1 is the supported master, reached otherwise only by the truss
    // 1 - 4: its rotations and warping are stiffened by nothing. Its rigid
    // arm leads to node 2, where the beam 2 - 3 stiffens every DOF: node 1
    // keeps all seven variables. Node 4 (truss only) keeps its translations.
    test_support::ModelBuilder b = frame_model();
    document::ZELK& doc = b.z;
    b.node(1, 0, 0, 0, 1);
    b.node(2, 1, 0, 0);
    b.node(3, 1, 3, 0);
    b.node(4, 0, -2, 0);
    b.support(1, "------");
    b.member(1, 1, 2, std::nullopt, MemberType::Rigid);
    b.member(2, 2, 3, 1);
    b.member(3, 1, 4, 1, MemberType::Truss);
    const std::vector<std::size_t> u = unstiffened_dofs(prepared(doc));
    for (int k = 3; k < 7; ++k) ASSERT_TRUE(std::binary_search(u.begin(), u.end(), dof(1, k))) << k;

    const RigidMpcTransform tr = build_rigid_mpc_transform(prepared(doc));
    for (int k = 0; k < 7; ++k) EXPECT_TRUE(tr.reduced_column(dof(1, k))) << "master DOF " << k;
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(tr.reduced_column(dof(4, k)));
    for (int k = 3; k < 7; ++k) {
        EXPECT_FALSE(tr.reduced_column(dof(4, k)));
        for (const double v : row_of(tr, dof(4, k))) EXPECT_EQ(v, 0.0);
    }
    // 7 (node 1) + 7 (node 3) + 3 (node 4).
    EXPECT_EQ(tr.reduced_dof_count(), 17u);
}

TEST(RigidTransform, SlaveDofsThatFollowOnlyADroppedParentDofAreHeldAtZero) {
    // Master 1 and slave 2 at offset (0, 1, 0), each held by a truss only.
    // The slave's translations are stiffened and follow the master's rx
    // (uz2 = uz1 + rx1) and rz (ux2 = ux1 - rz1), so those stay; the
    // master's ry and warping drive nothing stiffened and are dropped, and
    // so the slave's ry and warping rows are empty.
    test_support::ModelBuilder b = frame_model();
    document::ZELK& doc = b.z;
    b.node(1, 0, 0, 0, 1);
    b.node(2, 0, 1, 0);
    b.node(3, 2, 0, 0);
    b.node(4, 2, 1, 0);
    b.support(1, "------");
    b.member(1, 1, 2, std::nullopt, MemberType::Rigid);
    b.member(2, 1, 3, 1, MemberType::Truss);
    b.member(3, 2, 4, 1, MemberType::Truss);
    const RigidMpcTransform tr = build_rigid_mpc_transform(prepared(doc));
    EXPECT_TRUE(tr.reduced_column(dof(1, 3)));
    EXPECT_FALSE(tr.reduced_column(dof(1, 4)));
    EXPECT_TRUE(tr.reduced_column(dof(1, 5)));
    EXPECT_FALSE(tr.reduced_column(dof(1, 6)));
    const auto col = [&](int k) { return *tr.reduced_column(dof(1, k)); };
    const std::vector<std::vector<std::pair<int, double>>> expected = {
        {{0, 1.0}, {5, -1.0}}, {{1, 1.0}}, {{2, 1.0}, {3, 1.0}}, {{3, 1.0}}, {}, {{5, 1.0}}, {}};
    for (int k = 0; k < 7; ++k) {
        std::vector<double> want(tr.reduced_dof_count(), 0.0);
        for (const auto& [j, v] : expected[k]) want[col(j)] = v;
        EXPECT_EQ(row_of(tr, dof(2, k)), want) << k;
    }
}

// A cantilever 1 - 2 fixed at node 1, a beam 2 - 3 on a roller at node 3,
// the end of 1 - 2 hinged about global z at node 2 by a scissor hinge; an
// unrelated rigid arm from node 3 to node 4 makes the solve eliminate links.
test_support::ModelBuilder scissor_model() {
    test_support::ModelBuilder b = frame_model();
    b.node(1, 0, 0, 0, 1);
    b.node(2, 2, 0, 0);
    b.node(3, 5, 0, 0, 2);
    b.node(4, 5, 0, 1);
    b.support(1);
    b.support(2, "-F----");  // a roller on Y
    b.member(1, 1, 2, 1);
    b.member(2, 2, 3, 1);
    b.member(3, 3, 4, std::nullopt, MemberType::Rigid);
    document::ScissorHinge& hinge = b.scissor_hinge(1);
    hinge.axes.kind = document::ReleaseAxesKind::Global;
    hinge.rotational_release_z = 0.0;
    b.member_set(1, {1}).scissor_hinge = 1;
    return b;
}

TEST(RigidTransform, ScissorHingeReleasesKeepTheirOwnVariables) {
    const document::ZELK doc = scissor_model().z;
    const auto layout = prepared(doc).shared_dof_layout();
    ASSERT_EQ(layout->connector_dofs.size(), 1u);
    const std::size_t c = layout->connector_dofs[0].dof;
    const RigidMpcTransform tr = build_rigid_mpc_transform(prepared(doc));
    ASSERT_TRUE(tr.reduced_column(c));
    EXPECT_EQ(tr.t.ncols, tr.reduced_dof_count());

    // Load P down at node 2. The beam 2 - 3 is a pinned link that carries no
    // shear, so the cantilever takes P alone: uy2 = -P L^3 / (3 E I_z). Were
    // the hinge held at zero, the end would be guided: -P L^3 / (12 E I_z).
    const double p = 1000.0, l = 2.0;
    const DenseMatrix u = solve_with_rigid_links(doc, load_vector(doc, {{dof(2, 1), -p}}));
    EXPECT_NEAR(u.at(dof(2, 1), 0), -p * l * l * l / (3 * kE * kIz), 1e-9 * p * l * l * l / (3 * kE * kIz));
    // The cantilever's end turns by -P L^2 / (2 E I_z); the hinge DOF holds it.
    EXPECT_NEAR(u.at(c, 0), -p * l * l / (2 * kE * kIz), 1e-9 * p * l * l / (2 * kE * kIz));
}

TEST(RigidTransform, UnstiffenedConnectorDofsAreDropped) {
    // The same hinge with member 1 a truss: nothing stiffens the rz of its
    // end, so the connector DOF is dropped (row of zeros).
    document::ZELK doc = scissor_model().z;
    doc.model.members[0].member_type = MemberType::Truss;
    const auto layout = prepared(doc).shared_dof_layout();
    ASSERT_EQ(layout->connector_dofs.size(), 1u);
    const std::size_t c = layout->connector_dofs[0].dof;
    const RigidMpcTransform tr = build_rigid_mpc_transform(prepared(doc));
    EXPECT_FALSE(tr.reduced_column(c));
    for (const double v : row_of(tr, c)) EXPECT_EQ(v, 0.0);
}

TEST(RigidTransform, GroupFailuresPassOnUnchanged) {
    test_support::ModelBuilder b = frame_model();
    document::ZELK& doc = b.z;
    b.node(1, 0, 0, 0);
    b.node(2, 0, 0, 0);
    b.member(5, 1, 2, std::nullopt, MemberType::Rigid);
    try {
        build_rigid_mpc_transform(prepared(doc));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Rigid member 5 has zero length.");
    }
}

// ---------------------------------------------------------------------------
// Connector DOFs

TEST(ConnectorDofs, OnlyAScissorHingeNumbersThem) {
    EXPECT_TRUE(has_extra_dofs(prepared(scissor_model().z)));
    test_support::ModelBuilder b = frame_model();
    b.node(1, 0, 0, 0);
    b.node(2, 1, 0, 0);
    b.member(1, 1, 2, 1);
    EXPECT_FALSE(has_extra_dofs(prepared(b.z)));
}

// ---------------------------------------------------------------------------
// Supports on the reduced system

struct ReducedSystem {
    RigidMpcTransform tr;
    CscMatrix k0;  // T^T K T before any support
    DenseMatrix f0;
};

ReducedSystem reduce(const document::ZELK& doc, const DenseMatrix& f) {
    ReducedSystem rs;
    rs.tr = build_rigid_mpc_transform(prepared(doc));
    rs.k0 = sparse_congruence(global_stiffness(doc), rs.tr.t);
    rs.f0 = sparse_transpose_mul_dense(rs.tr.t, f);
    return rs;
}

double max_abs_diag(const DenseMatrix& k) {
    double d = 0.0;
    for (std::size_t i = 0; i < k.nrows; ++i) d = std::max(d, std::fabs(k.at(i, i)));
    return d;
}

void expect_eliminated(const DenseMatrix& k, const DenseMatrix& f, std::size_t c, const std::string& what) {
    for (std::size_t j = 0; j < k.ncols; ++j) {
        EXPECT_EQ(k.at(c, j), c == j ? 1.0 : 0.0) << what << " row, column " << j;
        EXPECT_EQ(k.at(j, c), c == j ? 1.0 : 0.0) << what << " column, row " << j;
    }
    EXPECT_EQ(f.at(c, 0), 0.0) << what;
}

TEST(SupportConstraints, RetainedSupportDofsAreEliminatedExactlyAtEverySupportedNode) {
    // Node 1 fixed, node 3 a roller on Y and master of a rigid arm, node 5 a
    // fixed support that only a plate element reaches.
    test_support::ModelBuilder b = scissor_model();
    b.node(5, 0, 5, 0, 3);
    b.node(6, 1, 5, 0);
    b.node(7, 0, 6, 0);
    b.support(3);
    b.material(90, 3.0e10, 1.25e10);  // concrete
    b.plate(1, {5, 6, 7}, 90, 0.2);
    const document::ZELK& doc = b.z;
    const RigidMpcTransform tr = build_rigid_mpc_transform(prepared(doc));
    const std::size_t m = tr.reduced_dof_count();
    // A stand-in for T^T K T: every entry filled, so a wiped row shows.
    SparseAssembler as(m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j) as.push(i, j, i == j ? 10.0 + static_cast<double>(i) : 0.5);
    CscMatrix k = build_csc(as);
    DenseMatrix f(m, 1);
    for (std::size_t i = 0; i < m; ++i) f.at(i, 0) = 1.0 + static_cast<double>(i);

    std::vector<ConstraintEvent> events;
    apply_support_constraints(prepared(doc), {}, tr, k, f, [&](const ConstraintEvent& e) { events.push_back(e); });
    const DenseMatrix kd = dense_of(k);
    std::vector<std::size_t> held;
    for (int k6 = 0; k6 < 6; ++k6) held.push_back(dof(1, k6));
    held.push_back(dof(3, 1));
    for (int k6 = 0; k6 < 6; ++k6) held.push_back(dof(5, k6));
    std::vector<bool> wiped(m, false);
    for (const std::size_t i : held) {
        ASSERT_TRUE(tr.reduced_column(i)) << i;
        expect_eliminated(kd, f, *tr.reduced_column(i), "DOF " + std::to_string(i));
        wiped[*tr.reduced_column(i)] = true;
    }
    // Everything else untouched.
    for (std::size_t i = 0; i < m; ++i) {
        if (wiped[i]) continue;
        EXPECT_EQ(f.at(i, 0), 1.0 + static_cast<double>(i));
        for (std::size_t j = 0; j < m; ++j)
            if (!wiped[j]) {
                EXPECT_EQ(kd.at(i, j), i == j ? 10.0 + static_cast<double>(i) : 0.5);
            }
    }
    // Exact eliminations are traced for rotations only, in DOF order.
    ASSERT_EQ(events.size(), 6u);
    const char* names[3] = {"RX", "RY", "RZ"};
    for (int e = 0; e < 6; ++e) {
        const std::uint32_t id = e < 3 ? 1 : 5;
        EXPECT_EQ(events[e].node_id, id);
        EXPECT_EQ(events[e].dof, names[e % 3]);
        EXPECT_TRUE(events[e].retained_in_reduced);
        EXPECT_EQ(events[e].method, ConstraintMethod::ExactRetained);
        EXPECT_EQ(events[e].pivot_index, tr.reduced_column(dof(id, 3 + e % 3)));
        EXPECT_FALSE(events[e].penalty_alpha);
    }
}

// A rigid pair: node 2 is the master (supported by a support that holds
// nothing, and reached by the beam 2 - 3), node 1 the slave at `offset` from
// it with the support of codes `slave_support`; node 3 is fixed.
document::ZELK slave_support_model(std::array<double, 3> offset, std::string_view slave_support) {
    test_support::ModelBuilder b = frame_model();
    b.node(1, 2 + offset[0], offset[1], offset[2], 1);
    b.node(2, 2, 0, 0, 2);
    b.node(3, 0, 0, 0, 3);
    b.support(1, slave_support);
    b.support(2, "------");
    b.support(3);
    b.member(1, 2, 1, std::nullopt, MemberType::Rigid);
    b.member(2, 3, 2, 1);
    return b.z;
}

TEST(SupportConstraints, MethodFollowsTheShareOfTheLargestEntryOfTheSlaveRow) {
    const std::string_view x_only = "F-----";
    struct Case {
        const char* what;
        std::array<double, 3> offset;
        bool one_hot;
    };
    // Row ux of the slave: 1 at the master's ux, -ry at its rz.
    const std::vector<Case> cases = {
        {"offset along x: a unit row", {1, 0, 0}, true},
        {"offset (0, 1, 0): half and half", {0, 1, 0}, false},
        {"off-pivot share exactly 5 %", {0, 0.05, 0}, true},
        {"off-pivot share just above 5 %", {0, 0.0500001, 0}, false},
    };
    for (const Case& c : cases) {
        const document::ZELK doc = slave_support_model(c.offset, x_only);
        ReducedSystem rs = reduce(doc, load_vector(doc, {{dof(2, 0), 3.0}}));
        ASSERT_EQ(build_rigid_groups(doc.model).masters, std::vector<std::uint32_t>{2}) << c.what;
        const std::size_t ux2 = *rs.tr.reduced_column(dof(2, 0));
        const std::size_t rz2 = *rs.tr.reduced_column(dof(2, 5));
        const DenseMatrix k0 = dense_of(rs.k0);
        CscMatrix k = rs.k0;
        DenseMatrix f = rs.f0;
        std::vector<ConstraintEvent> events;
        apply_support_constraints(prepared(doc), {}, rs.tr, k, f, [&](const ConstraintEvent& e) { events.push_back(e); });
        const DenseMatrix kd = dense_of(k);
        // Node 3's six DOFs come after node 1's ux, exactly eliminated.
        if (c.one_hot) {
            expect_eliminated(kd, f, ux2, c.what);
            EXPECT_EQ(events.size(), 3u) << c.what;  // node 3's rotations only
            continue;
        }
        ASSERT_EQ(events.size(), 4u) << c.what;
        const ConstraintEvent& e = events[0];
        EXPECT_EQ(e.node_id, 1u);
        EXPECT_EQ(e.dof, "UX");
        EXPECT_FALSE(e.retained_in_reduced);
        EXPECT_EQ(e.method, ConstraintMethod::Penalty);
        EXPECT_FALSE(e.pivot_index);
        const double alpha = 1000.0 * max_abs_diag(k0);
        ASSERT_TRUE(e.penalty_alpha);
        EXPECT_EQ(*e.penalty_alpha, alpha) << c.what;
        // alpha n n^T along n = (1, -ry) / |(1, -ry)|.
        const double ry = c.offset[1];
        const double n_ux = 1.0 / std::sqrt(1.0 + ry * ry), n_rz = -ry / std::sqrt(1.0 + ry * ry);
        EXPECT_NEAR(kd.at(ux2, ux2), k0.at(ux2, ux2) + alpha * n_ux * n_ux, 1e-12 * alpha) << c.what;
        EXPECT_NEAR(kd.at(ux2, rz2), k0.at(ux2, rz2) + alpha * n_ux * n_rz, 1e-12 * alpha) << c.what;
        EXPECT_NEAR(kd.at(rz2, rz2), k0.at(rz2, rz2) + alpha * n_rz * n_rz, 1e-12 * alpha) << c.what;
        EXPECT_EQ(f.at(ux2, 0), rs.f0.at(ux2, 0));  // the load stays
    }
}

TEST(SupportConstraints, PenaltiesScaleWithTheDiagonalAsEarlierConstraintsLeftIt) {
    // Slave 1 at (0, 1, 0) from master 2 with X and Z held: ux1 = ux2 - rz2
    // and uz1 = uz2 + rx2, two penalties in a row. Then node 2's own support
    // holds RZ, which wipes what the first penalty put on rz2.
    document::ZELK doc = slave_support_model({0, 1, 0}, "F-F---");
    doc.model.nodal_supports[1].RZ = test_support::fixed();
    ReducedSystem rs = reduce(doc, load_vector(doc, {{dof(2, 0), 3.0}, {dof(2, 5), 4.0}}));
    const auto col = [&](int k) { return *rs.tr.reduced_column(dof(2, k)); };
    const DenseMatrix k0 = dense_of(rs.k0);
    CscMatrix k = rs.k0;
    DenseMatrix f = rs.f0;
    std::vector<ConstraintEvent> events;
    apply_support_constraints(prepared(doc), {}, rs.tr, k, f, [&](const ConstraintEvent& e) { events.push_back(e); });
    const DenseMatrix kd = dense_of(k);

    const double a1 = 1000.0 * max_abs_diag(k0);
    // After the first penalty the diagonal of ux2 and rz2 each grew by a1 / 2.
    double d = 0.0;
    for (std::size_t i = 0; i < k0.nrows; ++i) {
        double v = k0.at(i, i);
        if (i == col(0) || i == col(5)) v += a1 / 2;
        d = std::max(d, std::fabs(v));
    }
    const double a2 = 1000.0 * d;
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].dof, "UX");
    EXPECT_EQ(events[1].dof, "UZ");
    EXPECT_EQ(*events[0].penalty_alpha, a1);
    EXPECT_NEAR(*events[1].penalty_alpha, a2, 1e-15 * a2);

    expect_eliminated(kd, f, col(5), "rz2 held by its own support");
    const double h = 0.5;  // the squares of the unit directions' entries
    EXPECT_NEAR(kd.at(col(0), col(0)), k0.at(col(0), col(0)) + a1 * h, 1e-12 * a1);
    EXPECT_NEAR(kd.at(col(2), col(2)), k0.at(col(2), col(2)) + a2 * h, 1e-12 * a2);
    EXPECT_NEAR(kd.at(col(2), col(3)), k0.at(col(2), col(3)) + a2 * h, 1e-12 * a2);
    EXPECT_NEAR(kd.at(col(3), col(3)), k0.at(col(3), col(3)) + a2 * h, 1e-12 * a2);
    EXPECT_EQ(f.at(col(0), 0), 3.0);
}

TEST(SupportConstraints, ASupportOnASlaveActsOnlyOnVariablesNotHeldBefore) {
    // Master 1 holds X and comes first; its slave 2 at (0, 1, 0) holds X too:
    // ux2 = ux1 - rz1. With ux1 already held the slave's support holds rz1
    // alone, exactly; a penalty along (ux1, rz1) would tie ux1 to rz1 again
    // and let the master's support go.
    test_support::ModelBuilder b = frame_model();
    document::ZELK& doc = b.z;
    b.node(1, 2, 0, 0, 1);
    b.node(2, 2, 1, 0, 2);
    b.node(3, 0, 0, 0, 3);
    b.support(1, "F-----");
    b.support(2, "F-----");
    b.support(3);
    b.member(1, 1, 2, std::nullopt, MemberType::Rigid);
    b.member(2, 1, 3, 1);
    ASSERT_EQ(build_rigid_groups(doc.model).masters, std::vector<std::uint32_t>{1});
    ReducedSystem rs = reduce(doc, load_vector(doc, {{dof(1, 1), 3.0}, {dof(1, 5), 4.0}}));
    CscMatrix k = rs.k0;
    DenseMatrix f = rs.f0;
    apply_support_constraints(prepared(doc), {}, rs.tr, k, f);
    const DenseMatrix kd = dense_of(k);
    expect_eliminated(kd, f, *rs.tr.reduced_column(dof(1, 0)), "ux1");
    expect_eliminated(kd, f, *rs.tr.reduced_column(dof(1, 5)), "rz1");
    EXPECT_EQ(f.at(*rs.tr.reduced_column(dof(1, 1)), 0), 3.0);
}

TEST(SupportConstraints, ASlaveDofWithAnEmptyRowAddsNothing) {
    // Master 1 and slave 2 held by trusses only: the slave's ry and warping
    // rows are empty (see the transformation tests). A support that holds
    // them without stiffening them (RY absent, warping one-way) changes
    // nothing, and rotations by penalty leave no trace.
    test_support::ModelBuilder b = frame_model();
    document::ZELK& doc = b.z;
    b.node(1, 0, 0, 0, 1);
    b.node(2, 0, 1, 0, 2);
    b.node(3, 2, 0, 0);
    b.node(4, 2, 1, 0);
    b.support(1, "------");
    b.support(2, "----.-P");  // RY absent, warping one-way
    b.member(1, 1, 2, std::nullopt, MemberType::Rigid);
    b.member(2, 1, 3, 1, MemberType::Truss);
    b.member(3, 2, 4, 1, MemberType::Truss);
    ReducedSystem rs = reduce(doc, load_vector(doc, {{dof(2, 0), 1.0}}));
    ASSERT_FALSE(rs.tr.reduced_column(dof(1, 4)));
    ASSERT_EQ(supported_full_dofs(prepared(doc), {}), (std::vector<std::uint64_t>{dof(2, 4), dof(2, 6)}));
    CscMatrix k = rs.k0;
    DenseMatrix f = rs.f0;
    int events = 0;
    apply_support_constraints(prepared(doc), {}, rs.tr, k, f, [&](const ConstraintEvent&) { ++events; });
    EXPECT_EQ(dense_of(k), dense_of(rs.k0));
    EXPECT_EQ(f, rs.f0);
    EXPECT_EQ(events, 0);
}

TEST(SupportConstraints, HeldDofsAreThoseASolveWithoutRigidLinksHolds) {
    test_support::ModelBuilder b = frame_model();
    document::ZELK& doc = b.z;
    b.node(1, 0, 0, 0, 1);
    b.node(2, 3, 0, 0, 2);
    b.node(3, 6, 0, 0, 3);
    b.node(4, 6, 0, 1);
    // X absent, Y Spring, Z one-way without stiffness, RX one-way with
    // stiffness 0, RY Free, RZ Fixed, warping Fixed.
    document::NodalSupport& a = b.support(1, "..PN-FF");
    a.Y = test_support::spring(5e6);
    a.RX->stiffness = 0.0;
    b.support(2, "-P----");  // Y one-way, lifted
    b.support(3);
    b.member(1, 1, 2, 1);
    b.member(2, 2, 3, 1);
    b.member(3, 3, 4, std::nullopt, MemberType::Rigid);
    model::SolveState state;
    state.lifted_support_dofs = {dof(2, 1)};

    const std::vector<std::uint64_t> held = supported_full_dofs(prepared(doc), state);
    const std::vector<std::uint64_t> expected = {dof(1, 0), dof(1, 2), dof(1, 5), dof(1, 6), dof(3, 0), dof(3, 1),
                                                 dof(3, 2), dof(3, 3), dof(3, 4), dof(3, 5)};
    EXPECT_EQ(held, expected);

    // Together with what nothing stiffens they are exactly what a solve
    // without rigid links holds, in this model and with the support lifted
    // back down.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) state.lifted_support_dofs.clear();
        std::vector<std::uint64_t> joined = supported_full_dofs(prepared(doc), state);
        for (const std::size_t i : unstiffened_dofs(prepared(doc))) joined.push_back(i);
        std::sort(joined.begin(), joined.end());
        joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
        const std::vector<std::size_t> fixed = fixed_support_dofs(prepared(doc), state);
        EXPECT_EQ(joined, std::vector<std::uint64_t>(fixed.begin(), fixed.end())) << "pass " << pass;
    }
}

TEST(SupportConstraints, SingleStepsByHand) {
    // K = diag(2, 3, 5); direction (3, 4, 0): n = (0.6, 0.8, 0), alpha = 5000.
    SparseAssembler as(3);
    as.push(0, 0, 2.0);
    as.push(1, 1, 3.0);
    as.push(2, 2, 5.0);
    as.push(0, 2, 1.0);
    as.push(2, 0, 1.0);
    CscMatrix k = build_csc(as);
    const double dir[3] = {3.0, 4.0, 0.0};
    EXPECT_EQ(support_penalty(k, dir), 5000.0);
    DenseMatrix kd = dense_of(k);
    EXPECT_NEAR(kd.at(0, 0), 2.0 + 1800.0, 1e-9);
    EXPECT_NEAR(kd.at(0, 1), 2400.0, 1e-9);
    EXPECT_NEAR(kd.at(1, 0), 2400.0, 1e-9);
    EXPECT_NEAR(kd.at(1, 1), 3.0 + 3200.0, 1e-9);
    EXPECT_EQ(kd.at(2, 2), 5.0);
    EXPECT_EQ(kd.at(0, 2), 1.0);

    // A zero direction adds nothing but still gives alpha from the diagonal.
    const double zero[3] = {0.0, 0.0, 0.0};
    const CscMatrix before = k;
    EXPECT_NEAR(support_penalty(k, zero), 1000.0 * 3203.0, 1e-6);
    EXPECT_EQ(dense_of(k), dense_of(before));

    DenseMatrix f(3, 1);
    f.data = {1.0, 2.0, 3.0};
    eliminate_reduced_dof(k, f, 0);
    kd = dense_of(k);
    EXPECT_EQ(kd.at(0, 0), 1.0);
    EXPECT_EQ(kd.at(0, 1), 0.0);
    EXPECT_EQ(kd.at(1, 0), 0.0);
    EXPECT_EQ(kd.at(2, 0), 0.0);
    EXPECT_EQ(kd.at(0, 2), 0.0);
    EXPECT_NEAR(kd.at(1, 1), 3203.0, 1e-9);
    EXPECT_EQ(f.data, (std::vector<double>{0.0, 2.0, 3.0}));

    CscMatrix empty;
    empty.col_ptr = {0};
    EXPECT_EQ(support_penalty(empty, {}), 1000.0);
    EXPECT_EQ(empty.nnz(), 0u);
}

TEST(SupportConstraints, ReactionsLeaveTheOutOfBalanceOfTheFreeVariables) {
    // Variable 0 eliminated; penalties along (1, 1, 0, 0) and (1, 0, 1, 0)
    // (not orthogonal): what is left has nothing at 0 and nothing in the span
    // of the two directions, and keeps what lies outside it.
    const auto penalty = [](std::vector<std::pair<std::size_t, double>> direction) {
        ReducedConstraint c;
        c.direction = std::move(direction);
        return c;
    };
    ReducedConstraint eliminated;
    eliminated.method = ConstraintMethod::ExactOneHot;
    eliminated.column = 0;
    const std::vector<ReducedConstraint> constraints = {eliminated, penalty({{1, 1.0}, {2, 1.0}}),
                                                        penalty({{1, 2.0}, {3, 2.0}})};
    // r = 5 e0 + 2 (e1 + e2) + 3 (e1 + e3) + (e1 - e2 - e3) + 7 e4
    std::vector<double> r = {5.0, 6.0, 1.0, 2.0, 7.0};
    remove_support_reactions(constraints, r);
    EXPECT_EQ(r[0], 0.0);
    const std::vector<double> want = {0.0, 1.0, -1.0, -1.0, 7.0};
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], want[i], 1e-14) << i;
}

// ---------------------------------------------------------------------------
// The P-Delta of eliminated links

TEST(RigidLinkTension, TheSideBeyondOrTheRestOfTheGroupCarriesIt) {
    // A chain of links along Y: master 1, then 2, then 3 (2 m apart), a beam
    // 1 - 4 stiffening the master. K u - f at the group's nodes: o1, o2, o3.
    test_support::ModelBuilder b = frame_model();
    document::ZELK& doc = b.z;
    b.node(1, 0, 0, 0, 1);
    b.node(2, 0, 2, 0);
    b.node(3, 0, 4, 0);
    b.node(4, 3, 0, 0);
    b.support(1);
    b.member(1, 1, 2, std::nullopt, MemberType::Rigid);
    b.member(2, 2, 3, std::nullopt, MemberType::Rigid);
    b.member(3, 1, 4, 1);
    const model::PreparedModel p = prepared(doc);
    const RigidMpcTransform tr = build_rigid_mpc_transform(p);
    ASSERT_EQ(tr.links.edges.size(), 2u);
    std::vector<double> o(p.dof_count(), 0.0);
    const double o1[3] = {0.5, 30.0, 0.0}, o2[3] = {1.0, 7.0, -2.0}, o3[3] = {4.0, 11.0, 3.0};
    for (int k = 0; k < 3; ++k) {
        o[dof(1, k)] = o1[k];
        o[dof(2, k)] = o2[k];
        o[dof(3, k)] = o3[k];
    }
    struct Case {
        const char* what;
        std::vector<std::uint64_t> supported;
        std::array<double, 2> tensions;  // links 1 - 2 and 2 - 3
    };
    const std::vector<Case> cases = {
        // Each link carries what lies beyond it: a pull along +Y is compression.
        {"nothing held", {}, {-(7.0 + 11.0), -11.0}},
        // A support across the links holds nothing along them.
        {"node 3 held along X", {dof(3, 0)}, {-(7.0 + 11.0), -11.0}},
        // Node 3 held along Y: what lies beyond it is not known; the rest of
        // the group, which balances, gives it with the sign turned.
        {"node 3 held along Y", {dof(3, 1)}, {30.0, 30.0 + 7.0}},
        // Held along Y on both sides: beyond, without what the support holds.
        {"nodes 1 and 3 held along Y", {dof(1, 1), dof(3, 1)}, {-7.0, 0.0}},
    };
    for (const Case& c : cases) {
        const std::vector<double> t = rigid_edge_tensions(p, tr.links, o, c.supported);
        ASSERT_EQ(t.size(), 2u);
        EXPECT_DOUBLE_EQ(t[0], c.tensions[0]) << c.what;
        EXPECT_DOUBLE_EQ(t[1], c.tensions[1]) << c.what;
    }

    // Under tension T a link of length r turns on the master as a string:
    // T r on both rotations across it, nothing about its own axis.
    const std::vector<double> tensions = {-1000.0, 250.0};
    const DenseMatrix k = dense_of(sparse_congruence(rigid_link_geometric_stiffness(p, tr, tensions, false), tr.t));
    const std::size_t rx = *tr.reduced_column(dof(1, 3)), ry = *tr.reduced_column(dof(1, 4)),
                      rz = *tr.reduced_column(dof(1, 5));
    const double want = -1000.0 * 2.0 + 250.0 * 2.0;
    EXPECT_NEAR(k.at(rx, rx), want, 1e-9);
    EXPECT_NEAR(k.at(rz, rz), want, 1e-9);
    EXPECT_NEAR(k.at(ry, ry), 0.0, 1e-9);
    EXPECT_NEAR(k.at(rx, rz), 0.0, 1e-9);
}

// ---------------------------------------------------------------------------
// Whole solves against closed forms, and against rigid members solved as
// stiff members

double rel_err(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

TEST(RigidSolve, CantileverWithARigidArmClosedForm) {
    // Cantilever 1 - 2 along x (L = 3) fixed at 1, a rigid arm 2 -> 3 of
    // (0, b, 0), force P along z at 3. At the tip: P and a torque b P, so
    // uz3 = P L^3 / (3 E I_y) + b^2 P L / (G J).
    const double l = 3.0, b = 0.8, p = 2000.0;
    for (const auto strategy : {document::RigidStrategy::LinearMpc, document::RigidStrategy::RigidMember}) {
        test_support::ModelBuilder m = frame_model(strategy);
        document::ZELK& doc = m.z;
        m.node(1, 0, 0, 0, 1);
        m.node(2, l, 0, 0);
        m.node(3, l, b, 0);
        m.support(1);
        m.member(1, 1, 2, 1);
        m.member(2, 2, 3, std::nullopt, MemberType::Rigid);
        const DenseMatrix f = load_vector(doc, {{dof(3, 2), p}});
        const DenseMatrix u = strategy == document::RigidStrategy::LinearMpc ? solve_with_rigid_links(doc, f)
                                                                            : solve_with_stiff_members(doc, f);
        const double want = p * l * l * l / (3 * kE * kIy) + b * b * p * l / (kG * kJ);
        const double tol = strategy == document::RigidStrategy::LinearMpc ? 1e-9 : 1e-4;
        EXPECT_LT(rel_err(u.at(dof(3, 2), 0), want), tol) << static_cast<int>(strategy);
        EXPECT_LT(rel_err(u.at(dof(2, 3), 0), b * p * l / (kG * kJ)), tol) << "twist";
    }
}

TEST(RigidSolve, SupportsAtAMasterThatOnlyRigidLinksReachHoldWhatTheySay) {
    // Node 1 carries the support and a vertical rigid arm (0, 0, h) to node 2;
    // the beam 2 - 3 (L along x) ends at the fixed node 3. Under rigid links
    // nothing but the supports restrains node 1.
    const double l = 4.0, h = 1.5, fx = 5000.0;
    for (const bool pinned : {false, true}) {
        test_support::ModelBuilder b = frame_model();
        document::ZELK& doc = b.z;
        b.node(1, 0, 0, -h, 1);
        b.node(2, 0, 0, 0);
        b.node(3, l, 0, 0, 2);
        b.support(1, pinned ? "...---" : "");
        b.support(2);
        b.member(1, 1, 2, std::nullopt, MemberType::Rigid);
        b.member(2, 2, 3, 1);
        const DenseMatrix f = load_vector(doc, {{dof(2, 0), fx}});
        const DenseMatrix u = solve_with_rigid_links(doc, f);
        if (!pinned) {
            // A fixed node 1 fixes node 2: nothing moves.
            EXPECT_EQ(u.at(dof(2, 0), 0), 0.0);
            continue;
        }
        // The pinned arm turns by theta_y against the beam's axial and
        // bending stiffness: ux2 = h theta, theta = F h / (E A h^2 / L + 4 E I_y / L).
        const double theta = fx * h / (kE * kArea * h * h / l + 4 * kE * kIy / l);
        EXPECT_LT(rel_err(u.at(dof(2, 0), 0), h * theta), 1e-9);
        EXPECT_LT(rel_err(u.at(dof(1, 4), 0), theta), 1e-9);
        const DenseMatrix u_rm = solve_with_stiff_members(
            [&] {
                document::ZELK d = doc;
                d.analysis.options.rigid_strategy = document::RigidStrategy::RigidMember;
                return d;
            }(),
            f);
        EXPECT_LT(rel_err(u_rm.at(dof(2, 0), 0), h * theta), 1e-4);
    }
}

TEST(RigidSolve, PropOnARigidExtensionOfACantilever) {
    // Cantilever 3 - 2 along x (L) fixed at 3, a rigid extension 2 -> 1 of
    // length b, a roller under node 1 (Z held), P down at node 2. With the
    // prop force R at node 1: R = P (L^3/3 + b L^2/2) / (L^3/3 + b L^2 + b^2 L)
    // and uz2 = ((R - P) L^3 / 3 + b R L^2 / 2) / (E I_y).
    const double l = 2.0, p = 1000.0;
    const std::string_view roller = "--F---";
    {
        const double b = 1.0;
        const document::ZELK doc = slave_support_model({b, 0, 0}, roller);
        ASSERT_EQ(build_rigid_groups(doc.model).masters, std::vector<std::uint32_t>{2});
        const DenseMatrix f = load_vector(doc, {{dof(2, 2), -p}});
        std::vector<ConstraintEvent> events;
        const DenseMatrix u = solve_with_rigid_links(doc, f, [&](const ConstraintEvent& e) { events.push_back(e); });
        const double r = p * (l * l * l / 3 + b * l * l / 2) / (l * l * l / 3 + b * l * l + b * b * l);
        const double uz2 = ((r - p) * l * l * l / 3 + b * r * l * l / 2) / (kE * kIy);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].method, ConstraintMethod::Penalty);  // uz1 = uz2 - b ry2
        EXPECT_LT(rel_err(u.at(dof(2, 2), 0), uz2), 1e-4);
        // What the penalty lets through is small against the deflection.
        EXPECT_LT(std::fabs(u.at(dof(1, 2), 0)), 1e-3 * std::fabs(uz2));

        document::ZELK rm = doc;
        rm.analysis.options.rigid_strategy = document::RigidStrategy::RigidMember;
        const DenseMatrix u_rm = solve_with_stiff_members(rm, f);
        EXPECT_LT(rel_err(u_rm.at(dof(2, 2), 0), uz2), 1e-4);
    }
    {
        // A short extension (b = 0.01): the slave row is one-hot within 5 %,
        // so the prop acts exactly at the master and the 0.01 ry2 of the row
        // is ignored. Under a moment M about y at node 2 the beam is a
        // propped cantilever: ry2 = M L / (4 E I_y), uz2 exactly zero, and
        // the slave still follows the rigid link: uz1 = -b ry2.
        const double b = 0.01, moment = 500.0;
        const document::ZELK doc = slave_support_model({b, 0, 0}, roller);
        const DenseMatrix u = solve_with_rigid_links(doc, load_vector(doc, {{dof(2, 4), moment}}));
        const double ry2 = moment * l / (4 * kE * kIy);
        EXPECT_EQ(u.at(dof(2, 2), 0), 0.0);
        EXPECT_LT(rel_err(u.at(dof(2, 4), 0), ry2), 1e-9);
        EXPECT_LT(rel_err(u.at(dof(1, 2), 0), -b * ry2), 1e-9);
    }
}

TEST(RigidSolve, PortalWithEccentricRigidLinksAgreesWithStiffMembers) {
    // Columns 1 - 2 and 3 - 4, a beam 5 - 6 hung 0.25 m inside and 0.3 m
    // above the column heads on rigid links, an out-of-plane beam 6 - 7 to a
    // pinned node 7; loads in all three directions.
    const auto build = [](document::RigidStrategy strategy) {
        test_support::ModelBuilder b = frame_model(strategy);
        b.node(1, 0, 0, 0, 1);
        b.node(2, 0, 0, 3);
        b.node(3, 4, 0, 0, 1);
        b.node(4, 4, 0, 3);
        b.node(5, 0.25, 0, 3.3);
        b.node(6, 3.75, 0, 3.3);
        b.node(7, 3.75, 3, 3.3, 2);
        b.support(1);
        b.support(2, "...---");  // a pin
        b.member(1, 1, 2, 1);
        b.member(2, 3, 4, 1);
        b.member(3, 5, 6, 1);
        b.member(4, 2, 5, std::nullopt, MemberType::Rigid);
        b.member(5, 4, 6, std::nullopt, MemberType::Rigid);
        b.member(6, 6, 7, 1);
        return b.z;
    };
    const document::ZELK mpc = build(document::RigidStrategy::LinearMpc);
    const document::ZELK rm = build(document::RigidStrategy::RigidMember);
    const std::vector<std::pair<std::size_t, double>> loads = {
        {dof(5, 0), 10e3}, {dof(6, 2), -20e3}, {dof(6, 1), 5e3}, {dof(5, 4), 3e3}, {dof(2, 1), -2e3}};
    const DenseMatrix u1 = solve_with_rigid_links(mpc, load_vector(mpc, loads));
    const DenseMatrix u2 = solve_with_stiff_members(rm, load_vector(rm, loads));
    ASSERT_EQ(u1.nrows, u2.nrows);
    for (int group = 0; group < 2; ++group) {  // translations, then rotations
        double scale = 0.0;
        for (std::uint32_t id = 1; id <= 7; ++id)
            for (int k = 3 * group; k < 3 * group + 3; ++k) scale = std::max(scale, std::fabs(u2.at(dof(id, k), 0)));
        ASSERT_GT(scale, 0.0);
        for (std::uint32_t id = 1; id <= 7; ++id)
            for (int k = 3 * group; k < 3 * group + 3; ++k)
                EXPECT_NEAR(u1.at(dof(id, k), 0), u2.at(dof(id, k), 0), 1e-4 * scale) << "node " << id << " k " << k;
    }
}

}  // namespace
