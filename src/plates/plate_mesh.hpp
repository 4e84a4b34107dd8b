// Meshing of the model's plate surfaces into nodes and plate elements.
//
// Each surface is checked, framed in its plane (origin at the first point of
// its outline, x along the first edge, the normal by the outline's vector
// area), projected into that frame and meshed by the constrained
// Delaunay mesher or the structured grid (planar_mesh.hpp). Mesh points go
// back into space; a point that is one of the surface's own boundary or
// opening nodes is that node; any other point reuses a node whose position
// has the same coordinate key, or becomes a new node.
//
// Neighbouring surfaces meet without cracks: a node of another surface (or
// of a plate element written by hand) that lies on a surface's edge is put
// into that surface's boundary, and points that refinement adds on an edge
// two surfaces share are handed to the other surface, which is meshed again
// with them, until both meshes have the same points there. A surface that
// cannot take such points (a structured grid) gets its elements along the
// edge split at them instead.
//
// Each run first removes what the previous run generated (the nodes listed
// in `generated_node_ids` and the elements that carry a `source_surface_id`),
// so repeated runs give the same nodes, elements and ids. A run that fails
// leaves the model as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "document/model.hpp"

namespace zelk::plates {

// A point this close to a polygon edge (metres) lies on it; boundary points
// may lie this far off the surface's plane.
inline constexpr double kPlateEdgeTolerance = 1e-6;

// X, Y and Z in fixed notation with nine decimals, correctly rounded, joined
// by ":" (1.500000000:0.000000000:-2.250000000). A value that rounds to zero
// is written without a minus sign, so -1e-12 and 0 name the same place.
std::string coordinate_key(const Eigen::Vector3d& position);

// Two supported nodes, next to each other on a polygon of a surface, at
// least one of them along a straight edge rather than at a corner (so the
// edge is meant to be held, not a corner point), between which meshing put a
// node that carries no support: the edge is not held there.
struct UnsupportedEdgeNodes {
    std::uint32_t surface_id = 0;
    std::uint32_t first_node = 0;
    std::uint32_t second_node = 0;
};

// Meshes every plate surface of `model` in place: appends the new nodes to
// `nodes`, sets `generated_node_ids`, replaces `plate_elements` by the user's
// elements followed by the generated ones, and each surface's
// `generated_plate_element_ids`. The outline is read from its lowest point
// (a structured grid's from its first), its normal is Newell's (the outline's
// vector area). Returns the supported edges that meshing put unsupported
// nodes on, surface by surface. Throws zelk::Error with the first failure,
// each naming its surface ("PlateSurface {} references missing boundary node
// id {}.", "PlateSurface {} opening {} references missing node id {}.",
// "PlateSurface {} needs at least three boundary nodes.", "PlateSurface {}
// polygon is degenerate.", "PlateSurface {} polygon must be planar.",
// "PlateSurface {} uses Structured meshing but has no mesh.divisions.",
// "PlateSurface {} Structured meshing does not support openings.", then the
// mesher's, then an element that would be degenerate or turned over).
std::vector<UnsupportedEdgeNodes> mesh_plate_surfaces(document::Model& model);

}  // namespace zelk::plates
