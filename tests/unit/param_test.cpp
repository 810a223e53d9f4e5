/*
 * Checks how a command line becomes an update request, how that request is routed, and how it is
 * turned back into words for a relaunch. Args builds a vector like the one main gets, Parse runs
 * it through UPDATE_ParseArgs into zeroed storage, and tables of cases compare the fields. Further
 * tests cover the choice and masking of the FTP password, remote addresses, package paths and the
 * version report, and a last one drives UPDATE_Main. Results depend on two pieces of global state,
 * the partition layout and UPDATE_FTP_PASSWORD, which the ParamTest fixture sets up for each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "entry/update_log.h"
#include "entry/update_main.h"
#include "entry/update_param.h"
#include "entry/update_run.h"
#include "flash/update_layout.h"
#include "platform/owners.h"

namespace {

// An argument vector "update" + words, with writable texts as main gets.
class Args {
  public:
    // Puts the program name in front, so callers list only the words after it.
    explicit Args(const std::vector<std::string>& vWords) {
        m_vWords.push_back("update");
        m_vWords.insert(m_vWords.end(), vWords.begin(), vWords.end());
        // The pointers are taken only once m_vWords is complete: a later insertion could move the
        // strings and leave them dangling. For the same reason a copy of this object would still
        // point into the original's strings.
        for (std::string& s : m_vWords) m_vPtrs.push_back(s.data());
        // main's vector ends in a null pointer that argc does not count; Argc therefore uses
        // m_vWords and not m_vPtrs.
        m_vPtrs.push_back(nullptr);
    }
    int32_t Argc() const { return static_cast<int32_t>(m_vWords.size()); }
    char** Argv() { return m_vPtrs.data(); }

  private:
    std::vector<std::string> m_vWords;
    std::vector<char*> m_vPtrs;
};

// The zeroed members let an expected 0 or empty text stand for a field the parser left alone.
struct Parsed {
    int32_t iResult = 0;
    UPDATE_PARAM_S stParam{};
    char szExtra[UPDATE_EXTRA_WORDS_SIZE] = {};
};

Parsed Parse(const std::vector<std::string>& vWords) {
    Args stArgs(vWords);
    // Fresh storage for each call, so nothing carries over from an earlier command line.
    Parsed stOut;
    stOut.iResult = UPDATE_ParseArgs(stArgs.Argc(), stArgs.Argv(), &stOut.stParam, stOut.szExtra);
    return stOut;
}

// Clears UPDATE_FTP_PASSWORD for a test and restores it afterwards.
class PasswordEnv {
  public:
    // Saves the value before removing it: the pointer from getenv need not stay valid after
    // unsetenv, so the text is copied first.
    PasswordEnv() {
        const char* psz = getenv("UPDATE_FTP_PASSWORD");
        // Kept apart from the text, so a variable that was set but empty is restored as empty and
        // not removed.
        m_bHad = psz != nullptr;
        if (psz) m_sOld = psz;
        unsetenv("UPDATE_FTP_PASSWORD");
    }
    ~PasswordEnv() {
        // Runs whatever the test did to the variable in between, so tests may set it freely
        // without undoing it.
        if (m_bHad) {
            setenv("UPDATE_FTP_PASSWORD", m_sOld.c_str(), 1);
        } else {
            unsetenv("UPDATE_FTP_PASSWORD");
        }
    }

  private:
    bool m_bHad = false;
    std::string m_sOld;
};

// Each test gets a new fixture object, so it starts on the initial layout with no password in the
// environment.
class ParamTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(UPDATE_InitPartLayout(&g_pstPartLayout), 0); }
    // As a member it is built before SetUp and destroyed after TearDown, so the variable stays
    // cleared for the whole test unless the test sets it.
    PasswordEnv m_stEnv;
};

// One command line and the fields it must give. In usUpdateType, bit 6 marks a first-level
// request: "all" is 0xe3, and 0xa3 with -loop. Order counts: -v drops file words before it but
// keeps later ones, and -wait before -local is undone, so the reboot flag ends as 1. Refused lines
// leave the defaults 0, 30, 0 and 1, while a line with only unknown words keeps what was parsed
// and collects those words in pszExtra.
struct ParseCase {
    std::vector<std::string> vWords;
    int32_t iResult;
    uint16_t usUpdateType;
    uint16_t usQueryType;
    uint16_t usTransType;
    uint16_t usRebootFlag;
    const char* pszExtra;
};

// On layout L0 (image mask 0xff).
const ParseCase kParseCases[] = {
    {{"-tftp", "192.168.1.10", "all"}, 0, 0xe3, 30, 0, 1, ""},
    {{"-tftp", "192.168.1.10"}, -1, 0, 30, 0, 1, ""},
    {{"-local", "/mnt/usb", "all", "-wait"}, 0, 0xe3, 30, 3, 0, ""},
    {{"-wait", "-local", "/mnt/usb", "all"}, 0, 0xe3, 30, 3, 1, ""},
    {{"-v", "program"}, 0, 0x02, 20, 0, 1, ""},
    {{"program", "-v"}, 0, 0, 20, 0, 1, ""},
    {{"-i"}, 0, 0, 0, 0, 1, ""},
    {{"uImage", "-h"}, 0, 0, 30, 0, 1, ""},
    {{"-loop", "-local", "/tmp", "all"}, 0, 0xa3, 30, 3, 1, ""},
    {{"-local", "/mnt", "slaveuboot", "slavekernel", "slaveprogram", "tvconfig"},
     0,
     0x40,
     30,
     3,
     1,
     ""},
    {{"-local", "/mnt", "u-boot.bin", "config.img", "program.img"}, 0, 0x4e, 30, 3, 1, ""},
    {{"-local", "/mnt", "Program.bin"}, -1, 0x40, 30, 3, 1, "Program.bin "},
    {{"-web", "all", "foo"}, -1, 0xe3, 30, 0, 1, "-web foo "},
    {{"-cirrova", "http://h/p", "all", "-w"}, 0, 0xe3, 30, 5, 0, ""},
    {{"-ftp", "1.2.3.4", "all", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
     -1,
     0,
     30,
     0,
     1,
     ""},
    {{"-fix"}, -1, 0, 30, 0, 1, ""},
    {{"-local"}, -1, 0, 30, 0, 1, ""},
    // A value is taken whatever it looks like.
    {{"-local", "-w", "all"}, 0, 0xe3, 30, 3, 1, ""},
    // An option whose value would lie past the last argument spoils the line.
    {{"-local", "/mnt", "all", "-p"}, -1, 0, 30, 0, 1, ""},
    {{"-local", "/mnt", "Program.bin", "-tftp"}, -1, 0, 30, 0, 1, ""},
};

TEST_F(ParamTest, ParseArgsFollowsTheOptionTable) {
    for (const ParseCase& stCase : kParseCases) {
        std::string sTrace;
        // Puts the words into the failure message, since the loop gives no other hint which row
        // failed.
        for (const std::string& s : stCase.vWords) sTrace += s + " ";
        SCOPED_TRACE(sTrace);
        Parsed stOut = Parse(stCase.vWords);
        EXPECT_EQ(stOut.iResult, stCase.iResult);
        EXPECT_EQ(stOut.stParam.usUpdateType, stCase.usUpdateType);
        EXPECT_EQ(stOut.stParam.usQueryType, stCase.usQueryType);
        EXPECT_EQ(stOut.stParam.usTransType, stCase.usTransType);
        EXPECT_EQ(stOut.stParam.usRebootFlag, stCase.usRebootFlag);
        EXPECT_STREQ(stOut.szExtra, stCase.pszExtra);
    }
}

TEST_F(ParamTest, HandedOverRequestsNeverHandOverAgain) {
    // The rows follow one rule. A clean parse runs. Otherwise a line without -loop is handed over,
    // while one with -loop runs if it merely has extra words and is refused if the parse was
    // refused. A handed-over request thus cannot be passed on again, which would start a chain of
    // processes without end.
    struct Case {
        std::vector<std::string> vWords;
        UPDATE_PARSE_E enResult;
        bool bLoop;
        UPDATE_ROUTE_E enRoute;
        const char* pszExtra;
    };
    const Case aCases[] = {
        {{"-local", "/mnt/usb", "all"}, UPDATE_PARSE_E::OK, false, UPDATE_ROUTE_E::RUN, ""},
        {{"-local", "/mnt/usb", "all", "-web"},
         UPDATE_PARSE_E::EXTRA_WORDS,
         false,
         UPDATE_ROUTE_E::HAND_OVER,
         "-web "},
        {{"-tftp", "1.2.3.4"}, UPDATE_PARSE_E::REFUSED, false, UPDATE_ROUTE_E::HAND_OVER, ""},
        // The packaged tool's words after a first-level -web request.
        {{"-local", "/mnt/usb/", "all", "-web", "-loop"},
         UPDATE_PARSE_E::EXTRA_WORDS,
         true,
         UPDATE_ROUTE_E::RUN,
         "-web "},
        {{"-local", "/tmp", "all", "-loop"}, UPDATE_PARSE_E::OK, true, UPDATE_ROUTE_E::RUN, ""},
        {{"-v", "-loop", "foo"}, UPDATE_PARSE_E::EXTRA_WORDS, true, UPDATE_ROUTE_E::RUN, "foo "},
        // Refused command lines with -loop: the count check, a missing value.
        {{"-fix", "1", "-loop"}, UPDATE_PARSE_E::REFUSED, true, UPDATE_ROUTE_E::REFUSE, ""},
        {{"-local", "/mnt", "all", "-loop", "-p"},
         UPDATE_PARSE_E::REFUSED,
         true,
         UPDATE_ROUTE_E::REFUSE,
         ""},
        // -loop as an option's value is no -loop.
        {{"-local", "/mnt", "all", "-u", "-loop", "-web"},
         UPDATE_PARSE_E::EXTRA_WORDS,
         false,
         UPDATE_ROUTE_E::HAND_OVER,
         "-web "},
        {{"-local", "-loop", "all", "-web"},
         UPDATE_PARSE_E::EXTRA_WORDS,
         false,
         UPDATE_ROUTE_E::HAND_OVER,
         "-web "},
    };
    for (const Case& c : aCases) {
        std::string sTrace;
        for (const std::string& s : c.vWords) sTrace += s + " ";
        SCOPED_TRACE(sTrace);
        Args stArgs(c.vWords);
        UPDATE_PARAM_S stParam{};
        char szExtra[UPDATE_EXTRA_WORDS_SIZE] = {};
        UPDATE_PARSE_S stParse =
            UPDATE_ParseCommandLine(stArgs.Argc(), stArgs.Argv(), &stParam, szExtra);
        EXPECT_EQ(stParse.enResult, c.enResult);
        EXPECT_EQ(stParse.bLoop, c.bLoop);
        // The separate scan must agree with the parser even on refused lines, and must not count a
        // -loop that another option takes as its value.
        EXPECT_EQ(UPDATE_HasLoopOption(stArgs.Argc(), stArgs.Argv()), c.bLoop);
        EXPECT_EQ(UPDATE_RouteRequest(stParse), c.enRoute);
        EXPECT_STREQ(szExtra, c.pszExtra);
        // The short form agrees: 0 only for a clean parse.
        Parsed stOut = Parse(c.vWords);
        // Extra words and refusal both become -1 here; only enResult tells them apart.
        EXPECT_EQ(stOut.iResult, c.enResult == UPDATE_PARSE_E::OK ? 0 : -1);
        EXPECT_EQ(stOut.stParam.usUpdateType, stParam.usUpdateType);
        // A -loop run that goes on runs its request without bit 6.
        if (c.bLoop && c.enRoute == UPDATE_ROUTE_E::RUN) {
            // Bit 6 is the first-level mark, which a process that was itself handed the request
            // must not carry.
            EXPECT_EQ(stParam.usUpdateType & UPDATE_FIRST_LEVEL_BIT, 0);
        }
    }
}

TEST_F(ParamTest, ParseArgsSetsValuesAndFlagsAndLaterOptionsWin) {
    // All the words are known, so the result is 0. -P and -path set the same field, and the later
    // one stays.
    Parsed stOut = Parse({"-f", "-ftp", "10.0.0.9", "all", "-u", "bob", "-p", "s3cret", "-c", "-P",
                          "/first", "-path", "/second", "-d", "-r"});
    ASSERT_EQ(stOut.iResult, 0);
    const UPDATE_PARAM_S& st = stOut.stParam;
    EXPECT_EQ(st.usTransType, UPDATE_TRANS_FTP);
    EXPECT_STREQ(st.szRemote, "10.0.0.9");
    EXPECT_STREQ(st.szUser, "bob");
    EXPECT_STREQ(st.szPassword, "s3cret");
    EXPECT_STREQ(st.szPath, "/second");
    EXPECT_EQ(st.usForceFlag, 1);
    EXPECT_EQ(st.usCheckFlag, 1);
    EXPECT_EQ(st.usPathFlag, 1);
    EXPECT_EQ(st.usDebugFlag, 1);

    // The last transfer option decides the type and the path, but the address stored by the
    // overridden -tftp remains in szRemote.
    stOut = Parse({"-local", "/a", "all", "-tftp", "1.1.1.1", "-local", "/b"});
    EXPECT_EQ(stOut.stParam.usTransType, UPDATE_TRANS_LOCAL);
    EXPECT_STREQ(stOut.stParam.szPath, "/b");
    EXPECT_STREQ(stOut.stParam.szRemote, "1.1.1.1");

    stOut = Parse({"-fix", "1"});
    EXPECT_EQ(stOut.iResult, 0);
    EXPECT_EQ(stOut.stParam.usFixFlag, 1);
    EXPECT_EQ(stOut.stParam.usFixValue, 1);
    // The digits count as words of their own, also in front of -fix: 1 is replaced by 0, the last
    // one given.
    stOut = Parse({"-local", "/m", "1", "0", "-fix"});
    EXPECT_EQ(stOut.stParam.usFixFlag, 1);
    EXPECT_EQ(stOut.stParam.usFixValue, 0);
}

TEST_F(ParamTest, ParseArgsMasksFileWordsByTheLayout) {
    // L0 lacks bits 8 to 11; L1 (mask 0x1f) also lacks bit 5.
    UPDATE_PART_LAYOUT_S* pstL0 = g_pstPartLayout;
    // tvconfig.img is 0x800 and slaveprogram 0x400, both outside the mask 0xff and so dropped.
    // activex adds 0x20, which with bit 6 gives 0x60.
    Parsed stOut = Parse({"-local", "/m", "tvconfig.img", "slaveprogram", "activex"});
    EXPECT_EQ(stOut.stParam.usUpdateType, 0x60);

    // Under mask 0x1f activex disappears and only bit 6 remains. Bit 6 lies outside this mask too,
    // so it is not subject to it.
    g_pstPartLayout = UPDATE_FindPartLayout(1)->pstLayout;
    stOut = Parse({"-local", "/m", "activex"});
    EXPECT_EQ(stOut.stParam.usUpdateType, 0x40);
    // 0xe3 & 0x1f is 0x03, and with bit 6 that makes 0x43.
    stOut = Parse({"-local", "/m", "all"});
    EXPECT_EQ(stOut.stParam.usUpdateType, 0x43);

    // 0x100, 0x200 and 0x400 pass this mask, tvconfig at 0x800 does not: 0x700 plus bit 6 is
    // 0x740.
    g_pstPartLayout = UPDATE_FindPartLayout(3)->pstLayout;  // mask 0x7ff
    stOut = Parse({"-local", "/m", "slaveuboot", "slavekernel", "slaveprogram", "tvconfig"});
    EXPECT_EQ(stOut.stParam.usUpdateType, 0x740);
    // Puts back the layout that SetUp chose, so the switch does not outlast this test.
    g_pstPartLayout = pstL0;
}

TEST_F(ParamTest, ParseArgsCutsLongValues) {
    std::string sUrl = "http://" + std::string(300, 'u');
    Parsed stOut = Parse({"-cirrova", sUrl, "all"});
    // The URL has 307 characters and 255 are kept. Building a string from the field stops at the
    // terminator, so this also shows that the cut text is terminated.
    EXPECT_EQ(std::string(stOut.stParam.szCloudUrl), sUrl.substr(0, 255));

    // One value over the limit for each of the other text fields: address, user and password keep
    // 31 characters, the path 511. The cut is silent.
    stOut = Parse({"-ftp", std::string(40, '1'), "all", "-u", std::string(40, 'n'), "-p",
                   std::string(40, 'w'), "-P", std::string(600, 'd')});
    EXPECT_EQ(std::string(stOut.stParam.szRemote), std::string(31, '1'));
    EXPECT_EQ(std::string(stOut.stParam.szUser), std::string(31, 'n'));
    EXPECT_EQ(std::string(stOut.stParam.szPassword), std::string(31, 'w'));
    EXPECT_EQ(std::string(stOut.stParam.szPath), std::string(511, 'd'));
}

TEST_F(ParamTest, ExtraWordsKeepWholeWordsWithinTheBuffer) {
    std::vector<std::string> vWords = {"-local", "/m"};
    std::string sExpected;
    // Ten words of 5 and fifty of 6 characters, each with a space, make 10 * 6 + 50 * 7 = 410
    // characters, so all sixty fit.
    for (int i = 0; i < 60; ++i) {
        std::string sWord = "word" + std::to_string(i);  // 5 or 6 characters
        vWords.push_back(sWord);
        // Same rule as the parser's: a word goes in only if it and its space leave room for the
        // terminator in 512 bytes.
        if (sExpected.size() + sWord.size() + 1 <= 511) sExpected += sWord + " ";
    }
    // 600 characters cannot fit behind the 410, and the word must be left out whole, not cut.
    vWords.push_back(std::string(600, 'x'));
    Parsed stOut = Parse(vWords);
    EXPECT_EQ(stOut.iResult, -1);
    EXPECT_EQ(std::string(stOut.szExtra), sExpected);
    EXPECT_LE(strlen(stOut.szExtra), 511u);
}

TEST_F(ParamTest, PasswordComesFromTheBuildUnlessTheEnvironmentSetsIt) {
    // Copied into a string of its own, so the later comparisons do not depend on what the returned
    // pointer refers to by then.
    std::string sBuild = UPDATE_BuildFtpPassword();
    ASSERT_EQ(sBuild.size(), 5u);
    for (char c : sBuild) EXPECT_TRUE(c >= 'a' && c <= 'z') << sBuild;

    Parsed stOut = Parse({"-ftp", "1.2.3.4", "all"});
    EXPECT_STREQ(stOut.stParam.szPassword, sBuild.c_str());
    EXPECT_STREQ(stOut.stParam.szUser, "admin");

    // From here on the sources are tried in rising order of rank: the build's value, then the
    // environment, then the option on the command line.
    setenv("UPDATE_FTP_PASSWORD", "fromenv", 1);
    stOut = Parse({"-ftp", "1.2.3.4", "all"});
    EXPECT_STREQ(stOut.stParam.szPassword, "fromenv");
    stOut = Parse({"-ftp", "1.2.3.4", "all", "-password", "given"});
    EXPECT_STREQ(stOut.stParam.szPassword, "given");

    // An empty variable counts as unset, so the build's value returns instead of an empty
    // password.
    setenv("UPDATE_FTP_PASSWORD", "", 1);
    stOut = Parse({"-ftp", "1.2.3.4", "all"});
    EXPECT_STREQ(stOut.stParam.szPassword, sBuild.c_str());
}

TEST_F(ParamTest, PasswordsNeverReachTheLogOrConsole) {
    // A writable array and not a pointer to a literal, because mkdtemp fills in the name in place.
    char szDir[] = "/var/tmp/param_test.XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::string sLog = std::string(szDir) + "/update.log";
    // A real file and not a memory stream: the test reads back what the log holds on disk after
    // all the runs.
    g_pstLogFile = fopen(sLog.c_str(), "a+");
    ASSERT_NE(g_pstLogFile, nullptr);

    // The third command line gives no password, so this value is the one in use there and must not
    // show up either.
    setenv("UPDATE_FTP_PASSWORD", "envsecret", 1);
    // A search for "-p" alone would mask the wrong word when it is itself the value of another
    // option, so the masking has to follow the same option and value pairs as the parser.
    std::vector<std::vector<std::string>> vLines = {
        {"-ftp", "10.0.0.1", "all", "-p", "clisecret", "-u", "bob"},
        {"-ftp", "10.0.0.1", "all", "-password", "clisecret"},
        {"-ftp", "10.0.0.1", "all"},
        // "-u" takes the first "-p" as the user; the password is the word
        // after the second.
        {"-ftp", "10.0.0.1", "all", "-u", "-p", "-p", "clisecret"},
        {"-ftp", "10.0.0.1", "all", "-p", "-p", "-u", "bob"},
    };
    testing::internal::CaptureStdout();
    for (const std::vector<std::string>& vWords : vLines) {
        Args stArgs(vWords);
        UPDATE_PARAM_S stParam{};
        char szExtra[UPDATE_EXTRA_WORDS_SIZE] = {};
        // The calls follow the order parse, report, check, because the later two read the
        // parameters that the first one fills. Their results are not the subject here.
        UPDATE_ParseArgs(stArgs.Argc(), stArgs.Argv(), &stParam, szExtra);
        UPDATE_ReportStart(stArgs.Argc(), stArgs.Argv(), &stParam);
        UPDATE_CheckRemote(&stParam);
    }
    std::string sConsole = testing::internal::GetCapturedStdout();
    // Closing writes out buffered text before the file is read below. The global is then cleared
    // so that no later log call uses a closed stream.
    fclose(g_pstLogFile);
    g_pstLogFile = nullptr;

    std::string sLogText;
    {
        // The block closes the reader before the file and its directory are removed.
        UniqueFile pstLog(fopen(sLog.c_str(), "r"));
        ASSERT_TRUE(pstLog);
        char szBuf[4096];
        size_t ulRead = 0;
        while ((ulRead = fread(szBuf, 1, sizeof(szBuf), pstLog.get())) > 0) {
            sLogText.append(szBuf, ulRead);
        }
    }
    unlink(sLog.c_str());
    rmdir(szDir);

    EXPECT_NE(sLogText.find("Start update process: update -ftp 10.0.0.1 all -p *** -u bob \n"),
              std::string::npos)
        << sLogText;
    EXPECT_NE(sLogText.find("user:bob, password:***\n"), std::string::npos) << sLogText;
    // The first -p is the user's name and stays readable; just the word after the second is
    // replaced.
    EXPECT_NE(sLogText.find("update -ftp 10.0.0.1 all -u -p -p *** \n"), std::string::npos)
        << sLogText;
    EXPECT_NE(sLogText.find("update -ftp 10.0.0.1 all -p *** -u bob \n"), std::string::npos)
        << sLogText;
    EXPECT_NE(sConsole.find("-password *** \n"), std::string::npos) << sConsole;
    // Both outputs are searched for the command line's password, the environment's and the
    // build's, whichever of them was in use.
    for (const std::string& sSecret : {std::string("clisecret"), std::string("envsecret"),
                                       std::string(UPDATE_BuildFtpPassword())}) {
        EXPECT_EQ(sLogText.find(sSecret), std::string::npos) << sSecret;
        EXPECT_EQ(sConsole.find(sSecret), std::string::npos) << sSecret;
    }
}

struct IpCase {
    const char* pszAddr;
    int32_t iResult;
    const char* pszMessage;
};

const IpCase kIpCases[] = {
    {"10.0.0.1", 0, ""},
    {"999.999.999.999", 0, ""},
    {"10.0.0", -1, "ip address  error(i)\n"},
    {"1.2.3.4.5", -1, "ip address  error(i)\n"},
    {"1.2.3.4.", -1, "ip address  error(i)\n"},
    {"1.2.3.1234", -1, "ip address  error(i)\n"},
    {"", -1, "ip address  error(i)\n"},
    {"10..0.1", -1, "ip address  error(j)\n"},
    {"1234.0.0.1", -1, "ip address  error(j)\n"},
    {".1.2.3", -1, "ip address  error(j)\n"},
    {"10.0.0.a", -1, ""},
    {"host", -1, ""},
    {"1.2.3.4 ", -1, ""},
};

TEST_F(ParamTest, CheckIpAddrChecksTheDottedForm) {
    for (const IpCase& stCase : kIpCases) {
        SCOPED_TRACE(stCase.pszAddr);
        // One capture per address, and the text must match in full, so an unexpected extra line
        // fails the row too.
        testing::internal::CaptureStdout();
        int32_t iResult = UPDATE_CheckIpAddr(stCase.pszAddr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszMessage);
        EXPECT_EQ(iResult, stCase.iResult);
    }
}

TEST_F(ParamTest, CheckRemoteNeedsAnAddressOnlyForServerTypes) {
    UPDATE_PARAM_S stParam{};
    // szRemote is still empty here: these types must pass without any address.
    for (uint16_t usType : {2, 3, 5}) {
        stParam.usTransType = usType;
        EXPECT_EQ(UPDATE_CheckRemote(&stParam), 0) << usType;
    }

    stParam.usTransType = UPDATE_TRANS_TFTP;
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CheckRemote(&stParam), -1);
    // rfind with position 0 tests for a prefix, so just the first line of the usage text is
    // pinned. A missing address prints the usage, unlike a malformed one.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Update v2.01\n", 0), 0u);

    stParam.usTransType = UPDATE_TRANS_FTP;
    strcpy(stParam.szRemote, "10.0.0.x");
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CheckRemote(&stParam), -1);
    // The address check is silent on a letter, so this line is the whole output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid remote address: 10.0.0.x\n");

    strcpy(stParam.szRemote, "10.0.0.1");
    EXPECT_EQ(UPDATE_CheckRemote(&stParam), 0);
}

TEST_F(ParamTest, MakePackagePathNamesTheFetchAndTheReadPath) {
    // pszRemote is where the package is fetched from, pszLocal where it is then read. With the
    // path flag, types 0, 1 and 4 fetch into /tmp, types 2 and 3 read the file in place, and type
    // 5 uses /tmp for both. Without the flag szPath is ignored and the bare file name is asked
    // for.
    struct Case {
        uint16_t usPathFlag;
        uint16_t usTransType;
        const char* pszRemote;
        const char* pszLocal;
    } const kCases[] = {
        {1, 0, "/srv/fw/Program.bin", "/tmp/Program.bin"},
        {1, 1, "/srv/fw/Program.bin", "/tmp/Program.bin"},
        {1, 4, "/srv/fw/Program.bin", "/tmp/Program.bin"},
        {1, 2, "/srv/fw/Program.bin", "/srv/fw/Program.bin"},
        {1, 3, "/srv/fw/Program.bin", "/srv/fw/Program.bin"},
        {1, 5, "/tmp/Program.bin", "/tmp/Program.bin"},
        {0, 0, "Program.bin", "/tmp/Program.bin"},
        {0, 3, "Program.bin", "/tmp/Program.bin"},
        {0, 5, "/tmp/Program.bin", "/tmp/Program.bin"},
    };
    for (const Case& stCase : kCases) {
        SCOPED_TRACE(std::to_string(stCase.usPathFlag) + "/" + std::to_string(stCase.usTransType));
        UPDATE_PARAM_S stParam{};
        stParam.usPathFlag = stCase.usPathFlag;
        stParam.usTransType = stCase.usTransType;
        strcpy(stParam.szPath, "/srv/fw");
        char szRemote[UPDATE_PACKAGE_PATH_SIZE];
        char szLocal[UPDATE_PACKAGE_PATH_SIZE];
        UPDATE_MakePackagePath(&stParam, szRemote, szLocal);
        EXPECT_STREQ(szRemote, stCase.pszRemote);
        EXPECT_STREQ(szLocal, stCase.pszLocal);
    }

    UPDATE_PARAM_S stLong{};
    stLong.usPathFlag = 1;
    stLong.usTransType = UPDATE_TRANS_LOCAL;
    // The structure was zeroed, so the byte after these 505 is the terminator.
    memset(stLong.szPath, 'd', 505);
    char szRemote[UPDATE_PACKAGE_PATH_SIZE];
    char szLocal[UPDATE_PACKAGE_PATH_SIZE];
    UPDATE_MakePackagePath(&stLong, szRemote, szLocal);
    // 505 + 6 = 511 characters: the joined path is cut at the end of the buffer and still
    // terminated.
    EXPECT_EQ(std::string(szRemote), std::string(505, 'd') + "/Progr");
    EXPECT_STREQ(szLocal, szRemote);
}

TEST(Encode, UpdateTypeGivesOneWordOrTheDefault) {
    // A mask with exactly one known bit gives its word. Anything else, such as 0x3, 0x10 or 0,
    // gives "all" or, with bNoDefault set, nothing. Even 0xe3 gives no word when the default is
    // turned off.
    struct Case {
        uint32_t ulMask;
        int32_t bNoDefault;
        const char* pszOut;
    } const kCases[] = {
        {0x1, 1, "x uImage "},
        {0x2, 1, "x program "},
        {0x4, 1, "x uboot "},
        {0x8, 1, "x config "},
        {0x20, 1, "x activex "},
        {0x100, 1, "x slaveuboot "},
        {0x200, 1, "x slavekernel "},
        {0x400, 1, "x slaveprogram "},
        {0x800, 1, "x tvconfig "},
        {0xa3, 0, "x all "},
        {0x3, 1, "x "},
        {0x3, 0, "x all "},
        {0x10, 1, "x "},
        {0x0, 0, "x all "},
        {0xe3, 1, "x "},
    };
    for (const Case& stCase : kCases) {
        SCOPED_TRACE(stCase.ulMask);
        // Starts with text so that the check also shows that words are appended and existing
        // contents kept.
        char szOut[64] = "x ";
        UPDATE_EncodeUpdateType(stCase.ulMask, stCase.bNoDefault, szOut);
        EXPECT_STREQ(szOut, stCase.pszOut);
    }
}

TEST(Encode, OptionsGiveForceAndRebootWords) {
    // Only the value 1 counts as set: 2 gives no -f and falls to -w. Each option brings its own
    // leading space, hence the two spaces after "all".
    struct Case {
        uint32_t usForce, usReboot;
        const char* pszOut;
    } const kCases[] = {
        {1, 1, "all  -f -r"}, {1, 0, "all  -f -w"}, {0, 1, "all  -r"},
        {0, 0, "all  -w"},    {2, 2, "all  -w"},
    };
    for (const Case& stCase : kCases) {
        char szOut[64] = "all ";
        UPDATE_EncodeOptions(stCase.usForce, stCase.usReboot, szOut);
        EXPECT_STREQ(szOut, stCase.pszOut);
    }
}

TEST(Encode, RelaunchParaCarriesTypeFlagsAndExtraWords) {
    // The words come in a fixed order: type, -f, -w, -check, then the extra words. Bit 6 is left
    // out, so 0x42 becomes "program" and 0x40 gives no type word. 0x43 names two images, for which
    // there is no single word, so none is written. A reboot flag of 1 adds nothing; 0 adds -w.
    struct Case {
        uint16_t usUpdateType, usForceFlag, usRebootFlag, usCheckFlag;
        const char* pszExtra;
        const char* pszOut;
    } const kCases[] = {
        {0x42, 1, 0, 0, "-web foo ", "program -f -w -web foo "},
        {0xe3, 0, 1, 0, "", "all "},
        {0x43, 0, 1, 0, "x ", "x "},
        {0x40, 1, 1, 0, "", "-f "},
        {0x0800, 0, 0, 0, "", "tvconfig -w "},
        // A check-only request is handed over as one.
        {0xe3, 0, 1, 1, "-web ", "all -check -web "},
        {0xe3, 1, 0, 1, "-web ", "all -f -w -check -web "},
        {0x40, 0, 1, 1, "", "-check "},
    };
    for (const Case& stCase : kCases) {
        SCOPED_TRACE(stCase.pszOut);
        UPDATE_PARAM_S stParam{};
        stParam.usUpdateType = stCase.usUpdateType;
        stParam.usForceFlag = stCase.usForceFlag;
        stParam.usRebootFlag = stCase.usRebootFlag;
        stParam.usCheckFlag = stCase.usCheckFlag;
        // Zeroed because the encoder appends, so the buffer must begin as an empty text.
        char szOut[UPDATE_PACKAGE_PATH_SIZE] = {};
        UPDATE_EncodeRelaunchPara(&stParam, stCase.pszExtra, szOut);
        EXPECT_STREQ(szOut, stCase.pszOut);
    }
}

TEST(Encode, WordsAreCutAtTheEndOfTheBuffer) {
    UPDATE_PARAM_S stParam{};
    stParam.usUpdateType = 0x2;
    stParam.usRebootFlag = 1;
    // Room for 11 characters and the terminator: "program " takes 8, which leaves "-we" of the
    // extra words.
    char szOut[12];
    memset(szOut, 0, sizeof(szOut));
    UPDATE_EncodeRelaunchPara(&stParam, "-web foo bar ", szOut);
    EXPECT_STREQ(szOut, "program -we");
    // The buffer is already full, so the options must leave it exactly as it was and not write
    // past its end.
    UPDATE_EncodeOptions(1, 0, szOut);
    EXPECT_STREQ(szOut, "program -we");
}

TEST(Fix, HasNoEffect) {
    // Both values must return 0; a -fix request is accepted but changes nothing.
    EXPECT_EQ(UPDATE_Fix(0), 0);
    EXPECT_EQ(UPDATE_Fix(1), 0);
}

TEST(VersionReport, PrintsTheLinesOfEachQuery) {
    UPDATE_VERSION_INFO_S stInfo{};
    strcpy(stInfo.szPubVer, "B1234P05");
    strcpy(stInfo.szNewVer, "Unknown");
    strcpy(stInfo.szInnVer, "1.2.3");
    strcpy(stInfo.szBuildDate, "2015-03-12");
    strcpy(stInfo.szBuildTime, "10:20:30");
    strcpy(stInfo.szBoardType, "NVR_A");
    strcpy(stInfo.szUbootRev, "Unknown");

    testing::internal::CaptureStdout();
    // The inner query prints a single line out of the same structure that the full query below
    // prints completely.
    UPDATE_PrintVersionInfo(UPDATE_QUERY_INNER_VERSION, &stInfo);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Inerversion: 1.2.3\n");

    testing::internal::CaptureStdout();
    UPDATE_PrintVersionInfo(UPDATE_QUERY_VERSION, &stInfo);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Current version: B1234P05\nNew Pub version: Unknown\nInerversion: 1.2.3\n"
              "Board type: NVR_A\nUboot version: Unknown\nBuild date: 2015-03-12 10:20:30\n");

    testing::internal::CaptureStdout();
    // Help has no version lines of its own, so this function must stay silent for it.
    UPDATE_PrintVersionInfo(UPDATE_QUERY_HELP, &stInfo);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

struct RunCase {
    // The words go through Args, which adds the program name, so the row that begins with "update"
    // has that word twice and must still be answered as help.
    std::vector<std::string> vWords;
    int32_t iStatus;
    bool bUsage;
};

TEST(UpdateRun, AnswersFixAndHelpRequestsAtOnce) {
    const RunCase kCases[] = {
        {{"-h"}, 0, true},
        {{"update", "-help"}, 0, true},
        {{"-fix", "1"}, 0, false},
        {{"-local", "/mnt", "all", "-p"}, -1, true},
    };
    for (const RunCase& stCase : kCases) {
        SCOPED_TRACE(stCase.vWords.back());
        // The call runs the program's entry function inside the test process, so the value
        // compared is its return value and not a process status.
        Args stArgs(stCase.vWords);
        testing::internal::CaptureStdout();
        int32_t iStatus = UPDATE_Main(stArgs.Argc(), stArgs.Argv());
        std::string sOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iStatus, stCase.iStatus);
        // Compares two truth values: the usage text must stand at the very start when expected and
        // must not when not. The -fix row must then print nothing at all.
        EXPECT_EQ(sOut.rfind("Update v2.01\n", 0) == 0, stCase.bUsage) << sOut;
        if (!stCase.bUsage) {
            EXPECT_EQ(sOut, "");
        }
    }
}

}  // namespace
