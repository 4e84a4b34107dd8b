// The document's units and the working copy in SI units.
//
// Solvers compute in metres, newtons, kg/m3, pascals and radians. A
// document chooses its own units; the working copy of a call is converted
// once, in place, right after it is made, while the parsed document keeps
// the document's units and is what the call returns. Results go back with
// the length and force factors only.
#pragma once

#include "document/settings.hpp"
#include "document/zelk.hpp"

namespace zelk::pipeline {

// Each factor is the number of SI units in one document unit.
struct UnitFactors {
    double length_factor = 1.0;    // mm 0.001, cm 0.01, m 1
    double force_factor = 1.0;     // N 1, kN 1000
    double density_factor = 1.0;   // kg/m3 1, kg/mm3 1e9
    double pressure_factor = 1.0;  // Pa 1, kPa 1e3, MPa 1e6, GPa 1e9
};

inline constexpr double kDegreesToRadians = 0.017453292519943295;  // pi / 180

// A factor within 1e-12 of 1 counts as 1: the fields it scales are left as
// they are.
inline bool factor_is_one(double factor) {
    const double d = factor - 1.0;
    return !(d > 1e-12 || d < -1e-12);
}

UnitFactors unit_factors_from_settings(const document::UnitSettings& settings);

// Multiplies every unit-bearing input field of the working copy by its
// factor and turns member rotation angles from degrees into radians.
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
