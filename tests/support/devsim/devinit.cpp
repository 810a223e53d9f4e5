// Process 1 of the simulated device.
//
// Usage (inside the device root): devinit LIMIT_SECONDS REBOOT_ON_TERM
//
// Reads the scenario from /.sandbox: "cmd" (NUL-separated argument vector,
// element 0 searched in PATH), "env" (NUL-separated environment), optional
// "stdin", and background commands "bg.N" (NUL-separated: program path, then
// the argument vector, so that argument 0 may differ from the program).
// Background commands are started first, each known to have replaced its
// image before the next starts. Then the scenario command runs with its
// standard output and error in /.sandbox/out/stdout and stderr.
//
// While it runs, init reaps every child, counts each SIGTERM it receives and
// records every value written to the watched files in /tmp. When the command
// ends (or the time limit passes, or with REBOOT_ON_TERM a SIGTERM arrives)
// it kills what is left and writes /.sandbox/out/init.result.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const kWatched[] = {"update_rate.log", "download_stat.log"};

std::string ReadFile(const char* pszPath, bool* pbOk = nullptr) {
    std::string s;
    int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (pbOk) *pbOk = fd >= 0;
    if (fd < 0) return s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

std::vector<std::string> SplitNul(const std::string& s) {
    std::vector<std::string> v;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\0', start);
        if (end == std::string::npos) end = s.size();
        v.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return v;
}

std::vector<char*> CArgs(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

void AppendFile(const char* pszPath, const std::string& s) {
    int fd = open(pszPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n = write(fd, s.data(), s.size());
    (void)n;
    close(fd);
}

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

sigset_t g_stHandled;

void Ignore(int) {}

// Starts pszPath with argv and envp; returns once the child has replaced its
// image (or failed to), so that it is visible under its new name.
pid_t Start(const char* pszPath, bool bSearch, std::vector<std::string> argv,
            std::vector<std::string> env, const char* pszIn, const char* pszOut,
            const char* pszErr) {
    int aiPipe[2];
    if (pipe2(aiPipe, O_CLOEXEC) != 0) return -1;
    std::vector<char*> pArgv = CArgs(argv);
    std::vector<char*> pEnv = CArgs(env);
    pid_t pid = fork();
    if (pid == 0) {
        close(aiPipe[0]);
        sigprocmask(SIG_UNBLOCK, &g_stHandled, nullptr);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        int fdIn = open(pszIn, O_RDONLY);
        int fdOut = open(pszOut, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fdErr = open(pszErr, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(127);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        environ = pEnv.data();
        if (bSearch)
            execvp(pszPath, pArgv.data());
        else
            execv(pszPath, pArgv.data());
        int iErr = errno;
        dprintf(2, "devinit: cannot run %s: %s\n", pszPath, strerror(iErr));
        ssize_t n = write(aiPipe[1], &iErr, sizeof(iErr));
        (void)n;
        _exit(127);
    }
    close(aiPipe[1]);
    if (pid > 0) {
        int iErr;
        while (read(aiPipe[0], &iErr, sizeof(iErr)) < 0 && errno == EINTR) {
        }
    }
    close(aiPipe[0]);
    return pid;
}

std::string Escape(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '\\')
            r += "\\\\";
        else if (c == '\n')
            r += "\\n";
        else if (c == '\t')
            r += "\\t";
        else
            r += c;
    }
    return r;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        fprintf(stderr, "usage: devinit LIMIT_SECONDS REBOOT_ON_TERM\n");
        return 2;
    }
    const double dLimit = atof(argv[1]);
    const bool bRebootOnTerm = atoi(argv[2]) != 0;

    sigemptyset(&g_stHandled);
    sigaddset(&g_stHandled, SIGCHLD);
    sigaddset(&g_stHandled, SIGTERM);
    sigaddset(&g_stHandled, SIGINT);
    sigaddset(&g_stHandled, SIGHUP);
    // Process 1 receives only signals it has a handler for; the handler never
    // runs since the signals are blocked and read from the signalfd.
    signal(SIGTERM, Ignore);
    signal(SIGINT, Ignore);
    signal(SIGHUP, Ignore);
    sigprocmask(SIG_BLOCK, &g_stHandled, nullptr);
    int fdSig = signalfd(-1, &g_stHandled, SFD_CLOEXEC | SFD_NONBLOCK);
    int fdNotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fdSig < 0 || fdNotify < 0) {
        perror("devinit");
        return 2;
    }
    inotify_add_watch(fdNotify, "/tmp", IN_CLOSE_WRITE | IN_MOVED_TO);

    std::vector<std::string> env = SplitNul(ReadFile("/.sandbox/env"));
    // A power cut of the MTD emulation (MTDEMU_OPS, MTDEMU_CUT) shows as the
    // file "<counter>.cut": the device goes down at once.
    std::string cutName;
    int iCutWatch = -1;
    for (const std::string& var : env) {
        if (var.compare(0, 11, "MTDEMU_OPS=") != 0) continue;
        std::string path = var.substr(11);
        size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size()) continue;
        cutName = path.substr(slash + 1) + ".cut";
        std::string dir = slash == 0 ? "/" : path.substr(0, slash);
        iCutWatch = inotify_add_watch(fdNotify, dir.c_str(), IN_CREATE);
    }
    bool bPowerCut = false;
    // The emulation ends every process of the device at the cut, once it
    // knows it runs in this namespace.
    if (iCutWatch >= 0) {
        char szNs[64];
        ssize_t n = readlink("/proc/self/ns/pid", szNs, sizeof(szNs) - 1);
        if (n > 0) env.push_back("MTDEMU_PIDNS=" + std::string(szNs, static_cast<size_t>(n)));
    }
    const char* pszIn = access("/.sandbox/stdin", F_OK) == 0 ? "/.sandbox/stdin" : "/dev/null";

    for (int i = 0;; ++i) {
        std::string path = "/.sandbox/bg." + std::to_string(i);
        bool bOk = false;
        std::vector<std::string> bg = SplitNul(ReadFile(path.c_str(), &bOk));
        if (!bOk) break;
        if (bg.size() < 2) continue;
        std::string prog = bg[0];
        bg.erase(bg.begin());
        std::string out = "/.sandbox/out/bg." + std::to_string(i);
        Start(prog.c_str(), false, bg, env, "/dev/null", (out + ".stdout").c_str(),
              (out + ".stderr").c_str());
    }

    std::vector<std::string> cmd = SplitNul(ReadFile("/.sandbox/cmd"));
    if (cmd.empty()) {
        fprintf(stderr, "devinit: no scenario command\n");
        return 2;
    }
    pid_t pidMain = Start(cmd[0].c_str(), true, cmd, env, pszIn, "/.sandbox/out/stdout",
                          "/.sandbox/out/stderr");

    const double dEnd = Now() + dLimit;
    int iStatus = -1;
    bool bMainDone = pidMain < 0;
    bool bTimeout = false;
    bool bRebooted = false;
    int iSigterms = 0;
    std::string senders;

    auto drainSignals = [&]() {
        struct signalfd_siginfo si;
        while (read(fdSig, &si, sizeof(si)) == static_cast<ssize_t>(sizeof(si))) {
            if (si.ssi_signo == SIGTERM) {
                ++iSigterms;
                senders += " " + std::to_string(si.ssi_pid);
                if (bRebootOnTerm) bRebooted = true;
            }
        }
        for (;;) {
            int st;
            pid_t pid = waitpid(-1, &st, WNOHANG);
            if (pid <= 0) break;
            if (pid == pidMain) {
                iStatus = st;
                bMainDone = true;
            }
        }
    };
    auto drainNotify = [&]() {
        alignas(struct inotify_event) char buf[8192];
        ssize_t n;
        while ((n = read(fdNotify, buf, sizeof(buf))) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<struct inotify_event*>(p);
                p += sizeof(struct inotify_event) + ev->len;
                if (ev->len == 0) continue;
                if (ev->wd == iCutWatch && cutName == ev->name) bPowerCut = true;
                for (const char* pszName : kWatched) {
                    if (strcmp(ev->name, pszName) != 0) continue;
                    std::string path = std::string("/tmp/") + pszName;
                    bool bOk = false;
                    std::string value = ReadFile(path.c_str(), &bOk);
                    if (bOk)
                        AppendFile("/.sandbox/out/watch.log",
                                   std::string(pszName) + "\t" + Escape(value) + "\n");
                }
            }
        }
    };

    while (!bMainDone && !bRebooted && !bPowerCut) {
        double dLeft = dEnd - Now();
        if (dLeft <= 0) {
            bTimeout = true;
            break;
        }
        struct pollfd afd[2] = {{fdSig, POLLIN, 0}, {fdNotify, POLLIN, 0}};
        int iWait = static_cast<int>(dLeft * 1000) + 1;
        if (poll(afd, 2, iWait) < 0 && errno != EINTR) break;
        drainNotify();
        drainSignals();
    }
    drainNotify();
    drainSignals();

    // The device goes down: everything else in the namespace ends now. The
    // scenario command may end only now (a power cut has killed it without
    // its end reaped yet, or this kill ends it): its status is kept all the
    // same, not only when it came before the loop ended.
    kill(-1, SIGKILL);
    for (;;) {
        int st;
        pid_t pid = waitpid(-1, &st, 0);
        if (pid < 0 && errno == EINTR) continue;
        if (pid < 0) break;
        if (pid == pidMain && !bMainDone) {
            iStatus = st;
            bMainDone = true;
        }
    }

    std::string result;
    result += "exited " + std::to_string(bMainDone && WIFEXITED(iStatus) ? 1 : 0) + "\n";
    result += "status " +
              std::to_string(bMainDone && WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1) + "\n";
    result += "signal " +
              std::to_string(bMainDone && WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : 0) + "\n";
    result += "sigterms " + std::to_string(iSigterms) + "\n";
    result += "senders" + senders + "\n";
    result += "timeout " + std::to_string(bTimeout ? 1 : 0) + "\n";
    result += "rebooted " + std::to_string(bRebooted ? 1 : 0) + "\n";
    result += "powercut " + std::to_string(bPowerCut ? 1 : 0) + "\n";
    AppendFile("/.sandbox/out/init.result", result);
    return 0;
}
