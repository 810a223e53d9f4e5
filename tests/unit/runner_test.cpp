/*
 * Checks how commands are run and their end is turned into a number, how processes are counted by
 * name, and which temporary files the cleaning calls remove. UPDATE_RunShell takes a shell line,
 * whereas UPDATE_RunProgram takes an argument array and starts the program directly. The counting
 * test copies sleep under a unique name, starts it with StartNamed, compares the counts and ends
 * the processes with StopAll. Tests that write to /tmp do so inside RunInPrivateDirs.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "entry/update_cmd.h"
#include "entry/update_tmp_names.h"
#include "platform/argv.h"
#include "private_dirs.h"

TEST(RunShell, MapsStatuses) {
    EXPECT_EQ(UPDATE_RunShell("exit 0"), 0);
    EXPECT_EQ(UPDATE_RunShell("exit 3"), 3);
    // 255 must stay apart from -1, which stands for a command that did not exit by itself.
    EXPECT_EQ(UPDATE_RunShell("exit 255"), 255);
    // $$ is the shell's own process id, so the shell kills itself and leaves no exit status to
    // pass on.
    EXPECT_EQ(UPDATE_RunShell("kill -KILL $$"), -1);
}

TEST(RunProgram, MapsStatusesAndReportsSignals) {
    {
        ArgVector argv{"/bin/sh", "-c", "exit 3"};
        EXPECT_EQ(UPDATE_RunProgram(argv.Data()), 3);
    }
    {
        ArgVector argv{"/bin/true"};
        EXPECT_EQ(UPDATE_RunProgram(argv.Data()), 0);
    }
    {
        ArgVector argv{"/bin/sh", "-c", "kill -TERM $$"};
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_RunProgram(argv.Data()), -1);
        std::string sOut = testing::internal::GetCapturedStdout();
        // SIGTERM is 15. The leading blank in the searched text leaves room for whatever the
        // message puts before it.
        EXPECT_NE(sOut.find(" killed by signal 15\n"), std::string::npos) << sOut;
    }
}

TEST(RunProgram, MissingProgramIsStatusOneWithMessage) {
    // The path doesn't exist, so starting it fails with ENOENT, whose text ends the message.
    // Status 1 alone could also be a program's own exit status; the message makes the difference.
    ArgVector argv{"/nonexistent/program", "arg"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_RunProgram(argv.Data()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to exe cmd No such file or directory\n");
}

TEST(RunProgram, NoSearchOfPath) {
    // A search of PATH would normally find "true" and give 0. Status 1 shows that the bare name is
    // taken as a path.
    ArgVector argv{"true"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_RunProgram(argv.Data()), 1);
    testing::internal::GetCapturedStdout();
}

TEST(RunProgram, ArgumentsArriveUnchangedWithoutAShell) {
    EXPECT_EQ(RunInPrivateDirs(
                  {"/tmp"},
                  [] {
                      // Holds blanks, quotes, a separator and both forms of command substitution,
                      // each of which a shell would act on if it parsed the text.
                      const char* pszOdd = "a b;c'd\"e $(x) `y`";
                      // With -c, the word after the script becomes $0, so the extra "sh" is needed
                      // to make pszOdd arrive as $1. The shell only records the value here: the
                      // result of a quoted "$1" is not parsed again.
                      ArgVector argv{"/bin/sh", "-c", "printf %s \"$1\" > /tmp/arg", "sh", pszOdd};
                      EXPECT_EQ(UPDATE_RunProgram(argv.Data()), 0);
                      char buf[128] = {0};
                      FILE* f = fopen("/tmp/arg", "r");
                      ASSERT_NE(f, nullptr);
                      size_t n = fread(buf, 1, sizeof(buf) - 1, f);
                      fclose(f);
                      EXPECT_EQ(std::string(buf, n), pszOdd);
                  }),
              0);
}

namespace {

// Starts iCount processes whose name (and argument 0) is pszName: copies of
// sleep under that name in the private /tmp. Returns once each has replaced
// its image (its end of a close-on-exec pipe closed), so that it shows
// under the new name.
std::vector<pid_t> StartNamed(const std::string& sPath, int iCount) {
    std::vector<pid_t> pids;
    for (int i = 0; i < iCount; ++i) {
        int aiPipe[2];
        // Close-on-exec lets a successful exec close the child's write end, which is the signal
        // the parent waits for. If no pipe can be made, the list comes back shorter than iCount.
        if (pipe2(aiPipe, O_CLOEXEC) != 0) break;
        pid_t pid = fork();
        if (pid == 0) {
            close(aiPipe[0]);
            // The 30 seconds bound the life of a process that is never stopped. The cast makes the
            // end marker a real pointer, as a variadic call needs.
            execl(sPath.c_str(), sPath.c_str(), "30", static_cast<char*>(nullptr));
            // _exit skips the exit handlers and the flushing of stdio buffers inherited from the
            // test process.
            _exit(127);
        }
        // The parent must drop its own write end first; otherwise the read below would never see
        // the end of the pipe and would block.
        close(aiPipe[1]);
        char c;
        // Nothing is ever written, so the read returns 0 once the write end is closed; only an
        // interrupted read is repeated.
        while (read(aiPipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(aiPipe[0]);
        pids.push_back(pid);
    }
    return pids;
}

void StopAll(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        // Waiting collects the killed child, so no zombie entry stays behind.
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace

TEST(CountPid, CountsProcessesOfAName) {
    EXPECT_EQ(RunInPrivateDirs(
                  {"/tmp"},
                  [] {
                      // The process id keeps the name apart from other processes. Six letters and
                      // up to seven digits also fit the 15 characters Linux keeps of a process
                      // name.
                      std::string sName = "cntpid" + std::to_string(getpid());
                      std::string sPath = "/tmp/" + sName;
                      ASSERT_EQ(UPDATE_RunShell(("cp /bin/sleep " + sPath).c_str()), 0);

                      // None: pidof prints nothing, the count fails.
                      EXPECT_EQ(FUNC_CountPid(sName.c_str()), -1);
                      // The output lies in the run's private directory.
                      const std::string sResult = std::string(UPDATE_WorkDir()) + "/psResult";
                      struct stat st;
                      EXPECT_NE(stat("/tmp/psResult", &st), 0);
                      EXPECT_EQ(stat(sResult.c_str(), &st), 0)
                          << "left in place after an empty read";

                      std::vector<pid_t> one = StartNamed(sPath, 1);
                      EXPECT_EQ(FUNC_CountPid(sName.c_str()), 1);
                      // A successful count deletes its result file, unlike the empty read above.
                      EXPECT_NE(stat(sResult.c_str(), &st), 0) << "removed";

                      std::vector<pid_t> two = StartNamed(sPath, 2);
                      // The first process is still running, so 1 + 2 gives 3.
                      EXPECT_EQ(FUNC_CountPid(sName.c_str()), 3);
                      StopAll(one);
                      StopAll(two);
                  }),
              0);
}

TEST(CountPid, NullNameFails) {
    EXPECT_EQ(FUNC_CountPid(nullptr), -1);
}

TEST(CountPid, NameNeverPassesAShell) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   // If the name reached a shell, the part after the semicolon
                                   // would create the file tested below. Taken as one name it
                                   // matches no process, hence -1.
                                   EXPECT_EQ(FUNC_CountPid("x; touch /tmp/injected"), -1);
                                   struct stat st;
                                   EXPECT_NE(stat("/tmp/injected", &st), 0);
                               }),
              0);
}

TEST(CleanTemp, RemovesTheTemporaryFiles) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   // /tmp/keep is the control: it must outlive both cleaning
                                   // calls.
                                   ASSERT_EQ(UPDATE_RunShell("touch /tmp/Program.bin "
                                                             "/tmp/update_rate.log /tmp/keep"),
                                             0);
                                   // The two calls differ in reach: this one removes the package
                                   // but leaves the rate log, which goes only with
                                   // UPDATE_CleanAll.
                                   EXPECT_EQ(UPDATE_CleanTemp(), 0);
                                   struct stat st;
                                   EXPECT_NE(stat("/tmp/Program.bin", &st), 0);
                                   EXPECT_EQ(stat("/tmp/update_rate.log", &st), 0);
                                   EXPECT_EQ(UPDATE_CleanAll(), 0);
                                   EXPECT_NE(stat("/tmp/update_rate.log", &st), 0);
                                   EXPECT_EQ(stat("/tmp/keep", &st), 0);
                               }),
              0);
}
