/*
 * Turns the command line into the parameter record a run works from, and derives the version
 * report, the server address check and the package paths around it. Parsing sets defaults, checks
 * the argument count, then takes the words from left to right as options, image words or extra
 * words kept for the caller. Settings are applied as they are met, so a later option overrides an
 * earlier one. The partition layout has to be selected beforehand, because image words are masked
 * with what it supports.
 */
#include "entry/update_param.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <string_view>

#include "entry/update_log.h"
#include "entry/update_usage.h"
#include "flash/update_layout.h"
#include "package/update_image.h"
#include "package/update_probe.h"
#include "platform/text.h"

#ifndef UPDATE_DEFAULT_FTP_PASSWORD
// A build can define its own value; it is used when the environment gives no password.
#define UPDATE_DEFAULT_FTP_PASSWORD ""
#endif

namespace {

enum class Opt {
    Version,
    Inner,
    Help,
    Debug,
    Tftp,
    Ftp,
    Local,
    Cirrova,
    Check,
    Reboot,
    Wait,
    Force,
    Path,
    User,
    Password,
    Loop,
    Fix,
    FixZero,
    FixOne,
};

struct OptionWord {
    std::string_view svWord;
    Opt eOpt;
    bool bTakesValue;
};

// Words match whole and case-sensitively, so "-p" and "-P" differ. The array size must equal the
// number of rows: a spare row would be zero-filled and make an empty argument match as
// Opt::Version. "0" and "1" count as options wherever they stand, except as the value of another
// option.
constexpr std::array<OptionWord, 31> kOptions = {{
    {"-version", Opt::Version, false},
    {"-ver", Opt::Version, false},
    {"-v", Opt::Version, false},
    {"-i", Opt::Inner, false},
    {"-innerversion", Opt::Inner, false},
    {"-help", Opt::Help, false},
    {"-h", Opt::Help, false},
    {"-d", Opt::Debug, false},
    {"-debug", Opt::Debug, false},
    {"-tftp", Opt::Tftp, true},
    {"-ftp", Opt::Ftp, true},
    {"-local", Opt::Local, true},
    {"-cirrova", Opt::Cirrova, true},
    {"-check", Opt::Check, false},
    {"-c", Opt::Check, false},
    {"-reboot", Opt::Reboot, false},
    {"-r", Opt::Reboot, false},
    {"-wait", Opt::Wait, false},
    {"-w", Opt::Wait, false},
    {"-force", Opt::Force, false},
    {"-f", Opt::Force, false},
    {"-path", Opt::Path, true},
    {"-P", Opt::Path, true},
    {"-u", Opt::User, true},
    {"-username", Opt::User, true},
    {"-p", Opt::Password, true},
    {"-password", Opt::Password, true},
    {"-loop", Opt::Loop, false},
    {"-fix", Opt::Fix, false},
    {"0", Opt::FixZero, false},
    {"1", Opt::FixOne, false},
}};

struct FileWord {
    std::string_view svWord;
    uint16_t usBits;
};

// Several spellings share one bit, and the bits of all image words given are combined: "uImage
// program" asks for 0x1 | 0x2 = 0x3, before the layout mask is applied.
constexpr std::array<FileWord, 16> kFileWords = {{
    {"uImage", 0x1},
    {"program", 0x2},
    {"program.img", 0x2},
    {"u-boot", 0x4},
    {"u-boot.bin", 0x4},
    {"uboot", 0x4},
    {"config", 0x8},
    {"config.img", 0x8},
    {"activex", 0x20},
    {"activex.img", 0x20},
    {"slaveuboot", 0x100},
    {"slavekernel", 0x200},
    {"slaveprogram", 0x400},
    {"tvconfig", 0x800},
    {"tvconfig.img", 0x800},
    {"all", static_cast<uint16_t>(UPDATE_MASK_ALL)},
}};

// Arguments after the program name allowed when argument 1 is one of these.
struct CountRule {
    std::string_view svWord;
    int32_t iMin;
    int32_t iMax;
};

// "-web" has a rule here but no row in kOptions, so after passing the count check it is collected
// as an extra word.
constexpr std::array<CountRule, 6> kCountRules = {{
    {"-tftp", 3, 9},
    {"-ftp", 3, 13},
    {"-web", 2, INT32_MAX},
    {"-local", 2, INT32_MAX},
    {"-cirrova", 3, 9},
    {"-fix", 2, 2},
}};

// The result points into the constant table, so it stays valid and is not freed; null means the
// word is no option.
const OptionWord* FindOption(std::string_view svArg) {
    for (const OptionWord& stOpt : kOptions) {
        if (stOpt.svWord == svArg) return &stOpt;
    }
    return nullptr;
}

const FileWord* FindFileWord(std::string_view svArg) {
    for (const FileWord& stWord : kFileWords) {
        if (stWord.svWord == svArg) return &stWord;
    }
    return nullptr;
}

// Overwrites the whole record, which is why a refused command line leaves nothing of its earlier
// words behind. Without further options the request is a TFTP transfer followed by a reboot.
void SetDefaults(UPDATE_PARAM_S* pstParam) {
    *pstParam = UPDATE_PARAM_S{};
    pstParam->usQueryType = UPDATE_QUERY_HELP;
    pstParam->usTransType = UPDATE_TRANS_TFTP;
    pstParam->usRebootFlag = 1;
    PLATFORM_CopyText(pstParam->szUser, "admin");
    PLATFORM_CopyText(pstParam->szPassword, UPDATE_DefaultFtpPassword());
}

// Needs argc > 1, since it reads argv[1]. Only that first word selects a rule, so "-d -fix" is not
// held to the "-fix" count, and a first word without a rule passes with any count.
bool CountCheckPasses(int32_t argc, char* argv[]) {
    std::string_view svFirst = argv[1];
    for (const CountRule& stRule : kCountRules) {
        if (stRule.svWord != svFirst) continue;
        int32_t iCount = argc - 1;
        return iCount >= stRule.iMin && iCount <= stRule.iMax;
    }
    return true;
}

// Applies an option; pszValue is its value for options that take one.
// Returns true for the options that keep bit 6 clear.
bool ApplyOption(Opt eOpt, const char* pszValue, UPDATE_PARAM_S* pstParam) {
    switch (eOpt) {
        case Opt::Version:
            // Drops the image bits collected so far, but words that follow still add theirs:
            // "program -v" ends with no image bit, "-v program" with 0x2 if the layout has it.
            pstParam->usUpdateType = 0;
            pstParam->usQueryType = UPDATE_QUERY_VERSION;
            return true;
        case Opt::Inner:
            pstParam->usUpdateType = 0;
            pstParam->usQueryType = UPDATE_QUERY_INNER_VERSION;
            return true;
        case Opt::Help:
            pstParam->usUpdateType = 0;
            pstParam->usQueryType = UPDATE_QUERY_HELP;
            return true;
        case Opt::Loop:
            // Stores nothing in the record; the loop request reaches the caller through the parse
            // result instead.
            return true;
        case Opt::Debug:
            pstParam->usDebugFlag = 1;
            break;
        case Opt::Tftp:
            pstParam->usTransType = UPDATE_TRANS_TFTP;
            PLATFORM_CopyText(pstParam->szRemote, pszValue);
            break;
        case Opt::Ftp:
            pstParam->usTransType = UPDATE_TRANS_FTP;
            PLATFORM_CopyText(pstParam->szRemote, pszValue);
            break;
        case Opt::Local:
            pstParam->usTransType = UPDATE_TRANS_LOCAL;
            // Undoes a "-w" given earlier, while one given later still holds: "-w -local /mnt"
            // reboots, "-local /mnt -w" waits.
            pstParam->usRebootFlag = 1;
            pstParam->usPathFlag = 1;
            PLATFORM_CopyText(pstParam->szPath, pszValue);
            break;
        case Opt::Cirrova:
            pstParam->usTransType = UPDATE_TRANS_CLOUD;
            PLATFORM_CopyText(pstParam->szCloudUrl, pszValue);
            break;
        case Opt::Check:
            pstParam->usCheckFlag = 1;
            break;
        case Opt::Reboot:
            pstParam->usRebootFlag = 1;
            break;
        case Opt::Wait:
            pstParam->usRebootFlag = 0;
            break;
        case Opt::Force:
            pstParam->usForceFlag = 1;
            break;
        case Opt::Path:
            pstParam->usPathFlag = 1;
            // Shares szPath with "-local", so whichever of the two comes last names the directory.
            PLATFORM_CopyText(pstParam->szPath, pszValue);
            break;
        case Opt::User:
            PLATFORM_CopyText(pstParam->szUser, pszValue);
            break;
        case Opt::Password:
            PLATFORM_CopyText(pstParam->szPassword, pszValue);
            break;
        case Opt::Fix:
            pstParam->usFixFlag = 1;
            break;
        case Opt::FixZero:
            pstParam->usFixValue = 0;
            break;
        case Opt::FixOne:
            pstParam->usFixValue = 1;
            break;
    }
    return false;
}

}  // namespace

const char* UPDATE_BuildFtpPassword() {
    return UPDATE_DEFAULT_FTP_PASSWORD;
}

// An environment variable that is set but empty counts as not set. The pointer may lead into the
// environment, so callers should copy the text rather than keep or change it.
const char* UPDATE_DefaultFtpPassword() {
    const char* pszEnv = getenv("UPDATE_FTP_PASSWORD");
    if (pszEnv && pszEnv[0] != '\0') return pszEnv;
    return UPDATE_BuildFtpPassword();
}

// Walks the words from the start as the parser does, because the word just before iPos is not
// proof enough. In "-u -p x" the "-p" is the user name, so for x at position 3 the answer is
// false.
bool UPDATE_IsPasswordArg(int32_t argc, char* argv[], int32_t iPos) {
    for (int32_t i = 1; i < argc && i < iPos; ++i) {
        const OptionWord* pstOpt = FindOption(argv[i]);
        if (!pstOpt || !pstOpt->bTakesValue) continue;
        if (i + 1 == iPos) return pstOpt->eOpt == Opt::Password;
        ++i;  // the value is no option of its own
    }
    return false;
}

// Skips option values in step with the parser: in "-path -loop" the second word is a directory,
// and the result is false.
bool UPDATE_HasLoopOption(int32_t argc, char* argv[]) {
    for (int32_t i = 1; i < argc; ++i) {
        const OptionWord* pstOpt = FindOption(argv[i]);
        if (!pstOpt) continue;
        if (pstOpt->eOpt == Opt::Loop) return true;
        if (pstOpt->bTakesValue) ++i;  // the value is no option of its own
    }
    return false;
}

// pszExtra must hold UPDATE_EXTRA_WORDS_SIZE bytes and start as an empty text, since words are
// appended to it and it is cleared here only when an option lacks its value.
UPDATE_PARSE_S UPDATE_ParseCommandLine(int32_t argc, char* argv[], UPDATE_PARAM_S* pstParam,
                                       char* pszExtra) {
    // Found before any check, so that even a refused command line tells the caller whether a loop
    // was asked for.
    const bool bLoop = UPDATE_HasLoopOption(argc, argv);
    SetDefaults(pstParam);
    if (argc > 1 && !CountCheckPasses(argc, argv)) return {UPDATE_PARSE_E::REFUSED, bLoop};

    // With no layout selected the mask is 0 and no image word sets a bit.
    const uint16_t usLayoutMask =
        g_pstPartLayout ? static_cast<uint16_t>(g_pstPartLayout->ulImageMask) : 0;
    bool bNoFirstLevel = false;
    bool bExtra = false;
    for (int32_t i = 1; i < argc; ++i) {
        std::string_view svArg = argv[i];
        if (const OptionWord* pstOpt = FindOption(svArg)) {
            const char* pszValue = nullptr;
            if (pstOpt->bTakesValue) {
                // An option without its value spoils the whole command line,
                // as a failed count check does: nothing of it is kept.
                if (i + 1 >= argc) {
                    SetDefaults(pstParam);
                    memset(pszExtra, 0, UPDATE_EXTRA_WORDS_SIZE);
                    return {UPDATE_PARSE_E::REFUSED, bLoop};
                }
                // The next word is taken whatever it looks like, even if it is itself an option
                // word, and the loop then continues behind it.
                pszValue = argv[++i];
            }
            if (ApplyOption(pstOpt->eOpt, pszValue, pstParam)) bNoFirstLevel = true;
        } else if (const FileWord* pstWord = FindFileWord(svArg)) {
            // An image word the layout does not support adds nothing, yet it is still recognised
            // and does not become an extra word.
            pstParam->usUpdateType |= pstWord->usBits & usLayoutMask;
        } else {
            // A word that does not fit whole, with its space, is left out.
            PLATFORM_AppendWord(pszExtra, UPDATE_EXTRA_WORDS_SIZE, svArg);
            bExtra = true;
        }
    }
    // Decided after the last word, so the position of a query option or "-loop" does not matter:
    // one of them anywhere keeps the bit clear.
    if (!bNoFirstLevel) pstParam->usUpdateType |= UPDATE_FIRST_LEVEL_BIT;
    return {bExtra ? UPDATE_PARSE_E::EXTRA_WORDS : UPDATE_PARSE_E::OK, bLoop};
}

// Folds a refused command line and one with extra words into the same -1; a caller that must tell
// them apart needs UPDATE_ParseCommandLine.
int32_t UPDATE_ParseArgs(int32_t argc, char* argv[], UPDATE_PARAM_S* pstParam, char* pszExtra) {
    return UPDATE_ParseCommandLine(argc, argv, pstParam, pszExtra).enResult == UPDATE_PARSE_E::OK
               ? 0
               : -1;
}

void UPDATE_GatherVersionInfo(UPDATE_VERSION_INFO_S* pstInfo) {
    *pstInfo = UPDATE_VERSION_INFO_S{};
    // These texts have to be in place before the read, because the comparison below recognises an
    // unread new version by them.
    PLATFORM_CopyText(pstInfo->szPubVer, UPDATE_UNKNOWN_TEXT);
    PLATFORM_CopyText(pstInfo->szNewVer, UPDATE_UNKNOWN_TEXT);
    PLATFORM_CopyText(pstInfo->szInnVer, UPDATE_UNKNOWN_TEXT);
    UPDATE_GetCurrentVersion(pstInfo->szPubVer, pstInfo->szNewVer, pstInfo->szInnVer,
                             pstInfo->szBuildDate, pstInfo->szBuildTime);
    // A new version that could not be read stays "Unknown", without a date.
    if (strcmp(pstInfo->szNewVer, UPDATE_UNKNOWN_TEXT) != 0) {
        char szSuffix[UPDATE_DATE_SUFFIX_SIZE] = {};
        UPDATE_AppendBuildDate(pstInfo->szBuildDate, szSuffix, pstInfo->szNewVer);
    }
    UPDATE_GetBoardType(pstInfo->szBoardType);
    UPDATE_GetUbootRev(pstInfo->szUbootRev);
}

// Any other query type, help included, prints nothing.
void UPDATE_PrintVersionInfo(uint32_t usQueryType, const UPDATE_VERSION_INFO_S* pstInfo) {
    if (usQueryType == UPDATE_QUERY_INNER_VERSION) {
        printf("Inerversion: %s\n", pstInfo->szInnVer);
    } else if (usQueryType == UPDATE_QUERY_VERSION) {
        printf("Current version: %s\n", pstInfo->szPubVer);
        printf("New Pub version: %s\n", pstInfo->szNewVer);
        printf("Inerversion: %s\n", pstInfo->szInnVer);
        printf("Board type: %s\n", pstInfo->szBoardType);
        printf("Uboot version: %s\n", pstInfo->szUbootRev);
        printf("Build date: %s %s\n", pstInfo->szBuildDate, pstInfo->szBuildTime);
    }
}

void UPDATE_ShowVersion(uint32_t usQueryType) {
    UPDATE_VERSION_INFO_S stInfo;
    UPDATE_GatherVersionInfo(&stInfo);
    UPDATE_PrintVersionInfo(usQueryType, &stInfo);
}

// Accepts four groups of one to three digits. A dot closes the group before it, so "10..0.1" fails
// at the second dot with 0 digits. Any other character, as in a host name, fails without a log
// message.
int32_t UPDATE_CheckIpAddr(const char* pszAddr) {
    if (!pszAddr) return -1;
    size_t ulDots = 0;
    size_t ulDigits = 0;
    for (const char* p = pszAddr; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++ulDigits;
        } else if (*p == '.') {
            if (ulDigits < 1 || ulDigits > 3) {
                UPDATE_LOG("ip address  error(j)\n");
                return -1;
            }
            ++ulDots;
            ulDigits = 0;
        } else {
            return -1;
        }
    }
    if (ulDots != 3 || ulDigits < 1 || ulDigits > 3) {
        UPDATE_LOG("ip address  error(i)\n");
        return -1;
    }
    return 0;
}

int32_t UPDATE_CheckRemote(const UPDATE_PARAM_S* pstParam) {
    uint16_t usType = pstParam->usTransType;
    // These transfers do not use szRemote; a cloud request keeps its address in szCloudUrl.
    if (usType == UPDATE_TRANS_LOCAL || usType == UPDATE_TRANS_NONE || usType == UPDATE_TRANS_CLOUD)
        return 0;
    if (pstParam->szRemote[0] == '\0') {
        UPDATE_Usage();
        return -1;
    }
    if (UPDATE_CheckIpAddr(pstParam->szRemote) != 0) {
        UPDATE_LOG("invalid remote address: %.31s\n", pstParam->szRemote);
        return -1;
    }
    return 0;
}

// Both output buffers must hold UPDATE_PACKAGE_PATH_SIZE bytes. The remote name says where the
// package comes from, the local path which file is read afterwards.
void UPDATE_MakePackagePath(const UPDATE_PARAM_S* pstParam, char* pszRemoteName,
                            char* pszLocalPath) {
    uint16_t usType = pstParam->usTransType;
    // A cloud download always lands in "/tmp/Program.bin": that file is the
    // package read, checked and installed, whatever directory was named.
    if (pstParam->usPathFlag == 1 && usType != UPDATE_TRANS_CLOUD) {
        // The appends below add to existing text, so the buffer must start empty. For the
        // directory "/mnt" the name becomes "/mnt/" followed by UPDATE_PACK_NAME.
        pszRemoteName[0] = '\0';
        std::string_view svPath(pstParam->szPath, PLATFORM_TextLen(pstParam->szPath));
        PLATFORM_AppendText(pszRemoteName, UPDATE_PACKAGE_PATH_SIZE, svPath);
        PLATFORM_AppendText(pszRemoteName, UPDATE_PACKAGE_PATH_SIZE, "/");
        PLATFORM_AppendText(pszRemoteName, UPDATE_PACKAGE_PATH_SIZE, UPDATE_PACK_NAME);
        // A package fetched by a tool is read from the temporary path; otherwise it is read in
        // place, and both names are the same.
        bool bFetched = UPDATE_IsToolFetch(usType);
        PLATFORM_CopyText(
            pszLocalPath, UPDATE_PACKAGE_PATH_SIZE,
            bFetched ? std::string_view(UPDATE_PACK_TMP_PATH) : std::string_view(pszRemoteName));
        return;
    }
    // Without a directory the server is asked for the bare package name, while a cloud request
    // gets the temporary path for both names.
    PLATFORM_CopyText(pszRemoteName, UPDATE_PACKAGE_PATH_SIZE,
                      usType == UPDATE_TRANS_CLOUD ? UPDATE_PACK_TMP_PATH : UPDATE_PACK_NAME);
    PLATFORM_CopyText(pszLocalPath, UPDATE_PACKAGE_PATH_SIZE, UPDATE_PACK_TMP_PATH);
}

int32_t UPDATE_Fix(uint8_t ucValue) {
    (void)ucValue;
    return 0;
}
