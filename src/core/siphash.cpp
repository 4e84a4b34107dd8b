/*
 * Computes a keyed 64-bit hash by mixing the key into four words of state, absorbing the input in
 * eight-byte blocks, then folding the state into one word. The round counts come from the caller,
 * so one routine serves each variant.
 */
#include "core/siphash.hpp"

namespace zelk {
namespace {

// `b` must stay within 1 to 63: at 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(std::uint64_t m, int rounds) noexcept {
        v3 ^= m;
        for (int i = 0; i < rounds; ++i) round();
        v0 ^= m;
    }
};

// Reads up to eight bytes as a little-endian word, whatever the host order.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
    std::uint64_t w = 0;
    // The cast comes before the shift because a byte promotes to int, too narrow for shifts up to
    // 56.
    for (std::size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return w;
}

}  // namespace

std::uint64_t siphash(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data) noexcept {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t n = data.size();
    // For 13 bytes `full` is 8: one whole block, then a last one holding five bytes and the length
    // 13.
    const std::size_t full = n - n % 8;
    for (std::size_t i = 0; i < full; i += 8) s.absorb(load_le(data.data() + i, 8), compression_rounds);
    // The last block carries the remaining bytes and the message length
    // (mod 256) in its top byte.
    const std::uint64_t last = load_le(data.data() + full, n - full) | (static_cast<std::uint64_t>(n & 0xff) << 56);
    s.absorb(last, compression_rounds);
    s.v2 ^= 0xff;
    for (int i = 0; i < finalization_rounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace zelk
