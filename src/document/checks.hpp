// The unity-check definitions of the analysis block (`unity_checks`) with
// their specifications and quantity sources, and the entity selector that
// names what a check, a result request or a node selector applies to.
//
// Reading and writing only; what a definition evaluates to is the business
// of the checks layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "document/loads.hpp"
#include "document/model_sections.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/sink.hpp"
#include "json/tagged.hpp"

namespace zelk::document {

// ---------------------------------------------------------------------------
// Entity selector

// Members (all, by id, by member-set id, by classification) or plate elements
// (all, by plate-surface id, by plate-element id). The variant index is the
// selector's index in the JSON form; 0 to 3 select members, 4 to 6 plates.
struct EntitySelector {
    // An alternative without fields: two of them compare equal at once, so the variant index alone
    // carries the choice.
    struct AllMembers {
        friend bool operator==(const AllMembers&, const AllMembers&) = default;
    };
    // The list is compared element by element, so {1, 2} and {2, 1} are different selectors
    // although they name the same members.
    struct Members {
        std::vector<std::uint32_t> ids;
        friend bool operator==(const Members&, const Members&) = default;
    };
    // The same shape as Members but a type of its own, which keeps member 3 and member set 3
    // apart: an id has a meaning only together with the alternative that holds it.
    struct MemberSets {
        std::vector<std::uint32_t> ids;
        friend bool operator==(const MemberSets&, const MemberSets&) = default;
    };
    // Compared byte for byte with a member's `classification`.
    struct MemberClassification {
        std::string value;
        friend bool operator==(const MemberClassification&, const MemberClassification&) = default;
    };
    // Index 4, the first of the plate alternatives, where the split between members and plates
    // lies.
    struct AllPlates {
        friend bool operator==(const AllPlates&, const AllPlates&) = default;
    };
    struct PlateSurfaces {
        std::vector<std::uint32_t> ids;
        friend bool operator==(const PlateSurfaces&, const PlateSurfaces&) = default;
    };
    struct PlateElements {
        std::vector<std::uint32_t> ids;
        friend bool operator==(const PlateElements&, const PlateElements&) = default;
    };

    // The order is part of the format: TaggedDef<EntitySelector> pairs each index with the name at
    // the same place, so a new alternative needs its name at the same position there, and one put
    // before AllPlates would move the border between members and plates. A default-constructed
    // selector holds AllMembers.
    std::variant<AllMembers, Members, MemberSets, MemberClassification, AllPlates, PlateSurfaces, PlateElements> value;

    friend bool operator==(const EntitySelector&, const EntitySelector&) = default;
};

// ---------------------------------------------------------------------------
// Quantity sources

enum class MemberForceComponent : std::uint8_t { N, Vy, Vz, Mx, My, Mz, Bimoment };
// The numeric value of an enumerator, here and in the enumerations below, is its place in the
// `written` names of its EnumDef, so the two lists change together. Magnitude is 6 here but 2 in
// MemberDeflectionComponent, so a value of one must not be cast to the other.
enum class DeflectionComponent : std::uint8_t { Dx, Dy, Dz, Rx, Ry, Rz, Magnitude };
enum class MemberDeflectionComponent : std::uint8_t { LocalY, LocalZ, Magnitude };
// Start is the zero value, so a value-initialised NodePosition or NodeDisplacement refers to
// Start.
enum class PositionReference : std::uint8_t { Start, End, ReferenceMemberStart, ReferenceMemberEnd, ReferenceNode };
// SelfEntity must stay first. `of` is left out of the JSON when it has its default, and a missing
// key gives the default back; with ReferenceMember first, stored documents without the key would
// change their meaning.
enum class QuantityOf : std::uint8_t { SelfEntity, ReferenceMember };
enum class GlobalAxis : std::uint8_t { X, Y, Z };
enum class SectionProperty : std::uint8_t { Area, Iy, Iz, J, Iw, WelY, WelZ, WplY, WplZ, H, B, Asy, Asz };
enum class MaterialProperty : std::uint8_t { E, G, Fy, Density };
enum class GeometryProperty : std::uint8_t { Length };
// display_name uses the numeric value as an array index, so a value cast from a number outside 0
// to 2 would read past the names.
enum class PlateStressMeasure : std::uint8_t { VonMises, PrincipalMax, PrincipalMin };
// There is no entry for a pure number: that case is the plain `double` alternative of
// QuantitySource.
enum class Dimension : std::uint8_t { Length, Force, Moment, Stress, Area, Angle };

// The name a message shows for a plate stress measure ("plate stress VonMises").
std::string_view display_name(PlateStressMeasure value);

// How a value along a member is reduced to one; MaxAbs where none is given.
struct Aggregation {
    // Must stay the first alternative, because a default-constructed Aggregation holds the first
    // one, and that is what a missing `aggregation` key leaves in place.
    struct MaxAbs {
        friend bool operator==(const MaxAbs&, const MaxAbs&) = default;
    };
    struct Max {
        friend bool operator==(const Max&, const Max&) = default;
    };
    struct Min {
        friend bool operator==(const Min&, const Min&) = default;
    };
    struct AtFraction {
        // Without an initialiser, so create it with braces: AtFraction{} gives 0. Neither this
        // type nor its record definition holds the number to the range from 0 to 1.
        double fraction;  // along the member, 0 at the start and 1 at the end
        friend bool operator==(const AtFraction&, const AtFraction&) = default;
    };
    // Not interchangeable with AtFraction{0.0} in a comparison: the two are different
    // alternatives, so they are unequal and are written differently, although both name the start
    // of the member.
    struct Start {
        friend bool operator==(const Start&, const Start&) = default;
    };
    struct End {
        friend bool operator==(const End&, const End&) = default;
    };

    // Has to match the names in TaggedDef<Aggregation> place by place; AtFraction, for example, is
    // index 3 in both.
    std::variant<MaxAbs, Max, Min, AtFraction, Start, End> value;

    friend bool operator==(const Aggregation&, const Aggregation&) = default;
};

// One quantity that a generic check binds to a variable. The fields of each
// variant are value-initialised: the first name of each enumeration, MaxAbs,
// SelfEntity.
struct QuantitySource {
    // `component` and `of` have no initialisers, so a local declared without braces leaves them
    // indeterminate, while `aggregation` becomes MaxAbs by itself. MemberForce{} gives N, MaxAbs
    // and SelfEntity.
    struct MemberForce {
        MemberForceComponent component;
        Aggregation aggregation;
        QuantityOf of;
        friend bool operator==(const MemberForce&, const MemberForce&) = default;
    };
    // Has neither an aggregation nor an `of`, so the component is all that the JSON form can
    // state.
    struct Displacement {
        DeflectionComponent component;
        friend bool operator==(const Displacement&, const Displacement&) = default;
    };
    struct NodeDisplacement {
        PositionReference at;
        DeflectionComponent component;
        friend bool operator==(const NodeDisplacement&, const NodeDisplacement&) = default;
    };
    struct NodePosition {
        PositionReference at;
        GlobalAxis axis;
        friend bool operator==(const NodePosition&, const NodePosition&) = default;
    };
    // Takes an aggregation like MemberForce but no `of`: the deflection of a reference member
    // cannot be expressed with it.
    struct MemberDeflection {
        MemberDeflectionComponent component;
        Aggregation aggregation;
        friend bool operator==(const MemberDeflection&, const MemberDeflection&) = default;
    };
    // The names `property` and `of` are shared with Material and Geometry on purpose:
    // property_of_fields takes the addresses of members with just these names, so renaming one
    // here breaks the build of its record definition.
    struct Section {
        SectionProperty property;
        QuantityOf of;
        friend bool operator==(const Section&, const Section&) = default;
    };
    struct Material {
        MaterialProperty property;
        QuantityOf of;
        friend bool operator==(const Material&, const Material&) = default;
    };
    struct Geometry {
        GeometryProperty property;
        QuantityOf of;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };
    struct PlateStress {
        PlateStressMeasure measure;
        friend bool operator==(const PlateStress&, const PlateStress&) = default;
    };
    // Kept apart from the plain `double`: a 5 with dimension Length and a bare 5 are different
    // alternatives and do not compare equal.
    struct DimensionedConstant {
        double value;
        Dimension dimension;
        friend bool operator==(const DimensionedConstant&, const DimensionedConstant&) = default;
    };

    // `double` is the dimensionless Constant.
    std::variant<MemberForce, Displacement, NodeDisplacement, NodePosition, MemberDeflection, Section, Material,
                 Geometry, PlateStress, double, DimensionedConstant>
        value;

    // The index of `double` in the variant above, counted from zero: MemberForce is 0, PlateStress
    // is 8, the constant 9 and DimensionedConstant 10. It is a literal, so an alternative inserted
    // before `double` makes it point at the wrong type until it is raised too.
    static constexpr std::size_t kConstant = 9;
    friend bool operator==(const QuantitySource&, const QuantitySource&) = default;
};

// ---------------------------------------------------------------------------
// Specifications

// Where a variable's value comes from: a quantity of the results or the model
// (index 0), or an expression over the variables bound before it (index 1).
struct VariableSource {
    // The string is the text of the expression, kept unparsed here. A default-constructed source
    // is index 0, a quantity, and in turn a MemberForce with its zero values.
    std::variant<QuantitySource, std::string> value;
    friend bool operator==(const VariableSource&, const VariableSource&) = default;
};

// Pairs a value with the name by which later expressions refer to it. Nothing here makes names
// unique or non-empty.
struct VarBinding {
    std::string name;
    VariableSource source;
    friend bool operator==(const VarBinding&, const VarBinding&) = default;
};

struct GenericSpec {
    // A list and not a map, because the order counts: an expression sees the variables bound
    // before it. If b is an expression using a, then a has to stand first; sorting or regrouping
    // the list can leave b without its input.
    std::vector<VarBinding> variables;
    // Demand and capacity are expression texts, not numbers, and are empty in a
    // default-constructed specification. Both keys are required in the JSON, so a document has to
    // state them.
    std::string demand;
    std::string capacity;
    friend bool operator==(const GenericSpec&, const GenericSpec&) = default;
};

// AnnexA is the zero value but not the default of a specification: Ec3SteelSpec names AnnexB in
// its initialiser.
enum class InteractionMethod : std::uint8_t { AnnexA, AnnexB };

// The initialisers are the format's defaults as well: each key of this record may be missing, and
// a missing key leaves the value given here. Changing one therefore changes the outcome for stored
// documents that lack the key.
struct Ec3SteelSpec {
    double gamma_m0 = 1.0;
    double gamma_m1 = 1.0;
    bool include_buckling = true;
    bool include_ltb = true;
    // Optional, because an absent factor is a state of its own: it is not the same as a given 1.0,
    // and it stays absent when the document is written again.
    std::optional<double> c1;
    // Unlike c1, plain numbers: once read, a missing c2 or c3 cannot be told from a given 0.0.
    double c2 = 0.0;
    double c3 = 0.0;
    double z_g = 0.0;  // document length unit
    // The explicit initialiser is needed: InteractionMethod{} would give AnnexA.
    InteractionMethod interaction_method = InteractionMethod::AnnexB;
    // These three stay unset unless the document gives them, and are written only when set, so a
    // round trip does not turn an absent factor into a fixed number.
    std::optional<double> cmy;
    std::optional<double> cmz;
    std::optional<double> cm_lt;
    friend bool operator==(const Ec3SteelSpec&, const Ec3SteelSpec&) = default;
};

// The alternative held decides which kind of check a definition describes. Code that switches on
// index() relies on GenericSpec being 0 and Ec3SteelSpec 1.
struct UnityCheckSpec {
    std::variant<GenericSpec, Ec3SteelSpec> value;
    friend bool operator==(const UnityCheckSpec&, const UnityCheckSpec&) = default;
};

// ---------------------------------------------------------------------------
// Definitions

inline constexpr char kThresholdsExpected[] = "a tuple of size 3";
using ThresholdsCodec = json::FixedArrayCodec<double, 3, kThresholdsExpected>;

// One check as the document states it: what it applies to, under which limit state and
// combinations, how its utilisation is graded and how it is calculated. Results are not stored
// here; UnityCheckResult has a `check_id` of its own for them.
struct UnityCheckDefinition {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    // Default-constructed this would select all members, but the key is required on reading, so a
    // document cannot get that choice by leaving it out.
    EntitySelector applies_to;
    std::optional<LimitState> limit_state;
    // An empty list and a missing key end up as the same value, so code using this list cannot
    // treat the two differently.
    std::vector<std::uint32_t> load_combination_ids;
    // Green up to the first, Yellow up to the second, Orange up to the third;
    // used as given (no order enforced).
    std::array<double, 3> thresholds{0.8, 0.95, 1.0};
    // Starts as an empty GenericSpec, with no variables and empty demand and capacity texts; a
    // definition built in code has to fill it in.
    UnityCheckSpec spec;
    // Absent and empty are different states: an empty template is a present value and is written
    // out as one.
    std::optional<std::string> report_template;
    friend bool operator==(const UnityCheckDefinition&, const UnityCheckDefinition&) = default;
};

}  // namespace zelk::document

namespace zelk::json {

// --- entity selector --------------------------------------------------------

template <>
struct RecordDef<document::EntitySelector::Members> {
    static constexpr std::string_view name = "Members";
    // The key must be there: a selector of this type without `ids` is refused and not read as an
    // empty list.
    static constexpr auto fields = std::make_tuple(required("ids", &document::EntitySelector::Members::ids));
};
template <>
struct RecordDef<document::EntitySelector::MemberSets> {
    static constexpr std::string_view name = "MemberSets";
    // The key is `ids` as for the other id lists, not `memberset_id` as in a result's EntityRef;
    // the type name tells the lists apart.
    static constexpr auto fields = std::make_tuple(required("ids", &document::EntitySelector::MemberSets::ids));
};
template <>
struct RecordDef<document::EntitySelector::MemberClassification> {
    static constexpr std::string_view name = "MemberClassification";
    // A single text under `value`, so one selector names one classification and not a list of
    // them.
    static constexpr auto fields =
        std::make_tuple(required("value", &document::EntitySelector::MemberClassification::value));
};
template <>
struct RecordDef<document::EntitySelector::PlateSurfaces> {
    static constexpr std::string_view name = "PlateSurfaces";
    static constexpr auto fields = std::make_tuple(required("ids", &document::EntitySelector::PlateSurfaces::ids));
};
template <>
struct RecordDef<document::EntitySelector::PlateElements> {
    static constexpr std::string_view name = "PlateElements";
    static constexpr auto fields = std::make_tuple(required("ids", &document::EntitySelector::PlateElements::ids));
};

// Internally tagged, so the type name sits beside the fields: {"type":"Members","ids":[1,2]} gives
// index 1 with two ids, and {"type":"AllPlates"} needs nothing more.
template <>
struct TaggedDef<document::EntitySelector> {
    static constexpr std::string_view name = "EntitySelector";
    static constexpr std::string_view tag = "type";
    // Same order as the variant. Plate surfaces come before plate elements here, at 5 and 6, while
    // EntityRef has them the other way round, so an index must not be carried from one type to the
    // other.
    static constexpr std::array<std::string_view, 7> variants{
        "AllMembers", "Members", "MemberSets", "MemberClassification", "AllPlates", "PlateSurfaces", "PlateElements"};
    static constexpr auto value = &document::EntitySelector::value;
};

// --- enumerations of quantity sources -----------------------------------------

template <>
struct EnumDef<document::MemberForceComponent> {
    // One name for each enumerator, in declaration order. A name too many fails to compile, but a
    // size raised without its name leaves an empty string at the end.
    static constexpr std::array<std::string_view, 7> written{"N", "Vy", "Vz", "Mx", "My", "Mz", "Bimoment"};
    // Built from `written`, so a renamed value is read and written under the same new name.
    static constexpr auto accepted = exact_names<document::MemberForceComponent>(written);
};

template <>
struct EnumDef<document::DeflectionComponent> {
    static constexpr std::array<std::string_view, 7> written{"Dx", "Dy", "Dz", "Rx", "Ry", "Rz", "Magnitude"};
    static constexpr auto accepted = exact_names<document::DeflectionComponent>(written);
};

template <>
struct EnumDef<document::MemberDeflectionComponent> {
    static constexpr std::array<std::string_view, 3> written{"LocalY", "LocalZ", "Magnitude"};
    static constexpr auto accepted = exact_names<document::MemberDeflectionComponent>(written);
};

template <>
struct EnumDef<document::PositionReference> {
    // The position decides the meaning: swapping two names here would still compile, yet would
    // silently exchange them in documents read and written.
    static constexpr std::array<std::string_view, 5> written{"Start", "End", "ReferenceMemberStart", "ReferenceMemberEnd", "ReferenceNode"};
    static constexpr auto accepted = exact_names<document::PositionReference>(written);
};

template <>
struct EnumDef<document::QuantityOf> {
    static constexpr std::array<std::string_view, 2> written{"SelfEntity", "ReferenceMember"};
    static constexpr auto accepted = exact_names<document::QuantityOf>(written);
};

template <>
struct EnumDef<document::GlobalAxis> {
    static constexpr std::array<std::string_view, 3> written{"X", "Y", "Z"};
    static constexpr auto accepted = exact_names<document::GlobalAxis>(written);
};

template <>
struct EnumDef<document::SectionProperty> {
    // Thirteen names in the order of SectionProperty; WelY, for example, is 5 and H is 9 in both
    // lists. New properties are easiest to add at the end of both, where no existing pair moves.
    static constexpr std::array<std::string_view, 13> written{"Area", "Iy", "Iz", "J", "Iw", "WelY", "WelZ", "WplY", "WplZ", "H", "B", "Asy", "Asz"};
    static constexpr auto accepted = exact_names<document::SectionProperty>(written);
};

template <>
struct EnumDef<document::MaterialProperty> {
    static constexpr std::array<std::string_view, 4> written{"E", "G", "Fy", "Density"};
    static constexpr auto accepted = exact_names<document::MaterialProperty>(written);
};

template <>
struct EnumDef<document::GeometryProperty> {
    // A list of one, yet the `property` key stays required in a Geometry source, so further
    // properties can be added without changing what existing documents mean.
    static constexpr std::array<std::string_view, 1> written{"Length"};
    static constexpr auto accepted = exact_names<document::GeometryProperty>(written);
};

template <>
struct EnumDef<document::PlateStressMeasure> {
    // Also the source of display_name, so changing a spelling changes both the document format and
    // the text of messages.
    static constexpr std::array<std::string_view, 3> written{"VonMises", "PrincipalMax", "PrincipalMin"};
    static constexpr auto accepted = exact_names<document::PlateStressMeasure>(written);
};

template <>
struct EnumDef<document::Dimension> {
    static constexpr std::array<std::string_view, 6> written{"Length", "Force", "Moment", "Stress", "Area", "Angle"};
    static constexpr auto accepted = exact_names<document::Dimension>(written);
};

template <>
struct EnumDef<document::InteractionMethod> {
    // The order follows the enumeration and does not show the default, which is the second name.
    static constexpr std::array<std::string_view, 2> written{"AnnexA", "AnnexB"};
    static constexpr auto accepted = exact_names<document::InteractionMethod>(written);
};

// --- aggregation --------------------------------------------------------------

template <>
struct RecordDef<document::Aggregation::AtFraction> {
    static constexpr std::string_view name = "AtFraction";
    // The only aggregation with a field, hence the only one with a record definition; the others
    // are just their type name. Midspan is {"type":"AtFraction","fraction":0.5}.
    static constexpr auto fields = std::make_tuple(required("fraction", &document::Aggregation::AtFraction::fraction));
};

template <>
struct TaggedDef<document::Aggregation> {
    static constexpr std::string_view name = "Aggregation";
    static constexpr std::string_view tag = "type";
    // Must follow the order of the variant; "Start" and "End" are aggregations here, separate from
    // the PositionReference names spelled alike.
    static constexpr std::array<std::string_view, 6> variants{"MaxAbs", "Max", "Min", "AtFraction", "Start", "End"};
    static constexpr auto value = &document::Aggregation::value;
};

// --- quantity source ------------------------------------------------------------
// Written: `aggregation` always, `of` only when it names the reference member.

template <>
struct RecordDef<document::QuantitySource::MemberForce> {
    using R = document::QuantitySource::MemberForce;
    static constexpr std::string_view name = "MemberForce";
    // {"component":"My"} is enough to read: it gives MaxAbs and SelfEntity. Written back, the
    // aggregation appears and `of` does not; with ReferenceMember, `of` appears too.
    static constexpr auto fields = std::make_tuple(required("component", &R::component),
                                                   defaulted("aggregation", &R::aggregation),
                                                   defaulted("of", &R::of, Emit::WhenNotDefault));
};
template <>
struct RecordDef<document::QuantitySource::Displacement> {
    using R = document::QuantitySource::Displacement;
    static constexpr std::string_view name = "Displacement";
    static constexpr auto fields = std::make_tuple(required("component", &R::component));
};
template <>
struct RecordDef<document::QuantitySource::NodeDisplacement> {
    using R = document::QuantitySource::NodeDisplacement;
    static constexpr std::string_view name = "NodeDisplacement";
    // Both keys are required although both enumerations have a zero value, so a missing `at` is an
    // error and not a silent Start.
    static constexpr auto fields = std::make_tuple(required("at", &R::at), required("component", &R::component));
};
template <>
struct RecordDef<document::QuantitySource::NodePosition> {
    using R = document::QuantitySource::NodePosition;
    static constexpr std::string_view name = "NodePosition";
    static constexpr auto fields = std::make_tuple(required("at", &R::at), required("axis", &R::axis));
};
template <>
struct RecordDef<document::QuantitySource::MemberDeflection> {
    using R = document::QuantitySource::MemberDeflection;
    static constexpr std::string_view name = "MemberDeflection";
    // The aggregation may be left out and is then MaxAbs, as for a member force.
    static constexpr auto fields =
        std::make_tuple(required("component", &R::component), defaulted("aggregation", &R::aggregation));
};
// Section, Material and Geometry: one property of the entity or of its
// reference member.
template <class R>
inline constexpr auto property_of_fields =
    std::make_tuple(required("property", &R::property), defaulted("of", &R::of, Emit::WhenNotDefault));

template <>
struct RecordDef<document::QuantitySource::Section> {
    static constexpr std::string_view name = "Section";
    // Instantiates the shared field list for this type. The pointers to members differ for each
    // record, so the list is a template and not one common object.
    static constexpr auto fields = property_of_fields<document::QuantitySource::Section>;
};
template <>
struct RecordDef<document::QuantitySource::Material> {
    static constexpr std::string_view name = "Material";
    static constexpr auto fields = property_of_fields<document::QuantitySource::Material>;
};
template <>
struct RecordDef<document::QuantitySource::Geometry> {
    static constexpr std::string_view name = "Geometry";
    // The same two keys as Section and Material, but the property names come from
    // GeometryProperty, so "Area" is refused here while Section takes it.
    static constexpr auto fields = property_of_fields<document::QuantitySource::Geometry>;
};
template <>
struct RecordDef<document::QuantitySource::PlateStress> {
    using R = document::QuantitySource::PlateStress;
    static constexpr std::string_view name = "PlateStress";
    static constexpr auto fields = std::make_tuple(required("measure", &R::measure));
};
template <>
struct RecordDef<document::QuantitySource::DimensionedConstant> {
    using R = document::QuantitySource::DimensionedConstant;
    static constexpr std::string_view name = "DimensionedConstant";
    // `dimension` has no default: a number without one is refused here and not taken as a Length,
    // the zero value. Numbers without a dimension go under "Constant".
    static constexpr auto fields = std::make_tuple(required("value", &R::value), required("dimension", &R::dimension));
};

// Has no `tag`, unlike the selector and the aggregation: the variant name is the key around the
// content, as in {"PlateStress":{"measure":"VonMises"}}.
template <>
struct TaggedDef<document::QuantitySource> {
    static constexpr std::string_view name = "QuantitySource";
    // The names follow the variant's order. "Constant" stands at index 9 for the bare `double`,
    // which has no type name of its own, and has to stay in step with kConstant.
    static constexpr std::array<std::string_view, 11> variants{
        "MemberForce", "Displacement", "NodeDisplacement", "NodePosition", "MemberDeflection",   "Section",
        "Material",    "Geometry",     "PlateStress",      "Constant",     "DimensionedConstant"};
    static constexpr auto value = &document::QuantitySource::value;
};

// --- specifications ---------------------------------------------------------------

template <>
struct TaggedDef<document::VariableSource> {
    static constexpr std::string_view name = "VariableSource";
    // The layers nest: {"Quantity":{"Section":{"property":"Area"}}} gives index 0, holding a
    // Section with Area and SelfEntity, while "Expression" is followed directly by a string.
    static constexpr std::array<std::string_view, 2> variants{"Quantity", "Expression"};
    static constexpr auto value = &document::VariableSource::value;
};

template <>
struct RecordDef<document::VarBinding> {
    using R = document::VarBinding;
    static constexpr std::string_view name = "VarBinding";
    // A key that is not in the list below is refused, so a misspelt one is reported by its own
    // name.
    static constexpr bool deny_unknown = true;
    static constexpr auto fields = std::make_tuple(required("name", &R::name), required("source", &R::source));
};

template <>
struct RecordDef<document::GenericSpec> {
    using R = document::GenericSpec;
    static constexpr std::string_view name = "GenericSpec";
    // Matters most for `variables`, which may be missing: without this, a misspelt key would be
    // dropped and the check would be left with an empty list.
    static constexpr bool deny_unknown = true;
    // The variables may be left out, since a demand and a capacity can be written with numbers
    // alone; those two may not.
    static constexpr auto fields = std::make_tuple(defaulted("variables", &R::variables),
                                                   required("demand", &R::demand), required("capacity", &R::capacity));
};

template <>
struct RecordDef<document::Ec3SteelSpec> {
    using R = document::Ec3SteelSpec;
    static constexpr std::string_view name = "Ec3SteelSpec";
    // Needed because each field below has a default: a misspelt `gamma_m1` would otherwise pass
    // unnoticed and leave 1.0 in force.
    static constexpr bool deny_unknown = true;
    // An empty object {} is a complete specification and gives the initialisers of the struct. The
    // four optional factors are written only when set. `z_g` is marked as a length in the
    // document's unit, so its number depends on that unit.
    static constexpr auto fields = std::make_tuple(
        defaulted("gamma_m0", &R::gamma_m0), defaulted("gamma_m1", &R::gamma_m1),
        defaulted("include_buckling", &R::include_buckling), defaulted("include_ltb", &R::include_ltb),
        defaulted("c1", &R::c1, Emit::WhenPresent), defaulted("c2", &R::c2), defaulted("c3", &R::c3),
        defaulted("z_g", &R::z_g).as_given(document::kDocumentLength),
        defaulted("interaction_method", &R::interaction_method),
        defaulted("cmy", &R::cmy, Emit::WhenPresent), defaulted("cmz", &R::cmz, Emit::WhenPresent),
        defaulted("cm_lt", &R::cm_lt, Emit::WhenPresent));
};

// {"Generic":{...}} or {"Ec3Steel":{...}}: each variant holds a named record.
template <>
struct TaggedDef<document::UnityCheckSpec> {
    static constexpr std::string_view name = "UnityCheckSpec";
    // "Ec3Steel" is the name in the document, shorter than the record's own name Ec3SteelSpec; the
    // position ties it to the second alternative.
    static constexpr std::array<std::string_view, 2> variants{"Generic", "Ec3Steel"};
    static constexpr auto value = &document::UnityCheckSpec::value;
    static constexpr bool records_are_newtypes = true;
};

// --- definition ----------------------------------------------------------------------

template <>
struct RecordDef<document::UnityCheckDefinition> {
    using R = document::UnityCheckDefinition;
    static constexpr std::string_view name = "UnityCheckDefinition";
    // A definition needs `id`, `name`, `applies_to` and `spec`. Missing thresholds give 0.8, 0.95
    // and 1.0, under which a utilisation of 0.9 is Yellow and 0.97 Orange; given ones go through
    // ThresholdsCodec, which expects exactly three numbers, so a single limit cannot be overridden
    // alone.
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("name", &R::name), defaulted("description", &R::description, Emit::WhenPresent),
        required("applies_to", &R::applies_to), defaulted("limit_state", &R::limit_state, Emit::WhenPresent),
        defaulted("load_combination_ids", &R::load_combination_ids),
        defaulted<document::ThresholdsCodec>("thresholds", &R::thresholds), required("spec", &R::spec),
        defaulted("report_template", &R::report_template, Emit::WhenPresent));
};

}  // namespace zelk::json
