#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/io.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace {

std::atomic<int> g_iSignals{0};

void CountSignal(int) {
    g_iSignals.fetch_add(1);
}

// SIGUSR1 interrupts blocking calls (no SA_RESTART) while the scope lasts.
class InterruptingSignal {
  public:
    InterruptingSignal() {
        struct sigaction stAct {};
        stAct.sa_handler = CountSignal;
        sigemptyset(&stAct.sa_mask);
        stAct.sa_flags = 0;
        sigaction(SIGUSR1, &stAct, &m_stOld);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &m_stOld, nullptr); }

  private:
    struct sigaction m_stOld {};
};

// The scheduler state letter of a thread of this process ('S' while it
// sleeps in a blocking call).
char ThreadState(pid_t tid) {
    std::string sPath = "/proc/self/task/" + std::to_string(tid) + "/stat";
    UniqueFile file(fopen(sPath.c_str(), "r"));
    if (!file) return '?';
    char szLine[512] = {};
    if (!fgets(szLine, sizeof(szLine), file.get())) return '?';
    const char* p = strrchr(szLine, ')');
    return p && p[1] == ' ' ? p[2] : '?';
}

// Signals the thread once it sleeps in its blocking call, then runs pfnAfter.
template <typename F>
void InterruptWhenBlocked(pthread_t thread, const std::atomic<pid_t>& tid, F pfnAfter) {
    while (tid.load() == 0) sched_yield();
    for (;;) {
        char cState = ThreadState(tid.load());
        if (cState == 'S') break;
        // Without the thread's state the signal could come too early: the
        // test then fails instead of passing without an interruption.
        if (cState == '?') {
            ADD_FAILURE() << "no /proc/self/task state";
            break;
        }
        sched_yield();
    }
    int iBefore = g_iSignals.load();
    pthread_kill(thread, SIGUSR1);
    while (g_iSignals.load() == iBefore) sched_yield();
    pfnAfter();
}

}  // namespace

// Each read of a packet socket returns one packet: three short reads make
// the whole.
TEST(PlatformIo, ReadAllJoinsShortReads) {
    int aiSock[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, aiSock), 0);
    UniqueFd fdRead(aiSock[0]);
    UniqueFd fdWrite(aiSock[1]);
    for (const char* psz : {"abc", "defgh", "ij"}) {
        ASSERT_EQ(write(fdWrite.get(), psz, strlen(psz)), static_cast<ssize_t>(strlen(psz)));
    }
    char szBuf[11] = {};
    EXPECT_EQ(PLATFORM_ReadAll(fdRead.get(), szBuf, 10), 10);
    EXPECT_STREQ(szBuf, "abcdefghij");
}

// The end of the file ends the read: the count is what there was.
TEST(PlatformIo, ReadAllStopsAtTheEnd) {
    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    UniqueFd fdRead(aiPipe[0]);
    UniqueFd fdWrite(aiPipe[1]);
    ASSERT_EQ(write(fdWrite.get(), "xyz", 3), 3);
    fdWrite.reset();
    char szBuf[16] = {};
    EXPECT_EQ(PLATFORM_ReadAll(fdRead.get(), szBuf, sizeof(szBuf)), 3);
    EXPECT_STREQ(szBuf, "xyz");
    EXPECT_EQ(PLATFORM_ReadAll(fdRead.get(), szBuf, sizeof(szBuf)), 0);
}

TEST(PlatformIo, FailuresAreReported) {
    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    UniqueFd fdRead(aiPipe[0]);
    UniqueFd fdWrite(aiPipe[1]);
    char c = 0;
    errno = 0;
    EXPECT_EQ(PLATFORM_ReadAll(fdWrite.get(), &c, 1), -1);  // a write end cannot be read
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(PLATFORM_WriteAll(fdRead.get(), "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
}

// A read that a signal interrupts before any data came is repeated.
TEST(PlatformIo, ReadAllRepeatsAnInterruptedRead) {
    InterruptingSignal stSignal;
    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    UniqueFd fdRead(aiPipe[0]);
    UniqueFd fdWrite(aiPipe[1]);

    std::atomic<pid_t> tid{0};
    ssize_t lGot = 0;
    char szBuf[9] = {};
    std::thread reader([&] {
        tid.store(gettid());
        lGot = PLATFORM_ReadAll(fdRead.get(), szBuf, 8);
    });
    InterruptWhenBlocked(reader.native_handle(), tid,
                         [&] { ASSERT_EQ(write(fdWrite.get(), "12345678", 8), 8); });
    reader.join();
    EXPECT_EQ(lGot, 8);
    EXPECT_STREQ(szBuf, "12345678");
}

// One read: one packet of a packet socket, however much room there is; a
// signal before any data came does not end it.
TEST(PlatformIo, ReadOnceIsOneReadRepeatedOnlyWhenInterrupted) {
    InterruptingSignal stSignal;
    int aiSock[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, aiSock), 0);
    UniqueFd fdRead(aiSock[0]);
    UniqueFd fdWrite(aiSock[1]);

    std::atomic<pid_t> tid{0};
    ssize_t lGot = 0;
    char szBuf[16] = {};
    std::thread reader([&] {
        tid.store(gettid());
        lGot = PLATFORM_ReadOnce(fdRead.get(), szBuf, sizeof(szBuf) - 1);
    });
    InterruptWhenBlocked(reader.native_handle(), tid, [&] {
        ASSERT_EQ(write(fdWrite.get(), "abc", 3), 3);
        ASSERT_EQ(write(fdWrite.get(), "defg", 4), 4);
    });
    reader.join();
    EXPECT_EQ(lGot, 3);
    EXPECT_STREQ(szBuf, "abc");
    EXPECT_EQ(PLATFORM_ReadOnce(fdRead.get(), szBuf, sizeof(szBuf) - 1), 4);
    fdWrite.reset();
    EXPECT_EQ(PLATFORM_ReadOnce(fdRead.get(), szBuf, sizeof(szBuf) - 1), 0);
}

// A write into a full pipe that a signal interrupts has written part (or
// nothing) of its data; the rest follows.
TEST(PlatformIo, WriteAllContinuesAnInterruptedWrite) {
    InterruptingSignal stSignal;
    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    UniqueFd fdRead(aiPipe[0]);
    UniqueFd fdWrite(aiPipe[1]);
    int iCapacity = fcntl(fdWrite.get(), F_GETPIPE_SZ);
    ASSERT_GT(iCapacity, 0);

    std::vector<unsigned char> vData(static_cast<size_t>(iCapacity) * 3);
    for (size_t i = 0; i < vData.size(); ++i) vData[i] = static_cast<unsigned char>(i * 7);
    std::atomic<pid_t> tid{0};
    ssize_t lPut = 0;
    std::thread writer([&] {
        tid.store(gettid());
        lPut = PLATFORM_WriteAll(fdWrite.get(), vData.data(), vData.size());
    });
    std::vector<unsigned char> vGot(vData.size());
    ssize_t lGot = 0;
    InterruptWhenBlocked(writer.native_handle(), tid,
                         [&] { lGot = PLATFORM_ReadAll(fdRead.get(), vGot.data(), vGot.size()); });
    writer.join();
    EXPECT_EQ(lPut, static_cast<ssize_t>(vData.size()));
    EXPECT_EQ(lGot, static_cast<ssize_t>(vData.size()));
    EXPECT_TRUE(vGot == vData);
}

// A write end whose reader has gone: nothing written, the failure and its
// errno.
TEST(PlatformIo, WriteAllReportsABrokenPipe) {
    signal(SIGPIPE, SIG_IGN);
    int aiSock[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aiSock), 0);
    UniqueFd fdRead(aiSock[0]);
    UniqueFd fdWrite(aiSock[1]);
    fdRead.reset();
    errno = 0;
    EXPECT_EQ(PLATFORM_WriteAll(fdWrite.get(), "abc", 3), -1);
    EXPECT_EQ(errno, EPIPE);
    signal(SIGPIPE, SIG_DFL);
}

TEST(PlatformIo, SelfExePathFitsOrIsRefused) {
    char szPath[PLATFORM_EXE_PATH_SIZE] = {};
    ASSERT_EQ(PLATFORM_SelfExePath(szPath, sizeof(szPath)), 0);
    char* pszReal = realpath("/proc/self/exe", nullptr);
    ASSERT_NE(pszReal, nullptr);
    EXPECT_STREQ(szPath, pszReal);
    size_t ulLen = strlen(pszReal);
    free(pszReal);

    // Exactly the room for the path and its NUL, and one byte less.
    std::vector<char> vFit(ulLen + 1, 'x');
    EXPECT_EQ(PLATFORM_SelfExePath(vFit.data(), vFit.size()), 0);
    EXPECT_STREQ(vFit.data(), szPath);
    std::vector<char> vShort(ulLen, 'x');
    EXPECT_EQ(PLATFORM_SelfExePath(vShort.data(), vShort.size()), ENAMETOOLONG);
    EXPECT_EQ(vShort[0], '\0');
    EXPECT_EQ(PLATFORM_SelfExePath(vShort.data(), 0), ENAMETOOLONG);
}

TEST(PlatformText, AppendWordKeepsWholeWordsOnly) {
    struct Case {
        const char* pszStart;
        const char* pszWord;
        bool bAppended;
        const char* pszWanted;
    };
    // A buffer of 8 bytes: 7 characters and the NUL.
    const Case kCases[] = {
        {"", "abc", true, "abc "},       {"ab ", "cde", true, "ab cde "},
        {"ab ", "cdef", false, "ab "},  // "ab cdef " would need 9 bytes
        {"abcdef", "", true, "abcdef "}, {"abcdefg", "", false, "abcdefg"},
    };
    for (const Case& c : kCases) {
        char szBuf[8] = {};
        PLATFORM_CopyText(szBuf, c.pszStart);
        EXPECT_EQ(PLATFORM_AppendWord(szBuf, sizeof(szBuf), c.pszWord), c.bAppended)
            << c.pszStart << "+" << c.pszWord;
        EXPECT_STREQ(szBuf, c.pszWanted) << c.pszStart << "+" << c.pszWord;
    }
}

TEST(PlatformText, AppendTextCutsAtTheEnd) {
    char szBuf[6] = {};
    PLATFORM_AppendText(szBuf, sizeof(szBuf), "abc");
    PLATFORM_AppendText(szBuf, sizeof(szBuf), "defg");
    EXPECT_STREQ(szBuf, "abcde");
    PLATFORM_AppendText(szBuf, sizeof(szBuf), "x");
    EXPECT_STREQ(szBuf, "abcde");
}
