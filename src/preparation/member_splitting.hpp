// Splitting members at their point loads and where plates meet them.
//
// A member element carries distributed loads only, so a concentrated force or
// moment inside a member has to act on a node. `split_members_at_point_loads`
// cuts each member at every interior position where a `MemberPointLoad` or
// `MemberPointMoment` of any load case acts, puts a new node at each cut and
// replaces the member by pieces from node to node; every point load and
// moment then becomes a nodal load or moment of its case. The results name
// these nodes and join the pieces again under the parent member
// (split_merge.hpp). `cut_members_at_plate_nodes` then cuts the members at
// every node of a plate element that lies on them (an edge beam under a
// meshed slab, a wall's edge member), so that the plate rests on the member
// along its whole length and not at its end nodes alone; those pieces are
// the analysis's own and are reported as the member they divide
// (recovery/member_pieces.hpp).
//
// Both run once, on the SI working copy (rotation angles in radians), after
// plate meshing and after surface loads and self-weight have been
// distributed, and before any solve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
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

// Point loads and moments closer together along a member than this
// fraction of its length act at one node, and those closer than it to an
// end at the end node: a piece much shorter than its neighbours is stiffer
// than double precision can add to theirs (the stiffness of a beam piece
// grows with the cube of its shortness, so a piece a two-thousandth of its
// neighbours' length already takes ten of the sixteen digits the solve
// has). Never closer than `kShortestCut` (m), below which a piece has no
// direction worth the name either.
inline constexpr double kCutTolerance = 1e-3;
inline constexpr double kShortestCut = 1e-6;

// The tolerance of a member `length` (m) long, as a fraction of it.
double cut_tolerance(double length);

// True when a point load or moment at `position` on a member `length` (m)
// long acts inside it, not at an end node.
bool point_load_cuts_member(double position, double length);

// Where the point loads and moments of a document act along their members,
// as `split_members_at_point_loads` puts them; see there.
class PointLoadPlaces {
public:
    // The places in `document`, the working copy before the split.
    static PointLoadPlaces of(const document::ZELK& document);

    // The fraction of member `member` where a point load or moment given at
    // `position` acts: 0.0 at its start node, 1.0 at its end node, else the
    // place of its cut; none on a member the document lacks, or at a
    // position that is not a number.
    std::optional<double> place(std::uint32_t member, double position) const;

    void add(std::uint32_t member, double position, double place) { places_[member].emplace(position, place); }

private:
    std::unordered_map<std::uint32_t, std::map<double, double>> places_;
};

// Cuts the members of `document` at their interior point loads and moments,
// and turns every point load and moment into nodal loads and moments; see
// the file comment. A member's loads closer together than its tolerance
// (`cut_tolerance`) act at one node, at the middle of their group (each
// group runs from its first position to the last one closer than the
// tolerance to it); those closer than it to an end act at the end node,
// and those closer than it to a plate node on the member (as
// `cut_members_at_plate_nodes` finds them) act on that node. So no piece is
// shorter than half the tolerance. New nodes and pieces take the ids above
// the largest of the model, in member order and from start to end. Returns
// the map of the members that were split (empty when none was).
//
// A Truss, Tension or Compression member is cut too, and its cut node tied
// (elements/dof_layout.hpp): the load acts at that node and the bar hands
// what acts across it on to its ends.
//
// Conditions that validation refuses (a point load on a missing member, a
// position that is not a number, a missing end node) throw InternalError.
MemberSplitMap split_members_at_point_loads(document::ZELK& document);

// Cuts the members (not the bars) of `document` at the plate nodes that lie
// on them: within 1e-6 m of the member's chord (end offsets included) and
// that far from both its ends. Runs after `split_members_at_point_loads`.
// Returns the map of the members cut (empty when none was). Plate nodes on
// a member are nodes of the mesh and are never joined, however close.
MemberSplitMap cut_members_at_plate_nodes(document::ZELK& document);

// Where the fraction `x` of a split member falls: the index of its piece
// and the fraction of that piece (at a cut, the start of the later piece).
struct PiecePlace {
    std::size_t piece = 0;
    double at = 0.0;
};
PiecePlace piece_place(double x, const std::vector<SplitPiece>& pieces);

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
