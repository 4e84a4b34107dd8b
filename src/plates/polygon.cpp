#include "plates/polygon.hpp"

#include <cmath>

namespace zelk::plates {
namespace {

// A point this close to an edge (cross product with the edge vector, and
// beyond its ends along it) lies on the edge.
constexpr double kOnEdge = 1e-8;

}  // namespace

Polygon2 project_to_plane(const std::vector<Eigen::Vector3d>& points, const Eigen::Vector3d& origin,
                          const Eigen::Vector3d& u, const Eigen::Vector3d& v) {
    Polygon2 out;
    out.reserve(points.size());
    for (const Eigen::Vector3d& p : points) out.push_back({(p - origin).dot(u), (p - origin).dot(v)});
    return out;
}

bool crossing_rule_inside(Point2 point, const Polygon2& polygon) {
    const std::size_t m = polygon.size();
    bool inside = false;
    for (std::size_t i = 0; i < m; ++i) {
        const Point2 a = polygon[i];
        const Point2 b = polygon[(i + 1) % m];
        if ((point.y < a.y) != (point.y < b.y) && point.x < a.x + (point.y - a.y) * (b.x - a.x) / (b.y - a.y))
            inside = !inside;
    }
    return inside;
}

bool point_in_polygon(Point2 point, const Polygon2& polygon) {
    const std::size_t m = polygon.size();
    for (std::size_t i = 0; i < m; ++i) {
        const Point2 a = polygon[i];
        const Point2 b = polygon[(i + 1) % m];
        const double dx = point.x - a.x, dy = point.y - a.y;
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double along = dx * ex + dy * ey;
        if (std::abs(dy * ex - dx * ey) <= kOnEdge && along >= -kOnEdge && along <= ex * ex + ey * ey + kOnEdge)
            return true;
    }
    return crossing_rule_inside(point, polygon);
}

}  // namespace zelk::plates
