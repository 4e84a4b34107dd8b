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
//
// The results report every cut at a point load, however close to another
// (two loads 0.3 and 0.30000000001 along a member make two nodes); the
// analysis solves a beam in elements no shorter than its tolerance, each
// carrying the loads inside it where they act (their fixed-end forces), and
// the results of a reported piece or node inside an element are that
// element's there (`ReportedCover`, recovery/member_pieces.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "model/prepared_model.hpp"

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

// A point load or moment this close to an end (as a fraction of its member)
// makes no cut the results report: there is no piece of the member between
// it and the end node.
inline constexpr double kEndPlace = 1e-9;

// A point load or moment this close to a plate node on its member (as a
// fraction of the member) acts on that node.
inline constexpr double kOnPlateNode = 1e-9;

// An element of a beam much shorter than its neighbours is stiffer than
// double precision can add to theirs (the stiffness of a beam piece grows
// with the cube of its shortness: a piece a thousandth of its neighbours'
// length takes nine of the sixteen digits the solve has, and reads a
// cantilever's clamp moment a millionth off): the analysis makes no element
// of a beam shorter than this fraction of it (a two-hundredth leaves the
// solve eight digits more than that), and never shorter than `kShortestCut`
// (m). The loads at the cuts it leaves out act inside its elements, exactly.
inline constexpr double kCutTolerance = 5e-3;
inline constexpr double kShortestCut = 1e-6;

// The tolerance of a member `length` (m) long, as a fraction of it.
double cut_tolerance(double length);

// What cutting members at their point loads and moments makes.
struct PointLoadSplit {
    // Members to the pieces the results report: each member cut at every
    // distinct position of a point load or moment of any load case more
    // than kEndPlace from both ends, a node made at each (at a plate node on
    // the member within kOnPlateNode of it, that node). The new nodes take
    // the ids above the model's largest, members in model order and cuts
    // from the start; the pieces the member ids above the model's the same
    // way.
    MemberSplitMap reported;
    // The nodes of each member of `reported`, from its start node to its
    // end node.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> reported_nodes;
    // Members to the members of the analysis, where they are cut. A beam
    // (Normal, Rigid) is cut at the reported cuts at least its
    // `cut_tolerance` from its ends, the plate nodes on it and each other;
    // the loads at the others, and those closer to an end than kEndPlace,
    // act inside its elements (`LoadCase::derived_point_loads` and
    // `derived_point_moments`), so no load moves. A bar (Truss, Tension,
    // Compression) or a cable is cut at every reported cut, and where a
    // load acts closer to an end than kEndPlace, kEndPlace from it (the
    // load acts there, on the bar's side of the end node). A piece of the
    // analysis that runs between two neighbouring reported cuts is that
    // reported piece (its id); the others take the ids above the reported
    // pieces'.
    MemberSplitMap analysis;
    // The nodes of the cuts beside the ends of bars, which the results do
    // not report.
    std::vector<std::uint32_t> internal_nodes;
};

// Cuts the members of `document` at their point loads and moments, and
// turns every point load and moment into nodal loads and moments at the
// cuts of the analysis, or into loads inside its members; see
// `PointLoadSplit`. The nodes of the reported cuts the analysis does not cut
// at stay in the model, reached by no element (their results are their
// members'). A force at a cut node off the member's axis (a member joined
// to a slab as drawn) or at an offset end point adds the moment of its arm.
//
// A Truss, Tension or Compression member is cut too, and its cut node tied
// (elements/dof_layout.hpp): the load acts at that node and the bar hands
// what acts across it on to its ends.
//
// Conditions that validation refuses (a point load on a missing member, a
// position that is not a number, a missing end node) throw InternalError.
PointLoadSplit split_members_at_point_loads(document::ZELK& document);

using elements::HostedNode;
using model::HostedPiece;

// How the members the results report are made of the analysis's.
struct ReportedCover {
    // A member the results report (a reported piece, or a member drawn
    // whole) to the parts of the analysis's members that make it up,
    // fractions of it, where it is no member of the analysis: members of the
    // analysis, and hosted pieces (those of `hosted_pieces`).
    MemberSplitMap divided;
    // The hosted pieces by id: where a reported piece lies inside one
    // element, its own id; else ids above every member id of the reported
    // and the analysis model.
    std::unordered_map<std::uint32_t, HostedPiece> hosted_pieces;
    // The reported nodes inside elements, in the order of `reported`.
    std::vector<HostedNode> hosted_nodes;
};

// The cover of the reported members (`reported`, `reported_nodes`: members
// as drawn to the reported pieces and their nodes) by the members of
// `model` (the analysis model), whose members as drawn are cut into them as
// `split` says. A reported member that the analysis divided into members of
// its own (`divided`: the reported members it cut at slab nodes or divided,
// to their pieces) keeps that entry as it stands.
ReportedCover cover_reported_members(
    const MemberSplitMap& reported, const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>& reported_nodes,
    const MemberSplitMap& split, const MemberSplitMap& divided, const document::Model& model);

// Cuts the members (not the bars) of `document` at the plate nodes that lie
// on them: within 1e-6 m of the member's chord (end offsets included) and
// that far from both its ends. Runs after `split_members_at_point_loads`;
// the loads along a member move onto its pieces. Returns the map of the
// members cut (empty when none was). Plate nodes on a member are nodes of
// the mesh and are never joined, however close.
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
// and the loads along the members onto the pieces). It runs after the point
// loads were turned into nodal loads. Returns the map of the members
// divided.
MemberSplitMap divide_members(document::ZELK& document, const MemberDivision& division);

// The map of two splits one after the other: the pieces of `first` that
// `then` divided again are replaced by their pieces, in fractions of the
// parent of `first`; members that only `then` divided keep its entry.
MemberSplitMap compose_split_maps(const MemberSplitMap& first, const MemberSplitMap& then);

}  // namespace zelk::preparation
