/*
 * Copies one sub-image of a package, chosen by its table position, into a file of its own. The
 * package is opened once, and the same descriptor serves the inspection and the copy. The entry is
 * checked against the table and the file size before the output is opened, so a bad position
 * leaves the output path untouched. A missing or incomplete entry ends with kStatusFails, while
 * files that cannot be read or written end with kStatusCannotRun.
 */
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "commands.h"
#include "options.h"
#include "output.h"
#include "package_view.h"
#include "platform/owners.h"

namespace pack {

namespace {

// The entry at ulPos, or null after saying why there is none to extract.
const UPDATE_FILE_S* WholeEntry(const char* pszPkg, const PackView& stView, uint32_t ulPos) {
    // The order matters: the stated count comes first, then whether the file holds that row of the
    // table, and only then are the row's fields read. With a count of 5, position 5 is already
    // outside.
    if (ulPos >= stView.ulCount) {
        Fail("%s has no entry at position %lu: its table has %lu", pszPkg,
             static_cast<unsigned long>(ulPos), static_cast<unsigned long>(stView.ulCount));
        return nullptr;
    }
    const UPDATE_FILE_S* pstFile = stView.stTable.At(ulPos);
    if (!pstFile) {
        Fail("%s: the table ends with the file before position %lu", pszPkg,
             static_cast<unsigned long>(ulPos));
        return nullptr;
    }
    // Length 0 marks a position that was left unfilled, so there are no bytes to copy.
    if (pstFile->ulFileLength == 0) {
        Fail("%s has no entry at position %lu: its length is 0", pszPkg,
             static_cast<unsigned long>(ulPos));
        return nullptr;
    }
    if (!EntryInFile(*pstFile, stView.ullSize)) {
        Fail(
            "%s: the entry at position %lu (bytes %lu to %llu) is not whole in the file (%llu "
            "bytes)",
            pszPkg, static_cast<unsigned long>(ulPos),
            static_cast<unsigned long>(pstFile->ulFileOffset),
            static_cast<unsigned long long>(pstFile->ulFileOffset) + pstFile->ulFileLength,
            static_cast<unsigned long long>(stView.ullSize));
        return nullptr;
    }
    return pstFile;
}

// Loops because pread may return less than asked. With a 1 MiB buffer and full reads, 2500000
// bytes go as 1048576, 1048576 and 402848.
bool CopyEntry(int fd, const InputFile& stInput, const UPDATE_FILE_S& stFile, OutputFile* pstOut) {
    std::vector<char> vBuf(1 << 20);
    uint64_t ullAt = stFile.ulFileOffset;
    uint64_t ullLeft = stFile.ulFileLength;
    while (ullLeft > 0) {
        const size_t ulWant = static_cast<size_t>(std::min<uint64_t>(ullLeft, vBuf.size()));
        const ssize_t llGot = pread(fd, vBuf.data(), ulWant, static_cast<off_t>(ullAt));
        // A result of 0 with bytes still due means the file shrank after WholeEntry checked it;
        // errno says nothing then, so the message has its own words.
        if (llGot <= 0) {
            CannotRun("cannot read %s: %s", stInput.sPath.c_str(),
                      llGot < 0 ? strerror(errno) : "it became shorter");
            return false;
        }
        if (!pstOut->Write(vBuf.data(), static_cast<size_t>(llGot))) return false;
        ullAt += static_cast<uint64_t>(llGot);
        ullLeft -= static_cast<uint64_t>(llGot);
    }
    return true;
}

}  // namespace

int Extract(const Command& stCommand, int argc, char** argv) {
    ParsedWords stWords;
    int iStatus = kStatusOk;
    if (!ParseWords(stCommand, argc, argv, nullptr, 0, 3, 3, &stWords, &iStatus)) return iStatus;
    const char* pszPkg = stWords.vOperands[0];
    const char* pszPos = stWords.vOperands[1];
    const char* pszFile = stWords.vOperands[2];
    uint32_t ulPos = 0;
    // Parsed before the package is opened, so a malformed position is reported as a command-line
    // error.
    if (!ParseU32(pszPos, &ulPos)) return BadValue(stCommand, "bad position %s", pszPos);
    InputFile stInput;
    UniqueFd fd(OpenInput(pszPkg, &stInput));
    if (!fd) return kStatusCannotRun;
    const PackView stView = Inspect(fd.get(), stInput, false);
    if (!stView.bTable) return CannotRun("%s is not a package: %s", pszPkg, stView.sWhy.c_str());
    const UPDATE_FILE_S* pstFile = WholeEntry(pszPkg, stView, ulPos);
    if (!pstFile) return kStatusFails;
    OutputFile stOut;
    // The package is passed as an input for the output to be checked against. The chain stops at
    // the first failure, so Commit runs only after the entire entry was copied.
    if (!stOut.Open(pszFile, 0644, {stInput}) || !CopyEntry(fd.get(), stInput, *pstFile, &stOut) ||
        !stOut.Commit()) {
        return kStatusCannotRun;
    }
    return kStatusOk;
}

}  // namespace pack
