// Model-level warnings about solved models whose numbers are valid but easy
// to misread: a model in which nothing can move, supports that rigid
// members tie together (their reactions are reported as one total), and
// translational hinge springs on axial-only members, which act against the
// ground instead of between the member and its node.
//
// Each check reads the prepared model (metres and newtons, meshed, split)
// and returns at most one message; none of them fails or changes the model.
// The driver appends a copy of every message to the warnings of every
// result set.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assembly/rigid_graph.hpp"
#include "document/model.hpp"
#include "document/results.hpp"
#include "document/unit_factors.hpp"
#include "plates/plate_mesh.hpp"
#include "preparation/surface_loads.hpp"

namespace zelk::pipeline {

// "fully_restrained_model" when every node that carries a member or a plate
// element has a support that rigidly holds all six of X .. RZ (an absent
// condition, or Fixed without a stiffness curve). No message when no node
// carries anything, when the model has no supports, or when any such node
// is missing, unsupported, names a missing support or can move somewhere.
std::optional<document::SolverMessage> check_fully_restrained_model(const document::Model& model);

// "node {master} (with {others})" for every rigid group of `graph` that holds
// at least two supported nodes, in group order; the others ascending,
// joined with ", ", the master left out.
std::vector<std::string> format_id_groups(const assembly::RigidGraph& graph);

// "rigid_supports_combined" when a rigid group joins two or more supported
// nodes. No message without such a group or when the rigid groups cannot be
// built (the solve has reported that already).
std::optional<document::SolverMessage> report_rigid_supports_combined(const document::Model& model);

// "truss_hinge_springs_grounded" listing every end of a Truss, Tension or
// Compression member whose hinge has a translational spring (k > 0), unless
// the end's node has a support that rigidly holds X, Y and Z.
std::optional<document::SolverMessage> report_hinge_connector_diagnostics(const document::Model& model);

// The messages of the three checks above that are present, in that order.
std::vector<document::SolverMessage> analysis_diagnostics(const document::Model& model);

// For every surface load in `shortfalls` whose load case the result set of
// `type` holds (the case itself, or the cases a combination names, each
// once): "surface_load_not_applied", naming the load, its case and the share
// of its area that neither plates nor members carry, or
// "surface_load_on_members", naming the load, its case, the plate surfaces
// and the force (in the document's units) that the members carry of it
// because it lies over an opening or beyond their outline. `shortfalls` are
// sorted by load case id (stably: a case's loads in their order), so that
// each set finds its own without a pass over all of them.
std::vector<document::SolverMessage> surface_load_shortfall_warnings(
    std::span<const preparation::SurfaceLoadShortfall> shortfalls, const document::LoadIndex& loads,
    const document::LoadReference& type, const document::UnitFactors& units);

// "plate_edge_node_unsupported" for every pair of supported nodes of a plate
// surface's polygon that meshing put a node without support between.
std::vector<document::SolverMessage> unsupported_edge_node_warnings(
    std::span<const plates::UnsupportedEdgeNodes> unsupported);

}  // namespace zelk::pipeline
