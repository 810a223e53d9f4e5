// Runs a test body in a forked child that has its own mount namespace with a
// fresh tmpfs over each named directory, so code that writes fixed device
// paths ("/tmp/psResult", "/var/log/update.log", ...) never touches the host.
// The body uses the usual EXPECT_/ASSERT_ macros; the child's exit status
// carries whether any of them failed: EXPECT_EQ(RunInPrivateDirs({"/tmp"}, [] { ... }), 0).
// The running test program stays at its path (code that copies itself reads
// it there), also when the build tree lies under one of the directories.
// Needs root (as the test suite runs).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

template <typename Body>
int RunInPrivateDirs(std::initializer_list<const char*> dirs, Body body) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0) _exit(90);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
        char szExe[PATH_MAX] = {0};
        ssize_t lExe = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
        // By path: the executable's own link leads into the mounts of the
        // namespace it started in, which cannot be bound here.
        int fdExe = lExe > 0 ? open(szExe, O_PATH | O_CLOEXEC) : -1;
        if (lExe <= 0 || fdExe < 0) _exit(93);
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
            if (mount("tmpfs", sMount.c_str(), "tmpfs", 0, "size=256m") != 0) _exit(92);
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
            if (fdPlace < 0) _exit(94);
            close(fdPlace);
            std::string sSource = "/proc/self/fd/" + std::to_string(fdExe);
            if (mount(sSource.c_str(), szExe, nullptr, MS_BIND, nullptr) != 0) _exit(95);
        }
        close(fdExe);
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int iStatus = 0;
    if (waitpid(pid, &iStatus, 0) != pid) return -1;
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}
