// The mesh of a calculation in the document it returns: the nodes and plate
// elements that meshing made on the working copy, in the document's units,
// take the place of those the document held from an earlier calculation, so
// that every node a result names is a node of the document, and the
// document solved again is meshed anew the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "document/model.hpp"

namespace zelk::pipeline {

struct GeneratedMesh {
    std::vector<document::Node> nodes;
    std::vector<document::PlateElement> elements;
    // Per plate surface, in the model's order: its elements' ids.
    std::vector<std::vector<std::uint32_t>> surface_elements;
};

// The nodes and elements meshing added to the SI working copy `meshed`, in
// the units of `given` (the document as read, whose surfaces give the
// elements' thickness and offset as written): coordinates times 1 /
// `length_factor`.
GeneratedMesh generated_mesh(const document::Model& meshed, const document::Model& given, double length_factor);

// Replaces in `returned` the nodes its `generated_node_ids` lists and the
// plate elements with a `source_surface_id` by `mesh`, appended in order, and
// sets each surface's `generated_plate_element_ids`.
void put_mesh_into(document::Model& returned, GeneratedMesh mesh);

}  // namespace zelk::pipeline
