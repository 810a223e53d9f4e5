#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "acquire/update_fetch.h"
#include "acquire/update_replace.h"
#include "board_lines.h"
#include "check_model.h"
#include "commands.h"
#include "entry/update_log.h"
#include "entry/update_param.h"
#include "entry/update_records.h"
#include "entry/update_words.h"
#include "flash/update_flash.h"
#include "flash/update_layout.h"
#include "flash/update_nvram.h"
#include "json_out.h"
#include "key_file.h"
#include "output.h"
#include "package/update_comm.h"
#include "package/update_decide.h"
#include "package/update_image.h"
#include "package/update_install.h"
#include "package/update_pack.h"
#include "package/update_probe.h"
#include "package/update_sign.h"
#include "platform/owners.h"

namespace pack {

namespace {

// Exit statuses of check.
enum CheckStatus {
    kCheckWritten = 0,    // every requested row would be written
    kCheckRefused = 1,    // the board refuses the package or fails the run
    kCheckNoPackage = 2,  // no package, or an unreadable key
    kCheckPartial = 3,    // the run succeeds with a requested row left unwritten
};

// Reads the boot-medium facts from copies of the board's files, or
// assumes none (a UBI-booted system without a UBI runtime).
UPDATE_BOOT_FACTS_S ReadBootFactsFrom(const char* pszCmdline, const char* pszMounts, bool* pbOk) {
    UPDATE_BOOT_FACTS_S stFacts{};
    *pbOk = true;
    if (pszCmdline) {
        const char* const apszWord[] = {"yaffs2", "jffs2", "squashfs"};
        bool* apbFact[] = {&stFacts.bYaffs2, &stFacts.bJffs2, &stFacts.bSquashfs};
        for (size_t i = 0; i < 3; ++i) {
            UniqueFile pstFile(fopen(pszCmdline, "r"));
            if (!pstFile) {
                *pbOk = false;
                return stFacts;
            }
            *apbFact[i] = UPDATE_FirstLineHas(pstFile.get(), apszWord[i]) == 0;
        }
    }
    if (pszMounts) {
        UniqueFile pstFile(fopen(pszMounts, "r"));
        if (!pstFile) {
            *pbOk = false;
            return stFacts;
        }
        stFacts.bUbiRuntime = UPDATE_ScanMounts(pstFile.get()) == 0;
    }
    return stFacts;
}

int CheckUsage() {
    Usage();
    return kCheckNoPackage;
}

std::string RowRange(const CheckRow& st) {
    return "bytes " + std::to_string(st.ulFileOffset) + ".." +
           std::to_string(static_cast<uint64_t>(st.ulFileOffset) + st.ulFileLength) + " (" +
           std::to_string(st.ulFileLength) + ")";
}

std::string RowJson(const CheckRow& st, bool bRequested) {
    JsonObject o;
    o.Str("run", st.sRun).Str("pass", st.sPass).Str("image", st.sImage).Str("slot", st.sSlot);
    o.Str("partition", st.sPart).Str("device", st.sDevice).Num("position", st.ulPos);
    o.Bool("entry", st.bEntry).Num("offset", st.ulFileOffset).Num("length", st.ulFileLength);
    o.Num("flash_offset", st.ulFlashOffset);
    if (st.sErase.empty()) {
        o.Null("erase");
    } else {
        o.Str("erase", st.sErase);
    }
    if (st.sWriter.empty()) {
        o.Null("writer");
    } else {
        o.Str("writer", st.sWriter);
    }
    o.Str("state", st.sState).Str("reason", st.sReason).Bool("requested", bRequested);
    o.Raw("board_lines", JsonStrings(st.vLines));
    return o.Text();
}

}  // namespace

int Check(int argc, char** argv) {
    CheckInput stIn;
    for (int i = 0; i < argc; ++i) {
        std::string_view sv(argv[i]);
        if (sv == "--json") {
            stIn.bJson = true;
            continue;
        }
        if (i == argc - 1) {
            stIn.pszPkg = argv[i];
            continue;
        }
        if (sv.substr(0, 2) != "--") return CheckUsage();
        const char* pszValue = argv[++i];
        if (sv == "--board") {
            stIn.sBoard = pszValue;
        } else if (sv == "--version") {
            stIn.sPub = pszValue;
        } else if (sv == "--inner") {
            stIn.sInner = pszValue;
        } else if (sv == "--uboot-rev") {
            stIn.sUbootRev = pszValue;
        } else if (sv == "--mtd") {
            stIn.pszMtd = pszValue;
        } else if (sv == "--cmdline") {
            stIn.pszCmdline = pszValue;
        } else if (sv == "--mounts") {
            stIn.pszMounts = pszValue;
        } else if (sv == "--pubkey") {
            stIn.pszPubKey = pszValue;
        } else if (sv == "--request") {
            stIn.sRequest = pszValue;
        } else {
            return CheckUsage();
        }
    }
    if (!stIn.pszPkg) return CheckUsage();

    CheckRun stRun;
    stRun.pstIn = &stIn;
    UPDATE_SIGN_KEY_TEXT_S stKey;
    if (stIn.pszPubKey && !ReadKeyFile(stIn.pszPubKey, UPDATE_SIGN_KEY_PUBLIC, &stKey)) {
        return kCheckNoPackage;
    }
    struct stat stSt;
    if (stat(stIn.pszPkg, &stSt) != 0 || !S_ISREG(stSt.st_mode)) {
        Fail("%s is not a readable package", stIn.pszPkg);
        return kCheckNoPackage;
    }
    // Package bytes and their sizes as the board's checks read them: the
    // size taken once here is the one every check uses.
    stRun.llPkgSize = static_cast<int64_t>(stSt.st_size);
    {
        UniqueFd fd(open(stIn.pszPkg, O_RDONLY));
        if (!fd) {
            Fail("%s is not a readable package", stIn.pszPkg);
            return kCheckNoPackage;
        }
        UPDATE_SIGN_PASS_S stPass;
        if (UPDATE_SignDigest(fd.get(), &stPass) == 0) {
            stRun.bCrcComputed = true;
            stRun.ulComputedCrc = stPass.ulCrc;
        }
        if (stIn.pszPubKey) {
            stRun.bSignChecked = true;
            stRun.bSignGood =
                stRun.bCrcComputed && stPass.enState == UPDATE_SIGN_PRESENT &&
                memcmp(stPass.stBlock.aucKeyId, stKey.aucKeyId, sizeof(stKey.aucKeyId)) == 0 &&
                UPDATE_SignVerify(stPass, stPass.stBlock.aucSignature, stKey.aucKey) == 0;
        }
    }
    bool bFactsOk = true;
    stRun.stFacts = ReadBootFactsFrom(stIn.pszCmdline, stIn.pszMounts, &bFactsOk);
    if (!bFactsOk) return Fail("cannot read the copies of the board's files given");
    TakeBoardLines();

    // The request as the board's command line reads it.
    std::vector<std::string> vWords{"update", "-local", "/mnt/usb"};
    {
        std::string_view svReq(stIn.sRequest);
        size_t ulStart = 0;
        while (ulStart <= svReq.size()) {
            size_t ulEnd = svReq.find(' ', ulStart);
            if (ulEnd == std::string_view::npos) ulEnd = svReq.size();
            if (ulEnd > ulStart) vWords.emplace_back(svReq.substr(ulStart, ulEnd - ulStart));
            ulStart = ulEnd + 1;
        }
    }
    std::vector<char*> vArgv;
    for (std::string& s : vWords) vArgv.push_back(&s[0]);
    vArgv.push_back(nullptr);
    UPDATE_PARAM_S stParam{};
    char szExtra[UPDATE_EXTRA_WORDS_SIZE] = {0};
    if (UPDATE_ParseArgs(static_cast<int32_t>(vWords.size()), vArgv.data(), &stParam, szExtra) !=
        0) {
        TakeBoardLines();
        Fail("the board's command line does not take the request \"%s\"", stIn.sRequest.c_str());
        return CheckUsage();
    }
    TakeBoardLines();
    const uint32_t ulRequested = stParam.usCheckFlag == 1 ? 0 : stParam.usUpdateType;

    auto fnFact = [&](const char* pszName, const std::string& sValue, const char* pszAssumed) {
        stRun.vFacts.push_back({pszName, sValue.empty() ? pszAssumed : sValue, !sValue.empty()});
    };
    fnFact("board type", stIn.sBoard, "not checked (assumed on the list)");
    fnFact("public version", stIn.sPub, "not checked (the package assumed newer)");
    fnFact("inner version", stIn.sInner, "assumed empty (outside the boot environment family)");
    fnFact("boot loader revision", stIn.sUbootRev, "assumed Unknown (as when unreadable)");
    fnFact("partition sizes", stIn.pszMtd ? stIn.pszMtd : "",
           "assumed those of storage kind 0 of the layout");
    fnFact("kernel command line", stIn.pszCmdline ? stIn.pszCmdline : "",
           "assumed without yaffs2, jffs2 and squashfs (UBI-booted)");
    fnFact("mounts", stIn.pszMounts ? stIn.pszMounts : "", "assumed without a UBI runtime");
    fnFact("signature", stIn.pszPubKey ? stIn.pszPubKey : "",
           "not checked (a tool built with keys refuses what it cannot verify)");
    stRun.vFacts.push_back(
        {"bad blocks and the writers' own runs", "not checked (assumed to succeed)", false});

    const int iResult = EvalRequest(&stRun, "board", stParam, 0);
    AddUnreached(&stRun, "board", ulRequested);
    const int iBoardStatus = iResult & 0xff;

    // The final state of each requested row: a handed-over run's rows are
    // the ones that count.
    auto fnRequested = [&](const CheckRow& st) {
        return (ulRequested & UPDATE_ImageBit(st.ulImage)) != 0;
    };
    std::vector<std::string> vUnwritten;
    std::vector<std::string> vWritten;
    {
        for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
            if ((ulRequested & UPDATE_ImageBit(stRow.ulImage)) == 0) continue;
            const CheckRow* pstLast = nullptr;
            for (const CheckRow& st : stRun.vRows) {
                if (st.ulImage == stRow.ulImage) pstLast = &st;
            }
            if (pstLast && pstLast->sState == "written") {
                vWritten.push_back(stRow.pszName);
            } else {
                vUnwritten.push_back(stRow.pszName);
            }
        }
    }
    int iStatus = kCheckWritten;
    const char* pszOutcome = "every requested row would be written";
    if (iResult != 0) {
        iStatus = kCheckRefused;
        pszOutcome = "the board refuses the package or fails the run";
    } else if (!vUnwritten.empty()) {
        iStatus = kCheckPartial;
        pszOutcome = "the run succeeds with a requested row left unwritten";
    }

    char szMask[16];
    snprintf(szMask, sizeof(szMask), "0x%x", static_cast<unsigned>(stParam.usUpdateType));
    if (stIn.bJson) {
        std::vector<std::string> vFacts;
        for (const CheckFact& st : stRun.vFacts) {
            vFacts.push_back(JsonObject()
                                 .Str("name", st.sName)
                                 .Str("value", st.sValue)
                                 .Bool("given", st.bGiven)
                                 .Text());
        }
        std::vector<std::string> vSteps;
        for (const CheckStep& st : stRun.vSteps) {
            vSteps.push_back(JsonObject()
                                 .Str("run", st.sRun)
                                 .Str("name", st.sName)
                                 .Str("state", st.sState)
                                 .Str("detail", st.sDetail)
                                 .Raw("board_lines", JsonStrings(st.vLines))
                                 .Text());
        }
        std::vector<std::string> vRows;
        for (const CheckRow& st : stRun.vRows) vRows.push_back(RowJson(st, fnRequested(st)));
        JsonObject o;
        o.Str("package", stIn.pszPkg).Num("size", stRun.llPkgSize);
        o.Str("request", stIn.sRequest).Str("mask", szMask);
        o.Bool("check_only", stParam.usCheckFlag == 1).Bool("forced", stParam.usForceFlag == 1);
        o.Raw("facts", JsonArray(vFacts)).Raw("steps", JsonArray(vSteps));
        o.Raw("rows", JsonArray(vRows));
        o.Raw("written", JsonStrings(vWritten)).Raw("unwritten", JsonStrings(vUnwritten));
        o.Num("board_result", iResult).Num("board_status", iBoardStatus);
        o.Str("outcome", pszOutcome).Num("status", iStatus);
        printf("%s\n", o.Text().c_str());
        return iStatus;
    }

    printf("package: %s (%lld bytes)\n", stIn.pszPkg, static_cast<long long>(stRun.llPkgSize));
    printf("request: %s (mask %s%s%s)\n", stIn.sRequest.c_str(), szMask,
           stParam.usForceFlag == 1 ? ", forced" : "",
           stParam.usCheckFlag == 1 ? ", check only" : "");
    printf("board facts:\n");
    for (const CheckFact& st : stRun.vFacts) {
        printf("  %-22s %s\n", (st.sName + ":").c_str(), st.sValue.c_str());
    }
    printf("steps:\n");
    for (const CheckStep& st : stRun.vSteps) {
        printf("  [%s] %s: %s: %s\n", st.sRun.c_str(), st.sName.c_str(), st.sState.c_str(),
               st.sDetail.c_str());
        for (const std::string& s : st.vLines) printf("      board: \"%s\"\n", s.c_str());
    }
    printf("rows:\n");
    for (const CheckRow& st : stRun.vRows) {
        printf("  [%s] %-8s %-8s %-10s pos %-2lu %s: %s%s%s\n", st.sRun.c_str(), st.sImage.c_str(),
               st.sSlot.c_str(), st.sDevice.c_str(), static_cast<unsigned long>(st.ulPos),
               RowRange(st).c_str(), st.sState.c_str(), st.sReason.empty() ? "" : " (",
               st.sReason.empty() ? "" : (st.sReason + ")").c_str());
        if (!st.sErase.empty()) printf("      erase:  %s\n", st.sErase.c_str());
        if (!st.sWriter.empty()) printf("      writer: %s\n", st.sWriter.c_str());
        for (const std::string& s : st.vLines) printf("      board: \"%s\"\n", s.c_str());
    }
    printf("board exit status: %d (result %d)\n", iBoardStatus, iResult);
    printf("verdict: %s (status %d)\n", pszOutcome, iStatus);
    return iStatus;
}

}  // namespace pack
