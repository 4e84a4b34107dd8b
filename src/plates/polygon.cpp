/*
 * Turns points of a plane in space into plane coordinates and does the polygon work on them:
 * inside tests, clipping, area and centroid. The functions keep no state. Where a loop walks the
 * edges, the index wraps round, so the last point joins the first and the closing point need not
 * be repeated. The surface test runs the even-odd test first on the boundary and then on the
 * openings.
 */
#include "plates/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelk::plates {
Polygon2 project_to_plane(const std::vector<Eigen::Vector3d>& points, const Eigen::Vector3d& origin,
                          const Eigen::Vector3d& u, const Eigen::Vector3d& v) {
    Polygon2 out;
    out.reserve(points.size());
    // The part of p along the normal is dropped. u and v are used as given, so coordinates are
    // true lengths only when both are unit vectors.
    for (const Eigen::Vector3d& p : points) out.push_back({(p - origin).dot(u), (p - origin).dot(v)});
    return out;
}

bool crossing_rule_inside(Point2 point, const Polygon2& polygon) {
    const std::size_t m = polygon.size();
    bool inside = false;
    for (std::size_t i = 0; i < m; ++i) {
        const Point2 a = polygon[i];
        const Point2 b = polygon[(i + 1) % m];
        // The height test must come first: it rejects horizontal edges, for which the division
        // would be by zero. A corner at exactly the point's height counts as below it, so a ray
        // through a corner where the outline passes upward crosses one edge, not two.
        if ((point.y < a.y) != (point.y < b.y) && point.x < a.x + (point.y - a.y) * (b.x - a.x) / (b.y - a.y))
            inside = !inside;
    }
    return inside;
}

bool inside_surface(Point2 point, const Polygon2& boundary, std::span<const Polygon2> openings) {
    if (!crossing_rule_inside(point, boundary)) return false;
    return std::none_of(openings.begin(), openings.end(),
                        [&](const Polygon2& opening) { return crossing_rule_inside(point, opening); });
}

Polygon2 clip_to_convex(Polygon2 subject, const Polygon2& clip) {
    const std::size_t m = clip.size();
    for (std::size_t j = 0; j < m && !subject.empty(); ++j) {
        const Point2 a = clip[j];
        const Point2 b = clip[(j + 1) % m];
        // Positive to the left of a→b, which is the inner side of a counter-clockwise clip
        // polygon; zero on the line counts as inside.
        const auto side = [&](Point2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
        Polygon2 kept;
        for (std::size_t k = 0; k < subject.size(); ++k) {
            const Point2 p = subject[k];
            const Point2 q = subject[(k + 1) % subject.size()];
            const double sp = side(p), sq = side(q);
            if (sp >= 0.0) kept.push_back(p);
            if ((sp >= 0.0) != (sq >= 0.0)) {
                // The signs differ here, so the divisor is not zero and t lies in 0 to 1: sp = 3
                // and sq = -1 give t = 0.75.
                const double t = sp / (sp - sq);
                kept.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
            }
        }
        subject = std::move(kept);
    }
    return subject;
}

double doubled_signed_area(const Polygon2& polygon) {
    double sum = 0.0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Point2 a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

Point2 area_centroid(const Polygon2& polygon) {
    // About the first point, for accuracy away from the origin.
    const Point2 o = polygon.front();
    double twice = 0.0, x = 0.0, y = 0.0;
    // Sums a fan of triangles from the first point, each weighted by its doubled signed area, so
    // the parts a concave outline sweeps too much cancel. For a square of side 2 from its corner,
    // x is 16/3 + 8/3 = 8 and twice is 8, giving 1.
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
        const Point2 a{polygon[i].x - o.x, polygon[i].y - o.y};
        const Point2 b{polygon[i + 1].x - o.x, polygon[i + 1].y - o.y};
        const double w = a.x * b.y - b.x * a.y;
        twice += w;
        x += w * (a.x + b.x) / 3.0;
        y += w * (a.y + b.y) / 3.0;
    }
    return {o.x + x / twice, o.y + y / twice};
}

}  // namespace zelk::plates
