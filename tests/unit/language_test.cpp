/*
 * Checks the path a language setting takes from devcap XML to the config text passed to a loading
 * tool. Comma-separated numbers become four 32-bit words, read as one set of 128 bits, and an
 * 8-bit default code must be a member of that set. Once accepted, both values are formatted with
 * the code turned into a name. The early tests take the helpers alone, the fixture tests read and
 * write real files in a temporary directory, and the last runs the whole step on its fixed paths.
 * Console messages are compared exactly, so rewording one fails a test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "oem/update_language.h"
#include "private_dirs.h"
#include "test_files.h"

namespace {

// Values outside the signed range are clamped rather than wrapped: 4294967295 gives 0x7fffffff and
// -9999999999 gives 0x80000000, while -1 keeps its bit pattern 0xffffffff. An empty field still
// takes a position, so "1,,2" puts 2 in the third word. Fields after the fourth are ignored, and
// text without digits counts as 0.
TEST(LanguageList, FieldsAreSignedDecimalsHeldTo32Bits) {
    struct Case {
        const char* pszText;
        uint32_t aulWords[4];
    } astCases[] = {
        {"3,0,0,0", {3, 0, 0, 0}},
        {"1,2,3,4,5,6", {1, 2, 3, 4}},
        {"7", {7, 0, 0, 0}},
        {"1,,2", {1, 0, 2, 0}},
        {"4294967295,-1,-2147483648,-9999999999", {0x7fffffff, 0xffffffff, 0x80000000, 0x80000000}},
        {" 12,abc", {12, 0, 0, 0}},
    };
    for (const Case& c : astCases) {
        // The parser writes into its input, so it gets a modifiable copy and the literal stays
        // intact for the failure message.
        std::string strText = c.pszText;
        uint32_t aulWords[4] = {0, 0, 0, 0};
        UPDATE_ParseLanguageList(strText.data(), 4, aulWords);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(aulWords[i], c.aulWords[i]) << c.pszText << " " << i;
    }

    char szText[] = "5,6,7";
    // The 99 lies just past the two words the parser may fill, so a write beyond the count would
    // show.
    uint32_t aulTwo[3] = {0, 0, 99};
    UPDATE_ParseLanguageList(szText, 2, aulTwo);
    EXPECT_EQ(aulTwo[0], 5u);
    EXPECT_EQ(aulTwo[1], 6u);
    EXPECT_EQ(aulTwo[2], 99u);
    EXPECT_STREQ(szText, "5");  // split in place
}

TEST(LanguageSet, MembershipAndEmptiness) {
    // Code n is bit n % 32 of word n / 32. Code 95 is therefore bit 31 of word 2 and 96 is bit 0
    // of word 3, which tests both sides of a word boundary.
    uint32_t aulSet[4] = {0x3, 0, 0x80000000, 0x1};
    EXPECT_EQ(UPDATE_IsLanguageSupported(aulSet, 0), 1);
    EXPECT_EQ(UPDATE_IsLanguageSupported(aulSet, 1), 1);
    EXPECT_EQ(UPDATE_IsLanguageSupported(aulSet, 2), 0);
    EXPECT_EQ(UPDATE_IsLanguageSupported(aulSet, 95), 1);
    EXPECT_EQ(UPDATE_IsLanguageSupported(aulSet, 96), 1);
    EXPECT_EQ(UPDATE_IsLanguageSupported(aulSet, 97), 0);
    // With all 128 bits set, a refusal of 128 or 255 can only come from the range check, not from
    // a clear bit.
    uint32_t aulFull[4] = {~0u, ~0u, ~0u, ~0u};
    EXPECT_EQ(UPDATE_IsLanguageSupported(aulFull, 127), 1);
    EXPECT_EQ(UPDATE_IsLanguageSupported(aulFull, 128), 0);
    EXPECT_EQ(UPDATE_IsLanguageSupported(aulFull, 255), 0);

    uint32_t aulZero[4] = {0, 0, 0, 0};
    EXPECT_EQ(UPDATE_IsAllZero(aulZero, 4), 1);
    EXPECT_EQ(UPDATE_IsAllZero(aulSet, 4), 0);
    // Starting at the second word with a count of 1 looks at a single zero word, though its
    // neighbours are set. A count of 0 has nothing to contradict it and yields 1.
    EXPECT_EQ(UPDATE_IsAllZero(aulSet + 1, 1), 1);
    EXPECT_EQ(UPDATE_IsAllZero(aulSet, 0), 1);
}

// Codes without a row give an empty string, not null, so callers can print the result directly.
TEST(LanguageName, FirstRowWithTheCode) {
    struct Case {
        uint8_t ucCode;
        const char* pszName;
    } astCases[] = {{0, "ZH"},     {1, "EN"},  {2, "ZH_TW"}, {23, "DU"}, {24, "SK"},
                    {25, "HU"},    {29, "UK"}, {30, "SER"},  {31, "VN"}, {34, "ES_MX"},
                    {35, "PT_BR"}, {36, ""},   {127, ""},    {255, ""}};
    for (const Case& c : astCases) {
        EXPECT_STREQ(UPDATE_GetLanguageName(c.ucCode), c.pszName) << static_cast<int>(c.ucCode);
    }
    // These filler rows carry code 0, the same as "ZH". The lookup has to stop at the first match,
    // or code 0 would lose its name.
    for (size_t i = 37; i < g_astLanguage.size(); ++i) {
        EXPECT_EQ(g_astLanguage[i].ulLanguage, 0u);
        EXPECT_EQ(g_astLanguage[i].szName[0], '\0');
    }
}

// Gives each test its own directory and recognisable starting values in the output members, so
// that a rejected read can be shown to have changed nothing.
class DevcapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, which is why the template is a local array
        // and the path is taken from it afterwards.
        char szTemplate[] = "/tmp/language_test.XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        m_strXml = m_strDir + "/devcap.xml";
        m_strCfg = m_strDir + "/cfginfo.txt";
    }
    void TearDown() override {
        std::string strCmd = "rm -rf '" + m_strDir + "'";
        ASSERT_EQ(system(strCmd.c_str()), 0);
    }

    // Reads the XML text, returns the result and the console text.
    int Read(const std::string& strXml, std::string* pstrConsole) {
        // The file is written before capturing starts, so the captured text holds only what the
        // reader prints. Results land in the fixture's members and stay there until a later read
        // succeeds.
        WriteFile(m_strXml, strXml);
        ::testing::internal::CaptureStdout();
        int iRet = UPDATE_GetXmlLanguageFrom(m_strXml.c_str(), m_aulSet, &m_ucDefault);
        *pstrConsole = ::testing::internal::GetCapturedStdout();
        return iRet;
    }

    std::string m_strDir, m_strXml, m_strCfg;
    uint32_t m_aulSet[4] = {11, 12, 13, 14};
    uint8_t m_ucDefault = 77;
};

// Wraps the body in a single root element, so several sibling elements still make well-formed XML.
std::string Devcap(const std::string& strBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevCap>\n" + strBody + "</DevCap>\n";
}

TEST_F(DevcapTest, AcceptedValuesAreHandedOut) {
    // The default is cut to 8 bits, so 257 becomes 1 and passes against set 3, whose bits 0 and 1
    // are on. Number reading stops at the space in "0 9". In the last case the nested default 1
    // matches bit 1 of the nested set 2, while the later 5 and "1" are ignored.
    struct Case {
        std::string strXml;
        uint32_t aulSet[4];
        uint8_t ucDefault;
    } astCases[] = {
        {Devcap("<ACustomCfg SupportLanguage=\"3,0,0,0\"/>\n<CurLanguage>1</CurLanguage>\n"),
         {3, 0, 0, 0},
         1},
        {Devcap("<ACustomCfg SupportLanguage=\"0,0,0,1\"/><CurLanguage>96</CurLanguage>"),
         {0, 0, 0, 1},
         96},
        {Devcap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage>257</CurLanguage>"),
         {3, 0, 0, 0},
         1},
        {Devcap("<ACustomCfg SupportLanguage=\"1,2,3,4,5,6\"/><CurLanguage>0 9</CurLanguage>"),
         {1, 2, 3, 4},
         0},
        // Nested anywhere; the first in document order counts.
        {Devcap("<Ui><Lang><CurLanguage>1</CurLanguage></Lang></Ui><CurLanguage>5</CurLanguage>"
                "<Oem><ACustomCfg Other=\"x\" SupportLanguage=\"2\"/></Oem>"
                "<ACustomCfg SupportLanguage=\"1\"/>"),
         {2, 0, 0, 0},
         1},
    };
    for (const Case& c : astCases) {
        std::string strConsole;
        // Stops at the first refused case, because the members would otherwise still hold the
        // previous case's values.
        ASSERT_EQ(Read(c.strXml, &strConsole), 0) << c.strXml << strConsole;
        EXPECT_EQ(strConsole, "");
        for (int w = 0; w < 4; ++w) EXPECT_EQ(m_aulSet[w], c.aulSet[w]) << c.strXml;
        EXPECT_EQ(m_ucDefault, c.ucDefault) << c.strXml;
    }
}

TEST_F(DevcapTest, RejectionsLogTheirMessageAndLeaveOutputsUntouched) {
    // A missing list counts as four zero words and a missing default as 255, and the membership
    // check then refuses them. When both are absent a different message appears, also for elements
    // that exist but are empty. Malformed or empty text ends earlier, with no per-node messages.
    struct Case {
        std::string strXml;
        std::string strConsole;
    } astCases[] = {
        {Devcap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage>2</CurLanguage>"),
         "Default language(2) is not in support language(3/0/0/0).\n"},
        {Devcap("<CurLanguage>1</CurLanguage>"),
         "A custom node is NULL.\nDefault language(1) is not in support language(0/0/0/0).\n"},
        {Devcap("<ACustomCfg SupportLanguage=\"3\"/>"),
         "Current language node is NULL.\n"
         "Default language(255) is not in support language(3/0/0/0).\n"},
        {Devcap("<ACustomCfg/><CurLanguage></CurLanguage>"),
         "Default and support language are inexistence.\n"},
        {Devcap(""),
         "A custom node is NULL.\nCurrent language node is NULL.\n"
         "Default and support language are inexistence.\n"},
        {"<CurLanguage>0</CurLanguage>",
         "A custom node is NULL.\nDefault language(0) is not in support language(0/0/0/0).\n"},
        {"this is no XML at all\n", "XmlNode is NULL.\n"},
        {"<DevCap><CurLanguage>1</DevCap>", "XmlNode is NULL.\n"},
        {"", "XmlNode is NULL.\n"},
    };
    for (const Case& c : astCases) {
        std::string strConsole;
        EXPECT_EQ(Read(c.strXml, &strConsole), -1) << c.strXml;
        EXPECT_EQ(strConsole, c.strConsole) << c.strXml;
        // The fixture's initial values must survive all the cases, since nothing resets them
        // between reads.
        EXPECT_EQ(m_aulSet[0], 11u);
        EXPECT_EQ(m_aulSet[3], 14u);
        EXPECT_EQ(m_ucDefault, 77);
    }

    // A file that does not exist is reported by its path, unlike one that exists but cannot be
    // parsed.
    std::string strMissing = m_strDir + "/none.xml";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_GetXmlLanguageFrom(strMissing.c_str(), m_aulSet, &m_ucDefault), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), strMissing + " inexistence\n");
}

TEST_F(DevcapTest, ConfigFileBytesForSampleDevcap) {
    std::string strConsole;
    ASSERT_EQ(Read(Devcap("<ACustomCfg SupportLanguage=\"3,0,0,0\"/><CurLanguage>1</CurLanguage>"),
                   &strConsole),
              0);
    ASSERT_EQ(UPDATE_WriteLanguageCfg(m_strCfg.c_str(), m_aulSet, m_ucDefault), 0);
    EXPECT_EQ(
        ReadFile(m_strCfg),
        "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n");

    // An existing file is emptied first.
    WriteFile(m_strCfg, std::string(500, 'x'));
    // Words are written in lowercase hexadecimal without a prefix, so 0xabc becomes "abc". Code 35
    // would be bit 3 of word 1, which is clear here: the writer does not repeat the membership
    // check.
    uint32_t aulSet[4] = {0xabc, 0, 0x80000000, 1};
    ASSERT_EQ(UPDATE_WriteLanguageCfg(m_strCfg.c_str(), aulSet, 35), 0);
    EXPECT_EQ(ReadFile(m_strCfg),
              "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:PT_BR\r\n"
              "SUPPORT_LANGUAGE:abc,0,80000000,1\r\n$$\r\n");
}

TEST(LanguageCfgText, LinesThreeAndFourOnlyWhenTheyHoldAValue) {
    // Code 255 drops the default line and an all-zero set drops the support line. Code 0 is a real
    // value and prints ZH, whereas the nameless code 40 keeps its line with nothing after the
    // colon.
    uint32_t aulSet[4] = {1, 0, 0, 0};
    uint32_t aulEmpty[4] = {0, 0, 0, 0};
    EXPECT_EQ(UPDATE_FormatLanguageCfg(aulSet, 255),
              "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:1,0,0,0\r\n$$\r\n");
    EXPECT_EQ(UPDATE_FormatLanguageCfg(aulEmpty, 0),
              "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:ZH\r\n$$\r\n");
    EXPECT_EQ(UPDATE_FormatLanguageCfg(aulEmpty, 40),
              "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:\r\n$$\r\n");
}

TEST_F(DevcapTest, UncreatableConfigFileIsReported) {
    // The parent directories do not exist, so opening the file for writing fails.
    std::string strBad = m_strDir + "/no/such/cfginfo.txt";
    uint32_t aulSet[4] = {2, 0, 0, 0};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_WriteLanguageCfg(strBad.c_str(), aulSet, 1), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to open " + strBad + ".\n");
}

// The whole step on the fixed paths, in private directories, with a stand-in
// loading tool found along PATH that records what it was given and fails.
TEST(LoadLanguageCfg, WritesLoadsAndRemovesConfigFile) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp", "/var/devcap"},
                               [] {
                                   ASSERT_EQ(mkdir("/tmp/bin", 0755), 0);
                                   // The script copies its first argument because the config file
                                   // is gone by the time the checks run. Its exit status 3 should
                                   // come back as the result.
                                   WriteFile("/tmp/bin/loadtools",
                                             "#!/bin/sh\ncp \"$1\" /tmp/loaded.txt\n"
                                             "echo \"$2\" > /tmp/section.txt\nexit 3\n");
                                   ASSERT_EQ(chmod("/tmp/bin/loadtools", 0755), 0);
                                   // The script's directory comes first so that it is the one
                                   // found; the system directories remain because it needs cp.
                                   setenv("PATH", "/tmp/bin:/usr/bin:/bin", 1);
                                   WriteFile("/var/devcap/devcap.xml",
                                             Devcap("<ACustomCfg SupportLanguage=\"3,0,0,0\"/>"
                                                    "<CurLanguage>1</CurLanguage>"));

                                   ::testing::internal::CaptureStdout();
                                   EXPECT_EQ(UPDATE_LoadLanguageCfg(), 3);
                                   EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                                             "Get xml language default:1, support:3,0,0,0.\n"
                                             "Failed to load /tmp/cfginfo.txt, 3.\n");
                                   EXPECT_EQ(ReadFile("/tmp/loaded.txt"),
                                             "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\n"
                                             "SUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n");
                                   EXPECT_EQ(ReadFile("/tmp/section.txt"), "CfgInfo\n");
                                   // The config file is removed even though loading failed.
                                   EXPECT_NE(access("/tmp/cfginfo.txt", F_OK), 0);
                               }),
              0);
}

}  // namespace
