// Area loads on plate elements: plate pressures aimed at a surface's
// elements or at one element, and surface loads whose polygon covers an
// element. Both become forces at the element's nodes, in the element's DOF
// order (seven per node; Fx, Fy, Fz), and with its own weight act at its
// mid-surface: an offset gives them moments at the nodes (`carry_through_arm`).
//
// A surface load acts on the part of an element's area that its polygon
// covers, in the polygon's plane. The load assembly adds these forces to a
// load case's vector; plate results subtract them again from an element's
// end forces.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "document/analysis.hpp"
#include "document/loads.hpp"
#include "document/plates.hpp"
#include "elements/record_maps.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/polygon.hpp"

namespace zelk::plates {

// A plate pressure acts along its direction made a unit vector: one up to
// this length points nowhere, and the pressure applies no load.
inline constexpr double kMinPressureDirection = 1e-9;

// Self-weight: the unit gravity direction and |gravity_factor|.
struct SelfWeight {
    Vec3 down;
    double acceleration = 0.0;
};

// Self-weight when it is on, its load case named and the factor not 0; else
// none. It acts along elements::gravity_down (the default -Y for a direction
// of no length).
std::optional<SelfWeight> self_weight(const document::AnalysisOptions& options);

// The weight ρ t A of an element along the gravity direction, times `factor`,
// a share at every node.
PlateVector plate_self_weight_nodal_forces(const PlateCorners& corners, double density, double thickness,
                                           const SelfWeight& weight, double factor);

// An element's area loads act where the element is, at its mid-surface,
// `arm` from its nodes (`plate_mid_surface_arm`): each node's force (the
// first three of its seven values in `forces`) carried to the node with
// the moment arm × force added to its moments. A force along the normal
// (along the arm) gains no moment; nothing changes for a zero arm.
void carry_through_arm(PlateVector& forces, const Vec3& arm);

// One load case's plate pressures by target (element id, surface id), made
// once per case so that finding an element's pressures costs the same
// however many records the case has: a pass over every record per element
// made a slab with one pressure per element quadratic. It points into the
// case's `plate_pressures`, which must neither change nor move while it is
// used.
class PlatePressureIndex {
public:
    PlatePressureIndex() = default;
    explicit PlatePressureIndex(std::span<const document::PlatePressure> pressures);

    // Calls `visit` with every pressure that applies to the element, in
    // record order (the order their forces are summed in): an Element
    // target whose id is the element's, a Surface target whose id is the
    // element's `source_surface_id` (so an element written by hand is never
    // loaded by one). A record whose target no element has is never visited.
    template <class Visit>
    void for_each_applying(const document::PlateElement& element, const Visit& visit) const {
        const std::span<const Record> on_element = find(elements_, element.id);
        const std::span<const Record> on_surface =
            element.source_surface_id ? find(surfaces_, *element.source_surface_id) : std::span<const Record>{};
        auto a = on_element.begin();
        auto b = on_surface.begin();
        while (a != on_element.end() || b != on_surface.end()) {
            if (b == on_surface.end() || (a != on_element.end() && std::less<>{}(*a, *b)))
                visit(**a++);
            else
                visit(**b++);
        }
    }

private:
    using Record = const document::PlatePressure*;
    // The records of every target id, each id's in record order in one run
    // of `records`.
    struct Targets {
        std::unordered_map<std::uint32_t, std::pair<std::size_t, std::size_t>> runs;  // id -> first, count
        std::vector<Record> records;
    };
    static std::span<const Record> find(const Targets& targets, std::uint32_t id);

    Targets elements_;
    Targets surfaces_;
};

// magnitude · factor · p · (A / node count) along the unit pressure direction
// at every node, p = |n̂ · û| for a projected pressure (n̂ the normal of the
// first three corners, or global z when they span none), else 1. A direction
// of length up to 1e-9 gives no force.
PlateVector plate_pressure_nodal_forces(const PlateCorners& corners, const document::PlatePressure& pressure,
                                        double factor);

// The plane of a surface load's polygon: origin at its first vertex, the
// normal of the first later pair of vertices that spans one (|n| > 1e-9),
// in-plane axes u (towards the first vertex off the origin) and v = n × u,
// and the polygon projected into it, counter-clockwise. None for fewer than
// three vertices; throws "SurfaceLoad polygon is degenerate.".
struct SurfaceLoadPlane {
    Vec3 origin;
    Vec3 normal;
    Vec3 u;
    Vec3 v;
    Polygon2 polygon;
};
std::optional<SurfaceLoadPlane> surface_load_plane(const std::vector<document::SurfaceLoadVertex>& polygon);

// An element's corners in the plane of a surface load, when its centroid
// lies within 1e-6 m of it; none otherwise or for fewer than three corners.
std::optional<Polygon2> corners_in_plane(const SurfaceLoadPlane& plane, const PlateCorners& corners);

// The forces of a surface load on an element: magnitude · factor · direction
// (as given, not normalised) on the part of the element's area that the
// polygon covers (clipped in the polygon's plane; nothing for an element
// off that plane), shared by the nodes as the element's linear shape
// functions share it over that part, a quad by its two cuts at half weight
// each. A wholly covered triangle gives a third to every node. Throws
// "SurfaceLoad polygon is degenerate.".
PlateVector surface_load_nodal_forces(const PlateCorners& corners, const document::SurfaceLoad& load, double factor);

}  // namespace zelk::plates
