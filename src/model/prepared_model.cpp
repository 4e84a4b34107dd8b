#include "model/prepared_model.hpp"

#include <algorithm>
#include <iterator>

#include <utility>

namespace zelk::model {

PreparedModel::PreparedModel(document::ZELK working, KeptBlocks kept, std::unordered_set<std::uint32_t> internal_nodes,
                             std::unordered_map<std::uint32_t, std::uint32_t> drawn)
    : model_(std::move(working.model)),
      analysis_(std::move(working.analysis)),
      document_units_(document::unit_factors_from_settings(working.settings.unit_settings)),
      kept_(kept),
      internal_nodes_(std::move(internal_nodes)),
      drawn_(std::move(drawn)) {
    if (!internal_nodes_.empty())
        std::copy_if(model_.nodes.begin(), model_.nodes.end(), std::back_inserter(drawn_nodes_),
                     [&](const document::Node& n) { return !internal_node(n.id); });
    context_ = elements::build_assembly_context(model_,
                                                elements::build_dof_layout(model_, elements::dof_layout_fingerprint(model_)));
    plates_ = plates::prepare_plates(model_, context_.nodes, context_.dof_layout->nodes, context_.materials);
}

}  // namespace zelk::model
