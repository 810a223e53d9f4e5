// The command line of the package tool: one parser for every command
// (getopt_long: --opt=value or --opt value, options in any place, "--"
// ends them; -h and --help everywhere) and its number format.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "commands.h"

namespace pack {

// One option of a command, by its long name (without "--").
struct OptionSpec {
    const char* pszName;
    bool bValue;  // takes a value
    char cShort;  // one-letter form, or 0
};

// What a command line said: each option met, in order, and the operands.
struct ParsedWords {
    struct Option {
        size_t ulIndex;  // into the command's OptionSpec array
        const char* pszValue;
    };
    std::vector<Option> vOptions;
    std::vector<const char*> vOperands;
};

// Reads argv (argv[0] the command's name) by the command's options and
// wants ulMinOperands to ulMaxOperands operands. True to go on; false when
// the command ends with *piStatus: 0 after its help on standard output
// (-h, --help), 2 after naming what it does not take with its usage on
// standard error.
bool ParseWords(const Command& stCommand, int argc, char** argv, const OptionSpec* pstSpec,
                size_t ulSpecs, size_t ulMinOperands, size_t ulMaxOperands, ParsedWords* pstWords,
                int* piStatus);

// Refuses a value the command cannot take: the message, the usage on
// standard error, status 2.
int BadValue(const Command& stCommand, const char* pszFmt, ...)
    __attribute__((format(printf, 2, 3)));

// Unsigned 32-bit number: decimal, 0x-hexadecimal or 0-octal as in C;
// false unless the whole text is one.
bool ParseU32(const char* pszText, uint32_t* pulValue);

}  // namespace pack
