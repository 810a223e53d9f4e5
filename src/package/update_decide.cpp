/*
 * Turns a package's head and board list, together with the device's identity, into an
 * install-or-refuse code. UPDATE_CheckUpdateValid gathers the identity and passes it to
 * UPDATE_DecideUpdate, which cuts the head, records the versions and checksum, tests the board,
 * and compares public versions last. Both package texts are changed in place, so a second run over
 * the same buffers would see no more than the first field and the first name. The outputs are
 * written before the tests, so a refusal can still leave them filled.
 */
#include "package/update_decide.h"

#include <string.h>

#include <string_view>

#include "entry/update_log.h"
#include "package/update_probe.h"
#include "package/ver_cmp.h"
#include "platform/text.h"

namespace {

// The bytes of a text that ends at its NUL or at the end of its buffer.
std::string_view BoundedText(const char* pszText, size_t ulSize) {
    return std::string_view(pszText, strnlen(pszText, ulSize));
}

}  // namespace

// For "A$B$" the loop stores A, B and an empty third field, and ulFieldNum ends at 3; an empty
// head still counts as one field.
void UPDATE_CutHead(char* szHead, size_t ulHeadSize, UPDATE_HEAD_FIELDS_S* pstFields) {
    *pstFields = UPDATE_HEAD_FIELDS_S{};
    // Measured once, before the first cut, so the NULs written into szHead below do not shorten
    // the search.
    std::string_view svText = BoundedText(szHead, ulHeadSize);
    size_t ulStart = 0;
    for (;;) {
        size_t ulEnd = svText.find('$', ulStart);
        bool bLast = ulEnd == std::string_view::npos;
        if (bLast) ulEnd = svText.size();
        std::string_view svField = svText.substr(ulStart, ulEnd - ulStart);
        ++pstFields->ulFieldNum;
        switch (pstFields->ulFieldNum) {
            case 1:
                PLATFORM_CopyText(pstFields->szInnerVer, svField);
                break;
            case 2:
                PLATFORM_CopyText(pstFields->szSecond, svField);
                break;
            case 3:
                PLATFORM_CopyText(pstFields->szPubVer, svField);
                break;
            case 4:
                PLATFORM_CopyText(pstFields->szCrc, svField);
                break;
            default:
                break;  // cut off and ignored
        }
        if (bLast) break;
        szHead[ulEnd] = '\0';
        // After a final '$' this equals svText.size(), where find gives npos and substr an empty
        // view.
        ulStart = ulEnd + 1;
    }
}

uint32_t UPDATE_ParseHeadCrc(const char* pszCrcText) {
    const char* p = pszCrcText;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-') {
        bNegative = *p == '-';
        ++p;
    }
    // The field holds at most 16 characters, far below the 64-bit range; the
    // unsigned arithmetic gives the two's-complement bits of the signed value.
    uint64_t ullValue = 0;
    for (; *p >= '0' && *p <= '9'; ++p) ullValue = ullValue * 10 + static_cast<uint64_t>(*p - '0');
    if (bNegative) ullValue = 0 - ullValue;
    // Keeping the low 32 bits turns "-1" into 4294967295 and "4294967297" into 1.
    return static_cast<uint32_t>(ullValue);
}

int UPDATE_CheckCompatible(char* szCompatList, const char* pszBoardType, size_t ulListSize) {
    // A '$' in the last byte of the buffer is followed by an empty name that
    // lies outside it; this stands in for that name.
    static char s_szEmptyName[1] = "";
    char* pszName = szCompatList;
    size_t ulLeft = ulListSize;
    for (uint32_t ulIndex = 0; ulIndex < UPDATE_COMPAT_MAX_NAMES; ++ulIndex) {
        std::string_view svRest = BoundedText(pszName, ulLeft);
        size_t ulLen = svRest.find('$');
        bool bLast = ulLen == std::string_view::npos;
        if (bLast) ulLen = svRest.size();
        if (!bLast) pszName[ulLen] = '\0';

        // Names that differ only after character 19 count as equal. A shorter name must match
        // whole, since its NUL takes part in strncmp.
        char szName[UPDATE_COMPAT_NAME_CHARS + 1];
        PLATFORM_CopyText(szName, svRest.substr(0, ulLen));
        UPDATE_LOG_ONLY("Get compatible board type: %s, pszBoardType: %s\n", szName, pszBoardType);
        // An empty board type is a board that cannot name itself: the empty
        // names a list holds (after a final '$', between two) are no match.
        if (pszBoardType[0] != '\0' &&
            strncmp(pszBoardType, szName, UPDATE_COMPAT_NAME_CHARS) == 0) {
            UPDATE_LOG_ONLY("Board Compatible\n");
            return 0;
        }
        if (bLast) break;
        // The '$' lies within the ulLeft bytes, so this cannot wrap. With "AB$C" in 4 bytes, 1
        // byte remains and pszName moves to C.
        ulLeft -= ulLen + 1;
        pszName = ulLeft > 0 ? pszName + ulLen + 1 : s_szEmptyName;
        // One byte lets the next round read s_szEmptyName as an empty last name, which ends the
        // loop.
        if (ulLeft == 0) ulLeft = sizeof(s_szEmptyName);
    }
    UPDATE_LOG("Board type is not compatible.\n");
    return -1;
}

int UPDATE_CheckUpdateValid(uint16_t usForceFlag, char* szHead, char* szCompatList,
                            uint32_t* puCrcNum, UPDATE_DECIDED_S* pstDecided) {
    char szPubVer[129] = {0};
    char szNewVer[129] = {0};
    char szInnVer[129] = {0};
    char szBuildDate[11] = {0};
    char szBuildTime[12] = {0};
    if (UPDATE_GetCurrentVersion(szPubVer, szNewVer, szInnVer, szBuildDate, szBuildTime) != 0) {
        UPDATE_LOG_ONLY("get Currentversion failed!\n");
        // Returned before usForceFlag is looked at, so forcing does not help; the package texts
        // and *pstDecided are still untouched.
        return UPDATE_ERR_NOT_NEWER;
    }
    char szBoardType[128] = "Unknown";
    UPDATE_GetBoardType(szBoardType);
    UPDATE_DEVICE_IDENTITY_S stDevice{
        szBoardType, szPubVer, std::string_view(szInnVer, strnlen(szInnVer, sizeof(szInnVer)))};
    return UPDATE_DecideUpdate(usForceFlag, szHead, szCompatList, puCrcNum, stDevice, pstDecided);
}

int UPDATE_DecideUpdate(uint16_t usForceFlag, char* szHead, char* szCompatList, uint32_t* puCrcNum,
                        const UPDATE_DEVICE_IDENTITY_S& stDevice, UPDATE_DECIDED_S* pstDecided) {
    PLATFORM_CopyText(pstDecided->szInnerVersion, stDevice.svInnerVersion);

    UPDATE_HEAD_FIELDS_S stFields;
    UPDATE_CutHead(szHead, UPDATE_PACK_HEAD_LEN, &stFields);
    // With fewer fields, szImagePubVersion keeps what the caller had in it.
    if (stFields.ulFieldNum >= 3)
        PLATFORM_CopyText(pstDecided->szImagePubVersion, stFields.szPubVer);
    if (stFields.ulFieldNum >= 4) {
        *puCrcNum = UPDATE_ParseHeadCrc(stFields.szCrc);
        UPDATE_LOG_ONLY("crcSum:%s, *puCrcNum:%u\n", stFields.szCrc,
                        static_cast<unsigned int>(*puCrcNum));
    }

    const char* pszBoardType = stDevice.pszBoardType;
    // Must stay ahead of the force shortcut, or a forced package for another board would pass.
    if (pszBoardType && UPDATE_CheckCompatible(szCompatList, pszBoardType) != 0) {
        return UPDATE_ERR_BOARD;
    }

    if (usForceFlag == 1 || !stDevice.pszPubVersion) return 0;

    UPDATE_LOG_ONLY(
        "BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \nLocal PubVersion: "
        "%s, \nImage PubVersion: %s\n",
        pszBoardType ? pszBoardType : "", pstDecided->szInnerVersion, stFields.szInnerVer,
        stDevice.pszPubVersion, stFields.szPubVer);
    // A result of 0 is refused like a negative one, so an equal version needs usForceFlag 1.
    if (UPDATE_CompareVersion(stFields.szPubVer, stDevice.pszPubVersion) > 0) return 0;

    UPDATE_LOG("Local version bigger than or equal as update version, not need update!\n");
    return UPDATE_ERR_NOT_NEWER;
}
