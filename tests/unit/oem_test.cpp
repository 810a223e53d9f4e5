/*
 * Covers the handling of an OEM package at three levels: rewriting the identity lines of a
 * manufacturing text, judging the member names of a zip archive, and the refusal of a bad archive
 * by UPDATE_LoadCustom. Most archives are built in memory by BuildZip from Member records, so that
 * a test can set names and modes or patch single bytes. ZipFileTest puts archives on disk for
 * UPDATE_CheckZipFile. The last test runs in private directories, with stub tools on PATH and
 * g_pstLogFile open, and then looks at what was logged and what ran.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entry/update_log.h"
#include "oem/update_oem.h"
#include "oem/update_zip.h"
#include "private_dirs.h"

namespace {

// ---- manufacturing information ---------------------------------------------

UPDATE_MANU_DEVICE_S Device(std::string strSerial, std::string strMac, std::string strBoard) {
    // Each argument is a whole line with key and line end, not a bare value; an empty string means
    // that the store has no entry for that key.
    UPDATE_MANU_DEVICE_S stDevice;
    stDevice.astrEntry[UPDATE_MANU_DEVICE_SERIAL] = std::move(strSerial);
    stDevice.astrEntry[UPDATE_MANU_MAC] = std::move(strMac);
    stDevice.astrEntry[UPDATE_MANU_BOARD_SERIAL] = std::move(strBoard);
    return stDevice;
}

// Leading colons are skipped, so "::MAC_ADDRESS:1" has the key MAC_ADDRESS, while "MAC:ADDRESS_X"
// has only MAC. A line without a colon is all key. The key must begin with a complete known name:
// MAC_ADDRESS_EXTRA matches, the shorter DEVICE_SERIAL does not.
TEST(ManuKey, KeyIsTextBeforeFirstColonMatchedByPrefix) {
    struct Case {
        const char* pszLine;
        int iKey;
    } astCases[] = {
        {"DEVICE_SERIAL_NUMBER:OEM1\n", UPDATE_MANU_DEVICE_SERIAL},
        {"MAC_ADDRESS:00:11:22:33:44:55\n", UPDATE_MANU_MAC},
        {"MAC_ADDRESS_EXTRA:1\n", UPDATE_MANU_MAC},
        {"::MAC_ADDRESS:1\n", UPDATE_MANU_MAC},
        {"BOARD_SERIAL_NUMBER\n", UPDATE_MANU_BOARD_SERIAL},
        {"BOARD_SERIAL_NUMBER", UPDATE_MANU_BOARD_SERIAL},
        {"MAC:ADDRESS_X\n", -1},
        {" MAC_ADDRESS:1\n", -1},
        {"XMAC_ADDRESS:1\n", -1},
        {"DEVICE_SERIAL:1\n", -1},
        {"VENDOR:MAC_ADDRESS\n", -1},
        {":::\n", -1},
        {"", -1},
    };
    for (const Case& c : astCases) {
        EXPECT_EQ(UPDATE_ManuKeyOfLine(c.pszLine), c.iKey) << c.pszLine;
    }
}

TEST(ManuAdapt, IdentityLinesReplacedOthersKeptInOrder) {
    std::string strSource =
        "VENDOR:acme\n"
        "DEVICE_SERIAL_NUMBER:OEM-SN\n"
        "MAC_ADDRESS:00:00:00:00:00:01\n"
        "MODEL:nvr8\n"
        "BOARD_SERIAL_NUMBER:OEM-BSN\n";
    UPDATE_MANU_DEVICE_S stDevice =
        Device("DEVICE_SERIAL_NUMBER:DEV-SN\n", "MAC_ADDRESS:aa:bb:cc:dd:ee:ff\n",
               "BOARD_SERIAL_NUMBER:DEV-BSN\n");
    // The source text sets the order of the lines; the device entries only fill the places of the
    // lines they replace.
    EXPECT_EQ(UPDATE_AdaptManuText(strSource, stDevice),
              "VENDOR:acme\n"
              "DEVICE_SERIAL_NUMBER:DEV-SN\n"
              "MAC_ADDRESS:aa:bb:cc:dd:ee:ff\n"
              "MODEL:nvr8\n"
              "BOARD_SERIAL_NUMBER:DEV-BSN\n");
}

TEST(ManuAdapt, KeyMissingFromStoreKeepsLine) {
    std::string strSource = "DEVICE_SERIAL_NUMBER:OEM-SN\nMAC_ADDRESS:01\nBOARD_SERIAL_NUMBER\n";
    EXPECT_EQ(UPDATE_AdaptManuText(strSource, Device("", "", "")), strSource);
    // The stored entry goes in as it is, here with "=" where a colon would be expected, while the
    // two keys without an entry keep the OEM's lines.
    EXPECT_EQ(UPDATE_AdaptManuText(strSource, Device("", "MAC_ADDRESS=dev\n", "")),
              "DEVICE_SERIAL_NUMBER:OEM-SN\nMAC_ADDRESS=dev\nBOARD_SERIAL_NUMBER\n");
}

TEST(ManuAdapt, PrefixKeyAndColonlessLineAreReplaced) {
    UPDATE_MANU_DEVICE_S stDevice = Device("", "MAC_ADDRESS:dev\n", "BOARD_SERIAL_NUMBER:dev\n");
    // The whole line is exchanged, key included, so MAC_ADDRESS2 comes out as the MAC_ADDRESS of
    // the device entry.
    EXPECT_EQ(UPDATE_AdaptManuText("MAC_ADDRESS2:x\nBOARD_SERIAL_NUMBER oem\n", stDevice),
              "MAC_ADDRESS:dev\nBOARD_SERIAL_NUMBER:dev\n");
}

TEST(ManuAdapt, VeryLongLinesStayWholeAndLeaveNoIdentityFragment) {
    std::string strLongOther = "NOTE:" + std::string(2000, 'n') + "\n";
    // The OEM's own MAC value runs far beyond any line buffer; a key name deep
    // inside a long line is not the start of a line.
    std::string strLongMac = "MAC_ADDRESS:" + std::string(1500, 'o') + "\n";
    // With 511 characters in front, a reader taking the text in pieces of a 512-byte buffer would
    // find the key at the start of its second piece and replace it wrongly.
    std::string strInner = std::string(511, 'x') + "MAC_ADDRESS:inner\n";
    UPDATE_MANU_DEVICE_S stDevice = Device("", "MAC_ADDRESS:dev\n", "");
    EXPECT_EQ(UPDATE_AdaptManuText(strLongOther + strLongMac + strInner, stDevice),
              strLongOther + "MAC_ADDRESS:dev\n" + strInner);
}

TEST(ManuAdapt, DeviceEntryIsExactlyOneLine) {
    // An entry without line end takes the replaced line's end; an entry of
    // several lines contributes its first only.
    EXPECT_EQ(UPDATE_AdaptManuText("MAC_ADDRESS:o\nNEXT:1\n", Device("", "MAC_ADDRESS:d", "")),
              "MAC_ADDRESS:d\nNEXT:1\n");
    EXPECT_EQ(
        UPDATE_AdaptManuText("MAC_ADDRESS:o\nNEXT:1\n", Device("", "MAC_ADDRESS:d\nEVIL:1\n", "")),
        "MAC_ADDRESS:d\nNEXT:1\n");
    // The last source line has no line end here, so the one from the device entry stays and the
    // result ends in a newline.
    EXPECT_EQ(UPDATE_AdaptManuText("A:1\nMAC_ADDRESS:o", Device("", "MAC_ADDRESS:d\n", "")),
              "A:1\nMAC_ADDRESS:d\n");
    // Entries are never appended: without a source line to replace, the result stays empty.
    EXPECT_EQ(UPDATE_AdaptManuText("", Device("x\n", "y\n", "z\n")), "");
}

// ---- zip member check ------------------------------------------------------

void Put16(std::string* pstr, uint32_t v) {
    // Low byte first, as the zip format wants; bits above the 16th are dropped.
    pstr->push_back(static_cast<char>(v & 0xff));
    pstr->push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string* pstr, uint32_t v) {
    // The low half goes first, so 0x04034b50 comes out as the bytes 50 4b 03 04, which begin with
    // the letters PK.
    Put16(pstr, v & 0xffff);
    Put16(pstr, v >> 16);
}

// One archive member to build. The constructor is not explicit, so that tables can write {"oem/"}.
// A separate local name makes the member's own header disagree with the central directory. The
// default mode, octal 0100644, is a regular file.
struct Member {
    Member(std::string strNameIn, std::string strLocalIn = "", uint32_t ulMode = 0100644)
        : strName(std::move(strNameIn)), strLocalName(std::move(strLocalIn)), ulUnixMode(ulMode) {}
    std::string strName;
    std::string strLocalName;  // empty: same as strName
    uint32_t ulUnixMode;
};

// A stored (uncompressed) archive made by a Unix archiver.
std::string BuildZip(const std::vector<Member>& vMembers, std::string_view svComment = "") {
    std::string strOut;
    // The central directory grows here beside the members and is appended after the last of them.
    std::string strDir;
    for (const Member& m : vMembers) {
        const std::string& strLocal = m.strLocalName.empty() ? m.strName : m.strLocalName;
        // Taken before the header is written, because the directory entry must point at the
        // header's first byte. A member "oem/a" takes 30 + 5 + 4 = 39 bytes, so the next one
        // starts at 39.
        uint32_t ulOffset = static_cast<uint32_t>(strOut.size());
        std::string strData = "data";
        Put32(&strOut, 0x04034b50);
        Put16(&strOut, 10);
        Put16(&strOut, 0);
        Put16(&strOut, 0);
        Put32(&strOut, 0);
        Put32(&strOut, 0);  // crc: not looked at by the listing
        Put32(&strOut, static_cast<uint32_t>(strData.size()));
        Put32(&strOut, static_cast<uint32_t>(strData.size()));
        Put16(&strOut, static_cast<uint32_t>(strLocal.size()));
        Put16(&strOut, 0);
        strOut += strLocal + strData;

        Put32(&strDir, 0x02014b50);
        // The high byte 3 names Unix as the host system, which gives the upper half of the
        // external attributes its meaning as a file mode.
        Put16(&strDir, 3u << 8 | 30);
        Put16(&strDir, 10);
        Put16(&strDir, 0);
        Put16(&strDir, 0);
        Put32(&strDir, 0);
        Put32(&strDir, 0);
        Put32(&strDir, static_cast<uint32_t>(strData.size()));
        Put32(&strDir, static_cast<uint32_t>(strData.size()));
        Put16(&strDir, static_cast<uint32_t>(m.strName.size()));
        Put16(&strDir, 0);
        Put16(&strDir, 0);
        Put16(&strDir, 0);
        Put16(&strDir, 0);
        // The mode sits in the upper 16 bits: a symbolic link, octal 0120777, is stored as
        // 0xA1FF0000.
        Put32(&strDir, m.ulUnixMode << 16);
        Put32(&strDir, ulOffset);
        strDir += m.strName;
    }
    // Must be read before the directory is appended, since the end record gives the place where
    // the directory starts.
    uint32_t ulDirOffset = static_cast<uint32_t>(strOut.size());
    strOut += strDir;
    Put32(&strOut, 0x06054b50);
    Put16(&strOut, 0);
    Put16(&strOut, 0);
    // The count is written twice, for this volume and for the whole archive; a single-volume
    // archive has the same number in both.
    Put16(&strOut, static_cast<uint32_t>(vMembers.size()));
    Put16(&strOut, static_cast<uint32_t>(vMembers.size()));
    Put32(&strOut, static_cast<uint32_t>(strDir.size()));
    Put32(&strOut, ulDirOffset);
    Put16(&strOut, static_cast<uint32_t>(svComment.size()));
    strOut += svComment;
    return strOut;
}

// Names are judged by component, with the backslash as a separator too: "a..b" and "..oem" are
// ordinary names, but a component that is exactly ".." is refused wherever it stands. The last row
// gives its length, 14, because a plain literal would end at the zero byte and leave the harmless
// "oem/a".
TEST(ZipNames, AbsoluteAndParentComponentsAreUnsafe) {
    struct Case {
        std::string strName;
        bool bSafe;
    } astCases[] = {
        {"oem/manuinfo.txt", true},
        {"oem/", true},
        {"oem/a..b", true},
        {"oem/./x", true},
        {"..oem/x", true},
        {"/etc/passwd", false},
        {"../x", false},
        {"a/../../b", false},
        {"oem/..", false},
        {"..", false},
        {"..\\x", false},
        {"oem\\..\\..\\x", false},
        {"\\x", false},
        {"", false},
        {std::string("oem/a\0/../../b", 14), false},
    };
    for (const Case& c : astCases) {
        EXPECT_EQ(UPDATE_IsSafeMemberName(c.strName), c.bSafe) << c.strName;
    }
}

// The directory and the local header each carry a name and both count: "local header differs" has
// a good name in the directory and is still refused. An empty archive passes, as it has no member
// to object to.
TEST(ZipCheck, RefusesArchivesWithUnsafeMembers) {
    struct Case {
        const char* pszWhat;
        std::vector<Member> vMembers;
        int iRet;
    } astCases[] = {
        {"good", {{"oem/"}, {"oem/manuinfo.txt"}, {"oem/res.zip"}}, 0},
        {"absolute", {{"oem/manuinfo.txt"}, {"/tmp/busybox"}}, -1},
        {"parent", {{"../x"}}, -1},
        {"climbs out", {{"oem/"}, {"a/../../b"}}, -1},
        {"local header differs", {{"oem/manuinfo.txt", "../../etc/passwd"}}, -1},
        {"symbolic link", {{"oem/link", "", 0120777}}, -1},
        {"empty archive", {}, 0},
    };
    for (const Case& c : astCases) {
        EXPECT_EQ(UPDATE_CheckZipArchive(BuildZip(c.vMembers)), c.iRet) << c.pszWhat;
    }
}

TEST(ZipList, ReadsNamesWithTrailingComment) {
    std::vector<UPDATE_ZIP_MEMBER_S> vMembers;
    // The 7-byte comment moves the start of the end record from 22 to 29 bytes before the end, so
    // the record has to be searched for.
    ASSERT_EQ(UPDATE_ListZipMembers(BuildZip({{"oem/a"}, {"oem/b"}}, "comment"), &vMembers), 0);
    ASSERT_EQ(vMembers.size(), 2u);
    EXPECT_EQ(vMembers[0].strName, "oem/a");
    EXPECT_EQ(vMembers[1].strLocalName, "oem/b");
    EXPECT_FALSE(vMembers[1].bSymlink);
}

TEST(ZipList, MalformedArchivesCannotBeListed) {
    std::string strGood = BuildZip({{"oem/manuinfo.txt"}, {"oem/cfginfo.txt"}});
    // The undamaged archive must pass first, or the refusals below would prove nothing.
    ASSERT_EQ(UPDATE_CheckZipArchive(strGood), 0);
    std::vector<UPDATE_ZIP_MEMBER_S> vMembers;

    // Every truncation loses the end record or a piece the directory needs.
    for (size_t ulLen = 0; ulLen < strGood.size(); ++ulLen) {
        EXPECT_EQ(UPDATE_ListZipMembers(std::string_view(strGood).substr(0, ulLen), &vMembers), -1)
            << ulLen;
    }
    // The end record is 22 bytes long without a comment, so this is where it starts; the offsets
    // added below are those of its fields.
    size_t ulEnd = strGood.size() - 22;
    // Works on a copy, so each call damages one field of a good archive. The value goes in low
    // byte first: 0xfffffff0 over 4 bytes is written as f0 ff ff ff.
    auto Patched = [&](size_t ulPos, uint32_t ulValue, int iBytes) {
        std::string str = strGood;
        for (int i = 0; i < iBytes; ++i) str[ulPos + i] = static_cast<char>(ulValue >> (8 * i));
        return str;
    };
    EXPECT_EQ(UPDATE_ListZipMembers(Patched(ulEnd + 16, 0xfffffff0, 4), &vMembers),
              -1);  // dir offset
    EXPECT_EQ(UPDATE_ListZipMembers(Patched(ulEnd + 12, 0x7fffffff, 4), &vMembers),
              -1);                                                               // dir size
    EXPECT_EQ(UPDATE_ListZipMembers(Patched(ulEnd + 8, 3, 2), &vMembers), -1);   // counts differ
    EXPECT_EQ(UPDATE_ListZipMembers(Patched(ulEnd + 8, 3, 4), &vMembers), -1);   // too many
    EXPECT_EQ(UPDATE_ListZipMembers(Patched(ulEnd + 4, 1, 2), &vMembers), -1);   // volume 1
    EXPECT_EQ(UPDATE_ListZipMembers(Patched(ulEnd + 20, 5, 2), &vMembers), -1);  // comment past end
    // The same vector went through every failed call above, so none of them may leave members
    // behind.
    EXPECT_TRUE(vMembers.empty());

    std::string strGarbage;
    // A fixed seed keeps the garbage the same from run to run.
    srand(7);
    for (int i = 0; i < 4096; ++i) strGarbage.push_back(static_cast<char>(rand()));
    EXPECT_EQ(UPDATE_CheckZipArchive(strGarbage), -1);
    // Only the signature of an end record, with the other 18 bytes absent.
    EXPECT_EQ(UPDATE_CheckZipArchive("PK\x05\x06"), -1);
}

TEST(ZipList, CorruptedBytesNeverPassUnsafeNames) {
    // Any single corrupted byte either leaves a listable archive whose names
    // are then checked, or makes it unlistable; the parser stays in bounds.
    std::string strGood = BuildZip({{"oem/a"}, {"oem/bb"}});
    for (size_t ulPos = 0; ulPos < strGood.size(); ++ulPos) {
        // Zero, a dot, a slash and 0xff: a slash over the first letter turns "oem/a" into the
        // absolute "/em/a". The archive has 204 bytes, so 816 variants are tried.
        for (int iValue : {0x00, 0x2e, 0x2f, 0xff}) {
            std::string str = strGood;
            str[ulPos] = static_cast<char>(iValue);
            std::vector<UPDATE_ZIP_MEMBER_S> vMembers;
            int iRet = UPDATE_CheckZipArchive(str);
            ASSERT_TRUE(iRet == 0 || iRet == -1);
            if (iRet == 0 && UPDATE_ListZipMembers(str, &vMembers) == 0) {
                for (const UPDATE_ZIP_MEMBER_S& m : vMembers) {
                    EXPECT_TRUE(UPDATE_IsSafeMemberName(m.strName)) << ulPos;
                    // The local name is checked as well, because the damaged byte may lie in the
                    // member's own header while the directory is still good.
                    EXPECT_TRUE(UPDATE_IsSafeMemberName(m.strLocalName)) << ulPos;
                }
            }
        }
    }
}

// Gives each test a directory of its own under /tmp and deletes it with everything in it
// afterwards.
class ZipFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char szTemplate[] = "/tmp/oem_test.XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
    }
    void TearDown() override {
        std::string strCmd = "rm -rf '" + m_strDir + "'";
        ASSERT_EQ(system(strCmd.c_str()), 0);
    }
    std::string m_strDir;
};

TEST_F(ZipFileTest, ArchiveMadeByZipToolPassesAndTruncatedCopyFails) {
    if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip not installed";
    // The -z option makes zip read an archive comment from standard input; with /dev/null there it
    // gets an end of file instead of waiting.
    std::string strCmd = "cd '" + m_strDir +
                         "' && mkdir -p oem && echo MAC_ADDRESS:1 > oem/manuinfo.txt && "
                         "head -c 70000 /dev/urandom > oem/res.zip && "
                         "zip -q -r -z good.zip oem < /dev/null >/dev/null";
    ASSERT_EQ(system(strCmd.c_str()), 0);
    std::string strZip = m_strDir + "/good.zip";
    EXPECT_EQ(UPDATE_CheckZipFile(strZip.c_str()), 0);

    std::ifstream in(strZip, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string strBytes = ss.str();
    std::vector<UPDATE_ZIP_MEMBER_S> vMembers;
    ASSERT_EQ(UPDATE_ListZipMembers(strBytes, &vMembers), 0);
    std::vector<std::string> vNames;
    for (const UPDATE_ZIP_MEMBER_S& m : vMembers) vNames.push_back(m.strName);
    EXPECT_EQ(vNames, (std::vector<std::string>{"oem/", "oem/manuinfo.txt", "oem/res.zip"}));

    std::string strCut = m_strDir + "/cut.zip";
    // The stream is a temporary, so the file is closed and complete before the check opens it.
    // Cutting 30 bytes takes away the whole end record and the tail of the directory.
    std::ofstream(strCut, std::ios::binary) << strBytes.substr(0, strBytes.size() - 30);
    EXPECT_EQ(UPDATE_CheckZipFile(strCut.c_str()), -1);
    EXPECT_EQ(UPDATE_CheckZipFile((m_strDir + "/missing.zip").c_str()), -1);
    // A directory given as the archive is refused like a missing file.
    EXPECT_EQ(UPDATE_CheckZipFile(m_strDir.c_str()), -1);
}

// A valid archive followed by zeros up to 4 GiB past its end: the end record
// is looked for at the file's real end, never at the size's low 32 bits
// (which would be the archive alone on a 32-bit board).
TEST_F(ZipFileTest, FilePastFourGiBIsNeverReadAsItsLowBits) {
    std::string strBytes = BuildZip({{"oem/manuinfo.txt"}});
    ASSERT_EQ(UPDATE_CheckZipArchive(strBytes), 0);
    std::string strZip = m_strDir + "/big.zip";
    std::ofstream(strZip, std::ios::binary) << strBytes;
    // The archive has 134 bytes, so the size becomes 4294967430, whose low 32 bits are 134 again.
    // Extending by truncate fills with zeros and needs no data written.
    ASSERT_EQ(truncate(strZip.c_str(), (off_t{1} << 32) + static_cast<off_t>(strBytes.size())), 0);
    EXPECT_EQ(UPDATE_CheckZipFile(strZip.c_str()), -1);
}

// A refused archive is an unpack failure: the message goes to the update log
// and no tool runs at all (every tool along PATH here records its start).
TEST(LoadCustom, RefusedArchiveRunsNothing) {
    EXPECT_EQ(
        RunInPrivateDirs(
            {"/tmp"},
            [] {
                ASSERT_EQ(mkdir("/tmp/bin", 0755), 0);
                for (const char* pszTool :
                     {"mkdir", "unzip", "loadtools", "flash_tool", "mv", "tar", "rm"}) {
                    std::string strPath = std::string("/tmp/bin/") + pszTool;
                    // The stub uses an absolute interpreter and the shell's own echo, so it works
                    // although PATH holds nothing but stubs.
                    std::ofstream(strPath) << "#!/bin/sh\necho " << pszTool << " >> /tmp/ran.txt\n";
                    ASSERT_EQ(chmod(strPath.c_str(), 0755), 0);
                }
                setenv("PATH", "/tmp/bin", 1);
                // Two ways to be refused: a well-formed archive with a name that climbs out, and
                // bytes that only begin like an archive.
                for (const std::string& strZip : {BuildZip({{"oem/manuinfo.txt"}, {"../../etc/x"}}),
                                                  std::string("PK\x03\x04 not a whole archive")}) {
                    std::ofstream("/tmp/custom.zip", std::ios::binary) << strZip;
                    // Mode w+ empties the file, so the second round cannot pass on messages of the
                    // first.
                    g_pstLogFile = fopen("/tmp/update.log", "w+");
                    ASSERT_NE(g_pstLogFile, nullptr);
                    EXPECT_EQ(UPDATE_LoadCustom("/tmp/custom.zip"), -1);
                    // Closing flushes the buffered log text, which the stream below would
                    // otherwise miss.
                    fclose(g_pstLogFile);
                    g_pstLogFile = nullptr;
                    std::ifstream in("/tmp/update.log");
                    std::stringstream ss;
                    ss << in.rdbuf();
                    std::string strLog = ss.str();
                    // The command line is logged even for a refused archive, so its presence does
                    // not mean that it ran.
                    EXPECT_NE(strLog.find("]mkdir -p /tmp/oem;unzip "
                                          "/tmp/custom.zip -d /tmp .\n"),
                              std::string::npos)
                        << strLog;
                    EXPECT_NE(strLog.find("]tar file /tmp/custom.zip failed.\n"), std::string::npos)
                        << strLog;
                }
                // Each stub that starts appends to ran.txt, so a file that does not exist proves
                // that none did.
                EXPECT_NE(access("/tmp/ran.txt", F_OK), 0);
                EXPECT_NE(access("/tmp/oem", F_OK), 0);
            }),
        0);
}

}  // namespace
