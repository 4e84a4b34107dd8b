// Area loads on plate elements: plate pressures aimed at a surface's
// elements or at one element, and surface loads whose polygon covers an
// element. Both become equal forces at the element's nodes, in the element's
// DOF order (seven per node; only Fx, Fy, Fz are ever non-zero).
//
// A surface load covers an element when the element's centroid (the mean of
// its corners) lies in the polygon's plane and, projected into it, inside the
// polygon or on its edge. The load assembly adds these forces to a load
// case's vector; plate results subtract them again from an element's end
// forces.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "document/analysis.hpp"
#include "document/loads.hpp"
#include "document/plates.hpp"
#include "elements/record_maps.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/polygon.hpp"

namespace zelk::plates {

// Self-weight: the unit gravity direction and |gravity_factor|.
struct SelfWeight {
    Vec3 down;
    double acceleration = 0.0;
};

// Self-weight when it is on, its load case named, the factor not 0 and the
// direction not shorter than 1e-12; else none.
std::optional<SelfWeight> self_weight(const document::AnalysisOptions& options);

// The weight ρ t A of an element along the gravity direction, times `factor`,
// a share at every node.
PlateVector plate_self_weight_nodal_forces(const PlateCorners& corners, double density, double thickness,
                                           const SelfWeight& weight, double factor);

// An Element target matches the element's id; a Surface target the element's
// `source_surface_id`, so an element written by hand is never matched by one.
bool plate_pressure_applies(const document::PlatePressure& pressure, const document::PlateElement& element);

// magnitude · factor · p · (A / node count) along the unit pressure direction
// at every node, p = |n̂ · û| for a projected pressure (n̂ the normal of the
// first three corners, or global z when they span none), else 1. A direction
// of length up to 1e-9 gives no force.
PlateVector plate_pressure_nodal_forces(const PlateCorners& corners, const document::PlatePressure& pressure,
                                        double factor);

// magnitude · factor · (A / node count) · direction at every node; the
// direction is taken as given, not normalised.
PlateVector surface_load_nodal_forces(const PlateCorners& corners, const document::SurfaceLoad& load, double factor);

// Whether the polygon covers the element (see the file comment): its plane
// from the first vertex and the first later pair that spans one (|n| > 1e-9),
// the centroid within 1e-6 m of it, then `point_in_polygon` in the plane. False
// for an element or a polygon of fewer than three points. Throws "SurfaceLoad
// polygon is degenerate." and "Plate {} references unknown node {}".
bool surface_load_covers_plate_element(const std::vector<document::SurfaceLoadVertex>& polygon,
                                       const document::PlateElement& element, const elements::NodeMap& nodes);

}  // namespace zelk::plates
