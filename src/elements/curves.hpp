// Curve-driven springs beyond the single hinge DOF: the current secants of
// every hinge curve DOF of a model, and the spring stiffness of one support
// DOF, which may follow a support stiffness curve.
//
// The evaluation of one hinge DOF (`hinge_curve_stiffness`, the
// moment-rotation diagram, the curve interpolation) and the second-order
// state it reads live in hinge_curves.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "document/model.hpp"
#include "document/model_frame.hpp"
#include "elements/hinge_curves.hpp"

namespace zelk::elements {

// The current secant of one hinge curve DOF.
struct HingeCurveStiffness {
    std::uint8_t dof = 0;  // 0..5: vx, vy, vz, mx, my, mz
    std::uint32_t member_id = 0;
    std::uint8_t end = 0;  // 0 start, 1 end
    double stiffness = 0.0;
};

// Current secants of every hinge DOF that carries a curve, by member (model
// order), then end (start first), then DOF.
std::vector<HingeCurveStiffness> update_hinge_curve_stiffness(const document::Model& model,
                                                              const MemberHingeEndForces& hinge_end_forces);

// Spring stiffness of one support DOF: from its stiffness curve (checked at
// every call) at the support value the curve depends on, else from the
// condition type. None: no spring. Throws zelk::Error with the user message
// for a bad curve or a spring without a positive stiffness.
// `axis` is "X", "Y", "Z" or "Warp"; `kind` is "displacement", "rotation" or
// "warping"; `values` are UX, UY, UZ, RX, RY, RZ of the supported node.
std::optional<double> support_condition_stiffness(const document::SupportCondition& condition,
                                                  std::uint32_t support_id, std::string_view axis,
                                                  std::string_view kind,
                                                  const std::optional<std::array<double, 6>>& values,
                                                  bool one_way_active);

}  // namespace zelk::elements
