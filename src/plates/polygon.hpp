// Points and polygons in a plane frame, and the two point-in-polygon rules
// that plate meshing and surface-load coverage use.
#pragma once

#include <span>
#include <vector>

#include <Eigen/Core>

namespace zelk::plates {

struct Point2 {
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const Point2&, const Point2&) = default;
};
using Polygon2 = std::vector<Point2>;

// Each point as ((p − origin) · u, (p − origin) · v).
Polygon2 project_to_plane(const std::vector<Eigen::Vector3d>& points, const Eigen::Vector3d& origin,
                          const Eigen::Vector3d& u, const Eigen::Vector3d& v);

// The even-odd rule: a ray from the point towards +x crosses an odd number of
// the closed polygon's edges (an edge counts when its ends lie on different
// sides of the point's height, (y < y_i) ≠ (y < y_i+1), and the point lies
// left of it there). An empty polygon contains nothing; points on an edge
// may fall either way.
bool crossing_rule_inside(Point2 point, const Polygon2& polygon);

// Whether the point lies inside a surface: inside `boundary` and inside
// none of the `openings`, each by the even-odd rule.
bool inside_surface(Point2 point, const Polygon2& boundary, std::span<const Polygon2> openings);

// The part of `subject` (any simple polygon) inside the convex polygon
// `clip`, which runs counter-clockwise (Sutherland-Hodgman; the pieces of a
// concave subject may be joined by edges of no area).
Polygon2 clip_to_convex(Polygon2 subject, const Polygon2& clip);

// Twice the signed area: positive for a counter-clockwise polygon.
double doubled_signed_area(const Polygon2& polygon);

// The centroid of the area of a polygon with non-zero area.
Point2 area_centroid(const Polygon2& polygon);

}  // namespace zelk::plates
