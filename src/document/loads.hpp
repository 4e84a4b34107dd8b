// Load cases and their loads, load combinations, load references, limit
// states and imperfection cases.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/tagged.hpp"

namespace zelk::document {

// A point, direction or axis of a load: a JSON array of exactly three numbers.
using LoadVector = std::array<double, 3>;
inline constexpr char kLoadVectorExpected[] = "a tuple of size 3";
using LoadVectorCodec = json::FixedArrayCodec<double, 3, kLoadVectorExpected>;
using OptionalLoadVectorCodec = json::OptionalCodec<LoadVector, LoadVectorCodec>;

enum class NodalLoadType : std::uint8_t { force, moment };

// The axes in which the direction of a member point load or moment is given.
enum class LoadAxes : std::uint8_t { Global, Local };

// The limit state of a combination, a result request or a unity check.
enum class LimitState : std::uint8_t { SLS, ULS, FLS, ALS };

// The name a message shows for a limit state.
std::string_view display_name(LimitState value);

// A load case or a load combination named by its id; the variant's index is
// its `Kind`. The one way the engine names either: in a load reference of
// the document, as a result set's `result_type` (spelled there
// {"Loadcase":id}, result_set.hpp), and as what a solve or its recovery
// takes its loads from (the kind alone is `model::ResultKind`).
struct LoadReference {
    enum class Kind : std::uint8_t { LoadCase, LoadCombination };
    using Value = std::variant<std::uint32_t, std::uint32_t>;
    Value value;

    static LoadReference load_case(std::uint32_t id) { return {Value(std::in_place_index<0>, id)}; }
    static LoadReference load_combination(std::uint32_t id) { return {Value(std::in_place_index<1>, id)}; }
    static LoadReference of(Kind kind, std::uint32_t id) {
        return kind == Kind::LoadCombination ? load_combination(id) : load_case(id);
    }
    Kind kind() const { return static_cast<Kind>(value.index()); }
    std::uint32_t id() const { return value.index() == 0 ? std::get<0>(value) : std::get<1>(value); }

    friend bool operator==(const LoadReference&, const LoadReference&) = default;
    friend auto operator<=>(const LoadReference&, const LoadReference&) = default;
};

// A force or a moment at a node. The two lists of a load case hold the same
// record under their own names; a fresh one carries its list's load type.
template <NodalLoadType Kind>
struct NodalAction {
    std::uint32_t id = 0;
    std::uint32_t node = 0;
    double magnitude = 0.0;
    LoadVector direction{};
    NodalLoadType load_type = Kind;
};

using NodalLoad = NodalAction<NodalLoadType::force>;
using NodalMoment = NodalAction<NodalLoadType::moment>;

// A load per unit length over [start_frac, end_frac] of a member, varying
// linearly from `magnitude` to `end_magnitude`.
struct DistributedLoad {
    std::uint32_t id = 0;
    std::uint32_t member = 0;
    double magnitude = 0.0;
    LoadVector direction{};
    double start_frac = 0.0;
    double end_frac = 0.0;
    double end_magnitude = 0.0;
};

// A force or a moment at a point of a member: one record under two names,
// told apart by `Kind`.
template <NodalLoadType Kind>
struct MemberPointAction {
    std::uint32_t id = 0;
    std::uint32_t member = 0;
    double position = 0.0;
    LoadVector direction{};
    double magnitude = 0.0;
    LoadAxes axes = LoadAxes::Global;
};

using MemberPointLoad = MemberPointAction<NodalLoadType::force>;
using MemberPointMoment = MemberPointAction<NodalLoadType::moment>;

struct SurfaceLoadVertex {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
};

struct SurfaceLoad {
    std::uint32_t id = 0;
    std::vector<SurfaceLoadVertex> polygon;
    double magnitude = 0.0;
    LoadVector direction{};
    std::optional<LoadVector> distribution_direction;
};

// The plate elements a plate pressure acts on: every element meshed from one
// plate surface, or one plate element.
struct PlatePressureTarget {
    struct Surface {
        std::uint32_t surface_id;
        friend bool operator==(const Surface&, const Surface&) = default;
    };
    struct Element {
        std::uint32_t plate_element_id;
        friend bool operator==(const Element&, const Element&) = default;
    };
    std::variant<Surface, Element> value;

    friend bool operator==(const PlatePressureTarget&, const PlatePressureTarget&) = default;
};

struct PlatePressure {
    std::uint32_t id = 0;
    PlatePressureTarget target;
    double magnitude = 0.0;
    LoadVector direction{};
    bool projected = false;
};

struct LoadCase {
    std::uint32_t id = 0;
    std::string name;
    std::vector<NodalLoad> nodal_loads;
    std::vector<NodalMoment> nodal_moments;
    std::vector<DistributedLoad> distributed_loads;
    std::vector<SurfaceLoad> surface_loads;
    std::vector<MemberPointLoad> member_point_loads;
    std::vector<MemberPointMoment> member_point_moments;
    std::vector<PlatePressure> plate_pressures;
    // Filled by model preparation on the working copy (member loads standing
    // in for surface loads, self weight); taken after `distributed_loads`.
    // Never read from or written to the document.
    std::vector<DistributedLoad> derived_distributed_loads;
    // Filled by model preparation on the working copy: the point loads and
    // moments that act inside a member element of the analysis, not on a
    // node (beside an end of their member, or nearer a node of the analysis
    // than a piece of its own could be made), at the fraction of that
    // element, with global directions. Never read from or written to the
    // document.
    std::vector<MemberPointLoad> derived_point_loads;
    std::vector<MemberPointMoment> derived_point_moments;
};

struct LoadCaseFactor {
    std::uint32_t load_case_id = 0;
    double factor = 0.0;
};

struct LoadCombination {
    std::uint32_t id = 0;
    std::string name;
    std::vector<LoadCaseFactor> load_case_factors;
    std::optional<std::string> situation;
    std::string check;
    std::optional<LimitState> limit_state;
};

struct SwayImperfection {
    double magnitude = 0.0;
    LoadVector axis{};
    LoadVector height_direction{0.0, 1.0, 0.0};
    LoadVector reference_point{0.0, 0.0, 0.0};
};

struct TranslationImperfection {
    std::vector<std::uint32_t> memberset_ids;
    double magnitude = 0.0;
    LoadVector axis{};
};

struct ImperfectionCase {
    std::uint32_t imperfection_case_id = 0;
    std::vector<std::uint32_t> load_combinations;
    std::vector<SwayImperfection> sway_imperfections;
    std::vector<TranslationImperfection> translation_imperfections;
};

}  // namespace zelk::document

namespace zelk::json {

template <>
struct EnumDef<document::NodalLoadType> {
    using E = document::NodalLoadType;
    static constexpr std::array<std::string_view, 2> written{"force", "moment"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::LoadAxes> {
    using E = document::LoadAxes;
    static constexpr std::array<std::pair<std::string_view, E>, 6> accepted{{{"GLOBAL", E::Global},
                                                                             {"Global", E::Global},
                                                                             {"global", E::Global},
                                                                             {"LOCAL", E::Local},
                                                                             {"Local", E::Local},
                                                                             {"local", E::Local}}};
    static constexpr std::array<std::string_view, 2> written{"global", "local"};
};

template <>
struct EnumDef<document::LimitState> {
    using E = document::LimitState;
    static constexpr std::array<std::string_view, 4> written{"SLS", "ULS", "FLS", "ALS"};
    static constexpr auto accepted = exact_names<E>(written);
};

// {"LoadCase":id} or {"LoadCombination":id}
template <>
struct TaggedDef<document::LoadReference> {
    static constexpr std::string_view name = "LoadReference";
    static constexpr std::array<std::string_view, 2> variants{"LoadCase", "LoadCombination"};
    static constexpr auto value = &document::LoadReference::value;
};

template <>
struct RecordDef<document::PlatePressureTarget::Surface> {
    using R = document::PlatePressureTarget::Surface;
    static constexpr std::string_view name = "Surface";
    static constexpr auto fields = std::make_tuple(required("surface_id", &R::surface_id));
};

template <>
struct RecordDef<document::PlatePressureTarget::Element> {
    using R = document::PlatePressureTarget::Element;
    static constexpr std::string_view name = "Element";
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> field_notes{{
        {"plate_element_id", "an element written by hand or one that meshing makes of a surface (numbered on "
                             "from them); a pressure on an id of neither acts on nothing, and the input warning "
                             "`plate_pressure_element_missing` names it"}}};
    static constexpr auto fields = std::make_tuple(required("plate_element_id", &R::plate_element_id));
};

// {"kind":"Surface","surface_id":id} or {"kind":"Element","plate_element_id":id}
template <>
struct TaggedDef<document::PlatePressureTarget> {
    static constexpr std::string_view name = "PlatePressureTarget";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 2> variants{"Surface", "Element"};
    static constexpr auto value = &document::PlatePressureTarget::value;
};

template <document::NodalLoadType Kind>
struct RecordDef<document::NodalAction<Kind>> {
    using R = document::NodalAction<Kind>;
    static constexpr std::string_view name = Kind == document::NodalLoadType::force ? "NodalLoad" : "NodalMoment";
    // A load is a force or a moment by the list that holds it, whatever its
    // load type says.
    static constexpr Quantity magnitude = Kind == document::NodalLoadType::force ? Quantity::Force : Quantity::Moment;
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("node", &R::node), required("magnitude", &R::magnitude).in(magnitude),
        required<document::LoadVectorCodec>("direction", &R::direction).in(Quantity::None),
        required("load_type", &R::load_type));
};

template <>
struct RecordDef<document::DistributedLoad> {
    using R = document::DistributedLoad;
    static constexpr std::string_view name = "DistributedLoad";
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> field_notes{{
        {"magnitude", "at `start_frac`, per unit length of the member (not of its projection), times "
                      "`direction`"},
        {"end_magnitude", "at `end_frac`, likewise; linear between"}}};
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("member", &R::member),
        required("magnitude", &R::magnitude).in(Quantity::ForcePerLength),
        required<document::LoadVectorCodec>("direction", &R::direction).in(Quantity::None),
        required("start_frac", &R::start_frac).in(Quantity::None).at_least(0).at_most(1),
        required("end_frac", &R::end_frac).in(Quantity::None).at_least(0).at_most(1),
        required("end_magnitude", &R::end_magnitude).in(Quantity::ForcePerLength));
};

template <document::NodalLoadType Kind>
struct RecordDef<document::MemberPointAction<Kind>> {
    using R = document::MemberPointAction<Kind>;
    static constexpr std::string_view name =
        Kind == document::NodalLoadType::force ? "MemberPointLoad" : "MemberPointMoment";
    static constexpr Quantity magnitude = Kind == document::NodalLoadType::force ? Quantity::Force : Quantity::Moment;
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("member", &R::member),
        required("position", &R::position).in(Quantity::None),
        required<document::LoadVectorCodec>("direction", &R::direction).in(Quantity::None),
        required("magnitude", &R::magnitude).in(magnitude), defaulted("axes", &R::axes));
};

template <>
struct RecordDef<document::SurfaceLoadVertex> {
    using R = document::SurfaceLoadVertex;
    static constexpr std::string_view name = "SurfaceLoadVertex";
    static constexpr auto fields = std::make_tuple(
        required("X", &R::X).in(Quantity::Length), required("Y", &R::Y).in(Quantity::Length),
        required("Z", &R::Z).in(Quantity::Length));
};

template <>
struct RecordDef<document::SurfaceLoad> {
    using R = document::SurfaceLoad;
    static constexpr std::string_view name = "SurfaceLoad";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("polygon", &R::polygon),
        required("magnitude", &R::magnitude).in(Quantity::ForcePerArea),
        required<document::LoadVectorCodec>("direction", &R::direction).in(Quantity::None),
        defaulted<document::OptionalLoadVectorCodec>("distribution_direction", &R::distribution_direction,
                                                     Emit::WhenPresent).in(Quantity::None));
};

template <>
struct RecordDef<document::PlatePressure> {
    using R = document::PlatePressure;
    static constexpr std::string_view name = "PlatePressure";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("target", &R::target),
        required("magnitude", &R::magnitude).in(Quantity::ForcePerArea),
        required<document::LoadVectorCodec>("direction", &R::direction).in(Quantity::None),
        defaulted("projected", &R::projected));
};

template <>
struct RecordDef<document::LoadCase> {
    using R = document::LoadCase;
    static constexpr std::string_view name = "LoadCase";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("name", &R::name), defaulted("nodal_loads", &R::nodal_loads),
        defaulted("nodal_moments", &R::nodal_moments), defaulted("distributed_loads", &R::distributed_loads),
        defaulted("surface_loads", &R::surface_loads), defaulted("member_point_loads", &R::member_point_loads),
        defaulted("member_point_moments", &R::member_point_moments),
        defaulted("plate_pressures", &R::plate_pressures));
};

template <>
struct RecordDef<document::LoadCaseFactor> {
    using R = document::LoadCaseFactor;
    static constexpr std::string_view name = "LoadCaseFactor";
    static constexpr bool deny_unknown = true;
    static constexpr auto fields = std::make_tuple(
        required("load_case_id", &R::load_case_id), required("factor", &R::factor).in(Quantity::None));
};

template <>
struct RecordDef<document::LoadCombination> {
    using R = document::LoadCombination;
    static constexpr std::string_view name = "LoadCombination";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("name", &R::name), required("load_case_factors", &R::load_case_factors),
        optional("situation", &R::situation), required("check", &R::check), optional("limit_state", &R::limit_state));
};

template <>
struct RecordDef<document::SwayImperfection> {
    using R = document::SwayImperfection;
    static constexpr std::string_view name = "SwayImperfection";
    static constexpr auto fields = std::make_tuple(
        required("magnitude", &R::magnitude).in(Quantity::None),
        required<document::LoadVectorCodec>("axis", &R::axis).in(Quantity::None),
        defaulted<document::LoadVectorCodec>("height_direction", &R::height_direction).in(Quantity::None),
        defaulted<document::LoadVectorCodec>("reference_point", &R::reference_point).in(Quantity::Length));
};

template <>
struct RecordDef<document::TranslationImperfection> {
    using R = document::TranslationImperfection;
    static constexpr std::string_view name = "TranslationImperfection";
    static constexpr auto fields = std::make_tuple(
        required("memberset_ids", &R::memberset_ids), required("magnitude", &R::magnitude).in(Quantity::Length),
        required<document::LoadVectorCodec>("axis", &R::axis).in(Quantity::None));
};

template <>
struct RecordDef<document::ImperfectionCase> {
    using R = document::ImperfectionCase;
    static constexpr std::string_view name = "ImperfectionCase";
    static constexpr auto fields = std::make_tuple(
        required("imperfection_case_id", &R::imperfection_case_id),
        required("load_combinations", &R::load_combinations),
        required("sway_imperfections", &R::sway_imperfections),
        required("translation_imperfections", &R::translation_imperfections));
};

}  // namespace zelk::json
