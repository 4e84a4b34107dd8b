// Corotational kinematics: the rotation-vector maps against the axis-angle
// formula, and the deformation of members moved as rigid bodies (which must
// vanish), twisted or bent by known amounts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "document/loads.hpp"
#include "elements/corotational.hpp"
#include "elements/corotational_products.hpp"
#include "elements/dof_layout.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/record_maps.hpp"
#include "model_builder.hpp"

namespace {

using namespace zelk;
using namespace zelk::elements;

constexpr double kPi = 3.14159265358979323846;

// Axis-angle rotation written out independently of the engine's map:
// cos t I + sin t [n]x + (1 - cos t) n n^T.
Mat3 axis_angle(const Vec3& axis, double angle) {
    return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

// Two nodes and one member between them.
struct Bar {
    test_support::ModelBuilder b;
    document::Member& member;
    NodeMap node_map;

    Bar(const Vec3& start, const Vec3& end, double rotation_angle = 0.0) : member(b.member(1, 1, 2)) {
        b.nodes(1, {{start.x(), start.y(), start.z()}, {end.x(), end.y(), end.z()}});
        member.rotation_angle = rotation_angle;
        for (const auto& n : b.z.model.nodes) node_map[n.id] = &n;
    }
    Bar(const Bar&) = delete;

    Vec3 position(int i) const {
        const document::Node& n = b.z.model.nodes[static_cast<std::size_t>(i)];
        return Vec3(n.X, n.Y, n.Z);
    }

    // Element displacements of a rigid motion: rotation q about `pivot`,
    // then translation t; both nodes turn by the rotation vector `theta` of q.
    Vector14 rigid_motion(const Mat3& q, const Vec3& theta, const Vec3& pivot, const Vec3& t) const {
        Vector14 u = Vector14::Zero();
        for (int i = 0; i < 2; ++i) {
            const Vec3 x = position(i);
            u.segment<3>(7 * i) = q * (x - pivot) + pivot + t - x;
            u.segment<3>(7 * i + 3) = theta;
        }
        return u;
    }

    CorotationalState deform(const Vector14& u) const { return corotational_deformation(member, node_map, u); }
};

// ---------------------------------------------------------------------------
// Rotation-vector maps

TEST(RotationVector, MatrixMatchesTheAxisAngleFormula) {
    const std::vector<Vec3> thetas = {
        Vec3(0.3, -0.2, 0.5),
        Vec3(1e-5, 2e-5, -3e-5),  // the series branch
        Vec3(0.0, 0.0, kPi / 2.0),
        Vec3(-1.0, 2.0, 0.5).normalized() * 2.9,
        Vec3(0.0, 1.0, 0.0) * kPi,
        Vec3(2.0, -1.0, 2.0) / 3.0 * (kPi - 1e-7),
    };
    for (const Vec3& theta : thetas) {
        SCOPED_TRACE(theta.transpose());
        const Mat3 r = rotation_vector_to_matrix(theta);
        EXPECT_LT((r - axis_angle(theta, theta.norm())).norm(), 1e-14);
        EXPECT_LT((r.transpose() * r - Mat3::Identity()).norm(), 1e-14);
    }
    EXPECT_EQ(rotation_vector_to_matrix(Vec3::Zero()), Mat3::Identity());
    EXPECT_LT((rotation_vector_to_matrix(Vec3(0.0, 0.0, kPi / 2.0)) * Vec3::UnitX() - Vec3::UnitY()).norm(), 1e-15);
}

TEST(RotationVector, VectorOfAMatrixRoundTrips) {
    const std::vector<Vec3> thetas = {
        Vec3(0.3, -0.2, 0.5),
        Vec3(3e-5, -1e-5, 2e-5),  // below 1e-4: the series factor
        Vec3(1e-12, 0.0, -2e-12),
        Vec3(-1.0, 2.0, 0.5).normalized() * 3.0,
        Vec3(0.0, -1.0, 1.0).normalized() * (kPi - 1e-7),  // the half-turn branch
        Vec3(1.0, 1.0, 1.0).normalized() * (kPi - 1e-9),
    };
    for (const Vec3& theta : thetas) {
        SCOPED_TRACE(theta.transpose());
        // From the independent matrix, and through the engine's own map.
        const Vec3 from_axis_angle = rotation_matrix_to_vector(axis_angle(theta, theta.norm()));
        EXPECT_LT((from_axis_angle - theta).norm(), 1e-14);
        const Vec3 round_trip = rotation_matrix_to_vector(rotation_vector_to_matrix(theta));
        EXPECT_LT((rotation_vector_to_matrix(round_trip) - rotation_vector_to_matrix(theta)).norm(), 1e-13);
        EXPECT_LE(round_trip.norm(), kPi + 1e-15);
    }
}

TEST(RotationVector, IdentityAndExactHalfTurns) {
    EXPECT_EQ(rotation_matrix_to_vector(Mat3::Identity()), Vec3::Zero());
    Mat3 half_z = Mat3::Identity();
    half_z(0, 0) = -1.0;
    half_z(1, 1) = -1.0;
    EXPECT_LT((rotation_matrix_to_vector(half_z) - Vec3(0.0, 0.0, kPi)).norm(), 1e-15);
    // A half turn about a skew axis: the axis up to its sign, the angle pi.
    const Vec3 axis = Vec3(1.0, -2.0, 2.0) / 3.0;
    const Vec3 theta = rotation_matrix_to_vector(2.0 * axis * axis.transpose() - Mat3::Identity());
    EXPECT_NEAR(theta.norm(), kPi, 1e-15);
    EXPECT_LT(theta.normalized().cross(axis).norm(), 1e-15);
}

TEST(RotationVector, SpunVectorIsTheComposedTurnNearestTheOldVector) {
    struct Case {
        const char* name;
        Vec3 theta;
        Vec3 spin;
    } cases[] = {
        {"small turn", Vec3(0.3, -0.2, 0.5), Vec3(1e-3, 2e-3, -1e-3)},
        {"past half a turn, spun about its axis", Vec3(0.0, 0.0, 1.5 * kPi), Vec3(0.0, 0.0, 0.01)},
        {"past a whole turn, spun across", Vec3(0.0, 2.2 * kPi, 0.0), Vec3(0.01, 0.0, 0.02)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3 spun = spun_rotation_vector(c.theta, c.spin);
        const Mat3 expected = axis_angle(c.spin, c.spin.norm()) * axis_angle(c.theta, c.theta.norm());
        EXPECT_LT((axis_angle(spun, spun.norm()) - expected).norm(), 1e-13);
        // Of the vectors of that turn, the nearest.
        const Vec3 whole_turn = 2.0 * kPi * spun.normalized();
        EXPECT_LT((spun - c.theta).norm(), (spun + whole_turn - c.theta).norm());
        EXPECT_LT((spun - c.theta).norm(), (spun - whole_turn - c.theta).norm());
    }
    // A small spin of a turn below half a turn moves its vector by about as much.
    EXPECT_LT((spun_rotation_vector(Vec3(0.3, -0.2, 0.5), Vec3(1e-3, 2e-3, -1e-3)) - Vec3(0.3, -0.2, 0.5)).norm(),
              1e-2);
}

// ---------------------------------------------------------------------------
// Corotational deformation

void expect_no_deformation(const CorotationalState& s, double tol) {
    EXPECT_LT(s.deformational_displacements.norm(), tol) << s.deformational_displacements.transpose();
}

TEST(CorotationalDeformation, RigidMotionsLeaveNoDeformation) {
    // The frame turns with the nodes' mean turn about the chord, so whatever
    // the axis of a rigid turn, the frame is the undeformed one carried by it
    // and the member is not deformed (not even twisted at both ends alike).
    Bar bar(Vec3(1.0, 2.0, 3.0), Vec3(4.0, 6.0, 3.0), 0.4);
    const Vec3 pivot(0.5, -1.0, 2.0);
    struct Case {
        const char* name;
        Vec3 axis;
        double angle;
    } cases[] = {
        {"translation only", Vec3::UnitZ(), 0.0},
        // The chord lies in the XY plane, so global Z is perpendicular to it.
        {"quarter turn about an axis across the chord", Vec3::UnitZ(), kPi / 2.0},
        {"quarter turn about another cross axis", Vec3(-4.0, 3.0, 5.0), -kPi / 2.0},
        {"small turn", Vec3(4.0, -3.0, 1.0).cross(Vec3(3.0, 4.0, 0.0)), 1e-3},
        {"turn about the chord", Vec3(3.0, 4.0, 0.0), 1.2},
        {"turn about a skew axis", Vec3(1.0, 2.0, 3.0), 1.2},
        {"larger turn about another skew axis", Vec3(-2.0, 1.0, 0.5), -2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3 theta = c.axis.normalized() * c.angle;
        const Mat3 q = axis_angle(c.axis, c.angle);
        const CorotationalState s = bar.deform(bar.rigid_motion(q, theta, pivot, Vec3(0.3, -0.7, 1.1)));
        expect_no_deformation(s, 1e-13);
        // The corotated axes are the undeformed ones carried by the rotation.
        const Mat3 r0 = rotation_block(
            member_transformation(bar.member.rotation_angle, bar.position(0), bar.position(1)));
        EXPECT_LT((rotation_block(s.corotated_frame) - r0 * q.transpose()).norm(), 1e-13);
        EXPECT_LT((s.corotated_frame.block<3, 3>(10, 10) - r0 * q.transpose()).norm(), 1e-13);
    }
}

TEST(CorotationalDeformation, DeformationFarBelowTheRigidTurnKeepsItsDigits) {
    // A member much stiffer than its neighbours moves almost rigidly: its
    // deformation is many orders below its turn, and the rounding of the
    // frames it is read from (some 1e-16 rad whatever the turn) would pass
    // into its end moments times its stiffness. The deformational rotations
    // are formed from the changes alone: a rigid motion leaves them at the
    // rounding of the turn itself, and a small bend on top of it reads
    // linearly however small.
    Bar bar(Vec3(0.0, 3.0, 0.0), Vec3(1.2, 3.0, 0.4));
    struct Case {
        const char* name;
        Vec3 axis;
        double angle;
    } cases[] = {
        {"turn across the chord", Vec3(0.3, -1.0, 0.7), 6e-3},
        {"turn about the chord", Vec3(1.2, 0.0, 0.4), 2e-3},
        {"tiny turn about a skew axis", Vec3(-2.0, 1.0, 0.5), 1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The turn about the start less the identity, sin a [n]x + (1 - cos a)
        // [n]x^2, written so that the motion carries the rounding of its own
        // size only (q x - x from q would carry that of x).
        const Vec3 n = c.axis.normalized();
        const Mat3 k = (Mat3() << 0.0, -n.z(), n.y(), n.z(), 0.0, -n.x(), -n.y(), n.x(), 0.0).finished();
        const double half = std::sin(c.angle / 2.0);
        const Mat3 turn_less_one = std::sin(c.angle) * k + 2.0 * half * half * (k * k);
        Vector14 rigid = Vector14::Zero();
        rigid.segment<3>(0) = Vec3(1e-3, -2e-3, 4e-3);
        rigid.segment<3>(7) = rigid.segment<3>(0) + turn_less_one * (bar.position(1) - bar.position(0));
        rigid.segment<3>(3) = rigid.segment<3>(10) = n * c.angle;
        const Vector14 d0 = bar.deform(rigid).deformational_displacements;
        for (const int i : {3, 4, 5, 10, 11, 12}) EXPECT_LT(std::fabs(d0(i)), 1e-14 * c.angle) << i;
        // The end node turned 1e-13 and 2e-13 further about a skew axis.
        const auto bent = [&](double by) {
            Vector14 u = rigid;
            u.segment<3>(10) += by * Vec3(0.6, 0.0, -0.8);
            return bar.deform(u).deformational_displacements;
        };
        const Vector14 d1 = bent(1e-13);
        const Vector14 d2 = bent(2e-13);
        EXPECT_GT(d1.segment<3>(10).norm(), 0.9e-13);
        for (const int i : {3, 4, 5, 10, 11, 12}) EXPECT_NEAR(d2(i), 2.0 * d1(i), 1e-4 * 1e-13) << i;
    }
}

TEST(CorotationalDeformation, TwistAndBendingByKnownAmounts) {
    // Along global X, rotation_angle 0: local x = X, y = Y, z = Z.
    Bar bar(Vec3(0.0, 0.0, 0.0), Vec3(2.0, 0.0, 0.0));
    {
        // The frame takes the mean of the two twists: each end is twisted
        // against it by half their difference, and nothing bends.
        SCOPED_TRACE("one end twisted");
        Vector14 u = Vector14::Zero();
        u.segment<3>(3) = Vec3(0.01, 0.0, 0.0);
        u.segment<3>(10) = Vec3(0.05, 0.0, 0.0);
        const Vector14 d = bar.deform(u).deformational_displacements;
        EXPECT_NEAR(d(3), -0.02, 1e-15);
        EXPECT_NEAR(d(10), 0.02, 1e-15);
        EXPECT_NEAR(d.segment<2>(4).norm() + d.segment<2>(11).norm(), 0.0, 1e-15);
    }
    // The whole bar turned rigidly, then the end node bent further by 0.01
    // about the current local y: bending about local y at the end alone,
    // nothing at the start.
    struct Turn {
        const char* name;
        Vec3 theta;
    } turns[] = {
        // A quarter about global Z: local y then points along -X.
        {"bending after a quarter turn", Vec3(0.0, 0.0, kPi / 2.0)},
        // A radian about the chord: the section's axes turn with the twist
        // (measured in axes that did not turn, it would read as bending
        // about both).
        {"bending after a twist", Vec3(1.0, 0.0, 0.0)},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.name);
        const Mat3 q = axis_angle(t.theta, t.theta.norm());
        Vector14 u = bar.rigid_motion(q, t.theta, Vec3::Zero(), Vec3::Zero());
        const Vec3 current_y = q * Vec3::UnitY();
        u.segment<3>(10) = rotation_matrix_to_vector(axis_angle(current_y, 0.01) * q);
        const Vector14 d = bar.deform(u).deformational_displacements;
        EXPECT_LT(d.segment<3>(3).norm(), 1e-15);
        EXPECT_NEAR(d(10), 0.0, 1e-14);
        EXPECT_NEAR(d(11), 0.01, 1e-14);
        EXPECT_NEAR(d(12), 0.0, 1e-14);
    }
}

TEST(CorotationalDeformation, ChordTurnedOverUsesAHalfTurn) {
    // The end passes through the start: the chord now points along -X. With
    // both nodes turned half about Z, the bar is just turned over.
    Bar bar(Vec3(0.0, 0.0, 0.0), Vec3(2.0, 0.0, 0.0));
    Vector14 u = Vector14::Zero();
    u.segment<3>(7) = Vec3(-4.0, 0.0, 0.0);
    u.segment<3>(3) = Vec3(0.0, 0.0, kPi);
    u.segment<3>(10) = Vec3(0.0, 0.0, kPi);
    const CorotationalState s = bar.deform(u);
    expect_no_deformation(s, 1e-14);
    const Mat3 turned = Vec3(-1.0, -1.0, 1.0).asDiagonal();
    EXPECT_LT((rotation_block(s.corotated_frame) - turned).norm(), 1e-15);
}

TEST(CorotationalDeformation, ElongationWithoutCancellation) {
    // A stretch of 1e-10 on a chord of 1000: Ln - L0 formed directly would
    // keep only a few correct digits.
    Bar bar(Vec3(0.0, 0.0, 0.0), Vec3(600.0, 800.0, 0.0));
    Vector14 u = Vector14::Zero();
    u.segment<3>(7) = Vec3(0.6, 0.8, 0.0) * 1e-10;
    EXPECT_NEAR(bar.deform(u).deformational_displacements(7), 1e-10, 1e-22);
    // A finite stretch with a sideways move: the new chord length less the old.
    u.segment<3>(7) = Vec3(0.3, -0.4, 1.2);
    u.segment<3>(0) = Vec3(-0.1, 0.2, 0.0);
    const double expected = Vec3(600.4, 799.4, 1.2).norm() - 1000.0;
    EXPECT_NEAR(bar.deform(u).deformational_displacements(7), expected, 1e-12);
}

TEST(CorotationalDeformation, OffsetEndsMoveWithTheirNodeAndWarpingPassesThrough) {
    Bar bar(Vec3(0.0, 0.0, 0.0), Vec3(2.0, 0.0, 0.0));
    bar.member.end_offset = document::MemberEndOffset{0.0, 0.5, 0.0};
    Vector14 u = Vector14::Zero();
    // The end node turns about Z by theta and its arm with it: the end point
    // moves from (2, 0.5, 0) to (2 - 0.5 sin theta, 0.5 cos theta, 0).
    const double theta = 0.001;
    u(12) = theta;
    u(6) = 0.003;
    u(13) = -0.004;
    const Vector14 d = bar.deform(u).deformational_displacements;
    EXPECT_NEAR(d(7), std::hypot(2.0 - 0.5 * std::sin(theta), 0.5 * std::cos(theta)) - std::hypot(2.0, 0.5), 1e-15);
    EXPECT_EQ(d(6), 0.003);
    EXPECT_EQ(d(13), -0.004);
}

// ---------------------------------------------------------------------------
// End forces and their derivative

// A bar with a section whose axes are not those of the chord frame's
// construction (rolled, skew in space), and the elastic energy of its
// deformation, 1/2 d^T K d.
struct SectionBar : Bar {
    Matrix14 k = Matrix14::Zero();

    SectionBar(const Vec3& start, const Vec3& end, double rotation_angle) : Bar(start, end, rotation_angle) {
        b.material(1, 2.1e11, 8.1e10);
        b.section(1, 5e-3, 8e-5, 2e-6, 1e-7);
        member.section = 1;
        const MaterialMap materials{{1, &b.z.model.materials[0]}};
        const SectionMap sections{{1, &b.z.model.sections[0]}};
        k = *member_local_stiffness(member, node_map, materials, sections);
    }

    double energy(const Vector14& u) const {
        const Vector14 d = deform(u).deformational_displacements;
        return 0.5 * d.dot(k * d);
    }
    Vector14 end_forces(const Vector14& u) const {
        const CorotationalState s = deform(u);
        return corotational_end_forces(s, k * s.deformational_displacements);
    }
};

// u moved by h along `delta`: its translations and warping added, its node
// turns composed with the spins h delta (the variables the forces do work on).
Vector14 moved(const Vector14& u, const Vector14& delta, double h) {
    Vector14 out = u + h * delta;
    for (const int base : {3, 10}) {
        const Mat3 turned = axis_angle(delta.segment<3>(base), h * delta.segment<3>(base).norm()) *
                            axis_angle(u.segment<3>(base), u.segment<3>(base).norm());
        const Eigen::AngleAxisd a(turned);
        out.segment<3>(base) = a.angle() * a.axis();
    }
    return out;
}

// Deformed states of a bar: end translations and node turns of up to a
// radian and a half, drawn from a fixed seed.
std::vector<Vector14> deformed_states(double length) {
    std::vector<Vector14> states;
    unsigned seed = 12345u;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) % 20001u) / 10000.0 - 1.0;
    };
    for (const double turn : {0.05, 0.6, 1.5}) {
        Vector14 u = Vector14::Zero();
        for (const int i : {0, 1, 2, 7, 8, 9}) u(i) = 0.2 * length * next();
        for (const int i : {3, 4, 5, 10, 11, 12}) u(i) = turn * next();
        states.push_back(u);
    }
    return states;
}

TEST(CorotationalEndForces, AreTheDerivativeOfTheDeformationEnergy) {
    // The forces do work on the end translations and the nodes' spins: along
    // any direction their product with it is the change of the energy, the
    // chord stretched or shortened too (a shear over the undeformed length
    // missed it by the strain times the end moments).
    for (const double roll : {0.0, 0.7, kPi / 2.0}) {
        SectionBar bar(Vec3(1.0, 2.0, 3.0), Vec3(3.5, 1.0, 4.0), roll);
        const double length = (bar.position(1) - bar.position(0)).norm();
        for (const Vector14& u : deformed_states(length)) {
            SCOPED_TRACE(testing::Message() << "roll " << roll << ", u " << u.transpose());
            const Vector14 f = bar.end_forces(u);
            for (int j = 0; j < 14; ++j) {
                if (j == 6 || j == 13) continue;
                Vector14 delta = Vector14::Zero();
                delta(j) = 1.0;
                const double h = 1e-6 * (j % 7 < 3 ? length : 1.0);
                const double change = (bar.energy(moved(u, delta, h)) - bar.energy(moved(u, delta, -h))) / (2.0 * h);
                EXPECT_NEAR(f(j), change, 1e-6 * f.norm()) << "DOF " << j;
            }
        }
    }
}

TEST(CorotationalEndForces, DerivativeIsTheChangeOfTheEndForces) {
    for (const double roll : {0.0, 0.7}) {
        SectionBar bar(Vec3(0.0, 0.0, 0.0), Vec3(2.0, 1.0, -2.0), roll);
        const double length = (bar.position(1) - bar.position(0)).norm();
        for (const Vector14& u : deformed_states(length)) {
            SCOPED_TRACE(testing::Message() << "roll " << roll << ", u " << u.transpose());
            const CorotationalState s = bar.deform(u);
            const Matrix14 derivative =
                corotational_end_force_derivative(s, bar.k * s.deformational_displacements, bar.k);
            const double scale = derivative.cwiseAbs().maxCoeff();
            for (int j = 0; j < 14; ++j) {
                if (j == 6 || j == 13) continue;
                Vector14 delta = Vector14::Zero();
                delta(j) = 1.0;
                const double h = 1e-6 * (j % 7 < 3 ? length : 1.0);
                const Vector14 change =
                    (bar.end_forces(moved(u, delta, h)) - bar.end_forces(moved(u, delta, -h))) / (2.0 * h);
                EXPECT_LT((derivative.col(j) - change).cwiseAbs().maxCoeff(), 1e-6 * scale) << "DOF " << j;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Products over the non-zero blocks

// The same bits, -0 and +0 told apart.
bool same_bits(const Matrix14& a, const Matrix14& b) {
    return std::memcmp(a.data(), b.data(), sizeof(double) * 14 * 14) == 0;
}

// A matrix of entries across six decades, so that the order of a sum shows
// in its last bits; the rows and columns `zero_rows` and `zero_columns` zero.
Matrix14 spread(unsigned seed, const std::vector<int>& zero_rows = {}, const std::vector<int>& zero_columns = {}) {
    Matrix14 m;
    for (int j = 0; j < 14; ++j) {
        for (int i = 0; i < 14; ++i) {
            seed = seed * 1103515245u + 12345u;
            const double unit = static_cast<double>((seed >> 8) % 20001u) / 10000.0 - 1.0;
            m(i, j) = unit * std::pow(10.0, static_cast<double>((seed >> 4) % 7u) - 3.0);
        }
    }
    for (const int i : zero_rows) m.row(i).setZero();
    for (const int j : zero_columns) m.col(j).setZero();
    return m;
}

TEST(CorotationalProducts, SumAsTheFullProductDoesBitForBit) {
    // The products skip the terms that are zero: what is left must sum in
    // the order of Eigen's own product of the full matrices, whose last two
    // rows sum the even and odd terms apart.
    const std::vector<int> outside = {0, 1, 2, 8, 9};
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Matrix14 dense_a = spread(seed);
        const Matrix14 dense_b = spread(seed + 100u);
        const std::vector<int> every = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        EXPECT_TRUE(same_bits(product_over(dense_a, dense_b, every), dense_a * dense_b));

        // A factor zero outside the deformational entries, on either side.
        const Matrix14 a = spread(seed, {}, outside);
        const Matrix14 b = spread(seed + 200u, outside);
        EXPECT_TRUE(same_bits(product_over(a, b, kDeformationEntries), a * b));
        EXPECT_TRUE(same_bits(product_over(a, dense_b, kDeformationEntries), a * dense_b));
        const Matrix14 b_t = b.transpose();
        EXPECT_TRUE(same_bits(product_over(dense_a, b_t.transpose(), kDeformationEntries), dense_a * b));

        // A column pattern: column j of b non-zero in rows j and j - 5 only.
        Matrix14 banded = Matrix14::Zero();
        for (int j = 0; j < 14; ++j) {
            banded(j, j) = b(j, j) + 1.0;
            if (j >= 5) banded(j - 5, j) = dense_b(j - 5, j);
        }
        std::vector<std::vector<int>> rows(14);
        for (int j = 0; j < 14; ++j) rows[j] = j >= 5 ? std::vector<int>{j - 5, j} : std::vector<int>{j};
        EXPECT_TRUE(
            same_bits(product_over_columns(dense_a, banded, [&](int j) { return std::span<const int>(rows[j]); }),
                      dense_a * banded));

        Vector14 sparse_v = dense_b.col(3);
        for (const int i : outside) sparse_v(i) = 0.0;
        const Vector14 mv = product_over(dense_a, sparse_v, kDeformationEntries);
        const Vector14 expected = dense_a * sparse_v;
        EXPECT_EQ(std::memcmp(mv.data(), expected.data(), sizeof(double) * 14), 0);
    }
}

TEST(CorotationalProducts, CongruenceByTurnedBlocksIsTheFullCongruence) {
    // A frame turned in all four blocks, and the rotation-vector map that
    // leaves the translations as they are (identity at 0 and 7).
    const Mat3 q = axis_angle(Vec3(1.0, -2.0, 0.5), 0.8);
    const Mat3 p = rotation_vector_per_spin(Vec3(0.3, -0.7, 1.1));
    const Mat3 s = rotation_vector_per_spin(Vec3(-1.2, 0.1, 0.4));
    const auto whole = [](const std::array<const Mat3*, 4>& blocks) {
        Matrix14 d = Matrix14::Identity();
        const std::array<int, 4> bases = {0, 3, 7, 10};
        for (std::size_t b = 0; b < blocks.size(); ++b)
            if (blocks[b] != nullptr) d.block<3, 3>(bases[b], bases[b]) = *blocks[b];
        return d;
    };
    for (const std::array<const Mat3*, 4>& blocks :
         {std::array<const Mat3*, 4>{&q, &q, &q, &q}, std::array<const Mat3*, 4>{nullptr, &p, nullptr, &s},
          std::array<const Mat3*, 4>{&p, nullptr, &s, nullptr}}) {
        const Matrix14 d = whole(blocks);
        for (const unsigned seed : {7u, 8u}) {
            const Matrix14 m = spread(seed);
            EXPECT_TRUE(same_bits(block_congruence(m, d, blocks), d.transpose() * m * d)) << seed;
        }
    }
}

TEST(CorotationalProducts, CongruenceOfAReleasedStiffnessByAMemberFrame) {
    // A member's frame as its elastic stiffness takes it to global axes:
    // vertical and level members give frames of exact zeros of either
    // sign, and a released stiffness has rows and columns of zeros of
    // either sign too. Each entry must keep Eigen's bits, the sign of a
    // zero included.
    struct Case {
        const char* name;
        Vec3 end;
        double rotation_angle;
    };
    const std::array<Case, 4> cases = {{{"vertical", Vec3(0.0, 0.0, 3.5), 0.0},
                                        {"vertical turned", Vec3(0.0, 0.0, -3.5), 90.0},
                                        {"level along -x", Vec3(-6.0, 0.0, 0.0), 0.0},
                                        {"skew", Vec3(2.0, -3.0, 1.5), 30.0}}};
    // Released moments at either end, or no warping: zero rows and
    // columns, one end's zeros negative.
    const std::array<std::pair<std::vector<int>, double>, 4> releases = {
        {{{}, 0.0}, {{4, 5}, -0.0}, {{4, 5, 11, 12}, 0.0}, {{6, 13}, -0.0}}};
    for (const Case& c : cases) {
        const Matrix14 lambda = member_transformation(c.rotation_angle, Vec3::Zero(), c.end);
        const Mat3 r = rotation_block(lambda);
        for (const auto& [released, zero] : releases) {
            for (const unsigned seed : {11u, 12u}) {
                Matrix14 m = spread(seed);
                for (const int i : released) {
                    m.row(i).setConstant(zero);
                    m.col(i).setConstant(i < 7 ? zero : 0.0);
                }
                EXPECT_TRUE(same_bits(block_congruence(m, lambda, {&r, &r, &r, &r}), lambda.transpose() * m * lambda))
                    << c.name << ", " << released.size() << " released, seed " << seed;
            }
        }
    }
}

TEST(CorotationalProducts, CongruenceByEndOffsetsIsTheFullCongruence) {
    // The rigid arms of end offsets fill three blocks' off-diagonal rows;
    // the tail rows of the product then sum the even and the odd terms
    // apart. Arms of every direction, none at one end, zero components of
    // either sign; a stiffness whole and one with released rows and
    // columns of negative zeros.
    const std::array<std::pair<Vec3, Vec3>, 4> arms = {{{Vec3(0.3, -0.2, 0.15), Vec3(0.0, 0.0, -0.4)},
                                                        {Vec3::Zero(), Vec3(-0.25, 0.0, 0.0)},
                                                        {Vec3(1e-3, 2.0, -0.5), Vec3(0.7, 0.7, -0.0)},
                                                        {Vec3(-0.0, -1.5, 0.0), Vec3::Zero()}}};
    for (std::size_t a = 0; a < arms.size(); ++a) {
        const Matrix14 o = offset_transform(arms[a].first, arms[a].second);
        for (const unsigned seed : {21u, 22u}) {
            Matrix14 m = spread(seed);
            EXPECT_TRUE(same_bits(offset_congruence(m, o), o.transpose() * m * o)) << "arms " << a << ", seed " << seed;
            for (const int i : {4, 5, 12, 13}) {
                m.row(i).setConstant(-0.0);
                m.col(i).setConstant(-0.0);
            }
            EXPECT_TRUE(same_bits(offset_congruence(m, o), o.transpose() * m * o))
                << "arms " << a << ", released, seed " << seed;
        }
    }
}

// ---------------------------------------------------------------------------
// Member loads on the deformed chord

// A beam of length 4 along X from node 1 (origin) to node 2, with a uniform
// load w = 1000 N/m over its whole length.
struct LoadedBeam {
    static constexpr double kW = 1000.0;
    static constexpr double kL = 4.0;

    test_support::ModelBuilder b;
    const document::Model& model = b.z.model;
    document::Analysis& analysis = b.z.analysis;
    AssemblyContext context;

    explicit LoadedBeam(bool start_pinned) {
        b.nodes(1, {{0.0, 0.0, 0.0}, {kL, 0.0, 0.0}});
        b.material(1, 2.1e11, 8.1e10);
        b.section(1, 5e-3, 8e-5, 3e-5, 2e-6);
        document::Member& beam = b.member(5, 1, 2, 1);
        if (start_pinned) {
            b.hinge(3).rotational_release_mz = 0.0;
            beam.start_hinge = 3;
        }
        context = build_assembly_context(model, build_dof_layout(model, dof_layout_fingerprint(model)));
    }
    LoadedBeam(const LoadedBeam&) = delete;

    // Load case `id` holds only w along `direction` over member `member`.
    void uniform(std::uint32_t id, std::uint32_t member, const Vec3& direction, double w = kW) {
        b.line_load(id, member, w, w, {direction.x(), direction.y(), direction.z()});
    }

    Eigen::VectorXd loads(bool by_combination, std::uint32_t id, const Eigen::VectorXd& u) const {
        Eigen::VectorXd f = Eigen::VectorXd::Zero(u.size());
        ChordMemberLoads(model, document::LoadIndex(analysis), context, by_combination, id)
            .add_at(std::span<const double>(u.data(), static_cast<std::size_t>(u.size())), {}, nullptr,
                    std::span<double>(f.data(), static_cast<std::size_t>(f.size())));
        return f;
    }

    // The global displacements of turning the beam a quarter about Z at node
    // 1, and stretching it along its new axis by `stretch`.
    Eigen::VectorXd quarter_turn(double stretch) const {
        Eigen::VectorXd u = Eigen::VectorXd::Zero(14);
        u.segment<3>(7) = Vec3(-kL, kL + stretch, 0.0);
        u.segment<3>(3) = Vec3(0.0, 0.0, kPi / 2.0);
        u.segment<3>(10) = Vec3(0.0, 0.0, kPi / 2.0);
        return u;
    }
};

Vec3 force_at(const Eigen::VectorXd& f, int node) { return f.segment<3>(7 * (node - 1)); }
Vec3 moment_at(const Eigen::VectorXd& f, int node) { return f.segment<3>(7 * (node - 1) + 3); }

TEST(DeformedMemberLoads, LoadFollowsTheTurnedChordOverTheUndeformedLength) {
    LoadedBeam beam(false);
    beam.uniform(1, 5, Vec3(0.0, -1.0, 0.0));
    const double wl = LoadedBeam::kW * LoadedBeam::kL;
    {
        // Undeformed: transverse, wL/2 at each node and wL^2/12 end moments.
        const Eigen::VectorXd f = beam.loads(false, 1, Eigen::VectorXd::Zero(14));
        EXPECT_LT((force_at(f, 1) - Vec3(0.0, -wl / 2.0, 0.0)).norm(), 1e-9);
        EXPECT_LT((force_at(f, 2) - Vec3(0.0, -wl / 2.0, 0.0)).norm(), 1e-9);
        EXPECT_LT((moment_at(f, 1) - Vec3(0.0, 0.0, -wl * LoadedBeam::kL / 12.0)).norm(), 1e-9);
        EXPECT_LT((moment_at(f, 2) - Vec3(0.0, 0.0, wl * LoadedBeam::kL / 12.0)).norm(), 1e-9);
    }
    for (double stretch : {0.0, 1.0}) {
        // Turned to lie along Y, the same load is axial: half at each node,
        // no moments, and the total is w times the undeformed length even
        // when the member has been stretched.
        SCOPED_TRACE(stretch);
        const Eigen::VectorXd f = beam.loads(false, 1, beam.quarter_turn(stretch));
        EXPECT_LT((force_at(f, 1) - Vec3(0.0, -wl / 2.0, 0.0)).norm(), 1e-9);
        EXPECT_LT((force_at(f, 2) - Vec3(0.0, -wl / 2.0, 0.0)).norm(), 1e-9);
        EXPECT_LT(moment_at(f, 1).norm() + moment_at(f, 2).norm(), 1e-9);
    }
}

TEST(DeformedMemberLoads, HingedMemberGivesTheProppedCantileverEndForcesInItsTurnedFrame) {
    // Start pinned (mz released), end fixed: 3wL/8 and 5wL/8 at the ends and
    // wL^2/8 at the fixed end, in the member's current frame.
    LoadedBeam beam(true);
    const double w = LoadedBeam::kW;
    const double l = LoadedBeam::kL;
    struct Case {
        const char* name;
        Vec3 direction;  // the load, transverse to the member in its current position
        Eigen::VectorXd u;
        Vec3 transverse;  // the load direction: -local y in either position
    } cases[] = {
        {"undeformed", Vec3(0.0, -1.0, 0.0), Eigen::VectorXd::Zero(14), Vec3(0.0, -1.0, 0.0)},
        {"quarter turn", Vec3(1.0, 0.0, 0.0), beam.quarter_turn(0.0), Vec3(1.0, 0.0, 0.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        beam.analysis.load_cases.clear();
        beam.uniform(1, 5, c.direction);
        const Eigen::VectorXd f = beam.loads(false, 1, c.u);
        EXPECT_LT((force_at(f, 1) - 3.0 * w * l / 8.0 * c.transverse).norm(), 1e-8);
        EXPECT_LT((force_at(f, 2) - 5.0 * w * l / 8.0 * c.transverse).norm(), 1e-8);
        EXPECT_LT(moment_at(f, 1).norm(), 1e-8);
        EXPECT_LT((moment_at(f, 2) - Vec3(0.0, 0.0, w * l * l / 8.0)).norm(), 1e-8);
    }
}

TEST(DeformedMemberLoads, CombinationScalesItsCasesAndSkipsWhatIsMissing) {
    LoadedBeam beam(false);
    beam.uniform(1, 5, Vec3(0.0, -1.0, 0.0), 100.0);
    beam.uniform(1, 99, Vec3(0.0, -1.0, 0.0), 7.0);  // no member 99
    // Case 2 holds an axial load as the preparation derives it (from a
    // surface load), not as the document gives it.
    beam.uniform(2, 5, Vec3(1.0, 0.0, 0.0), 10.0);
    document::LoadCase& derived = beam.b.load_case(2);
    derived.derived_distributed_loads = std::move(derived.distributed_loads);
    derived.distributed_loads.clear();
    beam.b.combination(8, "C8", {{1, 1.5}, {2, 0.5}, {77, 3.0}});  // no load case 77

    const Eigen::VectorXd f = beam.loads(true, 8, Eigen::VectorXd::Zero(14));
    ASSERT_EQ(f.size(), 14);
    // 1.5 x 100 x 4 / 2 = 300 down, and 0.5 x 10 x 4 / 2 = 10 along X, at each node.
    EXPECT_LT((force_at(f, 1) - Vec3(10.0, -300.0, 0.0)).norm(), 1e-10);
    EXPECT_LT((force_at(f, 2) - Vec3(10.0, -300.0, 0.0)).norm(), 1e-10);
    EXPECT_LT((moment_at(f, 2) - Vec3(0.0, 0.0, 1.5 * 100.0 * 16.0 / 12.0)).norm(), 1e-10);
    EXPECT_EQ(beam.loads(true, 9, Eigen::VectorXd::Zero(14)), Eigen::VectorXd::Zero(14));
    EXPECT_EQ(beam.loads(false, 77, Eigen::VectorXd::Zero(14)), Eigen::VectorXd::Zero(14));
}

TEST(DeformedMemberLoads, MembersLoadedInSeveralCasesKeepTheirOwnChordsAndReleases) {
    // Two beams of length L along X, member 5 fixed at both ends, member 6
    // pinned (mz) at its start, each loaded in both cases of a combination
    // (named in opposite orders), at rest and turned rigidly about Z, each
    // by its own angle: the factored fixed-end and propped-cantilever forces
    // in each beam's turned frame.
    constexpr double kL = 4.0;
    test_support::ModelBuilder b;
    b.nodes(1, {{0.0, 0.0, 0.0}, {kL, 0.0, 0.0}, {0.0, 3.0, 0.0}, {kL, 3.0, 0.0}});
    b.material(1, 2.1e11, 8.1e10);
    b.section(1, 5e-3, 8e-5, 3e-5, 2e-6);
    b.member(5, 1, 2, 1);
    b.member(6, 3, 4, 1).start_hinge = 3;
    b.hinge(3).rotational_release_mz = 0.0;
    struct Load {
        double w;
        Vec3 direction;  // unit
        double factor;
    };
    const Load loads[] = {{1000.0, Vec3(0.0, -1.0, 0.0), 1.5}, {400.0, Vec3(0.6, -0.8, 0.0), 0.5}};
    for (const std::uint32_t m : {5u, 6u})
        b.line_load(1, m, loads[0].w, loads[0].w, {loads[0].direction.x(), loads[0].direction.y(), 0.0});
    for (const std::uint32_t m : {6u, 5u})
        b.line_load(2, m, loads[1].w, loads[1].w, {loads[1].direction.x(), loads[1].direction.y(), 0.0});
    b.combination(8, "C8", {{1, loads[0].factor}, {2, loads[1].factor}});
    const document::Model& model = b.z.model;
    const AssemblyContext context =
        build_assembly_context(model, build_dof_layout(model, dof_layout_fingerprint(model)));
    const ChordMemberLoads chord_loads(model, document::LoadIndex(b.z.analysis), context, true, 8);

    for (const auto& [fixed_angle, propped_angle] :
         std::vector<std::pair<double, double>>{{0.0, 0.0}, {kPi / 6.0, -kPi / 4.0}, {0.0, 0.0}}) {
        SCOPED_TRACE(fixed_angle);
        Eigen::VectorXd u = Eigen::VectorXd::Zero(28);
        for (const document::Node& n : model.nodes) {
            const double angle = n.id <= 2 ? fixed_angle : propped_angle;
            const Vec3 x(n.X, n.Y, n.Z);
            const auto base = static_cast<Eigen::Index>(context.dof_layout->node_base(n.id));
            u.segment<3>(base) = axis_angle(Vec3::UnitZ(), angle) * x - x;
            u.segment<3>(base + 3) = Vec3(0.0, 0.0, angle);
        }
        Eigen::VectorXd f = Eigen::VectorXd::Zero(28);
        chord_loads.add_at(std::span<const double>(u.data(), 28), {}, nullptr, std::span<double>(f.data(), 28));

        const Vec3 fixed_axis = axis_angle(Vec3::UnitZ(), fixed_angle) * Vec3::UnitX();
        const Vec3 propped_axis = axis_angle(Vec3::UnitZ(), propped_angle) * Vec3::UnitX();
        // Expected end forces and moments of the fixed beam (5) and the
        // propped one (6), at their start and end nodes.
        Vec3 fixed_force = Vec3::Zero(), fixed_moment = Vec3::Zero();
        Vec3 propped_start = Vec3::Zero(), propped_end = Vec3::Zero(), propped_moment = Vec3::Zero();
        for (const Load& l : loads) {
            const double wl = l.factor * l.w * kL;
            const Vec3 along = l.direction.dot(propped_axis) * propped_axis;
            const Vec3 across = l.direction - along;
            fixed_force += wl / 2.0 * l.direction;
            fixed_moment += wl * kL / 12.0 * fixed_axis.cross(l.direction);
            propped_start += 3.0 * wl / 8.0 * across + wl / 2.0 * along;
            propped_end += 5.0 * wl / 8.0 * across + wl / 2.0 * along;
            propped_moment -= wl * kL / 8.0 * propped_axis.cross(l.direction);
        }
        const auto at = [&](std::uint32_t node, int k) {
            return Vec3(f.segment<3>(static_cast<Eigen::Index>(context.dof_layout->node_base(node)) + k));
        };
        constexpr double kTol = 1e-8;
        EXPECT_LT((at(1, 0) - fixed_force).norm(), kTol);
        EXPECT_LT((at(2, 0) - fixed_force).norm(), kTol);
        EXPECT_LT((at(1, 3) - fixed_moment).norm(), kTol);
        EXPECT_LT((at(2, 3) + fixed_moment).norm(), kTol);
        EXPECT_LT((at(3, 0) - propped_start).norm(), kTol);
        EXPECT_LT((at(4, 0) - propped_end).norm(), kTol);
        EXPECT_LT(at(3, 3).norm(), kTol);
        EXPECT_LT((at(4, 3) - propped_moment).norm(), kTol);
    }
}

// ---------------------------------------------------------------------------
// Member end forces at a displacement state

// One member of length 5 along X between nodes 1 and 2.
struct OneMember {
    static constexpr double kL = 5.0;
    static constexpr double kE = 2.1e11;
    static constexpr double kArea = 4e-3;
    static constexpr double kIz = 2e-5;

    test_support::ModelBuilder b;
    document::Model& model = b.z.model;
    document::AnalysisOptions options;
    AssemblyContext context;

    OneMember(document::MemberType type, bool start_pinned) {
        b.nodes(1, {{0.0, 0.0, 0.0}, {kL, 0.0, 0.0}});
        b.material(1, kE, 8.1e10, 7850.0);
        b.section(1, kArea, 6e-5, kIz, 1e-6);
        document::Member& m = b.member(7, 1, 2, 1, type);
        if (start_pinned) {
            b.hinge(2).rotational_release_mz = 0.0;
            m.start_hinge = 2;
        }
        context = build_assembly_context(model, build_dof_layout(model, dof_layout_fingerprint(model)));
    }
    OneMember(const OneMember&) = delete;

    MemberInternalForces forces(const Eigen::VectorXd& u, const ActiveSet& active = {}, bool geometric = false) const {
        return member_internal_forces(model, options, 1.0, context, model.members[0],
                                      std::span<const double>(u.data(), static_cast<std::size_t>(u.size())), active,
                                      geometric, nullptr, nullptr);
    }
};

TEST(MemberInternalForces, BeamEndForcesAndForceScaleByHand) {
    // End node moved sideways by d without rotating: 12EI d/L^3 shear and
    // 6EI d/L^2 at both ends.
    OneMember m(document::MemberType::Normal, false);
    const double d = 0.002;
    Eigen::VectorXd u = Eigen::VectorXd::Zero(14);
    u(8) = d;
    const MemberInternalForces f = m.forces(u);
    const double ei = OneMember::kE * OneMember::kIz;
    const double l = OneMember::kL;
    const double shear = 12.0 * ei * d / (l * l * l);
    const double moment = 6.0 * ei * d / (l * l);
    Vector14 expected = Vector14::Zero();
    expected(1) = -shear;
    expected(5) = -moment;
    expected(8) = shear;
    expected(12) = -moment;
    EXPECT_LT((f.element_end_forces - expected).norm(), 1e-9 * shear);
    EXPECT_NEAR(f.force_scale, 2.0 * shear + 2.0 * moment, 1e-9 * moment);
    ASSERT_TRUE(f.element_dofs.is_direct());
    EXPECT_EQ(f.element_dofs.direct().indices[8], 8u);
}

TEST(MemberInternalForces, DisengagedTensionMemberKeepsATraceOfItsForce) {
    OneMember m(document::MemberType::Tension, false);
    Eigen::VectorXd u = Eigen::VectorXd::Zero(14);
    u(7) = 1e-3;
    const double n = OneMember::kE * OneMember::kArea * 1e-3 / OneMember::kL;
    const MemberInternalForces engaged = m.forces(u, {{7, true}}, true);
    const MemberInternalForces absent = m.forces(u, {}, true);  // not in the map: engaged
    const MemberInternalForces off = m.forces(u, {{7, false}}, true);
    EXPECT_NEAR(engaged.element_end_forces(7), n, 1e-9 * n);
    EXPECT_NEAR(engaged.element_end_forces(0), -n, 1e-9 * n);
    EXPECT_EQ(absent.element_end_forces, engaged.element_end_forces);
    EXPECT_LT((off.element_end_forces - 1e-10 * engaged.element_end_forces).norm(), 1e-24 * n);
}

TEST(MemberInternalForces, TrussTakesTheStringGeometricStiffnessUnlessSuppressed) {
    // Stretched by dx (N = EA dx / L), end moved sideways by v: the string
    // term adds N v / L across; the idle transverse diagonal 1e-10 EA/L too.
    OneMember m(document::MemberType::Truss, false);
    const double dx = 2e-3;
    const double v = 0.05;
    Eigen::VectorXd u = Eigen::VectorXd::Zero(14);
    u(7) = dx;
    u(9) = v;
    const double ea_l = OneMember::kE * OneMember::kArea / OneMember::kL;
    const double n = ea_l * dx;
    const MemberInternalForces with = m.forces(u, {}, true);
    EXPECT_NEAR(with.element_end_forces(9), (n / OneMember::kL + 1e-10 * ea_l) * v, 1e-9 * n);
    EXPECT_NEAR(with.element_end_forces(2), -(n / OneMember::kL) * v, 1e-9 * n);
    EXPECT_NEAR(with.element_end_forces(7), n, 1e-9 * n);

    m.options.pdelta_suppress_axes = {"z"};
    const MemberInternalForces suppressed = m.forces(u, {}, true);
    EXPECT_NEAR(suppressed.element_end_forces(9), 1e-10 * ea_l * v, 1e-9 * n);
}

TEST(MemberInternalForces, PinnedBeamTurningAboutItsPinCarriesOnlyThePDeltaCouple) {
    // Start pinned about z. The beam, stretched to carry N, turns rigidly by
    // theta about its pin: bending stores nothing, and the geometric
    // stiffness condensed with the beam gives exactly the couple N theta
    // across the ends, with no end moments.
    OneMember m(document::MemberType::Normal, true);
    const double l = OneMember::kL;
    const double dx = 1e-3;
    const double theta = 0.01;
    const double n = OneMember::kE * OneMember::kArea * dx / l;
    Eigen::VectorXd u = Eigen::VectorXd::Zero(14);
    u(7) = dx;
    u(8) = theta * l;
    u(12) = theta;
    const MemberInternalForces f = m.forces(u, {}, true);
    // The axial end forces are N itself: the P-Delta form holds nothing on
    // the axial DOFs.
    Vector14 expected = Vector14::Zero();
    expected(0) = -n;
    expected(7) = n;
    expected(1) = -n * theta;
    expected(8) = n * theta;
    EXPECT_LT((f.element_end_forces - expected).norm(), 1e-6 * n * theta) << f.element_end_forces.transpose();

    m.options.pdelta_suppress_axes = {"Y"};
    const MemberInternalForces suppressed = m.forces(u, {}, true);
    EXPECT_LT(std::fabs(suppressed.element_end_forces(8)), 1e-6 * n * theta);
}

TEST(MemberInternalForces, PinnedBeamGeometricStiffnessActsOnTheBeamsOwnDeflection) {
    // Start pinned about z, end node moved sideways by v without turning.
    // Bending: the propped cantilever, 3EI v/L^3 across and -3EI v/L^2 at the
    // fixed end. The small axial force N acts on the beam's own deflected
    // shape, y = 3v x/(2L) - v x^3/(2L^3) (end rotation phi = 0); the
    // geometric work N/2 * integral(y'^2) = 0.6 N v^2/L, differentiated by v
    // and by phi, gives 1.2 N v/L across and -0.2 N v at the fixed end (to
    // first order in N L^2/EI = 1e-3). Condensing the geometric stiffness on
    // its own would give -0.125 N v; not condensing it, -0.1 N v.
    OneMember m(document::MemberType::Normal, true);
    const double l = OneMember::kL;
    const double ei = OneMember::kE * OneMember::kIz;
    const double dx = 1e-6;
    const double v = 0.01;
    const double n = OneMember::kE * OneMember::kArea * dx / l;
    Eigen::VectorXd u = Eigen::VectorXd::Zero(14);
    u(7) = dx;
    u(8) = v;
    const Vector14 f = m.forces(u, {}, true).element_end_forces;
    const double bending_shear = 3.0 * ei * v / (l * l * l);
    EXPECT_NEAR(f(8) - bending_shear, 1.2 * n * v / l, 2e-3 * n * v / l);
    EXPECT_NEAR(f(1) + bending_shear, -1.2 * n * v / l, 2e-3 * n * v / l);
    EXPECT_NEAR(f(12) + 3.0 * ei * v / (l * l), -0.2 * n * v, 2e-3 * n * v);
    EXPECT_NEAR(f(5), 0.0, 1e-9 * bending_shear);
}

TEST(MemberInternalForces, TautWeightlessCablePullsItsEndsTogetherAlongTheChord) {
    OneMember m(document::MemberType::Cable, false);
    m.model.members[0].pretension = 12000.0;
    Eigen::VectorXd u = Eigen::VectorXd::Zero(14);
    struct Case {
        bool self_weight;
        double self_weight_factor;
    } cases[] = {{false, 1.0}, {true, 0.0}};  // either way the cable has no weight
    for (const Case& c : cases) {
        SCOPED_TRACE(c.self_weight);
        m.options.enable_self_weight = c.self_weight;
        const MemberInternalForces f =
            member_internal_forces(m.model, m.options, c.self_weight_factor, m.context, m.model.members[0],
                                   std::span<const double>(u.data(), 14), {}, true, nullptr, nullptr);
        Vector14 expected = Vector14::Zero();
        expected(0) = -12000.0;
        expected(7) = 12000.0;
        EXPECT_LT((f.element_end_forces - expected).norm(), 1e-10 * 12000.0);
        EXPECT_EQ(f.force_scale, 0.0);
    }
}

TEST(MemberInternalForces, RigidMemberHasNoForcesWhenEliminatedAsALink) {
    OneMember m(document::MemberType::Rigid, false);
    Eigen::VectorXd u = Eigen::VectorXd::Zero(14);
    u(8) = 0.01;
    m.options.rigid_strategy = document::RigidStrategy::LinearMpc;
    EXPECT_EQ(m.forces(u, {}, true).element_end_forces, Vector14::Zero());
    m.options.rigid_strategy = document::RigidStrategy::RigidMember;
    EXPECT_GT(m.forces(u, {}, true).element_end_forces.norm(), 0.0);
}

}  // namespace
