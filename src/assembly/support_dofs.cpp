#include "assembly/support_dofs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/Eigenvalues>

#include "core/messages.hpp"
#include "elements/dof_layout.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"
#include "elements/releases.hpp"

namespace zelk::assembly {
namespace {

using document::SupportCondition;
using document::SupportConditionType;
using elements::kDofsPerNode;
using elements::Mat3;
using elements::Vec3;

using EndMask = std::array<bool, elements::kDofsPerNode>;
constexpr EndMask kAllDofs{true, true, true, true, true, true, true};
// A part of a unit direction along an axis, or an eigenvalue of the sum of
// their squares against the largest, at or below which it counts as none.
constexpr double kReachTolerance = 1e-9;

std::size_t node_dof(const elements::DofLayout& layout, std::uint32_t node_id, int k, std::size_t n) {
    const std::uint64_t i = layout.node_dof(node_id, k);
    if (i >= n) index_out_of_bounds();
    return static_cast<std::size_t>(i);
}

void set_flag(std::vector<bool>& flags, std::uint64_t i) {
    if (i >= flags.size()) index_out_of_bounds();
    flags[static_cast<std::size_t>(i)] = true;
}

bool flag(const std::vector<bool>& flags, std::uint64_t i) {
    if (i >= flags.size()) index_out_of_bounds();
    return flags[static_cast<std::size_t>(i)];
}

bool one_way(const SupportCondition& c) {
    return c.condition_type == SupportConditionType::PositiveOnly ||
           c.condition_type == SupportConditionType::NegativeOnly;
}

bool released(const elements::ReleaseState& s) { return s.kind == elements::ReleaseKind::Released; }

struct Lookups {
    elements::NodeMap nodes;
    elements::HingeMap hinges;
    elements::SupportMap supports;
};

// The directions (unit vectors in global axes) along which one end of a
// Normal member stiffens the translations and the rotations of its node, and
// whether it stiffens its warping; none where it stiffens every DOF. A hinge
// that releases some directions leaves the node's motion along them to other
// elements.
struct EndReach {
    std::vector<Vec3> translations;
    std::vector<Vec3> rotations;
    bool warping = true;
};

std::optional<EndReach> normal_member_end_reach(const document::Member& member, int end, const Lookups& in) {
    const std::optional<std::uint32_t>& hinge_id = end == 0 ? member.start_hinge : member.end_hinge;
    const document::MemberHinge* hinge = hinge_id ? elements::find_record(in.hinges, *hinge_id) : nullptr;
    if (hinge == nullptr) return std::nullopt;
    // A curve may stiffen any direction at some state.
    if (document::has_curve(*hinge)) return std::nullopt;

    const elements::MemberEndReleases releases = elements::classify_release_dofs(
        elements::member_start_hinge(member, in.hinges), elements::member_end_hinge(member, in.hinges), std::nullopt,
        std::nullopt, nullptr, member.id);
    const std::array<elements::ReleaseState, 6>& s = end == 0 ? releases.start : releases.end;
    const elements::ReleaseState& s_w = end == 0 ? releases.start_warping : releases.end_warping;
    if (std::none_of(s.begin(), s.end(), released) && !released(s_w)) return std::nullopt;

    if (elements::find_record(in.nodes, member.start_node_id) == nullptr ||
        elements::find_record(in.nodes, member.end_node_id) == nullptr)
        return std::nullopt;
    const Vec3 p_s = elements::member_start_position(member, in.nodes);
    const Vec3 p_e = elements::member_end_position(member, in.nodes);
    if ((p_e - p_s).norm() < 1e-9) return std::nullopt;

    const Mat3 r_t = elements::rotation_block(elements::member_transformation(member.rotation_angle, p_s, p_e));
    Mat3 f = r_t;
    if (const std::optional<elements::AxesFrame> frame = elements::rotation_axes_frame(hinge->rotation_axes))
        f = frame->rows();

    EndReach reach;
    for (int a = 0; a < 3; ++a) {
        if (!released(s[a])) reach.translations.push_back(r_t.row(a).transpose());
        if (!released(s[3 + a])) reach.rotations.push_back(f.row(a).transpose());
    }
    // Through a rigid offset a restrained translation t also restrains the
    // rotation about e x t.
    if (const std::optional<document::MemberEndOffset>& offset = end == 0 ? member.start_offset : member.end_offset) {
        const Vec3 e(offset->X, offset->Y, offset->Z);
        if (e.norm() > 0.0)
            for (int a = 0; a < 3; ++a)
                if (!released(s[a])) reach.rotations.push_back(e.cross(r_t.row(a).transpose()) / e.norm());
    }
    reach.warping = !released(s_w);
    return reach;
}

// The global DOFs of its node (0..6) that a reach has a part along.
EndMask reach_mask(const std::optional<EndReach>& reach) {
    if (!reach) return kAllDofs;
    EndMask mask{};
    for (int group = 0; group < 2; ++group)
        for (const Vec3& v : group == 0 ? reach->translations : reach->rotations)
            for (int g = 0; g < 3; ++g)
                if (std::fabs(v(g)) > kReachTolerance) mask[3 * group + g] = true;
    mask[6] = reach->warping;
    return mask;
}

// The directions along which the elements and supports of one node stiffen
// its translations (group 0) and rotations (group 1), or `full` once every
// direction of a group is stiffened. `plain`: every member end at the node
// uses the node's own DOFs and no connector spring touches them, so the
// directions are all that stiffens the node.
struct NodeReach {
    std::array<std::vector<Vec3>, 2> groups;
    std::array<bool, 2> full{};
    bool plain = true;
    bool reached = false;  // by anything

    void add(int group, const Vec3& direction) {
        const std::size_t g = static_cast<std::size_t>(group);
        if (!full[g]) groups[g].push_back(direction);
    }
    void add_axes(int group) {
        const std::size_t g = static_cast<std::size_t>(group);
        full[g] = true;
        groups[g].clear();
        groups[g].shrink_to_fit();
    }
};

// Of a node group whose directions leave a motion free that no global axis
// holds on its own, the global axes (0..2) to hold so that the free motion is
// held and nothing the directions stiffen: as many axes as the free motion
// has dimensions, those on which it has the largest part. Empty where the
// directions stiffen every motion.
std::vector<int> axes_holding_free_motion(const std::vector<Vec3>& directions) {
    Eigen::Matrix3d gram = Eigen::Matrix3d::Zero();
    for (const Vec3& v : directions) gram += v * v.transpose();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(gram);
    const double largest = std::max(eigen.eigenvalues()(2), 1.0);
    std::vector<int> free_columns;
    for (int i = 0; i < 3; ++i)
        if (eigen.eigenvalues()(i) <= kReachTolerance * largest) free_columns.push_back(i);
    const int d = static_cast<int>(free_columns.size());
    if (d == 0) return {};
    Eigen::MatrixXd free(3, d);
    for (int j = 0; j < d; ++j) free.col(j) = eigen.eigenvectors().col(free_columns[static_cast<std::size_t>(j)]);
    // The d axes whose rows of the free basis are the least singular.
    std::vector<int> best;
    double best_det = -1.0;
    for (int mask = 1; mask < 8; ++mask) {
        std::vector<int> axes;
        for (int g = 0; g < 3; ++g)
            if (mask & (1 << g)) axes.push_back(g);
        if (static_cast<int>(axes.size()) != d) continue;
        Eigen::MatrixXd rows(d, d);
        for (int i = 0; i < d; ++i) rows.row(i) = free.row(axes[static_cast<std::size_t>(i)]);
        const double det = std::fabs(rows.determinant());
        if (det > best_det) {
            best_det = det;
            best = axes;
        }
    }
    return best;
}

}  // namespace

void mark_element_dof(const elements::ElementDofMap& map, std::vector<bool>& flags, int a) {
    if (a < 0 || a >= 14) index_out_of_bounds();
    if (map.is_direct()) {
        set_flag(flags, map.direct().indices[static_cast<std::size_t>(a)]);
        return;
    }
    const elements::ElementDofMap::Transformed& t = map.transformed();
    for (std::size_t j = 0; j < t.dofs.size(); ++j)
        if (t.transform(a, static_cast<Eigen::Index>(j)) != 0.0) set_flag(flags, t.dofs[j]);
}

std::vector<std::uint32_t> connected_node_ids(const document::Model& model) {
    std::vector<std::uint32_t> ids;
    std::unordered_set<std::uint32_t> seen;
    const auto add = [&](std::uint32_t id) {
        if (seen.insert(id).second) ids.push_back(id);
    };
    for (const document::Member& m : model.members) {
        add(m.start_node_id);
        add(m.end_node_id);
    }
    for (const document::PlateElement& p : model.plate_elements)
        for (const std::uint32_t id : p.node_ids) add(id);
    return ids;
}

namespace {

// What the elements and supports of a model stiffen, DOF by DOF, and the
// directions each node is stiffened along beside the axes: the scan behind
// `unstiffened_dofs`, one step a kind of thing that stiffens.
class StiffnessScan {
public:
    explicit StiffnessScan(const PreparedModel& prepared)
        : model_(prepared.model()),
          layout_(prepared.dof_layout()),
          n_(layout_.total_dof_count()),
          stiffened_(n_, false),
          supported_(n_, false),
          reach_(static_cast<std::size_t>(layout_.node_dof_count / elements::kDofsPerNode)) {
        for (const document::Node& node : model_.nodes) in_.nodes.insert_or_assign(node.id, &node);
        for (const document::MemberHinge& h : model_.member_hinges) in_.hinges.insert_or_assign(h.id, &h);
        for (const document::NodalSupport& s : model_.nodal_supports) in_.supports.insert_or_assign(s.id, &s);
    }

    void add_members(document::RigidStrategy strategy);
    void add_plates();
    void add_supports();
    void spread_through_connectors();
    void release_skew_motions(const std::vector<bool>& loaded);
    std::vector<std::size_t> unstiffened(const std::vector<bool>& loaded) const;

private:
    NodeReach& node_reach(std::uint32_t id) {
        NodeReach& at = reach_[layout_.nodes.place(id)];
        at.reached = true;
        return at;
    }
    // Whether the map numbers the end's seven DOFs as its node's own.
    bool own_dofs(const elements::ElementDofMap& map, const document::Member& member, int end) const {
        if (!map.is_direct()) return false;
        const std::uint32_t id = end == 0 ? member.start_node_id : member.end_node_id;
        const std::uint64_t base = layout_.node_base(id);
        for (int k = 0; k < kDofsPerNode; ++k)
            if (map.direct().indices[static_cast<std::size_t>(kDofsPerNode * end + k)] !=
                base + static_cast<std::uint64_t>(k))
                return false;
        return true;
    }

    const document::Model& model_;
    const elements::DofLayout& layout_;
    std::size_t n_;
    std::vector<bool> stiffened_;
    std::vector<bool> supported_;
    std::vector<NodeReach> reach_;
    Lookups in_;
};

void StiffnessScan::add_members(document::RigidStrategy strategy) {
    for (const document::Member& member : model_.members) {
        const elements::ElementDofMap map = elements::member_end_dofs(layout_, member);
        const document::MemberKind& kind = document::member_kind(member);
        const bool eliminated = kind.bends && kind.rigid && !document::is_rigid_stand_in(member, strategy);
        for (int end = 0; end < 2; ++end) {
            NodeReach& at = node_reach(end == 0 ? member.start_node_id : member.end_node_id);
            if (!own_dofs(map, member, end)) at.plain = false;
            if (eliminated) continue;
            if (!kind.bends) {
                // A bar or a cable stiffens the translations of its ends alone.
                for (const int a : {0, 1, 2}) mark_element_dof(map, stiffened_, kDofsPerNode * end + a);
                at.add_axes(0);
                continue;
            }
            // A stand-in stiffens what a beam with its hinges would.
            const std::optional<EndReach> end_reach = normal_member_end_reach(member, end, in_);
            const EndMask mask = reach_mask(end_reach);
            for (int k = 0; k < kDofsPerNode; ++k)
                if (mask[k]) mark_element_dof(map, stiffened_, kDofsPerNode * end + k);
            if (!end_reach) {
                at.add_axes(0);
                at.add_axes(1);
                continue;
            }
            for (const Vec3& v : end_reach->translations) at.add(0, v);
            for (const Vec3& v : end_reach->rotations) at.add(1, v);
        }
    }
}

void StiffnessScan::add_plates() {
    for (const document::PlateElement& plate : model_.plate_elements) {
        for (const std::uint32_t id : plate.node_ids) {
            if (elements::find_record(in_.nodes, id) == nullptr) continue;
            // Plates have no warping DOF of their own.
            for (int k = 0; k < 6; ++k) set_flag(stiffened_, node_dof(layout_, id, k, n_));
            node_reach(id).add_axes(0);
            node_reach(id).add_axes(1);
        }
    }
    // The plates' own turns are theirs to stiffen.
    for (const elements::PlateTurnDofs& turns : layout_.plate_turns)
        for (const elements::DofIndex d : turns.dofs)
            if (d != elements::PlateTurnDofs::kNodeTurn) set_flag(stiffened_, d);
}

// Supports of the nodes that elements reach.
void StiffnessScan::add_supports() {
    for (const std::uint32_t id : connected_node_ids(model_)) {
        const document::Node* node = elements::find_record(in_.nodes, id);
        if (node == nullptr || !node->nodal_support) continue;
        const document::NodalSupport* support = elements::find_record(in_.supports, *node->nodal_support);
        if (support == nullptr) continue;
        for (int k = 0; k < kDofsPerNode; ++k) {
            const std::optional<SupportCondition>& c = document::support_condition(*support, k);
            if (!c) continue;
            const bool fixed = c->condition_type == SupportConditionType::Fixed;
            const bool spring = c->stiffness && *c->stiffness > 0.0;
            // A warping curve alone does not count.
            const bool curve = k < 6 && c->stiffness_curve.has_value();
            if (fixed || spring || curve) set_flag(supported_, node_dof(layout_, id, k, n_));
            // A one-way support may hold its axis too.
            if (k < 6 && (fixed || spring || curve || one_way(*c)))
                node_reach(id).add(k / 3, Vec3::Unit(k % 3));
        }
    }
}

// Stiffness spreads through the connector springs: a connector DOF tied to a
// stiff node DOF is stiff, and the other way round.
void StiffnessScan::spread_through_connectors() {
    for (bool changed = true; changed;) {
        changed = false;
        for (const elements::ConnectorSpring& spring : layout_.connector_springs) {
            const std::uint64_t c = spring.connector_dof;
            for (const elements::DofTerm& term : spring.terms) {
                const std::uint64_t t = term.dof;
                if ((flag(stiffened_, t) || flag(supported_, t)) && !flag(stiffened_, c)) {
                    set_flag(stiffened_, c);
                    changed = true;
                }
                if ((flag(stiffened_, c) || flag(supported_, c)) && !flag(stiffened_, t)) {
                    set_flag(stiffened_, t);
                    changed = true;
                }
            }
        }
    }
    for (const elements::ConnectorSpring& spring : layout_.connector_springs)
        for (const elements::DofTerm& term : spring.terms)
            if (term.dof < layout_.node_dof_count) node_reach(layout_.node_of_dof(term.dof)).plain = false;
}

// A motion of a node that no element or support stiffens, along no global
// axis (a hinge about a skew axis where nothing else holds the node's turn
// about it), is held through the axes it has the largest part on; not where
// a nodal load or moment acts on the node along the same group of axes, for
// a load on a mechanism to meet the singularity.
void StiffnessScan::release_skew_motions(const std::vector<bool>& loaded) {
    const auto is_loaded = [&](std::size_t i) { return i < loaded.size() && loaded[i]; };
    for (std::size_t place = 0; place < reach_.size(); ++place) {
        const NodeReach& at = reach_[place];
        if (!at.reached || !at.plain) continue;
        const std::uint32_t id = layout_.nodes.id(place);
        for (int group = 0; group < 2; ++group) {
            if (at.full[static_cast<std::size_t>(group)]) continue;
            const std::vector<int> axes = axes_holding_free_motion(at.groups[static_cast<std::size_t>(group)]);
            if (axes.empty()) continue;
            const std::size_t first = node_dof(layout_, id, 3 * group, n_);
            if (is_loaded(first) || is_loaded(first + 1) || is_loaded(first + 2)) continue;
            for (int g = 0; g < 3; ++g) {
                const bool hold = std::find(axes.begin(), axes.end(), g) != axes.end();
                if (hold && !supported_[first + static_cast<std::size_t>(g)]) stiffened_[first + static_cast<std::size_t>(g)] = false;
            }
        }
    }
}

std::vector<std::size_t> StiffnessScan::unstiffened(const std::vector<bool>& loaded) const {
    // Nodal loads and moments of every load case.
    const auto is_loaded = [&](std::size_t i) { return i < loaded.size() && loaded[i]; };
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < n_; ++i)
        if (!stiffened_[i] && !supported_[i] && !is_loaded(i)) out.push_back(i);

    // A node inside a cut bar moves along the bar alone: its pieces follow
    // the bar's ends across it. The rest of its motion is held (the load
    // vector hands what acts across the bar there on to the bar's ends, so
    // nothing it carries is held with it).
    for (const elements::TiedNode& tied : layout_.tied_nodes) {
        const std::size_t base = node_dof(layout_, tied.node_id, 0, n_);
        for (const int g : axes_holding_free_motion({tied.axis})) out.push_back(base + static_cast<std::size_t>(g));
        for (std::size_t k = 3; k < static_cast<std::size_t>(kDofsPerNode); ++k) out.push_back(base + k);
    }
    if (!layout_.tied_nodes.empty()) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return out;
}

}  // namespace

std::vector<std::size_t> unstiffened_dofs(const PreparedModel& prepared) {
    StiffnessScan scan(prepared);
    scan.add_members(prepared.options().rigid_strategy);
    scan.add_plates();
    scan.add_supports();
    scan.spread_through_connectors();
    const std::vector<bool>& loaded = prepared.loaded_dofs();
    scan.release_skew_motions(loaded);
    return scan.unstiffened(loaded);
}

std::vector<std::size_t> supported_dofs(const PreparedModel& prepared, const SolveState& state) {
    const document::Model& model = prepared.model();
    elements::SupportMap supports;
    supports.reserve(model.nodal_supports.size());
    for (const document::NodalSupport& s : model.nodal_supports) supports.insert_or_assign(s.id, &s);

    const auto not_lifted = [&](std::uint64_t d) { return !state.lifted_support_dofs.contains(d); };
    std::vector<std::size_t> dofs;
    for (const document::Node& node : model.nodes) {
        if (!node.nodal_support) continue;
        const document::NodalSupport* support = elements::find_record(supports, *node.nodal_support);
        if (support == nullptr) continue;
        const std::uint64_t base = prepared.dof_layout().node_base(node.id);
        for (int k = 0; k < kDofsPerNode; ++k) {
            const std::optional<SupportCondition>& c = document::support_condition(*support, k);
            const std::uint64_t d = base + static_cast<std::uint64_t>(k);
            // A translation or rotation without a condition is held; warping
            // without one is free.
            bool fixed = !c && k < 6;
            if (c && c->condition_type == SupportConditionType::Fixed) fixed = true;
            if (c && one_way(*c) && !c->stiffness && not_lifted(d)) fixed = true;
            if (fixed) dofs.push_back(static_cast<std::size_t>(d));
        }
    }
    std::sort(dofs.begin(), dofs.end());
    dofs.erase(std::unique(dofs.begin(), dofs.end()), dofs.end());
    return dofs;
}

std::vector<std::size_t> fixed_support_dofs(const PreparedModel& prepared, const SolveState& state) {
    std::vector<std::size_t> dofs = supported_dofs(prepared, state);
    const std::vector<std::size_t> free_dofs = unstiffened_dofs(prepared);
    dofs.insert(dofs.end(), free_dofs.begin(), free_dofs.end());
    std::sort(dofs.begin(), dofs.end());
    dofs.erase(std::unique(dofs.begin(), dofs.end()), dofs.end());
    return dofs;
}

bool some_support_restrains(const document::Model& model) {
    std::unordered_map<std::uint32_t, const document::NodalSupport*> supports;
    for (const auto& s : model.nodal_supports) supports[s.id] = &s;
    for (const auto& node : model.nodes) {
        if (!node.nodal_support) continue;
        const auto it = supports.find(*node.nodal_support);
        if (it == supports.end()) continue;
        for (int k = 0; k < 6; ++k)
            if (document::condition_holds(document::support_condition(*it->second, k))) return true;
    }
    return false;
}

}  // namespace zelk::assembly
