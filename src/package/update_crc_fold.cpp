// The payload checksum by folding with carry-less multiplication (x86-64
// PCLMULQDQ), chosen at run time where the processor has it.
//
// The message is a polynomial M over GF(2), its first bit the highest
// term. The CRC register after M, started at I, is
//     (I * x^|M| + M * x^32) mod P.
// XORing I into the first 32 bits of M gives the same as starting at 0,
// so the register is (M' * x^32) mod P for that changed M'.
//
// Folding keeps a 128-bit remainder A with M' = A (mod P) for the part read
// so far. When the next 128 bits B follow, with A = Ah * x^64 + Al:
//     A * x^128 + B = Ah * x^192 + Al * x^128 + B
//                  = Ah * (x^192 mod P) + Al * (x^128 mod P) + B   (mod P),
// two 64 x 32-bit carry-less products of under 96 bits each, so the new A
// again fits 128 bits. Four remainders side by side, each over every fourth
// 16-byte block, fold by 512 bits (x^576 and x^512) and keep four
// multiplications in flight; at the end they are folded into one.
//
// The end: register = (A * x^32) mod P, in three steps of degree
//     T = Ah * (x^96 mod P) + Al * x^32          (under 96 bits)
//     U = Th * (x^64 mod P) + Tl                  (under 64 bits; Th = T's top 32)
//     U mod P by Barrett: q = floor(Uh * mu / x^32) with mu = floor(x^64 / P),
//     then U + q * P has degree under 32 and is the register.
// The bytes after the last whole 16-byte block go through the table form
// from that register.
#include "package/update_crc.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

constexpr uint64_t kX576 = UPDATE_CrcXPowMod(576);
constexpr uint64_t kX512 = UPDATE_CrcXPowMod(512);
constexpr uint64_t kX192 = UPDATE_CrcXPowMod(192);
constexpr uint64_t kX128 = UPDATE_CrcXPowMod(128);
constexpr uint64_t kX96 = UPDATE_CrcXPowMod(96);
constexpr uint64_t kX64 = UPDATE_CrcXPowMod(64);
constexpr uint64_t kMu = UPDATE_CrcBarrettMu();
static_assert(kMu == 0x104D101DFull, "Barrett quotient of the MPEG-2 polynomial");
static_assert(UPDATE_CrcXPowMod(32) == 0x04C11DB7u, "x^32 mod P");

// Below this many bytes the table form is as fast.
constexpr uint32_t kFoldMin = 64;

#define CRC_FOLD_TARGET __attribute__((target("pclmul,ssse3")))

// 16 bytes as a 128-bit polynomial, the first byte the highest.
CRC_FOLD_TARGET inline __m128i Load(const uint8_t* p) {
    const __m128i kReverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), kReverse);
}

// A * x^(distance) + B for the constants {lo: x^d mod P, hi: x^(d+64) mod P}.
CRC_FOLD_TARGET inline __m128i Fold(__m128i a, __m128i b, __m128i k) {
    __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);  // Ah * x^(d+64)
    __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);  // Al * x^d
    return _mm_xor_si128(_mm_xor_si128(hi, lo), b);
}

// (A * x^32) mod P.
CRC_FOLD_TARGET inline uint32_t Reduce(__m128i a) {
    const __m128i k96 = _mm_set_epi64x(0, static_cast<long long>(kX96));
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kX64));
    const __m128i mu = _mm_set_epi64x(0, static_cast<long long>(kMu));
    const __m128i poly = _mm_set_epi64x(0, static_cast<long long>(UPDATE_CRC_MPEG2_POLY));
    // T = Ah * (x^96 mod P) + Al * x^32.
    __m128i t = _mm_clmulepi64_si128(a, k96, 0x01);
    t = _mm_xor_si128(t, _mm_slli_si128(_mm_move_epi64(a), 4));
    // U = Th * (x^64 mod P) + Tl, Th being bits 64 to 95 of T.
    __m128i u = _mm_clmulepi64_si128(_mm_srli_si128(t, 8), k64, 0x00);
    u = _mm_xor_si128(u, _mm_move_epi64(t));
    // q = floor(Uh * mu / x^32); the register is the low 32 bits of U + q * P.
    __m128i q = _mm_srli_epi64(_mm_clmulepi64_si128(_mm_srli_epi64(u, 32), mu, 0x00), 32);
    __m128i r = _mm_xor_si128(u, _mm_clmulepi64_si128(q, poly, 0x00));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(r));
}

CRC_FOLD_TARGET uint32_t FoldCrc(const uint8_t* p, uint32_t ulLen, uint32_t ulCrc) {
    if (ulLen < kFoldMin) return UPDATE_PackCrcTable(p, ulLen, ulCrc);
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kX576), static_cast<long long>(kX512));
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kX192), static_cast<long long>(kX128));

    // The running register goes into the first 32 bits of the message.
    __m128i a0 = _mm_xor_si128(Load(p), _mm_set_epi32(static_cast<int>(ulCrc), 0, 0, 0));
    __m128i a1 = Load(p + 16);
    __m128i a2 = Load(p + 32);
    __m128i a3 = Load(p + 48);
    p += 64;
    ulLen -= 64;
    while (ulLen >= 64) {
        a0 = Fold(a0, Load(p), k512);
        a1 = Fold(a1, Load(p + 16), k512);
        a2 = Fold(a2, Load(p + 32), k512);
        a3 = Fold(a3, Load(p + 48), k512);
        p += 64;
        ulLen -= 64;
    }
    __m128i a = Fold(Fold(Fold(a0, a1, k128), a2, k128), a3, k128);
    while (ulLen >= 16) {
        a = Fold(a, Load(p), k128);
        p += 16;
        ulLen -= 16;
    }
    return UPDATE_PackCrcTable(p, ulLen, Reduce(a));
}

}  // namespace

UPDATE_PACK_CRC_FN UPDATE_PackCrcFolding() {
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3")) return FoldCrc;
    return nullptr;
}

#else

UPDATE_PACK_CRC_FN UPDATE_PackCrcFolding() {
    return nullptr;
}

#endif
