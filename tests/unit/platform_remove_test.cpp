/*
 * Plants files, links, directory trees and mounts under /tmp as root, removes them by fixed path
 * or through a directory descriptor, and compares the returned errno value and what is left
 * behind. Scenarios run in a forked child with a fresh tmpfs over /tmp, so they can reuse the same
 * fixed paths without cleaning up. The order inside a scenario matters: kept files first where
 * links need them, then the parent directory, then the entry at kName, then the removal. The kept
 * files are read back afterwards to show that no link or hard link led the removal to them.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/remove.h"
#include "private_dirs.h"
#include "test_files.h"

namespace {

constexpr uid_t kUser = 1000;
// Root's files a planted link may lead to.
constexpr const char* kKeep = "/tmp/keep";
// The cases pick entries by index: the first is the target of symbolic and hard links at kName,
// the second is hard-linked inside MakeTree. A hard link shares the inode, so a write through it
// would show up when the content is read back.
const std::vector<std::string> kKept = {"/tmp/keep/a", "/tmp/keep/sub/b"};
constexpr const char* kName = "/tmp/t/name";

// Uses lstat so that a symbolic link counts as existing even when its target does not; with stat
// the dangling link case would pass although the link was still there.
bool Exists(const std::string& sPath) {
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0;
}

// A rename within one file system keeps the inode number, so equal numbers before and after show
// that a directory was moved rather than rebuilt. Gives 0 when the path is missing.
ino_t Inode(const std::string& sPath) {
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0 ? st.st_ino : 0;
}

void MakeDir(const std::string& sPath, mode_t mode, uid_t uid = 0) {
    ASSERT_EQ(mkdir(sPath.c_str(), mode), 0) << sPath;
    // The umask cuts the mode given to mkdir: under 022 a request for 0777 yields 0755, and the
    // cases about writable directories would no longer test a writable one. chmod sets the exact
    // bits, the sticky bit included.
    ASSERT_EQ(chmod(sPath.c_str(), mode), 0);
    ASSERT_EQ(chown(sPath.c_str(), uid, uid), 0);
}

void MakeFile(const std::string& sPath, uid_t uid = 0) {
    WriteFile(sPath, "data\n");
    ASSERT_EQ(lchown(sPath.c_str(), uid, uid), 0);
}

void MakeLink(const std::string& sPath, const std::string& sTarget, uid_t uid = 0) {
    ASSERT_EQ(symlink(sTarget.c_str(), sPath.c_str()), 0);
    // Changes the owner of the link itself. chown would follow it, handing the kept directory to
    // the other user, and would fail on a dangling link.
    ASSERT_EQ(lchown(sPath.c_str(), uid, uid), 0);
}

// Root's directory of files that a removal must never reach.
void MakeKept() {
    MakeDir(kKeep, 0700);
    MakeDir(std::string(kKeep) + "/sub", 0700);
    for (const std::string& sFile : kKept) MakeFile(sFile);
}

// The names beside kName that a removal set aside.
std::vector<std::string> AsideNames() {
    // Collects full paths of entries whose names start with the prefix; rfind with position 0 can
    // match at the beginning alone. An unreadable or missing directory gives an empty list, so
    // callers must check the size before indexing.
    std::vector<std::string> asNames;
    DIR* pstDir = opendir("/tmp/t");
    if (!pstDir) return asNames;
    while (const struct dirent* pstEntry = readdir(pstDir)) {
        std::string sEntry = pstEntry->d_name;
        if (sEntry.rfind("name.aside.", 0) == 0) asNames.push_back("/tmp/t/" + sEntry);
    }
    closedir(pstDir);
    return asNames;
}

// A tree under kName: nested directories, files, and links to the kept
// directory and file.
void MakeTree(mode_t mode, uid_t uid) {
    // The mode applies to the top directory alone; those below have fixed modes, with d/e writable
    // by all in every tree. The FIFO and the hard link keep root as owner whatever uid is given,
    // and changing the owner through the hard link would change the kept file too. The hard link
    // also needs the kept files to exist already and to lie on the same file system.
    MakeDir(kName, mode, uid);
    MakeDir(std::string(kName) + "/d", 0755, uid);
    MakeDir(std::string(kName) + "/d/e", 0777, uid);
    MakeFile(std::string(kName) + "/f", uid);
    MakeFile(std::string(kName) + "/d/e/g", uid);
    MakeLink(std::string(kName) + "/d/to-dir", kKeep, uid);
    MakeLink(std::string(kName) + "/d/e/to-file", kKept[0], uid);
    ASSERT_EQ(mkfifo((std::string(kName) + "/d/fifo").c_str(), 0666), 0);
    ASSERT_EQ(link(kKept[1].c_str(), (std::string(kName) + "/d/e/hard").c_str()), 0);
}

}  // namespace

TEST(PlatformRemove, FixedNameGoesWithoutFollowingOrWalkingAnotherUsersTree) {
    struct Case {
        const char* pszWhat;
        std::function<void()> fnPlant;  // builds kName on a fresh /tmp
        int iResult;
        bool bSetAside;  // the directory is renamed beside the name, whole
    };
    // A directory is expected to be set aside when kUser owns it or when group or others may write
    // to it, and the sticky bit makes no difference. Mode 0755 under root is still removed in
    // place, although d/e inside is 0777: the top directory decides. Entries that are not
    // directories are unlinked whoever owns them.
    const std::vector<Case> cases = {
        {"nothing there", [] {}, 0, false},
        {"root's file", [] { MakeFile(kName); }, 0, false},
        {"another user's file", [] { MakeFile(kName, kUser); }, 0, false},
        {"link to a root directory", [] { MakeLink(kName, kKeep, kUser); }, 0, false},
        {"link to a root file", [] { MakeLink(kName, kKept[0], kUser); }, 0, false},
        {"dangling link", [] { MakeLink(kName, "/tmp/keep/none", kUser); }, 0, false},
        {"hard link to a root file", [] { ASSERT_EQ(link(kKept[0].c_str(), kName), 0); }, 0, false},
        {"FIFO", [] { ASSERT_EQ(mkfifo(kName, 0666), 0); }, 0, false},
        {"root's tree with links, a FIFO and a hard link inside", [] { MakeTree(0700, 0); }, 0,
         false},
        {"root's tree readable by all", [] { MakeTree(0755, 0); }, 0, false},
        {"another user's tree", [] { MakeTree(0700, kUser); }, 0, true},
        {"another user's empty directory", [] { MakeDir(kName, 0755, kUser); }, 0, true},
        {"root's directory writable by all", [] { MakeTree(0777, 0); }, 0, true},
        {"root's directory writable by its group", [] { MakeTree(0770, 0); }, 0, true},
        {"root's sticky directory writable by all", [] { MakeTree(01777, 0); }, 0, true},
    };
    for (const Case& stCase : cases) {
        SCOPED_TRACE(stCase.pszWhat);
        EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                                   [&] {
                                       MakeKept();
                                       MakeDir("/tmp/t", 01777);
                                       stCase.fnPlant();
                                       // Taken before the call, because afterwards the directory
                                       // can be found only under its new name. It is 0 for the
                                       // case that plants nothing.
                                       const ino_t ulPlanted = Inode(kName);
                                       EXPECT_EQ(PLATFORM_RemoveFixedName(kName), stCase.iResult);
                                       // The name must be free in both outcomes, whether the entry
                                       // was deleted or renamed.
                                       EXPECT_FALSE(Exists(kName));
                                       for (const std::string& sFile : kKept) {
                                           EXPECT_EQ(ReadFile(sFile), "data\n") << sFile;
                                       }
                                       const std::vector<std::string> asAside = AsideNames();
                                       // ASSERT leaves the body on a wrong count, which keeps the
                                       // indexing of the first element below from running on an
                                       // empty list.
                                       ASSERT_EQ(asAside.size(), stCase.bSetAside ? 1u : 0u);
                                       if (!stCase.bSetAside) return;
                                       // The same directory, never walked.
                                       EXPECT_EQ(Inode(asAside[0]), ulPlanted);
                                       // The empty directory case has no d inside, so the contents
                                       // are checked just for the planted trees.
                                       if (Exists(asAside[0] + "/d")) {
                                           EXPECT_TRUE(Exists(asAside[0] + "/d/e/g"));
                                           EXPECT_TRUE(Exists(asAside[0] + "/d/to-dir"));
                                       }
                                   }),
                  0);
    }
}

TEST(PlatformRemove, FixedNameInADirectoryOthersCanChangeIsRefused) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   // The file belongs to root, but the owner of its directory
                                   // could rename or replace it at any moment, so the refusal
                                   // depends on the parent and not on the entry.
                                   MakeDir("/tmp/u", 0755, kUser);
                                   MakeFile("/tmp/u/name");
                                   EXPECT_EQ(PLATFORM_RemoveFixedName("/tmp/u/name"), EPERM);
                                   EXPECT_TRUE(Exists("/tmp/u/name"));
                                   // Reached through another user's link.
                                   MakeDir("/tmp/r", 0755);
                                   MakeFile("/tmp/r/name");
                                   // The directory behind the link is root's and not writable by
                                   // others; the link's owner, who could point it elsewhere, is
                                   // what makes this path refused.
                                   MakeLink("/tmp/l", "/tmp/r", kUser);
                                   EXPECT_EQ(PLATFORM_RemoveFixedName("/tmp/l/name"), EPERM);
                                   EXPECT_TRUE(Exists("/tmp/r/name"));
                                   // A relative path, a last component of "..", and a trailing
                                   // slash that leaves the last component empty are malformed
                                   // input, reported as EINVAL instead of EPERM.
                                   EXPECT_EQ(PLATFORM_RemoveFixedName("tmp/r/name"), EINVAL);
                                   EXPECT_EQ(PLATFORM_RemoveFixedName("/tmp/r/.."), EINVAL);
                                   EXPECT_EQ(PLATFORM_RemoveFixedName("/tmp/r/"), EINVAL);
                               }),
              0);
}

TEST(PlatformRemove, TreeWalkNeverEntersAnotherFileSystem) {
    struct Case {
        const char* pszWhat;
        const char* pszMount;  // a tmpfs mounted here, holding a file
    };
    const std::vector<Case> cases = {
        {"mount point inside the tree", "/tmp/t/name/d/m"},
        {"the name itself a mount point", "/tmp/t/name"},
    };
    for (const Case& stCase : cases) {
        SCOPED_TRACE(stCase.pszWhat);
        EXPECT_EQ(RunInPrivateDirs(
                      {"/tmp"},
                      [&] {
                          MakeDir("/tmp/t", 01777);
                          MakeDir(kName, 0700);
                          MakeDir(std::string(kName) + "/d", 0700);
                          // In the second case the mount point is kName itself, which exists by
                          // now, and a second mkdir would fail with EEXIST.
                          if (!Exists(stCase.pszMount)) MakeDir(stCase.pszMount, 0700);
                          // The mount is made in the child's private namespace, so it disappears
                          // with the child and needs no unmount.
                          ASSERT_EQ(mount("tmpfs", stCase.pszMount, "tmpfs", 0, "size=1m"), 0);
                          const std::string sOther = std::string(stCase.pszMount) + "/x";
                          MakeFile(sOther);
                          EXPECT_EQ(PLATFORM_RemoveFixedName(kName), EXDEV);
                          EXPECT_EQ(ReadFile(sOther), "data\n");
                      }),
                  0);
    }
}

TEST(PlatformRemove, TreeAtDescriptorRemovesEveryKindOfEntry) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp"},
                               [] {
                                   MakeKept();
                                   MakeDir("/tmp/t", 0700);
                                   // Another user's tree inside: walked, as
                                   // part of the tree being removed.
                                   MakeTree(0755, kUser);
                                   UniqueFd fdDir(open("/tmp/t", O_RDONLY | O_DIRECTORY));
                                   ASSERT_TRUE(fdDir);
                                   EXPECT_EQ(PLATFORM_RemoveTreeAt(fdDir.get(), "name"), 0);
                                   EXPECT_FALSE(Exists(kName));
                                   // Removing a name that is already gone counts as success, so a
                                   // caller may repeat the call.
                                   EXPECT_EQ(PLATFORM_RemoveTreeAt(fdDir.get(), "name"), 0);
                                   for (const std::string& sFile : kKept) {
                                       EXPECT_EQ(ReadFile(sFile), "data\n") << sFile;
                                   }
                                   // Deeper than the walk goes: refused,
                                   // nothing outside touched.
                                   std::string sDeep = "/tmp/t/deep";
                                   MakeDir(sDeep, 0700);
                                   // Eighty levels of "/d" add 160 characters to the 11 of the
                                   // start, 171 in all. That is far below PATH_MAX, so the
                                   // ENAMETOOLONG expected below comes from the depth and not from
                                   // the length of the path.
                                   for (int i = 0; i < 80; ++i) {
                                       sDeep += "/d";
                                       MakeDir(sDeep, 0700);
                                   }
                                   EXPECT_EQ(PLATFORM_RemoveTreeAt(fdDir.get(), "deep"),
                                             ENAMETOOLONG);
                                   EXPECT_TRUE(Exists("/tmp/t/deep"));
                               }),
              0);
}
