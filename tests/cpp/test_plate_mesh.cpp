// Plate meshing: the constrained Delaunay mesher with refinement and quad
// pairing, the structured grid, and the meshing of a model's surfaces into
// nodes and plate elements (ids, coordinate keys, repeated runs, shared
// edges, failures that leave the model as it was).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "model_builder.hpp"
#include "plates/messages.hpp"
#include "plates/planar_mesh.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/plate_mesh.hpp"

namespace zelk::plates {
namespace {

using document::ElementShape;
using test_support::ModelBuilder;

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    } catch (const InternalError& e) {
        return std::string("internal: ") + e.what();
    }
    return "no error";
}

// A refusal by its code and its arguments: the refusal `f` raises is `want`
// filled with `args`, whatever the wording of the table.
template <class... Args>
::testing::AssertionResult refuses(const std::function<void()>& f, const MessageFormat& want, const Args&... args) {
    try {
        f();
    } catch (const Error& e) {
        const std::string expected = Error(want, args...).message();
        if (e.code() == want.code && e.message() == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "refused with " << e.code() << " (" << e.message() << "), not "
                                             << want.code << " (" << expected << ")";
    }
    return ::testing::AssertionFailure() << "no refusal, not " << want.code;
}

const Polygon2 kUnitSquare{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
// No triangle of a refined mesh has an angle below this.
constexpr double kSliverDegrees = 5.0;

double signed_area(const PlanarMesh& m, const MeshElement& e) {
    double a = 0.0;
    for (int i = 0; i < e.count; ++i) {
        const Point2 p = m.points[e.points[i]], q = m.points[e.points[(i + 1) % e.count]];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2.0;
}

double smallest_angle_degrees(const PlanarMesh& m, const MeshElement& e) {
    double smallest = 180.0;
    for (int i = 0; i < 3; ++i) {
        const Point2 a = m.points[e.points[i]], b = m.points[e.points[(i + 1) % 3]], c = m.points[e.points[(i + 2) % 3]];
        const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
        const double angle = std::atan2(std::abs(ux * vy - uy * vx), ux * vx + uy * vy) * 180.0 / std::numbers::pi;
        smallest = std::min(smallest, angle);
    }
    return smallest;
}

// ---------------------------------------------------------------------------
// Constrained Delaunay meshing

TEST(DelaunayMesh, UnitSquareWithoutRefinement) {
    for (const std::optional<double> size : {std::optional<double>{}, std::optional<double>{0.0},
                                             std::optional<double>{-1.0}, std::optional<double>{std::nan("")}}) {
        const PlanarMesh m = triangulate_plate_surface(kUnitSquare, {}, size, ElementShape::Auto, 1);
        EXPECT_EQ(m.points, kUnitSquare);
        EXPECT_EQ(m.input_point, (std::vector<std::uint32_t>{0, 1, 2, 3}));
        ASSERT_EQ(m.elements.size(), 2u);
        for (const MeshElement& e : m.elements) {
            EXPECT_EQ(e.count, 3);
            EXPECT_NEAR(signed_area(m, e), 0.5, 1e-15);
        }
    }
    const PlanarMesh quad = triangulate_plate_surface(kUnitSquare, {}, std::nullopt, ElementShape::Quad, 1);
    ASSERT_EQ(quad.elements.size(), 1u);
    EXPECT_EQ(quad.elements[0].count, 4);
    EXPECT_NEAR(signed_area(quad, quad.elements[0]), 1.0, 1e-15);
}

TEST(DelaunayMesh, RefinementMeetsTheAreaAndAngleBounds) {
    for (const double h : {0.5, 0.1, 0.03}) {
        SCOPED_TRACE(h);
        // A square with a square opening, and a lone square boundary.
        const std::vector<Polygon2> openings{{{0.3, 0.3}, {0.6, 0.3}, {0.6, 0.7}, {0.3, 0.7}}};
        const PlanarMesh m = triangulate_plate_surface(kUnitSquare, openings, h, ElementShape::Triangle, 3);
        double area = 0.0;
        std::set<std::uint32_t> used;
        for (const MeshElement& e : m.elements) {
            ASSERT_EQ(e.count, 3);
            const double a = signed_area(m, e);
            EXPECT_GT(a, 0.0);
            EXPECT_LE(a, 0.5 * h * h * (1 + 1e-12));
            EXPECT_GE(smallest_angle_degrees(m, e), 30.0 - 1e-9);
            area += a;
            used.insert(e.points.begin(), e.points.begin() + 3);
            // No element inside the opening.
            Point2 c;
            for (int i = 0; i < 3; ++i) c = {c.x + m.points[e.points[i]].x / 3, c.y + m.points[e.points[i]].y / 3};
            EXPECT_FALSE(c.x > 0.3 && c.x < 0.6 && c.y > 0.3 && c.y < 0.7);
        }
        EXPECT_NEAR(area, 1.0 - 0.3 * 0.4, 1e-12);
        // The eight corners are the first points and every one is used.
        for (std::uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(m.input_point[i], i);
            EXPECT_TRUE(used.contains(i));
        }
        for (std::size_t i = 8; i < m.points.size(); ++i) EXPECT_EQ(m.input_point[i], kAddedPoint);
        EXPECT_EQ(used.size(), m.points.size());
    }
}

TEST(DelaunayMesh, QuadPairingMakesConvexCounterClockwiseQuads) {
    const PlanarMesh m = triangulate_plate_surface(kUnitSquare, {}, 0.1, ElementShape::Quad, 1);
    std::size_t quads = 0;
    double area = 0.0;
    bool triangles_started = false;
    for (const MeshElement& e : m.elements) {
        area += signed_area(m, e);
        if (e.count == 4) {
            EXPECT_FALSE(triangles_started) << "quads come first";
            EXPECT_TRUE(is_convex_ccw_quad(m.points, e.points[0], e.points[1], e.points[2], e.points[3]));
            ++quads;
        } else {
            triangles_started = true;
        }
    }
    EXPECT_NEAR(area, 1.0, 1e-12);
    EXPECT_GT(quads, m.elements.size() / 2);
}

TEST(DelaunayMesh, ConvexQuadTest) {
    const std::vector<Point2> p{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}, {2, 0}, {std::nan(""), 0}};
    EXPECT_TRUE(is_convex_ccw_quad(p, 0, 1, 2, 3));
    EXPECT_FALSE(is_convex_ccw_quad(p, 0, 3, 2, 1));  // clockwise
    EXPECT_FALSE(is_convex_ccw_quad(p, 0, 1, 4, 3));  // 1, 4 and 3 in a row: no turn at 4
    EXPECT_FALSE(is_convex_ccw_quad(p, 0, 1, 5, 2));  // three in a row: no turn at 1
    EXPECT_FALSE(is_convex_ccw_quad(p, 0, 1, 2, 6));
    // Two triangles forming a concave quadrilateral are not merged.
    const std::vector<Point2> dart{{0, 0}, {2, 1}, {0, 2}, {0.5, 1}};
    const std::vector<MeshElement> triangles{{{0, 1, 3, 0}, 3}, {{3, 1, 2, 0}, 3}};
    EXPECT_EQ(pair_triangles_into_quads(dart, triangles), triangles);
}

TEST(DelaunayMesh, RepeatedPointsAndOpenings) {
    // A boundary that repeats a point in a row, or its first at the end, gives
    // the mesh of the plain boundary.
    const PlanarMesh plain = triangulate_plate_surface(kUnitSquare, {}, 0.3, ElementShape::Auto, 1);
    const PlanarMesh repeated = triangulate_plate_surface({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, {}, 0.3,
                                                          ElementShape::Auto, 1);
    EXPECT_EQ(repeated.points, plain.points);
    EXPECT_EQ(repeated.elements, plain.elements);
    EXPECT_EQ(repeated.input_point[2], 3u);  // the point of input 3 comes third

    // An opening outside the boundary removes nothing; its points are points.
    const PlanarMesh outside =
        triangulate_plate_surface(kUnitSquare, {{{2, 0}, {3, 0}, {3, 1}}}, std::nullopt, ElementShape::Auto, 1);
    EXPECT_EQ(outside.points.size(), 7u);
    EXPECT_EQ(outside.elements.size(), 2u);

    // An opening that is the boundary leaves nothing.
    EXPECT_EQ(message_of([] { triangulate_plate_surface(kUnitSquare, {kUnitSquare}, 0.2, ElementShape::Auto, 4); }),
              "PlateSurface 4 produced no elements; check the boundary ordering.");
}

TEST(DelaunayMesh, RefusedPointsAndCrossingEdges) {
    struct Case {
        Point2 point;
        const char* reason;
    };
    for (const Case& c : std::vector<Case>{{{1e-50, 0}, "TooSmall"},
                                           {{0, -1e-50}, "TooSmall"},
                                           {{std::nan(""), 0}, "NAN"},
                                           {{1e61, 0}, "TooLarge"},
                                           {{0, std::numeric_limits<double>::infinity()}, "TooLarge"}}) {
        const Polygon2 boundary{{0, 0}, {1, 0}, c.point, {0, 1}};
        EXPECT_EQ(message_of([&] { triangulate_plate_surface(boundary, {}, std::nullopt, ElementShape::Auto, 6); }),
                  std::string("PlateSurface 6 meshing failed: ") + c.reason);
    }
    // 2e-43 lies above 2^-142 = 1.79e-43 and is taken.
    EXPECT_EQ(message_of([] {
                  triangulate_plate_surface({{0, 0}, {1, 2e-43}, {1, 1}, {0, 1}}, {}, std::nullopt, ElementShape::Auto, 6);
              }),
              "no error");
}

TEST(DelaunayMesh, CrossingOutlinesAndOpeningsAreRefusedByName) {
    const Polygon2 square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const Polygon2 hole{{1, 1}, {2, 1}, {2, 2}, {1, 2}};
    struct Case {
        const char* name;
        Polygon2 boundary;
        std::vector<Polygon2> openings;
        std::function<::testing::AssertionResult(const std::function<void()>&)> refused;
    };
    using namespace messages;
    using Mesh = const std::function<void()>&;
    const std::vector<Case> cases{
        {"bow tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, {}, [](Mesh f) { return refuses(f, kOutlineCrossesItself, 6); }},
        {"opening across the outline",
         square,
         {{{1, 1}, {5, 1}, {5, 2}, {1, 2}}},
         [](Mesh f) { return refuses(f, kOpeningCrossesOutline, 6, 17); }},
        // The crossing at (2, 1.5) is a point that dividing both edges at a
        // target size of 0.3 puts there: it must not hide the crossing.
        {"openings across each other",
         square,
         {hole, {{1.5, 1.5}, {3, 1.5}, {3, 3}}},
         [](Mesh f) { return refuses(f, kOpeningsCross, 6, 17, 18); }},
        {"opening across itself",
         square,
         {{{1, 1}, {2, 2}, {2, 1}, {1, 2}}},
         [](Mesh f) { return refuses(f, kOpeningCrossesItself, 6, 17); }},
    };
    const std::vector<std::uint32_t> ids{17, 18};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::optional<double> size : {std::optional<double>{}, std::optional<double>{0.3}})
            EXPECT_TRUE(c.refused(
                [&] { triangulate_plate_surface(c.boundary, c.openings, size, ElementShape::Auto, 6, ids); }));
    }
    // Touching is not crossing: an opening with a corner on the outline.
    EXPECT_EQ(message_of([&] {
                  triangulate_plate_surface(square, {{{2, 0}, {3, 1}, {2, 2}}}, 0.5, ElementShape::Auto, 6, ids);
              }),
              "no error");
}

// Regular polygons of 3 to 12 corners, turned so that no edge is along an
// axis (the points refinement puts on them are then a hair off the straight
// edge): every target size and shape covers exactly the polygon, with sound
// elements, and no edge no longer than the target size is divided.
TEST(DelaunayMesh, RegularPolygonsAtTargetSizes) {
    for (int corners = 3; corners <= 12; ++corners) {
        const double radius = 3.0;
        Polygon2 polygon;
        for (int k = 0; k < corners; ++k) {
            const double t = 2.0 * std::numbers::pi * k / corners + 0.1;
            polygon.push_back({radius * std::cos(t) + 0.3, radius * std::sin(t) - 1.7});
        }
        const double exact = 0.5 * corners * radius * radius * std::sin(2.0 * std::numbers::pi / corners);
        for (const double h : {1.0, 0.5})
            for (const ElementShape shape : {ElementShape::Triangle, ElementShape::Quad}) {
                SCOPED_TRACE(::testing::Message() << corners << " corners, h " << h);
                const PlanarMesh m = triangulate_plate_surface(polygon, {}, h, shape, 1);
                double area = 0.0;
                for (const MeshElement& e : m.elements) {
                    const double a = signed_area(m, e);
                    EXPECT_GT(a, 0.01 * h * h);
                    area += a;
                }
                EXPECT_NEAR(area, exact, 1e-12 * exact);
                // Every edge (longer than both sizes) is divided.
                EXPECT_EQ(m.divided_edges.size(), static_cast<std::size_t>(corners));
            }
    }
}

// A square whose every boundary point is given at the target size: the
// refinement adds no point on the boundary.
TEST(DelaunayMesh, EdgesNoLongerThanTheTargetSizeStayWhole) {
    for (const int n : {8, 20}) {
        Polygon2 boundary;
        for (int i = 0; i < n; ++i) boundary.push_back({static_cast<double>(i) / n, 0.0});
        for (int i = 0; i < n; ++i) boundary.push_back({1.0, static_cast<double>(i) / n});
        for (int i = 0; i < n; ++i) boundary.push_back({1.0 - static_cast<double>(i) / n, 1.0});
        for (int i = 0; i < n; ++i) boundary.push_back({0.0, 1.0 - static_cast<double>(i) / n});
        const PlanarMesh m = triangulate_plate_surface(boundary, {}, 1.0 / n, ElementShape::Triangle, 1);
        EXPECT_TRUE(m.divided_edges.empty());
        for (std::size_t i = 0; i < m.points.size(); ++i) {
            if (m.input_point[i] != kAddedPoint) continue;
            const Point2 p = m.points[i];
            EXPECT_GT(std::min({p.x, p.y, 1.0 - p.x, 1.0 - p.y}), 1e-9) << p.x << ", " << p.y;
        }
        for (const MeshElement& e : m.elements) EXPECT_GE(smallest_angle_degrees(m, e), 30.0 - 1e-9);
    }
}

// Round a surface's re-entrant corners (an opening's corners, the inner
// corner of an L-shaped outline), where stresses grow without bound, the
// refinement is graded: no triangle is larger than 0.5 s² with s = h / 8 +
// 0.4 d up to h, d its centroid's distance from the nearest such corner, and
// its angles stay at 30° or more where the edges allow; the outline's convex
// corners are not graded. The polygon edges within reach are divided along
// that size, short ones too (an opening's, or the outline's given point by
// point at h), save the outline's pieces of h between held points (a
// support's), which keep the points given along them as their only ones.
// The estimate counts the points the grading adds.
TEST(DelaunayMesh, TheMeshIsGradedRoundReentrantCorners) {
    const double h = 0.5;
    struct Case {
        const char* name;
        Polygon2 boundary;
        std::vector<Polygon2> openings;
        std::vector<Point2> reentrant, convex;
        std::vector<std::uint32_t> held;
        // The input points from which every edge is divided.
        std::vector<std::uint32_t> divided;
    };
    std::vector<Case> cases;
    {
        // Windows in a square whose held bottom is given at h: 12 pieces,
        // input points 0 to 12, within reach of the larger window's corner.
        Case c{"windows", {}, {}, {}, {{6, 6}, {0, 6}}, {}, {}};
        for (int i = 0; i < 12; ++i) c.boundary.push_back({0.5 * i, 0.0});
        c.boundary.insert(c.boundary.end(), {{6, 0}, {6, 6}, {0, 6}});
        c.openings = {{{0.75, 0.75}, {2.25, 0.75}, {2.25, 2.25}, {0.75, 2.25}},
                      {{4.0, 4.0}, {4.3, 4.0}, {4.3, 4.3}, {4.0, 4.3}}};
        for (const Polygon2& o : c.openings) c.reentrant.insert(c.reentrant.end(), o.begin(), o.end());
        for (std::uint32_t i = 0; i <= 12; ++i) c.held.push_back(i);
        for (std::uint32_t edge = 15; edge < 23; ++edge) c.divided.push_back(edge);
        cases.push_back(std::move(c));
    }
    {
        // An L whose two edges at its inner corner (3, 3) are given at h
        // (input points 2 to 14), free of supports.
        Case c{"an L", {{0, 0}, {6, 0}}, {}, {{3, 3}}, {{6, 0}, {6, 3}, {3, 6}, {0, 6}}, {}, {}};
        for (int i = 0; i < 6; ++i) c.boundary.push_back({6.0 - 0.5 * i, 3.0});
        for (int i = 0; i < 6; ++i) c.boundary.push_back({3.0, 3.0 + 0.5 * i});
        c.boundary.insert(c.boundary.end(), {{3, 6}, {0, 6}});
        for (std::uint32_t edge = 7; edge < 11; ++edge) c.divided.push_back(edge);
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        for (const ElementShape shape : {ElementShape::Triangle, ElementShape::Quad}) {
            SCOPED_TRACE(::testing::Message() << c.name << (shape == ElementShape::Quad ? ", quads" : ", triangles"));
            const PlanarMesh m = triangulate_plate_surface(c.boundary, c.openings, h, shape, 1, {}, {}, {c.held, {}});
            double area = 0.0;
            for (const MeshElement& e : m.elements) {
                area += signed_area(m, e);
                if (e.count != 3) continue;
                Point2 centroid;
                for (int i = 0; i < 3; ++i)
                    centroid = {centroid.x + m.points[e.points[i]].x / 3, centroid.y + m.points[e.points[i]].y / 3};
                double d = std::numeric_limits<double>::infinity();
                for (const Point2& k : c.reentrant) d = std::min(d, std::hypot(centroid.x - k.x, centroid.y - k.y));
                const double size = std::min(h, h / 8 + 0.4 * d);
                EXPECT_LE(signed_area(m, e), 0.5 * size * size * (1 + 1e-12)) << centroid.x << ", " << centroid.y;
                // At 30° or more, as far as the edges allow: beside the held
                // bottom, whose given pieces of h stay whole, at 15° or more.
                const double least = c.held.empty() || centroid.y > h / 2 ? 30.0 - 1e-9 : 15.0;
                if (shape == ElementShape::Triangle) {
                    EXPECT_GE(smallest_angle_degrees(m, e), least) << centroid.x << ", " << centroid.y;
                }
            }
            EXPECT_NEAR(
                area,
                std::abs(doubled_signed_area(c.boundary)) / 2 - (c.openings.empty() ? 0.0 : 1.5 * 1.5 + 0.3 * 0.3),
                1e-9);
            const auto nearest = [&](const Point2& k) {
                double d = std::numeric_limits<double>::infinity();
                for (const Point2& p : m.points)
                    if (p.x != k.x || p.y != k.y) d = std::min(d, std::hypot(p.x - k.x, p.y - k.y));
                return d;
            };
            // The nearest points to each re-entrant corner: h / 8 away along
            // its edges; none so near a convex corner.
            for (const Point2& k : c.reentrant) EXPECT_LE(nearest(k), 1.2 * h / 8) << k.x << ", " << k.y;
            for (const Point2& k : c.convex) EXPECT_GE(nearest(k), h / 2) << k.x << ", " << k.y;
            // Nothing added along a held edge.
            for (std::size_t i = 0; i < m.points.size(); ++i)
                if (m.input_point[i] == kAddedPoint && !c.held.empty()) {
                    EXPECT_GT(m.points[i].y, 1e-9);
                }
            for (const std::uint32_t edge : c.divided)
                EXPECT_NE(std::find(m.divided_edges.begin(), m.divided_edges.end(), edge), m.divided_edges.end())
                    << edge;
            const RefinementEstimate estimate = estimated_refinement(c.boundary, c.openings, h, shape);
            EXPECT_NEAR(static_cast<double>(estimate.points), static_cast<double>(m.points.size()),
                        0.3 * static_cast<double>(m.points.size()));
            if (!c.openings.empty()) {
                const double uniform = static_cast<double>(estimated_refinement(c.boundary, {}, h, shape).points);
                EXPECT_GT(static_cast<double>(estimate.points), 2.0 * uniform);
            }
        }
    }
}

TEST(DelaunayMesh, TargetSizesThatMakeTooManyElementsAreRefusedBeforeMeshing) {
    // 16,000,000 h² of slab: about 1.6 points per h², twice as many
    // triangles, 1.12 quads per point.
    const Polygon2 slab{{0, 0}, {40, 0}, {40, 40}, {0, 40}};
    const RefinementEstimate triangles = estimated_refinement(slab, {}, 0.01, ElementShape::Triangle);
    EXPECT_EQ(triangles.points, 25600000u);
    EXPECT_EQ(triangles.elements, 51200000u);
    EXPECT_EQ(estimated_refinement(slab, {}, 0.01, ElementShape::Quad).elements, 28672000u);
    EXPECT_TRUE(refuses([&] { triangulate_plate_surface(slab, {}, 0.01, ElementShape::Quad, 5); },
                        messages::kMeshTooLarge, 5, "1.000e-2 m", 28672000u, 25600000u, 4000000u, 2500000u));
}

TEST(DelaunayMesh, SmallInputAnglesStopTheRefinement) {
    // A sliver of 0.5 degrees cannot have only 30 degree angles near its tip;
    // the refinement leaves the triangles there as they are.
    const double tip = std::tan(0.5 * std::numbers::pi / 180.0);
    const PlanarMesh m = triangulate_plate_surface({{0, 0}, {10, 0}, {10, 10 * tip}}, {}, 0.05, ElementShape::Auto, 1);
    EXPECT_LE(m.points.size(), 1000u);
    double area = 0.0;
    for (const MeshElement& e : m.elements) area += signed_area(m, e);
    EXPECT_NEAR(area, 50 * tip, 1e-9);
}

// The sides of a planar mesh's elements, as ordered point index pairs.
std::set<std::pair<std::uint32_t, std::uint32_t>> element_sides(const std::vector<MeshElement>& elements) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> sides;
    for (const MeshElement& e : elements)
        for (int c = 0; c < e.count; ++c) {
            const std::uint32_t a = e.points[c], b = e.points[(c + 1) % e.count];
            sides.insert({std::min(a, b), std::max(a, b)});
        }
    return sides;
}

// The points of `m` on the segment p-q in order along it; true when each
// two neighbours among them are the two ends of an element side.
bool is_chain_of_sides(const PlanarMesh& m, Point2 p, Point2 q) {
    std::vector<std::pair<double, std::uint32_t>> on;
    const double dx = q.x - p.x, dy = q.y - p.y, length2 = dx * dx + dy * dy;
    for (std::uint32_t i = 0; i < m.points.size(); ++i) {
        const Point2 a = m.points[i];
        const double t = ((a.x - p.x) * dx + (a.y - p.y) * dy) / length2;
        if (t < -1e-12 || t > 1 + 1e-12 || std::abs((a.x - p.x) * dy - (a.y - p.y) * dx) > 1e-9) continue;
        on.emplace_back(t, i);
    }
    std::sort(on.begin(), on.end());
    if (on.size() < 2 || on.front().first > 1e-12 || on.back().first < 1 - 1e-12) return false;
    const auto sides = element_sides(m.elements);
    for (std::size_t k = 0; k + 1 < on.size(); ++k)
        if (!sides.contains({std::min(on[k].second, on[k + 1].second), std::max(on[k].second, on[k + 1].second)}))
            return false;
    return true;
}

TEST(DelaunayMesh, InteriorPointsAreMeshPointsAndSegmentsChainsOfSides) {
    // Two points inside the unit square and the segments between them and to
    // the middle of the left edge (input 4 is that middle point): the
    // segments stand inside the domain, which they do not cut apart.
    const Polygon2 boundary{{0, 0}, {1, 0}, {1, 1}, {0.5, 1}, {0, 1}, {0, 0.5}};
    InteriorFeatures interior;
    interior.points = {{0.3, 0.7}, {0.8, 0.2}};
    interior.segments = {{6, 7}, {5, 6}, {7, 6}};
    for (const std::optional<double> size : {std::optional<double>{}, std::optional<double>{0.1}}) {
        for (const ElementShape shape : {ElementShape::Triangle, ElementShape::Quad}) {
            SCOPED_TRACE(testing::Message() << (size ? "refined" : "unrefined") << " shape " << static_cast<int>(shape));
            const PlanarMesh m = triangulate_plate_surface(boundary, {}, size, shape, 1, {}, interior);
            EXPECT_EQ(m.points[6], (Point2{0.3, 0.7}));
            EXPECT_EQ(m.input_point[6], 6u);
            EXPECT_EQ(m.points[7], (Point2{0.8, 0.2}));
            EXPECT_EQ(m.input_point[7], 7u);
            EXPECT_TRUE(is_chain_of_sides(m, {0.3, 0.7}, {0.8, 0.2}));
            EXPECT_TRUE(is_chain_of_sides(m, {0, 0.5}, {0.3, 0.7}));
            double area = 0.0;
            for (const MeshElement& e : m.elements) {
                EXPECT_GT(signed_area(m, e), 0.0);
                area += signed_area(m, e);
            }
            EXPECT_NEAR(area, 1.0, 1e-12);
            if (size) {
                // Refined: the segments are divided as edges are, no piece
                // longer than the target size.
                std::size_t on_segment = 0;
                for (const Point2& p : m.points)
                    if (std::abs((p.x - 0.3) * (0.2 - 0.7) - (p.y - 0.7) * (0.8 - 0.3)) < 1e-9 && p.x >= 0.3 - 1e-12 &&
                        p.x <= 0.8 + 1e-12)
                        ++on_segment;
                EXPECT_EQ(on_segment, 9u);  // 0.707 in 8 pieces
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Structured grids

TEST(StructuredMesh, Grids) {
    const Polygon2 quad{{0, 0}, {2, 0}, {2, 1}, {0, 1}};
    const PlanarMesh one = structured_plate_mesh(quad, 0, 0, 1);
    EXPECT_EQ(one.points, (Polygon2{{0, 0}, {2, 0}, {0, 1}, {2, 1}}));
    ASSERT_EQ(one.elements.size(), 1u);
    EXPECT_EQ(one.elements[0], (MeshElement{{0, 1, 3, 2}, 4}));
    EXPECT_EQ(one.input_point, (std::vector<std::uint32_t>{0, 1, 3, 2}));

    const PlanarMesh two = structured_plate_mesh(quad, 2, 1, 1);
    EXPECT_EQ(two.points, (Polygon2{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(two.elements, (std::vector<MeshElement>{{{0, 1, 4, 3}, 4}, {{1, 2, 5, 4}, 4}}));

    const PlanarMesh grid = structured_plate_mesh(kUnitSquare, 4, 2, 1);
    EXPECT_EQ(grid.points.size(), 15u);
    ASSERT_EQ(grid.elements.size(), 8u);
    for (const MeshElement& e : grid.elements) EXPECT_NEAR(signed_area(grid, e), 0.125, 1e-15);

    EXPECT_EQ(message_of([] { structured_plate_mesh({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.5}}, 2, 2, 9); }),
              "PlateSurface 9 Structured meshing requires exactly 4 boundary nodes (got 5).");
    EXPECT_EQ(message_of([] { structured_plate_mesh({{0, 0}, {1, 0}, {1, 1}}, 2, 2, 9); }),
              "PlateSurface 9 Structured meshing requires exactly 4 boundary nodes (got 3).");
    // Sizes multiply in 64 bits and a grid above the cap is refused.
    EXPECT_TRUE(refuses([] { structured_plate_mesh(kUnitSquare, 100000, 100000, 9); }, messages::kStructuredTooLarge, 9,
                        100000u, 100000u, 10000000000ull, 4000000u));
    EXPECT_NE(message_of([] { structured_plate_mesh(kUnitSquare, 4294967295u, 4294967295u, 9); })
                  .find("4294967295 x 4294967295 = 18446744065119617025 elements"),
              std::string::npos);
    EXPECT_EQ(structured_plate_mesh(kUnitSquare, 2000, 2000, 9).elements.size(), 4000000u);

    // A concave quadrilateral (a dart) would fold over; so would a bow tie
    // and one running clockwise.
    EXPECT_TRUE(refuses(
        [] {
            structured_plate_mesh({{0, 0}, {2, 0}, {0.5, 0.5}, {0, 2}}, 4, 4, 9);
        },
        messages::kStructuredConvex, 9, 3));
    EXPECT_TRUE(refuses(
        [] {
            structured_plate_mesh({{0, 0}, {1, 1}, {1, 0}, {0, 1}}, 4, 4, 9);
        },
        messages::kStructuredConvex, 9, 2));
    EXPECT_TRUE(refuses(
        [] {
            structured_plate_mesh({{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 4, 4, 9);
        },
        messages::kStructuredConvex, 9, 1));
    // The grid's edges between the corners are divided where u or v > 1.
    EXPECT_EQ(two.divided_edges, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(grid.divided_edges, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(one.divided_edges.empty());
}

TEST(StructuredMesh, GridLinesRunThroughTheFeatures) {
    // u = v = 4 on the unit square: an even line within half a cell (0.125)
    // of a feature moves to it, a feature farther from every even line adds
    // one; features within the edge tolerance share a line.
    const Polygon2 features{{0.3, 0.7}, {0.6, 0.05}, {0.9, 0.0}, {0.3 + 4e-7, 0.2}};
    const PlanarMesh m = structured_plate_mesh(kUnitSquare, 4, 4, 1, features);
    // The grid's lines as the points of its first row and column show them.
    std::vector<double> s_lines, t_lines;
    for (const Point2& p : m.points) {
        if (p.y == 0.0) s_lines.push_back(p.x);
        if (p.x == 0.0) t_lines.push_back(p.y);
    }
    const auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
        if (got.size() != want.size()) return false;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (std::abs(got[i] - want[i]) > 1e-15) return false;
        return true;
    };
    // s: 0.25 moves to 0.3 (the fourth feature shares its line), 0.5 to 0.6,
    // 0.9 (on the edge t = 0) is 0.15 from 0.75 and adds a line. t: 0.25
    // moves to 0.2, 0.75 to 0.7, and 0.05 adds a line.
    EXPECT_TRUE(near(s_lines, {0.0, 0.3, 0.6, 0.75, 0.9, 1.0}));
    EXPECT_TRUE(near(t_lines, {0.0, 0.05, 0.2, 0.5, 0.7, 1.0}));
    ASSERT_EQ(m.elements.size(), 5u * 5u);
    for (std::uint32_t f = 0; f < features.size(); ++f) {
        const auto it = std::find(m.input_point.begin(), m.input_point.end(), 4 + f);
        ASSERT_NE(it, m.input_point.end()) << f;
        const Point2 at = m.points[static_cast<std::size_t>(it - m.input_point.begin())];
        // The fourth lies within the tolerance of the first's s line.
        EXPECT_NEAR(at.x, features[f].x, 1e-6);
        EXPECT_NEAR(at.y, features[f].y, 1e-15);
    }
    double area = 0.0;
    for (const MeshElement& e : m.elements) area += signed_area(m, e);
    EXPECT_NEAR(area, 1.0, 1e-14);

    // Over a quadrilateral that is no parallelogram the parameters come from
    // the inverse of the bilinear map.
    const Polygon2 quad{{0, 0}, {4, 0}, {3, 2}, {0, 3}};
    const Point2 inside{1.7, 1.1};
    const Point2 st = bilinear_parameters(quad, inside);
    const double w0 = (1 - st.x) * (1 - st.y), w1 = st.x * (1 - st.y), w2 = st.x * st.y, w3 = (1 - st.x) * st.y;
    EXPECT_NEAR(w1 * 4 + w2 * 3, 1.7, 1e-14);
    EXPECT_NEAR(w2 * 2 + w3 * 3, 1.1, 1e-14);
    EXPECT_NEAR(w0 + w1 + w2 + w3, 1.0, 1e-15);
    const PlanarMesh skew = structured_plate_mesh(quad, 3, 3, 1, {inside});
    const auto it = std::find(skew.input_point.begin(), skew.input_point.end(), 4u);
    ASSERT_NE(it, skew.input_point.end());
    const Point2 at = skew.points[static_cast<std::size_t>(it - skew.input_point.begin())];
    EXPECT_NEAR(at.x, 1.7, 1e-12);
    EXPECT_NEAR(at.y, 1.1, 1e-12);
}

// ---------------------------------------------------------------------------
// Meshing a model

TEST(CoordinateKey, NineDecimalsAndNoNegativeZero) {
    EXPECT_EQ(coordinate_key({1.5, 0.0, -2.25}), "1.500000000:0.000000000:-2.250000000");
    EXPECT_EQ(coordinate_key({-1e-12, -0.0, 1e-10}), "0.000000000:0.000000000:0.000000000");
    EXPECT_EQ(coordinate_key({-4e-10, 5e-10, -6e-10}), "0.000000000:0.000000001:-0.000000001");
    // Correctly rounded from the binary value, ties to even: 1/1024 and 3/1024
    // end in a 5 at the tenth decimal.
    EXPECT_EQ(coordinate_key({1.0 / 1024, 3.0 / 1024, -3.0 / 1024}), "0.000976562:0.002929688:-0.002929688");
}

// A 4 x 2 rectangle in the x-y plane (nodes 1-4) and a second one beside it
// sharing the edge 2-3 (nodes 2, 5, 6, 3).
ModelBuilder two_panels(std::optional<double> size_left, std::optional<double> size_right) {
    ModelBuilder m;
    m.material(1, 3e10, 1.25e10);
    m.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}, {7, 0, 0}, {7, 2, 0}});
    m.plate_surface(1, {1, 2, 3, 4}, 1, 0.2).mesh = document::PlateMeshSettings{size_left, {}, {}, {}};
    m.plate_surface(2, {2, 5, 6, 3}, 1, 0.2).mesh = document::PlateMeshSettings{size_right, {}, {}, {}};
    return m;
}

std::vector<std::uint32_t> nodes_on_segment(const document::Model& model, const std::vector<std::uint32_t>& element_ids,
                                            double x, double y0, double y1) {
    std::map<std::uint32_t, const document::Node*> by_id;
    for (const auto& n : model.nodes) by_id[n.id] = &n;
    std::set<std::uint32_t> found;
    for (const auto& e : model.plate_elements) {
        if (std::find(element_ids.begin(), element_ids.end(), e.id) == element_ids.end()) continue;
        for (const std::uint32_t id : e.node_ids) {
            const auto* n = by_id.at(id);
            if (std::abs(n->X - x) < 1e-9 && n->Y >= y0 - 1e-9 && n->Y <= y1 + 1e-9) found.insert(id);
        }
    }
    return {found.begin(), found.end()};
}

TEST(MeshPlateSurfaces, IdsRunOnFromTheModelsAndRepeatedRunsAgree) {
    ModelBuilder m;
    m.material(1, 3e10, 1.25e10);
    for (std::uint32_t i = 1; i <= 10; ++i) m.node(i, i, 0, 5);
    m.nodes(11, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    m.plate(7, {1, 2, 3}, 1, 0.1);
    m.plate_surface(3, {11, 12, 13, 14}, 1, 0.2).mesh = document::PlateMeshSettings{0.4, ElementShape::Quad, {}, {}};
    document::Model& model = m.z.model;

    mesh_plate_surfaces(model);
    const document::Model first = model;
    ASSERT_GT(model.generated_node_ids.size(), 0u);
    EXPECT_EQ(model.generated_node_ids.front(), 15u);
    EXPECT_EQ(model.nodes.size(), 14 + model.generated_node_ids.size());
    EXPECT_EQ(model.plate_elements.front().id, 7u);
    EXPECT_FALSE(model.plate_elements.front().source_surface_id);
    EXPECT_EQ(model.plate_elements[1].id, 8u);
    EXPECT_EQ(model.plate_surfaces[0].generated_plate_element_ids.front(), 8u);
    EXPECT_EQ(model.plate_surfaces[0].generated_plate_element_ids.size(), model.plate_elements.size() - 1);
    for (std::size_t i = 1; i < model.plate_elements.size(); ++i) {
        EXPECT_EQ(model.plate_elements[i].source_surface_id, 3u);
        EXPECT_EQ(model.plate_elements[i].thickness, 0.2);
    }
    // The corners are the surface's own nodes.
    std::set<std::uint32_t> used;
    for (const auto& e : model.plate_elements) used.insert(e.node_ids.begin(), e.node_ids.end());
    for (const std::uint32_t corner : {11u, 12u, 13u, 14u}) EXPECT_TRUE(used.contains(corner));

    // Again on the meshed model, and on a copy: the same nodes, elements, ids.
    for (int run = 0; run < 3; ++run) {
        std::vector<std::vector<int>> noise(100, std::vector<int>(run * 37 + 1));  // other allocations in between
        document::Model again = run == 0 ? model : first;
        mesh_plate_surfaces(again);
        ASSERT_EQ(again.nodes.size(), first.nodes.size());
        for (std::size_t i = 0; i < first.nodes.size(); ++i) {
            EXPECT_EQ(again.nodes[i].id, first.nodes[i].id);
            EXPECT_EQ(again.nodes[i].X, first.nodes[i].X);
            EXPECT_EQ(again.nodes[i].Y, first.nodes[i].Y);
        }
        ASSERT_EQ(again.plate_elements.size(), first.plate_elements.size());
        for (std::size_t i = 0; i < first.plate_elements.size(); ++i) {
            EXPECT_EQ(again.plate_elements[i].id, first.plate_elements[i].id);
            EXPECT_EQ(again.plate_elements[i].node_ids, first.plate_elements[i].node_ids);
        }
        EXPECT_EQ(again.generated_node_ids, first.generated_node_ids);
    }

    // Without surfaces the generated nodes and elements go, and a user element
    // given with a source surface goes with them.
    model.plate_surfaces.clear();
    model.plate_elements.push_back(first.plate_elements.front());
    model.plate_elements.back().id = 99;
    model.plate_elements.back().source_surface_id = 5;
    mesh_plate_surfaces(model);
    EXPECT_EQ(model.nodes.size(), 14u);
    ASSERT_EQ(model.plate_elements.size(), 1u);
    EXPECT_EQ(model.plate_elements[0].id, 7u);
    EXPECT_TRUE(model.generated_node_ids.empty());
}

TEST(MeshPlateSurfaces, NeighboursShareTheNodesOfTheirCommonEdge) {
    struct Case {
        const char* name;
        std::optional<double> left, right;
    };
    for (const Case& c : std::vector<Case>{{"unrefined", std::nullopt, std::nullopt},
                                           {"same size", 0.3, 0.3},
                                           {"fine beside coarse", 0.15, 0.7},
                                           {"coarse beside fine", 0.9, 0.12},
                                           {"refined beside unrefined", 0.2, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        ModelBuilder m = two_panels(c.left, c.right);
        mesh_plate_surfaces(m.z.model);
        const auto& surfaces = m.z.model.plate_surfaces;
        const auto left = nodes_on_segment(m.z.model, surfaces[0].generated_plate_element_ids, 4, 0, 2);
        const auto right = nodes_on_segment(m.z.model, surfaces[1].generated_plate_element_ids, 4, 0, 2);
        EXPECT_EQ(left, right);
        EXPECT_TRUE(std::find(left.begin(), left.end(), 2u) != left.end());
        EXPECT_TRUE(std::find(left.begin(), left.end(), 3u) != left.end());
        // No two nodes at one place.
        std::set<std::string> keys;
        for (const auto& n : m.z.model.nodes) EXPECT_TRUE(keys.insert(coordinate_key({n.X, n.Y, n.Z})).second);
        // Both refined: the meshes were made to match, not cut to match, so
        // no triangle is a sliver; beside a much finer neighbour the edge is
        // not split further for the sake of angles, so a few come out below
        // the refinement's 30 degrees.
        if (c.left && c.right) {
            std::map<std::uint32_t, const document::Node*> at;
            for (const auto& n : m.z.model.nodes) at[n.id] = &n;
            for (const auto& e : m.z.model.plate_elements) {
                PlanarMesh one;
                for (const std::uint32_t id : e.node_ids) one.points.push_back({at.at(id)->X, at.at(id)->Y});
                EXPECT_GE(smallest_angle_degrees(one, {{0, 1, 2, 0}, 3}), kSliverDegrees);
            }
        }
    }
}

TEST(MeshPlateSurfaces, ACornerOfOneSurfaceInsideTheEdgeOfAnother) {
    // Surface 2 spans only the lower half of the edge 2-3: its corner 7 at
    // (4, 1) must be a node of surface 1 as well; a structured surface beside
    // a refined one gets its edge elements split instead.
    for (const bool structured : {false, true}) {
        SCOPED_TRACE(structured ? "structured neighbour" : "unstructured neighbour");
        ModelBuilder m;
        m.material(1, 3e10, 1.25e10);
        m.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}, {6, 0, 0}, {6, 1, 0}, {4, 1, 0}});
        m.plate_surface(1, {1, 2, 3, 4}, 1, 0.2).mesh = document::PlateMeshSettings{0.35, {}, {}, {}};
        auto& right = m.plate_surface(2, {2, 5, 6, 7}, 1, 0.2);
        if (structured) {
            right.mesh = document::PlateMeshSettings{{}, {}, document::MeshMethod::Structured,
                                                     document::PlateMeshDivisions{3, 2}};
        }
        mesh_plate_surfaces(m.z.model);
        const auto& surfaces = m.z.model.plate_surfaces;
        const auto left = nodes_on_segment(m.z.model, surfaces[0].generated_plate_element_ids, 4, 0, 1);
        const auto other = nodes_on_segment(m.z.model, surfaces[1].generated_plate_element_ids, 4, 0, 1);
        EXPECT_EQ(left, other);
        EXPECT_TRUE(std::find(left.begin(), left.end(), 7u) != left.end());
        // The elements still cover the two surfaces exactly.
        std::map<std::uint32_t, const document::Node*> at;
        for (const auto& n : m.z.model.nodes) at[n.id] = &n;
        double area = 0.0;
        for (const auto& e : m.z.model.plate_elements) {
            for (std::size_t i = 0; i < e.node_ids.size(); ++i) {
                const auto* p = at.at(e.node_ids[i]);
                const auto* q = at.at(e.node_ids[(i + 1) % e.node_ids.size()]);
                area += 0.5 * (p->X * q->Y - q->X * p->Y);
            }
        }
        EXPECT_NEAR(area, 8.0 + 2.0, 1e-9);
    }
}

// Coplanar surfaces drawn side by side may turn re-entrant together where
// none does alone: an L drawn as a rectangle with a square on part of its
// edge is graded at that inner corner (a point h / 8 from it), in both
// surfaces alike. Where they meet in a straight line, fill a full turn (four
// panels round a point) or stand in two planes (a wall on a slab's edge),
// nothing is graded.
TEST(MeshPlateSurfaces, SurfacesDrawnInPiecesAreGradedWhereTheyTurnReentrantTogether) {
    const double h = 0.5;
    struct Case {
        const char* name;
        std::vector<std::array<double, 3>> nodes;
        std::vector<std::vector<std::uint32_t>> surfaces;
        std::array<double, 3> point;
        bool graded;
    };
    const std::vector<Case> cases{
        {"an L in two pieces",
         {{0, 0, 0}, {6, 0, 0}, {6, 3, 0}, {0, 3, 0}, {3, 3, 0}, {3, 6, 0}, {0, 6, 0}},
         {{1, 2, 3, 5, 4}, {4, 5, 6, 7}},
         {3, 3, 0},
         true},
        {"the L's corner only standing on the edge",
         {{0, 0, 0}, {6, 0, 0}, {6, 3, 0}, {0, 3, 0}, {3, 3, 0}, {3, 6, 0}, {0, 6, 0}},
         {{1, 2, 3, 4}, {4, 5, 6, 7}},
         {3, 3, 0},
         true},
        {"side by side",
         {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {6, 0, 0}, {6, 3, 0}},
         {{1, 2, 3, 4}, {2, 5, 6, 3}},
         {3, 3, 0},
         false},
        {"four round a point",
         {{0, 0, 0}, {3, 0, 0}, {6, 0, 0}, {0, 3, 0}, {3, 3, 0}, {6, 3, 0}, {0, 6, 0}, {3, 6, 0}, {6, 6, 0}},
         {{1, 2, 5, 4}, {2, 3, 6, 5}, {4, 5, 8, 7}, {5, 6, 9, 8}},
         {3, 3, 0},
         false},
        {"a wall on a slab's edge",
         {{0, 0, 0}, {6, 0, 0}, {6, 3, 0}, {0, 3, 0}, {3, 3, 0}, {3, 3, 3}, {0, 3, 3}},
         {{1, 2, 3, 5, 4}, {4, 5, 6, 7}},
         {3, 3, 0},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBuilder m;
        m.material(1, 3e10, 1.25e10);
        m.nodes(1, c.nodes);
        for (std::size_t s = 0; s < c.surfaces.size(); ++s)
            m.plate_surface(static_cast<std::uint32_t>(s + 1), c.surfaces[s], 1, 0.2).mesh =
                document::PlateMeshSettings{h, {}, {}, {}};
        mesh_plate_surfaces(m.z.model);
        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& n : m.z.model.nodes) {
            const double d = std::hypot(n.X - c.point[0], n.Y - c.point[1], n.Z - c.point[2]);
            if (d > 1e-9) nearest = std::min(nearest, d);
        }
        if (c.graded) {
            EXPECT_LE(nearest, 1.2 * h / 8);
        } else {
            EXPECT_GE(nearest, h / 4);
        }
    }
}

TEST(MeshPlateSurfaces, SurfaceNodesAreUsedAsTheyAre) {
    ModelBuilder m;
    m.material(1, 3e10, 1.25e10);
    // A corner 5e-7 off the plane, and a second node at the place of corner 1
    // that comes later in the list: the surface uses the nodes it names.
    m.nodes(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 5e-7}, {0, 1, 0}, {0, 0, 0}});
    m.plate_surface(1, {1, 2, 3, 4}, 1, 0.2);
    mesh_plate_surfaces(m.z.model);
    std::set<std::uint32_t> used;
    for (const auto& e : m.z.model.plate_elements) used.insert(e.node_ids.begin(), e.node_ids.end());
    EXPECT_EQ(used, (std::set<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(m.z.model.generated_node_ids.empty());

    // A node of the structure at −1e-12 where the mesh would have a point
    // at exactly 0 is that point.
    ModelBuilder n;
    n.material(1, 3e10, 1.25e10);
    n.nodes(1, {{1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {0, 0, -1e-12}});
    n.z.model.nodes[4].nodal_support = 1;
    n.plate_surface(1, {1, 2, 3, 4}, 1, 0.2).mesh = document::PlateMeshSettings{0.5, {}, {}, {}};
    mesh_plate_surfaces(n.z.model);
    std::set<std::string> keys;
    for (const auto& node : n.z.model.nodes) EXPECT_TRUE(keys.insert(coordinate_key({node.X, node.Y, node.Z})).second);
}

TEST(MeshPlateSurfaces, TheOutlineGivesTheNormalWhateverCornerItStartsAt) {
    // An L listed counter-clockwise about +Z, from each of its corners (the
    // re-entrant one among them): the same nodes and elements, running
    // counter-clockwise seen from +Z; listed clockwise, the other way round.
    const std::vector<std::array<double, 2>> at{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    const auto mesh = [&](std::vector<std::uint32_t> boundary) {
        ModelBuilder m;
        m.material(1, 3e10, 1.25e10);
        for (std::uint32_t i = 0; i < at.size(); ++i) m.node(i + 1, at[i][0], at[i][1], 0);
        m.plate_surface(1, boundary, 1, 0.2).mesh = document::PlateMeshSettings{0.4, ElementShape::Quad, {}, {}};
        mesh_plate_surfaces(m.z.model);
        return m.z.model;
    };
    const auto orientation = [](const document::Model& model) {
        std::map<std::uint32_t, const document::Node*> by;
        for (const auto& n : model.nodes) by[n.id] = &n;
        double smallest = std::numeric_limits<double>::infinity(), largest = -smallest;
        for (const auto& e : model.plate_elements) {
            const auto *a = by.at(e.node_ids[0]), *b = by.at(e.node_ids[1]), *c = by.at(e.node_ids[2]);
            const double turn = (b->X - a->X) * (c->Y - a->Y) - (b->Y - a->Y) * (c->X - a->X);
            smallest = std::min(smallest, turn);
            largest = std::max(largest, turn);
        }
        return std::make_pair(smallest, largest);
    };
    std::vector<std::uint32_t> boundary{1, 2, 3, 4, 5, 6};
    const document::Model first = mesh(boundary);
    EXPECT_GT(orientation(first).first, 0.0);
    for (int start = 1; start < 6; ++start) {
        SCOPED_TRACE(start);
        std::rotate(boundary.begin(), boundary.begin() + 1, boundary.end());
        const document::Model other = mesh(boundary);
        ASSERT_EQ(other.plate_elements.size(), first.plate_elements.size());
        for (std::size_t i = 0; i < first.plate_elements.size(); ++i)
            EXPECT_EQ(other.plate_elements[i].node_ids, first.plate_elements[i].node_ids);
        ASSERT_EQ(other.nodes.size(), first.nodes.size());
        for (std::size_t i = 0; i < first.nodes.size(); ++i) {
            EXPECT_EQ(other.nodes[i].X, first.nodes[i].X);
            EXPECT_EQ(other.nodes[i].Y, first.nodes[i].Y);
        }
    }
    EXPECT_LT(orientation(mesh({6, 5, 4, 3, 2, 1})).second, 0.0);
}

TEST(MeshPlateSurfaces, NodesAddedBetweenSupportedNodesAreReported) {
    // A 4 x 2 panel supported at three corners and at node 5 in the middle of
    // its left edge: the left edge is held along its length, the corners are
    // points. At a target size of 0.5 the mesh puts nodes of its own on the
    // left edge's two halves (reported) and on the top edge between two
    // supported corners (not reported); at 1.0 the halves stay whole.
    // Node 5 is listed in the outline, or stands on its edge unlisted: the
    // same answer.
    const auto found = [](double size, std::vector<std::uint32_t> outline) {
        ModelBuilder m;
        m.material(1, 3e10, 1.25e10);
        m.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}, {0, 1, 0}});
        for (auto& n : m.z.model.nodes) n.nodal_support = 1;
        m.z.model.nodes[1].nodal_support.reset();
        m.plate_surface(4, std::move(outline), 1, 0.2).mesh = document::PlateMeshSettings{size, {}, {}, {}};
        std::vector<std::array<std::uint32_t, 3>> out;
        for (const UnsupportedEdgeNodes& u : mesh_plate_surfaces(m.z.model).unsupported_edges)
            out.push_back({u.surface_id, u.first_node, u.second_node});
        return out;
    };
    for (const std::vector<std::uint32_t>& outline : {std::vector<std::uint32_t>{1, 2, 3, 4, 5},
                                                      std::vector<std::uint32_t>{1, 2, 3, 4}}) {
        SCOPED_TRACE(outline.size());
        EXPECT_EQ(found(0.5, outline), (std::vector<std::array<std::uint32_t, 3>>{{4, 4, 5}, {4, 5, 1}}));
        EXPECT_TRUE(found(1.0, outline).empty());
    }
}

TEST(MeshPlateSurfaces, EveryElementIsSoundOrTheSurfaceIsNamed) {
    // A rectangle with a boundary point a hair off its straight edge, meshed
    // at target sizes: every element has area; a surface whose mesh would
    // not is refused by name (a quad over a corner the key map merges).
    for (const double off : {1e-3, 1e-6, 1e-8}) {
        ModelBuilder m;
        m.material(1, 3e10, 1.25e10);
        m.nodes(1, {{0, 0, 0}, {2, 0, 0}, {4, off, 0}, {6, 0, 0}, {6, 3, 0}, {0, 3, 0}});
        m.plate_surface(1, {1, 2, 3, 4, 5, 6}, 1, 0.2).mesh = document::PlateMeshSettings{0.5, ElementShape::Quad, {}, {}};
        mesh_plate_surfaces(m.z.model);
        std::map<std::uint32_t, Vec3> at;
        for (const auto& n : m.z.model.nodes) at[n.id] = Vec3(n.X, n.Y, n.Z);
        double area = 0.0;
        for (const auto& e : m.z.model.plate_elements) {
            const Vec3 a = at.at(e.node_ids[0]), b = at.at(e.node_ids[1]), c = at.at(e.node_ids[2]);
            EXPECT_GT((b - a).cross(c - a).z(), 2e-9);
            area += (b - a).cross(c - a).z() / 2.0;
            if (e.node_ids.size() == 4) area += (c - a).cross(at.at(e.node_ids[3]) - a).z() / 2.0;
        }
        EXPECT_NEAR(area, 18.0 - 2.0 * off, 1e-9);
    }
}

TEST(MeshPlateSurfaces, FailuresLeaveTheModelAsItWas) {
    struct Case {
        const char* name;
        std::function<void(ModelBuilder&)> change;
        std::string message;
    };
    const std::vector<Case> cases{
        {"missing boundary node", [](ModelBuilder& m) { m.z.model.plate_surfaces[1].boundary_node_ids[2] = 99; },
         "PlateSurface 2 references missing boundary node id 99."},
        {"missing opening node",
         [](ModelBuilder& m) { m.z.model.plate_surfaces[1].openings.push_back({4, {2, 98}}); },
         "PlateSurface 2 opening 4 references missing node id 98."},
        {"two nodes", [](ModelBuilder& m) { m.z.model.plate_surfaces[1].boundary_node_ids = {2, 5}; },
         "PlateSurface 2 needs at least three boundary nodes."},
        {"collinear", [](ModelBuilder& m) { m.z.model.plate_surfaces[1].boundary_node_ids = {2, 5, 7}; },
         "PlateSurface 2 polygon is degenerate."},
        {"first point repeated", [](ModelBuilder& m) { m.z.model.plate_surfaces[1].boundary_node_ids = {2, 2, 2, 5}; },
         "PlateSurface 2 polygon is degenerate."},
        {"not planar", [](ModelBuilder& m) { m.z.model.nodes[5].Z = 4e-6; }, "PlateSurface 2 polygon must be planar."},
        {"structured without divisions",
         [](ModelBuilder& m) {
             m.z.model.plate_surfaces[1].mesh = document::PlateMeshSettings{{}, {}, document::MeshMethod::Structured, {}};
             m.z.model.plate_surfaces[1].openings.push_back({1, {}});
         },
         "PlateSurface 2 uses Structured meshing but has no mesh.divisions."},
        {"structured with an empty opening",
         [](ModelBuilder& m) {
             m.z.model.plate_surfaces[1].mesh = document::PlateMeshSettings{
                 {}, {}, document::MeshMethod::Structured, document::PlateMeshDivisions{2, 2}};
             m.z.model.plate_surfaces[1].openings.push_back({1, {}});
         },
         "PlateSurface 2 Structured meshing does not support openings."},
        {"bow tie", [](ModelBuilder& m) { m.z.model.plate_surfaces[1].boundary_node_ids = {2, 6, 5, 3}; },
         "PlateSurface 2 has an outline that crosses itself."},
        {"concave structured",
         [](ModelBuilder& m) {
             // Node 6 moves in past the line 5-3.
             m.z.model.nodes[5].X = 5;
             m.z.model.nodes[5].Y = 1;
             m.z.model.plate_surfaces[1].mesh = document::PlateMeshSettings{
                 {}, {}, document::MeshMethod::Structured, document::PlateMeshDivisions{2, 2}};
         },
         "PlateSurface 2 Structured meshing needs a convex quadrilateral; its corner 3 is not convex."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBuilder m = two_panels(0.5, 0.5);
        m.node(7, 10, 0, 0);
        mesh_plate_surfaces(m.z.model);  // a run before: its nodes stay on failure
        c.change(m);
        const document::Model before = m.z.model;
        EXPECT_EQ(message_of([&] { mesh_plate_surfaces(m.z.model); }), c.message);
        EXPECT_EQ(m.z.model.nodes.size(), before.nodes.size());
        EXPECT_EQ(m.z.model.plate_elements.size(), before.plate_elements.size());
        EXPECT_EQ(m.z.model.generated_node_ids, before.generated_node_ids);
        EXPECT_EQ(m.z.model.plate_surfaces[0].generated_plate_element_ids,
                  before.plate_surfaces[0].generated_plate_element_ids);
    }
}

// ---------------------------------------------------------------------------
// What stands in a surface

// The node pairs that are sides of the model's plate elements of `surface`.
std::set<std::pair<std::uint32_t, std::uint32_t>> model_sides(const document::Model& model, std::uint32_t surface) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> sides;
    for (const auto& e : model.plate_elements) {
        if (e.source_surface_id != surface) continue;
        for (std::size_t c = 0; c < e.node_ids.size(); ++c) {
            const std::uint32_t a = e.node_ids[c], b = e.node_ids[(c + 1) % e.node_ids.size()];
            sides.insert({std::min(a, b), std::max(a, b)});
        }
    }
    return sides;
}

// The nodes of `surface`'s elements on the segment p-q, in order along it,
// when every two neighbours among them are the ends of an element side and
// the first and last are p and q; else empty.
std::vector<std::uint32_t> chain_along(const document::Model& model, std::uint32_t surface, const Vec3& p,
                                       const Vec3& q) {
    std::map<std::uint32_t, Vec3> at;
    for (const auto& n : model.nodes) at[n.id] = {n.X, n.Y, n.Z};
    std::set<std::uint32_t> used;
    for (const auto& e : model.plate_elements)
        if (e.source_surface_id == surface) used.insert(e.node_ids.begin(), e.node_ids.end());
    const Vec3 d = q - p;
    std::vector<std::pair<double, std::uint32_t>> on;
    for (const std::uint32_t id : used) {
        const double t = (at[id] - p).dot(d) / d.squaredNorm();
        if (t > -1e-9 && t < 1 + 1e-9 && (at[id] - p - t * d).norm() < 1e-7) on.emplace_back(t, id);
    }
    std::sort(on.begin(), on.end());
    if (on.size() < 2 || on.front().first > 1e-9 || on.back().first < 1 - 1e-9) return {};
    const auto sides = model_sides(model, surface);
    std::vector<std::uint32_t> chain;
    for (std::size_t k = 0; k < on.size(); ++k) {
        if (k > 0 && !sides.contains({std::min(on[k - 1].second, on[k].second),
                                      std::max(on[k - 1].second, on[k].second)}))
            return {};
        chain.push_back(on[k].second);
    }
    return chain;
}

std::set<std::uint32_t> used_nodes(const document::Model& model) {
    std::set<std::uint32_t> used;
    for (const auto& e : model.plate_elements) used.insert(e.node_ids.begin(), e.node_ids.end());
    return used;
}

// The meshes of a 4 x 3 surface that what stands in it is tried on.
const std::vector<std::pair<const char*, document::PlateMeshSettings>> kStandingMeshes{
    {"triangles", {0.5, ElementShape::Triangle, {}, {}}},
    {"quads", {0.45, ElementShape::Quad, {}, {}}},
    {"unrefined", {{}, ElementShape::Auto, {}, {}}},
    {"structured", {{}, ElementShape::Auto, document::MeshMethod::Structured, document::PlateMeshDivisions{8, 6}}}};

TEST(MeshPlateSurfaces, WhatStandsInASurfaceIsPartOfItsMesh) {
    for (const auto& [name, mesh] : kStandingMeshes) {
        SCOPED_TRACE(name);
        ModelBuilder m;
        m.material(1, 3e10, 1.25e10);
        m.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}});
        m.plate_surface(1, {1, 2, 3, 4}, 1, 0.2).mesh = mesh;
        m.node(5, 1.3, 1.7, 0);       // a column's top
        m.node(6, 1.3, 1.7, -3, 1);   // its foot
        m.member(1, 6, 5);
        m.node(7, 2.9, 0.8, 0, 1);    // a point support
        m.node(8, 3.4, 2.2, 0);       // a loaded node
        m.node(9, 0, 1.7, 0);         // a beam across, on the edges and over the column
        m.node(10, 4, 1.7, 0);
        m.member(2, 9, 10);
        m.member(3, 7, 8, {}, document::MemberType::Truss);
        m.node(11, 2, 1, 0.05, 1);    // off the plane, within the thickness
        m.node(12, 2, 1, 0.15, 1);    // off the plane, beyond the thickness
        m.node(13, 2.5, 2.5, 0);      // a node nothing names
        const std::vector<std::uint32_t> loaded{8};
        const MeshReport report = mesh_plate_surfaces(m.z.model, loaded);

        const std::set<std::uint32_t> used = used_nodes(m.z.model);
        for (const std::uint32_t id : {5u, 7u, 8u, 9u, 10u, 11u}) EXPECT_TRUE(used.contains(id)) << id;
        for (const std::uint32_t id : {6u, 12u, 13u}) EXPECT_FALSE(used.contains(id)) << id;
        const std::vector<std::uint32_t> beam = chain_along(m.z.model, 1, {0, 1.7, 0}, {4, 1.7, 0});
        ASSERT_FALSE(beam.empty());
        EXPECT_EQ(beam.front(), 9u);
        EXPECT_EQ(beam.back(), 10u);
        EXPECT_NE(std::find(beam.begin(), beam.end(), 5u), beam.end());
        // The node within the thickness is taken into the plane, where it
        // joins; the one beyond stays where it is.
        ASSERT_EQ(report.nodes_off_plane.size(), 1u);
        EXPECT_EQ(report.nodes_off_plane[0].surface_id, 1u);
        EXPECT_EQ(report.nodes_off_plane[0].node, 11u);
        EXPECT_NEAR(report.nodes_off_plane[0].offset, 0.05, 1e-15);
        EXPECT_EQ(report.nodes_off_plane[0].outcome, NodeOffPlane::Outcome::Joined);
        EXPECT_EQ(m.z.model.nodes[10].Z, 0.0);
        EXPECT_EQ(m.z.model.nodes[11].Z, 0.15);
        // The elements share the surface's axes: global X in its plane.
        for (const auto& e : m.z.model.plate_elements)
            EXPECT_EQ(e.local_x_direction, (document::PlateDirection{1, 0, 0}));
        // No point without an element makes a node.
        for (const auto& n : m.z.model.nodes) EXPECT_TRUE(n.id <= 13 || used.contains(n.id)) << n.id;
    }
}

// The node of `model` at `p` that elements of `surface` use, or 0.
std::uint32_t used_node_at(const document::Model& model, std::uint32_t surface, const Vec3& p) {
    std::set<std::uint32_t> used;
    for (const auto& e : model.plate_elements)
        if (e.source_surface_id == surface) used.insert(e.node_ids.begin(), e.node_ids.end());
    for (const auto& n : model.nodes)
        if (used.contains(n.id) && (Vec3(n.X, n.Y, n.Z) - p).norm() <= 1e-12) return n.id;
    return 0;
}

TEST(MeshPlateSurfaces, AMemberThroughASurfaceMeetsItWhereItCrosses) {
    // Two 4 x 3 slabs side by side at height 0; members drawn through them,
    // each as one member from below to above.
    for (const auto& [name, mesh] : kStandingMeshes) {
        SCOPED_TRACE(name);
        ModelBuilder m;
        m.material(1, 3e10, 1.25e10);
        m.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}, {8, 0, 0}, {8, 3, 0}});
        m.plate_surface(1, {1, 2, 3, 4}, 1, 0.2).mesh = mesh;
        m.plate_surface(2, {2, 5, 6, 3}, 1, 0.2).mesh = mesh;
        const auto through = [&](Vec3 a, Vec3 b, document::MemberType type = document::MemberType::Normal) {
            m.add_member(m.add_node(a.x(), a.y(), a.z(), 1), m.add_node(b.x(), b.y(), b.z()), {}, type);
        };
        through({1.37, 1.61, -3}, {1.37, 1.61, 3});                            // a column
        through({2.1, 0.4, -2}, {3.3, 2.2, 2});                                // a brace, crossing at (2.7, 1.3)
        through({4, 1.37, -3}, {4, 1.37, 3});                                  // a column on the shared edge
        through({0.83, 2.47, -3}, {0.83, 2.47, 3}, document::MemberType::Truss);  // a bar: never cut
        through({9, 1, -1}, {9, 1, 1});                                        // outside both
        const MeshReport report = mesh_plate_surfaces(m.z.model);

        // Each member cut where it crosses is reported, surface by surface,
        // members in model order: the column on the shared edge for both.
        struct Crossing {
            std::uint32_t surface, member;
            Vec3 point;
        };
        const std::vector<Crossing> expected{{1, 1, {1.37, 1.61, 0}},
                                             {1, 2, {2.7, 1.3, 0}},
                                             {1, 3, {4, 1.37, 0}},
                                             {2, 3, {4, 1.37, 0}}};
        ASSERT_EQ(report.members_through_plane.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const MemberThroughPlane& told = report.members_through_plane[k];
            EXPECT_EQ(told.surface_id, expected[k].surface) << k;
            EXPECT_EQ(told.member, expected[k].member) << k;
            EXPECT_LE((told.point - expected[k].point).norm(), 1e-12) << k;
            EXPECT_FALSE(told.node.has_value()) << k;
        }

        EXPECT_NE(used_node_at(m.z.model, 1, {1.37, 1.61, 0}), 0u);
        EXPECT_NE(used_node_at(m.z.model, 1, {2.7, 1.3, 0}), 0u);
        // Both slabs take the point on their shared edge, as one node.
        const std::uint32_t shared = used_node_at(m.z.model, 1, {4, 1.37, 0});
        EXPECT_NE(shared, 0u);
        EXPECT_EQ(used_node_at(m.z.model, 2, {4, 1.37, 0}), shared);
        const std::vector<std::uint32_t> edge = chain_along(m.z.model, 2, {4, 0, 0}, {4, 3, 0});
        EXPECT_NE(std::find(edge.begin(), edge.end(), shared), edge.end());
        EXPECT_EQ(used_node_at(m.z.model, 1, {0.83, 2.47, 0}), 0u);
        for (const auto& n : m.z.model.nodes) EXPECT_FALSE(n.X > 8.5 && n.Z == 0.0) << n.id;
    }
}

TEST(MeshPlateSurfaces, ANodeWithinASlabsThicknessJoinsItUnlessItCannot) {
    // A 4 x 3 slab at height 0, 0.2 thick, and a node of the structure (13,
    // a column's top) off its plane within its thickness. Where the node
    // cannot join, the column still crosses the plane: it meets the slab
    // there, at a node of the structure standing there or a new one.
    using Outcome = NodeOffPlane::Outcome;
    struct Case {
        const char* name;
        std::function<void(ModelBuilder&)> add;
        Outcome outcome;
        std::uint32_t other;
    };
    const std::vector<Case> cases{
        {"above", [](ModelBuilder&) {}, Outcome::Joined, 0},
        {"over a node in the plane",
         [](ModelBuilder& m) { m.node(20, 1.37, 1.61, 0, 1); },
         Outcome::NodeThere, 20},
        // The apex of a triangular ramp: taken down, it would leave the ramp's plane.
        {"a corner of a ramp",
         [](ModelBuilder& m) {
             m.nodes(21, {{0.5, -2, -1}, {2.5, -2, -1}});
             m.plate_surface(2, {21, 22, 13}, 1, 0.2);
         },
         Outcome::LeavesSurface, 2},
        // A second slab 0.015 above the first: its plane is nearer.
        {"nearer another slab",
         [](ModelBuilder& m) {
             m.nodes(21, {{1, 1, 0.015}, {2, 1, 0.015}, {2, 2, 0.015}, {1, 2, 0.015}});
             m.plate_surface(2, {21, 22, 23, 24}, 1, 0.2);
         },
         Outcome::JoinsOther, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBuilder m;
        m.material(1, 3e10, 1.25e10);
        m.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}});
        m.plate_surface(1, {1, 2, 3, 4}, 1, 0.2).mesh = document::PlateMeshSettings{0.5, {}, {}, {}};
        m.node(12, 1.37, 1.61, -3, 1);
        m.node(13, 1.37, 1.61, 0.01);
        m.member(1, 12, 13);
        c.add(m);
        const MeshReport report = mesh_plate_surfaces(m.z.model);
        const auto told = std::find_if(report.nodes_off_plane.begin(), report.nodes_off_plane.end(),
                                       [](const NodeOffPlane& n) { return n.node == 13u && n.surface_id == 1u; });
        ASSERT_NE(told, report.nodes_off_plane.end());
        EXPECT_NEAR(told->offset, 0.01, 1e-15);
        EXPECT_EQ(told->outcome, c.outcome);
        EXPECT_EQ(told->other, c.other);
        // Joined, it is told where it went, and the column ends in the
        // plane; otherwise the column crosses the plane, cut there: at the
        // node standing there, or at a point meshing adds.
        if (c.outcome == Outcome::Joined) {
            EXPECT_EQ(told->to, Vec3(1.37, 1.61, 0));
            EXPECT_TRUE(report.members_through_plane.empty());
        } else {
            ASSERT_EQ(report.members_through_plane.size(), 1u);
            const MemberThroughPlane& column = report.members_through_plane[0];
            EXPECT_EQ(column.surface_id, 1u);
            EXPECT_EQ(column.member, 1u);
            EXPECT_LE((column.point - Vec3(1.37, 1.61, 0)).norm(), 1e-12);
            EXPECT_EQ(column.node, c.outcome == Outcome::NodeThere ? std::optional<std::uint32_t>(20) : std::nullopt);
        }
        const document::Node& top = *std::find_if(m.z.model.nodes.begin(), m.z.model.nodes.end(),
                                                  [](const auto& n) { return n.id == 13u; });
        const bool joined = c.outcome == Outcome::Joined;
        EXPECT_EQ(top.Z, joined ? 0.0 : c.outcome == Outcome::JoinsOther ? 0.015 : 0.01);
        const std::uint32_t in_plane = used_node_at(m.z.model, 1, {1.37, 1.61, 0});
        if (joined) {
            EXPECT_EQ(in_plane, 13u);
        } else if (c.outcome == Outcome::NodeThere) {
            EXPECT_EQ(in_plane, 20u);
        } else {
            EXPECT_GT(in_plane, 22u);
        }
        if (c.outcome == Outcome::JoinsOther) {
            EXPECT_EQ(used_node_at(m.z.model, 2, {1.37, 1.61, 0.015}), 13u);
        }
    }
}

TEST(MeshPlateSurfaces, ALocalXAlongTheNormalGivesTheDefaultAxes) {
    for (const document::PlateDirection along : {document::PlateDirection{0, 0, 2}, document::PlateDirection{0, 0, 0},
                                                 document::PlateDirection{1e-10, 0, -1}}) {
        ModelBuilder m;
        m.material(1, 3e10, 1.25e10);
        m.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}});
        m.plate_surface(7, {1, 2, 3, 4}, 1, 0.2).local_x_direction = along;
        const MeshReport report = mesh_plate_surfaces(m.z.model);
        EXPECT_EQ(report.local_x_along_normal, std::vector<std::uint32_t>{7});
        for (const auto& e : m.z.model.plate_elements)
            EXPECT_EQ(e.local_x_direction, (document::PlateDirection{1, 0, 0}));
    }
    // A direction with a part in the plane as small as 2e-9 is the surface's own.
    ModelBuilder m;
    m.material(1, 3e10, 1.25e10);
    m.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}});
    m.plate_surface(7, {1, 2, 3, 4}, 1, 0.2).local_x_direction = document::PlateDirection{0, 2e-9, 1};
    EXPECT_TRUE(mesh_plate_surfaces(m.z.model).local_x_along_normal.empty());
}

TEST(MeshPlateSurfaces, TheDefaultAxesAreGlobalXOrYInThePlane) {
    EXPECT_EQ(default_local_x_direction({0, 0, 1}), (document::PlateDirection{1, 0, 0}));
    EXPECT_EQ(default_local_x_direction({0, 0.6, 0.8}), (document::PlateDirection{1, 0, 0}));
    EXPECT_EQ(default_local_x_direction({0.8, 0.6, 0}), (document::PlateDirection{1, 0, 0}));
    EXPECT_EQ(default_local_x_direction({1, 0, 0}), (document::PlateDirection{0, 1, 0}));
    EXPECT_EQ(default_local_x_direction({std::sqrt(1 - 1e-8), 1e-4, 0}), (document::PlateDirection{0, 1, 0}));
    // A surface's own direction wins.
    ModelBuilder m;
    m.material(1, 3e10, 1.25e10);
    m.nodes(1, {{0, 0, 0}, {0, 4, 0}, {0, 4, 3}, {0, 0, 3}, {5, 0, 0}, {5, 0, 3}});
    m.plate_surface(1, {1, 2, 3, 4}, 1, 0.2);
    m.plate_surface(2, {1, 5, 6, 4}, 1, 0.2).local_x_direction = document::PlateDirection{0, 0, 1};
    mesh_plate_surfaces(m.z.model);
    for (const auto& e : m.z.model.plate_elements)
        EXPECT_EQ(e.local_x_direction, (e.source_surface_id == 1u ? document::PlateDirection{0, 1, 0}
                                                                  : document::PlateDirection{0, 0, 1}));
}

TEST(MeshPlateSurfaces, SurfacesMeetingAlongAnInteriorLineShareItsNodes) {
    // A 6 x 4 slab at height 3 and a wall under it along y = 2 from x = 1 to
    // x = 5: the wall's top edge is a line inside the slab.
    struct Case {
        const char* name;
        document::PlateMeshSettings slab, wall;
    };
    const std::vector<Case> cases{
        {"same size", {0.5, {}, {}, {}}, {0.5, {}, {}, {}}},
        {"finer wall", {0.6, ElementShape::Quad, {}, {}}, {0.25, {}, {}, {}}},
        {"coarser wall", {0.3, {}, {}, {}}, {0.9, ElementShape::Quad, {}, {}}},
        {"structured slab", {{}, {}, document::MeshMethod::Structured, document::PlateMeshDivisions{12, 8}},
         {0.35, {}, {}, {}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBuilder m;
        m.material(1, 3e10, 1.25e10);
        m.nodes(1, {{0, 0, 3}, {6, 0, 3}, {6, 4, 3}, {0, 4, 3}, {1, 2, 0}, {5, 2, 0}, {5, 2, 3}, {1, 2, 3}});
        m.plate_surface(1, {1, 2, 3, 4}, 1, 0.2).mesh = c.slab;
        m.plate_surface(2, {5, 6, 7, 8}, 1, 0.2).mesh = c.wall;
        mesh_plate_surfaces(m.z.model);
        const std::vector<std::uint32_t> in_slab = chain_along(m.z.model, 1, {1, 2, 3}, {5, 2, 3});
        const std::vector<std::uint32_t> in_wall = chain_along(m.z.model, 2, {1, 2, 3}, {5, 2, 3});
        ASSERT_GT(in_slab.size(), 2u);
        EXPECT_EQ(in_slab, in_wall);
        std::set<std::string> keys;
        for (const auto& n : m.z.model.nodes) EXPECT_TRUE(keys.insert(coordinate_key({n.X, n.Y, n.Z})).second);
    }
}

TEST(MeshPlateSurfaces, CrossingLinesMeetAtANodeAndAGridMustFollowItsLines) {
    // Two beams along the diagonals of a slab, crossing where no node is:
    // both run through one mesh node there.
    ModelBuilder m;
    m.material(1, 3e10, 1.25e10);
    m.nodes(1, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}});
    auto& slab = m.plate_surface(1, {1, 2, 3, 4}, 1, 0.2);
    slab.mesh = document::PlateMeshSettings{0.5, ElementShape::Quad, {}, {}};
    m.member(1, 1, 3);
    m.member(2, 2, 4);
    mesh_plate_surfaces(m.z.model);
    const std::vector<std::uint32_t> one = chain_along(m.z.model, 1, {0, 0, 0}, {4, 3, 0});
    const std::vector<std::uint32_t> two = chain_along(m.z.model, 1, {4, 0, 0}, {0, 3, 0});
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    const std::set<std::uint32_t> a(one.begin(), one.end()), b(two.begin(), two.end());
    std::vector<std::uint32_t> common;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    ASSERT_EQ(common.size(), 1u);
    const auto crossing = std::find_if(m.z.model.nodes.begin(), m.z.model.nodes.end(),
                                       [&](const document::Node& n) { return n.id == common[0]; });
    EXPECT_NEAR(crossing->X, 2.0, 1e-12);
    EXPECT_NEAR(crossing->Y, 1.5, 1e-12);

    // A structured grid cannot follow a line across its grid lines.
    slab.mesh = document::PlateMeshSettings{{}, {}, document::MeshMethod::Structured, document::PlateMeshDivisions{4, 3}};
    EXPECT_TRUE(refuses([&] { mesh_plate_surfaces(m.z.model); }, messages::kStructuredCannotFollow, 1,
                        std::string("member 1")));
}

}  // namespace
}  // namespace zelk::plates
