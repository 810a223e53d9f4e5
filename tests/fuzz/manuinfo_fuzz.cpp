// The manufacturing-file adaptation: the input split at its first three NUL
// bytes gives the device's entries for the three carried keys and then the
// manufacturing text. Every line of the text stays one line of the result;
// without device entries the text is copied byte for byte.
#include "fuzz_support.h"
#include "oem/update_oem.h"

namespace {

// Lines of a text: every line end closes one, and a rest without one is one.
size_t CountLines(std::string_view sv) {
    size_t ulLines = 0;
    for (char c : sv) ulLines += c == '\n';
    if (!sv.empty() && sv.back() != '\n') ++ulLines;
    return ulLines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    std::vector<std::string> vPieces = fuzz::SplitAtNul(pData, ulSize, UPDATE_MANU_KEY_NUM + 1);
    UPDATE_MANU_DEVICE_S stDevice;
    bool bAnyEntry = false;
    for (size_t i = 0; i < UPDATE_MANU_KEY_NUM && i + 1 < vPieces.size(); ++i) {
        stDevice.astrEntry[i] = vPieces[i];
        bAnyEntry = bAnyEntry || !vPieces[i].empty();
    }
    // An exact-size copy of the text, so a read past its end is reported.
    const std::string& strSource = vPieces.back();
    std::unique_ptr<char[]> pSource(new char[strSource.size() ? strSource.size() : 1]);
    memcpy(pSource.get(), strSource.data(), strSource.size());
    std::string_view svSource(pSource.get(), strSource.size());

    std::string strOut = UPDATE_AdaptManuText(svSource, stDevice);
    FUZZ_CHECK(CountLines(strOut) == CountLines(svSource));
    if (!bAnyEntry) FUZZ_CHECK(strOut == svSource);

    int iKey = UPDATE_ManuKeyOfLine(svSource);
    FUZZ_CHECK(iKey >= -1 && iKey < UPDATE_MANU_KEY_NUM);
    return 0;
}
