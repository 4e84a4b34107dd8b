// The factors from the document's units to SI units, shared by the
// conversion of the working copy and by the unity checks, which read the
// returned document in its own units.
#pragma once

#include <array>
#include <cstddef>

#include "document/settings.hpp"

namespace zelk::document {

// Each factor is the number of SI units in one document unit.
struct UnitFactors {
    double length_factor = 1.0;    // mm 0.001, cm 0.01, m 1
    double force_factor = 1.0;     // N 1, kN 1000
    double density_factor = 1.0;   // kg/m3 1, kg/mm3 1e9
    double pressure_factor = 1.0;  // Pa 1, kPa 1e3, MPa 1e6, GPa 1e9
};

inline constexpr double kDegreesToRadians = 0.017453292519943295;  // pi / 180

inline UnitFactors unit_factors_from_settings(const UnitSettings& settings) {
    constexpr std::array<double, 3> kLengthFactors{0.001, 0.01, 1.0};      // mm, cm, m
    constexpr std::array<double, 4> kPressureFactors{1.0, 1e3, 1e6, 1e9};  // Pa, kPa, MPa, GPa
    UnitFactors u;
    u.length_factor = kLengthFactors.at(static_cast<std::size_t>(settings.lengthUnit));
    u.force_factor = settings.forceUnit == ForceUnit::kN ? 1000.0 : 1.0;
    u.density_factor = settings.densityUnit == DensityUnit::kg_mm3 ? 1e9 : 1.0;
    u.pressure_factor = kPressureFactors.at(static_cast<std::size_t>(settings.pressureUnit));
    return u;
}

}  // namespace zelk::document
