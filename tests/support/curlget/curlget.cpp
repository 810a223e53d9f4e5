// curlget: fetches one URL with the device's libcurl and its default trust
// store, the way the cloud download does (redirects followed up to a limit,
// low-speed abort, optional resume offset), and prints what libcurl saw:
//   result=<CURLcode> code=<HTTP status> length=<announced> size=<received>
//   redirects=<count>
// Usage: curlget [-m MAXREDIRS] [-r OFFSET] [-s LOWSPEEDSECONDS] URL FILE
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Downloads one URL into a file through a single libcurl easy handle and prints the outcome. main
// reads the options, opens the output file and only then creates the handle, whose write callback
// passes received blocks to that file. Locals are destroyed in reverse order, so the handle is
// cleaned up while its file is still open. Status 2 means a usage or setup failure; after an
// attempted transfer the status is 0, so a caller must read result= to learn whether it worked.
struct FileCloser {
    void operator()(FILE* pstFile) const { std::fclose(pstFile); }
};
struct CurlCleanup {
    void operator()(CURL* pCurl) const { curl_easy_cleanup(pCurl); }
};

// libcurl passes 1 as ulSize, so the item count from fwrite is also the byte count it expects
// back. A smaller count ends the transfer with CURLE_WRITE_ERROR.
size_t WriteFile(char* pData, size_t ulSize, size_t ulCount, void* pFile) {
    return std::fwrite(pData, ulSize, ulCount, static_cast<FILE*>(pFile));
}

}  // namespace

int main(int argc, char** argv) {
    long lMaxRedirs = 3;
    long lResume = 0;
    long lLowSpeedTime = 30;
    int i = 1;
    // Flags and values are taken in pairs. An unknown flag stops the loop, so "-x 5 URL FILE"
    // leaves four arguments and fails the count check below.
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        long lValue = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "-m") == 0) {
            lMaxRedirs = lValue;
        } else if (std::strcmp(argv[i], "-r") == 0) {
            lResume = lValue;
        } else if (std::strcmp(argv[i], "-s") == 0) {
            lLowSpeedTime = lValue;
        } else {
            break;
        }
    }
    if (argc - i != 2) {
        std::fprintf(stderr, "usage: curlget [-m MAXREDIRS] [-r OFFSET] [-s SECONDS] URL FILE\n");
        return 2;
    }
    // The file is emptied even with -r, so it then receives only what this transfer delivers, not
    // the earlier bytes.
    std::unique_ptr<FILE, FileCloser> pstFile(std::fopen(argv[i + 1], "wb"));
    if (!pstFile) {
        std::perror(argv[i + 1]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    std::unique_ptr<CURL, CurlCleanup> pCurl(curl_easy_init());
    if (!pCurl) {
        return 2;
    }
    curl_easy_setopt(pCurl.get(), CURLOPT_URL, argv[i]);
    curl_easy_setopt(pCurl.get(), CURLOPT_WRITEFUNCTION, WriteFile);
    curl_easy_setopt(pCurl.get(), CURLOPT_WRITEDATA, pstFile.get());
    curl_easy_setopt(pCurl.get(), CURLOPT_NOSIGNAL, 1L);
    // Together with the next option: less than 1 byte per second for lLowSpeedTime seconds aborts
    // the transfer.
    curl_easy_setopt(pCurl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(pCurl.get(), CURLOPT_LOW_SPEED_TIME, lLowSpeedTime);
    curl_easy_setopt(pCurl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(pCurl.get(), CURLOPT_MAXREDIRS, lMaxRedirs);
    if (lResume > 0) {
        curl_easy_setopt(pCurl.get(), CURLOPT_RESUME_FROM, lResume);
    }
    CURLcode eResult = curl_easy_perform(pCurl.get());
    long lCode = 0;
    long lRedirects = 0;
    curl_off_t llLength = -1;
    curl_off_t llSize = 0;
    curl_easy_getinfo(pCurl.get(), CURLINFO_RESPONSE_CODE, &lCode);
    curl_easy_getinfo(pCurl.get(), CURLINFO_REDIRECT_COUNT, &lRedirects);
    curl_easy_getinfo(pCurl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &llLength);
    curl_easy_getinfo(pCurl.get(), CURLINFO_SIZE_DOWNLOAD_T, &llSize);
    std::printf("result=%d code=%ld length=%lld size=%lld redirects=%ld\n",
                static_cast<int>(eResult), lCode, static_cast<long long>(llLength),
                static_cast<long long>(llSize), lRedirects);
    if (eResult != CURLE_OK) {
        std::fprintf(stderr, "%s\n", curl_easy_strerror(eResult));
    }
    return 0;
}
