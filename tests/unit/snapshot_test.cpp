// Which files a keyed tool takes as they lie instead of copying them: only
// a package nobody but root can change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "package/update_snapshot.h"

namespace {

// Sets the three fields the cases differ in and leaves the others zero, so no real file is needed.
struct stat FileStat(mode_t mode, uid_t uid, nlink_t links) {
    struct stat st {};
    st.st_mode = mode;
    st.st_uid = uid;
    st.st_nlink = links;
    return st;
}

TEST(Snapshot, OnlyARegularFileOfRootsThatNobodyElseCanWriteIsRootOnly) {
    struct CASE_S {
        const char* pszName;
        struct stat st;
        // Upper limit of the link count. With a limit of 2, counts 1 and 2 are in range, while 3
        // means one name too many and 0 means the file has been unlinked.
        nlink_t ulMaxLinks;
        bool bRootOnly;
    } astCases[] = {
        {"root's, 0600", FileStat(S_IFREG | 0600, 0, 1), 1, true},
        {"root's, 0644", FileStat(S_IFREG | 0644, 0, 1), 1, true},
        {"root's, 0755", FileStat(S_IFREG | 0755, 0, 1), 1, true},
        {"writable by the group", FileStat(S_IFREG | 0664, 0, 1), 1, false},
        {"writable by all", FileStat(S_IFREG | 0666, 0, 1), 1, false},
        {"another user's", FileStat(S_IFREG | 0600, 1000, 1), 1, false},
        {"a second name", FileStat(S_IFREG | 0600, 0, 2), 1, false},
        {"the hand-over's second name", FileStat(S_IFREG | 0600, 0, 2), 2, true},
        {"a third name", FileStat(S_IFREG | 0600, 0, 3), 2, false},
        {"no name left", FileStat(S_IFREG | 0600, 0, 0), 2, false},
        {"a fifo", FileStat(S_IFIFO | 0600, 0, 1), 1, false},
        {"a symbolic link", FileStat(S_IFLNK | 0777, 0, 1), 1, false},
        {"a directory", FileStat(S_IFDIR | 0700, 0, 1), 1, false},
    };
    // The S_IFLNK row stands for what lstat would report about a link, so the link is judged
    // itself and not its target.
    for (const CASE_S& stCase : astCases) {
        EXPECT_EQ(UPDATE_IsRootOnlyFile(stCase.st, stCase.ulMaxLinks), stCase.bRootOnly)
            << stCase.pszName;
    }
}

// With no file to look at the answer must be no, so a failed lookup can't pass for a private
// package.
TEST(Snapshot, APathThatDoesNotExistIsNoPrivatePackage) {
    EXPECT_FALSE(UPDATE_IsPrivatePackage("/nonexistent-dir-of-no-test/Program.bin"));
}

}  // namespace
