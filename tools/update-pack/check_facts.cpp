/*
 * Reads the copies of the board's proc files named on the command line, refuses text that does not
 * have the expected form, and derives the boot-medium facts from it. ReadFactFiles takes each
 * given file through ReadFactFile and its validator, then passes the texts to ReadBootFacts.
 * ListFacts separately records, for the report, which facts were given and what is assumed for the
 * others. An option left out is no error: its text stays empty and its facts keep their defaults.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "check_command.h"
#include "output.h"
#include "package/update_probe.h"
#include "platform/owners.h"

namespace pack {

namespace {

// A copy of a board file is small; a larger file is none.
constexpr size_t kFactFileMax = 1 << 20;

using Validator = bool (*)(const std::string& sText, std::string* psWhy);

// A final line end opens no further line, but blank lines inside the text are kept so that line
// numbers stay right: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& sText) {
    std::vector<std::string> v;
    size_t ulStart = 0;
    while (ulStart < sText.size()) {
        size_t ulEnd = sText.find('\n', ulStart);
        if (ulEnd == std::string::npos) ulEnd = sText.size();
        v.push_back(sText.substr(ulStart, ulEnd - ulStart));
        ulStart = ulEnd + 1;
    }
    return v;
}

// Runs of blanks and tabs count as one separator and those at the ends are ignored, so a returned
// field is never empty and its first character can be read.
std::vector<std::string> Fields(const std::string& sLine) {
    std::vector<std::string> v;
    size_t ulAt = 0;
    while (ulAt < sLine.size()) {
        size_t ulStart = sLine.find_first_not_of(" \t", ulAt);
        if (ulStart == std::string::npos) break;
        size_t ulEnd = sLine.find_first_of(" \t", ulStart);
        if (ulEnd == std::string::npos) ulEnd = sLine.size();
        v.push_back(sLine.substr(ulStart, ulEnd - ulStart));
        ulAt = ulEnd;
    }
    return v;
}

// Bytes from 0x80 up pass. A carriage return does not, so a copy with CR LF line ends is refused
// here.
bool Printable(const std::string& sText) {
    for (unsigned char c : sText) {
        if (c != '\n' && c != '\t' && (c < 0x20 || c == 0x7f)) return false;
    }
    return true;
}

// Exactly eight digits in lower case: "00020000" passes, "20000" and "0002000A" do not.
bool HexField(const std::string& s) {
    return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "dev:    size   erasesize  name", then "mtdN: SIZE ERASESIZE "NAME"".
bool ValidMtd(const std::string& sText, std::string* psWhy) {
    const std::vector<std::string> vLines = Lines(sText);
    if (vLines.empty() ||
        Fields(vLines[0]) != std::vector<std::string>{"dev:", "size", "erasesize", "name"}) {
        *psWhy = "its first line is not \"dev:    size   erasesize  name\"";
        return false;
    }
    for (size_t i = 1; i < vLines.size(); ++i) {
        const std::vector<std::string> v = Fields(vLines[i]);
        // The first character after "mtd" that is no digit must be the closing colon: in "mtd12:"
        // that is index 5, the last one. The length test keeps out "mtd:", which has no number.
        const bool bDev = !v.empty() && v[0].size() > 4 && v[0].compare(0, 3, "mtd") == 0 &&
                          v[0].back() == ':' &&
                          v[0].find_first_not_of("0123456789", 3) == v[0].size() - 1;
        // The count is tested first because the later tests index up to field 3. More than four
        // fields are allowed, since a quoted name with blanks is split: "boot env" makes two.
        if (v.size() < 4 || !bDev || !HexField(v[1]) || !HexField(v[2]) || v[3][0] != '"') {
            *psWhy = "line " + std::to_string(i + 1) + " is not \"mtdN: SIZE ERASESIZE \"NAME\"\"";
            return false;
        }
    }
    return true;
}

// One line of words.
bool ValidCmdline(const std::string& sText, std::string* psWhy) {
    // A single line end is accepted as the last character: in "a b\n" the break is at 3 and the
    // size is 4.
    const size_t ulBreak = sText.find('\n');
    if (Fields(sText).empty()) {
        *psWhy = "it holds no word";
    } else if (ulBreak != std::string::npos && ulBreak + 1 != sText.size()) {
        *psWhy = "it has more than one line";
    } else {
        return true;
    }
    return false;
}

// Lines "DEVICE MOUNTPOINT TYPE OPTIONS DUMP PASS".
bool ValidMounts(const std::string& sText, std::string* psWhy) {
    const std::vector<std::string> vLines = Lines(sText);
    if (vLines.empty()) {
        *psWhy = "it holds no line";
        return false;
    }
    for (size_t i = 0; i < vLines.size(); ++i) {
        const std::vector<std::string> v = Fields(vLines[i]);
        // The size test must come first, as fields 4 and 5 are read after it.
        if (v.size() != 6 || v[4].find_first_not_of("0123456789") != std::string::npos ||
            v[5].find_first_not_of("0123456789") != std::string::npos) {
            *psWhy = "line " + std::to_string(i + 1) +
                     " is not \"DEVICE MOUNTPOINT TYPE OPTIONS DUMP PASS\"";
            return false;
        }
    }
    return true;
}

// The file whole, if it is what the option claims; false after the message.
bool ReadFactFile(const char* pszOption, const char* pszPath, const char* pszClaim,
                  Validator pfnValid, std::string* psText) {
    InputFile stInput;
    UniqueFd fd(OpenInput(pszPath, &stInput));
    if (!fd) return false;
    char acBuf[65536];
    // The limit is tested after each block, so an endless or huge file stops the loop at most one
    // buffer past kFactFileMax.
    for (;;) {
        const ssize_t llGot = read(fd.get(), acBuf, sizeof(acBuf));
        if (llGot == 0) break;
        if (llGot < 0) {
            CannotRun("cannot read %s: %s", pszPath, strerror(errno));
            return false;
        }
        psText->append(acBuf, static_cast<size_t>(llGot));
        if (psText->size() > kFactFileMax) break;
    }
    // Size and characters are judged before the validator runs, so the validator gets complete
    // text and sWhy holds the first reason found.
    std::string sWhy;
    if (psText->size() > kFactFileMax) {
        sWhy = "it is over " + std::to_string(kFactFileMax) + " bytes";
    } else if (!Printable(*psText)) {
        sWhy = "it holds bytes that are no text";
    } else if (pfnValid(*psText, &sWhy)) {
        return true;
    }
    CannotRun("%s %s: not a copy of %s: %s", pszOption, pszPath, pszClaim, sWhy.c_str());
    return false;
}

// The facts of a copy's text, read by the board's own readers.
bool ReadBootFacts(const std::string& sCmdline, const std::string& sMounts, bool bCmdline,
                   bool bMounts, UPDATE_BOOT_FACTS_S* pstFacts) {
    *pstFacts = UPDATE_BOOT_FACTS_S{};
    // The flags, not the texts, say whether a copy was given. The validators have turned away
    // empty text, so fmemopen gets a size above zero.
    if (bCmdline) {
        const char* const apszWord[] = {"yaffs2", "jffs2", "squashfs"};
        bool* apbFact[] = {&pstFacts->bYaffs2, &pstFacts->bJffs2, &pstFacts->bSquashfs};
        for (size_t i = 0; i < 3; ++i) {
            // Each word gets a stream of its own, because a search moves the read position. Mode
            // "r" does not write to the buffer, which is what permits the const_cast.
            UniqueFile pstFile(fmemopen(const_cast<char*>(sCmdline.data()), sCmdline.size(), "r"));
            if (!pstFile) return false;
            *apbFact[i] = UPDATE_FirstLineHas(pstFile.get(), apszWord[i]) == 0;
        }
    }
    if (bMounts) {
        UniqueFile pstFile(fmemopen(const_cast<char*>(sMounts.data()), sMounts.size(), "r"));
        if (!pstFile) return false;
        pstFacts->bUbiRuntime = UPDATE_ScanMounts(pstFile.get()) == 0;
    }
    return true;
}

}  // namespace

bool ReadFactFiles(const CheckInput& stIn, UPDATE_BOOT_FACTS_S* pstFacts) {
    std::string sMtd;
    std::string sCmdline;
    std::string sMounts;
    if (stIn.pszMtd && !ReadFactFile("--mtd", stIn.pszMtd, "/proc/mtd", ValidMtd, &sMtd)) {
        return false;
    }
    if (stIn.pszCmdline &&
        !ReadFactFile("--cmdline", stIn.pszCmdline, "/proc/cmdline", ValidCmdline, &sCmdline)) {
        return false;
    }
    if (stIn.pszMounts &&
        !ReadFactFile("--mounts", stIn.pszMounts, "/proc/mounts", ValidMounts, &sMounts)) {
        return false;
    }
    // The two pointers convert to the flags bCmdline and bMounts: non-null means the option was
    // given.
    if (!ReadBootFacts(sCmdline, sMounts, stIn.pszCmdline, stIn.pszMounts, pstFacts)) {
        CannotRun("cannot read the copies of the board's files: %s", strerror(errno));
        return false;
    }
    return true;
}

// An empty value marks a fact as assumed, and the third member of the entry records which of the
// two it is. An option given as an empty word is therefore listed as assumed.
void ListFacts(const CheckInput& stIn, const std::string& sSignature, CheckRun* pstRun) {
    auto fnFact = [&](const char* pszName, const std::string& sValue, const char* pszAssumed) {
        pstRun->vFacts.push_back({pszName, sValue.empty() ? pszAssumed : sValue, !sValue.empty()});
    };
    fnFact("board type", stIn.sBoard, "not checked (assumed on the list)");
    fnFact("public version", stIn.sPub, "not checked (the package assumed newer)");
    fnFact("inner version", stIn.sInner, "assumed empty (outside the boot environment family)");
    fnFact("boot loader revision", stIn.sUbootRev, "assumed Unknown (as when unreadable)");
    fnFact("partition sizes", stIn.pszMtd ? stIn.pszMtd : "",
           "assumed those of storage kind 0 of the layout");
    fnFact("kernel command line", stIn.pszCmdline ? stIn.pszCmdline : "",
           "assumed without yaffs2, jffs2 and squashfs (UBI-booted)");
    fnFact("mounts", stIn.pszMounts ? stIn.pszMounts : "", "assumed without a UBI runtime");
    fnFact("signature", stIn.pszPubKey ? std::string(stIn.pszPubKey) + ": " + sSignature : "",
           "not checked (a tool built with keys refuses what it cannot verify)");
    pstRun->vFacts.push_back(
        {"bad blocks and the writers' own runs", "not checked (assumed to succeed)", false});
}

}  // namespace pack
