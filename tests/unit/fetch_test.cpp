// Fetch commands per transfer type, the retry loop, the masked command line
// and the reading of a package's head. Whatever touches "/tmp" or
// "/var/log" runs in a forked child with private directories.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/update_fetch.h"
#include "entry/update_log.h"
#include "pause_counter.h"
#include "private_dirs.h"
#include "test_files.h"

namespace {

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& sText, const std::string& sWord) {
    size_t ulCount = 0;
    for (size_t i = sText.find(sWord); i != std::string::npos; i = sText.find(sWord, i + 1)) {
        ++ulCount;
    }
    return ulCount;
}

// Copies the arguments into strings, so that a comparison is by content and argument by argument;
// a joined text could not show where one argument ends and the next begins.
std::vector<std::string> Words(const ArgVector& cmd) {
    std::vector<std::string> v;
    for (size_t i = 0; i < cmd.Size(); ++i) v.push_back(cmd[i]);
    return v;
}

// Opens the update log in the private /var/log, as the update run does.
void OpenLog() {
    // The stream is left open for the code under test, which writes to this global. A failed
    // ASSERT here returns from OpenLog only and does not stop the calling test.
    g_pstLogFile = fopen(UPDATE_LOG_PATH, "a");
    ASSERT_NE(g_pstLogFile, nullptr);
}

// Blanks, quotes, ';' and "$(...)" would be split or expanded by a shell. The tests expect both
// values back as single, unchanged arguments.
const char* const kOddPassword = "p w;d'\"x $(id)";
const char* const kOddServer = "10.0.0.1; rm -rf /";

}  // namespace

// Types 0 and 4 share the tftp form and type 1 uses ftpget. Types 2, 3 and 7 give an empty command
// and still return 0, so an empty command must not be taken for an error.
TEST(MakeLoadCmd, FormsOneArgumentPerValueForEachTransferType) {
    struct Case {
        uint16_t usType;
        std::vector<std::string> vArgs;
    };
    // The local file is "/tmp/" plus the last part of the remote path, so "dir/" is dropped there
    // while the remote name keeps it. The two tools want different orders: tftp marks its files
    // with -r and -l, while ftpget takes host, local file and remote file by position.
    const std::vector<std::string> vTftp = {
        "/bin/busybox",     "tftp",     "-g", "-r",  "dir/Program.bin", "-l",
        "/tmp/Program.bin", kOddServer, "-b", "8192"};
    const Case aCases[] = {
        {0, vTftp},
        {4, vTftp},
        {1,
         {"/bin/busybox", "ftpget", "-u", "ad min", "-p", kOddPassword, kOddServer,
          "/tmp/Program.bin", "dir/Program.bin"}},
        {2, {}},
        {3, {}},
        {7, {}},
    };
    for (const Case& c : aCases) {
        // The vector starts with an old argument. The types without a command expect it empty
        // afterwards, so the call has to clear it.
        ArgVector cmd{"stale"};
        EXPECT_EQ(UPDATE_MakeLoadCmd(c.usType, kOddServer, "ad min", kOddPassword,
                                     "dir/Program.bin", "http://127.0.0.1:1/x", &cmd),
                  0)
            << c.usType;
        EXPECT_EQ(Words(cmd), c.vArgs) << c.usType;
    }
}

// Only the described text hides the password; the arguments that run still hold the real one, as
// the test above requires.
TEST(MakeLoadCmd, DescribedFtpCommandMasksThePassword) {
    ArgVector cmd;
    ASSERT_EQ(UPDATE_MakeLoadCmd(1, "10.0.0.1", "admin", kOddPassword, "Program.bin", "", &cmd), 0);
    EXPECT_EQ(cmd.Describe(),
              "/bin/busybox ftpget -u admin -p *** 10.0.0.1 /tmp/Program.bin Program.bin");
}

TEST(MakeLoadCmd, CloudTypeTakesAnExistingPackage) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp", "/var/log"},
                               [] {
                                   WriteFile("/tmp/Program.bin", "package");
                                   ArgVector cmd;
                                   // With type 5 the remote name is itself a local path. As a
                                   // package already lies there, the call succeeds without looking
                                   // at the other values.
                                   EXPECT_EQ(
                                       UPDATE_MakeLoadCmd(5, "", "", "", "/tmp/Program.bin",
                                                          "http://127.0.0.1:1/Program.bin", &cmd),
                                       0);
                                   // An empty command means there is nothing to run.
                                   EXPECT_EQ(cmd.Size(), 0u);
                                   // No download was prepared.
                                   EXPECT_NE(access("/tmp/download_stat.log", F_OK), 0);
                                   // The package on disk is kept as it was, neither emptied nor
                                   // replaced.
                                   EXPECT_EQ(ReadFile("/tmp/Program.bin"), "package");
                               }),
              0);
}

// A command is tried again after a failure and no longer once it succeeds. The script keeps its
// attempt number in /tmp/count, because each attempt is a new process: attempts 1 and 2 fail the
// final test and the third passes it.
TEST(RunLoadCmd, TwoFailuresThenSuccessIsSuccessWithOneDone) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp", "/var/log"},
                               [] {
                                   OpenLog();
                                   // Fails twice, then succeeds; says so on stderr.
                                   WriteFile("/tmp/tool.sh",
                                             "n=$(cat /tmp/count 2>/dev/null || echo 0)\n"
                                             "n=$((n+1)); echo $n > /tmp/count\n"
                                             "echo \"tool attempt $n\" >&2\n"
                                             "[ $n -ge 3 ]\n");
                                   ArgVector cmd{"/bin/sh", "/tmp/tool.sh"};
                                   // The difference is taken so that pauses counted earlier in
                                   // this process do not matter.
                                   const unsigned int uiPaused = PausedSeconds();
                                   EXPECT_EQ(UPDATE_RunLoadCmd(&cmd), 0);
                                   // A second's pause after each failure.
                                   EXPECT_EQ(PausedSeconds() - uiPaused, 2u);
                                   // The log stream is buffered; without the flush, reading the
                                   // file by its path could miss the last lines.
                                   fflush(g_pstLogFile);
                                   // The count stands at 3, so no attempt was made after the one
                                   // that succeeded.
                                   EXPECT_EQ(ReadFile("/tmp/count"), "3\n");
                                   std::string sLog = ReadFile(UPDATE_LOG_PATH);
                                   EXPECT_EQ(CountOf(sLog, "done!\n"), 1u) << sLog;
                                   // The tool's standard error lands in the update log.
                                   EXPECT_EQ(CountOf(sLog, "tool attempt "), 3u) << sLog;
                                   EXPECT_EQ(CountOf(sLog, "load bin file failed!"), 0u);
                               }),
              0);
}

// The command runs three times in all, not once and then three more, and the script's file gets
// one "x" for each run.
TEST(RunLoadCmd, ThreeFailuresGiveMinusOne) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp", "/var/log"},
                               [] {
                                   OpenLog();
                                   WriteFile("/tmp/tool.sh", "echo x >> /tmp/count\nexit 2\n");
                                   ArgVector cmd{"/bin/sh", "/tmp/tool.sh"};
                                   const unsigned int uiPaused = PausedSeconds();
                                   EXPECT_EQ(UPDATE_RunLoadCmd(&cmd), -1);
                                   // There is a pause after the last failure too, so three
                                   // attempts cost three seconds, unlike the NOR writer in the
                                   // flash tests, which pauses only between attempts.
                                   EXPECT_EQ(PausedSeconds() - uiPaused,
                                             static_cast<unsigned int>(UPDATE_FETCH_ATTEMPTS));
                                   fflush(g_pstLogFile);
                                   EXPECT_EQ(ReadFile("/tmp/count"), "x\nx\nx\n");
                                   std::string sLog = ReadFile(UPDATE_LOG_PATH);
                                   // The failure line appears once, after the last attempt, and
                                   // not once per attempt.
                                   EXPECT_EQ(CountOf(sLog,
                                                     "load bin file failed! please try "
                                                     "again!\n"),
                                             1u);
                                   EXPECT_EQ(CountOf(sLog, "done!"), 0u);
                               }),
              0);
}

TEST(LoadRemoteFile, FailedFtpFetchLogsMaskedCommandOnly) {
    // Nothing listens on port 21 of the loopback address: ftpget fails.
    EXPECT_EQ(RunInPrivateDirs({"/tmp", "/var/log"},
                               [] {
                                   OpenLog();
                                   // Type 1 goes the whole way here: the command is formed, logged
                                   // and run, and its failure comes back as -1.
                                   EXPECT_EQ(UPDATE_LoadRemoteFile(1, "127.0.0.1", "admin",
                                                                   kOddPassword, "Program.bin", ""),
                                             -1);
                                   fflush(g_pstLogFile);
                                   std::string sLog = ReadFile(UPDATE_LOG_PATH);
                                   EXPECT_EQ(CountOf(sLog, "loading Program.bin....\n"), 1u);
                                   EXPECT_EQ(CountOf(sLog,
                                                     "loading cmd: /bin/busybox ftpget -u "
                                                     "admin -p *** 127.0.0.1 "
                                                     "/tmp/Program.bin Program.bin\n"),
                                             1u)
                                       << sLog;
                                   // The start of the password is looked for in the whole log,
                                   // which also holds whatever the failed tool wrote to its
                                   // standard error.
                                   EXPECT_EQ(sLog.find("p w;d"), std::string::npos) << sLog;
                               }),
              0);
}

// Gives each test its own directory with a log file in it. These tests run in the test process
// itself and not in a forked child, so the global log stream has to be put back afterwards.
class PackageHead : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template must be an array
        // that can be changed.
        char szTemplate[] = "/tmp/fetch_test.XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_sDir = szTemplate;
        m_sLog = m_sDir + "/update.log";
        g_pstLogFile = fopen(m_sLog.c_str(), "a");
        ASSERT_NE(g_pstLogFile, nullptr);
    }
    void TearDown() override {
        // The stream is null when SetUp stopped before opening it, and fclose must not be given
        // null.
        if (g_pstLogFile) fclose(g_pstLogFile);
        // Without this, a later test in the same process could log to a closed stream.
        g_pstLogFile = nullptr;
        std::string sCmd = "rm -rf '" + m_sDir + "'";
        ASSERT_EQ(system(sCmd.c_str()), 0);
    }
    // Flushes first, so that the text read back holds everything logged up to this call.
    std::string Log() {
        fflush(g_pstLogFile);
        return ReadFile(m_sLog);
    }
    std::string m_sDir;
    std::string m_sLog;
};

// Type 3 reads the package where it lies. Of its 300 bytes the first 256 fill the head and the
// other 44 start the compatibility list; a package too short for a full list is no error.
TEST_F(PackageHead, LocalTypeReadsShortPackageInPlace) {
    std::string sData;
    // The letters repeat every 26 bytes, so a shifted read shows: byte 256, the first of the list,
    // has to be 'W', as 256 % 26 is 22.
    for (int i = 0; i < 300; ++i) sData += static_cast<char>('A' + i % 26);
    std::string sFile = m_sDir + "/Program.bin";
    WriteFile(sFile, sData);

    char szHead[UPDATE_PACK_HEAD_LEN] = {};
    char szList[UPDATE_PACK_COMPAT_LEN] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_GetRemoteVersion(3, "", "admin", "x", sFile.c_str(), "", szHead, szList), 0);
    testing::internal::GetCapturedStdout();
    // The size is given because a full head has no NUL to end it.
    EXPECT_EQ(std::string(szHead, sizeof(szHead)), sData.substr(0, 256));
    EXPECT_EQ(std::string(szList, 44), sData.substr(256));
    // The part of the list the file did not reach is still zero, which also ends the list's text.
    EXPECT_EQ(std::string(szList + 44, sizeof(szList) - 44),
              std::string(sizeof(szList) - 44, '\0'));
    std::string sLog = Log();
    EXPECT_NE(sLog.find("open file:" + sFile + "\n"), std::string::npos) << sLog;
    // The full head has no NUL: the logged text stops at the buffer's end.
    EXPECT_NE(sLog.find("read head:" + sData.substr(0, 256) + ", compatlist: " + sData.substr(256) +
                        "\n"),
              std::string::npos)
        << sLog;
}

TEST_F(PackageHead, MissingFileFailsWithSystemErrorText) {
    std::string sFile = m_sDir + "/Program.bin";
    char szHead[UPDATE_PACK_HEAD_LEN] = {};
    char szList[UPDATE_PACK_COMPAT_LEN] = {};
    testing::internal::CaptureStdout();
    // The message carries the system's text for the error number, so the reason for a failed open
    // reaches the user.
    EXPECT_EQ(UPDATE_GetRemoteVersion(3, "", "", "", sFile.c_str(), "", szHead, szList), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Get version failed (error No such file or directory)\n");
}

TEST_F(PackageHead, UnreadableFileIsAReadError) {
    // A directory opens for reading but cannot be read.
    char szHead[UPDATE_PACK_HEAD_LEN] = {};
    char szList[UPDATE_PACK_COMPAT_LEN] = {};
    testing::internal::CaptureStdout();
    // The reader is called directly. A failed read has its own message, distinct from that of a
    // failed open, and also returns -1.
    EXPECT_EQ(UPDATE_ReadPackageHead(m_sDir.c_str(), szHead, szList), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read version file failed!\n");
}
