// The first-order predictor: the linear solution K u = F with the
// tension-only and compression-only members switched until their set
// settles, from which the second-order solve starts.
//
// Each iteration assembles K for the current set (no geometric stiffness,
// support curves at their initial stiffness), solves it (rigid links
// eliminated when the model asks for it, supports held by a penalty
// otherwise) and revises the set with reactivation allowed. Once the set
// stays, the next iteration would solve the same system again, so the loop
// ends there: a model without such members is one solve. A closing pass
// switches off members left slack beyond `axial_slack` and solves once more.
//
// Failures throw zelk::Error:
//   "First-order predictor did not converge within {} iterations"
//   "Reduced stiffness matrix is singular in predictor."
//   "Singular stiffness operator in the first-order predictor — …"
//   "Predictor finalization solve failed (singular)."
//   "Singular stiffness operator in the predictor finalization — …"
// and the messages of the assembly and the supports unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "elements/corotational.hpp"
#include "kernels/sparse.hpp"
#include "linear/solve_trace.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"

namespace zelk::nonlinear {

struct PredictorResult {
    std::vector<double> displacement;
    elements::ActiveSet active_set;
};

// Under the lifted supports and hinge curve states of `state`, hinges at
// their initial stiffness otherwise; `analysis`, when given, is the symbolic
// analysis of the stiffness pattern to reuse.
PredictorResult first_order_predictor(const model::PreparedModel& prepared, const model::SolveState& state,
                                      std::span<const double> load, const kernels::SymbolicCholeskyPtr& analysis,
                                      const linear::SolveTrace& trace = {});

// The first-order displacements of the listed load cases (pretension
// included), all on one factorisation of K with the supports held by a
// penalty: the predictor of each, for a model in which nothing switches (no
// tension- or compression-only, Rigid or Cable member, no one-way or curved
// support, no hinge curve: `first_order_starts_apply`). None when K is not
// positive definite: each solve then runs its own predictor, which takes
// the LU. `analysis` as above.
std::optional<std::vector<std::vector<double>>> first_order_load_case_displacements(
    const model::PreparedModel& prepared, std::span<const std::uint32_t> load_case_ids,
    const kernels::SymbolicCholeskyPtr& analysis);

// Whether the predictor of every load case and combination of the model is
// one linear solve of the same K (see above).
bool first_order_starts_apply(const model::PreparedModel& prepared);

}  // namespace zelk::nonlinear
