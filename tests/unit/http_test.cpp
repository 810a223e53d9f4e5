// HTTP download: the pure decisions of the transfer, the status record, and
// whole downloads from a local Python HTTP server on 127.0.0.1. Every
// download runs in a forked child with private /tmp and /var/log, since it
// writes "/tmp/Program.bin" and "/tmp/download_stat.log".
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "acquire/update_http.h"
#include "entry/update_log.h"
#include "entry/update_progress.h"
#include "private_dirs.h"
#include "test_files.h"

namespace {

bool Exists(const char* pszPath) {
    // access follows symbolic links, so a link whose target is gone counts as absent.
    return access(pszPath, F_OK) == 0;
}

// The body the server sends for a file of ulLen bytes.
std::string Body(size_t ulLen) {
    std::string s(ulLen, '\0');
    // Must stay the same formula as body() in the server script, since whole downloads are
    // compared with it. The bytes run 3, 10, 17 and so on, and repeat after 251, so a block
    // shifted by anything but a multiple of 251 shows up as a difference.
    for (size_t i = 0; i < ulLen; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
    return s;
}

// Serves twice: it is put into the script as the 404 body and is the package content expected for
// that case. It sits inside a single-quoted Python literal there, so it must hold no single quote.
constexpr const char* kNotFoundPage = "<html><body>404 Not Found</body></html>";

// /size/N: N bytes with their length; /redirect/N: N redirects, then 20000
// bytes; /tofile: a redirect to file://; /nolength: 20000 bytes without a
// length; anything else: 404 with a short page.
constexpr const char* kServer = R"PY(
import http.server, sys
def body(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a):
        pass
    def send(self, code, data, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        p = self.path.split('/')
        if p[1] == 'size':
            self.send(200, body(int(p[2])))
        elif p[1] == 'redirect':
            n = int(p[2])
            if n == 0:
                self.send(200, body(20000))
            else:
                self.send(302, b'', [('Location', '/redirect/%d' % (n - 1))])
        elif p[1] == 'tofile':
            self.send(302, b'', [('Location', 'file:///etc/hostname')])
        elif p[1] == 'nolength':
            self.send_response(200)
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(body(20000))
            self.close_connection = True
        else:
            self.send(404, b'PAGE')
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

// One server process serves the whole suite. Its address is kept in a static, which the forked
// download children inherit as a copy.
class HttpServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string sScript = kServer;
        size_t ulAt = sScript.find("PAGE");
        // Replaces the first "PAGE" in the script, 4 characters long, so that word must not appear
        // earlier in it.
        sScript.replace(ulAt, 4, kNotFoundPage);
        int aiPipe[2];
        ASSERT_EQ(pipe(aiPipe), 0);
        s_pid = fork();
        ASSERT_GE(s_pid, 0);
        if (s_pid == 0) {
            // The script's standard output becomes the pipe, through which it tells the port the
            // system gave it.
            dup2(aiPipe[1], 1);
            close(aiPipe[0]);
            close(aiPipe[1]);
            execl("/usr/bin/python3", "python3", "-c", sScript.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only when the interpreter can't be started. _exit leaves without running the
            // exit handlers and stdio buffers copied from the test program.
            _exit(127);
        }
        // Without this the parent would itself hold the write end open, and a script that dies
        // early would leave the read below waiting instead of meeting end of file.
        close(aiPipe[1]);
        FILE* pstOut = fdopen(aiPipe[0], "r");
        ASSERT_NE(pstOut, nullptr);
        int iPort = 0;
        // Blocks until the port is printed. The script prints it after the server object is bound
        // and listening, so no test can connect too early.
        ASSERT_EQ(fscanf(pstOut, "%d", &iPort), 1);
        fclose(pstOut);
        s_sBase = "http://127.0.0.1:" + std::to_string(iPort);
    }
    static void TearDownTestSuite() {
        // The check matters because s_pid is -1 when the fork did not happen, and kill with -1
        // would signal every process it may reach.
        if (s_pid > 0) {
            kill(s_pid, SIGTERM);
            // Reaps the server so that it doesn't stay behind as a zombie.
            waitpid(s_pid, nullptr, 0);
        }
        s_pid = -1;
    }
    static pid_t s_pid;
    static std::string s_sBase;
};
pid_t HttpServer::s_pid = -1;
std::string HttpServer::s_sBase;

// A loopback port nobody listens on.
int ClosedPort() {
    // Binding with port 0 lets the system choose a free port, getsockname reads the choice back,
    // and closing the socket gives it up without ever having listened.
    int iFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr));
    socklen_t ulLen = sizeof(stAddr);
    getsockname(iFd, reinterpret_cast<sockaddr*>(&stAddr), &ulLen);
    close(iFd);
    return ntohs(stAddr.sin_port);
}

// Runs one download in a private child and checks it there against c.
struct DownloadCase {
    std::string sPath;  // appended to the server's address, or a whole URL
    int32_t lResult;
    // Whether a package file is left afterwards. This is apart from the result: a result of 2
    // leaves the received file in place.
    bool bPackage;
    std::string sPackage;    // expected content when bPackage
    const char* pszLogLine;  // a line the log must hold; nullptr: the log stays empty
};

void RunDownload(const std::string& sUrl, const DownloadCase& c) {
    // The log is opened before the download, inside the child, so it lands in the private
    // /var/log.
    g_pstLogFile = fopen(UPDATE_LOG_PATH, "a");
    ASSERT_NE(g_pstLogFile, nullptr);
    testing::internal::CaptureStdout();
    int32_t lResult = UPDATE_HttpDownload(sUrl.c_str());
    testing::internal::GetCapturedStdout();
    // Stdio holds written lines back, and the read by path on the next line would miss them
    // without the flush.
    fflush(g_pstLogFile);
    std::string sLog = ReadFile(UPDATE_LOG_PATH);
    EXPECT_EQ(lResult, c.lResult) << sUrl << "\n" << sLog;
    EXPECT_EQ(Exists("/tmp/Program.bin"), c.bPackage) << sUrl;
    if (c.bPackage) {
        EXPECT_EQ(ReadFile("/tmp/Program.bin"), c.sPackage) << sUrl;
    }
    if (c.pszLogLine) {
        EXPECT_NE(sLog.find(c.pszLogLine), std::string::npos) << sUrl << "\n" << sLog;
    } else {
        // A whole answer of 200 logs nothing.
        EXPECT_EQ(sLog, "") << sUrl;
    }
    // Success and failure leave opposite traces: a finished record and no error, or no record,
    // "101" in the rate file and -1 as the error in memory.
    if (c.lResult == 0) {
        // The last progress call left the finished record.
        EXPECT_EQ(ReadFile("/tmp/download_stat.log"), "Stat:0,DownladRate:100") << sUrl;
        EXPECT_EQ(UPDATE_GetProgress().lError, 0) << sUrl;
    } else {
        // A failed or too small download is reported as a failed update;
        // the report removes the failed status file.
        EXPECT_FALSE(Exists("/tmp/download_stat.log")) << sUrl;
        EXPECT_EQ(ReadFile("/tmp/update_rate.log"), "101") << sUrl;
        EXPECT_EQ(UPDATE_GetProgress().lError, -1) << sUrl;
    }
}

}  // namespace

TEST(DownloadStatRecord, FormsRecordAndRefusesOneThatDoesNotFit) {
    char szRecord[UPDATE_DOWNLOAD_RECORD_SIZE];
    // The result is the length without the terminator: 19 characters up to the colon and 2 digits
    // give 21.
    EXPECT_EQ(UPDATE_FormatDownloadStat(0, 57, szRecord, sizeof(szRecord)), 21);
    EXPECT_STREQ(szRecord, "Stat:0,DownladRate:57");
    EXPECT_EQ(UPDATE_FormatDownloadStat(4, 100, szRecord, sizeof(szRecord)), 22);
    EXPECT_STREQ(szRecord, "Stat:4,DownladRate:100");
    // The 21 characters need 22 bytes with the terminator, so a buffer as long as the text is
    // refused.
    char szSmall[21];
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_FormatDownloadStat(0, 57, szSmall, sizeof(szSmall)), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid param, maxLen=21, strLen=21.");
}

TEST(DownloadRate, IsTheWholePercentOfTheAttempt) {
    struct Case {
        double dTotal, dNow;
        uint32_t ulRate;
    };
    // The percentage is cut, not rounded: 2 of 3 gives 66, and one byte short of 1e12 still gives
    // 99, so 100 means complete. A total of 0 or below gives 0 without a division, and more data
    // than announced stays at 100.
    const Case aCases[] = {
        {0, 0, 0},         {0, 500, 0},       {1000, 0, 0}, {1000, 570, 57},          {3, 2, 66},
        {1000, 1000, 100}, {1000, 1500, 100}, {-1, 10, 0},  {1e12, 999999999999, 99},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(UPDATE_DownloadRateOf(c.dTotal, c.dNow), c.ulRate) << c.dTotal << " " << c.dNow;
    }
}

TEST(DownloadResume, OnlyAStallThatBroughtPartOfTheAnnouncedData) {
    struct Case {
        int32_t lResult;
        double dAnnounced, dReceived;
        bool bResume;
    };
    // Code 28 is libcurl's timeout. Code 18 with the same sizes is not resumed, so a part received
    // is not enough without the stall.
    const Case aCases[] = {
        {28, 20000, 5000, true},   {28, -1, 5000, true},  // unknown length
        {28, 20000, 0, false},                            // stall without data
        {28, 20000, 20000, false},                        // all announced data came
        {0, 20000, 5000, false},   {7, -1, 0, false},    {18, 20000, 5000, false},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(UPDATE_ShouldResume(c.lResult, c.dAnnounced, c.dReceived), c.bResume)
            << c.lResult << " " << c.dAnnounced << " " << c.dReceived;
    }
}

TEST(DownloadLength, WholeFileFromLastStartAndAnnouncedLength) {
    struct Case {
        uint64_t ullStart;
        double dAnnounced;
        bool bEnough;
    };
    // Start and announced length are added and compared with 10240: 5000 + 5240 just reaches it,
    // 5000 + 5239 does not. An unknown length of -1 fails even from a start of 20000.
    const Case aCases[] = {
        {0, 10240, true},   {0, 10239, false},   {0, -1, false}, {20000, -1, false},
        {5000, 5240, true}, {5000, 5239, false}, {0, 0, false},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(UPDATE_WholeFileLongEnough(c.ullStart, c.dAnnounced), c.bEnough)
            << c.ullStart << " " << c.dAnnounced;
    }
}

TEST(DownloadStatFile, ShorterRecordLeavesNoTrailingDigit) {
    EXPECT_EQ(
        RunInPrivateDirs({"/tmp", "/var/log"},
                         [] {
                             testing::internal::CaptureStdout();
                             // The record starts with status 1, and the first progress call turns
                             // it to 0.
                             ASSERT_EQ(UPDATE_InitDownloadStat(&g_stDownload), 0);
                             EXPECT_EQ(ReadFile("/tmp/download_stat.log"), "Stat:1,DownladRate:0");
                             UPDATE_CurlProgress(nullptr, 1000, 570, 0, 0);
                             EXPECT_EQ(ReadFile("/tmp/download_stat.log"), "Stat:0,DownladRate:57");
                             // The record shrinks from 21 to 20 characters. Written over the old
                             // one without cutting the file, it would read "DownladRate:07", with
                             // the 7 of 57 left behind.
                             UPDATE_CurlProgress(nullptr, 1000, 0, 0, 0);
                             EXPECT_EQ(ReadFile("/tmp/download_stat.log"), "Stat:0,DownladRate:0");
                             testing::internal::GetCapturedStdout();
                         }),
        0);
}

TEST(DownloadStatFile, ProgressIsBlendedIntoTheRateFileOnceTheUrlIsSet) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp", "/var/log"},
                               [] {
                                   ASSERT_EQ(UPDATE_InitDownloadStat(&g_stDownload), 0);
                                   UPDATE_SetDownloadTarget("http://x/", "/tmp/Program.bin");
                                   UPDATE_CurlProgress(nullptr, 1000, 800, 0, 0);
                                   // The download is 80 percent done here, and the rate file shows
                                   // 40.
                                   EXPECT_EQ(ReadFile("/tmp/update_rate.log"), "40");
                                   EXPECT_EQ(g_stDownload.dNowSize, 800);
                                   EXPECT_EQ(g_stDownload.dTotalSize, 1000);
                               }),
              0);
}

TEST_F(HttpServer, DownloadOutcomes) {
    const std::string s404 = kNotFoundPage;
    // The sizes 10240 and 10239 sit on both sides of the limit. /nolength brings 20000 bytes but
    // fails because no length was announced. Three redirects are followed and the fourth ends in
    // libcurl's error 47. A file URL gives error 1 both directly and as a redirect target, so the
    // protocol limit covers both ways. Error 7 is a refused connection.
    const DownloadCase aCases[] = {
        {"/size/10240", 0, true, Body(10240), nullptr},
        {"/size/10239", 2, true, Body(10239), "File too small, maybe no file on website."},
        {"/missing", 2, true, s404, "Http breakpoint transmission fails. err is 0/404\n"},
        {"/nolength", 2, true, Body(20000), "File too small, maybe no file on website."},
        {"/redirect/3", 0, true, Body(20000), nullptr},
        {"/redirect/4", 4, false, "", "Fail to call curl_easy_perform, err:47"},
        {"/tofile", 4, false, "", "Fail to call curl_easy_perform, err:1"},
        {"file:///etc/hostname", 4, false, "", "Fail to call curl_easy_perform, err:1"},
        {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/Program.bin", 4, false, "",
         "Fail to call curl_easy_perform, err:7"},
    };
    for (const DownloadCase& c : aCases) {
        std::string sUrl = c.sPath[0] == '/' ? s_sBase + c.sPath : c.sPath;
        // A failed check inside the forked child can't mark this process as failed, so the child's
        // result is compared with 0 here.
        EXPECT_EQ(RunInPrivateDirs({"/tmp", "/var/log"}, [&] { RunDownload(sUrl, c); }), 0) << sUrl;
    }
}

TEST_F(HttpServer, ExistingPackageIsKeptWithoutTransfer) {
    EXPECT_EQ(RunInPrivateDirs({"/tmp", "/var/log"},
                               [] {
                                   // The temporary stream is destroyed at the end of the
                                   // statement, so the text is on disk before the download starts.
                                   // Its 4 bytes are far below the size limit, yet the call
                                   // succeeds, so an existing file is not measured.
                                   std::ofstream("/tmp/Program.bin") << "kept";
                                   EXPECT_EQ(UPDATE_HttpDownload((s_sBase + "/size/20000").c_str()),
                                             0);
                                   EXPECT_EQ(ReadFile("/tmp/Program.bin"), "kept");
                                   // No status record appears, so the call returned before setting
                                   // one up.
                                   EXPECT_FALSE(Exists("/tmp/download_stat.log"));
                               }),
              0);
}
