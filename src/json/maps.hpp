// Maps of the document: JSON objects keyed by a numeric id or by a name.
//
// An id-keyed map (`std::map<std::uint32_t, T>`) is an object whose keys are
// the decimal ids in quotes ("12"). It is written in ascending numeric order
// ("2" before "10"), which the ordered map gives by itself. On reading, a
// key must be a quoted unsigned 32-bit decimal: a key that does not start
// with a digit or a minus sign, or holds more than the number, is "invalid
// value: expected key to be a number in quotes"; a negative, fractional or
// too large number gets the u32 errors of any other integer.
//
// A name-keyed map (`std::map<std::string, T, std::less<>>`) is written in
// the byte order of the names, which is what std::string's ordering is
// (char_traits<char> compares as unsigned char).
//
// In both, a key given twice keeps the later value, and the value of every
// entry is read into a fresh T so that nothing of an earlier entry leaks
// into a later one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace zelk::json {

inline constexpr const char* kExpectedNumericKey = "invalid value: expected key to be a number in quotes";

// Reads the key of an id-keyed map, positioned at its opening quote (as
// `Reader::object_has_next_key` leaves it), up to and including the closing
// quote. The key is read byte by byte: blanks or escapes inside the quotes
// are no part of a number.
inline std::uint32_t read_id_key(Reader& r) {
    r.eat();  // opening quote
    const std::string_view text = r.text();
    auto raw_peek = [&]() -> int {
        return r.pos() < text.size() ? static_cast<unsigned char>(text[r.pos()]) : -1;
    };
    const int c = raw_peek();
    if (!(c == '-' || (c >= '0' && c <= '9'))) r.fail(kExpectedNumericKey);
    const auto id = static_cast<std::uint32_t>(r.read_uint(0xFFFFFFFFu, "u32"));
    if (raw_peek() != '"') r.fail_peek(kExpectedNumericKey);
    r.eat();
    return id;
}

inline void write_id_key(Sink& s, std::uint32_t id) {
    s.put('"');
    s.u64(id);
    s.raw("\":");
}

// How the keys of a map are read and written.
struct IdKey {
    static void read(Reader& r, std::uint32_t& id) { id = read_id_key(r); }
    static void write(Sink& s, std::uint32_t id) { write_id_key(s, id); }
};

struct NameKey {
    // Copied: the view dies with the next string read. The caller's string
    // is reused from key to key.
    static void read(Reader& r, std::string& name) { name.assign(r.object_key()); }
    static void write(Sink& s, const std::string& name) {
        s.string(name);
        s.put(':');
    }
};

// A JSON object as an ordered map: each key by `Key`, each value by `Inner`.
template <class Map, class Key, class Inner>
struct KeyedMapCodec {
    static void read(Reader& r, Map& m) {
        if (r.peek_ws() != '{') r.invalid_type("a map");
        r.enter();
        m.clear();
        bool first = true;
        typename Map::key_type key{};
        while (r.object_has_next_key(first)) {
            Key::read(r, key);
            r.object_colon();
            const PathScope entry = PathScope::map_key(r, key);
            auto [it, inserted] = m.try_emplace(key);
            if (!inserted) it->second = typename Map::mapped_type{};
            Inner::read(r, it->second);
        }
        r.object_end();
        r.leave();
    }
    static void write(Sink& s, const Map& m) {
        s.put('{');
        bool first = true;
        for (const auto& [key, value] : m) {
            if (!first) s.put(',');
            first = false;
            Key::write(s, key);
            Inner::write(s, value);
            s.maybe_flush();
        }
        s.put('}');
    }
};

template <class T, class Inner = Codec<T>>
using IdMapCodec = KeyedMapCodec<std::map<std::uint32_t, T>, IdKey, Inner>;

template <class T, class Inner = Codec<T>>
using NameMapCodec = KeyedMapCodec<std::map<std::string, T, std::less<>>, NameKey, Inner>;

template <class T>
struct Codec<std::map<std::uint32_t, T>> : IdMapCodec<T> {};

template <class T>
struct Codec<std::map<std::string, T, std::less<>>> : NameMapCodec<T> {};

}  // namespace zelk::json
