// Trimming the returned document to the result blocks the author asked for
// (`result_filter` of the analysis options), and the guarded read of the
// optional blocks of a member result.
//
// The filter runs on the document about to be handed back, after every
// consumer of the full results (self-checks, seismic combination, unity
// checks, merging of split members) has finished. It only empties: nothing is
// added, recomputed or reordered, and member-result entries stay in their
// maps with their unlisted blocks removed.
#pragma once

#include <optional>

#include "core/error.hpp"
#include "document/result_set.hpp"

namespace zelk::document {
struct ZELK;
}

namespace zelk::recovery {

inline constexpr char kStrippedBlockMessage[] =
    "member-result block read after result_filter strip (internal ordering bug)";

// A block of a member result, copied out. Within a run every block is filled
// by recovery and stays so until the filter runs, so an absent block means a
// reader runs after the filter: a broken ordering, reported loudly instead
// of read as zeros. Use this for every read of `start_node_forces` ...
// `local_displacement_end_node` after recovery.
template <class Block>
Block member_result_block(const std::optional<Block>& block) {
    if (!block) throw InternalError(kStrippedBlockMessage);
    return *block;
}

// Empties, in every load-case and load-combination result set, the blocks
// that `result_filter` does not list; does nothing without a filter or
// without a results block. A block counts as listed only while
// `result_requests` is absent (validation refuses the two together).
// Never fails; the memory of emptied lists and maps is released at once.
void apply_result_filter(document::ZELK& document);

}  // namespace zelk::recovery
