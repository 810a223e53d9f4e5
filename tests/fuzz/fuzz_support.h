// Helpers shared by the libFuzzer harnesses: a quiet console, exact-size
// copies of the input (so that a read one byte too far is an ASan report),
// splitting the input into pieces, and a private scratch file.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The product logs every message to standard output as well; the harnesses
// throw that away once, at start. libFuzzer reports on standard error.
inline void QuietStdout() {
    fflush(stdout);
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

// Stops the run with a message when an invariant of the code under test
// does not hold; libFuzzer keeps the input as a crash artifact.
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

// A NUL-terminated copy on the heap of exactly its length plus one byte.
inline std::unique_ptr<char[]> CopyText(std::string_view sv) {
    std::unique_ptr<char[]> p(new char[sv.size() + 1]);
    if (!sv.empty()) memcpy(p.get(), sv.data(), sv.size());
    p[sv.size()] = '\0';
    return p;
}

// The input split at its NUL bytes (an input ending in NUL gives a last,
// empty piece), at most ulMax pieces; the last piece keeps the rest whole.
inline std::vector<std::string> SplitAtNul(const uint8_t* pData, size_t ulSize, size_t ulMax) {
    std::vector<std::string> v;
    std::string_view sv(reinterpret_cast<const char*>(pData), ulSize);
    while (v.size() + 1 < ulMax) {
        size_t ulNul = sv.find('\0');
        if (ulNul == std::string_view::npos) break;
        v.emplace_back(sv.substr(0, ulNul));
        sv.remove_prefix(ulNul + 1);
    }
    v.emplace_back(sv);
    return v;
}

// One scratch file for the whole run, created with mkstemp in the directory
// named by UPDATE_FUZZ_TMPDIR, else TMPDIR, else the current directory (never
// a fixed device path), and removed when the process exits normally.
class ScratchFile {
  public:
    static ScratchFile& Get() {
        static ScratchFile s_stFile;
        return s_stFile;
    }
    const char* Path() const { return m_strPath.c_str(); }
    // Replaces the file's content with the bytes: written over the old
    // content, then cut to their length. (Cutting to zero first would make
    // ext4 flush the file to disk at every close, slowing the run a hundredfold.)
    void Write(const uint8_t* pData, size_t ulSize) {
        size_t ulDone = 0;
        while (ulDone < ulSize) {
            ssize_t lWritten =
                pwrite(m_fd, pData + ulDone, ulSize - ulDone, static_cast<off_t>(ulDone));
            FUZZ_CHECK(lWritten > 0);
            ulDone += static_cast<size_t>(lWritten);
        }
        FUZZ_CHECK(ftruncate(m_fd, static_cast<off_t>(ulSize)) == 0);
    }

  private:
    ScratchFile() {
        const char* pszDir = getenv("UPDATE_FUZZ_TMPDIR");
        if (!pszDir || !*pszDir) pszDir = getenv("TMPDIR");
        if (!pszDir || !*pszDir) pszDir = ".";
        m_strPath = std::string(pszDir) + "/fuzz-input-XXXXXX";
        m_fd = mkstemp(m_strPath.data());
        if (m_fd < 0) {
            fprintf(stderr, "cannot create a scratch file in %s\n", pszDir);
            abort();
        }
    }
    ~ScratchFile() {
        close(m_fd);
        unlink(m_strPath.c_str());
    }
    std::string m_strPath;
    int m_fd = -1;
};

}  // namespace fuzz
