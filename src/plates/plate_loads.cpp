/*
 * Turns the self-weight, pressures and surface loads of one plate element into a force vector with
 * seven values per node, of which the load functions fill the first three. A surface load takes
 * the longest path: its polygon gives a plane, the element's corners are projected into it, each
 * triangle of the element is clipped against the polygon, and the covered area is shared among the
 * nodes. The pressure index holds no forces; it only finds the records that apply to an element.
 * Moments from an offset come last, since they are computed from forces already in the vector.
 */
#include "plates/plate_loads.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <variant>

#include "core/error.hpp"
#include "core/log.hpp"
#include "elements/member_loads.hpp"
#include "plates/messages.hpp"

namespace zelk::plates {
namespace {

// Normals up to this length span no plane (projected pressure, polygon).
constexpr double kMinNormal = 1e-9;
// Distance (m) of an element's centroid from a polygon's plane that still
// counts as in it.
constexpr double kCoverPlaneDistance = 1e-6;

Vec3 vertex(const document::SurfaceLoadVertex& v) { return {v.X, v.Y, v.Z}; }
Vec3 vec(const document::LoadVector& v) { return {v[0], v[1], v[2]}; }

// The same force at every node of the element.
PlateVector equal_nodal_forces(std::size_t node_count, const Vec3& force) {
    PlateVector f = PlateVector::Zero(kPlateNodeDofs * static_cast<int>(node_count));
    for (int a = 0; a < static_cast<int>(node_count); ++a) f.segment<3>(kPlateNodeDofs * a) = force;
    return f;
}

}  // namespace

std::optional<SelfWeight> self_weight(const document::AnalysisOptions& options) {
    if (!options.enable_self_weight || options.gravity_factor == 0.0 || !options.self_weight_load_case_id)
        return std::nullopt;
    // The factor's sign is dropped here: -9.81 and 9.81 give the same acceleration.
    return SelfWeight{elements::gravity_down(options), std::abs(options.gravity_factor)};
}

PlateVector plate_self_weight_nodal_forces(const PlateCorners& corners, double density, double thickness,
                                           const SelfWeight& weight, double factor) {
    const std::size_t count = corners.size();
    // With density 2500, thickness 0.2, acceleration 10, factor 1 and an area of 4 over four
    // corners, each node gets 2500 · 0.2 · 10 · 1 = 5000.
    const double share = density * thickness * weight.acceleration *
                         (plate_element_area(corners) / static_cast<double>(count)) * factor;
    return equal_nodal_forces(count, share * weight.down);
}

void carry_through_arm(PlateVector& forces, const Vec3& arm) {
    // A tolerance of 0.0 means that only an exactly zero arm returns early.
    if (arm.isZero(0.0)) return;
    // Integer division leaves out any turns stored after the nodes: 28 + 2 values still give four
    // nodes.
    for (int a = 0; a < static_cast<int>(forces.size() / kPlateNodeDofs); ++a) {
        const Vec3 force = forces.segment<3>(kPlateNodeDofs * a);
        // Adds to the moments and leaves the force as it is, so a second call on the same vector
        // would count the arm twice. An arm (0, 0, 0.1) with force (10, 0, 0) adds the moment (0,
        // 1, 0).
        forces.segment<3>(kPlateNodeDofs * a + 3) += arm.cross(force);
    }
}

PlatePressureIndex::PlatePressureIndex(std::span<const document::PlatePressure> pressures) {
    using Target = document::PlatePressureTarget;
    const auto targets_of = [&](const document::PlatePressure& p) -> std::pair<Targets*, std::uint32_t> {
        if (const auto* e = std::get_if<Target::Element>(&p.target.value)) return {&elements_, e->plate_element_id};
        return {&surfaces_, std::get<Target::Surface>(p.target.value).surface_id};
    };
    // Counted first, then each id given its run and the runs filled in
    // record order: linear in the records.
    for (const document::PlatePressure& p : pressures) {
        const auto [targets, id] = targets_of(p);
        // A new id starts at (0, 0), so `second` is a plain count after this pass.
        ++targets->runs[id].second;
    }
    for (Targets* targets : {&elements_, &surfaces_}) {
        std::size_t first = 0;
        for (auto& [id, run] : targets->runs) {
            run.first = first;
            first += run.second;
            // The count becomes the write position of the last pass, which brings it back to the
            // full count. Targets 7, 9, 7 give runs of two and one, and the records of 7 end up
            // side by side whichever id the map yields first.
            run.second = 0;
        }
        targets->records.resize(first);
    }
    for (const document::PlatePressure& p : pressures) {
        const auto [targets, id] = targets_of(p);
        auto& run = targets->runs[id];
        targets->records[run.first + run.second++] = &p;
    }
}

std::span<const PlatePressureIndex::Record> PlatePressureIndex::find(const Targets& targets, std::uint32_t id) {
    const auto it = targets.runs.find(id);
    if (it == targets.runs.end()) return {};
    return std::span<const Record>(targets.records).subspan(it->second.first, it->second.second);
}

PlateVector plate_pressure_nodal_forces(const PlateCorners& corners, const document::PlatePressure& pressure,
                                        double factor) {
    const std::size_t count = corners.size();
    const Vec3 direction = vec(pressure.direction);
    const double length = direction.norm();
    // Written as a negation so that a NaN length also gives zero forces.
    if (!(length > kMinPressureDirection)) return equal_nodal_forces(count, Vec3::Zero());
    const Vec3 u = direction / length;
    const double area = plate_element_area(corners);

    double projection = 1.0;
    if (pressure.projected) {
        projection = std::abs(u.z());
        if (count >= 3) {
            const Vec3 n = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
            // The absolute value makes the corner order and the loaded side irrelevant. A
            // horizontal element under direction (0, 3, 4) has u = (0, 0.6, 0.8) and projection
            // 0.8.
            if (n.norm() > kMinNormal) projection = std::abs(n.normalized().dot(u));
        }
    }
    const double share = pressure.magnitude * factor * projection * (area / static_cast<double>(count));
    return equal_nodal_forces(count, share * u);
}

std::optional<SurfaceLoadPlane> surface_load_plane(const std::vector<document::SurfaceLoadVertex>& polygon) {
    const std::size_t m = polygon.size();
    if (m < 3) return std::nullopt;
    const Vec3 origin = vertex(polygon.front());
    std::optional<Vec3> normal;
    // Fans out from the first vertex past collinear starts: for (0,0,0), (1,0,0), (2,0,0), (2,2,0)
    // the first pair gives a zero cross product, the second (0, 0, 4).
    for (std::size_t i = 1; i + 1 < m && !normal; ++i) {
        const Vec3 n = (vertex(polygon[i]) - origin).cross(vertex(polygon[i + 1]) - origin);
        if (n.norm() > kMinNormal) normal = n / n.norm();
    }
    if (!normal) throw Error(messages::kSurfaceLoadDegenerate);
    std::optional<Vec3> a;
    for (std::size_t k = 1; k < m && !a; ++k) {
        const Vec3 d = vertex(polygon[k]) - origin;
        const Vec3 w = d - normal->dot(d) * *normal;
        if (w.norm() > kMinNormal) a = w / w.norm();
    }
    if (!a) throw Error(messages::kSurfaceLoadDegenerate);
    SurfaceLoadPlane plane{origin, *normal, *a, normal->cross(*a).normalized(), {}};
    std::vector<Vec3> points;
    points.reserve(m);
    for (const auto& v : polygon) points.push_back(vertex(v));
    plane.polygon = project_to_plane(points, plane.origin, plane.u, plane.v);
    // Counter-clockwise in (u, v), so that it can clip as well as be clipped.
    if (doubled_signed_area(plane.polygon) < 0.0) std::reverse(plane.polygon.begin(), plane.polygon.end());
    return plane;
}

std::optional<Polygon2> corners_in_plane(const SurfaceLoadPlane& plane, const PlateCorners& corners) {
    if (corners.size() < 3) return std::nullopt;
    Vec3 centroid = Vec3::Zero();
    for (const Vec3& c : corners) centroid += c;
    centroid /= static_cast<double>(corners.size());
    // Only the centroid is tested; a tilted element that passes is loaded by its projection.
    if (std::abs(plane.normal.dot(centroid - plane.origin)) > kCoverPlaneDistance) return std::nullopt;
    return project_to_plane(corners, plane.origin, plane.u, plane.v);
}

PlateVector surface_load_nodal_forces(const PlateCorners& corners, const document::SurfaceLoad& load, double factor) {
    const std::size_t count = corners.size();
    PlateVector f = PlateVector::Zero(kPlateNodeDofs * static_cast<int>(count));
    const std::optional<SurfaceLoadPlane> plane = surface_load_plane(load.polygon);
    if (!plane) return f;
    const std::optional<Polygon2> element = corners_in_plane(*plane, corners);
    if (!element || (count != 3 && count != 4)) return f;
    // The load on the covered part P of a triangle, shared by the linear
    // shape functions: ∫_P N_i dA = |P| N_i(centroid of P). A quad takes
    // its two cuts, each at half weight, as its stiffness does.
    std::array<double, kMaxPlateNodes> share{};
    const auto add_triangle = [&](std::array<int, 3> t, double weight) {
        Polygon2 triangle{(*element)[t[0]], (*element)[t[1]], (*element)[t[2]]};
        const double twice = doubled_signed_area(triangle);
        if (!(std::abs(twice) > 2.0 * kMinPlateTriangleArea)) return;
        // Corners and node indices are swapped together, so that each share still reaches its own
        // node.
        if (twice < 0.0) {
            std::swap(triangle[1], triangle[2]);
            std::swap(t[1], t[2]);
        }
        const Polygon2 piece = clip_to_convex(plane->polygon, triangle);
        if (piece.size() < 3) return;
        const double area = doubled_signed_area(piece) / 2.0;
        if (!(area > 0.0)) return;
        const Point2 c = area_centroid(piece);
        const double whole = std::abs(twice);
        for (int i = 0; i < 3; ++i) {
            // N_i: the doubled area of the triangle with corner i at c.
            Polygon2 sub = triangle;
            sub[i] = c;
            // The three ratios sum to one, so the shares add up to weight · area. For triangle
            // (0,0), (1,0), (0,1) covered by its corner piece of legs 0.5, c is (1/6, 1/6), the
            // ratios are 2/3, 1/6, 1/6 and the area is 0.125.
            share[t[i]] += weight * area * doubled_signed_area(sub) / whole;
        }
    };
    if (count == 3) {
        add_triangle({0, 1, 2}, 1.0);
    } else {
        // Both cuts together treat the corners of a square alike: fully covered, each corner lies
        // in three of the four triangles and gets 3 · 1/12 = 1/4 of the area, where one cut alone
        // would give 1/3 or 1/6.
        for (const auto& t : kQuadTriangles) add_triangle(t, kQuadCutWeight);
    }
    const Vec3 load_per_area = load.magnitude * factor * vec(load.direction);
    for (std::size_t a = 0; a < count; ++a) f.segment<3>(kPlateNodeDofs * static_cast<int>(a)) = share[a] * load_per_area;
    return f;
}

}  // namespace zelk::plates
