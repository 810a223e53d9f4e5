/*
 * Gathers short facts about the running system from /proc and from a version file, and returns
 * them in the caller's buffers or as a plain 0 or -1. The getters open a pipe or a file and pass
 * the stream on; the scanning functions do the text work on whatever stream they get and leave
 * closing it to the caller. UPDATE_AppendBuildDate opens nothing: it joins a version and a date
 * text that were filled before.
 */
#include "package/update_probe.h"

#include <string.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace {

constexpr size_t kCommandLineSize = 256;  // first line of a kernel file, 255 characters
constexpr size_t kMountsPieceSize = 50;   // mounts are read 49 characters at a time
constexpr size_t kVersionLineSize = 128;  // version-file lines, 127 characters at a time

void StoreUnknown(char* pszOut, size_t ulSize) {
    memset(pszOut, 0, ulSize);
    PLATFORM_CopyText(pszOut, ulSize, UPDATE_UNKNOWN_TEXT);
}

int32_t ProbeFirstLine(const char* pszCommand, char* pszOut) {
    // popen starts a shell, so it can succeed even when the file cannot be read; cat then prints
    // no line and UPDATE_ReadFirstLine stores the same "Unknown".
    UniquePipe pstPipe(popen(pszCommand, "r"));
    if (!pstPipe) {
        StoreUnknown(pszOut, UPDATE_PROBE_TEXT_SIZE);
        return -1;
    }
    return UPDATE_ReadFirstLine(pstPipe.get(), pszOut);
}

int32_t ProbeCmdline(std::string_view svWord) {
    UniquePipe pstPipe(popen("cat /proc/cmdline", "r"));
    if (!pstPipe) return -1;
    return UPDATE_FirstLineHas(pstPipe.get(), svWord);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Takes the next blank-delimited word from svText (leading blanks skipped).
std::string_view NextWord(std::string_view& svText) {
    size_t ulStart = 0;
    while (ulStart < svText.size() && IsBlank(svText[ulStart])) ++ulStart;
    size_t ulEnd = ulStart;
    while (ulEnd < svText.size() && !IsBlank(svText[ulEnd])) ++ulEnd;
    std::string_view svWord = svText.substr(ulStart, ulEnd - ulStart);
    // The caller's view moves past the word, so a second call goes on from there: " 2024-05-06
    // 12:30:00\n" gives the date, then the time, then an empty word.
    svText.remove_prefix(ulEnd);
    return svWord;
}

// A tag whose value is missing leaves the output as it was.
void StoreWord(std::string_view svWord, char* pszOut, size_t ulSize) {
    if (!svWord.empty()) PLATFORM_CopyText(pszOut, ulSize, svWord);
}

}  // namespace

void UPDATE_StoreFirstLine(std::string_view svLine, char* pszOut) {
    if (!svLine.empty() && svLine.back() == '\n') svLine.remove_suffix(1);
    memset(pszOut, 0, UPDATE_PROBE_TEXT_SIZE);
    PLATFORM_CopyText(pszOut, UPDATE_PROBE_TEXT_SIZE, svLine);
}

int32_t UPDATE_ReadFirstLine(FILE* pstStream, char* pszOut) {
    char szLine[kCommandLineSize];
    memset(szLine, 0, sizeof(szLine));
    if (!fgets(szLine, sizeof(szLine), pstStream)) {
        StoreUnknown(pszOut, UPDATE_PROBE_TEXT_SIZE);
        return -1;
    }
    UPDATE_StoreFirstLine(szLine, pszOut);
    return 0;
}

int32_t UPDATE_FirstLineHas(FILE* pstStream, std::string_view svWord) {
    char szLine[kCommandLineSize];
    memset(szLine, 0, sizeof(szLine));
    if (!fgets(szLine, sizeof(szLine), pstStream)) return -1;
    return std::string_view(szLine).find(svWord) != std::string_view::npos ? 0 : -1;
}

int32_t UPDATE_ScanMounts(FILE* pstStream) {
    char szPiece[kMountsPieceSize];
    // A line longer than 49 characters arrives in several pieces, and a match must lie within one
    // of them. Device and mount point open a mounts line, so the 19 characters sought come early
    // in it.
    while (fgets(szPiece, sizeof(szPiece), pstStream)) {
        if (std::string_view(szPiece).find("ubi1_0 /var/runtime") != std::string_view::npos) {
            return 0;
        }
    }
    return -1;
}

void UPDATE_ScanVersionLine(std::string_view svLine, char* pszPubVer, char* pszNewVer,
                            char* pszInnVer, char* pszBuildDate, char* pszBuildTime) {
    // The tag is removed only on a match, so a failed test leaves the line whole for the next one.
    // A line shorter than the tag gives a shorter substr and simply differs.
    auto TakeTag = [&svLine](std::string_view svTag) {
        if (svLine.substr(0, svTag.size()) != svTag) return false;
        svLine.remove_prefix(svTag.size());
        return true;
    };
    if (TakeTag("PUB:")) {
        StoreWord(NextWord(svLine), pszPubVer, UPDATE_PROBE_TEXT_SIZE);
    } else if (TakeTag("NEW:")) {
        StoreWord(NextWord(svLine), pszNewVer, UPDATE_PROBE_TEXT_SIZE);
    } else if (TakeTag("INN:")) {
        StoreWord(NextWord(svLine), pszInnVer, UPDATE_PROBE_TEXT_SIZE);
    } else if (TakeTag("BUILD:")) {
        std::string_view svDate = NextWord(svLine);
        // Without a date neither output is touched. In "BUILD:2024-05-06 12:30:00" the words have
        // 10 and 8 characters, which with a NUL fill the 11 and 9 bytes.
        if (svDate.empty()) return;
        StoreWord(svDate, pszBuildDate, UPDATE_BUILD_DATE_SIZE);
        StoreWord(NextWord(svLine), pszBuildTime, UPDATE_BUILD_TIME_SIZE);
    }
}

void UPDATE_ScanVersionFile(FILE* pstStream, char* pszPubVer, char* pszNewVer, char* pszInnVer,
                            char* pszBuildDate, char* pszBuildTime) {
    char szLine[kVersionLineSize];
    memset(szLine, 0, sizeof(szLine));
    // Pieces are applied in file order, so when a tag occurs twice the later non-empty value
    // replaces the earlier one.
    while (fgets(szLine, sizeof(szLine), pstStream)) {
        UPDATE_ScanVersionLine(szLine, pszPubVer, pszNewVer, pszInnVer, pszBuildDate, pszBuildTime);
    }
}

int32_t UPDATE_GetBoardType(char* pszBoardType) {
    return ProbeFirstLine("cat /proc/board_type", pszBoardType);
}

int32_t UPDATE_GetUbootRev(char* pszUbootRev) {
    return ProbeFirstLine("cat /proc/uboot_rev", pszUbootRev);
}

int32_t UPDATE_CheckCmdlineYaffs2() {
    return ProbeCmdline("yaffs2");
}

int32_t UPDATE_CheckCmdlineJffs2() {
    return ProbeCmdline("jffs2");
}

int32_t UPDATE_CheckCmdlineSquashfs() {
    return ProbeCmdline("squashfs");
}

int32_t UPDATE_CheckRuntimeUbi() {
    UniqueFile pstMounts(fopen("/proc/mounts", "r"));
    if (!pstMounts) {
        UPDATE_LOG("fopen /proc/mounts is error \r\n");
        return -1;
    }
    return UPDATE_ScanMounts(pstMounts.get());
}

int32_t UPDATE_GetCurrentVersion(char* pszPubVer, char* pszNewVer, char* pszInnVer,
                                 char* pszBuildDate, char* pszBuildTime) {
    // The choice rests on existence alone: if "/program/.version" is there but does not open, the
    // call fails without trying "/.version".
    const char* pszPath =
        access("/program/.version", F_OK) == 0 ? "/program/.version" : "/.version";
    UniqueFile pstFile(fopen(pszPath, "r"));
    if (!pstFile) {
        UPDATE_LOG("open version file error\n");
        StoreUnknown(pszPubVer, UPDATE_PROBE_TEXT_SIZE);
        StoreUnknown(pszNewVer, UPDATE_PROBE_TEXT_SIZE);
        StoreUnknown(pszInnVer, UPDATE_PROBE_TEXT_SIZE);
        return -1;
    }
    UPDATE_ScanVersionFile(pstFile.get(), pszPubVer, pszNewVer, pszInnVer, pszBuildDate,
                           pszBuildTime);
    return 0;
}

void UPDATE_AppendBuildDate(const char* pszBuildDate, char* szSuffix, char* pszVer) {
    int iYear = 0;
    unsigned char ucMonth = 0;
    unsigned char ucDay = 0;
    // A part that does not match stays 0.
    sscanf(pszBuildDate, "%d-%hhu-%hhu", &iYear, &ucMonth, &ucDay);
    // Two digits of the year remain: "2024-05-06" gives 24, 5 and 6, and so ".240506"; a text that
    // does not match at all gives ".000000".
    iYear %= 100;
    // Month and day can reach 255, so with a year of 0 to 99 the longest suffix is 1 + 2 + 3 + 3 =
    // 9 characters, which with the NUL fills the 10-byte buffer.
    if (snprintf(szSuffix, UPDATE_DATE_SUFFIX_SIZE, ".%02d%02hhu%02hhu", iYear, ucMonth, ucDay) <
        0) {
        szSuffix[0] = '\0';
    }
    // The suffix is cut where the version buffer ends.
    size_t ulLen = strnlen(pszVer, UPDATE_PROBE_TEXT_SIZE - 1);
    size_t ulAdd = strnlen(szSuffix, UPDATE_DATE_SUFFIX_SIZE);
    // ulLen is at most 127, so the copy starts inside the buffer and has at least one byte of
    // room.
    PLATFORM_CopyText(pszVer + ulLen, UPDATE_PROBE_TEXT_SIZE - ulLen,
                      std::string_view(szSuffix, ulAdd));
}
