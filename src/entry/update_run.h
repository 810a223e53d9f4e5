// The update run: from the parsed command line to the exit status or the
// reboot of the device.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "entry/update_flow.h"  // the run's end, UPDATE_ReportResult
#include "entry/update_tmp_names.h"
#include "package/update_image.h"  // UPDATE_CoversAllSet, of the run's result report

struct UPDATE_PARAM_S;
struct UPDATE_PARSE_S;

// The reset interface of the board.
constexpr const char* UPDATE_RMC_PATH = "/proc/rmc/test";

// Runs the update tool on its own command line (argument 0 is the program
// name); pszExtra is the entry's cleared 512-byte extra-words buffer.
int32_t UPDATE_Run(int32_t argc, char* argv[], char* pszExtra);

// What a run does with its parsed command line.
enum class UPDATE_ROUTE_E {
    RUN,        // the request as parsed (extra words of a -loop run ignored)
    HAND_OVER,  // the hand-over path with the extra words
    REFUSE,     // a -loop command line that did not parse: usage text, -1
};

// A command line with extra words, or one that did not parse, is handed
// over to the package's tool, unless it holds -loop: a handed-over tool
// never hands over again, so that a word it does not know cannot start the
// tool again on itself. Its extra words are ignored; a -loop command line
// that did not parse ends as the hand-over would have ended it (its record
// holds only the defaults, which name no server). Pure.
UPDATE_ROUTE_E UPDATE_RouteRequest(const UPDATE_PARSE_S& stParse);

// A fix or an informational request: answered at once, before the
// relocation and without the log. Pure.
bool UPDATE_IsAnsweredAtOnce(const UPDATE_PARAM_S& stParam);

// The hand-over path: fetches the package, checks that its payload matches
// the checksum of its head, takes its update tool out and runs that tool on
// the package with the request's words. 0, or a failure value (-4 for a
// package whose payload does not match; the tool is then never started).
[[nodiscard]] int32_t UPDATE_HandOver(UPDATE_PARAM_S* pstParam, const char* pszExtra);

// 1 when the executable path is one a run may work from as it is
// ("/tmp/memupdate" or "/tmp/busybox"), else 0. Pure.
int32_t UPDATE_IsRelocated(const char* pszExePath);

// 0 when the tool already runs from "/tmp/memupdate" or "/tmp/busybox";
// otherwise copies itself there and replaces the process by the copy with
// the unchanged argv (no return on success); nonzero on failure.
[[nodiscard]] int32_t UPDATE_RelocateSelf(char* argv[]);

// Logs the start of a run: the command line with any password value masked,
// and the request's transfer settings (password masked) to the log only.
void UPDATE_ReportStart(int32_t argc, char* argv[], const UPDATE_PARAM_S* pstParam);

// Starts pfnThread(pArg) as a joinable thread whose id goes to *pstThread:
// the run joins it, so the request record and the log stay valid until the
// worker is done with them. 0, or -1 when the thread cannot be created.
[[nodiscard]] int32_t UPDATE_StartThread(void* (*pfnThread)(void*), void* pArg,
                                         pthread_t* pstThread);

// sync and SIGTERM to process 1 after 6, 2 and 1 seconds, then 'r' to the
// board's reset interface. Returns when the process still runs.
void UPDATE_Reboot();
