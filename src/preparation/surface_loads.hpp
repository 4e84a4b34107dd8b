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

#include <cstdint>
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

}  // namespace zelk::preparation
