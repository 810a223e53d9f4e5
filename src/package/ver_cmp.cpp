#define UPDATE_MODULE "ver_cmp"

#include "package/ver_cmp.h"

#include <string.h>

#include <string_view>

#include "entry/update_log.h"

namespace {

// A version text seen as zero-filled: every position past its end reads NUL,
// and nothing beyond UPDATE_VERSION_TEXT_MAX characters is ever touched.
class VersionText {
  public:
    explicit VersionText(const char* pszVer)
        : m_sv(pszVer, strnlen(pszVer, UPDATE_VERSION_TEXT_MAX)) {}
    char At(size_t ulPos) const { return ulPos < m_sv.size() ? m_sv[ulPos] : '\0'; }

  private:
    std::string_view m_sv;
};

char SeriesDigit(char cLetter) {
    switch (cLetter) {
        case 'A':
            return '1';
        case 'B':
        case 'R':
            return '4';
        case 'C':
            return '3';
        case 'D':
            return '0';
        case 'E':
        case 'F':
            return '5';
        case 'T':
            return '2';
        default:
            return '\0';
    }
}

// The 'C' segment's five characters starting at ulPos: three go to the Type,
// two to the end of the Value.
void CopyCSegment(const VersionText& stText, size_t ulPos, UPDATE_VERSION_S* pstVer) {
    pstVer->szType[2] = stText.At(ulPos);
    pstVer->szType[3] = stText.At(ulPos + 1);
    pstVer->szType[4] = stText.At(ulPos + 2);
    pstVer->szValue[7] = stText.At(ulPos + 3);
    pstVer->szValue[8] = stText.At(ulPos + 4);
}

// The L segment's two digits at ulPos, then its end or a trailing 'C'
// segment, which fills the same characters but leaves the flag at 0.
int32_t ParseLSegment(const VersionText& stText, size_t ulPos, UPDATE_VERSION_S* pstVer) {
    pstVer->szValue[5] = stText.At(ulPos);
    pstVer->szValue[6] = stText.At(ulPos + 1);
    char cNext = stText.At(ulPos + 2);
    if (cNext == '\0') return 1;
    if (cNext != 'C') return 0;
    CopyCSegment(stText, ulPos + 3, pstVer);
    return 1;
}

}  // namespace

int32_t UPDATE_ParseVersion(const char* pszVer, UPDATE_VERSION_S* pstVer) {
    memcpy(pstVer->szValue, "000000000", sizeof(pstVer->szValue));
    memcpy(pstVer->szType, "00000", sizeof(pstVer->szType));
    if (!pszVer) return 0;
    VersionText stText(pszVer);

    char cSeries = SeriesDigit(stText.At(0));
    if (cSeries == '\0') return 0;
    pstVer->szValue[0] = cSeries;
    pstVer->szType[0] = stText.At(1);
    pstVer->szType[1] = stText.At(2);
    pstVer->szValue[1] = stText.At(3);
    pstVer->szValue[2] = stText.At(4);

    switch (stText.At(5)) {
        case '\0':
            return 1;
        case 'C':
            CopyCSegment(stText, 6, pstVer);
            pstVer->ulCFlag = 1;
            return 1;
        case 'L':
            return ParseLSegment(stText, 6, pstVer);
        case 'P':
            break;
        default:
            return 0;
    }

    pstVer->szValue[3] = stText.At(6);
    pstVer->szValue[4] = stText.At(7);
    switch (stText.At(8)) {
        case '\0':
            return 1;
        case 'C':
            CopyCSegment(stText, 9, pstVer);
            pstVer->ulCFlag = 1;
            return 1;
        case 'L':
            return ParseLSegment(stText, 9, pstVer);
        default:
            return 0;
    }
}

namespace {

bool EndsWithTestMark(const char* pszVer) {
    size_t ulLen = strnlen(pszVer, UPDATE_VERSION_TEXT_MAX);
    return ulLen > 0 && pszVer[ulLen - 1] == 'T';
}

}  // namespace

int32_t UPDATE_CompareVersion(const char* pszImageVer, const char* pszBoardVer) {
    if (!pszImageVer || !pszBoardVer) return -1;
    if (EndsWithTestMark(pszImageVer) || EndsWithTestMark(pszBoardVer)) return 1;

    UPDATE_VERSION_S stImage{};
    UPDATE_VERSION_S stBoard{};
    if (!UPDATE_ParseVersion(pszImageVer, &stImage)) {
        UPDATE_LOG("Invalid img version %.128s\n", pszImageVer);
        return 0;
    }
    if (!UPDATE_ParseVersion(pszBoardVer, &stBoard)) {
        UPDATE_LOG("Invalid board version %.128s\n", pszBoardVer);
        return 0;
    }
    UPDATE_LOG(
        "Image version %.128s (Type %s, Value %s, C %d), Board version %.128s (Type %s, Value %s, "
        "C %d)\n",
        pszImageVer, stImage.szType, stImage.szValue, static_cast<int>(stImage.ulCFlag),
        pszBoardVer, stBoard.szType, stBoard.szValue, static_cast<int>(stBoard.ulCFlag));

    // Older boards (Value before "41600") and a board with the 'C' flag
    // against a package without it compare without the 'C' segment.
    bool bShort = strcmp(stBoard.szValue, "41600") < 0 ||
                  (stImage.ulCFlag != stBoard.ulCFlag && stBoard.ulCFlag == 1);
    size_t ulTypeLen = bShort ? 2 : 5;
    size_t ulValueLen = bShort ? 7 : 9;

    if (strncmp(stImage.szType, stBoard.szType, ulTypeLen) != 0) return -1;
    int iCmp = strncmp(stImage.szValue, stBoard.szValue, ulValueLen);
    if (iCmp > 0) return 1;
    if (iCmp < 0) return -1;
    return 0;
}
