/*
 * Turns the source of a check variable into a phrase. An expression passes through as written; a
 * quantity is dispatched on its kind, its component is looked up by enumerator value in one of the
 * name tables, and forces and deflections get wording for their aggregation as well. The tables
 * therefore depend on the order of enumerators declared elsewhere.
 */
#include "checks/variable_description.hpp"

#include <array>
#include <string_view>
#include <variant>

#include "checks/report_text.hpp"
#include "core/log.hpp"
#include "core/overloaded.hpp"

namespace zelk::checks {
namespace {

using document::Aggregation;
using document::QuantitySource;

// In this table and those below, entry i names the enumerator with value i. Reordering the
// enumerators, or inserting one in the middle, shifts the labels without a compile error.
constexpr std::array<std::string_view, 7> kForceNames{"N", "Vy", "Vz", "Mx (torsion)", "My", "Mz", "B (bimoment)"};
// Serves both member and node displacements, so their components must be numbered alike.
constexpr std::array<std::string_view, 7> kDisplacementNames{"dx", "dy", "dz", "rx", "ry", "rz", "|d|"};
// The Greek letters are written as escapes, so they do not depend on the encoding of this source
// file.
constexpr std::array<std::string_view, 3> kDeflectionNames{"\u03b4y", "\u03b4z", "|\u03b4|"};
constexpr std::array<std::string_view, 5> kPositionNames{"start node", "end node", "reference member start",
                                                         "reference member end", "reference node"};
constexpr std::array<std::string_view, 3> kAxisNames{"X", "Y", "Z"};
constexpr std::array<std::string_view, 13> kSectionNames{"A",     "Iy",    "Iz", "J", "Iw",   "Wel,y", "Wel,z",
                                                         "Wpl,y", "Wpl,z", "h",  "b", "Av,y", "Av,z"};
constexpr std::array<std::string_view, 4> kMaterialNames{"E", "G", "fy", "\u03c1"};

template <std::size_t N, class E>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
    // Indexing a std::array this way checks no bounds, so an enumerator added without a name reads
    // past the end.
    return names[static_cast<std::size_t>(value)];
}

// The suffix brings its own leading space and is empty otherwise, so callers append it directly:
// "section A" becomes "section A of reference member".
std::string_view of_suffix(document::QuantityOf of) {
    return of == document::QuantityOf::ReferenceMember ? " of reference member" : "";
}

// There is no catch-all lambda, so a new kind of aggregation stops the build here and in
// deflection_text until it gets a wording.
std::string force_text(std::string_view name, const Aggregation& a) {
    return std::visit(Overloaded{
                          [&](const Aggregation::MaxAbs&) { return logging::format("max |{}| along member", name); },
                          [&](const Aggregation::Max&) { return logging::format("max {}", name); },
                          [&](const Aggregation::Min&) { return logging::format("min {}", name); },
                          [&](const Aggregation::AtFraction& f) {
                              // The fraction is shown with four significant digits: 1/3 on My
                              // gives "My at x/L=0.3333".
                              return logging::format("{} at x/L={}", name, format_report_number(f.fraction));
                          },
                          [&](const Aggregation::Start&) { return logging::format("{} at start", name); },
                          [&](const Aggregation::End&) { return logging::format("{} at end", name); },
                      },
                      a.value);
}

std::string deflection_text(std::string_view name, const Aggregation& a) {
    // One text for both MaxAbs and Max, whereas force_text puts bars around the name for MaxAbs.
    const auto max_text = [&] { return logging::format("max {} relative to chord", name); };
    return std::visit(Overloaded{
                          [&](const Aggregation::MaxAbs&) { return max_text(); },
                          [&](const Aggregation::Max&) { return max_text(); },
                          [&](const Aggregation::Min&) { return logging::format("min {} relative to chord", name); },
                          [&](const Aggregation::AtFraction& f) {
                              return logging::format("{} relative to chord at x/L={}", name,
                                                     format_report_number(f.fraction));
                          },
                          [&](const Aggregation::Start&) { return logging::format("{} at start", name); },
                          [&](const Aggregation::End&) { return logging::format("{} at end", name); },
                      },
                      a.value);
}

std::string quantity_text(const QuantitySource& source) {
    using Q = QuantitySource;
    return std::visit(
        Overloaded{
            [](const Q::MemberForce& s) {
                // The suffix comes after the aggregation: component 4 with MaxAbs on the reference
                // member reads "max |My| along member of reference member".
                return force_text(name_of(kForceNames, s.component), s.aggregation) + std::string(of_suffix(s.of));
            },
            [](const Q::Displacement& s) {
                return logging::format("displacement {}", name_of(kDisplacementNames, s.component));
            },
            [](const Q::NodeDisplacement& s) {
                // Component 5 at position 1 gives "displacement rz at end node".
                return logging::format("displacement {} at {}", name_of(kDisplacementNames, s.component),
                                       name_of(kPositionNames, s.at));
            },
            [](const Q::NodePosition& s) {
                return logging::format("position {} at {}", name_of(kAxisNames, s.axis), name_of(kPositionNames, s.at));
            },
            [](const Q::MemberDeflection& s) {
                return deflection_text(name_of(kDeflectionNames, s.component), s.aggregation);
            },
            [](const Q::Section& s) {
                return logging::format("section {}{}", name_of(kSectionNames, s.property), of_suffix(s.of));
            },
            [](const Q::Material& s) {
                return logging::format("{}{}", name_of(kMaterialNames, s.property), of_suffix(s.of));
            },
            [](const Q::Geometry& s) { return logging::format("member length{}", of_suffix(s.of)); },
            [](const Q::PlateStress& s) {
                // The wording of the measure comes from the document layer, so plate stresses have
                // no name table here.
                return logging::format("plate stress {}", document::display_name(s.measure));
            },
            [](double constant) { return "constant " + format_report_number(constant); },
            [](const Q::DimensionedConstant& c) { return "constant " + format_report_number(c.value); },
        },
        source.value);
}

}  // namespace

std::string describe_check_variable(const document::VariableSource& source) {
    if (const auto* expression = std::get_if<std::string>(&source.value)) return *expression;
    // Relies on a source being either an expression or a quantity; std::get throws
    // std::bad_variant_access if it holds anything else.
    return quantity_text(std::get<QuantitySource>(source.value));
}

}  // namespace zelk::checks
