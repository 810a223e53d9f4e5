/*
 * Turns raw answer header lines into one record and uses such records to decide whether a broken
 * download may go on. UPDATE_HttpAnswerTakeLine fills the record line by line, and
 * UPDATE_HttpFileOf condenses the first answer into a file description. UPDATE_HttpIfRangeLine
 * forms a request header from that description, and UPDATE_HttpJudgeResume compares a later answer
 * with it. Nothing is kept here between calls: the caller owns the records and must reset an
 * answer before use, since a line other than a status line changes only its own fields.
 */
#include "acquire/update_http_header.h"

#include <string.h>

#include <string_view>

#include "platform/text.h"

namespace {

constexpr std::string_view kStatusPrefix = "HTTP/";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The result is a view into the caller's buffer and lives no longer than it.
std::string_view Trim(std::string_view sv) {
    while (!sv.empty() && (IsBlank(sv.front()) || sv.front() == '\r' || sv.front() == '\n')) {
        sv.remove_prefix(1);
    }
    while (!sv.empty() && (IsBlank(sv.back()) || sv.back() == '\r' || sv.back() == '\n')) {
        sv.remove_suffix(1);
    }
    return sv;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char ca = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char cb = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (ca != cb) return false;
    }
    return true;
}

// A run of decimal digits as a non-negative number; false for anything
// else (a sign, a blank, no digit, more than 18 digits).
bool ParseCount(std::string_view sv, int64_t* pllOut) {
    // Eighteen digits give at most 999999999999999999, which fits in int64_t, so the loop needs no
    // overflow check. On failure *pllOut keeps its old value.
    if (sv.empty() || sv.size() > 18) return false;
    int64_t llValue = 0;
    for (char c : sv) {
        if (c < '0' || c > '9') return false;
        llValue = llValue * 10 + (c - '0');
    }
    *pllOut = llValue;
    return true;
}

// A value that goes back to the server in a request header: printable
// characters only (no control character could then start another header),
// and short enough to be kept whole.
bool KeepValue(std::string_view sv, char* pszOut, size_t ulOutSize) {
    // Emptied before the checks, so a repeated header with an unusable value also drops the value
    // kept earlier. With a 128-byte buffer, 127 characters is the longest value accepted.
    pszOut[0] = '\0';
    if (sv.empty() || sv.size() >= ulOutSize) return false;
    for (char c : sv) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below 0x20;
        // as unsigned they pass.
        unsigned char uc = static_cast<unsigned char>(c);
        if (uc < 0x20 || uc == 0x7f) return false;
    }
    PLATFORM_CopyText(pszOut, ulOutSize, sv);
    return true;
}

// "HTTP/1.1 206 Partial Content": the three-digit code after the version.
long StatusOf(std::string_view sv) {
    size_t ulSpace = sv.find(' ');
    if (ulSpace == std::string_view::npos) return 0;
    std::string_view svCode = sv.substr(ulSpace + 1, 3);
    int64_t llCode = 0;
    if (svCode.size() != 3 || !ParseCount(svCode, &llCode)) return 0;
    // A fourth character must be a space: "HTTP/1.1 2060" gives 0, while "HTTP/2 200" with no
    // reason text gives 200.
    if (sv.size() > ulSpace + 4 && sv[ulSpace + 4] != ' ') return 0;
    return static_cast<long>(llCode);
}

// "bytes FIRST-LAST/TOTAL" or "bytes FIRST-LAST/*"; "bytes */TOTAL" (an
// unsatisfied range) gives no range.
void TakeContentRange(std::string_view sv, UPDATE_HTTP_ANSWER_S* pstAnswer) {
    constexpr std::string_view kUnit = "bytes ";
    if (sv.size() < kUnit.size() || !SameNameIgnoringCase(sv.substr(0, kUnit.size()), kUnit)) {
        return;
    }
    sv.remove_prefix(kUnit.size());
    size_t ulDash = sv.find('-');
    size_t ulSlash = sv.find('/');
    if (ulDash == std::string_view::npos || ulSlash == std::string_view::npos || ulDash > ulSlash) {
        return;
    }
    int64_t llFirst = 0;
    int64_t llLast = 0;
    if (!ParseCount(sv.substr(0, ulDash), &llFirst) ||
        !ParseCount(sv.substr(ulDash + 1, ulSlash - ulDash - 1), &llLast) || llLast < llFirst) {
        return;
    }
    std::string_view svTotal = sv.substr(ulSlash + 1);
    int64_t llTotal = -1;
    if (svTotal != "*") {
        // Positions count from 0, so the total must exceed the last one: "500-999/1000" is taken,
        // "500-999/999" is refused.
        if (!ParseCount(svTotal, &llTotal) || llTotal <= llLast) return;
    }
    // The answer is written only once every part has passed; a refused range leaves it untouched.
    pstAnswer->bContentRange = true;
    pstAnswer->llRangeFirst = llFirst;
    pstAnswer->llRangeTotal = llTotal;
}

}  // namespace

void UPDATE_HttpAnswerReset(UPDATE_HTTP_ANSWER_S* pstAnswer) {
    pstAnswer->lStatus = 0;
    pstAnswer->szETag[0] = '\0';
    pstAnswer->szLastModified[0] = '\0';
    // -1 rather than 0, because 0 is a length a server can really announce.
    pstAnswer->llContentLength = -1;
    pstAnswer->bContentRange = false;
    pstAnswer->llRangeFirst = -1;
    pstAnswer->llRangeTotal = -1;
}

void UPDATE_HttpAnswerTakeLine(const char* pLine, size_t ulLen, UPDATE_HTTP_ANSWER_S* pstAnswer) {
    if (!pLine || ulLen == 0) return;
    std::string_view svLine(pLine, ulLen);
    if (svLine.substr(0, kStatusPrefix.size()) == kStatusPrefix) {
        // Clearing first keeps a redirect's validators and lengths from being mixed with those of
        // the final answer.
        UPDATE_HttpAnswerReset(pstAnswer);
        pstAnswer->lStatus = StatusOf(Trim(svLine));
        return;
    }
    // A continuation of the previous header (obsolete folding) is left out
    // with it: a validator is never pieced together from several lines.
    if (IsBlank(svLine.front())) return;
    // The first colon splits the line, so the colons in a Last-Modified time stay in the value.
    // The empty line that ends the headers has none and leaves the answer as it is.
    size_t ulColon = svLine.find(':');
    if (ulColon == std::string_view::npos) return;
    std::string_view svName = svLine.substr(0, ulColon);
    std::string_view svValue = Trim(svLine.substr(ulColon + 1));
    if (SameNameIgnoringCase(svName, "ETag")) {
        KeepValue(svValue, pstAnswer->szETag, sizeof(pstAnswer->szETag));
    } else if (SameNameIgnoringCase(svName, "Last-Modified")) {
        KeepValue(svValue, pstAnswer->szLastModified, sizeof(pstAnswer->szLastModified));
    } else if (SameNameIgnoringCase(svName, "Content-Length")) {
        int64_t llLength = -1;
        pstAnswer->llContentLength = ParseCount(svValue, &llLength) ? llLength : -1;
    } else if (SameNameIgnoringCase(svName, "Content-Range")) {
        // TakeContentRange writes nothing for a range it refuses, so an earlier range must be
        // cleared here or it would survive.
        pstAnswer->bContentRange = false;
        pstAnswer->llRangeFirst = -1;
        pstAnswer->llRangeTotal = -1;
        TakeContentRange(svValue, pstAnswer);
    }
}

bool UPDATE_HttpIsStrongETag(const char* pszETag) {
    size_t ulLen = strlen(pszETag);
    // The length test keeps a lone quote from serving as both ends, and ulLen - 2 below from
    // wrapping around.
    if (ulLen < 2 || pszETag[0] != '"' || pszETag[ulLen - 1] != '"') return false;
    return memchr(pszETag + 1, '"', ulLen - 2) == nullptr;
}

void UPDATE_HttpFileOf(const UPDATE_HTTP_ANSWER_S& stAnswer, UPDATE_HTTP_FILE_S* pstFile) {
    PLATFORM_CopyText(pstFile->szETag, stAnswer.szETag);
    PLATFORM_CopyText(pstFile->szLastModified, stAnswer.szLastModified);
    // A weak tag such as W/"abc" gives way to the date here, but stays in szETag for the later
    // comparison.
    if (UPDATE_HttpIsStrongETag(stAnswer.szETag)) {
        PLATFORM_CopyText(pstFile->szIfRange, stAnswer.szETag);
    } else {
        PLATFORM_CopyText(pstFile->szIfRange, stAnswer.szLastModified);
    }
    pstFile->llTotal = -1;
    if (stAnswer.lStatus == 200) {
        pstFile->llTotal = stAnswer.llContentLength;
    } else if (stAnswer.bContentRange) {
        pstFile->llTotal = stAnswer.llRangeTotal;
    }
}

bool UPDATE_HttpIfRangeLine(const UPDATE_HTTP_FILE_S& stFile, char* pszOut, size_t ulOutSize) {
    if (ulOutSize == 0) return false;
    pszOut[0] = '\0';
    size_t ulLen = PLATFORM_TextLen(stFile.szIfRange);
    // Room for the NUL is included: the 10-character prefix and a 127-character validator make
    // 137, which fits in 138 bytes.
    if (ulLen == 0 || strlen(UPDATE_HTTP_IF_RANGE) + ulLen >= ulOutSize) return false;
    PLATFORM_CopyText(pszOut, ulOutSize, UPDATE_HTTP_IF_RANGE);
    PLATFORM_AppendText(pszOut, ulOutSize, std::string_view(stFile.szIfRange, ulLen));
    return true;
}

UPDATE_HTTP_RESUME_E UPDATE_HttpJudgeResume(const UPDATE_HTTP_FILE_S& stFile,
                                            const UPDATE_HTTP_ANSWER_S& stAnswer,
                                            uint64_t ullOffset, bool bIfRangeSent) {
    if (stAnswer.lStatus == 200) {
        return bIfRangeSent ? UPDATE_HTTP_RESUME_CHANGED : UPDATE_HTTP_RESUME_OTHER;
    }
    // A range that was taken has a first byte of 0 or more, so the cast is exact once
    // bContentRange holds. For offset 4096, "bytes 4096-9999/10000" goes on and "bytes
    // 0-9999/10000" does not.
    if (stAnswer.lStatus != 206 || !stAnswer.bContentRange ||
        static_cast<uint64_t>(stAnswer.llRangeFirst) != ullOffset) {
        return UPDATE_HTTP_RESUME_OTHER;
    }
    // Validators come before the total because a changed file can have the same length. One
    // missing on either side proves nothing and is skipped.
    if (stFile.szETag[0] && stAnswer.szETag[0] && strcmp(stFile.szETag, stAnswer.szETag) != 0) {
        return UPDATE_HTTP_RESUME_CHANGED;
    }
    if (stFile.szLastModified[0] && stAnswer.szLastModified[0] &&
        strcmp(stFile.szLastModified, stAnswer.szLastModified) != 0) {
        return UPDATE_HTTP_RESUME_CHANGED;
    }
    if (stFile.llTotal >= 0) {
        return stAnswer.llRangeTotal == stFile.llTotal ? UPDATE_HTTP_RESUME_SAME
                                                       : UPDATE_HTTP_RESUME_CHANGED;
    }
    // Without a first total only the server's own check of the validator
    // shows the part belongs to the same file.
    return bIfRangeSent ? UPDATE_HTTP_RESUME_SAME : UPDATE_HTTP_RESUME_CHANGED;
}
