// Every load case, or every load combination, on one factorisation.
//
// When no member is Rigid, Tension or Compression and no support acts one way
// or through a stiffness curve, every first-order solve is the same linear
// system K u = F: one assembly, one symbolic and one numeric factorisation
// serve all right-hand sides, solved as one block, and each solution is
// final (no active set, no support engagement). The caller guarantees those
// conditions.
//
// `cache_symbolic_factorization` serves the second-order combination solves
// instead: it analyses the pattern of the elastic stiffness with the support
// springs once, for every job of the stage to share.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "assembly/context.hpp"
#include "kernels/sparse.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::linear {

// Where the [BATCH] timing line goes (level debug).
inline constexpr std::string_view kBatchLogTarget = "zelk_calculations::models::zelk::zelk";

// Solves the listed load cases (column k for ids[k]) and stores their result
// sets in `sets` in list order. Throws zelk::Error "LoadCase {} not found."
// (before any solve), "Stiffness matrix is singular or near-singular (batched
// solve)", and the messages of the supports, assembly, recovery and storing
// unchanged. Sets stored before a failure stay.
void solve_load_cases_batched(const model::PreparedModel& prepared, recovery::ResultSets& sets,
                              std::span<const std::uint32_t> load_case_ids);

// The same for load combinations: "LoadCombination {} not found." and
// "Stiffness matrix is singular or near-singular (batched combo solve)".
void solve_combinations_batched(const model::PreparedModel& prepared, recovery::ResultSets& sets,
                                std::span<const std::uint32_t> combination_ids);

// Both in one: the load cases and then the combinations share one assembly
// and one factorisation (the same stiffness serves both), stored in that
// order exactly as the two calls above would store them. Fails as
// `solve_load_cases_batched` (a combination's unknown id as
// "LoadCombination {} not found.").
void solve_load_cases_and_combinations_batched(const model::PreparedModel& prepared, recovery::ResultSets& sets,
                                               std::span<const std::uint32_t> load_case_ids,
                                               std::span<const std::uint32_t> combination_ids);

// A symbolic Cholesky analysis of K_e (every unilateral member engaged, so
// the pattern holds every member any active set can switch on) plus the
// support springs; immutable, for every job of a stage to share (it
// remembers its pattern, and a solve uses it only for a matrix of exactly
// that pattern). Reports nothing: a failed assembly or analysis gives none
// (the caller keeps what it had), a failed spring evaluation leaves the
// springs out.
kernels::SymbolicCholeskyPtr cache_symbolic_factorization(const model::PreparedModel& prepared);

}  // namespace zelk::linear
