/*
 * Checks how version codes such as "B1234P05C00107" are split into a type, a value and a flag, and
 * how an image's code is compared with a board's. The parse table fixes the split, and the
 * comparison table fixes the result that follows from it: 1, 0 or -1. Log texts are caught from
 * standard output and compared literally. A last test places codes right before an unreadable
 * page, so that a read past the buffer ends the run.
 */
#include "package/ver_cmp.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace {

struct ParseCase {
    const char* pszCode;
    int32_t iValid;
    const char* pszType;
    const char* pszValue;
    uint32_t ulCFlag;
};

// In B1234P05L02C00107 the first two digits and the first three after C give the type 12001. B
// becomes 4, and with 34, 05, 02 and the last two digits 07 that makes the value 434050207. An
// absent P, L or C part counts as zeros. The flag is 1 for a C part without an L part.
const ParseCase kParseCases[] = {
    {"B1234", 1, "12000", "434000000", 0},
    {"B1234P05", 1, "12000", "434050000", 0},
    {"B1234P05L02", 1, "12000", "434050200", 0},
    {"B1234P05C00107", 1, "12001", "434050007", 1},
    {"B1234L02C00107", 1, "12001", "434000207", 0},
    {"B1234C00107", 1, "12001", "434000007", 1},
    {"B1234P05L02C00107", 1, "12001", "434050207", 0},
    {"R1720P01", 1, "17000", "420010000", 0},
    {"B36", 1, "36000", "4", 0},
    {"A1720", 1, "17000", "120000000", 0},
    {"C1720", 1, "17000", "320000000", 0},
    {"D1720", 1, "17000", "020000000", 0},
    {"E1720", 1, "17000", "520000000", 0},
    {"F1720", 1, "17000", "520000000", 0},
    {"T1720", 1, "17000", "220000000", 0},
    {"X1234", 0, nullptr, nullptr, 0},
    {"B1234Q", 0, nullptr, nullptr, 0},
    {"B1234P05X", 0, nullptr, nullptr, 0},
    {"B1234L02X", 0, nullptr, nullptr, 0},
    {"B1234P05L02X", 0, nullptr, nullptr, 0},
    {"", 0, nullptr, nullptr, 0},
};

TEST(ParseVersion, FillsTypeValueAndFlagPerGrammar) {
    for (const ParseCase& stCase : kParseCases) {
        SCOPED_TRACE(stCase.pszCode);
        UPDATE_VERSION_S stVer{};
        ASSERT_EQ(UPDATE_ParseVersion(stCase.pszCode, &stVer), stCase.iValid);
        // Rows of refused codes hold null pointers where the expected texts would be, so they must
        // not reach the string checks.
        if (!stCase.iValid) continue;
        EXPECT_STREQ(stVer.szType, stCase.pszType);
        EXPECT_STREQ(stVer.szValue, stCase.pszValue);
        EXPECT_EQ(stVer.ulCFlag, stCase.ulCFlag);
    }
}

struct CompareCase {
    const char* pszImage;
    const char* pszBoard;
    int32_t iResult;
};

// The result is 1 for a newer image and -1 for an older one or another type. A code that does not
// parse gives 0, while a T at the end of either code gives 1 even across types. B1015P05C00107
// against B1015P05 gives 0, although the same pair with 1234 gives -1.
const CompareCase kCompareCases[] = {
    {"B1720P02", "B1720P01", 1},
    {"B1720P01", "B1720P02", -1},
    {"B1720P01", "B1720P01", 0},
    {"B1720P02", "B1820P01", -1},
    {"B1015P06", "B1015P05", 1},
    {"B1015P05C00107", "B1015P05", 0},
    {"B1234P05C00107", "B1234P05", -1},
    {"B1234P05", "B1234P05C00107", 0},
    {"B1720P06", "B1720P05C00103", 1},
    {"B1720P05C00104", "B1720P05C00103", 1},
    {"B1720P05C01104", "B1720P05C00103", -1},
    {"A1720P05", "B1720P01", -1},
    {"B1234T", "B9999", 1},
    {"B1234", "B9999T", 1},
    {"X1", "B1234", 0},
    {"B1234", "X1", 0},
    {"", "B1234", 0},
};

TEST(CompareVersion, DecidesPerTable) {
    for (const CompareCase& stCase : kCompareCases) {
        SCOPED_TRACE(std::string(stCase.pszImage) + " vs " + stCase.pszBoard);
        // Catches the log lines, which are checked in a test of their own. Each capture has to be
        // ended before the next one starts.
        testing::internal::CaptureStdout();
        int32_t iResult = UPDATE_CompareVersion(stCase.pszImage, stCase.pszBoard);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(iResult, stCase.iResult);
    }
}

TEST(CompareVersion, NullArgumentIsMinusOne) {
    EXPECT_EQ(UPDATE_CompareVersion(nullptr, "B1234"), -1);
    EXPECT_EQ(UPDATE_CompareVersion("B1234", nullptr), -1);
}

TEST(CompareVersion, LogsInvalidCodesAndTheSummary) {
    testing::internal::CaptureStdout();
    UPDATE_CompareVersion("X1", "B1234");
    // The image's code is looked at first, and a bad one ends the comparison with a single line
    // and no summary.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid img version X1\n");

    testing::internal::CaptureStdout();
    UPDATE_CompareVersion("B1234", "B1234Q");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid board version B1234Q\n");

    testing::internal::CaptureStdout();
    UPDATE_CompareVersion("B1234P05C00107", "B1234P05");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Image version B1234P05C00107 (Type 12001, Value 434050007, C 1), Board version "
              "B1234P05 (Type 12000, Value 434050000, C 0)\n");
}

// A text placed at the very end of a readable page, followed by a page that
// cannot be read: any access past the text's buffer faults.
class GuardedText {
  public:
    // Puts the last byte of the text on the last byte of the first page: with pages of 4096 bytes,
    // a text of 128 starts at 3968. The text must fit in one page. If the mapping fails, Get
    // returns null, which the test checks before use.
    explicit GuardedText(const std::string& sBytes) {
        m_ulPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p =
            mmap(nullptr, 2 * m_ulPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        m_pBase = static_cast<char*>(p);
        mprotect(m_pBase + m_ulPage, m_ulPage, PROT_NONE);
        m_pszText = m_pBase + m_ulPage - sBytes.size();
        memcpy(m_pszText, sBytes.data(), sBytes.size());
    }
    // Unmaps both pages together, and does nothing when the mapping failed.
    ~GuardedText() {
        if (m_pBase) munmap(m_pBase, 2 * m_ulPage);
    }
    const char* Get() const { return m_pszText; }

  private:
    size_t m_ulPage = 0;
    char* m_pBase = nullptr;
    char* m_pszText = nullptr;
};

TEST(CompareVersion, NeverReadsPastTheBuffers) {
    // Full 128-byte fields without a terminating NUL, and short texts whose
    // NUL is the last readable byte.
    GuardedText stFull("B1720P05L02C00107" + std::string(128 - 17, 'x'));
    GuardedText stTestMark("B1234" + std::string(128 - 6, 'x') + "T");
    // The explicit length keeps the NUL in the string, which would otherwise end at the literal's
    // first zero byte.
    GuardedText stShort(std::string("B36\0", 4));
    GuardedText stOpenP(std::string("B1234P\0", 7));
    GuardedText stOpenC(std::string("B1234P05C0\0", 11));
    ASSERT_NE(stFull.Get(), nullptr);
    ASSERT_NE(stTestMark.Get(), nullptr);
    ASSERT_NE(stShort.Get(), nullptr);
    ASSERT_NE(stOpenP.Get(), nullptr);
    ASSERT_NE(stOpenC.Get(), nullptr);

    UPDATE_VERSION_S stVer{};
    EXPECT_EQ(UPDATE_ParseVersion(stFull.Get(), &stVer), 1);
    EXPECT_STREQ(stVer.szType, "17001");
    EXPECT_STREQ(stVer.szValue, "420050207");
    stVer = UPDATE_VERSION_S{};
    EXPECT_EQ(UPDATE_ParseVersion(stShort.Get(), &stVer), 1);
    EXPECT_STREQ(stVer.szValue, "4");
    // Cleared between parses, so that no digits of the code before can fill a gap. An open P adds
    // nothing: the value stays "434", without padding.
    stVer = UPDATE_VERSION_S{};
    EXPECT_EQ(UPDATE_ParseVersion(stOpenP.Get(), &stVer), 1);
    EXPECT_STREQ(stVer.szValue, "434");
    stVer = UPDATE_VERSION_S{};
    EXPECT_EQ(UPDATE_ParseVersion(stOpenC.Get(), &stVer), 1);
    // The C part breaks off after one digit, so the type is "12" followed by that "0", and the
    // flag is still set.
    EXPECT_STREQ(stVer.szType, "120");
    EXPECT_EQ(stVer.ulCFlag, 1u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CompareVersion(stFull.Get(), stFull.Get()), 0);
    EXPECT_EQ(UPDATE_CompareVersion(stTestMark.Get(), stShort.Get()), 1);
    EXPECT_EQ(UPDATE_CompareVersion(stShort.Get(), stOpenC.Get()), -1);
    testing::internal::GetCapturedStdout();
}

}  // namespace
