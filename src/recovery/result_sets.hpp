// The results of the solves of one calculation, or of one parallel job, as
// the solves hand them on: one `SolvedSet` per solved load case or load
// combination, in SI units, holding the displacement and reaction vectors
// as flat arrays beside the recovered member and plate results.
//
// Solves store into the `ResultSets` of their job; parallel jobs hand their
// sets back, and the stage stores them, in input order, into the sets of the
// calculation. The document records (node and reaction maps, summaries,
// units) are written once, when the calculation finishes
// (linear/store_results.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/result_set.hpp"
#include "document/results.hpp"
#include "model/result_kind.hpp"
#include "model/solve_state.hpp"
#include "preparation/member_splitting.hpp"
#include "recovery/member_results.hpp"
#include "recovery/plate_results.hpp"

namespace zelk::recovery {

// "Duplicate load case name '{}', renamed to '{}'" and its combination twin
// are logged here (level warn) when a name is taken.
inline constexpr std::string_view kResultsLogTarget = "zelk_calculations::models::zelk::zelk";

struct SolvedSet {
    std::string name;  // the name it is stored under
    // The load case or combination it was solved from.
    document::LoadReference reference = document::LoadReference::load_case(0);
    model::DofVector displacement;  // u over the whole DOF layout
    // R at the nodes with a reaction record alone (`reaction_node_ids`):
    // seven values a node, ascending ids; R is zero at every other node.
    model::DofVector reactions;
    MemberResults member_results;
    std::vector<document::SolverMessage> warnings;
    // What a second-order solve says of its result: errors (an equilibrium
    // beyond the critical load) and its convergence record.
    std::vector<document::SolverMessage> errors;
    document::SolverDiagnostics solver_diagnostics;
    // The solve could factorise its stiffness only with the diagonal
    // regularised: some motion is held by nothing.
    bool stiffness_regularised = false;
    // Where the motion the regularisation held is largest, named; empty when
    // it could not be named.
    std::string regularised_motion{};
    // The load stands only on the traces of slack members (the detail that
    // says so; empty when it does not): a mechanism without them.
    std::string slack_mechanism{};
    // A second-order solve found no equilibrium at the set's load: its
    // displacement is no state of the structure, and no force read from it
    // says anything of its members.
    bool beyond_limit_load = false;
    // The shape in which a second-order set that ended past its critical
    // load, or below a limit it could not pass, buckles: the critical mode
    // of its last equilibrium (or of its state), over the DOF layout; empty
    // when stable or not measured.
    model::DofVector instability_mode{};
    // A second-order set's critical load factor at its state (its axial
    // forces that many times over would buckle it), with the critical mode
    // over the DOF layout and the mode's norm in the negated geometric
    // stiffness of the state: measured where a member's pieces span so many
    // waves that the closeness to that load decides their division
    // (preparation::division_near_the_critical_load); none elsewhere.
    struct CriticalLoad {
        double factor = 0.0;
        model::DofVector mode;
        double metric = 0.0;
    };
    std::optional<CriticalLoad> critical_load{};
    // A second-order set's largest translation over that of the state it
    // started from (the first-order one, or a combination's load cases
    // superposed): how many times over the second order amplified its
    // response (1 where it started from rest or stands past its limit).
    double response_amplification = 1.0;
    // A set whose corotational correction ran: the members whose pieces
    // turn too far for it (preparation::division_for_rotations), at its
    // state, or where the correction did not converge, at the farthest load
    // it reached, taken to the whole load (empty where that turned no piece
    // too far: the pieces did not stop it).
    preparation::MemberDivision rotation_division{};
    // The correction ran and did not converge: the displacement is the
    // P-Delta field of the load steps, whose forces divide no member.
    bool corotational_failed = false;
    // A second-order set: the largest moment of each member about its
    // section's major axis (model order, `largest_major_moments`), until
    // the warning of moments past the elastic critical moment reads it;
    // empty in a first-order set.
    std::vector<double> major_moments{};
    // The plate results, computed once with the reactions that sum them.
    PlateResults plate_results{};
    // Members whose record holds nothing, by ascending id, kept apart from
    // `member_results` (linear/store_results.hpp).
    std::vector<std::uint32_t> member_stubs{};
    // The records that hold end forces alone, as flat arrays in their place
    // (linear/store_results.hpp).
    document::MemberEndForceArrays member_end_forces{};
};

// The ids of the nodes with a reaction record: every node with a
// `nodal_support`, ascending, once each. A set keeps R at these nodes alone,
// seven values a node in this order (`SolvedSet::reactions`).
std::vector<std::uint32_t> reaction_node_ids(const document::Model& model);

class ResultSets {
public:
    using SetMap = std::map<std::string, SolvedSet, std::less<>>;

    // Stores `set` under its name among the sets of its kind. A name already
    // taken becomes "{name} ({n})" with the smallest n >= 2 not yet taken,
    // and a warning is logged. Returns the stored set.
    SolvedSet& store(SolvedSet set);

    // Removes the set of `kind` named `name`, when there is one.
    void erase(model::ResultKind kind, std::string_view name);

    // The set of `kind` stored under `name`, or null.
    const SolvedSet* find(model::ResultKind kind, std::string_view name) const;

    // The sets of one kind, by name.
    const SetMap& sets(model::ResultKind kind) const { return kind == model::ResultKind::LoadCase ? load_cases_ : combinations_; }
    SetMap& sets(model::ResultKind kind) { return map_of(kind); }

    // A combination that failed in a parallel path while the run went on.
    void add_failure(document::SolveFailure failure) { failures_.push_back(std::move(failure)); }
    const std::vector<document::SolveFailure>& failures() const { return failures_; }
    // A load case that failed while the run went on.
    void add_load_case_failure(document::LoadCaseSolveFailure failure) {
        load_case_failures_.push_back(std::move(failure));
    }
    const std::vector<document::LoadCaseSolveFailure>& load_case_failures() const { return load_case_failures_; }

    // True when nothing was stored and nothing failed.
    bool empty() const {
        return load_cases_.empty() && combinations_.empty() && failures_.empty() && load_case_failures_.empty();
    }

    // Hands the stores over and leaves this empty.
    SetMap take(model::ResultKind kind);
    std::vector<document::SolveFailure> take_failures();
    std::vector<document::LoadCaseSolveFailure> take_load_case_failures();

private:
    SetMap& map_of(model::ResultKind kind) { return kind == model::ResultKind::LoadCase ? load_cases_ : combinations_; }
    // For each name taken more than once, the n from which "{name} ({n})"
    // may be free: every smaller n >= 2 is taken (names are only added until
    // one is removed, which forgets these). Without it, the k-th set of one
    // name tried k names, and 10,000 load cases of one name took 50 million.
    using NextCopy = std::unordered_map<std::string, std::uint64_t>;
    NextCopy& next_copy_of(model::ResultKind kind) {
        return kind == model::ResultKind::LoadCase ? next_case_copy_ : next_combination_copy_;
    }

    SetMap load_cases_;
    SetMap combinations_;
    NextCopy next_case_copy_;
    NextCopy next_combination_copy_;
    std::vector<document::SolveFailure> failures_;
    std::vector<document::LoadCaseSolveFailure> load_case_failures_;
};

}  // namespace zelk::recovery
