// Model preparation: splitting members at point loads, merging the results of
// the pieces back, and turning surface loads and self-weight into member
// loads. Every number is checked against statics or a hand calculation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "document/zelk.hpp"
#include "plates/plate_loads.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/split_merge.hpp"
#include "preparation/surface_loads.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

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
// Documents from JSON text

std::string num(double v) { return json_f64_text(v); }

std::string node(unsigned id, double x, double y, double z) {
    return "{\"id\":" + std::to_string(id) + ",\"X\":" + num(x) + ",\"Y\":" + num(y) + ",\"Z\":" + num(z) + "}";
}

// A member of section 1; `extra` holds further `,"key":value` pairs.
std::string member(unsigned id, unsigned start, unsigned end, std::string_view extra = "",
                   std::string_view type = "Normal", double rotation_angle = 0.0) {
    return "{\"id\":" + std::to_string(id) + ",\"start_node_id\":" + std::to_string(start) +
           ",\"end_node_id\":" + std::to_string(end) + ",\"section\":1,\"rotation_angle\":" + num(rotation_angle) +
           ",\"weight\":0,\"member_type\":\"" + std::string(type) + "\"" + std::string(extra) + "}";
}

std::string vec(const V3& v) { return "[" + num(v[0]) + "," + num(v[1]) + "," + num(v[2]) + "]"; }

std::string point_action(unsigned id, unsigned member_id, double position, const V3& direction, double magnitude,
                         std::string_view axes = "Global") {
    return "{\"id\":" + std::to_string(id) + ",\"member\":" + std::to_string(member_id) +
           ",\"position\":" + num(position) + ",\"direction\":" + vec(direction) +
           ",\"magnitude\":" + num(magnitude) + ",\"axes\":\"" + std::string(axes) + "\"}";
}

std::string distributed(unsigned id, unsigned member_id, double a, double d, double b, double c,
                        const V3& direction = {0, -1, 0}) {
    return "{\"id\":" + std::to_string(id) + ",\"member\":" + std::to_string(member_id) + ",\"magnitude\":" + num(a) +
           ",\"direction\":" + vec(direction) + ",\"start_frac\":" + num(b) + ",\"end_frac\":" + num(c) +
           ",\"end_magnitude\":" + num(d) + "}";
}

std::string polygon(const std::vector<V3>& points) {
    std::string s = "[";
    for (const V3& p : points)
        s += (s.size() > 1 ? "," : "") + std::string("{\"X\":") + num(p[0]) + ",\"Y\":" + num(p[1]) +
             ",\"Z\":" + num(p[2]) + "}";
    return s + "]";
}

std::string surface_load(unsigned id, const std::vector<V3>& points, double magnitude,
                         std::optional<V3> distribution = std::nullopt, const V3& direction = {0, 0, -1}) {
    return "{\"id\":" + std::to_string(id) + ",\"polygon\":" + polygon(points) + ",\"magnitude\":" + num(magnitude) +
           ",\"direction\":" + vec(direction) +
           (distribution ? ",\"distribution_direction\":" + vec(*distribution) : std::string()) + "}";
}

std::string load_case(unsigned id, std::string_view lists) {
    return "{\"id\":" + std::to_string(id) + ",\"name\":\"LC" + std::to_string(id) + "\"" +
           (lists.empty() ? "" : "," + std::string(lists)) + "}";
}

// Lists joined into a JSON array.
std::string list(const std::vector<std::string>& items) {
    std::string s = "[";
    for (const auto& item : items) s += (s.size() > 1 ? "," : "") + item;
    return s + "]";
}

struct Doc {
    std::string nodes = "[]";
    std::string members = "[]";
    std::string member_sets = "[]";
    std::string plate_elements;
    std::string options;  // further `"key":value` pairs of the analysis options
    std::string load_cases = "[]";

    ZELK read() const {
        std::string s = R"({"settings":{"general_info":{"project_name":"","author":"","version":""},)"
                        R"("unit_settings":{"lengthUnit":"m"}},"model":{"nodes":)" +
                        nodes + ",\"members\":" + members + ",\"member_sets\":" + member_sets +
                        R"(,"materials":[{"id":1,"name":"S235","e_mod":2.1e11,"g_mod":8.1e10,"density":7850,)"
                        R"("yield_stress":2.35e8}])"
                        R"(,"sections":[{"id":1,"name":"S","material":1,"i_y":1e-5,"i_z":1e-6,"j":1e-7,"area":0.01}])"
                        R"(,"nodal_supports":[])" +
                        (plate_elements.empty() ? "" : ",\"plate_elements\":" + plate_elements) +
                        R"(},"analysis":{"options":{"solve_loadcases":true,"tolerance":0.001,"dimensionality":"3D",)"
                        R"("order":"LINEAR","rigid_strategy":"LinearMpc")" +
                        (options.empty() ? "" : "," + options) + "},\"load_cases\":" + load_cases + "}}";
        return document::read_document_json(s);
    }
};

V3 scaled(const document::NodalLoad& l) {
    return {l.magnitude * l.direction[0], l.magnitude * l.direction[1], l.magnitude * l.direction[2]};
}
V3 scaled(const document::NodalMoment& l) {
    return {l.magnitude * l.direction[0], l.magnitude * l.direction[1], l.magnitude * l.direction[2]};
}

void expect_near(const V3& actual, const V3& expected, double tolerance) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "component " << k;
}

V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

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
    for (const auto& l : lc.nodal_moments) {
        const V3 m = scaled(l);
        for (int k = 0; k < 3; ++k) r.moment[k] += m[k];
    }
    return r;
}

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
Doc beam(double length, std::string_view member_extra = "", std::string_view type = "Normal") {
    Doc d;
    d.nodes = list({node(1, 0, 0, 0), node(2, length, 0, 0)});
    d.members = list({member(1, 1, 2, member_extra, type)});
    return d;
}

TEST(SplitMembers, PointLoadInsideMovesToANewNodeWhereItActs) {
    Doc doc = beam(10.0);
    doc.load_cases = list({load_case(1, "\"member_point_loads\":[" +
                                            point_action(5, 1, 0.3, {0, -1, 0}, 10000.0) + "]")});
    ZELK d = doc.read();
    const MemberSplitMap split = preparation::split_members_at_point_loads(d);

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
    EXPECT_EQ(split, (MemberSplitMap{{1, {{0.0, 2, 0.3}, {0.3, 3, 1.0}}}}));

    const LoadCase& lc = d.analysis.load_cases[0];
    EXPECT_TRUE(lc.member_point_loads.empty());
    ASSERT_EQ(lc.nodal_loads.size(), 1u);
    EXPECT_EQ(lc.nodal_loads[0].id, 0u);
    EXPECT_EQ(lc.nodal_loads[0].node, 3u);
    EXPECT_EQ(lc.nodal_loads[0].load_type, document::NodalLoadType::force);
    expect_near(scaled(lc.nodal_loads[0]), {0, -10000, 0}, 0);
    // The same force at the same point: moment about the origin 10 kN x 3 m.
    expect_near(nodal_resultant(d, lc).moment, {0, 0, -30000}, 1e-9);
}

TEST(SplitMembers, CutsAreTheUnionOverCasesAndEndsCutNothing) {
    struct Case {
        const char* name;
        std::vector<double> load_positions;    // loads of case 1
        std::vector<double> moment_positions;  // moments of case 2
        std::vector<double> cuts;              // expected, ascending
        std::vector<std::uint32_t> load_nodes;
        std::vector<std::uint32_t> moment_nodes;
    };
    const std::vector<Case> cases{
        {"ends and beyond go to the end nodes", {0.0, 1e-9, -0.5}, {0.999999999, 1.0, 1.5}, {}, {1, 1, 1}, {2, 2, 2}},
        {"one position in two cases makes one node", {0.5}, {0.5}, {0.5}, {3}, {3}},
        {"positions are sorted along the member", {0.75, 0.25}, {0.5}, {0.25, 0.5, 0.75}, {5, 3}, {4}},
        {"nearly equal positions make two nodes", {0.3, 0.30000000001}, {}, {0.3, 0.30000000001}, {3, 4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = beam(4.0);
        std::vector<std::string> loads, moments;
        for (double p : c.load_positions) loads.push_back(point_action(1, 1, p, {0, 0, 1}, 1.0));
        for (double p : c.moment_positions) moments.push_back(point_action(2, 1, p, {0, 0, 1}, 1.0));
        doc.load_cases = list({load_case(1, "\"member_point_loads\":" + list(loads)),
                               load_case(2, "\"member_point_moments\":" + list(moments))});
        ZELK d = doc.read();
        const MemberSplitMap split = preparation::split_members_at_point_loads(d);

        if (c.cuts.empty()) {
            EXPECT_TRUE(split.empty());
            EXPECT_EQ(d.model.members.size(), 1u);
        } else {
            ASSERT_EQ(split.at(1).size(), c.cuts.size() + 1);
            for (std::size_t k = 0; k < c.cuts.size(); ++k) {
                EXPECT_EQ(split.at(1)[k].end_frac, c.cuts[k]);
                EXPECT_EQ(split.at(1)[k + 1].start_frac, c.cuts[k]);
                EXPECT_DOUBLE_EQ(node_of(d, 3 + k).X, 4.0 * c.cuts[k]);
            }
            EXPECT_EQ(split.at(1).front().start_frac, 0.0);
            EXPECT_EQ(split.at(1).back().end_frac, 1.0);
        }
        const LoadCase& lc1 = d.analysis.load_cases[0];
        const LoadCase& lc2 = d.analysis.load_cases[1];
        EXPECT_TRUE(lc1.member_point_loads.empty());
        EXPECT_TRUE(lc2.member_point_moments.empty());
        std::vector<std::uint32_t> load_nodes, moment_nodes;
        for (const auto& l : lc1.nodal_loads) load_nodes.push_back(l.node);
        for (const auto& l : lc2.nodal_moments) moment_nodes.push_back(l.node);
        EXPECT_EQ(load_nodes, c.load_nodes);
        EXPECT_EQ(moment_nodes, c.moment_nodes);
    }
}

TEST(SplitMembers, PiecesKeepEndDetailsOnlyAtTheParentsEnds) {
    // Offset end points (0.5, 1, 0) and (6.5, 1, 0): cuts at a quarter and
    // three quarters of the way between them, not between the nodes.
    Doc doc;
    doc.nodes = list({node(1, 0, 0, 0), node(2, 6, 0, 0), node(3, 0, 5, 0)});
    doc.members = list({member(1, 1, 2,
                               ",\"start_hinge\":7,\"end_hinge\":8,\"start_offset\":{\"X\":0.5,\"Y\":1,\"Z\":0},"
                               "\"end_offset\":{\"X\":0.5,\"Y\":1,\"Z\":0},\"classification\":\"beam\",\"chi\":0.5"),
                        member(4, 1, 3), member(2, 3, 2)});
    doc.member_sets = R"([{"id":1,"member_ids":[4,1,2]}])";
    doc.load_cases = list({load_case(1, "\"member_point_loads\":[" + point_action(1, 1, 0.25, {0, 0, 1}, 1.0) +
                                            "," + point_action(2, 1, 0.75, {0, 0, 1}, 1.0) + "]")});
    ZELK d = doc.read();
    const MemberSplitMap split = preparation::split_members_at_point_loads(d);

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
    Doc doc = beam(10.0, ",\"unstretched_length\":9.9,\"pretension\":500", "Cable");
    doc.load_cases = list({load_case(1, "\"member_point_loads\":[" + point_action(1, 1, 0.3, {0, -1, 0}, 1.0) +
                                            "]")});
    ZELK d = doc.read();
    preparation::split_members_at_point_loads(d);
    ASSERT_EQ(d.model.members.size(), 2u);
    EXPECT_DOUBLE_EQ(*d.model.members[0].unstretched_length, 9.9 * 0.3);
    EXPECT_DOUBLE_EQ(*d.model.members[1].unstretched_length, 9.9 * 0.7);
    EXPECT_DOUBLE_EQ(*d.model.members[0].unstretched_length + *d.model.members[1].unstretched_length, 9.9);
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

TEST(SplitMembers, DistributedLoadsAreRecutWithTheirTotalsAndResultants) {
    struct Case {
        const char* name;
        double a, d, b, c;          // the parent load
        std::vector<double> cuts;   // point loads at these positions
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
        std::vector<std::string> points;
        for (double p : c.cuts) points.push_back(point_action(9, 1, p, {0, -1, 0}, 1.0));
        doc.load_cases = list({load_case(1, "\"distributed_loads\":[" + distributed(4, 1, c.a, c.d, c.b, c.c) +
                                                "],\"member_point_loads\":" + list(points))});
        ZELK d = doc.read();
        // The derived list is moved the same way.
        d.analysis.load_cases[0].derived_distributed_loads = d.analysis.load_cases[0].distributed_loads;
        const MemberSplitMap split = preparation::split_members_at_point_loads(d);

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
                const double piece_length = (piece->end_frac - piece->start_frac) * length;
                const LineLoadResultant r = resultant_of(l.magnitude, l.end_magnitude, l.start_frac, l.end_frac,
                                                         piece_length);
                total += r.total;
                moment += r.total * (piece->start_frac + r.position * (piece->end_frac - piece->start_frac));
            }
            EXPECT_NEAR(total, parent.total, 1e-9 * std::abs(parent.total));
            EXPECT_NEAR(moment / total, parent.position, 1e-12);
        }
    }
}

TEST(SplitMembers, TrapezoidOverACutKeepsItsIntensityOnBothSides) {
    Doc doc = beam(4.0);
    doc.load_cases = list({load_case(1, "\"distributed_loads\":[" + distributed(4, 1, 10, 40, 0.2, 0.8) +
                                            "],\"member_point_loads\":[" +
                                            point_action(1, 1, 0.5, {0, -1, 0}, 1.0) + "]")});
    ZELK d = doc.read();
    preparation::split_members_at_point_loads(d);
    const auto& loads = d.analysis.load_cases[0].distributed_loads;
    ASSERT_EQ(loads.size(), 2u);
    // 10 at 0.2, 25 at the cut at 0.5, 40 at 0.8; the fractions are those of
    // each half.
    EXPECT_EQ(loads[0].member, 2u);
    EXPECT_NEAR(loads[0].start_frac, 0.4, 1e-15);
    EXPECT_EQ(loads[0].end_frac, 1.0);
    EXPECT_EQ(loads[0].magnitude, 10.0);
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
    const auto convert = [&](const V3& direction, std::string_view axes) {
        Doc doc;
        doc.nodes = list({node(1, 0, 0, 0), node(2, 3, 0, 0)});
        doc.members = list({member(1, 1, 2, ",\"end_offset\":{\"X\":0,\"Y\":4,\"Z\":0}", "Normal", roll)});
        doc.load_cases = list({load_case(
            1, "\"member_point_loads\":[" + point_action(1, 1, 0.5, direction, 2500.0, axes) + "]," +
                   "\"member_point_moments\":[" + point_action(2, 1, 0.5, direction, 300.0, axes) + "]")});
        ZELK d = doc.read();
        preparation::split_members_at_point_loads(d);
        return d;
    };
    const ZELK local = convert({0, 1, 0}, "Local");
    const ZELK global = convert(local_y, "Global");
    const LoadCase& l = local.analysis.load_cases[0];
    const LoadCase& g = global.analysis.load_cases[0];
    ASSERT_EQ(l.nodal_loads.size(), 1u);
    ASSERT_EQ(l.nodal_moments.size(), 1u);
    EXPECT_EQ(l.nodal_loads[0].magnitude, 2500.0);
    EXPECT_EQ(l.nodal_moments[0].magnitude, 300.0);
    expect_near(l.nodal_loads[0].direction, g.nodal_loads[0].direction, 1e-12);
    expect_near(l.nodal_moments[0].direction, g.nodal_moments[0].direction, 1e-12);
    // The new node sits halfway between the offset end points.
    EXPECT_DOUBLE_EQ(node_of(local, l.nodal_loads[0].node).X, 1.5);
    EXPECT_DOUBLE_EQ(node_of(local, l.nodal_loads[0].node).Y, 2.0);
}

TEST(SplitMembers, AxialOnlyMembersPassInteriorLoadsToTheirEndsByStatics) {
    for (const char* type : {"Truss", "Tension", "Compression"}) {
        SCOPED_TRACE(type);
        Doc doc = beam(10.0, "", type);
        doc.load_cases = list({load_case(1, "\"member_point_loads\":[" +
                                                point_action(1, 1, 0.3, {0, -1, 0}, 10000.0) + "]")});
        ZELK d = doc.read();
        const MemberSplitMap split = preparation::split_members_at_point_loads(d);

        EXPECT_TRUE(split.empty());
        EXPECT_EQ(d.model.nodes.size(), 2u);
        EXPECT_EQ(d.model.members.size(), 1u);
        const LoadCase& lc = d.analysis.load_cases[0];
        ASSERT_EQ(lc.nodal_loads.size(), 2u);
        // A simply supported span: 7 kN at the near end, 3 kN at the far one.
        EXPECT_EQ(lc.nodal_loads[0].node, 1u);
        expect_near(scaled(lc.nodal_loads[0]), {0, -7000, 0}, 1e-9);
        EXPECT_EQ(lc.nodal_loads[1].node, 2u);
        expect_near(scaled(lc.nodal_loads[1]), {0, -3000, 0}, 1e-9);
        EXPECT_TRUE(lc.nodal_moments.empty());
    }
}

TEST(SplitMembers, AxialOnlyMembersKeepTheResultantOfEveryInteriorLoad) {
    // Statics: the nodal loads must have the resultant force and moment of
    // the loads where they act, offsets included.
    struct Case {
        const char* name;
        bool moment;
        V3 direction;
        std::string_view offsets;
    };
    const std::vector<Case> cases{
        {"force, no offsets", false, {1, -2, 3}, ""},
        {"force with offsets", false, {1, -2, 3},
         ",\"start_offset\":{\"X\":0,\"Y\":0.5,\"Z\":0},\"end_offset\":{\"X\":0,\"Y\":0,\"Z\":-0.4}"},
        {"bending moment", true, {0, 0, 1}, ""},
        {"twisting and bending moment", true, {2, 1, -1}, ""},
        {"moment with offsets", true, {2, 1, -1},
         ",\"start_offset\":{\"X\":0,\"Y\":0.5,\"Z\":0},\"end_offset\":{\"X\":0,\"Y\":0,\"Z\":-0.4}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc;
        doc.nodes = list({node(1, 1, 2, 3), node(2, 5, 4, 3)});
        doc.members = list({member(1, 1, 2, c.offsets, "Truss")});
        const std::string key = c.moment ? "member_point_moments" : "member_point_loads";
        doc.load_cases = list({load_case(1, "\"" + key + "\":[" + point_action(1, 1, 0.4, c.direction, 250.0) + "]")});
        ZELK d = doc.read();
        // The load point on the chord between the offset end points.
        const auto& m = d.model.members[0];
        V3 s{1, 2, 3}, e{5, 4, 3};
        if (m.start_offset) s = {s[0] + m.start_offset->X, s[1] + m.start_offset->Y, s[2] + m.start_offset->Z};
        if (m.end_offset) e = {e[0] + m.end_offset->X, e[1] + m.end_offset->Y, e[2] + m.end_offset->Z};
        const V3 at{s[0] + 0.4 * (e[0] - s[0]), s[1] + 0.4 * (e[1] - s[1]), s[2] + 0.4 * (e[2] - s[2])};
        const V3 applied{250.0 * c.direction[0], 250.0 * c.direction[1], 250.0 * c.direction[2]};

        preparation::split_members_at_point_loads(d);
        const Resultant r = nodal_resultant(d, d.analysis.load_cases[0]);
        if (c.moment) {
            expect_near(r.force, {0, 0, 0}, 1e-9);
            expect_near(r.moment, applied, 1e-9);
        } else {
            expect_near(r.force, applied, 1e-9);
            expect_near(r.moment, cross(at, applied), 1e-9);
        }
        EXPECT_EQ(d.model.members.size(), 1u);
    }
}

TEST(SplitMembers, LoadAtAnOffsetEndKeepsTheMomentOfTheOffset) {
    // A force at the offset end point reaches the node with e x F.
    const std::string offsets =
        ",\"start_offset\":{\"X\":0,\"Y\":0,\"Z\":0.5},\"end_offset\":{\"X\":-0.2,\"Y\":0.3,\"Z\":0}";
    struct Case {
        double position;
        std::uint32_t node;
        V3 offset;
    };
    for (const Case& c : {Case{0.0, 1, {0, 0, 0.5}}, Case{1.0, 2, {-0.2, 0.3, 0}}}) {
        SCOPED_TRACE(c.position);
        Doc doc = beam(4.0, offsets);
        doc.load_cases = list({load_case(1, "\"member_point_loads\":[" +
                                                point_action(1, 1, c.position, {1, -2, 0}, 1000.0) + "]")});
        ZELK d = doc.read();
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

TEST(SplitMembers, WithoutMembersNothingChanges) {
    Doc doc;
    doc.nodes = list({node(1, 0, 0, 0)});
    doc.load_cases = list({load_case(1, "\"member_point_loads\":[" + point_action(1, 1, 0.5, {0, -1, 0}, 1.0) + "]")});
    ZELK d = doc.read();
    EXPECT_TRUE(preparation::split_members_at_point_loads(d).empty());
    EXPECT_EQ(d.analysis.load_cases[0].member_point_loads.size(), 1u);
    EXPECT_TRUE(d.analysis.load_cases[0].nodal_loads.empty());
}

TEST(SplitMembers, WhatValidationRefusesIsAnInternalFailure) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::string key;
        unsigned member;
        double position;
        std::string type;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"load on a missing member", "member_point_loads", 9, 0.5, "Normal",
         "InternalError: MemberPointLoad 3 references missing member 9"},
        {"moment on a missing member", "member_point_moments", 9, 0.5, "Normal",
         "InternalError: MemberPointMoment 3 references missing member 9"},
        {"load at no position", "member_point_loads", 1, nan, "Normal",
         "InternalError: No split node available for MemberPointLoad 3 on member 1 at position NaN"},
        {"moment at no position", "member_point_moments", 1, nan, "Normal",
         "InternalError: No split node available for MemberPointMoment 3 on member 1 at position NaN"},
        {"truss load at no position", "member_point_loads", 1, nan, "Truss",
         "InternalError: No split node available for MemberPointLoad 3 on member 1 at position NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = beam(4.0, "", c.type);
        doc.load_cases =
            list({load_case(1, "\"" + c.key + "\":[" + point_action(3, c.member, 0.5, {0, 1, 0}, 1.0) + "]")});
        ZELK d = doc.read();
        auto& lc = d.analysis.load_cases[0];
        if (!lc.member_point_loads.empty()) lc.member_point_loads[0].position = c.position;
        if (!lc.member_point_moments.empty()) lc.member_point_moments[0].position = c.position;
        EXPECT_EQ(error_of([&] { preparation::split_members_at_point_loads(d); }), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Merging

// Seven values counting up from `base`, so that every component is told apart.
NodeForces forces(double base) { return {base + 1, base + 2, base + 3, base + 4, base + 5, base + 6, base + 7}; }

NodeForces negated(const NodeForces& f) { return {-f.fx, -f.fy, -f.fz, -f.mx, -f.my, -f.mz, -f.bw}; }

// A piece's record as result recovery makes it for a beam: three section
// stations, eleven deflection samples whose y value names the piece.
MemberResult piece_result(double base, double peak_length) {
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
    r.internal_force_series = {{0.0, forces(-1)}, {1.0, forces(-1)}};  // never used
    for (int i = 0; i <= 10; ++i) r.member_displacements.push_back({i / 10.0, {i / 10.0, base, 0}});
    if (peak_length > 0) r.member_displacement_peak = document::MemberDisplacementSample{0.5, {0, 0, peak_length}};
    return r;
}

const MemberSplitMap kHalves{{1, {{0.0, 2, 0.5}, {0.5, 3, 1.0}}}};

document::Results pieces_set(const MemberResult& a, const MemberResult& b) {
    document::Results set;
    set.member_results[2] = a;
    set.member_results[3] = b;
    set.member_results[7] = piece_result(700, 0);  // an unsplit member
    return set;
}

TEST(MergeSplitMembers, RebuildsTheParentsRecordLayout) {
    const MemberResult a = piece_result(1000, 3);
    const MemberResult b = piece_result(2000, 3);
    document::Results set = pieces_set(a, b);
    preparation::merge_split_member_results(set, kHalves, true);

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
    EXPECT_EQ(m.member_displacements[10].displacement.y, 1000.0);
    EXPECT_EQ(m.member_displacements[11].displacement.y, 2000.0);
    EXPECT_DOUBLE_EQ(m.member_displacements[11].displacement.x, 0.1);
}

TEST(MergeSplitMembers, EnvelopesTakeTheExtremeOfEachComponent) {
    MemberResult a = piece_result(0, 0);
    MemberResult b = piece_result(0, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    a.maximums = NodeForces{1, 5, -3, nan, 2, nan, 0};
    b.maximums = NodeForces{4, 2, -7, 6, nan, nan, 0};
    a.local_minimums = NodeForces{1, 5, -3, nan, 2, 0, 0};
    b.local_minimums = NodeForces{4, 2, -7, 6, nan, 0, 0};
    document::Results set = pieces_set(a, b);
    preparation::merge_split_member_results(set, kHalves, false);
    const MemberResult& m = set.member_results.at(1);
    EXPECT_EQ(m.maximums->fx, 4);
    EXPECT_EQ(m.maximums->fy, 5);
    EXPECT_EQ(m.maximums->fz, -3);
    EXPECT_EQ(m.maximums->mx, 6);  // a number beats NaN
    EXPECT_EQ(m.maximums->my, 2);
    EXPECT_TRUE(std::isnan(m.maximums->mz));
    EXPECT_EQ(m.local_minimums, (NodeForces{1, 2, -7, 6, 2, 0, 0}));
    EXPECT_EQ(m.minimums, forces(-40));
    EXPECT_EQ(m.local_maximums, forces(50));
    EXPECT_TRUE(m.internal_force_series.empty());  // not asked for
}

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
        preparation::merge_split_member_results(set, kHalves, false);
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
        r.member_displacements = {{0.0, {0, 0, 0}}, {0.5, {0, 0, 0}}, {1.0, {0, 0, 0}}};
        set.member_results[id] = r;
    }
    preparation::merge_split_member_results(set, split, false);
    const MemberResult& m = set.member_results.at(1);
    std::vector<double> stations, samples;
    for (const auto& s : m.section_forces) stations.push_back(s.x_frac);
    for (const auto& s : m.member_displacements) samples.push_back(s.x_frac);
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

    preparation::merge_split_member_results(bundle, kHalves, true);
    const auto merged = [](const document::Results& set) {
        return set.member_results.size() == 2 && set.member_results.contains(1) && set.member_results.contains(7);
    };
    EXPECT_TRUE(merged(bundle.loadcases.at("LC1")));
    EXPECT_TRUE(merged(bundle.loadcombinations.at("C1")));
    EXPECT_EQ(bundle.loadcombinations.at("C2"), incomplete);
    EXPECT_TRUE(merged(bundle.seismic->modal_response_spectrum->combined));
    for (const auto& dir : bundle.seismic->modal_response_spectrum->per_direction) EXPECT_TRUE(merged(dir.combined));
    EXPECT_TRUE(merged(bundle.seismic->lateral_force->combined));

    // A second run finds no pieces left and changes nothing.
    const document::Results once = bundle.loadcases.at("LC1");
    preparation::merge_split_member_results(bundle, kHalves, true);
    EXPECT_EQ(bundle.loadcases.at("LC1"), once);
}

TEST(MergeSplitMembers, BlocksStrippedTooEarlyAreAnInternalFailure) {
    const std::string merge_after = "InternalError: split-member merge ran after result_filter strip";
    const std::string read_after =
        "InternalError: member-result block read after result_filter strip (internal ordering bug)";
    struct Case {
        const char* name;
        std::function<void(MemberResult&, MemberResult&)> strip;
        bool build_series;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"first piece without maximums", [](MemberResult& a, MemberResult&) { a.maximums.reset(); }, false,
         merge_after},
        {"second piece without local minimums", [](MemberResult&, MemberResult& b) { b.local_minimums.reset(); },
         false, read_after},
        {"junction without end forces", [](MemberResult& a, MemberResult&) { a.local_end_forces.reset(); }, false,
         read_after},
        {"junction without start forces", [](MemberResult&, MemberResult& b) { b.local_start_forces.reset(); },
         false, read_after},
        {"series without start forces", [](MemberResult& a, MemberResult&) { a.local_start_forces.reset(); }, true,
         read_after},
        {"no series, no start forces needed", [](MemberResult& a, MemberResult&) { a.local_start_forces.reset(); },
         false, "no error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemberResult a = piece_result(0, 0), b = piece_result(1, 0);
        c.strip(a, b);
        document::Results set = pieces_set(a, b);
        EXPECT_EQ(error_of([&] { preparation::merge_split_member_results(set, kHalves, c.build_series); }),
                  c.expected);
    }
}

TEST(InvertSplitMemberMap, EffectiveLengthsOfPiecesJoinUnderTheParent) {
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
    preparation::invert_split_member_map(untouched, {});
    EXPECT_EQ(untouched, buckling);

    preparation::invert_split_member_map(buckling, kHalves);
    EXPECT_EQ(*buckling.member_effective_lengths, (std::vector<document::MemberEffectiveLengths>{
                                                       {9, length(1.0), std::nullopt},
                                                       {1, length(5.0), length(2.5)},
                                                   }));
    std::vector<std::uint32_t> ids;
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
    std::vector<std::string> nodes, members;
    unsigned id = 1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        nodes.push_back(node(id, lines[i].from[0], lines[i].from[1], lines[i].from[2]));
        nodes.push_back(node(id + 1, lines[i].to[0], lines[i].to[1], lines[i].to[2]));
        members.push_back(member(static_cast<unsigned>(i + 1), id, id + 1));
        id += 2;
    }
    doc.nodes = list(nodes);
    doc.members = list(members);
    return doc;
}

double member_length(const ZELK& d, std::uint32_t member_id) {
    for (const auto& m : d.model.members)
        if (m.id == member_id) {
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
        EXPECT_EQ(l.magnitude, l.end_magnitude);
        total += l.magnitude * (l.end_frac - l.start_frac) * member_length(d, l.member);
    }
    return total;
}

const std::vector<V3> kSquare{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};

TEST(SurfaceLoads, SquareOnThreeBeamsCarriesSixteenKilonewtons) {
    // Beams along X at y = 0, 2, 4 take the strips [0, 1], [1, 3], [3, 4];
    // the two beams along Y cross the panel but do not carry it.
    for (const bool given : {true, false}) {
        for (const bool y_first : {false, true}) {
            SCOPED_TRACE(std::string(given ? "axis given" : "axis found") + (y_first ? ", Y beams first" : ""));
            std::vector<Line2> x_beams{{{0, 0, 0}, {4, 0, 0}}, {{0, 2, 0}, {4, 2, 0}}, {{0, 4, 0}, {4, 4, 0}}};
            std::vector<Line2> y_beams{{{0, 0, 0}, {0, 4, 0}}, {{4, 0, 0}, {4, 4, 0}}};
            std::vector<Line2> lines = y_first ? y_beams : x_beams;
            lines.insert(lines.end(), (y_first ? x_beams : y_beams).begin(), (y_first ? x_beams : y_beams).end());
            Doc doc = members_doc(lines);
            doc.load_cases = list({load_case(
                1, "\"surface_loads\":[" +
                       surface_load(7, kSquare, 1000.0, given ? std::optional<V3>(V3{1, 0, 0}) : std::nullopt) +
                       "]")});
            ZELK d = doc.read();
            preparation::distribute_surface_loads(d);
            const auto& loads = d.analysis.load_cases[0].derived_distributed_loads;
            ASSERT_EQ(loads.size(), 3u);
            const std::uint32_t first_x = y_first ? 3 : 1;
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

TEST(SurfaceLoads, CarriersTakePressureTimesAreaWhateverThePanelsShape) {
    const double p = 1000.0;
    struct Case {
        const char* name;
        std::vector<V3> polygon;
        std::vector<Line2> members;
        double area;                   // by hand
        std::vector<double> expected;  // q per carrier by hand, when checked
        std::optional<V3> axis = V3{1, 0, 0};
    };
    const double r2 = std::sqrt(2.0);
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
        doc.load_cases = list({load_case(1, "\"surface_loads\":[" + surface_load(3, c.polygon, p, c.axis) + "]")});
        ZELK d = doc.read();
        preparation::distribute_surface_loads(d);
        const auto& loads = d.analysis.load_cases[0].derived_distributed_loads;
        EXPECT_NEAR(total_force(d, loads), p * c.area, 1e-9 * p * c.area);
        if (!c.expected.empty()) {
            ASSERT_EQ(loads.size(), c.expected.size());
            for (std::size_t i = 0; i < loads.size(); ++i) EXPECT_NEAR(loads[i].magnitude, c.expected[i], 1e-9);
        }
    }
}

TEST(SurfaceLoads, MembersCarryOnlyTheirCoveredPart) {
    Doc doc = members_doc({{{-2, 0, 0}, {6, 0, 0}}, {{0, 4, 0}, {4, 4, 0}}, {{0, 2, 1e-6}, {4, 2, 1e-6}}});
    doc.load_cases = list({load_case(1, "\"surface_loads\":[" + surface_load(1, kSquare, 1000.0, V3{1, 0, 0}) + "]")});
    ZELK d = doc.read();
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
    doc.load_cases = list({load_case(1, "\"surface_loads\":[" + surface_load(1, kSquare, 1000.0, V3{1, 0, 0}) + "]")});
    ZELK d = doc.read();
    preparation::distribute_surface_loads(d);
    const auto& loads = d.analysis.load_cases[0].derived_distributed_loads;
    ASSERT_EQ(loads.size(), 3u);
    for (const auto& l : loads) EXPECT_NEAR(l.magnitude, 2000.0, 1e-9);
    EXPECT_NEAR(total_force(d, loads), 16000.0, 1e-9);
}

TEST(SurfaceLoads, SplitModelCarriesTheSameLoad) {
    // Run again after splitting, the pieces of the cut edge beam are carriers
    // on one line and the panel's load is unchanged.
    Doc doc = members_doc({{{0, 0, 0}, {4, 0, 0}}, {{0, 4, 0}, {4, 4, 0}}});
    doc.load_cases = list({load_case(1, "\"surface_loads\":[" + surface_load(1, kSquare, 1000.0) + "]," +
                                            "\"member_point_loads\":[" + point_action(1, 1, 0.3, {0, 0, -1}, 1.0) +
                                            "," + point_action(2, 1, 0.8, {0, 0, -1}, 1.0) + "]")});
    ZELK d = doc.read();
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
    const std::vector<Case> cases{
        {"two vertices", {{0, 0, 0}, {4, 0, 0}}, x_beam, std::nullopt,
         "Error: SurfaceLoad 7 requires at least three polygon vertices."},
        {"collinear", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, x_beam, std::nullopt,
         "Error: Surface load polygon is degenerate."},
        {"no edge before the normal", {{0, 0, 0}, {1e-8, 0, 0}, {0, 100, 0}}, x_beam, std::nullopt,
         "Error: Surface load polygon has no valid edge."},
        {"not planar", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0.01}, {0, 4, 0}}, x_beam, std::nullopt,
         "Error: Surface load polygon must be planar."},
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
        doc.load_cases = list({load_case(1, "\"surface_loads\":[" + surface_load(7, c.polygon, 1.0, c.axis) + "]")});
        ZELK d = doc.read();
        EXPECT_EQ(error_of([&] { preparation::distribute_surface_loads(d); }), c.expected);
    }

    Doc doc = members_doc(x_beam);
    doc.members = list({member(1, 1, 9)});
    doc.load_cases = list({load_case(1, "\"surface_loads\":[" + surface_load(7, kSquare, 1.0) + "]")});
    ZELK d = doc.read();
    EXPECT_EQ(error_of([&] { preparation::distribute_surface_loads(d); }), "Error: Node 9 not found for member 1");
}

TEST(SurfaceLoads, PlateElementsKeepTheLoadsTheyCover) {
    // A plate element on half of the square; a second panel lies beside it,
    // on the beams only.
    Doc doc = members_doc({{{0, 0, 0}, {4, 0, 0}}, {{0, 4, 0}, {4, 4, 0}}, {{4, 0, 0}, {8, 0, 0}},
                           {{4, 4, 0}, {8, 4, 0}}});
    doc.plate_elements = R"([{"id":1,"node_ids":[1,2,3],"material":1,"thickness":0.2}])";
    const std::vector<V3> right{{4, 0, 0}, {8, 0, 0}, {8, 4, 0}, {4, 4, 0}};
    doc.options = R"("enable_self_weight":true,"gravity_direction":[0,0,-2],"gravity_factor":-9.81,)"
                  R"("self_weight_load_case_id":2)";
    doc.load_cases = list({load_case(1, "\"surface_loads\":[" + surface_load(1, kSquare, 1000.0) + "," +
                                            surface_load(2, right, 500.0) + "]"),
                           load_case(2, "\"surface_loads\":[" + surface_load(3, kSquare, 1000.0) + "]")});
    ZELK d = doc.read();
    EXPECT_TRUE(preparation::distribute_surface_loads(d).empty());
    // The element (0, 0) (4, 0) (0, 4) carries half of the square; the other
    // half goes to the beams at y = 0 and y = 4, each taking the part of its
    // strip (y below 2, y above 2) that the element leaves: 2 m² and 6 m².
    const auto& first = d.analysis.load_cases[0].derived_distributed_loads;
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].id, 1u);
    EXPECT_EQ(first[0].member, 1u);
    EXPECT_NEAR(first[0].magnitude, 1000.0 * 2.0 / 4.0, 1e-9);
    EXPECT_EQ(first[1].member, 2u);
    EXPECT_NEAR(first[1].magnitude, 1000.0 * 6.0 / 4.0, 1e-9);
    EXPECT_NEAR(total_force(d, {first[0], first[1]}), 1000.0 * 8.0, 1e-9);
    for (const std::size_t i : {2u, 3u}) EXPECT_EQ(first[i].id, 2u);
    EXPECT_NEAR(total_force(d, {first[2], first[3]}), 500.0 * 16.0, 1e-9);
    // The self-weight case: the same half of the square on the beams, then
    // one self-weight load per member, 7850 kg/m^3 x 0.01 m^2 x 9.81.
    const auto& second = d.analysis.load_cases[1].derived_distributed_loads;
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
    doc.nodes = list({node(1, 0, 0, 0), node(2, 4, 0, 0)});
    doc.members = list({member(1, 1, 2), member(2, 1, 2, "", "Rigid"), member(3, 1, 2, "", "Cable"),
                        "{\"id\":4,\"start_node_id\":1,\"end_node_id\":2,\"rotation_angle\":0,\"weight\":500,"
                        "\"member_type\":\"Truss\"}",
                        "{\"id\":5,\"start_node_id\":1,\"end_node_id\":2,\"rotation_angle\":0,\"weight\":0,"
                        "\"member_type\":\"Normal\"}"});
    doc.options = R"("enable_self_weight":true,"gravity_direction":[0,-1,0],"gravity_factor":-9.81,)"
                  R"("self_weight_load_case_id":8)";
    doc.load_cases = list({load_case(3, ""), load_case(8, "")});
    ZELK d = doc.read();
    preparation::distribute_surface_loads(d);
    preparation::distribute_surface_loads(d);
    EXPECT_TRUE(d.analysis.load_cases[0].derived_distributed_loads.empty());
    const auto& loads = d.analysis.load_cases[1].derived_distributed_loads;
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].member, 1u);
    EXPECT_DOUBLE_EQ(loads[0].magnitude, 770.085);
    EXPECT_EQ(loads[0].end_magnitude, loads[0].magnitude);
    EXPECT_EQ(loads[0].direction, (V3{0, -1, 0}));
    EXPECT_EQ(loads[0].start_frac, 0.0);
    EXPECT_EQ(loads[0].end_frac, 1.0);
    EXPECT_EQ(loads[1].member, 4u);
    EXPECT_EQ(loads[1].magnitude, 500.0);

    // Off in any of its four ways: no loads.
    for (const char* options :
         {R"("enable_self_weight":false,"self_weight_load_case_id":8)",
          R"("enable_self_weight":true,"gravity_factor":0,"self_weight_load_case_id":8)",
          R"("enable_self_weight":true,"gravity_direction":[0,1e-13,0],"self_weight_load_case_id":8)",
          R"("enable_self_weight":true)"}) {
        SCOPED_TRACE(options);
        doc.options = options;
        ZELK off = doc.read();
        preparation::distribute_surface_loads(off);
        EXPECT_TRUE(off.analysis.load_cases[1].derived_distributed_loads.empty());
    }
}

TEST(SurfaceLoads, PlateCoverageIsDecidedAtTheCentroid) {
    // A triangle element with its centroid at (1, 1, h) against a rectangle
    // in z = 0 whose right edge runs at x = 1 + gap.
    struct Case {
        const char* name;
        double gap;   // how far the edge lies beyond the centroid
        double h;     // height of the centroid above the polygon's plane
        bool clockwise;
        bool expected;
    };
    const std::vector<Case> cases{
        {"inside", 1.0, 0.0, false, true},
        {"on the edge", 0.0, 0.0, false, true},
        {"5e-9 outside", -5e-9, 0.0, false, true},
        {"2e-8 outside", -2e-8, 0.0, false, false},
        {"1e-7 above", 1.0, 1e-7, false, true},
        {"2e-6 above", 1.0, 2e-6, false, false},
        {"clockwise", 1.0, 0.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<document::Node> nodes{{1, 0, 0, c.h}, {2, 3, 0, c.h}, {3, 0, 3, c.h}};
        elements::NodeMap map;
        for (const auto& n : nodes) map[n.id] = &n;
        document::PlateElement element;
        element.id = 4;
        element.node_ids = {1, 2, 3};
        const double x = 1.0 + c.gap;
        // The right edge is 1 long: the edge tolerance is on the cross
        // product with the edge vector as it stands.
        std::vector<document::SurfaceLoadVertex> poly{{-1, 0.5, 0}, {x, 0.5, 0}, {x, 1.5, 0}, {-1, 1.5, 0}};
        if (c.clockwise) std::reverse(poly.begin(), poly.end());
        EXPECT_EQ(plates::surface_load_covers_plate_element(poly, element, map), c.expected);
    }

    const std::vector<document::Node> nodes{{1, 0, 0, 0}, {2, 3, 0, 0}, {3, 0, 3, 0}};
    elements::NodeMap map;
    for (const auto& n : nodes) map[n.id] = &n;
    document::PlateElement element;
    element.id = 4;
    element.node_ids = {1, 2, 9};
    const std::vector<document::SurfaceLoadVertex> square{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    EXPECT_EQ(error_of([&] { plates::surface_load_covers_plate_element(square, element, map); }),
              "Error: Plate 4 references unknown node 9");
    EXPECT_EQ(error_of([&] {
                  plates::surface_load_covers_plate_element({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, element, map);
              }),
              "Error: SurfaceLoad polygon is degenerate.");
    EXPECT_FALSE(plates::surface_load_covers_plate_element({{0, 0, 0}, {1, 0, 0}}, element, map));
}

}  // namespace
