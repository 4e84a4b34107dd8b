/*
 * Adds up stored load-case displacements, scaled by the combination's factors, into one vector
 * over the DOF layout; a failed lookup returns at once and drops the partial sum.
 */
#include "linear/superposition.hpp"

#include "linear/node_records.hpp"

namespace zelk::linear {

std::optional<model::DofVector> combination_displacement_by_superposition(const model::PreparedModel& prepared,
                                                                          const recovery::ResultSets& sets,
                                                                          std::uint32_t combination_id) {
    const document::LoadCombination* combination = prepared.loads().load_combination(combination_id);
    if (combination == nullptr) return std::nullopt;

    const std::size_t n = prepared.dof_count();
    // A combination without factors returns this zero vector, which is not the same as no result.
    model::DofVector u(n, 0.0);
    for (const document::LoadCaseFactor& lf : combination->load_case_factors) {
        const document::LoadCase* load_case = prepared.loads().load_case(lf.load_case_id);
        if (load_case == nullptr) return std::nullopt;
        const recovery::SolvedSet* stored = sets.find(model::ResultKind::LoadCase, load_case->name);
        if (stored == nullptr) return std::nullopt;

        const model::DofVector v = recorded_displacement(prepared, stored->displacement, false);
        // Factors 1.2 and 1.5 on entries 0.010 and 0.004 give 0.012 + 0.006 = 0.018 at that DOF.
        for (std::size_t i = 0; i < n; ++i) u[i] += lf.factor * v[i];
    }
    return u;
}

}  // namespace zelk::linear
