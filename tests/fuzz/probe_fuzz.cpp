// The device's own texts: the version file, the first line of a kernel
// file, and the mounts table, each read from the input through a memory
// stream. Every output lies in a buffer of exactly its size, so a store or
// read past it is an ASan report; every output ends inside its buffer.
#include <stdio.h>
#include <string.h>

#include "fuzz_support.h"
#include "package/update_probe.h"

namespace {

// A stream over the input bytes (fmemopen needs a size of at least one).
struct MemStream {
    MemStream(const uint8_t* pData, size_t ulSize)
        : strBytes(reinterpret_cast<const char*>(pData), ulSize),
          pstFile(fmemopen(strBytes.empty() ? nullptr : strBytes.data(),
                           strBytes.empty() ? 1 : strBytes.size(), "r")) {
        FUZZ_CHECK(pstFile != nullptr);
    }
    ~MemStream() { fclose(pstFile); }
    std::string strBytes;
    FILE* pstFile;
};

bool Terminated(const std::unique_ptr<char[]>& p, size_t ulSize) {
    return memchr(p.get(), '\0', ulSize) != nullptr;
}

std::unique_ptr<char[]> Buffer(size_t ulSize, const char* pszStart) {
    std::unique_ptr<char[]> p(new char[ulSize]());
    strncpy(p.get(), pszStart, ulSize - 1);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    {
        auto pszPub = Buffer(UPDATE_PROBE_TEXT_SIZE, UPDATE_UNKNOWN_TEXT);
        auto pszNew = Buffer(UPDATE_PROBE_TEXT_SIZE, UPDATE_UNKNOWN_TEXT);
        auto pszInn = Buffer(UPDATE_PROBE_TEXT_SIZE, UPDATE_UNKNOWN_TEXT);
        auto pszDate = Buffer(UPDATE_BUILD_DATE_SIZE, "");
        auto pszTime = Buffer(UPDATE_BUILD_TIME_SIZE, "");
        MemStream stIn(pData, ulSize);
        UPDATE_ScanVersionFile(stIn.pstFile, pszPub.get(), pszNew.get(), pszInn.get(),
                               pszDate.get(), pszTime.get());
        FUZZ_CHECK(Terminated(pszPub, UPDATE_PROBE_TEXT_SIZE) &&
                   Terminated(pszNew, UPDATE_PROBE_TEXT_SIZE) &&
                   Terminated(pszInn, UPDATE_PROBE_TEXT_SIZE) &&
                   Terminated(pszDate, UPDATE_BUILD_DATE_SIZE) &&
                   Terminated(pszTime, UPDATE_BUILD_TIME_SIZE));
        // The version report's new version with its date suffix.
        std::unique_ptr<char[]> pszSuffix(new char[UPDATE_DATE_SUFFIX_SIZE]());
        UPDATE_AppendBuildDate(pszDate.get(), pszSuffix.get(), pszNew.get());
        FUZZ_CHECK(Terminated(pszNew, UPDATE_PROBE_TEXT_SIZE));
    }
    {
        auto pszLine = Buffer(UPDATE_PROBE_TEXT_SIZE, "");
        MemStream stIn(pData, ulSize);
        int32_t lRet = UPDATE_ReadFirstLine(stIn.pstFile, pszLine.get());
        FUZZ_CHECK(lRet == 0 || lRet == -1);
        FUZZ_CHECK(Terminated(pszLine, UPDATE_PROBE_TEXT_SIZE));
        FUZZ_CHECK(strchr(pszLine.get(), '\n') == nullptr);
    }
    {
        MemStream stIn(pData, ulSize);
        int32_t lRet = UPDATE_FirstLineHas(stIn.pstFile, "root=/dev/mtdblock");
        FUZZ_CHECK(lRet == 0 || lRet == -1);
    }
    {
        MemStream stIn(pData, ulSize);
        int32_t lRet = UPDATE_ScanMounts(stIn.pstFile);
        FUZZ_CHECK(lRet == 0 || lRet == -1);
        // A mounts table that has the entry somewhere is found.
        if (memmem(pData, ulSize, "ubi1_0 /var/runtime", 19) == nullptr) FUZZ_CHECK(lRet == -1);
    }
    return 0;
}
