// The unity-check results of the results bundle: one `UnityCheckResult` per
// check, an `EntityUnityResult` per checked entity, the `EntityRef` naming
// that entity and the `CalcStep` rows of its calculation trace.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "document/loads.hpp"
#include "json/record.hpp"

namespace zelk::document {

enum class UtilizationStatus : std::uint8_t { Green, Yellow, Orange, Red, Indeterminate };

// The one member, member set, plate element or plate surface that a
// per-entity result is about.
struct EntityRef {
    enum class Kind : std::uint8_t { Member, MemberSet, PlateElement, PlateSurface };
    Kind kind = Kind::Member;
    std::uint32_t id = 0;

    friend bool operator==(const EntityRef&, const EntityRef&) = default;
};

// One row of a calculation trace.
struct CalcStep {
    std::string label;
    std::string formula;
    std::string substituted;
    double value = 0.0;
    std::string unit;
    std::optional<double> demand;
    std::optional<double> capacity;
};

struct EntityUnityResult {
    EntityRef entity;
    double utilization = 0.0;
    UtilizationStatus status = UtilizationStatus::Green;
    double demand = 0.0;
    std::optional<double> capacity;
    std::optional<std::uint32_t> governing_combination_id;
    std::optional<double> location_x_frac;
    std::vector<CalcStep> trace;
    std::optional<std::string> rendered_report;
    std::optional<std::string> message;
};

struct UnityCheckResult {
    std::string check_id;
    std::string name;
    std::optional<LimitState> limit_state;
    std::vector<EntityUnityResult> per_entity;
    // A record of its own, not an index into `per_entity`: a check that does
    // not apply to its entities explains why here while `per_entity` is empty.
    std::optional<EntityUnityResult> governing;
    UtilizationStatus status = UtilizationStatus::Green;
    double max_utilization = 0.0;
    std::vector<std::uint32_t> unsolved_combination_ids;
};

}  // namespace zelk::document

namespace zelk::json {

// A utilisation (or a value derived from one) that is +infinity when the
// capacity vanishes. The writer can only say null for it, so null reads back
// as +infinity: a solved document then reads again, for instance to render
// its reports, instead of being refused at its own output.
struct InfinityWhenNullCodec {
    static void read(Reader& r, double& v) {
        v = r.read_null_if_present() ? std::numeric_limits<double>::infinity() : r.read_f64();
    }
    static void write(Sink& s, double v) { s.f64(v); }
};

template <>
struct EnumDef<document::UtilizationStatus> {
    using E = document::UtilizationStatus;
    static constexpr std::array<std::pair<std::string_view, E>, 5> accepted{{{"Green", E::Green},
                                                                             {"Yellow", E::Yellow},
                                                                             {"Orange", E::Orange},
                                                                             {"Red", E::Red},
                                                                             {"Indeterminate", E::Indeterminate}}};
    static constexpr std::array<std::string_view, 5> written{"Green", "Yellow", "Orange", "Red", "Indeterminate"};
};

// Internally tagged by "type"; the id sits under a key of its own per kind.
template <>
struct Codec<document::EntityRef> {
    static void read(Reader& r, document::EntityRef& v);
    static void write(Sink& s, const document::EntityRef& v);
};

template <>
struct RecordDef<document::CalcStep> {
    using R = document::CalcStep;
    static constexpr std::string_view name = "CalcStep";
    // Traces are the engine's own output: a key it does not write is refused
    // rather than silently dropped.
    static constexpr bool deny_unknown = true;
    static constexpr auto fields = std::make_tuple(
        required("label", &R::label), required("formula", &R::formula), required("substituted", &R::substituted),
        required<InfinityWhenNullCodec>("value", &R::value), required("unit", &R::unit),
        defaulted("demand", &R::demand, Emit::WhenPresent), defaulted("capacity", &R::capacity, Emit::WhenPresent));
};

template <>
struct RecordDef<document::EntityUnityResult> {
    using R = document::EntityUnityResult;
    static constexpr std::string_view name = "EntityUnityResult";
    static constexpr auto fields = std::make_tuple(
        required("entity", &R::entity), required<InfinityWhenNullCodec>("utilization", &R::utilization),
        required("status", &R::status), required<InfinityWhenNullCodec>("demand", &R::demand),
        defaulted("capacity", &R::capacity, Emit::WhenPresent),
        defaulted("governing_combination_id", &R::governing_combination_id, Emit::WhenPresent),
        defaulted("location_x_frac", &R::location_x_frac, Emit::WhenPresent), defaulted("trace", &R::trace),
        defaulted("rendered_report", &R::rendered_report, Emit::WhenPresent),
        defaulted("message", &R::message, Emit::WhenPresent));
};

template <>
struct RecordDef<document::UnityCheckResult> {
    using R = document::UnityCheckResult;
    static constexpr std::string_view name = "UnityCheckResult";
    static constexpr auto fields = std::make_tuple(
        required("check_id", &R::check_id), required("name", &R::name),
        defaulted("limit_state", &R::limit_state, Emit::WhenPresent), defaulted("per_entity", &R::per_entity),
        defaulted("governing", &R::governing, Emit::WhenPresent), required("status", &R::status),
        required<InfinityWhenNullCodec>("max_utilization", &R::max_utilization),
        defaulted("unsolved_combination_ids", &R::unsolved_combination_ids));
};

}  // namespace zelk::json
