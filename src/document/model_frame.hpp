// The frame records of the structural model: nodes, members with their end
// offsets, nodal supports, materials, the workspace and shape paths, with
// their enumerations and JSON tables.
//
// Everything here is read and written by the generic record machinery; the
// tables below are the whole of their JSON form. Two things the tables say
// that are easy to miss:
//  - In a member's array form, `classification` (position 8) and everything
//    from `mirror` on may be left off, while the optional ids and `chi`
//    before them must be given (as null when absent). Hence `defaulted` for
//    the first group and `optional` for the second.
//  - Optional fields marked Emit::WhenPresent are left out of the output when
//    empty; the others are written as null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "document/curves.hpp"
#include "json/record.hpp"

namespace zelk::document {

// ---------------------------------------------------------------------------
// Nodes and members

struct Node {
    std::uint32_t id = 0;
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
    std::optional<std::uint32_t> nodal_support;
};

// The order is that of the written names (`EnumDef` below). What each kind
// does is its row of `member_kind` (below).
enum class MemberType : std::uint8_t { Normal, Truss, Tension, Compression, Rigid, Cable };

// Rigid offset of a member end from its node, in global axes.
struct MemberEndOffset {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
};

struct Member {
    std::uint32_t id = 0;
    std::uint32_t start_node_id = 0;
    std::uint32_t end_node_id = 0;
    std::optional<std::uint32_t> section;
    double rotation_angle = 0.0;  // degrees in the document
    std::optional<std::uint32_t> start_hinge;
    std::optional<std::uint32_t> end_hinge;
    std::optional<std::string> classification;
    double weight = 0.0;  // force per length; 0 means section and material give it
    std::optional<double> chi;
    std::optional<std::uint32_t> reference_member;
    std::optional<std::uint32_t> reference_node;
    MemberType member_type = MemberType::Normal;
    bool mirror = false;
    std::optional<MemberEndOffset> start_offset;
    std::optional<MemberEndOffset> end_offset;
    std::optional<double> pretension;
    std::optional<double> unstretched_length;

    // In memory only (never read or written): the member of the document
    // this one is a piece of, where model preparation divided that member
    // (at point loads, or wherever the analysis model needs it); none for a
    // member as drawn. Messages name the drawn member (`drawn_member_id`).
    std::optional<std::uint32_t> drawn_member;
    // In memory only: the share of its member as drawn's length this piece
    // spans (1 for a member as drawn).
    double drawn_share = 1.0;
};

// The id of the member the document holds that `member` is, or is a piece of:
// the one every message names.
inline std::uint32_t drawn_member_id(const Member& member) { return member.drawn_member.value_or(member.id); }

// The text messages show for a member kind; the same as its JSON name.
inline std::string_view member_type_name(MemberType type);

// ---------------------------------------------------------------------------
// Nodal supports

// Code 0 is the fixed support, 2 the spring, 3 and 4 the one-way supports;
// other stages compare these codes.
enum class SupportConditionType : std::uint8_t { Fixed, Free, Spring, PositiveOnly, NegativeOnly };

// The optional curve of a condition, with its `SupportCurveDependency`, lives
// with the other curves (document/curves.hpp).
struct SupportCondition {
    SupportConditionType condition_type = SupportConditionType::Fixed;
    std::optional<double> stiffness;
    std::optional<SupportStiffnessCurve> stiffness_curve;
};

struct NodalSupport {
    std::uint32_t id = 0;
    std::optional<std::string> classification;
    std::optional<SupportCondition> X;
    std::optional<SupportCondition> Y;
    std::optional<SupportCondition> Z;
    std::optional<SupportCondition> RX;
    std::optional<SupportCondition> RY;
    std::optional<SupportCondition> RZ;
    std::optional<SupportCondition> warping_condition;
};

// The condition that a support gives one of its node's seven DOFs, in DOF
// order: translations X, Y, Z, rotations about X, Y, Z, then warping.
inline const std::optional<SupportCondition>& support_condition(const NodalSupport& s, int dof) {
    switch (dof) {
        case 0: return s.X;
        case 1: return s.Y;
        case 2: return s.Z;
        case 3: return s.RX;
        case 4: return s.RY;
        case 5: return s.RZ;
        default: return s.warping_condition;
    }
}

// True when a support's condition holds its DOF: left out (held), fixed, a
// spring, one-way, or given by a curve; false only for a Free one.
inline bool condition_holds(const std::optional<SupportCondition>& c) {
    return !c || c->stiffness_curve || c->condition_type != SupportConditionType::Free;
}

// True when one of the support's conditions is a stiffness curve.
inline bool has_stiffness_curve(const NodalSupport& s) {
    for (int dof = 0; dof < 7; ++dof)
        if (const auto& c = support_condition(s, dof); c && c->stiffness_curve) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Materials

struct OrthotropicPlateMaterial {
    double e_x = 0.0;
    double e_y = 0.0;
    double g_xy = 0.0;
    std::optional<double> g_xz;
    std::optional<double> g_yz;
    double nu_xy = 0.0;
};

struct Material {
    std::uint32_t id = 0;
    std::string name;
    double e_mod = 0.0;
    double g_mod = 0.0;
    double density = 0.0;
    double yield_stress = 0.0;
    std::optional<OrthotropicPlateMaterial> orthotropic_plate;
};

// ---------------------------------------------------------------------------
// Workspace: the author's modelling aids, carried through untouched.

struct WorkAxis {
    std::uint32_t id = 0;
    std::string name;
    double origin_x = 0.0;
    double origin_y = 0.0;
    double origin_z = 0.0;
    double direction_x = 0.0;
    double direction_y = 0.0;
    double direction_z = 0.0;
};

struct WorkPlane {
    std::uint32_t id = 0;
    std::string name;
    double origin_x = 0.0;
    double origin_y = 0.0;
    double origin_z = 0.0;
    double normal_x = 0.0;
    double normal_y = 0.0;
    double normal_z = 0.0;
};

struct EntityGroup {
    std::uint32_t id = 0;
    std::string name;
    std::vector<std::uint32_t> node_ids;
    std::vector<std::uint32_t> member_ids;
    std::vector<std::uint32_t> member_set_ids;
    std::vector<std::uint32_t> support_ids;
    std::vector<std::uint32_t> plate_surface_ids;
    std::vector<std::uint32_t> plate_element_ids;
    std::vector<std::uint32_t> work_plane_ids;
    std::vector<std::uint32_t> work_axis_ids;
};

struct Workspace {
    std::vector<WorkAxis> work_axes;
    std::vector<WorkPlane> work_planes;
    std::vector<EntityGroup> entity_groups;
};

// ---------------------------------------------------------------------------
// Shape paths: section outlines in the section's y-z plane.

enum class ShapeCommandKind : std::uint8_t { moveTo, lineTo, arcTo, closePath };

struct ShapeCommand {
    ShapeCommandKind command = ShapeCommandKind::moveTo;
    std::optional<double> y;
    std::optional<double> z;
    std::optional<double> r;
    std::optional<double> center_y;
    std::optional<double> center_z;
    std::optional<double> theta0;
    std::optional<double> theta1;
};

struct ShapePath {
    std::uint32_t id = 0;
    std::string name;
    std::vector<ShapeCommand> shape_commands;
};

}  // namespace zelk::document

namespace zelk::json {

// ---------------------------------------------------------------------------
// Enumerations

template <>
struct EnumDef<document::MemberType> {
    using E = document::MemberType;
    // A member kind that is neither a string nor a one-key object names the
    // place of a variant, unlike the plain enumerations.
    static constexpr NonString non_string = NonString::VariantIdentifier;
    static constexpr std::array<std::string_view, 6> written{"Normal", "Truss", "Tension", "Compression", "Rigid",
                                                             "Cable"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::SupportConditionType> {
    using E = document::SupportConditionType;
    // Table order is the order the unknown-variant message lists them in.
    // "StiffnessCurve" is an input alias only: such a condition is a spring
    // whose curve carries the behaviour, and it is written back as "Spring".
    static constexpr std::array<std::pair<std::string_view, E>, 8> accepted{{{"Fixed", E::Fixed},
                                                                             {"Free", E::Free},
                                                                             {"Spring", E::Spring},
                                                                             {"StiffnessCurve", E::Spring},
                                                                             {"Positive-only", E::PositiveOnly},
                                                                             {"PositiveOnly", E::PositiveOnly},
                                                                             {"Negative-only", E::NegativeOnly},
                                                                             {"NegativeOnly", E::NegativeOnly}}};
    static constexpr std::array<std::string_view, 5> written{"Fixed", "Free", "Spring", "PositiveOnly",
                                                             "NegativeOnly"};
};

template <>
struct EnumDef<document::ShapeCommandKind> {
    using E = document::ShapeCommandKind;
    static constexpr std::array<std::string_view, 4> written{"moveTo", "lineTo", "arcTo", "closePath"};
    static constexpr auto accepted = exact_names<E>(written);
};

// ---------------------------------------------------------------------------
// Records

template <>
struct RecordDef<document::Node> {
    using R = document::Node;
    static constexpr std::string_view name = "Node";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("X", &R::X).in(Quantity::Length),
        required("Y", &R::Y).in(Quantity::Length), required("Z", &R::Z).in(Quantity::Length),
        optional("nodal_support", &R::nodal_support));
};

template <>
struct RecordDef<document::MemberEndOffset> {
    using R = document::MemberEndOffset;
    static constexpr std::string_view name = "MemberEndOffset";
    static constexpr bool deny_unknown = true;
    static constexpr auto fields = std::make_tuple(
        defaulted("X", &R::X).in(Quantity::Length), defaulted("Y", &R::Y).in(Quantity::Length),
        defaulted("Z", &R::Z).in(Quantity::Length));
};

template <>
struct RecordDef<document::Member> {
    using R = document::Member;
    static constexpr std::string_view name = "Member";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("start_node_id", &R::start_node_id), required("end_node_id", &R::end_node_id),
        optional("section", &R::section), required("rotation_angle", &R::rotation_angle).in(Quantity::Angle),
        optional("start_hinge", &R::start_hinge), optional("end_hinge", &R::end_hinge),
        defaulted("classification", &R::classification, Emit::WhenPresent),
        required("weight", &R::weight).in(Quantity::ForcePerLength), optional("chi", &R::chi).in(Quantity::None),
        optional("reference_member", &R::reference_member), optional("reference_node", &R::reference_node),
        required("member_type", &R::member_type), defaulted("mirror", &R::mirror),
        defaulted("start_offset", &R::start_offset, Emit::WhenPresent),
        defaulted("end_offset", &R::end_offset, Emit::WhenPresent),
        defaulted("pretension", &R::pretension, Emit::WhenPresent).in(Quantity::Force),
        defaulted("unstretched_length", &R::unstretched_length, Emit::WhenPresent).in(Quantity::Length));
};

template <>
struct RecordDef<document::SupportCondition> {
    using R = document::SupportCondition;
    static constexpr std::string_view name = "SupportCondition";
    // The array form needs the stiffness (null allowed) but not the curve.
    static constexpr auto fields = std::make_tuple(
        required("condition_type", &R::condition_type), optional("stiffness", &R::stiffness).in(Quantity::Inherited),
        defaulted("stiffness_curve", &R::stiffness_curve));
};

template <>
struct RecordDef<document::NodalSupport> {
    using R = document::NodalSupport;
    static constexpr std::string_view name = "NodalSupport";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), defaulted("classification", &R::classification, Emit::WhenPresent),
        defaulted("X", &R::X, Emit::WhenPresent).in(Quantity::ForcePerLength),
        defaulted("Y", &R::Y, Emit::WhenPresent).in(Quantity::ForcePerLength),
        defaulted("Z", &R::Z, Emit::WhenPresent).in(Quantity::ForcePerLength),
        defaulted("RX", &R::RX, Emit::WhenPresent).in(Quantity::Moment),
        defaulted("RY", &R::RY, Emit::WhenPresent).in(Quantity::Moment),
        defaulted("RZ", &R::RZ, Emit::WhenPresent).in(Quantity::Moment),
        defaulted("warping_condition", &R::warping_condition, Emit::WhenPresent).in(Quantity::Bimoment));
};

template <>
struct RecordDef<document::OrthotropicPlateMaterial> {
    using R = document::OrthotropicPlateMaterial;
    static constexpr std::string_view name = "OrthotropicPlateMaterial";
    static constexpr bool deny_unknown = true;
    // g_xz and g_yz may be left off an array only in the sense that nu_xy
    // after them is still required: three to five elements name position 5.
    static constexpr auto fields = std::make_tuple(
        required("e_x", &R::e_x).in(Quantity::Pressure).above(0),
        required("e_y", &R::e_y).in(Quantity::Pressure).above(0),
        required("g_xy", &R::g_xy).in(Quantity::Pressure).above(0),
        defaulted("g_xz", &R::g_xz, Emit::WhenPresent).in(Quantity::Pressure).above(0),
        defaulted("g_yz", &R::g_yz, Emit::WhenPresent).in(Quantity::Pressure).above(0),
        required("nu_xy", &R::nu_xy).in(Quantity::None));
};

template <>
struct RecordDef<document::Material> {
    using R = document::Material;
    static constexpr std::string_view name = "Material";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("name", &R::name),
        required("e_mod", &R::e_mod).in(Quantity::Pressure).above(0),
        required("g_mod", &R::g_mod).in(Quantity::Pressure).above(0),
        required("density", &R::density).in(Quantity::Density).at_least(0),
        required("yield_stress", &R::yield_stress).in(Quantity::Pressure),
        defaulted("orthotropic_plate", &R::orthotropic_plate, Emit::WhenPresent));
};

template <>
struct RecordDef<document::WorkAxis> {
    using R = document::WorkAxis;
    static constexpr std::string_view name = "WorkAxis";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), defaulted("name", &R::name), required("origin_x", &R::origin_x),
        required("origin_y", &R::origin_y), required("origin_z", &R::origin_z),
        required("direction_x", &R::direction_x), required("direction_y", &R::direction_y),
        required("direction_z", &R::direction_z));
};

template <>
struct RecordDef<document::WorkPlane> {
    using R = document::WorkPlane;
    static constexpr std::string_view name = "WorkPlane";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), defaulted("name", &R::name), required("origin_x", &R::origin_x),
        required("origin_y", &R::origin_y), required("origin_z", &R::origin_z), required("normal_x", &R::normal_x),
        required("normal_y", &R::normal_y), required("normal_z", &R::normal_z));
};

template <>
struct RecordDef<document::EntityGroup> {
    using R = document::EntityGroup;
    static constexpr std::string_view name = "EntityGroup";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), defaulted("name", &R::name), defaulted("node_ids", &R::node_ids),
        defaulted("member_ids", &R::member_ids), defaulted("member_set_ids", &R::member_set_ids),
        defaulted("support_ids", &R::support_ids), defaulted("plate_surface_ids", &R::plate_surface_ids),
        defaulted("plate_element_ids", &R::plate_element_ids), defaulted("work_plane_ids", &R::work_plane_ids),
        defaulted("work_axis_ids", &R::work_axis_ids));
};

template <>
struct RecordDef<document::Workspace> {
    using R = document::Workspace;
    static constexpr std::string_view name = "Workspace";
    static constexpr auto fields =
        std::make_tuple(defaulted("work_axes", &R::work_axes), defaulted("work_planes", &R::work_planes),
                        defaulted("entity_groups", &R::entity_groups));
};

template <>
struct RecordDef<document::ShapeCommand> {
    using R = document::ShapeCommand;
    static constexpr std::string_view name = "ShapeCommand";
    static constexpr auto fields = std::make_tuple(
        required("command", &R::command), optional("y", &R::y).in(Quantity::Length),
        optional("z", &R::z).in(Quantity::Length), optional("r", &R::r).in(Quantity::Length),
        optional("center_y", &R::center_y).in(Quantity::Length),
        optional("center_z", &R::center_z).in(Quantity::Length), optional("theta0", &R::theta0).in(Quantity::None),
        optional("theta1", &R::theta1).in(Quantity::None));
};

template <>
struct RecordDef<document::ShapePath> {
    using R = document::ShapePath;
    static constexpr std::string_view name = "ShapePath";
    static constexpr auto fields = std::make_tuple(required("id", &R::id), required("name", &R::name),
                                                   required("shape_commands", &R::shape_commands));
};

}  // namespace zelk::json

namespace zelk::document {

inline std::string_view member_type_name(MemberType type) { return json::written_name(type); }

// What a member kind does, asked by every stage that treats the kinds
// differently; the element stiffness and its recovery alone switch over the
// kinds themselves (they compute different things). A new kind is a new row
// (`member_kind`).
struct MemberKind {
    // Its ends pass moments: a line load reaches them as a beam's fixed at
    // both ends and a hinge condenses it; otherwise as a simply supported
    // span's, and there is no bending to take along.
    bool bends = false;
    // A beam-column of its section: its hinges release its own stiffness
    // (end springs, an axial spring in series), its record holds stations,
    // its bending enters the buckling energies and it can be divided to be
    // solved more finely.
    bool beam_column = false;
    // A straight bar pinned at both ends: axial stiffness alone, a string's
    // geometric stiffness, its hinges' translations springs to the ground.
    bool pinned_bar = false;
    // It takes the loads on it where they act, along its length: what it
    // carries varies between its stations. (A point load or moment cuts
    // every kind of member; a pinned bar's pieces take the load's part
    // along it, and the rest goes on to its end nodes.)
    bool loaded_along = false;
    // A slab crossing it meshes along it and cuts it at the slab's nodes.
    bool mesh_line = false;
    // It acts in one sense only: the active set of a solve engages or
    // disengages it, and its pretension is an initial force of the bar.
    bool one_way = false;
    // A one-way member engaged while its force is tension (otherwise while it
    // is compression).
    bool engaged_in_tension = false;
    // It may name a pretension.
    bool takes_pretension = false;
    // It hangs as a catenary: its own weight acts through its element (not
    // as line loads), its rest length is its own, and only the nonlinear
    // solve carries it.
    bool catenary = false;
    // It joins its nodes rigidly: a link the solve may eliminate, or a stiff
    // stand-in; either turns the axial force it carries with its chord.
    bool rigid = false;
    // Its area, stiffness and material come from a section it must name.
    bool needs_section = false;
    // It gets a member record (results, unity checks).
    bool has_record = false;
    // Its mass enters the mass matrix and its self weight the line loads (a
    // rigid member has none; a cable's weight is its catenary's and it adds
    // no mass to the eigen analyses).
    bool has_mass = false;
    // It gets an effective-length record from a buckling analysis.
    bool effective_length = false;
};

namespace member_kinds {
inline constexpr MemberKind kNormal{.bends = true,
                                    .beam_column = true,
                                    .loaded_along = true,
                                    .mesh_line = true,
                                    .needs_section = true,
                                    .has_record = true,
                                    .has_mass = true,
                                    .effective_length = true};
inline constexpr MemberKind kTruss{.pinned_bar = true,
                                   .needs_section = true,
                                   .has_record = true,
                                   .has_mass = true,
                                   .effective_length = true};
inline constexpr MemberKind kTension{.pinned_bar = true,
                                     .one_way = true,
                                     .engaged_in_tension = true,
                                     .takes_pretension = true,
                                     .needs_section = true,
                                     .has_record = true,
                                     .has_mass = true,
                                     .effective_length = true};
inline constexpr MemberKind kCompression{.pinned_bar = true,
                                         .one_way = true,
                                         .takes_pretension = true,
                                         .needs_section = true,
                                         .has_record = true,
                                         .has_mass = true,
                                         .effective_length = true};
inline constexpr MemberKind kRigid{.bends = true, .loaded_along = true, .mesh_line = true, .rigid = true};
inline constexpr MemberKind kCable{.loaded_along = true,
                                   .mesh_line = true,
                                   .takes_pretension = true,
                                   .catenary = true,
                                   .needs_section = true,
                                   .has_record = true};
}  // namespace member_kinds

// The row of a kind. The switch makes the compiler name a kind without one.
constexpr const MemberKind& member_kind(MemberType type) {
    switch (type) {
        case MemberType::Normal:
            return member_kinds::kNormal;
        case MemberType::Truss:
            return member_kinds::kTruss;
        case MemberType::Tension:
            return member_kinds::kTension;
        case MemberType::Compression:
            return member_kinds::kCompression;
        case MemberType::Rigid:
            return member_kinds::kRigid;
        case MemberType::Cable:
            return member_kinds::kCable;
    }
    return member_kinds::kNormal;
}

inline const MemberKind& member_kind(const Member& member) { return member_kind(member.member_type); }

}  // namespace zelk::document
