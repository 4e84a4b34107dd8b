/*
 * Reads one quantity of a member, from its forces, displacements, section, material or geometry,
 * and returns it in SI with the kind of its dimension. The public entry branches on the type of
 * the source; a source may point to the member's reference member instead, which is looked up
 * through the context. Forces take the longest path: the values at the start, at stations between
 * and at the end become candidates, and the aggregation picks one of them in order of position.
 * Where a record that is needed is not found, the answer is an empty optional, not a zero, so the
 * caller can tell the two apart. No state is kept between calls.
 */
#include "checks/member_quantities.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "checks/chord_deflection.hpp"
#include "checks/member_stations.hpp"
#include "core/overloaded.hpp"
#include "core/total_order.hpp"

namespace zelk::checks {
namespace {

using document::QuantityOf;
using document::QuantitySource;

// One value along the member that an aggregation may choose; the position is a fraction of the
// length, 0 at the start and 1 at the end.
struct Candidate {
    double position = 0.0;
    double value = 0.0;  // SI
};

// Whether a later candidate replaces the current choice.
bool replaces(const document::Aggregation& aggregation, const Candidate& later, const Candidate& current) {
    using A = document::Aggregation;
    // Each rule compares only two candidates, so the result depends on the caller offering them
    // from start to end: "later" and "earlier" in the ties below mean the order of the calls.
    return std::visit(Overloaded{
                          // Ties to the later one; a NaN is larger than any number.
                          [&](const A::MaxAbs&) {
                              // Only the comparison uses magnitudes; the chosen candidate keeps
                              // its sign. With -5 as the current choice and 5 offered later, the
                              // keys are equal and 5 is taken.
                              return total_order_key(std::fabs(later.value)) >=
                                     total_order_key(std::fabs(current.value));
                          },
                          // Ties to the later one.
                          [&](const A::Max&) { return total_order_key(later.value) >= total_order_key(current.value); },
                          // Ties to the earlier one.
                          [&](const A::Min&) { return total_order_key(later.value) < total_order_key(current.value); },
                          // The nearest stored station, ties to the earlier one.
                          [&](const A::AtFraction& a) {
                              // For a fraction of 0.4, the station at 0.5 (0.1 away) replaces the
                              // one at 0.25 (0.15 away), and 0.75 (0.35 away) then does not
                              // replace 0.5. Nothing is interpolated.
                              return std::fabs(later.position - a.fraction) < std::fabs(current.position - a.fraction);
                          },
                          [](const A::Start&) { return false; },
                          [](const A::End&) { return true; },
                      },
                      aggregation.value);
}

// The aggregations whose answer can lie between stored stations. The others pick by position, so
// extra stations are not computed for them, and a fraction keeps referring to stored ones.
bool seeks_extreme(const document::Aggregation& aggregation) {
    using A = document::Aggregation;
    return std::holds_alternative<A::MaxAbs>(aggregation.value) || std::holds_alternative<A::Max>(aggregation.value) ||
           std::holds_alternative<A::Min>(aggregation.value);
}

// The enumerator's number is the index into the station's forces, so the order of the enumeration
// and that of the array must stay the same.
double component_of(const recovery::StationForces& f, document::MemberForceComponent c) {
    return f[static_cast<std::size_t>(c)];
}

// Whatever is not named here counts as a moment, so a new force component needs its own case or it
// gets the moment's unit.
DimensionKind force_kind(document::MemberForceComponent c) {
    switch (c) {
        case document::MemberForceComponent::N:
        case document::MemberForceComponent::Vy:
        case document::MemberForceComponent::Vz:
            return DimensionKind::force;
        case document::MemberForceComponent::Bimoment:
            return DimensionKind::bimoment;
        default:
            return DimensionKind::moment;
    }
}

// The member a source reads through `of`: the member itself or its
// reference member; null when there is none.
const document::Member* member_of(QuantityOf of, const document::Member& member, const UnityCheckContext& context) {
    // An id that the context does not know ends in null just as an unset reference does, so
    // callers need one test for both.
    if (of == QuantityOf::SelfEntity) return &member;
    return member.reference_member ? context.member(*member.reference_member) : nullptr;
}

// Builds the candidates in order of position and reduces them with replaces. For a reference
// member, both its result and its definition replace the member's own, and the result must come
// from the same set.
std::optional<QuantityValue> member_force(const QuantitySource::MemberForce& source, const document::Member& member,
                                          const document::MemberResult& own_result, const document::Results& set,
                                          const UnityCheckContext& context) {
    const document::MemberResult* result = &own_result;
    const document::Member* target = &member;
    if (source.of == QuantityOf::ReferenceMember) {
        if (!member.reference_member) return std::nullopt;
        const auto it = set.member_results.find(*member.reference_member);
        if (it == set.member_results.end()) return std::nullopt;
        result = &it->second;
        // May be null although a result exists. The stored forces are then still used, and only
        // the search between the stations is left out.
        target = context.member(*member.reference_member);
    }
    const recovery::StationForces start = forces_si(required_block(result->local_start_forces), context.units);
    const recovery::StationForces end = forces_si(required_block(result->local_end_forces), context.units);
    const auto c = source.component;

    // Holds what lies between the two ends; the end forces are handled apart because their sign
    // differs.
    std::vector<Candidate> between;
    between.reserve(result->section_forces.size());
    for (const document::SectionForce& station : result->section_forces)
        between.push_back({station.x_frac, component_of(forces_si(station.forces, context.units), c)});

    // Stored stations sit at the quarter points; the extreme of a loaded
    // beam may lie between them. The station function carries no bimoment.
    const bool beam = target != nullptr && !result->section_forces.empty() &&
                      document::member_kind(*target).loaded_along;
    // The search needs the member's length, hence both end nodes. Without them the stored stations
    // alone decide.
    if (seeks_extreme(source.aggregation) && beam && c != document::MemberForceComponent::Bimoment &&
        context.node(target->start_node_id) != nullptr && context.node(target->end_node_id) != nullptr) {
        const MemberLoading loading = context.basis.member_loading(target->id, set.result_type);
        const double length = member_frame_si(*target, context).length;
        // When this has a value, the candidates take their forces from its station function;
        // otherwise a null pointer is passed in its place.
        const std::optional<recovery::MemberStations> own =
            second_order_stations(*target, *result, set, loading, length, context);
        // The function holds a reference to `own`, so it may be used only while `own` is in scope.
        recovery::StationForcesAt own_at;
        if (own) own_at = [&own](double x) { return own->at(x); };
        for (const StationValue& s : extreme_candidate_stations(start, loading, length,
                                                                static_cast<int>(static_cast<std::size_t>(c)),
                                                                own ? &own_at : nullptr))
            between.push_back({s.x_frac, s.value});
        // The computed stations were appended after the stored ones, and the tie rules count on
        // order of position: 0.25, 0.5, 0.75 and then 0.4 must become 0.25, 0.4, 0.5, 0.75. Being
        // stable, the sort leaves a stored station ahead of a computed one at the same position.
        std::stable_sort(between.begin(), between.end(),
                         [](const Candidate& a, const Candidate& b) { return a.position < b.position; });
    }

    // The start is the first choice, which is why the Start aggregation can refuse every later
    // candidate, and why a member without stored stations still has a value.
    Candidate chosen{0.0, component_of(start, c)};
    for (const Candidate& k : between)
        if (replaces(source.aggregation, k, chosen)) chosen = k;
    // The force on the end acts opposite to the section force there, so its sign is turned to
    // match the other candidates: in a bar with -10 at the start and 10 at the end, both ends give
    // -10. It must be offered last, since the End aggregation accepts whatever comes.
    const Candidate last{1.0, -component_of(end, c)};
    if (replaces(source.aggregation, last, chosen)) chosen = last;
    // The position is a fraction of the member whose forces were read, so for a reference member
    // it is measured along that one.
    return QuantityValue{chosen.value, force_kind(c), chosen.position};
}

// The magnitude leaves the switch and is formed from the three translations alone: 3, 4 and 0 give
// 5, whatever the rotations. It has no sign, unlike the single components.
double displacement_component(const document::NodeDisplacement& d, document::DeflectionComponent c) {
    switch (c) {
        case document::DeflectionComponent::Dx:
            return d.dx;
        case document::DeflectionComponent::Dy:
            return d.dy;
        case document::DeflectionComponent::Dz:
            return d.dz;
        case document::DeflectionComponent::Rx:
            return d.rx;
        case document::DeflectionComponent::Ry:
            return d.ry;
        case document::DeflectionComponent::Rz:
            return d.rz;
        case document::DeflectionComponent::Magnitude:
            break;
    }
    return std::sqrt(d.dx * d.dx + d.dy * d.dy + d.dz * d.dz);
}

// The magnitude counts as a length because no rotation enters it.
DimensionKind displacement_kind(document::DeflectionComponent c) {
    const bool rotation = c == document::DeflectionComponent::Rx || c == document::DeflectionComponent::Ry ||
                          c == document::DeflectionComponent::Rz;
    return rotation ? DimensionKind::angle : DimensionKind::length;
}

// The node that `at` names for the member, or none.
std::optional<std::uint32_t> node_at(document::PositionReference at, const document::Member& member,
                                     const UnityCheckContext& context) {
    using document::PositionReference;
    switch (at) {
        case PositionReference::Start:
            return member.start_node_id;
        case PositionReference::End:
            return member.end_node_id;
        case PositionReference::ReferenceMemberStart:
        case PositionReference::ReferenceMemberEnd: {
            // An unset reference member and one that is not found both give no node.
            const document::Member* ref = member_of(QuantityOf::ReferenceMember, member, context);
            if (ref == nullptr) return std::nullopt;
            return at == PositionReference::ReferenceMemberStart ? ref->start_node_id : ref->end_node_id;
        }
        case PositionReference::ReferenceNode:
            return member.reference_node;
    }
    return std::nullopt;
}

std::optional<QuantityValue> section_value(document::SectionProperty property, const document::Section& s,
                                           const DisplayUnits& units) {
    using document::SectionProperty;
    std::optional<double> v;
    // The second moments of area and J rely on this starting kind and set only the value; every
    // other case must set its own kind too, or its number would be scaled as a fourth power of
    // length.
    DimensionKind kind = DimensionKind::length4;
    switch (property) {
        case SectionProperty::Area:
            v = s.area, kind = DimensionKind::area;
            break;
        case SectionProperty::Iy:
            v = s.i_y;
            break;
        case SectionProperty::Iz:
            v = s.i_z;
            break;
        case SectionProperty::J:
            v = s.j;
            break;
        case SectionProperty::Iw:
            v = s.i_w, kind = DimensionKind::length6;
            break;
        case SectionProperty::WelY:
            v = s.wel_y, kind = DimensionKind::length3;
            break;
        case SectionProperty::WelZ:
            v = s.wel_z, kind = DimensionKind::length3;
            break;
        case SectionProperty::WplY:
            v = s.wpl_y, kind = DimensionKind::length3;
            break;
        case SectionProperty::WplZ:
            v = s.wpl_z, kind = DimensionKind::length3;
            break;
        case SectionProperty::H:
            v = s.h, kind = DimensionKind::length;
            break;
        case SectionProperty::B:
            v = s.b, kind = DimensionKind::length;
            break;
        case SectionProperty::Asy:
            v = s.a_sy, kind = DimensionKind::area;
            break;
        case SectionProperty::Asz:
            v = s.a_sz, kind = DimensionKind::area;
            break;
    }
    // Tested before scaling, because `v` is still empty when no case has given it a number.
    if (!v) return std::nullopt;
    return QuantityValue{scale_by_dimension(units, *v, kind), kind, std::nullopt};
}

}  // namespace

// Angle shares the final return with any value outside the enumeration.
DimensionKind dimension_kind(document::Dimension dimension) {
    switch (dimension) {
        case document::Dimension::Length:
            return DimensionKind::length;
        case document::Dimension::Force:
            return DimensionKind::force;
        case document::Dimension::Moment:
            return DimensionKind::moment;
        case document::Dimension::Stress:
            return DimensionKind::stress;
        case document::Dimension::Area:
            return DimensionKind::area;
        case document::Dimension::Angle:
            break;
    }
    return DimensionKind::angle;
}

// Unlike a section property, this has a result for every input: density is what remains when no
// stress case matches.
QuantityValue material_value(document::MaterialProperty property, const document::Material& m,
                             const DisplayUnits& units) {
    using document::MaterialProperty;
    switch (property) {
        case MaterialProperty::E:
            return QuantityValue{scale_by_dimension(units, m.e_mod, DimensionKind::stress), DimensionKind::stress, {}};
        case MaterialProperty::G:
            return QuantityValue{scale_by_dimension(units, m.g_mod, DimensionKind::stress), DimensionKind::stress, {}};
        case MaterialProperty::Fy:
            return QuantityValue{scale_by_dimension(units, m.yield_stress, DimensionKind::stress),
                                 DimensionKind::stress, {}};
        case MaterialProperty::Density:
            break;
    }
    return QuantityValue{scale_by_dimension(units, m.density, DimensionKind::density), DimensionKind::density, {}};
}

// Neither form is scaled, so a constant with a dimension is taken to be in SI already: a length of
// 0.02 stays 0.02. The plain number gets the kind none. Any other source gives an empty result.
std::optional<QuantityValue> constant_value(const QuantitySource& source) {
    if (const double* c = std::get_if<QuantitySource::kConstant>(&source.value))
        return QuantityValue{*c, DimensionKind::none, std::nullopt};
    if (const auto* c = std::get_if<QuantitySource::DimensionedConstant>(&source.value))
        return QuantityValue{c->value, dimension_kind(c->dimension), std::nullopt};
    return std::nullopt;
}

// Only member forces and member deflections fill in a location, as only they are found at a place
// along the member.
std::optional<QuantityValue> member_quantity_value(const QuantitySource& source, const document::Member& member,
                                                   const document::MemberResult& member_result,
                                                   const document::Results& set, const UnityCheckContext& context) {
    const DisplayUnits& units = context.units;
    // For the node coordinates, which the branches below read directly in the document's length
    // unit.
    const double l = units.factors.length_factor;
    using Q = QuantitySource;
    using Value = std::optional<QuantityValue>;
    // All branches must return the same type, so those that may return an empty result name it
    // explicitly.
    return std::visit(
        Overloaded{
            [&](const Q::MemberForce& s) -> Value { return member_force(s, member, member_result, set, context); },
            [&](const Q::Displacement& s) -> Value {  // the larger end, a tie keeping the start
                const auto c = s.component;
                const auto at_start = member_end_displacement(member, MemberEnd::start, set, context);
                const auto at_end = member_end_displacement(member, MemberEnd::end, set, context);
                // One end with a displacement is enough; the result is empty only when both are
                // missing.
                if (!at_start && !at_end) return std::nullopt;
                double v = at_start ? displacement_component(*at_start, c) : displacement_component(*at_end, c);
                if (at_start && at_end) {
                    const double e = displacement_component(*at_end, c);
                    // Compares magnitudes but keeps the sign: -3 at the start stays against 3 at
                    // the end and gives way to 4.
                    if (std::fabs(e) > std::fabs(v)) v = e;
                }
                return QuantityValue{v, displacement_kind(c), std::nullopt};
            },
            [&](const Q::NodeDisplacement& s) -> Value {
                const auto node = node_at(s.at, member, context);
                if (!node) return std::nullopt;
                const auto it = set.displacement_nodes.find(*node);
                // A node without a displacement has no value here, whereas the position below
                // counts it as not moved.
                if (it == set.displacement_nodes.end()) return std::nullopt;
                return QuantityValue{displacement_component(displacement_si(it->second, units), s.component),
                                     displacement_kind(s.component), std::nullopt};
            },
            [&](const Q::NodePosition& s) -> Value {  // where the node moved to
                const auto id = node_at(s.at, member, context);
                const document::Node* node = id ? context.node(*id) : nullptr;
                if (node == nullptr) return std::nullopt;
                const auto it = set.displacement_nodes.find(node->id);
                const document::NodeDisplacement moved =
                    it == set.displacement_nodes.end() ? document::NodeDisplacement{} : it->second;
                // Coordinate and displacement are added before scaling, so both must be in the
                // same length unit. With a length factor of 0.001, X = 2000 and dx = 5 give 2005,
                // then 2.005 in SI. Converting the displacement first would scale it twice.
                double v = 0.0;
                if (s.axis == document::GlobalAxis::X) v = node->X + moved.dx;
                if (s.axis == document::GlobalAxis::Y) v = node->Y + moved.dy;
                if (s.axis == document::GlobalAxis::Z) v = node->Z + moved.dz;
                return QuantityValue{v * l, DimensionKind::length, std::nullopt};
            },
            [&](const Q::MemberDeflection& s) -> Value {  // of this member alone
                // The series takes a list of members; a list of one keeps the neighbours in a
                // member set out of the result.
                const std::uint32_t ids[1] = {member.id};
                const auto d = member_result_series(ids, set, context, s.component, s.aggregation);
                if (!d) return std::nullopt;
                return QuantityValue{d->value, DimensionKind::length, d->location};
            },
            [&](const Q::Section& s) -> Value {
                const document::Member* m = member_of(s.of, member, context);
                const document::Section* section = m ? context.section_of(*m) : nullptr;
                if (section == nullptr) return std::nullopt;
                return section_value(s.property, *section, units);
            },
            [&](const Q::Material& s) -> Value {
                const document::Member* m = member_of(s.of, member, context);
                const document::Section* section = m ? context.section_of(*m) : nullptr;
                // The material is reached only through the section, so a member without a section
                // has no material value either.
                const document::Material* material = section ? context.material_of(*section) : nullptr;
                if (material == nullptr) return std::nullopt;
                return material_value(s.property, *material, units);
            },
            [&](const Q::Geometry& s) -> Value {  // node to node, offsets not included
                const document::Member* m = member_of(s.of, member, context);
                if (m == nullptr) return std::nullopt;
                const document::Node* a = context.node(m->start_node_id);
                const document::Node* b = context.node(m->end_node_id);
                if (a == nullptr || b == nullptr) return std::nullopt;
                // Uses the coordinates before any displacement: differences of 3, 4 and 12 give
                // 13, which is then scaled to SI. Two nodes at the same place give 0, which is a
                // value and not an empty result.
                return QuantityValue{std::hypot(b->X - a->X, b->Y - a->Y, b->Z - a->Z) * l, DimensionKind::length,
                                     std::nullopt};
            },
            // A plate check's own source.
            [](const Q::PlateStress&) -> Value { return std::nullopt; },
            [&](double) { return constant_value(source); },
            [&](const Q::DimensionedConstant&) { return constant_value(source); },
        },
        source.value);
}

}  // namespace zelk::checks
