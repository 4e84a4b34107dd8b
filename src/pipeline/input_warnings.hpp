// The input warnings of a call (`results.input_warnings`): what the input
// says that the engine reads otherwise than its author may think, without
// refusing it. The keys the reader skipped come from reading
// (document::skipped_key_warnings); the checks here read the parsed
// document and the meshed working copy.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "document/results.hpp"
#include "document/settings.hpp"
#include "document/zelk.hpp"
#include "plates/plate_mesh.hpp"

namespace zelk::pipeline {

// "nodal_load_moment_type": nodal loads whose `load_type` is "moment" are
// applied as forces (the list decides; moments belong in `nodal_moments`).
// One warning naming the first, with the count of all.
std::optional<document::InputWarning> moment_nodal_load_warning(const document::Analysis& analysis);

// "duplicate_name": load cases, or load combinations, named as an earlier
// one of their list: their result sets are stored under a numbered name
// ("Dead (2)"). One warning per list naming the first, with the count.
std::vector<document::InputWarning> duplicate_name_warnings(const document::Analysis& analysis);

// "plate_element_from_mesh": plate elements given with a
// `source_surface_id` are taken as made by meshing and left out, since every
// calculation meshes its plate surfaces anew (a document returned by an
// engine that wrote its mesh into it solves as the document it was sent as).
// One warning naming the first, with the count of all.
std::optional<document::InputWarning> meshed_plate_elements_warning(const document::Model& model);

// Values the engine reads otherwise than they say, each naming its record
// and what was done with it, from the document as read:
// "num_modes_zero" (a modal, buckling or seismic block asking for 0 modes
// gets 1), "tolerance_not_positive" (an options tolerance of 0 or below,
// which the second-order solves take as 1e-6; an eigen block's, taken as the
// eigen solver's finest, 1e-10), "tolerance_below_floor" (an options
// tolerance below 1e-6 in a second-order analysis, whose solves take 1e-6;
// an eigen block's below 1e-10, taken as 1e-10), "tolerance_above_one" (an
// options tolerance
// that passes a residual as large as the load; taken as given),
// "pdelta_suppress_axis_ignored",
// "gravity_direction_zero" (self-weight on along a direction of no length:
// it acts along -Y), "load_direction_zero" (loads whose direction has no
// length apply none: one warning per load list naming the first, with the
// count), "load_position_outside_member" (a point load or moment beyond an
// end of its member acts at that end's node; one per list likewise),
// "mesh_target_size_not_positive" (meshed without refinement),
// "sway_imperfection_steep" and "translation_imperfection_steep" (an
// imperfection leaning the structure or a member set by more than 1/10, its
// shift given with the document's length unit of `units`), and of the
// seismic settings, each taken as given: "seismic_damping_out_of_range"
// (below 0 or not below 1), "seismic_spectrum_value_negative" (ag, s, beta,
// tb or an ordinate below 0), "seismic_behaviour_factor_below_one" (counted
// as 1), "seismic_spectrum_periods_out_of_order" (corner periods or points),
// "seismic_spectrum_too_few_points", "seismic_direction_repeated",
// "seismic_mass_source_psi_negative", "seismic_direction_along_gravity"
// (a direction analysed with a horizontal spectrum along gravity), and
// "nodal_mass_node_missing" (nodal masses on nodes the model lacks are
// ignored; one warning naming the first, with the count).
std::vector<document::InputWarning> values_read_otherwise_warnings(const document::Model& model,
                                                                   const document::Analysis& analysis,
                                                                   const document::UnitSettings& units);

// "surface_load_edges_cross": surface loads whose polygon's edges cross each
// other (preparation::crossing_polygon_edges), taken as given: one warning
// for the surface loads of all load cases naming the first, its first two
// edges that cross (corners counted from 1), with the count. Of the working
// copy (metres) once its surface loads are distributed, so every polygon is
// one the distribution takes; the self-weight case added at the end of the
// load cases leaves their places as read.
std::vector<document::InputWarning> crossing_polygon_warnings(const document::Analysis& analysis);

// "plate_pressure_element_missing": plate pressures of the meshed document
// whose target is a plate element that neither the document nor meshing
// made act on nothing. One warning naming the first (its place in the load
// cases, which the self-weight case added at their end leaves as read), with
// the count of all.
std::vector<document::InputWarning> missing_plate_element_warnings(const document::ZELK& meshed);

// "plate_surface_without_interior_node" for every plate surface of the
// meshed `model` whose elements have no node off its boundary and opening
// edges: such a plate cannot bend between its boundary nodes, and held
// along its boundary it does not deflect at all.
std::vector<document::InputWarning> plate_surfaces_without_interior_node(const document::Model& model);

// "plate_node_off_plane" for every node of the structure that stands inside
// a plate surface's outline and within its thickness but off its plane by
// more than the meshing tolerance: naming the node (its place in `given`,
// the document as read), the surface, the distance in the document's length
// unit, and whether meshing took it into the plane (and to which point, in
// that unit), where it joins the plate, or why it stays where it is, not
// joined.
std::vector<document::InputWarning> nodes_off_plate_plane(std::span<const plates::NodeOffPlane> nodes,
                                                          const document::Model& given,
                                                          const document::UnitSettings& units);

// "plate_member_joined" for every member that meshing found running through
// a plate surface's plane on or inside its outline, which member splitting
// then cuts there: naming the member (its place in `given`), the surface and
// the point, in the document's length unit, or the node of the mesh
// standing there. In the order of `members` (surface by surface, members in
// model order).
std::vector<document::InputWarning> members_through_plate_plane(std::span<const plates::MemberThroughPlane> members,
                                                                const document::Model& given,
                                                                const document::UnitSettings& units);

// "plate_member_joined_as_drawn" for every member that meshing joined to a
// plate surface along its line as drawn while its end offsets put its axis
// off that line: naming the member (its place in `given`), the surface, how
// far its axis lies off the line, in the document's length unit, and how it
// was joined. In the order of `members` (members in model order, of each the
// surfaces).
std::vector<document::InputWarning> members_joined_as_drawn(std::span<const plates::MemberAsDrawn> members,
                                                            const document::Model& given,
                                                            const document::UnitSettings& units);

// "plate_surfaces_overlap" for every pair of plate surfaces that lie in one
// plane and overlap (plates::OverlappingSurfaces): naming the later surface
// (its place in `given`), the earlier one and the area of the overlap, in
// the document's length unit squared. In the order of `overlaps`.
std::vector<document::InputWarning> overlapping_plate_surfaces(std::span<const plates::OverlappingSurfaces> overlaps,
                                                               const document::Model& given,
                                                               const document::UnitSettings& units);

// "plate_opening_cuts_nothing" for every opening that cuts nothing out of
// its plate surface (plates::IdleOpening): naming the opening (its place in
// `given`) and the surface. In the order of `openings`.
std::vector<document::InputWarning> idle_opening_warnings(std::span<const plates::IdleOpening> openings,
                                                          const document::Model& given);

// "plate_local_x_along_normal" for every plate surface of `surfaces` (ids
// of `given`) and every plate element written by hand whose
// `local_x_direction` has no part in its plane (its projection shorter than
// 1e-9): the surface's elements take the default axes, the element its
// first side.
std::vector<document::InputWarning> local_x_along_normal_warnings(std::span<const std::uint32_t> surfaces,
                                                                  const document::Model& given);

}  // namespace zelk::pipeline
