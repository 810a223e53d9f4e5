// Prints the table of fixed names in "/tmp", one line a name:
// PATH<TAB>USES<TAB>WHY, USES comma-separated among create, rewrite, read,
// run and remove. The scenarios read it, so a name added to the table is
// covered without a change to them.
#include <stdio.h>

#include "entry/update_tmp_names.h"

int main() {
    size_t ulCount = 0;
    const UPDATE_TMP_NAME_S* pstRows = UPDATE_TmpNames(&ulCount);
    for (size_t i = 0; i < ulCount; ++i) {
        char szUses[64];
        printf("%s\t%s\t%s\n", pstRows[i].pszPath,
               UPDATE_TmpUsesText(pstRows[i].uUses, szUses, sizeof(szUses)), pstRows[i].pszWhy);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
