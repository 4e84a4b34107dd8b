// Trimming the returned document to the result blocks the author asked for
// (`result_filter` of the analysis options), and the guarded read of the
// optional blocks of a member result.
//
// The filter runs on the document about to be handed back, after every
// reader of the results (self-checks, unity checks, merging of split
// members) has finished. It only empties: nothing is added, recomputed or
// reordered, and member-result entries stay in their maps with their
// unlisted blocks removed. Recovery already formed only the blocks that the
// document shows or a reader needs (`blocks_in_output` and the readers'
// declarations, model/kept_blocks.hpp).
#pragma once

#include <optional>
#include <source_location>

#include "core/error.hpp"
#include "document/analysis.hpp"
#include "document/result_set.hpp"
#include "model/kept_blocks.hpp"
#include "recovery/messages.hpp"

namespace zelk::document {
struct ZELK;
}

namespace zelk::recovery {

// A block of a member result, copied out. Within a run every block a reader
// declared is filled by recovery and stays so until the filter runs, so an
// absent block means a reader runs after the filter or did not declare it:
// a broken ordering, reported loudly instead of read as zeros. Use this for every read of `start_node_forces` ...
// `local_displacement_end_node` after recovery.
template <class Block>
Block member_result_block(const std::optional<Block>& block,
                          std::source_location place = std::source_location::current()) {
    if (!block) throw InternalError(RaisedAt(messages::kBlockReadAfterFilter, place));
    return *block;
}

// The blocks the returned document shows of each load-case and
// load-combination set: with result requests the requested blocks but a
// series, which no request reads (every member map is emptied afterwards,
// deflected shapes included), else with a
// result filter its blocks and the deflected shape, else everything.
model::KeptBlocks blocks_in_output(const document::AnalysisOptions& options);

// Removes from one member result the blocks that `kept` lacks, giving their
// memory back; the deflected shape is left as it is.
void keep_only(document::MemberResult& result, const model::KeptBlocks& kept);

// Empties, in every load-case and load-combination result set, the blocks
// that `result_filter` does not list; does nothing without a filter or
// without a results block. The seismic sets stay whole: the filter trims
// the static sets only. A block counts as listed only while
// `result_requests` is absent (validation refuses the two together).
// Never fails; the memory of emptied lists and maps is released at once.
void apply_result_filter(document::ZELK& document);

}  // namespace zelk::recovery
