// A solved state as a `Results` record, and storing it in the model's results
// bundle under its name.
//
// The record holds the node displacements of every node the structure
// references, the reactions of every supported node, the member and plate
// results, the summary counts, empty messages, default solver diagnostics and
// (in memory only) the connector DOF values of u with the fingerprint of
// their DOF layout, from which a later solve can rebuild u.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "document/zelk.hpp"
#include "elements/corotational.hpp"
#include "recovery/member_results.hpp"
#include "recovery/result_kind.hpp"

namespace zelk::linear {

using recovery::MemberResults;
using recovery::ResultKind;

// "Duplicate load case name '{}', renamed to '{}'" and its combination twin
// are logged here (level warn) when a name is taken.
inline constexpr std::string_view kResultsLogTarget = "zelk_calculations::models::zelk::zelk";

// Builds the record of u and R and stores it in the bundle's `loadcases`
// (kind load case) or `loadcombinations` (kind load combination), creating
// the bundle when the model has none. A name already in that map becomes
// "{name} ({n})" with the smallest n >= 2 not yet taken, and a warning is
// logged. Member results are recovered from u (no hinge end forces) when
// none are given. Returns the stored record, whose name is its key.
//
// Throws zelk::Error "non_finite_solution: displacement vector for '{}'
// contains NaN/Inf — the system is singular or numerically degenerate" when
// an entry of u is not finite, and the message of the plate results; the
// model is unchanged then.
const document::Results& store_case_results(document::ZELK& model, std::string name, ResultKind kind,
                                            std::uint32_t id, std::span<const double> u,
                                            std::span<const double> reactions,
                                            const elements::ActiveSet& active_set, bool second_order,
                                            bool corotational, std::optional<MemberResults> member_results);

// Stores a built record under its `name` with the same renaming and warning.
const document::Results& store_result_set(document::ZELK& model, document::Results record, ResultKind kind);

// The same record for a load combination (first-order recovery), returned
// without storing, renaming or logging. Throws as `store_case_results`.
document::Results results_from_displacement(const document::ZELK& model, std::string name, std::uint32_t id,
                                            std::span<const double> u, std::span<const double> reactions,
                                            const elements::ActiveSet& active_set,
                                            std::optional<MemberResults> member_results);

// The map of the bundle that holds result sets of `kind`.
document::ResultSetMap& result_map(document::ResultsBundle& bundle, ResultKind kind);

}  // namespace zelk::linear
