#include "preparation/member_splitting.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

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

// A plate node this close (m) to a member's chord, and this far from both
// its ends, lies on the member.
constexpr double kOnMember = 1e-6;

// ---------------------------------------------------------------------------
// Cut positions

// One cut of a member at `position`: at an existing node (a plate node on
// it, or a node made for the cut beforehand), or at a new node.
struct Cut {
    double position = 0.0;
    std::optional<std::uint32_t> node;
    // At a plate node on the member (taking the loads within kOnPlateNode).
    bool at_plate = false;
};

using MemberCuts = std::unordered_map<std::uint32_t, std::vector<Cut>>;

// Member id to the ids its pieces take, from start to end (one more than its
// cuts).
using PieceIds = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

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

// Where the point loads and moments of one member act, and the cuts they
// make: those the results report, and those of the analysis.
struct MemberPlan {
    std::uint32_t member = 0;
    double length = 0.0;
    // The distinct positions of its point loads and moments, ascending.
    std::vector<double> positions;
    // The cuts the results report, ascending: one at every position more
    // than kEndPlace from both ends, at a plate node on the member where
    // one lies within kOnPlateNode of it; every such cut has its node once
    // the plan is numbered.
    std::vector<Cut> reported;
    // Where the node of each reported cut is made: at its position, but on
    // a bar no nearer than kEndPlace to another or to an end.
    std::vector<double> places;
    // The cuts the analysis makes, ascending: those of `reported` that
    // bound its elements (a beam's), or all of them and a cut beside each
    // end where a load acts closer to it (a bar's, `internal` set).
    std::vector<Cut> analysis;
    std::vector<bool> internal;
    // The ids of the reported pieces and of the analysis's members, from
    // start to end.
    std::vector<std::uint32_t> reported_ids;
    std::vector<std::uint32_t> analysis_ids;
};

// The reported cut at `p` (a position strictly inside the member), if any:
// at the position itself, or at a plate node within kOnPlateNode of it.
const Cut* reported_cut_at(const MemberPlan& plan, double p) {
    for (const Cut& cut : plan.reported)
        if (cut.position == p || (cut.at_plate && std::fabs(cut.position - p) <= kOnPlateNode)) return &cut;
    return nullptr;
}

// The plate cuts of a member near which `p` acts on the plate node.
const Cut* plate_cut_at(const std::vector<Cut>& plate, double p) {
    for (const Cut& cut : plate)
        if (std::fabs(cut.position - p) <= kOnPlateNode) return &cut;
    return nullptr;
}

// A beam's element must not be so short beside its neighbours that the
// solve loses its digits: the reported cuts that bound the analysis's
// elements are those at least the member's tolerance from the ends, the
// plate nodes on it (which the analysis cuts at anyway) and each other,
// taken from the start. The others lie inside an element, which carries
// the loads there (`LoadCase::derived_point_loads`).
void plan_beam_cuts(MemberPlan& plan, const std::vector<Cut>& plate) {
    const double tolerance = cut_tolerance(plan.length);
    double last = 0.0;
    std::size_t next_plate = 0;
    for (const Cut& cut : plan.reported) {
        while (next_plate < plate.size() && plate[next_plate].position <= cut.position)
            last = std::max(last, plate[next_plate++].position);
        if (cut.at_plate) {
            plan.analysis.push_back(cut);
            last = cut.position;
            continue;
        }
        const double next = next_plate < plate.size() ? plate[next_plate].position : 1.0;
        if (cut.position - last >= tolerance && next - cut.position >= tolerance) {
            plan.analysis.push_back(cut);
            last = cut.position;
        }
    }
    plan.internal.assign(plan.analysis.size(), false);
}

// A bar (or a cable) is cut at every reported cut: each of its pieces acts
// one way on its own. A load closer than kEndPlace to an end acts inside it
// too, at a cut kEndPlace from the end (or at the reported cut nearest the
// end, where that lies within twice that), so that the piece between holds
// it, and which way it pulls, where it acts: the nearest place a cut has a
// piece of its own.
void plan_bar_cuts(MemberPlan& plan) {
    const bool near_start =
        std::any_of(plan.positions.begin(), plan.positions.end(), [](double p) { return p > 0.0 && p <= kEndPlace; });
    const bool near_end = std::any_of(plan.positions.begin(), plan.positions.end(),
                                      [](double p) { return p < 1.0 && p >= 1.0 - kEndPlace; });
    if (near_start && (plan.reported.empty() || plan.reported.front().position >= 2.0 * kEndPlace)) {
        plan.analysis.push_back({kEndPlace, std::nullopt});
        plan.internal.push_back(true);
    }
    for (const Cut& cut : plan.reported) {
        plan.analysis.push_back(cut);
        plan.internal.push_back(false);
    }
    if (near_end && (plan.reported.empty() || plan.reported.back().position <= 1.0 - 2.0 * kEndPlace)) {
        plan.analysis.push_back({1.0 - kEndPlace, std::nullopt});
        plan.internal.push_back(true);
    }
    // A bar's piece much shorter than kEndPlace of it would be stiffer than
    // the solve can add to its neighbours (its stiffness grows with its
    // shortness): a cut closer than half that to the one before it (or an
    // end) moves to kEndPlace from it, by no more than that.
    std::vector<double> at;
    for (const Cut& cut : plan.analysis) at.push_back(cut.position);
    for (std::size_t k = 0; k < at.size(); ++k) {
        const double before = k == 0 ? 0.0 : at[k - 1];
        if (at[k] - before < 0.5 * kEndPlace) at[k] = before + kEndPlace;
    }
    for (std::size_t k = at.size(); k-- > 0;) {
        const double after = k + 1 == at.size() ? 1.0 : at[k + 1];
        if (after - at[k] < 0.5 * kEndPlace) at[k] = after - kEndPlace;
    }
    for (std::size_t k = 0, r = 0; k < at.size(); ++k) {
        plan.analysis[k].position = at[k];
        if (!plan.internal[k]) plan.places[r++] = at[k];
    }
}

// The plans of the members with point loads or moments, in model order.
// Plate nodes on a member that a load acts at (within kOnPlateNode) are its
// cuts there; `as_drawn` receives the members whose plate nodes lie on their
// line as drawn.
std::vector<MemberPlan> plan_point_load_cuts(const document::ZELK& document,
                                             std::unordered_set<std::uint32_t>& as_drawn) {
    const document::Model& model = document.model;
    std::vector<MemberPlan> plans;
    const auto members = index_by_id(model.members);
    std::unordered_map<std::uint32_t, std::vector<double>> positions;
    for (const LoadCase& lc : document.analysis.load_cases) {
        for (const auto& load : lc.member_point_loads) positions[load.member].push_back(load.position);
        for (const auto& moment : lc.member_point_moments) {
            // A cable carries no moment: one beside its end acts at the end
            // node (validation refuses one further inside).
            const auto member = members.find(moment.member);
            if (member != members.end() && document::member_kind(*member->second).catenary &&
                !(moment.position > kEndPlace && moment.position < 1.0 - kEndPlace))
                continue;
            positions[moment.member].push_back(moment.position);
        }
    }
    if (positions.empty()) return plans;
    const elements::NodeMap nodes = node_map(model.nodes);
    MemberCuts plate;
    add_plate_node_cuts(model, nodes, plate, as_drawn);
    for (auto& [id, cut] : plate) sort_cuts(cut);

    std::unordered_set<std::uint32_t> planned;
    for (const Member& member : model.members) {
        const auto at = positions.find(member.id);
        if (at == positions.end() || !planned.insert(member.id).second) continue;
        const std::optional<double> length = member_length(member, nodes);
        if (!length) continue;
        MemberPlan plan;
        plan.member = member.id;
        plan.length = *length;
        // A position that is not a number has no place (validation refuses it).
        for (const double p : at->second)
            if (!std::isnan(p)) plan.positions.push_back(p);
        std::sort(plan.positions.begin(), plan.positions.end());
        plan.positions.erase(std::unique(plan.positions.begin(), plan.positions.end()), plan.positions.end());
        const auto on = plate.find(member.id);
        const std::vector<Cut> no_plate;
        const std::vector<Cut>& plate_cuts = on == plate.end() ? no_plate : on->second;
        for (const double p : plan.positions) {
            if (!(p > kEndPlace && p < 1.0 - kEndPlace)) continue;
            if (const Cut* node = plate_cut_at(plate_cuts, p)) {
                if (plan.reported.empty() || plan.reported.back().node != node->node)
                    plan.reported.push_back({node->position, node->node, true});
                continue;
            }
            plan.reported.push_back({p, std::nullopt});
        }
        for (const Cut& cut : plan.reported) plan.places.push_back(cut.position);
        if (document::member_kind(member).bends)
            plan_beam_cuts(plan, plate_cuts);
        else
            plan_bar_cuts(plan);
        plans.push_back(std::move(plan));
    }
    return plans;
}

// The point on a member where a cut at `t` puts its node: on its axis (end
// offsets included), or on its line as drawn for a member of `as_drawn`.
Vec3 cut_point(const Member& member, const elements::NodeMap& nodes, bool drawn, double t) {
    const Vec3 ls = drawn ? node_position(member.start_node_id, nodes) : elements::member_start_position(member, nodes);
    const Vec3 le = drawn ? node_position(member.end_node_id, nodes) : elements::member_end_position(member, nodes);
    return {ls.x() + t * (le.x() - ls.x()), ls.y() + t * (le.y() - ls.y()), ls.z() + t * (le.z() - ls.z())};
}

// The next id of `ids` for a piece or node of `member`.
std::uint32_t fresh_id(elements::FreshIds& ids, const Member& member, const char* what) {
    const std::optional<std::uint32_t> id = ids.next();
    if (!id) throw Error(messages::kSplitIdsTaken, member.id, what);
    return *id;
}

// Numbers the plans: the nodes of the reported cuts take the ids above the
// model's, members in model order and cuts from the start, then the nodes
// of the analysis's own cuts; the reported pieces take the member ids above
// the model's the same way, then the analysis's members that are no
// reported piece. Returns the new nodes, in that order.
std::vector<document::Node> number_plans(std::vector<MemberPlan>& plans, const document::Model& model,
                                         const std::unordered_set<std::uint32_t>& as_drawn) {
    const elements::NodeMap nodes = node_map(model.nodes);
    const auto members = index_by_id(model.members);
    elements::FreshIds node_ids(model.nodes);
    elements::FreshIds member_ids(model.members);
    std::vector<document::Node> made;
    const auto make = [&](MemberPlan& plan, Cut& cut, double place) {
        const Member& member = *members.at(plan.member);
        document::Node node;
        node.id = fresh_id(node_ids, member, "node");
        const Vec3 at = cut_point(member, nodes, as_drawn.contains(member.id), place);
        node.X = at.x();
        node.Y = at.y();
        node.Z = at.z();
        made.push_back(node);
        cut.node = node.id;
    };
    for (MemberPlan& plan : plans) {
        for (std::size_t k = 0; k < plan.reported.size(); ++k)
            if (!plan.reported[k].node) make(plan, plan.reported[k], plan.places[k]);
        // The analysis's cuts at reported ones share their nodes, in order.
        for (std::size_t k = 0, r = 0; k < plan.analysis.size(); ++k) {
            if (plan.internal[k]) continue;
            while (plan.reported[r].position != plan.analysis[k].position &&
                   plan.places[r] != plan.analysis[k].position)
                ++r;
            plan.analysis[k].node = plan.reported[r++].node;
        }
    }
    for (MemberPlan& plan : plans)
        for (std::size_t k = 0; k < plan.analysis.size(); ++k)
            if (plan.internal[k]) make(plan, plan.analysis[k], plan.analysis[k].position);

    for (MemberPlan& plan : plans) {
        if (plan.reported.empty()) continue;
        const Member& member = *members.at(plan.member);
        for (std::size_t k = 0; k <= plan.reported.size(); ++k)
            plan.reported_ids.push_back(fresh_id(member_ids, member, "member"));
    }
    for (MemberPlan& plan : plans) {
        if (plan.analysis.empty()) continue;
        const Member& member = *members.at(plan.member);
        const auto node_at = [&](const std::vector<Cut>& cuts, std::size_t k) {
            return k == 0 ? member.start_node_id : k > cuts.size() ? member.end_node_id : *cuts[k - 1].node;
        };
        // A piece between two neighbouring reported cuts is that reported piece.
        for (std::size_t k = 0; k <= plan.analysis.size(); ++k) {
            const std::uint32_t a = node_at(plan.analysis, k);
            const std::uint32_t b = node_at(plan.analysis, k + 1);
            std::optional<std::uint32_t> id;
            for (std::size_t r = 0; r <= plan.reported.size() && !id; ++r)
                if (node_at(plan.reported, r) == a && node_at(plan.reported, r + 1) == b) id = plan.reported_ids[r];
            plan.analysis_ids.push_back(id ? *id : fresh_id(member_ids, member, "member"));
        }
    }
    return made;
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

// The point loads and moments inside members that were cut onto the pieces
// that hold their places (at a cut, the start of the piece after it).
template <class PointAction>
void move_point_actions_onto_pieces(std::vector<PointAction>& loads, const MemberSplitMap& split) {
    for (PointAction& load : loads) {
        const auto it = split.find(load.member);
        if (it == split.end()) continue;
        const PiecePlace place = piece_place(load.position, it->second);
        load.member = it->second[place.piece].member_id;
        load.position = place.at;
    }
}

// ---------------------------------------------------------------------------
// Point loads and moments onto nodes and into members

class PointLoadConverter {
public:
    PointLoadConverter(const std::vector<Member>& parents, const std::vector<document::Node>& nodes,
                       const std::vector<MemberPlan>& plans, const MemberSplitMap& analysis)
        : members_(index_by_id(parents)), nodes_(node_map(nodes)), analysis_(analysis) {
        for (const MemberPlan& plan : plans) plans_.emplace(plan.member, &plan);
    }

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

    // Where the load acts: at a node (0.0 at the member's start node, 1.0 at
    // its end node, else the place of the analysis's cut there), or inside
    // a member element of the analysis, at its fraction.
    struct AtNode {
        double at = 0.0;
        std::uint32_t node = 0;
    };
    struct Inside {
        std::uint32_t member = 0;
        double at = 0.0;
    };
    template <class PointAction>
    std::variant<AtNode, Inside> place_of(const Member& member, const PointAction& load, std::string_view kind) const {
        const double p = load.position;
        if (std::isnan(p)) no_split_node(load, kind);
        if (p <= 0.0) return AtNode{0.0, member.start_node_id};
        if (p >= 1.0) return AtNode{1.0, member.end_node_id};
        const auto plan = plans_.find(member.id);
        if (plan != plans_.end()) {
            const MemberPlan& m = *plan->second;
            // A bar's analysis cut beside an end, or the reported cut there.
            if (!document::member_kind(member).bends && (p <= kEndPlace || p >= 1.0 - kEndPlace)) {
                const Cut& cut = p <= kEndPlace ? m.analysis.front() : m.analysis.back();
                return AtNode{cut.position, *cut.node};
            }
            if (const Cut* cut = reported_cut_at(m, p)) {
                for (const Cut& a : m.analysis)
                    if (a.node == cut->node) return AtNode{a.position, *a.node};
            }
        }
        if (!document::member_kind(member).bends) no_split_node(load, kind);
        // Inside an element: the piece of the analysis that holds the place.
        const auto pieces = analysis_.find(member.id);
        if (pieces == analysis_.end()) return Inside{member.id, p};
        const PiecePlace place = piece_place(p, pieces->second);
        return Inside{pieces->second[place.piece].member_id, place.at};
    }

    template <class PointAction>
    [[noreturn]] void no_split_node(const PointAction& load, std::string_view kind) const {
        throw InternalError(messages::kNoSplitNode, kind, load.id, load.member, load.position);
    }

    void convert_force(LoadCase& lc, const document::MemberPointLoad& load) {
        const Member& member = parent_of(load, "MemberPointLoad");
        const Vec3 g = global_direction(member, load);
        const std::variant<AtNode, Inside> where = place_of(member, load, "MemberPointLoad");
        if (const auto* inside = std::get_if<Inside>(&where)) {
            lc.derived_point_loads.push_back(
                {load.id, inside->member, inside->at, to_array(g), load.magnitude, document::LoadAxes::Global});
            return;
        }
        const AtNode place = std::get<AtNode>(where);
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
        // A cable carries no moment: one beside its end acts at the end node.
        const double p = moment.position;
        if (document::member_kind(member).catenary && (p <= kEndPlace || p >= 1.0 - kEndPlace)) {
            lc.nodal_moments.push_back(
                {0, p <= kEndPlace ? member.start_node_id : member.end_node_id, moment.magnitude, to_array(g)});
            return;
        }
        const std::variant<AtNode, Inside> where = place_of(member, moment, "MemberPointMoment");
        if (const auto* inside = std::get_if<Inside>(&where)) {
            lc.derived_point_moments.push_back(
                {moment.id, inside->member, inside->at, to_array(g), moment.magnitude, document::LoadAxes::Global});
            return;
        }
        lc.nodal_moments.push_back({0, std::get<AtNode>(where).node, moment.magnitude, to_array(g)});
    }

    std::unordered_map<std::uint32_t, const Member*> members_;
    elements::NodeMap nodes_;
    std::unordered_map<std::uint32_t, const MemberPlan*> plans_;
    const MemberSplitMap& analysis_;
    std::unordered_map<std::uint32_t, elements::Mat3> axes_;
};

}  // namespace

double cut_tolerance(double length) { return std::max(kCutTolerance, kShortestCut / length); }

namespace {

// Replaces each member with cuts by its pieces from node to node: a new node
// at each cut without one (on the axis, or on the line as drawn for the
// members of `as_drawn`), the end hinges and offsets kept on the outer
// pieces, a cable's rest length shared; member sets list the pieces in
// their place and the loads along the members move onto them. A cut node
// off the axis joins it through an offset of the pieces that meet there,
// from the node to the axis at the cut. The pieces take the ids of
// `piece_ids` where it lists their member, else fresh ones. Returns the map
// of the members cut; `parents` receives the members as they were.
MemberSplitMap cut_members(document::ZELK& document, const MemberCuts& cuts, std::vector<Member>& parents,
                           const std::unordered_set<std::uint32_t>& as_drawn = {},
                           const PieceIds* piece_ids = nullptr) {
    document::Model& model = document.model;
    MemberSplitMap split;
    const elements::NodeMap nodes = node_map(model.nodes);

    elements::FreshIds fresh_node_ids(model.nodes);
    elements::FreshIds fresh_member_ids(model.members);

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
        const bool drawn = as_drawn.contains(member.id);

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
                node.id = fresh_id(fresh_node_ids, member, "node");
                at_node = cut_point(member, nodes, drawn, t);
                node.X = at_node.x();
                node.Y = at_node.y();
                node.Z = at_node.z();
                new_nodes.push_back(node);
                id = node.id;
            }
            chain.push_back(id);
            fractions.push_back(t);
            const Vec3 arm = s + t * (e - s) - at_node;
            arms.push_back(arm.norm() > kOnMember ? std::optional(document::MemberEndOffset{arm.x(), arm.y(), arm.z()})
                                                  : std::nullopt);
        }
        chain.push_back(member.end_node_id);
        fractions.push_back(1.0);

        const std::vector<std::uint32_t>* given = nullptr;
        if (piece_ids != nullptr)
            if (const auto it = piece_ids->find(member.id); it != piece_ids->end()) given = &it->second;
        std::vector<SplitPiece>& pieces = split[member.id];
        const std::size_t count = positions.size() + 1;
        for (std::size_t k = 0; k < count; ++k) {
            Member piece = member;
            piece.id = given != nullptr ? given->at(k) : fresh_id(fresh_member_ids, member, "member");
            piece.drawn_member = document::drawn_member_id(member);
            piece.drawn_share = member.drawn_share * (fractions[k + 1] - fractions[k]);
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
            move_point_actions_onto_pieces(lc.derived_point_loads, split);
            move_point_actions_onto_pieces(lc.derived_point_moments, split);
        }
    }
    return split;
}

}  // namespace

PointLoadSplit split_members_at_point_loads(document::ZELK& document) {
    document::Model& model = document.model;
    PointLoadSplit out;
    if (model.members.empty()) return out;

    // Where every member's point loads and moments act, over all load cases
    // together. A point load at the place of a plate node acts on that node;
    // the plate nodes elsewhere cut the members afterwards
    // (cut_members_at_plate_nodes).
    std::unordered_set<std::uint32_t> as_drawn;
    std::vector<MemberPlan> plans = plan_point_load_cuts(document, as_drawn);
    const std::vector<document::Node> made = number_plans(plans, model, as_drawn);
    for (const MemberPlan& plan : plans)
        for (std::size_t k = 0; k < plan.analysis.size(); ++k)
            if (plan.internal[k]) out.internal_nodes.push_back(*plan.analysis[k].node);
    model.nodes.insert(model.nodes.end(), made.begin(), made.end());

    MemberCuts cuts;
    PieceIds ids;
    for (const MemberPlan& plan : plans) {
        if (!plan.reported.empty()) {
            std::vector<SplitPiece>& pieces = out.reported[plan.member];
            std::vector<std::uint32_t>& chain = out.reported_nodes[plan.member];
            for (std::size_t k = 0; k <= plan.reported.size(); ++k)
                pieces.push_back({k == 0 ? 0.0 : plan.reported[k - 1].position, plan.reported_ids[k],
                                  k == plan.reported.size() ? 1.0 : plan.reported[k].position});
            for (const Cut& cut : plan.reported) chain.push_back(*cut.node);
        }
        if (!plan.analysis.empty()) {
            cuts.emplace(plan.member, plan.analysis);
            ids.emplace(plan.member, plan.analysis_ids);
        }
    }
    std::vector<Member> parents;
    out.analysis = cut_members(document, cuts, parents, as_drawn, &ids);
    // The reported chains run from the start node to the end node.
    const auto parent_by_id = index_by_id(parents);
    for (auto& [id, chain] : out.reported_nodes) {
        const Member& member = *parent_by_id.at(id);
        chain.insert(chain.begin(), member.start_node_id);
        chain.push_back(member.end_node_id);
    }

    PointLoadConverter converter(parents, model.nodes, plans, out.analysis);
    for (LoadCase& lc : document.analysis.load_cases) converter.convert(lc);
    return out;
}

namespace {

// Where a node of a reported member lies among the analysis's members of
// its member as drawn: at a node between them (`piece` the one that starts
// there, the count of pieces at the end), or inside piece `piece` at `at`.
struct CoverPlace {
    std::size_t piece = 0;
    std::optional<double> at;
};

struct TakenId {
    std::uint32_t id = 0;
};

}  // namespace

ReportedCover cover_reported_members(
    const MemberSplitMap& reported, const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>& reported_nodes,
    const MemberSplitMap& split, const MemberSplitMap& divided, const document::Model& model) {
    ReportedCover out;
    const auto members = index_by_id(model.members);
    std::vector<TakenId> taken;
    for (const Member& m : model.members) taken.push_back({m.id});
    for (const auto& [parent, pieces] : reported) {
        taken.push_back({parent});
        for (const SplitPiece& piece : pieces) taken.push_back({piece.member_id});
    }
    for (const auto& [parent, pieces] : split) taken.push_back({parent});
    elements::FreshIds fresh(taken);

    std::map<std::uint32_t, bool> parents;
    for (const auto& [parent, pieces] : reported) parents[parent] = true;
    for (const auto& [parent, pieces] : split) parents[parent] = true;
    for (const auto& [parent, unused] : parents) {
        // A member the analysis does not cut is its own element.
        const auto in_split = split.find(parent);
        const std::vector<SplitPiece> uncut{{0.0, parent, 1.0}};
        const std::vector<SplitPiece>& elements = in_split == split.end() ? uncut : in_split->second;
        const auto member_of = [&](std::size_t k) -> const Member& {
            const auto it = members.find(elements[k].member_id);
            if (it == members.end()) throw InternalError(messages::kSplitNodeMissing, elements[k].member_id);
            return *it->second;
        };
        // The analysis's chain of nodes along the member.
        std::unordered_map<std::uint32_t, std::size_t> chain;
        chain.emplace(member_of(0).start_node_id, 0);
        for (std::size_t k = 0; k < elements.size(); ++k) chain.emplace(member_of(k).end_node_id, k + 1);

        const auto in_reported = reported.find(parent);
        const std::vector<SplitPiece> whole{{0.0, parent, 1.0}};
        const std::vector<SplitPiece>& pieces = in_reported == reported.end() ? whole : in_reported->second;
        std::vector<std::uint32_t> nodes;
        if (in_reported != reported.end())
            nodes = reported_nodes.at(parent);
        else
            nodes = {member_of(0).start_node_id, member_of(elements.size() - 1).end_node_id};

        std::vector<CoverPlace> places;
        for (std::size_t j = 0; j < nodes.size(); ++j) {
            if (const auto at = chain.find(nodes[j]); at != chain.end()) {
                places.push_back({at->second, std::nullopt});
                continue;
            }
            const double t = j == 0 ? pieces.front().start_frac : pieces[j - 1].end_frac;
            std::size_t k = 0;
            while (k + 1 < elements.size() && t >= elements[k].end_frac) ++k;
            const double span = elements[k].end_frac - elements[k].start_frac;
            const double at = std::clamp((t - elements[k].start_frac) / span, 0.0, 1.0);
            places.push_back({k, at});
            out.hosted_nodes.push_back({nodes[j], elements[k].member_id, at});
        }

        for (std::size_t j = 0; j < pieces.size(); ++j) {
            const SplitPiece& piece = pieces[j];
            const CoverPlace& a = places[j];
            const CoverPlace& b = places[j + 1];
            const std::size_t first = a.piece;
            const std::size_t last = b.at ? b.piece : b.piece - 1;
            struct Part {
                std::size_t element;
                double from;
                double to;
            };
            std::vector<Part> parts;
            for (std::size_t k = first; k <= last; ++k)
                parts.push_back({k, k == first && a.at ? *a.at : 0.0, k == last && b.at ? *b.at : 1.0});
            const auto whole_element = [](const Part& p) { return p.from == 0.0 && p.to == 1.0; };
            if (parts.size() == 1 && whole_element(parts[0]) && elements[parts[0].element].member_id == piece.member_id)
                continue;
            if (std::all_of(parts.begin(), parts.end(), whole_element))
                if (const auto own = divided.find(piece.member_id); own != divided.end()) {
                    out.divided.emplace(piece.member_id, own->second);
                    continue;
                }
            if (parts.size() == 1 && !whole_element(parts[0])) {
                out.hosted_pieces.emplace(
                    piece.member_id, HostedPiece{elements[parts[0].element].member_id, parts[0].from, parts[0].to});
                continue;
            }
            std::vector<SplitPiece>& cover = out.divided[piece.member_id];
            const double span = piece.end_frac - piece.start_frac;
            // A boundary of the analysis's keeps its own fraction, the same
            // bits along a member drawn whole.
            const auto fraction = [&](const Part& p, double at) {
                const SplitPiece& e = elements[p.element];
                return (e.start_frac + at * (e.end_frac - e.start_frac) - piece.start_frac) / span;
            };
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const Part& p = parts[i];
                std::uint32_t id = elements[p.element].member_id;
                if (!whole_element(p)) {
                    const std::optional<std::uint32_t> next = fresh.next();
                    if (!next) throw Error(messages::kSplitIdsTaken, parent, "member");
                    id = *next;
                    out.hosted_pieces.emplace(id, HostedPiece{elements[p.element].member_id, p.from, p.to});
                }
                cover.push_back(
                    {i == 0 ? 0.0 : fraction(p, p.from), id, i + 1 == parts.size() ? 1.0 : fraction(p, p.to)});
            }
        }
    }
    return out;
}

MemberSplitMap cut_members_at_plate_nodes(document::ZELK& document) {
    MemberCuts cuts;
    std::unordered_set<std::uint32_t> as_drawn;
    add_plate_node_cuts(document.model, node_map(document.model.nodes), cuts, as_drawn);
    if (cuts.empty()) return {};
    for (auto& [id, positions] : cuts) sort_cuts(positions);
    std::vector<Member> parents;
    return cut_members(document, cuts, parents, as_drawn);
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
    std::vector<Member> parents;
    return cut_members(document, cuts, parents);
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
