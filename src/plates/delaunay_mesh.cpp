// The constrained Delaunay mesher of plate surfaces, on CGAL's constrained
// Delaunay triangulation (exact predicates) and its Delaunay refinement.
// Everything the user reads (refused points, no elements) and the choice of
// what to keep are ours; CGAL triangulates and refines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_mesh_face_base_2.h>
#include <CGAL/Delaunay_mesh_size_criteria_2.h>
#include <CGAL/Delaunay_mesher_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include "core/error.hpp"
#include "core/log.hpp"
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

// Triangles larger than `max_area` or with an angle below 30 degrees are bad;
// too large ones first, largest first, then the narrowest.
class RefinementCriteria {
public:
    using Face_handle = Face;
    using Quality = CGAL::Delaunay_mesh_size_criteria_2<Triangulation>::Quality;  // (sin², area / max_area)

    explicit RefinementCriteria(double max_area) : max_area_(max_area) {}

    class Is_bad {
    public:
        explicit Is_bad(double max_area) : max_area_(max_area) {}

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
            q = Quality(sine2, area / max_area_);
            return operator()(q);
        }

    private:
        double max_area_;
    };

    Is_bad is_bad_object() const { return Is_bad(max_area_); }

private:
    double max_area_;
};

using Mesher = CGAL::Delaunay_mesher_2<Triangulation, RefinementCriteria>;

// Why the triangulation refuses a point, or null.
const char* refusal(const Point2& p) {
    for (const double c : {p.x, p.y}) {
        if (std::isnan(c)) return "NAN";
        if (std::abs(c) > kLargestCoordinate) return "TooLarge";
        if (c != 0.0 && std::abs(c) < kSmallestCoordinate) return "TooSmall";
    }
    return nullptr;
}

// Inserts the points of one closed polygon and its edges as constraints.
// `next_input` counts input points over all polygons.
void insert_constraint_loop(Triangulation& cdt, const Polygon2& polygon, std::uint32_t surface_id,
                            std::uint32_t& next_input) {
    std::vector<Vertex> vertices;
    vertices.reserve(polygon.size());
    for (const Point2& p : polygon) {
        const std::uint32_t input = next_input++;
        if (const char* reason = refusal(p))
            throw Error(logging::format("PlateSurface {} meshing failed: {}", surface_id, reason));
        const Vertex v = cdt.insert(Triangulation::Point(p.x, p.y));
        // A point equal to an earlier one is that vertex: it keeps the first
        // input index.
        if (v->info().value == kAddedPoint) v->info().value = input;
        vertices.push_back(v);
    }
    const std::size_t m = vertices.size();
    for (std::size_t k = 0; k < m; ++k) {
        const Vertex a = vertices[k];
        const Vertex b = vertices[(k + 1) % m];
        if (a == b) continue;
        try {
            cdt.insert_constraint(a, b);
        } catch (const Triangulation::Intersection_of_constraints_exception&) {
            // The document's polygons cross: a bow-tie boundary, an opening
            // across the boundary or across another opening.
            throw Error(logging::format(
                "PlateSurface {} meshing failed: its boundary or an opening crosses itself or another one", surface_id));
        }
    }
}

// Marks for refinement the faces an odd number of constraint edges away from
// the unbounded outside (inside the boundary, or inside an opening's
// opening); the others are left out.
void mark_refined_domain(Triangulation& cdt) {
    // Flood fill from the outside; crossing a constraint edge goes one level
    // deeper. Only the initial triangulation of the polygons is walked.
    std::unordered_set<Face, CGAL::Handle_hash_function> reached;
    std::vector<Face> level_start{cdt.infinite_face()};
    for (int level = 0; !level_start.empty(); ++level) {
        // Faces across a constraint wait for the next level: a way round
        // without crossing may still reach them on this one.
        std::vector<Face> across;
        std::vector<Face> stack;
        for (const Face& f : level_start)
            if (reached.insert(f).second) stack.push_back(f);
        while (!stack.empty()) {
            const Face f = stack.back();
            stack.pop_back();
            f->set_in_domain(level % 2 == 1);
            for (int i = 0; i < 3; ++i) {
                const Face n = f->neighbor(i);
                if (reached.contains(n)) continue;
                if (cdt.is_constrained(Triangulation::Edge(f, i))) {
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

void refine(Triangulation& cdt, double target_size) {
    mark_refined_domain(cdt);
    Mesher mesher(cdt, RefinementCriteria(kTargetAreaFactor * target_size * target_size));
    mesher.init(true);
    const std::size_t start = cdt.number_of_vertices();
    for (std::size_t step = 0; step < kMaxRefinementSteps && !mesher.is_refinement_done(); ++step) {
        if (cdt.number_of_vertices() - start >= kMaxAddedVertices) break;
        mesher.step_by_step_refine_mesh();
    }
}

bool inside_surface(Point2 c, const Polygon2& boundary, const std::vector<Polygon2>& openings) {
    if (!crossing_rule_inside(c, boundary)) return false;
    return std::none_of(openings.begin(), openings.end(),
                        [&](const Polygon2& opening) { return crossing_rule_inside(c, opening); });
}

}  // namespace

PlanarMesh triangulate_plate_surface(const Polygon2& boundary, const std::vector<Polygon2>& openings,
                                     std::optional<double> target_size, document::ElementShape element_shape,
                                     std::uint32_t surface_id) {
    Triangulation cdt;
    std::uint32_t next_input = 0;
    insert_constraint_loop(cdt, boundary, surface_id, next_input);
    for (const Polygon2& opening : openings) insert_constraint_loop(cdt, opening, surface_id, next_input);
    if (target_size && *target_size > 0.0) refine(cdt, *target_size);

    // Points: the input points by input index (the first of equal ones), then
    // the added vertices in the triangulation's order.
    PlanarMesh mesh;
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
    for (const Vertex& v : added) add_point(v, kAddedPoint);

    std::vector<MeshElement> triangles;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
        MeshElement t;
        Point2 c;
        for (int i = 0; i < 3; ++i) {
            t.points[i] = f->vertex(i)->info().value;
            c.x += mesh.points[t.points[i]].x;
            c.y += mesh.points[t.points[i]].y;
        }
        c.x /= 3.0;
        c.y /= 3.0;
        if (inside_surface(c, boundary, openings)) triangles.push_back(t);
    }
    if (triangles.empty())
        throw Error(logging::format("PlateSurface {} produced no elements; check the boundary ordering.", surface_id));

    mesh.elements = element_shape == document::ElementShape::Quad ? pair_triangles_into_quads(mesh.points, triangles)
                                                                  : std::move(triangles);
    return mesh;
}

}  // namespace zelk::plates
