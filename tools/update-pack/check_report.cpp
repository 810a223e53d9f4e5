/*
 * Turns the results of a finished check into a report on standard output, either as one JSON
 * object or as indented text. Both printers take the same request, run record, update parameters
 * and verdict, and only format them, so the outcome and status shown are the verdict's own. Small
 * helpers shape the mask, the byte range and the rows for them. The text form shows less: the
 * signature, the written and unwritten lists and the given flag of a fact appear only in the JSON.
 */
#include <stdio.h>

#include <string>
#include <vector>

#include "check_command.h"
#include "json_out.h"
#include "package/update_image.h"

namespace pack {

namespace {

std::string MaskText(const UPDATE_PARAM_S& stParam) {
    // "0x", up to eight digits of a 32-bit unsigned and the terminator take 11 bytes, so 16 leave
    // no value cut short.
    char szMask[16];
    snprintf(szMask, sizeof(szMask), "0x%x", static_cast<unsigned>(stParam.usUpdateType));
    return szMask;
}

std::string RowRange(const CheckRow& st) {
    // The end is one past the last byte: offset 4096 and length 100 give "bytes 4096..4196 (100)".
    // The sum is made in 64 bits so that a row ending beyond 4 GiB does not wrap.
    return "bytes " + std::to_string(st.ulFileOffset) + ".." +
           std::to_string(static_cast<uint64_t>(st.ulFileOffset) + st.ulFileLength) + " (" +
           std::to_string(st.ulFileLength) + ")";
}

Json RowJson(const CheckRow& st, bool bRequested) {
    Json o;
    o["run"] = st.sRun;
    o["pass"] = st.sPass;
    o["image"] = st.sImage;
    o["slot"] = st.sSlot;
    o["partition"] = st.sPart;
    o["device"] = st.sDevice;
    o["position"] = st.ulPos;
    o["entry"] = st.bEntry;
    o["offset"] = st.ulFileOffset;
    o["length"] = st.ulFileLength;
    o["flash_offset"] = st.ulFlashOffset;
    o["erase"] = TextOrNull(st.sErase);
    o["writer"] = TextOrNull(st.sWriter);
    o["state"] = st.sState;
    o["reason"] = st.sReason;
    o["requested"] = bRequested;
    o["board_lines"] = st.vLines;
    return o;
}

Json FactsJson(const CheckRun& stRun) {
    // Made an array at once, so that a run without facts gives [] and not the null of a default
    // Json.
    Json v = Json::array();
    for (const CheckFact& st : stRun.vFacts) {
        Json o;
        o["name"] = st.sName;
        o["value"] = st.sValue;
        o["given"] = st.bGiven;
        v.push_back(o);
    }
    return v;
}

Json StepsJson(const CheckRun& stRun) {
    Json v = Json::array();
    for (const CheckStep& st : stRun.vSteps) {
        Json o;
        o["run"] = st.sRun;
        o["name"] = st.sName;
        o["state"] = st.sState;
        o["detail"] = st.sDetail;
        o["board_lines"] = st.vLines;
        v.push_back(o);
    }
    return v;
}

void PrintRow(const CheckRow& st) {
    // The closing bracket is added in a temporary string that lives until printf has returned, so
    // its c_str() holds for the whole call.
    printf("  [%s] %-8s %-8s %-10s pos %-2lu %s: %s%s%s\n", st.sRun.c_str(), st.sImage.c_str(),
           st.sSlot.c_str(), st.sDevice.c_str(), static_cast<unsigned long>(st.ulPos),
           RowRange(st).c_str(), st.sState.c_str(), st.sReason.empty() ? "" : " (",
           st.sReason.empty() ? "" : (st.sReason + ")").c_str());
    // An empty text gets no line here, where the JSON form gives null.
    if (!st.sErase.empty()) printf("      erase:  %s\n", st.sErase.c_str());
    if (!st.sWriter.empty()) printf("      writer: %s\n", st.sWriter.c_str());
    for (const std::string& s : st.vLines) printf("      board: \"%s\"\n", s.c_str());
}

}  // namespace

void PrintCheckJson(const CheckInput& stIn, const CheckRun& stRun, const UPDATE_PARAM_S& stParam,
                    const CheckVerdict& stVerdict) {
    Json o;
    SetText(&o, "package", stIn.pszPkg);
    o["size"] = stRun.llPkgSize;
    o["request"] = stIn.sRequest;
    o["mask"] = MaskText(stParam);
    o["check_only"] = stParam.usCheckFlag == 1;
    o["forced"] = stParam.usForceFlag == 1;
    o["facts"] = FactsJson(stRun);
    o["steps"] = StepsJson(stRun);
    o["rows"] = Json::array();
    // A row counts as requested when its image's bit is set in the verdict's mask, so rows of the
    // same image get the same answer.
    for (const CheckRow& st : stRun.vRows) {
        o["rows"].push_back(
            RowJson(st, (stVerdict.ulRequested & UPDATE_ImageBit(st.ulImage)) != 0));
    }
    o["written"] = stVerdict.vWritten;
    o["unwritten"] = stVerdict.vUnwritten;
    o["board_result"] = stVerdict.iResult;
    o["board_status"] = stVerdict.iBoardStatus;
    o["board_reboots"] = stRun.bReboots;
    o["outcome"] = stVerdict.pszOutcome;
    o["status"] = stVerdict.iStatus;
    o["signature"] = stVerdict.sSignature;
    PrintJson(o);
}

void PrintCheckText(const CheckInput& stIn, const CheckRun& stRun, const UPDATE_PARAM_S& stParam,
                    const CheckVerdict& stVerdict) {
    printf("package: %s (%lld bytes)\n", stIn.pszPkg, static_cast<long long>(stRun.llPkgSize));
    printf("request: %s (mask %s%s%s)\n", stIn.sRequest.c_str(), MaskText(stParam).c_str(),
           stParam.usForceFlag == 1 ? ", forced" : "",
           stParam.usCheckFlag == 1 ? ", check only" : "");
    printf("board facts:\n");
    for (const CheckFact& st : stRun.vFacts) {
        // The colon joins the name before padding, so the 22 columns include it.
        printf("  %-22s %s\n", (st.sName + ":").c_str(), st.sValue.c_str());
    }
    printf("steps:\n");
    for (const CheckStep& st : stRun.vSteps) {
        printf("  [%s] %s: %s: %s\n", st.sRun.c_str(), st.sName.c_str(), st.sState.c_str(),
               st.sDetail.c_str());
        for (const std::string& s : st.vLines) printf("      board: \"%s\"\n", s.c_str());
    }
    printf("rows:\n");
    for (const CheckRow& st : stRun.vRows) PrintRow(st);
    printf("board exit status: %d (result %d)%s\n", stVerdict.iBoardStatus, stVerdict.iResult,
           stRun.bReboots ? ", the board reboots" : "");
    printf("verdict: %s (status %d)\n", stVerdict.pszOutcome, stVerdict.iStatus);
}

}  // namespace pack
