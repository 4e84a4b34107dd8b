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

// A surface load of which a part lies over plates and the rest over no
// member that could carry it: that rest, as a share of its area, is not
// applied.
struct SurfaceLoadShortfall {
    std::uint32_t load_case_id = 0;
    std::uint32_t surface_load_id = 0;
    double share = 0.0;
};

// Replaces every load case's `derived_distributed_loads` by the member loads
// of its surface loads (their parts that no plate element carries), then
// appends the self-weight loads to the self-weight load case when self-weight
// is on. Returns the surface loads that plates carry in part and members
// cannot carry the rest of. Throws zelk::Error with the message of the first
// surface load over no plate that cannot be distributed; load cases handled
// before keep their new lists.
std::vector<SurfaceLoadShortfall> distribute_surface_loads(document::ZELK& document);

}  // namespace zelk::preparation
