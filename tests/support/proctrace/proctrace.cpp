// Runs a command and records every process and thread of it as it ends,
// however briefly it lived, without changing the programs:
//   proctrace [-p PROCFS] -o RECORD -- PROGRAM [ARG...]
// The command and everything it starts (fork, vfork, clone) are traced
// (ptrace with PTRACE_O_TRACEEXIT): each one stops once just before its end,
// while its memory is still mapped, and its own figures are read then from
// PROCFS/PID/status (PROCFS is /proc unless given: the device sandbox has
// the kernel's procfs at /.proc). A process that is never waited for, or
// that lives for a millisecond, is recorded all the same; sampling /proc
// from outside cannot promise that.
//
// RECORD gets one JSON object per line:
//   {"event":"exec","pid":P,"ns":T,"exe":"/path","argv":[...]}
//   {"event":"exit","pid":P,"tgid":G,"ns":T,"status":S,"exe":"/path",
//    "argv":[...],"vmhwm_kib":K,"rss_anon_kib":A,"rss_file_kib":F}
// T is CLOCK_REALTIME in nanoseconds (comparable with file times), S the
// raw wait status of the end (exit code << 8, or the signal). VmHWM is the
// peak of the process's own memory since its last exec (the kernel keeps it
// per address space); threads share it, so the largest of a thread group's
// lines is the process's peak. The figures of a thread that ends while
// another thread of its group carries on still count. A thread that its
// group's end kills (exit_group, a fatal signal) may end without its stop,
// since the kernel takes no ptrace stop for a task with SIGKILL pending: the
// thread that ends the group is recorded, with the group's peak.
//
// proctrace ends when the command and every process it started have ended,
// with the command's status (128 + signal when it was killed). Signals sent
// to a traced process reach it unchanged.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct FileCloser {
    void operator()(FILE* pstFile) const {
        if (pstFile) fclose(pstFile);
    }
};

uint64_t RealtimeNs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The whole content of a (procfs) file; empty when it cannot be read.
std::string ReadAll(const std::string& path) {
    std::string data;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) data.append(buf, static_cast<size_t>(n));
    close(fd);
    return data;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

class Recorder {
  public:
    Recorder(std::string procfs, FILE* pstOut) : m_procfs(std::move(procfs)), m_pstOut(pstOut) {}

    // "exe" and "argv" of a process, as JSON members.
    std::string Identity(pid_t pid) const {
        std::string base = m_procfs + "/" + std::to_string(pid);
        char szExe[4096];
        ssize_t lLen = readlink((base + "/exe").c_str(), szExe, sizeof(szExe) - 1);
        std::string exe = lLen > 0 ? std::string(szExe, static_cast<size_t>(lLen)) : "";
        std::string cmdline = ReadAll(base + "/cmdline");
        std::string argv = "[";
        size_t ulStart = 0;
        while (ulStart < cmdline.size()) {
            size_t ulEnd = cmdline.find('\0', ulStart);
            if (ulEnd == std::string::npos) ulEnd = cmdline.size();
            if (argv.size() > 1) argv += ",";
            argv += JsonString(cmdline.substr(ulStart, ulEnd - ulStart));
            ulStart = ulEnd + 1;
        }
        return "\"exe\":" + JsonString(exe) + ",\"argv\":" + argv + "]";
    }

    void Exec(pid_t pid) {
        fprintf(m_pstOut, "{\"event\":\"exec\",\"pid\":%d,\"ns\":%llu,%s}\n", pid,
                static_cast<unsigned long long>(RealtimeNs()), Identity(pid).c_str());
    }

    void Exit(pid_t pid, unsigned long ulStatus) {
        uint64_t ullNs = RealtimeNs();
        std::string status = ReadAll(m_procfs + "/" + std::to_string(pid) + "/status");
        fprintf(m_pstOut,
                "{\"event\":\"exit\",\"pid\":%d,\"tgid\":%ld,\"ns\":%llu,\"status\":%lu,%s,"
                "\"vmhwm_kib\":%ld,\"rss_anon_kib\":%ld,\"rss_file_kib\":%ld}\n",
                pid, Field(status, "Tgid:"), static_cast<unsigned long long>(ullNs), ulStatus,
                Identity(pid).c_str(), Field(status, "VmHWM:"), Field(status, "RssAnon:"),
                Field(status, "RssFile:"));
    }

  private:
    // The number after "Name:" at the start of a line of a status file; -1
    // when there is none (a kernel thread has no memory figures).
    static long Field(const std::string& status, const char* pszName) {
        std::string key = std::string("\n") + pszName;
        size_t ulAt = ("\n" + status).find(key);
        if (ulAt == std::string::npos) return -1;
        return strtol(status.c_str() + ulAt + key.size() - 1, nullptr, 10);
    }

    std::string m_procfs;
    FILE* m_pstOut;
};

int Usage() {
    fprintf(stderr, "usage: proctrace [-p PROCFS] -o RECORD -- PROGRAM [ARG...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string procfs = "/proc";
    const char* pszOut = nullptr;
    int iArg = 1;
    for (; iArg < argc; ++iArg) {
        std::string arg = argv[iArg];
        if (arg == "--") {
            ++iArg;
            break;
        }
        if (iArg + 1 >= argc) return Usage();
        if (arg == "-p") {
            procfs = argv[++iArg];
        } else if (arg == "-o") {
            pszOut = argv[++iArg];
        } else {
            return Usage();
        }
    }
    if (!pszOut || iArg >= argc) return Usage();
    std::unique_ptr<FILE, FileCloser> out(fopen(pszOut, "we"));
    if (!out) {
        fprintf(stderr, "proctrace: %s: %s\n", pszOut, strerror(errno));
        return 2;
    }
    setvbuf(out.get(), nullptr, _IOLBF, 0);

    pid_t pidCommand = fork();
    if (pidCommand < 0) {
        perror("proctrace: fork");
        return 2;
    }
    if (pidCommand == 0) {
        // Stopped until the tracer has set its options, so that the
        // command's very first fork is traced as well.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        raise(SIGSTOP);
        execvp(argv[iArg], argv + iArg);
        fprintf(stderr, "proctrace: %s: %s\n", argv[iArg], strerror(errno));
        _exit(127);
    }
    int iStatus = 0;
    if (waitpid(pidCommand, &iStatus, 0) != pidCommand || !WIFSTOPPED(iStatus)) {
        fprintf(stderr, "proctrace: the command did not stop for tracing\n");
        return 2;
    }
    const long lOptions = PTRACE_O_TRACEEXIT | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                          PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SETOPTIONS, pidCommand, nullptr, reinterpret_cast<void*>(lOptions)) != 0) {
        perror("proctrace: PTRACE_SETOPTIONS");
        kill(pidCommand, SIGKILL);
        return 2;
    }
    Recorder recorder(procfs, out.get());
    ptrace(PTRACE_CONT, pidCommand, nullptr, nullptr);

    // Tracees seen so far: a new one's first stop is the SIGSTOP the kernel
    // gives every automatically traced child, which is not delivered.
    std::set<pid_t> seen = {pidCommand};
    int iCommandStatus = -1;
    for (;;) {
        int st;
        pid_t pid = waitpid(-1, &st, __WALL);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;  // ECHILD: no tracee is left
        }
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            seen.erase(pid);
            if (pid == pidCommand) iCommandStatus = st;
            continue;
        }
        if (!WIFSTOPPED(st)) continue;
        int iSignal = WSTOPSIG(st);
        int iEvent = st >> 16;
        int iDeliver = 0;
        if (iEvent == PTRACE_EVENT_EXIT) {
            unsigned long ulExit = 0;
            ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &ulExit);
            recorder.Exit(pid, ulExit);
        } else if (iEvent == PTRACE_EVENT_EXEC) {
            recorder.Exec(pid);
        } else if (iEvent != 0) {
            // fork, vfork, clone: the new tracee reports on its own.
        } else if (seen.insert(pid).second && iSignal == SIGSTOP) {
            // The new tracee's initial stop.
        } else {
            siginfo_t info;
            // A signal on its way to the tracee goes on to it; a group stop
            // (no signal information) is simply resumed.
            if (ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) == 0) iDeliver = iSignal;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(iDeliver)));
    }
    if (iCommandStatus < 0) return 2;
    if (WIFSIGNALED(iCommandStatus)) return 128 + WTERMSIG(iCommandStatus);
    return WEXITSTATUS(iCommandStatus);
}
