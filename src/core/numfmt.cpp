#include "core/numfmt.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zelk {

void append_json_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]xx".
    char sci[40];
    auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    const char* end = res.ptr;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    char digits[24];
    int ndigits = 0;
    const char* e = p;
    while (e < end && *e != 'e') {
        if (*e != '.') digits[ndigits++] = *e;
        ++e;
    }
    int exponent = 0;
    {
        const char* q = e + 1;
        bool eneg = false;
        if (*q == '+' || *q == '-') {
            eneg = (*q == '-');
            ++q;
        }
        std::from_chars(q, end, exponent);
        if (eneg) exponent = -exponent;
    }
    if (negative) out.push_back('-');
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, static_cast<std::size_t>(ndigits));
        } else {
            const int int_digits = exponent + 1;
            if (ndigits <= int_digits) {
                out.append(digits, static_cast<std::size_t>(ndigits));
                out.append(static_cast<std::size_t>(int_digits - ndigits), '0');
                out += ".0";
            } else {
                out.append(digits, static_cast<std::size_t>(int_digits));
                out.push_back('.');
                out.append(digits + int_digits, static_cast<std::size_t>(ndigits - int_digits));
            }
        }
    } else {
        out.push_back(digits[0]);
        if (ndigits > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<std::size_t>(ndigits - 1));
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        append_i64(out, exponent < 0 ? -exponent : exponent);
    }
}

std::string json_f64_text(double value) {
    std::string s;
    append_json_f64(s, value);
    return s;
}

void append_plain_f64(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    if (value == 0.0) {
        out += std::signbit(value) ? "-0" : "0";
        return;
    }
    char sci[40];
    auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    const char* end = res.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[24];
    int ndigits = 0;
    const char* e = p;
    while (e < end && *e != 'e') {
        if (*e != '.') digits[ndigits++] = *e;
        ++e;
    }
    int exponent = 0;
    const char* q = e + 1;
    const bool eneg = (*q == '-');
    if (*q == '+' || *q == '-') ++q;
    std::from_chars(q, end, exponent);
    if (eneg) exponent = -exponent;
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, static_cast<std::size_t>(ndigits));
        return;
    }
    const int int_digits = exponent + 1;
    if (ndigits <= int_digits) {
        out.append(digits, static_cast<std::size_t>(ndigits));
        out.append(static_cast<std::size_t>(int_digits - ndigits), '0');
    } else {
        out.append(digits, static_cast<std::size_t>(int_digits));
        out.push_back('.');
        out.append(digits + int_digits, static_cast<std::size_t>(ndigits - int_digits));
    }
}

std::string plain_f64_text(double value) {
    std::string s;
    append_plain_f64(s, value);
    return s;
}

void append_u64(std::string& out, std::uint64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

}  // namespace zelk

namespace zelk {
namespace {

// The written forms of the values that have no digits.
bool append_non_finite(std::string& out, double value) {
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

}  // namespace

void append_fixed_f64(std::string& out, double value, int decimals) {
    if (append_non_finite(out, value)) return;
    // 1e308 with 17 decimals needs about 330 characters.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, res.ptr);
}

std::string fixed_f64_text(double value, int decimals) {
    std::string s;
    append_fixed_f64(s, value, decimals);
    return s;
}

void append_sci_f64(std::string& out, double value, int decimals) {
    if (append_non_finite(out, value)) return;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, decimals);
    const char* e = buf;
    while (e < res.ptr && *e != 'e') ++e;
    out.append(buf, static_cast<std::size_t>(e - buf));
    out.push_back('e');
    const char* q = e + 1;
    const bool eneg = (*q == '-');
    if (*q == '+' || *q == '-') ++q;
    int exponent = 0;
    std::from_chars(q, res.ptr, exponent);
    if (eneg && exponent != 0) out.push_back('-');
    append_i64(out, exponent);
}

std::string sci_f64_text(double value, int decimals) {
    std::string s;
    append_sci_f64(s, value, decimals);
    return s;
}

}  // namespace zelk
