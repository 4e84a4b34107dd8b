// The cable element: a tension-only member that may sag under its own weight.
//
// Two forms. A straight axial tangent serves as the start stiffness of the
// assemblies. The elastic catenary gives, for the current end translations,
// the end forces, the end tensions and the 3 x 3 tangent of the end-to-end
// translation. Only the translations of the two ends take part; rotations and
// warping get a tiny regularisation in the element matrix.
//
// Rest length L0: `unstretched_length` when given (at least 1e-9); else the
// length that `pretension` stretches to the undeformed chord,
// L / (1 + P/EA); else the chord itself. A slack stiffness
// k_s = 1e-10 EA / L0 stays in every direction so that a slack cable never
// leaves a node without stiffness.
#pragma once

#include <optional>

#include "document/model_frame.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"

namespace zelk::elements {

struct CableElementState {
    Mat3 cable_tangent = Mat3::Zero();  // d(end force)/d(end - start translation), global axes
    Vec3 start_force = Vec3::Zero();    // force on the element at the start node, global axes
    Vec3 end_force = Vec3::Zero();      // force on the element at the end node, global axes
    double start_tension = 0.0;
    double end_tension = 0.0;
    // False when the catenary iteration failed and the straight-bar state
    // (with half the weight at each end) stands in for it.
    bool catenary_converged = true;
};

// k_s I + (EA/L0) e e^T along the undeformed chord e. None when the member
// has no section or its section or material is missing.
std::optional<Mat3> taut_cable_axial_tangent(const document::Member& member, const NodeMap& nodes,
                                             const MaterialMap& materials, const SectionMap& sections);

// The weight the cable carries inside its element: `weight_scale` (a weight
// per unit mass) x density x area x rest length; 0 when the member has no
// section or its section or material is missing.
double cable_weight(const document::Member& member, const NodeMap& nodes, const MaterialMap& materials,
                    const SectionMap& sections, double weight_scale);

// The cable's length at rest (the rule above); none when the member has no
// section or its section or material is missing.
std::optional<double> cable_rest_length(const document::Member& member, const NodeMap& nodes,
                                        const MaterialMap& materials, const SectionMap& sections);

// The cable's axial stiffness EA; none when the member has no section or its
// section or material is missing.
std::optional<double> cable_axial_stiffness(const document::Member& member, const MaterialMap& materials,
                                            const SectionMap& sections);

// The 14 x 14 global element matrix of a 3 x 3 tangent T: [T, -T; -T, T] on
// the translations of the two ends, and `regularisation` on the diagonal of
// the rotations and warping DOFs.
Matrix14 cable_element_matrix(const Mat3& tangent, double regularisation);

// The elastic catenary (or the straight bar when the weight is negligible)
// at the end translations u[0..2], u[7..9] (global axes). `gravity` is the
// unit gravity direction, `weight_scale` multiplies density x area into a
// weight per length, which counts only when `self_weight` is set.
// None when the member has no section or its section or material is missing.
std::optional<CableElementState> catenary_cable_stiffness(const document::Member& member, const NodeMap& nodes,
                                                          const MaterialMap& materials, const SectionMap& sections,
                                                          const Vector14& u, const Vec3& gravity,
                                                          double weight_scale, bool self_weight);

}  // namespace zelk::elements
