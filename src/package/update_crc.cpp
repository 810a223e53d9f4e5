// The two CRCs of the tool: CRC-32/MPEG-2 over a package's payload and the
// standard CRC-32 (ISO-HDLC) of the boot environment blocks.
//
// Both are table-driven and take 16 bytes per step ("slicing"): table k holds
// the effect of one byte followed by k zero bytes, so 16 independent table
// look-ups replace 16 dependent ones. The result is the same as the
// one-byte-per-step definition for every input; the tail and short inputs go
// one byte at a time. Words are loaded with memcpy, so any alignment is fine.
// Where the processor multiplies carry-less, the payload checksum folds
// instead (update_crc_fold.cpp); the board's has no such instruction.
#include "package/update_crc.h"

#include <string.h>

#include <array>

#include "package/update_pack.h"

namespace {

constexpr uint32_t kSlices = 16;
using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

// MSB-first tables of polynomial 0x04C11DB7.
constexpr CrcTables MakeMsbTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[0][i] = c;
    }
    for (uint32_t k = 1; k < kSlices; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        }
    }
    return t;
}

// LSB-first tables of the reflected polynomial 0xEDB88320.
constexpr CrcTables MakeLsbTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t k = 1; k < kSlices; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
        }
    }
    return t;
}

constexpr uint32_t Swap32(uint32_t x) {
    return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

// The MSB-first tables with their entries byte-swapped: with them the
// register is kept in the byte order of the data words loaded from memory,
// so no swap is needed inside the loop.
constexpr CrcTables MakeSwappedTables(const CrcTables& t) {
    CrcTables s{};
    for (uint32_t k = 0; k < kSlices; ++k) {
        for (uint32_t i = 0; i < 256; ++i) s[k][i] = Swap32(t[k][i]);
    }
    return s;
}

constexpr CrcTables kMsbSwapped = MakeSwappedTables(MakeMsbTables());
constexpr CrcTables kLsb = MakeLsbTables();
static_assert(kMsbSwapped[0][1] == Swap32(0x04C11DB7u), "MSB-first table");
static_assert(kLsb[0][128] == 0xEDB88320u, "LSB-first table");

inline uint64_t LoadLe64(const uint8_t* p) {
    uint64_t q;
    memcpy(&q, p, sizeof(q));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    q = __builtin_bswap64(q);
#endif
    return q;
}

// Look-ups of the four bytes of w (as they lie in memory), byte j in table
// uTop - j.
inline uint32_t Look4(const CrcTables& t, uint32_t w, unsigned uTop) {
    return (t[uTop][w & 0xFFu] ^ t[uTop - 1][(w >> 8) & 0xFFu]) ^
           (t[uTop - 2][(w >> 16) & 0xFFu] ^ t[uTop - 3][w >> 24]);
}

// One 16-byte step; w0 already holds the running value. Only w0 depends on
// it: the look-ups of the other twelve bytes are combined first, and the
// empty asm keeps the compiler from re-chaining all sixteen XORs into one
// sequence through the running value, so the loop-carried path stays one
// look-up and three XORs.
inline uint32_t Step16(const CrcTables& t, uint32_t w0, uint32_t w1, uint64_t q1) {
    uint32_t ulData = Look4(t, w1, 11) ^ (Look4(t, static_cast<uint32_t>(q1), 7) ^
                                          Look4(t, static_cast<uint32_t>(q1 >> 32), 3));
    __asm__("" : "+r"(ulData));
    return ulData ^ Look4(t, w0, 15);
}

}  // namespace

// Both CRCs run one loop: the MSB-first register is held byte-swapped
// (the order of the data bytes in memory) with byte-swapped tables, and in
// that form its byte step is the same as the reflected one.
static uint32_t CrcLoop(const CrcTables& t, const uint8_t* p, uint32_t ulLen, uint32_t ulReg) {
    while (ulLen >= kSlices) {
        uint64_t q0 = LoadLe64(p);
        uint64_t q1 = LoadLe64(p + 8);
        ulReg = Step16(t, static_cast<uint32_t>(q0) ^ ulReg, static_cast<uint32_t>(q0 >> 32), q1);
        p += kSlices;
        ulLen -= kSlices;
    }
    while (ulLen-- > 0) ulReg = t[0][(ulReg ^ *p++) & 0xFFu] ^ (ulReg >> 8);
    return ulReg;
}

uint32_t UPDATE_PackCrcTable(const uint8_t* pucData, uint32_t ulLen, uint32_t ulCrc) {
    return __builtin_bswap32(CrcLoop(kMsbSwapped, pucData, ulLen, __builtin_bswap32(ulCrc)));
}

uint32_t UPDATE_PackCrcUpdate(const uint8_t* pucData, uint32_t ulLen, uint32_t ulCrc) {
    // Chosen once per process: both forms give the same value for every
    // input, the folding one several times faster.
    static const UPDATE_PACK_CRC_FN pfnCrc = [] {
        UPDATE_PACK_CRC_FN pfnFold = UPDATE_PackCrcFolding();
        return pfnFold ? pfnFold : UPDATE_PackCrcTable;
    }();
    return pfnCrc(pucData, ulLen, ulCrc);
}

uint32_t UPDATE_Crc32(uint32_t ulCrc, const void* pData, uint32_t ulLen) {
    return ~CrcLoop(kLsb, static_cast<const uint8_t*>(pData), ulLen, ~ulCrc);
}
