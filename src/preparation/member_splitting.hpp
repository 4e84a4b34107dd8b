// Splitting members at their point loads and where plates meet them.
//
// A member element carries distributed loads only, so a concentrated force or
// moment inside a member has to act on a node. `split_members_at_point_loads`
// cuts each member at every interior position where a `MemberPointLoad` or
// `MemberPointMoment` of any load case acts, puts a new node at each cut and
// replaces the member by pieces from node to node; every point load and
// moment then becomes a nodal load or moment of its case. It cuts a member
// as well at every node of a plate element that lies on it (an edge beam
// under a meshed slab, a wall's edge member), so that the plate rests on the
// member along its whole length and not at its end nodes alone. The map it
// returns lets the results of the pieces be joined again under the parent
// member (split_merge.hpp).
//
// It runs once, on the SI working copy (rotation angles in radians), after
// plate meshing and after surface loads and self-weight have been
// distributed, and before any solve.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "document/zelk.hpp"

namespace zelk::preparation {

// One piece of a split member, as fractions of the parent member measured
// between its end points (offsets included).
struct SplitPiece {
    double start_frac = 0.0;
    std::uint32_t member_id = 0;  // the piece's own member id
    double end_frac = 0.0;

    friend bool operator==(const SplitPiece&, const SplitPiece&) = default;
};

// Parent member id to its pieces from the start node to the end node. The
// first piece starts at exactly 0.0 and the last ends at exactly 1.0, each
// starts where the previous one ends, and every entry has at least two
// pieces. Members that were not split have no entry.
using MemberSplitMap = std::map<std::uint32_t, std::vector<SplitPiece>>;

// A point load or moment at or below `kAtStart` acts at the start node, one
// at or above `kAtEnd` at the end node; only positions strictly between them
// cut a member.
inline constexpr double kAtStart = 1e-9;
inline constexpr double kAtEnd = 0.999999999;
bool point_load_cuts_member(double position);

// Cuts the members of `document` at their interior point loads and moments
// and at the plate nodes on them, and turns every point load and moment into
// nodal loads and moments; see the file comment. A plate node counts as on a
// member when it lies within 1e-6 m of the member's chord (end offsets
// included) and that far from both its ends; a point load that acts at a
// plate node's place acts on that node. Returns the map of the members that
// were split (empty when none was).
//
// Truss, Tension and Compression members are never cut: a node inside them
// would be held by nothing but regularisation. Their interior point loads go
// to the two end nodes by statics instead.
//
// Conditions that validation refuses (a point load on a missing member, a
// position that is not a number, a missing end node) throw InternalError.
MemberSplitMap split_members_at_point_loads(document::ZELK& document);

// Member id to the number of equal pieces it is divided into; entries
// below 2 divide nothing.
using MemberDivision = std::map<std::uint32_t, std::uint32_t>;

// Divides members into equal pieces with new nodes between them, as the cut
// at point loads does (hinges and offsets on the outer pieces, member sets
// and distributed loads onto the pieces). It runs after the point loads were
// turned into nodal loads. Returns the map of the members divided.
MemberSplitMap divide_members(document::ZELK& document, const MemberDivision& division);

// The map of two splits one after the other: the pieces of `first` that
// `then` divided again are replaced by their pieces, in fractions of the
// parent of `first`; members that only `then` divided keep its entry.
MemberSplitMap compose_split_maps(const MemberSplitMap& first, const MemberSplitMap& then);

}  // namespace zelk::preparation
