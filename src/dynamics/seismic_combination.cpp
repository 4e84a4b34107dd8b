#include "dynamics/seismic_combination.hpp"

#include <utility>

#include "core/error.hpp"

namespace zelk::dynamics {

namespace {

constexpr char kBlockAfterFilter[] = "member-result block read after result_filter strip (internal ordering bug)";

template <class Block>
const Block& block_of(const std::optional<Block>& block) {
    if (!block) throw InternalError(kBlockAfterFilter);
    return *block;
}

template <class Map>
const typename Map::mapped_type& entry_of(const Map& map, std::uint32_t id, const char* what) {
    const auto it = map.find(id);
    if (it == map.end())
        throw InternalError(std::string("seismic combination: a result set lacks ") + what + " " +
                            std::to_string(id));
    return it->second;
}

document::NodeForces scaled(const document::NodeForces& f, double s) {
    return {s * f.fx, s * f.fy, s * f.fz, s * f.mx, s * f.my, s * f.mz, s * f.bw};
}
document::NodeDisplacement scaled(const document::NodeDisplacement& d, double s) {
    return {s * d.dx, s * d.dy, s * d.dz, s * d.rx, s * d.ry, s * d.rz, s * d.warp};
}
document::NodeForces negated(const document::NodeForces& f) { return scaled(f, -1.0); }

// The rule over one record of every set, each record read by `pick` and
// weighted by its set's factor.
template <class Record, class Pick>
Record combine_one(std::span<const WeightedSet> sets, const CombinationRule& rule, std::vector<Record>& scratch,
                   Pick&& pick) {
    scratch.clear();
    for (const WeightedSet& s : sets) scratch.push_back(scaled(pick(*s.set), s.factor));
    return rule(std::span<const Record>(scratch));
}

}  // namespace

document::NodeForces CombinationRule::operator()(std::span<const document::NodeForces> records) const {
    switch (kind_) {
        case Kind::Cqc: return cqc_combine(records, *rho_);
        case Kind::Percent30: return percent30_combine(records);
        case Kind::Srss: break;
    }
    return srss_combine(records);
}

document::NodeDisplacement CombinationRule::operator()(std::span<const document::NodeDisplacement> records) const {
    switch (kind_) {
        case Kind::Cqc: return cqc_combine(records, *rho_);
        case Kind::Percent30: return percent30_combine(records);
        case Kind::Srss: break;
    }
    return srss_combine(records);
}

double CombinationRule::operator()(std::span<const double> values) const {
    switch (kind_) {
        case Kind::Cqc: return cqc_value(values, *rho_);
        case Kind::Percent30: return percent30_value(values);
        case Kind::Srss: break;
    }
    return srss_value(values);
}

document::Results combine_result_sets(std::span<const WeightedSet> sets, const CombinationRule& rule,
                                      std::string name) {
    if (sets.empty()) throw InternalError("combine_result_sets: no result sets");
    const document::Results& first = *sets.front().set;
    document::Results out;
    out.name = std::move(name);
    out.result_type = document::ResultType::load_combination(0);

    std::vector<document::NodeDisplacement> displacements;
    std::vector<document::NodeForces> forces;
    for (const auto& [id, ignored] : first.displacement_nodes) {
        out.displacement_nodes.emplace_hint(
            out.displacement_nodes.end(), id,
            combine_one(sets, rule, displacements,
                        [id](const document::Results& r) { return entry_of(r.displacement_nodes, id, "node"); }));
    }
    for (const auto& [id, reaction] : first.reaction_nodes) {
        document::ReactionNodeResult combined = reaction;
        combined.nodal_forces = combine_one(sets, rule, forces, [id](const document::Results& r) {
            return entry_of(r.reaction_nodes, id, "reaction node").nodal_forces;
        });
        out.reaction_nodes.emplace_hint(out.reaction_nodes.end(), id, combined);
    }
    for (const auto& [id, member] : first.member_results) {
        const auto of = [id](const document::Results& r) -> const document::MemberResult& {
            return entry_of(r.member_results, id, "member");
        };
        const auto forces_block = [&](std::optional<document::NodeForces> document::MemberResult::*block) {
            return combine_one(sets, rule, forces,
                               [&](const document::Results& r) { return block_of(of(r).*block); });
        };
        const auto displacement_block = [&](std::optional<document::NodeDisplacement> document::MemberResult::*block) {
            return combine_one(sets, rule, displacements,
                               [&](const document::Results& r) { return block_of(of(r).*block); });
        };
        document::MemberResult m;
        m.start_node_forces = forces_block(&document::MemberResult::start_node_forces);
        m.end_node_forces = forces_block(&document::MemberResult::end_node_forces);
        m.local_start_forces = forces_block(&document::MemberResult::local_start_forces);
        m.local_end_forces = forces_block(&document::MemberResult::local_end_forces);
        m.local_displacement_start_node = displacement_block(&document::MemberResult::local_displacement_start_node);
        m.local_displacement_end_node = displacement_block(&document::MemberResult::local_displacement_end_node);
        m.section_forces.reserve(member.section_forces.size());
        for (std::size_t i = 0; i < member.section_forces.size(); ++i) {
            const document::NodeForces f = combine_one(sets, rule, forces, [&](const document::Results& r) {
                const std::vector<document::SectionForce>& stations = of(r).section_forces;
                if (i >= stations.size()) throw InternalError("seismic combination: a member lacks a station");
                return stations[i].forces;
            });
            m.section_forces.push_back({member.section_forces[i].x_frac, f});
        }

        // Global envelope from the global blocks, member-axes envelope from
        // the member-axes blocks and the stations: never one over both.
        const document::NodeForces global_ends[] = {*m.start_node_forces, *m.end_node_forces};
        m.maximums = max_abs_components(std::span<const document::NodeForces>(global_ends));
        m.minimums = negated(*m.maximums);
        forces.assign({*m.local_start_forces, *m.local_end_forces});
        for (const document::SectionForce& s : m.section_forces) forces.push_back(s.forces);
        m.local_maximums = max_abs_components(std::span<const document::NodeForces>(forces));
        m.local_minimums = negated(*m.local_maximums);

        m.internal_force_series.reserve(m.section_forces.size() + 2);
        m.internal_force_series.push_back({0.0, *m.local_start_forces});
        m.internal_force_series.insert(m.internal_force_series.end(), m.section_forces.begin(),
                                       m.section_forces.end());
        m.internal_force_series.push_back({1.0, negated(*m.local_end_forces)});
        out.member_results.emplace_hint(out.member_results.end(), id, std::move(m));
    }
    out.summary.total_displacements = out.displacement_nodes.size();
    out.summary.total_reaction_forces = out.reaction_nodes.size();
    out.summary.total_member_forces = out.member_results.size();
    out.summary.total_plate_forces = 0;
    return out;
}

document::Results combine_seismic_directions(std::span<const document::Results> sets, bool percent30,
                                             std::string name) {
    if (sets.empty()) {
        document::Results empty;
        empty.name = std::move(name);
        empty.result_type = document::ResultType::load_combination(0);
        return empty;
    }
    std::vector<WeightedSet> weighted;
    weighted.reserve(sets.size());
    for (const document::Results& s : sets) weighted.push_back({&s, 1.0});
    return combine_result_sets(weighted, percent30 ? CombinationRule::percent30() : CombinationRule::srss(),
                               std::move(name));
}

}  // namespace zelk::dynamics
