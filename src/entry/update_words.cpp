/*
 * Turns the settings of a parsed request back into command-line words for another start of the
 * tool, adding each word to the text in the caller's buffer.
 */
#include "entry/update_words.h"

#include <string.h>

#include <array>
#include <string_view>

#include "package/update_image.h"
#include "platform/text.h"

namespace {

// Single words of a handed-over request, by exact image mask.
struct MaskWord {
    uint32_t ulMask;
    const char* pszWord;
};

constexpr std::array<MaskWord, 10> kMaskWords = {{
    {0x1, "uImage "},
    {0x2, "program "},
    {0x4, "uboot "},
    {0x8, "config "},
    {0x20, "activex "},
    {0x100, "slaveuboot "},
    {0x200, "slavekernel "},
    {0x400, "slaveprogram "},
    {0x800, "tvconfig "},
    {UPDATE_MASK_ALL, "all "},
}};

}  // namespace

// The mask is compared whole, not bit by bit: 0x3 matches no row although 0x1 and 0x2 do. It then
// gives "all " when bNoDefault is 0, and otherwise no word.
void UPDATE_EncodeUpdateType(uint32_t ulMask, int32_t bNoDefault, char* pszOut, size_t ulOutSize) {
    for (const MaskWord& stWord : kMaskWords) {
        if (stWord.ulMask == ulMask) {
            PLATFORM_AppendText(pszOut, ulOutSize, stWord.pszWord);
            return;
        }
    }
    if (bNoDefault == 0) PLATFORM_AppendText(pszOut, ulOutSize, "all ");
}

void UPDATE_EncodeOptions(uint32_t usForce, uint32_t usReboot, char* pszOut, size_t ulOutSize) {
    if (usForce == 1) PLATFORM_AppendText(pszOut, ulOutSize, " -f");
    // One of the two words is always written; force 1 with reboot 0 gives " -f -w".
    PLATFORM_AppendText(pszOut, ulOutSize, usReboot == 1 ? " -r" : " -w");
}

void UPDATE_EncodeRelaunchPara(const UPDATE_PARAM_S* pstParam, const char* pszExtra, char* pszOut,
                               size_t ulOutSize) {
    // The bit is cleared because the exact comparison would otherwise find no row. Mask 0x2 with
    // that bit, force 1 and reboot 0 gives "program -f -w ".
    UPDATE_EncodeUpdateType(pstParam->usUpdateType & ~static_cast<uint32_t>(UPDATE_FIRST_LEVEL_BIT),
                            1, pszOut, ulOutSize);
    if (pstParam->usForceFlag == 1) PLATFORM_AppendText(pszOut, ulOutSize, "-f ");
    if (pstParam->usRebootFlag == 0) PLATFORM_AppendText(pszOut, ulOutSize, "-w ");
    // A check-only request stays one in the tool it is handed to: that tool
    // checks the package and writes nothing.
    if (pstParam->usCheckFlag == 1) PLATFORM_AppendText(pszOut, ulOutSize, "-check ");
    // strnlen keeps the read within the extra-words buffer.
    if (pszExtra)
        PLATFORM_AppendText(pszOut, ulOutSize,
                            std::string_view(pszExtra, strnlen(pszExtra, UPDATE_EXTRA_WORDS_SIZE)));
}
