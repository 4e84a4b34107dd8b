// The IEEE 754 total order of doubles, for sorts and comparisons that must
// place every value, NaN included: -NaN, -inf, ..., -0, +0, ..., +inf, +NaN.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace zelk {

// A key whose integer order is the total order of the doubles.
inline std::int64_t total_order_key(double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

inline bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

}  // namespace zelk
