#include "oem/update_oem.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry/update_cmd.h"
#include "entry/update_log.h"
#include "entry/update_tmp_names.h"
#include "oem/update_zip.h"
#include "platform/argv.h"
#include "platform/files.h"
#include "platform/owners.h"

namespace {

// The fixed listing commands of the parameter store, by UPDATE_MANU_KEY_E.
constexpr std::array<const char*, UPDATE_MANU_KEY_NUM> g_apszNvramCmds = {
    "cat /proc/nvram | grep DEVICE_SERIAL_NUMBER",
    "cat /proc/nvram | grep MAC_ADDRESS",
    "cat /proc/nvram | grep BOARD_SERIAL_NUMBER",
};

std::string Format(const char* pszFmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* pszFmt, ...) {
    va_list ap;
    va_start(ap, pszFmt);
    va_list apCopy;
    va_copy(apCopy, ap);
    int iLen = vsnprintf(nullptr, 0, pszFmt, apCopy);
    va_end(apCopy);
    std::string strOut;
    if (iLen > 0) {
        strOut.resize(static_cast<size_t>(iLen) + 1);
        vsnprintf(strOut.data(), strOut.size(), pszFmt, ap);
        strOut.resize(static_cast<size_t>(iLen));
    }
    va_end(ap);
    return strOut;
}

bool FileExists(const std::string& strPath) {
    return access(strPath.c_str(), F_OK) == 0;
}

// Where the shell would find a device tool: the first executable regular file
// of that name along PATH. The tools are then started without a shell, every
// value one argument. An unknown tool keeps its bare name, so starting it
// fails and counts as a failed run.
std::string ToolPath(std::string_view svName) {
    const char* pszPath = getenv("PATH");
    std::string_view svDirs = pszPath && *pszPath ? pszPath : "/bin:/sbin:/usr/bin:/usr/sbin";
    while (!svDirs.empty()) {
        size_t ulColon = svDirs.find(':');
        std::string_view svDir = svDirs.substr(0, ulColon);
        svDirs =
            ulColon == std::string_view::npos ? std::string_view() : svDirs.substr(ulColon + 1);
        if (svDir.empty() || svDir.front() != '/') continue;
        std::string strCand = std::string(svDir) + "/" + std::string(svName);
        struct stat stSt {};
        if (stat(strCand.c_str(), &stSt) == 0 && S_ISREG(stSt.st_mode) &&
            access(strCand.c_str(), X_OK) == 0) {
            return strCand;
        }
    }
    return std::string(svName);
}

int RunTool(std::initializer_list<std::string_view> args) {
    ArgVector stArgs(args);
    return UPDATE_RunProgram(stArgs.Data());
}

// The line that starts at *pulPos, line end included; advances *pulPos.
std::string_view NextLine(std::string_view svText, size_t* pulPos) {
    size_t ulStart = *pulPos;
    size_t ulEol = svText.find('\n', ulStart);
    size_t ulEnd = ulEol == std::string_view::npos ? svText.size() : ulEol + 1;
    *pulPos = ulEnd;
    return svText.substr(ulStart, ulEnd - ulStart);
}

// The first line of a command's output, whole, line end included.
std::string ReadFirstLine(const char* pszCmd) {
    UniquePipe pipe(popen(pszCmd, "r"));
    if (!pipe) return std::string();
    std::string strLine;
    char szBuf[512];
    while (fgets(szBuf, sizeof(szBuf), pipe.get())) {
        strLine += szBuf;
        if (!strLine.empty() && strLine.back() == '\n') break;
    }
    return strLine;
}

bool ReadAll(FILE* pstFile, std::string* pstrOut) {
    char szBuf[4096];
    size_t ulGot;
    while ((ulGot = fread(szBuf, 1, sizeof(szBuf), pstFile)) > 0) pstrOut->append(szBuf, ulGot);
    return ferror(pstFile) == 0;
}

}  // namespace

int UPDATE_ManuKeyOfLine(std::string_view svLine) {
    size_t ulStart = svLine.find_first_not_of(':');
    if (ulStart == std::string_view::npos) return -1;
    std::string_view svKey = svLine.substr(ulStart);
    svKey = svKey.substr(0, svKey.find(':'));
    for (size_t i = 0; i < g_apszManuKeys.size(); ++i) {
        if (svKey.substr(0, std::string_view(g_apszManuKeys[i]).size()) == g_apszManuKeys[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string UPDATE_AdaptManuText(std::string_view svSource, const UPDATE_MANU_DEVICE_S& stDevice) {
    std::string strOut;
    strOut.reserve(svSource.size());
    size_t ulPos = 0;
    while (ulPos < svSource.size()) {
        std::string_view svLine = NextLine(svSource, &ulPos);
        int iKey = UPDATE_ManuKeyOfLine(svLine);
        std::string_view svEntry = iKey < 0 ? std::string_view() : stDevice.astrEntry[iKey];
        if (svEntry.empty()) {
            strOut.append(svLine);
            continue;
        }
        // The device's entry replaces the whole line, however long, and is
        // one line itself: a line end that the entry lacks is taken from the
        // replaced line, so the next line is never joined to it.
        size_t ulEntryPos = 0;
        std::string_view svOne = NextLine(svEntry, &ulEntryPos);
        strOut.append(svOne);
        if (svOne.back() != '\n' && svLine.back() == '\n') strOut.push_back('\n');
    }
    return strOut;
}

void UPDATE_ReadManuDevice(UPDATE_MANU_DEVICE_S* pstDevice) {
    for (size_t i = 0; i < g_apszNvramCmds.size(); ++i) {
        pstDevice->astrEntry[i] = ReadFirstLine(g_apszNvramCmds[i]);
    }
}

int UPDATE_AdaptManuInfo(const char* pszSrc, const char* pszDst) {
    UniqueFile src(fopen(pszSrc, "r+"));
    if (!src) {
        UPDATE_LOG("Read MaunInfoFile: %s failed\n", pszSrc);
        return -1;
    }

    (void)UPDATE_RemoveFixedNames({pszDst});
    UniqueFd fd(open(pszDst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
    UniqueFile dst(fd ? fdopen(fd.get(), "w") : nullptr);
    if (!dst) {
        UPDATE_LOG("Write MaunInfoFile: %s failed\n", pszDst);
        return -1;
    }
    fd.release();

    std::string strSource;
    if (!ReadAll(src.get(), &strSource)) {
        UPDATE_LOG("Read MaunInfoFile: %s failed\n", pszSrc);
        return -1;
    }

    // The store is asked only for the keys the file carries.
    UPDATE_MANU_DEVICE_S stDevice;
    size_t ulPos = 0;
    while (ulPos < strSource.size()) {
        int iKey = UPDATE_ManuKeyOfLine(NextLine(strSource, &ulPos));
        if (iKey >= 0 && stDevice.astrEntry[iKey].empty()) {
            stDevice.astrEntry[iKey] = ReadFirstLine(g_apszNvramCmds[iKey]);
        }
    }

    std::string strOut = UPDATE_AdaptManuText(strSource, stDevice);
    bool bWritten = fwrite(strOut.data(), 1, strOut.size(), dst.get()) == strOut.size() &&
                    fflush(dst.get()) == 0;
    // Buffered data reaches the file only at the close: its failure counts.
    if (fclose(dst.release()) != 0) bWritten = false;
    if (!bWritten) {
        UPDATE_LOG("Write MaunInfoFile: %s failed\n", pszDst);
        return -1;
    }
    return 0;
}

int UPDATE_LoadManuInfo(const char* pszFile) {
    UPDATE_LOG_ONLY("UPDATE_LoadManuInfo file : %s.\n", pszFile);
    if (!FileExists(pszFile)) return 0;

    int iRet = UPDATE_AdaptManuInfo(pszFile, UPDATE_MANUINFO_TMP);
    if (iRet != 0) {
        UPDATE_LOG_ONLY("UPDATE_AdaptManuInfo file failed: %s.\n", pszFile);
        return iRet;
    }
    UPDATE_LOG_ONLY("%s\n", Format("loadtools %s ManuInfo", UPDATE_MANUINFO_TMP).c_str());
    return RunTool({ToolPath("loadtools"), UPDATE_MANUINFO_TMP, "ManuInfo"});
}

int UPDATE_LoadCfgInfo(const char* pszFile) {
    if (!FileExists(pszFile)) return 0;
    UPDATE_LOG_ONLY("%s\n", Format("loadtools %s CfgInfo", pszFile).c_str());
    return RunTool({ToolPath("loadtools"), pszFile, "CfgInfo"});
}

int UPDATE_LoadLogoFile(const char* pszName) {
    std::string strSrc = std::string(UPDATE_OEM_DIR) + "/" + pszName;
    if (!FileExists(strSrc)) return 0;
    // Moved in one step, as "mv" does: a link at the name is replaced,
    // never written through. A name that cannot be taken (a directory of
    // somebody else's there) is no logo to write.
    if (strcmp(pszName, UPDATE_LOGO_FILE) != 0 ||
        UPDATE_TmpMoveInto(UPDATE_TMP_LOGO, strSrc.c_str()) != 0) {
        return -1;
    }

    UPDATE_LOG_ONLY("%s\n", Format("flash_tool w %s", UPDATE_LOGO_TMP_PATH).c_str());
    return RunTool({ToolPath("flash_tool"), "w", UPDATE_LOGO_TMP_PATH});
}

int UPDATE_LoadResFile(const char* pszName) {
    std::string strSrc = std::string(UPDATE_OEM_DIR) + "/" + pszName;
    if (!FileExists(strSrc)) return 0;

    // The archive holds the file under its bare name: tar works inside the
    // customization directory.
    const char* pszArchive = UPDATE_RES_ARCHIVE_PATH;
    // tar writes the archive by name: it is made afresh first, root's own
    // in the sticky "/tmp", so no link planted there is written through.
    {
        UniqueFd fdArchive(UPDATE_TmpCreate(UPDATE_TMP_RES_ARCHIVE, 0644));
        if (!fdArchive) return -1;
    }
    RunTool({ToolPath("tar"), "-C", UPDATE_OEM_DIR, "-zcvf", pszArchive, pszName});

    UPDATE_LOG_ONLY("%s\n", Format("flash_tool w %s", pszArchive).c_str());
    return RunTool({ToolPath("flash_tool"), "w", pszArchive});
}

int UPDATE_LoadCustom(const char* pszZip) {
    std::string strCmd = Format("mkdir -p %s;unzip %s -d %s", UPDATE_OEM_DIR, pszZip, "/tmp");
    UPDATE_LOG_ONLY("%s .\n", strCmd.c_str());

    // The archive decides file names under "/tmp": one whose members are
    // absolute, climb out with "..", are symbolic links, lie outside its
    // "oem" directory (a name of its choosing in "/tmp" itself), or that
    // cannot be listed at all is refused before anything is unpacked.
    if (UPDATE_CheckZipFile(pszZip, strrchr(UPDATE_OEM_DIR, '/') + 1) != 0) {
        UPDATE_LOG_ONLY("tar file %s failed.\n", pszZip);
        return -1;
    }

    // What is unpacked there is read back by name afterwards: only into a
    // directory of root's that nobody else can write.
    if (UPDATE_TmpMakeDir(UPDATE_TMP_OEM_DIR, 0755) != 0) {
        UPDATE_LOG_ONLY("tar file %s failed.\n", pszZip);
        return -1;
    }
    int iRet = RunTool({ToolPath("unzip"), pszZip, "-d", "/tmp"});
    if (iRet != 0) {
        UPDATE_LOG_ONLY("tar file %s failed.\n", pszZip);
        return iRet;
    }

    if (UPDATE_LoadManuInfo(UPDATE_MANUINFO_FILE) != 0) {
        UPDATE_LOG_ONLY("UPDATE_LoadManuInfo failed.\n");
    }
    if (UPDATE_LoadCfgInfo(UPDATE_OEM_CFGINFO) != 0)
        UPDATE_LOG_ONLY("UPDATE_LoadCfgInfo failed.\n");
    if (UPDATE_LoadLogoFile(UPDATE_LOGO_FILE) != 0) {
        UPDATE_LOG_ONLY("UPDATE_LoadLogoFile %s failed.\n", UPDATE_LOGO_FILE);
    }
    // The resource step reports with the logo step's message text.
    if (UPDATE_LoadResFile(UPDATE_RES_FILE) != 0) {
        UPDATE_LOG_ONLY("UPDATE_LoadLogoFile %s failed.\n", UPDATE_RES_FILE);
    }
    return 0;
}
