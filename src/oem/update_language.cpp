/*
 * Carries the language settings from the capability XML to the loading tool.
 * UPDATE_LoadLanguageCfg drives the path: it parses the XML into a 128-bit set and a default code,
 * formats both as text, writes that to a temporary file, has it loaded and then removes it. Bit n
 * of the set stands for language code n, and the table turns the default code into its short name.
 * A default outside the set stops the path before any file is written.
 */
#include "oem/update_language.h"

#include <limits.h>
#include <mxml.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "entry/update_cmd.h"
#include "entry/update_log.h"
#include "entry/update_tmp_names.h"
#include "oem/update_oem.h"
#include "platform/owners.h"

namespace {

// The 91 rows after the filled ones stay at code 0 with an empty name. The row for code 0 must
// therefore stay ahead of them, or its lookup would return "". Codes without a row, such as 36,
// match nothing.
constexpr UPDATE_LANGUAGE_TABLE MakeLanguageTable() {
    UPDATE_LANGUAGE_TABLE astTable{};
    // Code 23 has a second row; a lookup takes the first.
    constexpr UPDATE_LANGUAGE_S astFilled[] = {
        {0, "ZH"},     {1, "EN"},  {2, "ZH_TW"}, {3, "JA"},   {4, "KO"},   {5, "FR"},
        {6, "ES"},     {7, "RU"},  {8, "DE"},    {9, "FA"},   {10, "PL"},  {11, "ID"},
        {12, "TH"},    {13, "PT"}, {14, "AR"},   {15, "IW"},  {16, "IT"},  {17, "EL"},
        {18, "CS"},    {19, "TR"}, {20, "DA"},   {21, "NO"},  {22, "RO"},  {23, "DU"},
        {24, "SK"},    {23, "DU"}, {25, "HU"},   {26, "BUL"}, {27, "CRO"}, {28, "LV"},
        {29, "UK"},    {31, "VN"}, {30, "SER"},  {32, "UZ"},  {33, "KK"},  {34, "ES_MX"},
        {35, "PT_BR"},
    };
    // Adding or removing a row means changing this count too.
    static_assert(sizeof(astFilled) / sizeof(astFilled[0]) == 37, "37 filled rows");
    for (size_t i = 0; i < sizeof(astFilled) / sizeof(astFilled[0]); ++i)
        astTable[i] = astFilled[i];
    return astTable;
}

// Deleting the top node frees the whole tree, so nodes and strings taken from it are valid only
// while the owner lives.
struct XmlDeleter {
    void operator()(mxml_node_t* pstNode) const {
        if (pstNode) mxmlDelete(pstNode);
    }
};
using UniqueXml = std::unique_ptr<mxml_node_t, XmlDeleter>;

// Mini-XML's own error texts are not part of the tool's output.
void XmlQuiet(const char*) {}

// The first element of that name in document order, the top node included.
mxml_node_t* FindElement(mxml_node_t* pstTop, const char* pszName) {
    // mxmlFindElement starts its search after the node it is given, so the top node has to be
    // compared separately.
    const char* pszTopName = mxmlGetElement(pstTop);
    if (pszTopName && strcmp(pszTopName, pszName) == 0) return pstTop;
    return mxmlFindElement(pstTop, pstTop, pszName, nullptr, nullptr, MXML_DESCEND);
}

}  // namespace

const UPDATE_LANGUAGE_TABLE g_astLanguage = MakeLanguageTable();

// Commas are overwritten with terminators, so the text must be writable. An empty field still
// takes a word and gives 0: "3,,5" stores 3, 0, 5. Fields beyond ulMax are ignored.
void UPDATE_ParseLanguageList(char* pszText, uint32_t ulMax, uint32_t* pulWords) {
    char* pszField = pszText;
    for (uint32_t i = 0; i < ulMax && pszField; ++i) {
        char* pszComma = strchr(pszField, ',');
        if (pszComma) *pszComma = '\0';
        // A signed long as on the 32-bit device: beyond its range it sticks
        // at the limit, and only a negative number sets bit 31.
        long long llValue = strtoll(pszField, nullptr, 10);
        // "4294967295" is held to 2147483647 and stored as 0x7fffffff, while "-1" is stored as
        // 0xffffffff.
        if (llValue > INT32_MAX) llValue = INT32_MAX;
        if (llValue < INT32_MIN) llValue = INT32_MIN;
        pulWords[i] = static_cast<uint32_t>(static_cast<int32_t>(llValue));
        pszField = pszComma ? pszComma + 1 : nullptr;
    }
}

int UPDATE_IsAllZero(const uint32_t* pulWords, uint32_t ulCount) {
    for (uint32_t i = 0; i < ulCount; ++i) {
        if (pulWords[i] != 0) return 0;
    }
    return 1;
}

int UPDATE_IsLanguageSupported(const uint32_t* pulSet, uint8_t ucCode) {
    // Keeps the index inside the four words, and makes UPDATE_LANGUAGE_NONE count as unsupported.
    if (ucCode >= UPDATE_LANGUAGE_CODES) return 0;
    // Code 35 is bit 3 of word 1, since 35 / 32 is 1 and 35 % 32 is 3.
    return (pulSet[ucCode / 32] >> (ucCode % 32)) & 1u ? 1 : 0;
}

const char* UPDATE_GetLanguageName(uint8_t ucCode) {
    for (const UPDATE_LANGUAGE_S& stRow : g_astLanguage) {
        if (stRow.ulLanguage == ucCode) return stRow.szName;
    }
    return "";
}

// Works on local copies and fills the caller's outputs only after the last check, so a failure
// leaves them unchanged.
int UPDATE_GetXmlLanguageFrom(const char* pszXmlFile, uint32_t* pulSet, uint8_t* pucDefault) {
    uint32_t aulSet[UPDATE_LANGUAGE_WORDS] = {0, 0, 0, 0};
    uint8_t ucDefault = UPDATE_LANGUAGE_NONE;

    if (access(pszXmlFile, F_OK) != 0) {
        UPDATE_LOG("%s inexistence\n", pszXmlFile);
        return -1;
    }
    UniqueXml tree;
    {
        UniqueFile file(fopen(pszXmlFile, "r"));
        if (!file) {
            UPDATE_LOG("Failed to open file(%s)\n", pszXmlFile);
            return -1;
        }
        // The callback is global to the library, so it is set only for the load and put back to
        // the default right after. The file can close at the end of this block because the tree is
        // fully in memory.
        mxmlSetErrorCallback(XmlQuiet);
        tree.reset(mxmlLoadFile(nullptr, file.get(), MXML_NO_CALLBACK));
        mxmlSetErrorCallback(nullptr);
        if (!tree) {
            UPDATE_LOG("XmlNode is NULL.\n");
            return -1;
        }
    }

    mxml_node_t* pstCustom = FindElement(tree.get(), "ACustomCfg");
    if (!pstCustom) {
        UPDATE_LOG("A custom node is NULL.\n");
    } else {
        const char* pszList = mxmlElementGetAttr(pstCustom, "SupportLanguage");
        if (pszList) {
            // The attribute text belongs to the tree and is constant, while the parser writes into
            // its input, so it works on a copy.
            std::string strList(pszList);
            UPDATE_ParseLanguageList(strList.data(), UPDATE_LANGUAGE_WORDS, aulSet);
        }
    }

    mxml_node_t* pstCurrent = FindElement(tree.get(), "CurLanguage");
    if (!pstCurrent) {
        UPDATE_LOG("Current language node is NULL.\n");
    } else {
        const char* pszText = mxmlGetText(pstCurrent, nullptr);
        // Only the low eight bits are kept, so "-1" becomes 255, the value for no default. Text
        // that is not a number reads as 0.
        if (pszText) ucDefault = static_cast<uint8_t>(atoi(pszText) & 0xff);
    }

    bool bEmpty = UPDATE_IsAllZero(aulSet, UPDATE_LANGUAGE_WORDS) != 0;
    if (ucDefault == UPDATE_LANGUAGE_NONE && bEmpty) {
        UPDATE_LOG("Default and support language are inexistence.\n");
        return -1;
    }
    // Also catches the case where just one of the two was found: 255 is out of range, and an empty
    // set contains no code.
    if (!UPDATE_IsLanguageSupported(aulSet, ucDefault)) {
        UPDATE_LOG("Default language(%u) is not in support language(%u/%u/%u/%u).\n",
                   static_cast<unsigned>(ucDefault), static_cast<unsigned>(aulSet[0]),
                   static_cast<unsigned>(aulSet[1]), static_cast<unsigned>(aulSet[2]),
                   static_cast<unsigned>(aulSet[3]));
        return -1;
    }
    memcpy(pulSet, aulSet, sizeof(aulSet));
    *pucDefault = ucDefault;
    return 0;
}

int UPDATE_GetXmlLanguage(uint32_t* pulSet, uint8_t* pucDefault) {
    return UPDATE_GetXmlLanguageFrom(UPDATE_DEVCAP_FILE, pulSet, pucDefault);
}

// The set is written in hexadecimal, although the XML gives it in decimal: a word of 16 appears as
// "10". Default 1 with the set 3,0,0,0 gives the lines DEFAULT_LANGUAGE:EN and
// SUPPORT_LANGUAGE:3,0,0,0 between the two marker lines.
std::string UPDATE_FormatLanguageCfg(const uint32_t* pulSet, uint8_t ucDefault) {
    std::string strOut = "@@\r\nE_CONFIG_VER:1.00\r\n";
    char szLine[64];
    if (ucDefault < UPDATE_LANGUAGE_CODES) {
        snprintf(szLine, sizeof(szLine), "DEFAULT_LANGUAGE:%s\r\n",
                 UPDATE_GetLanguageName(ucDefault));
        strOut += szLine;
    }
    if (!UPDATE_IsAllZero(pulSet, UPDATE_LANGUAGE_WORDS)) {
        // Four words of eight digits make at most 54 characters, which fits the 64-byte line.
        snprintf(szLine, sizeof(szLine), "SUPPORT_LANGUAGE:%x,%x,%x,%x\r\n",
                 static_cast<unsigned>(pulSet[0]), static_cast<unsigned>(pulSet[1]),
                 static_cast<unsigned>(pulSet[2]), static_cast<unsigned>(pulSet[3]));
        strOut += szLine;
    }
    strOut += "$$\r\n";
    return strOut;
}

int UPDATE_WriteLanguageCfg(const char* pszCfgFile, const uint32_t* pulSet, uint8_t ucDefault) {
    // Made afresh: the device's loaders read it by its name in "/tmp".
    UniqueFd fd(UPDATE_TmpCreateAt(pszCfgFile, 0644));
    UniqueFile file(fd ? fdopen(fd.get(), "w") : nullptr);
    // After a successful fdopen the stream owns the descriptor, so it is released here to avoid a
    // second close. If fdopen fails, fd still closes it.
    if (file) (void)fd.release();
    if (!file) {
        UPDATE_LOG("Failed to open %s.\n", pszCfgFile);
        return -1;
    }
    std::string strCfg = UPDATE_FormatLanguageCfg(pulSet, ucDefault);
    // A full count only shows that the stream accepted the bytes. A write error may first appear
    // at the close, so both results decide.
    bool bWritten = fwrite(strCfg.data(), 1, strCfg.size(), file.get()) == strCfg.size();
    // A cut configuration is never handed on: it goes away like a file that
    // could not be created.
    if (fclose(file.release()) != 0) bWritten = false;
    if (!bWritten) {
        unlink(pszCfgFile);
        UPDATE_LOG("Failed to open %s.\n", pszCfgFile);
        return -1;
    }
    return 0;
}

// The steps depend on each other, and the first failure ends the run with its result.
int UPDATE_LoadLanguageCfg() {
    uint32_t aulSet[UPDATE_LANGUAGE_WORDS] = {0, 0, 0, 0};
    uint8_t ucDefault = UPDATE_LANGUAGE_NONE;
    int iRet = UPDATE_GetXmlLanguage(aulSet, &ucDefault);
    if (iRet != 0) return iRet;

    UPDATE_LOG("Get xml language default:%u, support:%u,%u,%u,%u.\n",
               static_cast<unsigned>(ucDefault), static_cast<unsigned>(aulSet[0]),
               static_cast<unsigned>(aulSet[1]), static_cast<unsigned>(aulSet[2]),
               static_cast<unsigned>(aulSet[3]));

    iRet = UPDATE_WriteLanguageCfg(UPDATE_LANGUAGE_CFG_FILE, aulSet, ucDefault);
    if (iRet != 0) return iRet;

    // The result is kept and not returned at once, so the temporary file is removed whether or not
    // the load worked.
    iRet = UPDATE_LoadCfgInfo(UPDATE_LANGUAGE_CFG_FILE);
    if (iRet != 0) {
        UPDATE_LOG("Failed to load %s, %ld.\n", UPDATE_LANGUAGE_CFG_FILE, static_cast<long>(iRet));
    }
    (void)UPDATE_TmpRemove(UPDATE_TMP_LANGUAGE_CFG);
    return iRet;
}
