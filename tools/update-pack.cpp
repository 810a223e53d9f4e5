// update-pack: builds, shows, checks and unpacks "Program.bin" packages on a
// host, with the same record definitions and checksum as the update tool.
//
//   update-pack create -o OUT --inner V --second V --pub V --compat 'A$B'
//                      --count N [--layout ID] [--raw-crc N]
//                      --entry POS=FILE[@FLASHOFFSET] ...
//   update-pack info [--json] PKG
//   update-pack verify [--pubkey NAME.pub] [--json] PKG
//                              exit 0 checksum (and signature) good,
//                              1 checksum mismatch, 2 not a readable package,
//                              3 not signed, 4 bad signature, 5 signed by
//                              another key
//   update-pack extract PKG POS FILE
//   update-pack keygen NAME    writes NAME.key (secret, mode 0600) and NAME.pub
//   update-pack sign --key NAME.key PKG   signs the package in place
//   update-pack check [--board TYPE] [--version PUB] [--inner INN] [--uboot-rev REV]
//                     [--mtd FILE] [--cmdline FILE] [--mounts FILE] [--pubkey NAME.pub]
//                     [--request WORDS] [--json] PKG
//                              what the board's tool would do with the package:
//                              exit 0 every requested row written, 1 refused or
//                              the run fails, 2 no package or an unreadable key,
//                              3 the run succeeds with a requested row unwritten
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "acquire/update_fetch.h"
#include "acquire/update_replace.h"
#include "entry/update_log.h"
#include "entry/update_param.h"
#include "entry/update_records.h"
#include "entry/update_words.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_nvram.h"
#include "package/update_comm.h"
#include "package/update_decide.h"
#include "package/update_image.h"
#include "package/update_install.h"
#include "package/update_pack.h"
#include "package/update_probe.h"
#include "package/update_sign.h"
#include "package/update_sign_block.h"
#include "package/update_sign_key.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace {

// Each limit holds for one field alone. 128, 32 and 128 together already pass the 255 characters
// of the version head, so Create checks the joined text once more when the checksum is known.
constexpr size_t kInnerMax = 128;
constexpr size_t kSecondMax = 32;
constexpr size_t kPubMax = 128;

// Returns 2 so that a caller can write "return Usage()". The exit statuses in this text repeat
// those of VerifyStatus and CheckStatus and have to change with them.
int Usage() {
    fprintf(stderr,
            "usage: update-pack create -o OUT --inner V --second V --pub V --compat 'A$B$C'\n"
            "                          --count N [--layout ID] [--raw-crc N]\n"
            "                          --entry POS=FILE[@FLASHOFFSET] ...\n"
            "       update-pack info [--json] PKG\n"
            "       update-pack verify [--pubkey NAME.pub] [--json] PKG\n"
            "           (0 good, 1 checksum mismatch, 2 not a package,\n"
            "            3 not signed, 4 bad signature, 5 signed by another key)\n"
            "       update-pack extract PKG POS FILE\n"
            "       update-pack keygen NAME   (NAME.key, mode 0600, and NAME.pub)\n"
            "       update-pack sign --key NAME.key PKG\n"
            "       update-pack check [--board TYPE] [--version PUB] [--inner INN]\n"
            "                         [--uboot-rev REV] [--mtd FILE] [--cmdline FILE]\n"
            "                         [--mounts FILE] [--pubkey NAME.pub] [--request WORDS]\n"
            "                         [--json] PKG\n"
            "           (0 every requested row written, 1 refused or the run fails,\n"
            "            2 no package or an unreadable key,\n"
            "            3 the run succeeds with a requested row left unwritten)\n");
    return 2;
}

// Unsigned 32-bit number, decimal or 0x-hex; false unless the whole text is one.
bool ParseU32(const char* pszText, uint32_t* pulValue) {
    // strtoull takes a minus sign and wraps the number around, so a leading sign is refused before
    // it is called.
    if (!pszText || !*pszText || *pszText == '-' || *pszText == '+') return false;
    // strtoull reports an overflow through errno and leaves it alone on success, so an old value
    // would look like a failure.
    errno = 0;
    char* pszEnd = nullptr;
    unsigned long long ullValue = strtoull(pszText, &pszEnd, 0);
    // The value is checked in 64 bits before it is narrowed: 4294967295 passes and 4294967296 does
    // not. The caller's variable is written only on success.
    if (errno != 0 || *pszEnd != '\0' || ullValue > UINT32_MAX) return false;
    *pulValue = static_cast<uint32_t>(ullValue);
    return true;
}

// The image type whose entry lies at ulPos in layout ulLayout, or -1.
int ImageTypeAt(uint32_t ulLayout, uint32_t ulPos) {
    // Answers from the layout alone, without a package. Create uses the result as an index into
    // g_apszImageName, so -1 must be filtered out first.
    UPDATE_LAYOUT_ENTRY_S* pstRow = UPDATE_FindPartLayout(ulLayout);
    if (!pstRow) return -1;
    const UPDATE_PART_LAYOUT_S& stLayout = *pstRow->pstLayout;
    struct SlotType {
        UPDATE_PART_SLOT_E eSlot;
        UPDATE_IMAGE_TYPE_E eType;
    };
    static const SlotType astSlotType[] = {
        {UPDATE_SLOT_UBOOT, UPDATE_IMAGE_UBOOT},
        {UPDATE_SLOT_LOGO, UPDATE_IMAGE_BOOTLOG},
        {UPDATE_SLOT_CONFIG, UPDATE_IMAGE_CONFIG},
        {UPDATE_SLOT_KERNEL, UPDATE_IMAGE_UIMAGE},
        {UPDATE_SLOT_PROGRAM, UPDATE_IMAGE_PROGRAM},
        {UPDATE_SLOT_ACTIVEX, UPDATE_IMAGE_ACTIVEX},
        {UPDATE_SLOT_SLAVE_UBOOT, UPDATE_IMAGE_SLAVE_UBOOT},
        {UPDATE_SLOT_SLAVE_KERNEL, UPDATE_IMAGE_SLAVE_KERNEL},
        {UPDATE_SLOT_SLAVE_PROGRAM, UPDATE_IMAGE_SLAVE_PROGRAM},
        {UPDATE_SLOT_TVCONFIG, UPDATE_IMAGE_TVCONFIG},
    };
    // A slot without a device does not count, even if its index matches. Should two slots share a
    // position, the first one in the table above gives the type.
    for (const SlotType& st : astSlotType) {
        const UPDATE_PART_SLOT_S& stSlot = stLayout.astSlot[st.eSlot];
        if (stSlot.pszDevice && stSlot.ulFileIndex == ulPos) return st.eType;
    }
    // The update tool and the oem archive have no slot of their own and are found by their
    // distance from the program entry. If the program lies at position 4, they are at 8 and 10.
    const UPDATE_PART_SLOT_S& stProgram = stLayout.astSlot[UPDATE_SLOT_PROGRAM];
    if (stProgram.pszDevice) {
        if (ulPos == stProgram.ulFileIndex + 4) return UPDATE_IMAGE_UPDATE;
        if (ulPos == stProgram.ulFileIndex + 6) return UPDATE_IMAGE_OEM;
    }
    return -1;
}

// One parsed --entry option. The position is checked against the table size later, because --count
// may follow on the command line.
struct EntryArg {
    uint32_t ulPos;
    std::string sFile;
    uint32_t ulFlashOffset;
};

// A short count means failure. The stream is buffered, so a full disk may show up only later, and
// Create therefore also checks fclose.
bool WriteAll(FILE* pstOut, const void* pData, size_t ulLen) {
    return fwrite(pData, 1, ulLen, pstOut) == ulLen;
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
int Fail(const char* pszFmt, ...) __attribute__((format(printf, 1, 2)));
// Prints one line with the program's name and returns 1, so that commands can end with "return
// Fail(...)". Functions with statuses of their own call it for the message and then return their
// own value.
int Fail(const char* pszFmt, ...) {
    fputs("update-pack: ", stderr);
    va_list ap;
    va_start(ap, pszFmt);
    vfprintf(stderr, pszFmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    return 1;
}

// Works in three stages: read the options, check all that can be checked without output, then
// write. The front region is written twice, first to hold the place and at the end with the
// offsets, lengths and checksum that are known only after the payload.
int Create(int argc, char** argv) {
    const char* pszOut = nullptr;
    const char* apszField[3] = {nullptr, nullptr, nullptr};  // inner, second, pub
    const char* pszCompat = nullptr;
    uint32_t ulCount = 0;
    bool bCount = false;
    uint32_t ulLayout = 0;
    bool bRawCrc = false;
    uint32_t ulRawCrc = 0;
    std::vector<EntryArg> vEntries;

    for (int i = 0; i < argc; ++i) {
        std::string_view sv(argv[i]);
        // Each option of create takes a value, so the arguments are read in pairs, and a last word
        // without a partner is an error whatever it is.
        const char* pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!pszValue) return Fail("option %s needs a value", argv[i]);
        ++i;
        if (sv == "-o") {
            pszOut = pszValue;
        } else if (sv == "--inner") {
            apszField[0] = pszValue;
        } else if (sv == "--second") {
            apszField[1] = pszValue;
        } else if (sv == "--pub") {
            apszField[2] = pszValue;
        } else if (sv == "--compat") {
            pszCompat = pszValue;
        } else if (sv == "--count") {
            if (!ParseU32(pszValue, &ulCount)) return Fail("bad count %s", pszValue);
            // Kept apart from the number, so that a missing --count and a count of 0 get different
            // messages.
            bCount = true;
        } else if (sv == "--layout") {
            if (!ParseU32(pszValue, &ulLayout) || !UPDATE_FindPartLayout(ulLayout)) {
                return Fail("unknown layout %s", pszValue);
            }
        } else if (sv == "--raw-crc") {
            if (!ParseU32(pszValue, &ulRawCrc)) return Fail("bad checksum %s", pszValue);
            bRawCrc = true;
        } else if (sv == "--entry") {
            std::string_view svEntry(pszValue);
            size_t ulEq = svEntry.find('=');
            if (ulEq == std::string_view::npos) return Fail("entry %s is not POS=FILE", pszValue);
            EntryArg st{0, "", 0};
            std::string sPos(svEntry.substr(0, ulEq));
            std::string sRest(svEntry.substr(ulEq + 1));
            size_t ulAt = sRest.rfind('@');
            if (ulAt != std::string::npos) {
                std::string sFlash = sRest.substr(ulAt + 1);
                if (!ParseU32(sFlash.c_str(), &st.ulFlashOffset)) {
                    return Fail("bad flash offset in entry %s", pszValue);
                }
                sRest.resize(ulAt);
            }
            if (!ParseU32(sPos.c_str(), &st.ulPos) || sRest.empty()) {
                return Fail("entry %s is not POS=FILE[@FLASHOFFSET]", pszValue);
            }
            st.sFile = sRest;
            vEntries.push_back(st);
        } else {
            return Fail("unknown option %s", argv[i - 1]);
        }
    }
    if (!pszOut || !apszField[0] || !apszField[1] || !apszField[2] || !pszCompat || !bCount) {
        return Fail("create needs -o, --inner, --second, --pub, --compat and --count");
    }
    // The table must have at least one entry and must end inside the fixed front region, since the
    // sub-images follow right behind it.
    if (ulCount == 0 || ulCount > UPDATE_PACK_FRONT_FILE_NUM) {
        fprintf(stderr,
                "update-pack: a table of %lu entries does not fit the front region (1 to %lu)\n",
                static_cast<unsigned long>(ulCount),
                static_cast<unsigned long>(UPDATE_PACK_FRONT_FILE_NUM));
        return 1;
    }
    const size_t aulMax[3] = {kInnerMax, kSecondMax, kPubMax};
    const char* apszName[3] = {"inner version", "second field", "public version"};
    // The head is these fields joined by '$', so one inside a field would shift all that follow,
    // the checksum included. The compatibility list below is not held to this, because '$'
    // separates its board types.
    for (int i = 0; i < 3; ++i) {
        if (strlen(apszField[i]) > aulMax[i] || strchr(apszField[i], '$')) {
            fprintf(stderr, "update-pack: the %s must be at most %zu characters without '$'\n",
                    apszName[i], aulMax[i]);
            return 1;
        }
    }
    // The comparison leaves one byte for the ending NUL.
    if (strlen(pszCompat) >= UPDATE_PACK_COMPAT_LEN) {
        fprintf(stderr, "update-pack: the compatibility list is over %u characters\n",
                UPDATE_PACK_COMPAT_LEN - 1);
        return 1;
    }

    UPDATE_PACK_FRONT_S stFront;
    // Clears padding, unused entries and the tails of the texts, so that nothing from the stack
    // gets into the package and equal input gives equal bytes.
    memset(&stFront, 0, sizeof(stFront));
    stFront.stHead.ulFileCount = ulCount;
    PLATFORM_CopyText(stFront.stHead.szCompatList, pszCompat);
    for (uint32_t ulPos = 0; ulPos < ulCount; ++ulPos) {
        // Entries without a file get their usual name too and keep length 0. A position the layout
        // does not know stays unnamed here and takes the name of its input file further down.
        int iType = ImageTypeAt(ulLayout, ulPos);
        if (iType >= 0)
            PLATFORM_CopyText(stFront.astFile[ulPos].szFileName, g_apszImageName[iType]);
    }

    // All positions and input files are checked before the output is opened, so a mistake on the
    // command line does not truncate an existing package.
    std::vector<bool> vUsed(ulCount, false);
    for (const EntryArg& st : vEntries) {
        if (st.ulPos >= ulCount) {
            fprintf(stderr, "update-pack: entry position %lu is outside the table of %lu\n",
                    static_cast<unsigned long>(st.ulPos), static_cast<unsigned long>(ulCount));
            return 1;
        }
        if (vUsed[st.ulPos]) {
            fprintf(stderr, "update-pack: entry position %lu given twice\n",
                    static_cast<unsigned long>(st.ulPos));
            return 1;
        }
        vUsed[st.ulPos] = true;
        struct stat stSt;
        if (stat(st.sFile.c_str(), &stSt) != 0 || !S_ISREG(stSt.st_mode)) {
            return Fail("input file %s is missing or not a regular file", st.sFile.c_str());
        }
    }

    UniqueFile pstOut(fopen(pszOut, "wb"));
    if (!pstOut) return Fail("cannot create %s", pszOut);
    // A failed create leaves no half-written package behind.
    auto Abandon = [&](const char* pszWhat, const char* pszArg) {
        // Closes the stream before the name is removed, and passes on the 1 from Fail as the
        // result of create.
        pstOut.reset();
        unlink(pszOut);
        return Fail("%s %s", pszWhat, pszArg);
    };
    // Holds the place of the front region and moves the stream to where the payload starts.
    // Offsets, lengths and head are still empty in this copy.
    if (!WriteAll(pstOut.get(), &stFront, sizeof(stFront))) return Abandon("cannot write", pszOut);

    // Sub-images back to back after the front region, in position order;
    // the checksum is taken over exactly the bytes written.
    std::vector<uint8_t> vBuf(UPDATE_PACK_BUF_LEN);
    // Counted in 64 bits, so the test against UINT32_MAX below sees the true sum, although the
    // table stores 32-bit offsets and lengths.
    uint64_t ullOffset = UPDATE_PACK_PAYLOAD_OFFSET;
    // Carried from file to file without a restart, which makes it one checksum over the whole
    // payload.
    uint32_t ulCrc = 0xFFFFFFFFu;
    // Goes by position and not by the order of the options, so the same entries give the same
    // package however they were listed. Positions without a file add no bytes.
    for (uint32_t ulPos = 0; ulPos < ulCount; ++ulPos) {
        const EntryArg* pstArg = nullptr;
        for (const EntryArg& st : vEntries) {
            if (st.ulPos == ulPos) pstArg = &st;
        }
        if (!pstArg) continue;
        UniqueFile pstIn(fopen(pstArg->sFile.c_str(), "rb"));
        if (!pstIn) return Abandon("cannot read", pstArg->sFile.c_str());
        uint64_t ullStart = ullOffset;
        size_t ulGot;
        while ((ulGot = fread(vBuf.data(), 1, vBuf.size(), pstIn.get())) > 0) {
            // Tested before the block is written and counted, so an offset that does not fit its
            // field never reaches the table.
            if (ullOffset + ulGot > UINT32_MAX) {
                return Abandon("the package would pass 4 GiB at", pstArg->sFile.c_str());
            }
            if (!WriteAll(pstOut.get(), vBuf.data(), ulGot)) return Abandon("cannot write", pszOut);
            ulCrc = UPDATE_PackCrcUpdate(vBuf.data(), static_cast<uint32_t>(ulGot), ulCrc);
            ullOffset += ulGot;
        }
        // fread returns 0 at the end of the file and on an error alike. Without this test a read
        // error would give a shortened image with a matching checksum.
        if (ferror(pstIn.get())) return Abandon("cannot read", pstArg->sFile.c_str());
        UPDATE_FILE_S& stFile = stFront.astFile[ulPos];
        if (stFile.szFileName[0] == '\0') {
            const char* pszBase = strrchr(pstArg->sFile.c_str(), '/');
            PLATFORM_CopyText(stFile.szFileName, pszBase ? pszBase + 1 : pstArg->sFile.c_str());
        }
        // The start was saved before the loop, so the length is the number of bytes really copied.
        // An empty input file gives length 0, which check reports as an absent entry.
        stFile.ulFileOffset = static_cast<uint32_t>(ullStart);
        stFile.ulFileLength = static_cast<uint32_t>(ullOffset - ullStart);
        stFile.ulFlashOffset = pstArg->ulFlashOffset;
    }

    // With --raw-crc the given number goes into the head unchanged. Verify then reports a mismatch
    // unless it happens to equal the checksum of the payload.
    uint32_t ulHeadCrc = bRawCrc ? ulRawCrc : ulCrc;
    std::string sHead = std::string(apszField[0]) + "$" + apszField[1] + "$" + apszField[2] + "$" +
                        std::to_string(ulHeadCrc);
    // Can be tested only now, because the checksum's decimal digits count too: "A$B$C$123" is 9
    // characters.
    if (sHead.size() >= UPDATE_PACK_HEAD_LEN)
        return Abandon("the version head is over 255 characters:", sHead.c_str());
    PLATFORM_CopyText(stFront.stHead.szHead, sHead);

    // Goes back to the start and overwrites the placeholder with the same number of bytes, so the
    // payload behind it is not touched.
    if (fseeko(pstOut.get(), 0, SEEK_SET) != 0 ||
        !WriteAll(pstOut.get(), &stFront, sizeof(stFront))) {
        return Abandon("cannot write", pszOut);
    }
    // Closed by hand, because buffered data may fail to reach the disk only at this point, and the
    // owner object would drop the error. release() keeps the stream from being closed twice.
    if (fclose(pstOut.release()) != 0) {
        unlink(pszOut);
        return Fail("cannot write %s", pszOut);
    }
    printf("%s: %lu entries, payload %llu bytes, crc %lu\n", pszOut,
           static_cast<unsigned long>(ulCount),
           static_cast<unsigned long long>(ullOffset - UPDATE_PACK_PAYLOAD_OFFSET),
           static_cast<unsigned long>(ulHeadCrc));
    return 0;
}

// What a package says about itself; bReadable false when it is none.
struct PackView {
    // Set at the end of Inspect, and only when the head states a checksum, the payload could be
    // read and the whole table lies inside the file. It says nothing about the checksums being
    // equal.
    bool bReadable = false;
    UPDATE_PACK_HEAD_S stHead{};
    std::vector<std::string> vHeadFields;
    bool bStatedCrc = false;
    uint32_t ulStatedCrc = 0;
    UPDATE_FILE_TABLE_S stTable;
    uint32_t ulShown = 0;  // entries that lie inside the file
    bool bComputed = false;
    uint32_t ulComputedCrc = 0;
    UPDATE_SIGN_PASS_S stPass;  // the same read: signature block and hash
};

// Keeps empty pieces, so field numbers stay right: "A$$B" gives "A", "" and "B". A text without
// '$' gives one piece, even when it is empty.
std::vector<std::string> Split(std::string_view sv) {
    std::vector<std::string> v;
    size_t ulStart = 0;
    for (;;) {
        size_t ulDollar = sv.find('$', ulStart);
        v.emplace_back(
            sv.substr(ulStart, ulDollar == std::string_view::npos ? sv.npos : ulDollar - ulStart));
        if (ulDollar == std::string_view::npos) return v;
        ulStart = ulDollar + 1;
    }
}

// Fills the view as far as it gets and returns early at the first obstacle, leaving the later
// fields at their defaults. Info is content with a table, while Verify and Sign ask for bReadable.
PackView Inspect(const char* pszPkg) {
    PackView stView;
    UniqueFd fd(open(pszPkg, O_RDONLY));
    if (!fd) return stView;
    struct stat stSt;
    if (fstat(fd.get(), &stSt) != 0 || !S_ISREG(stSt.st_mode) ||
        stSt.st_size < static_cast<off_t>(UPDATE_PACK_PAYLOAD_OFFSET)) {
        return stView;
    }
    // pread does not move the file position, so the digest below can use the same descriptor. A
    // short read counts as no package.
    if (pread(fd.get(), &stView.stHead, sizeof(stView.stHead), 0) !=
        static_cast<ssize_t>(sizeof(stView.stHead))) {
        return stView;
    }
    // Texts without a NUL end at their buffer's end.
    std::string_view svHead(stView.stHead.szHead, PLATFORM_TextLen(stView.stHead.szHead));
    stView.vHeadFields = Split(svHead);
    if (stView.vHeadFields.size() >= 4) {
        // The fourth field is the checksum that Create appended. Fields behind it are kept in the
        // list but not used.
        const std::string& sCrc = stView.vHeadFields[3];
        char* pszEnd = nullptr;
        errno = 0;
        unsigned long long ullCrc = strtoull(sCrc.c_str(), &pszEnd, 10);
        // The first character must be a digit because strtoull would also take blanks and signs.
        // The number must then fill the field and fit in 32 bits.
        if (!sCrc.empty() && sCrc[0] >= '0' && sCrc[0] <= '9' && *pszEnd == '\0' && errno == 0 &&
            ullCrc <= UINT32_MAX) {
            stView.bStatedCrc = true;
            stView.ulStatedCrc = static_cast<uint32_t>(ullCrc);
        }
    }
    stView.stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(pszPkg, &stView.stTable.ulFileCount));
    if (!stView.stTable.pstFileStruct) return stView;
    // The number of whole table records between the table's start and the end of the file. The
    // stated count may be larger, and then ulShown keeps the listing to entries that are really
    // there.
    uint64_t ullFits =
        (static_cast<uint64_t>(stSt.st_size) - UPDATE_PACK_TABLE_OFFSET) / sizeof(UPDATE_FILE_S);
    stView.ulShown = static_cast<uint32_t>(
        ullFits < stView.stTable.ulFileCount ? ullFits : stView.stTable.ulFileCount);
    // One pass over the file yields both the payload checksum and what the signature test needs,
    // so the two speak about the same bytes.
    stView.bComputed = UPDATE_SignDigest(fd.get(), &stView.stPass) == 0;
    stView.ulComputedCrc = stView.stPass.ulCrc;
    stView.bReadable =
        stView.bStatedCrc && stView.bComputed && stView.ulShown == stView.stTable.ulFileCount;
    return stView;
}

// Gives the words that follow "signature" in the output of info and verify. The count in the text
// tells why a large table cannot be signed: it takes up the room of the signature block.
std::string DescribeSignature(const PackView& stView) {
    switch (stView.stPass.enState) {
        case UPDATE_SIGN_PRESENT: {
            char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
            UPDATE_FormatKeyId(stView.stPass.stBlock.aucKeyId, szKeyId);
            return std::string("key ") + szKeyId;
        }
        case UPDATE_SIGN_UNSIGNABLE:
            return "none (a table of " + std::to_string(stView.stTable.ulFileCount) +
                   " entries leaves no room for one)";
        case UPDATE_SIGN_NONE:
            break;
    }
    return "none";
}

// Reads a key file of the given kind and checks that its key id belongs to
// its key (and, for a secret key, that the key is whole). Fills *pstKey.
bool ReadKeyFile(const char* pszPath, UPDATE_SIGN_KEY_KIND_E enKind,
                 UPDATE_SIGN_KEY_TEXT_S* pstKey) {
    // Each way out with false has already printed its message, so callers just return a status of
    // their own.
    const char* pszKind = enKind == UPDATE_SIGN_KEY_PUBLIC ? "public" : "secret";
    UniqueFile pstFile(fopen(pszPath, "rb"));
    if (!pstFile) {
        Fail("cannot read %s: %s", pszPath, strerror(errno));
        return false;
    }
    char szText[512];
    // Reads at most 512 bytes, and the parser is given the length because the buffer has no ending
    // NUL.
    size_t ulLen = fread(szText, 1, sizeof(szText), pstFile.get());
    *pstKey = UPDATE_ParseKeyText(std::string_view(szText, ulLen), enKind);
    // Wiped before the result is looked at, so the key text does not stay on the stack on either
    // path.
    sodium_memzero(szText, sizeof(szText));
    if (!pstKey->bOk) {
        Fail("%s is not a %s key of update-pack keygen", pszPath, pszKind);
        return false;
    }
    uint8_t aucPublic[UPDATE_SIGN_PUBLIC_KEY_LEN];
    if (enKind == UPDATE_SIGN_KEY_PUBLIC) {
        memcpy(aucPublic, pstKey->aucKey, sizeof(aucPublic));
    } else {
        // The secret key holds its seed and its public key; both must agree.
        uint8_t aucSecret[UPDATE_SIGN_SECRET_KEY_LEN];
        // Builds the pair again from the seed at the front of the key. If the stored key differs
        // from the result, its two halves do not belong together.
        crypto_sign_ed25519_seed_keypair(aucPublic, aucSecret, pstKey->aucKey);
        // sodium_memcmp takes the same time wherever the first difference lies. The answer is
        // saved so that the rebuilt secret can be wiped before the function returns.
        bool bWhole = sodium_memcmp(aucSecret, pstKey->aucKey, sizeof(aucSecret)) == 0;
        sodium_memzero(aucSecret, sizeof(aucSecret));
        if (!bWhole) {
            Fail("%s is not a %s key of update-pack keygen", pszPath, pszKind);
            return false;
        }
    }
    uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];
    // The id is worked out from the public key and compared with the one in the file. Later code
    // compares ids to tell keys apart, so a wrong id must stop here.
    UPDATE_SignKeyId(aucPublic, aucKeyId);
    if (memcmp(aucKeyId, pstKey->aucKeyId, sizeof(aucKeyId)) != 0) {
        Fail("%s: the key id does not belong to the key", pszPath);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The board's log lines, taken by this program: nothing of the log facility
// reaches standard output. A command quotes them as report data, or shows
// them on standard error when it fails.

std::vector<std::string> g_vBoardLines;

// The sink that main installs for the board's log. Lines meant for the console and lines meant for
// the log alone are treated alike and wait here for the next TakeBoardLines.
void TakeBoardLine(bool /*bConsole*/, const char* pszMessage) {
    g_vBoardLines.emplace_back(pszMessage);
}

// The lines the board logged since the last call, without their line ends.
std::vector<std::string> TakeBoardLines() {
    // Reading also empties the store, so some callers use it just to drop what an earlier step
    // logged. One message may hold several lines: "\na\nb\n" gives "a" and "b", and blank ones are
    // left out.
    std::vector<std::string> v;
    for (const std::string& sMsg : g_vBoardLines) {
        size_t ulStart = 0;
        while (ulStart < sMsg.size()) {
            size_t ulEnd = sMsg.find('\n', ulStart);
            if (ulEnd == std::string::npos) ulEnd = sMsg.size();
            std::string sLine = sMsg.substr(ulStart, ulEnd - ulStart);
            if (!sLine.empty() && sLine != "\r") v.push_back(sLine);
            ulStart = ulEnd + 1;
        }
    }
    g_vBoardLines.clear();
    return v;
}

// Used by info, verify and extract on failure, where the board's own words explain what was wrong
// with the package. It also empties the store.
void ShowBoardLinesOnError() {
    for (const std::string& s : TakeBoardLines()) fprintf(stderr, "update-pack: %s\n", s.c_str());
}

// ---------------------------------------------------------------------------
// JSON text for build pipelines: one object on standard output.

std::string JsonString(std::string_view sv) {
    std::string s = "\"";
    // The bytes are taken as unsigned, so values from 0x80 up do not turn negative in the
    // comparison and the escape.
    for (unsigned char c : sv) {
        switch (c) {
            case '"':
                s += "\\\"";
                break;
            case '\\':
                s += "\\\\";
                break;
            case '\n':
                s += "\\n";
                break;
            case '\r':
                s += "\\r";
                break;
            case '\t':
                s += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    // Bytes outside printable ASCII (names need not be text).
                    char szEsc[8];
                    snprintf(szEsc, sizeof(szEsc), "\\u%04x", c);
                    s += szEsc;
                } else {
                    s += static_cast<char>(c);
                }
        }
    }
    return s + "\"";
}

class JsonObject {
  public:
    // Takes a value that is already JSON text and adds it unquoted; plain text has to go through
    // Str. Members keep the order of the calls, and a repeated key is not noticed. Returning the
    // object lets calls be chained.
    JsonObject& Raw(const char* pszKey, const std::string& sValue) {
        m_s += (m_s.empty() ? "" : ",") + JsonString(pszKey) + ":" + sValue;
        return *this;
    }
    JsonObject& Str(const char* pszKey, std::string_view sv) { return Raw(pszKey, JsonString(sv)); }
    JsonObject& Num(const char* pszKey, long long ll) { return Raw(pszKey, std::to_string(ll)); }
    JsonObject& Bool(const char* pszKey, bool b) { return Raw(pszKey, b ? "true" : "false"); }
    JsonObject& Null(const char* pszKey) { return Raw(pszKey, "null"); }
    // Adds the braces to a copy, so the object can still grow after a call.
    std::string Text() const { return "{" + m_s + "}"; }

  private:
    std::string m_s;
};

// Joins texts that are already JSON, such as objects from Text(). For plain texts JsonStrings
// quotes each one first. An empty list gives "[]".
std::string JsonArray(const std::vector<std::string>& vValues) {
    std::string s = "[";
    for (size_t i = 0; i < vValues.size(); ++i) s += (i ? "," : "") + vValues[i];
    return s + "]";
}

std::string JsonStrings(const std::vector<std::string>& vTexts) {
    std::vector<std::string> v;
    for (const std::string& s : vTexts) v.push_back(JsonString(s));
    return JsonArray(v);
}

// ---------------------------------------------------------------------------
// What each position of a package holds on the board, by the layout in use.

const char* const kSlotNames[UPDATE_SLOT_NUM] = {
    "device", "uboot",   "logo",     "config",      "kernel",       "program",       "activex",
    "extra",  "logo_en", "logo_non", "slave_uboot", "slave_kernel", "slave_program", "tvconfig"};

struct PositionUse {
    std::string sSlot;    // slot name, or "update tool" / "customization"
    std::string sPart;    // partition of the storage kind, or ""
    std::string sDevice;  // device node, or ""
    // The tool writes the entry into the device. The layout also carries
    // slots no operation reads (the boot logos go through the
    // customization archive).
    bool bWritten;
};

// What the layout does with position ulPos: every slot with a device that
// reads it (slots the installation writes first), and the two entries
// found relative to the program slot.
std::vector<PositionUse> UsesOfPosition(const UPDATE_PART_LAYOUT_S& stLayout, uint32_t ulPos) {
    // A list, because more than one slot may point to the same position. An empty result means
    // that the layout makes no use of the entry.
    std::vector<PositionUse> v;
    for (uint32_t i = 0; i < UPDATE_SLOT_NUM; ++i) {
        const UPDATE_PART_SLOT_S& stSlot = stLayout.astSlot[i];
        if (!stSlot.pszDevice || stSlot.ulFileIndex != ulPos) continue;
        // A negative index means that the slot has no partition in the storage table. That same
        // sign decides below whether the entry counts as written.
        const int iEntry = UPDATE_SlotStorageEntry(static_cast<UPDATE_PART_SLOT_E>(i));
        std::string sPart;
        if (iEntry >= 0 && stLayout.pstStorage) {
            const UPDATE_STORAGE_PART_S& stPart = stLayout.pstStorage->astPart[iEntry];
            // The length is bounded because a name that fills its field has no ending NUL.
            sPart.assign(stPart.szName, strnlen(stPart.szName, sizeof(stPart.szName)));
        }
        v.push_back({kSlotNames[i], sPart, stSlot.pszDevice, iEntry >= 0});
    }
    const UPDATE_PART_SLOT_S& stProgram = stLayout.astSlot[UPDATE_SLOT_PROGRAM];
    // Both distances are counted from the program entry, so without a program device neither the
    // tool nor the customization archive can be placed.
    if (stProgram.pszDevice) {
        if (ulPos == stProgram.ulFileIndex + UPDATE_TOOL_ENTRY_OFFSET)
            v.push_back({"update tool", "", "", false});
        if (ulPos == stProgram.ulFileIndex + UPDATE_CUSTOM_ENTRY_OFFSET)
            v.push_back({"customization", "", "", false});
    }
    return v;
}

// The remark in brackets is for slots with a device that is not written; the update tool and the
// customization archive have no device and get none. A position without a use shows as "-".
std::string DescribeUses(const std::vector<PositionUse>& vUses) {
    std::string s;
    for (const PositionUse& st : vUses) {
        if (!s.empty()) s += ", ";
        s += st.sSlot;
        if (!st.sDevice.empty()) s += " " + st.sDevice;
        if (!st.sDevice.empty() && !st.bWritten) s += " (layout data, never written)";
    }
    return s.empty() ? "-" : s;
}

// Unlike the plain text, this always names the partition and device keys and sets them to null
// when there is none, so a reader of the JSON can rely on them.
std::string UsesJson(const std::vector<PositionUse>& vUses) {
    std::vector<std::string> v;
    for (const PositionUse& st : vUses) {
        JsonObject o;
        o.Str("slot", st.sSlot);
        if (st.sPart.empty()) {
            o.Null("partition");
        } else {
            o.Str("partition", st.sPart);
        }
        if (st.sDevice.empty()) {
            o.Null("device");
        } else {
            o.Str("device", st.sDevice);
        }
        o.Bool("written", st.bWritten);
        v.push_back(o.Text());
    }
    return JsonArray(v);
}

// Copies the name up to its NUL or the end of its field, as a full field has none.
std::string EntryName(const UPDATE_FILE_S& stFile) {
    return std::string(stFile.szFileName, PLATFORM_TextLen(stFile.szFileName));
}

int Info(int argc, char** argv) {
    bool bJson = argc == 2 && std::string_view(argv[0]) == "--json";
    if (argc != 1 && !bJson) return Usage();
    const char* pszPkg = argv[argc - 1];
    PackView stView = Inspect(pszPkg);
    // Asks for less than verify does: a package without a usable checksum, or with a table that
    // runs past the end of the file, is still shown as far as it goes.
    if (!stView.stTable.pstFileStruct) {
        ShowBoardLinesOnError();
        return Fail("%s is not a readable package", pszPkg);
    }
    // Drops what the board's code logged while reading, as the package turned out to be readable.
    TakeBoardLines();
    static const char* const apszField[] = {"inner version", "second field", "public version",
                                            "checksum"};
    std::string_view svList(stView.stHead.szCompatList,
                            PLATFORM_TextLen(stView.stHead.szCompatList));
    const std::vector<std::string> vBoards = Split(svList);
    // The layout that main set up. The output names it as layout 0.
    const UPDATE_PART_LAYOUT_S& stLayout = *g_pstPartLayout;
    if (bJson) {
        std::vector<std::string> vHead;
        for (size_t i = 0; i < stView.vHeadFields.size(); ++i) {
            // Field numbers start at 1 in the output. The first four have a fixed meaning, and
            // those behind them are shown as "ignored".
            vHead.push_back(JsonObject()
                                .Num("field", static_cast<long long>(i + 1))
                                .Str("meaning", i < 4 ? apszField[i] : "ignored")
                                .Str("value", stView.vHeadFields[i])
                                .Text());
        }
        std::vector<std::string> vEntries;
        // Runs to ulShown and not to the stated count, so that no entry beyond the end of the file
        // is listed. Both numbers are in the output, and a difference shows a table that was cut.
        for (uint32_t i = 0; i < stView.ulShown; ++i) {
            const UPDATE_FILE_S* pst = stView.stTable.At(i);
            vEntries.push_back(JsonObject()
                                   .Num("position", i)
                                   .Str("name", EntryName(*pst))
                                   .Num("length", pst->ulFileLength)
                                   .Num("offset", pst->ulFileOffset)
                                   .Num("flash_offset", pst->ulFlashOffset)
                                   .Raw("board", UsesJson(UsesOfPosition(stLayout, i)))
                                   .Text());
        }
        JsonObject o;
        o.Str("package", pszPkg).Raw("head", JsonArray(vHead));
        o.Raw("compatibility", JsonStrings(vBoards));
        o.Num("entries", stView.stTable.ulFileCount).Num("entries_in_file", stView.ulShown);
        o.Raw("table", JsonArray(vEntries)).Num("layout", 0);
        if (stView.bStatedCrc) {
            o.Num("stated_crc", stView.ulStatedCrc);
        } else {
            o.Null("stated_crc");
        }
        if (stView.bComputed) {
            o.Num("computed_crc", stView.ulComputedCrc);
            if (stView.stPass.enState == UPDATE_SIGN_PRESENT) {
                char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
                UPDATE_FormatKeyId(stView.stPass.stBlock.aucKeyId, szKeyId);
                o.Str("signature_key", szKeyId);
            } else {
                o.Null("signature_key");
            }
            // Tells a package that is merely unsigned from one whose table leaves no room for a
            // signature. The key is left out when the payload could not be read.
            o.Bool("signable", stView.stPass.enState != UPDATE_SIGN_UNSIGNABLE);
        } else {
            o.Null("computed_crc").Null("signature_key");
        }
        printf("%s\n", o.Text().c_str());
        return 0;
    }
    for (size_t i = 0; i < stView.vHeadFields.size(); ++i) {
        printf("head %zu (%s): %s\n", i + 1, i < 4 ? apszField[i] : "ignored",
               stView.vHeadFields[i].c_str());
    }
    printf("compatibility list:");
    for (const std::string& s : vBoards) printf(" [%s]", s.c_str());
    printf("\nentries: %lu (on the board: layout 0)\n",
           static_cast<unsigned long>(stView.stTable.ulFileCount));
    for (uint32_t i = 0; i < stView.ulShown; ++i) {
        const UPDATE_FILE_S* pst = stView.stTable.At(i);
        // The name is printed with an explicit length, because a name that fills its field has no
        // NUL to stop at.
        printf("  %2lu %-20.*s length %10lu offset %10lu flash 0x%08lx  %s\n",
               static_cast<unsigned long>(i), static_cast<int>(PLATFORM_TextLen(pst->szFileName)),
               pst->szFileName, static_cast<unsigned long>(pst->ulFileLength),
               static_cast<unsigned long>(pst->ulFileOffset),
               static_cast<unsigned long>(pst->ulFlashOffset),
               DescribeUses(UsesOfPosition(stLayout, i)).c_str());
    }
    if (stView.ulShown < stView.stTable.ulFileCount) {
        printf("  (the table runs past the end of the file after %lu entries)\n",
               static_cast<unsigned long>(stView.ulShown));
    }
    if (stView.bStatedCrc) {
        printf("stated crc: %lu\n", static_cast<unsigned long>(stView.ulStatedCrc));
    } else {
        printf("stated crc: none\n");
    }
    if (stView.bComputed) {
        printf("computed crc: %lu\n", static_cast<unsigned long>(stView.ulComputedCrc));
        printf("signature: %s\n", DescribeSignature(stView).c_str());
    }
    return 0;
}

// Exit statuses of verify.
enum VerifyStatus {
    // These numbers are the exit status of the program and appear in the usage text, so build
    // scripts may depend on them.
    kVerifyGood = 0,
    kVerifyBadCrc = 1,
    kVerifyNotPackage = 2,
    kVerifyUnsigned = 3,
    kVerifyBadSignature = 4,
    kVerifyOtherKey = 5,
};

int Verify(int argc, char** argv) {
    const char* pszPubKey = nullptr;
    bool bJson = false;
    const char* pszPkg = nullptr;
    // --pubkey needs two more words behind it, its value and the package, and otherwise falls
    // through to the usage text. The package must come last: with --json at the end no package is
    // found.
    for (int i = 0; i < argc; ++i) {
        std::string_view sv(argv[i]);
        if (sv == "--json") {
            bJson = true;
        } else if (sv == "--pubkey" && i + 2 < argc) {
            pszPubKey = argv[++i];
        } else if (i == argc - 1) {
            pszPkg = argv[i];
        } else {
            return Usage();
        }
    }
    if (!pszPkg) return Usage();
    UPDATE_SIGN_KEY_TEXT_S stKey;
    // The key is read before the package, so a bad key file ends with status 2 even when the
    // package is bad as well.
    if (pszPubKey && !ReadKeyFile(pszPubKey, UPDATE_SIGN_KEY_PUBLIC, &stKey)) {
        return kVerifyNotPackage;
    }
    PackView stView = Inspect(pszPkg);
    if (!stView.bReadable) {
        ShowBoardLinesOnError();
        Fail("%s is not a readable package", pszPkg);
        return kVerifyNotPackage;
    }
    TakeBoardLines();
    // Both numbers are valid here, since bReadable includes a stated and a computed checksum.
    bool bMatch = stView.ulStatedCrc == stView.ulComputedCrc;
    std::vector<std::string> vLines;
    vLines.push_back(std::string(pszPkg) + ": stated crc " + std::to_string(stView.ulStatedCrc) +
                     ", computed crc " + std::to_string(stView.ulComputedCrc) + ": " +
                     (bMatch ? "ok" : "MISMATCH"));

    // The signature is judged in steps: is there one, is it by this key, does it hold. The status
    // of the first step that fails is kept, but a checksum mismatch replaces it at the end. A
    // package with both faults gives 1, while its signature text still says "bad".
    int iStatus = kVerifyGood;
    const char* pszSignature = "not checked";
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE] = {0};
    if (pszPubKey) {
        const UPDATE_SIGN_PASS_S& stPass = stView.stPass;
        UPDATE_FormatKeyId(stKey.aucKeyId, szKeyId);
        if (stPass.enState != UPDATE_SIGN_PRESENT) {
            vLines.push_back(std::string(pszPkg) + ": signature " + DescribeSignature(stView));
            iStatus = kVerifyUnsigned;
            // A table too large to be signed ends here too and counts as unsigned; the printed
            // line gives the reason.
            pszSignature = "unsigned";
        } else if (memcmp(stPass.stBlock.aucKeyId, stKey.aucKeyId, sizeof(stKey.aucKeyId)) != 0) {
            vLines.push_back(std::string(pszPkg) + ": signature of " + DescribeSignature(stView) +
                             ", not of key " + szKeyId);
            // The ids are compared first, so a package signed with another key gets status 5 and
            // is not reported as a bad signature.
            iStatus = kVerifyOtherKey;
            pszSignature = "other key";
        } else if (UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, stKey.aucKey) != 0) {
            vLines.push_back(std::string(pszPkg) + ": signature of key " + szKeyId + ": BAD");
            iStatus = kVerifyBadSignature;
            pszSignature = "bad";
        } else {
            vLines.push_back(std::string(pszPkg) + ": signature of key " + szKeyId + ": ok");
            pszSignature = "good";
        }
    }
    // A payload that does not match its head is the first fault to mend.
    if (!bMatch) iStatus = kVerifyBadCrc;
    if (bJson) {
        JsonObject o;
        o.Str("package", pszPkg).Num("stated_crc", stView.ulStatedCrc);
        o.Num("computed_crc", stView.ulComputedCrc).Bool("crc_ok", bMatch);
        o.Str("signature", pszSignature);
        if (pszPubKey) {
            o.Str("key", szKeyId);
        } else {
            o.Null("key");
        }
        o.Num("status", iStatus);
        printf("%s\n", o.Text().c_str());
    } else {
        // The lines were collected instead of printed at once, so that with --json nothing but the
        // one object reaches standard output.
        for (const std::string& sLine : vLines) printf("%s\n", sLine.c_str());
    }
    return iStatus;
}

// Writes the file whole with the mode, refusing to replace an existing one
// (a key pair is never overwritten by accident).
bool WriteNewFile(const std::string& sPath, const std::string& sText, mode_t uMode) {
    // O_EXCL makes the open fail when the name exists, even as a dangling link, and the file is
    // created with no more than the mode asked for.
    UniqueFd fd(open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, uMode));
    if (!fd) {
        Fail("cannot create %s: %s", sPath.c_str(), strerror(errno));
        return false;
    }
    // The mode as asked, whatever the umask.
    if (fchmod(fd.get(), uMode) != 0 ||
        write(fd.get(), sText.data(), sText.size()) != static_cast<ssize_t>(sText.size()) ||
        fsync(fd.get()) != 0) {
        // Reached when the mode, the write or the sync failed. The message is printed first, while
        // errno still belongs to that failure, and then the partial file is removed.
        Fail("cannot write %s: %s", sPath.c_str(), strerror(errno));
        fd.reset();
        unlink(sPath.c_str());
        return false;
    }
    return true;
}

// Writes the secret key first and the public one second. If either file cannot be made, no new
// half of a pair is left behind, and existing files of that name stay as they are.
int Keygen(const char* pszName) {
    uint8_t aucPublic[UPDATE_SIGN_PUBLIC_KEY_LEN];
    uint8_t aucSecret[UPDATE_SIGN_SECRET_KEY_LEN];
    if (UPDATE_SignKeyPair(aucPublic, aucSecret) != 0) return Fail("cannot make a key pair");
    uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];
    UPDATE_SignKeyId(aucPublic, aucKeyId);
    std::string sSecret = UPDATE_FormatKeyText(UPDATE_SIGN_KEY_SECRET, aucKeyId, aucSecret);
    // The raw key is wiped as soon as its text form exists, and that text is wiped right after the
    // write, before the result is looked at. So neither copy outlives its use, even on failure.
    sodium_memzero(aucSecret, sizeof(aucSecret));
    std::string sName(pszName);
    bool bOk = WriteNewFile(sName + ".key", sSecret, 0600);
    sodium_memzero(&sSecret[0], sSecret.size());
    if (!bOk) return 1;
    if (!WriteNewFile(sName + ".pub",
                      UPDATE_FormatKeyText(UPDATE_SIGN_KEY_PUBLIC, aucKeyId, aucPublic), 0644)) {
        // Removes the secret file just written, since it would otherwise block the next keygen of
        // the same name. The cause has already been printed.
        unlink((sName + ".key").c_str());
        return 1;
    }
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(aucKeyId, szKeyId);
    printf("%s.key, %s.pub: key %s\n", pszName, pszName, szKeyId);
    return 0;
}

int Sign(int argc, char** argv) {
    // Takes exactly "--key", the key file and the package, in that order.
    if (argc != 3 || std::string_view(argv[0]) != "--key") return Usage();
    const char* pszPkg = argv[2];
    UPDATE_SIGN_KEY_TEXT_S stKey;
    if (!ReadKeyFile(argv[1], UPDATE_SIGN_KEY_SECRET, &stKey)) return 1;
    PackView stView = Inspect(pszPkg);
    // From here on, each way out wipes the key first.
    if (!stView.bReadable) {
        sodium_memzero(&stKey, sizeof(stKey));
        return Fail("%s is not a readable package", pszPkg);
    }
    if (stView.stPass.enState == UPDATE_SIGN_UNSIGNABLE) {
        sodium_memzero(&stKey, sizeof(stKey));
        return Fail(
            "%s cannot be signed: its table of %lu entries reaches into the signature "
            "block (at most %lu entries)",
            pszPkg, static_cast<unsigned long>(stView.stTable.ulFileCount),
            static_cast<unsigned long>(UPDATE_SIGN_MAX_FILE_NUM));
    }
    // A package whose checksum is wrong gets no signature, so signing cannot cover up a damaged
    // payload. A package made with a differing --raw-crc is refused here.
    if (stView.ulStatedCrc != stView.ulComputedCrc) {
        sodium_memzero(&stKey, sizeof(stKey));
        return Fail("%s: the payload does not match the checksum of its head; not signed", pszPkg);
    }
    // Built in memory first, so a failure to sign leaves the file unchanged. The key id is stored
    // beside the signature and lets verify tell another key from a bad signature.
    UPDATE_SIGN_BLOCK_S stBlock{};
    memcpy(stBlock.aucMagic, UPDATE_SIGN_MAGIC, sizeof(stBlock.aucMagic));
    memcpy(stBlock.aucKeyId, stKey.aucKeyId, sizeof(stBlock.aucKeyId));
    int iRet = UPDATE_SignCreate(stView.stPass, stKey.aucKey, stBlock.aucSignature);
    sodium_memzero(&stKey, sizeof(stKey));
    if (iRet != 0) return Fail("cannot sign %s", pszPkg);

    // Writes only the block, at its fixed place in the front region, so head, table and payload
    // keep their bytes. Signing again replaces the earlier signature.
    UniqueFd fd(open(pszPkg, O_WRONLY));
    if (!fd ||
        pwrite(fd.get(), &stBlock, sizeof(stBlock), UPDATE_SIGN_BLOCK_OFFSET) !=
            static_cast<ssize_t>(sizeof(stBlock)) ||
        fsync(fd.get()) != 0) {
        return Fail("cannot write the signature into %s: %s", pszPkg, strerror(errno));
    }
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(stBlock.aucKeyId, szKeyId);
    printf("%s: signed by key %s\n", pszPkg, szKeyId);
    return 0;
}

int Extract(const char* pszPkg, const char* pszPos, const char* pszFile) {
    uint32_t ulPos = 0;
    if (!ParseU32(pszPos, &ulPos)) return Fail("bad position %s", pszPos);
    UPDATE_FILE_TABLE_S stTable;
    stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(pszPkg, &stTable.ulFileCount));
    if (!stTable.pstFileStruct) {
        ShowBoardLinesOnError();
        return Fail("%s is not a readable package", pszPkg);
    }
    // The lookup gives null for a position outside the table, which is reported apart from a
    // failed copy.
    const UPDATE_FILE_S* pstFile = stTable.At(ulPos);
    if (!pstFile) return Fail("the package has no entry at position %s", pszPos);
    // The bytes are taken by the table's offset and length alone. No checksum or signature is
    // tested here; that is what verify is for.
    if (UPDATE_UnpackFile(pszPkg, pstFile->ulFileOffset, pstFile->ulFileLength, pszFile) != 0) {
        ShowBoardLinesOnError();
        return Fail("cannot extract into %s", pszFile);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// update-pack check: what the board's tool of this version would do with a
// package, from the facts given (and those assumed), without a device. The
// decision, the write plans, the checks before an erase and the row table
// are the tool's own; what runs on the board (the writers, the boot
// environment rewrite, a failing command) is assumed to succeed.

// Exit statuses of check.
enum CheckStatus {
    kCheckWritten = 0,    // every requested row would be written
    kCheckRefused = 1,    // the board refuses the package or fails the run
    kCheckNoPackage = 2,  // no package, or an unreadable key
    kCheckPartial = 3,    // the run succeeds with a requested row left unwritten
};

// One fact of the board the check used, and whether it was given.
struct CheckFact {
    // Without a value from the command line, sValue holds the assumption in words and bGiven is
    // false. The plain report prints the text alone, the JSON both.
    std::string sName;
    std::string sValue;
    bool bGiven;
};

// One step of a run: what was decided and the board's lines that say so.
struct CheckStep {
    std::string sRun;  // "board" or "package tool"
    std::string sName;
    std::string sState;  // ok, refused, failed, not checked, assumed, skipped, handed over
    std::string sDetail;
    std::vector<std::string> vLines;
};

// One row of a pass: the planned write and its fate.
struct CheckRow {
    // "board" or "package tool". One image may have a row from each run, and the later row decides
    // whether it counts as written.
    std::string sRun;
    std::string sPass;
    uint32_t ulImage = 0;
    std::string sImage;
    std::string sSlot;
    std::string sPart;
    std::string sDevice;
    uint32_t ulPos = 0;
    bool bEntry = false;  // the table has the row's entry
    uint32_t ulFileOffset = 0;
    uint32_t ulFileLength = 0;
    uint32_t ulFlashOffset = 0;
    std::string sErase;   // erase command, or ""
    std::string sWriter;  // write command, or ""
    std::string sState;   // written, skipped, refused, not reached
    std::string sReason;
    std::vector<std::string> vLines;
};

// The options of check as given. An empty text or a null pointer means that the option was absent,
// and the evaluation then uses an assumption and says so among the facts. The pointers refer to
// the program's arguments.
struct CheckInput {
    const char* pszPkg = nullptr;
    std::string sBoard;  // empty: not given
    std::string sPub;
    std::string sInner;
    std::string sUbootRev;
    const char* pszMtd = nullptr;
    const char* pszPubKey = nullptr;
    std::string sRequest = "all";
    const char* pszCmdline = nullptr;
    const char* pszMounts = nullptr;
    bool bJson = false;
};

// The check's state over one evaluation (the board's run and a handed-over
// run inside it).
struct CheckRun {
    // Borrowed, so the input has to outlive the run and every copy made of it.
    const CheckInput* pstIn = nullptr;
    int64_t llPkgSize = 0;
    UPDATE_BOOT_FACTS_S stFacts{};
    bool bSignChecked = false;  // --pubkey: the board carries that key
    bool bSignGood = false;
    std::vector<CheckFact> vFacts;
    std::vector<CheckStep> vSteps;
    std::vector<CheckRow> vRows;
    // Valid only together with bCrcComputed, and therefore compared through CrcMatches.
    uint32_t ulComputedCrc = 0;
    bool bCrcComputed = false;
};

// Attaches whatever the board logged since the last take. A caller must therefore log first and
// call Step afterwards, and must drop older lines beforehand if they do not belong to the step.
void Step(CheckRun* pstRun, const char* pszRun, const char* pszName, const char* pszState,
          const std::string& sDetail) {
    pstRun->vSteps.push_back({pszRun, pszName, pszState, sDetail, TakeBoardLines()});
}

std::string Hex(uint32_t ulValue) {
    char sz[16];
    snprintf(sz, sizeof(sz), "0x%x", ulValue);
    return sz;
}

// The partition size the board's checks would read for pszDevice: the
// copy of "/proc/mtd" given, else the storage kind of the layout.
int64_t PartitionSize(const CheckRun& stRun, UPDATE_PART_SLOT_E enSlot, const char* pszDevice) {
    // Once a copy of the partition list is given, its answer is final, even when the device is not
    // in it; the layout is not asked as well. Without a copy, a size of 0 in the layout counts as
    // unknown and gives -1.
    if (stRun.pstIn->pszMtd) return UPDATE_GetMtdSizeAt(stRun.pstIn->pszMtd, pszDevice);
    const int iEntry = UPDATE_SlotStorageEntry(enSlot);
    if (iEntry < 0 || !g_pstPartLayout->pstStorage) return -1;
    const uint32_t ulSize = g_pstPartLayout->pstStorage->astPart[iEntry].ulSize;
    return ulSize ? static_cast<int64_t>(ulSize) : -1;
}

// False as well when the payload could not be read, so an unreadable package is treated like a
// mismatch and not as matching a checksum of 0.
bool CrcMatches(const CheckRun& stRun, uint32_t ulHeadCrc) {
    return stRun.bCrcComputed && stRun.ulComputedCrc == ulHeadCrc;
}

struct PackageTables {
    UPDATE_FILE_TABLE_S stTable;
};

// One row of a pass on the board: 0 written or skipped, else the failure.
int EvalRow(CheckRun* pstRun, const char* pszRun, const char* pszPass,
            const UPDATE_WRITE_ROW_S& stRow, const UPDATE_FILE_TABLE_S& stTable) {
    // Records one CheckRow whatever the outcome. A written or skipped row returns 0, so a missing
    // entry does not fail the pass, and the difference stays visible in sState.
    const UPDATE_PART_LAYOUT_S* pstLayout = g_pstPartLayout;
    const UPDATE_PART_SLOT_S& stSlot = pstLayout->astSlot[stRow.enSlot];
    CheckRow st;
    st.sRun = pszRun;
    st.sPass = pszPass;
    st.ulImage = stRow.ulImage;
    st.sImage = stRow.pszName;
    st.sSlot = kSlotNames[stRow.enSlot];
    const int iEntry = UPDATE_SlotStorageEntry(stRow.enSlot);
    if (iEntry >= 0 && pstLayout->pstStorage) {
        const UPDATE_STORAGE_PART_S& stPart = pstLayout->pstStorage->astPart[iEntry];
        st.sPart.assign(stPart.szName, strnlen(stPart.szName, sizeof(stPart.szName)));
    }
    st.sDevice = stSlot.pszDevice ? stSlot.pszDevice : "";
    st.ulPos = stSlot.ulFileIndex;
    // Gives an entry to read from even when the table has none at this position, so the copies
    // below need no test. bEntry keeps the two cases apart for the report.
    const UPDATE_FILE_S& stFile = UPDATE_FileEntryOrAbsent(stTable.pstFileStruct.get(),
                                                           stTable.ulFileCount, stSlot.ulFileIndex);
    st.bEntry = stTable.At(stSlot.ulFileIndex) != nullptr;
    st.ulFileOffset = stFile.ulFileOffset;
    st.ulFileLength = stFile.ulFileLength;
    st.ulFlashOffset = stFile.ulFlashOffset;
    // Drops earlier lines, so that the row gets only what its own evaluation logs.
    TakeBoardLines();
    int iRet = 0;
    if (!stSlot.pszDevice) {
        st.sState = "refused";
        st.sReason = "the layout has no device for this image";
        iRet = -1;
    } else if (stFile.ulFileLength == 0 && stRow.ulImage != UPDATE_IMAGE_CONFIG) {
        // An entry of length 0 is passed over without an error. The config image is exempt from
        // this and goes on to the plan with length 0 as well, where it may mean cleaning or
        // erasing without a write.
        UPDATE_LOG(UPDATE_NO_IMAGE_FMT, stRow.pszName, stSlot.pszDevice);
        st.sState = "skipped";
        st.sReason = st.bEntry ? "absent entry: length 0" : "absent entry: the table has none";
    } else {
        // Kept in a variable because the write target below holds a pointer to its text.
        const std::string sName = EntryName(stFile);
        UPDATE_WRITE_PLAN_S stPlan =
            UPDATE_PlanWrite(UPDATE_WRITE_PACKAGE, &pstRun->stFacts, pstLayout, stSlot.pszDevice,
                             pstRun->pstIn->pszPkg, pstLayout->ulFlashType, stFile.ulFileOffset,
                             stFile.ulFileLength, stFile.ulFlashOffset);
        if (stPlan.stErase.Size() > 0) st.sErase = stPlan.stErase.Describe();
        if (stPlan.stWrite.Size() > 0) st.sWriter = stPlan.stWrite.Describe();
        // This case needs no size checks, since nothing is read from the package. The command
        // shown is a description; nothing is run here.
        if (stPlan.bCleanRuntime) {
            st.sState = "written";
            st.sWriter = "rm -rf /var/runtime/*";
            st.sReason = "the runtime partition is emptied, nothing is erased or written";
        } else {
            UPDATE_WRITE_TARGET_S stTarget{sName.c_str(),
                                           stSlot.pszDevice,
                                           pstRun->pstIn->pszPkg,
                                           stFile.ulFileOffset,
                                           stFile.ulFileLength,
                                           stFile.ulFlashOffset,
                                           pstRun->llPkgSize,
                                           -1,
                                           pstLayout};
            // The size stays at -1, for unknown, unless the plan writes plain data. Only then is
            // the image's length comparable with that of its partition.
            if (stPlan.bPlainData) {
                stTarget.llPartSize = PartitionSize(*pstRun, stRow.enSlot, stSlot.pszDevice);
            }
            // The refusals come from the checks made before an erase, so a refused row means that
            // the partition would keep its old content.
            switch (UPDATE_CheckPlannedWrite(stPlan, stTarget)) {
                case UPDATE_WRITE_RUNS:
                    st.sState = "written";
                    if (!stPlan.bReadsFile) st.sReason = "the partition is erased only";
                    break;
                case UPDATE_WRITE_REFUSED_COMMAND:
                    st.sState = "refused";
                    st.sReason = "a command the runner cannot take";
                    break;
                case UPDATE_WRITE_REFUSED_FILE_RANGE:
                    st.sState = "refused";
                    st.sReason = "past the end of the file";
                    break;
                case UPDATE_WRITE_REFUSED_PARTITION:
                    st.sState = "refused";
                    st.sReason = "larger than its partition";
                    break;
                case UPDATE_WRITE_REFUSED_CHIP_RANGE:
                    st.sState = "refused";
                    st.sReason = "outside its partition of the chip";
                    break;
            }
            if (st.sState == "refused") iRet = -1;
        }
    }
    // Logged after the checks and before the lines are taken, so the failure text comes last in
    // the row's list.
    if (iRet != 0) UPDATE_LOG_ONLY("%s", stRow.pszFail);
    st.vLines = TakeBoardLines();
    pstRun->vRows.push_back(st);
    return iRet;
}

// Declared early because the calls form a circle: a request runs passes, a pass may hand over to
// the package's tool, and that tool's run is a request again. iDepth ends the circle after one
// hand-over.
int EvalRequest(CheckRun* pstRun, const char* pszRun, const UPDATE_PARAM_S& stParam, int iDepth);

// The status of a child that could not start its program.
constexpr int kExecFailedStatus = 1;
// The result of a program ended by a signal, as the board's runner maps it
// (-1), which the run ends with.
constexpr int kCutToolStatus = 0xff;

// Whole also covers executables that are not examined further. Not a program and cut short are
// kept apart because the board ends with different statuses for them, 1 and 255.
enum ToolImage { kToolWhole, kToolNotProgram, kToolCut };

// Little-endian field of ulSize bytes at ulAt of pucData.
uint64_t LittleField(const unsigned char* pucData, size_t ulAt, size_t ulSize) {
    // Puts the value together byte by byte, so it works on a host of either byte order and at odd
    // addresses: the bytes 34 12 give 0x1234. A field may have up to 8 bytes.
    uint64_t ull = 0;
    for (size_t i = 0; i < ulSize; ++i) ull |= static_cast<uint64_t>(pucData[ulAt + i]) << (8 * i);
    return ull;
}

// Whether the package's tool entry is an ELF executable whose headers and
// loaded segments lie inside the entry.
ToolImage ToolImageOf(const char* pszPkg, const UPDATE_FILE_S& stTool) {
    UniqueFd fd(open(pszPkg, O_RDONLY));
    // Sized for the 64-bit header, the larger of the two, and zeroed, so a short read leaves zeros
    // and not leftovers.
    unsigned char aucEh[sizeof(Elf64_Ehdr)] = {0};
    if (!fd || stTool.ulFileLength < EI_NIDENT ||
        pread(fd.get(), aucEh, sizeof(aucEh), stTool.ulFileOffset) < EI_NIDENT ||
        memcmp(aucEh, ELFMAG, SELFMAG) != 0) {
        return kToolNotProgram;
    }
    if (aucEh[EI_DATA] != ELFDATA2LSB) return kToolWhole;  // not examined further
    const bool b64 = aucEh[EI_CLASS] == ELFCLASS64;
    const uint64_t ullLen = stTool.ulFileLength;
    // A file can carry the right first bytes and still end inside its header. That counts as cut
    // and not as a foreign format.
    if (ullLen < (b64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr))) return kToolCut;
    // The two classes keep the same fields at different offsets and partly in different widths, so
    // each field is named twice and the class picks one.
    auto fnEh = [&](size_t ul64, size_t ul32, size_t ulSize64, size_t ulSize32) {
        return b64 ? LittleField(aucEh, ul64, ulSize64) : LittleField(aucEh, ul32, ulSize32);
    };
    const uint64_t ullPhOff =
        fnEh(offsetof(Elf64_Ehdr, e_phoff), offsetof(Elf32_Ehdr, e_phoff), 8, 4);
    const uint64_t ullPhEnt =
        fnEh(offsetof(Elf64_Ehdr, e_phentsize), offsetof(Elf32_Ehdr, e_phentsize), 2, 2);
    const uint64_t ullPhNum =
        fnEh(offsetof(Elf64_Ehdr, e_phnum), offsetof(Elf32_Ehdr, e_phnum), 2, 2);
    // What the loader reads: the program headers and the loaded segments
    // (the section table and what follows the segments are not loaded).
    if (ullPhOff + ullPhEnt * ullPhNum > ullLen) return kToolCut;
    // Smaller for 32-bit files. An entry size below it would make the reads overlap, and such a
    // table is treated as cut.
    const size_t ulPhSize = b64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    for (uint64_t i = 0; i < ullPhNum; ++i) {
        unsigned char aucPh[sizeof(Elf64_Phdr)] = {0};
        // The tool's own offsets start at its entry, so the entry's place in the package is added
        // to reach the file position.
        const off_t llAt = static_cast<off_t>(stTool.ulFileOffset + ullPhOff + i * ullPhEnt);
        if (ulPhSize > ullPhEnt ||
            pread(fd.get(), aucPh, ulPhSize, llAt) != static_cast<ssize_t>(ulPhSize)) {
            return kToolCut;
        }
        // The type is the first field in both classes, so one read serves them both.
        const uint64_t ullType = LittleField(aucPh, 0, 4);
        const uint64_t ullOff = b64 ? LittleField(aucPh, offsetof(Elf64_Phdr, p_offset), 8)
                                    : LittleField(aucPh, offsetof(Elf32_Phdr, p_offset), 4);
        const uint64_t ullSize = b64 ? LittleField(aucPh, offsetof(Elf64_Phdr, p_filesz), 8)
                                     : LittleField(aucPh, offsetof(Elf32_Phdr, p_filesz), 4);
        // Compared with the entry's length and not the package's, since the board extracts just
        // the entry. A segment at 0x1000 with 0x500 bytes ends at 0x1500 and is cut in an entry of
        // 0x1400 bytes.
        if (ullType == PT_LOAD && ullOff + ullSize > ullLen) return kToolCut;
    }
    return kToolWhole;
}

// A pass handed over to the package's tool: the words it is started with,
// read back by this version's command line, run as this version would.
int EvalHandOver(CheckRun* pstRun, const char* pszRun, uint32_t ulType, uint16_t usForce,
                 const UPDATE_FILE_S& stTool, uint32_t ulHeadCrc, int iDepth) {
    // Goes through what could stop the tool from starting, in order: checksum, place in the file,
    // executable format. Only then are its command line built and its run evaluated.
    const std::string sTool = "entry at " + std::to_string(stTool.ulFileOffset) + ", " +
                              std::to_string(stTool.ulFileLength) + " bytes";
    // An unforced pass has already compared the checksum in EvalPass. A forced one skipped that,
    // so it is made up for here before the package's own program would run.
    if (usForce == 1) {
        // A forced request still checks the package whose tool is about to run.
        if (!CrcMatches(*pstRun, ulHeadCrc)) {
            UPDATE_LOG("update check crc failed.\n");
            Step(pstRun, pszRun, "hand-over", "refused",
                 "the package's checksum does not hold: its tool is not run");
            return UPDATE_ERR_BAD_CRC;
        }
    }
    // Added in 64 bits, so an offset and length near 4 GiB cannot wrap around to a small end. The
    // test also comes before the file is read at that offset.
    const uint64_t ullEnd = static_cast<uint64_t>(stTool.ulFileOffset) + stTool.ulFileLength;
    if (ullEnd > static_cast<uint64_t>(pstRun->llPkgSize)) {
        UPDATE_LOG("%.128s: bytes %u to %llu are not in %s, not extracted.\n", stTool.szFileName,
                   static_cast<unsigned>(stTool.ulFileOffset),
                   static_cast<unsigned long long>(ullEnd), pstRun->pstIn->pszPkg);
        Step(pstRun, pszRun, "hand-over", "refused", "the tool (" + sTool + ") is not in the file");
        return UPDATE_ERR;
    }
    // The board starts the tool as a program: bytes that are no executable
    // file end the start in the child with status 1; an executable cut
    // short fails as it runs.
    switch (ToolImageOf(pstRun->pstIn->pszPkg, stTool)) {
        case kToolNotProgram:
            Step(pstRun, pszRun, "hand-over", "failed",
                 "the tool (" + sTool + ") is no executable file: the board cannot start it");
            return kExecFailedStatus;
        case kToolCut:
            Step(pstRun, pszRun, "hand-over", "failed",
                 "the tool (" + sTool + ") is an executable cut short: it cannot run to its end");
            return kCutToolStatus;
        case kToolWhole:
            break;
    }
    char szUpdatePara[512] = {0};
    // The tool's own bit is taken out of the mask, so the request passed on asks for the images
    // and not for another hand-over. The options are added to the same text by the next call.
    UPDATE_EncodeUpdateType(ulType & ~UPDATE_ImageBit(UPDATE_IMAGE_UPDATE), 0, szUpdatePara);
    UPDATE_EncodeOptions(usForce, 0, szUpdatePara);
    UPDATE_LOG("after encode, szUpdatePara: %s\n", szUpdatePara);
    ArgVector stArgs = UPDATE_LaunchArgs("/tmp", szUpdatePara);
    Step(pstRun, pszRun, "hand-over", "handed over",
         "the package's own tool (" + sTool +
             ") decides; run as this version: " + stArgs.Describe());
    // A second hand-over inside the first is recorded as a step but not followed, and counts as a
    // success.
    if (iDepth > 0) return 0;

    // The handed-over tool reads its words as this version's command line does.
    std::vector<std::string> vWords;
    // Starts at 1, leaving the first launch word out of what the command line parser sees.
    for (size_t i = 1; i < stArgs.Size(); ++i) vWords.emplace_back(stArgs[i]);
    std::vector<char*> vArgv;
    // The pointers refer to the strings in vWords, which must not grow or move after this. The
    // null at the end closes the list as in a real argv and is not counted.
    for (std::string& s : vWords) vArgv.push_back(&s[0]);
    vArgv.push_back(nullptr);
    UPDATE_PARAM_S stParam{};
    char szExtra[UPDATE_EXTRA_WORDS_SIZE] = {0};
    (void)UPDATE_ParseArgs(static_cast<int32_t>(vWords.size()), vArgv.data(), &stParam, szExtra);
    // Drops the parser's lines, so they do not show up in the first step of the tool's run.
    TakeBoardLines();
    int iRet = EvalRequest(pstRun, "package tool", stParam, iDepth + 1);
    // The tool's exit status is the result of the pass.
    return iRet & 0xff;
}

// One pass of the installation: 0 or its failure.
int EvalPass(CheckRun* pstRun, const char* pszRun, const UPDATE_PARAM_S& stParam,
             const UPDATE_PASS_S& stPass, const UPDATE_FILE_TABLE_S& stTable, uint32_t ulHeadCrc,
             int iDepth) {
    // The pass's mask is completed from the layout's images and the original request, and from
    // here on this mask and not stPass.ulType decides which rows run.
    const uint32_t ulType =
        UPDATE_CompletePassMask(stPass.ulType, g_pstPartLayout->ulImageMask, stParam.usUpdateType);
    const std::string sPass = std::string(stPass.pszTypeName) + " (mask " + Hex(ulType) + ")";
    TakeBoardLines();
    // Repeated for each pass of an unforced request. A forced request goes on with a wrong
    // checksum unless it hands over to the package's tool.
    if (stParam.usForceFlag != 1 && !CrcMatches(*pstRun, ulHeadCrc)) {
        UPDATE_LOG("update check crc failed.\n");
        Step(pstRun, pszRun, ("pass " + sPass).c_str(), "refused",
             "the payload does not match the head's checksum");
        return UPDATE_ERR_BAD_CRC;
    }
    const uint32_t ulProgramPos = g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex;
    const UPDATE_FILE_S& stTool = UPDATE_FileEntryOrAbsent(
        stTable.pstFileStruct.get(), stTable.ulFileCount, ulProgramPos + UPDATE_TOOL_ENTRY_OFFSET);
    // A package that carries an update tool has the whole pass done by it: no row is evaluated
    // here, and the tool's result is returned. With an empty tool entry this run goes on by
    // itself.
    if ((ulType & UPDATE_ImageBit(UPDATE_IMAGE_UPDATE)) != 0 && stTool.ulFileLength != 0) {
        return EvalHandOver(pstRun, pszRun, ulType, stParam.usForceFlag, stTool, ulHeadCrc, iDepth);
    }
    const UPDATE_FILE_S& stCustom =
        UPDATE_FileEntryOrAbsent(stTable.pstFileStruct.get(), stTable.ulFileCount,
                                 ulProgramPos + UPDATE_CUSTOM_ENTRY_OFFSET);
    // The archive does not change the pass's result. The three cases only record whether it is
    // absent, left out of a boot loader pass, or assumed to load.
    if (stCustom.ulFileLength == 0) {
        Step(pstRun, pszRun, ("pass " + sPass).c_str(), "ok", "no customization archive");
    } else if ((ulType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) != 0) {
        Step(pstRun, pszRun, ("pass " + sPass).c_str(), "ok",
             "the customization archive is not loaded in a boot loader pass");
    } else {
        Step(pstRun, pszRun, ("pass " + sPass).c_str(), "assumed",
             "the customization archive (" + std::to_string(stCustom.ulFileLength) +
                 " bytes) is extracted and loaded; its loading is not checked");
    }

    // The installation's rows and its rule: the first failure of a requested
    // row is the pass's result; an END_PASS row's failure stops the pass.
    int iResult = 0;
    // The rows run in the order of the table. With results 0, -1 and 0 the pass ends in -1, since
    // a later success does not clear an earlier failure.
    for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
        if ((ulType & UPDATE_ImageBit(stRow.ulImage)) == 0) continue;
        int iRet = EvalRow(pstRun, pszRun, stPass.pszTypeName, stRow, stTable);
        iResult = UPDATE_PassResult(iResult, iRet);
        if (iRet != 0 && stRow.enOnFail == UPDATE_ROW_FAIL_E::END_PASS) return iResult;
    }
    // The slave board: nothing where the storage kind has no slave partition.
    const uint32_t ulSlaveMask = UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_UBOOT) |
                                 UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_KERNEL) |
                                 UPDATE_ImageBit(UPDATE_IMAGE_SLAVE_PROGRAM);
    // Adds a note and no result, so a problem on the slave board cannot show up in the verdict.
    if ((ulType & ulSlaveMask) != 0) {
        Step(pstRun, pszRun, "slave board", "not checked",
             "the slave board's writes are assumed to succeed");
    }
    return iResult;
}

// Rows the request asks for that no pass reached.
void AddUnreached(CheckRun* pstRun, const char* pszRun, uint32_t ulMask) {
    // Called once, after the whole evaluation. An image counts as reached if any run has a row for
    // it, so those the package's tool took care of are not listed again.
    for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
        if ((ulMask & UPDATE_ImageBit(stRow.ulImage)) == 0) continue;
        bool bSeen = false;
        for (const CheckRow& st : pstRun->vRows) bSeen = bSeen || st.ulImage == stRow.ulImage;
        if (bSeen) continue;
        CheckRow st;
        st.sRun = pszRun;
        st.ulImage = stRow.ulImage;
        st.sImage = stRow.pszName;
        st.sSlot = kSlotNames[stRow.enSlot];
        const UPDATE_PART_SLOT_S& stSlot = g_pstPartLayout->astSlot[stRow.enSlot];
        st.sDevice = stSlot.pszDevice ? stSlot.pszDevice : "";
        st.ulPos = stSlot.ulFileIndex;
        st.sState = "not reached";
        st.sReason = "the run ends before this row";
        pstRun->vRows.push_back(st);
    }
}

// A whole run of the tool on the request: the board's result.
int EvalRequest(CheckRun* pstRun, const char* pszRun, const UPDATE_PARAM_S& stParam, int iDepth) {
    // Follows the board's order: package, signature, identity, boot environment, check-only end,
    // passes. Each refusal returns at once with the board's own code, and the steps recorded so
    // far show how far the run came.
    const CheckInput& stIn = *pstRun->pstIn;
    const uint16_t usType = stParam.usUpdateType;
    const uint16_t usForce = stParam.usForceFlag;
    const uint16_t usCheck = stParam.usCheckFlag;

    char szHead[UPDATE_PACK_HEAD_LEN] = {0};
    char szCompat[UPDATE_PACK_COMPAT_LEN] = {0};
    TakeBoardLines();
    if (UPDATE_ReadPackageHead(stIn.pszPkg, szHead, szCompat) != 0) {
        UPDATE_LOG("compare version failed.\n");
        Step(pstRun, pszRun, "package", "refused", "the version head cannot be read");
        return UPDATE_ERR;
    }
    UPDATE_FILE_TABLE_S stTable;
    // Owned by the table object, which frees it on each of the many ways out.
    stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(stIn.pszPkg, &stTable.ulFileCount));
    if (!stTable.pstFileStruct) {
        UPDATE_LOG("update failed! please try again!\n");
        Step(pstRun, pszRun, "package", "refused", "the sub-image table cannot be read");
        return UPDATE_ERR;
    }
    Step(pstRun, pszRun, "package", "ok",
         std::to_string(stTable.ulFileCount) + " entries in the sub-image table");

    // Recorded for a request that names the boot loader without the first-level bit. The
    // evaluation cannot ask anyone, so it goes on as if the answer were yes.
    if ((usType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) != 0 &&
        (usType & UPDATE_FIRST_LEVEL_BIT) == 0) {
        Step(pstRun, pszRun, "confirmation", "assumed",
             "the board asks the console before writing the boot loader; assumed confirmed");
    }

    // A board whose tool carries the key given parses nothing of a package
    // whose signature does not hold.
    if (pstRun->bSignChecked && !pstRun->bSignGood) {
        Step(pstRun, pszRun, "signature", "refused",
             "a board whose tool carries this key refuses the package");
        return UPDATE_ERR_BAD_CRC;
    }
    if (pstRun->bSignChecked) {
        Step(pstRun, pszRun, "signature", "ok", "a signature of the key given");
    } else {
        Step(pstRun, pszRun, "signature", "not checked",
             "no --pubkey: a board whose tool carries keys refuses what it cannot verify");
    }

    // The decision on the identity given; what is not given is not tested.
    uint32_t ulHeadCrc = 0;
    // Null for the board type or the public version means that this test is not made, in contrast
    // to an empty text that would be compared.
    UPDATE_DEVICE_IDENTITY_S stDevice{stIn.sBoard.empty() ? nullptr : stIn.sBoard.c_str(),
                                      stIn.sPub.empty() ? nullptr : stIn.sPub.c_str(), stIn.sInner};
    // Also fills in the head's checksum, which all the later CrcMatches calls use, so nothing that
    // tests the payload may come before it.
    int iRet = UPDATE_DecideUpdate(usForce, szHead, szCompat, &ulHeadCrc, stDevice);
    std::vector<std::string> vDecideLines = TakeBoardLines();
    // The decision's lines go to the first step recorded and are cleared, so the version step that
    // follows does not repeat them.
    auto fnDecideStep = [&](const char* pszName, const char* pszState, const std::string& sDetail) {
        pstRun->vSteps.push_back({pszRun, pszName, pszState, sDetail, vDecideLines});
        vDecideLines.clear();
    };
    if (iRet == UPDATE_ERR_BOARD) {
        fnDecideStep("board", "refused", "board type " + stIn.sBoard + " is not on the list");
        UPDATE_LOG("check update valid failed.\n");
        Step(pstRun, pszRun, "decision", "refused", "result -3");
        return iRet;
    }
    fnDecideStep("board", stIn.sBoard.empty() ? "not checked" : "ok",
                 stIn.sBoard.empty() ? "no --board: assumed on the list"
                                     : "board type " + stIn.sBoard + " is on the list");
    // The order matters: force and a missing --version are looked at first, so a "not newer"
    // result counts only when a version was given and not overridden.
    if (usForce == 1) {
        fnDecideStep("version", "skipped", "a forced request skips the version test");
    } else if (stIn.sPub.empty()) {
        fnDecideStep(
            "version", "not checked",
            std::string("no --version: package ") + g_szImagePubVersion + " assumed newer");
    } else if (iRet == UPDATE_ERR_NOT_NEWER) {
        fnDecideStep(
            "version", "refused",
            std::string("package ") + g_szImagePubVersion + " is not newer than " + stIn.sPub);
        UPDATE_LOG("check update valid failed.\n");
        Step(pstRun, pszRun, "decision", "refused", "result -2");
        return iRet;
    } else {
        fnDecideStep("version", "ok",
                     std::string("package ") + g_szImagePubVersion + " is newer than " + stIn.sPub);
    }

    // True when the request has the first-level bit, the package holds a non-empty tool and the
    // run is not check-only. The boot environment is then left to that tool.
    const bool bHandsOver = [&] {
        const UPDATE_FILE_S* pstTool = stTable.At(
            g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex + UPDATE_TOOL_ENTRY_OFFSET);
        return (usType & UPDATE_FIRST_LEVEL_BIT) != 0 && pstTool && pstTool->ulFileLength != 0 &&
               usCheck != 1;
    }();

    // With a signature in play the checksum is tested before any change to the board. A forced run
    // that is not check-only passes here and meets the test again if it hands over.
    if (pstRun->bSignChecked && (usForce != 1 || usCheck == 1) && !CrcMatches(*pstRun, ulHeadCrc)) {
        Step(pstRun, pszRun, "signature", "refused",
             "a board whose tool carries keys checks the checksum with the signature");
        return UPDATE_ERR_BAD_CRC;
    }

    if ((usType & UPDATE_ImageBit(UPDATE_IMAGE_UBOOT)) != 0) {
        if (bHandsOver) {
            UPDATE_LOG("\nboot environment left to the package's update tool.\n");
            Step(pstRun, pszRun, "boot environment", "handed over",
                 "the package's own tool decides");
        } else {
            // A value that was not given is passed on as the unknown text, so that the rule gets a
            // defined input and the report shows what it saw.
            const char* pszRev =
                stIn.sUbootRev.empty() ? UPDATE_UNKNOWN_TEXT : stIn.sUbootRev.c_str();
            const char* pszBoard = stIn.sBoard.empty() ? UPDATE_UNKNOWN_TEXT : stIn.sBoard.c_str();
            UPDATE_ENV_NEED_E enNeed =
                UPDATE_EnvRule(g_szInnerVersion, pszBoard, g_szImagePubVersion, pszRev);
            std::string sWhy = std::string("inner version \"") + g_szInnerVersion +
                               "\", boot loader revision \"" + pszRev + "\"";
            if (enNeed == UPDATE_ENV_NO_NEED) {
                UPDATE_LOG("\nno need to update envcrc bakenvcrc. \n");
                Step(pstRun, pszRun, "boot environment", "ok", "no rewrite (" + sWhy + ")");
            } else {
                UPDATE_LOG(enNeed == UPDATE_ENV_IMAGE_NEED ? "Image need to update env\n"
                                                           : "Local need to update env\n");
                // Rewriting the environment already changes the board, so an unforced request must
                // have a matching payload first. It cannot wait for the test at the start of a
                // pass.
                if (usForce != 1 && !CrcMatches(*pstRun, ulHeadCrc)) {
                    UPDATE_LOG("update check crc failed.\n");
                    Step(pstRun, pszRun, "boot environment", "refused",
                         "the payload does not match the head's checksum");
                    return UPDATE_ERR_BAD_CRC;
                }
                const UPDATE_PART_SLOT_S& stSlot = g_pstPartLayout->astSlot[UPDATE_SLOT_UBOOT];
                // A trial on a copy: EvalRow adds a row, which must not appear among the real
                // ones. The list is emptied, so back() is the row just added.
                CheckRun stProbe = *pstRun;
                stProbe.vRows.clear();
                bool bWritable = false;
                // Saved before the trial, since EvalRow drops all waiting lines. They are put
                // together with the later ones for the step.
                std::vector<std::string> vKeep = TakeBoardLines();
                for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
                    if (stRow.ulImage != UPDATE_IMAGE_UBOOT) continue;
                    // A result of 0 also stands for a skipped row, so the state has to be
                    // "written" as well. Without a new boot loader the old one stays and needs its
                    // old environment.
                    bWritable = stSlot.pszDevice &&
                                EvalRow(&stProbe, pszRun, "", stRow, stTable) == 0 &&
                                stProbe.vRows.back().sState == "written";
                }
                if (!bWritable) {
                    UPDATE_LOG("\nboot environment kept: the boot loader cannot be written.\n");
                    std::vector<std::string> vLines = TakeBoardLines();
                    vKeep.insert(vKeep.end(), vLines.begin(), vLines.end());
                    pstRun->vSteps.push_back({pszRun, "boot environment", "ok",
                                              "kept for the old boot loader (" + sWhy + ")",
                                              vKeep});
                } else {
                    UPDATE_LOG("\nsuccess to update envcrc bakenvcrc. \n");
                    std::vector<std::string> vLines = TakeBoardLines();
                    vKeep.insert(vKeep.end(), vLines.begin(), vLines.end());
                    pstRun->vSteps.push_back(
                        {pszRun, "boot environment", "assumed",
                         "rewritten with the CRC over " +
                             Hex(UPDATE_EnvBlockSize(g_szImagePubVersion)) + " bytes (" + sWhy +
                             "); the rewrite on the board is assumed to succeed",
                         vKeep});
                }
            }
        }
    }

    // Ends a check-only request before any pass. The checksum is tested even when the request is
    // forced, and the environment step above has already been reported.
    if (usCheck == 1) {
        if (!CrcMatches(*pstRun, ulHeadCrc)) {
            UPDATE_LOG("update check crc failed.\n");
            Step(pstRun, pszRun, "checksum", "refused",
                 "check-only run: the payload does not match the head's checksum");
            return UPDATE_ERR_BAD_CRC;
        }
        Step(pstRun, pszRun, "checksum", "ok", "check-only run: nothing is written");
        return 0;
    }

    UPDATE_PASS_S astPass[UPDATE_PASS_MAX];
    // One request may need several passes. Each is evaluated in turn, and the first one that fails
    // ends the run, so later images show up as not reached.
    const uint32_t ulPasses = UPDATE_PlanPasses(usType, g_pstPartLayout->ulImageMask, astPass);
    for (uint32_t i = 0; i < ulPasses; ++i) {
        iRet = EvalPass(pstRun, pszRun, stParam, astPass[i], stTable, ulHeadCrc, iDepth);
        if (iRet != 0) {
            UPDATE_LOG("update %s failed! ulRet=%d\n", astPass[i].pszTypeName, iRet);
            Step(pstRun, pszRun, "installation", "failed",
                 std::string("pass ") + astPass[i].pszTypeName + " fails with " +
                     std::to_string(iRet));
            return iRet;
        }
    }
    Step(pstRun, pszRun, "installation", "ok", "every pass succeeds");
    return 0;
}

// Reads the boot-medium facts from copies of the board's files, or
// assumes none (a UBI-booted system without a UBI runtime).
UPDATE_BOOT_FACTS_S ReadBootFactsFrom(const char* pszCmdline, const char* pszMounts, bool* pbOk) {
    // All facts start as false, which is also the assumption for a file that was not given. When a
    // file cannot be opened the caller is told through pbOk and must not use the facts.
    UPDATE_BOOT_FACTS_S stFacts{};
    *pbOk = true;
    if (pszCmdline) {
        // The words and the fields they set go by the same index, so the two lists must stay in
        // step.
        const char* const apszWord[] = {"yaffs2", "jffs2", "squashfs"};
        bool* apbFact[] = {&stFacts.bYaffs2, &stFacts.bJffs2, &stFacts.bSquashfs};
        for (size_t i = 0; i < 3; ++i) {
            // Opened afresh for each word, so that every search starts at the first line. The
            // search returns 0 when the word is found.
            UniqueFile pstFile(fopen(pszCmdline, "r"));
            if (!pstFile) {
                *pbOk = false;
                return stFacts;
            }
            *apbFact[i] = UPDATE_FirstLineHas(pstFile.get(), apszWord[i]) == 0;
        }
    }
    if (pszMounts) {
        UniqueFile pstFile(fopen(pszMounts, "r"));
        if (!pstFile) {
            *pbOk = false;
            return stFacts;
        }
        stFacts.bUbiRuntime = UPDATE_ScanMounts(pstFile.get()) == 0;
    }
    return stFacts;
}

// Prints the common usage text but returns the status that check documents, whatever Usage itself
// returns.
int CheckUsage() {
    Usage();
    return kCheckNoPackage;
}

std::string RowRange(const CheckRow& st) {
    return "bytes " + std::to_string(st.ulFileOffset) + ".." +
           std::to_string(static_cast<uint64_t>(st.ulFileOffset) + st.ulFileLength) + " (" +
           std::to_string(st.ulFileLength) + ")";
}

// A missing erase or write command becomes null, while pass, partition and device stay as empty
// texts. Whether a row was requested comes from outside, as the row does not know the request.
std::string RowJson(const CheckRow& st, bool bRequested) {
    JsonObject o;
    o.Str("run", st.sRun).Str("pass", st.sPass).Str("image", st.sImage).Str("slot", st.sSlot);
    o.Str("partition", st.sPart).Str("device", st.sDevice).Num("position", st.ulPos);
    o.Bool("entry", st.bEntry).Num("offset", st.ulFileOffset).Num("length", st.ulFileLength);
    o.Num("flash_offset", st.ulFlashOffset);
    if (st.sErase.empty()) {
        o.Null("erase");
    } else {
        o.Str("erase", st.sErase);
    }
    if (st.sWriter.empty()) {
        o.Null("writer");
    } else {
        o.Str("writer", st.sWriter);
    }
    o.Str("state", st.sState).Str("reason", st.sReason).Bool("requested", bRequested);
    o.Raw("board_lines", JsonStrings(st.vLines));
    return o.Text();
}

// Gathers the facts, turns the request into the board's own parameters, lets EvalRequest walk
// through the run and then sums up its rows. Nothing is written to the package or to a device.
int Check(int argc, char** argv) {
    CheckInput stIn;
    for (int i = 0; i < argc; ++i) {
        std::string_view sv(argv[i]);
        if (sv == "--json") {
            stIn.bJson = true;
            continue;
        }
        // The last word is taken as the package, so it has to come behind all the options. Only
        // --json is recognised before this test, even in last place.
        if (i == argc - 1) {
            stIn.pszPkg = argv[i];
            continue;
        }
        if (sv.substr(0, 2) != "--") return CheckUsage();
        // There is always a next word here, because the last one was dealt with above. If the
        // value itself is the last word, no package is left and the usage text follows.
        const char* pszValue = argv[++i];
        if (sv == "--board") {
            stIn.sBoard = pszValue;
        } else if (sv == "--version") {
            stIn.sPub = pszValue;
        } else if (sv == "--inner") {
            stIn.sInner = pszValue;
        } else if (sv == "--uboot-rev") {
            stIn.sUbootRev = pszValue;
        } else if (sv == "--mtd") {
            stIn.pszMtd = pszValue;
        } else if (sv == "--cmdline") {
            stIn.pszCmdline = pszValue;
        } else if (sv == "--mounts") {
            stIn.pszMounts = pszValue;
        } else if (sv == "--pubkey") {
            stIn.pszPubKey = pszValue;
        } else if (sv == "--request") {
            stIn.sRequest = pszValue;
        } else {
            return CheckUsage();
        }
    }
    if (!stIn.pszPkg) return CheckUsage();

    CheckRun stRun;
    stRun.pstIn = &stIn;
    UPDATE_SIGN_KEY_TEXT_S stKey;
    if (stIn.pszPubKey && !ReadKeyFile(stIn.pszPubKey, UPDATE_SIGN_KEY_PUBLIC, &stKey)) {
        return kCheckNoPackage;
    }
    struct stat stSt;
    if (stat(stIn.pszPkg, &stSt) != 0 || !S_ISREG(stSt.st_mode)) {
        Fail("%s is not a readable package", stIn.pszPkg);
        return kCheckNoPackage;
    }
    // Package bytes and their sizes as the board's checks read them: the
    // size taken once here is the one every check uses.
    stRun.llPkgSize = static_cast<int64_t>(stSt.st_size);
    {
        UniqueFd fd(open(stIn.pszPkg, O_RDONLY));
        if (!fd) {
            Fail("%s is not a readable package", stIn.pszPkg);
            return kCheckNoPackage;
        }
        UPDATE_SIGN_PASS_S stPass;
        // When the digest fails, the checksum stays uncomputed and the tests against the head fail
        // later, which gives a refusal with its reason and not an abort here.
        if (UPDATE_SignDigest(fd.get(), &stPass) == 0) {
            stRun.bCrcComputed = true;
            stRun.ulComputedCrc = stPass.ulCrc;
        }
        if (stIn.pszPubKey) {
            stRun.bSignChecked = true;
            // Good means all four: the payload was read, a signature is there, it names this key,
            // and it holds. One flag is enough, since EvalRequest treats every other case as the
            // same refusal.
            stRun.bSignGood =
                stRun.bCrcComputed && stPass.enState == UPDATE_SIGN_PRESENT &&
                memcmp(stPass.stBlock.aucKeyId, stKey.aucKeyId, sizeof(stKey.aucKeyId)) == 0 &&
                UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, stKey.aucKey) == 0;
        }
    }
    bool bFactsOk = true;
    stRun.stFacts = ReadBootFactsFrom(stIn.pszCmdline, stIn.pszMounts, &bFactsOk);
    if (!bFactsOk) return Fail("cannot read the copies of the board's files given");
    // Drops lines from the preparation, so they are not taken for the board's.
    TakeBoardLines();

    // The request as the board's command line reads it.
    std::vector<std::string> vWords{"update", "-local", "/mnt/usb"};
    {
        std::string_view svReq(stIn.sRequest);
        size_t ulStart = 0;
        // Cuts the request at spaces. Several spaces in a row give no empty words, so "a  b"
        // becomes "a" and "b". The words follow the program name and the local source that stand
        // first in the list.
        while (ulStart <= svReq.size()) {
            size_t ulEnd = svReq.find(' ', ulStart);
            if (ulEnd == std::string_view::npos) ulEnd = svReq.size();
            if (ulEnd > ulStart) vWords.emplace_back(svReq.substr(ulStart, ulEnd - ulStart));
            ulStart = ulEnd + 1;
        }
    }
    std::vector<char*> vArgv;
    // Taken after the list is complete, because adding a word could move the strings these
    // pointers refer to.
    for (std::string& s : vWords) vArgv.push_back(&s[0]);
    vArgv.push_back(nullptr);
    UPDATE_PARAM_S stParam{};
    char szExtra[UPDATE_EXTRA_WORDS_SIZE] = {0};
    if (UPDATE_ParseArgs(static_cast<int32_t>(vWords.size()), vArgv.data(), &stParam, szExtra) !=
        0) {
        TakeBoardLines();
        Fail("the board's command line does not take the request \"%s\"", stIn.sRequest.c_str());
        return CheckUsage();
    }
    TakeBoardLines();
    // A check-only request wants nothing written, so its mask is 0: no row is listed as unreached
    // or unwritten, and the verdict rests on the result alone.
    const uint32_t ulRequested = stParam.usCheckFlag == 1 ? 0 : stParam.usUpdateType;

    // Puts the given value or the assumption into the list and marks which it was. The texts must
    // describe what the evaluation really does without the option.
    auto fnFact = [&](const char* pszName, const std::string& sValue, const char* pszAssumed) {
        stRun.vFacts.push_back({pszName, sValue.empty() ? pszAssumed : sValue, !sValue.empty()});
    };
    fnFact("board type", stIn.sBoard, "not checked (assumed on the list)");
    fnFact("public version", stIn.sPub, "not checked (the package assumed newer)");
    fnFact("inner version", stIn.sInner, "assumed empty (outside the boot environment family)");
    fnFact("boot loader revision", stIn.sUbootRev, "assumed Unknown (as when unreadable)");
    fnFact("partition sizes", stIn.pszMtd ? stIn.pszMtd : "",
           "assumed those of storage kind 0 of the layout");
    fnFact("kernel command line", stIn.pszCmdline ? stIn.pszCmdline : "",
           "assumed without yaffs2, jffs2 and squashfs (UBI-booted)");
    fnFact("mounts", stIn.pszMounts ? stIn.pszMounts : "", "assumed without a UBI runtime");
    fnFact("signature", stIn.pszPubKey ? stIn.pszPubKey : "",
           "not checked (a tool built with keys refuses what it cannot verify)");
    stRun.vFacts.push_back(
        {"bad blocks and the writers' own runs", "not checked (assumed to succeed)", false});

    // The rows of all runs are collected in stRun, and the unreached ones may be added only
    // afterwards.
    const int iResult = EvalRequest(&stRun, "board", stParam, 0);
    AddUnreached(&stRun, "board", ulRequested);
    // A process can pass on just eight bits of its result, so -3 appears as 253.
    const int iBoardStatus = iResult & 0xff;

    // The final state of each requested row: a handed-over run's rows are
    // the ones that count.
    auto fnRequested = [&](const CheckRow& st) {
        return (ulRequested & UPDATE_ImageBit(st.ulImage)) != 0;
    };
    std::vector<std::string> vUnwritten;
    std::vector<std::string> vWritten;
    {
        // For each image the last row recorded wins. A skipped, refused or unreached row counts as
        // unwritten, as does an image without any row.
        for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
            if ((ulRequested & UPDATE_ImageBit(stRow.ulImage)) == 0) continue;
            const CheckRow* pstLast = nullptr;
            for (const CheckRow& st : stRun.vRows) {
                if (st.ulImage == stRow.ulImage) pstLast = &st;
            }
            if (pstLast && pstLast->sState == "written") {
                vWritten.push_back(stRow.pszName);
            } else {
                vUnwritten.push_back(stRow.pszName);
            }
        }
    }
    // A failed run is reported as refused even if some rows were written. The partial verdict is
    // kept for a run that succeeds and still leaves a requested row out.
    int iStatus = kCheckWritten;
    const char* pszOutcome = "every requested row would be written";
    if (iResult != 0) {
        iStatus = kCheckRefused;
        pszOutcome = "the board refuses the package or fails the run";
    } else if (!vUnwritten.empty()) {
        iStatus = kCheckPartial;
        pszOutcome = "the run succeeds with a requested row left unwritten";
    }

    char szMask[16];
    snprintf(szMask, sizeof(szMask), "0x%x", static_cast<unsigned>(stParam.usUpdateType));
    if (stIn.bJson) {
        // Both forms of output are built from the same lists and return the same status, so a fact
        // added to one belongs in the other too.
        std::vector<std::string> vFacts;
        for (const CheckFact& st : stRun.vFacts) {
            vFacts.push_back(JsonObject()
                                 .Str("name", st.sName)
                                 .Str("value", st.sValue)
                                 .Bool("given", st.bGiven)
                                 .Text());
        }
        std::vector<std::string> vSteps;
        for (const CheckStep& st : stRun.vSteps) {
            vSteps.push_back(JsonObject()
                                 .Str("run", st.sRun)
                                 .Str("name", st.sName)
                                 .Str("state", st.sState)
                                 .Str("detail", st.sDetail)
                                 .Raw("board_lines", JsonStrings(st.vLines))
                                 .Text());
        }
        std::vector<std::string> vRows;
        for (const CheckRow& st : stRun.vRows) vRows.push_back(RowJson(st, fnRequested(st)));
        JsonObject o;
        o.Str("package", stIn.pszPkg).Num("size", stRun.llPkgSize);
        o.Str("request", stIn.sRequest).Str("mask", szMask);
        o.Bool("check_only", stParam.usCheckFlag == 1).Bool("forced", stParam.usForceFlag == 1);
        o.Raw("facts", JsonArray(vFacts)).Raw("steps", JsonArray(vSteps));
        o.Raw("rows", JsonArray(vRows));
        o.Raw("written", JsonStrings(vWritten)).Raw("unwritten", JsonStrings(vUnwritten));
        o.Num("board_result", iResult).Num("board_status", iBoardStatus);
        o.Str("outcome", pszOutcome).Num("status", iStatus);
        printf("%s\n", o.Text().c_str());
        return iStatus;
    }

    printf("package: %s (%lld bytes)\n", stIn.pszPkg, static_cast<long long>(stRun.llPkgSize));
    printf("request: %s (mask %s%s%s)\n", stIn.sRequest.c_str(), szMask,
           stParam.usForceFlag == 1 ? ", forced" : "",
           stParam.usCheckFlag == 1 ? ", check only" : "");
    printf("board facts:\n");
    for (const CheckFact& st : stRun.vFacts) {
        printf("  %-22s %s\n", (st.sName + ":").c_str(), st.sValue.c_str());
    }
    printf("steps:\n");
    for (const CheckStep& st : stRun.vSteps) {
        printf("  [%s] %s: %s: %s\n", st.sRun.c_str(), st.sName.c_str(), st.sState.c_str(),
               st.sDetail.c_str());
        for (const std::string& s : st.vLines) printf("      board: \"%s\"\n", s.c_str());
    }
    printf("rows:\n");
    for (const CheckRow& st : stRun.vRows) {
        // The brackets around the reason are printed only when there is one.
        printf("  [%s] %-8s %-8s %-10s pos %-2lu %s: %s%s%s\n", st.sRun.c_str(), st.sImage.c_str(),
               st.sSlot.c_str(), st.sDevice.c_str(), static_cast<unsigned long>(st.ulPos),
               RowRange(st).c_str(), st.sState.c_str(), st.sReason.empty() ? "" : " (",
               st.sReason.empty() ? "" : (st.sReason + ")").c_str());
        if (!st.sErase.empty()) printf("      erase:  %s\n", st.sErase.c_str());
        if (!st.sWriter.empty()) printf("      writer: %s\n", st.sWriter.c_str());
        for (const std::string& s : st.vLines) printf("      board: \"%s\"\n", s.c_str());
    }
    // Two numbers are shown: what the board's tool would end with, and below it the status of this
    // program, which follows the CheckStatus values.
    printf("board exit status: %d (result %d)\n", iBoardStatus, iResult);
    printf("verdict: %s (status %d)\n", pszOutcome, iStatus);
    return iStatus;
}

}  // namespace

int main(int argc, char** argv) {
    // The board's code logs to this program, never to its standard output.
    g_pfnLogSink = TakeBoardLine;
    // The layout must be set before any command runs, since info, check and the board's code read
    // it through this global. The log sink is already in place, so its messages are caught too.
    if (UPDATE_InitPartLayout(&g_pstPartLayout) != 0) return Fail("no partition layout");
    if (argc < 2) return Usage();
    std::string_view svCmd(argv[1]);
    // Takes any number of arguments, as Create reports what is missing by itself. The other
    // commands are dispatched only with enough words, so their functions may read the arguments
    // without testing for them first.
    if (svCmd == "create") return Create(argc - 2, argv + 2);
    if (svCmd == "info" && argc >= 3) return Info(argc - 2, argv + 2);
    if (svCmd == "verify" && argc >= 3) return Verify(argc - 2, argv + 2);
    if (svCmd == "extract" && argc == 5) return Extract(argv[2], argv[3], argv[4]);
    if (svCmd == "keygen" && argc == 3) return Keygen(argv[2]);
    if (svCmd == "sign" && argc >= 3) return Sign(argc - 2, argv + 2);
    if (svCmd == "check" && argc >= 3) return Check(argc - 2, argv + 2);
    // Reached by an unknown command and by a known one with the wrong number of words.
    return Usage();
}
