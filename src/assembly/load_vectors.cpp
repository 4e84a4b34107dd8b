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
#include "elements/member_loads.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"

namespace zelk::assembly {
namespace {

using document::MemberType;
using elements::Matrix14;
using elements::Vec3;
using elements::Vector14;

[[noreturn]] void out_of_bounds() { throw InternalError("Matrix index out of bounds."); }

// f[7 (node - 1) + k] += value. Validated loads name existing nodes, so an
// index the layout does not cover is a broken invariant.
void add_at_node(std::span<double> f, std::uint32_t node, int k, double value) {
    if (node == 0) out_of_bounds();
    const std::uint64_t i = 7 * (static_cast<std::uint64_t>(node) - 1) + static_cast<std::uint64_t>(k);
    if (i >= f.size()) out_of_bounds();
    f[i] += value;
}

template <class Action>
void add_nodal_actions(std::span<double> f, const std::vector<Action>& actions, int first_dof) {
    for (const Action& a : actions) {
        for (int k = 0; k < 3; ++k)
            if (a.direction[k] != 0.0) add_at_node(f, a.node, first_dof + k, a.direction[k] * a.magnitude);
    }
}

const document::LoadCase* find_load_case(const document::Analysis& analysis, std::uint32_t id) {
    for (const document::LoadCase& c : analysis.load_cases)
        if (c.id == id) return &c;
    return nullptr;
}

// What the line loads of one load case need besides the load itself.
struct MemberLoadInputs {
    const AssemblyContext& context;
    const elements::MemberHingeEndForces& hinge_end_forces;
    const elements::HingeCurveState& curve_states;
    const MemberExtraStiffness* extra_stiffness;
};

// The condensation of a line load on a hinged Normal or Rigid member; none
// where the load acts as on a member without releases. Trusses, cables and
// one-way members carry no end moments, so there is nothing to condense.
std::optional<elements::LoadCondensation> member_load_condensation(const document::Member& member, const Vec3& start,
                                                                   const Vec3& end, double length,
                                                                   const MemberLoadInputs& in) {
    const bool hinged = member.start_hinge.has_value() || member.end_hinge.has_value();
    const bool bending = member.member_type == MemberType::Normal || member.member_type == MemberType::Rigid;
    if (!hinged || !bending || length < 1e-12) return std::nullopt;
    // A Rigid member need not name a section; without one there is no beam
    // stiffness to condense with, and the load goes on uncondensed.
    if (!member.section) return std::nullopt;
    std::optional<Matrix14> k =
        elements::member_local_stiffness(member, in.context.nodes, in.context.materials, in.context.sections);
    if (!k) return std::nullopt;
    if (in.extra_stiffness != nullptr) {
        if (const auto it = in.extra_stiffness->find(member.id); it != in.extra_stiffness->end()) *k += it->second;
    }
    const document::MemberHinge* start_hinge = elements::member_start_hinge(member, in.context.member_hinges);
    const document::MemberHinge* end_hinge = elements::member_end_hinge(member, in.context.member_hinges);
    elements::LoadCondensation c{
        elements::member_transformation(member.rotation_angle, start, end), *k,
        elements::classify_release_dofs(start_hinge, end_hinge,
                                        elements::member_end_actions(in.hinge_end_forces, member.id, 0),
                                        elements::member_end_actions(in.hinge_end_forces, member.id, 1),
                                        &in.curve_states, member.id),
        elements::member_release_frames(member, in.context.member_hinges)};
    return c;
}

// The end forces of one line load with the member's DOFs; none where the
// load gives none (a member of no length).
struct MemberLoadForces {
    elements::ElementDofMap dofs;
    Vector14 end_forces;
};

std::optional<MemberLoadForces> member_load_forces(const document::Member& member,
                                                   const document::DistributedLoad& load, const MemberLoadInputs& in) {
    const Vec3 start = elements::member_start_position(member, in.context.nodes);
    const Vec3 end = elements::member_end_position(member, in.context.nodes);
    const double length = (end - start).norm();
    // A member of no length gets no load (member_load_end_forces says none).
    const Vec3 axis = length > 0.0 ? Vec3((end - start) / length) : Vec3::Zero();
    const std::optional<elements::LoadCondensation> condensation =
        member_load_condensation(member, start, end, length, in);
    const std::optional<Vector14> end_forces =
        elements::member_load_end_forces(member, load, axis, length, condensation ? &*condensation : nullptr);
    if (!end_forces) return std::nullopt;
    return MemberLoadForces{elements::member_end_dofs(*in.context.dof_layout, member), *end_forces};
}

const document::LoadCombination& find_combination(const document::Analysis& analysis, std::uint32_t id) {
    for (const document::LoadCombination& c : analysis.load_combinations)
        if (c.id == id) return c;
    std::string text = "LoadCombination ";
    append_u64(text, id);
    text += " not found.";
    throw Error(text);
}

// factor x the vector of each listed load case that exists (a factor on a
// missing case adds nothing, not even a NaN factor times zero), in list
// order, then the pretension once. `vector_of(id)` gives a case's vector.
template <class VectorOf>
DofVector combine_load_cases(const PreparedModel& prepared, const document::LoadCombination& combination,
                             const VectorOf& vector_of) {
    DofVector f(prepared.dof_count(), 0.0);
    for (const document::LoadCaseFactor& lf : combination.load_case_factors) {
        if (find_load_case(prepared.analysis(), lf.load_case_id) == nullptr) continue;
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
    const document::LoadCase* load_case = find_load_case(prepared.analysis(), load_case_id);
    if (load_case == nullptr) return f;

    const MemberLoadInputs in{prepared.context(), state.trial.hinge_end_forces, state.trial.hinge_curve_states,
                              extra_stiffness};

    add_nodal_actions(f, load_case->nodal_loads, 0);
    add_nodal_actions(f, load_case->nodal_moments, 3);

    // With repeated member ids the last member of the list carries the load.
    std::unordered_map<std::uint32_t, const document::Member*> members;
    members.reserve(prepared.model().members.size());
    for (const document::Member& m : prepared.model().members) members.insert_or_assign(m.id, &m);
    // Each line load's end forces on the pool, scattered in list order: the
    // same sums for any number of threads.
    for (const auto* list : {&load_case->distributed_loads, &load_case->derived_distributed_loads}) {
        parallel::for_each_in_order<MemberLoadForces>(
            list->size(),
            [&](std::size_t i) -> std::optional<MemberLoadForces> {
                const document::DistributedLoad& load = (*list)[i];
                const auto it = members.find(load.member);
                if (it == members.end()) return std::nullopt;
                return member_load_forces(*it->second, load, in);
            },
            [&](std::size_t, std::optional<MemberLoadForces>&& forces) {
                if (forces) elements::element_dof_scatter(forces->dofs, forces->end_forces, f);
            });
    }

    if (!prepared.plates().empty()) add_plate_loads(prepared, *load_case, f);
    return f;
}

DofVector assemble_combination_vector(const PreparedModel& prepared, const SolveState& state,
                                      std::uint32_t combination_id, const MemberExtraStiffness* extra_stiffness) {
    const document::LoadCombination& combination = find_combination(prepared.analysis(), combination_id);
    return combine_load_cases(prepared, combination, [&](std::uint32_t id) {
        return assemble_load_case_vector(prepared, state, id, extra_stiffness);
    });
}

void add_pretension_loads(const PreparedModel& prepared, std::span<double> f) {
    const document::Model& model = prepared.model();
    std::unordered_map<std::uint32_t, const document::Node*> nodes;  // the first node of an id
    bool indexed = false;
    for (const document::Member& member : model.members) {
        if (!document::is_one_way(member.member_type)) continue;
        if (!member.pretension || *member.pretension == 0.0) continue;
        if (!indexed) {
            nodes.reserve(model.nodes.size());
            for (const document::Node& n : model.nodes) nodes.emplace(n.id, &n);
            indexed = true;
        }
        const auto a = nodes.find(member.start_node_id);
        const auto b = nodes.find(member.end_node_id);
        if (a == nodes.end() || b == nodes.end()) continue;
        const Vec3 d(b->second->X - a->second->X, b->second->Y - a->second->Y, b->second->Z - a->second->Z);
        const double length = d.norm();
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
        for (const document::LoadCombination& c : prepared.analysis().load_combinations)
            if (c.id == id) {
                for (const document::LoadCaseFactor& lf : c.load_case_factors) ids.push_back(lf.load_case_id);
                break;
            }
    std::erase_if(ids, [&](std::uint32_t id) { return find_load_case(prepared.analysis(), id) == nullptr; });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

const DofVector* LoadCaseVectors::find(std::uint32_t id) const {
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it == ids_.end() || *it != id) return nullptr;
    return &vectors_[static_cast<std::size_t>(it - ids_.begin())];
}

namespace {

const DofVector& built_vector(const LoadCaseVectors& vectors, std::uint32_t id) {
    const DofVector* v = vectors.find(id);
    if (v == nullptr) throw InternalError("load case vectors: a load case that was not built was asked for");
    return *v;
}

}  // namespace

DofVector LoadCaseVectors::load_case_with_pretension(const PreparedModel& prepared, std::uint32_t id) const {
    DofVector f = find_load_case(prepared.analysis(), id) == nullptr ? DofVector(prepared.dof_count(), 0.0)
                                                                      : built_vector(*this, id);
    add_pretension_loads(prepared, f);
    return f;
}

DofVector LoadCaseVectors::combination(const PreparedModel& prepared, std::uint32_t combination_id) const {
    const document::LoadCombination& combination = find_combination(prepared.analysis(), combination_id);
    return combine_load_cases(prepared, combination,
                              [&](std::uint32_t id) -> const DofVector& { return built_vector(*this, id); });
}

void add_plate_loads(const PreparedModel& prepared, const document::LoadCase& load_case, std::span<double> f) {
    const plates::FactoredLoadCase only{&load_case, 1.0};
    plates::add_plate_area_loads(prepared.plates(), std::span(&only, 1), prepared.options(), prepared.context().nodes, f);
}

}  // namespace zelk::assembly
