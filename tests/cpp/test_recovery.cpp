// Member result recovery from a solved state: member load integrals and
// section forces, semi-rigid end recovery, deflected shapes and their peak,
// envelopes and the internal force series, and the member results of every
// member kind.
//
// The solved states are written by hand from closed forms of beam theory
// (node deflections and rotations of simply supported beams and cantilevers,
// a stretched bar, a rigidly turned chord), never taken from a solver; the
// expected numbers come from statics and the same closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "document/zelk.hpp"
#include "elements/member_frame.hpp"
#include "elements/member_stiffness.hpp"
#include "recovery/deflected_shape.hpp"
#include "recovery/envelopes.hpp"
#include "recovery/extreme_stations.hpp"
#include "recovery/member_load_integrals.hpp"
#include "recovery/member_results.hpp"
#include "recovery/result_filter.hpp"
#include "elements/semi_rigid.hpp"
#include "model_builder.hpp"

namespace zelk::recovery {
namespace {

using document::MemberType;
using document::NodeDisplacement;
using document::NodeForces;
using elements::recover_semi_rigid_end_forces;

constexpr double kE = 2.1e11;
constexpr double kG = 8.1e10;
constexpr double kArea = 5e-3;
constexpr double kIy = 8e-5;  // about local y: bending in the x-z plane
constexpr double kIz = 3e-5;  // about local z: bending in the x-y plane
constexpr double kEA = kE * kArea;
constexpr double kEIy = kE * kIy;
constexpr double kEIz = kE * kIz;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// A working model with a solved displacement vector written by hand

struct Frame {
    test_support::ModelBuilder b;
    std::vector<double> u;

    Frame() {
        b.steel(1, 355e6, kE, kG);
        b.section(1, kArea, kIy, kIz, 2e-7);
    }

    // The next node, with room for its displacements.
    std::uint32_t node(double x, double y, double z) {
        const std::uint32_t id = b.add_node(x, y, z);
        u.resize(7 * id, 0.0);
        return id;
    }

    document::Member& member(std::uint32_t start, std::uint32_t end, MemberType type = MemberType::Normal) {
        return b.add_member(start, end, 1, type);
    }

    void displace(std::uint32_t node, int k, double value) { u[7 * (node - 1) + k] = value; }
    void translate(std::uint32_t node, const Vec3& t) {
        for (int k = 0; k < 3; ++k) displace(node, k, t[k]);
    }
    void rotate(std::uint32_t node, const Vec3& r) {
        for (int k = 0; k < 3; ++k) displace(node, 3 + k, r[k]);
    }

    MemberResults recover(const document::LoadReference& reference = document::LoadReference::load_case(1),
                          const elements::ActiveSet& active = {},
                          model::SetFormulation formulation = model::SetFormulation::FirstOrder) const {
        return recover_blocks(model::KeptBlocks::all(), reference, active, formulation);
    }

    MemberResults recover_blocks(const model::KeptBlocks& blocks,
                                 const document::LoadReference& reference = document::LoadReference::load_case(1),
                                 const elements::ActiveSet& active = {},
                                 model::SetFormulation formulation = model::SetFormulation::FirstOrder) const {
        const model::PreparedModel prepared(b.z);
        model::SolveState state;
        state.trial.displacement = u;
        state.active_set = active;
        return recover_member_results(prepared, state, reference, formulation, blocks);
    }
};

const document::MemberResult& result_of(const MemberResults& results, std::uint32_t id) {
    const auto it = results.find(id);
    if (it == results.end()) throw std::runtime_error("no result for member " + std::to_string(id));
    return it->second;
}

void expect_forces(const std::optional<NodeForces>& got, const StationForces& want, double tol,
                   const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(got.has_value());
    const StationForces g = station_forces_of(*got);
    for (std::size_t k = 0; k < 7; ++k) EXPECT_NEAR(g[k], want[k], tol) << "component " << k;
}

void expect_vec(const Vec3& got, const Vec3& want, double tol, const std::string& what) {
    SCOPED_TRACE(what);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}

document::SectionForce station(const document::MemberResult& r, std::size_t i) { return r.section_forces.at(i); }

// ---------------------------------------------------------------------------
// Member load integrals

TEST(MemberLoadIntegrals, TextbookFixedEndForcesOfFullLengthLoads) {
    // Member along global X: local axes are the global ones.
    const double l = 4.0;
    const double q = 7.0;
    const Matrix14 t = elements::member_transformation(0.0, Vec3::Zero(), Vec3(l, 0, 0));
    struct Case {
        const char* name;
        double q0, q1;
        std::array<double, 3> direction;
        std::vector<std::pair<int, double>> entries;  // all others zero
    };
    const std::vector<Case> cases = {
        {"uniform along y", q, q, {0, 1, 0},
         {{1, q * l / 2}, {8, q * l / 2}, {5, q * l * l / 12}, {12, -q * l * l / 12}}},
        {"uniform along z", q, q, {0, 0, 1},
         {{2, q * l / 2}, {9, q * l / 2}, {4, -q * l * l / 12}, {11, q * l * l / 12}}},
        {"rising along y", 0.0, q, {0, 1, 0},
         {{1, 3 * q * l / 20}, {8, 7 * q * l / 20}, {5, q * l * l / 30}, {12, -q * l * l / 20}}},
        {"direction of length 2", q, q, {0, 2, 0},
         {{1, q * l}, {8, q * l}, {5, q * l * l / 6}, {12, -q * l * l / 6}}},
        {"along the axis", q, q, {1, 0, 0}, {{0, q * l / 2}, {7, q * l / 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemberLoadForces f;
        document::DistributedLoad load;
        load.magnitude = c.q0;
        load.end_magnitude = c.q1;
        load.start_frac = 0.0;
        load.end_frac = 1.0;
        load.direction = c.direction;
        integrate_distributed_load(load, 1.0, l, t, f);
        Vector14 want = Vector14::Zero();
        for (const auto& [k, v] : c.entries) want[k] = v;
        for (int k = 0; k < 14; ++k) EXPECT_NEAR(f.equivalent_forces[k], want[k], 1e-12 * q * l * l) << "entry " << k;
        ASSERT_EQ(f.pieces.size(), 1u);
    }
}

TEST(MemberLoadIntegrals, PartialLoadEqualsFixedEndForcesOfItsResultant) {
    // A uniform load q over [a, b] of a clamped-clamped beam: the classical
    // fixed-end moments integrated over point loads q dx,
    //   M_start = integral q x (L - x)^2 / L^2,  M_end = integral q x^2 (L - x) / L^2.
    const double l = 6.0;
    const double q = 3.0;
    const double a = 0.2 * l;
    const double b = 0.7 * l;
    const auto ms = [&](double x) { return q * (l * l * x * x / 2 - 2 * l * x * x * x / 3 + x * x * x * x / 4) / (l * l); };
    const auto me = [&](double x) { return q * (l * x * x * x / 3 - x * x * x * x / 4) / (l * l); };
    const double m_start = ms(b) - ms(a);
    const double m_end = me(b) - me(a);
    const double total = q * (b - a);
    // Shears from the moment balance about each end.
    const double centroid = (a + b) / 2;
    const double v_end = (total * centroid + m_end - m_start) / l;
    const double v_start = total - v_end;

    const Matrix14 t = elements::member_transformation(0.0, Vec3::Zero(), Vec3(l, 0, 0));
    document::DistributedLoad load;
    load.magnitude = q;
    load.end_magnitude = q;
    load.start_frac = 0.2;
    load.end_frac = 0.7;
    load.direction = {0, 1, 0};
    MemberLoadForces f;
    integrate_distributed_load(load, 1.0, l, t, f);
    EXPECT_NEAR(f.equivalent_forces[1], v_start, 1e-12 * total);
    EXPECT_NEAR(f.equivalent_forces[8], v_end, 1e-12 * total);
    EXPECT_NEAR(f.equivalent_forces[5], m_start, 1e-12 * total * l);
    EXPECT_NEAR(f.equivalent_forces[12], -m_end, 1e-12 * total * l);
}

TEST(MemberLoadIntegrals, GathersCaseAndCombinationLoadsOfOneMember) {
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(2, 0, 0);
    fr.member(n1, n2);
    fr.member(n1, n2);  // member 2 carries another load that must not count
    fr.b.line_load(1, 1, 4.0, 4.0, {0, 1, 0});
    fr.b.line_load(1, 2, 100.0, 100.0, {0, 1, 0});
    fr.b.line_load(1, 1, 5.0, 5.0, {0, 1, 0}, 0.5, 0.5);  // empty stretch: no forces, no piece
    document::DistributedLoad derived;
    derived.member = 1;
    derived.magnitude = derived.end_magnitude = 2.0;
    derived.start_frac = 0.0;
    derived.end_frac = 1.0;
    derived.direction = {0, 1, 0};
    fr.b.load_case(1).derived_distributed_loads.push_back(derived);
    fr.b.line_load(2, 1, 10.0, 10.0, {0, 1, 0});
    document::LoadCombination combo;
    combo.id = 7;
    combo.load_case_factors = {{1, 1.5}, {99, 3.0}, {2, 0.9}};  // case 99 does not exist
    fr.b.z.analysis.load_combinations.push_back(combo);

    const Matrix14 t = elements::member_transformation(0.0, Vec3::Zero(), Vec3(2, 0, 0));
    const MemberLoadForces one =
        member_fixed_end_forces(1, 2.0, t, fr.b.z.analysis, document::LoadReference::load_case(1));
    EXPECT_NEAR(one.equivalent_forces[1], (4.0 + 2.0) * 2.0 / 2, 1e-12);
    ASSERT_EQ(one.pieces.size(), 2u);
    EXPECT_EQ(one.pieces[0].q_start, 4.0);  // the case's own loads first
    EXPECT_EQ(one.pieces[1].q_start, 2.0);

    const MemberLoadForces c =
        member_fixed_end_forces(1, 2.0, t, fr.b.z.analysis, document::LoadReference::load_combination(7));
    EXPECT_NEAR(c.equivalent_forces[1], 1.5 * 6.0 + 0.9 * 10.0, 1e-12);
    ASSERT_EQ(c.pieces.size(), 3u);
    EXPECT_EQ(c.pieces[0].q_start, 1.5 * 4.0);
    EXPECT_EQ(c.pieces[1].q_end, 1.5 * 2.0);
    EXPECT_EQ(c.pieces[2].q_start, 0.9 * 10.0);

    for (const document::LoadReference& missing :
         {document::LoadReference::load_case(42), document::LoadReference::load_combination(1)}) {
        const MemberLoadForces none = member_fixed_end_forces(1, 2.0, t, fr.b.z.analysis, missing);
        EXPECT_TRUE(none.equivalent_forces.isZero(0.0));
        EXPECT_TRUE(none.pieces.empty());
    }
}

// The candidates of a component that is a cubic on each stretch and jumps
// at an inner break (a point action there): both sides of the break, each
// side as the component gives it, and the peaks inside the stretches at the
// zeros of the cubic's derivative, every one once and in order of position.
TEST(ExtremeStations, BothSidesOfABreakAndThePeaksOfEachCubic) {
    // x^3 - x before the jump at 0.4 (its own place included), 1 above that
    // after it: peaks at +-1/sqrt(3), the one inside [0.4, 1] alone counts.
    // On [0, 0.4], 2 x^3 - 0.75 x peaks at 0.3536 (sqrt(0.125)).
    const double jump = 0.4;
    const auto value_at = [&](double x, bool past_point) {
        if (x < jump || (x == jump && !past_point)) return 2.0 * x * x * x - 0.75 * x;
        return x * x * x - x + 1.0;
    };
    const std::vector<double> breaks = stretch_breaks({}, false, std::vector<double>{jump});
    ASSERT_EQ(breaks, (std::vector<double>{0.0, jump, 1.0}));
    const std::vector<StationValue> got = stretch_extremes(breaks, value_at);
    const double inner = std::sqrt(0.125);
    const double outer = 1.0 / std::sqrt(3.0);
    const std::vector<StationValue> want{{inner, 2.0 * inner * inner * inner - 0.75 * inner},
                                         {jump, 2.0 * jump * jump * jump - 0.75 * jump},
                                         {jump, jump * jump * jump - jump + 1.0},
                                         {outer, outer * outer * outer - outer + 1.0}};
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_NEAR(got[k].x_frac, want[k].x_frac, 1e-12) << k;
        EXPECT_NEAR(got[k].value, want[k].value, 1e-12) << k;
    }
    // Searched in eighths, as a curved component is, the same peaks and
    // both sides of every eighth besides.
    const std::vector<StationValue> eighths =
        stretch_extremes(stretch_breaks({}, true, std::vector<double>{jump}), value_at);
    for (const StationValue& w : want)
        EXPECT_TRUE(std::any_of(eighths.begin(), eighths.end(), [&](const StationValue& v) {
            return std::abs(v.x_frac - w.x_frac) < 1e-12 && std::abs(v.value - w.value) < 1e-12;
        })) << w.x_frac;
}

TEST(SectionForces, StationsFollowStatics) {
    const double l = 5.0;
    const StationForces start{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
    // Without pieces: the start forces carried to the station.
    const StationForces bare = section_forces_at_station(start, {}, l, 0.4);
    const StationForces bare_want{1.0, 2.0, 3.0, 4.0, 5.0 + 3.0 * 2.0, 6.0 - 2.0 * 2.0, 0.0};
    for (std::size_t k = 0; k < 7; ++k) EXPECT_NEAR(bare[k], bare_want[k], 1e-12) << k;

    // A triangular piece 0 -> q over [0.2, 0.6] along local y.
    const double q = 12.0;
    const MemberLoadPiece piece{0.0, q, 0.2, 0.6, Vec3(0, 1, 0)};
    const std::vector<MemberLoadPiece> pieces{piece};
    const double span = 0.4 * l;
    struct Case {
        double xi, resultant, arm;  // resultant in front of the station and its distance to it
    };
    const std::vector<Case> cases = {
        {0.2, 0.0, 0.0},  // exactly at the start of the piece: nothing
        // Inside: the triangle 0 -> q r / span over r = 1 m, centroid 1/3 of r before the station.
        {0.4, q * (1.0 / span) * 1.0 / 2, 1.0 / 3},
        // Past it: the whole triangle, centroid 2/3 along the piece, 2 m before the station's
        // distance (3.5 m from the start; piece from 1 to 3 m).
        {0.7, q * span / 2, 3.5 - (1.0 + 2.0 * span / 3)},
    };
    const StationForces zero{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xi);
        const StationForces s = section_forces_at_station(zero, pieces, l, c.xi);
        EXPECT_NEAR(s[1], c.resultant, 1e-12);
        EXPECT_NEAR(s[5], -c.resultant * c.arm, 1e-12);
        EXPECT_EQ(s[0], 0.0);
        EXPECT_EQ(s[6], 0.0);
    }
}

// ---------------------------------------------------------------------------
// Beams solved by hand

// A member from node 1 at the origin to node 2 at (L, 0, 0), its loads and
// its solved end displacements written from a closed form, and what beam
// theory says of it: the section forces at x (local axes; the start end
// force is the section force at 0, the end force as reported its negation
// at L) and, where the test draws it, the deflection at x along `axis`
// (global) with the fraction of L where its magnitude peaks.
struct ClosedFormBeam {
    const char* name;
    double length;
    double force;  // the scale of its forces: tolerances are 1e-9 of force x length
    std::function<void(Frame&)> load_and_displace;
    std::function<StationForces(double)> statics;
    std::function<double(double)> deflection;  // none: the shape is not drawn
    int axis = 1;
    double peak_x_frac = 0.0;
};

std::vector<ClosedFormBeam> closed_form_beams() {
    std::vector<ClosedFormBeam> beams;
    {
        // Simply supported, w downwards on L: end shears wL/2, midspan moment
        // -wL^2/8 (sagging negative), end slopes -/+ w L^3 / 24 EI and the
        // deflection v(x) = -w x (L^3 - 2 L x^2 + x^3) / 24 EI, at midspan
        // -5 w L^4 / 384 EI.
        const double l = 4.0, w = 10e3;
        beams.push_back({"simply supported under a uniform load", l, w * l,
                         [=](Frame& fr) {
                             fr.b.line_load(1, 1, w, w, {0, -1, 0});
                             fr.displace(1, 5, -w * l * l * l / (24 * kEIz));
                             fr.displace(2, 5, w * l * l * l / (24 * kEIz));
                         },
                         [=](double x) { return StationForces{0, w * l / 2 - w * x, 0, 0, 0, -w * l * x / 2 + w * x * x / 2, 0}; },
                         [=](double x) { return -w * x * (l * l * l - 2 * l * x * x + x * x * x) / (24 * kEIz); }, 1,
                         0.5});
    }
    {
        // Cantilever fixed at the start, P downwards at the tip: M(x) = P (L - x),
        // tip deflection P L^3 / 3 EI and slope P L^2 / 2 EI, the cubic
        // v = -P x^2 (3L - x) / 6EI, largest at the tip.
        const double l = 3.0, p = 5e3;
        beams.push_back({"cantilever with a tip load", l, p,
                         [=](Frame& fr) {
                             fr.displace(2, 1, -p * l * l * l / (3 * kEIz));
                             fr.displace(2, 5, -p * l * l / (2 * kEIz));
                         },
                         [=](double x) { return StationForces{0, p, 0, 0, 0, p * (l - x), 0}; },
                         [=](double x) { return -p * x * x * (3 * l - x) / (6 * kEIz); }, 1, 1.0});
    }
    {
        // Simply supported, 0 -> q downwards over L: reactions qL/6 and qL/3,
        // V(x) = qL/6 - q x^2 / 2L, Mz(x) = -(qL/6) x + q x^3 / 6L; end slopes
        // -7 q L^3 / 360 EI and +8 q L^3 / 360 EI.
        const double l = 6.0, q = 9e3;
        beams.push_back({"simply supported under a triangular load", l, q * l,
                         [=](Frame& fr) {
                             fr.b.line_load(1, 1, 0.0, q, {0, -1, 0});
                             fr.displace(1, 5, -7 * q * l * l * l / (360 * kEIz));
                             fr.displace(2, 5, 8 * q * l * l * l / (360 * kEIz));
                         },
                         [=](double x) {
                             return StationForces{0, q * l / 6 - q * x * x / (2 * l), 0, 0, 0,
                                                  -q * l * x / 6 + q * x * x * x / (6 * l), 0};
                         },
                         {}});
    }
    {
        // Cantilever fixed at the start, uniform q along -z over [a, b] =
        // [0.3 L, 0.7 L], bending in the x-z plane about local y. With R the
        // resultant at its centroid c: before the load V = R, My = -R (c - x)
        // (a force -R z at c turns by +R c about y, the support by -R c);
        // inside, less the load r = x - a behind: V = R - q r,
        // My = -R (c - x) - q r^2 / 2; past it nothing. The tip values from
        // the point-load formulas integrated over the load:
        // w_tip = -q/6EI [L (b^3 - a^3) - (b^4 - a^4)/4], theta_y = q (b^3 - a^3) / 6EI.
        const double l = 4.0, q = 6e3, a = 0.3 * l, b = 0.7 * l;
        const double r = q * (b - a), c = (a + b) / 2;
        beams.push_back({"cantilever with a partial load along local z", l, r,
                         [=](Frame& fr) {
                             fr.b.line_load(1, 1, q, q, {0, 0, -1}, 0.3, 0.7);
                             fr.displace(2, 2, -q / (6 * kEIy) * (l * (b * b * b - a * a * a) - (b * b * b * b - a * a * a * a) / 4));
                             fr.displace(2, 4, q * (b * b * b - a * a * a) / (6 * kEIy));
                         },
                         [=](double x) {
                             if (x >= b) return StationForces{};
                             const double behind = std::max(x - a, 0.0);
                             return StationForces{0, 0, r - q * behind, 0, -r * (c - x) - q * behind * behind / 2, 0, 0};
                         },
                         {}});
    }
    return beams;
}

TEST(BeamResults, ClosedFormBeams) {
    for (const ClosedFormBeam& beam : closed_form_beams()) {
        SCOPED_TRACE(beam.name);
        const double l = beam.length;
        Frame fr;
        const auto start = fr.node(0, 0, 0);  // node 1
        const auto end = fr.node(l, 0, 0);    // node 2
        fr.member(start, end);
        beam.load_and_displace(fr);
        fr.b.z.analysis.options.include_member_deflected_shape = static_cast<bool>(beam.deflection);

        const MemberResults results = fr.recover();
        const document::MemberResult& r = result_of(results, 1);
        const double tol = 1e-9 * beam.force * l;
        const auto negated = [](StationForces s) {
            for (double& v : s) v = -v;
            return s;
        };
        const StationForces at_start = beam.statics(0.0);
        const StationForces at_end = negated(beam.statics(l));
        expect_forces(r.local_start_forces, at_start, tol, "local start");
        expect_forces(r.local_end_forces, at_end, tol, "local end");
        // Along X the local axes are the global ones.
        expect_forces(r.start_node_forces, at_start, tol, "global start");

        // The stations at the quarter points, and the series: the start, the
        // stations and the negated end forces.
        ASSERT_EQ(r.section_forces.size(), 3u);
        StationForces most = at_start, least = at_start;
        const auto widen = [&](const StationForces& s) {
            for (std::size_t k = 0; k < 7; ++k) {
                most[k] = std::max(most[k], s[k]);
                least[k] = std::min(least[k], s[k]);
            }
        };
        widen(at_end);
        for (std::size_t i = 0; i < 3; ++i) {
            const double x_frac = 0.25 * static_cast<double>(i + 1);
            EXPECT_EQ(station(r, i).x_frac, x_frac);
            expect_forces(station(r, i).forces, beam.statics(x_frac * l), tol, "station " + std::to_string(i));
            widen(beam.statics(x_frac * l));
        }
        ASSERT_EQ(r.internal_force_series.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r.internal_force_series[i].x_frac, 0.25 * static_cast<double>(i));
        expect_forces(r.internal_force_series.front().forces, at_start, tol, "series start");
        expect_forces(r.internal_force_series.back().forces, beam.statics(l), tol, "series end");
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r.internal_force_series[i + 1], r.section_forces[i]);

        // The envelopes hold the end forces as reported and the stations.
        expect_forces(r.local_maximums, most, tol, "local maximums");
        expect_forces(r.local_minimums, least, tol, "local minimums");
        expect_forces(r.maximums, most, tol, "maximums");
        expect_forces(r.minimums, least, tol, "minimums");

        if (!beam.deflection) {
            EXPECT_TRUE(r.member_displacements.empty());
            continue;
        }
        // The deflected shape at eleven samples, and its peak.
        const double peak = beam.deflection(beam.peak_x_frac * l);
        ASSERT_EQ(r.member_displacements.size(), 11u);
        for (std::size_t i = 0; i <= 10; ++i) {
            const double x_frac = static_cast<double>(i) / 10;
            const Vec3 want = Vec3::Unit(beam.axis) * beam.deflection(x_frac * l);
            EXPECT_DOUBLE_EQ(r.member_displacements[i].x_frac, x_frac);
            const document::Vector3& got = r.member_displacements[i].displacement;
            expect_vec(Vec3(got.x, got.y, got.z), want, 1e-9 * std::abs(peak), "sample " + std::to_string(i));
        }
        ASSERT_TRUE(r.member_displacement_peak.has_value());
        EXPECT_NEAR(r.member_displacement_peak->x_frac, beam.peak_x_frac, 1e-9);
        const document::Vector3& got = r.member_displacement_peak->displacement;
        expect_vec(Vec3(got.x, got.y, got.z), Vec3::Unit(beam.axis) * peak, 1e-9 * std::abs(peak), "peak");
    }
}

TEST(BeamResults, PointLoadBetweenTwoMembersGivesPabOverL) {
    // A simply supported beam split at a = 1.5 of L = 5 under P there
    // (nodes at 0, a, L). Closed forms, b = L - a:
    //   v(x <= a) = -P b x (L^2 - b^2 - x^2) / 6 L EI,
    //   theta_A = -P b (L^2 - b^2) / 6 L EI, theta_B = P a (L^2 - a^2) / 6 L EI.
    const double l = 5.0;
    const double a = 1.5;
    const double b = l - a;
    const double p = 8e3;
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(a, 0, 0);
    const auto n3 = fr.node(l, 0, 0);
    fr.member(n1, n2);
    fr.member(n2, n3);
    const double k = p / (6 * l * kEIz);
    fr.displace(n1, 5, -k * b * (l * l - b * b));
    fr.displace(n2, 1, -k * b * a * (l * l - b * b - a * a));
    fr.displace(n2, 5, -k * b * (l * l - b * b - 3 * a * a));
    fr.displace(n3, 5, k * a * (l * l - a * a));

    const MemberResults results = fr.recover();
    const double tol = 1e-9 * p * l;
    const double moment = p * a * b / l;
    const document::MemberResult& left = result_of(results, 1);
    const document::MemberResult& right = result_of(results, 2);
    expect_forces(left.local_start_forces, {0, p * b / l, 0, 0, 0, 0, 0}, tol, "left support");
    expect_forces(left.local_end_forces, {0, -p * b / l, 0, 0, 0, moment, 0}, tol, "left at the load");
    expect_forces(right.local_start_forces, {0, -p * a / l, 0, 0, 0, -moment, 0}, tol, "right at the load");
    expect_forces(right.local_end_forces, {0, p * a / l, 0, 0, 0, 0, 0}, tol, "right support");
    // The envelopes hold the end forces as reported and the stations: the
    // left member's end carries +Pab/L, its stations -(Pb/L) x, down to
    // -3/4 Pab/L; the right member starts at -Pab/L and runs to 0.
    EXPECT_NEAR(left.local_maximums->mz, moment, tol);
    EXPECT_NEAR(left.local_minimums->mz, -0.75 * moment, tol);
    EXPECT_NEAR(left.maximums->mz, moment, tol);
    EXPECT_NEAR(right.local_minimums->mz, -moment, tol);
    EXPECT_NEAR(right.local_maximums->mz, 0.0, tol);
    EXPECT_NEAR(right.minimums->mz, -moment, tol);
    EXPECT_NEAR(left.local_maximums->fy, p * b / l, tol);
    EXPECT_NEAR(left.local_minimums->fy, -p * b / l, tol);
    EXPECT_NEAR(right.local_minimums->fy, -p * a / l, tol);
    EXPECT_NEAR(right.local_maximums->fy, p * a / l, tol);
}

TEST(BeamResults, SkewMemberHasTheLocalResultsOfItsAxisAlignedTwin) {
    // The same local state on a member along X and on one along (1, 2, 2)/3
    // with a roll: the local blocks agree, the global ones are R^T of them.
    const double l = 3.0;
    const double roll = 0.4;
    const Vec3 axis = Vec3(1, 2, 2) / 3.0;
    const Vec3 ls(0.01, -0.004, 0.002);  // start translation, local
    const Vec3 lr(0.001, 0.003, -0.002);
    const Vec3 es(0.012, 0.006, -0.003);
    const Vec3 er(-0.002, 0.001, 0.004);
    const Vec3 load_local(0.3, -1.0, 0.5);

    MemberResults results[2];
    Mat3 rotations[2];
    for (int twin = 0; twin < 2; ++twin) {
        Frame fr;
        const Vec3 start(1.0, -2.0, 0.5);
        const Vec3 end = start + l * (twin == 0 ? Vec3(1, 0, 0) : axis);
        const auto n1 = fr.node(start.x(), start.y(), start.z());
        const auto n2 = fr.node(end.x(), end.y(), end.z());
        fr.member(n1, n2).rotation_angle = twin == 0 ? 0.0 : roll;
        const Mat3 r = member_local_rotation(twin == 0 ? 0.0 : roll, start, end);
        rotations[twin] = r;
        const Vec3 d = r.transpose() * load_local;
        fr.b.line_load(1, 1, 2e3, 5e3, {d.x(), d.y(), d.z()}, 0.1, 0.8);
        fr.translate(n1, r.transpose() * ls);
        fr.rotate(n1, r.transpose() * lr);
        fr.translate(n2, r.transpose() * es);
        fr.rotate(n2, r.transpose() * er);
        fr.b.z.analysis.options.include_member_deflected_shape = true;
        results[twin] = fr.recover();
    }
    const document::MemberResult& a = result_of(results[0], 1);
    const document::MemberResult& b = result_of(results[1], 1);
    const double tol = 1e-6 * std::max(std::abs(a.local_start_forces->fx), 1e4);
    expect_forces(b.local_start_forces, station_forces_of(*a.local_start_forces), tol, "local start");
    expect_forces(b.local_end_forces, station_forces_of(*a.local_end_forces), tol, "local end");
    expect_forces(b.local_maximums, station_forces_of(*a.local_maximums), tol, "local maximums");
    expect_forces(b.local_minimums, station_forces_of(*a.local_minimums), tol, "local minimums");
    for (std::size_t i = 0; i < 3; ++i)
        expect_forces(station(b, i).forces, station_forces_of(station(a, i).forces), tol, "station");
    const auto values = [](const NodeDisplacement& d) {
        return std::array<double, 7>{d.dx, d.dy, d.dz, d.rx, d.ry, d.rz, d.warp};
    };
    const auto da = values(*a.local_displacement_end_node);
    const auto db = values(*b.local_displacement_end_node);
    for (std::size_t k = 0; k < 7; ++k) EXPECT_NEAR(db[k], da[k], 1e-12) << k;
    // Global end forces and samples are the local ones turned by R^T.
    const Vec3 fa(a.start_node_forces->fx, a.start_node_forces->fy, a.start_node_forces->fz);
    const Vec3 fb(b.start_node_forces->fx, b.start_node_forces->fy, b.start_node_forces->fz);
    expect_vec(fb, rotations[1].transpose() * fa, tol, "global start force");
    for (std::size_t i = 0; i <= 10; ++i) {
        const auto& sa = a.member_displacements.at(i).displacement;
        const auto& sb = b.member_displacements.at(i).displacement;
        expect_vec(Vec3(sb.x, sb.y, sb.z), rotations[1].transpose() * Vec3(sa.x, sa.y, sa.z), 1e-12, "sample");
    }
    EXPECT_NEAR(b.member_displacement_peak->x_frac, a.member_displacement_peak->x_frac, 1e-9);
}

TEST(BeamResults, EndOffsetCarriesTheMomentToTheNode) {
    // A cantilever whose start sits e = 0.5 beyond its fixed node: the
    // flexible part is L - e long; at the offset end the moment is P (L - e),
    // at the node P L.
    const double l = 3.0;
    const double e = 0.5;
    const double p = 4e3;
    const double lf = l - e;
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(l, 0, 0);
    fr.member(n1, n2).start_offset = document::MemberEndOffset{e, 0.0, 0.0};
    fr.displace(n2, 1, -p * lf * lf * lf / (3 * kEIz));
    fr.displace(n2, 5, -p * lf * lf / (2 * kEIz));
    const MemberResults results = fr.recover();
    const document::MemberResult& r = result_of(results, 1);
    const double tol = 1e-9 * p * l;
    expect_forces(r.local_start_forces, {0, p, 0, 0, 0, p * lf, 0}, tol, "offset end");
    expect_forces(r.start_node_forces, {0, p, 0, 0, 0, p * l, 0}, tol, "node");
}

TEST(BeamResults, RecordsByMemberKindAndId) {
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(2, 0, 0);
    fr.member(n1, n2, MemberType::Rigid);
    fr.member(n1, n2).section = 9;  // no such section: no record
    auto& twin_a = fr.member(n1, n2, MemberType::Truss);
    twin_a.id = 5;
    auto& twin_b = fr.member(n1, n2);
    twin_b.id = 5;  // the later member with the same id wins
    fr.member(n1, n2, MemberType::Tension).id = 7;
    fr.member(n1, n2, MemberType::Cable).id = 8;
    fr.displace(n2, 0, 1e-4);
    const MemberResults results = fr.recover();
    EXPECT_EQ(results.count(1), 0u);
    EXPECT_EQ(results.count(2), 0u);
    ASSERT_EQ(results.count(5), 1u);
    EXPECT_EQ(results.at(5).section_forces.size(), 3u);  // the beam's record, not the truss's
    // The ids a set keeps when no record is formed are the records' ids.
    std::vector<std::uint32_t> record_ids;
    for (const auto& [id, record] : results) record_ids.push_back(id);
    EXPECT_EQ(member_record_ids(model::PreparedModel(fr.b.z)), record_ids);
    EXPECT_EQ(record_ids, (std::vector<std::uint32_t>{5, 7, 8}));

    Frame rigid_only;
    const auto a = rigid_only.node(0, 0, 0);
    const auto b = rigid_only.node(1, 0, 0);
    rigid_only.member(a, b, MemberType::Rigid);
    EXPECT_TRUE(rigid_only.recover().empty());
    EXPECT_TRUE(member_record_ids(model::PreparedModel(rigid_only.b.z)).empty());
}

// ---------------------------------------------------------------------------
// Axial members

TEST(AxialResults, TrussInTensionAlongASkewChord) {
    const double l = 5.0;
    const double n = 2e5;
    const Vec3 e(0.6, 0.8, 0.0);
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(3, 4, 0);
    fr.member(n1, n2, MemberType::Truss);
    fr.translate(n2, e * (n * l / kEA));
    const MemberResults results = fr.recover();
    const document::MemberResult& r = result_of(results, 1);
    const double tol = 1e-9 * n;
    expect_forces(r.local_start_forces, {-n, 0, 0, 0, 0, 0, 0}, tol, "local start");
    expect_forces(r.local_end_forces, {n, 0, 0, 0, 0, 0, 0}, tol, "local end");
    expect_forces(r.start_node_forces, {-n * e.x(), -n * e.y(), 0, 0, 0, 0, 0}, tol, "global start");
    expect_forces(r.end_node_forces, {n * e.x(), n * e.y(), 0, 0, 0, 0, 0}, tol, "global end");
    // The envelopes over the two ends as reported: +N and -N.
    EXPECT_NEAR(r.local_maximums->fx, n, tol);
    EXPECT_NEAR(r.local_minimums->fx, -n, tol);
    EXPECT_NEAR(r.maximums->fy, n * e.y(), tol);
    EXPECT_NEAR(r.minimums->fy, -n * e.y(), tol);
    EXPECT_NEAR(r.local_displacement_end_node->dx, n * l / kEA, 1e-15);
    EXPECT_TRUE(r.section_forces.empty());
    EXPECT_TRUE(r.internal_force_series.empty());
}

TEST(AxialResults, TrussCarriesItsLineLoadToTheNodes) {
    // A transverse load on a truss reaches the nodes as end shears only.
    const double l = 4.0;
    const double w = 3e3;
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(l, 0, 0);
    fr.member(n1, n2, MemberType::Truss);
    fr.b.line_load(1, 1, w, w, {0, -1, 0});
    const MemberResults results = fr.recover();
    const document::MemberResult& r = result_of(results, 1);
    expect_forces(r.local_start_forces, {0, w * l / 2, 0, 0, 0, 0, 0}, 1e-9, "local start");
    expect_forces(r.end_node_forces, {0, w * l / 2, 0, 0, 0, 0, 0}, 1e-9, "global end");
}

TEST(AxialResults, ActiveSetPretensionAndCoincidentNodes) {
    const double stretch = 1e-5;
    const double n = kEA * stretch / 2.0;
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(2, 0, 0);
    const auto n3 = fr.node(2, 0, 0);  // coincides with n2
    fr.member(n1, n2, MemberType::Tension).pretension = 1e3;  // 1
    fr.member(n1, n2, MemberType::Tension);                   // 2
    fr.member(n1, n2, MemberType::Truss);                     // 3
    fr.member(n2, n3, MemberType::Truss);                     // 4
    fr.member(n1, n2, MemberType::Compression);               // 5
    fr.displace(n2, 0, stretch);
    const elements::ActiveSet active{{2, false}, {3, false}, {5, true}};
    const MemberResults results = fr.recover(document::LoadReference::load_case(1), active);
    const document::MemberResult zero = zero_member_result();

    // Not in the set: engaged, its pretension added to the elastic force.
    expect_forces(results.at(1).local_start_forces, {-n - 1e3, 0, 0, 0, 0, 0, 0}, 1e-6, "pretensioned");
    // Listed as disengaged: no axial force, and no load of its own to carry.
    expect_forces(results.at(2).local_start_forces, {0, 0, 0, 0, 0, 0, 0}, 0.0, "slack");
    expect_forces(results.at(2).local_end_forces, {0, 0, 0, 0, 0, 0, 0}, 0.0, "slack");
    // A Truss is never switched off; an engaged Compression member counts.
    expect_forces(results.at(3).local_end_forces, {n, 0, 0, 0, 0, 0, 0}, 1e-6, "truss");
    expect_forces(results.at(5).local_end_forces, {n, 0, 0, 0, 0, 0, 0}, 1e-6, "engaged strut");
    EXPECT_EQ(results.at(4), zero);  // coinciding end nodes
    EXPECT_TRUE(zero.local_start_forces.has_value());
    EXPECT_FALSE(zero.member_displacement_peak.has_value());
}

TEST(AxialResults, CableReportsItsTensions) {
    // A weightless cable stretched by d along X: T = EA d / L.
    const double l = 10.0;
    const double d = 2e-3;
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(l, 0, 0);
    fr.member(n1, n2, MemberType::Cable);
    fr.displace(n2, 0, d);
    const MemberResults results = fr.recover();
    const document::MemberResult& r = result_of(results, 1);
    const double t = kEA * d / l;
    expect_forces(r.local_start_forces, {-t, 0, 0, 0, 0, 0, 0}, 1e-6 * t, "local start");
    expect_forces(r.local_end_forces, {t, 0, 0, 0, 0, 0, 0}, 1e-6 * t, "local end");
    expect_forces(r.start_node_forces, {-t, 0, 0, 0, 0, 0, 0}, 1e-6 * t, "global start");
    expect_forces(r.end_node_forces, {t, 0, 0, 0, 0, 0, 0}, 1e-6 * t, "global end");
    EXPECT_EQ(*r.local_displacement_end_node, NodeDisplacement{});
    EXPECT_NEAR(r.local_maximums->fx, t, 1e-6 * t);
    EXPECT_NEAR(r.local_minimums->fx, -t, 1e-6 * t);
    EXPECT_TRUE(r.section_forces.empty());
}

// ---------------------------------------------------------------------------
// Second-order states

TEST(SecondOrderResults, PDeltaShearOfAChordTurnedUnderCompression) {
    // A column along global Y under compression P whose top has swayed by D
    // along global X, its rotations following the chord (no bending): the
    // statics of the deformed member asks for end shears P D / L in both
    // formulations, and suppressing global X removes them. The column's
    // local axes are x = Y, y = Z, z = X, so the sway is along local z.
    const double l = 3.0;
    const double p = 1e5;
    const double sway = 0.02;
    struct Case {
        const char* name;
        document::PDeltaFormulation formulation;
        std::vector<std::string> suppress;
        double shear;
    };
    const std::vector<Case> cases = {
        {"consistent", document::PDeltaFormulation::Consistent, {}, p * sway / l},
        {"simplified", document::PDeltaFormulation::Simplified, {}, p * sway / l},
        {"suppress x", document::PDeltaFormulation::Consistent, {"x"}, 0.0},
        {"suppress X", document::PDeltaFormulation::Consistent, {"X"}, 0.0},
        {"suppress W", document::PDeltaFormulation::Consistent, {"W"}, p * sway / l},
        {"suppress Z", document::PDeltaFormulation::Consistent, {"Z"}, p * sway / l},
    };
    std::vector<document::MemberResult> by_case;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame fr;
        const auto n1 = fr.node(0, 0, 0);
        const auto n2 = fr.node(0, l, 0);
        fr.member(n1, n2);
        fr.b.z.analysis.options.pdelta_formulation = c.formulation;
        fr.b.z.analysis.options.pdelta_suppress_axes = c.suppress;
        fr.displace(n2, 1, -p * l / kEA);
        fr.displace(n2, 0, sway);
        // Turning Y towards X is a negative turn about Z.
        fr.displace(n1, 5, -sway / l);
        fr.displace(n2, 5, -sway / l);
        const MemberResults results =
            fr.recover(document::LoadReference::load_case(1), {}, model::SetFormulation::PDelta);
        const document::MemberResult& r = result_of(results, 1);
        const double tol = 1e-9 * p;
        EXPECT_NEAR(r.local_start_forces->fz, c.shear, tol);
        EXPECT_NEAR(r.local_end_forces->fz, -c.shear, tol);
        EXPECT_NEAR(r.start_node_forces->fx, c.shear, tol);
        // The axial force (up to the geometric stiffness's own P^2/EA term).
        EXPECT_NEAR(r.local_start_forces->fx, p, 1e-3 * p);
        if (c.shear != 0.0) {
            // A rigid turn of the chord bends nothing.
            EXPECT_NEAR(r.local_start_forces->my, 0.0, tol * l);
            EXPECT_NEAR(r.local_end_forces->my, 0.0, tol * l);
        }
        by_case.push_back(r);
    }
    EXPECT_EQ(by_case[2], by_case[3]);  // "x" is "X"
    EXPECT_EQ(by_case[4], by_case[0]);  // "W" names no axis
}

TEST(SecondOrderResults, FailedGeometricCondensationFallsBackWithAWarning) {
    // Twist released at both ends leaves the condensation no stiffness to
    // work with; with an axial end spring the P-Delta recovery tries it,
    // warns once and still gives the member its record.
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(3, 0, 0);
    auto& start = fr.b.hinge(1);
    start.translational_release_vx = 1e9;
    start.rotational_release_mx = 0.0;
    fr.b.hinge(2).rotational_release_mx = 0.0;
    auto& m = fr.member(n1, n2);
    m.start_hinge = 1;
    m.end_hinge = 2;
    fr.displace(n2, 0, -1e-4);
    const auto log = std::make_shared<logging::CapturingLogger>(logging::Level::Warn);
    MemberResults results;
    {
        const logging::ScopedLogger scope(log, logging::LevelFilter::Trace);
        results = fr.recover(document::LoadReference::load_case(1), {}, model::SetFormulation::PDelta);
    }
    ASSERT_EQ(results.count(1), 1u);
    int condensation_warnings = 0;
    for (const auto& e : log->entries()) {
        if (e.message.rfind("member 1: K_g condensation for recovery failed (", 0) == 0 &&
            e.message.ends_with("); recovering K_e + K_g through the member's own modes"))
            ++condensation_warnings;
    }
    EXPECT_EQ(condensation_warnings, 1);
    EXPECT_TRUE(results.at(1).local_start_forces.has_value());
}

TEST(SecondOrderResults, CorotationalMemberTurnedRigidlyAndStretched) {
    // Both nodes turned with the chord by 0.5 rad and the chord stretched by
    // d: only the axial force N = EA d / L remains, along the current chord.
    const double l = 2.0;
    const double d = 1e-3;
    const double angle = 0.5;
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(l, 0, 0);
    fr.member(n1, n2);
    const Vec3 chord = (l + d) * Vec3(std::cos(angle), std::sin(angle), 0.0);
    fr.translate(n2, chord - Vec3(l, 0, 0));
    fr.rotate(n1, Vec3(0, 0, angle));
    fr.rotate(n2, Vec3(0, 0, angle));
    const MemberResults results =
        fr.recover(document::LoadReference::load_case(1), {}, model::SetFormulation::Corotational);
    const document::MemberResult& r = result_of(results, 1);
    const double n = kEA * d / l;
    const double tol = 1e-6 * n;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    expect_forces(r.start_node_forces, {-n * c, -n * s, 0, 0, 0, 0, 0}, tol, "global start");
    // Reported in the initial member axes (here the global ones).
    expect_forces(r.local_start_forces, {-n * c, -n * s, 0, 0, 0, 0, 0}, tol, "local start");
    expect_forces(r.local_end_forces, {n * c, n * s, 0, 0, 0, 0, 0}, tol, "local end");
    expect_forces(station(r, 1).forces, {-n * c, -n * s, 0, 0, 0, 0, 0}, tol, "midspan station");
}

// ---------------------------------------------------------------------------
// Semi-rigid recovery

TEST(SemiRigid, HingedBeamBetweenFixedNodesRecoversSimpleSpan) {
    // Both nodes held, both member ends pinned about z: the member turns on
    // its own, so it is a simple span: shears wL/2, no end moments, wL^2/8
    // at midspan.
    const double l = 4.0;
    const double w = 6e3;
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(l, 0, 0);
    fr.b.hinge(1).rotational_release_mz = 0.0;
    auto& m = fr.member(n1, n2);
    m.start_hinge = 1;
    m.end_hinge = 1;
    fr.b.line_load(1, 1, w, w, {0, -1, 0});
    const MemberResults results = fr.recover();
    const document::MemberResult& r = result_of(results, 1);
    const double tol = 1e-9 * w * l * l;
    expect_forces(r.local_start_forces, {0, w * l / 2, 0, 0, 0, 0, 0}, tol, "start");
    expect_forces(r.local_end_forces, {0, w * l / 2, 0, 0, 0, 0, 0}, tol, "end");
    EXPECT_NEAR(station(r, 1).forces.mz, -w * l * l / 8, tol);
}

TEST(SemiRigid, RotationalSpringsBetweenPinAndClamp) {
    // Held nodes, end springs k about z, uniform w: the end moment is
    //   M = (w L^2 / 12) beta / (1 + beta), beta = k L / 2EI,
    // from the spring rotation M / k = w L^3 / 24EI - M L / 2EI.
    const double l = 4.0;
    const double w = 6e3;
    struct Case {
        const char* name;
        double k;
        double moment;
    };
    const double fixed = w * l * l / 12;
    const std::vector<Case> cases = {
        {"beta 1", 2 * kEIz / l, fixed / 2},
        {"beta 3", 6 * kEIz / l, fixed * 3 / 4},
        {"very stiff", 1e9 * kEIz / l, fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame fr;
        const auto n1 = fr.node(0, 0, 0);
        const auto n2 = fr.node(l, 0, 0);
        fr.b.hinge(1).rotational_release_mz = c.k;
        auto& m = fr.member(n1, n2);
        m.start_hinge = 1;
        m.end_hinge = 1;
        fr.b.line_load(1, 1, w, w, {0, -1, 0});
        const MemberResults results = fr.recover();
        const document::MemberResult& r = result_of(results, 1);
        EXPECT_NEAR(r.local_start_forces->mz, c.moment, 1e-6 * fixed);
        EXPECT_NEAR(r.local_end_forces->mz, -c.moment, 1e-6 * fixed);
        EXPECT_NEAR(r.local_start_forces->fy, w * l / 2, 1e-6 * w * l);
    }
}

struct BeamMatrix {
    Frame fr;
    Matrix14 k;
    BeamMatrix() {
        const auto n1 = fr.node(0, 0, 0);
        const auto n2 = fr.node(4, 0, 0);
        const auto& m = fr.member(n1, n2);
        const elements::AssemblyContext ctx = assembly_context();
        k = *elements::member_local_stiffness(m, ctx.nodes, ctx.materials, ctx.sections);
    }
    elements::AssemblyContext assembly_context() const {
        elements::AssemblyContext ctx;
        for (const auto& x : fr.b.z.model.materials) ctx.materials[x.id] = &x;
        for (const auto& x : fr.b.z.model.sections) ctx.sections[x.id] = &x;
        for (const auto& x : fr.b.z.model.nodes) ctx.nodes[x.id] = &x;
        return ctx;
    }
};

TEST(SemiRigid, MemberLoadsAtReleasedDofsJoinOnlyWhenAsked) {
    // Pinned about z at both ends, nodes held, uniform load: with the member
    // loads the end moments vanish; without them the released DOFs carry
    // -f_eq there.
    BeamMatrix b;
    const double w = 5e3;
    const double l = 4.0;
    Vector14 f_eq = Vector14::Zero();
    f_eq[1] = f_eq[8] = w * l / 2;
    f_eq[5] = w * l * l / 12;
    f_eq[12] = -w * l * l / 12;
    elements::MemberEndReleases rel;
    rel.start[5] = rel.end[5] = elements::ReleaseState::released();
    const Vector14 u = Vector14::Zero();
    const Vector14 with = recover_semi_rigid_end_forces(b.k, u, f_eq, rel, true, {}, Mat3::Identity());
    const Vector14 without = recover_semi_rigid_end_forces(b.k, u, f_eq, rel, false, {}, Mat3::Identity());
    EXPECT_NEAR(with[5], 0.0, 1e-6);
    EXPECT_NEAR(with[12], 0.0, 1e-6);
    EXPECT_NEAR(with[1], -w * l / 2, 1e-6);
    EXPECT_NEAR(without[5], -f_eq[5], 1e-6);
    EXPECT_NEAR(without[12], -f_eq[12], 1e-6);
    // No release at all: K u - f_eq.
    const Vector14 plain = recover_semi_rigid_end_forces(b.k, u, f_eq, {}, true, {}, Mat3::Identity());
    EXPECT_EQ(plain, Vector14(-f_eq));
}

TEST(SemiRigid, SpringsWithoutStiffnessActAsReleases) {
    BeamMatrix b;
    Vector14 u = Vector14::Zero();
    u[8] = 0.01;
    u[12] = 0.002;
    u[5] = -0.001;
    elements::MemberEndReleases released;
    released.end[5] = elements::ReleaseState::released();
    const Vector14 want = recover_semi_rigid_end_forces(b.k, u, Vector14::Zero(), released, false, {}, Mat3::Identity());
    EXPECT_NEAR(want[12], 0.0, 1e-6);
    for (const double k : {0.0, -5.0, kNaN}) {
        SCOPED_TRACE(k);
        elements::MemberEndReleases spring;
        spring.end[5] = elements::ReleaseState::spring(k);
        const Vector14 got = recover_semi_rigid_end_forces(b.k, u, Vector14::Zero(), spring, false, {}, Mat3::Identity());
        EXPECT_EQ(got, want);
    }
}

TEST(SemiRigid, TwistReleasedAtBothEndsIsSingularAndKeepsZeroTwist) {
    // Free twist at both ends leaves the member no torsional stiffness of its
    // own; the released twists are taken as zero and bending is unaffected.
    BeamMatrix b;
    Vector14 u = Vector14::Zero();
    u[3] = 0.01;
    u[10] = -0.02;
    u[8] = 0.003;
    elements::MemberEndReleases rel;
    rel.start[3] = rel.end[3] = elements::ReleaseState::released();
    // A torque at the released DOFs has nothing to act against either.
    Vector14 f_eq = Vector14::Zero();
    f_eq[3] = 7.0;
    const auto log = std::make_shared<logging::CapturingLogger>();
    Vector14 got;
    {
        const logging::ScopedLogger scope(log, logging::LevelFilter::Trace);
        got = recover_semi_rigid_end_forces(b.k, u, f_eq, rel, true, {}, Mat3::Identity());
    }
    ASSERT_EQ(log->entries().size(), 1u);
    EXPECT_EQ(log->entries()[0].level, logging::Level::Warn);
    EXPECT_EQ(log->entries()[0].target, "zelk_calculations::functions::results");
    EXPECT_EQ(log->entries()[0].message, "Semi-rigid recovery: (K_rr + diag(k)) is singular. Falling back to r = 0.");
    Vector14 bending_only = u;
    bending_only[3] = bending_only[10] = 0.0;
    const Vector14 want = b.k * bending_only - f_eq;
    for (int i = 0; i < 14; ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, std::abs(want[i]))) << i;
    EXPECT_EQ(got[3], -7.0);
    EXPECT_EQ(got[10], 0.0);
}

TEST(SemiRigid, ReleaseAboutTurnedHingeAxes) {
    // Hinge axes turned by 90 degrees about the member axis (x = X, y = Z,
    // so z = -Y): releasing their z frees the rotation about local y.
    BeamMatrix b;
    Vector14 u = Vector14::Zero();
    u[9] = 0.004;
    u[11] = 0.001;
    u[8] = 0.002;
    elements::MemberEndReleases about_y;
    about_y.end[4] = elements::ReleaseState::released();
    const Vector14 want = recover_semi_rigid_end_forces(b.k, u, Vector14::Zero(), about_y, false, {}, Mat3::Identity());

    elements::MemberEndReleases about_frame_z;
    about_frame_z.end[5] = elements::ReleaseState::released();
    elements::ReleaseFrames frames;
    frames.end = elements::AxesFrame{Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0)};
    const Vector14 got = recover_semi_rigid_end_forces(b.k, u, Vector14::Zero(), about_frame_z, false, frames,
                                                       Mat3::Identity());
    for (int i = 0; i < 14; ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, std::abs(want[i]))) << i;
    EXPECT_NEAR(got[11], 0.0, 1e-6);
}

// ---------------------------------------------------------------------------
// Envelopes and the internal force series

TEST(Envelopes, MaxAndMinIgnoreNaNAndKeepTheFirstOnTies) {
    struct Case {
        double a, b, max, min;
    };
    const std::vector<Case> cases = {
        {1.0, 2.0, 2.0, 1.0}, {2.0, 1.0, 2.0, 1.0}, {kNaN, 3.0, 3.0, 3.0}, {3.0, kNaN, 3.0, 3.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(envelope_max(c.a, c.b), c.max);
        EXPECT_EQ(envelope_min(c.a, c.b), c.min);
    }
    EXPECT_TRUE(std::signbit(envelope_max(-0.0, 0.0)));  // tie: the first stays
    EXPECT_TRUE(std::isnan(envelope_max(kNaN, kNaN)));
}

TEST(Envelopes, BeamBlocksFoldTheReportedEndsAndTheStations) {
    // A vertical member: local x = global Y, local y = global Z, local z = global X.
    // Shear 10 along local y, Mz(x) = -10 x (L = 2), end bimoments 3 and 5.
    const Mat3 r = member_local_rotation(0.0, Vec3::Zero(), Vec3(0, 2, 0));
    Vector14 reported = Vector14::Zero();
    reported[1] = 10.0;   // start shear along local y
    reported[6] = 3.0;    // start bimoment
    reported[8] = -10.0;  // end shear: the node pulls back
    reported[12] = 20.0;  // end moment: the section at the end carries -20
    reported[13] = 5.0;   // end bimoment
    Vector14 global = Vector14::Zero();
    for (int base : {0, 7}) {
        const Vec3 f = r.transpose() * reported.segment<3>(base);
        const Vec3 m = r.transpose() * reported.segment<3>(base + 3);
        global.segment<3>(base) = f;
        global.segment<3>(base + 3) = m;
        global[base + 6] = reported[base + 6];
    }
    const MemberStations stations({0.0, 10.0, 0.0, 0.0, 0.0, 0.0, 3.0}, {}, 2.0);
    document::MemberResult rec;
    fill_beam_blocks(reported, global, r, BeamDiagram{stations, std::nullopt}, kQuarterPoints, true, rec);

    // The end values enter as reported: the shear is 10 at the start and
    // along the member, -10 at the end; the moment 0 at the start, -5, -10,
    // -15 at the stations and +20 at the end; the bimoment 3 and 5 at the
    // ends and 0 at the stations.
    ASSERT_EQ(rec.section_forces.size(), 3u);
    EXPECT_EQ(rec.section_forces[1].x_frac, 0.5);
    EXPECT_EQ(rec.section_forces[1].forces.mz, -10.0);
    EXPECT_EQ(rec.local_maximums->fy, 10.0);
    EXPECT_EQ(rec.local_minimums->fy, -10.0);
    EXPECT_EQ(rec.local_maximums->mz, 20.0);
    EXPECT_EQ(rec.local_minimums->mz, -15.0);
    EXPECT_EQ(rec.local_maximums->bw, 5.0);
    EXPECT_EQ(rec.local_minimums->bw, 0.0);  // the stations carry none
    // The global bimoment envelope is that of the two ends alone.
    EXPECT_EQ(rec.maximums->bw, 5.0);
    EXPECT_EQ(rec.minimums->bw, 3.0);
    // Global: the shear along local y is along global Z, the moments about
    // local z are about global X.
    EXPECT_NEAR(rec.maximums->fz, 10.0, 1e-12);
    EXPECT_NEAR(rec.minimums->fz, -10.0, 1e-12);
    EXPECT_NEAR(rec.maximums->mx, 20.0, 1e-12);
    EXPECT_NEAR(rec.minimums->mx, -15.0, 1e-12);
    EXPECT_NEAR(rec.minimums->mz, 0.0, 1e-12);

    // The series: the start, the three stations, the end negated.
    ASSERT_EQ(rec.internal_force_series.size(), 5u);
    const double places[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rec.internal_force_series[i].x_frac, places[i]);
        EXPECT_EQ(rec.internal_force_series[i].forces.mz, -20.0 * places[i]);
    }
    EXPECT_EQ(rec.internal_force_series.back().forces.bw, -5.0);

    document::MemberResult no_series;
    fill_beam_blocks(reported, global, r, BeamDiagram{stations, std::nullopt}, kQuarterPoints, false, no_series);
    EXPECT_TRUE(no_series.internal_force_series.empty());
    EXPECT_EQ(no_series.section_forces.size(), 3u);

    // Stations asked elsewhere (a piece of a divided member) stand there.
    const double own[] = {0.1, 0.6};
    document::MemberResult piece;
    fill_beam_blocks(reported, global, r, BeamDiagram{stations, std::nullopt}, own, true, piece);
    ASSERT_EQ(piece.section_forces.size(), 2u);
    EXPECT_EQ(piece.section_forces[0].x_frac, 0.1);
    EXPECT_NEAR(piece.section_forces[1].forces.mz, -12.0, 1e-12);
    EXPECT_EQ(piece.internal_force_series.size(), 4u);

    // A record that holds the end blocks and the stations (a sum of records)
    // gets the same envelopes from them.
    document::MemberResult summed;
    summed.section_forces = rec.section_forces;
    const auto block = [](const Vector14& v, int base) {
        return document::NodeForces{v[base],     v[base + 1], v[base + 2], v[base + 3],
                                    v[base + 4], v[base + 5], v[base + 6]};
    };
    summed.local_start_forces = block(reported, 0);
    summed.local_end_forces = block(reported, 7);
    summed.start_node_forces = block(global, 0);
    summed.end_node_forces = block(global, 7);
    fill_beam_envelopes(r, summed);
    EXPECT_EQ(summed.maximums, rec.maximums);
    EXPECT_EQ(summed.minimums, rec.minimums);
    EXPECT_EQ(summed.local_maximums, rec.local_maximums);
    EXPECT_EQ(summed.local_minimums, rec.local_minimums);
}

TEST(Envelopes, AStationThatIsNotANumberChangesNoEnvelope) {
    const Mat3 r = Mat3::Identity();
    document::MemberResult rec;
    rec.local_start_forces = NodeForces{-100, 1, 2, 3, 4, 5, 6};
    rec.local_end_forces = NodeForces{100, -1, -2, -3, -4, -5, -6};
    rec.start_node_forces = rec.local_start_forces;
    rec.end_node_forces = rec.local_end_forces;
    rec.section_forces = {{0.25, NodeForces{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 0}},
                          {0.5, NodeForces{-100, 50, 0, 0, 0, 0, 0}},
                          {0.75, NodeForces{kNaN, -50, 0, 0, 0, 0, 0}}};
    fill_beam_envelopes(r, rec);
    EXPECT_EQ(rec.local_maximums, (NodeForces{100, 50, 2, 3, 4, 5, 6}));
    EXPECT_EQ(rec.local_minimums, (NodeForces{-100, -50, -2, -3, -4, -5, -6}));
    EXPECT_EQ(rec.maximums->fy, 50.0);
    EXPECT_EQ(rec.minimums->fx, -100.0);
}

TEST(Envelopes, SkewMemberLoadedInBothPlanesHoldsItsEndsAndStationsInEveryAxis) {
    // A member along (3, 1.5, 2) with a roll, clamped at its start and its
    // end turned a little: a uniform load along local -y with an axial part
    // over [0, 0.6] of it, a trapezoid along local z over [0.45, 1]. The
    // section forces are formed here by statics from the recovered start
    // forces (each load's resultant and moment about the station in closed
    // form); the envelopes are the extremes of the reported ends and those
    // stations, in member axes and turned into global axes.
    const Vec3 start(1.0, 0.5, -1.0);
    const Vec3 end = start + Vec3(3.0, 1.5, 2.0);
    const double roll = 0.3;
    Frame fr;
    const auto n1 = fr.node(start.x(), start.y(), start.z());
    const auto n2 = fr.node(end.x(), end.y(), end.z());
    fr.member(n1, n2).rotation_angle = roll;
    const Mat3 r = member_local_rotation(roll, start, end);
    struct Load {
        double q0, q1, a, b;
        Vec3 local;
    };
    const Load loads[] = {{4e3, 4e3, 0.0, 0.6, Vec3(0.2, -1.0, 0.0)}, {2e3, 9e3, 0.45, 1.0, Vec3(0.0, 0.0, 1.0)}};
    for (const Load& l : loads) {
        const Vec3 d = r.transpose() * l.local;
        fr.b.line_load(1, 1, l.q0, l.q1, {d.x(), d.y(), d.z()}, l.a, l.b);
    }
    fr.rotate(n2, r.transpose() * Vec3(0.0, 0.0, 2e-4));
    const MemberResults results = fr.recover();
    const document::MemberResult& rec = result_of(results, 1);
    const double length = (end - start).norm();

    const StationForces s0 = station_forces_of(*rec.local_start_forces);
    // The station forces at x (metres): s0 and every load before x, moments
    // about the station.
    const auto statics = [&](double x) {
        StationForces f = s0;
        f[4] += s0[2] * x;
        f[5] -= s0[1] * x;
        for (const Load& l : loads) {
            const double lo = l.a * length;
            const double hi = std::min(l.b * length, x);
            if (hi <= lo) continue;
            // q(s) = alpha + beta s on [lo, hi].
            const double beta = (l.q1 - l.q0) / ((l.b - l.a) * length);
            const double alpha = l.q0 - beta * lo;
            const double resultant = alpha * (hi - lo) + beta * (hi * hi - lo * lo) / 2;
            const double first = alpha * (hi * hi - lo * lo) / 2 + beta * (hi * hi * hi - lo * lo * lo) / 3;
            const double moment = x * resultant - first;
            for (int k = 0; k < 3; ++k) f[static_cast<std::size_t>(k)] += resultant * l.local[k];
            f[4] += moment * l.local.z();
            f[5] -= moment * l.local.y();
        }
        f[6] = 0.0;
        return f;
    };
    const auto global_of = [&](const StationForces& f) {
        const Vec3 force = r.transpose() * Vec3(f[0], f[1], f[2]);
        const Vec3 moment = r.transpose() * Vec3(f[3], f[4], f[5]);
        return std::array<double, 6>{force.x(), force.y(), force.z(), moment.x(), moment.y(), moment.z()};
    };
    const StationForces local_ends[] = {s0, station_forces_of(*rec.local_end_forces)};
    const StationForces global_ends[] = {station_forces_of(*rec.start_node_forces),
                                         station_forces_of(*rec.end_node_forces)};
    std::array<double, 6> lmax, lmin, gmax, gmin, scale{};
    for (std::size_t k = 0; k < 6; ++k) {
        lmax[k] = std::max(local_ends[0][k], local_ends[1][k]), lmin[k] = std::min(local_ends[0][k], local_ends[1][k]);
        gmax[k] = std::max(global_ends[0][k], global_ends[1][k]);
        gmin[k] = std::min(global_ends[0][k], global_ends[1][k]);
    }
    for (const double xi : kQuarterPoints) {
        const StationForces f = statics(xi * length);
        const std::array<double, 6> g = global_of(f);
        for (std::size_t k = 0; k < 6; ++k) {
            lmax[k] = std::max(lmax[k], f[k]), lmin[k] = std::min(lmin[k], f[k]);
            gmax[k] = std::max(gmax[k], g[k]), gmin[k] = std::min(gmin[k], g[k]);
            scale[k] = std::max({scale[k], std::abs(f[k]), std::abs(g[k]), std::abs(local_ends[1][k])});
        }
    }
    const StationForces lmx = station_forces_of(*rec.local_maximums), lmn = station_forces_of(*rec.local_minimums);
    const StationForces gmx = station_forces_of(*rec.maximums), gmn = station_forces_of(*rec.minimums);
    for (std::size_t k = 0; k < 6; ++k) {
        const double tol = 1e-9 * scale[k] + 1e-6;
        EXPECT_NEAR(lmx[k], lmax[k], tol) << "local max " << k;
        EXPECT_NEAR(lmn[k], lmin[k], tol) << "local min " << k;
        EXPECT_NEAR(gmx[k], gmax[k], tol) << "global max " << k;
        EXPECT_NEAR(gmn[k], gmin[k], tol) << "global min " << k;
    }
    // The series: the start, the stations of the diagram, the end negated.
    ASSERT_EQ(rec.internal_force_series.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const document::SectionForce& station = rec.internal_force_series[i];
        EXPECT_EQ(station.x_frac, 0.25 * static_cast<double>(i));
        const StationForces want = statics(station.x_frac * length);
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(station_forces_of(station.forces)[k], want[k], 1e-9 * scale[k] + 1e-6) << station.x_frac;
    }
}

// ---------------------------------------------------------------------------
// Kept blocks

TEST(KeptBlocks, RecoveryFormsOnlyTheKeptBlocks) {
    // A simply supported beam under w (its end slopes imposed) and a truss in
    // tension: each block is there exactly when kept, with its closed-form
    // value; the deflected shape reads the local blocks even when they go.
    using document::ResultBlock;
    const double l = 4.0;
    const double w = 10e3;
    const double stretch = 1e-4;
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(l, 0, 0);
    const auto n3 = fr.node(0, -l, 0);
    fr.member(n1, n2);
    fr.member(n3, n1, MemberType::Truss);
    fr.b.line_load(1, 1, w, w, {0, -1, 0});
    const double slope = w * l * l * l / (24 * kEIz);
    fr.displace(n1, 5, -slope);
    fr.displace(n2, 5, slope);
    fr.displace(n3, 1, -stretch);
    fr.b.z.analysis.options.include_member_deflected_shape = true;
    const double tol = 1e-9 * w * l * l;
    const double truss_n = kE * kArea / l * stretch;

    struct Case {
        const char* name;
        std::vector<ResultBlock> blocks;
        bool shape;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, false},
        {"shape alone", {}, true},
        {"global end forces", {ResultBlock::global_end_forces}, false},
        {"local envelopes and shape", {ResultBlock::local_envelopes}, true},
        {"stations only", {ResultBlock::section_forces}, false},
        {"series only", {ResultBlock::internal_force_series}, false},
        {"local ends and displacements", {ResultBlock::local_end_forces, ResultBlock::local_displacements}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::KeptBlocks kept;
        for (const ResultBlock b : c.blocks) kept.add(b);
        if (c.shape) kept.add_deflected_shape();
        const MemberResults results = fr.recover_blocks(kept);
        ASSERT_EQ(results.size(), 2u);
        // Only then may a set keep the ids alone.
        EXPECT_EQ(records_hold_nothing(model::PreparedModel(fr.b.z), kept), c.blocks.empty() && !c.shape);
        const document::MemberResult& beam = result_of(results, 1);
        const document::MemberResult& truss = result_of(results, 2);
        for (const document::MemberResult* r : {&beam, &truss}) {
            EXPECT_EQ(r->start_node_forces.has_value(), kept.has(ResultBlock::global_end_forces));
            EXPECT_EQ(r->end_node_forces.has_value(), kept.has(ResultBlock::global_end_forces));
            EXPECT_EQ(r->local_start_forces.has_value(), kept.has(ResultBlock::local_end_forces));
            EXPECT_EQ(r->maximums.has_value(), kept.has(ResultBlock::global_envelopes));
            EXPECT_EQ(r->local_minimums.has_value(), kept.has(ResultBlock::local_envelopes));
            EXPECT_EQ(r->local_displacement_end_node.has_value(), kept.has(ResultBlock::local_displacements));
        }
        EXPECT_EQ(beam.section_forces.size(), kept.has(ResultBlock::section_forces) ? 3u : 0u);
        EXPECT_EQ(beam.internal_force_series.size(), kept.has(ResultBlock::internal_force_series) ? 5u : 0u);
        EXPECT_EQ(beam.member_displacements.size(), c.shape ? 11u : 0u);
        EXPECT_EQ(beam.member_displacement_peak.has_value(), c.shape);

        if (kept.has(ResultBlock::global_end_forces)) {
            expect_forces(beam.start_node_forces, {0, w * l / 2, 0, 0, 0, 0, 0}, tol, "beam start");
            expect_forces(truss.end_node_forces, {0, truss_n, 0, 0, 0, 0, 0}, 1e-9 * truss_n, "truss end");
        }
        if (kept.has(ResultBlock::local_end_forces))
            expect_forces(beam.local_end_forces, {0, w * l / 2, 0, 0, 0, 0, 0}, tol, "beam local end");
        if (kept.has(ResultBlock::local_envelopes)) {
            EXPECT_NEAR(beam.local_minimums->mz, -w * l * l / 8, tol);
        }
        if (kept.has(ResultBlock::section_forces))
            expect_forces(station(beam, 1).forces, {0, 0, 0, 0, 0, -w * l * l / 8, 0}, tol, "midspan");
        if (kept.has(ResultBlock::internal_force_series))
            expect_forces(beam.internal_force_series.back().forces, {0, -w * l / 2, 0, 0, 0, 0, 0}, tol,
                          "series end");
        if (kept.has(ResultBlock::local_displacements)) {
            EXPECT_NEAR(beam.local_displacement_end_node->rz, slope, 1e-12);
        }
        if (c.shape) {
            EXPECT_NEAR(beam.member_displacement_peak->displacement.y, -5 * w * l * l * l * l / (384 * kEIz),
                        1e-9 * slope * l);
        }
    }
}

TEST(KeptBlocks, OutputKeepsTheFilteredOrRequestedBlocks) {
    using document::ResultBlock;
    struct Case {
        const char* name;
        std::optional<std::vector<ResultBlock>> filter;
        std::optional<std::vector<ResultBlock>> requested;
        model::KeptBlocks expected;
    };
    const std::vector<Case> cases = {
        {"neither", std::nullopt, std::nullopt, model::KeptBlocks::all()},
        {"filter", std::vector{ResultBlock::reactions, ResultBlock::local_envelopes}, std::nullopt,
         model::KeptBlocks().add(ResultBlock::reactions).add(ResultBlock::local_envelopes).add_deflected_shape()},
        {"empty filter", std::vector<ResultBlock>{}, std::nullopt, model::KeptBlocks().add_deflected_shape()},
        {"requests", std::nullopt, std::vector{ResultBlock::global_end_forces, ResultBlock::node_displacements},
         model::KeptBlocks().add(ResultBlock::global_end_forces).add(ResultBlock::node_displacements)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        document::AnalysisOptions o;
        o.result_filter = c.filter;
        if (c.requested) {
            std::vector<document::ResultRequest> requests;
            for (const ResultBlock b : *c.requested) {
                document::ResultRequest request;
                request.block = b;
                requests.push_back(request);
            }
            o.result_requests = std::move(requests);
        }
        EXPECT_TRUE(blocks_in_output(o) == c.expected);
    }
}

// ---------------------------------------------------------------------------
// Deflected shapes

TEST(DeflectedShape, CumulativeIntegralIsExactForCubics) {
    const auto f = [](double x) { return 1.0 - 2.0 * x + 3.0 * x * x - 0.5 * x * x * x; };
    const auto big_f = [](double x) { return x - x * x + x * x * x - 0.125 * x * x * x * x; };
    const double h = 0.25;
    std::vector<double> samples;
    for (int i = 0; i <= 8; ++i) samples.push_back(f(h * i));
    const std::vector<double> got = cumulative_integral(samples, h);
    ASSERT_EQ(got.size(), samples.size());
    for (int i = 0; i <= 8; ++i) EXPECT_NEAR(got[static_cast<std::size_t>(i)], big_f(h * i), 1e-13) << i;

    // Short series: trapezoids; empty and single ones start at 0.
    EXPECT_EQ(cumulative_integral(std::vector<double>{1.0, 3.0, 7.0}, 0.5), (std::vector<double>{0.0, 1.0, 3.5}));
    EXPECT_EQ(cumulative_integral(std::vector<double>{5.0}, 1.0), std::vector<double>{0.0});
    EXPECT_TRUE(cumulative_integral(std::vector<double>{}, 1.0).empty());
}

TEST(DeflectedShape, HermiteShapeWithoutLoadsAndCoarseOnFine) {
    // Cantilever tip state (cubic deflection) with an axial stretch: the
    // Hermite shape reproduces v = -P x^2 (3L - x) / 6EI exactly.
    const double l = 2.0;
    const double p = 1e3;
    NodeDisplacement s{};
    NodeDisplacement e{};
    e.dx = 1e-4;
    e.dy = -p * l * l * l / (3 * kEIz);
    e.rz = -p * l * l / (2 * kEIz);
    const elements::SectionRigidities section{std::nullopt, std::nullopt, kEA, kEIy, kEIz, 0.0};
    const DeflectedShapeSamples d = sample_deflected_shape(StationForces{0, p, 0, 0, 0, p * l, 0}, {}, l, section, s, e, 4);
    ASSERT_EQ(d.coarse.size(), 5u);
    ASSERT_EQ(d.fine.size(), 65u);
    for (std::size_t i = 0; i < d.coarse.size(); ++i) EXPECT_EQ(d.coarse[i], d.fine[16 * i]);
    for (std::size_t j = 0; j < d.fine.size(); ++j) {
        const double x = l * static_cast<double>(j) / 64;
        EXPECT_NEAR(d.fine[j].y(), -p * x * x * (3 * l - x) / (6 * kEIz), 1e-15);
        EXPECT_NEAR(d.fine[j].x(), 1e-4 * x / l, 1e-18);
    }
}

TEST(DeflectedShape, IntegratedShapeWithShearDeformationAndFallbacks) {
    // A simple span under w along +y with its start forces: bending gives
    // 5 w L^4 / 384 EI at midspan, shear adds w L^2 / 8 G A_s.
    const double l = 5.0;
    const double w = 2e3;
    const double shear_rigidity = kG * 2e-3;
    const std::vector<MemberLoadPiece> pieces{{w, w, 0.0, 1.0, Vec3(0, 1, 0)}};
    const StationForces start{0, -w * l / 2, 0, 0, 0, 0, 0};
    const NodeDisplacement zero{};
    const double bending = 5 * w * l * l * l * l / (384 * kEIz);

    elements::SectionRigidities section{std::nullopt, std::nullopt, kEA, kEIy, kEIz, 0.0};
    const DeflectedShapeSamples plain = sample_deflected_shape(start, pieces, l, section, zero, zero, 10);
    EXPECT_NEAR(plain.coarse[5].y(), bending, 1e-10 * bending);
    EXPECT_EQ(plain.coarse[0], Vec3::Zero());
    EXPECT_NEAR(plain.coarse[10].y(), 0.0, 1e-15);

    section.shear_rigidity_z = shear_rigidity;  // G a_sz carries shear along y
    const DeflectedShapeSamples sheared = sample_deflected_shape(start, pieces, l, section, zero, zero, 10);
    EXPECT_NEAR(sheared.coarse[5].y(), bending + w * l * l / (8 * shear_rigidity), 1e-10 * bending);

    // A principal axis turned by 90 degrees swaps the two bending rigidities.
    const elements::SectionRigidities turned{std::nullopt, std::nullopt, kEA, kEIz, kEIy, std::numbers::pi / 2};
    const DeflectedShapeSamples t = sample_deflected_shape(start, pieces, l, turned, zero, zero, 10);
    EXPECT_NEAR(t.coarse[5].y(), bending, 1e-9 * bending);
    EXPECT_NEAR(t.coarse[5].z(), 0.0, 1e-9 * bending);

    // Without start forces or section, or with a non-finite result: Hermite
    // (here all zero, since the ends do not move).
    const elements::SectionRigidities broken{std::nullopt, std::nullopt, 0.0, kEIy, kEIz, 0.0};
    const StationForces axial{-1.0, -w * l / 2, 0, 0, 0, 0, 0};
    for (const auto& d : {sample_deflected_shape(std::nullopt, pieces, l, section, zero, zero, 10),
                          sample_deflected_shape(start, pieces, l, std::nullopt, zero, zero, 10),
                          sample_deflected_shape(axial, pieces, l, broken, zero, zero, 10)}) {
        for (const Vec3& v : d.fine) EXPECT_EQ(v, Vec3::Zero());
    }
}

TEST(DeflectedShape, PeakSelection) {
    const Mat3 identity = Mat3::Identity();
    const auto series = [](const std::vector<double>& v) {
        std::vector<Vec3> out;
        for (double x : v) out.emplace_back(0.0, x, 0.0);
        return out;
    };
    // Rising to the end: the end, unrefined.
    auto peak = deflection_peak(series({0.0, 1.0, 2.0, 3.0}), identity);
    EXPECT_EQ(peak->x_frac, 1.0);
    // Two equal largest values: the earlier one, refined towards its larger
    // neighbour by the parabola through (0, 0), (1, 4), (2, 3): vertex 1.3.
    peak = deflection_peak(series({0.0, 4.0, 3.0, 4.0, 1.0}), identity);
    EXPECT_EQ(peak->displacement.y, 4.0);
    EXPECT_NEAR(peak->x_frac, 1.3 / 4, 1e-15);
    // A parabola with its vertex at 80.3 of 161 stations.
    std::vector<double> v(161);
    for (std::size_t j = 0; j < v.size(); ++j) v[j] = 10.0 - (static_cast<double>(j) - 80.3) * (static_cast<double>(j) - 80.3) / 1000;
    peak = deflection_peak(series(v), identity);
    EXPECT_NEAR(peak->x_frac, 80.3 / 160, 1e-12);
    EXPECT_EQ(peak->displacement.y, v[80]);
    // A NaN never wins; fewer than two samples give no peak.
    peak = deflection_peak(series({1.0, kNaN, 0.5}), identity);
    EXPECT_EQ(peak->x_frac, 0.0);
    EXPECT_FALSE(deflection_peak(series({1.0}), identity).has_value());
    // The transverse size counts, the axial translation does not.
    // Sizes 0, 2, 1: the middle station, refined by 1/6 towards the end.
    peak = deflection_peak(std::vector<Vec3>{Vec3(9, 0, 0), Vec3(0, 0, -2), Vec3(9, 1, 0)}, identity);
    EXPECT_NEAR(peak->x_frac, (1.0 + 1.0 / 6) / 2, 1e-15);
    EXPECT_EQ(peak->displacement.z, -2.0);
}

TEST(DeflectedShape, PassCoversEveryRecordInGlobalAxes) {
    // A vertical truss (local x = global Y) stretched by d, a disengaged
    // tension member and a zero-length truss: 11 samples each.
    const double d = 1e-3;
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(0, 3, 0);
    const auto n3 = fr.node(0, 3, 0);
    fr.member(n1, n2, MemberType::Truss);
    fr.member(n1, n2, MemberType::Tension);
    fr.member(n2, n3, MemberType::Truss);
    fr.displace(n2, 1, d);
    fr.b.z.analysis.options.include_member_deflected_shape = true;
    const MemberResults results = fr.recover(document::LoadReference::load_case(1), {{2, false}});
    for (std::uint32_t id : {1u, 2u, 3u}) ASSERT_EQ(results.at(id).member_displacements.size(), 11u) << id;
    const auto& end = results.at(1).member_displacements.back();
    EXPECT_EQ(end.x_frac, 1.0);
    EXPECT_NEAR(end.displacement.y, d, 1e-15);
    EXPECT_NEAR(end.displacement.x, 0.0, 1e-15);
    EXPECT_NEAR(results.at(1).member_displacements[5].displacement.y, d / 2, 1e-15);

    // Without the option nothing is sampled.
    fr.b.z.analysis.options.include_member_deflected_shape = false;
    const MemberResults plain = fr.recover();
    EXPECT_TRUE(plain.at(1).member_displacements.empty());
    EXPECT_FALSE(plain.at(1).member_displacement_peak.has_value());
}

TEST(DeflectedShape, PassRefusesAStrippedRecord) {
    Frame fr;
    const auto n1 = fr.node(0, 0, 0);
    const auto n2 = fr.node(1, 0, 0);
    fr.member(n1, n2);
    MemberResults results{{1, zero_member_result()}};
    results[1].local_displacement_end_node.reset();
    try {
        add_member_deflected_shapes(fr.b.z.model, {}, results);
        FAIL() << "no error";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "member-result block read after result_filter strip (internal ordering bug)");
    }
    // A member whose end node is missing gets no shape and no peak.
    fr.b.z.model.members[0].end_node_id = 9;
    MemberResults orphan{{1, zero_member_result()}};
    orphan[1].member_displacements.resize(3);
    add_member_deflected_shapes(fr.b.z.model, {}, orphan);
    EXPECT_TRUE(orphan[1].member_displacements.empty());
    EXPECT_FALSE(orphan[1].member_displacement_peak.has_value());
}

}  // namespace
}  // namespace zelk::recovery
