#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

#include "board_lines.h"
#include "commands.h"
#include "flash/update_layout.h"
#include "json_out.h"
#include "output.h"
#include "package/update_sign_key.h"
#include "package_view.h"
#include "platform/text.h"
#include "positions.h"

namespace pack {

int Info(int argc, char** argv) {
    bool bJson = argc == 2 && std::string_view(argv[0]) == "--json";
    if (argc != 1 && !bJson) return Usage();
    const char* pszPkg = argv[argc - 1];
    PackView stView = Inspect(pszPkg);
    if (!stView.stTable.pstFileStruct) {
        ShowBoardLinesOnError();
        return Fail("%s is not a readable package", pszPkg);
    }
    TakeBoardLines();
    static const char* const apszField[] = {"inner version", "second field", "public version",
                                            "checksum"};
    std::string_view svList(stView.stHead.szCompatList,
                            PLATFORM_TextLen(stView.stHead.szCompatList));
    const std::vector<std::string> vBoards = Split(svList);
    const UPDATE_PART_LAYOUT_S& stLayout = *g_pstPartLayout;
    if (bJson) {
        std::vector<std::string> vHead;
        for (size_t i = 0; i < stView.vHeadFields.size(); ++i) {
            vHead.push_back(JsonObject()
                                .Num("field", static_cast<long long>(i + 1))
                                .Str("meaning", i < 4 ? apszField[i] : "ignored")
                                .Str("value", stView.vHeadFields[i])
                                .Text());
        }
        std::vector<std::string> vEntries;
        for (uint32_t i = 0; i < stView.ulShown; ++i) {
            const UPDATE_FILE_S* pst = stView.stTable.At(i);
            vEntries.push_back(JsonObject()
                                   .Num("position", i)
                                   .Str("name", EntryName(*pst))
                                   .Num("length", pst->ulFileLength)
                                   .Num("offset", pst->ulFileOffset)
                                   .Num("flash_offset", pst->ulFlashOffset)
                                   .Raw("board", UsesJson(UsesOfPosition(stLayout, i)))
                                   .Text());
        }
        JsonObject o;
        o.Str("package", pszPkg).Raw("head", JsonArray(vHead));
        o.Raw("compatibility", JsonStrings(vBoards));
        o.Num("entries", stView.stTable.ulFileCount).Num("entries_in_file", stView.ulShown);
        o.Raw("table", JsonArray(vEntries)).Num("layout", 0);
        if (stView.bStatedCrc) {
            o.Num("stated_crc", stView.ulStatedCrc);
        } else {
            o.Null("stated_crc");
        }
        if (stView.bComputed) {
            o.Num("computed_crc", stView.ulComputedCrc);
            if (stView.stPass.enState == UPDATE_SIGN_PRESENT) {
                char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
                UPDATE_FormatKeyId(stView.stPass.stBlock.aucKeyId, szKeyId);
                o.Str("signature_key", szKeyId);
            } else {
                o.Null("signature_key");
            }
            o.Bool("signable", stView.stPass.enState != UPDATE_SIGN_UNSIGNABLE);
        } else {
            o.Null("computed_crc").Null("signature_key");
        }
        printf("%s\n", o.Text().c_str());
        return 0;
    }
    for (size_t i = 0; i < stView.vHeadFields.size(); ++i) {
        printf("head %zu (%s): %s\n", i + 1, i < 4 ? apszField[i] : "ignored",
               stView.vHeadFields[i].c_str());
    }
    printf("compatibility list:");
    for (const std::string& s : vBoards) printf(" [%s]", s.c_str());
    printf("\nentries: %lu (on the board: layout 0)\n",
           static_cast<unsigned long>(stView.stTable.ulFileCount));
    for (uint32_t i = 0; i < stView.ulShown; ++i) {
        const UPDATE_FILE_S* pst = stView.stTable.At(i);
        printf("  %2lu %-20.*s length %10lu offset %10lu flash 0x%08lx  %s\n",
               static_cast<unsigned long>(i), static_cast<int>(PLATFORM_TextLen(pst->szFileName)),
               pst->szFileName, static_cast<unsigned long>(pst->ulFileLength),
               static_cast<unsigned long>(pst->ulFileOffset),
               static_cast<unsigned long>(pst->ulFlashOffset),
               DescribeUses(UsesOfPosition(stLayout, i)).c_str());
    }
    if (stView.ulShown < stView.stTable.ulFileCount) {
        printf("  (the table runs past the end of the file after %lu entries)\n",
               static_cast<unsigned long>(stView.ulShown));
    }
    if (stView.bStatedCrc) {
        printf("stated crc: %lu\n", static_cast<unsigned long>(stView.ulStatedCrc));
    } else {
        printf("stated crc: none\n");
    }
    if (stView.bComputed) {
        printf("computed crc: %lu\n", static_cast<unsigned long>(stView.ulComputedCrc));
        printf("signature: %s\n", DescribeSignature(stView).c_str());
    }
    return 0;
}

}  // namespace pack
