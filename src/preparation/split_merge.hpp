// Joining the results of split members back under their parent members.
//
// Every solve of a calculation sees the split model, so its member results
// belong to the pieces that `split_members_at_point_loads` made. These
// operations turn them back into results of the members the user defined.
// Both do nothing when the split map is empty.
#pragma once

#include "document/results.hpp"
#include "document/results_dynamic.hpp"
#include "model/kept_blocks.hpp"
#include "preparation/member_splitting.hpp"

namespace zelk::preparation {

// Replaces, in one result set, the records of each split member's pieces by
// one record under the parent's id: end values from the first and last
// piece, envelopes over all pieces (each piece's are values of its own
// diagram, in the convention of the stations, so theirs are the parent's),
// station lists and deflected shapes in parent fractions. A member some of
// whose pieces have no record (a split rigid member gets none) is left as it
// is. `blocks` are the blocks the pieces were recovered with: the merged
// record has the same ones (the section forces with both sides of each cut,
// the series exactly when `blocks` keep it).
//
// A block that the merge needs and the pieces lack (the result filter ran
// too early) throws InternalError.
//
// `cuts`: at a point load (Loaded) the internal forces jump, and the station
// lists show both sides of each cut between the stations of every piece, and
// the series is the pieces' series one after the other; a member divided
// only to be solved more finely (Unloaded) is given the stations and
// deflected-shape samples it has as one member (those of its first piece, in
// fractions of the whole), each value from the piece it falls in, and the
// series of its start, those stations, the places inside the pieces that
// hold an extreme of the member in member axes, and its end.
enum class PieceCuts { Loaded, Unloaded };
void merge_split_member_results(document::Results& results, const MemberSplitMap& split,
                                const model::KeptBlocks& blocks, PieceCuts cuts = PieceCuts::Loaded);

// What the merge reads beyond `kept` to form `kept`: the end forces in
// member axes at the cuts of the section forces.
model::KeptBlocks split_merge_reads(const model::KeptBlocks& kept);

// The same for every result set of the bundle that holds member results:
// the load cases, the load combinations and the result sets of the seismic
// results. Running it again changes nothing, so it may follow the seismic
// analysis as well.
void merge_split_member_results(document::ResultsBundle& bundle, const MemberSplitMap& split,
                                const model::KeptBlocks& blocks, PieceCuts cuts = PieceCuts::Loaded);

// Rewrites the member ids of one buckling result from pieces to parents.
// Effective lengths of the pieces of one member become one record at the
// place of the first, each axis keeping the longest length; hinge
// stiffnesses only change their member id (the first piece has the parent's
// start hinge, the last its end hinge, so nothing collides).
void invert_split_member_map(document::BucklingResults& buckling, const MemberSplitMap& split);

}  // namespace zelk::preparation
