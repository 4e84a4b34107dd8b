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
#include <optional>
#include <unordered_map>
#include <vector>

#include "document/model.hpp"

namespace zelk::elements {

struct DofLayout;  // elements/dof_layout.hpp

using NodeMap = std::unordered_map<std::uint32_t, const document::Node*>;
using MaterialMap = std::unordered_map<std::uint32_t, const document::Material*>;
using SectionMap = std::unordered_map<std::uint32_t, const document::Section*>;
using HingeMap = std::unordered_map<std::uint32_t, const document::MemberHinge*>;
using SupportMap = std::unordered_map<std::uint32_t, const document::NodalSupport*>;
using MemberMap = std::unordered_map<std::uint32_t, const document::Member*>;

// What a Rigid member standing in as a stiff member is measured against
// (elements/member_stiffness): the members that are not Rigid and meet its
// rigid group (the Rigid members joined to it through shared nodes), else
// every such member of the model. Of them, the largest stiffness at an end
// against a translation (E A / L or 12 E I / L³, I the larger second moment)
// and against a turn (4 E I / L), and the member stiffest against a turn,
// the smaller id where two are as stiff: neither the order of the lists nor
// which member of a group is asked changes it.
struct RigidReference {
    const document::Member* stiffest = nullptr;  // null: nothing to measure against
    double translation = 0.0;
    double rotation = 0.0;
};

// Per Rigid member id; made once, for a model with rigid members.
struct RigidReferences {
    const std::vector<document::Member>* members = nullptr;  // the list indexed; null: no index
    std::size_t member_count = 0;                            // its length when indexed
    std::unordered_map<std::uint32_t, RigidReference> of_member;
};

// Immutable once built; shared read-only by the workers of a parallel member
// loop.
struct AssemblyContext {
    MaterialMap materials;
    SectionMap sections;
    HingeMap member_hinges;
    SupportMap nodal_supports;
    NodeMap nodes;
    MemberMap members;  // a repeated id: the last member of the list
    std::shared_ptr<const DofLayout> dof_layout;
    RigidReferences rigid_references;
};

// The record maps of `model` with `dof_layout` beside them. Never fails: an
// id that nothing carries simply finds nothing later.
AssemblyContext build_assembly_context(const document::Model& model, std::shared_ptr<const DofLayout> dof_layout);

// The references of every Rigid member of `model`, measured with the records
// of `context` (`member_end_stiffness`).
RigidReferences index_rigid_references(const document::Model& model, const AssemblyContext& context);

// The reference of Rigid member `member`: from the context's index when it
// was made from `model.members` (at its present length), otherwise indexed
// afresh.
RigidReference rigid_reference(const document::Model& model, const document::Member& member,
                               const AssemblyContext& context);

// The record of `id` in `map`, or null.
template <class Map>
auto find_record(const Map& map, std::uint32_t id) -> typename Map::mapped_type {
    const auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
}

// Ids for the records the engine adds to a model (nodes of a mesh, nodes and
// pieces of split members): above the largest id of the list's records, and
// once the ids reach the largest 32-bit value, the ids from 1 up that no
// record carries. Never 0, never an id given out before.
class FreshIds {
public:
    template <class Record>
    explicit FreshIds(const std::vector<Record>& records) {
        taken_.reserve(records.size());
        for (const Record& r : records) taken_.push_back(r.id);
        start();
    }
    // The next id, or none when every id from 1 up is taken.
    std::optional<std::uint32_t> next();

private:
    void start();

    std::vector<std::uint32_t> taken_;  // the list's ids, ascending, without repeats
    std::uint64_t candidate_ = 1;
    bool filling_gaps_ = false;
    std::size_t passed_ = 0;  // the taken ids below the candidate while filling gaps
};

// A member's section and that section's material, each null when it is not
// found (both for a member without a section id).
struct SectionAndMaterial {
    const document::Section* section = nullptr;
    const document::Material* material = nullptr;

    // Both found: what a member's elastic properties are read from.
    bool complete() const { return material != nullptr; }
};

inline SectionAndMaterial find_section_and_material(const document::Member& member, const SectionMap& sections,
                                                    const MaterialMap& materials) {
    SectionAndMaterial out;
    out.section = member.section ? find_record(sections, *member.section) : nullptr;
    out.material = out.section != nullptr ? find_record(materials, out.section->material) : nullptr;
    return out;
}

}  // namespace zelk::elements
