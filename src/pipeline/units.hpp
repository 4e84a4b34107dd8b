// The document's units and the working copy in SI units.
//
// Solvers compute in metres, newtons, kg/m3, pascals and radians. A
// document chooses its own units; the working copy of a call is converted
// once, in place, right after it is made, while the parsed document keeps
// the document's units and is what the call returns. Results go back with
// the length and force factors only.
#pragma once

#include "document/settings.hpp"
#include "document/unit_factors.hpp"
#include "document/zelk.hpp"

namespace zelk::pipeline {

using document::kDegreesToRadians;
using document::unit_factors_from_settings;
using document::UnitFactors;

// A factor within 1e-12 of 1 counts as 1: the fields it scales are left as
// they are.
inline bool factor_is_one(double factor) {
    const double d = factor - 1.0;
    return !(d > 1e-12 || d < -1e-12);
}

// Multiplies every unit-bearing input field of the working copy by the
// factor of the quantity its record table declares (json::Quantity) and
// turns member rotation angles from degrees into radians.
// Lengths, forces and their products (F/L, F·L, F·L², F/L², L², L⁴, L⁶) go
// through the length and force factors; moduli and yield stresses through
// the pressure factor, densities through the density factor. Nodal masses,
// fractions along members, directions, ratios, angles of shape commands,
// the analysis options and settings blocks, unity checks, the workspace and
// an input `results` block are not touched. Plate pressures are forces per
// area like surface loads. Cannot fail.
void scale_working_copy_to_si(document::ZELK& working, const UnitFactors& factors);

// Removes from every section what the analysis options switch off: the
// shear areas without shear deformation, `i_w` without warping, the shear
// centre without shear-centre coupling. Cannot fail.
void drop_disabled_section_properties(document::ZELK& working);

}  // namespace zelk::pipeline
