// The global mass matrix of the eigen analyses: the member family's masses
// (consistent or lumped), then the nodal masses, then the plate family's
// (each element's mass lumped at the translations of its nodes). Square over
// every DOF of the DOF layout, in kilograms (kg m^2 on rotations).
#pragma once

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

}  // namespace zelk::dynamics
