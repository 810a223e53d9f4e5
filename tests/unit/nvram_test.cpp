/*
 * Runs a table of version and board strings through UPDATE_EnvRule and UPDATE_EnvBlockSize, checks
 * the checksum written by UPDATE_SealEnvBlock against a separate CRC, and drives
 * UPDATE_UpdateEnvCrcOn into two failures. The failure tests use plain files in a temporary
 * directory: Pattern fills them with repeatable bytes, and ReadFile shows afterwards that nothing
 * changed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "flash/update_nvram.h"

namespace {

// The four strings are the arguments of the rule, in its order; the block size is asked from
// pszPubVer alone.
struct EnvRuleCase {
    const char* pszName;
    const char* pszInner;
    const char* pszBoard;
    const char* pszPubVer;
    const char* pszUbootRev;
    UPDATE_ENV_NEED_E enWant;
    uint32_t ulBlockSize;  // block the CRC covers for this package
};

const char* const FAMILY_G = "GRCDV412R205B17.3.1";
const char* const FAMILY_E = "ERCDV412R102B06";
const char* const BOARD = "RCD-K210-Q16@32-B";

// The public version splits the table at B1122P15. Below it, with P14, no P part or an empty
// string, the block is large and even UB99 gives IMAGE_NEED. From it on, the block is small and
// the boot loader decides: UB57 and a bare UB give LOCAL_NEED, UB58 and Unknown give NO_NEED.
// Another family or a spared board gives NO_NEED before any of this counts.
const EnvRuleCase ENV_RULE_CASES[] = {
    {"OtherFamilyNeverTouched", "GRCDV412R205B18", BOARD, "B1121P05", "UB10", UPDATE_ENV_NO_NEED,
     UPDATE_ENV_BLOCK_LARGE},
    {"EmptyInnerVersion", "", BOARD, "B1121P05", "UB10", UPDATE_ENV_NO_NEED,
     UPDATE_ENV_BLOCK_LARGE},
    {"SparedBoard64", FAMILY_G, "RCD-K310-Q24@64-A", "B1121P05", "UB10", UPDATE_ENV_NO_NEED,
     UPDATE_ENV_BLOCK_LARGE},
    {"SparedBoard32", FAMILY_E, "RCD-K310-Q24@32-A", "B1121P05", "UB10", UPDATE_ENV_NO_NEED,
     UPDATE_ENV_BLOCK_LARGE},
    {"SparedBoardComparedWhole", FAMILY_G, "RCD-K310-Q24@64-AB", "B1121P05", "UB99",
     UPDATE_ENV_IMAGE_NEED, UPDATE_ENV_BLOCK_LARGE},
    {"GroupBelow22", FAMILY_G, BOARD, "B1121P05", "UB99", UPDATE_ENV_IMAGE_NEED,
     UPDATE_ENV_BLOCK_LARGE},
    {"SecondFamilyMarker", FAMILY_E, BOARD, "B1121P05", "UB99", UPDATE_ENV_IMAGE_NEED,
     UPDATE_ENV_BLOCK_LARGE},
    {"Group22BelowP15", FAMILY_G, BOARD, "B1122P14", "UB99", UPDATE_ENV_IMAGE_NEED,
     UPDATE_ENV_BLOCK_LARGE},
    {"Group22WithoutP", FAMILY_G, BOARD, "B1122", "UB99", UPDATE_ENV_IMAGE_NEED,
     UPDATE_ENV_BLOCK_LARGE},
    {"EmptyPublicVersion", FAMILY_G, BOARD, "", "UB99", UPDATE_ENV_IMAGE_NEED,
     UPDATE_ENV_BLOCK_LARGE},
    {"AtThresholdOldBootLoader", FAMILY_G, BOARD, "B1122P15", "UB57", UPDATE_ENV_LOCAL_NEED,
     UPDATE_ENV_BLOCK_SMALL},
    {"AboveThresholdOldBootLoader", FAMILY_G, BOARD, "B1123", "UB57", UPDATE_ENV_LOCAL_NEED,
     UPDATE_ENV_BLOCK_SMALL},
    {"AtThresholdBootLoader58", FAMILY_G, BOARD, "B1122P15", "UB58", UPDATE_ENV_NO_NEED,
     UPDATE_ENV_BLOCK_SMALL},
    {"AtThresholdBootLoaderUnknown", FAMILY_G, BOARD, "B1122P15", "Unknown", UPDATE_ENV_NO_NEED,
     UPDATE_ENV_BLOCK_SMALL},
    {"AtThresholdBootLoaderShortRevision", FAMILY_G, BOARD, "B1122P15", "UB", UPDATE_ENV_LOCAL_NEED,
     UPDATE_ENV_BLOCK_SMALL},
};

// Test names and failure reports show the case by its name.
void PrintTo(const EnvRuleCase& c, std::ostream* pOs) {
    *pOs << c.pszName;
}

class EnvRule : public testing::TestWithParam<EnvRuleCase> {};

}  // namespace

TEST_P(EnvRule, DecisionAndBlockSize) {
    const EnvRuleCase& c = GetParam();
    EXPECT_EQ(UPDATE_EnvRule(c.pszInner, c.pszBoard, c.pszPubVer, c.pszUbootRev), c.enWant);
    EXPECT_EQ(UPDATE_EnvBlockSize(c.pszPubVer), c.ulBlockSize);
}

INSTANTIATE_TEST_SUITE_P(Table, EnvRule, testing::ValuesIn(ENV_RULE_CASES),
                         [](const testing::TestParamInfo<EnvRuleCase>& info) {
                             // GoogleTest builds the test's name from this, so each pszName must
                             // be unique and hold only letters, digits or underscores.
                             return std::string(info.param.pszName);
                         });

namespace {

// Bitwise CRC-32 (reflected, polynomial 0xEDB88320), written out here so the
// placement test does not lean on the code under test.
uint32_t ReferenceCrc32(const uint8_t* pucBuf, size_t ulLen) {
    // Starting from all ones and inverting at the end means that an empty buffer gives 0.
    uint32_t ulCrc = 0xFFFFFFFFu;
    for (size_t i = 0; i < ulLen; ++i) {
        ulCrc ^= pucBuf[i];
        // The subtraction turns the low bit into a mask: 1 becomes 0xFFFFFFFF and lets the
        // polynomial through, 0 stays 0 and leaves a plain shift.
        for (int k = 0; k < 8; ++k) ulCrc = (ulCrc >> 1) ^ (0xEDB88320u & (0u - (ulCrc & 1u)));
    }
    return ~ulCrc;
}

std::vector<uint8_t> Pattern(size_t ulSize, uint32_t ulSeed) {
    std::vector<uint8_t> v(ulSize);
    for (size_t i = 0; i < ulSize; ++i) {
        // The unsigned product wraps modulo 2^32, so a seed gives the same bytes on every run.
        // Seed 1 becomes 1103527590, and its bits 16 to 23 give 198 as the first byte. The lowest
        // bits are passed over because they repeat after very few steps in such a generator.
        ulSeed = ulSeed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(ulSeed >> 16);
    }
    return v;
}

std::string MakeTempDir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array. The
    // caller removes the directory.
    char szDir[] = "/tmp/nvramtestXXXXXX";
    EXPECT_NE(mkdtemp(szDir), nullptr);
    return szDir;
}

void WriteFile(const std::string& sPath, const std::vector<uint8_t>& v) {
    std::ofstream out(sPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}

std::vector<uint8_t> ReadFile(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    // A file that cannot be opened reads as an empty vector, so comparing with a filled pattern
    // also proves that the file is still there.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(SealEnvBlock, FirstFourBytesAreLittleEndianCrcOfTheDataArea) {
    for (uint32_t ulSize : {UPDATE_ENV_BLOCK_SMALL, UPDATE_ENV_BLOCK_LARGE}) {
        std::vector<uint8_t> v = Pattern(ulSize, ulSize);
        // Sealing works in place, so the copy keeps the data that the CRC and the final comparison
        // need.
        std::vector<uint8_t> vBefore = v;
        UPDATE_SealEnvBlock(v.data(), ulSize);
        // The checksum does not cover its own 4 bytes. A CRC of 0x12345678 would be stored as 78
        // 56 34 12.
        uint32_t ulWant = ReferenceCrc32(vBefore.data() + 4, ulSize - 4);
        EXPECT_EQ(v[0], ulWant & 0xff);
        EXPECT_EQ(v[1], (ulWant >> 8) & 0xff);
        EXPECT_EQ(v[2], (ulWant >> 16) & 0xff);
        EXPECT_EQ(v[3], ulWant >> 24);
        EXPECT_TRUE(std::equal(v.begin() + 4, v.end(), vBefore.begin() + 4));
    }
}

TEST(UpdateEnvCrc, MissingBackupIsReportedAndNothingIsTouched) {
    std::string sDir = MakeTempDir();
    std::string sPrimary = sDir + "/env";
    std::vector<uint8_t> vEnv = Pattern(UPDATE_ENV_BLOCK_SMALL, 7);
    WriteFile(sPrimary, vEnv);

    std::string sBackup = sDir + "/bakenv";
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_UpdateEnvCrcOn(sPrimary.c_str(), sBackup.c_str(), UPDATE_ENV_BLOCK_SMALL), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open " + sBackup + "\n");
    EXPECT_EQ(ReadFile(sPrimary), vEnv);

    unlink(sPrimary.c_str());
    rmdir(sDir.c_str());
}

TEST(UpdateEnvCrc, PrimaryThatCannotBeErasedLeavesBothCopiesAsTheyWere) {
    // A plain file refuses the erase request, as a failing chip would.
    std::string sDir = MakeTempDir();
    std::string sPrimary = sDir + "/env";
    std::string sBackup = sDir + "/bakenv";
    std::vector<uint8_t> vEnv = Pattern(UPDATE_ENV_BLOCK_SMALL, 1);
    // The seeds differ so that one copy written over the other would show up below.
    std::vector<uint8_t> vBak = Pattern(UPDATE_ENV_BLOCK_SMALL, 2);
    WriteFile(sPrimary, vEnv);
    WriteFile(sBackup, vBak);

    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_UpdateEnvCrcOn(sPrimary.c_str(), sBackup.c_str(), UPDATE_ENV_BLOCK_SMALL), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Env Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n");
    EXPECT_EQ(ReadFile(sPrimary), vEnv);
    EXPECT_EQ(ReadFile(sBackup), vBak);

    unlink(sPrimary.c_str());
    unlink(sBackup.c_str());
    rmdir(sDir.c_str());
}
