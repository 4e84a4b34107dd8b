#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "plates/messages.hpp"
#include "plates/planar_mesh.hpp"

namespace zelk::plates {
namespace {

// Corners of a structured quadrilateral must turn by at least this sine: a
// straight corner makes the grid's cells along it flat.
constexpr double kMinStructuredCornerSine = 1e-6;
// Newton steps of the inverse bilinear map; it converges in a handful on a
// convex quadrilateral.
constexpr int kMaxInverseSteps = 50;
constexpr double kInverseTolerance = 1e-15;
// Lines of the even grid closer than this to a feature (as a share of their
// cell) move to it.
constexpr double kMovedLineShare = 0.5;
// Grid points between two checks of the cancellation token.
constexpr std::uint64_t kPointsPerCheck = 1 << 16;

Point2 bilinear(const Polygon2& c, double s, double t) {
    const double w0 = (1.0 - s) * (1.0 - t), w1 = s * (1.0 - t), w2 = s * t, w3 = (1.0 - s) * t;
    return {w0 * c[0].x + w1 * c[1].x + w2 * c[2].x + w3 * c[3].x, w0 * c[0].y + w1 * c[1].y + w2 * c[2].y + w3 * c[3].y};
}

// The lines of one parameter: the even grid of `cells` with the features'
// values, each interior even line within half a cell of a feature dropped.
// `tolerance` is the spacing (as a parameter) below which two values are one
// line, and within which of 0 or 1 a value is the edge itself.
std::vector<double> grid_lines(std::uint64_t cells, std::vector<double> features, double tolerance) {
    for (double& f : features) {
        f = std::clamp(f, 0.0, 1.0);
        if (f <= tolerance) f = 0.0;
        if (f >= 1.0 - tolerance) f = 1.0;
    }
    std::sort(features.begin(), features.end());
    std::vector<double> merged;
    for (const double f : features)
        if (merged.empty() || f - merged.back() > tolerance) merged.push_back(f);

    std::vector<double> lines{0.0, 1.0};
    const double cell = 1.0 / static_cast<double>(cells);
    for (std::uint64_t k = 1; k < cells; ++k) {
        const double even = static_cast<double>(k) / static_cast<double>(cells);
        const auto near = std::lower_bound(merged.begin(), merged.end(), even - kMovedLineShare * cell);
        if (near != merged.end() && *near < even + kMovedLineShare * cell) continue;
        lines.push_back(even);
    }
    for (const double f : merged)
        if (f > 0.0 && f < 1.0) lines.push_back(f);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The index of the line nearest `value`.
std::uint64_t nearest_line(const std::vector<double>& lines, double value) {
    const auto above = std::lower_bound(lines.begin(), lines.end(), value);
    if (above == lines.begin()) return 0;
    if (above == lines.end()) return lines.size() - 1;
    const auto below = above - 1;
    return static_cast<std::uint64_t>((value - *below <= *above - value ? below : above) - lines.begin());
}

}  // namespace

Point2 bilinear_parameters(const Polygon2& c, Point2 p) {
    double s = 0.5, t = 0.5;
    for (int step = 0; step < kMaxInverseSteps; ++step) {
        const Point2 at = bilinear(c, s, t);
        const double rx = at.x - p.x, ry = at.y - p.y;
        // The derivatives of the map by s and by t.
        const double xs = (1.0 - t) * (c[1].x - c[0].x) + t * (c[2].x - c[3].x);
        const double ys = (1.0 - t) * (c[1].y - c[0].y) + t * (c[2].y - c[3].y);
        const double xt = (1.0 - s) * (c[3].x - c[0].x) + s * (c[2].x - c[1].x);
        const double yt = (1.0 - s) * (c[3].y - c[0].y) + s * (c[2].y - c[1].y);
        const double det = xs * yt - xt * ys;
        if (!(std::abs(det) > 0.0)) break;
        const double ds = (rx * yt - ry * xt) / det;
        const double dt = (xs * ry - ys * rx) / det;
        s -= ds;
        t -= dt;
        if (std::abs(ds) + std::abs(dt) <= kInverseTolerance) break;
    }
    return {s, t};
}

PlanarMesh structured_plate_mesh(const Polygon2& boundary, std::uint32_t u, std::uint32_t v,
                                 std::uint32_t surface_id, const Polygon2& features) {
    if (boundary.size() != 4) {
        throw Error(messages::kStructuredFourNodes, surface_id, boundary.size());
    }
    // The grid of a concave or crossed quadrilateral folds over: it would
    // cover some of the plate twice.
    for (std::size_t corner = 0; corner < 4; ++corner) {
        if (!is_sound_left_turn(boundary[(corner + 3) % 4], boundary[corner], boundary[(corner + 1) % 4],
                                kMinStructuredCornerSine)) {
            throw Error(messages::kStructuredConvex, surface_id, corner + 1);
        }
    }
    // 64-bit sizes: u and v may each be close to 2^32.
    const std::uint64_t even_u = std::max<std::uint32_t>(u, 1);
    const std::uint64_t even_v = std::max<std::uint32_t>(v, 1);
    const auto refuse_above_cap = [&](std::uint64_t nu, std::uint64_t nv) {
        if (nu * nv <= kMaxSurfaceElements) return;
        throw Error(messages::kStructuredTooLarge, surface_id, nu, nv, nu * nv, kMaxSurfaceElements);
    };
    refuse_above_cap(even_u, even_v);

    // The features' parameters, and the lines through them. A parameter's
    // tolerance is the edge tolerance over the longer of its two sides.
    std::vector<Point2> parameters;
    std::vector<double> s_values, t_values;
    for (const Point2& p : features) {
        parameters.push_back(bilinear_parameters(boundary, p));
        s_values.push_back(parameters.back().x);
        t_values.push_back(parameters.back().y);
    }
    const auto length = [&](int a, int b) {
        return std::hypot(boundary[b].x - boundary[a].x, boundary[b].y - boundary[a].y);
    };
    const double s_tolerance = kPlateEdgeTolerance / std::max(length(0, 1), length(3, 2));
    const double t_tolerance = kPlateEdgeTolerance / std::max(length(0, 3), length(1, 2));
    const std::vector<double> s_lines = grid_lines(even_u, std::move(s_values), s_tolerance);
    const std::vector<double> t_lines = grid_lines(even_v, std::move(t_values), t_tolerance);
    const std::uint64_t nu = s_lines.size() - 1;
    const std::uint64_t nv = t_lines.size() - 1;
    refuse_above_cap(nu, nv);

    PlanarMesh mesh;
    mesh.points.reserve((nu + 1) * (nv + 1));
    mesh.input_point.assign((nu + 1) * (nv + 1), kAddedPoint);
    for (std::uint64_t j = 0; j <= nv; ++j) {
        if (j % (kPointsPerCheck / (nu + 1) + 1) == 0) cancellation_point();
        for (std::uint64_t i = 0; i <= nu; ++i) mesh.points.push_back(bilinear(boundary, s_lines[i], t_lines[j]));
    }
    const auto index = [&](std::uint64_t i, std::uint64_t j) { return static_cast<std::uint32_t>(j * (nu + 1) + i); };
    mesh.input_point[index(0, 0)] = 0;
    mesh.input_point[index(nu, 0)] = 1;
    mesh.input_point[index(nu, nv)] = 2;
    mesh.input_point[index(0, nv)] = 3;
    for (std::size_t f = 0; f < parameters.size(); ++f) {
        std::uint32_t& input =
            mesh.input_point[index(nearest_line(s_lines, parameters[f].x), nearest_line(t_lines, parameters[f].y))];
        // A corner stays the corner; of two features at one point the first
        // names it.
        if (input == kAddedPoint) input = static_cast<std::uint32_t>(4 + f);
    }

    // The edges C0 C1 and C2 C3 hold nu − 1 grid points each, C1 C2 and C3 C0
    // nv − 1.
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
