// The floor of the cloud download: takes COUNT pauses of 1 ms the way the
// download takes one after every chunk (usleep(1000) with the thread's
// timer slack at 1 ns) and does nothing else.
//   pausefloor COUNT
// The time this program runs is the least time a download of COUNT chunks
// can take on this machine, with each pause's own overshoot included.
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char* pszEnd = nullptr;
    long lCount = argc == 2 ? strtol(argv[1], &pszEnd, 10) : -1;
    if (lCount < 0 || !pszEnd || *pszEnd != '\0') {
        fprintf(stderr, "usage: pausefloor COUNT\n");
        return 2;
    }
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    for (long i = 0; i < lCount; ++i) usleep(1000);
    return 0;
}
