// The global mass matrix of the eigen analyses: every member's mass matrix
// (consistent or lumped), then the nodal masses, then the translational mass
// of the plate elements lumped at their nodes. Square over every DOF of the
// DOF layout, in kilograms (kg m^2 on rotations).
#pragma once

#include "assembly/sparse.hpp"
#include "document/analysis.hpp"
#include "document/model.hpp"
#include "elements/record_maps.hpp"

namespace zelk::dynamics {

// Throws zelk::Error for a mass that is negative (a member's weight, a nodal
// mass or inertia), naming its record: a negative mass makes the eigen
// problem meaningless. Member matrices are formed in parallel and added in
// member order, so M does not depend on the number of threads.
assembly::CscMatrix assemble_mass_matrix(const document::Model& model, const document::AnalysisOptions& options,
                                         const elements::AssemblyContext& context,
                                         document::MassFormulation formulation);

}  // namespace zelk::dynamics
