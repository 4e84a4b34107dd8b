// A solved state as a result set: kept as a `SolvedSet` while the
// calculation runs, stored by name in the `ResultSets` of its job, and
// written as the document's `Results` records once the calculation ends.
//
// A record holds the node displacements of every node the structure
// references, the reactions of every supported node, the member and plate
// results, the summary counts, the warnings of its solve, default solver
// diagnostics and (in memory only) the connector DOF values of u with the
// fingerprint of their DOF layout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "document/results.hpp"
#include "model/prepared_model.hpp"
#include "model/result_kind.hpp"
#include "model/set_formulation.hpp"
#include "model/solve_state.hpp"
#include "recovery/member_results.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::linear {

using recovery::MemberResults;
using model::ResultKind;
using recovery::ResultSets;
using recovery::SolvedSet;

// True when a set keeps its members as ids alone: the call keeps no member
// block (model::KeptBlocks) and forms no deflected shape, so every record
// would hold nothing, and no reader needs the empty records (result
// requests, the seismic combination). Recovery then forms no member record.
bool members_as_ids(const model::PreparedModel& prepared);

// The set of the state's trial displacement u, solved in `formulation`, with
// the reactions R (over the DOF layout; the set keeps them at the nodes with
// a reaction record, recovery::reaction_node_ids; empty keeps none), not
// stored. Member and plate results are recovered from the state when none
// are given (the recovery that gave R gives them); with `members_as_ids`
// the set holds the ids of the members that have a record instead, and
// `member_results` is not read.
// Throws zelk::Error `messages::kNonFiniteDisplacement` when an entry of u
// is not finite.
SolvedSet solved_set(const model::PreparedModel& prepared, const model::SolveState& state, std::string name,
                     const document::LoadReference& reference, std::span<const double> reactions,
                     model::SetFormulation formulation, std::optional<MemberResults> member_results,
                     std::optional<recovery::PlateResults> plate_results = std::nullopt);

// The same, stored in `sets` under its name (renamed when the name is
// taken). Returns the stored set; nothing is stored when it throws.
SolvedSet& store_case_results(const model::PreparedModel& prepared, const model::SolveState& state, ResultSets& sets,
                              std::string name, const document::LoadReference& reference,
                              std::span<const double> reactions, model::SetFormulation formulation,
                              std::optional<MemberResults> member_results,
                              std::optional<recovery::PlateResults> plate_results = std::nullopt);

// How a written set holds its node displacements and reactions: as records,
// or as the flat arrays of its solve that the writer writes straight into
// the text (document::NodeArrays), when no reader before the writer reads
// the records. Flat member end forces (document::MemberEndForceArrays) stay
// so with `Arrays` and become records with `Records`.
enum class NodeBlockForm : std::uint8_t { Records, Arrays };

// The document record of one set, its node blocks over `layout`
// (node_block_layout, made for the set's model when null).
document::Results result_set_record(const model::PreparedModel& prepared, SolvedSet set,
                                    NodeBlockForm form = NodeBlockForm::Records,
                                    std::shared_ptr<const document::NodeBlockLayout> layout = nullptr);

// Every set as its record, in the bundle's `loadcases` and
// `loadcombinations`, with the failures in `solve_failures`.
document::ResultsBundle result_sets_bundle(const model::PreparedModel& prepared, ResultSets sets,
                                           NodeBlockForm form = NodeBlockForm::Records);

// The map of the bundle that holds result sets of `kind`.
document::ResultSetMap& result_map(document::ResultsBundle& bundle, ResultKind kind);

}  // namespace zelk::linear
