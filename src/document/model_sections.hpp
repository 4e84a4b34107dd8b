// Sections, member sets, member and scissor hinges and nodal masses of the
// model, with their JSON tables.
//
// Most optional fields here may also be left off the end of the array form
// (the record tables mark them `defaulted`); the few optional fields that the
// array form still requires are marked `optional`.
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
// Sections

// The buckling curves a0, a, b, c and d of EN 1993-1-1 Table 6.1, in that
// order; the member checks look the imperfection factor up by the code.
enum class BucklingCurve : std::uint8_t { A0, A, B, C, D };

struct Ec3SectionParams {
    std::optional<std::uint8_t> section_class;
    std::optional<BucklingCurve> buckling_curve_y;
    std::optional<BucklingCurve> buckling_curve_z;
    std::optional<BucklingCurve> buckling_curve_lt;
    std::optional<double> a_eff;
    std::optional<double> wel_y_eff;
    std::optional<double> wel_z_eff;
    std::optional<double> z_j;
};

struct Section {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t material = 0;
    std::optional<double> h;
    std::optional<double> b;
    double i_y = 0.0;
    double i_z = 0.0;
    double j = 0.0;
    double area = 0.0;
    std::optional<std::uint32_t> shape_path;
    std::optional<double> i_w;
    std::optional<double> y_s;
    std::optional<double> z_s;
    std::optional<double> wagner_coeff;
    std::optional<double> a_sy;
    std::optional<double> a_sz;
    std::optional<double> i_yz;
    std::optional<double> principal_axis_angle;  // degrees
    std::optional<double> centroid_y;
    std::optional<double> centroid_z;
    std::optional<double> wel_y;
    std::optional<double> wel_z;
    std::optional<double> wpl_y;
    std::optional<double> wpl_z;
    std::optional<Ec3SectionParams> ec3;
};

// ---------------------------------------------------------------------------
// Member sets

struct BucklingRestraint {
    std::uint32_t node_id = 0;
    bool restrains_local_y = false;
    bool restrains_local_z = false;
    bool restrains_torsion = false;
};

struct MemberSet {
    std::uint32_t id = 0;
    std::optional<std::string> classification;
    std::vector<std::uint32_t> member_ids;
    std::vector<BucklingRestraint> buckling_restraints;
    std::optional<double> buckling_length_y;
    std::optional<double> buckling_length_z;
    std::optional<double> ltb_length;
    std::optional<double> buckling_length_t;
    std::optional<double> effective_length_factor_y;
    std::optional<double> effective_length_factor_z;
    std::optional<std::uint32_t> scissor_hinge;
    std::optional<std::vector<std::uint32_t>> scissor_hinge_nodes;
};

// ---------------------------------------------------------------------------
// Hinges

enum class ReleaseAxesKind : std::uint8_t { Local, Global, User };

// A user frame: `x` is the first axis, `y` a vector in the plane of the first
// two (validation checks that the frame can be built).
struct UserAxes {
    std::array<double, 3> x{};
    std::array<double, 3> y{};

    friend bool operator==(const UserAxes&, const UserAxes&) = default;
};

// The axes in which the rotational releases of a hinge act. `user` is used
// only by the User kind.
struct ReleaseAxes {
    ReleaseAxesKind kind = ReleaseAxesKind::Local;
    UserAxes user;

    // The same axes: the user frame counts only for the kind that uses it.
    // A hinge leaves its axes unwritten when they equal its default kind.
    friend bool operator==(const ReleaseAxes& a, const ReleaseAxes& b) {
        return a.kind == b.kind && (a.kind != ReleaseAxesKind::User || a.user == b.user);
    }
};

// End conditions that a member takes at a hinged end. For each end DOF a
// release value of none keeps it fixed, a value above 0 makes it a spring of
// that stiffness and any other value releases it; a curve overrides that.
struct MemberHinge {
    std::uint32_t id = 0;
    std::string hinge_type;
    std::optional<double> translational_release_vx;
    std::optional<double> translational_release_vy;
    std::optional<double> translational_release_vz;
    std::optional<double> rotational_release_mx;
    std::optional<double> rotational_release_my;
    std::optional<double> rotational_release_mz;
    ReleaseAxes rotation_axes{ReleaseAxesKind::Local, {}};
    std::optional<double> rotational_release_warp;
    std::optional<double> max_tension_vx;
    std::optional<double> max_tension_vy;
    std::optional<double> max_tension_vz;
    std::optional<double> max_moment_mx;
    std::optional<double> max_moment_my;
    std::optional<double> max_moment_mz;
    std::optional<double> max_bimoment_warp;
    std::optional<MemberStiffnessCurve> stiffness_curve_vx;
    std::optional<MemberStiffnessCurve> stiffness_curve_vy;
    std::optional<MemberStiffnessCurve> stiffness_curve_vz;
    std::optional<MemberStiffnessCurve> stiffness_curve_mx;
    std::optional<MemberStiffnessCurve> stiffness_curve_my;
    std::optional<MemberStiffnessCurve> stiffness_curve_mz;
    std::optional<MomentRotationCurve> moment_rotation_mx;
    std::optional<MomentRotationCurve> moment_rotation_my;
    std::optional<MomentRotationCurve> moment_rotation_mz;
};

// True when the hinge carries a stiffness curve or a moment-rotation diagram
// on any of its DOFs: a nonlinear hinge.
inline bool has_curve(const MemberHinge& h) {
    return h.stiffness_curve_vx || h.stiffness_curve_vy || h.stiffness_curve_vz || h.stiffness_curve_mx ||
           h.stiffness_curve_my || h.stiffness_curve_mz || h.moment_rotation_mx || h.moment_rotation_my ||
           h.moment_rotation_mz;
}

// A hinge between a member set and the members it crosses. Releases: none
// holds the direction, 0.0 frees it, a positive value is a spring.
struct ScissorHinge {
    std::uint32_t id = 0;
    ReleaseAxes axes{ReleaseAxesKind::Global, {}};
    std::optional<double> translational_release_x;
    std::optional<double> translational_release_y;
    std::optional<double> translational_release_z;
    std::optional<double> rotational_release_x;
    std::optional<double> rotational_release_y;
    std::optional<double> rotational_release_z;
};

// ---------------------------------------------------------------------------
// Nodal masses

// Mass in kilograms and inertias in kg m^2 whatever the document's units.
struct NodalMass {
    std::uint32_t node = 0;
    double mass = 0.0;
    std::optional<double> inertia_x;
    std::optional<double> inertia_y;
    std::optional<double> inertia_z;
};

inline constexpr char kVector3Expected[] = "an array of length 3";

// The units of numbers the unit conversions leave as they stand. The
// section properties and lengths that only the unity checks read are read
// in the document's own units (the checks run on the document as given);
// a nodal mass and its inertias go into the SI mass matrix as they stand.
inline constexpr std::string_view kDocumentLength = "length";
inline constexpr std::string_view kDocumentArea = "length²";
inline constexpr std::string_view kDocumentModulus = "length³";
inline constexpr std::string_view kMassInertia = "kg·m², whatever the unit settings";

}  // namespace zelk::document

namespace zelk::json {

// ---------------------------------------------------------------------------
// Sections

template <>
struct EnumDef<document::BucklingCurve> {
    using E = document::BucklingCurve;
    static constexpr std::array<std::string_view, 5> written{"A0", "A", "B", "C", "D"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct RecordDef<document::Ec3SectionParams> {
    using R = document::Ec3SectionParams;
    static constexpr std::string_view name = "Ec3SectionParams";
    static constexpr bool deny_unknown = true;
    static constexpr auto fields = std::make_tuple(
        defaulted("section_class", &R::section_class, Emit::WhenPresent),
        defaulted("buckling_curve_y", &R::buckling_curve_y, Emit::WhenPresent),
        defaulted("buckling_curve_z", &R::buckling_curve_z, Emit::WhenPresent),
        defaulted("buckling_curve_lt", &R::buckling_curve_lt, Emit::WhenPresent),
        defaulted("a_eff", &R::a_eff, Emit::WhenPresent).as_given(document::kDocumentArea),
        defaulted("wel_y_eff", &R::wel_y_eff, Emit::WhenPresent).as_given(document::kDocumentModulus),
        defaulted("wel_z_eff", &R::wel_z_eff, Emit::WhenPresent).as_given(document::kDocumentModulus),
        defaulted("z_j", &R::z_j, Emit::WhenPresent).as_given(document::kDocumentLength));
};

template <>
struct RecordDef<document::Section> {
    using R = document::Section;
    static constexpr std::string_view name = "Section";
    // The dimensions, centroid, moduli and design values that only checks
    // read are taken as the document gives them; the solvers' properties are
    // converted.
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> field_notes{{
        {"a_sy", "the shear area of the shear force Vz (along local z), which goes with `i_y` (bending about "
                 "local y): its shear deformation (unless `include_shear_deformation` is false) and V_pl,z,Rd of "
                 "the steel checks; absent: no shear deformation in that plane"},
        {"a_sz", "the shear area of the shear force Vy (along local y), which goes with `i_z` (bending about "
                 "local z): its shear deformation and V_pl,y,Rd, as `a_sy`"},
        {"ec3", "read by the steel checks alone, its lengths, areas and moduli in the document's units as "
                "`wel_y` is"}}};
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("name", &R::name), required("material", &R::material),
        defaulted("h", &R::h, Emit::WhenPresent).as_given(document::kDocumentLength),
        defaulted("b", &R::b, Emit::WhenPresent).as_given(document::kDocumentLength),
        required("i_y", &R::i_y).in(Quantity::SecondMoment).above(0),
        required("i_z", &R::i_z).in(Quantity::SecondMoment).above(0),
        required("j", &R::j).in(Quantity::SecondMoment).above(0), required("area", &R::area).in(Quantity::Area).above(0),
        defaulted("shape_path", &R::shape_path, Emit::WhenPresent),
        defaulted("i_w", &R::i_w, Emit::WhenPresent).in(Quantity::WarpingConstant),
        defaulted("y_s", &R::y_s, Emit::WhenPresent).in(Quantity::Length),
        defaulted("z_s", &R::z_s, Emit::WhenPresent).in(Quantity::Length),
        defaulted("wagner_coeff", &R::wagner_coeff, Emit::WhenPresent).in(Quantity::Area),
        defaulted("a_sy", &R::a_sy, Emit::WhenPresent).in(Quantity::Area).above(0),
        defaulted("a_sz", &R::a_sz, Emit::WhenPresent).in(Quantity::Area).above(0),
        defaulted("i_yz", &R::i_yz, Emit::WhenPresent).in(Quantity::SecondMoment),
        defaulted("principal_axis_angle", &R::principal_axis_angle, Emit::WhenPresent).as_given("degrees"),
        defaulted("centroid_y", &R::centroid_y, Emit::WhenPresent).as_given(document::kDocumentLength),
        defaulted("centroid_z", &R::centroid_z, Emit::WhenPresent).as_given(document::kDocumentLength),
        defaulted("wel_y", &R::wel_y, Emit::WhenPresent).as_given(document::kDocumentModulus).above(0),
        defaulted("wel_z", &R::wel_z, Emit::WhenPresent).as_given(document::kDocumentModulus).above(0),
        defaulted("wpl_y", &R::wpl_y, Emit::WhenPresent).as_given(document::kDocumentModulus).above(0),
        defaulted("wpl_z", &R::wpl_z, Emit::WhenPresent).as_given(document::kDocumentModulus).above(0),
        defaulted("ec3", &R::ec3, Emit::WhenPresent));
};

// ---------------------------------------------------------------------------
// Member sets

template <>
struct RecordDef<document::BucklingRestraint> {
    using R = document::BucklingRestraint;
    static constexpr std::string_view name = "BucklingRestraint";
    static constexpr auto fields = std::make_tuple(
        required("node_id", &R::node_id), defaulted("restrains_local_y", &R::restrains_local_y),
        defaulted("restrains_local_z", &R::restrains_local_z), defaulted("restrains_torsion", &R::restrains_torsion));
};

template <>
struct RecordDef<document::MemberSet> {
    using R = document::MemberSet;
    static constexpr std::string_view name = "MemberSet";
    // Buckling lengths are taken as the document gives them.
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), defaulted("classification", &R::classification, Emit::WhenPresent),
        required("member_ids", &R::member_ids), defaulted("buckling_restraints", &R::buckling_restraints),
        defaulted("buckling_length_y", &R::buckling_length_y, Emit::WhenPresent).as_given(document::kDocumentLength),
        defaulted("buckling_length_z", &R::buckling_length_z, Emit::WhenPresent).as_given(document::kDocumentLength),
        defaulted("ltb_length", &R::ltb_length, Emit::WhenPresent).as_given(document::kDocumentLength),
        defaulted("buckling_length_t", &R::buckling_length_t, Emit::WhenPresent).as_given(document::kDocumentLength),
        defaulted("effective_length_factor_y", &R::effective_length_factor_y, Emit::WhenPresent).in(Quantity::None),
        defaulted("effective_length_factor_z", &R::effective_length_factor_z, Emit::WhenPresent).in(Quantity::None),
        defaulted("scissor_hinge", &R::scissor_hinge, Emit::WhenPresent),
        defaulted("scissor_hinge_nodes", &R::scissor_hinge_nodes, Emit::WhenPresent));
};

// ---------------------------------------------------------------------------
// Hinges

template <>
struct EnumDef<document::ReleaseAxesKind> {
    using E = document::ReleaseAxesKind;
    static constexpr std::array<std::string_view, 3> written{"Local", "Global", "User"};
    static constexpr auto accepted = exact_names<E>(written);
};

// The content of the User variant; the reader names it as a struct variant.
template <>
struct RecordDef<document::UserAxes> {
    using R = document::UserAxes;
    using Vector3Codec = FixedArrayCodec<double, 3, document::kVector3Expected>;
    static constexpr std::string_view name = "variant ReleaseAxes::User";
    static constexpr auto fields =
        std::make_tuple(required<Vector3Codec>("x", &R::x), required<Vector3Codec>("y", &R::y));
};

// Externally tagged: "Local", "Global", {"Local":null}, {"Global":null} or
// {"User":{"x":[..],"y":[..]}} (the User content also as an array of the two
// vectors). The bare name "User" carries no frame and is refused.
template <>
struct Codec<document::ReleaseAxes> {
    using Kind = document::ReleaseAxesKind;

    static void read(Reader& r, document::ReleaseAxes& v) {
        const int c = r.peek_ws();
        if (c == '"') {
            r.eat();
            const Kind kind = match_enum_name<Kind>(r, r.parse_str());
            if (kind == Kind::User) r.fail("invalid type: unit variant, expected struct variant");
            v.kind = kind;
            return;
        }
        if (c == '{') {
            const Kind kind = match_enum_name<Kind>(r, open_one_key_object(r));
            r.object_colon();
            if (kind == Kind::User) {
                read_record(r, v.user);
            } else if (!r.read_null_if_present()) {
                r.invalid_type("unit");
            }
            v.kind = kind;
            close_one_key_object(r);
            return;
        }
        if (c < 0) r.fail_peek("EOF while parsing a value");
        r.fail_peek("expected value");
    }

    static void write(Sink& s, const document::ReleaseAxes& v) {
        if (v.kind != Kind::User) {
            s.string(written_name(v.kind));
            return;
        }
        s.put('{');
        s.key("User");
        write_record(s, v.user);
        s.put('}');
    }
};

template <>
struct RecordDef<document::MemberHinge> {
    using R = document::MemberHinge;
    static constexpr std::string_view name = "MemberHinge";
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> field_notes{{
        {"hinge_type", "free text for the host (\"pin\", \"moment connection\", ...), kept and written back; "
                       "nothing reads it: the release values and curves alone make the hinge"}}};
    // The array form requires every value up to max_moment_mz; only
    // rotation_axes, rotational_release_warp, max_bimoment_warp and the
    // curves may be left off. The axes are written only when they are not
    // the default Local frame.
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("hinge_type", &R::hinge_type),
        optional("translational_release_vx", &R::translational_release_vx).in(Quantity::ForcePerLength),
        optional("translational_release_vy", &R::translational_release_vy).in(Quantity::ForcePerLength),
        optional("translational_release_vz", &R::translational_release_vz).in(Quantity::ForcePerLength),
        optional("rotational_release_mx", &R::rotational_release_mx).in(Quantity::Moment),
        optional("rotational_release_my", &R::rotational_release_my).in(Quantity::Moment),
        optional("rotational_release_mz", &R::rotational_release_mz).in(Quantity::Moment),
        defaulted("rotation_axes", &R::rotation_axes, Emit::WhenNotDefault).in(Quantity::None),
        defaulted("rotational_release_warp", &R::rotational_release_warp).in(Quantity::Bimoment),
        optional("max_tension_vx", &R::max_tension_vx).in(Quantity::Force),
        optional("max_tension_vy", &R::max_tension_vy).in(Quantity::Force),
        optional("max_tension_vz", &R::max_tension_vz).in(Quantity::Force),
        optional("max_moment_mx", &R::max_moment_mx).in(Quantity::Moment),
        optional("max_moment_my", &R::max_moment_my).in(Quantity::Moment),
        optional("max_moment_mz", &R::max_moment_mz).in(Quantity::Moment),
        defaulted("max_bimoment_warp", &R::max_bimoment_warp).in(Quantity::Bimoment),
        defaulted("stiffness_curve_vx", &R::stiffness_curve_vx).in(Quantity::ForcePerLength),
        defaulted("stiffness_curve_vy", &R::stiffness_curve_vy).in(Quantity::ForcePerLength),
        defaulted("stiffness_curve_vz", &R::stiffness_curve_vz).in(Quantity::ForcePerLength),
        defaulted("stiffness_curve_mx", &R::stiffness_curve_mx).in(Quantity::Moment),
        defaulted("stiffness_curve_my", &R::stiffness_curve_my).in(Quantity::Moment),
        defaulted("stiffness_curve_mz", &R::stiffness_curve_mz).in(Quantity::Moment),
        defaulted("moment_rotation_mx", &R::moment_rotation_mx).in(Quantity::Moment),
        defaulted("moment_rotation_my", &R::moment_rotation_my).in(Quantity::Moment),
        defaulted("moment_rotation_mz", &R::moment_rotation_mz).in(Quantity::Moment));
};

template <>
struct RecordDef<document::ScissorHinge> {
    using R = document::ScissorHinge;
    static constexpr std::string_view name = "ScissorHinge";
    // The axes are written only when they are not the default Global frame.
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), defaulted("axes", &R::axes, Emit::WhenNotDefault).in(Quantity::None),
        defaulted("translational_release_x", &R::translational_release_x,
                  Emit::WhenPresent).in(Quantity::ForcePerLength),
        defaulted("translational_release_y", &R::translational_release_y,
                  Emit::WhenPresent).in(Quantity::ForcePerLength),
        defaulted("translational_release_z", &R::translational_release_z,
                  Emit::WhenPresent).in(Quantity::ForcePerLength),
        defaulted("rotational_release_x", &R::rotational_release_x, Emit::WhenPresent).in(Quantity::Moment),
        defaulted("rotational_release_y", &R::rotational_release_y, Emit::WhenPresent).in(Quantity::Moment),
        defaulted("rotational_release_z", &R::rotational_release_z, Emit::WhenPresent).in(Quantity::Moment));
};

// ---------------------------------------------------------------------------
// Nodal masses

template <>
struct RecordDef<document::NodalMass> {
    using R = document::NodalMass;
    static constexpr std::string_view name = "NodalMass";
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> field_notes{{
        {"node", "a mass on a node the model does not have is ignored, and the input warning "
                 "`nodal_mass_node_missing` names it"}}};
    // Kilograms and kg m^2 whatever the document's units.
    static constexpr auto fields = std::make_tuple(
        required("node", &R::node), required("mass", &R::mass).as_given("kg, whatever the unit settings"),
        defaulted("inertia_x", &R::inertia_x).as_given(document::kMassInertia),
        defaulted("inertia_y", &R::inertia_y).as_given(document::kMassInertia),
        defaulted("inertia_z", &R::inertia_z).as_given(document::kMassInertia));
};

}  // namespace zelk::json
