"""The boot environment blocks of the simulated device: where the two copies
lie on the chip, the two block sizes with a public version that selects
each, filler data, and the check of a block's CRC (first four bytes: the
CRC-32, little-endian, of the rest of the block)."""

import struct
import zlib

ENV_OFFSET, ENV_SIZE = 0xC0000, 0x80000        # "/dev/mtd2"
BAKENV_OFFSET, BAKENV_SIZE = 0x7AA0000, 0x20000  # "/dev/mtd7"
SMALL, LARGE = 0x20000, 0x80000

SMALL_BLOCK_VERSION = 'B1122P15'
LARGE_BLOCK_VERSION = 'B1121P05'


def pattern(size, seed):
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xffffffff
        out[i] = x >> 16 & 0xff
    return bytes(out)


def sealed(data, block):
    """data with the first four bytes holding the CRC-32 (LE) of data[4:block]."""
    return struct.pack('<I', zlib.crc32(data[4:block])) + data[4:]


def crc_ok(data, block):
    return data[:4] == struct.pack('<I', zlib.crc32(data[4:block]))
