// Where a member's 14 element DOFs sit in the global numbering, and moving
// values between the element and the global system through that map. Putting
// element matrices into a global matrix is the assembly's
// (assembly/element_assembly.hpp).
//
// For most members the map is 14 global indices (`Direct`). A member end that
// a scissor hinge with User axes ties to connector DOFs has DOFs that are
// combinations of global DOFs; its map (`Transformed`) carries the
// combination as a 14 x n matrix over the n global DOFs the element depends
// on, and gather, scatter and assembly work through it unchanged.
//
// Global vectors are dense columns of `total_dof_count` entries of the same
// layout. An index beyond them is a broken invariant of the caller
// (InternalError "Matrix index out of bounds.").
#pragma once

#include <array>
#include <span>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "document/model_frame.hpp"
#include "elements/dof_layout.hpp"
#include "elements/member_frame.hpp"

namespace zelk::elements {

struct ElementDofMap {
    // Start ux .. warping, then end ux .. warping. A member whose two ends lie
    // at one node names an index twice; both contributions add up there.
    struct Direct {
        std::array<DofIndex, 14> indices{};
    };
    // Element DOF l = sum over j of transform(l, j) u[dofs[j]]; `dofs` sorted
    // ascending without repeats.
    struct Transformed {
        std::vector<DofIndex> dofs;
        Eigen::Matrix<double, 14, Eigen::Dynamic> transform;
    };

    std::variant<Direct, Transformed> form;

    bool is_direct() const { return std::holds_alternative<Direct>(form); }
    const Direct& direct() const { return std::get<Direct>(form); }
    const Transformed& transformed() const { return std::get<Transformed>(form); }
};

// The member's map: its nodes' DOFs, replaced per end by the layout's
// overrides, or `Transformed` when either end has rows.
ElementDofMap member_end_dofs(const DofLayout& layout, const document::Member& member);

// The element's 14 values out of the global vector u.
Vector14 element_dof_gather(const ElementDofMap& map, std::span<const double> u);

// g += the element vector f, through the map (transform^T f for a
// `Transformed` map).
void element_dof_scatter(const ElementDofMap& map, const Vector14& f, std::span<double> g);

// f += the internal forces of the connector springs at the displacements u:
// d = (sum of coefficient x u[dof] - u[connector]) x stiffness goes to each
// term's DOF times its coefficient, and -d to the connector DOF.
void add_connector_spring_forces(std::span<const ConnectorSpring> springs, std::span<const double> u,
                                 std::span<double> f);

}  // namespace zelk::elements
