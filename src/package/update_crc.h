// The two ways the payload checksum (CRC-32/MPEG-2, polynomial 0x04C11DB7,
// most significant bit first) is computed, and the constants of the folding
// one. UPDATE_PackCrcUpdate (package/update_pack.h) picks one when it is
// first called; tests and benchmarks reach each directly.
#pragma once

#include <stdint.h>

// The polynomial with its x^32 term, as a 33-bit number (bit i is x^i).
constexpr uint64_t UPDATE_CRC_MPEG2_POLY = 0x104C11DB7ull;

// x^n mod P, as a 32-bit number (bit i is x^i).
constexpr uint32_t UPDATE_CrcXPowMod(unsigned uN) {
    uint64_t ullR = 1;
    for (unsigned i = 0; i < uN; ++i) {
        ullR <<= 1;
        if (ullR & (1ull << 32)) ullR ^= UPDATE_CRC_MPEG2_POLY;
    }
    return static_cast<uint32_t>(ullR);
}

// floor(x^64 / P), the 33-bit quotient of Barrett's reduction.
constexpr uint64_t UPDATE_CrcBarrettMu() {
    // Long division of x^64 by P: the remainder's top bit decides each
    // quotient bit, from x^32 down to x^0.
    uint64_t ullQuot = 0;
    uint64_t ullRem = 0;  // the running remainder's top 33 bits
    for (int iBit = 64; iBit >= 0; --iBit) {
        ullRem = (ullRem << 1) | (iBit == 64 ? 1u : 0u);
        if (ullRem & (1ull << 32)) {
            ullRem ^= UPDATE_CRC_MPEG2_POLY;
            if (iBit <= 32) ullQuot |= 1ull << iBit;
        }
    }
    return ullQuot;
}

// The table-driven form: 16 bytes per step. Every machine has it.
uint32_t UPDATE_PackCrcTable(const uint8_t* pucData, uint32_t ulLen, uint32_t ulCrc);

using UPDATE_PACK_CRC_FN = uint32_t (*)(const uint8_t* pucData, uint32_t ulLen, uint32_t ulCrc);

// The folding form with carry-less multiplication, or null when this build
// or this processor has none (the board's build never has one).
UPDATE_PACK_CRC_FN UPDATE_PackCrcFolding();
