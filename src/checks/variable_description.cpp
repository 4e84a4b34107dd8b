#include "checks/variable_description.hpp"

#include <array>
#include <string_view>

#include "checks/report_text.hpp"
#include "core/log.hpp"

namespace zelk::checks {
namespace {

using document::Aggregation;
using document::QuantitySource;

constexpr std::array<std::string_view, 7> kForceNames{"N", "Vy", "Vz", "Mx (torsion)", "My", "Mz", "B (bimoment)"};
constexpr std::array<std::string_view, 7> kDisplacementNames{"dx", "dy", "dz", "rx", "ry", "rz", "|d|"};
constexpr std::array<std::string_view, 3> kDeflectionNames{"\u03b4y", "\u03b4z", "|\u03b4|"};
constexpr std::array<std::string_view, 5> kPositionNames{"start node", "end node", "reference member start",
                                                         "reference member end", "reference node"};
constexpr std::array<std::string_view, 3> kAxisNames{"X", "Y", "Z"};
constexpr std::array<std::string_view, 13> kSectionNames{"A",     "Iy",    "Iz", "J", "Iw",   "Wel,y", "Wel,z",
                                                         "Wpl,y", "Wpl,z", "h",  "b", "Av,y", "Av,z"};
constexpr std::array<std::string_view, 4> kMaterialNames{"E", "G", "fy", "\u03c1"};

template <std::size_t N, class E>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
    return names[static_cast<std::size_t>(value)];
}

std::string_view of_suffix(document::QuantityOf of) {
    return of == document::QuantityOf::ReferenceMember ? " of reference member" : "";
}

double fraction_of(const Aggregation& a) { return std::get<Aggregation::AtFraction>(a.value).fraction; }

std::string force_text(std::string_view name, const Aggregation& a) {
    switch (a.value.index()) {
        case 0:
            return logging::format("max |{}| along member", name);
        case 1:
            return logging::format("max {}", name);
        case 2:
            return logging::format("min {}", name);
        case 3:
            return logging::format("{} at x/L={}", name, format_report_number(fraction_of(a)));
        case 4:
            return logging::format("{} at start", name);
        default:
            return logging::format("{} at end", name);
    }
}

std::string deflection_text(std::string_view name, const Aggregation& a) {
    switch (a.value.index()) {
        case 0:
        case 1:
            return logging::format("max {} relative to chord", name);
        case 2:
            return logging::format("min {} relative to chord", name);
        case 3:
            return logging::format("{} relative to chord at x/L={}", name, format_report_number(fraction_of(a)));
        case 4:
            return logging::format("{} at start", name);
        default:
            return logging::format("{} at end", name);
    }
}

std::string quantity_text(const QuantitySource& source) {
    switch (source.value.index()) {
        case 0: {
            const auto& s = std::get<QuantitySource::MemberForce>(source.value);
            return force_text(name_of(kForceNames, s.component), s.aggregation) + std::string(of_suffix(s.of));
        }
        case 1:
            return logging::format(
                "displacement {}",
                name_of(kDisplacementNames, std::get<QuantitySource::Displacement>(source.value).component));
        case 2: {
            const auto& s = std::get<QuantitySource::NodeDisplacement>(source.value);
            return logging::format("displacement {} at {}", name_of(kDisplacementNames, s.component),
                                   name_of(kPositionNames, s.at));
        }
        case 3: {
            const auto& s = std::get<QuantitySource::NodePosition>(source.value);
            return logging::format("position {} at {}", name_of(kAxisNames, s.axis), name_of(kPositionNames, s.at));
        }
        case 4: {
            const auto& s = std::get<QuantitySource::MemberDeflection>(source.value);
            return deflection_text(name_of(kDeflectionNames, s.component), s.aggregation);
        }
        case 5: {
            const auto& s = std::get<QuantitySource::Section>(source.value);
            return logging::format("section {}{}", name_of(kSectionNames, s.property), of_suffix(s.of));
        }
        case 6: {
            const auto& s = std::get<QuantitySource::Material>(source.value);
            return logging::format("{}{}", name_of(kMaterialNames, s.property), of_suffix(s.of));
        }
        case 7:
            return logging::format("member length{}", of_suffix(std::get<QuantitySource::Geometry>(source.value).of));
        case 8:
            return logging::format("plate stress {}",
                                   document::display_name(std::get<QuantitySource::PlateStress>(source.value).measure));
        case QuantitySource::kConstant:
            return "constant " + format_report_number(std::get<QuantitySource::kConstant>(source.value));
        default:
            return "constant " +
                   format_report_number(std::get<QuantitySource::DimensionedConstant>(source.value).value);
    }
}

}  // namespace

std::string describe_check_variable(const document::VariableSource& source) {
    if (const auto* expression = std::get_if<std::string>(&source.value)) return *expression;
    return quantity_text(std::get<QuantitySource>(source.value));
}

}  // namespace zelk::checks
