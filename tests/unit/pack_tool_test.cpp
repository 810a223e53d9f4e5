// The package tool's library: its option parser and its JSON text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands.h"
#include "json_out.h"
#include "options.h"

namespace {

// Fills the run member of kCommand; the tests here call the parser directly.
int NoRun(const pack::Command&, int, char**) {
    return 0;
}

// Standard output and error sent to /dev/null while it lives: the help and
// the refusals the parser prints stay out of the test's output.
class Quiet {
  public:
    Quiet() {
        // Text already buffered belongs to the real output and must leave before the descriptors
        // change, or it would end up in /dev/null.
        fflush(stdout);
        fflush(stderr);
        m_iOut = dup(STDOUT_FILENO);
        m_iErr = dup(STDERR_FILENO);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        // Descriptors 1 and 2 now refer to /dev/null themselves, so this one is no longer needed.
        close(fd);
    }
    ~Quiet() {
        // Flushed while the descriptors still point at /dev/null; after the restore, the parser's
        // buffered text would appear in the test's output.
        fflush(stdout);
        fflush(stderr);
        dup2(m_iOut, STDOUT_FILENO);
        dup2(m_iErr, STDERR_FILENO);
        close(m_iOut);
        close(m_iErr);
    }

  private:
    int m_iOut;
    int m_iErr;
};

const pack::Command kCommand = {"try", "[--json] [--board TYPE] PKG", "tries", NoRun};
// The parser reports an option by its index in this array. The second field says whether it takes
// a value, and a 0 as third field means that there is no short form.
const pack::OptionSpec kSpec[] = {{"json", false, 0}, {"board", true, 'b'}};

struct ParseCase {
    std::vector<const char*> vArgs;  // after the command's name
    bool bGoOn;
    int iStatus;                     // when it does not go on
    std::vector<std::string> vSeen;  // "NAME=VALUE" of each option, in order
    std::vector<std::string> vOperands;
};

// Options may follow the operand, and "--" ends them, so the "--board" after it is an operand. An
// option with a value takes the next word even if that starts with a dash. Help stops at once with
// status 0, before a bogus word behind it is seen; refusals give status 2, among them no operand
// or two, as exactly one is wanted.
const ParseCase kParseCases[] = {
    {{"PKG"}, true, 0, {}, {"PKG"}},
    {{"--board=X", "PKG"}, true, 0, {"board=X"}, {"PKG"}},
    {{"PKG", "--board", "X", "--json"}, true, 0, {"board=X", "json="}, {"PKG"}},
    {{"-b", "X", "PKG"}, true, 0, {"board=X"}, {"PKG"}},
    {{"--json", "--", "--board"}, true, 0, {"json="}, {"--board"}},
    {{"--board", "-request-like", "PKG"}, true, 0, {"board=-request-like"}, {"PKG"}},
    {{"--help"}, false, 0, {}, {}},
    {{"-h", "--bogus"}, false, 0, {}, {}},
    {{"--bogus", "PKG"}, false, 2, {}, {}},
    {{"PKG", "--board"}, false, 2, {}, {}},
    {{"--json=1", "PKG"}, false, 2, {}, {}},
    {{}, false, 2, {}, {}},
    {{"A", "B"}, false, 2, {}, {}},
};

TEST(PackToolOptions, ParsesEveryFormAndRefusesWhatItDoesNotTake) {
    for (const ParseCase& stCase : kParseCases) {
        std::vector<std::string> vWords{"try"};
        for (const char* psz : stCase.vArgs) vWords.emplace_back(psz);
        std::vector<char*> vArgv;
        // Pointers are taken only once vWords is complete, because a growing vector may move its
        // strings.
        for (std::string& s : vWords) vArgv.push_back(&s[0]);
        vArgv.push_back(nullptr);
        pack::ParsedWords stWords;
        // Neither 0 nor 2, so a parser that stops without setting a status fails the check.
        int iStatus = -1;
        bool bGoOn = false;
        {
            // Lives only for this block, so that failure reports from the checks below are still
            // printed.
            Quiet stQuiet;
            bGoOn = pack::ParseWords(kCommand, static_cast<int>(vWords.size()), vArgv.data(), kSpec,
                                     2, 1, 1, &stWords, &iStatus);
        }
        const std::string sCase = stCase.vArgs.empty() ? "(none)" : stCase.vArgs[0];
        ASSERT_EQ(bGoOn, stCase.bGoOn) << sCase;
        if (!bGoOn) {
            EXPECT_EQ(iStatus, stCase.iStatus) << sCase;
            continue;
        }
        std::vector<std::string> vSeen;
        for (const pack::ParsedWords::Option& st : stWords.vOptions) {
            // An option without a value has a null pszValue and is noted as "json=".
            vSeen.push_back(std::string(kSpec[st.ulIndex].pszName) + "=" +
                            (st.pszValue ? st.pszValue : ""));
        }
        EXPECT_EQ(vSeen, stCase.vSeen) << sCase;
        EXPECT_EQ(std::vector<std::string>(stWords.vOperands.begin(), stWords.vOperands.end()),
                  stCase.vOperands)
            << sCase;
    }
}

// The prefix chooses the base, so "010" is octal 8. The largest value is 4294967295, and one more
// is refused instead of wrapping to 0. Signs and leading blanks are refused too, although strtoul
// would take them.
TEST(PackToolOptions, NumbersAreWholeUnsigned32BitValues) {
    const struct {
        const char* pszText;
        bool bOk;
        uint32_t ulValue;
    } astCase[] = {{"0", true, 0},
                   {"4294967295", true, 0xffffffffu},
                   {"0x200000", true, 0x200000},
                   {"010", true, 8},
                   {"4294967296", false, 0},
                   {"-1", false, 0},
                   {"+1", false, 0},
                   {" 1", false, 0},
                   {"1x", false, 0},
                   {"", false, 0}};
    for (const auto& st : astCase) {
        // Differs from every expected value, so a success that stores nothing is noticed.
        uint32_t ulValue = 12345;
        EXPECT_EQ(pack::ParseU32(st.pszText, &ulValue), st.bOk) << st.pszText;
        if (st.bOk) {
            EXPECT_EQ(ulValue, st.ulValue) << st.pszText;
        }
    }
}

// Valid text may hold sequences of two, three and four bytes and gets no second field. Otherwise
// each bad byte becomes the replacement character ef bf bd, and name_hex keeps the original: "caf"
// with e9 gives 636166e9. The bad rows include an overlong form, a surrogate and a code point
// above U+10FFFF.
TEST(PackToolJson, ValidTextPassesUnchangedAndOtherBytesAreGivenInHex) {
    const struct {
        std::string sText;
        bool bUtf8;
        std::string sJson;  // the object's text
    } astCase[] = {
        {"uImage.bin", true, R"({"name":"uImage.bin"})"},
        {"\xc3\x9c-\xe6\x98\xa0\xf0\x9f\x98\x80", true,
         "{\"name\":\"\xc3\x9c-\xe6\x98\xa0\xf0\x9f\x98\x80\"}"},
        {"caf\xe9", false, "{\"name\":\"caf\xef\xbf\xbd\",\"name_hex\":\"636166e9\"}"},
        {"\xc0\xaf", false, "{\"name\":\"\xef\xbf\xbd\xef\xbf\xbd\",\"name_hex\":\"c0af\"}"},
        {"\xed\xa0\x80", false,
         "{\"name\":\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"name_hex\":\"eda080\"}"},
        {"\xf4\x90\x80\x80", false,
         "{\"name\":\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"name_hex\":"
         "\"f4908080\"}"},
        {"tab\there \"q\"", true, R"({"name":"tab\there \"q\""})"},
    };
    for (const auto& st : astCase) {
        EXPECT_EQ(pack::IsUtf8(st.sText), st.bUtf8) << pack::HexBytes(st.sText);
        pack::Json o;
        pack::SetText(&o, "name", st.sText);
        // The replace handler matters: by default, dump throws on a string that is not valid
        // UTF-8.
        EXPECT_EQ(o.dump(-1, ' ', false, pack::Json::error_handler_t::replace), st.sJson)
            << pack::HexBytes(st.sText);
    }
}

}  // namespace
