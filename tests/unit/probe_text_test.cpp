/*
 * Feeds fixed text to the functions that pick the first line, a word, a mount or version tags out
 * of a stream, and checks the strings and the 0 or -1 they give. TextStream turns a string into a
 * readable stream, and since reading uses it up, the tests open a new one for every call. The
 * build date tests need no stream and work on character buffers, one of them with guard bytes
 * behind it.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "package/update_probe.h"
#include "platform/owners.h"

namespace {

// A read stream over a fixed text: the read end of a pipe that holds it.
UniqueFile TextStream(const std::string& sText) {
    // The whole text is written before anyone reads, so it must fit into the pipe's buffer or the
    // write would block for good. The texts here are a few hundred bytes at most.
    int aiFd[2];
    if (pipe(aiFd) != 0) return nullptr;
    UniqueFd stWrite(aiFd[1]);
    UniqueFd stRead(aiFd[0]);
    if (write(stWrite.get(), sText.data(), sText.size()) != static_cast<ssize_t>(sText.size())) {
        return nullptr;
    }
    // The reader sees the end of the file only after the write end is closed; left open, a read
    // past the text would wait forever.
    stWrite.reset();
    UniqueFile pstFile(fdopen(stRead.get(), "r"));
    // After a successful fdopen the stream owns the descriptor, and keeping it in stRead as well
    // would close it twice. If fdopen fails, stRead still closes it.
    if (pstFile) stRead.release();
    return pstFile;
}

TEST(ProbeText, FirstLineLosesItsNewlineAndIsCutTo127) {
    char szOut[UPDATE_PROBE_TEXT_SIZE];
    // Filling with a visible character lets the loop below show that the rest of the buffer is
    // zeroed, not merely that the string is terminated.
    memset(szOut, 'z', sizeof(szOut));
    UPDATE_StoreFirstLine("NVR-3516A\n", szOut);
    EXPECT_STREQ(szOut, "NVR-3516A");
    for (size_t i = strlen(szOut); i < sizeof(szOut); ++i) ASSERT_EQ(szOut[i], '\0') << i;

    UPDATE_StoreFirstLine(std::string(200, 'b') + "\n", szOut);
    EXPECT_EQ(std::string(szOut), std::string(127, 'b'));

    // Only a line end is removed, never a character of the value.
    UPDATE_StoreFirstLine("rev42", szOut);
    EXPECT_STREQ(szOut, "rev42");
}

TEST(ProbeText, ReadFirstLineGivesUnknownWithoutOutput) {
    char szOut[UPDATE_PROBE_TEXT_SIZE];
    UniqueFile pstEmpty = TextStream("");
    ASSERT_TRUE(pstEmpty);
    // The buffer is not set beforehand, so the text "Unknown" checked next has to come from the
    // call itself, even though it returns -1.
    EXPECT_EQ(UPDATE_ReadFirstLine(pstEmpty.get(), szOut), -1);
    EXPECT_STREQ(szOut, "Unknown");

    UniqueFile pstTwo = TextStream("HI3535_NVR\nsecond line\n");
    ASSERT_TRUE(pstTwo);
    EXPECT_EQ(UPDATE_ReadFirstLine(pstTwo.get(), szOut), 0);
    EXPECT_STREQ(szOut, "HI3535_NVR");
}

TEST(ProbeText, CommandLineWordsAreFoundInTheFirstLineOnly) {
    struct Case {
        const char* pszCmdline;
        // 0 means the word occurs in the first line, -1 that it does not. The row with a line
        // break before rootfstype has the word in its second line and so expects -1.
        int32_t iYaffs2, iJffs2, iSquashfs;
    } const kCases[] = {
        {"mem=128M console=ttyAMA0 root=ubi0:rootfs rootfstype=ubifs\n", -1, -1, -1},
        {"mem=128M root=/dev/mtdblock5 rootfstype=yaffs2\n", 0, -1, -1},
        {"root=/dev/mtdblock3 rootfstype=jffs2\n", -1, 0, -1},
        {"root=/dev/mtdblock3 rootfstype=squashfs\n", -1, -1, 0},
        {"mem=128M\nrootfstype=yaffs2\n", -1, -1, -1},
        {"", -1, -1, -1},
    };
    for (const Case& stCase : kCases) {
        SCOPED_TRACE(stCase.pszCmdline);
        const std::pair<const char*, int32_t> aWords[] = {
            {"yaffs2", stCase.iYaffs2}, {"jffs2", stCase.iJffs2}, {"squashfs", stCase.iSquashfs}};
        for (const auto& [pszWord, iExpected] : aWords) {
            UniqueFile pstStream = TextStream(stCase.pszCmdline);
            ASSERT_TRUE(pstStream);
            EXPECT_EQ(UPDATE_FirstLineHas(pstStream.get(), pszWord), iExpected) << pszWord;
        }
    }
}

TEST(ProbeText, MountsShowRuntimeOnUbiOnly) {
    const std::string sLong =
        "/dev/sda1 /mnt/usb/a/very/long/mount/point/name/that/spans/pieces "
        "vfat rw,relatime,fmask=0022 0 0\n";
    struct Case {
        std::string sMounts;
        int32_t iResult;
    } const kCases[] = {
        {"rootfs / rootfs rw 0 0\nubi1_0 /var/runtime ubifs rw,relatime 0 0\n", 0},
        {sLong + "ubi1_0 /var/runtime ubifs rw 0 0\n", 0},
        {"rootfs / rootfs rw 0 0\n/dev/mtdblock6 /var/runtime jffs2 rw 0 0\n", -1},
        {"ubi0_0 /var/runtime ubifs rw 0 0\n", -1},
        {"", -1},
    };
    for (const Case& stCase : kCases) {
        SCOPED_TRACE(stCase.sMounts);
        UniqueFile pstStream = TextStream(stCase.sMounts);
        ASSERT_TRUE(pstStream);
        EXPECT_EQ(UPDATE_ScanMounts(pstStream.get()), stCase.iResult);
    }
}

// The preset values show what a caller ends up with when a tag is absent: the three names read
// "Unknown", date and time are empty.
struct VersionOut {
    char szPub[UPDATE_PROBE_TEXT_SIZE] = "Unknown";
    char szNew[UPDATE_PROBE_TEXT_SIZE] = "Unknown";
    char szInn[UPDATE_PROBE_TEXT_SIZE] = "Unknown";
    char szDate[UPDATE_BUILD_DATE_SIZE] = {};
    char szTime[UPDATE_BUILD_TIME_SIZE] = {};
};

VersionOut ScanVersion(const std::string& sFile) {
    VersionOut stOut;
    UniqueFile pstStream = TextStream(sFile);
    EXPECT_TRUE(pstStream);
    if (pstStream) {
        UPDATE_ScanVersionFile(pstStream.get(), stOut.szPub, stOut.szNew, stOut.szInn, stOut.szDate,
                               stOut.szTime);
    }
    return stOut;
}

TEST(ProbeText, VersionFileTagsFillTheirOutputs) {
    VersionOut stOut = ScanVersion("PUB:B1234P05\nINN:1.2.3\nBUILD:2015-03-12 10:20:30\n");
    EXPECT_STREQ(stOut.szPub, "B1234P05");
    EXPECT_STREQ(stOut.szNew, "Unknown");
    EXPECT_STREQ(stOut.szInn, "1.2.3");
    EXPECT_STREQ(stOut.szDate, "2015-03-12");
    EXPECT_STREQ(stOut.szTime, "10:20:30");

    // Tags are matched in capitals at the very start of a line, so "pub:" and the indented "INN:"
    // change nothing, and a "PUB:" without a value leaves "Unknown". For NEW the blanks before the
    // value are skipped and the value ends at the next blank.
    stOut = ScanVersion("# comment\npub:X\nNEW:  B2000P01 trailing words\nPUB:\n  INN:9\n");
    EXPECT_STREQ(stOut.szPub, "Unknown");
    EXPECT_STREQ(stOut.szNew, "B2000P01");
    EXPECT_STREQ(stOut.szInn, "Unknown");
    EXPECT_STREQ(stOut.szDate, "");
}

TEST(ProbeText, VersionFileValuesAreCutToTheirBuffers) {
    VersionOut stOut =
        ScanVersion("BUILD:2015-03-12T00:00:00Z 10:20:30.123456\nPUB:" + std::string(200, 'v'));
    // The date keeps 10 of its 20 characters and the time 8 of its 15; the surplus of the date
    // does not spill into the time.
    EXPECT_STREQ(stOut.szDate, "2015-03-12");
    EXPECT_STREQ(stOut.szTime, "10:20:30");
    // The line is read 127 characters at a time: the value is what follows
    // the tag in the first piece.
    EXPECT_EQ(std::string(stOut.szPub), std::string(123, 'v'));
}

TEST(ProbeText, BuildDateSuffixIsAppended) {
    struct Case {
        const char* pszDate;
        const char* pszVer;
        const char* pszResult;
    } const kCases[] = {
        {"2015-03-12", "B1234", "B1234.150312"},
        {"", "B1234", "B1234.000000"},
        {"1999-1-2", "X", "X.990102"},
        {"2100-12", "X", "X.001200"},
        {"-5-3-4", "X", "X.-50304"},
    };
    for (const Case& stCase : kCases) {
        SCOPED_TRACE(stCase.pszDate);
        char szVer[UPDATE_PROBE_TEXT_SIZE] = {};
        strcpy(szVer, stCase.pszVer);
        char szSuffix[UPDATE_DATE_SUFFIX_SIZE];
        UPDATE_AppendBuildDate(stCase.pszDate, szSuffix, szVer);
        EXPECT_STREQ(szVer, stCase.pszResult);
    }
}

TEST(ProbeText, BuildDateSuffixStopsAtTheVersionBuffer) {
    // Eight bytes more than the version buffer, filled with '#', act as guards that reveal a write
    // past its end.
    char szVer[UPDATE_PROBE_TEXT_SIZE + 8];
    memset(szVer, '#', sizeof(szVer));
    memset(szVer, 'v', 124);
    szVer[124] = '\0';
    char szSuffix[UPDATE_DATE_SUFFIX_SIZE];
    UPDATE_AppendBuildDate("2015-03-12", szSuffix, szVer);
    // The full suffix ".150312" has 7 characters, but after 124 there is room for 3 before the
    // terminator, so ".15" is what remains.
    EXPECT_EQ(std::string(szVer), std::string(124, 'v') + ".15");
    for (size_t i = UPDATE_PROBE_TEXT_SIZE; i < sizeof(szVer); ++i) ASSERT_EQ(szVer[i], '#') << i;
}

}  // namespace
