// The stations of a member of a second-order set (recovery/beam_column):
// the closed-form beam-column solution against closed forms of beam-column
// theory and against an independent solver written here (fourth-order
// Runge-Kutta on the deflection itself, shooting for its end values), which
// takes the statics of the deformed member directly: M = M1 + N (v - v0).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "recovery/beam_column.hpp"
#include "recovery/envelopes.hpp"

namespace zelk::recovery {
namespace {

constexpr double kL = 5.0;
constexpr double kEIy = 4.0e6;  // about local y (bending in the x-z plane)
constexpr double kEIz = 2.5e6;  // about local z (bending in the x-y plane)
constexpr double kQ = 2.0e4;    // N/m

elements::SectionRigidities rigidities(double angle = 0.0) {
    elements::SectionRigidities s;
    s.axial_rigidity = 1e12;
    s.bending_rigidity_y = kEIy;
    s.bending_rigidity_z = kEIz;
    s.principal_angle = angle;
    return s;
}

MemberLoadPiece piece(double q0, double q1, double a, double b, const Vec3& direction) {
    MemberLoadPiece p;
    p.q_start = q0;
    p.q_end = q1;
    p.start_frac = a;
    p.end_frac = b;
    p.local_direction = direction;
    return p;
}

// A pinned member under a uniform load along -y with compression P (negative
// P: tension): start forces fy = qL/2, no end moments, no end translations.
BeamColumnMember pinned_beam(double compression) {
    BeamColumnMember m;
    m.start_forces = {compression, kQ * kL / 2, 0, 0, 0, 0, 0};
    m.pieces = {piece(kQ, kQ, 0.0, 1.0, Vec3(0, -1, 0))};
    m.length = kL;
    m.section = rigidities();
    m.start_rotation_tied = m.end_rotation_tied = false;  // pins: the moments fix everything
    return m;
}

TEST(BeamColumn, PinnedBeamUnderUniformLoadIsTheSecantFormula) {
    const double pe = std::numbers::pi * std::numbers::pi * kEIz / (kL * kL);
    for (const double ratio : {0.05, 0.4, 0.9}) {
        const double p = ratio * pe;
        const MemberStations stations(InMemberSecondOrder::BeamColumn, pinned_beam(p));
        const double k = std::sqrt(p / kEIz);
        const double exact = kQ / (k * k) * (1.0 / std::cos(k * kL / 2) - 1.0);
        EXPECT_NEAR(std::abs(stations.at(0.5)[5]), exact, 1e-10 * exact) << ratio;
        // Shears and axial force stay as the statics gives them.
        EXPECT_DOUBLE_EQ(stations.at(0.25)[1], kQ * kL / 4);
        EXPECT_DOUBLE_EQ(stations.at(0.25)[0], p);
        // The ends keep the end moments (none).
        EXPECT_NEAR(stations.at(0.0)[5], 0.0, 1e-9 * exact);
        EXPECT_NEAR(stations.at(1.0)[5], 0.0, 1e-9 * exact);
    }
}

TEST(BeamColumn, TensionStraightensTheMember) {
    for (const double t : {1e4, 1e6, 1e8, 1e10}) {  // kL from 0.3 to 300
        const MemberStations stations(InMemberSecondOrder::BeamColumn, pinned_beam(-t));
        const double k = std::sqrt(t / kEIz);
        const double exact = kQ / (k * k) * (1.0 - 1.0 / std::cosh(k * kL / 2));
        EXPECT_NEAR(std::abs(stations.at(0.5)[5]), exact, 1e-9 * exact) << t;
        EXPECT_TRUE(std::isfinite(stations.at(0.01)[5]));
    }
}

TEST(BeamColumnMode, FirstOrderAndChordOnlyTakeNoDeflection) {
    BeamColumnMember m = pinned_beam(1e6);
    m.displacement[8] = 0.05;  // the end moved along y: the chord turned
    const MemberStations first(m.start_forces, m.pieces, kL);
    const MemberStations chord(InMemberSecondOrder::Chord, m);
    const double plain = section_forces_at_station(m.start_forces, m.pieces, kL, 0.5)[5];
    EXPECT_EQ(first.at(0.5)[5], plain);
    EXPECT_FALSE(first.second_order());
    // Chord only: P (v(x) - v(0)) along the chord, 1e6 * 0.025.
    EXPECT_NEAR(chord.at(0.5)[5], plain + 1e6 * 0.025, 1e-9 * std::abs(plain));
    EXPECT_EQ(in_member_second_order(false, false), InMemberSecondOrder::None);
    EXPECT_EQ(in_member_second_order(true, true), InMemberSecondOrder::Chord);
    EXPECT_EQ(in_member_second_order(true, false), InMemberSecondOrder::BeamColumn);
}

// --- an independent solver -------------------------------------------------

using State = std::array<double, 4>;  // v, v', w, w'

struct Reference {
    std::vector<MemberLoadPiece> pieces;
    StationForces start{};
    double compression = 0.0;
    double angle = 0.0;

    // First-order moments about undeformed stations, from the loads by
    // three-point Gauss quadrature (exact for the quadratic integrand; no
    // closed form of the recovery's).
    std::array<double, 2> first_order(double x) const {
        double my = start[4] + start[2] * x;
        double mz = start[5] - start[1] * x;
        const double nodes[] = {-std::sqrt(0.6), 0.0, std::sqrt(0.6)};
        const double weights[] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
        for (const MemberLoadPiece& p : pieces) {
            const double a = p.start_frac * kL;
            const double b = std::min(p.end_frac * kL, x);
            if (b <= a) continue;
            for (int i = 0; i < 3; ++i) {
                const double s = 0.5 * (a + b) + 0.5 * (b - a) * nodes[i];
                const double q = p.q_start + (p.q_end - p.q_start) * (s / kL - p.start_frac) / (p.end_frac - p.start_frac);
                const double w = 0.5 * (b - a) * weights[i];
                my += q * w * (x - s) * p.local_direction.z();
                mz -= q * w * (x - s) * p.local_direction.y();
            }
        }
        return {my, mz};
    }
    std::array<double, 2> total(double x, const State& y, const State& y0) const {
        const auto [my, mz] = first_order(x);
        return {my - compression * (y[2] - y0[2]), mz + compression * (y[0] - y0[0])};
    }
    State derivative(double x, const State& y, const State& y0) const {
        const auto [my, mz] = total(x, y, y0);
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const double k1 = -(my * c + mz * s) / kEIy;
        const double k2 = -(mz * c - my * s) / kEIz;
        return {y[1], s * k1 + c * k2, y[3], -(c * k1 - s * k2)};
    }
    State shoot(const State& y0, int steps, std::vector<State>* path = nullptr) const {
        State y = y0;
        const double h = kL / steps;
        if (path) path->assign(1, y);
        for (int i = 0; i < steps; ++i) {
            const double x = i * h;
            const auto add = [](const State& a, const State& b, double f) {
                return State{a[0] + f * b[0], a[1] + f * b[1], a[2] + f * b[2], a[3] + f * b[3]};
            };
            const State d1 = derivative(x, y, y0);
            const State d2 = derivative(x + h / 2, add(y, d1, h / 2), y0);
            const State d3 = derivative(x + h / 2, add(y, d2, h / 2), y0);
            const State d4 = derivative(x + h, add(y, d3, h), y0);
            for (int k = 0; k < 4; ++k) y[k] += h / 6 * (d1[k] + 2 * d2[k] + 2 * d3[k] + d4[k]);
            if (path) path->push_back(y);
        }
        return y;
    }
};

// Two pieces, one inside the member with a varying intensity, loading both
// bending planes; end translations (a turned chord): the reference path and
// the member as the recovery takes it.
struct PartLoadedMember {
    Reference ref;
    std::vector<State> path;
    BeamColumnMember member;
    static constexpr int kSteps = 4000;

    PartLoadedMember(double angle, double compression) {
        ref.pieces = {piece(kQ, 3 * kQ, 0.2, 0.7, Vec3(0, -1, 0.5)), piece(0.5 * kQ, 0.5 * kQ, 0.0, 1.0, Vec3(0, 0.3, -1))};
        ref.start = {compression, 4e4, -2e4, 0, 3e4, -1e4, 0};
        ref.compression = compression;
        ref.angle = angle;
        // v(0), w(0) given; the start slopes found by shooting so that
        // v(L), w(L) are the end translations (linear in the slopes).
        const double v0 = 0.01, w0 = -0.02, vl = 0.03, wl = 0.005;
        const State base = ref.shoot({v0, 0, w0, 0}, kSteps);
        const State dv = ref.shoot({v0, 1, w0, 0}, kSteps);
        const State dw = ref.shoot({v0, 0, w0, 1}, kSteps);
        const double a11 = dv[0] - base[0], a12 = dw[0] - base[0];
        const double a21 = dv[2] - base[2], a22 = dw[2] - base[2];
        const double r1 = vl - base[0], r2 = wl - base[2];
        const double det = a11 * a22 - a12 * a21;
        const State start{v0, (r1 * a22 - a12 * r2) / det, w0, (a11 * r2 - a21 * r1) / det};
        ref.shoot(start, kSteps, &path);

        member.start_forces = ref.start;
        member.pieces = ref.pieces;
        member.length = kL;
        member.section = rigidities(angle);
        member.displacement[1] = v0;
        member.displacement[2] = w0;
        member.displacement[8] = vl;
        member.displacement[9] = wl;
        // Node rotations as the member's own end slopes (rz = v', ry = -w').
        member.displacement[5] = path.front()[1];
        member.displacement[4] = -path.front()[3];
        member.displacement[12] = path.back()[1];
        member.displacement[11] = -path.back()[3];
    }

    // The reference moments (my, mz) at x_frac = index / kSteps.
    std::array<double, 2> moments(std::size_t index) const {
        return ref.total(static_cast<double>(index) * kL / kSteps, path[index], path.front());
    }
};

TEST(BeamColumn, PartLoadsInBothPlanesMatchAnIndependentSolver) {
    // Compression and tension; principal axes turned or not.
    for (const double angle : {0.0, 0.4}) {
        for (const double compression : {3e5, -2e6}) {
            const PartLoadedMember m(angle, compression);
            const MemberStations stations(InMemberSecondOrder::BeamColumn, m.member);
            for (const double x : {0.1, 0.25, 0.45, 0.5, 0.7, 0.9}) {
                const auto [my, mz] = m.moments(static_cast<std::size_t>(std::lround(x * PartLoadedMember::kSteps)));
                const StationForces got = stations.at(x);
                EXPECT_NEAR(got[4], my, 1e-6 * std::abs(my) + 1.0) << angle << " " << compression << " " << x;
                EXPECT_NEAR(got[5], mz, 1e-6 * std::abs(mz) + 1.0) << angle << " " << compression << " " << x;
            }
        }
    }
}

TEST(BeamColumn, EnvelopesHoldTheReportedEndsAndTheMomentsAtTheStations) {
    // The envelopes of a beam-column are the largest and smallest of its
    // reported end moments and of the moments of the reference at the three
    // stations; the series holds the reference at the start, the stations
    // and the end.
    for (const double angle : {0.0, 0.4}) {
        for (const double compression : {3e5, -2e6}) {
            const PartLoadedMember m(angle, compression);
            const MemberStations stations(InMemberSecondOrder::BeamColumn, m.member);
            Vector14 reported = Vector14::Zero();
            const std::array<double, 2> at_end = m.moments(PartLoadedMember::kSteps);
            for (std::size_t k = 0; k < 7; ++k) reported[static_cast<Eigen::Index>(k)] = m.ref.start[k];
            reported[11] = -at_end[0];
            reported[12] = -at_end[1];
            document::MemberResult record;
            fill_beam_blocks(reported, reported, elements::Mat3::Identity(), BeamDiagram{stations, std::nullopt},
                             kQuarterPoints, true, record);
            std::array<double, 2> most{reported[4], reported[5]}, least{reported[4], reported[5]};
            for (std::size_t p = 0; p < 2; ++p) {
                most[p] = std::max(most[p], reported[static_cast<Eigen::Index>(11 + p)]);
                least[p] = std::min(least[p], reported[static_cast<Eigen::Index>(11 + p)]);
            }
            for (const int quarter : {1, 2, 3}) {
                const std::array<double, 2> moment =
                    m.moments(static_cast<std::size_t>(quarter * PartLoadedMember::kSteps / 4));
                for (std::size_t p = 0; p < 2; ++p) {
                    most[p] = std::max(most[p], moment[p]);
                    least[p] = std::min(least[p], moment[p]);
                }
            }
            const double tol = 1e-6 * std::max({most[0], -least[0], most[1], -least[1]});
            EXPECT_NEAR(record.local_maximums->my, most[0], tol) << angle << " " << compression;
            EXPECT_NEAR(record.local_minimums->my, least[0], tol) << angle << " " << compression;
            EXPECT_NEAR(record.local_maximums->mz, most[1], tol) << angle << " " << compression;
            EXPECT_NEAR(record.local_minimums->mz, least[1], tol) << angle << " " << compression;
            ASSERT_EQ(record.internal_force_series.size(), 5u);
            for (std::size_t i = 0; i < 5; ++i) {
                const std::array<double, 2> moment = m.moments(i * PartLoadedMember::kSteps / 4);
                EXPECT_NEAR(record.internal_force_series[i].forces.my, moment[0], tol) << i;
                EXPECT_NEAR(record.internal_force_series[i].forces.mz, moment[1], tol) << i;
            }
        }
    }
}

TEST(BeamColumn, AtTheEulerLoadOfTheChordTheRotationsFixTheBucklingMode) {
    // A member clamped at both ends (node rotations 0) under a uniform load,
    // compressed to about the Euler load of its length: kL near pi, where
    // the end moments leave the amplitude of the buckling mode free. The
    // exact solution M = q/k^2 + A cos(k (x - L/2)), A = -qL / (2k sin(kL/2)).
    for (const double kl : {std::numbers::pi * (1 - 1e-3), std::numbers::pi, std::numbers::pi * (1 + 1e-3)}) {
        const double k = kl / kL;
        const double p = k * k * kEIz;
        const double amplitude = -kQ * kL / (2 * k * std::sin(kl / 2));
        const double end_moment = kQ / (k * k) + amplitude * std::cos(kl / 2);
        const double middle = kQ / (k * k) + amplitude;
        for (const double error : {0.0, 0.01}) {  // an end moment 1 % off, as one element may give it
            BeamColumnMember m;
            m.start_forces = {p, kQ * kL / 2, 0, 0, 0, end_moment * (1 + error), 0};
            m.pieces = {piece(kQ, kQ, 0.0, 1.0, Vec3(0, -1, 0))};
            m.length = kL;
            m.section = rigidities();
            const MemberStations stations(InMemberSecondOrder::BeamColumn, m);
            EXPECT_NEAR(stations.at(0.5)[5], middle, (error == 0.0 ? 1e-6 : 0.03) * std::abs(middle)) << kl;
        }
    }
}

}  // namespace
}  // namespace zelk::recovery
