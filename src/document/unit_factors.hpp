// The factors from the document's units to SI units, shared by the
// conversion of the working copy and by the unity checks, which read the
// returned document in its own units.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/numfmt.hpp"
#include "document/settings.hpp"

namespace zelk::document {

// Each factor is the number of SI units in one document unit.
struct UnitFactors {
    double length_factor = 1.0;    // mm 0.001, cm 0.01, m 1
    double force_factor = 1.0;     // N 1, kN 1000
    double density_factor = 1.0;   // kg/m3 1, kg/mm3 1e9
    double pressure_factor = 1.0;  // Pa 1, kPa 1e3, MPa 1e6, GPa 1e9
    // The names of the length and force units, as the document writes them.
    std::string_view length_unit = "m";
    std::string_view force_unit = "N";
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
    u.length_unit = json::written_name(settings.lengthUnit);
    u.force_unit = json::written_name(settings.forceUnit);
    return u;
}

// The factors of the quantities made of lengths and forces, each product
// formed once and in one order: the working copy is converted by them, and
// the unity checks take the returned document's values to SI by them, so a
// check reads a section's properties in SI exactly as the analysis did.
struct QuantityFactors {
    double length;
    double force;
    double moment;            // F·L
    double bimoment;          // F·L²
    double force_per_length;  // F/L
    double force_per_area;    // F/L²
    double area;              // L²
    double section_modulus;   // L³
    double second_moment;     // L⁴
    double warping_constant;  // L⁶
};

inline QuantityFactors quantity_factors(const UnitFactors& u) {
    const double l = u.length_factor;
    const double f = u.force_factor;
    const double l2 = l * l;
    const double l4 = l2 * l2;
    return {l, f, f * l, f * l2, f / l, f / l2, l2, l2 * l, l4, l4 * l2};
}

// A length, force or moment that a message quotes, given in SI: in the
// document's unit, three decimals in the short scientific form, and the
// unit's name ("1.250e3 mm", "4.500e1 kN", "2.000e0 kN·m").
inline constexpr int kMessageQuantityDecimals = 3;

inline std::string quoted_length(double metres, const UnitFactors& units) {
    return sci_f64_text(metres / units.length_factor, kMessageQuantityDecimals) + " " + std::string(units.length_unit);
}

inline std::string quoted_force(double newtons, const UnitFactors& units) {
    return sci_f64_text(newtons / units.force_factor, kMessageQuantityDecimals) + " " + std::string(units.force_unit);
}

inline std::string quoted_moment(double newton_metres, const UnitFactors& units) {
    return sci_f64_text(newton_metres / (units.force_factor * units.length_factor), kMessageQuantityDecimals) + " " +
           std::string(units.force_unit) + "\u00b7" + std::string(units.length_unit);
}

}  // namespace zelk::document
