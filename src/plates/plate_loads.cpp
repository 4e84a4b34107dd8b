#include "plates/plate_loads.hpp"

#include <cmath>
#include <optional>
#include <variant>

#include "core/error.hpp"
#include "core/log.hpp"

namespace zelk::plates {
namespace {

// A gravity direction shorter than this points nowhere.
constexpr double kMinGravityDirection = 1e-12;
// A pressure direction up to this length acts nowhere.
constexpr double kMinDirection = 1e-9;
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
    const Vec3 gravity(options.gravity_direction[0], options.gravity_direction[1], options.gravity_direction[2]);
    if (!options.enable_self_weight || options.gravity_factor == 0.0 || !(gravity.norm() >= kMinGravityDirection) ||
        !options.self_weight_load_case_id)
        return std::nullopt;
    return SelfWeight{gravity / gravity.norm(), std::abs(options.gravity_factor)};
}

PlateVector plate_self_weight_nodal_forces(const PlateCorners& corners, double density, double thickness,
                                           const SelfWeight& weight, double factor) {
    const std::size_t count = corners.size();
    const double share = density * thickness * weight.acceleration *
                         (plate_element_area(corners) / static_cast<double>(count)) * factor;
    return equal_nodal_forces(count, share * weight.down);
}

bool plate_pressure_applies(const document::PlatePressure& pressure, const document::PlateElement& element) {
    using Target = document::PlatePressureTarget;
    if (const auto* e = std::get_if<Target::Element>(&pressure.target.value)) return e->plate_element_id == element.id;
    const auto& surface = std::get<Target::Surface>(pressure.target.value);
    return element.source_surface_id && *element.source_surface_id == surface.surface_id;
}

PlateVector plate_pressure_nodal_forces(const PlateCorners& corners, const document::PlatePressure& pressure,
                                        double factor) {
    const std::size_t count = corners.size();
    const Vec3 direction = vec(pressure.direction);
    const double length = direction.norm();
    if (!(length > kMinDirection)) return equal_nodal_forces(count, Vec3::Zero());
    const Vec3 u = direction / length;
    const double area = plate_element_area(corners);

    double projection = 1.0;
    if (pressure.projected) {
        projection = std::abs(u.z());
        if (count >= 3) {
            const Vec3 n = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
            if (n.norm() > kMinNormal) projection = std::abs(n.normalized().dot(u));
        }
    }
    const double share = pressure.magnitude * factor * projection * (area / static_cast<double>(count));
    return equal_nodal_forces(count, share * u);
}

PlateVector surface_load_nodal_forces(const PlateCorners& corners, const document::SurfaceLoad& load, double factor) {
    const std::size_t count = corners.size();
    const double share = load.magnitude * factor * (plate_element_area(corners) / static_cast<double>(count));
    return equal_nodal_forces(count, share * vec(load.direction));
}

bool surface_load_covers_plate_element(const std::vector<document::SurfaceLoadVertex>& polygon,
                                       const document::PlateElement& element, const elements::NodeMap& nodes) {
    if (element.node_ids.size() < 3 || polygon.size() < 3) return false;
    const std::size_t m = polygon.size();
    const Vec3 origin = vertex(polygon.front());
    std::optional<Vec3> normal;
    for (std::size_t i = 1; i + 1 < m && !normal; ++i) {
        const Vec3 n = (vertex(polygon[i]) - origin).cross(vertex(polygon[i + 1]) - origin);
        if (n.norm() > kMinNormal) normal = n / n.norm();
    }
    if (!normal) throw Error("SurfaceLoad polygon is degenerate.");

    Vec3 centroid = Vec3::Zero();
    for (const std::uint32_t id : element.node_ids) {
        const document::Node* node = elements::find_record(nodes, id);
        if (node == nullptr) throw Error(logging::format("Plate {} references unknown node {}", element.id, id));
        centroid += Vec3(node->X, node->Y, node->Z);
    }
    centroid /= static_cast<double>(element.node_ids.size());
    if (std::abs(normal->dot(centroid - origin)) > kCoverPlaneDistance) return false;

    std::optional<Vec3> a;
    for (std::size_t k = 1; k < m && !a; ++k) {
        const Vec3 d = vertex(polygon[k]) - origin;
        const Vec3 w = d - normal->dot(d) * *normal;
        if (w.norm() > kMinNormal) a = w / w.norm();
    }
    if (!a) throw Error("SurfaceLoad polygon is degenerate.");
    const Vec3 b = normal->cross(*a).normalized();

    std::vector<Vec3> points;
    points.reserve(m + 1);
    for (const auto& v : polygon) points.push_back(vertex(v));
    points.push_back(centroid);
    Polygon2 projected = project_to_plane(points, origin, *a, b);
    const Point2 c = projected.back();
    projected.pop_back();
    return point_in_polygon(c, projected);
}

}  // namespace zelk::plates
