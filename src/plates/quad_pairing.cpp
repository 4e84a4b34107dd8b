/*
 * Merges pairs of triangles that share an edge into convex quads and passes the remaining
 * triangles through. Every triangle lists its three edges under a key that ignores direction, and
 * sorting brings the uses of one edge together. A single greedy pass over the edges then makes a
 * quad wherever both triangles are still free, the edge need not be kept and the corners are
 * sound. The result therefore depends on the point numbering, and quads come before triangles in
 * it.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "plates/planar_mesh.hpp"

namespace zelk::plates {
namespace {

// Turns of a quad's corners smaller than this (cross products, m²) count as
// straight: such a quad is not made.
constexpr double kMinTurn = 1e-9;

// Cross product of a→b and b→c, positive for a left turn at b.
double cross(Point2 a, Point2 b, Point2 c) { return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x); }

// An undirected edge (smaller, larger point index) of a triangle.
struct EdgeUse {
    std::uint64_t edge;
    std::uint32_t triangle;
};

// Both directions give one key: (7, 3) and (3, 7) each put 3 in the high half and 7 in the low
// half.
std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
    return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

// The first point of `t`, in its order, that is neither a nor b.
std::uint32_t opposite(const MeshElement& t, std::uint32_t a, std::uint32_t b, bool& found) {
    for (int i = 0; i < 3; ++i) {
        if (t.points[i] != a && t.points[i] != b) {
            found = true;
            return t.points[i];
        }
    }
    found = false;
    return 0;
}

}  // namespace

// The cross product is both lengths times the sine of the turn, so comparing with the product of
// lengths avoids a division. A side of zero length gives a turn of 0 and fails the first test.
bool is_sound_left_turn(Point2 a, Point2 b, Point2 c, double min_sine) {
    const double turn = cross(a, b, c);
    const double lengths = std::hypot(b.x - a.x, b.y - a.y) * std::hypot(c.x - b.x, c.y - b.y);
    return turn >= kMinTurn && turn >= min_sine * lengths;
}

bool is_convex_ccw_quad(const std::vector<Point2>& p, std::uint32_t q0, std::uint32_t q1, std::uint32_t q2,
                        std::uint32_t q3) {
    // The sine is the same for an angle and its supplement, so one limit refuses corners that are
    // too sharp and corners that are nearly straight.
    const double min_sine = std::sin(kMinQuadCornerDegrees * std::numbers::pi / 180.0);
    return is_sound_left_turn(p[q3], p[q0], p[q1], min_sine) && is_sound_left_turn(p[q0], p[q1], p[q2], min_sine) &&
           is_sound_left_turn(p[q1], p[q2], p[q3], min_sine) && is_sound_left_turn(p[q2], p[q3], p[q0], min_sine);
}

std::vector<MeshElement> pair_triangles_into_quads(const std::vector<Point2>& points,
                                                   const std::vector<MeshElement>& triangles,
                                                   std::span<const std::array<std::uint32_t, 2>> kept_edges) {
    std::vector<std::uint64_t> kept;
    kept.reserve(kept_edges.size());
    for (const auto& [a, b] : kept_edges) kept.push_back(edge_key(a, b));
    // The binary search below needs this order.
    std::sort(kept.begin(), kept.end());
    // Every edge use, sorted by edge and then by triangle: an interior edge is
    // a run of exactly two uses. Sorting rather than hashing fixes the order.
    std::vector<EdgeUse> uses;
    uses.reserve(3 * triangles.size());
    for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        const auto& v = triangles[t].points;
        uses.push_back({edge_key(v[0], v[1]), t});
        uses.push_back({edge_key(v[1], v[2]), t});
        uses.push_back({edge_key(v[2], v[0]), t});
    }
    std::sort(uses.begin(), uses.end(), [](const EdgeUse& a, const EdgeUse& b) {
        return a.edge != b.edge ? a.edge < b.edge : a.triangle < b.triangle;
    });

    std::vector<char> used(triangles.size(), 0);
    std::vector<MeshElement> elements;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i;
        while (j < uses.size() && uses[j].edge == uses[i].edge) ++j;
        // One use is an outer edge; three or more leave no clear pair, so they are not merged.
        const bool interior = j - i == 2;
        const std::uint32_t t1 = uses[i].triangle;
        // A run of one has no second use, so the index falls back to the first.
        const std::uint32_t t2 = uses[i + 1 < j ? i + 1 : i].triangle;
        const std::uint64_t edge = uses[i].edge;
        // Step to the next run before any continue, or the loop would not end.
        i = j;
        if (!interior || used[t1] || used[t2] || std::binary_search(kept.begin(), kept.end(), edge)) continue;
        const auto a = static_cast<std::uint32_t>(edge >> 32);
        const auto b = static_cast<std::uint32_t>(edge & 0xffffffffu);
        bool found1 = false, found2 = false;
        const std::uint32_t c1 = opposite(triangles[t1], a, b, found1);
        const std::uint32_t c2 = opposite(triangles[t2], a, b, found2);
        // A triangle that repeats a point can supply both uses of an edge itself, and then has no
        // opposite point.
        if (!found1 || !found2) continue;
        MeshElement quad;
        quad.count = 4;
        // The shared edge becomes the diagonal. Its ends are ordered by index, not by winding, so
        // both orders are tried: triangles (0, 1, 2) and (0, 2, 3) of a counter-clockwise square
        // share 0–2, where 1, 0, 3, 2 runs clockwise and 1, 2, 3, 0 is taken.
        if (is_convex_ccw_quad(points, c1, a, c2, b)) {
            quad.points = {c1, a, c2, b};
        } else if (is_convex_ccw_quad(points, c1, b, c2, a)) {
            quad.points = {c1, b, c2, a};
        } else {
            continue;
        }
        // Marking both keeps a triangle from entering a second quad through another of its edges.
        used[t1] = used[t2] = 1;
        elements.push_back(quad);
    }
    for (std::uint32_t t = 0; t < triangles.size(); ++t)
        if (!used[t]) elements.push_back(triangles[t]);
    return elements;
}

}  // namespace zelk::plates
