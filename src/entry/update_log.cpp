#include "entry/update_log.h"

#include <stdarg.h>
#include <time.h>

#include <vector>

FILE* g_pstLogFile = nullptr;
UPDATE_LOG_SINK_FN g_pfnLogSink = nullptr;

namespace {

// Formats into a stack buffer, or a heap buffer for long messages.
class FormattedText {
  public:
    FormattedText(const char* pszFmt, va_list ap) {
        va_list apCopy;
        va_copy(apCopy, ap);
        int iLen = vsnprintf(m_szSmall, sizeof(m_szSmall), pszFmt, apCopy);
        va_end(apCopy);
        if (iLen < 0) {
            m_szSmall[0] = '\0';
            return;
        }
        if (static_cast<size_t>(iLen) >= sizeof(m_szSmall)) {
            m_vLarge.resize(static_cast<size_t>(iLen) + 1);
            vsnprintf(m_vLarge.data(), m_vLarge.size(), pszFmt, ap);
        }
    }
    const char* c_str() const { return m_vLarge.empty() ? m_szSmall : m_vLarge.data(); }

  private:
    char m_szSmall[1024];
    std::vector<char> m_vLarge;
};

}  // namespace

void UPDATE_LogLine(bool bConsole, const char* pszModule, int iLine, const char* pszFmt, ...) {
    va_list ap;
    va_start(ap, pszFmt);
    FormattedText msg(pszFmt, ap);
    va_end(ap);

    if (g_pfnLogSink) {
        g_pfnLogSink(bConsole, msg.c_str());
        return;
    }
    FILE* pstLog = g_pstLogFile;
    if (pstLog) {
        time_t now = time(nullptr);
        struct tm stTm {};
        localtime_r(&now, &stTm);
        char szDate[12];
        char szTime[12];
        // Each text fits its 12 bytes for any real date; a cut text is harmless.
        if (snprintf(szDate, sizeof(szDate), "%.4d-%.2d-%.2d", stTm.tm_year + 1900, stTm.tm_mon + 1,
                     stTm.tm_mday) < 0) {
            szDate[0] = '\0';
        }
        if (snprintf(szTime, sizeof(szTime), "%.2d:%.2d:%.2d", stTm.tm_hour, stTm.tm_min,
                     stTm.tm_sec) < 0) {
            szTime[0] = '\0';
        }
        // One formatted write and one flush under the stream's lock, so that
        // the two threads never mix within a line.
        flockfile(pstLog);
        fprintf(pstLog, "%s %s[%s %d]%s", szDate, szTime, pszModule, iLine, msg.c_str());
        fflush(pstLog);
        funlockfile(pstLog);
    }
    if (bConsole) {
        fputs(msg.c_str(), stdout);
        fflush(stdout);
    }
}
