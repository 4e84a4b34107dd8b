// The `settings` block: general information and the document's units.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/record.hpp"

namespace zelk::document {

enum class UnitSystem : std::uint8_t { metric, imperial };
// The order counts: unit_factors_from_settings uses the enumerator's value as an index into its
// factors {0.001, 0.01, 1.0}, so cm, value 1, gives 0.01. A unit added or moved here must change
// there and in `written` below too.
enum class LengthUnit : std::uint8_t { mm, cm, m };
// No index into a table: the factor is 1000 for kN and 1 for anything else, so a further unit
// needs its own case in unit_factors_from_settings. DensityUnit works the same way, with 1e9 for
// kg_mm3.
enum class ForceUnit : std::uint8_t { N, kN };
enum class DensityUnit : std::uint8_t { kg_m3, kg_mm3 };
// Indexes its factors by value, as LengthUnit does: MPa is 2 and gives 1e6.
enum class PressureUnit : std::uint8_t { Pa, kPa, MPa, GPa };

struct GeneralInfo {
    std::string project_name;
    std::string author;
    std::string version;
};

// The default units are SI, so all four factors are then 1. The factors come from the four unit
// fields alone; `system` does not change them.
struct UnitSettings {
    UnitSystem system = UnitSystem::metric;
    LengthUnit lengthUnit = LengthUnit::m;
    ForceUnit forceUnit = ForceUnit::N;
    DensityUnit densityUnit = DensityUnit::kg_m3;
    PressureUnit pressureUnit = PressureUnit::Pa;
};

struct Settings {
    GeneralInfo general_info;
    UnitSettings unit_settings;
};

}  // namespace zelk::document

namespace zelk::json {

template <>
struct EnumDef<document::UnitSystem> {
    using E = document::UnitSystem;
    // exact_names gets the names without their enumerators, so a name's position has to be its
    // enumerator's value: "imperial" stands at 1, as in UnitSystem.
    static constexpr std::array<std::string_view, 2> written{"metric", "imperial"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::LengthUnit> {
    using E = document::LengthUnit;
    static constexpr std::array<std::string_view, 3> written{"mm", "cm", "m"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::ForceUnit> {
    using E = document::ForceUnit;
    // Reading takes more spellings than writing gives: "kn" is read as kN and written back as
    // "kN".
    static constexpr std::array<std::pair<std::string_view, E>, 4> accepted{
        {{"N", E::N}, {"n", E::N}, {"kN", E::kN}, {"kn", E::kN}}};
    static constexpr std::array<std::string_view, 2> written{"N", "kN"};
};

template <>
struct EnumDef<document::DensityUnit> {
    using E = document::DensityUnit;
    static constexpr std::array<std::string_view, 2> written{"kg/m3", "kg/mm3"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::PressureUnit> {
    using E = document::PressureUnit;
    // Each lowercase spelling means the same unit as its usual form: "mpa" is megapascal, 1e6 Pa,
    // not millipascal.
    static constexpr std::array<std::pair<std::string_view, E>, 8> accepted{{{"Pa", E::Pa},
                                                                             {"pa", E::Pa},
                                                                             {"kPa", E::kPa},
                                                                             {"kpa", E::kPa},
                                                                             {"MPa", E::MPa},
                                                                             {"mpa", E::MPa},
                                                                             {"GPa", E::GPa},
                                                                             {"gpa", E::GPa}}};
    static constexpr std::array<std::string_view, 4> written{"Pa", "kPa", "MPa", "GPa"};
};

template <>
struct RecordDef<document::GeneralInfo> {
    using R = document::GeneralInfo;
    static constexpr std::string_view name = "GeneralInfo";
    static constexpr auto fields = std::make_tuple(required("project_name", &R::project_name),
                                                   required("author", &R::author), required("version", &R::version));
};

template <>
struct RecordDef<document::UnitSettings> {
    using R = document::UnitSettings;
    static constexpr std::string_view name = "UnitSettings";
    // These keys may be left out, and the member initialisers of UnitSettings then stand.
    static constexpr auto fields =
        std::make_tuple(defaulted("system", &R::system), defaulted("lengthUnit", &R::lengthUnit),
                        defaulted("forceUnit", &R::forceUnit), defaulted("densityUnit", &R::densityUnit),
                        defaulted("pressureUnit", &R::pressureUnit));
};

template <>
struct RecordDef<document::Settings> {
    using R = document::Settings;
    static constexpr std::string_view name = "Settings";
    // The `unit_settings` key itself must be there, though each field in it has a default: an
    // empty object gives m, N, kg/m3 and Pa.
    static constexpr auto fields =
        std::make_tuple(required("general_info", &R::general_info), required("unit_settings", &R::unit_settings));
};

}  // namespace zelk::json
