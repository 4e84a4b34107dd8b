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

#include <span>
#include <vector>

#include "assembly/sparse.hpp"
#include "elements/corotational.hpp"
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
                                      std::span<const double> load, const assembly::SymbolicCholeskyPtr& analysis,
                                      const linear::SolveTrace& trace = {});

}  // namespace zelk::nonlinear
