// Number formats shared by the JSON writer and by messages.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

// Shortest text that reads back to the same double, laid out as JSON numbers
// are written throughout the document: plain notation for decimal exponents
// -5..15 (always with a fractional part), exponent notation outside with a
// signed exponent ("1e-6", "2.5e+16"). Non-finite values give "null".
void append_json_f64(std::string& out, double value);
std::string json_f64_text(double value);

// Shortest text that reads back to the same double, always in plain decimal
// notation and without a forced fractional part, as messages quote numbers:
// 0, -0, 1500, 0.002, 1e20 as 100000000000000000000; NaN, inf, -inf.
void append_plain_f64(std::string& out, double value);
std::string plain_f64_text(double value);

// The plain form where it stays short, as messages quote a single value:
// for magnitudes from 1e-15 up to below 1e21 (0.0000001,
// 100000000000000000000), and beyond them the shortest exponent form
// without a plus sign, as points are quoted (1e-300, -2.5e308), so that no
// message spells hundreds of zeros.
void append_short_f64(std::string& out, double value);
std::string short_f64_text(double value);

void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);


// More formats for numbers inside messages; like the plain form, neither is
// JSON: non-finite values are written "NaN", "inf" and "-inf".
//
// Fixed decimals, rounded to nearest with ties to even on the exact binary
// value: (2.5, 4) is "2.5000".
void append_fixed_f64(std::string& out, double value, int decimals);
std::string fixed_f64_text(double value, int decimals);

// Short scientific form: one digit, `decimals` decimals, "e" and the
// exponent without a plus sign or leading zeros: 12345.6 with four decimals
// is "1.2346e4", 0 is "0.0000e0", -0.001 is "-1.0000e-3".
void append_sci_f64(std::string& out, double value, int decimals);
std::string sci_f64_text(double value, int decimals);


// A number inside a point or vector that a message quotes: shortest text that
// reads back to the same double, always with a fractional part in plain
// notation (0.0, 1.0, -2.5), in exponent notation without a plus sign when
// the magnitude is below 1e-4 (zero excepted) or at least 1e16 (1e-5,
// 2.5e16); "NaN", "inf" and "-inf" for the non-finite values.
void append_coordinate_f64(std::string& out, double value);
std::string coordinate_f64_text(double value);

}  // namespace zelk
