#include "linear/superposition.hpp"

#include "assembly/rigid_transform.hpp"
#include "elements/dof_layout.hpp"

namespace zelk::linear {

std::optional<assembly::DofVector> combination_displacement_by_superposition(const document::ZELK& model,
                                                                             std::uint32_t combination_id) {
    const document::LoadCombination* combination = nullptr;
    for (const auto& c : model.analysis.load_combinations)
        if (c.id == combination_id) {
            combination = &c;
            break;
        }
    if (combination == nullptr) return std::nullopt;

    const std::size_t n = static_cast<std::size_t>(elements::model_dof_layout(model)->total_dof_count());
    assembly::DofVector u(n, 0.0);
    for (const document::LoadCaseFactor& lf : combination->load_case_factors) {
        const document::LoadCase* load_case = nullptr;
        for (const auto& c : model.analysis.load_cases)
            if (c.id == lf.load_case_id) {
                load_case = &c;
                break;
            }
        if (load_case == nullptr || !model.results) return std::nullopt;
        const auto stored = model.results->loadcases.find(load_case->name);
        if (stored == model.results->loadcases.end()) return std::nullopt;

        assembly::DofVector v(n, 0.0);
        for (const auto& [node_id, d] : stored->second.displacement_nodes) {
            // A stored node outside the current numbering cannot be placed.
            if (node_id == 0 || 7 * static_cast<std::size_t>(node_id) > n) continue;
            const std::size_t b = 7 * (static_cast<std::size_t>(node_id) - 1);
            v[b + 0] = d.dx;
            v[b + 1] = d.dy;
            v[b + 2] = d.dz;
            v[b + 3] = d.rx;
            v[b + 4] = d.ry;
            v[b + 5] = d.rz;
        }
        assembly::restore_extra_dofs(model, stored->second.extra_dof_snapshot, v);
        for (std::size_t i = 0; i < n; ++i) u[i] += lf.factor * v[i];
    }
    return u;
}

}  // namespace zelk::linear
