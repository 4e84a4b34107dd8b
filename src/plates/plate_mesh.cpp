#include "plates/plate_mesh.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"
#include "plates/messages.hpp"
#include "plates/planar_mesh.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/surface_work.hpp"

namespace zelk::plates {
namespace {

// The surfaces' working records and what stands in them (surface_work.hpp).
using namespace detail;

// Decimals of a coordinate key.
constexpr int kKeyDecimals = 9;
// A turn of the outline whose sine is at most this is no corner.
constexpr double kStraightSine = 1e-6;
// Rounds of meshing neighbouring surfaces again with each other's points on
// their shared edges; what is still unmatched after them is split.
constexpr int kMaxMatchingRounds = 8;
// Mesh points numbered between two checks of the cancellation token.
constexpr std::size_t kPointsPerCheck = 1 << 16;
// Global X is a surface's default local x axis unless its projection on the
// plane is shorter than this.
constexpr double kMinProjectedAxis = 1e-3;

// ---------------------------------------------------------------------------
// Meshing a surface

// A polygon of the surface in its frame with the points that lie on its
// edges put in order between the corners, what each of its points is and
// where it stands.
void augmented_polygon(const std::vector<std::uint32_t>& ids, const std::vector<Vec3>& polygon,
                       const std::vector<EdgePoint>& candidates, const SurfaceFrame& frame, Polygon2& out,
                       std::vector<PointRef>& refs, std::vector<Vec3>& positions) {
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        out.push_back(frame.project(polygon[k]));
        refs.push_back({PointRef::Kind::Node, ids[k]});
        positions.push_back(polygon[k]);
        const Segment edge{polygon[k], polygon[(k + 1) % polygon.size()]};
        std::vector<EdgePoint> on_edge;
        for (const EdgePoint& c : candidates)
            if (const auto t = on_segment(edge, c.position)) on_edge.push_back({*t, c.position, c.ref});
        std::stable_sort(on_edge.begin(), on_edge.end(), [](const EdgePoint& a, const EdgePoint& b) { return a.t < b.t; });
        const Vec3* last = nullptr;
        for (const EdgePoint& p : on_edge) {
            if (last != nullptr && (p.position - *last).norm() <= kPlateEdgeTolerance) continue;
            out.push_back(frame.project(p.position));
            refs.push_back(p.ref);
            positions.push_back(p.position);
            last = &p.position;
        }
    }
}

// The input points of a mesher: their positions in space and what each is,
// in input order.
struct InputPoints {
    std::vector<Vec3> positions;
    std::vector<PointRef> refs;

    // The input point within the tolerance of `p`, or none.
    std::optional<std::uint32_t> find(const Vec3& p) const {
        for (std::size_t i = 0; i < positions.size(); ++i)
            if ((positions[i] - p).norm() <= kPlateEdgeTolerance) return static_cast<std::uint32_t>(i);
        return std::nullopt;
    }
};

// Adds the points that stand inside the surface (its nodes inside, the
// shared points on its lines unless `own_only`, then the ends of lines that
// are neither) to `interior` and `input`, each once.
void add_interior_points(const SurfaceWork& w, const SharedPoints& shared, bool own_only, InputPoints& input,
                         Polygon2& interior) {
    const auto add = [&](const Vec3& p, PointRef ref) {
        if (input.find(p)) return;
        input.positions.push_back(p);
        input.refs.push_back(ref);
        interior.push_back(w.frame.project(p));
    };
    for (const auto& [id, p] : w.nodes_inside) add(p, {PointRef::Kind::Node, id});
    if (own_only) {
        for (const std::size_t k : w.own_shared)
            if (!w.has_on_edge(shared.positions()[k])) add(shared.positions()[k], {PointRef::Kind::Shared, k});
    } else {
        for (std::size_t k = 0; k < shared.positions().size(); ++k) {
            const Vec3& p = shared.positions()[k];
            if (w.has_on_interior_line(p) && !w.has_on_edge(p)) add(p, {PointRef::Kind::Shared, k});
        }
        for (const std::size_t k : w.own_shared)
            if (!w.has_on_edge(shared.positions()[k])) add(shared.positions()[k], {PointRef::Kind::Shared, k});
    }
    for (const Line& line : w.lines)
        for (const Vec3& end : {line.segment.a, line.segment.b}) add(end, {});
}

// The lines as segments between the input points on them, in order along
// each, every piece once.
std::vector<std::array<std::uint32_t, 2>> line_segments(const SurfaceWork& w, const InputPoints& input) {
    std::set<std::array<std::uint32_t, 2>> pieces;
    for (const Line& line : w.lines) {
        const Vec3 d = line.segment.b - line.segment.a;
        const double length = d.norm();
        Box3 box;
        box.extend(line.segment.a);
        box.extend(line.segment.b);
        box.extend(box.min() - Vec3::Constant(kPlateEdgeTolerance));
        box.extend(box.max() + Vec3::Constant(kPlateEdgeTolerance));
        std::vector<std::pair<double, std::uint32_t>> on;
        for (std::size_t i = 0; i < input.positions.size(); ++i) {
            const Vec3& p = input.positions[i];
            if (!box.contains(p)) continue;
            const double along = (p - line.segment.a).dot(d) / length;
            if (along < -kPlateEdgeTolerance || along > length + kPlateEdgeTolerance) continue;
            if ((p - line.segment.a - (along / length) * d).norm() <= kPlateEdgeTolerance)
                on.emplace_back(along, static_cast<std::uint32_t>(i));
        }
        std::sort(on.begin(), on.end());
        for (std::size_t k = 0; k + 1 < on.size(); ++k)
            if (on[k].second != on[k + 1].second)
                pieces.insert({std::min(on[k].second, on[k + 1].second), std::max(on[k].second, on[k + 1].second)});
    }
    return {pieces.begin(), pieces.end()};
}

// A structured grid runs its lines through what stands in the surface, so a
// line inside it must follow one of them.
void check_grid_follows_lines(const SurfaceWork& w, const Polygon2& corners) {
    const double side_s = std::max(std::hypot(corners[1].x - corners[0].x, corners[1].y - corners[0].y),
                                   std::hypot(corners[2].x - corners[3].x, corners[2].y - corners[3].y));
    const double side_t = std::max(std::hypot(corners[3].x - corners[0].x, corners[3].y - corners[0].y),
                                   std::hypot(corners[2].x - corners[1].x, corners[2].y - corners[1].y));
    for (const Line& line : w.lines) {
        const Point2 a = bilinear_parameters(corners, w.frame.project(line.segment.a));
        const Point2 b = bilinear_parameters(corners, w.frame.project(line.segment.b));
        if (std::abs(a.x - b.x) * side_s <= kPlateEdgeTolerance || std::abs(a.y - b.y) * side_t <= kPlateEdgeTolerance)
            continue;
        throw Error(messages::kStructuredCannotFollow, w.surface->id, line.origin);
    }
}

// The angle (radians, 0 to 2 pi) inside loop `l` of the surface at `p`: the
// surface's inside at a corner of its outline (l 0), where an opening's
// corner lies outside it; pi on an edge; none off the loop.
std::optional<double> angle_inside(const SurfaceWork& w, std::size_t l, const Vec3& p) {
    const std::vector<Vec3>& loop = w.polygons[l];
    const Polygon2& flat = w.flat[l];
    const std::size_t m = loop.size();
    for (std::size_t k = 0; k < m; ++k) {
        if ((loop[k] - p).norm() > kPlateEdgeTolerance) continue;
        // The neighbouring corners apart from it (a point given twice is one).
        std::size_t before = (k + m - 1) % m, after = (k + 1) % m;
        while (before != k && (loop[before] - p).norm() <= kPlateEdgeTolerance) before = (before + m - 1) % m;
        while (after != k && (loop[after] - p).norm() <= kPlateEdgeTolerance) after = (after + 1) % m;
        if (before == k || after == k) return std::nullopt;
        const double inward = (doubled_signed_area(flat) > 0.0) == (l == 0) ? 1.0 : -1.0;
        const Point2 u{flat[after].x - flat[k].x, flat[after].y - flat[k].y};
        const Point2 v{flat[before].x - flat[k].x, flat[before].y - flat[k].y};
        const double angle = std::atan2(inward * (u.x * v.y - u.y * v.x), u.x * v.x + u.y * v.y);
        return angle < 0.0 ? angle + 2.0 * M_PI : angle;
    }
    for (std::size_t k = 0; k < m; ++k)
        if (on_segment({loop[k], loop[(k + 1) % m]}, p)) return M_PI;
    return std::nullopt;
}

// Where coplanar surfaces meet along their outlines, their union may turn
// re-entrant at a point where none of them does alone (an L drawn as two
// rectangles: a corner of one on the edge of the other): the angles inside
// the surfaces there sum to more than a straight angle and less than a full
// turn. Each surface of such a point that does not turn re-entrant there
// alone is told it (`joined_corners`), unless one has the point on an
// opening, and is graded there as at its own corners.
void find_joined_corners(std::vector<SurfaceWork>& surfaces) {
    SharedPoints seen;
    for (const SurfaceWork& w : surfaces) {
        if (w.polygons.empty()) continue;
        for (const Vec3& p : w.polygons[0]) {
            if (seen.find(p)) continue;
            seen.add(p);
            // The surfaces at p with the angle inside each, by their planes.
            std::vector<std::vector<std::pair<std::size_t, double>>> planes;
            bool on_opening = false;
            for (std::size_t s = 0; s < surfaces.size() && !on_opening; ++s) {
                const SurfaceWork& o = surfaces[s];
                if (o.polygons.empty() || o.flat.size() != o.polygons.size() || !o.touches(p)) continue;
                for (std::size_t l = 1; l < o.polygons.size(); ++l) on_opening |= angle_inside(o, l, p).has_value();
                const std::optional<double> angle = angle_inside(o, 0, p);
                if (!angle) continue;
                const auto plane = std::find_if(planes.begin(), planes.end(), [&](const auto& group) {
                    return surfaces[group.front().first].frame.normal.cross(o.frame.normal).norm() <= kStraightSine;
                });
                if (plane == planes.end())
                    planes.push_back({{s, *angle}});
                else
                    plane->push_back({s, *angle});
            }
            if (on_opening) continue;
            for (const auto& group : planes) {
                if (group.size() < 2) continue;
                double sum = 0.0;
                for (const auto& [s, angle] : group) sum += angle;
                if (!(sum > M_PI + kStraightSine && sum < 2.0 * M_PI - kStraightSine)) continue;
                for (const auto& [s, angle] : group)
                    if (angle <= M_PI + kStraightSine)
                        surfaces[s].joined_corners.push_back(surfaces[s].frame.project(p));
            }
        }
    }
}

// Meshes one surface with what stands in it and the points on its edges
// and lines that it must share; the nodes in `supported` hold the edges
// between them.
void mesh_surface(SurfaceWork& w, const SharedPoints& shared, const std::unordered_set<std::uint32_t>& supported,
                  const document::UnitFactors& units) {
    cancellation_point();
    const PlateSurface& s = *w.surface;
    InputPoints input;
    if (w.structured) {
        // The grid runs through the nodes and crossings that stand in it; the
        // points its neighbours add on its edges and lines split its
        // elements afterwards.
        const Polygon2& corners = w.flat[0];
        for (std::size_t k = 0; k < w.polygons[0].size(); ++k) {
            input.positions.push_back(w.polygons[0][k]);
            input.refs.push_back({PointRef::Kind::Node, w.polygon_ids[0][k]});
        }
        Polygon2 features;
        for (const auto& [id, p] : w.nodes_on_edges) {
            input.positions.push_back(p);
            input.refs.push_back({PointRef::Kind::Node, id});
            features.push_back(w.frame.project(p));
        }
        for (const std::size_t k : w.own_shared)
            if (w.has_on_edge(shared.positions()[k]) && !input.find(shared.positions()[k])) {
                input.positions.push_back(shared.positions()[k]);
                input.refs.push_back({PointRef::Kind::Shared, k});
                features.push_back(w.frame.project(shared.positions()[k]));
            }
        add_interior_points(w, shared, true, input, features);
        check_grid_follows_lines(w, corners);
        w.mesh = structured_plate_mesh(corners, s.mesh->divisions->u, s.mesh->divisions->v, s.id, features);
    } else {
        std::vector<EdgePoint> candidates;
        for (const auto& [id, p] : w.nodes_on_edges) candidates.push_back({0.0, p, {PointRef::Kind::Node, id}});
        for (std::size_t i = 0; i < shared.positions().size(); ++i)
            if (w.touches(shared.positions()[i]))
                candidates.push_back({0.0, shared.positions()[i], {PointRef::Kind::Shared, i}});
        std::vector<Polygon2> polygons(w.polygons.size());
        for (std::size_t p = 0; p < w.polygons.size(); ++p)
            augmented_polygon(w.polygon_ids[p], w.polygons[p], candidates, w.frame, polygons[p], input.refs,
                              input.positions);
        InteriorFeatures interior;
        add_interior_points(w, shared, false, input, interior.points);
        interior.segments = line_segments(w, input);
        const std::vector<Polygon2> openings(polygons.begin() + 1, polygons.end());
        std::vector<std::uint32_t> opening_ids;
        for (const auto& opening : s.openings) opening_ids.push_back(opening.id);
        MeshGrading grading{{}, w.joined_corners};
        for (std::size_t i = 0; i < input.refs.size(); ++i)
            if (input.refs[i].kind == PointRef::Kind::Node &&
                supported.contains(static_cast<std::uint32_t>(input.refs[i].value)))
                grading.held_points.push_back(static_cast<std::uint32_t>(i));
        w.mesh = triangulate_plate_surface(polygons[0], openings, s.mesh ? s.mesh->target_size : std::nullopt,
                                           s.mesh ? s.mesh->element_shape : document::ElementShape::Auto, s.id,
                                           opening_ids, interior, grading, units);
    }
    w.refs.assign(w.mesh.points.size(), PointRef{});
    w.shared_present.clear();
    for (std::size_t i = 0; i < w.mesh.points.size(); ++i) {
        const std::uint32_t index = w.mesh.input_point[i];
        if (index == kAddedPoint) continue;
        w.refs[i] = input.refs[index];
        if (w.refs[i].kind == PointRef::Kind::Shared) w.shared_present.insert(w.refs[i].value);
    }
    w.meshed = true;
}

// Points this surface added on its edges and lines that other surfaces share
// become shared points; a surface that lacks one is meshed again.
void share_edge_points(std::size_t index, std::vector<SurfaceWork>& surfaces, SharedPoints& shared) {
    SurfaceWork& w = surfaces[index];
    // The mesher tells which added points lie on an edge or a line, when it
    // can; the others lie inside, where no other surface meets this one.
    std::vector<std::uint32_t> candidates = w.mesh.added_on_constraints;
    if (candidates.empty())
        for (std::uint32_t i = 0; i < w.mesh.points.size(); ++i)
            if (w.mesh.input_point[i] == kAddedPoint) candidates.push_back(i);
    for (const std::uint32_t i : candidates) {
        const Vec3 p = w.frame.place(w.mesh.points[i]);
        if (!w.has_on_line(p)) continue;
        std::vector<std::size_t> others;
        for (std::size_t o = 0; o < surfaces.size(); ++o)
            if (o != index && surfaces[o].has_on_line(p)) others.push_back(o);
        if (others.empty()) continue;
        const std::optional<std::size_t> found = shared.find(p);
        const std::size_t k = found ? *found : shared.add(p);
        w.refs[i] = {PointRef::Kind::Shared, k};
        w.shared_present.insert(k);
        for (const std::size_t o : others)
            if (!surfaces[o].structured && !surfaces[o].shared_present.contains(k)) surfaces[o].dirty = true;
    }
}

// Splits the elements of a surface whose sides carry points the surface's
// mesh lacks, each into a fan of triangles about a new point at its centroid,
// so that the surface meets its neighbours at every node.
void split_at_hanging_points(SurfaceWork& w, const SharedPoints& shared) {
    std::vector<std::pair<Point2, PointRef>> hanging;
    std::unordered_set<std::size_t> nodes_present;
    for (const PointRef& r : w.refs)
        if (r.kind == PointRef::Kind::Node) nodes_present.insert(r.value);
    for (const auto& [id, p] : w.nodes_on_edges)
        if (!nodes_present.contains(id)) hanging.push_back({w.frame.project(p), {PointRef::Kind::Node, id}});
    for (std::size_t i = 0; i < shared.positions().size(); ++i)
        if (!w.shared_present.contains(i) && w.has_on_line(shared.positions()[i]))
            hanging.push_back({w.frame.project(shared.positions()[i]), {PointRef::Kind::Shared, i}});
    if (hanging.empty()) return;

    std::vector<std::uint32_t> hanging_index;
    for (const auto& [q, ref] : hanging) {
        hanging_index.push_back(static_cast<std::uint32_t>(w.mesh.points.size()));
        w.mesh.points.push_back(q);
        w.mesh.input_point.push_back(kAddedPoint);
        w.refs.push_back(ref);
    }
    const auto on_side = [&](Point2 a, Point2 b, Point2 q) -> std::optional<double> {
        const Vec3 a3(a.x, a.y, 0.0), b3(b.x, b.y, 0.0), q3(q.x, q.y, 0.0);
        return on_segment({a3, b3}, q3);
    };

    std::vector<MeshElement> elements;
    for (const MeshElement& e : w.mesh.elements) {
        std::vector<std::uint32_t> outline;
        bool split = false;
        for (int c = 0; c < e.count; ++c) {
            const std::uint32_t a = e.points[c], b = e.points[(c + 1) % e.count];
            outline.push_back(a);
            std::vector<std::pair<double, std::uint32_t>> on;
            for (std::size_t h = 0; h < hanging.size(); ++h)
                if (const auto t = on_side(w.mesh.points[a], w.mesh.points[b], hanging[h].first))
                    on.push_back({*t, hanging_index[h]});
            std::sort(on.begin(), on.end());
            for (const auto& [t, point] : on) outline.push_back(point);
            split = split || !on.empty();
        }
        if (!split) {
            elements.push_back(e);
            continue;
        }
        Point2 centre;
        for (int c = 0; c < e.count; ++c) {
            centre.x += w.mesh.points[e.points[c]].x / e.count;
            centre.y += w.mesh.points[e.points[c]].y / e.count;
        }
        const auto middle = static_cast<std::uint32_t>(w.mesh.points.size());
        w.mesh.points.push_back(centre);
        w.mesh.input_point.push_back(kAddedPoint);
        w.refs.push_back({});
        for (std::size_t k = 0; k < outline.size(); ++k)
            elements.push_back({{middle, outline[k], outline[(k + 1) % outline.size()], 0}, 3});
    }
    w.mesh.elements = std::move(elements);
}

// ---------------------------------------------------------------------------
// Checks of the mesh

// Refuses an element of which a triangle (a quad's four, as the element
// takes them) has no area or is turned against the surface's normal: the
// element code could not use it.
void check_element(const SurfaceWork& w, const MeshElement& m, const std::vector<std::uint32_t>& point_nodes,
                   const std::vector<Vec3>& point_positions) {
    const auto sound = [&](int a, int b, int c) {
        const Vec3& pa = point_positions[m.points[a]];
        const Vec3 n = (point_positions[m.points[b]] - pa).cross(point_positions[m.points[c]] - pa);
        return n.dot(w.frame.normal) > 2.0 * kMinPlateTriangleArea;
    };
    bool ok = true;
    if (m.count == 3) {
        ok = sound(0, 1, 2);
    } else {
        for (const auto& t : kQuadTriangles) ok = ok && sound(t[0], t[1], t[2]);
    }
    if (ok) return;
    std::string corners;
    for (int c = 0; c < m.count; ++c) corners += (c > 0 ? ", " : "") + std::to_string(point_nodes[m.points[c]]);
    throw Error(messages::kElementTurnedOver, w.surface->id, corners);
}

// Whether the polygon runs straight on through its point k: a node there is
// a node along an edge, not a corner.
bool runs_straight(const std::vector<Vec3>& polygon, std::size_t k) {
    const std::size_t m = polygon.size();
    const Vec3 back = polygon[(k + m - 1) % m] - polygon[k];
    const Vec3 ahead = polygon[(k + 1) % m] - polygon[k];
    return back.dot(ahead) < 0.0 && back.cross(ahead).norm() <= kStraightSine * back.norm() * ahead.norm();
}

// A node of the structure along a polygon of a surface, in order: one the
// polygon lists, or one standing on its edge (always along it).
struct NodeAlong {
    std::uint32_t id = 0;
    Vec3 position;
    bool along_edge = false;
};

// The nodes of the structure along polygon `p` of `w`, in its order.
std::vector<NodeAlong> nodes_along(const SurfaceWork& w, std::size_t p) {
    const auto& ids = w.polygon_ids[p];
    const auto& polygon = w.polygons[p];
    std::vector<NodeAlong> out;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        out.push_back({ids[k], polygon[k], runs_straight(polygon, k)});
        const Segment edge{polygon[k], polygon[(k + 1) % polygon.size()]};
        std::vector<std::pair<double, const PlacedNode*>> on_edge;
        for (const PlacedNode& n : w.nodes_on_edges)
            if (const auto t = on_segment(edge, n.second)) on_edge.push_back({*t, &n});
        std::stable_sort(on_edge.begin(), on_edge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [t, n] : on_edge) out.push_back({n->first, n->second, true});
    }
    return out;
}

// Pairs of supported nodes, next to each other along a polygon of the
// surface (listed by it or standing on its edges), one of them a node along
// an edge rather than a corner (the user holds the edge, not a point of it),
// with a mesh node between them that carries no support.
void find_unsupported_edge_nodes(const SurfaceWork& w, const std::vector<std::uint32_t>& point_nodes,
                                 const std::unordered_set<std::uint32_t>& supported,
                                 std::vector<UnsupportedEdgeNodes>& out) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;
    std::vector<Segment> segments;
    const bool edge_supported = std::any_of(w.nodes_on_edges.begin(), w.nodes_on_edges.end(),
                                            [&](const PlacedNode& n) { return supported.contains(n.first); });
    for (std::size_t p = 0; p < w.polygon_ids.size(); ++p) {
        const auto& ids = w.polygon_ids[p];
        if (!edge_supported &&
            std::none_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return supported.contains(id); }))
            continue;
        const std::vector<NodeAlong> along = nodes_along(w, p);
        for (std::size_t k = 0; k < along.size(); ++k) {
            const NodeAlong& a = along[k];
            const NodeAlong& b = along[(k + 1) % along.size()];
            if (a.id == b.id || !supported.contains(a.id) || !supported.contains(b.id)) continue;
            if (!a.along_edge && !b.along_edge) continue;
            candidates.push_back({a.id, b.id});
            segments.push_back({a.position, b.position});
        }
    }
    if (candidates.empty()) return;
    // Points on the mesh's outer edges (sides of one element only) that
    // carry no support.
    std::unordered_map<std::uint64_t, int> sides;
    const auto side = [](std::uint32_t a, std::uint32_t b) {
        return (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
    };
    for (const MeshElement& m : w.mesh.elements)
        for (int c = 0; c < m.count; ++c) ++sides[side(m.points[c], m.points[(c + 1) % m.count])];
    std::unordered_set<std::uint32_t> loose;
    for (const auto& [key, count] : sides) {
        if (count != 1) continue;
        for (const auto point : {static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key)})
            if (!supported.contains(point_nodes[point])) loose.insert(point);
    }
    std::vector<std::uint32_t> points(loose.begin(), loose.end());
    std::sort(points.begin(), points.end());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const bool between = std::any_of(points.begin(), points.end(), [&](std::uint32_t i) {
            return on_segment(segments[c], w.frame.place(w.mesh.points[i])).has_value();
        });
        if (between) out.push_back({w.surface->id, candidates[c].first, candidates[c].second});
    }
}

// ---------------------------------------------------------------------------
// Nodes

// The node of each point of the surfaces' meshes: a node of the structure
// with the point's coordinate key, or a new one.
class MeshPointNodes {
public:
    // Points reuse the nodes of the structure by key; a node that stands
    // in no way in it (named by nothing, or by a workspace group alone)
    // stays out of every mesh, so that the mesh does not depend on it.
    MeshPointNodes(const std::vector<document::Node>& nodes, const std::unordered_set<std::uint32_t>& structural,
                   std::size_t shared_count)
        : shared_nodes_(shared_count, 0), fresh_ids_(nodes) {
        for (const document::Node& n : nodes)
            if (structural.contains(n.id)) keys_.insert_or_assign(coordinate_key({n.X, n.Y, n.Z}), n.id);
    }

    // The node of a point at `position`: one with the same key, or a new one.
    std::uint32_t free_point(const Vec3& position, std::uint32_t surface_id) {
        const std::string key = coordinate_key(position);
        const auto it = keys_.find(key);
        if (it != keys_.end()) return it->second;
        const std::optional<std::uint32_t> id = fresh_ids_.next();
        if (!id) throw Error(messages::kOutOfNodeIds, surface_id);
        created_positions_.emplace(*id, position);
        document::Node node;
        node.id = *id;
        node.X = position.x();
        node.Y = position.y();
        node.Z = position.z();
        created_.push_back(node);
        keys_.emplace(key, node.id);
        return node.id;
    }

    std::uint32_t shared_point(std::size_t index, const Vec3& position, std::uint32_t surface_id) {
        if (shared_nodes_[index] == 0) shared_nodes_[index] = free_point(position, surface_id);
        return shared_nodes_[index];
    }

    // The position of a node created here.
    const Vec3& position(std::uint32_t id) const { return created_positions_.at(id); }

    std::vector<document::Node>& created() { return created_; }

private:
    std::unordered_map<std::string, std::uint32_t> keys_;
    std::vector<std::uint32_t> shared_nodes_;
    std::vector<document::Node> created_;
    std::unordered_map<std::uint32_t, Vec3> created_positions_;
    elements::FreshIds fresh_ids_;
};

}  // namespace

std::string coordinate_key(const Vec3& position) {
    std::string key;
    char buffer[400];
    for (int i = 0; i < 3; ++i) {
        if (i > 0) key += ':';
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, position[i], std::chars_format::fixed,
                                          kKeyDecimals);
        std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
        // A value that rounds to zero names the same place as zero.
        if (text.front() == '-' && text.find_first_not_of("-0.") == std::string_view::npos) text.remove_prefix(1);
        key += text;
    }
    return key;
}

std::unordered_set<std::uint32_t> structural_nodes(const document::Model& model,
                                                   std::span<const std::uint32_t> loaded_nodes) {
    std::unordered_set<std::uint32_t> out(loaded_nodes.begin(), loaded_nodes.end());
    for (const document::Node& n : model.nodes)
        if (n.nodal_support) out.insert(n.id);
    for (const document::Member& m : model.members) out.insert({m.start_node_id, m.end_node_id});
    for (const PlateSurface& s : model.plate_surfaces) {
        out.insert(s.boundary_node_ids.begin(), s.boundary_node_ids.end());
        for (const document::PlateOpening& o : s.openings) out.insert(o.boundary_node_ids.begin(), o.boundary_node_ids.end());
    }
    for (const document::PlateElement& e : model.plate_elements)
        if (!e.source_surface_id) out.insert(e.node_ids.begin(), e.node_ids.end());
    for (const document::NodalMass& m : model.nodal_masses) out.insert(m.node);
    return out;
}

std::vector<std::uint32_t> loaded_nodes(const document::Analysis& analysis) {
    std::vector<std::uint32_t> out;
    for (const document::LoadCase& lc : analysis.load_cases) {
        for (const auto& load : lc.nodal_loads) out.push_back(load.node);
        for (const auto& moment : lc.nodal_moments) out.push_back(moment.node);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

document::PlateDirection default_local_x_direction(const Vec3& normal) {
    const Vec3 x = Vec3::UnitX() - normal.x() * normal;
    if (x.norm() >= kMinProjectedAxis) return {1.0, 0.0, 0.0};
    return {0.0, 1.0, 0.0};
}

namespace {

// The distance of `p` from the line through `a` and `b` (from `a` where they
// are one point).
double off_line(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 d = b - a;
    const double length = d.norm();
    if (!(length > 0.0)) return (p - a).norm();
    return (p - a - ((p - a).dot(d) / (length * length)) * d).norm();
}

// Whether member `m` joins the surfaces along its line as drawn: its axis
// lies off that line (its end offsets reach across it), and the line stands
// in some surface; each such surface told in `told`.
bool join_as_drawn(const document::Member& m, const Segment& axis, const Segment& drawn,
                   const std::vector<SurfaceWork>& surfaces, std::vector<MemberAsDrawn>& told) {
    if (!m.start_offset && !m.end_offset) return false;
    const double off = std::max(off_line(axis.a, drawn.a, drawn.b), off_line(axis.b, drawn.a, drawn.b));
    if (!(off > kPlateEdgeTolerance)) return false;
    bool any = false;
    for (const SurfaceWork& w : surfaces) {
        const LineInSurface in = line_in_surface(w, drawn);
        if (in == LineInSurface::None) continue;
        told.push_back({w.surface->id, m.id, off, in == LineInSurface::Crosses});
        any = true;
    }
    return any;
}

// The lines that may stand in a surface: members but bars (never cut, they
// would hold a node inside by nothing), each along its line as drawn where
// it joins the surfaces so (told in the report), the edges of the surfaces,
// the sides of the user's elements.
std::vector<LineSource> line_sources(const document::Model& model, const std::vector<document::Node>& nodes,
                                     const std::vector<document::PlateElement>& elements,
                                     const std::unordered_map<std::uint32_t, Vec3>& positions,
                                     const std::vector<SurfaceWork>& surfaces, MeshReport& report) {
    std::vector<LineSource> sources;
    const auto add_source = [&](const Vec3& a, const Vec3& b, std::string origin, std::size_t surface,
                                std::optional<std::uint32_t> member) {
        LineSource source{{a, b}, {}, std::move(origin), surface, member};
        source.box.extend(a);
        source.box.extend(b);
        sources.push_back(std::move(source));
    };
    elements::NodeMap by_id;
    for (const document::Node& n : nodes) by_id[n.id] = &n;
    for (const document::Member& m : model.members) {
        if (!document::member_kind(m).mesh_line || !by_id.contains(m.start_node_id) || !by_id.contains(m.end_node_id))
            continue;
        const Segment axis{elements::member_start_position(m, by_id), elements::member_end_position(m, by_id)};
        const Segment drawn{positions.at(m.start_node_id), positions.at(m.end_node_id)};
        const bool as_drawn = join_as_drawn(m, axis, drawn, surfaces, report.members_as_drawn);
        const Segment& line = as_drawn ? drawn : axis;
        add_source(line.a, line.b, logging::format("member {}", m.id), LineSource::kNoSurface, m.id);
    }
    for (std::size_t i = 0; i < surfaces.size(); ++i)
        for (const Segment& e : surfaces[i].edges)
            add_source(e.a, e.b, logging::format("an edge of plate surface {}", surfaces[i].surface->id), i,
                       std::nullopt);
    for (const document::PlateElement& e : elements)
        for (std::size_t k = 0; k < e.node_ids.size(); ++k) {
            const auto a = positions.find(e.node_ids[k]), b = positions.find(e.node_ids[(k + 1) % e.node_ids.size()]);
            if (a != positions.end() && b != positions.end())
                add_source(a->second, b->second, logging::format("a side of plate element {}", e.id),
                           LineSource::kNoSurface, std::nullopt);
        }
    return sources;
}

// Meshes the surfaces in order, each with what stands in it, then again
// those that a neighbour's points on a shared edge or line have made stale;
// returns the points they share.
SharedPoints mesh_surfaces(std::vector<SurfaceWork>& surfaces, const std::vector<PlacedNode>& placed,
                           const NodesByPlace& standing, const std::vector<LineSource>& sources,
                           const std::unordered_set<std::uint32_t>& supported, MeshReport& report,
                           const document::UnitFactors& units) {
    SharedPoints shared;
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        gather_features(i, surfaces, placed, standing, sources, shared, report.members_through_plane);
        mesh_surface(surfaces[i], shared, supported, units);
        surfaces[i].dirty = false;
        share_edge_points(i, surfaces, shared);
    }
    for (int round = 1; round < kMaxMatchingRounds; ++round) {
        bool meshed = false;
        for (std::size_t i = 0; i < surfaces.size(); ++i) {
            if (!surfaces[i].dirty) continue;
            surfaces[i].dirty = false;
            mesh_surface(surfaces[i], shared, supported, units);
            share_edge_points(i, surfaces, shared);
            meshed = true;
        }
        if (!meshed) break;
    }
    for (SurfaceWork& w : surfaces) split_at_hanging_points(w, shared);
    return shared;
}

// The node of each point of a surface's mesh and its position; points no
// element uses (added inside an opening that lies outside the outline, or a
// line's end left aside) make no node.
struct PointNodes {
    std::vector<std::uint32_t> ids;
    std::vector<Vec3> positions;
};

PointNodes point_nodes_of(const SurfaceWork& w, MeshPointNodes& numbering, const SharedPoints& shared,
                          const std::unordered_map<std::uint32_t, Vec3>& positions) {
    std::vector<char> used(w.mesh.points.size(), 0);
    for (const MeshElement& m : w.mesh.elements)
        for (int c = 0; c < m.count; ++c) used[m.points[c]] = 1;
    PointNodes out{std::vector<std::uint32_t>(w.mesh.points.size()), std::vector<Vec3>(w.mesh.points.size())};
    const std::uint32_t surface_id = w.surface->id;
    for (std::size_t i = 0; i < w.mesh.points.size(); ++i) {
        if (i % kPointsPerCheck == 0) cancellation_point();
        if (!used[i]) continue;
        const PointRef& r = w.refs[i];
        if (r.kind == PointRef::Kind::Node) out.ids[i] = static_cast<std::uint32_t>(r.value);
        else if (r.kind == PointRef::Kind::Shared)
            out.ids[i] = numbering.shared_point(r.value, shared.positions()[r.value], surface_id);
        else out.ids[i] = numbering.free_point(w.frame.place(w.mesh.points[i]), surface_id);
        const auto known = positions.find(out.ids[i]);
        out.positions[i] = known != positions.end() ? known->second : numbering.position(out.ids[i]);
    }
    return out;
}

// Surfaces that lie in one plane and overlap, each pair told with the area
// of the later one's elements inside the earlier one. Every surface's mesh
// runs along the edges of the coplanar surfaces that stand in it (they are
// lines there), so an element lies wholly inside another surface or wholly
// outside, and its centroid says which by the even-odd rule, as the mesher
// keeps triangles (a sliver of an overlap wider than the edge tolerance
// counts whole).
void find_overlapping_surfaces(const std::vector<SurfaceWork>& surfaces, MeshReport& report) {
    for (std::size_t j = 1; j < surfaces.size(); ++j) {
        cancellation_point();
        const SurfaceWork& later = surfaces[j];
        for (std::size_t i = 0; i < j; ++i) {
            const SurfaceWork& earlier = surfaces[i];
            if (!(earlier.frame.normal.cross(later.frame.normal).norm() <= kStraightSine) ||
                !(std::abs(earlier.frame.normal.dot(later.frame.origin - earlier.frame.origin)) <= kPlateEdgeTolerance))
                continue;
            Box3 grown = earlier.box;
            grown.extend(earlier.box.min() - Vec3::Constant(kPlateEdgeTolerance));
            grown.extend(earlier.box.max() + Vec3::Constant(kPlateEdgeTolerance));
            if (!grown.intersects(later.box)) continue;
            double area = 0.0;
            for (const MeshElement& m : later.mesh.elements) {
                Polygon2 corners;
                Point2 centre;
                for (int c = 0; c < m.count; ++c) {
                    const Point2 p = later.mesh.points[m.points[c]];
                    corners.push_back(p);
                    centre.x += p.x / m.count;
                    centre.y += p.y / m.count;
                }
                const Vec3 at = later.frame.place(centre);
                if (grown.contains(at) &&
                    inside_surface(earlier.frame.project(at), earlier.flat[0], std::span(earlier.flat).subspan(1)))
                    area += std::abs(doubled_signed_area(corners)) / 2.0;
            }
            if (area > 0.0) report.overlapping_surfaces.push_back({earlier.surface->id, later.surface->id, area});
        }
    }
}

// The local x direction of a surface's elements: the surface's own, unless
// it lies along the normal and so has no part in the plane to give (told in
// the report); else the default of the plane.
document::PlateDirection surface_local_x(const SurfaceWork& w, MeshReport& report) {
    const PlateSurface& surface = *w.surface;
    if (const std::optional<document::PlateDirection>& local_x = surface.local_x_direction) {
        const Vec3 d((*local_x)[0], (*local_x)[1], (*local_x)[2]);
        if ((d - d.dot(w.frame.normal) * w.frame.normal).norm() > kMinLocalAxisProjection) return *local_x;
        report.local_x_along_normal.push_back(surface.id);
    }
    return default_local_x_direction(w.frame.normal);
}

// A plate element of mesh element `m` of a surface, with the surface's
// properties.
document::PlateElement surface_element(const PlateSurface& surface, const MeshElement& m,
                                       const std::vector<std::uint32_t>& point_nodes, std::uint32_t id,
                                       const document::PlateDirection& local_x) {
    document::PlateElement e;
    e.id = id;
    e.source_surface_id = surface.id;
    for (int c = 0; c < m.count; ++c) e.node_ids.push_back(point_nodes[m.points[c]]);
    e.material = surface.material;
    e.thickness = surface.thickness;
    e.behavior = surface.behavior;
    e.theory = surface.theory;
    e.plane_state = surface.plane_state;
    e.local_x_direction = local_x;
    e.offset = surface.offset;
    e.stiffness_modifiers = surface.stiffness_modifiers;
    return e;
}

}  // namespace

MeshReport mesh_plate_surfaces(document::Model& model, std::span<const std::uint32_t> loaded,
                               const document::UnitFactors& units) {
    // What remains of the model once the previous run's nodes and elements
    // are gone; the model itself changes only at the end.
    const std::unordered_set<std::uint32_t> generated(model.generated_node_ids.begin(),
                                                      model.generated_node_ids.end());
    std::vector<document::Node> nodes;
    nodes.reserve(model.nodes.size());
    for (const document::Node& n : model.nodes)
        if (!generated.contains(n.id)) nodes.push_back(n);
    std::vector<document::PlateElement> elements;
    for (const document::PlateElement& e : model.plate_elements)
        if (!e.source_surface_id) elements.push_back(e);

    std::unordered_map<std::uint32_t, Vec3> positions;
    positions.reserve(nodes.size());
    for (const document::Node& n : nodes) positions.insert_or_assign(n.id, Vec3(n.X, n.Y, n.Z));
    MeshReport report;
    if (model.plate_surfaces.empty()) {
        model.generated_node_ids.clear();
        model.nodes = std::move(nodes);
        model.plate_elements = std::move(elements);
        return report;
    }

    // Every surface checked and framed, then the nodes within a slab's
    // thickness taken into its plane.
    std::vector<SurfaceWork> surfaces(model.plate_surfaces.size());
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        surfaces[i].surface = &model.plate_surfaces[i];
        gather_polygons(surfaces[i], positions);
        check_and_frame(surfaces[i], positions);
    }
    const std::unordered_set<std::uint32_t> structural = structural_nodes(model, loaded);
    join_nodes_within_thickness(surfaces, nodes, positions, structural, report);

    // The nodes of the structure by X and by place, and the lines that may
    // stand in a surface.
    const std::vector<PlacedNode> placed = placed_nodes(nodes, structural);
    NodesByPlace standing;
    for (const auto& [id, p] : placed) standing.add(id, p);
    const std::vector<LineSource> sources = line_sources(model, nodes, elements, positions, surfaces, report);
    std::unordered_set<std::uint32_t> supported;
    for (const document::Node& n : nodes)
        if (n.nodal_support) supported.insert(n.id);
    find_joined_corners(surfaces);
    const SharedPoints shared = mesh_surfaces(surfaces, placed, standing, sources, supported, report, units);
    find_overlapping_surfaces(surfaces, report);

    // Nodes and elements, surface by surface in mesh order.
    MeshPointNodes numbering(nodes, structural, shared.positions().size());
    std::uint64_t largest_element = 0;
    for (const document::PlateElement& e : elements) largest_element = std::max<std::uint64_t>(largest_element, e.id);
    // Wraps to 0 (refused below) when the user's elements use the largest id.
    std::uint32_t next_element_id = static_cast<std::uint32_t>(largest_element + 1);
    std::vector<std::vector<std::uint32_t>> generated_ids(surfaces.size());
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        cancellation_point();
        SurfaceWork& w = surfaces[s];
        const PointNodes points = point_nodes_of(w, numbering, shared, positions);
        find_unsupported_edge_nodes(w, points.ids, supported, report.unsupported_edges);
        for (const std::uint32_t k : w.mesh.idle_openings)
            report.idle_openings.push_back({w.surface->id, w.surface->openings[k].id});
        const document::PlateDirection local_x = surface_local_x(w, report);
        for (const MeshElement& m : w.mesh.elements) {
            if (next_element_id == 0) throw Error(messages::kOutOfElementIds, w.surface->id);
            check_element(w, m, points.ids, points.positions);
            document::PlateElement e = surface_element(*w.surface, m, points.ids, next_element_id++, local_x);
            generated_ids[s].push_back(e.id);
            elements.push_back(std::move(e));
        }
    }

    std::vector<document::Node>& created = numbering.created();
    model.generated_node_ids.clear();
    for (const document::Node& n : created) model.generated_node_ids.push_back(n.id);
    nodes.insert(nodes.end(), created.begin(), created.end());
    model.nodes = std::move(nodes);
    model.plate_elements = std::move(elements);
    for (std::size_t s = 0; s < surfaces.size(); ++s)
        model.plate_surfaces[s].generated_plate_element_ids = std::move(generated_ids[s]);
    return report;
}

}  // namespace zelk::plates
