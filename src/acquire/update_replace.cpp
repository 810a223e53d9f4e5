#include "acquire/update_replace.h"

#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "entry/update_cmd.h"
#include "entry/update_log.h"
#include "entry/update_tmp_names.h"
#include "package/update_authentic.h"
#include "package/update_decide.h"
#include "package/update_pack.h"
#include "platform/io.h"
#include "platform/owners.h"

int UPDATE_ReadHeadCrc(const char* pszBinFile, uint32_t* pulCrc) {
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd) return -1;
    char szHead[UPDATE_PACK_HEAD_LEN] = {0};
    // A package shorter than its head leaves the rest of the head zero.
    if (PLATFORM_ReadAll(fd.get(), szHead, sizeof(szHead)) < 0) return -1;
    UPDATE_HEAD_FIELDS_S stFields;
    UPDATE_CutHead(szHead, sizeof(szHead), &stFields);
    *pulCrc = stFields.ulFieldNum >= 4 ? UPDATE_ParseHeadCrc(stFields.szCrc) : 0;
    return 0;
}

int UPDATE_CheckToolPackage(const char* pszBinFile) {
    uint32_t ulHeadCrc = 0;
    if (UPDATE_ReadHeadCrc(pszBinFile, &ulHeadCrc) != 0) {
        UPDATE_LOG("update check crc failed.\n");
        return UPDATE_ERR_BAD_CRC;
    }
    // With signing keys built in, the signature too.
    return UPDATE_CheckPackage(ulHeadCrc, pszBinFile, true);
}

int UPDATE_ReplaceUpdate(const UPDATE_FILE_S* pstFile, const char* pszBinFile) {
    UPDATE_LOG_ONLY("replace update ......\n");
    // The name field need not hold a terminator.
    UPDATE_LOG_ONLY("read FileName:%.128s, FileLength:%d, FileOffset: %d, pszBinFile: %s\n",
                    pstFile->szFileName, static_cast<int>(pstFile->ulFileLength),
                    static_cast<int>(pstFile->ulFileOffset), pszBinFile);
    // A tool the package cannot supply whole would replace the one in place
    // with a piece of itself.
    const uint64_t ullEnd = static_cast<uint64_t>(pstFile->ulFileOffset) + pstFile->ulFileLength;
    struct stat stPackage {};
    // (A package that cannot be read is reported by the extraction itself.)
    if (stat(pszBinFile, &stPackage) == 0 && ullEnd > static_cast<uint64_t>(stPackage.st_size)) {
        UPDATE_LOG("%.128s: bytes %u to %llu are not in %s, not extracted.\n", pstFile->szFileName,
                   static_cast<unsigned>(pstFile->ulFileOffset),
                   static_cast<unsigned long long>(ullEnd), pszBinFile);
        UPDATE_LOG_ONLY("unpack update to %s failed.\n", UPDATE_TOOL_PATH);
        return -1;
    }
    // The tool is extracted whole into the run's private directory, made
    // executable there ("chmod +x"), and then takes the name in one step:
    // whatever had it (a link to the running tool, another user's file, a
    // hard link to a system file) is replaced, never written through, so
    // the program launched is exactly the bytes extracted, in a file only
    // root can change, and nothing ever runs a part of it.
    char szStaged[PATH_MAX];
    int iRet = UPDATE_TmpStagePath(UPDATE_TMP_TOOL, szStaged, sizeof(szStaged));
    if (iRet == 0) {
        iRet =
            UPDATE_UnpackFile(pszBinFile, pstFile->ulFileOffset, pstFile->ulFileLength, szStaged);
    }
    struct stat stStaged {};
    if (iRet == 0 &&
        (stat(szStaged, &stStaged) != 0 ||
         chmod(szStaged, (stStaged.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) != 0)) {
        iRet = -1;
    }
    if (iRet == 0) iRet = UPDATE_TmpPlace(UPDATE_TMP_TOOL, szStaged);
    if (iRet != 0) {
        UPDATE_LOG_ONLY("unpack update to %s failed.\n", UPDATE_TOOL_PATH);
        return iRet;
    }
    return 0;
}

ArgVector UPDATE_LaunchArgs(const char* pszDir, const char* pszPara) {
    ArgVector stArgs{UPDATE_TOOL_PATH, "update", "-local", pszDir};
    std::string_view svPara(pszPara);
    while (!svPara.empty()) {
        size_t ulEnd = svPara.find(' ');
        std::string_view svWord = svPara.substr(0, ulEnd);
        if (!svWord.empty()) stArgs.Add(svWord);
        if (ulEnd == std::string_view::npos) break;
        svPara.remove_prefix(ulEnd + 1);
    }
    stArgs.Add("-loop");
    return stArgs;
}

int UPDATE_LaunchUpdate(const char* pszDir, const char* pszPara) {
    // The tool was made executable for everybody before it took its name
    // (UPDATE_ReplaceUpdate). A missing file shows up as the run's failure
    // below.
    ArgVector stArgs = UPDATE_LaunchArgs(pszDir, pszPara);
    std::string sText = stArgs.Describe();
    UPDATE_LOG_ONLY("%s\n", sText.c_str());
    UPDATE_LOG("Launch update cmd (%s)\n", sText.c_str());

    int iRet = UPDATE_RunProgram(stArgs.Data());
    if (iRet < 0) iRet = -1;
    if (iRet != 0) UPDATE_LOG("Launch update cmd (%s) failed\n", sText.c_str());
    return iRet;
}

int UPDATE_RunPackageTool(const UPDATE_HANDOVER_S& stHandOver, UPDATE_HANDOVER_STEP_E* penStep) {
    *penStep = UPDATE_HANDOVER_STEP_E::CHECK;
    // The tool is downloaded code and runs with the device's full rights:
    // only from a package whose payload matches its head.
    if (stHandOver.bCheckPackage) {
        int iRet = UPDATE_CheckToolPackage(stHandOver.pszBinFile);
        if (iRet != 0) return iRet;
    }

    *penStep = UPDATE_HANDOVER_STEP_E::EXTRACT;
    int iRet = UPDATE_ReplaceUpdate(stHandOver.pstTool, stHandOver.pszBinFile);
    if (iRet != 0) return iRet;

    *penStep = UPDATE_HANDOVER_STEP_E::PREPARE;
    std::string sDir;
    std::string sWords;
    iRet = stHandOver.fnPrepare(&sDir, &sWords);
    if (iRet != 0) return iRet;

    *penStep = UPDATE_HANDOVER_STEP_E::LAUNCH;
    return UPDATE_LaunchUpdate(sDir.c_str(), sWords.c_str());
}
