/*
 * Parses JSON held in memory by moving one byte index, i_, over the text and throwing a ParseError
 * at the first thing it cannot accept. Typed reads peek past whitespace, pick a token parser by
 * the next byte and hand a value of another kind to invalid_type. The caller walks containers:
 * enter, the has_next call before each element or key, then the end call and leave. skip_value
 * checks and passes over a value without building it. Error offsets come from i_, so consuming a
 * byte before or after a check decides the column.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/numfmt.hpp"
#include "core/text.hpp"

namespace zelk::json {

namespace {

// Takes an int so that the result of peek_ws can be passed directly: -1, the end of the text, is
// no digit.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

inline int hex_val(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends cp as one to four UTF-8 bytes, six bits to each continuation byte: 0x20AC becomes E2 82
// AC. It does not test for surrogates or for values above 0x10FFFF; parse_escape passes neither.
void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr const char* kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

// ---------------------------------------------------------------------------

void ParseError::locate(std::string_view text, std::size_t& line, std::size_t& column) const {
    if (!positioned_) {
        line = 0;
        column = 0;
        return;
    }
    // An offset past the end is clamped, so a text shorter than the one that was parsed is not
    // read out of bounds.
    const std::size_t end = offset_ < text.size() ? offset_ : text.size();
    line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < end; ++k) {
        if (text[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    // The offset counts the offending byte as consumed, so this difference is already 1-based: in
    // "[1,", newline, "x", an error at the x has offset 5, its line starts at 4, and the column is
    // 1.
    column = end - line_start;
}

std::string ParseError::full_text(std::string_view text) const {
    if (!positioned_) return message_;
    std::size_t line = 0, column = 0;
    locate(text, line, column);
    std::string s = message_;
    s += " at line ";
    append_u64(s, line);
    s += " column ";
    append_u64(s, column);
    return s;
}

// Integers beyond 2^53 in magnitude may be rounded to the nearest double here.
double Number::as_f64() const {
    switch (kind) {
        case U64: return static_cast<double>(u);
        case I64: return static_cast<double>(i);
        default: return f;
    }
}

std::string Number::describe() const {
    std::string s;
    switch (kind) {
        case U64:
            s = "integer `";
            append_u64(s, u);
            break;
        case I64:
            s = "integer `";
            append_i64(s, i);
            break;
        default:
            s = "floating point `";
            append_json_f64(s, f);
            break;
    }
    s += '`';
    return s;
}

std::string expected_names(const std::vector<std::string_view>& names) {
    std::string s;
    if (names.size() == 1) {
        s = "`";
        s += names[0];
        s += "`";
    } else if (names.size() == 2) {
        s = "`";
        s += names[0];
        s += "` or `";
        s += names[1];
        s += "`";
    } else {
        s = "one of ";
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (k) s += ", ";
            s += '`';
            s += names[k];
            s += '`';
        }
    }
    return s;
}

std::string_view quoted_part(std::string_view s) {
    if (s.size() <= kMaxQuotedBytes) return s;
    // The size test above guarantees that s[end], the first byte left out, exists. If a three-byte
    // character starts at byte 255, s[256] is a continuation byte, so the cut moves back to 255
    // and the whole character is dropped.
    std::size_t end = kMaxQuotedBytes;
    // Back to the start of the character the cut falls in (at most three
    // continuation bytes; malformed text is cut where the bound says).
    for (int k = 0; k < 3 && end > 0 && is_utf8_continuation(s[end]); ++k) --end;
    return s.substr(0, end);
}

std::string quoted_text(std::string_view s) {
    const std::string_view part = quoted_part(s);
    std::string out(part);
    if (part.size() < s.size()) out += "...";
    return out;
}

// The cut to kMaxQuotedBytes is made before escaping, so the result can be longer than that bound.
// Bytes from 0x80 up are copied as they stand, which keeps UTF-8 text readable.
std::string debug_quoted(std::string_view full) {
    static const char* hex = "0123456789abcdef";
    const std::string_view v = quoted_part(full);
    std::string s = "\"";
    for (char ch : v) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass
        // the c < 0x20 test below.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\t': s += "\\t"; break;
            case '\r': s += "\\r"; break;
            case '\n': s += "\\n"; break;
            case '\\': s += "\\\\"; break;
            case '"': s += "\\\""; break;
            case 0: s += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    s += "\\u{";
                    if (c >= 0x10) s += hex[c >> 4];
                    s += hex[c & 0xF];
                    s += '}';
                } else {
                    s += ch;
                }
        }
    }
    // The dots go inside the closing quote; the sizes differ only when quoted_part has cut
    // something.
    if (v.size() < full.size()) s += "...";
    s += '"';
    return s;
}

// ---------------------------------------------------------------------------

void Reader::fail(std::string message) const { throw ParseError(std::move(message), i_); }

// The peeked byte is counted as consumed without moving i_. At the end there is no such byte, so
// the offset stays at n_.
void Reader::fail_peek(std::string message) const {
    throw ParseError(std::move(message), i_ + 1 < n_ ? i_ + 1 : n_);
}

void Reader::parse_ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
        if (i_ >= n_) fail("EOF while parsing a value");
        // Consumed before it is compared, so that the error stands at the wrong letter. What
        // follows the word is not looked at: in "nullx" the x is left for the caller's next step
        // to refuse.
        const char c = s_[i_++];
        if (c != *p) fail("expected ident");
    }
}

// A string without escapes is returned as a view straight into the text, with no copy. The first
// backslash hands over to parse_str_slow, whose view points into scratch_ and is overwritten by
// the next string with an escape. Callers must treat both alike and copy what they keep.
std::string_view Reader::parse_str() {
    const std::size_t start = i_;
    while (true) {
        if (i_ >= n_) fail("EOF while parsing a string");
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            std::string_view v(s_ + start, i_ - start);
            ++i_;
            return v;
        }
        if (c == '\\') return parse_str_slow(start, i_);
        if (c < 0x20) {
            // Steps over the control character first, since fail reports the last consumed byte.
            ++i_;
            fail(kControlInString);
        }
        ++i_;
    }
}

// Takes over at the first backslash: [start, stop) is the plain run already scanned, and i_ still
// stands on the backslash, so the loop meets it again and decodes it. Each later byte is appended
// to scratch_ one at a time.
std::string_view Reader::parse_str_slow(std::size_t start, std::size_t stop) {
    scratch_.assign(s_ + start, stop - start);
    while (true) {
        if (i_ >= n_) fail("EOF while parsing a string");
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            ++i_;
            return scratch_;
        }
        if (c == '\\') {
            ++i_;
            parse_escape();
            continue;
        }
        if (c < 0x20) {
            ++i_;
            fail(kControlInString);
        }
        scratch_.push_back(static_cast<char>(c));
        ++i_;
    }
}

std::uint32_t Reader::decode_hex4() {
    if (i_ + 4 > n_) {
        // Moved to the end so that the error is reported there and not at the start of the
        // incomplete digits.
        i_ = n_;
        fail("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    bool ok = true;
    // All four digits are taken before a bad one is reported, so the error always stands behind
    // the fourth byte. A bad digit counts as 0 meanwhile, but that value is never returned.
    for (int k = 0; k < 4; ++k) {
        const int h = hex_val(s_[i_ + static_cast<std::size_t>(k)]);
        if (h < 0) ok = false;
        v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    i_ += 4;
    if (!ok) fail("invalid escape");
    return v;
}

void Reader::parse_escape() {
    if (i_ >= n_) fail("EOF while parsing a string");
    const char c = s_[i_++];
    switch (c) {
        case '"': scratch_.push_back('"'); return;
        case '\\': scratch_.push_back('\\'); return;
        case '/': scratch_.push_back('/'); return;
        case 'b': scratch_.push_back('\b'); return;
        case 'f': scratch_.push_back('\f'); return;
        case 'n': scratch_.push_back('\n'); return;
        case 'r': scratch_.push_back('\r'); return;
        case 't': scratch_.push_back('\t'); return;
        case 'u': break;
        default: fail("invalid escape");
    }
    const std::size_t first = i_ - 2;  // the backslash
    const std::uint32_t n = decode_hex4();
    // A surrogate is half of a UTF-16 pair; alone it is no character, and
    // the text the engine reads and writes is UTF-8, which cannot hold one
    // (Python's json.dumps writes "\ud800" for such a half in a str).
    // Refused at the lone half, which the message quotes.
    const std::size_t lone_end = i_;
    // Six bytes are the backslash, the u and four digits, so the error stands just behind the
    // escape at `at`. The lambda does not return, since fail throws.
    const auto lone = [&](std::size_t at) {
        i_ = at + 6;
        fail("lone surrogate " + std::string(s_ + at, 6) +
             " in hex escape: half of a UTF-16 pair without its other half, which is no character");
    };
    // A low half cannot come first, so it is refused without looking at what follows.
    if (n >= 0xDC00 && n <= 0xDFFF) lone(first);
    if (n < 0xD800 || n > 0xDBFF) {
        push_utf8(scratch_, n);
        return;
    }
    if (i_ + 1 < n_ && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
        i_ += 2;
        const std::uint32_t n2 = decode_hex4();
        if (n2 >= 0xDC00 && n2 <= 0xDFFF) {
            // Each half carries ten bits, offset by 0x10000: D83D and DE00 give 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. The largest pair gives 0x10FFFF, so four UTF-8 bytes always
            // suffice.
            push_utf8(scratch_, 0x10000u + ((n - 0xD800u) << 10) + (n2 - 0xDC00u));
            return;
        }
    }
    // A second escape that is no low half may have been consumed by now; the error belongs to the
    // first one.
    i_ = lone_end;
    lone(first);
}

// Checks the JSON grammar by hand while adding up the integer part in sig. A number with no
// fraction or exponent that fits 64 bits is returned from sig; anything else is converted from its
// text by std::from_chars, so sig loses no digits for doubles.
Number Reader::parse_number() {
    const std::size_t start = i_;
    bool positive = true;
    if (i_ < n_ && s_[i_] == '-') {
        positive = false;
        ++i_;
    }
    if (i_ >= n_) fail("EOF while parsing a value");
    const char first = s_[i_++];
    std::uint64_t sig = 0;
    bool overflow = false;
    // Index of the first digit, behind any minus sign; the range decision at the end scans from
    // here.
    const std::size_t int_start = i_ - 1;
    if (first == '0') {
        // A leading zero must stand alone: 01 is refused at the 1.
        if (i_ < n_ && is_digit(s_[i_])) fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        sig = static_cast<std::uint64_t>(first - '0');
        while (i_ < n_ && is_digit(s_[i_])) {
            const std::uint64_t d = static_cast<std::uint64_t>(s_[i_] - '0');
            if (!overflow) {
                // Tests sig * 10 + d > max without overflowing. With sig at 1844674407370955161, a
                // last digit 5 gives exactly the 64-bit maximum and passes, while 6 sets overflow.
                // Later digits are still consumed, and the number becomes a double.
                if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                    overflow = true;
                else
                    sig = sig * 10 + d;
            }
            ++i_;
        }
    } else {
        fail("invalid number");
    }
    const std::size_t int_end = i_;
    bool is_float = overflow;
    std::size_t frac_start = 0, frac_end = 0;
    if (i_ < n_ && s_[i_] == '.') {
        is_float = true;
        ++i_;
        frac_start = i_;
        while (i_ < n_ && is_digit(s_[i_])) ++i_;
        frac_end = i_;
        // At least one digit must follow the point; the message depends on whether the text ends
        // there or goes on.
        if (frac_end == frac_start) {
            if (i_ < n_)
                fail_peek("invalid number");
            else
                fail_peek("EOF while parsing a value");
        }
    }
    long long exp_value = 0;
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
        is_float = true;
        ++i_;
        bool exp_negative = false;
        if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) {
            exp_negative = s_[i_] == '-';
            ++i_;
        }
        if (i_ >= n_) fail("EOF while parsing a value");
        const char d = s_[i_++];
        if (!is_digit(d)) fail("invalid number");
        exp_value = d - '0';
        while (i_ < n_ && is_digit(s_[i_])) {
            // Once the exponent reaches 1000000000 further digits are consumed but not added. It
            // thus stays below 10^10, and neither it nor the later sum with lead can overflow.
            if (exp_value < 1000000000) exp_value = exp_value * 10 + (s_[i_] - '0');
            ++i_;
        }
        if (exp_negative) exp_value = -exp_value;
    }
    Number num;
    if (!is_float) {
        if (positive) {
            num.kind = Number::U64;
            num.u = sig;
            return num;
        }
        // An integer cannot hold the sign of -0, so it is returned as a double.
        if (sig == 0) {
            num.kind = Number::F64;
            num.f = -0.0;
            return num;
        }
        // A negative integer may reach 2^63 in magnitude. That one value does not fit a positive
        // int64, so it is mapped to the minimum directly instead of being negated. A larger
        // magnitude falls through to a double.
        if (sig <= (std::uint64_t{1} << 63)) {
            num.kind = Number::I64;
            num.i = sig == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(sig);
            return num;
        }
    }
    num.kind = Number::F64;
    double value = 0.0;
    // Starts at the minus sign if there is one, so the sign is part of the conversion.
    // std::from_chars ignores the locale, so the decimal point is always a dot.
    auto res = std::from_chars(s_ + start, s_ + i_, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Out of range either way: decide between overflow (an error) and
        // underflow (zero) by the decimal exponent of the first significant
        // digit.
        long long lead = 0;
        bool found = false;
        // The power of ten of the first nonzero digit: 2 for 123, and -3 for 0.001, which the
        // fraction loop below finds at index 2.
        for (std::size_t k = int_start; k < int_end; ++k) {
            if (s_[k] != '0') {
                lead = static_cast<long long>(int_end - k) - 1;
                found = true;
                break;
            }
        }
        if (!found) {
            for (std::size_t k = frac_start; k < frac_end; ++k) {
                if (s_[k] != '0') {
                    lead = -static_cast<long long>(k - frac_start) - 1;
                    found = true;
                    break;
                }
            }
        }
        // The sign of the sum is enough, because a double only goes out of range hundreds of
        // powers of ten away from 1. For 1e400 it is 0 + 400, an error; for 0.001e-400 it is -3 -
        // 400, which gives zero.
        if (found && lead + exp_value > 0) fail("number out of range");
        value = positive ? 0.0 : -0.0;
    } else if (res.ec != std::errc() || !std::isfinite(value)) {
        fail("number out of range");
    }
    num.f = value;
    return num;
}

// Starts behind the opening quote and checks escapes and control characters without decoding.
// scratch_ is not written, so a view that parse_str returned stays valid across it.
void Reader::ignore_str() {
    while (true) {
        if (i_ >= n_) fail("EOF while parsing a string");
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            ++i_;
            return;
        }
        if (c == '\\') {
            ++i_;
            if (i_ >= n_) fail("EOF while parsing a string");
            const char e = s_[i_++];
            switch (e) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
                // Called to check the four digits and step over them; the value is dropped.
                case 'u': decode_hex4(); break;
                default: fail("invalid escape");
            }
            continue;
        }
        if (c < 0x20) {
            ++i_;
            fail(kControlInString);
        }
        ++i_;
    }
}

// Checks the grammar only and works out no value, so 1e999 is read over here although parse_number
// refuses it.
void Reader::ignore_number() {
    if (i_ < n_ && s_[i_] == '-') ++i_;
    // At the end of the text this is a zero byte, which is no digit, so a lone minus ends in
    // "invalid number".
    const char first = i_ < n_ ? s_[i_] : '\0';
    if (i_ < n_) ++i_;
    if (first == '0') {
        if (i_ < n_ && is_digit(s_[i_])) fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        while (i_ < n_ && is_digit(s_[i_])) ++i_;
    } else {
        fail("invalid number");
    }
    if (i_ < n_ && s_[i_] == '.') {
        ++i_;
        const std::size_t f = i_;
        while (i_ < n_ && is_digit(s_[i_])) ++i_;
        if (i_ == f) fail_peek("invalid number");
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
        ++i_;
        if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
        const char d = i_ < n_ ? s_[i_] : '\0';
        if (i_ < n_) ++i_;
        if (!is_digit(d)) fail("invalid number");
        while (i_ < n_ && is_digit(s_[i_])) ++i_;
    }
}

// Each round of the outer loop reads one scalar or opens one container; the inner loop then takes
// commas and closing brackets until another value is due or the outermost container closes. In
// [{"a":1}] the '[' is pushed when '{' opens, and popped again when '}' closes.
void Reader::skip_value() {
    // An explicit stack of open containers: a skipped value may nest to any
    // depth without touching the call stack.
    std::string stack;
    // The innermost open container between rounds, as its opening bracket, or 0 for none. The
    // containers around it are on the stack, one byte per level.
    char enclosing = 0;
    while (true) {
        const int c = peek_ws();
        if (c < 0) fail_peek("EOF while parsing a value");
        char frame = 0;
        switch (c) {
            case 'n': eat(); parse_ident("ull"); break;
            case 't': eat(); parse_ident("rue"); break;
            case 'f': eat(); parse_ident("alse"); break;
            case '"': eat(); ignore_str(); break;
            case '[':
            case '{':
                if (enclosing) stack.push_back(enclosing);
                enclosing = 0;
                eat();
                frame = static_cast<char>(c);
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    ignore_number();
                } else {
                    fail_peek("expected value");
                }
        }
        // False just behind an opening bracket, where a first element or a closing bracket may
        // stand but no comma; true once a value has been read.
        bool accept_comma;
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            accept_comma = true;
            frame = enclosing;
            enclosing = 0;
        } else if (!stack.empty()) {
            accept_comma = true;
            frame = stack.back();
            stack.pop_back();
        } else {
            // A scalar outside any container is the whole value.
            return;
        }
        while (true) {
            const int d = peek_ws();
            if (d == ',' && accept_comma) {
                eat();
                // As in a value that is read: a comma must lead to another
                // element or member.
                const int after = peek_ws();
                if ((after == ']' && frame == '[') || (after == '}' && frame == '{')) fail_peek("trailing comma");
                break;
            }
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                eat();
                if (stack.empty()) return;
                // The container just closed was itself a value of the one around it, so that one
                // becomes current and may go on with a comma or close in turn.
                frame = stack.back();
                stack.pop_back();
                accept_comma = true;
                continue;
            }
            if (d >= 0) {
                // Behind a complete value only a comma or the matching bracket may follow. Behind
                // an opening bracket the byte starts the first element or key, which the code
                // after this loop or the next round checks.
                if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                break;
            }
            fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        }
        // In an object the key and its colon are read here, so the next round always starts at a
        // value.
        if (frame == '{') {
            const int k = peek_ws();
            if (k == '"')
                eat();
            else if (k >= 0)
                fail_peek("key must be a string");
            else
                fail_peek("EOF while parsing an object");
            ignore_str();
            const int colon = peek_ws();
            if (colon == ':')
                eat();
            else if (colon >= 0)
                fail_peek("expected `:`");
            else
                fail_peek("EOF while parsing an object");
        }
        enclosing = frame;
    }
}

void Reader::expect_end() {
    if (peek_ws() >= 0) fail_peek("trailing characters");
}

// The caller must have peeked the bracket, which is not checked here. The 128th open level fails,
// and it does so before i_ moves, so that the error stands at that bracket.
void Reader::enter() {
    if (++depth_ > kMaxDepth) fail_peek("recursion limit exceeded");
    ++i_;
}

// Returns true with i_ at the start of an element, having consumed the comma before it, and false
// with the ']' still unread, for array_end to take. `first` must start as true for each array; it
// is what lets the first element come without a comma.
bool Reader::array_has_next(bool& first) {
    const int c = peek_ws();
    if (c < 0) fail_peek("EOF while parsing a list");
    if (c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (c == ',') {
        eat();
        const int d = peek_ws();
        if (d == ']') fail_peek("trailing comma");
        if (d < 0) fail_peek("EOF while parsing a value");
        return true;
    }
    fail_peek("expected `,` or `]`");
}

void Reader::array_end() {
    const int c = peek_ws();
    if (c == ']') {
        eat();
        return;
    }
    // Reached when the caller takes fewer elements than the array holds: read as two values,
    // [1,2,3] fails at the 3.
    if (c == ',') {
        eat();
        if (peek_ws() == ']') fail_peek("trailing comma");
        fail_peek("trailing characters");
    }
    if (c < 0) fail_peek("EOF while parsing a list");
    fail_peek("trailing characters");
}

// Works as array_has_next does, but true also promises that a '"' comes next, which object_key
// consumes unchecked. The '}' is left for object_end.
bool Reader::object_has_next_key(bool& first) {
    const int c = peek_ws();
    if (c < 0) fail_peek("EOF while parsing an object");
    if (c == '}') return false;
    if (first) {
        first = false;
        if (c == '"') return true;
        fail_peek("key must be a string");
    }
    if (c == ',') {
        eat();
        const int d = peek_ws();
        if (d == '"') return true;
        if (d == '}') fail_peek("trailing comma");
        if (d < 0) fail_peek("EOF while parsing a value");
        fail_peek("key must be a string");
    }
    fail_peek("expected `,` or `}`");
}

std::string_view Reader::object_key() {
    eat();  // opening quote, checked by object_has_next_key
    return parse_str();
}

void Reader::object_colon() {
    const int c = peek_ws();
    if (c == ':') {
        eat();
        return;
    }
    if (c < 0) fail_peek("EOF while parsing an object");
    fail_peek("expected `:`");
}

void Reader::object_end() {
    const int c = peek_ws();
    if (c == '}') {
        eat();
        return;
    }
    if (c == ',') fail_peek("trailing comma");
    if (c < 0) fail_peek("EOF while parsing an object");
    fail_peek("trailing characters");
}

// Scalars are parsed in full, so the error stands just behind them, and a malformed one raises its
// own syntax error instead. An array or object is named but not entered, so i_ stays in front of
// its bracket.
void Reader::invalid_type(std::string_view expected) {
    const int c = peek_ws();
    if (c < 0) fail_peek("EOF while parsing a value");
    std::string found;
    switch (c) {
        case 'n': eat(); parse_ident("ull"); found = "null"; break;
        case 't': eat(); parse_ident("rue"); found = "boolean `true`"; break;
        case 'f': eat(); parse_ident("alse"); found = "boolean `false`"; break;
        case '"': eat(); found = "string " + debug_quoted(parse_str()); break;
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (c == '-' || is_digit(c)) {
                found = parse_number().describe();
            } else {
                fail_peek("expected value");
            }
    }
    std::string msg = "invalid type: ";
    msg += found;
    msg += ", expected ";
    msg += expected;
    fail(std::move(msg));
}

void Reader::invalid_value(const Number& n, std::string_view expected) const {
    std::string msg = "invalid value: ";
    msg += n.describe();
    msg += ", expected ";
    msg += expected;
    fail(std::move(msg));
}

void Reader::record_error(std::string message, char close) {
    // peek_ws returns an unsigned byte value or -1, so close is brought to the same range before
    // comparing.
    if (peek_ws() == static_cast<unsigned char>(close)) eat();
    fail(std::move(message));
}

// Only a plain non-negative integer up to max is accepted. With max 255, 300 and -5 are an
// "invalid value", while 1.5, 1e3 and -0 are an "invalid type", since parse_number classifies them
// as doubles.
std::uint64_t Reader::read_uint(std::uint64_t max, std::string_view expected) {
    const int c = peek_ws();
    if (c == '-' || is_digit(c)) {
        const Number num = parse_number();
        if (num.kind == Number::U64) {
            if (num.u <= max) return num.u;
            invalid_value(num, expected);
        }
        if (num.kind == Number::I64) invalid_value(num, expected);
        std::string msg = "invalid type: ";
        msg += num.describe();
        msg += ", expected ";
        msg += expected;
        fail(std::move(msg));
    }
    invalid_type(expected);
}

double Reader::read_f64() {
    const int c = peek_ws();
    if (c == '-' || is_digit(c)) return parse_number().as_f64();
    // Without a NullAsNan guard null goes on to invalid_type and is reported as "invalid type:
    // null, expected f64".
    if (c == 'n' && null_is_nan_) {
        eat();
        parse_ident("ull");
        return std::numeric_limits<double>::quiet_NaN();
    }
    invalid_type("f64");
}

bool Reader::read_bool() {
    const int c = peek_ws();
    if (c == 't') {
        eat();
        parse_ident("rue");
        return true;
    }
    if (c == 'f') {
        eat();
        parse_ident("alse");
        return false;
    }
    invalid_type("a boolean");
}

std::string_view Reader::read_str() {
    if (peek_ws() == '"') {
        eat();
        return parse_str();
    }
    invalid_type("a string");
}

// Whitespace is skipped either way, but on false the value itself is untouched and can be read
// next. A leading n commits to null: any other word fails in parse_ident.
bool Reader::read_null_if_present() {
    if (peek_ws() == 'n') {
        eat();
        parse_ident("ull");
        return true;
    }
    return false;
}

}  // namespace zelk::json
