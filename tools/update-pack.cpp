// update-pack: builds, shows, checks and unpacks "Program.bin" packages on a
// host, with the same record definitions and checksum as the update tool.
//
//   update-pack create -o OUT --inner V --second V --pub V --compat 'A$B'
//                      --count N [--layout ID] [--raw-crc N]
//                      --entry POS=FILE[@FLASHOFFSET] ...
//   update-pack info PKG
//   update-pack verify [--pubkey NAME.pub] PKG
//                              exit 0 checksum (and signature) good,
//                              1 checksum mismatch, 2 not a readable package,
//                              3 not signed, 4 bad signature, 5 signed by
//                              another key
//   update-pack extract PKG POS FILE
//   update-pack keygen NAME    writes NAME.key (secret, mode 0600) and NAME.pub
//   update-pack sign --key NAME.key PKG   signs the package in place
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "flash/update_layout.h"
#include "package/update_pack.h"
#include "package/update_sign.h"
#include "package/update_sign_block.h"
#include "package/update_sign_key.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace {

constexpr size_t kInnerMax = 128;
constexpr size_t kSecondMax = 32;
constexpr size_t kPubMax = 128;

int Usage() {
    fprintf(stderr,
            "usage: update-pack create -o OUT --inner V --second V --pub V --compat 'A$B$C'\n"
            "                          --count N [--layout ID] [--raw-crc N]\n"
            "                          --entry POS=FILE[@FLASHOFFSET] ...\n"
            "       update-pack info PKG\n"
            "       update-pack verify [--pubkey NAME.pub] PKG\n"
            "           (0 good, 1 checksum mismatch, 2 not a package,\n"
            "            3 not signed, 4 bad signature, 5 signed by another key)\n"
            "       update-pack extract PKG POS FILE\n"
            "       update-pack keygen NAME   (NAME.key, mode 0600, and NAME.pub)\n"
            "       update-pack sign --key NAME.key PKG\n");
    return 2;
}

// Unsigned 32-bit number, decimal or 0x-hex; false unless the whole text is one.
bool ParseU32(const char* pszText, uint32_t* pulValue) {
    if (!pszText || !*pszText || *pszText == '-' || *pszText == '+') return false;
    errno = 0;
    char* pszEnd = nullptr;
    unsigned long long ullValue = strtoull(pszText, &pszEnd, 0);
    if (errno != 0 || *pszEnd != '\0' || ullValue > UINT32_MAX) return false;
    *pulValue = static_cast<uint32_t>(ullValue);
    return true;
}

// The image type whose entry lies at ulPos in layout ulLayout, or -1.
int ImageTypeAt(uint32_t ulLayout, uint32_t ulPos) {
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
    for (const SlotType& st : astSlotType) {
        const UPDATE_PART_SLOT_S& stSlot = stLayout.astSlot[st.eSlot];
        if (stSlot.pszDevice && stSlot.ulFileIndex == ulPos) return st.eType;
    }
    const UPDATE_PART_SLOT_S& stProgram = stLayout.astSlot[UPDATE_SLOT_PROGRAM];
    if (stProgram.pszDevice) {
        if (ulPos == stProgram.ulFileIndex + 4) return UPDATE_IMAGE_UPDATE;
        if (ulPos == stProgram.ulFileIndex + 6) return UPDATE_IMAGE_OEM;
    }
    return -1;
}

struct EntryArg {
    uint32_t ulPos;
    std::string sFile;
    uint32_t ulFlashOffset;
};

bool WriteAll(FILE* pstOut, const void* pData, size_t ulLen) {
    return fwrite(pData, 1, ulLen, pstOut) == ulLen;
}

int Fail(const char* pszFmt, ...) __attribute__((format(printf, 1, 2)));
int Fail(const char* pszFmt, ...) {
    fputs("update-pack: ", stderr);
    va_list ap;
    va_start(ap, pszFmt);
    vfprintf(stderr, pszFmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    return 1;
}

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
    if (ulCount == 0 || ulCount > UPDATE_PACK_FRONT_FILE_NUM) {
        fprintf(stderr,
                "update-pack: a table of %lu entries does not fit the front region (1 to %lu)\n",
                static_cast<unsigned long>(ulCount),
                static_cast<unsigned long>(UPDATE_PACK_FRONT_FILE_NUM));
        return 1;
    }
    const size_t aulMax[3] = {kInnerMax, kSecondMax, kPubMax};
    const char* apszName[3] = {"inner version", "second field", "public version"};
    for (int i = 0; i < 3; ++i) {
        if (strlen(apszField[i]) > aulMax[i] || strchr(apszField[i], '$')) {
            fprintf(stderr, "update-pack: the %s must be at most %zu characters without '$'\n",
                    apszName[i], aulMax[i]);
            return 1;
        }
    }
    if (strlen(pszCompat) >= UPDATE_PACK_COMPAT_LEN) {
        fprintf(stderr, "update-pack: the compatibility list is over %u characters\n",
                UPDATE_PACK_COMPAT_LEN - 1);
        return 1;
    }

    UPDATE_PACK_FRONT_S stFront;
    memset(&stFront, 0, sizeof(stFront));
    stFront.stHead.ulFileCount = ulCount;
    PLATFORM_CopyText(stFront.stHead.szCompatList, pszCompat);
    for (uint32_t ulPos = 0; ulPos < ulCount; ++ulPos) {
        int iType = ImageTypeAt(ulLayout, ulPos);
        if (iType >= 0)
            PLATFORM_CopyText(stFront.astFile[ulPos].szFileName, g_apszImageName[iType]);
    }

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
        pstOut.reset();
        unlink(pszOut);
        return Fail("%s %s", pszWhat, pszArg);
    };
    if (!WriteAll(pstOut.get(), &stFront, sizeof(stFront))) return Abandon("cannot write", pszOut);

    // Sub-images back to back after the front region, in position order;
    // the checksum is taken over exactly the bytes written.
    std::vector<uint8_t> vBuf(UPDATE_PACK_BUF_LEN);
    uint64_t ullOffset = UPDATE_PACK_PAYLOAD_OFFSET;
    uint32_t ulCrc = 0xFFFFFFFFu;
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
            if (ullOffset + ulGot > UINT32_MAX) {
                return Abandon("the package would pass 4 GiB at", pstArg->sFile.c_str());
            }
            if (!WriteAll(pstOut.get(), vBuf.data(), ulGot)) return Abandon("cannot write", pszOut);
            ulCrc = UPDATE_PackCrcUpdate(vBuf.data(), static_cast<uint32_t>(ulGot), ulCrc);
            ullOffset += ulGot;
        }
        if (ferror(pstIn.get())) return Abandon("cannot read", pstArg->sFile.c_str());
        UPDATE_FILE_S& stFile = stFront.astFile[ulPos];
        if (stFile.szFileName[0] == '\0') {
            const char* pszBase = strrchr(pstArg->sFile.c_str(), '/');
            PLATFORM_CopyText(stFile.szFileName, pszBase ? pszBase + 1 : pstArg->sFile.c_str());
        }
        stFile.ulFileOffset = static_cast<uint32_t>(ullStart);
        stFile.ulFileLength = static_cast<uint32_t>(ullOffset - ullStart);
        stFile.ulFlashOffset = pstArg->ulFlashOffset;
    }

    uint32_t ulHeadCrc = bRawCrc ? ulRawCrc : ulCrc;
    std::string sHead = std::string(apszField[0]) + "$" + apszField[1] + "$" + apszField[2] + "$" +
                        std::to_string(ulHeadCrc);
    if (sHead.size() >= UPDATE_PACK_HEAD_LEN)
        return Abandon("the version head is over 255 characters:", sHead.c_str());
    PLATFORM_CopyText(stFront.stHead.szHead, sHead);

    if (fseeko(pstOut.get(), 0, SEEK_SET) != 0 ||
        !WriteAll(pstOut.get(), &stFront, sizeof(stFront))) {
        return Abandon("cannot write", pszOut);
    }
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

PackView Inspect(const char* pszPkg) {
    PackView stView;
    UniqueFd fd(open(pszPkg, O_RDONLY));
    if (!fd) return stView;
    struct stat stSt;
    if (fstat(fd.get(), &stSt) != 0 || !S_ISREG(stSt.st_mode) ||
        stSt.st_size < static_cast<off_t>(UPDATE_PACK_PAYLOAD_OFFSET)) {
        return stView;
    }
    if (pread(fd.get(), &stView.stHead, sizeof(stView.stHead), 0) !=
        static_cast<ssize_t>(sizeof(stView.stHead))) {
        return stView;
    }
    // Texts without a NUL end at their buffer's end.
    std::string_view svHead(stView.stHead.szHead, PLATFORM_TextLen(stView.stHead.szHead));
    stView.vHeadFields = Split(svHead);
    if (stView.vHeadFields.size() >= 4) {
        const std::string& sCrc = stView.vHeadFields[3];
        char* pszEnd = nullptr;
        errno = 0;
        unsigned long long ullCrc = strtoull(sCrc.c_str(), &pszEnd, 10);
        if (!sCrc.empty() && sCrc[0] >= '0' && sCrc[0] <= '9' && *pszEnd == '\0' && errno == 0 &&
            ullCrc <= UINT32_MAX) {
            stView.bStatedCrc = true;
            stView.ulStatedCrc = static_cast<uint32_t>(ullCrc);
        }
    }
    stView.stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(pszPkg, &stView.stTable.ulFileCount));
    if (!stView.stTable.pstFileStruct) return stView;
    uint64_t ullFits =
        (static_cast<uint64_t>(stSt.st_size) - UPDATE_PACK_TABLE_OFFSET) / sizeof(UPDATE_FILE_S);
    stView.ulShown = static_cast<uint32_t>(
        ullFits < stView.stTable.ulFileCount ? ullFits : stView.stTable.ulFileCount);
    stView.bComputed = UPDATE_SignDigest(fd.get(), &stView.stPass) == 0;
    stView.ulComputedCrc = stView.stPass.ulCrc;
    stView.bReadable =
        stView.bStatedCrc && stView.bComputed && stView.ulShown == stView.stTable.ulFileCount;
    return stView;
}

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
    const char* pszKind = enKind == UPDATE_SIGN_KEY_PUBLIC ? "public" : "secret";
    UniqueFile pstFile(fopen(pszPath, "rb"));
    if (!pstFile) {
        Fail("cannot read %s: %s", pszPath, strerror(errno));
        return false;
    }
    char szText[512];
    size_t ulLen = fread(szText, 1, sizeof(szText), pstFile.get());
    *pstKey = UPDATE_ParseKeyText(std::string_view(szText, ulLen), enKind);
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
        crypto_sign_ed25519_seed_keypair(aucPublic, aucSecret, pstKey->aucKey);
        bool bWhole = sodium_memcmp(aucSecret, pstKey->aucKey, sizeof(aucSecret)) == 0;
        sodium_memzero(aucSecret, sizeof(aucSecret));
        if (!bWhole) {
            Fail("%s is not a %s key of update-pack keygen", pszPath, pszKind);
            return false;
        }
    }
    uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];
    UPDATE_SignKeyId(aucPublic, aucKeyId);
    if (memcmp(aucKeyId, pstKey->aucKeyId, sizeof(aucKeyId)) != 0) {
        Fail("%s: the key id does not belong to the key", pszPath);
        return false;
    }
    return true;
}

int Info(const char* pszPkg) {
    PackView stView = Inspect(pszPkg);
    if (!stView.stTable.pstFileStruct) return Fail("%s is not a readable package", pszPkg);
    static const char* const apszField[] = {"inner version", "second field", "public version",
                                            "checksum"};
    for (size_t i = 0; i < stView.vHeadFields.size(); ++i) {
        printf("head %zu (%s): %s\n", i + 1, i < 4 ? apszField[i] : "ignored",
               stView.vHeadFields[i].c_str());
    }
    std::string_view svList(stView.stHead.szCompatList,
                            PLATFORM_TextLen(stView.stHead.szCompatList));
    printf("compatibility list:");
    for (const std::string& s : Split(svList)) printf(" [%s]", s.c_str());
    printf("\nentries: %lu\n", static_cast<unsigned long>(stView.stTable.ulFileCount));
    for (uint32_t i = 0; i < stView.ulShown; ++i) {
        const UPDATE_FILE_S* pst = stView.stTable.At(i);
        printf("  %2lu %-20.*s length %10lu offset %10lu flash 0x%08lx\n",
               static_cast<unsigned long>(i), static_cast<int>(PLATFORM_TextLen(pst->szFileName)),
               pst->szFileName, static_cast<unsigned long>(pst->ulFileLength),
               static_cast<unsigned long>(pst->ulFileOffset),
               static_cast<unsigned long>(pst->ulFlashOffset));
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
    kVerifyGood = 0,
    kVerifyBadCrc = 1,
    kVerifyNotPackage = 2,
    kVerifyUnsigned = 3,
    kVerifyBadSignature = 4,
    kVerifyOtherKey = 5,
};

int Verify(int argc, char** argv) {
    const char* pszPubKey = nullptr;
    if (argc == 3 && std::string_view(argv[0]) == "--pubkey") {
        pszPubKey = argv[1];
    } else if (argc != 1) {
        return Usage();
    }
    const char* pszPkg = argv[argc - 1];
    UPDATE_SIGN_KEY_TEXT_S stKey;
    if (pszPubKey && !ReadKeyFile(pszPubKey, UPDATE_SIGN_KEY_PUBLIC, &stKey)) {
        return kVerifyNotPackage;
    }
    PackView stView = Inspect(pszPkg);
    if (!stView.bReadable) {
        Fail("%s is not a readable package", pszPkg);
        return kVerifyNotPackage;
    }
    bool bMatch = stView.ulStatedCrc == stView.ulComputedCrc;
    printf("%s: stated crc %lu, computed crc %lu: %s\n", pszPkg,
           static_cast<unsigned long>(stView.ulStatedCrc),
           static_cast<unsigned long>(stView.ulComputedCrc), bMatch ? "ok" : "MISMATCH");
    if (!pszPubKey) return bMatch ? kVerifyGood : kVerifyBadCrc;

    int iStatus = kVerifyGood;
    const UPDATE_SIGN_PASS_S& stPass = stView.stPass;
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(stKey.aucKeyId, szKeyId);
    if (stPass.enState != UPDATE_SIGN_PRESENT) {
        printf("%s: signature %s\n", pszPkg, DescribeSignature(stView).c_str());
        iStatus = kVerifyUnsigned;
    } else if (memcmp(stPass.stBlock.aucKeyId, stKey.aucKeyId, sizeof(stKey.aucKeyId)) != 0) {
        printf("%s: signature of %s, not of key %s\n", pszPkg, DescribeSignature(stView).c_str(),
               szKeyId);
        iStatus = kVerifyOtherKey;
    } else if (UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, stKey.aucKey) != 0) {
        printf("%s: signature of key %s: BAD\n", pszPkg, szKeyId);
        iStatus = kVerifyBadSignature;
    } else {
        printf("%s: signature of key %s: ok\n", pszPkg, szKeyId);
    }
    // A payload that does not match its head is the first fault to mend.
    return bMatch ? iStatus : kVerifyBadCrc;
}

// Writes the file whole with the mode, refusing to replace an existing one
// (a key pair is never overwritten by accident).
bool WriteNewFile(const std::string& sPath, const std::string& sText, mode_t uMode) {
    UniqueFd fd(open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, uMode));
    if (!fd) {
        Fail("cannot create %s: %s", sPath.c_str(), strerror(errno));
        return false;
    }
    // The mode as asked, whatever the umask.
    if (fchmod(fd.get(), uMode) != 0 ||
        write(fd.get(), sText.data(), sText.size()) != static_cast<ssize_t>(sText.size()) ||
        fsync(fd.get()) != 0) {
        Fail("cannot write %s: %s", sPath.c_str(), strerror(errno));
        fd.reset();
        unlink(sPath.c_str());
        return false;
    }
    return true;
}

int Keygen(const char* pszName) {
    uint8_t aucPublic[UPDATE_SIGN_PUBLIC_KEY_LEN];
    uint8_t aucSecret[UPDATE_SIGN_SECRET_KEY_LEN];
    if (UPDATE_SignKeyPair(aucPublic, aucSecret) != 0) return Fail("cannot make a key pair");
    uint8_t aucKeyId[UPDATE_SIGN_KEY_ID_LEN];
    UPDATE_SignKeyId(aucPublic, aucKeyId);
    std::string sSecret = UPDATE_FormatKeyText(UPDATE_SIGN_KEY_SECRET, aucKeyId, aucSecret);
    sodium_memzero(aucSecret, sizeof(aucSecret));
    std::string sName(pszName);
    bool bOk = WriteNewFile(sName + ".key", sSecret, 0600);
    sodium_memzero(&sSecret[0], sSecret.size());
    if (!bOk) return 1;
    if (!WriteNewFile(sName + ".pub",
                      UPDATE_FormatKeyText(UPDATE_SIGN_KEY_PUBLIC, aucKeyId, aucPublic), 0644)) {
        unlink((sName + ".key").c_str());
        return 1;
    }
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(aucKeyId, szKeyId);
    printf("%s.key, %s.pub: key %s\n", pszName, pszName, szKeyId);
    return 0;
}

int Sign(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[0]) != "--key") return Usage();
    const char* pszPkg = argv[2];
    UPDATE_SIGN_KEY_TEXT_S stKey;
    if (!ReadKeyFile(argv[1], UPDATE_SIGN_KEY_SECRET, &stKey)) return 1;
    PackView stView = Inspect(pszPkg);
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
    if (stView.ulStatedCrc != stView.ulComputedCrc) {
        sodium_memzero(&stKey, sizeof(stKey));
        return Fail("%s: the payload does not match the checksum of its head; not signed", pszPkg);
    }
    UPDATE_SIGN_BLOCK_S stBlock{};
    memcpy(stBlock.aucMagic, UPDATE_SIGN_MAGIC, sizeof(stBlock.aucMagic));
    memcpy(stBlock.aucKeyId, stKey.aucKeyId, sizeof(stBlock.aucKeyId));
    int iRet = UPDATE_SignCreate(stView.stPass, stKey.aucKey, stBlock.aucSignature);
    sodium_memzero(&stKey, sizeof(stKey));
    if (iRet != 0) return Fail("cannot sign %s", pszPkg);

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
    if (!stTable.pstFileStruct) return Fail("%s is not a readable package", pszPkg);
    const UPDATE_FILE_S* pstFile = stTable.At(ulPos);
    if (!pstFile) return Fail("the package has no entry at position %s", pszPos);
    if (UPDATE_UnpackFile(pszPkg, pstFile->ulFileOffset, pstFile->ulFileLength, pszFile) != 0) {
        return Fail("cannot extract into %s", pszFile);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string_view svCmd(argv[1]);
    if (svCmd == "create") return Create(argc - 2, argv + 2);
    if (svCmd == "info" && argc == 3) return Info(argv[2]);
    if (svCmd == "verify" && argc >= 3) return Verify(argc - 2, argv + 2);
    if (svCmd == "extract" && argc == 5) return Extract(argv[2], argv[3], argv[4]);
    if (svCmd == "keygen" && argc == 3) return Keygen(argv[2]);
    if (svCmd == "sign" && argc >= 3) return Sign(argc - 2, argv + 2);
    return Usage();
}
