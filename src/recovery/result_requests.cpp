/*
 * Answers the document's result requests: each is evaluated against the solved load-case and
 * combination sets into a flat list of values, and the selections then replace the per-entity maps
 * they were read from. A request is resolved in steps: the shape of its block, the groups of
 * result sets it reads, the ids that the sets of a group share, and finally the fields and
 * components of each id. The groups hold pointers into the document, so all requests have to be
 * evaluated before the maps are released.
 */
#include "recovery/result_requests.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/error.hpp"
#include "document/results.hpp"
#include "document/zelk.hpp"
#include "json/record.hpp"
#include "recovery/messages.hpp"
#include "recovery/result_filter.hpp"

namespace zelk::recovery {
namespace {

using document::EntitySelector;
using document::NodeDisplacement;
using document::NodeForces;
using document::ResultBlock;
using document::ResultComponent;
using document::Results;
using document::ResultSelection;
using document::ResultSetKind;
using IdSet = std::set<std::uint32_t>;


// ---------------------------------------------------------------------------
// What a block is made of

enum class Entity : std::uint8_t { member, node };

// Tells the generic evaluation how to read a block, so that `evaluate` needs no case per block.
// The field names go into the selection as written here and, for member blocks, are also the keys
// that `member_field` looks up.
struct BlockShape {
    Entity entity = Entity::member;
    // The fields read, in order; the second is empty for one-field blocks.
    std::array<std::string_view, 2> fields;
    bool displacement = false;  // displacement components, else force components
    // Envelopes have two fields as well, but a maximum and a minimum are not ends: a request's
    // `end` is ignored for them and both fields are read.
    bool has_ends = false;      // `end` picks one of the two fields
};

// The components read when a request names none. Their order here is the order of the values in
// the selection.
constexpr std::array<ResultComponent, 7> kForceComponents{ResultComponent::fx, ResultComponent::fy,
                                                          ResultComponent::fz, ResultComponent::mx,
                                                          ResultComponent::my, ResultComponent::mz,
                                                          ResultComponent::bw};
constexpr std::array<ResultComponent, 7> kDisplacementComponents{ResultComponent::dx, ResultComponent::dy,
                                                                 ResultComponent::dz, ResultComponent::rx,
                                                                 ResultComponent::ry, ResultComponent::rz,
                                                                 ResultComponent::warp};

// None for the two blocks of section stations, which cannot be requested.
std::optional<BlockShape> block_shape(ResultBlock block) {
    switch (block) {
        case ResultBlock::local_envelopes:
            return BlockShape{Entity::member, {"local_maximums", "local_minimums"}, false, false};
        case ResultBlock::global_envelopes:
            return BlockShape{Entity::member, {"maximums", "minimums"}, false, false};
        case ResultBlock::local_end_forces:
            return BlockShape{Entity::member, {"local_start_forces", "local_end_forces"}, false, true};
        case ResultBlock::global_end_forces:
            return BlockShape{Entity::member, {"start_node_forces", "end_node_forces"}, false, true};
        case ResultBlock::local_displacements:
            return BlockShape{
                Entity::member, {"local_displacement_start_node", "local_displacement_end_node"}, true, true};
        case ResultBlock::node_displacements:
            return BlockShape{Entity::node, {"displacement", ""}, true, false};
        case ResultBlock::reactions:
            return BlockShape{Entity::node, {"nodal_forces", ""}, false, false};
        case ResultBlock::section_forces:
        case ResultBlock::internal_force_series:
            break;
    }
    // The caller passes over a request whose block has no shape, so it produces no selection at
    // all, not an empty one.
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reading one value

double force_component(const NodeForces& f, ResultComponent c) {
    switch (c) {
        case ResultComponent::fx: return f.fx;
        case ResultComponent::fy: return f.fy;
        case ResultComponent::fz: return f.fz;
        case ResultComponent::mx: return f.mx;
        case ResultComponent::my: return f.my;
        case ResultComponent::mz: return f.mz;
        case ResultComponent::bw: return f.bw;
        default: break;
    }
    // Reached when a displacement component is asked of a force block. Nothing in this evaluation
    // checks the pairing beforehand; it relies on validation having refused such a request.
    throw InternalError(messages::kNotForceComponent, document::display_name(c));
}

double displacement_component(const NodeDisplacement& d, ResultComponent c) {
    switch (c) {
        case ResultComponent::dx: return d.dx;
        case ResultComponent::dy: return d.dy;
        case ResultComponent::dz: return d.dz;
        case ResultComponent::rx: return d.rx;
        case ResultComponent::ry: return d.ry;
        case ResultComponent::rz: return d.rz;
        case ResultComponent::warp: return d.warp;
        default: break;
    }
    throw InternalError(messages::kNotDisplacementComponent, document::display_name(c));
}

// One optional block of a member result, by its JSON name; exactly one of the
// two pointers is set.
struct MemberField {
    // Pointers to data members let the name be resolved once per selection and then applied to
    // each member record, without comparing strings again for every value.
    std::optional<NodeForces> document::MemberResult::*forces = nullptr;
    std::optional<NodeDisplacement> document::MemberResult::*displacement = nullptr;
};

// The counterpart of the field names in `block_shape`: a member field added there needs a line
// here, or the first request for it throws. The force lines leave the second pointer null by
// default, and the displacement lines set the first to null explicitly.
MemberField member_field(std::string_view name) {
    using M = document::MemberResult;
    if (name == "start_node_forces") return {&M::start_node_forces};
    if (name == "end_node_forces") return {&M::end_node_forces};
    if (name == "maximums") return {&M::maximums};
    if (name == "minimums") return {&M::minimums};
    if (name == "local_start_forces") return {&M::local_start_forces};
    if (name == "local_end_forces") return {&M::local_end_forces};
    if (name == "local_maximums") return {&M::local_maximums};
    if (name == "local_minimums") return {&M::local_minimums};
    if (name == "local_displacement_start_node") return {nullptr, &M::local_displacement_start_node};
    if (name == "local_displacement_end_node") return {nullptr, &M::local_displacement_end_node};
    throw InternalError(messages::kNoMemberField, name);
}

// Throws on a missing id instead of inserting or returning a zero record. The ids passed in come
// from the intersection over the group's sets, so a miss means that intersection and the map read
// here no longer agree.
template <class Map>
const typename Map::mapped_type& entry(const Map& map, std::uint32_t id) {
    const auto it = map.find(id);
    if (it == map.end()) throw InternalError(messages::kNoEntryForKey);
    return it->second;
}

void append_forces(const NodeForces& f, std::span<const ResultComponent> components, std::vector<double>& out) {
    for (const ResultComponent c : components) out.push_back(force_component(f, c));
}

void append_displacement(const NodeDisplacement& d, std::span<const ResultComponent> components,
                         std::vector<double>& out) {
    for (const ResultComponent c : components) out.push_back(displacement_component(d, c));
}

// The values of one entity of one result set: every field in order, every
// component in order within it.
void append_entity(const Results& set, ResultBlock block, std::uint32_t id, std::span<const MemberField> fields,
                   std::span<const ResultComponent> components, std::vector<double>& out) {
    // Node blocks have a single field, read directly, and `fields` is empty for them; only member
    // blocks go through the field pointers.
    if (block == ResultBlock::node_displacements) {
        append_displacement(entry(set.displacement_nodes, id), components, out);
    } else if (block == ResultBlock::reactions) {
        append_forces(entry(set.reaction_nodes, id).nodal_forces, components, out);
    } else {
        const document::MemberResult& member = entry(set.member_results, id);
        for (const MemberField& field : fields) {
            // A block that is absent from an existing member record throws in
            // `member_result_block`, so a gap cannot shift the later values of the flat list.
            if (field.forces != nullptr)
                append_forces(member_result_block(member.*field.forces), components, out);
            else
                append_displacement(member_result_block(member.*field.displacement), components, out);
        }
    }
}

// ---------------------------------------------------------------------------
// Groups and selections

struct NamedSet {
    // Both pointers refer into the document's results bundle, so a group must not outlive it;
    // `evaluate` copies the names into the selection for that reason.
    const std::string* name;
    const Results* results;
};

// The result sets that one selection covers. They share a single id list, which is why load cases
// and combinations, evaluated apart, may end up with different ids.
struct Group {
    ResultSetKind kind;
    std::vector<NamedSet> sets;
};

using CombinationIndex = std::unordered_map<std::uint32_t, const document::LoadCombination*>;
using MemberIndex = std::unordered_map<std::uint32_t, const document::Member*>;

// `wanted`: the request's load_combination_ids as a set (empty: all).
bool combination_selected(const Results& set, const document::ResultRequest& request,
                          const CombinationIndex& combinations, const std::unordered_set<std::uint32_t>& wanted) {
    if (set.result_type.kind() != document::LoadReference::Kind::LoadCombination) return false;
    const std::uint32_t id = set.result_type.id();
    const auto it = combinations.find(id);
    // A set whose combination is not among the document's load combinations is left out, even when
    // the request sets no limit state and lists no ids.
    if (it == combinations.end()) return false;
    if (request.limit_state && it->second->limit_state != request.limit_state) return false;
    return wanted.empty() || wanted.contains(id);
}

std::vector<Group> build_groups(const document::ResultsBundle& bundle, const document::ResultRequest& request,
                                const CombinationIndex& combinations) {
    std::vector<Group> groups;
    // A limit state or a list of combination ids narrows the request to combinations, so the load
    // cases join only when neither is given.
    if (!request.limit_state && request.load_combination_ids.empty() && !bundle.loadcases.empty()) {
        Group cases{ResultSetKind::loadcases, {}};
        for (const auto& [name, set] : bundle.loadcases) cases.sets.push_back({&name, &set});
        groups.push_back(std::move(cases));
    }
    Group combos{ResultSetKind::loadcombinations, {}};
    const std::unordered_set<std::uint32_t> wanted(request.load_combination_ids.begin(),
                                                   request.load_combination_ids.end());
    for (const auto& [name, set] : bundle.loadcombinations)
        if (combination_selected(set, request, combinations, wanted)) combos.sets.push_back({&name, &set});
    // Added even when no combination matched, so a request with a shape yields at least one
    // selection. If its limit state fits nothing, for example, that selection has no sets, ids or
    // values but still shows that the request was evaluated.
    groups.push_back(std::move(combos));
    return groups;
}

// The ids every result set of the group holds for the block's entity.
IdSet available_ids(const Group& group, ResultBlock block) {
    // Also guards the `front()` below, which is undefined on an empty vector.
    if (group.sets.empty()) return {};
    IdSet ids = result_set_entity_ids(*group.sets.front().results, block);
    // Starts from the first set's ids and drops those that another set lacks: with members 1, 2, 3
    // in one set and 2, 3, 4 in the next, 2 and 3 remain. Without this, `entry` would throw for a
    // member that only some sets hold.
    for (std::size_t s = 1; s < group.sets.size() && !ids.empty(); ++s) {
        const Results& other = *group.sets[s].results;
        std::erase_if(ids, [&](std::uint32_t id) {
            // Has to pick the same map per block as `result_set_entity_ids`, which supplied the
            // ids being tested.
            switch (block) {
                case ResultBlock::reactions: return !other.reaction_nodes.contains(id);
                case ResultBlock::node_displacements: return !other.displacement_nodes.contains(id);
                default: return !other.member_results.contains(id);
            }
        });
    }
    return ids;
}

// `set_intersection` needs both ranges sorted, which the ordered sets guarantee, and its output is
// ascending without duplicates. Wanted ids without a result drop out silently: available 2, 3, 5
// and wanted 3, 5, 9 give 3, 5.
std::vector<std::uint32_t> keep_if_in(const IdSet& available, const IdSet& wanted) {
    std::vector<std::uint32_t> out;
    std::set_intersection(available.begin(), available.end(), wanted.begin(), wanted.end(), std::back_inserter(out));
    return out;
}

std::vector<std::uint32_t> selected_ids(const IdSet& available, const document::ResultRequest& request, Entity entity,
                                        const document::Model& model, const MemberIndex& members) {
    if (entity == Entity::member) {
        const auto chosen = resolve_member_selectors(model, request.members);
        // No value means no restriction, while an empty set means that the selectors matched
        // nothing; the two must not be merged, since one selects everything and the other nothing.
        if (!chosen) return {available.begin(), available.end()};
        return keep_if_in(available, *chosen);
    }
    if (!request.nodes) return {available.begin(), available.end()};
    if (const auto* by_id = std::get_if<document::NodeSelector::Nodes>(&request.nodes->value))
        return keep_if_in(available, IdSet(by_id->ids.begin(), by_id->ids.end()));

    const auto& of_members = std::get<document::NodeSelector::NodesOfMembers>(request.nodes->value);
    IdSet nodes;
    const auto chosen = resolve_member_selectors(model, of_members.members);
    if (!chosen) {
        // Unrestricted members still mean the end nodes of members, not all nodes: a node at which
        // no member starts or ends stays out, unlike with an absent node selector above.
        for (const auto& member : model.members) nodes.insert({member.start_node_id, member.end_node_id});
    } else {
        for (const std::uint32_t id : *chosen) {
            const auto it = members.find(id);
            // An id without a member in the model is passed over and adds no nodes.
            if (it != members.end()) nodes.insert({it->second->start_node_id, it->second->end_node_id});
        }
    }
    return keep_if_in(available, nodes);
}

ResultSelection evaluate(const Group& group, const document::ResultRequest& request, std::uint32_t position,
                         const BlockShape& shape, const document::Model& model, const MemberIndex& members) {
    ResultSelection sel;
    sel.request = position;
    sel.block = request.block;
    sel.group = group.kind;

    // Picks one field by position, start before end: a request for `local_end_forces` at the start
    // reads only `local_start_forces`. Without `end`, both fields are read in that order.
    if (request.end && shape.has_ends)
        sel.fields.emplace_back(shape.fields[*request.end == document::RequestEnd::Start ? 0 : 1]);
    else
        for (const std::string_view f : shape.fields)
            if (!f.empty()) sel.fields.emplace_back(f);

    // The request's own order is kept, and a component listed twice gives its value twice, because
    // the value loops walk this list as it stands.
    if (!request.components.empty())
        sel.components = request.components;
    else if (shape.displacement)
        sel.components.assign(kDisplacementComponents.begin(), kDisplacementComponents.end());
    else
        sel.components.assign(kForceComponents.begin(), kForceComponents.end());

    for (const NamedSet& s : group.sets) sel.result_sets.push_back(*s.name);
    sel.ids = selected_ids(available_ids(group, request.block), request, shape.entity, model, members);

    std::vector<MemberField> member_fields;
    // Built in the order of `sel.fields`, so that the values follow the field names the selection
    // reports.
    if (shape.entity == Entity::member)
        for (const std::string& f : sel.fields) member_fields.push_back(member_field(f));

    // The exact final count, since each id adds one value per field and component. Two sets, three
    // ids, two fields and seven components make 84 values. The set index varies slowest and the
    // component fastest: set 1, id index 2, field 0, component 4 is at ((1 * 3 + 2) * 2 + 0) * 7 +
    // 4 = 74, counting from zero.
    sel.values.reserve(group.sets.size() * sel.ids.size() * sel.fields.size() * sel.components.size());
    for (const NamedSet& s : group.sets)
        for (const std::uint32_t id : sel.ids)
            append_entity(*s.results, request.block, id, member_fields, sel.components, sel.values);
    return sel;
}

// Swaps each map with a temporary of its own type, which frees the entries at the end of the
// statement. The sets themselves stay in the bundle under their names.
void release_entity_maps(document::ResultSetMap& sets) {
    for (auto& [name, set] : sets) {
        decltype(set.member_results)().swap(set.member_results);
        decltype(set.member_stubs)().swap(set.member_stubs);
        decltype(set.displacement_nodes)().swap(set.displacement_nodes);
        decltype(set.reaction_nodes)().swap(set.reaction_nodes);
    }
}

}  // namespace

// Forms the union of what the selectors name, so overlapping selectors give a member once. Returns
// no value when members are not restricted, either because the list is empty or because one
// selector asks for all of them. An empty set is a real answer: plate selectors alone, for
// example, select no member.
std::optional<IdSet> resolve_member_selectors(const document::Model& model,
                                              const std::vector<EntitySelector>& selectors) {
    if (selectors.empty()) return std::nullopt;
    IdSet ids;
    for (const EntitySelector& selector : selectors) {
        if (std::holds_alternative<EntitySelector::AllMembers>(selector.value)) return std::nullopt;
        if (const auto* m = std::get_if<EntitySelector::Members>(&selector.value)) {
            // Taken as given, without a look at the model; callers drop unknown ids when they
            // intersect with the results or look up the member.
            ids.insert(m->ids.begin(), m->ids.end());
        } else if (const auto* s = std::get_if<EntitySelector::MemberSets>(&selector.value)) {
            const std::unordered_set<std::uint32_t> wanted(s->ids.begin(), s->ids.end());
            // Walks the model's sets instead of looking up each wanted id, so an unknown set id
            // adds nothing and sets that share an id all contribute.
            for (const auto& set : model.member_sets)
                if (wanted.contains(set.id)) ids.insert(set.member_ids.begin(), set.member_ids.end());
        } else if (const auto* c = std::get_if<EntitySelector::MemberClassification>(&selector.value)) {
            for (const auto& member : model.members)
                if (member.classification && *member.classification == c->value) ids.insert(member.id);
        }
        // Plate selectors name no member.
    }
    return ids;
}

IdSet result_set_entity_ids(const Results& set, ResultBlock block) {
    IdSet ids;
    auto keys = [&](const auto& map) {
        // The end hint makes insertion constant-time when the keys arrive in ascending order; any
        // other order would still give the right set, only more slowly.
        for (const auto& entry : map) ids.insert(ids.end(), entry.first);
    };
    switch (block) {
        case ResultBlock::reactions: keys(set.reaction_nodes); break;
        case ResultBlock::node_displacements: keys(set.displacement_nodes); break;
        default: keys(set.member_results); break;
    }
    return ids;
}

std::string result_block_name(ResultBlock block) { return std::string(json::written_name(block)); }

void apply_result_requests(document::ZELK& document) {
    const auto& requests = document.analysis.options.result_requests;
    // An empty request list is not an absent one: it passes this check, so the entity maps are
    // still emptied and the selections become an empty list.
    if (!requests || !document.results) return;
    document::ResultsBundle& bundle = *document.results;
    const document::Model& model = document.model;

    MemberIndex members;
    members.reserve(model.members.size());
    // Stores pointers into the model's member list, which must not be changed while the index is
    // in use. `emplace` keeps the first member of a repeated id.
    for (const auto& member : model.members) members.emplace(member.id, &member);
    // The first combination of an id decides, as everywhere else.
    CombinationIndex combinations;
    for (const auto& combination : document.analysis.load_combinations)
        combinations.emplace(combination.id, &combination);

    std::vector<ResultSelection> selections;
    for (std::size_t i = 0; i < requests->size(); ++i) {
        const document::ResultRequest& request = (*requests)[i];
        const auto shape = block_shape(request.block);
        // The index still advances, so a selection names its request's place in the document's
        // list: with section forces first and reactions second, the reactions selection carries 1.
        if (!shape) continue;
        for (const Group& group : build_groups(bundle, request, combinations))
            selections.push_back(evaluate(group, request, static_cast<std::uint32_t>(i), *shape, model, members));
    }

    // Must follow the loop above, which reads these maps; released earlier, every request would
    // find no ids and return no values.
    release_entity_maps(bundle.loadcases);
    release_entity_maps(bundle.loadcombinations);
    bundle.selections = std::move(selections);
}

}  // namespace zelk::recovery
