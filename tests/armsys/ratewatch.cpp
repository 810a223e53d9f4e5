// ratewatch DIR NAME OUT: appends to OUT, for every closing of DIR/NAME
// after a write, the file's content as read right then (one line each),
// until it is ended by SIGTERM. Built for the board only, for the ARM
// system's guest: its BusyBox has no inotifyd. Every closing is an event of
// its own (the kernel queues them, it merges none of a file's close-writes
// that lie apart in time); the content read may already be that of a later
// write when writes follow each other quickly, never that of an earlier one.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: ratewatch DIR NAME OUT\n");
        return 2;
    }
    int fdNotify = inotify_init1(IN_CLOEXEC);
    if (fdNotify < 0 || inotify_add_watch(fdNotify, argv[1], IN_CLOSE_WRITE) < 0) {
        perror("ratewatch: inotify");
        return 1;
    }
    FILE* pstOut = fopen(argv[3], "ae");
    if (!pstOut) {
        perror("ratewatch: OUT");
        return 1;
    }
    setvbuf(pstOut, nullptr, _IOLBF, 0);
    std::string path = std::string(argv[1]) + "/" + argv[2];
    // Ready: the guest script starts the tool after this line.
    fprintf(stderr, "ratewatch: watching %s\n", path.c_str());
    alignas(struct inotify_event) char buf[sizeof(struct inotify_event) + NAME_MAX + 1];
    for (;;) {
        ssize_t n = read(fdNotify, buf, sizeof(buf));
        if (n <= 0) continue;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + ev->len;
            if (ev->len == 0 || strcmp(ev->name, argv[2]) != 0) continue;
            char szValue[64] = "";
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t lLen = fd >= 0 ? read(fd, szValue, sizeof(szValue) - 1) : -1;
            if (fd >= 0) close(fd);
            szValue[lLen > 0 ? lLen : 0] = '\0';
            szValue[strcspn(szValue, "\n")] = '\0';
            fprintf(pstOut, "%s\n", szValue);
        }
    }
}
