// MTD character-device emulation for tests, loaded with LD_PRELOAD. Paths
// declared in the file named by MTDEMU_CONFIG behave like the kernel's MTD
// devices (see README.md); every other descriptor passes through untouched.
//
// An emulated descriptor is a real descriptor of the device's backing image,
// so the process owns a real open file; the device position, access mode and
// geometry are kept here and data moves with pread/pwrite at the window's
// offset in the image. Each erase or write holds an exclusive flock on the
// image, so processes working on the same images in turn (or at once) see
// whole operations.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int MTDEMU_MISUSE = 125;
constexpr unsigned long MTDEMU_NVRAM_SET = 0x40615;
constexpr unsigned int MTDEMU_MTD_MAJOR = 90;

struct NvramRecord {
    char szName[64];
    char szValue[1024];
};
static_assert(sizeof(NvramRecord) == 1088, "nvram request record");

enum class Kind { Nor, Nand, Nvram };

struct Device {
    std::string path;
    int line = 0;
    bool hasType = false;
    Kind kind = Kind::Nor;
    uint64_t size = 0, erasesize = 0, writesize = 0;
    bool hasSize = false, hasErase = false, hasWrite = false;
    std::string image;  // backing file (a window: its root's)
    std::string parentPath;
    Device* parent = nullptr;
    uint64_t offset = 0;  // within the parent
    uint64_t base = 0;    // within the image
    std::vector<uint64_t> bad, failErase, failWrite, corruptWrite;
    uint64_t failEraseFirst = 0, failWriteFirst = 0;
    uint64_t killAfter = 0;        // SIGKILL right after this many erases and writes
    mutable uint64_t opsDone = 0;  // erases and writes of this process (kill_after)
    std::string state;
    bool badblockIoctl = true, unlockOk = true;
    std::string log;  // nvram
};

struct Handle {
    Device* dev = nullptr;
    uint64_t pos = 0;
    int accmode = O_RDWR;
};

struct Real {
    int (*open)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*close)(int);
    ssize_t (*read)(int, void*, size_t);
    ssize_t (*write)(int, const void*, size_t);
    ssize_t (*pread)(int, void*, size_t, off_t);
    ssize_t (*pwrite)(int, const void*, size_t, off_t);
    off_t (*lseek)(int, off_t, int);
    off64_t (*lseek64)(int, off64_t, int);
    int (*fstat)(int, struct stat*);
    int (*fstat64)(int, struct stat64*);
    int (*stat)(const char*, struct stat*);
    int (*stat64)(const char*, struct stat64*);
    int (*ioctl)(int, unsigned long, ...);
    int (*dup)(int);
    int (*dup2)(int, int);
    int (*dup3)(int, int, int);
    int (*fcntl)(int, int, ...);
    int (*fcntl64)(int, int, ...);
    int (*statfs)(const char*, struct statfs*);
    int (*statfs64)(const char*, struct statfs64*);
    int (*kill)(pid_t, int);
};

// Never destroyed: descriptors are still closed by exit handlers after
// static destructors would have run.
Real g_real;
std::vector<Device>* g_devices;
std::vector<Handle>* g_handles;
std::atomic<int> g_openHandles{0};
std::string* g_trace;
std::string* g_configPath;
// Power cuts (MTDEMU_OPS, MTDEMU_CUT): the counter file of every erase and
// write on any emulated device in any process, and the operation after which
// the power goes (0: none, only counted).
std::string* g_opsPath;
uint64_t g_cutAfter = 0;
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

// Write taps (MTDEMU_TAP="PATH=RECORD[;PATH=RECORD...]"): every opening of
// PATH for writing records what was written through it, one line appended to
// RECORD when its last descriptor closes. Duplicates (dup, dup2, dup3,
// fcntl F_DUPFD) share the opening, as a shell's redirection writes through
// one. Scenarios read every value a status file held, in order, however fast
// the writer rewrites it. RECORD.held gets what the whole file held right
// after that close (a rewrite that left bytes of a longer value behind shows
// there).
struct Tap {
    std::string path, record;
};
struct TapOpening {
    const Tap* tap = nullptr;
    std::string data;
    int descriptors = 0;
};
std::vector<Tap>* g_taps;
std::vector<TapOpening*>* g_tapHandles;  // by descriptor
std::atomic<int> g_openTaps{0};          // descriptors with a tap

// A file whose statfs reports a chosen type (MTDEMU_FSTYPE="DIR=MAGIC[;...]"):
// a stick of a given file system on any host.
struct FsType {
    std::string dir;
    long magic = 0;
};
std::vector<FsType>* g_fsTypes;

// Signals to process 1 (MTDEMU_SIGNAL_TAP=RECORD): each one sent appends
// "SENDER-PID SIGNAL" to RECORD. Standard signals pending at once merge in
// the receiver; the record counts every sending.
std::string* g_signalTap;

// A pause in the reading of one file (MTDEMU_READ_PAUSE="PATH@OFFSET@MARK"):
// the first read through a descriptor of the file that PATH named when the
// process started, at or past OFFSET, creates MARK.reached and waits until
// MARK.go exists, once over all processes (the first to create
// MARK.reached). A second process of a scenario changes the file's names in
// between at a point fixed by the read, not by time.
struct ReadPause {
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t offset = 0;
    std::string mark;
};
ReadPause* g_readPause;
std::atomic<bool> g_readPaused{false};
pthread_once_t g_once = PTHREAD_ONCE_INIT;

template <typename F>
void Resolve(F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

[[noreturn]] void Misuse(int line, const std::string& what) {
    fprintf(stderr, "mtdemu: %s:%d: %s\n", g_configPath ? g_configPath->c_str() : "", line,
            what.c_str());
    _exit(MTDEMU_MISUSE);
}

bool ParseNumber(std::string_view text, uint64_t* value) {
    std::string s(text);
    if (s.empty() || s[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    *value =
        strtoull(s.c_str(), &end, s.size() > 1 && s[0] == '0' && (s[1] | 0x20) == 'x' ? 16 : 10);
    return errno == 0 && *end == '\0';
}

uint64_t Number(const Device& d, std::string_view key, std::string_view text) {
    uint64_t value = 0;
    if (!ParseNumber(text, &value)) {
        Misuse(d.line, "bad number '" + std::string(text) + "' for " + std::string(key));
    }
    return value;
}

std::vector<uint64_t> NumberList(const Device& d, std::string_view key, std::string_view text) {
    std::vector<uint64_t> list;
    while (true) {
        size_t comma = text.find(',');
        list.push_back(Number(d, key, text.substr(0, comma)));
        if (comma == std::string_view::npos) return list;
        text.remove_prefix(comma + 1);
    }
}

bool Yes(const Device& d, std::string_view key, std::string_view text, std::string_view no) {
    if (text == "yes" || text == "ok") return true;
    if (text == no) return false;
    Misuse(d.line, "bad value '" + std::string(text) + "' for " + std::string(key));
}

void SetKey(Device& d, std::string_view key, std::string_view value) {
    if (key == "type") {
        d.hasType = true;
        if (value == "nor") {
            d.kind = Kind::Nor;
        } else if (value == "nand") {
            d.kind = Kind::Nand;
        } else if (value == "nvram") {
            d.kind = Kind::Nvram;
        } else {
            Misuse(d.line, "unknown type '" + std::string(value) + "'");
        }
    } else if (key == "size") {
        d.size = Number(d, key, value);
        d.hasSize = true;
    } else if (key == "erasesize") {
        d.erasesize = Number(d, key, value);
        d.hasErase = true;
    } else if (key == "writesize") {
        d.writesize = Number(d, key, value);
        d.hasWrite = true;
    } else if (key == "image") {
        d.image = value;
    } else if (key == "parent") {
        d.parentPath = value;
    } else if (key == "offset") {
        d.offset = Number(d, key, value);
    } else if (key == "bad") {
        d.bad = NumberList(d, key, value);
    } else if (key == "badblock_ioctl") {
        d.badblockIoctl = Yes(d, key, value, "no");
    } else if (key == "unlock") {
        d.unlockOk = Yes(d, key, value, "fail");
    } else if (key == "fail_erase") {
        d.failErase = NumberList(d, key, value);
    } else if (key == "fail_write") {
        d.failWrite = NumberList(d, key, value);
    } else if (key == "corrupt_write") {
        d.corruptWrite = NumberList(d, key, value);
    } else if (key == "fail_erase_first") {
        d.failEraseFirst = Number(d, key, value);
    } else if (key == "fail_write_first") {
        d.failWriteFirst = Number(d, key, value);
    } else if (key == "kill_after") {
        d.killAfter = Number(d, key, value);
    } else if (key == "state") {
        d.state = value;
    } else if (key == "log") {
        d.log = value;
    } else {
        Misuse(d.line, "unknown key '" + std::string(key) + "'");
    }
}

// A backing image stores each byte of flash inverted (XOR 0xFF): erased
// flash is zeros, which a hole of a sparse file reads as. A new chip is a
// file of its size with nothing written, an erase punches a hole.
constexpr unsigned char MTDEMU_STORED_XOR = 0xff;

unsigned char StoredByte(unsigned char flash) {
    return flash ^ MTDEMU_STORED_XOR;
}

// The image holds at least `size` bytes; what is added reads as erased flash.
// It is stored inverted (see StoredByte), so the added length is a hole that
// costs neither a write nor disk space.
void PrepareImage(const Device& d) {
    int fd = g_real.open(d.image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Misuse(d.line, "image " + d.image + ": " + strerror(errno));
    flock(fd, LOCK_EX);
    struct stat st;
    g_real.fstat(fd, &st);
    if (static_cast<uint64_t>(st.st_size) < d.size && ftruncate(fd, static_cast<off_t>(d.size))) {
        Misuse(d.line, "image " + d.image + ": " + strerror(errno));
    }
    flock(fd, LOCK_UN);
    g_real.close(fd);
}

void Check(const Device& d, bool ok, const std::string& what) {
    if (!ok) Misuse(d.line, what);
}

// A window takes its parent's geometry; keys that restate it must agree.
void Link(Device& d, std::vector<Device>& all, size_t depth) {
    if (d.parentPath.empty() || d.parent) return;
    Check(d, depth < all.size(), "parent chain loops");
    auto p = std::find_if(all.begin(), all.end(),
                          [&](const Device& o) { return o.path == d.parentPath; });
    Check(d, p != all.end(), "parent " + d.parentPath + " is not declared");
    Check(d, p->kind != Kind::Nvram, "parent " + d.parentPath + " is not a flash device");
    Link(*p, all, depth + 1);
    Check(d, !d.hasType || d.kind == p->kind, "type differs from parent");
    Check(d, !d.hasErase || d.erasesize == p->erasesize, "erasesize differs from parent");
    Check(d, !d.hasWrite || d.writesize == p->writesize, "writesize differs from parent");
    Check(d, d.image.empty(), "a window has no image of its own");
    if (!d.hasSize) d.size = d.offset <= p->size ? p->size - d.offset : 0;
    Check(d, d.offset + d.size <= p->size && d.offset <= p->size, "window beyond its parent");
    Check(d, d.offset % p->erasesize == 0, "offset is not a multiple of erasesize");
    d.parent = &*p;
    d.kind = p->kind;
    d.erasesize = p->erasesize;
    d.writesize = p->writesize;
    d.image = p->image;
    d.base = p->base + d.offset;
}

void Validate(Device& d) {
    if (d.kind == Kind::Nvram) {
        Check(d, !d.log.empty(), "nvram device needs log=");
        return;
    }
    if (d.parentPath.empty()) {
        Check(d, d.hasType, "type= missing");
        Check(d, d.hasSize, "size= missing");
        Check(d, d.erasesize > 0, "erasesize= missing");
        Check(d, !d.image.empty(), "image= missing");
        Check(d, d.offset == 0, "offset= without parent=");
        if (!d.hasWrite) {
            Check(d, d.kind == Kind::Nor, "writesize= missing");
            d.writesize = 1;
        }
    }
    Check(d, d.writesize > 0 && d.erasesize % d.writesize == 0,
          "erasesize is not a multiple of writesize");
    Check(d, d.size % d.erasesize == 0, "size is not a multiple of erasesize");
    for (uint64_t block : d.bad) Check(d, block < d.size / d.erasesize, "bad block beyond size");
    if (d.state.empty()) d.state = d.image + ".state";
}

void Load() {
    Resolve(g_real.open, "open");
    Resolve(g_real.openat, "openat");
    Resolve(g_real.close, "close");
    Resolve(g_real.read, "read");
    Resolve(g_real.write, "write");
    Resolve(g_real.pread, "pread");
    Resolve(g_real.pwrite, "pwrite");
    Resolve(g_real.lseek, "lseek");
    Resolve(g_real.lseek64, "lseek64");
    Resolve(g_real.fstat, "fstat");
    Resolve(g_real.fstat64, "fstat64");
    Resolve(g_real.stat, "stat");
    Resolve(g_real.stat64, "stat64");
    Resolve(g_real.ioctl, "ioctl");
    Resolve(g_real.dup, "dup");
    Resolve(g_real.dup2, "dup2");
    Resolve(g_real.dup3, "dup3");
    Resolve(g_real.fcntl, "fcntl");
    Resolve(g_real.fcntl64, "fcntl64");
    Resolve(g_real.statfs, "statfs");
    Resolve(g_real.statfs64, "statfs64");
    Resolve(g_real.kill, "kill");

    g_devices = new std::vector<Device>;
    g_handles = new std::vector<Handle>;
    g_taps = new std::vector<Tap>;
    g_tapHandles = new std::vector<TapOpening*>;
    g_fsTypes = new std::vector<FsType>;
    const char* signalTap = getenv("MTDEMU_SIGNAL_TAP");
    g_signalTap = new std::string(signalTap ? signalTap : "");
    if (const char* pause = getenv("MTDEMU_READ_PAUSE")) {
        std::string_view text(pause);
        size_t first = text.find('@');
        size_t second = first == std::string_view::npos ? first : text.find('@', first + 1);
        uint64_t offset = 0;
        if (second == std::string_view::npos ||
            !ParseNumber(text.substr(first + 1, second - first - 1), &offset)) {
            fprintf(stderr, "mtdemu: MTDEMU_READ_PAUSE: malformed '%s'\n", pause);
            _exit(MTDEMU_MISUSE);
        }
        std::string path(text.substr(0, first));
        struct stat st {};
        // A file that is not there (yet) in this process is never paused.
        if (g_real.stat(path.c_str(), &st) == 0) {
            g_readPause =
                new ReadPause{st.st_dev, st.st_ino, offset, std::string(text.substr(second + 1))};
        }
    }
    if (const char* types = getenv("MTDEMU_FSTYPE")) {
        std::string_view rest(types);
        while (!rest.empty()) {
            size_t end = rest.find(';');
            std::string_view item = rest.substr(0, end);
            size_t eq = item.find('=');
            std::string magic(eq == std::string_view::npos ? "" : item.substr(eq + 1));
            char* stop = nullptr;
            long value = strtol(magic.c_str(), &stop, 0);
            if (eq == 0 || magic.empty() || *stop != '\0') {
                fprintf(stderr, "mtdemu: MTDEMU_FSTYPE: malformed entry '%.*s'\n",
                        static_cast<int>(item.size()), item.data());
                _exit(MTDEMU_MISUSE);
            }
            g_fsTypes->push_back({std::string(item.substr(0, eq)), value});
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    if (const char* taps = getenv("MTDEMU_TAP")) {
        std::string_view rest(taps);
        while (!rest.empty()) {
            size_t end = rest.find(';');
            std::string_view item = rest.substr(0, end);
            size_t eq = item.find('=');
            if (eq == std::string_view::npos || eq == 0 || eq + 1 == item.size()) {
                fprintf(stderr, "mtdemu: MTDEMU_TAP: malformed entry '%.*s'\n",
                        static_cast<int>(item.size()), item.data());
                _exit(MTDEMU_MISUSE);
            }
            g_taps->push_back({std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))});
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    const char* trace = getenv("MTDEMU_TRACE");
    g_trace = new std::string(trace ? trace : "");
    const char* ops = getenv("MTDEMU_OPS");
    g_opsPath = new std::string(ops ? ops : "");
    if (const char* cut = getenv("MTDEMU_CUT")) {
        if (!ParseNumber(cut, &g_cutAfter) || g_cutAfter == 0 || g_opsPath->empty()) {
            fprintf(stderr, "mtdemu: MTDEMU_CUT needs a positive number and MTDEMU_OPS\n");
            _exit(MTDEMU_MISUSE);
        }
    }
    const char* config = getenv("MTDEMU_CONFIG");
    g_configPath = new std::string(config ? config : "");
    if (!config) {
        fprintf(stderr, "mtdemu: MTDEMU_CONFIG is not set\n");
        _exit(MTDEMU_MISUSE);
    }
    FILE* file = fopen(config, "re");
    if (!file) Misuse(0, std::string("cannot read: ") + strerror(errno));
    char* buf = nullptr;
    size_t cap = 0;
    int line = 0;
    while (getline(&buf, &cap, file) >= 0) {
        line++;
        std::string_view rest(buf);
        std::vector<std::string_view> words;
        while (true) {
            size_t start = rest.find_first_not_of(" \t\r\n");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            size_t end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
            words.push_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        if (words.empty() || words[0][0] == '#') continue;
        Device d;
        d.path = words[0];
        d.line = line;
        for (auto it = g_devices->begin(); it != g_devices->end(); ++it) {
            Check(d, it->path != d.path, d.path + " declared twice");
        }
        for (size_t i = 1; i < words.size(); i++) {
            size_t eq = words[i].find('=');
            Check(d, eq != std::string_view::npos && eq > 0,
                  "expected key=value, got '" + std::string(words[i]) + "'");
            SetKey(d, words[i].substr(0, eq), words[i].substr(eq + 1));
        }
        g_devices->push_back(d);
    }
    free(buf);
    fclose(file);
    // Windows point into this vector, so it is not resized from here on.
    for (Device& d : *g_devices) {
        if (d.parentPath.empty()) Validate(d);
    }
    for (Device& d : *g_devices) Link(d, *g_devices, 0);
    for (Device& d : *g_devices) {
        if (!d.parentPath.empty()) Validate(d);
    }
    for (Device& d : *g_devices) {
        if (d.kind != Kind::Nvram && !d.parent) PrepareImage(d);
    }
    pthread_atfork([] { pthread_mutex_lock(&g_mutex); }, [] { pthread_mutex_unlock(&g_mutex); },
                   [] { pthread_mutex_unlock(&g_mutex); });
}

void Init() {
    pthread_once(&g_once, Load);
}

__attribute__((constructor)) void LoadAtStart() {
    Init();
}

class Lock {
  public:
    Lock() { pthread_mutex_lock(&g_mutex); }
    ~Lock() { pthread_mutex_unlock(&g_mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

Device* FindDevice(const char* path) {
    if (!path) return nullptr;
    for (Device& d : *g_devices) {
        if (d.path == path) return &d;
    }
    return nullptr;
}

// The handle of an emulated descriptor, or null; the caller holds the lock.
Handle* FindHandle(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= g_handles->size()) return nullptr;
    Handle* h = &(*g_handles)[static_cast<size_t>(fd)];
    return h->dev ? h : nullptr;
}

void Forget(int fd) {
    Handle* h = FindHandle(fd);
    if (!h) return;
    *h = Handle();
    g_openHandles--;
}

const Tap* FindTap(const char* path) {
    if (!path) return nullptr;
    for (const Tap& t : *g_taps) {
        if (t.path == path) return &t;
    }
    return nullptr;
}

void AppendRecord(const std::string& path, const std::string& line) {
    int rec = g_real.open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (rec < 0) return;
    ssize_t n = g_real.write(rec, line.data(), line.size());
    (void)n;
    g_real.close(rec);
}

// The tapped opening of a descriptor, or null; the caller holds the lock.
TapOpening* FindTapHandle(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= g_tapHandles->size()) return nullptr;
    return (*g_tapHandles)[static_cast<size_t>(fd)];
}

// The descriptor stops sharing its opening; the last one appends the record.
// The caller holds the lock.
void CloseTap(int fd) {
    TapOpening* h = FindTapHandle(fd);
    if (!h) return;
    (*g_tapHandles)[static_cast<size_t>(fd)] = nullptr;
    g_openTaps--;
    if (--h->descriptors > 0) return;
    AppendRecord(h->tap->record, h->data + "\n");
    std::string held;
    int fdHeld = g_real.open(h->tap->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fdHeld >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = g_real.read(fdHeld, buf, sizeof(buf))) > 0) {
            held.append(buf, static_cast<size_t>(n));
        }
        g_real.close(fdHeld);
    }
    AppendRecord(h->tap->record + ".held", held + "\n");
    delete h;
}

// A descriptor that now refers to the opening; the caller holds the lock.
void ShareTap(int fd, TapOpening* h) {
    if (static_cast<size_t>(fd) >= g_tapHandles->size()) g_tapHandles->resize(fd + 1);
    (*g_tapHandles)[static_cast<size_t>(fd)] = h;
    h->descriptors++;
    g_openTaps++;
}

// After a successful duplication of `from` into `to` (which the kernel
// closed first when it was open).
void DuplicatedTap(int from, int to) {
    if (from == to || to < 0 || g_openTaps.load() == 0) return;
    Lock lock;
    CloseTap(to);
    if (TapOpening* h = FindTapHandle(from)) ShareTap(to, h);
}

// The type chosen for a path within one of the MTDEMU_FSTYPE directories
// (compared as passed, like device paths).
template <typename Type>
void ChosenFsType(const char* path, Type* type) {
    std::string_view p(path ? path : "");
    for (const FsType& f : *g_fsTypes) {
        if (p.compare(0, f.dir.size(), f.dir) == 0 &&
            (p.size() == f.dir.size() || p[f.dir.size()] == '/')) {
            *type = static_cast<Type>(f.magic);
            return;
        }
    }
}

bool AnyHandles() {
    return g_openHandles.load() > 0;
}

int Fail(int err) {
    errno = err;
    return -1;
}

const char* Outcome(int err) {
    return err ? strerrorname_np(err) : "ok";
}

void Trace(const char* op, const Device& d, uint64_t at, uint64_t len, const char* outcome) {
    if (g_trace->empty()) return;
    int fd = g_real.open(g_trace->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[512];
    int n = snprintf(line, sizeof(line), "%s %s 0x%llx 0x%llx %s\n", op, d.path.c_str(),
                     static_cast<unsigned long long>(at), static_cast<unsigned long long>(len),
                     outcome);
    if (n > 0) g_real.write(fd, line, std::min(static_cast<size_t>(n), sizeof(line) - 1));
    g_real.close(fd);
}

// Counts one more call of `which` (0 erase, 1 write) in the state file and
// returns its number, so "the first N calls" spans processes.
uint64_t CountCall(const Device& d, int which) {
    int fd = g_real.open(d.state.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Misuse(d.line, "state " + d.state + ": " + strerror(errno));
    flock(fd, LOCK_EX);
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        ssize_t got = g_real.pread(fd, buf, sizeof(buf), at);
        if (got <= 0) break;
        text.append(buf, static_cast<size_t>(got));
        at += got;
    }
    // One line per device: "<path> <erase calls> <write calls>".
    std::string out;
    unsigned long long counts[2] = {0, 0};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string entry = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (entry.compare(0, d.path.size() + 1, d.path + " ") == 0) {
            sscanf(entry.c_str() + d.path.size(), "%llu %llu", &counts[0], &counts[1]);
        } else if (!entry.empty()) {
            out += entry + "\n";
        }
    }
    counts[which]++;
    snprintf(buf, sizeof(buf), "%s %llu %llu\n", d.path.c_str(), counts[0], counts[1]);
    out += buf;
    if (ftruncate(fd, 0) != 0 || g_real.pwrite(fd, out.data(), out.size(), 0) < 0) {
        Misuse(d.line, "state " + d.state + ": " + strerror(errno));
    }
    flock(fd, LOCK_UN);
    g_real.close(fd);
    return counts[which];
}

bool Contains(const std::vector<uint64_t>& list, uint64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Bad blocks of a window include those declared on the chip below it.
bool IsBad(const Device* d, uint64_t at) {
    for (; d; at += d->offset, d = d->parent) {
        if (Contains(d->bad, at / d->erasesize)) return true;
    }
    return false;
}

// A power cut in the middle of a sequence of flash operations: the process
// ends without any chance to react, right after its Nth erase or write of
// the device, whether or not that operation succeeded.
void CountOperation(const Device& d) {
    if (d.killAfter && ++d.opsDone == d.killAfter) raise(SIGKILL);
}

// Ends every other process of the simulated device at once, as the power
// going does. Only inside the device's own PID namespace, named by its
// process 1 in MTDEMU_PIDNS: anywhere else (the host's namespace above all)
// nothing but this process ends.
void PowerOff() {
    const char* device = getenv("MTDEMU_PIDNS");
    char self[64];
    ssize_t n = readlink("/proc/self/ns/pid", self, sizeof(self) - 1);
    if (!device || n <= 0 || getpid() == 1) return;
    std::string here(self, static_cast<size_t>(n));
    // The kernel's initial PID namespace is never the device's.
    if (here != device || here == "pid:[4026531836]") return;
    kill(-1, SIGKILL);
}

// One erase or write counted across all devices and processes (MTDEMU_OPS).
// The counter file stays locked from before the operation until it is
// counted, so operations of different processes are numbered in the order
// they reach the flash. With MTDEMU_CUT=K the Kth operation is carried out,
// then "<counter>.cut" is created (process 1 of the simulated device takes
// that as the power going and kills every process) and the process ends at
// once; an operation that would come after the Kth is never carried out:
// the process that tries it ends before it.
class OpGate {
  public:
    OpGate() {
        if (g_opsPath->empty()) return;
        fd_ = g_real.open(g_opsPath->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) Misuse(0, "MTDEMU_OPS " + *g_opsPath + ": " + strerror(errno));
        flock(fd_, LOCK_EX);
        char buf[32] = {0};
        ssize_t got = g_real.pread(fd_, buf, sizeof(buf) - 1, 0);
        if (got > 0) count_ = strtoull(buf, nullptr, 10);
        if (g_cutAfter && count_ >= g_cutAfter) raise(SIGKILL);
    }
    ~OpGate() {
        if (fd_ >= 0) g_real.close(fd_);
    }
    // Counts the operation just carried out (errno is kept for the caller).
    void Done() {
        if (fd_ < 0) return;
        int saved = errno;
        ++count_;
        // A fixed width, rewritten in place: truncating the file at every
        // operation would have some file systems flush it each time.
        char buf[32];
        int n = snprintf(buf, sizeof(buf), "%020llu\n", static_cast<unsigned long long>(count_));
        if (g_real.pwrite(fd_, buf, static_cast<size_t>(n), 0) != n) {
            Misuse(0, "MTDEMU_OPS " + *g_opsPath + ": " + strerror(errno));
        }
        if (g_cutAfter && count_ == g_cutAfter) {
            std::string mark = *g_opsPath + ".cut";
            int m = g_real.open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (m >= 0) g_real.close(m);
            PowerOff();
            raise(SIGKILL);
        }
        g_real.close(fd_);
        fd_ = -1;
        errno = saved;
    }
    OpGate(const OpGate&) = delete;
    OpGate& operator=(const OpGate&) = delete;

  private:
    int fd_ = -1;
    uint64_t count_ = 0;
};

// Erased cells are stored as zeros: a hole punched into the image, or zeros
// written where the file system cannot punch one. 0 or the error.
int EraseStored(int fd, off_t where, off_t len) {
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, where, len) == 0) return 0;
    if (errno != EOPNOTSUPP) return errno;
    std::vector<unsigned char> zeros(65536, 0);
    for (off_t at = where; at < where + len;) {
        size_t n = static_cast<size_t>(
            std::min<off_t>(static_cast<off_t>(zeros.size()), where + len - at));
        ssize_t put = g_real.pwrite(fd, zeros.data(), n, at);
        if (put <= 0) return put < 0 && errno ? errno : EIO;
        at += put;
    }
    return 0;
}

int Erase(int fd, const Device& d, uint64_t start, uint64_t len) {
    OpGate gate;
    int err = 0;
    if (len == 0 || start % d.erasesize || len % d.erasesize || start + len > d.size) {
        err = EINVAL;
    } else if (d.failEraseFirst && CountCall(d, 0) <= d.failEraseFirst) {
        err = EIO;
    }
    for (uint64_t at = start; !err && at < start + len; at += d.erasesize) {
        bool injected = std::any_of(d.failErase.begin(), d.failErase.end(), [&](uint64_t off) {
            return off >= at && off < at + d.erasesize;
        });
        if (injected || IsBad(&d, at)) err = EIO;
    }
    if (!err) {
        flock(fd, LOCK_EX);
        err = EraseStored(fd, static_cast<off_t>(d.base + start), static_cast<off_t>(len));
        flock(fd, LOCK_UN);
    }
    Trace("erase", d, start, len, Outcome(err));
    gate.Done();
    CountOperation(d);
    return err ? Fail(err) : 0;
}

ssize_t ReadAt(int fd, const Device& d, void* buf, size_t len, uint64_t at) {
    if (at >= d.size) return 0;
    len = static_cast<size_t>(std::min<uint64_t>(len, d.size - at));
    ssize_t got = g_real.pread(fd, buf, len, static_cast<off_t>(d.base + at));
    unsigned char* cells = static_cast<unsigned char*>(buf);
    for (ssize_t i = 0; i < got; i++) cells[i] = StoredByte(cells[i]);
    return got;
}

// Flash programming clears bits only: the stored byte is old AND new.
ssize_t WriteAt(int fd, const Device& d, const void* buf, size_t len, uint64_t at) {
    if (len == 0) return 0;
    if (at >= d.size) return Fail(ENOSPC);
    len = static_cast<size_t>(std::min<uint64_t>(len, d.size - at));
    OpGate gate;
    int err = 0;
    if (d.kind == Kind::Nand && (at % d.writesize || len % d.writesize)) {
        err = EINVAL;
    } else if (d.failWriteFirst && CountCall(d, 1) <= d.failWriteFirst) {
        err = EIO;
    } else if (std::any_of(d.failWrite.begin(), d.failWrite.end(),
                           [&](uint64_t off) { return off >= at && off < at + len; })) {
        err = EIO;
    }
    ssize_t done = 0;
    if (!err) {
        std::vector<unsigned char> cells(len);
        flock(fd, LOCK_EX);
        off_t where = static_cast<off_t>(d.base + at);
        if (g_real.pread(fd, cells.data(), len, where) != static_cast<ssize_t>(len)) {
            err = EIO;
        } else {
            const unsigned char* in = static_cast<const unsigned char*>(buf);
            for (size_t i = 0; i < len; i++) {
                cells[i] = StoredByte(StoredByte(cells[i]) & in[i]);
            }
            // A weak cell: the write succeeds, but bit 0 of that byte does
            // not take the written value (inverted or not, the same bit).
            for (uint64_t off : d.corruptWrite) {
                if (off >= at && off < at + len) cells[static_cast<size_t>(off - at)] ^= 1;
            }
            done = g_real.pwrite(fd, cells.data(), len, where);
            if (done != static_cast<ssize_t>(len)) err = errno ? errno : EIO;
        }
        flock(fd, LOCK_UN);
    }
    Trace("write", d, at, len, Outcome(err));
    gate.Done();
    CountOperation(d);
    return err ? Fail(err) : done;
}

template <typename Stat>
void FillStat(const Device& d, Stat* st) {
    memset(st, 0, sizeof(*st));
    st->st_mode = S_IFCHR | 0660;
    st->st_nlink = 1;
    st->st_rdev = makedev(MTDEMU_MTD_MAJOR, 2 * static_cast<unsigned int>(&d - g_devices->data()));
    st->st_blksize = 4096;
}

int Open(const char* path, int flags, mode_t mode, int (*real)(const char*, int, mode_t, void*),
         void* ctx) {
    Init();
    Device* d = FindDevice(path);
    if (!d) {
        int fd = real(path, flags, mode, ctx);
        // A descriptor number reused after a close this library did not see
        // must not keep a stale device or tap.
        if (fd >= 0 && AnyHandles()) {
            Lock lock;
            Forget(fd);
        }
        const Tap* tap = (flags & O_ACCMODE) != O_RDONLY ? FindTap(path) : nullptr;
        if (fd >= 0 && (tap || g_openTaps.load() > 0)) {
            Lock lock;
            CloseTap(fd);
            if (tap) ShareTap(fd, new TapOpening{tap, std::string(), 0});
        }
        return fd;
    }
    int cloexec = flags & O_CLOEXEC;
    int fd = d->kind == Kind::Nvram
                 ? g_real.open(d->log.c_str(), O_WRONLY | O_APPEND | O_CREAT | cloexec, 0644)
                 : g_real.open(d->image.c_str(), O_RDWR | cloexec);
    if (fd < 0) return -1;
    Lock lock;
    if (static_cast<size_t>(fd) >= g_handles->size()) g_handles->resize(fd + 1);
    Forget(fd);
    (*g_handles)[static_cast<size_t>(fd)] = Handle{d, 0, flags & O_ACCMODE};
    g_openHandles++;
    return fd;
}

int RealOpen(const char* path, int flags, mode_t mode, void*) {
    return g_real.open(path, flags, mode);
}
int RealOpenAt(const char* path, int flags, mode_t mode, void* ctx) {
    return g_real.openat(*static_cast<int*>(ctx), path, flags, mode);
}

mode_t ModeArg(int flags, va_list ap) {
    bool hasMode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    return hasMode ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// Waits as MTDEMU_READ_PAUSE asks when this read is the one it names.
void PauseRead(int fd, const uint64_t* at) {
    if (!g_readPause || g_readPaused.load()) return;
    struct stat st {};
    if (g_real.fstat(fd, &st) != 0 || st.st_dev != g_readPause->dev ||
        st.st_ino != g_readPause->ino) {
        return;
    }
    off_t pos = at ? static_cast<off_t>(*at) : g_real.lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || static_cast<uint64_t>(pos) < g_readPause->offset) return;
    if (g_readPaused.exchange(true)) return;
    std::string reached = g_readPause->mark + ".reached";
    int mark = g_real.open(reached.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (mark < 0) return;  // another process has had the pause
    g_real.close(mark);
    std::string go = g_readPause->mark + ".go";
    struct stat goStat {};
    while (g_real.stat(go.c_str(), &goStat) != 0) usleep(1000);
}

ssize_t Read(int fd, void* buf, size_t len, const uint64_t* at) {
    Init();
    PauseRead(fd, at);
    if (AnyHandles()) {
        Lock lock;
        Handle* h = FindHandle(fd);
        if (h) {
            if (h->accmode == O_WRONLY) return Fail(EBADF);
            if (h->dev->kind == Kind::Nvram) return 0;
            ssize_t got = ReadAt(fd, *h->dev, buf, len, at ? *at : h->pos);
            if (got > 0 && !at) h->pos += static_cast<uint64_t>(got);
            return got;
        }
    }
    return at ? g_real.pread(fd, buf, len, static_cast<off_t>(*at)) : g_real.read(fd, buf, len);
}

ssize_t Write(int fd, const void* buf, size_t len, const uint64_t* at) {
    Init();
    if (g_openTaps.load() > 0) {
        Lock lock;
        if (TapOpening* t = FindTapHandle(fd)) {
            ssize_t put = at ? g_real.pwrite(fd, buf, len, static_cast<off_t>(*at))
                             : g_real.write(fd, buf, len);
            if (put > 0) t->data.append(static_cast<const char*>(buf), static_cast<size_t>(put));
            return put;
        }
    }
    if (AnyHandles()) {
        Lock lock;
        Handle* h = FindHandle(fd);
        if (h) {
            if (h->accmode == O_RDONLY) return Fail(EBADF);
            if (h->dev->kind == Kind::Nvram) return Fail(EINVAL);
            ssize_t put = WriteAt(fd, *h->dev, buf, len, at ? *at : h->pos);
            if (put > 0 && !at) h->pos += static_cast<uint64_t>(put);
            return put;
        }
    }
    return at ? g_real.pwrite(fd, buf, len, static_cast<off_t>(*at)) : g_real.write(fd, buf, len);
}

// Like the kernel's MTD devices: any position from 0 to the device size.
bool Seek(int fd, int64_t off, int whence, int64_t* result) {
    Init();
    if (!AnyHandles()) return false;
    Lock lock;
    Handle* h = FindHandle(fd);
    if (!h) return false;
    int64_t size = static_cast<int64_t>(h->dev->size);
    int64_t from = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(h->pos)
                                        : size;
    if (h->dev->kind == Kind::Nvram) {
        *result = 0;
    } else if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || off + from < 0 ||
               off + from > size) {
        *result = Fail(EINVAL);
    } else {
        h->pos = static_cast<uint64_t>(off + from);
        *result = off + from;
    }
    return true;
}

template <typename Stat>
bool StatFd(int fd, Stat* st) {
    Init();
    if (!AnyHandles()) return false;
    Lock lock;
    Handle* h = FindHandle(fd);
    if (h) FillStat(*h->dev, st);
    return h != nullptr;
}

template <typename Stat>
bool StatPath(const char* path, Stat* st) {
    Init();
    Device* d = FindDevice(path);
    if (d) FillStat(*d, st);
    return d != nullptr;
}

int Control(int fd, const Device& d, unsigned long request, void* arg) {
    if (d.kind == Kind::Nvram) {
        if (request != MTDEMU_NVRAM_SET) return Fail(ENOTTY);
        const NvramRecord* rec = static_cast<const NvramRecord*>(arg);
        std::string line(rec->szName, strnlen(rec->szName, sizeof(rec->szName)));
        line += "=";
        line.append(rec->szValue, strnlen(rec->szValue, sizeof(rec->szValue)));
        line += "\n";
        return g_real.write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0
                                                                                               : -1;
    }
    switch (request) {
        case MEMGETINFO: {
            mtd_info_user* info = static_cast<mtd_info_user*>(arg);
            memset(info, 0, sizeof(*info));
            info->type = d.kind == Kind::Nand ? MTD_NANDFLASH : MTD_NORFLASH;
            info->flags = d.kind == Kind::Nand ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
            info->size = static_cast<uint32_t>(d.size);
            info->erasesize = static_cast<uint32_t>(d.erasesize);
            info->writesize = static_cast<uint32_t>(d.writesize);
            return 0;
        }
        case MEMERASE: {
            const erase_info_user* erase = static_cast<const erase_info_user*>(arg);
            return Erase(fd, d, erase->start, erase->length);
        }
        case MEMGETBADBLOCK: {
            int64_t at = *static_cast<const int64_t*>(arg);
            int err = !d.badblockIoctl                                ? EOPNOTSUPP
                      : at < 0 || static_cast<uint64_t>(at) >= d.size ? EINVAL
                                                                      : 0;
            bool bad = !err && IsBad(&d, static_cast<uint64_t>(at));
            Trace("getbad", d, static_cast<uint64_t>(at), d.erasesize,
                  err   ? Outcome(err)
                  : bad ? "bad"
                        : "good");
            return err ? Fail(err) : bad ? 1 : 0;
        }
        case MEMUNLOCK: {
            const erase_info_user* range = static_cast<const erase_info_user*>(arg);
            if (!d.unlockOk) return Fail(EOPNOTSUPP);
            if (uint64_t{range->start} + range->length > d.size) return Fail(EINVAL);
            return 0;
        }
        default:
            return Fail(ENOTTY);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return Open(path, flags, mode, RealOpen, nullptr);
}
__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return Open(path, flags | O_LARGEFILE, mode, RealOpen, nullptr);
}
__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return Open(path, flags, mode, RealOpenAt, &dirfd);
}
__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return Open(path, flags | O_LARGEFILE, mode, RealOpenAt, &dirfd);
}
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    return Open(path, flags, 0, RealOpen, nullptr);
}
__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    return Open(path, flags | O_LARGEFILE, 0, RealOpen, nullptr);
}
__attribute__((visibility("default"))) int __openat_2(int dirfd, const char* path, int flags) {
    return Open(path, flags, 0, RealOpenAt, &dirfd);
}
__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char* path, int flags) {
    return Open(path, flags | O_LARGEFILE, 0, RealOpenAt, &dirfd);
}

__attribute__((visibility("default"))) int close(int fd) {
    Init();
    if (AnyHandles()) {
        Lock lock;
        Forget(fd);
    }
    if (g_openTaps.load() > 0) {
        Lock lock;
        CloseTap(fd);
    }
    return g_real.close(fd);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buf, size_t len) {
    return Read(fd, buf, len, nullptr);
}
__attribute__((visibility("default"))) ssize_t write(int fd, const void* buf, size_t len) {
    return Write(fd, buf, len, nullptr);
}
__attribute__((visibility("default"))) ssize_t pread(int fd, void* buf, size_t len, off_t at) {
    if (at < 0) return Fail(EINVAL);
    uint64_t where = static_cast<uint64_t>(at);
    return Read(fd, buf, len, &where);
}
__attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* buf, size_t len,
                                                      off_t at) {
    if (at < 0) return Fail(EINVAL);
    uint64_t where = static_cast<uint64_t>(at);
    return Write(fd, buf, len, &where);
}
__attribute__((visibility("default"))) ssize_t pread64(int fd, void* buf, size_t len, off64_t at) {
    if (at < 0) return Fail(EINVAL);
    uint64_t where = static_cast<uint64_t>(at);
    return Read(fd, buf, len, &where);
}
__attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* buf, size_t len,
                                                        off64_t at) {
    if (at < 0) return Fail(EINVAL);
    uint64_t where = static_cast<uint64_t>(at);
    return Write(fd, buf, len, &where);
}

__attribute__((visibility("default"))) off_t lseek(int fd, off_t off, int whence) {
    int64_t result = 0;
    if (Seek(fd, off, whence, &result)) {
        if (result > INT64_C(0) && static_cast<off_t>(result) != result) return Fail(EOVERFLOW);
        return static_cast<off_t>(result);
    }
    return g_real.lseek(fd, off, whence);
}
__attribute__((visibility("default"))) off64_t lseek64(int fd, off64_t off, int whence) {
    int64_t result = 0;
    if (Seek(fd, off, whence, &result)) return result;
    return g_real.lseek64(fd, off, whence);
}

__attribute__((visibility("default"))) int fstat(int fd, struct stat* st) {
    return StatFd(fd, st) ? 0 : g_real.fstat(fd, st);
}
__attribute__((visibility("default"))) int fstat64(int fd, struct stat64* st) {
    return StatFd(fd, st) ? 0 : g_real.fstat64(fd, st);
}
__attribute__((visibility("default"))) int stat(const char* path, struct stat* st) {
    return StatPath(path, st) ? 0 : g_real.stat(path, st);
}
__attribute__((visibility("default"))) int stat64(const char* path, struct stat64* st) {
    return StatPath(path, st) ? 0 : g_real.stat64(path, st);
}

__attribute__((visibility("default"))) int dup(int fd) {
    Init();
    int copy = g_real.dup(fd);
    DuplicatedTap(fd, copy);
    return copy;
}
__attribute__((visibility("default"))) int dup2(int fd, int to) {
    Init();
    int copy = g_real.dup2(fd, to);
    DuplicatedTap(fd, copy);
    return copy;
}
__attribute__((visibility("default"))) int dup3(int fd, int to, int flags) {
    Init();
    int copy = g_real.dup3(fd, to, flags);
    DuplicatedTap(fd, copy);
    return copy;
}

__attribute__((visibility("default"))) int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    Init();
    int ret = g_real.fcntl(fd, cmd, arg);
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) DuplicatedTap(fd, ret);
    return ret;
}
__attribute__((visibility("default"))) int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    Init();
    int ret = g_real.fcntl64 ? g_real.fcntl64(fd, cmd, arg) : g_real.fcntl(fd, cmd, arg);
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) DuplicatedTap(fd, ret);
    return ret;
}

__attribute__((visibility("default"))) int statfs(const char* path, struct statfs* st) {
    Init();
    int ret = g_real.statfs(path, st);
    if (ret == 0) ChosenFsType(path, &st->f_type);
    return ret;
}
__attribute__((visibility("default"))) int statfs64(const char* path, struct statfs64* st) {
    Init();
    int ret = g_real.statfs64(path, st);
    if (ret == 0) ChosenFsType(path, &st->f_type);
    return ret;
}

// sync(2) of a preloaded program writes back nothing of the host. The
// emulated devices' images are written through at every operation and a
// power cut is the emulation's own, so there is nothing a device could lose
// without it; the host's sync would wait for every dirty page of the
// machine, other programs' builds included (seconds on a busy one), at each
// reboot of a scenario.
__attribute__((visibility("default"))) void sync(void) {}

__attribute__((visibility("default"))) int kill(pid_t pid, int sig) {
    Init();
    // Recorded before the sending: the receiver may end this process at once
    // (a reboot), and the record must not miss the signal that did it.
    if (pid == 1 && sig != 0 && !g_signalTap->empty()) {
        int rec =
            g_real.open(g_signalTap->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (rec >= 0) {
            std::string line = std::to_string(getpid()) + " " + std::to_string(sig) + "\n";
            ssize_t n = g_real.write(rec, line.data(), line.size());
            (void)n;
            g_real.close(rec);
        }
    }
    return g_real.kill(pid, sig);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    Init();
    if (AnyHandles()) {
        Lock lock;
        Handle* h = FindHandle(fd);
        if (h) return Control(fd, *h->dev, request, arg);
    }
    return g_real.ioctl(fd, request, arg);
}

}  // extern "C"
