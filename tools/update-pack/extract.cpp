#include <stdint.h>

#include "board_lines.h"
#include "commands.h"
#include "options.h"
#include "output.h"
#include "package/update_pack.h"

namespace pack {

namespace {

int ExtractEntry(const char* pszPkg, const char* pszPos, const char* pszFile) {
    uint32_t ulPos = 0;
    if (!ParseU32(pszPos, &ulPos)) return Fail("bad position %s", pszPos);
    UPDATE_FILE_TABLE_S stTable;
    stTable.pstFileStruct.reset(UPDATE_ReadFileStruct(pszPkg, &stTable.ulFileCount));
    if (!stTable.pstFileStruct) {
        ShowBoardLinesOnError();
        return Fail("%s is not a readable package", pszPkg);
    }
    const UPDATE_FILE_S* pstFile = stTable.At(ulPos);
    if (!pstFile) return Fail("the package has no entry at position %s", pszPos);
    if (UPDATE_UnpackFile(pszPkg, pstFile->ulFileOffset, pstFile->ulFileLength, pszFile) != 0) {
        ShowBoardLinesOnError();
        return Fail("cannot extract into %s", pszFile);
    }
    return 0;
}

}  // namespace

int Extract(int argc, char** argv) {
    if (argc != 3) return Usage();
    return ExtractEntry(argv[0], argv[1], argv[2]);
}

}  // namespace pack
