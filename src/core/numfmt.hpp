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

void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

}  // namespace zelk
