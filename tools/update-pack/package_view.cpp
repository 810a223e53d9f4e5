/*
 * Reads a package into a PackView that records how far the reading got, and why it stopped.
 * Inspect calls ReadFront for the head and the table, then computes the digest if asked, and sets
 * bReadable only if sWhy is still empty. ReadPackage adds the opening of the file and the error
 * message. Damage that still allows a description, such as entries past the end, is noted in the
 * view and does not end the reading.
 */
#include "package_view.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "package/update_sign_key.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace pack {

namespace {

// The head's fourth field as the checksum it states, if it is one.
void ReadStatedCrc(PackView* pstView) {
    if (pstView->vHeadFields.size() < 4) return;
    const std::string& sCrc = pstView->vHeadFields[3];
    char* pszEnd = nullptr;
    errno = 0;
    // Base 10, so a leading zero does not mean octal: "010" is ten.
    unsigned long long ullCrc = strtoull(sCrc.c_str(), &pszEnd, 10);
    if (!sCrc.empty() && sCrc[0] >= '0' && sCrc[0] <= '9' && *pszEnd == '\0' && errno == 0 &&
        ullCrc <= UINT32_MAX) {
        pstView->bStatedCrc = true;
        pstView->ulStatedCrc = static_cast<uint32_t>(ullCrc);
    }
}

// The front region: head, list, count and the entries inside the file.
bool ReadFront(int fd, PackView* pstView) {
    // Tested first, as the reads and the subtraction below count on a file that holds the whole
    // front region.
    if (pstView->ullSize < UPDATE_PACK_PAYLOAD_OFFSET) {
        pstView->sWhy = std::to_string(pstView->ullSize) + " bytes, shorter than the " +
                        std::to_string(UPDATE_PACK_PAYLOAD_OFFSET) + "-byte front region";
        return false;
    }
    if (pread(fd, &pstView->stHead, sizeof(pstView->stHead), 0) !=
        static_cast<ssize_t>(sizeof(pstView->stHead))) {
        pstView->sWhy = std::string("the front region cannot be read: ") + strerror(errno);
        return false;
    }
    // Texts without a NUL end at their buffer's end.
    std::string_view svHead(pstView->stHead.szHead, PLATFORM_TextLen(pstView->stHead.szHead));
    pstView->vHeadFields = Split(svHead);
    ReadStatedCrc(pstView);
    pstView->ulCount = pstView->stHead.ulFileCount;
    if (pstView->ulCount == 0) {
        pstView->sWhy = "its table has 0 entries";
        return false;
    }
    // The stated count is not taken on trust: if it says 1000 and the file has room for 40
    // entries, 40 are allocated and read. ulCount keeps the stated 1000, and Inspect later
    // compares the two.
    const uint64_t ullFits = (pstView->ullSize - UPDATE_PACK_TABLE_OFFSET) / sizeof(UPDATE_FILE_S);
    const uint32_t ulShown =
        static_cast<uint32_t>(ullFits < pstView->ulCount ? ullFits : pstView->ulCount);
    const size_t ulBytes = static_cast<size_t>(ulShown) * sizeof(UPDATE_FILE_S);
    UPDATE_FILE_TABLE_S& stTable = pstView->stTable;
    // At least one element is asked for, since calloc may return null for zero and that would pass
    // for a failed allocation.
    stTable.pstFileStruct.reset(
        static_cast<UPDATE_FILE_S*>(calloc(ulShown ? ulShown : 1, sizeof(UPDATE_FILE_S))));
    if (!stTable.pstFileStruct ||
        pread(fd, stTable.pstFileStruct.get(), ulBytes, UPDATE_PACK_TABLE_OFFSET) !=
            static_cast<ssize_t>(ulBytes)) {
        pstView->sWhy = std::string("the table cannot be read: ") + strerror(errno);
        return false;
    }
    stTable.ulFileCount = ulShown;
    // An entry that reaches past the end is only listed by its index; the front region still
    // counts as read.
    for (uint32_t i = 0; i < ulShown; ++i) {
        if (!EntryInFile(*stTable.At(i), pstView->ullSize)) pstView->vPastEnd.push_back(i);
    }
    return true;
}

}  // namespace

// There is always one field more than there are '$' signs: "A$B" gives two, "A$" gives "A" and an
// empty one, and an empty text gives one empty field.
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

// An empty entry counts as inside wherever its offset points. The sum is made in 64 bits:
// 0xFFFFFFF0 plus 0x20 is 0x100000010, while 32 bits would wrap to 0x10 and appear to fit.
bool EntryInFile(const UPDATE_FILE_S& stFile, uint64_t ullSize) {
    return stFile.ulFileLength == 0 ||
           static_cast<uint64_t>(stFile.ulFileOffset) + stFile.ulFileLength <= ullSize;
}

// With bDigest false no checksum is computed, so bReadable ends up false and the caller has to go
// by bTable. The stated and the computed checksum are not compared here: a package where they
// differ is still readable.
PackView Inspect(int fd, const InputFile& stInput, bool bDigest) {
    PackView stView;
    stView.ullSize = static_cast<uint64_t>(stInput.stStat.st_size);
    if (!ReadFront(fd, &stView)) return stView;
    stView.bTable = true;
    if (bDigest && lseek(fd, 0, SEEK_SET) == 0 && UPDATE_SignDigest(fd, &stView.stPass) == 0) {
        stView.bComputed = true;
        stView.ulComputedCrc = stView.stPass.ulCrc;
    }
    // The first reason that applies is the one kept: a cut table, then a missing checksum, then a
    // payload that could not be read.
    if (stView.stTable.ulFileCount < stView.ulCount) {
        stView.sWhy = "its table of " + std::to_string(stView.ulCount) +
                      " entries runs past the end of the file after " +
                      std::to_string(stView.stTable.ulFileCount);
    } else if (!stView.bStatedCrc) {
        stView.sWhy = "its head states no checksum";
    } else if (!stView.bComputed) {
        stView.sWhy = std::string("its payload cannot be read: ") + strerror(errno);
    }
    stView.bReadable = stView.sWhy.empty();
    return stView;
}

int ReadPackage(const char* pszPkg, bool bTableOnly, InputFile* pstInput, PackView* pstView) {
    UniqueFd fd(OpenInput(pszPkg, pstInput));
    // OpenInput has already given its message, so none is added.
    if (!fd) return -1;
    *pstView = Inspect(fd.get(), *pstInput);
    // bTableOnly also accepts a package with a cut table or without a stated checksum. On a
    // refusal *pstView stays filled, with the reason in sWhy.
    if (bTableOnly ? pstView->bTable : pstView->bReadable) return 0;
    CannotRun("%s is not a package: %s", pszPkg, pstView->sWhy.c_str());
    return -1;
}

std::string DescribeSignature(const PackView& stView) {
    switch (stView.stPass.enState) {
        case UPDATE_SIGN_PRESENT: {
            char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
            UPDATE_FormatKeyId(stView.stPass.stBlock.aucKeyId, szKeyId);
            return std::string("key ") + szKeyId;
        }
        // Still "none" to the reader, but with the stated entry count as the reason.
        case UPDATE_SIGN_UNSIGNABLE:
            return "none (a table of " + std::to_string(stView.ulCount) +
                   " entries leaves no room for one)";
        case UPDATE_SIGN_NONE:
            break;
    }
    return "none";
}

// The length is passed along because a name that fills its field has no closing NUL.
std::string EntryName(const UPDATE_FILE_S& stFile) {
    return std::string(stFile.szFileName, PLATFORM_TextLen(stFile.szFileName));
}

}  // namespace pack
