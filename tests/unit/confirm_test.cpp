#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "entry/update_confirm.h"

namespace {

struct LineResult {
    bool bEnded;
    std::string sText;
    std::string sEcho;
};

// Feeds bytes to the line editor as a terminal would deliver them.
LineResult Edit(const std::string& sInput) {
    UPDATE_LINE_EDIT_S stEdit{};
    char szBuf[UPDATE_ANSWER_SIZE] = {};
    LineResult stResult{false, "", ""};
    for (char c : sInput) {
        char szEcho[3];
        size_t ulEchoLen = 0;
        UPDATE_LINE_KEY_E enKey =
            UPDATE_LineEditKey(&stEdit, szBuf, static_cast<uint8_t>(c), szEcho, &ulEchoLen);
        stResult.sEcho.append(szEcho, ulEchoLen);
        if (enKey == UPDATE_LINE_END) {
            stResult.bEnded = true;
            stResult.sText = szBuf;
            break;
        }
    }
    return stResult;
}

}  // namespace

TEST(LineEdit, KeysGiveTextAndEcho) {
    struct Case {
        const char* pszName;
        std::string sInput;
        std::string sText;
        std::string sEcho;
    };
    const Case astCase[] = {
        {"plain word", "yes\r", "yes", "yes"},
        {"backspace removes and rubs out", "ye\b\by\r", "y", "ye\b \b\b \by"},
        {"backspace at the start echoes nothing", "\b\by\r", "y", "y"},
        {"arrow key is swallowed", "y\x1b[A\r", "y", "y"},
        {"every cursor key is swallowed", "\x1b[B\x1b[C\x1b[Dn\r", "n", "n"},
        {"bracket without escape is dropped", "[y]\r", "y]", "y]"},
        {"A to D without bracket are text", "ABCD\r", "ABCD", "ABCD"},
        {"escape stays set over other characters", "\x1bx[A\r", "x", "x"},
        {"line feed does not end the line", "y\ny\r", "yy", "yy"},
        {"DEL, controls and high bytes are dropped", "y\x7f\x01\xc3\r", "y", "y"},
        {"empty line", "\r", "", ""},
    };
    for (const Case& stCase : astCase) {
        LineResult stResult = Edit(stCase.sInput);
        EXPECT_TRUE(stResult.bEnded) << stCase.pszName;
        EXPECT_EQ(stResult.sText, stCase.sText) << stCase.pszName;
        EXPECT_EQ(stResult.sEcho, stCase.sEcho) << stCase.pszName;
    }
}

TEST(LineEdit, StoresAtMost511CharactersAndEchoesNoMore) {
    LineResult stResult = Edit(std::string(600, 'a') + "\r");
    ASSERT_TRUE(stResult.bEnded);
    EXPECT_EQ(stResult.sText, std::string(511, 'a'));
    EXPECT_EQ(stResult.sEcho, std::string(511, 'a'));
}

TEST(Confirm, OnlyYesAndYAreYes) {
    for (const char* pszYes : {"yes", "y"}) EXPECT_EQ(UPDATE_IsYes(pszYes), 0) << pszYes;
    for (const char* pszNo : {"Y", "YES", "no", "", " y", "y ", "yess", "n"}) {
        EXPECT_EQ(UPDATE_IsYes(pszNo), -1) << pszNo;
    }
}

TEST(ReadLine, EndOfInputBeforeCarriageReturnStopsReading) {
    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    int iNull = open("/dev/null", O_WRONLY);
    ASSERT_GE(iNull, 0);
    ASSERT_EQ(write(aiPipe[1], "yes\n", 4), 4);
    close(aiPipe[1]);
    char szBuf[UPDATE_ANSWER_SIZE] = {};
    EXPECT_EQ(UPDATE_ReadLineFd(aiPipe[0], iNull, szBuf), -1);
    EXPECT_STREQ(szBuf, "yes");
    close(aiPipe[0]);
    close(iNull);
}

namespace {

// A pseudo-terminal: the prompt runs on the slave side, the test types on
// the master side.
class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_iMaster = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_iMaster, 0);
        ASSERT_EQ(grantpt(m_iMaster), 0);
        ASSERT_EQ(unlockpt(m_iMaster), 0);
        m_iSlave = open(ptsname(m_iMaster), O_RDWR | O_NOCTTY);
        ASSERT_GE(m_iSlave, 0);
        // Output as written, so that the prompt's own line breaks show.
        struct termios stTerm;
        ASSERT_EQ(tcgetattr(m_iSlave, &stTerm), 0);
        stTerm.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ASSERT_EQ(tcsetattr(m_iSlave, TCSANOW, &stTerm), 0);
    }
    void TearDown() override {
        if (m_iSlave >= 0) close(m_iSlave);
        if (m_iMaster >= 0) close(m_iMaster);
    }
    // Reads from the master until sWanted has appeared (or the prompt side
    // ended), returning all that was read. Each wait is bounded far beyond
    // any normal delay, only so that a broken prompt cannot hang the suite.
    std::string ReadUntil(std::string sSeen, const std::string& sWanted) {
        while (sSeen.find(sWanted) == std::string::npos) {
            struct pollfd stPoll = {m_iMaster, POLLIN, 0};
            if (poll(&stPoll, 1, 60000) <= 0) break;
            char acBuf[256];
            ssize_t n = read(m_iMaster, acBuf, sizeof(acBuf));
            if (n <= 0) break;
            sSeen.append(acBuf, static_cast<size_t>(n));
        }
        return sSeen;
    }
    // Runs the prompt on the slave, types sKeys once the prompt is shown,
    // and returns the answer with what the terminal showed: everything up to
    // the echo sEcho of the keys after the prompt (the prompt's thread has
    // written it before it ends, the terminal passes it on in its own time).
    int32_t Answer(const std::string& sKeys, const std::string& sEcho, std::string* psShown) {
        int32_t lRet = 99;
        std::thread stPrompt([&] { lRet = UPDATE_ConfirmOn(m_iSlave, m_iSlave); });
        std::string sShown = ReadUntil("", kPrompt);
        // The prompt flushes pending input when it enters raw mode: type
        // only once raw mode is in force (however long the prompt's thread
        // waits for the processor; the bound only keeps a broken prompt from
        // hanging the suite).
        bool bRaw = false;
        for (int i = 0; i < 600000 && !bRaw; ++i) {
            struct termios stNow;
            tcgetattr(m_iSlave, &stNow);
            bRaw = !(stNow.c_lflag & ICANON);
            if (!bRaw) usleep(100);
        }
        EXPECT_TRUE(bRaw) << "the prompt never entered raw mode";
        EXPECT_EQ(write(m_iMaster, sKeys.data(), sKeys.size()), static_cast<ssize_t>(sKeys.size()));
        stPrompt.join();
        *psShown = ReadUntil(sShown, kPrompt + sEcho);
        return lRet;
    }
    static constexpr const char* kPrompt = "please confirm (y/n):";
    int m_iMaster = -1;
    int m_iSlave = -1;
};

}  // namespace

TEST_F(PtyTest, YesAtTheTerminalConfirmsAndRestoresTheSettings) {
    struct termios stBefore;
    ASSERT_EQ(tcgetattr(m_iSlave, &stBefore), 0);
    std::string sShown;
    EXPECT_EQ(Answer("ye\b\by\r", "ye\b \b\b \by", &sShown), 0);
    struct termios stAfter;
    ASSERT_EQ(tcgetattr(m_iSlave, &stAfter), 0);
    EXPECT_EQ(stAfter.c_lflag, stBefore.c_lflag);
    EXPECT_EQ(stAfter.c_iflag, stBefore.c_iflag);
    EXPECT_EQ(stAfter.c_oflag, stBefore.c_oflag);
    EXPECT_NE(sShown.find("\r\nplease make sure the device will not be powered off or rebooted "
                          "while updating!\r\nplease confirm (y/n):"),
              std::string::npos)
        << sShown;
    // Typed characters show once, through the editor's own echo.
    EXPECT_NE(sShown.find("please confirm (y/n):ye\b \b\b \by"), std::string::npos) << sShown;
}

TEST_F(PtyTest, AnswersOtherThanYesRefuse) {
    struct Case {
        std::string sKeys;
        std::string sEcho;
        int32_t lWanted;
    };
    const Case astCase[] = {{"y\x1b[D\r", "y", 0},
                            {"yes\r", "yes", 0},
                            {"Y\r", "Y", -1},
                            {"no\r", "no", -1},
                            {"\r", "", -1}};
    for (const Case& stCase : astCase) {
        std::string sShown;
        EXPECT_EQ(Answer(stCase.sKeys, stCase.sEcho, &sShown), stCase.lWanted) << sShown;
        // The keys' echo follows the prompt, and nothing else does.
        size_t ulPrompt = sShown.find(kPrompt);
        ASSERT_NE(ulPrompt, std::string::npos) << sShown;
        EXPECT_EQ(sShown.substr(ulPrompt), kPrompt + stCase.sEcho);
    }
}
