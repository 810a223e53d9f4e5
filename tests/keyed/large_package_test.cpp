// A signed package of 4.5 GiB, sparse: its signature covers the bytes past
// 4 GiB, for the library that update-pack signs and verifies with and for
// the keyed tool's check, on every architecture the suite runs on (the board
// build under emulation too). A reader that kept a 32-bit count of the bytes
// it hashed would sign and check only a part of such a file.
//
// The change past 4 GiB is an XOR with a multiple of the checksum's
// generator polynomial, so the payload checksum cannot see it and the head
// stays as signed: only the signature can tell.
//
// The same package scaled down to 4.5 MiB runs the same check where the
// 4.5 GiB one is left out (the sanitizer builds: a count wraps the same way
// under them), so that the signing pass and the keyed check still run there.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../unit/log_file_test.h"
#include "package/update_authentic.h"
#include "package/update_pack.h"
#include "package/update_sign.h"
#include "package/update_sign_block.h"
#include "platform/owners.h"

namespace {

// The key of these tests, from a fixed seed: the keyed check below knows it
// as its one built-in key.
struct TEST_KEY_S {
    uint8_t aucPublic[UPDATE_SIGN_PUBLIC_KEY_LEN];
    uint8_t aucSecret[UPDATE_SIGN_SECRET_KEY_LEN];
};

const TEST_KEY_S& TestKey() {
    static const TEST_KEY_S s_stKey = [] {
        TEST_KEY_S stKey{};
        uint8_t aucSeed[crypto_sign_ed25519_SEEDBYTES];
        for (size_t i = 0; i < sizeof(aucSeed); ++i) aucSeed[i] = static_cast<uint8_t>(7 * i + 1);
        if (crypto_sign_ed25519_seed_keypair(stKey.aucPublic, stKey.aucSecret, aucSeed) != 0) {
            abort();
        }
        return stKey;
    }();
    return s_stKey;
}

UPDATE_SIGN_PUBKEY_S TestPublicKey() {
    UPDATE_SIGN_PUBKEY_S stKey{};
    memcpy(stKey.aucKey, TestKey().aucPublic, sizeof(stKey.aucKey));
    return stKey;
}

}  // namespace

// The key table of a tool built with the key above.
const UPDATE_SIGN_PUBKEY_S g_astSignKeys[] = {TestPublicKey()};
const uint32_t g_ulSignKeyNum = 1;

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;
// The generator polynomial of the payload checksum with its x^32 term,
// moved up by 7 bits: 40 bits, five bytes that are a multiple of it.
constexpr uint64_t kPolyTimesX7 = 0x104C11DB7ull << 7;

// The data regions of the sparse payload; everything else reads as zeros.
struct REGION_S {
    uint64_t ullAt;
    std::vector<uint8_t> vData;
};

// A package of 4.5 units (GiB or MiB): its size, and where five bytes past
// 4 units change.
struct SHAPE_S {
    uint64_t ullSize;
    uint64_t ullChangeAt;
};

constexpr SHAPE_S ShapeOf(uint64_t ullUnit) {
    return {4 * ullUnit + ullUnit / 2, 4 * ullUnit + 12345};
}

std::vector<REGION_S> Regions(uint64_t ullUnit) {
    const SHAPE_S stShape = ShapeOf(ullUnit);
    std::vector<REGION_S> v;
    for (uint64_t ullAt : {uint64_t{UPDATE_PACK_PAYLOAD_OFFSET}, 2 * ullUnit - 3,
                           stShape.ullChangeAt - 100, stShape.ullSize - 64}) {
        REGION_S stRegion{ullAt,
                          std::vector<uint8_t>(ullAt == stShape.ullChangeAt - 100 ? 300 : 64)};
        for (size_t i = 0; i < stRegion.vData.size(); ++i) {
            stRegion.vData[i] = static_cast<uint8_t>(ullAt + 31 * i);
        }
        v.push_back(stRegion);
    }
    return v;
}

// The register of the payload checksum after ullBits zero bits: the
// register times x^ullBits modulo the generator, by squaring.
uint32_t MulMod(uint32_t ulA, uint32_t ulB) {
    uint32_t ulProduct = 0;
    for (int i = 31; i >= 0; --i) {
        bool bTop = (ulProduct & 0x80000000u) != 0;
        ulProduct <<= 1;
        if (bTop) ulProduct ^= 0x04C11DB7u;
        if (ulB & (1u << i)) ulProduct ^= ulA;
    }
    return ulProduct;
}

uint32_t AfterZeros(uint32_t ulCrc, uint64_t ullBytes) {
    // x^(8 * ullBytes) mod P, as a 32-bit remainder (x^8 is 0x100).
    uint32_t ulPower = 1;
    uint32_t ulBase = 0x100;
    for (uint64_t n = ullBytes; n; n >>= 1) {
        if (n & 1) ulPower = MulMod(ulPower, ulBase);
        ulBase = MulMod(ulBase, ulBase);
    }
    return MulMod(ulCrc, ulPower);
}

// The payload checksum of the sparse payload, without reading it.
uint32_t SparseCrc(const std::vector<REGION_S>& vRegions, uint64_t ullSize) {
    uint32_t ulCrc = 0xFFFFFFFFu;
    uint64_t ullAt = UPDATE_PACK_PAYLOAD_OFFSET;
    for (const REGION_S& stRegion : vRegions) {
        ulCrc = AfterZeros(ulCrc, stRegion.ullAt - ullAt);
        ulCrc = UPDATE_PackCrcUpdate(stRegion.vData.data(),
                                     static_cast<uint32_t>(stRegion.vData.size()), ulCrc);
        ullAt = stRegion.ullAt + stRegion.vData.size();
    }
    return AfterZeros(ulCrc, ullSize - ullAt);
}

void WriteAt(int fd, const void* pData, size_t ulLen, uint64_t ullAt) {
    ASSERT_EQ(pwrite(fd, pData, ulLen, static_cast<off_t>(ullAt)), static_cast<ssize_t>(ulLen))
        << strerror(errno);
}

class SignedPackage : public LogFileTest {
  protected:
    explicit SignedPackage(uint64_t ullUnit) : m_ullUnit(ullUnit), m_stShape(ShapeOf(ullUnit)) {}

    void SetUp() override {
        LogFileTest::SetUp();
        m_sPackage = testing::TempDir() + "large" + std::to_string(getpid()) + "Program.bin";
        m_fd.reset(open(m_sPackage.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(m_fd) << strerror(errno);
        ASSERT_EQ(ftruncate(m_fd.get(), static_cast<off_t>(m_stShape.ullSize)), 0)
            << strerror(errno);
    }
    void TearDown() override {
        m_fd.reset();
        unlink(m_sPackage.c_str());
        LogFileTest::TearDown();
    }

    void CheckSignatureCoversTheBytesPastFourUnits();

    const uint64_t m_ullUnit;
    const SHAPE_S m_stShape;
    std::string m_sPackage;
    UniqueFd m_fd;
};

void SignedPackage::CheckSignatureCoversTheBytesPastFourUnits() {
    const std::vector<REGION_S> vRegions = Regions(m_ullUnit);
    for (const REGION_S& stRegion : vRegions) {
        WriteAt(m_fd.get(), stRegion.vData.data(), stRegion.vData.size(), stRegion.ullAt);
    }
    const uint32_t ulCrc = SparseCrc(vRegions, m_stShape.ullSize);
    UPDATE_PACK_FRONT_S stFront{};
    snprintf(stFront.stHead.szHead, sizeof(stFront.stHead.szHead), "1.2.4$x$B1234P06$%u",
             static_cast<unsigned>(ulCrc));
    snprintf(stFront.stHead.szCompatList, sizeof(stFront.stHead.szCompatList), "NVR-X$NVR-Y");
    stFront.stHead.ulFileCount = 1;
    snprintf(stFront.astFile[0].szFileName, sizeof(stFront.astFile[0].szFileName), "uImage.bin");
    stFront.astFile[0].ulFileOffset = UPDATE_PACK_PAYLOAD_OFFSET;
    stFront.astFile[0].ulFileLength = 64;
    WriteAt(m_fd.get(), &stFront, sizeof(stFront), 0);

    // Signed as update-pack signs: one pass, the signature into the block.
    UPDATE_SIGN_PASS_S stPass;
    ASSERT_EQ(UPDATE_SignDigest(m_fd.get(), &stPass), 0);
    ASSERT_EQ(stPass.ulCrc, ulCrc) << "the package's own checksum";
    UPDATE_SIGN_BLOCK_S stBlock{};
    memcpy(stBlock.aucMagic, UPDATE_SIGN_MAGIC, sizeof(stBlock.aucMagic));
    UPDATE_SignKeyId(TestKey().aucPublic, stBlock.aucKeyId);
    ASSERT_EQ(UPDATE_SignCreate(stPass, TestKey().aucSecret, stBlock.aucSignature), 0);
    ASSERT_EQ(UPDATE_SignVerify(stPass, stBlock.aucSignature, TestKey().aucPublic), 0);
    WriteAt(m_fd.get(), &stBlock, sizeof(stBlock), UPDATE_SIGN_BLOCK_OFFSET);

    // Five bytes past 4 units changed by a multiple of the generator.
    uint8_t aucBytes[5];
    ASSERT_EQ(
        pread(m_fd.get(), aucBytes, sizeof(aucBytes), static_cast<off_t>(m_stShape.ullChangeAt)),
        5);
    for (int i = 0; i < 5; ++i) {
        aucBytes[i] ^= static_cast<uint8_t>(kPolyTimesX7 >> (8 * (4 - i)));
    }
    WriteAt(m_fd.get(), aucBytes, sizeof(aucBytes), m_stShape.ullChangeAt);
    ASSERT_EQ(fsync(m_fd.get()), 0);

    // One read of the changed package by the keyed tool's check (the
    // digest and verification update-pack verify runs): the checksum still
    // holds, the signature does not.
    EXPECT_EQ(UPDATE_CheckPackage(ulCrc, m_sPackage.c_str(), true), UPDATE_ERR_BAD_CRC);
    std::string sLog = Contents();
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(stBlock.aucKeyId, szKeyId);
    EXPECT_NE(sLog.find("Read head crc: " + std::to_string(ulCrc) +
                        ", count file crc: " + std::to_string(ulCrc) + ".\n"),
              std::string::npos)
        << sLog;
    EXPECT_NE(sLog.find("update package " + m_sPackage + " has a bad signature of key " + szKeyId),
              std::string::npos)
        << sLog;
}

class LargePackage : public SignedPackage {
  protected:
    LargePackage() : SignedPackage(kGiB) {}
};

class SmallPackage : public SignedPackage {
  protected:
    SmallPackage() : SignedPackage(kMiB) {}
};

TEST_F(LargePackage, SignatureCoversTheBytesPastFourGiBInTheLibraryAndTheKeyedCheck) {
    static_assert(sizeof(off_t) == 8, "the package is larger than a 32-bit offset reaches");
    CheckSignatureCoversTheBytesPastFourUnits();
}

TEST_F(SmallPackage, SignatureCoversTheBytesPastFourMiBInTheLibraryAndTheKeyedCheck) {
    CheckSignatureCoversTheBytesPastFourUnits();
}

}  // namespace
