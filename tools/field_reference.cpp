// Writes the field reference of the document (docs/fields.md) and its JSON
// Schemas (docs/zelk.schema.json, docs/zelk.strict.schema.json) from the
// record tables themselves, so that neither can drift from what the reader
// accepts, and the table of the codes the engine writes
// (docs/diagnostics.md) from document/diagnostic_codes.hpp:
//
//   zelk_field_reference --write DIR   writes the four files into DIR
//   zelk_field_reference --check DIR   exits 1, naming the files, when DIR
//                                      holds anything else (a ctest test)
//
// The walk starts at the root record and goes into every field's type
// through its codec: records (RecordDef), enumerations (EnumDef), tagged
// values (TaggedDef), lists, fixed arrays, optionals and maps. A type with a
// codec of its own that this file does not describe stops the build
// (`CustomShape`), so a new kind of value cannot be left out unnoticed.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "document/zelk.hpp"
#include "json/maps.hpp"
#include "json/record.hpp"
#include "json/tagged.hpp"
#include "pipeline/unit_walk.hpp"

namespace zelk::tools {
namespace {

using json::Presence;
using json::Quantity;

// ---------------------------------------------------------------------------
// What a value looks like in the text

struct Shape;
using ShapePtr = std::shared_ptr<const Shape>;

struct Shape {
    enum class Kind { Number, Integer, Boolean, String, Ref, List, Tuple, IdMap, NameMap, Nullable };
    Kind kind = Kind::Number;
    bool null_reads_as_nan = false;       // Number: a record that reads null as not-a-number
    bool null_reads_as_infinity = false;  // Number: a utilisation: null is NaN, 1e999 +infinity
    std::uint64_t max = 0;                // Integer
    json::Bounds bounds;                  // Number, Integer: the range validation holds it to
    std::string ref;                      // Ref: a definition
    std::vector<ShapePtr> items;          // List, maps, Nullable: one; Tuple: each element
};

ShapePtr make(Shape s) { return std::make_shared<const Shape>(std::move(s)); }
ShapePtr make_kind(Shape::Kind k) {
    Shape s;
    s.kind = k;
    return make(std::move(s));
}
ShapePtr wrap(Shape::Kind k, ShapePtr inner) {
    Shape s;
    s.kind = k;
    s.items.push_back(std::move(inner));
    return make(std::move(s));
}

// The shape with its number (inside an optional) held to `bounds`.
ShapePtr bounded(const ShapePtr& shape, const json::Bounds& bounds) {
    if (!bounds.any()) return shape;
    Shape s = *shape;
    if (s.kind == Shape::Kind::Nullable) {
        s.items[0] = bounded(s.items[0], bounds);
    } else if (s.kind == Shape::Kind::Number || s.kind == Shape::Kind::Integer) {
        s.bounds = bounds;
    } else {
        throw std::logic_error("a range is declared on a field that holds no number");
    }
    return make(std::move(s));
}

// "> 0", "≥ 1", "in (0, 1]": the range of a number as the reference says it.
std::string range_text(const json::Bounds& b) {
    const auto number = [](double v) { return plain_f64_text(v); };
    const bool lower = b.lower != -std::numeric_limits<double>::infinity();
    const bool upper = b.upper != std::numeric_limits<double>::infinity();
    if (lower && upper)
        return "in " + std::string(b.lower_exclusive ? "(" : "[") + number(b.lower) + ", " + number(b.upper) +
               (b.upper_exclusive ? ")" : "]");
    if (lower) return (b.lower_exclusive ? "> " : "≥ ") + number(b.lower);
    if (upper) return (b.upper_exclusive ? "< " : "≤ ") + number(b.upper);
    return "";
}

struct FieldInfo {
    std::string key;
    Presence presence = Presence::Required;
    Quantity first = Quantity::Unspecified;
    Quantity rest = Quantity::Unspecified;
    std::string given_unit;  // the unit of an Unconverted number (`as_given`)
    ShapePtr shape;
    std::string default_text;  // the written default value (Default presence)
    bool default_absent = false;
    std::string absent_means;  // what an absent key stands for, where the table says (`absent_means`)
    std::string note;          // what the key means, where the table says (`field_notes`)
};

enum class VariantKind { Unit, Struct, Newtype };

struct VariantInfo {
    std::string name;
    VariantKind kind = VariantKind::Unit;
    std::vector<FieldInfo> fields;  // Struct
    ShapePtr content;               // Newtype
};

struct Definition {
    enum class Kind { Record, Enumeration, Tagged };
    Kind kind = Kind::Record;
    std::string name;
    // Record
    std::vector<FieldInfo> fields;
    bool deny_unknown = false;
    bool nan_from_null = false;
    bool array_form = true;
    std::string note;
    // Enumeration: the written names and every accepted spelling of each
    std::vector<std::pair<std::string, std::vector<std::string>>> names;
    // Tagged
    std::string tag;  // empty: externally tagged
    std::vector<VariantInfo> variants;
    // Where it is used ("Record.key"), and whether the unit settings reach it.
    std::vector<std::string> used_in;
    bool converted = false;
};

struct Registry {
    std::vector<Definition> defs;
    std::map<const void*, std::size_t> by_type;
    std::set<std::string> names;
    // Field -> the definitions its value refers to, and whether the unit
    // conversions walk into them through that field.
    struct Edge {
        std::size_t from;
        std::string to;
        bool converts;
    };
    std::vector<Edge> edges;

    std::size_t index_of(const std::string& name) const {
        for (std::size_t k = 0; k < defs.size(); ++k)
            if (defs[k].name == name) return k;
        return defs.size();
    }
};

template <class T>
struct TypeKey {
    static constexpr char key = 0;
};

// A name not yet taken: the table's, else qualified by the definition that
// first uses it ("EntityRef.Member" beside the model's "Member").
std::string unique_name(Registry& reg, std::string_view name, std::string_view qualifier) {
    std::string n(name);
    if (reg.names.count(n)) n = std::string(qualifier) + "." + n;
    while (reg.names.count(n)) n += "_";
    reg.names.insert(n);
    return n;
}

// ---------------------------------------------------------------------------
// Type traits over the codecs (those of the unit walk, and the two kinds of
// map told apart)

using pipeline::unit_walk::is_optional;
using pipeline::unit_walk::is_vector;

template <class T>
struct is_id_map : std::false_type {};
template <class T>
struct is_id_map<std::map<std::uint32_t, T>> : std::true_type {};
template <class T>
struct is_name_map : std::false_type {};
template <class T>
struct is_name_map<std::map<std::string, T, std::less<>>> : std::true_type {};

template <class C>
struct fixed_array_codec : std::false_type {};
template <class T, std::size_t N, const char* E>
struct fixed_array_codec<json::FixedArrayCodec<T, N, E>> : std::true_type {
    using Element = T;
    static constexpr std::size_t size = N;
};
// A tagged type in a spelling of its own (json::ExternallyTaggedCodec).
template <class C>
struct spelled_codec : std::false_type {};
template <class T, class Spelling>
struct spelled_codec<json::ExternallyTaggedCodec<T, Spelling>> : std::true_type {
    using Type = T;
    using SpellingT = Spelling;
};
template <class C>
struct vector_codec : std::false_type {};
template <class T, class Inner>
struct vector_codec<json::VectorCodec<T, Inner>> : std::true_type {
    using Element = T;
    using InnerCodec = Inner;
};
template <class C>
struct optional_codec : std::false_type {};
template <class T, class Inner>
struct optional_codec<json::OptionalCodec<T, Inner>> : std::true_type {
    using Element = T;
    using InnerCodec = Inner;
};

template <class>
inline constexpr bool kNever = false;

// Types read by a codec of their own that the tables do not say.
template <class T>
struct CustomShape;

struct Context {
    bool nan_from_null = false;
    std::string owner;  // the definition that holds the field
};

template <class T>
ShapePtr shape_of(Registry& reg, const Context& ctx);
template <class C, class M>
ShapePtr codec_shape(Registry& reg, const Context& ctx);
template <class T>
std::vector<FieldInfo> fields_of(Registry& reg, const std::string& owner, std::size_t owner_index);

ShapePtr ref_shape(const std::string& name) {
    Shape s;
    s.kind = Shape::Kind::Ref;
    s.ref = name;
    return make(std::move(s));
}

template <class T>
bool find_registered(Registry& reg, std::string& name) {
    const auto it = reg.by_type.find(&TypeKey<T>::key);
    if (it == reg.by_type.end()) return false;
    name = reg.defs[it->second].name;
    return true;
}

template <class T>
std::size_t reserve_definition(Registry& reg, Definition::Kind kind, std::string_view table_name,
                               const Context& ctx) {
    Definition d;
    d.kind = kind;
    d.name = unique_name(reg, table_name, ctx.owner);
    reg.defs.push_back(std::move(d));
    const std::size_t index = reg.defs.size() - 1;
    reg.by_type[&TypeKey<T>::key] = index;
    return index;
}

template <class T>
std::string record_definition(Registry& reg, const Context& ctx) {
    std::string name;
    if (find_registered<T>(reg, name)) return name;
    const std::size_t index = reserve_definition<T>(reg, Definition::Kind::Record, json::RecordDef<T>::name, ctx);
    name = reg.defs[index].name;
    std::vector<FieldInfo> fields = fields_of<T>(reg, name, index);
    Definition& d = reg.defs[index];
    d.fields = std::move(fields);
    d.deny_unknown = json::detail::deny_unknown<T>();
    d.nan_from_null = json::detail::nan_from_null<T>();
    return name;
}

// The C++ name of a type ("zelk::document::LengthUnit"), from the compiler's
// text of this function's signature.
template <class T>
std::string type_name() {
    const std::string_view f = __PRETTY_FUNCTION__;
    const std::size_t start = f.find("T = ") + 4;
    const std::size_t end = f.find_first_of(";]", start);
    return std::string(f.substr(start, end - start));
}

// An enumeration's table has no name of its own: it takes its type's name
// ("LengthUnit"), qualified by the class it is declared in where two share
// one ("QuantitySource.Component").
template <class E>
void enum_definition(Registry& reg) {
    if (reg.by_type.count(&TypeKey<E>::key)) return;
    Definition d;
    d.kind = Definition::Kind::Enumeration;
    const std::string full = type_name<E>();
    const std::size_t last = full.rfind("::");
    const std::string name = last == std::string::npos ? full : full.substr(last + 2);
    std::string qualifier;
    if (last != std::string::npos) {
        const std::size_t before = full.rfind("::", last - 1);
        qualifier = full.substr(before == std::string::npos ? 0 : before + 2, last - (before == std::string::npos ? 0 : before + 2));
    }
    d.name = unique_name(reg, name, qualifier);
    for (std::size_t code = 0; code < json::EnumDef<E>::written.size(); ++code) {
        std::vector<std::string> spellings;
        for (const auto& [spelling, value] : json::EnumDef<E>::accepted)
            if (static_cast<std::size_t>(value) == code) spellings.emplace_back(spelling);
        d.names.emplace_back(std::string(json::EnumDef<E>::written[code]), std::move(spellings));
    }
    reg.defs.push_back(std::move(d));
    reg.by_type[&TypeKey<E>::key] = reg.defs.size() - 1;
}

// Every definition a shape refers to.
void collect_refs(const ShapePtr& s, std::vector<std::string>& names) {
    if (!s) return;
    if (s->kind == Shape::Kind::Ref) names.push_back(s->ref);
    for (const ShapePtr& item : s->items) collect_refs(item, names);
}

// Records that the value `shape` of `where` ("Record.key") refers to the
// definitions in it, and whether the unit conversions walk into them there.
void note_references(Registry& reg, const ShapePtr& shape, std::size_t owner_index, const std::string& where,
                     bool converts) {
    std::vector<std::string> names;
    collect_refs(shape, names);
    for (const std::string& n : names) {
        reg.edges.push_back({owner_index, n, converts});
        reg.defs[reg.index_of(n)].used_in.push_back(where);
    }
}

template <class T, class A, class Def = json::TaggedDef<T>>
VariantInfo variant_info(Registry& reg, std::string_view variant_name, const std::string& owner,
                         std::size_t owner_index) {
    VariantInfo v;
    v.name = std::string(variant_name);
    constexpr json::detail::VariantKind kind = json::detail::variant_kind<T, A, Def>();
    if constexpr (kind == json::detail::VariantKind::Unit) {
        v.kind = VariantKind::Unit;
    } else if constexpr (kind == json::detail::VariantKind::Struct) {
        v.kind = VariantKind::Struct;
        v.fields = fields_of<A>(reg, owner, owner_index);
    } else {
        v.kind = VariantKind::Newtype;
        v.content = shape_of<A>(reg, Context{false, owner});
        note_references(reg, v.content, owner_index, owner + "." + v.name, true);
    }
    return v;
}

// T's tagged definition, or (Def a spelling of its own) that spelling's,
// registered apart.
template <class T, class Def = json::TaggedDef<T>>
std::string tagged_definition(Registry& reg, const Context& ctx) {
    using Key = std::conditional_t<std::is_same_v<Def, json::TaggedDef<T>>, T, Def>;
    std::string name;
    if (find_registered<Key>(reg, name)) return name;
    using V = json::detail::variant_of<T, Def>;
    json::detail::check_tagged_def<T, Def>();
    const std::size_t index = reserve_definition<Key>(reg, Definition::Kind::Tagged, Def::name, ctx);
    name = reg.defs[index].name;
    std::vector<VariantInfo> variants;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (variants.push_back(
             variant_info<T, std::variant_alternative_t<I, V>, Def>(reg, Def::variants[I], name, index)),
         ...);
    }(std::make_index_sequence<std::variant_size_v<V>>());
    Definition& d = reg.defs[index];
    if constexpr (json::InternallyTaggedType<T>) d.tag = std::string(Def::tag);
    d.variants = std::move(variants);
    return name;
}

// The release axes of a hinge: "Local", "Global" or {"User":{"x":..,"y":..}}.
template <>
struct CustomShape<document::ReleaseAxes> {
    static ShapePtr shape(Registry& reg, const Context& ctx) {
        std::string name;
        if (!find_registered<document::ReleaseAxes>(reg, name)) {
            const std::size_t index =
                reserve_definition<document::ReleaseAxes>(reg, Definition::Kind::Tagged, "ReleaseAxes", ctx);
            name = reg.defs[index].name;
            std::vector<VariantInfo> variants;
            for (std::string_view v : json::EnumDef<document::ReleaseAxesKind>::written) {
                VariantInfo info;
                info.name = std::string(v);
                if (v == "User") {
                    info.kind = VariantKind::Struct;
                    info.fields = fields_of<document::UserAxes>(reg, name, index);
                }
                variants.push_back(std::move(info));
            }
            reg.defs[index].variants = std::move(variants);
        }
        return ref_shape(name);
    }
};

// A vector of a result: [x, y, z] (the array form only).
template <>
struct CustomShape<document::Vector3> {
    static ShapePtr shape(Registry& reg, const Context& ctx) {
        Shape s;
        s.kind = Shape::Kind::Tuple;
        for (int k = 0; k < 3; ++k) s.items.push_back(shape_of<double>(reg, ctx));
        return make(std::move(s));
    }
};

// The seismic directions: a list of directions (the codec notes only
// whether the document named them).
template <>
struct CustomShape<document::SeismicDirections> {
    static ShapePtr shape(Registry& reg, const Context& ctx) {
        return wrap(Shape::Kind::List, shape_of<document::SeismicDirection>(reg, ctx));
    }
};

template <class T>
concept HasCustomShape = requires(Registry& reg, const Context& ctx) { CustomShape<T>::shape(reg, ctx); };

// Records whose codec of their own reads exactly what their table says.
template <class T>
inline constexpr bool kReadAsTable =
    std::is_same_v<T, document::Results> || std::is_same_v<T, document::ResultsBundle>;

template <class T>
ShapePtr shape_of(Registry& reg, const Context& ctx) {
    if constexpr (HasCustomShape<T>) {
        return CustomShape<T>::shape(reg, ctx);
    } else if constexpr (std::is_same_v<T, double>) {
        Shape s;
        s.kind = Shape::Kind::Number;
        s.null_reads_as_nan = ctx.nan_from_null;
        return make(std::move(s));
    } else if constexpr (std::is_same_v<T, bool>) {
        return make_kind(Shape::Kind::Boolean);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return make_kind(Shape::Kind::String);
    } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint8_t> ||
                         std::is_same_v<T, std::uint64_t>) {
        Shape s;
        s.kind = Shape::Kind::Integer;
        s.max = std::numeric_limits<T>::max();
        return make(std::move(s));
    } else if constexpr (is_optional<T>::value) {
        return wrap(Shape::Kind::Nullable, shape_of<typename T::value_type>(reg, ctx));
    } else if constexpr (is_vector<T>::value) {
        return wrap(Shape::Kind::List, shape_of<typename T::value_type>(reg, ctx));
    } else if constexpr (is_id_map<T>::value) {
        return wrap(Shape::Kind::IdMap, shape_of<typename T::mapped_type>(reg, ctx));
    } else if constexpr (is_name_map<T>::value) {
        return wrap(Shape::Kind::NameMap, shape_of<typename T::mapped_type>(reg, ctx));
    } else if constexpr (json::Record<T>) {
        static_assert(kReadAsTable<T> ||
                          std::is_base_of_v<json::FunctionCodec<T, json::read_record<T>, json::write_record<T>>,
                                            json::Codec<T>>,
                      "a record with a codec of its own: describe it here (CustomShape or kReadAsTable)");
        return ref_shape(record_definition<T>(reg, ctx));
    } else if constexpr (json::Enumeration<T>) {
        enum_definition<T>(reg);
        return ref_shape(reg.defs[reg.by_type[&TypeKey<T>::key]].name);
    } else if constexpr (json::Tagged<T>) {
        return ref_shape(tagged_definition<T>(reg, ctx));
    } else {
        static_assert(kNever<T>, "the field reference cannot describe this type: give it a CustomShape");
        return nullptr;
    }
}

template <class C, class M>
ShapePtr codec_shape(Registry& reg, const Context& ctx) {
    if constexpr (std::is_same_v<C, json::Codec<M>>) {
        return shape_of<M>(reg, ctx);
    } else if constexpr (spelled_codec<C>::value) {
        using Spelled = spelled_codec<C>;
        return ref_shape(tagged_definition<typename Spelled::Type, typename Spelled::SpellingT>(reg, ctx));
    } else if constexpr (fixed_array_codec<C>::value) {
        Shape s;
        s.kind = Shape::Kind::Tuple;
        for (std::size_t k = 0; k < fixed_array_codec<C>::size; ++k)
            s.items.push_back(shape_of<typename fixed_array_codec<C>::Element>(reg, ctx));
        return make(std::move(s));
    } else if constexpr (vector_codec<C>::value) {
        using Element = typename vector_codec<C>::Element;
        return wrap(Shape::Kind::List, codec_shape<typename vector_codec<C>::InnerCodec, Element>(reg, ctx));
    } else if constexpr (optional_codec<C>::value) {
        using Element = typename optional_codec<C>::Element;
        return wrap(Shape::Kind::Nullable, codec_shape<typename optional_codec<C>::InnerCodec, Element>(reg, ctx));
    } else if constexpr (std::is_same_v<C, json::NonFiniteCodec>) {
        Shape s;
        s.kind = Shape::Kind::Number;
        s.null_reads_as_infinity = true;
        return make(std::move(s));
    } else {
        static_assert(kNever<C>, "the field reference cannot describe this codec: add it to codec_shape");
        return nullptr;
    }
}

bool passes_conversion(Quantity q) { return q != Quantity::None && q != Quantity::Unconverted; }

template <class T>
std::vector<FieldInfo> fields_of(Registry& reg, const std::string& owner, std::size_t owner_index) {
    std::vector<FieldInfo> out;
    const Context ctx{json::detail::nan_from_null<T>(), owner};
    std::apply(
        [&](const auto&... f) {
            ([&](const auto& field) {
                using F = std::remove_cvref_t<decltype(field)>;
                FieldInfo info;
                info.key = std::string(field.key);
                info.presence = field.presence;
                info.first = field.quantity;
                info.rest = field.second;
                info.given_unit = std::string(field.given_unit);
                if constexpr (requires { json::RecordDef<T>::field_notes; })
                    for (const auto& [key, note] : json::RecordDef<T>::field_notes)
                        if (key == field.key) info.note = std::string(note);
                info.shape = bounded(codec_shape<typename F::CodecT, typename F::Member>(reg, ctx), field.bounds);
                if constexpr (requires { json::RecordDef<T>::absent_means; })
                    for (const auto& [key, means] : json::RecordDef<T>::absent_means)
                        if (key == field.key) info.absent_means = std::string(means);
                if (field.presence == Presence::Default) {
                    static const T fresh{};
                    const auto& value = fresh.*(field.member);
                    if constexpr (is_optional<typename F::Member>::value) info.default_absent = !value.has_value();
                    if (!info.default_absent) {
                        json::Sink sink;
                        F::CodecT::write(sink, value);
                        info.default_text = std::move(sink.buf);
                    }
                }
                note_references(reg, info.shape, owner_index, owner + "." + info.key,
                                 passes_conversion(field.quantity));
                out.push_back(std::move(info));
            }(f),
             ...);
        },
        json::RecordDef<T>::fields);
    return out;
}

void mark_converted(Registry& reg) {
    // Which records the unit settings convert: those reached from the root
    // through fields that pass the conversion on.
    std::vector<std::size_t> stack{0};
    reg.defs[0].converted = true;
    while (!stack.empty()) {
        const std::size_t from = stack.back();
        stack.pop_back();
        for (const Registry::Edge& e : reg.edges) {
            if (e.from != from || !e.converts) continue;
            const std::size_t to = reg.index_of(e.to);
            if (to < reg.defs.size() && !reg.defs[to].converted) {
                reg.defs[to].converted = true;
                stack.push_back(to);
            }
        }
    }
}

Registry walk_document() {
    Registry reg;
    record_definition<document::ZELK>(reg, Context{false, ""});
    mark_converted(reg);
    return reg;
}

// ---------------------------------------------------------------------------
// Markdown

std::string anchor(const std::string& name) {
    std::string a = "def-";
    for (char c : name) a += (c == '.' || c == ':' || c == ' ') ? '-' : static_cast<char>(std::tolower(c));
    return a;
}

std::string link(const std::string& name) { return "[`" + name + "`](#" + anchor(name) + ")"; }

std::string shape_text(const ShapePtr& s) {
    switch (s->kind) {
        case Shape::Kind::Number:
            // A record whose null numbers read as not-a-number says so once.
            if (s->bounds.any()) return "number " + range_text(s->bounds);
            return s->null_reads_as_infinity ? "number (null: not a number; 1e999: infinity)" : "number";
        case Shape::Kind::Integer:
            if (s->bounds.any()) return "integer " + range_text(s->bounds);
            return s->max == 0xFFu ? "integer 0..255" : "integer ≥ 0";
        case Shape::Kind::Boolean:
            return "boolean";
        case Shape::Kind::String:
            return "string";
        case Shape::Kind::Ref:
            return link(s->ref);
        case Shape::Kind::List:
            return "list of " + shape_text(s->items[0]);
        case Shape::Kind::Tuple: {
            bool same = true;
            for (const ShapePtr& item : s->items) same = same && shape_text(item) == shape_text(s->items[0]);
            if (same) return "[" + std::to_string(s->items.size()) + " × " + shape_text(s->items[0]) + "]";
            std::string t = "[";
            for (std::size_t k = 0; k < s->items.size(); ++k) t += (k ? ", " : "") + shape_text(s->items[k]);
            return t + "]";
        }
        case Shape::Kind::IdMap:
            return "object by id (\"1\", \"2\", …) of " + shape_text(s->items[0]);
        case Shape::Kind::NameMap:
            return "object by name of " + shape_text(s->items[0]);
        case Shape::Kind::Nullable:
            return shape_text(s->items[0]) + " or null";
    }
    return "";
}

std::string quantity_text(Quantity q) {
    switch (q) {
        case Quantity::Unspecified:
            return "";
        case Quantity::None:
            return "no unit";
        case Quantity::Unconverted:
            return "as given (not converted)";
        case Quantity::Length:
            return "length";
        case Quantity::Force:
            return "force";
        case Quantity::Moment:
            return "force × length";
        case Quantity::Bimoment:
            return "force × length²";
        case Quantity::ForcePerLength:
            return "force / length";
        case Quantity::ForcePerArea:
            return "force / length²";
        case Quantity::Area:
            return "length²";
        case Quantity::SecondMoment:
            return "length⁴";
        case Quantity::WarpingConstant:
            return "length⁶";
        case Quantity::Pressure:
            return "pressure";
        case Quantity::Density:
            return "density";
        case Quantity::Angle:
            return "degrees";
        case Quantity::Inherited:
            return "that of the field holding the record";
        case Quantity::FromRecord:
            return "by the record's own values";
    }
    return "";
}

std::string unit_text(const FieldInfo& f) {
    if (f.first == Quantity::Unconverted && !f.given_unit.empty()) return f.given_unit;
    if (f.first == f.rest) return quantity_text(f.first);
    return "first: " + quantity_text(f.first) + "; the others: " + quantity_text(f.rest);
}

std::string presence_text(const FieldInfo& f) {
    switch (f.presence) {
        case Presence::Required:
            return "required";
        case Presence::Optional:
            return "optional";
        case Presence::Default:
            return "default";
    }
    return "";
}

std::string default_cell(const FieldInfo& f) {
    if (f.presence == Presence::Required) return "";
    if (f.presence == Presence::Optional || f.default_absent) return "absent";
    if (!f.absent_means.empty()) return f.absent_means;
    constexpr std::size_t kLongestShownDefault = 60;
    if (f.default_text.size() > kLongestShownDefault) return "each field at its default";
    std::string t = "`" + f.default_text + "`";
    return t;
}

std::string cell(std::string s) {
    std::string out;
    for (char c : s) out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

void field_table(std::ostringstream& o, const std::vector<FieldInfo>& fields) {
    if (fields.empty()) {
        o << "No fields.\n\n";
        return;
    }
    o << "| key | type | presence | default | unit |\n|---|---|---|---|---|\n";
    for (const FieldInfo& f : fields)
        o << "| `" << f.key << "` | " << cell(shape_text(f.shape)) << " | " << presence_text(f) << " | "
          << cell(default_cell(f)) << " | " << unit_text(f) << " |\n";
    o << "\n";
    // What the keys that need a word mean, below their table.
    bool any = false;
    for (const FieldInfo& f : fields) {
        if (f.note.empty()) continue;
        o << "- `" << f.key << "`: " << f.note << "\n";
        any = true;
    }
    if (any) o << "\n";
}

void used_in_line(std::ostringstream& o, const Definition& d) {
    if (d.used_in.empty()) {
        o << "The document itself.\n\n";
        return;
    }
    o << "In: ";
    std::set<std::string> seen;
    bool first = true;
    for (const std::string& where : d.used_in) {
        if (!seen.insert(where).second) continue;
        const std::size_t dot = where.rfind('.');
        o << (first ? "" : ", ") << link(where.substr(0, dot)) << "`" << where.substr(dot) << "`";
        first = false;
    }
    o << ".\n\n";
}

// Said of a record the unit conversion does not walk into.
constexpr const char* kUnconvertedRecord = "a number without a unit in its table is taken as it stands, whatever "
                                           "the unit settings";

std::string markdown(const Registry& reg) {
    std::ostringstream o;
    o << "# Field reference\n\n"
         "<!-- Generated by zelk_field_reference (tools/field_reference.cpp) from the record tables; "
         "do not edit. Regenerate with: cmake --build build/release --target zelk_docs -->\n\n"
         "Every record of the document, every key, its type, whether it must be given, the value an absent "
         "key takes, its unit, and every spelling each enumeration accepts, written from the tables the "
         "reader itself reads with. The JSON Schemas beside this file come from the same tables: "
         "[`zelk.schema.json`](zelk.schema.json) accepts what the reader accepts, "
         "[`zelk.strict.schema.json`](zelk.strict.schema.json) also refuses keys that no record has "
         "(point an editor at it to see a misspelt key as you type). The codes of the errors and warnings "
         "the engine writes (`code` of [`SolverMessage`](#def-solvermessage) and "
         "[`InputWarning`](#def-inputwarning)) are in [`diagnostics.md`](diagnostics.md).\n\n"
         "How to read the tables:\n\n"
         "- **presence**: `required` keys must be given; `optional` keys may be left out or be null; "
         "`default` keys left out take the default shown (`absent`: nothing, as if null).\n"
         "- **Unknown keys** are skipped by the reader (a host may keep its own keys in the document), "
         "except in the records that say they refuse them.\n"
         "- **Array form**: a record may also be written as an array of its values in the order of its "
         "table; the `default` keys at the end may be left off.\n"
         "- **unit**: numbers are in the units of `settings.unit_settings` (`lengthUnit`, `forceUnit`, "
         "`pressureUnit`, `densityUnit`); a force × length is a moment in force and length units, and so "
         "on; so are the section properties and lengths that only the unity checks read (`wel_y`, `h`, "
         "`buckling_length_y`, ...). `no unit`: ratios, factors, fractions, directions, counts and times. A "
         "unit followed by `whatever the unit settings` is that unit in every document (a nodal mass in kg). "
         "`as given (not converted)`: a record the engine's unit conversion leaves as it stands: a number in "
         "it with a unit in its row (`length`) is in the document's unit as everywhere, and one without is "
         "taken as it stands, whatever the unit settings. Angles are in degrees.\n"
         "- **Enumerations**: the engine writes the name in bold; the reader accepts every spelling listed, "
         "as a string or as a one-key object `{\"Name\": null}`.\n"
         "- **Tagged values** choose a variant by name: internally tagged ones hold the name under their "
         "tag key beside the variant's keys (`{\"type\": \"Members\", \"ids\": [1]}`), externally tagged ones "
         "are a one-key object `{\"Name\": content}`, or the bare name `\"Name\"` for a variant without "
         "content.\n\n";
    for (const Definition& d : reg.defs) {
        o << "<a id=\"" << anchor(d.name) << "\"></a>\n\n### " << d.name << "\n\n";
        used_in_line(o, d);
        switch (d.kind) {
            case Definition::Kind::Record:
                o << "Record";
                if (d.deny_unknown) o << "; unknown keys are refused";
                if (d.nan_from_null) o << "; written by the engine, a null number reads as not-a-number";
                if (!d.converted) o << "; " << kUnconvertedRecord;
                o << ".\n\n";
                field_table(o, d.fields);
                break;
            case Definition::Kind::Enumeration:
                o << "Enumeration.\n\n| value | accepted spellings |\n|---|---|\n";
                for (const auto& [written, spellings] : d.names) {
                    o << "| **`" << written << "`** | ";
                    bool first = true;
                    for (const std::string& s : spellings) {
                        o << (first ? "" : ", ") << "`" << s << "`";
                        first = false;
                    }
                    o << " |\n";
                }
                o << "\n";
                break;
            case Definition::Kind::Tagged:
                if (d.tag.empty())
                    o << "Externally tagged: `{\"Variant\": content}`";
                else
                    o << "Internally tagged by `\"" << d.tag << "\"`: `{\"" << d.tag
                      << "\": \"Variant\", ...its keys}`";
                if (!d.converted) o << "; " << kUnconvertedRecord;
                o << ".\n\n";
                for (const VariantInfo& v : d.variants) {
                    o << "- **`" << v.name << "`**";
                    if (v.kind == VariantKind::Unit) {
                        o << ": no content" << (d.tag.empty() ? " (`\"" + v.name + "\"`)" : std::string()) << ".\n";
                    } else if (v.kind == VariantKind::Newtype) {
                        o << ": " << shape_text(v.content) << ".\n";
                    } else {
                        o << ":\n\n";
                        std::ostringstream table;
                        field_table(table, v.fields);
                        std::istringstream lines(table.str());
                        for (std::string line; std::getline(lines, line);)
                            o << (line.empty() ? "" : "  ") << line << "\n";
                    }
                }
                o << "\n";
                break;
        }
    }
    return o.str();
}

// ---------------------------------------------------------------------------
// JSON Schema (draft-07, which editors read)

// A JSON value to print: objects keep their key order.
struct JValue {
    enum class Kind { Raw, String, Array, Object };
    Kind kind = Kind::Raw;
    std::string text;  // Raw: JSON text as is; String: the string
    std::vector<JValue> items;
    std::vector<std::pair<std::string, JValue>> members;

    static JValue raw(std::string t) {
        JValue v;
        v.text = std::move(t);
        return v;
    }
    static JValue str(std::string t) {
        JValue v;
        v.kind = Kind::String;
        v.text = std::move(t);
        return v;
    }
    static JValue array() {
        JValue v;
        v.kind = Kind::Array;
        return v;
    }
    static JValue object() {
        JValue v;
        v.kind = Kind::Object;
        return v;
    }
    JValue& set(std::string key, JValue value) {
        members.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    JValue& push(JValue value) {
        items.push_back(std::move(value));
        return *this;
    }
};

std::string quote(const std::string& s) {
    json::Sink sink;
    sink.string(s);
    return std::move(sink.buf);
}

std::string compact(const JValue& v) {
    switch (v.kind) {
        case JValue::Kind::Raw:
            return v.text;
        case JValue::Kind::String:
            return quote(v.text);
        case JValue::Kind::Array: {
            std::string t = "[";
            for (std::size_t k = 0; k < v.items.size(); ++k) t += (k ? ", " : "") + compact(v.items[k]);
            return t + "]";
        }
        case JValue::Kind::Object: {
            std::string t = "{";
            for (std::size_t k = 0; k < v.members.size(); ++k)
                t += (k ? ", " : "") + quote(v.members[k].first) + ": " + compact(v.members[k].second);
            return t + "}";
        }
    }
    return "";
}

// Short values on one line, longer ones indented by two spaces a level.
void pretty(const JValue& v, std::string& out, int depth) {
    constexpr std::size_t kOneLine = 88;
    const std::string one = compact(v);
    if (one.size() + 2 * static_cast<std::size_t>(depth) <= kOneLine ||
        (v.kind != JValue::Kind::Array && v.kind != JValue::Kind::Object)) {
        out += one;
        return;
    }
    const std::string inner(2 * (depth + 1), ' ');
    const std::string outer(2 * depth, ' ');
    if (v.kind == JValue::Kind::Array) {
        out += "[\n";
        for (std::size_t k = 0; k < v.items.size(); ++k) {
            out += inner;
            pretty(v.items[k], out, depth + 1);
            out += k + 1 < v.items.size() ? ",\n" : "\n";
        }
        out += outer + "]";
    } else {
        out += "{\n";
        for (std::size_t k = 0; k < v.members.size(); ++k) {
            out += inner + quote(v.members[k].first) + ": ";
            pretty(v.members[k].second, out, depth + 1);
            out += k + 1 < v.members.size() ? ",\n" : "\n";
        }
        out += outer + "}";
    }
}

JValue type_is(const char* t) { return JValue::object().set("type", JValue::str(t)); }

JValue ref_to(const std::string& name) { return JValue::object().set("$ref", JValue::str("#/definitions/" + name)); }

// The keywords of a range, draft-07 (exclusive bounds are numbers).
JValue with_range(JValue v, const json::Bounds& b) {
    if (b.lower != -std::numeric_limits<double>::infinity())
        v.set(b.lower_exclusive ? "exclusiveMinimum" : "minimum", JValue::raw(plain_f64_text(b.lower)));
    if (b.upper != std::numeric_limits<double>::infinity())
        v.set(b.upper_exclusive ? "exclusiveMaximum" : "maximum", JValue::raw(plain_f64_text(b.upper)));
    return v;
}

JValue shape_schema(const ShapePtr& s) {
    switch (s->kind) {
        case Shape::Kind::Number:
            if (s->null_reads_as_nan || s->null_reads_as_infinity)
                return JValue::object().set("type", JValue::array().push(JValue::str("number")).push(JValue::str("null")));
            return with_range(type_is("number"), s->bounds);
        case Shape::Kind::Integer: {
            json::Bounds b = s->bounds;
            if (b.lower == -std::numeric_limits<double>::infinity()) b.lower = 0.0;
            if (b.upper == std::numeric_limits<double>::infinity()) b.upper = static_cast<double>(s->max);
            return with_range(type_is("integer"), b);
        }
        case Shape::Kind::Boolean:
            return type_is("boolean");
        case Shape::Kind::String:
            return type_is("string");
        case Shape::Kind::Ref:
            return ref_to(s->ref);
        case Shape::Kind::List:
            return type_is("array").set("items", shape_schema(s->items[0]));
        case Shape::Kind::Tuple: {
            JValue items = JValue::array();
            for (const ShapePtr& item : s->items) items.push(shape_schema(item));
            const std::string n = std::to_string(s->items.size());
            return type_is("array")
                .set("items", std::move(items))
                .set("additionalItems", JValue::raw("false"))
                .set("minItems", JValue::raw(n));
        }
        case Shape::Kind::IdMap:
            return type_is("object")
                .set("propertyNames", JValue::object().set("pattern", JValue::str("^[0-9]+$")))
                .set("additionalProperties", shape_schema(s->items[0]));
        case Shape::Kind::NameMap:
            return type_is("object").set("additionalProperties", shape_schema(s->items[0]));
        case Shape::Kind::Nullable:
            return JValue::object().set("anyOf", JValue::array().push(shape_schema(s->items[0])).push(type_is("null")));
    }
    return JValue::object();
}

std::string field_description(const FieldInfo& f) {
    std::string t = presence_text(f);
    const std::string d = default_cell(f);
    if (!d.empty()) t += ": " + d;
    const std::string u = unit_text(f);
    if (!u.empty()) t += "; unit: " + u;
    if (!f.note.empty()) t += "; " + f.note;
    return t;
}

// The object form of a record's fields (and of an internally tagged
// variant, whose tag comes first).
JValue object_form(const std::vector<FieldInfo>& fields, const std::string& tag, const std::string& variant,
                   bool closed) {
    JValue props = JValue::object();
    JValue required = JValue::array();
    if (!tag.empty()) {
        props.set(tag, JValue::object().set("const", JValue::str(variant)));
        required.push(JValue::str(tag));
    }
    for (const FieldInfo& f : fields) {
        JValue p = shape_schema(f.shape);
        // A $ref with siblings is read as the $ref alone in draft-07.
        if (p.members.size() == 1 && p.members[0].first == "$ref") p = JValue::object().set("allOf", JValue::array().push(std::move(p)));
        p.set("description", JValue::str(field_description(f)));
        if (f.presence == Presence::Default && !f.default_absent && f.absent_means.empty())
            p.set("default", JValue::raw(f.default_text));
        props.set(f.key, std::move(p));
        if (f.presence == Presence::Required) required.push(JValue::str(f.key));
    }
    JValue o = type_is("object");
    o.set("properties", std::move(props));
    if (!required.items.empty()) o.set("required", std::move(required));
    if (closed) o.set("additionalProperties", JValue::raw("false"));
    return o;
}

// The array form: the values in table order (after the tag, when tagged),
// the defaulted ones at the end optional.
JValue array_form(const std::vector<FieldInfo>& fields, const std::string& variant) {
    JValue items = JValue::array();
    std::size_t least = 0;
    if (!variant.empty()) {
        items.push(JValue::object().set("const", JValue::str(variant)));
        least = 1;
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        items.push(shape_schema(fields[k].shape));
        if (fields[k].presence != Presence::Default) least = k + 1 + (variant.empty() ? 0 : 1);
    }
    return type_is("array")
        .set("items", std::move(items))
        .set("additionalItems", JValue::raw("false"))
        .set("minItems", JValue::raw(std::to_string(least)));
}

JValue one_key(const std::string& key, JValue content) {
    return type_is("object")
        .set("properties", JValue::object().set(key, std::move(content)))
        .set("required", JValue::array().push(JValue::str(key)))
        .set("additionalProperties", JValue::raw("false"));
}

// The key a document may name its schema with for an editor; the reader
// skips it as it skips every key it does not know.
constexpr const char* kSchemaKey = "$schema";

JValue definition_schema(const Definition& d, bool strict, bool root) {
    switch (d.kind) {
        case Definition::Kind::Record: {
            const bool closed = strict || d.deny_unknown;
            JValue object = object_form(d.fields, "", "", closed);
            if (root)
                for (auto& [key, value] : object.members)
                    if (key == "properties")
                        value.set(kSchemaKey, type_is("string").set(
                                                  "description", JValue::str("the schema an editor checks the "
                                                                             "document against (not read)")));
            return JValue::object()
                .set("title", JValue::str(d.name))
                .set("anyOf", JValue::array().push(std::move(object)).push(array_form(d.fields, "")));
        }
        case Definition::Kind::Enumeration: {
            JValue spellings = JValue::array();
            for (const auto& [written, accepted] : d.names)
                for (const std::string& s : accepted) spellings.push(JValue::str(s));
            JValue as_object = type_is("object")
                                   .set("propertyNames", JValue::object().set("enum", spellings))
                                   .set("minProperties", JValue::raw("1"))
                                   .set("maxProperties", JValue::raw("1"))
                                   .set("additionalProperties", type_is("null"));
            return JValue::object()
                .set("title", JValue::str(d.name))
                .set("anyOf", JValue::array().push(JValue::object().set("enum", spellings)).push(std::move(as_object)));
        }
        case Definition::Kind::Tagged: {
            JValue choices = JValue::array();
            for (const VariantInfo& v : d.variants) {
                if (!d.tag.empty()) {
                    // Keys beside the tag of a variant without content are read over.
                    choices.push(object_form(v.fields, d.tag, v.name, strict && v.kind == VariantKind::Struct));
                    choices.push(array_form(v.fields, v.name));
                } else if (v.kind == VariantKind::Unit) {
                    choices.push(JValue::object().set("const", JValue::str(v.name)));
                    choices.push(one_key(v.name, type_is("null")));
                } else if (v.kind == VariantKind::Struct) {
                    JValue content = JValue::object().set(
                        "anyOf", JValue::array().push(object_form(v.fields, "", "", strict)).push(array_form(v.fields, "")));
                    choices.push(one_key(v.name, std::move(content)));
                } else {
                    choices.push(one_key(v.name, shape_schema(v.content)));
                }
            }
            return JValue::object().set("title", JValue::str(d.name)).set("anyOf", std::move(choices));
        }
    }
    return JValue::object();
}

std::string schema(const Registry& reg, bool strict) {
    JValue defs = JValue::object();
    for (const Definition& d : reg.defs) defs.set(d.name, definition_schema(d, strict, &d == &reg.defs[0]));
    JValue root = JValue::object();
    root.set("$schema", JValue::str("http://json-schema.org/draft-07/schema#"));
    root.set("title", JValue::str(strict ? "zelk_calculations document (strict: unknown keys refused)"
                                         : "zelk_calculations document"));
    root.set("description",
             JValue::str("Generated from the engine's record tables by zelk_field_reference; see fields.md."));
    root.set("allOf", JValue::array().push(ref_to(reg.defs[0].name)));
    root.set("definitions", std::move(defs));
    std::string out;
    pretty(root, out, 0);
    out += '\n';
    return out;
}

// ---------------------------------------------------------------------------

// The codes of the errors and warnings the engine writes, in code order.
std::string diagnostics_markdown() {
    std::vector<const document::DiagnosticCode*> rows;
    for (const document::DiagnosticCode& d : document::kDiagnosticCodes) rows.push_back(&d);
    std::sort(rows.begin(), rows.end(),
              [](const auto* a, const auto* b) { return std::string_view(a->code) < std::string_view(b->code); });
    std::ostringstream o;
    o << "# Diagnostic codes\n\n"
         "<!-- Generated by zelk_field_reference (tools/field_reference.cpp) from "
         "src/document/diagnostic_codes.hpp; do not edit. Regenerate with: cmake --build build/release "
         "--target zelk_docs -->\n\n"
         "Every code the engine writes into a solved document, and the one that begins the message of a "
         "refusal. A message is a record of a `code` and a "
         "`message` (an input warning also has `path`, `key`, `suggestion` and `count`, see "
         "[`InputWarning`](fields.md#def-inputwarning)); the message names the records concerned and the "
         "numbers found: a program reads the code, a person the message.\n\n"
         "- **error**: written to `errors_and_warnings.errors` of a result set; that set's numbers are no "
         "answer, unless the message says what of them stands. `non_finite_solution` alone begins the "
         "message of the call's refusal instead.\n"
         "- **warning**: the results stand; read them with what the message says.\n"
         "- **input warning**: written to `results.input_warnings`; the input was read, otherwise than it may "
         "seem to say, or selects less than it seems to.\n\n"
         "| code | severity | written to | when | what to do |\n|---|---|---|---|---|\n";
    for (const document::DiagnosticCode* d : rows)
        o << "| `" << d->code << "` | " << document::severity_text(d->severity) << " | " << cell(d->written_to)
          << " | " << cell(d->when) << " | " << cell(d->action) << " |\n";
    return o.str();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int run(int argc, char** argv) {
    const std::string usage = "usage: zelk_field_reference --write DIR | --check DIR\n";
    if (argc != 3) {
        std::cerr << usage;
        return 2;
    }
    const std::string mode = argv[1];
    const std::string dir = argv[2];
    if (mode != "--write" && mode != "--check") {
        std::cerr << usage;
        return 2;
    }
    const Registry reg = walk_document();
    const std::vector<std::pair<std::string, std::string>> files{
        {"fields.md", markdown(reg)},
        {"zelk.schema.json", schema(reg, false)},
        {"zelk.strict.schema.json", schema(reg, true)},
        {"diagnostics.md", diagnostics_markdown()}};
    int stale = 0;
    for (const auto& [name, text] : files) {
        const std::string path = dir + "/" + name;
        if (mode == "--write") {
            std::ofstream out(path, std::ios::binary);
            out << text;
            if (!out) {
                std::cerr << "error: cannot write " << path << "\n";
                return 1;
            }
        } else if (read_file(path) != text) {
            std::cerr << path << " differs from what the engine's tables give: regenerate it with "
                      << "`cmake --build build/release --target zelk_docs` and commit it\n";
            ++stale;
        }
    }
    return stale ? 1 : 0;
}

}  // namespace
}  // namespace zelk::tools

int main(int argc, char** argv) { return zelk::tools::run(argc, argv); }
