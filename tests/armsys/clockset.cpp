// clockset SECONDS: sets the clock of the emulated ARM system to SECONDS
// since the epoch. The cases of dates after January 2038 need a clock past
// 2^31 seconds, which the guest's BusyBox (32-bit time_t) cannot set.
//
// Built for the board only, and it acts only inside the emulated system
// (where the guest script lies): under user emulation on the build machine it
// would set that machine's clock.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(time_t) == 8, "the clock past 2038 needs a 64-bit time_t");

namespace {

constexpr const char* kGuestMark = "/vm/guest.sh";

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        fprintf(stderr, "usage: clockset SECONDS\n");
        return 2;
    }
    if (access(kGuestMark, R_OK) != 0) {
        fprintf(stderr, "clockset: not inside the emulated system (no %s)\n", kGuestMark);
        return 2;
    }
    errno = 0;
    char* pszEnd = nullptr;
    long long llSeconds = strtoll(argv[1], &pszEnd, 10);
    if (errno != 0 || !pszEnd || *pszEnd != '\0' || llSeconds < 0) {
        fprintf(stderr, "clockset: bad number %s\n", argv[1]);
        return 2;
    }
    struct timespec stNow {};
    stNow.tv_sec = static_cast<time_t>(llSeconds);
    if (clock_settime(CLOCK_REALTIME, &stNow) != 0) {
        perror("clockset");
        return 1;
    }
    return 0;
}
