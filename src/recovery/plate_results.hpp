// The plate family's results of one solved set: per plate element its
// centroid and displacement, its resultants and the forces it exchanges with
// its nodes, for the displacement `u` of the load case or combination a
// `document::LoadReference` names (whose loads on the plates the nodal forces take off again).
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "document/result_set.hpp"
#include "model/prepared_model.hpp"
#include "model/result_kind.hpp"

namespace zelk::recovery {

using PlateResults = std::map<std::uint32_t, document::PlateResult>;  // plate element id

// Plate element id -> result; empty for a model without plates. Throws the
// first element's failure in list order.
PlateResults recover_plate_results(const model::PreparedModel& prepared, const document::LoadReference& reference,
                                   std::span<const double> u);

// The same for the plates loaded by `load_cases` only (none: an increment
// of displacement under no plate load).
PlateResults recover_plate_results(const model::PreparedModel& prepared,
                                   std::span<const plates::FactoredLoadCase> load_cases, std::span<const double> u);

}  // namespace zelk::recovery
