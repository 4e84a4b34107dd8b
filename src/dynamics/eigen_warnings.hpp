// What the eigen analyses (modal, buckling, seismic) report of an eigen
// solve beside its modes: the warnings of an iteration that ended short of
// its tolerance and of fewer pairs than were asked for. They live here, not
// with the solver, because they are document records: the solver below
// assembly knows nothing of the document.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "document/result_set.hpp"
#include "kernels/eigen_solver.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"

namespace zelk::dynamics {

// The warnings a caller reports with its modes: "eigen_not_converged" when the
// iteration ended at its limit or at the stagnation stop with pairs still
// moving (naming the measure reached and the tolerance), "eigen_fewer_modes"
// when fewer pairs came back than were asked for (`asked`, the caller's own
// count), saying so when more were asked than there are free DOFs. Where
// the problem's B reaches members the analysis divided (`divided`), fewer
// pairs are all that division has, not all the structure has, and are said
// so (`fewer_modes_divided_warning`).
std::vector<document::SolverMessage> eigen_solution_warnings(const kernels::EigenSolution& solution, std::size_t asked,
                                                             bool divided = false);

// The DOFs (translations and turns) of the nodes the analysis put inside
// the members it divided.
std::vector<std::size_t> divided_member_dofs(const model::PreparedModel& prepared);

// Whether `b` (a mass, or a negated geometric stiffness) is positive on its
// diagonal at one of `dofs`: the modes are then those of the division, and
// a finer one has more.
bool positive_at(const kernels::CscMatrix& b, std::span<const std::size_t> dofs);

// "eigen_fewer_modes" of `asked` modes of which `found` came back from a
// model of `free_dofs` free DOFs whose members the analysis divided: all it
// has as divided (a member into at most kMostPieces pieces), not all there
// are.
document::SolverMessage fewer_modes_divided_warning(std::size_t asked, std::size_t found, std::size_t free_dofs);

// The same of a buckling analysis: "buckling_fewer_modes" of `asked`
// critical load factors of which `found` positive ones came back.
document::SolverMessage fewer_factors_divided_warning(std::size_t asked, std::size_t found, std::size_t free_dofs);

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
