// Validation of a document before anything is converted, prepared or solved.
//
// `validate_model` runs every check group over the document as read (its own
// units, nothing changed) and collects one finding per problem; it never
// stops at the first one, so a user sees every fault of a document at once.
// The groups run in one fixed order and visit their records in document
// order, so the list of findings is the same on every run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/zelk.hpp"
#include "elements/record_maps.hpp"

namespace zelk::preparation {

// The findings of one validation, in the order they were made; never sorted
// and never deduplicated.
using ValidationErrors = std::vector<std::string>;

// Every finding of `document`, in order; empty when the document may be
// analysed.
ValidationErrors validation_findings(const document::ZELK& document);

// Accepts the document or throws zelk::Error "Model validation failed with
// {n} error(s):" followed, for every finding, by a line feed, " - " and the
// finding (no line feed at the end).
void validate_model(const document::ZELK& document);

// How many of `rows` are linearly independent: each non-zero row scaled to
// unit length, then Gaussian elimination with partial pivoting (the later
// row on ties) that passes over a column whose best pivot is not above 1e-9.
std::size_t direction_set_rank(std::vector<std::array<double, 6>> rows);

// The direction of a member point load or moment in global axes: unchanged
// for Global axes; for Local axes the direction read in the member's local
// axes (end offsets included, not normalised). None for Local axes when an
// end node is missing or the member has no local frame (its end points
// coincide or are not finite).
std::optional<std::array<double, 3>> point_load_global_direction(const elements::NodeMap& nodes,
                                                                 const document::Member& member,
                                                                 const std::array<double, 3>& direction,
                                                                 document::LoadAxes axes);

}  // namespace zelk::preparation
