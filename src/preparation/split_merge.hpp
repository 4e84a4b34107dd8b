// Joining the results of split members back under their parent members.
//
// Every solve of a calculation sees the split model, so its member results
// belong to the pieces that `split_members_at_point_loads` made. These
// operations turn them back into results of the members the user defined.
// Both do nothing when the split map is empty.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "document/results.hpp"
#include "document/results_dynamic.hpp"
#include "model/kept_blocks.hpp"
#include "preparation/member_splitting.hpp"

namespace zelk::preparation {

// Replaces, in one result set, the records of each split member's pieces by
// one record under the parent's id: end values from the first and last
// piece, envelopes over all pieces (component by component the largest and
// the smallest of theirs), the section forces of every piece in parent
// fractions with both sides of each cut (the negated end forces of the piece
// before, the start forces of the piece after), the internal force series
// of the parent's start forces, those stations and its end forces negated,
// and the deflected shapes one after the other. A member some of whose
// pieces have no record (a split rigid member gets none) is left as it is.
// `blocks` are the blocks the pieces were recovered with: the merged record
// has the same ones (the series exactly when `blocks` keep it).
//
// A block that the merge needs and the pieces lack (the result filter ran
// too early) throws InternalError.
//
// `magnitudes` marks a set whose forces are magnitudes combined over modes
// or directions (a seismic set): there the section force just before a cut
// is the end force of the piece before as it stands, not negated.
void merge_split_member_results(document::Results& results, const MemberSplitMap& split,
                                const model::KeptBlocks& blocks, bool magnitudes = false);

// What the merge reads beyond `kept` to form `kept`: the end forces in
// member axes at the cuts of the section forces, and the section forces
// that the series runs through.
model::KeptBlocks split_merge_reads(const model::KeptBlocks& kept);

// The same for the load cases and the load combinations of the bundle. The
// seismic analysis, which runs after, merges its own sets' pieces.
void merge_split_member_results(document::ResultsBundle& bundle, const MemberSplitMap& split,
                                const model::KeptBlocks& blocks);

// What the joins of pieces share (this merge and the join of the pieces of
// divided members, recovery/member_pieces.hpp).
//
// The records of `pieces` (those of member `parent`) taken out of `set` in
// piece order; none, and the set unchanged, when a piece has no record.
std::optional<std::vector<document::MemberResult>> take_piece_records(document::Results& set, std::uint32_t parent,
                                                                     const std::vector<SplitPiece>& pieces);
// A record with the end blocks of a member from its first and last piece:
// its end forces and its end displacements.
document::MemberResult member_ends(const document::MemberResult& first, const document::MemberResult& last);
// The largest deflection peak of the pieces, in the fractions of their
// member; on a tie the earlier piece's.
std::optional<document::MemberDisplacementSample> largest_deflection(const std::vector<document::MemberResult>& records,
                                                                     const std::vector<SplitPiece>& pieces);
// A block a join needs; one the pieces lack (the result filter ran too
// early) throws InternalError.
const document::NodeForces& required_block(const std::optional<document::NodeForces>& block);

// Rewrites the member ids of one buckling result from pieces to parents.
// Effective lengths of the pieces of one member become one record at the
// place of the first, each axis keeping the longest length; hinge
// stiffnesses only change their member id (the first piece has the parent's
// start hinge, the last its end hinge, so nothing collides).
void invert_split_member_map(document::BucklingResults& buckling, const MemberSplitMap& split);

}  // namespace zelk::preparation
