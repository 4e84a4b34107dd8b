// Pull reader over a JSON text held in memory.
//
// Every failure is a `ParseError` holding the message and the byte offset at
// which it was detected; line and column are worked out from the offset only
// when the error is reported. The offset convention: an error "at" a character
// counts that character as consumed, so the column is the character's 1-based
// column; an error at the end of the text has the length of the last line.
//
// Error positions follow one rule set everywhere: a syntax error is reported
// at the offending character; a semantic error about a value (wrong kind,
// out of range, unknown name) is reported just behind that value; an error
// about a record (missing key, short array) just behind the record's closing
// bracket, and one about a key (unknown, repeated) just behind that key's
// closing quote, whatever whitespace follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::json {

class ParseError : public std::exception {
public:
    ParseError(std::string message, std::size_t offset, bool positioned = true)
        : message_(std::move(message)), offset_(offset), positioned_(positioned) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    std::size_t offset() const { return offset_; }
    bool positioned() const { return positioned_; }

    // Line (1-based) and column of the offset within `text`; (0, 0) when the
    // error has no position.
    void locate(std::string_view text, std::size_t& line, std::size_t& column) const;
    // "message at line L column C" (the message alone without a position).
    std::string full_text(std::string_view text) const;

private:
    std::string message_;
    std::size_t offset_;
    bool positioned_;
};

// A JSON number as the reader classifies it: non-negative integers that fit
// 64 bits, negative integers that fit 64 bits, everything else as a double.
struct Number {
    enum Kind { U64, I64, F64 } kind = U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    double as_f64() const;
    // "integer `5`", "floating point `0.5`"
    std::string describe() const;
};

inline constexpr std::size_t kMaxDepth = 127;

class SkippedKeys;

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text.data()), n_(text.size()) {}
    // A second pass over a value that `outer` has already read over (a
    // buffered value, as for tagged enumerations whose tag may follow the
    // content): same text, absolute offsets, the given nesting depth, the
    // outer reader's reading of null numbers.
    Reader(const Reader& outer, std::size_t start, std::size_t depth)
        : s_(outer.s_),
          n_(outer.n_),
          i_(start),
          depth_(depth),
          buffered_(true),
          null_is_nan_(outer.null_is_nan_),
          skipped_(outer.skipped_) {}

    std::string_view text() const { return {s_, n_}; }
    std::size_t pos() const { return i_; }
    std::size_t depth() const { return depth_; }
    bool buffered() const { return buffered_; }

    // Where the keys that records read over are noted, with the path the
    // reading has reached (skipped_keys.hpp); null (the default) notes
    // nothing.
    SkippedKeys* skipped_keys() const { return skipped_; }
    void note_skipped_keys(SkippedKeys* keys) { skipped_ = keys; }

    // The engine's own output writes a number that is not finite as null
    // (a NaN of a failed recovery, an infinite utilisation). Where such
    // output is read, a NullAsNan guard makes `read_f64` take null as
    // not-a-number, so that a document the engine wrote always reads back;
    // everywhere else null is no number.
    class NullAsNan {
    public:
        explicit NullAsNan(Reader& r) : r_(r), before_(r.null_is_nan_) { r.null_is_nan_ = true; }
        NullAsNan(const NullAsNan&) = delete;
        NullAsNan& operator=(const NullAsNan&) = delete;
        ~NullAsNan() { r_.null_is_nan_ = before_; }

    private:
        Reader& r_;
        bool before_;
    };

    // Skips whitespace; returns the next byte (not consumed) or -1 at the end.
    int peek_ws() {
        while (i_ < n_) {
            const char c = s_[i_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
                ++i_;
            else
                return static_cast<unsigned char>(c);
        }
        return -1;
    }
    void eat() { ++i_; }

    // Error at the last consumed character.
    [[noreturn]] void fail(std::string message) const;
    // Error at the next (peeked) character.
    [[noreturn]] void fail_peek(std::string message) const;

    // --- tokens -----------------------------------------------------------
    // After the first letter has been consumed: the rest of true/false/null.
    void parse_ident(const char* rest);
    // After the opening quote: the decoded string. The view lives until the
    // next string is parsed.
    std::string_view parse_str();
    // At a '-' or digit (nothing consumed yet).
    Number parse_number();
    // Reads over one complete value of any depth without recursion and
    // without the nesting limit.
    void skip_value();
    // Whole text consumed but whitespace: else "trailing characters".
    void expect_end();

    // --- containers of values that are read (depth-limited) --------------
    void enter();  // consumes '[' or '{' and counts a nesting level
    void leave() { --depth_; }
    bool array_has_next(bool& first);
    void array_end();
    bool object_has_next_key(bool& first);
    std::string_view object_key();  // at the opening quote of a key
    void object_colon();
    void object_end();

    // --- semantic errors ----------------------------------------------------
    // Describes the value at the current position ("null", "integer `5`",
    // "sequence", ...), consuming scalars, and throws "invalid type".
    [[noreturn]] void invalid_type(std::string_view expected);
    [[noreturn]] void invalid_value(const Number& n, std::string_view expected) const;
    // A record-level error: whitespace is read over and the closing bracket
    // consumed when it is next, then the error is raised there.
    [[noreturn]] void record_error(std::string message, char close);
    // An error about the key just read (unknown, repeated): it stands just
    // behind the key's closing quote, whatever follows the key.
    [[noreturn]] void key_error(std::string message) const { fail(std::move(message)); }

    // --- scalar values --------------------------------------------------------
    std::uint64_t read_uint(std::uint64_t max, std::string_view expected);
    double read_f64();  // null too, as NaN, under a NullAsNan guard
    bool read_bool();
    std::string_view read_str();  // a JSON string, expected "a string"
    bool read_null_if_present();  // true (and consumed) when the value is null

private:
    std::string_view parse_str_slow(std::size_t start, std::size_t stop);
    void parse_escape();
    std::uint32_t decode_hex4();
    void ignore_str();
    void ignore_number();

    const char* s_;
    std::size_t n_;
    std::size_t i_ = 0;
    std::size_t depth_ = 0;
    bool buffered_ = false;
    bool null_is_nan_ = false;
    SkippedKeys* skipped_ = nullptr;
    std::string scratch_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expected_names(const std::vector<std::string_view>& names);
template <class It>
std::string expected_names(It begin, It end) {
    return expected_names(std::vector<std::string_view>(begin, end));
}
// User text quoted in a message (a string value, an unknown key or name) is
// cut after this many bytes and marked with "...", so that a message stays
// small whatever the document holds.
inline constexpr std::size_t kMaxQuotedBytes = 256;
// The part of `s` a message quotes: all of it, or its first kMaxQuotedBytes
// bytes shortened to whole UTF-8 characters.
std::string_view quoted_part(std::string_view s);
// `s` as a message quotes it: the quoted part, "..." when `s` goes on.
std::string quoted_text(std::string_view s);
// Rust-debug-like quoting used in "string \"...\"" descriptions (of the
// quoted part).
std::string debug_quoted(std::string_view s);

}  // namespace zelk::json
