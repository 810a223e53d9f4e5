/*
 * Sleeps in the calling thread; a caught signal can end it early.
 */
#include "platform/pause.h"

#include <unistd.h>

void PLATFORM_PauseSeconds(unsigned int uiSeconds) {
    sleep(uiSeconds);
}
