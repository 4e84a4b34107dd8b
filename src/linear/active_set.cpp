#include "linear/active_set.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>

#include "core/numfmt.hpp"
#include "document/unit_factors.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/warping_torsion.hpp"
#include "kernels/sparse.hpp"

namespace zelk::linear {

using document::Member;

namespace {

bool is_unilateral(const Member& m) { return document::member_kind(m).one_way; }

// A switched member engaged while in tension: a tension-only one, or a cable
// switched as one.
bool engaged_in_tension(const Member& m) {
    const document::MemberKind& kind = document::member_kind(m);
    return kind.engaged_in_tension || kind.catenary;
}

// A pretension fixes the member's force; only an absent or exactly zero one
// lets the displacement decide. NaN is not zero, so it is left alone too.
bool free_of_pretension(const Member& m) { return !m.pretension || *m.pretension == 0.0; }

double axial_force(const Member& m, std::span<const double> u, const assembly::AssemblyContext& context) {
    const elements::ElementDofMap map = elements::member_end_dofs(*context.dof_layout, m);
    const elements::Vector14 ue = elements::element_dof_gather(map, u);
    return elements::member_axial_force(m, context.nodes, ue, context.materials, context.sections, false);
}

bool engaged(const ActiveSet& set, std::uint32_t id) { return elements::member_engaged(set, id); }

// The share of the load's work u . f that the traces of the slack members
// may store before the structure counts as standing on them. A structure
// that stands without them leaves the traces about 1e-10 times the ratio of
// their stiffness to its own; a mechanism, nearly all of the work.
constexpr double kSlackWorkShare = 1e-4;
// A slack member is named when its trace stores this share of what all the
// traces store.
constexpr double kNamedTraceShare = 1e-2;
// A node moves with the mechanism when it translates by this share of the
// largest translation.
constexpr double kMovingNodeShare = 0.1;
// The nodes a message lists before it says how many more move.
constexpr std::size_t kListedNodes = 10;
// A DOF counts among the largest of a motion when it moves by this share of
// the largest.
constexpr double kLargestMotionShare = 0.5;

constexpr std::array<std::string_view, 3> kAxisNames{"X", "Y", "Z"};

void append_ids(std::string& out, std::span<const std::uint32_t> ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        append_u64(out, ids[i]);
    }
}

// The first kListedNodes of `ids`, then how many more there are.
void append_listed_ids(std::string& out, std::span<const std::uint32_t> ids) {
    const std::size_t listed = std::min(ids.size(), kListedNodes);
    append_ids(out, ids.first(listed));
    if (ids.size() == listed) return;
    out += " and ";
    append_u64(out, ids.size() - listed);
    out += " more";
}

}  // namespace

ActiveSet unilateral_member_ids(const model::PreparedModel& prepared, bool cables_as_ties) {
    ActiveSet set;
    for (const Member& m : prepared.model().members)
        if (is_unilateral(m) || (cables_as_ties && document::member_kind(m).catenary)) set[m.id] = true;
    return set;
}

bool member_switches(const Member& m, const ActiveSet& active_set) {
    return is_unilateral(m) || (document::member_kind(m).catenary && active_set.contains(m.id));
}

ActiveSetSignature active_set_signature(const ActiveSet& active_set) {
    ActiveSetSignature s(active_set.begin(), active_set.end());
    std::sort(s.begin(), s.end());
    return s;
}

bool update_active_set_traced(const model::PreparedModel& prepared, std::span<const double> u,
                              ActiveSet& active_set, double tol, bool allow_reactivation, const SolveTrace& trace) {
    const assembly::AssemblyContext& context = prepared.context();
    const double s = prepared.options().axial_slack;
    // The buffer comes from the slack itself, whatever tol the caller uses.
    const double reactivate_buffer = allow_reactivation ? 10.0 * 0.5 * s : std::numeric_limits<double>::infinity();
    ActiveMapSummaryEvent summary;
    bool changed = false;

    for (const Member& m : prepared.model().members) {
        if (!member_switches(m, active_set) || !free_of_pretension(m)) continue;
        const bool tension = engaged_in_tension(m);
        const double n = axial_force(m, u, context);
        const bool was = engaged(active_set, m.id);

        bool now = was;
        std::string_view reason;
        if (tension) {
            if (was && !(n >= -tol)) {
                now = false;
                reason = "n < -tol → OFF";
            } else if (!was && allow_reactivation && n >= reactivate_buffer) {
                now = true;
                reason = "n ≥ reactivate_buffer → ON";
            }
        } else {
            if (was && !(n <= tol)) {
                now = false;
                reason = "n > +tol → OFF";
            } else if (!was && allow_reactivation && n <= -reactivate_buffer) {
                now = true;
                reason = "n ≤ -reactivate_buffer → ON";
            }
        }

        if (now != was) {
            active_set[m.id] = now;
            changed = true;
            if (trace)
                trace(ActiveDecisionEvent{m.id, tension ? "Tension" : "Compression", n, was, now, reason, tol,
                                          reactivate_buffer});
        }
        if (tension)
            ++(now ? summary.ties_on : summary.ties_off);
        else
            ++(now ? summary.struts_on : summary.struts_off);
    }
    if (trace) trace(summary);
    return changed;
}

ActiveSet active_set_from_displacement(const model::PreparedModel& prepared, std::span<const double> u) {
    ActiveSet set;
    const double half_band = 0.5 * prepared.options().axial_slack;
    const assembly::AssemblyContext& context = prepared.context();
    for (const Member& m : prepared.model().members) {
        if (!is_unilateral(m)) continue;
        const double n = axial_force(m, u, context);
        // Comparisons with NaN are false: a NaN force leaves the member off.
        set[m.id] = document::member_kind(m).engaged_in_tension ? n >= -half_band : n <= half_band;
    }
    return set;
}

bool deactivate_slack_unilateral_members(const model::PreparedModel& prepared, std::span<const double> u,
                                         ActiveSet& active_set) {
    const assembly::AssemblyContext& context = prepared.context();
    const double band = prepared.options().axial_slack;
    bool changed = false;
    for (const Member& m : prepared.model().members) {
        if (!member_switches(m, active_set) || !free_of_pretension(m) || !engaged(active_set, m.id)) continue;
        const double n = axial_force(m, u, context);
        const bool slack = engaged_in_tension(m) ? n < -band : n > band;
        if (slack) {
            active_set[m.id] = false;
            changed = true;
        }
    }
    return changed;
}

std::optional<std::string> slack_mechanism_detail(const model::PreparedModel& prepared, std::span<const double> u,
                                                  std::span<const double> f, const ActiveSet& active_set) {
    const std::size_t n = prepared.dof_count();
    if (u.size() != n || f.size() != n) return std::nullopt;
    double work = 0.0;
    for (std::size_t i = 0; i < n; ++i) work += u[i] * f[i];
    // No work (or a state that is no number) gives no measure here.
    if (!(work > 0.0) || !std::isfinite(work)) return std::nullopt;

    // What each slack member's trace stores: 1e-10 of the energy of its
    // whole stiffness at its end displacements.
    const assembly::AssemblyContext& context = prepared.context();
    struct Trace {
        const Member* member;
        double energy;
    };
    std::vector<Trace> traces;
    double stored = 0.0;
    for (const Member& m : prepared.model().members) {
        if (!member_switches(m, active_set) || engaged(active_set, m.id) || !m.section) continue;
        const std::optional<elements::Matrix14> k =
            elements::truss_element_stiffness(m, context.nodes, context.materials, context.sections);
        if (!k) continue;
        const elements::Vector14 ue = elements::element_dof_gather(elements::member_end_dofs(*context.dof_layout, m), u);
        const double energy = elements::disengaged_stiffness_factor(m) * ue.dot(*k * ue);
        if (!(energy > 0.0)) continue;
        traces.push_back({&m, energy});
        stored += energy;
    }
    if (!(stored > kSlackWorkShare * work)) return std::nullopt;

    // The slack members named by kind: what each kind is, and what it does
    // not take.
    struct SlackKind {
        std::string_view name;
        std::string_view takes_no;
        std::vector<std::uint32_t> ids;
    };
    std::array<SlackKind, 3> kinds{SlackKind{"tension-only member(s)", "a tension-only member takes no compression", {}},
                                   SlackKind{"compression-only member(s)", "a compression-only member no tension", {}},
                                   SlackKind{"cable(s)", "a cable no compression", {}}};
    for (const Trace& t : traces) {
        if (!(t.energy >= kNamedTraceShare * stored)) continue;
        const document::MemberKind& kind = document::member_kind(*t.member);
        kinds[kind.catenary ? 2 : kind.engaged_in_tension ? 0 : 1].ids.push_back(document::drawn_member_id(*t.member));
    }
    for (SlackKind& k : kinds) {
        std::sort(k.ids.begin(), k.ids.end());
        k.ids.erase(std::unique(k.ids.begin(), k.ids.end()), k.ids.end());
    }

    // The nodes as drawn that move with the mechanism, and the largest
    // translation.
    const elements::DofLayout& layout = prepared.dof_layout();
    const auto& inside = prepared.internal_nodes();
    double largest = 0.0;
    std::uint32_t at_node = 0;
    std::size_t at_axis = 0;
    double at_value = 0.0;
    for (const std::uint32_t id : layout.nodes.ids()) {
        if (inside.contains(id)) continue;
        for (std::size_t a = 0; a < kAxisNames.size(); ++a) {
            const double v = u[layout.node_dof(id, static_cast<int>(a))];
            if (std::fabs(v) > largest) {
                largest = std::fabs(v);
                at_node = id;
                at_axis = a;
                at_value = v;
            }
        }
    }
    std::vector<std::uint32_t> moving;
    for (const std::uint32_t id : layout.nodes.ids()) {
        if (inside.contains(id)) continue;
        for (std::size_t a = 0; a < kAxisNames.size(); ++a)
            if (std::fabs(u[layout.node_dof(id, static_cast<int>(a))]) >= kMovingNodeShare * largest) {
                moving.push_back(id);
                break;
            }
    }

    // "with the A, the B and the C slack (what A, B and C do not take)";
    // the parenthesis keeps the tension- and compression-only members' words
    // whichever of them are slack.
    const bool cables = !kinds[2].ids.empty();
    const std::size_t named = static_cast<std::size_t>(
        std::count_if(kinds.begin(), kinds.end(), [](const SlackKind& k) { return !k.ids.empty(); }));
    std::string text = "with";
    std::size_t listed_kinds = 0;
    for (const SlackKind& k : kinds) {
        if (k.ids.empty()) continue;
        ++listed_kinds;
        text += listed_kinds == 1 ? " the " : listed_kinds == named ? " and the " : ", the ";
        text += k.name;
        text += ' ';
        append_ids(text, k.ids);
    }
    text += " slack (";
    text += kinds[0].takes_no;
    text += ", ";
    text += kinds[1].takes_no;
    if (cables) {
        text += ", ";
        text += kinds[2].takes_no;
    }
    text += "), nothing else holds the structure against this load: it moves ";
    if (largest > 0.0) {
        text += "node(s) ";
        append_listed_ids(text, moving);
        text += " as a mechanism that only the trace of stiffness (1e-10 of it) the slack members keep resists: node ";
        append_u64(text, at_node);
        text += " moves by ";
        text += document::quoted_length(at_value, prepared.document_units());
        text += " in ";
        text += kAxisNames[at_axis];
    } else {
        text += "the structure as a mechanism that only the trace of stiffness (1e-10 of it) the slack members keep "
                "resists";
    }
    return text;
}

namespace {

// The DOFs of a node by name; a connector DOF goes by its node.
constexpr std::array<std::string_view, elements::kDofsPerNode> kDofNames{"X", "Y", "Z", "RX", "RY", "RZ", "warping"};
constexpr std::size_t kMotionNames = kDofNames.size() + 1;

// The nodes as drawn where `v` moves a DOF by kLargestMotionShare of its
// largest, by the DOF's name (kDofNames, then a connector's), each list
// sorted without repeats; none when `v` does not fit the layout, is not
// finite or does not move.
std::optional<std::array<std::vector<std::uint32_t>, kMotionNames>> largest_motion(const model::PreparedModel& prepared,
                                                                                   std::span<const double> v) {
    const elements::DofLayout& layout = prepared.dof_layout();
    if (v.size() != prepared.dof_count()) return std::nullopt;
    const auto& inside = prepared.internal_nodes();
    // Every DOF of a node as drawn with its name's place, then every
    // connector DOF at such a node.
    const auto each_dof = [&](const auto& visit) {
        for (const std::uint32_t id : layout.nodes.ids()) {
            if (inside.contains(id)) continue;
            for (int k = 0; k < elements::kDofsPerNode; ++k)
                visit(id, static_cast<std::size_t>(k), v[layout.node_dof(id, k)]);
        }
        for (const elements::ConnectorDof& c : layout.connector_dofs)
            if (!inside.contains(c.node_id)) visit(c.node_id, kDofNames.size(), v[c.dof]);
    };
    double largest = 0.0;
    bool finite = true;
    each_dof([&](std::uint32_t, std::size_t, double x) {
        finite = finite && std::isfinite(x);
        largest = std::max(largest, std::fabs(x));
    });
    if (!finite || !(largest > 0.0)) return std::nullopt;
    std::array<std::vector<std::uint32_t>, kMotionNames> at;
    each_dof([&](std::uint32_t id, std::size_t name, double x) {
        if (std::fabs(x) >= kLargestMotionShare * largest) at[name].push_back(id);
    });
    for (std::vector<std::uint32_t>& ids : at) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    return at;
}

}  // namespace

std::string largest_motion_text(const model::PreparedModel& prepared, std::span<const double> v) {
    constexpr std::string_view kConnectorName = "a scissor hinge's release";
    const auto at = largest_motion(prepared, v);
    if (!at) return {};
    std::string text;
    for (std::size_t name = 0; name < kMotionNames; ++name) {
        const std::vector<std::uint32_t>& ids = (*at)[name];
        if (ids.empty()) continue;
        if (!text.empty()) text += "; ";
        text += name < kDofNames.size() ? kDofNames[name] : kConnectorName;
        text += ids.size() == 1 ? " at node " : " at nodes ";
        append_listed_ids(text, ids);
    }
    return text;
}

std::string lost_torsion_text(const model::PreparedModel& prepared, std::span<const double> v) {
    const auto at = largest_motion(prepared, v);
    if (!at) return {};
    std::unordered_set<std::uint32_t> moving;
    for (const std::vector<std::uint32_t>& ids : *at) moving.insert(ids.begin(), ids.end());
    const assembly::AssemblyContext& context = prepared.context();
    // Section id -> the members as drawn it leaves so, and the smallest share.
    struct Lost {
        std::vector<std::uint32_t> members;
        double share = std::numeric_limits<double>::infinity();
    };
    std::map<std::uint32_t, Lost> by_section;
    for (const Member& m : prepared.model().members) {
        if (!document::member_kind(m).beam_column || !m.section) continue;
        if (!moving.contains(m.start_node_id) && !moving.contains(m.end_node_id)) continue;
        const elements::SectionAndMaterial found =
            elements::find_section_and_material(m, context.sections, context.materials);
        if (!found.complete()) continue;
        const double length =
            (elements::member_end_position(m, context.nodes) - elements::member_start_position(m, context.nodes))
                .norm();
        const std::optional<double> mu = elements::section_warping_ratio(*found.section, *found.material, length);
        if (!mu || !(*mu > 0.0) || !(*mu * *mu < kernels::kMechanismPivotRatio)) continue;
        Lost& lost = by_section[found.section->id];
        lost.members.push_back(document::drawn_member_id(m));
        lost.share = std::min(lost.share, *mu * *mu);
    }
    const double to_document = document::quantity_factors(prepared.document_units()).warping_constant;
    std::string text;
    for (auto& [id, lost] : by_section) {
        std::sort(lost.members.begin(), lost.members.end());
        lost.members.erase(std::unique(lost.members.begin(), lost.members.end()), lost.members.end());
        const document::Section& section = *context.sections.at(id);
        text += "; section ";
        append_u64(text, id);
        text += " has i_w = ";
        text += sci_f64_text(section.i_w.value_or(0.0) / to_document, document::kMessageQuantityDecimals);
        text += lost.members.size() == 1 ? ", which gives member " : ", which gives members ";
        append_listed_ids(text, lost.members);
        text += " a St Venant torsion stiffness G·J·L² of ";
        text += sci_f64_text(lost.share, document::kMessageQuantityDecimals);
        text +=
            " times its warping stiffness E·i_w: where nothing holds the warping, a twist that G·J alone holds is "
            "lost in the rounding of the warping terms";
    }
    return text;
}

std::string no_unique_equilibrium_text(std::string_view name, std::string_view detail) {
    std::string text = "The structure has no unique equilibrium under '";
    text += name;
    text += "': ";
    text += detail;
    text +=
        ". That is a mechanism, not an answer — do not use the numbers. The usual cause is a degree of freedom "
        "nothing restrains: an axial-only member (Truss/Tension/Compression) or an end release leaving a node free "
        "to rotate, or a planar model that has not restrained Z, RX and RY at every node.";
    return text;
}

std::string regularised_stiffness_detail(std::string_view motion) {
    std::string detail =
        "its stiffness could be factorised only with the diagonal regularised, so some motion of the structure "
        "is held by nothing";
    if (!motion.empty()) {
        detail += ": the regularisation had to hold ";
        detail += motion;
    }
    return detail;
}

}  // namespace zelk::linear
