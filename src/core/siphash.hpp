// SipHash (Aumasson and Bernstein): a keyed 64-bit hash of a byte string.
//
// The engine fingerprints model data with SipHash-1-3 under the all-zero key,
// so that a fingerprint repeats from run to run and machine to machine. The
// 2-4 variant is here because it is the one with published reference
// vectors; both share the same code and differ only in their round counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelk {

// SipHash-c-d of `data` under the key (k0, k1), both read as little-endian
// 64-bit halves of the 128-bit key.
std::uint64_t siphash(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data) noexcept;

inline std::uint64_t siphash_1_3(std::span<const std::uint8_t> data, std::uint64_t k0 = 0,
                                 std::uint64_t k1 = 0) noexcept {
    return siphash(1, 3, k0, k1, data);
}

inline std::uint64_t siphash_2_4(std::span<const std::uint8_t> data, std::uint64_t k0 = 0,
                                 std::uint64_t k1 = 0) noexcept {
    return siphash(2, 4, k0, k1, data);
}

}  // namespace zelk
