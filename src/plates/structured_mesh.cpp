#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "plates/planar_mesh.hpp"

namespace zelk::plates {
namespace {

// Corners of a structured quadrilateral must turn by at least this sine: a
// straight corner makes the grid's cells along it flat.
constexpr double kMinStructuredCornerSine = 1e-6;

}  // namespace

PlanarMesh structured_plate_mesh(const Polygon2& boundary, std::uint32_t u, std::uint32_t v,
                                 std::uint32_t surface_id) {
    if (boundary.size() != 4) {
        throw Error(logging::format("PlateSurface {} Structured meshing requires exactly 4 boundary nodes (got {}).",
                                    surface_id, boundary.size()));
    }
    // 64-bit sizes: u and v may each be close to 2^32.
    const std::uint64_t nu = std::max<std::uint32_t>(u, 1);
    const std::uint64_t nv = std::max<std::uint32_t>(v, 1);
    if (nu * nv > kMaxSurfaceElements) {
        throw Error(logging::format(
            "PlateSurface {} Structured meshing asks for {} x {} = {} elements, more than the limit of {} per surface.",
            surface_id, nu, nv, nu * nv, kMaxSurfaceElements));
    }

    // The grid of a concave or crossed quadrilateral folds over: it would
    // cover some of the plate twice.
    for (std::size_t corner = 0; corner < 4; ++corner) {
        if (!is_sound_left_turn(boundary[(corner + 3) % 4], boundary[corner], boundary[(corner + 1) % 4],
                                kMinStructuredCornerSine)) {
            throw Error(logging::format(
                "PlateSurface {} Structured meshing needs a convex quadrilateral; its corner {} is not convex.",
                surface_id, corner + 1));
        }
    }

    const Point2 c0 = boundary[0], c1 = boundary[1], c2 = boundary[2], c3 = boundary[3];
    PlanarMesh mesh;
    mesh.points.reserve((nu + 1) * (nv + 1));
    mesh.input_point.assign((nu + 1) * (nv + 1), kAddedPoint);
    for (std::uint64_t j = 0; j <= nv; ++j) {
        const double t = static_cast<double>(j) / static_cast<double>(nv);
        for (std::uint64_t i = 0; i <= nu; ++i) {
            const double s = static_cast<double>(i) / static_cast<double>(nu);
            const double w0 = (1.0 - s) * (1.0 - t), w1 = s * (1.0 - t), w2 = s * t, w3 = (1.0 - s) * t;
            mesh.points.push_back({w0 * c0.x + w1 * c1.x + w2 * c2.x + w3 * c3.x,
                                   w0 * c0.y + w1 * c1.y + w2 * c2.y + w3 * c3.y});
        }
    }
    const auto index = [&](std::uint64_t i, std::uint64_t j) { return static_cast<std::uint32_t>(j * (nu + 1) + i); };
    mesh.input_point[index(0, 0)] = 0;
    mesh.input_point[index(nu, 0)] = 1;
    mesh.input_point[index(nu, nv)] = 2;
    mesh.input_point[index(0, nv)] = 3;

    // The edges C0 C1 and C2 C3 hold u − 1 grid points each, C1 C2 and C3 C0
    // v − 1.
    if (nu > 1) mesh.divided_edges.insert(mesh.divided_edges.end(), {0, 2});
    if (nv > 1) mesh.divided_edges.insert(mesh.divided_edges.end(), {1, 3});
    std::sort(mesh.divided_edges.begin(), mesh.divided_edges.end());

    mesh.elements.reserve(nu * nv);
    for (std::uint64_t j = 0; j < nv; ++j)
        for (std::uint64_t i = 0; i < nu; ++i)
            mesh.elements.push_back({{index(i, j), index(i + 1, j), index(i + 1, j + 1), index(i, j + 1)}, 4});
    return mesh;
}

}  // namespace zelk::plates
