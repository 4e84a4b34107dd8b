// Surface loads and self-weight as member line loads.
//
// A surface load is a pressure on a flat convex polygon. Where the polygon
// covers a plate element the plates carry it; otherwise it spans one way,
// along a distribution axis, onto the members that lie in its plane parallel
// to that axis. Each carrier takes the load of its tributary strip of the
// polygon over the part of its length inside the polygon, so the members
// together carry the whole pressure times the polygon's area.
//
// The loads made here go to each load case's in-memory list
// `derived_distributed_loads`, which the load assembly applies after the
// case's own distributed loads. Each run replaces those lists, so running it
// again (several solve paths do, on the split model) adds nothing twice.
#pragma once

#include <vector>

#include "document/zelk.hpp"
#include "elements/record_maps.hpp"

namespace zelk::preparation {

// Replaces every load case's `derived_distributed_loads` by the member loads
// of its surface loads that no plate element carries, then appends the
// self-weight loads to the self-weight load case when self-weight is on.
// Throws zelk::Error with the message of the first surface load that cannot
// be distributed; load cases handled before keep their new lists.
void distribute_surface_loads(document::ZELK& document);

// The uniform member loads that stand in for `surface_loads`, in surface-load
// order and, within one surface load, in the order of the carriers across the
// distribution axis. Throws zelk::Error with the first failure.
std::vector<document::DistributedLoad> surface_load_to_member_loads(
    const std::vector<document::SurfaceLoad>& surface_loads, const std::vector<document::Member>& members,
    const elements::NodeMap& nodes);

}  // namespace zelk::preparation
