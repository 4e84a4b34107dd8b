// One walk over the record tables that multiplies every number by the factor
// of its quantity, as declared beside its field (json::Quantity). The
// conversion of the working copy to SI units (units.cpp) and the conversion
// of the results back (results_units.cpp) are this walk with their own
// multipliers.
//
// The walk goes into records, optionals, lists, arrays, maps and tagged
// variants. It is compiled from the tables, so a number in a walked record
// whose field declares no quantity is a compile-time error, and so is a
// field of a type the walk cannot look into (a type with its own codec) that
// declares none. Each record type knows at compile time which quantities it
// holds, however deep; a value none of whose quantities is active is not
// visited at all, so a document already in SI units is not walked field by
// field.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/tagged.hpp"

namespace zelk::pipeline {

using json::Quantity;

constexpr std::uint32_t quantity_bit(Quantity q) { return std::uint32_t{1} << static_cast<unsigned>(q); }

// The quantities a `FromRecord` field may turn out to be: everything made of
// lengths and forces.
inline constexpr std::uint32_t kMechanicalQuantities =
    quantity_bit(Quantity::Length) | quantity_bit(Quantity::Force) | quantity_bit(Quantity::Moment) |
    quantity_bit(Quantity::Bimoment) | quantity_bit(Quantity::ForcePerLength) |
    quantity_bit(Quantity::ForcePerArea) | quantity_bit(Quantity::Area) | quantity_bit(Quantity::SecondMoment) |
    quantity_bit(Quantity::WarpingConstant);

// The multiplier of each quantity, and the set of quantities whose
// multiplier is applied at all (the others are left as they are).
struct QuantityScales {
    std::array<double, json::kQuantityCount> multiplier{};
    std::uint32_t active = 0;

    void set(Quantity q, double value) {
        multiplier[static_cast<std::size_t>(q)] = value;
        active |= quantity_bit(q);
    }
    void apply(Quantity q, double& x) const {
        if (active & quantity_bit(q)) x *= multiplier[static_cast<std::size_t>(q)];
    }
};

namespace unit_walk {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};

template <class T>
struct is_variant : std::false_type {};
template <class... Ts>
struct is_variant<std::variant<Ts...>> : std::true_type {};

template <class T>
concept Tagged = requires { json::TaggedDef<T>::value; };

// Values that cannot hold a number in need of a unit.
template <class T>
inline constexpr bool holds_no_quantity =
    std::is_integral_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> || std::is_empty_v<T>;

template <class>
inline constexpr bool kNever = false;

// The quantity a field declares, with Inherited replaced by the one handed
// down from the field that holds the record.
constexpr Quantity resolve(Quantity q, Quantity context) { return q == Quantity::Inherited ? context : q; }

constexpr bool leaves_alone(Quantity q) { return q == Quantity::None || q == Quantity::Unconverted; }

constexpr std::uint32_t leaf_bits(Quantity q) {
    return q == Quantity::FromRecord ? kMechanicalQuantities : quantity_bit(q);
}

// The context in which the records inside a field are walked: the field's
// own quantity when it declares one, else the one it stands in.
constexpr Quantity inner_context(Quantity q, Quantity context) {
    return q == Quantity::Unspecified ? context : resolve(q, context);
}

template <class T, Quantity Context>
constexpr std::uint32_t record_mask();

// The quantities that a value of type V holds, declared (First, Rest) on its
// field, in the context `Context`. Fails to compile where a number or an
// opaque type has no quantity.
template <class V, Quantity First, Quantity Rest, Quantity Context>
constexpr std::uint32_t value_mask() {
    if constexpr (leaves_alone(First) && leaves_alone(Rest)) {
        return 0;
    } else if constexpr (std::is_floating_point_v<V>) {
        if constexpr (leaves_alone(First)) return 0;
        static_assert(First != Quantity::Unspecified,
                      "a number in a record that the unit conversions walk must declare its quantity: .in(...)");
        static_assert(First != Quantity::Inherited || Context != Quantity::Unspecified,
                      "an Inherited quantity needs a quantity on the field that holds the record");
        return leaf_bits(resolve(First, Context));
    } else if constexpr (is_optional<V>::value || is_vector<V>::value) {
        return value_mask<typename V::value_type, First, Rest, Context>();
    } else if constexpr (is_array<V>::value) {
        return value_mask<typename V::value_type, First, First, Context>() |
               value_mask<typename V::value_type, Rest, Rest, Context>();
    } else if constexpr (is_map<V>::value) {
        return value_mask<typename V::mapped_type, First, Rest, Context>();
    } else if constexpr (is_variant<V>::value) {
        return []<class... Ts>(std::variant<Ts...>*) {
            return (value_mask<Ts, First, Rest, Context>() | ... | 0u);
        }(static_cast<V*>(nullptr));
    } else if constexpr (json::Record<V>) {
        return record_mask<V, inner_context(First, Context)>();
    } else if constexpr (Tagged<V>) {
        using Value = std::remove_cvref_t<decltype(std::declval<V&>().*json::TaggedDef<V>::value)>;
        return value_mask<Value, First, Rest, Context>();
    } else if constexpr (holds_no_quantity<V>) {
        return 0;
    } else {
        static_assert(kNever<V>,
                      "the unit conversions cannot look into this type: declare the quantity of its field "
                      "(None or Unconverted when it holds no number to convert)");
        return 0;
    }
}

template <class T, std::size_t I>
using FieldAt = std::remove_cvref_t<decltype(std::get<I>(json::RecordDef<T>::fields))>;

template <class T, std::size_t I, Quantity Context>
constexpr std::uint32_t field_mask() {
    constexpr auto f = std::get<I>(json::RecordDef<T>::fields);
    return value_mask<typename FieldAt<T, I>::Member, f.quantity, f.second, Context>();
}

template <class T, Quantity Context>
constexpr std::uint32_t record_mask() {
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(json::RecordDef<T>::fields)>>;
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return (field_mask<T, I, Context>() | ... | 0u);
    }(std::make_index_sequence<n>());
}

template <Quantity Context, class T, class Policy>
void walk_record(T& record, Policy& policy);

// Multiplies the numbers of `v`, a value of a field declared (First, Rest):
// `first` and `rest` are those quantities resolved for this record (a
// FromRecord one by the record's values).
template <Quantity First, Quantity Rest, Quantity Context, class V, class Policy>
void walk_value(V& v, Quantity first, Quantity rest, Policy& policy) {
    if constexpr (leaves_alone(First) && leaves_alone(Rest)) {
        return;
    } else if constexpr (std::is_floating_point_v<V>) {
        if constexpr (!leaves_alone(First)) policy.scales.apply(first, v);
    } else if constexpr (is_optional<V>::value) {
        if (v) walk_value<First, Rest, Context>(*v, first, rest, policy);
    } else if constexpr (is_vector<V>::value) {
        for (auto& e : v) walk_value<First, Rest, Context>(e, first, rest, policy);
    } else if constexpr (is_array<V>::value) {
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (k == 0)
                walk_value<First, First, Context>(v[k], first, first, policy);
            else
                walk_value<Rest, Rest, Context>(v[k], rest, rest, policy);
        }
    } else if constexpr (is_map<V>::value) {
        for (auto& entry : v) walk_value<First, Rest, Context>(entry.second, first, rest, policy);
    } else if constexpr (is_variant<V>::value) {
        std::visit([&](auto& alternative) { walk_value<First, Rest, Context>(alternative, first, rest, policy); }, v);
    } else if constexpr (json::Record<V>) {
        walk_record<inner_context(First, Context)>(v, policy);
    } else if constexpr (Tagged<V>) {
        walk_value<First, Rest, Context>(v.*json::TaggedDef<V>::value, first, rest, policy);
    }
}

template <class T>
Quantity quantity_from(const T& record) {
    if constexpr (requires { json::RecordDef<T>::quantity_from(record); })
        return json::RecordDef<T>::quantity_from(record);
    else
        return Quantity::Unspecified;
}

template <class T, std::size_t I, Quantity Context, class Policy>
void walk_field(T& record, Policy& policy) {
    constexpr auto f = std::get<I>(json::RecordDef<T>::fields);
    constexpr std::uint32_t mask = field_mask<T, I, Context>();
    if constexpr (mask != 0) {
        if (!(mask & policy.scales.active)) return;
        const auto resolved = [&](Quantity q) {
            return q == Quantity::FromRecord ? quantity_from(record) : resolve(q, Context);
        };
        walk_value<f.quantity, f.second, Context>(record.*(f.member), resolved(f.quantity), resolved(f.second),
                                                  policy);
    }
}

// Walks the fields of a record in table order, then gives the policy the
// record (`policy.finish(record)`, where the policy has one for its type).
template <Quantity Context, class T, class Policy>
void walk_record(T& record, Policy& policy) {
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(json::RecordDef<T>::fields)>>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (walk_field<T, I, Context>(record, policy), ...);
    }(std::make_index_sequence<n>());
    if constexpr (requires { policy.finish(record); }) policy.finish(record);
}

}  // namespace unit_walk

// Multiplies every number of `record` (and of the records in it) by the
// multiplier of its quantity in `policy.scales`, where that quantity is
// active. `Policy` holds `scales` and may offer `finish(R&)` for record types
// that need more than their numbers scaled.
template <class T, class Policy>
void scale_record_quantities(T& record, Policy& policy) {
    constexpr std::uint32_t mask = unit_walk::record_mask<T, Quantity::Unspecified>();
    if constexpr (mask != 0) {
        if (mask & policy.scales.active) unit_walk::walk_record<Quantity::Unspecified>(record, policy);
    }
}

}  // namespace zelk::pipeline
