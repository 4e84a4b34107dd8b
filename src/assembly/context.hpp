// What every assembly reads besides the element code: the prepared model
// (its records by id, the node map and the shared DOF layout: the
// `AssemblyContext`, declared with the element code that reads it), the
// state of the solve, and the node-numbering check that the assemblies run
// first.
#pragma once

#include <cstdint>
#include <vector>

#include "document/model.hpp"
#include "elements/record_maps.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"

namespace zelk::assembly {

using elements::AssemblyContext;
using model::DofVector;
using model::PreparedModel;
using model::SolveState;
using model::SupportedNodeDisplacements;

// Node ids run from 1 without gaps, and every node a member or a plate
// element names exists; otherwise throws zelk::Error with the first problem:
//   "Node ID {} is missing. Node IDs must be consecutive starting from 1."
//   "Member {} references missing node ID {}."
//   "Plate {} references missing node ID {}."
void check_consecutive_node_ids(const document::Model& model);

}  // namespace zelk::assembly
