// The unity-check results of the results bundle: one `UnityCheckResult` per
// check, an `EntityUnityResult` per checked entity, the `EntityRef` naming
// that entity and the `CalcStep` rows of its calculation trace.
#pragma once

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "document/loads.hpp"
#include "json/record.hpp"
#include "json/tagged.hpp"

namespace zelk::document {

enum class UtilizationStatus : std::uint8_t { Green, Yellow, Orange, Red, Indeterminate };

// The one member, member set, plate element or plate surface that a
// per-entity result is about, by id.
struct EntityRef {
    struct Member {
        std::uint32_t member_id;
        friend bool operator==(const Member&, const Member&) = default;
    };
    struct MemberSet {
        std::uint32_t memberset_id;
        friend bool operator==(const MemberSet&, const MemberSet&) = default;
    };
    struct PlateElement {
        std::uint32_t plate_element_id;
        friend bool operator==(const PlateElement&, const PlateElement&) = default;
    };
    struct PlateSurface {
        std::uint32_t plate_surface_id;
        friend bool operator==(const PlateSurface&, const PlateSurface&) = default;
    };
    std::variant<Member, MemberSet, PlateElement, PlateSurface> value;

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

    friend bool operator==(const CalcStep&, const CalcStep&) = default;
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
    // Where the governing value lies when that is along another member than
    // the entity itself (the member of a member set that governs, the
    // station chosen along a chain, a reference member's force): that member
    // and x/L along it. `location_x_frac` keeps its own meaning beside them.
    std::optional<std::uint32_t> location_member_id;
    std::optional<double> location_member_x_frac;

    friend bool operator==(const EntityUnityResult&, const EntityUnityResult&) = default;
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

    friend bool operator==(const UnityCheckResult&, const UnityCheckResult&) = default;
};

}  // namespace zelk::document

namespace zelk::json {

// A utilisation, or a value of a calculation trace, that may not be finite:
// NaN where nothing could be determined, +infinity where a demand meets no
// resistance. Both must come back as they were, so that a stored document
// renders the same page again: NaN is written null, an infinity as the
// number 1e999 (which JSON readers take as infinity; this engine's general
// reader refuses a number out of range, so it is read here). Read back too:
// "Infinity", "-Infinity" and "NaN", as Python's json module writes them.
struct NonFiniteCodec {
    static constexpr std::string_view kInfinity = "1e999";

    static void read(Reader& r, double& v) {
        const int c = r.peek_ws();
        if (c == 'n' || c == 'N') {
            r.eat();
            r.parse_ident(c == 'n' ? "ull" : "aN");
            v = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        const std::string_view rest = r.text().substr(r.pos());
        const bool negative = c == '-';
        if (rest.size() > 1 && rest[negative ? 1 : 0] == 'I') {
            for (int k = negative ? 2 : 1; k > 0; --k) r.eat();
            r.parse_ident("nfinity");
            v = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            return;
        }
        if (negative || (c >= '0' && c <= '9')) {
            std::size_t n = 0;
            while (n < rest.size() && number_char(rest[n])) ++n;
            // Checked by the reader's own number parser unless it overflows.
            const std::string token(rest.substr(0, n));
            const double parsed = std::strtod(token.c_str(), nullptr);
            if (std::isinf(parsed) && !token.empty()) {
                for (std::size_t k = 0; k < n; ++k) r.eat();
                v = parsed;
                return;
            }
        }
        v = r.read_f64();
    }
    static void write(Sink& s, double v) {
        if (std::isinf(v)) {
            if (v < 0.0) s.put('-');
            s.raw(kInfinity);
            return;
        }
        s.f64(v);
    }

private:
    static bool number_char(char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    }
};

template <>
struct EnumDef<document::UtilizationStatus> {
    using E = document::UtilizationStatus;
    static constexpr std::array<std::string_view, 5> written{"Green", "Yellow", "Orange", "Red", "Indeterminate"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct RecordDef<document::EntityRef::Member> {
    static constexpr std::string_view name = "Member";
    static constexpr auto fields = std::make_tuple(required("member_id", &document::EntityRef::Member::member_id));
};

// The key has no underscore between member and set, unlike `member_set_ids`
// elsewhere; `member_set_id` is an unknown key here, not an alias.
template <>
struct RecordDef<document::EntityRef::MemberSet> {
    static constexpr std::string_view name = "MemberSet";
    static constexpr auto fields =
        std::make_tuple(required("memberset_id", &document::EntityRef::MemberSet::memberset_id));
};

template <>
struct RecordDef<document::EntityRef::PlateElement> {
    static constexpr std::string_view name = "PlateElement";
    static constexpr auto fields =
        std::make_tuple(required("plate_element_id", &document::EntityRef::PlateElement::plate_element_id));
};

template <>
struct RecordDef<document::EntityRef::PlateSurface> {
    static constexpr std::string_view name = "PlateSurface";
    static constexpr auto fields =
        std::make_tuple(required("plate_surface_id", &document::EntityRef::PlateSurface::plate_surface_id));
};

// Internally tagged by "type"; note that the plate element comes before the
// plate surface, the reverse of the entity selector.
template <>
struct TaggedDef<document::EntityRef> {
    static constexpr std::string_view name = "EntityRef";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 4> variants{"Member", "MemberSet", "PlateElement", "PlateSurface"};
    static constexpr auto value = &document::EntityRef::value;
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
        required<NonFiniteCodec>("value", &R::value), required("unit", &R::unit),
        defaulted("demand", &R::demand, Emit::WhenPresent), defaulted("capacity", &R::capacity, Emit::WhenPresent));
};

template <>
struct RecordDef<document::EntityUnityResult> {
    using R = document::EntityUnityResult;
    static constexpr std::string_view name = "EntityUnityResult";
    // The place of the governing value along another member came after
    // the ten fields of the record's array form.
    static constexpr std::size_t format_elements = 10;
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> field_notes{{
        {"location_x_frac", "where the governing value lies: x/L of the member (of the entity's own, of the member "
                            "of a member set that governs, or of the reference member whose force governs), or, "
                            "for a deflection measured along a member set's chain, the fraction of the chord"},
        {"location_member_id", "the member along which the governing value lies, when it is not the entity itself "
                               "(a member set, a chain, a reference member's force); absent otherwise"},
        {"location_member_x_frac", "x/L along `location_member_id`, given with it: equal to `location_x_frac` "
                                   "except for a deflection along a chain, whose location is a fraction of the "
                                   "chord"}}};
    static constexpr auto fields = std::make_tuple(
        required("entity", &R::entity), required<NonFiniteCodec>("utilization", &R::utilization),
        required("status", &R::status), required<NonFiniteCodec>("demand", &R::demand),
        defaulted("capacity", &R::capacity, Emit::WhenPresent),
        defaulted("governing_combination_id", &R::governing_combination_id, Emit::WhenPresent),
        defaulted("location_x_frac", &R::location_x_frac, Emit::WhenPresent), defaulted("trace", &R::trace),
        defaulted("rendered_report", &R::rendered_report, Emit::WhenPresent),
        defaulted("message", &R::message, Emit::WhenPresent),
        defaulted("location_member_id", &R::location_member_id, Emit::WhenPresent),
        defaulted("location_member_x_frac", &R::location_member_x_frac, Emit::WhenPresent));
};

template <>
struct RecordDef<document::UnityCheckResult> {
    using R = document::UnityCheckResult;
    static constexpr std::string_view name = "UnityCheckResult";
    static constexpr auto fields = std::make_tuple(
        required("check_id", &R::check_id), required("name", &R::name),
        defaulted("limit_state", &R::limit_state, Emit::WhenPresent), defaulted("per_entity", &R::per_entity),
        defaulted("governing", &R::governing, Emit::WhenPresent), required("status", &R::status),
        required<NonFiniteCodec>("max_utilization", &R::max_utilization),
        defaulted("unsolved_combination_ids", &R::unsolved_combination_ids));
};

}  // namespace zelk::json
