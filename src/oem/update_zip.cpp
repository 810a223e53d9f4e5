/*
 * Reads the member list of a zip archive from its raw bytes and refuses archives whose members
 * would not stay below the target directory. UPDATE_CheckZipFile maps the file and passes the view
 * to UPDATE_CheckZipArchive, which has UPDATE_ListZipMembers collect the members and then tests
 * both names and the link flag of each. The listing works from the back: the end record locates
 * the central directory, whose entries locate the local headers. Get16 and Get32 check nothing
 * themselves, so a bounds test has to come before every field read.
 */
#include "oem/update_zip.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/owners.h"

namespace {

constexpr uint32_t ZIP_EOCD_SIG = 0x06054b50;
constexpr uint32_t ZIP_CDIR_SIG = 0x02014b50;
constexpr uint32_t ZIP_LOCAL_SIG = 0x04034b50;
constexpr uint32_t ZIP64_LOCATOR_SIG = 0x07064b50;
constexpr size_t ZIP_EOCD_SIZE = 22;
constexpr size_t ZIP_CDIR_SIZE = 46;
constexpr size_t ZIP_LOCAL_SIZE = 30;
constexpr size_t ZIP64_LOCATOR_SIZE = 20;
constexpr size_t ZIP_MAX_COMMENT = 0xffff;

// Little-endian fields at a position the caller has bounds-checked.
uint16_t Get16(std::string_view sv, size_t ulPos) {
    // Plain char may be signed, so each byte goes through uint8_t; otherwise one of 0x80 or more
    // would smear ones over the upper bits.
    return static_cast<uint16_t>(static_cast<uint8_t>(sv[ulPos]) |
                                 static_cast<uint8_t>(sv[ulPos + 1]) << 8);
}
uint32_t Get32(std::string_view sv, size_t ulPos) {
    // The upper half is widened before the shift, since a uint16_t promotes to int and 0x8000 <<
    // 16 would not fit there.
    return static_cast<uint32_t>(Get16(sv, ulPos)) | static_cast<uint32_t>(Get16(sv, ulPos + 2))
                                                         << 16;
}

// True when [ulPos, ulPos + ulLen) lies within a region of ulSize bytes.
bool Fits(uint64_t ulPos, uint64_t ulLen, uint64_t ulSize) {
    // Subtracting instead of adding avoids wraparound, and the first test keeps the difference
    // from going below zero. Position 90 with length 20 in 100 bytes fails, as 20 > 10.
    return ulPos <= ulSize && ulLen <= ulSize - ulPos;
}

// Position of the end record: the last signature whose comment ends within the
// file. npos when there is none.
size_t FindEndRecord(std::string_view sv) {
    if (sv.size() < ZIP_EOCD_SIZE) return std::string_view::npos;
    size_t ulLast = sv.size() - ZIP_EOCD_SIZE;
    // The comment length is a 16-bit field, so the record cannot start earlier than this. For
    // 100000 bytes the search runs from 99978 down to 34443.
    size_t ulFirst = ulLast > ZIP_MAX_COMMENT ? ulLast - ZIP_MAX_COMMENT : 0;
    // The comparison happens before the decrement, so the body sees ulLast down to ulFirst
    // inclusive and no wrapped value, even when ulFirst is 0.
    for (size_t ulPos = ulLast + 1; ulPos-- > ulFirst;) {
        if (Get32(sv, ulPos) != ZIP_EOCD_SIG) continue;
        if (Fits(ulPos + ZIP_EOCD_SIZE, Get16(sv, ulPos + 20), sv.size())) return ulPos;
    }
    return std::string_view::npos;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

int UPDATE_ListZipMembers(std::string_view svArchive, std::vector<UPDATE_ZIP_MEMBER_S>* pvMembers) {
    // The list counts only after a return of 0; a failure inside the loop leaves the members read
    // so far in it.
    pvMembers->clear();
    size_t ulEnd = FindEndRecord(svArchive);
    if (ulEnd == std::string_view::npos) return -1;

    uint16_t usDisk = Get16(svArchive, ulEnd + 4);
    uint16_t usDirDisk = Get16(svArchive, ulEnd + 6);
    uint16_t usDiskEntries = Get16(svArchive, ulEnd + 8);
    uint16_t usEntries = Get16(svArchive, ulEnd + 10);
    uint32_t ulDirSize = Get32(svArchive, ulEnd + 12);
    uint32_t ulDirOffset = Get32(svArchive, ulEnd + 16);

    // One volume only, and no zip64 records: an unpacker could read those
    // differently from this listing.
    if (usDisk != 0 || usDirDisk != 0 || usDiskEntries != usEntries) return -1;
    // All-ones fields are how zip64 says that the real value is in its own records.
    if (usEntries == 0xffff || ulDirSize == 0xffffffff || ulDirOffset == 0xffffffff) return -1;
    // The locator sits directly before the end record; the size test keeps the subtraction from
    // wrapping.
    if (ulEnd >= ZIP64_LOCATOR_SIZE &&
        Get32(svArchive, ulEnd - ZIP64_LOCATOR_SIZE) == ZIP64_LOCATOR_SIG) {
        return -1;
    }
    if (!Fits(ulDirOffset, ulDirSize, ulEnd)) return -1;

    std::string_view svDir = svArchive.substr(ulDirOffset, ulDirSize);
    size_t ulPos = 0;
    for (uint32_t i = 0; i < usEntries; ++i) {
        // The fixed part must fit before its length fields can be read; the whole entry is tested
        // once those are known.
        if (!Fits(ulPos, ZIP_CDIR_SIZE, svDir.size())) return -1;
        if (Get32(svDir, ulPos) != ZIP_CDIR_SIG) return -1;
        uint16_t usMadeBy = Get16(svDir, ulPos + 4);
        uint16_t usNameLen = Get16(svDir, ulPos + 28);
        uint16_t usExtraLen = Get16(svDir, ulPos + 30);
        uint16_t usCommentLen = Get16(svDir, ulPos + 32);
        uint16_t usStartDisk = Get16(svDir, ulPos + 34);
        uint32_t ulExtAttr = Get32(svDir, ulPos + 38);
        uint32_t ulLocal = Get32(svDir, ulPos + 42);
        uint64_t ulEntrySize = uint64_t{ZIP_CDIR_SIZE} + usNameLen + usExtraLen + usCommentLen;
        if (!Fits(ulPos, ulEntrySize, svDir.size()) || usStartDisk != 0) return -1;

        UPDATE_ZIP_MEMBER_S stMember;
        stMember.strName = std::string(svDir.substr(ulPos + ZIP_CDIR_SIZE, usNameLen));
        // Host system 3 is Unix: the upper half of the attributes is st_mode.
        constexpr uint32_t ulTypeMask = 0170000;
        constexpr uint32_t ulTypeLink = 0120000;
        // Only the high byte of the made-by field names the host. A mode of 0120777 masks to
        // 0120000 and counts as a link.
        stMember.bSymlink = (usMadeBy >> 8) == 3 && ((ulExtAttr >> 16) & ulTypeMask) == ulTypeLink;

        // The local header must lie before the directory and be complete.
        if (!Fits(ulLocal, ZIP_LOCAL_SIZE, ulDirOffset)) return -1;
        if (Get32(svArchive, ulLocal) != ZIP_LOCAL_SIG) return -1;
        uint16_t usLocalNameLen = Get16(svArchive, ulLocal + 26);
        if (!Fits(ulLocal + ZIP_LOCAL_SIZE, usLocalNameLen, ulDirOffset)) return -1;
        // Kept beside the directory's name because an unpacker may go by either one.
        stMember.strLocalName =
            std::string(svArchive.substr(ulLocal + ZIP_LOCAL_SIZE, usLocalNameLen));

        pvMembers->push_back(std::move(stMember));
        ulPos += static_cast<size_t>(ulEntrySize);
    }
    // The counted entries must fill the directory exactly; leftover bytes mean that count and size
    // disagree.
    if (ulPos != svDir.size()) {
        pvMembers->clear();
        return -1;
    }
    return 0;
}

bool UPDATE_IsSafeMemberName(std::string_view svName) {
    if (svName.empty() || IsSeparator(svName.front())) return false;
    if (svName.find('\0') != std::string_view::npos) return false;
    size_t ulStart = 0;
    // Whole components are compared, so "a/.." is refused while "a..b" passes. After a trailing
    // separator ulStart equals the size, where substr still gives a valid empty piece.
    while (ulStart <= svName.size()) {
        size_t ulStop = ulStart;
        while (ulStop < svName.size() && !IsSeparator(svName[ulStop])) ++ulStop;
        if (svName.substr(ulStart, ulStop - ulStart) == "..") return false;
        ulStart = ulStop + 1;
    }
    return true;
}

namespace {

// True when svName is svTop or lies below it (svTop empty: any name).
bool IsUnder(std::string_view svName, std::string_view svTop) {
    if (svTop.empty()) return true;
    if (svName.substr(0, svTop.size()) != svTop) return false;
    // Without the separator test a svTop of "oem" would also accept "oemx/file".
    return svName.size() == svTop.size() || IsSeparator(svName[svTop.size()]);
}

}  // namespace

int UPDATE_CheckZipArchive(std::string_view svArchive, std::string_view svTop) {
    std::vector<UPDATE_ZIP_MEMBER_S> vMembers;
    if (UPDATE_ListZipMembers(svArchive, &vMembers) != 0) return -1;
    for (const UPDATE_ZIP_MEMBER_S& stMember : vMembers) {
        if (!UPDATE_IsSafeMemberName(stMember.strName)) return -1;
        if (!UPDATE_IsSafeMemberName(stMember.strLocalName)) return -1;
        if (!IsUnder(stMember.strName, svTop) || !IsUnder(stMember.strLocalName, svTop)) {
            return -1;
        }
        // A later member could be written through a link to a place its own name does not show.
        if (stMember.bSymlink) return -1;
    }
    return 0;
}

namespace {

// A read-only mapping of a whole file, unmapped on every path.
class MappedFile {
  public:
    explicit MappedFile(const char* pszPath) {
        UniqueFd fd(open(pszPath, O_RDONLY | O_CLOEXEC));
        if (!fd) return;
        struct stat stSt {};
        if (fstat(fd.get(), &stSt) != 0 || !S_ISREG(stSt.st_mode)) return;
        // A file larger than the address space cannot be mapped whole.
        if (static_cast<uint64_t>(stSt.st_size) > SIZE_MAX) return;
        m_ulSize = static_cast<size_t>(stSt.st_size);
        // mmap rejects a length of zero, so an empty file counts as read with an empty view, which
        // the listing then refuses.
        if (m_ulSize == 0) {
            m_bOk = true;
            return;
        }
        void* p = mmap(nullptr, m_ulSize, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (p == MAP_FAILED) return;
        // Set only on success, so the destructor never unmaps MAP_FAILED. The mapping stays valid
        // after the descriptor is closed.
        m_pData = p;
        m_bOk = true;
    }
    ~MappedFile() {
        if (m_pData) munmap(m_pData, m_ulSize);
    }
    // A copy would unmap the same region twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool Ok() const { return m_bOk; }
    std::string_view View() const {
        return m_pData ? std::string_view(static_cast<const char*>(m_pData), m_ulSize)
                       : std::string_view();
    }

  private:
    void* m_pData = nullptr;
    size_t m_ulSize = 0;
    bool m_bOk = false;
};

}  // namespace

int UPDATE_CheckZipFile(const char* pszPath, std::string_view svTop) {
    // Must outlive the check, as the view points into the mapping.
    MappedFile stFile(pszPath);
    if (!stFile.Ok()) return -1;
    return UPDATE_CheckZipArchive(stFile.View(), svTop);
}
