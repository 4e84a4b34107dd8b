/*
 * Turns one load case or combination into a SecondOrderRequest and solves it on a SolveState that
 * lives only for that call. Both public solves take the same path: refuse plates, look the id up,
 * assemble the load vector, pick a start displacement and active set if one is at hand, then hand
 * the request to solve_on_own_state. That helper sets the self-weight share before the Newton
 * solve reads it and adds the support engagement loop where the model needs it. A request that
 * leaves here without a start displacement makes the solve run its own first-order predictor.
 */
#include "nonlinear/second_order_entries.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "assembly/load_vectors.hpp"
#include "core/error.hpp"
#include "linear/active_set.hpp"
#include "linear/linear_solve.hpp"
#include "linear/one_way_supports.hpp"
#include "linear/superposition.hpp"
#include "nonlinear/messages.hpp"
#include "nonlinear/second_order_solve.hpp"

namespace zelk::nonlinear {

namespace {

using model::PreparedModel;
using model::SolveState;
using model::ResultKind;
using recovery::ResultSets;
using recovery::SolvedSet;

// Runs before the id lookup, so a model with plates reports the plates even when the id is unknown
// too.
void refuse_plates(const PreparedModel& prepared) {
    if (!prepared.model().plate_elements.empty()) throw Error(messages::kPlatesRefused);
}

// A stiffness curve on a support asks for the loop as well, not just a one-way condition; a single
// such DOF among the seven of a support is enough.
bool engagement_loop_needed(const document::Model& model) {
    for (const document::NodalSupport& s : model.nodal_supports) {
        for (int dof = 0; dof < 7; ++dof) {
            const std::optional<document::SupportCondition>& c = document::support_condition(s, dof);
            if (c && (c->condition_type == document::SupportConditionType::PositiveOnly ||
                      c->condition_type == document::SupportConditionType::NegativeOnly ||
                      c->stiffness_curve))
                return true;
        }
    }
    return false;
}

// A request from the rest state.
SecondOrderRequest request(model::DofVector load, std::string name, const document::LoadReference& reference,
                           std::uint64_t max_iterations) {
    // The start displacement and start active set stay unset; the callers fill them in when they
    // have a start.
    SecondOrderRequest job;
    job.load = std::move(load);
    job.name = std::move(name);
    job.reference = reference;
    job.max_iterations = max_iterations;
    return job;
}

// Solves `job` on a state of its own (within the engagement loop of one-way
// supports where the model has them) and hands the set back.
SolvedSet solve_on_own_state(const PreparedModel& prepared, const SecondOrderRequest& job,
                             const SecondOrderStage& stage, const linear::SolveTrace& trace) {
    SolveState state;
    // Must be set before the solve: NewtonSolve::run takes the whole share from the state on entry
    // and puts it back on exit, so a further engagement pass finds it unchanged.
    state.self_weight_factor = self_weight_share(prepared, job.reference);
    ResultSets own;
    // The request is passed by value, so each pass works on its own copy. A solve may drop its
    // start displacement when it leaves the one-step attempt, and the next pass still begins with
    // it.
    const linear::SolveAndStore solve = [&](SolveState& s) -> SolvedSet& {
        return solve_second_order_common(prepared, s, own, job, stage, trace);
    };
    SolvedSet& solved = engagement_loop_needed(prepared.model())
                            ? linear::solve_with_support_engagement(prepared, state, own, job.reference, true, solve)
                            : solve(state);
    // The result sets are local and end with this call, so the solved set is moved out rather than
    // returned by reference.
    return std::move(solved);
}

bool any_unilateral_member(const document::Model& model) {
    return std::any_of(model.members.begin(), model.members.end(), [](const document::Member& m) {
        return document::member_kind(m).one_way;
    });
}

}  // namespace

double self_weight_share(const PreparedModel& prepared, const document::LoadReference& reference) {
    const document::AnalysisOptions& options = prepared.options();
    const bool combination = reference.kind() == ResultKind::LoadCombination;
    const std::uint32_t id = reference.id();
    // Without a usable self-weight case there is nothing to look up: a combination counts as 1, a
    // load case as 0.
    if (!options.enable_self_weight || !options.self_weight_load_case_id) return combination ? 1.0 : 0.0;
    const std::uint32_t self_weight = *options.self_weight_load_case_id;
    if (!combination) return id == self_weight ? 1.0 : 0.0;
    const document::LoadCombination* c = prepared.loads().load_combination(id);
    if (c == nullptr) return 1.0;
    // Repeated entries add up: the self-weight case listed with 1.35 and again with 0.5 gives
    // 1.85. A combination that does not list it gets 0.
    double share = 0.0;
    for (const document::LoadCaseFactor& f : c->load_case_factors)
        if (f.load_case_id == self_weight) share += f.factor;
    return share;
}

SolvedSet solve_second_order_load_case(const PreparedModel& prepared, std::uint32_t load_case_id,
                                       std::uint64_t max_iterations, const SecondOrderStage& stage,
                                       const linear::SolveTrace& trace) {
    refuse_plates(prepared);
    const document::LoadCase* it = prepared.loads().load_case(load_case_id);
    if (it == nullptr) throw Error(messages::kLoadCaseNotFound, load_case_id);
    SecondOrderRequest job = request(assembly::load_case_vector_with_pretension(prepared, SolveState{}, load_case_id),
                                     it->name, document::LoadReference::load_case(load_case_id), max_iterations);
    // The first-order displacement solved for the stage is the predictor's.
    if (stage.starts) {
        if (const std::vector<double>* u = stage.starts->of(load_case_id)) {
            job.start_displacement = *u;
            // Empty is not the same as unset here: with no set given, the solve would start from
            // the model's unilateral member ids.
            job.start_active_set = elements::ActiveSet{};
        }
    }
    return solve_on_own_state(prepared, job, stage, trace);
}

namespace {

// Whether a load case of `combination` was solved and found no equilibrium.
bool load_case_beyond_its_limit(const PreparedModel& prepared, const ResultSets& load_cases,
                                const document::LoadCombination& combination) {
    // Stored sets are found by the load case's name, not its id. Unknown ids and cases without a
    // stored set are passed over, and the factor is not looked at, so a case listed with factor 0
    // counts too.
    for (const document::LoadCaseFactor& f : combination.load_case_factors) {
        const document::LoadCase* load_case = prepared.loads().load_case(f.load_case_id);
        if (load_case == nullptr) continue;
        const recovery::SolvedSet* stored = load_cases.find(ResultKind::LoadCase, load_case->name);
        if (stored != nullptr && stored->beyond_limit_load) return true;
    }
    return false;
}

}  // namespace

SolvedSet solve_second_order_combination(const PreparedModel& prepared, const ResultSets& load_cases,
                                         std::uint32_t combination_id, std::uint64_t max_iterations,
                                         const SecondOrderStage& stage, const linear::SolveTrace& trace) {
    refuse_plates(prepared);
    const document::LoadCombination* it = prepared.loads().load_combination(combination_id);
    if (it == nullptr) throw Error(messages::kCombinationNotFound, combination_id);
    SecondOrderRequest job =
        request(assembly::assemble_combination_vector(prepared, SolveState{}, combination_id), it->name,
                document::LoadReference::load_combination(combination_id), max_iterations);
    // The superposed load-case results are the start, and tell which
    // unilateral members start engaged, where no such member exists.
    if (!any_unilateral_member(prepared.model())) {
        // A load case past its limit holds no state to add.
        std::optional<model::DofVector> d;
        // When this is skipped, d stays empty and the first-order sum below gets its turn. That
        // sum scales each case by its factor: 2 mm at 1.35 and 4 mm at 1.5 give 8.7 mm.
        if (!load_case_beyond_its_limit(prepared, load_cases, *it))
            d = linear::combination_displacement_by_superposition(prepared, load_cases, combination_id);
        // Without solved load cases: the sum of their first-order
        // displacements, the combination's predictor.
        if (!d && stage.starts) d = stage.starts->combination(prepared.loads(), combination_id);
        if (d) {
            // Read the active set from d before the next line moves d into the request.
            job.start_active_set = linear::active_set_from_displacement(prepared, *d);
            job.start_displacement = std::move(d);
        }
    }
    return solve_on_own_state(prepared, job, stage, trace);
}

}  // namespace zelk::nonlinear
