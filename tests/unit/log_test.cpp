/*
 * Writes through the log macros, then compares captured stdout and the log file with the text
 * expected in each. Tests on the LogFileTest fixture have g_pstLogFile open on a private file,
 * while the plain LogNoFile test needs that pointer null. UPDATE_LOG is expected in both places
 * and UPDATE_LOG_ONLY in the file alone, and only the file text has a prefix. The g_pfnLogSink
 * hook is global too, so the test that sets it must clear it again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "entry/update_log.h"
#include "log_file_test.h"

namespace {

const std::regex kPrefix(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\[update \d+\])");

}  // namespace

TEST_F(LogFileTest, LineCarriesDateTimeModuleAndLineThenMessageUnchanged) {
    testing::internal::CaptureStdout();
    // The last check of this test finds this call by counting 10 lines back from its own __LINE__,
    // so adding or removing a line between the two breaks it.
    UPDATE_LOG("Start update process: %s\n", "update -local /mnt/usb all");
    std::string sConsole = testing::internal::GetCapturedStdout();

    EXPECT_EQ(sConsole, "Start update process: update -local /mnt/usb all\n");
    std::string sFile = Contents();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sFile, m, kPrefix)) << sFile;
    EXPECT_EQ(m.position(0), 0);
    EXPECT_EQ(m.suffix().str(), "Start update process: update -local /mnt/usb all\n");
    // The line number is the caller's line, in decimal.
    EXPECT_NE(sFile.find("[update " + std::to_string(__LINE__ - 10) + "]"), std::string::npos);
}

TEST_F(LogFileTest, MessageWithoutNewlineContinuesOnNextLine) {
    UPDATE_LOG_ONLY("Update success. System reboot now...");
    UPDATE_LOG_ONLY("next\n");
    std::string sFile = Contents();
    // One newline for two messages: the second gets its own prefix in the middle of the same
    // physical line.
    EXPECT_EQ(std::count(sFile.begin(), sFile.end(), '\n'), 1);
    EXPECT_TRUE(std::regex_match(
        sFile, std::regex(R"(\S+ \S+\[update \d+\]Update success\. System reboot now\.\.\.)"
                          R"(\S+ \S+\[update \d+\]next\n)")))
        << sFile;
}

TEST_F(LogFileTest, LogOnlyStaysOffTheConsole) {
    testing::internal::CaptureStdout();
    UPDATE_LOG_ONLY("quiet %d\n", 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(Contents().find("]quiet 7\n"), std::string::npos);
}

TEST_F(LogFileTest, LongMessageIsWrittenWhole) {
    std::string sLong(5000, 'x');
    UPDATE_LOG_ONLY("%s\n", sLong.c_str());
    EXPECT_NE(Contents().find("]" + sLong + "\n"), std::string::npos);
}

TEST_F(LogFileTest, TwoThreadsNeverMixWithinALine) {
    constexpr int kLines = 2000;
    auto writer = [](char c) {
        std::string s(200, c);
        for (int i = 0; i < kLines; ++i) UPDATE_LOG_ONLY("%s\n", s.c_str());
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();

    std::string sFile = Contents();
    size_t ulStart = 0;
    int iLines = 0;
    const std::regex kWhole(R"(\S+ \S+\[update \d+\](a{200}|b{200}))");
    while (ulStart < sFile.size()) {
        size_t ulEnd = sFile.find('\n', ulStart);
        // This has to stop the test: with npos, ulEnd + 1 would wrap to 0 and the loop would start
        // over without end.
        ASSERT_NE(ulEnd, std::string::npos);
        std::string sLine = sFile.substr(ulStart, ulEnd - ulStart);
        ASSERT_TRUE(std::regex_match(sLine, kWhole)) << "mixed line: " << sLine.substr(0, 80);
        ++iLines;
        ulStart = ulEnd + 1;
    }
    // 2000 lines from each writer make 4000, so a lost line fails here even when every remaining
    // line is whole.
    EXPECT_EQ(iLines, 2 * kLines);
}

TEST(LogNoFile, ConsoleOnlyAndNoFileCreated) {
    ASSERT_EQ(g_pstLogFile, nullptr);
    testing::internal::CaptureStdout();
    UPDATE_LOG("x\n");
    UPDATE_LOG_ONLY("y\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x\n");
}

namespace {

std::vector<std::pair<bool, std::string>> g_vTaken;
void TakeLine(bool bConsole, const char* pszMessage) {
    g_vTaken.emplace_back(bConsole, pszMessage);
}

}  // namespace

TEST_F(LogFileTest, SinkTakesEveryMessageAndNothingReachesFileOrConsole) {
    g_vTaken.clear();
    g_pfnLogSink = TakeLine;
    testing::internal::CaptureStdout();
    UPDATE_LOG("to the console %d\n", 1);
    UPDATE_LOG_ONLY("file only\n");
    std::string sConsole = testing::internal::GetCapturedStdout();
    // Cleared before the checks, because a failing ASSERT returns at once and would leave the sink
    // set for later tests.
    g_pfnLogSink = nullptr;
    EXPECT_EQ(sConsole, "");
    EXPECT_EQ(Contents(), "");
    ASSERT_EQ(g_vTaken.size(), 2u);
    EXPECT_EQ(g_vTaken[0], std::make_pair(true, std::string("to the console 1\n")));
    EXPECT_EQ(g_vTaken[1], std::make_pair(false, std::string("file only\n")));
    // Without the sink the facility writes as before.
    testing::internal::CaptureStdout();
    UPDATE_LOG("again\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "again\n");
}
