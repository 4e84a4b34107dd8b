// Plate surfaces and the plate elements a document gives itself: what they
// reference, their thickness and the shape of each element. Elements meshed
// from a surface by an earlier run are not looked at: meshing makes them
// again from the surface.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "preparation/validation_detail.hpp"

namespace zelk::preparation::detail {
namespace {

using Point = std::array<double, 3>;

// The element's own bound: a triangle of its corners at or below this area
// (m²) has no stiffness the element can compute.
constexpr double kMinCornerArea = 1e-9;
// A corner whose edges meet at a sine below this is straight (or folded
// back): the shape is flat there, whatever its size.
constexpr double kMinCornerSine = 1e-9;
constexpr std::size_t kTriangleCorners = 3;
constexpr std::size_t kQuadCorners = 4;

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point cross(const Point& a, const Point& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Point& a) { return std::sqrt(dot(a, a)); }

// The turn of the boundary at a corner: the cross product of the edge that
// arrives and the edge that leaves, twice the area of the triangle of the
// corner and its two neighbours, pointing to the side the boundary turns to.
struct Corner {
    Point turn;
    // Twice the area at or below which the corner counts as straight.
    double flat;
};

Corner corner(const Point& before, const Point& at, const Point& after) {
    const Point in = minus(at, before);
    const Point out = minus(after, at);
    return {cross(in, out), std::max(2.0 * kMinCornerArea, kMinCornerSine * norm(in) * norm(out))};
}

// What is wrong with the shape of an element, in order of precedence.
enum class Shape { Sound, TooLarge, ZeroArea, SelfCrossing, NotConvex };

struct ShapeVerdict {
    Shape shape = Shape::Sound;
    std::size_t corner = 0;  // the corner a NotConvex verdict is about
};

// A triangle has an area or none. A quad is sound when the boundary turns the
// same way at all four corners, each turn clearly away from straight: it is
// then convex, and each of the four triangles the element is made of has an
// area. Turns measured against the largest one: two turning the other way
// make a bow-tie, one (or a straight corner) a dent.
ShapeVerdict element_shape(const std::vector<Point>& p) {
    const std::size_t n = p.size();
    std::vector<Corner> corners;
    corners.reserve(n);
    for (std::size_t k = 0; k < n; ++k) corners.push_back(corner(p[(k + n - 1) % n], p[k], p[(k + 1) % n]));
    std::size_t largest = 0;
    for (std::size_t k = 1; k < n; ++k)
        if (norm(corners[k].turn) > norm(corners[largest].turn)) largest = k;
    const double largest_turn = norm(corners[largest].turn);
    if (!std::isfinite(largest_turn)) return {Shape::TooLarge};
    if (!(largest_turn > corners[largest].flat)) return {Shape::ZeroArea};
    if (n == kTriangleCorners) return {};

    const Point& reference = corners[largest].turn;
    std::size_t reversed = 0;
    std::size_t first_bad = n;
    for (std::size_t k = 0; k < n; ++k) {
        const double along = dot(corners[k].turn, reference) / largest_turn;
        if (along < -corners[k].flat) ++reversed;
        if (!(along > corners[k].flat) && first_bad == n) first_bad = k;
    }
    if (reversed >= 2) return {Shape::SelfCrossing};
    if (first_bad < n) return {Shape::NotConvex, first_bad};
    return {};
}

void check_element_shape(Context& ctx, const document::PlateElement& e, const std::vector<Point>& corners) {
    const ShapeVerdict verdict = element_shape(corners);
    switch (verdict.shape) {
        case Shape::Sound: return;
        case Shape::TooLarge:
            ctx.add("plate element {} is too large to compute: its nodes lie too far apart", e.id);
            return;
        case Shape::ZeroArea:
            ctx.add("plate element {} has (near-)zero area: its nodes lie on one line or coincide", e.id);
            return;
        case Shape::SelfCrossing:
            ctx.add("plate element {} crosses itself (a bow-tie): its nodes must follow its boundary around", e.id);
            return;
        case Shape::NotConvex:
            ctx.add("plate element {} is not convex at node {}: every corner angle of a quad must be below 180 "
                    "degrees",
                    e.id, e.node_ids[verdict.corner]);
            return;
    }
}

// An offset of this many thicknesses or more leaves a plate's own bending
// stiffness too few digits to solve on: its offset membrane adds 12 (e /
// t)^2 times that stiffness (1.2e9 times here), the sum keeps 7 of its 16
// digits, and each tenfold more offset takes two more. Measured on the
// slab of examples/plate_opening.json (200 mm thick): its deflection stays
// within 1e-6 of the limit for large offsets up to 1e4 thicknesses, drifts
// by 7e-5 at 3e4 and 1.5e-4 at 4e4, and from 5e4 the solve calls the model
// singular (before, offsets were taken up to 1e7 thicknesses).
constexpr double kMaxOffsetPerThickness = 1e4;

void check_offset(Context& ctx, std::string_view kind, std::uint32_t id, double offset, double thickness) {
    // A refused thickness has its finding already.
    if (!(std::isfinite(thickness) && thickness > 0.0) || std::fabs(offset) < kMaxOffsetPerThickness * thickness)
        return;
    ctx.add("{} {} has an offset too large to compute: from {} times its thickness of {} on, its bending "
            "stiffness is lost beside that of its offset membrane",
            kind, id, Real{kMaxOffsetPerThickness}, Real{thickness});
}

void check_element(Context& ctx, const document::PlateElement& e,
                   const std::unordered_map<std::uint32_t, const document::Node*>& nodes, double to_metres) {
    if (!ctx.materials.contains(e.material))
        ctx.add("plate element {} references missing material {}", e.id, e.material);
    require_positive(ctx, "plate element", e.id, "thickness", e.thickness);
    check_offset(ctx, "plate element", e.id, e.offset, e.thickness);

    const std::size_t count = e.node_ids.size();
    if (count != kTriangleCorners && count != kQuadCorners) {
        ctx.add("plate element {} has {} nodes: a plate element is a triangle (3 nodes) or a quad (4 nodes)", e.id,
                count);
        return;
    }
    bool complete = true;
    IdSet seen;
    std::vector<Point> corners;
    corners.reserve(count);
    for (const std::uint32_t id : e.node_ids) {
        if (!seen.insert(id).second) {
            ctx.add("plate element {} lists node {} more than once", e.id, id);
            complete = false;
            continue;
        }
        const auto it = nodes.find(id);
        if (it == nodes.end()) {
            ctx.add("plate element {} references missing node {}", e.id, id);
            complete = false;
            continue;
        }
        const document::Node& node = *it->second;
        corners.push_back({node.X * to_metres, node.Y * to_metres, node.Z * to_metres});
    }
    if (complete) check_element_shape(ctx, e, corners);
}

}  // namespace

void check_plates(Context& ctx) {
    for (const auto& s : ctx.model.plate_surfaces) {
        if (!ctx.materials.contains(s.material))
            ctx.add("plate surface {} references missing material {}", s.id, s.material);
        require_positive(ctx, "plate surface", s.id, "thickness", s.thickness);
        check_offset(ctx, "plate surface", s.id, s.offset, s.thickness);
    }

    // Later records win, as in every id look-up of the engine.
    std::unordered_map<std::uint32_t, const document::Node*> nodes;
    for (const auto& n : ctx.model.nodes) nodes[n.id] = &n;
    const double to_metres = metres_per_length_unit(ctx.document.settings.unit_settings.lengthUnit);
    for (const auto& e : ctx.model.plate_elements)
        if (given_plate_element(e)) check_element(ctx, e, nodes, to_metres);
}

}  // namespace zelk::preparation::detail
