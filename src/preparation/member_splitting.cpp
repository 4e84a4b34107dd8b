#include "preparation/member_splitting.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"
#include "preparation/messages.hpp"
#include "preparation/validation_detail.hpp"

namespace zelk::preparation {
namespace {

using document::DistributedLoad;
using document::LoadCase;
using document::LoadVector;
using document::Member;
using elements::Vec3;

// Pieces or load parts shorter than this (as a fraction) are not made.
constexpr double kMinOverlap = 1e-9;

// (member id, cut position) with the position compared by its exact value.
struct CutKey {
    std::uint32_t member;
    std::uint64_t position_bits;
    friend bool operator==(const CutKey&, const CutKey&) = default;
};

struct CutKeyHash {
    std::size_t operator()(const CutKey& k) const noexcept {
        return std::hash<std::uint64_t>{}(k.position_bits * 0x9E3779B97F4A7C15ull ^ k.member);
    }
};

using SplitNodeMap = std::unordered_map<CutKey, std::uint32_t, CutKeyHash>;

CutKey cut_key(std::uint32_t member, double position) { return {member, std::bit_cast<std::uint64_t>(position)}; }

// A plate node this close (m) to a member's chord, and this far from both
// its ends, lies on the member.
constexpr double kOnMember = 1e-6;

// ---------------------------------------------------------------------------
// Cut positions

// One cut of a member: at an existing node (a plate node on it), or at a new
// node.
struct Cut {
    double position = 0.0;
    std::optional<std::uint32_t> node;
};

using MemberCuts = std::unordered_map<std::uint32_t, std::vector<Cut>>;

// The cuts of one member in ascending order, plate nodes closer together
// than kMinOverlap taken as one (the first).
void sort_cuts(std::vector<Cut>& cuts) {
    std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.position < b.position; });
    std::vector<Cut> kept;
    for (Cut& cut : cuts)
        if (kept.empty() || cut.position - kept.back().position > kMinOverlap) kept.push_back(cut);
    cuts = std::move(kept);
}

// The position of node `id` of `nodes`, which the member splitting reads
// only for nodes that validation has found.
Vec3 node_position(std::uint32_t id, const elements::NodeMap& nodes) {
    const document::Node* n = elements::find_record(nodes, id);
    if (n == nullptr) throw InternalError(messages::kSplitNodeMissing, id);
    return {n->X, n->Y, n->Z};
}

// The distance of `p` from the line through `a` and `b`.
double off_line(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 d = b - a;
    return (p - a - ((p - a).dot(d) / d.squaredNorm()) * d).norm();
}

// The nodes of plate elements that lie on a member (not a bar) between its
// ends become cuts of that member: on its axis, or, where its end offsets
// put its axis off the line between its nodes, on that line as drawn (a
// beam hung under a slab by its offsets), at the same fraction of both.
// The members cut on their line as drawn go into `as_drawn`.
void add_plate_node_cuts(const document::Model& model, const elements::NodeMap& nodes, MemberCuts& cuts,
                         std::unordered_set<std::uint32_t>& as_drawn) {
    if (model.plate_elements.empty()) return;
    std::vector<std::uint32_t> plate_nodes;
    for (const document::PlateElement& e : model.plate_elements)
        plate_nodes.insert(plate_nodes.end(), e.node_ids.begin(), e.node_ids.end());
    std::sort(plate_nodes.begin(), plate_nodes.end());
    plate_nodes.erase(std::unique(plate_nodes.begin(), plate_nodes.end()), plate_nodes.end());
    std::vector<std::pair<std::uint32_t, Vec3>> positions;
    positions.reserve(plate_nodes.size());
    for (const std::uint32_t id : plate_nodes)
        if (const document::Node* n = elements::find_record(nodes, id)) positions.push_back({id, {n->X, n->Y, n->Z}});

    for (const Member& member : model.members) {
        if (!document::member_kind(member).mesh_line) continue;
        if (!nodes.contains(member.start_node_id) || !nodes.contains(member.end_node_id)) continue;
        const Vec3 s = elements::member_start_position(member, nodes);
        const Vec3 e = elements::member_end_position(member, nodes);
        const Vec3 d = e - s;
        const double length = d.norm();
        if (!(length > 2.0 * kOnMember)) continue;
        const Vec3 low = s.cwiseMin(e) - Vec3::Constant(kOnMember);
        const Vec3 high = s.cwiseMax(e) + Vec3::Constant(kOnMember);
        // The line as drawn, where the offsets put the axis off it.
        const Vec3 ns = node_position(member.start_node_id, nodes);
        const Vec3 ne = node_position(member.end_node_id, nodes);
        const Vec3 dd = ne - ns;
        const double drawn_length = dd.norm();
        const bool drawn = (member.start_offset || member.end_offset) && drawn_length > 2.0 * kOnMember &&
                           (off_line(s, ns, ne) > kOnMember || off_line(e, ns, ne) > kOnMember);
        const Vec3 drawn_low = ns.cwiseMin(ne) - Vec3::Constant(kOnMember);
        const Vec3 drawn_high = ns.cwiseMax(ne) + Vec3::Constant(kOnMember);
        for (const auto& [id, p] : positions) {
            if (id == member.start_node_id || id == member.end_node_id) continue;
            if (!(p.array() < low.array()).any() && !(p.array() > high.array()).any()) {
                const double along = (p - s).dot(d) / length;
                if (along > kOnMember && along < length - kOnMember &&
                    (p - s - (along / length) * d).norm() <= kOnMember) {
                    cuts[member.id].push_back({along / length, id});
                    continue;
                }
            }
            if (!drawn || (p.array() < drawn_low.array()).any() || (p.array() > drawn_high.array()).any()) continue;
            const double along = (p - ns).dot(dd) / drawn_length;
            if (!(along > kOnMember && along < drawn_length - kOnMember)) continue;
            if (!((p - ns - (along / drawn_length) * dd).norm() <= kOnMember)) continue;
            cuts[member.id].push_back({along / drawn_length, id});
            as_drawn.insert(member.id);
        }
    }
}

LoadVector to_array(const Vec3& v) { return {v.x(), v.y(), v.z()}; }
Vec3 to_vec(const LoadVector& a) { return {a[0], a[1], a[2]}; }

// Later records win for a repeated id, as everywhere else in the engine.
template <class Records>
auto index_by_id(const Records& records) {
    std::unordered_map<std::uint32_t, const typename Records::value_type*> map;
    map.reserve(records.size());
    for (const auto& r : records) map[r.id] = &r;
    return map;
}

elements::NodeMap node_map(const std::vector<document::Node>& nodes) {
    elements::NodeMap map;
    map.reserve(nodes.size());
    for (const auto& n : nodes) map[n.id] = &n;
    return map;
}

// ---------------------------------------------------------------------------
// Where the point loads act

// The length of a member between its end points (offsets included); none
// where an end node is missing.
std::optional<double> member_length(const Member& member, const elements::NodeMap& nodes) {
    if (!nodes.contains(member.start_node_id) || !nodes.contains(member.end_node_id)) return std::nullopt;
    return (elements::member_end_position(member, nodes) - elements::member_start_position(member, nodes)).norm();
}

// The places of the point loads and moments of one member `length` long
// (their distinct positions, ascending), by its tolerance: near an end at
// the end; near a plate node on the member (`plate`, ascending) at that
// node; the others in groups, each from its first position to the last one
// closer than the tolerance to it, at the middle of the group, which
// becomes a cut. So no cut made here lies closer than half the tolerance to
// another cut or an end, and no load moves by more than that.
void place_member_loads(std::uint32_t member, const std::vector<double>& positions, double length,
                        const std::vector<Cut>& plate, std::vector<Cut>& cuts, PointLoadPlaces& places) {
    const double tolerance = cut_tolerance(length);
    std::vector<double> group;
    const auto close_group = [&] {
        if (group.empty()) return;
        const double middle = 0.5 * (group.front() + group.back());
        cuts.push_back({middle, std::nullopt});
        for (const double p : group) places.add(member, p, middle);
        group.clear();
    };
    for (const double p : positions) {
        if (!point_load_cuts_member(p, length)) {
            places.add(member, p, p <= tolerance ? 0.0 : 1.0);
            continue;
        }
        const auto after = std::lower_bound(plate.begin(), plate.end(), p,
                                            [](const Cut& c, double x) { return c.position < x; });
        const Cut* nearest = nullptr;
        if (after != plate.end()) nearest = &*after;
        if (after != plate.begin() && (nearest == nullptr || p - std::prev(after)->position < nearest->position - p))
            nearest = &*std::prev(after);
        if (nearest != nullptr && std::fabs(nearest->position - p) < tolerance) {
            places.add(member, p, nearest->position);
            if (std::none_of(cuts.begin(), cuts.end(), [&](const Cut& c) { return c.node == nearest->node; }))
                cuts.push_back(*nearest);
            continue;
        }
        if (!group.empty() && !(p - group.front() < tolerance)) close_group();
        group.push_back(p);
    }
    close_group();
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.position < b.position; });
}

// The cuts that the point loads and moments of `document` make, over all
// load cases together, and the place of every load (the cut or end it acts
// at); the plate nodes on a member take the loads near them.
MemberCuts gather_point_load_cuts(const document::ZELK& document, PointLoadPlaces& places,
                                  std::unordered_set<std::uint32_t>& as_drawn) {
    const document::Model& model = document.model;
    MemberCuts cuts;
    if (model.members.empty()) return cuts;
    const auto members_by_id = index_by_id(model.members);
    std::unordered_map<std::uint32_t, std::vector<double>> positions;
    for (const LoadCase& lc : document.analysis.load_cases) {
        for (const auto& load : lc.member_point_loads) positions[load.member].push_back(load.position);
        for (const auto& moment : lc.member_point_moments) positions[moment.member].push_back(moment.position);
    }
    if (positions.empty()) return cuts;
    const elements::NodeMap nodes = node_map(model.nodes);
    MemberCuts plate;
    add_plate_node_cuts(model, nodes, plate, as_drawn);
    for (auto& [id, cut] : plate) sort_cuts(cut);

    for (auto& [id, at] : positions) {
        const Member* member = elements::find_record(members_by_id, id);
        if (member == nullptr) continue;
        const std::optional<double> length = member_length(*member, nodes);
        if (!length) continue;
        // A position that is not a number has no place (validation refuses it).
        std::erase_if(at, [](double p) { return std::isnan(p); });
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        const auto on = plate.find(id);
        std::vector<Cut> made;
        place_member_loads(id, at, *length, on == plate.end() ? std::vector<Cut>{} : on->second, made, places);
        if (!made.empty()) cuts[id] = std::move(made);
    }
    return cuts;
}

// ---------------------------------------------------------------------------
// Distributed loads onto the pieces

void move_loads_onto_pieces(std::vector<DistributedLoad>& loads, const MemberSplitMap& split) {
    std::vector<DistributedLoad> moved;
    moved.reserve(loads.size());
    for (const DistributedLoad& load : loads) {
        const auto it = split.find(load.member);
        if (it == split.end()) {
            moved.push_back(load);
            continue;
        }
        const double a = load.magnitude;
        const double d = load.end_magnitude;
        const double b = load.start_frac;
        const double c = load.end_frac;
        for (const SplitPiece& piece : it->second) {
            const double s = piece.start_frac;
            const double e = piece.end_frac;
            const double lo = std::max(s, b);
            const double hi = std::min(e, c);
            if (hi - lo <= kMinOverlap || e - s <= kMinOverlap) continue;
            DistributedLoad part = load;
            part.member = piece.member_id;
            // The intensity is linear along the parent; each part keeps the
            // parent's values at its own ends.
            part.magnitude = a + (lo - b) / (c - b) * (d - a);
            part.end_magnitude = a + (hi - b) / (c - b) * (d - a);
            part.start_frac = (lo - s) / (e - s);
            part.end_frac = (hi - s) / (e - s);
            moved.push_back(part);
        }
    }
    loads = std::move(moved);
}

// ---------------------------------------------------------------------------
// Point loads and moments onto nodes

class PointLoadConverter {
public:
    PointLoadConverter(const std::vector<Member>& parents, const std::vector<document::Node>& nodes,
                       const PointLoadPlaces& places, const SplitNodeMap& split_nodes)
        : members_(index_by_id(parents)), nodes_(node_map(nodes)), places_(places), split_nodes_(split_nodes) {}

    void convert(LoadCase& lc) {
        for (const auto& load : lc.member_point_loads) convert_force(lc, load);
        lc.member_point_loads.clear();
        for (const auto& moment : lc.member_point_moments) convert_moment(lc, moment);
        lc.member_point_moments.clear();
    }

private:
    template <class PointAction>
    const Member& parent_of(const PointAction& load, std::string_view kind) const {
        const Member* member = elements::find_record(members_, load.member);
        if (member == nullptr)
            throw InternalError(messages::kSplitMemberMissing, kind, load.id, load.member);
        return *member;
    }

    // The load's direction in global components; a Local direction is read in
    // the member's axes and turned, not normalised.
    template <class PointAction>
    Vec3 global_direction(const Member& member, const PointAction& load) {
        const Vec3 d = to_vec(load.direction);
        if (load.axes == document::LoadAxes::Global) return d;
        const auto it = axes_.find(member.id);
        if (it != axes_.end()) return it->second.transpose() * d;
        const elements::Mat3 axes = elements::rotation_block(elements::member_transformation(
            member.rotation_angle, elements::member_start_position(member, nodes_),
            elements::member_end_position(member, nodes_)));
        return axes_.emplace(member.id, axes).first->second.transpose() * d;
    }

    // Where the load acts: 0.0 at the member's start node, 1.0 at its end
    // node, otherwise the cut node there.
    struct Place {
        double at = 0.0;
        std::uint32_t node = 0;
    };
    template <class PointAction>
    Place place_of(const Member& member, const PointAction& load, std::string_view kind) const {
        const std::optional<double> at = places_.place(member.id, load.position);
        if (!at) no_split_node(load, kind);
        if (*at == 0.0) return {0.0, member.start_node_id};
        if (*at == 1.0) return {1.0, member.end_node_id};
        const auto it = split_nodes_.find(cut_key(member.id, *at));
        if (it == split_nodes_.end()) no_split_node(load, kind);
        return {*at, it->second};
    }

    template <class PointAction>
    [[noreturn]] void no_split_node(const PointAction& load, std::string_view kind) const {
        throw InternalError(messages::kNoSplitNode, kind, load.id, load.member, load.position);
    }

    void convert_force(LoadCase& lc, const document::MemberPointLoad& load) {
        const Member& member = parent_of(load, "MemberPointLoad");
        const Vec3 g = global_direction(member, load);
        const Place place = place_of(member, load, "MemberPointLoad");
        lc.nodal_loads.push_back({0, place.node, load.magnitude, to_array(g)});
        // A force applied at an offset end point reaches the node with the
        // moment of the offset arm, and so does one at a cut node off the
        // axis (a member joined to a slab as drawn) with the arm from the
        // node to the axis; a zero moment is left out.
        Vec3 arm = Vec3::Zero();
        const std::optional<document::MemberEndOffset>& offset =
            place.at == 0.0 ? member.start_offset : (place.at == 1.0 ? member.end_offset : std::nullopt);
        if (offset) {
            arm = Vec3(offset->X, offset->Y, offset->Z);
        } else if (place.at > 0.0 && place.at < 1.0) {
            const Vec3 s = elements::member_start_position(member, nodes_);
            const Vec3 e = elements::member_end_position(member, nodes_);
            arm = s + place.at * (e - s) - node_position(place.node, nodes_);
            if (!(arm.norm() > kOnMember)) return;
        }
        const Vec3 moment = arm.cross(g);
        if (moment.x() != 0.0 || moment.y() != 0.0 || moment.z() != 0.0)
            lc.nodal_moments.push_back({0, place.node, load.magnitude, to_array(moment)});
    }

    void convert_moment(LoadCase& lc, const document::MemberPointMoment& moment) {
        const Member& member = parent_of(moment, "MemberPointMoment");
        const Vec3 g = global_direction(member, moment);
        const Place place = place_of(member, moment, "MemberPointMoment");
        lc.nodal_moments.push_back({0, place.node, moment.magnitude, to_array(g)});
    }

    std::unordered_map<std::uint32_t, const Member*> members_;
    elements::NodeMap nodes_;
    const PointLoadPlaces& places_;
    const SplitNodeMap& split_nodes_;
    std::unordered_map<std::uint32_t, elements::Mat3> axes_;
};

}  // namespace

double cut_tolerance(double length) { return std::max(kCutTolerance, kShortestCut / length); }

bool point_load_cuts_member(double position, double length) {
    const double tolerance = cut_tolerance(length);
    return position > tolerance && position < 1.0 - tolerance;
}

std::optional<double> PointLoadPlaces::place(std::uint32_t member, double position) const {
    const auto on = places_.find(member);
    if (on == places_.end()) return std::nullopt;
    const auto at = on->second.find(position);
    if (at == on->second.end()) return std::nullopt;
    return at->second;
}

PointLoadPlaces PointLoadPlaces::of(const document::ZELK& document) {
    PointLoadPlaces places;
    std::unordered_set<std::uint32_t> as_drawn;
    gather_point_load_cuts(document, places, as_drawn);
    return places;
}

namespace {

// Replaces each member with cuts by its pieces from node to node: a new node
// at each cut without one (on the axis, or on the line as drawn for the
// members of `as_drawn`), the end hinges and offsets kept on the outer
// pieces, a cable's rest length shared; member sets list the pieces in
// their place and the distributed loads move onto them. A cut node off the
// axis joins it through an offset of the pieces that meet there, from the
// node to the axis at the cut. Returns the map of the members cut; `parents`
// receives the members as they were, and `split_nodes` the node of every
// cut.
MemberSplitMap cut_members(document::ZELK& document, const MemberCuts& cuts, SplitNodeMap& split_nodes,
                           std::vector<Member>& parents, const std::unordered_set<std::uint32_t>& as_drawn = {}) {
    document::Model& model = document.model;
    MemberSplitMap split;
    const elements::NodeMap nodes = node_map(model.nodes);

    elements::FreshIds fresh_node_ids(model.nodes);
    elements::FreshIds fresh_member_ids(model.members);
    const auto fresh = [](elements::FreshIds& ids, const Member& member, const char* what) {
        const std::optional<std::uint32_t> id = ids.next();
        if (!id) throw Error(messages::kSplitIdsTaken, member.id, what);
        return *id;
    };

    std::vector<document::Node> new_nodes;
    std::vector<Member> new_members;
    new_members.reserve(model.members.size());
    for (const Member& member : model.members) {
        const auto found = cuts.find(member.id);
        if (found == cuts.end() || found->second.empty()) {
            new_members.push_back(member);
            continue;
        }
        const std::vector<Cut>& positions = found->second;
        const Vec3 s = elements::member_start_position(member, nodes);
        const Vec3 e = elements::member_end_position(member, nodes);
        // Where new nodes go: on the axis, or on the line as drawn.
        const bool drawn = as_drawn.contains(member.id);
        const Vec3 ls = drawn ? node_position(member.start_node_id, nodes) : s;
        const Vec3 le = drawn ? node_position(member.end_node_id, nodes) : e;

        std::vector<std::uint32_t> chain{member.start_node_id};
        std::vector<double> fractions{0.0};
        // From each inner node of the chain to the axis, where it is off it.
        std::vector<std::optional<document::MemberEndOffset>> arms{std::nullopt};
        for (const Cut& cut : positions) {
            const double t = cut.position;
            std::uint32_t id = 0;
            Vec3 at_node;
            if (cut.node) {
                id = *cut.node;
                at_node = node_position(id, nodes);
            } else {
                document::Node node;
                node.id = fresh(fresh_node_ids, member, "node");
                node.X = ls.x() + t * (le.x() - ls.x());
                node.Y = ls.y() + t * (le.y() - ls.y());
                node.Z = ls.z() + t * (le.z() - ls.z());
                new_nodes.push_back(node);
                id = node.id;
                at_node = Vec3(node.X, node.Y, node.Z);
            }
            split_nodes.emplace(cut_key(member.id, t), id);
            chain.push_back(id);
            fractions.push_back(t);
            const Vec3 arm = s + t * (e - s) - at_node;
            arms.push_back(arm.norm() > kOnMember ? std::optional(document::MemberEndOffset{arm.x(), arm.y(), arm.z()})
                                                  : std::nullopt);
        }
        chain.push_back(member.end_node_id);
        fractions.push_back(1.0);

        std::vector<SplitPiece>& pieces = split[member.id];
        const std::size_t count = positions.size() + 1;
        for (std::size_t k = 0; k < count; ++k) {
            Member piece = member;
            piece.id = fresh(fresh_member_ids, member, "member");
            piece.drawn_member = document::drawn_member_id(member);
            piece.start_node_id = chain[k];
            piece.end_node_id = chain[k + 1];
            if (k > 0) {
                piece.start_hinge.reset();
                piece.start_offset = arms[k];
            }
            if (k + 1 < count) {
                piece.end_hinge.reset();
                piece.end_offset = arms[k + 1];
            }
            // A cable's rest length belongs to the whole cable: each piece
            // takes its share, so the cut cable hangs as the uncut one would.
            if (document::member_kind(member).catenary && member.unstretched_length)
                piece.unstretched_length = *member.unstretched_length * (fractions[k + 1] - fractions[k]);
            pieces.push_back({fractions[k], piece.id, fractions[k + 1]});
            new_members.push_back(std::move(piece));
        }
    }

    model.nodes.insert(model.nodes.end(), new_nodes.begin(), new_nodes.end());
    parents = std::exchange(model.members, std::move(new_members));

    if (!split.empty()) {
        for (document::MemberSet& set : model.member_sets) {
            std::vector<std::uint32_t> ids;
            ids.reserve(set.member_ids.size());
            for (const std::uint32_t id : set.member_ids) {
                const auto it = split.find(id);
                if (it == split.end()) {
                    ids.push_back(id);
                } else {
                    for (const SplitPiece& piece : it->second) ids.push_back(piece.member_id);
                }
            }
            set.member_ids = std::move(ids);
        }
        for (LoadCase& lc : document.analysis.load_cases) {
            move_loads_onto_pieces(lc.distributed_loads, split);
            move_loads_onto_pieces(lc.derived_distributed_loads, split);
        }
    }
    return split;
}

}  // namespace

MemberSplitMap split_members_at_point_loads(document::ZELK& document) {
    document::Model& model = document.model;
    std::vector<LoadCase>& load_cases = document.analysis.load_cases;
    if (model.members.empty()) return {};

    // Cut positions of every member, over all load cases together, and the
    // place of every load. A point load at the place of a plate node acts on
    // that node; the plate nodes elsewhere cut the members afterwards
    // (cut_members_at_plate_nodes).
    PointLoadPlaces places;
    std::unordered_set<std::uint32_t> as_drawn;
    const MemberCuts cuts = gather_point_load_cuts(document, places, as_drawn);

    SplitNodeMap split_nodes;
    // The parents stay known by id for their point loads below.
    std::vector<Member> parents;
    MemberSplitMap split = cut_members(document, cuts, split_nodes, parents, as_drawn);

    PointLoadConverter converter(parents, model.nodes, places, split_nodes);
    for (LoadCase& lc : load_cases) converter.convert(lc);
    return split;
}

MemberSplitMap cut_members_at_plate_nodes(document::ZELK& document) {
    MemberCuts cuts;
    std::unordered_set<std::uint32_t> as_drawn;
    add_plate_node_cuts(document.model, node_map(document.model.nodes), cuts, as_drawn);
    if (cuts.empty()) return {};
    for (auto& [id, positions] : cuts) sort_cuts(positions);
    SplitNodeMap split_nodes;
    std::vector<Member> parents;
    return cut_members(document, cuts, split_nodes, parents, as_drawn);
}

PiecePlace piece_place(double x, const std::vector<SplitPiece>& pieces) {
    std::size_t k = 0;
    while (k + 1 < pieces.size() && x >= pieces[k].end_frac) ++k;
    const SplitPiece& piece = pieces[k];
    return {k, (x - piece.start_frac) / (piece.end_frac - piece.start_frac)};
}

MemberSplitMap divide_members(document::ZELK& document, const MemberDivision& division) {
    MemberCuts cuts;
    for (const auto& [id, count] : division) {
        if (count < 2) continue;
        std::vector<Cut>& at = cuts[id];
        for (std::uint32_t k = 1; k < count; ++k) at.push_back({static_cast<double>(k) / count, std::nullopt});
    }
    if (cuts.empty()) return {};
    SplitNodeMap split_nodes;
    std::vector<Member> parents;
    return cut_members(document, cuts, split_nodes, parents);
}

MemberSplitMap compose_split_maps(const MemberSplitMap& first, const MemberSplitMap& then) {
    if (then.empty()) return first;
    MemberSplitMap composed;
    std::unordered_map<std::uint32_t, bool> inside;  // members of `then` that are pieces of `first`
    for (const auto& [parent, pieces] : first) {
        std::vector<SplitPiece>& out = composed[parent];
        for (const SplitPiece& piece : pieces) {
            const auto again = then.find(piece.member_id);
            if (again == then.end()) {
                out.push_back(piece);
                continue;
            }
            inside[piece.member_id] = true;
            const double span = piece.end_frac - piece.start_frac;
            for (const SplitPiece& sub : again->second)
                out.push_back({piece.start_frac + sub.start_frac * span, sub.member_id,
                               sub.end_frac == 1.0 ? piece.end_frac : piece.start_frac + sub.end_frac * span});
        }
    }
    for (const auto& [parent, pieces] : then)
        if (!inside.contains(parent)) composed[parent] = pieces;
    return composed;
}

}  // namespace zelk::preparation
