/*
 * Checks the two CRC routines, the reading of the sub-image table, the copying of a byte range out
 * of a package, and the helpers that find a package's directory and judge its file system. The CRC
 * tests compare against slow reference loops. The file tests build packages in memory, write them
 * to a temporary directory and look at return values, output bytes and log text. LogCapture
 * replaces the global g_pstLogFile while it lives, so it has to exist before the call whose
 * messages are checked. The two tests that mount file systems do so inside RunInPrivateDirs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "entry/update_log.h"
#include "package/update_pack.h"
#include "private_dirs.h"

namespace {

// Byte-at-a-time definitions the fast forms must match.
uint32_t RefMpeg2(const uint8_t* p, size_t n, uint32_t crc) {
    // The register is inverted neither on entry nor on return, so the returned value can be passed
    // back as crc to continue over the next bytes.
    while (n-- > 0) {
        crc ^= static_cast<uint32_t>(*p++) << 24;
        // The polynomial is folded in only when the bit shifted out at the top was 1: 0x80000000
        // becomes 0x04C11DB7, while 0x40000000 just becomes 0x80000000.
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

uint32_t RefIsoHdlc(uint32_t crc, const uint8_t* p, size_t n) {
    // The inversion here undoes the one on return, so a result can be fed in again as crc to go
    // on, and n of 0 gives crc back unchanged.
    crc = ~crc;
    while (n-- > 0) {
        crc ^= *p++;
        // Mirror image of the other loop, low bit first: a register of 1 becomes 0xEDB88320, a
        // register of 2 becomes 1.
        for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Collects what the log facility writes to the log file during its life.
class LogCapture {
  public:
    // m_pstPrev takes the old stream before the body replaces it. The buffer members already hold
    // their null and 0 by then, so their initializers cannot overwrite what open_memstream stores.
    LogCapture() : m_pstPrev(g_pstLogFile) { g_pstLogFile = open_memstream(&m_pszBuf, &m_ulLen); }
    ~LogCapture() {
        // The order matters: fclose may still move the buffer and update m_pszBuf, and the buffer
        // stays the caller's to free after the stream is closed.
        if (g_pstLogFile) fclose(g_pstLogFile);
        g_pstLogFile = m_pstPrev;
        free(m_pszBuf);
    }
    std::string Text() {
        // A memory stream brings its pointer and length up to date only on flush or close; without
        // this the text could be stale or cut. The result runs from the start of the capture, so
        // repeated calls return the earlier text again.
        fflush(g_pstLogFile);
        return std::string(m_pszBuf, m_ulLen);
    }

  private:
    FILE* m_pstPrev;
    char* m_pszBuf = nullptr;
    size_t m_ulLen = 0;
};

// Gives a test its own directory, removed with its contents afterwards, and the helpers to build,
// write and read back packages in it.
class PackFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* pszTmp = getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/packXXXXXX";
        // mkdtemp replaces the XXXXXX in place, which is why the string is copied to m_sDir only
        // after the call.
        ASSERT_NE(mkdtemp(sTemplate.data()), nullptr);
        m_sDir = sTemplate;
    }
    void TearDown() override {
        // The quotes keep a directory name with spaces, taken from TMPDIR, as one shell word.
        std::string sCmd = "rm -rf '" + m_sDir + "'";
        ASSERT_EQ(system(sCmd.c_str()), 0);
    }
    std::string Path(const char* pszName) const { return m_sDir + "/" + pszName; }
    // Creates or overwrites the file and returns its path, so the call can stand inside the call
    // under test. It uses EXPECT because ASSERT needs a function returning void.
    std::string Write(const char* pszName, const std::vector<uint8_t>& vData) const {
        std::string sPath = Path(pszName);
        FILE* pstFile = fopen(sPath.c_str(), "wb");
        EXPECT_NE(pstFile, nullptr);
        // An empty vector may have a null data(), so fwrite is skipped; the opened file is then
        // simply left empty.
        if (!vData.empty()) {
            EXPECT_EQ(fwrite(vData.data(), 1, vData.size(), pstFile), vData.size());
        }
        fclose(pstFile);
        return sPath;
    }
    // A file that cannot be opened gives the same empty vector as an empty file.
    static std::vector<uint8_t> Read(const std::string& sPath) {
        std::vector<uint8_t> v;
        FILE* pstFile = fopen(sPath.c_str(), "rb");
        if (!pstFile) return v;
        // An int keeps EOF apart from a 0xFF byte; a char would end the loop early or never.
        int c;
        while ((c = fgetc(pstFile)) != EOF) v.push_back(static_cast<uint8_t>(c));
        fclose(pstFile);
        return v;
    }
    // A front region with the given count and entries, then the payload.
    static std::vector<uint8_t> Package(uint32_t ulCount, const std::vector<UPDATE_FILE_S>& vFiles,
                                        const std::vector<uint8_t>& vPayload) {
        // Zeros everywhere first, so slots past vFiles read as blank entries. ulCount is stored as
        // given and may differ from vFiles.size(), which lets a test claim more entries than it
        // supplies. The entries must fit before the payload offset, as the copy loop does not
        // check.
        std::vector<uint8_t> v(UPDATE_PACK_PAYLOAD_OFFSET, 0);
        memcpy(v.data() + UPDATE_PACK_COUNT_OFFSET, &ulCount, sizeof(ulCount));
        for (size_t i = 0; i < vFiles.size(); ++i) {
            memcpy(v.data() + UPDATE_PACK_TABLE_OFFSET + i * sizeof(UPDATE_FILE_S), &vFiles[i],
                   sizeof(UPDATE_FILE_S));
        }
        v.insert(v.end(), vPayload.begin(), vPayload.end());
        return v;
    }
    static UPDATE_FILE_S Entry(const char* pszName, uint32_t ulLen, uint32_t ulOffset) {
        // Starts from zeros and cuts the name to its field, so unused bytes are defined and the
        // entry can be copied or compared as raw memory.
        UPDATE_FILE_S st{};
        snprintf(st.szFileName, sizeof(st.szFileName), "%s", pszName);
        st.ulFileLength = ulLen;
        st.ulFileOffset = ulOffset;
        st.ulFlashOffset = 0x100000;
        return st;
    }

    std::string m_sDir;
};

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes in every
// run and a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t ulSeed) {
    std::mt19937 rng(ulSeed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace

TEST(PackCrc, CatalogueCheckValues) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>("123456789");
    // These are the published check values of CRC-32/MPEG-2 and CRC-32/ISO-HDLC for the text
    // 123456789; they tie both routines to the standards and not just to the loops above.
    EXPECT_EQ(UPDATE_PackCrcUpdate(p, 9, 0xFFFFFFFFu), 0x0376E6E7u);
    EXPECT_EQ(UPDATE_Crc32(0, p, 9), 0xCBF43926u);
    // With no bytes the seed must come back untouched, which chained calls with an empty piece
    // depend on.
    EXPECT_EQ(UPDATE_PackCrcUpdate(p, 0, 0x12345678u), 0x12345678u);
    EXPECT_EQ(UPDATE_Crc32(0, p, 0), 0u);
}

TEST(PackCrc, EqualsByteAtATimeForAnyLengthAlignmentAndSplit) {
    // The spare 64 bytes cover the largest reach: offset 15 plus length 4095 ends at 4110, inside
    // 4160.
    std::vector<uint8_t> vBuf = RandomBytes(4096 + 64, 7);
    std::mt19937 rng(99);
    for (int iCase = 0; iCase < 400; ++iCase) {
        size_t ulAlign = rng() % 16;
        // The first 64 cases take the lengths 0 to 63 in turn, where the handling of leading and
        // trailing bytes shows; the others are random up to 4095.
        size_t ulLen = (iCase < 64) ? static_cast<size_t>(iCase) : rng() % 4096;
        // The split may be 0 or the full length, so an empty first or second piece is covered too.
        size_t ulSplit = ulLen == 0 ? 0 : rng() % (ulLen + 1);
        const uint8_t* p = vBuf.data() + ulAlign;
        uint32_t ulSeed = rng();

        uint32_t ulMpeg = RefMpeg2(p, ulLen, ulSeed);
        EXPECT_EQ(UPDATE_PackCrcUpdate(p, static_cast<uint32_t>(ulLen), ulSeed), ulMpeg);
        // The first piece's result seeds the second, and the pair must equal the sum over the
        // whole range.
        uint32_t ulPiece = UPDATE_PackCrcUpdate(p, static_cast<uint32_t>(ulSplit), ulSeed);
        EXPECT_EQ(
            UPDATE_PackCrcUpdate(p + ulSplit, static_cast<uint32_t>(ulLen - ulSplit), ulPiece),
            ulMpeg);

        uint32_t ulHdlc = RefIsoHdlc(ulSeed, p, ulLen);
        EXPECT_EQ(UPDATE_Crc32(ulSeed, p, static_cast<uint32_t>(ulLen)), ulHdlc);
        // The chain starts at 0, the normal start of this CRC; the line above covers a random
        // start value.
        uint32_t ulFirst = UPDATE_Crc32(0, p, static_cast<uint32_t>(ulSplit));
        EXPECT_EQ(UPDATE_Crc32(ulFirst, p + ulSplit, static_cast<uint32_t>(ulLen - ulSplit)),
                  RefIsoHdlc(0, p, ulLen));
    }
}

TEST_F(PackFiles, PayloadChecksumIgnoresTheFrontRegion) {
    std::vector<uint8_t> vPayload = RandomBytes(300000, 3);
    std::vector<uint8_t> vPack = Package(11, {Entry("uImage.bin", 5, 4096)}, vPayload);
    uint32_t ulExpect = RefMpeg2(vPayload.data(), vPayload.size(), 0xFFFFFFFFu);

    std::string sPath = Write("Program.bin", vPack);
    LogCapture log;
    EXPECT_EQ(UPDATE_CheckPackCrc(ulExpect, sPath.c_str()), 0);
    // The changes pile up, since no byte is restored, yet the sum must hold. 4095 is the last byte
    // before the payload and pins the boundary from below.
    for (size_t ulPos : {size_t{0}, size_t{255}, size_t{2048}, size_t{3000}, size_t{4095}}) {
        vPack[ulPos] ^= 0x5A;
        Write("Program.bin", vPack);
        EXPECT_EQ(UPDATE_CheckPackCrc(ulExpect, sPath.c_str()), 0) << ulPos;
    }
    vPack[4096 + 262144] ^= 0x01;  // a payload byte in the second buffer
    Write("Program.bin", vPack);
    EXPECT_EQ(UPDATE_CheckPackCrc(ulExpect, sPath.c_str()), -1);
    std::string sLog = log.Text();
    EXPECT_NE(sLog.find("[update "), std::string::npos);
    // The log keeps the lines of all the checks above; this one comes from a matching check, where
    // the head value and the counted value are equal.
    EXPECT_NE(sLog.find("]Read head crc: " + std::to_string(ulExpect) +
                        ", count file crc: " + std::to_string(ulExpect) + ".\n"),
              std::string::npos);
}

TEST_F(PackFiles, FrontRegionAloneChecksumsToTheInitialValue) {
    // Exactly the size of the front region, so no payload byte is left to sum.
    std::vector<uint8_t> vPack = RandomBytes(4096, 5);
    UniqueFd fd(open(Write("p.bin", vPack).c_str(), O_RDONLY));
    // Starts at 0 so that the expected 0xFFFFFFFF can only come from the call.
    uint32_t ulCrc = 0;
    ASSERT_EQ(UPDATE_CountFileCrc(fd.get(), &ulCrc), 0);
    EXPECT_EQ(ulCrc, 0xFFFFFFFFu);
}

TEST_F(PackFiles, CheckPackCrcOnAMissingFileLogsAndFails) {
    LogCapture log;
    std::string sPath = Path("none.bin");
    EXPECT_EQ(UPDATE_CheckPackCrc(0, sPath.c_str()), -1);
    EXPECT_NE(log.Text().find("]open file " + sPath + " failed!\n"), std::string::npos);
}

TEST_F(PackFiles, ReadFileStructRefusesUnreadableTables) {
    struct Case {
        const char* pszName;
        std::vector<uint8_t> vData;
        const char* pszMessage;  // %s is the path
    };
    // Builds an image of zeros that carries nothing but a sub-image count, so the count alone
    // decides the outcome.
    auto Count = [](uint32_t ulCount, size_t ulSize) {
        std::vector<uint8_t> v(ulSize, 0);
        memcpy(v.data() + UPDATE_PACK_COUNT_OFFSET, &ulCount, sizeof(ulCount));
        return v;
    };
    const Case astCase[] = {
        {"empty", {}, "Read image file failed. BinFile:%s\n"},
        {"short", std::vector<uint8_t>(2051, 0x01), "Read image file failed. BinFile:%s\n"},
        {"zero", Count(0, 8192), "Read image file failed. BinFile:%s\n"},
        {"all_ones", Count(0xFFFFFFFFu, 8192), "malloc pstFileStruct failed.\n"},
        {"wraps_32", Count(0x0E38E38Fu, 8192), "malloc pstFileStruct failed.\n"},
    };
    // Each case has its own capture, so a message from an earlier case cannot satisfy a later one.
    for (const Case& c : astCase) {
        std::string sPath = Write(c.pszName, c.vData);
        LogCapture log;
        // A non-zero start shows that a refused read sets the count to 0 and does not leave the
        // caller's old value.
        uint32_t ulCount = 77;
        EXPECT_EQ(UPDATE_ReadFileStruct(sPath.c_str(), &ulCount), nullptr) << c.pszName;
        EXPECT_EQ(ulCount, 0u);
        char szWant[512];
        // The malloc message has no %s; printf functions ignore surplus arguments, so one call
        // serves both kinds of message.
        snprintf(szWant, sizeof(szWant), c.pszMessage, sPath.c_str());
        EXPECT_NE(log.Text().find(std::string("]") + szWant), std::string::npos)
            << c.pszName << ": " << log.Text();
    }
    LogCapture log;
    std::string sMissing = Path("missing");
    // This call leaves out the count argument, so the short form is covered as well.
    EXPECT_EQ(UPDATE_ReadFileStruct(sMissing.c_str()), nullptr);
    EXPECT_NE(log.Text().find("]Get patifition failed. BinFile:" + sMissing + "\n"),
              std::string::npos);
}

TEST_F(PackFiles, ReadFileStructLeavesEntriesPastTheFileAbsent) {
    std::vector<UPDATE_FILE_S> vFiles;
    for (uint32_t i = 0; i < 5; ++i) vFiles.push_back(Entry("x.bin", 100 + i, 4096 + i));
    std::vector<uint8_t> vPack = Package(11, vFiles, {});
    // The cut falls 10 bytes into the sixth entry while the head still claims 11, so entries 5 to
    // 10 are not fully in the file.
    vPack.resize(UPDATE_PACK_TABLE_OFFSET + 5 * sizeof(UPDATE_FILE_S) + 10);  // half a sixth
    std::string sPath = Write("five", vPack);

    LogCapture log;
    UPDATE_FILE_TABLE_S stTable;
    // The count is written during the call, before reset takes over the returned array; At depends
    // on both.
    stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(sPath.c_str(), &stTable.ulFileCount));
    ASSERT_NE(stTable.pstFileStruct, nullptr);
    EXPECT_EQ(stTable.ulFileCount, 11u);
    EXPECT_NE(log.Text().find("]sub image count 11\n"), std::string::npos);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(stTable.At(i)->ulFileLength, 100 + i);
        EXPECT_EQ(stTable.At(i)->ulFileOffset, 4096 + i);
        EXPECT_STREQ(stTable.At(i)->szFileName, "x.bin");
    }
    // Static storage is zeroed including any padding, so memcmp can compare the whole entry.
    static const UPDATE_FILE_S stZero{};
    for (uint32_t i = 5; i < 11; ++i) {
        EXPECT_EQ(memcmp(stTable.At(i), &stZero, sizeof(stZero)), 0) << i;
    }
    // Indexes run from 0 to 10. The first one past the count and the largest 32-bit value must
    // both give null, so no lookup leaves the table.
    EXPECT_EQ(stTable.At(11), nullptr);
    EXPECT_EQ(stTable.At(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(UPDATE_GetFileEntry(nullptr, 11, 0), nullptr);
}

TEST_F(PackFiles, UnpackFileCopiesWhatThePackageHolds) {
    std::vector<uint8_t> vPayload = RandomBytes(600000, 11);
    std::string sPack = Write("Program.bin", Package(1, {}, vPayload));
    // File offset just behind the last payload byte: 4096 + 600000 = 604096.
    const uint32_t ulEnd = static_cast<uint32_t>(4096 + vPayload.size());
    // ulOffset counts from the start of the file, ulExpectFrom from the start of the payload, so
    // they differ by 4096. The row at 4096 + 500000 asks for 200000 bytes but only 600000 - 500000
    // = 100000 remain, and the copy still returns 0.
    struct Case {
        uint32_t ulOffset;
        uint32_t ulLength;
        size_t ulExpectFrom;  // payload index
        size_t ulExpectLen;
    };
    const Case astCase[] = {
        {4096 + 10, 0, 10, 0},                    // length 0: empty target
        {ulEnd, 1000, 0, 0},                      // offset at the end: empty target
        {4096 + 7, 300000, 7, 300000},            // spans two buffers
        {4096 + 1, 262144, 1, 262144},            // exactly one buffer
        {4096 + 500000, 200000, 500000, 100000},  // past the end: shorter target
        {ulEnd + 4096, 10, 0, 0},                 // beyond the end
    };
    for (const Case& c : astCase) {
        std::string sOut = Path("out.bin");
        Write("out.bin", {1, 2, 3});  // truncated by the copy
        EXPECT_EQ(UPDATE_UnpackFile(sPack.c_str(), c.ulOffset, c.ulLength, sOut.c_str()), 0);
        std::vector<uint8_t> vGot = Read(sOut);
        std::vector<uint8_t> vWant(
            vPayload.begin() + static_cast<long>(c.ulExpectFrom),
            vPayload.begin() + static_cast<long>(c.ulExpectFrom + c.ulExpectLen));
        EXPECT_EQ(vGot, vWant) << c.ulOffset << " " << c.ulLength;
    }
}

TEST_F(PackFiles, UnpackFileReportsEachFailure) {
    std::string sPack = Write("Program.bin", Package(1, {}, {1, 2, 3}));
    {
        LogCapture log;
        // The blocks give each failure its own log; the old stream is back before the next capture
        // starts.
        std::string sNone = Path("none");
        EXPECT_EQ(UPDATE_UnpackFile(sNone.c_str(), 0, 1, Path("o").c_str()), -1);
        EXPECT_NE(log.Text().find("]Get Binfile: " + sNone + " failed\n"), std::string::npos);
    }
    {
        LogCapture log;
        // Opening a file does not create missing parent directories, so this target cannot be
        // opened even by root.
        std::string sBad = Path("no/such/dir");
        EXPECT_EQ(UPDATE_UnpackFile(sPack.c_str(), 4096, 1, sBad.c_str()), -1);
        EXPECT_NE(log.Text().find("]open pszUnpackFileName file:" + sBad + ". fail\n"),
                  std::string::npos);
    }
    {
        LogCapture log;  // a directory opens read-only but cannot be read
        EXPECT_EQ(UPDATE_UnpackFile(m_sDir.c_str(), 0, 1, Path("o").c_str()), -1);
        EXPECT_NE(log.Text().find("]read bin file fail\n"), std::string::npos);
    }
}

// A full target file system: the copy fails instead of leaving a cut file
// behind as a success.
TEST_F(PackFiles, UnpackFileFailsOnAFullTarget) {
    std::vector<uint8_t> vPayload = RandomBytes(200000, 13);
    std::string sPack = Write("Program.bin", Package(1, {}, vPayload));
    std::string sSmall = Path("small");
    // The mount point has to exist before the mount below.
    ASSERT_EQ(mkdir(sSmall.c_str(), 0755), 0);
    EXPECT_EQ(RunInPrivateDirs(
                  {},
                  [&] {
                      // 64k is 65536 bytes, so a copy of 200000 must run out of space. A failed
                      // ASSERT leaves only the lambda, not the test.
                      ASSERT_EQ(mount("tmpfs", sSmall.c_str(), "tmpfs", 0, "size=64k"), 0);
                      LogCapture log;
                      std::string sOut = sSmall + "/out.bin";
                      EXPECT_EQ(UPDATE_UnpackFile(sPack.c_str(), 4096, 200000, sOut.c_str()), -1);
                      EXPECT_NE(log.Text().find("]write new file fail\n"), std::string::npos);
                  }),
              0);
}

TEST(PackDir, GetBinDirCases) {
    // The longest directory that fits a 512-byte buffer with its terminator, and one character
    // more.
    std::string s511(511, 'd');
    std::string s512(512, 'd');
    // The directory is whatever stands before the last "Program.bin", trailing slash included, or
    // "." if nothing does. No slash is needed, as the rows with 511 and 512 letters show. A null
    // pszDir stands for the 511 letters. The size must include the terminator: "ab/" fits in 4 but
    // not in 3.
    struct Case {
        std::string sPath;
        int iSize;
        int iResult;
        const char* pszDir;
        std::string sMessage;
    };
    const Case astCase[] = {
        {"Program.bin", 512, 0, ".", ""},
        {"/mnt/usb/Program.bin", 512, 0, "/mnt/usb/", ""},
        {"/mnt/usb/Program.bin.d/Program.bin", 512, 0, "/mnt/usb/Program.bin.d/", ""},
        {"/mnt/usb/Program.bin/Program.bin", 512, 0, "/mnt/usb/Program.bin/", ""},
        {"/mnt/usb/", 512, -1, "", "update invalid bin file /mnt/usb/ (no Program.bin).\n"},
        {"Program.bin", 1, -1, "", ""},
        {"Program.bin", 0, -1, "", ""},
        {"Program.bin", 2, 0, ".", ""},
        {"ab/Program.bin", 3, -1, "",
         "update invalid bin file ab/Program.bin (unexpected size 3, max 2).\n"},
        {"ab/Program.bin", 4, 0, "ab/", ""},
        {s511 + "Program.bin", 512, 0, nullptr, ""},
        {s512 + "Program.bin", 512, -1, "",
         "update invalid bin file " + s512 + "Program.bin (unexpected size 512, max 511).\n"},
    };
    for (const Case& c : astCase) {
        // Larger than any size passed in, and filled with 0x7F so that a write on a failing path
        // would show.
        char szDir[600];
        memset(szDir, 0x7F, sizeof(szDir));
        LogCapture log;
        EXPECT_EQ(UPDATE_GetBinDir(c.sPath.c_str(), szDir, c.iSize), c.iResult) << c.sPath;
        if (c.iResult == 0) {
            EXPECT_STREQ(szDir, c.pszDir ? c.pszDir : s511.c_str()) << c.sPath;
        } else {
            EXPECT_EQ(static_cast<unsigned char>(szDir[0]), 0x7Fu) << "untouched: " << c.sPath;
        }
        if (c.sMessage.empty()) {
            // Two failures are silent as well: sizes 0 and 1, too small even for ".", log nothing.
            EXPECT_EQ(log.Text(), "") << c.sPath;
        } else {
            EXPECT_NE(log.Text().find("]" + c.sMessage), std::string::npos) << log.Text();
        }
    }
}

TEST(PackFs, RamFsDetection) {
    EXPECT_EQ(RunInPrivateDirs(
                  {"/tmp"},
                  [] {
                      EXPECT_EQ(UPDATE_IsRamFs("/tmp"), 1);
                      // The file does not exist here; a path under /tmp is enough for the answer
                      // 0.
                      EXPECT_EQ(UPDATE_NeedRelocate("/tmp/Program.bin"), 0);
                      ASSERT_EQ(mount("proc", "/tmp", "proc", 0, nullptr), 0);  // proc is not RAM
                      LogCapture log;
                      EXPECT_EQ(UPDATE_IsRamFs("/tmp/self"), 0);
                      EXPECT_EQ(UPDATE_NeedRelocate("/tmp/Program.bin"), 0);  // no query at all
                      EXPECT_EQ(UPDATE_NeedRelocate("/tmp/self"), 1);
                      EXPECT_NE(log.Text().find("]update file /tmp/self in fs 0x9fa0 (neither "
                                                "0x1021994 nor 0x858458f6).\n"),
                                std::string::npos)
                          << log.Text();
                  }),
              0);
    LogCapture log;
    // A failed query counts as "not RAM" and is reported with the system's error text.
    EXPECT_EQ(UPDATE_IsRamFs("/nonexistent/dir/x"), 0);
    EXPECT_NE(log.Text().find("]update check fs of file /nonexistent/dir/x error No such file or "
                              "directory.\n"),
              std::string::npos);
}
