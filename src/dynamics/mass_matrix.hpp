// The global mass matrix of the eigen analyses: the member family's masses
// (consistent or lumped), then the nodal masses, then the plate family's
// (each element's mass lumped at the translations of its nodes). Square over
// every DOF of the DOF layout, in kilograms (kg m^2 on rotations).
#pragma once

#include <vector>

#include "document/analysis.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"

namespace zelk::dynamics {

// Throws zelk::Error for a mass that is negative (a member's weight, a nodal
// mass or inertia), naming its record: a negative mass makes the eigen
// problem meaningless. Element matrices are formed in parallel and added in
// element order (`add_family_matrices`), so M does not depend on the number
// of threads.
kernels::CscMatrix assemble_mass_matrix(const model::PreparedModel& prepared, document::MassFormulation formulation);

// The nodal masses of the model as diagonal entries of M, in record order
// (their masses on a node's translations, their inertias on its rotations;
// zeros and nodes the model lacks left out): the masses of M that sit at
// one DOF each.
std::vector<kernels::DiagonalPair> nodal_mass_diagonal(const model::PreparedModel& prepared);

}  // namespace zelk::dynamics
