// Members that the analysis solves in pieces and reports as one member.
//
// The analysis divides members the document holds into pieces of its own:
// where the nodes of a slab lie on them (preparation/member_splitting.hpp,
// `cut_members_at_plate_nodes`), and where their axial force, buckling or
// vibration needs finer elements (pipeline/member_division.hpp). Each such
// member keeps the record of one member: its section forces at its own
// quarter points, each from the piece it falls in (recovery forms a piece's
// section forces where the member's stations fall in it: `piece_stations`;
// a quarter point on a node where a slab hands the member forces, where
// they jump, on both sides),
// its end forces and end displacements from its first and last piece, its
// envelopes over those ends and stations, its internal force series through
// them, and its deflected shape at its own eleven stations, each sample from
// the piece it falls in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/result_set.hpp"
#include "elements/record_maps.hpp"
#include "model/kept_blocks.hpp"
#include "model/prepared_model.hpp"
#include "preparation/member_splitting.hpp"

namespace zelk::recovery {

// The pieces of `divided` (member id -> its pieces) that end where their
// member takes forces from a slab: at a node of a plate element of `model`
// that the next piece of the member starts from.
std::unordered_set<std::uint32_t> pieces_ending_at_slabs(const preparation::MemberSplitMap& divided,
                                                         const document::Model& model);

// Where a quarter point of a member lies among its pieces: the piece and its
// fraction there (`piece_place`: at a joint, the start of the piece after).
// On a joint where a piece of `slab_ends` ends (within 1e-9 of the member),
// where the slab's forces make the member's jump, it is read on both sides:
// the end of the piece before, then the start of the piece after.
struct StationPlace {
    double x = 0.0;
    std::size_t piece = 0;
    double at = 0.0;
};
std::vector<StationPlace> station_places(const std::vector<preparation::SplitPiece>& pieces,
                                         const std::unordered_set<std::uint32_t>& slab_ends);

// For every piece of the members of `divided`, the fractions of its own at
// which the quarter points of its member lie (`station_places`), ascending;
// empty for a piece that holds none.
std::unordered_map<std::uint32_t, std::vector<double>> piece_stations(
    const preparation::MemberSplitMap& divided, const std::unordered_set<std::uint32_t>& slab_ends = {});

// Forms the envelopes of a joined record of member `id` from its end blocks
// and section forces.
using JoinedEnvelopes = std::function<void(std::uint32_t id, document::MemberResult& record)>;

// The envelopes as recovery forms a member's own (envelopes.hpp): a beam's
// over its ends and stations in its axes, those of the member's first piece
// in `prepared`; another member's over its ends.
JoinedEnvelopes recovered_envelopes(const model::PreparedModel& prepared, const preparation::MemberSplitMap& divided);

// Replaces, in one result set, the records of the pieces of each member of
// `divided` by the record of the member as above, under its id, its
// stations where `station_places` puts them (both sides of a joint of
// `slab_ends`). The record has the blocks the pieces have: the envelopes
// formed by `envelopes` where the first piece has them, the internal force
// series where it has one. A member some of whose pieces have no record (a
// rigid one) is left as it is. A block the join needs and the pieces lack
// throws InternalError.
void join_divided_members(document::Results& set, const preparation::MemberSplitMap& divided,
                          const JoinedEnvelopes& envelopes, const std::unordered_set<std::uint32_t>& slab_ends = {});

// Where two pieces of a member as drawn meet: the member's fraction there
// and the pieces that end and start at it.
struct PieceJoint {
    double x_frac = 0.0;
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    // The node there belongs to a plate element: the slab hands the member
    // forces of its own at it. Elsewhere (a point load's node, a division)
    // nothing but the member's own loads acts there.
    bool slab_node = false;
};

// The joints of every member of `split` (members as drawn to the pieces the
// solve had) that meets a plate element of `model` at one of them, in order
// of position; members without such a joint have no entry. A piece that
// holds parts reported as members of their own (`hosted`) is named at the
// joint by the part that ends or starts there.
std::map<std::uint32_t, std::vector<PieceJoint>> slab_member_joints(
    const preparation::MemberSplitMap& split, const elements::AssemblyContext& context, const document::Model& model,
    const std::unordered_map<std::uint32_t, model::HostedPiece>& hosted = {});

// What the join reads beyond `kept` to form `kept`: the section forces and
// the end forces the envelopes and the series of a member are formed from.
model::KeptBlocks divided_member_reads(const model::KeptBlocks& kept);

}  // namespace zelk::recovery
