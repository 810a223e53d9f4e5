"""An independent reading of the package file "Program.bin", for the
campaigns: the front region (version head, compatibility list, sub-image
table), the payload checksum (CRC-32/MPEG-2 over every byte from offset 4096)
and what a reader of the format takes from each field. Written from the
format alone, never from the tool's code, so that the campaigns judge the
tool by a second reading.

All numbers of the package are unsigned 32-bit little-endian.
"""

import struct
import zlib

HEAD_LEN = 256
COMPAT_OFFSET, COMPAT_LEN = 256, 1792
COUNT_OFFSET = 2048
TABLE_OFFSET = 2052
ENTRY_LEN = 144
NAME_LEN = 128
PAYLOAD_OFFSET = 4096
U32 = 0xFFFFFFFF

# Positions of layout L0 (the simulated board's): entry position -> image.
POS_UBOOT, POS_CONFIG, POS_KERNEL, POS_PROGRAM, POS_ACTIVEX = 0, 2, 3, 4, 5
POS_TOOL, POS_OEM = 8, 10

_REV8 = bytes(int('{:08b}'.format(i)[::-1], 2) for i in range(256))


def _reflect32(x):
    return int('{:032b}'.format(x)[::-1], 2)


def crc_mpeg2(data):
    """CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, not
    reflected, no final XOR). The reflected zlib CRC over bit-reversed bytes
    is the same register read backwards: zlib's pre- and post-inversion are
    undone by starting it from 0 and inverting its result."""
    return _reflect32(~zlib.crc32(data.translate(_REV8)) & U32)


def crc_mpeg2_slow(data):
    """The same checksum bit by bit, to check the fast form against."""
    crc = U32
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & U32 if crc & 0x80000000 else (crc << 1) & U32
    return crc


def payload_crc(blob):
    return crc_mpeg2(bytes(blob[PAYLOAD_OFFSET:]))


def text_field(blob, offset, size):
    """A NUL-terminated text of a fixed buffer; without a NUL it ends at the
    buffer's end. Bytes the file does not hold read as zero."""
    raw = bytes(blob[offset:offset + size])
    raw += b'\0' * (size - len(raw))
    end = raw.find(b'\0')
    return raw if end < 0 else raw[:end]


def head_fields(blob):
    return text_field(blob, 0, HEAD_LEN).split(b'$')


def stated_crc(blob):
    """The checksum the head states: the fourth field's first 16 characters
    as a signed decimal (leading blanks and a sign accepted, digits up to the
    first other character, none: 0), its low 32 bits; 0 without a fourth
    field."""
    fields = head_fields(blob)
    if len(fields) < 4:
        return 0
    text = fields[3][:16].lstrip(b' \t\n\v\f\r')
    sign = 1
    if text[:1] in (b'+', b'-'):
        sign = -1 if text[:1] == b'-' else 1
        text = text[1:]
    digits = b''
    for c in text:
        if not 48 <= c <= 57:
            break
        digits += bytes([c])
    value = sign * int(digits) if digits else 0
    value = max(min(value, 2 ** 63 - 1), -2 ** 63)
    return value & U32


def compat_names(blob):
    """The names a reader examines: at most 64, split at '$'."""
    return text_field(blob, COMPAT_OFFSET, COMPAT_LEN).split(b'$')[:64]


def board_compatible(blob, board):
    """A board type is on the list when one of the first 64 names agrees with
    it in the first 19 characters; a board that cannot name itself (empty)
    is on no list."""
    board = board.encode() if isinstance(board, str) else board
    if not board:
        return False
    return any(name[:19] == board[:19] for name in compat_names(blob))


def count(blob):
    raw = bytes(blob[COUNT_OFFSET:COUNT_OFFSET + 4])
    if len(raw) < 4:
        return None
    return struct.unpack('<I', raw)[0]


class Entry:
    __slots__ = ('pos', 'name', 'length', 'offset', 'flash', 'reserved')

    def __init__(self, pos, raw):
        self.pos = pos
        self.name = raw[:NAME_LEN]
        self.length, self.offset, self.flash, self.reserved = struct.unpack(
            '<IIII', raw[NAME_LEN:ENTRY_LEN])

    def __repr__(self):
        return 'Entry(%d, len=%d, off=%d, flash=%#x)' % (self.pos, self.length, self.offset,
                                                          self.flash)


def entry(blob, pos):
    """The entry at a position as a reader of the table sees it: the table is
    read as far as the file goes, the rest reads as zero; a position the
    count does not reach is absent (None), as is every entry of a package
    whose count is unreadable or 0."""
    n = count(blob)
    if not n or pos >= n:
        return None
    at = TABLE_OFFSET + pos * ENTRY_LEN
    raw = bytes(blob[at:at + ENTRY_LEN])
    raw += b'\0' * (ENTRY_LEN - len(raw))
    return Entry(pos, raw)


def entry_data(blob, e):
    """The bytes an entry names, or None when the package cannot supply them
    (absent, length 0, or [offset, offset + length) not inside the file)."""
    if e is None or e.length == 0:
        return None
    if e.offset + e.length > len(blob):
        return None
    return bytes(blob[e.offset:e.offset + e.length])


def set_u32(blob, at, value):
    if at + 4 <= len(blob):
        blob[at:at + 4] = struct.pack('<I', value & U32)


def entry_field_offset(pos, field):
    return TABLE_OFFSET + pos * ENTRY_LEN + {'name': 0, 'length': 128, 'offset': 132,
                                             'flash': 136, 'reserved': 140}[field]


def set_text(blob, offset, size, text):
    """Puts a text into a fixed buffer, NUL-filled; a text of the buffer's
    full size has no terminator."""
    raw = text[:size] + b'\0' * (size - len(text[:size]))
    blob[offset:offset + size] = raw


def fix_crc(blob):
    """States the payload's real checksum in the head's fourth field, when the
    head has one and the result still fits; True when it did."""
    fields = head_fields(blob)
    if len(fields) < 4:
        return False
    fields[3] = str(payload_crc(blob)).encode()
    head = b'$'.join(fields)
    if len(head) >= HEAD_LEN:
        return False
    set_text(blob, 0, HEAD_LEN, head)
    return True
