// Scissor hinges and the member sets that carry them. Beyond malformed input
// this refuses what would make a singular or misleading model: a set that
// can move as a rigid body, a node left floating between released members,
// and point or nodal loads that would act on the wrong side of a release or
// on nothing at all.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "elements/dof_layout.hpp"
#include "elements/member_frame.hpp"
#include "preparation/validation_detail.hpp"

namespace zelk::preparation {

// Returns how many of the rows are linearly independent, by Gaussian elimination with partial
// pivoting on a copy the function may overwrite. Each non-zero row is first scaled to unit length,
// so the fixed 1e-9 pivot threshold means the same for long and short rows. Zero rows stay and add
// nothing; an empty list gives 0. For example (2,0,..), (0,3,..) and (1,1,..) give 2: after
// scaling, the third row is used up by the first two and no pivot is left for it.
std::size_t direction_set_rank(std::vector<std::array<double, 6>> rows) {
    for (auto& row : rows) {
        double squared = 0.0;
        for (const double v : row) squared += v * v;
        if (squared > 0.0) {
            const double length = std::sqrt(squared);
            for (double& v : row) v /= length;
        }
    }
    const std::size_t n = rows.size();
    std::size_t r = 0;
    // The `r < n` test also keeps rows[r] in bounds, both for an empty list and once every row has
    // served as a pivot.
    for (std::size_t col = 0; col < 6 && r < n; ++col) {
        std::size_t pivot = r;
        double best = std::abs(rows[r][col]);
        for (std::size_t i = r + 1; i < n; ++i) {
            const double v = std::abs(rows[i][col]);
            if (v >= best) {
                best = v;
                pivot = i;
            }
        }
        // No usable pivot in this column: `r` stays, so the same row is tried against the next
        // column. The negated comparison also skips the column when `best` is NaN.
        if (!(best > 1e-9)) continue;
        std::swap(rows[pivot], rows[r]);
        // Only rows below the pivot are cleared; the count needs an echelon form, not a fully
        // reduced one.
        for (std::size_t i = r + 1; i < n; ++i) {
            const double factor = rows[i][col] / rows[r][col];
            for (std::size_t c = col; c < 6; ++c) rows[i][c] -= factor * rows[r][c];
        }
        ++r;
    }
    return r;
}

namespace {

// Document rotation angles are in degrees; the member frame takes radians,
// as the working copy holds them after unit conversion.
constexpr double kRadiansPerDegree = 0.017453292519943295;

}  // namespace

// Gives a load direction in global components, or nothing when the member has no usable local
// axes. Global directions pass through before the nodes are looked at, so they work even for a
// member with missing nodes. The result keeps the length of the input, since only a rotation is
// applied; callers must scale their tolerances by it.
std::optional<std::array<double, 3>> point_load_global_direction(const elements::NodeMap& nodes,
                                                                 const document::Member& member,
                                                                 const std::array<double, 3>& direction,
                                                                 document::LoadAxes axes) {
    if (axes == document::LoadAxes::Global) return direction;
    // Both nodes must be known before the end positions are computed from them.
    if (!nodes.contains(member.start_node_id) || !nodes.contains(member.end_node_id)) return std::nullopt;
    const elements::Vec3 start = elements::member_start_position(member, nodes);
    const elements::Vec3 end = elements::member_end_position(member, nodes);
    // Without a finite chord of some length the member has no local axes;
    // zero-length members have their own finding.
    const double length = (end - start).norm();
    // The finiteness test is needed beside the length test: a NaN length compares false with 1e-12
    // and would otherwise go on to the transformation.
    if (!std::isfinite(length) || length < 1e-12) return std::nullopt;
    const elements::Mat3 r = elements::rotation_block(
        elements::member_transformation(member.rotation_angle * kRadiansPerDegree, start, end));
    // The transposed rotation block turns local components into global ones; the untransposed
    // block would go the other way.
    const elements::Vec3 g = r.transpose() * elements::Vec3(direction[0], direction[1], direction[2]);
    return std::array<double, 3>{g[0], g[1], g[2]};
}

namespace detail {
namespace {

using document::ReleaseAxesKind;
using document::ScissorHinge;
using elements::AxesFrame;
using elements::ScissorHingeSite;
using elements::Vec3;
using Row = std::array<double, 6>;

// Indexed by the release number k used throughout: 0 to 2 are translations along the frame axes, 3
// to 5 rotations about them. The order must match the switch in release(), or findings would name
// the wrong field.
constexpr std::array<std::string_view, 6> kReleaseFields{"translational_release_x", "translational_release_y",
                                                         "translational_release_z", "rotational_release_x",
                                                         "rotational_release_y",    "rotational_release_z"};
constexpr std::array<std::string_view, 3> kGlobalAxisNames{"X", "Y", "Z"};
constexpr std::array<std::string_view, 3> kOrdinals{"first", "second", "third"};

// Maps k to its field and returns a reference into the hinge, so the hinge must outlive it. The
// default branch serves k = 5; callers keep k within 0 to 5.
const std::optional<double>& release(const ScissorHinge& h, int k) {
    switch (k) {
        case 0: return h.translational_release_x;
        case 1: return h.translational_release_y;
        case 2: return h.translational_release_z;
        case 3: return h.rotational_release_x;
        case 4: return h.rotational_release_y;
        default: return h.rotational_release_z;
    }
}

// True for a spring as well as for a free release; use frees() where only a full release matters.
bool present(const ScissorHinge& h, int k) { return release(h, k).has_value(); }
// Absent holds rigidly, a positive value is a spring.
bool holds(const ScissorHinge& h, int k) { return !release(h, k) || *release(h, k) > 0.0; }
// Only an exact zero frees. A negative or NaN value neither holds nor frees, and
// check_hinge_records reports it.
bool frees(const ScissorHinge& h, int k) { return release(h, k) && *release(h, k) == 0.0; }

bool any_present(const ScissorHinge& h) {
    for (int k = 0; k < 6; ++k)
        if (present(h, k)) return true;
    return false;
}

// Takes j from 0 to 2; with a release number k of 3 or more, callers pass k - 3 or k % 3.
const Vec3& frame_axis(const AxesFrame& f, int j) { return j == 0 ? f.x : (j == 1 ? f.y : f.z); }

Vec3 global_axis(int j) { return Vec3::Unit(j); }

// One constraint on a rigid motion (u, w): the displacement along e at lever r is e.u + (r x e).w,
// so the row holds e and then r x e. With e = Y and r = (1,0,0) it is {0,1,0,0,0,1}: shifting
// along Y and turning about Z both move that point along Y, and the row holds their sum.
Row translation_row(const Vec3& e, const Vec3& r) {
    const Vec3 m = r.cross(e);
    return {e[0], e[1], e[2], m[0], m[1], m[2]};
}

// A rigid body turns by the same angle at each of its points, so no lever enters here.
Row rotation_row(const Vec3& e) { return {0.0, 0.0, 0.0, e[0], e[1], e[2]}; }

// Fills a plain 3D direction up to six columns so that direction_set_rank can count it; the rank
// of such rows is at most 3.
Row padded(const Vec3& e) { return {e[0], e[1], e[2], 0.0, 0.0, 0.0}; }

// Names a release axis for a finding: by letter in the global frame, otherwise by position, as in
// "its second axis", because a User axis has no letter the reader would know.
std::string axis_text(const ScissorHinge& h, int j) {
    if (h.axes.kind == ReleaseAxesKind::Global) return format_message("global {}", kGlobalAxisNames[j]);
    return format_message("its {} axis", kOrdinals[j]);
}

// A support axis holds unless it is Free, or a Spring without a positive
// stiffness; a curve gives a spring whatever the condition type.
bool support_axis_holds(const std::optional<document::SupportCondition>& c) {
    using T = document::SupportConditionType;
    // An absent condition counts as held, so leaving an axis out of a support fixes it.
    if (!c || c->stiffness_curve) return true;
    // One-way conditions end here too and count as holding, although they act in one direction
    // only.
    if (c->condition_type != T::Free && c->condition_type != T::Spring) return true;
    // What is left is Free or Spring: Free fails, and so does a spring with a missing, zero or
    // negative stiffness.
    return c->condition_type == T::Spring && c->stiffness && *c->stiffness > 0.0;
}

// Both pointers borrow from the document, which must outlive the struct; collect_hinged_sets
// stores neither as null.
struct HingedSet {
    const document::MemberSet* set;
    const ScissorHinge* hinge;
};

// The tables of one call.
struct Tables {
    // Only binds the references; the containers start empty. collect_hinged_sets fills `hinges`,
    // `hinged_sets` and `member_hinged_set`, and build_tables the rest, so both must run before
    // the checks that look things up.
    Tables(const document::ZELK& doc, ValidationErrors& errs) : document(doc), model(doc.model), errors(errs) {}

    const document::ZELK& document;
    const document::Model& model;
    ValidationErrors& errors;

    std::unordered_map<std::uint32_t, const ScissorHinge*> hinges;
    std::vector<HingedSet> hinged_sets;
    // When a member is in several hinged sets, the last one in model order is kept; the clash
    // itself is already a finding.
    std::unordered_map<std::uint32_t, std::uint32_t> member_hinged_set;  // member id -> set id
    // A member whose start and end are the same node is listed there twice, which does no harm to
    // the all-of and any-of tests made on the list.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> members_at_node;
    std::unordered_set<std::uint32_t> plate_nodes;
    // The two index tables below store positions in this vector, so it must not be reordered or
    // shortened once they are built.
    std::vector<ScissorHingeSite> junctions;
    // node id -> indices into `junctions`, in junction order
    std::map<std::uint32_t, std::vector<std::size_t>> junctions_at_node;
    // member set id -> indices into `junctions`, in junction order
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> junctions_of_set;

    elements::NodeMap nodes;
    std::unordered_map<std::uint32_t, const document::NodalSupport*> supports;
    // With duplicate member ids the first record is kept.
    std::unordered_map<std::uint32_t, const document::Member*> first_member;

    // Appends to the caller's list and carries on, so one run can report several problems.
    template <class... Args>
    void add(std::string_view pattern, const Args&... args) {
        errors.push_back(format_message(pattern, args...));
    }

    // An unknown node gives a shared empty list, so callers can loop or test without a lookup of
    // their own. It also means that an all-of test on the result is true for such a node.
    const std::vector<std::uint32_t>& members_at(std::uint32_t node_id) const {
        static const std::vector<std::uint32_t> none;
        const auto it = members_at_node.find(node_id);
        return it == members_at_node.end() ? none : it->second;
    }

    const std::vector<std::size_t>& junctions_of(std::uint32_t set_id) const {
        static const std::vector<std::size_t> none;
        const auto it = junctions_of_set.find(set_id);
        return it == junctions_of_set.end() ? none : it->second;
    }

    // Empty for an unknown node id. The coordinates are not tested for being finite, so callers
    // must cope with NaN.
    std::optional<Vec3> position(std::uint32_t node_id) const {
        const document::Node* n = elements::find_record(nodes, node_id);
        if (n == nullptr) return std::nullopt;
        return Vec3(n->X, n->Y, n->Z);
    }

    // Null for an unknown node, a node without a support, or a support id with no record. The last
    // case has its own finding in check_node_supports.
    const document::NodalSupport* support_of(std::uint32_t node_id) const {
        const document::Node* n = elements::find_record(nodes, node_id);
        if (n == nullptr || !n->nodal_support) return nullptr;
        const auto it = supports.find(*n->nodal_support);
        return it == supports.end() ? nullptr : it->second;
    }
};

// Each hinge on its own: release values and its frame.
void check_hinge_records(Tables& t) {
    for (const ScissorHinge& h : t.model.scissor_hinges) {
        for (int k = 0; k < 6; ++k) {
            const auto& v = release(h, k);
            // Zero is valid and means free; -1.0, NaN and infinity are each reported.
            if (v && (!std::isfinite(*v) || *v < 0.0))
                t.add("scissor hinge {}: {} is {}; use 0.0 to free it, a positive stiffness for a spring, or leave it "
                      "out to hold it",
                      h.id, kReleaseFields[k], Real{*v});
        }
        if (!any_present(h))
            t.add("scissor hinge {} releases nothing; set a translational_release_ or rotational_release_ (0.0 frees "
                  "it)",
                  h.id);
        // Local is tested first, so such a hinge gets this finding and not the one about User
        // vectors.
        if (h.axes.kind == ReleaseAxesKind::Local)
            t.add("scissor hinge {}: axes Local names no frame, since the members of a set need not share one; use "
                  "Global or a User frame",
                  h.id);
        else if (h.axes.kind == ReleaseAxesKind::User && !elements::rotation_axes_frame(h.axes))
            t.add("scissor hinge {}: User axes x {} and y {} name no frame; x must be a finite non-zero vector and y "
                  "must not be parallel to it",
                  h.id, bracketed(h.axes.user.x), bracketed(h.axes.user.y));
    }
}

// The hinged sets and each member's hinged set; a member takes its release
// from one set only, and a set must name an existing hinge.
void collect_hinged_sets(Tables& t) {
    // Pointers into the model; with duplicate hinge ids the last record wins.
    for (const ScissorHinge& h : t.model.scissor_hinges) t.hinges[h.id] = &h;
    // member id -> position of its recorded set in `hinged_sets`
    std::unordered_map<std::uint32_t, std::size_t> recorded;
    for (const auto& set : t.model.member_sets) {
        if (!set.scissor_hinge) {
            // A node list without a hinge has no effect, so it is reported instead of being
            // silently ignored.
            if (set.scissor_hinge_nodes)
                t.add("member set {} lists scissor_hinge_nodes but carries no scissor_hinge", set.id);
            continue;
        }
        const auto hinge = t.hinges.find(*set.scissor_hinge);
        if (hinge == t.hinges.end()) {
            t.add("member set {} references missing scissor hinge {}", set.id, *set.scissor_hinge);
            continue;
        }
        // The index is taken before the push, so it is the position this set is about to get.
        const std::size_t index = t.hinged_sets.size();
        t.hinged_sets.push_back({&set, hinge->second});
        for (const std::uint32_t member : set.member_ids) {
            const auto [it, fresh] = recorded.try_emplace(member, index);
            // A member listed twice within one set finds its own index and is let through; only a
            // different hinged set is a clash.
            if (!fresh && it->second != index) {
                t.add("member {} is in member sets {} and {}, which both carry a scissor hinge; a member can take its "
                      "release from one set only",
                      member, t.hinged_sets[it->second].set->id, set.id);
                // Moving the record on makes each further clash name the nearest earlier set: a
                // member in hinged sets 1, 2 and 3 gives one finding for 1 and 2 and another for 2
                // and 3.
                it->second = index;
            }
            t.member_hinged_set[member] = set.id;
        }
    }
}

// Fills the lookup tables that the geometric checks share. It runs only when at least one set
// carries a hinge, so models without any skip the cost.
void build_tables(Tables& t) {
    for (const auto& m : t.model.members) {
        t.members_at_node[m.start_node_id].push_back(m.id);
        t.members_at_node[m.end_node_id].push_back(m.id);
        t.first_member.try_emplace(m.id, &m);
    }
    for (const auto& p : t.model.plate_elements) t.plate_nodes.insert(p.node_ids.begin(), p.node_ids.end());
    // One entry per place where a hinged set acts at a node, with the member ends it releases
    // there; the loop below indexes the entries by node and by set.
    t.junctions = elements::node_member_incidence(t.model);
    for (std::size_t i = 0; i < t.junctions.size(); ++i) {
        t.junctions_at_node[t.junctions[i].node_id].push_back(i);
        t.junctions_of_set[t.junctions[i].member_set_id].push_back(i);
    }
    for (const auto& n : t.model.nodes) t.nodes[n.id] = &n;
    for (const auto& s : t.model.nodal_supports) t.supports[s.id] = &s;
}

// Without a node it asks whether the set has a junction at all; with one, whether it has a
// junction at that node.
bool set_has_junction(const Tables& t, std::uint32_t set_id, std::optional<std::uint32_t> node = std::nullopt) {
    const auto& own = t.junctions_of(set_id);
    return std::any_of(own.begin(), own.end(), [&](std::size_t i) { return !node || t.junctions[i].node_id == *node; });
}

// The start and end nodes of every member listed in the set, ascending.
std::vector<std::uint32_t> set_nodes(const Tables& t, const document::MemberSet& set) {
    const std::unordered_set<std::uint32_t> in_set(set.member_ids.begin(), set.member_ids.end());
    std::vector<std::uint32_t> nodes;
    // Walks the model's members and not the set's id list, so an id with no member record adds no
    // nodes.
    for (const auto& m : t.model.members) {
        if (!in_set.contains(m.id)) continue;
        nodes.push_back(m.start_node_id);
        nodes.push_back(m.end_node_id);
    }
    // std::unique drops only neighbouring duplicates, so the sort must come first;
    // check_hinge_sites also relies on the ascending order for its binary search.
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

// Where each hinged set acts: somewhere, and at the nodes it lists.
void check_hinge_sites(Tables& t) {
    for (const HingedSet& hs : t.hinged_sets) {
        const auto& set = *hs.set;
        // Without a list the set is hinged wherever it meets other members, so one junction
        // anywhere is enough.
        if (!set.scissor_hinge_nodes) {
            if (!set_has_junction(t, set.id))
                t.add("member set {} carries scissor hinge {} but meets no member outside the set, so it releases "
                      "nothing; put the continuous beam's members in a set of their own",
                      set.id, hs.hinge->id);
            continue;
        }
        // An empty list gets this finding alone: the loop below then has nothing to visit.
        if (set.scissor_hinge_nodes->empty())
            t.add("member set {} lists no scissor_hinge_nodes; omit the list to hinge it wherever it meets another "
                  "member",
                  set.id);
        const std::vector<std::uint32_t> own = set_nodes(t, set);
        for (const std::uint32_t node : *set.scissor_hinge_nodes) {
            // Ownership is tested first, so a node that is not the set's own gets one finding and
            // not also the one about meeting no outside member.
            if (!std::binary_search(own.begin(), own.end(), node))
                t.add("member set {} lists scissor_hinge_node {}, which is not a node of its members", set.id, node);
            else if (!set_has_junction(t, set.id, node))
                t.add("member set {} lists scissor_hinge_node {}, where it meets no member outside the set, so nothing "
                      "turns there",
                      set.id, node);
        }
    }
}

// Gives point loads and point moments a common shape so that one loop can test both. The pointers
// refer into the analysis, so a view must not outlive the document.
struct PointLoadView {
    const document::LoadCase* load_case;
    std::uint32_t id;
    double position;
    const std::array<double, 3>* direction;
    double magnitude;
    document::LoadAxes axes;
    bool is_moment;
};

// Member id -> its point loads and moments: load cases in order, within a
// case the loads before the moments, each list in order.
std::unordered_map<std::uint32_t, std::vector<PointLoadView>> point_loads_by_member(const document::Analysis& a) {
    std::unordered_map<std::uint32_t, std::vector<PointLoadView>> by_member;
    for (const auto& lc : a.load_cases) {
        for (const auto& p : lc.member_point_loads)
            by_member[p.member].push_back({&lc, p.id, p.position, &p.direction, p.magnitude, p.axes, false});
        for (const auto& p : lc.member_point_moments)
            by_member[p.member].push_back({&lc, p.id, p.position, &p.direction, p.magnitude, p.axes, true});
    }
    return by_member;
}

// A point load at a released member end would act on the node, not on the
// member it names.
void check_point_loads_at_released_ends(Tables& t) {
    // Grouped once up front, so each released end looks up its own member's loads without scanning
    // the load cases again.
    const auto by_member = point_loads_by_member(t.document.analysis);
    for (const ScissorHingeSite& junction : t.junctions) {
        const ScissorHinge& hinge = *junction.hinge;
        const std::optional<AxesFrame> frame = elements::rotation_axes_frame(hinge.axes);
        if (!frame) continue;  // Local axes included
        for (const elements::MemberEnd& end : junction.member_ends) {
            const document::Member* member = elements::find_record(t.first_member, end.member_id);
            const auto loads = by_member.find(end.member_id);
            if (member == nullptr || loads == by_member.end()) continue;
            // End number 0 is the member's start; any other value is treated as its end.
            const bool at_start = end.end == 0;
            for (const PointLoadView& p : loads->second) {
                if (p.magnitude == 0.0) continue;
                // Positions are fractions of the member's length, with a tolerance of 1e-9 at
                // either end: 0.0 matches the start and 1.0 the end, while 0.001 matches neither.
                // Written as negated comparisons so that a NaN position is skipped.
                if (at_start ? !(p.position <= 1e-9) : !(p.position >= 0.999999999)) continue;
                const auto d = point_load_global_direction(t.nodes, *member, *p.direction, p.axes);
                if (!d) continue;
                const Vec3 dv((*d)[0], (*d)[1], (*d)[2]);
                // Relative to the direction's length, since directions need not be unit vectors.
                // For a zero direction both sides are 0 and the strict comparison finds nothing.
                const double tol = 1e-9 * dv.norm();
                for (int j = 0; j < 3; ++j) {
                    // Loads are compared with the translational releases 0 to 2, moments with the
                    // rotational releases 3 to 5.
                    const int k = p.is_moment ? 3 + j : j;
                    // A spring counts here as well as a free release, because the load would still
                    // enter on the node's side of it. A load along (0,0,-1) at the end of a member
                    // whose Global hinge has translational_release_z gives |dot| = 1, well above
                    // 1e-9, and is reported.
                    if (!present(hinge, k) || !(std::abs(dv.dot(frame_axis(*frame, j))) > tol)) continue;
                    const std::string_view kind = p.is_moment ? "moment" : "load";
                    t.add("member point {} {} in load case '{}' acts at the {} of member {}, which scissor hinge {} "
                          "releases {} {}: applied there it would act on node {} and the members the set crosses, "
                          "not member {}. Put it a little inside the span, or make it a nodal {} if the crossing "
                          "members should take it",
                          kind, p.id, p.load_case->name, at_start ? "start" : "end", member->id, hinge.id,
                          p.is_moment ? "about" : "along", axis_text(hinge, j), junction.node_id, member->id, kind);
                    // One finding per load at this end, even when it has a component along several
                    // released axes.
                    break;
                }
            }
        }
    }
}

// Lists the fully free releases by field name, separated by commas; springs are left out because
// they hold.
std::string freed_fields(const ScissorHinge& h) {
    std::string out;
    for (int k = 0; k < 6; ++k) {
        if (!frees(h, k)) continue;
        if (!out.empty()) out += ", ";
        out += kReleaseFields[k];
    }
    return out;
}

// The six rigid-body motions of the set must each meet something
// that holds them, at a junction or at one of its other nodes.
void check_rigid_body_sets(Tables& t) {
    for (const HingedSet& hs : t.hinged_sets) {
        const auto& set = *hs.set;
        const ScissorHinge& hinge = *hs.hinge;
        // A set without junctions is reported by check_hinge_sites, and a hinge with no release
        // set by check_hinge_records, so neither is judged again here.
        if (!set_has_junction(t, set.id) || !any_present(hinge)) continue;
        const std::vector<std::uint32_t> nodes = set_nodes(t, set);
        if (nodes.empty()) continue;
        // The node with the lowest id serves as origin for the levers. Any point of the body would
        // do, since moving the origin does not change the rank.
        const std::optional<Vec3> p0 = t.position(nodes.front());
        if (!p0) continue;
        // The distance to the farthest node of the set, used to scale the levers to at most 1.
        // Rotations then weigh about as much as translations, and the rank tolerance does not
        // depend on size or units: for a beam 8 long or 8000 long the far end has a lever of 1.
        double reach = 0.0;
        for (const std::uint32_t n : nodes) {
            if (const auto p = t.position(n)) {
                const double d = (*p - *p0).norm();
                if (!std::isnan(d)) reach = std::max(reach, d);
            }
        }
        // Keeps the division in `lever` away from zero when all nodes coincide.
        reach = std::max(reach, 1e-9);
        const auto lever = [&](const Vec3& p) -> Vec3 { return (p - *p0) / reach; };

        // Each row is one motion that something resists; rank 6 means no rigid motion is left. Say
        // the hinge frees only the rotation about Z. A single junction at the origin gives five
        // rows, so rank 5 and a finding. A second junction at lever (1,0,0) adds {0,1,0,0,0,1},
        // which less the first Y row leaves the rotation about Z: rank 6, no finding.
        std::vector<Row> rows;
        std::unordered_set<std::uint32_t> junction_nodes;
        for (const std::size_t i : t.junctions_of(set.id)) {
            const ScissorHingeSite& j = t.junctions[i];
            // Recorded before the position and frame are tested, so that a junction skipped below
            // is still not taken for a rigid joint in the later loop.
            junction_nodes.insert(j.node_id);
            const auto p = t.position(j.node_id);
            const auto frame = elements::rotation_axes_frame(j.hinge->axes);
            if (!p || !frame) continue;
            for (int k = 0; k < 6; ++k) {
                // Springs give a full row like rigid holds: the rank asks whether a motion is
                // resisted, not how stiffly.
                if (!holds(*j.hinge, k)) continue;
                rows.push_back(k < 3 ? translation_row(frame_axis(*frame, k), lever(*p))
                                     : rotation_row(frame_axis(*frame, k - 3)));
            }
        }
        const std::unordered_set<std::uint32_t> in_set(set.member_ids.begin(), set.member_ids.end());
        for (const std::uint32_t n : nodes) {
            // At a junction the set is joined to the rest only through its hinge, whose rows are
            // already in; an outside member or support there must not count as holding the set
            // directly.
            if (junction_nodes.contains(n)) continue;
            const auto p = t.position(n);
            if (!p) continue;
            const auto& meeting = t.members_at(n);
            const bool joined_rigidly = t.plate_nodes.contains(n) ||
                                        std::any_of(meeting.begin(), meeting.end(),
                                                    [&](std::uint32_t m) { return !in_set.contains(m); });
            // Away from the junctions, a plate or a member outside the set holds all six motions
            // at this node.
            if (joined_rigidly) {
                for (int k = 0; k < 3; ++k) rows.push_back(translation_row(global_axis(k), lever(*p)));
                for (int k = 0; k < 3; ++k) rows.push_back(rotation_row(global_axis(k)));
                continue;
            }
            // Otherwise only the node's own support can hold the set, axis by axis along the
            // global directions.
            if (const document::NodalSupport* s = t.support_of(n)) {
                for (int k = 0; k < 6; ++k) {
                    if (!support_axis_holds(document::support_condition(*s, k))) continue;
                    rows.push_back(k < 3 ? translation_row(global_axis(k), lever(*p)) : rotation_row(global_axis(k - 3)));
                }
            }
        }
        if (direction_set_rank(std::move(rows)) < 6)
            t.add("member set {} can move as a rigid body: scissor hinge {} frees {} wherever the set is joined, and "
                  "nothing else holds that motion. Hold one of those, make it a spring, or support a node of the set",
                  set.id, hinge.id, freed_fields(hinge));
    }
}

// A node whose every member is released must still be held in each
// of translation and rotation by the hinges or a support.
void check_floating_nodes(Tables& t) {
    std::unordered_set<std::uint32_t> visited;
    for (const ScissorHingeSite& first : t.junctions) {
        // A Global hinge can only free X, Y or Z themselves, which is not what this check looks
        // for. The test comes before the node is marked as visited, so a node where a Global and a
        // User hinge meet is still examined through the User one.
        if (first.hinge->axes.kind == ReleaseAxesKind::Global) continue;
        const std::uint32_t node = first.node_id;
        if (!visited.insert(node).second) continue;
        if (t.plate_nodes.contains(node)) continue;
        // at() cannot fail: build_tables entered each junction under its node.
        const std::vector<std::size_t>& here = t.junctions_at_node.at(node);
        std::unordered_set<std::uint32_t> released;
        for (const std::size_t i : here)
            for (const auto& e : t.junctions[i].member_ends) released.insert(e.member_id);
        const auto& meeting = t.members_at(node);
        // One member that no hinge releases at this node is enough to keep it from floating.
        if (!std::all_of(meeting.begin(), meeting.end(), [&](std::uint32_t m) { return released.contains(m); }))
            continue;
        const document::NodalSupport* support = t.support_of(node);
        // Translations and rotations are judged apart, since a node may be held in one and float
        // in the other; it can thus get two findings.
        for (const int base : {0, 3}) {
            std::vector<Row> rows;
            for (const std::size_t i : here) {
                const ScissorHinge& h = *t.junctions[i].hinge;
                const auto frame = elements::rotation_axes_frame(h.axes);
                if (!frame) continue;
                for (int j = 0; j < 3; ++j)
                    if (holds(h, base + j)) rows.push_back(padded(frame_axis(*frame, j)));
            }
            if (support)
                for (int j = 0; j < 3; ++j)
                    if (support_axis_holds(document::support_condition(*support, base + j))) rows.push_back(padded(global_axis(j)));
            // Three independent directions are needed. Two hinges that share a User frame and both
            // free rotational_release_y contribute only the x and z axes, so the rank is 2 and the
            // node is reported. If the second frame's y axis points elsewhere, the held axes
            // together span all three directions.
            if (direction_set_rank(std::move(rows)) <= 2)
                t.add("node {}: the scissor hinges there free every member {} a direction nothing else at the node "
                      "holds, which is not one of X, Y and Z, so the node would float that way; hold it in one of the "
                      "hinges, or support the node",
                      node, base == 0 ? "along" : "about");
        }
    }
}

// Global and Local compare by kind alone. User axes compare by exact vectors, so two spellings of
// one frame, such as x = (1,0,0) and x = (2,0,0), count as different.
bool same_axes(const document::ReleaseAxes& a, const document::ReleaseAxes& b) {
    if (a.kind != b.kind) return false;
    if (a.kind != ReleaseAxesKind::User) return true;
    return a.user.x == b.user.x && a.user.y == b.user.y;  // NaN never equal
}

// True if a load has any noticeable part along e. The tolerance scales with the direction's
// length, and a zero direction fails the strict comparison.
bool acts_along(double magnitude, const std::array<double, 3>& direction, const Vec3& e) {
    if (magnitude == 0.0) return false;
    const Vec3 d(direction[0], direction[1], direction[2]);
    return std::abs(d.dot(e)) > 1e-9 * d.norm();
}

// A nodal load along a direction that every member at the node frees
// acts on the node alone.
void check_nodal_loads_on_released_nodes(Tables& t) {
    const auto& load_cases = t.document.analysis.load_cases;
    // The nodal loads and moments at each node, with the position of their
    // load case: found once, not by a pass over every load case per node.
    struct ActionsAtNode {
        std::vector<std::pair<std::size_t, const document::NodalLoad*>> loads;
        std::vector<std::pair<std::size_t, const document::NodalMoment*>> moments;
    };
    std::unordered_map<std::uint32_t, ActionsAtNode> at_node;
    // Without junctions the loop below has nothing to visit, so the loads need not be sorted by
    // node.
    if (!t.junctions_at_node.empty())
        for (std::size_t c = 0; c < load_cases.size(); ++c) {
            for (const auto& l : load_cases[c].nodal_loads) at_node[l.node].loads.emplace_back(c, &l);
            for (const auto& l : load_cases[c].nodal_moments) at_node[l.node].moments.emplace_back(c, &l);
        }
    for (const auto& [node_key, here] : t.junctions_at_node) {
        // A copy: clang before 16 cannot capture a structured binding.
        const auto node = node_key;
        // A plate element takes up the load, so the node is not left alone.
        if (t.plate_nodes.contains(node)) continue;
        const auto& meeting = t.members_at(node);
        // An all-of test on an empty list is true, so a node without member records must leave
        // before the next test.
        if (meeting.empty()) continue;
        std::unordered_set<std::uint32_t> sets_here;
        for (const std::size_t i : here) sets_here.insert(t.junctions[i].member_set_id);
        // A member counts as released if the hinged set it belongs to has a junction at this very
        // node; a hinge acting elsewhere along the set does not help.
        const bool all_released = std::all_of(meeting.begin(), meeting.end(), [&](std::uint32_t m) {
            const auto it = t.member_hinged_set.find(m);
            return it != t.member_hinged_set.end() && sets_here.contains(it->second);
        });
        if (!all_released) continue;

        const ScissorHinge& first = *t.junctions[here.front()].hinge;
        // The axes are compared by number below, which only makes sense if number k means the same
        // direction in each hinge. Nodes with mixed frames are passed over.
        if (!std::all_of(here.begin(), here.end(),
                         [&](std::size_t i) { return same_axes(t.junctions[i].hinge->axes, first.axes); }))
            continue;
        const auto frame = elements::rotation_axes_frame(first.axes);
        if (!frame) continue;

        for (int k = 0; k < 6; ++k) {
            // A spring in any one of the sets can carry the load, so only an axis that each of
            // them frees outright goes on.
            if (!std::all_of(here.begin(), here.end(), [&](std::size_t i) { return frees(*t.junctions[i].hinge, k); }))
                continue;
            const bool rotation = k >= 3;
            const Vec3& e = frame_axis(*frame, k % 3);
            // An entry of `nodal_loads` can itself be a moment, so its type must match the kind of
            // axis under test.
            const auto wanted = rotation ? document::NodalLoadType::moment : document::NodalLoadType::force;
            // Several loads in one load case give a single finding per axis, and the ordered set
            // keeps the load cases in document order.
            std::set<std::size_t> cases;  // each load case once, in list order
            if (const auto actions = at_node.find(node); actions != at_node.end()) {
                for (const auto& [c, l] : actions->second.loads)
                    if (l->load_type == wanted && acts_along(l->magnitude, l->direction, e)) cases.insert(c);
                if (rotation)
                    for (const auto& [c, l] : actions->second.moments)
                        if (acts_along(l->magnitude, l->direction, e)) cases.insert(c);
            }
            for (const std::size_t c : cases) {
                const document::LoadCase& lc = load_cases[c];
                t.add("node {}: every member there is released freely {} {} by a scissor hinge, so the nodal {} in "
                      "load case '{}' would act on nothing; apply it to a member, or hold that axis in one of the sets",
                      node, rotation ? "about" : "along", axis_text(first, k % 3), rotation ? "moment" : "load",
                      lc.name);
            }
        }
    }
}

}  // namespace

// Appends the findings on scissor hinges to the caller's list. Records and set references are
// checked first, for unused hinges too; the rest needs hinged sets and the tables of build_tables.
// The checks after that only read the tables, so their order decides nothing but the order of the
// findings.
void validate_scissor_hinges(const document::ZELK& document, ValidationErrors& errors) {
    Tables t(document, errors);
    check_hinge_records(t);
    collect_hinged_sets(t);
    // Everything below concerns hinges in use, so a model without them pays only for the two cheap
    // passes above.
    if (t.hinged_sets.empty()) return;
    const document::RigidStrategy strategy = document.analysis.options.rigid_strategy;
    // One finding for the whole model, however many rigid links it has.
    const bool has_links = std::any_of(document.model.members.begin(), document.model.members.end(),
                                       [&](const auto& m) { return document::is_rigid_link(m, strategy); });
    if (has_links)
        t.add("scissor hinges need the RigidMember rigid strategy in a model with rigid members: LinearMpc eliminates "
              "rigid links on a path that does not support them");
    build_tables(t);
    check_hinge_sites(t);
    check_point_loads_at_released_ends(t);
    check_rigid_body_sets(t);
    check_floating_nodes(t);
    check_nodal_loads_on_released_nodes(t);
}

}  // namespace detail
}  // namespace zelk::preparation
