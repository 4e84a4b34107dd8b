// What every unity check of one run reads: the document's units with their
// texts, the kinds of checked values, and the read-only context of the run
// (the returned document, its look-ups by id, and the model as the analysis
// solved it).
//
// The checks read the returned document in its own units; every value is
// taken to SI (metres, newtons, pascals, kg/m3, radians) for computing and
// divided by the same factor again for display.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>

#include "checks/analysis_basis.hpp"
#include "checks/messages.hpp"
#include "core/error.hpp"
#include "document/unit_factors.hpp"
#include "document/zelk.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"
#include "recovery/member_load_integrals.hpp"

namespace zelk::elements {
struct DofLayout;
}

namespace zelk::checks {

// The unit texts and factors of the document's units: a document value
// times its factor is the SI value.
struct DisplayUnits {
    std::string length;
    std::string force;
    std::string pressure;
    std::string density;
    document::UnitFactors factors;
};

DisplayUnits display_units(const document::UnitSettings& settings);

// The kind of a checked value: it fixes the unit factor and the unit text.
// A bimoment is a force times a length squared.
enum class DimensionKind : std::uint8_t {
    none,
    length,
    force,
    moment,
    bimoment,
    stress,
    area,
    length4,
    length3,
    length6,
    density,
    angle
};

// The factor from the document's unit of `kind` to SI (1 for none and angle).
double dimension_factor(const DisplayUnits& units, DimensionKind kind);
inline double scale_by_dimension(const DisplayUnits& units, double value, DimensionKind kind) {
    return value * dimension_factor(units, kind);
}
// "kN·m", "mm²", "kg/m³", "rad"; empty for none.
std::string dimension_unit_text(const DisplayUnits& units, DimensionKind kind);

// The dimension of a computed value as powers of length, force and mass
// (a stress is length^-2 force, a density length^-3 mass).
struct Dimension {
    int length = 0;
    int force = 0;
    int mass = 0;
    friend bool operator==(const Dimension&, const Dimension&) = default;
};

Dimension dimension_of(DimensionKind kind);

// How a value of one dimension is shown: SI value / factor, and its unit
// text ("kN·mm", "MPa", "kN·mm⁻¹"; empty without a dimension). A dimension
// that is one of the kinds is shown as that kind; any other is composed
// from the force and length units (mass in kg).
struct UnitOf {
    double factor = 1.0;
    std::string text;
};
UnitOf unit_of(const Dimension& dimension, const DisplayUnits& units);

// The first record of each id, as the checks look records up.
template <class Record>
std::unordered_map<std::uint32_t, const Record*> first_by_id(const std::vector<Record>& records) {
    std::unordered_map<std::uint32_t, const Record*> map;
    map.reserve(records.size());
    for (const Record& r : records) map.emplace(r.id, &r);
    return map;
}

template <class Record>
const Record* find_by_id(const std::unordered_map<std::uint32_t, const Record*>& map, std::uint32_t id) {
    const auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
}

// Read-only for the whole run and shared by the parallel evaluations.
struct UnityCheckContext {
    const document::ZELK& document;
    const document::ResultsBundle& results;
    const AnalysisBasis& basis;
    DisplayUnits units;
    elements::NodeMap nodes;  // first node of each id
    std::unordered_map<std::uint32_t, const document::Member*> members;
    std::unordered_map<std::uint32_t, const document::MemberSet*> member_sets;
    std::unordered_map<std::uint32_t, const document::Section*> sections;
    std::unordered_map<std::uint32_t, const document::Material*> materials;
    // Present when a check reads member-end displacements (released ends
    // take the member's own displacement).
    std::shared_ptr<const elements::DofLayout> dof_layout;

    UnityCheckContext(const document::ZELK& document, const AnalysisBasis& basis);

    const document::Member* member(std::uint32_t id) const { return find_by_id(members, id); }
    const document::Node* node(std::uint32_t id) const { return find_by_id(nodes, id); }
    const document::Section* section_of(const document::Member& m) const {
        return m.section ? find_by_id(sections, *m.section) : nullptr;
    }
    const document::Material* material_of(const document::Section& s) const {
        return find_by_id(materials, s.material);
    }
};

// --- reading the returned document in SI -------------------------------------

// A result block that must be present; InternalError otherwise (the checks
// run before the result filter empties blocks).
template <class Block>
const Block& required_block(const std::optional<Block>& block,
                            std::source_location place = std::source_location::current()) {
    if (!block) throw InternalError(RaisedAt(messages::kBlockReadAfterFilter, place));
    return *block;
}

// Member-axis forces in SI: forces times F, moments times F L, the bimoment
// times F L^2; laid out as the station forces are.
recovery::StationForces forces_si(const document::NodeForces& f, const DisplayUnits& units);

// Translations times L; rotations and warping unchanged.
document::NodeDisplacement displacement_si(const document::NodeDisplacement& d, const DisplayUnits& units);

elements::Vec3 node_position_si(const document::Node& node, const DisplayUnits& units);

// The member's end points (offsets included) in metres, its roll angle in
// radians and its local axes (rows) for those points.
struct MemberFrameSi {
    elements::Vec3 start;
    elements::Vec3 end;
    elements::Mat3 axes;
    double length = 0.0;
};
MemberFrameSi member_frame_si(const document::Member& member, const UnityCheckContext& context);

}  // namespace zelk::checks
