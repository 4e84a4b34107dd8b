// The constrained Delaunay mesher of plate surfaces, on CGAL's constrained
// Delaunay triangulation (exact predicates) and its Delaunay refinement.
// Everything the user reads (refused points, no elements) and the choice of
// what to keep are ours; CGAL triangulates and refines.
#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_mesh_face_base_2.h>
#include <CGAL/Delaunay_mesh_size_criteria_2.h>
#include <CGAL/Delaunay_mesher_2.h>
#include <CGAL/Mesh_2/Refine_edges_with_clusters.h>
#include <CGAL/Mesh_2/Refine_edges_visitor.h>
#include <CGAL/Mesh_2/Refine_faces.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "plates/messages.hpp"
#include "plates/planar_mesh.hpp"

namespace zelk::plates {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

// Our index of a vertex: input points get theirs as they are inserted; the
// vertices the refinement adds are numbered after all of them.
struct VertexIndex {
    std::uint32_t value = kAddedPoint;
};

using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<VertexIndex, Kernel>;
using FaceBase = CGAL::Delaunay_mesh_face_base_2<Kernel>;
using DataStructure = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// Two constraint edges that cross away from a vertex are refused (an
// exception) rather than split at a constructed point.
using Triangulation = CGAL::Constrained_Delaunay_triangulation_2<
    Kernel, DataStructure, CGAL::No_constraint_intersection_requiring_constructions_tag>;
using Vertex = Triangulation::Vertex_handle;
using Face = Triangulation::Face_handle;

// Coordinates the triangulation refuses, as a triangulation library with a
// fixed exponent range would: beyond 2^201, or non-zero below 2^-142.
const double kLargestCoordinate = std::ldexp(1.0, 201);
const double kSmallestCoordinate = std::ldexp(1.0, -142);

// sin² of the smallest angle the refinement accepts.
const double kMinSineSquared = [] {
    const double s = std::sin(kMinRefinedAngleDegrees * M_PI / 180.0);
    return s * s;
}();

// The refinement stops after this many steps even if some did not add a
// vertex, so that no input can keep it going.
constexpr std::size_t kMaxRefinementSteps = 10 * kMaxAddedVertices;
// Relative slack on the target size: an edge of exactly h, or one divided
// into pieces of h, counts as no longer than h.
constexpr double kProtectedSlack = 1e-9;
// Refinement steps between two checks of the cancellation token (a few
// milliseconds of work).
constexpr std::size_t kStepsPerCheck = 1024;
// Faces or points between two checks of the cancellation token.
constexpr std::size_t kItemsPerCheck = 1 << 16;
// A graded edge's integral of 1 / size is summed over this many samples
// per corner size along it.
constexpr double kSamplesPerCornerSize = 8.0;
// A corner turning by less than this (the sine of its turn) is no corner.
constexpr double kMinCornerTurn = 1e-6;

// The vertex pairs of the constraint edges that run inside the domain (the
// pieces of interior segments): crossing one does not leave the domain, and
// no quad is made across one. Each pair is ordered by address.
struct VertexPair {
    const void* low;
    const void* high;
    friend bool operator==(const VertexPair&, const VertexPair&) = default;
};
struct VertexPairHash {
    std::size_t operator()(const VertexPair& p) const noexcept {
        return std::hash<const void*>{}(p.low) * 0x9E3779B97F4A7C15ull ^ std::hash<const void*>{}(p.high);
    }
};
VertexPair vertex_pair(const Vertex& a, const Vertex& b) {
    const void* pa = &*a;
    const void* pb = &*b;
    return std::less<const void*>{}(pa, pb) ? VertexPair{pa, pb} : VertexPair{pb, pa};
}

struct InteriorEdges {
    std::unordered_set<VertexPair, VertexPairHash> pairs;
    std::vector<std::pair<Vertex, Vertex>> pieces;

    void add(const Vertex& a, const Vertex& b) {
        if (pairs.insert(vertex_pair(a, b)).second) pieces.emplace_back(a, b);
    }
    bool contains(const Vertex& a, const Vertex& b) const { return pairs.contains(vertex_pair(a, b)); }
};

// The size the mesh takes at a point: the target size h, graded down round
// the surface's re-entrant corners to h × kCornerSizeShare at a corner, growing by
// kGradingRate per unit of distance from the nearest one.
class SizeField {
public:
    SizeField() = default;
    SizeField(double target_size, std::vector<Point2> corners)
        : target_(target_size),
          at_corner_(kCornerSizeShare * target_size),
          reach_((target_size - at_corner_) / kGradingRate),
          corners_(std::move(corners)) {
        std::sort(corners_.begin(), corners_.end(), [](Point2 a, Point2 b) { return a.x < b.x; });
    }

    bool graded() const { return !corners_.empty(); }
    double target() const { return target_; }
    // The distance from `p` to the nearest corner, or the reach when none
    // is nearer.
    double corner_distance(Point2 p) const {
        double nearest = reach_;
        auto it = std::lower_bound(corners_.begin(), corners_.end(), p.x - reach_,
                                   [](Point2 c, double x) { return c.x < x; });
        for (; it != corners_.end() && it->x <= p.x + reach_; ++it)
            nearest = std::min(nearest, std::hypot(it->x - p.x, it->y - p.y));
        return nearest;
    }
    double at(Point2 p) const { return std::min(target_, at_corner_ + kGradingRate * corner_distance(p)); }
    // Whether the segment from a to b passes within the reach of a corner.
    bool reaches(Point2 a, Point2 b) const {
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length2 = dx * dx + dy * dy;
        auto it = std::lower_bound(corners_.begin(), corners_.end(), std::min(a.x, b.x) - reach_,
                                   [](Point2 c, double x) { return c.x < x; });
        for (; it != corners_.end() && it->x <= std::max(a.x, b.x) + reach_; ++it) {
            double t = length2 > 0.0 ? ((it->x - a.x) * dx + (it->y - a.y) * dy) / length2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            if (std::hypot(a.x + t * dx - it->x, a.y + t * dy - it->y) < reach_) return true;
        }
        return false;
    }
    // Points added round the corners beyond the uniform refinement's, by
    // the integral of the point density kRefinedPointsPerSquare / size² less
    // that of the target size over each corner's reach.
    double added_points() const {
        const double ratio = target_ / at_corner_;
        const double per_corner = 2.0 * M_PI * kRefinedPointsPerSquare *
                                  ((std::log(ratio) + 1.0 / ratio - 1.0) / (kGradingRate * kGradingRate) -
                                   reach_ * reach_ / (2.0 * target_ * target_));
        return std::max(per_corner, 0.0) * static_cast<double>(corners_.size());
    }

private:
    double target_ = 0.0;
    double at_corner_ = 0.0;
    double reach_ = 0.0;
    std::vector<Point2> corners_;  // by ascending x
};

// The re-entrant corners of the surface, where its edge turns into it by
// more than a straight angle and stresses grow without bound: the outline's
// corners that turn against the outline's own turn (the inner corner of an
// L- or T-shaped outline) and the openings' corners that turn with their
// own (every corner of a rectangular window), an opening's only where it
// lies on or inside the outline; then the `joined` corners its neighbours
// make with it.
std::vector<Point2> reentrant_corners(const Polygon2& boundary, const std::vector<Polygon2>& openings,
                                      std::span<const Point2> joined) {
    std::vector<Point2> corners(joined.begin(), joined.end());
    // `into` is +1 where a turn with the loop's own turns into the surface.
    const auto add = [&](const Polygon2& loop, double into) {
        const std::size_t m = loop.size();
        if (m < 3) return;
        const double turn = doubled_signed_area(loop) > 0.0 ? into : -into;
        for (std::size_t k = 0; k < m; ++k) {
            const Point2 a = loop[(k + m - 1) % m], b = loop[k], c = loop[(k + 1) % m];
            const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
            const double sides = std::hypot(b.x - a.x, b.y - a.y) * std::hypot(c.x - b.x, c.y - b.y);
            if (!(turn * cross > kMinCornerTurn * sides)) continue;
            if (&loop != &boundary && !crossing_rule_inside(b, boundary)) continue;
            corners.push_back(b);
        }
    };
    add(boundary, -1.0);
    for (const Polygon2& opening : openings) add(opening, 1.0);
    return corners;
}

// Triangles larger than their size allows (0.5 size², the target size or
// the graded size at their centroid) or with an angle below 30 degrees are
// bad; too large ones first, largest first, then the narrowest.
class RefinementCriteria {
public:
    using Face_handle = Face;
    using Quality = CGAL::Delaunay_mesh_size_criteria_2<Triangulation>::Quality;  // (sin², area / max_area)

    RefinementCriteria(double max_area, const SizeField* sizes) : max_area_(max_area), sizes_(sizes) {}

    class Is_bad {
    public:
        Is_bad(double max_area, const SizeField* sizes) : max_area_(max_area), sizes_(sizes) {}

        CGAL::Mesh_2::Face_badness operator()(const Quality& q) const {
            if (q.size() > 1.0) return CGAL::Mesh_2::IMPERATIVELY_BAD;
            return q.sine() < kMinSineSquared ? CGAL::Mesh_2::BAD : CGAL::Mesh_2::NOT_BAD;
        }

        CGAL::Mesh_2::Face_badness operator()(const Face& fh, Quality& q) const {
            const auto& pa = fh->vertex(0)->point();
            const auto& pb = fh->vertex(1)->point();
            const auto& pc = fh->vertex(2)->point();
            const double area = std::abs(CGAL::to_double(CGAL::area(pa, pb, pc)));
            const double a = CGAL::to_double(CGAL::squared_distance(pb, pc));
            const double b = CGAL::to_double(CGAL::squared_distance(pc, pa));
            const double c = CGAL::to_double(CGAL::squared_distance(pa, pb));
            // sin² of the angle at a vertex = (2 area)² / (product of the
            // squared sides that meet there); the smallest angle faces the
            // shortest side.
            const double four_area2 = 4.0 * area * area;
            double sine2;
            if (a <= b && a <= c) sine2 = four_area2 / (b * c);
            else if (b <= c) sine2 = four_area2 / (a * c);
            else sine2 = four_area2 / (a * b);
            double max_area = max_area_;
            if (sizes_ != nullptr && sizes_->graded()) {
                const Point2 centroid{CGAL::to_double(pa.x() + pb.x() + pc.x()) / 3.0,
                                      CGAL::to_double(pa.y() + pb.y() + pc.y()) / 3.0};
                const double size = sizes_->at(centroid);
                max_area = std::min(max_area_, kTargetAreaFactor * size * size);
            }
            q = Quality(sine2, area / max_area);
            return operator()(q);
        }

    private:
        double max_area_;
        const SizeField* sizes_;
    };

    Is_bad is_bad_object() const { return Is_bad(max_area_, sizes_); }

private:
    double max_area_;
    const SizeField* sizes_;
};

// The longest constraint edge (squared, in the surface frame) that the
// refinement leaves whole: the target size of the surface being refined; and
// its size field. Set by `refine` on its own thread for the refinement's
// whole run.
thread_local double protected_edge_squared = 0.0;
thread_local const SizeField* refined_sizes = nullptr;

// An edge no longer than the target size is left whole, unless it is a
// piece of an edge the mesh divided (an end point of its own) near an
// re-entrant corner, where the graded mesh may need it split.
bool is_protected(const Vertex& a, const Vertex& b) {
    if (CGAL::to_double(CGAL::squared_distance(a->point(), b->point())) > protected_edge_squared) return false;
    if (refined_sizes == nullptr || !refined_sizes->graded()) return true;
    if (a->info().value != kAddedPoint && b->info().value != kAddedPoint) return true;
    return !refined_sizes->reaches({a->point().x(), a->point().y()}, {b->point().x(), b->point().y()});
}

// Gabriel conformity, except that a protected constraint edge always
// conforms: the refinement never splits it, so the nodes the user gave
// along an edge stay its only nodes there.
struct ConformingUnlessProtected : CGAL::Mesh_2::Is_locally_conforming_Gabriel<Triangulation> {
    using Gabriel = CGAL::Mesh_2::Is_locally_conforming_Gabriel<Triangulation>;

    bool operator()(const Triangulation& tr, const Face& fh, int i) const {
        if (is_protected(fh->vertex(tr.cw(i)), fh->vertex(tr.ccw(i)))) return true;
        return Gabriel::operator()(tr, fh, i);
    }
    bool operator()(const Triangulation& tr, const Vertex& va, const Vertex& vb) const {
        if (is_protected(va, vb)) return true;
        return Gabriel::operator()(tr, va, vb);
    }
    bool operator()(const Triangulation& tr, const Face& fh, int i, const Triangulation::Point& p) const {
        return operator()(tr, fh->vertex(tr.cw(i)), fh->vertex(tr.ccw(i)), p);
    }
    bool operator()(const Triangulation& tr, const Vertex& va, const Vertex& vb, const Triangulation::Point& p) const {
        if (is_protected(va, vb)) return true;
        return Gabriel::operator()(tr, va, vb, p);
    }
};

using EdgesBase = CGAL::Mesh_2::Refine_edges_base_with_clusters<Triangulation, ConformingUnlessProtected>;

// The edge level of the refinement: long constraint edges are split where a
// new point would encroach on them, as usual. A point that would encroach on
// a protected edge is not inserted, and the bad face that asked for it stays
// as it is, unless the face is too large (then the point goes in when it
// lies inside the part of the domain the face can reach): points near a
// protected edge would only make slivers along it.
class ProtectingEdgesBase : public EdgesBase {
public:
    using EdgesBase::EdgesBase;
    using Zone = typename CGAL::Triangulation_mesher_level_traits_2<Triangulation>::Zone;

    CGAL::Mesher_level_conflict_status test_point_conflict_from_superior_impl(const Triangulation::Point& p,
                                                                            Zone& zone) {
        const CGAL::Mesher_level_conflict_status status = EdgesBase::test_point_conflict_from_superior_impl(p, zone);
        if (status != CGAL::NO_CONFLICT) return status;
        if (!this->imperatively) {
            const CGAL::Mesh_2::Is_locally_conforming_Gabriel<Triangulation> gabriel;
            for (const auto& [f, i] : zone.boundary_edges)
                if (f->is_constrained(i) && !gabriel(this->tr, f->vertex(Triangulation::cw(i)),
                                                     f->vertex(Triangulation::ccw(i)), p))
                    return CGAL::CONFLICT_AND_ELEMENT_SHOULD_BE_DROPPED;
        }
        if (in_zone(zone)) return CGAL::NO_CONFLICT;
        return CGAL::CONFLICT_AND_ELEMENT_SHOULD_BE_DROPPED;
    }

private:
    static bool in_zone(const Zone& zone) {
        const auto contains = [&](const Face& f) {
            return f->is_in_domain() && std::find(zone.faces.begin(), zone.faces.end(), f) != zone.faces.end();
        };
        if (zone.locate_type == Triangulation::FACE) return contains(zone.fh);
        if (zone.locate_type == Triangulation::EDGE)
            return !zone.fh->is_constrained(zone.i) && contains(zone.fh) && contains(zone.fh->neighbor(zone.i));
        return false;
    }
};

using EdgesLevel = CGAL::Mesh_2::Refine_edges_with_clusters<Triangulation, ConformingUnlessProtected, ProtectingEdgesBase>;
using FacesLevel = CGAL::Mesh_2::Refine_faces<Triangulation, RefinementCriteria, EdgesLevel>;

// Delaunay refinement of the marked domain with the edge level above (the
// parts of CGAL's Delaunay_mesher_2 that this mesher uses).
class Mesher {
public:
    Mesher(Triangulation& cdt, const RefinementCriteria& criteria)
        : criteria_(criteria),
          clusters_(cdt),
          edges_(cdt, clusters_, null_level_),
          faces_(cdt, criteria_, edges_),
          visitor_(faces_, edges_, null_visitor_) {
        clusters_.create_clusters();
        edges_.scan_triangulation();
        faces_.scan_triangulation();
    }
    bool done() { return faces_.is_algorithm_done(); }
    void step() { faces_.try_to_insert_one_point(visitor_); }

private:
    RefinementCriteria criteria_;
    CGAL::Null_mesher_level null_level_;
    CGAL::Null_mesh_visitor null_visitor_;
    CGAL::Mesh_2::Clusters<Triangulation> clusters_;
    EdgesLevel edges_;
    FacesLevel faces_;
    CGAL::Mesh_2::Refine_edges_visitor_from_faces<FacesLevel> visitor_;
};

// Why the triangulation refuses a point, or null.
const char* refusal(const Point2& p) {
    for (const double c : {p.x, p.y}) {
        if (std::isnan(c)) return "NAN";
        if (std::abs(c) > kLargestCoordinate) return "TooLarge";
        if (c != 0.0 && std::abs(c) < kSmallestCoordinate) return "TooSmall";
    }
    return nullptr;
}

// The points of the boundary and of every opening as vertices, in input
// order; `loops[l][k]` is the vertex of point k of loop l (0 the boundary).
// The points of the interior features follow as one more list.
std::vector<std::vector<Vertex>> insert_points(Triangulation& cdt, const std::vector<const Polygon2*>& loops,
                                               const Polygon2& interior_points, std::uint32_t surface_id) {
    std::vector<const Polygon2*> lists = loops;
    lists.push_back(&interior_points);
    std::vector<std::vector<Vertex>> vertices(lists.size());
    std::uint32_t next_input = 0;
    for (std::size_t l = 0; l < lists.size(); ++l) {
        for (const Point2& p : *lists[l]) {
            const std::uint32_t input = next_input++;
            if (const char* reason = refusal(p))
                throw Error(messages::kMeshingFailed, surface_id, reason);
            const Vertex v = cdt.insert(Triangulation::Point(p.x, p.y));
            // A point equal to an earlier one is that vertex: it keeps the
            // first input index.
            if (v->info().value == kAddedPoint) v->info().value = input;
            vertices[l].push_back(v);
        }
    }
    return vertices;
}

// Whether the segments pq and rs cross at a point inside both (touching at
// an end point or running along each other is no crossing).
bool segments_cross(Point2 p, Point2 q, Point2 r, Point2 s) {
    const auto side = [](Point2 a, Point2 b, Point2 c) {
        return CGAL::orientation(Kernel::Point_2(a.x, a.y), Kernel::Point_2(b.x, b.y), Kernel::Point_2(c.x, c.y));
    };
    const auto o1 = side(p, q, r), o2 = side(p, q, s), o3 = side(r, s, p), o4 = side(r, s, q);
    return o1 != CGAL::COLLINEAR && o2 != CGAL::COLLINEAR && o3 != CGAL::COLLINEAR && o4 != CGAL::COLLINEAR &&
           o1 != o2 && o3 != o4;
}

// The refusal of the edge from a to b of loop `l` that crosses an edge
// inserted before it: which outline or opening it crosses.
Error crossing_refusal(const std::vector<const Polygon2*>& loops, std::span<const std::uint32_t> opening_ids,
                             std::size_t l, Point2 a, Point2 b, std::uint32_t surface_id) {
    const auto opening_id = [&](std::size_t k) {
        return k - 1 < opening_ids.size() ? opening_ids[k - 1] : static_cast<std::uint32_t>(k);
    };
    const auto crosses = [&](std::size_t k) {
        const Polygon2& loop = *loops[k];
        for (std::size_t i = 0; i < loop.size(); ++i)
            if (segments_cross(a, b, loop[i], loop[(i + 1) % loop.size()])) return true;
        return false;
    };
    if (l == 0) return Error(messages::kOutlineCrossesItself, surface_id);
    if (crosses(0)) return Error(messages::kOpeningCrossesOutline, surface_id, opening_id(l));
    for (std::size_t k = 1; k < l; ++k)
        if (crosses(k)) return Error(messages::kOpeningsCross, surface_id, opening_id(k), opening_id(l));
    return Error(messages::kOpeningCrossesItself, surface_id, opening_id(l));
}

// Refuses loops whose edges cross inside both, before the triangulation sees
// them: a division point that falls on the crossing would hide it there. A
// sweep along x over the edges' extents.
void check_crossings(const std::vector<const Polygon2*>& loops, std::span<const std::uint32_t> opening_ids,
                     std::uint32_t surface_id) {
    struct Edge {
        double low, high;
        std::size_t loop;
        Point2 a, b;
    };
    std::vector<Edge> edges;
    for (std::size_t l = 0; l < loops.size(); ++l) {
        const Polygon2& loop = *loops[l];
        for (std::size_t k = 0; k < loop.size(); ++k) {
            const Point2 a = loop[k], b = loop[(k + 1) % loop.size()];
            edges.push_back({std::min(a.x, b.x), std::max(a.x, b.x), l, a, b});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& p, const Edge& q) { return p.low < q.low; });
    std::vector<const Edge*> active;
    for (const Edge& e : edges) {
        std::erase_if(active, [&](const Edge* o) { return o->high < e.low; });
        for (const Edge* o : active) {
            if (!segments_cross(e.a, e.b, o->a, o->b)) continue;
            // Named by the later loop, which crosses the earlier one.
            const bool e_later = e.loop >= o->loop;
            const Edge& later = e_later ? e : *o;
            throw crossing_refusal(loops, opening_ids, later.loop, later.a, later.b, surface_id);
        }
        active.push_back(&e);
    }
}

// The number of equal pieces no longer than `longest` (when above 0) of the
// edge from a to b.
std::size_t piece_count(Point2 a, Point2 b, double longest) {
    if (!(longest > 0.0)) return 1;
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const auto pieces = static_cast<std::size_t>(std::ceil(length / longest * (1.0 - kProtectedSlack)));
    return std::max<std::size_t>(pieces, 1);
}

// Where the edge from a to b is divided, as fractions of it from a, the
// ends left out: into equal pieces no longer than `longest` (when above
// 0); or, where it passes near a re-entrant corner and `graded` allows,
// into pieces that follow the size field, each as long as the size along
// it (the pieces' count the integral of 1 / size along the edge, rounded
// up, and each piece an equal share of that integral).
std::vector<double> division(Point2 a, Point2 b, double longest, const SizeField& sizes, bool graded) {
    std::vector<double> cuts;
    if (graded && sizes.graded() && longest > 0.0 && sizes.reaches(a, b)) {
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const auto samples =
            static_cast<std::size_t>(std::ceil(kSamplesPerCornerSize * length / (kCornerSizeShare * sizes.target())));
        std::vector<double> integral(samples + 1, 0.0);
        const auto inverse = [&](std::size_t k) {
            const double t = static_cast<double>(k) / static_cast<double>(samples);
            return 1.0 / sizes.at({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
        };
        double previous = inverse(0);
        for (std::size_t k = 1; k <= samples; ++k) {
            const double next = inverse(k);
            integral[k] = integral[k - 1] + (previous + next) / 2.0 * length / static_cast<double>(samples);
            previous = next;
        }
        const auto pieces =
            std::max<std::size_t>(static_cast<std::size_t>(std::ceil(integral.back() * (1.0 - kProtectedSlack))), 1);
        std::size_t k = 0;
        for (std::size_t j = 1; j < pieces; ++j) {
            const double wanted = integral.back() * static_cast<double>(j) / static_cast<double>(pieces);
            while (integral[k + 1] < wanted) ++k;
            const double share = (wanted - integral[k]) / (integral[k + 1] - integral[k]);
            cuts.push_back((static_cast<double>(k) + share) / static_cast<double>(samples));
        }
        return cuts;
    }
    const std::size_t pieces = piece_count(a, b, longest);
    for (std::size_t j = 1; j < pieces; ++j) cuts.push_back(static_cast<double>(j) / static_cast<double>(pieces));
    return cuts;
}

// The constraint from a to b through added vertices at the fractions
// `cuts`; `each` is told every piece's two vertices.
template <class Each>
void insert_divided_constraint(Triangulation& cdt, Vertex a, const Vertex& b, Point2 pa, Point2 pb,
                               const std::vector<double>& cuts, Each&& each) {
    for (const double t : cuts) {
        const Vertex v = cdt.insert(Triangulation::Point(pa.x + t * (pb.x - pa.x), pa.y + t * (pb.y - pa.y)));
        if (v == a) continue;
        cdt.insert_constraint(a, v);
        each(a, v);
        a = v;
    }
    if (a != b) {
        cdt.insert_constraint(a, b);
        each(a, b);
    }
}

// The edges of every loop as constraints, the last point back to the first;
// an edge longer than `longest` (when above 0) in pieces no longer than it,
// through added vertices, equal or graded (`division`), and any edge within
// reach of a re-entrant corner graded whatever its length, save one between
// two `held` input points. Returns the input index of the first point of
// every edge so divided. Edges that cross end the run with the message that
// names them.
std::vector<std::uint32_t> insert_constraints(Triangulation& cdt, const std::vector<const Polygon2*>& loops,
                                              const std::vector<std::vector<Vertex>>& vertices, double longest,
                                              const SizeField& sizes, std::span<const std::uint32_t> held,
                                              std::span<const std::uint32_t> opening_ids, std::uint32_t surface_id) {
    const auto is_held = [&](const Vertex& v) { return std::binary_search(held.begin(), held.end(), v->info().value); };
    std::vector<std::uint32_t> divided;
    std::uint32_t first_input = 0;
    for (std::size_t l = 0; l < loops.size(); ++l) {
        const Polygon2& loop = *loops[l];
        const std::size_t m = loop.size();
        for (std::size_t k = 0; k < m; ++k) {
            const Vertex a = vertices[l][k];
            const Vertex b = vertices[l][(k + 1) % m];
            if (a == b) continue;
            const Point2 pa = loop[k], pb = loop[(k + 1) % m];
            try {
                // An edge no longer than the target size between two held
                // points keeps the nodes given along it as its only ones.
                const bool graded = piece_count(pa, pb, longest) > 1 || !is_held(a) || !is_held(b);
                const std::vector<double> cuts = division(pa, pb, longest, sizes, graded);
                if (!cuts.empty()) divided.push_back(first_input + static_cast<std::uint32_t>(k));
                insert_divided_constraint(cdt, a, b, pa, pb, cuts, [](const Vertex&, const Vertex&) {});
            } catch (const Triangulation::Intersection_of_constraints_exception&) {
                throw crossing_refusal(loops, opening_ids, l, pa, pb, surface_id);
            }
        }
        first_input += static_cast<std::uint32_t>(m);
    }
    return divided;
}

// The interior segments as constraints, divided as the loops' edges are.
// Returns the vertex pairs of their pieces.
InteriorEdges insert_interior_segments(Triangulation& cdt, const std::vector<std::vector<Vertex>>& vertices,
                                       const std::vector<const Polygon2*>& loops, const InteriorFeatures& interior,
                                       double longest, const SizeField& sizes, std::uint32_t surface_id,
                                       const document::UnitFactors& units) {
    // Input index -> (list, place in it).
    std::vector<std::pair<std::size_t, std::size_t>> where;
    for (std::size_t l = 0; l < vertices.size(); ++l)
        for (std::size_t k = 0; k < vertices[l].size(); ++k) where.emplace_back(l, k);
    const auto point = [&](std::size_t l, std::size_t k) {
        return l < loops.size() ? (*loops[l])[k] : interior.points[k];
    };
    // Each segment once, from its lower input point: a segment given twice
    // or both ways round would put a second row of division points a
    // rounding error beside the first.
    std::vector<std::array<std::uint32_t, 2>> segments;
    for (const auto& [a, b] : interior.segments) segments.push_back({std::min(a, b), std::max(a, b)});
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
    InteriorEdges pieces;
    for (const auto& [first, second] : segments) {
        if (first >= where.size() || second >= where.size())
            throw InternalError(messages::kSegmentWithoutPoint, surface_id);
        const auto [la, ka] = where[first];
        const auto [lb, kb] = where[second];
        const Vertex a = vertices[la][ka], b = vertices[lb][kb];
        if (a == b) continue;
        const Point2 pa = point(la, ka), pb = point(lb, kb);
        try {
            const bool graded = piece_count(pa, pb, longest) > 1;
            insert_divided_constraint(cdt, a, b, pa, pb, division(pa, pb, longest, sizes, graded),
                                      [&](const Vertex& u, const Vertex& w) { pieces.add(u, w); });
        } catch (const Triangulation::Intersection_of_constraints_exception&) {
            throw Error(messages::kLinesCrossWithoutNode, surface_id, document::quoted_length(pa.x, units),
                        document::quoted_length(pa.y, units), document::quoted_length(pb.x, units),
                        document::quoted_length(pb.y, units));
        }
    }
    return pieces;
}

// Marks the faces an odd number of constraint edges away from the unbounded
// outside (inside the boundary, or inside an opening's opening) as in the
// domain; the others not.
void mark_domain(Triangulation& cdt, const InteriorEdges& interior_edges) {
    // Flood fill from the outside; crossing a constraint edge goes one level
    // deeper.
    std::unordered_set<Face, CGAL::Handle_hash_function> reached;
    std::vector<Face> level_start{cdt.infinite_face()};
    for (int level = 0; !level_start.empty(); ++level) {
        // Faces across a constraint wait for the next level: a way round
        // without crossing may still reach them on this one.
        std::vector<Face> across;
        std::vector<Face> stack;
        for (const Face& f : level_start)
            if (reached.insert(f).second) stack.push_back(f);
        std::size_t visited = 0;
        while (!stack.empty()) {
            if (++visited % kItemsPerCheck == 0) cancellation_point();
            const Face f = stack.back();
            stack.pop_back();
            f->set_in_domain(level % 2 == 1);
            for (int i = 0; i < 3; ++i) {
                const Face n = f->neighbor(i);
                if (reached.contains(n)) continue;
                if (cdt.is_constrained(Triangulation::Edge(f, i)) &&
                    !interior_edges.contains(f->vertex(Triangulation::cw(i)), f->vertex(Triangulation::ccw(i)))) {
                    across.push_back(n);
                } else {
                    reached.insert(n);
                    stack.push_back(n);
                }
            }
        }
        level_start = std::move(across);
    }
}

// The area inside the boundary and outside the openings, for the count of
// elements a target size asks for (an opening outside the boundary makes it
// smaller, never larger).
double domain_area(const Polygon2& boundary, const std::vector<Polygon2>& openings) {
    const auto area = [](const Polygon2& p) { return std::abs(doubled_signed_area(p)) / 2.0; };
    double total = area(boundary);
    for (const Polygon2& opening : openings) total -= area(opening);
    return std::max(total, 0.0);
}

void refine(Triangulation& cdt, double target_size, const SizeField& sizes, std::uint32_t surface_id,
            const document::UnitFactors& units) {
    // Slightly above h², so that an edge divided into pieces of h stays whole.
    protected_edge_squared = target_size * target_size * (1.0 + kProtectedSlack);
    refined_sizes = &sizes;
    struct Unset {
        ~Unset() { refined_sizes = nullptr; }
    } unset;
    Mesher mesher(cdt, RefinementCriteria(kTargetAreaFactor * target_size * target_size, &sizes));
    const std::size_t start = cdt.number_of_vertices();
    for (std::size_t step = 0; step < kMaxRefinementSteps && !mesher.done(); ++step) {
        if (step % kStepsPerCheck == 0) cancellation_point();
        if (cdt.number_of_vertices() - start >= kMaxAddedVertices) {
            throw Error(messages::kRefinementLimit, surface_id, document::quoted_length(target_size, units),
                        kMaxAddedVertices);
        }
        mesher.step();
    }
}

}  // namespace

RefinementEstimate estimated_refinement(const Polygon2& boundary, const std::vector<Polygon2>& openings,
                                        double target_size, document::ElementShape element_shape,
                                        std::span<const Point2> joined_corners) {
    const SizeField sizes(target_size, reentrant_corners(boundary, openings, joined_corners));
    const double points =
        kRefinedPointsPerSquare * domain_area(boundary, openings) / (target_size * target_size) + sizes.added_points();
    const double per_point =
        element_shape == document::ElementShape::Quad ? kQuadElementsPerPoint : kTrianglesPerPoint;
    // Beyond 2^63 a count stands for itself: far above any limit.
    const auto count = [](double x) {
        return x < 9.2e18 ? static_cast<std::uint64_t>(std::round(x)) : std::numeric_limits<std::uint64_t>::max();
    };
    return {count(points), count(points * per_point)};
}

PlanarMesh triangulate_plate_surface(const Polygon2& boundary, const std::vector<Polygon2>& openings,
                                     std::optional<double> target_size, document::ElementShape element_shape,
                                     std::uint32_t surface_id, std::span<const std::uint32_t> opening_ids,
                                     const InteriorFeatures& interior, const MeshGrading& grading,
                                     const document::UnitFactors& units) {
    const bool refined = target_size && *target_size > 0.0;
    if (refined) {
        // Refused at once rather than after minutes of refinement.
        const RefinementEstimate estimate =
            estimated_refinement(boundary, openings, *target_size, element_shape, grading.joined_corners);
        if (estimate.elements > kMaxSurfaceElements || estimate.points > kMaxAddedVertices) {
            throw Error(messages::kMeshTooLarge, surface_id, document::quoted_length(*target_size, units),
                        estimate.elements, estimate.points, kMaxSurfaceElements, kMaxAddedVertices);
        }
    }
    std::vector<const Polygon2*> loops{&boundary};
    for (const Polygon2& opening : openings) loops.push_back(&opening);

    Triangulation cdt;
    const std::vector<std::vector<Vertex>> vertices = insert_points(cdt, loops, interior.points, surface_id);
    check_crossings(loops, opening_ids, surface_id);
    PlanarMesh mesh;
    // No division without refinement.
    const double longest = refined ? *target_size : 0.0;
    const SizeField sizes =
        refined ? SizeField(*target_size, reentrant_corners(boundary, openings, grading.joined_corners)) : SizeField();
    mesh.divided_edges =
        insert_constraints(cdt, loops, vertices, longest, sizes, grading.held_points, opening_ids, surface_id);
    const InteriorEdges interior_edges =
        insert_interior_segments(cdt, vertices, loops, interior, longest, sizes, surface_id, units);
    mark_domain(cdt, interior_edges);
    if (refined) {
        refine(cdt, *target_size, sizes, surface_id, units);
        mark_domain(cdt, interior_edges);
    }

    // Points: the input points by input index (the first of equal ones), then
    // the added vertices in the triangulation's order.
    std::vector<std::pair<std::uint32_t, Vertex>> inputs;
    std::vector<Vertex> added;
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
        if (v->info().value == kAddedPoint) added.push_back(v);
        else inputs.emplace_back(v->info().value, v);
    }
    std::sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto add_point = [&](const Vertex& v, std::uint32_t input) {
        v->info().value = static_cast<std::uint32_t>(mesh.points.size());
        mesh.points.push_back({v->point().x(), v->point().y()});
        mesh.input_point.push_back(input);
    };
    for (const auto& [input, v] : inputs) add_point(v, input);
    for (const Vertex& v : added) {
        if (cdt.are_there_incident_constraints(v))
            mesh.added_on_constraints.push_back(static_cast<std::uint32_t>(mesh.points.size()));
        add_point(v, kAddedPoint);
    }

    // The faces of the domain: inside the boundary by the constraints that
    // bound it, so that no sliver between the boundary and points the
    // refinement put on it (a hair off the straight edge) is kept, and inside
    // the boundary and outside the openings by the even-odd rule, so that an
    // opening outside the boundary takes nothing.
    // An opening cuts something when a triangle inside the boundary lies
    // inside it, kept out of the domain or not.
    std::vector<std::uint32_t> idle(openings.size());
    for (std::uint32_t k = 0; k < idle.size(); ++k) idle[k] = k;
    std::vector<MeshElement> triangles;
    std::size_t faces = 0;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
        if (++faces % kItemsPerCheck == 0) cancellation_point();
        if (!f->is_in_domain() && idle.empty()) continue;
        MeshElement t;
        Point2 c;
        for (int i = 0; i < 3; ++i) {
            t.points[i] = f->vertex(i)->info().value;
            c.x += mesh.points[t.points[i]].x;
            c.y += mesh.points[t.points[i]].y;
        }
        c.x /= 3.0;
        c.y /= 3.0;
        if (!idle.empty() && crossing_rule_inside(c, boundary))
            std::erase_if(idle, [&](std::uint32_t k) { return crossing_rule_inside(c, openings[k]); });
        if (f->is_in_domain() && inside_surface(c, boundary, openings)) triangles.push_back(t);
    }
    if (triangles.empty())
        throw Error(messages::kMeshEmpty, surface_id);
    mesh.idle_openings = std::move(idle);

    if (element_shape != document::ElementShape::Quad) {
        mesh.elements = std::move(triangles);
        return mesh;
    }
    // The pieces of the interior segments stay element sides. A piece is
    // never split by the refinement (no longer than the target size), so
    // its two vertices are still neighbours.
    std::vector<std::array<std::uint32_t, 2>> kept;
    kept.reserve(interior_edges.pieces.size());
    for (const auto& [a, b] : interior_edges.pieces) kept.push_back({a->info().value, b->info().value});
    mesh.elements = pair_triangles_into_quads(mesh.points, triangles, kept);
    return mesh;
}

}  // namespace zelk::plates
