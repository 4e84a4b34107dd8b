#include "recovery/superposed_results.hpp"

#include <algorithm>
#include <span>

#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"
#include "recovery/envelopes.hpp"

namespace zelk::recovery {

namespace {

using document::NodeDisplacement;
using document::NodeForces;
using document::PlateResult;
using document::PlateResultants;

// y += f x, value by value: the one step every sum below is made of.
void add_scaled(double f, std::span<const double> x, std::span<double> y) {
    for (std::size_t i = 0; i < y.size(); ++i) y[i] += f * x[i];
}

void add_scaled(double f, const NodeDisplacement& x, NodeDisplacement& y) {
    const double v[] = {x.dx, x.dy, x.dz, x.rx, x.ry, x.rz, x.warp};
    double* out[] = {&y.dx, &y.dy, &y.dz, &y.rx, &y.ry, &y.rz, &y.warp};
    for (std::size_t k = 0; k < std::size(v); ++k) *out[k] += f * v[k];
}

void add_scaled(double f, const NodeForces& x, NodeForces& y) {
    const double v[] = {x.fx, x.fy, x.fz, x.mx, x.my, x.mz, x.bw};
    double* out[] = {&y.fx, &y.fy, &y.fz, &y.mx, &y.my, &y.mz, &y.bw};
    for (std::size_t k = 0; k < std::size(v); ++k) *out[k] += f * v[k];
}

void add_scaled(double f, const PlateResultants& x, PlateResultants& y) {
    const double v[] = {x.nx, x.ny, x.nxy, x.mx, x.my, x.mxy, x.qx, x.qy};
    double* out[] = {&y.nx, &y.ny, &y.nxy, &y.mx, &y.my, &y.mxy, &y.qx, &y.qy};
    for (std::size_t k = 0; k < std::size(v); ++k) *out[k] += f * v[k];
}

// The record of `like` with every value that depends on the loads at 0: the
// start of a sum. The centroid is geometry and stays.
PlateResult zero_plate_like(const PlateResult& like) {
    PlateResult r;
    r.plate_id = like.plate_id;
    r.centroid = like.centroid;
    for (const auto& [node_id, forces] : like.nodal_forces_global)
        r.nodal_forces_global.emplace_hint(r.nodal_forces_global.end(), node_id, NodeForces{});
    return r;
}

// False when `x` is not a record of the same element over the same nodes
// as `y`.
bool add_scaled(double f, const PlateResult& x, PlateResult& y) {
    if (x.plate_id != y.plate_id || x.nodal_forces_global.size() != y.nodal_forces_global.size()) return false;
    add_scaled(f, x.centroid_displacement_global, y.centroid_displacement_global);
    add_scaled(f, x.centroid_displacement_local, y.centroid_displacement_local);
    add_scaled(f, x.resultants, y.resultants);
    auto out = y.nodal_forces_global.begin();
    for (const auto& [node_id, forces] : x.nodal_forces_global) {
        if (out->first != node_id) return false;
        add_scaled(f, forces, out->second);
        ++out;
    }
    return true;
}

bool add_scaled(double f, const PlateResults& x, PlateResults& y) {
    if (x.size() != y.size()) return false;
    auto out = y.begin();
    for (const auto& [element_id, record] : x) {
        if (out->first != element_id || !add_scaled(f, record, out->second)) return false;
        ++out;
    }
    return true;
}

// A record that a sum can give: every block linear in the loads, or an
// envelope formed again from summed blocks (the largest of a sum is not the
// sum of the largest): from the four end blocks, and for a beam from its
// section forces too. No deflected shape (its peak is the largest of its
// samples). The stations of the section forces and of the series stand at
// fixed fractions of the member, whatever its loads.
bool holds_envelopes(const document::MemberResult& r) {
    return r.maximums || r.minimums || r.local_maximums || r.local_minimums;
}

// A member whose record recovery forms as a beam's (the others' over their
// end blocks alone).
bool is_beam(const document::Member& member) { return document::member_kind(member).beam_column; }

bool summable(const document::MemberResult& r, const document::Member* member) {
    if (member == nullptr || !r.member_displacements.empty() || r.member_displacement_peak) return false;
    if (!holds_envelopes(r)) return true;
    const bool ends = r.start_node_forces && r.end_node_forces && r.local_start_forces && r.local_end_forces;
    return ends && (!is_beam(*member) || !r.section_forces.empty());
}

bool same_stations(std::span<const document::SectionForce> a, std::span<const document::SectionForce> b) {
    const auto same_place = [](const document::SectionForce& x, const document::SectionForce& y) {
        return x.x_frac == y.x_frac;
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_place);
}

bool same_blocks(const document::MemberResult& a, const document::MemberResult& b) {
    return a.start_node_forces.has_value() == b.start_node_forces.has_value() &&
           a.end_node_forces.has_value() == b.end_node_forces.has_value() &&
           a.local_start_forces.has_value() == b.local_start_forces.has_value() &&
           a.local_end_forces.has_value() == b.local_end_forces.has_value() &&
           a.local_displacement_start_node.has_value() == b.local_displacement_start_node.has_value() &&
           a.local_displacement_end_node.has_value() == b.local_displacement_end_node.has_value() &&
           a.maximums.has_value() == b.maximums.has_value() && a.minimums.has_value() == b.minimums.has_value() &&
           a.local_maximums.has_value() == b.local_maximums.has_value() &&
           a.local_minimums.has_value() == b.local_minimums.has_value() &&
           same_stations(a.section_forces, b.section_forces) &&
           same_stations(a.internal_force_series, b.internal_force_series);
}

std::vector<document::SectionForce> zero_stations_like(std::span<const document::SectionForce> like) {
    std::vector<document::SectionForce> out;
    out.reserve(like.size());
    for (const document::SectionForce& s : like) out.push_back({s.x_frac, NodeForces{}});
    return out;
}

void add_scaled(double f, std::span<const document::SectionForce> x, std::span<document::SectionForce> y) {
    for (std::size_t i = 0; i < y.size(); ++i) add_scaled(f, x[i].forces, y[i].forces);
}

// The record of `like` with every block it holds at 0: the start of a sum.
document::MemberResult zero_member_like(const document::MemberResult& like) {
    document::MemberResult r;
    if (like.start_node_forces) r.start_node_forces.emplace();
    if (like.end_node_forces) r.end_node_forces.emplace();
    if (like.local_start_forces) r.local_start_forces.emplace();
    if (like.local_end_forces) r.local_end_forces.emplace();
    if (like.local_displacement_start_node) r.local_displacement_start_node.emplace();
    if (like.local_displacement_end_node) r.local_displacement_end_node.emplace();
    // Formed again once the sum stands (form_envelopes).
    if (like.maximums) r.maximums.emplace();
    if (like.minimums) r.minimums.emplace();
    if (like.local_maximums) r.local_maximums.emplace();
    if (like.local_minimums) r.local_minimums.emplace();
    r.section_forces = zero_stations_like(like.section_forces);
    r.internal_force_series = zero_stations_like(like.internal_force_series);
    return r;
}

template <class Block>
void add_scaled(double f, const std::optional<Block>& x, std::optional<Block>& y) {
    if (x) add_scaled(f, *x, *y);
}

void add_scaled(double f, const document::MemberResult& x, document::MemberResult& y) {
    add_scaled(f, x.start_node_forces, y.start_node_forces);
    add_scaled(f, x.end_node_forces, y.end_node_forces);
    add_scaled(f, x.local_start_forces, y.local_start_forces);
    add_scaled(f, x.local_end_forces, y.local_end_forces);
    add_scaled(f, x.local_displacement_start_node, y.local_displacement_start_node);
    add_scaled(f, x.local_displacement_end_node, y.local_displacement_end_node);
    add_scaled(f, x.section_forces, y.section_forces);
    add_scaled(f, x.internal_force_series, y.internal_force_series);
}

// The members of `a` and `b` can be summed: the same ids of empty records,
// the same flat arrays (ids, blocks, units), the same records, each of the
// same blocks and one that a sum can give.
bool same_member_shape(const model::PreparedModel& prepared, const SolvedSet& a, const SolvedSet& b) {
    const document::MemberEndForceArrays &x = a.member_end_forces, &y = b.member_end_forces;
    if (a.member_stubs != b.member_stubs || x.ids != y.ids || x.blocks != y.blocks ||
        x.values.size() != y.values.size() || x.force != y.force || x.moment != y.moment ||
        x.bimoment != y.bimoment || a.member_results.size() != b.member_results.size())
        return false;
    auto other = b.member_results.begin();
    for (const auto& [id, record] : a.member_results) {
        const document::Member* member = elements::find_record(prepared.context().members, id);
        if (other->first != id || !summable(record, member) || !same_blocks(record, other->second)) return false;
        ++other;
    }
    return true;
}

// The envelopes of a summed record, formed as recovery forms them, those the
// record does not keep dropped again.
void form_envelopes(const model::PreparedModel& prepared, std::uint32_t id, document::MemberResult& r) {
    if (!holds_envelopes(r)) return;
    const bool kept[] = {r.maximums.has_value(), r.minimums.has_value(), r.local_maximums.has_value(),
                         r.local_minimums.has_value()};
    const document::Member& member = *elements::find_record(prepared.context().members, id);
    if (!is_beam(member)) {
        fill_end_envelopes(r);
    } else {
        const elements::NodeMap& nodes = prepared.context().nodes;
        const elements::Matrix14 t =
            elements::member_transformation(member.rotation_angle, elements::member_start_position(member, nodes),
                                            elements::member_end_position(member, nodes));
        fill_beam_envelopes(elements::rotation_block(t), r);
    }
    std::optional<NodeForces>* blocks[] = {&r.maximums, &r.minimums, &r.local_maximums, &r.local_minimums};
    for (std::size_t k = 0; k < std::size(blocks); ++k)
        if (!kept[k]) blocks[k]->reset();
}

// A set whose results are the linear response to its loads, over the
// layout of `dof_count` DOFs with `reaction_count` reactions kept.
bool superposable(const SolvedSet& set, std::size_t dof_count, std::size_t reaction_count) {
    return set.reference.kind() == model::ResultKind::LoadCase && set.errors.empty() && !set.stiffness_regularised &&
           set.slack_mechanism.empty() && set.displacement.size() == dof_count &&
           set.reactions.size() == reaction_count;
}

}  // namespace

LoadCaseSetIndex load_case_set_index(const ResultSets& sets) {
    LoadCaseSetIndex index;
    for (const auto& [name, set] : sets.sets(model::ResultKind::LoadCase)) {
        const auto [it, inserted] = index.emplace(set.reference.id(), &set);
        if (!inserted) it->second = nullptr;
    }
    return index;
}

std::optional<SuperposedResults> superpose_combination_results(const model::PreparedModel& prepared,
                                                               const LoadCaseSetIndex& load_cases,
                                                               std::uint32_t combination_id) {
    const document::LoadCombination* combination = prepared.loads().load_combination(combination_id);
    if (combination == nullptr || combination->load_case_factors.empty()) return std::nullopt;

    // Every set first: all or nothing.
    const std::size_t n = prepared.dof_count();
    const std::size_t kept = document::kNodeArrayStride * reaction_node_ids(prepared.model()).size();
    std::vector<const SolvedSet*> cases;
    cases.reserve(combination->load_case_factors.size());
    for (const document::LoadCaseFactor& lf : combination->load_case_factors) {
        const auto it = load_cases.find(lf.load_case_id);
        if (it == load_cases.end() || it->second == nullptr || !superposable(*it->second, n, kept))
            return std::nullopt;
        cases.push_back(it->second);
    }
    const SolvedSet& first = *cases.front();
    const bool members = std::all_of(cases.begin(), cases.end(),
                                     [&](const SolvedSet* s) { return same_member_shape(prepared, *s, first); });

    SuperposedResults out;
    out.reactions.assign(kept, 0.0);
    for (const auto& [element_id, record] : first.plate_results)
        out.plate_results.emplace_hint(out.plate_results.end(), element_id, zero_plate_like(record));
    if (members) {
        SuperposedResults::Members& m = out.members.emplace();
        m.stubs = first.member_stubs;
        document::MemberEndForceArrays& a = m.end_forces;
        a.ids = first.member_end_forces.ids;
        a.blocks = first.member_end_forces.blocks;
        a.values.assign(first.member_end_forces.values.size(), 0.0);
        a.force = first.member_end_forces.force;
        a.moment = first.member_end_forces.moment;
        a.bimoment = first.member_end_forces.bimoment;
        for (const auto& [id, record] : first.member_results)
            m.records.emplace_hint(m.records.end(), id, zero_member_like(record));
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const double f = combination->load_case_factors[k].factor;
        const SolvedSet& s = *cases[k];
        add_scaled(f, s.reactions, out.reactions);
        if (!add_scaled(f, s.plate_results, out.plate_results)) return std::nullopt;
        if (!members) continue;
        add_scaled(f, s.member_end_forces.values, out.members->end_forces.values);
        auto record = out.members->records.begin();
        for (const auto& [id, x] : s.member_results) add_scaled(f, x, (record++)->second);
    }
    if (members)
        for (auto& [id, record] : out.members->records) form_envelopes(prepared, id, record);
    return out;
}

}  // namespace zelk::recovery
