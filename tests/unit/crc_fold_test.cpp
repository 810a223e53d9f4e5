// The payload checksum's folding form against its table form: the constants
// the folding derives (x^n mod P and Barrett's quotient) checked by the
// table form and by multiplication, then both forms on the same inputs:
// every short length, lengths that are no multiple of the 16- and 64-byte
// fold widths, every start alignment, chained calls with any split.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "package/update_crc.h"
#include "package/update_pack.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t ulSeed) {
    std::mt19937 rng(ulSeed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The carry-less product of two numbers under 2^64, as {high, low} words.
void ClMul(uint64_t a, uint64_t b, uint64_t* pullHi, uint64_t* pullLo) {
    *pullHi = 0;
    *pullLo = 0;
    for (int i = 0; i < 64; ++i) {
        if (!((b >> i) & 1)) continue;
        *pullLo ^= a << i;
        if (i) *pullHi ^= a >> (64 - i);
    }
}

}  // namespace

TEST(PackCrcFold, PowersOfXModPAreTheTableCrcOfASingleBit) {
    // The CRC from 0 of the message x^(n-32) is x^n mod P: one bit set in
    // byte 0 of (n-32)/8 + 1 bytes.
    for (unsigned uN : {32u, 33u, 64u, 95u, 96u, 128u, 192u, 512u, 576u, 1000u}) {
        std::vector<uint8_t> vMsg((uN - 32) / 8 + 1, 0);
        vMsg[0] = static_cast<uint8_t>(1u << ((uN - 32) % 8));
        EXPECT_EQ(UPDATE_CrcXPowMod(uN),
                  UPDATE_PackCrcTable(vMsg.data(), static_cast<uint32_t>(vMsg.size()), 0))
            << uN;
    }
    EXPECT_EQ(UPDATE_CrcXPowMod(0), 1u);
    EXPECT_EQ(UPDATE_CrcXPowMod(31), 0x80000000u);
}

TEST(PackCrcFold, BarrettQuotientIsTheFloorOfX64OverP) {
    // mu * P = x^64 + r with r of degree under 32 exactly when mu is
    // floor(x^64 / P).
    uint64_t ullMu = UPDATE_CrcBarrettMu();
    EXPECT_EQ(ullMu >> 32, 1u);  // degree 32
    uint64_t ullHi, ullLo;
    ClMul(ullMu, UPDATE_CRC_MPEG2_POLY, &ullHi, &ullLo);
    EXPECT_EQ(ullHi, 1u);
    EXPECT_EQ(ullLo >> 32, 0u);
}

TEST(PackCrcFold, BothFormsAgreeOnEveryLengthAlignmentAndSplit) {
    UPDATE_PACK_CRC_FN pfnFold = UPDATE_PackCrcFolding();
    if (!pfnFold) GTEST_SKIP() << "no carry-less multiplication on this machine";
    std::vector<uint8_t> vBuf = RandomBytes(70000 + 16, 5);
    std::mt19937 rng(17);
    auto Check = [&](size_t ulAlign, size_t ulLen, uint32_t ulSeed) {
        const uint8_t* p = vBuf.data() + ulAlign;
        uint32_t ulLen32 = static_cast<uint32_t>(ulLen);
        uint32_t ulWant = UPDATE_PackCrcTable(p, ulLen32, ulSeed);
        EXPECT_EQ(pfnFold(p, ulLen32, ulSeed), ulWant) << ulAlign << " " << ulLen;
        EXPECT_EQ(UPDATE_PackCrcUpdate(p, ulLen32, ulSeed), ulWant) << ulAlign << " " << ulLen;
        // Chained: the first piece by one form, the rest by the other.
        uint32_t ulSplit = ulLen32 ? static_cast<uint32_t>(rng() % (ulLen32 + 1)) : 0;
        EXPECT_EQ(pfnFold(p + ulSplit, ulLen32 - ulSplit, UPDATE_PackCrcTable(p, ulSplit, ulSeed)),
                  ulWant)
            << ulAlign << " " << ulLen << " " << ulSplit;
        EXPECT_EQ(UPDATE_PackCrcTable(p + ulSplit, ulLen32 - ulSplit, pfnFold(p, ulSplit, ulSeed)),
                  ulWant)
            << ulAlign << " " << ulLen << " " << ulSplit;
    };
    // Every length around the fold widths, at every alignment.
    for (size_t ulLen = 0; ulLen <= 272; ++ulLen) {
        for (size_t ulAlign = 0; ulAlign < 16; ++ulAlign) Check(ulAlign, ulLen, rng());
    }
    // Longer ones, mostly no multiple of 16, and the fixed starting value.
    for (int i = 0; i < 200; ++i) Check(rng() % 16, rng() % 70000, rng());
    Check(3, 70000, 0xFFFFFFFFu);
    // Inputs with long runs of equal bytes, as padded images have.
    std::vector<uint8_t> vRuns(5000, 0xFF);
    std::fill(vRuns.begin() + 1000, vRuns.begin() + 3000, 0x00);
    for (uint32_t ulSeed : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        EXPECT_EQ(pfnFold(vRuns.data(), 5000, ulSeed),
                  UPDATE_PackCrcTable(vRuns.data(), 5000, ulSeed));
    }
}

TEST(PackCrcFold, CatalogueCheckValueByBothForms) {
    // "123456789" is too short to fold; nine copies of it are not.
    std::string s;
    for (int i = 0; i < 9; ++i) s += "123456789";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(UPDATE_PackCrcTable(p, 9, 0xFFFFFFFFu), 0x0376E6E7u);
    UPDATE_PACK_CRC_FN pfnFold = UPDATE_PackCrcFolding();
    if (!pfnFold) GTEST_SKIP() << "no carry-less multiplication on this machine";
    EXPECT_EQ(pfnFold(p, 9, 0xFFFFFFFFu), 0x0376E6E7u);
    EXPECT_EQ(pfnFold(p, 81, 0xFFFFFFFFu), UPDATE_PackCrcTable(p, 81, 0xFFFFFFFFu));
}
