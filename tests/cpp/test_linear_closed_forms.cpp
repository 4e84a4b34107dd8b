// First-order solves checked end to end against independent truth: each
// model is read from JSON text in SI units, solved by the engine and its
// member results recovered; the numbers are compared with closed forms of
// beam and truss theory (cantilevers, simple and fixed spans, propped
// cantilevers, beams on rotational end springs, determinate trusses by joint
// equilibrium and virtual work), with an equivalent model that has no
// unilateral part (a slack diagonal left out, a lifted support removed), or
// with the factored sum of load-case results and statics. Never with an
// earlier output of the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "assembly/load_vectors.hpp"
#include "document/zelk.hpp"
#include "linear/active_set.hpp"
#include "linear/batched.hpp"
#include "linear/cached_solver.hpp"
#include "linear/linear_solve.hpp"
#include "linear/one_way_supports.hpp"
#include "linear/superposition.hpp"

#include "linear_test_support.hpp"
#include "model_builder.hpp"

namespace zelk::linear {
namespace {

using document::NodeForces;
using document::Results;
using document::ZELK;
using test_support::Solving;

constexpr double kE = 2.0e11;
constexpr double kG = 8.0e10;
constexpr double kJ = 1e-5;

// ---------------------------------------------------------------------------
// Models: built with the shared builder, written as text and read back as a
// host's document would be

using document::MemberType;
using V3 = std::array<double, 3>;

// A number for messages, to all its digits.
std::string num(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

struct Doc : test_support::ModelBuilder {
    Doc() {
        z.settings.general_info = {"t", "t", "1"};
        steel(1, 355e6, kE, kG, 0.0);
        options().tolerance = 1e-12;
    }

    // A member hinge with the rotation about local z released (0) or on a
    // spring of that stiffness (> 0).
    void hinge_about_z(std::uint32_t id, double release) {
        document::MemberHinge& h = hinge(id);
        h.hinge_type = "h";
        h.rotational_release_mz = release;
    }

    void deflected_shape() { options().include_member_deflected_shape = true; }

    // Factors by load-case id.
    void combine(std::uint32_t id, const std::string& name,
                 const std::vector<std::pair<std::uint32_t, double>>& factors) {
        std::vector<document::LoadCaseFactor> f;
        for (const auto& [case_id, factor] : factors) f.push_back({case_id, factor});
        combination(id, name, f);
    }
};

ZELK read(const Doc& s) { return document::read_document_json(s.text()); }

// ---------------------------------------------------------------------------
// Looking at results

std::array<double, 6> values(const document::NodeDisplacement& d) { return {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz}; }
std::array<double, 6> values(const NodeForces& f) { return {f.fx, f.fy, f.fz, f.mx, f.my, f.mz}; }

std::array<double, 6> disp(const Results& r, std::uint32_t node_id) {
    return values(r.displacement_nodes.at(node_id));
}
std::array<double, 6> reaction(const Results& r, std::uint32_t node_id) {
    return values(r.reaction_nodes.at(node_id).nodal_forces);
}
const document::MemberResult& member_of(const Results& r, std::uint32_t id) { return r.member_results.at(id); }

using test_support::expect_close;

// Six components against six expected ones; `scale` is the floor of the
// components expected to be zero.
void expect_six(const std::array<double, 6>& got, const std::array<double, 6>& want, double rel, double scale,
                const std::string& what) {
    static const char* names[] = {"x", "y", "z", "rx", "ry", "rz"};
    for (int k = 0; k < 6; ++k) expect_close(got[k], want[k], rel, scale, what + " " + names[k]);
}

using test_support::solve_case;

// ---------------------------------------------------------------------------
// Cantilevers

TEST(ClosedForms, CantileverUnderTipForcesAndMoments) {
    // Clamped at node 1, along X (local axes are the global ones). Tip force
    // P: deflection PL^3/3EI and slope PL^2/2EI across the member, PL/EA
    // along it. Tip moment M: deflection ML^2/2EI and rotation ML/EI, twist
    // ML/GJ about the axis. The support takes the opposite of the tip
    // action and its moment r x F about the root.
    constexpr double L = 4.0, A = 1e-2, Iz = 8e-6, Iy = 2e-5, P = 1000.0, M = 2500.0;
    const double eiz = kE * Iz, eiy = kE * Iy;
    struct Case {
        const char* name;
        bool moment;
        std::array<double, 3> direction;
        std::array<double, 6> tip;       // dx dy dz rx ry rz at node 2
        std::array<double, 6> reaction;  // at node 1
    };
    const std::vector<Case> cases = {
        {"force -Y", false, {0, -1, 0}, {0, -P * L * L * L / (3 * eiz), 0, 0, 0, -P * L * L / (2 * eiz)},
         {0, P, 0, 0, 0, P * L}},
        // w' = -ry: the beam rising along +Z turns negatively about Y.
        {"force +Z", false, {0, 0, 1}, {0, 0, P * L * L * L / (3 * eiy), 0, -P * L * L / (2 * eiy), 0},
         {0, 0, -P, 0, P * L, 0}},
        {"force +X", false, {1, 0, 0}, {P * L / (kE * A), 0, 0, 0, 0, 0}, {-P, 0, 0, 0, 0, 0}},
        {"moment +Z", true, {0, 0, 1}, {0, M * L * L / (2 * eiz), 0, 0, 0, M * L / eiz}, {0, 0, 0, 0, 0, -M}},
        {"moment +Y", true, {0, 1, 0}, {0, 0, -M * L * L / (2 * eiy), 0, M * L / eiy, 0}, {0, 0, 0, 0, -M, 0}},
        {"moment +X", true, {1, 0, 0}, {0, 0, 0, M * L / (kG * kJ), 0, 0}, {0, 0, 0, -M, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc s;
        s.section(1, A, Iy, Iz, kJ);
        s.support(1);  // no condition given: every axis held
        s.cantilever(L, 1, 1);
        s.load_case(1, "Tip");
        if (c.moment)
            s.nodal_moment(1, 2, M, c.direction);
        else
            s.nodal_load(1, 2, P, c.direction);
        Solving model(read(s));
        const Results r = solve_case(model, 1);

        double tip_scale = 0.0;
        for (double v : c.tip) tip_scale = std::max(tip_scale, std::fabs(v));
        // Translations and rotations differ in size: each gets its own floor.
        expect_six(disp(r, 2), c.tip, 1e-8, tip_scale, "tip");
        expect_six(reaction(r, 1), c.reaction, 1e-8, c.moment ? M : P * L, "reaction");
        for (double v : disp(r, 1)) EXPECT_NEAR(v, 0.0, 1e-12);

        // The member's own start forces are the reaction (one member, local
        // axes = global), and the stations carry them by statics:
        // N, V constant, My(x) = My0 + Vz0 x, Mz(x) = Mz0 - Vy0 x.
        const auto& m = member_of(r, 1);
        ASSERT_TRUE(m.local_start_forces);
        expect_six(values(*m.local_start_forces), c.reaction, 1e-8, c.moment ? M : P * L, "member start");
        ASSERT_EQ(m.section_forces.size(), 3u);
        for (const auto& st : m.section_forces) {
            const double x = st.x_frac * L;
            const auto& f = c.reaction;
            const std::array<double, 6> want{f[0], f[1], f[2], f[3], f[4] + f[2] * x, f[5] - f[1] * x};
            expect_six(values(st.forces), want, 1e-8, c.moment ? M : P * L, "station " + num(st.x_frac));
        }
    }
}

// ---------------------------------------------------------------------------
// Simple span: the deflected shape integrated from the member forces

TEST(ClosedForms, SimplySupportedBeamUnderUniformLoadOnBothBendingPlanes) {
    // Pinned at node 1, a roller at node 2 (torsion held at both), uniform q
    // on the single member. v(x) = -q x (L^3 - 2 L x^2 + x^3) / 24 EI, so
    // 5 q L^4 / 384 EI at midspan, which only the shape integrated from the
    // member forces can show: the cubic through the end rotations
    // (-/+ q L^3 / 24 EI) would give 4 q L^4 / 384 EI there. Moments
    // q x (L - x) / 2: q L^2 / 8 at midspan, 3 q L^2 / 32 at a quarter.
    constexpr double L = 6.0, q = 5000.0, Iz = 8e-6, Iy = 2e-5;
    struct Case {
        const char* name;
        int axis;           // global axis of the load and the deflection: 1 Y, 2 Z
        double i;           // the bending inertia it acts on
        int moment_index;   // station component holding the bending moment
        double sagging;     // sign of a sagging moment in that component
        int rotation_index; // node rotation of the bending plane
        double slope_sign;  // rotation at node 1 = slope_sign x q L^3 / 24 EI
    };
    const std::vector<Case> cases = {
        {"load along -Y, about z", 1, Iz, 5, -1.0, 5, -1.0},
        {"load along -Z, about y", 2, Iy, 4, +1.0, 4, +1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double ei = kE * c.i;
        Doc s;
        s.section(1, 1e-2, Iy, Iz, kJ);
        s.support(1, "FFFF--");
        s.support(2, "-FFF--");
        s.simply_supported_beam(L, 1, 1, 2);
        const V3 down = c.axis == 1 ? V3{0, -1, 0} : V3{0, 0, -1};
        s.load_case(1, "UDL");
        s.line_load(1, 1, q, q, down);
        s.deflected_shape();
        Solving model(read(s));
        const Results r = solve_case(model, 1);

        const double mid = 5 * q * L * L * L * L / (384 * ei);
        expect_close(reaction(r, 1)[c.axis], q * L / 2, 1e-9, 0, "R1");
        expect_close(reaction(r, 2)[c.axis], q * L / 2, 1e-9, 0, "R2");
        expect_close(disp(r, 1)[c.rotation_index], c.slope_sign * q * L * L * L / (24 * ei), 1e-9, 0, "end slope");

        const auto& m = member_of(r, 1);
        ASSERT_EQ(m.member_displacements.size(), 11u);
        for (std::size_t i = 0; i <= 10; ++i) {
            const double x = L * static_cast<double>(i) / 10;
            const double v = -q * x * (L * L * L - 2 * L * x * x + x * x * x) / (24 * ei);
            const auto& d = m.member_displacements[i].displacement;
            const double along[3] = {d.x, d.y, d.z};
            EXPECT_NEAR(along[c.axis], v, 1e-9 * mid) << "sample " << i;
            EXPECT_NEAR(along[3 - c.axis], 0.0, 1e-9 * mid) << "sample " << i << " out of plane";
        }
        const auto& d5 = m.member_displacements[5].displacement;
        expect_close(c.axis == 1 ? d5.y : d5.z, -mid, 1e-9, 0, "midspan 5qL^4/384EI");
        ASSERT_TRUE(m.member_displacement_peak);
        EXPECT_NEAR(m.member_displacement_peak->x_frac, 0.5, 1e-9);
        const auto& peak = m.member_displacement_peak->displacement;
        expect_close(c.axis == 1 ? peak.y : peak.z, -mid, 1e-9, 0, "peak");

        ASSERT_EQ(m.section_forces.size(), 3u);
        for (const auto& st : m.section_forces) {
            const double x = st.x_frac * L;
            const auto f = values(st.forces);
            expect_close(f[c.moment_index], c.sagging * q * x * (L - x) / 2, 1e-9, q * L * L, "moment " + num(st.x_frac));
            expect_close(f[c.axis], q * L / 2 - q * x, 1e-9, q * L, "shear " + num(st.x_frac));
        }
        expect_close(values(m.section_forces[0].forces)[c.moment_index], c.sagging * 3 * q * L * L / 32, 1e-9, 0,
                     "3qL^2/32 at a quarter");
        expect_close(values(m.section_forces[1].forces)[c.moment_index], c.sagging * q * L * L / 8, 1e-9, 0,
                     "qL^2/8 at midspan");
    }
}

// ---------------------------------------------------------------------------
// Fixed-end forces through the solve

// A line load on the whole beam [0, L], q0 at fraction a to q1 at fraction
// b, cut onto n equal members (member i covers [i/n, (i+1)/n]), into load
// case `lc`.
void loads_on_split_beam(Doc& doc, std::uint32_t lc, double q0, double q1, double a, double b, int n) {
    const auto q_at = [&](double t) { return q0 + (q1 - q0) * (t - a) / (b - a); };
    for (int i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / n, e = static_cast<double>(i + 1) / n;
        const double lo = std::max(a, s), hi = std::min(b, e);
        if (hi <= lo) continue;
        doc.line_load(lc, static_cast<std::uint32_t>(i + 1), q_at(lo), q_at(hi), {0, -1, 0}, (lo - s) * n,
                      (hi - s) * n);
    }
}

TEST(ClosedForms, FixedEndForcesOfFullPartialAndTriangularLoads) {
    // A beam clamped at both ends, loaded downwards, modelled as one member
    // and as three (the load then falls on the members in pieces and the
    // inner nodes are solved for). The end reactions are the textbook
    // fixed-end forces, and the midspan deflection follows from them: for a
    // load symmetric about midspan d = d_simple - M L^2 / 8EI; a load that
    // is q/2 uniform plus an antisymmetric part deflects by (q/2) L^4 / 384EI.
    constexpr double L = 6.0, q = 4000.0, I = 8e-6;
    const double ei = kE * I, q_l4 = q * L * L * L * L / ei;
    struct Case {
        const char* name;
        double q0, q1, a, b;
        double r_start, r_end, m_start, m_end;  // over qL and qL^2
        double midspan;                          // downward deflection over q L^4 / EI
    };
    const std::vector<Case> cases = {
        {"uniform", 1, 1, 0, 1, 1.0 / 2, 1.0 / 2, 1.0 / 12, 1.0 / 12, 1.0 / 384},
        {"uniform on the first half", 1, 1, 0, 0.5, 13.0 / 32, 3.0 / 32, 11.0 / 192, 5.0 / 192, 1.0 / 768},
        {"uniform on the middle half", 1, 1, 0.25, 0.75, 1.0 / 4, 1.0 / 4, 11.0 / 192, 11.0 / 192, 13.0 / 6144},
        {"triangular 0 to q", 0, 1, 0, 1, 3.0 / 20, 7.0 / 20, 1.0 / 30, 1.0 / 20, 1.0 / 768},
    };
    for (const Case& c : cases) {
        for (const int n : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " member(s)");
            Doc s;
            s.section(1, 1e-2, I, I, kJ);
            s.support(1);
            s.simply_supported_beam(L, 1, 1, 1, static_cast<std::uint32_t>(n));  // clamped at both ends
            s.load_case(1, "Load");
            loads_on_split_beam(s, 1, c.q0 * q, c.q1 * q, c.a, c.b, n);
            s.deflected_shape();
            Solving model(read(s));
            const Results r = solve_case(model, 1);

            const auto last = static_cast<std::uint32_t>(n + 1);
            const std::array<double, 6> r_a{0, c.r_start * q * L, 0, 0, 0, c.m_start * q * L * L};
            const std::array<double, 6> r_b{0, c.r_end * q * L, 0, 0, 0, -c.m_end * q * L * L};
            expect_six(reaction(r, 1), r_a, 1e-9, q * L * L, "start reaction");
            expect_six(reaction(r, last), r_b, 1e-9, q * L * L, "end reaction");
            // The end members see the same forces from their clamped nodes.
            expect_six(values(*member_of(r, 1).local_start_forces), r_a, 1e-9, q * L * L, "first member start");
            expect_six(values(*member_of(r, static_cast<std::uint32_t>(n)).local_end_forces), r_b, 1e-9, q * L * L,
                       "last member end");
            // Midspan: the middle of the middle member. The shape integrates
            // the curvature numerically, and a load that stops inside the
            // member leaves a kink in it: a few parts in 1e8.
            const auto& middle = member_of(r, static_cast<std::uint32_t>(n / 2 + 1));
            ASSERT_EQ(middle.member_displacements.size(), 11u);
            EXPECT_EQ(middle.member_displacements[5].x_frac, 0.5);
            expect_close(middle.member_displacements[5].displacement.y, -c.midspan * q_l4, 1e-7, 0, "midspan");
        }
    }
}

// ---------------------------------------------------------------------------
// End releases and end springs

TEST(ClosedForms, ProppedCantileverMadeByAnEndRelease) {
    // A beam between two clamped nodes whose member end is released about z
    // at one of them acts as a propped cantilever. Uniform q on one member:
    // reactions 5qL/8 (fixed end) and 3qL/8, fixed-end moment qL^2/8, shape
    // v(s) = -q s^2 (3L^2 - 5Ls + 2s^2) / 48EI with s measured from the
    // fixed end. P at midspan on two members: reactions 11P/16 and 5P/16,
    // fixed-end moment 3PL/16, deflection under the load 7PL^3/768EI.
    constexpr double L = 5.0, q = 3000.0, P = 2e4, I = 8e-6;
    const double ei = kE * I;
    for (const bool at_end : {true, false}) {
        SCOPED_TRACE(at_end ? "released at the end node" : "released at the start node");
        // Node 1 at x = 0, node 2 at x = L; the released end is at node 2
        // or at node 1. `fixed`/`propped` are those nodes, `sign` turns the
        // moment of the fixed end to the node's axes.
        const std::uint32_t fixed = at_end ? 1 : 2, propped = at_end ? 2 : 1;
        const double sign = at_end ? 1.0 : -1.0;
        const auto release = [&](document::Member& m) { (at_end ? m.end_hinge : m.start_hinge) = 1; };
        {
            Doc s;
            s.node(1, 0, 0, 0, 1);
            s.node(2, L, 0, 0, 1);
            release(s.member(1, 1, 2, 1));
            s.section(1, 1e-2, I, I, kJ);
            s.support(1);
            s.hinge_about_z(1, 0.0);
            s.load_case(1, "UDL");
            s.line_load(1, 1, q, q, {0, -1, 0});
            s.deflected_shape();
            Solving model(read(s));
            const Results r = solve_case(model, 1);
            expect_six(reaction(r, fixed), {0, 5 * q * L / 8, 0, 0, 0, sign * q * L * L / 8}, 1e-9, q * L * L,
                       "fixed end");
            expect_six(reaction(r, propped), {0, 3 * q * L / 8, 0, 0, 0, 0}, 1e-9, q * L * L, "propped end");
            const auto& m = member_of(r, 1);
            ASSERT_EQ(m.member_displacements.size(), 11u);
            const double scale = q * L * L * L * L / (185 * ei);  // about the largest deflection
            for (std::size_t i = 0; i <= 10; ++i) {
                const double x = L * static_cast<double>(i) / 10;
                const double t = at_end ? x : L - x;
                const double v = -q * t * t * (3 * L * L - 5 * L * t + 2 * t * t) / (48 * ei);
                EXPECT_NEAR(m.member_displacements[i].displacement.y, v, 1e-9 * scale) << "sample " << i;
            }
            // Largest deflection q L^4 / 185 EI (to three digits) where
            // v' = 0: s = (15 - sqrt 33) L / 16 from the fixed end.
            ASSERT_TRUE(m.member_displacement_peak);
            const double s_peak = (15 - std::sqrt(33.0)) / 16;
            EXPECT_NEAR(m.member_displacement_peak->x_frac, at_end ? s_peak : 1 - s_peak, 2e-3);
            expect_close(m.member_displacement_peak->displacement.y, -scale, 2e-3, 0, "peak");
        }
        {
            Doc s;
            s.node(1, 0, 0, 0, 1);
            s.node(2, L, 0, 0, 1);
            s.node(3, L / 2, 0, 0);
            // The release sits on whichever member meets the propped node.
            document::Member& first = s.member(1, 1, 3, 1);
            if (!at_end) release(first);
            document::Member& second = s.member(2, 3, 2, 1);
            if (at_end) release(second);
            s.section(1, 1e-2, I, I, kJ);
            s.support(1);
            s.hinge_about_z(1, 0.0);
            s.load_case(1, "Point");
            s.nodal_load(1, 3, P, {0, -1, 0});
            Solving model(read(s));
            const Results r = solve_case(model, 1);
            expect_six(reaction(r, fixed), {0, 11 * P / 16, 0, 0, 0, sign * 3 * P * L / 16}, 1e-9, P * L,
                       "fixed end");
            expect_six(reaction(r, propped), {0, 5 * P / 16, 0, 0, 0, 0}, 1e-9, P * L, "propped end");
            expect_close(disp(r, 3)[1], -7 * P * L * L * L / (768 * ei), 1e-9, 0, "deflection under the load");
            // The clamped propped node does not turn; the member end does.
            EXPECT_NEAR(disp(r, propped)[5], 0.0, 1e-15);
        }
    }
}

TEST(ClosedForms, RotationalEndSpringsBetweenClampedNodes) {
    // Uniform q on a beam between two clamped nodes whose member ends sit on
    // rotational springs k about z. With hogging end moments M the spring
    // turns by M / k = q L^3 / 24EI - M L / 2EI (simple-span end slope less
    // that of the two end moments), so
    //   M = (q L^2 / 12) k L / (k L + 2 EI),
    // from 0 (k -> 0, simple span) to q L^2 / 12 (k -> inf, fixed). The beam
    // is cut at midspan (a free node) so that the solve carries the springs:
    // midspan moment q L^2 / 8 - M, deflection 5 q L^4 / 384EI - M L^2 / 8EI.
    constexpr double L = 6.0, q = 4000.0, I = 8e-6;
    const double ei = kE * I;
    for (const double beta : {0.01, 1.0, 3.0, 100.0}) {  // k L / 2EI
        const double k = 2 * beta * ei / L;
        SCOPED_TRACE("k L / 2EI = " + num(beta));
        const double m = (q * L * L / 12) * k * L / (k * L + 2 * ei);
        Doc s;
        s.node(1, 0, 0, 0, 1);
        s.node(2, L, 0, 0, 1);
        s.node(3, L / 2, 0, 0);
        s.member(1, 1, 3, 1).start_hinge = 1;
        s.member(2, 3, 2, 1).end_hinge = 1;
        s.section(1, 1e-2, I, I, kJ);
        s.support(1);
        s.hinge_about_z(1, k);
        s.load_case(1, "UDL");
        s.line_load(1, 1, q, q, {0, -1, 0});
        s.line_load(1, 2, q, q, {0, -1, 0});
        Solving model(read(s));
        const Results r = solve_case(model, 1);
        expect_six(reaction(r, 1), {0, q * L / 2, 0, 0, 0, m}, 1e-9, q * L * L, "R1");
        expect_six(reaction(r, 2), {0, q * L / 2, 0, 0, 0, -m}, 1e-9, q * L * L, "R2");
        expect_close(member_of(r, 1).local_start_forces->mz, m, 1e-9, 0, "spring moment");
        expect_close(member_of(r, 1).local_end_forces->mz, q * L * L / 8 - m, 1e-9, 0, "midspan moment");
        expect_close(disp(r, 3)[1], -(5 * q * L * L * L * L / (384 * ei) - m * L * L / (8 * ei)), 1e-9, 0,
                     "midspan deflection");
        EXPECT_NEAR(disp(r, 3)[5], 0.0, 1e-15);  // symmetry
    }
}

// ---------------------------------------------------------------------------
// Trusses

TEST(Trusses, FortyFiveDegreeTwoBarTruss) {
    // Pins 1 (0, 0) and 2 (2a, 0), apex 3 (a, a), bars of length l = a sqrt 2.
    // Down P: both bars carry -P/sqrt 2, the apex sinks by P l / EA. Along
    // +X: +P/sqrt 2 in 1-3 and -P/sqrt 2 in 2-3, the apex moves P l / EA
    // along X (virtual work: sum N n l / EA with n = N / P).
    constexpr double a = 3.0, A = 1e-3, P = 1e4;
    const double l = a * std::sqrt(2.0), ea = kE * A, n = P / std::sqrt(2.0);
    struct Case {
        const char* name;
        std::array<double, 3> direction;
        double n13, n23;
        double ux, uy;
        std::array<double, 2> r1, r2;  // reactions (X, Y)
    };
    const std::vector<Case> cases = {
        {"down", {0, -1, 0}, -n, -n, 0, -P * l / ea, {P / 2, P / 2}, {-P / 2, P / 2}},
        {"sideways", {1, 0, 0}, n, -n, P * l / ea, 0, {-P / 2, -P / 2}, {-P / 2, P / 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc s;
        s.node(1, 0, 0, 0, 1);
        s.node(2, 2 * a, 0, 0, 1);
        s.node(3, a, a, 0, 2);
        s.member(1, 1, 3, 1, MemberType::Truss);
        s.member(2, 2, 3, 1, MemberType::Truss);
        s.section(1, A, 1e-6, 1e-6, kJ);
        s.support(1, "FFFFFF");
        s.support(2, "--F---");
        s.load_case(1, "P");
        s.nodal_load(1, 3, P, c.direction);
        Solving model(read(s));
        const Results r = solve_case(model, 1);
        const double u = P * l / ea;
        expect_close(disp(r, 3)[0], c.ux, 1e-9, u, "apex X");
        expect_close(disp(r, 3)[1], c.uy, 1e-9, u, "apex Y");
        // A bar in tension N has local end fx = +N and start fx = -N.
        expect_close(member_of(r, 1).local_end_forces->fx, c.n13, 1e-9, 0, "N13");
        expect_close(member_of(r, 1).local_start_forces->fx, -c.n13, 1e-9, 0, "N13 at the start");
        expect_close(member_of(r, 2).local_end_forces->fx, c.n23, 1e-9, 0, "N23");
        expect_close(reaction(r, 1)[0], c.r1[0], 1e-9, 0, "R1x");
        expect_close(reaction(r, 1)[1], c.r1[1], 1e-9, 0, "R1y");
        expect_close(reaction(r, 2)[0], c.r2[0], 1e-9, 0, "R2x");
        expect_close(reaction(r, 2)[1], c.r2[1], 1e-9, 0, "R2y");
    }
}

// A braced panel: pins 1 (0, 0) and 2 (L, 0), top nodes 3 (0, H) and 4 (L, H)
// held out of plane; posts 1-3 (member 1) and 2-4 (2) and chord 3-4 (3) are
// trusses; diagonals 1-4 (4) and 2-3 (5) of the given type, either left out
// when `only` names the other. P along X at node 3.
constexpr double kPanelL = 4.0, kPanelH = 3.0, kPanelD = 5.0, kPanelA = 1e-3, kPanelP = 1e4;

Doc braced_panel(MemberType diagonal_type, std::uint32_t only, double push) {
    Doc s;
    s.braced_bay(kPanelL, kPanelH, 1, 1, MemberType::Truss, diagonal_type, 1, 2);
    std::erase_if(s.z.model.members, [&](const document::Member& m) { return only != 0 && m.id == 9 - only; });
    s.section(1, kPanelA, 1e-6, 1e-6, kJ);
    s.support(1, "FFFFFF");
    s.support(2, "--F---");
    s.load_case(1, "Push");
    s.nodal_load(1, 3, push, {1, 0, 0});
    return s;
}

// Node displacements and reactions of `a` equal those of `b` to `rel` of the
// largest of their kind.
void expect_same_nodes(const Results& a, const Results& b, double rel) {
    ASSERT_EQ(a.displacement_nodes.size(), b.displacement_nodes.size());
    double u = 0.0, f = 0.0;
    for (const auto& [id, d] : b.displacement_nodes)
        for (double v : values(d)) u = std::max(u, std::fabs(v));
    for (const auto& [id, rec] : b.reaction_nodes)
        for (double v : values(rec.nodal_forces)) f = std::max(f, std::fabs(v));
    for (const auto& [id, d] : b.displacement_nodes) {
        const auto x = disp(a, id), y = values(d);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(x[k], y[k], rel * u) << "node " << id << " dof " << k;
    }
    for (const auto& [id, rec] : b.reaction_nodes) {
        const auto x = reaction(a, id), y = values(rec.nodal_forces);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(x[k], y[k], rel * f) << "reaction " << id << " dof " << k;
    }
}

TEST(Trusses, UnilateralXBracingEqualsThePanelWithItsWorkingDiagonalOnly) {
    // Pushing node 3 stretches 1-4 and shortens 2-3; pulling does the
    // reverse. The diagonal that would carry the wrong sign drops out, and
    // the panel is the determinate truss with the other one alone, for
    // which virtual work gives u3x = P/EA (L + (d^3 + H^3)/L^2) with 1-4
    // and -P/EA (... without L) with 2-3 (the chord is then unloaded).
    const double L = kPanelL, H = kPanelH, d = kPanelD, ea = kE * kPanelA, P = kPanelP;
    const double with_14 = P / ea * (L + (d * d * d + H * H * H) / (L * L));
    const double with_23 = P / ea * (d * d * d + H * H * H) / (L * L);
    struct Case {
        MemberType type;
        double push;
        std::uint32_t working, slack;
        double u3x;
        double n_diagonal;  // axial force of the working diagonal, tension positive
    };
    const std::vector<Case> cases = {
        {MemberType::Tension, P, 4, 5, with_14, P * d / L},
        {MemberType::Tension, -P, 5, 4, -with_23, P * d / L},
        {MemberType::Compression, P, 5, 4, with_23, -P * d / L},
        {MemberType::Compression, -P, 4, 5, -with_14, -P * d / L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(document::member_type_name(c.type)) + (c.push > 0 ? ", push" : ", pull"));
        Solving x_model(read(braced_panel(c.type, 0, c.push)));
        model::SolveState x_state;
        const Results x = solve_case(x_model, 1, x_state);
        Solving single_model(read(braced_panel(MemberType::Truss, c.working, c.push)));
        const Results single = solve_case(single_model, 1);

        EXPECT_EQ(x_state.active_set.at(c.slack), false);
        EXPECT_EQ(x_state.active_set.at(c.working), true);
        expect_same_nodes(x, single, 1e-8);
        for (const std::uint32_t id : {1u, 2u, 3u, c.working}) {
            const auto got = values(*member_of(x, id).local_end_forces);
            const auto want = values(*member_of(single, id).local_end_forces);
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-8 * P) << "member " << id << " " << k;
        }
        EXPECT_EQ(member_of(x, c.slack).local_end_forces->fx, 0.0);
        // Both against the closed form.
        expect_close(disp(x, 3)[0], c.u3x, 1e-8, 0, "u3x");
        expect_close(disp(single, 3)[0], c.u3x, 1e-8, 0, "u3x of the single-diagonal panel");
        expect_close(member_of(x, c.working).local_end_forces->fx, c.n_diagonal, 1e-8, 0, "diagonal force");
    }
}

// ---------------------------------------------------------------------------
// One-way supports

TEST(OneWaySupports, OneWaySupportActsAsRemovedWhenItWouldPullAndAsFixedWhenItPushes) {
    // Two spans of L on X: node 1 pinned, node 2 a roller, node 3 a one-way
    // roller; P at node 4, the middle of span 1. Held, node 3 takes the
    // continuous beam's end reaction R3 = -3P/32 (for P down): it pulls. A
    // support that may not pull lifts and the beam must equal the same beam
    // without it (span 1 simply supported, the overhang turning with the end
    // slope, node 3 moving by -P L^3 / 16 EI); one that may pull stays and
    // the beam equals the beam with node 3 fixed.
    constexpr double L = 4.0, P = 1e4, I = 8e-6;
    const double ei = kE * I;
    const auto beam = [&](char end_condition, double load) {
        Doc s;
        s.node(1, 0, 0, 0, 1);
        s.node(2, L, 0, 0, 2);
        s.node(3, 2 * L, 0, 0, 3);
        s.node(4, L / 2, 0, 0);
        s.member(1, 1, 4, 1);
        s.member(2, 4, 2, 1);
        s.member(3, 2, 3, 1);
        s.section(1, 1e-2, I, I, kJ);
        s.support(1, "FFFF--");
        s.support(2, "-FFF--");
        s.support(3, std::string{'-', end_condition, 'F', 'F', '-', '-'});
        s.load_case(1, "Point");
        s.nodal_load(1, 4, load, {0, 1, 0});
        return s;
    };
    struct Case {
        char condition;
        double load;  // along +Y
        char equivalent;
        bool lifted;
    };
    const std::vector<Case> cases = {
        {'P', -P, '-', true},
        {'N', P, '-', true},
        {'P', P, 'F', false},
        {'N', -P, 'F', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.condition) + (c.load > 0 ? ", load up" : ", load down"));
        Solving model(read(beam(c.condition, c.load)));
        model::SolveState state;
        const Results r = model.record(solve_with_support_engagement(
            model.prepared, state, model.sets, document::LoadReference::load_case(1), false,
            [&](model::SolveState& s) -> recovery::SolvedSet& { return test_support::solve_case_set(model, 1, s); }));
        Solving plain_model(read(beam(c.equivalent, c.load)));
        const Results plain = solve_case(plain_model, 1);

        EXPECT_EQ(state.lifted_support_dofs.size(), c.lifted ? 1u : 0u);
        EXPECT_TRUE(r.errors_and_warnings.warnings.empty());
        expect_same_nodes(r, plain, 1e-9);
        for (const std::uint32_t id : {1u, 2u, 3u}) {
            const auto got = values(*member_of(r, id).local_start_forces);
            const auto want = values(*member_of(plain, id).local_start_forces);
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-9 * P * L) << "member " << id << " " << k;
        }
        const double sign = c.load > 0 ? 1.0 : -1.0;
        if (c.lifted) {
            EXPECT_EQ(reaction(r, 3)[1], 0.0);
            expect_close(disp(r, 3)[1], -sign * P * L * L * L / (16 * ei), 1e-8, 0, "overhang tip");
        } else {
            expect_close(reaction(r, 3)[1], sign * 3 * P / 32, 1e-8, 0, "R3 of the continuous beam");
        }
    }
}

// ---------------------------------------------------------------------------
// Superposition on every combination path

// A two-storey 3D frame: columns along Y at x in {0, 5}, z in {0, 4}, clamped
// at the base; beams along X and Z at both floors, some rolled, one pinned at
// an end. Five load cases of nodal forces and moments and full, partial and
// triangular line loads; combinations with negative and zero factors and a
// load case listed twice.
// The deflected shape of a member without loads is the cubic through its
// node displacements and rotations; at an end released about an axis the
// member turns apart from its node, so that cubic is not the shape the
// integration of its forces gives once a load lands on it, and the two do
// not add up. The shape of the released beam of the frame is left
// out of the comparison below.
constexpr std::uint32_t kReleasedBeam = 10;

struct Frame {
    Doc spec;
    // Total applied force (X, Y, Z) of each load case, summed by hand.
    std::vector<std::array<double, 3>> case_force;
    std::vector<std::vector<std::pair<std::uint32_t, double>>> combos;
};

Frame frame_3d() {
    Frame f;
    Doc& s = f.spec;
    const double xs[2] = {0.0, 5.0}, zs[2] = {0.0, 4.0}, ys[3] = {0.0, 3.5, 7.0};
    const auto id = [](int level, int ix, int iz) { return static_cast<std::uint32_t>(1 + level * 4 + ix * 2 + iz); };
    for (int level = 0; level < 3; ++level)
        for (int ix = 0; ix < 2; ++ix)
            for (int iz = 0; iz < 2; ++iz)
                s.node(id(level, ix, iz), xs[ix], ys[level], zs[iz],
                       level == 0 ? std::optional<std::uint32_t>(1) : std::nullopt);
    std::uint32_t m = 0;
    for (int level = 0; level < 2; ++level)
        for (int ix = 0; ix < 2; ++ix)
            for (int iz = 0; iz < 2; ++iz) s.member(++m, id(level, ix, iz), id(level + 1, ix, iz), 1);
    // Beams: members 9..16 (X beams at iz = 0, 1, then Z beams at ix = 0, 1).
    for (int level = 1; level < 3; ++level) {
        for (int iz = 0; iz < 2; ++iz) {
            ++m;
            document::Member& beam = s.member(m, id(level, 0, iz), id(level, 1, iz), 2);
            beam.rotation_angle = m % 3 == 0 ? 30.0 : 0.0;
            if (m == kReleasedBeam) beam.end_hinge = 1;
        }
        for (int ix = 0; ix < 2; ++ix) {
            ++m;
            s.member(m, id(level, ix, 0), id(level, ix, 1), 2).rotation_angle = m % 3 == 0 ? 30.0 : 0.0;
        }
    }
    s.section(1, 8e-3, 2e-5, 6e-5, kJ);
    s.section(2, 6e-3, 1.5e-5, 8e-5, kJ);
    s.support(1);
    s.hinge_about_z(1, 0.0);
    s.deflected_shape();

    const double beam_x = 5.0, beam_z = 4.0, column = 3.5;
    for (const auto& [case_id, name] : std::vector<std::pair<std::uint32_t, const char*>>{
             {1, "Dead"}, {2, "Live"}, {3, "Wind X"}, {4, "Wind Z"}, {5, "Moments"}})
        s.load_case(case_id, name);
    // 1 Dead: 3 kN/m down on every beam.
    double dead_y = 0.0;
    for (std::uint32_t b = 9; b <= 16; ++b) {
        s.line_load(1, b, 3000.0, 3000.0, {0, -1, 0}).id = b;
        const bool along_x = b == 9 || b == 10 || b == 13 || b == 14;
        dead_y -= 3000.0 * (along_x ? beam_x : beam_z);
    }
    // 2 Live: partial, triangular and partial triangular loads.
    s.line_load(2, 9, 5000.0, 5000.0, {0, -1, 0}, 0.2, 0.7);
    s.line_load(2, 11, 0.0, 6000.0, {0, -1, 0});
    s.line_load(2, 14, 2000.0, 7000.0, {0, -1, 0}, 0.1, 0.9);
    const double live_y = -(5000.0 * 0.5 * beam_x + 3000.0 * beam_z + 4500.0 * 0.8 * beam_x);
    // 3 Wind X: nodal forces at both floors.
    s.nodal_load(3, id(1, 0, 0), 8000.0, {1, 0, 0});
    s.nodal_load(3, id(1, 0, 1), 8000.0, {1, 0, 0});
    s.nodal_load(3, id(2, 0, 0), 4000.0, {1, 0, 0});
    s.nodal_load(3, id(2, 0, 1), 4000.0, {1, 0, 0});
    // 4 Wind Z: a line load on a column and a skew nodal force (|d| = 1).
    s.line_load(4, 1, 2000.0, 2000.0, {0, 0, 1});
    s.nodal_load(4, id(2, 1, 0), 6000.0, {0.6, 0, 0.8});
    // 5 Moments at the top nodes.
    s.nodal_moment(5, id(2, 0, 0), 5000.0, {0, 0, 1});
    s.nodal_moment(5, id(2, 1, 1), 3000.0, {1, 0, 0});
    s.nodal_moment(5, id(1, 1, 0), 4000.0, {0, 1, 0});
    f.case_force = {{0, dead_y, 0}, {0, live_y, 0}, {24000.0, 0, 0}, {3600.0, 0, 2000.0 * column + 4800.0}, {0, 0, 0}};

    f.combos = {{{1, 1.35}, {2, 1.5}},
                {{1, 1.0}, {3, 1.5}, {2, 0.75}},
                {{1, 0.9}, {4, -1.5}},
                {{5, 1.0}},
                {{1, 1.0}, {1, 0.35}, {3, -0.6}, {4, 0.6}, {5, 2.0}, {2, 1.05}},
                {{2, 0.0}, {3, 1.0}}};
    for (std::size_t c = 0; c < f.combos.size(); ++c)
        s.combine(static_cast<std::uint32_t>(c + 1), std::string("C").append(std::to_string(c + 1)), f.combos[c]);
    return f;
}

// Every stored number of a result set that is linear in the loads, grouped
// by kind so that each kind is judged relative to its own largest value.
struct LinearState {
    std::vector<double> translations, rotations, forces, moments;
};

void add_forces(LinearState& s, const NodeForces& f) {
    for (double v : {f.fx, f.fy, f.fz}) s.forces.push_back(v);
    for (double v : {f.mx, f.my, f.mz}) s.moments.push_back(v);
}

LinearState linear_state(const Results& r) {
    LinearState s;
    for (const auto& [id, d] : r.displacement_nodes) {
        for (double v : {d.dx, d.dy, d.dz}) s.translations.push_back(v);
        for (double v : {d.rx, d.ry, d.rz}) s.rotations.push_back(v);
    }
    for (const auto& [id, rec] : r.reaction_nodes) add_forces(s, rec.nodal_forces);
    for (const auto& [id, m] : r.member_results) {
        for (const auto* f : {&m.start_node_forces, &m.end_node_forces, &m.local_start_forces, &m.local_end_forces})
            if (*f) add_forces(s, **f);
        for (const auto& st : m.section_forces) add_forces(s, st.forces);
        if (id == kReleasedBeam) continue;
        for (const auto& sample : m.member_displacements)
            for (double v : {sample.displacement.x, sample.displacement.y, sample.displacement.z})
                s.translations.push_back(v);
    }
    return s;
}

LinearState factored_sum(const std::vector<std::pair<double, LinearState>>& terms) {
    LinearState sum = terms.front().second;
    for (auto* v : {&sum.translations, &sum.rotations, &sum.forces, &sum.moments}) std::fill(v->begin(), v->end(), 0.0);
    for (const auto& [factor, s] : terms) {
        const auto add = [factor = factor](std::vector<double>& to, const std::vector<double>& from) {
            ASSERT_EQ(to.size(), from.size());
            for (std::size_t i = 0; i < to.size(); ++i) to[i] += factor * from[i];
        };
        add(sum.translations, s.translations);
        add(sum.rotations, s.rotations);
        add(sum.forces, s.forces);
        add(sum.moments, s.moments);
    }
    return sum;
}

void expect_same_state(const LinearState& got, const LinearState& want, double rel) {
    const auto check = [rel](const std::vector<double>& a, const std::vector<double>& b, const char* kind) {
        ASSERT_EQ(a.size(), b.size()) << kind;
        double scale = 0.0;
        for (double v : b) scale = std::max(scale, std::fabs(v));
        ASSERT_GT(scale, 0.0) << kind;
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], rel * scale) << kind << " entry " << i;
    };
    check(got.translations, want.translations, "translation");
    check(got.rotations, want.rotations, "rotation");
    check(got.forces, want.forces, "force");
    check(got.moments, want.moments, "moment");
}

// Statics: the reactions of combination c balance its factored loads.
void expect_reactions_balance(const Frame& frame, std::uint32_t c, const Results& r) {
    std::array<double, 3> applied{}, reacted{};
    for (const auto& [case_id, factor] : frame.combos[c - 1])
        for (std::size_t k = 0; k < 3; ++k) applied[k] += factor * frame.case_force[case_id - 1][k];
    for (const auto& [id, rec] : r.reaction_nodes)
        for (int k = 0; k < 3; ++k) reacted[static_cast<std::size_t>(k)] += values(rec.nodal_forces)[k];
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(reacted[k], -applied[k], 1e-9 * 1e5) << "axis " << k;
}

TEST(Superposition, EveryCombinationIsTheFactoredSumOfItsLoadCasesOnEveryPath) {
    const Frame frame = frame_3d();
    const std::vector<std::uint32_t> case_ids{1, 2, 3, 4, 5}, combo_ids{1, 2, 3, 4, 5, 6};

    // The load cases, each balanced by its reactions.
    Solving batched(read(frame.spec));
    solve_load_cases_batched(batched.prepared, batched.sets, case_ids);
    std::vector<LinearState> cases;
    for (std::size_t i = 0; i < case_ids.size(); ++i) {
        const Results lc = batched.record(ResultKind::LoadCase, batched.prepared.analysis().load_cases[i].name);
        std::array<double, 3> sum{};
        for (const auto& [id, rec] : lc.reaction_nodes)
            for (int k = 0; k < 3; ++k) sum[static_cast<std::size_t>(k)] += values(rec.nodal_forces)[k];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(sum[k], -frame.case_force[i][k], 1e-9 * 1e5) << "load case " << i + 1 << " axis " << k;
        cases.push_back(linear_state(lc));
    }
    solve_combinations_batched(batched.prepared, batched.sets, combo_ids);
    const LinearSolverCache cache = precompute_linear_solver(batched.prepared);

    for (const std::uint32_t c : combo_ids) {
        SCOPED_TRACE("combination C" + std::to_string(c));
        std::vector<std::pair<double, LinearState>> terms;
        for (const auto& [case_id, factor] : frame.combos[c - 1]) terms.emplace_back(factor, cases[case_id - 1]);
        const LinearState want = factored_sum(terms);
        const std::string name = "C" + std::to_string(c);

        // Statics: the reactions balance the factored loads.
        const Results b = batched.record(ResultKind::LoadCombination, name);
        expect_reactions_balance(frame, c, b);

        {
            SCOPED_TRACE("batched");
            expect_same_state(linear_state(b), want, 1e-10);
        }
        {
            SCOPED_TRACE("cached factorisation");
            expect_same_state(linear_state(batched.record(
                                  solve_with_cached_factorization(batched.prepared, batched.sets, c, cache))),
                              want, 1e-10);
        }
        {
            SCOPED_TRACE("active-set solve from the superposed seed");
            expect_same_state(
                linear_state(batched.record(solve_combination_active_set(batched.prepared, batched.sets, c))), want,
                1e-10);
        }
        const model::DofVector f = assembly::assemble_combination_vector(batched.prepared, model::SolveState{}, c);
        {
            SCOPED_TRACE("job with a seed");
            LinearSolveJob job{f, name, document::LoadReference::load_combination(c),
                               combination_displacement_by_superposition(batched.prepared, batched.sets, c),
                               std::nullopt};
            ASSERT_TRUE(job.initial_displacement);
            job.initial_active_set = active_set_from_displacement(batched.prepared, *job.initial_displacement);
            Solving own(read(frame.spec));
            model::SolveState state;
            expect_same_state(linear_state(own.record(solve_linear_job(own.prepared, state, own.sets, job))), want,
                              1e-10);
        }
        {
            SCOPED_TRACE("job without a seed");
            const LinearSolveJob job{f, name, document::LoadReference::load_combination(c), std::nullopt, std::nullopt};
            Solving own(read(frame.spec));
            model::SolveState state;
            expect_same_state(linear_state(own.record(solve_linear_job(own.prepared, state, own.sets, job))), want,
                              1e-10);
        }
    }
}

TEST(Superposition, CombinationsSolvedInOneBlockWithTheirCasesAreTheirFactoredSums) {
    // In one block with its load cases a combination takes no column of its
    // own: its displacement is summed from its cases' columns. A combination
    // with a case outside the block is solved from its own loads. Either way
    // it is the factored sum of the cases, solved on their own here.
    const Frame frame = frame_3d();
    const std::vector<std::uint32_t> all_cases{1, 2, 3, 4, 5}, combo_ids{1, 2, 3, 4, 5, 6};
    Solving alone(read(frame.spec));
    solve_load_cases_batched(alone.prepared, alone.sets, all_cases);
    std::vector<LinearState> cases;
    for (const document::LoadCase& lc : alone.prepared.analysis().load_cases)
        cases.push_back(linear_state(alone.record(ResultKind::LoadCase, lc.name)));

    const std::vector<std::uint32_t> blocks[] = {all_cases, {1, 2}, {2, 1, 5}};
    for (const std::vector<std::uint32_t>& block : blocks) {
        SCOPED_TRACE("block of " + std::to_string(block.size()) + " load cases");
        Solving both(read(frame.spec));
        solve_load_cases_and_combinations_batched(both.prepared, both.sets, block, combo_ids);
        for (const std::uint32_t c : combo_ids) {
            SCOPED_TRACE("combination C" + std::to_string(c));
            std::vector<std::pair<double, LinearState>> terms;
            for (const auto& [case_id, factor] : frame.combos[c - 1]) terms.emplace_back(factor, cases[case_id - 1]);
            const Results r = both.record(ResultKind::LoadCombination, "C" + std::to_string(c));
            expect_same_state(linear_state(r), factored_sum(terms), 1e-10);
            expect_reactions_balance(frame, c, r);
        }
    }
}

}  // namespace
}  // namespace zelk::linear
