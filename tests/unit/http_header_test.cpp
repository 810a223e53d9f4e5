// The answer headers of a download and the judgement of a resumed answer:
// pure functions over what a server sends, every case a line or an answer.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "acquire/update_http_header.h"

namespace {

// Replays the lines through one record that is reset once, so state carries from line to line and
// a later status line in the same list acts on what earlier lines left behind. An empty list
// returns the plain reset state, which the resume test uses as "no answer".
UPDATE_HTTP_ANSWER_S AnswerOf(const std::vector<std::string>& vLines) {
    UPDATE_HTTP_ANSWER_S stAnswer;
    UPDATE_HttpAnswerReset(&stAnswer);
    // The length goes along with the pointer, so a control byte or a bare carriage return inside a
    // line reaches the parser as part of the value.
    for (const std::string& s : vLines) UPDATE_HttpAnswerTakeLine(s.data(), s.size(), &stAnswer);
    return stAnswer;
}

// Takes the same path as a live answer: lines into an answer record, then the answer into the file
// record that later resumes are judged against.
UPDATE_HTTP_FILE_S FileOf(const std::vector<std::string>& vLines) {
    UPDATE_HTTP_FILE_S stFile;
    UPDATE_HttpFileOf(AnswerOf(vLines), &stFile);
    return stFile;
}

}  // namespace

TEST(HttpAnswer, KeepsStatusValidatorsAndLengthsOfTheLastAnswer) {
    // Two answers in one list. The second status line has to drop the "old" tag and the length 5
    // of the redirect. The names come in three spellings of case, and the tag has spaces on both
    // sides that must be trimmed while its quotes stay.
    UPDATE_HTTP_ANSWER_S st =
        AnswerOf({"HTTP/1.1 302 Found\r\n", "ETag: \"old\"\r\n", "Content-Length: 5\r\n", "\r\n",
                  "HTTP/1.1 200 OK\r\n", "etag:  \"v1\" \r\n",
                  "LAST-MODIFIED: Mon, 01 Dec 2026 10:00:00 GMT\r\n", "Content-Length: 300000\r\n",
                  "X-Other: 1\r\n", "\r\n"});
    EXPECT_EQ(st.lStatus, 200);
    EXPECT_STREQ(st.szETag, "\"v1\"");
    EXPECT_STREQ(st.szLastModified, "Mon, 01 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(st.llContentLength, 300000);
    EXPECT_FALSE(st.bContentRange);

    // An interim answer counts no more than a redirect; HTTP/2 has no phrase.
    st = AnswerOf({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/2 206\r\n",
                   "Content-Range: bytes 100-299/300\r\n"});
    EXPECT_EQ(st.lStatus, 206);
    EXPECT_TRUE(st.bContentRange);
    EXPECT_EQ(st.llRangeFirst, 100);
    EXPECT_EQ(st.llRangeTotal, 300);
    // An absent validator reads as an empty string and an absent length as -1, so a missing length
    // stays distinct from an announced length of 0.
    EXPECT_STREQ(st.szETag, "");
    EXPECT_EQ(st.llContentLength, -1);
}

// Each line follows a good 206 status line. A refused header leaves its fields at their reset
// values and the status at 206, while a malformed status line takes the status back to 0.
TEST(HttpAnswer, RefusesMalformedAndHostileValues) {
    struct Case {
        std::string sLine;
        long lStatus;
        int64_t llLength;
        bool bRange;
        int64_t llFirst, llTotal;
        const char* pszETag;
    };
    // With its two quotes this tag is longer than the validator buffer. It must be dropped whole,
    // since a shortened tag would compare as a different one.
    const std::string sLong(UPDATE_HTTP_VALIDATOR_SIZE, 'x');
    const Case aCases[] = {
        {"Content-Length: 12x\r\n", 206, -1, false, -1, -1, ""},
        {"Content-Length: -5\r\n", 206, -1, false, -1, -1, ""},
        {"Content-Length: 1234567890123456789\r\n", 206, -1, false, -1, -1, ""},
        {"Content-Length:\r\n", 206, -1, false, -1, -1, ""},
        {"Content-Range: bytes 10-20/*\r\n", 206, -1, true, 10, -1, ""},
        {"Content-Range: bytes */300\r\n", 206, -1, false, -1, -1, ""},
        {"Content-Range: bytes 20-10/300\r\n", 206, -1, false, -1, -1, ""},
        {"Content-Range: bytes 10-300/300\r\n", 206, -1, false, -1, -1, ""},
        {"Content-Range: items 10-20/300\r\n", 206, -1, false, -1, -1, ""},
        {"Content-Range: bytes 10-20/3a0\r\n", 206, -1, false, -1, -1, ""},
        {"ETag: \"a\rInjected: 1\"\r\n", 206, -1, false, -1, -1, ""},
        {"ETag: \"a\x01\"\r\n", 206, -1, false, -1, -1, ""},
        {"ETag: \"" + sLong + "\"\r\n", 206, -1, false, -1, -1, ""},
        {" \"folded\"\r\n", 206, -1, false, -1, -1, ""},
        {"ETag \"nocolon\"\r\n", 206, -1, false, -1, -1, ""},
        {"HTTP/1.1 2000 Odd\r\n", 0, -1, false, -1, -1, ""},
        {"HTTP/1.1 20 Odd\r\n", 0, -1, false, -1, -1, ""},
        {"HTTP/1.1\r\n", 0, -1, false, -1, -1, ""},
    };
    for (const Case& c : aCases) {
        // The valid status line comes first so that an expected 0 shows the bad second line
        // cleared it, not that it was never set.
        UPDATE_HTTP_ANSWER_S st = AnswerOf({"HTTP/1.1 206 Partial\r\n", c.sLine});
        EXPECT_EQ(st.lStatus, c.lStatus) << c.sLine;
        EXPECT_EQ(st.llContentLength, c.llLength) << c.sLine;
        EXPECT_EQ(st.bContentRange, c.bRange) << c.sLine;
        EXPECT_EQ(st.llRangeFirst, c.llFirst) << c.sLine;
        EXPECT_EQ(st.llRangeTotal, c.llTotal) << c.sLine;
        EXPECT_STREQ(st.szETag, c.pszETag) << c.sLine;
    }
}

TEST(HttpFile, IfRangeCarriesAStrongETagElseTheDateVerbatimElseNothing) {
    const std::string sDate = "Last-Modified: Mon, 01 Dec 2026 10:00:00 GMT\r\n";
    struct Case {
        std::vector<std::string> vLines;
        const char* pszIfRange;  // nullptr: no If-Range
        // -1 when the answer gives no usable total.
        int64_t llTotal;
    };
    // The date steps in when the tag is weak or unquoted. With such a tag and no date, or with a
    // quote inside the tag, no line is formed. For the 206 the total is 40 from its range, not the
    // 10 bytes of the part, and the length of the 404 page is not taken as a file size.
    const Case aCases[] = {
        {{"HTTP/1.1 200 OK\r\n", "ETag: \"v1\"\r\n", sDate, "Content-Length: 9\r\n"},
         "If-Range: \"v1\"",
         9},
        {{"HTTP/1.1 200 OK\r\n", "ETag: W/\"v1\"\r\n", sDate},
         "If-Range: Mon, 01 Dec 2026 10:00:00 GMT",
         -1},
        {{"HTTP/1.1 200 OK\r\n", "ETag: v1\r\n", sDate},
         "If-Range: Mon, 01 Dec 2026 10:00:00 GMT",
         -1},
        {{"HTTP/1.1 200 OK\r\n", "ETag: W/\"v1\"\r\n", "Content-Length: 9\r\n"}, nullptr, 9},
        {{"HTTP/1.1 200 OK\r\n", "ETag: \"a\"b\"\r\n"}, nullptr, -1},
        {{"HTTP/1.1 200 OK\r\n"}, nullptr, -1},
        // A first answer that was a part itself names its total in the range.
        {{"HTTP/1.1 206 Partial\r\n", "Content-Range: bytes 0-9/40\r\n", "Content-Length: 10\r\n"},
         nullptr,
         40},
        {{"HTTP/1.1 404 Not Found\r\n", "Content-Length: 30\r\n"}, nullptr, -1},
    };
    for (const Case& c : aCases) {
        UPDATE_HTTP_FILE_S stFile = FileOf(c.vLines);
        char szLine[UPDATE_HTTP_IF_RANGE_SIZE];
        bool bLine = UPDATE_HttpIfRangeLine(stFile, szLine, sizeof(szLine));
        EXPECT_EQ(bLine, c.pszIfRange != nullptr) << c.vLines[1 % c.vLines.size()];
        // The buffer must hold an empty string on refusal too, so a caller never meets
        // uninitialised bytes.
        EXPECT_STREQ(szLine, c.pszIfRange ? c.pszIfRange : "") << c.vLines[1 % c.vLines.size()];
        EXPECT_EQ(stFile.llTotal, c.llTotal) << c.vLines[1 % c.vLines.size()];
    }
    UPDATE_HTTP_FILE_S stFile = FileOf({"HTTP/1.1 200 OK\r\n", "ETag: \"v1\"\r\n"});
    // The line If-Range: "v1" has 10 + 4 = 14 characters and needs 15 bytes with its terminator,
    // so this buffer is exactly one short.
    char szSmall[14];
    EXPECT_FALSE(UPDATE_HttpIfRangeLine(stFile, szSmall, sizeof(szSmall)));
    EXPECT_STREQ(szSmall, "");
}

TEST(HttpResume, OnlyAPartOfTheSameFileIsTakenAndAChangedFileIsNamed) {
    // Four first answers: with a tag and a total, with a date and a total, with a total alone, and
    // with a tag but no total. They decide what a later part can be compared with.
    const UPDATE_HTTP_FILE_S stStrong =
        FileOf({"HTTP/1.1 200 OK\r\n", "ETag: \"v1\"\r\n", "Content-Length: 300\r\n"});
    const UPDATE_HTTP_FILE_S stDated =
        FileOf({"HTTP/1.1 200 OK\r\n", "Last-Modified: Mon, 01 Dec 2026 10:00:00 GMT\r\n",
                "Content-Length: 300\r\n"});
    const UPDATE_HTTP_FILE_S stBare = FileOf({"HTTP/1.1 200 OK\r\n", "Content-Length: 300\r\n"});
    const UPDATE_HTTP_FILE_S stNoTotal = FileOf({"HTTP/1.1 200 OK\r\n", "ETag: \"v1\"\r\n"});
    const std::string sPart = "HTTP/1.1 206 Partial Content\r\n";
    const std::string sRange = "Content-Range: bytes 100-299/300\r\n";
    struct Case {
        const char* pszName;
        const UPDATE_HTTP_FILE_S* pstFile;
        std::vector<std::string> vAnswer;
        // Whether the resuming request carried an If-Range line. It changes the meaning of a 200:
        // with the line it says the file changed, without it it says nothing about the file.
        bool bIfRange;
        UPDATE_HTTP_RESUME_E eVerdict;
    };
    // A validator missing from the part is no contradiction, but a differing one is. With no first
    // total the verdict rests on If-Range alone: the same answer is SAME when it was sent and
    // CHANGED when it was not.
    const Case aCases[] = {
        {"same ETag, same total",
         &stStrong,
         {sPart, sRange, "ETag: \"v1\"\r\n"},
         true,
         UPDATE_HTTP_RESUME_SAME},
        {"part without ETag", &stStrong, {sPart, sRange}, true, UPDATE_HTTP_RESUME_SAME},
        {"other ETag",
         &stStrong,
         {sPart, sRange, "ETag: \"v2\"\r\n"},
         true,
         UPDATE_HTTP_RESUME_CHANGED},
        {"other total",
         &stStrong,
         {sPart, "Content-Range: bytes 100-199/200\r\n"},
         true,
         UPDATE_HTTP_RESUME_CHANGED},
        {"unknown total",
         &stStrong,
         {sPart, "Content-Range: bytes 100-299/*\r\n"},
         true,
         UPDATE_HTTP_RESUME_CHANGED},
        {"200 to If-Range",
         &stStrong,
         {"HTTP/1.1 200 OK\r\n", "ETag: \"v2\"\r\n"},
         true,
         UPDATE_HTTP_RESUME_CHANGED},
        {"other date",
         &stDated,
         {sPart, sRange, "Last-Modified: Tue, 02 Dec 2026 10:00:00 GMT\r\n"},
         true,
         UPDATE_HTTP_RESUME_CHANGED},
        {"same date",
         &stDated,
         {sPart, sRange, "Last-Modified: Mon, 01 Dec 2026 10:00:00 GMT\r\n"},
         true,
         UPDATE_HTTP_RESUME_SAME},
        {"no validator, same total", &stBare, {sPart, sRange}, false, UPDATE_HTTP_RESUME_SAME},
        {"no validator, other total",
         &stBare,
         {sPart, "Content-Range: bytes 100-499/500\r\n"},
         false,
         UPDATE_HTTP_RESUME_CHANGED},
        {"200 without If-Range", &stBare, {"HTTP/1.1 200 OK\r\n"}, false, UPDATE_HTTP_RESUME_OTHER},
        {"no first total, If-Range held",
         &stNoTotal,
         {sPart, sRange},
         true,
         UPDATE_HTTP_RESUME_SAME},
        {"no first total, nothing to compare",
         &stNoTotal,
         {sPart, sRange},
         false,
         UPDATE_HTTP_RESUME_CHANGED},
        {"range from another offset",
         &stStrong,
         {sPart, "Content-Range: bytes 0-299/300\r\n"},
         true,
         UPDATE_HTTP_RESUME_OTHER},
        {"206 without a range", &stStrong, {sPart}, true, UPDATE_HTTP_RESUME_OTHER},
        {"error page",
         &stStrong,
         {"HTTP/1.1 416 Range Not Satisfiable\r\n"},
         true,
         UPDATE_HTTP_RESUME_OTHER},
        {"no answer", &stStrong, {}, true, UPDATE_HTTP_RESUME_OTHER},
    };
    for (const Case& c : aCases) {
        // The resume offset is 100 in each case, so a range that starts at 0 is OTHER even though
        // its total matches.
        EXPECT_EQ(UPDATE_HttpJudgeResume(*c.pstFile, AnswerOf(c.vAnswer), 100, c.bIfRange),
                  c.eVerdict)
            << c.pszName;
    }
}

TEST(HttpETag, StrongIsOneQuotedStringWithoutWeakPrefix) {
    EXPECT_TRUE(UPDATE_HttpIsStrongETag("\"abc\""));
    // An empty quoted string is still a strong tag.
    EXPECT_TRUE(UPDATE_HttpIsStrongETag("\"\""));
    EXPECT_FALSE(UPDATE_HttpIsStrongETag("W/\"abc\""));
    EXPECT_FALSE(UPDATE_HttpIsStrongETag("abc"));
    // A single quote both begins and ends the string, so a check of the two ends alone would
    // accept it. At least two characters are needed.
    EXPECT_FALSE(UPDATE_HttpIsStrongETag("\""));
    EXPECT_FALSE(UPDATE_HttpIsStrongETag("\"a\"b\""));
    EXPECT_FALSE(UPDATE_HttpIsStrongETag(""));
}
