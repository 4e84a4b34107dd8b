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
#include "plates/planar_mesh.hpp"
#include "plates/plate_geometry.hpp"

namespace zelk::plates {
namespace {

using document::PlateSurface;
using Vec3 = Eigen::Vector3d;
using Box3 = Eigen::AlignedBox3d;

// Lengths up to this (m) do not fix the surface frame's axes.
constexpr double kFrameTolerance = 1e-9;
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
// Frames and edges

struct SurfaceFrame {
    Vec3 origin;
    Vec3 ex;
    Vec3 ey;
    Vec3 normal;

    Point2 project(const Vec3& p) const { return {(p - origin).dot(ex), (p - origin).dot(ey)}; }
    Vec3 place(Point2 q) const { return origin + q.x * ex + q.y * ey; }
};

struct Segment {
    Vec3 a;
    Vec3 b;
};

// The parameter (0..1) at which `p` lies on the segment strictly between its
// ends, or none when it is off it by more than the tolerance.
std::optional<double> on_segment(const Segment& s, const Vec3& p) {
    const Vec3 d = s.b - s.a;
    const double length = d.norm();
    if (!(length > 2.0 * kPlateEdgeTolerance)) return std::nullopt;
    const double along = (p - s.a).dot(d) / length;
    if (!(along > kPlateEdgeTolerance && along < length - kPlateEdgeTolerance)) return std::nullopt;
    if (!((p - s.a - (along / length) * d).norm() <= kPlateEdgeTolerance)) return std::nullopt;
    return along / length;
}

// ---------------------------------------------------------------------------
// Shared edge points: points that lie on an edge of two surfaces, whatever
// surface made them, each to become one node.

class SharedPoints {
public:
    // The index of a point within the tolerance of `p`, or none.
    std::optional<std::size_t> find(const Vec3& p) const {
        const Cell c = cell(p);
        for (std::int64_t i = -1; i <= 1; ++i)
            for (std::int64_t j = -1; j <= 1; ++j)
                for (std::int64_t k = -1; k <= 1; ++k) {
                    const auto it = grid_.find(Cell{c.x + i, c.y + j, c.z + k});
                    if (it == grid_.end()) continue;
                    for (const std::size_t index : it->second)
                        if ((positions_[index] - p).norm() <= kPlateEdgeTolerance) return index;
                }
        return std::nullopt;
    }

    std::size_t add(const Vec3& p) {
        positions_.push_back(p);
        grid_[cell(p)].push_back(positions_.size() - 1);
        return positions_.size() - 1;
    }

    const std::vector<Vec3>& positions() const { return positions_; }

private:
    struct Cell {
        std::int64_t x, y, z;
        friend bool operator==(const Cell&, const Cell&) = default;
    };
    struct CellHash {
        std::size_t operator()(const Cell& c) const noexcept {
            return std::hash<std::int64_t>{}(c.x * 73856093 ^ c.y * 19349663 ^ c.z * 83492791);
        }
    };
    static constexpr double kCellSize = 4.0 * kPlateEdgeTolerance;
    static Cell cell(const Vec3& p) {
        return {static_cast<std::int64_t>(std::floor(p.x() / kCellSize)),
                static_cast<std::int64_t>(std::floor(p.y() / kCellSize)),
                static_cast<std::int64_t>(std::floor(p.z() / kCellSize))};
    }

    std::vector<Vec3> positions_;
    std::unordered_map<Cell, std::vector<std::size_t>, CellHash> grid_;
};

// The nodes of the structure by place: the node within the tolerance of a
// position, if any.
class NodesByPlace {
public:
    void add(std::uint32_t id, const Vec3& p) {
        points_.add(p);
        ids_.push_back(id);
    }
    std::optional<std::uint32_t> find(const Vec3& p) const {
        if (const std::optional<std::size_t> i = points_.find(p)) return ids_[*i];
        return std::nullopt;
    }

private:
    SharedPoints points_;
    std::vector<std::uint32_t> ids_;
};

// What a mesh point is: a node the model already has, a shared point, or a
// point of this surface alone.
struct PointRef {
    enum class Kind : std::uint8_t { Free, Node, Shared } kind = Kind::Free;
    std::size_t value = 0;  // node id or shared point index
};

// A point put into a surface's boundary or openings.
struct EdgePoint {
    double t = 0.0;
    Vec3 position;
    PointRef ref;
};

// A straight line that stands in a surface: a member, an edge of another
// surface or a side of a plate element written by hand, clipped to the part
// inside the surface. `origin` names it in messages.
struct Line {
    Segment segment;
    std::string origin;
};

// A line of the model that may stand in a surface, with its box.
struct LineSource {
    Segment segment;
    Box3 box;
    std::string origin;
    // The surface whose edge it is (none: a member or a plate element).
    std::size_t surface = kNoSurface;
    static constexpr std::size_t kNoSurface = static_cast<std::size_t>(-1);
    // A member: where it crosses a surface's plane, it meets the surface.
    bool member = false;
};

// A node of the model with its position.
using PlacedNode = std::pair<std::uint32_t, Vec3>;

// ---------------------------------------------------------------------------
// One surface

struct SurfaceWork {
    const PlateSurface* surface = nullptr;
    // Boundary, then the openings: ids and positions, empty when a node is
    // missing (the surface then fails when its turn comes).
    std::vector<std::vector<std::uint32_t>> polygon_ids;
    std::vector<std::vector<Vec3>> polygons;
    std::vector<Segment> edges;
    Box3 box;
    SurfaceFrame frame;
    bool structured = false;
    // The polygons in the surface's frame, as given (set with the frame).
    std::vector<Polygon2> flat;
    // What stands in the surface: nodes of the structure on its edges and
    // inside it, the lines inside it, and the shared points this surface
    // made where those lines cross its edges or each other.
    std::vector<PlacedNode> nodes_on_edges;
    std::vector<PlacedNode> nodes_inside;
    std::vector<Line> lines;
    std::vector<std::size_t> own_shared;

    PlanarMesh mesh;
    std::vector<PointRef> refs;  // per mesh point
    std::unordered_set<std::size_t> shared_present;
    bool meshed = false;
    bool dirty = true;

    bool touches(const Vec3& p) const {
        Box3 grown = box;
        grown.extend(box.min() - Vec3::Constant(kPlateEdgeTolerance));
        grown.extend(box.max() + Vec3::Constant(kPlateEdgeTolerance));
        return !edges.empty() && grown.contains(p);
    }
    bool has_on_edge(const Vec3& p) const {
        if (!touches(p)) return false;
        return std::any_of(edges.begin(), edges.end(), [&](const Segment& s) { return on_segment(s, p).has_value(); });
    }
    bool has_on_interior_line(const Vec3& p) const {
        if (!touches(p)) return false;
        return std::any_of(lines.begin(), lines.end(),
                           [&](const Line& l) { return on_segment(l.segment, p).has_value(); });
    }
    // On an edge or on a line inside: where points are shared with the
    // surfaces and members that meet this one.
    bool has_on_line(const Vec3& p) const { return has_on_edge(p) || has_on_interior_line(p); }
};

// Reads the surface's polygons when every node exists; no messages here.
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

// The checks of one surface in their order, its frame and its mesher.
void check_and_frame(SurfaceWork& w, const std::unordered_map<std::uint32_t, Vec3>& positions) {
    const PlateSurface& s = *w.surface;
    std::vector<Vec3> boundary;
    for (const std::uint32_t id : s.boundary_node_ids) {
        const auto it = positions.find(id);
        if (it == positions.end())
            throw Error(logging::format("PlateSurface {} references missing boundary node id {}.", s.id, id));
        boundary.push_back(it->second);
    }
    for (const auto& opening : s.openings)
        for (const std::uint32_t id : opening.boundary_node_ids)
            if (!positions.contains(id))
                throw Error(logging::format("PlateSurface {} opening {} references missing node id {}.", s.id,
                                            opening.id, id));
    if (boundary.size() < 3)
        throw Error(logging::format("PlateSurface {} needs at least three boundary nodes.", s.id));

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
        throw Error(logging::format("PlateSurface {} polygon is degenerate.", s.id));
    const Vec3 normal = area / area.norm();
    for (std::size_t k = 1; k < outline.size(); ++k)
        if (!(std::abs(normal.dot(outline[k] - origin)) <= kPlateEdgeTolerance))
            throw Error(logging::format("PlateSurface {} polygon must be planar.", s.id));
    // The first edge turned into the plane.
    Vec3 in_plane = *ex - ex->dot(normal) * normal;
    if (!(in_plane.norm() > kFrameTolerance))
        throw Error(logging::format("PlateSurface {} polygon is degenerate.", s.id));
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
            throw Error(logging::format("PlateSurface {} uses Structured meshing but has no mesh.divisions.", s.id));
        if (!s.openings.empty())
            throw Error(logging::format("PlateSurface {} Structured meshing does not support openings.", s.id));
    }
}

// ---------------------------------------------------------------------------
// What stands in a surface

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
    if (!crossing_rule_inside(q, w.flat[0])) return Place::Outside;
    for (std::size_t o = 1; o < w.flat.size(); ++o)
        if (crossing_rule_inside(q, w.flat[o])) return Place::Outside;
    return Place::Inside;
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

// The nodes of the structure and the lines that stand in surface `index`,
// and the points where members cross it. `standing` holds every node of
// the structure by place: a member crossing at a node crosses at a mesh
// point already.
void gather_features(std::size_t index, std::vector<SurfaceWork>& surfaces, const std::vector<PlacedNode>& nodes,
                     const NodesByPlace& standing, const std::vector<LineSource>& sources, SharedPoints& shared) {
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
            // on or inside it: a point it shares with its neighbours there.
            const std::optional<Vec3> x = source.member ? plane_crossing(w, g) : std::nullopt;
            if (!x || standing.find(*x)) continue;
            const Place place = place_in_surface(w, w.frame.project(*x));
            if (place == Place::Inside || place == Place::OnEdge) add_crossing(index, *x, surfaces, shared);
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

// The nodes of `nodes` that stand in the structure, with their positions,
// sorted by X.
std::vector<PlacedNode> placed_nodes(const std::vector<document::Node>& nodes,
                                     const std::unordered_set<std::uint32_t>& structural) {
    std::vector<PlacedNode> placed;
    for (const document::Node& n : nodes)
        if (structural.contains(n.id)) placed.push_back({n.id, Vec3(n.X, n.Y, n.Z)});
    std::stable_sort(placed.begin(), placed.end(),
                     [](const PlacedNode& a, const PlacedNode& b) { return a.second.x() < b.second.x(); });
    return placed;
}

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

// Takes every node of the structure that stands off a surface's plane within
// its thickness, over its outline or inside it, into that plane (the nearest
// one when there are several), where the surface's mesh takes it: what
// reaches into a slab joins it, wherever the mesh puts its nodes. A node
// stays where it is when a node of the structure stands at its place in the
// plane, or when the move would take it out of another surface it stands
// in. `nodes` and `positions` change; the surfaces whose polygons name a
// moved node are framed again. Each node and surface is told in `report`.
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
                report.nodes_off_plane.push_back({w.surface->id, n.id, plane->off, outcome, other});
            } else if (!(std::abs(w.frame.normal.dot(q - w.frame.origin)) <= kPlateEdgeTolerance)) {
                report.nodes_off_plane.push_back({w.surface->id, n.id, plane->off, Outcome::JoinsOther,
                                                  into.surface->id});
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
        throw Error(logging::format(
            "PlateSurface {} Structured meshing cannot follow {}, which runs inside it across its grid lines; mesh "
            "the surface with method Unstructured.",
            w.surface->id, line.origin));
    }
}

// Meshes one surface with what stands in it and the points on its edges
// and lines that it must share.
void mesh_surface(SurfaceWork& w, const SharedPoints& shared) {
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
        w.mesh = triangulate_plate_surface(polygons[0], openings, s.mesh ? s.mesh->target_size : std::nullopt,
                                           s.mesh ? s.mesh->element_shape : document::ElementShape::Auto, s.id,
                                           opening_ids, interior);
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
    throw Error(logging::format(
        "PlateSurface {} meshing made an element that is degenerate or turned over (nodes {}); mesh the surface with "
        "another target size or element shape.",
        w.surface->id, corners));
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
        if (!id) throw Error(logging::format("PlateSurface {} meshing ran out of node ids.", surface_id));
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

MeshReport mesh_plate_surfaces(document::Model& model, std::span<const std::uint32_t> loaded) {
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
    // stand in a surface: members but bars (never cut, they would hold a
    // node inside by nothing), the edges of the surfaces, the sides of the
    // user's elements.
    const std::vector<PlacedNode> placed = placed_nodes(nodes, structural);
    NodesByPlace standing;
    for (const auto& [id, p] : placed) standing.add(id, p);
    std::vector<LineSource> sources;
    const auto add_source = [&](const Vec3& a, const Vec3& b, std::string origin, std::size_t surface,
                                bool member) {
        LineSource source{{a, b}, {}, std::move(origin), surface, member};
        source.box.extend(a);
        source.box.extend(b);
        sources.push_back(std::move(source));
    };
    {
        elements::NodeMap by_id;
        for (const document::Node& n : nodes) by_id[n.id] = &n;
        for (const document::Member& m : model.members) {
            if (!document::member_kind(m).mesh_line || !by_id.contains(m.start_node_id) ||
                !by_id.contains(m.end_node_id))
                continue;
            add_source(elements::member_start_position(m, by_id), elements::member_end_position(m, by_id),
                       logging::format("member {}", m.id), LineSource::kNoSurface, true);
        }
    }
    for (std::size_t i = 0; i < surfaces.size(); ++i)
        for (const Segment& e : surfaces[i].edges)
            add_source(e.a, e.b, logging::format("an edge of plate surface {}", surfaces[i].surface->id), i, false);
    for (const document::PlateElement& e : elements)
        for (std::size_t k = 0; k < e.node_ids.size(); ++k) {
            const auto a = positions.find(e.node_ids[k]), b = positions.find(e.node_ids[(k + 1) % e.node_ids.size()]);
            if (a != positions.end() && b != positions.end())
                add_source(a->second, b->second, logging::format("a side of plate element {}", e.id),
                           LineSource::kNoSurface, false);
        }

    // Surfaces in order, each checked, framed and meshed with what stands in
    // it, then again those that a neighbour's points on a shared edge or
    // line have made stale.
    SharedPoints shared;
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        gather_features(i, surfaces, placed, standing, sources, shared);
        mesh_surface(surfaces[i], shared);
        surfaces[i].dirty = false;
        share_edge_points(i, surfaces, shared);
    }
    for (int round = 1; round < kMaxMatchingRounds; ++round) {
        bool meshed = false;
        for (std::size_t i = 0; i < surfaces.size(); ++i) {
            if (!surfaces[i].dirty) continue;
            surfaces[i].dirty = false;
            mesh_surface(surfaces[i], shared);
            share_edge_points(i, surfaces, shared);
            meshed = true;
        }
        if (!meshed) break;
    }
    for (SurfaceWork& w : surfaces) split_at_hanging_points(w, shared);

    // Nodes and elements, surface by surface in mesh order.
    MeshPointNodes numbering(nodes, structural, shared.positions().size());
    std::uint64_t largest_element = 0;
    for (const document::PlateElement& e : elements) largest_element = std::max<std::uint64_t>(largest_element, e.id);
    // Wraps to 0 (refused below) when the user's elements use the largest id.
    std::uint32_t next_element_id = static_cast<std::uint32_t>(largest_element + 1);
    std::unordered_set<std::uint32_t> supported;
    for (const document::Node& n : nodes)
        if (n.nodal_support) supported.insert(n.id);
    std::vector<std::vector<std::uint32_t>> generated_ids(surfaces.size());
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        cancellation_point();
        SurfaceWork& w = surfaces[s];
        const PlateSurface& surface = *w.surface;
        // Points no element uses (added inside an opening that lies outside
        // the outline, or a line's end left aside) make no node.
        std::vector<char> used(w.mesh.points.size(), 0);
        for (const MeshElement& m : w.mesh.elements)
            for (int c = 0; c < m.count; ++c) used[m.points[c]] = 1;
        std::vector<std::uint32_t> point_nodes(w.mesh.points.size());
        std::vector<Vec3> point_positions(w.mesh.points.size());
        for (std::size_t i = 0; i < w.mesh.points.size(); ++i) {
            if (i % kPointsPerCheck == 0) cancellation_point();
            if (!used[i]) continue;
            const PointRef& r = w.refs[i];
            if (r.kind == PointRef::Kind::Node) point_nodes[i] = static_cast<std::uint32_t>(r.value);
            else if (r.kind == PointRef::Kind::Shared)
                point_nodes[i] = numbering.shared_point(r.value, shared.positions()[r.value], surface.id);
            else point_nodes[i] = numbering.free_point(w.frame.place(w.mesh.points[i]), surface.id);
            const auto known = positions.find(point_nodes[i]);
            point_positions[i] = known != positions.end() ? known->second : numbering.position(point_nodes[i]);
        }
        find_unsupported_edge_nodes(w, point_nodes, supported, report.unsupported_edges);
        // A direction along the normal has no part in the plane to give.
        std::optional<document::PlateDirection> local_x = surface.local_x_direction;
        if (local_x) {
            const Vec3 d((*local_x)[0], (*local_x)[1], (*local_x)[2]);
            if (!((d - d.dot(w.frame.normal) * w.frame.normal).norm() > kMinLocalAxisProjection)) {
                local_x.reset();
                report.local_x_along_normal.push_back(surface.id);
            }
        }
        if (!local_x) local_x = default_local_x_direction(w.frame.normal);
        for (const MeshElement& m : w.mesh.elements) {
            if (next_element_id == 0)
                throw Error(logging::format("PlateSurface {} meshing ran out of plate element ids.", surface.id));
            check_element(w, m, point_nodes, point_positions);
            document::PlateElement e;
            e.id = next_element_id++;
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
