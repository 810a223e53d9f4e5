/*
 * Checks the table of fixed names under /tmp and the functions that open, create or accept files
 * by those names while running as root. The file tests run their bodies through RunInPrivateDirs
 * on "/tmp" and expect 0 back, so the planted files stay out of the real directory. A typical test
 * writes /tmp/keep, plants something at a listed name, calls the function and then compares inode,
 * owner and content. The inode tells whether a name was kept, replaced or removed, and /tmp/keep
 * shows whether a link was followed.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "entry/update_tmp_names.h"
#include "platform/owners.h"
#include "private_dirs.h"
#include "test_files.h"

namespace {

constexpr uid_t kUser = 1000;
constexpr const char* kRate = "/tmp/update_rate.log";
constexpr const char* kPackage = "/tmp/Program.bin";

// Looks at the name itself and not at what a link points to. A missing name comes back with inode
// 0, which the tests use as their sign for "nothing there".
struct stat Lstat(const std::string& sPath) {
    struct stat st {};
    if (lstat(sPath.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

// The chmod sets the mode exactly, whatever the umask took away when the file was made. It follows
// symbolic links, so this helper is for files and directories. A failing ASSERT leaves this helper
// but not the test that called it.
void Own(const char* pszPath, uid_t uid, mode_t mode) {
    ASSERT_EQ(lchown(pszPath, uid, uid), 0);
    ASSERT_EQ(chmod(pszPath, mode), 0);
}

// What a local user may have put at a fixed name before the run.
struct PLANT_S {
    const char* pszWhat;
    std::function<void(const char*)> fnPlant;
};

// The link rows need /tmp/keep to exist before they are planted, above all the hard link, which
// cannot be made to a missing file. The list is built once and shared by later calls.
const std::vector<PLANT_S>& Plants() {
    static const std::vector<PLANT_S> kPlants = {
        {"a symbolic link to a root file",
         [](const char* p) { ASSERT_EQ(symlink("/tmp/keep", p), 0); }},
        {"a dangling symbolic link", [](const char* p) { ASSERT_EQ(symlink("/tmp/none", p), 0); }},
        {"a hard link to a root file", [](const char* p) { ASSERT_EQ(link("/tmp/keep", p), 0); }},
        {"a FIFO", [](const char* p) { ASSERT_EQ(mkfifo(p, 0666), 0); }},
        {"a directory of theirs",
         [](const char* p) {
             ASSERT_EQ(mkdir(p, 0777), 0);
             Own(p, kUser, 0777);
         }},
        {"a file of theirs",
         [](const char* p) {
             // Ends as a regular file of user 1000 with one name, the one plant that a rewrite
             // replaces instead of refusing.
             WriteFile(p, "theirs\n");
             Own(p, kUser, 0666);
         }},
    };
    return kPlants;
}

}  // namespace

TEST(TmpNames, EveryRowIsOneNameDirectlyInTmpWithItsUsesAndWhy) {
    size_t ulCount = 0;
    const UPDATE_TMP_NAME_S* pstRows = UPDATE_TmpNames(&ulCount);
    ASSERT_EQ(ulCount, static_cast<size_t>(UPDATE_TMP_NAME_COUNT));
    std::set<std::string> seen;
    for (size_t i = 0; i < ulCount; ++i) {
        const std::string sPath = pstRows[i].pszPath;
        SCOPED_TRACE(sPath);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The next search starts at 5, just behind "/tmp/", and finds any further slash.
        EXPECT_EQ(sPath.rfind("/tmp/", 0), 0u);
        EXPECT_EQ(sPath.find('/', 5), std::string::npos);
        EXPECT_TRUE(seen.insert(sPath).second) << "listed twice";
        EXPECT_NE(pstRows[i].uUses, 0u);
        EXPECT_GT(strlen(pstRows[i].pszWhy), 0u);
        // Compares addresses: the lookup must return the table's own row, not an equal one found
        // under another index.
        EXPECT_EQ(UPDATE_TmpFind(sPath.c_str()), &pstRows[i]);
    }
    char szUses[64];
    // The names are joined by commas without spaces, in a fixed order of the use bits.
    EXPECT_STREQ(UPDATE_TmpUsesText(UPDATE_TMP_CREATE | UPDATE_TMP_REMOVE, szUses, sizeof(szUses)),
                 "create,remove");
    EXPECT_STREQ(UPDATE_TmpUsesText(UPDATE_TMP_REWRITE | UPDATE_TMP_READ | UPDATE_TMP_RUN, szUses,
                                    sizeof(szUses)),
                 "rewrite,read,run");
}

TEST(TmpNames, DoorsRefuseWhatTheRowDoesNotAllowAndNamesOutsideTheTable) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   // Cleared before each call, so that an EPERM seen afterwards
                                   // must come from that call.
                                   errno = 0;
                                   EXPECT_EQ(UPDATE_TmpRewrite(UPDATE_TMP_TOOL, 0, 0644), -1);
                                   EXPECT_EQ(errno, EPERM);
                                   errno = 0;
                                   EXPECT_EQ(UPDATE_TmpCreate(UPDATE_TMP_REBOOT_HELPER, 0644), -1);
                                   EXPECT_EQ(errno, EPERM);
                                   errno = 0;
                                   EXPECT_EQ(UPDATE_TmpCreateAt("/tmp/unlisted", 0644), -1);
                                   EXPECT_EQ(errno, EPERM);
                                   // The refusal must come before the file is made, so no trace of
                                   // the name may be left.
                                   EXPECT_EQ(Lstat("/tmp/unlisted").st_ino, 0u);
                                   // A listed name, and one further down, are made.
                                   int iFd = UPDATE_TmpCreateAt(kPackage, 0644);
                                   EXPECT_GE(iFd, 0);
                                   close(iFd);
                                   // A path below a subdirectory is not in the table and is still
                                   // allowed; the refusal above concerns names that lie directly
                                   // in /tmp.
                                   ASSERT_EQ(mkdir("/tmp/sub", 0700), 0);
                                   iFd = UPDATE_TmpCreateAt("/tmp/sub/f", 0644);
                                   EXPECT_GE(iFd, 0);
                                   close(iFd);
                               }),
              0);
}

TEST(TmpNames, RewriteInPlaceWritesOnlyARegularFileOfItsOwnAndNeverBlocks) {
    for (const PLANT_S& stPlant : Plants()) {
        SCOPED_TRACE(stPlant.pszWhat);
        EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                                   [&] {
                                       // Written before the plant, because the hard link needs an
                                       // existing target and because its text shows afterwards
                                       // whether a link was written through.
                                       WriteFile("/tmp/keep", "keep\n");
                                       stPlant.fnPlant(kRate);
                                       const struct stat stBefore = Lstat(kRate);
                                       // A FIFO or anything else that blocked would end the
                                       // child here.
                                       alarm(10);
                                       UniqueFd fd(UPDATE_TmpRewrite(UPDATE_TMP_RATE, 0, 0644));
                                       alarm(0);
                                       const struct stat stAfter = Lstat(kRate);
                                       // True for one plant, the user's own regular file. The hard
                                       // link to /tmp/keep has two names and belongs to root, so
                                       // it takes the other branch and must be refused.
                                       if (S_ISREG(stBefore.st_mode) && stBefore.st_uid == kUser &&
                                           stBefore.st_nlink == 1) {
                                           // Another user's file: a new one of root's.
                                           ASSERT_TRUE(fd);
                                           // A different inode shows that the old file was
                                           // replaced and not just given a new owner. A descriptor
                                           // the user still held would refer to the old inode.
                                           EXPECT_NE(stAfter.st_ino, stBefore.st_ino);
                                           EXPECT_EQ(stAfter.st_uid, 0u);
                                           EXPECT_TRUE(S_ISREG(stAfter.st_mode));
                                       } else {
                                           // For the other plants the call must fail and leave the
                                           // name as it was, with the same inode.
                                           EXPECT_FALSE(fd);
                                           EXPECT_EQ(stAfter.st_ino, stBefore.st_ino);
                                       }
                                       EXPECT_EQ(ReadFile("/tmp/keep"), "keep\n");
                                       // Opening a dangling link with O_CREAT would make its
                                       // target, so the target must still be missing.
                                       EXPECT_EQ(Lstat("/tmp/none").st_ino, 0u);
                                   }),
                  0);
    }
}

TEST(TmpNames, RewriteInPlaceRefusesAFifoThatHasAReader) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   ASSERT_EQ(mkfifo(kRate, 0666), 0);
                                   // Opening a FIFO for writing with O_NONBLOCK fails by itself
                                   // when nobody reads it. With this reader in place it would
                                   // succeed, so the refusal has to come from the file's type.
                                   // O_NONBLOCK here lets the reader open without waiting for a
                                   // writer.
                                   UniqueFd fdReader(open(kRate, O_RDONLY | O_NONBLOCK));
                                   ASSERT_TRUE(fdReader);
                                   alarm(10);
                                   UniqueFd fd(UPDATE_TmpRewrite(UPDATE_TMP_RATE, 0, 0644));
                                   alarm(0);
                                   EXPECT_FALSE(fd);
                               }),
              0);
}

TEST(TmpNames, RewriteInPlaceKeepsItsOwnFileAndMakesAMissingOne) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   {
                                       // This descriptor is closed at the end of its block, so the
                                       // second call starts from the file alone.
                                       UniqueFd fd(UPDATE_TmpRewrite(UPDATE_TMP_RATE, 0, 0644));
                                       ASSERT_TRUE(fd);
                                       ASSERT_EQ(write(fd.get(), "5", 1), 1);
                                   }
                                   const ino_t ulMade = Lstat(kRate).st_ino;
                                   UniqueFd fd(UPDATE_TmpRewrite(UPDATE_TMP_RATE, 0, 0644));
                                   ASSERT_TRUE(fd);
                                   // The same inode means that root's own file was opened again
                                   // and not replaced.
                                   EXPECT_EQ(Lstat(kRate).st_ino, ulMade);
                                   // Writes block as a file's do.
                                   EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
                                   // The byte from the first open is still there, so opening for a
                                   // rewrite does not cut the file by itself.
                                   EXPECT_EQ(ReadFile(kRate), "5");
                               }),
              0);
}

TEST(TmpNames, AHandedInPackageCountsOnlyWhenRootsAloneWithOneName) {
    struct Case {
        const char* pszWhat;
        std::function<void()> fnSetup;
        bool bTaken;
    };
    // The rows change one property at a time from the accepted one: group write permission, the
    // owner, a second name, a link and a type other than a regular file.
    const std::vector<Case> cases = {
        {"root's, one name, 0644",
         [] {
             WriteFile(kPackage, "pkg");
             Own(kPackage, 0, 0644);
         },
         true},
        {"root's, writable by the group",
         [] {
             WriteFile(kPackage, "pkg");
             Own(kPackage, 0, 0664);
         },
         false},
        {"another user's",
         [] {
             WriteFile(kPackage, "pkg");
             Own(kPackage, kUser, 0644);
         },
         false},
        {"a second name of a root file", [] { ASSERT_EQ(link("/tmp/keep", kPackage), 0); }, false},
        {"a symbolic link to a root file", [] { ASSERT_EQ(symlink("/tmp/keep", kPackage), 0); },
         false},
        {"a FIFO", [] { ASSERT_EQ(mkfifo(kPackage, 0666), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                                   [&] {
                                       WriteFile("/tmp/keep", "keep\n");
                                       // Runs after /tmp/keep is written, since two of the setups
                                       // link to it.
                                       c.fnSetup();
                                       EXPECT_EQ(UPDATE_TmpTakeHandedIn(UPDATE_TMP_PACKAGE),
                                                 c.bTaken);
                                       // Taken, it stays; otherwise it went, to be fetched
                                       // afresh, and what it named is untouched.
                                       EXPECT_EQ(Lstat(kPackage).st_ino != 0, c.bTaken);
                                       EXPECT_EQ(ReadFile("/tmp/keep"), "keep\n");
                                   }),
                  0);
    }
}

TEST(TmpNames, TheRunsPrivateDirectoryIsRootOnlyAndGoesWithAllInIt) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   const char* pszDir = UPDATE_WorkDir();
                                   ASSERT_NE(pszDir, nullptr);
                                   // Copied, because the path is still needed after
                                   // UPDATE_EndWorkDir to check that the directory is gone.
                                   const std::string sDir = pszDir;
                                   EXPECT_EQ(sDir.rfind("/tmp/update-work.", 0), 0u);
                                   // A second call must return the same directory and not make
                                   // another one.
                                   EXPECT_EQ(std::string(UPDATE_WorkDir()), sDir) << "one a run";
                                   const struct stat st = Lstat(sDir);
                                   EXPECT_TRUE(S_ISDIR(st.st_mode));
                                   EXPECT_EQ(st.st_uid, 0u);
                                   // The mask 07777 takes in the set-id and sticky bits too, so
                                   // the mode must be 0700 and nothing more.
                                   EXPECT_EQ(st.st_mode & 07777, 0700u);
                                   char szPath[256];
                                   ASSERT_EQ(UPDATE_WorkPath("psResult", szPath, sizeof(szPath)),
                                             0);
                                   EXPECT_EQ(std::string(szPath), sDir + "/psResult");
                                   WriteFile(szPath, "1 2\n");
                                   ASSERT_EQ(mkdir((sDir + "/sub").c_str(), 0700), 0);
                                   // A subdirectory with a file in it means that removal has to
                                   // descend, as rmdir fails on a directory that is not empty.
                                   WriteFile(sDir + "/sub/f", "x");
                                   // The link is there to show that the clean-up removes the link
                                   // itself and leaves its target alone.
                                   ASSERT_EQ(symlink("/tmp/keep", (sDir + "/link").c_str()), 0);
                                   WriteFile("/tmp/keep", "keep\n");
                                   UPDATE_EndWorkDir();
                                   EXPECT_EQ(Lstat(sDir).st_ino, 0u);
                                   EXPECT_EQ(ReadFile("/tmp/keep"), "keep\n");
                               }),
              0);
}
