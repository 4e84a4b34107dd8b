// What every assembly reads besides the element code: the prepared model
// (its records by id, the node map and the shared DOF layout: the
// `AssemblyContext`, declared with the element code that reads it), the
// state of the solve, and the check of node references that the assemblies
// run first.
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

// Every node a member or a plate element names exists (node ids themselves
// may be any, in any order: the DOF layout numbers the nodes); otherwise
// throws zelk::Error with the first problem:
//   "Member {} references missing node ID {}."
//   "Plate {} references missing node ID {}."
void check_node_references(const document::Model& model);

}  // namespace zelk::assembly
