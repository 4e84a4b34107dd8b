#include "linear/case_reactions.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "assembly/element_family.hpp"
#include "assembly/load_vectors.hpp"
#include "assembly/rigid_graph.hpp"
#include "assembly/support_constraints.hpp"
#include "core/error.hpp"
#include "core/messages.hpp"
#include "core/parallel.hpp"
#include "elements/curves.hpp"
#include "elements/dof_layout.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/record_maps.hpp"
#include "linear/store_results.hpp"
#include "recovery/plate_results.hpp"

namespace zelk::linear {

using document::NodalSupport;
using document::SupportCondition;
using document::SupportConditionType;

namespace {

using Six = std::array<double, 6>;

// A spring axis reports the spring force rather than the held sum.
bool is_spring_axis(const std::optional<SupportCondition>& c) {
    return c && (c->stiffness_curve || c->condition_type == SupportConditionType::Spring);
}

std::size_t checked(std::size_t i, std::size_t length) {
    if (i >= length) index_out_of_bounds();
    return i;
}

// The supported nodes in document order, each id once (at its first node),
// with the support record their id names; nodes whose support id no record
// carries are left out.
std::vector<std::pair<std::uint32_t, const NodalSupport*>> supported_nodes(const document::Model& model) {
    std::unordered_map<std::uint32_t, const NodalSupport*> supports;
    for (const NodalSupport& s : model.nodal_supports) supports[s.id] = &s;
    std::vector<std::pair<std::uint32_t, const NodalSupport*>> out;
    if (supports.empty()) return out;
    std::unordered_set<std::uint32_t> seen;
    for (const document::Node& node : model.nodes) {
        if (!seen.insert(node.id).second || !node.nodal_support) continue;
        const auto it = supports.find(*node.nodal_support);
        if (it != supports.end()) out.emplace_back(node.id, it->second);
    }
    return out;
}

// How a support axis reports its reaction: the held sum, the spring force,
// or nothing.
enum class AxisRule { Held, Spring, Free };

AxisRule axis_rule(const std::optional<SupportCondition>& c, bool lifted) {
    if (!c) return AxisRule::Held;
    if (c->stiffness_curve) return AxisRule::Spring;
    switch (c->condition_type) {
        case SupportConditionType::Fixed: return AxisRule::Held;
        case SupportConditionType::Spring: return AxisRule::Spring;
        case SupportConditionType::PositiveOnly:
        case SupportConditionType::NegativeOnly: return lifted ? AxisRule::Free : AxisRule::Held;
        default: return AxisRule::Free;
    }
}

// A rigid group's out-of-balance force has reached its master. What the
// master's own conditions cannot hold (its free axes, and on its spring axes
// what the spring does not carry) is held by the group's other supports, or
// the group would not balance: it was moved there from them. Among the ways
// the other held axes can carry it, the one of least squares is taken; the
// master's held axes then take the rest. A group whose master holds
// everything keeps its whole reaction at the master.
void share_group_reaction(const elements::DofLayout& layout, const model::SolveState& state, std::uint32_t master,
                          const std::vector<std::uint32_t>& supported,
                          const std::unordered_map<std::uint32_t, const NodalSupport*>& support_of,
                          const elements::NodeMap& node_of, std::span<const double> s, NodalActions& h) {
    const auto node_axis_rules = [&](std::uint32_t node_id) {
        std::array<AxisRule, 6> rules;
        rules.fill(AxisRule::Free);
        const auto it = support_of.find(node_id);
        if (it == support_of.end()) return rules;
        const std::size_t base = layout.node_base(node_id);
        for (int k = 0; k < 6; ++k)
            rules[k] = axis_rule(document::support_condition(*it->second, k),
                                 state.lifted_support_dofs.contains(base + static_cast<std::size_t>(k)));
        return rules;
    };
    const auto master_entry = h.find(master);
    if (master_entry == h.end()) return;
    Six& w = master_entry->second;
    const std::array<AxisRule, 6> master_rules = node_axis_rules(master);
    const std::size_t master_base = layout.node_base(master);

    // What the master cannot hold.
    std::vector<int> unheld;
    Eigen::VectorXd rest(6);
    for (int k = 0; k < 6; ++k) {
        if (master_rules[k] == AxisRule::Held) continue;
        const double spring = master_rules[k] == AxisRule::Spring ? s[master_base + static_cast<std::size_t>(k)] : 0.0;
        rest[static_cast<Eigen::Index>(unheld.size())] = w[k] - spring;
        unheld.push_back(k);
    }
    bool any = false;
    for (std::size_t i = 0; i < unheld.size(); ++i) any = any || rest[static_cast<Eigen::Index>(i)] != 0.0;
    if (!any) return;

    // The held axes of the group's other supported nodes, each as the unit
    // force or moment it puts on the group, taken about the master.
    const document::Node* m = elements::find_record(node_of, master);
    if (m == nullptr) return;
    struct HeldAxis {
        std::uint32_t node;
        int k;
        Six action;
    };
    std::vector<HeldAxis> axes;
    for (const std::uint32_t node_id : supported) {
        const document::Node* n = node_id == master ? nullptr : elements::find_record(node_of, node_id);
        if (n == nullptr) continue;
        const std::array<AxisRule, 6> rules = node_axis_rules(node_id);
        const double rx = n->X - m->X, ry = n->Y - m->Y, rz = n->Z - m->Z;
        for (int k = 0; k < 6; ++k) {
            if (rules[k] != AxisRule::Held) continue;
            Six a{};
            a[k] = 1.0;
            if (k < 3) {
                a[3] = ry * a[2] - rz * a[1];
                a[4] = rz * a[0] - rx * a[2];
                a[5] = rx * a[1] - ry * a[0];
            }
            axes.push_back({node_id, k, a});
        }
    }
    if (axes.empty()) return;

    Eigen::MatrixXd c(static_cast<Eigen::Index>(unheld.size()), static_cast<Eigen::Index>(axes.size()));
    for (std::size_t i = 0; i < unheld.size(); ++i)
        for (std::size_t j = 0; j < axes.size(); ++j)
            c(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = axes[j].action[unheld[i]];
    const Eigen::VectorXd lambda =
        Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>(c).solve(rest.head(c.rows()));

    for (std::size_t j = 0; j < axes.size(); ++j) {
        const double share = lambda[static_cast<Eigen::Index>(j)];
        for (int k = 0; k < 6; ++k)
            if (master_rules[k] == AxisRule::Held) w[k] -= share * axes[j].action[k];
    }
    // Last: a new entry may move the master's.
    for (std::size_t j = 0; j < axes.size(); ++j) h[axes[j].node][axes[j].k] += lambda[static_cast<Eigen::Index>(j)];
}

// factor x the force and moment `f` (six values) acting at the node inside a
// cut bar `tied`, handed on through its tie, added into `h` at the nodes of
// `read`.
void hand_on_to_read_nodes(const elements::DofLayout& layout, const elements::TiedNode& tied, const double* f,
                           double factor, const std::unordered_set<std::uint32_t>& read, NodalActions& h) {
    const elements::Vec3 force(f[0], f[1], f[2]);
    const elements::Vec3 moment(f[3], f[4], f[5]);
    for (const elements::DofTerm& term : elements::tied_node_load(layout, tied, factor * force, factor * moment)) {
        if (term.dof >= layout.node_dof_count) continue;
        const std::uint32_t node = layout.node_of_dof(term.dof);
        const std::uint64_t k = term.dof - layout.node_base(node);
        if (k < 6 && read.contains(node)) h[node][k] += term.coefficient;
    }
}

// The forces that the elements carry into the nodes of `read`: their end
// forces (the forces the nodes exert on them, `options`) summed node by
// node, members before plates. Within a family the elements go in ascending
// id, of a repeated id only the last in the list, as the result records keep
// them; each element's forces are computed in parallel and added in that
// order, so the sums do not depend on the threads. An element none of whose
// nodes is read is not computed.
NodalActions element_held_sums(const model::PreparedModel& prepared, const model::SolveState& state,
                               const assembly::EndForceOptions& options,
                               const std::unordered_set<std::uint32_t>& read) {
    // A piece of a cut bar hands what it carries across the bar at its cut
    // node to the bar's ends, through the node's tie.
    const elements::DofLayout& layout = prepared.dof_layout();
    struct Element {
        const assembly::ElementFamily* family;
        std::size_t index;
    };
    std::vector<Element> elements;
    for (const assembly::ElementFamily* family : {&assembly::member_family(), &assembly::plate_family()}) {
        std::map<std::uint32_t, std::size_t> by_id;
        const std::size_t count = family->element_count(prepared);
        for (std::size_t i = 0; i < count; ++i) by_id.insert_or_assign(family->element_id(prepared, i), i);
        for (const auto& [element_id, i] : by_id) {
            const assembly::ElementNodes nodes = family->nodes(prepared, i);
            const std::span<const std::uint32_t> ids = nodes.list();
            if (std::any_of(ids.begin(), ids.end(),
                            [&](std::uint32_t id) { return read.contains(id) || layout.find_tied_node(id) != nullptr; }))
                elements.push_back({family, i});
        }
    }
    NodalActions h;
    parallel::for_each_in_order<assembly::ElementVector>(
        elements.size(),
        [&](std::size_t k) { return elements[k].family->end_forces(prepared, state, elements[k].index, options); },
        [&](std::size_t k, const std::optional<assembly::ElementVector>& v) {
            if (!v) return;
            const double* values = std::visit([](const auto& form) { return form.values.data(); }, v->form);
            const assembly::ElementNodes nodes = elements[k].family->nodes(prepared, elements[k].index);
            for (std::size_t a = 0; a < nodes.count; ++a) {
                if (const elements::TiedNode* t = layout.find_tied_node(nodes.ids[a])) {
                    hand_on_to_read_nodes(layout, *t, values + elements::kDofsPerNode * a, 1.0, read, h);
                    continue;
                }
                if (!read.contains(nodes.ids[a])) continue;
                Six& sum = h[nodes.ids[a]];
                const double* f = values + elements::kDofsPerNode * a;
                for (int i = 0; i < 6; ++i) sum[i] += f[i];
            }
        });
    return h;
}

// The moment about its parent of a rigid link's string stiffness in a
// second-order state: the link under its tension T (`rigid_edge_tensions`)
// sees its child end move across it by u_child - u_parent; the string's force
// at the child, (T / |r|) Q (u_child - u_parent), acts at the arm r. Q as in
// `rigid_arm_chord_stiffness` (the suppressed axes out when `suppress`).
elements::Vec3 rigid_link_turning_moment(const model::PreparedModel& prepared, const assembly::RigidEdge& edge,
                                         std::span<const double> u, double tension, bool suppress) {
    if (!(std::fabs(tension) >= elements::geometric_force_threshold(prepared.options())))
        return elements::Vec3::Zero();
    const std::size_t parent = prepared.dof_layout().node_base(edge.master);
    const std::size_t child = prepared.dof_layout().node_base(edge.slave);
    Eigen::Matrix<double, 6, 1> ends;
    for (std::size_t k = 0; k < 3; ++k) {
        ends(static_cast<Eigen::Index>(k)) = u[checked(parent + k, u.size())];
        ends(static_cast<Eigen::Index>(k + 3)) = u[checked(child + k, u.size())];
    }
    const elements::Vec3 arm(edge.rx, edge.ry, edge.rz);
    const std::array<bool, 3> suppressed =
        suppress ? elements::pdelta_suppressed_axes(prepared.options()) : std::array<bool, 3>{};
    const elements::Vec3 at_child = (elements::rigid_arm_chord_stiffness(arm, tension, suppressed) * ends).tail<3>();
    return arm.cross(at_child);
}

// The tensions of the rigid links of `groups` at the held sums h (springs
// taken out as the walk below takes them out).
std::vector<double> rigid_link_tensions(const model::PreparedModel& prepared, const model::SolveState& state,
                                        const assembly::RigidGraph& groups, const NodalActions& h,
                                        const std::vector<double>& s,
                                        const std::unordered_map<std::uint32_t, std::array<bool, 6>>& spring_axes) {
    std::vector<double> out_of_balance(prepared.dof_count(), 0.0);
    const auto take = [&](std::uint32_t node_id) {
        const std::size_t base = prepared.dof_layout().node_base(node_id);
        const auto it = h.find(node_id);
        const auto springs = spring_axes.find(node_id);
        for (std::size_t k = 0; k < 3; ++k) {
            double v = it != h.end() ? it->second[k] : 0.0;
            if (springs != spring_axes.end() && springs->second[k]) v -= s[checked(base + k, s.size())];
            out_of_balance[checked(base + k, out_of_balance.size())] = v;
        }
    };
    for (const auto& edge : groups.edges) {
        take(edge.master);
        take(edge.slave);
    }
    const std::vector<std::uint64_t> supported = assembly::supported_full_dofs(prepared, state);
    return assembly::rigid_edge_tensions(prepared, groups, out_of_balance, supported);
}

// The reactions at the state for the end forces `options`, less the nodal
// loads `p` applied at the supported nodes.
assembly::DofVector reactions_of(const model::PreparedModel& prepared, const model::SolveState& state,
                                 const assembly::EndForceOptions& options, const NodalActions& p, bool clamp_one_way) {
    const document::Model& model = prepared.model();
    const std::size_t n = prepared.dof_count();
    const std::span<const double> u = state.trial.displacement;
    const model::SupportedNodeDisplacements& supported_node_displacements = state.supported_node_displacements;

    // Held sums are read at the supported nodes and at the nodes of rigid
    // groups only; other nodes are not summed.
    const auto nodes = supported_nodes(model);
    const assembly::RigidGraph groups = assembly::build_rigid_groups(model);
    std::unordered_set<std::uint32_t> read;
    for (const auto& [node_id, support] : nodes) read.insert(node_id);
    for (const auto& edge : groups.edges) {
        read.insert(edge.slave);
        read.insert(edge.master);
    }
    for (const std::uint32_t master : groups.masters) read.insert(master);

    // Held sums: what the members and the plate elements carry into each node.
    NodalActions h = element_held_sums(prepared, state, options, read);

    // Less the loads applied at the nodes; those at the nodes inside cut
    // bars reach the bars' ends through the ties, as the solve took them.
    for (const auto& [node_id, load] : p) {
        if (const elements::TiedNode* t = prepared.dof_layout().find_tied_node(node_id))
            hand_on_to_read_nodes(prepared.dof_layout(), *t, load.data(), -1.0, read, h);
        if (!read.contains(node_id)) continue;
        Six& a = h[node_id];
        for (int i = 0; i < 6; ++i) a[i] -= load[i];
    }

    // Spring forces S = -k u on every axis that has a stiffness now.
    std::vector<double> s(n, 0.0);
    static constexpr std::string_view kAxis[6] = {"X", "Y", "Z", "X", "Y", "Z"};
    for (const auto& [node_id, support] : nodes) {
        const std::size_t base = prepared.dof_layout().node_base(node_id);
        std::optional<std::array<double, 6>> values;
        if (const auto it = supported_node_displacements.find(node_id); it != supported_node_displacements.end())
            values = it->second;
        for (int k = 0; k < 6; ++k) {
            const auto& c = document::support_condition(*support, k);
            if (!c) continue;
            const std::size_t d = base + static_cast<std::size_t>(k);
            const std::optional<double> stiffness = elements::support_condition_stiffness(
                *c, support->id, kAxis[k], k < 3 ? "displacement" : "rotation", values,
                !state.lifted_support_dofs.contains(d));
            if (stiffness) s[checked(d, n)] += *stiffness * u[checked(d, u.size())];
        }
    }
    for (double& x : s) x = -x;

    // A rigid group's out-of-balance force goes to its master, edge by edge
    // from the leaves inward, less what the springs at its nodes carry.
    if (!groups.edges.empty()) {
        std::unordered_map<std::uint32_t, std::array<bool, 6>> spring_axes;
        for (const auto& [node_id, support] : nodes)
            for (int k = 0; k < 6; ++k) spring_axes[node_id][k] = is_spring_axis(document::support_condition(*support, k));
        // In a second-order set each link turns the force it carries as the
        // solve turned it: a string on its chord.
        const std::vector<double> tensions = model::is_second_order(options.formulation)
                                                 ? rigid_link_tensions(prepared, state, groups, h, s, spring_axes)
                                                 : std::vector<double>(groups.edges.size(), 0.0);
        for (auto edge = groups.edges.rbegin(); edge != groups.edges.rend(); ++edge) {
            const double tension = tensions[static_cast<std::size_t>(groups.edges.rend() - edge - 1)];
            Six v{};
            if (const auto it = h.find(edge->slave); it != h.end()) {
                v = it->second;
                h.erase(it);
            }
            if (const auto it = spring_axes.find(edge->slave); it != spring_axes.end()) {
                const std::size_t base = prepared.dof_layout().node_base(edge->slave);
                for (int k = 0; k < 6; ++k)
                    if (it->second[k]) v[k] -= s[checked(base + static_cast<std::size_t>(k), n)];
            }
            bool any = tension != 0.0;
            for (const double x : v) any = any || x != 0.0;  // NaN counts as a value
            if (!any) continue;
            Six& m = h[edge->master];
            const double rx = edge->rx, ry = edge->ry, rz = edge->rz;
            m[0] += v[0], m[1] += v[1], m[2] += v[2];
            m[3] += v[3] + (ry * v[2] - rz * v[1]);
            m[4] += v[4] + (rz * v[0] - rx * v[2]);
            m[5] += v[5] + (rx * v[1] - ry * v[0]);
            if (tension != 0.0) {
                const elements::Vec3 turn =
                    rigid_link_turning_moment(prepared, *edge, u, tension,
                                              options.formulation != model::SetFormulation::Corotational);
                for (int k = 0; k < 3; ++k) m[3 + k] += turn[k];
            }
        }
        std::unordered_map<std::uint32_t, const NodalSupport*> support_of;
        for (const auto& [node_id, support] : nodes) support_of.emplace(node_id, support);
        for (std::size_t g = 0; g < groups.masters.size(); ++g)
            share_group_reaction(prepared.dof_layout(), state, groups.masters[g], groups.supported_nodes[g], support_of,
                                 prepared.context().nodes, s, h);
    }

    assembly::DofVector reactions(n, 0.0);
    for (const auto& [node_id, support] : nodes) {
        const std::size_t base = prepared.dof_layout().node_base(node_id);
        Six held{};
        if (const auto it = h.find(node_id); it != h.end()) held = it->second;
        for (int k = 0; k < 6; ++k) {
            const std::size_t d = checked(base + static_cast<std::size_t>(k), n);
            const auto& c = document::support_condition(*support, k);
            const double hk = held[k];
            double r = hk;
            if (c) {
                if (c->stiffness_curve) {
                    r = s[d];
                } else {
                    switch (c->condition_type) {
                        case SupportConditionType::Fixed: r = hk; break;
                        case SupportConditionType::Free: r = 0.0; break;
                        case SupportConditionType::Spring: r = s[d]; break;
                        case SupportConditionType::PositiveOnly: r = !clamp_one_way || hk > 0.0 ? hk : 0.0; break;
                        case SupportConditionType::NegativeOnly: r = !clamp_one_way || hk < 0.0 ? hk : 0.0; break;
                    }
                }
            }
            reactions[d] = r;
        }
    }
    return reactions;
}

// The reactions of the load case or combination `reference` names at the
// state.
assembly::DofVector set_reactions(const model::PreparedModel& prepared, const model::SolveState& state,
                                  const document::LoadReference& reference, model::SetFormulation formulation,
                                  bool clamp_one_way) {
    const assembly::SetLoads loads = assembly::set_loads(prepared, reference);
    assembly::EndForceOptions options;
    options.loads = &loads;
    options.formulation = formulation;
    return reactions_of(prepared, state, options, assembly::applied_nodal_actions(prepared.loads(), reference), clamp_one_way);
}

}  // namespace

CaseResults assemble_case_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                  const document::LoadReference& reference, model::SetFormulation formulation,
                                  bool clamp_one_way) {
    CaseResults out;
    if (!members_as_ids(prepared))
        out.member_results =
            recovery::recover_member_results(prepared, state, reference, formulation, prepared.kept_blocks());
    out.plate_results = recovery::recover_plate_results(prepared, reference, state.trial.displacement);
    out.reactions = set_reactions(prepared, state, reference, formulation, clamp_one_way);
    return out;
}

assembly::DofVector case_reactions(const model::PreparedModel& prepared, const model::SolveState& state,
                                   const document::LoadReference& reference, bool second_order, bool clamp_one_way) {
    return set_reactions(prepared, state, reference,
                         second_order ? model::SetFormulation::PDelta : model::SetFormulation::FirstOrder,
                         clamp_one_way);
}

CaseResults assemble_increment_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                       const model::KeptBlocks& blocks, std::span<const double> applied) {
    CaseResults out;
    out.member_results = recovery::recover_increment_member_results(prepared, state, blocks);
    NodalActions p;
    const std::size_t nodes = std::min(applied.size(), prepared.dof_layout().node_dof_count) / 7;
    for (std::size_t k = 0; k < nodes; ++k) {
        Six a{};
        bool any = false;
        for (std::size_t i = 0; i < 6; ++i) {
            a[i] = applied[7 * k + i];
            any = any || a[i] != 0.0;
        }
        if (any) p[prepared.dof_layout().node_of_dof(7 * k)] = a;
    }
    out.plate_results = recovery::recover_plate_results(prepared, std::span<const plates::FactoredLoadCase>{},
                                                        state.trial.displacement);
    // An increment carries no load: its end forces take none off.
    assembly::EndForceOptions options;
    options.with_pretension = false;
    out.reactions = reactions_of(prepared, state, options, p, false);
    return out;
}

}  // namespace zelk::linear
