// Meshing of the model's plate surfaces into nodes and plate elements.
//
// Each surface is checked, framed in its plane (origin at the first point of
// its outline, x along the first edge, the normal by the outline's vector
// area), projected into that frame and meshed by the constrained
// Delaunay mesher or the structured grid (planar_mesh.hpp). Mesh points go
// back into space; a point that is one of the surface's own boundary or
// opening nodes, or a node that stands in it, is that node; any other point
// reuses a node of the structure whose position has the same coordinate
// key, or becomes a new node.
//
// What stands in a surface is part of its mesh: every node of the structure
// (`structural_nodes`) within kPlateEdgeTolerance of its plane and on or
// inside its outline (not in an opening) is a mesh point, and every line in
// its plane inside it (a member other than a bar, an edge of another
// surface, a side of a plate element written by hand) is a chain of element
// sides, with a point where it crosses the outline or another line. A member
// other than a bar whose ends lie on either side of the plane (each off it
// by more than the tolerance) and that crosses it on or inside the outline
// has a mesh point where it crosses. The members are then cut at those
// points by member splitting; each is reported (`MemberThroughPlane`). A
// member whose end offsets put its axis off its line as drawn joins a
// surface along that line where the line stands in it (`MemberAsDrawn`),
// else along its axis. A node of the structure off the plane but
// within the slab's thickness over or inside its outline is first taken
// into the plane (`NodeOffPlane`), so that what reaches into a slab joins it
// wherever the mesh puts its nodes.
//
// Neighbouring surfaces meet without cracks: points that refinement adds on
// an edge or line two surfaces share are handed to the other surface, which
// is meshed again with them, until both meshes have the same points there. A
// surface that cannot take such points (a structured grid) gets its elements
// along the edge split at them instead.
//
// Each run first removes what the previous run generated (the nodes listed
// in `generated_node_ids` and the elements that carry a `source_surface_id`),
// so repeated runs give the same nodes, elements and ids. A run that fails
// leaves the model as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <Eigen/Core>

#include "document/model.hpp"
#include "document/zelk.hpp"
#include "plates/planar_mesh.hpp"

namespace zelk::plates {

// X, Y and Z in fixed notation with nine decimals, correctly rounded, joined
// by ":" (1.500000000:0.000000000:-2.250000000). A value that rounds to zero
// is written without a minus sign, so -1e-12 and 0 name the same place.
std::string coordinate_key(const Eigen::Vector3d& position);

// Two supported nodes, next to each other along a polygon of a surface
// (nodes it lists or nodes of the structure standing on its edges), at least
// one of them along a straight edge rather than at a corner (so the edge is
// meant to be held, not a corner point), between which meshing put a node
// that carries no support: the edge is not held there.
struct UnsupportedEdgeNodes {
    std::uint32_t surface_id = 0;
    std::uint32_t first_node = 0;
    std::uint32_t second_node = 0;
};

// A node of the structure that stands over a surface's outline or inside it
// (not in an opening) and within its thickness (offset ± thickness / 2 along
// its normal), but off its plane by more than kPlateEdgeTolerance (`offset`
// metres along its normal). Meshing takes such a node into the plane, where
// it is a node of the mesh (`Joined`), unless a node of the structure
// already stands there (`NodeThere`, `other` that node), the move would take
// it out of another surface it stands in (`LeavesSurface`, `other` that
// surface), or it joins another surface whose plane is nearer
// (`JoinsOther`, `other` that surface): it then is no node of this
// surface's mesh (a member through the plane to it still meets the surface
// where it crosses). `to` is where a `Joined` node is taken, in metres.
struct NodeOffPlane {
    enum class Outcome : std::uint8_t { Joined, NodeThere, LeavesSurface, JoinsOther };
    std::uint32_t surface_id = 0;
    std::uint32_t node = 0;
    double offset = 0.0;
    Outcome outcome = Outcome::Joined;
    std::uint32_t other = 0;
    Eigen::Vector3d to = Eigen::Vector3d::Zero();
};

// A member other than a bar that runs through a surface's plane (its ends
// on either side of it, each off it by more than kPlateEdgeTolerance) and
// crosses it on or inside the outline (not in an opening), where a point of
// the mesh stands (`point`, metres): a node of the structure already
// standing there in the surface (`node`), or a point meshing adds there.
// Member splitting cuts the member at that point's node, so the member joins
// the slab there, which nothing in its drawing says.
struct MemberThroughPlane {
    std::uint32_t surface_id = 0;
    std::uint32_t member = 0;
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    std::optional<std::uint32_t> node;
};

// A member (other than a bar) whose end offsets put its axis off the line
// between its nodes, and whose line as drawn, node to node, lies in a
// surface's plane on or inside it (along an edge too) or crosses the plane on
// or inside the outline: meshing takes the line as drawn into the surface,
// and member splitting cuts the member at the nodes of the mesh along it
// (or where it crosses), each piece keeping the member's offsets as arms
// from those nodes to its axis. `off` is the largest distance of the axis's
// ends from the drawn line (metres).
struct MemberAsDrawn {
    std::uint32_t surface_id = 0;
    std::uint32_t member = 0;
    double off = 0.0;
    bool crosses = false;
};

// Two surfaces that lie in one plane (their normals within 1e-6 as the sine
// of their angle, the later one's origin within kPlateEdgeTolerance of the
// earlier one's plane) and overlap: `area` (m²) of the later surface's
// elements lies inside the earlier surface (outside its openings, off its
// edges). Each is meshed whole, so there the plate is counted twice: its
// stiffness, mass, self-weight and pressures.
struct OverlappingSurfaces {
    std::uint32_t first_surface = 0;
    std::uint32_t second_surface = 0;
    double area = 0.0;
};

// An opening of a surface meshed by the constrained Delaunay mesher that
// cuts nothing out of it: it lies outside the outline (touching it at most),
// or encloses no area. The surface is meshed whole there.
struct IdleOpening {
    std::uint32_t surface_id = 0;
    std::uint32_t opening_id = 0;
};

// What meshing tells about the surfaces it meshed, surface by surface.
struct MeshReport {
    std::vector<UnsupportedEdgeNodes> unsupported_edges;
    std::vector<NodeOffPlane> nodes_off_plane;
    // Surface by surface, of each the members in model order.
    std::vector<MemberThroughPlane> members_through_plane;
    // In model order, of each member the surfaces in order.
    std::vector<MemberAsDrawn> members_as_drawn;
    // Surfaces whose `local_x_direction` has no part in their plane (its
    // projection shorter than 1e-9): their elements take the default axes.
    std::vector<std::uint32_t> local_x_along_normal;
    // Pairs of surfaces in model order (the earlier first).
    std::vector<OverlappingSurfaces> overlapping_surfaces;
    // Surface by surface, of each the openings in order.
    std::vector<IdleOpening> idle_openings;
};

// The nodes that stand in the structure: nodes with a support, the ends of
// members, the nodes of plate surfaces' outlines and openings and of plate
// elements written by hand (no `source_surface_id`), nodes with a mass, and
// `loaded_nodes`. A node that only elements of an earlier meshing name does
// not.
std::unordered_set<std::uint32_t> structural_nodes(const document::Model& model,
                                                   std::span<const std::uint32_t> loaded_nodes);

// The nodes that the nodal loads and moments of the load cases act on.
std::vector<std::uint32_t> loaded_nodes(const document::Analysis& analysis);

// The local x axis of the elements of a surface without `local_x_direction`
// whose plane has the normal `normal`: global X, or global Y where X is
// within 1e-3 (as the sine of their angle) of the normal.
document::PlateDirection default_local_x_direction(const Eigen::Vector3d& normal);

// Meshes every plate surface of `model` in place: appends the new nodes to
// `nodes`, sets `generated_node_ids`, replaces `plate_elements` by the user's
// elements followed by the generated ones, and each surface's
// `generated_plate_element_ids`; moves the nodes within a slab's thickness
// that join it into its plane (`NodeOffPlane`). A generated element takes
// its surface's settings, and its `local_x_direction` or else (none given,
// or one along the normal, said in `local_x_along_normal`) the default of
// its plane (`default_local_x_direction`), so that every element of a
// surface has the same axes. `loaded_nodes` are nodes that loads act on (they
// stand in the structure). The outline is read from its lowest point (a
// structured grid's from its first), its normal is Newell's (the outline's
// vector area). Mesh points that no element uses make no node. Every surface
// is checked and framed before any is meshed. Throws zelk::Error with the
// first failure, each naming its surface ("PlateSurface {} references
// missing boundary node id {}.", "PlateSurface {} opening {} references
// missing node id {}.", "PlateSurface {} needs at least three boundary
// nodes.", "PlateSurface {} polygon is degenerate.", "PlateSurface {}
// polygon must be planar.", "PlateSurface {} uses Structured meshing but has
// no mesh.divisions.", "PlateSurface {} Structured meshing does not support
// openings.", "PlateSurface {} Structured meshing cannot follow {}, which
// runs inside it across its grid lines; mesh the surface with method
// Unstructured.", then the mesher's, then an element that would be
// degenerate or turned over). Stops at the call's cancellation token. The
// lengths the messages quote are in `units` (the model is in SI).
MeshReport mesh_plate_surfaces(document::Model& model, std::span<const std::uint32_t> loaded_nodes = {},
                               const document::UnitFactors& units = {});

}  // namespace zelk::plates
