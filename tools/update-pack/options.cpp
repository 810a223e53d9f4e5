/*
 * Turns a command's words into a list of options and operands, driven by the command's OptionSpec
 * array. ParseWords builds the tables getopt_long wants, maps each result back to an index into
 * that array, and checks the operand count last. Refusals go through Refuse, which prints the
 * reason and the synopsis and returns the status to end with. The scan works on getopt's global
 * variables, so two parses must not run at the same time.
 */
#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "commands.h"

namespace pack {

namespace {

// getopt_long's value for option i of the command; above every letter.
constexpr int kLongBase = 0x100;
// Shared by -h and --help and tested before the lookup, so a command cannot use the letter h for
// an option of its own.
constexpr int kHelpValue = 'h';

// The name of option i as the user meets it, "--name".
std::string OptionName(const OptionSpec* pstSpec, size_t ulSpecs, int iValue) {
    // An option that has a letter is named by it even when typed in its long form, as both forms
    // yield the same value. One without a letter is found by its offset: 0x102 is the option at
    // index 2.
    if (iValue == kHelpValue) return "--help";
    if (iValue >= kLongBase && static_cast<size_t>(iValue - kLongBase) < ulSpecs)
        return std::string("--") + pstSpec[iValue - kLongBase].pszName;
    for (size_t i = 0; i < ulSpecs; ++i) {
        if (pstSpec[i].cShort == iValue) return std::string("-") + pstSpec[i].cShort;
    }
    return std::string("-") + static_cast<char>(iValue);
}

// The option word getopt_long refused, as given (without a value).
std::string RefusedWord(char** argv, int iOptopt) {
    // For an unknown long option optopt is 0 and optind has already moved past the word, so the
    // word is the one before it: "--foo=1" is reported as "--foo".
    if (iOptopt != 0) return std::string("-") + static_cast<char>(iOptopt);
    std::string s = argv[optind - 1];
    size_t ulEq = s.find('=');
    return ulEq == std::string::npos ? s : s.substr(0, ulEq);
}

// SIZE_MAX as the upper bound means no limit: 1 and 1 give "1", 1 and SIZE_MAX "1 or more", 0 and
// 2 "0 to 2".
std::string OperandsTaken(size_t ulMin, size_t ulMax) {
    if (ulMin == ulMax) return std::to_string(ulMin);
    if (ulMax == SIZE_MAX) return std::to_string(ulMin) + " or more";
    return std::to_string(ulMin) + " to " + std::to_string(ulMax);
}

int Refuse(const Command& stCommand, const std::string& sWhat) {
    fprintf(stderr, "update-pack %s: %s\n", stCommand.pszName, sWhat.c_str());
    PrintSynopsis(stderr, "usage: ", stCommand);
    return kStatusCannotRun;
}

}  // namespace

// pstSpec may be null when ulSpecs is 0. Words are appended to *pstWords without clearing it, so
// it should come in empty, and *piStatus is written only when the result is false.
bool ParseWords(const Command& stCommand, int argc, char** argv, const OptionSpec* pstSpec,
                size_t ulSpecs, size_t ulMinOperands, size_t ulMaxOperands, ParsedWords* pstWords,
                int* piStatus) {
    std::vector<struct option> vLong;
    std::string sShort = ":h";  // ':' first: a missing value is told apart
    for (size_t i = 0; i < ulSpecs; ++i) {
        // With 'o' taking a value and 'v' taking none, the short string becomes ":ho:v"; an option
        // without a letter gets kLongBase plus its index and appears in the long table only.
        const int iValue = pstSpec[i].cShort ? pstSpec[i].cShort : kLongBase + static_cast<int>(i);
        vLong.push_back({pstSpec[i].pszName, pstSpec[i].bValue ? required_argument : no_argument,
                         nullptr, iValue});
        if (pstSpec[i].cShort)
            sShort += std::string(1, pstSpec[i].cShort) + (pstSpec[i].bValue ? ":" : "");
    }
    vLong.push_back({"help", no_argument, nullptr, kHelpValue});
    // getopt_long finds the end of the table by this all-zero row.
    vLong.push_back({nullptr, 0, nullptr, 0});
    optind = 0;  // a fresh scan (glibc), also for a second parse in one process
    // Silences getopt's own messages, so a refusal is reported once, by Refuse.
    opterr = 0;
    for (;;) {
        const int iGot = getopt_long(argc, argv, sShort.c_str(), vLong.data(), nullptr);
        if (iGot == -1) break;
        if (iGot == kHelpValue) {
            CommandHelp(stCommand);
            *piStatus = 0;
            return false;
        }
        if (iGot == ':') {
            *piStatus = Refuse(stCommand,
                               "option " + OptionName(pstSpec, ulSpecs, optopt) + " needs a value");
            return false;
        }
        if (iGot == '?') {
            // optopt: a letter the command does not know, the value of a
            // long option given a value it does not take, or 0 for an
            // unknown long option.
            const bool bNoValue = optopt == kHelpValue || optopt >= kLongBase;
            *piStatus =
                Refuse(stCommand, bNoValue ? "option " + OptionName(pstSpec, ulSpecs, optopt) +
                                                 " takes no value"
                                           : "unknown option " + RefusedWord(argv, optopt));
            return false;
        }
        size_t ulIndex = 0;
        if (iGot >= kLongBase) {
            ulIndex = static_cast<size_t>(iGot - kLongBase);
        } else {
            while (ulIndex < ulSpecs && pstSpec[ulIndex].cShort != iGot) ++ulIndex;
        }
        // optarg points into argv, so the values live as long as argv does; for an option without
        // a value it is null.
        pstWords->vOptions.push_back({ulIndex, optarg});
    }
    // getopt_long has moved the operands behind the options by now, so they are all found from
    // optind on, wherever they were typed.
    for (int i = optind; i < argc; ++i) pstWords->vOperands.push_back(argv[i]);
    const size_t ulGot = pstWords->vOperands.size();
    if (ulGot < ulMinOperands || ulGot > ulMaxOperands) {
        *piStatus = Refuse(stCommand, std::to_string(ulGot) + " operand" + (ulGot == 1 ? "" : "s") +
                                          " given, it takes " +
                                          OperandsTaken(ulMinOperands, ulMaxOperands));
        return false;
    }
    return true;
}

// A message longer than 1023 characters is cut, not refused.
int BadValue(const Command& stCommand, const char* pszFmt, ...) {
    char szText[1024];
    va_list ap;
    va_start(ap, pszFmt);
    vsnprintf(szText, sizeof(szText), pszFmt, ap);
    va_end(ap);
    return Refuse(stCommand, szText);
}

// strtoull would skip leading blanks and turn "-1" into a huge number, hence the test of the first
// character.
bool ParseU32(const char* pszText, uint32_t* pulValue) {
    // A digit first: no sign, no blank.
    if (!pszText || *pszText < '0' || *pszText > '9') return false;
    // strtoull sets errno only on overflow and does not clear it, so an old value would look like
    // a failure.
    errno = 0;
    char* pszEnd = nullptr;
    unsigned long long ullValue = strtoull(pszText, &pszEnd, 0);
    // "12k" and "08" leave characters unread (8 is no octal digit), and 4294967296 is one above
    // the largest value; all three are refused.
    if (errno != 0 || *pszEnd != '\0' || ullValue > UINT32_MAX) return false;
    *pulValue = static_cast<uint32_t>(ullValue);
    return true;
}

}  // namespace pack
