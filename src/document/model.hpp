// The structural model: thirteen lists and the workspace, and what plate
// meshing keeps in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "document/model_frame.hpp"
#include "document/model_sections.hpp"
#include "document/plates.hpp"
#include "json/record.hpp"

namespace zelk::document {

struct Model {
    std::vector<Node> nodes;
    std::vector<Member> members;
    std::vector<MemberSet> member_sets;
    std::vector<Material> materials;
    std::vector<Section> sections;
    std::vector<NodalSupport> nodal_supports;
    std::vector<NodalMass> nodal_masses;
    std::vector<MemberHinge> member_hinges;
    std::vector<ScissorHinge> scissor_hinges;
    std::vector<ShapePath> shape_paths;
    std::vector<PlateSurface> plate_surfaces;
    std::vector<PlateElement> plate_elements;
    Workspace workspace;

    // In memory only (never read or written): the ids of the nodes that the
    // last meshing of the plate surfaces added, ascending; the next meshing
    // removes them first. A model copy carries them.
    std::vector<std::uint32_t> generated_node_ids;
};

}  // namespace zelk::document

namespace zelk::json {

template <>
struct RecordDef<document::Model> {
    using R = document::Model;
    static constexpr std::string_view name = "Model";
    // The workspace is carried through as the document gives it.
    static constexpr auto fields = std::make_tuple(
        required("nodes", &R::nodes), required("members", &R::members), required("member_sets", &R::member_sets),
        required("materials", &R::materials), required("sections", &R::sections),
        required("nodal_supports", &R::nodal_supports), defaulted("nodal_masses", &R::nodal_masses),
        defaulted("member_hinges", &R::member_hinges), defaulted("scissor_hinges", &R::scissor_hinges),
        defaulted("shape_paths", &R::shape_paths), defaulted("plate_surfaces", &R::plate_surfaces),
        defaulted("plate_elements", &R::plate_elements),
        defaulted("workspace", &R::workspace).in(Quantity::Unconverted));
};

}  // namespace zelk::json
