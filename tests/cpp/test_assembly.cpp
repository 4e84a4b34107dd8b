// Assembly: the context, the elastic, geometric and global stiffness, the
// support springs, the load vectors, the DOFs held at zero and the terms
// beyond the range of floating-point numbers.
//
// Numbers are checked against independent truth: small frames are assembled,
// solved with the plain penalty solve of the sparse layer and compared with
// hand results of beam theory and the slope-deflection method; load vectors
// are compared with the statics of the applied loads (resultant force and
// moment); spring and connector terms with their stiffness as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "assembly/context.hpp"
#include "assembly/element_assembly.hpp"
#include "assembly/element_family.hpp"
#include "assembly/load_vectors.hpp"
#include "assembly/member_end_forces.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_dofs.hpp"
#include "assembly/term_range.hpp"
#include "core/error.hpp"
#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "preparation/member_splitting.hpp"

#include "model_builder.hpp"

namespace zelk::assembly {
namespace {

using document::Member;
using document::MemberType;
using document::NodalSupport;
using document::SupportCondition;
using document::SupportConditionType;
using kernels::CscMatrix;
using kernels::DenseMatrix;
using kernels::DiagonalPair;
using kernels::SparseAssembler;
using kernels::SparseSolver;

constexpr double kE = 2.1e11;
constexpr double kG = 8.1e10;
constexpr double kArea = 5e-3;
constexpr double kI = 8e-5;  // both bending axes, so member orientation does not matter
constexpr double kJ = 2e-7;

// ---------------------------------------------------------------------------
// A working copy built in code (SI units, rotation angles in radians)

using test_support::fixed;
using test_support::free_;
using test_support::spring;

struct Doc : test_support::ModelBuilder {

    Doc() {
        steel(1, 355e6, kE, kG);
        section(1, kArea, kI, kI, kJ);
        z.analysis.options.rigid_strategy = document::RigidStrategy::LinearMpc;
    }

    // The model as the solves see it, prepared from the document as it stands.
    PreparedModel prepared() const { return PreparedModel(z); }

    std::size_t dofs() const { return prepared().dof_count(); }
};

// A state with the displacement `u` and the active set `active`.
SolveState state_at(std::vector<double> u, ActiveSet active = {}) {
    SolveState state;
    state.trial.displacement = std::move(u);
    state.active_set = std::move(active);
    return state;
}

SolveState with_active(ActiveSet active) { return state_at({}, std::move(active)); }

std::size_t dof(std::uint32_t node, int k) { return 7 * (node - 1) + static_cast<std::size_t>(k); }

DenseMatrix column(const std::vector<double>& v) {
    DenseMatrix m(v.size(), 1);
    m.data = v;
    return m;
}

// K u = F with the model's held DOFs at zero, and the out-of-balance K u - F,
// which is the support reaction on the structure at a held DOF.
struct Solution {
    std::vector<double> u;
    std::vector<double> reaction;
};

// With `geometric`, K holds the geometric stiffness at that displacement.
Solution solve(const Doc& d, const DofVector& f, std::optional<std::vector<double>> geometric = std::nullopt) {
    const PreparedModel prepared = d.prepared();
    const SolveState state = state_at(geometric.value_or(std::vector<double>{}));
    const CscMatrix k = assemble_global_stiffness(prepared, state, geometric.has_value());
    const std::vector<std::size_t> held = fixed_support_dofs(prepared, state);
    DenseMatrix f_held = column(f);
    const CscMatrix k_held = kernels::apply_penalty_constraints_zero_rhs(k, f_held, held);
    const std::optional<DenseMatrix> x = SparseSolver().factorise_and_solve(k_held, f_held);
    if (!x) {
        ADD_FAILURE() << "singular system";
        return {};
    }
    Solution s{x->data, {}};
    const DenseMatrix ku = kernels::sparse_mul_dense(k, *x);
    s.reaction.resize(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) s.reaction[i] = ku.data[i] - f[i];
    return s;
}

std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return "(no failure)";
}

// Entry (r, c) of a sparse matrix; 0 where nothing is stored.
double entry(const CscMatrix& a, std::size_t r, std::size_t c) {
    double v = 0.0;
    for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p)
        if (a.row_idx[p] == r) v += a.values[p];
    return v;
}

// ---------------------------------------------------------------------------
// Frames solved against hand results

TEST(AssembledFrames, TwoSpanContinuousBeamReactions) {
    // Two equal spans under a uniform load: the three-moment equation gives
    // reactions 3/8, 10/8 and 3/8 of wL (L one span).
    Doc d;
    const double span = 5.0, w = 12e3;
    d.support(1, {fixed(), fixed(), fixed(), fixed(), free_(), free_(), std::nullopt});  // pin
    d.support(2, {free_(), fixed(), fixed(), fixed(), free_(), free_(), std::nullopt});   // roller
    const auto a = d.add_node(0, 0, 0, 1), b = d.add_node(span, 0, 0, 2), c = d.add_node(2 * span, 0, 0, 2);
    d.add_member(a, b, 1);
    d.add_member(b, c, 1);
    d.line_load(1, 1, w, w, {0, -1, 0});
    d.line_load(1, 2, w, w, {0, -1, 0});

    const Solution s = solve(d, assemble_load_case_vector(d.prepared(), {}, 1));
    ASSERT_FALSE(s.u.empty());
    const double wl = w * span;
    EXPECT_NEAR(s.reaction[dof(a, 1)], 3.0 / 8.0 * wl, 1e-7 * wl);
    EXPECT_NEAR(s.reaction[dof(b, 1)], 10.0 / 8.0 * wl, 1e-7 * wl);
    EXPECT_NEAR(s.reaction[dof(c, 1)], 3.0 / 8.0 * wl, 1e-7 * wl);
    // The end rotation of a propped span: wL^3 / (48 EI).
    EXPECT_NEAR(std::fabs(s.u[dof(a, 5)]), w * span * span * span / (48.0 * kE * kI), 1e-9);
}

TEST(AssembledFrames, PortalFrameSwayMatchesSlopeDeflection) {
    // Fixed bases, rigid joints, columns EI_c over h, beam EI_b over b,
    // axially rigid members. Slope-deflection with a = EI_c / h, c = EI_b / b:
    //   joint:  (4a + 6c) theta = 6 a delta / h
    //   shear:  H = (12 a delta / h^2) (a + 6c) / (2a + 3c)
    const double h = 4.0, span = 6.0, force = 25e3;
    const double i_c = 6e-5, i_b = 1.5e-4, big_area = 10.0;
    Doc d;
    d.z.model.sections.clear();
    d.section(1, big_area, i_c, i_c, kJ);
    d.section(2, big_area, i_b, i_b, kJ);
    // X Fixed with the other five absent holds all six.
    d.support(1, {fixed(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    const auto n1 = d.add_node(0, 0, 0, 1), n2 = d.add_node(0, h, 0), n3 = d.add_node(span, h, 0),
               n4 = d.add_node(span, 0, 0, 1);
    d.add_member(n1, n2, 1);
    d.add_member(n2, n3, 2);
    d.add_member(n4, n3, 1);
    d.nodal_load(1, n2, force, {1, 0, 0});

    const double a = kE * i_c / h, c = kE * i_b / span;
    const double delta = force * h * h * (2 * a + 3 * c) / (12 * a * (a + 6 * c));
    const double theta = 6 * a * delta / (h * (4 * a + 6 * c));

    const Solution s = solve(d, assemble_load_case_vector(d.prepared(), {}, 1));
    ASSERT_FALSE(s.u.empty());
    EXPECT_NEAR(s.u[dof(n2, 0)], delta, 1e-4 * delta);
    EXPECT_NEAR(s.u[dof(n3, 0)], delta, 1e-4 * delta);
    // Swaying towards +X the joints turn clockwise seen from +Z.
    EXPECT_NEAR(s.u[dof(n2, 5)], -theta, 1e-4 * theta);
    EXPECT_NEAR(s.u[dof(n3, 5)], -theta, 1e-4 * theta);
    EXPECT_NEAR(s.reaction[dof(n1, 0)] + s.reaction[dof(n4, 0)], -force, 1e-8 * force);
}

TEST(AssembledFrames, SpringSupportsCarryTheirShare) {
    const double length = 3.0, force = 1e4;
    struct Case {
        const char* name;
        double k;
        bool axial;
    };
    for (const Case& c : {Case{"axial bar on a spring", 2e6, true}, Case{"cantilever tip on a spring", 5e5, false}}) {
        SCOPED_TRACE(c.name);
        Doc d;
        if (c.axial) {
            // Spring in X at the start, everything else held; u = F / k there.
            d.support(1, {spring(c.k), fixed(), fixed(), fixed(), fixed(), fixed(), std::nullopt});
            const auto a = d.add_node(0, 0, 0, 1), b = d.add_node(length, 0, 0);
            d.add_member(a, b, 1);
            d.nodal_load(1, b, force, {1, 0, 0});
            const Solution s = solve(d, assemble_load_case_vector(d.prepared(), {}, 1));
            ASSERT_FALSE(s.u.empty());
            EXPECT_NEAR(s.u[dof(a, 0)], force / c.k, 1e-9 * force / c.k);
            EXPECT_NEAR(s.u[dof(b, 0)], force / c.k + force * length / (kE * kArea), 1e-9 * force / c.k);
        } else {
            // The tip spring acts in parallel with the cantilever's 3EI/L^3.
            d.support(1, {fixed(), fixed(), fixed(), fixed(), fixed(), fixed(), std::nullopt});
            d.support(2, {free_(), spring(c.k), free_(), free_(), free_(), free_(), std::nullopt});
            const auto a = d.add_node(0, 0, 0, 1), b = d.add_node(length, 0, 0, 2);
            d.add_member(a, b, 1);
            d.nodal_load(1, b, -force, {0, 1, 0});
            const Solution s = solve(d, assemble_load_case_vector(d.prepared(), {}, 1));
            ASSERT_FALSE(s.u.empty());
            const double expected = -force / (c.k + 3 * kE * kI / (length * length * length));
            EXPECT_NEAR(s.u[dof(b, 1)], expected, 1e-9 * std::fabs(expected));
        }
    }
}

TEST(AssembledFrames, EndOffsetActsAsARigidArm) {
    // A cantilever along X whose tip node hangs 0.5 m below the beam's end on
    // a rigid offset. An axial tip force F at the node bends the beam by the
    // moment 0.5 F of the arm:
    //   ux = F L / EA + 0.25 F L / EI,   uy = 0.25 F L^2 / EI,   rz = 0.5 F L / EI.
    const double length = 4.0, arm = 0.5, force = 2e4;
    const auto hold_all = [](Doc& d) {
        d.support(1, {fixed(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    };

    Doc offset;
    hold_all(offset);
    const auto a = offset.add_node(0, 0, 0, 1), tip = offset.add_node(length, -arm, 0);
    offset.add_member(a, tip, 1).end_offset = document::MemberEndOffset{0.0, arm, 0.0};
    offset.nodal_load(1, tip, force, {1, 0, 0});
    const Solution s = solve(offset, assemble_load_case_vector(offset.prepared(), {}, 1));
    ASSERT_FALSE(s.u.empty());
    const double ei = kE * kI;
    EXPECT_NEAR(s.u[dof(tip, 0)], force * length / (kE * kArea) + 0.25 * force * length / ei, 1e-9);
    EXPECT_NEAR(s.u[dof(tip, 1)], 0.25 * force * length * length / ei, 1e-9);
    EXPECT_NEAR(s.u[dof(tip, 5)], 0.5 * force * length / ei, 1e-9);

    // The same arm as a member 1e6 times stiffer than the beam.
    Doc stiff;
    hold_all(stiff);
    stiff.section(2, 1e6 * kArea, 1e6 * kI, 1e6 * kI, kJ);
    const auto sa = stiff.add_node(0, 0, 0, 1), stip = stiff.add_node(length, -arm, 0),
               joint = stiff.add_node(length, 0, 0);
    stiff.add_member(sa, joint, 1);
    stiff.add_member(joint, stip, 2);
    stiff.nodal_load(1, stip, force, {1, 0, 0});
    const Solution r = solve(stiff, assemble_load_case_vector(stiff.prepared(), {}, 1));
    ASSERT_FALSE(r.u.empty());
    for (int k : {0, 1, 5}) EXPECT_NEAR(r.u[dof(stip, k)], s.u[dof(tip, k)], 1e-5 * std::fabs(s.u[dof(tip, k)]));
}

TEST(AssembledFrames, GeometricStiffnessAmplifiesCantileverColumnSway) {
    // A cantilever column under compression P and a lateral tip force H
    // deflects by H (tan(kL) - kL) / (P k), k = sqrt(P / EI), second order.
    const double height = 6.0, lateral = 1e3;
    const int pieces = 12;
    const double p_euler = std::numbers::pi * std::numbers::pi * kE * kI / (4.0 * height * height);
    const double p = 0.5 * p_euler;
    Doc d;
    d.support(1, {fixed(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    std::uint32_t prev = d.add_node(0, 0, 0, 1);
    for (int i = 1; i <= pieces; ++i) {
        const auto next = d.add_node(0, height * i / pieces, 0);
        d.add_member(prev, next, 1);
        prev = next;
    }
    d.nodal_load(1, prev, -p, {0, 1, 0});
    d.nodal_load(1, prev, lateral, {1, 0, 0});
    const DofVector f = assemble_load_case_vector(d.prepared(), {}, 1);
    const Solution first = solve(d, f);
    ASSERT_FALSE(first.u.empty());
    const Solution second = solve(d, f, first.u);
    ASSERT_FALSE(second.u.empty());

    const double k = std::sqrt(p / (kE * kI));
    const double expected = lateral * (std::tan(k * height) - k * height) / (p * k);
    EXPECT_NEAR(second.u[dof(prev, 0)], expected, 1e-4 * expected);
    EXPECT_GT(second.u[dof(prev, 0)], 1.9 * first.u[dof(prev, 0)]);  // about 1 / (1 - P / P_cr)
}

// ---------------------------------------------------------------------------
// Load vectors: every kind is statically equivalent to the applied load

struct Resultant {
    std::array<double, 3> force{};
    std::array<double, 3> moment{};  // about the origin
};

Resultant resultant_of(const document::ZELK& z, const DofVector& f) {
    Resultant r;
    for (const document::Node& n : z.model.nodes) {
        const std::size_t b = dof(n.id, 0);
        const double p[3] = {n.X, n.Y, n.Z};
        const double* fn = &f[b];
        for (int k = 0; k < 3; ++k) r.force[k] += fn[k];
        r.moment[0] += p[1] * fn[2] - p[2] * fn[1] + fn[3];
        r.moment[1] += p[2] * fn[0] - p[0] * fn[2] + fn[4];
        r.moment[2] += p[0] * fn[1] - p[1] * fn[0] + fn[5];
    }
    return r;
}

// A force F at point p.
Resultant force_at(std::array<double, 3> p, std::array<double, 3> f) {
    return {f, {p[1] * f[2] - p[2] * f[1], p[2] * f[0] - p[0] * f[2], p[0] * f[1] - p[1] * f[0]}};
}

// A linearly varying line load q0 -> q1 along direction dir over the stretch
// [from, to] of the segment start -> end: its resultant sits at the centroid
// of the trapezoid.
Resultant line_load_resultant(std::array<double, 3> start, std::array<double, 3> end, double q0, double q1,
                              std::array<double, 3> dir, double from, double to) {
    double len = 0.0;
    for (int k = 0; k < 3; ++k) len += (end[k] - start[k]) * (end[k] - start[k]);
    len = std::sqrt(len);
    const double a = (to - from) * len;
    const double total = 0.5 * (q0 + q1) * a;
    const double centroid = from * len + a * (q0 + 2 * q1) / (3 * (q0 + q1));
    std::array<double, 3> p, f;
    for (int k = 0; k < 3; ++k) {
        p[k] = start[k] + (end[k] - start[k]) * centroid / len;
        f[k] = total * dir[k];
    }
    return force_at(p, f);
}

TEST(LoadVectors, EveryLoadKindSumsToTheAppliedResultant) {
    // An inclined member from (1, 2, 0) to (4, 6, 0): L = 5, local x =
    // (0.6, 0.8, 0), local z = x cross Y / |..| = (0, 0, 1), local y = (-0.8, 0.6, 0).
    const std::array<double, 3> p1{1, 2, 0}, p2{4, 6, 0};
    struct Case {
        const char* name;
        std::function<void(Doc&)> load;
        Resultant expected;
    };
    const double pos = 0.3;
    const std::array<double, 3> at_pos{1 + 3 * pos, 2 + 4 * pos, 0};
    const std::vector<Case> cases = {
        {"nodal load", [](Doc& d) { d.nodal_load(1, 2, 10.0, {1, -2, 0.5}); }, force_at(p2, {10, -20, 5})},
        {"nodal moment", [](Doc& d) { d.nodal_moment(1, 1, 5.0, {0, 0, 1}); }, {{0, 0, 0}, {0, 0, 5}}},
        {"uniform, full length", [](Doc& d) { d.line_load(1, 1, 2.0, 2.0, {0, -1, 0}); },
         line_load_resultant(p1, p2, 2, 2, {0, -1, 0}, 0, 1)},
        {"uniform, partial", [](Doc& d) { d.line_load(1, 1, 3.0, 3.0, {1, 1, 0}, 0.2, 0.7); },
         line_load_resultant(p1, p2, 3, 3, {1, 1, 0}, 0.2, 0.7)},
        {"triangular, out of plane", [](Doc& d) { d.line_load(1, 1, 0.0, 6.0, {0, 0, -1}); },
         line_load_resultant(p1, p2, 0, 6, {0, 0, -1}, 0, 1)},
        {"trapezoidal, partial, skew", [](Doc& d) { d.line_load(1, 1, 2.0, 5.0, {0.3, -1, 0.4}, 0.1, 0.9); },
         line_load_resultant(p1, p2, 2, 5, {0.3, -1, 0.4}, 0.1, 0.9)},
        {"derived member load",
         [](Doc& d) {
             document::DistributedLoad l;
             l.member = 1, l.magnitude = 4.0, l.end_magnitude = 1.0, l.direction = {0, -1, 0};
             l.start_frac = 0.0, l.end_frac = 0.5;
             d.load_case(1).derived_distributed_loads.push_back(l);
         },
         line_load_resultant(p1, p2, 4, 1, {0, -1, 0}, 0, 0.5)},
        {"on a member hinged at its end",
         [](Doc& d) {
             auto& h = d.hinge(1);
             h.rotational_release_my = 0.0;
             h.rotational_release_mz = 0.0;
             d.z.model.members[0].end_hinge = 1;
             d.line_load(1, 1, 0.0, 6.0, {0, -1, 0.5});
         },
         line_load_resultant(p1, p2, 0, 6, {0, -1, 0.5}, 0, 1)},
        {"point load, global axes",
         [&](Doc& d) {
             document::MemberPointLoad l;
             l.member = 1, l.position = pos, l.direction = {0, -1, 0}, l.magnitude = 7.0;
             d.load_case(1).member_point_loads.push_back(l);
         },
         force_at(at_pos, {0, -7, 0})},
        {"point load, member axes",
         [&](Doc& d) {
             document::MemberPointLoad l;
             l.member = 1, l.position = pos, l.direction = {0, 1, 0}, l.magnitude = 7.0;
             l.axes = document::LoadAxes::Local;
             d.load_case(1).member_point_loads.push_back(l);
         },
         force_at(at_pos, {-0.8 * 7, 0.6 * 7, 0})},
        {"point moment, global axes",
         [&](Doc& d) {
             document::MemberPointMoment l;
             l.member = 1, l.position = pos, l.direction = {1, 0, 0}, l.magnitude = 3.0;
             d.load_case(1).member_point_moments.push_back(l);
         },
         {{0, 0, 0}, {3, 0, 0}}},
        {"point moment, member axes",
         [&](Doc& d) {
             document::MemberPointMoment l;
             l.member = 1, l.position = pos, l.direction = {1, 0, 0}, l.magnitude = 3.0;
             l.axes = document::LoadAxes::Local;
             d.load_case(1).member_point_moments.push_back(l);
         },
         {{0, 0, 0}, {0.6 * 3, 0.8 * 3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        d.add_node(p1[0], p1[1], p1[2]);
        d.add_node(p2[0], p2[1], p2[2]);
        d.add_member(1, 2, 1);
        c.load(d);
        preparation::split_members_at_point_loads(d.z);
        const DofVector f = assemble_load_case_vector(d.prepared(), {}, 1);
        ASSERT_EQ(f.size(), d.dofs());
        const Resultant r = resultant_of(d.z, f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(r.force[k], c.expected.force[k], 1e-10);
            EXPECT_NEAR(r.moment[k], c.expected.moment[k], 1e-9);
        }
    }
}

TEST(LoadVectors, ABarHandsOnWhatActsAcrossItAtItsCut) {
    // A Truss from (1, 2, 3) to (5, 4, 3), cut at 0.4 by a force or a moment:
    // the vector keeps the resultant force and moment of the load where it
    // acts (offsets included), and holds nothing at the cut node but the
    // force's part along the bar. Without offsets the part across the bar
    // goes to the ends as a simply supported span shares it, 0.6 and 0.4.
    struct Case {
        const char* name;
        bool moment;
        std::array<double, 3> direction;
        bool offsets;
    };
    const std::vector<Case> cases{
        {"force, no offsets", false, {1, -2, 3}, false},
        {"force with offsets", false, {1, -2, 3}, true},
        {"bending moment", true, {0, 0, 1}, false},
        {"twisting and bending moment", true, {2, 1, -1}, false},
        {"moment with offsets", true, {2, 1, -1}, true},
    };
    const double t = 0.4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        d.add_node(1, 2, 3);
        d.add_node(5, 4, 3);
        Member& truss = d.add_member(1, 2, 1, MemberType::Truss);
        std::array<double, 3> s{1, 2, 3}, e{5, 4, 3};
        if (c.offsets) {
            truss.start_offset = document::MemberEndOffset{0, 0.5, 0};
            truss.end_offset = document::MemberEndOffset{0, 0, -0.4};
            s[1] += 0.5;
            e[2] -= 0.4;
        }
        const std::array<double, 3> applied{250.0 * c.direction[0], 250.0 * c.direction[1], 250.0 * c.direction[2]};
        if (c.moment)
            d.point_moment(1, 1, t, 250.0, c.direction);
        else
            d.point_load(1, 1, t, 250.0, c.direction);
        preparation::split_members_at_point_loads(d.z);
        const DofVector f = assemble_load_case_vector(d.prepared(), {}, 1);
        const Resultant r = resultant_of(d.z, f);
        std::array<double, 3> at{};
        for (int k = 0; k < 3; ++k) at[k] = s[k] + t * (e[k] - s[k]);
        const Resultant expected = c.moment ? Resultant{{0, 0, 0}, applied} : force_at(at, applied);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(r.force[k], expected.force[k], 1e-10);
            EXPECT_NEAR(r.moment[k], expected.moment[k], 1e-9);
        }
        // The bar's axis and what the cut node (3) holds.
        std::array<double, 3> x{};
        double length = 0.0;
        for (int k = 0; k < 3; ++k) length += (e[k] - s[k]) * (e[k] - s[k]);
        length = std::sqrt(length);
        for (int k = 0; k < 3; ++k) x[k] = (e[k] - s[k]) / length;
        const double along = c.moment ? 0.0 : applied[0] * x[0] + applied[1] * x[1] + applied[2] * x[2];
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(f[dof(3, k)], along * x[k], 1e-10);
            EXPECT_EQ(f[dof(3, 3 + k)], 0.0);
        }
        if (c.moment || c.offsets) continue;
        for (int k = 0; k < 3; ++k) {
            const double across = applied[k] - along * x[k];
            EXPECT_NEAR(f[dof(1, k)], (1 - t) * across, 1e-10);
            EXPECT_NEAR(f[dof(2, k)], t * across, 1e-10);
        }
    }
}

TEST(LoadVectors, LineLoadOnOffsetMemberActsOnTheBeamBetweenItsEnds) {
    // The beam runs between the offset end points; the load's resultant acts
    // there, and the offsets carry it to the nodes.
    Doc d;
    d.add_node(0, 0, 0);
    d.add_node(4, 0, 0);
    auto& m = d.add_member(1, 2, 1);
    m.start_offset = document::MemberEndOffset{0.0, 0.5, 0.0};
    m.end_offset = document::MemberEndOffset{0.0, 0.5, 0.2};
    d.line_load(1, 1, 3.0, 1.0, {0, -1, 0});
    const Resultant r = resultant_of(d.z, assemble_load_case_vector(d.prepared(), {}, 1));
    const Resultant e = line_load_resultant({0, 0.5, 0}, {4, 0.5, 0.2}, 3, 1, {0, -1, 0}, 0, 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(r.force[k], e.force[k], 1e-12);
        EXPECT_NEAR(r.moment[k], e.moment[k], 1e-11);
    }
}

TEST(LoadVectors, ReleasedEndTakesNoMomentFromTheLoad) {
    // A uniform load on a member pinned (mz released) at its end: the
    // propped-cantilever fixed-end forces 5/8 wL and wL^2/8 at the start,
    // 3/8 wL and no moment at the end.
    Doc d;
    d.add_node(0, 0, 0);
    d.add_node(4, 0, 0);
    d.add_member(1, 2, 1).end_hinge = 1;
    d.hinge(1).rotational_release_mz = 0.0;
    const double w = 3.0, length = 4.0;
    d.line_load(1, 1, w, w, {0, -1, 0});
    const DofVector f = assemble_load_case_vector(d.prepared(), {}, 1);
    EXPECT_NEAR(f[dof(1, 1)], -5.0 / 8.0 * w * length, 1e-12);
    EXPECT_NEAR(f[dof(1, 5)], -w * length * length / 8.0, 1e-12);
    EXPECT_NEAR(f[dof(2, 1)], -3.0 / 8.0 * w * length, 1e-12);
    EXPECT_NEAR(f[dof(2, 5)], 0.0, 1e-12);
}

TEST(LoadVectors, RigidMemberWithoutSectionTakesItsLoadUncondensed) {
    Doc d;
    d.add_node(0, 0, 0);
    d.add_node(4, 0, 0);
    auto& m = d.add_member(1, 2, std::nullopt, MemberType::Rigid);
    m.end_hinge = 1;
    d.hinge(1).rotational_release_mz = 0.0;
    d.line_load(1, 1, 3.0, 3.0, {0, -1, 0});
    const DofVector f = assemble_load_case_vector(d.prepared(), {}, 1);
    // Fixed-end forces of a beam without releases: wL/2 and wL^2/12 each end.
    EXPECT_NEAR(f[dof(1, 1)], -6.0, 1e-12);
    EXPECT_NEAR(f[dof(2, 1)], -6.0, 1e-12);
    EXPECT_NEAR(f[dof(1, 5)], -4.0, 1e-12);
    EXPECT_NEAR(f[dof(2, 5)], 4.0, 1e-12);
}

TEST(LoadVectors, CombinationsPretensionAndMissingIds) {
    Doc d;
    d.add_node(0, 0, 0);
    d.add_node(2, 0, 0);
    d.add_node(2, 3, 0);
    d.add_member(1, 2, 1);
    d.add_member(2, 3, 1, MemberType::Tension).pretension = 100.0;
    d.nodal_load(1, 2, 10.0, {0, -1, 0});
    d.nodal_moment(2, 3, 5.0, {0, 0, 1});
    d.line_load(2, 1, 1.0, 1.0, {0, -1, 0});
    document::LoadCombination combo;
    combo.id = 7;
    combo.load_case_factors = {{1, 1.5}, {2, 0.9}, {99, std::nan("")}};  // case 99 does not exist
    d.z.analysis.load_combinations.push_back(combo);

    const PreparedModel prepared = d.prepared();
    const DofVector a = assemble_load_case_vector(prepared, {}, 1);
    const DofVector b = assemble_load_case_vector(prepared, {}, 2);
    const DofVector c = assemble_combination_vector(prepared, {}, 7);
    ASSERT_EQ(c.size(), d.dofs());
    // Pretension pulls the end nodes of the Tension member together, once.
    std::vector<double> pre(d.dofs(), 0.0);
    pre[dof(2, 1)] = 100.0;
    pre[dof(3, 1)] = -100.0;
    for (std::size_t i = 0; i < c.size(); ++i) EXPECT_DOUBLE_EQ(c[i], 1.5 * a[i] + 0.9 * b[i] + pre[i]) << i;

    const DofVector with = load_case_vector_with_pretension(prepared, {}, 1);
    for (std::size_t i = 0; i < with.size(); ++i) EXPECT_DOUBLE_EQ(with[i], a[i] + pre[i]);

    EXPECT_EQ(failure_of([&] { assemble_combination_vector(prepared, {}, 8); }), "LoadCombination 8 not found.");
    const DofVector none = assemble_load_case_vector(prepared, {}, 42);
    EXPECT_EQ(none.size(), d.dofs());
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](double v) { return v == 0.0; }));
}

// ---------------------------------------------------------------------------
// Elastic stiffness

TEST(ElasticStiffness, MemberKindsAndActiveSet) {
    // One member along X from node 1 to node 2: EA/L on the axial pair.
    const double length = 2.0, ea_l = kE * kArea / length;
    const auto single = [&](MemberType type) {
        Doc d;
        d.add_node(0, 0, 0);
        d.add_node(length, 0, 0);
        d.add_member(1, 2, 1, type);
        return d;
    };
    {
        Doc d = single(MemberType::Tension);
        const CscMatrix engaged = assemble_elastic_stiffness(d.prepared(), {});
        const CscMatrix also_engaged = assemble_elastic_stiffness(d.prepared(), with_active({{1, true}}));
        const CscMatrix lifted = assemble_elastic_stiffness(d.prepared(), with_active({{1, false}}));
        EXPECT_EQ(engaged, also_engaged);
        EXPECT_DOUBLE_EQ(entry(engaged, 0, 7), -ea_l);
        ASSERT_TRUE(kernels::same_pattern(engaged, lifted));
        for (std::size_t p = 0; p < engaged.nnz(); ++p) EXPECT_DOUBLE_EQ(lifted.values[p], 1e-10 * engaged.values[p]);
    }
    {
        Doc d = single(MemberType::Rigid);
        EXPECT_EQ(assemble_elastic_stiffness(d.prepared(), {}).nnz(), 0u);  // eliminated as a rigid link
        d.z.analysis.options.rigid_strategy = document::RigidStrategy::RigidMember;
        EXPECT_GT(entry(assemble_elastic_stiffness(d.prepared(), {}), 0, 0), 1e3 * ea_l);
    }
    {
        // A cable: the taut bar on the translations, 1e-10 on the rotations
        // and warping of both ends.
        Doc d = single(MemberType::Cable);
        const CscMatrix k = assemble_elastic_stiffness(d.prepared(), {});
        const double slack = 1e-10 * ea_l;
        EXPECT_NEAR(entry(k, 0, 0), ea_l + slack, 1e-6);
        EXPECT_NEAR(entry(k, 1, 1), slack, 1e-12);
        EXPECT_NEAR(entry(k, 0, 7), -ea_l - slack, 1e-6);
        for (std::size_t i : {3u, 4u, 5u, 6u, 10u, 11u, 12u, 13u}) EXPECT_DOUBLE_EQ(entry(k, i, i), 1e-10);
    }
}

// The rows of the kind table that the other stages act on, against what each
// kind's element and recovery do. A kind that `bends` has rotational
// stiffness at its ends, since its line loads put fixed-end moments there
// and its hinges condense them; one that does not has none, and its loads
// reach its ends as a simply supported span's (a row that disagreed would
// load an unrestrained rotation, or lose the moments). A `one_way` kind lifts
// out of action with the active set, and so does a `catenary` one the set
// holds (only the first-order diagnosis of a failed second-order solve puts
// cables there, switched as tension-only members); no other does (the solves
// hold only the one-way members). A kind with a record has end forces to recover:
// the checks select members by the same row.
TEST(ElasticStiffness, KindTableRowsMatchTheElements) {
    const double length = 2.0, ea_l = kE * kArea / length, end_rotation = 4.0 * kE * kI / length;
    for (const MemberType type : {MemberType::Normal, MemberType::Truss, MemberType::Tension,
                                  MemberType::Compression, MemberType::Rigid, MemberType::Cable}) {
        SCOPED_TRACE(std::string(document::member_type_name(type)));
        const document::MemberKind& kind = document::member_kind(type);
        Doc d;
        // A Rigid member as the stiff stand-in that its element is.
        d.z.analysis.options.rigid_strategy = document::RigidStrategy::RigidMember;
        d.add_node(0, 0, 0);
        d.add_node(length, 0, 0);
        d.add_member(1, 2, 1, type);
        const PreparedModel prepared = d.prepared();

        const CscMatrix k = assemble_elastic_stiffness(prepared, {});
        for (const int axis : {4, 5})
            EXPECT_EQ(kind.bends, entry(k, dof(2, axis), dof(2, axis)) > 1e-3 * end_rotation) << "axis " << axis;
        EXPECT_GT(entry(k, dof(2, 0), dof(2, 0)), 0.5 * ea_l);

        const CscMatrix lifted = assemble_elastic_stiffness(prepared, with_active({{1, false}}));
        EXPECT_EQ(kind.one_way || kind.catenary, entry(lifted, dof(2, 0), dof(2, 0)) < 1e-3 * ea_l);

        const MemberLoadIndex no_loads;
        const std::optional<MemberEndForces> forces = member_end_forces(
            prepared, SolveState{}, prepared.model().members.front(), elements::Vector14::Zero(), {no_loads});
        EXPECT_EQ(kind.has_record, forces.has_value());
    }
}

TEST(ElasticStiffness, MembersWithoutSectionDataFailWithTheirId) {
    struct Case {
        MemberType type;
        std::optional<std::uint32_t> section;
        const char* message;
    };
    const Case cases[] = {
        {MemberType::Normal, std::nullopt, "Member 2 (Normal) is missing a section id."},
        {MemberType::Normal, 9, "Member 2 failed to build local stiffness."},
        {MemberType::Truss, 9, "Member 2 (Truss) failed to build truss stiffness."},
        {MemberType::Truss, std::nullopt, "Member 2 (Truss) failed to build truss stiffness."},
        {MemberType::Tension, 9, "Member 2 (Tension) failed to build truss stiffness."},
        {MemberType::Compression, std::nullopt, "Member 2 (Compression) failed to build truss stiffness."},
        {MemberType::Cable, 9, "Member 2 (Cable) failed to build cable stiffness."},
    };
    for (const Case& c : cases) {
        Doc d;
        d.add_node(0, 0, 0);
        d.add_node(1, 0, 0);
        d.add_node(2, 0, 0);
        d.add_member(1, 2, 1);
        d.add_member(2, 3, c.section, c.type);
        EXPECT_EQ(failure_of([&] { assemble_elastic_stiffness(d.prepared(), {}); }), c.message);
    }
}

TEST(ElasticStiffness, ConnectorSpringTiesConnectorToNode) {
    // Member 2 belongs to a set hinged to member 1 at node 2 with a spring k
    // in Y: the connector DOF c (first after the node block) carries the
    // set's end; the spring adds k (e e^T) between node uy and c.
    const double k = 3.5e5;
    const auto model = [&](double release) {
        Doc d;
        d.add_node(0, 0, 0);
        d.add_node(1, 0, 0);
        d.add_node(2, 0, 0);
        d.add_member(1, 2, 1);
        d.add_member(2, 3, 1);
        d.scissor_hinge(1).translational_release_y = release;
        d.member_set(1, {2}).scissor_hinge = 1;
        return d;
    };
    Doc sprung = model(k), loose = model(0.0);
    ASSERT_EQ(sprung.dofs(), 22u);
    const CscMatrix ks = assemble_elastic_stiffness(sprung.prepared(), {});
    const CscMatrix kl = assemble_elastic_stiffness(loose.prepared(), {});
    const std::size_t node = dof(2, 1), c = 21;
    EXPECT_NEAR(entry(ks, node, node) - entry(kl, node, node), k, 1e-6);
    EXPECT_NEAR(entry(ks, c, c) - entry(kl, c, c), k, 1e-6);
    EXPECT_DOUBLE_EQ(entry(ks, node, c), -k);
    EXPECT_DOUBLE_EQ(entry(ks, c, node), -k);
    EXPECT_DOUBLE_EQ(entry(kl, node, c), 0.0);
}

TEST(ElasticStiffness, PlateMaterialsAreChecked) {
    const auto with_plate = [](std::uint32_t material, double g) {
        Doc d;
        d.z.model.materials[0].g_mod = g;
        for (int i = 0; i < 3; ++i) d.add_node(i, i * i, 0);
        d.plate(5, {1, 2, 3}, material, 0.2);
        return d;
    };
    EXPECT_EQ(failure_of([&] { assemble_elastic_stiffness(with_plate(4, kG).prepared(), {}); }),
              "Plate 5 references unknown material 4");
    EXPECT_EQ(failure_of([&] { assemble_elastic_stiffness(with_plate(1, 0.0).prepared(), {}); }),
              "Material 1 has zero shear modulus.");
}

// ---------------------------------------------------------------------------
// Parallel assembly: the same matrices for any number of threads

// A grid of nx x ny x nz nodes with members along X, Y and Z: every kind but
// Rigid, hinges, offsets and rolled sections, and a few cables.
Doc generated_frame(int nx, int ny, int nz) {
    Doc d;
    const auto id = [&](int i, int j, int k) { return static_cast<std::uint32_t>(1 + i + nx * (j + ny * k)); };
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) d.add_node(1.0 * i, 1.2 * k, 0.9 * j + 0.01 * i);
    auto& h = d.hinge(1);
    h.rotational_release_mz = 0.0;
    h.translational_release_vx = 5e7;
    int count = 0;
    const auto add = [&](std::uint32_t a, std::uint32_t b) {
        const MemberType kinds[] = {MemberType::Normal, MemberType::Normal, MemberType::Truss, MemberType::Tension,
                                    MemberType::Compression, MemberType::Normal};
        Member& m = d.add_member(a, b, 1, count % 97 == 5 ? MemberType::Cable : kinds[count % 6]);
        m.rotation_angle = 0.1 * (count % 5);
        if (m.member_type == MemberType::Tension) m.pretension = 50.0;
        if (count % 11 == 3 && m.member_type == MemberType::Normal) m.end_hinge = 1;
        if (count % 13 == 4) m.start_offset = document::MemberEndOffset{0.05, 0.0, -0.03};
        ++count;
    };
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                if (i + 1 < nx) add(id(i, j, k), id(i + 1, j, k));
                if (j + 1 < ny) add(id(i, j, k), id(i, j + 1, k));
                if (k + 1 < nz) add(id(i, j, k), id(i, j, k + 1));
            }
    return d;
}

TEST(ParallelAssembly, MatricesDoNotDependOnTheThreadCount) {
    Doc d = generated_frame(14, 14, 17);  // more members than one block of the member loop
    ASSERT_GT(d.z.model.members.size(), 8192u);
    ActiveSet active;
    for (const Member& m : d.z.model.members)
        if (m.member_type == MemberType::Compression && m.id % 2 == 0) active[m.id] = false;
    std::vector<double> u(d.dofs());
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = 1e-4 * std::sin(0.37 * static_cast<double>(i));

    struct Run {
        CscMatrix k_e, k_g;
        std::vector<std::optional<double>> axial;
    };
    const SolveState state = state_at(u, active);
    const auto run = [&](int threads) {
        Run r;
        tbb::task_arena arena(threads);
        arena.execute([&] {
            const PreparedModel prepared = d.prepared();
            r.k_e = assemble_elastic_stiffness(prepared, state);
            r.k_g = assemble_geometric_stiffness(prepared, state, false);
            for (const auto& m : collect_member_geometric_stiffness(prepared, state, false))
                r.axial.push_back(m ? m->axial_force : std::nullopt);
        });
        return r;
    };
    const Run one = run(1), many = run(8);
    EXPECT_EQ(one.k_e, many.k_e);
    EXPECT_EQ(one.k_g, many.k_g);
    EXPECT_EQ(one.axial, many.axial);
    EXPECT_GT(one.k_g.nnz(), 0u);
    // Springs on the diagonal of a K_e that stores exact zeros (from
    // cancelling element terms): the global K is K_e rebuilt with the springs.
    ASSERT_TRUE(std::any_of(one.k_e.values.begin(), one.k_e.values.end(), [](double v) { return v == 0.0; }));
    d.support(1, {spring(4e5), fixed(), free_(), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    for (std::size_t i = 0; i < d.z.model.nodes.size(); i += 3) d.z.model.nodes[i].nodal_support = 1;
    const PreparedModel supported = d.prepared();
    const auto springs = support_springs(supported, state);
    ASSERT_FALSE(springs.empty());
    EXPECT_EQ(assemble_global_stiffness(supported, state, false), kernels::add_to_diagonal(one.k_e, springs));
    // Scattered from the collected list, the result is K_g itself.
    SparseAssembler assembler(d.dofs());
    for (const auto& m : collect_member_geometric_stiffness(supported, state, false))
        if (m) element_matrix_assemble(m->dofs, assembler, m->matrix);
    EXPECT_EQ(kernels::build_csc(assembler), one.k_g);
}

// Line loads on more members than one block of the ordered loop, on hinged
// members too (condensed loads): each case built once and shared gives the
// vectors of building every load on its own, to the bit, on any number of
// threads; a combination formed from the shared cases is the one assembled.
TEST(ParallelAssembly, SharedLoadCaseVectorsForAnyThreadCount) {
    Doc d = generated_frame(14, 14, 17);
    std::uint32_t count = 0;
    for (const Member& m : d.z.model.members) {
        // Offsets move where a load acts: those members keep none here, so
        // the resultant below is the plain sum.
        if (m.member_type == MemberType::Cable || m.start_offset) continue;
        d.line_load(1, m.id, 1.0 + 0.01 * (count % 7), 2.0, {0, -1, 0.2 * (count % 3)}, 0.1, 0.9);
        if (count % 3 == 0) d.line_load(2, m.id, -3.0, -3.0, {1, 0, 0});
        ++count;
    }
    ASSERT_GT(d.z.analysis.load_cases[0].distributed_loads.size(), 8192u);
    d.nodal_load(3, 5, 7.0, {0, 0, 1});
    document::LoadCombination combo;
    combo.id = 4;
    combo.load_case_factors = {{1, 1.35}, {2, 1.5}, {1, 0.2}, {77, 2.0}};  // case 1 twice, case 77 missing
    d.z.analysis.load_combinations.push_back(combo);
    const PreparedModel prepared = d.prepared();

    const std::vector<std::uint32_t> wanted{3};
    const std::vector<std::uint32_t> combos{4, 99};  // 99 names no combination
    EXPECT_EQ(LoadCaseVectors::needed_by(prepared, wanted, combos), (std::vector<std::uint32_t>{1, 2, 3}));

    struct Run {
        DofVector case1, combination, shared_combination, shared_case3;
        std::string missing;
    };
    const auto run = [&](int threads) {
        Run r;
        tbb::task_arena arena(threads);
        arena.execute([&] {
            r.case1 = assemble_load_case_vector(prepared, {}, 1);
            r.combination = assemble_combination_vector(prepared, {}, 4);
            const LoadCaseVectors cases(prepared, {}, LoadCaseVectors::needed_by(prepared, wanted, combos));
            r.shared_combination = cases.combination(prepared, 4);
            r.shared_case3 = cases.load_case_with_pretension(prepared, 3);
            r.missing = failure_of([&] { cases.combination(prepared, 99); });
        });
        return r;
    };
    const Run one = run(1), many = run(8);
    EXPECT_EQ(one.case1, many.case1);
    EXPECT_EQ(one.combination, many.combination);
    EXPECT_EQ(one.shared_combination, one.combination);
    EXPECT_EQ(many.shared_combination, one.combination);
    EXPECT_EQ(one.shared_case3, load_case_vector_with_pretension(prepared, {}, 3));
    EXPECT_EQ(one.missing, "LoadCombination 99 not found.");
    // The loads reach the vector: the vertical resultant of case 1 is the
    // sum of its line loads' totals.
    double applied = 0.0, total = 0.0;
    for (const document::DistributedLoad& l : d.z.analysis.load_cases[0].distributed_loads) {
        const Member& m = d.z.model.members[l.member - 1];
        const auto& a = d.z.model.nodes[m.start_node_id - 1];
        const auto& b = d.z.model.nodes[m.end_node_id - 1];
        const double length = std::sqrt((b.X - a.X) * (b.X - a.X) + (b.Y - a.Y) * (b.Y - a.Y) + (b.Z - a.Z) * (b.Z - a.Z));
        applied -= 0.5 * (l.magnitude + l.end_magnitude) * (l.end_frac - l.start_frac) * length;
    }
    for (std::size_t node = 0; node < d.z.model.nodes.size(); ++node) total += one.case1[7 * node + 1];
    EXPECT_NEAR(total, applied, 1e-9 * std::fabs(applied));
}

TEST(ParallelAssembly, FirstFailingMemberIsReportedForAnyThreadCount) {
    Doc d = generated_frame(14, 14, 17);
    for (std::size_t i : {7000u, 3000u, 9000u}) {
        d.z.model.members[i].member_type = MemberType::Normal;
        d.z.model.members[i].section = 77;
    }
    const std::string expected = "Member 3001 failed to build local stiffness.";
    for (int threads : {1, 8}) {
        tbb::task_arena arena(threads);
        arena.execute([&] { EXPECT_EQ(failure_of([&] { assemble_elastic_stiffness(d.prepared(), {}); }), expected); });
    }
}

// ---------------------------------------------------------------------------
// Element families: a family outside the members goes through the same loop

// Axial springs between two global DOFs, in the general form: element i joins
// DOF a_i and DOF b_i with stiffness k_i; every element listed in `failures`
// refuses with its own message.
class SpringFamily final : public ElementFamily {
public:
    struct Spring {
        std::size_t a, b;
        double k;
    };
    std::vector<Spring> springs;
    std::vector<std::size_t> failures;

    std::string_view name() const override { return "Spring"; }
    std::size_t element_count(const PreparedModel&) const override { return springs.size(); }
    std::uint32_t element_id(const PreparedModel&, std::size_t i) const override {
        return static_cast<std::uint32_t>(i + 1);
    }
    ElementNodes nodes(const PreparedModel&, std::size_t) const override { return {}; }
    std::size_t matrix_entries(const PreparedModel&, ElementMatrixCall) const override { return 4 * springs.size(); }
    std::optional<ElementMatrix> elastic_stiffness(const PreparedModel&, const SolveState&, std::size_t i,
                                                   const ElementMatrixOptions&) const override {
        if (std::find(failures.begin(), failures.end(), i) != failures.end())
            throw Error("Spring " + std::to_string(i) + " failed.");
        const Spring& s = springs[i];
        if (s.k == 0.0) return std::nullopt;
        Eigen::MatrixXd m(2, 2);
        m << s.k, -s.k, -s.k, s.k;
        return ElementMatrix{ElementMatrix::General{{s.a, s.b}, m}};
    }
    std::optional<ElementMatrix> geometric_stiffness(const PreparedModel&, const SolveState&, std::size_t,
                                                     const ElementMatrixOptions&) const override {
        return std::nullopt;
    }
    std::optional<ElementMatrix> mass(const PreparedModel&, const SolveState&, std::size_t,
                                      const ElementMatrixOptions&) const override {
        return std::nullopt;
    }
    std::optional<ElementVector> end_forces(const PreparedModel&, const SolveState&, std::size_t,
                                            const EndForceOptions&) const override {
        return std::nullopt;
    }
    std::size_t load_count(const PreparedModel&, const document::LoadCase&) const override { return 0; }
    std::optional<ElementVector> fixed_end_load(const PreparedModel&, const SolveState&, const document::LoadCase&,
                                                std::size_t, const ElementMatrixOptions&) const override {
        return std::nullopt;
    }
};

TEST(ElementFamilies, GeneralElementsAssembleLikeADenseSum) {
    Doc d;
    d.add_node(0, 0, 0);
    d.add_node(1, 0, 0);
    const PreparedModel prepared = d.prepared();
    const std::size_t n = prepared.dof_count();
    SpringFamily family;
    // Repeated pairs add up, a spring onto one DOF twice cancels to zero, a
    // zero spring adds nothing, NaN stays visible; an unsymmetric pair order
    // (7, 0) after (0, 7) sums onto the same entries.
    family.springs = {{0, 7, 2.0}, {7, 0, 3.0}, {1, 8, 0.0}, {2, 2, 4.0}, {3, 10, std::nan("")}, {0, 9, 1.5}};
    std::vector<double> dense(n * n, 0.0);
    for (const auto& s : family.springs) {
        if (s.k == 0.0) continue;
        dense[s.a * n + s.a] += s.k;
        dense[s.b * n + s.b] += s.k;
        dense[s.a * n + s.b] -= s.k;
        dense[s.b * n + s.a] -= s.k;
    }
    for (int threads : {1, 8}) {
        tbb::task_arena arena(threads);
        arena.execute([&] {
            SparseAssembler assembler(n);
            add_family_matrices(family, &ElementFamily::elastic_stiffness, prepared, {}, {}, assembler);
            const CscMatrix k = kernels::build_csc(assembler);
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t c = 0; c < n; ++c) {
                    const double expected = dense[r * n + c];
                    if (std::isnan(expected)) {
                        EXPECT_TRUE(std::isnan(entry(k, r, c))) << r << ", " << c;
                    } else {
                        EXPECT_EQ(entry(k, r, c), expected) << r << ", " << c;
                    }
                }
            // Nothing is stored for the zero spring's DOFs.
            EXPECT_EQ(k.col_ptr[2], k.col_ptr[1]);
        });
    }
}

TEST(ElementFamilies, FirstFailingElementInListOrderForAnyThreadCount) {
    Doc d;
    d.add_node(0, 0, 0);
    const PreparedModel prepared = d.prepared();
    SpringFamily family;
    family.springs.assign(20000, {0, 1, 1.0});  // more than two blocks of the loop
    family.failures = {19000, 12000, 12001};
    for (int threads : {1, 8}) {
        tbb::task_arena arena(threads);
        arena.execute([&] {
            SparseAssembler assembler(prepared.dof_count());
            EXPECT_EQ(failure_of([&] {
                          add_family_matrices(family, &ElementFamily::elastic_stiffness, prepared, {}, {},
                                              assembler);
                      }),
                      "Spring 12000 failed.");
        });
    }
}

// ---------------------------------------------------------------------------
// Geometric stiffness

TEST(GeometricStiffness, AxialForceThresholdAndForms) {
    // A member along X with EA/L = 1: the axial force equals the elongation.
    const auto bar = [](MemberType type) {
        Doc d;
        d.z.model.materials[0].e_mod = 1.0;
        d.z.model.sections[0].area = 2.0;
        d.add_node(0, 0, 0);
        d.add_node(2, 0, 0);
        d.add_member(1, 2, 1, type);
        return d;
    };
    const auto k_g = [](Doc& d, double elongation, bool force_consistent = false) {
        std::vector<double> u(d.dofs(), 0.0);
        u[dof(2, 0)] = elongation;
        return assemble_geometric_stiffness(d.prepared(), state_at(u), force_consistent);
    };
    {
        Doc d = bar(MemberType::Truss);
        EXPECT_EQ(k_g(d, 0.0004).nnz(), 0u);  // below 0.5 x axial_slack
        const CscMatrix k = k_g(d, 0.0005);
        // The string form: N/L on the transverse translations only.
        EXPECT_DOUBLE_EQ(entry(k, 1, 1), 0.0005 / 2.0);
        EXPECT_DOUBLE_EQ(entry(k, 2, 9), -0.0005 / 2.0);
        EXPECT_DOUBLE_EQ(entry(k, 0, 0), 0.0);
        EXPECT_DOUBLE_EQ(entry(k, 5, 5), 0.0);
    }
    {
        // Normal: consistent form (2NL/15 on the end rotations) unless the
        // Simplified formulation asks for the string form; force_consistent
        // wins. The P-Delta forms hold nothing on the axial DOFs (N/L there
        // would make a member's axial force P / (1 - P / EA) under P); the
        // buckling form keeps it.
        Doc d = bar(MemberType::Normal);
        const double n = 0.01, l = 2.0;
        EXPECT_NEAR(entry(k_g(d, n), 5, 5), 2 * n * l / 15, 1e-15);
        EXPECT_DOUBLE_EQ(entry(k_g(d, n), 0, 0), 0.0);
        EXPECT_DOUBLE_EQ(entry(k_g(d, n, true), 0, 0), n / l);
        d.z.analysis.options.pdelta_formulation = document::PDeltaFormulation::Simplified;
        EXPECT_DOUBLE_EQ(entry(k_g(d, n), 5, 5), 0.0);
        EXPECT_DOUBLE_EQ(entry(k_g(d, n), 0, 0), 0.0);
        EXPECT_DOUBLE_EQ(entry(k_g(d, n), 1, 1), n / l);
        EXPECT_NEAR(entry(k_g(d, n, true), 5, 5), 2 * n * l / 15, 1e-15);
        // Suppressed axes go, except under force_consistent.
        d.z.analysis.options.pdelta_formulation = document::PDeltaFormulation::Consistent;
        d.z.analysis.options.pdelta_suppress_axes = {"y"};
        EXPECT_DOUBLE_EQ(entry(k_g(d, n), 1, 1), 0.0);
        EXPECT_DOUBLE_EQ(entry(k_g(d, n), 1, 5), 0.0);
        EXPECT_NEAR(entry(k_g(d, n), 2, 2), 6 * n / (5 * l), 1e-15);
        EXPECT_NEAR(entry(k_g(d, n, true), 1, 1), 6 * n / (5 * l), 1e-15);
    }
    {
        // A compression-only member switched off adds nothing, even in compression.
        Doc d = bar(MemberType::Compression);
        std::vector<double> u(d.dofs(), 0.0);
        u[dof(2, 0)] = -0.01;
        const PreparedModel prepared = d.prepared();
        EXPECT_GT(assemble_geometric_stiffness(prepared, state_at(u), false).nnz(), 0u);
        EXPECT_EQ(assemble_geometric_stiffness(prepared, state_at(u, {{1, false}}), false).nnz(), 0u);
        const auto list = collect_member_geometric_stiffness(prepared, state_at(u), false);
        ASSERT_EQ(list.size(), 1u);
        ASSERT_TRUE(list[0] && list[0]->axial_force);
        EXPECT_DOUBLE_EQ(*list[0]->axial_force, -0.01);
    }
}

// ---------------------------------------------------------------------------
// Support springs and the global stiffness

TEST(SupportSprings, PairsAndMessages) {
    Doc d;
    d.add_node(0, 0, 0, 1);
    d.add_node(1, 0, 0, 2);
    d.node(2, 5, 5, 5, 3);  // a repeated id: only the first node 2 counts
    d.node(3, 9, 9, 9, 1);  // no element reaches node 3
    d.add_member(1, 2, 1);
    d.support(1, {std::nullopt, std::nullopt, std::nullopt, spring(1000.0), std::nullopt, std::nullopt, std::nullopt});
    SupportCondition one_way{SupportConditionType::PositiveOnly, 250.0, std::nullopt};
    d.support(2, {fixed(), one_way, free_(), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    d.support(3, {spring(9.0), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});

    const std::vector<DiagonalPair> expected{{dof(1, 3), 1000.0}, {dof(2, 1), 250.0}, {dof(3, 3), 1000.0}};
    const PreparedModel prepared = d.prepared();
    SolveState state;
    EXPECT_EQ(support_springs(prepared, state), expected);
    state.lifted_support_dofs.insert(dof(2, 1));
    EXPECT_EQ(support_springs(prepared, state),
              (std::vector<DiagonalPair>{{dof(1, 3), 1000.0}, {dof(3, 3), 1000.0}}));

    // Without geometric displacement: K = K_e + springs on the diagonal, also
    // where K_e stores no diagonal entry.
    const CscMatrix k_e = assemble_elastic_stiffness(prepared, state);
    const CscMatrix k = assemble_global_stiffness(prepared, state, false);
    EXPECT_DOUBLE_EQ(entry(k, dof(1, 3), dof(1, 3)), entry(k_e, dof(1, 3), dof(1, 3)) + 1000.0);
    EXPECT_DOUBLE_EQ(entry(k, dof(2, 1), dof(2, 1)), entry(k_e, dof(2, 1), dof(2, 1)));
    EXPECT_DOUBLE_EQ(entry(k, dof(3, 3), dof(3, 3)), 1000.0);
    EXPECT_EQ(k, kernels::add_to_diagonal(k_e, support_springs(prepared, state)));

    struct Bad {
        std::array<std::optional<SupportCondition>, 7> conditions;
        const char* message;
    };
    const Bad bad[] = {
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, spring(0.0), std::nullopt, std::nullopt},
         "Support 4 rotation Y Spring stiffness must be positive."},
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          SupportCondition{SupportConditionType::Spring, std::nullopt, std::nullopt}},
         "Support 4 warping Warp is Spring but stiffness is missing."},
    };
    for (const Bad& b : bad) {
        Doc e;
        e.add_node(0, 0, 0, 4);
        e.support(4, b.conditions);
        EXPECT_EQ(failure_of([&] { support_springs(e.prepared(), {}); }), b.message);
    }
}

// ---------------------------------------------------------------------------
// DOFs held at zero

TEST(SupportDofs, FixedConditions) {
    SupportCondition positive{SupportConditionType::PositiveOnly, std::nullopt, std::nullopt};
    SupportCondition positive_zero{SupportConditionType::PositiveOnly, 0.0, std::nullopt};
    Doc d;
    const auto a = d.add_node(0, 0, 0, 1), b = d.add_node(3, 0, 0, 2), c = d.add_node(6, 0, 0, 3);
    d.add_member(a, b, 1);
    d.add_member(b, c, 1);
    d.support(1, {fixed(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    d.support(2, {free_(), positive, positive_zero, free_(), spring(5.0), free_(), fixed()});
    d.support(3, {free_(), free_(), free_(), free_(), free_(), free_(), std::nullopt});
    const std::vector<std::size_t> held{0, 1, 2, 3, 4, 5, dof(b, 1), dof(b, 6)};
    const PreparedModel prepared = d.prepared();
    SolveState state;
    EXPECT_EQ(fixed_support_dofs(prepared, state), held);
    state.lifted_support_dofs.insert(dof(b, 1));
    EXPECT_EQ(fixed_support_dofs(prepared, state), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, dof(b, 6)}));
}

TEST(SupportDofs, UnstiffenedDofs) {
    struct Case {
        const char* name;
        std::function<void(Doc&)> build;
        std::vector<std::size_t> expected;
    };
    const auto truss_node = [](Doc& d) {
        d.add_node(0, 0, 0);
        d.add_node(2, 0, 0);
        d.add_node(1, 1, 0);
        d.add_member(1, 3, 1, MemberType::Truss);
        d.add_member(2, 3, 1, MemberType::Truss);
    };
    // Nodes 1 and 2 of a beam along X whose end (node 2) has a hinge.
    const auto hinged_beam = [](double end_y, std::function<void(document::MemberHinge&)> set) {
        return [end_y, set](Doc& d) {
            d.add_node(0, 0, 0);
            d.add_node(3, end_y, 0);
            d.add_member(1, 2, 1).end_hinge = 1;
            set(d.hinge(1));
        };
    };
    const auto all_of = [](std::uint32_t node, std::initializer_list<int> ks) {
        std::vector<std::size_t> v;
        for (int k : ks) v.push_back(dof(node, k));
        return v;
    };
    auto truss_expected = all_of(1, {3, 4, 5, 6});
    for (auto v : all_of(2, {3, 4, 5, 6})) truss_expected.push_back(v);
    for (auto v : all_of(3, {3, 4, 5, 6})) truss_expected.push_back(v);
    auto truss_loaded = truss_expected;
    truss_loaded.erase(std::find(truss_loaded.begin(), truss_loaded.end(), dof(3, 5)));

    const std::vector<Case> cases = {
        {"nodes reached only by trusses: rotations and warping", truss_node, truss_expected},
        {"a moment on a truss node keeps its rotation",
         [&](Doc& d) {
             truss_node(d);
             d.nodal_moment(1, 3, 5.0, {0, 0, 1});
         },
         truss_loaded},
        {"a node that only plates reach: warping",
         [](Doc& d) {
             for (int i = 0; i < 3; ++i) d.add_node(i, i * i, 0);
             d.plate(1, {1, 2, 3}, 1, 0.1);
         },
         {6, 13, 20}},
        {"released my, aligned axes: ry of the end node",
         hinged_beam(0.0, [](document::MemberHinge& h) { h.rotational_release_my = 0.0; }), {dof(2, 4)}},
        // The free turn is about local y, (-1, 2, 0) / sqrt(5): held through
        // ry, its largest part; rx and rz still take the member's other turns.
        {"released my, inclined member: the free turn held through ry",
         hinged_beam(1.5, [](document::MemberHinge& h) { h.rotational_release_my = 0.0; }), {dof(2, 4)}},
        {"released my, inclined member, a moment on its end: nothing",
         [&](Doc& d) {
             hinged_beam(1.5, [](document::MemberHinge& h) { h.rotational_release_my = 0.0; })(d);
             d.nodal_moment(1, 2, 5.0, {0, 0, 1});
         },
         {}},
        {"released my and mz, inclined member: the free turns held through ry and rz",
         hinged_beam(1.5,
                     [](document::MemberHinge& h) {
                         h.rotational_release_my = 0.0;
                         h.rotational_release_mz = 0.0;
                     }),
         {dof(2, 4), dof(2, 5)}},
        {"released my with a moment-rotation curve: nothing",
         hinged_beam(0.0,
                     [](document::MemberHinge& h) {
                         h.rotational_release_my = 0.0;
                         h.moment_rotation_my = document::MomentRotationCurve{{{0, 0}, {0.1, 100}}};
                     }),
         {}},
        {"released translations and rotations: only warping stays",
         hinged_beam(0.0,
                     [](document::MemberHinge& h) {
                         h.translational_release_vy = 0.0;
                         h.rotational_release_mx = 0.0;
                         h.rotational_release_my = 0.0;
                         h.rotational_release_mz = 0.0;
                     }),
         all_of(2, {1, 3, 4, 5})},
        {"released rotations behind a perpendicular offset stay stiffened",
         [&](Doc& d) {
             hinged_beam(0.0, [](document::MemberHinge& h) {
                 h.rotational_release_my = 0.0;
                 h.rotational_release_mz = 0.0;
             })(d);
             // The beam runs along X 0.4 m beside its nodes: a translation
             // along X at the offset end point turns the node about Z.
             d.z.model.members[0].start_offset = document::MemberEndOffset{0.0, 0.4, 0.0};
             d.z.model.members[0].end_offset = document::MemberEndOffset{0.0, 0.4, 0.0};
         },
         {dof(2, 4)}},
        {"a node id nothing uses",
         [](Doc& d) {
             d.add_node(0, 0, 0);
             d.add_node(5, 0, 0);
             d.add_node(1, 0, 0);
             d.add_member(1, 3, 1);
         },
         all_of(2, {0, 1, 2, 3, 4, 5, 6})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        c.build(d);
        EXPECT_EQ(unstiffened_dofs(d.prepared()), c.expected);
    }

    // A rigid member stiffens its nodes only when solved as a member.
    Doc rigid;
    rigid.add_node(0, 0, 0);
    rigid.add_node(1, 0, 0);
    rigid.add_member(1, 2, 1, MemberType::Rigid);
    EXPECT_EQ(unstiffened_dofs(rigid.prepared()).size(), 14u);
    rigid.z.analysis.options.rigid_strategy = document::RigidStrategy::RigidMember;
    EXPECT_TRUE(unstiffened_dofs(rigid.prepared()).empty());
}

// ---------------------------------------------------------------------------
// Context and node numbering

TEST(AssemblyContext, NodeReferencesCheck) {
    struct Case {
        std::vector<std::uint32_t> nodes;
        std::vector<std::array<std::uint32_t, 2>> members;
        std::vector<std::uint32_t> plate_nodes;
        const char* message;
    };
    const Case cases[] = {
        {{1, 2, 4}, {}, {}, "(no failure)"},
        {{3, 2}, {{2, 3}}, {}, "(no failure)"},
        {{}, {{5, 6}}, {1}, "Member 1 references missing node ID 5."},
        {{1, 2}, {{1, 2}, {1, 3}}, {}, "Member 2 references missing node ID 3."},
        {{}, {}, {4}, "Plate 1 references missing node ID 4."},
        {{}, {}, {}, "(no failure)"},
        {{2, 1, 2}, {{2, 1}}, {1, 2}, "(no failure)"},
    };
    for (const Case& c : cases) {
        test_support::ModelBuilder m;
        for (auto id : c.nodes) m.node(id, 0, 0, 0);
        for (auto [a, b] : c.members) m.add_member(a, b);
        if (!c.plate_nodes.empty()) m.plate(1, c.plate_nodes, 0, 0.0);
        EXPECT_EQ(failure_of([&] { check_node_references(m.z.model); }), c.message);
    }
}

// Ids for added nodes and split pieces: above the largest, then the free ids
// from 1 up once the largest 32-bit id is reached; never 0, never twice.
TEST(AssemblyContext, FreshIdsNeverTakeAnIdTwice) {
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::vector<std::uint32_t> ids;
        std::vector<std::optional<std::uint32_t>> next;
    };
    const Case cases[] = {
        {{}, {1, 2}},
        {{1, 2, 5}, {6, 7}},
        {{0}, {1, 2}},
        {{top - 2, 4}, {top - 1, top, 1, 2, 3, 5}},
        {{0, 3, top}, {1, 2, 4}},
        {{1, 2, top}, {3}},
    };
    for (const Case& c : cases) {
        std::vector<document::Node> nodes;
        for (const std::uint32_t id : c.ids) nodes.push_back({id, 0, 0, 0, std::nullopt});
        elements::FreshIds fresh(nodes);
        for (const auto& want : c.next) EXPECT_EQ(fresh.next(), want) << c.ids.size();
    }
}

TEST(AssemblyContext, LaterRecordsWinAndTheLayoutIsBuiltWithThePreparedModel) {
    Doc d;
    d.material(1, 7e10, 2.6e10, 2700.0).name = "later";
    d.add_node(0, 0, 0);
    const PreparedModel prepared = d.prepared();
    const AssemblyContext& a = prepared.context();
    EXPECT_EQ(elements::find_record(a.materials, 1)->name, "later");
    EXPECT_EQ(elements::build_assembly_context(d.z.model, nullptr).materials.at(1)->name, "later");
    // The index points into the prepared model's own records, and its layout
    // is the one the prepared model hands out.
    EXPECT_EQ(elements::find_record(a.materials, 1), &prepared.model().materials.back());
    EXPECT_EQ(a.dof_layout.get(), &prepared.dof_layout());
    EXPECT_EQ(prepared.dof_count(), 7u);
}

// ---------------------------------------------------------------------------
// Terms beyond the range of floating-point numbers

// The elements of a meshed surface share all but their geometry, and the
// check asks the surface's first element; where that one's largest term
// comes within 1e100 of the range, it asks every element. Here the first
// triangle's terms stay numbers (legs of 1 m, D = E t^3 / 12 (1 - nu^2) of
// 1e303) and a second of legs 1e-4 m takes D / h^2, beyond the range: the
// surface is named, with its thickness, the value whose change to 1 makes
// the element's terms numbers.
TEST(TermRange, ASurfaceNearTheRangeIsAskedElementByElement) {
    Doc d;
    d.material(2, kE, kG);
    d.nodes(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {2 + 1e-4, 0, 0}, {2, 1e-4, 0}});
    const double nu = kE / (2 * kG) - 1;
    const double thickness = std::cbrt(1e303 * 12 * (1 - nu * nu) / kE);
    d.plate(1, {1, 2, 3}, 2, thickness).source_surface_id = 7;
    const PreparedModel first_alone = d.prepared();
    EXPECT_FALSE(first_term_beyond_range(first_alone, false));
    d.plate(2, {4, 5, 6}, 2, thickness).source_surface_id = 7;
    const std::optional<TermBeyondRange> found = first_term_beyond_range(d.prepared(), false);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->mass);
    EXPECT_EQ(found->formed_in, "plate surface 7");
    ASSERT_TRUE(found->value);
    EXPECT_EQ(found->value->kind, "plate surface");
    EXPECT_EQ(found->value->id, 7u);
    EXPECT_EQ(found->value->field, "thickness");
    EXPECT_EQ(found->value->value, thickness);
}

// A support direction with a stiffness curve takes its spring from the
// curve whatever its condition type, and ignores the stiffness beside it:
// the check reads what the solves read.
TEST(TermRange, ASupportSpringIsReadAsTheSolvesReadIt) {
    constexpr double kBeyond = std::numeric_limits<double>::infinity();
    const auto curve = [](double k) {
        return document::SupportStiffnessCurve{document::SupportCurveDependency::Fx, {{0.0, k}, {1.0, 1.0}}, false};
    };
    using T = document::SupportConditionType;
    const struct Case {
        const char* name;
        document::SupportCondition x;
        std::optional<std::string> field;  // none: nothing beyond the range
    } cases[] = {
        {"a spring", {T::Spring, kBeyond, std::nullopt}, "X.stiffness"},
        {"a held direction reads no stiffness", {T::Fixed, kBeyond, std::nullopt}, std::nullopt},
        {"a curve on a held direction", {T::Fixed, std::nullopt, curve(kBeyond)}, "X.stiffness_curve point 0"},
        {"a curve on a free direction", {T::Free, std::nullopt, curve(kBeyond)}, "X.stiffness_curve point 0"},
        {"the stiffness beside a curve is not read", {T::Spring, kBeyond, curve(1e3)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        d.support(1, "FFFFFF").X = c.x;
        d.node(1, 0, 0, 0, 1);
        d.node(2, 1, 0, 0);
        d.member(1, 1, 2, 1);
        const std::optional<TermBeyondRange> found = first_term_beyond_range(d.prepared(), false);
        ASSERT_EQ(found.has_value(), c.field.has_value());
        if (!found) continue;
        ASSERT_TRUE(found->value);
        EXPECT_EQ(found->value->kind, "nodal support");
        EXPECT_EQ(found->value->id, 1u);
        EXPECT_EQ(found->value->field, *c.field);
    }
}

}  // namespace
}  // namespace zelk::assembly
