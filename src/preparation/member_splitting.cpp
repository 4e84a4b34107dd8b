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
#include "preparation/validation_detail.hpp"

namespace zelk::preparation {
namespace {

using document::DistributedLoad;
using document::LoadCase;
using document::LoadVector;
using document::Member;
using document::NodalLoadType;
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
// node; the point loads and moments acting there by their exact positions.
struct Cut {
    double position = 0.0;
    std::optional<std::uint32_t> node;
    std::vector<double> load_positions;

    Cut(double at, std::optional<std::uint32_t> existing) : position(at), node(existing) {
        if (!existing) load_positions.push_back(at);
    }
};

// Sorts the cuts of one member and joins those that fall together: point
// loads at equal positions, and a plate node with the cuts closer to it than
// kMinOverlap (the node wins, so that a point load at its place acts on it).
void merge_cuts(std::vector<Cut>& cuts) {
    std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.position < b.position; });
    std::vector<Cut> merged;
    for (Cut& cut : cuts) {
        const bool together = !merged.empty() && (cut.position == merged.back().position ||
                                                  ((cut.node || merged.back().node) &&
                                                   cut.position - merged.back().position <= kMinOverlap));
        if (!together) {
            merged.push_back(std::move(cut));
            continue;
        }
        Cut& into = merged.back();
        if (!into.node && cut.node) {
            into.node = cut.node;
            into.position = cut.position;
        }
        into.load_positions.insert(into.load_positions.end(), cut.load_positions.begin(), cut.load_positions.end());
    }
    cuts = std::move(merged);
}

// The position of node `id` of `nodes`, which the member splitting reads
// only for nodes that validation has found.
Vec3 node_position(std::uint32_t id, const elements::NodeMap& nodes) {
    const document::Node* n = elements::find_record(nodes, id);
    if (n == nullptr) throw InternalError(detail::format_message("Member splitting found no node {}", id));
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
void add_plate_node_cuts(const document::Model& model, const elements::NodeMap& nodes,
                         std::unordered_map<std::uint32_t, std::vector<Cut>>& cuts,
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

// The geometry of a parent member that its point loads need.
struct MemberGeometry {
    Vec3 start;
    Vec3 end;
    elements::Mat3 axes;  // rows: local x, y, z in global components
};

class PointLoadConverter {
public:
    PointLoadConverter(const std::vector<Member>& parents, const std::vector<document::Node>& nodes,
                       const SplitNodeMap& split_nodes)
        : members_(index_by_id(parents)), nodes_(node_map(nodes)), split_nodes_(split_nodes) {}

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
            throw InternalError(
                detail::format_message("{} {} references missing member {}", kind, load.id, load.member));
        return *member;
    }

    const MemberGeometry& geometry(const Member& member) {
        const auto it = geometry_.find(member.id);
        if (it != geometry_.end()) return it->second;
        MemberGeometry g;
        g.start = elements::member_start_position(member, nodes_);
        g.end = elements::member_end_position(member, nodes_);
        g.axes = elements::rotation_block(elements::member_transformation(member.rotation_angle, g.start, g.end));
        return geometry_.emplace(member.id, g).first->second;
    }

    // The load's direction in global components; a Local direction is read in
    // the member's axes and turned, not normalised.
    template <class PointAction>
    Vec3 global_direction(const Member& member, const PointAction& load) {
        const Vec3 d = to_vec(load.direction);
        if (load.axes == document::LoadAxes::Global) return d;
        return geometry(member).axes.transpose() * d;
    }

    template <class PointAction>
    [[noreturn]] void no_split_node(const PointAction& load, std::string_view kind) const {
        throw InternalError(detail::format_message("No split node available for {} {} on member {} at position {}",
                                                   kind, load.id, load.member, detail::Real{load.position}));
    }

    static void push_force(LoadCase& lc, std::uint32_t node, double magnitude, const Vec3& direction) {
        lc.nodal_loads.push_back({0, node, magnitude, to_array(direction)});
    }
    static void push_moment(LoadCase& lc, std::uint32_t node, double magnitude, const Vec3& direction) {
        lc.nodal_moments.push_back({0, node, magnitude, to_array(direction)});
    }
    // Moments that statics adds beside the loads the user gave; a zero one
    // is left out.
    static void push_moment_if_any(LoadCase& lc, std::uint32_t node, double magnitude, const Vec3& direction) {
        if (direction.x() != 0.0 || direction.y() != 0.0 || direction.z() != 0.0)
            push_moment(lc, node, magnitude, direction);
    }

    // A force applied at an offset end point reaches the node with the
    // moment of the offset arm.
    static void push_offset_moment(LoadCase& lc, std::uint32_t node,
                                   const std::optional<document::MemberEndOffset>& offset, double magnitude,
                                   const Vec3& direction) {
        if (!offset) return;
        push_moment_if_any(lc, node, magnitude, Vec3(offset->X, offset->Y, offset->Z).cross(direction));
    }

    void convert_force(LoadCase& lc, const document::MemberPointLoad& load) {
        constexpr std::string_view kind = "MemberPointLoad";
        const Member& member = parent_of(load, kind);
        const Vec3 g = global_direction(member, load);
        const double p = load.position;
        if (p <= kAtStart) {
            push_force(lc, member.start_node_id, load.magnitude, g);
            push_offset_moment(lc, member.start_node_id, member.start_offset, load.magnitude, g);
        } else if (p >= kAtEnd) {
            push_force(lc, member.end_node_id, load.magnitude, g);
            push_offset_moment(lc, member.end_node_id, member.end_offset, load.magnitude, g);
        } else if (!document::member_kind(member).loaded_along) {
            const auto it = split_nodes_.find(cut_key(load.member, p));
            if (it == split_nodes_.end()) no_split_node(load, kind);
            // A bar is cut at the load: its pieces carry the part along the
            // bar to the two ends as a jump of their axial force. Across the
            // bar nothing holds the cut node but the bar staying straight,
            // so the ends share that part as a simply supported span would:
            // (1 - t) at the start, t at the end.
            const Vec3 axis = geometry(member).axes.row(0).transpose();
            const Vec3 along = g.dot(axis) * axis;
            const Vec3 across = g - along;
            if (along.x() != 0.0 || along.y() != 0.0 || along.z() != 0.0)
                push_force(lc, it->second, load.magnitude, along);
            if (across.x() != 0.0 || across.y() != 0.0 || across.z() != 0.0) {
                const double at_start = load.magnitude * (1.0 - p);
                const double at_end = load.magnitude * p;
                push_force(lc, member.start_node_id, at_start, across);
                push_force(lc, member.end_node_id, at_end, across);
                push_offset_moment(lc, member.start_node_id, member.start_offset, at_start, across);
                push_offset_moment(lc, member.end_node_id, member.end_offset, at_end, across);
            }
        } else {
            const auto it = split_nodes_.find(cut_key(load.member, p));
            if (it == split_nodes_.end()) no_split_node(load, kind);
            push_force(lc, it->second, load.magnitude, g);
            // At a node off the axis (a member joined to a slab as drawn)
            // the force acts on the axis, at the arm from the node.
            const MemberGeometry& geo = geometry(member);
            const Vec3 arm = geo.start + p * (geo.end - geo.start) - node_position(it->second, nodes_);
            if (arm.norm() > kOnMember) push_moment_if_any(lc, it->second, load.magnitude, arm.cross(g));
        }
    }

    void convert_moment(LoadCase& lc, const document::MemberPointMoment& moment) {
        constexpr std::string_view kind = "MemberPointMoment";
        const Member& member = parent_of(moment, kind);
        const Vec3 g = global_direction(member, moment);
        const double p = moment.position;
        if (p <= kAtStart) {
            push_moment(lc, member.start_node_id, moment.magnitude, g);
        } else if (p >= kAtEnd) {
            push_moment(lc, member.end_node_id, moment.magnitude, g);
        } else if (!document::member_kind(member).loaded_along) {
            if (std::isnan(p)) no_split_node(moment, kind);
            // A bar between two pins takes the bending part of a couple as a
            // pair of opposite end forces, F x L = M; the twisting part has no
            // path through the bar and goes to the end nodes as moments
            // shared like a force.
            const MemberGeometry& geo = geometry(member);
            const Vec3 chord = geo.end - geo.start;
            const double length = chord.norm();
            const Vec3 x = chord / length;
            const Vec3 twist = g.dot(x) * x;
            const Vec3 bending = g - twist;
            const Vec3 f_end = bending.cross(x) / length;
            if (f_end.x() != 0.0 || f_end.y() != 0.0 || f_end.z() != 0.0) {
                push_force(lc, member.start_node_id, moment.magnitude, -f_end);
                push_force(lc, member.end_node_id, moment.magnitude, f_end);
                push_offset_moment(lc, member.start_node_id, member.start_offset, moment.magnitude, -f_end);
                push_offset_moment(lc, member.end_node_id, member.end_offset, moment.magnitude, f_end);
            }
            push_moment_if_any(lc, member.start_node_id, moment.magnitude * (1.0 - p), twist);
            push_moment_if_any(lc, member.end_node_id, moment.magnitude * p, twist);
        } else {
            const auto it = split_nodes_.find(cut_key(moment.member, p));
            if (it == split_nodes_.end()) no_split_node(moment, kind);
            push_moment(lc, it->second, moment.magnitude, g);
        }
    }

    std::unordered_map<std::uint32_t, const Member*> members_;
    elements::NodeMap nodes_;
    const SplitNodeMap& split_nodes_;
    std::unordered_map<std::uint32_t, MemberGeometry> geometry_;
};

}  // namespace

bool point_load_cuts_member(double position) { return position > kAtStart && position < kAtEnd; }


namespace {

// Replaces each member with cuts by its pieces from node to node: a new node
// at each cut without one (on the axis, or on the line as drawn for the
// members of `as_drawn`), the end hinges and offsets kept on the outer
// pieces, a cable's rest length shared; member sets list the pieces in
// their place and the distributed loads move onto them. A cut node off the
// axis joins it through an offset of the pieces that meet there, from the
// node to the axis at the cut. Returns the map of the members cut; `parents`
// receives the members as they were, and `split_nodes` the node of every
// point-load position.
MemberSplitMap cut_members(document::ZELK& document, const std::unordered_map<std::uint32_t, std::vector<Cut>>& cuts,
                           SplitNodeMap& split_nodes, std::vector<Member>& parents,
                           const std::unordered_set<std::uint32_t>& as_drawn = {}) {
    document::Model& model = document.model;
    MemberSplitMap split;
    const elements::NodeMap nodes = node_map(model.nodes);

    elements::FreshIds fresh_node_ids(model.nodes);
    elements::FreshIds fresh_member_ids(model.members);
    const auto fresh = [](elements::FreshIds& ids, const Member& member, const char* what) {
        const std::optional<std::uint32_t> id = ids.next();
        if (!id) throw Error(logging::format("Member {} cannot be split: every {} id is taken.", member.id, what));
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
            for (const double at : cut.load_positions) split_nodes.emplace(cut_key(member.id, at), id);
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

    const auto members_by_id = index_by_id(model.members);

    // Cut positions of every member, over all load cases together.
    std::unordered_map<std::uint32_t, std::vector<Cut>> cuts;
    // A point load cuts a bar too (its pieces carry the load's part along
    // it); a point moment on a bar goes to its end nodes uncut.
    const auto gather = [&](const auto& loads, bool cuts_bars) {
        for (const auto& load : loads) {
            if (!point_load_cuts_member(load.position)) continue;
            const Member* member = elements::find_record(members_by_id, load.member);
            if (member != nullptr && !document::member_kind(*member).loaded_along &&
                !(cuts_bars && document::member_kind(*member).pinned_bar))
                continue;
            cuts[load.member].push_back({load.position, std::nullopt});
        }
    };
    for (const LoadCase& lc : load_cases) {
        gather(lc.member_point_loads, true);
        gather(lc.member_point_moments, false);
    }
    // A point load at the place of a plate node acts on that node; the
    // plate nodes elsewhere cut the members afterwards
    // (cut_members_at_plate_nodes).
    std::unordered_set<std::uint32_t> as_drawn;
    add_plate_node_cuts(model, node_map(model.nodes), cuts, as_drawn);
    for (auto& [id, positions] : cuts) {
        merge_cuts(positions);
        std::erase_if(positions, [](const Cut& cut) { return cut.load_positions.empty(); });
    }

    SplitNodeMap split_nodes;
    // The parents stay known by id for their point loads below.
    std::vector<Member> parents;
    MemberSplitMap split = cut_members(document, cuts, split_nodes, parents, as_drawn);

    PointLoadConverter converter(parents, model.nodes, split_nodes);
    for (LoadCase& lc : load_cases) converter.convert(lc);
    return split;
}

MemberSplitMap cut_members_at_plate_nodes(document::ZELK& document) {
    std::unordered_map<std::uint32_t, std::vector<Cut>> cuts;
    std::unordered_set<std::uint32_t> as_drawn;
    add_plate_node_cuts(document.model, node_map(document.model.nodes), cuts, as_drawn);
    if (cuts.empty()) return {};
    for (auto& [id, positions] : cuts) merge_cuts(positions);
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
    std::unordered_map<std::uint32_t, std::vector<Cut>> cuts;
    for (const auto& [id, count] : division) {
        if (count < 2) continue;
        std::vector<Cut>& at = cuts[id];
        for (std::uint32_t k = 1; k < count; ++k) {
            at.emplace_back(static_cast<double>(k) / count, std::nullopt);
            at.back().load_positions.clear();
        }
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
