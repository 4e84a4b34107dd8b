/*
 * Turns doubles and 64-bit integers into text appended to the caller's string. The JSON, plain,
 * short and coordinate forms first settle non-finite values and zero, then split the value with
 * shortest_decimal and lay its digits out through append_positional or append_exponential; they
 * differ in where they change notation and in whether they force ".0" or a plus sign. The fixed
 * and scientific forms take a number of decimals and leave the rounding to std::to_chars. No call
 * keeps state for the next, and the functions returning a string wrap the appending ones.
 */
#include "core/numfmt.hpp"

#include <charconv>
#include <cmath>

namespace zelk {
namespace {

// The shortest decimal digits that read back to a finite, non-zero double,
// with the decimal exponent of the first digit: value = ±d.ddd × 10^exponent.
// Every shortest-digit format below is a layout of this one decomposition.
struct ShortestDecimal {
    bool negative = false;
    // Not null-terminated: only the first `count` characters are set. A double needs at most 17
    // shortest digits, so 24 is enough.
    char digits[24];
    int count = 0;
    int exponent = 0;
};

// Takes the scientific text of std::to_chars apart: -1234.5 gives "-1.2345e+03", hence negative,
// digits "12345", count 5, exponent 3. Callers handle zero and non-finite values beforehand; "inf"
// or "nan" has no exponent to parse.
ShortestDecimal shortest_decimal(double value) {
    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    ShortestDecimal d;
    const char* p = sci;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p != '.') d.digits[d.count++] = *p;
    const char* q = p + 1;
    const bool exponent_negative = (*q == '-');
    // std::from_chars does not accept a leading plus, so the sign is skipped here and applied
    // after the parse.
    if (*q == '+' || *q == '-') ++q;
    std::from_chars(q, res.ptr, d.exponent);
    if (exponent_negative) d.exponent = -d.exponent;
    return d;
}

// Plain notation: "0.00123", "1500", "1.5"; `force_fraction` adds ".0" to a
// whole number.
void append_positional(std::string& out, const ShortestDecimal& d, bool force_fraction) {
    if (d.negative) out.push_back('-');
    const auto n = static_cast<std::size_t>(d.count);
    // The first digit stands -exponent places after the point: 0.00123 has exponent -3, so two
    // zeros precede "123".
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out.append(d.digits, n);
        return;
    }
    // An exponent of 3 means four digits before the point: 1500 has digits "15" and gets two
    // zeros, while 1234.5 is split after "1234".
    const auto int_digits = static_cast<std::size_t>(d.exponent + 1);
    if (n <= int_digits) {
        out.append(d.digits, n);
        out.append(int_digits - n, '0');
        if (force_fraction) out += ".0";
    } else {
        out.append(d.digits, int_digits);
        out.push_back('.');
        out.append(d.digits + int_digits, n - int_digits);
    }
}

// Exponent notation: "1e-6", "2.5e+16" (with `plus_sign`) or "2.5e16".
void append_exponential(std::string& out, const ShortestDecimal& d, bool plus_sign) {
    if (d.negative) out.push_back('-');
    out.push_back(d.digits[0]);
    if (d.count > 1) {
        out.push_back('.');
        out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    out.push_back('e');
    if (d.exponent < 0)
        out.push_back('-');
    else if (plus_sign)
        out.push_back('+');
    // Writing the exponent as an integer drops the padding std::to_chars gives it: "e-06" becomes
    // "e-6".
    append_i64(out, d.exponent < 0 ? -d.exponent : d.exponent);
}

// The written forms of the values that have no digits, as messages show them.
bool append_non_finite(std::string& out, double value) {
    // True means the text is already written and the caller must stop. The sign of a NaN is not
    // shown.
    if (std::isnan(value)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

template <class Append>
std::string text_of(Append append) {
    std::string s;
    append(s);
    return s;
}

}  // namespace

void append_json_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    const ShortestDecimal d = shortest_decimal(value);
    // Both ends are inclusive: 1e15 is written as "1000000000000000.0", 1e16 as "1e+16".
    if (d.exponent >= -5 && d.exponent <= 15)
        append_positional(out, d, true);
    else
        append_exponential(out, d, true);
}

std::string json_f64_text(double value) {
    return text_of([&](std::string& s) { append_json_f64(s, value); });
}

void append_plain_f64(std::string& out, double value) {
    if (append_non_finite(out, value)) return;
    if (value == 0.0) {
        out += std::signbit(value) ? "-0" : "0";
        return;
    }
    // With no exponent form to fall back on, the text can run to over 300 characters for the
    // largest and smallest magnitudes.
    append_positional(out, shortest_decimal(value), false);
}

std::string plain_f64_text(double value) {
    return text_of([&](std::string& s) { append_plain_f64(s, value); });
}

// The decimal exponents the short form writes in plain notation.
constexpr int kShortPlainLowest = -15;
// Inclusive, so 1e20 is still written out and 1e21 becomes "1e21".
constexpr int kShortPlainHighest = 20;

void append_short_f64(std::string& out, double value) {
    if (append_non_finite(out, value)) return;
    if (value == 0.0) {
        out += std::signbit(value) ? "-0" : "0";
        return;
    }
    const ShortestDecimal d = shortest_decimal(value);
    if (d.exponent >= kShortPlainLowest && d.exponent <= kShortPlainHighest)
        append_positional(out, d, false);
    else
        append_exponential(out, d, false);
}

std::string short_f64_text(double value) {
    return text_of([&](std::string& s) { append_short_f64(s, value); });
}

void append_coordinate_f64(std::string& out, double value) {
    if (append_non_finite(out, value)) return;
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    const double magnitude = std::fabs(value);
    const ShortestDecimal d = shortest_decimal(value);
    // Corresponds to exponents -4 to 15: 0.0001 stays plain, 0.00001 becomes "1e-5".
    if (magnitude >= 1e-4 && magnitude < 1e16)
        append_positional(out, d, true);
    else
        append_exponential(out, d, false);
}

std::string coordinate_f64_text(double value) {
    return text_of([&](std::string& s) { append_coordinate_f64(s, value); });
}

// A negative value that rounds to zero keeps its sign: -0.001 with two decimals is "-0.00".
void append_fixed_f64(std::string& out, double value, int decimals) {
    if (append_non_finite(out, value)) return;
    // 1e308 with 17 decimals needs about 330 characters.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, res.ptr);
}

std::string fixed_f64_text(double value, int decimals) {
    return text_of([&](std::string& s) { append_fixed_f64(s, value, decimals); });
}

void append_sci_f64(std::string& out, double value, int decimals) {
    if (append_non_finite(out, value)) return;
    // Sign, digit, point and exponent take up to 8 characters, which leaves room for 56 decimals.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, decimals);
    // The mantissa is copied as it stands and only the exponent is rewritten. Rounding has already
    // carried into it: 9.99996 with four decimals arrives as "1.0000e+01" and leaves as
    // "1.0000e1".
    const char* e = buf;
    while (e < res.ptr && *e != 'e') ++e;
    out.append(buf, static_cast<std::size_t>(e - buf));
    out.push_back('e');
    const char* q = e + 1;
    const bool exponent_negative = (*q == '-');
    if (*q == '+' || *q == '-') ++q;
    int exponent = 0;
    std::from_chars(q, res.ptr, exponent);
    if (exponent_negative && exponent != 0) out.push_back('-');
    append_i64(out, exponent);
}

std::string sci_f64_text(double value, int decimals) {
    return text_of([&](std::string& s) { append_sci_f64(s, value, decimals); });
}

void append_u64(std::string& out, std::uint64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
    // The longest value, the most negative one, takes 20 characters with its sign.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

}  // namespace zelk
