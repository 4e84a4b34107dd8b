// Evaluating the result requests of the analysis options into compact
// result selections, once the run is over.
//
// Each request becomes one selection per group of result sets (the load
// cases, when the request does not narrow to combinations, then the load
// combinations), holding the chosen numbers as one flat list. Afterwards
// the per-node and per-member maps of every load-case and load-combination
// result set are emptied, so the returned document carries only the
// requested numbers of the static sets; the seismic sets stay whole.
//
// Validation has already refused every request this cannot serve (unknown
// ids, components of the wrong kind, `end` on a block without ends, section
// stations, a filter given as well), so nothing here reports an input
// error; what would break those guarantees is an InternalError.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "document/analysis.hpp"
#include "document/checks.hpp"
#include "document/model.hpp"
#include "document/result_set.hpp"

namespace zelk::document {
struct ZELK;
}

namespace zelk::recovery {

// The members a list of selectors names; no value means every member (an
// empty list, or an `AllMembers` anywhere in it). Member-set ids without a
// set and plate selectors add nothing.
std::optional<std::set<std::uint32_t>> resolve_member_selectors(const document::Model& model,
                                                                const std::vector<document::EntitySelector>& selectors);

// The ids a result set holds for the entity of `block`: its reaction nodes
// for `reactions`, its displaced nodes for `node_displacements`, its member
// results for every member block.
std::set<std::uint32_t> result_set_entity_ids(const document::Results& set, document::ResultBlock block);

// The JSON name of a block ("local_envelopes", ...).
std::string result_block_name(document::ResultBlock block);

// Replaces `selections` of the results block with one selection per request
// and group, then empties `member_results`, `displacement_nodes` and
// `reaction_nodes` of every load-case and load-combination result set.
// Without `result_requests` or without a results block nothing changes.
// Expects a document that passed validation; reads every requested member
// block through `member_result_block`, so it must not follow a filter.
void apply_result_requests(document::ZELK& document);

}  // namespace zelk::recovery
