// Package signatures: the block's place and its reader, the key text, and
// the one read that gives the payload checksum and the Ed25519ph hash.
// Package bytes live in memory files (memfd), so nothing touches a path.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "package/update_authentic.h"
#include "package/update_pack.h"
#include "package/update_sign.h"
#include "package/update_sign_block.h"
#include "package/update_sign_key.h"
#include "platform/owners.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const char* psz) {
    Bytes v;
    for (; psz[0] && psz[1]; psz += 2) {
        v.push_back(static_cast<uint8_t>(std::stoi(std::string(psz, 2), nullptr, 16)));
    }
    return v;
}

UniqueFd MemFile(const Bytes& v) {
    UniqueFd fd(memfd_create("package", 0));
    EXPECT_TRUE(fd);
    EXPECT_EQ(write(fd.get(), v.data(), v.size()), static_cast<ssize_t>(v.size()));
    return fd;
}

// A package of count entries and payload bytes from a seeded generator.
Bytes MakePackage(uint32_t ulCount, size_t ulPayload, unsigned uSeed = 7) {
    Bytes v(UPDATE_PACK_PAYLOAD_OFFSET + ulPayload);
    std::mt19937 rng(uSeed);
    for (size_t i = 0; i < UPDATE_SIGN_BLOCK_OFFSET; ++i) v[i] = static_cast<uint8_t>(rng());
    for (size_t i = UPDATE_PACK_PAYLOAD_OFFSET; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(rng());
    memcpy(&v[UPDATE_PACK_COUNT_OFFSET], &ulCount, sizeof(ulCount));
    return v;
}

UPDATE_SIGN_PASS_S Digest(const Bytes& v) {
    UniqueFd fd = MemFile(v);
    UPDATE_SIGN_PASS_S stPass;
    EXPECT_EQ(UPDATE_SignDigest(fd.get(), &stPass), 0);
    return stPass;
}

struct KeyPair {
    uint8_t aucPublic[UPDATE_SIGN_PUBLIC_KEY_LEN];
    uint8_t aucSecret[UPDATE_SIGN_SECRET_KEY_LEN];
    KeyPair() { EXPECT_EQ(UPDATE_SignKeyPair(aucPublic, aucSecret), 0); }
};

// Signs the package as update-pack does: the block written in place.
void SignInPlace(Bytes& v, const KeyPair& stKey) {
    UPDATE_SIGN_BLOCK_S stBlock{};
    memcpy(stBlock.aucMagic, UPDATE_SIGN_MAGIC, sizeof(stBlock.aucMagic));
    UPDATE_SignKeyId(stKey.aucPublic, stBlock.aucKeyId);
    ASSERT_EQ(UPDATE_SignCreate(Digest(v), stKey.aucSecret, stBlock.aucSignature), 0);
    memcpy(&v[UPDATE_SIGN_BLOCK_OFFSET], &stBlock, sizeof(stBlock));
}

bool Verifies(const Bytes& v, const KeyPair& stKey) {
    UPDATE_SIGN_PASS_S stPass = Digest(v);
    return stPass.enState == UPDATE_SIGN_PRESENT &&
           UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, stKey.aucPublic) == 0;
}

}  // namespace

TEST(SignBlock, StateFollowsLengthCountAndMagic) {
    struct Case {
        const char* pszWhat;
        size_t ulLen;
        uint32_t ulCount;
        bool bMagic;
        UPDATE_SIGN_STATE_E enWant;
    };
    const Case aCases[] = {
        {"signed, 13 entries", 4096, 13, true, UPDATE_SIGN_PRESENT},
        {"signed, 1 entry", 4096, 1, true, UPDATE_SIGN_PRESENT},
        {"no magic", 4096, 11, false, UPDATE_SIGN_NONE},
        {"14 entries reach into the block", 4096, 14, true, UPDATE_SIGN_UNSIGNABLE},
        {"14 entries without magic", 4096, 14, false, UPDATE_SIGN_UNSIGNABLE},
        {"huge count", 4096, 0xFFFFFFFFu, true, UPDATE_SIGN_UNSIGNABLE},
        {"front region cut short", 4095, 11, true, UPDATE_SIGN_NONE},
        {"only the head", 300, 0, false, UPDATE_SIGN_NONE},
    };
    for (const Case& c : aCases) {
        Bytes v = MakePackage(c.ulCount, 0);
        if (c.bMagic) memcpy(&v[UPDATE_SIGN_BLOCK_OFFSET], UPDATE_SIGN_MAGIC, 4);
        for (size_t i = 4; i < UPDATE_SIGN_BLOCK_LEN; ++i) v[UPDATE_SIGN_BLOCK_OFFSET + i] = i;
        UPDATE_SIGN_BLOCK_S stBlock{};
        EXPECT_EQ(UPDATE_ParseSignBlock(v.data(), c.ulLen, &stBlock), c.enWant) << c.pszWhat;
        if (c.enWant == UPDATE_SIGN_PRESENT) {
            EXPECT_EQ(memcmp(&stBlock, &v[UPDATE_SIGN_BLOCK_OFFSET], sizeof(stBlock)), 0);
            EXPECT_EQ(stBlock.aucKeyId[0], 4);
            EXPECT_EQ(stBlock.aucSignature[63], 71);
        }
    }
}

TEST(SignKey, TextRoundTripsAndKeyIdIsTheHashPrefix) {
    KeyPair stKey;
    uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];
    UPDATE_SignKeyId(stKey.aucPublic, aucKeyId);
    uint8_t aucHash[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(aucHash, stKey.aucPublic, sizeof(stKey.aucPublic));
    EXPECT_EQ(memcmp(aucKeyId, aucHash, sizeof(aucKeyId)), 0);

    for (UPDATE_SIGN_KEY_KIND_E enKind : {UPDATE_SIGN_KEY_PUBLIC, UPDATE_SIGN_KEY_SECRET}) {
        const uint8_t* pucKey =
            enKind == UPDATE_SIGN_KEY_PUBLIC ? stKey.aucPublic : stKey.aucSecret;
        std::string sText = UPDATE_FormatKeyText(enKind, aucKeyId, pucKey);
        UPDATE_SIGN_KEY_TEXT_S st = UPDATE_ParseKeyText(sText, enKind);
        ASSERT_TRUE(st.bOk) << sText;
        EXPECT_EQ(memcmp(st.aucKeyId, aucKeyId, sizeof(aucKeyId)), 0);
        EXPECT_EQ(memcmp(st.aucKey, pucKey, UPDATE_SignKeyLen(enKind)), 0);
        // Without its line end too; never as the other kind.
        EXPECT_TRUE(UPDATE_ParseKeyText(sText.substr(0, sText.size() - 1), enKind).bOk);
        UPDATE_SIGN_KEY_KIND_E enOther =
            enKind == UPDATE_SIGN_KEY_PUBLIC ? UPDATE_SIGN_KEY_SECRET : UPDATE_SIGN_KEY_PUBLIC;
        EXPECT_FALSE(UPDATE_ParseKeyText(sText, enOther).bOk);
    }
}

TEST(SignKey, MalformedTextsAreRefused) {
    // The zero key: "AAAA...A=" (43 'A' and one '=').
    const std::string sGood = "nvr-update-public-key 0a1b2c3d " + std::string(43, 'A') + "=\n";
    ASSERT_TRUE(UPDATE_ParseKeyText(sGood, UPDATE_SIGN_KEY_PUBLIC).bOk);
    const std::string aBad[] = {
        "",
        "nvr-update-public-key 0a1b2c3d " + std::string(43, 'A') + "=\n\n",  // two line ends
        "nvr-update-public-key 0a1b2c3d " + std::string(43, 'A') + "= ",     // trailing blank
        "nvr-update-public-key  0a1b2c3d " + std::string(43, 'A') + "=",     // two blanks
        "nvr-update-public-key 0A1B2C3D " + std::string(43, 'A') + "=",      // upper-case id
        "nvr-update-public-key 0a1b2c3 " + std::string(44, 'A') + "=",       // short id
        "nvr-update-public-kez 0a1b2c3d " + std::string(43, 'A') + "=",      // another word
        "nvr-update-public-key 0a1b2c3d " + std::string(44, 'A'),            // no padding
        "nvr-update-public-key 0a1b2c3d " + std::string(42, 'A') + "==",     // too much padding
        "nvr-update-public-key 0a1b2c3d " + std::string(42, 'A') + "B=",     // unused bits set
        "nvr-update-public-key 0a1b2c3d " + std::string(42, 'A') + "*=",     // not base64
        "nvr-update-public-key 0a1b2c3d " + std::string(47, 'A') + "=",      // too long
    };
    for (const std::string& s : aBad) {
        EXPECT_FALSE(UPDATE_ParseKeyText(s, UPDATE_SIGN_KEY_PUBLIC).bOk) << s;
    }
    // The reader runs in the compiler, as for the built-in keys.
    constexpr UPDATE_SIGN_KEY_TEXT_S kKey = UPDATE_ParseKeyText(
        "nvr-update-public-key 00ff10ee AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=",
        UPDATE_SIGN_KEY_PUBLIC);
    static_assert(kKey.bOk && kKey.aucKey[0] == 1 && kKey.aucKey[31] == 32,
                  "decoded at compile time");
    static_assert(kKey.aucKeyId[1] == 0xff && kKey.aucKeyId[3] == 0xee, "key id read");
}

TEST(SignDigest, ChecksumEqualsThePayloadChecksumOfTheFile) {
    for (size_t ulLen : {size_t{0}, size_t{100}, size_t{4024}, size_t{4096}, size_t{4097},
                         size_t{4096 + 3 * UPDATE_PACK_BUF_LEN + 17}}) {
        Bytes v = MakePackage(11, 0);
        v.resize(ulLen);
        std::mt19937 rng(static_cast<unsigned>(ulLen));
        for (size_t i = UPDATE_PACK_PAYLOAD_OFFSET; i < ulLen; ++i)
            v[i] = static_cast<uint8_t>(rng());
        UniqueFd fd = MemFile(v);
        uint32_t ulCrc = 0;
        ASSERT_EQ(UPDATE_CountFileCrc(fd.get(), &ulCrc), 0);
        UPDATE_SIGN_PASS_S stPass = Digest(v);
        EXPECT_EQ(stPass.ulCrc, ulCrc) << ulLen;
    }
}

// RFC 8032, 7.3: Ed25519ph of "abc". A file shorter than the front region is
// hashed as it is, so this pins the hash to the standard's.
TEST(SignDigest, SignaturesAreThoseOfRfc8032Ed25519ph) {
    Bytes vSecret = Hex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42");
    Bytes vPublic = Hex("ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
    vSecret.insert(vSecret.end(), vPublic.begin(), vPublic.end());
    Bytes vWant =
        Hex("98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
            "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406");
    UPDATE_SIGN_PASS_S stPass = Digest(Bytes{'a', 'b', 'c'});
    uint8_t aucSignature[UPDATE_SIGN_SIGNATURE_LEN];
    ASSERT_EQ(UPDATE_SignCreate(stPass, vSecret.data(), aucSignature), 0);
    EXPECT_EQ(Bytes(aucSignature, aucSignature + sizeof(aucSignature)), vWant);
    EXPECT_EQ(UPDATE_SignVerify(stPass, aucSignature, vPublic.data()), 0);
}

TEST(SignDigest, SignatureCoversEveryByteButTheBlock) {
    KeyPair stKey;
    KeyPair stOther;
    Bytes v = MakePackage(13, 2 * UPDATE_PACK_BUF_LEN + 5);
    SignInPlace(v, stKey);
    ASSERT_TRUE(Verifies(v, stKey));
    EXPECT_FALSE(Verifies(v, stOther));
    // A pass serves several keys: the final step works on a copy.
    UPDATE_SIGN_PASS_S stPass = Digest(v);
    EXPECT_NE(UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, stOther.aucPublic), 0);
    EXPECT_EQ(UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, stKey.aucPublic), 0);

    // Head, board list, count, table, unused bytes, payload start, a buffer
    // boundary, the last byte; and the signature itself.
    for (size_t ulAt :
         {size_t{0}, size_t{300}, size_t{UPDATE_PACK_COUNT_OFFSET},
          size_t{UPDATE_PACK_TABLE_OFFSET + 5}, size_t{UPDATE_SIGN_BLOCK_OFFSET - 1},
          size_t{UPDATE_PACK_PAYLOAD_OFFSET},
          size_t{UPDATE_PACK_PAYLOAD_OFFSET + UPDATE_PACK_BUF_LEN}, v.size() - 1,
          size_t{UPDATE_SIGN_BLOCK_OFFSET + 8}, size_t{UPDATE_PACK_PAYLOAD_OFFSET - 1}}) {
        Bytes vChanged = v;
        vChanged[ulAt] ^= 0x01;
        EXPECT_FALSE(Verifies(vChanged, stKey)) << ulAt;
    }
    // A byte more or less.
    Bytes vLonger = v;
    vLonger.push_back(0);
    EXPECT_FALSE(Verifies(vLonger, stKey));
    Bytes vShorter(v.begin(), v.end() - 1);
    EXPECT_FALSE(Verifies(vShorter, stKey));
    // Signing again with another key replaces the block: the block is not
    // part of what it signs.
    SignInPlace(v, stOther);
    EXPECT_TRUE(Verifies(v, stOther));
    EXPECT_FALSE(Verifies(v, stKey));
}

// The unit tests link the default form: no keys, the checksum alone, and a
// forced request reads nothing.
TEST(SignPolicy, ToolWithoutKeysTestsTheChecksumOnly) {
    EXPECT_FALSE(UPDATE_SignRequired());
    EXPECT_EQ(UPDATE_CheckPackage(0, "/nonexistent/Program.bin", false), 0);
    EXPECT_EQ(UPDATE_CheckPackage(0, "/nonexistent/Program.bin", true), -4);
}
