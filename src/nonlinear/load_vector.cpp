/*
 * Works out the applied load of a second-order solve. The load reference is resolved to load-case
 * ids, which pick out the hinged members loaded along their length; their geometric stiffness at
 * displacement u then goes into the assembly of the load vector. ChordLoad starts from a full load
 * vector and, for each load factor and displacement, shifts it by the change in the member loads
 * on the turned chords. Hinge forces and curve states come from the trial part of the solve state.
 */
#include "nonlinear/load_vector.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "assembly/load_vectors.hpp"
#include "core/error.hpp"
#include "core/parallel.hpp"
#include "elements/cable.hpp"
#include "elements/corotational.hpp"
#include "elements/geometric_stiffness.hpp"
#include "nonlinear/messages.hpp"

namespace zelk::nonlinear {

namespace {

// An empty map becomes a null pointer; otherwise the pointer refers into `state` and lasts no
// longer than it.
const elements::MemberHingeEndForces* hinge_forces_of(const model::SolveState& state) {
    return state.trial.hinge_end_forces.empty() ? nullptr : &state.trial.hinge_end_forces;
}

}  // namespace

std::vector<std::uint32_t> solve_load_case_ids(const document::LoadIndex& loads,
                                               const document::LoadReference& reference) {
    // The id of a plain load case is returned without a check that the case exists, so the callers
    // below test their lookup for null.
    if (reference.kind() != ResultKind::LoadCombination) return {reference.id()};
    const document::LoadCombination* c = loads.load_combination(reference.id());
    if (c == nullptr) return {};
    std::vector<std::uint32_t> ids;
    ids.reserve(c->load_case_factors.size());
    // The factor's value plays no part: a case with factor 0 is still listed, and one named twice
    // appears twice.
    for (const document::LoadCaseFactor& f : c->load_case_factors) ids.push_back(f.load_case_id);
    return ids;
}

bool member_loads_present(const document::LoadIndex& loads, const document::LoadReference& reference) {
    const std::vector<std::uint32_t> ids = solve_load_case_ids(loads, reference);
    return std::any_of(ids.begin(), ids.end(), [&](std::uint32_t case_id) {
        const document::LoadCase* lc = loads.load_case(case_id);
        return lc != nullptr && (!lc->distributed_loads.empty() || !lc->derived_distributed_loads.empty() ||
                                 !lc->derived_point_loads.empty() || !lc->derived_point_moments.empty());
    });
}

std::vector<const document::Member*> hinged_loaded_members(const model::PreparedModel& prepared,
                                                           const document::LoadReference& reference) {
    std::unordered_set<std::uint32_t> loaded;
    for (const std::uint32_t case_id : solve_load_case_ids(prepared.loads(), reference)) {
        const document::LoadCase* lc = prepared.loads().load_case(case_id);
        if (lc == nullptr) continue;
        for (const document::DistributedLoad& l : lc->distributed_loads) loaded.insert(l.member);
        for (const document::DistributedLoad& l : lc->derived_distributed_loads) loaded.insert(l.member);
        for (const document::MemberPointLoad& l : lc->derived_point_loads) loaded.insert(l.member);
        for (const document::MemberPointMoment& l : lc->derived_point_moments) loaded.insert(l.member);
    }
    std::vector<const document::Member*> out;
    if (loaded.empty()) return out;
    // Walking the model's members instead of the unordered set keeps the order repeatable. The
    // pointers refer into the prepared model's member list.
    for (const document::Member& m : prepared.model().members) {
        const bool hinged = m.start_hinge.has_value() || m.end_hinge.has_value();
        if (hinged && document::member_kind(m).bends && loaded.contains(m.id)) out.push_back(&m);
    }
    return out;
}

std::optional<DofVector> second_order_load_vector(const model::PreparedModel& prepared, const model::SolveState& state,
                                                  const document::LoadReference& reference, std::span<const double> u) {
    assembly::MemberExtraStiffness geometric;
    const std::vector<const document::Member*> members = hinged_loaded_members(prepared, reference);
    // Each member's stiffness on the pool, entered in member order.
    parallel::for_each_in_order<elements::Matrix14>(
        members.size(),
        [&](std::size_t i) {
            // This callback runs concurrently and must not touch `geometric`, which has no lock;
            // the ordered callback below fills it.
            return elements::member_geometric_stiffness_at_state(prepared.options(), *members[i],
                                                                 prepared.context(), u, hinge_forces_of(state),
                                                                 &state.trial.hinge_curve_states);
        },
        [&](std::size_t i, std::optional<elements::Matrix14>&& k) {
            // A member that yields no matrix gets no entry; of two members with equal ids the
            // later one's matrix stays.
            if (k) geometric.insert_or_assign(members[i]->id, *k);
        });
    if (reference.kind() == ResultKind::LoadCombination) {
        try {
            return assembly::assemble_combination_vector(prepared, state, reference.id(), &geometric);
        } catch (const Error&) {
            // Every Error from assembling a combination becomes an empty result, while on the
            // load-case path below it reaches the caller.
            return std::nullopt;
        }
    }
    DofVector f = assembly::assemble_load_case_vector(prepared, state, reference.id(), &geometric);
    assembly::add_pretension_loads(prepared, f);
    return f;
}

void add_cable_self_weight(const model::PreparedModel& prepared, double share, std::span<double> load) {
    const document::AnalysisOptions& options = prepared.options();
    if (!options.enable_self_weight || share == 0.0) return;
    const elements::Vec3 down = gravity_down(options);
    const elements::AssemblyContext& context = prepared.context();
    for (const document::Member& m : prepared.model().members) {
        if (!document::member_kind(m).catenary) continue;
        // The absolute value keeps the sign of the gravity factor out of the weight; the direction
        // comes from `down`.
        const double w = elements::cable_weight(m, context.nodes, context.materials, context.sections,
                                                share * std::fabs(options.gravity_factor));
        for (const std::uint32_t node : {m.start_node_id, m.end_node_id}) {
            const std::uint64_t base = prepared.dof_layout().node_base(node);
            // The three entries from the node's base are its translations. With w = 8 and down =
            // (0, 0, -1), each end node receives 0.5 * 8 * -1 = -4 in Z.
            for (int k = 0; k < 3; ++k)
                if (base + k < load.size()) load[base + k] += 0.5 * w * down[k];
        }
    }
}

// `full_load` is held as a view, so its storage must outlive this object, as `state` must.
ChordLoad::ChordLoad(const model::PreparedModel& prepared, const model::SolveState& state,
                     const document::LoadReference& reference, std::span<const double> full_load, bool member_loads)
    : prepared_(prepared), state_(state), full_load_(full_load) {
    if (!member_loads) return;
    member_loads_.emplace(prepared.model(), prepared.loads(), prepared.context(),
                          reference.kind() == ResultKind::LoadCombination, reference.id());
    // member_loads_ has to be set before this call, which dereferences it. The baseline keeps the
    // hinge values of this moment, whereas at() reads those in the state at the time of each call.
    baseline_ = member_loads_on_chords(DofVector(full_load.size(), 0.0));
}

DofVector ChordLoad::member_loads_on_chords(std::span<const double> u) const {
    DofVector m(prepared_.dof_layout().total_dof_count(), 0.0);
    member_loads_->add_at(u, state_.trial.hinge_end_forces, &state_.trial.hinge_curve_states, m);
    return m;
}

DofVector ChordLoad::at(double lambda, std::span<const double> u) const {
    DofVector f(full_load_.begin(), full_load_.end());
    if (baseline_) {
        const DofVector m = member_loads_on_chords(u);
        if (m.size() != f.size()) throw InternalError(messages::kChordLoadSize);
        // Only the change since the baseline is added, because the full load already holds the
        // member loads at zero displacement. With F = 10, M(0) = 4, M(u) = 3.5 and lambda = 0.5
        // the entry is ((3.5 - 4) + 10) * 0.5 = 4.75.
        for (std::size_t i = 0; i < f.size(); ++i) f[i] = ((m[i] - (*baseline_)[i]) + f[i]) * lambda;
        return f;
    }
    for (double& v : f) v *= lambda;
    return f;
}

}  // namespace zelk::nonlinear
