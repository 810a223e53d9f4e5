// The device's own tools, as recording doubles in one multi-call program:
// nandwrite, nandwrite_mboot, ubiupdatevol, loadtools, flash_tool, killall,
// mount, reboot, "/tmp/reboot" and pidof. The tool is chosen by argument 0
// ("/tmp/reboot" by its full path, the others by base name).
//
// Every call appends one JSON line {"tool":..,"argv":[..],"status":N,"pid":N}
// to /.sandbox/out/journal. The exit status comes from
// /.sandbox/tools/<tool> when that file exists ("statuses=1,1,0": call i gets
// element i, the last repeats; "delay=SECONDS": wait before exiting); else it
// is the tool's own outcome. Effects run only for a call whose status is 0.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Imitates several device programs, keeping a shared journal that also serves as the call counter.
// main locks the journal, counts the tool's earlier calls, picks a planned status by that number,
// runs the effect if allowed, appends its line and unlocks before it pauses or delays. The lock
// spans counting and appending, so two simultaneous calls cannot get the same number. The flash
// writers share the option parser and the range reader, while pidof and killall share the process
// search under /.proc.
constexpr const char* kJournal = "/.sandbox/out/journal";
constexpr const char* kProc = "/.proc";

// A missing file and an empty one both give an empty string; pbOk tells them apart, as it reports
// whether the open succeeded.
std::string ReadFile(const std::string& path, bool* pbOk = nullptr) {
    std::string s;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (pbOk) *pbOk = fd >= 0;
    if (fd < 0) return s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// write may accept only part of the data, so the loop goes on from where it stopped. A return of 0
// counts as failure, which prevents an endless loop.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool bOk = WriteAll(fd, data.data(), data.size());
    // close stands first in the condition so that the descriptor is released even after a failed
    // write, and an error reported by close counts too.
    return close(fd) == 0 && bOk;
}

const char* BaseName(const char* p) {
    const char* s = strrchr(p, '/');
    return s ? s + 1 : p;
}

std::string Json(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            r += buf;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "\"";
}

// Options of one tool: value of the option named after each flag.
struct Args {
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> opt;
    // The first occurrence of a repeated option wins. The pointer refers into opt, so it is valid
    // only while this Args exists and opt is unchanged.
    const std::string* Get(const char* name) const {
        for (const auto& kv : opt)
            if (kv.first == name) return &kv.second;
        return nullptr;
    }
};

// A flag listed in withValue takes the next argument whatever it looks like. Everything else lands
// in pos, including unknown flags and a listed flag at the very end. For example "--skip 4096 -s
// 100 VOL IMG" gives two options and two positions.
Args Parse(int argc, char* argv[], const std::vector<std::string>& withValue) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        if (std::find(withValue.begin(), withValue.end(), s) != withValue.end() && i + 1 < argc) {
            a.opt.emplace_back(s, argv[++i]);
        } else {
            a.pos.push_back(s);
        }
    }
    return a;
}

// A null p is refused, so the result of Get can be passed directly. Base 0 accepts prefixes:
// "0x800" gives 2048 and "010" gives 8. errno is cleared first because strtoul sets it on overflow
// but does not reset it on success.
bool Number(const std::string* p, unsigned long* pul) {
    if (!p) return false;
    char* end = nullptr;
    errno = 0;
    *pul = strtoul(p->c_str(), &end, 0);
    return errno == 0 && end && *end == '\0' && !p->empty();
}

// Bytes [off, off+len) of a file.
bool ReadRange(const std::string& path, unsigned long off, unsigned long len, std::string* out) {
    bool bOk = false;
    std::string all = ReadFile(path, &bOk);
    // Comparing len with the remainder avoids a wrap in off + len, and testing off first keeps the
    // subtraction from going below zero. With 100 bytes, off 90 and len 20 fail because only 10
    // remain.
    if (!bOk || off > all.size() || len > all.size() - off) return false;
    *out = all.substr(off, len);
    return true;
}

// Writes data from the start of an MTD device page by page, padding the last
// page with 0xFF and skipping blocks the device reports bad.
int WriteMtd(const char* tool, const std::string& dev, const std::string& data) {
    int fd = open(dev.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "%s: %s: %s\n", tool, dev.c_str(), strerror(errno));
        return 1;
    }
    struct mtd_info_user info;
    memset(&info, 0, sizeof(info));
    // A target that does not answer MEMGETINFO is written like a plain file: default page and
    // block sizes, no bad block query and practically no size limit.
    bool bMtd = ioctl(fd, MEMGETINFO, &info) == 0;
    unsigned long page = bMtd && info.writesize ? info.writesize : 0x800;
    unsigned long block = bMtd && info.erasesize ? info.erasesize : 0x20000;
    unsigned long size = bMtd ? info.size : ~0UL;
    std::string buf = data;
    // With 2048-byte pages, 5000 bytes leave 904 in the last page, so 1144 bytes are added and
    // three full pages are written.
    if (buf.size() % page) buf.append(page - buf.size() % page, '\xff');
    unsigned long pos = 0;
    // done counts image bytes and pos device bytes; they drift apart by one block for each bad
    // block skipped.
    for (size_t done = 0; done < buf.size(); done += page, pos += page) {
        // Asked only at a block start, and repeated so that adjacent bad blocks are all passed.
        // With 0x20000-byte blocks and block 1 bad, image byte 0x20000 goes to 0x40000. Running
        // past the end leaves the loop and is reported by the size check below.
        while (bMtd && pos % block == 0) {
            loff_t ofs = static_cast<loff_t>(pos);
            if (pos >= size || ioctl(fd, MEMGETBADBLOCK, &ofs) <= 0) break;
            pos += block;
        }
        if (pos + page > size) {
            fprintf(stderr, "%s: image does not fit into %s\n", tool, dev.c_str());
            close(fd);
            return 1;
        }
        if (lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0 ||
            !WriteAll(fd, buf.data() + done, page)) {
            fprintf(stderr, "%s: write %s at 0x%lx: %s\n", tool, dev.c_str(), pos, strerror(errno));
            close(fd);
            return 1;
        }
    }
    close(fd);
    return 0;
}

// The boot variant always writes /dev/mtd1 and ignores -o and -p; the other needs one of them and
// prefers -o. In both, -g is the offset and -l the length of the part taken from the -m file.
int NandWrite(const char* tool, int argc, char* argv[], bool bBoot) {
    Args a = Parse(argc, argv, {"-o", "-p", "-g", "-l", "-m"});
    unsigned long off = 0, len = 0;
    const std::string* file = a.Get("-m");
    std::string dev = "/dev/mtd1";
    if (!bBoot) {
        const std::string* d = a.Get("-o") ? a.Get("-o") : a.Get("-p");
        if (!d) {
            fprintf(stderr, "%s: no device\n", tool);
            return 1;
        }
        dev = *d;
    }
    std::string data;
    // The order matters: ReadRange may run only after both Number calls have filled off and len.
    if (!file || !Number(a.Get("-g"), &off) || !Number(a.Get("-l"), &len) ||
        !ReadRange(*file, off, len, &data)) {
        fprintf(stderr, "%s: bad arguments or source range\n", tool);
        return 1;
    }
    return WriteMtd(tool, dev, data);
}

int UbiUpdateVol(int argc, char* argv[]) {
    Args a = Parse(argc, argv, {"--skip", "-s"});
    unsigned long off = 0, len = 0;
    std::string data;
    if (a.pos.size() != 2 || !Number(a.Get("--skip"), &off) || !Number(a.Get("-s"), &len) ||
        !ReadRange(a.pos[1], off, len, &data)) {
        fprintf(stderr, "ubiupdatevol: bad arguments or source range\n");
        return 1;
    }
    // The first position is the volume and the second the image. The volume is replaced like an
    // ordinary file, without any UBI ioctl.
    return WriteFile(a.pos[0], data) ? 0 : 1;
}

// Keeps a copy of the file handed over, named after the call and its section.
int KeepCopy(const char* tool, int iCall, const std::string& file, const std::string& tag) {
    bool bOk = false;
    std::string data = ReadFile(file, &bOk);
    if (!bOk) {
        fprintf(stderr, "%s: %s: %s\n", tool, file.c_str(), strerror(errno));
        return 1;
    }
    std::string dir = std::string("/.sandbox/out/") + tool;
    // The result is ignored because the directory already exists after the first copy; a real
    // failure shows up in WriteFile. The call number in the name keeps repeated calls apart: the
    // third call with tag "boot" writes "2.boot".
    mkdir(dir.c_str(), 0755);
    return WriteFile(dir + "/" + std::to_string(iCall) + "." + tag, data) ? 0 : 1;
}

// The process matches the way BusyBox matches names: by its command name
// (not cut at 15 characters unless argument 1 confirms it), by argument 0,
// by the base name of argument 0 or of its executable.
bool Matches(const std::string& pid, const std::string& name) {
    std::string base = std::string(kProc) + "/" + pid;
    std::string comm = ReadFile(base + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::string cmdline = ReadFile(base + "/cmdline");
    // cmdline separates its arguments with NUL bytes. It is empty for a kernel thread, which then
    // can match only by comm or exe.
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    std::string argv1;
    if (argv0.size() + 1 < cmdline.size()) {
        argv1 = cmdline.substr(argv0.size() + 1);
        argv1 = argv1.substr(0, argv1.find('\0'));
    }
    // The kernel keeps at most 15 characters in comm, so a shorter one must equal the whole name.
    // A 15-character one may be cut: "update_watchdog" fits "update_watchdog_x" only if argument 1
    // has that full base name, as for a script run by an interpreter.
    if (!comm.empty() && comm.compare(0, 15, name, 0, 15) == 0 && name.compare(0, 15, comm) == 0) {
        if (comm.size() < 15 && comm == name) return true;
        if (comm.size() == 15 && !argv1.empty() && BaseName(argv1.c_str()) == name) return true;
    }
    if (!argv0.empty() && (argv0 == name || BaseName(argv0.c_str()) == name)) return true;
    char exe[4096];
    // readlink adds no terminator, hence the byte kept free for it.
    ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof(exe) - 1);
    if (n > 0) {
        exe[n] = '\0';
        if (BaseName(exe) == name) return true;
    }
    return false;
}

std::vector<long> FindPids(const std::string& name) {
    std::vector<long> pids;
    DIR* d = opendir(kProc);
    if (!d) return pids;
    long self = getpid();
    while (struct dirent* e = readdir(d)) {
        char* end;
        long pid = strtol(e->d_name, &end, 10);
        // Entries that are not plain numbers, such as "self", are skipped, and so is the calling
        // process.
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        if (Matches(e->d_name, name)) pids.push_back(pid);
    }
    closedir(d);
    // readdir promises no order, so sorting keeps the output repeatable.
    std::sort(pids.begin(), pids.end());
    return pids;
}

int Pidof(int argc, char* argv[]) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        // Names are handled in argument order, so a process that matches two of them is listed
        // twice.
        for (long pid : FindPids(argv[i])) {
            if (!line.empty()) line += ' ';
            line += std::to_string(pid);
        }
    }
    if (line.empty()) return 1;
    printf("%s\n", line.c_str());
    return 0;
}

int Killall(int argc, char* argv[]) {
    int sig = SIGTERM;
    bool bKilled = false;
    for (int i = 1; i < argc; ++i) {
        // A signal option applies only to the names after it; numeric forms such as "-9" go
        // through atoi.
        if (argv[i][0] == '-') {
            const char* p = argv[i] + 1;
            if (strcmp(p, "KILL") == 0)
                sig = SIGKILL;
            else if (strcmp(p, "TERM") == 0)
                sig = SIGTERM;
            else
                sig = atoi(p);
            continue;
        }
        for (long pid : FindPids(argv[i])) {
            // Process 1 is left alone. One successful kill is enough for status 0.
            if (pid != 1 && kill(static_cast<pid_t>(pid), sig) == 0) bKilled = true;
        }
    }
    return bKilled ? 0 : 1;
}

struct Plan {
    std::vector<int> statuses;
    double delay = 0;
    std::string pause;  // the first call creates PAUSE.reached, then waits for PAUSE.go
};

Plan ReadPlan(const std::string& tool) {
    Plan p;
    std::string key = tool;
    // The tool name must become a single file name: "/tmp/reboot" reads its plan from
    // "/.sandbox/tools/_tmp_reboot". Without that file the text is empty and the default Plan
    // remains.
    std::replace(key.begin(), key.end(), '/', '_');
    std::string conf = ReadFile("/.sandbox/tools/" + key);
    size_t start = 0;
    while (start < conf.size()) {
        size_t end = conf.find('\n', start);
        if (end == std::string::npos) end = conf.size();
        std::string line = conf.substr(start, end - start);
        start = end + 1;
        if (line.rfind("statuses=", 0) == 0) {
            const char* s = line.c_str() + 9;
            // "1,1,0" yields three elements, and an empty list none, which counts as unplanned.
            // The break ends the loop where strtol finds no number and s could not advance.
            while (*s) {
                char* e;
                p.statuses.push_back(static_cast<int>(strtol(s, &e, 10)));
                if (e == s) break;
                s = *e == ',' ? e + 1 : e;
            }
        } else if (line.rfind("delay=", 0) == 0) {
            p.delay = atof(line.c_str() + 6);
        } else if (line.rfind("pause=", 0) == 0) {
            p.pause = line.substr(6);
        }
    }
    return p;
}

int CountCalls(int fd, const std::string& tool) {
    std::string journal;
    char buf[65536];
    ssize_t n;
    // Reading moves the offset, which does no harm to the later write because the journal is
    // opened with O_APPEND.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof(buf))) > 0) journal.append(buf, static_cast<size_t>(n));
    // The closing quote and comma belong to the prefix, so "nandwrite" does not count the lines of
    // "nandwrite_mboot".
    std::string prefix = "{\"tool\":" + Json(tool) + ",";
    int iCount = 0;
    for (size_t pos = 0; pos < journal.size();) {
        if (journal.compare(pos, prefix.size(), prefix) == 0) ++iCount;
        size_t nl = journal.find('\n', pos);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return iCount;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The full path stays a name of its own, so "/tmp/reboot" and "reboot" have separate counts
    // and plans.
    std::string tool = strcmp(argv[0], "/tmp/reboot") == 0 ? "/tmp/reboot" : BaseName(argv[0]);

    int fdJournal = open(kJournal, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Held until the journal is closed below, so the effects of simultaneous calls also run one
    // after the other.
    if (fdJournal >= 0) flock(fdJournal, LOCK_EX);
    int iCall = fdJournal >= 0 ? CountCalls(fdJournal, tool) : 0;
    Plan plan = ReadPlan(tool);
    bool bPlanned = !plan.statuses.empty();
    int iStatus = 0;
    if (bPlanned) {
        // The index stops at the last element: with 1,1,0 calls 0 and 1 get 1, and call 2 and
        // later ones get 0.
        iStatus = plan.statuses[std::min(static_cast<size_t>(iCall), plan.statuses.size() - 1)];
    }

    if (!bPlanned || iStatus == 0) {
        int iOwn = 0;
        if (tool == "nandwrite")
            iOwn = NandWrite("nandwrite", argc, argv, false);
        else if (tool == "nandwrite_mboot")
            iOwn = NandWrite("nandwrite_mboot", argc, argv, true);
        else if (tool == "ubiupdatevol")
            iOwn = UbiUpdateVol(argc, argv);
        else if (tool == "loadtools")
            iOwn = argc == 3 ? KeepCopy("loadtools", iCall, argv[1], BaseName(argv[2])) : 1;
        else if (tool == "flash_tool")
            iOwn = argc == 3 && strcmp(argv[1], "w") == 0
                       ? KeepCopy("flash_tool", iCall, argv[2], BaseName(argv[2]))
                       : 1;
        else if (tool == "pidof")
            iOwn = Pidof(argc, argv);
        else if (tool == "killall")
            iOwn = Killall(argc, argv);
        // A planned 0 stands even if the effect failed. Tools without a branch above, such as
        // mount, keep iOwn at 0 and succeed.
        if (!bPlanned) iStatus = iOwn;
    }

    std::string line = "{\"tool\":" + Json(tool) + ",\"argv\":[";
    for (int i = 0; i < argc; ++i) line += (i ? "," : "") + Json(argv[i]);
    line +=
        "],\"status\":" + std::to_string(iStatus) + ",\"pid\":" + std::to_string(getpid()) + "}\n";
    if (fdJournal >= 0) {
        WriteAll(fdJournal, line.data(), line.size());
        // Closing drops the lock before the pause. Otherwise a tool called by the second process
        // would block on the journal, and PAUSE.go might never appear.
        close(fdJournal);
    }
    // Hands over the output of pidof before a pause or delay instead of at exit.
    fflush(stdout);
    if (!plan.pause.empty() && iCall == 0) {
        // The caller stands still in this call while a second process of the
        // scenario acts; nothing here depends on how long that takes.
        int fdMark = open((plan.pause + ".reached").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fdMark >= 0) close(fdMark);
        struct stat stGo;
        while (stat((plan.pause + ".go").c_str(), &stGo) != 0) usleep(1000);
    }
    if (plan.delay > 0) {
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(plan.delay);
        // nanosleep needs whole seconds and a remainder below one second: 1.5 becomes 1 and
        // 500000000.
        ts.tv_nsec = static_cast<long>((plan.delay - static_cast<double>(ts.tv_sec)) * 1e9);
        nanosleep(&ts, nullptr);
    }
    return iStatus;
}
