// The answer headers of a download: arbitrary bytes as two answers (the
// first of the file and a resumed one, split at the first NUL), each cut
// into lines at LF as libcurl's header callback hands them over. Whatever
// is kept goes back to the server in a request header, so it never holds a
// control character and always fits its buffer; the judgement of the
// resumed answer is one of its three verdicts.
#include <string.h>

#include "acquire/update_http_header.h"
#include "fuzz_support.h"

namespace {

void CheckKept(const char* psz, size_t ulSize) {
    size_t ulLen = strnlen(psz, ulSize);
    FUZZ_CHECK(ulLen < ulSize);
    for (size_t i = 0; i < ulLen; ++i) {
        unsigned char uc = static_cast<unsigned char>(psz[i]);
        FUZZ_CHECK(uc >= 0x20 && uc != 0x7f);
    }
}

UPDATE_HTTP_ANSWER_S Answer(const std::string& s) {
    UPDATE_HTTP_ANSWER_S stAnswer;
    UPDATE_HttpAnswerReset(&stAnswer);
    size_t ulStart = 0;
    while (ulStart < s.size()) {
        size_t ulEnd = s.find('\n', ulStart);
        ulEnd = ulEnd == std::string::npos ? s.size() : ulEnd + 1;
        // An exact-size copy: a read past the line is a report.
        std::unique_ptr<char[]> pLine(new char[ulEnd - ulStart]);
        memcpy(pLine.get(), s.data() + ulStart, ulEnd - ulStart);
        UPDATE_HttpAnswerTakeLine(pLine.get(), ulEnd - ulStart, &stAnswer);
        ulStart = ulEnd;
    }
    CheckKept(stAnswer.szETag, sizeof(stAnswer.szETag));
    CheckKept(stAnswer.szLastModified, sizeof(stAnswer.szLastModified));
    FUZZ_CHECK(stAnswer.llContentLength >= -1);
    if (stAnswer.bContentRange) {
        FUZZ_CHECK(stAnswer.llRangeFirst >= 0);
        FUZZ_CHECK(stAnswer.llRangeTotal == -1 || stAnswer.llRangeTotal > stAnswer.llRangeFirst);
    } else {
        FUZZ_CHECK(stAnswer.llRangeFirst == -1 && stAnswer.llRangeTotal == -1);
    }
    return stAnswer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    std::vector<std::string> vParts = fuzz::SplitAtNul(pData, ulSize, 2);
    UPDATE_HTTP_FILE_S stFile;
    UPDATE_HttpFileOf(Answer(vParts[0]), &stFile);
    CheckKept(stFile.szIfRange, sizeof(stFile.szIfRange));
    char szLine[UPDATE_HTTP_IF_RANGE_SIZE];
    bool bIfRange = UPDATE_HttpIfRangeLine(stFile, szLine, sizeof(szLine));
    CheckKept(szLine, sizeof(szLine));
    FUZZ_CHECK(bIfRange == (stFile.szIfRange[0] != '\0'));
    if (bIfRange)
        FUZZ_CHECK(strncmp(szLine, UPDATE_HTTP_IF_RANGE, strlen(UPDATE_HTTP_IF_RANGE)) == 0);
    UPDATE_HTTP_ANSWER_S stResumed = Answer(vParts.size() > 1 ? vParts[1] : std::string());
    UPDATE_HTTP_RESUME_E eVerdict = UPDATE_HttpJudgeResume(stFile, stResumed, 100, bIfRange);
    FUZZ_CHECK(eVerdict == UPDATE_HTTP_RESUME_SAME || eVerdict == UPDATE_HTTP_RESUME_CHANGED ||
               eVerdict == UPDATE_HTTP_RESUME_OTHER);
    // A part of the same file came from the offset asked.
    if (eVerdict == UPDATE_HTTP_RESUME_SAME) FUZZ_CHECK(stResumed.llRangeFirst == 100);
    return 0;
}
