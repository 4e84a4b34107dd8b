// Tagged enumerations: a choice between variants that is told apart by a
// name in the JSON text.
//
// Two forms exist in the document:
//
// Internally tagged: an object that holds the variant name under a tag key
// (`type` or `kind`) beside the variant's own keys, in any order, or an array
// whose first element is the name and whose further elements are the
// variant's fields in order. Written as an object with the tag first:
//     {"type":"Members","ids":[3,7]}     {"ids":[3,7],"type":"Members"}     ["Members",[3,7]]
//
// Externally tagged: a one-key object whose key names the variant and whose
// value holds its content; a variant without data may also be the bare name:
//     {"LoadCase":4}     {"User":{"x":[1,0,0],"y":[0,1,0]}}     "Local"     {"Local":null}
//
// A tagged type T holds a std::variant whose alternatives are the variants in
// order. The kind of each alternative decides how its content is read and
// written:
//   - an empty class without a record table: a variant without data;
//   - a record (json::RecordDef): a variant with fields ("struct variant");
//   - anything else (externally tagged only): a variant holding one value
//     ("newtype variant"), read and written by its Codec.
// An externally tagged enumeration whose variants each hold a record of its
// own (read and named as that record: "struct GenericSpec") says so with
//       static constexpr bool records_are_newtypes = true;
//
// Declaring one takes a TaggedDef specialisation; the Codec follows from it
// (internally tagged when `tag` is given, externally tagged otherwise).
// One type may also be written in another spelling where a field asks for
// it: a class like a TaggedDef (name, variants, value) given to
// ExternallyTaggedCodec<T, Spelling> and named as that field's codec.
//
//   struct EntitySelector {
//       struct AllMembers { bool operator==(const AllMembers&) const = default; };
//       struct Members { std::vector<std::uint32_t> ids; };
//       std::variant<AllMembers, Members> value;
//   };
//   template <> struct json::RecordDef<EntitySelector::Members> {
//       static constexpr std::string_view name = "Members";
//       static constexpr auto fields = std::make_tuple(json::required("ids", &EntitySelector::Members::ids));
//   };
//   template <> struct json::TaggedDef<EntitySelector> {
//       static constexpr std::string_view name = "EntitySelector";   // the enumeration, for messages
//       static constexpr std::string_view tag = "type";              // leave out: externally tagged
//       static constexpr std::array<std::string_view, 2> variants{"AllMembers", "Members"};
//       static constexpr auto value = &EntitySelector::value;        // the std::variant member
//   };
//
// (Alternatives declared inside the holding class: GCC cannot use default
// member initialisers of the first one in the holder's own std::variant
// member, so leave them off there; emplace value-initialises.)
//
// after which json::read_value / json::write_value (and every record field of
// that type) work as for any other value.
//
// Reading an internally tagged object takes two passes, because the tag may
// follow the content. The first pass reads the whole value over, checking it
// as a buffered value is checked (well-formed, numbers in range, nesting
// counted), and finds the tag; the second pass reads the variant's fields
// from the same text with a buffered Reader. An error of the second pass is
// about buffered content and is reported just behind the whole tagged value,
// wherever inside it the reader found it. Inside a buffered value a tag may
// also be an integer variant index ("variant index 0 <= i < N" beyond the
// last); a value read from the text directly accepts only names.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/sink.hpp"

namespace zelk::json {

template <class T>
struct TaggedDef;

template <class T>
concept Tagged = requires {
    TaggedDef<T>::name;
    TaggedDef<T>::variants;
    TaggedDef<T>::value;
};

template <class T>
concept InternallyTaggedType = Tagged<T> && requires { TaggedDef<T>::tag; };

template <class T>
concept ExternallyTaggedType = Tagged<T> && !InternallyTaggedType<T>;

// ---------------------------------------------------------------------------
// Texts

// "struct variant EntitySelector::Members"
std::string struct_variant_name_text(std::string_view enum_name, std::string_view variant);
// "internally tagged enum EntitySelector"
std::string tagged_enum_name_text(std::string_view enum_name);
// "1 element in sequence", "0 elements in sequence": what a buffered array
// form expected when it holds elements beyond the variant's fields.
std::string elements_in_sequence_text(std::size_t n);
// "variant index 0 <= i < 7"
std::string variant_index_text(std::size_t n);

// ---------------------------------------------------------------------------
// Building blocks (also for hand-written readers of tagged values)

// Reads one value over as a buffered value is read: well-formed, numbers in
// the range of a double, each container counting a nesting level. Unlike
// Reader::skip_value, the nesting limit applies.
void read_over_value(Reader& r);

// Reads a variant tag at the current position and returns its index in
// `names`: a string naming a variant ("unknown variant" otherwise); in a
// buffered value also an integer index. Anything else is "invalid type: ...,
// expected variant identifier".
std::size_t read_variant_tag(Reader& r, const std::vector<std::string_view>& names);

// Raises `e` again, positioned at `end` (just behind a buffered value).
[[noreturn]] void rethrow_at(const ParseError& e, std::size_t end);

namespace detail {

// The index of `name` in `names`; "unknown variant" (just behind the name)
// when it names none.
std::size_t find_variant(Reader& r, const std::vector<std::string_view>& names, std::string_view name);

enum class VariantKind { Unit, Struct, Newtype };

template <class T, class Def = TaggedDef<T>>
constexpr bool records_are_newtypes() {
    if constexpr (requires { Def::records_are_newtypes; })
        return Def::records_are_newtypes;
    else
        return false;
}

template <class T, class A, class Def = TaggedDef<T>>
constexpr VariantKind variant_kind() {
    if constexpr (Record<A>)
        return records_are_newtypes<T, Def>() ? VariantKind::Newtype : VariantKind::Struct;
    else if constexpr (std::is_empty_v<A>)
        return VariantKind::Unit;
    else
        return VariantKind::Newtype;
}

template <class T, class Def = TaggedDef<T>>
using variant_of = std::remove_cvref_t<decltype(std::declval<T&>().*(Def::value))>;

template <class Def>
const std::vector<std::string_view>& variant_names() {
    static const std::vector<std::string_view> names(Def::variants.begin(), Def::variants.end());
    return names;
}

// Calls f(std::integral_constant<std::size_t, I>) for I == index.
template <class V, class F>
void with_alternative(std::size_t index, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((index == I ? (f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    }(std::make_index_sequence<std::variant_size_v<V>>());
}

template <class T, class Def = TaggedDef<T>>
constexpr void check_tagged_def() {
    static_assert(std::variant_size_v<variant_of<T, Def>> == Def::variants.size(),
                  "one variant name per alternative, in order");
}

// The elements of a variant's array form after the opening bracket (and,
// internally tagged, after the tag), up to the closing bracket. A short
// array is "invalid length" with the variant's length text. Surplus
// elements: read from the text directly, "trailing characters"; from a
// buffered value, "invalid length" counting every element present.
template <Record Rec>
void read_variant_array_fields(Reader& r, Rec& out, std::string_view name_text, bool& first,
                               std::size_t elements_present) {
    constexpr std::size_t N = field_count<Rec>();
    std::size_t consumed = 0;
    bool exhausted = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (([&] {
             const auto& f = std::get<I>(RecordDef<Rec>::fields);
             using F = std::remove_cvref_t<decltype(f)>;
             if (!exhausted && r.array_has_next(first)) {
                 F::CodecT::read(r, out.*(f.member));
                 ++consumed;
             } else {
                 exhausted = true;
                 if (f.presence != Presence::Default)
                     r.record_error(invalid_length(I, length_text(name_text, N)), ']');
             }
         }()),
         ...);
    }(std::make_index_sequence<N>());
    if (r.buffered() && !exhausted && r.array_has_next(first)) {
        std::string msg = "invalid length ";
        append_u64(msg, elements_present);
        msg += ", expected ";
        msg += elements_in_sequence_text(consumed);
        r.fail(std::move(msg));
    }
    r.array_end();
}

// Notes the keys of a buffered object other than its tag as skipped: the
// keys beside the tag of a variant without fields.
inline void note_keys_beside_tag(const Reader& outer, std::size_t start, std::size_t depth, std::string_view tag) {
    Reader b(outer, start, depth);
    b.enter();
    bool first = true;
    while (b.object_has_next_key(first)) {
        const std::string_view key = b.object_key();
        if (key != tag) b.skipped_keys()->skipped(key, nullptr);
        b.object_colon();
        b.skip_value();
    }
}

// A variant's fields read from the text directly: an object or an array;
// anything else names the variant ("struct variant X::Y").
template <Record Rec>
void read_struct_variant(Reader& r, Rec& out, std::string_view name_text) {
    const int c = r.peek_ws();
    if (c == '{') {
        r.enter();
        read_record_object_body(r, out);
        r.leave();
    } else if (c == '[') {
        r.enter();
        bool first = true;
        read_variant_array_fields(r, out, name_text, first, 0);
        r.leave();
    } else {
        r.invalid_type(name_text);
    }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Internally tagged

template <InternallyTaggedType T>
void read_internally_tagged(Reader& r, T& out) {
    using Def = TaggedDef<T>;
    using V = detail::variant_of<T>;
    detail::check_tagged_def<T>();
    const std::vector<std::string_view>& names = detail::variant_names<Def>();
    const std::string_view tag = Def::tag;

    const int c = r.peek_ws();
    if (c != '{' && c != '[') r.invalid_type(tagged_enum_name_text(Def::name));
    const bool is_object = c == '{';
    const std::size_t start = r.pos();
    const std::size_t depth = r.depth();

    // First pass: find the tag, read everything else over.
    std::size_t index = 0;
    std::size_t elements_after_tag = 0;
    r.enter();
    bool first = true;
    if (is_object) {
        bool seen = false;
        while (r.object_has_next_key(first)) {
            const bool is_tag = r.object_key() == tag;
            if (is_tag && seen) r.key_error(duplicate_field(tag));
            r.object_colon();
            if (is_tag) {
                index = read_variant_tag(r, names);
                seen = true;
            } else {
                read_over_value(r);
            }
        }
        if (!seen) r.record_error(missing_field(tag), '}');
        r.object_end();
    } else {
        if (!r.array_has_next(first)) r.record_error(missing_field(tag), ']');
        index = read_variant_tag(r, names);
        while (r.array_has_next(first)) {
            read_over_value(r);
            ++elements_after_tag;
        }
        r.array_end();
    }
    r.leave();
    const std::size_t end = r.pos();

    // Second pass: the variant's content.
    V& v = out.*(Def::value);
    detail::with_alternative<V>(index, [&](auto I) {
        using A = std::variant_alternative_t<decltype(I)::value, V>;
        constexpr detail::VariantKind kind = detail::variant_kind<T, A>();
        static_assert(kind != detail::VariantKind::Newtype,
                      "an internally tagged variant holds fields or nothing");
        A& alt = v.template emplace<decltype(I)::value>();
        if constexpr (kind == detail::VariantKind::Unit) {
            (void)alt;
            // Keys beside the tag are ignored (and noted); an array must end
            // at the tag.
            if (is_object && r.skipped_keys()) detail::note_keys_beside_tag(r, start, depth, tag);
            if (!is_object && elements_after_tag > 0) {
                std::string msg = "invalid length ";
                append_u64(msg, elements_after_tag);
                msg += ", expected ";
                msg += elements_in_sequence_text(0);
                throw ParseError(std::move(msg), end);
            }
        } else {
            try {
                Reader b(r, start, depth);
                b.enter();
                if (is_object) {
                    read_record_object_body(b, alt, tag);
                } else {
                    bool f = true;
                    b.array_has_next(f);
                    b.skip_value();
                    detail::read_variant_array_fields(b, alt, struct_variant_name_text(Def::name, names[index]), f,
                                                      elements_after_tag);
                }
            } catch (const ParseError& e) {
                rethrow_at(e, end);
            }
        }
    });
}

template <InternallyTaggedType T>
void write_internally_tagged(Sink& s, const T& value) {
    using Def = TaggedDef<T>;
    using V = detail::variant_of<T>;
    const V& v = value.*(Def::value);
    s.put('{');
    s.key(Def::tag);
    s.string(Def::variants[v.index()]);
    detail::with_alternative<V>(v.index(), [&](auto I) {
        using A = std::variant_alternative_t<decltype(I)::value, V>;
        if constexpr (detail::variant_kind<T, A>() == detail::VariantKind::Struct) {
            bool first = false;
            write_record_fields(s, std::get<decltype(I)::value>(v), first);
        }
    });
    s.put('}');
    s.maybe_flush();
}

// ---------------------------------------------------------------------------
// Externally tagged

template <class T, class Def = TaggedDef<T>>
void read_externally_tagged(Reader& r, T& out) {
    using V = detail::variant_of<T, Def>;
    detail::check_tagged_def<T, Def>();
    const std::vector<std::string_view>& names = detail::variant_names<Def>();
    V& v = out.*(Def::value);

    const int c = r.peek_ws();
    if (c == '"') {
        r.eat();
        const std::string_view name = r.parse_str();
        const std::size_t index = detail::find_variant(r, names, name);
        detail::with_alternative<V>(index, [&](auto I) {
            using A = std::variant_alternative_t<decltype(I)::value, V>;
            constexpr detail::VariantKind kind = detail::variant_kind<T, A, Def>();
            if constexpr (kind == detail::VariantKind::Unit)
                v.template emplace<decltype(I)::value>();
            else if constexpr (kind == detail::VariantKind::Struct)
                r.fail("invalid type: unit variant, expected struct variant");
            else
                r.fail("invalid type: unit variant, expected newtype variant");
        });
        return;
    }
    if (c != '{') {
        if (c < 0) r.fail_peek("EOF while parsing a value");
        r.fail_peek("expected value");
    }
    const std::size_t index = detail::find_variant(r, names, open_one_key_object(r));
    r.object_colon();
    detail::with_alternative<V>(index, [&](auto I) {
        using A = std::variant_alternative_t<decltype(I)::value, V>;
        constexpr detail::VariantKind kind = detail::variant_kind<T, A, Def>();
        A& alt = v.template emplace<decltype(I)::value>();
        if constexpr (kind == detail::VariantKind::Unit) {
            (void)alt;
            if (!r.read_null_if_present()) r.invalid_type("unit");
        } else if constexpr (kind == detail::VariantKind::Struct) {
            detail::read_struct_variant(r, alt, struct_variant_name_text(Def::name, names[index]));
        } else {
            Codec<A>::read(r, alt);
        }
    });
    close_one_key_object(r);
}

template <class T, class Def = TaggedDef<T>>
void write_externally_tagged(Sink& s, const T& value) {
    using V = detail::variant_of<T, Def>;
    const V& v = value.*(Def::value);
    const std::string_view name = Def::variants[v.index()];
    detail::with_alternative<V>(v.index(), [&](auto I) {
        using A = std::variant_alternative_t<decltype(I)::value, V>;
        constexpr detail::VariantKind kind = detail::variant_kind<T, A, Def>();
        if constexpr (kind == detail::VariantKind::Unit) {
            s.string(name);
        } else {
            s.put('{');
            s.key(name);
            if constexpr (kind == detail::VariantKind::Struct)
                write_record(s, std::get<decltype(I)::value>(v));
            else
                Codec<A>::write(s, std::get<decltype(I)::value>(v));
            s.put('}');
        }
    });
    s.maybe_flush();
}

// ---------------------------------------------------------------------------

template <InternallyTaggedType T>
struct Codec<T> : FunctionCodec<T, read_internally_tagged<T>, write_internally_tagged<T>> {};

template <ExternallyTaggedType T>
struct Codec<T> : FunctionCodec<T, read_externally_tagged<T>, write_externally_tagged<T>> {};

// T externally tagged in the spelling `Spelling` (name, variants and value
// as in a TaggedDef), for a field that writes T so.
template <class T, class Spelling>
struct ExternallyTaggedCodec
    : FunctionCodec<T, read_externally_tagged<T, Spelling>, write_externally_tagged<T, Spelling>> {
    using Type = T;
    using SpellingT = Spelling;
};

}  // namespace zelk::json
