/*
 * Runs the check command: it turns the command's words into a CheckInput, measures the package,
 * replays the board's handling of the request on those facts and reports a verdict. Check parses
 * and hands over to RunCheck, which reads the key, the package and the copied board files before
 * anything is evaluated. The evaluation fills one CheckRun with steps and rows, and Conclude
 * reduces these to a CheckVerdict that both report forms print. Board log lines gather in a shared
 * list, so they are drained wherever earlier ones must not be credited to a later step.
 */
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "board_lines.h"
#include "check_command.h"
#include "check_model.h"
#include "commands.h"
#include "entry/update_flow.h"
#include "entry/update_param.h"
#include "entry/update_records.h"
#include "entry/update_run.h"
#include "key_file.h"
#include "options.h"
#include "output.h"
#include "package/update_install.h"
#include "package/update_sign.h"
#include "platform/owners.h"

namespace pack {

namespace {

// The values are positions in kSpec, so the two lists must keep the same order; a new option goes
// at the same place in both.
enum CheckOption {
    kBoard,
    kVersion,
    kInner,
    kUbootRev,
    kMtd,
    kCmdline,
    kMounts,
    kPubKey,
    kRequest,
    kJson
};
const OptionSpec kSpec[] = {{"board", true, 0},     {"version", true, 0}, {"inner", true, 0},
                            {"uboot-rev", true, 0}, {"mtd", true, 0},     {"cmdline", true, 0},
                            {"mounts", true, 0},    {"pubkey", true, 0},  {"request", true, 0},
                            {"json", false, 0}};

// Stores the option at position ulIndex of kSpec. The pointer members keep pszValue itself, so the
// argument words must outlive pstIn. The default branch stands for kJson, the one option without a
// value.
void TakeOption(size_t ulIndex, const char* pszValue, CheckInput* pstIn) {
    switch (ulIndex) {
        case kBoard:
            pstIn->sBoard = pszValue;
            break;
        case kVersion:
            pstIn->sPub = pszValue;
            break;
        case kInner:
            pstIn->sInner = pszValue;
            break;
        case kUbootRev:
            pstIn->sUbootRev = pszValue;
            break;
        case kMtd:
            pstIn->pszMtd = pszValue;
            break;
        case kCmdline:
            pstIn->pszCmdline = pszValue;
            break;
        case kMounts:
            pstIn->pszMounts = pszValue;
            break;
        case kPubKey:
            pstIn->pszPubKey = pszValue;
            break;
        case kRequest:
            pstIn->sRequest = pszValue;
            break;
        default:
            pstIn->bJson = true;
    }
}

// The package's bytes as the board's checks read them: the size taken
// here is the one every check uses; the checksum and the signature from
// the same read. False after the message (status 2).
bool ReadPackageFacts(const CheckInput& stIn, const UPDATE_SIGN_KEY_TEXT_S* pstKey,
                      CheckRun* pstRun, std::string* psSignature) {
    InputFile stInput;
    UniqueFd fd(OpenInput(stIn.pszPkg, &stInput));
    if (!fd) return false;
    pstRun->llPkgSize = static_cast<int64_t>(stInput.stStat.st_size);
    UPDATE_SIGN_PASS_S stPass;
    // A digest that fails is no reason to stop: bCrcComputed stays false, and the later checksum
    // comparisons then fail on their own.
    if (UPDATE_SignDigest(fd.get(), &stPass) == 0) {
        pstRun->bCrcComputed = true;
        pstRun->ulComputedCrc = stPass.ulCrc;
    }
    *psSignature = "not checked";
    if (!pstKey) return true;
    pstRun->bSignChecked = true;
    // stPass is filled by a successful digest, so without one the signature counts as bad and
    // stPass is not looked at.
    const SignVerdict enVerdict =
        pstRun->bCrcComputed ? JudgeSignature(stPass, *pstKey) : SignVerdict::kBad;
    pstRun->bSignGood = enVerdict == SignVerdict::kGood;
    *psSignature = SignVerdictWord(enVerdict);
    return true;
}

// What the signature is to the key given, in words.
std::string SignatureFact(const std::string& sWord) {
    // The words compared are those SignVerdictWord gives. Whatever matches none of them falls to
    // the last line, including "not checked", whose text ListFacts drops because no key was given.
    if (sWord == "unsigned") return "the package is not signed";
    if (sWord == "other key") return "signed by another key";
    if (sWord == "bad") return "the signature does not hold";
    return "a good signature of this key";
}

// The request as the board's command line reads it, with the route the
// board takes for it and the words that are not options (pszExtra, of
// UPDATE_EXTRA_WORDS_SIZE bytes); false when it does not take it (a -loop
// request that does not parse).
bool ParseRequest(const std::string& sRequest, UPDATE_PARAM_S* pstParam, UPDATE_ROUTE_E* penRoute,
                  char* pszExtra) {
    // The fixed words put a local directory in front of the request. A request "-a  -b" then gives
    // five words in all, because the empty piece between the two blanks is dropped.
    std::vector<std::string> vWords{"update", "-local", "/mnt/usb"};
    std::string_view svReq(sRequest);
    size_t ulStart = 0;
    while (ulStart <= svReq.size()) {
        size_t ulEnd = svReq.find(' ', ulStart);
        if (ulEnd == std::string_view::npos) ulEnd = svReq.size();
        if (ulEnd > ulStart) vWords.emplace_back(svReq.substr(ulStart, ulEnd - ulStart));
        ulStart = ulEnd + 1;
    }
    std::vector<char*> vArgv;
    // The pointers lead into the strings of vWords, so vWords must not grow or change from here
    // until the parse is done.
    for (std::string& s : vWords) vArgv.push_back(&s[0]);
    vArgv.push_back(nullptr);
    *pstParam = UPDATE_PARAM_S{};
    const UPDATE_PARSE_S stParse = UPDATE_ParseCommandLine(static_cast<int32_t>(vWords.size()),
                                                           vArgv.data(), pstParam, pszExtra);
    // What the parser logged is dropped, or it would show up under the first step of the run.
    TakeBoardLines();
    *penRoute = UPDATE_RouteRequest(stParse);
    return *penRoute != UPDATE_ROUTE_E::REFUSE;
}

// The final state of each requested row (a handed-over run's rows are the
// ones that count) and the command's status.
void Conclude(const CheckRun& stRun, int iResult, CheckVerdict* pstVerdict) {
    pstVerdict->iResult = iResult;
    pstVerdict->iBoardStatus = UPDATE_ExitStatus(iResult);
    for (const UPDATE_WRITE_ROW_S& stRow : g_astWriteRow) {
        if ((pstVerdict->ulRequested & UPDATE_ImageBit(stRow.ulImage)) == 0) continue;
        // The last row for an image wins: a handed-over run adds its rows later, so a row
        // "refused" at first and "written" afterwards counts as written.
        const CheckRow* pstLast = nullptr;
        for (const CheckRow& st : stRun.vRows) {
            if (st.ulImage == stRow.ulImage) pstLast = &st;
        }
        if (pstLast && pstLast->sState == "written") {
            pstVerdict->vWritten.push_back(stRow.pszName);
        } else {
            pstVerdict->vUnwritten.push_back(stRow.pszName);
        }
    }
    pstVerdict->iStatus = kStatusOk;
    pstVerdict->pszOutcome = "every requested row would be written";
    // A failed run outranks unwritten rows: with both, the status is kStatusFails.
    if (iResult != 0) {
        pstVerdict->iStatus = kStatusFails;
        pstVerdict->pszOutcome = "the board refuses the package or fails the run";
    } else if (!pstVerdict->vUnwritten.empty()) {
        pstVerdict->iStatus = kStatusUnwritten;
        pstVerdict->pszOutcome = "the run succeeds with a requested row left unwritten";
    }
}

int RunCheck(const Command& stCommand, const CheckInput& stIn) {
    UPDATE_SIGN_KEY_TEXT_S stKey;
    if (stIn.pszPubKey && !ReadKeyFile(stIn.pszPubKey, UPDATE_SIGN_KEY_PUBLIC, &stKey)) {
        return kStatusCannotRun;
    }
    CheckRun stRun;
    stRun.pstIn = &stIn;
    CheckVerdict stVerdict;
    // stKey is filled only when a key file was named, so a null pointer, not the empty structure,
    // tells ReadPackageFacts that there is no key.
    if (!ReadPackageFacts(stIn, stIn.pszPubKey ? &stKey : nullptr, &stRun, &stVerdict.sSignature) ||
        !ReadFactFiles(stIn, &stRun.stFacts)) {
        return kStatusCannotRun;
    }
    TakeBoardLines();
    UPDATE_PARAM_S stParam{};
    UPDATE_ROUTE_E enRoute = UPDATE_ROUTE_E::RUN;
    char szExtra[UPDATE_EXTRA_WORDS_SIZE] = {0};
    if (!ParseRequest(stIn.sRequest, &stParam, &enRoute, szExtra)) {
        return BadValue(stCommand, "the board's command line does not take the request \"%s\"",
                        stIn.sRequest.c_str());
    }
    // A check-only request writes nothing by design. With an empty mask no row counts as
    // unwritten, and the status follows from the result alone.
    stVerdict.ulRequested = stParam.usCheckFlag == 1 ? 0 : stParam.usUpdateType;
    ListFacts(stIn, SignatureFact(stVerdict.sSignature), &stRun);
    const int iResult = EvalCommandLine(&stRun, "board", stParam, enRoute, szExtra, 0);
    // This must follow the evaluation, since it looks for requested images that left no row there,
    // and precede the printing, which shows the rows it adds.
    AddUnreached(&stRun, "board", stVerdict.ulRequested);
    Conclude(stRun, iResult, &stVerdict);
    if (stIn.bJson) {
        PrintCheckJson(stIn, stRun, stParam, stVerdict);
    } else {
        PrintCheckText(stIn, stRun, stParam, stVerdict);
    }
    return stVerdict.iStatus;
}

}  // namespace

// The first operand is taken without a size test, so this relies on ParseWords having succeeded
// with its operand counts of 1 and 1.
int Check(const Command& stCommand, int argc, char** argv) {
    ParsedWords stWords;
    int iStatus = kStatusOk;
    if (!ParseWords(stCommand, argc, argv, kSpec, sizeof(kSpec) / sizeof(kSpec[0]), 1, 1, &stWords,
                    &iStatus)) {
        return iStatus;
    }
    CheckInput stIn;
    for (const ParsedWords::Option& st : stWords.vOptions)
        TakeOption(st.ulIndex, st.pszValue, &stIn);
    stIn.pszPkg = stWords.vOperands[0];
    return RunCheck(stCommand, stIn);
}

}  // namespace pack
