/*
 * Reports errors, opens inputs, and writes outputs through a temporary file that takes the
 * target's name at the end. An OutputFile goes through Open, then Write, WriteAt or CopyFile, then
 * Commit or CommitNew. Two members carry its state: m_iFd is not negative while a descriptor is
 * open, and m_sTemp is not empty while a temporary file has to be removed. Discard acts on both,
 * so an early return at any step leaves no temporary file behind.
 */
#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"

namespace pack {

namespace {

void Say(const char* pszFmt, va_list ap) {
    fputs("update-pack: ", stderr);
    vfprintf(stderr, pszFmt, ap);
    fputc('\n', stderr);
}

// The directory of pszPath with its final '/', or "" for the current one.
std::string DirOf(const std::string& sPath) {
    // "out/p.bin" gives "out/", and "p.bin" gives "".
    size_t ulSlash = sPath.rfind('/');
    return ulSlash == std::string::npos ? "" : sPath.substr(0, ulSlash + 1);
}

// Device and inode together identify a file, so a hard link or another path to the same file is
// recognised too.
bool SameFile(const struct stat& stA, const struct stat& stB) {
    return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

// The output at pszPath must be none of the inputs and no directory.
bool TargetAllowed(const char* pszPath, const struct stat* pstTarget,
                   const std::vector<InputFile>& vInputs) {
    for (const InputFile& st : vInputs) {
        if (SameFile(*pstTarget, st.stStat)) {
            CannotRun("the output %s is the input %s; nothing written", pszPath, st.sPath.c_str());
            return false;
        }
    }
    if (S_ISDIR(pstTarget->st_mode)) {
        CannotRun("cannot write %s: %s", pszPath, strerror(EISDIR));
        return false;
    }
    return true;
}

}  // namespace

int Fail(const char* pszFmt, ...) {
    va_list ap;
    va_start(ap, pszFmt);
    Say(pszFmt, ap);
    va_end(ap);
    return kStatusFails;
}

int CannotRun(const char* pszFmt, ...) {
    va_list ap;
    va_start(ap, pszFmt);
    Say(pszFmt, ap);
    va_end(ap);
    return kStatusCannotRun;
}

// ferror also catches a write that failed earlier, even when the last flush succeeds.
int EndOutput(int iStatus) {
    if (fflush(stdout) == 0 && !ferror(stdout)) return iStatus;
    CannotRun("cannot write the standard output: %s", strerror(errno));
    return kStatusCannotRun;
}

// On success the caller owns the descriptor and has to close it. The saved stat is used later as
// well: its size bounds CopyFile, and its identity lets OutputFile::Open recognise the input.
int OpenInput(const char* pszPath, InputFile* pstInput) {
    // O_NONBLOCK: a FIFO named as an input is refused, not waited on.
    int fd = open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        CannotRun("cannot read %s: %s", pszPath, strerror(errno));
        return -1;
    }
    pstInput->sPath = pszPath;
    // fstat asks about the file already open, so the answer holds even if the name is given to
    // another file meanwhile.
    if (fstat(fd, &pstInput->stStat) != 0 || !S_ISREG(pstInput->stStat.st_mode)) {
        const bool bDir = S_ISDIR(pstInput->stStat.st_mode);
        CannotRun("cannot read %s: %s", pszPath, bDir ? strerror(EISDIR) : "not a regular file");
        close(fd);
        return -1;
    }
    // Only the open had to avoid waiting; later reads get an ordinary blocking descriptor.
    int iFlags = fcntl(fd, F_GETFL);
    if (iFlags >= 0) fcntl(fd, F_SETFL, iFlags & ~O_NONBLOCK);
    return fd;
}

// Goes from one stretch of data to the next and writes each at its own offset. With data at 0 to
// 4096 and again from 8 MiB, the first round copies 4096 bytes and the second starts at 8388608.
// The length is the one OpenInput saw: bytes added since are ignored, and a file that shrank is an
// error.
bool CopyFile(int fdFrom, const InputFile& stFrom, OutputFile* pstOut) {
    const off_t llSize = stFrom.stStat.st_size;
    std::vector<char> vBuf(1 << 20);
    off_t llAt = 0;
    while (llAt < llSize) {
        // Only the data: a sparse package stays sparse (and quick to copy).
        off_t llData = lseek(fdFrom, llAt, SEEK_DATA);
        // ENXIO means no data follows llAt: the rest is a hole, and the ftruncate below supplies
        // it.
        if (llData < 0 && errno == ENXIO) break;
        if (llData < 0) llData = llAt;  // no hole information: copy everything
        off_t llHole = lseek(fdFrom, llData, SEEK_HOLE);
        // Without hole information, or if the file has grown, the stretch ends at the size first
        // seen.
        if (llHole < 0 || llHole > llSize) llHole = llSize;
        for (off_t ll = llData; ll < llHole;) {
            const size_t ulWant =
                static_cast<size_t>(std::min<off_t>(llHole - ll, static_cast<off_t>(vBuf.size())));
            // pread takes its own offset, so it does not depend on where the lseek calls left the
            // file position. A stretch of 2.5 MiB takes at least three reads, as the buffer holds
            // 1 MiB.
            const ssize_t llGot = pread(fdFrom, vBuf.data(), ulWant, ll);
            if (llGot <= 0) {
                CannotRun("cannot read %s: %s", stFrom.sPath.c_str(),
                          llGot < 0 ? strerror(errno) : "it became shorter");
                return false;
            }
            if (!pstOut->WriteAt(vBuf.data(), static_cast<size_t>(llGot), ll)) return false;
            ll += llGot;
        }
        llAt = llHole;
    }
    // A hole at the end was never written, so without this the output would be too short.
    if (ftruncate(pstOut->Fd(), llSize) != 0) {
        CannotRun("cannot write %s: %s", pstOut->Path().c_str(), strerror(errno));
        return false;
    }
    return true;
}

OutputFile::~OutputFile() {
    Discard();
}

// Standard output is not closed here. Both members are reset, so a second call does nothing. As
// close and unlink may change errno, callers print their message first.
void OutputFile::Discard() {
    if (m_iFd >= 0 && !m_bStdout) close(m_iFd);
    if (!m_sTemp.empty()) unlink(m_sTemp.c_str());
    m_iFd = -1;
    m_sTemp.clear();
}

bool OutputFile::Open(const char* pszPath, mode_t uMode, const std::vector<InputFile>& vInputs) {
    m_sPath = pszPath;
    struct stat stTarget;
    if (strcmp(pszPath, "-") == 0) {
        m_bStdout = true;
        m_iFd = STDOUT_FILENO;
        // Write bypasses stdio, so text already buffered has to go out first to keep its place.
        fflush(stdout);
        // Only a regular file behind standard output can be an input or grow into one; a pipe or
        // terminal needs no comparison.
        return fstat(m_iFd, &stTarget) != 0 || !S_ISREG(stTarget.st_mode) ||
               TargetAllowed("(standard output)", &stTarget, vInputs);
    }
    if (stat(pszPath, &stTarget) == 0 && !TargetAllowed(pszPath, &stTarget, vInputs)) return false;
    const size_t ulSlash = m_sPath.rfind('/');
    const std::string sBase = ulSlash == std::string::npos ? m_sPath : m_sPath.substr(ulSlash + 1);
    // It has to be in the target's directory, because rename and link do not work across file
    // systems: "out/p.bin" gives "out/.p.bin.XXXXXX".
    std::string sTemplate = DirOf(m_sPath) + "." + sBase + ".XXXXXX";
    m_iFd = mkostemp(&sTemplate[0], O_CLOEXEC);
    if (m_iFd < 0) {
        CannotRun("cannot write %s: a new file beside it: %s", pszPath, strerror(errno));
        return false;
    }
    // Set only now that the file exists, so Discard never tries to remove a name that was not
    // made.
    m_sTemp = sTemplate;
    // The mode as asked, whatever the umask.
    if (fchmod(m_iFd, uMode) != 0) {
        CannotRun("cannot write %s: %s", m_sTemp.c_str(), strerror(errno));
        Discard();
        return false;
    }
    return true;
}

// write may take less than asked: of 100 bytes it may take 60, and the next round offers the other
// 40. A result of 0 counts as a failure, or the loop might not end.
bool OutputFile::Write(const void* pData, size_t ulLen) {
    const char* pc = static_cast<const char*>(pData);
    while (ulLen > 0) {
        ssize_t llDone = write(m_iFd, pc, ulLen);
        if (llDone < 0 && errno == EINTR) continue;
        if (llDone <= 0) {
            CannotRun("cannot write %s: %s", m_bStdout ? "the standard output" : m_sPath.c_str(),
                      llDone < 0 ? strerror(errno) : "nothing written");
            return false;
        }
        pc += llDone;
        ulLen -= static_cast<size_t>(llDone);
    }
    return true;
}

// Moves the file position, so a later Write continues after this data. It needs a seekable output;
// on a pipe lseek fails.
bool OutputFile::WriteAt(const void* pData, size_t ulLen, off_t llAt) {
    if (lseek(m_iFd, llAt, SEEK_SET) < 0) {
        CannotRun("cannot write %s: %s", m_sPath.c_str(), strerror(errno));
        return false;
    }
    return Write(pData, ulLen);
}

bool OutputFile::Close() {
    // Synced before the target name is given, so the name is not put on data still waiting to
    // reach the disk.
    const bool bSynced = fsync(m_iFd) == 0;
    // Kept because the close that follows may overwrite the reason fsync failed.
    const int iErrno = errno;
    const bool bClosed = close(m_iFd) == 0;
    // The descriptor is not to be closed again even if close failed, as its number may soon belong
    // to another file.
    m_iFd = -1;
    if (bSynced && bClosed) return true;
    CannotRun("cannot write %s: %s", m_sPath.c_str(), strerror(bSynced ? errno : iErrno));
    Discard();
    return false;
}

bool OutputFile::Commit() {
    if (m_bStdout) return true;
    if (!Close()) return false;
    // rename swaps the file in one step: whoever opens the name gets the old file or the whole new
    // one.
    if (rename(m_sTemp.c_str(), m_sPath.c_str()) != 0) {
        CannotRun("cannot write %s: %s", m_sPath.c_str(), strerror(errno));
        Discard();
        return false;
    }
    // The temporary name is gone after the rename; cleared so the destructor does not unlink it.
    m_sTemp.clear();
    return true;
}

bool OutputFile::CommitNew() {
    if (!Close()) return false;
    // link fails if the name exists, so test and creation are one step and no other process can
    // slip in between.
    if (link(m_sTemp.c_str(), m_sPath.c_str()) != 0) {
        CannotRun("cannot create %s: %s", m_sPath.c_str(), strerror(errno));
        Discard();
        return false;
    }
    Discard();  // the temporary name only; the file stays under its own
    return true;
}

}  // namespace pack
