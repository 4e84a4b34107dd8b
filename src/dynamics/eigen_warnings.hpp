// What the eigen analyses (modal, buckling, seismic) report of an eigen
// solve beside its modes: the warnings of an iteration that ended short of
// its tolerance and of fewer pairs than were asked for. They live here, not
// with the solver, because they are document records: the solver below
// assembly knows nothing of the document.
#pragma once

#include <cstddef>
#include <vector>

#include "document/result_set.hpp"
#include "kernels/eigen_solver.hpp"

namespace zelk::dynamics {

// The warnings a caller reports with its modes: "eigen_not_converged" when the
// iteration ended at its limit or at the stagnation stop with pairs still
// moving (naming the measure reached and the tolerance), "eigen_fewer_modes"
// when fewer pairs came back than were asked for (`asked`, the caller's own
// count), saying so when more were asked than there are free DOFs.
std::vector<document::SolverMessage> eigen_solution_warnings(const kernels::EigenSolution& solution, std::size_t asked);

// "eigen_fewer_modes" of `asked` modes of which `found` came back: every
// mode of the model as drawn (of `drawn_free_dofs` free DOFs) and as many
// more of the model divided for the lowest as the bound on the eigen
// solve's work allowed; never "all there are".
document::SolverMessage fewer_modes_bounded_warning(std::size_t asked, std::size_t found, std::size_t drawn_free_dofs);

// The same of a buckling analysis: "buckling_fewer_modes" of `asked`
// critical load factors of which `found` came back.
document::SolverMessage fewer_factors_bounded_warning(std::size_t asked, std::size_t found,
                                                      std::size_t drawn_free_dofs);

}  // namespace zelk::dynamics
