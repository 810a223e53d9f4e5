"""An independent reader of the boot loader's environment copies, as the boot
loader sees them: a copy at offset 0 of its partition is a block whose first
four bytes hold the standard CRC-32 (zlib's, little-endian) of the rest of
the block; the block is 0x20000 or 0x80000 bytes (the two sizes the boot
loaders of the family use). The data area is the variable list: texts
"name=value", each ended by a NUL, the list ended by an empty text.

Written from the format alone, not from the tool's code or the tests' own
block helpers, so that the power-cut campaign judges the rewrite by a second
reading.
"""

import struct
import zlib

BLOCK_SIZES = (0x20000, 0x80000)


def variables(data):
    """The variable list of a data area as a dict, or None when it is not one
    (a text without '=', or no empty text ending the list)."""
    out = {}
    at = 0
    while True:
        end = data.find(b'\0', at)
        if end < 0:
            return None
        if end == at:
            return out
        text = data[at:end]
        name, eq, value = text.partition(b'=')
        if not eq or not name:
            return None
        out[name] = value
        at = end + 1


def read_copy(part):
    """(block size, variables) of the first block size whose CRC holds over a
    partition's start and whose data area is a variable list; None when no
    size gives a valid copy (an erased or half-written copy)."""
    for size in BLOCK_SIZES:
        if len(part) < size:
            continue
        stored = struct.unpack('<I', part[:4])[0]
        if stored != zlib.crc32(part[4:size]) & 0xFFFFFFFF:
            continue
        found = variables(part[4:size])
        if found is not None:
            return size, found
    return None


def make_block(env, size, fill=b'\0'):
    """A sealed block holding the variables (for fixtures)."""
    data = b''.join(b'%s=%s\0' % kv for kv in env.items()) + b'\0'
    data += fill * (size - 4 - len(data))
    return struct.pack('<I', zlib.crc32(data) & 0xFFFFFFFF) + data
