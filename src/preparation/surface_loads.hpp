// Surface loads and self-weight as member line loads.
//
// A surface load is a pressure on a flat convex polygon. Every plate element
// in its plane carries the part of the polygon over it (plates/plate_loads.hpp);
// the part of the polygon over no plate element spans one way, along a
// distribution axis, onto the members that lie in its plane parallel to that
// axis. Each carrier takes the load of its tributary strip of that part over
// the part of its length inside the polygon, so plates and members together
// carry the whole pressure times the polygon's area.
//
// The loads made here go to each load case's in-memory list
// `derived_distributed_loads`, which the load assembly applies after the
// case's own distributed loads. Each run replaces those lists, so running it
// again (several solve paths do, on the split model) adds nothing twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "document/zelk.hpp"
#include "elements/record_maps.hpp"

namespace zelk::preparation {

// A surface load of which a part lies over plates and the rest does not.
// Either no member could carry that rest: `share` of its area is not
// applied. Or the members in its plane carry it, the load lying over an
// opening of a plate surface or beyond its outline, which the caller is
// told: `moved_force` (newtons, its magnitude times that area) and the
// plate surfaces whose outline the load overlaps; `share` is then 0.
struct SurfaceLoadShortfall {
    std::uint32_t load_case_id = 0;
    std::uint32_t surface_load_id = 0;
    double share = 0.0;
    double moved_force = 0.0;
    std::vector<std::uint32_t> surfaces;
};

// Replaces every load case's `derived_distributed_loads` by the member loads
// of its surface loads (their parts that no plate element carries), then
// appends the self-weight loads to the self-weight load case when self-weight
// is on. Returns the surface loads that plates carry in part and members
// cannot carry the rest of, and those whose part over an opening of a plate
// surface (or beyond its outline) members carry. Throws zelk::Error with the
// message of the first surface load over no plate that cannot be
// distributed; load cases handled before keep their new lists.
std::vector<SurfaceLoadShortfall> distribute_surface_loads(document::ZELK& document);

// Two edges of a polygon that cross each other, each by the corners it runs
// from and to (indices into the polygon, from 0).
struct PolygonEdgeCrossing {
    std::size_t first_from = 0;
    std::size_t first_to = 0;
    std::size_t second_from = 0;
    std::size_t second_to = 0;
};

// The first two edges of a surface load's polygon (in metres) that cross
// each other, or none when its outline does not cross itself. A polygon of
// the distribution turns one way at every corner, so edges that cross
// wind it round its middle more than once (a star drawn corner to corner),
// and the pressure times its signed area counts those parts more than once.
// Edges cross where one passes to the other side of the other, through its
// inside or through a corner on it, or where they run along each other;
// edges that only touch (a corner on another edge, corners repeated, a
// spike drawn out and back) do not. Throws zelk::Error as the distribution
// does for a polygon of fewer than three corners or of no plane; any shape
// is taken otherwise.
std::optional<PolygonEdgeCrossing> crossing_polygon_edges(const document::SurfaceLoad& load);

}  // namespace zelk::preparation
