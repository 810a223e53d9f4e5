/*
 * Shows what a package contains, as text or as one JSON object: the version head, the
 * compatibility list, the table with the board's use of each position, the checksums and the
 * signature. ReadPackage fills one PackView, and the printers and helpers only read it. A damaged
 * package is still reported as far as its table can be read; the exit status then tells whether
 * the table and its entries lie whole in the file. Values that could not be computed are given as
 * null or left out.
 */
#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "flash/update_layout.h"
#include "json_out.h"
#include "options.h"
#include "output.h"
#include "package/update_sign_key.h"
#include "package_view.h"
#include "platform/text.h"
#include "positions.h"

namespace pack {

namespace {

// Same order as the fields Create joins with '$', so a change there must be made here too.
const char* const kHeadMeaning[] = {"inner version", "second field", "public version", "checksum"};

const char* HeadMeaning(size_t i) {
    // Fields from the fifth on are shown but carry no meaning: index 4 gives "ignored".
    return i < 4 ? kHeadMeaning[i] : "ignored";
}

std::vector<std::string> Boards(const PackView& stView) {
    return Split(
        std::string_view(stView.stHead.szCompatList, PLATFORM_TextLen(stView.stHead.szCompatList)));
}

bool PastEnd(const PackView& stView, uint32_t ulPos) {
    for (uint32_t ul : stView.vPastEnd) {
        if (ul == ulPos) return true;
    }
    return false;
}

// Whether the table and every entry lie whole inside the file.
bool Whole(const PackView& stView) {
    // ulCount is what the package states, ulFileCount the rows that the file really holds. A
    // stated 10 with 7 rows present is not whole, even if those 7 entries are.
    return stView.stTable.ulFileCount == stView.ulCount && stView.vPastEnd.empty();
}

// Needs i below stTable.ulFileCount, since the row is used without a null test. PrintInfoJson's
// loop keeps to that.
Json EntryJson(const PackView& stView, uint32_t i) {
    const UPDATE_FILE_S* pst = stView.stTable.At(i);
    Json o;
    o["position"] = i;
    SetText(&o, "name", EntryName(*pst));
    o["length"] = pst->ulFileLength;
    o["offset"] = pst->ulFileOffset;
    o["flash_offset"] = pst->ulFlashOffset;
    o["board"] = UsesJson(UsesOfPosition(*g_pstPartLayout, i));
    o["in_file"] = !PastEnd(stView, i);
    return o;
}

void PrintInfoJson(const char* pszPkg, const PackView& stView, int iStatus) {
    Json o;
    SetText(&o, "package", pszPkg);
    o["head"] = Json::array();
    for (size_t i = 0; i < stView.vHeadFields.size(); ++i) {
        Json h;
        // Counted from 1, as in the text form; table positions count from 0.
        h["field"] = i + 1;
        h["meaning"] = HeadMeaning(i);
        SetText(&h, "value", stView.vHeadFields[i]);
        o["head"].push_back(h);
    }
    o["compatibility"] = Json::array();
    // Collects the hex of each name, valid or not, so that index i means the same board in both
    // arrays. It is put out only when at least one name is not UTF-8.
    Json vHex = Json::array();
    bool bHex = false;
    for (const std::string& s : Boards(stView)) {
        o["compatibility"].push_back(s);
        vHex.push_back(HexBytes(s));
        bHex = bHex || !IsUtf8(s);
    }
    if (bHex) o["compatibility_hex"] = vHex;
    o["entries"] = stView.ulCount;
    o["entries_in_file"] = stView.stTable.ulFileCount;
    o["table"] = Json::array();
    for (uint32_t i = 0; i < stView.stTable.ulFileCount; ++i)
        o["table"].push_back(EntryJson(stView, i));
    o["layout"] = 0;
    // Null keeps "no checksum" apart from a checksum of 0.
    o["stated_crc"] = stView.bStatedCrc ? Json(stView.ulStatedCrc) : Json(nullptr);
    o["computed_crc"] = stView.bComputed ? Json(stView.ulComputedCrc) : Json(nullptr);
    Json stKey = nullptr;
    // stPass is read only after bComputed, here and for "signable". Without a signature the key is
    // still set, to null, while "signable" is missing when nothing was computed.
    if (stView.bComputed && stView.stPass.enState == UPDATE_SIGN_PRESENT) {
        char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
        UPDATE_FormatKeyId(stView.stPass.stBlock.aucKeyId, szKeyId);
        stKey = szKeyId;
    }
    o["signature_key"] = stKey;
    if (stView.bComputed) o["signable"] = stView.stPass.enState != UPDATE_SIGN_UNSIGNABLE;
    o["size"] = stView.ullSize;
    o["entries_past_end"] = stView.vPastEnd;
    o["whole"] = Whole(stView);
    o["status"] = iStatus;
    PrintJson(o);
}

void PrintEntries(const PackView& stView) {
    printf("entries: %lu (on the board: layout 0)\n", static_cast<unsigned long>(stView.ulCount));
    for (uint32_t i = 0; i < stView.stTable.ulFileCount; ++i) {
        const UPDATE_FILE_S* pst = stView.stTable.At(i);
        // The precision limits printf to the measured length of the name, so it does not depend on
        // a terminator in the field.
        printf("  %2lu %-20.*s length %10lu offset %10lu flash 0x%08lx  %s%s\n",
               static_cast<unsigned long>(i), static_cast<int>(PLATFORM_TextLen(pst->szFileName)),
               pst->szFileName, static_cast<unsigned long>(pst->ulFileLength),
               static_cast<unsigned long>(pst->ulFileOffset),
               static_cast<unsigned long>(pst->ulFlashOffset),
               DescribeUses(UsesOfPosition(*g_pstPartLayout, i)).c_str(),
               PastEnd(stView, i) ? "  PAST THE END OF THE FILE" : "");
    }
    if (stView.stTable.ulFileCount < stView.ulCount) {
        printf("  (the table runs past the end of the file after %lu entries)\n",
               static_cast<unsigned long>(stView.stTable.ulFileCount));
    }
}

void PrintInfoText(const PackView& stView) {
    for (size_t i = 0; i < stView.vHeadFields.size(); ++i) {
        printf("head %zu (%s): %s\n", i + 1, HeadMeaning(i), stView.vHeadFields[i].c_str());
    }
    printf("compatibility list:");
    // The brackets make empty names and stray blanks in the list visible.
    for (const std::string& s : Boards(stView)) printf(" [%s]", s.c_str());
    printf("\nsize: %llu bytes\n", static_cast<unsigned long long>(stView.ullSize));
    PrintEntries(stView);
    if (stView.bStatedCrc) {
        printf("stated crc: %lu\n", static_cast<unsigned long>(stView.ulStatedCrc));
    } else {
        printf("stated crc: none\n");
    }
    if (stView.bComputed) {
        printf("computed crc: %lu\n", static_cast<unsigned long>(stView.ulComputedCrc));
        printf("signature: %s\n", DescribeSignature(stView).c_str());
    }
}

}  // namespace

int Info(const Command& stCommand, int argc, char** argv) {
    // With a single option known, any parsed option means --json; a second one would need the
    // index looked at.
    static const OptionSpec kSpec[] = {{"json", false, 0}};
    ParsedWords stWords;
    int iStatus = kStatusOk;
    if (!ParseWords(stCommand, argc, argv, kSpec, 1, 1, 1, &stWords, &iStatus)) return iStatus;
    const bool bJson = !stWords.vOptions.empty();
    const char* pszPkg = stWords.vOperands[0];
    InputFile stInput;
    PackView stView;
    if (ReadPackage(pszPkg, true, &stInput, &stView) != 0) return kStatusCannotRun;
    // Set before printing because the JSON carries the status too. The report comes out either
    // way, and the failure message follows it.
    iStatus = Whole(stView) ? kStatusOk : kStatusFails;
    if (bJson) {
        PrintInfoJson(pszPkg, stView, iStatus);
    } else {
        PrintInfoText(stView);
    }
    if (iStatus != kStatusOk) {
        Fail("%s is not whole: %s (the file has %llu bytes)", pszPkg,
             stView.stTable.ulFileCount < stView.ulCount ? "its table runs past its end"
                                                         : "entries run past its end",
             static_cast<unsigned long long>(stView.ullSize));
    }
    return iStatus;
}

}  // namespace pack
