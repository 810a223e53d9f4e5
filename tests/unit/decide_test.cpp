/*
 * Follows a package from its raw head and compatibility list to the decision to update and the
 * passes that decision is split into. The list walk, the head cutting, the checksum parse and the
 * pass planning are tested alone; UPDATE_DecideUpdate is then run on whole inputs and shows the
 * results of the first three together. The walk and the cutter write NULs into the caller's
 * buffers, so each case builds its own copy. Tests that check messages use a fixture that captures
 * the console and reads the log file back, which tells lines meant for the log from lines shown to
 * the user.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "entry/update_log.h"
#include "log_file_test.h"
#include "package/update_comm.h"
#include "package/update_decide.h"

namespace {

// The log fixture with the console captured; file-only lines are read back
// without their prefix.
class DecideLogTest : public LogFileTest {
  protected:
    // Capture starts after the base fixture is ready, so whatever its set-up prints stays out of
    // the text the tests compare.
    void SetUp() override {
        LogFileTest::SetUp();
        testing::internal::CaptureStdout();
    }
    // An open capture must be ended here: gtest allows one stdout capturer at a time, and the next
    // test's SetUp would abort on a leftover one. The flag tells whether Console() has already
    // ended it.
    void TearDown() override {
        if (!m_bConsoleTaken) testing::internal::GetCapturedStdout();
        LogFileTest::TearDown();
    }
    // Ends the capture as well as returning its text, so a test may call it once, after the last
    // call whose output it wants.
    std::string Console() {
        m_bConsoleTaken = true;
        return testing::internal::GetCapturedStdout();
    }
    // The log file's messages, without their date, time, module and line prefix.
    std::vector<std::string> LogMessages() const {
        // Each line is cut after its first ']', which closes the prefix; a line without one is
        // kept whole. A last line with no newline still counts, since its end is then taken as the
        // end of the text.
        std::vector<std::string> vLines;
        std::string sAll = Contents();
        size_t ulPos = 0;
        while (ulPos < sAll.size()) {
            size_t ulEnd = sAll.find('\n', ulPos);
            if (ulEnd == std::string::npos) ulEnd = sAll.size();
            std::string sLine = sAll.substr(ulPos, ulEnd - ulPos);
            size_t ulClose = sLine.find(']');
            vLines.push_back(ulClose == std::string::npos ? sLine : sLine.substr(ulClose + 1));
            ulPos = ulEnd + 1;
        }
        return vLines;
    }
    bool m_bConsoleTaken = false;
};

// A compatibility list in a buffer of the package's size.
struct CompatList {
    // The text may be at most UPDATE_PACK_COMPAT_LEN bytes long. A shorter one is followed by
    // zeros and so ends in a NUL; one that fills the buffer has none.
    explicit CompatList(const std::string& sText) {
        memset(szList, 0, sizeof(szList));
        memcpy(szList, sText.data(), sText.size());
    }
    char szList[UPDATE_PACK_COMPAT_LEN];
};

// Joins numbered names the way a package lists them: Names(1, 3) gives "BOARD1$BOARD2$BOARD3",
// with no '$' at either end.
std::string Names(int iFirst, int iCount) {
    std::string s;
    for (int i = iFirst; i < iFirst + iCount; ++i) {
        if (!s.empty()) s += '$';
        s += "BOARD" + std::to_string(i);
    }
    return s;
}

}  // namespace

// The walk logs each name it looks at, so the log shows how far it went: two name lines for a
// match on the second name, and none for C3.
TEST_F(DecideLogTest, CompatibleWalkStopsAtTheMatchAndCutsTheNamesItPassed) {
    CompatList stList("A1$B2$C3");
    EXPECT_EQ(UPDATE_CheckCompatible(stList.szList, "B2"), 0);
    EXPECT_EQ(Console(), "");
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "Get compatible board type: A1, pszBoardType: B2",
                                 "Get compatible board type: B2, pszBoardType: B2",
                                 "Board Compatible",
                             }));
    // The length is given because the list now holds NULs. The '$' after A1 and the one after B2
    // have become NULs; C3 was not reached.
    EXPECT_EQ(std::string(stList.szList, 8), std::string("A1\0B2\0C3", 8));
}

TEST_F(DecideLogTest, CompatibleWalkLooksAtSixtyFourNamesOnly) {
    // 66 names; the board type is the 65th.
    std::string sText = Names(1, 66);
    // The joined text is 518 characters long and has to fit the list buffer.
    CompatList stList(sText);
    EXPECT_EQ(UPDATE_CheckCompatible(stList.szList, "BOARD65"), -1);
    EXPECT_EQ(Console(), "Board type is not compatible.\n");
    std::vector<std::string> vLog = LogMessages();
    // One line for each of the 64 names looked at, then the refusal. BOARD65 is on the list, yet
    // it gets no line of its own.
    ASSERT_EQ(vLog.size(), 65u);
    EXPECT_EQ(vLog[63], "Get compatible board type: BOARD64, pszBoardType: BOARD65");
    EXPECT_EQ(vLog[64], "Board type is not compatible.");
    // The 64th name is cut at its end; the 65th and those after stay whole.
    size_t ulEnd64 = sText.find("BOARD65") - 1;
    // The offset works out as 502: nine names of six characters and 55 of seven, each with its
    // '$', take 63 + 440 = 503 characters, the last of which is the '$' behind BOARD64.
    EXPECT_EQ(stList.szList[ulEnd64], '\0');
    EXPECT_EQ(std::string(stList.szList + ulEnd64 + 1), "BOARD65$BOARD66");
}

// "NVR-16CH-A-" is 11 characters, so eight digits bring a name to the 19 that are compared. A
// difference from the 20th character on is not seen, while a name of 18 characters already differs
// at the 19th, where it ends.
TEST_F(DecideLogTest, CompatibleMatchUsesTheFirstNineteenCharacters) {
    struct Case {
        const char* pszList;
        const char* pszBoard;
        int iResult;
    };
    const Case astCase[] = {
        {"", "B2", -1},   // one empty name
        {"", "", -1},     // a board that cannot name itself is on no list
        {"A1$", "", -1},  // not even as the empty name after a final '$'
        {"A1$$B2", "", -1},
        {"NVR-16CH-A-1234567890", "NVR-16CH-A-12345678XX", 0},  // equal in 19 characters
        {"NVR-16CH-A-12345678", "NVR-16CH-A-123456789", 0},     // longer board type
        {"NVR-16CH-A-1234567", "NVR-16CH-A-12345678", -1},      // differs at character 19
        {"b2", "B2", -1},                                       // case counts
        {"A1$B2", "B", -1},                                     // a prefix is no match
    };
    for (const Case& c : astCase) {
        // The walk cuts names in place, so a list can serve for one check only.
        CompatList stList(c.pszList);
        EXPECT_EQ(UPDATE_CheckCompatible(stList.szList, c.pszBoard), c.iResult)
            << "list '" << c.pszList << "' board '" << c.pszBoard << "'";
    }
}

// Passing the buffer's size as the third argument lets the walk end without a NUL. C3 is then
// found although its last character is the last byte of the buffer.
TEST_F(DecideLogTest, CompatibleWalkEndsAtTheBufferWhenTheListHasNoNul) {
    char szList[8];
    memcpy(szList, "A1$B2$C3", 8);  // no NUL anywhere
    EXPECT_EQ(UPDATE_CheckCompatible(szList, "C3", sizeof(szList)), 0);
    char szFull[6];
    memcpy(szFull, "A1$B2$", 6);  // the last name is the empty one past the buffer
    EXPECT_EQ(UPDATE_CheckCompatible(szFull, "X", sizeof(szFull)), -1);
    // Both '$' are cut although nothing matched: the walk ends each name before comparing it, and
    // it went through the whole list.
    EXPECT_EQ(std::string(szFull, 6), std::string("A1\0B2\0", 6));
}

// The field count takes in all six fields, but only the first four are stored; "extra" and "more"
// show up in ulFieldNum alone.
TEST(CutHead, CutsEveryDollarAndKeepsTheFirstFourFields) {
    char szHead[UPDATE_PACK_HEAD_LEN] = "1.2.3$S2$B1234P05$4294967295$extra$more";
    UPDATE_HEAD_FIELDS_S stFields;
    UPDATE_CutHead(szHead, sizeof(szHead), &stFields);
    EXPECT_EQ(stFields.ulFieldNum, 6u);
    EXPECT_STREQ(stFields.szInnerVer, "1.2.3");
    EXPECT_STREQ(stFields.szSecond, "S2");
    EXPECT_STREQ(stFields.szPubVer, "B1234P05");
    EXPECT_STREQ(stFields.szCrc, "4294967295");
    // The head now reads as its first field, and no '$' is left.
    EXPECT_STREQ(szHead, "1.2.3");
    // The search covers the whole buffer by length, because a string search would stop at the NUL
    // behind "1.2.3" and miss a '$' left further on.
    EXPECT_EQ(memchr(szHead, '$', sizeof(szHead)), nullptr);
}

// A missing checksum reads as an empty string. Only the count of 3 tells it from a head that ends
// in '$', which has four fields with an empty fourth.
TEST(CutHead, ThreeFieldsHaveNoChecksum) {
    char szHead[UPDATE_PACK_HEAD_LEN] = "1.2.3$S2$B1234P05";
    UPDATE_HEAD_FIELDS_S stFields;
    UPDATE_CutHead(szHead, sizeof(szHead), &stFields);
    EXPECT_EQ(stFields.ulFieldNum, 3u);
    EXPECT_STREQ(stFields.szPubVer, "B1234P05");
    EXPECT_STREQ(stFields.szCrc, "");
}

// The stored texts hold at most 128, 32, 128 and 16 characters; the rest of a longer field is
// dropped without disturbing the field after it. The head has no NUL, so the last field is ended
// by the length passed in.
TEST(CutHead, FieldsAreCutToTheirSizes) {
    std::string sInner(200, 'i'), sSecond(40, 's'), sPub(130, 'p'), sCrc(20, '7');
    std::string sText = sInner + "$" + sSecond + "$" + sPub + "$" + sCrc;
    std::vector<char> vHead(sText.begin(), sText.end());  // fills the buffer, no NUL
    UPDATE_HEAD_FIELDS_S stFields;
    UPDATE_CutHead(vHead.data(), vHead.size(), &stFields);
    EXPECT_EQ(stFields.ulFieldNum, 4u);
    EXPECT_EQ(std::string(stFields.szInnerVer), sInner.substr(0, 128));
    EXPECT_EQ(std::string(stFields.szSecond), sSecond.substr(0, 32));
    EXPECT_EQ(std::string(stFields.szPubVer), sPub.substr(0, 128));
    EXPECT_EQ(std::string(stFields.szCrc), sCrc.substr(0, 16));
}

// A head with n '$' has n + 1 fields: the empty head has one, and "A$B$C$" has four, the last of
// them empty.
TEST(CutHead, EmptyFieldsCount) {
    struct Case {
        const char* pszHead;
        uint32_t ulFieldNum;
        const char* pszCrc;
    };
    const Case astCase[] = {
        {"", 1, ""},
        {"A$B$C$", 4, ""},
        {"$$$123", 4, "123"},
    };
    for (const Case& c : astCase) {
        char szHead[UPDATE_PACK_HEAD_LEN] = {0};
        strcpy(szHead, c.pszHead);
        UPDATE_HEAD_FIELDS_S stFields;
        UPDATE_CutHead(szHead, sizeof(szHead), &stFields);
        EXPECT_EQ(stFields.ulFieldNum, c.ulFieldNum) << c.pszHead;
        EXPECT_STREQ(stFields.szCrc, c.pszCrc) << c.pszHead;
    }
}

// Leading blanks and a sign are taken, parsing stops at the first character that is no digit, and
// text without a number gives 0. Larger values keep their low 32 bits: 4294967297 is 2^32 + 1 and
// gives 1, and 9999999999999999 gives 0x6FC0FFFF. In "- 5" the blank after the sign leaves no
// number.
TEST(ParseHeadCrc, DecimalTextToTheLowThirtyTwoBits) {
    struct Case {
        const char* pszText;
        uint32_t ulCrc;
    };
    const Case astCase[] = {
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0u},
        {"4294967297", 1u},
        {"123456789", 123456789u},
        {"  \t42", 42u},
        {"+42", 42u},
        {"-1", 0xFFFFFFFFu},
        {"12ab34", 12u},
        {"abc", 0u},
        {"", 0u},
        {"- 5", 0u},
        {"9999999999999999", static_cast<uint32_t>(9999999999999999ull)},
    };
    for (const Case& c : astCase) {
        EXPECT_EQ(UPDATE_ParseHeadCrc(c.pszText), c.ulCrc) << "'" << c.pszText << "'";
    }
}

// The combined pass needs the bits of 0xa3 that the layout has: under 0xff all four, under 0x1f
// only 0x3. That is why request 0x3 makes two single passes in the first layout and one "All.bin"
// in the second. Bit 6 plans no pass by itself; when requested, it appears in the completed masks
// of the "All.bin" and "Uboot.bin" passes, so 0xe7 gives 0xe3 and 0x44.
TEST(PlanPasses, SplitsTheRequestIntoCombinedAndSinglePasses) {
    struct Case {
        uint32_t ulRequest;
        uint32_t ulImageMask;
        std::vector<std::pair<uint32_t, std::string>> vPasses;  // completed masks
    };
    const Case astCase[] = {
        {0xe3, 0xff, {{0xe3, "All.bin"}}},
        {0xe7, 0xff, {{0xe3, "All.bin"}, {0x44, "Uboot.bin"}}},
        {0x3, 0xff, {{0x1, "uImage.bin"}, {0x2, "Program.bin"}}},
        {0x40, 0xff, {}},
        {0x800, 0xfff, {{0x800, "TvConfig.bin"}}},
        {0x3, 0x1f, {{0x3, "All.bin"}}},
        {0x43, 0x1f, {{0x43, "All.bin"}}},
        {0x1b, 0x1f, {{0x3, "All.bin"}, {0x8, "Config.bin"}, {0x10, "Bootlog.bin"}}},
        {0xa2, 0xff, {{0x2, "Program.bin"}, {0x20, "Activex.bin"}, {0x80, "Oem.bin"}}},
        {0x10a3, 0xfff, {{0xa3, "All.bin"}}},  // bits above 11 name no pass
    };
    for (const Case& c : astCase) {
        UPDATE_PASS_S astPass[UPDATE_PASS_MAX];
        uint32_t ulNum = UPDATE_PlanPasses(c.ulRequest, c.ulImageMask, astPass);
        std::vector<std::pair<uint32_t, std::string>> vGot;
        for (uint32_t i = 0; i < ulNum; ++i) {
            // The mask compared is the one after completion, which also depends on the request,
            // and not the bare ulType of the planned pass.
            vGot.emplace_back(
                UPDATE_CompletePassMask(astPass[i].ulType, c.ulImageMask, c.ulRequest),
                astPass[i].pszTypeName);
        }
        EXPECT_EQ(vGot, c.vPasses)
            << std::hex << "request 0x" << c.ulRequest << " layout 0x" << c.ulImageMask;
    }
}

TEST(PlanPasses, EveryTypeAloneIsOneSinglePass) {
    UPDATE_PASS_S astPass[UPDATE_PASS_MAX];
    // The request has eleven bits; four go into the combined pass and seven are left, which makes
    // eight passes. The assertion stops the test before entries that were not planned are read.
    ASSERT_EQ(UPDATE_PlanPasses(0xfbf, 0xfff, astPass), 8u);  // all but bit 6, 0xa3 combined
    EXPECT_STREQ(astPass[0].pszTypeName, "All.bin");
    const char* apszRest[] = {"Uboot.bin",      "Config.bin",      "Bootlog.bin",
                              "SlaveUboot.bin", "SlaveKernel.bin", "SlaveProgram.bin",
                              "TvConfig.bin"};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_STREQ(astPass[i + 1].pszTypeName, apszRest[i]);
}

// A null board or version skips the test that needs it, so with neither known the update goes
// ahead. Force waives the version test, not the board test: Z9 is refused with and without it.
TEST_F(DecideLogTest, DecisionOnAGivenIdentityTestsWhatIsKnown) {
    struct Case {
        const char* pszName;
        const char* pszBoard;  // null: not known
        const char* pszPub;    // null: not known
        uint16_t usForce;
        int iWant;
    };
    const Case astCases[] = {
        {"newer on the list", "B2", "B1234P05", 0, 0},
        {"not on the list", "Z9", "B1234P05", 0, UPDATE_ERR_BOARD},
        {"not on the list, forced", "Z9", "B1234P05", 1, UPDATE_ERR_BOARD},
        {"same version", "B2", "B1234P06", 0, UPDATE_ERR_NOT_NEWER},
        {"same version, forced", "B2", "B1234P06", 1, 0},
        {"board not known", nullptr, "B1234P06", 0, UPDATE_ERR_NOT_NEWER},
        {"version not known", "B2", nullptr, 0, 0},
        {"nothing known", nullptr, nullptr, 0, 0},
    };
    for (const Case& c : astCases) {
        // Head and list are built anew for each case because the decision cuts both.
        char szHead[UPDATE_PACK_HEAD_LEN] = "1.2.4$x$B1234P06$77";
        CompatList stList("A1$B2$C3");
        uint32_t ulCrc = 0;
        UPDATE_DEVICE_IDENTITY_S stDevice{c.pszBoard, c.pszPub, "GRCDV412R205B17.9"};
        UPDATE_DECIDED_S stDecided;
        EXPECT_EQ(
            UPDATE_DecideUpdate(c.usForce, szHead, stList.szList, &ulCrc, stDevice, &stDecided),
            c.iWant)
            << c.pszName;
        // The checksum, the cut head and both versions are expected in every case, so they are
        // filled in even when the update is refused.
        EXPECT_EQ(ulCrc, 77u) << c.pszName;
        EXPECT_STREQ(szHead, "1.2.4") << c.pszName;
        EXPECT_STREQ(stDecided.szImagePubVersion, "B1234P06") << c.pszName;
        EXPECT_STREQ(stDecided.szInnerVersion, "GRCDV412R205B17.9") << c.pszName;
    }
    // The console gathers the output of all cases, so these checks show that each refusal message
    // was printed at least once, not by which case.
    std::string sConsole = Console();
    EXPECT_NE(sConsole.find("Board type is not compatible.\n"), std::string::npos);
    EXPECT_NE(sConsole.find("not need update!\n"), std::string::npos);
}
