// The cable element: rest length, straight taut and slack states, the elastic
// catenary against an independent integration of the cable's equilibrium,
// and the tangent against central finite differences of the end forces.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include <Eigen/Geometry>

#include "elements/cable.hpp"
#include "model_builder.hpp"

namespace {

using namespace zelk;
using namespace zelk::elements;

constexpr double kE = 2.1e11;
constexpr double kArea = 1e-4;
constexpr double kEA = kE * kArea;  // 2.1e7 N
constexpr double kDensity = 7850.0;
constexpr double kG = 9.81;
constexpr double kQ = kG * kDensity * kArea;  // weight per length, 7.70085 N/m

// One cable between two nodes, with the record maps the element reads.
struct CableModel {
    test_support::ModelBuilder b;
    document::Member& member;
    NodeMap node_map;
    MaterialMap materials;
    SectionMap sections;

    CableModel(const Vec3& start, const Vec3& end) : member(build(start, end)) {
        for (const auto& m : b.z.model.materials) materials[m.id] = &m;
        for (const auto& s : b.z.model.sections) sections[s.id] = &s;
        for (const auto& n : b.z.model.nodes) node_map[n.id] = &n;
    }
    CableModel(const CableModel&) = delete;

    // Only the cable's axial stiffness counts: no shear modulus, no bending.
    document::Member& build(const Vec3& start, const Vec3& end) {
        b.nodes(1, {{start.x(), start.y(), start.z()}, {end.x(), end.y(), end.z()}});
        b.material(1, kE, 0.0, kDensity);
        b.section(4, kArea, 0.0, 0.0, 0.0);
        return b.member(9, 1, 2, 4, document::MemberType::Cable);
    }

    CableElementState state(const Vector14& u, bool self_weight, double weight_scale = kG) const {
        const auto s = catenary_cable_stiffness(member, node_map, materials, sections, u, Vec3(0.0, -1.0, 0.0),
                                                weight_scale, self_weight);
        EXPECT_TRUE(s.has_value());
        return s.value_or(CableElementState{});
    }
};

Vector14 end_translation(const Vec3& d) {
    Vector14 u = Vector14::Zero();
    u.segment<3>(7) = d;
    return u;
}

// Span and rise (along up) of an elastic cable of rest length l0 under its
// weight q per length, from the start's horizontal force H and vertical force
// V (along up), by Simpson integration of
//   dx/ds = H/T + H/EA,  dz/ds = V(s)/T + V(s)/EA,  V(s) = V + q s,
//   T(s) = sqrt(H^2 + V(s)^2).
std::pair<double, double> integrated_span_and_rise(double h, double v, double q, double ea, double l0) {
    const int n = 4000;  // even
    const double ds = l0 / n;
    double x = 0.0;
    double z = 0.0;
    for (int i = 0; i <= n; ++i) {
        const double vs = v + q * (i * ds);
        const double t = std::sqrt(h * h + vs * vs);
        const double weight = (i == 0 || i == n) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        x += weight * (h / t + h / ea);
        z += weight * (vs / t + vs / ea);
    }
    return {x * ds / 3.0, z * ds / 3.0};
}

// d(end force)/d(end translation) and d(start force)/d(end translation) by
// central differences.
std::pair<Mat3, Mat3> finite_difference_tangent(const CableModel& m, const Vector14& u, bool self_weight,
                                                double step) {
    Mat3 d_end;
    Mat3 d_start;
    for (int j = 0; j < 3; ++j) {
        Vector14 plus = u;
        Vector14 minus = u;
        plus(7 + j) += step;
        minus(7 + j) -= step;
        const CableElementState sp = m.state(plus, self_weight);
        const CableElementState sm = m.state(minus, self_weight);
        d_end.col(j) = (sp.end_force - sm.end_force) / (2.0 * step);
        d_start.col(j) = (sp.start_force - sm.start_force) / (2.0 * step);
    }
    return {d_end, d_start};
}

// ---------------------------------------------------------------------------

TEST(CableRestLength, WeightlessPretensionedCableCarriesExactlyItsPretension) {
    // Chord (3, 4, 12): length 13.
    CableModel m(Vec3(1.0, 2.0, 3.0), Vec3(4.0, 6.0, 15.0));
    const double p = 15000.0;
    m.member.pretension = p;
    const Vec3 e = Vec3(3.0, 4.0, 12.0) / 13.0;
    for (bool self_weight : {false, true}) {
        SCOPED_TRACE(self_weight);
        // With self weight on but no weight scale the cable is weightless too.
        const CableElementState s = m.state(Vector14::Zero(), self_weight, 0.0);
        EXPECT_NEAR(s.start_tension, p, 1e-9 * p);
        EXPECT_NEAR(s.end_tension, p, 1e-9 * p);
        EXPECT_LT((s.end_force - p * e).norm(), 1e-9 * p);
        EXPECT_LT((s.start_force + p * e).norm(), 1e-9 * p);
        EXPECT_TRUE(s.catenary_converged);
    }
}

TEST(CableRestLength, UnstretchedLengthTakesPrecedenceAndHasAFloor) {
    // Chord of 10 along global X.
    struct Case {
        const char* name;
        std::optional<double> unstretched;
        std::optional<double> pretension;
        double tension;  // EA (10 - L0) / L0
    } cases[] = {
        {"unstretched length", 9.9, 5000.0, kEA * 0.1 / 9.9},
        {"zero unstretched length: 1e-9", 0.0, std::nullopt, kEA * (10.0 - 1e-9) / 1e-9},
        {"pretension", std::nullopt, 4200.0, 4200.0},
        {"neither: the chord, no tension", std::nullopt, std::nullopt, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CableModel m(Vec3(0.0, 0.0, 0.0), Vec3(10.0, 0.0, 0.0));
        m.member.unstretched_length = c.unstretched;
        m.member.pretension = c.pretension;
        const CableElementState s = m.state(Vector14::Zero(), false);
        EXPECT_NEAR(s.end_tension, c.tension, 1e-9 * c.tension);
        EXPECT_NEAR(s.end_force.x(), c.tension, 1e-9 * c.tension);
    }
}

TEST(CableStraightBar, SlackCableKeepsOnlyTheSlackStiffness) {
    CableModel m(Vec3(0.0, 0.0, 0.0), Vec3(6.0, 8.0, 0.0));
    m.member.unstretched_length = 10.5;
    // Pulled to a chord of 10.2: still shorter than the rest length.
    const CableElementState s = m.state(end_translation(Vec3(0.12, 0.16, 0.0)), false);
    const double k_s = 1e-10 * kEA / 10.5;
    EXPECT_EQ(s.start_force, Vec3::Zero());
    EXPECT_EQ(s.end_force, Vec3::Zero());
    EXPECT_EQ(s.start_tension, 0.0);
    EXPECT_LT((s.cable_tangent - k_s * Mat3::Identity()).norm(), 1e-12 * k_s);
}

TEST(CableStraightBar, TangentMatchesFiniteDifferencesOfTheEndForces) {
    CableModel m(Vec3(0.0, 0.0, 0.0), Vec3(5.0, -3.0, 2.0));
    m.member.pretension = 8000.0;
    const Vector14 u = end_translation(Vec3(0.01, -0.02, 0.015));
    const CableElementState s = m.state(u, false);
    // Closed form: T/Lc (I - e e^T) + EA/L0 e e^T.
    const Vec3 c = Vec3(5.0, -3.0, 2.0) + Vec3(0.01, -0.02, 0.015);
    const double lc = c.norm();
    const double l0 = std::sqrt(38.0) / (8000.0 / kEA + 1.0);
    const double t = kEA * (lc - l0) / l0;
    const Vec3 e = c / lc;
    const Mat3 closed = t / lc * (Mat3::Identity() - e * e.transpose()) + kEA / l0 * (e * e.transpose());
    EXPECT_LT((s.cable_tangent - closed).norm(), 1e-9 * closed.norm());
    EXPECT_NEAR(s.end_tension, t, 1e-9 * t);

    const auto [d_end, d_start] = finite_difference_tangent(m, u, false, 1e-6);
    EXPECT_LT((s.cable_tangent - d_end).norm(), 1e-6 * closed.norm());
    EXPECT_LT((s.cable_tangent + d_start).norm(), 1e-6 * closed.norm());
}

TEST(CableStraightBar, AxialTangentAlongTheUndeformedChord) {
    // Chord (2, 0, 0) -> (2, 6, 3): length 7.
    CableModel m(Vec3(2.0, 0.0, 0.0), Vec3(4.0, 6.0, 3.0));
    m.member.pretension = 7000.0;
    const auto k = taut_cable_axial_tangent(m.member, m.node_map, m.materials, m.sections);
    ASSERT_TRUE(k.has_value());
    const Vec3 e = Vec3(2.0, 6.0, 3.0) / 7.0;
    // EA/L0 = EA (P/EA + 1) / L = (EA + P) / L.
    const double l0 = 7.0 / (7000.0 / kEA + 1.0);
    const double k_s = 1e-10 * kEA / l0;
    EXPECT_LT((*k * e - (k_s + (kEA + 7000.0) / 7.0) * e).norm(), 1e-9 * kEA);
    const Vec3 perp = Vec3(3.0, 0.0, -2.0).normalized();
    EXPECT_LT((*k * perp - k_s * perp).norm(), 1e-6 * k_s);
}

TEST(CableElement, MissingSectionOrMaterialGivesNoElement) {
    struct Case {
        const char* name;
        bool no_section_id;
        bool unknown_section;
        bool no_materials;
    } cases[] = {
        {"no section id", true, false, false},
        {"section not in the map", false, true, false},
        {"empty material map", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CableModel m(Vec3(0.0, 0.0, 0.0), Vec3(4.0, 0.0, 0.0));
        if (c.no_section_id) m.member.section.reset();
        if (c.unknown_section) m.member.section = 77;
        if (c.no_materials) m.materials.clear();
        EXPECT_FALSE(taut_cable_axial_tangent(m.member, m.node_map, m.materials, m.sections).has_value());
        EXPECT_FALSE(catenary_cable_stiffness(m.member, m.node_map, m.materials, m.sections, Vector14::Zero(),
                                              Vec3(0.0, -1.0, 0.0), kG, true)
                         .has_value());
    }
}

TEST(CableElement, MatrixActsOnTheRelativeTranslationOnly) {
    Mat3 t;
    t << 5.0, 1.0, 0.5, 1.0, 4.0, -2.0, 0.5, -2.0, 3.0;
    const Matrix14 k = cable_element_matrix(t, 1e-10);
    Vector14 rigid = Vector14::Zero();
    rigid.segment<3>(0) = Vec3(0.3, -0.2, 0.7);
    rigid.segment<3>(7) = Vec3(0.3, -0.2, 0.7);
    EXPECT_LT((k * rigid).norm(), 1e-15);
    const Vec3 d(0.01, 0.02, -0.03);
    const Vector14 f = k * end_translation(d);
    EXPECT_LT((f.segment<3>(7) - t * d).norm(), 1e-15);
    EXPECT_LT((f.segment<3>(0) + t * d).norm(), 1e-15);
    for (int dof : {3, 4, 5, 6, 10, 11, 12, 13}) EXPECT_EQ(k(dof, dof), 1e-10);
    EXPECT_EQ(cable_element_matrix(t, 0.0)(4, 4), 0.0);
}

// ---------------------------------------------------------------------------
// The elastic catenary

struct CatenaryCase {
    const char* name;
    double h;  // horizontal force
    double v;  // start vertical force along up
    double l0;
    Vec3 horizontal;  // unit horizontal direction of the chord
};

TEST(Catenary, EndForcesMatchAnIndependentIntegrationOfTheCable) {
    const double w50 = kQ * 50.0;
    const CatenaryCase cases[] = {
        // Level ends: by symmetry each end carries half the weight.
        {"level, sagging", 2000.0, -w50 / 2.0, 50.0, Vec3(1.0, 0.0, 0.0)},
        {"end higher", 1500.0, -100.0, 50.0, Vec3(0.6, 0.0, 0.8)},
        {"end lower, heavy sag", 300.0, -350.0, 50.0, Vec3(0.0, 0.0, -1.0)},
    };
    for (const CatenaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [span, rise] = integrated_span_and_rise(c.h, c.v, kQ, kEA, c.l0);
        const Vec3 start(1.0, 2.0, 3.0);
        CableModel m(start, start + span * c.horizontal + rise * Vec3::UnitY());
        m.member.unstretched_length = c.l0;
        const CableElementState s = m.state(Vector14::Zero(), true);
        const double w = kQ * c.l0;
        EXPECT_TRUE(s.catenary_converged);
        const Vec3 expected_start = -(c.h * c.horizontal + c.v * Vec3::UnitY());
        const Vec3 expected_end = c.h * c.horizontal + (c.v + w) * Vec3::UnitY();
        EXPECT_LT((s.start_force - expected_start).norm(), 1e-7 * c.h);
        EXPECT_LT((s.end_force - expected_end).norm(), 1e-7 * c.h);
        EXPECT_NEAR(s.start_tension, std::hypot(c.h, c.v), 1e-7 * c.h);
        EXPECT_NEAR(s.end_tension, std::hypot(c.h, c.v + w), 1e-7 * c.h);
        // The supports carry the whole weight.
        EXPECT_LT((s.start_force + s.end_force - w * Vec3::UnitY()).norm(), 1e-9 * w);
    }
}

TEST(Catenary, TangentMatchesFiniteDifferencesOfTheEndForces) {
    const double l0 = 50.0;
    const auto [span, rise] = integrated_span_and_rise(1500.0, -100.0, kQ, kEA, l0);
    const Vec3 horizontal(0.6, 0.0, 0.8);
    CableModel m(Vec3::Zero(), span * horizontal + rise * Vec3::UnitY());
    m.member.unstretched_length = l0;
    // A state away from the constructed one, pulled and pushed sideways.
    const Vector14 u = end_translation(Vec3(0.02, -0.03, -0.05));
    const CableElementState s = m.state(u, true);
    ASSERT_TRUE(s.catenary_converged);
    const auto [d_end, d_start] = finite_difference_tangent(m, u, true, 1e-5);
    const double scale = s.cable_tangent.norm();
    EXPECT_LT((s.cable_tangent - d_end).norm(), 1e-5 * scale);
    EXPECT_LT((s.cable_tangent + d_start).norm(), 1e-5 * scale);
    // The out-of-plane stiffness of a cable is its horizontal force over the span.
    const Vec3 chord = span * horizontal + rise * Vec3::UnitY() + Vec3(0.02, -0.03, -0.05);
    const Vec3 flat = chord - chord.y() * Vec3::UnitY();
    const double current_span = flat.norm();
    const Vec3 n = Vec3::UnitY().cross(flat / current_span);
    const double h_force = s.end_force.dot(flat / current_span);
    EXPECT_NEAR(n.dot(s.cable_tangent * n), h_force / current_span, 1e-6 * h_force / current_span);
}

TEST(Catenary, VerticalHeavyCableFallsBackToTheStraightBarWithHalfTheWeightAtEachEnd) {
    // A hanging vertical cable has no catenary with a positive horizontal
    // force: the straight bar stands in, each end carrying half the weight.
    CableModel m(Vec3(0.0, 0.0, 0.0), Vec3(0.0, 20.0, 0.0));
    m.member.unstretched_length = 19.99;
    const CableElementState s = m.state(Vector14::Zero(), true);
    const double w = kQ * 19.99;
    const double t = kEA * 0.01 / 19.99;
    EXPECT_FALSE(s.catenary_converged);
    EXPECT_LT((s.start_force - Vec3(0.0, -(t - w / 2.0), 0.0)).norm(), 1e-9 * t);
    EXPECT_LT((s.end_force - Vec3(0.0, t + w / 2.0, 0.0)).norm(), 1e-9 * t);
    EXPECT_NEAR(s.start_tension, t - w / 2.0, 1e-9 * t);
    EXPECT_NEAR(s.end_tension, t + w / 2.0, 1e-9 * t);
}

}  // namespace
