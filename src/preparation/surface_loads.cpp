#include "preparation/surface_loads.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "elements/member_frame.hpp"
#include "plates/plate_loads.hpp"
#include "preparation/messages.hpp"
#include "preparation/validation_detail.hpp"

namespace zelk::preparation {
namespace {

using document::DistributedLoad;
using document::Member;
using document::SurfaceLoad;
using document::SurfaceLoadVertex;
using elements::Vec3;

// Geometric tolerances of the distribution, in metres (the working copy's
// unit) or in the plain ratios they compare.
constexpr double kPlaneTolerance = 1e-7;     // normal, edge and distance to the plane
constexpr double kTurnTolerance = 1e-12;     // turns and clip values that count as zero
constexpr double kMinProjectedLength = 1e-12;
constexpr double kMinOverlap = 1e-9;         // covered fraction of a member
constexpr double kParallel = 0.995;          // |cos| of members taken as parallel
constexpr double kMinStripWidth = 1e-9;
// Carriers whose perpendicular coordinates differ by no more than this lie on
// one line (the pieces of a split member, members end to end).
constexpr double kSameLine = 1e-9;
// A polygon whose area the plates that carry it cover up to this share is
// left to them whole.
constexpr double kPlateCoveredShare = 1e-9;

// A point or vector in a plane frame.
struct Pt {
    double s = 0.0;
    double t = 0.0;
};

Pt operator-(Pt a, Pt b) { return {a.s - b.s, a.t - b.t}; }
Pt operator+(Pt a, Pt b) { return {a.s + b.s, a.t + b.t}; }
Pt operator*(double k, Pt a) { return {k * a.s, k * a.t}; }
double cross(Pt a, Pt b) { return a.s * b.t - a.t * b.s; }
double dot(Pt a, Pt b) { return a.s * b.s + a.t * b.t; }

Vec3 vec(const SurfaceLoadVertex& v) { return {v.X, v.Y, v.Z}; }

// The plane of a polygon: origin, unit normal and two in-plane unit axes.
struct PlaneFrame {
    Vec3 origin;
    Vec3 normal;
    Vec3 u;
    Vec3 w;

    Pt project(const Vec3& p) const {
        const Vec3 d = p - origin;
        return {d.dot(u), d.dot(w)};
    }
    double distance(const Vec3& p) const { return std::abs((p - origin).dot(normal)); }
};

// The member part that a polygon covers.
struct Overlap {
    const Member* member;
    double lambda0;
    double lambda1;
    double length;  // projected length of the whole member
    Pt direction;   // unit, plane coordinates
    Pt midpoint;    // of the covered part
};

struct Carrier {
    const Overlap* overlap;
    double c;  // coordinate across the distribution axis
};

PlaneFrame polygon_frame(const SurfaceLoad& load) {
    const auto& poly = load.polygon;
    const Vec3 origin = vec(poly.front());
    std::optional<Vec3> u;
    std::optional<Vec3> normal;
    for (std::size_t k = 2; k < poly.size(); ++k) {
        const Vec3 a = vec(poly[k - 1]) - origin;
        const Vec3 b = vec(poly[k]) - origin;
        if (!u && a.norm() > kPlaneTolerance) u = a / a.norm();
        const Vec3 n = a.cross(b);
        if (n.norm() > kPlaneTolerance) {
            normal = n / n.norm();
            break;
        }
    }
    if (!normal) throw Error(messages::kSurfaceLoadDegenerate, load.id);
    if (!u) throw Error(messages::kSurfaceLoadNoEdge, load.id);
    for (const auto& v : poly)
        if (!(std::abs((vec(v) - origin).dot(*normal)) <= kPlaneTolerance))
            throw Error(messages::kSurfaceLoadNotPlanar, load.id);
    Vec3 w = normal->cross(*u);
    w /= w.norm();
    return {origin, *normal, *u, w};
}

void require_convex(const SurfaceLoad& load, const std::vector<Pt>& poly) {
    const std::size_t m = poly.size();
    int sign = 0;
    bool ok = true;
    for (std::size_t j = 0; j < m && ok; ++j) {
        const Pt a = poly[j];
        const Pt b = poly[(j + 1) % m];
        const Pt c = poly[(j + 2) % m];
        const double x = cross(b - a, c - b);
        if (std::abs(x) <= kTurnTolerance) continue;
        const int s = x > 0.0 ? 1 : -1;
        if (sign == 0) sign = s;
        else if (s != sign) ok = false;
    }
    if (!ok || sign == 0)
        throw Error(messages::kSurfaceLoadNotConvex, load.id);
}

double doubled_signed_area(const std::vector<Pt>& poly) {
    double sum = 0.0;
    for (std::size_t j = 0; j < poly.size(); ++j) sum += cross(poly[j], poly[(j + 1) % poly.size()]);
    return sum;
}

double area(const std::vector<Pt>& poly) { return 0.5 * std::abs(doubled_signed_area(poly)); }

// The side of the line through a and b on which x lies, 0 within
// kPlaneTolerance of it (a and b apart by more than that).
int side(Pt x, Pt a, Pt b) {
    const Pt d = b - a;
    const double distance = cross(d, x - a) / std::sqrt(dot(d, d));
    if (std::abs(distance) <= kPlaneTolerance) return 0;
    return distance > 0.0 ? 1 : -1;
}

// The corners of an outline that draw it, by their indices: without a
// corner on the next one (the first given again at the end) and without the
// tip of a spike (the outline going out and back along one line), neither
// of which adds an edge that could cross another.
std::vector<std::size_t> outline_corners(const std::vector<Pt>& corners) {
    std::vector<std::size_t> kept(corners.size());
    std::iota(kept.begin(), kept.end(), std::size_t{0});
    std::size_t k = 0;
    while (kept.size() >= 3 && k < kept.size()) {
        const std::size_t m = kept.size();
        const Pt u = corners[kept[(k + m - 1) % m]];
        const Pt v = corners[kept[k]];
        const Pt w = corners[kept[(k + 1) % m]];
        const Pt in = v - u;
        const Pt out = w - v;
        if (std::sqrt(dot(out, out)) <= kPlaneTolerance) {
            // Of two corners in one place the first given stays.
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(kept[k] < kept[(k + 1) % m] ? (k + 1) % m : k));
            k = 0;
        } else if (dot(in, out) < 0.0 &&
                   std::abs(cross(in, out)) <= kPlaneTolerance * std::sqrt(std::max(dot(in, in), dot(out, out)))) {
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(k));
            k = 0;
        } else {
            ++k;
        }
    }
    return kept;
}

// The first two edges of an outline that cross each other (see
// crossing_polygon_edges), edges taken in order and each against those after
// it.
std::optional<PolygonEdgeCrossing> first_crossing(const std::vector<Pt>& corners) {
    const std::vector<std::size_t> kept = outline_corners(corners);
    const std::size_t m = kept.size();
    if (m < 4) return std::nullopt;
    const auto at = [&](std::size_t k) { return corners[kept[k % m]]; };
    // Whether the outline passes through its corner k, which lies on the
    // line through p and q, from one side of it to the other.
    const auto passes = [&](std::size_t k, Pt p, Pt q) {
        return side(at(k + m - 1), p, q) * side(at(k + 1), p, q) < 0;
    };
    // Whether two edges that lie along one line share a length.
    const auto overlap = [](Pt a, Pt b, Pt p, Pt q) {
        if (dot(b - a, b - a) < dot(q - p, q - p)) {
            std::swap(a, p);
            std::swap(b, q);
        }
        if (side(p, a, b) != 0 || side(q, a, b) != 0) return false;
        const double length = std::sqrt(dot(b - a, b - a));
        const Pt along = (1.0 / length) * (b - a);
        const double tp = dot(p - a, along);
        const double tq = dot(q - a, along);
        return std::min(length, std::max(tp, tq)) - std::max(0.0, std::min(tp, tq)) > kPlaneTolerance;
    };
    const auto edges_cross = [&](std::size_t i, std::size_t j) {
        const Pt a = at(i);
        const Pt b = at(i + 1);
        const Pt p = at(j);
        const Pt q = at(j + 1);
        const int sp = side(p, a, b);
        const int sq = side(q, a, b);
        const int sa = side(a, p, q);
        const int sb = side(b, p, q);
        if (sp * sq < 0 && sa * sb < 0) return true;
        // A corner of one on the inside of the other.
        if (sp * sq < 0 && (sa == 0) != (sb == 0)) return passes(sa == 0 ? i : i + 1, p, q);
        if (sa * sb < 0 && (sp == 0) != (sq == 0)) return passes(sp == 0 ? j : j + 1, a, b);
        if ((sp == 0 && sq == 0) || (sa == 0 && sb == 0)) return overlap(a, b, p, q);
        return false;
    };
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 2; j < m; ++j) {
            if (i == 0 && j + 1 == m) continue;  // neighbours across the first corner
            if (edges_cross(i, j)) return PolygonEdgeCrossing{kept[i], kept[(i + 1) % m], kept[j], kept[(j + 1) % m]};
        }
    return std::nullopt;
}

// The covered parameter range [lambda0, lambda1] of the segment p0 -> p1, or
// none (Cyrus-Beck against the convex polygon, inside positive).
std::optional<std::pair<double, double>> clip(const std::vector<Pt>& poly, double orientation, Pt p0, Pt p1) {
    double lambda_in = 0.0;
    double lambda_out = 1.0;
    const std::size_t m = poly.size();
    for (std::size_t j = 0; j < m; ++j) {
        const Pt a = poly[j];
        const Pt edge = poly[(j + 1) % m] - a;
        const double f0 = orientation * cross(edge, p0 - a);
        const double f1 = orientation * cross(edge, p1 - a);
        if (f0 < -kTurnTolerance) {
            if (f1 < -kTurnTolerance || std::abs(f0 - f1) <= kTurnTolerance) return std::nullopt;
            lambda_in = std::max(lambda_in, f0 / (f0 - f1));
        } else if (f1 < -kTurnTolerance) {
            if (std::abs(f0 - f1) <= kTurnTolerance) return std::nullopt;
            lambda_out = std::min(lambda_out, f0 / (f0 - f1));
        }
        if (lambda_in - lambda_out > kTurnTolerance) return std::nullopt;
    }
    const double lambda0 = std::min(1.0, std::max(0.0, lambda_in));
    const double lambda1 = std::min(1.0, std::max(0.0, lambda_out));
    if (lambda1 - lambda0 <= kMinOverlap) return std::nullopt;
    return std::make_pair(lambda0, lambda1);
}

// The area of the part of `poly` where across(p) <= c: the polygon clipped
// by one half-plane.
template <class Across>
double area_below(const std::vector<Pt>& poly, Across across, double c) {
    std::vector<Pt> kept;
    const std::size_t m = poly.size();
    for (std::size_t j = 0; j < m; ++j) {
        const Pt p = poly[j];
        const Pt q = poly[(j + 1) % m];
        const double gp = across(p);
        const double gq = across(q);
        if (gp <= c) kept.push_back(p);
        if ((gp <= c) != (gq <= c)) kept.push_back(p + ((c - gp) / (gq - gp)) * (q - p));
    }
    return kept.size() < 3 ? 0.0 : area(kept);
}

// The member loads of one surface load, or why it has none.
struct MemberLoads {
    std::vector<DistributedLoad> loads;
    std::optional<Error> failure;
    // Whether some of the polygon lies over plate elements, and the share of
    // its area that does not.
    bool over_plates = false;
    double uncovered_share = 1.0;
    double uncovered_area = 0.0;
    // The plate surfaces in its plane whose outline the polygon overlaps.
    std::vector<std::uint32_t> surfaces;
};

// The outline of a plate surface, by its corners.
struct SurfaceOutline {
    std::uint32_t id = 0;
    std::vector<Vec3> corners;
};

// A surface load's polygon in its own plane: the frame, the corners in
// plane coordinates (and as an outline turning anticlockwise), the sense
// they turn in and the area.
struct LoadPolygon {
    PlaneFrame frame;
    std::vector<Pt> corners;
    plates::Polygon2 outline;
    double orientation = 1.0;
    double area = 0.0;
};

// The frame of a surface load's polygon and its corners in plane
// coordinates.
std::pair<PlaneFrame, std::vector<Pt>> plane_corners(const SurfaceLoad& load) {
    if (load.polygon.size() < 3) throw Error(messages::kSurfaceLoadTooFewVertices, load.id);
    std::pair<PlaneFrame, std::vector<Pt>> out{polygon_frame(load), {}};
    out.second.reserve(load.polygon.size());
    for (const auto& v : load.polygon) out.second.push_back(out.first.project(vec(v)));
    return out;
}

LoadPolygon load_polygon(const SurfaceLoad& load) {
    auto [frame, corners] = plane_corners(load);
    LoadPolygon p{frame, std::move(corners), {}, 1.0, 0.0};
    require_convex(load, p.corners);
    p.orientation = doubled_signed_area(p.corners) >= 0.0 ? 1.0 : -1.0;
    for (const Pt& c : p.corners) p.outline.push_back({c.s, c.t});
    if (p.orientation < 0.0) std::reverse(p.outline.begin(), p.outline.end());
    p.area = area(p.corners);
    return p;
}

// The part of a convex polygon in 3D (projected into the load's plane) that
// the load's polygon covers, in plane coordinates.
std::vector<Pt> covered_part(const LoadPolygon& load, const std::vector<Vec3>& corners) {
    plates::Polygon2 subject;
    for (const Vec3& c : corners) {
        const Pt p = load.frame.project(c);
        subject.push_back({p.s, p.t});
    }
    std::vector<Pt> part;
    for (const plates::Point2& p : plates::clip_to_convex(std::move(subject), load.outline)) part.push_back({p.x, p.y});
    return part;
}

// The pieces of the polygon under the plate elements in its plane, and
// their area.
struct PlateCover {
    std::vector<std::vector<Pt>> pieces;
    double area = 0.0;
};

PlateCover plate_cover(const LoadPolygon& load, const std::vector<std::vector<Vec3>>& plates) {
    PlateCover cover;
    for (const std::vector<Vec3>& corners : plates) {
        std::vector<Pt> piece = covered_part(load, corners);
        if (piece.size() < 3) continue;
        const double piece_area = area(piece);
        if (!(piece_area > 0.0)) continue;
        cover.area += piece_area;
        cover.pieces.push_back(std::move(piece));
    }
    return cover;
}

// The members in the polygon's plane whose projection it covers in part.
std::vector<Overlap> member_overlaps(const LoadPolygon& load, const std::vector<Member>& members,
                                     const elements::NodeMap& nodes) {
    const PlaneFrame& frame = load.frame;
    std::vector<Overlap> overlaps;
    for (const Member& member : members) {
        for (const std::uint32_t node : {member.start_node_id, member.end_node_id})
            if (!nodes.contains(node))
                throw Error(messages::kSurfaceLoadNodeMissing, node, document::drawn_member_id(member));
        const Vec3 p = elements::member_start_position(member, nodes);
        const Vec3 q = elements::member_end_position(member, nodes);
        if (!(frame.distance(p) <= kPlaneTolerance && frame.distance(q) <= kPlaneTolerance)) continue;
        const Pt p0 = frame.project(p);
        const Pt p1 = frame.project(q);
        const double length = std::sqrt(dot(p1 - p0, p1 - p0));
        if (length <= kMinProjectedLength)
            throw Error(messages::kSurfaceLoadZeroLengthMember, document::drawn_member_id(member));
        const auto range = clip(load.corners, load.orientation, p0, p1);
        if (!range) continue;
        const auto [lambda0, lambda1] = *range;
        overlaps.push_back({&member, lambda0, lambda1, length, (1.0 / length) * (p1 - p0),
                            p0 + (0.5 * (lambda0 + lambda1)) * (p1 - p0)});
    }
    return overlaps;
}

// The axis along which the load spans: given, or the direction whose
// members the polygon covers most, each member by the share of it covered
// (none where no member covers any). A piece of a member counts for its
// share of the member as drawn (`drawn_share`): cutting a member, at a
// point load of any load case or for the analysis, leaves the vote as the
// members as drawn cast it.
std::optional<Pt> distribution_axis(const SurfaceLoad& load, const PlaneFrame& frame,
                                    const std::vector<Overlap>& overlaps) {
    if (load.distribution_direction) {
        const Vec3 d(load.distribution_direction->at(0), load.distribution_direction->at(1),
                     load.distribution_direction->at(2));
        const Pt in_plane{d.dot(frame.u), d.dot(frame.w)};
        const double norm = std::sqrt(dot(in_plane, in_plane));
        if (!(norm > 1e-12)) throw Error(messages::kSurfaceLoadInvalidDirection, load.id);
        return (1.0 / norm) * in_plane;
    }
    const Overlap* best = nullptr;
    double best_sum = 0.0;
    for (const Overlap& i : overlaps) {
        double sum = 0.0;
        for (const Overlap& j : overlaps)
            if (std::abs(dot(j.direction, i.direction)) >= kParallel)
                sum += (j.lambda1 - j.lambda0) * j.member->drawn_share;
        if (sum > best_sum + 1e-12) {
            best = &i;
            best_sum = sum;
        }
    }
    if (best == nullptr) return std::nullopt;
    return best->direction;
}

// The member loads of the carriers (sorted across `axis`): carriers on one
// line share its strip. Each line takes the load on its strip of the
// polygon, from the midline with the line below (or the polygon's lowest
// point) to the midline with the line above (or its highest), spread evenly
// over the length its carriers cover. The strips tile the polygon, so the
// carriers together take the pressure times the polygon's area, whatever its
// shape; where plates carry part of it, each strip less what they carry.
std::vector<DistributedLoad> strip_loads(const SurfaceLoad& load, const LoadPolygon& polygon, Pt axis,
                                         const std::vector<Carrier>& carriers, const PlateCover* plates) {
    const auto across = [&](Pt p) { return cross(axis, p); };
    const std::vector<Pt>& poly = polygon.corners;
    double c_min = across(poly.front());
    double c_max = c_min;
    for (const Pt& p : poly) {
        c_min = std::min(c_min, across(p));
        c_max = std::max(c_max, across(p));
    }
    struct Line {
        double c;
        std::size_t first;
        std::size_t end;
    };
    std::vector<Line> lines;
    for (std::size_t i = 0; i < carriers.size(); ++i) {
        if (lines.empty() || carriers[i].c - lines.back().c > kSameLine) lines.push_back({carriers[i].c, i, i});
        lines.back().end = i + 1;
    }
    const auto plates_below = [&](double c) {
        double sum = 0.0;
        for (const std::vector<Pt>& piece : plates->pieces) sum += area_below(piece, across, c);
        return sum;
    };
    std::vector<DistributedLoad> result;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const bool first = l == 0;
        const bool last = l + 1 == lines.size();
        const double low = first ? c_min : 0.5 * (lines[l - 1].c + lines[l].c);
        const double high = last ? c_max : 0.5 * (lines[l].c + lines[l + 1].c);
        if (high - low <= kMinStripWidth) continue;
        const double below_low = first ? 0.0 : area_below(poly, across, low);
        const double below_high = last ? polygon.area : area_below(poly, across, high);
        double covered = 0.0;
        for (std::size_t i = lines[l].first; i < lines[l].end; ++i) {
            const Overlap& o = *carriers[i].overlap;
            covered += o.length * (o.lambda1 - o.lambda0);
        }
        double strip = below_high - below_low;
        if (plates != nullptr) {
            strip -= plates_below(high) - plates_below(low);
            // A strip under the plates alone has nothing for its carriers.
            if (strip <= kPlateCoveredShare * polygon.area) continue;
        }
        const double intensity = load.magnitude * strip / covered;
        for (std::size_t i = lines[l].first; i < lines[l].end; ++i) {
            const Overlap& o = *carriers[i].overlap;
            if (document::member_kind(*o.member).catenary)
                throw Error(messages::kSurfaceLoadOnCable, load.id, document::drawn_member_id(*o.member),
                            detail::kCableLineLoadAdvice);
            result.push_back({load.id, o.member->id, intensity, load.direction, o.lambda0, o.lambda1, intensity});
        }
    }
    return result;
}

// `plates`: the corners of the plate elements that carry the load (empty
// when none does). The members then take only the part of the polygon that
// lies over none of them. `outlines`: the plate surfaces in the load's
// plane, for the record of those whose outline it overlaps.
MemberLoads member_loads_of(const SurfaceLoad& load, const std::vector<Member>& members,
                            const elements::NodeMap& nodes, const std::vector<std::vector<Vec3>>& plates,
                            const std::vector<SurfaceOutline>& outlines) {
    const LoadPolygon polygon = load_polygon(load);
    const PlateCover cover = plate_cover(polygon, plates);
    const double total_area = polygon.area;
    const double uncovered = std::max(0.0, total_area - cover.area);
    MemberLoads out;
    out.over_plates = !cover.pieces.empty();
    out.uncovered_share = total_area > 0.0 ? uncovered / total_area : 0.0;
    out.uncovered_area = uncovered;
    // Plate surfaces the polygon overlaps, openings included: the part of it
    // over no plate element lies in an opening or beyond their outlines.
    for (const SurfaceOutline& s : outlines) {
        const std::vector<Pt> overlap = covered_part(polygon, s.corners);
        if (overlap.size() >= 3 && area(overlap) > kPlateCoveredShare * total_area) out.surfaces.push_back(s.id);
    }
    const auto failed = [&](Error refusal) {
        out.failure = std::move(refusal);
        return out;
    };
    if (out.over_plates && uncovered <= kPlateCoveredShare * total_area) return out;

    const std::vector<Overlap> overlaps = member_overlaps(polygon, members, nodes);
    if (overlaps.empty()) return failed(Error(messages::kSurfaceLoadNoMembers, load.id));
    const std::optional<Pt> axis = distribution_axis(load, polygon.frame, overlaps);
    if (!axis) return failed(Error(messages::kSurfaceLoadNoAxis, load.id));

    std::vector<Carrier> carriers;
    for (const Overlap& o : overlaps)
        if (std::abs(dot(o.direction, *axis)) >= kParallel) carriers.push_back({&o, cross(*axis, o.midpoint)});
    if (carriers.empty()) return failed(Error(messages::kSurfaceLoadNoParallelMembers, load.id));
    std::stable_sort(carriers.begin(), carriers.end(), [](const Carrier& a, const Carrier& b) { return a.c < b.c; });

    std::vector<DistributedLoad> result =
        strip_loads(load, polygon, *axis, carriers, out.over_plates ? &cover : nullptr);
    if (result.empty()) return failed(Error(messages::kSurfaceLoadNothingGenerated, load.id));
    out.loads = std::move(result);
    return out;
}

}  // namespace

std::vector<SurfaceLoadShortfall> distribute_surface_loads(document::ZELK& document) {
    document::Model& model = document.model;
    elements::NodeMap nodes;
    nodes.reserve(model.nodes.size());
    for (const auto& n : model.nodes) nodes[n.id] = &n;

    std::vector<SurfaceLoadShortfall> shortfalls;
    for (document::LoadCase& lc : document.analysis.load_cases) {
        std::vector<DistributedLoad> derived;
        for (const SurfaceLoad& load : lc.surface_loads) {
            // The plate elements in the load's plane, by their corners: each
            // carries the part of the polygon over it.
            std::vector<std::vector<Vec3>> plates;
            const std::optional<plates::SurfaceLoadPlane> plane =
                model.plate_elements.empty() ? std::nullopt : plates::surface_load_plane(load.polygon);
            for (std::size_t e = 0; plane && e < model.plate_elements.size(); ++e) {
                const plates::PlateCorners corners =
                    plates::plate_element_node_coordinates(model.plate_elements[e], nodes);
                if (plates::corners_in_plane(*plane, corners)) plates.push_back(corners);
            }
            std::vector<SurfaceOutline> outlines;
            for (std::size_t k = 0; plane && k < model.plate_surfaces.size(); ++k) {
                const document::PlateSurface& surface = model.plate_surfaces[k];
                SurfaceOutline o{surface.id, {}};
                for (const std::uint32_t id : surface.boundary_node_ids) {
                    const auto node = nodes.find(id);
                    if (node != nodes.end()) o.corners.emplace_back(node->second->X, node->second->Y, node->second->Z);
                }
                if (plates::corners_in_plane(*plane, o.corners)) outlines.push_back(std::move(o));
            }
            MemberLoads loads = member_loads_of(load, model.members, nodes, plates, outlines);
            if (loads.failure) {
                // Over no plate a load that no member can take is an error;
                // partly over plates the rest of it is reported with the
                // results.
                if (!loads.over_plates) throw *loads.failure;
                shortfalls.push_back({lc.id, load.id, loads.uncovered_share, 0.0, {}});
                continue;
            }
            // The members carry what lies over an opening or beyond a
            // plate's outline: told with the results.
            if (!loads.loads.empty() && !loads.surfaces.empty() &&
                loads.uncovered_share > kPlateCoveredShare) {
                shortfalls.push_back(
                    {lc.id, load.id, 0.0, load.magnitude * loads.uncovered_area, std::move(loads.surfaces)});
            }
            derived.insert(derived.end(), loads.loads.begin(), loads.loads.end());
        }
        lc.derived_distributed_loads = std::move(derived);
    }

    const document::AnalysisOptions& options = document.analysis.options;
    const std::optional<plates::SelfWeight> weight = plates::self_weight(options);
    if (!weight) return shortfalls;
    const Vec3 down = weight->down;
    const double factor = weight->acceleration;

    std::unordered_map<std::uint32_t, const document::Section*> sections;
    for (const auto& s : model.sections) sections[s.id] = &s;
    std::unordered_map<std::uint32_t, const document::Material*> materials;
    for (const auto& m : model.materials) materials[m.id] = &m;

    std::vector<DistributedLoad> weights;
    for (const Member& member : model.members) {
        // A rigid link has no mass of its own; a cable's weight is part of
        // its own element.
        if (!document::member_kind(member).has_mass) continue;
        double q = member.weight;
        if (q == 0.0) {
            const auto [section, material] = elements::find_section_and_material(member, sections, materials);
            if (material == nullptr) continue;
            q = material->density * section->area * factor;
        }
        if (q == 0.0) continue;
        weights.push_back({0, member.id, q, {down.x(), down.y(), down.z()}, 0.0, 1.0, q});
    }
    for (document::LoadCase& lc : document.analysis.load_cases) {
        if (lc.id != *options.self_weight_load_case_id) continue;
        lc.derived_distributed_loads.insert(lc.derived_distributed_loads.end(), weights.begin(), weights.end());
        break;
    }
    return shortfalls;
}

std::optional<PolygonEdgeCrossing> crossing_polygon_edges(const document::SurfaceLoad& load) {
    return first_crossing(plane_corners(load).second);
}

}  // namespace zelk::preparation
