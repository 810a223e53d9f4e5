// Runs a test body in a forked child that has its own mount namespace with a
// fresh tmpfs over each named directory, so code that writes fixed device
// paths ("/tmp/psResult", "/var/log/update.log", ...) never touches the host.
// The body uses the usual EXPECT_/ASSERT_ macros; the child's exit status
// carries whether any of them failed: EXPECT_EQ(RunInPrivateDirs({"/tmp"}, [] { ... }), 0).
// The running test program stays at its path (code that copies itself reads
// it there), also when the build tree lies under one of the directories.
// Needs root (as the test suite runs). A set-up step that fails in the child
// (the host gives no mount namespace, "/" is no mount point, /proc is
// missing) becomes a test failure that names the step, the errno text and
// what the host must provide.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

// The child's status when a set-up step failed (its text went to the parent).
constexpr int kPrivateDirsSetupFailed = 90;

// In the child: hands the parent "STEP PATH: errno text (HINT)" and ends.
[[noreturn]] inline void PrivateDirsSetupFailed(int fdReport, const char* pszStep,
                                                const std::string& sPath, const char* pszHint) {
    std::string sText = std::string(pszStep) + (sPath.empty() ? "" : " " + sPath) + ": " +
                        strerror(errno) + " (" + pszHint + ")";
    ssize_t lDone = write(fdReport, sText.data(), sText.size());
    (void)lDone;
    _exit(kPrivateDirsSetupFailed);
}

template <typename Body>
int RunInPrivateDirs(std::initializer_list<const char*> dirs, Body body) {
    static const char kNeedRoot[] = "run the tests as root in a container or virtual machine";
    static const char kNeedRealRoot[] =
        "\"/\" must be the root of its mount namespace: run in a container or virtual "
        "machine, not in a plain chroot";
    static const char kNeedProc[] = "/proc must be mounted";
    int afdReport[2];
    if (pipe2(afdReport, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "RunInPrivateDirs: pipe: " << strerror(errno);
        return -1;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "RunInPrivateDirs: fork: " << strerror(errno);
        close(afdReport[0]);
        close(afdReport[1]);
        return -1;
    }
    if (pid == 0) {
        close(afdReport[0]);
        const int fdReport = afdReport[1];
        if (unshare(CLONE_NEWNS) != 0) {
            PrivateDirsSetupFailed(fdReport, "unshare(CLONE_NEWNS)", "", kNeedRoot);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            PrivateDirsSetupFailed(fdReport, "making the mounts private from", "/", kNeedRealRoot);
        }
        char szExe[PATH_MAX] = {0};
        ssize_t lExe = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
        if (lExe <= 0) PrivateDirsSetupFailed(fdReport, "readlink", "/proc/self/exe", kNeedProc);
        // By path: the executable's own link leads into the mounts of the
        // namespace it started in, which cannot be bound here.
        int fdExe = open(szExe, O_PATH | O_CLOEXEC);
        if (fdExe < 0) PrivateDirsSetupFailed(fdReport, "open", szExe, kNeedProc);
        for (const char* dir : dirs) {
            // A directory the host lacks is never created there: the tmpfs
            // goes over its nearest existing ancestor (inside this namespace
            // only) and the directory is made on that tmpfs.
            std::string sMount = dir;
            struct stat st;
            while (stat(sMount.c_str(), &st) != 0 && sMount.size() > 1) {
                sMount.erase(sMount.find_last_of('/') == 0 ? 1 : sMount.find_last_of('/'));
            }
            // Room for a copy of the running test program (the self-copy
            // case): a sanitizer build's is over 64 MiB.
            if (mount("tmpfs", sMount.c_str(), "tmpfs", 0, "size=256m") != 0) {
                PrivateDirsSetupFailed(fdReport, "mounting a tmpfs on", sMount, kNeedRoot);
            }
            std::string sPath;
            for (const char* p = dir; *p; ++p) {
                sPath += *p;
                if (p[1] == '/' || p[1] == '\0') mkdir(sPath.c_str(), 0755);
            }
        }
        struct stat stExe;
        if (stat(szExe, &stExe) != 0) {
            // Hidden by a tmpfs: the file bound back at the same path.
            std::string sPath = szExe;
            for (size_t i = 1; (i = sPath.find('/', i)) != std::string::npos; ++i) {
                mkdir(sPath.substr(0, i).c_str(), 0755);
            }
            int fdPlace = open(szExe, O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
            if (fdPlace < 0) PrivateDirsSetupFailed(fdReport, "creating", szExe, kNeedRoot);
            close(fdPlace);
            std::string sSource = "/proc/self/fd/" + std::to_string(fdExe);
            if (mount(sSource.c_str(), szExe, nullptr, MS_BIND, nullptr) != 0) {
                PrivateDirsSetupFailed(fdReport, "binding the test program back at", szExe,
                                       kNeedRoot);
            }
        }
        close(fdExe);
        close(fdReport);
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(afdReport[1]);
    std::string sSetup;
    char acBuf[512];
    ssize_t lRead;
    while ((lRead = read(afdReport[0], acBuf, sizeof(acBuf))) > 0) sSetup.append(acBuf, lRead);
    close(afdReport[0]);
    int iStatus = 0;
    if (waitpid(pid, &iStatus, 0) != pid) {
        ADD_FAILURE() << "RunInPrivateDirs: waitpid: " << strerror(errno);
        return -1;
    }
    if (!sSetup.empty()) ADD_FAILURE() << "RunInPrivateDirs: " << sSetup;
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}
