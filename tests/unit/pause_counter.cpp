/*
 * Adds each requested pause to one process-wide atomic total that starts at zero and is never
 * reset.
 */
#include "pause_counter.h"

#include <atomic>

#include "platform/pause.h"

namespace {

std::atomic<unsigned int> g_uiPausedSeconds{0};

}  // namespace

void PLATFORM_PauseSeconds(unsigned int uiSeconds) {
    g_uiPausedSeconds += uiSeconds;
}

unsigned int PausedSeconds() {
    return g_uiPausedSeconds;
}
