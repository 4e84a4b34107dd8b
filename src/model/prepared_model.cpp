/*
 * Builds the shared model in one pass: the records settle in their members first, then the index
 * and DOF layout are made over them, then the plates, load indexes and load flags that read both.
 * A copy under other options runs through the same constructor, so it depends on the same order.
 */
#include "model/prepared_model.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>
#include <utility>

namespace zelk::model {

PreparedModel::PreparedModel(document::ZELK working, KeptBlocks kept, AnalysisPieces pieces)
    : model_(std::move(working.model)),
      analysis_(std::move(working.analysis)),
      document_units_(document::unit_factors_from_settings(working.settings.unit_settings)),
      kept_(kept),
      pieces_(std::move(pieces)) {
    for (document::Member& member : model_.members)
        if (const auto it = pieces_.drawn.find(member.id); it != pieces_.drawn.end()) member.drawn_member = it->second;
    if (!pieces_.internal_nodes.empty())
        std::copy_if(model_.nodes.begin(), model_.nodes.end(), std::back_inserter(drawn_nodes_),
                     [&](const document::Node& n) { return !internal_node(n.id); });
    // Formed in the body, not the initialiser list: `context_` is declared before `pieces_`, whose
    // hosted nodes the layout needs.
    context_ = elements::build_assembly_context(
        model_, elements::build_dof_layout(model_, elements::dof_layout_fingerprint(model_), pieces_.hosted_nodes));
    plates_ = plates::prepare_plates(model_, context_.nodes, context_.dof_layout->nodes, context_.materials,
                                     context_.dof_layout->plate_turns);
    loads_ = document::LoadIndex(analysis_);
    if (!plates_.empty()) plate_pressures_ = plates::PlatePressureIndexes(analysis_);

    // A load on a node the layout does not hold marks nothing: validation
    // refuses loads on nodes the model does not have.
    loaded_dofs_.assign(dof_count(), false);
    // `first` is 0 for forces and 3 for moments, so a moment along (0, 0, 1) marks only the node's
    // DOF 5. Flags are set and never cleared: opposite loads in two cases do not cancel.
    const auto mark = [&](const auto& actions, int first) {
        for (const auto& a : actions) {
            if (a.magnitude == 0.0 || std::isnan(a.magnitude)) continue;
            if (!context_.dof_layout->nodes.contains(a.node)) continue;
            for (int k = 0; k < 3; ++k) {
                const elements::DofIndex d = context_.dof_layout->node_dof(a.node, first + k);
                if (a.direction[static_cast<std::size_t>(k)] != 0.0 && d < loaded_dofs_.size()) loaded_dofs_[d] = true;
            }
        }
    };
    for (const document::LoadCase& c : analysis_.load_cases) {
        mark(c.nodal_loads, 0);
        mark(c.nodal_moments, 3);
    }
}

std::unique_ptr<PreparedModel> PreparedModel::with_options(const document::AnalysisOptions& options) const {
    document::ZELK working;
    working.model = model_;
    working.analysis = analysis_;
    working.analysis.options = options;
    auto copy = std::make_unique<PreparedModel>(std::move(working), kept_, pieces_);
    // `working` carries default settings, so the constructor derived its unit factors from those;
    // the factors of this model replace them.
    copy->document_units_ = document_units_;
    return copy;
}

std::vector<std::uint32_t> PreparedModel::drawn_member_ids(std::span<const std::uint32_t> ids) const {
    std::vector<std::uint32_t> out;
    out.reserve(ids.size());
    std::unordered_set<std::uint32_t> seen;
    // The first piece met fixes the place: if 11 and 12 are parts of 5, the list 11, 7, 12 gives
    // 5, 7.
    for (const std::uint32_t id : ids)
        if (const std::uint32_t drawn = drawn_member(id); seen.insert(drawn).second) out.push_back(drawn);
    return out;
}

}  // namespace zelk::model
