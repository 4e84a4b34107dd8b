#include "plates/surface_work.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "plates/messages.hpp"
#include "plates/planar_mesh.hpp"
#include "plates/polygon.hpp"

namespace zelk::plates::detail {
namespace {

// Lengths up to this (m) do not fix the surface frame's axes.
constexpr double kFrameTolerance = 1e-9;

}  // namespace

void gather_polygons(SurfaceWork& w, const std::unordered_map<std::uint32_t, Vec3>& positions) {
    const PlateSurface& s = *w.surface;
    w.structured = s.mesh && s.mesh->method == document::MeshMethod::Structured;
    w.polygon_ids.push_back(s.boundary_node_ids);
    for (const auto& opening : s.openings) w.polygon_ids.push_back(opening.boundary_node_ids);
    for (const auto& ids : w.polygon_ids) {
        std::vector<Vec3> points;
        for (const std::uint32_t id : ids) {
            const auto it = positions.find(id);
            if (it == positions.end()) {
                w.polygons.clear();
                return;
            }
            points.push_back(it->second);
        }
        w.polygons.push_back(std::move(points));
    }
    // The outline read from its lowest point (by X, then Y, then Z): the
    // same outline listed from another corner is then meshed the same way.
    // A structured grid keeps the corner it is told to start from.
    if (!w.structured && !w.polygons[0].empty()) {
        const auto lower = [](const Vec3& a, const Vec3& b) {
            return std::lexicographical_compare(a.data(), a.data() + 3, b.data(), b.data() + 3);
        };
        const auto first = std::min_element(w.polygons[0].begin(), w.polygons[0].end(), lower);
        const auto shift = first - w.polygons[0].begin();
        std::rotate(w.polygons[0].begin(), first, w.polygons[0].end());
        std::rotate(w.polygon_ids[0].begin(), w.polygon_ids[0].begin() + shift, w.polygon_ids[0].end());
    }
    for (const auto& polygon : w.polygons) {
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            w.edges.push_back({polygon[k], polygon[(k + 1) % polygon.size()]});
            w.box.extend(polygon[k]);
        }
    }
}

void check_and_frame(SurfaceWork& w, const std::unordered_map<std::uint32_t, Vec3>& positions) {
    const PlateSurface& s = *w.surface;
    std::vector<Vec3> boundary;
    for (const std::uint32_t id : s.boundary_node_ids) {
        const auto it = positions.find(id);
        if (it == positions.end())
            throw Error(messages::kMissingBoundaryNode, s.id, id);
        boundary.push_back(it->second);
    }
    for (const auto& opening : s.openings)
        for (const std::uint32_t id : opening.boundary_node_ids)
            if (!positions.contains(id))
                throw Error(messages::kMissingOpeningNode, s.id,
                                            opening.id, id);
    if (boundary.size() < 3)
        throw Error(messages::kTooFewBoundaryNodes, s.id);

    // The outline's points as meshed (from its lowest point, unless it is a
    // structured grid's), all present by now.
    const std::vector<Vec3>& outline = w.polygons[0];
    const Vec3 origin = outline[0];
    // Newell's normal: the vector area of the whole outline, so the normal
    // follows the way the outline runs round, whatever corner it starts at.
    Vec3 area = Vec3::Zero();
    for (std::size_t k = 0; k < outline.size(); ++k)
        area += (outline[k] - origin).cross(outline[(k + 1) % outline.size()] - origin);
    std::optional<Vec3> ex;
    for (std::size_t k = 1; k < outline.size() && !ex; ++k) {
        const Vec3 d = outline[k] - origin;
        if (d.norm() > kFrameTolerance) ex = d / d.norm();
    }
    // An outline of no vector area that still turns crosses itself (a bow
    // tie): framed by its first turn, the mesher says so.
    for (std::size_t k = 1; k + 1 < outline.size() && !(area.norm() > kFrameTolerance); ++k)
        area = (outline[k] - origin).cross(outline[k + 1] - origin);
    if (!(area.norm() > kFrameTolerance) || !ex)
        throw Error(messages::kSurfaceDegenerate, s.id);
    const Vec3 normal = area / area.norm();
    for (std::size_t k = 1; k < outline.size(); ++k)
        if (!(std::abs(normal.dot(outline[k] - origin)) <= kPlateEdgeTolerance))
            throw Error(messages::kSurfaceNotPlanar, s.id);
    // The first edge turned into the plane.
    Vec3 in_plane = *ex - ex->dot(normal) * normal;
    if (!(in_plane.norm() > kFrameTolerance))
        throw Error(messages::kSurfaceDegenerate, s.id);
    in_plane /= in_plane.norm();
    Vec3 ey = normal.cross(in_plane);
    ey /= ey.norm();
    w.frame = {origin, in_plane, ey, normal};
    for (const auto& polygon : w.polygons) {
        Polygon2 flat;
        for (const Vec3& p : polygon) flat.push_back(w.frame.project(p));
        w.flat.push_back(std::move(flat));
    }

    if (w.structured) {
        if (!s.mesh->divisions)
            throw Error(messages::kStructuredWithoutDivisions, s.id);
        if (!s.openings.empty())
            throw Error(messages::kStructuredWithOpenings, s.id);
    }
}

// ---------------------------------------------------------------------------
// What stands in a surface

namespace {

// The distance of q from the segment a-b in the plane.
double distance_2d(Point2 q, Point2 a, Point2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    const double t = length2 > 0.0 ? std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(q.x - a.x - t * dx, q.y - a.y - t * dy);
}

enum class Place : std::uint8_t { Outside, OnCorner, OnEdge, Inside };

// Where a point of the surface's plane lies: on a corner of its polygons, on
// an edge, inside (the outline's and outside every opening, by the even-odd
// rule) or outside; within kPlateEdgeTolerance of an edge counts as on it.
Place place_in_surface(const SurfaceWork& w, Point2 q) {
    bool on_edge = false;
    for (const Polygon2& polygon : w.flat) {
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            const Point2 a = polygon[k];
            if (std::hypot(q.x - a.x, q.y - a.y) <= kPlateEdgeTolerance) return Place::OnCorner;
            on_edge = on_edge || distance_2d(q, a, polygon[(k + 1) % polygon.size()]) <= kPlateEdgeTolerance;
        }
    }
    if (on_edge) return Place::OnEdge;
    return inside_surface(q, w.flat[0], std::span(w.flat).subspan(1)) ? Place::Inside : Place::Outside;
}

// The parameters (0..1, in order) of the pieces of the segment a-b that lie
// inside the surface, not along its edges.
std::vector<std::pair<double, double>> pieces_inside(const SurfaceWork& w, Point2 a, Point2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    std::vector<double> cuts{0.0, 1.0};
    if (!(length > kPlateEdgeTolerance)) return {};
    const auto along = [&](Point2 q) { return ((q.x - a.x) * dx + (q.y - a.y) * dy) / (length * length); };
    for (const Polygon2& polygon : w.flat) {
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            const Point2 c = polygon[k], d = polygon[(k + 1) % polygon.size()];
            // Corners on the segment, and the segment's ends on an edge.
            if (distance_2d(c, a, b) <= kPlateEdgeTolerance) cuts.push_back(along(c));
            const double ex = d.x - c.x, ey = d.y - c.y;
            const double denominator = dx * ey - dy * ex;
            if (std::abs(denominator) <= 1e-12 * length * std::hypot(ex, ey)) continue;  // parallel
            const double t = ((c.x - a.x) * ey - (c.y - a.y) * ex) / denominator;
            const double u = ((c.x - a.x) * dy - (c.y - a.y) * dx) / denominator;
            if (t > 0.0 && t < 1.0 && u >= 0.0 && u <= 1.0) cuts.push_back(t);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::pair<double, double>> pieces;
    double start = 0.0;
    for (const double t : cuts) {
        const double end = std::clamp(t, 0.0, 1.0);
        if ((end - start) * length <= kPlateEdgeTolerance) continue;
        const Point2 middle{a.x + 0.5 * (start + end) * dx, a.y + 0.5 * (start + end) * dy};
        if (place_in_surface(w, middle) == Place::Inside) {
            if (!pieces.empty() && pieces.back().second == start) pieces.back().second = end;
            else pieces.emplace_back(start, end);
        }
        start = end;
    }
    return pieces;
}

// The point where the segments p-q and r-s cross inside both (away from
// their ends by more than the tolerance), or none.
std::optional<Point2> crossing_point(Point2 p, Point2 q, Point2 r, Point2 s) {
    const double dx = q.x - p.x, dy = q.y - p.y, ex = s.x - r.x, ey = s.y - r.y;
    const double denominator = dx * ey - dy * ex;
    const double l1 = std::hypot(dx, dy), l2 = std::hypot(ex, ey);
    if (!(std::abs(denominator) > 1e-12 * l1 * l2)) return std::nullopt;
    const double t = ((r.x - p.x) * ey - (r.y - p.y) * ex) / denominator;
    const double u = ((r.x - p.x) * dy - (r.y - p.y) * dx) / denominator;
    const double t_margin = kPlateEdgeTolerance / l1, u_margin = kPlateEdgeTolerance / l2;
    if (!(t > t_margin && t < 1.0 - t_margin && u > u_margin && u < 1.0 - u_margin)) return std::nullopt;
    return Point2{p.x + t * dx, p.y + t * dy};
}

// Registers a point where lines of surface `index` cross its edges or each
// other; a surface meshed before that has the point on its lines is meshed
// again with it.
void add_crossing(std::size_t index, const Vec3& p, std::vector<SurfaceWork>& surfaces, SharedPoints& shared) {
    SurfaceWork& w = surfaces[index];
    const std::optional<std::size_t> found = shared.find(p);
    const std::size_t k = found ? *found : shared.add(p);
    if (std::find(w.own_shared.begin(), w.own_shared.end(), k) == w.own_shared.end()) w.own_shared.push_back(k);
    for (std::size_t o = 0; o < surfaces.size(); ++o)
        if (o != index && surfaces[o].meshed && !surfaces[o].structured && !surfaces[o].shared_present.contains(k) &&
            surfaces[o].has_on_line(shared.positions()[k]))
            surfaces[o].dirty = true;
}

// Calls `f` with the id and position of every node of `nodes` (sorted by X)
// that lies in the box of `w` grown by `reach` on every side.
template <class F>
void for_each_node_near(const SurfaceWork& w, double reach, const std::vector<PlacedNode>& nodes, F f) {
    const Vec3 low = w.box.min() - Vec3::Constant(reach), high = w.box.max() + Vec3::Constant(reach);
    const auto first = std::lower_bound(nodes.begin(), nodes.end(), low.x(),
                                        [](const PlacedNode& n, double x) { return n.second.x() < x; });
    for (auto it = first; it != nodes.end() && it->second.x() <= high.x(); ++it)
        if (!(it->second.array() < low.array()).any() && !(it->second.array() > high.array()).any())
            f(it->first, it->second);
}

// The ids of the nodes of a surface's polygons.
std::unordered_set<std::uint32_t> polygon_nodes(const SurfaceWork& w) {
    std::unordered_set<std::uint32_t> own;
    for (const auto& ids : w.polygon_ids) own.insert(ids.begin(), ids.end());
    return own;
}

// The point where the segment a-b crosses the plane of `w`, its ends on
// either side of it (each off it by more than the tolerance), or none.
std::optional<Vec3> plane_crossing(const SurfaceWork& w, const Segment& g) {
    const double off_a = w.frame.normal.dot(g.a - w.frame.origin);
    const double off_b = w.frame.normal.dot(g.b - w.frame.origin);
    if (!(std::abs(off_a) > kPlateEdgeTolerance && std::abs(off_b) > kPlateEdgeTolerance) ||
        (off_a < 0.0) == (off_b < 0.0))
        return std::nullopt;
    return g.a + (off_a / (off_a - off_b)) * (g.b - g.a);
}

// The position of node `id` when it is a point of the mesh of `w`: a node
// of its polygons, or one standing on its edges or inside it (gathered
// before), else none.
std::optional<Vec3> node_of_mesh(const SurfaceWork& w, const std::unordered_set<std::uint32_t>& own,
                                 std::uint32_t id) {
    if (own.contains(id))
        for (std::size_t p = 0; p < w.polygon_ids.size(); ++p)
            for (std::size_t k = 0; k < w.polygon_ids[p].size(); ++k)
                if (w.polygon_ids[p][k] == id) return w.polygons[p][k];
    for (const auto* list : {&w.nodes_on_edges, &w.nodes_inside})
        for (const auto& [node, p] : *list)
            if (node == id) return p;
    return std::nullopt;
}

}  // namespace

void gather_features(std::size_t index, std::vector<SurfaceWork>& surfaces, const std::vector<PlacedNode>& nodes,
                     const NodesByPlace& standing, const std::vector<LineSource>& sources, SharedPoints& shared,
                     std::vector<MemberThroughPlane>& through) {
    SurfaceWork& w = surfaces[index];
    const std::unordered_set<std::uint32_t> own = polygon_nodes(w);

    // Nodes: those in its plane, on or inside it.
    for_each_node_near(w, kPlateEdgeTolerance, nodes, [&](std::uint32_t id, const Vec3& p) {
        if (own.contains(id) || !(std::abs(w.frame.normal.dot(p - w.frame.origin)) <= kPlateEdgeTolerance)) return;
        const Place place = place_in_surface(w, w.frame.project(p));
        if (place == Place::OnEdge) w.nodes_on_edges.push_back({id, p});
        else if (place == Place::Inside) w.nodes_inside.push_back({id, p});
    });

    // Lines: the parts inside of those whose two ends lie in the plane.
    Box3 grown = w.box;
    grown.extend(w.box.min() - Vec3::Constant(kPlateEdgeTolerance));
    grown.extend(w.box.max() + Vec3::Constant(kPlateEdgeTolerance));
    for (const LineSource& source : sources) {
        if (source.surface == index || !grown.intersects(source.box)) continue;
        const Segment& g = source.segment;
        if (!(std::abs(w.frame.normal.dot(g.a - w.frame.origin)) <= kPlateEdgeTolerance) ||
            !(std::abs(w.frame.normal.dot(g.b - w.frame.origin)) <= kPlateEdgeTolerance)) {
            // A member through the plane meets the surface where it crosses
            // on or inside it: a point it shares with its neighbours there,
            // or the node of the mesh standing there. Either way member
            // splitting cuts it there, so it is told.
            const std::optional<Vec3> x = source.member ? plane_crossing(w, g) : std::nullopt;
            if (!x) continue;
            if (const std::optional<std::uint32_t> there = standing.find(*x)) {
                if (const std::optional<Vec3> at = node_of_mesh(w, own, *there))
                    through.push_back({w.surface->id, *source.member, *at, *there});
                continue;
            }
            const Place place = place_in_surface(w, w.frame.project(*x));
            if (place == Place::Inside || place == Place::OnEdge) {
                add_crossing(index, *x, surfaces, shared);
                through.push_back({w.surface->id, *source.member, *x, std::nullopt});
            }
            continue;
        }
        for (const auto& [t0, t1] : pieces_inside(w, w.frame.project(g.a), w.frame.project(g.b))) {
            const Vec3 a = t0 == 0.0 ? g.a : g.a + t0 * (g.b - g.a);
            const Vec3 b = t1 == 1.0 ? g.b : g.a + t1 * (g.b - g.a);
            // Where it leaves through an edge, a point both take.
            for (const auto& [t, end] : {std::pair{t0, a}, std::pair{t1, b}})
                if (t != 0.0 && t != 1.0 && place_in_surface(w, w.frame.project(end)) == Place::OnEdge)
                    add_crossing(index, end, surfaces, shared);
            w.lines.push_back({{a, b}, source.origin});
        }
    }
    // Where two lines cross away from their ends, a point both take.
    for (std::size_t i = 0; i < w.lines.size(); ++i)
        for (std::size_t j = i + 1; j < w.lines.size(); ++j) {
            const Segment& p = w.lines[i].segment;
            const Segment& q = w.lines[j].segment;
            if (const auto x = crossing_point(w.frame.project(p.a), w.frame.project(p.b), w.frame.project(q.a),
                                              w.frame.project(q.b)))
                add_crossing(index, w.frame.place(*x), surfaces, shared);
        }
}

LineInSurface line_in_surface(const SurfaceWork& w, const Segment& g) {
    if (w.edges.empty()) return LineInSurface::None;
    const bool a_in = std::abs(w.frame.normal.dot(g.a - w.frame.origin)) <= kPlateEdgeTolerance;
    const bool b_in = std::abs(w.frame.normal.dot(g.b - w.frame.origin)) <= kPlateEdgeTolerance;
    if (a_in && b_in) {
        const Point2 a = w.frame.project(g.a), b = w.frame.project(g.b);
        if (!pieces_inside(w, a, b).empty()) return LineInSurface::Lies;
        const Point2 middle{0.5 * (a.x + b.x), 0.5 * (a.y + b.y)};
        return place_in_surface(w, middle) == Place::OnEdge ? LineInSurface::Lies : LineInSurface::None;
    }
    const std::optional<Vec3> x = plane_crossing(w, g);
    if (x && place_in_surface(w, w.frame.project(*x)) != Place::Outside) return LineInSurface::Crosses;
    return LineInSurface::None;
}

std::vector<PlacedNode> placed_nodes(const std::vector<document::Node>& nodes,
                                     const std::unordered_set<std::uint32_t>& structural) {
    std::vector<PlacedNode> placed;
    for (const document::Node& n : nodes)
        if (structural.contains(n.id)) placed.push_back({n.id, Vec3(n.X, n.Y, n.Z)});
    std::stable_sort(placed.begin(), placed.end(),
                     [](const PlacedNode& a, const PlacedNode& b) { return a.second.x() < b.second.x(); });
    return placed;
}

namespace {

// A node off the plane of surface `surface` by `off`, within its thickness.
struct WithinThickness {
    std::size_t surface = 0;
    double off = 0.0;
};

// Whether `p` stands in surface `w`: a node of its polygons, or in its plane
// on or inside it.
bool stands_in(const SurfaceWork& w, const std::unordered_set<std::uint32_t>& own, std::uint32_t id, const Vec3& p) {
    if (own.contains(id)) return true;
    if (!w.touches(p) || !(std::abs(w.frame.normal.dot(p - w.frame.origin)) <= kPlateEdgeTolerance)) return false;
    return place_in_surface(w, w.frame.project(p)) != Place::Outside;
}

}  // namespace

void join_nodes_within_thickness(std::vector<SurfaceWork>& surfaces, std::vector<document::Node>& nodes,
                                 std::unordered_map<std::uint32_t, Vec3>& positions,
                                 const std::unordered_set<std::uint32_t>& structural, MeshReport& report) {
    using Outcome = NodeOffPlane::Outcome;
    const std::vector<PlacedNode> placed = placed_nodes(nodes, structural);
    std::vector<std::unordered_set<std::uint32_t>> own(surfaces.size());
    std::unordered_map<std::uint32_t, std::vector<WithinThickness>> within;
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        const SurfaceWork& w = surfaces[s];
        const PlateSurface& surface = *w.surface;
        own[s] = polygon_nodes(w);
        const double reach = std::max(kPlateEdgeTolerance, std::abs(surface.offset) + 0.5 * std::abs(surface.thickness));
        for_each_node_near(w, reach, placed, [&](std::uint32_t id, const Vec3& p) {
            const double off = w.frame.normal.dot(p - w.frame.origin);
            if (own[s].contains(id) || std::abs(off) <= kPlateEdgeTolerance ||
                !(std::abs(off - surface.offset) <= 0.5 * surface.thickness))
                return;
            if (place_in_surface(w, w.frame.project(p)) != Place::Outside) within[id].push_back({s, off});
        });
    }
    if (within.empty()) return;

    NodesByPlace by_place;
    for (const auto& [id, p] : placed) by_place.add(id, p);
    std::unordered_set<std::uint32_t> moved;
    for (const document::Node& n : nodes) {
        const auto found = within.find(n.id);
        if (found == within.end() || moved.contains(n.id)) continue;
        const std::vector<WithinThickness>& planes = found->second;
        const Vec3 p = positions.at(n.id);
        // The nearest plane; of equally near ones the first surface's.
        const auto target = std::min_element(planes.begin(), planes.end(), [](const auto& a, const auto& b) {
            return std::abs(a.off) < std::abs(b.off);
        });
        const SurfaceWork& into = surfaces[target->surface];
        const Vec3 q = p - target->off * into.frame.normal;
        Outcome outcome = Outcome::Joined;
        std::uint32_t other = 0;
        for (std::size_t s = 0; s < surfaces.size() && outcome == Outcome::Joined; ++s) {
            if (s == target->surface || !stands_in(surfaces[s], own[s], n.id, p)) continue;
            const SurfaceWork& o = surfaces[s];
            const bool kept = std::abs(o.frame.normal.dot(q - o.frame.origin)) <= kPlateEdgeTolerance &&
                              (own[s].contains(n.id) || place_in_surface(o, o.frame.project(q)) != Place::Outside);
            if (!kept) {
                outcome = Outcome::LeavesSurface;
                other = o.surface->id;
            }
        }
        if (outcome == Outcome::Joined) {
            if (const std::optional<std::uint32_t> there = by_place.find(q)) {
                outcome = Outcome::NodeThere;
                other = *there;
            }
        }
        if (outcome == Outcome::Joined) {
            by_place.add(n.id, q);
            positions[n.id] = q;
            moved.insert(n.id);
        }
        for (auto plane = planes.begin(); plane != planes.end(); ++plane) {
            const SurfaceWork& w = surfaces[plane->surface];
            if (plane == target || outcome != Outcome::Joined) {
                report.nodes_off_plane.push_back({w.surface->id, n.id, plane->off, outcome, other, q});
            } else if (!(std::abs(w.frame.normal.dot(q - w.frame.origin)) <= kPlateEdgeTolerance)) {
                report.nodes_off_plane.push_back({w.surface->id, n.id, plane->off, Outcome::JoinsOther,
                                                  into.surface->id, q});
            }
        }
    }
    if (moved.empty()) return;

    for (document::Node& n : nodes) {
        if (!moved.contains(n.id)) continue;
        const Vec3& q = positions.at(n.id);
        n.X = q.x();
        n.Y = q.y();
        n.Z = q.z();
    }
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        if (std::none_of(own[s].begin(), own[s].end(), [&](std::uint32_t id) { return moved.contains(id); })) continue;
        SurfaceWork framed;
        framed.surface = surfaces[s].surface;
        surfaces[s] = std::move(framed);
        gather_polygons(surfaces[s], positions);
        check_and_frame(surfaces[s], positions);
    }
}

}  // namespace zelk::plates::detail
