// What the tests of the JSON layer and of the document records look at: a
// text read as a T and written back, or the exact refusal of a text, and the
// runners of the case tables built on them. Kept in one place so that every
// table compares the same thing in the same way.
//
// Header only: every tests/cpp/test_*.cpp is an executable of its own.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace zelk::json_test {

// What an error helper gives for a text that reads without error; it never
// stands in an expected text, so a table row that reads shows up as a
// mismatch naming this.
inline constexpr const char* kNoError = "no error";

// `text` read as a T and written back.
template <class T>
std::string round_trip(std::string_view text) {
    return json::write_text(json::read_text<T>(text));
}

// `text` read as a T, the value dropped.
template <class T, class C = json::Codec<T>>
void read_only(std::string_view text) {
    (void)json::read_text<T, C>(text);
}

// The refusal of `text` by `read` ("message at line L column C").
template <class Read>
std::string error_of(Read&& read, std::string_view text) {
    try {
        read(text);
    } catch (const json::ParseError& e) {
        return e.full_text(text);
    }
    return kNoError;
}

// The refusal of `text` as a T (read with codec C), with its position.
template <class T, class C = json::Codec<T>>
std::string read_error(std::string_view text) {
    return error_of(read_only<T, C>, text);
}

// The refusal's message alone, without the position.
template <class T>
std::string read_message(std::string_view text) {
    try {
        read_only<T>(text);
    } catch (const json::ParseError& e) {
        return e.message();
    }
    return kNoError;
}

// `text` read as a T and written back, or "ERR " and the positioned refusal:
// one text holds either outcome, so one table holds both kinds of case.
template <class T>
std::string outcome(std::string_view text) {
    try {
        return round_trip<T>(text);
    } catch (const json::ParseError& e) {
        return "ERR " + e.full_text(text);
    }
}

// ---------------------------------------------------------------------------
// Tables of an input and the outcome expected of it

struct Case {
    std::string input;
    std::string expected;  // the text written back, or "ERR " and the error
};

inline void run_table(const std::vector<Case>& cases, std::string (*run)(std::string_view)) {
    for (const auto& c : cases) EXPECT_EQ(run(c.input), c.expected) << "input: " << c.input;
}

template <class T>
void run_table(const std::vector<Case>& cases) {
    run_table(cases, &outcome<T>);
}

// ---------------------------------------------------------------------------
// Tables of a text and what one helper makes of it

struct TextCase {
    std::string_view text;
    std::string_view expected;
};

// Each text through `run`, compared with what the row expects.
inline void expect_each(std::span<const TextCase> cases, std::string (*run)(std::string_view)) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(c.text), c.expected);
    }
}

inline void expect_each(std::initializer_list<TextCase> cases, std::string (*run)(std::string_view)) {
    expect_each(std::span<const TextCase>(cases.begin(), cases.size()), run);
}

// The written text of each input.
template <class T>
void expect_round_trips(std::span<const TextCase> cases) {
    expect_each(cases, &round_trip<T>);
}
template <class T>
void expect_round_trips(std::initializer_list<TextCase> cases) {
    expect_each(cases, &round_trip<T>);
}

// The refusal of each input, with its position.
template <class T>
void expect_errors(std::span<const TextCase> cases) {
    expect_each(cases, &read_error<T>);
}
template <class T>
void expect_errors(std::initializer_list<TextCase> cases) {
    expect_each(cases, &read_error<T>);
}

// The refusal of each input, the message alone.
template <class T>
void expect_messages(std::span<const TextCase> cases) {
    expect_each(cases, &read_message<T>);
}
template <class T>
void expect_messages(std::initializer_list<TextCase> cases) {
    expect_each(cases, &read_message<T>);
}

// ---------------------------------------------------------------------------
// Tables of named rows, each with its own helper and type

struct NamedCase {
    const char* name;
    std::string (*run)(std::string_view);  // round_trip<T>, read_error<T>, ...
    std::string_view input;
    std::string_view expected;
};

inline void run_cases(std::span<const NamedCase> cases) {
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(c.run(c.input), c.expected) << "input: " << c.input;
        } catch (const json::ParseError& e) {
            ADD_FAILURE() << "refused: " << e.full_text(c.input);
        }
    }
}

inline void run_cases(std::initializer_list<NamedCase> cases) {
    run_cases(std::span<const NamedCase>(cases.begin(), cases.size()));
}

}  // namespace zelk::json_test
