// The member element: local frame and section axes, elastic and geometric
// stiffness, end releases with static condensation, and member load end
// forces.
//
// Numbers are checked against independent truth: closed forms of beam theory
// solved with a small dense solver written here (cantilevers, torsion with and
// without warping restraint, buckling loads), textbook fixed-end forces,
// rigid-body motions that must produce no forces, and Gauss quadrature of the
// shape functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "document/model.hpp"
#include "elements/dof_layout.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/member_frame.hpp"
#include "elements/member_interior.hpp"
#include "elements/member_loads.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/messages.hpp"
#include "elements/releases.hpp"
#include "elements/warping_torsion.hpp"
#include "model_builder.hpp"

namespace zelk::elements {
namespace {

using document::Member;
using document::MemberType;
using document::Section;

constexpr double kE = 2.1e11;
constexpr double kG = 8.1e10;
constexpr double kPi = std::numbers::pi;

// ---------------------------------------------------------------------------
// A small model and its look-up maps

struct TestModel {
    test_support::ModelBuilder b;
    document::Model& model = b.z.model;
    AssemblyContext ctx;

    TestModel() { b.steel(1, 355e6, kE, kG); }
    TestModel(const TestModel&) = delete;  // `model` refers into this one's builder
    TestModel& operator=(const TestModel&) = delete;

    std::uint32_t node(double x, double y, double z) { return b.add_node(x, y, z); }

    Section& section(std::uint32_t id = 1) { return b.section(id, 5e-3, 8e-5, 3e-5, 2e-7); }

    Member& member(std::uint32_t start, std::uint32_t end, MemberType type = MemberType::Normal) {
        return b.add_member(start, end, 1, type);
    }

    // One Normal member `length` long along X from the origin, of the
    // default section, indexed.
    const Member& single_member(double length) {
        node(0, 0, 0);
        node(length, 0, 0);
        section();
        member(1, 2);
        index();
        return model.members[0];
    }

    // Call after the last change to the lists: the maps point into them.
    const AssemblyContext& index() {
        ctx = build_assembly_context(model, build_dof_layout(model, dof_layout_fingerprint(model)));
        return ctx;
    }

    Matrix14 global_stiffness(const Member& m) const {
        const auto k = member_local_stiffness(m, ctx.nodes, ctx.materials, ctx.sections);
        EXPECT_TRUE(k.has_value());
        return member_stiffness_elastic_releases(m, ctx.nodes, *k, ctx.member_hinges);
    }
};

// A dense frame solver: seven DOFs per node, node id n at 7 (n - 1).
struct DenseFrame {
    Eigen::MatrixXd k;
    Eigen::VectorXd f;
    std::vector<bool> held;

    explicit DenseFrame(int nodes) : k(Eigen::MatrixXd::Zero(7 * nodes, 7 * nodes)), f(Eigen::VectorXd::Zero(7 * nodes)),
                                     held(7 * nodes, false) {}

    void add(const Matrix14& ke, std::uint32_t a, std::uint32_t b) {
        const int base[2] = {7 * (static_cast<int>(a) - 1), 7 * (static_cast<int>(b) - 1)};
        for (int r = 0; r < 14; ++r)
            for (int c = 0; c < 14; ++c) k(base[r / 7] + r % 7, base[c / 7] + c % 7) += ke(r, c);
    }
    void hold_node(std::uint32_t n) {
        for (int d = 0; d < 7; ++d) held[7 * (n - 1) + d] = true;
    }
    std::vector<int> free_dofs() const {
        std::vector<int> out;
        for (int i = 0; i < static_cast<int>(held.size()); ++i)
            if (!held[i]) out.push_back(i);
        return out;
    }
    Eigen::VectorXd solve() const {
        const std::vector<int> free = free_dofs();
        const auto n = static_cast<Eigen::Index>(free.size());
        Eigen::MatrixXd kf(n, n);
        Eigen::VectorXd ff(n);
        for (Eigen::Index i = 0; i < n; ++i) {
            ff(i) = f(free[i]);
            for (Eigen::Index j = 0; j < n; ++j) kf(i, j) = k(free[i], free[j]);
        }
        const Eigen::VectorXd uf = kf.fullPivLu().solve(ff);
        Eigen::VectorXd u = Eigen::VectorXd::Zero(f.size());
        for (Eigen::Index i = 0; i < n; ++i) u(free[i]) = uf(i);
        return u;
    }
};

double rel_err(double got, double want) { return std::abs(got - want) / std::abs(want); }

// ---------------------------------------------------------------------------
// Local frame

TEST(MemberFrame, LocalAxesFollowTheReferenceRule) {
    struct Case {
        const char* name;
        Vec3 end;
        double roll;
        Vec3 y, z;
    };
    const double r = 0.9999;
    const Case cases[] = {
        {"vertical takes global Z as reference", {0, 4, 0}, 0.0, {0, 0, 1}, {1, 0, 0}},
        {"horizontal along X", {3, 0, 0}, 0.0, {0, 1, 0}, {0, 0, 1}},
        {"roll of pi/2 turns y into z and z into -y", {3, 0, 0}, kPi / 2, {0, 0, 1}, {0, -1, 0}},
        // |x_Y| exactly 0.9999 still uses global Y.
        {"steep member at the threshold", {std::sqrt(1 - r * r), r, 0}, 0.0, {-r, std::sqrt(1 - r * r), 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Matrix14 t = member_transformation(c.roll, Vec3::Zero(), c.end);
        const Mat3 rot = rotation_block(t);
        EXPECT_LT((rot.row(1).transpose() - c.y).norm(), 1e-12);
        EXPECT_LT((rot.row(2).transpose() - c.z).norm(), 1e-12);
        EXPECT_LT((rot * rot.transpose() - Mat3::Identity()).norm(), 1e-12);
        EXPECT_NEAR(rot.determinant(), 1.0, 1e-12);
        for (int base : {0, 3, 7, 10}) EXPECT_EQ(Mat3(t.block<3, 3>(base, base)), rot);
        EXPECT_EQ(t(6, 6), 1.0);
        EXPECT_EQ(t(13, 13), 1.0);
    }
}

TEST(MemberFrame, CoincidentEndsAreAnInternalError) {
    EXPECT_THROW(member_transformation(0.0, Vec3(1, 2, 3), Vec3(1, 2, 3)), InternalError);
}

TEST(MemberFrame, OffsetsActAsRigidLinks) {
    TestModel t;
    t.node(0, 0, 0);
    t.node(3, 0, 0);
    Member& m = t.member(1, 2);
    m.start_offset = document::MemberEndOffset{0.0, 0.0, 1.0};
    m.end_offset = document::MemberEndOffset{0.2, -0.1, 0.3};
    t.index();
    EXPECT_EQ(member_offset_transform(Member{}), Matrix14::Identity());
    // A start rotation rx = 0.01 with the offset (0, 0, 1) moves the start end
    // point by -0.01 along Y.
    Vector14 u = Vector14::Zero();
    u[3] = 0.01;
    const Vector14 at_ends = member_offset_transform(m) * u;
    EXPECT_DOUBLE_EQ(at_ends[1], -0.01);
    // Deformed end points: node + translation + e + theta x e.
    u[10] = 0.02;
    u[8] = 0.5;
    const auto [s, e] = member_deformed_end_positions(m, t.ctx.nodes, u);
    EXPECT_LT((s - Vec3(0, -0.01, 1)).norm(), 1e-15);
    const Vec3 off(0.2, -0.1, 0.3);
    EXPECT_LT((e - (Vec3(3, 0.5, 0) + off + Vec3(0.02, 0, 0).cross(off))).norm(), 1e-15);
}

// ---------------------------------------------------------------------------
// Section principal axes

TEST(SectionAxes, PrincipalValuesAndAngles) {
    struct Case {
        const char* name;
        double i_y, i_z;
        std::optional<double> i_yz, alpha;
        double i_1, i_2, angle;
    };
    const double sq2 = std::sqrt(2.0);
    const Case cases[] = {
        {"3, 1, 1", 3, 1, 1.0, std::nullopt, 2 + sq2, 2 - sq2, -22.5},
        {"given principal values at 30 degrees", 5, 2, 0.0, 30.0, 5, 2, 30},
        {"equal moments, tiny product", 4, 4, 1e-7, std::nullopt, 4, 4, 0},
        {"equal moments, tiny product, angle given", 4, 4, 1e-7, 12.0, 4, 4, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section s;
        s.i_y = c.i_y;
        s.i_z = c.i_z;
        s.i_yz = c.i_yz;
        s.principal_axis_angle = c.alpha;
        const PrincipalAxes p = section_principal_axes(s);
        EXPECT_NEAR(p.i_1, c.i_1, 1e-12);
        EXPECT_NEAR(p.i_2, c.i_2, 1e-12);
        EXPECT_NEAR(p.angle_deg, c.angle, 1e-12);
    }
}

// Moments of a tensor with principal values (a, b) whose major axis lies at
// theta from y, by the transformation rule I_y' = c + h cos 2t - i_yz sin 2t.
Section rotated_section(double a, double b, double theta_deg) {
    const double t = theta_deg * kPi / 180.0;
    const double c = (a + b) / 2;
    const double h = (a - b) / 2;
    Section s;
    // Going back from the principal axes by -theta.
    s.i_y = c + h * std::cos(2 * t);
    s.i_z = c - h * std::cos(2 * t);
    s.i_yz = -h * std::sin(2 * t);
    return s;
}

TEST(SectionAxes, AngleNamesTheAxisWithinFortyFiveDegreesOfY) {
    for (const double theta : {-40.0, -10.0, 20.0, 44.0, 60.0, 80.0, -70.0}) {
        SCOPED_TRACE(theta);
        const Section s = rotated_section(9.0, 4.0, theta);
        const PrincipalAxes p = section_principal_axes(s);
        // Invariants of the tensor.
        EXPECT_NEAR(p.i_1 + p.i_2, s.i_y + s.i_z, 1e-12);
        EXPECT_NEAR(p.i_1 * p.i_2, s.i_y * s.i_z - *s.i_yz * *s.i_yz, 1e-11);
        if (std::abs(theta) <= 45) {
            EXPECT_NEAR(p.angle_deg, theta, 1e-9);
            EXPECT_NEAR(p.i_1, 9.0, 1e-12);
        } else {
            EXPECT_NEAR(p.angle_deg, theta > 0 ? theta - 90 : theta + 90, 1e-9);
            EXPECT_NEAR(p.i_1, 4.0, 1e-12);
        }
        // The moment about the named axis, by the transformation rule.
        const double t = p.angle_deg * kPi / 180.0;
        const double c = (s.i_y + s.i_z) / 2, h = (s.i_y - s.i_z) / 2;
        EXPECT_NEAR(c + h * std::cos(2 * t) - *s.i_yz * std::sin(2 * t), p.i_1, 1e-11);
    }
}

TEST(SectionAxes, GivenAngleMustNameAPrincipalAxis) {
    Section s = rotated_section(9.0, 4.0, 20.0);
    // Modulo 180 degrees, within 0.02 rad of the major or the minor axis.
    s.principal_axis_angle = 20.0 + 180.0 + 1.0;
    EXPECT_NEAR(section_principal_axes(s).i_1, 9.0, 1e-12);
    s.principal_axis_angle = 20.0 - 90.0 - 1.0;
    EXPECT_NEAR(section_principal_axes(s).i_1, 4.0, 1e-12);
    EXPECT_EQ(section_principal_axes(s).angle_deg, -71.0);
}

TEST(SectionAxes, RefusalsCarryTheirMessages) {
    struct Inertias {
        double i_y, i_z;
        std::optional<double> i_yz, alpha;
    };
    struct Refusal {
        std::string code;
        std::string text;
    };
    const auto refusal = [](const Inertias& in) {
        Section s;
        s.i_y = in.i_y;
        s.i_z = in.i_z;
        s.i_yz = in.i_yz;
        s.principal_axis_angle = in.alpha;
        try {
            section_principal_axes(s);
        } catch (const Error& e) {
            return Refusal{std::string(e.code()), e.message()};
        }
        return Refusal{"", "(accepted)"};
    };
    struct Case {
        Inertias in;
        Refusal refusal;
    };
    constexpr double kInfinite = std::numeric_limits<double>::infinity();
    namespace m = messages;
    const std::vector<Case> cases{
        {{3, 1, 1, kInfinite},
         {std::string(m::kPrincipalAngleNotFinite.code), "principal_axis_angle = inf is not a finite number"}},
        {{3, 1, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
         {std::string(m::kProductMomentNotFinite.code), "i_yz = NaN is not a finite number"}},
        {{3, 1, 1, 10.0},
         {std::string(m::kPrincipalAngleNamesNoAxis.code),
          "principal_axis_angle = 10\u00b0 names neither principal axis of i_y = 3, i_z = 1, i_yz = 1: they lie at "
          "-22.5000\u00b0 (major) and 67.5000\u00b0 (minor), each \u00b1 180\u00b0"}},
        {{1, 1, 2, std::nullopt},
         {std::string(m::kNotCentroidal.code),
          "i_yz\u00b2 \u2265 i_y\u00b7i_z, so i_y = 1, i_z = 1, i_yz = 2 are not centroidal values, and without "
          "principal_axis_angle they cannot be read as principal values either"}},
        {{4, 1, 3, 10.0},
         {std::string(m::kNotCentroidalAtAngle.code),
          "i_yz\u00b2 \u2265 i_y\u00b7i_z, so i_y = 4, i_z = 1, i_yz = 3 are not centroidal values; as principal "
          "values at principal_axis_angle = 10\u00b0 they would need i_yz \u2248 -0.513030"}},
        // Principal values at a given angle pass when the product fits.
        {{4, 1, -0.51303, 10.0}, {"", "(accepted)"}},
    };
    for (const Case& c : cases) {
        const Refusal got = refusal(c.in);
        EXPECT_EQ(got.code, c.refusal.code) << got.text;
        EXPECT_EQ(got.text, c.refusal.text);
    }

    Section bad;
    bad.id = 7;
    bad.name = "HEB 200";
    bad.i_y = 1;
    bad.i_z = 1;
    bad.i_yz = 2;
    try {
        section_principal_rotation(false, bad);
        FAIL() << "no panic";
    } catch (const InternalError& e) {
        EXPECT_EQ(e.code(), messages::kSectionRefused.code);
        EXPECT_EQ(std::string(e.what()),
                  "section 7 ('HEB 200'): i_yz\u00b2 \u2265 i_y\u00b7i_z, so i_y = 1, i_z = 1, i_yz = 2 are not "
                  "centroidal values, and without principal_axis_angle they cannot be read as principal values "
                  "either; validate_model refuses this section");
    }
}

TEST(SectionAxes, PrincipalSectionRigidities) {
    Section s = rotated_section(9e-5, 4e-5, 20.0);
    s.area = 1e-2;
    s.a_sy = 3e-3;
    const auto r = member_principal_section(true, s, kE, kG);
    ASSERT_TRUE(r.has_value());
    EXPECT_DOUBLE_EQ(r->axial_rigidity, kE * 1e-2);
    EXPECT_NEAR(r->bending_rigidity_y, kE * 9e-5, 1e-3);
    EXPECT_NEAR(r->bending_rigidity_z, kE * 4e-5, 1e-3);
    EXPECT_DOUBLE_EQ(*r->shear_rigidity_y, kG * 3e-3);
    EXPECT_FALSE(r->shear_rigidity_z.has_value());
    EXPECT_NEAR(r->principal_angle, -20.0 * kPi / 180.0, 1e-12);  // mirrored
    s.a_sz = 0.0;
    EXPECT_FALSE(member_principal_section(false, s, kE, kG).has_value());
    s.a_sz.reset();
    EXPECT_FALSE(member_principal_section(false, s, std::numeric_limits<double>::quiet_NaN(), kG).has_value());
}

// ---------------------------------------------------------------------------
// Elastic stiffness against beam theory

struct CantileverCase {
    const char* name;
    Vec3 end;          // start at the origin
    double roll;
    std::optional<double> a_sy, a_sz;
    int local_dof;     // 0 axial, 1 along y, 2 along z, 3 torque
};

// Tip displacement along (and rotation about) the local axes of a one-element
// cantilever under a unit-direction tip load of 1000 N (or torque 1000 N m).
TEST(ElasticStiffness, CantileverMatchesBeamTheory) {
    const double p = 1000.0;
    const CantileverCase cases[] = {
        {"axial PL/EA", {3, 0, 0}, 0.0, {}, {}, 0},
        {"bending in x-y", {3, 0, 0}, 0.0, {}, {}, 1},
        {"bending in x-z", {3, 0, 0}, 0.0, {}, {}, 2},
        {"x-y with shear area a_sz", {3, 0, 0}, 0.0, {}, 2e-3, 1},
        {"x-z with shear area a_sy", {3, 0, 0}, 0.0, 1.5e-3, {}, 2},
        {"skew member, rolled, x-y with shear", {1, 2, 2}, 0.3, 1.5e-3, 2e-3, 1},
        {"skew member, rolled, x-z with shear", {-2, 1, 2}, -1.1, 1.5e-3, 2e-3, 2},
        {"torsion TL/GJ", {1, 2, 2}, 0.4, {}, {}, 3},
    };
    for (const CantileverCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel t;
        t.node(0, 0, 0);
        t.node(c.end.x(), c.end.y(), c.end.z());
        Section& s = t.section();
        s.a_sy = c.a_sy;
        s.a_sz = c.a_sz;
        Member& m = t.member(1, 2);
        m.rotation_angle = c.roll;
        t.index();
        const double length = c.end.norm();
        const Mat3 rot = rotation_block(member_transformation(c.roll, Vec3::Zero(), c.end));

        DenseFrame frame(2);
        frame.add(t.global_stiffness(m), 1, 2);
        frame.hold_node(1);
        const int axis = c.local_dof == 3 ? 0 : c.local_dof;
        const Vec3 dir = rot.row(axis).transpose();
        frame.f.segment<3>(c.local_dof == 3 ? 10 : 7) = p * dir;
        const Eigen::VectorXd u = frame.solve();
        const Vec3 tip = u.segment<3>(7);
        const Vec3 tip_rot = u.segment<3>(10);
        const double along = tip.dot(dir);
        const double a = s.area, iy = s.i_y, iz = s.i_z;
        switch (c.local_dof) {
            case 0:
                EXPECT_LT(rel_err(along, p * length / (kE * a)), 1e-12);
                break;
            case 1: {
                const double shear = c.a_sz ? p * length / (kG * *c.a_sz) : 0.0;
                EXPECT_LT(rel_err(along, p * std::pow(length, 3) / (3 * kE * iz) + shear), 1e-12);
                EXPECT_LT(rel_err(tip_rot.dot(rot.row(2)), p * length * length / (2 * kE * iz)), 1e-12);
                break;
            }
            case 2: {
                const double shear = c.a_sy ? p * length / (kG * *c.a_sy) : 0.0;
                EXPECT_LT(rel_err(along, p * std::pow(length, 3) / (3 * kE * iy) + shear), 1e-12);
                EXPECT_LT(rel_err(tip_rot.dot(rot.row(1)), -p * length * length / (2 * kE * iy)), 1e-12);
                break;
            }
            case 3:
                EXPECT_LT(rel_err(tip_rot.dot(dir), p * length / (kG * s.j)), 1e-9);
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Non-uniform torsion: G J phi'' - E Iw phi'''' = 0 between torques at nodes,
// lambda = sqrt(G J / E Iw), bimoment B = -E Iw phi''.
//
// A member of length L held in twist and warping at x = 0, with phi' = 0 at
// x = 2c, carrying the torque tau:
//
//     phi(x) = tau / (G J lambda) (lambda x - (sinh(lambda c) - sinh(lambda (c - x))) / cosh(lambda c))
//     B(x)   = (tau / lambda) sinh(lambda (x - c)) / cosh(lambda c)
//
// c = L / 2 holds the warping of both ends; c = L is the cantilever with its
// warping free at the tip (B(L) = 0): phi(L) = T / (G J lambda) (lambda L -
// tanh lambda L), B(0) = -T tanh(lambda L) / lambda. A member held in twist
// and warping at both ends under a torque T at mid-span is, on each half,
// the first of these on L / 2 with tau = T / 2 (symmetric: phi(x) = phi(L -
// x), B(x) = B(L - x)). With the warping free everywhere the twist is St
// Venant's, T x / G J, and B = 0.
struct TorsionCase {
    const char* name;
    enum class Kind { WarpingHeldAtClamp, WarpingHeldAtBothEnds, MidTorqueBetweenClamps, WarpingFree } kind;
    std::vector<int> drawn_pieces;  // the member drawn as this many equal elements
};

struct TorsionTruth {
    double gj, lambda, length, torque;
    TorsionCase::Kind kind;

    // (tau, c, x) of the half or whole member that holds x.
    std::array<double, 3> stretch(double x) const {
        using K = TorsionCase::Kind;
        switch (kind) {
            case K::WarpingHeldAtClamp: return {torque, length, x};
            case K::WarpingHeldAtBothEnds: return {torque, length / 2.0, x};
            case K::MidTorqueBetweenClamps: return {torque / 2.0, length / 4.0, std::min(x, length - x)};
            case K::WarpingFree: break;
        }
        return {torque, 0.0, x};
    }
    double twist(double x) const {
        if (kind == TorsionCase::Kind::WarpingFree) return torque * x / gj;
        const auto [tau, c, s] = stretch(x);
        const double l = lambda;
        return tau / (gj * l) * (l * s - (std::sinh(l * c) - std::sinh(l * (c - s))) / std::cosh(l * c));
    }
    double bimoment(double x) const {
        if (kind == TorsionCase::Kind::WarpingFree) return 0.0;
        const auto [tau, c, s] = stretch(x);
        return tau / lambda * std::sinh(lambda * (s - c)) / std::cosh(lambda * c);
    }
};

// The twist at every node and the bimoment at every element end and at the
// quarter points of each element (as recovery forms it between the ends),
// for a member drawn as one element and as several, from lambda L = 0.1 to
// 10 (and 300: no overflow), exact at each.
TEST(ElasticStiffness, NonUniformTorsionIsExactAtAnyLength) {
    using K = TorsionCase::Kind;
    const TorsionCase cases[] = {
        {"warping held at the clamp, torque at the tip", K::WarpingHeldAtClamp, {1, 3}},
        {"warping held at the clamp and at the tip, torque at the tip", K::WarpingHeldAtBothEnds, {1, 3}},
        {"twist and warping held at both ends, torque at mid-span", K::MidTorqueBetweenClamps, {2, 4}},
        {"warping free at both ends: St Venant torsion", K::WarpingFree, {1, 3}},
    };
    const double length = 3.0;
    const double torque = 1000.0;
    const double gj = kG * 2e-7;  // TestModel's section
    for (const TorsionCase& c : cases) {
        for (const double lambda_l : {0.1, 0.5, 1.0, 2.355, 5.0, 10.0, 300.0}) {
            for (const int n : c.drawn_pieces) {
                SCOPED_TRACE(std::string(c.name) + ", lambda L " + std::to_string(lambda_l) + ", " +
                             std::to_string(n) + " elements");
                const double lambda = lambda_l / length;
                const double ei_w = gj / (lambda * lambda);
                const TorsionTruth truth{gj, lambda, length, torque, c.kind};
                TestModel t;
                for (int i = 0; i <= n; ++i) t.node(length * i / n, 0, 0);
                t.section().i_w = ei_w / kE;
                for (int i = 1; i <= n; ++i) t.member(i, i + 1);
                t.index();
                DenseFrame frame(n + 1);
                for (const Member& m : t.model.members)
                    frame.add(t.global_stiffness(m), m.start_node_id, m.end_node_id);
                frame.hold_node(1);
                const int tip = 7 * n;
                switch (c.kind) {
                    case K::WarpingHeldAtClamp: frame.f[tip + 3] = torque; break;
                    case K::WarpingHeldAtBothEnds:
                        frame.held[tip + 6] = true;
                        frame.f[tip + 3] = torque;
                        break;
                    case K::MidTorqueBetweenClamps:
                        frame.hold_node(static_cast<std::uint32_t>(n + 1));
                        frame.f[7 * (n / 2) + 3] = torque;
                        break;
                    case K::WarpingFree:
                        frame.held[6] = false;
                        frame.f[tip + 3] = torque;
                        break;
                }
                const Eigen::VectorXd u = frame.solve();

                const double twist_scale = torque * length / gj;
                const double bimoment_scale = torque / lambda * std::tanh(lambda_l);
                const double h = length / n;
                for (int i = 0; i <= n; ++i)
                    EXPECT_NEAR(u[7 * i + 3], truth.twist(i * h), 1e-9 * twist_scale) << "node " << i;
                for (int e = 0; e < n; ++e) {
                    const Member& m = t.model.members[static_cast<std::size_t>(e)];
                    const Matrix14 k = *member_local_stiffness(m, t.ctx.nodes, t.ctx.materials, t.ctx.sections);
                    const Vector14 f = k * u.segment<14>(7 * e);
                    const double start = f[6], end = -f[13];
                    EXPECT_NEAR(start, truth.bimoment(e * h), 1e-9 * bimoment_scale) << "element " << e;
                    EXPECT_NEAR(end, truth.bimoment((e + 1) * h), 1e-9 * bimoment_scale) << "element " << e;
                    const double mu = warping_length_ratio(gj, ei_w, h);
                    for (const double x : {0.25, 0.5, 0.75})
                        EXPECT_NEAR(bimoment_between(start, end, mu, x), truth.bimoment((e + x) * h),
                                    1e-9 * bimoment_scale)
                            << "element " << e << " at " << x;
                }
            }
        }
    }
}

// The block's factors against independent truth: as mu -> 0 the consistent
// cubic element of the twist with G J included (12 + 6 mu^2 / 5, 6 + mu^2 /
// 10, 4 + 2 mu^2 / 15, 2 - mu^2 / 30: the exact element to order mu^2);
// between, the hyperbolic closed forms in long double; above, their limits
// (mu^3 / (mu - 2), mu^2 / (mu - 2), mu (mu - 1) / (mu - 2), mu / (mu - 2)),
// finite however large mu is; and no step where the evaluation changes form.
TEST(ElasticStiffness, TorsionWarpingFactorsKeepTheirDigitsAtEveryLength) {
    const auto expect_factors = [](double mu, const std::array<double, 4>& want, double tolerance) {
        SCOPED_TRACE(mu);
        const TorsionWarpingFactors f = torsion_warping_factors(mu);
        const double got[4] = {f.twist, f.coupling, f.near, f.far};
        for (std::size_t i = 0; i < 4; ++i) EXPECT_LT(rel_err(got[i], want[i]), tolerance) << i;
    };
    for (const double mu : {0.0, 1e-300, 1e-8, 1e-4, 1e-3}) {
        const double m = mu * mu;
        expect_factors(mu, {12.0 + 1.2 * m, 6.0 + m / 10.0, 4.0 + 2.0 * m / 15.0, 2.0 - m / 30.0}, 1e-13);
    }
    for (const double mu : {0.3, 0.9, 1.5, 2.355, 7.0, 20.0}) {
        const long double x = mu;
        const long double s = std::sinh(x), c = std::cosh(x);
        const long double d = 2.0L * (1.0L - c) + x * s;
        expect_factors(mu,
                       {static_cast<double>(x * x * x * s / d), static_cast<double>(x * x * (c - 1.0L) / d),
                        static_cast<double>(x * (x * c - s) / d), static_cast<double>(x * (s - x) / d)},
                       mu < 1.0 ? 1e-9 : 1e-13);
    }
    for (const double mu : {800.0, 1e6, 1e12}) {
        const double r = mu - 2.0;
        expect_factors(mu, {mu * mu * mu / r, mu * mu / r, mu * (mu - 1.0) / r, mu / r}, 1e-14);
    }
    const TorsionWarpingFactors below = torsion_warping_factors(std::nextafter(1.0, 0.0));
    const TorsionWarpingFactors above = torsion_warping_factors(std::nextafter(1.0, 2.0));
    EXPECT_LT(rel_err(above.twist, below.twist), 1e-14);
    EXPECT_LT(rel_err(above.coupling, below.coupling), 1e-14);
    EXPECT_LT(rel_err(above.near, below.near), 1e-14);
    EXPECT_LT(rel_err(above.far, below.far), 1e-14);
}

TEST(ElasticStiffness, RigidBodyMotionsProduceNoForces) {
    // Skew members with offsets, rolls, shear-centre offsets, principal axes,
    // mirroring and releases: every global element matrix must leave the six
    // rigid motions of its two nodes without force.
    TestModel t;
    t.node(0.3, -0.2, 0.1);
    t.node(2.1, 1.4, -0.9);
    Section& s = t.section();
    s.i_yz = 1.2e-5;
    s.y_s = 0.03;
    s.z_s = -0.02;
    s.i_w = 4e-8;
    s.a_sy = 2e-3;
    s.a_sz = 1e-3;
    document::MemberHinge& h = t.b.hinge(1);
    h.rotational_release_mz = 0.0;
    h.rotational_release_my = 2e6;
    h.rotation_axes = {document::ReleaseAxesKind::User, {{1, 1, 0}, {0, 0, 1}}};
    for (const bool mirror : {false, true}) {
        Member& m = t.member(1, 2);
        m.rotation_angle = 0.7;
        m.mirror = mirror;
        m.start_offset = document::MemberEndOffset{0.1, 0.2, -0.05};
        m.end_offset = document::MemberEndOffset{-0.3, 0.0, 0.15};
        m.end_hinge = 1;
    }
    t.index();
    for (const Member& m : t.model.members) {
        const Matrix14 k = t.global_stiffness(m);
        EXPECT_LT((k - k.transpose()).norm(), 1e-6 * k.norm());
        const Vec3 nodes[2] = {{0.3, -0.2, 0.1}, {2.1, 1.4, -0.9}};
        for (int mode = 0; mode < 6; ++mode) {
            Vector14 u = Vector14::Zero();
            for (int e = 0; e < 2; ++e) {
                if (mode < 3) {
                    u[7 * e + mode] = 1.0;
                } else {
                    const Vec3 omega = Vec3::Unit(mode - 3);
                    u.segment<3>(7 * e) = omega.cross(nodes[e]);
                    u.segment<3>(7 * e + 3) = omega;
                }
            }
            EXPECT_LT((k * u).norm(), 1e-7 * k.norm()) << "mode " << mode;
        }
    }
}

// With principal axes at alpha to the section's y axis, a tip load along
// local y bends the member about both principal axes.
TEST(ElasticStiffness, PrincipalAxesBendBothWays) {
    const double alpha = 25.0;
    TestModel t;
    t.node(0, 0, 0);
    t.node(4, 0, 0);
    Section& s = t.section();
    s.i_yz = 0.0;
    s.principal_axis_angle = alpha;  // i_y, i_z are principal values at alpha
    for (const bool mirror : {false, true}) t.member(1, 2).mirror = mirror;
    t.index();
    for (const Member& m : t.model.members) {
        SCOPED_TRACE(m.mirror);
        DenseFrame frame(2);
        frame.add(t.global_stiffness(m), 1, 2);
        frame.hold_node(1);
        const double p = 1000.0;
        frame.f[8] = p;
        const Eigen::VectorXd u = frame.solve();
        const double a = (m.mirror ? -alpha : alpha) * kPi / 180.0;
        const double c = std::cos(a), sn = std::sin(a);
        const double l3 = 64.0;
        // Load components along the principal y' and z' axes.
        const double d_yp = (p * c) * l3 / (3 * kE * s.i_z);   // bending about z' (i_2)
        const double d_zp = (-p * sn) * l3 / (3 * kE * s.i_y);  // bending about y' (i_1)
        EXPECT_LT(rel_err(u[8], c * d_yp - sn * d_zp), 1e-10);
        EXPECT_LT(rel_err(u[9], sn * d_yp + c * d_zp), 1e-10);
    }
}

// The beam bends about its shear centre (y_s, z_s) while the load acts at the
// centroid: a cantilever twists by T L / GJ under the torque
// T = z_s F_y - y_s F_z about the shear centre. A mirrored section has its
// shear centre at -y_s. Principal axes do not change the physics.
TEST(ElasticStiffness, ShearCentreOffsetTwistsTheMember) {
    const double y_s = 0.04, z_s = -0.025, p = 1000.0, length = 3.0;
    for (const double alpha : {0.0, 30.0}) {
        TestModel t;
        t.node(0, 0, 0);
        t.node(length, 0, 0);
        Section& s = t.section();
        s.y_s = y_s;
        s.z_s = z_s;
        s.i_yz = 0.0;
        s.principal_axis_angle = alpha;
        for (const bool mirror : {false, true}) t.member(1, 2).mirror = mirror;
        t.index();
        for (const Member& m : t.model.members) {
            for (const int dir : {1, 2}) {
                SCOPED_TRACE(testing::Message() << "alpha " << alpha << " mirror " << m.mirror << " dir " << dir);
                DenseFrame frame(2);
                frame.add(t.global_stiffness(m), 1, 2);
                frame.hold_node(1);
                frame.f[7 + dir] = p;
                const double ys = m.mirror ? -y_s : y_s;
                const double torque = dir == 1 ? z_s * p : -ys * p;
                EXPECT_LT(rel_err(frame.solve()[10], torque * length / (kG * 2e-7)), 1e-9);
            }
        }
    }
}

TEST(ElasticStiffness, WarpingDofsWithoutWarpingStiffnessStayRegular) {
    TestModel t;
    const Matrix14 k = *member_local_stiffness(t.single_member(2.0), t.ctx.nodes, t.ctx.materials, t.ctx.sections);
    const double ea_l = kE * 5e-3 / 2.0;
    EXPECT_DOUBLE_EQ(k(6, 6), 1e-10 * ea_l);
    EXPECT_DOUBLE_EQ(k(13, 13), 1e-10 * ea_l);
    EXPECT_EQ(k(6, 13), 0.0);
    EXPECT_EQ(k(3, 6), 0.0);
    EXPECT_DOUBLE_EQ(k(3, 3), kG * 2e-7 / 2.0);

    // Missing records give none; a member without a section id is a panic.
    Member orphan = t.model.members[0];
    orphan.section = 99;
    EXPECT_FALSE(member_local_stiffness(orphan, t.ctx.nodes, t.ctx.materials, t.ctx.sections));
    EXPECT_FALSE(truss_local_stiffness(orphan, t.ctx.nodes, t.ctx.materials, t.ctx.sections));
    orphan.section.reset();
    try {
        member_local_stiffness(orphan, t.ctx.nodes, t.ctx.materials, t.ctx.sections);
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_EQ(e.code(), messages::kMemberWithoutSectionId.code);
        EXPECT_EQ(std::string(e.what()), "Member 1 (Normal) missing section id required to compute axial force.");
    }
}

TEST(ElasticStiffness, TrussCarriesOnlyAxialForceAndHingeSprings) {
    TestModel t;
    t.node(0, 0, 0);
    t.node(3, 4, 0);
    t.section();
    document::MemberHinge& h = t.b.hinge(1);
    h.translational_release_vy = 500.0;
    h.translational_release_vz = 0.0;
    Member& spring = t.member(1, 2, MemberType::Truss);
    spring.start_hinge = 1;
    t.member(1, 2, MemberType::Tension);
    t.member(1, 2, MemberType::Normal).start_hinge = 1;
    t.index();
    const auto& ms = t.model.members;
    const Matrix14 k = *truss_element_stiffness(ms[0], t.ctx.nodes, t.ctx.materials, t.ctx.sections);
    const Vec3 x(0.6, 0.8, 0.0);
    const double ea_l = kE * 5e-3 / 5.0;
    EXPECT_NEAR(k(0, 0), ea_l * x.x() * x.x() + 1e-10 * ea_l * (1 - x.x() * x.x()), 1e-3);
    EXPECT_NEAR(k(1, 7), -ea_l * x.x() * x.y(), 1e-3);

    // vy spring of 500 at the start ties it to ground along local y.
    const auto g = truss_hinge_ground_springs(ms[0], t.ctx);
    ASSERT_TRUE(g.has_value());
    const Vec3 y(-0.8, 0.6, 0.0);
    EXPECT_NEAR((g->block<3, 3>(0, 0) - 500.0 * y * y.transpose()).norm(), 0.0, 1e-12);
    EXPECT_EQ(g->bottomRightCorner(7, 7).norm(), 0.0);
    EXPECT_FALSE(truss_hinge_ground_springs(ms[1], t.ctx).has_value());  // no hinge
    EXPECT_FALSE(truss_hinge_ground_springs(ms[2], t.ctx).has_value());  // not a truss
}

// ---------------------------------------------------------------------------
// Axial force

TEST(AxialForce, SeriesSpringsReleasesAndPretension) {
    TestModel t;
    t.node(0, 0, 0);
    t.node(0, 0, 2);
    t.section();
    t.member(1, 2);
    Member& tie = t.member(1, 2, MemberType::Tension);
    tie.pretension = 1000.0;
    t.index();
    const auto& ms = t.model.members;
    Vector14 u = Vector14::Zero();
    u[9] = 1e-4;  // elongation along global Z = local x
    const double k = kE * 5e-3 / 2.0;
    const auto axial = [&](const Member& m, ReleaseState a, ReleaseState b) {
        return member_axial_force(m, t.ctx.nodes, u, t.ctx.materials, t.ctx.sections, false, a, b);
    };
    const ReleaseState fixed = ReleaseState::fixed();
    EXPECT_NEAR(axial(ms[0], fixed, fixed), k * 1e-4, 1e-6);
    EXPECT_NEAR(axial(ms[0], ReleaseState::spring(2e8), fixed), 1e-4 / (1 / k + 1 / 2e8), 1e-6);
    EXPECT_EQ(axial(ms[0], fixed, ReleaseState::released()), 0.0);
    EXPECT_EQ(axial(ms[0], ReleaseState::spring(0.0), fixed), 0.0);
    EXPECT_NEAR(axial(ms[1], fixed, fixed), k * 1e-4 + 1000.0, 1e-6);
    EXPECT_EQ(member_axial_force(ms[1], t.ctx.nodes, Vector14::Zero(), t.ctx.materials, t.ctx.sections, false), 1000.0);

    MemberEndReleases r;
    r.start[0] = ReleaseState::spring(2e8);
    EXPECT_NEAR(effective_axial_stiffness(ms[0], t.ctx, 1e-4, r), 1e-4 / (1 / k + 1 / 2e8), 1e-6);
    EXPECT_NEAR(effective_axial_stiffness(ms[1], t.ctx, 1e-4, r), k * 1e-4, 1e-6);  // not Normal: Fixed ends

    Member lost = ms[0];
    lost.section = 42;
    EXPECT_EQ(effective_axial_stiffness(lost, t.ctx, 1e-4, r), 0.0);
    try {
        member_axial_force(lost, t.ctx.nodes, u, t.ctx.materials, t.ctx.sections, false);
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_EQ(e.code(), messages::kMemberSectionMissing.code);
        EXPECT_EQ(std::string(e.what()), "Missing section data: member_id=1, section_id=42");
    }
}

// ---------------------------------------------------------------------------
// Rigid members as stiff members

TEST(RigidMember, ScaleTargetIsReadFromTheEnvironment) {
    struct Case {
        const char* text;
        double target;
    };
    const Case cases[] = {{"0", 1e5}, {"-5", 1e5}, {"inf", 1e5}, {"abc", 1e5}, {" 2e4", 1e5}, {"2e4", 2e4}, {"", 1e5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setenv(kRigidScaleTargetVariable, c.text, 1);
        EXPECT_EQ(rigid_scale_target(), c.target);
    }
    unsetenv(kRigidScaleTargetVariable);
    EXPECT_EQ(rigid_scale_target(), 1e5);
}

// The stand-in is the uniform beam of the borrowed section (both second
// moments the larger, J their sum), scaled so that against a translation and
// against a turn of either end it is at least the scale target times as stiff
// as the members meeting its rigid group: a short link between two members,
// and a second arm joined to it.
TEST(RigidMember, StiffnessIsTheTargetTimesThatOfTheMembersMeetingItsGroup) {
    unsetenv(kRigidScaleTargetVariable);
    TestModel t;
    t.node(0, 0, 0);    // 1
    t.node(0.1, 0, 0);  // 2
    t.node(2.1, 0, 0);  // 3
    t.node(0.1, 4, 0);  // 4
    t.section(1);
    t.section(2).i_y = 4e-4;
    Member& rigid = t.member(1, 2, MemberType::Rigid);
    rigid.section.reset();
    t.member(2, 3).section = 1;  // 2 m: E A / L = 2.5e-3 E, 4 E I / L = 1.6e-4 E
    t.member(2, 4).section = 2;  // 4 m: E A / L = 1.25e-3 E, 4 E I / L = 4e-4 E, the stiffest against a turn
    t.index();
    const auto expected_scale = [](double length, double target) {
        const double a = 5e-3, i = 4e-4, j = 8e-4;  // section 2 made uniform
        const double own_translation = std::min(kE * a / length, 12.0 * kE * i / (length * length * length));
        const double own_rotation = std::min(4.0 * kE * i / length, kG * j / length);
        return std::clamp(target * std::max(2.5e-3 * kE / own_translation, 4e-4 * kE / own_rotation), 1.0, 1e8);
    };
    RigidStiffElement el = rigid_member_stiff_element(t.model, t.model.members[0], t.ctx);
    EXPECT_EQ(el.stiff_member.section, std::optional<std::uint32_t>(2));  // the stiffest neighbour's
    const double ea_l = kE * 5e-3 / 0.1;
    const double s = expected_scale(0.1, 1e5);
    EXPECT_NEAR(el.stiff_local(0, 0), s * ea_l, 1e-9 * s * ea_l);
    // Uniform: bending about either axis alike, torsion J = 2 I.
    EXPECT_NEAR(el.stiff_local(2, 2), el.stiff_local(1, 1), 1e-12 * el.stiff_local(1, 1));
    EXPECT_NEAR(el.stiff_local(3, 3), s * kG * 8e-4 / 0.1, 1e-9 * s * kG * 8e-4 / 0.1);
    setenv(kRigidScaleTargetVariable, "2e4", 1);
    el = rigid_member_stiff_element(t.model, t.model.members[0], t.ctx);
    EXPECT_NEAR(el.stiff_local(0, 0), expected_scale(0.1, 2e4) * ea_l, 1e-9 * s * ea_l);
    // Never softer than the beam itself.
    setenv(kRigidScaleTargetVariable, "1e-6", 1);
    el = rigid_member_stiff_element(t.model, t.model.members[0], t.ctx);
    EXPECT_NEAR(el.stiff_local(0, 0), ea_l, 1e-9 * ea_l);
    unsetenv(kRigidScaleTargetVariable);

    // In global axes with its releases: the member lies along X.
    const Matrix14 g = rigid_member_local_stiffness(t.model, t.model.members[0], t.ctx);
    EXPECT_NEAR(g(0, 0), s * ea_l, 1e-9 * s * ea_l);
    EXPECT_TRUE(member_local_stiffness_by_kind(t.model, t.model.members[0], t.ctx).beam);

    // A second arm from node 1 joins the group: it is measured against the
    // same members, although nothing but the first arm meets it.
    t.node(0, 0, 1);  // 5
    t.member(1, 5, MemberType::Rigid).section.reset();
    t.index();
    const RigidStiffElement arm = rigid_member_stiff_element(t.model, t.model.members[3], t.ctx);
    EXPECT_EQ(arm.stiff_member.section, std::optional<std::uint32_t>(2));
    const double arm_scale = expected_scale(1.0, 1e5);
    EXPECT_NEAR(arm.stiff_local(0, 0), arm_scale * kE * 5e-3, 1e-9 * arm_scale * kE * 5e-3);

    // Without a member to measure against: 1e4 times the stiffest material,
    // on the model's section of the smallest id.
    TestModel alone;
    alone.node(0, 0, 0);
    alone.node(1, 0, 0);
    alone.section(7);
    alone.section(3);
    alone.member(1, 2, MemberType::Rigid).section.reset();
    alone.index();
    el = rigid_member_stiff_element(alone.model, alone.model.members[0], alone.ctx);
    EXPECT_EQ(el.stiff_member.section, std::optional<std::uint32_t>(3));
    EXPECT_NEAR(el.stiff_local(0, 0), 1e4 * kE * 5e-3, 1e-9 * 1e4 * kE * 5e-3);

    TestModel empty;
    empty.node(0, 0, 0);
    empty.node(1, 0, 0);
    empty.member(1, 2, MemberType::Rigid).section.reset();
    empty.index();
    try {
        rigid_member_stiff_element(empty.model, empty.model.members[0], empty.ctx);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), messages::kRigidMemberWithoutSection.code);
        EXPECT_EQ(e.message(), "RigidMember needs at least one section in the model or a section on rigid member 1.");
    }
}

// The same model with its lists in another order gives every stand-in the
// same matrix; two equally stiff candidates go to the smaller id. The index
// the context keeps and one made afresh agree.
TEST(RigidMember, StandInDoesNotDependOnTheOrderOfTheLists) {
    unsetenv(kRigidScaleTargetVariable);
    const auto stand_ins = [](bool reversed) {
        TestModel t;
        t.node(0, 0, 0);  // 1
        t.node(1, 0, 0);  // 2
        t.node(2, 0, 0);  // 3
        t.node(2, 3, 0);  // 4
        t.node(0, 3, 0);  // 5
        t.node(1, 2, 0);  // 6
        for (std::uint32_t id = 1; id <= 4; ++id) t.section(id);
        t.model.sections[2].i_y = 2e-4;  // sections 3 and 4: as stiff, of other areas
        t.model.sections[2].area = 9e-3;
        t.model.sections[3].i_y = 2e-4;
        t.member(1, 2, MemberType::Rigid).section.reset();
        t.member(2, 3, MemberType::Rigid).section.reset();
        t.member(3, 4).section = 4;  // 3 m: the stiffest, with member 4
        t.member(1, 5).section = 3;  // 3 m
        t.member(3, 6).section = 1;
        t.member(2, 6).section.reset();
        if (reversed) {
            std::reverse(t.model.members.begin(), t.model.members.end());
            std::reverse(t.model.nodes.begin(), t.model.nodes.end());
            std::reverse(t.model.sections.begin(), t.model.sections.end());
        }
        t.index();
        std::map<std::uint32_t, std::pair<std::optional<std::uint32_t>, Matrix14>> out;
        for (const Member& m : t.model.members) {
            if (m.member_type != MemberType::Rigid) continue;
            const RigidStiffElement el = rigid_member_stiff_element(t.model, m, t.ctx);
            out[m.id] = {el.stiff_member.section, el.stiff_local};
            const document::Model copy = t.model;  // not the list the context indexed
            const auto again = rigid_member_stiff_element(copy, m, t.ctx);
            EXPECT_EQ(again.stiff_member.section, el.stiff_member.section);
            EXPECT_EQ(again.stiff_local, el.stiff_local);
        }
        return out;
    };
    const auto forward = stand_ins(false);
    const auto backward = stand_ins(true);
    ASSERT_EQ(forward.size(), 2u);
    for (const auto& [id, el] : forward) {
        EXPECT_EQ(el.first, std::optional<std::uint32_t>(4)) << id;  // member 3's: as stiff as 4, smaller id
        EXPECT_EQ(backward.at(id).first, el.first) << id;
        EXPECT_EQ(backward.at(id).second, el.second) << id;
    }
}

// ---------------------------------------------------------------------------
// Releases and static condensation

TEST(Releases, ClassificationFollowsValuesAndCurves) {
    document::MemberHinge h;
    h.translational_release_vx = 1e6;
    h.translational_release_vy = 0.0;
    h.translational_release_vz = -5.0;
    h.rotational_release_mx = std::numeric_limits<double>::quiet_NaN();
    h.rotational_release_warp = 0.0;
    document::MomentRotationCurve diagram;
    diagram.points = {{0, 0}, {0.01, 100}, {0.03, 150}};
    diagram.symmetric = false;
    h.moment_rotation_mz = diagram;
    h.rotational_release_mz = 0.0;  // the curve decides, not the value

    const MemberEndReleases r = classify_release_dofs(&h, nullptr, std::nullopt, std::nullopt, nullptr, 4);
    const ReleaseState expected[6] = {ReleaseState::spring(1e6), ReleaseState::released(), ReleaseState::released(),
                                      ReleaseState::released(),  ReleaseState::fixed(),    ReleaseState::spring(1e4)};
    for (int d = 0; d < 6; ++d) EXPECT_EQ(r.start[d], expected[d]) << "dof " << d;
    EXPECT_EQ(r.start_warping, ReleaseState::released());
    for (const ReleaseState& s : r.end) EXPECT_EQ(s, ReleaseState::fixed());
    EXPECT_EQ(r.end_warping, ReleaseState::fixed());

    // With actions the curve gives its secant; a failed state releases it.
    EndActions actions{};
    actions[5] = 150.0;
    EXPECT_EQ(classify_release_dofs(&h, nullptr, actions, std::nullopt, nullptr, 4).start[5],
              ReleaseState::spring(5000.0));
    HingeCurveState states;
    states.entries[{4, 0, 5}] = {std::nullopt, true};
    EXPECT_EQ(classify_release_dofs(&h, nullptr, actions, std::nullopt, &states, 4).start[5], ReleaseState::released());
    EXPECT_EQ(classify_release_dofs(&h, nullptr, actions, std::nullopt, &states, 5).start[5],
              ReleaseState::spring(5000.0));  // another member's state

    // Through the context: without a hinge end force map neither actions nor
    // curve states count.
    TestModel t;
    t.node(0, 0, 0);
    t.node(1, 0, 0);
    t.model.member_hinges.push_back(h);
    t.model.member_hinges.back().id = 3;
    t.member(1, 2).start_hinge = 3;
    t.index();
    states.entries[{1, 0, 5}] = {std::nullopt, true};
    EXPECT_EQ(member_end_releases(t.model.members[0], t.ctx, nullptr, &states).start[5], ReleaseState::spring(1e4));
    const MemberHingeEndForces forces{{1, {0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0}}};
    EXPECT_EQ(member_end_releases(t.model.members[0], t.ctx, &forces, nullptr).start[5], ReleaseState::spring(1e4));
    EXPECT_EQ(member_end_releases(t.model.members[0], t.ctx, &forces, &states).start[5], ReleaseState::released());
}

TEST(Releases, ReleasedListOrderAndClamping) {
    MemberEndReleases r;
    r.end[4] = ReleaseState::spring(-3.0);
    r.end[0] = ReleaseState::released();
    r.start[5] = ReleaseState::spring(std::numeric_limits<double>::infinity());
    r.start[1] = ReleaseState::spring(250.0);
    r.end_warping = ReleaseState::spring(7.0);
    r.start_warping = ReleaseState::spring(-1.0);
    const ReleasedDofList expected{{1, 250.0}, {5, 0.0}, {7, 0.0}, {11, 0.0}, {6, 0.0}, {13, 7.0}};
    EXPECT_EQ(member_released_dofs(r), expected);
}

struct BeamFixture {
    TestModel t;
    double length = 4.0;
    double ei = kE * 3e-5;  // x-y plane bending

    BeamFixture() {
        t.node(0, 0, 0);
        t.node(length, 0, 0);
        t.section();
        t.member(1, 2);
        t.index();
    }
    const Member& member() const { return t.model.members[0]; }
    Matrix14 local() const {
        return *member_local_stiffness(member(), t.ctx.nodes, t.ctx.materials, t.ctx.sections);
    }
};

TEST(Releases, CondensationOfAMomentReleaseAndASpring) {
    BeamFixture b;
    const Matrix14 k = b.local();
    MemberEndReleases r;
    r.start[5] = ReleaseState::released();
    const Matrix14 c = apply_end_releases_to_local_beam_k(k, r);
    EXPECT_EQ(c.row(5).norm() + c.col(5).norm(), 0.0);
    EXPECT_LT(rel_err(c(12, 12), 3 * b.ei / b.length), 1e-12);
    EXPECT_LT(rel_err(c(1, 1), 3 * b.ei / std::pow(b.length, 3)), 1e-12);
    EXPECT_EQ(c(0, 0), k(0, 0));  // untouched DOFs keep their stiffness
    EXPECT_LT((c - c.transpose()).norm(), 1e-9 * c.norm());

    // A rotational spring in series with the beam end.
    const double spring = 2e6;
    r.start[5] = ReleaseState::spring(spring);
    const Matrix14 s = apply_end_releases_to_local_beam_k(k, r);
    EXPECT_LT(rel_err(s(5, 5), spring * k(5, 5) / (spring + k(5, 5))), 1e-12);

    // Nothing released: a copy.
    EXPECT_EQ(apply_end_releases_to_local_beam_k(k, MemberEndReleases{}), k);
    EXPECT_EQ(apply_end_releases_to_local_beam_f(k, Vector14::Ones(), MemberEndReleases{}), Vector14::Ones());
}

// A beam whose start moment is released, held at both ends against
// translation: a moment M at the end node turns it by M L / 3EI.
TEST(Releases, ReleasedEndSolvesAsProppedCantilever) {
    BeamFixture b;
    b.t.b.hinge(1).rotational_release_mz = 0.0;
    b.t.model.members[0].start_hinge = 1;
    b.t.index();
    DenseFrame frame(2);
    frame.add(b.t.global_stiffness(b.member()), 1, 2);
    frame.hold_node(1);
    for (int d = 0; d < 7; ++d)
        if (d != 5) frame.held[7 + d] = true;
    frame.f[12] = 1000.0;
    EXPECT_LT(rel_err(frame.solve()[12], 1000.0 * b.length / (3 * b.ei)), 1e-12);
}

TEST(Releases, SingularInterfaceBlockIsReported) {
    BeamFixture b;
    MemberEndReleases r;
    r.start[3] = ReleaseState::released();
    r.end[3] = ReleaseState::released();
    const std::string core =
        "apply_end_releases_to_local_beam_k: interface block is singular (check release pattern). n_rel=2, "
        "rels=[dof3(k=0), dof10(k=0)], k_rr diag=[4.0500e3, 4.0500e3]";  // GJ/L = 8.1e10 * 2e-7 / 4
    try {
        apply_end_releases_to_local_beam_k(b.local(), r);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), messages::kReleaseStiffnessSingular.code);
        EXPECT_EQ(e.message(), core);
    }
    try {
        member_local_stiffness_with_releases(b.member(), b.t.ctx.nodes, b.local(), r, {});
        FAIL();
    } catch (const Error& e) {
        // Told again with the member: the code stays the cause's.
        EXPECT_EQ(e.code(), messages::kReleaseStiffnessSingular.code);
        EXPECT_EQ(e.message(), core + " [member 1]");
    }
    try {
        apply_end_releases_to_local_beam_f(b.local(), Vector14::Zero(), r);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), messages::kReleaseLoadSingular.code);
        EXPECT_EQ(e.message(), "apply_end_releases_to_local_beam_f: interface block is singular");
    }
    try {
        apply_end_releases_to_local_beam_k(Eigen::MatrixXd::Zero(13, 14), r);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), messages::kReleaseStiffnessSize.code);
        EXPECT_EQ(e.message(), "apply_end_releases_to_local_beam_k: matrix must be 14x14");
    }
    try {
        apply_end_releases_to_local_beam_f(b.local(), Eigen::MatrixXd::Zero(12, 1), r);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), messages::kReleaseLoadRows.code);
        EXPECT_EQ(e.message(), "apply_end_releases_to_local_beam_f: f must have 14 rows");
    }
}

TEST(Releases, ReleaseAxesTurnTheCondensation) {
    BeamFixture b;
    const Matrix14 k = b.local();
    const Mat3 rot = rotation_block(member_transformation(0.0, Vec3::Zero(), Vec3(4, 0, 0)));
    MemberEndReleases r;
    r.end[4] = ReleaseState::released();
    // Global axes on a member along X equal the member's axes.
    const ReleaseFrames global{AxesFrame{Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()}, std::nullopt};
    r.start[5] = ReleaseState::spring(3e6);
    EXPECT_LT((condense_released_stiffness(k, r, global, rot) - apply_end_releases_to_local_beam_k(k, r)).norm(),
              1e-9 * k.norm());
    // A start frame only changes rows and columns 3-5 of the transform.
    const ReleaseFrames turned{rotation_axes_frame({document::ReleaseAxesKind::User, {{1, 0, 0}, {0, 1, 1}}}),
                               std::nullopt};
    const Matrix14 tr = *release_axes_transform(turned, rot);
    Matrix14 outside = tr;
    outside.block<3, 3>(3, 3) = Mat3::Identity();
    EXPECT_EQ(outside, Matrix14::Identity());
    EXPECT_FALSE(release_axes_transform({}, rot).has_value());
    // Releasing mz about the turned axes frees the moment about the frame's
    // z axis: that moment vanishes at the start.
    MemberEndReleases mz;
    mz.start[5] = ReleaseState::released();
    const Matrix14 c = condense_released_stiffness(k, mz, turned, rot);
    const Vec3 frame_z = rot * turned.start->z;
    Vector14 u = Vector14::Zero();
    u[1] = 1e-3;
    u[2] = -2e-3;
    u[11] = 2e-3;
    u[12] = -1e-3;
    const Vector14 f = c * u;
    // frame z = (0, -1, 1)/sqrt(2): the start moments about local y and z
    // are equal, and not zero.
    EXPECT_NEAR(f.segment<3>(3).dot(frame_z), 0.0, 1e-9 * f.norm());
    EXPECT_GT(std::abs(f[4]), 1e-2 * f.norm());
}

// ---------------------------------------------------------------------------
// Member load end forces

struct LoadCase {
    const char* name;
    double q0, q1, xi0, xi1;
    Vec3 direction;
    double f1y, f2y, m1z, m2z;  // in units of q L (forces) and q L^2 (moments), global
};

TEST(MemberLoads, FixedEndForcesOfTextbookLoads) {
    const double length = 4.0;
    const double q = 1500.0;
    const LoadCase cases[] = {
        {"full uniform", q, q, 0, 1, {0, -1, 0}, -0.5, -0.5, -1.0 / 12, 1.0 / 12},
        {"full uniform, doubled direction", q, q, 0, 1, {0, -2, 0}, -1.0, -1.0, -2.0 / 12, 2.0 / 12},
        {"triangular rising", 0, q, 0, 1, {0, -1, 0}, -3.0 / 20, -7.0 / 20, -1.0 / 30, 1.0 / 20},
        {"uniform over the first half", q, q, 0, 0.5, {0, -1, 0}, -13.0 / 32, -3.0 / 32, -11.0 / 192, 5.0 / 192},
        {"uniform over the second half", q, q, 0.5, 1, {0, -1, 0}, -3.0 / 32, -13.0 / 32, -5.0 / 192, 11.0 / 192},
    };
    BeamFixture b;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        document::DistributedLoad load;
        load.magnitude = c.q0;
        load.end_magnitude = c.q1;
        load.start_frac = c.xi0;
        load.end_frac = c.xi1;
        load.direction = {c.direction.x(), c.direction.y(), c.direction.z()};
        const auto f = member_load_end_forces(b.member(), load, Vec3::UnitX(), length, nullptr);
        ASSERT_TRUE(f.has_value());
        const double ql = q * length, ql2 = q * length * length;
        EXPECT_NEAR((*f)[1], c.f1y * ql, 1e-9 * ql);
        EXPECT_NEAR((*f)[8], c.f2y * ql, 1e-9 * ql);
        EXPECT_NEAR((*f)[5], c.m1z * ql2, 1e-9 * ql2);
        EXPECT_NEAR((*f)[12], c.m2z * ql2, 1e-9 * ql2);
        for (int i : {0, 2, 3, 4, 6, 7, 9, 10, 11, 13}) EXPECT_EQ((*f)[i], 0.0) << i;
    }
}

// Gauss-Legendre quadrature of q(x) N_i(x) over the loaded stretch, with the
// load split into its axial and transverse parts by hand.
TEST(MemberLoads, TrapezoidOnASkewMemberMatchesQuadrature) {
    TestModel t;
    t.node(1, 0, 2);
    t.node(3, 3, -1);
    t.section();
    t.member(1, 2);
    t.member(1, 2, MemberType::Truss);
    t.index();
    const Vec3 d = Vec3(2, 3, -3);
    const double length = d.norm();
    const Vec3 x = d / length;
    document::DistributedLoad load;
    load.magnitude = 800.0;
    load.end_magnitude = -300.0;
    load.start_frac = 0.15;
    load.end_frac = 0.8;
    load.direction = {0.3, -1.2, 0.5};
    const Vec3 dir(0.3, -1.2, 0.5);

    const double gx[5] = {-0.906179845938664, -0.538469310105683, 0.0, 0.538469310105683, 0.906179845938664};
    const double gw[5] = {0.236926885056189, 0.478628670499366, 0.568888888888889, 0.478628670499366,
                          0.236926885056189};
    double f1 = 0, f2 = 0, n1 = 0, n2 = 0, m1 = 0, m2 = 0;
    for (int i = 0; i < 5; ++i) {
        const double xi = 0.15 + (0.8 - 0.15) * (gx[i] + 1) / 2;
        const double w = gw[i] * (0.8 - 0.15) / 2 * length;  // dx = L dxi
        const double q = 800.0 + (-300.0 - 800.0) * (xi - 0.15) / (0.8 - 0.15);
        f1 += w * q * (1 - 3 * xi * xi + 2 * xi * xi * xi);
        f2 += w * q * (3 * xi * xi - 2 * xi * xi * xi);
        n1 += w * q * (1 - xi);
        n2 += w * q * xi;
        m1 += w * q * length * xi * (1 - xi) * (1 - xi);
        m2 -= w * q * length * xi * xi * (1 - xi);
    }
    const double axial = dir.dot(x);
    const Vec3 transverse = dir - axial * x;
    const Vec3 axis = x.cross(dir);
    const auto f = member_load_end_forces(t.model.members[0], load, x, length, nullptr);
    ASSERT_TRUE(f.has_value());
    const double scale = 800.0 * length;
    EXPECT_LT((f->segment<3>(0) - (f1 * transverse + axial * n1 * x)).norm(), 1e-9 * scale);
    EXPECT_LT((f->segment<3>(7) - (f2 * transverse + axial * n2 * x)).norm(), 1e-9 * scale);
    EXPECT_LT((f->segment<3>(3) - m1 * axis).norm(), 1e-9 * scale * length);
    EXPECT_LT((f->segment<3>(10) - m2 * axis).norm(), 1e-9 * scale * length);

    // A truss member has no moment capacity: its ends share the load as a
    // simply supported span does, the linear shares of the axial part, and
    // take no moments.
    const auto g = member_load_end_forces(t.model.members[1], load, x, length, nullptr);
    ASSERT_TRUE(g.has_value());
    EXPECT_LT((g->segment<3>(0) - (n1 * transverse + axial * n1 * x)).norm(), 1e-9 * scale);
    EXPECT_LT((g->segment<3>(7) - (n2 * transverse + axial * n2 * x)).norm(), 1e-9 * scale);
    EXPECT_EQ(g->segment<3>(3).norm() + g->segment<3>(10).norm(), 0.0);

    // A load along the axis has axial entries only.
    load.direction = {x.x(), x.y(), x.z()};
    load.magnitude = load.end_magnitude = 100.0;
    load.start_frac = 0;
    load.end_frac = 1;
    const auto a = member_load_end_forces(t.model.members[0], load, x, length, nullptr);
    EXPECT_LT((a->segment<3>(0) - 50.0 * length * x).norm(), 1e-9);
    EXPECT_LT(a->segment<3>(3).norm(), 1e-9);

    load.end_frac = load.start_frac;
    EXPECT_FALSE(member_load_end_forces(t.model.members[0], load, x, length, nullptr).has_value());
}

// The textbook element of one plane of a shear-flexible beam (deflection v,
// rotation r; Euler-Bernoulli for phi 0) of length l: the stiffness of a
// piece of a member, to solve two pieces joined at a point by hand.
Eigen::Matrix4d plane_element(double ei, double l, double phi) {
    const double a = 12 * ei / ((1 + phi) * l * l * l), b = 6 * ei / ((1 + phi) * l * l);
    const double c = (4 + phi) * ei / ((1 + phi) * l), d = (2 - phi) * ei / ((1 + phi) * l);
    Eigen::Matrix4d k;
    k << a, b, -a, b, b, c, -b, d, -a, -b, a, -b, b, d, -b, c;
    return k;
}

// The fixed-end forces (v1, r1, v2, r2) of a force p and a moment m at `at`
// of a member in one plane: the member as two pieces meeting there, held at
// both ends; what the ends take, negated.
Eigen::Vector4d two_piece_fixed_end_forces(double ei, double length, double phi_of_length, double at, double p,
                                           double m) {
    const double a = at * length, b = (1 - at) * length;
    // phi scales with 1 / l^2: 12 EI / (G A l^2).
    const Eigen::Matrix4d k1 = plane_element(ei, a, phi_of_length * length * length / (a * a));
    const Eigen::Matrix4d k2 = plane_element(ei, b, phi_of_length * length * length / (b * b));
    Eigen::Matrix2d kbb = k1.block<2, 2>(2, 2) + k2.block<2, 2>(0, 0);
    const Eigen::Vector2d u = kbb.fullPivLu().solve(Eigen::Vector2d(p, m));
    Eigen::Vector4d f;
    f.head<2>() = -(k1.block<2, 2>(0, 2) * u);
    f.tail<2>() = -(k2.block<2, 2>(2, 0) * u);
    return f;
}

TEST(MemberLoads, PointActionsTakeTheElementsExactFixedEndForces) {
    // Against the member solved as two pieces meeting at the load, held at
    // both ends, and (Euler-Bernoulli) against the textbook formulas; a place
    // a hair from an end keeps its digits.
    const double length = 5.0, ei = 2.1e11 * 8e-5, p = 1000.0, m = 300.0;
    for (const double phi : {0.0, 0.35}) {
        for (const double at : {1e-16, 1e-9, 0.1, 0.5, 0.73, 1 - 1e-9, 1 - 1e-16}) {
            SCOPED_TRACE(testing::Message() << "phi " << phi << " at " << at);
            BendingShapes shapes;
            shapes.phi_2 = phi;
            shapes.phi_1 = phi;
            const Vector14 force = point_action_end_forces(Vec3(0, p, 0), Vec3::Zero(), at, length, shapes);
            const Vector14 moment = point_action_end_forces(Vec3::Zero(), Vec3(0, 0, m), at, length, shapes);
            const Vector14 across = point_action_end_forces(Vec3(0, 0, p), Vec3(0, m, 0), at, length, shapes);
            const double a = at * length, b = (1 - at) * length, l3 = length * length * length;
            if (phi == 0.0) {
                EXPECT_NEAR(force[1], p * b * b * (3 * a + b) / l3, 1e-12 * p);
                EXPECT_NEAR(force[5], p * a * b * b / (length * length), 1e-12 * p * length);
                EXPECT_NEAR(force[8], p * a * a * (a + 3 * b) / l3, 1e-12 * p);
                EXPECT_NEAR(force[12], -p * a * a * b / (length * length), 1e-12 * p * length);
                EXPECT_NEAR(moment[1], -6 * m * a * b / l3, 1e-12 * m / length);
            }
            // Away from the ends (where two pieces cannot be solved), the two-piece member.
            if (at > 1e-3 && at < 1 - 1e-3) {
                const Eigen::Vector4d fp = two_piece_fixed_end_forces(ei, length, phi, at, p, 0.0);
                const Eigen::Vector4d fm = two_piece_fixed_end_forces(ei, length, phi, at, 0.0, m);
                const std::array<int, 4> xy{1, 5, 8, 12};
                for (int k = 0; k < 4; ++k) {
                    EXPECT_NEAR(force[xy[k]], fp[k], 1e-9 * p * length) << k;
                    EXPECT_NEAR(moment[xy[k]], fm[k], 1e-9 * m) << k;
                }
            }
            // Each balances its load, forces and moments about the start; the
            // x-z plane takes its load as the x-y plane does, turned.
            for (const auto& [f, applied, turning] : {std::tuple{force, Vec3(0, p, 0), Vec3(0, 0, a * p)},
                                                      std::tuple{moment, Vec3(Vec3::Zero()), Vec3(0, 0, m)},
                                                      std::tuple{across, Vec3(0, 0, p), Vec3(0, m - a * p, 0)}}) {
                const Vec3 forces = f.segment<3>(0) + f.segment<3>(7);
                const Vec3 moments =
                    f.segment<3>(3) + f.segment<3>(10) + Vec3(length, 0, 0).cross(Vec3(f.segment<3>(7)));
                EXPECT_LT((forces - applied).norm(), 1e-12 * p);
                EXPECT_LT((moments - turning).norm(), 1e-9 * p * length);
            }
            const Vector14 across_force = point_action_end_forces(Vec3(0, 0, p), Vec3::Zero(), at, length, shapes);
            const Vector14 across_moment = point_action_end_forces(Vec3::Zero(), Vec3(0, m, 0), at, length, shapes);
            for (const int k : {0, 7}) {
                EXPECT_NEAR(across_force[k + 2], force[k + 1], 1e-12 * p);
                EXPECT_NEAR(across_force[k + 4], -force[k + 5], 1e-12 * p * length);
                EXPECT_NEAR(across_moment[k + 2], -moment[k + 1], 1e-12 * m / length);
                EXPECT_NEAR(across_moment[k + 4], moment[k + 5], 1e-12 * m);
            }
        }
    }
    // Along the axis and about it: the shares of the distances.
    const Vector14 along = point_action_end_forces(Vec3(p, 0, 0), Vec3(m, 0, 0), 0.3, length, {});
    EXPECT_DOUBLE_EQ(along[0], 0.7 * p);
    EXPECT_DOUBLE_EQ(along[7], 0.3 * p);
    EXPECT_DOUBLE_EQ(along[3], 0.7 * m);
    EXPECT_DOUBLE_EQ(along[10], 0.3 * m);
}

TEST(MemberLoads, APointTorqueOnASectionThatWarpsTakesNonUniformTorsion) {
    // Held at both ends (twist and warping), a torque T at mid-length: each
    // end takes T / 2, and the bimoment T L tanh(mu / 4) / (2 mu) of a half
    // clamped at its end and free to twist but not to warp at the middle;
    // T L / 8 as mu goes to 0 (pure warping, the beam's cubic), and the
    // torque at an end a hair from it goes to that end whole.
    const double length = 6.0, t = 900.0;
    for (const double mu : {1e-8, 0.5, 3.0, 40.0}) {
        SCOPED_TRACE(mu);
        BendingShapes shapes;
        shapes.warping_mu = mu;
        const Vector14 f = point_action_end_forces(Vec3::Zero(), Vec3(t, 0, 0), 0.5, length, shapes);
        const double bimoment = t * length * std::tanh(mu / 4) / (2 * mu);
        EXPECT_NEAR(f[3], t / 2, 1e-9 * t);
        EXPECT_NEAR(f[10], t / 2, 1e-9 * t);
        EXPECT_NEAR(f[6], bimoment, 1e-7 * t * length);
        EXPECT_NEAR(f[13], -bimoment, 1e-7 * t * length);
        const Vector14 beside = point_action_end_forces(Vec3::Zero(), Vec3(t, 0, 0), 1e-16, length, shapes);
        EXPECT_NEAR(beside[3], t, 1e-9 * t);
        EXPECT_NEAR(beside[10], 0.0, 1e-9 * t);
        EXPECT_NEAR(beside[6], 0.0, 1e-9 * t * length);
    }
}

TEST(MemberInterior, MotionOfASimplySupportedBeamUnderAPointLoad) {
    // A 6 m beam on two pins, P down at 2 m: v(x) = -P b x (L^2 - b^2 - x^2) /
    // 6 EI L before the load, its slope the rotation; nothing across the axis
    // but the deflection, and the twist of a torque T between clamped ends:
    // T a b / (G J L) at the load.
    const double length = 6.0, a = 2.0, b = 4.0, p = 12e3, t = 700.0;
    AxisRigidities r;
    SectionRigidities section;
    section.axial_rigidity = 2.1e11 * 5e-3;
    section.bending_rigidity_y = section.bending_rigidity_z = 2.1e11 * 8e-5;
    r.section = section;
    r.torsion = 8.1e10 * 1e-5;
    const double ei = section.bending_rigidity_z, gj = *r.torsion;
    const double at = a / length;
    // The forces the start takes: P b / L up, the part T b / L of the torque.
    const MemberForcesAt forces = [&](double x) {
        const double xl = x * length;
        const bool past = x > at;
        const double shear = p * b / length - (past ? p : 0.0);
        const double moment = p * b / length * xl - (past ? p * (xl - a) : 0.0);
        const double torque = -t * b / length + (past ? t : 0.0);
        return std::array<double, 7>{0, shear, 0, torque, 0, -moment, 0};
    };
    const std::array<double, 1> breaks{at};
    for (const double x : {0.1, 1.0, 1.999, 2.5, 5.9}) {
        const PointMotion got = member_interior_motion(forces, breaks, r, length, Vector14::Zero(), x / length);
        const double v = x <= a ? -p * b * x * (length * length - b * b - x * x) / (6 * ei * length)
                                : -p * a * (length - x) * (length * length - a * a - (length - x) * (length - x)) /
                                      (6 * ei * length);
        const double slope =
            x <= a ? -p * b * (length * length - b * b - 3 * x * x) / (6 * ei * length)
                   : p * a * (length * length - a * a - 3 * (length - x) * (length - x)) / (6 * ei * length);
        const double twist = x <= a ? t * b * x / (gj * length) : t * a * (length - x) / (gj * length);
        EXPECT_NEAR(got[1], v, 1e-12 * std::abs(v) + 1e-15) << x;
        EXPECT_NEAR(got[5], slope, 1e-10 * std::abs(slope) + 1e-15) << x;
        EXPECT_NEAR(got[3], twist, 1e-10 * std::abs(twist) + 1e-15) << x;
        EXPECT_EQ(got[2], 0.0);
    }
    // The ends' motion goes through as a rigid body where nothing bends.
    Vector14 ends = Vector14::Zero();
    ends[1] = 1e-3;
    ends[8] = 4e-3;
    ends[5] = ends[12] = 3e-3 / length;
    const PointMotion rigid = member_interior_motion({}, {}, r, length, ends, 0.25);
    EXPECT_NEAR(rigid[1], 1.75e-3, 1e-18);
    EXPECT_NEAR(rigid[5], 3e-3 / length, 1e-18);
}

TEST(MemberLoads, ReleasedStartGivesProppedCantileverForces) {
    BeamFixture b;
    const double q = 1500.0, l = b.length;
    document::DistributedLoad load;
    load.magnitude = load.end_magnitude = q;
    load.end_frac = 1.0;
    load.direction = {0, -1, 0};
    LoadCondensation cond{member_transformation(0.0, Vec3::Zero(), Vec3(l, 0, 0)), b.local(), {}, {}};
    cond.releases.start[5] = ReleaseState::released();
    const auto f = member_load_end_forces(b.member(), load, Vec3::UnitX(), l, &cond);
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR((*f)[5], 0.0, 1e-9 * q * l * l);
    EXPECT_LT(rel_err((*f)[1], -3 * q * l / 8), 1e-12);
    EXPECT_LT(rel_err((*f)[8], -5 * q * l / 8), 1e-12);
    EXPECT_LT(rel_err((*f)[12], q * l * l / 8), 1e-12);

    // A singular release pattern leaves the load uncondensed.
    cond.releases = {};
    cond.releases.start[3] = cond.releases.end[3] = ReleaseState::released();
    EXPECT_LT(rel_err((*member_load_end_forces(b.member(), load, Vec3::UnitX(), l, &cond))[12], q * l * l / 12), 1e-12);
}

TEST(MemberLoads, OffsetsCarryTheForcesToTheNodes) {
    BeamFixture b;
    Member m = b.member();
    m.start_offset = document::MemberEndOffset{0.0, 0.0, 0.5};
    document::DistributedLoad load;
    load.magnitude = load.end_magnitude = 1000.0;
    load.end_frac = 1.0;
    load.direction = {0, -1, 0};
    const auto plain = member_load_end_forces(b.member(), load, Vec3::UnitX(), 4.0, nullptr);
    const auto moved = member_load_end_forces(m, load, Vec3::UnitX(), 4.0, nullptr);
    const Vec3 e(0, 0, 0.5);
    EXPECT_LT((moved->segment<3>(3) - (plain->segment<3>(3) + e.cross(Vec3(plain->segment<3>(0))))).norm(), 1e-9);
    EXPECT_EQ(moved->segment<3>(0), plain->segment<3>(0));
    EXPECT_EQ(moved->tail<7>(), plain->tail<7>());
}

// ---------------------------------------------------------------------------
// Geometric stiffness

// The smallest buckling load of a column of n elements along X, bending in
// the x-y plane: K_e x = P K_g(N = 1) x on the transverse DOFs (uy, rz).
double critical_load(int n, bool cantilever) {
    const double length = 5.0;
    TestModel t;
    for (int i = 0; i <= n; ++i) t.node(length * i / n, 0, 0);
    t.section();
    for (int i = 1; i <= n; ++i) t.member(i, i + 1);
    t.index();
    DenseFrame ke(n + 1), kg(n + 1);
    for (const Member& m : t.model.members) {
        ke.add(t.global_stiffness(m), m.start_node_id, m.end_node_id);
        const Matrix14 g = member_geometric_stiffness(m, t.ctx.nodes, 1.0, MemberTwist{});
        kg.add(member_local_stiffness_with_releases(m, t.ctx.nodes, g, {}, {}), m.start_node_id, m.end_node_id);
    }
    std::vector<int> dofs;
    for (int i = 0; i <= n; ++i) {
        if (!(i == 0 || (!cantilever && i == n))) dofs.push_back(7 * i + 1);  // uy
        if (!(cantilever && i == 0)) dofs.push_back(7 * i + 5);             // rz
    }
    const auto sz = static_cast<Eigen::Index>(dofs.size());
    Eigen::MatrixXd a(sz, sz), bm(sz, sz);
    for (Eigen::Index i = 0; i < sz; ++i)
        for (Eigen::Index j = 0; j < sz; ++j) {
            a(i, j) = ke.k(dofs[i], dofs[j]);
            bm(i, j) = kg.k(dofs[i], dofs[j]);
        }
    // K_g x = mu K_e x; the critical load is 1 / largest mu.
    Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(bm, a);
    return 1.0 / es.eigenvalues().maxCoeff();
}

TEST(GeometricStiffness, BucklingLoadsConvergeToEuler) {
    const double ei = kE * 3e-5, l2 = 25.0;
    EXPECT_LT(rel_err(critical_load(1, false), 12 * ei / l2), 1e-10);  // one element, pinned
    double previous = 1.0;
    for (const int n : {2, 4, 8}) {
        const double pinned = rel_err(critical_load(n, false), kPi * kPi * ei / l2);
        const double cantilever = rel_err(critical_load(n, true), kPi * kPi * ei / (4 * l2));
        EXPECT_LT(pinned, previous) << n;
        previous = pinned;
        EXPECT_LT(cantilever, 1e-3) << n;
    }
    EXPECT_LT(previous, 1e-4);
}

// Torsional buckling of a column on fork supports (twist held at both ends,
// warping free) whose section warps, with the Wagner coefficient k_t: the
// twist sin(pi x / L) at P_T = (G J + pi^2 E Iw / L^2) / k_t. The Wagner
// term over the exact torsion element's shapes is a Rayleigh-Ritz bound
// from above that converges at every lambda L; where the warping DOFs are
// weak beside G J (large lambda L) it gives no mode of its own below P_T.
double torsional_critical_load(int n, double lambda_l, double k_t) {
    const double length = 5.0;
    TestModel t;
    for (int i = 0; i <= n; ++i) t.node(length * i / n, 0, 0);
    Section& s = t.section();
    s.i_w = kG * s.j * length * length / (lambda_l * lambda_l) / kE;
    s.wagner_coeff = k_t;
    for (int i = 1; i <= n; ++i) t.member(i, i + 1);
    t.index();
    DenseFrame ke(n + 1), kg(n + 1);
    const MemberTwist twist = member_twist(t.model.members[0], t.ctx);
    for (const Member& m : t.model.members) {
        ke.add(t.global_stiffness(m), m.start_node_id, m.end_node_id);
        kg.add(member_geometric_stiffness(m, t.ctx.nodes, -1.0, twist), m.start_node_id, m.end_node_id);
    }
    std::vector<int> dofs;
    for (int i = 0; i <= n; ++i) {
        if (i != 0 && i != n) dofs.push_back(7 * i + 3);  // twist
        dofs.push_back(7 * i + 6);                          // warping
    }
    const auto sz = static_cast<Eigen::Index>(dofs.size());
    Eigen::MatrixXd a(sz, sz), bm(sz, sz);
    for (Eigen::Index i = 0; i < sz; ++i)
        for (Eigen::Index j = 0; j < sz; ++j) {
            a(i, j) = ke.k(dofs[i], dofs[j]);
            bm(i, j) = -kg.k(dofs[i], dofs[j]);  // the loss of stiffness under a unit compression
        }
    Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(bm, a);
    return 1.0 / es.eigenvalues().maxCoeff();
}

TEST(GeometricStiffness, TorsionalBucklingOfAWarpingSectionFromAbove) {
    const double gj = kG * 2e-7, l2 = 25.0, k_t = 0.05;
    for (const double lambda_l : {0.5, 3.0, 30.0, 300.0}) {
        SCOPED_TRACE(lambda_l);
        const double ei_w = gj * l2 / (lambda_l * lambda_l);
        const double exact = (gj + kPi * kPi * ei_w / l2) / k_t;
        double previous = 1.0;
        for (const int n : {2, 4, 8}) {
            const double p = torsional_critical_load(n, lambda_l, k_t);
            EXPECT_GT(p, exact * (1.0 - 1e-12)) << n;
            EXPECT_LT(p / exact - 1.0, previous) << n;
            previous = p / exact - 1.0;
        }
        // Eight elements: within 0.2 %; where warping carries much of it,
        // as the consistent cubic of bending converges (h^4).
        EXPECT_LT(previous, lambda_l <= 3.0 ? 1e-4 : 2e-3);
    }
}

// The geometric torsion block of a warping section against its definition,
// the integral of phi'_i phi'_j over the shape functions of the exact
// element: phi = a + b x + c exp(-mu x) + d exp(-mu (1 - x)) on a unit
// length, fitted here to each unit end value, integrated by 5-point
// Gauss-Legendre on 200 stretches. At mu = 0 the consistent cubic's 6/5, 1/10, 2/15, -1/30;
// as mu grows, N k_t / L on the twists alone.
TEST(GeometricStiffness, WarpingTorsionTermIsTheWagnerIntegralOverTheElementShapes) {
    const double gx[5] = {-0.906179845938664, -0.538469310105683, 0.0, 0.538469310105683, 0.906179845938664};
    const double gw[5] = {0.236926885056189, 0.478628670499366, 0.568888888888889, 0.478628670499366,
                          0.236926885056189};
    for (const double mu : {0.3, 1.0, 2.355, 7.0, 20.0, 50.0}) {
        SCOPED_TRACE(mu);
        // Rows: phi(0), phi'(0), phi(1), phi'(1) of the four terms.
        const double e = std::exp(-mu);
        Eigen::Matrix4d ends;
        ends << 1, 0, 1, e,     //
            0, 1, -mu, mu * e,  //
            1, 1, e, 1,         //
            0, 1, -mu * e, mu;
        const Eigen::Matrix4d coefficients = ends.inverse();  // column i: the shape of end value i
        Eigen::Matrix4d g = Eigen::Matrix4d::Zero();
        const int stretches = 200;
        for (int s = 0; s < stretches; ++s)
            for (int q = 0; q < 5; ++q) {
                const double x = (s + (gx[q] + 1.0) / 2.0) / stretches;
                const Eigen::Vector4d slope_terms(0.0, 1.0, -mu * std::exp(-mu * x), mu * std::exp(-mu * (1.0 - x)));
                const Eigen::Vector4d slopes = coefficients.transpose() * slope_terms;
                g += gw[q] / (2.0 * stretches) * slopes * slopes.transpose();
            }
        const TorsionWarpingFactors f = torsion_warping_geometric_factors(mu);
        const double scale = g.cwiseAbs().maxCoeff();
        EXPECT_NEAR(f.twist, g(0, 0), 1e-10 * scale);
        EXPECT_NEAR(f.coupling, g(0, 1), 1e-10 * scale);
        EXPECT_NEAR(f.near, g(1, 1), 1e-10 * scale);
        EXPECT_NEAR(f.far, g(1, 3), 1e-10 * scale);
    }
    const TorsionWarpingFactors cubic = torsion_warping_geometric_factors(0.0);
    EXPECT_DOUBLE_EQ(cubic.twist, 1.2);
    EXPECT_DOUBLE_EQ(cubic.coupling, 0.1);
    EXPECT_DOUBLE_EQ(cubic.near, 2.0 / 15.0);
    EXPECT_DOUBLE_EQ(cubic.far, -1.0 / 30.0);
    const TorsionWarpingFactors tiny = torsion_warping_geometric_factors(1e-5);
    EXPECT_LT(rel_err(tiny.twist, 1.2), 1e-9);
    EXPECT_LT(rel_err(tiny.far, -1.0 / 30.0), 1e-9);
    for (const double mu : {1e3, 1e6, 1e12}) {
        const TorsionWarpingFactors st_venant = torsion_warping_geometric_factors(mu);
        EXPECT_LT(std::abs(st_venant.twist - 1.0), 2.0 / mu) << mu;
        EXPECT_LT(std::abs(st_venant.near), 1.0 / mu) << mu;
        EXPECT_LT(std::abs(st_venant.far), 1.0 / mu) << mu;
    }
    // No step where the evaluation changes form.
    for (const double at : {2.0, 60.0}) {
        const TorsionWarpingFactors below = torsion_warping_geometric_factors(std::nextafter(at, 0.0));
        const TorsionWarpingFactors above = torsion_warping_geometric_factors(std::nextafter(at, 100.0));
        EXPECT_LT(rel_err(above.twist, below.twist), 1e-12) << at;
        EXPECT_LT(rel_err(above.coupling, below.coupling), 1e-12) << at;
        EXPECT_LT(rel_err(above.near, below.near), 1e-12) << at;
        EXPECT_LT(rel_err(above.far, below.far), 1e-11) << at;
    }
}

// An axial force that changes along the member, N(x) = n + dn (x / L - 1/2):
// the energy of any transverse end displacements is the integral of
// N (v'^2 + w'^2) along the cubic shapes (w's rotations the turns about -y),
// by Gauss quadrature, in both planes; the offsets' arms take the force at
// their own end.
TEST(GeometricStiffness, AForceThatChangesAlongTheMember) {
    TestModel t;
    const double length = 3.0, n = -4.0e4, dn = 2.5e4;
    const Member& m = t.single_member(length);
    const Matrix14 g = member_geometric_stiffness(m, t.ctx.nodes, n, MemberTwist{}, dn);
    Vector14 u = Vector14::Zero();
    u << 0.0, 0.3, -0.2, 0.0, 0.7, 0.4, 0.0, 0.0, -0.5, 0.6, 0.0, -0.1, 0.9, 0.0;
    const auto slopes = [&](double s, double w0, double r0, double w1, double r1) {
        return ((6 * s * s - 6 * s) * w0 + (6 * s - 6 * s * s) * w1) / length + (1 - 4 * s + 3 * s * s) * r0 +
               (3 * s * s - 2 * s) * r1;
    };
    const Eigen::Vector3d points(-std::sqrt(0.6), 0.0, std::sqrt(0.6)), weights(5.0 / 9, 8.0 / 9, 5.0 / 9);
    double energy = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double s = (points(i) + 1.0) / 2.0;
        const double v = slopes(s, u(1), u(5), u(8), u(12)), w = slopes(s, u(2), -u(4), u(9), -u(11));
        energy += weights(i) * length / 2.0 * (n + dn * (s - 0.5)) * (v * v + w * w);
    }
    EXPECT_LT(rel_err(u.dot(g * u), energy), 1e-12);
    // No change: the form at the mean alone.
    EXPECT_TRUE((member_geometric_stiffness(m, t.ctx.nodes, n, MemberTwist{}, 0.0) -
                 member_geometric_stiffness(m, t.ctx.nodes, n, MemberTwist{}))
                    .isZero(0.0));

    // The arms: each at its own end's force, n - dn / 2 at the start and
    // n + dn / 2 at the end.
    Member& offset = t.model.members[0];
    offset.start_offset = document::MemberEndOffset{-0.4, 0.0, 0.0};
    offset.end_offset = document::MemberEndOffset{0.0, 0.5, 0.0};
    t.index();
    const Matrix14 arms = member_offset_geometric_stiffness(offset, t.ctx.nodes, n, {}, dn);
    const Vec3 along =
        (member_end_position(offset, t.ctx.nodes) - member_start_position(offset, t.ctx.nodes)).normalized();
    const auto arm = [&](const Vec3& e, double pull) {
        return rigid_arm_geometric_stiffness(e, -pull * along.dot(e) / e.norm(), {});
    };
    const Mat3 start = arms.block<3, 3>(3, 3), end = arms.block<3, 3>(10, 10);
    EXPECT_TRUE(start.isApprox(arm(Vec3(-0.4, 0, 0), -(n - 0.5 * dn)), 1e-12));
    EXPECT_TRUE(end.isApprox(arm(Vec3(0, 0.5, 0), n + 0.5 * dn), 1e-12));
}

TEST(GeometricStiffness, FormsAtAState) {
    TestModel t;
    t.node(0, 0, 0);
    t.node(2, 0, 0);
    t.section().wagner_coeff = 0.5;
    t.member(1, 2);
    t.member(1, 2, MemberType::Truss);
    t.member(1, 2, MemberType::Rigid);
    t.index();
    const auto& ms = t.model.members;
    document::AnalysisOptions options;  // axial_slack 0.001
    const double ea_l = kE * 5e-3 / 2.0;
    std::vector<double> u(14, 0.0);
    const auto at = [&](const Member& m, double n) {
        u[7] = n / ea_l;
        return member_geometric_stiffness_at_state(options, m, t.ctx, u, nullptr, nullptr);
    };
    EXPECT_FALSE(at(ms[0], 0.4 * 0.001).has_value());
    EXPECT_TRUE(at(ms[0], 0.6 * 0.001).has_value());
    options.axial_slack = 0.0;
    EXPECT_FALSE(at(ms[0], 0.9e-6).has_value());
    EXPECT_TRUE(at(ms[0], 1.1e-6).has_value());

    const double n = -2000.0;  // compression: a softening matrix
    const Matrix14 consistent = *at(ms[0], n);
    EXPECT_NEAR(consistent(1, 1), 1.2 * n / 2.0, 1e-9);
    EXPECT_NEAR(consistent(5, 5), 2 * n * 2.0 / 15, 1e-9);
    EXPECT_NEAR(consistent(3, 3), n / 2.0 * 0.5, 1e-9);  // Wagner term
    // Nothing on the axial DOFs: N is the linear stretch's.
    EXPECT_EQ(consistent(0, 0), 0.0);
    EXPECT_EQ(consistent(0, 7), 0.0);
    EXPECT_EQ(consistent(6, 6), 0.0);
    const Matrix14 string = *at(ms[1], n);
    EXPECT_NEAR(string(2, 9), -n / 2.0, 1e-9);
    EXPECT_EQ(string(0, 0), 0.0);
    EXPECT_EQ(string(5, 5), 0.0);
    EXPECT_FALSE(at(ms[2], n).has_value());
    options.pdelta_formulation = document::PDeltaFormulation::Simplified;
    // Simplified: the chord alone, the string form.
    const Matrix14 chord = *at(ms[0], n);
    EXPECT_NEAR(chord(1, 8), -n / 2.0, 1e-9);
    EXPECT_NEAR(chord(2, 2), n / 2.0, 1e-9);
    EXPECT_EQ(chord(0, 7), 0.0);
    EXPECT_EQ(chord(5, 5), 0.0);
    EXPECT_EQ(chord(3, 3), 0.0);

    // Suppressed axes: y, Q and Z zero rows and columns 1, 8, 2 and 9 only.
    options.pdelta_suppress_axes = {"y", "Q", "Z", "XY"};
    Matrix14 k = Matrix14::Ones();
    apply_pdelta_suppress_axes(options, k);
    for (int i = 0; i < 14; ++i)
        for (int j = 0; j < 14; ++j) {
            const bool hit = i == 1 || i == 8 || i == 2 || i == 9 || j == 1 || j == 8 || j == 2 || j == 9;
            EXPECT_EQ(k(i, j), hit ? 0.0 : 1.0);
        }
}

TEST(GeometricStiffness, EndOffsetsTurnTheAxialForceAsRigidArms) {
    // A member along X whose end points sit 0.3 in from its nodes and 0.2
    // above them: each arm e = (a, c, 0) carries the member's end force along
    // it, T = n a / |e| (the member pulls its start back and its end on),
    // and turns it as a string on its chord: a node turn theta moves the arm's
    // end by theta x e, across the arm, so the energy is T / |e| |theta x e|^2 / 2.
    TestModel t;
    t.node(0, 0, 0);
    t.node(4, 0, 0);
    t.section();
    t.member(1, 2);
    t.member(1, 2);
    Member& m = t.model.members[0];
    m.start_offset = document::MemberEndOffset{0.3, 0.2, 0.0};
    m.end_offset = document::MemberEndOffset{-0.3, 0.2, 0.0};
    Member& axial = t.model.members[1];
    axial.end_offset = document::MemberEndOffset{-0.3, 0.0, 0.0};
    t.index();
    const double n = -5000.0, a = 0.3, c = 0.2, e2 = a * a + c * c;
    const Matrix14 k = member_offset_geometric_stiffness(m, t.ctx.nodes, n, {});
    for (const int base : {3, 10}) {
        const double sign = base == 3 ? 1.0 : -1.0;  // the end arm points back along x
        EXPECT_NEAR(k(base + 2, base + 2), n * a, 1e-9) << base;           // about z: |e|^2
        EXPECT_NEAR(k(base, base), n * a * c * c / e2, 1e-9) << base;      // about x: c^2
        EXPECT_NEAR(k(base + 1, base + 1), n * a * a * a / e2, 1e-9) << base;  // about y: a^2
        EXPECT_NEAR(k(base, base + 1), -sign * n * a * a * c / e2, 1e-9) << base;
    }
    // Nothing on the translations, nothing between the two ends.
    EXPECT_EQ((k.block<3, 14>(0, 0).norm()), 0.0);
    EXPECT_EQ((k.block<3, 3>(3, 10).norm()), 0.0);

    // An arm along the axis: n a on both turns across it; with Y suppressed
    // the turn that moves its end along Y carries nothing.
    const Matrix14 along = member_offset_geometric_stiffness(axial, t.ctx.nodes, n, {});
    EXPECT_NEAR(along(11, 11), n * a, 1e-9);
    EXPECT_NEAR(along(12, 12), n * a, 1e-9);
    EXPECT_NEAR(along(10, 10), 0.0, 1e-12);
    EXPECT_EQ((along.block<3, 3>(3, 3).norm()), 0.0);
    const Matrix14 in_plane = member_offset_geometric_stiffness(axial, t.ctx.nodes, n, {false, true, false});
    EXPECT_NEAR(in_plane(11, 11), n * a, 1e-9);
    EXPECT_NEAR(in_plane(12, 12), 0.0, 1e-12);
}

// ---------------------------------------------------------------------------
// Hinge curves

TEST(HingeCurves, MomentRotationAndStiffnessCurves) {
    using document::CurveEndBehavior;
    document::MomentRotationCurve d;
    d.points = {{0, 0}, {0.01, 100}, {0.03, 150}};
    d.symmetric = false;
    struct Case {
        const char* name;
        CurveEndBehavior end;
        bool symmetric;
        double m;
        CurveStiffness want;
    };
    const Case cases[] = {
        {"on the curve", CurveEndBehavior::Continuous, false, 100, {ReleaseKind::Spring, 1e4}},
        {"zero moment: initial secant", CurveEndBehavior::Continuous, false, 0, {ReleaseKind::Spring, 1e4}},
        {"beyond the end, Stop", CurveEndBehavior::Stop, false, 175, {ReleaseKind::Spring, 175 / 0.03}},
        {"beyond the end, Continuous", CurveEndBehavior::Continuous, false, 175, {ReleaseKind::Spring, 4375}},
        {"beyond the end, Yielding", CurveEndBehavior::Yielding, false, 175, {ReleaseKind::Spring, 175 / 24.53}},
        {"beyond the end, Failure", CurveEndBehavior::Failure, false, 175, {ReleaseKind::Released, 0}},
        {"symmetric, negative moment", CurveEndBehavior::Continuous, true, -20, {ReleaseKind::Spring, 1e4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        document::MemberHinge h;
        h.moment_rotation_my = d;
        h.moment_rotation_my->end = c.end;
        h.moment_rotation_my->symmetric = c.symmetric;
        h.stiffness_curve_my = document::MemberStiffnessCurve{document::MemberCurveDependency::My, {{0, 1.0}}, false};
        EndActions a{};
        a[4] = c.m;
        const std::optional<CurveStiffness> got = hinge_curve_stiffness(h, 4, a, {});
        EXPECT_EQ(got->kind, c.want.kind);
        EXPECT_NEAR(got->stiffness, c.want.stiffness, 1e-9 * c.want.stiffness);
    }

    // A flat segment gives its later rotation.
    document::MomentRotationCurve flat;
    flat.points = {{0, 0}, {0.01, 100}, {0.02, 100}};
    EXPECT_EQ(evaluate_moment_rotation_curve(flat, 100), 0.02);
    // A rotation of 0 under a moment: the connector does not turn.
    document::MomentRotationCurve stop;
    stop.points = {{-0.01, -100}, {0, 0}};
    stop.end = CurveEndBehavior::Stop;
    stop.symmetric = false;
    document::MemberHinge h;
    h.moment_rotation_mx = stop;
    EndActions a{};
    a[3] = 10.0;
    EXPECT_EQ(hinge_curve_stiffness(h, 3, a, {}), (CurveStiffness{ReleaseKind::Fixed, 0}));
    // Stored states override the curve.
    EXPECT_EQ(hinge_curve_stiffness(h, 3, a, {std::nullopt, true}), (CurveStiffness{ReleaseKind::Released, 0}));
    EXPECT_EQ(hinge_curve_stiffness(h, 3, a, {1234.0, false}), (CurveStiffness{ReleaseKind::Spring, 1234.0}));
    EXPECT_EQ(hinge_curve_stiffness(h, 3, a, {0.0, false}), (CurveStiffness{ReleaseKind::Released, 0}));
    EXPECT_EQ(hinge_curve_stiffness(h, 4, a, {}), std::nullopt);

    // A stiffness curve on N, read at |N| or at N.
    document::MemberHinge s;
    s.stiffness_curve_vx = document::MemberStiffnessCurve{document::MemberCurveDependency::N, {{0, 1000}, {10, 2000}}, false};
    EndActions n{};
    n[0] = -5.0;
    EXPECT_EQ(hinge_curve_stiffness(s, 0, n, {}), (CurveStiffness{ReleaseKind::Spring, 1500}));
    s.stiffness_curve_vx->is_signed = true;
    EXPECT_EQ(hinge_curve_stiffness(s, 0, n, {}), (CurveStiffness{ReleaseKind::Spring, 1000}));
    EXPECT_EQ(hinge_curve_stiffness(s, 0, std::nullopt, {}), (CurveStiffness{ReleaseKind::Spring, 1000}));
}

// ---------------------------------------------------------------------------
// Message number formats

TEST(MessageNumbers, FixedAndScientificForms) {
    struct Case {
        double value;
        int decimals;
        const char* fixed;
        const char* sci;
    };
    const Case cases[] = {
        {-22.5, 4, "-22.5000", "-2.2500e1"},
        {12345.6, 4, "12345.6000", "1.2346e4"},
        {0.0, 4, "0.0000", "0.0000e0"},
        {-0.001, 4, "-0.0010", "-1.0000e-3"},
        {999995.0, 4, "999995.0000", "1.0000e6"},  // a tie rounds to even and carries
        {2.5, 0, "2", "2e0"},
        {-0.5130302149885032, 6, "-0.513030", "-5.130302e-1"},
        {std::numeric_limits<double>::quiet_NaN(), 4, "NaN", "NaN"},
        {-std::numeric_limits<double>::infinity(), 4, "-inf", "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixed);
        EXPECT_EQ(fixed_f64_text(c.value, c.decimals), c.fixed);
        EXPECT_EQ(sci_f64_text(c.value, c.decimals), c.sci);
    }
}

}  // namespace
}  // namespace zelk::elements
