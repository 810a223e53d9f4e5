#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

#include "commands.h"
#include "key_file.h"
#include "output.h"
#include "package/update_sign.h"
#include "package/update_sign_block.h"
#include "package/update_sign_key.h"
#include "package_view.h"
#include "platform/owners.h"

namespace pack {

int Sign(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[0]) != "--key") return Usage();
    const char* pszPkg = argv[2];
    UPDATE_SIGN_KEY_TEXT_S stKey;
    if (!ReadKeyFile(argv[1], UPDATE_SIGN_KEY_SECRET, &stKey)) return 1;
    PackView stView = Inspect(pszPkg);
    if (!stView.bReadable) {
        sodium_memzero(&stKey, sizeof(stKey));
        return Fail("%s is not a readable package", pszPkg);
    }
    if (stView.stPass.enState == UPDATE_SIGN_UNSIGNABLE) {
        sodium_memzero(&stKey, sizeof(stKey));
        return Fail(
            "%s cannot be signed: its table of %lu entries reaches into the signature "
            "block (at most %lu entries)",
            pszPkg, static_cast<unsigned long>(stView.stTable.ulFileCount),
            static_cast<unsigned long>(UPDATE_SIGN_MAX_FILE_NUM));
    }
    if (stView.ulStatedCrc != stView.ulComputedCrc) {
        sodium_memzero(&stKey, sizeof(stKey));
        return Fail("%s: the payload does not match the checksum of its head; not signed", pszPkg);
    }
    UPDATE_SIGN_BLOCK_S stBlock{};
    memcpy(stBlock.aucMagic, UPDATE_SIGN_MAGIC, sizeof(stBlock.aucMagic));
    memcpy(stBlock.aucKeyId, stKey.aucKeyId, sizeof(stBlock.aucKeyId));
    int iRet = UPDATE_SignCreate(stView.stPass, stKey.aucKey, stBlock.aucSignature);
    sodium_memzero(&stKey, sizeof(stKey));
    if (iRet != 0) return Fail("cannot sign %s", pszPkg);

    UniqueFd fd(open(pszPkg, O_WRONLY));
    if (!fd ||
        pwrite(fd.get(), &stBlock, sizeof(stBlock), UPDATE_SIGN_BLOCK_OFFSET) !=
            static_cast<ssize_t>(sizeof(stBlock)) ||
        fsync(fd.get()) != 0) {
        return Fail("cannot write the signature into %s: %s", pszPkg, strerror(errno));
    }
    char szKeyId[UPDATE_SIGN_KEY_ID_TEXT_SIZE];
    UPDATE_FormatKeyId(stBlock.aucKeyId, szKeyId);
    printf("%s: signed by key %s\n", pszPkg, szKeyId);
    return 0;
}

}  // namespace pack
