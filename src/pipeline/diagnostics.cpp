/*
 * Builds the warning texts that accompany a solved document, either by inspecting the model or by
 * wording findings that earlier stages pass in. The model checks share one pattern: index records
 * by id, search for the condition, and return nothing as soon as it is ruled out, so
 * analysis_diagnostics only has to collect what is present. They resolve supports through the same
 * lookup and the same test of what counts as rigidly held. The shortfall and edge-node functions
 * do no detection of their own and turn records into messages. No state outlives a call, and the
 * model is only read.
 */
#include "pipeline/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <unordered_map>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "elements/releases.hpp"
#include "model/result_kind.hpp"

namespace zelk::pipeline {

using document::SolverMessage;

namespace {

// Lookups for one call; a repeated id resolves to the later record, as the
// assembly's record maps do.
struct ModelLookup {
    // Both maps point into the model's own vectors, so a lookup is valid only while that model
    // lives and its node and support lists are not resized.
    std::unordered_map<std::uint32_t, const document::Node*> nodes;
    std::unordered_map<std::uint32_t, const document::NodalSupport*> supports;

    // insert_or_assign is what makes the later duplicate win; emplace would keep the first record
    // and could disagree with the solve.
    explicit ModelLookup(const document::Model& model) {
        nodes.reserve(model.nodes.size());
        for (const auto& n : model.nodes) nodes.insert_or_assign(n.id, &n);
        supports.reserve(model.nodal_supports.size());
        for (const auto& s : model.nodal_supports) supports.insert_or_assign(s.id, &s);
    }

    // The support of node `node_id`, or null when the node, its support
    // reference or the support record is missing.
    const document::NodalSupport* support_of(std::uint32_t node_id) const {
        // Three separate gaps end in the same null: an unknown node, a node without a support
        // reference, and a reference to no record. Callers treat all of them as not held.
        const auto n = nodes.find(node_id);
        if (n == nodes.end() || !n->second->nodal_support) return nullptr;
        const auto s = supports.find(*n->second->nodal_support);
        return s == supports.end() ? nullptr : s->second;
    }
};

// Held without any give: an absent condition, or Fixed without a curve (a
// Fixed condition's stiffness value plays no part).
bool rigidly_held(const std::optional<document::SupportCondition>& c) {
    // An absent condition counts as held, so a support record that leaves a DOF unset restrains it
    // here. A Fixed condition with a curve can give way and does not count.
    if (!c) return true;
    return c->condition_type == document::SupportConditionType::Fixed && !c->stiffness_curve;
}

// Rigidly held in DOFs 0 .. count-1 (X, Y, Z, then RX, RY, RZ).
bool holds_first_dofs(const document::NodalSupport& s, int count) {
    // The count picks the question: 3 asks only about translations, 6 asks about rotations as
    // well. The first DOF that can give ends the search.
    for (int dof = 0; dof < count; ++dof)
        if (!rigidly_held(document::support_condition(s, dof))) return false;
    return true;
}

// Only entries 0 to 2 of the six are read, so a rotational spring alone never triggers the hinge
// warning. A spring with zero stiffness transmits nothing and is passed over.
bool has_translational_spring(const std::array<elements::ReleaseState, 6>& end) {
    for (int d = 0; d < 3; ++d)
        if (end[d].kind == elements::ReleaseKind::Spring && end[d].stiffness > 0.0) return true;
    return false;
}

}  // namespace

// Works by elimination: gathers the nodes that carry something, then gives up at the first one
// that can move. Nodes that carry neither a member nor a plate element are not examined, so a
// stray free node does not suppress the message.
std::optional<SolverMessage> check_fully_restrained_model(const document::Model& model) {
    // A set, because neighbouring elements share nodes: members 1-2 and 2-3 give three entries,
    // not four, and its size is the node count quoted in the message.
    std::set<std::uint32_t> structural;
    for (const auto& m : model.members) {
        structural.insert(m.start_node_id);
        structural.insert(m.end_node_id);
    }
    for (const auto& p : model.plate_elements) structural.insert(p.node_ids.begin(), p.node_ids.end());
    // Without this exit a model with no structural nodes would pass the loop below vacuously and
    // be reported as fully fixed with a count of 0.
    if (structural.empty() || model.nodal_supports.empty()) return std::nullopt;

    const ModelLookup lookup(model);
    for (const std::uint32_t id : structural) {
        const document::NodalSupport* support = lookup.support_of(id);
        if (support == nullptr || !holds_first_dofs(*support, 6)) return std::nullopt;
    }

    std::string text = "Every structural degree of freedom is rigidly fixed: all ";
    append_u64(text, structural.size());
    text +=
        " node(s) carrying a member or plate fix X, Y, Z, RX, RY and RZ. Displacements are therefore zero by "
        "construction and only the reactions are meaningful. If that was not intended, check whether one shared "
        "support has been applied to every node.";
    return SolverMessage{document::codes::fully_restrained_model, std::move(text)};
}

// For a group with master 4 and supported nodes 2, 4 and 7 the text is "node 4 (with 2, 7)". The
// order inside the brackets is the order of the graph's supported list, which is not sorted here.
std::vector<std::string> format_id_groups(const assembly::RigidGraph& graph) {
    std::vector<std::string> out;
    // The two lists are parallel, with index g naming the same group in both; the shorter length
    // bounds the loop so that neither is read past its end.
    const std::size_t groups = std::min(graph.masters.size(), graph.supported_nodes.size());
    for (std::size_t g = 0; g < groups; ++g) {
        const auto& supported = graph.supported_nodes[g];
        // With a single supported node the group's total is that node's own reaction, so nothing
        // is mixed up and the group is left out.
        if (supported.size() < 2) continue;
        const std::uint32_t master = graph.masters[g];
        std::string text = "node ";
        append_u64(text, master);
        text += " (with ";
        // A flag rather than the loop index decides on the comma, because the master may be the
        // first entry and is skipped; testing the index would then start the list with ", ".
        bool first = true;
        for (const std::uint32_t id : supported) {
            if (id == master) continue;
            if (!first) text += ", ";
            first = false;
            append_u64(text, id);
        }
        text += ')';
        out.push_back(std::move(text));
    }
    return out;
}

std::optional<SolverMessage> report_rigid_supports_combined(const document::Model& model) {
    assembly::RigidGraph graph;
    // Only Error is swallowed, which keeps a warning from turning into a failure of its own; other
    // exceptions still reach the caller.
    try {
        graph = assembly::build_rigid_groups(model);
    } catch (const Error&) {
        return std::nullopt;
    }
    const std::vector<std::string> groups = format_id_groups(graph);
    if (groups.empty()) return std::nullopt;

    std::string text =
        "Supported nodes are joined by rigid members, and the force a rigid link carries between them is not a "
        "member result, so their held reactions cannot be told apart. Each group's held reactions are reported in "
        "total at ";
    // Groups are separated by "; " because the ids within a group already use commas.
    for (std::size_t k = 0; k < groups.size(); ++k) {
        if (k > 0) text += "; ";
        text += groups[k];
    }
    text += ". A spring support in such a group still reports its own k·u.";
    return SolverMessage{document::codes::rigid_supports_combined, std::move(text)};
}

std::optional<SolverMessage> report_hinge_connector_diagnostics(const document::Model& model) {
    std::unordered_map<std::uint32_t, const document::MemberHinge*> hinges;
    hinges.reserve(model.member_hinges.size());
    for (const auto& h : model.member_hinges) hinges.insert_or_assign(h.id, &h);
    // A null result means that the end has no hinge or names one that does not exist; the
    // classification below receives that null for the end concerned.
    const auto hinge = [&](const std::optional<std::uint32_t>& id) -> const document::MemberHinge* {
        if (!id) return nullptr;
        const auto it = hinges.find(*id);
        return it == hinges.end() ? nullptr : it->second;
    };

    const ModelLookup lookup(model);
    // An end whose node is held in X, Y and Z puts the spring between two
    // fixed points: it carries nothing, so it is not worth a word.
    const auto held_in_translation = [&](std::uint32_t node_id) {
        const document::NodalSupport* support = lookup.support_of(node_id);
        return support != nullptr && holds_first_dofs(*support, 3);
    };

    std::string items;
    // The growing list doubles as the flag for whether anything was found: it is still empty after
    // the loop exactly when no end was reported.
    const auto report = [&](std::uint32_t member_id, std::uint32_t node_id) {
        if (!items.empty()) items += ", ";
        items += "member ";
        append_u64(items, member_id);
        items += " at node ";
        append_u64(items, node_id);
    };
    for (const auto& member : model.members) {
        // Other member kinds are skipped because the message is about members that carry axial
        // force only.
        if (!document::member_kind(member).pinned_bar) continue;
        const elements::MemberEndReleases releases = elements::classify_release_dofs(
            hinge(member.start_hinge), hinge(member.end_hinge), std::nullopt, std::nullopt, nullptr, member.id);
        // Each end is judged by its own node, so one member can appear twice, once or not at all.
        // The text names it by drawn_member_id, while the classification was given the plain id.
        if (has_translational_spring(releases.start) && !held_in_translation(member.start_node_id))
            report(document::drawn_member_id(member), member.start_node_id);
        if (has_translational_spring(releases.end) && !held_in_translation(member.end_node_id))
            report(document::drawn_member_id(member), member.end_node_id);
    }
    if (items.empty()) return std::nullopt;

    std::string text = "Hinge translations are set on a truss, tie or strut (";
    text += items;
    text +=
        "). These members carry axial force only, so the engine applies each such spring from the node to the "
        "ground, not between the member and its node. Its force is no support's reaction: the reactions miss the "
        "load by its share, and past 1 % of the load the result is refused as a mechanism. Model a flexible "
        "connection on a Normal member, and a restraint as a spring support.";
    return SolverMessage{document::codes::truss_hinge_springs_grounded, std::move(text)};
}

std::vector<SolverMessage> analysis_diagnostics(const document::Model& model) {
    std::vector<SolverMessage> out;
    // The checks share one signature, which lets them sit in a single list; their position in it
    // fixes the order of the messages. A new check needs the same signature to be added here.
    for (auto* check : {&check_fully_restrained_model, &report_rigid_supports_combined,
                        &report_hinge_connector_diagnostics}) {
        if (auto message = check(model)) out.push_back(std::move(*message));
    }
    return out;
}

// Works in two steps: finds the load cases that the result set covers, then picks the matching run
// of shortfalls for each. Messages therefore follow the order of the cases in the combination, not
// the order of the shortfalls.
std::vector<document::SolverMessage> surface_load_shortfall_warnings(
    std::span<const preparation::SurfaceLoadShortfall> shortfalls, const document::LoadIndex& loads,
    const document::LoadReference& type, const document::UnitFactors& units) {
    std::vector<document::SolverMessage> out;
    if (shortfalls.empty()) return out;
    std::vector<std::uint32_t> cases;
    if (type.kind() == model::ResultKind::LoadCase) {
        cases.push_back(type.id());
    } else if (const document::LoadCombination* c = loads.load_combination(type.id())) {
        // Factors naming cases 3, 1, 3 give the list 3, 1; without the search the messages of case
        // 3 would appear twice. A combination that is not found leaves the list empty and yields
        // no messages.
        for (const document::LoadCaseFactor& f : c->load_case_factors)
            if (std::find(cases.begin(), cases.end(), f.load_case_id) == cases.end()) cases.push_back(f.load_case_id);
    }
    const auto by_case = [](const preparation::SurfaceLoadShortfall& s, std::uint32_t id) { return s.load_case_id < id; };
    // The binary search relies on the shortfalls being sorted by case id. With cases 1, 2, 2, 5
    // and id 2 it lands on index 1, the loop takes indices 1 and 2, and stops at 5.
    for (const std::uint32_t id : cases)
        for (auto s = std::lower_bound(shortfalls.begin(), shortfalls.end(), id, by_case);
             s != shortfalls.end() && s->load_case_id == id; ++s) {
            // A non-empty surface list selects the wording for load that members carry; an empty
            // one means that part of the load is not applied at all.
            if (!s->surfaces.empty()) {
                std::string surfaces = logging::format("{}", s->surfaces.front());
                // The last name is joined with " and ", the others with a comma: surfaces 3, 5 and
                // 8 read "3, 5 and 8", and two surfaces read "3 and 5".
                for (std::size_t k = 1; k < s->surfaces.size(); ++k)
                    surfaces += logging::format("{}{}", k + 1 == s->surfaces.size() ? " and " : ", ", s->surfaces[k]);
                out.push_back({document::codes::surface_load_on_members,
                               logging::format("Surface load {} of load case {}: {} of it lies over no plate element "
                                               "of plate surface{} {} (over an opening, or beyond the outline), and "
                                               "the members in its plane carry it as line loads.",
                                               s->surface_load_id, s->load_case_id,
                                               document::quoted_force(s->moved_force, units),
                                               s->surfaces.size() > 1 ? "s" : "", surfaces)});
                // Keeps each shortfall to one message; falling through would also report the
                // carried load as not applied.
                continue;
            }
            // Percent to one decimal.
            const double percent = std::round(s->share * 1000.0) / 10.0;
            // The share is a fraction of 1: 0.1234 becomes 123.4, rounds to 123 and prints as
            // 12.3. A share below 0.0005 rounds to 0.
            out.push_back({document::codes::surface_load_not_applied,
                           logging::format("Surface load {} of load case {} lies partly over plate elements, and no "
                                           "member can carry the rest: {}% of its area is not applied.",
                                           s->surface_load_id, s->load_case_id, percent)});
        }
    return out;
}

std::vector<document::SolverMessage> unsupported_edge_node_warnings(
    std::span<const plates::UnsupportedEdgeNodes> unsupported) {
    std::vector<document::SolverMessage> out;
    // One message per record, in the order given; a surface with several such edges is named once
    // for each.
    for (const plates::UnsupportedEdgeNodes& u : unsupported)
        out.push_back({document::codes::plate_edge_node_unsupported,
                       logging::format("PlateSurface {} has mesh nodes without support between its supported nodes {} "
                                       "and {}: the edge is not held there. Give the edge more supported nodes or a "
                                       "larger target size.",
                                       u.surface_id, u.first_node, u.second_node)});
    return out;
}

}  // namespace zelk::pipeline
