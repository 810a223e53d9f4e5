// The console confirmation asked before a boot loader is written: the
// terminal of standard input in raw mode, one line read with a small line
// editor (backspace, cursor keys swallowed), the terminal restored.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Size of the answer buffer: at most 511 characters and the NUL.
constexpr size_t UPDATE_ANSWER_SIZE = 512;

// State of the line editor over one line.
struct UPDATE_LINE_EDIT_S {
    size_t ulPos;   // write position in the answer buffer
    bool bEscape;   // an ESC was read
    bool bBracket;  // ESC followed by '[' was read
};

// What one byte did to the line.
enum UPDATE_LINE_KEY_E {
    UPDATE_LINE_GO_ON,  // keep reading
    UPDATE_LINE_END,    // carriage return: the text is terminated
};

// Applies one byte to the line in pszBuf (UPDATE_ANSWER_SIZE bytes) and puts
// what is to be echoed into szEcho (up to 3 bytes, *pulEchoLen of them).
// Pure: reads and writes nothing else.
UPDATE_LINE_KEY_E UPDATE_LineEditKey(UPDATE_LINE_EDIT_S* pstEdit, char* pszBuf, uint8_t ucChar,
                                     char (&szEcho)[3], size_t* pulEchoLen);

// Reads one line from iInFd into pszBuf (UPDATE_ANSWER_SIZE bytes), echoing
// to iOutFd, until a carriage return. 0 when the line ended with a carriage
// return; -1 when the input ended or failed first: the text then holds what
// was typed so far, and the caller must not take it as an answer.
int32_t UPDATE_ReadLineFd(int iInFd, int iOutFd, char* pszBuf);

// UPDATE_ReadLineFd on standard input and output.
int32_t UPDATE_ReadLine(char* pszBuf);

// 0 when the answer is exactly "yes" or "y", -1 for any other. Pure.
int32_t UPDATE_IsYes(const char* pszAnswer);

// Asks on iOutFd and reads the answer from the terminal iInFd, which is in
// raw mode only while the operator types. 0 for "yes" or "y" ended by a
// carriage return, -1 for any other answer and for an input that ends
// before a carriage return.
int32_t UPDATE_ConfirmOn(int iInFd, int iOutFd);

// UPDATE_ConfirmOn on standard input and output.
[[nodiscard]] int32_t UPDATE_Confirm();
