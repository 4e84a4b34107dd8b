// Point loads inside members, end to end: each model is split at its point
// loads, solved to first order, and the results of the pieces are merged
// back under the parent member. Every number is compared with a closed form
// of beam statics (reactions, shear and moment diagrams, deflections under a
// point load), never with an earlier output of the engine.
//
// Sign conventions read here: reactions are the forces the supports exert
// on the structure; member end forces are the forces the nodes exert on the
// member, in member axes; a section station holds the resultant of
// everything acting on the member ahead of it (from the start up to the
// station), taken about the station, so for a beam along X loaded in -Y
// the station's vy is the shear R1 - (loads so far) and its mz is minus the
// sagging moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "assembly/load_vectors.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "document/zelk.hpp"
#include "linear/linear_solve.hpp"
#include "linear/store_results.hpp"
#include "model/prepared_model.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/split_merge.hpp"
#include "preparation/validation.hpp"

#include "model_builder.hpp"

namespace {

// The blocks of pieces recovered with everything, the internal force series
// only when `series`.
zelk::model::KeptBlocks pieces_blocks(bool series) {
    zelk::model::KeptBlocks blocks = zelk::model::KeptBlocks::all();
    if (!series) blocks.remove(zelk::document::ResultBlock::internal_force_series);
    return blocks;
}


using namespace zelk;
using document::MemberResult;
using document::NodeForces;
using document::Results;
using document::ZELK;
using preparation::MemberSplitMap;
using V3 = std::array<double, 3>;

constexpr double kE = 2.1e11;
constexpr double kIz = 2e-5;  // bending in the member's x-y plane
constexpr double kIy = 4e-5;  // bending in the member's x-z plane

// ---------------------------------------------------------------------------
// Models of one steel section, in metres and newtons (or the length unit
// given)

// Axes X, Y, Z, RX, RY, RZ: true held, false free.
test_support::SupportConditions held(const std::array<bool, 6>& axes) {
    test_support::SupportConditions c;
    for (int k = 0; k < 6; ++k) c[k] = axes[k] ? test_support::fixed() : test_support::free_();
    return c;
}

struct Doc : test_support::ModelBuilder {
    Doc() {
        z.settings.general_info = {"t", "t", "1"};
        steel(1, 355e6, kE, 8.1e10, 0.0);
        section(1, 0.01, kIy, kIz, 1e-5).name = "S";
        options().tolerance = 1e-12;
    }

    // A force, or with `moment` a moment, at `position` of `member_id`.
    void point(std::uint32_t lc, bool moment, std::uint32_t member_id, double position, const V3& direction,
               double magnitude, document::LoadAxes axes = document::LoadAxes::Global) {
        if (moment)
            point_moment(lc, member_id, position, magnitude, direction, axes);
        else
            point_load(lc, member_id, position, magnitude, direction, axes);
    }
};

// Split, solve one load case to first order, merge.
struct Solved {
    ZELK model;
    MemberSplitMap split;
};

Solved split_model(const Doc& doc) {
    Solved s{doc.z, {}};
    preparation::validate_model(s.model);
    s.split = preparation::split_members_at_point_loads(s.model).reported;
    return s;
}

Results solve_and_merge(Solved& s, std::uint32_t case_id, bool build_series = true) {
    const model::PreparedModel prepared(s.model);
    recovery::ResultSets sets;
    model::SolveState state;
    const std::vector<double> f = assembly::load_case_vector_with_pretension(prepared, state, case_id);
    Results r = linear::result_set_record(
        prepared, linear::solve_linear_active_set(prepared, state, sets, f, "LC" + std::to_string(case_id),
                                                  document::LoadReference::load_case(case_id)));
    preparation::merge_split_member_results(r, s.split, pieces_blocks(build_series));
    return r;
}

const NodeForces& reaction(const Results& r, std::uint32_t node_id) { return r.reaction_nodes.at(node_id).nodal_forces; }

std::vector<std::uint32_t> member_ids(const Results& r) {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, m] : r.member_results) ids.push_back(id);
    return ids;
}

// |a - b| within rel of max(|b|, scale).
void expect_close(double a, double b, double scale, const std::string& what, double rel = 1e-7) {
    EXPECT_LE(std::fabs(a - b), rel * std::max(std::fabs(b), scale)) << what << ": " << a << " vs " << b;
}

// ---------------------------------------------------------------------------
// Simply supported beam along X: pinned at node 1 (torsion held there),
// roller at node 2.

constexpr double kSpan = 10.0;
constexpr double kP = 10000.0;

Doc simple_beam() {
    Doc d;
    d.support(1, held({true, true, true, true, false, false}));
    d.support(2, held({false, true, true, false, false, false}));
    d.simply_supported_beam(kSpan, 1, 1, 2);
    return d;
}

// The station of a beam along X carrying downward point loads: shear and
// minus the sagging moment from the loads ahead of x.
struct PointLoadOnSpan {
    double at;  // metres from node 1
    double p;   // downward
};

struct Diagram {
    double vy;
    double mz;
};

Diagram closed_form_station(double r1, const std::vector<PointLoadOnSpan>& loads, double x, bool past_loads_at_x) {
    double v = r1;
    double m = r1 * x;
    for (const auto& l : loads) {
        const bool ahead = past_loads_at_x ? l.at <= x + 1e-12 : l.at < x - 1e-12;
        if (!ahead) continue;
        v -= l.p;
        m -= l.p * (x - l.at);
    }
    return {v, -m};
}

TEST(SplitSolveMerge, SimplySupportedBeamUnderAPointLoad) {
    Doc doc = simple_beam();
    doc.point(1, false, 1, 0.5, {0, -1, 0}, kP);
    doc.point(2, false, 1, 0.3, {0, -1, 0}, kP);
    Solved s = split_model(doc);
    // Both cases cut the beam at both points: nodes 3 (0.3) and 4 (0.5).
    ASSERT_EQ(s.split.size(), 1u);
    ASSERT_EQ(s.split.at(1).size(), 3u);

    struct Case {
        std::uint32_t id;
        double t;
        std::uint32_t load_node;
    };
    for (const Case& c : {Case{1, 0.5, 4}, Case{2, 0.3, 3}}) {
        SCOPED_TRACE("case " + std::to_string(c.id));
        const Results r = solve_and_merge(s, c.id);
        const double a = c.t * kSpan;
        const double b = kSpan - a;
        const double r1 = kP * b / kSpan;  // 5 kN, or 7 kN for the load at 0.3 L
        const double r2 = kP * a / kSpan;  // 5 kN, or 3 kN
        const double m_max = kP * a * b / kSpan;

        expect_close(reaction(r, 1).fy, r1, kP, "reaction 1");
        expect_close(reaction(r, 2).fy, r2, kP, "reaction 2");
        // Deflection under the load: P a² b² / (3 E I L).
        expect_close(r.displacement_nodes.at(c.load_node).dy, -kP * a * a * b * b / (3 * kE * kIz * kSpan), 1e-3,
                     "deflection under the load");

        // One record, under the parent's id.
        ASSERT_EQ(member_ids(r), std::vector<std::uint32_t>{1});
        const MemberResult& m = r.member_results.at(1);
        // The nodes push the beam up by the reactions; pinned ends carry no moment.
        expect_close(m.local_start_forces->fy, r1, kP, "start fy");
        expect_close(m.local_end_forces->fy, r2, kP, "end fy");
        expect_close(m.local_start_forces->mz, 0.0, m_max, "start mz");
        expect_close(m.local_end_forces->mz, 0.0, m_max, "end mz");
        expect_close(m.start_node_forces->fy, r1, kP, "global start fy");
        expect_close(m.end_node_forces->fy, r2, kP, "global end fy");

        // Every station against the diagram; at the loaded cut the two
        // stations show the shear on either side.
        const std::vector<PointLoadOnSpan> loads{{a, kP}};
        double x_previous = -1.0;
        for (const auto& station : m.section_forces) {
            const double x = station.x_frac * kSpan;
            const bool second_at_cut = x == x_previous;
            const Diagram want = closed_form_station(r1, loads, x, second_at_cut);
            expect_close(station.forces.fy, want.vy, kP, "vy at " + std::to_string(station.x_frac));
            expect_close(station.forces.mz, want.mz, m_max, "mz at " + std::to_string(station.x_frac));
            x_previous = x;
        }
        // Two junctions with two stations each, three pieces of three.
        EXPECT_EQ(m.section_forces.size(), 13u);
        // The envelopes fold those of the pieces, each over its stations and
        // its end forces as reported (the forces the nodes exert on it): the
        // station under the load holds -Pab/L, the end of the piece that
        // ends there +Pab/L; its end shear is -r1.
        expect_close(m.local_minimums->mz, -m_max, m_max, "min mz");
        expect_close(m.local_maximums->mz, m_max, m_max, "max mz");
        expect_close(m.minimums->mz, -m_max, m_max, "global min mz");
        expect_close(m.maximums->mz, m_max, m_max, "global max mz");
        expect_close(m.local_maximums->fy, r1, kP, "max vy");
        expect_close(m.local_minimums->fy, -r1, kP, "min vy");

        ASSERT_EQ(m.internal_force_series.size(), m.section_forces.size() + 2);
        expect_close(m.internal_force_series.front().forces.fy, r1, kP, "series start");
        expect_close(m.internal_force_series.back().forces.fy, -r2, kP, "series end vy");
        expect_close(m.internal_force_series.back().forces.mz, 0.0, m_max, "series end mz");
    }
}

TEST(SplitSolveMerge, WithoutSeriesTheMergedRecordHasNone) {
    Doc doc = simple_beam();
    doc.point(1, false, 1, 0.5, {0, -1, 0}, kP);
    Solved s = split_model(doc);
    const Results r = solve_and_merge(s, 1, false);
    EXPECT_TRUE(r.member_results.at(1).internal_force_series.empty());
    EXPECT_FALSE(r.member_results.at(1).section_forces.empty());
}

TEST(SplitSolveMerge, PointMomentMakesAJumpOfItsSizeInTheMomentDiagram) {
    constexpr double kM0 = 20000.0;
    constexpr double t = 0.4;
    Doc doc = simple_beam();
    doc.point(1, true, 1, t, {0, 0, 1}, kM0);
    Solved s = split_model(doc);
    const Results r = solve_and_merge(s, 1);

    // A couple M0 about +Z: the supports answer with a couple of forces
    // M0 / L, up at node 2 and down at node 1... with the sign that balances:
    // R2 L + M0 = 0.
    const double r2 = -kM0 / kSpan;
    const double r1 = -r2;
    expect_close(reaction(r, 1).fy, r1, kM0 / kSpan, "reaction 1");
    expect_close(reaction(r, 2).fy, r2, kM0 / kSpan, "reaction 2");

    ASSERT_EQ(member_ids(r), std::vector<std::uint32_t>{1});
    const MemberResult& m = r.member_results.at(1);
    // Shear is R1 everywhere; the station moment is -R1 x before the couple
    // and -R1 x + M0 after it.
    int junction_stations = 0;
    for (std::size_t i = 0; i < m.section_forces.size(); ++i) {
        const auto& st = m.section_forces[i];
        const double x = st.x_frac * kSpan;
        const bool after = st.x_frac > t || (st.x_frac == t && i > 0 && m.section_forces[i - 1].x_frac == t);
        expect_close(st.forces.fy, r1, kM0 / kSpan, "vy");
        expect_close(st.forces.mz, -r1 * x + (after ? kM0 : 0.0), kM0, "mz at " + std::to_string(st.x_frac));
        if (st.x_frac == t) ++junction_stations;
    }
    ASSERT_EQ(junction_stations, 2);
    const auto at_cut = std::find_if(m.section_forces.begin(), m.section_forces.end(),
                                     [&](const auto& st) { return st.x_frac == t; });
    expect_close((at_cut + 1)->forces.mz - at_cut->forces.mz, kM0, kM0, "jump");
}

TEST(SplitSolveMerge, PartialTrapezoidOnASplitMemberKeepsItsTotal) {
    // q from 2 kN/m at 0.2 L to 5 kN/m at 0.8 L, and P at mid-span inside it.
    constexpr double qa = 2000.0, qd = 5000.0, b = 0.2, c = 0.8;
    Doc doc = simple_beam();
    doc.point(1, false, 1, 0.5, {0, -1, 0}, kP);
    doc.line_load(1, 1, qa, qd, {0, -1, 0}, b, c);
    Solved s = split_model(doc);
    const Results r = solve_and_merge(s, 1);

    const double x0 = b * kSpan, len = (c - b) * kSpan;
    const double q_total = (qa + qd) / 2 * len;                             // 21 kN
    const double q_arm = x0 + len * (qa + 2 * qd) / (3 * (qa + qd));        // centroid of the trapezoid
    const double r2 = (q_total * q_arm + kP * kSpan / 2) / kSpan;
    const double r1 = q_total + kP - r2;
    expect_close(reaction(r, 1).fy + reaction(r, 2).fy, q_total + kP, kP, "sum of reactions");
    expect_close(reaction(r, 1).fy, r1, kP, "reaction 1");
    expect_close(reaction(r, 2).fy, r2, kP, "reaction 2");

    // The diagram of the linear load by its own integrals: the load ahead of
    // x and its moment about x.
    const auto q = [&](double s) { return qa + (qd - qa) * (s - x0) / len; };
    const auto diagram = [&](double x, bool past_point) {
        double v = r1, m = r1 * x;
        const double hi = std::min(x, x0 + len);
        if (hi > x0) {
            const double w = hi - x0;
            const double resultant = (q(x0) + q(hi)) / 2 * w;
            const double centroid = x0 + w * (q(x0) + 2 * q(hi)) / (3 * (q(x0) + q(hi)));
            v -= resultant;
            m -= resultant * (x - centroid);
        }
        if (x > kSpan / 2 || (x == kSpan / 2 && past_point)) {
            v -= kP;
            m -= kP * (x - kSpan / 2);
        }
        return Diagram{v, -m};
    };
    const MemberResult& m = r.member_results.at(1);
    double x_previous = -1.0;
    for (const auto& st : m.section_forces) {
        const double x = st.x_frac * kSpan;
        const Diagram want = diagram(x, x == x_previous);
        expect_close(st.forces.fy, want.vy, kP, "vy at " + std::to_string(st.x_frac));
        expect_close(st.forces.mz, want.mz, kP * kSpan, "mz at " + std::to_string(st.x_frac));
        x_previous = x;
    }
    expect_close(m.internal_force_series.back().forces.fy, -r2, kP, "series end");
}

TEST(SplitSolveMerge, LocalPointLoadEqualsItsRotatedGlobalTwin) {
    // Member from (0,0,0) to (3,4,0), length 5: local x (0.6, 0.8, 0),
    // local z global Z, local y (-0.8, 0.6, 0). Local -y is global (0.8, -0.6, 0).
    constexpr double t = 0.4, length = 5.0;
    Doc doc;
    doc.node(1, 0, 0, 0, 1);
    doc.node(2, 3, 4, 0, 2);
    doc.member(1, 1, 2, 1);
    doc.support(1, held({true, true, true, true, true, false}));
    doc.support(2, held({true, true, true, false, false, false}));
    doc.point(1, false, 1, t, {0, -1, 0}, kP, document::LoadAxes::Local);
    doc.point(2, false, 1, t, {0.8, -0.6, 0}, kP);
    Solved s = split_model(doc);
    ASSERT_EQ(s.split.at(1).size(), 2u);
    const Results local = solve_and_merge(s, 1);
    const Results global = solve_and_merge(s, 2);

    // A load across the chord of a pin-ended member: shares (1 - t) and t,
    // no axial force.
    const V3 g{0.8, -0.6, 0.0};
    for (const Results* r : {&local, &global}) {
        for (int k = 0; k < 3; ++k) {
            const double r1[3] = {reaction(*r, 1).fx, reaction(*r, 1).fy, reaction(*r, 1).fz};
            const double r2[3] = {reaction(*r, 2).fx, reaction(*r, 2).fy, reaction(*r, 2).fz};
            expect_close(r1[k], -(1 - t) * kP * g[k], kP, "reaction 1 component " + std::to_string(k));
            expect_close(r2[k], -t * kP * g[k], kP, "reaction 2 component " + std::to_string(k));
        }
        const MemberResult& m = r->member_results.at(1);
        expect_close(m.local_start_forces->fx, 0.0, kP, "no axial force");
        expect_close(m.local_start_forces->fy, (1 - t) * kP, kP, "start shear");
        expect_close(m.local_minimums->mz, -kP * t * (1 - t) * length, kP * length, "peak moment");
    }
    // The twins agree station by station.
    const auto& a = local.member_results.at(1).section_forces;
    const auto& b = global.member_results.at(1).section_forces;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x_frac, b[i].x_frac);
        expect_close(a[i].forces.fy, b[i].forces.fy, kP, "twin vy");
        expect_close(a[i].forces.mz, b[i].forces.mz, kP * length, "twin mz");
    }
}

TEST(SplitSolveMerge, TrussMemberPassesAnInteriorLoadToItsEnds) {
    // Cut at the load, the truss passes the part across it to its ends as a
    // simply supported span, and the part along it by its two pieces, which
    // between fixed ends share it (1 - t) and t; reported as one member.
    constexpr double t = 0.25;
    Doc doc;
    doc.node(1, 0, 0, 0, 1);
    doc.node(2, 4, 0, 0, 1);
    doc.member(1, 1, 2, 1, document::MemberType::Truss);
    doc.support(1, held({true, true, true, true, true, true}));
    doc.point(1, false, 1, t, {1, -1, 0}, kP);
    Solved s = split_model(doc);
    ASSERT_EQ(s.split.size(), 1u);
    ASSERT_EQ(s.model.model.nodes.size(), 3u);
    const Results r = solve_and_merge(s, 1);
    expect_close(reaction(r, 1).fy, kP * (1 - t), kP, "reaction 1");
    expect_close(reaction(r, 2).fy, kP * t, kP, "reaction 2");
    expect_close(reaction(r, 1).fx, -kP * (1 - t), kP, "axial reaction 1");
    expect_close(reaction(r, 2).fx, -kP * t, kP, "axial reaction 2");
    for (std::uint32_t n : {1u, 2u}) expect_close(reaction(r, n).mz, 0.0, kP, "no moment");
    EXPECT_EQ(member_ids(r), std::vector<std::uint32_t>{1});
}

TEST(SplitSolveMerge, PointLoadAtAnOffsetEndKeepsTheMomentOfTheOffset) {
    // Cantilevers of 4 m between nodes whose loaded end reaches 1 m further
    // by its offset: the clamp takes P x 5 m.
    struct Row {
        std::string name;
        std::optional<document::MemberEndOffset> start_offset, end_offset;
        unsigned clamped_node;
        double position;
        double clamp_mz;  // reaction moment about +Z for P in -Y
    };
    const std::vector<Row> rows{
        {"end offset, clamp at the start", std::nullopt, document::MemberEndOffset{1, 0, 0}, 1, 1.0, 5 * kP},
        {"start offset, clamp at the end", document::MemberEndOffset{-1, 0, 0}, std::nullopt, 2, 0.0, -5 * kP},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Doc doc;
        const auto clamp_at = [&](std::uint32_t n) -> std::optional<std::uint32_t> {
            if (row.clamped_node == n) return 1;
            return std::nullopt;
        };
        doc.node(1, 0, 0, 0, clamp_at(1));
        doc.node(2, 4, 0, 0, clamp_at(2));
        document::Member& cantilever = doc.member(1, 1, 2, 1);
        cantilever.start_offset = row.start_offset;
        cantilever.end_offset = row.end_offset;
        doc.support(1, held({true, true, true, true, true, true}));
        doc.point(1, false, 1, row.position, {0, -1, 0}, kP);
        Solved s = split_model(doc);
        EXPECT_TRUE(s.split.empty());
        const Results r = solve_and_merge(s, 1);
        expect_close(reaction(r, row.clamped_node).fy, kP, kP, "shear");
        expect_close(reaction(r, row.clamped_node).mz, row.clamp_mz, kP, "clamp moment");
        // The free end point carries the force alone, no moment.
        const MemberResult& m = r.member_results.at(1);
        const NodeForces& free_end = row.clamped_node == 1 ? *m.local_end_forces : *m.local_start_forces;
        expect_close(free_end.mz, 0.0, kP, "moment at the loaded end point");
        // Tip deflection of the 5 m cantilever at its end point, P L^3 / 3EI,
        // seen at the node 1 m short of it: v + theta x (-1 m).
        const std::uint32_t tip = row.clamped_node == 1 ? 2 : 1;
        const double l = 5.0;
        const double v_end = -kP * l * l * l / (3 * kE * kIz);
        const double theta_end = -kP * l * l / (2 * kE * kIz) * (row.clamped_node == 1 ? 1.0 : -1.0);
        const double arm = row.clamped_node == 1 ? 1.0 : -1.0;  // from the node to the end point along X
        expect_close(r.displacement_nodes.at(tip).dy, v_end - theta_end * arm, 1e-3, "node deflection");
    }
}

// ---------------------------------------------------------------------------
// End offsets that bring the two ends of a member together

TEST(MemberEndOffsets, EndsPulledOntoOnePointAreAValidationFinding) {
    // Nodes 4 m (or 4000 mm) apart; the finding names the member and nodes.
    const std::string finding = "member 7 has (near-)zero length: its end offsets bring the ends at nodes 1 and 2 together";
    struct Row {
        std::string name;
        document::LengthUnit unit;
        V3 start, end;
        bool refused;
    };
    using document::LengthUnit;
    const std::vector<Row> rows{
        {"both ends to the middle", LengthUnit::m, {2, 0, 0}, {-2, 0, 0}, true},
        {"end offset onto the start node", LengthUnit::m, {0, 0, 0}, {-4, 0, 0}, true},
        {"in millimetres", LengthUnit::mm, {2000, 0, 0}, {-2000, 0, 0}, true},
        // The limit is 1e-9 m, 0.000001 mm.
        {"0.0000005 mm apart", LengthUnit::mm, {2000, 0, 0}, {-1999.9999995, 0, 0}, true},
        {"0.000002 mm apart", LengthUnit::mm, {2000, 0, 0}, {-1999.999998, 0, 0}, false},
        {"a length left", LengthUnit::m, {2, 0, 0}, {-1.5, 0, 0}, false},
        // Crossed ends still give the element an axis (reversed); nothing
        // downstream fails on it.
        {"crossed", LengthUnit::m, {2, 0, 0}, {-3, 0, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const double scale = row.unit == LengthUnit::mm ? 1000.0 : 1.0;
        Doc doc;
        doc.z.settings.unit_settings.lengthUnit = row.unit;
        doc.node(1, 0, 0, 0, 1);
        doc.node(2, 4 * scale, 0, 0, 1);
        document::Member& m = doc.member(7, 1, 2, 1);
        m.start_offset = document::MemberEndOffset{row.start[0], row.start[1], row.start[2]};
        m.end_offset = document::MemberEndOffset{row.end[0], row.end[1], row.end[2]};
        doc.support(1, held({true, true, true, true, true, true}));
        doc.point(1, false, 7, 0.5, {0, -1, 0}, kP);
        const preparation::ValidationErrors findings = preparation::validation_findings(doc.z);
        if (row.refused) {
            EXPECT_EQ(findings, preparation::ValidationErrors{finding});
        } else {
            EXPECT_TRUE(findings.empty()) << findings.front();
        }
    }
}

}  // namespace
