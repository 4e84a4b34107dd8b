// Records and enumerations declared once as tables; one generic reader and
// one generic writer serve every record of the document.
//
// A record type T gets a specialisation
//
//   template <> struct json::RecordDef<Node> {
//       static constexpr std::string_view name = "Node";
//       static constexpr bool deny_unknown = false;        // optional, default false
//       static constexpr auto fields = std::make_tuple(
//           json::required("id", &Node::id),
//           json::optional("nodal_support", &Node::nodal_support),
//           json::defaulted("mirror", &Member::mirror),
//           json::optional("classification", &Member::classification, json::Emit::WhenPresent));
//   };
//
// Presence decides what an absent key or a short array means:
//   Required  object: "missing field"; array: "invalid length"
//   Optional  object: absent (std::optional empty); array: "invalid length"
//   Default   object and array: the value the record was constructed with
//
// A record that only the engine writes and whose numbers may not be finite
// (results) says
//
//       static constexpr bool nan_from_null = true;
//
// and then reads a null where a number stands as not-a-number, since that is
// what its writer makes of one; elsewhere null is no number.
// Emit decides the writing: Always (an empty optional as null), WhenPresent
// (the key is left out when the optional is empty), WhenNotEmpty (the key is
// left out when the list is empty) or WhenNotDefault (the key is left out when
// the value equals, by ==, that of a default-constructed record).
//
// An enumeration type E gets
//
//   template <> struct json::EnumDef<ForceUnit> {
//       static constexpr std::array<std::pair<std::string_view, ForceUnit>, 4> accepted{{
//           {"N", ForceUnit::N}, {"n", ForceUnit::N}, {"kN", ForceUnit::kN}, {"kn", ForceUnit::kN}}};
//       static constexpr std::array<std::string_view, 2> written{"N", "kN"};   // by code
//   };
//
// and one that accepts exactly the names it writes says so once:
//
//       static constexpr std::array<std::string_view, 3> written{"mm", "cm", "m"};
//       static constexpr auto accepted = json::exact_names<LengthUnit>(written);
//
// Anything that a table cannot say gets its own `Codec<T>` specialisation
// with `read(Reader&, T&)` and `write(Sink&, const T&)`.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/sink.hpp"
#include "json/skipped_keys.hpp"

namespace zelk::json {

template <class T, class Enable = void>
struct Codec;

template <class T>
struct RecordDef;

template <class E>
struct EnumDef;

template <class T>
concept Record = requires { RecordDef<T>::fields; };

template <class E>
concept Enumeration = requires { EnumDef<E>::accepted; };

// ---------------------------------------------------------------------------
// Fields

enum class Presence : std::uint8_t { Required, Optional, Default };
enum class Emit : std::uint8_t { Always, WhenPresent, WhenNotEmpty, WhenNotDefault };

// What the numbers of a field measure, which decides how the unit
// conversions scale them: the working copy into metres and newtons and the
// results back into the document's units (pipeline/unit_walk.hpp). It is
// declared once, beside the field, by `.in(...)`:
//
//   required("X", &Node::X).in(Quantity::Length)
//   required<CurvePointsCodec>("points", &R::points).in(Quantity::FromRecord, Quantity::Inherited)
//
// `.in(q)` gives every number of the field, however deep in optionals,
// lists, arrays and maps, the quantity q; `.in(x, y)` gives the first number
// of each array x and the others y (the [x, y] points of a curve). A field
// that holds records needs no quantity: the conversions walk into it. On
// such a field a quantity is handed down to the fields that declare
// `Inherited`, and None or Unconverted leaves the whole value alone. In a
// record that a conversion walks, a number whose field declares nothing
// does not compile, so a new field cannot be left unconverted by accident.
enum class Quantity : std::uint8_t {
    Unspecified,
    None,             // no unit: ratios, factors, fractions, directions, counts, radians, times
    Unconverted,      // has a unit, which neither conversion touches (the field says which: `as_given`)
    Length,           // L
    Force,            // F
    Moment,           // F·L, also a rotational spring (F·L per radian)
    Bimoment,         // F·L², also a warping spring
    ForcePerLength,   // F/L: line loads, weights, translational springs
    ForcePerArea,     // F/L²: surface loads
    Area,             // L²
    SecondMoment,     // L⁴: second moments of area, torsion constants
    WarpingConstant,  // L⁶
    Pressure,         // moduli and stresses, by the document's pressure unit
    Density,          // by the document's density unit
    Angle,            // degrees in the document, radians in the working copy
    Inherited,        // the quantity declared on the field that holds the record
    FromRecord,       // decided by the record's own values: RecordDef<T>::quantity_from(record)
};
inline constexpr std::size_t kQuantityCount = static_cast<std::size_t>(Quantity::FromRecord) + 1;

// The range in which validation holds the numbers of a field (each bound
// inclusive unless marked exclusive; an infinite one is none), declared
// beside the field for the documents that describe it (the JSON Schemas and
// the field reference, tools/field_reference.cpp): an editor flags a value
// out of range as it is typed. Reading does not enforce it; validation
// does, with its own message.
struct Bounds {
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
    bool lower_exclusive = false;
    bool upper_exclusive = false;

    constexpr bool any() const {
        return lower != -std::numeric_limits<double>::infinity() || upper != std::numeric_limits<double>::infinity();
    }
};

template <class Rec, class M, class C>
struct Field {
    using Owner = Rec;
    using Member = M;
    using CodecT = C;
    std::string_view key;
    M Rec::*member;
    Presence presence;
    Emit emit;
    Quantity quantity = Quantity::Unspecified;
    Quantity second = Quantity::Unspecified;  // of the numbers after the first in an array
    // The unit a number that neither conversion touches is read in, for the
    // field reference (`as_given`).
    std::string_view given_unit{};
    Bounds bounds{};

    constexpr Field in(Quantity q) const { return in(q, q); }
    // Numbers the conversions leave alone (Unconverted), read in `unit`:
    // `.as_given("length³")` for a number the unity checks read in the
    // document's units, `.as_given("kg, whatever the unit settings")` for
    // one the engine takes as it stands.
    constexpr Field as_given(std::string_view unit) const {
        Field f = in(Quantity::Unconverted);
        f.given_unit = unit;
        return f;
    }
    // The range validation holds the field's number to (`Bounds`).
    constexpr Field above(double v) const { return bounded(v, true, bounds.upper, bounds.upper_exclusive); }
    constexpr Field at_least(double v) const { return bounded(v, false, bounds.upper, bounds.upper_exclusive); }
    constexpr Field at_most(double v) const { return bounded(bounds.lower, bounds.lower_exclusive, v, false); }
    constexpr Field below(double v) const { return bounded(bounds.lower, bounds.lower_exclusive, v, true); }
    constexpr Field bounded(double lower, bool lower_exclusive, double upper, bool upper_exclusive) const {
        Field f = *this;
        f.bounds = Bounds{lower, upper, lower_exclusive, upper_exclusive};
        return f;
    }
    constexpr Field in(Quantity first, Quantity rest) const {
        Field f = *this;
        f.quantity = first;
        f.second = rest;
        return f;
    }
};

namespace detail {
template <class C, class M>
using codec_or_default = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
}

template <class C = void, class Rec, class M>
constexpr auto required(std::string_view key, M Rec::*m, Emit emit = Emit::Always) {
    return Field<Rec, M, detail::codec_or_default<C, M>>{key, m, Presence::Required, emit};
}
template <class C = void, class Rec, class M>
constexpr auto optional(std::string_view key, M Rec::*m, Emit emit = Emit::Always) {
    return Field<Rec, M, detail::codec_or_default<C, M>>{key, m, Presence::Optional, emit};
}
template <class C = void, class Rec, class M>
constexpr auto defaulted(std::string_view key, M Rec::*m, Emit emit = Emit::Always) {
    return Field<Rec, M, detail::codec_or_default<C, M>>{key, m, Presence::Default, emit};
}

// ---------------------------------------------------------------------------
// Message texts

inline std::string length_text(std::string_view name_text, std::size_t n) {
    std::string s(name_text);
    s += " with ";
    append_u64(s, n);
    s += n == 1 ? " element" : " elements";
    return s;
}

inline std::string invalid_length(std::size_t index, std::string_view length_text_) {
    std::string s = "invalid length ";
    append_u64(s, index);
    s += ", expected ";
    s += length_text_;
    return s;
}

inline std::string missing_field(std::string_view key) {
    std::string s = "missing field `";
    s += key;
    s += '`';
    return s;
}

inline std::string duplicate_field(std::string_view key) {
    std::string s = "duplicate field `";
    s += key;
    s += '`';
    return s;
}

inline std::string unknown_field(std::string_view key, const std::vector<std::string_view>& keys) {
    std::string s = "unknown field `";
    s += quoted_text(key);
    s += "`, expected ";
    s += expected_names(keys);
    return s;
}

inline std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& names) {
    std::string s = "unknown variant `";
    s += quoted_text(name);
    s += "`, expected ";
    s += expected_names(names);
    return s;
}

// The codec of a type that is read and written by a pair of functions.
template <class T, void (*Read)(Reader&, T&), void (*Write)(Sink&, const T&)>
struct FunctionCodec {
    static void read(Reader& r, T& v) { Read(r, v); }
    static void write(Sink& s, const T& v) { Write(s, v); }
};

// One segment of the path that a reader noting skipped keys keeps
// (skipped_keys.hpp), left however the reading of the value ends.
class PathScope {
public:
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;
    ~PathScope() {
        if (keys_) keys_->leave();
    }

    static PathScope field(const Reader& r, std::string_view key, const RecordKeys* owner) {
        SkippedKeys* keys = r.skipped_keys();
        if (keys) keys->enter_field(key, owner);
        return PathScope(keys);
    }
    static PathScope index(const Reader& r, std::size_t k) {
        SkippedKeys* keys = r.skipped_keys();
        if (keys) keys->enter_index(k);
        return PathScope(keys);
    }
    template <class Key>
    static PathScope map_key(const Reader& r, const Key& key) {
        SkippedKeys* keys = r.skipped_keys();
        if (keys) {
            if constexpr (std::is_integral_v<Key>)
                keys->enter_map_id(key);
            else
                keys->enter_map_key(key);
        }
        return PathScope(keys);
    }

private:
    explicit PathScope(SkippedKeys* keys) : keys_(keys) {}
    SkippedKeys* keys_;
};

// ---------------------------------------------------------------------------
// Scalars

template <>
struct Codec<std::uint32_t> {
    static void read(Reader& r, std::uint32_t& v) { v = static_cast<std::uint32_t>(r.read_uint(0xFFFFFFFFu, "u32")); }
    static void write(Sink& s, std::uint32_t v) { s.u64(v); }
};

template <>
struct Codec<std::uint8_t> {
    static void read(Reader& r, std::uint8_t& v) { v = static_cast<std::uint8_t>(r.read_uint(0xFFu, "u8")); }
    static void write(Sink& s, std::uint8_t v) { s.u64(v); }
};

template <>
struct Codec<std::uint64_t> {
    static void read(Reader& r, std::uint64_t& v) { v = r.read_uint(~std::uint64_t{0}, "usize"); }
    static void write(Sink& s, std::uint64_t v) { s.u64(v); }
};

template <>
struct Codec<double> {
    static void read(Reader& r, double& v) { v = r.read_f64(); }
    static void write(Sink& s, double v) { s.f64(v); }
};

template <>
struct Codec<bool> {
    static void read(Reader& r, bool& v) { v = r.read_bool(); }
    static void write(Sink& s, bool v) { s.boolean(v); }
};

template <>
struct Codec<std::string> {
    static void read(Reader& r, std::string& v) { v.assign(r.read_str()); }
    static void write(Sink& s, const std::string& v) { s.string(v); }
};

// null reads as empty; a value is read by the inner codec.
template <class T, class Inner = Codec<T>>
struct OptionalCodec {
    static void read(Reader& r, std::optional<T>& v) {
        if (r.read_null_if_present()) {
            v.reset();
            return;
        }
        v.emplace();
        Inner::read(r, *v);
    }
    static void write(Sink& s, const std::optional<T>& v) {
        if (v)
            Inner::write(s, *v);
        else
            s.null();
    }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// A JSON array; anything else is "invalid type: ..., expected a sequence".
template <class T, class Inner = Codec<T>>
struct VectorCodec {
    static void read(Reader& r, std::vector<T>& v) {
        if (r.peek_ws() != '[') r.invalid_type("a sequence");
        r.enter();
        v.clear();
        bool first = true;
        while (r.array_has_next(first)) {
            v.emplace_back();
            // Numbers and names hold no keys: their places are not kept.
            if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
                Inner::read(r, v.back());
            } else {
                const PathScope element = PathScope::index(r, v.size() - 1);
                Inner::read(r, v.back());
            }
        }
        r.array_end();
        r.leave();
    }
    static void write(Sink& s, const std::vector<T>& v) {
        s.put('[');
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (k) s.put(',');
            Inner::write(s, v[k]);
        }
        s.put(']');
        s.maybe_flush();
    }
};

template <class T>
struct Codec<std::vector<T>> : VectorCodec<T> {};

// A fixed number of values read from a JSON array ("a tuple of size 3",
// "an array of length 3"): a short array is "invalid length", a long one
// "trailing characters".
template <class T, std::size_t N, const char* Expected>
struct FixedArrayCodec {
    static void read(Reader& r, std::array<T, N>& v) {
        if (r.peek_ws() != '[') r.invalid_type(Expected);
        r.enter();
        bool first = true;
        for (std::size_t k = 0; k < N; ++k) {
            if (!r.array_has_next(first)) r.record_error(invalid_length(k, Expected), ']');
            Codec<T>::read(r, v[k]);
        }
        r.array_end();
        r.leave();
    }
    static void write(Sink& s, const std::array<T, N>& v) {
        s.put('[');
        for (std::size_t k = 0; k < N; ++k) {
            if (k) s.put(',');
            Codec<T>::write(s, v[k]);
        }
        s.put(']');
    }
};

// ---------------------------------------------------------------------------
// Enumerations

enum class NonString : std::uint8_t {
    ExpectedValue,       // number, bool, null, array: "expected value"
    VariantIdentifier,   // "invalid type: ..., expected variant identifier"
};

namespace detail {
template <class E>
constexpr NonString non_string_rule() {
    if constexpr (requires { EnumDef<E>::non_string; })
        return EnumDef<E>::non_string;
    else
        return NonString::ExpectedValue;
}
}  // namespace detail

// The accepted spellings of an enumeration that accepts exactly the names it
// writes, in code order (the codes counting from 0).
template <class E, std::size_t N>
constexpr std::array<std::pair<std::string_view, E>, N> exact_names(const std::array<std::string_view, N>& names) {
    std::array<std::pair<std::string_view, E>, N> out{};
    for (std::size_t k = 0; k < N; ++k) out[k] = {names[k], static_cast<E>(k)};
    return out;
}

template <Enumeration E>
std::vector<std::string_view> accepted_names() {
    std::vector<std::string_view> names;
    for (const auto& entry : EnumDef<E>::accepted) names.push_back(entry.first);
    return names;
}

// Matches a decoded name against the accepted spellings; raises "unknown
// variant" (at the current position, just behind the name) otherwise.
template <Enumeration E>
E match_enum_name(Reader& r, std::string_view name) {
    for (const auto& entry : EnumDef<E>::accepted)
        if (entry.first == name) return entry.second;
    r.fail(unknown_variant(name, accepted_names<E>()));
}

template <Enumeration E>
std::string_view written_name(E value) {
    return EnumDef<E>::written[static_cast<std::size_t>(value)];
}

// An object that names a variant by its one key ({"Name":null},
// {"Name":content}): opened at '{' up to the name, which is returned (valid
// until the next string is read); the caller matches it and reads the colon
// and the content.
inline std::string_view open_one_key_object(Reader& r) {
    r.enter();
    if (r.peek_ws() != '"') r.invalid_type("variant identifier");
    r.eat();
    return r.parse_str();
}

// Closes such an object after its content: a second key is refused.
inline void close_one_key_object(Reader& r) {
    const int e = r.peek_ws();
    if (e == '}')
        r.eat();
    else if (e < 0)
        r.fail("EOF while parsing an object");
    else
        r.fail("expected value");
    r.leave();
}

// A unit variant: its name as a string, or an object holding the name as its
// only key with the value null.
template <Enumeration E>
E read_enum(Reader& r) {
    const int c = r.peek_ws();
    if (c == '"') {
        r.eat();
        return match_enum_name<E>(r, r.parse_str());
    }
    if (c == '{') {
        const E value = match_enum_name<E>(r, open_one_key_object(r));
        r.object_colon();
        if (!r.read_null_if_present()) r.invalid_type("unit");
        close_one_key_object(r);
        return value;
    }
    if (c < 0) r.fail_peek("EOF while parsing a value");
    if constexpr (detail::non_string_rule<E>() == NonString::VariantIdentifier) r.invalid_type("variant identifier");
    r.fail_peek("expected value");
}

template <Enumeration E>
struct Codec<E> {
    static void read(Reader& r, E& v) { v = read_enum<E>(r); }
    static void write(Sink& s, E v) { s.string(written_name(v)); }
};

// ---------------------------------------------------------------------------
// Records

namespace detail {

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(RecordDef<T>::fields)>>;
}

// The element count that "invalid length" names for T's array form: its
// fields, or `RecordDef<T>::format_elements` where the record has fields
// added after those of its published form (read and written like the
// others, by key or after them in an array), so that the message reads as
// the form has always been described.
template <class T>
constexpr std::size_t told_length() {
    if constexpr (requires { RecordDef<T>::format_elements; }) {
        static_assert(RecordDef<T>::format_elements <= field_count<T>());
        return RecordDef<T>::format_elements;
    } else {
        return field_count<T>();
    }
}

template <class T>
constexpr bool deny_unknown() {
    if constexpr (requires { RecordDef<T>::deny_unknown; })
        return RecordDef<T>::deny_unknown;
    else
        return false;
}

template <class T>
constexpr bool nan_from_null() {
    if constexpr (requires { RecordDef<T>::nan_from_null; })
        return RecordDef<T>::nan_from_null;
    else
        return false;
}

// Over the fields of a record that says `nan_from_null`, null numbers read
// as not-a-number; for any other record it does nothing. (A guard held in
// an optional made GCC see the guard's members as maybe uninitialised where
// a reading is inlined into a caller.)
struct NoNumberScope {
    explicit NoNumberScope(Reader&) {}
};
template <class T>
using NanFromNullScope = std::conditional_t<nan_from_null<T>(), Reader::NullAsNan, NoNumberScope>;

template <class M>
bool is_present(const M& m) {
    if constexpr (requires { m.has_value(); })
        return m.has_value();
    else
        return true;
}

template <class M>
bool is_non_empty(const M& m) {
    if constexpr (requires { m.empty(); })
        return !m.empty();
    else
        return true;
}

// Compiled only for the fields written WhenNotDefault.
template <class T, class F, class M>
bool equals_default(const F& f, const M& m) {
    static_assert(std::is_default_constructible_v<T> && std::equality_comparable<M>,
                  "Emit::WhenNotDefault compares with a default-constructed record by ==");
    static const T fresh{};
    return m == fresh.*(f.member);
}

template <class T>
std::vector<std::string_view> field_keys() {
    std::vector<std::string_view> keys;
    std::apply([&](const auto&... f) { (keys.push_back(f.key), ...); }, RecordDef<T>::fields);
    return keys;
}

// The record a field holds, for suggestions: its own type or inside an
// optional; void for anything else (lists, maps, scalars).
template <class M>
struct held_record {
    using type = void;
};
template <class M>
    requires Record<M>
struct held_record<M> {
    using type = M;
};
template <class M>
    requires Record<M>
struct held_record<std::optional<M>> {
    using type = M;
};

}  // namespace detail

// The keys of a record's table and of the records its fields hold, made
// once (skipped_keys.hpp).
template <Record T>
const RecordKeys& record_keys() {
    static const RecordKeys keys = [] {
        RecordKeys k;
        k.name = RecordDef<T>::name;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        using Held = typename detail::held_record<
                            typename std::remove_cvref_t<decltype(f)>::Member>::type;
                        k.keys.push_back(f.key);
                        if constexpr (std::is_void_v<Held>)
                            k.holds.push_back(nullptr);
                        else
                            k.holds.push_back(&record_keys<Held>);
                    }(),
                    ...);
            },
            RecordDef<T>::fields);
        return k;
    }();
    return keys;
}

namespace detail {

template <class T>
int find_field(std::string_view key) {
    int found = -1;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((std::get<I>(RecordDef<T>::fields).key == key ? (found = static_cast<int>(I), true) : false) || ...);
    }(std::make_index_sequence<field_count<T>()>());
    return found;
}

template <class T>
void read_field_at(Reader& r, T& out, int index) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((static_cast<int>(I) == index
              ? (std::remove_cvref_t<decltype(std::get<I>(RecordDef<T>::fields))>::CodecT::read(
                     r, out.*(std::get<I>(RecordDef<T>::fields).member)),
                 true)
              : false) ||
         ...);
    }(std::make_index_sequence<field_count<T>()>());
}

}  // namespace detail

template <Record T>
std::string name_text() {
    std::string s = "struct ";
    s += RecordDef<T>::name;
    return s;
}

// How a reading of part of a record (read_record_part) takes a field of its
// table.
enum class PartField : std::uint8_t {
    Read,  // by the field's codec
    Own,   // by the caller
    Over,  // read over (checked to be JSON) as an unknown key is; a required key must still be given, once
};

// The `own` of a partial reading that leaves no field to the caller.
struct NoOwnField {
    template <class T>
    void operator()(Reader&, T&, std::string_view, int) const {}
};

namespace detail {

// The choice of a whole reading: every field by its codec.
struct EveryField {
    constexpr PartField operator()(std::string_view) const { return PartField::Read; }
};
template <class T>
Presence field_presence(int index) {
    Presence presence = Presence::Default;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((static_cast<int>(I) == index ? (presence = std::get<I>(RecordDef<T>::fields).presence, true)
                                             : false) ||
               ...);
    }(std::make_index_sequence<field_count<T>()>());
    return presence;
}

// The fields of an object whose '{' has been consumed, up to and including
// the closing '}': `choose(key)` says how each field of the table is taken
// (PartField), `own(r, out, key, index)` reads the value of an Own one.
template <Record T, class Choose, class Own>
void read_object_fields(Reader& r, T& out, std::string_view ignore_key, const Choose& choose, const Own& own) {
    constexpr std::size_t N = field_count<T>();
    static_assert(N <= 64, "records hold at most 64 fields");
    constexpr bool whole = std::is_same_v<Choose, EveryField>;
    const NanFromNullScope<T> numbers(r);
    std::uint64_t seen = 0;
    bool first = true;
    while (r.object_has_next_key(first)) {
        const std::string_view key = r.object_key();
        const int index = find_field<T>(key);
        if (index < 0 && !ignore_key.empty() && key == ignore_key) {
            r.object_colon();
            r.skip_value();
            continue;
        }
        if (index < 0) {
            if constexpr (deny_unknown<T>()) r.key_error(unknown_field(key, field_keys<T>()));
            if (SkippedKeys* noted = r.skipped_keys()) noted->skipped(key, &record_keys<T>());
            r.object_colon();
            r.skip_value();
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        const PartField how = choose(key);
        if (how != PartField::Over || field_presence<T>(index) == Presence::Required) {
            if (seen & bit) r.key_error(duplicate_field(key));
            seen |= bit;
        }
        r.object_colon();
        if (how == PartField::Over) {
            r.skip_value();
            continue;
        }
        const auto read = [&] {
            if constexpr (whole) {
                read_field_at(r, out, index);
            } else if (how == PartField::Own) {
                own(r, out, key, index);
            } else {
                read_field_at(r, out, index);
            }
        };
        if (r.skipped_keys()) {
            const RecordKeys& keys = record_keys<T>();
            const PathScope field = PathScope::field(r, keys.keys[static_cast<std::size_t>(index)], &keys);
            read();
        } else {
            read();
        }
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (([&] {
             const auto& f = std::get<I>(RecordDef<T>::fields);
             if (f.presence == Presence::Required && !(seen & (std::uint64_t{1} << I)))
                 r.record_error(missing_field(f.key), '}');
         }()),
         ...);
    }(std::make_index_sequence<N>());
    r.object_end();
}

}  // namespace detail

// Reads the fields of an object whose '{' has been consumed (depth counted by
// the caller), up to and including the closing '}'. A key equal to
// `ignore_key` (the tag of an internally tagged value) is read over.
template <Record T>
void read_record_object_body(Reader& r, T& out, std::string_view ignore_key = {}) {
    detail::read_object_fields(r, out, ignore_key, detail::EveryField{}, NoOwnField{});
}

// Reads field `index` of T's table by its codec (the value after the colon).
template <Record T>
void read_field(Reader& r, T& out, int index) {
    detail::read_field_at(r, out, index);
}

// Reads part of a record, in object form only (anything else is the record's
// "invalid type"): `choose(key)` says how each field of the table is taken,
// `own(r, out, key, index)` reads the value of the fields it leaves to the
// caller (`read_field` reads one by its codec). The keys that the table
// does not know are read over as by `read_record`.
template <Record T, class Choose, class Own>
void read_record_part(Reader& r, T& out, const Choose& choose, const Own& own) {
    if (r.peek_ws() != '{') r.invalid_type(name_text<T>());
    r.enter();
    detail::read_object_fields(r, out, {}, choose, own);
    r.leave();
}

// Reads the fields of an array whose '[' has been consumed, up to and
// including the closing ']'.
template <Record T>
void read_record_array_body(Reader& r, T& out) {
    constexpr std::size_t N = detail::field_count<T>();
    const detail::NanFromNullScope<T> numbers(r);
    bool first = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (([&] {
             const auto& f = std::get<I>(RecordDef<T>::fields);
             using F = std::remove_cvref_t<decltype(f)>;
             if (r.array_has_next(first)) {
                 const PathScope field =
                     PathScope::field(r, f.key, r.skipped_keys() ? &record_keys<T>() : nullptr);
                 F::CodecT::read(r, out.*(f.member));
             } else if (f.presence != Presence::Default) {
                 r.record_error(invalid_length(I, length_text(name_text<T>(), detail::told_length<T>())), ']');
             }
         }()),
         ...);
    }(std::make_index_sequence<N>());
    r.array_end();
}

template <Record T>
void read_record(Reader& r, T& out) {
    const int c = r.peek_ws();
    if (c == '{') {
        r.enter();
        read_record_object_body(r, out);
        r.leave();
    } else if (c == '[') {
        r.enter();
        read_record_array_body(r, out);
        r.leave();
    } else {
        r.invalid_type(name_text<T>());
    }
}

namespace detail {

// Field I of a record as a `"key":value` pair, unless its Emit leaves it
// out. A table's Emit is a constant, so each test is compiled only for the
// fields that ask for it.
template <Record T, std::size_t I>
void write_field(Sink& s, const T& v, bool& first) {
    constexpr const auto& f = std::get<I>(RecordDef<T>::fields);
    using F = std::remove_cvref_t<decltype(f)>;
    const auto& m = v.*(f.member);
    if constexpr (f.emit == Emit::WhenPresent) {
        if (!is_present(m)) return;
    } else if constexpr (f.emit == Emit::WhenNotEmpty) {
        if (!is_non_empty(m)) return;
    } else if constexpr (f.emit == Emit::WhenNotDefault) {
        if (equals_default<T>(f, m)) return;
    }
    if (!first) s.put(',');
    first = false;
    s.key(f.key);
    F::CodecT::write(s, m);
}

}  // namespace detail

// Writes the fields of a record as `"key":value` pairs separated by commas,
// without the braces; `first` tells whether a member precedes in the object.
template <Record T>
void write_record_fields(Sink& s, const T& v, bool& first) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (detail::write_field<T, I>(s, v, first), ...);
    }(std::make_index_sequence<detail::field_count<T>()>());
}

template <Record T>
void write_record(Sink& s, const T& v) {
    s.put('{');
    bool first = true;
    write_record_fields(s, v, first);
    s.put('}');
    s.maybe_flush();
}

template <Record T>
struct Codec<T> : FunctionCodec<T, read_record<T>, write_record<T>> {};

// ---------------------------------------------------------------------------
// Entry points

template <class T>
void read_value(Reader& r, T& v) {
    Codec<T>::read(r, v);
}

template <class T>
void write_value(Sink& s, const T& v) {
    Codec<T>::write(s, v);
}

// Reads a whole text holding one value of T (tests and tools), with T's
// codec or the one given.
template <class T, class C = Codec<T>>
T read_text(std::string_view text) {
    Reader r(text);
    T v{};
    C::read(r, v);
    r.expect_end();
    return v;
}

template <class T, class C = Codec<T>>
std::string write_text(const T& v) {
    Sink s;
    C::write(s, v);
    return std::move(s.buf);
}

}  // namespace zelk::json
