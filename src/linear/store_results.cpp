#include "linear/store_results.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "assembly/rigid_transform.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "linear/node_records.hpp"

namespace zelk::linear {

namespace {

document::Results build_record(const document::ZELK& model, std::string name, ResultKind kind, std::uint32_t id,
                               std::span<const double> u, std::span<const double> reactions,
                               const elements::ActiveSet& active_set, bool second_order, bool corotational,
                               std::optional<MemberResults> member_results) {
    for (const double x : u)
        if (!std::isfinite(x))
            throw Error("non_finite_solution: displacement vector for '" + name +
                        "' contains NaN/Inf — the system is singular or numerically degenerate");

    document::Results r;
    if (member_results)
        r.member_results = std::move(*member_results);
    else
        r.member_results = recovery::recover_member_results(model, kind, id, u, active_set, second_order,
                                                            corotational, elements::MemberHingeEndForces{});
    // Plate results join here with the plate element code; a model without
    // plate elements has none.
    r.displacement_nodes = collect_node_displacements(model, u);
    r.reaction_nodes = collect_reaction_records(model, reactions);
    r.summary.total_displacements = r.displacement_nodes.size();
    r.summary.total_reaction_forces = model.model.nodal_supports.size();
    r.summary.total_member_forces = model.model.members.size();
    r.summary.total_plate_forces = r.plate_results.size();
    r.extra_dof_snapshot = assembly::capture_extra_dofs(model, u);
    r.name = std::move(name);
    r.result_type = kind == ResultKind::LoadCombination ? document::ResultType::load_combination(id)
                                                        : document::ResultType::load_case(id);
    return r;
}

}  // namespace

document::ResultSetMap& result_map(document::ResultsBundle& bundle, ResultKind kind) {
    return kind == ResultKind::LoadCombination ? bundle.loadcombinations : bundle.loadcases;
}

const document::Results& store_case_results(document::ZELK& model, std::string name, ResultKind kind,
                                            std::uint32_t id, std::span<const double> u,
                                            std::span<const double> reactions,
                                            const elements::ActiveSet& active_set, bool second_order,
                                            bool corotational, std::optional<MemberResults> member_results) {
    document::Results record = build_record(model, name, kind, id, u, reactions, active_set, second_order,
                                            corotational, std::move(member_results));
    return store_result_set(model, std::move(record), kind);
}

const document::Results& store_result_set(document::ZELK& model, document::Results record, ResultKind kind) {
    if (!model.results) model.results.emplace();
    document::ResultSetMap& map = result_map(*model.results, kind);

    const std::string name = record.name;
    std::string final_name = name;
    if (map.contains(final_name)) {
        for (std::uint64_t n = 2;; ++n) {
            final_name = name + " (" + std::to_string(n) + ")";
            if (!map.contains(final_name)) break;
        }
        logging::warn(kResultsLogTarget,
                      kind == ResultKind::LoadCombination ? "Duplicate load combination name '{}', renamed to '{}'"
                                                          : "Duplicate load case name '{}', renamed to '{}'",
                      name, final_name);
    }
    record.name = final_name;
    return map.insert_or_assign(std::move(final_name), std::move(record)).first->second;
}

document::Results results_from_displacement(const document::ZELK& model, std::string name, std::uint32_t id,
                                            std::span<const double> u, std::span<const double> reactions,
                                            const elements::ActiveSet& active_set,
                                            std::optional<MemberResults> member_results) {
    return build_record(model, std::move(name), ResultKind::LoadCombination, id, u, reactions, active_set, false,
                        false, std::move(member_results));
}

}  // namespace zelk::linear
