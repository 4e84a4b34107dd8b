// The numbering of a model's unknowns.
//
// Seven DOFs per node, k = 0 ux, 1 uy, 2 uz, 3 rx, 4 ry, 5 rz, 6 warping, at
// the global index 7 i + k, where i is the node's place among the model's
// node ids in ascending order (`NodeNumbering`): the ids may have gaps and
// the node list any order, and a model solves as the same model with its
// nodes numbered 1, 2, 3, ... in that order would. The connector DOFs
// of scissor hinges follow the node block: where a member set is hinged to
// the rest of the structure, the set's member ends at that node share new
// DOFs in the released directions, while everything else at the node keeps
// the node's own DOFs. A release value of 0.0 frees the direction, a positive
// one ties the connector DOF to the node by a spring, and an absent one holds
// the direction.
//
// A node where a point load or moment cut a bar (truss, tie or strut) has
// nothing across the bar but the bar staying straight: the pieces' ends there
// follow the node along the bar and, across it, the straight line between
// the bar's ends (`TiedNode`). Of the node's own translations only the part
// along the bar means anything; the solve holds the rest, and its results
// are written from the tie (`complete_tied_nodes`). What acts at the node
// goes on through the tie (`tied_node_shares`).
//
// Plates turn in their own plane on the nodes' rz, except where a member
// meets their mid-surface through an arm across it: there the plates of that
// mid-surface turn on a rotation of their own, one more DOF at the node
// (`PlateTurnDofs`, elements/plate_turns.hpp).
//
// A layout is built once per calculation, with the prepared model, and never
// changed; it is shared by reference counting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "document/model.hpp"
#include "elements/member_frame.hpp"

namespace zelk::elements {

// Global DOF indices are 64-bit, as every vector and matrix of a solve is
// indexed.
using DofIndex = std::uint64_t;

inline constexpr int kDofsPerNode = 7;

// The nodes' places in the numbering: the distinct node ids in ascending
// order, the node at place i holding the global DOFs 7 i .. 7 i + 6. Looking
// an id up is a table look-up where the ids fill their range densely enough
// (the usual numbering, with gaps), a binary search otherwise.
class NodeNumbering {
public:
    NodeNumbering() = default;
    // The ids of a node list, in any order; a repeated id takes one place.
    explicit NodeNumbering(std::vector<std::uint32_t> ids);

    std::size_t size() const { return ids_.size(); }
    // Ascending, without repeats.
    const std::vector<std::uint32_t>& ids() const { return ids_; }
    std::uint32_t id(std::size_t place) const { return ids_[place]; }

    // The place of `id`, or none where no node carries it.
    std::optional<std::size_t> find(std::uint32_t id) const;
    bool contains(std::uint32_t id) const { return find(id).has_value(); }
    // The place of a node that the model has: every reference to a node is
    // validated before a solve, so an id without a place is a broken
    // invariant (InternalError naming the id).
    std::size_t place(std::uint32_t id) const;

private:
    std::vector<std::uint32_t> ids_;
    // place + 1 at id - first_ (0: no node there); empty where the ids are
    // too sparse for a table of their range.
    std::vector<std::uint32_t> table_;
    std::uint32_t first_ = 0;
};

// One end of a member: end 0 is the start, 1 the end.
struct MemberEnd {
    std::uint32_t member_id = 0;
    std::uint8_t end = 0;
    friend bool operator==(const MemberEnd&, const MemberEnd&) = default;
};

struct MemberEndHash {
    std::size_t operator()(const MemberEnd& e) const noexcept {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(e.member_id) << 1) | e.end);
    }
};

// coefficient x u[dof]
struct DofTerm {
    DofIndex dof = 0;
    double coefficient = 0.0;
    friend bool operator==(const DofTerm&, const DofTerm&) = default;
};
using DofRow = std::vector<DofTerm>;

struct ConnectorDof {
    unsigned axis_group = 0;          // 0 translational release, 3 rotational release
    std::array<double, 3> axis{};     // released direction, global components
    DofIndex dof = 0;                 // node_dof_count + creation index
    std::uint32_t node_id = 0;        // node at which the hinge acts
};

// Ties a connector DOF to its node: stiffness k (t - e_c)(t - e_c)^T, where t
// holds the terms' coefficients (the node-side displacement along the
// released axis) and e_c is the unit vector at the connector DOF.
struct ConnectorSpring {
    std::vector<DofTerm> terms;
    DofIndex connector_dof = 0;
    double stiffness = 0.0;  // > 0
};

// A summary of what a layout is numbered from, kept with the layout: the
// node ids (the node block), the member and plate element counts and the
// scissor-hinge data (the connectors), and the plates' own turns the layout
// made. It is not all that the layout reads: the ties of bars cut at point
// loads read member end nodes, supports, plate node lists and node
// coordinates, and the plates' own turns the plates' geometry, none of
// which the fields above hold. So two models of one fingerprint may be
// numbered differently; a layout is built for each prepared model and
// never taken for another's.
struct LayoutFingerprint {
    std::uint64_t node_count = 0;  // distinct node ids
    std::uint64_t node_hash = 0;   // SipHash-1-3 of the distinct node ids, ascending
    std::uint64_t member_count = 0;
    std::uint64_t plate_element_count = 0;
    std::uint64_t scissor_hash = 0;  // SipHash-1-3 of the scissor-hinge data
    std::uint64_t plate_turn_count = 0;  // the plates' own turns the layout made
    friend bool operator==(const LayoutFingerprint&, const LayoutFingerprint&) = default;
};

// The pieces of a bar from one held node to the next along it, and the tied
// nodes between them: node j (an index into `DofLayout::tied_nodes`) lies
// between pieces j and j + 1.
struct TiedRun {
    std::vector<std::uint32_t> pieces;
    std::vector<std::size_t> nodes;
    // The run's end nodes, and the translation of its end points (the
    // nodes through their end offsets) as rows over their DOFs.
    std::uint32_t start_node = 0;
    std::uint32_t end_node = 0;
    std::array<DofRow, 3> start_point;
    std::array<DofRow, 3> end_point;
    Vec3 axis = Vec3::Zero();  // unit, from the start point to the end point
    double length = 0.0;       // between the end points
};

// A node inside a bar, where a point load or moment cut it (see the file's
// comment).
struct TiedNode {
    std::uint32_t node_id = 0;
    Vec3 axis = Vec3::Zero();  // the bar's unit direction
    // The translation of the pieces' ends at the node: the node's own
    // motion along `axis` plus, across it, the bar's end points' motion
    // interpolated at the node (the transpose of `tied_node_load`).
    std::array<DofRow, 3> translation;
    double at = 0.0;        // where it lies between the run's ends (0 to 1)
    std::size_t run = 0;    // its run, an index into `DofLayout::tied_runs`
};

// Where a force and a moment acting at a tied node go, as a bar between
// two pins carries them: the force's part along the bar stays at the node
// (the pieces take it); its part across the bar goes to the run's end
// points as a simply supported span shares it, (1 - at) to the start and
// `at` to the end; the moment's part about the bar goes to the end nodes
// shared alike, and its bending part to the end points as a couple of
// opposite forces across the bar. The one statics of the tie: the load
// vector, the reactions and the bars' records all hand loads on by it.
struct TiedNodeShares {
    Vec3 along = Vec3::Zero();         // at the node
    Vec3 start_force = Vec3::Zero();   // at the run's start point
    Vec3 end_force = Vec3::Zero();     // at the run's end point
    Vec3 start_moment = Vec3::Zero();  // at the run's start node
    Vec3 end_moment = Vec3::Zero();    // at the run's end node
};

// A node the results report inside a member element of the analysis (a cut
// at a point load of a beam, left inside its neighbour's element as too
// short a piece to solve on its own): no element reaches it, and the solve
// holds its DOFs. They hold what moves it beyond the element's motion there
// as its ends give it (nothing in a mode shape; what the element's loads
// add in a solved set), and results add that motion
// (`complete_tied_nodes`).
struct HostedNode {
    std::uint32_t node = 0;
    std::uint32_t host = 0;  // the member element
    double at = 0.0;         // the fraction of it at the node
};

// The corners of one plate element that turn in its plane on a rotation of
// the plates' own rather than on their node's rz: the DOF of each corner
// (kNodeTurn where it turns with its node) and that DOF's axis, the normal
// of the plates that share it, in global components.
struct PlateTurnDofs {
    static constexpr DofIndex kNodeTurn = ~DofIndex{0};
    std::array<DofIndex, 4> dofs{kNodeTurn, kNodeTurn, kNodeTurn, kNodeTurn};
    std::array<Vec3, 4> axes{Vec3::UnitZ(), Vec3::UnitZ(), Vec3::UnitZ(), Vec3::UnitZ()};
};

struct DofLayout {
    // The DOFs after the node block: the connector DOFs of scissor hinges,
    // then the plates' own turns (axis group 3, about the plates' normal).
    std::vector<ConnectorDof> connector_dofs;
    std::vector<ConnectorSpring> connector_springs;
    // Member ends that use seven global DOFs other than their node's
    // (scissor hinges with Global axes).
    std::unordered_map<MemberEnd, std::array<DofIndex, kDofsPerNode>, MemberEndHash> end_dof_overrides;
    // Member ends whose DOF k is a combination of global DOFs, row k
    // (scissor hinges with User axes).
    std::unordered_map<MemberEnd, std::array<DofRow, kDofsPerNode>, MemberEndHash> end_dof_rows;
    // Nodes inside bars cut at point loads; their pieces' ends are in
    // `end_dof_rows`.
    std::vector<TiedNode> tied_nodes;
    std::vector<TiedRun> tied_runs;
    std::unordered_map<std::uint32_t, std::size_t> tied_node_index;  // node id -> index into `tied_nodes`
    // Nodes inside member elements, each with the rows of its seven DOFs
    // over its element's DOFs.
    std::vector<HostedNode> hosted_nodes;
    std::vector<std::array<DofRow, kDofsPerNode>> hosted_rows;
    // Per plate element, in the model's list order; empty where no plate
    // turns on a rotation of its own.
    std::vector<PlateTurnDofs> plate_turns;
    LayoutFingerprint fingerprint;
    NodeNumbering nodes;
    std::uint64_t node_dof_count = 0;  // 7 x the number of nodes

    // The size of every global vector and matrix of a solve.
    std::uint64_t total_dof_count() const { return node_dof_count + connector_dofs.size(); }

    // The first of the seven DOFs of node `node_id` (InternalError where the
    // model has no such node), and its DOF k.
    DofIndex node_base(std::uint32_t node_id) const { return kDofsPerNode * static_cast<DofIndex>(nodes.place(node_id)); }
    DofIndex node_dof(std::uint32_t node_id, int k) const { return node_base(node_id) + static_cast<DofIndex>(k); }
    // The node that DOF `dof` (< node_dof_count) belongs to.
    std::uint32_t node_of_dof(DofIndex dof) const { return nodes.id(static_cast<std::size_t>(dof / kDofsPerNode)); }

    // Whether results write some node from others (`complete_tied_nodes`).
    bool completes_nodes() const { return !tied_nodes.empty() || !hosted_nodes.empty(); }

    // The tie of node `node_id`, or none where no cut bar ties it.
    const TiedNode* find_tied_node(std::uint32_t node_id) const {
        const auto it = tied_node_index.find(node_id);
        return it == tied_node_index.end() ? nullptr : &tied_nodes[it->second];
    }

    // Flag k is set where DOF k of the member end is (or involves) one of the
    // end's own connector DOFs; all clear for an end the layout does not name.
    std::array<bool, kDofsPerNode> released_end_dof_mask(std::uint32_t member_id, std::uint8_t end) const;
};

// Orthonormal frame, rows x, y, z in global components, z = x x y.
struct AxesFrame {
    Vec3 x;
    Vec3 y;
    Vec3 z;
    Mat3 rows() const {
        Mat3 m;
        m.row(0) = x.transpose();
        m.row(1) = y.transpose();
        m.row(2) = z.transpose();
        return m;
    }
};

// The frame a ReleaseAxes value names: none for Local (the member's own axes
// apply), the identity for Global, and for User the frame of x and y made
// orthonormal; none for User axes with a non-finite component, a zero vector,
// or y within 1e-9 |y| of parallel to x.
std::optional<AxesFrame> rotation_axes_frame(const document::ReleaseAxes& axes);

// One member set with a scissor hinge meeting the rest of the structure at
// one node.
struct ScissorHingeSite {
    std::vector<MemberEnd> member_ends;  // the set's member ends at the node
    const document::ScissorHinge* hinge = nullptr;
    std::uint32_t node_id = 0;
    std::uint32_t member_set_id = 0;
};

// The sites of every member set that carries an existing scissor hinge: a
// node of the set's members qualifies when a member outside the set or a
// plate element meets it there (and, when the set lists
// `scissor_hinge_nodes`, when it is listed). Sets in model order, nodes
// ascending within a set.
std::vector<ScissorHingeSite> node_member_incidence(const document::Model& model);

LayoutFingerprint dof_layout_fingerprint(const document::Model& model);

// The translations of the tied nodes in `v` (a displacement or mode vector
// of the layout) written from their ties, for results: the solve holds the
// parts across the bar, which the pieces never read. Then the hosted nodes:
// their elements' motion there added to what they hold.
void complete_tied_nodes(const DofLayout& layout, std::span<double> v);

// The shares of a force and a moment (global axes) acting at `tied`.
TiedNodeShares tied_node_shares(const DofLayout& layout, const TiedNode& tied, const Vec3& force,
                                const Vec3& moment);

// The same shares as loads on the layout's DOFs: the forces through the end
// points' rows (an end offset's arm adds its moment), the moments on the
// end nodes' rotations; one term per DOF, ascending.
DofRow tied_node_load(const DofLayout& layout, const TiedNode& tied, const Vec3& force, const Vec3& moment);

// Moves the forces and moments that `f` (a load vector of the layout) holds
// at the tied nodes' translations and rotations onto the ties, as
// `tied_node_load` hands them on: the solve holds what acts across a bar at
// such a node, which would otherwise take it.
void hand_on_tied_node_loads(const DofLayout& layout, std::span<double> f);

// Builds the layout of `model` for its fingerprint `f`, with the nodes of
// `hosted` inside their members' elements.
std::shared_ptr<const DofLayout> build_dof_layout(const document::Model& model, const LayoutFingerprint& f,
                                                  std::span<const HostedNode> hosted = {});

}  // namespace zelk::elements
