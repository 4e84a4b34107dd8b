#include "linear/store_results.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "assembly/rigid_transform.hpp"
#include "core/error.hpp"
#include "linear/messages.hpp"
#include "linear/node_records.hpp"
#include "recovery/plate_results.hpp"

namespace zelk::linear {

namespace {

bool holds_nothing(const document::MemberResult& r) {
    return !r.start_node_forces && !r.end_node_forces && !r.maximums && !r.minimums && !r.local_start_forces &&
           !r.local_end_forces && !r.local_maximums && !r.local_minimums && !r.local_displacement_start_node &&
           !r.local_displacement_end_node && r.section_forces.empty() && r.internal_force_series.empty() &&
           r.member_displacements.empty() && !r.member_displacement_peak;
}

// The records that hold nothing (recovery formed no block of them) become
// ids in `member_stubs`: a result set of a large model would otherwise keep
// a record of several hundred bytes per member that says nothing. Not when
// result requests read the sets (they empty the member records, stubs
// included) nor with a seismic analysis (its combination reads the records
// of its sets by id).
//
// The records left that hold end forces alone (the call keeps no other
// member block) become flat arrays: a quarter of the memory, and no record
// until the writer forms it.
bool thins_member_results(const model::PreparedModel& prepared) {
    return !prepared.options().result_requests && !prepared.analysis().seismic;
}

void thin_member_results(const model::PreparedModel& prepared, SolvedSet& set) {
    if (!thins_member_results(prepared)) return;
    std::vector<std::uint32_t> stubs;
    bool end_forces_only = true;
    for (auto it = set.member_results.begin(); it != set.member_results.end();) {
        if (holds_nothing(it->second)) {
            stubs.push_back(it->first);
            it = set.member_results.erase(it);
        } else {
            end_forces_only = end_forces_only && document::holds_end_forces_only(it->second);
            ++it;
        }
    }
    set.member_stubs = std::move(stubs);
    if (end_forces_only && !set.member_results.empty()) {
        set.member_end_forces = document::member_end_force_arrays(set.member_results);
        recovery::MemberResults().swap(set.member_results);
    }
}

}  // namespace

// A set whose member records would hold nothing keeps its member ids alone.
// Result requests that name no member block read no member record (they
// release the records of every set afterwards), so they take this form too.
bool members_as_ids(const model::PreparedModel& prepared) {
    return !prepared.analysis().seismic && recovery::records_hold_nothing(prepared, prepared.kept_blocks());
}

SolvedSet solved_set(const model::PreparedModel& prepared, const model::SolveState& state, std::string name,
                     const document::LoadReference& reference, std::span<const double> reactions,
                     model::SetFormulation formulation, std::optional<MemberResults> member_results,
                     std::optional<recovery::PlateResults> plate_results) {
    for (const double x : state.trial.displacement)
        if (!std::isfinite(x))
            throw Error(messages::kNonFiniteDisplacement, name);
    SolvedSet set;
    if (members_as_ids(prepared)) {
        set.member_stubs = recovery::member_record_ids(prepared);
    } else {
        set.member_results = member_results ? std::move(*member_results)
                                            : recovery::recover_member_results(prepared, state, reference, formulation,
                                                                               prepared.kept_blocks());
        thin_member_results(prepared, set);
    }
    set.plate_results = plate_results ? std::move(*plate_results)
                                      : recovery::recover_plate_results(prepared, reference, state.trial.displacement);
    set.name = std::move(name);
    set.reference = reference;
    set.displacement = state.trial.displacement;
    // The nodes inside member elements hold what the elements' loads move
    // them by beyond their ends' motion (the results add the rest).
    recovery::hold_hosted_node_motion(prepared, state, reference, formulation, set.displacement);
    if (!reactions.empty())
        set.reactions =
            gather_node_values(prepared.dof_layout(), recovery::reaction_node_ids(prepared.model()), reactions);
    // The second-order solves factorise their own tangents.
    const bool second_order = model::is_second_order(formulation);
    if (second_order) set.major_moments = recovery::largest_major_moments(prepared, state, reference, formulation);
    set.stiffness_regularised = !second_order && state.stiffness_regularised;
    if (set.stiffness_regularised) set.regularised_motion = state.regularised_motion;
    if (!second_order) set.slack_mechanism = state.slack_mechanism;
    return set;
}

SolvedSet& store_case_results(const model::PreparedModel& prepared, const model::SolveState& state, ResultSets& sets,
                              std::string name, const document::LoadReference& reference,
                              std::span<const double> reactions, model::SetFormulation formulation,
                              std::optional<MemberResults> member_results,
                              std::optional<recovery::PlateResults> plate_results) {
    return sets.store(solved_set(prepared, state, std::move(name), reference, reactions, formulation,
                                 std::move(member_results), std::move(plate_results)));
}

document::Results result_set_record(const model::PreparedModel& prepared, SolvedSet set, NodeBlockForm form,
                                    std::shared_ptr<const document::NodeBlockLayout> layout) {
    document::Results r;
    r.member_results = std::move(set.member_results);
    r.member_stubs = std::move(set.member_stubs);
    r.member_end_forces = std::move(set.member_end_forces);
    if (form == NodeBlockForm::Records) document::member_arrays_to_records(r);
    r.plate_results = std::move(set.plate_results);
    if (!layout) layout = node_block_layout(prepared);
    r.summary.total_displacements = layout->displacement_ids.size();
    r.node_arrays = node_arrays(prepared.dof_layout(), std::move(layout), set.displacement, set.reactions);
    if (form == NodeBlockForm::Records) document::node_arrays_to_records(r);
    r.summary.total_reaction_forces = prepared.model().nodal_supports.size();
    r.summary.total_member_forces = prepared.reported_member_count();
    r.summary.total_plate_forces = r.plate_results.size();
    r.errors_and_warnings.warnings = std::move(set.warnings);
    r.errors_and_warnings.errors = std::move(set.errors);
    r.solver_diagnostics = std::move(set.solver_diagnostics);
    r.stiffness_regularised = set.stiffness_regularised;
    r.regularised_motion = std::move(set.regularised_motion);
    r.slack_mechanism = std::move(set.slack_mechanism);
    r.name = std::move(set.name);
    r.result_type = set.reference;
    return r;
}

document::ResultsBundle result_sets_bundle(const model::PreparedModel& prepared, ResultSets sets,
                                           NodeBlockForm form) {
    document::ResultsBundle bundle;
    const std::shared_ptr<const document::NodeBlockLayout> layout = node_block_layout(prepared);
    for (const ResultKind kind : {ResultKind::LoadCase, ResultKind::LoadCombination}) {
        document::ResultSetMap& map = result_map(bundle, kind);
        ResultSets::SetMap taken = sets.take(kind);
        while (!taken.empty()) {
            // Each set's arrays are released as soon as its record stands.
            auto node = taken.extract(taken.begin());
            map.emplace_hint(map.end(), node.key(), result_set_record(prepared, std::move(node.mapped()), form, layout));
        }
    }
    bundle.solve_failures = sets.take_failures();
    bundle.load_case_failures = sets.take_load_case_failures();
    return bundle;
}

document::ResultSetMap& result_map(document::ResultsBundle& bundle, ResultKind kind) {
    return kind == ResultKind::LoadCombination ? bundle.loadcombinations : bundle.loadcases;
}

}  // namespace zelk::linear
