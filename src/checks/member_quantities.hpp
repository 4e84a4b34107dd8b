// One quantity source of a generic check, evaluated for one member in one
// solved result set: a member force aggregated along the member, a
// displacement, a node position, a deflection relative to the chord, a
// section, material or geometry value, or a constant. Every value leaves in
// SI units with its kind (which fixes how it is shown) and, for forces and
// deflections, where along the member it was taken.
#pragma once

#include <optional>

#include "checks/check_context.hpp"
#include "document/checks.hpp"
#include "document/result_set.hpp"

namespace zelk::checks {

struct QuantityValue {
    double value = 0.0;  // SI
    DimensionKind kind = DimensionKind::none;
    std::optional<double> location;  // x/L of a member force, chord fraction of a deflection
};

// The kind of a value of the given dimension.
DimensionKind dimension_kind(document::Dimension dimension);

// A material value in SI: E, G, fy as stresses, the density as a density.
QuantityValue material_value(document::MaterialProperty property, const document::Material& material,
                             const DisplayUnits& units);

// A Constant (no unit) or a DimensionedConstant (taken as SI); none for
// every other source.
std::optional<QuantityValue> constant_value(const document::QuantitySource& source);

// None when the quantity does not exist for this member and result set (a
// missing node, member, section, material, result entry, optional section
// value or reference; a plate stress).
//
// A member force aggregated by MaxAbs, Max or Min is taken over the ends,
// the stored stations and the interior stations where the extreme can lie
// (point loads, ends of distributed loads, zero-shear points; see
// member_stations.hpp), so a peak between the quarter points is not missed.
std::optional<QuantityValue> member_quantity_value(const document::QuantitySource& source,
                                                   const document::Member& member,
                                                   const document::MemberResult& member_result,
                                                   const document::Results& result_set,
                                                   const UnityCheckContext& context);

}  // namespace zelk::checks
