#include "flash/flash_io.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/types.h>

// A file size becomes the copy length unchanged while it fits; a size of
// 4 GiB and more never comes out as its low 32 bits (on a 32-bit board the
// length is held at its largest value).
TEST(FlashFileLength, SizeIsKeptOrHeldNeverCut) {
    EXPECT_EQ(FLASH_FileLength(0), 0ul);
    EXPECT_EQ(FLASH_FileLength(4097), 4097ul);
    EXPECT_EQ(FLASH_FileLength(0xffffffff), 0xfffffffful);
    for (off_t llSize : {off_t{1} << 32, (off_t{1} << 32) + 4097, off_t{5} << 32}) {
        EXPECT_GE(static_cast<uint64_t>(FLASH_FileLength(llSize)), uint64_t{0xffffffff}) << llSize;
        EXPECT_LE(static_cast<uint64_t>(FLASH_FileLength(llSize)), static_cast<uint64_t>(llSize))
            << llSize;
    }
}
