// The log facility: a timestamped line in "/var/log/update.log" and the same
// message on the console.
//
// A source file that belongs to another module than "update" defines
// UPDATE_MODULE before its first include, e.g.
//     #define UPDATE_MODULE "ver_cmp"
#pragma once

#include <stdio.h>

#ifndef UPDATE_MODULE
#define UPDATE_MODULE "update"
#endif

// The open update log, or null. Opened and closed by the update run.
extern FILE* g_pstLogFile;

constexpr const char* UPDATE_LOG_PATH = "/var/log/update.log";

// Writes "%s %s[%s %d]" (date, time, module, line) and the message to the log
// file when it is open, as one write followed by a flush; with bConsole also
// writes the message to standard output and flushes it. No newline is added.
// A program that is not the device's tool (the host package tool) takes the
// messages itself: when set, every message goes to this function alone,
// never to the log file or standard output. bConsole tells a line of
// UPDATE_LOG from one of UPDATE_LOG_ONLY.
using UPDATE_LOG_SINK_FN = void (*)(bool bConsole, const char* pszMessage);
extern UPDATE_LOG_SINK_FN g_pfnLogSink;

void UPDATE_LogLine(bool bConsole, const char* pszModule, int iLine, const char* pszFmt, ...)
    __attribute__((format(printf, 4, 5)));

#define UPDATE_LOG(...) UPDATE_LogLine(true, UPDATE_MODULE, __LINE__, __VA_ARGS__)
#define UPDATE_LOG_ONLY(...) UPDATE_LogLine(false, UPDATE_MODULE, __LINE__, __VA_ARGS__)
