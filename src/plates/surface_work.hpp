// The working records of the plate mesher (plate_mesh.hpp), shared by its
// two files: a surface read, checked and framed in its plane, with what
// stands in it (surface_features.cpp), and the meshing of the surfaces, the
// points they share, the checks of the mesh and its nodes and elements
// (plate_mesh.cpp). Internal to src/plates.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "document/model.hpp"
#include "plates/planar_mesh.hpp"
#include "plates/plate_mesh.hpp"

namespace zelk::plates::detail {

using document::PlateSurface;
using Vec3 = Eigen::Vector3d;
using Box3 = Eigen::AlignedBox3d;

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
inline std::optional<double> on_segment(const Segment& s, const Vec3& p) {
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
    // A member's id: where it crosses a surface's plane, it meets the
    // surface.
    std::optional<std::uint32_t> member;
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
    // The points of its outline where it meets coplanar surfaces at a
    // re-entrant corner of their union, in its frame.
    Polygon2 joined_corners;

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

// ---------------------------------------------------------------------------
// A surface read and framed, and what stands in it

// Reads the surface's polygons when every node exists; no messages here.
void gather_polygons(SurfaceWork& w, const std::unordered_map<std::uint32_t, Vec3>& positions);

// The checks of one surface in their order, its frame and its mesher.
void check_and_frame(SurfaceWork& w, const std::unordered_map<std::uint32_t, Vec3>& positions);

// The nodes of the structure and the lines that stand in surface `index`,
// and the points where members cross it, each such member told in
// `through`. `standing` holds every node of the structure by place: a
// member crossing at a node crosses at a mesh point already.
void gather_features(std::size_t index, std::vector<SurfaceWork>& surfaces, const std::vector<PlacedNode>& nodes,
                     const NodesByPlace& standing, const std::vector<LineSource>& sources, SharedPoints& shared,
                     std::vector<MemberThroughPlane>& through);

// Whether the segment `g` stands in surface `w` as a member joining it
// would: in its plane with a part on or inside it (along an edge too), or
// through its plane, crossing it on or inside the outline.
enum class LineInSurface : std::uint8_t { None, Lies, Crosses };
LineInSurface line_in_surface(const SurfaceWork& w, const Segment& g);

// The nodes of `nodes` that stand in the structure, with their positions,
// sorted by X.
std::vector<PlacedNode> placed_nodes(const std::vector<document::Node>& nodes,
                                     const std::unordered_set<std::uint32_t>& structural);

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
                                 const std::unordered_set<std::uint32_t>& structural, MeshReport& report);

}  // namespace zelk::plates::detail
