#include "assembly/support_dofs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/error.hpp"
#include "elements/dof_layout.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"
#include "elements/releases.hpp"

namespace zelk::assembly {
namespace {

using document::SupportCondition;
using document::SupportConditionType;
using elements::Mat3;
using elements::Vec3;

using EndMask = std::array<bool, 7>;
constexpr EndMask kAllDofs{true, true, true, true, true, true, true};

[[noreturn]] void out_of_bounds() { throw InternalError("Matrix index out of bounds."); }

std::size_t node_dof(const elements::DofLayout& layout, std::uint32_t node_id, int k, std::size_t n) {
    const std::uint64_t i = layout.node_dof(node_id, k);
    if (i >= n) out_of_bounds();
    return static_cast<std::size_t>(i);
}

void set_flag(std::vector<bool>& flags, std::uint64_t i) {
    if (i >= flags.size()) out_of_bounds();
    flags[static_cast<std::size_t>(i)] = true;
}

bool flag(const std::vector<bool>& flags, std::uint64_t i) {
    if (i >= flags.size()) out_of_bounds();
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

// Which of the seven global DOFs of its node one end of a Normal member
// stiffens. A hinge that releases some directions leaves the node's DOFs
// along them to other elements, as far as the released directions line up
// with global axes.
EndMask normal_member_end_mask(const document::Member& member, int end, const Lookups& in) {
    const std::optional<std::uint32_t>& hinge_id = end == 0 ? member.start_hinge : member.end_hinge;
    const document::MemberHinge* hinge = hinge_id ? elements::find_record(in.hinges, *hinge_id) : nullptr;
    if (hinge == nullptr) return kAllDofs;
    // A curve may stiffen any direction at some state.
    if (document::has_curve(*hinge)) return kAllDofs;

    const elements::MemberEndReleases releases = elements::classify_release_dofs(
        elements::member_start_hinge(member, in.hinges), elements::member_end_hinge(member, in.hinges), std::nullopt,
        std::nullopt, nullptr, member.id);
    const std::array<elements::ReleaseState, 6>& s = end == 0 ? releases.start : releases.end;
    const elements::ReleaseState& s_w = end == 0 ? releases.start_warping : releases.end_warping;
    if (std::none_of(s.begin(), s.end(), released) && !released(s_w)) return kAllDofs;

    if (elements::find_record(in.nodes, member.start_node_id) == nullptr ||
        elements::find_record(in.nodes, member.end_node_id) == nullptr)
        return kAllDofs;
    const Vec3 p_s = elements::member_start_position(member, in.nodes);
    const Vec3 p_e = elements::member_end_position(member, in.nodes);
    if ((p_e - p_s).norm() < 1e-9) return kAllDofs;

    const Mat3 r_t = elements::rotation_block(elements::member_transformation(member.rotation_angle, p_s, p_e));
    Mat3 f = r_t;
    if (const std::optional<elements::AxesFrame> frame = elements::rotation_axes_frame(hinge->rotation_axes))
        f = frame->rows();

    EndMask mask{};
    for (int a = 0; a < 3; ++a) {
        for (int g = 0; g < 3; ++g) {
            if (!released(s[a]) && std::fabs(r_t(a, g)) > 1e-9) mask[g] = true;
            if (!released(s[3 + a]) && std::fabs(f(a, g)) > 1e-9) mask[3 + g] = true;
        }
    }
    // Through a rigid offset a restrained translation also restrains the
    // rotations about the axes of e x t.
    if (const std::optional<document::MemberEndOffset>& offset = end == 0 ? member.start_offset : member.end_offset) {
        const Vec3 e(offset->X, offset->Y, offset->Z);
        const double tol = 1e-9 * e.norm();
        for (int a = 0; a < 3; ++a) {
            if (released(s[a])) continue;
            const Vec3 t = r_t.row(a).transpose();
            if (std::fabs(e.y() * t.z() - e.z() * t.y()) > tol) mask[3] = true;
            if (std::fabs(e.z() * t.x() - e.x() * t.z()) > tol) mask[4] = true;
            if (std::fabs(e.x() * t.y() - e.y() * t.x()) > tol) mask[5] = true;
        }
    }
    mask[6] = !released(s_w);
    return mask;
}

}  // namespace

void mark_element_dof(const elements::ElementDofMap& map, std::vector<bool>& flags, int a) {
    if (a < 0 || a >= 14) out_of_bounds();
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

std::vector<std::size_t> unstiffened_dofs(const PreparedModel& prepared) {
    const document::Model& model = prepared.model();
    const elements::DofLayout* layout = &prepared.dof_layout();
    const std::size_t n = layout->total_dof_count();
    std::vector<bool> stiffened(n, false);
    std::vector<bool> supported(n, false);

    Lookups in;
    for (const document::Node& node : model.nodes) in.nodes.insert_or_assign(node.id, &node);
    for (const document::MemberHinge& h : model.member_hinges) in.hinges.insert_or_assign(h.id, &h);
    for (const document::NodalSupport& s : model.nodal_supports) in.supports.insert_or_assign(s.id, &s);

    // Elements.
    const document::RigidStrategy strategy = prepared.options().rigid_strategy;
    for (const document::Member& member : model.members) {
        const elements::ElementDofMap map = elements::member_end_dofs(*layout, member);
        const document::MemberKind& kind = document::member_kind(member);
        if (!kind.bends) {
            // A bar or a cable stiffens the translations of its ends alone.
            for (const int a : {0, 1, 2, 7, 8, 9}) mark_element_dof(map, stiffened, a);
        } else if (!kind.rigid || document::is_rigid_stand_in(member, strategy)) {
            // Eliminated as a rigid link, a rigid member stiffens nothing;
            // a stand-in stiffens what a beam with its hinges would.
            for (int end = 0; end < 2; ++end) {
                const EndMask mask = normal_member_end_mask(member, end, in);
                for (int k = 0; k < 7; ++k)
                    if (mask[k]) mark_element_dof(map, stiffened, 7 * end + k);
            }
        }
    }
    for (const document::PlateElement& plate : model.plate_elements) {
        for (const std::uint32_t id : plate.node_ids) {
            if (elements::find_record(in.nodes, id) == nullptr) continue;
            // Plates have no warping DOF of their own.
            for (int k = 0; k < 6; ++k) set_flag(stiffened, node_dof(*layout, id, k, n));
        }
    }

    // Supports of the nodes that elements reach.
    for (const std::uint32_t id : connected_node_ids(model)) {
        const document::Node* node = elements::find_record(in.nodes, id);
        if (node == nullptr || !node->nodal_support) continue;
        const document::NodalSupport* support = elements::find_record(in.supports, *node->nodal_support);
        if (support == nullptr) continue;
        for (int k = 0; k < 7; ++k) {
            const std::optional<SupportCondition>& c = document::support_condition(*support, k);
            if (!c) continue;
            const bool fixed = c->condition_type == SupportConditionType::Fixed;
            const bool spring = c->stiffness && *c->stiffness > 0.0;
            // A warping curve alone does not count.
            const bool curve = k < 6 && c->stiffness_curve.has_value();
            if (fixed || spring || curve) set_flag(supported, node_dof(*layout, id, k, n));
        }
    }

    // Stiffness spreads through the connector springs: a connector DOF tied
    // to a stiff node DOF is stiff, and the other way round.
    for (bool changed = true; changed;) {
        changed = false;
        for (const elements::ConnectorSpring& spring : layout->connector_springs) {
            const std::uint64_t c = spring.connector_dof;
            for (const elements::DofTerm& term : spring.terms) {
                const std::uint64_t t = term.dof;
                if ((flag(stiffened, t) || flag(supported, t)) && !flag(stiffened, c)) {
                    set_flag(stiffened, c);
                    changed = true;
                }
                if ((flag(stiffened, c) || flag(supported, c)) && !flag(stiffened, t)) {
                    set_flag(stiffened, t);
                    changed = true;
                }
            }
        }
    }

    // Nodal loads and moments of every load case.
    const std::vector<bool>& loaded = prepared.loaded_dofs();
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < n; ++i)
        if (!stiffened[i] && !supported[i] && !(i < loaded.size() && loaded[i])) out.push_back(i);
    return out;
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
        for (int k = 0; k < 7; ++k) {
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
        for (int k = 0; k < 6; ++k) {
            const auto& c = document::support_condition(*it->second, k);
            if (!c || c->stiffness_curve || c->condition_type != document::SupportConditionType::Free) return true;
        }
    }
    return false;
}

}  // namespace zelk::assembly
