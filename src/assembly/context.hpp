// What every assembly loop reads: the model's records looked up by id, the
// node map and the shared DOF layout, gathered once per assembly call
// (`AssemblyContext`, declared with the element code that reads it), and the
// node-numbering check that the assemblies run first.
//
// The maps point into the working copy's record lists and never copy a
// record, so a context must not outlive the document it was built from. Where
// an id occurs twice in a list, every lookup sees the later record.
#pragma once

#include <cstdint>
#include <vector>

#include "document/model.hpp"
#include "document/zelk.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/record_maps.hpp"

namespace zelk::assembly {

using elements::AssemblyContext;

// A dense column over the global DOF numbering of a model's layout: entry
// 7 (node id - 1) + k for k = ux, uy, uz, rx, ry, rz, warping, then the
// connector DOFs. Loads, displacements and residuals.
using DofVector = std::vector<double>;

// The four id maps of a model that do not need the node list.
struct ModelRecordIndex {
    elements::MaterialMap materials;
    elements::SectionMap sections;
    elements::HingeMap member_hinges;
    elements::SupportMap nodal_supports;
};

// Never fails: an id that nothing carries simply finds nothing later.
ModelRecordIndex index_model_records(const document::Model& model);

// The record maps, the node map and the model's DOF layout (the cached one
// while it still fits the model). Never fails.
AssemblyContext build_assembly_context(const document::ZELK& working_copy);

// Node ids run from 1 without gaps, and every node a member or a plate
// element names exists; otherwise throws zelk::Error with the first problem:
//   "Node ID {} is missing. Node IDs must be consecutive starting from 1."
//   "Member {} references missing node ID {}."
//   "Plate {} references missing node ID {}."
void check_consecutive_node_ids(const document::Model& model);

// The working copy's hinge curve states; an empty state while none is stored.
const elements::HingeCurveState& model_hinge_curve_states(const document::ZELK& working_copy);

}  // namespace zelk::assembly
