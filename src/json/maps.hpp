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

template <class T, class Inner = Codec<T>>
struct IdMapCodec {
    static void read(Reader& r, std::map<std::uint32_t, T>& m) {
        if (r.peek_ws() != '{') r.invalid_type("a map");
        r.enter();
        m.clear();
        bool first = true;
        while (r.object_has_next_key(first)) {
            const std::uint32_t id = read_id_key(r);
            r.object_colon();
            auto [it, inserted] = m.try_emplace(id);
            if (!inserted) it->second = T{};
            Inner::read(r, it->second);
        }
        r.object_end();
        r.leave();
    }
    static void write(Sink& s, const std::map<std::uint32_t, T>& m) {
        s.put('{');
        bool first = true;
        for (const auto& [id, value] : m) {
            if (!first) s.put(',');
            first = false;
            write_id_key(s, id);
            Inner::write(s, value);
            s.maybe_flush();
        }
        s.put('}');
    }
};

template <class T, class Inner = Codec<T>>
struct NameMapCodec {
    using Map = std::map<std::string, T, std::less<>>;
    static void read(Reader& r, Map& m) {
        if (r.peek_ws() != '{') r.invalid_type("a map");
        r.enter();
        m.clear();
        bool first = true;
        std::string name;
        while (r.object_has_next_key(first)) {
            name.assign(r.object_key());  // the view dies with the next string read
            r.object_colon();
            auto [it, inserted] = m.try_emplace(name);
            if (!inserted) it->second = T{};
            Inner::read(r, it->second);
        }
        r.object_end();
        r.leave();
    }
    static void write(Sink& s, const Map& m) {
        s.put('{');
        bool first = true;
        for (const auto& [name, value] : m) {
            if (!first) s.put(',');
            first = false;
            s.string(name);
            s.put(':');
            Inner::write(s, value);
            s.maybe_flush();
        }
        s.put('}');
    }
};

template <class T>
struct Codec<std::map<std::uint32_t, T>> : IdMapCodec<T> {};

template <class T>
struct Codec<std::map<std::string, T, std::less<>>> : NameMapCodec<T> {};

}  // namespace zelk::json
