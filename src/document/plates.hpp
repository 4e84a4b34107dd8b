// Plate input: plate surfaces (meshed into elements before a calculation)
// and plate elements, with their settings and enumerations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/record.hpp"

namespace zelk::document {

// Direction that fixes an element's local x axis: a JSON array of three numbers.
using PlateDirection = std::array<double, 3>;
// A named array rather than a literal, because a string literal cannot be a template argument.
// `inline` gives it one address across the program, so the codec below is the same type in every
// translation unit.
inline constexpr char kPlateDirectionExpected[] = "an array of length 3";
using OptionalPlateDirectionCodec =
    json::OptionalCodec<PlateDirection, json::FixedArrayCodec<double, 3, kPlateDirectionExpected>>;

// Shell: membrane and bending; Membrane: in-plane action only.
enum class PlateBehavior : std::uint8_t { Shell, Membrane };
// Auto acts as Mindlin.
enum class PlateTheory : std::uint8_t { Auto, Mindlin, Kirchhoff };
// The enumerator order is tied to the `written` array of the matching EnumDef below, as for the
// next two enums: reordering one side alone would make a JSON name read as another value.
enum class PlaneState : std::uint8_t { PlaneStress, PlaneStrain };
enum class MeshMethod : std::uint8_t { Auto, Structured, Unstructured };
enum class ElementShape : std::uint8_t { Auto, Triangle, Quad };

// Dimensionless values, one per kind of stiffness. The neutral value is 1.0, not 0, so a modifier
// object that sets only `bending` to 0.5 leaves `membrane` and `shear` at 1.0.
struct PlateStiffnessModifiers {
    double membrane = 1.0;
    double bending = 1.0;
    double shear = 1.0;
};

// Grid of structured meshing; 0 cells counts as 1.
struct PlateMeshDivisions {
    // With the rule above, u = 0 and v = 4 mean a grid of 1 by 4 cells.
    std::uint32_t u = 0;
    std::uint32_t v = 0;
};

// Every member has a usable default, so an empty object is valid input and leaves both choices at
// Auto, with no size and no grid given.
struct PlateMeshSettings {
    std::optional<double> target_size;
    ElementShape element_shape = ElementShape::Auto;
    MeshMethod method = MeshMethod::Auto;
    // Absent means that no grid was given, which differs from a present grid of 0 by 0, which
    // counts as 1 by 1.
    std::optional<PlateMeshDivisions> divisions;
};

struct PlateOpening {
    std::uint32_t id = 0;
    std::vector<std::uint32_t> boundary_node_ids;
};

// The zeros given to `material` and `thickness` are only in-memory starting values: the record
// below requires both keys and accepts only a thickness above 0.
struct PlateSurface {
    std::uint32_t id = 0;
    std::optional<std::string> name;
    std::optional<std::string> classification;
    std::vector<std::uint32_t> boundary_node_ids;
    std::vector<PlateOpening> openings;
    std::uint32_t material = 0;
    double thickness = 0.0;
    PlateBehavior behavior = PlateBehavior::Shell;
    PlateTheory theory = PlateTheory::Auto;
    PlaneState plane_state = PlaneState::PlaneStress;
    // Empty when the document gives no direction, so absence never has to be coded as a zero
    // vector.
    std::optional<PlateDirection> local_x_direction;
    double offset = 0.0;
    std::optional<PlateMeshSettings> mesh;
    std::optional<PlateStiffnessModifiers> stiffness_modifiers;
    std::optional<std::uint32_t> mesh_group_id;
    // Carried through for the host, not a source of ids for the calculation. If the largest
    // hand-written element id is 10 and the first surface meshes into 4 elements, those are
    // numbered 11 to 14 and the next surface starts at 15, whatever this list holds.
    std::vector<std::uint32_t> generated_plate_element_ids;
};

// An element carries its own material, thickness and settings. Material and thickness stay
// required even when `source_surface_id` is set, so they are not left to be looked up on the
// surface.
struct PlateElement {
    std::uint32_t id = 0;
    // Also decides whether the element counts when meshing picks its first id: with elements 5 (no
    // source) and 20 (with a source), numbering starts at 6, not 21.
    std::optional<std::uint32_t> source_surface_id;
    std::vector<std::uint32_t> node_ids;
    std::uint32_t material = 0;
    double thickness = 0.0;
    PlateBehavior behavior = PlateBehavior::Shell;
    PlateTheory theory = PlateTheory::Auto;
    PlaneState plane_state = PlaneState::PlaneStress;
    std::optional<PlateDirection> local_x_direction;
    double offset = 0.0;
    std::optional<PlateStiffnessModifiers> stiffness_modifiers;
};

}  // namespace zelk::document

namespace zelk::json {

// `exact_names` receives only the strings, so each name is paired with its enumerator by position:
// index 0 is Shell, index 1 is Membrane. A new enumerator needs its name at the same index and a
// larger array size.
template <>
struct EnumDef<document::PlateBehavior> {
    using E = document::PlateBehavior;
    static constexpr std::array<std::string_view, 2> written{"Shell", "Membrane"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::PlateTheory> {
    using E = document::PlateTheory;
    static constexpr std::array<std::string_view, 3> written{"Auto", "Mindlin", "Kirchhoff"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::PlaneState> {
    using E = document::PlaneState;
    static constexpr std::array<std::string_view, 2> written{"PlaneStress", "PlaneStrain"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::MeshMethod> {
    using E = document::MeshMethod;
    static constexpr std::array<std::string_view, 3> written{"Auto", "Structured", "Unstructured"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::ElementShape> {
    using E = document::ElementShape;
    static constexpr std::array<std::string_view, 3> written{"Auto", "Triangle", "Quad"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct RecordDef<document::PlateStiffnessModifiers> {
    using R = document::PlateStiffnessModifiers;
    static constexpr std::string_view name = "PlateStiffnessModifiers";
    // Refuses keys outside the table, so a misspelled modifier is reported instead of silently
    // leaving that stiffness at 1.0. The surface, opening and element records do not set this.
    static constexpr bool deny_unknown = true;
    // The order here is also the order of the array form: [1.0, 0.5] sets membrane and bending and
    // leaves shear at 1.0.
    static constexpr auto fields = std::make_tuple(
        defaulted("membrane", &R::membrane).in(Quantity::None), defaulted("bending", &R::bending).in(Quantity::None),
        defaulted("shear", &R::shear).in(Quantity::None));
};

template <>
struct RecordDef<document::PlateMeshDivisions> {
    using R = document::PlateMeshDivisions;
    static constexpr std::string_view name = "PlateMeshDivisions";
    static constexpr bool deny_unknown = true;
    // Both counts are required, so a grid with only `u` is refused rather than read with v = 0,
    // which would count as 1. In the array form [4, 2] gives u = 4 and v = 2.
    static constexpr auto fields = std::make_tuple(required("u", &R::u), required("v", &R::v));
};

template <>
struct RecordDef<document::PlateMeshSettings> {
    using R = document::PlateMeshSettings;
    static constexpr std::string_view name = "PlateMeshSettings";
    static constexpr bool deny_unknown = true;
    // `target_size` is a length and takes part in the unit conversion; the grid counts are plain
    // numbers. The two optional members are written only when they hold a value, so an absent one
    // stays absent on a round trip.
    static constexpr auto fields = std::make_tuple(
        defaulted("target_size", &R::target_size, Emit::WhenPresent).in(Quantity::Length),
        defaulted("element_shape", &R::element_shape), defaulted("method", &R::method),
        defaulted("divisions", &R::divisions, Emit::WhenPresent));
};

template <>
struct RecordDef<document::PlateOpening> {
    using R = document::PlateOpening;
    static constexpr std::string_view name = "PlateOpening";
    static constexpr auto fields =
        std::make_tuple(required("id", &R::id), required("boundary_node_ids", &R::boundary_node_ids));
};

// Optional keys are `defaulted` rather than `optional`: the array form may
// stop after `thickness`, and `name`/`classification` may be skipped there too.
template <>
struct RecordDef<document::PlateSurface> {
    using R = document::PlateSurface;
    static constexpr std::string_view name = "PlateSurface";
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> field_notes{{
        {"generated_plate_element_ids",
         "the ids of the plate elements meshing makes of the surface, as the calculation numbers them: on from one "
         "above the largest id of the plate elements written by hand (from 1 without any; elements with a "
         "`source_surface_id` do not count), surface by surface in the order of `plate_surfaces`; each result set's "
         "`plate_results` is keyed by them. The returned document is never meshed: this key comes back as it was "
         "sent, and the calculation does not read it"}}};
    // The sequence of entries defines the array form, so a new key belongs at the end: one
    // inserted earlier would shift the meaning of the values after it in existing arrays.
    // `thickness` must be strictly positive, while `offset` has no such bound and may be zero or
    // negative.
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), defaulted("name", &R::name, Emit::WhenPresent),
        defaulted("classification", &R::classification, Emit::WhenPresent),
        required("boundary_node_ids", &R::boundary_node_ids), defaulted("openings", &R::openings),
        required("material", &R::material), required("thickness", &R::thickness).in(Quantity::Length).above(0),
        defaulted("behavior", &R::behavior), defaulted("theory", &R::theory), defaulted("plane_state", &R::plane_state),
        defaulted<document::OptionalPlateDirectionCodec>("local_x_direction", &R::local_x_direction,
                                                         Emit::WhenPresent).in(Quantity::None),
        defaulted("offset", &R::offset).in(Quantity::Length), defaulted("mesh", &R::mesh, Emit::WhenPresent),
        defaulted("stiffness_modifiers", &R::stiffness_modifiers, Emit::WhenPresent),
        defaulted("mesh_group_id", &R::mesh_group_id, Emit::WhenPresent),
        defaulted("generated_plate_element_ids", &R::generated_plate_element_ids));
};

template <>
struct RecordDef<document::PlateElement> {
    using R = document::PlateElement;
    static constexpr std::string_view name = "PlateElement";
    // `source_surface_id` comes second in the array form, ahead of the required nodes, material
    // and thickness. The thickness bound, the direction codec and the length units match those of
    // PlateSurface; change them in both tables together so that surfaces and hand-written elements
    // keep reading alike.
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), defaulted("source_surface_id", &R::source_surface_id, Emit::WhenPresent),
        required("node_ids", &R::node_ids), required("material", &R::material),
        required("thickness", &R::thickness).in(Quantity::Length).above(0), defaulted("behavior", &R::behavior),
        defaulted("theory", &R::theory), defaulted("plane_state", &R::plane_state),
        defaulted<document::OptionalPlateDirectionCodec>("local_x_direction", &R::local_x_direction,
                                                         Emit::WhenPresent).in(Quantity::None),
        defaulted("offset", &R::offset).in(Quantity::Length),
        defaulted("stiffness_modifiers", &R::stiffness_modifiers, Emit::WhenPresent));
};

}  // namespace zelk::json
