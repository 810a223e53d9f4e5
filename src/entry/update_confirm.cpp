#include "entry/update_confirm.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "platform/io.h"

namespace {

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEscape = 27;

// Restores the saved terminal settings when the scope ends, whatever path
// leaves it; does nothing when the settings could not be read.
class TermiosRestore {
  public:
    explicit TermiosRestore(int iFd) : m_iFd(iFd) { m_bSaved = tcgetattr(iFd, &m_stSaved) == 0; }
    ~TermiosRestore() {
        if (m_bSaved) tcsetattr(m_iFd, TCSANOW, &m_stSaved);
    }
    TermiosRestore(const TermiosRestore&) = delete;
    TermiosRestore& operator=(const TermiosRestore&) = delete;

    // The saved settings, or zeroed settings when they could not be read.
    struct termios Saved() const {
        return m_stSaved;
    }

  private:
    int m_iFd;
    bool m_bSaved = false;
    struct termios m_stSaved {};
};

// Writes all of a text to a descriptor; a failed console write is dropped.
void WriteAll(int iFd, const char* pData, size_t ulLen) {
    (void)PLATFORM_WriteAll(iFd, pData, ulLen);
}

void WriteText(int iFd, const char* pszText) {
    WriteAll(iFd, pszText, strlen(pszText));
}

}  // namespace

UPDATE_LINE_KEY_E UPDATE_LineEditKey(UPDATE_LINE_EDIT_S* pstEdit, char* pszBuf, uint8_t ucChar,
                                     char (&szEcho)[3], size_t* pulEchoLen) {
    *pulEchoLen = 0;
    if (ucChar == kCarriageReturn) {
        pszBuf[pstEdit->ulPos] = '\0';
        return UPDATE_LINE_END;
    }
    if (ucChar == kBackspace) {
        if (pstEdit->ulPos > 0) {
            --pstEdit->ulPos;
            szEcho[0] = '\b';
            szEcho[1] = ' ';
            szEcho[2] = '\b';
            *pulEchoLen = 3;
        }
        return UPDATE_LINE_GO_ON;
    }
    if (ucChar == kEscape) {
        pstEdit->bEscape = true;
        return UPDATE_LINE_GO_ON;
    }
    if (ucChar == '[') {
        // A bracket is never part of the answer; after an ESC it opens a
        // cursor-key sequence.
        if (pstEdit->bEscape) pstEdit->bBracket = true;
        return UPDATE_LINE_GO_ON;
    }
    if (ucChar >= 'A' && ucChar <= 'D' && pstEdit->bBracket) {
        pstEdit->bEscape = false;
        pstEdit->bBracket = false;
        return UPDATE_LINE_GO_ON;
    }
    if (ucChar >= 32 && ucChar <= 126) {
        if (pstEdit->ulPos < UPDATE_ANSWER_SIZE - 1) {
            pszBuf[pstEdit->ulPos++] = static_cast<char>(ucChar);
            szEcho[0] = static_cast<char>(ucChar);
            *pulEchoLen = 1;
        }
        return UPDATE_LINE_GO_ON;
    }
    // Line feed, DEL, other control characters and bytes above 126.
    return UPDATE_LINE_GO_ON;
}

int32_t UPDATE_ReadLineFd(int iInFd, int iOutFd, char* pszBuf) {
    UPDATE_LINE_EDIT_S stEdit{};
    for (;;) {
        uint8_t ucChar = 0;
        ssize_t n = read(iInFd, &ucChar, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The input ended (or failed) before a carriage return: stop
            // reading instead of polling a closed input for ever.
            pszBuf[stEdit.ulPos] = '\0';
            return -1;
        }
        char szEcho[3];
        size_t ulEchoLen = 0;
        UPDATE_LINE_KEY_E enKey = UPDATE_LineEditKey(&stEdit, pszBuf, ucChar, szEcho, &ulEchoLen);
        if (ulEchoLen > 0) WriteAll(iOutFd, szEcho, ulEchoLen);
        if (enKey == UPDATE_LINE_END) return 0;
    }
}

int32_t UPDATE_ReadLine(char* pszBuf) {
    return UPDATE_ReadLineFd(STDIN_FILENO, STDOUT_FILENO, pszBuf);
}

int32_t UPDATE_IsYes(const char* pszAnswer) {
    return strcmp(pszAnswer, "yes") == 0 || strcmp(pszAnswer, "y") == 0 ? 0 : -1;
}

int32_t UPDATE_ConfirmOn(int iInFd, int iOutFd) {
    char szAnswer[UPDATE_ANSWER_SIZE] = {};
    int32_t lRead = -1;
    {
        TermiosRestore stRestore(iInFd);
        struct termios stWork = stRestore.Saved();
        stWork.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);

        // Whatever the log facility wrote to the console comes first.
        fflush(stdout);
        // One write, so that no line of the other thread comes in between.
        WriteText(iOutFd,
                  "\r\nplease make sure the device will not be powered off or rebooted while "
                  "updating!"
                  "\r\nplease confirm (y/n):");

        if (tcsetattr(iInFd, TCSAFLUSH, &stWork) != 0) {
            UPDATE_LOG_ONLY("Set Attributes First Failed!\n");
        }
        cfmakeraw(&stWork);
        if (tcsetattr(iInFd, TCSAFLUSH, &stWork) != 0) {
            UPDATE_LOG_ONLY("Set Attributes Second Failed!\n");
        }
        lRead = UPDATE_ReadLineFd(iInFd, iOutFd, szAnswer);
    }  // the saved settings are back from here on
    szAnswer[UPDATE_ANSWER_SIZE - 1] = '\0';
    if (lRead != 0) return -1;
    return UPDATE_IsYes(szAnswer);
}

int32_t UPDATE_Confirm() {
    return UPDATE_ConfirmOn(STDIN_FILENO, STDOUT_FILENO);
}
