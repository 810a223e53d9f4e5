/*
 * Checks the platform file helpers against real files, links, directories and owners, built under
 * the /tmp that RunInPrivateDirs is asked to provide. Two tests are tables: a row's setup function
 * lays out the files, then one shared body calls the helper and compares the outcome. The other
 * three run a single body each. Setup gives files to root or to another uid, so the bodies need
 * the right to change owners. A body's result reaches the test through the return value of
 * RunInPrivateDirs, expected to be 0.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/io.h"
#include "private_dirs.h"
#include "test_files.h"

namespace {

// Stands for "not root": chown takes the bare number, so no account with this uid has to exist.
constexpr uid_t kUser = 1000;

// Looks at the name itself: a dangling link exists here, where stat would report it missing.
bool Exists(const std::string& sPath) {
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0;
}

// The mode is set by chmod because creation alone would be subject to the umask. A failed
// assertion leaves only this helper: the failure is recorded and the caller goes on.
void MakeFile(const std::string& sPath, mode_t mode, uid_t uid = 0) {
    WriteFile(sPath, "#!/bin/sh\n");
    ASSERT_EQ(chmod(sPath.c_str(), mode), 0);
    ASSERT_EQ(lchown(sPath.c_str(), uid, uid), 0);
}

void MakeDir(const std::string& sPath, mode_t mode, uid_t uid = 0) {
    ASSERT_EQ(mkdir(sPath.c_str(), mode), 0);
    // mkdir applies the umask (0777 under umask 022 becomes 0755), so the wanted mode is set again
    // here.
    ASSERT_EQ(chmod(sPath.c_str(), mode), 0);
    ASSERT_EQ(chown(sPath.c_str(), uid, uid), 0);
}

// The target is stored as text, so it may be relative or missing. lchown changes the owner of the
// link; chown would change the target's.
void MakeLink(const std::string& sPath, const std::string& sTarget, uid_t uid = 0) {
    ASSERT_EQ(symlink(sTarget.c_str(), sPath.c_str()), 0);
    ASSERT_EQ(lchown(sPath.c_str(), uid, uid), 0);
}

// Inode of the name itself, links not followed; 0 when there is nothing to look at.
ino_t Inode(const std::string& sPath) {
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(PlatformFiles, RootOnlyProgramIsOneNobodyButRootCanChangeOrReplace) {
    struct Case {
        const char* pszWhat;
        std::function<void()> fnSetup;  // builds /tmp/t/... on a fresh /tmp
        const char* pszPath;
        bool bTrusted;
    };
    const std::vector<Case> cases = {
        {"root's program", [] { MakeFile("/tmp/t/p", 0755); }, "/tmp/t/p", true},
        {"writable by all", [] { MakeFile("/tmp/t/p", 0777); }, "/tmp/t/p", false},
        {"writable by its group", [] { MakeFile("/tmp/t/p", 0775); }, "/tmp/t/p", false},
        {"not executable", [] { MakeFile("/tmp/t/p", 0644); }, "/tmp/t/p", false},
        {"another user's", [] { MakeFile("/tmp/t/p", 0755, kUser); }, "/tmp/t/p", false},
        {"a directory", [] { MakeDir("/tmp/t/p", 0755); }, "/tmp/t/p", false},
        {"missing", [] {}, "/tmp/t/p", false},
        {"relative path", [] { MakeFile("/tmp/t/p", 0755); }, "tmp/t/p", false},
        {"root's link to root's program",
         [] {
             MakeFile("/tmp/t/p", 0755);
             MakeLink("/tmp/t/l", "/tmp/t/p");
         },
         "/tmp/t/l", true},
        {"relative links through a directory link",
         [] {
             // Resolves in steps: dl leads to /tmp/t/d, ".." goes back to /tmp/t, and "d/./p" ends
             // at /tmp/t/d/p. Every link and directory passed is root's.
             MakeDir("/tmp/t/d", 0755);
             MakeFile("/tmp/t/d/p", 0755);
             MakeLink("/tmp/t/dl", "d");
             MakeLink("/tmp/t/l", "dl/../d/./p");
         },
         "/tmp/t/l", true},
        {"another user's link to root's program",
         [] {
             // The program alone would pass, as in the first row; the owner of the link decides.
             MakeFile("/tmp/t/p", 0755);
             MakeLink("/tmp/t/l", "/tmp/t/p", kUser);
         },
         "/tmp/t/l", false},
        {"root's link to another user's program",
         [] {
             MakeFile("/tmp/t/p", 0755, kUser);
             MakeLink("/tmp/t/l", "p");
         },
         "/tmp/t/l", false},
        {"in another user's directory",
         [] {
             // The owner of a directory can rename or remove root's file in it and put another
             // under that name.
             MakeDir("/tmp/t/d", 0755, kUser);
             MakeFile("/tmp/t/d/p", 0755);
         },
         "/tmp/t/d/p", false},
        {"link into another user's directory",
         [] {
             // The given path never mentions this directory, so it has to be judged while
             // following the link.
             MakeDir("/tmp/t/d", 0755, kUser);
             MakeFile("/tmp/t/d/p", 0755);
             MakeLink("/tmp/t/l", "/tmp/t/d/p");
         },
         "/tmp/t/l", false},
        {"in a directory writable by all",
         [] {
             MakeDir("/tmp/t/d", 0777);
             MakeFile("/tmp/t/d/p", 0755);
         },
         "/tmp/t/d/p", false},
        {"in a sticky directory writable by all",
         [] {
             // With the sticky bit, only the owner of the entry, the owner of the directory or
             // root may rename or remove it, and here both owners are root.
             MakeDir("/tmp/t/d", 01777);
             MakeFile("/tmp/t/d/p", 0755);
         },
         "/tmp/t/d/p", true},
        {"root's program with a second name in a sticky directory",
         [] {
             // Same owner, mode and directory as in the row above; only the link count of 2
             // differs.
             MakeDir("/tmp/t/d", 01777);
             MakeFile("/tmp/t/p", 0755);
             ASSERT_EQ(link("/tmp/t/p", "/tmp/t/d/p"), 0);
         },
         "/tmp/t/d/p", false},
        {"a link to root's program with a second name",
         [] {
             // Differs from the accepted link to root's program only by the extra name p2.
             MakeFile("/tmp/t/p", 0755);
             ASSERT_EQ(link("/tmp/t/p", "/tmp/t/p2"), 0);
             MakeLink("/tmp/t/l", "/tmp/t/p");
         },
         "/tmp/t/l", false},
        {"a link loop",
         [] {
             // Neither name ever reaches a file, so the lookup has to give up instead of following
             // forever.
             MakeLink("/tmp/t/a", "b");
             MakeLink("/tmp/t/b", "a");
         },
         "/tmp/t/a", false},
        {"the path ends in a directory", [] { MakeDir("/tmp/t/d", 0755); }, "/tmp/t/d/.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // A new call for each row: the rows reuse the same names, and mkdir of /tmp/t would fail
        // on leftovers.
        EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                                   [&] {
                                       // Every path runs through /tmp, so without the sticky bit
                                       // even the rows expected to pass would lie below a
                                       // directory open to all.
                                       ASSERT_EQ(chmod("/tmp", 01777), 0);
                                       MakeDir("/tmp/t", 0755);
                                       c.fnSetup();
                                       // From the root directory "tmp/t/p" names the file just
                                       // made, so that row is refused for being relative, not for
                                       // being missing.
                                       ASSERT_EQ(chdir("/"), 0);
                                       EXPECT_EQ(PLATFORM_IsRootOnlyProgram(c.pszPath), c.bTrusted);
                                   }),
                  0);
    }
}

TEST(PlatformFiles, CreateAfreshReplacesWhateverHadTheNameAndWritesThroughNothing) {
    struct Case {
        const char* pszWhat;
        std::function<void()> fnSetup;
    };
    const std::vector<Case> cases = {
        {"nothing there", [] {}},
        {"another user's file writable by all", [] { MakeFile("/tmp/f", 0777, kUser); }},
        {"a hard link to a root file", [] { ASSERT_EQ(link("/tmp/keep", "/tmp/f"), 0); }},
        {"a symbolic link to a root file", [] { MakeLink("/tmp/f", "/tmp/keep"); }},
        {"a dangling symbolic link", [] { MakeLink("/tmp/f", "/tmp/none"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                                   [&] {
                                       // Made before the setup, since two rows link to it; a write
                                       // through either link would show up in its content.
                                       WriteFile("/tmp/keep", "keep\n");
                                       c.fnSetup();
                                       ino_t ulBefore = Inode("/tmp/f");
                                       WriteFile("/tmp/src", "fresh bytes\n");
                                       ASSERT_EQ(PLATFORM_CopyAfresh("/tmp/src", "/tmp/f", 0755),
                                                 0);
                                       struct stat st {};
                                       // lstat, so that a symbolic link left under the name fails
                                       // the regular file check.
                                       ASSERT_EQ(lstat("/tmp/f", &st), 0);
                                       EXPECT_TRUE(S_ISREG(st.st_mode));
                                       EXPECT_EQ(st.st_uid, 0u);
                                       EXPECT_EQ(st.st_nlink, 1u);
                                       // The other user's file started as 0777; reusing it without
                                       // a mode change would leave these bits set.
                                       EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
                                       EXPECT_NE(st.st_ino, ulBefore);
                                       EXPECT_EQ(ReadFile("/tmp/f"), "fresh bytes\n");
                                       EXPECT_EQ(ReadFile("/tmp/keep"), "keep\n");
                                       // Opening the dangling link for creation would have made
                                       // its target.
                                       EXPECT_FALSE(Exists("/tmp/none"));
                                   }),
                  0);
    }
}

TEST(PlatformFiles, CreateAfreshFailsWhereTheNameCannotBeTaken) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   // A directory with something in it cannot simply be unlinked,
                                   // and its content has to survive the attempt.
                                   MakeDir("/tmp/d", 0755);
                                   MakeFile("/tmp/d/inside", 0644);
                                   errno = 0;
                                   EXPECT_EQ(PLATFORM_CreateAfresh("/tmp/d", 0755), -1);
                                   EXPECT_NE(errno, 0);
                                   EXPECT_TRUE(Exists("/tmp/d/inside"));
                                   // A missing source must not leave an empty destination behind.
                                   EXPECT_NE(PLATFORM_CopyAfresh("/tmp/missing", "/tmp/f", 0755),
                                             0);
                                   EXPECT_FALSE(Exists("/tmp/f"));
                               }),
              0);
}

TEST(PlatformFiles, RunningExecutableIsTheFileItselfNotALinkOrACopy) {
    EXPECT_EQ(RunInPrivateDirs(
                  {"/tmp"},
                  [] {
                      char szExe[PATH_MAX] = {};
                      ASSERT_EQ(PLATFORM_SelfExePath(szExe, sizeof(szExe)), 0);
                      EXPECT_TRUE(PLATFORM_IsRunningExecutable(szExe));
                      ASSERT_EQ(PLATFORM_CopyAfresh(PLATFORM_SELF_EXE, "/tmp/copy", 0755), 0);
                      // Equal bytes but a different answer below: identity counts, not content.
                      EXPECT_EQ(ReadFile("/tmp/copy"), ReadFile(szExe));
                      EXPECT_FALSE(PLATFORM_IsRunningExecutable("/tmp/copy"));
                      // The link leads to the running program, yet the name is not the file
                      // itself.
                      MakeLink("/tmp/link", szExe);
                      EXPECT_FALSE(PLATFORM_IsRunningExecutable("/tmp/link"));
                      EXPECT_FALSE(PLATFORM_IsRunningExecutable("/tmp/none"));
                  }),
              0);
}

TEST(PlatformFiles, TheRunningExecutableIsNeverReplacedUnderItself) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   char szExe[PATH_MAX] = {};
                                   ASSERT_EQ(PLATFORM_SelfExePath(szExe, sizeof(szExe)), 0);
                                   // Known as the running executable first:
                                   // a wrong answer there must not cost the
                                   // test its own program.
                                   ASSERT_TRUE(PLATFORM_IsRunningExecutable(szExe));
                                   std::string sBefore = ReadFile(szExe);
                                   ino_t ulBefore = Inode(szExe);
                                   errno = 0;
                                   EXPECT_EQ(PLATFORM_CreateAfresh(szExe, 0755), -1);
                                   // ETXTBSY sets this refusal apart from other failures to take a
                                   // name.
                                   EXPECT_EQ(errno, ETXTBSY);
                                   // Same inode and same bytes: the program was neither replaced
                                   // nor truncated.
                                   EXPECT_EQ(Inode(szExe), ulBefore);
                                   EXPECT_EQ(ReadFile(szExe), sBefore);
                               }),
              0);
}
