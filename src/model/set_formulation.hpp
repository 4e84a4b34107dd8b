// How the state of a solved set was found, which decides how its member end
// forces, reactions and member results are read from its displacement: to
// first order, along the undeformed member axes; to second order with the
// geometric stiffness of the P-Delta form; or to second order with the
// corotational correction in force (the forces in the corotated frames, the
// axial force from the change of the chord's length). One value instead of a
// pair of flags, so that no call can ask for a corotational state that is
// not of second order.
#pragma once

#include <cstdint>

namespace zelk::model {

enum class SetFormulation : std::uint8_t { FirstOrder, PDelta, Corotational };

// P-Delta or corotational.
constexpr bool is_second_order(SetFormulation formulation) { return formulation != SetFormulation::FirstOrder; }

}  // namespace zelk::model
