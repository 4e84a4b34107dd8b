// Model preparation: splitting members at point loads, merging the results of
// the pieces back, and turning surface loads and self-weight into member
// loads. Every number is checked against statics or a hand calculation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "document/zelk.hpp"
#include "plates/plate_loads.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/messages.hpp"
#include "preparation/split_merge.hpp"
#include "preparation/surface_loads.hpp"
#include "recovery/envelopes.hpp"
#include "recovery/member_pieces.hpp"

#include "model_builder.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The blocks of pieces recovered with everything, the internal force series
// only when `series`.
zelk::model::KeptBlocks pieces_blocks(bool series) {
    zelk::model::KeptBlocks blocks = zelk::model::KeptBlocks::all();
    // The merge builds the parent's internal force series only when this block is kept. Tests that
    // pass false therefore expect an empty series, and they may leave out the first piece's start
    // forces, which a merge at a single cut needs for nothing but the series.
    if (!series) blocks.remove(zelk::document::ResultBlock::internal_force_series);
    return blocks;
}


using namespace zelk;
using document::DistributedLoad;
using document::LoadCase;
using document::MemberResult;
using document::NodeForces;
using document::ZELK;
using preparation::MemberSplitMap;
using preparation::SplitPiece;
using V3 = std::array<double, 3>;

// ---------------------------------------------------------------------------
// Models: members of one steel section, in SI units

using document::MemberType;

// Starting point of the splitting and surface load tests: a builder that already holds material 1
// and section 1. The preparation functions change the model they are given, so the tests copy `z`
// into a ZELK of their own first and can still compare with, or prepare again from, the untouched
// builder.
struct Doc : test_support::ModelBuilder {
    Doc() {
        steel(1, 2.35e8).name = "S235";
        // The area of 0.01 m² enters the hand calculation of self-weight further down, 7850 kg/m³
        // x 0.01 m² x 9.81 = 770.085 N/m. Changing it here breaks the tests that expect that
        // number.
        section(1, 0.01, 1e-5, 1e-6, 1e-7).name = "S";
        options().tolerance = 0.001;
    }

    // A force, or with `moment` a moment, at `position` of `member`, under
    // the id the test gives it.
    void point(std::uint32_t lc, bool moment, std::uint32_t id, std::uint32_t member_id, double position,
               const V3& direction, double magnitude, document::LoadAxes axes = document::LoadAxes::Global) {
        // The builder returns a reference to the load it has just added, and the id is overwritten
        // through it. Nothing here keeps ids unique, and the table of cuts gives several loads of
        // one case the same id on purpose of brevity: the loads are told apart by where they act.
        if (moment)
            point_moment(lc, member_id, position, magnitude, direction, axes).id = id;
        else
            point_load(lc, member_id, position, magnitude, direction, axes).id = id;
    }

    // Without a `distribution` the load carries no axis, and the distribution has to find the
    // direction of the carrying members from the members on the panel. The default direction
    // points down along Z, so a positive magnitude presses on a panel lying in the z = 0 plane.
    void surface(std::uint32_t lc, std::uint32_t id, const std::vector<V3>& points, double magnitude,
                 std::optional<V3> distribution = std::nullopt, const V3& direction = {0, 0, -1}) {
        std::vector<document::SurfaceLoadVertex> polygon;
        for (const V3& p : points) polygon.push_back({p[0], p[1], p[2]});
        document::SurfaceLoad& l = surface_load(lc, polygon, magnitude, direction);
        l.id = id;
        l.distribution_direction = distribution;
    }
};

// The direction is not normalised here, because its length is part of the load: direction (0.5,
// -1, 0) with magnitude 10000 stands for the force (5000, -10000, 0). Comparing these products
// checks magnitude and direction together.
V3 scaled(const document::NodalLoad& l) {
    return {l.magnitude * l.direction[0], l.magnitude * l.direction[1], l.magnitude * l.direction[2]};
}
V3 scaled(const document::NodalMoment& l) {
    return {l.magnitude * l.direction[0], l.magnitude * l.direction[1], l.magnitude * l.direction[2]};
}

// A tolerance of 0 demands exact equality, which the tests use where a load should be passed on
// without any arithmetic that could round it.
void expect_near(const V3& actual, const V3& expected, double tolerance) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "component " << k;
}

// Right-handed product, with the lever arm first and the force second. For the arm (3, 0, 0) and
// the force (0, -10000, 0) the last component is 3 x -10000 - 0 x 0 = -30000, the moment expected
// in the first splitting test.
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Looks a node up by id rather than by place in the list, since splitting appends nodes. The
// reference points into `d` and holds only while its node list is unchanged. An unknown id throws
// a type that error_of does not handle, so the test fails instead of comparing a made-up node.
const document::Node& node_of(const ZELK& d, std::uint32_t id) {
    for (const auto& n : d.model.nodes)
        if (n.id == id) return n;
    throw std::runtime_error("no node " + std::to_string(id));
}

// The resultant force and its moment about the origin of a case's nodal loads
// and moments: what statics keeps when loads move between nodes.
struct Resultant {
    V3 force{};
    V3 moment{};
};

// Forces are moved to the origin with the lever arm of their node. The resultant is the same for
// two sets of nodal loads that are statically equal, even if they sit at different nodes.
Resultant nodal_resultant(const ZELK& d, const LoadCase& lc) {
    Resultant r;
    for (const auto& l : lc.nodal_loads) {
        const auto& n = node_of(d, l.node);
        const V3 f = scaled(l);
        const V3 m = cross({n.X, n.Y, n.Z}, f);
        for (int k = 0; k < 3; ++k) {
            r.force[k] += f[k];
            r.moment[k] += m[k];
        }
    }
    // A moment is a free vector, so it is added as it stands, without the position of its node.
    for (const auto& l : lc.nodal_moments) {
        const V3 m = scaled(l);
        for (int k = 0; k < 3; ++k) r.moment[k] += m[k];
    }
    return r;
}

// Turns the outcome of a call into one string whose prefix names the exception type. The tables
// can then tell a refusal meant for the user (Error) from a broken internal assumption
// (InternalError) with a plain string comparison. Any other exception passes through and fails the
// test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return "Error: " + e.message();
    } catch (const InternalError& e) {
        return std::string("InternalError: ") + e.what();
    }
    return "no error";
}

// ---------------------------------------------------------------------------
// Splitting

// A beam along X from node 1 to node 2, `length` long.
Doc beam(double length, MemberType type = MemberType::Normal) {
    // Nodes 1 and 2 and member 1 take the lowest ids, and splitting numbers what it adds after the
    // largest id in use. The tests rely on this: the first new node is 3 and the first piece is 2.
    Doc d;
    d.node(1, 0, 0, 0);
    d.node(2, length, 0, 0);
    d.member(1, 1, 2, 1, type);
    return d;
}

TEST(SplitMembers, PointLoadInsideMovesToANewNodeWhereItActs) {
    Doc doc = beam(10.0);
    doc.point(1, false, 5, 1, 0.3, {0, -1, 0}, 10000.0);
    ZELK d = doc.z;
    const MemberSplitMap split = preparation::split_members_at_point_loads(d).reported;

    // Node 3 lies 3 m along the 10 m beam; pieces 2 and 3 run from node to
    // node and together span the parent.
    ASSERT_EQ(d.model.nodes.size(), 3u);
    const auto& n3 = d.model.nodes[2];
    EXPECT_EQ(n3.id, 3u);
    EXPECT_DOUBLE_EQ(n3.X, 3.0);
    EXPECT_EQ(n3.Y, 0.0);
    EXPECT_EQ(n3.Z, 0.0);
    EXPECT_FALSE(n3.nodal_support.has_value());
    ASSERT_EQ(d.model.members.size(), 2u);
    EXPECT_EQ(d.model.members[0].id, 2u);
    EXPECT_EQ(d.model.members[0].start_node_id, 1u);
    EXPECT_EQ(d.model.members[0].end_node_id, 3u);
    EXPECT_EQ(d.model.members[1].id, 3u);
    EXPECT_EQ(d.model.members[1].start_node_id, 3u);
    EXPECT_EQ(d.model.members[1].end_node_id, 2u);
    // A piece reads as start fraction, member id, end fraction, both fractions measured along the
    // parent. Piece 2 covers 0 to 0.3 and piece 3 covers 0.3 to 1, so the list runs from 0 to 1
    // without a gap.
    EXPECT_EQ(split, (MemberSplitMap{{1, {{0.0, 2, 0.3}, {0.3, 3, 1.0}}}}));

    const LoadCase& lc = d.analysis.load_cases[0];
    EXPECT_TRUE(lc.member_point_loads.empty());
    ASSERT_EQ(lc.nodal_loads.size(), 1u);
    // The nodal load made from the member load has id 0; the 5 of the point load is not carried
    // over. Distributed loads differ in this, since their parts keep the parent's id.
    EXPECT_EQ(lc.nodal_loads[0].id, 0u);
    EXPECT_EQ(lc.nodal_loads[0].node, 3u);
    EXPECT_EQ(lc.nodal_loads[0].load_type, document::NodalLoadType::force);
    expect_near(scaled(lc.nodal_loads[0]), {0, -10000, 0}, 0);
    // The same force at the same point: moment about the origin 10 kN x 3 m.
    expect_near(nodal_resultant(d, lc).moment, {0, 0, -30000}, 1e-9);
}

// Splitting gives two maps. The reported one cuts a beam at each distinct position inside it; the
// analysis one leaves out cuts that would make an element too short. A load whose cut was left out
// stays a point load at a fraction of the analysis piece, in the derived lists, so its position is
// not rounded to a node.
TEST(SplitMembers, EveryPlaceInsideIsACutAndNoLoadMoves) {
    struct Case {
        const char* name;
        MemberType type;
        double length;                         // of the member, m
        std::vector<double> load_positions;    // loads of case 1
        std::vector<double> moment_positions;  // moments of case 2
        std::vector<double> reported;          // the reported cuts, ascending
        std::vector<double> analysis;          // the analysis's cuts, ascending
        // Where each load and moment acts: a node (> 0) or inside the
        // analysis piece of that index (<= 0, negated) at the fraction given.
        std::vector<std::pair<int, double>> loads;
        // For example {3, 0} is a load at node 3, and {-1, f} is a load inside the second analysis
        // piece at fraction f of that piece, not of the parent. Index 0 means the first piece, or
        // the member itself when it is not cut.
        std::vector<std::pair<int, double>> moments;
    };
    // A 4 m beam's elements are no shorter than 20 mm (a two-hundredth of
    // it); a 0.1 mm one's no shorter than a micrometre (a hundredth of it).
    const double near_a = 0.3, near_b = 0.30000000001;
    const MemberType beam_type = MemberType::Normal;
    // On the 4 m beam 20 mm is 0.005 of the length: 0.0049 lies 19.6 mm from the end and makes no
    // element, while 0.4 and 0.4051 are 20.4 mm apart and do. On the 0.1 mm beam a two-hundredth
    // would be half a micrometre, so the micrometre governs: 0.509 is 0.9 micrometres past 0.5 and
    // is left out, 0.5101 is 1.01 past it and is cut.
    const std::vector<Case> cases{
        {"at and beyond the ends: the end nodes",
         beam_type,
         4.0,
         {0.0, -0.5},
         {1.0, 1.5},
         {},
         {},
         {{1, 0}, {1, 0}},
         {{2, 0}, {2, 0}}},
        {"closer than a billionth to an end: inside the member, no cut",
         beam_type,
         4.0,
         {1e-9, 1e-16},
         {0.999999999, 1.0 - 1e-16},
         {},
         {},
         {{0, 1e-9}, {0, 1e-16}},
         {{0, 0.999999999}, {0, 1.0 - 1e-16}}},
        {"one position in two cases makes one node", beam_type, 4.0, {0.5}, {0.5}, {0.5}, {0.5}, {{3, 0}}, {{3, 0}}},
        {"positions are sorted along the member",
         beam_type,
         4.0,
         {0.75, 0.25},
         {0.5},
         {0.25, 0.5, 0.75},
         {0.25, 0.5, 0.75},
         {{5, 0}, {3, 0}},
         {{4, 0}}},
        {"a cut within the tolerance of an end acts inside the element",
         beam_type,
         4.0,
         {0.0049, 0.9951},
         {},
         {0.0049, 0.9951},
         {},
         {{0, 0.0049}, {0, 0.9951}},
         {}},
        {"nearly equal positions make two nodes; the second acts inside the element after the first",
         beam_type,
         4.0,
         {near_a, near_b},
         {},
         {near_a, near_b},
         {near_a},
         {{3, 0}, {-1, (near_b - near_a) / (1.0 - near_a)}},
         {}},
        {"just beyond the tolerance makes two elements",
         beam_type,
         4.0,
         {0.4, 0.4051},
         {},
         {0.4, 0.4051},
         {0.4, 0.4051},
         {{3, 0}, {4, 0}},
         {}},
        {"a short member's tolerance is never below a micrometre",
         beam_type,
         0.0001,
         {0.5, 0.509},
         {0.5101},
         {0.5, 0.509, 0.5101},
         {0.5, 0.5101},
         {{3, 0}, {-1, (0.509 - 0.5) / (0.5101 - 0.5)}},
         {{5, 0}}},
        // A bar is cut wherever a load acts inside it; beside an end, a
        // billionth of it from the end.
        {"a bar is cut at every place",
         MemberType::Tension,
         4.0,
         {1e-16, near_a, near_b},
         {},
         {near_a, near_b},
         {1e-9, near_a, near_a + 1e-9},
         {{5, 0}, {3, 0}, {4, 0}},
         {}},
        {"a bar's cuts closer than a billionth keep that far apart",
         MemberType::Truss,
         4.0,
         {0.5, 0.5 + 1e-12},
         {},
         {0.5, 0.5 + 1e-12},
         {0.5, 0.5 + 1e-9},
         {{3, 0}, {4, 0}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = beam(c.length, c.type);
        // Both cases are created up front, even when a row has no moments, because the checks
        // below read load_cases[0] and load_cases[1] without asking whether they exist.
        doc.load_case(1);
        doc.load_case(2);
        for (double p : c.load_positions) doc.point(1, false, 1, 1, p, {0, 0, 1}, 1.0);
        for (double p : c.moment_positions) doc.point(2, true, 2, 1, p, {0, 0, 1}, 1.0);
        ZELK d = doc.z;
        const preparation::PointLoadSplit split = preparation::split_members_at_point_loads(d);

        // Compares one map with the expected cuts. The fractions must match to the last bit, and
        // the end of a piece must be the very number its successor starts with; a rounding
        // difference between the two would open a gap or an overlap in the parent.
        const auto expect_cuts = [&](const MemberSplitMap& map, const std::vector<double>& cuts, bool nodes) {
            // A member that was not cut has no entry at all, rather than an entry with a single
            // piece covering 0 to 1. Code that reads the map has to ask with contains first.
            if (cuts.empty()) {
                EXPECT_FALSE(map.contains(1));
                return;
            }
            ASSERT_EQ(map.at(1).size(), cuts.size() + 1);
            for (std::size_t k = 0; k < cuts.size(); ++k) {
                EXPECT_EQ(map.at(1)[k].end_frac, cuts[k]);
                EXPECT_EQ(map.at(1)[k + 1].start_frac, cuts[k]);
                // Node positions are compared for beams alone. A bar's analysis cuts may be moved
                // to keep a billionth of the member between them, as near_b = 0.30000000001
                // becomes 0.3 + 1e-9, which is much further off than the 1e-15 allowed here.
                if (nodes) {
                    EXPECT_NEAR(node_of(d, 3 + k).X, c.length * cuts[k], 1e-15 * c.length);
                }
            }
            EXPECT_EQ(map.at(1).front().start_frac, 0.0);
            EXPECT_EQ(map.at(1).back().end_frac, 1.0);
        };
        expect_cuts(split.reported, c.reported, c.type == beam_type);
        expect_cuts(split.analysis, c.analysis, false);
        // The reported cuts' nodes first, then those the analysis adds.
        EXPECT_EQ(d.model.nodes.size(), 2 + c.reported.size() + split.internal_nodes.size());
        if (!c.reported.empty()) {
            // The chain of node ids along the member: its own start node, the new nodes in
            // ascending position, its own end node. Since the new nodes are numbered from 3 in
            // that order, loads given as 0.75 and 0.25 with a moment at 0.5 end up at nodes 5, 3
            // and 4.
            std::vector<std::uint32_t> chain{1};
            for (std::size_t k = 0; k < c.reported.size(); ++k) chain.push_back(static_cast<std::uint32_t>(3 + k));
            chain.push_back(2);
            EXPECT_EQ(split.reported_nodes.at(1), chain);
        }

        // A named empty list, so that both arms of the conditional below are lvalues of the same
        // type and `pieces` binds to an existing object in either case.
        const std::vector<SplitPiece> no_pieces;
        const std::vector<SplitPiece>& pieces = split.analysis.contains(1) ? split.analysis.at(1) : no_pieces;
        // Collects the loads at nodes first and those inside members second, and compares the
        // sequence in order. The expected lists in the table must therefore name the nodes before
        // the pieces; within each group the order is that of the results.
        const auto check = [&](const auto& at_nodes, const auto& inside,
                               const std::vector<std::pair<int, double>>& expected) {
            std::vector<std::pair<int, double>> got;
            for (const auto& l : at_nodes) got.push_back({static_cast<int>(l.node), 0.0});
            for (const auto& l : inside) {
                // The index stays 0 when no piece has the load's member id, which is the case of a
                // member that was never cut and still carries the load under its own id.
                int index = 0;
                for (std::size_t k = 0; k < pieces.size(); ++k)
                    if (pieces[k].member_id == l.member) index = -static_cast<int>(k);
                got.push_back({index, l.position});
            }
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].first, expected[k].first);
                EXPECT_NEAR(got[k].second, expected[k].second, 1e-12);
            }
        };
        const LoadCase& lc1 = d.analysis.load_cases[0];
        const LoadCase& lc2 = d.analysis.load_cases[1];
        // The member loads must be moved, not copied. If they stayed in these lists beside the
        // nodal or derived loads, the same force would act twice.
        EXPECT_TRUE(lc1.member_point_loads.empty());
        EXPECT_TRUE(lc2.member_point_moments.empty());
        check(lc1.nodal_loads, lc1.derived_point_loads, c.loads);
        check(lc2.nodal_moments, lc2.derived_point_moments, c.moments);
    }
}

TEST(SplitMembers, PiecesKeepEndDetailsOnlyAtTheParentsEnds) {
    // Offset end points (0.5, 1, 0) and (6.5, 1, 0): cuts at a quarter and
    // three quarters of the way between them, not between the nodes.
    Doc doc;
    doc.node(1, 0, 0, 0);
    doc.node(2, 6, 0, 0);
    doc.node(3, 0, 5, 0);
    document::Member& detailed = doc.member(1, 1, 2, 1);
    // Hinges and offsets belong to one end each, so the cuts must not inherit them: a hinge
    // repeated at a cut would let the member turn there, and an offset would shift the new node.
    // Classification, chi and section describe the whole member and go to all three pieces.
    detailed.start_hinge = 7;
    detailed.end_hinge = 8;
    detailed.start_offset = document::MemberEndOffset{0.5, 1, 0};
    detailed.end_offset = document::MemberEndOffset{0.5, 1, 0};
    detailed.classification = "beam";
    detailed.chi = 0.5;
    doc.member(4, 1, 3, 1);
    doc.member(2, 3, 2, 1);
    // The set lists the members in another order than the model does. The three pieces have to
    // replace member 1 where it stands in each list, which gives 4, 5, 6, 7, 2 here but 5, 6, 7,
    // 4, 2 in the model.
    doc.member_set(1, {4, 1, 2});
    doc.point(1, false, 1, 1, 0.25, {0, 0, 1}, 1.0);
    doc.point(1, false, 2, 1, 0.75, {0, 0, 1}, 1.0);
    ZELK d = doc.z;
    const MemberSplitMap split = preparation::split_members_at_point_loads(d).reported;

    // The axis runs from x = 0.5 to x = 6.5, so the cuts lie at 0.5 + 0.25 x 6 = 2 and 0.5 + 0.75
    // x 6 = 5, both at y = 1. Measured between the nodes they would be at 1.5 and 4.5 with y = 0.
    EXPECT_DOUBLE_EQ(node_of(d, 4).X, 2.0);
    EXPECT_DOUBLE_EQ(node_of(d, 4).Y, 1.0);
    EXPECT_DOUBLE_EQ(node_of(d, 5).X, 5.0);
    EXPECT_DOUBLE_EQ(node_of(d, 5).Y, 1.0);
    // Pieces stand at the parent's place; the other members keep theirs.
    std::vector<std::uint32_t> ids;
    for (const auto& m : d.model.members) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{5, 6, 7, 4, 2}));
    EXPECT_EQ(d.model.member_sets[0].member_ids, (std::vector<std::uint32_t>{4, 5, 6, 7, 2}));
    EXPECT_EQ(split.at(1).size(), 3u);

    const auto& first = d.model.members[0];
    const auto& middle = d.model.members[1];
    const auto& last = d.model.members[2];
    EXPECT_EQ(first.start_hinge, 7u);
    EXPECT_TRUE(first.start_offset.has_value());
    EXPECT_FALSE(first.end_hinge || first.end_offset);
    EXPECT_FALSE(middle.start_hinge || middle.end_hinge || middle.start_offset || middle.end_offset);
    EXPECT_EQ(last.end_hinge, 8u);
    EXPECT_TRUE(last.end_offset.has_value());
    EXPECT_FALSE(last.start_hinge || last.start_offset);
    for (const auto& piece : {first, middle, last}) {
        EXPECT_EQ(piece.classification, "beam");
        EXPECT_EQ(piece.chi, 0.5);
        EXPECT_EQ(piece.section, 1u);
    }
}

TEST(SplitMembers, CablePiecesTakeTheirShareOfTheRestLength) {
    Doc doc = beam(10.0, MemberType::Cable);
    // The rest length differs from the 10 m between the nodes, so the shares show which length is
    // divided: 9.9 x 0.3 = 2.97 m and 9.9 x 0.7 = 6.93 m. Their sum must give 9.9 again, or the
    // cut alone would change the cable's tension.
    doc.z.model.members[0].unstretched_length = 9.9;
    doc.z.model.members[0].pretension = 500;
    doc.point(1, false, 1, 1, 0.3, {0, -1, 0}, 1.0);
    ZELK d = doc.z;
    preparation::split_members_at_point_loads(d);
    ASSERT_EQ(d.model.members.size(), 2u);
    EXPECT_DOUBLE_EQ(*d.model.members[0].unstretched_length, 9.9 * 0.3);
    EXPECT_DOUBLE_EQ(*d.model.members[1].unstretched_length, 9.9 * 0.7);
    EXPECT_DOUBLE_EQ(*d.model.members[0].unstretched_length + *d.model.members[1].unstretched_length, 9.9);
    // The pretension is a force along the whole cable and is the same at each section, so a piece
    // keeps all 500 of it instead of a share.
    EXPECT_EQ(d.model.members[1].pretension, 500.0);
}

// Total force of a linearly varying line load over [b, c] of a member of
// length L, and the position of its resultant as a fraction of the member.
struct LineLoadResultant {
    double total = 0.0;
    double position = 0.0;
};

LineLoadResultant resultant_of(double a, double d, double b, double c, double length) {
    const double w = (c - b) * length;
    const double total = 0.5 * (a + d) * w;
    // Centroid of a trapezoid measured from its `a` end.
    const double from_b = a + d == 0.0 ? 0.5 * w : w * (a + 2.0 * d) / (3.0 * (a + d));
    return {total, b + from_b / length};
}

// Checks the parts through their sum and their common resultant, which any correct division of the
// load has to keep. The trapezoid gives 42 on the first half and 78 on the second, together the
// 120 of the parent, and their resultants at 0.3714 and 0.6615 combine to (15.6 + 51.6) / 120 =
// 0.56.
TEST(SplitMembers, DistributedLoadsAreRecutWithTheirTotalsAndResultants) {
    struct Case {
        const char* name;
        double a, d, b, c;          // the parent load
        std::vector<double> cuts;   // point loads at these positions
        // A load that ends exactly at a cut must not leave a part of zero length on the next
        // piece, so the triangle from 0.1 to 0.3 with a cut at 0.3 counts as one part.
        std::size_t parts;          // loads expected on the pieces
    };
    const std::vector<Case> cases{
        {"trapezoid over the cut", 10, 40, 0.2, 0.8, {0.5}, 2},
        {"uniform over three pieces", 5, 5, 0.0, 1.0, {0.3, 0.7}, 3},
        {"triangle ending at a cut", 0, 12, 0.1, 0.3, {0.3, 0.6}, 1},
        {"wholly inside one piece", 7, 3, 0.55, 0.9, {0.5}, 1},
    };
    const double length = 8.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = beam(length);
        doc.line_load(1, 1, c.a, c.d, {0, -1, 0}, c.b, c.c).id = 4;
        for (double p : c.cuts) doc.point(1, false, 9, 1, p, {0, -1, 0}, 1.0);
        ZELK d = doc.z;
        // The derived list is moved the same way.
        d.analysis.load_cases[0].derived_distributed_loads = d.analysis.load_cases[0].distributed_loads;
        // The analysis map is the right one here, since the loads are rewritten onto the members
        // that are solved. In these cases the cuts are far enough apart that each of them is also
        // a cut of the analysis.
        const MemberSplitMap split = preparation::split_members_at_point_loads(d).analysis;

        const LineLoadResultant parent = resultant_of(c.a, c.d, c.b, c.c, length);
        for (const auto* loads : {&d.analysis.load_cases[0].distributed_loads,
                                  &d.analysis.load_cases[0].derived_distributed_loads}) {
            ASSERT_EQ(loads->size(), c.parts);
            double total = 0.0, moment = 0.0;
            for (const DistributedLoad& l : *loads) {
                const SplitPiece* piece = nullptr;
                for (const SplitPiece& p : split.at(1))
                    if (p.member_id == l.member) piece = &p;
                ASSERT_NE(piece, nullptr);
                EXPECT_EQ(l.id, 4u);
                EXPECT_EQ(l.direction, (V3{0, -1, 0}));
                // The fractions of a part refer to its piece, so its force needs the length of the
                // piece. With the parent's length the totals would come out too large.
                const double piece_length = (piece->end_frac - piece->start_frac) * length;
                const LineLoadResultant r = resultant_of(l.magnitude, l.end_magnitude, l.start_frac, l.end_frac,
                                                         piece_length);
                total += r.total;
                // The resultant's position is carried from the piece back to the parent: the start
                // of the piece plus the fraction inside it times the piece's share. Summing force
                // times position and dividing by the total gives the common resultant.
                moment += r.total * (piece->start_frac + r.position * (piece->end_frac - piece->start_frac));
            }
            EXPECT_NEAR(total, parent.total, 1e-9 * std::abs(parent.total));
            EXPECT_NEAR(moment / total, parent.position, 1e-12);
        }
    }
}

TEST(SplitMembers, TrapezoidOverACutKeepsItsIntensityOnBothSides) {
    Doc doc = beam(4.0);
    doc.line_load(1, 1, 10, 40, {0, -1, 0}, 0.2, 0.8).id = 4;
    doc.point(1, false, 1, 1, 0.5, {0, -1, 0}, 1.0);
    ZELK d = doc.z;
    preparation::split_members_at_point_loads(d);
    const auto& loads = d.analysis.load_cases[0].distributed_loads;
    ASSERT_EQ(loads.size(), 2u);
    // 10 at 0.2, 25 at the cut at 0.5, 40 at 0.8; the fractions are those of
    // each half.
    EXPECT_EQ(loads[0].member, 2u);
    // A fraction is converted by subtracting the start of the piece and dividing by its share: 0.2
    // / 0.5 = 0.4 on the first half and (0.8 - 0.5) / 0.5 = 0.6 on the second. Both involve
    // rounding, hence the small tolerance, while the fraction at the cut is set to exactly 0 or 1.
    EXPECT_NEAR(loads[0].start_frac, 0.4, 1e-15);
    EXPECT_EQ(loads[0].end_frac, 1.0);
    EXPECT_EQ(loads[0].magnitude, 10.0);
    // The cut lies halfway between 0.2 and 0.8, so the intensity there is 10 + 30 x 0.5 = 25. Both
    // parts must take that value, otherwise the line load would jump at the new node.
    EXPECT_DOUBLE_EQ(loads[0].end_magnitude, 25.0);
    EXPECT_EQ(loads[1].member, 3u);
    EXPECT_EQ(loads[1].start_frac, 0.0);
    EXPECT_NEAR(loads[1].end_frac, 0.6, 1e-15);
    EXPECT_DOUBLE_EQ(loads[1].magnitude, 25.0);
    EXPECT_DOUBLE_EQ(loads[1].end_magnitude, 40.0);
}

TEST(SplitMembers, LocalDirectionEqualsItsGlobalTwin) {
    // Member from (0, 0, 0) to node (3, 0, 0) with an end offset of (0, 4, 0):
    // its axis runs along (0.6, 0.8, 0). By hand: z = x cross Y = (0, 0, 1),
    // y = z cross x = (-0.8, 0.6, 0); rolled by 30 degrees (the working copy
    // holds radians) y becomes cos30 y + sin30 z.
    const double roll = M_PI / 6.0;
    const V3 local_y{-0.8 * std::cos(roll), 0.6 * std::cos(roll), std::sin(roll)};
    // Prepares the same model twice, differing only in how the direction is written. The local
    // version goes through the axes the splitting computes from offset and roll, the global one
    // gets the axis worked out by hand, so equal results confirm those axes.
    const auto convert = [&](const V3& direction, document::LoadAxes axes) {
        Doc doc;
        doc.node(1, 0, 0, 0);
        doc.node(2, 3, 0, 0);
        document::Member& m = doc.member(1, 1, 2, 1);
        m.rotation_angle = roll;
        m.end_offset = document::MemberEndOffset{0, 4, 0};
        doc.point(1, false, 1, 1, 0.5, direction, 2500.0, axes);
        doc.point(1, true, 2, 1, 0.5, direction, 300.0, axes);
        ZELK d = doc.z;
        preparation::split_members_at_point_loads(d);
        return d;
    };
    const ZELK local = convert({0, 1, 0}, document::LoadAxes::Local);
    const ZELK global = convert(local_y, document::LoadAxes::Global);
    const LoadCase& l = local.analysis.load_cases[0];
    const LoadCase& g = global.analysis.load_cases[0];
    ASSERT_EQ(l.nodal_loads.size(), 1u);
    ASSERT_EQ(l.nodal_moments.size(), 1u);
    // Turning a load from local into global axes changes its direction alone. The magnitude must
    // stay exactly as given, because a nodal load is the product of the two.
    EXPECT_EQ(l.nodal_loads[0].magnitude, 2500.0);
    EXPECT_EQ(l.nodal_moments[0].magnitude, 300.0);
    expect_near(l.nodal_loads[0].direction, g.nodal_loads[0].direction, 1e-12);
    expect_near(l.nodal_moments[0].direction, g.nodal_moments[0].direction, 1e-12);
    // The new node sits halfway between the offset end points.
    EXPECT_DOUBLE_EQ(node_of(local, l.nodal_loads[0].node).X, 1.5);
    EXPECT_DOUBLE_EQ(node_of(local, l.nodal_loads[0].node).Y, 2.0);
}

TEST(SplitMembers, BarsAreCutAtPointLoadsAndMomentsLikeEveryMember) {
    // The load and the moment act at their cut nodes, numbered in member
    // order; the bar hands on what acts across it there (the load vector's
    // tests).
    for (const MemberType type : {MemberType::Truss, MemberType::Tension, MemberType::Compression}) {
        SCOPED_TRACE(document::member_type_name(type));
        Doc doc = beam(10.0, type);
        doc.node(3, 0, 5, 0);
        doc.member(2, 1, 3, 1, type);
        doc.point(1, false, 1, 1, 0.3, {0.5, -1, 0}, 10000.0);
        doc.point(1, true, 2, 1, 0.6, {0, 0, 1}, 400.0);
        doc.point(1, false, 3, 2, 0.5, {1, 0, 0}, 100.0);
        ZELK d = doc.z;
        const MemberSplitMap split = preparation::split_members_at_point_loads(d).reported;

        // Numbering runs through member 1 completely before member 2. The cuts of member 1 get
        // nodes 4 and 5 and pieces 3 to 5, the cut of member 2 gets node 6 and pieces 6 and 7,
        // whatever the order of the loads.
        EXPECT_EQ(split, (MemberSplitMap{{1, {{0.0, 3, 0.3}, {0.3, 4, 0.6}, {0.6, 5, 1.0}}},
                                         {2, {{0.0, 6, 0.5}, {0.5, 7, 1.0}}}}));
        ASSERT_EQ(d.model.nodes.size(), 6u);
        EXPECT_DOUBLE_EQ(node_of(d, 4).X, 3.0);
        EXPECT_DOUBLE_EQ(node_of(d, 5).X, 6.0);
        EXPECT_DOUBLE_EQ(node_of(d, 6).Y, 2.5);
        const LoadCase& lc = d.analysis.load_cases[0];
        ASSERT_EQ(lc.nodal_loads.size(), 2u);
        EXPECT_EQ(lc.nodal_loads[0].node, 4u);
        // The component along the bar, 5000, and the one across it, -10000, both arrive at the
        // node. Splitting does not drop the part a bar cannot carry by itself.
        expect_near(scaled(lc.nodal_loads[0]), {5000, -10000, 0}, 1e-9);
        EXPECT_EQ(lc.nodal_loads[1].node, 6u);
        ASSERT_EQ(lc.nodal_moments.size(), 1u);
        EXPECT_EQ(lc.nodal_moments[0].node, 5u);
        expect_near(scaled(lc.nodal_moments[0]), {0, 0, 400}, 0);
    }
}

// A load at position 0 or 1 needs no new node, but it acts at the offset end point while the nodal
// load acts at the node. Moving the force by the offset `e` adds the moment e x F, which keeps the
// two statically equal.
TEST(SplitMembers, LoadAtAnOffsetEndKeepsTheMomentOfTheOffset) {
    // A force at the offset end point reaches the node with e x F.
    struct Case {
        double position;
        std::uint32_t node;
        V3 offset;
    };
    for (const Case& c : {Case{0.0, 1, {0, 0, 0.5}}, Case{1.0, 2, {-0.2, 0.3, 0}}}) {
        SCOPED_TRACE(c.position);
        Doc doc = beam(4.0);
        // Both ends have an offset in both rows, so taking the wrong one shows. At the start (0,
        // 0, 0.5) x (1000, -2000, 0) gives (1000, 500, 0); at the end (-0.2, 0.3, 0) x (1000,
        // -2000, 0) gives (0, 0, 100).
        doc.z.model.members[0].start_offset = document::MemberEndOffset{0, 0, 0.5};
        doc.z.model.members[0].end_offset = document::MemberEndOffset{-0.2, 0.3, 0};
        doc.point(1, false, 1, 1, c.position, {1, -2, 0}, 1000.0);
        ZELK d = doc.z;
        preparation::split_members_at_point_loads(d);
        const LoadCase& lc = d.analysis.load_cases[0];
        ASSERT_EQ(lc.nodal_loads.size(), 1u);
        ASSERT_EQ(lc.nodal_moments.size(), 1u);
        EXPECT_EQ(lc.nodal_loads[0].node, c.node);
        EXPECT_EQ(lc.nodal_moments[0].node, c.node);
        expect_near(scaled(lc.nodal_loads[0]), {1000, -2000, 0}, 0);
        expect_near(scaled(lc.nodal_moments[0]), cross(c.offset, {1000, -2000, 0}), 1e-9);
    }
}

TEST(SplitMembers, ReportedPiecesAreMadeOfTheAnalysisMembers) {
    // A 10 m beam with loads at 0.3 and 0.3001: reported pieces 2, 3, 4 on
    // nodes 1, 3, 4, 2; the analysis cuts at 0.3 alone, its piece 5 holding
    // node 4 and the reported pieces 3 and 4 as parts of it.
    Doc doc = beam(10.0);
    // The two loads are 1 mm apart, far less than the 50 mm that a two-hundredth of this beam
    // allows as the shortest element. That is why the analysis leaves out the second cut while the
    // report keeps it.
    doc.point(1, false, 1, 1, 0.3, {0, -1, 0}, 1.0);
    doc.point(1, false, 2, 1, 0.3001, {0, -1, 0}, 1.0);
    ZELK d = doc.z;
    const preparation::PointLoadSplit split = preparation::split_members_at_point_loads(d);
    EXPECT_EQ(split.reported, (MemberSplitMap{{1, {{0.0, 2, 0.3}, {0.3, 3, 0.3001}, {0.3001, 4, 1.0}}}}));
    EXPECT_EQ(split.reported_nodes.at(1), (std::vector<std::uint32_t>{1, 3, 4, 2}));
    // Piece 2 is the same in both maps and has one id, so one record serves both. The analysis
    // piece that matches no reported one gets a fresh id, 5, after the reported 2 to 4, and cannot
    // be mistaken for a reported piece.
    EXPECT_EQ(split.analysis, (MemberSplitMap{{1, {{0.0, 2, 0.3}, {0.3, 5, 1.0}}}}));
    const double at = (0.3001 - 0.3) / 0.7;
    {
        // The cover tells how each reported piece is read from the solved members. A hosted piece
        // is a stretch of one host, with `from` and `to` as fractions of that host. Piece 2 is
        // missing from the list because it is itself a solved member.
        const preparation::ReportedCover cover =
            preparation::cover_reported_members(split.reported, split.reported_nodes, split.analysis, {}, d.model);
        // Nothing is divided yet, so no reported piece spans more than one solved member and a
        // host with its two fractions is enough.
        EXPECT_TRUE(cover.divided.empty());
        ASSERT_EQ(cover.hosted_pieces.size(), 2u);
        EXPECT_EQ(cover.hosted_pieces.at(3).host, 5u);
        EXPECT_EQ(cover.hosted_pieces.at(3).from, 0.0);
        EXPECT_DOUBLE_EQ(cover.hosted_pieces.at(3).to, at);
        EXPECT_DOUBLE_EQ(cover.hosted_pieces.at(4).from, at);
        EXPECT_EQ(cover.hosted_pieces.at(4).to, 1.0);
        ASSERT_EQ(cover.hosted_nodes.size(), 1u);
        EXPECT_EQ(cover.hosted_nodes[0].node, 4u);
        EXPECT_EQ(cover.hosted_nodes[0].host, 5u);
        EXPECT_DOUBLE_EQ(cover.hosted_nodes[0].at, at);
    }
    // Piece 5 divided in two (members 6 and 7, node 5 at 0.65 of the beam):
    // reported piece 3 is part of 6; 4 is made of the rest of 6 (a part with
    // an id of its own) and all of 7.
    const MemberSplitMap halves = preparation::divide_members(d, {{5, 2}});
    // This map is keyed by the analysis member 5, whereas the split map is keyed by the parent 1.
    // It has to be composed with the split map before the parent can be followed down to the
    // members that are now solved.
    EXPECT_EQ(halves.at(5).size(), 2u);
    const MemberSplitMap split_now = preparation::compose_split_maps(split.analysis, halves);
    const preparation::ReportedCover cover =
        preparation::cover_reported_members(split.reported, split.reported_nodes, split_now, halves, d.model);
    // Member 6 runs from 0.3 to 0.65 of the beam. The same 0.0001 of the beam is now a fraction of
    // 0.35 instead of 0.7, so the position in the host doubles although node 4 has not moved.
    const double near = (0.3001 - 0.3) / 0.35;
    EXPECT_EQ(cover.hosted_pieces.at(3).host, 6u);
    EXPECT_DOUBLE_EQ(cover.hosted_pieces.at(3).to, near);
    ASSERT_EQ(cover.divided.at(4).size(), 2u);
    // Reported piece 4 reaches over two solved members. Its first part covers only the rest of
    // member 6, which is no member by itself, so it gets an unused id and an entry among the
    // hosted pieces; its second part is member 7 as a whole and needs neither.
    const SplitPiece part = cover.divided.at(4)[0];
    EXPECT_GT(part.member_id, 7u);
    EXPECT_EQ(cover.hosted_pieces.at(part.member_id).host, 6u);
    EXPECT_DOUBLE_EQ(cover.hosted_pieces.at(part.member_id).from, near);
    // Here the fraction is one of reported piece 4, which runs from 0.3001 to 1 and is 0.6999
    // long. Member 6 ends at 0.65, that is 0.3499 past its start.
    EXPECT_NEAR(part.end_frac, 0.3499 / 0.6999, 1e-12);
    EXPECT_EQ(cover.divided.at(4)[1].member_id, 7u);
    ASSERT_EQ(cover.hosted_nodes.size(), 1u);
    EXPECT_EQ(cover.hosted_nodes[0].host, 6u);
}

TEST(SplitMembers, WithoutMembersNothingChanges) {
    Doc doc;
    doc.node(1, 0, 0, 0);
    // The load names member 1, which does not exist. In a model without members it is left in
    // place untouched, while the next test shows that the same reference is a failure once there
    // are members.
    doc.point(1, false, 1, 1, 0.5, {0, -1, 0}, 1.0);
    ZELK d = doc.z;
    EXPECT_TRUE(preparation::split_members_at_point_loads(d).reported.empty());
    EXPECT_EQ(d.analysis.load_cases[0].member_point_loads.size(), 1u);
    EXPECT_TRUE(d.analysis.load_cases[0].nodal_loads.empty());
}

// These inputs should never get as far as splitting, so the expected type is InternalError and not
// the Error that speaks to the user. The messages name the load, the member and the position to
// make the broken assumption traceable.
TEST(SplitMembers, WhatValidationRefusesIsAnInternalFailure) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        bool moment;
        unsigned member;
        double position;
        MemberType type;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"load on a missing member", false, 9, 0.5, MemberType::Normal,
         "InternalError: MemberPointLoad 3 references missing member 9"},
        {"moment on a missing member", true, 9, 0.5, MemberType::Normal,
         "InternalError: MemberPointMoment 3 references missing member 9"},
        {"load at no position", false, 1, nan, MemberType::Normal,
         "InternalError: No split node available for MemberPointLoad 3 on member 1 at position NaN"},
        {"moment at no position", true, 1, nan, MemberType::Normal,
         "InternalError: No split node available for MemberPointMoment 3 on member 1 at position NaN"},
        {"truss load at no position", false, 1, nan, MemberType::Truss,
         "InternalError: No split node available for MemberPointLoad 3 on member 1 at position NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = beam(4.0, c.type);
        doc.point(1, c.moment, 3, c.member, 0.5, {0, 1, 0}, 1.0);
        ZELK d = doc.z;
        auto& lc = d.analysis.load_cases[0];
        // The position is written into the prepared copy after the load was built at 0.5. A row
        // fills just one of the two lists, hence the check for empty before each access. NaN
        // compares false with any number, so it matches no cut.
        if (!lc.member_point_loads.empty()) lc.member_point_loads[0].position = c.position;
        if (!lc.member_point_moments.empty()) lc.member_point_moments[0].position = c.position;
        EXPECT_EQ(error_of([&] { preparation::split_members_at_point_loads(d); }), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Merging

// Seven values counting up from `base`, so that every component is told apart.
NodeForces forces(double base) { return {base + 1, base + 2, base + 3, base + 4, base + 5, base + 6, base + 7}; }

// End forces are what acts on the end of the member, while a section force belongs to the cut face
// and has the opposite sign there. The end of a piece therefore has to be negated before it can
// stand beside the start of the next one.
NodeForces negated(const NodeForces& f) { return {-f.fx, -f.fy, -f.fz, -f.mx, -f.my, -f.mz, -f.bw}; }

// A piece's record as result recovery makes it for a beam: three section
// stations and the series through them, eleven deflection samples whose y
// value names the piece.
MemberResult piece_result(double base, double peak_length) {
    // The numbers follow no statics; they only have to be recognisable. The four sets of end
    // forces start 0, 10, 20 and 30 above `base`, and a station at x starts 100 x above it, so a
    // value in a merged record tells its piece and its field: forces(1025) is the station 0.25 of
    // the piece with base 1000.
    MemberResult r;
    r.start_node_forces = forces(base);
    r.end_node_forces = forces(base + 10);
    r.local_start_forces = forces(base + 20);
    r.local_end_forces = forces(base + 30);
    r.maximums = forces(base + 40);
    r.minimums = forces(base - 40);
    r.local_maximums = forces(base + 50);
    r.local_minimums = forces(base - 50);
    r.local_displacement_start_node = document::NodeDisplacement{base, 0, 0, 0, 0, 0, 0};
    r.local_displacement_end_node = document::NodeDisplacement{base + 1, 0, 0, 0, 0, 0, 0};
    for (double x : {0.25, 0.5, 0.75}) r.section_forces.push_back({x, forces(base + 100 * x)});
    // The series: the start forces, the stations, the negated end forces.
    r.internal_force_series.push_back({0.0, *r.local_start_forces});
    r.internal_force_series.insert(r.internal_force_series.end(), r.section_forces.begin(), r.section_forces.end());
    r.internal_force_series.push_back({1.0, negated(*r.local_end_forces)});
    for (int i = 0; i <= 10; ++i) r.member_displacements.push_back({i / 10.0, {i / 10.0, base, 0}});
    // Without a positive length the piece has no peak at all, which is different from a peak of
    // zero. The merge has to cope with either or both pieces lacking one.
    if (peak_length > 0) r.member_displacement_peak = document::MemberDisplacementSample{0.5, {0, 0, peak_length}};
    return r;
}

// Member 1 cut in the middle into pieces 2 and 3, the ids under which pieces_set stores its
// records. The map and that function have to be changed together.
const MemberSplitMap kHalves{{1, {{0.0, 2, 0.5}, {0.5, 3, 1.0}}}};

document::Results pieces_set(const MemberResult& a, const MemberResult& b) {
    document::Results set;
    set.member_results[2] = a;
    set.member_results[3] = b;
    // Its id appears in no split map, so its record must come through a merge or a join unchanged.
    set.member_results[7] = piece_result(700, 0);  // an unsplit member
    return set;
}

TEST(MergeSplitMembers, RebuildsTheParentsRecordLayout) {
    const MemberResult a = piece_result(1000, 3);
    const MemberResult b = piece_result(2000, 3);
    document::Results set = pieces_set(a, b);
    preparation::merge_split_member_results(set, kHalves, pieces_blocks(true));

    // The two records left are the parent's and that of member 7. The pieces must be gone, or
    // their forces would be reported a second time beside the parent's.
    ASSERT_EQ(set.member_results.size(), 2u);
    EXPECT_FALSE(set.member_results.contains(2));
    EXPECT_FALSE(set.member_results.contains(3));
    EXPECT_EQ(set.member_results.at(7), piece_result(700, 0));
    const MemberResult& m = set.member_results.at(1);

    // Ends from the first and the last piece.
    EXPECT_EQ(m.start_node_forces, a.start_node_forces);
    EXPECT_EQ(m.local_start_forces, a.local_start_forces);
    EXPECT_EQ(m.local_displacement_start_node, a.local_displacement_start_node);
    EXPECT_EQ(m.end_node_forces, b.end_node_forces);
    EXPECT_EQ(m.local_end_forces, b.local_end_forces);
    EXPECT_EQ(m.local_displacement_end_node, b.local_displacement_end_node);

    // Stations in parent fractions, both sides of the cut at 0.5.
    const std::vector<document::SectionForce> stations{
        {0.125, forces(1025)}, {0.25, forces(1050)}, {0.375, forces(1075)},
        {0.5, negated(*a.local_end_forces)}, {0.5, *b.local_start_forces},
        {0.625, forces(2025)}, {0.75, forces(2050)}, {0.875, forces(2075)}};
    EXPECT_EQ(m.section_forces, stations);
    // The start, the eight stations and the end. Three stations come from each piece and two from
    // the cut, where the values differ if a load acts there; a single value would hide the jump.
    ASSERT_EQ(m.internal_force_series.size(), 10u);
    EXPECT_EQ(m.internal_force_series.front(), (document::SectionForce{0.0, *a.local_start_forces}));
    EXPECT_EQ(m.internal_force_series.back(), (document::SectionForce{1.0, negated(*b.local_end_forces)}));
    EXPECT_EQ(std::vector<document::SectionForce>(m.internal_force_series.begin() + 1,
                                                  m.internal_force_series.end() - 1),
              stations);

    // 21 deflection samples at i/20; the shared node's sample is the first
    // piece's last one.
    ASSERT_EQ(m.member_displacements.size(), 21u);
    for (int i = 0; i <= 20; ++i) EXPECT_NEAR(m.member_displacements[i].x_frac, i / 20.0, 1e-15) << i;
    // Each piece brings eleven samples and the one at the cut is kept once, 11 + 11 - 1 = 21.
    // Sample 10 must show the 1000 of the first piece, sample 11 the 2000 of the second.
    EXPECT_EQ(m.member_displacements[10].displacement.y, 1000.0);
    EXPECT_EQ(m.member_displacements[11].displacement.y, 2000.0);
    EXPECT_DOUBLE_EQ(m.member_displacements[11].displacement.x, 0.1);
}

TEST(DividedMembers, EachPieceFormsTheStationsOfItsMemberThatLieInIt) {
    const MemberSplitMap thirds{{1, {{0.0, 2, 1.0 / 3}, {1.0 / 3, 3, 2.0 / 3}, {2.0 / 3, 4, 1.0}}}};
    // The stations of a member are its quarter points, here expressed as fractions of the piece
    // that holds them: 0.25 / 0.5 = 0.5 in the first half, 0 and (0.75 - 0.5) / 0.5 = 0.5 in the
    // second.
    const auto halves = recovery::piece_stations(kHalves);
    EXPECT_EQ(halves.at(2), (std::vector<double>{0.5}));
    EXPECT_EQ(halves.at(3), (std::vector<double>{0.0, 0.5}));  // the middle one falls at its start
    const auto three = recovery::piece_stations(thirds);
    ASSERT_EQ(three.size(), 3u);
    // With thirds each piece holds one quarter point: 0.25 x 3 = 0.75, (0.5 - 1/3) x 3 = 0.5 and
    // (0.75 - 2/3) x 3 = 0.25.
    EXPECT_NEAR(three.at(2).at(0), 0.75, 1e-15);
    EXPECT_NEAR(three.at(3).at(0), 0.5, 1e-15);
    EXPECT_NEAR(three.at(4).at(0), 0.25, 1e-15);
}

// A quarter point on a joint where the member takes a slab's forces (the
// first piece ends at a node of a plate) is read on both sides: the end of
// the piece before, then the start of the piece after; within 1e-9 of the
// member counts as on it. A joint of no slab is read as before: the start
// of the piece after, or the place it lies at.
TEST(DividedMembers, AStationOnAJointOfASlabIsReadOnBothSides) {
    // The set holds ids of pieces, not of nodes: piece 2 is the one whose end lies on the slab.
    const std::unordered_set<std::uint32_t> slab_end{2};
    const MemberSplitMap near{{1, {{0.0, 2, 0.5 - 1e-12}, {0.5 - 1e-12, 3, 1.0}}}};
    // Both the exact joint and the one 1e-12 short of the middle must give a station at precisely
    // 1.0 and one at precisely 0.0, so a joint that is off by rounding is still read on its two
    // faces.
    for (const MemberSplitMap& halves : {kHalves, near}) {
        const auto both = recovery::piece_stations(halves, slab_end);
        EXPECT_EQ(both.at(2), (std::vector<double>{0.25 / halves.at(1)[0].end_frac, 1.0}));
        EXPECT_EQ(both.at(3).at(0), 0.0);
        EXPECT_NEAR(both.at(3).at(1), 0.5, 1e-11);
    }
    const auto one = recovery::piece_stations(near);
    EXPECT_EQ(one.at(2), (std::vector<double>{0.25 / (0.5 - 1e-12)}));
    // Without a slab the station is not snapped to the joint. The middle lies 1e-12 of the member
    // past the start of piece 3, and divided by the piece's share of 0.5 that is 2e-12.
    EXPECT_NEAR(one.at(3).at(0), 2e-12, 1e-15);

    MemberResult a = piece_result(0, 3), b = piece_result(200, 4);
    // The stations are given at the fractions piece_stations asks for in this case. The last of
    // `a` is its own negated end force and the first of `b` its own start force, so the joint has
    // two different values at 0.5.
    a.section_forces = {{0.5, forces(100)}, {1.0, negated(forces(30))}};
    b.section_forces = {{0.0, forces(220)}, {0.5, forces(500)}};
    document::Results set = pieces_set(a, b);
    const recovery::JoinedEnvelopes envelopes = [](std::uint32_t, MemberResult& r) {
        recovery::fill_beam_envelopes(elements::Mat3::Identity(), r);
    };
    recovery::join_divided_members(set, kHalves, envelopes, slab_end);
    const MemberResult& m = set.member_results.at(1);
    const std::vector<document::SectionForce> stations{
        {0.25, forces(100)}, {0.5, negated(forces(30))}, {0.5, forces(220)}, {0.75, forces(500)}};
    EXPECT_EQ(m.section_forces, stations);
    ASSERT_EQ(m.internal_force_series.size(), 6u);
    EXPECT_EQ(std::vector<document::SectionForce>(m.internal_force_series.begin() + 1,
                                                  m.internal_force_series.end() - 1),
              stations);
    // The ends enter the envelope as reported: forces(20) at the start and forces(230) at the end,
    // not negated. The smallest values are therefore those of the station just before the joint,
    // and the largest those of the station at 0.75.
    EXPECT_EQ(m.local_maximums, forces(500));
    EXPECT_EQ(m.local_minimums, negated(forces(30)));
}

TEST(DividedMembers, ADividedMemberIsReportedAsOneMember) {
    // Halves of a member divided only to be solved more finely, each with
    // the stations of the member that lie in it. The member's record has its
    // three stations, its envelopes over its ends as reported and those
    // stations, the series of its start, the stations and its end negated,
    // and its eleven deflection samples.
    MemberResult a = piece_result(0, 3), b = piece_result(200, 4);
    a.start_node_forces = forces(0);
    b.end_node_forces = forces(300);
    a.local_start_forces = forces(0);
    a.local_end_forces = forces(10);
    b.local_start_forces = forces(200);
    b.local_end_forces = forces(300);
    a.section_forces = {{0.5, forces(100)}};
    b.section_forces = {{0.0, forces(-400)}, {0.5, forces(500)}};
    document::Results set = pieces_set(a, b);
    // The envelopes are not merged from the halves. The join first builds the parent's record and
    // then hands it to this function under the parent's id, so the extremes come from the stations
    // the parent really reports. With the identity as rotation, local and global axes coincide.
    recovery::join_divided_members(set, kHalves, [](std::uint32_t id, MemberResult& r) {
        EXPECT_EQ(id, 1u);
        recovery::fill_beam_envelopes(elements::Mat3::Identity(), r);
    });

    ASSERT_EQ(set.member_results.size(), 2u);
    const MemberResult& m = set.member_results.at(1);
    EXPECT_EQ(m.local_start_forces, forces(0));
    EXPECT_EQ(m.local_end_forces, forces(300));
    EXPECT_EQ(m.local_displacement_end_node, b.local_displacement_end_node);
    const std::vector<document::SectionForce> stations{{0.25, forces(100)}, {0.5, forces(-400)}, {0.75, forces(500)}};
    EXPECT_EQ(m.section_forces, stations);
    EXPECT_EQ(m.local_maximums, forces(500));
    EXPECT_EQ(m.local_minimums, forces(-400));
    // Global: the stations' six components, the ends' bimoment alone.
    NodeForces most = forces(500), least = forces(-400);
    // The bimoment of the global envelopes comes from the global end forces: forces(0) has 7 and
    // forces(300) has 307 as its seventh value. The stations' 507 and -393 must not appear there.
    most.bw = 307, least.bw = 7;
    EXPECT_EQ(m.maximums, most);
    EXPECT_EQ(m.minimums, least);
    const std::vector<document::SectionForce> series{
        {0.0, forces(0)}, {0.25, forces(100)}, {0.5, forces(-400)}, {0.75, forces(500)}, {1.0, negated(forces(300))}};
    EXPECT_EQ(m.internal_force_series, series);
    // The samples at the member's tenths, each from its piece; the largest
    // deflection of the two.
    ASSERT_EQ(m.member_displacements.size(), 11u);
    // Ten steps of the member are five double steps of a half, so sample 3 is the sample at 0.6 of
    // the first piece. The sample at the joint, i = 5, is taken from the second piece; the merge
    // of split members takes it from the first.
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(m.member_displacements[i].x_frac, i / 10.0);
        EXPECT_EQ(m.member_displacements[i].displacement.y, i < 5 ? 0.0 : 200.0) << i;
        EXPECT_NEAR(m.member_displacements[i].displacement.x, i < 5 ? i / 5.0 : (i - 5) / 5.0, 1e-15) << i;
    }
    // The larger peak wins, 4 against 3, and its position 0.5 in the second half becomes 0.5 + 0.5
    // x 0.5 = 0.75 of the member.
    EXPECT_EQ(m.member_displacement_peak, (document::MemberDisplacementSample{0.75, {0, 0, 4}}));

    // A member some of whose pieces have no record stays as it is; so does
    // a record without envelopes, series or stations.
    document::Results incomplete = pieces_set(a, b);
    incomplete.member_results.erase(3);
    const document::Results before = incomplete;
    // FAIL in the callback proves that the envelopes are not even asked for when a piece's record
    // is missing.
    recovery::join_divided_members(incomplete, kHalves, [](std::uint32_t, MemberResult&) { FAIL(); });
    EXPECT_EQ(incomplete, before);
    for (MemberResult* r : {&a, &b}) {
        // With these blocks gone from both halves the join still has to produce a record for
        // member 1, holding the end forces and displacements that are left. The callback must
        // again stay unused, as there is no envelope to rebuild.
        r->maximums.reset(), r->minimums.reset(), r->local_maximums.reset(), r->local_minimums.reset();
        r->section_forces.clear(), r->internal_force_series.clear();
    }
    document::Results bare = pieces_set(a, b);
    recovery::join_divided_members(bare, kHalves, [](std::uint32_t, MemberResult&) { FAIL(); });
    const MemberResult& ends = bare.member_results.at(1);
    EXPECT_FALSE(ends.maximums || ends.local_minimums);
    EXPECT_TRUE(ends.section_forces.empty() && ends.internal_force_series.empty());
    EXPECT_EQ(ends.end_node_forces, forces(300));
}

TEST(MergeSplitMembers, EnvelopesTakeTheExtremeOfEachComponent) {
    MemberResult a = piece_result(0, 0);
    MemberResult b = piece_result(0, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The six columns that matter cover the larger value in either piece, two negative values, NaN
    // in one piece or the other, and NaN in both. Each component is decided by itself, so the
    // merged set can mix values of the two pieces.
    a.maximums = NodeForces{1, 5, -3, nan, 2, nan, 0};
    b.maximums = NodeForces{4, 2, -7, 6, nan, nan, 0};
    a.local_minimums = NodeForces{1, 5, -3, nan, 2, 0, 0};
    b.local_minimums = NodeForces{4, 2, -7, 6, nan, 0, 0};
    document::Results set = pieces_set(a, b);
    preparation::merge_split_member_results(set, kHalves, pieces_blocks(false));
    const MemberResult& m = set.member_results.at(1);
    EXPECT_EQ(m.maximums->fx, 4);
    EXPECT_EQ(m.maximums->fy, 5);
    EXPECT_EQ(m.maximums->fz, -3);
    EXPECT_EQ(m.maximums->mx, 6);  // a number beats NaN
    EXPECT_EQ(m.maximums->my, 2);
    // NaN is unequal to itself, so an ordinary comparison would fail here even when the result is
    // right.
    EXPECT_TRUE(std::isnan(m.maximums->mz));
    EXPECT_EQ(m.local_minimums, (NodeForces{1, 2, -7, 6, 2, 0, 0}));
    // Both pieces have the same values in these two envelopes, so the merge must give them back
    // unchanged.
    EXPECT_EQ(m.minimums, forces(-40));
    EXPECT_EQ(m.local_maximums, forces(50));
    EXPECT_TRUE(m.internal_force_series.empty());  // not asked for
}

// The peak of each piece lies at its middle, which is 0.25 or 0.75 of the parent. At equal lengths
// the first piece has to win, so that the reported place does not depend on anything but the order
// along the member.
TEST(MergeSplitMembers, PeakIsTheLargestDeflectionEarliestOnATie) {
    struct Case {
        double first, second;  // peak lengths, 0 for none
        std::optional<document::MemberDisplacementSample> expected;
    };
    const std::vector<Case> cases{
        {3, 3, document::MemberDisplacementSample{0.25, {0, 0, 3}}},
        {3, 4, document::MemberDisplacementSample{0.75, {0, 0, 4}}},
        {0, 4, document::MemberDisplacementSample{0.75, {0, 0, 4}}},
        {5, 4, document::MemberDisplacementSample{0.25, {0, 0, 5}}},
        {0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " vs " + std::to_string(c.second));
        document::Results set = pieces_set(piece_result(0, c.first), piece_result(0, c.second));
        preparation::merge_split_member_results(set, kHalves, pieces_blocks(false));
        EXPECT_EQ(set.member_results.at(1).member_displacement_peak, c.expected);
    }
}

TEST(MergeSplitMembers, UnequalPiecesMapIntoTheParentsFractions) {
    // Cuts at 0.2 and 0.7; truss-like pieces with no stations still leave
    // their junction stations.
    const MemberSplitMap split{{1, {{0.0, 2, 0.2}, {0.2, 3, 0.7}, {0.7, 4, 1.0}}}};
    document::Results set;
    for (std::uint32_t id : {2u, 3u, 4u}) {
        MemberResult r = piece_result(100.0 * id, 0);
        r.section_forces.clear();
        // Three samples per piece make nine, and each of the two cuts drops one, which leaves
        // seven. A sample is moved by the start and share of its piece: 0.5 in the piece from 0.2
        // to 0.7 becomes 0.2 + 0.5 x 0.5 = 0.45.
        r.member_displacements = {{0.0, {0, 0, 0}}, {0.5, {0, 0, 0}}, {1.0, {0, 0, 0}}};
        set.member_results[id] = r;
    }
    preparation::merge_split_member_results(set, split, pieces_blocks(false));
    const MemberResult& m = set.member_results.at(1);
    std::vector<double> stations, samples;
    for (const auto& s : m.section_forces) stations.push_back(s.x_frac);
    for (const auto& s : m.member_displacements) samples.push_back(s.x_frac);
    // Each cut appears twice, once for the end of the piece before it and once for the start of
    // the piece after it. These stations are made from the local end forces and so exist even when
    // the pieces have none of their own.
    EXPECT_EQ(stations, (std::vector<double>{0.2, 0.2, 0.7, 0.7}));
    ASSERT_EQ(samples.size(), 7u);
    const std::vector<double> expected{0.0, 0.1, 0.2, 0.45, 0.7, 0.85, 1.0};
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(samples[i], expected[i], 1e-15) << i;
}

TEST(MergeSplitMembers, EveryResultSetOfTheBundleIsMergedWhenComplete) {
    document::ResultsBundle bundle;
    bundle.loadcases["LC1"] = pieces_set(piece_result(0, 0), piece_result(1, 0));
    bundle.loadcombinations["C1"] = pieces_set(piece_result(0, 0), piece_result(1, 0));
    // A set without one piece's record keeps both pieces as they are.
    document::Results incomplete = pieces_set(piece_result(0, 0), piece_result(1, 0));
    // With one piece missing, a merged record would claim to describe the whole parent. The set is
    // left alone entirely, and the record of piece 2 stays readable under its own id.
    incomplete.member_results.erase(3);
    bundle.loadcombinations["C2"] = incomplete;
    document::SeismicResults seismic;
    seismic.modal_response_spectrum.emplace();
    seismic.modal_response_spectrum->combined = pieces_set(piece_result(0, 0), piece_result(1, 0));
    seismic.modal_response_spectrum->per_direction.resize(2);
    for (auto& dir : seismic.modal_response_spectrum->per_direction)
        dir.combined = pieces_set(piece_result(0, 0), piece_result(1, 0));
    seismic.lateral_force.emplace();
    seismic.lateral_force->combined = pieces_set(piece_result(0, 0), piece_result(1, 0));
    bundle.seismic = seismic;

    preparation::merge_split_member_results(bundle, kHalves, pieces_blocks(true));
    // A merged set holds the parent and the uncut member 7 and nothing else; the size rules out
    // pieces left behind.
    const auto merged = [](const document::Results& set) {
        return set.member_results.size() == 2 && set.member_results.contains(1) && set.member_results.contains(7);
    };
    EXPECT_TRUE(merged(bundle.loadcases.at("LC1")));
    EXPECT_TRUE(merged(bundle.loadcombinations.at("C1")));
    EXPECT_EQ(bundle.loadcombinations.at("C2"), incomplete);
    // The seismic sets keep the pieces under their own ids.
    EXPECT_EQ(bundle.seismic, seismic);

    // A second run finds no pieces left and changes nothing.
    const document::Results once = bundle.loadcases.at("LC1");
    // The merge recognises its work by the ids of the pieces. Once they are gone the set looks
    // incomplete to it and is skipped, so a repeated call cannot damage the parent's record.
    preparation::merge_split_member_results(bundle, kHalves, pieces_blocks(true));
    EXPECT_EQ(bundle.loadcases.at("LC1"), once);
}

TEST(MergeSplitMembers, BlocksStrippedTooEarlyAreAnInternalFailure) {
    const std::string merge_after = "InternalError: split-member merge ran after result_filter strip";
    const std::string read_after =
        "InternalError: member-result block read after result_filter strip (internal ordering bug)";
    struct Case {
        const char* name;
        // Removes one block from one of the two pieces, as a filter running before the merge
        // would. Passing both pieces lets a row choose which side of the cut loses its data.
        std::function<void(MemberResult&, MemberResult&)> strip;
        bool build_series;
        std::string expected;
    };
    // A cut reads the end forces of the piece before it and the start forces of the piece after
    // it. The start forces of the first piece are at no cut; only the series begins with them, and
    // so the last two rows remove the same block but differ in their outcome.
    const std::vector<Case> cases{
        {"first piece without maximums", [](MemberResult& a, MemberResult&) { a.maximums.reset(); }, false,
         merge_after},
        {"second piece without local minimums", [](MemberResult&, MemberResult& b) { b.local_minimums.reset(); },
         false, read_after},
        {"junction without end forces", [](MemberResult& a, MemberResult&) { a.local_end_forces.reset(); }, false,
         read_after},
        {"junction without start forces", [](MemberResult&, MemberResult& b) { b.local_start_forces.reset(); },
         false, read_after},
        {"the series starts with the start forces",
         [](MemberResult& a, MemberResult&) { a.local_start_forces.reset(); }, true, read_after},
        {"no series, no start forces needed", [](MemberResult& a, MemberResult&) { a.local_start_forces.reset(); },
         false, "no error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemberResult a = piece_result(0, 0), b = piece_result(1, 0);
        c.strip(a, b);
        document::Results set = pieces_set(a, b);
        EXPECT_EQ(error_of([&] { preparation::merge_split_member_results(set, kHalves, pieces_blocks(c.build_series)); }),
                  c.expected);
    }
}

TEST(MergeSplitMembers, PiecesWithoutStationsOrEnvelopesMergeWithoutThem) {
    // Pieces recovered with their global end forces only: the merged record
    // has those, no envelope and no station, and reads no member-axes forces.
    using document::ResultBlock;
    // What is kept decides whether a missing block is a failure. The pieces below lack the same
    // envelopes as in the test before, yet the merge must accept them because `kept` never
    // promised those blocks.
    const zelk::model::KeptBlocks kept = zelk::model::KeptBlocks().add(ResultBlock::global_end_forces);
    // split_merge_reads names the blocks the merge has to read in order to build the kept ones.
    // Global end forces are taken over from the outer pieces and need nothing else. Section forces
    // need the local end forces for the values at the cuts, and the series needs the section
    // forces as well.
    EXPECT_TRUE(preparation::split_merge_reads(kept) == zelk::model::KeptBlocks());
    EXPECT_TRUE(preparation::split_merge_reads(zelk::model::KeptBlocks().add(ResultBlock::section_forces)) ==
                zelk::model::KeptBlocks().add(ResultBlock::local_end_forces));
    EXPECT_TRUE(
        preparation::split_merge_reads(zelk::model::KeptBlocks().add(ResultBlock::internal_force_series)) ==
        zelk::model::KeptBlocks().add(ResultBlock::local_end_forces).add(ResultBlock::section_forces));
    MemberResult a = piece_result(1000, 3), b = piece_result(2000, 3);
    for (MemberResult* r : {&a, &b}) {
        r->maximums.reset();
        r->minimums.reset();
        r->local_maximums.reset();
        r->local_minimums.reset();
        r->local_start_forces.reset();
        r->local_end_forces.reset();
        r->local_displacement_start_node.reset();
        r->local_displacement_end_node.reset();
        r->section_forces.clear();
        r->internal_force_series.clear();
    }
    document::Results set = pieces_set(a, b);
    preparation::merge_split_member_results(set, kHalves, kept);
    const MemberResult& m = set.member_results.at(1);
    EXPECT_EQ(m.start_node_forces, a.start_node_forces);
    EXPECT_EQ(m.end_node_forces, b.end_node_forces);
    EXPECT_FALSE(m.maximums || m.minimums || m.local_maximums || m.local_minimums || m.local_start_forces);
    EXPECT_TRUE(m.section_forces.empty());
    EXPECT_TRUE(m.internal_force_series.empty());
}

TEST(InvertSplitMemberMap, EffectiveLengthsOfPiecesJoinUnderTheParent) {
    // Only the length varies between the entries; the other values are the same throughout, so a
    // comparison of whole entries is decided by id and length.
    const auto length = [](double l) { return document::EffectiveLengthValue{l, 1, 2.0, -100.0}; };
    document::BucklingResults buckling;
    buckling.member_effective_lengths = std::vector<document::MemberEffectiveLengths>{
        {9, length(1.0), std::nullopt},
        {2, length(3.0), length(2.5)},
        {3, length(5.0), std::nullopt},
    };
    buckling.linearized_hinge_stiffness = std::vector<document::LinearizedHingeStiffness>{
        {2, document::HingeEnd::start, document::HingeDof::my, 10.0},
        {3, document::HingeEnd::end, document::HingeDof::my, 20.0},
        {9, document::HingeEnd::end, document::HingeDof::mz, 30.0},
    };
    document::BucklingResults untouched = buckling;
    // With an empty map nothing was split, and the results must come back unchanged.
    preparation::invert_split_member_map(untouched, {});
    EXPECT_EQ(untouched, buckling);

    preparation::invert_split_member_map(buckling, kHalves);
    // Pieces 2 and 3 become one entry at the place of the first of them. Lengths of 3 and 5 give 5
    // for the parent, and where one piece has no value the 2.5 of the other is kept.
    EXPECT_EQ(*buckling.member_effective_lengths, (std::vector<document::MemberEffectiveLengths>{
                                                       {9, length(1.0), std::nullopt},
                                                       {1, length(5.0), length(2.5)},
                                                   }));
    std::vector<std::uint32_t> ids;
    // Hinge entries are renamed but not joined: pieces 2 and 3 carry the start and the end hinge
    // of the parent, two different hinges, so member 1 appears twice.
    for (const auto& h : *buckling.linearized_hinge_stiffness) ids.push_back(h.member_id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 1, 9}));
}

// ---------------------------------------------------------------------------
// Surface loads

// Members along lines in the z = 0 plane, given by their end points.
struct Line2 {
    V3 from;
    V3 to;
};

Doc members_doc(const std::vector<Line2>& lines) {
    Doc doc;
    for (const Line2& line : lines) {
        const std::uint32_t from = doc.add_node(line.from[0], line.from[1], line.from[2]);
        const std::uint32_t to = doc.add_node(line.to[0], line.to[1], line.to[2]);
        doc.add_member(from, to, 1);
    }
    return doc;
}

double member_length(const ZELK& d, std::uint32_t member_id) {
    for (const auto& m : d.model.members)
        if (m.id == member_id) {
            // Looked up in the model passed in, so the length is right for pieces made by
            // splitting too. It is measured between the nodes; the surface load tests use no
            // offsets.
            const auto& a = node_of(d, m.start_node_id);
            const auto& b = node_of(d, m.end_node_id);
            return std::hypot(b.X - a.X, b.Y - a.Y, b.Z - a.Z);
        }
    throw std::runtime_error("no member");
}

// The force the loads put on the members: q (end_frac - start_frac) L each.
double total_force(const ZELK& d, const std::vector<DistributedLoad>& loads) {
    double total = 0.0;
    for (const auto& l : loads) {
        // The sum below uses the start magnitude alone, which is correct only for a uniform load.
        // This check makes sure of that for each load before its force is counted.
        EXPECT_EQ(l.magnitude, l.end_magnitude);
        total += l.magnitude * (l.end_frac - l.start_frac) * member_length(d, l.member);
    }
    return total;
}

// Sixteen square metres, so a pressure of 1000 N/m² has to arrive on the members as 16000 N in
// total.
const std::vector<V3> kSquare{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};

TEST(SurfaceLoads, SquareOnThreeBeamsCarriesSixteenKilonewtons) {
    // Beams along X at y = 0, 2, 4 take the strips [0, 1], [1, 3], [3, 4];
    // the two beams along Y cross the panel but do not carry it.
    for (const bool given : {true, false}) {
        // The same beams in another order get other ids, and without a given axis the distribution
        // has to pick one. It must settle on the X beams both times, so neither the numbering nor
        // the order of the list may decide.
        for (const bool y_first : {false, true}) {
            SCOPED_TRACE(std::string(given ? "axis given" : "axis found") + (y_first ? ", Y beams first" : ""));
            std::vector<Line2> x_beams{{{0, 0, 0}, {4, 0, 0}}, {{0, 2, 0}, {4, 2, 0}}, {{0, 4, 0}, {4, 4, 0}}};
            std::vector<Line2> y_beams{{{0, 0, 0}, {0, 4, 0}}, {{4, 0, 0}, {4, 4, 0}}};
            std::vector<Line2> lines = y_first ? y_beams : x_beams;
            lines.insert(lines.end(), (y_first ? x_beams : y_beams).begin(), (y_first ? x_beams : y_beams).end());
            Doc doc = members_doc(lines);
            doc.surface(1, 7, kSquare, 1000.0, given ? std::optional<V3>(V3{1, 0, 0}) : std::nullopt);
            ZELK d = doc.z;
            preparation::distribute_surface_loads(d);
            const auto& loads = d.analysis.load_cases[0].derived_distributed_loads;
            ASSERT_EQ(loads.size(), 3u);
            // With the Y beams first, the X beams are members 3 to 5 instead of 1 to 3.
            const std::uint32_t first_x = y_first ? 3 : 1;
            // The line load is the pressure times the width of the strip: the edge beams take 1 m
            // each and the middle one 2 m, up to halfway to its neighbours.
            const std::vector<double> expected{1000, 2000, 1000};
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(loads[i].id, 7u);
                EXPECT_EQ(loads[i].member, first_x + i);
                EXPECT_NEAR(loads[i].magnitude, expected[i], 1e-9);
                EXPECT_EQ(loads[i].start_frac, 0.0);
                EXPECT_EQ(loads[i].end_frac, 1.0);
                EXPECT_EQ(loads[i].direction, (V3{0, 0, -1}));
            }
            EXPECT_NEAR(total_force(d, loads), 16000.0, 1e-9);
        }
    }
}

// A carrier's line load is the pressure times the area of its strip, divided by the length of the
// member over the panel. In the parallelogram the middle beam takes a strip 1 m wide and 4 m long,
// 4000 N over the 4 m it covers, hence 1000 although the beam itself is 8 m long.
TEST(SurfaceLoads, CarriersTakePressureTimesAreaWhateverThePanelsShape) {
    const double p = 1000.0;
    struct Case {
        const char* name;
        std::vector<V3> polygon;
        std::vector<Line2> members;
        double area;                   // by hand
        std::vector<double> expected;  // q per carrier by hand, when checked
        // Most rows give the axis by leaving this default alone; the tilted triangle sets it to
        // nullopt so that the axis is also found off the horizontal plane.
        std::optional<V3> axis = V3{1, 0, 0};
    };
    const double r2 = std::sqrt(2.0);
    // The worked values follow from strip area over covered length. In the trapezoid 5250 N on 6 m
    // gives 875 and 3750 N on 3 m gives 1250; in the triangle 3500 N on 4 m gives 875 and 4500 N
    // on the covered 2 m gives 2250.
    const std::vector<Case> cases{
        {"rectangle, strips of width 1.5 and 1.5", {{0, 0, 0}, {5, 0, 0}, {5, 3, 0}, {0, 3, 0}},
         {{{0, 0, 0}, {5, 0, 0}}, {{0, 3, 0}, {5, 3, 0}}}, 15.0, {1500, 1500}},
        {"parallelogram, a beam crossing its sides", {{0, 0, 0}, {4, 0, 0}, {5, 2, 0}, {1, 2, 0}},
         {{{0, 0, 0}, {4, 0, 0}}, {{-1, 1, 0}, {7, 1, 0}}, {{1, 2, 0}, {5, 2, 0}}}, 8.0, {500, 1000, 500}},
        // The chord at height y is 6 - 1.5 y: strips [0, 1] and [1, 2] hold
        // 5.25 and 3.75 m^2 of the trapezoid.
        {"trapezoid", {{0, 0, 0}, {6, 0, 0}, {4, 2, 0}, {1, 2, 0}},
         {{{0, 0, 0}, {6, 0, 0}}, {{1, 2, 0}, {4, 2, 0}}}, 9.0, {875, 1250}},
        {"trapezoid with a beam inside", {{0, 0, 0}, {6, 0, 0}, {4, 2, 0}, {1, 2, 0}},
         {{{0, 0, 0}, {6, 0, 0}}, {{-1, 0.5, 0}, {7, 0.5, 0}}, {{1, 2, 0}, {4, 2, 0}}}, 9.0, {}},
        // Strips [0, 1] and [1, 4] hold 3.5 and 4.5 m^2 of the triangle; the
        // second beam covers 2 m of its 4 m.
        {"triangle", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{{0, 0, 0}, {4, 0, 0}}, {{0, 2, 0}, {4, 2, 0}}}, 8.0,
         {875, 2250}},
        {"triangle resting on one edge beam", {{0, 0, 0}, {4, 0, 0}, {1, 3, 0}}, {{{0, 0, 0}, {4, 0, 0}}}, 6.0,
         {1500}},
        {"triangle spanning across its vertices", {{0, 0, 0}, {4, 1, 0}, {1, 3, 0}},
         {{{-1, 0.5, 0}, {6, 0.5, 0}}, {{-1, 2, 0}, {6, 2, 0}}}, 5.5, {}},
        {"tilted triangle, axis found", {{0, 0, 0}, {4, 0, 0}, {0, 4, 4}},
         {{{0, 0, 0}, {4, 0, 0}}, {{0, 2, 2}, {4, 2, 2}}}, 8.0 * r2, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = members_doc(c.members);
        doc.surface(1, 3, c.polygon, p, c.axis);
        ZELK d = doc.z;
        preparation::distribute_surface_loads(d);
        const auto& loads = d.analysis.load_cases[0].derived_distributed_loads;
        EXPECT_NEAR(total_force(d, loads), p * c.area, 1e-9 * p * c.area);
        // Rows without line loads by hand are checked by their total alone, which still catches
        // any part of the panel that is lost or counted twice.
        if (!c.expected.empty()) {
            ASSERT_EQ(loads.size(), c.expected.size());
            for (std::size_t i = 0; i < loads.size(); ++i) EXPECT_NEAR(loads[i].magnitude, c.expected[i], 1e-9);
        }
    }
}

TEST(SurfaceLoads, MembersCarryOnlyTheirCoveredPart) {
    // The first beam is 8 m long and overhangs the panel by 2 m at both ends, so it is loaded from
    // 2 / 8 = 0.25 to 6 / 8 = 0.75. If the third beam counted as a carrier, it would take the
    // middle strip and the others would drop to 1000.
    Doc doc = members_doc({{{-2, 0, 0}, {6, 0, 0}}, {{0, 4, 0}, {4, 4, 0}}, {{0, 2, 1e-6}, {4, 2, 1e-6}}});
    doc.surface(1, 1, kSquare, 1000.0, V3{1, 0, 0});
    ZELK d = doc.z;
    preparation::distribute_surface_loads(d);
    const auto& loads = d.analysis.load_cases[0].derived_distributed_loads;
    // The beam 1e-6 above the panel is not in its plane: two carriers.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].member, 1u);
    EXPECT_DOUBLE_EQ(loads[0].start_frac, 0.25);
    EXPECT_DOUBLE_EQ(loads[0].end_frac, 0.75);
    EXPECT_NEAR(loads[0].magnitude, 2000.0, 1e-9);
    EXPECT_NEAR(total_force(d, loads), 16000.0, 1e-9);
}

TEST(SurfaceLoads, CarriersOnOneLineShareItsStrip) {
    // Beams end to end at y = 0 each take the whole strip [0, 2] over their
    // own half: nothing of the panel is lost.
    Doc doc = members_doc({{{0, 0, 0}, {2, 0, 0}}, {{2, 0, 0}, {4, 0, 0}}, {{0, 4, 0}, {4, 4, 0}}});
    doc.surface(1, 1, kSquare, 1000.0, V3{1, 0, 0});
    ZELK d = doc.z;
    preparation::distribute_surface_loads(d);
    const auto& loads = d.analysis.load_cases[0].derived_distributed_loads;
    ASSERT_EQ(loads.size(), 3u);
    // The strip is 2 m wide for all three, and the totals add up to 2000 x 2 + 2000 x 2 + 2000 x 4
    // = 16000. Halving the strip between the two beams on one line would lose a quarter of the
    // load.
    for (const auto& l : loads) EXPECT_NEAR(l.magnitude, 2000.0, 1e-9);
    EXPECT_NEAR(total_force(d, loads), 16000.0, 1e-9);
}

TEST(SurfaceLoads, SplitModelCarriesTheSameLoad) {
    // Run again after splitting, the pieces of the cut edge beam are carriers
    // on one line and the panel's load is unchanged.
    Doc doc = members_doc({{{0, 0, 0}, {4, 0, 0}}, {{0, 4, 0}, {4, 4, 0}}});
    doc.surface(1, 1, kSquare, 1000.0);
    doc.point(1, false, 1, 1, 0.3, {0, 0, -1}, 1.0);
    doc.point(1, false, 2, 1, 0.8, {0, 0, -1}, 1.0);
    ZELK d = doc.z;
    // The order matters for what is tested: the distribution comes first, so splitting has to move
    // its derived loads onto the pieces. The second distribution starts from the pieces themselves
    // and must replace the earlier loads, not add to them.
    preparation::distribute_surface_loads(d);
    preparation::split_members_at_point_loads(d);
    const auto& moved = d.analysis.load_cases[0].derived_distributed_loads;
    EXPECT_EQ(moved.size(), 4u);  // three pieces and the far beam
    EXPECT_NEAR(total_force(d, moved), 16000.0, 1e-9);
    preparation::distribute_surface_loads(d);
    const auto& again = d.analysis.load_cases[0].derived_distributed_loads;
    EXPECT_EQ(again.size(), 4u);
    for (const auto& l : again) EXPECT_NEAR(l.magnitude, 2000.0, 1e-9);
    EXPECT_NEAR(total_force(d, again), 16000.0, 1e-9);
}

TEST(SurfaceLoads, EachFailureHasItsMessage) {
    const std::vector<V3> l_shape{{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 2, 0}, {2, 4, 0}, {0, 4, 0}};
    struct Case {
        const char* name;
        std::vector<V3> polygon;
        std::vector<Line2> members;
        std::optional<V3> axis;
        std::string expected;
    };
    const std::vector<Line2> x_beam{{{0, 0, 0}, {4, 0, 0}}};
    // The rows differ in a single respect from a panel that works. The L-shape is flat but not
    // convex; the axis (0, 1, 0) lies in the panel but the only beam runs along X; the sliver has
    // a carrier along its full length but is just 5e-10 m wide.
    const std::vector<Case> cases{
        {"two vertices", {{0, 0, 0}, {4, 0, 0}}, x_beam, std::nullopt,
         "Error: SurfaceLoad 7 requires at least three polygon vertices."},
        {"collinear", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, x_beam, std::nullopt,
         "Error: SurfaceLoad 7 polygon is degenerate."},
        {"no edge before the normal", {{0, 0, 0}, {1e-8, 0, 0}, {0, 100, 0}}, x_beam, std::nullopt,
         "Error: SurfaceLoad 7 polygon has no valid edge."},
        {"not planar", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0.01}, {0, 4, 0}}, x_beam, std::nullopt,
         "Error: SurfaceLoad 7 polygon must be planar."},
        {"L-shaped", l_shape, x_beam, std::nullopt,
         "Error: SurfaceLoad 7 currently supports only convex planar polygons."},
        {"no member on the panel", kSquare, {{{10, 0, 0}, {14, 0, 0}}}, std::nullopt,
         "Error: SurfaceLoad 7 does not overlap any coplanar members."},
        {"axis along the normal", kSquare, x_beam, V3{0, 0, 1},
         "Error: SurfaceLoad 7 has an invalid distribution_direction."},
        {"no member along the axis", kSquare, x_beam, V3{0, 1, 0},
         "Error: SurfaceLoad 7 could not find members parallel to its distribution direction."},
        {"a sliver narrower than a strip", {{0, 0, 0}, {1000, 0, 0}, {1000, 5e-10, 0}, {0, 5e-10, 0}},
         {{{0, 0, 0}, {1000, 0, 0}}}, V3{1, 0, 0},
         "Error: SurfaceLoad 7 did not generate any equivalent member loads."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = members_doc(c.members);
        doc.surface(1, 7, c.polygon, 1.0, c.axis);
        ZELK d = doc.z;
        EXPECT_EQ(error_of([&] { preparation::distribute_surface_loads(d); }), c.expected);
    }

    Doc doc = members_doc(x_beam);
    // Points the member at a node that does not exist. Unlike a missing member during splitting,
    // this is reported as an Error.
    doc.z.model.members[0].end_node_id = 9;
    doc.surface(1, 7, kSquare, 1.0);
    ZELK d = doc.z;
    EXPECT_EQ(error_of([&] { preparation::distribute_surface_loads(d); }), "Error: Node 9 not found for member 1");

    // A cable along an edge of the panel would take its share as a line
    // load, which a cable cannot carry.
    Doc edges = members_doc({{{0, 0, 0}, {4, 0, 0}}, {{0, 4, 0}, {4, 4, 0}}});
    edges.z.model.members[1].member_type = document::MemberType::Cable;
    edges.surface(1, 7, kSquare, 1.0);
    ZELK with_cable = edges.z;
    // Written out instead of using error_of, because the code of the message is compared as well
    // as its text.
    try {
        preparation::distribute_surface_loads(with_cable);
        // Reached only if the call returns normally. Without this line a distribution that accepts
        // the cable would pass the test unnoticed.
        ADD_FAILURE() << "no refusal";
    } catch (const Error& e) {
        // The load and the cable it reaches, whatever the advice says.
        EXPECT_EQ(e.code(), preparation::messages::kSurfaceLoadOnCable.code);
        // A search with rfind from position 0 can match at the start only, so this asks whether
        // the message begins with the given text. The expected message is built with load 7,
        // member 2 and empty advice, which leaves the wording of the advice open.
        EXPECT_EQ(e.message().rfind(Error(preparation::messages::kSurfaceLoadOnCable, 7, 2, "").message(), 0), 0u)
            << e.message();
    }
}

TEST(SurfaceLoads, EdgesThatCrossAreFoundAndTouchingOnesAreNot) {
    // The five corners of a regular pentagon of radius 1, from the top.
    std::vector<V3> pentagon;
    for (int k = 0; k < 5; ++k) {
        const double angle = std::numbers::pi / 2 + 2 * std::numbers::pi * k / 5;
        pentagon.push_back({std::cos(angle), std::sin(angle), 0});
    }
    std::vector<V3> star;
    // Joins every second corner, in the order 0, 2, 4, 1, 3, which turns the convex pentagon into
    // a five-pointed star whose edges cross.
    for (int k = 0; k < 5; ++k) star.push_back(pentagon[(2 * k) % 5]);
    const auto reversed = [](std::vector<V3> v) {
        std::reverse(v.begin(), v.end());
        return v;
    };
    const auto tilted = [](std::vector<V3> v) {
        // The factors 0.6 and 0.8 have squares that sum to 1, so the figure is rotated about the X
        // axis without changing its size. The crossing has to be found in the polygon's own plane
        // and not in its projection on z = 0.
        for (V3& p : v) p = {p[0], 0.6 * p[1], 0.8 * p[1]};
        return v;
    };
    const auto scaled = [](std::vector<V3> v, double k) {
        for (V3& p : v) p = {k * p[0], k * p[1], k * p[2]};
        return v;
    };
    using Edges = std::array<std::size_t, 4>;  // corners from, to, from, to
    struct Case {
        const char* name;
        std::vector<V3> polygon;
        std::optional<Edges> expected;
    };
    const std::vector<V3> l_shape{{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 2, 0}, {2, 4, 0}, {0, 4, 0}};
    // Corners are counted from 0 in the order given. In the bow-tie the edges 0 to 1 and 2 to 3
    // meet at (2, 2). In the row with an edge through a corner, the path comes down to (2, 0) on
    // the first edge and goes on to the other side, which counts, whereas a corner that touches
    // and turns back does not. In the triangle drawn twice the edges lie on top of each other.
    const std::vector<Case> cases{
        {"square", kSquare, std::nullopt},
        {"square, clockwise", reversed(kSquare), std::nullopt},
        {"pentagon", pentagon, std::nullopt},
        {"L-shape", l_shape, std::nullopt},
        {"L-shape, clockwise", reversed(l_shape), std::nullopt},
        {"first corner again at the end", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}}, std::nullopt},
        {"a corner twice", {{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, std::nullopt},
        {"a corner on its edge", {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, std::nullopt},
        {"a spike out and back", {{0, 0, 0}, {4, 0, 0}, {2, 2, 0}, {4, 0, 0}, {0, 4, 0}}, std::nullopt},
        {"a corner touching an edge", {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {2, 0, 0}, {0, 3, 0}}, std::nullopt},
        {"a corner touching an edge within the tolerance", {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {2, 5e-8, 0}, {0, 3, 0}},
         std::nullopt},
        {"bow-tie", {{0, 0, 0}, {4, 4, 0}, {4, 0, 0}, {0, 4, 0}}, Edges{0, 1, 2, 3}},
        {"pentagram", star, Edges{0, 1, 2, 3}},
        {"pentagram, clockwise", reversed(star), Edges{0, 1, 2, 3}},
        {"pentagram, tilted", tilted(star), Edges{0, 1, 2, 3}},
        {"pentagram, 1 mm across", scaled(star, 5e-4), Edges{0, 1, 2, 3}},
        {"pentagram, first corner again at the end", [&] {
             std::vector<V3> v = star;
             v.push_back(star.front());
             return v;
         }(), Edges{0, 1, 2, 3}},
        {"an edge through a corner", {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {2, 0, 0}, {2, -2, 0}, {0, -2, 0}},
         Edges{0, 1, 2, 3}},
        {"a triangle drawn twice", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0}, {4, 0, 0}, {0, 4, 0}},
         Edges{0, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check needs the polygon and nothing of the model, so the load is built directly.
        document::SurfaceLoad load;
        load.id = 7;
        for (const V3& p : c.polygon) load.polygon.push_back({p[0], p[1], p[2]});
        const std::optional<preparation::PolygonEdgeCrossing> found = preparation::crossing_polygon_edges(load);
        EXPECT_EQ(found.has_value(), c.expected.has_value());
        // A mismatch was already recorded by the line above. This only keeps the comparison from
        // reading an optional that holds no value.
        if (!found || !c.expected) continue;
        EXPECT_EQ((Edges{found->first_from, found->first_to, found->second_from, found->second_to}), *c.expected);
    }
}

TEST(SurfaceLoads, PlateElementsKeepTheLoadsTheyCover) {
    // A plate element on half of the square; a second panel lies beside it,
    // on the beams only.
    Doc doc = members_doc({{{0, 0, 0}, {4, 0, 0}}, {{0, 4, 0}, {4, 4, 0}}, {{4, 0, 0}, {8, 0, 0}},
                           {{4, 4, 0}, {8, 4, 0}}});
    // The element stands on nodes 1, 2 and 3, which are both ends of the first beam and the start
    // of the second, so it covers the half of the square below the line x + y = 4.
    doc.plate(1, {1, 2, 3}, 1, 0.2);
    const std::vector<V3> right{{4, 0, 0}, {8, 0, 0}, {8, 4, 0}, {4, 4, 0}};
    doc.options().enable_self_weight = true;
    // Neither the length 2 of the direction nor the sign of the factor may enter the result: the
    // loads expected below have the unit direction (0, 0, -1) and the positive magnitude 770.085.
    doc.options().gravity_direction = {0, 0, -2};
    doc.options().gravity_factor = -9.81;
    doc.options().self_weight_load_case_id = 2;
    doc.surface(1, 1, kSquare, 1000.0);
    doc.surface(1, 2, right, 500.0);
    doc.surface(2, 3, kSquare, 1000.0);
    ZELK d = doc.z;
    EXPECT_TRUE(preparation::distribute_surface_loads(d).empty());
    // The element (0, 0) (4, 0) (0, 4) carries half of the square; the other
    // half goes to the beams at y = 0 and y = 4, each taking the part of its
    // strip (y below 2, y above 2) that the element leaves: 2 m² and 6 m².
    const auto& first = d.analysis.load_cases[0].derived_distributed_loads;
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].id, 1u);
    EXPECT_EQ(first[0].member, 1u);
    // Outside the element the panel is y wide at height y. That makes 2 m² for y from 0 to 2 and 6
    // m² for y from 2 to 4, each spread over the 4 m of its beam: 500 and 1500 N/m.
    EXPECT_NEAR(first[0].magnitude, 1000.0 * 2.0 / 4.0, 1e-9);
    EXPECT_EQ(first[1].member, 2u);
    EXPECT_NEAR(first[1].magnitude, 1000.0 * 6.0 / 4.0, 1e-9);
    EXPECT_NEAR(total_force(d, {first[0], first[1]}), 1000.0 * 8.0, 1e-9);
    for (const std::size_t i : {2u, 3u}) EXPECT_EQ(first[i].id, 2u);
    // The second panel has no element on it, so all 16 m² go to the beams 3 and 4. The element
    // next to it must not take anything away.
    EXPECT_NEAR(total_force(d, {first[2], first[3]}), 500.0 * 16.0, 1e-9);
    // The self-weight case: the same half of the square on the beams, then
    // one self-weight load per member, 7850 kg/m^3 x 0.01 m^2 x 9.81.
    const auto& second = d.analysis.load_cases[1].derived_distributed_loads;
    // Two loads of the surface and four of self-weight. The latter have id 0, since no load in the
    // document stands behind them.
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(second[0].id, 3u);
    EXPECT_NEAR(total_force(d, {second[0], second[1]}), 1000.0 * 8.0, 1e-9);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(second[i + 2].id, 0u);
        EXPECT_EQ(second[i + 2].member, i + 1);
        EXPECT_DOUBLE_EQ(second[i + 2].magnitude, 770.085);
        EXPECT_EQ(second[i + 2].direction, (V3{0, 0, -1}));
    }
}

TEST(SurfaceLoads, SelfWeightPerMemberAndRunsDoNotAccumulate) {
    Doc doc;
    doc.node(1, 0, 0, 0);
    doc.node(2, 4, 0, 0);
    doc.member(1, 1, 2, 1);
    doc.member(2, 1, 2, 1, MemberType::Rigid);
    doc.member(3, 1, 2, 1, MemberType::Cable);
    // A member's own weight is already a force per length and is used as given, 500, without the
    // gravity factor.
    doc.member(4, 1, 2, std::nullopt, MemberType::Truss).weight = 500;  // no section: its own weight
    doc.member(5, 1, 2);                                                  // no section, no weight
    // Starts from fresh default options each time, so that switching one setting off in the loop
    // below does not linger into the next round. The tolerance has to be set again because the
    // reset discards the one from the Doc constructor.
    const auto self_weight = [](document::AnalysisOptions& o) {
        o = document::AnalysisOptions{};
        o.tolerance = 0.001;
        o.enable_self_weight = true;
        o.self_weight_load_case_id = 8;
    };
    self_weight(doc.options());
    doc.options().gravity_direction = {0, -1, 0};
    doc.load_case(3);
    doc.load_case(8);
    ZELK d = doc.z;
    preparation::distribute_surface_loads(d);
    // The second run repeats the first on the same model. Exactly two loads afterwards shows that
    // the derived loads are rebuilt and not appended.
    preparation::distribute_surface_loads(d);
    EXPECT_TRUE(d.analysis.load_cases[0].derived_distributed_loads.empty());
    const auto& loads = d.analysis.load_cases[1].derived_distributed_loads;
    // Only members 1 and 4 remain: the rigid member, the cable and the member with neither section
    // nor weight get no line load.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].member, 1u);
    EXPECT_DOUBLE_EQ(loads[0].magnitude, 770.085);
    EXPECT_EQ(loads[0].end_magnitude, loads[0].magnitude);
    EXPECT_EQ(loads[0].direction, (V3{0, -1, 0}));
    EXPECT_EQ(loads[0].start_frac, 0.0);
    EXPECT_EQ(loads[0].end_frac, 1.0);
    EXPECT_EQ(loads[1].member, 4u);
    EXPECT_EQ(loads[1].magnitude, 500.0);

    // A direction of no length stands for the default, -Y: the same loads.
    ZELK undirected = doc.z;
    // The tiny direction points along +Y. If it were normalised instead of being taken as no
    // direction, the loads would point up, and the comparison with -Y below would fail.
    undirected.analysis.options.gravity_direction = {0, 1e-13, 0};
    preparation::distribute_surface_loads(undirected);
    const auto& along_minus_y = undirected.analysis.load_cases[1].derived_distributed_loads;
    ASSERT_EQ(along_minus_y.size(), loads.size());
    for (std::size_t k = 0; k < loads.size(); ++k) {
        EXPECT_EQ(along_minus_y[k].member, loads[k].member);
        EXPECT_EQ(along_minus_y[k].magnitude, loads[k].magnitude);
        EXPECT_EQ(along_minus_y[k].direction, (V3{0, -1, 0}));
    }

    // Off in any of its three ways: no loads.
    const std::vector<std::pair<const char*, std::function<void(document::AnalysisOptions&)>>> offs{
        {"switched off", [](document::AnalysisOptions& o) { o.enable_self_weight = false; }},
        {"no gravity", [](document::AnalysisOptions& o) { o.gravity_factor = 0; }},
        {"no case named", [](document::AnalysisOptions& o) { o.self_weight_load_case_id.reset(); }},
    };
    for (const auto& [name, off_way] : offs) {
        SCOPED_TRACE(name);
        self_weight(doc.options());
        off_way(doc.options());
        ZELK off = doc.z;
        preparation::distribute_surface_loads(off);
        // Load case 8 still exists in all three variants, so its list can be read and must simply
        // be empty.
        EXPECT_TRUE(off.analysis.load_cases[1].derived_distributed_loads.empty());
    }
}

}  // namespace
