// The results of the dynamic analyses: buckling results and buckling runs
// with their linearised spring stiffnesses, modal results and seismic
// results.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "document/analysis.hpp"
#include "document/loads.hpp"
#include "document/result_set.hpp"
#include "json/maps.hpp"
#include "json/record.hpp"

namespace zelk::document {

// --- buckling ---------------------------------------------------------------

enum class BucklingModeLabel : std::uint8_t { sway_x, sway_y, sway_z, torsional, local, mixed };
enum class HingeEnd : std::uint8_t { start, end };
// Translations along and rotations about the member's local axes at a hinge.
enum class HingeDof : std::uint8_t { vx, vy, vz, mx, my, mz };
// The seven node DOFs of a support, in DOF-layout order.
enum class SupportDof : std::uint8_t { X, Y, Z, RX, RY, RZ, WARPING };

// Shape measures of one buckling mode and the label derived from them.
struct BucklingModeClassification {
    BucklingModeLabel label = BucklingModeLabel::sway_x;
    std::optional<std::uint32_t> harmonic;
    std::array<double, 3> translation_fractions{};  // shares along global X, Y, Z
    double twist_fraction = 0.0;
    double top_node_energy_fraction = 0.0;
    double participating_node_fraction = 0.0;

    friend bool operator==(const BucklingModeClassification&, const BucklingModeClassification&) = default;
};

struct BucklingMode {
    std::uint32_t mode = 0;
    double critical_load_factor = 0.0;
    std::map<std::uint32_t, NodeDisplacement> displacements;  // by node id
    std::optional<BucklingModeClassification> classification;
    std::optional<std::map<std::uint32_t, double>> participation_by_member_set;  // by member set id

    friend bool operator==(const BucklingMode&, const BucklingMode&) = default;
};

struct EffectiveLengthValue {
    double effective_length = 0.0;  // document length unit
    std::uint32_t mode = 0;         // the buckling mode it was taken from
    double critical_load_factor = 0.0;
    double axial_force = 0.0;  // document force unit, reference state

    friend bool operator==(const EffectiveLengthValue&, const EffectiveLengthValue&) = default;
};

struct MemberEffectiveLengths {
    std::uint32_t member_id = 0;
    std::optional<EffectiveLengthValue> about_y;
    std::optional<EffectiveLengthValue> about_z;

    friend bool operator==(const MemberEffectiveLengths&, const MemberEffectiveLengths&) = default;
};

struct LinearizedSupportStiffness {
    std::uint32_t node_id = 0;
    SupportDof dof = SupportDof::X;
    double stiffness = 0.0;

    friend bool operator==(const LinearizedSupportStiffness&, const LinearizedSupportStiffness&) = default;
};

struct LinearizedHingeStiffness {
    std::uint32_t member_id = 0;
    HingeEnd end = HingeEnd::start;
    HingeDof dof = HingeDof::vx;
    double stiffness = 0.0;

    friend bool operator==(const LinearizedHingeStiffness&, const LinearizedHingeStiffness&) = default;
};

// The outcome of one buckling analysis about one reference load. The three
// optional lists tell absent (not computed) from empty. Lengths, forces and
// stiffnesses are in the document's units; factors, fractions and shapes
// have none.
struct BucklingResults {
    std::optional<LoadReference> reference;
    std::vector<BucklingMode> modes;  // ascending critical load factor
    std::vector<SolverMessage> warnings;
    std::optional<std::vector<MemberEffectiveLengths>> member_effective_lengths;
    std::optional<std::vector<LinearizedSupportStiffness>> linearized_support_stiffness;
    std::optional<std::vector<LinearizedHingeStiffness>> linearized_hinge_stiffness;

    friend bool operator==(const BucklingResults&, const BucklingResults&) = default;
};

// One reference load of a buckling analysis with several: its results when
// it succeeded, its message when it failed.
struct BucklingRun {
    LoadReference reference;
    std::optional<BucklingResults> results;
    std::optional<std::string> error;

    friend bool operator==(const BucklingRun&, const BucklingRun&) = default;
};

// --- modal ------------------------------------------------------------------

// One natural mode. Values stay in metres, newtons, kilograms and seconds.
struct ModeShape {
    std::uint32_t mode = 0;
    double eigenvalue = 0.0;         // omega squared
    double angular_frequency = 0.0;  // rad/s
    double natural_frequency = 0.0;  // Hz
    std::optional<double> period;    // s; none when the frequency is not positive
    double modal_mass = 0.0;
    std::array<double, 6> participation_factors{};  // X, Y, Z, RX, RY, RZ
    std::array<double, 6> effective_mass{};
    std::map<std::uint32_t, NodeDisplacement> displacements;  // by node id

    friend bool operator==(const ModeShape&, const ModeShape&) = default;
};

struct ModalResults {
    std::vector<ModeShape> modes;
    std::vector<SolverMessage> warnings;

    friend bool operator==(const ModalResults&, const ModalResults&) = default;
};

// --- seismic ----------------------------------------------------------------

// One mode's share of the response to one direction. Only the base shear is
// in the document's force unit; masses stay in kilograms, periods in seconds
// and the spectral acceleration in the unit of the spectrum.
struct SeismicModeContribution {
    std::uint32_t mode = 0;
    std::optional<double> period;  // none when the mode has no frequency
    double spectral_acceleration = 0.0;
    double participation_factor = 0.0;
    double effective_mass = 0.0;
    double effective_mass_ratio = 0.0;
    double base_shear = 0.0;

    friend bool operator==(const SeismicModeContribution&, const SeismicModeContribution&) = default;
};

// The response to one direction of excitation; `modes` is empty for the
// lateral-force method.
struct SeismicDirectionResult {
    SeismicDirection direction = SeismicDirection::X;
    double base_shear = 0.0;
    double total_seismic_mass = 0.0;
    double participating_mass_ratio = 0.0;
    std::vector<SeismicModeContribution> modes;
    Results combined;  // this direction's result set

    friend bool operator==(const SeismicDirectionResult&, const SeismicDirectionResult&) = default;
};

// The two methods report alike: one entry per analysed direction, in the
// order of the settings, and the set that combines the directions.
struct MrsaResults {
    std::vector<SeismicDirectionResult> per_direction;
    Results combined;

    friend bool operator==(const MrsaResults&, const MrsaResults&) = default;
};

struct LateralForceResults {
    std::vector<SeismicDirectionResult> per_direction;
    Results combined;

    friend bool operator==(const LateralForceResults&, const LateralForceResults&) = default;
};

struct SeismicResults {
    std::optional<MrsaResults> modal_response_spectrum;
    std::optional<LateralForceResults> lateral_force;
    std::vector<SolverMessage> warnings;

    friend bool operator==(const SeismicResults&, const SeismicResults&) = default;
};

// What a fixed-length list of numbers is refused with when it is too short.
inline constexpr char kTranslationFractionsExpected[] = "an array of length 3";
inline constexpr char kSixComponentsExpected[] = "an array of length 6";

}  // namespace zelk::document

namespace zelk::json {

// --- enumerations: one name each; a value that is neither a name nor a
// one-key object is refused as "variant identifier" ---------------------------

template <>
struct EnumDef<document::BucklingModeLabel> {
    using E = document::BucklingModeLabel;
    static constexpr NonString non_string = NonString::VariantIdentifier;
    static constexpr std::array<std::string_view, 6> written{"sway_x", "sway_y", "sway_z",
                                                             "torsional", "local", "mixed"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::HingeEnd> {
    using E = document::HingeEnd;
    static constexpr NonString non_string = NonString::VariantIdentifier;
    static constexpr std::array<std::string_view, 2> written{"start", "end"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::HingeDof> {
    using E = document::HingeDof;
    static constexpr NonString non_string = NonString::VariantIdentifier;
    static constexpr std::array<std::string_view, 6> written{"vx", "vy", "vz", "mx", "my", "mz"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::SupportDof> {
    using E = document::SupportDof;
    static constexpr NonString non_string = NonString::VariantIdentifier;
    static constexpr std::array<std::string_view, 7> written{"X", "Y", "Z", "RX", "RY", "RZ", "WARPING"};
    static constexpr auto accepted = exact_names<E>(written);
};

// --- buckling records -------------------------------------------------------

template <>
struct RecordDef<document::BucklingModeClassification> {
    using R = document::BucklingModeClassification;
    static constexpr std::string_view name = "BucklingModeClassification";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("label", &R::label), defaulted("harmonic", &R::harmonic, Emit::WhenPresent),
        required<FixedArrayCodec<double, 3, document::kTranslationFractionsExpected>>("translation_fractions",
                                                                         &R::translation_fractions),
        required("twist_fraction", &R::twist_fraction),
        required("top_node_energy_fraction", &R::top_node_energy_fraction),
        required("participating_node_fraction", &R::participating_node_fraction));
};

template <>
struct RecordDef<document::BucklingMode> {
    using R = document::BucklingMode;
    static constexpr std::string_view name = "BucklingMode";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("mode", &R::mode), required("critical_load_factor", &R::critical_load_factor),
        required("displacements", &R::displacements),
        defaulted("classification", &R::classification, Emit::WhenPresent),
        defaulted("participation_by_member_set", &R::participation_by_member_set, Emit::WhenPresent));
};

template <>
struct RecordDef<document::EffectiveLengthValue> {
    using R = document::EffectiveLengthValue;
    static constexpr std::string_view name = "EffectiveLengthValue";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("effective_length", &R::effective_length).in(Quantity::Length), required("mode", &R::mode),
        required("critical_load_factor", &R::critical_load_factor).in(Quantity::None),
        required("axial_force", &R::axial_force).in(Quantity::Force));
};

template <>
struct RecordDef<document::MemberEffectiveLengths> {
    using R = document::MemberEffectiveLengths;
    static constexpr std::string_view name = "MemberEffectiveLengths";
    static constexpr auto fields =
        std::make_tuple(required("member_id", &R::member_id), defaulted("about_y", &R::about_y, Emit::WhenPresent),
                        defaulted("about_z", &R::about_z, Emit::WhenPresent));
};

template <>
struct RecordDef<document::LinearizedSupportStiffness> {
    using R = document::LinearizedSupportStiffness;
    static constexpr std::string_view name = "LinearizedSupportStiffness";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(required("node_id", &R::node_id), required("dof", &R::dof),
                                                   required("stiffness", &R::stiffness).in(Quantity::FromRecord));
    // A spring on a translation is a force per length, on a rotation a
    // moment per radian, on the warping DOF a bimoment.
    static constexpr Quantity quantity_from(const R& r) {
        using D = document::SupportDof;
        if (r.dof == D::WARPING) return Quantity::Bimoment;
        return r.dof == D::X || r.dof == D::Y || r.dof == D::Z ? Quantity::ForcePerLength : Quantity::Moment;
    }
};

template <>
struct RecordDef<document::LinearizedHingeStiffness> {
    using R = document::LinearizedHingeStiffness;
    static constexpr std::string_view name = "LinearizedHingeStiffness";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("member_id", &R::member_id), required("end", &R::end), required("dof", &R::dof),
        required("stiffness", &R::stiffness).in(Quantity::FromRecord));
    static constexpr Quantity quantity_from(const R& r) {
        using D = document::HingeDof;
        return r.dof == D::vx || r.dof == D::vy || r.dof == D::vz ? Quantity::ForcePerLength : Quantity::Moment;
    }
};

template <>
struct RecordDef<document::BucklingResults> {
    using R = document::BucklingResults;
    static constexpr std::string_view name = "BucklingResults";
    // Mode shapes are normalised and have no unit.
    static constexpr auto fields = std::make_tuple(
        defaulted("reference", &R::reference, Emit::WhenPresent), required("modes", &R::modes).in(Quantity::None),
        defaulted("warnings", &R::warnings),
        defaulted("member_effective_lengths", &R::member_effective_lengths, Emit::WhenPresent),
        defaulted("linearized_support_stiffness", &R::linearized_support_stiffness, Emit::WhenPresent),
        defaulted("linearized_hinge_stiffness", &R::linearized_hinge_stiffness, Emit::WhenPresent));
};

template <>
struct RecordDef<document::BucklingRun> {
    using R = document::BucklingRun;
    static constexpr std::string_view name = "BucklingRun";
    static constexpr auto fields =
        std::make_tuple(required("reference", &R::reference), defaulted("results", &R::results, Emit::WhenPresent),
                        defaulted("error", &R::error, Emit::WhenPresent));
};

// --- modal records ----------------------------------------------------------

template <>
struct RecordDef<document::ModeShape> {
    using R = document::ModeShape;
    static constexpr std::string_view name = "ModeShape";
    static constexpr bool nan_from_null = true;
    using SixNumbers = FixedArrayCodec<double, 6, document::kSixComponentsExpected>;
    static constexpr auto fields = std::make_tuple(
        required("mode", &R::mode), required("eigenvalue", &R::eigenvalue),
        required("angular_frequency", &R::angular_frequency), required("natural_frequency", &R::natural_frequency),
        optional("period", &R::period), required("modal_mass", &R::modal_mass),
        required<SixNumbers>("participation_factors", &R::participation_factors),
        required<SixNumbers>("effective_mass", &R::effective_mass),
        required("displacements", &R::displacements));
};

template <>
struct RecordDef<document::ModalResults> {
    using R = document::ModalResults;
    static constexpr std::string_view name = "ModalResults";
    static constexpr auto fields =
        std::make_tuple(required("modes", &R::modes), defaulted("warnings", &R::warnings));
};

// --- seismic records --------------------------------------------------------

template <>
struct RecordDef<document::SeismicModeContribution> {
    using R = document::SeismicModeContribution;
    static constexpr std::string_view name = "SeismicModeContribution";
    static constexpr bool nan_from_null = true;
    // Accelerations and masses stay in SI units; base shears are forces.
    static constexpr auto fields = std::make_tuple(
        required("mode", &R::mode), optional("period", &R::period).in(Quantity::None),
        required("spectral_acceleration", &R::spectral_acceleration).as_given(document::kSpectralAcceleration),
        required("participation_factor", &R::participation_factor).in(Quantity::None),
        required("effective_mass", &R::effective_mass).as_given("kg, whatever the unit settings"),
        required("effective_mass_ratio", &R::effective_mass_ratio).in(Quantity::None),
        required("base_shear", &R::base_shear).in(Quantity::Force));
};

template <>
struct RecordDef<document::SeismicDirectionResult> {
    using R = document::SeismicDirectionResult;
    static constexpr std::string_view name = "SeismicDirectionResult";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("direction", &R::direction), required("base_shear", &R::base_shear).in(Quantity::Force),
        required("total_seismic_mass", &R::total_seismic_mass).as_given("kg, whatever the unit settings"),
        required("participating_mass_ratio", &R::participating_mass_ratio).in(Quantity::None),
        defaulted("modes", &R::modes), required("combined", &R::combined));
};

template <>
struct RecordDef<document::MrsaResults> {
    using R = document::MrsaResults;
    static constexpr std::string_view name = "MrsaResults";
    static constexpr auto fields =
        std::make_tuple(required("per_direction", &R::per_direction), required("combined", &R::combined));
};

template <>
struct RecordDef<document::LateralForceResults> {
    using R = document::LateralForceResults;
    static constexpr std::string_view name = "LateralForceResults";
    static constexpr auto fields =
        std::make_tuple(required("per_direction", &R::per_direction), required("combined", &R::combined));
};

template <>
struct RecordDef<document::SeismicResults> {
    using R = document::SeismicResults;
    static constexpr std::string_view name = "SeismicResults";
    static constexpr auto fields =
        std::make_tuple(defaulted("modal_response_spectrum", &R::modal_response_spectrum, Emit::WhenPresent),
                        defaulted("lateral_force", &R::lateral_force, Emit::WhenPresent),
                        defaulted("warnings", &R::warnings));
};

}  // namespace zelk::json
