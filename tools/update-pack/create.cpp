/*
 * Builds an update package from command-line values and a set of sub-image files. The options are
 * gathered into one CreateArgs and checked against the format's limits before any file is opened;
 * then the inputs are opened, the output is opened against that list, and the package is written
 * and committed. The front region is written twice, because offsets, lengths and the checksum are
 * known only after the payload has been copied. Entry arguments, inputs and descriptors share one
 * index, which ties a table position to its open file.
 */
#include <stdio.h>
#include <string.h>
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

// These limits count characters without a terminator. Together they can still exceed the head: 128
// + 32 + 128, three '$' and a ten-digit checksum make 301, which is why WritePackage checks the
// joined text again.
constexpr size_t kInnerMax = 128;
constexpr size_t kSecondMax = 32;
constexpr size_t kPubMax = 128;

// One --entry value. ulPos is the index in the package's table, which need not follow the order of
// the arguments.
struct EntryArg {
    uint32_t ulPos;
    std::string sFile;
    uint32_t ulFlashOffset;
};

// The pointers are borrowed, and null means the option was not given. ReadCreateArgs refuses nulls
// before CheckLimits and WritePackage use them.
struct CreateArgs {
    const char* pszOut = nullptr;
    const char* apszField[3] = {nullptr, nullptr, nullptr};  // inner, second, pub
    const char* pszCompat = nullptr;
    uint32_t ulCount = 0;
    // Tells a count of 0 from no count: the first is refused by CheckLimits, the second as a
    // missing option.
    bool bCount = false;
    uint32_t ulLayout = 0;
    // Needed beside the value because 0 is a checksum that may be asked for.
    bool bRawCrc = false;
    uint32_t ulRawCrc = 0;
    std::vector<EntryArg> vEntries;
};

// The order must match kSpec, since TakeOption receives an index into that table. kInner, kSecond
// and kPub must also stay consecutive, as their distance from kInner picks the slot in apszField.
enum CreateOption { kOut, kInner, kSecond, kPub, kCompat, kCount, kLayout, kRawCrc, kEntry };
const OptionSpec kSpec[] = {{"out", true, 'o'},  {"inner", true, 0},   {"second", true, 0},
                            {"pub", true, 0},    {"compat", true, 0},  {"count", true, 0},
                            {"layout", true, 0}, {"raw-crc", true, 0}, {"entry", true, 0}};

// POS=FILE[@FLASHOFFSET]; 0, or the status after the message.
int ParseEntry(const Command& stCommand, const char* pszValue, EntryArg* pstEntry) {
    std::string_view svEntry(pszValue);
    size_t ulEq = svEntry.find('=');
    if (ulEq == std::string_view::npos) {
        return BadValue(stCommand, "entry %s is not POS=FILE", pszValue);
    }
    *pstEntry = EntryArg{0, "", 0};
    std::string sPos(svEntry.substr(0, ulEq));
    std::string sRest(svEntry.substr(ulEq + 1));
    size_t ulAt = sRest.rfind('@');
    if (ulAt != std::string::npos) {
        std::string sFlash = sRest.substr(ulAt + 1);
        if (!ParseU32(sFlash.c_str(), &pstEntry->ulFlashOffset)) {
            return BadValue(stCommand, "bad flash offset in entry %s", pszValue);
        }
        // Cuts the '@' too, so "3=@4096" leaves an empty file name, which the next test refuses.
        sRest.resize(ulAt);
    }
    if (!ParseU32(sPos.c_str(), &pstEntry->ulPos) || sRest.empty()) {
        return BadValue(stCommand, "entry %s is not POS=FILE[@FLASHOFFSET]", pszValue);
    }
    pstEntry->sFile = sRest;
    return kStatusOk;
}

// One option's value into *pstArgs; 0, or the status after the message.
int TakeOption(const Command& stCommand, size_t ulIndex, const char* pszValue,
               CreateArgs* pstArgs) {
    // A later value of the same option replaces the earlier one, except for entries, which add up.
    switch (ulIndex) {
        case kOut:
            pstArgs->pszOut = pszValue;
            break;
        case kInner:
        case kSecond:
        case kPub:
            pstArgs->apszField[ulIndex - kInner] = pszValue;
            break;
        case kCompat:
            pstArgs->pszCompat = pszValue;
            break;
        case kCount:
            if (!ParseU32(pszValue, &pstArgs->ulCount)) {
                return BadValue(stCommand, "bad count %s", pszValue);
            }
            pstArgs->bCount = true;
            break;
        case kLayout:
            // The layout is looked up only once the number has parsed, and an unknown one is
            // refused here because ImageTypeAt uses it later.
            if (!ParseU32(pszValue, &pstArgs->ulLayout) ||
                !UPDATE_FindPartLayout(pstArgs->ulLayout)) {
                return BadValue(stCommand, "unknown layout %s", pszValue);
            }
            break;
        case kRawCrc:
            if (!ParseU32(pszValue, &pstArgs->ulRawCrc)) {
                return BadValue(stCommand, "bad checksum %s", pszValue);
            }
            pstArgs->bRawCrc = true;
            break;
        default: {
            EntryArg stEntry;
            const int iStatus = ParseEntry(stCommand, pszValue, &stEntry);
            if (iStatus != kStatusOk) return iStatus;
            pstArgs->vEntries.push_back(stEntry);
        }
    }
    return kStatusOk;
}

// The values against the format's limits (status 1 when one is over).
int CheckLimits(const CreateArgs& stArgs) {
    // The upper bound also keeps the loops of StartFront and WritePackage inside the fixed astFile
    // array.
    if (stArgs.ulCount == 0 || stArgs.ulCount > UPDATE_PACK_FRONT_FILE_NUM) {
        return Fail("a table of %lu entries does not fit the front region (1 to %lu)",
                    static_cast<unsigned long>(stArgs.ulCount),
                    static_cast<unsigned long>(UPDATE_PACK_FRONT_FILE_NUM));
    }
    const size_t aulMax[3] = {kInnerMax, kSecondMax, kPubMax};
    const char* apszName[3] = {"inner version", "second field", "public version"};
    for (int i = 0; i < 3; ++i) {
        // '$' separates the fields of the version head, so one inside a value would shift the
        // fields after it.
        if (strlen(stArgs.apszField[i]) > aulMax[i] || strchr(stArgs.apszField[i], '$')) {
            return Fail("the %s must be at most %zu characters without '$'", apszName[i],
                        aulMax[i]);
        }
    }
    if (strlen(stArgs.pszCompat) >= UPDATE_PACK_COMPAT_LEN) {
        return Fail("the compatibility list is over %u characters", UPDATE_PACK_COMPAT_LEN - 1);
    }
    std::vector<bool> vUsed(stArgs.ulCount, false);
    for (const EntryArg& st : stArgs.vEntries) {
        // The range test must come before vUsed is indexed. With a count of 5, positions 0 to 4
        // pass.
        if (st.ulPos >= stArgs.ulCount) {
            return Fail("entry position %lu is outside the table of %lu",
                        static_cast<unsigned long>(st.ulPos),
                        static_cast<unsigned long>(stArgs.ulCount));
        }
        // EntryAt returns the first match only, so a second entry at the same position would be
        // left out without a word.
        if (vUsed[st.ulPos]) {
            return Fail("entry position %lu given twice", static_cast<unsigned long>(st.ulPos));
        }
        vUsed[st.ulPos] = true;
    }
    return kStatusOk;
}

// The command line into *pstArgs; false when the command ends with *piStatus.
bool ReadCreateArgs(const Command& stCommand, int argc, char** argv, CreateArgs* pstArgs,
                    int* piStatus) {
    ParsedWords stWords;
    if (!ParseWords(stCommand, argc, argv, kSpec, sizeof(kSpec) / sizeof(kSpec[0]), 0, 0, &stWords,
                    piStatus)) {
        return false;
    }
    for (const ParsedWords::Option& st : stWords.vOptions) {
        *piStatus = TakeOption(stCommand, st.ulIndex, st.pszValue, pstArgs);
        if (*piStatus != kStatusOk) return false;
    }
    // The layout, the raw checksum and the entries are optional; without entries the package is a
    // front region alone. This test comes before CheckLimits, which calls strlen on these
    // pointers.
    if (!pstArgs->pszOut || !pstArgs->apszField[0] || !pstArgs->apszField[1] ||
        !pstArgs->apszField[2] || !pstArgs->pszCompat || !pstArgs->bCount) {
        *piStatus =
            BadValue(stCommand, "create needs -o, --inner, --second, --pub, --compat and --count");
        return false;
    }
    *piStatus = CheckLimits(*pstArgs);
    return *piStatus == kStatusOk;
}

// The entry that fills position ulPos, or null.
const EntryArg* EntryAt(const CreateArgs& stArgs, uint32_t ulPos) {
    // The result points into vEntries itself, not to a copy, because WritePackage derives the
    // entry's index from the address.
    for (const EntryArg& st : stArgs.vEntries) {
        if (st.ulPos == ulPos) return &st;
    }
    return nullptr;
}

// The inputs, each opened once: what is checked is what is copied.
bool OpenEntries(const CreateArgs& stArgs, std::vector<InputFile>* pvInputs,
                 std::vector<UniqueFd>* pvFds) {
    // Appends in the order of vEntries, so index i means the same file in vEntries, pvInputs and
    // pvFds.
    for (const EntryArg& st : stArgs.vEntries) {
        InputFile stInput;
        UniqueFd fd(OpenInput(st.sFile.c_str(), &stInput));
        if (!fd) return false;
        pvInputs->push_back(stInput);
        pvFds->push_back(std::move(fd));
    }
    return true;
}

// Copies one input after the payload so far; the checksum runs over
// exactly the bytes written. 0, or the status after the message.
int AppendEntry(int fd, const EntryArg& stArg, OutputFile* pstOut, uint64_t* pullOffset,
                uint32_t* pulCrc) {
    std::vector<uint8_t> vBuf(UPDATE_PACK_BUF_LEN);
    for (;;) {
        const ssize_t llGot = read(fd, vBuf.data(), vBuf.size());
        if (llGot == 0) return kStatusOk;
        if (llGot < 0) return CannotRun("cannot read %s: %s", stArg.sFile.c_str(), strerror(errno));
        const size_t ulGot = static_cast<size_t>(llGot);
        // Offsets and lengths in the table have 32 bits. The test is made in 64 bits and before
        // the write: at offset 4294967290 a chunk of 5 bytes still fits, one of 6 does not.
        if (*pullOffset + ulGot > UINT32_MAX) {
            return Fail("the package would pass 4 GiB at %s", stArg.sFile.c_str());
        }
        if (!pstOut->Write(vBuf.data(), ulGot)) return kStatusCannotRun;
        *pulCrc = UPDATE_PackCrcUpdate(vBuf.data(), static_cast<uint32_t>(ulGot), *pulCrc);
        *pullOffset += ulGot;
    }
}

// The front region before the payload: the list and the names of the
// layout's image types.
void StartFront(const CreateArgs& stArgs, UPDATE_PACK_FRONT_S* pstFront) {
    // Zeroing leaves unfilled positions with length 0, which Extract reports as no entry, and puts
    // no stray stack bytes into the package.
    memset(pstFront, 0, sizeof(*pstFront));
    pstFront->stHead.ulFileCount = stArgs.ulCount;
    PLATFORM_CopyText(pstFront->stHead.szCompatList, stArgs.pszCompat);
    for (uint32_t ulPos = 0; ulPos < stArgs.ulCount; ++ulPos) {
        int iType = ImageTypeAt(stArgs.ulLayout, ulPos);
        // A negative type leaves the name empty, and WritePackage then takes the input file's own
        // name.
        if (iType >= 0)
            PLATFORM_CopyText(pstFront->astFile[ulPos].szFileName, g_apszImageName[iType]);
    }
}

// Writes the package into stOut: front region, the sub-images back to back
// after it in position order, then the front region again with the table
// and the head. 0, or the status after the message.
int WritePackage(const CreateArgs& stArgs, const std::vector<UniqueFd>& vFds, OutputFile* pstOut,
                 uint64_t* pullOffset, uint32_t* pulHeadCrc) {
    UPDATE_PACK_FRONT_S stFront;
    StartFront(stArgs, &stFront);
    // Holds the front's place until the real one is ready. Entry offsets count from
    // UPDATE_PACK_PAYLOAD_OFFSET while the bytes land right behind this write, so the front's size
    // and that constant must agree.
    if (!pstOut->Write(&stFront, sizeof(stFront))) return kStatusCannotRun;
    *pullOffset = UPDATE_PACK_PAYLOAD_OFFSET;
    // One checksum runs on across the sub-images and leaves the front region out. With no payload
    // bytes it stays at this start value, printed as 4294967295.
    uint32_t ulCrc = 0xFFFFFFFFu;
    // Goes by position, not by argument order, so the payload and its checksum do not depend on
    // how the entries were listed.
    for (uint32_t ulPos = 0; ulPos < stArgs.ulCount; ++ulPos) {
        const EntryArg* pstArg = EntryAt(stArgs, ulPos);
        if (!pstArg) continue;
        const uint64_t ullStart = *pullOffset;
        // The distance from the start of vEntries is the index that OpenEntries gave the matching
        // descriptor.
        const int iFd = vFds[static_cast<size_t>(pstArg - stArgs.vEntries.data())].get();
        const int iStatus = AppendEntry(iFd, *pstArg, pstOut, pullOffset, &ulCrc);
        if (iStatus != kStatusOk) return iStatus;
        UPDATE_FILE_S& stFile = stFront.astFile[ulPos];
        // Only the part after the last '/' is kept: "out/kernel.bin" becomes "kernel.bin".
        if (stFile.szFileName[0] == '\0') {
            const char* pszBase = strrchr(pstArg->sFile.c_str(), '/');
            PLATFORM_CopyText(stFile.szFileName, pszBase ? pszBase + 1 : pstArg->sFile.c_str());
        }
        // The casts lose nothing, because AppendEntry keeps the running offset within 32 bits.
        stFile.ulFileOffset = static_cast<uint32_t>(ullStart);
        stFile.ulFileLength = static_cast<uint32_t>(*pullOffset - ullStart);
        stFile.ulFlashOffset = pstArg->ulFlashOffset;
    }
    *pulHeadCrc = stArgs.bRawCrc ? stArgs.ulRawCrc : ulCrc;
    // Inner "1.0", second "a", public "2.0" and checksum 77 give "1.0$a$2.0$77".
    std::string sHead = std::string(stArgs.apszField[0]) + "$" + stArgs.apszField[1] + "$" +
                        stArgs.apszField[2] + "$" + std::to_string(*pulHeadCrc);
    if (sHead.size() >= UPDATE_PACK_HEAD_LEN) {
        return Fail("the version head is over 255 characters: %s", sHead.c_str());
    }
    PLATFORM_CopyText(stFront.stHead.szHead, sHead);
    // Goes over the first front at offset 0, leaving the payload as it is.
    if (!pstOut->WriteAt(&stFront, sizeof(stFront), 0)) return kStatusCannotRun;
    return kStatusOk;
}

}  // namespace

int Create(const Command& stCommand, int argc, char** argv) {
    CreateArgs stArgs;
    int iStatus = kStatusOk;
    if (!ReadCreateArgs(stCommand, argc, argv, &stArgs, &iStatus)) return iStatus;
    std::vector<InputFile> vInputs;
    std::vector<UniqueFd> vFds;
    if (!OpenEntries(stArgs, &vInputs, &vFds)) return kStatusCannotRun;
    // Nothing is written before the output is known to be none of the inputs.
    OutputFile stOut;
    if (!stOut.Open(stArgs.pszOut, 0644, vInputs)) return kStatusCannotRun;
    uint64_t ullOffset = 0;
    uint32_t ulHeadCrc = 0;
    iStatus = WritePackage(stArgs, vFds, &stOut, &ullOffset, &ulHeadCrc);
    if (iStatus != kStatusOk) return iStatus;
    // Reached only with the final front region in place; a failure before this returns without
    // committing.
    if (!stOut.Commit()) return kStatusCannotRun;
    printf("%s: %lu entries, payload %llu bytes, crc %lu\n", stArgs.pszOut,
           static_cast<unsigned long>(stArgs.ulCount),
           static_cast<unsigned long long>(ullOffset - UPDATE_PACK_PAYLOAD_OFFSET),
           static_cast<unsigned long>(ulHeadCrc));
    return kStatusOk;
}

}  // namespace pack
