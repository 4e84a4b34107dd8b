#include "elements/record_maps.hpp"

#include <utility>

namespace zelk::elements {
namespace {

// Later records replace earlier ones with the same id.
template <class Map, class Record>
void fill_map(Map& map, const std::vector<Record>& records) {
    map.reserve(records.size());
    for (const Record& r : records) map.insert_or_assign(r.id, &r);
}

}  // namespace

AssemblyContext build_assembly_context(const document::Model& model, std::shared_ptr<const DofLayout> dof_layout) {
    AssemblyContext context;
    fill_map(context.materials, model.materials);
    fill_map(context.sections, model.sections);
    fill_map(context.member_hinges, model.member_hinges);
    fill_map(context.nodal_supports, model.nodal_supports);
    fill_map(context.nodes, model.nodes);
    context.dof_layout = std::move(dof_layout);
    return context;
}

}  // namespace zelk::elements
