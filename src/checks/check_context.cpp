/*
 * Turns the document's unit settings into factors and texts, and builds the look-ups the unity
 * checks share during a run. A kind of value leads to its factor and its unit text through two
 * parallel switches, while a computed dimension is first matched against the kinds and composed
 * from base units only when none fits. The context takes its units from the document when it is
 * constructed, and the SI readers for forces, displacements, positions and member frames scale by
 * the factors it holds. Because the context points into the document, it has to be built after the
 * results are in place and used while the document stays unchanged.
 */
#include "checks/check_context.hpp"

#include <array>
#include <cmath>
#include <string>

#include "elements/dof_layout.hpp"

namespace zelk::checks {

DisplayUnits display_units(const document::UnitSettings& settings) {
    static constexpr const char* kLength[] = {"mm", "cm", "m"};
    static constexpr const char* kPressure[] = {"Pa", "kPa", "MPa", "GPa"};
    DisplayUnits u;
    // The enumerator's value is the index into the table, so the texts must stay in the order of
    // the enumeration; a unit added there needs its text here at the same position.
    u.length = kLength[static_cast<std::size_t>(settings.lengthUnit)];
    u.force = settings.forceUnit == document::ForceUnit::kN ? "kN" : "N";
    u.pressure = kPressure[static_cast<std::size_t>(settings.pressureUnit)];
    u.density = settings.densityUnit == document::DensityUnit::kg_mm3 ? "kg/mm\u00b3" : "kg/m\u00b3";
    u.factors = document::unit_factors_from_settings(settings);
    return u;
}

namespace {

// Searched front to back by `unit_of`, so order matters where two kinds share a dimension: `none`
// stands before `angle`, which makes a pure number show no unit instead of "rad". A kind left out
// of this list would still work, but be shown with a composed unit.
constexpr std::array<DimensionKind, 12> kAllKinds{
    DimensionKind::none,   DimensionKind::length,  DimensionKind::force,   DimensionKind::moment,
    DimensionKind::bimoment, DimensionKind::stress, DimensionKind::area,   DimensionKind::length4,
    DimensionKind::length3, DimensionKind::length6, DimensionKind::density, DimensionKind::angle};

// "", "²", "⁻¹": the exponent of a composed unit.
std::string superscript(int power) {
    // Strings and not chars, since each superscript digit takes several bytes in UTF-8.
    static constexpr std::array<const char*, 10> kDigits{"⁰", "¹", "²", "³", "⁴",
                                                          "⁵", "⁶", "⁷", "⁸", "⁹"};
    // A first power is written without exponent. -12 gives "⁻¹²": the sign first, then one table
    // entry per decimal digit.
    if (power == 1) return {};
    std::string out = power < 0 ? "⁻" : "";
    // In long long, so that no int's magnitude overflows.
    const long long magnitude = power < 0 ? -static_cast<long long>(power) : power;
    const std::string digits = std::to_string(magnitude);
    for (const char d : digits) out += kDigits[static_cast<std::size_t>(d - '0')];
    return out;
}

}  // namespace

Dimension dimension_of(DimensionKind kind) {
    switch (kind) {
        case DimensionKind::none:
        case DimensionKind::angle:
            return {};
        case DimensionKind::length:
            return {1, 0, 0};
        case DimensionKind::force:
            return {0, 1, 0};
        case DimensionKind::moment:
            return {1, 1, 0};
        case DimensionKind::bimoment:
            return {2, 1, 0};
        case DimensionKind::stress:
            return {-2, 1, 0};
        case DimensionKind::area:
            return {2, 0, 0};
        case DimensionKind::length4:
            return {4, 0, 0};
        case DimensionKind::length3:
            return {3, 0, 0};
        case DimensionKind::length6:
            return {6, 0, 0};
        case DimensionKind::density:
            return {-3, 0, 1};
    }
    // Reached only by a value that is no enumerator, as each kind returns inside the switch.
    return {};
}

UnitOf unit_of(const Dimension& dimension, const DisplayUnits& units) {
    // Kinds go first because pressure and density have units of their own in the settings: a
    // stress, {-2, 1, 0}, must come out as "MPa" and not as "kN·mm⁻²".
    for (const DimensionKind kind : kAllKinds)
        if (dimension_of(kind) == dimension)
            return {dimension_factor(units, kind), dimension_unit_text(units, kind)};
    UnitOf out;
    // Mass has no part in the factor, as kilograms are both the shown and the SI unit. Force per
    // length in kN and mm gives 1000 × 0.001⁻¹ = 1e6, shown as "kN·mm⁻¹".
    out.factor = std::pow(units.factors.force_factor, dimension.force) *
                 std::pow(units.factors.length_factor, dimension.length);
    // Appends to the text built so far, with a dot only between parts; a zero power is dropped
    // here, so "⁰" does not appear.
    const auto part = [&out](int power, const std::string& unit) {
        if (power == 0) return;
        if (!out.text.empty()) out.text += "·";
        out.text += unit + superscript(power);
    };
    part(dimension.force, units.force);
    part(dimension.mass, "kg");
    part(dimension.length, units.length);
    return out;
}

// Stress and density take the factor of their own unit setting, not one derived from force and
// length. The text for the same kind in `dimension_unit_text` must describe the same unit, or a
// shown number and its unit disagree.
double dimension_factor(const DisplayUnits& units, DimensionKind kind) {
    const document::QuantityFactors q = document::quantity_factors(units.factors);
    switch (kind) {
        case DimensionKind::none:
        case DimensionKind::angle:
            return 1.0;
        case DimensionKind::length:
            return q.length;
        case DimensionKind::force:
            return q.force;
        case DimensionKind::moment:
            return q.moment;
        case DimensionKind::bimoment:
            return q.bimoment;
        case DimensionKind::stress:
            return units.factors.pressure_factor;
        case DimensionKind::area:
            return q.area;
        case DimensionKind::length4:
            return q.second_moment;
        case DimensionKind::length3:
            return q.section_modulus;
        case DimensionKind::length6:
            return q.warping_constant;
        case DimensionKind::density:
            return units.factors.density_factor;
    }
    return 1.0;
}

std::string dimension_unit_text(const DisplayUnits& units, DimensionKind kind) {
    constexpr const char* kDot = "\u00b7";
    switch (kind) {
        case DimensionKind::none:
            return {};
        case DimensionKind::length:
            return units.length;
        case DimensionKind::force:
            return units.force;
        case DimensionKind::moment:
            return units.force + kDot + units.length;
        case DimensionKind::bimoment:
            return units.force + kDot + units.length + "\u00b2";
        case DimensionKind::stress:
            return units.pressure;
        case DimensionKind::area:
            return units.length + "\u00b2";
        case DimensionKind::length4:
            return units.length + "\u2074";
        case DimensionKind::length3:
            return units.length + "\u00b3";
        case DimensionKind::length6:
            return units.length + "\u2076";
        case DimensionKind::density:
            return units.density;
        case DimensionKind::angle:
            return "rad";
    }
    return {};
}

// `doc.results` must be set, since it is dereferenced at once. The maps hold pointers to the
// records inside the document's vectors, and the basis is kept by reference: both arguments must
// outlive the context, and adding or removing records would leave pointers dangling. `dof_layout`
// stays null here.
UnityCheckContext::UnityCheckContext(const document::ZELK& doc, const AnalysisBasis& analysis_basis)
    : document(doc),
      results(*doc.results),
      basis(analysis_basis),
      units(display_units(doc.settings.unit_settings)),
      members(first_by_id(doc.model.members)),
      member_sets(first_by_id(doc.model.member_sets)),
      sections(first_by_id(doc.model.sections)),
      materials(first_by_id(doc.model.materials)) {
    nodes.reserve(doc.model.nodes.size());
    for (const document::Node& n : doc.model.nodes) nodes.emplace(n.id, &n);
}

// The initialiser is positional, so its order must follow the fields of `StationForces`. With kN
// and mm, a moment of 5 becomes 5 × 1000 × 0.001 = 5 N·m.
recovery::StationForces forces_si(const document::NodeForces& f, const DisplayUnits& units) {
    const double force = units.factors.force_factor;
    const double moment = dimension_factor(units, DimensionKind::moment);
    const double bimoment = dimension_factor(units, DimensionKind::bimoment);
    return {f.fx * force, f.fy * force, f.fz * force, f.mx * moment, f.my * moment, f.mz * moment, f.bw * bimoment};
}

// Input and output have the same type, so nothing marks a record as converted; a second call would
// scale the translations again.
document::NodeDisplacement displacement_si(const document::NodeDisplacement& d, const DisplayUnits& units) {
    const double l = units.factors.length_factor;
    return {d.dx * l, d.dy * l, d.dz * l, d.rx, d.ry, d.rz, d.warp};
}

elements::Vec3 node_position_si(const document::Node& node, const DisplayUnits& units) {
    return elements::Vec3(node.X, node.Y, node.Z) * units.factors.length_factor;
}

MemberFrameSi member_frame_si(const document::Member& member, const UnityCheckContext& context) {
    const double l = context.units.factors.length_factor;
    MemberFrameSi frame;
    // The context's nodes keep document units, so the end points are found in those units and
    // scaled afterwards; the axes and the length below are then taken from points in metres.
    frame.start = elements::member_start_position(member, context.nodes) * l;
    frame.end = elements::member_end_position(member, context.nodes) * l;
    frame.axes = elements::rotation_block(elements::member_transformation(
        member.rotation_angle * document::kDegreesToRadians, frame.start, frame.end));
    // Measured between the end points with their offsets, so it can differ from the distance
    // between the member's nodes.
    frame.length = (frame.end - frame.start).norm();
    return frame;
}

}  // namespace zelk::checks
