// Look-ups by id that the element operations read: the record maps and the
// context that gathers them with the model's DOF layout.
//
// The maps point into the model's record lists and never copy a record; they
// must not outlive the model they were built from. Where an id occurs twice
// in a list, the map holds the later record. The prepared model builds its
// context once; the element operations only read it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "document/model.hpp"

namespace zelk::elements {

struct DofLayout;  // elements/dof_layout.hpp

using NodeMap = std::unordered_map<std::uint32_t, const document::Node*>;
using MaterialMap = std::unordered_map<std::uint32_t, const document::Material*>;
using SectionMap = std::unordered_map<std::uint32_t, const document::Section*>;
using HingeMap = std::unordered_map<std::uint32_t, const document::MemberHinge*>;
using SupportMap = std::unordered_map<std::uint32_t, const document::NodalSupport*>;

// Immutable once built; shared read-only by the workers of a parallel member
// loop.
struct AssemblyContext {
    MaterialMap materials;
    SectionMap sections;
    HingeMap member_hinges;
    SupportMap nodal_supports;
    NodeMap nodes;
    std::shared_ptr<const DofLayout> dof_layout;
};

// The record maps of `model` with `dof_layout` beside them. Never fails: an
// id that nothing carries simply finds nothing later.
AssemblyContext build_assembly_context(const document::Model& model, std::shared_ptr<const DofLayout> dof_layout);

// The record of `id` in `map`, or null.
template <class Map>
auto find_record(const Map& map, std::uint32_t id) -> typename Map::mapped_type {
    const auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
}

}  // namespace zelk::elements
