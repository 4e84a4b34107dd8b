/*
 * Builds global load vectors for load cases and combinations. A case vector starts at zero, takes
 * nodal forces and moments, then member and plate loads, and last passes on what has gathered at
 * tied nodes. Pretension stays out of the case vectors and is added once to a finished sum, so
 * combination factors do not scale it. `LoadCaseVectors` builds the needed cases in parallel
 * beforehand and lets combinations reuse them, while the free functions build them on demand. A
 * separate function sums nodal actions per node, without any DOF layout.
 */
#include "assembly/load_vectors.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "core/parallel.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"

namespace zelk::assembly {
namespace {

using elements::Vec3;
using elements::Vector14;

[[noreturn]] void out_of_bounds() { throw InternalError("Matrix index out of bounds."); }

// f at DOF k of `node` += value. Validated loads name existing nodes, so a
// node or an index the layout does not cover is a broken invariant.
void add_at_node(const elements::DofLayout& layout, std::span<double> f, std::uint32_t node, int k, double value) {
    const std::uint64_t i = layout.node_dof(node, k);
    if (i >= f.size()) out_of_bounds();
    f[i] += value;
}

// `first_dof` selects translations (0) or rotations (3). A magnitude of 10 along (0, 0, -1) adds
// -10 at DOF 2 of the node as a force, or at DOF 5 as a moment. Zero components are skipped before
// the DOF lookup, and the direction is used as given, without normalising it.
template <class Action>
void add_nodal_actions(const elements::DofLayout& layout, std::span<double> f, const std::vector<Action>& actions,
                       int first_dof) {
    for (const Action& a : actions) {
        for (int k = 0; k < 3; ++k)
            if (a.direction[k] != 0.0) add_at_node(layout, f, a.node, first_dof + k, a.direction[k] * a.magnitude);
    }
}

// factor x the vector of each listed load case that exists (a factor on a
// missing case adds nothing, not even a NaN factor times zero), in list
// order, then the pretension once. `vector_of(id)` gives a case's vector.
template <class VectorOf>
DofVector combine_load_cases(const PreparedModel& prepared, const document::LoadCombination& combination,
                             const VectorOf& vector_of) {
    DofVector f(prepared.dof_count(), 0.0);
    for (const document::LoadCaseFactor& lf : combination.load_case_factors) {
        if (prepared.loads().load_case(lf.load_case_id) == nullptr) continue;
        // The const reference serves both kinds of callback: a vector returned by value lives
        // until the end of this pass, and a stored one is read without a copy. A case listed twice
        // in the combination is added twice.
        const DofVector& v = vector_of(lf.load_case_id);
        for (std::size_t i = 0; i < f.size(); ++i) f[i] += lf.factor * v[i];
    }
    add_pretension_loads(prepared, f);
    return f;
}

}  // namespace

DofVector assemble_load_case_vector(const PreparedModel& prepared, const SolveState& state,
                                    std::uint32_t load_case_id, const MemberExtraStiffness* extra_stiffness) {
    DofVector f(prepared.dof_count(), 0.0);
    const document::LoadCase* load_case = prepared.loads().load_case(load_case_id);
    // An unknown load case gives a zero vector, whereas an unknown combination throws.
    if (load_case == nullptr) return f;

    add_nodal_actions(prepared.dof_layout(), f, load_case->nodal_loads, 0);
    add_nodal_actions(prepared.dof_layout(), f, load_case->nodal_moments, 3);

    // The element loads of each family on the pool, added in load order.
    ElementMatrixOptions options;
    options.extra_stiffness = extra_stiffness;
    add_family_loads(member_family(), prepared, state, *load_case, options, f);
    if (!prepared.plates().empty()) add_family_loads(plate_family(), prepared, state, *load_case, options, f);
    // A point load or moment that cut a bar acts at the cut node, which
    // holds nothing across the bar: the bar hands it on.
    elements::hand_on_tied_node_loads(prepared.dof_layout(), f);
    return f;
}

// The result refers to the record held by the prepared loads, so it must not outlive them.
const document::LoadCombination& find_load_combination(const PreparedModel& prepared, std::uint32_t id) {
    if (const document::LoadCombination* c = prepared.loads().load_combination(id)) return *c;
    std::string text = "LoadCombination ";
    append_u64(text, id);
    text += " not found.";
    throw Error(text);
}

// Each listed case is assembled afresh, also when it appears twice; `LoadCaseVectors` avoids that
// when several combinations share cases.
DofVector assemble_combination_vector(const PreparedModel& prepared, const SolveState& state,
                                      std::uint32_t combination_id, const MemberExtraStiffness* extra_stiffness) {
    const document::LoadCombination& combination = find_load_combination(prepared, combination_id);
    return combine_load_cases(prepared, combination, [&](std::uint32_t id) {
        return assemble_load_case_vector(prepared, state, id, extra_stiffness);
    });
}

void add_pretension_loads(const PreparedModel& prepared, std::span<double> f) {
    const document::Model& model = prepared.model();
    std::unordered_map<std::uint32_t, const document::Node*> nodes;  // the first node of an id
    bool indexed = false;
    for (const document::Member& member : model.members) {
        if (!document::member_kind(member).one_way) continue;
        if (!member.pretension || *member.pretension == 0.0) continue;
        // The node index is built when the first pretensioned one-way member turns up, so models
        // without one skip that cost.
        if (!indexed) {
            nodes.reserve(model.nodes.size());
            for (const document::Node& n : model.nodes) nodes.emplace(n.id, &n);
            indexed = true;
        }
        const auto a = nodes.find(member.start_node_id);
        const auto b = nodes.find(member.end_node_id);
        if (a == nodes.end() || b == nodes.end()) continue;
        // The vector runs from the start node to the end node. Between (0, 0, 0) and (2, 0, 0) a
        // pretension of 5 gives +5 along X at the start and -5 at the end, pulling the nodes
        // together with zero net force.
        const Vec3 d(b->second->X - a->second->X, b->second->Y - a->second->Y, b->second->Z - a->second->Z);
        const double length = d.norm();
        // Nearly coincident nodes define no direction, and dividing by their distance would put
        // huge or NaN values in `f`.
        if (length < 1e-12) continue;
        const Vec3 force = *member.pretension * (d / length);
        Vector14 fe = Vector14::Zero();
        fe.segment<3>(0) = force;
        fe.segment<3>(7) = -force;
        elements::element_dof_scatter(elements::member_end_dofs(prepared.dof_layout(), member), fe, f);
    }
}

DofVector load_case_vector_with_pretension(const PreparedModel& prepared, const SolveState& state,
                                           std::uint32_t load_case_id) {
    DofVector f = assemble_load_case_vector(prepared, state, load_case_id);
    add_pretension_loads(prepared, f);
    return f;
}

// `ids_` has to be complete before the vectors are built, since vector k belongs to id k.
// Combinations are not expanded here, so the caller passes the ids that `needed_by` returns for
// them.
LoadCaseVectors::LoadCaseVectors(const PreparedModel& prepared, const SolveState& state,
                                 std::span<const std::uint32_t> ids)
    : ids_(needed_by(prepared, ids, {})) {
    vectors_ = parallel::parallel_map(ids_.size(),
                                      [&](std::size_t k) { return assemble_load_case_vector(prepared, state, ids_[k]); });
}

std::vector<std::uint32_t> LoadCaseVectors::needed_by(const PreparedModel& prepared,
                                                      std::span<const std::uint32_t> load_case_ids,
                                                      std::span<const std::uint32_t> combination_ids) {
    std::vector<std::uint32_t> ids(load_case_ids.begin(), load_case_ids.end());
    for (const std::uint32_t id : combination_ids)
        if (const document::LoadCombination* c = prepared.loads().load_combination(id))
            for (const document::LoadCaseFactor& lf : c->load_case_factors) ids.push_back(lf.load_case_id);
    // Missing cases are dropped here just as combining skips them, and unknown combinations are
    // ignored. Load cases 3 and 1 with a combination of 1 and 2 give 1, 2, 3 when all exist;
    // `find` depends on this sorted order.
    std::erase_if(ids, [&](std::uint32_t id) { return prepared.loads().load_case(id) == nullptr; });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The pointer leads into this object's own storage and is null for an id that was not built.
const DofVector* LoadCaseVectors::find(std::uint32_t id) const {
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it == ids_.end() || *it != id) return nullptr;
    return &vectors_[static_cast<std::size_t>(it - ids_.begin())];
}

namespace {

// A case left out at construction raises an error instead of counting silently as zero load.
const DofVector& built_vector(const LoadCaseVectors& vectors, std::uint32_t id) {
    const DofVector* v = vectors.find(id);
    if (v == nullptr) throw InternalError("load case vectors: a load case that was not built was asked for");
    return *v;
}

}  // namespace

DofVector LoadCaseVectors::load_case_with_pretension(const PreparedModel& prepared, std::uint32_t id) const {
    // Both branches yield a new vector, so the pretension added below does not reach the stored
    // one, which combinations still need without it.
    DofVector f = prepared.loads().load_case(id) == nullptr ? DofVector(prepared.dof_count(), 0.0)
                                                             : built_vector(*this, id);
    add_pretension_loads(prepared, f);
    return f;
}

DofVector LoadCaseVectors::combination(const PreparedModel& prepared, std::uint32_t combination_id) const {
    const document::LoadCombination& combination = find_load_combination(prepared, combination_id);
    return combine_load_cases(prepared, combination,
                              [&](std::uint32_t id) -> const DofVector& { return built_vector(*this, id); });
}

// Slots 0 to 2 hold forces and 3 to 5 moments, summed over all loads on the node. With factor 1.5,
// a force of 10 along (0, 0, -1) adds -15 to slot 2. Element loads and pretension are not
// included, and an unknown case or combination contributes nothing.
NodalActions applied_nodal_actions(const document::LoadIndex& loads, const document::LoadReference& reference) {
    NodalActions p;
    const auto add_case = [&](std::uint32_t load_case_id, double factor) {
        const document::LoadCase* lc = loads.load_case(load_case_id);
        if (lc == nullptr) return;
        for (const document::NodalLoad& l : lc->nodal_loads) {
            std::array<double, 6>& a = p[l.node];
            for (int i = 0; i < 3; ++i) a[i] += factor * l.magnitude * l.direction[i];
        }
        for (const document::NodalMoment& l : lc->nodal_moments) {
            std::array<double, 6>& a = p[l.node];
            for (int i = 0; i < 3; ++i) a[3 + i] += factor * l.magnitude * l.direction[i];
        }
    };
    if (reference.kind() != model::ResultKind::LoadCombination) {
        add_case(reference.id(), 1.0);
    } else if (const document::LoadCombination* c = loads.load_combination(reference.id())) {
        for (const document::LoadCaseFactor& lf : c->load_case_factors) add_case(lf.load_case_id, lf.factor);
    }
    return p;
}

}  // namespace zelk::assembly
