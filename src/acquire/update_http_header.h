// The answer headers a download reads to resume only onto the same file: the
// status line, the validators (ETag, Last-Modified) and the lengths
// (Content-Length, Content-Range), taken one line at a time as libcurl's
// header callback hands them over, and the judgement of a resumed answer
// against the first answer of the file. Pure functions of their arguments:
// every byte comes from a server and is treated as hostile.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Room for a validator kept for the If-Range header, its NUL included. A
// longer one is not kept (a cut validator would name another file).
constexpr size_t UPDATE_HTTP_VALIDATOR_SIZE = 128;
// The request header that carries the first answer's validator.
constexpr const char* UPDATE_HTTP_IF_RANGE = "If-Range: ";
// Room for the whole If-Range header line, its NUL included.
constexpr size_t UPDATE_HTTP_IF_RANGE_SIZE = 10 + UPDATE_HTTP_VALIDATOR_SIZE;

// What one answer (the last status line and the headers after it) said.
// Lengths are -1 where the answer gave none or gave one that is no number.
struct UPDATE_HTTP_ANSWER_S {
    long lStatus;                                     // 0 until a status line came
    char szETag[UPDATE_HTTP_VALIDATOR_SIZE];          // as sent, "" when none or unusable
    char szLastModified[UPDATE_HTTP_VALIDATOR_SIZE];  // as sent, "" when none or unusable
    int64_t llContentLength;
    bool bContentRange;    // a "bytes FIRST-LAST/TOTAL" range was given
    int64_t llRangeFirst;  // first byte of the range, -1 without one
    int64_t llRangeTotal;  // TOTAL of the range, -1 for "*" or without one
};

// The file as its first answer described it: the validator resumed
// attempts send in If-Range ("" when it has none that may be sent), both
// validators as sent, and its total length (-1 unknown).
struct UPDATE_HTTP_FILE_S {
    char szIfRange[UPDATE_HTTP_VALIDATOR_SIZE];
    char szETag[UPDATE_HTTP_VALIDATOR_SIZE];
    char szLastModified[UPDATE_HTTP_VALIDATOR_SIZE];
    int64_t llTotal;
};

// What a resumed attempt's answer shows.
enum UPDATE_HTTP_RESUME_E {
    UPDATE_HTTP_RESUME_SAME = 0,  // a part of the same file, from the offset asked
    UPDATE_HTTP_RESUME_CHANGED,   // another file: the download starts again from byte 0
    UPDATE_HTTP_RESUME_OTHER,     // no part at all (no answer, an error status, a
                                  // range not from the offset): judged as before
};

// Clears the answer: no status, no validators, no lengths.
void UPDATE_HttpAnswerReset(UPDATE_HTTP_ANSWER_S* pstAnswer);

// Takes one header line (pLine, ulLen bytes, not NUL-terminated, usually
// ending in CR LF) into the answer. A status line ("HTTP/...") starts a new
// answer (after a redirect or an interim 1xx only the last one counts);
// ETag, Last-Modified, Content-Length and Content-Range (names in any case)
// are kept; other lines, continuation lines and values with control
// characters, or too long to keep whole, are left out.
void UPDATE_HttpAnswerTakeLine(const char* pLine, size_t ulLen, UPDATE_HTTP_ANSWER_S* pstAnswer);

// Whether the ETag is a strong one: a quoted string ("..." without a W/
// prefix), the only kind If-Range may carry.
bool UPDATE_HttpIsStrongETag(const char* pszETag);

// The file as described by its first answer: the total is a 200's
// Content-Length (or a range's total); If-Range carries the strong ETag,
// else the Last-Modified text verbatim, else nothing.
void UPDATE_HttpFileOf(const UPDATE_HTTP_ANSWER_S& stAnswer, UPDATE_HTTP_FILE_S* pstFile);

// Forms "If-Range: VALIDATOR" into pszOut (UPDATE_HTTP_IF_RANGE_SIZE bytes).
// false (and "" in pszOut) when the file has no validator to send.
bool UPDATE_HttpIfRangeLine(const UPDATE_HTTP_FILE_S& stFile, char* pszOut, size_t ulOutSize);

// Judges the answer to a request for the bytes from ullOffset on, sent with
// If-Range when bIfRangeSent. The same file: a 206 whose range starts at the
// offset, whose validators, where both answers gave one, are the first
// answer's, and whose total is the first answer's; where the first answer
// gave no total, only a 206 to If-Range (the server checked the validator).
// Another file: such a 206 with other validators or another or no total,
// or without a first total and without If-Range (nothing shows it is the
// same file); and a 200 to a request with If-Range (the server's way of
// saying the validator no longer holds). Anything else is no part at all.
UPDATE_HTTP_RESUME_E UPDATE_HttpJudgeResume(const UPDATE_HTTP_FILE_S& stFile,
                                            const UPDATE_HTTP_ANSWER_S& stAnswer,
                                            uint64_t ullOffset, bool bIfRangeSent);
