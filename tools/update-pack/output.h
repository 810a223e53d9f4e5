// Messages of the package tool and its outputs: every output file is made
// as a new file beside its target and renamed over the target only when it
// is whole; an output that is one of the inputs is refused before anything
// is written; a failed write to standard output fails the command.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace pack {

// "update-pack: MESSAGE" on standard error; status 1 (the package fails or
// is refused).
int Fail(const char* pszFmt, ...) __attribute__((format(printf, 1, 2)));

// The same with status 2 (the command cannot run: a file not read or
// written, a command line not taken).
int CannotRun(const char* pszFmt, ...) __attribute__((format(printf, 1, 2)));

// The command's status after standard output is flushed: a failed write
// there (a full disk, a closed pipe) makes it 2.
int EndOutput(int iStatus);

// An input of a command: its name and the file it is (st_dev, st_ino).
struct InputFile {
    std::string sPath;
    struct stat stStat;
};

// One output file. Open makes a new file beside pszPath (in its directory,
// a hidden name), Commit renames it over pszPath; a file not committed is
// removed. "-" is standard output (Commit flushes it).
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // False, with the message given, when pszPath is one of the inputs (the
    // same file, also through a link), a directory, or no new file can be
    // made beside it.
    bool Open(const char* pszPath, mode_t uMode, const std::vector<InputFile>& vInputs);
    int Fd() const { return m_iFd; }
    const std::string& Path() const { return m_sPath; }
    // The whole buffer at the file's position; false with the message.
    bool Write(const void* pData, size_t ulLen);
    bool WriteAt(const void* pData, size_t ulLen, off_t llAt);
    // Synced, closed and renamed over the target; false with the message.
    bool Commit();
    // The same, refusing to replace a file that has the name (link, not
    // rename): a key pair is never overwritten.
    bool CommitNew();

  private:
    bool Close();
    void Discard();
    std::string m_sPath;
    std::string m_sTemp;
    int m_iFd = -1;
    bool m_bStdout = false;
};

// Copies the whole input open on fdFrom into *pstOut, holes kept as holes.
// False with the message given.
bool CopyFile(int fdFrom, const InputFile& stFrom, OutputFile* pstOut);

// Opens pszPath for reading as an input: a regular file, with *pstInput
// filled. -1, with "cannot read PATH: reason" given, when it does not open
// or is not a regular file.
int OpenInput(const char* pszPath, InputFile* pstInput);

}  // namespace pack
