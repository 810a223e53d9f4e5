// A local user's moves in a race with the tool, at a point the scenario
// fixes rather than by chance:
//
//   fspause open PATH MARK
//     Watches PATH (a file or a directory) with fanotify. MARK.armed exists
//     once the watch is set. The first open of PATH by any process is held:
//     MARK.reached is created, and the open goes on once MARK.go exists.
//     Then the watch ends (later opens pass) and so does the program. The
//     open is held after PATH was looked up: the opener gets what had the
//     name, whatever the name stands for when it goes on.
//
//   fspause exchange UID A B
//     As user UID (its group too), exchanges the names A and B at once
//     (renameat2 with RENAME_EXCHANGE), as a local user swaps a directory
//     for a link in a loop. Status 0, or 1 with the error.
//
// "open" needs the rights of root (fanotify's permission events).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

bool Touch(const std::string& sPath) {
    int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int HoldFirstOpen(const char* pszPath, const std::string& sMark) {
    int fdGroup = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fdGroup < 0) {
        fprintf(stderr, "fspause: fanotify_init: %s\n", strerror(errno));
        return 1;
    }
    if (fanotify_mark(fdGroup, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, pszPath) != 0) {
        fprintf(stderr, "fspause: watch %s: %s\n", pszPath, strerror(errno));
        return 1;
    }
    if (!Touch(sMark + ".armed")) return 1;
    for (;;) {
        alignas(struct fanotify_event_metadata) char acBuf[4096];
        ssize_t lGot = read(fdGroup, acBuf, sizeof(acBuf));
        if (lGot < 0 && errno == EINTR) continue;
        if (lGot <= 0) return 1;
        bool bHeld = false;
        for (auto* pstEvent = reinterpret_cast<struct fanotify_event_metadata*>(acBuf);
             FAN_EVENT_OK(pstEvent, lGot); pstEvent = FAN_EVENT_NEXT(pstEvent, lGot)) {
            if (pstEvent->fd < 0) continue;
            if ((pstEvent->mask & FAN_OPEN_PERM) != 0) {
                if (!bHeld) {
                    bHeld = true;
                    Touch(sMark + ".reached");
                    struct stat stGo;
                    while (stat((sMark + ".go").c_str(), &stGo) != 0) usleep(1000);
                }
                struct fanotify_response stAnswer = {pstEvent->fd, FAN_ALLOW};
                if (write(fdGroup, &stAnswer, sizeof(stAnswer)) != sizeof(stAnswer)) return 1;
            }
            close(pstEvent->fd);
        }
        if (bHeld) return 0;
    }
}

int Exchange(const char* pszUid, const char* pszA, const char* pszB) {
    char* pszEnd = nullptr;
    long lUid = strtol(pszUid, &pszEnd, 10);
    if (!pszEnd || *pszEnd != '\0' || lUid < 0) return 2;
    if (setgid(static_cast<gid_t>(lUid)) != 0 || setuid(static_cast<uid_t>(lUid)) != 0) {
        fprintf(stderr, "fspause: become %ld: %s\n", lUid, strerror(errno));
        return 1;
    }
    if (syscall(SYS_renameat2, AT_FDCWD, pszA, AT_FDCWD, pszB, RENAME_EXCHANGE) != 0) {
        fprintf(stderr, "fspause: exchange %s %s: %s\n", pszA, pszB, strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "open") == 0) return HoldFirstOpen(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "exchange") == 0) return Exchange(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: fspause open PATH MARK | fspause exchange UID A B\n");
    return 2;
}
