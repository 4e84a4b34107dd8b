// The blocks of member results that a calculation keeps: what the returned
// document shows (its result filter and result requests) together with what
// every reader between recovery and the filter needs (the reactions, the
// merge of split members, the equilibrium self-checks, the unity checks, the
// seismic combination). The driver forms the union once per call and hands
// it to the prepared model; recovery computes those blocks and no others.
//
// Node displacements and reactions are blocks too: the self-checks read
// both, so a calculation always keeps them. The member deflected shape is not
// a result block (no filter removes it) but a reader may do without it.
#pragma once

#include <cstdint>

#include "document/analysis.hpp"

namespace zelk::model {

class KeptBlocks {
public:
    // Nothing kept.
    KeptBlocks() = default;
    // Every block and the deflected shape: what a result set can hold at
    // most (the options still decide whether an internal force series or a
    // deflected shape is formed at all).
    static KeptBlocks all() {
        KeptBlocks k;
        k.bits_ = kEveryBit;
        return k;
    }

    KeptBlocks& add(document::ResultBlock block) {
        bits_ |= bit(block);
        return *this;
    }
    KeptBlocks& add(const KeptBlocks& other) {
        bits_ |= other.bits_;
        return *this;
    }
    KeptBlocks& remove(document::ResultBlock block) {
        bits_ &= static_cast<std::uint16_t>(~bit(block));
        return *this;
    }
    KeptBlocks& add_deflected_shape() {
        bits_ |= kShapeBit;
        return *this;
    }

    bool has(document::ResultBlock block) const { return (bits_ & bit(block)) != 0; }
    bool deflected_shape() const { return (bits_ & kShapeBit) != 0; }
    // The stations along a beam are formed for any of these blocks.
    bool needs_stations() const {
        return has(document::ResultBlock::section_forces) || has(document::ResultBlock::internal_force_series) ||
               has(document::ResultBlock::global_envelopes) || has(document::ResultBlock::local_envelopes);
    }

    friend bool operator==(const KeptBlocks&, const KeptBlocks&) = default;

private:
    static constexpr unsigned kBlockCount = static_cast<unsigned>(document::ResultBlock::reactions) + 1;
    static constexpr std::uint16_t kShapeBit = std::uint16_t{1} << kBlockCount;
    static constexpr std::uint16_t kEveryBit = static_cast<std::uint16_t>((kShapeBit << 1) - 1);

    static std::uint16_t bit(document::ResultBlock block) {
        return static_cast<std::uint16_t>(std::uint16_t{1} << static_cast<unsigned>(block));
    }

    std::uint16_t bits_ = 0;
};

}  // namespace zelk::model
