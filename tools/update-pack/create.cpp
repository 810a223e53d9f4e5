#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "options.h"
#include "output.h"
#include "package/update_image.h"
#include "package/update_pack.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "positions.h"

namespace pack {

namespace {

constexpr size_t kInnerMax = 128;
constexpr size_t kSecondMax = 32;
constexpr size_t kPubMax = 128;

struct EntryArg {
    uint32_t ulPos;
    std::string sFile;
    uint32_t ulFlashOffset;
};

}  // namespace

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

}  // namespace pack
