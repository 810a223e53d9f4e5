// asuser UID PROGRAM [ARG...]
// Runs PROGRAM as the user UID (group UID, no supplementary groups), as a
// local user of the device would run it. Needs the rights of root to
// change. The device's preloaded emulation stays with root's programs (it
// opens the flash image, which the user cannot): PROGRAM starts without
// LD_PRELOAD. Status 127 when the change or the start fails.
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: asuser UID PROGRAM [ARG...]\n");
        return 2;
    }
    char* pszEnd = nullptr;
    unsigned long ulId = strtoul(argv[1], &pszEnd, 10);
    if (!pszEnd || *pszEnd != '\0' || ulId == 0) {
        fprintf(stderr, "asuser: bad uid %s\n", argv[1]);
        return 2;
    }
    const uid_t uid = static_cast<uid_t>(ulId);
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
        perror("asuser");
        return 127;
    }
    unsetenv("LD_PRELOAD");
    execv(argv[2], argv + 2);
    perror("asuser");
    return 127;
}
